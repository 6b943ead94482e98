// The polled receive: how long it waits for a first byte, when it stops
// after the last one, and what it leaves queued.
#include "sdk_test_util.h"

#include <fcntl.h>
#include <termios.h>

#include <string>
#include <thread>

namespace {

using namespace sdktest;
using q4729sim::Variant;

// Sends a channel select to an unpaced module, so that the whole answer is
// queued before the receive starts, then times a receive of it.
double timeReceive(PtyModule &m, int32_t timeout_ms, uint16_t *count, char *buffer)
{
    if (send_buffer(m.dev(), "N5\r", 3) != 1)
        ADD_FAILURE() << "send failed";
    const auto start = Clock::now();
    if (receive_buffer(m.dev(), buffer, count, timeout_ms) != 1)
        ADD_FAILURE() << "receive failed";
    return msSince(start);
}

struct Silence {
    int32_t timeout;
    double minMs, maxMs; // after the last byte
};

void PrintTo(const Silence &s, std::ostream *os) { *os << "time-out " << s.timeout << " ms"; }

class ReloadRule : public ::testing::TestWithParam<Silence> {};

// After the last byte the receive ends after timeout/10 empty polls of
// 10 ms (ten polls when that is 0 or less).
TEST_P(ReloadRule, EndsAfterTheLastByteBySilence)
{
    const Silence &c = GetParam();
    PtyModule m(Variant::B, false);
    ASSERT_TRUE(m.server);
    char buffer[Q4729_ANSWER_SIZE];
    uint16_t count = Q4729_ANSWER_SIZE - 1;
    const double ms = timeReceive(m, c.timeout, &count, buffer);
    EXPECT_GT(count, 20);
    EXPECT_EQ(0, std::string(buffer, count).find("N5\r\nCH 5 "));
    EXPECT_GE(ms, c.minMs) << "time-out " << c.timeout;
    EXPECT_LE(ms, c.maxMs) << "time-out " << c.timeout;
}

INSTANTIATE_TEST_SUITE_P(
    TimeOuts, ReloadRule,
    ::testing::Values(Silence{40, 38, 120}, Silence{3000, 2980, 3800}, Silence{250, 245, 400},
                      Silence{1, 98, 200}, Silence{9, 98, 200}, Silence{10, 9, 80},
                      // Not a sensible time-out; it must not hang the caller.
                      Silence{0, 98, 200}, Silence{-50, 98, 200}),
    [](const ::testing::TestParamInfo<Silence> &i) {
        return i.param.timeout < 0 ? "minus" + std::to_string(-i.param.timeout)
                                   : "ms" + std::to_string(i.param.timeout);
    });

class FirstByte : public ::testing::TestWithParam<int32_t> {};

// A module that never answers: 200 empty polls, about two seconds, whatever
// the time-out; success with nothing received.
TEST_P(FirstByte, SilentModuleCostsAboutTwoSeconds)
{
    q4729sim::Faults faults;
    faults.silent = true;
    PtyModule m(Variant::B, false, faults);
    ASSERT_TRUE(m.server);
    char buffer[64];
    uint16_t count = sizeof buffer;
    const double ms = timeReceive(m, GetParam(), &count, buffer);
    EXPECT_EQ(0, count);
    EXPECT_GE(ms, 1990.0);
    EXPECT_LT(ms, 3200.0);
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, FirstByte, ::testing::Values(40, 3000));

// More answer than wanted: the receive stops at the count, at once, and the
// rest waits for the next receive.
TEST(Receive, AnswerLongerThanWantedStaysQueued)
{
    PtyModule m(Variant::A, false);
    ASSERT_TRUE(m.server);
    char first[10];
    uint16_t count = sizeof first;
    const double ms = timeReceive(m, 3000, &count, first);
    EXPECT_EQ(10, count);
    EXPECT_LT(ms, 500.0) << "a full buffer ends the receive without waiting";

    char rest[Q4729_ANSWER_SIZE];
    uint16_t restCount = sizeof rest - 1;
    ASSERT_EQ(1, receive_buffer(m.dev(), rest, &restCount, 40));
    const std::string whole = std::string(first, 10) + std::string(rest, restCount);
    EXPECT_EQ("N5\r\n", whole.substr(0, 4));
    EXPECT_NE(std::string::npos, whole.find("CH 5 CFth="));
    EXPECT_EQ("\r\n", whole.substr(whole.size() - 2));
}

// An answer that stops in the middle for longer than the time-out is cut
// there: with a record the call fails, and what came is kept for the caller.
TEST(Receive, PauseInTheAnswerCutsIt)
{
    q4729sim::Faults faults;
    faults.pauseMs = 300;
    PtyModule m(Variant::B, true, faults);
    ASSERT_TRUE(m.server);
    Q4729_channel_status s;
    std::memset(&s, 0x11, sizeof s);
    const Q4729_channel_status before = s;
    EXPECT_EQ(0, Q4729_set_channel(m.dev(), 3, &s));
    EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s));
    const std::string partial = Q4729_get_last_answer(m.dev());
    EXPECT_EQ(static_cast<int32_t>(partial.size()), m.dev()->answer_length);
    EXPECT_EQ(0u, partial.find("N3\r\n")) << partial;
    EXPECT_EQ(std::string::npos, partial.find("STR")) << partial;

    // With the long time-out the same answer arrives whole.
    usleep(600 * 1000); // let the rest of the cut answer go by
    char drain[Q4729_ANSWER_SIZE];
    uint16_t n = sizeof drain - 1;
    receive_buffer(m.dev(), drain, &n, 40);
    ASSERT_EQ(1, send_buffer(m.dev(), "N3\r", 3));
    n = sizeof drain - 1;
    ASSERT_EQ(1, receive_buffer(m.dev(), drain, &n, 3000));
    EXPECT_NE(std::string::npos, std::string(drain, n).find("STR"));
}

} // namespace

