// The device's module without a server: what it takes from outside
// (properties, typed lines), what it concludes from the module's answers,
// and how its operations run on its worker (one at a time, stopped at the
// next channel, readers never waiting for the line), against the simulated
// module in this process.
#include "Module.h"
#include "Rules.h"

#include "q4729core/SetupFile.h"
#include "q4729core/SetupTasks.h"
#include "q4729core/SharedLine.h"
#include "q4729core/Text.h"
#include "q4729sim/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace q4729core;
using q4729ds::Failure;
using q4729ds::Lesson;
using q4729ds::Module;
using q4729ds::ModuleConfig;
using q4729ds::ModuleState;

namespace {

// ----------------------------------------------------------------- rules --

TEST(ReadConfig, SaysInWordsWhatIsWrongWithAProperty)
{
    // The braces fill Properties in the order device, board, address, setup directory, refresh
    // period, reference setup. Each is a list of values, so an unset property is {} and an empty
    // one is {""}, and the two get different messages. The fault is compared as the start of the
    // message, so a row may give just enough of it to name the property and the value.
    struct Case {
        q4729ds::Properties properties;
        const char *fault; // empty: taken
    };
    const std::string device = "tcp://127.0.0.1:4001";
    const Case cases[] = {
        {{{device}, {}, {}, {}, {}, {}}, ""},
        {{{"/dev/ttyUSB0"}, {"a"}, {"16"}, {"/srv/setups"}, {}, {}}, ""},
        {{{}, {}, {}, {}, {}, {}}, "The property Device is not set: give it a serial device's path"},
        {{{""}, {}, {}, {}, {}, {}}, "The property Device is empty: give it a serial device's path"},
        {{{"NULL"}, {}, {}, {}, {}, {}}, "The property Device is empty"},
        {{{"ttyUSB0"}, {}, {}, {}, {}, {}}, "The property Device is 'ttyUSB0': give it a serial"},
        {{{"tcp://localhost:4001"}, {}, {}, {}, {}, {}}, ""},
        {{{"tcp://127.0.0.1:99999"}, {}, {}, {}, {}, {}},
         "The property Device is 'tcp://127.0.0.1:99999': a network name is tcp://HOST:PORT"},
        {{{"tcp://127.0.0.1:0"}, {}, {}, {}, {}, {}}, "The property Device is 'tcp://127.0.0.1:0'"},
        {{{"tcp://127.0.0.1"}, {}, {}, {}, {}, {}}, "The property Device is 'tcp://127.0.0.1'"},
        {{{"tcp://lab host:4001"}, {}, {}, {}, {}, {}}, "The property Device is 'tcp://lab host"},
        {{{"tcp://300.1.1.1:4001"}, {}, {}, {}, {}, {}}, "The property Device is 'tcp://300.1.1.1"},
        {{{device, device}, {}, {}, {}, {}, {}}, "The property Device holds 2 values: give it one"},
        {{{"/dev/" + std::string(300, 'x')}, {}, {}, {}, {}, {}},
         "The property Device is 305 bytes long ('/dev/xxx"},
        {{{device}, {"C"}, {}, {}, {}, {}}, "The property Board is 'C': A or B"},
        {{{device}, {""}, {}, {}, {}, {}}, "The property Board is empty: give it A or B"},
        {{{device}, {}, {"17"}, {}, {}, {}}, "The property Address is '17': a module address 0-16"},
        {{{device}, {}, {"3\n"}, {}, {}, {}}, "The property Address is '3\\n'"},
        {{{device}, {}, {}, {"setups"}, {}, {}}, "The property SetupDirectory is 'setups': the absolute"},
        {{{device}, {}, {}, {""}, {}, {}}, "The property SetupDirectory is empty"},
    };
    for (const Case &c : cases) {
        // A fresh config and fault for each row, so that nothing a former row left behind can make
        // this one pass.
        ModuleConfig config;
        std::string fault;
        const bool taken = q4729ds::ReadConfig(c.properties, config, fault);
        // A row without a device has no element 0 to show, so its label is a dash.
        const std::string given = c.properties.device.empty() ? "-" : c.properties.device[0];
        EXPECT_EQ(taken, std::string(c.fault).empty()) << given << ": " << fault;
        EXPECT_EQ(fault.find(c.fault), 0u) << given << ": " << fault;
        // A message quotes the value it refuses, so it must be cut somewhere. The row with "/dev/"
        // and 300 times x is the one that tests it: 5 + 300 = 305 bytes are reported as a length
        // with the beginning of the path, and the whole text still stays below 400 bytes.
        EXPECT_LT(fault.size(), 400u) << given;
    }
    // The rows above look at the messages. This one shows that accepted text also arrives
    // converted: "A" as the board constant, "3" as the number 3, and the directory unchanged.
    ModuleConfig config;
    std::string fault;
    ASSERT_TRUE(q4729ds::ReadConfig({{"/dev/ttyUSB0"}, {"A"}, {"3"}, {"/srv/setups"}, {}, {}}, config, fault));
    EXPECT_EQ(config.boardType, BOARD_A);
    EXPECT_EQ(config.address, 3);
    EXPECT_EQ(config.setupDirectory, "/srv/setups");
}

TEST(ReadConfig, RefreshPeriodInSecondsAndReferenceSetupAsANameOrAsText)
{
    using Kind = ModuleConfig::Reference;
    struct Case {
        // These three lists go into the last three places of Properties. The device is the same
        // for every row and is put in by the loop, so a refusal can come only from the period, the
        // folder or the reference.
        q4729ds::PropertyValues period, folder, reference;
        const char *fault;   // empty: taken ...
        long long ms;        // ... with this period
        Kind kind;           // ... and this reference
        std::string text;    // ... of this name or text
    };
    // Exactly as long as a setup may be. The row that uses it adds a second value, "N3", and
    // values are joined by a line feed, so the text becomes 1 + 2 = 3 bytes longer than the limit
    // and must be refused.
    const std::string big(q4729core::MAX_SETUP_FILE_BYTES, 'x');
    // The period is 0 or 1 to 86400 seconds, given in plain decimals: "2.5" becomes 2500 ms, while
    // "0.5" falls between 0 and 1 and "1.0001" is finer than a millisecond. Unset means 60000 ms.
    // A single reference value without a line break is a file name and needs SetupDirectory; a
    // line feed, a carriage return or a second value makes it the text of a setup, which needs no
    // folder.
    const Case cases[] = {
        {{}, {}, {}, "", 60000, Kind::NONE, ""},
        {{"0"}, {}, {}, "", 0, Kind::NONE, ""},
        {{"1"}, {}, {}, "", 1000, Kind::NONE, ""},
        {{"2.5"}, {}, {}, "", 2500, Kind::NONE, ""},
        {{"86400"}, {}, {}, "", 86400000, Kind::NONE, ""},
        {{"0.5"}, {}, {}, "The property RefreshPeriod is '0.5': the seconds between", 0, Kind::NONE, ""},
        {{"86400.001"}, {}, {}, "The property RefreshPeriod is '86400.001'", 0, Kind::NONE, ""},
        {{"-1"}, {}, {}, "The property RefreshPeriod is '-1'", 0, Kind::NONE, ""},
        {{"1e3"}, {}, {}, "The property RefreshPeriod is '1e3'", 0, Kind::NONE, ""},
        {{" 5"}, {}, {}, "The property RefreshPeriod is ' 5'", 0, Kind::NONE, ""},
        {{"5."}, {}, {}, "The property RefreshPeriod is '5.'", 0, Kind::NONE, ""},
        {{"1.0001"}, {}, {}, "The property RefreshPeriod is '1.0001'", 0, Kind::NONE, ""},
        {{"9999999999999999999999"}, {}, {}, "The property RefreshPeriod is '99", 0, Kind::NONE, ""},
        {{""}, {}, {}, "The property RefreshPeriod is empty", 0, Kind::NONE, ""},
        {{"5", "6"}, {}, {}, "The property RefreshPeriod holds 2 values", 0, Kind::NONE, ""},
        {{}, {"/srv/setups"}, {"rack4.setup"}, "", 60000, Kind::FILE, "rack4.setup"},
        {{}, {}, {"rack4.setup"},
         "The property ReferenceSetup names the setup file 'rack4.setup', but SetupDirectory", 0,
         Kind::NONE, ""},
        {{}, {"/srv/setups"}, {"/etc/passwd"},
         "The property ReferenceSetup is '/etc/passwd': give it the plain name of a setup file", 0,
         Kind::NONE, ""},
        {{}, {"/srv/setups"}, {"../rack4.setup"}, "The property ReferenceSetup is '../rack4.setup'",
         0, Kind::NONE, ""},
        {{}, {"/srv/setups"}, {".hidden"}, "The property ReferenceSetup is '.hidden'", 0,
         Kind::NONE, ""},
        {{}, {}, {"N3\nC120\n"}, "", 60000, Kind::TEXT, "N3\nC120\n"},
        {{}, {}, {"N3\rC120"}, "", 60000, Kind::TEXT, "N3\rC120"},
        // A text property as the database keeps it: a value a line.
        {{}, {}, {"N3", "C120"}, "", 60000, Kind::TEXT, "N3\nC120"},
        {{}, {}, {""}, "The property ReferenceSetup is empty", 0, Kind::NONE, ""},
        {{}, {}, {"NULL"}, "The property ReferenceSetup is empty", 0, Kind::NONE, ""},
        {{}, {}, {big, "N3"}, "The property ReferenceSetup holds more than 1 MiB", 0, Kind::NONE,
         ""},
    };
    for (const Case &c : cases) {
        ModuleConfig config;
        std::string fault;
        const q4729ds::Properties properties{{"/dev/ttyUSB0"}, {}, {}, c.folder, c.period,
                                             c.reference};
        const bool taken = q4729ds::ReadConfig(properties, config, fault);
        // The reference is cut to 20 characters because one row holds a value of the greatest
        // length, which would otherwise be printed whole with a failure.
        const std::string given = (c.period.empty() ? "-" : c.period[0]) + " " +
                                  (c.reference.empty() ? "-" : c.reference[0].substr(0, 20));
        EXPECT_EQ(taken, std::string(c.fault).empty()) << given << ": " << fault;
        EXPECT_EQ(fault.find(c.fault), 0u) << given << ": " << fault;
        EXPECT_LT(fault.size(), 400u) << given;
        // After a refusal the config is not looked at, so the period and the kind written in the
        // refused rows are mere fillers.
        if (taken) {
            EXPECT_EQ(config.refreshPeriod.count(), c.ms) << given;
            EXPECT_EQ(config.referenceKind, c.kind) << given;
            EXPECT_EQ(config.reference, c.text) << given;
        }
    }
}

// One typed line must stay one command on the wire. A carriage return ends a command there, so
// "N0\rM3" would go out as two, the second of them addressing another module. A break is refused
// wherever it stands, at the very end ("N5\r") and at the start ("\nN5") too, while leading blanks
// are accepted.
TEST(TypedLine, OneCommandLineOrNothing)
{
    struct Case {
        std::string text;
        const char *why; // empty: taken
    };
    // The row with the NUL gives its length, 5, because a string made from the bare literal would
    // end at the NUL and hold just "N1", which is a good line.
    const Case cases[] = {
        {"N3", ""},
        {"  C120", ""},
        {"N0\rM3", "the line holds a carriage return"},
        {"N0\nM3", "the line holds a line feed"},
        {std::string("N1\0C5", 5), "the line holds a NUL"},
        {"N5\r", "the line holds a carriage return"},
        {"\nN5", "the line holds a line feed"},
    };
    for (const Case &c : cases) {
        std::u32string line;
        std::string why;
        EXPECT_EQ(q4729ds::TypedLine(c.text, line, why), std::string(c.why).empty())
            << EscapeBytes(c.text.data(), c.text.size());
        EXPECT_EQ(why.find(c.why), 0u) << why;
    }
}

// Builds a status line as a module would send it, with every setting but the threshold fixed.
// Numbers are padded to the column width: channel 5 and threshold 40 give "CH 5 CFth= 40 CFWdt=
// 0" and so on. The coarse gain is 2, so it can be told from the fields that are 0.
std::string StatusLine(int channel, int threshold)
{
    char text[128];
    std::snprintf(text, sizeof text,
                  "CH%2d CFth=%3d CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=2 CGT=0 PIn STRdis", channel,
                  threshold);
    return text;
}

TEST(LessonOf, OnlyAnAnswerThatEchoesTheLineTellsAnything)
{
    // The kinds differ in what the device may go on believing. CHANNEL brings a full record of one
    // channel, EXPORT and MODULE tell that the command was taken, NOTHING means that the module
    // refused and changed nothing, and UNKNOWN means that it may have changed something that the
    // answer does not show.
    struct Case {
        const char32_t *line;
        std::string answer; // after the echo of the line (added unless `echo` is false)
        bool echo;
        Lesson::Kind kind;
    };
    // The same answer can teach different things. A status line for channel 5 fits "N5", and it
    // fits "C40" as well, since that line names no channel; a status line for channel 6
    // contradicts "N5" and gives UNKNOWN. "C400" is out of range, so "Error" is the expected
    // refusal, but "OK" means that the module did something this side cannot interpret.
    const Case cases[] = {
        {U"N5", "\n" + StatusLine(5, 40) + "\r\n", true, Lesson::CHANNEL},
        {U"C40", "\n" + StatusLine(5, 40) + "\r\n", true, Lesson::CHANNEL},
        {U"N5", "\n" + StatusLine(6, 40) + "\r\n", true, Lesson::UNKNOWN}, // another channel
        {U"N5", StatusLine(5, 40) + "\r\n", false, Lesson::UNKNOWN},       // no echo
        {U"N5", "\nCH 5 garbage\r\n", true, Lesson::UNKNOWN},
        {U"N5", "\nCH 5 CFth= 40 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=9 CGT=0 PIn STRdis\r\n", true,
         Lesson::UNKNOWN}, // a coarse gain no module holds
        {U"N5", "", true, Lesson::UNKNOWN}, // the echo alone
        {U"C40", "\nError\r\n", true, Lesson::NOTHING},
        {U"C400", "\nError\r\n", true, Lesson::NOTHING},
        {U"C400", "\nOK\r\n", true, Lesson::UNKNOWN}, // taken, but not read as a command here
        {U"hello", "\nError\r\n", true, Lesson::NOTHING},
        {U"X1", "\nCH0 copied to CH1..CH15\r\n", true, Lesson::EXPORT},
        {U"X1", "", true, Lesson::UNKNOWN},
        {U"M3", "\nModule=3\r\n", true, Lesson::MODULE},
        {U"M3", "", true, Lesson::MODULE}, // no module 3: another may listen all the same
        {U"M3", "\nError\r\n", true, Lesson::NOTHING},
    };
    for (const Case &c : cases) {
        const std::u32string line = c.line;
        // The echo is made from the encoded bytes, not from the typed text, because those are what
        // goes out and what the answer has to begin with.
        std::string sent;
        ASSERT_TRUE(EncodeCommandLine(line, sent));
        const std::string answer = (c.echo ? sent : std::string()) + c.answer;
        const Lesson lesson = q4729ds::LessonOf(BOARD_B, line, sent, answer);
        EXPECT_EQ(lesson.kind, c.kind) << ToUtf8(line) << " " << EscapeBytes(answer.data(), answer.size());
        // Both rows that expect CHANNEL carry threshold 40 in their status line, so one number
        // serves for both. For the other kinds the status is not looked at.
        if (lesson.kind == Lesson::CHANNEL) {
            EXPECT_EQ(lesson.status.cfd_threshold, 40);
        }
    }
}

// X1 makes the module copy channel 0 over the others, and the device follows that in its own
// memory without reading back. It can do so only with a known channel 0; otherwise the other
// channels now hold values it never saw, and what it knew of them has to go.
TEST(Knowledge, ExportCopiesChannelZeroWhereItIsKnown)
{
    q4729ds::Knowledge knowledge;
    Q4729_channel_status status = Q4729_channel_status();
    status.cfd_threshold = 9;
    // Channel 3 is known here and channel 0 is not. After the copy channel 3 no longer holds its 9
    // for certain, so even this one record is dropped.
    knowledge.Take(3, status, q4729ds::Knowledge::Clock::now());
    knowledge.Export(); // channel 0 not known: nothing is
    for (bool known : knowledge.Setting(PARAM_CFD_THRESHOLD).known)
        EXPECT_FALSE(known);
    // With channel 0 known the copy has a source: its 9 becomes the value of all the channels,
    // which are then all known.
    knowledge.Take(0, status, q4729ds::Knowledge::Clock::now());
    knowledge.Export();
    EXPECT_TRUE(knowledge.AllKnown());
    for (int value : knowledge.Setting(PARAM_CFD_THRESHOLD).value)
        EXPECT_EQ(value, 9);
}

// The limit counts the closing line too. Five lines with a limit of 3 leave two of their own and
// one for the count, so the number left out is 5 - 2 = 3, not 5 - 3 = 2. With a limit of 5
// everything fits and no closing line is added.
TEST(Bounded, TellsHowManyLinesAreLeftOut)
{
    std::vector<std::string> lines(5, "x");
    EXPECT_EQ(q4729ds::Bounded(lines, 5).size(), 5u);
    const std::vector<std::string> cut = q4729ds::Bounded(lines, 3);
    EXPECT_EQ(cut, (std::vector<std::string>{"x", "x", "... and 3 more"}));
}

// Every channel known, every setting 0 (a module just switched on), then
// `threshold` in channel 3's CFD threshold.
q4729ds::Knowledge KnownModule(int threshold3)
{
    q4729ds::Knowledge knowledge;
    Q4729_channel_status status = Q4729_channel_status();
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
        // One status record serves for all the channels, so the threshold has to be set back to 0
        // after channel 3; otherwise channels 4 and up would inherit it.
        status.cfd_threshold = ch == 3 ? threshold3 : 0;
        knowledge.Take(ch, status, q4729ds::Knowledge::Clock::now());
    }
    return knowledge;
}

