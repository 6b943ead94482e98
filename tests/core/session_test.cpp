// A module session against the simulated module in this process: what goes
// on the wire, what is logged and reported, in which order; the verified
// download; a setup saved from one module and downloaded into another.
#include "q4729core/Session.h"
#include "q4729core/Setup.h"
#include "q4729core/SetupTasks.h"
#include "q4729core/Text.h"
#include "q4729/named_lock.h"

#include "../sdk/sdk_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

using namespace q4729core;

namespace {

// Everything the session tells its sinks, in order: "0:" message,
// "1:" answer, "E:" error box, "> " / "< " trace, "[" / "]" hold.
struct Recorder : LogSink, ErrorSink, TraceSink, ExchangeHold {
    std::vector<std::string> events;
    void WriteLog(const std::string &text, int kind) override
    {
        events.push_back(std::to_string(kind) + ":" + text);
    }
    void ReportError(const std::string &message) override { events.push_back("E:" + message); }
    void Trace(char direction, const char *bytes, std::size_t count) override
    {
        events.push_back(std::string(1, direction) + " " + EscapeBytes(bytes, count));
    }
    void BeginHold() override { events.push_back("["); }
    void EndHold() override { events.push_back("]"); }

    std::vector<std::string> Only(const std::string &prefixes) const
    {
        std::vector<std::string> out;
        for (const std::string &e : events)
            if (prefixes.find(e[0]) != std::string::npos)
                out.push_back(e);
        return out;
    }
};

q4729sim::Variant VariantOf(int board)
{
    return board == BOARD_A ? q4729sim::Variant::A : q4729sim::Variant::B;
}

// A simulated module (answers at once; the library still paces its sends)
// and a session opened on it that reports to a recorder.
struct Fixture {
    std::unique_ptr<q4729sim::Server> server;
    Recorder rec;
    ModuleSession session{&rec, &rec};

    explicit Fixture(int board = BOARD_B, const q4729sim::Faults &faults = {})
        : server(sdktest::startPty(VariantOf(board), false, faults))
    {
        if (server && !session.Open(server->deviceName(), board))
            ADD_FAILURE() << "session did not open the simulator";
        rec.events.clear();
        session.SetTrace(&rec);
        session.SetHold(&rec);
        if (server)
            server->clearReceived();
    }
    std::vector<std::string> Lines() const { return server->receivedLines(); }
};

// A simulated line that several modules share (answering at once).
std::unique_ptr<q4729sim::Server>
StartSharedLine(const std::vector<q4729sim::ModuleOnLine> &modules)
{
    q4729sim::ServerOptions options = sdktest::simOptions(q4729sim::Variant::B, false, {});
    options.modules = modules;
    return sdktest::checkStarted(q4729sim::Server::startPty(options));
}

std::string StatusLine(int channel, int threshold)
{
    char text[128];
    std::snprintf(text, sizeof text,
                  "CH%2d CFth=%3d CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis", channel,
                  threshold);
    return text;
}

} // namespace

TEST(SessionWrite, SelectsThenSendsTheChangedSettingsInRowOrder)
{
    Fixture f;
    ChannelEdit edit;
    edit.Mark(PARAM_COARSE_GAIN);
    edit.Mark(PARAM_SHAPING_TIME);
    edit.Mark(PARAM_CFD_THRESHOLD);
    const ChannelValues values = {120, 0, 0, 0, 1, 2, 0, 0, 0};
    ASSERT_TRUE(f.session.WriteChannel(5, edit.Plan(BOARD_B, values)));
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N5", "C120", "S1", "G2"}));
    // One answer logged per command, no message, one hold around it all.
    EXPECT_EQ(f.rec.Only("01E").size(), 4u);
    EXPECT_EQ(f.rec.Only("0E").size(), 0u);
    EXPECT_EQ(f.rec.Only("[]"), (std::vector<std::string>{"[", "]"}));
    const q4729sim::Channel ch = f.server->channel(5);
    EXPECT_EQ(ch.cfdThreshold, 120);
    EXPECT_EQ(ch.shapingTime, 1);
    EXPECT_EQ(ch.coarseGain, 2);
}

// Every row of the table: its library call sends its letter and its status
// field reads the value back, at the top of the variant's range.
class EveryParameter : public ::testing::TestWithParam<int>
{
};

