// q4729ctl: saves, applies, verifies and compares Q4729 module setups from
// the command line, through the same control core as the window. A script
// trusts its exit status alone (EXIT_RULES): nothing that failed, and no
// output that was lost, ends in 0.
#include "CtlSupport.h"

#include "q4729core/CommandFile.h"
#include "q4729core/Names.h"
#include "q4729core/OpenFailure.h"
#include "q4729core/Session.h"
#include "q4729core/Setup.h"
#include "q4729core/SetupTasks.h"
#include "q4729core/Text.h"
#include "q4729core/Trace.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace q4729core;

namespace {

const char PROGRAM[] = "q4729ctl";
const char VERSION[] = Q4729_VERSION; // the project version, from CMake

// Also the results of the single steps: after EXIT_DIFFERENT send goes on to its next line, after
// EXIT_TROUBLE it stops.
const int EXIT_SAME = 0;
const int EXIT_DIFFERENT = 1;
const int EXIT_TROUBLE = 2;

// Written once, for --help; the manual page says the same.
const char EXIT_RULES[] =
    "Exit status:\n"
    "  0  done: every line confirmed, no difference\n"
    "  1  a line failed (the module refused it or reported another value), or a difference\n"
    "  2  trouble: bad arguments; a file that cannot be read or written; nothing to verify;\n"
    "     the device cannot be opened; the module does not answer; the link is lost (the\n"
    "     run stops there); output or a trace that cannot be written; SIGINT or SIGTERM\n"
    "     (Ctrl-C), which ends the run before its next line (a second one at once).\n"
    "Each failure is one line on standard error.";

void Complain(const std::string &message) { std::cerr << PROGRAM << ": " << message << '\n'; }

// A line of a file or an argument, quoted in a message: cut, control
// characters escaped.
std::string Shown(const std::u32string &line) { return OneLine(QuotedLine(line)); }

// The one failure the session reports itself: an open that fails (it names
// the device). Everything after that is told by q4729ctl, from what the
// core's operations say.
class StderrErrors : public ErrorSink
{
public:
    bool muted = false;
    bool holding = false; // kept in `held` (its first line), for a reason to follow it
    std::string held;

