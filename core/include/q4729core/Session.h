// A module session: owns the device handle and runs every exchange with the
// module (line encoding, the time-out by first letter, send and receive into
// the handle, answer logging, the read-back checks), reporting through small
// sink interfaces. A window plugs its log pane, its error boxes and its
// idle hold in; a command-line program its standard streams.
#ifndef Q4729CORE_SESSION_H
#define Q4729CORE_SESSION_H

#include "q4729core/ChannelEdit.h"
#include "q4729core/CommandFile.h"
#include "q4729core/Parameters.h"

#include "Q4729SDK.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace q4729 {
namespace platform {
struct named_lock;
}
} // namespace q4729

namespace q4729core {

// Log kinds: a message of the program, an answer of the module.
const int LOG_MESSAGE = 0;
const int LOG_ANSWER = 1;

// Receives every log line (UTF-8; an answer as the module sent it, each
// byte taken as ISO 8859-1).
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void WriteLog(const std::string &text, int kind) = 0;
};

// Shows a failure to the operator (a window: a modal box). The session
// then writes the same text to the log as a message.
class ErrorSink
{
public:
    virtual ~ErrorSink() = default;
    virtual void ReportError(const std::string &message) = 0;
};

// Every chunk of bytes on the wire: '>' sent, '<' received.
class TraceSink
{
public:
    virtual ~TraceSink() = default;
    virtual void Trace(char direction, const char *bytes, std::size_t count) = 0;
};

// Told when the outermost exchange begins and ends; a window holds its
// idle-time sends off in between, so none starts inside an exchange.
class ExchangeHold
{
public:
    virtual ~ExchangeHold() = default;
    virtual void BeginHold() = 0;
    virtual void EndHold() = 0;
};

// Runs the library's calls that wait (a command and its answer, a raw
// line's send or receive, the wait for the serial lock), each to its end
// before it returns what the call returned. A window runs them on a
// thread of its own and paints meanwhile; the call touches nothing but the
// session's handle, and the session does nothing else until it returns.
class CallRunner
{
public:
    virtual ~CallRunner() = default;
    virtual int Run(const std::function<int()> &call) = 0;
};

// A line of a download whose answer does not confirm it.
struct LineIssue {
    std::size_t index;   // line index in the file (0 = first line)
    std::u32string line; // the line as sent
    int channel;         // channel the module reported, -1 when none
    std::string what;    // what the module reported
    bool answered = false; // sent, and the module answered something
    bool refused = false;  // the module answered "Error"
    bool heldBack = false; // not sent: the channel it would set was not selected
    int module = -1;       // the module it went to, where a run of several names it
};
// "[<index>] '<line>': <what>"
std::string IssueText(const LineIssue &issue);


// The download's unconfirmed lines for one message: a first line, then
// IssueText of each.
std::string IssuesMessage(const std::vector<LineIssue> &issues, Translate translate = nullptr);

// Why the last exchange that failed did, as far as the session can tell:
// the window shows its own texts for every failure, a command-line program
// explains it (FaultText).
enum class Fault {
    NONE,        // nothing failed
    NOT_SENT,    // refused before anything went out (a value the variant does not take)
    LINK_LOST,   // the device hung up, the peer closed the connection, a write or read failed
    NO_ANSWER,   // the line went out and the module stayed silent
    REFUSED,     // the module answered "Error"
    UNREADABLE,  // an answer came that holds no status line of the board variant
    LOCK_HELD,   // another program kept the machine-wide serial lock: nothing was sent
};
struct FaultReport {
    Fault fault = Fault::NONE;
    std::string sent;     // the line that went out (or was to), raw bytes
    std::string answer;   // what came back from its echo on, raw bytes, NULs taken out
    int otherVariant = -1; // the variant whose status line the answer is, when not ours
    int channel = -1;     // the channel a status line of the wrong channel names
    bool noEcho = false;  // no line of the answer begins with the echo of the line
    std::string field;    // a field no module of the variant holds ("CFth=300")
};
// One line of this program's own words, control bytes escaped:
// "'N5': no answer from the module".
std::string FaultText(const FaultReport &report);

// Told how far a long operation has come.
typedef std::function<void(std::size_t done, std::size_t total)> Progress;
// Asked before each line or channel of a long operation: true ends the
// operation there (an operator's Escape, a control system's Stop).
typedef std::function<bool()> StopRequest;