namespace {

using namespace sdktest;

// A line this test drives itself: the library holds the slave side of a
// pty, the test writes answer bytes into the master at chosen moments.
struct RawLine {
    int master = -1;
    Handle handle;
    RawLine()
    {
        master = openRawPtyMaster();
        if (master < 0)
            return;
        board_link_params p = serialParams(ptsname(master));
        if (board_open(handle.get(), &p, nullptr) != 1)
            ADD_FAILURE() << "board_open on " << ptsname(master);
    }
    ~RawLine()
    {
        board_close(handle.get());
        if (master >= 0)
            close(master);
    }
    void write(const std::string &bytes)
    {
        if (::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "write to the pty master";
    }
};

struct Timed {
    int32_t timeout;
    int gapMs;        // pause between the two halves of the answer
    bool whole;       // whether the second half still belongs to the answer
    double silenceMs; // expected wait after the last byte received
};

void PrintTo(const Timed &t, std::ostream *os)
{
    *os << "time-out " << t.timeout << " ms, gap " << t.gapMs << " ms";
}

class AfterLastByte : public ::testing::TestWithParam<Timed> {};

// Bytes arrive in two bursts; the receive ends a time-out's worth of empty
// polls after the last byte it took, measured from when that byte was sent.
TEST_P(AfterLastByte, EndsByTheReloadRule)
{
    const Timed &c = GetParam();
    RawLine line;
    char buffer[64];
    uint16_t count = sizeof buffer;
    Clock::time_point firstSent, lastSent;
    int result = -1;
    std::thread receiver([&] { result = receive_buffer(line.handle.get(), buffer, &count, c.timeout); });
    usleep(100 * 1000);
    firstSent = Clock::now();
    line.write("abc");
    usleep(c.gapMs * 1000);
    lastSent = Clock::now();
    line.write("def");
    receiver.join();
    const Clock::time_point end = Clock::now();
    ASSERT_EQ(1, result);
    ASSERT_EQ(std::string(c.whole ? "abcdef" : "abc"), std::string(buffer, count));
    const double silence = msBetween(c.whole ? lastSent : firstSent, end);
    EXPECT_GE(silence, c.silenceMs - 3.0);
    EXPECT_LE(silence, c.silenceMs * 1.05 + 60.0); // each poll may run a little late
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, AfterLastByte,
    ::testing::Values(Timed{40, 25, true, 40}, Timed{40, 80, false, 40},
                      Timed{3000, 1500, true, 3000}, Timed{5, 60, true, 100},
                      Timed{5, 150, false, 100}),
    [](const ::testing::TestParamInfo<Timed> &i) {
        return "ms" + std::to_string(i.param.timeout) + "_gap" + std::to_string(i.param.gapMs);
    });

// The first byte is waited for up to 200 empty polls: one after 1.5 s is
// still taken, one after 2.5 s is not.
class LateFirstByte : public ::testing::TestWithParam<int> {};

TEST_P(LateFirstByte, TakenOnlyWithinTwoSeconds)
{
    const int lateMs = GetParam();
    RawLine line;
    char buffer[8];
    uint16_t count = sizeof buffer;
    std::thread receiver([&] { receive_buffer(line.handle.get(), buffer, &count, 40); });
    usleep(lateMs * 1000);
    line.write("x");
    receiver.join();
    EXPECT_EQ(lateMs < 2000 ? 1 : 0, count);
}

INSTANTIATE_TEST_SUITE_P(FirstByteWait, LateFirstByte, ::testing::Values(1500, 2500));

} // namespace