TEST_P(EveryParameter, CallLetterAndFieldAgree)
{
    const int board = GetParam();
    Fixture f(board);
    ChannelEdit edit;
    ChannelValues values;
    std::vector<std::string> expected = {"N7"};
    for (const ParamInfo &info : ParamTable(board)) {
        edit.Mark(info.param);
        values[info.param] = info.maxValue;
        expected.push_back(info.letter + std::to_string(info.maxValue));
    }
    ASSERT_TRUE(f.session.WriteChannel(7, edit.Plan(board, values)));
    EXPECT_EQ(f.Lines(), expected);
    EXPECT_TRUE(f.rec.Only("E").empty()); // every read-back matched
    const q4729sim::Channel ch = f.server->channel(7);
    EXPECT_EQ(ch.cfdThreshold, 255);
    EXPECT_EQ(ch.cfdWidth, 255);
    EXPECT_EQ(ch.poleZero, 255);
    EXPECT_EQ(ch.fineGain, board == BOARD_A ? 191 : 127);
    EXPECT_EQ(ch.shapingTime, 3);
    EXPECT_EQ(ch.coarseGain, 3);
    EXPECT_EQ(ch.gainOfTiming, 3);
    EXPECT_EQ(ch.inputNegative, 1);
    EXPECT_EQ(ch.outputFlag, 1);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, EveryParameter, ::testing::Values(BOARD_A, BOARD_B));

TEST(SessionWrite, MismatchIsReportedAndTheWriteGoesOn)
{
    q4729sim::Faults faults;
    faults.mismatchOffset = 1;
    Fixture f(BOARD_B, faults);
    ASSERT_TRUE(f.session.WriteChannel(
        3, {WriteStep{PARAM_CFD_THRESHOLD, 120}, WriteStep{PARAM_OUTPUT, 1}}));
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N3", "C120", "E1"}));
    const std::vector<std::string> log = f.rec.Only("01E");
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].substr(0, 2), "1:");
    EXPECT_EQ(log[1].substr(0, 2), "1:");
    EXPECT_EQ(log[2], "E:CFTh readout mismatch: written: 120 read: 121");
    EXPECT_EQ(log[3], "0:CFTh readout mismatch: written: 120 read: 121");
    EXPECT_EQ(log[4].substr(0, 2), "1:");
    EXPECT_EQ(log[5], "E:Stretcher enable readout mismatch: written: 1 read: 0");
    EXPECT_EQ(log[6], "0:Stretcher enable readout mismatch: written: 1 read: 0");
}

TEST(SessionWrite, StopsAtTheFirstFailedCommand)
{
    q4729sim::Faults faults;
    faults.garbage = true; // no status line: the setting's call fails
    Fixture f(BOARD_A, faults);
    EXPECT_FALSE(f.session.WriteChannel(
        2, {WriteStep{PARAM_FINE_GAIN, 150}, WriteStep{PARAM_COARSE_GAIN, 1}}));
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N2", "g150"}));
    const std::vector<std::string> log = f.rec.Only("01E");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "E:Error while writing Fine gain 150");
    EXPECT_EQ(log[2], "0:Error while writing Fine gain 150");
    EXPECT_EQ(log[3].substr(0, 2), "1:"); // the answer that failed
}

TEST(SessionWrite, FailedCommandCarriesTheCallersNote)
{
    // The "All" row tells that channel 0 was not copied: its note follows
    // the failure in the box and the log.
    const std::string note = "\nnot copied";
    q4729sim::Faults faults;
    faults.garbage = true;
    Fixture f(BOARD_B, faults);
    EXPECT_FALSE(f.session.WriteChannel(0, {WriteStep{PARAM_CFD_WIDTH, 9}}, note));
    EXPECT_EQ(f.rec.Only("E0"), (std::vector<std::string>{"E:Error while writing CFWdt 9" + note,
                                                         "0:Error while writing CFWdt 9" + note}));
}

TEST(SessionHandle, WorksOnTheCallersHandleAndLeavesItToTheCaller)
{
    std::unique_ptr<q4729sim::Server> server = sdktest::startPty(q4729sim::Variant::A, false, {});
    ASSERT_NE(server, nullptr);
    Q4729_device device;
    std::memset(&device, 0, sizeof device);
    {
        Recorder rec;
        ModuleSession session(&device, &rec, &rec);
        EXPECT_EQ(session.Device(), &device);
        ASSERT_TRUE(session.Open(server->deviceName(), BOARD_A));
        EXPECT_EQ(device.board_type, BOARD_A);
        Q4729_channel_status status = Q4729_channel_status();
        ASSERT_TRUE(session.ReadChannel(4, status));
        EXPECT_EQ(status.channel, 4);
        EXPECT_NE(std::string(Q4729_get_last_answer(&device)).find("CH 4"), std::string::npos);
    }
    // The session is gone; the link on the caller's handle is still open.
    Q4729_channel_status status = Q4729_channel_status();
    EXPECT_TRUE(Q4729_set_channel(&device, 6, &status));
    EXPECT_EQ(status.channel, 6);
    EXPECT_TRUE(Q4729_close(&device));
}

TEST(SessionWrite, FailedChannelSelectNamesTheChannel)
{
    q4729sim::Faults faults;
    faults.failChannelSelect = 3;
    Fixture f(BOARD_B, faults);
    Q4729_channel_status status = Q4729_channel_status();
    EXPECT_FALSE(f.session.ReadChannel(3, status));
    EXPECT_EQ(f.rec.Only("E"), (std::vector<std::string>{"E:Error while writing channel id 3"}));
    EXPECT_TRUE(f.session.ReadChannel(4, status));
    EXPECT_EQ(status.channel, 4);
}