    void ReportError(const std::string &message) override
    {
        if (holding) {
            held = message.substr(0, message.find('\n'));
            return;
        }
        if (muted)
            return;
        // One line: a reason on a line of its own follows after "; ".
        std::string line = TrimmedMessage(message);
        for (std::size_t at; (at = line.find('\n')) != std::string::npos;)
            line.replace(at, 1, "; ");
        Complain(OneLine(line));
    }

private:
    static std::string TrimmedMessage(std::string text)
    {
        // Without this a message ending in a line break would end in "; ".
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        return text;
    }
};

// Progress of long operations on a terminal: one line, rewritten.
class ProgressLine
{
public:
    explicit ProgressLine(bool shown) : m_shown(shown) {}
    // Covers returns that did not call Clear, so the shell's prompt does not land behind a count.
    ~ProgressLine() { Clear(); }
    Progress For(const std::string &what)
    {
        if (!m_shown)
            return Progress();
        // The callback keeps a pointer to this object and a copy of the text, so it must not be
        // called after the ProgressLine is gone.
        return [this, what](std::size_t done, std::size_t total) {
            std::fprintf(stderr, "\r%s %zu/%zu ", what.c_str(), done, total);
            std::fflush(stderr);
            m_dirty = true;
        };
    }
    void Clear()
    {
        // Back to the first column, then erase to the end of the line. Sent only if something was
        // drawn, so redirected standard error gets no control sequence.
        if (m_dirty)
            std::fprintf(stderr, "\r\033[K");
        m_dirty = false;
    }

private:
    bool m_shown;
    bool m_dirty = false;
};

// CLI11 writes into these fields through references taken in DefineCommands, so the object must
// stay in place until parsing is done. An empty string counts as not given. save, apply and verify
// share file, which works because one command runs at a time.
struct Options {
    std::string device;
    std::string board;
    std::string address;
    std::string trace;
    std::string channels;
    std::string file;
    std::vector<std::string> lines;
};

// What the command line and the settings store decided.
struct Run {
    // Run is filled in stages: TakeDefaults sets board, addresses and muxOut, then Execute adds
    // what the command needs, channels for read, source for apply and verify, and plan for verify,
    // which is built from source.
    int boardType = BOARD_B;
    std::vector<int> addresses; // the modules, in turn; none sent when empty
    int muxOut = 0;
    std::vector<int> channels;  // read
    SetupSource source;         // apply, verify
    VerifyPlan plan;            // verify
};

std::string StatusCell(int boardType, Param param, const Q4729_channel_status &status)
{
    const ParamInfo &info = Info(boardType, param);
    const int value = StatusValue(status, param);
    // A first item marks a parameter with named choices. A nonzero value takes the second name, so
    // 4 shows the same as 1; the others show their number.
    return info.items[0] != nullptr ? info.items[value != 0 ? 1 : 0] : std::to_string(value);
}

void PrintTable(int boardType, const std::vector<ChannelState> &states)
{
    // Numbers right-aligned under their caption, choice items left-aligned.
    const int width[PARAM_COUNT] = {5, 6, 5, 5, 3, 5, 7, 9, 9};
    auto cell = [&](const ParamInfo &info, const std::string &text) {
        const int w = width[info.param];
        // Sizes are compared before subtracting, since the difference is unsigned and would wrap.
        // Text wider than its column is printed whole and shifts the rest of its row.
        const std::string pad(text.size() < static_cast<std::size_t>(w) ? w - text.size() : 0, ' ');
        return " " + (info.items[0] ? text + pad : pad + text);
    };
    auto print = [](std::string row) {
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        std::cout << row << '\n';
    };
    std::string header = "Ch ";
    // Caption and rows walk the same table with the same cell function, which is what keeps the
    // columns aligned.
    for (const ParamInfo &info : ParamTable(boardType))
        header += cell(info, info.label);
    print(header);
    for (const ChannelState &state : states) {
        std::string row = std::to_string(state.channel);
        // Pads the channel to the width of "Ch ", so "7" and "12" both take three places.
        row.resize(3, ' ');
        for (const ParamInfo &info : ParamTable(boardType))
            row += cell(info, StatusCell(boardType, info.param, state.status));
        print(row);
    }
}

// An answer on standard output: one line per answer line, control bytes
// escaped.
void PrintAnswer(const std::string &answer)
{
    std::string line;
    for (char c : answer) {
        if (c == '\r' || c == '\n') {
            // The empty piece between CR and LF is skipped, so a CR LF pair ends one line and
            // blank lines are dropped.
            if (!line.empty())
                std::cout << OneLine(line) << '\n';
            line.clear();
        } else {
            line += c;
        }
    }
    // An answer may stop without a line end; its last piece is printed too.
    if (!line.empty())
        std::cout << OneLine(line) << '\n';
}

// Asked by the core before each line or channel: a signal came.
bool StopAsked() { return q4729ctl::StopSignal() != nullptr; }

// "stopped on request (SIGINT)"
std::string StoppedWords() { return StoppedText() + " (" + q4729ctl::StopSignal() + ")"; }

// Positions in increasing order as runs of positions that follow each
// other, "F:1-3, F:5": `first` names a run's first position, `last`
// the last one of a longer run. "none" for no position.
std::string Runs(const std::vector<std::size_t> &positions,
                 const std::function<std::string(std::size_t)> &first,
                 const std::function<std::string(std::size_t)> &last)
{
    std::string text;
    for (std::size_t i = 0; i < positions.size();) {
        std::size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + first(positions[i]);
        if (j > i)
            text += "-" + last(positions[j]);
        i = j + 1;
    }
    return text.empty() ? "none" : text;
}

class Ctl
{
public:
    Ctl(const Options &options, const Run &run)
        : m_options(options),
          m_run(run),
          m_session(nullptr, &m_errors),
          m_progress(q4729ctl::StderrIsTerminal())
    {
    }

