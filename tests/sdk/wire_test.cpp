// What each call puts on the line, how it is paced, and the status record it
// brings back, against the simulated module on a pty.
#include "sdk_test_util.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace sdktest;
using q4729sim::Variant;

struct WireCase {
    const char *name;
    Variant variant;
    std::function<int(Q4729_device *, Q4729_channel_status *)> call;
    std::string line; // the bytes that must arrive
    // What the module's status line must then say (selected channel 5).
    std::function<bool(const Q4729_channel_status &)> check;
};

// Values travel through the C interface as 8 bits: an int of 300 arrives
// as 44, 272 as 16.
int k300 = 300;
int k272 = 272;

const std::vector<WireCase> &wireCases()
{
    using S = Q4729_channel_status;
    static const std::vector<WireCase> cases = {
        {"channel", Variant::B, [](Q4729_device *d, S *s) { return Q4729_set_channel(d, 5, s); },
         "N5\r", [](const S &s) { return s.channel == 5; }},
        {"channel_15", Variant::A, [](Q4729_device *d, S *s) { return Q4729_set_channel(d, 15, s); },
         "N15\r", [](const S &s) { return s.channel == 15; }},
        {"discr_thr", Variant::B, [](Q4729_device *d, S *s) { return Q4729_set_discr_thr(d, 120, s); },
         "C120\r", [](const S &s) { return s.cfd_threshold == 120; }},
        {"discr_thr_300_is_44", Variant::A,
         [](Q4729_device *d, S *s) { return Q4729_set_discr_thr(d, k300, s); }, "C44\r",
         [](const S &s) { return s.cfd_threshold == 44; }},
        {"cfd_out_width", Variant::B,
         [](Q4729_device *d, S *s) { return Q4729_set_cfd_out_width(d, 0, s); }, "W0\r",
         [](const S &s) { return s.cfd_width == 0; }},
        {"pole_zero", Variant::A,
         [](Q4729_device *d, S *s) { return Q4729_set_pole_zero_adj(d, 255, s); }, "P255\r",
         [](const S &s) { return s.pole_zero == 255; }},
        {"fine_gain_191_on_A", Variant::A,
         [](Q4729_device *d, S *s) { return Q4729_set_fine_gain(d, 191, s); }, "g191\r",
         [](const S &s) { return s.fine_gain == 191; }},
        {"fine_gain_127_on_A", Variant::A,
         [](Q4729_device *d, S *s) { return Q4729_set_fine_gain(d, 127, s); }, "g127\r",
         [](const S &s) { return s.fine_gain == 127; }},
        {"fine_gain_127_on_B", Variant::B,
         [](Q4729_device *d, S *s) { return Q4729_set_fine_gain(d, 127, s); }, "g127\r",
         [](const S &s) { return s.fine_gain == 127; }},
        {"coarse_gain", Variant::B,
         [](Q4729_device *d, S *s) { return Q4729_set_coarse_gain(d, 3, s); }, "G3\r",
         [](const S &s) { return s.coarse_gain == 3; }},
        {"shape", Variant::A, [](Q4729_device *d, S *s) { return Q4729_set_shape(d, 2, s); }, "S2\r",
         [](const S &s) { return s.shaping_time == 2; }},
        {"gain_of_timing", Variant::B,
         [](Q4729_device *d, S *s) { return Q4729_set_gain_of_timing(d, 1, s); }, "T1\r",
         [](const S &s) { return s.coarse_gain_timing == 1; }},
        {"input_polarity_any_nonzero", Variant::A,
         [](Q4729_device *d, S *s) { return Q4729_set_input_polarity(d, -7, s); }, "I1\r",
         [](const S &s) { return s.in_polarity_negative == 1; }},
        {"output_polarity_on_A", Variant::A,
         [](Q4729_device *d, S *s) { return Q4729_set_output_polarity(d, 1000, s); }, "O1\r",
         [](const S &s) { return s.output_flag == 1; }},
        {"stretcher_on_B", Variant::B,
         [](Q4729_device *d, S *s) { return Q4729_set_stretcher(d, 1, s); }, "E1\r",
         [](const S &s) { return s.output_flag == 1; }},
        {"stretcher_off", Variant::B,
         [](Q4729_device *d, S *s) { return Q4729_set_stretcher(d, 0, s); }, "E0\r",
         [](const S &s) { return s.output_flag == 0; }},
        {"A_send_cmd_by_index", Variant::A,
         [](Q4729_device *d, S *s) { return Q4729A_send_cmd(d, CMD_POLE_ZERO, 7, s); }, "P7\r",
         [](const S &s) { return s.pole_zero == 7; }},
        {"B_send_cmd_by_index", Variant::B,
         [](Q4729_device *d, S *s) { return Q4729B_send_cmd(d, CMD_STRETCHER, 1, s); }, "E1\r",
         [](const S &s) { return s.output_flag == 1; }},
    };
    return cases;
}

