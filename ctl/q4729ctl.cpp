// q4729ctl: saves, applies, verifies and compares Q4729 module setups from
// the command line, through the same control core as the window. A script
// trusts its exit status alone (EXIT_RULES): nothing that failed, and no
// output that was lost, ends in 0.
#include "CtlSupport.h"

#include "q4729core/CommandFile.h"
#include "q4729core/Session.h"
#include "q4729core/Setup.h"
#include "q4729core/Text.h"
#include "q4729core/Trace.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace q4729core;
using q4729ctl::OneLine;

namespace {

const char PROGRAM[] = "q4729ctl";
const char VERSION[] = Q4729_VERSION; // the project version, from CMake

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
    "     run stops there); output or a trace that cannot be written.\n"
    "Each failure is one line on standard error.";

void Complain(const std::string &message) { std::cerr << PROGRAM << ": " << message << '\n'; }

// A line of a file or an argument, quoted in a message: cut, control
// characters escaped.
std::string Shown(const std::u32string &line) { return OneLine(QuotedLine(line)); }

// Failures the session reports, one line each, naming the device and, for
// an exchange, the line and what went wrong with it.
class StderrErrors : public ErrorSink
{
public:
    std::string device;
    std::string module; // "module 3: " while a run of several modules works on one
    ModuleSession *session = nullptr;
    bool muted = false; // while a caller reports each failure itself

    void ReportError(const std::string &message) override
    {
        if (muted)
            return;
        // The open failure names the device itself.
        if (device.empty() || session == nullptr) {
            Complain(OneLine(message));
            return;
        }
        const FaultReport fault = session->LastFault();
        Complain(OneLine(device) + ": " + module +
                 (fault.fault != Fault::NONE ? FaultText(fault) : OneLine(TrimmedMessage(message))));
    }

private:
    static std::string TrimmedMessage(std::string text)
    {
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
    ~ProgressLine() { Clear(); }
    Progress For(const std::string &what)
    {
        if (!m_shown)
            return Progress();
        return [this, what](std::size_t done, std::size_t total) {
            std::fprintf(stderr, "\r%s %zu/%zu ", what.c_str(), done, total);
            std::fflush(stderr);
            m_dirty = true;
        };
    }
    void Clear()
    {
        if (m_dirty)
            std::fprintf(stderr, "\r\033[K");
        m_dirty = false;
    }

private:
    bool m_shown;
    bool m_dirty = false;
};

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
    int boardType = BOARD_B;
    std::vector<int> addresses; // the modules, in turn; none sent when empty
    int muxOut = 0;
    std::vector<int> channels;      // read
    std::vector<CommandLine> lines; // apply, verify
    std::string name;               // the file as messages name it

