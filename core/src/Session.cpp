#include "q4729core/Session.h"

#include "q4729core/Text.h"
#include "q4729/protocol.h"
#include "q4729/status_parser.h"

#include <algorithm>
#include <cstring>

namespace q4729core {

ModuleSession::Scope::Scope(ModuleSession &session) : m_session(session)
{
    if (m_session.m_depth++ == 0 && m_session.m_hold)
        m_session.m_hold->BeginHold();
}

ModuleSession::Scope::~Scope()
{
    if (--m_session.m_depth == 0 && m_session.m_hold)
        m_session.m_hold->EndHold();
}

namespace {

// Bytes of a line or an answer for a one-line message: control bytes
// escaped, a long answer cut.
std::string Shown(const std::string &bytes)
{
    const std::size_t most = 80;
    std::string text = EscapeBytes(bytes.data(), std::min(bytes.size(), most));
    if (bytes.size() > most)
        text += "...";
    return text;
}

} // namespace

std::string FaultText(const FaultReport &report)
{
    std::string line = report.sent;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const std::string what = line.empty() ? std::string() : "'" + Shown(line) + "': ";
    switch (report.fault) {
    case Fault::NONE:
        break;
    case Fault::NOT_SENT:
        return "a value the board variant does not take was not sent";
    case Fault::LINK_LOST:
        return what + "the link to the module is lost (the device hung up or the connection closed)";
    case Fault::NO_ANSWER:
        return what + "no answer from the module";
    case Fault::REFUSED:
        return what + "the module refused the line (it answered Error)";
    case Fault::UNREADABLE:
        if (report.otherVariant >= 0)
            return what + "the answer is the status line of a " + BoardName(report.otherVariant) +
                   ", not of a " + BoardName(1 - report.otherVariant);
        if (report.channel >= 0)
            return what + "the module answered with the status line of channel " +
                   std::to_string(report.channel);
        return what + "the answer could not be read: '" +
               Shown(q4729::answer_body(report.answer, report.sent)) + "'";
    }
    return what + "no failure";
}

std::string IssueText(const LineIssue &issue)
{
    return "[" + std::to_string(issue.index) + "] '" + QuotedLine(issue.line) + "': " + issue.what;
}

std::string IssuesMessage(const std::vector<LineIssue> &issues, Translate translate)
{
    std::string text = Tr(translate, "The module did not confirm these lines of the download:");
    for (const LineIssue &issue : issues)
        text += "\n" + IssueText(issue);
    return text;
}

ModuleSession::ModuleSession(LogSink *log, ErrorSink *errors)
    : ModuleSession(nullptr, log, errors)
{
}

ModuleSession::ModuleSession(Q4729_device *device, LogSink *log, ErrorSink *errors)
    : m_device(device != nullptr ? device : &m_own),
      m_ownsDevice(device == nullptr),
      m_open(false),
      m_log(log),
      m_errors(errors),
      m_trace(nullptr),
      m_hold(nullptr),
      m_translate(nullptr),
      m_depth(0),
      m_faultUndecided(false)
{
    std::memset(&m_own, 0, sizeof m_own);
    m_own.board_type = BOARD_B;
}

ModuleSession::~ModuleSession()
{
    if (m_open && m_ownsDevice)
        Q4729_close(m_device);
}

void ModuleSession::Log(const std::string &text, int kind)
{
    if (m_log)
        m_log->WriteLog(text, kind);
}

void ModuleSession::Fail(const std::string &message)
{
    if (m_errors)
        m_errors->ReportError(message);
    Log(message, LOG_MESSAGE);
}

std::string ModuleSession::LastAnswer()
{
    const char *answer = Q4729_get_last_answer(m_device);
    return Latin1ToUtf8(answer != nullptr ? answer : "");
}

void ModuleSession::LogAnswer() { Log(LastAnswer(), LOG_ANSWER); }

bool ModuleSession::Open(const std::string &deviceName, int boardType)
{
    Scope scope(*this);
    if (m_open)
        Close();
    if (!Q4729_open(m_device, deviceName.c_str(), boardType)) {
        Fail(T("Unable to open communication device: ") + deviceName);
        return false;
    }
    m_open = true;
    m_deviceName = deviceName;
    Log(T("Communication device opened: ") + deviceName, LOG_MESSAGE);
    return true;
}

bool ModuleSession::Close()
{
    Scope scope(*this);
    if (!Q4729_close(m_device)) {
        Fail(T("Unable to close communication device: ") + m_deviceName);
        return false;
    }
    m_open = false;
    Log(T("Communication device closed"), LOG_MESSAGE);
    return true;
}

bool ModuleSession::Exchange(const std::string &bytes, int32_t timeoutMs,
                             const std::string &sendFailedText)
{
    return Transfer(bytes, timeoutMs, sendFailedText) == LINE_SENT;
}

ModuleSession::LineResult ModuleSession::Transfer(const std::string &bytes, int32_t timeoutMs,
                                                  const std::string &sendFailedText)
{
    Scope scope(*this);
    NoteFault(Fault::NONE, bytes);
    const int sent = send_buffer(m_device, bytes.data(), static_cast<uint16_t>(bytes.size()));
    if (!sent) {
        NoteFault(Fault::LINK_LOST, bytes);
        Fail(sendFailedText);
        return LINE_SEND_FAILED;
    }
    if (m_trace)
        m_trace->Trace('>', bytes.data(), bytes.size());
    uint16_t count = Q4729_ANSWER_SIZE - 1;
    const int received = receive_buffer(m_device, m_device->answer, &count, timeoutMs);
    if (m_trace && m_device->answer)
        m_trace->Trace('<', m_device->answer, count);
    if (!received) {
        NoteFault(Fault::LINK_LOST, bytes);
        Fail(T("Error while receiving answer "));
        return LINE_RECEIVE_FAILED;
    }
    m_device->answer_length = count;
    LogAnswer();
    return LINE_SENT;
}

ModuleSession::LineExchange ModuleSession::SendLine(const std::u32string &line,
                                                    const std::string &number)
{
    Scope scope(*this);
    LineExchange exchange;
    std::string bytes;
    if (!EncodeCommandLine(line, bytes)) {
        NoteFault(Fault::NONE, std::string());
        Fail(T("Bad input line: [") + number + T("] '") + QuotedLine(line) + "'");
        exchange.result = LINE_BAD;
        return exchange;
    }
    if (line.empty())
        return exchange;
    exchange.isCommand = ParseCommand(m_device->board_type, line, exchange.command);
    exchange.result = Transfer(bytes, AnswerTimeout(line),
                               T("Error while sending command: [") + number + T("] '") +
                                   ToUtf8(line) + "\r" + "'");
    if (exchange.result == LINE_SEND_FAILED)
        return exchange;
    exchange.sent = bytes;
    if (exchange.result == LINE_SENT) {
        const char *answer = Q4729_get_last_answer(m_device);
        exchange.answer = answer != nullptr ? answer : "";
        exchange.refused = q4729::is_error_answer(q4729::answer_body(exchange.answer, bytes));
    }
    return exchange;
}

void ModuleSession::TraceLibraryExchange()
{
    if (!m_trace || !m_device->command_text || !m_device->answer)
        return;
    const std::size_t sent = std::strlen(m_device->command_text);
    if (sent == 0)
        return; // refused before anything went out
    m_trace->Trace('>', m_device->command_text, sent);
    int32_t length = m_device->answer_length;
    if (length < 0)
        length = 0;
    if (length > Q4729_ANSWER_SIZE - 1)
        length = Q4729_ANSWER_SIZE - 1;
    m_trace->Trace('<', m_device->answer, static_cast<std::size_t>(length));
}

template <typename Call> int ModuleSession::LibraryCall(Call call)
{
    // The library leaves its last line in command_text; emptied first, it
    // tells whether this call sent one.
    if (m_device->command_text)
        m_device->command_text[0] = '\0';
    NoteFault(Fault::NONE, std::string());
    const int ok = call();
    if (!ok)
        NoteLibraryFault();
    TraceLibraryExchange();
    return ok;
}

void ModuleSession::NoteFault(Fault fault, const std::string &sent)
{
    m_fault = FaultReport();
    m_fault.fault = fault;
    m_fault.sent = sent;
    if (fault != Fault::NONE) {
        const char *answer = Q4729_get_last_answer(m_device);
        m_fault.answer = answer != nullptr ? answer : "";
    }
    m_faultUndecided = false;
}

void ModuleSession::NoteLibraryFault()
{
    const std::string sent = m_device->command_text ? m_device->command_text : "";
    if (sent.empty()) {
        NoteFault(Fault::NOT_SENT, sent);
        return;
    }
    NoteFault(Fault::UNREADABLE, sent);
    if (m_fault.answer.empty()) {
        // Silence, or a link that failed under the call: LastFault looks.
        m_fault.fault = Fault::NO_ANSWER;
        m_faultUndecided = true;
        return;
    }
    if (q4729::is_error_answer(q4729::answer_body(m_fault.answer, sent))) {
        m_fault.fault = Fault::REFUSED;
        return;
    }
    // A status line of the right variant that the call still refused names
    // another channel; else it may be the other variant's.
    const int board = m_device->board_type;
    Q4729_channel_status status = Q4729_channel_status();
    if (q4729::parse_status_text(m_fault.answer.c_str(), sent.c_str(), board, &status))
        m_fault.channel = status.channel;
    else if (q4729::parse_status_text(m_fault.answer.c_str(), sent.c_str(), 1 - board, &status))
        m_fault.otherVariant = 1 - board;
    else
        m_faultUndecided = true; // the echo alone, then a link that closed?
}

FaultReport ModuleSession::LastFault()
{
    if (m_faultUndecided) {
        m_faultUndecided = false;
        // A link that is gone fails the first read at once; a live one
        // waits for a byte that does not come (up to two seconds).
        char byte = 0;
        uint16_t count = 1;
        if (!receive_buffer(m_device, &byte, &count, 0))
            m_fault.fault = Fault::LINK_LOST;
    }
    return m_fault;
}

bool ModuleSession::SetModule(int address)
{
    return SendModule(address, [&] {
        return Q4729_set_module(m_device, static_cast<uint8_t>(address));
    });
}

bool ModuleSession::SwitchModule(int address)
{
    return SendModule(address, [&] {
        return Q4729B_send_cmd(m_device, CMD_MODULE, static_cast<uint8_t>(address), nullptr);
    });
}

template <typename Call> bool ModuleSession::SendModule(int address, Call call)
{
    Scope scope(*this);
    if (LibraryCall(call)) {
        LogAnswer();
        return true;
    }
    Fail(T("Error while sending module address ") + std::to_string(address));
    LogAnswer();
    return false;
}

bool ModuleSession::Select(int channel, Q4729_channel_status *record, const std::string &failedNote)
{
    if (!LibraryCall([&] {
            return Q4729_set_channel(m_device, static_cast<uint8_t>(channel & 0xff), record);
        })) {
        Fail(T("Error while writing channel id ") + std::to_string(channel) + failedNote);
        LogAnswer();
        return false;
    }
    LogAnswer();
    return true;
}

bool ModuleSession::SelectChannel(int channel)
{
    Scope scope(*this);
    return Select(channel, nullptr, std::string());
}

bool ModuleSession::ReadChannel(int channel, Q4729_channel_status &status)
{
    Scope scope(*this);
    Q4729_channel_status read = Q4729_channel_status();
    if (!Select(channel, &read, std::string()))
        return false;
    status = read;
    return true;
}

bool ModuleSession::Export()
{
    Scope scope(*this);
    const bool ok = LibraryCall([&] { return Q4729_export(m_device); }) != 0;
    if (!ok)
        Fail(T("Error while sending export command "));
    LogAnswer();
    return ok;
}

bool ModuleSession::UseBoardType(int boardType)
{
    if (!m_open || !IsKnownBoard(boardType))
        return false;
    m_device->board_type = boardType;
    m_device->command_table = q4729::command_table(boardType);
    return true;
}

bool ModuleSession::WriteChannel(int channel, const std::vector<WriteStep> &plan,
                                 const std::string &failedNote, Q4729_channel_status *answered)
{
    Scope scope(*this);
    if (!Select(channel, nullptr, failedNote))
        return false;

    const int board = m_device->board_type;
    for (const WriteStep &step : plan) {
        const ParamInfo &info = Info(board, step.param);
        Q4729_channel_status status = Q4729_channel_status();
        if (!LibraryCall([&] { return info.write(m_device, step.value, &status); })) {
            Fail(FailedText(board, step.param, step.value, m_translate) + failedNote);
            LogAnswer();
            return false;
        }
        LogAnswer();
        if (answered != nullptr)
            *answered = status;
        const int readBack = StatusValue(status, step.param);
        if (readBack != step.value)
            Fail(MismatchText(board, step.param, step.value, readBack, m_translate));
    }
    return true;
}

bool ModuleSession::CheckAnswer(const CommandLine &line, const LineExchange &exchange,
                                LineIssue &issue)
{
    issue = LineIssue{line.index, line.text, -1, std::string()};
    const std::string &answer = exchange.answer;
    const std::string body = q4729::answer_body(answer, exchange.sent);
    if (answer.empty()) {
        issue.what = "no answer";
        return false;
    }
    issue.answered = true;
    if (exchange.refused) {
        issue.refused = true;
        issue.what = "module answered: " + Latin1ToUtf8(body);
        return false;
    }
    const int board = m_device->board_type;
    const Command &command = exchange.command;
    if (!exchange.isCommand ||
        (command.kind != Command::CHANNEL && command.kind != Command::SETTING))
        return true; // nothing in the answer to hold it against
    Q4729_channel_status status = Q4729_channel_status();
    if (!q4729::parse_status_text(answer.c_str(), exchange.sent.c_str(), board, &status)) {
        issue.what = "no status line in the answer: " + Latin1ToUtf8(body);
        return false;
    }
    issue.channel = status.channel;
    if (command.kind == Command::CHANNEL) {
        if (status.channel == command.value)
            return true;
        issue.what = "module reported channel " + std::to_string(status.channel);
        return false;
    }
    const int reported = StatusValue(status, command.param);
    if (reported == command.value)
        return true;
    issue.what = "channel " + std::to_string(status.channel) + ": " +
                 Info(board, command.param).label + " set " + std::to_string(command.value) +
                 ", module reported " + std::to_string(reported);
    return false;
}

ApplyReport ModuleSession::ApplyLines(const std::vector<CommandLine> &lines, const ApplyRun &run)
{
    Scope scope(*this);
    ApplyReport report;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        report.next = i;
        if (run.stop && run.stop()) {
            report.end = ApplyReport::End::STOPPED;
            return report;
        }
        const CommandLine &line = lines[i];
        if (run.progress)
            run.progress(i, lines.size());
        const LineExchange exchange = SendLine(line.text, std::to_string(line.index));
        const LineResult result = exchange.result;
        if (result == LINE_EMPTY)
            continue;
        if (result != LINE_SENT) {
            const char *what = result == LINE_BAD ? "cannot be sent as it is written"
                               : result == LINE_SEND_FAILED ? "sending failed"
                                                            : "receiving the answer failed";
            report.issues.push_back(LineIssue{line.index, line.text, -1, what});
            if (run.endAtLostLink && result != LINE_BAD) {
                report.end = ApplyReport::End::GONE;
                report.next = i + 1;
                return report;
            }
            continue;
        }
        LineIssue issue;
        if (!CheckAnswer(line, exchange, issue))
            report.issues.push_back(issue);
        if (run.endAtSilence && m_device->answer_length == 0) {
            report.end = ApplyReport::End::GONE;
            report.next = i + 1;
            return report;
        }
    }
    report.next = lines.size();
    if (run.progress)
        run.progress(lines.size(), lines.size());
    return report;
}

} // namespace q4729core