    // Opens the trace and the module and, for a run of one module, sends
    // its address; a run of several selects each module in turn.
    bool Connect()
    {
        if (!m_options.trace.empty()) {
            m_trace.reset(new TraceFile(m_options.trace));
            if (!m_trace->IsOpen()) {
                Complain("cannot open the trace file " + OneLine(m_options.trace));
                m_trace.reset(); // told once: nothing of it to finish
                return false;
            }
            m_session.SetTrace(m_trace.get());
        }
        m_errors.holding = true;
        const bool opened = m_session.Open(m_options.device, m_run.boardType);
        m_errors.holding = false;
        if (!opened) {
            // The session's words, then why.
            Complain(OneLine(m_errors.held + ": " + WhyOpenFailed(m_options.device).text));
            return false;
        }
        m_errors.muted = true; // from here on every failure is told below, once
        if (m_run.addresses.size() != 1)
            return true;
        TaskFailure failure;
        bool unanswered = false;
        if (m_selection.SelectAgain(m_session, m_run.addresses.front(), ModuleWait::TIME_OUT,
                                    failure.why, &unanswered))
            return true;
        failure.namesModule = unanswered;
        Trouble(failure);
        return false;
    }

    int Read()
    {
        std::vector<ModuleChannels> modules;
        const bool ok = ReadModules(m_run.channels, modules, std::string());
        const bool several = m_run.addresses.size() > 1;
        for (const ModuleChannels &module : modules) {
            if (several) {
                if (module.address != m_run.addresses.front())
                    std::cout << '\n';
                std::cout << "Module " << module.address << '\n';
            }
            PrintTable(m_run.boardType, module.channels);
        }
        return ok ? EXIT_SAME : EXIT_TROUBLE;
    }

    int Save(FileReplacement &file)
    {
        std::vector<ModuleChannels> modules;
        const bool toFile = m_options.file != "-";
        const std::string untouched = "; nothing written to " + OneLine(m_options.file);
        if (!ReadModules(AllChannels(), modules, toFile ? untouched : std::string()))
            return EXIT_TROUBLE;
        SetupHeader header;
        header.boardType = m_run.boardType;
        header.moduleAddress = m_run.addresses.empty() ? -1 : m_run.addresses.front();
        header.writtenAt = LocalTimeText(std::time(nullptr));
        header.program = std::string(PROGRAM) + " " + VERSION;
        const std::string text = SetupText(header, modules);
        if (!toFile) {
            std::cout << text;
            return EXIT_SAME; // standard output is checked at the end
        }
        std::string message;
        // Put in place whole: a second signal waits for it.
        const q4729ctl::QuickExitHold hold;
        if (!CommitSetup(file, m_options.file, text, message)) {
            Complain(message);
            return EXIT_TROUBLE;
        }
        return EXIT_SAME;
    }

    int Apply()
    {
        const ApplyOutcome outcome =
            ApplySetup(m_session, m_selection, m_run.source, m_run.addresses, ModuleWait::TIME_OUT,
                       m_progress.For("applying lines"), StopAsked);
        m_progress.Clear();
        for (const LineIssue &issue : outcome.issues)
            Complain(m_run.source.At(issue.index) + ": " + ModuleNamed(issue.module) + "'" +
                     Shown(issue.line) + "': " + OneLine(issue.what));
        if (outcome.stopped) {
            TaskFailure failure = outcome.failure;
            if (failure.stopped)
                failure.why = StoppedApplyText(outcome);
            else if (outcome.atLine)
                failure.why += AppliedUpToText(m_run.source, outcome.stopIndex, outcome.stopLine);
            Trouble(failure);
            return EXIT_TROUBLE;
        }
        return outcome.issues.empty() ? EXIT_SAME : EXIT_DIFFERENT;
    }

    int Verify()
    {
        const VerifyPlan &plan = m_run.plan;
        for (const LineProblem &problem : plan.problems)
            Complain(m_run.source.At(problem.index) + ": '" + Shown(problem.line) +
                     "': " + OneLine(problem.what));
        std::vector<ModuleDifferences> results;
        TaskFailure failure;
        const bool ok = RunVerify(m_session, m_selection, m_run.boardType, plan, m_run.muxOut,
                                  ModuleWait::TIME_OUT, results, failure,
                                  m_progress.For("reading channels"), StopAsked);
        m_progress.Clear();
        const bool several = plan.jobs.size() > 1;
        bool differ = !plan.problems.empty();
        for (const ModuleDifferences &result : results) {
            for (const Difference &difference : result.differences)
                std::cout << DifferenceText(m_run.boardType, difference,
                                            several ? result.address : -1)
                          << '\n';
            differ = differ || !result.differences.empty();
        }
        if (!ok) {
            Trouble(Stopped(failure, std::string()));
            return EXIT_TROUBLE;
        }
        return differ ? EXIT_DIFFERENT : EXIT_SAME;
    }