// Turns the text of a setup into the plan that Judge compares with. A negative address stands for
// a module without one and gives an empty address list; differences then read "channel 3: ..."
// instead of "module 0 channel 3: ...". The checks are EXPECT because an ASSERT cannot be used in
// a function that returns a value, so after a failure an unfinished plan is still returned.
VerifyPlan PlanOf(const std::string &text, int address)
{
    SetupSource source;
    VerifyPlan plan;
    std::string message;
    EXPECT_TRUE(SetupFromText("reference", text, source, message)) << message;
    EXPECT_TRUE(PlanVerify(source, BOARD_B,
                           address >= 0 ? std::vector<int>{address} : std::vector<int>(), plan,
                           message))
        << message;
    return plan;
}

TEST(Judge, NamesEachDifferenceAndSaysWhenTheModuleLooksSwitchedOffAndOn)
{
    // A comparison needs every channel that the setup sets, and compared is false as soon as one
    // of them is not known, with no differences listed. The power-on verdict asks for more: all
    // settings of the whole module known and at their default, besides a difference from the
    // setup.
    struct Case {
        const char *name;
        std::string reference;
        int address;
        int threshold3;          // what the module holds in channel 3
        bool forget5;            // channel 5 not known
        bool compared;
        std::vector<std::string> differences;
        bool powerOn;
    };
    // Row by row: 120 against 120 differs in nothing. 121 differs, but a module with a 121 in it
    // was not just switched on. With 0 in channel 3 and G2 wanted in channel 5, both differ and
    // everything is 0, so it looks switched on anew. In the last row channel 5 is forgotten: the
    // setup does not need it, so the comparison is made, but "every setting is 0" can no longer be
    // said.
    const Case cases[] = {
        {"the module holds it", "N3\nC120\n", -1, 120, false, true, {}, false},
        {"one setting differs", "N3\nC120\nW0\n", -1, 121, false, true,
         {"channel 3: CFth file 120 module 121"}, false},
        {"every setting at its power-on value", "N3\nC120\nN5\nG2\n", 0, 0, false, true,
         {"module 0 channel 3: CFth file 120 module 0", "module 0 channel 5: C.G. file 2 module 0"},
         true},
        {"a channel it sets is not known", "N5\nG2\n", -1, 0, true, false, {}, false},
        {"a channel it does not set is not known", "N3\nC120\n", -1, 0, true, true,
         {"channel 3: CFth file 120 module 0"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        q4729ds::Knowledge knowledge = KnownModule(c.threshold3);
        if (c.forget5)
            knowledge.ForgetChannel(5);
        const q4729ds::Verdict verdict =
            q4729ds::Judge(BOARD_B, PlanOf(c.reference, c.address), knowledge, 100);
        EXPECT_EQ(verdict.compared, c.compared);
        EXPECT_EQ(verdict.differences, c.differences);
        EXPECT_EQ(verdict.count, c.differences.size());
        EXPECT_EQ(verdict.powerOnDefaults, c.powerOn);
    }
    // Cut, with the count of all.
    const q4729ds::Verdict cut = q4729ds::Judge(
        BOARD_B, PlanOf("N3\nC120\nW5\nP5\ng5\n", -1), KnownModule(0), 2);
    // The setup asks for a threshold of 120 and for 5 in three more settings, where the module
    // holds 0: four differences. With room for two lines, the first is named and the second counts
    // the other three, while count keeps the full 4.
    EXPECT_EQ(cut.count, 4u);
    EXPECT_EQ(cut.differences, (std::vector<std::string>{"channel 3: CFth file 120 module 0",
                                                         "... and 3 more"}));
}

// Compare decides what readers are told about, so it must neither miss a change nor report a
// refresh that brought the same values again. Each row changes one thing in a copy of the same
// look and names the one flag it must raise; all the other flags have to stay down.
TEST(Compare, AReaderSeesAChangeOfValueOrValidityNotOfTimeAlone)
{
    q4729ds::Look before;
    before.state = ModuleState::ON;
    before.status = "answers";
    before.muxOutValid = true;
    // Everything starts known and at 7, so that a single change to 8, or a single channel no
    // longer known, is enough to make a difference.
    for (Module::Values &values : before.settings) {
        values.known.fill(true);
        values.value.fill(7);
    }
    struct Case {
        const char *name;
        std::function<void(q4729ds::Look &)> change;
        bool threshold, width, muxOut, state, status, differences;
    };
    const Case cases[] = {
        {"nothing", [](q4729ds::Look &) {}, false, false, false, false, false, false},
        {"a read-back of the same values, later",
         [](q4729ds::Look &l) {
             for (Module::Values &values : l.settings)
                 values.time += std::chrono::seconds(60);
         },
         false, false, false, false, false, false},
        {"one channel's threshold",
         [](q4729ds::Look &l) { l.settings[PARAM_CFD_THRESHOLD].value[4] = 8; }, true, false,
         false, false, false, false},
        {"one channel's width no longer known",
         [](q4729ds::Look &l) { l.settings[PARAM_CFD_WIDTH].known[0] = false; }, false, true,
         false, false, false, false},
        {"the multiplexer output", [](q4729ds::Look &l) { l.muxOut = 3; }, false, false, true,
         false, false, false},
        {"the multiplexer output no longer known", [](q4729ds::Look &l) { l.muxOutValid = false; },
         false, false, true, false, false, false},
        {"ALARM", [](q4729ds::Look &l) { l.state = ModuleState::ALARM; }, false, false, false,
         true, false, false},
        {"the Status", [](q4729ds::Look &l) { l.status = "does not hold"; }, false, false, false,
         false, true, false},
        {"the first comparison, no difference",
         [](q4729ds::Look &l) { l.differencesValid = true; }, false, false, false, false, false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        q4729ds::Look now = before;
        c.change(now);
        const q4729ds::LookChanges changes = q4729ds::Compare(before, now);
        EXPECT_EQ(changes.setting[PARAM_CFD_THRESHOLD], c.threshold);
        EXPECT_EQ(changes.setting[PARAM_CFD_WIDTH], c.width);
        EXPECT_EQ(changes.muxOut, c.muxOut);
        EXPECT_EQ(changes.state, c.state);
        EXPECT_EQ(changes.status, c.status);
        EXPECT_EQ(changes.differences, c.differences);
        // The summary must agree with the single flags. A flag that it left out would let a real
        // change pass without notice.
        EXPECT_EQ(changes.Any(), c.threshold || c.width || c.muxOut || c.state || c.status ||
                                     c.differences);
    }
    // Values that differ where the setting is not valid anyway: no change.
    q4729ds::Look invalid = before;
    // A setting counts as valid only with all its channels known. Channel 2 is unknown on both
    // sides, so readers get no value either way, and the different number in channel 9 is nothing
    // they could see. The multiplexer output follows the same rule below: 5 against another
    // number, both invalid, is no change.
    invalid.settings[PARAM_POLE_ZERO].known[2] = false;
    q4729ds::Look other = invalid;
    other.settings[PARAM_POLE_ZERO].value[9] = 1;
    EXPECT_FALSE(q4729ds::Compare(invalid, other).setting[PARAM_POLE_ZERO]);
    invalid.muxOutValid = other.muxOutValid = false;
    other.muxOut = 5;
    EXPECT_FALSE(q4729ds::Compare(invalid, other).muxOut);
}

// ---------------------------------------------------- against a module --

// Waits until `done` holds (checked every 10 ms), at most `most`.
template <typename Condition> bool Eventually(Condition done, std::chrono::milliseconds most)
{
    // The condition is tested before the clock, so one that comes true during the last sleep still
    // counts. The call can therefore take some 10 ms more than the time allowed, plus the time of
    // the condition itself. It runs in the caller's thread and may look at the caller's variables.
    const auto end = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}


// A simulated module on a loopback port (answering at once; the library
// still paces what it sends, 50 ms a byte) and the device's module on it,
// which reads its module back only when told (RefreshPeriod 0) unless
// `configure` says otherwise.
struct Fixture {
    // The server stands before the module, so it is destroyed after it. The module's destructor
    // waits for an operation under way, and that operation needs the simulated line until it has
    // ended.
    std::unique_ptr<q4729sim::Server> server;
    std::unique_ptr<Module> module;

    // A constructor cannot return a failure, so when no port can be opened it records one and
    // leaves module null. That is why each test asks for f.module before it does anything else.
    // The refresh is switched off before configure is called, so a test that wants one can set its
    // own period.
    explicit Fixture(int address = -1, std::vector<q4729sim::ModuleOnLine> modules = {},
                     const std::function<void(ModuleConfig &)> &configure = nullptr,
                     std::function<void()> changed = nullptr)
    {
        q4729sim::ServerOptions options;
        options.paced = false;
        options.modules = std::move(modules);
        server = q4729sim::Server::startTcp(options);
        if (!server) {
            ADD_FAILURE() << q4729sim::Server::startError();
            return;
        }
        ModuleConfig config;
        config.device = "tcp://127.0.0.1:" + std::to_string(server->port());
        config.address = address;
        config.refreshPeriod = std::chrono::milliseconds(0);
        if (configure)
            configure(config);
        module.reset(new Module(config, std::move(changed)));
    }
    // Works on the simulator directly and sends nothing, so the device cannot notice: this is how
    // a test changes the module behind its back. The channel is read first and written back whole,
    // which keeps its other settings.
    void SetThreshold(int channel, int value)
    {
        q4729sim::Channel settings = server->channel(channel);
        settings.cfdThreshold = value;
        server->setChannel(channel, settings);
    }
    // Returns the numbers whether they are known or not. Where that matters a test has to ask
    // AllKnown or Known as well.
    std::vector<int> Thresholds() const
    {
        const Module::Values values = module->Setting(PARAM_CFD_THRESHOLD);
        return std::vector<int>(values.value.begin(), values.value.end());
    }
    bool AllKnown() const
    {
        for (int p = 0; p < PARAM_COUNT; ++p)
            if (!module->Setting(static_cast<Param>(p)).AllKnown())
                return false;
        return true;
    }
    // Looks at the threshold alone and takes it for the whole channel, which holds for read-backs
    // because one status line brings all the settings of a channel together.
    std::size_t Known(int channel) const
    {
        return module->Setting(PARAM_CFD_THRESHOLD).known[channel] ? 1 : 0;
    }
    std::vector<std::string> Lines() const { return server->receivedLines(); }
};

TEST(ModuleKnowledge, WhatTheDeviceKnowsIsWhatTheModuleSaid)
{
    // The fault is switched on after a clean read-back, so every row starts with everything known,
    // channel 0 at threshold 9 and channel 5 at 77. The end value of channel 5 then tells what
    // happened: 12 after "N5" and "C12", 9 after the copy by X1, and still 77 when both lines were
    // refused.
    struct Case {
        const char *name;
        std::vector<std::string> sent; // typed lines after a read-back
        q4729sim::Faults faults;       // while they are sent
        bool allKnown;
        int threshold5; // the known value of channel 5 when all are known
    };
    q4729sim::Faults garbage;
    garbage.statusLine = std::string("CH 5 garbage");
    q4729sim::Faults noEcho;
    noEcho.noEcho = true;
    const Case cases[] = {
        {"a channel's status line", {"N5", "C12"}, {}, true, 12},
        {"X1 copies channel 0", {"X1"}, {}, true, 9},
        {"a line the module refuses", {"C999", "Z1"}, {}, true, 77},
        {"an M line on a device without an address", {"M3"}, {}, false, 0},
        {"an answer that is no status line", {"C12"}, garbage, false, 0},
        {"an answer without the echo", {"N5"}, noEcho, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.module);
        f.SetThreshold(0, 9);
        f.SetThreshold(5, 77);
        f.module->ReadAll();
        ASSERT_TRUE(f.AllKnown());
        f.server->setFaults(c.faults);
        for (const std::string &line : c.sent) {
            // Some rows make the exchange fail and others do not. The test is about what the
            // device still believes afterwards, so the exception itself is neither required nor
            // forbidden.
            try {
                f.module->Send(line);
            } catch (const Failure &) {
                // A failed exchange: what is known tells the rest.
            }
        }
        EXPECT_EQ(f.AllKnown(), c.allKnown);
        if (c.allKnown) {
            EXPECT_EQ(f.Thresholds()[5], c.threshold5);
        }
        std::string setup;
        // A setup can be written out only when every setting is known; a text with gaps would look
        // like a full one. So this must agree with allKnown in each row.
        EXPECT_EQ(f.module->SetupText(setup), c.allKnown);
    }
}

TEST(ModuleKnowledge, AWriteSendsEveryChannelUnknownOrDifferent)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
        f.SetThreshold(channel, channel == 5 ? 77 : 9);
    f.module->ReadAll();
    // The values to write are those from before the copy: 77 in channel 5 and 9 elsewhere. After
    // X1 the device knows that its module holds 9 everywhere, so channel 5 is the only one that
    // differs. If it still compared with its old values it would find no difference and leave the
    // 9 in place.
    const std::vector<int> believed = f.Thresholds();
    f.module->Send("X1"); // the module's channel 5 now holds 9
    f.server->clearReceived();
    f.module->WriteSetting(PARAM_CFD_THRESHOLD, believed.data(), believed.size());
    // Fifteen channels already match and cost no line. The closing N0 puts the multiplexer output
    // back on the channel it was on before the write.
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N5", "C77", "N0"}));
    EXPECT_EQ(f.server->channel(5).cfdThreshold, 77);
}

TEST(ModuleKnowledge, ALinkOpenedAgainLeavesNothingKnownAndTheFirstOperationSucceeds)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    f.module->ReadAll();
    const std::vector<int> believed = f.Thresholds();
    // The module behind the port switched off and on (a ser2net server or
    // a module started again): the connection is gone, the settings 0.
    f.SetThreshold(3, 50);
    // Dropping the connection is all the device gets to notice. What it remembers may now belong
    // to a module that was switched off, so it must forget it before it works out what to send. By
    // its old memory just channel 3 would differ, and a single setting would go out.
    f.server->hangUp();
    f.server->clearReceived();
    std::vector<int> wanted = believed;
    wanted[3] = 50;
    ASSERT_NO_THROW(f.module->WriteSetting(PARAM_CFD_THRESHOLD, wanted.data(), wanted.size()));
    EXPECT_EQ(f.module->State(), ModuleState::ON);
    // Nothing known after the link was opened again: every channel sent.
    std::size_t selects = 0;
    // Counts the channel selections: one for each of the 16 channels and one more that puts the
    // multiplexer output back, 17 together. A write that trusted the old values would need two.
    for (const std::string &line : f.Lines())
        selects += line[0] == 'N' ? 1 : 0;
    EXPECT_EQ(selects, static_cast<std::size_t>(CHANNEL_COUNT) + 1) << ::testing::PrintToString(f.Lines());
    EXPECT_EQ(f.server->channel(3).cfdThreshold, 50);
}

TEST(ModuleKnowledge, AWriteOfWhatTheDeviceBelievesLooksAtTheModuleFirst)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    const std::vector<int> wanted(CHANNEL_COUNT, 20);
    // Nothing is known yet, so this first write sends every channel and leaves the device with 20
    // for all of them.
    f.module->WriteSetting(PARAM_CFD_THRESHOLD, wanted.data(), wanted.size());
    // Nothing differs: one look at the channel already selected, nothing else.
    f.server->clearReceived();
    f.module->WriteSetting(PARAM_CFD_THRESHOLD, wanted.data(), wanted.size());
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N0"}));
    // Switched off and on, the link kept: the look shows it, every channel is sent.
    q4729sim::Faults cycle;
    cycle.powerCycleAfterMs = 0;
    f.server->setFaults(cycle);
    // The simulator sets the delay back to a negative number when it has carried out the power
    // cycle. Waiting for that keeps the next write from reaching the module before its settings
    // are lost.
    ASSERT_TRUE(Eventually([&] { return f.server->faults().powerCycleAfterMs < 0; },
                           std::chrono::seconds(2)));
    f.server->clearReceived();
    f.module->WriteSetting(PARAM_CFD_THRESHOLD, wanted.data(), wanted.size());
    // The look comes first and shows a 0 where 20 was believed, so nothing else is believed any
    // more. Then come a selection and a threshold for each channel, and the selection that
    // restores the output: 1 + 2 x 16 + 1 = 34 lines.
    EXPECT_EQ(f.Lines().size(), 1u + 2u * CHANNEL_COUNT + 1u);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
        EXPECT_EQ(f.server->channel(channel).cfdThreshold, 20) << channel;
}