// How a verified download (ApplyLines) runs.
struct ApplyRun {
    Progress progress;
    // End at the first line whose exchange found the link lost (the device
    // hung up, the peer closed) ...
    bool endAtLostLink = false;
    // ... or that got no answer at all (a module that is not there).
    bool endAtSilence = false;
    StopRequest stop;
};
// How it went: the lines the module did not confirm, and how it ended.
struct ApplyReport {
    std::vector<LineIssue> issues;
    enum class End {
        DONE,    // every line gone through
        GONE,    // at a line that lost the link or got no answer: the last issue
        STOPPED, // at a stop request, before the line `next`
    } end = End::DONE;
    std::size_t next = 0; // lines gone through (index of the first one not sent)
};

class ModuleSession
{
public:
    // Any sink may be null (then nothing is logged / shown there).
    ModuleSession(LogSink *log, ErrorSink *errors);
    // Works on the caller's handle (a window keeps its own), which must
    // outlive the session and is used as it is; null: a handle of the
    // session's own, cleared as Q4729_open expects it.
    ModuleSession(Q4729_device *device, LogSink *log, ErrorSink *errors);
    ~ModuleSession(); // closes the link if open and the handle is the session's own
    ModuleSession(const ModuleSession &) = delete;
    ModuleSession &operator=(const ModuleSession &) = delete;

    void SetTrace(TraceSink *trace) { m_trace = trace; }
    void SetHold(ExchangeHold *hold) { m_hold = hold; }
    // Null (the default): the calls run on the caller's thread.
    void SetCallRunner(CallRunner *runner) { m_runner = runner; }
    void SetTranslate(Translate translate) { m_translate = translate; }

    Q4729_device *Device() { return m_device; }
    bool IsOpen() const { return m_open; }
    int BoardType() const { return m_device->board_type; }
    // The variant the handle names while no link is open (what BoardType
    // tells until the next Open). An open link keeps the variant it was
    // opened with: false then, and nothing changes.
    bool SetBoardType(int boardType)
    {
        if (m_open)
            return false;
        m_device->board_type = boardType;
        return true;
    }
    // Several modules on one line may be of either variant: an open link
    // takes the next exchanges' commands and status lines as `boardType`'s.
    // False, and nothing changes, for an unknown variant or no open link.
    bool UseBoardType(int boardType);

    // Holds the session's exchange for as long as it lives; nests freely.
    // The session holds it around each exchange of its own, a caller around
    // an operation made of several. Only the outermost one tells the hold
    // (SetHold) that it begins and ends.
    class Scope
    {
    public:
        explicit Scope(ModuleSession &session);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        ModuleSession &m_session;
    };
    // True while a Scope is held.
    bool IsExchangeRunning() const { return m_depth > 0; }
    const std::string &DeviceName() const { return m_deviceName; }

    // Opens the module; reports "Unable to open communication device: "
    // with the name, or logs "Communication device opened: " with it.
    bool Open(const std::string &deviceName, int boardType);
    // Reports "Unable to close communication device: " or logs
    // "Communication device closed".
    bool Close();

    // One exchange of raw bytes: send, receive into the handle with
    // `timeoutMs`, log the answer. A failed send reports `sendFailedText`,
    // a failed receive "Error while receiving answer "; neither logs an
    // answer.
    bool Exchange(const std::string &bytes, int32_t timeoutMs, const std::string &sendFailedText);

    // A typed (number empty) or downloaded line as the operator wrote it:
    // refused lines are reported as "Bad input line: [<number>] '<line>'",
    // an empty line sends nothing; the time-out goes by the first letter.
    enum LineResult { LINE_SENT, LINE_EMPTY, LINE_BAD, LINE_SEND_FAILED, LINE_RECEIVE_FAILED };
    // One line's exchange, all a caller needs of it: nobody encodes the
    // line or reads its answer again.
    struct LineExchange {
        LineResult result = LINE_EMPTY;
        std::string sent;      // the bytes that went out, CR included; empty when none did
        std::string answer;    // the answer's bytes, NULs taken out (LINE_SENT only)
        bool refused = false;  // the module answered "Error"
        bool echoed = false;   // a line of the answer begins with the echo of the line:
                               // `answer` is what follows from there (what came
                               // before it is an earlier answer's rest)
        bool isCommand = false; // the line is a command the module reads (ParseCommand) ...
        Command command = Command(); // ... this one
    };
    LineExchange SendLine(const std::u32string &line, const std::string &number);

    // "M<address>" (3000 ms); failure: "Error while sending module address ".
    bool SetModule(int address);
    // The same "M<address>" answered as a channel command is (the answer
    // ends after 40 ms of silence, where SetModule waits 3000 ms): for a
    // program that switches between the modules of one line at every turn.
    bool SwitchModule(int address);
    // "N<channel>" with no record (the multiplexer output follows it).
    bool SelectChannel(int channel);
    // "N<channel>" with a record: the channel's settings.
    bool ReadChannel(int channel, Q4729_channel_status &status);
    // "X1"; failure: "Error while sending export command ". The answer is
    // logged either way.
    bool Export();