TEST(SessionLines, RefusedEmptyAndSentLines)
{
    Fixture f;
    EXPECT_EQ(f.session.SendLine(U"C\u0100", "7").result, ModuleSession::LINE_BAD);
    EXPECT_EQ(f.session.SendLine(std::u32string(256, U'C'), "").result, ModuleSession::LINE_BAD);
    EXPECT_EQ(f.session.SendLine(U"", "").result, ModuleSession::LINE_EMPTY);
    EXPECT_TRUE(f.Lines().empty());
    const std::vector<std::string> errors = f.rec.Only("E");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "E:Bad input line: [7] 'C\xc4\x80'");

    f.rec.events.clear();
    const ModuleSession::LineExchange exchange = f.session.SendLine(U"N2", "0");
    EXPECT_EQ(exchange.result, ModuleSession::LINE_SENT);
    EXPECT_EQ(exchange.sent, "N2\r");
    EXPECT_EQ(exchange.answer, "N2\r\n" + StatusLine(2, 0) + "\r\n");
    EXPECT_TRUE(exchange.isCommand);
    EXPECT_EQ(exchange.command.kind, Command::CHANNEL);
    EXPECT_FALSE(exchange.refused);
    const std::string status = StatusLine(2, 0);
    EXPECT_EQ(f.rec.events,
              (std::vector<std::string>{"[", "> N2\\r",
                                        "< N2\\r\\n" + status + "\\r\\n",
                                        "1:N2\r\n" + status + "\r\n", "]"}));
}

TEST(SessionLines, LibraryCallsAreTracedWithTheirLineAndAnswer)
{
    Fixture f;
    Q4729_channel_status status = Q4729_channel_status();
    ASSERT_TRUE(f.session.ReadChannel(4, status));
    const std::vector<std::string> trace = f.rec.Only("<>");
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0], "> N4\\r");
    EXPECT_EQ(trace[1].substr(0, 12), "< N4\\r\\nCH 4");
}

TEST(SessionApply, ChecksEveryAnswerAgainstItsLine)
{
    q4729sim::Faults faults;
    faults.mismatchOffset = 1;
    Fixture f(BOARD_B, faults);
    const std::vector<LineIssue> issues =
        f.session.ApplyLines(ParseCommandText(U"# test\nN3\nC120\nX1\nQ5\nN4\nC\u0100\n")).issues;
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N3", "C120", "X1", "Q5", "N4"}));
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(IssueText(issues[0]), "[2] 'C120': channel 3: CFth set 120, module reported 121");
    EXPECT_EQ(issues[0].channel, 3);
    EXPECT_EQ(IssueText(issues[1]), "[4] 'Q5': module answered: Error");
    EXPECT_EQ(issues[2].index, 6u);
    EXPECT_EQ(IssuesMessage({issues[1]}),
              "The module did not confirm these lines of the download:\n"
              "[4] 'Q5': module answered: Error");
    // The refused line was reported as the download reports it.
    EXPECT_EQ(f.rec.Only("E"), (std::vector<std::string>{"E:Bad input line: [6] 'C\xc4\x80'"}));
}

// Non-default values on every channel of one module, saved, downloaded into
// a second module: the second holds all 16 x 9 values of the first.
class SetupRoundTrip : public ::testing::TestWithParam<int>
{
};

TEST_P(SetupRoundTrip, SavedSetupReproducesTheModule)
{
    const int board = GetParam();
    Fixture source(board);
    Fixture target(board);
    ASSERT_TRUE(source.server && target.server);
    const int fineGainMax = Info(board, PARAM_FINE_GAIN).maxValue;
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
        q4729sim::Channel c;
        c.cfdThreshold = 255 - ch;
        c.cfdWidth = 10 + ch;
        c.poleZero = 100 + 3 * ch;
        c.fineGain = fineGainMax - ch;
        c.coarseGain = ch % 4;
        c.shapingTime = (ch + 1) % 4;
        c.gainOfTiming = (ch + 2) % 4;
        c.inputNegative = ch % 2;
        c.outputFlag = (ch / 2) % 2;
        source.server->setChannel(ch, c);
    }
    std::vector<int> all;
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
        all.push_back(ch);
    std::vector<ChannelState> states;
    ASSERT_TRUE(ReadChannels(source.session, all, states));
    SetupHeader header;
    header.boardType = board;
    header.writtenAt = LocalTimeText(0);
    header.program = "session_test";
    const std::string text = FormatSetup(header, states);

    std::vector<CommandLine> lines;
    ASSERT_TRUE(ParseCommandBytes(text, lines));
    EXPECT_EQ(lines.size(), 16u * 10u);
    EXPECT_TRUE(target.session.ApplyLines(lines).issues.empty());
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
        const q4729sim::Channel a = source.server->channel(ch);
        const q4729sim::Channel b = target.server->channel(ch);
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_EQ(b.cfdThreshold, a.cfdThreshold);
        EXPECT_EQ(b.cfdWidth, a.cfdWidth);
        EXPECT_EQ(b.poleZero, a.poleZero);
        EXPECT_EQ(b.fineGain, a.fineGain);
        EXPECT_EQ(b.coarseGain, a.coarseGain);
        EXPECT_EQ(b.shapingTime, a.shapingTime);
        EXPECT_EQ(b.gainOfTiming, a.gainOfTiming);
        EXPECT_EQ(b.inputNegative, a.inputNegative);
        EXPECT_EQ(b.outputFlag, a.outputFlag);
    }
    // And the second module verifies against the file.
    std::vector<ChannelState> held;
    ASSERT_TRUE(ReadChannels(target.session, all, held));
    EXPECT_TRUE(CompareWithTarget(board, ComputeTarget(board, lines), held).empty());
}

