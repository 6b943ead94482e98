// The answer parser alone: which answers of a channel command give a status
// record, and what goes into it.
#include "q4729/status_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using std::string;

const string kLineA = "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG=150 SH=2 CG=1 CGT=3 NIn OutP";
const string kLineB = "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG= 99 SH=2 CG=1 CGT=3 NIn STRen";

struct Expected {
    int channel, threshold, width, poleZero, fineGain, shaping, coarse, timing, inNeg, outFlag;
};

const Expected kA = {5, 120, 40, 100, 150, 2, 1, 3, 1, 0};
const Expected kB = {5, 120, 40, 100, 99, 2, 1, 3, 1, 1};

Expected with(Expected e, int inNeg, int outFlag)
{
    e.inNeg = inNeg;
    e.outFlag = outFlag;
    return e;
}

struct Case {
    const char *name;
    int board;
    const char *command; // last line sent; nullptr for none
    string answer;       // raw bytes, NULs allowed
    bool parses;
    Expected expected;
};

string withNuls(const string &s)
{
    string out;
    for (char c : s) {
        out += '\0';
        out += c;
    }
    return out + '\0';
}

const Case kCases[] = {
    // What a module sends: echo, line feed, status line (and its CR LF).
    {"a_echo_lf_line", 0, "N5\r", "N5\r\n" + kLineA + "\r\n", true, kA},
    {"b_echo_lf_line", 1, "N5\r", "N5\r\n" + kLineB + "\r\n", true, kB},
    // Echo and line feed are each optional.
    {"b_line_alone", 1, "N5\r", kLineB, true, kB},
    {"b_echo_no_lf", 1, "N5\r", "N5\r" + kLineB, true, kB},
    {"b_lf_no_echo", 1, "N5\r", "\n" + kLineB, true, kB},
    {"b_no_command_text", 1, nullptr, "\n" + kLineB, true, kB},
    // Only one line feed is skipped, and only after an exact echo.
    {"b_echo_cr_lf", 1, "N5\r", "N5\r\r\n" + kLineB, false, {}},
    {"b_two_lf", 1, "N5\r", "N5\r\n\n" + kLineB, false, {}},
    {"b_echo_of_other_line", 1, "N5\r", "N6\r\n" + kLineB, false, {}},
    {"b_echo_case_differs", 1, "g5\r", "G5\r\n" + kLineB, false, {}},
    // The module's refusal, in any case, with or without echo.
    {"error", 1, "N5\r", "Error", false, {}},
    {"error_upper", 0, "N5\r", "ERROR", false, {}},
    {"error_after_echo", 1, "C300\r", "C300\r\nerror", false, {}},
    {"error_and_more", 1, "N5\r", "N5\r\nError " + kLineB, false, {}},
    {"error_crlf", 1, "N5\r", "N5\r\nError\r\n", false, {}},
    // Nothing, or not a status line.
    {"empty", 1, "N5\r", "", false, {}},
    {"echo_only", 1, "N5\r", "N5\r", false, {}},
    {"garbage", 1, "N5\r", "N5\r\n#%&/()=?", false, {}},
    {"cut_short", 1, "N5\r", "N5\r\nCH 5 CFth=120 CFWdt= 40 P/Z=100 FG= 99 SH=2 CG=1", false, {}},
    {"cut_before_last", 1, "N5\r", "N5\r\nCH 5 CFth=120 CFWdt= 40 P/Z=100 FG= 99 SH=2 CG=1 CGT=3 NIn STR",
     false, {}},
    // Each variant's line fails under the other's format.
    {"a_line_on_b", 1, "N5\r", kLineA, false, {}},
    {"b_line_on_a", 0, "N5\r", kLineB, false, {}},
    {"board_type_2", 2, "N5\r", kLineB, false, {}},
    {"board_type_minus_1", -1, "N5\r", kLineA, false, {}},
    // NUL bytes anywhere are dropped first.
    {"b_nuls_everywhere", 1, "N5\r", withNuls("N5\r\n" + kLineB), true, kB},
    // Polarity and stretcher characters.
    {"a_out_n", 0, nullptr, "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG=150 SH=2 CG=1 CGT=3 PIn OutN", true,
     with(kA, 0, 1)},
    {"a_out_lower_n", 0, nullptr, "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG=150 SH=2 CG=1 CGT=3 nIn Outn",
     true, with(kA, 1, 1)},
    {"a_out_other", 0, nullptr, "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG=150 SH=2 CG=1 CGT=3 XIn OutX",
     true, with(kA, 0, 0)},
    {"b_str_dis", 1, nullptr, "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG= 99 SH=2 CG=1 CGT=3 PIn STRdis",
     true, with(kB, 0, 0)},
    {"b_str_upper_en", 1, nullptr, "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG= 99 SH=2 CG=1 CGT=3 PIn STREN",
     true, with(kB, 0, 1)},
    {"b_str_enabled", 1, nullptr,
     "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG= 99 SH=2 CG=1 CGT=3 PIn STRenabled", true, with(kB, 0, 1)},
    {"b_str_e_alone", 1, nullptr, "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG= 99 SH=2 CG=1 CGT=3 PIn STRe",
     true, with(kB, 0, 0)},
    // Blanks: any run matches, none is needed before a number.
    {"b_wide_blanks", 1, nullptr,
     "CH  5   CFth=  120 CFWdt=  40  P/Z=100 FG=99 SH= 2 CG= 1 CGT= 3   NIn   STRen", true, kB},
    {"b_no_blanks_in_numbers", 1, nullptr,
     "CH5 CFth=120 CFWdt=40 P/Z=100 FG=99 SH=2 CG=1 CGT=3 NIn STRen", true, kB},
    {"b_channel_15", 1, nullptr, "CH15 CFth=  0 CFWdt=255 P/Z=  0 FG=127 SH=0 CG=3 CGT=0 PIn STRdis",
     true, {15, 0, 255, 0, 127, 0, 3, 0, 0, 0}},
    // 8-bit fields take the low 8 bits of the number.
    {"b_low_8_bits", 1, nullptr, "CH 5 CFth=300 CFWdt= -1 P/Z=256 FG= 99 SH=2 CG=1 CGT=3 NIn STRen",
     true, {5, 44, 255, 0, 99, 2, 1, 3, 1, 1}},
    // A field wider than its conversion fails at the next literal.
    {"b_threshold_four_digits", 1, nullptr,
     "CH 5 CFth=1200 CFWdt= 40 P/Z=100 FG= 99 SH=2 CG=1 CGT=3 NIn STRen", false, {}},
    // Whatever follows the tenth conversion is ignored.
    {"b_trailing_text", 1, "N5\r", "N5\r\n" + kLineB + "able\r\nmore lines\r\n", true, kB},
};