TEST(ModuleKnowledge, AModuleGoneInTheMiddleOfAReadBackIsALostLink)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    Module &module = *f.module;
    // A full read-back first, so that there is something to lose. Without it the checks at the
    // end, that nothing is known, would hold even if the broken link had forgotten nothing.
    module.ReadAll();
    const std::shared_ptr<Module::Job> job = module.Start("ReadAll", [&] { module.ReadAll(); });
    // The list is emptied after the job has started, and three more lines are then awaited. The
    // link is thus cut while the read-back is certainly under way, with channels both behind and
    // ahead of it.
    f.server->clearReceived();
    ASSERT_TRUE(Eventually([&] { return f.Lines().size() >= 3; }, std::chrono::seconds(5)));
    q4729sim::Faults hangUp;
    hangUp.hangUpAfterCommand = true;
    f.server->setFaults(hangUp);
    ASSERT_TRUE(job->WaitFor(std::chrono::seconds(5)));
    EXPECT_NE(job->Failed().find("the link to the module is lost"), std::string::npos)
        << job->Failed();
    EXPECT_EQ(module.State(), ModuleState::FAULT);
    EXPECT_NE(module.StatusText().find("the link to the module is lost"), std::string::npos);
    // Channel 0 had been read before the link went, and is forgotten all the same: after a lost
    // link nothing tells whether the module kept its settings.
    EXPECT_EQ(f.Known(0), 0u);
    EXPECT_FALSE(f.AllKnown());
}

