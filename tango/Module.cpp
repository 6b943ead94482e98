#include "Module.h"

#include "q4729/protocol.h"
#include "q4729/status_parser.h"
#include "q4729core/CommandFile.h"
#include "q4729core/Setup.h"
#include "q4729core/Text.h"

using namespace q4729core;

namespace q4729ds {

namespace {

const char PROGRAM[] = "Q4729DS " Q4729_VERSION;

std::string Joined(const std::vector<std::string> &parts)
{
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : "; ") + OneLine(part);
    return text;
}

// A file line in a message: "FILE:LINE: 'TEXT': WHAT".
std::string AtLine(const SetupSource &source, std::size_t index, const std::u32string &line,
                   const std::string &what)
{
    return source.At(index) + ": '" + OneLine(QuotedLine(line)) + "': " + OneLine(what);
}

} // namespace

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
    std::lock_guard<std::timed_mutex> m_lock;
};

Module::Module(const ModuleConfig &config)
    : m_config(config), m_line(SharedLine::For(config.device))
{
}

std::string Module::StatusText() const
{
    const std::string where =
        (m_config.address >= 0 ? "The module at address " + std::to_string(m_config.address)
                               : std::string("The module")) +
        " on " + OneLine(m_config.device);
    switch (m_state) {
    case ModuleState::UNKNOWN:
        return where + " has not been read yet (ReadAll reads it).";
    case ModuleState::ON:
        return where + " answers.";
    case ModuleState::FAULT:
        break;
    }
    return where + ": " + m_failure + "\nThe module's last answer: " +
           (m_lastAnswer.empty() ? std::string("none") : "'" + OneLine(m_lastAnswer) + "'");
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
        m_line->Selection().Forget();
    }
    if (fault.fault != Fault::NONE)
        return FaultText(fault);
    return reports.empty() ? std::string("the exchange with the module failed") : Joined(reports);
}

void Module::Connect()
{
    ModuleSession &session = m_line->Session();
    if (!session.IsOpen()) {
        m_line->Selection().Forget();
        if (!session.Open(m_config.device, m_config.boardType))
            Fail(Joined(m_line->TakeReports()));
    }
    session.UseBoardType(m_config.boardType);
    std::string why;
    if (!m_line->Selection().Select(session, m_config.address, ModuleWait::SILENCE, why)) {
        if (session.LastFault().fault != Fault::NONE)
            why = FaultWhy();
        Fail(why);
    }
}

std::vector<int> Module::Addresses() const
{
    return m_config.address >= 0 ? std::vector<int>{m_config.address} : std::vector<int>();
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
        throw Failure(LineNotSentText());
    case ModuleSession::LINE_SEND_FAILED:
    case ModuleSession::LINE_RECEIVE_FAILED:
        Fail(FaultWhy());
    case ModuleSession::LINE_SENT:
        break;
    }
    if (exchange.isCommand && exchange.command.kind == Command::MODULE)
        m_line->Selection().Forget(); // the typed address is not this device's to keep
    if (exchange.answer.empty())
        Fail("'" + OneLine(QuotedLine(line)) + "': no answer from the module");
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
    FileReplacement file;
    std::string why;
    if (!file.Begin(path, why))
        throw Failure(CannotSaveText(path, why));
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
    std::string message;
    if (!CommitSetup(file, path, FormatSetup(header, Held(AllChannels())), message))
        throw Failure(message);
}

SetupSource Module::ReadFile(const std::string &path)
{
    SetupSource source;
    std::string message;
    if (!ReadSetup(path, source, message) || !CheckSetupBoard(source, m_config.boardType, message))
        throw Failure(message);
    // This device's file goes to this device's module and no other.
    for (const CommandLine &line : source.lines) {
        Command command;
        if (ParseCommand(m_config.boardType, line.text, command) &&
            command.kind == Command::MODULE && command.value != m_config.address)
            throw Failure(AtLine(source, line.index, line.text,
                                 m_config.address >= 0
                                     ? "another module than this device's (address " +
                                           std::to_string(m_config.address) + ")"
                                     : std::string("this device has no Address to hold it against")) +
                          "; nothing was sent");
    }
    return source;
}

long Module::ApplySetup(const std::string &path)
{
    const SetupSource source = ReadFile(path);
    Operation operation(*this);
    const ApplyOutcome outcome = q4729core::ApplySetup(m_line->Session(), m_line->Selection(),
                                                       source, Addresses(), ModuleWait::SILENCE);
    ForgetSettings();
    if (outcome.stopped) {
        std::string why = outcome.failure.why;
        if (m_line->Session().LastFault().fault != Fault::NONE)
            why = FaultWhy();
        if (outcome.atLine)
            why += AppliedUpToText(source, outcome.stopIndex, outcome.stopLine);
        Fail(why);
    }
    m_line->TakeReports(); // each is counted in the result
    RestoreMuxOut(!source.lines.empty());
    operation.Done();
    return static_cast<long>(outcome.issues.size());
}

std::vector<std::string> Module::VerifySetup(const std::string &path)
{
    const SetupSource source = ReadFile(path);
    VerifyPlan plan;
    std::string message;
    if (!PlanVerify(source, m_config.boardType, Addresses(), plan, message))
        throw Failure(message);

    std::vector<std::string> differences;
    for (const LineProblem &problem : plan.problems)
        differences.push_back(AtLine(source, problem.index, problem.line, problem.what));
    Operation operation(*this);
    for (const VerifyJob &job : plan.jobs) {
        const std::vector<int> channels = TouchedChannels(job.target);
        ReadChannels(channels);
        for (const Difference &difference :
             CompareWithTarget(m_config.boardType, job.target, Held(channels)))
            differences.push_back(DifferenceText(m_config.boardType, difference));
    }
    operation.Done();
    return differences;
}

} // namespace q4729ds