    // The modules a command works through: -1 for the one that answers
    // without an address sent.
    std::vector<int> Modules() const
    {
        return addresses.empty() ? std::vector<int>{-1} : addresses;
    }
    // The module that lines before any M line go to (-1: none selected).
    int FirstModule() const { return addresses.empty() ? -1 : addresses.front(); }
};

// What verify compares with one module: a block of the file, or the whole
// file.
struct VerifyJob {
    int address; // -1: the module that answers without an address sent
    SetupTarget target;
};
struct VerifyPlan {
    std::vector<VerifyJob> jobs;
    std::vector<LineProblem> problems; // of the whole file, in file order
};

// A file given as FILE or "-" (standard input), and the board variant its
// setup header names (-1 when none).
bool ReadInput(const std::string &name, std::vector<CommandLine> &lines, int &board)
{
    std::string bytes;
    if (name == "-" ? !q4729ctl::ReadStandardInput(bytes) : !ReadCommandBytes(name, bytes))
        return false;
    board = SetupBoard(bytes);
    return ParseCommandBytes(bytes, lines);
}

std::string Where(const std::string &file, std::size_t index)
{
    // Editors count lines from 1.
    return (file == "-" ? std::string("<stdin>") : OneLine(file)) + ":" + std::to_string(index + 1);
}

std::string StatusCell(int boardType, Param param, const Q4729_channel_status &status)
{
    const ParamInfo &info = Info(boardType, param);
    const int value = StatusValue(status, param);
    return info.items[0] != nullptr ? info.items[value != 0 ? 1 : 0] : std::to_string(value);
}

void PrintTable(int boardType, const std::vector<ChannelState> &states)
{
    // Numbers right-aligned under their caption, choice items left-aligned.
    const int width[PARAM_COUNT] = {5, 6, 5, 5, 3, 5, 7, 9, 9};
    auto cell = [&](const ParamInfo &info, const std::string &text) {
        const int w = width[info.param];
        const std::string pad(text.size() < static_cast<std::size_t>(w) ? w - text.size() : 0, ' ');
        return " " + (info.items[0] ? text + pad : pad + text);
    };
    auto print = [](std::string row) {
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        std::cout << row << '\n';
    };
    std::string header = "Ch ";
    for (const ParamInfo &info : ParamTable(boardType))
        header += cell(info, info.label);
    print(header);
    for (const ChannelState &state : states) {
        std::string row = std::to_string(state.channel);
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
            if (!line.empty())
                std::cout << OneLine(line) << '\n';
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        std::cout << OneLine(line) << '\n';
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
        m_errors.session = &m_session;
    }

    // Opens the trace and the module and, for a run of one module, sends
    // its address; a run of several selects each module in turn.
    bool Connect()
    {
        if (!m_options.trace.empty()) {
            m_trace.reset(new TraceFile(m_options.trace));
            if (!m_trace->IsOpen()) {
                Complain("cannot open the trace file " + OneLine(m_options.trace));
                return false;
            }
            m_session.SetTrace(m_trace.get());
        }
        if (!m_session.Open(m_options.device, m_run.boardType))
            return false;
        m_errors.device = m_options.device;
        if (m_run.addresses.size() != 1)
            return true;
        return SelectChecked(m_run.addresses.front());
    }

    int Read()
    {
        const bool several = m_run.addresses.size() > 1;
        for (int address : m_run.Modules()) {
            if (!Enter(address, several))
                return EXIT_TROUBLE;
            std::vector<ChannelState> states;
            if (!ReadAll(m_run.channels, states))
                return EXIT_TROUBLE;
            if (several) {
                if (address != m_run.addresses.front())
                    std::cout << '\n';
                std::cout << "Module " << address << '\n';
            }
            PrintTable(m_run.boardType, states);
        }
        return EXIT_SAME;
    }

    int Save(q4729ctl::FileReplacement &file)
    {
        std::vector<int> channels;
        for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
            channels.push_back(ch);
        const bool several = m_run.addresses.size() > 1;
        std::vector<ModuleChannels> modules;
        for (int address : m_run.Modules()) {
            if (!Enter(address, several))
                return EXIT_TROUBLE;
            modules.push_back(ModuleChannels{address, {}});
            if (!ReadAll(channels, modules.back().channels))
                return EXIT_TROUBLE;
        }
        SetupHeader header;
        header.boardType = m_run.boardType;
        header.moduleAddress = m_run.FirstModule();
        header.writtenAt = LocalTimeText(std::time(nullptr));
        header.program = std::string(PROGRAM) + " " + VERSION;
        // One module: no M line, the address in the header alone.
        const std::string text = several ? FormatSetup(header, modules)
                                         : FormatSetup(header, modules.front().channels);
        if (m_options.file == "-") {
            std::cout << text;
            return EXIT_SAME; // standard output is checked at the end
        }
        std::string why;
        if (!file.Commit(text, why)) {
            Complain("cannot write " + OneLine(m_options.file) + ": " + OneLine(why) +
                     "; the old file is as it was");
            return EXIT_TROUBLE;
        }
        return EXIT_SAME;
    }

    // A file with M lines goes out as it stands: its M lines select the
    // modules. A file without them goes to each module of the run in turn.
    int Apply()
    {
        const std::vector<ModuleLines> blocks = SplitByModule(m_run.boardType, m_run.lines);
        for (const ModuleLines &block : blocks)
            if (block.address >= 0)
                return ApplyAsItStands(blocks);
        // No M line: the whole file to each module in turn.
        const bool several = m_run.addresses.size() > 1;
        int result = EXIT_SAME;
        for (int address : m_run.Modules()) {
            if (!Enter(address, several))
                return EXIT_TROUBLE;
            const int outcome = ApplyPart(0, m_run.lines.size());
            if (outcome == EXIT_TROUBLE)
                return EXIT_TROUBLE;
            if (outcome == EXIT_DIFFERENT)
                result = EXIT_DIFFERENT;
        }
        return result;
    }

    // A file with M lines, sent in file order, each M line checked.
    int ApplyAsItStands(const std::vector<ModuleLines> &blocks)
    {
        // The modules the file goes to: lines before its first M line go to
        // the run's first module.
        std::vector<int> touched;
        for (const ModuleLines &block : blocks) {
            const int address = block.address >= 0 ? block.address : m_run.FirstModule();
            if (std::find(touched.begin(), touched.end(), address) == touched.end())
                touched.push_back(address);
        }
        const bool several = touched.size() > 1;
        int result = EXIT_SAME;
        std::size_t from = 0;
        if (blocks.front().address < 0 && m_run.addresses.size() > 1 &&
            !Enter(m_run.FirstModule(), several))
            return EXIT_TROUBLE;
        SetModuleNamed(several ? m_run.FirstModule() : -1);
        while (from < m_run.lines.size()) {
            std::size_t to = from + 1;
            while (to < m_run.lines.size() && ModuleLineAddress(m_run.lines[to]) < 0)
                ++to;
            std::size_t rest = from;
            const int address = ModuleLineAddress(m_run.lines[from]);
            if (address >= 0) {
                SetModuleNamed(several ? address : -1);
                if (!SendModuleLine(m_run.lines[from], address))
                    return EXIT_TROUBLE;
                rest = from + 1;
            }
            const int outcome = ApplyPart(rest, to);
            if (outcome == EXIT_TROUBLE)
                return EXIT_TROUBLE;
            if (outcome == EXIT_DIFFERENT)
                result = EXIT_DIFFERENT;
            from = to;
        }
        return result;
    }

    int Verify(const VerifyPlan &plan)
    {
        for (const LineProblem &problem : plan.problems)
            Complain(Where(m_options.file, problem.index) + ": '" + Shown(problem.line) +
                     "': " + OneLine(problem.what));
        const bool several = plan.jobs.size() > 1;
        bool differ = !plan.problems.empty();
        for (const VerifyJob &job : plan.jobs) {
            const std::vector<int> channels = TouchedChannels(job.target);
            if (channels.empty())
                continue;
            // A file's own module address is the one its settings go to.
            if (job.address >= 0 && job.address != m_selected && !SelectChecked(job.address))
                return EXIT_TROUBLE;
            SetModuleNamed(several ? job.address : -1);
            std::vector<Difference> differences;
            const bool read = VerifyModule(m_session, m_run.boardType, job.target, differences,
                                           m_progress.For("reading channels"));
            m_progress.Clear();
            // The multiplexer output back where the window's settings put it.
            if (!read || !m_session.SelectChannel(m_run.muxOut))
                return EXIT_TROUBLE;
            for (const Difference &difference : differences)
                std::cout << DifferenceText(m_run.boardType, difference,
                                            several ? job.address : -1)
                          << '\n';
            differ = differ || !differences.empty();
        }
        return differ ? EXIT_DIFFERENT : EXIT_SAME;
    }

    int Send()
    {
        int result = EXIT_SAME;
        m_errors.muted = true; // each outcome is told below
        for (const std::string &argument : m_options.lines) {
            const int outcome = SendOne(TrimLeft(DecodeText(argument)));
            if (outcome == EXIT_TROUBLE)
                return EXIT_TROUBLE;
            if (outcome == EXIT_DIFFERENT)
                result = EXIT_DIFFERENT;
        }
        return result;
    }

    // A run's output all written: standard output flushed, the trace whole.
    int Finish(int result)
    {
        std::cout.flush();
        if (!std::cout) {
            Complain("cannot write to standard output");
            result = EXIT_TROUBLE;
        }
        if (m_trace && !m_trace->IsOpen()) {
            Complain("cannot write the trace file " + OneLine(m_options.trace));
            result = EXIT_TROUBLE;
        }
        return result;
    }

private:
    bool ReadAll(const std::vector<int> &channels, std::vector<ChannelState> &states)
    {
        const bool ok =
            ReadChannels(m_session, channels, states, m_progress.For("reading channels"));
        m_progress.Clear();
        // The module's multiplexer output back where the window's settings
        // put it, as the window does after a read-back.
        if (ok && !channels.empty())
            return m_session.SelectChannel(m_run.muxOut);
        return ok;
    }

    // Messages of a run of several modules name the module they are about.
    void SetModuleNamed(int address)
    {
        m_module = address >= 0 ? "module " + std::to_string(address) + ": " : std::string();
        m_errors.module = m_module;
    }

    // The next module of a command that works through the modules in turn:
    // selected when the run has several (a run of one selected it at
    // Connect).
    bool Enter(int address, bool several)
    {
        SetModuleNamed(several ? address : -1);
        return !several || SelectChecked(address);
    }

    // "M<address>", and a module must answer it: on a shared line the
    // module selected before echoes the line even when no module has that
    // address.
    bool SelectChecked(int address)
    {
        ModuleReply reply = ModuleReply::SILENT;
        m_selected = -1;
        if (!SelectModule(m_session, address, reply))
            return false;
        if (reply == ModuleReply::ANSWERED) {
            m_selected = address;
            return true;
        }
        Complain(OneLine(m_options.device) +
                 (reply == ModuleReply::SILENT ? ": no answer to the module address "
                                               : ": the module refused the module address ") +
                 std::to_string(address));
        return false;
    }

    // The address a file's line selects; -1 for any other line.
    int ModuleLineAddress(const CommandLine &line) const
    {
        Command command;
        if (ParseCommand(m_run.boardType, line.text, command) && command.kind == Command::MODULE)
            return command.value;
        return -1;
    }

    // A file's M line, sent as it stands; a module must answer it.
    bool SendModuleLine(const CommandLine &line, int address)
    {
        m_errors.muted = true;
        const ModuleSession::LineExchange exchange =
            m_session.SendLine(line.text, std::to_string(line.index));
        m_errors.muted = false;
        const std::string device = OneLine(m_options.device);
        const std::string where = " at " + Where(m_options.file, line.index) + " '" +
                                  Shown(line.text) + "'; " + m_run.name +
                                  " applied only up to that line";
        if (exchange.result != ModuleSession::LINE_SENT) {
            Complain(device + ": " + m_module + FaultText(m_session.LastFault()) + where);
            return false;
        }
        const ModuleReply reply = ReplyToModuleLine(exchange.answer, exchange.sent);
        m_selected = reply == ModuleReply::ANSWERED ? address : -1;
        if (reply == ModuleReply::ANSWERED)
            return true;
        Complain(device + ": " +
                 (reply == ModuleReply::SILENT ? "no answer to the module address "
                                               : "the module refused the module address ") +
                 std::to_string(address) + where);
        return false;
    }

    // Lines [from, to) of the file through the verified download.
    int ApplyPart(std::size_t from, std::size_t to)
    {
        if (from >= to)
            return EXIT_SAME;
        const std::vector<CommandLine> part(m_run.lines.begin() + from, m_run.lines.begin() + to);
        const Progress shown = m_progress.For("applying lines");
        const std::size_t total = m_run.lines.size();
        Progress progress;
        if (shown)
            progress = [shown, from, total](std::size_t done, std::size_t) {
                shown(from + done, total);
            };
        bool stopped = false;
        m_errors.muted = true; // each line's failure is told below, once
        std::vector<LineIssue> issues = m_session.ApplyLines(part, progress, true, &stopped);
        m_errors.muted = false;
        m_progress.Clear();
        if (stopped) {
            const LineIssue last = issues.back();
            issues.pop_back();
            ReportIssues(issues);
            const std::string why = m_session.LastFault().fault == Fault::LINK_LOST
                                        ? "the link to the module is lost"
                                        : "the module does not answer";
            Complain(OneLine(m_options.device) + ": " + m_module + why + " at " +
                     Where(m_options.file, last.index) + " '" + Shown(last.line) + "'; " +
                     m_run.name + " applied only up to that line");
            return EXIT_TROUBLE;
        }
        ReportIssues(issues);
        return issues.empty() ? EXIT_SAME : EXIT_DIFFERENT;
    }

    void ReportIssues(const std::vector<LineIssue> &issues)
    {
        for (const LineIssue &issue : issues)
            Complain(Where(m_options.file, issue.index) + ": " + m_module + "'" +
                     Shown(issue.line) + "': " + OneLine(issue.what));
    }

    int SendOne(const std::u32string &line)
    {
        const std::string device = OneLine(m_options.device);
        const ModuleSession::LineExchange exchange = m_session.SendLine(line, "");
        switch (exchange.result) {
        case ModuleSession::LINE_EMPTY:
            return EXIT_SAME;
        case ModuleSession::LINE_BAD:
            Complain("'" + Shown(line) + "': not sent: a command line holds at most " +
                     std::to_string(MAX_COMMAND_LINE) + " characters, each one byte");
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
        if (exchange.refused) {
            Complain(device + ": '" + Shown(line) + "': the module refused the line");
            return EXIT_DIFFERENT;
        }
        return EXIT_SAME;
    }

    const Options &m_options;
    const Run &m_run;
    StderrErrors m_errors;
    ModuleSession m_session;
    std::unique_ptr<TraceFile> m_trace;
    ProgressLine m_progress;
    std::string m_module; // "module 3: " while a run of several modules works on one
    int m_selected = -1;  // the module address last answered; -1 when not known
};

struct Commands {
    CLI::App *read, *save, *apply, *verify, *send;
};

Commands DefineCommands(CLI::App &app, Options &options)
{
    app.set_version_flag("--version", std::string(PROGRAM) + " " + VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(EXIT_RULES);
    app.add_option("--device", options.device,
                   "device to open (default: DEVICE_ID of the settings)");
    app.add_option("--board", options.board, "board variant A or B (default: BOARD_TYPE)");
    app.add_option("--address", options.address,
                   "module address 0-16, sent first (default: DEFAULT_MODULE_ADDRESS); a list "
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
    const q4729ctl::StoredSettings stored = q4729ctl::LoadStoredSettings();
    for (const std::string &note : stored.notes)
        Complain(OneLine(note));
    if (options.device.empty())
        options.device = stored.deviceId;
    run.boardType = stored.boardType;
    if (!options.board.empty() && !q4729ctl::ParseBoard(options.board, run.boardType)) {
        Complain("--board wants A or B, not '" + OneLine(options.board) + "'");
        return false;
    }
    if (!options.address.empty()) {
        std::string why;
        if (options.address.find(',') == std::string::npos) {
            int address = -1;
            if (!q4729ctl::ParseAddress(options.address, address)) {
                Complain("--address wants a module address 0-16, not '" +
                         OneLine(options.address) + "'");
                return false;
            }
            run.addresses = {address};
        } else if (!q4729ctl::ParseAddressList(options.address, run.addresses, why)) {
            Complain("--address: " + OneLine(why));
            return false;
        }
    } else if (stored.hasAddress) {
        if (stored.moduleAddress < 0 || stored.moduleAddress > MAX_MODULE_ADDRESS) {
            Complain("DEFAULT_MODULE_ADDRESS " + std::to_string(stored.moduleAddress) + " in " +
                     OneLine(stored.addressFile) + " is no module address 0-16");
            return false;
        }
        run.addresses = {stored.moduleAddress};
    }
    run.muxOut = stored.muxOut >= 0 && stored.muxOut < CHANNEL_COUNT ? stored.muxOut : 0;
    if (options.device.empty()) {
        Complain(std::string("no device: give --device NAME or set DEVICE_ID in ") +
                 q4729ctl::SETTINGS_STORE);
        return false;
    }
    return true;
}

// The command file of apply or verify, read and checked against the
// variant before the module is opened.
bool TakeFile(const Options &options, Run &run)
{
    run.name = options.file == "-" ? std::string("standard input") : OneLine(options.file);
    int fileBoard = -1;
    if (!ReadInput(options.file, run.lines, fileBoard)) {
        Complain("cannot read " + run.name);
        return false;
    }
    if (fileBoard >= 0 && fileBoard != run.boardType) {
        Complain(run.name + " is a setup of a " + BoardName(fileBoard) + ", the module is a " +
                 BoardName(run.boardType) + " (--board or BOARD_TYPE)");
        return false;
    }
    return true;
}

// What verify will compare, module by module. A file of one module (at
// most one address in its M lines) is worked through whole: with an M line
// it is compared with that module, without one with each module of the run.
// A file of several is split at its M lines (lines before the first go to
// the run's first module), each block compared with its module.
// Trouble when the file leaves nothing to compare (an empty file, a header
// alone, a last X1 that makes every value unknown), since "no difference"
// would then say nothing.
bool TakeTarget(const Options &options, const Run &run, VerifyPlan &plan)
{
    const std::vector<ModuleLines> blocks = SplitByModule(run.boardType, run.lines);
    std::vector<ModuleLines> modules; // one per module, blocks before the first M line merged
    for (const ModuleLines &block : blocks) {
        const int address = block.address >= 0 ? block.address : run.FirstModule();
        auto same = std::find_if(modules.begin(), modules.end(),
                                 [&](const ModuleLines &m) { return m.address == address; });
        if (same == modules.end())
            modules.push_back(ModuleLines{address, block.lines});
        else
            same->lines.insert(same->lines.end(), block.lines.begin(), block.lines.end());
    }
    std::size_t fileModules = 0;
    for (const ModuleLines &block : blocks)
        fileModules += block.address >= 0 ? 1 : 0;

    plan = VerifyPlan();
    if (fileModules <= 1) {
        const SetupTarget target = ComputeTarget(run.boardType, run.lines);
        plan.problems = target.problems;
        if (target.moduleAddress >= 0)
            plan.jobs.push_back(VerifyJob{target.moduleAddress, target});
        else
            for (int address : run.Modules())
                plan.jobs.push_back(VerifyJob{address, target});
    } else {
        for (const ModuleLines &module : modules) {
            plan.jobs.push_back(VerifyJob{module.address, ComputeTarget(run.boardType, module.lines)});
            const std::vector<LineProblem> &problems = plan.jobs.back().target.problems;
            plan.problems.insert(plan.problems.end(), problems.begin(), problems.end());
        }
        std::sort(plan.problems.begin(), plan.problems.end(),
                  [](const LineProblem &a, const LineProblem &b) { return a.index < b.index; });
    }

    bool touched = false;
    for (const VerifyJob &job : plan.jobs) {
        if (job.target.unknownChannel) {
            Complain(Where(options.file, job.target.unknownChannelLine) +
                     ": a setting before any N line: the channel it goes to is not known");
            return false;
        }
        touched = touched || !TouchedChannels(job.target).empty();
    }
    if (!touched && plan.problems.empty()) {
        Complain(run.name + " leaves no channel setting known: nothing to verify");
        return false;
    }
    return true;
}

int Execute(const Options &options, const Commands &commands, Run &run)
{
    VerifyPlan plan;
    q4729ctl::FileReplacement setupFile;
    std::string why;
    if (*commands.read && !options.channels.empty() &&
        !q4729ctl::ParseChannelList(options.channels, run.channels, why)) {
        Complain("--channels: " + why);
        return EXIT_TROUBLE;
    }
    if (*commands.read && options.channels.empty())
        for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
            run.channels.push_back(ch);
    if (*commands.send && run.addresses.size() > 1) {
        Complain("send talks to one module: give --address one address (or put M lines among "
                 "the LINEs)");
        return EXIT_TROUBLE;
    }
    if ((*commands.apply || *commands.verify) && !TakeFile(options, run))
        return EXIT_TROUBLE;
    if (*commands.verify && !TakeTarget(options, run, plan))
        return EXIT_TROUBLE;
    // A setup file that cannot be written is known before the channels are read.
    if (*commands.save && options.file != "-" && !setupFile.Begin(options.file, why)) {
        Complain("cannot save to '" + OneLine(options.file) + "': " + OneLine(why));
        return EXIT_TROUBLE;
    }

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
        return ctl.Finish(ctl.Verify(plan));
    return ctl.Finish(ctl.Send());
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    CLI::App app{std::string("Saves, applies, verifies and compares the setup of a Q4729 module.\n"
                             "Defaults come from the Q4729Demo settings (") +
                     q4729ctl::SETTINGS_STORE + ").",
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
        Complain(OneLine(e.what()) + " (see q4729ctl --help)");
        return EXIT_TROUBLE;
    }

    Run run;
    if (!TakeDefaults(options, run))
        return EXIT_TROUBLE;
    return Execute(options, commands, run);
}