    int Send()
    {
        int result = EXIT_SAME;
        std::vector<std::size_t> confirmed; // the LINEs confirmed, counted from 1
        const auto number = [](std::size_t n) { return std::to_string(n); };
        for (std::size_t i = 0; i < m_options.lines.size(); ++i) {
            const std::u32string line = TrimLeft(DecodeText(m_options.lines[i]));
            if (StopAsked()) {
                Complain(OneLine(m_options.device) + ": " + StoppedWords() + " before line " +
                         std::to_string(i + 1) + " '" + Shown(line) +
                         "'; confirmed: " + (confirmed.empty() ? "" : "lines ") +
                         Runs(confirmed, number, number));
                return EXIT_TROUBLE;
            }
            bool sentAndConfirmed = false;
            const int outcome = SendOne(line, sentAndConfirmed);
            if (outcome == EXIT_TROUBLE)
                return EXIT_TROUBLE;
            if (outcome == EXIT_DIFFERENT)
                result = EXIT_DIFFERENT;
            if (sentAndConfirmed)
                confirmed.push_back(i + 1);
        }
        return result;
    }

    // A run's output all written: standard output flushed, the trace whole.
    int Finish(int result)
    {
        // Output may sit in the buffer until now, so a full disk can show only after this flush.
        // The stream keeps its error state, which means a failure of an earlier write is caught
        // here too.
        std::cout.flush();
        if (!std::cout) {
            Complain("cannot write to standard output");
            result = EXIT_TROUBLE;
        }
        // Connect saw the trace open, so a closed one here means it failed during the run. The
        // result becomes trouble whatever the command achieved.
        if (m_trace && !m_trace->IsOpen()) {
            Complain("cannot write the trace file " + OneLine(m_options.trace));
            result = EXIT_TROUBLE;
        }
        return result;
    }

private:
    // Every module of the run in turn, told when one fails (a stop with
    // `stoppedNote` after it).
    bool ReadModules(const std::vector<int> &channels, std::vector<ModuleChannels> &modules,
                     const std::string &stoppedNote)
    {
        TaskFailure failure;
        const bool ok = q4729core::ReadModules(m_session, m_selection, m_run.addresses, channels,
                                               m_run.muxOut, ModuleWait::TIME_OUT, modules,
                                               failure, m_progress.For("reading channels"),
                                               StopAsked);
        m_progress.Clear();
        if (!ok)
            Trouble(Stopped(failure, stoppedNote));
        return ok;
    }

    // A read or verify that a signal stopped: where ("before channel 5"),
    // with `note` after it. Any other failure as it is.
    static TaskFailure Stopped(TaskFailure failure, const std::string &note)
    {
        if (!failure.stopped)
            return failure;
        failure.why = StoppedWords();
        if (failure.channel >= 0)
            failure.why += " before channel " + std::to_string(failure.channel);
        failure.why += note;
        return failure;
    }