INSTANTIATE_TEST_SUITE_P(BothVariants, SetupRoundTrip, ::testing::Values(BOARD_A, BOARD_B));

TEST(SessionApply, ALineWithANulByteThatTheModuleRefusesIsAFailure)
{
    // The module drops the NUL from its echo; the answer check must too, or
    // the "Error" after the echo is missed.
    Fixture f;
    static const char32_t file[] = U"N3\nC1\0002 0\nX1\0\nC12\n";
    const std::vector<LineIssue> issues =
        f.session.ApplyLines(ParseCommandText(std::u32string(file, std::size(file) - 1))).issues;
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].index, 1u);
    EXPECT_TRUE(issues[0].refused);
    EXPECT_EQ(issues[0].what, "module answered: Error");
    EXPECT_EQ(issues[1].index, 2u);
    EXPECT_TRUE(issues[1].refused);
}

TEST(SessionFault, TellsWhyAChannelReadFailed)
{
    // What a command-line program says instead of "Error while writing
    // channel id 5", one case per way a read goes wrong.
    const auto silent = [] { q4729sim::Faults f; f.silent = true; return f; }();
    const auto refusing = [] { q4729sim::Faults f; f.errorAnswers = true; return f; }();
    const auto garbage = [] { q4729sim::Faults f; f.garbage = true; return f; }();
    const auto hangUp = [] { q4729sim::Faults f; f.hangUpAfterCommand = true; return f; }();
    const struct {
        const char *what;
        int moduleBoard, sessionBoard;
        q4729sim::Faults faults;
        Fault fault;
        std::string text;
    } cases[] = {
        {"silent", BOARD_B, BOARD_B, silent, Fault::NO_ANSWER, "'N5': no answer from the module"},
        {"Error", BOARD_B, BOARD_B, refusing, Fault::REFUSED,
         "'N5': the module refused the line (it answered Error)"},
        {"garbage", BOARD_B, BOARD_B, garbage, Fault::UNREADABLE,
         "'N5': the answer could not be read: '?#~@&%!* garbage *!%&@~#?'"},
        {"other variant", BOARD_A, BOARD_B, {}, Fault::UNREADABLE,
         "'N5': the answer is the status line of a Q4729A, not of a Q4729B"},
        {"hung up", BOARD_B, BOARD_B, hangUp, Fault::LINK_LOST,
         "'N5': the link to the module is lost (the device hung up or the connection closed)"},
    };
    for (const auto &c : cases) {
        std::unique_ptr<q4729sim::Server> server =
            sdktest::startPty(VariantOf(c.moduleBoard), false, c.faults);
        ASSERT_TRUE(server) << c.what;
        Recorder rec;
        ModuleSession session(&rec, &rec);
        ASSERT_TRUE(session.Open(server->deviceName(), c.sessionBoard)) << c.what;
        Q4729_channel_status status = Q4729_channel_status();
        EXPECT_FALSE(session.ReadChannel(5, status)) << c.what;
        // The window's box keeps its text.
        EXPECT_EQ(rec.Only("E"), std::vector<std::string>{"E:Error while writing channel id 5"})
            << c.what;
        const FaultReport report = session.LastFault();
        EXPECT_EQ(report.fault, c.fault) << c.what;
        EXPECT_EQ(FaultText(report), c.text) << c.what;
    }
}

TEST(SessionFault, ALineThatCannotBeSentIsNotTracedAsSent)
{
    q4729sim::Faults faults;
    faults.hangUpAfterCommand = true;
    Fixture f(BOARD_B, faults);
    EXPECT_EQ(f.session.SendLine(U"N1", "0").result, ModuleSession::LINE_RECEIVE_FAILED);
    EXPECT_EQ(f.session.LastFault().fault, Fault::LINK_LOST);
    f.rec.events.clear();
    const ModuleSession::LineExchange lost = f.session.SendLine(U"N2", "1");
    EXPECT_EQ(lost.result, ModuleSession::LINE_SEND_FAILED);
    EXPECT_EQ(lost.sent, ""); // nothing went out
    EXPECT_EQ(f.rec.Only("<>"), std::vector<std::string>{});
    EXPECT_EQ(FaultText(f.session.LastFault()),
              "'N2': the link to the module is lost (the device hung up or the connection closed)");
}

