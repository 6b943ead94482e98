/*
 * Runs the exchanges with a module on one library device and keeps the fault of the last one.
 * Transfer sends raw bytes for SendLine and, through it, ApplyLines; LibraryCall wraps the
 * library's own calls for selecting, exporting and writing settings. Both probe the serial lock
 * first, run the blocking work through Blocking, and set m_answerStart and m_fault. LastAnswer and
 * LastFault read that state, so they speak of the latest exchange only. Fail reads m_fault too, so
 * the fault has to be noted before it is called.
 */
#include "q4729core/Session.h"

#include "q4729core/Text.h"
#include "q4729/answer_check.h"
#include "q4729/named_lock.h"
#include "q4729/protocol.h"
#include "q4729/status_parser.h"

#include <algorithm>
#include <cstring>

namespace q4729core {

ModuleSession::Scope::Scope(ModuleSession &session) : m_session(session)
{
    // Only the outermost scope begins the hold: ApplyLines takes the depth to 1, SendLine and
    // Transfer inside it to 2 and 3, and the line stays held between the lines of a download.
    if (m_session.m_depth++ == 0 && m_session.m_hold)
        m_session.m_hold->BeginHold();
}

ModuleSession::Scope::~Scope()
{
    // Counted down before the test, so the scope that brings the depth back to 0 ends the hold, on
    // an early return as well.
    if (--m_session.m_depth == 0 && m_session.m_hold)
        m_session.m_hold->EndHold();
}

namespace {

// Bytes of a line or an answer for a one-line message: control bytes
// escaped, a long answer cut.
std::string Shown(const std::string &bytes)
{
    // Counts raw bytes, before escaping: 80 carriage returns show as 160 characters.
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
    // The carriage return is framing; without it the message quotes 'M3' as it was typed.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const std::string what = line.empty() ? std::string() : "'" + Shown(line) + "': ";
    switch (report.fault) {
    case Fault::NONE:
        break;
    case Fault::NOT_SENT:
        return "a value the board variant does not take was not sent";
    case Fault::LOCK_HELD:
        return what + "not sent: another program holds the serial lock " +
               q4729::platform::lock_name;
    case Fault::LINK_LOST:
        return what + "the link to the module is lost (the device hung up or the connection closed)";
    case Fault::NO_ANSWER:
        return what + "no answer from the module";
    case Fault::REFUSED:
        return what + "the module refused the line (it answered Error)";
    case Fault::UNREADABLE:
        // The first detail that is set words the message. NoteLibraryFault fills in the one that
        // belongs to its verdict; with none set, the answer itself is quoted.
        if (report.noEcho)
            return what + "the answer does not echo the line: '" + Shown(report.answer) + "'";
        if (!report.field.empty())
            return what + "the answer reports " + Shown(report.field) + ", which is out of range";
        // 1 - type names the other variant, which holds only while the two board types are 0 and
        // 1.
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

// A device passed in is used but not owned: the destructor leaves it open, though Open and Close
// act on it like on the session's own. Without one the session works on m_own.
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
      m_faultUndecided(false),
      m_answerStart(0),
      m_lock(q4729::platform::lock_create(q4729::platform::lock_name))
{
    // m_device may already point at m_own; only its address was taken before the bytes are
    // cleared. The board type gives lines a command table to be parsed by before any open.
    std::memset(&m_own, 0, sizeof m_own);
    m_own.board_type = BOARD_B;
}

ModuleSession::~ModuleSession()
{
    if (m_open && m_ownsDevice)
        Q4729_close(m_device);
    q4729::platform::lock_destroy(m_lock);
}

// A probe only: the lock is released again before this returns, whatever the result. When the lock
// is not free within lock_wait_ms, the fault is noted here and the caller just calls Fail with its
// own text.
bool ModuleSession::LockFree(const std::string &sent)
{
    // Taken and let go in one call: a lock may belong to the thread that
    // took it.
    if (Blocking([this] {
            if (!q4729::platform::lock_acquire(m_lock, q4729::platform::lock_wait_ms))
                return 0;
            q4729::platform::lock_release(m_lock);
            return 1;
        })) {
        return true;
    }
    NoteFault(Fault::LOCK_HELD, sent);
    return false;
}

void ModuleSession::Log(const std::string &text, int kind)
{
    if (m_log)
        m_log->WriteLog(text, kind);
}

// A LOCK_HELD left over from an earlier exchange would add its sentence to an unrelated message,
// so paths that fail for another reason note their own fault, or NONE, first.
void ModuleSession::Fail(const std::string &message)
{
    // The operation's own words, and why nothing was sent where another
    // program kept the line's lock.
    const std::string text =
        m_fault.fault == Fault::LOCK_HELD
            ? message + "\n" + T("Another program holds the serial lock DOD_MUTEX; nothing was sent.")
            : message;
    if (m_errors)
        m_errors->ReportError(text);
    Log(text, LOG_MESSAGE);
}

std::string ModuleSession::LastAnswer()
{
    // The answer is cut at its echo, and a start beyond the text gives an empty string. The result
    // is UTF-8 for display; code that compares bytes takes the library's text instead.
    const char *answer = Q4729_get_last_answer(m_device);
    const std::string text = answer != nullptr ? answer : "";
    return Latin1ToUtf8(m_answerStart < text.size() ? text.substr(m_answerStart) : std::string());
}

void ModuleSession::FindAnswer(const std::string &sent)
{
    const char *answer = Q4729_get_last_answer(m_device);
    // Bytes in front of the echo are skipped: with a start of 2, the first two do not show.
    // Without an echo the start is 0, so the whole answer is shown.
    const std::size_t start = q4729::echo_start(answer != nullptr ? answer : "", sent);
    m_answerStart = start == std::string::npos ? 0 : start;
}

void ModuleSession::LogAnswer() { Log(LastAnswer(), LOG_ANSWER); }

bool ModuleSession::Open(const std::string &deviceName, int boardType)
{
    Scope scope(*this);
    if (m_open)
        Close();
    // An open waits for the lock twice; another program that keeps it would
    // hold it six seconds and then open the line unlocked.
    if (!LockFree(std::string())) {
        Fail(T("Unable to open communication device: ") + deviceName);
        return false;
    }
    // The lock is free, so a failure from here on must not be blamed on it.
    NoteFault(Fault::NONE, std::string());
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
    // Cleared only once the library has closed the device. After a failed close the session still
    // counts as open, and the destructor of an owning session tries again.
    m_open = false;
    Log(T("Communication device closed"), LOG_MESSAGE);
    return true;
}

bool ModuleSession::Exchange(const std::string &bytes, int32_t timeoutMs,
                             const std::string &sendFailedText)
{
    return Transfer(bytes, timeoutMs, sendFailedText) == LINE_SENT;
}

// One exchange of raw bytes, past the library's command calls. LINE_SENT means that the line went
// out and the receive did not fail; the answer may still be empty or a refusal, which SendLine and
// ConfirmLine look into. Each failure notes its fault before Fail words the report.
ModuleSession::LineResult ModuleSession::Transfer(const std::string &bytes, int32_t timeoutMs,
                                                  const std::string &sendFailedText)
{
    Scope scope(*this);
    if (!LockFree(bytes)) {
        Fail(sendFailedText);
        return LINE_SEND_FAILED;
    }
    NoteFault(Fault::NONE, bytes);
    // The length goes out as 16 bits, so bytes must be shorter than 65536: 65537 would be sent as
    // 1.
    const int sent = Blocking(
        [&] { return send_buffer(m_device, bytes.data(), static_cast<uint16_t>(bytes.size())); });
    if (!sent) {
        NoteFault(Fault::LINK_LOST, bytes);
        Fail(sendFailedText);
        return LINE_SEND_FAILED;
    }
    if (m_trace)
        m_trace->Trace('>', bytes.data(), bytes.size());
    // Goes in as the room in the buffer and comes back as the number of bytes received. One byte
    // is kept back because the answer is read as NUL-terminated text later.
    uint16_t count = Q4729_ANSWER_SIZE - 1;
    const int received =
        Blocking([&] { return receive_buffer(m_device, m_device->answer, &count, timeoutMs); });
    // Traced before the result is tested, so what arrived ahead of a lost link is in the trace.
    if (m_trace && m_device->answer)
        m_trace->Trace('<', m_device->answer, count);
    if (!received) {
        NoteFault(Fault::LINK_LOST, bytes);
        Fail(T("Error while receiving answer "));
        return LINE_RECEIVE_FAILED;
    }
    // Set by hand on this path; ApplyLines reads it to recognise a module that stays silent.
    m_device->answer_length = count;
    // Has to come before LogAnswer, which cuts the answer at the start found here.
    FindAnswer(bytes);
    LogAnswer();
    return LINE_SENT;
}

// Checks, sends and takes apart one line of text. A line that is no command of the variant is sent
// all the same; isCommand only changes how ConfirmLine judges the answer. The answer is kept as
// raw bytes, since the echo test and the status parser work on bytes.
ModuleSession::LineExchange ModuleSession::SendLine(const std::u32string &line,
                                                    const std::string &number)
{
    Scope scope(*this);
    LineExchange exchange;
    std::string bytes;
    if (!EncodeCommandLine(line, bytes)) {
        // Nothing was tried on the line, so an older fault must not colour this message.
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
    // Stays empty when the send failed and is filled when only the receive failed, so it tells
    // whether the bytes went out.
    exchange.sent = bytes;
    if (exchange.result == LINE_SENT) {
        const char *answer = Q4729_get_last_answer(m_device);
        const std::string text = answer != nullptr ? answer : "";
        // Asked anew, because m_answerStart is 0 both for an echo at the very start and for none
        // at all.
        exchange.echoed = q4729::echo_start(text, bytes) != std::string::npos;
        // substr throws for a position past the end, hence the min.
        exchange.answer = text.substr(std::min(m_answerStart, text.size()));
        exchange.refused = q4729::is_error_answer(q4729::answer_body(exchange.answer, bytes));
    }
    return exchange;
}

// The library sends and receives inside its own call, so the exchange is traced afterwards from
// its buffers, and both trace lines carry a time after the exchange.
void ModuleSession::TraceLibraryExchange()
{
    if (!m_trace || !m_device->command_text || !m_device->answer)
        return;
    const std::size_t sent = std::strlen(m_device->command_text);
    if (sent == 0)
        return; // refused before anything went out
    m_trace->Trace('>', m_device->command_text, sent);
    int32_t length = m_device->answer_length;
    // Cast to size_t, a negative length would turn into a huge count.
    if (length < 0)
        length = 0;
    if (length > Q4729_ANSWER_SIZE - 1)
        length = Q4729_ANSWER_SIZE - 1;
    m_trace->Trace('<', m_device->answer, static_cast<std::size_t>(length));
}

int ModuleSession::Blocking(const std::function<int()> &call)
{
    // With a runner the call goes through it, otherwise it runs right here; the call's result
    // comes back in both cases.
    return m_runner != nullptr ? m_runner->Run(call) : call();
}

// Wraps one library call with the lock probe, answer check, fault and trace. With a negative
// channel the library's own result stands. With a channel, check_answer decides instead, in both
// directions: it can turn down an answer the library took and accept one it refused. The record is
// written only for a good answer, so a failure leaves the caller's values alone.
template <typename Call>
int ModuleSession::LibraryCall(Call call, int channel, Q4729_channel_status *record)
{
    // The library leaves its last line in command_text; emptied first, it
    // tells whether this call sent one. answer_length is set by the
    // library's receive: left at -1, no answer was received (a value the
    // variant does not take, a send that failed), and the previous answer
    // stays as it was.
    if (m_device->command_text)
        m_device->command_text[0] = '\0';
    const int32_t previous = m_device->answer_length;
    // Stands before answer_length is overwritten, so a lock held elsewhere leaves the length that
    // belongs to the previous answer.
    if (!LockFree(std::string()))
        return 0;
    m_device->answer_length = -1;
    NoteFault(Fault::NONE, std::string());
    int ok = Blocking([&call] { return call(); });
    const bool received = m_device->answer_length >= 0;
    // The buffer still holds the previous answer, so its length is put back to match.
    if (!received)
        m_device->answer_length = previous;
    const std::string sent = m_device->command_text ? m_device->command_text : "";
    if (received) {
        FindAnswer(sent);
        if (channel >= 0) {
            // The core's rules decide, not the library's reading: the answer
            // from its echo on, of this channel, every field in range.
            const char *answer = Q4729_get_last_answer(m_device);
            const q4729::checked_answer checked = q4729::check_answer(
                answer != nullptr ? answer : "", sent, m_device->board_type, true, channel);
            ok = checked.verdict == q4729::answer_verdict::good;
            if (ok && record != nullptr)
                *record = checked.status;
        }
    }
    if (!ok) {
        // With nothing received, the emptied command_text separates the two cases: still empty,
        // the call was refused before sending; filled, a line was composed and the link failed
        // under it.
        if (!received)
            NoteFault(sent.empty() ? Fault::NOT_SENT : Fault::LINK_LOST, sent);
        else
            NoteLibraryFault(sent);
    }
    TraceLibraryExchange();
    return ok;
}

void ModuleSession::NoteFault(Fault fault, const std::string &sent)
{
    // Starts from a fresh report, so that noEcho, field or channel of an earlier fault cannot end
    // up in the next message.
    m_fault = FaultReport();
    m_fault.fault = fault;
    m_fault.sent = sent;
    if (fault != Fault::NONE) {
        const char *answer = Q4729_get_last_answer(m_device);
        const std::string text = answer != nullptr ? answer : "";
        m_fault.answer = text.substr(std::min(m_answerStart, text.size()));
    }
    m_faultUndecided = false;
}

void ModuleSession::NoteLibraryFault(const std::string &sent)
{
    // Has to come first: NoteFault clears m_faultUndecided, which is raised again below.
    // UNREADABLE is the starting point that the verdict then narrows.
    NoteFault(Fault::UNREADABLE, sent);
    // Whatever the answer, a link that closed under it (after the echo, or
    // after a whole answer) may have left it so: LastFault looks, unless
    // the module plainly refused the line.
    m_faultUndecided = true;
    const char *answer = Q4729_get_last_answer(m_device);
    // Asked without a channel this time. LibraryCall has already turned the answer down, and here
    // the channel that the answer names is wanted for the message.
    const q4729::checked_answer checked =
        q4729::check_answer(answer != nullptr ? answer : "", sent, m_device->board_type, true);
    switch (checked.verdict) {
    case q4729::answer_verdict::empty:
        m_fault.fault = Fault::NO_ANSWER;
        break;
    case q4729::answer_verdict::refused:
        m_fault.fault = Fault::REFUSED;
        m_faultUndecided = false;
        break;
    case q4729::answer_verdict::no_echo:
        m_fault.noEcho = true;
        m_fault.answer = answer != nullptr ? answer : "";
        break;
    case q4729::answer_verdict::other_variant:
        m_fault.otherVariant = 1 - m_device->board_type;
        break;
    case q4729::answer_verdict::out_of_range:
        m_fault.field = checked.field;
        break;
    case q4729::answer_verdict::good:
    case q4729::answer_verdict::wrong_channel:
        // A status line of the variant that the call still refused names
        // another channel.
        m_fault.channel = checked.channel;
        break;
    // Stays UNREADABLE with no detail, so FaultText quotes the body of the answer.
    case q4729::answer_verdict::no_status:
        break;
    }
}

// May block, because the link is tested by reading from it. The flag is cleared first, so only the
// first call after a fault pays for that; later calls return the settled report.
FaultReport ModuleSession::LastFault()
{
    if (m_faultUndecided) {
        m_faultUndecided = false;
        // A link that is gone fails a read at once, once what was still
        // queued on it (the rest of the answer) is read; a live one waits
        // for a byte that does not come (up to two seconds).
        char scrap[Q4729_ANSWER_SIZE];
        uint16_t count = static_cast<uint16_t>(sizeof scrap - 1);
        // The bytes go to scrap and are dropped, which leaves the answer in the device's buffer as
        // it was for LastAnswer.
        if (!receive_buffer(m_device, scrap, &count, 0))
            m_fault.fault = Fault::LINK_LOST;
    }
    return m_fault;
}

// The address is narrowed to 8 bits before the library sees it, so 259 would go out as 3; callers
// must pass a value within range. SwitchModule below narrows it in the same way.
bool ModuleSession::SetModule(int address)
{
    return SendModule(address, [&] {
        return Q4729_set_module(m_device, static_cast<uint8_t>(address));
    });
}

bool ModuleSession::SwitchModule(int address)
{
    return SendModule(address, [&] {
        // Sends the bare module command with no status record, where SetModule uses the library's
        // own call for it.
        return Q4729B_send_cmd(m_device, CMD_MODULE, static_cast<uint8_t>(address), nullptr);
    });
}

// Both ways of addressing a module report alike: the answer is logged on success and on failure,
// in the latter case after the error message.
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
    // With a record the answer must be this channel's status line; without
    // one (the multiplexer output) it is not examined.
    if (!LibraryCall([&] {
            // The library gets a place of its own to parse into; the caller's record is filled by
            // LibraryCall from the checked answer.
            Q4729_channel_status ignored = Q4729_channel_status();
            return Q4729_set_channel(m_device, static_cast<uint8_t>(channel & 0xff),
                                     record != nullptr ? &ignored : nullptr);
        }, record != nullptr ? channel : -1, record)) {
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

// Reading is done by selecting: the answer to the N command carries the channel's settings, so the
// channel stays selected afterwards. status is written only on success.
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
    // The error goes out before the answer is logged, so the log shows the failure first and the
    // module's words below it.
    if (!ok)
        Fail(T("Error while sending export command "));
    LogAnswer();
    return ok;
}

// Changes how lines are framed and answers are judged from now on; nothing is sent. Type and table
// must change together, since answers are checked by the one and commands looked up in the other.
// Refused while the session is closed.
bool ModuleSession::UseBoardType(int boardType)
{
    if (!m_open || !IsKnownBoard(boardType))
        return false;
    m_device->board_type = boardType;
    m_device->command_table = q4729::command_table(boardType);
    return true;
}

// Selects the channel and writes the plan in its order. A step that fails ends the run with the
// earlier steps already in the module. A value that reads back differently is only reported and
// the run goes on, so true means that each step got a valid answer, not that each value took.
bool ModuleSession::WriteChannel(int channel, const std::vector<WriteStep> &plan,
                                 const std::string &failedNote, Q4729_channel_status *answered,
                                 std::vector<ReadBack> *readBacks)
{
    Scope scope(*this);
    // The selection's own answer is not examined. Each write below must be answered with the
    // status line of this channel, which shows up a selection that did not take.
    if (!Select(channel, nullptr, failedNote))
        return false;

    const int board = m_device->board_type;
    for (const WriteStep &step : plan) {
        const ParamInfo &info = Info(board, step.param);
        Q4729_channel_status status = Q4729_channel_status();
        if (!LibraryCall(
                [&] {
                    Q4729_channel_status ignored = Q4729_channel_status();
                    return info.write(m_device, step.value, &ignored);
                },
                channel, &status)) {
            Fail(FailedText(board, step.param, step.value, m_translate) + failedNote);
            LogAnswer();
            return false;
        }
        LogAnswer();
        // Overwritten at each step, so it ends up holding the last good status, even when a later
        // step fails.
        if (answered != nullptr)
            *answered = status;
        // Recorded before the comparison below, so a step that read back differently is in the
        // list as well.
        if (readBacks != nullptr) {
            const char *answer = Q4729_get_last_answer(m_device);
            const std::string text = answer != nullptr ? answer : "";
            readBacks->push_back(ReadBack{step, status, m_device->command_text,
                                          text.substr(std::min(m_answerStart, text.size()))});
        }
        const int readBack = StatusValue(status, step.param);
        // A threshold written as 120 and answered with 118 is reported as "CFTh readout mismatch:
        // written: 120 read: 118".
        if (readBack != step.value)
            Fail(MismatchText(board, step.param, step.value, readBack, m_translate));
    }
    return true;
}

namespace {

// The module's selected channel as a download follows it: not known (the
// start of a file, another module), or not selected (an N line the module
// did not confirm: the lines after it would go to another channel).
const int CHANNEL_NOT_KNOWN = -1;
// Both marks are negative, so current >= 0 means a known channel; only this one makes ApplyLines
// hold settings back.
const int CHANNEL_NOT_SELECTED = -2;

} // namespace

// Decides whether the answer confirms the line and keeps current, the channel the module is taken
// to have selected, in step. The tests run from coarse to fine: no answer, no echo, a refusal, no
// command, then the status line. On false, issue.what holds the reason.
bool ModuleSession::ConfirmLine(const CommandLine &line, const LineExchange &exchange,
                                int &current, LineIssue &issue)
{
    issue = LineIssue{line.index, line.text, -1, std::string()};
    const std::string &answer = exchange.answer;
    const std::string body = q4729::answer_body(answer, exchange.sent);
    const int board = m_device->board_type;
    const Command &command = exchange.command;
    const bool selects = exchange.isCommand && command.kind == Command::CHANNEL;
    const bool sets = exchange.isCommand && command.kind == Command::SETTING;
    // Changed before any test can return: even a silent module may have acted on the line, so the
    // old channel must not be relied on.
    if (exchange.isCommand && command.kind == Command::MODULE)
        current = CHANNEL_NOT_KNOWN; // another module, its own channel
    if (selects)
        current = CHANNEL_NOT_SELECTED; // until the answer confirms it
    if (answer.empty()) {
        issue.what = "no answer";
        return false;
    }
    issue.answered = true;
    if (!exchange.echoed) {
        issue.what = "the answer does not echo the line: " + Latin1ToUtf8(answer);
        return false;
    }
    if (exchange.refused) {
        issue.refused = true;
        issue.what = "module answered: " + Latin1ToUtf8(body);
        return false;
    }
    if (!exchange.isCommand) {
        // Sent as it stands, but nothing a module of the variant takes: no
        // answer other than a status line of its command would confirm it.
        issue.what = std::string("not a command a ") + BoardName(board) +
                     " takes; module answered: " + Latin1ToUtf8(body);
        return false;
    }
    if (!selects && !sets)
        return true; // M, X1: nothing in the answer to hold it against
    // An N line must be answered with its own number, a setting with the channel selected before.
    // With no channel known, -1 is passed and the answer's own channel is taken over further down.
    const int expected = selects ? command.value : current >= 0 ? current : -1;
    const q4729::checked_answer checked =
        q4729::check_answer(answer, exchange.sent, board, true, expected);
    issue.channel = checked.channel;
    switch (checked.verdict) {
    case q4729::answer_verdict::good:
        break;
    case q4729::answer_verdict::wrong_channel:
        issue.what = selects ? "module reported channel " + std::to_string(checked.channel)
                             : "the answer is the status line of channel " +
                                   std::to_string(checked.channel) + ", not of channel " +
                                   std::to_string(expected);
        // The answer contradicts the channel being followed. Later settings are still sent, but
        // checked without an expected channel until an answer names one.
        if (sets)
            current = CHANNEL_NOT_KNOWN;
        return false;
    case q4729::answer_verdict::out_of_range:
        issue.what = "the answer reports " + checked.field + ", which is out of range: " +
                     Latin1ToUtf8(body);
        if (sets)
            current = CHANNEL_NOT_KNOWN;
        return false;
    // Takes in the remaining verdicts, the status line of the other variant too.
    default:
        issue.what = "no status line in the answer: " + Latin1ToUtf8(body);
        if (sets)
            current = CHANNEL_NOT_KNOWN;
        return false;
    }
    // The status line says which channel is selected, so a setting sent before any N line makes it
    // known: an answer naming channel 5 sets current to 5.
    current = checked.channel;
    if (selects)
        return true;
    const int reported = StatusValue(checked.status, command.param);
    // A setting of 200 answered with 199 becomes an issue, yet current stays valid, since the
    // status line itself was good.
    if (reported == command.value)
        return true;
    issue.what = "channel " + std::to_string(checked.channel) + ": " +
                 Info(board, command.param).label + " set " + std::to_string(command.value) +
                 ", module reported " + std::to_string(reported);
    return false;
}

ApplyReport ModuleSession::ApplyLines(const std::vector<CommandLine> &lines, const ApplyRun &run)
{
    Scope scope(*this);
    ApplyReport report;
    int current = CHANNEL_NOT_KNOWN;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        report.next = i;
        if (run.stop && run.stop()) {
            report.end = ApplyReport::End::STOPPED;
            return report;
        }
        const CommandLine &line = lines[i];
        // Reports how many lines are done before this one; the call after the loop reports all of
        // them.
        if (run.progress)
            run.progress(i, lines.size());
        // A setting after an N line the module did not confirm would go to
        // the channel selected before: it is not sent.
        Command command;
        // Only settings are held back. M, X and N lines still go out, and a confirmed N line or an
        // M line ends the holding back.
        if (current == CHANNEL_NOT_SELECTED && ParseCommand(m_device->board_type, line.text, command) &&
            command.kind == Command::SETTING) {
            LineIssue held{line.index, line.text, -1, "channel not selected"};
            held.heldBack = true;
            report.issues.push_back(held);
            continue;
        }
        const LineExchange exchange = SendLine(line.text, std::to_string(line.index));
        const LineResult result = exchange.result;
        if (result == LINE_EMPTY)
            continue;
        if (result != LINE_SENT) {
            const char *what = result == LINE_BAD ? "cannot be sent as it is written"
                               : result == LINE_SEND_FAILED ? "sending failed"
                                                            : "receiving the answer failed";
            report.issues.push_back(LineIssue{line.index, line.text, -1, what});
            // A line that could not be encoded never reached the link, so it does not end the run.
            if (run.endAtLostLink && result != LINE_BAD) {
                report.end = ApplyReport::End::GONE;
                report.next = i + 1;
                return report;
            }
            continue;
        }
        LineIssue issue;
        if (!ConfirmLine(line, exchange, current, issue))
            report.issues.push_back(issue);
        // Looked at after ConfirmLine, so the silent line is already among the issues when the run
        // ends here.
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