TEST(ModuleKnowledge, TheMultiplexerOutputIsKnownOnlyOnceTheModuleConfirmedItsSelection)
{
    q4729sim::Faults silent;
    silent.silent = true;
    // The output is known when an answer named the selected channel, not when a selection was
    // merely sent. After a selection that got no answer the old channel is no longer certain
    // either: the module may have moved to 4 or stayed on 7. X1 on a link opened again succeeds,
    // but its answer names no selected channel, so the output stays unknown.
    struct Case {
        const char *name;
        std::function<void(Fixture &)> steps; // what the module and the device did
        bool known;
        int channel; // when known
    };
    // For steps that are meant to fail: the exception is dropped and the row goes on to what is
    // known afterwards. Steps called without it have to succeed, since their exception would end
    // the test.
    const auto attempt = [](const std::function<void()> &operation) {
        try {
            operation();
        } catch (const Failure &) {
        }
    };
    const Case cases[] = {
        {"before any exchange", [](Fixture &) {}, false, 0},
        {"a read-back puts it back on its channel", [](Fixture &f) { f.module->ReadAll(); }, true,
         0},
        {"a selection the module answered", [](Fixture &f) { f.module->WriteMuxOut(7); }, true, 7},
        {"a typed channel select", [&](Fixture &f) { f.module->Send("N5"); }, true, 5},
        {"a module that does not answer",
         [&](Fixture &f) {
             f.server->setFaults(silent);
             attempt([&] { f.module->ReadAll(); });
         },
         false, 0},
        {"a selection the module did not answer",
         [&](Fixture &f) {
             f.module->WriteMuxOut(7);
             f.server->setFaults(silent);
             attempt([&] { f.module->WriteMuxOut(4); });
         },
         false, 0},
        {"a typed setting: its status line names the channel selected",
         [&](Fixture &f) {
             f.module->WriteMuxOut(7);
             f.module->Send("C1");
         },
         true, 7},
        {"a link opened again",
         [&](Fixture &f) {
             f.module->WriteMuxOut(7);
             f.server->hangUp();
             // The next operation finds the link gone and opens it again.
             f.module->Export();
         },
         false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.module);
        c.steps(f);
        int channel = -1;
        EXPECT_EQ(f.module->MuxOutKnown(channel), c.known);
        // The snapshot that readers take and the direct question have to agree, as both report the
        // same knowledge.
        EXPECT_EQ(f.module->Snapshot().muxOutValid, c.known);
        if (c.known) {
            EXPECT_EQ(channel, c.channel);
        }
    }
}