TEST(SessionApply, StopsAtALostLinkWhenAsked)
{
    q4729sim::Faults faults;
    faults.hangUpAfterCommand = true;
    Fixture f(BOARD_B, faults);
    ApplyRun run;
    run.endAtLostLink = true;
    const ApplyReport report = f.session.ApplyLines(ParseCommandText(U"N1\nC5\nN2\nC6\n"), run);
    EXPECT_EQ(report.end, ApplyReport::End::GONE);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0].index, 0u);
    EXPECT_EQ(report.next, 1u);
}

TEST(SessionApply, EndsBeforeTheNextLineWhenAStopIsAsked)
{
    Fixture f(BOARD_B);
    int asked = 0;
    ApplyRun run;
    run.stop = [&] { return ++asked == 3; }; // asked before each line
    const ApplyReport report = f.session.ApplyLines(ParseCommandText(U"N1\nC5\nN2\nC6\n"), run);
    EXPECT_EQ(report.end, ApplyReport::End::STOPPED);
    EXPECT_EQ(report.next, 2u);
    EXPECT_TRUE(report.issues.empty());
    EXPECT_EQ(f.rec.Only(">"), (std::vector<std::string>{"> N1\\r", "> C5\\r"}));
}

// Several modules on one line: each address is selected and checked before
// its module is compared; an address nobody has is only echoed.
TEST(SessionModules, SelectsEachModuleAndComparesItsOwnChannels)
{
    std::unique_ptr<q4729sim::Server> server =
        StartSharedLine({{0, q4729sim::Variant::B}, {3, q4729sim::Variant::B}});
    ASSERT_TRUE(server);
    q4729sim::Channel changed;
    changed.cfdThreshold = 99;
    server->setChannelOf(3, 2, changed);
    Recorder rec;
    ModuleSession session(&rec, &rec);
    ASSERT_TRUE(session.Open(server->deviceName(), BOARD_B));
    const SetupTarget target = ComputeTarget(BOARD_B, ParseCommandText(U"N2\nC99\n"));

    // Each "M" exchange waits out the module time-out: few of them.
    const struct {
        int address;
        ModuleReply reply;
        std::size_t differences;
    } cases[] = {{3, ModuleReply::ANSWERED, 0}, {0, ModuleReply::ANSWERED, 1},
                 {4, ModuleReply::SILENT, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("module " + std::to_string(c.address));
        ModuleReply reply = ModuleReply::ANSWERED;
        ASSERT_TRUE(SelectModule(session, c.address, reply));
        EXPECT_EQ(reply, c.reply);
        std::vector<Difference> differences;
        if (reply != ModuleReply::ANSWERED) {
            // Nobody answers now: the read fails and says why.
            EXPECT_FALSE(VerifyModule(session, BOARD_B, target, differences));
            EXPECT_EQ(session.LastFault().fault, Fault::NO_ANSWER);
            continue;
        }
        ASSERT_TRUE(VerifyModule(session, BOARD_B, target, differences));
        ASSERT_EQ(differences.size(), c.differences);
        if (!differences.empty()) {
            EXPECT_EQ(DifferenceText(BOARD_B, differences[0], c.address),
                      "module 0 channel 2: CFth file 99 module 0");
        }
    }
}

// One session serving modules of both variants on one line, as a device
// server does: the address switch is the same line on the wire, and each
// module's status lines are read as its own variant's.
TEST(SessionModules, SwitchesBetweenModulesOfEitherVariant)
{
    std::unique_ptr<q4729sim::Server> server =
        StartSharedLine({{0, q4729sim::Variant::B}, {3, q4729sim::Variant::A}});
    ASSERT_TRUE(server);
    Recorder rec;
    ModuleSession session(&rec, &rec);
    ASSERT_TRUE(session.Open(server->deviceName(), BOARD_B));

    const struct {
        int address;
        int board;
        int fineGain; // beyond the Q4729B's range for the Q4729A
    } cases[] = {{3, BOARD_A, 150}, {0, BOARD_B, 100}, {3, BOARD_A, 151}};
    for (const auto &c : cases) {
        SCOPED_TRACE("module " + std::to_string(c.address));
        server->clearReceived();
        ASSERT_TRUE(session.SwitchModule(c.address));
        ASSERT_TRUE(session.UseBoardType(c.board));
        EXPECT_NE(session.LastAnswer().find("Module=" + std::to_string(c.address)),
                  std::string::npos);
        Q4729_channel_status answered = Q4729_channel_status();
        ASSERT_TRUE(session.WriteChannel(4, {WriteStep{PARAM_FINE_GAIN, c.fineGain}},
                                         std::string(), &answered));
        EXPECT_EQ(server->receivedLines(),
                  (std::vector<std::string>{"M" + std::to_string(c.address), "N4",
                                            "g" + std::to_string(c.fineGain)}));
        // The record of the status line that answered the write.
        EXPECT_EQ(answered.channel, 4);
        EXPECT_EQ(StatusValue(answered, PARAM_FINE_GAIN), c.fineGain);
    }
    EXPECT_EQ(server->channelOf(3, 4).fineGain, 151);
    EXPECT_EQ(server->channelOf(0, 4).fineGain, 100);
    EXPECT_TRUE(rec.Only("E").empty());

    // A closed line has no variant to switch.
    ASSERT_TRUE(session.Close());
    EXPECT_FALSE(session.UseBoardType(BOARD_A));
}

// Answers the session does not take for the module's: each a module that
// misbehaves one way, the read it spoils, and what the session says of it.
TEST(SessionAnswers, AnAnswerThatIsNotTheLinesOwnIsNoRead)
{
    const struct {
        const char *what;
        std::function<void(q4729sim::Faults &)> fault;
        const char *why;
    } cases[] = {
        {"impossible values", [](q4729sim::Faults &f) {
             f.statusLine = "CH 3 CFth=300 CFWdt= -1 P/Z=256 FG=999 SH=9 CG=7 CGT=0 XIn STRange";
         },
         "'N3': the answer reports CFth=300, which is out of range"},
        {"a shaping time no channel has", [](q4729sim::Faults &f) {
             f.statusLine = "CH 3 CFth= 44 CFWdt=  0 P/Z=  0 FG=  0 SH=9 CG=0 CGT=0 PIn STRdis";
         },
         "'N3': the answer reports SH=9, which is out of range"},
        {"a stretcher text that is neither", [](q4729sim::Faults &f) {
             f.statusLine = "CH 3 CFth= 44 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRange";
         },
         "'N3': the answer reports STRang, which is out of range"},
        {"another channel's line", [](q4729sim::Faults &f) { f.statusLine = StatusLine(2, 7); },
         "'N3': the module answered with the status line of channel 2"},
        {"noise that does not echo the line", [](q4729sim::Faults &f) { f.noise = true; },
         "'N3': the answer does not echo the line: "},
        {"the echo alone, the rest after a pause", [](q4729sim::Faults &f) { f.pauseAfterEchoMs = 150; },
         "'N3': the answer could not be read: ''"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        q4729sim::Faults faults;
        c.fault(faults);
        Fixture f(BOARD_B, faults);
        Q4729_channel_status status = Q4729_channel_status();
        status.cfd_threshold = 77;
        EXPECT_FALSE(f.session.ReadChannel(3, status));
        EXPECT_EQ(status.cfd_threshold, 77); // nothing taken
        const std::string why = FaultText(f.session.LastFault());
        EXPECT_EQ(why.substr(0, std::strlen(c.why)), c.why) << why;
    }
}

// The rest of an answer that came after its time arrives while the next
// line is sent: it is no part of the next line's answer.
TEST(SessionAnswers, TheLateRestOfAnAnswerIsNeitherReadNorLogged)
{
    q4729sim::Faults late;
    late.pauseAfterEchoMs = 150;
    Fixture f(BOARD_B, late);
    Q4729_channel_status status = Q4729_channel_status();
    EXPECT_FALSE(f.session.ReadChannel(0, status)); // "N0\r", then silence
    f.server->setFaults(q4729sim::Faults());
    ChannelEdit edit;
    edit.Mark(PARAM_CFD_THRESHOLD);
    ChannelValues values{};
    values[PARAM_CFD_THRESHOLD] = 42;
    Q4729_channel_status answered = Q4729_channel_status();
    // The stale "\nCH 0 CFth=  0 ..." of N0 comes before "C42\r": the write
    // is confirmed by its own status line, not reported as "read: 0".
    ASSERT_TRUE(f.session.WriteChannel(0, edit.Plan(BOARD_B, values), std::string(), &answered));
    EXPECT_EQ(answered.cfd_threshold, 42);
    EXPECT_EQ(f.server->channel(0).cfdThreshold, 42);
    // Every answer logged begins with the echo of its own line.
    const std::vector<std::string> answers = f.rec.Only("1");
    ASSERT_EQ(answers.size(), 3u); // N0 (the echo alone), N0, C42
    EXPECT_EQ(answers[0], "1:N0\r");
    EXPECT_EQ(answers[1].substr(0, 6), "1:N0\r\n");
    EXPECT_EQ(answers[2].substr(0, 7), "1:C42\r\n");
    EXPECT_EQ(f.rec.Only("E").size(), 1u) << "only the first read failed";
}

// A refused channel select: the settings after it would go to the channel
// selected before, so they are not sent; the next N line is.
TEST(SessionApply, HoldsBackTheSettingsOfAChannelTheModuleDidNotSelect)
{
    q4729sim::Faults faults;
    faults.failChannelSelect = 2;
    Fixture f(BOARD_B, faults);
    ASSERT_TRUE(f.session.SelectChannel(1));
    f.server->clearReceived();
    const ApplyReport report =
        f.session.ApplyLines(ParseCommandText(U"N2\nC42\ng17\nN3\nC5\n"));
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N2", "N3", "C5"}));
    ASSERT_EQ(report.issues.size(), 3u);
    EXPECT_TRUE(report.issues[0].refused);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(report.issues[i].what, "channel not selected");
        EXPECT_TRUE(report.issues[i].heldBack);
    }
    EXPECT_EQ(f.server->channel(1).cfdThreshold, 0);
    EXPECT_EQ(f.server->channel(1).fineGain, 0);
    EXPECT_EQ(f.server->channel(3).cfdThreshold, 5);
}

namespace {

// A module the test plays itself on a pty: each line it receives is echoed
// and answered by `answer` (the answer's text after the echo; the line
// without its CR is given).
class ScriptedModule
{
public:
    explicit ScriptedModule(std::function<std::string(const std::string &)> answer)
        : m_answer(std::move(answer)), m_master(sdktest::openRawPtyMaster())
    {
        if (m_master >= 0)
            m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedModule()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_master >= 0)
            close(m_master);
    }
    std::string DeviceName() const { return m_master >= 0 ? ptsname(m_master) : ""; }

private:
    void Serve()
    {
        std::string line;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char c;
            if (read(m_master, &c, 1) != 1)
                continue;
            if (c != '\r') {
                line += c;
                continue;
            }
            const std::string reply = line + "\r" + m_answer(line);
            if (write(m_master, reply.data(), reply.size()) < 0)
                return;
            line.clear();
        }
    }

    std::function<std::string(const std::string &)> m_answer;
    int m_master;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// Lines a download cannot confirm by their answer alone: the module
// answers the select of channel 1 well, and the line after it so.
TEST(SessionApply, ConfirmsOnlyWhatTheAnswerShows)
{
    const std::string good = "\n" + StatusLine(1, 44) + "\r\n";
    const struct {
        const char *line;
        std::string answer;
        const char *what; // the start of the issue's text; empty: confirmed
    } cases[] = {
        {"g150", good, "not a command a Q4729B takes; module answered: CH 1"},
        {"O1", good, "not a command a Q4729B takes; module answered: CH 1"},
        {"C44", "\nCH 1 CFth=300 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n",
         "the answer reports CFth=300, which is out of range"},
        {"C44", "\n" + StatusLine(4, 44) + "\r\n",
         "the answer is the status line of channel 4, not of channel 1"},
        {"C44", "\nCH 1 CFth= 44 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn OutP\r\n",
         "no status line in the answer"},
        {"C44", good, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + ": " + c.what);
        ScriptedModule module([&](const std::string &line) {
            if (line == "N1")
                return good;
            return line == c.line ? c.answer : std::string("\nError\r\n");
        });
        ModuleSession session(nullptr, nullptr);
        ASSERT_TRUE(session.Open(module.DeviceName(), BOARD_B));
        std::u32string text = U"N1\n";
        for (const char *p = c.line; *p; ++p)
            text += static_cast<char32_t>(*p);
        const ApplyReport report = session.ApplyLines(ParseCommandText(text));
        if (*c.what == '\0') {
            EXPECT_TRUE(report.issues.empty());
            continue;
        }
        ASSERT_EQ(report.issues.size(), 1u);
        EXPECT_EQ(report.issues[0].index, 1u);
        EXPECT_EQ(report.issues[0].what.substr(0, std::strlen(c.what)), c.what)
            << report.issues[0].what;
    }
}

// Another program that keeps the machine-wide serial lock keeps this one
// from the line: the exchange fails after the wait, saying so, and nothing
// is sent.
TEST(SessionLock, AnExchangeWaitsForTheSerialLockAFewSecondsAtMost)
{
    sdktest::TempRuntimeDir runtime; // a lock of the test's own, not the machine's
    Fixture f(BOARD_B);
    q4729::platform::named_lock *other = q4729::platform::lock_create(q4729::platform::lock_name);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(q4729::platform::lock_acquire(other, 0));
    Q4729_channel_status status = Q4729_channel_status();
    EXPECT_FALSE(f.session.ReadChannel(4, status));
    EXPECT_EQ(f.session.LastFault().fault, Fault::LOCK_HELD);
    EXPECT_EQ(FaultText(f.session.LastFault()),
              "not sent: another program holds the serial lock DOD_MUTEX");
    EXPECT_EQ(f.session.SendLine(U"N4", "").result, ModuleSession::LINE_SEND_FAILED);
    EXPECT_TRUE(f.Lines().empty());
    const std::vector<std::string> boxes = f.rec.Only("E");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "E:Error while writing channel id 4\n"
                        "Another program holds the serial lock DOD_MUTEX; nothing was sent.");
    q4729::platform::lock_release(other);
    q4729::platform::lock_destroy(other);
    ASSERT_TRUE(f.session.ReadChannel(4, status));
    EXPECT_EQ(f.Lines(), std::vector<std::string>{"N4"});
}

