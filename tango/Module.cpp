#include "Module.h"

#include "CtlSupport.h"

#include "q4729/protocol.h"
#include "q4729/status_parser.h"
#include "q4729core/CommandFile.h"
#include "q4729core/Setup.h"
#include "q4729core/Text.h"

#include <map>

using namespace q4729core;

namespace q4729ds {

namespace {

const char PROGRAM[] = "Q4729DS " Q4729_VERSION;

std::vector<int> AllChannels()
{
    std::vector<int> channels;
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
        channels.push_back(ch);
    return channels;
}

std::string Joined(const std::vector<std::string> &parts)
{
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : "; ") + q4729ctl::OneLine(part);
    return text;
}

// A file line in a message: "FILE:LINE: 'TEXT': WHAT" (lines counted from 1,
// as an editor shows them).
std::string AtLine(const std::string &path, std::size_t index, const std::u32string &line,
                   const std::string &what)
{
    return q4729ctl::OneLine(path) + ":" + std::to_string(index + 1) + ": '" +
           q4729ctl::OneLine(QuotedLine(line)) + "': " + q4729ctl::OneLine(what);
}

} // namespace

std::shared_ptr<Line> Line::For(const std::string &device)
{
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<Line>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    std::shared_ptr<Line> line = registry[device].lock();
    if (!line) {
        line = std::make_shared<Line>();
        registry[device] = line;
    }
    return line;
}

Line::Line() : m_session(nullptr, &m_reports) {}

std::vector<std::string> Line::TakeReports()
{
    std::vector<std::string> reports;
    reports.swap(m_reports.messages);
    return reports;
}

// One operation on the line: holds it, connects and selects the module, and
// notes the module's last answer when it ends, whichever way.
class Module::Operation
{
public:
    explicit Operation(Module &module) : m_module(module), m_lock(module.m_line->Mutex())
    {
        module.m_line->TakeReports(); // another module's, or a failure already told
        module.Connect();
    }
    ~Operation()
    {
        if (m_module.m_line->Session().IsOpen())
            m_module.m_lastAnswer = m_module.m_line->Session().LastAnswer();
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    // The operation went well: the module is ON.
    void Done()
    {
        m_module.m_state = ModuleState::ON;
        m_module.m_failure.clear();
    }

private:
    Module &m_module;
    std::lock_guard<std::mutex> m_lock;
};

Module::Module(const ModuleConfig &config) : m_config(config), m_line(Line::For(config.device)) {}

std::string Module::StatusText() const
{
    const std::string where =
        (m_config.address >= 0 ? "The module at address " + std::to_string(m_config.address)
                               : std::string("The module")) +
        " on " + q4729ctl::OneLine(m_config.device);
    switch (m_state) {
    case ModuleState::UNKNOWN:
        return where + " has not been read yet (ReadAll reads it).";
    case ModuleState::ON:
        return where + " answers.";
    case ModuleState::FAULT:
        break;
    }
    return where + ": " + m_failure + "\nThe module's last answer: " +
           (m_lastAnswer.empty() ? std::string("none") : "'" + q4729ctl::OneLine(m_lastAnswer) + "'");
}

void Module::Fail(const std::string &why)
{
    if (m_line->Session().IsOpen())
        m_lastAnswer = m_line->Session().LastAnswer();
    m_state = ModuleState::FAULT;
    m_failure = why;
    throw Failure(why);
}

std::string Module::FaultWhy()
{
    ModuleSession &session = m_line->Session();
    const FaultReport fault = session.LastFault();
    std::vector<std::string> reports = m_line->TakeReports();
    if (fault.fault == Fault::LINK_LOST) {
        // Opened again by the next operation (a ser2net peer or a device
        // that comes back).
        m_lastAnswer = session.LastAnswer();
        session.Close();
        m_line->TakeReports();
        m_line->selected = Line::NOBODY;
    }
    if (fault.fault != Fault::NONE)
        return FaultText(fault);
    return reports.empty() ? std::string("the exchange with the module failed") : Joined(reports);
}

void Module::Connect()
{
    ModuleSession &session = m_line->Session();
    if (!session.IsOpen()) {
        m_line->selected = Line::NOBODY;
        if (!session.Open(m_config.device, m_config.boardType))
            Fail(Joined(m_line->TakeReports()));
    }
    session.UseBoardType(m_config.boardType);
    if (m_config.address < 0 || m_line->selected == m_config.address)
        return;
    // Whatever happens now, no module of the line is known to be selected.
    m_line->selected = Line::NOBODY;
    const std::string address = std::to_string(m_config.address);
    ModuleReply reply = ModuleReply::SILENT;
    if (!SelectModule(session, m_config.address, reply, ModuleWait::SILENCE))
        Fail(FaultWhy());
    // The module of the address answers it; the echo alone is the line's.
    if (reply == ModuleReply::SILENT)
        Fail("no module answers the address " + address);
    if (reply == ModuleReply::REFUSED)
        Fail("the module address " + address + " was refused: " +
             q4729ctl::OneLine(session.LastAnswer()));
    m_line->selected = m_config.address;
}

void Module::Take(int channel, const Q4729_channel_status &status, Clock::time_point when)
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        return;
    for (int p = 0; p < PARAM_COUNT; ++p) {
        Values &values = m_values[p];
        values.value[channel] = StatusValue(status, static_cast<Param>(p));
        values.known[channel] = true;
        values.time = when;
    }
}