TEST(ModuleSend, ALineWithACarriageReturnLineFeedOrNulIsRefusedWithNothingSent)
{
    Fixture f(0, {{0, q4729sim::Variant::B}, {3, q4729sim::Variant::B}});
    ASSERT_TRUE(f.module);
    // A good line first, so that the state is ON. The check at the end can then show that a
    // refused line is the caller's mistake and does not put the device into FAULT.
    f.module->Send("N1");
    f.server->clearReceived();
    for (const std::string &line :
         {std::string("N0\rM3"), std::string("N0\nM3"), std::string("N1\0C5", 5)}) {
        EXPECT_THROW(f.module->Send(line), Failure);
        EXPECT_TRUE(f.Lines().empty());
    }
    EXPECT_EQ(f.module->State(), ModuleState::ON);
}

// A typed M line leaves another module listening. The device does not forbid it, but puts its own
// address in front of its next command. Without the M0, C200 would set channel 0 of module 3; the
// last two checks look at both modules to show which one took it.
TEST(ModuleSend, ATypedModuleLineIsFollowedByTheDevicesOwnAddress)
{
    Fixture f(0, {{0, q4729sim::Variant::B}, {3, q4729sim::Variant::B}});
    ASSERT_TRUE(f.module);
    f.module->Send("N0");
    f.module->Send("M3");
    f.server->clearReceived();
    f.module->Send("C200");
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"M0", "C200"}));
    EXPECT_EQ(f.server->channelOf(0, 0).cfdThreshold, 200);
    EXPECT_EQ(f.server->channelOf(3, 0).cfdThreshold, 0);
}