class Wire : public ::testing::TestWithParam<WireCase> {};

TEST_P(Wire, SendsTheLineAndParsesTheStatus)
{
    const WireCase &c = GetParam();
    PtyModule m(c.variant, false);
    ASSERT_TRUE(m.server);
    if (c.line != "N5\r" && c.line != "N15\r") {
        ASSERT_EQ(1, Q4729_set_channel(m.dev(), 5, nullptr));
        m.server->clearReceived();
    }
    Q4729_channel_status status;
    std::memset(&status, 0x33, sizeof status);
    ASSERT_EQ(1, c.call(m.dev(), &status)) << Q4729_get_last_answer(m.dev());
    EXPECT_EQ(c.line, m.server->receivedText());
    EXPECT_STREQ(c.line.c_str(), m.dev()->command_text);
    EXPECT_TRUE(c.check(status)) << Q4729_get_last_answer(m.dev());
    // The answer: echo, line feed, status line.
    const std::string answer = Q4729_get_last_answer(m.dev());
    EXPECT_EQ(0u, answer.find(c.line + "\nCH")) << answer;
    EXPECT_EQ(static_cast<int32_t>(answer.size()), m.dev()->answer_length);
}

INSTANTIATE_TEST_SUITE_P(Commands, Wire, ::testing::ValuesIn(wireCases()),
                         [](const ::testing::TestParamInfo<WireCase> &i) { return i.param.name; });

// Module-level commands take the long time-out: about 3 s after the answer.
TEST(ModuleCommands, ModuleAddressSixteenGoesOutAsFourBytes)
{
    PtyModule m(Variant::B, false);
    ASSERT_TRUE(m.server);
    const auto start = Clock::now();
    ASSERT_EQ(1, Q4729_set_module(m.dev(), k272));
    const double ms = msSince(start);
    EXPECT_EQ("M16\r", m.server->receivedText());
    EXPECT_EQ(16, m.server->moduleAddress());
    EXPECT_GE(ms, 200.0 + 2900.0);
    EXPECT_LT(ms, 200.0 + 3000.0 + 1500.0);
    EXPECT_EQ(0u, std::string(Q4729_get_last_answer(m.dev())).find("M16\r\n"));
}

TEST(ModuleCommands, ExportSendsX1AndAnyAnswerIsSuccess)
{
    q4729sim::Faults faults;
    faults.errorAnswers = true;
    PtyModule m(Variant::A, false, faults);
    ASSERT_TRUE(m.server);
    ASSERT_EQ(1, Q4729_export(m.dev()));
    EXPECT_EQ("X1\r", m.server->receivedText());
    EXPECT_NE(std::string::npos, std::string(Q4729_get_last_answer(m.dev())).find("Error"));
}