std::vector<ChannelState> Module::Held(const std::vector<int> &channels) const
{
    std::vector<ChannelState> states;
    for (int channel : channels) {
        Q4729_channel_status status = Q4729_channel_status();
        status.channel = channel;
        for (int p = 0; p < PARAM_COUNT; ++p)
            SetStatusValue(status, static_cast<Param>(p), m_values[p].value[channel]);
        states.push_back(ChannelState{channel, status});
    }
    return states;
}

void Module::ForgetSettings()
{
    for (Values &values : m_values)
        values.known.fill(false);
}

void Module::ReadChannels(const std::vector<int> &channels)
{
    ModuleSession &session = m_line->Session();
    for (int channel : channels) {
        Q4729_channel_status status = Q4729_channel_status();
        if (!session.ReadChannel(channel, status))
            Fail(FaultWhy());
        Take(channel, status, Clock::now());
    }
    RestoreMuxOut(!channels.empty());
}

void Module::RestoreMuxOut(bool moved)
{
    // The multiplexer output back where it was, as the window does after a
    // read-back.
    if (moved && !m_line->Session().SelectChannel(m_muxOut))
        Fail(FaultWhy());
}

void Module::ReadAll()
{
    Operation operation(*this);
    ReadChannels(AllChannels());
    operation.Done();
}

void Module::WriteSetting(Param param, const int *values, std::size_t count)
{
    const ParamInfo &info = Info(m_config.boardType, param);
    if (count > static_cast<std::size_t>(CHANNEL_COUNT))
        throw Failure("at most " + std::to_string(CHANNEL_COUNT) + " values, one per channel");
    for (std::size_t ch = 0; ch < count; ++ch)
        if (values[ch] < info.minValue || values[ch] > info.maxValue)
            throw Failure(std::string(info.label) + " of channel " + std::to_string(ch) + ": " +
                          std::to_string(values[ch]) + " is outside " +
                          std::to_string(info.minValue) + "-" + std::to_string(info.maxValue) +
                          "; nothing was sent");

    Operation operation(*this);
    ModuleSession &session = m_line->Session();
    std::vector<std::string> mismatches;
    bool sent = false;
    for (std::size_t ch = 0; ch < count; ++ch) {
        const Values &held = m_values[param];
        if (held.known[ch] && held.value[ch] == values[ch])
            continue;
        sent = true;
        const int channel = static_cast<int>(ch);
        Q4729_channel_status answered = Q4729_channel_status();
        if (!session.WriteChannel(channel, {WriteStep{param, values[ch]}}, std::string(), &answered))
            Fail(FaultWhy());
        Take(channel, answered, Clock::now());
        for (const std::string &report : m_line->TakeReports())
            mismatches.push_back("channel " + std::to_string(channel) + ": " + report);
    }
    RestoreMuxOut(sent);
    if (!mismatches.empty())
        Fail(Joined(mismatches));
    operation.Done();
}

void Module::WriteMuxOut(int channel)
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        throw Failure("MuxOut takes a channel 0-" + std::to_string(CHANNEL_COUNT - 1));
    Operation operation(*this);
    if (!m_line->Session().SelectChannel(channel))
        Fail(FaultWhy());
    m_muxOut = channel;
    operation.Done();
}

void Module::Export()
{
    Operation operation(*this);
    if (!m_line->Session().Export())
        Fail(FaultWhy());
    // What "X1" leaves in the module, as far as the last read-back knew
    // channel 0.
    for (Values &values : m_values) {
        values.value.fill(values.value[0]);
        values.known.fill(values.known[0]);
    }
    operation.Done();
}