// The module's "Error" is an answer, so the exchange itself worked, but the export was not carried
// out. The device has to look into the answer and report a failure, and may keep what it knows.
TEST(ModuleExport, ARefusedExportFails)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    f.module->ReadAll();
    q4729sim::Faults errors;
    errors.errorAnswers = true;
    f.server->setFaults(errors);
    EXPECT_THROW(f.module->Export(), Failure);
    EXPECT_EQ(f.module->State(), ModuleState::FAULT);
    EXPECT_TRUE(f.AllKnown()); // the module changed nothing
}

// ------------------------------------------------------------ the worker --

TEST(ModuleWorker, OneOperationAtATimeAndStopEndsItAtTheNextChannel)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    Module &module = *f.module;
    const std::shared_ptr<Module::Job> job = module.Start("ReadAll", [&] { module.ReadAll(); });
    // The state is RUNNING as soon as Start returns, not only when the worker has taken up the
    // job. A client that starts an operation and asks at once must not be told ON.
    EXPECT_EQ(module.State(), ModuleState::RUNNING);
    try {
        module.Start("Export", [&] { module.Export(); });
        FAIL() << "a second operation started";
    } catch (const Failure &failure) {
        EXPECT_NE(std::string(failure.what()).find("ReadAll runs on the device, so Export was not started"),
                  std::string::npos)
            << failure.what();
    }
    // Waits until the read-back is some channels in, so that the stop hits neither its start nor
    // its end.
    ASSERT_TRUE(Eventually([&] { return f.Lines().size() >= 3; }, std::chrono::seconds(5)));
    EXPECT_NE(module.StatusText().find("ReadAll runs (channel"), std::string::npos)
        << module.StatusText();
    EXPECT_EQ(module.Stop(), job);
    EXPECT_TRUE(job->WaitFor(std::chrono::seconds(2)));
    EXPECT_EQ(job->Failed(), StoppedText());
    EXPECT_EQ(module.State(), ModuleState::FAULT);
    const std::vector<std::string> lines = f.Lines();
    // A full read-back would be 17 lines, 16 selections and the one that restores the output.
    // Fewer than 10 shows that the stop took effect between channels instead of waiting for the
    // round to end.
    EXPECT_LT(lines.size(), 10u);
    EXPECT_EQ(lines.back(), "N0"); // the multiplexer output back where it was
    // The channels read before the stop are known.
    EXPECT_EQ(f.Known(0), 1u);
    EXPECT_EQ(f.Known(15), 0u);
    // Stop returns the job that it stops, and null when there is none, so a caller can tell
    // whether there is anything to wait for. Calling it on an idle device does no harm to the next
    // operation, which ends in ON although the stopped one had left FAULT.
    EXPECT_EQ(module.Stop(), nullptr); // nothing runs
    // The next operation runs.
    const std::shared_ptr<Module::Job> next = module.Start("Export", [&] { module.Export(); });
    EXPECT_TRUE(next->WaitFor(std::chrono::seconds(5)));
    EXPECT_EQ(next->Failed(), "");
    EXPECT_EQ(module.State(), ModuleState::ON);
}

TEST(ModuleWorker, ReadersDoNotWaitForTheLine)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    Module &module = *f.module;
    module.ReadAll();
    // Another program's operation holds the line.
    const std::shared_ptr<SharedLine> line =
        SharedLine::For("tcp://127.0.0.1:" + std::to_string(f.server->port()));
    // Taking the mutex of the shared line is how any user of this port holds it. The lock is held
    // by this thread, so the readers called below can return only if they do not need it. It is
    // declared after the line and the fixture and is therefore released before either is
    // destroyed, also when a check ends the test early.
    std::unique_lock<std::timed_mutex> held(line->Mutex());
    const std::shared_ptr<Module::Job> job = module.Start("ReadAll", [&] { module.ReadAll(); });
    ASSERT_TRUE(Eventually([&] { return module.StatusText().find("waiting for the line") != std::string::npos; },
                           std::chrono::seconds(2)))
        << module.StatusText();
    EXPECT_EQ(module.State(), ModuleState::RUNNING);
    EXPECT_TRUE(f.AllKnown());
    // The last exchange before the wait was the N0 that ended the first read-back. A waiting
    // operation has exchanged nothing, so that answer is still the one to show.
    EXPECT_EQ(module.LastAnswer().substr(0, 2), "N0");
    std::string setup;
    EXPECT_TRUE(module.SetupText(setup));
    EXPECT_FALSE(job->Done());
    module.Stop();
    EXPECT_TRUE(job->WaitFor(std::chrono::seconds(1)));
    // The stop reaches a job that has not got the line yet, and its text says so: nothing was
    // sent, unlike an operation stopped between channels.
    EXPECT_EQ(job->Failed(), StoppedText() + " while it waited for the line");
}