TEST(ModuleCommands, ChannelPathSendsExportWithTheShortTimeOut)
{
    PtyModule m(Variant::B, false);
    ASSERT_TRUE(m.server);
    const auto start = Clock::now();
    ASSERT_EQ(1, Q4729B_send_cmd(m.dev(), CMD_EXPORT, 1, nullptr));
    EXPECT_LT(msSince(start), 150.0 + 40.0 + 1000.0);
    EXPECT_EQ("X1\r", m.server->receivedText());
}

// 50 ms after every byte, the last one included, on a paced line.
TEST(Pacing, FiftyMillisecondsAfterEveryByte)
{
    PtyModule m(Variant::B, true);
    ASSERT_TRUE(m.server);
    const auto start = Clock::now();
    ASSERT_EQ(1, send_buffer(m.dev(), "C120\r", 5));
    const auto end = Clock::now();
    usleep(20 * 1000);
    const auto bytes = m.server->received();
    ASSERT_EQ(5u, bytes.size());
    EXPECT_LT(msBetween(start, bytes[0].at), 30.0) << "the first byte goes out at once";
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        // A byte is stamped when the simulator reads it, never before it
        // was written: byte i cannot be there before i x 50 ms. Single gaps
        // can look shorter when one stamp comes late on a loaded machine.
        EXPECT_GE(msBetween(start, bytes[i].at), 50.0 * i - 0.5) << "byte " << i;
        const double gap = msBetween(bytes[i - 1].at, bytes[i].at);
        EXPECT_GE(gap, 20.0) << "byte " << i;
        EXPECT_LT(gap, 150.0) << "byte " << i;
    }
    // Five pauses, the last byte's included: without it the call would end
    // at about 200 ms. (Measured from the start, not from the last byte's
    // stamp, which may come late on a loaded machine.)
    EXPECT_GE(msBetween(start, end), 250.0) << "the pause follows the last byte too";
}

TEST(Pacing, ZeroBytesOnlyPurges)
{
    PtyModule m(Variant::B, false);
    ASSERT_TRUE(m.server);
    const auto start = Clock::now();
    EXPECT_EQ(1, send_buffer(m.dev(), nullptr, 0));
    EXPECT_EQ(1, send_buffer(m.dev(), "N5\r", 0));
    EXPECT_LT(msSince(start), 100.0);
    usleep(20 * 1000);
    EXPECT_EQ("", m.server->receivedText());
}

// A round trip at the line's real pace: the record matches the module.
TEST(Pacing, PacedChannelCommandParses)
{
    PtyModule m(Variant::A, true);
    ASSERT_TRUE(m.server);
    q4729sim::Channel c;
    c.cfdThreshold = 17;
    c.cfdWidth = 200;
    c.poleZero = 99;
    c.fineGain = 190;
    c.coarseGain = 2;
    c.shapingTime = 3;
    c.gainOfTiming = 1;
    c.inputNegative = 1;
    c.outputFlag = 1;
    m.server->setChannel(9, c);
    Q4729_channel_status s;
    std::memset(&s, 0, sizeof s);
    ASSERT_EQ(1, Q4729_set_channel(m.dev(), 9, &s)) << Q4729_get_last_answer(m.dev());
    EXPECT_EQ(9, s.channel);
    EXPECT_EQ(17, s.cfd_threshold);
    EXPECT_EQ(200, s.cfd_width);
    EXPECT_EQ(99, s.pole_zero);
    EXPECT_EQ(190, s.fine_gain);
    EXPECT_EQ(2, s.coarse_gain);
    EXPECT_EQ(3, s.shaping_time);
    EXPECT_EQ(1, s.coarse_gain_timing);
    EXPECT_EQ(1, s.in_polarity_negative);
    EXPECT_EQ(1, s.output_flag);
}