class ParseCase : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCase, ParsesOrLeavesRecordAlone)
{
    const Case &c = GetParam();
    char text[Q4729_ANSWER_SIZE];
    q4729::answer_to_text(c.answer.data(), static_cast<int32_t>(c.answer.size()), text);

    Q4729_channel_status status;
    std::memset(&status, 0x5A, sizeof status);
    Q4729_channel_status before = status;

    const bool ok = q4729::parse_status_text(text, c.command, c.board, &status);
    ASSERT_EQ(c.parses, ok);
    if (!ok) {
        EXPECT_EQ(0, std::memcmp(&before, &status, sizeof status)) << "record changed on failure";
        return;
    }
    const Expected &e = c.expected;
    EXPECT_EQ(e.channel, status.channel);
    EXPECT_EQ(e.threshold, status.cfd_threshold);
    EXPECT_EQ(e.width, status.cfd_width);
    EXPECT_EQ(e.poleZero, status.pole_zero);
    EXPECT_EQ(e.fineGain, status.fine_gain);
    EXPECT_EQ(e.shaping, status.shaping_time);
    EXPECT_EQ(e.coarse, status.coarse_gain);
    EXPECT_EQ(e.timing, status.coarse_gain_timing);
    EXPECT_EQ(e.inNeg, status.in_polarity_negative);
    EXPECT_EQ(e.outFlag, status.output_flag);
}

INSTANTIATE_TEST_SUITE_P(Answers, ParseCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(AnswerText, DropsNulBytesAndTerminates)
{
    const char raw[] = {'\0', 'A', '\0', '\0', 'B', 'C', '\0'};
    char text[Q4729_ANSWER_SIZE];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(3, q4729::answer_to_text(raw, sizeof raw, text));
    EXPECT_STREQ("ABC", text);
}

TEST(AnswerText, LengthIsCutToTheBuffer)
{
    // answer_length is a public field; a caller may have stored anything.
    static char raw[4096];
    std::memset(raw, 'a', sizeof raw);
    char text[Q4729_ANSWER_SIZE];
    EXPECT_EQ(Q4729_ANSWER_SIZE - 1, q4729::answer_to_text(raw, 4000, text));
    EXPECT_EQ('\0', text[Q4729_ANSWER_SIZE - 1]);
    EXPECT_EQ(0, q4729::answer_to_text(raw, -7, text));
    EXPECT_STREQ("", text);
}

} // namespace
