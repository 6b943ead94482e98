// q4729ctl: saves, applies, verifies and compares Q4729 module setups from
// the command line, through the same control core as the window.
//
// Exit status as diff(1) has it: 0 all verified / no difference, 1 a line
// failed or a difference, 2 trouble (device, file, arguments).
#include "CtlSupport.h"

#include "q4729core/CommandFile.h"
#include "q4729core/Session.h"
#include "q4729core/Setup.h"
#include "q4729core/Text.h"
#include "q4729core/Trace.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace q4729core;

namespace {

const char PROGRAM[] = "q4729ctl";
const char VERSION[] = "1.1.0";

const int EXIT_SAME = 0;
const int EXIT_DIFFERENT = 1;
const int EXIT_TROUBLE = 2;

void Complain(const std::string &message) { std::cerr << PROGRAM << ": " << message << '\n'; }

// Failures the session reports, one line each, naming the device.
class StderrErrors : public ErrorSink
{
public:
    std::string device;
    void ReportError(const std::string &message) override
    {
        // The open failure names the device itself.
        if (device.empty())
            Complain(message);
        else
            Complain(device + ": " + message);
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
    int address = -1;
    std::string trace;
    std::string channels;
    std::string file;
    std::vector<std::string> lines;
};

bool ParseBoard(const std::string &text, int &boardType)
{
    std::string upper;
    for (char c : text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "A" || upper == "Q4729A")
        boardType = BOARD_A;
    else if (upper == "B" || upper == "Q4729B")
        boardType = BOARD_B;
    else
        return false;
    return true;
}

// A file given as FILE or "-" (standard input), and the board variant its
// setup header names (-1 when none).
bool ReadInput(const std::string &name, std::vector<CommandLine> &lines, int &board)
{
    std::string bytes;
    if (name == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            return false;
    } else if (!ReadCommandBytes(name, bytes)) {
        return false;
    }
    board = SetupBoard(bytes);
    return ParseCommandBytes(bytes, lines);
}

std::string Where(const std::string &file, std::size_t index)
{
    // Editors count lines from 1.
    return (file == "-" ? std::string("<stdin>") : file) + ":" + std::to_string(index + 1);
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
    std::cout << std::flush;
}

class Ctl
{
public:
    Ctl(const Options &options, int boardType, int address, int muxOut)
        : m_options(options),
          m_boardType(boardType),
          m_address(address),
          m_muxOut(muxOut),
          m_session(nullptr, &m_errors),
          m_progress(q4729ctl::StderrIsTerminal())
    {
    }

    // Opens the trace and the module and sends the module address.
    bool Connect()
    {
        if (!m_options.trace.empty()) {
            m_trace.reset(new TraceFile(m_options.trace));
            if (!m_trace->IsOpen()) {
                Complain("cannot open trace file " + m_options.trace);
                return false;
            }
            m_session.SetTrace(m_trace.get());
        }
        if (!m_session.Open(m_options.device, m_boardType))
            return false;
        m_errors.device = m_options.device;
        if (m_address < 0)
            return true;
        if (!m_session.SetModule(m_address))
            return false;
        // The module answers the address at once; silence means no module.
        if (m_session.LastAnswer().empty()) {
            Complain(m_options.device + ": no answer to the module address " +
                     std::to_string(m_address));
            return false;
        }
        return true;
    }

    int Read(const std::vector<int> &channels)
    {
        std::vector<ChannelState> states;
        if (!ReadAll(channels, states))
            return EXIT_TROUBLE;
        PrintTable(m_boardType, states);
        return EXIT_SAME;
    }