// A refused command after a good one: command_text still holds the line
// actually sent, and the last answer is still the one received.
TEST(Refusal, KeepsTheLastLineAndAnswer)
{
    PtyModule m(Variant::B, false);
    ASSERT_TRUE(m.server);
    ASSERT_EQ(1, Q4729_set_channel(m.dev(), 5, nullptr));
    const std::string answer = Q4729_get_last_answer(m.dev());
    const int32_t length = m.dev()->answer_length;
    Q4729_channel_status s;
    EXPECT_EQ(0, Q4729_set_fine_gain(m.dev(), 191, &s));
    EXPECT_STREQ("N5\r", m.dev()->command_text);
    EXPECT_EQ(length, m.dev()->answer_length);
    EXPECT_EQ(answer, Q4729_get_last_answer(m.dev()));
    EXPECT_EQ("N5\r", m.server->receivedText());
}

} // namespace

// Every command letter and range of both variants, as the module takes
// them: the lowest and highest value go out as "<letter><value>\r", one
// below and one above go nowhere. This table is the protocol as the
// module's manual gives it; the library, the control core and the programs
// all take theirs from the one table in the library.
TEST(CommandTable, LettersAndRangesOnTheWire)
{
    const struct {
        Variant variant;
        int32_t index;
        const char *letter;
        int32_t min, max;
    } cases[] = {
        {Variant::A, CMD_MODULE, "M", 0, 16},         {Variant::B, CMD_MODULE, "M", 0, 16},
        {Variant::A, CMD_CHANNEL, "N", 0, 15},        {Variant::B, CMD_CHANNEL, "N", 0, 15},
        {Variant::A, CMD_CFD_THRESHOLD, "C", 0, 255}, {Variant::B, CMD_CFD_THRESHOLD, "C", 0, 255},
        {Variant::A, CMD_CFD_WIDTH, "W", 0, 255},     {Variant::B, CMD_CFD_WIDTH, "W", 0, 255},
        {Variant::A, CMD_POLE_ZERO, "P", 0, 255},     {Variant::B, CMD_POLE_ZERO, "P", 0, 255},
        {Variant::A, CMD_FINE_GAIN, "g", 0, 191},     {Variant::B, CMD_FINE_GAIN, "g", 0, 127},
        {Variant::A, CMD_COARSE_GAIN, "G", 0, 3},     {Variant::B, CMD_COARSE_GAIN, "G", 0, 3},
        {Variant::A, CMD_SHAPING_TIME, "S", 0, 3},    {Variant::B, CMD_SHAPING_TIME, "S", 0, 3},
        {Variant::A, CMD_COARSE_GAIN_TIMING, "T", 0, 3},
        {Variant::B, CMD_COARSE_GAIN_TIMING, "T", 0, 3},
        {Variant::A, CMD_INPUT_POLARITY, "I", 0, 1},  {Variant::B, CMD_INPUT_POLARITY, "I", 0, 1},
        {Variant::A, CMD_OUTPUT_POLARITY, "O", 0, 1}, {Variant::B, CMD_STRETCHER, "E", 0, 1},
        {Variant::A, CMD_EXPORT, "X", 1, 1},          {Variant::B, CMD_EXPORT, "X", 1, 1},
    };
    PtyModule a(Variant::A, false), b(Variant::B, false);
    for (const auto &c : cases) {
        PtyModule &module = c.variant == Variant::A ? a : b;
        SCOPED_TRACE(std::string(c.variant == Variant::A ? "A " : "B ") + c.letter);
        module.server->clearReceived();
        // send_cmd: the framing alone, with the whole int32 range to refuse.
        for (int32_t refused : {c.min - 1, c.max + 1})
            EXPECT_EQ(0, send_cmd(module.dev(), c.index, refused)) << refused;
        EXPECT_EQ(1, send_cmd(module.dev(), c.index, c.min));
        EXPECT_EQ(1, send_cmd(module.dev(), c.index, c.max));
        EXPECT_EQ(module.server->receivedLines(),
                  (std::vector<std::string>{c.letter + std::to_string(c.min),
                                            c.letter + std::to_string(c.max)}));
    }
}