// A verify tells what it read as well as what differs: a window shows the
// module's values of the channels the file touches.
TEST(SessionVerify, ResultsHoldTheChannelsReadAsTheModuleReportedThem)
{
    Fixture f;
    q4729sim::Channel three;
    three.cfdThreshold = 42;
    three.fineGain = 7;
    f.server->setChannel(3, three);
    SetupSource source;
    std::string message;
    ASSERT_TRUE(SetupFromText("t.setup", "N3\nC40\ng7\nN5\nI1\n", source, message)) << message;
    VerifyPlan plan;
    ASSERT_TRUE(PlanVerify(source, BOARD_B, {}, plan, message)) << message;
    ModuleSelection selection;
    std::vector<ModuleDifferences> results;
    TaskFailure failure;
    ASSERT_TRUE(RunVerify(f.session, selection, BOARD_B, plan, 9, ModuleWait::TIME_OUT, results,
                          failure))
        << failure.why;
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"N3", "N5", "N9"}));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].read.size(), 2u);
    EXPECT_EQ(results[0].read[0].channel, 3);
    EXPECT_EQ(results[0].read[0].status.cfd_threshold, 42);
    EXPECT_EQ(results[0].read[0].status.fine_gain, 7);
    EXPECT_EQ(results[0].read[1].channel, 5);
    EXPECT_EQ(results[0].read[1].status.in_polarity_negative, 0);
    ASSERT_EQ(results[0].differences.size(), 2u);
    EXPECT_EQ(DifferenceText(BOARD_B, results[0].differences[0]), "channel 3: CFth file 40 module 42");
    EXPECT_EQ(DifferenceText(BOARD_B, results[0].differences[1]), "channel 5: In. file 1 module 0");
}