TEST(ModuleWorker, AnAbandonedJobWakesItsWaitersAndGoesOn)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    Module &module = *f.module;
    const std::shared_ptr<Module::Job> job = module.Start("ReadAll", [&] { module.ReadAll(); });
    // Counts the waits that returned false. The read-back ends long before their 30 seconds are
    // over, so a waiter that was not woken would see the job end, get true and not be counted.
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (!job->WaitFor(std::chrono::seconds(30)))
                ++woken;
        });
    ASSERT_TRUE(Eventually([&] { return f.Lines().size() >= 2; }, std::chrono::seconds(5)));
    job->Abandon();
    for (std::thread &waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 3);
    // Once abandoned, a job still under way no longer makes anybody wait, later callers included.
    // Abandoning gives up the waiting and not the work: the state stays RUNNING, and once the job
    // has ended WaitFor returns true again.
    EXPECT_FALSE(job->WaitFor(std::chrono::seconds(1))); // at once, not ended
    EXPECT_EQ(module.State(), ModuleState::RUNNING);
    // It goes on to its end.
    ASSERT_TRUE(Eventually([&] { return job->Done(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(job->WaitFor(std::chrono::seconds(0)));
    EXPECT_EQ(job->Failed(), "");
    EXPECT_TRUE(f.AllKnown());
}

TEST(ModuleWorker, TheModuleGoesOnlyOnceItsOperationEnded)
{
    Fixture f;
    ASSERT_TRUE(f.module);
    // The job gets a plain copy of the pointer. The unique_ptr gives up its own when it is reset,
    // while the operation still needs the module until the destructor has finished waiting for it.
    Module *module = f.module.get();
    const std::shared_ptr<Module::Job> job = module->Start("ReadAll", [module] { module->ReadAll(); });
    ASSERT_TRUE(Eventually([&] { return f.Lines().size() >= 2; }, std::chrono::seconds(5)));
    f.module.reset(); // stops the read-back and waits for it
    // The job is shared, so it outlives its module and can still be asked how it ended. It must be
    // done by now, because an operation left running would use a module that no longer exists.
    EXPECT_TRUE(job->Done());
    EXPECT_EQ(job->Failed(), StoppedText());
    EXPECT_LT(f.Lines().size(), 8u);
}

// ----------------------------------------------------------- the refresh --

std::shared_ptr<Module::Job> RunJob(Module &module, const std::string &name,
                                    std::function<void()> work)
{
    // Runs an operation as a client does, through the worker, and waits for its end. The job is
    // returned so that the caller can check Failed(), which is empty after a success; a wait that
    // runs out is recorded as a failure here but does not end the test.
    const std::shared_ptr<Module::Job> job = module.Start(name, std::move(work));
    EXPECT_TRUE(job->WaitFor(std::chrono::seconds(30))) << name;
    return job;
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + ",";
    return text;
}

std::size_t Count(const std::vector<std::string> &lines, const std::string &line)
{
    // Compares whole lines, so "N1" is not counted in "N15".
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

void RefreshEvery(ModuleConfig &config, int ms) { config.refreshPeriod = std::chrono::milliseconds(ms); }

TEST(ModuleRefresh, ReadsTheModuleBackOfItsOwnAccordWithoutRunning)
{
    // The counter is atomic because the module reports changes from its own thread. It is declared
    // before the fixture, so it still exists while the module, which may call back until its end,
    // is being destroyed.
    std::atomic<int> changes{0};
    // A read-back takes about 3.3 s here (the library's pace).
    Fixture f(-1, {}, [](ModuleConfig &c) { RefreshEvery(c, 4000); }, [&] { ++changes; });
    ASSERT_TRUE(f.module);
    bool running = false;
    ASSERT_TRUE(Eventually(
        [&] {
            // Remembers a RUNNING seen at any look, since the last look alone would miss one that
            // came and went. A refresh is no operation of a client and must not appear as one.
            running = running || f.module->State() == ModuleState::RUNNING;
            return f.module->State() == ModuleState::ON;
        },
        std::chrono::seconds(10)));
    EXPECT_FALSE(running);
    EXPECT_TRUE(f.AllKnown());
    EXPECT_NE(f.module->StatusText().find("answers."), std::string::npos) << f.module->StatusText();
    const int before = changes.load();
    EXPECT_GT(before, 0);
    // Changed behind the device's back: the next refresh shows it, and says
    // so when it ends.
    f.SetThreshold(7, 99);
    // Both conditions are needed: the new value shows that the module was read again, and the
    // higher count shows that readers were told. Two rounds have then gone over the line, which is
    // why N15 is counted twice below.
    ASSERT_TRUE(Eventually([&] { return changes.load() > before && f.Thresholds()[7] == 99; },
                           std::chrono::seconds(10)));
    // The multiplexer output back on its channel.
    EXPECT_EQ(f.Lines().back(), "N0");
    EXPECT_EQ(Count(f.Lines(), "N15"), 2u);
}

TEST(ModuleRefresh, GivesWayToAnOperationOfItsOwnAndGoesOnWhereItWas)
{
    Fixture f(-1, {}, [](ModuleConfig &c) { RefreshEvery(c, 60000); });
    ASSERT_TRUE(f.module);
    Module &module = *f.module;
    // The refresh starts by itself, without a Start. Three lines on the wire show that it is in
    // the middle of its round when the operation arrives; with a period of a minute no second
    // round can confuse the counts.
    ASSERT_TRUE(Eventually([&] { return f.Lines().size() >= 3; }, std::chrono::seconds(5)));
    const auto asked = std::chrono::steady_clock::now();
    const std::shared_ptr<Module::Job> job = module.Start("Send", [&] { module.Send("N9"); });
    // Not behind the rest of the round (more than two seconds of it): one
    // channel, the multiplexer output put back, then the operation.
    ASSERT_TRUE(job->WaitFor(std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
    EXPECT_EQ(job->Failed(), "");
    ASSERT_TRUE(Eventually([&] { return f.AllKnown(); }, std::chrono::seconds(10)));
    // Everything is known before the last line, the one that restores the output, has gone out.
    // The pause lets that line, and any that should not come, arrive before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Channel 9 is expected three times: once from the round, once as the operation's own N9, and
    // once more at the end, when the resumed round puts the output back on the channel the
    // operation chose. The loop starts at 1 because N0 is also used to put the output back before
    // the operation and so has no fixed meaning here.
    const std::vector<std::string> lines = f.Lines();
    // The round went on with the channels it had not read: none twice,
    // only channel 9 once more than the round (the operation's own line).
    for (int channel = 1; channel < CHANNEL_COUNT; ++channel)
        EXPECT_EQ(Count(lines, "N" + std::to_string(channel)), channel == 9 ? 3u : 1u)
            << channel << ": " << Joined(lines);
    EXPECT_EQ(module.State(), ModuleState::ON);
}

TEST(ModuleRefresh, GivesWayToAnotherModuleOnTheLineAndNeverWaitsForTheLine)
{
    Fixture f(0, {{0, q4729sim::Variant::B}, {3, q4729sim::Variant::B}},
              [](ModuleConfig &c) { RefreshEvery(c, 60000); });
    ASSERT_TRUE(f.module);
    ModuleConfig config;
    config.device = "tcp://127.0.0.1:" + std::to_string(f.server->port());
    config.address = 3;
    config.refreshPeriod = std::chrono::milliseconds(0);
    // The same device name leads to the same shared line, so the two modules have to take turns on
    // it although neither knows of the other.
    Module other(config);
    // Module 0's refresh under way; module 3's read-back starts.
    ASSERT_TRUE(Eventually([&] { return f.Lines().size() >= 4; }, std::chrono::seconds(5)));
    const std::shared_ptr<Module::Job> job = other.Start("ReadAll", [&] { other.ReadAll(); });
    ASSERT_TRUE(Eventually([&] { return Count(f.Lines(), "M3") == 1; }, std::chrono::seconds(10)));
    // Fewer than 10 lines before M3 show that the refresh let go of the line between channels. A
    // full round would have needed M0, 16 selections and the one that restores the output, 18
    // lines.
    const std::size_t refreshed = f.Lines().size();
    EXPECT_LT(refreshed, 10u) << Joined(f.Lines()); // M0, a few channels, N0, M3
    ASSERT_TRUE(job->WaitFor(std::chrono::seconds(20)));
    EXPECT_EQ(job->Failed(), "");
    // Giving way is not giving up: once module 3 is done, the refresh of module 0 takes the line
    // again and reads the channels it still lacks.
    ASSERT_TRUE(Eventually([&] { return f.AllKnown(); }, std::chrono::seconds(10)));

    // A line held by someone else from the start: the refresh does not wait
    // for it, and the device neither runs nor sends anything until it is free.
    q4729sim::ServerOptions options;
    options.paced = false;
    const std::unique_ptr<q4729sim::Server> server = q4729sim::Server::startTcp(options);
    ASSERT_TRUE(server);
    ModuleConfig alone;
    alone.device = "tcp://127.0.0.1:" + std::to_string(server->port());
    alone.refreshPeriod = std::chrono::milliseconds(1000);
    const std::shared_ptr<SharedLine> line = SharedLine::For(alone.device);
    // The line is taken before the module is made. In the other order the first refresh could get
    // in before the lock, and the check for no lines at all would fail by chance.
    std::unique_lock<std::timed_mutex> held(line->Mutex());
    Module module(alone);
    // Longer than the period of 1000 ms, so a refresh has been due in this time and has found the
    // line taken. The state stays UNKNOWN: a refresh that could not run says nothing about the
    // module.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(server->receivedLines().size(), 0u);
    EXPECT_EQ(module.State(), ModuleState::UNKNOWN);
    // An operation started now is its device's: it waits for the line.
    const std::shared_ptr<Module::Job> waiting = module.Start("ReadAll", [&] { module.ReadAll(); });
    EXPECT_TRUE(Eventually([&] { return module.StatusText().find("waiting for the line") !=
                                        std::string::npos; },
                           std::chrono::seconds(2)));
    // Ends the waiting operation but not the refresh. When the line is released, the settings
    // become known without anybody starting anything.
    module.Stop();
    EXPECT_TRUE(waiting->WaitFor(std::chrono::seconds(2)));
    held.unlock();
    EXPECT_TRUE(Eventually([&] { return module.Setting(PARAM_CFD_WIDTH).AllKnown(); },
                           std::chrono::seconds(10)));
}

// ---------------------------------------------------- the reference setup --

void TextReference(ModuleConfig &config, const std::string &text)
{
    config.referenceKind = ModuleConfig::Reference::TEXT;
    config.reference = text;
}

TEST(ModuleReference, AModuleThatLeavesItsSetupIsAlarmUntilTheSetupIsBack)
{
    Fixture f(-1, {}, [](ModuleConfig &c) { TextReference(c, "N3\nC120\nW10\n"); });
    ASSERT_TRUE(f.module);
    Module &module = *f.module;
    std::vector<std::string> lines;
    Module::Clock::time_point when;
    // False means that no comparison has been made. That is different from a comparison without
    // differences, which returns true with an empty list, as after ApplyReference below.
    EXPECT_FALSE(module.Differences(lines, when)); // not compared yet

    // Switched on: every setting 0.
    EXPECT_EQ(RunJob(module, "ReadAll", [&] { module.ReadAll(); })->Failed(), "");
    EXPECT_EQ(module.State(), ModuleState::ALARM);
    EXPECT_EQ(module.StatusText(),
              "The module on " + module.Config().device +
                  " does not hold the reference setup given in the property ReferenceSetup: the "
                  "module looks switched off and on (every setting is at its power-on default); 2 "
                  "settings differ: channel 3: CFth file 120 module 0; channel 3: CFWdt file 10 "
                  "module 0. ApplyReference puts the setup back.\nThe property SetupDirectory is "
                  "not set: SaveSetup, ApplySetup and VerifySetup are refused.");
    ASSERT_TRUE(module.Differences(lines, when));
    EXPECT_EQ(lines, (std::vector<std::string>{"channel 3: CFth file 120 module 0",
                                               "channel 3: CFWdt file 10 module 0"}));

    // Put back, and read back to show it.
    const std::size_t before = f.Lines().size();
    EXPECT_EQ(RunJob(module, "ApplyReference", [&] { module.ApplyReference(); })->Failed(), "");
    const std::vector<std::string> all = f.Lines();
    // What was sent from here on. The first four lines are the setup itself and the return to
    // channel 0; the single N15 among the rest shows that one read-back follows, so the new state
    // rests on what the module says and not on what was sent.
    const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              (std::vector<std::string>{"N3", "C120", "W10", "N0"}));
    EXPECT_EQ(Count(sent, "N15"), 1u);
    EXPECT_EQ(module.State(), ModuleState::ON);
    EXPECT_NE(module.StatusText().find(
                  "answers and holds the reference setup given in the property ReferenceSetup."),
              std::string::npos);
    ASSERT_TRUE(module.Differences(lines, when));
    EXPECT_TRUE(lines.empty());

    // The device's own write leaves it: no read-back needed to tell.
    std::vector<int> thresholds(CHANNEL_COUNT, 0);
    // One more than the 120 of the setup. The other channels already hold 0, so this is the only
    // change, and the status line that answers it is enough for a new comparison. A module with
    // 121 in it is not at its defaults, so the text must not speak of a power cycle this time.
    thresholds[3] = 121;
    EXPECT_EQ(RunJob(module, "write", [&] {
                  module.WriteSetting(PARAM_CFD_THRESHOLD, thresholds.data(), thresholds.size());
              })->Failed(),
              "");
    EXPECT_EQ(module.State(), ModuleState::ALARM);
    EXPECT_NE(module.StatusText().find(": 1 setting differs: channel 3: CFth file 120 module 121."),
              std::string::npos)
        << module.StatusText();
    EXPECT_EQ(module.StatusText().find("switched off and on"), std::string::npos);

    // Until every setting the setup sets is known again, the last
    // comparison holds.
    EXPECT_EQ(RunJob(module, "Send", [&] { module.Send("M3"); })->Failed(), "");
    EXPECT_EQ(module.State(), ModuleState::ALARM);
}

TEST(ModuleReference, AReferenceThatCannotHoldIsRefusedBeforeAnythingIsSent)
{
    // mkdtemp writes the name it made into this array, so it has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/q4729ds-reference-XXXXXX";
    const std::string folder = mkdtemp(name);
    // Next to the setup folder and not in it. A link inside the folder points here, which gives a
    // plain, acceptable file name that leads outside.
    const std::string outside = folder + "-secret";
    {
        FILE *secret = std::fopen(outside.c_str(), "w");
        ASSERT_NE(secret, nullptr);
        std::fputs("SECRET-LINE\nN1\nC5\n", secret);
        std::fclose(secret);
    }
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/link.setup").c_str()), 0);
    // An empty text in says is found in any message, so such a row asks just for the refusal and
    // for the property's name in front of it.
    struct Case {
        ModuleConfig::Reference kind;
        std::string reference;
        int address;
        const char *says;
    };
    // A missing file and a link out of the folder get the same words. C300 is above the 255 a
    // threshold can take, M3 does not fit a device with address 0, and a setup for board A does
    // not fit the board this config has by default. "N3" alone selects a channel and sets nothing,
    // so there would be nothing to compare with.
    const Case cases[] = {
        {ModuleConfig::Reference::FILE, "none.setup", -1, "cannot read 'none.setup'"},
        {ModuleConfig::Reference::FILE, "link.setup", -1, "cannot read 'link.setup'"},
        {ModuleConfig::Reference::TEXT, "N3\nC300\n", -1, "the module would refuse it"},
        {ModuleConfig::Reference::TEXT, "M3\nN1\nC5\n", 0, "another module than this device's"},
        {ModuleConfig::Reference::TEXT, "# Board: Q4729A\nN1\nC5\n", -1, "a setup of a Q4729A"},
        {ModuleConfig::Reference::TEXT, "N3\n", -1, ""},
    };
    q4729sim::ServerOptions options;
    options.paced = false;
    const std::unique_ptr<q4729sim::Server> server = q4729sim::Server::startTcp(options);
    ASSERT_TRUE(server);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reference);
        ModuleConfig config;
        config.device = "tcp://127.0.0.1:" + std::to_string(server->port());
        config.address = c.address;
        config.setupDirectory = folder;
        config.referenceKind = c.kind;
        config.reference = c.reference;
        try {
            // The reference is checked in the constructor, so a bad one gives no module at all.
            // The period is left at its default here, which means that a module that was made
            // after all would start a refresh and show up in the server's list of lines.
            Module module(config);
            ADD_FAILURE() << "taken";
        } catch (const Failure &failure) {
            const std::string what = failure.what();
            EXPECT_EQ(what.find("The property ReferenceSetup: "), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            // A message may name the file but must not quote what is in it. The first line of the
            // linked file is one that could not appear by chance.
            EXPECT_EQ(what.find("SECRET"), std::string::npos) << what;
        }
    }
    // Time for anything sent by mistake to arrive, since an empty list right away would prove
    // little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server->receivedLines().empty());
    // No reference: ApplyReference is refused before it starts.
    ModuleConfig config;
    config.device = "tcp://127.0.0.1:" + std::to_string(server->port());
    config.refreshPeriod = std::chrono::milliseconds(0);
    Module module(config);
    // Without a reference the module itself is fine and is made. The check is a separate call, so
    // a caller can refuse ApplyReference before it starts a job.
    EXPECT_THROW(module.CheckReference(), Failure);
    // The link goes first, as rmdir removes only an empty folder. unlink removes the link and not
    // the file it points to, so that file needs a call of its own.
    unlink((folder + "/link.setup").c_str());
    unlink(outside.c_str());
    rmdir(folder.c_str());
}

} // namespace