    // An apply that a signal stopped: before which line, and which lines
    // the modules confirmed before it. A file with M lines went out once,
    // in file order; one without them to each module in turn, and the stop
    // came in the turn of failure.module (those before it had the whole
    // file).
    std::string StoppedApplyText(const ApplyOutcome &outcome) const
    {
        const SetupSource &source = m_run.source;
        std::string text = StoppedWords();
        if (!outcome.atLine)
            return text; // a file with no lines
        const std::vector<ModuleLines> blocks = SplitByModule(m_run.boardType, source.lines);
        const bool turns = m_run.addresses.size() > 1 &&
                           std::none_of(blocks.begin(), blocks.end(),
                                        [](const ModuleLines &b) { return b.address >= 0; });
        std::set<std::size_t> unconfirmed;
        for (const LineIssue &issue : outcome.issues)
            if (!turns || issue.module == outcome.failure.module)
                unconfirmed.insert(issue.index);
        // Positions among the lines sent (from 1), so that a run of them goes
        // over the comments and blank lines between them.
        std::vector<std::size_t> confirmed;
        for (std::size_t i = 0; i < source.lines.size(); ++i) {
            const std::size_t index = source.lines[i].index;
            if (index < outcome.stopIndex && unconfirmed.count(index) == 0)
                confirmed.push_back(i + 1);
        }
        const auto fileLine = [&](std::size_t n) { return source.lines[n - 1].index; };
        text += " before " + source.At(outcome.stopIndex) + " '" + Shown(outcome.stopLine) +
                "'; confirmed: " +
                Runs(confirmed, [&](std::size_t n) { return source.At(fileLine(n)); },
                     [&](std::size_t n) { return std::to_string(fileLine(n) + 1); });
        if (turns) {
            std::vector<std::string> before;
            for (int address : m_run.addresses) {
                if (address == outcome.failure.module)
                    break;
                before.push_back(std::to_string(address));
            }
            if (!before.empty()) {
                text += before.size() > 1 ? "; modules " : "; module ";
                for (std::size_t i = 0; i < before.size(); ++i)
                    text += (i > 0 ? ", " : "") + before[i];
                text += " had the whole file before";
            }
        }
        return text;
    }

    // "module 3: " while a run of several modules works on one.
    static std::string ModuleNamed(int address)
    {
        return address >= 0 ? "module " + std::to_string(address) + ": " : std::string();
    }

    // A failure of the run, naming the device and, where the reason does
    // not, the module.
    void Trouble(const TaskFailure &failure)
    {
        Complain(OneLine(m_options.device) + ": " +
                 (failure.namesModule ? std::string() : ModuleNamed(failure.module)) + failure.why);
    }

    // `confirmed`: the line went out and its answer confirms it.
    int SendOne(const std::u32string &line, bool &confirmed)
    {
        const std::string device = OneLine(m_options.device);
        const ModuleSession::LineExchange exchange = m_session.SendLine(line, "");
        switch (exchange.result) {
        case ModuleSession::LINE_EMPTY:
            return EXIT_SAME;
        case ModuleSession::LINE_BAD:
            Complain("'" + Shown(line) + "': " + LineNotSentText());
            return EXIT_DIFFERENT;
        case ModuleSession::LINE_SEND_FAILED:
        case ModuleSession::LINE_RECEIVE_FAILED:
            Complain(device + ": " + FaultText(m_session.LastFault()));
            return EXIT_TROUBLE;
        case ModuleSession::LINE_SENT:
            break;
        }
        PrintAnswer(Latin1ToUtf8(exchange.answer));
        if (exchange.answer.empty()) {
            Complain(device + ": '" + Shown(line) + "': no answer from the module");
            return EXIT_TROUBLE;
        }
        if (!exchange.echoed) {
            Complain(device + ": '" + Shown(line) + "': the answer does not echo the line");
            return EXIT_TROUBLE;
        }
        if (exchange.refused) {
            Complain(device + ": '" + Shown(line) + "': the module refused the line");
            return EXIT_DIFFERENT;
        }
        // Each answer held against its line as apply holds it; the channel
        // the lines before selected is followed from one line to the next.
        LineIssue issue;
        if (!m_session.ConfirmLine(CommandLine{0, line}, exchange, m_sendChannel, issue)) {
            Complain(device + ": '" + Shown(line) + "': " + OneLine(issue.what));
            return EXIT_DIFFERENT;
        }
        confirmed = true;
        return EXIT_SAME;
    }