    int Save(const std::string &file)
    {
        std::vector<int> channels;
        for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
            channels.push_back(ch);
        std::vector<ChannelState> states;
        if (!ReadAll(channels, states))
            return EXIT_TROUBLE;
        SetupHeader header;
        header.boardType = m_boardType;
        header.moduleAddress = m_address;
        header.writtenAt = LocalTimeText(std::time(nullptr));
        header.program = std::string(PROGRAM) + " " + VERSION;
        const std::string text = FormatSetup(header, states);
        if (file == "-") {
            std::cout << text << std::flush;
            if (!std::cout) {
                Complain("cannot write the setup to standard output");
                return EXIT_TROUBLE;
            }
            return EXIT_SAME;
        }
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            Complain("cannot write " + file);
            return EXIT_TROUBLE;
        }
        return EXIT_SAME;
    }

    int Apply(const std::string &file, const std::vector<CommandLine> &lines)
    {
        bool silent = false;
        const std::vector<LineIssue> issues =
            m_session.ApplyLines(lines, m_progress.For("applying lines"), true, &silent);
        m_progress.Clear();
        for (const LineIssue &issue : issues)
            Complain(Where(file, issue.index) + ": '" + QuotedLine(issue.line) +
                     "': " + issue.what);
        if (silent) {
            Complain(m_options.device + ": the module does not answer; " + file +
                     " applied only up to that line");
            return EXIT_TROUBLE;
        }
        return issues.empty() ? EXIT_SAME : EXIT_DIFFERENT;
    }

    int Verify(const std::string &file, const std::vector<CommandLine> &lines)
    {
        const SetupTarget target = ComputeTarget(m_boardType, lines);
        if (target.unknownChannel) {
            Complain(Where(file, target.unknownChannelLine) +
                     ": a setting before any N line: the channel it goes to is not known");
            return EXIT_TROUBLE;
        }
        // The file's own module address is the one its settings go to.
        if (target.moduleAddress >= 0 && target.moduleAddress != m_address &&
            !m_session.SetModule(target.moduleAddress))
            return EXIT_TROUBLE;
        for (const LineProblem &problem : target.problems)
            Complain(Where(file, problem.index) + ": '" + QuotedLine(problem.line) + "': " +
                     problem.what);
        std::vector<ChannelState> states;
        if (!ReadAll(TouchedChannels(target), states))
            return EXIT_TROUBLE;
        const std::vector<Difference> differences = CompareWithTarget(m_boardType, target, states);
        for (const Difference &difference : differences)
            std::cout << DifferenceText(m_boardType, difference) << '\n';
        std::cout << std::flush;
        return differences.empty() && target.problems.empty() ? EXIT_SAME : EXIT_DIFFERENT;
    }