    // What one command of a write was answered with.
    struct ReadBack {
        WriteStep step;
        Q4729_channel_status status; // the channel's status line that answered it
        std::string sent;            // the line, CR included
        std::string answer;          // its answer from the echo on, NULs taken out
    };
    // A row's write: selects the channel, then the plan's commands in order.
    // A failed command is reported, with `failedNote` after its text, and
    // ends the write (returns false); a read-back that differs is reported
    // and the write goes on. `answered`, when given, receives the status
    // line that answered the last command sent (all the channel's settings
    // as the module holds them); untouched when the plan is empty.
    // `readBacks`, when given, receives one entry per command answered.
    bool WriteChannel(int channel, const std::vector<WriteStep> &plan,
                      const std::string &failedNote = std::string(),
                      Q4729_channel_status *answered = nullptr,
                      std::vector<ReadBack> *readBacks = nullptr);

    // A verified download: every line as SendLine sends it, then the answer
    // checked: a channel select or setting must be answered by a status line
    // showing the value the line set, any line must not be answered by
    // "Error" or by nothing. Reports the lines whose answer differs; lines
    // that could not be sent are reported as SendLine does and listed too.
    ApplyReport ApplyLines(const std::vector<CommandLine> &lines, const ApplyRun &run = ApplyRun());

    // Whether a line's answer confirms it, as the download holds each line
    // against its answer (false: `issue` says why). `current` is the channel
    // the module has selected as the caller follows it (-1 when not known,
    // as at the start), updated by the line.
    bool ConfirmLine(const CommandLine &line, const LineExchange &exchange, int &current,
                     LineIssue &issue);

    // Every answer is taken from the echo of its line on: bytes before it
    // are the late rest of an earlier answer, neither logged nor read. An
    // answer with a status line (ReadChannel, WriteChannel, ApplyLines) is
    // good only when it begins with that echo and its status line is of
    // the channel the exchange is on, with every field in the variant's
    // range; the library's own reading of it does not decide.

    // What went wrong in the last failed exchange. An empty or unreadable
    // answer to a library call may also be a link that went away under it;
    // that is told apart here, when asked, by a look at the link (up to two
    // seconds on a module that is still there), so that a caller that never
    // asks pays nothing.
    FaultReport LastFault();

    // The last answer as text (UTF-8), NUL bytes removed.
    std::string LastAnswer();

private:

    // A call of the library's that waits for the line, through the runner
    // (SetCallRunner) if there is one.
    int Blocking(const std::function<int()> &call);

    void Fail(const std::string &message);
    void LogAnswer();
    void Log(const std::string &text, int kind);
    std::string T(const char *text) const { return Tr(m_translate, text); }
    // Runs one of the library's command calls and traces what it sent and
    // what came back. With `channel` of 0 or more the answer must be that
    // channel's status line (the library's verdict does not count; the
    // record, when given, is filled from the checked answer); with -1 the
    // library's verdict stands (an answer that is not examined).
    template <typename Call>
    int LibraryCall(Call call, int channel = -1, Q4729_channel_status *record = nullptr);
    template <typename Call> bool SendModule(int address, Call call);
    // Selects `channel` (filling `record` when given), logging the answer;
    // a failure is reported with `failedNote` after the message.
    bool Select(int channel, Q4729_channel_status *record, const std::string &failedNote);
    void TraceLibraryExchange();
    LineResult Transfer(const std::string &bytes, int32_t timeoutMs,
                        const std::string &sendFailedText);
    // Whether the machine-wide serial lock is free (waited for as long as
    // the library waits for it); when another program keeps it the exchange
    // of `sent` is not begun, and the fault says why (Fail adds it to the
    // operation's own words).
    bool LockFree(const std::string &sent);
    // Notes why the library call that just failed did (see LastFault).
    void NoteLibraryFault(const std::string &sent);
    void NoteFault(Fault fault, const std::string &sent);
    // Where the answer to `sent` begins in the handle's answer (m_answerStart).
    void FindAnswer(const std::string &sent);


    Q4729_device m_own;
    Q4729_device *m_device;
    bool m_ownsDevice;
    bool m_open;
    std::string m_deviceName;
    LogSink *m_log;
    ErrorSink *m_errors;
    TraceSink *m_trace;
    ExchangeHold *m_hold;
    CallRunner *m_runner = nullptr;
    Translate m_translate;
    int m_depth;
    FaultReport m_fault;
    bool m_faultUndecided; // perhaps a lost link: LastFault looks
    std::size_t m_answerStart; // the last answer's own start in its text (after stale bytes)
    q4729::platform::named_lock *m_lock; // the library's purge lock, to look at; null: none
};

} // namespace q4729core

#endif
