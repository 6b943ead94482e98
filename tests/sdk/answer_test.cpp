// How the channel and module calls treat what the module answers: refusals,
// silence, garbage, NUL bytes, missing echo.
#include "sdk_test_util.h"

#include <functional>
#include <string>

namespace {

using namespace sdktest;
using q4729sim::Faults;
using q4729sim::Variant;

struct AnswerCase {
    const char *name;
    std::function<void(Faults &)> fault;
    bool parses;                     // result with a status record
    std::function<bool(const std::string &)> text; // the last answer's text
};

class AnswerForm : public ::testing::TestWithParam<AnswerCase> {};

// With a record the answer must hold a status line; without one any answer
// is success. Either way the answer is kept for the caller.
TEST_P(AnswerForm, RecordAndTextFollowTheAnswer)
{
    const AnswerCase &c = GetParam();
    Faults faults;
    c.fault(faults);
    PtyModule m(Variant::B, false, faults);
    ASSERT_TRUE(m.server);

    Q4729_channel_status s;
    std::memset(&s, 0x42, sizeof s);
    const Q4729_channel_status before = s;
    EXPECT_EQ(c.parses ? 1 : 0, Q4729_set_channel(m.dev(), 4, &s));
    const std::string text = Q4729_get_last_answer(m.dev());
    EXPECT_TRUE(c.text(text)) << text;
    EXPECT_EQ(std::string::npos, text.find('\0'));
    if (c.parses)
        EXPECT_EQ(4, s.channel);
    else
        EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s)) << "record changed";

    EXPECT_EQ(1, Q4729_set_channel(m.dev(), 4, nullptr)) << "without a record any answer is fine";
    EXPECT_EQ(text, Q4729_get_last_answer(m.dev()));
}

const AnswerCase kAnswers[] = {
    {"normal", [](Faults &) {}, true,
     [](const std::string &t) { return t.rfind("N4\r\nCH 4 ", 0) == 0; }},
    {"error", [](Faults &f) { f.errorAnswers = true; }, false,
     [](const std::string &t) { return t.find("Error") != std::string::npos; }},
    {"garbage", [](Faults &f) { f.garbage = true; }, false,
     [](const std::string &t) { return !t.empty() && t.find("CFth=") == std::string::npos; }},
    {"no_echo", [](Faults &f) { f.noEcho = true; }, true,
     [](const std::string &t) { return t.rfind("\nCH 4 ", 0) == 0; }},
    {"no_echo_no_line_feed", [](Faults &f) { f.noEcho = f.noLineFeed = true; }, true,
     [](const std::string &t) { return t.rfind("CH 4 ", 0) == 0; }},
    {"no_line_feed", [](Faults &f) { f.noLineFeed = true; }, true,
     [](const std::string &t) { return t.rfind("N4\rCH 4 ", 0) == 0; }},
    {"nul_bytes", [](Faults &f) { f.nulBytes = true; }, true,
     [](const std::string &t) { return t.rfind("N4\r\nCH 4 ", 0) == 0; }},
};

INSTANTIATE_TEST_SUITE_P(Module, AnswerForm, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<AnswerCase> &i) { return i.param.name; });

TEST(Answer, NulBytesCountInTheLengthButNotInTheText)
{
    Faults faults;
    faults.nulBytes = true;
    PtyModule m(Variant::A, false, faults);
    ASSERT_TRUE(m.server);
    Q4729_channel_status s;
    ASSERT_EQ(1, Q4729_set_coarse_gain(m.dev(), 2, &s));
    EXPECT_EQ(2, s.coarse_gain);
    const std::string text = Q4729_get_last_answer(m.dev());
    EXPECT_GT(m.dev()->answer_length, static_cast<int32_t>(text.size()));
    EXPECT_EQ(0, std::memchr(text.data(), '\0', text.size()));
}

// A silent module: without a record success with an empty answer, with a
// record failure; the answer is then empty either way.
TEST(Answer, SilenceIsAnEmptyAnswer)
{
    Faults faults;
    faults.silent = true;
    PtyModule m(Variant::B, false, faults);
    ASSERT_TRUE(m.server);
    std::memcpy(m.dev()->answer, "old", 3);
    m.dev()->answer_length = 3;
    EXPECT_EQ(1, Q4729_set_channel(m.dev(), 1, nullptr));
    EXPECT_EQ(0, m.dev()->answer_length);
    EXPECT_STREQ("", Q4729_get_last_answer(m.dev()));
}

TEST(Answer, ModuleAddressWithAnErrorAnswerIsSuccess)
{
    Faults faults;
    faults.errorAnswers = true;
    PtyModule m(Variant::A, false, faults);
    ASSERT_TRUE(m.server);
    EXPECT_EQ(1, Q4729_set_module(m.dev(), 2));
    EXPECT_NE(std::string::npos, std::string(Q4729_get_last_answer(m.dev())).find("Error"));
}

} // namespace