    // References, not copies: the objects in main must outlive the Ctl, and do, as Execute returns
    // before they go.
    const Options &m_options;
    const Run &m_run;
    // Declared before m_session, which gets its address: members are built in this order and
    // destroyed in reverse, so the sink exists for the session's whole life.
    StderrErrors m_errors;
    ModuleSession m_session;
    ModuleSelection m_selection;
    std::unique_ptr<TraceFile> m_trace;
    ProgressLine m_progress;
    int m_sendChannel = -1; // the channel the lines of send selected; -1: not known
};

// The subcommands belong to the CLI::App, so these pointers are good only while it lives. After
// parsing, *commands.read is true if that command was given.
struct Commands {
    CLI::App *read, *save, *apply, *verify, *send;
};

Commands DefineCommands(CLI::App &app, Options &options)
{
    app.set_version_flag("--version", std::string(PROGRAM) + " " + VERSION);
    // Exactly one command; Execute relies on this when it takes send as what remains.
    app.require_subcommand(1);
    // Lets general options follow the command, as in "q4729ctl read --device NAME". Subcommands
    // inherit the setting when they are added, so this has to come before them.
    app.fallthrough();
    app.footer(EXIT_RULES);
    app.add_option("--device", options.device,
                   "device to open (default: DEVICE_ID of the settings)");
    app.add_option("--board", options.board, "board variant A or B (default: BOARD_TYPE)");
    app.add_option("--address", options.address,
                   "module address " + AddressRangeText() +
                       ", sent first (default: DEFAULT_MODULE_ADDRESS); a list "
                       "such as 0,3,5 for modules sharing the line: read, save, verify and apply "
                   "work through them in turn");
    app.add_option("--trace", options.trace, "append a wire trace to FILE");

    Commands commands;
    commands.read = app.add_subcommand(
        "read", "print the channels' settings as a table (several modules: one table each, "
                "headed \"Module N\")");
    commands.read->add_option("--channels", options.channels,
                              "channels such as 0-3,7,12-15 (default all)");
    commands.save = app.add_subcommand(
        "save", "read all channels, write a setup file (several modules: one file, each "
                "module's channels after its M line)");
    commands.save->add_option("FILE", options.file, "setup file to write, - for standard output")
        ->required();
    commands.apply = app.add_subcommand(
        "apply", "send a command file line by line, verifying each answer (a file with M "
                 "lines as it stands; one without them to each module in turn)");
    commands.apply->add_option("FILE", options.file, "command file, - for standard input")
        ->required();
    commands.verify = app.add_subcommand(
        "verify", "compare the module with what the file would set; write nothing (a file "
                  "with M lines block by block, each with its module; one without them with "
                  "each module in turn)");
    commands.verify->add_option("FILE", options.file, "command file, - for standard input")
        ->required();
    commands.send = app.add_subcommand(
        "send", "send typed command lines, print each answer (one module address at most)");
    commands.send->add_option("LINE", options.lines, "command lines such as C120 or N3")
        ->required();
    return commands;
}

// The device, variant, address and mux-out channel: options first, then
// the window's settings. False (told) when they do not make a run.
bool TakeDefaults(Options &options, Run &run)
{
    // Read even if the options cover everything. A store that was passed over is noted on standard
    // error but does not end the run.
    const q4729ctl::StoredSettings stored = q4729ctl::LoadStoredSettings();
    for (const std::string &note : stored.notes)
        Complain(OneLine(note));
    if (options.device.empty())
        options.device = stored.deviceId;
    // The stored variant is put in first; ParseBoard overwrites it only when it accepts the
    // option.
    run.boardType = stored.boardType;
    if (!options.board.empty() && !ParseBoard(options.board, run.boardType)) {
        Complain("--board wants A or B, not '" + OneLine(options.board) + "'");
        return false;
    }
    if (!options.address.empty()) {
        std::string why;
        // The comma picks the parser: "3" is a single address, while "3," goes to the list parser
        // and is refused there for its empty item.
        if (options.address.find(',') == std::string::npos) {
            int address = -1;
            if (!ParseAddress(options.address, address)) {
                Complain("--address wants a module address " + AddressRangeText() + ", not '" +
                         OneLine(options.address) + "'");
                return false;
            }
            run.addresses = {address};
        } else if (!ParseAddressList(options.address, run.addresses, why)) {
            Complain("--address: " + OneLine(why));
            return false;
        }
    } else if (stored.hasAddress) {
        // Looked at only when --address is absent, so a bad stored address can be overridden on
        // the command line. It is refused and not clamped.
        if (stored.moduleAddress < 0 || stored.moduleAddress > MAX_MODULE_ADDRESS) {
            Complain("DEFAULT_MODULE_ADDRESS " + std::to_string(stored.moduleAddress) + " in " +
                     OneLine(stored.store) + " is no module address " + AddressRangeText());
            return false;
        }
        run.addresses = {stored.moduleAddress};
    }
    // Unlike the address, a stored channel out of range does not end the run; 0 is used without a
    // message.
    run.muxOut = stored.muxOut >= 0 && stored.muxOut < CHANNEL_COUNT ? stored.muxOut : 0;
    // Tested last, after the stored name had its chance to fill the gap.
    if (options.device.empty()) {
        Complain("no device: give --device NAME or set DEVICE_ID in " + stored.store);
        return false;
    }
    return true;
}

// The command file of apply or verify, read and checked against the
// variant before the module is opened.
bool TakeFile(const Options &options, Run &run)
{
    std::string message;
    if (!ReadSetup(options.file, run.source, message)) {
        Complain(message);
        return false;
    }
    // Needs the final variant in run.boardType, so TakeDefaults must have run before.
    if (!CheckSetupBoard(run.source, run.boardType, message)) {
        Complain(message + " (--board or BOARD_TYPE)");
        return false;
    }
    return true;
}

// What verify will compare, module by module (see PlanVerify). Trouble
// when the file leaves nothing to compare (an empty file, a header alone, a
// last X1 that makes every value unknown), since "no difference" would then
// say nothing.
bool TakeTarget(Run &run)
{
    std::string message;
    // Works on the source that TakeFile has read, so it has to follow it.
    if (PlanVerify(run.source, run.boardType, run.addresses, run.plan, message))
        return true;
    Complain(message);
    return false;
}

int Execute(const Options &options, const Commands &commands, Run &run)
{
    FileReplacement setupFile;
    std::string why;
    if (*commands.read && !options.channels.empty() &&
        !ParseChannelList(options.channels, run.channels, why)) {
        Complain("--channels: " + why);
        return EXIT_TROUBLE;
    }
    if (*commands.read && options.channels.empty())
        run.channels = AllChannels();
    if (*commands.send && run.addresses.size() > 1) {
        Complain("send talks to one module: give --address one address (or put M lines among "
                 "the LINEs)");
        return EXIT_TROUBLE;
    }
    if ((*commands.apply || *commands.verify) && !TakeFile(options, run))
        return EXIT_TROUBLE;
    if (*commands.verify && !TakeTarget(run))
        return EXIT_TROUBLE;
    // A setup file that cannot be written is known before the channels are read.
    if (*commands.save && options.file != "-" && !setupFile.Begin(options.file, why)) {
        Complain(CannotSaveText(options.file, why));
        return EXIT_TROUBLE;
    }

    // From here on a signal stops the run at its next line (before, it ends
    // the program as it always does: nothing has been sent yet).
    q4729ctl::CatchStopSignals();
    Ctl ctl(options, run);
    if (!ctl.Connect())
        return ctl.Finish(EXIT_TROUBLE);
    if (*commands.read)
        return ctl.Finish(ctl.Read());
    if (*commands.save)
        return ctl.Finish(ctl.Save(setupFile));
    if (*commands.apply)
        return ctl.Finish(ctl.Apply());
    if (*commands.verify)
        return ctl.Finish(ctl.Verify());
    return ctl.Finish(ctl.Send());
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    CLI::App app{std::string("Saves, applies, verifies and compares the setup of a Q4729 module.\n"
                             "Defaults come from the Q4729Demo settings (") +
                     q4729ctl::SettingsStoreName() + ").",
                 PROGRAM};
    const Commands commands = DefineCommands(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // What stands where the subcommand goes, when it is none: named
        // as what it is, not as a subcommand missing.
        const std::vector<std::string> rest = app.remaining();
        if (app.get_subcommands().empty() && !rest.empty() && !rest.front().empty())
            Complain((rest.front()[0] == '-' ? "unknown option '" : "unknown subcommand '") +
                     OneLine(rest.front()) + "' (see q4729ctl --help)");
        else
            Complain(OneLine(e.what()) + " (see q4729ctl --help)");
        return EXIT_TROUBLE;
    }

    Run run;
    if (!TakeDefaults(options, run))
        return EXIT_TROUBLE;
    return Execute(options, commands, run);
}