std::string Module::Send(const std::string &text)
{
    const std::u32string line = TrimLeft(DecodeText(text));
    Operation operation(*this);
    ModuleSession &session = m_line->Session();
    const ModuleSession::LineExchange exchange = session.SendLine(line, "");
    switch (exchange.result) {
    case ModuleSession::LINE_EMPTY:
        operation.Done();
        return std::string();
    case ModuleSession::LINE_BAD:
        m_line->TakeReports();
        throw Failure("not sent: a command line holds at most " +
                      std::to_string(MAX_COMMAND_LINE) + " characters, each one byte");
    case ModuleSession::LINE_SEND_FAILED:
    case ModuleSession::LINE_RECEIVE_FAILED:
        Fail(FaultWhy());
    case ModuleSession::LINE_SENT:
        break;
    }
    if (exchange.isCommand && exchange.command.kind == Command::MODULE)
        m_line->selected = Line::NOBODY; // the typed address is not this device's to keep
    if (exchange.answer.empty())
        Fail("'" + q4729ctl::OneLine(QuotedLine(line)) + "': no answer from the module");
    if (exchange.isCommand && !exchange.refused) {
        if (exchange.command.kind == Command::CHANNEL)
            m_muxOut = exchange.command.value;
        // A channel's status line answers a select or a setting: the
        // settings then show it.
        Q4729_channel_status status = Q4729_channel_status();
        if ((exchange.command.kind == Command::CHANNEL ||
             exchange.command.kind == Command::SETTING) &&
            q4729::parse_status_text(exchange.answer.c_str(), exchange.sent.c_str(),
                                     m_config.boardType, &status))
            Take(status.channel, status, Clock::now());
    }
    operation.Done();
    return Latin1ToUtf8(exchange.answer);
}

void Module::SaveSetup(const std::string &path)
{
    q4729ctl::FileReplacement file;
    std::string why;
    if (!file.Begin(path, why))
        throw Failure("cannot save to '" + q4729ctl::OneLine(path) + "': " + q4729ctl::OneLine(why));
    {
        Operation operation(*this);
        ReadChannels(AllChannels());
        operation.Done();
    }
    SetupHeader header;
    header.boardType = m_config.boardType;
    header.moduleAddress = m_config.address;
    header.writtenAt = LocalTimeText(std::time(nullptr));
    header.program = PROGRAM;
    if (!file.Commit(FormatSetup(header, Held(AllChannels())), why))
        throw Failure("cannot write " + q4729ctl::OneLine(path) + ": " + q4729ctl::OneLine(why) +
                      "; the old file is as it was");
}

std::vector<CommandLine> Module::ReadFile(const std::string &path)
{
    std::string bytes;
    std::vector<CommandLine> lines;
    if (!ReadCommandBytes(path, bytes) || !ParseCommandBytes(bytes, lines))
        throw Failure("cannot read " + q4729ctl::OneLine(path));
    const int board = SetupBoard(bytes);
    if (board >= 0 && board != m_config.boardType)
        throw Failure(q4729ctl::OneLine(path) + " is a setup of a " + BoardName(board) +
                      ", the module is a " + BoardName(m_config.boardType));
    // This device's file goes to this device's module and no other.
    for (const CommandLine &line : lines) {
        Command command;
        if (ParseCommand(m_config.boardType, line.text, command) &&
            command.kind == Command::MODULE && command.value != m_config.address)
            throw Failure(AtLine(path, line.index, line.text,
                                 m_config.address >= 0
                                     ? "another module than this device's (address " +
                                           std::to_string(m_config.address) + ")"
                                     : std::string("this device has no Address to hold it against")) +
                          "; nothing was sent");
    }
    return lines;
}

long Module::ApplySetup(const std::string &path)
{
    const std::vector<CommandLine> lines = ReadFile(path);
    Operation operation(*this);
    bool stopped = false;
    std::vector<LineIssue> issues =
        m_line->Session().ApplyLines(lines, Progress(), true, &stopped);
    ForgetSettings();
    if (stopped) {
        const LineIssue &last = issues.back();
        Fail(FaultWhy() + " at " + AtLine(path, last.index, last.line, "applied only up to that line"));
    }
    m_line->TakeReports(); // each is counted in the result
    RestoreMuxOut(!lines.empty());
    operation.Done();
    return static_cast<long>(issues.size());
}

std::vector<std::string> Module::VerifySetup(const std::string &path)
{
    const std::vector<CommandLine> lines = ReadFile(path);
    const SetupTarget target = ComputeTarget(m_config.boardType, lines);
    if (target.unknownChannel)
        throw Failure(q4729ctl::OneLine(path) + ":" + std::to_string(target.unknownChannelLine + 1) +
                      ": a setting before any N line: the channel it goes to is not known");
    const std::vector<int> channels = TouchedChannels(target);
    if (channels.empty() && target.problems.empty())
        throw Failure(q4729ctl::OneLine(path) + " leaves no channel setting known: nothing to verify");

    std::vector<std::string> differences;
    for (const LineProblem &problem : target.problems)
        differences.push_back(AtLine(path, problem.index, problem.line, problem.what));
    Operation operation(*this);
    ReadChannels(channels);
    for (const Difference &difference :
         CompareWithTarget(m_config.boardType, target, Held(channels)))
        differences.push_back(DifferenceText(m_config.boardType, difference));
    operation.Done();
    return differences;
}

} // namespace q4729ds