// A stop request is asked before every module and every channel of a read
// and before every line of an apply, M lines included: nothing more goes
// out once it says stop, but the multiplexed output put back after a module
// stopped in the middle.
TEST(SessionStop, NothingGoesOutAfterTheStopButTheMultiplexedOutputPutBack)
{
    std::unique_ptr<q4729sim::Server> server =
        StartSharedLine({{0, q4729sim::Variant::B}, {3, q4729sim::Variant::B}});
    ASSERT_TRUE(server);
    Recorder rec;
    ModuleSession session(&rec, &rec);
    ASSERT_TRUE(session.Open(server->deviceName(), BOARD_B));
    // Asked before module 0, channel 5, channel 6, module 3, ...
    const struct {
        int stopAt; // the question answered "stop"
        std::vector<std::string> lines;
        int module;
        int channel;
    } cases[] = {
        {1, {}, 0, 5},
        {3, {"M0", "N5", "N9"}, 0, 6},
        {4, {"M0", "N5", "N6", "N9"}, 3, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("stop at question " + std::to_string(c.stopAt));
        server->clearReceived();
        ModuleSelection selection;
        int asked = 0;
        std::vector<ModuleChannels> modules;
        TaskFailure failure;
        EXPECT_FALSE(ReadModules(session, selection, {0, 3}, {5, 6}, 9, ModuleWait::SILENCE,
                                 modules, failure, Progress(),
                                 [&] { return ++asked == c.stopAt; }));
        EXPECT_EQ(server->receivedLines(), c.lines);
        EXPECT_TRUE(failure.stopped);
        EXPECT_EQ(failure.why, StoppedText());
        EXPECT_EQ(failure.module, c.module);
        EXPECT_EQ(failure.channel, c.channel);
    }

    // Before an M line: the line before it is the last one sent.
    server->clearReceived();
    SetupSource source;
    std::string message;
    ASSERT_TRUE(SetupFromText("two.setup", "M0\nN1\nM3\nN1\n", source, message)) << message;
    ModuleSelection selection;
    int asked = 0;
    const ApplyOutcome outcome = ApplySetup(session, selection, source, {}, ModuleWait::SILENCE,
                                            Progress(), [&] { return ++asked == 3; });
    EXPECT_EQ(server->receivedLines(), (std::vector<std::string>{"M0", "N1"}));
    EXPECT_TRUE(outcome.stopped);
    EXPECT_TRUE(outcome.failure.stopped);
    EXPECT_TRUE(outcome.atLine);
    EXPECT_EQ(outcome.stopIndex, 2u);
    EXPECT_TRUE(outcome.issues.empty());
}
