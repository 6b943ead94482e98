// A line that goes away: the module hangs up in the middle of an answer, or
// the port vanishes. Every call then fails promptly and nothing leaks.
#include "sdk_test_util.h"

#include <string>

namespace {

using namespace sdktest;
using q4729sim::Faults;
using q4729sim::Variant;

TEST(HangUp, AfterTheCommandLine)
{
    Faults faults;
    faults.hangUpAfterCommand = true;
    PtyModule m(Variant::B, false, faults);
    ASSERT_TRUE(m.server);
    Q4729_channel_status s;
    const auto start = Clock::now();
    EXPECT_EQ(0, Q4729_set_channel(m.dev(), 2, &s));
    EXPECT_EQ(0, Q4729_set_channel(m.dev(), 2, nullptr));
    EXPECT_LT(msSince(start), 1500.0) << "a dead line is no silence to wait out";
    EXPECT_EQ(1, Q4729_close(m.dev()));
}

TEST(HangUp, InTheMiddleOfAnAnswer)
{
    Faults faults;
    faults.pauseMs = 2000;
    PtyModule m(Variant::B, true, faults);
    ASSERT_TRUE(m.server);
    const CutAnswer cut = cutModuleAnswer(m.dev(), *m.server, 300, [&] { m.server->hangUp(); });
    EXPECT_EQ(0, cut.result);
    EXPECT_LT(cut.msAfterCut, 500.0);
    // What had arrived before the line went is there to show.
    const std::string partial = Q4729_get_last_answer(m.dev());
    EXPECT_EQ(0u, partial.find("M3\r\n")) << partial;
    EXPECT_EQ(static_cast<int32_t>(partial.size()), m.dev()->answer_length);
    EXPECT_EQ(1, Q4729_close(m.dev()));
}

TEST(HangUp, VanishedPort)
{
    auto m = std::make_unique<PtyModule>(Variant::A, false);
    ASSERT_TRUE(m->server);
    const std::string name = m->server->deviceName();
    ASSERT_EQ(1, Q4729_set_channel(m->dev(), 1, nullptr));
    m->server.reset(); // the pty goes away under the open handle

    Q4729_channel_status s;
    const auto start = Clock::now();
    EXPECT_EQ(0, Q4729_set_channel(m->dev(), 2, &s));
    EXPECT_EQ(0, Q4729_set_module(m->dev(), 2));
    EXPECT_EQ(0, Q4729_export(m->dev()));
    char buffer[16];
    uint16_t count = sizeof buffer;
    EXPECT_EQ(0, receive_buffer(m->dev(), buffer, &count, 40));
    EXPECT_EQ(0, count);
    EXPECT_LT(msSince(start), 1500.0);
    // The answer to channel 1 from before the port went is not the answer of
    // any of these: there is none.
    EXPECT_STREQ("", Q4729_get_last_answer(m->dev()));
    EXPECT_EQ(1, Q4729_close(m->dev()));

    Handle again;
    EXPECT_EQ(0, Q4729_open(again.get(), name.c_str(), Q4729A_BOARD));
}

} // namespace