    int Send(const std::vector<std::string> &lines)
    {
        int result = EXIT_SAME;
        for (const std::string &argument : lines) {
            const std::u32string line = TrimLeft(DecodeText(argument));
            const ModuleSession::LineResult sent = m_session.SendLine(line, "");
            if (sent == ModuleSession::LINE_EMPTY)
                continue;
            if (sent != ModuleSession::LINE_SENT) {
                result = EXIT_DIFFERENT;
                continue;
            }
            const std::string answer = m_session.LastAnswer();
            PrintAnswer(answer);
            std::string bytes;
            EncodeCommandLine(line, bytes);
            const std::string raw = Q4729_get_last_answer(m_session.Device());
            if (raw.empty() || IsErrorAnswer(AnswerBody(raw, bytes)))
                result = EXIT_DIFFERENT;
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
            m_session.SelectChannel(m_muxOut);
        return ok;
    }

    static void PrintAnswer(const std::string &answer)
    {
        std::string line;
        for (char c : answer) {
            if (c == '\r' || c == '\n') {
                if (!line.empty())
                    std::cout << line << '\n';
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty())
            std::cout << line << '\n';
        std::cout << std::flush;
    }

    const Options &m_options;
    int m_boardType;
    int m_address;
    int m_muxOut;
    StderrErrors m_errors;
    ModuleSession m_session;
    std::unique_ptr<TraceFile> m_trace;
    ProgressLine m_progress;
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    CLI::App app{"Saves, applies, verifies and compares the setup of a Q4729 module.\n"
                 "Defaults come from the Q4729Demo settings (~/.Q4729Demo).\n"
                 "Exit status: 0 no difference, 1 a line failed or a difference, 2 trouble.",
                 PROGRAM};
    app.set_version_flag("--version", std::string(PROGRAM) + " " + VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    app.add_option("--device", options.device,
                   "device to open (default: DEVICE_ID of the settings)");
    app.add_option("--board", options.board, "board variant A or B (default: BOARD_TYPE)");
    app.add_option("--address", options.address,
                   "module address 0-16, sent first (default: DEFAULT_MODULE_ADDRESS)")
        ->check(CLI::Range(0, MAX_MODULE_ADDRESS));
    app.add_option("--trace", options.trace, "append a wire trace to FILE");

    CLI::App *read = app.add_subcommand("read", "print the channels' settings as a table");
    read->add_option("--channels", options.channels, "channels such as 0-3,7,12-15 (default all)");
    CLI::App *save = app.add_subcommand("save", "read all channels, write a setup file");
    save->add_option("FILE", options.file, "setup file to write, - for standard output")
        ->required();
    CLI::App *apply =
        app.add_subcommand("apply", "send a command file line by line, verifying each answer");
    apply->add_option("FILE", options.file, "command file, - for standard input")->required();
    CLI::App *verify = app.add_subcommand(
        "verify", "compare the module with what the file would set; write nothing");
    verify->add_option("FILE", options.file, "command file, - for standard input")->required();
    CLI::App *send = app.add_subcommand("send", "send typed command lines, print each answer");
    send->add_option("LINE", options.lines, "command lines such as C120 or N3")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        Complain(std::string(e.what()) + " (see q4729ctl --help)");
        return EXIT_TROUBLE;
    }

    const q4729ctl::StoredSettings stored = q4729ctl::LoadStoredSettings();
    if (options.device.empty())
        options.device = stored.deviceId;
    int boardType = stored.boardType;
    if (!options.board.empty() && !ParseBoard(options.board, boardType)) {
        Complain("--board wants A or B, not '" + options.board + "'");
        return EXIT_TROUBLE;
    }
    int address = options.address;
    if (address < 0 && stored.hasAddress)
        address = stored.moduleAddress;
    if (address > MAX_MODULE_ADDRESS) {
        Complain("DEFAULT_MODULE_ADDRESS " + std::to_string(address) +
                 " of the settings is no module address 0-16");
        return EXIT_TROUBLE;
    }
    int muxOut = stored.muxOut;
    if (muxOut < 0 || muxOut >= CHANNEL_COUNT)
        muxOut = 0;
    if (options.device.empty()) {
        Complain("no device: give --device NAME or set DEVICE_ID in ~/.Q4729Demo");
        return EXIT_TROUBLE;
    }

    std::vector<int> channels;
    if (*read) {
        std::string error;
        if (options.channels.empty()) {
            for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
                channels.push_back(ch);
        } else if (!q4729ctl::ParseChannelList(options.channels, channels, error)) {
            Complain("--channels: " + error);
            return EXIT_TROUBLE;
        }
    }
    std::vector<CommandLine> lines;
    if (*apply || *verify) {
        const std::string name = options.file == "-" ? std::string("standard input") : options.file;
        int fileBoard = -1;
        if (!ReadInput(options.file, lines, fileBoard)) {
            Complain("cannot read " + name);
            return EXIT_TROUBLE;
        }
        if (fileBoard >= 0 && fileBoard != boardType) {
            Complain(name + " is a setup of a " + BoardName(fileBoard) + ", the module is a " +
                     BoardName(boardType) + " (--board or BOARD_TYPE)");
            return EXIT_TROUBLE;
        }
    }

    Ctl ctl(options, boardType, address, muxOut);
    if (!ctl.Connect())
        return EXIT_TROUBLE;
    if (*read)
        return ctl.Read(channels);
    if (*save)
        return ctl.Save(options.file);
    if (*apply)
        return ctl.Apply(options.file, lines);
    if (*verify)
        return ctl.Verify(options.file, lines);
    return ctl.Send(options.lines);
}
