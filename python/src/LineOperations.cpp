/*
 * Carries out reads, writes, typed lines, saves, setup applies and verifies against one module on
 * a shared device line, and turns what goes wrong into a thrown Failure. Callers that name the
 * same device meet in one LineState, and so share its link, module selection and mutex. Arguments
 * that can be checked are checked first; then an Operation takes the mutex, opens the link if
 * needed and selects the target module, and the session does the work. Reports left on the shared
 * line are taken off before the work and after it, so one call's messages stay out of the next.
 * Hold and Release count the callers that keep the link open between operations.
 */
#include "LineOperations.h"

#include "q4729/protocol.h"
#include "q4729core/CommandFile.h"
#include "q4729core/Names.h"
#include "q4729core/SetupFile.h"
#include "q4729core/Text.h"

#include <ctime>
#include <map>

using namespace q4729core;

namespace q4729py {

namespace {

// The longest piece of an answer a message quotes; the exception holds
// all of it.
const std::size_t MAX_QUOTED_ANSWER = 120;

// The separator goes in only once some text is there: "a" and "b" give "a; b", and a leading empty
// part leaves no stray "; ".
std::string Joined(const std::vector<std::string> &parts)
{
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : "; ") + OneLine(part);
    return text;
}

// A line as it went out, for a message: its carriage return taken off.
std::string LineText(std::string sent)
{
    // back() on an empty string is undefined, so emptiness is tested first. One carriage return is
    // taken off, not a run of them.
    if (!sent.empty() && sent.back() == '\r')
        sent.pop_back();
    return Latin1ToUtf8(sent);
}

// "; the module answered 'N5\r\nError\r\n'" for an answer a message shows.
std::string AnsweredText(const std::string &answer)
{
    // With no answer the result is empty, so a caller can append it without a test of its own.
    if (answer.empty())
        return std::string();
    // Cut while still Latin-1, where one byte is one character; a cut after the conversion could
    // split a UTF-8 sequence. An answer of 130 bytes shows its first 120 and then "...".
    std::string shown = OneLine(Latin1ToUtf8(answer.substr(0, MAX_QUOTED_ANSWER)));
    if (answer.size() > MAX_QUOTED_ANSWER)
        shown += "...";
    return "; the module answered '" + shown + "'";
}

std::string Quoted(const std::u32string &line) { return "'" + OneLine(QuotedLine(line)) + "'"; }

// A negative address marks a target without one and gives an empty list. Address 0 is a real
// address and is listed.
std::vector<int> Addresses(const Target &target)
{
    return target.address >= 0 ? std::vector<int>{target.address} : std::vector<int>();
}

// For failures with no exchange to quote: device, module, line and answer keep their defaults
// unless the caller fills them in, as OpenLink does with the device.
Failure Simple(Cause cause, const std::string &message)
{
    Failure failure;
    failure.cause = cause;
    failure.message = message;
    return failure;
}

// Channels count from 0, so CHANNEL_COUNT itself is already refused. Callers run this before they
// build an Operation; that order is what makes "nothing was sent" true.
void CheckChannel(int channel)
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        throw Simple(Cause::VALUE, "channel " + std::to_string(channel) + " is no channel " +
                                       ChannelRangeText() + "; nothing was sent");
}

// The text of the file line with this index.
std::string SourceLine(const SetupSource &source, std::size_t index)
{
    // Matched on the index a line carries, not on its place in the vector, as the two need not
    // agree. An index no line carries gives an empty string.
    for (const CommandLine &line : source.lines)
        if (line.index == index)
            return ToUtf8(line.text);
    return std::string();
}

} // namespace

const char *SettingName(int boardType, Param param)
{
    // Param is the index into this table, so the entries must stay in the order of its values, one
    // for each below PARAM_COUNT. An entry left out at the end would be a null pointer.
    static const char *const names[PARAM_COUNT] = {
        "cfd_threshold", "cfd_width",   "pole_zero",          "fine_gain",      "shaping_time",
        "coarse_gain",   "coarse_gain_timing", "input_polarity", "stretcher",
    };
    if (param == PARAM_OUTPUT && boardType == BOARD_A)
        return "output_polarity";
    // Out of range gives "" and not null, because callers build a std::string from the result.
    return param >= 0 && param < PARAM_COUNT ? names[param] : "";
}

std::string ProgramName() { return std::string("q4729 (Python) ") + Q4729_VERSION; }

SetupSource FileSource(const std::string &path, const Target &target)
{
    // Read as a file whatever its name: "-" is no standard input here.
    std::string bytes, why;
    if (!ReadSetupBytes(path, bytes, why))
        throw Simple(Cause::SETUP, "cannot read " + OneLine(path) + ": " + OneLine(why));
    return TextSource(path, bytes, target);
}

SetupSource TextSource(const std::string &name, const std::string &bytes, const Target &target)
{
    SetupSource source;
    std::string message;
    // The second check runs only if the first passed, so message holds the reason of the one that
    // failed.
    if (!SetupFromText(name, bytes, source, message) ||
        !CheckSetupBoard(source, target.board, message))
        throw Simple(Cause::SETUP, message);
    // One module's file goes to that module and no other.
    for (const CommandLine &line : source.lines) {
        Command command;
        // For a target at address 3, a module line with 3 passes and one with 4 throws. A target
        // without an address has a negative number here, so a module line with any address from 0
        // up is refused, with its own wording. Lines that do not parse as a command are passed
        // over.
        if (ParseCommand(target.board, line.text, command) && command.kind == Command::MODULE &&
            command.value != target.address)
            throw Simple(Cause::SETUP,
                         source.At(line.index) + ": " + Quoted(line.text) + ": " +
                             (target.address >= 0
                                  ? "another module than this one (address " +
                                        std::to_string(target.address) + ")"
                                  : std::string("this module has no address to hold it against")) +
                             "; nothing was sent");
    }
    return source;
}

// ------------------------------------------------------------ the line --

std::shared_ptr<LineState> LineState::For(const std::string &device)
{
    // The registry keeps weak pointers: it finds a state somebody still uses but does not keep it
    // alive. Once the last user lets go, the next call for that device makes a new state. The key
    // is the device string exactly as given.
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<LineState>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    // operator[] adds an empty entry for a device not seen before; lock() gives null for that just
    // as for an expired one.
    std::shared_ptr<LineState> state = registry[device].lock();
    if (state)
        return state;
    // Dead entries are swept only when a new state is due, which keeps the map from growing with
    // every device ever named. The sweep also drops this device's own entry, put back below.
    // erase() returns the next iterator, so the loop survives the removal.
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    state = std::make_shared<LineState>(device);
    registry[device] = state;
    return state;
}

// The mutex, session, selection and reports belong to the SharedLine; the holder count and the
// opening number are kept here.
LineState::LineState(const std::string &device)
    : m_device(device), m_line(SharedLine::For(device))
{
}

// The caller must hold the line's mutex, as Hold and Operation do. A link already open is left as
// it is, with its opening number unchanged.
void LineState::OpenLink(int board)
{
    ModuleSession &session = m_line->Session();
    if (session.IsOpen())
        return;
    // A selection remembered from an earlier link says nothing about a new one, and old reports
    // would end up in the message if this opening fails.
    m_line->Selection().Forget();
    m_line->TakeReports();
    const bool opened = session.Open(m_device, board);
    NoteOpen();
    if (!opened) {
        Failure failure = Simple(Cause::OPEN, Joined(m_line->TakeReports()));
        failure.device = m_device;
        throw failure;
    }
    // One counter serves all devices in the process, so two openings do not share a number, and a
    // changed m_opening shows that the link was opened anew. A failed opening takes no number.
    static std::atomic<unsigned long long> openings{0};
    m_opening = ++openings;
}

// The count goes up only after OpenLink has returned, so an opening that throws leaves no holder
// behind.
void LineState::Hold(int board)
{
    std::lock_guard<std::timed_mutex> lock(m_line->Mutex());
    OpenLink(board);
    ++m_holders;
}

// held says whether this caller was counted by Hold. With two holders, the first Release(true)
// takes the count to 1 and leaves the link open, the second takes it to 0 and closes it.
// Release(false) leaves the count alone and closes the link only if nobody holds it.
void LineState::Release(bool held)
{
    std::lock_guard<std::timed_mutex> lock(m_line->Mutex());
    if (held && m_holders > 0)
        --m_holders;
    if (m_holders > 0)
        return;
    ModuleSession &session = m_line->Session();
    if (session.IsOpen())
        session.Close();
    NoteOpen();
    m_line->TakeReports();
    m_line->Selection().Forget();
}

// One operation: the line to itself, open, its module selected.
class LineState::Operation
{
public:
    // The lock is taken before the body runs, and it is let go again if Connect throws. The mutex
    // is not recursive: a method must not start a second Operation, or call Hold or Release, while
    // one is alive on the same thread.
    Operation(LineState &state, const Target &target) : m_lock(state.m_line->Mutex())
    {
        state.m_line->TakeReports(); // another module's, or a failure already told
        state.Connect(target);
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

private:
    std::lock_guard<std::timed_mutex> m_lock;
};

void LineState::Connect(const Target &target)
{
    OpenLink(target.board);
    ModuleSession &session = m_line->Session();
    // Set every time, because OpenLink returns early on an open link, which may have been opened
    // for a target with another board type.
    session.UseBoardType(target.board);
    std::string why;
    bool unanswered = false;
    // unanswered picks the failure: AddressFailure works from why and the last answer,
    // ExchangeFailure from the fault the session recorded.
    if (!m_line->Selection().Select(session, target.address, ModuleWait::SILENCE, why,
                                    &unanswered))
        throw unanswered ? AddressFailure(target, why) : ExchangeFailure(target);
}

// namesModule is true when the text to follow names the module itself. For address 3 the prefix is
// "device: module 3: " without it and "device: " with it.
std::string LineState::Where(const Target &target, bool namesModule) const
{
    return OneLine(m_device) + ": " +
           (target.address >= 0 && !namesModule ? "module " + std::to_string(target.address) + ": "
                                                : std::string());
}

// Needs the line's mutex, and does more than build a value: on a lost link it also closes the
// session and forgets the selection. It must run before any further exchange, which could replace
// the fault it reads.
Failure LineState::ExchangeFailure(const Target &target, const std::string &why)
{
    ModuleSession &session = m_line->Session();
    // Copied up front, since the session may be closed below while the fault is still needed for
    // the message.
    const FaultReport fault = session.LastFault();
    const std::vector<std::string> reports = m_line->TakeReports();
    Failure failure;
    failure.device = m_device;
    failure.module = target.address;
    failure.line = LineText(fault.sent);
    failure.answer = Latin1ToUtf8(fault.answer);
    bool quotesAnswer = false;
    switch (fault.fault) {
    case Fault::NONE:
        failure.cause = Cause::EXCHANGE;
        break;
    case Fault::NOT_SENT:
        failure.cause = Cause::VALUE;
        break;
    case Fault::LINK_LOST:
        failure.cause = Cause::LINK_LOST;
        // Opened again by the next operation (a ser2net peer or a device
        // that comes back).
        session.Close();
        NoteOpen();
        m_line->TakeReports();
        m_line->Selection().Forget();
        break;
    case Fault::NO_ANSWER:
        failure.cause = Cause::NO_ANSWER;
        break;
    case Fault::LOCK_HELD:
        failure.cause = Cause::LOCK_HELD;
        break;
    case Fault::REFUSED:
        failure.cause = Cause::REFUSED;
        break;
    case Fault::UNREADABLE:
        // A variant number of 0 or more means the answer fits another variant, which gets a cause
        // of its own; a negative number leaves it plainly unreadable.
        failure.cause = fault.otherVariant >= 0 ? Cause::OTHER_VARIANT : Cause::UNREADABLE;
        failure.otherVariant = fault.otherVariant;
        // Set where the answer is not to be added to the message a second time.
        quotesAnswer = fault.otherVariant < 0 && fault.channel < 0;
        break;
    }
    // The first text available wins: the caller's reason, then the recorded fault, then the
    // reports, then a fixed sentence.
    std::string text = why;
    if (text.empty())
        text = fault.fault != Fault::NONE ? FaultText(fault)
               : reports.empty()          ? std::string("the exchange with the module failed")
                                          : Joined(reports);
    failure.message = Where(target) + text + (quotesAnswer ? std::string() : AnsweredText(fault.answer));
    return failure;
}

Failure LineState::AddressFailure(const Target &target, const std::string &why)
{
    ModuleSession &session = m_line->Session();
    // The address line is built again here from the target, because this path does not use the
    // session's fault record.
    const std::string sent = CommandBytes(target.board, CMD_MODULE, target.address);
    // May be null, and a std::string must not be made from a null pointer. Read before anything
    // else is sent, while it still belongs to the address line.
    const char *last = Q4729_get_last_answer(session.Device());
    const std::string answer = last != nullptr ? last : "";
    m_line->TakeReports();
    Failure failure;
    // Whatever is not a refusal counts as no answer, even if some bytes came in; those are still
    // quoted in the message.
    failure.cause = ReplyToModuleLine(answer, sent) == ModuleReply::REFUSED ? Cause::REFUSED
                                                                            : Cause::NO_ANSWER;
    failure.device = m_device;
    failure.module = target.address;
    failure.line = LineText(sent);
    failure.answer = Latin1ToUtf8(answer);
    failure.message = Where(target, true) + why + AnsweredText(answer);
    return failure;
}

// A stop is tested first, since it is no fault of the module and carries no exchange to quote. The
// failure is returned, and the caller throws it.
Failure LineState::TaskFailed(const Target &target, const TaskFailure &failure)
{
    if (failure.stopped)
        return Simple(Cause::STOPPED, StoppedText());
    if (failure.namesModule)
        return AddressFailure(target, failure.why);
    return ExchangeFailure(target, failure.why);
}

// Runs inside the caller's Operation, with the module still selected. If it throws, the caller's
// own result is not returned.
void LineState::RestoreMuxOut(const Target &target)
{
    // The multiplexed output back where it was, as the window does after a
    // read-back.
    if (!m_line->Session().SelectChannel(target.muxOut))
        throw ExchangeFailure(target);
}

// -------------------------------------------------------- the operations --

std::vector<ChannelState> LineState::Read(const Target &target, const std::vector<int> &channels,
                                          const StopRequest &stop)
{
    // All channels are checked before the line is taken, so one bad number costs no traffic.
    for (int channel : channels)
        CheckChannel(channel);
    Operation operation(*this, target);
    std::vector<ModuleChannels> modules;
    TaskFailure failure;
    if (!ReadModules(m_line->Session(), m_line->Selection(), Addresses(target), channels,
                     target.muxOut, ModuleWait::SILENCE, modules, failure, Progress(), stop))
        throw TaskFailed(target, failure);
    // Addresses() names one module at most, so the first entry is the one asked for.
    return modules.empty() ? std::vector<ChannelState>() : modules.front().channels;
}

void LineState::Write(const Target &target, const std::vector<ChannelWrite> &writes,
                      const StopRequest &stop)
{
    // Everything checked before anything is sent.
    for (const ChannelWrite &write : writes) {
        CheckChannel(write.channel);
        for (const WriteStep &step : write.steps) {
            // Must come before Info(), which is looked up by this number.
            if (step.param < 0 || step.param >= PARAM_COUNT)
                throw Simple(Cause::VALUE, "no setting " + std::to_string(step.param));
            const ParamInfo &info = Info(target.board, step.param);
            // Both ends are allowed: with a range of 0 to 7, 7 passes and 8 throws.
            if (step.value < info.minValue || step.value > info.maxValue)
                throw Simple(Cause::VALUE,
                             std::string(SettingName(target.board, step.param)) + ": " +
                                 std::to_string(step.value) + " is outside " +
                                 std::to_string(info.minValue) + "-" +
                                 std::to_string(info.maxValue) + " on a " +
                                 BoardName(target.board) + "; nothing was sent");
        }
    }

    Operation operation(*this, target);
    ModuleSession &session = m_line->Session();
    std::vector<Mismatch> mismatches;
    int selected = -1; // the channel the writes left selected
    for (const ChannelWrite &write : writes) {
        // Asked between channels, not between the steps of one. Channels already written stay
        // written.
        if (stop && stop())
            throw Simple(Cause::STOPPED, StoppedText());
        // A channel without steps is not sent, so it must not count as the selected one either.
        if (write.steps.empty())
            continue;
        selected = write.channel;
        std::vector<ModuleSession::ReadBack> readBacks;
        if (!session.WriteChannel(write.channel, write.steps, std::string(), nullptr, &readBacks))
            throw ExchangeFailure(target);
        // Each step's answer as the session checked it.
        for (const ModuleSession::ReadBack &readBack : readBacks) {
            const WriteStep &step = readBack.step;
            // Mismatches are collected rather than thrown at once, so the remaining channels are
            // still written and the exception can list them all.
            const int read = StatusValue(readBack.status, step.param);
            if (read == step.value)
                continue;
            const std::string line = LineText(readBack.sent);
            mismatches.push_back(Mismatch{
                write.channel, step.param, step.value, read, line, Latin1ToUtf8(readBack.answer),
                "channel " + std::to_string(write.channel) + ": '" + OneLine(line) + "': " +
                    MismatchText(target.board, step.param, step.value, read)});
        }
    }
    m_line->TakeReports(); // the mismatches, told below
    // With muxOut 2, writes to 5 and then 2 end on 2 and need no extra line; writes to 2 and then
    // 5 do. selected is still -1 if no channel had steps.
    if (selected >= 0 && selected != target.muxOut)
        RestoreMuxOut(target);
    if (mismatches.empty())
        return;
    Failure failure;
    failure.cause = Cause::MISMATCH;
    failure.device = m_device;
    failure.module = target.address;
    // Line and answer have room for one exchange and take the first mismatch; the message and the
    // mismatches list hold them all.
    failure.line = mismatches.front().line;
    failure.answer = mismatches.front().answer;
    std::vector<std::string> texts;
    for (const Mismatch &mismatch : mismatches)
        texts.push_back(mismatch.text);
    failure.message = Where(target) + Joined(texts);
    failure.mismatches = mismatches;
    throw failure;
}

// The module is left on this channel; target.muxOut plays no part here.
void LineState::SelectChannel(const Target &target, int channel)
{
    CheckChannel(channel);
    Operation operation(*this, target);
    if (!m_line->Session().SelectChannel(channel))
        throw ExchangeFailure(target);
}

void LineState::Export(const Target &target)
{
    Operation operation(*this, target);
    if (!m_line->Session().Export())
        throw ExchangeFailure(target);
}

SendResult LineState::Send(const Target &target, const std::string &utf8)
{
    const std::u32string line = TrimLeft(DecodeText(utf8));
    std::string bytes;
    // bytes serves only this check, as SendLine is given the text itself. Done before the
    // Operation, so a line that cannot be encoded throws without opening the link.
    if (!EncodeCommandLine(line, bytes))
        throw Simple(Cause::VALUE, Quoted(line) + ": " + LineNotSentText());
    SendResult result;
    // TrimLeft has run, so a line of blanks alone ends here too, with an empty result and the line
    // untouched.
    if (line.empty())
        return result;

    Operation operation(*this, target);
    ModuleSession &session = m_line->Session();
    const ModuleSession::LineExchange exchange = session.SendLine(line, "");
    switch (exchange.result) {
    case ModuleSession::LINE_EMPTY:
        return result;
    case ModuleSession::LINE_BAD:
        m_line->TakeReports();
        throw Simple(Cause::VALUE, Quoted(line) + ": " + LineNotSentText());
    case ModuleSession::LINE_SEND_FAILED:
    case ModuleSession::LINE_RECEIVE_FAILED:
        throw ExchangeFailure(target);
    case ModuleSession::LINE_SENT:
        break;
    }
    m_line->TakeReports();
    // Placed ahead of the failure test, so the selection is also forgotten when the typed address
    // was refused or met silence.
    if (exchange.isCommand && exchange.command.kind == Command::MODULE)
        m_line->Selection().Forget(); // a typed address is not this module's to keep
    if (exchange.answer.empty() || exchange.refused) {
        Failure failure;
        failure.cause = exchange.refused ? Cause::REFUSED : Cause::NO_ANSWER;
        failure.device = m_device;
        failure.module = target.address;
        failure.line = ToUtf8(line);
        failure.answer = Latin1ToUtf8(exchange.answer);
        failure.message = Where(target) + Quoted(line) +
                          (exchange.refused ? ": the module refused the line (it answered Error)" +
                                                  AnsweredText(exchange.answer)
                                            : std::string(": no answer from the module"));
        throw failure;
    }
    // Reached only with an answer that was no refusal, so the channel is told only when the module
    // took the command.
    if (exchange.isCommand && exchange.command.kind == Command::CHANNEL)
        result.channel = exchange.command.value;
    result.answer = Latin1ToUtf8(exchange.answer);
    return result;
}

std::string LineState::SetupText(const Target &target, const StopRequest &stop,
                                 std::vector<ChannelState> *read)
{
    std::vector<ModuleChannels> modules;
    {
        // The inner block gives the mutex back once the reading is done; the text is put together
        // without keeping others off the line.
        Operation operation(*this, target);
        TaskFailure failure;
        if (!ReadModules(m_line->Session(), m_line->Selection(), Addresses(target), AllChannels(),
                         target.muxOut, ModuleWait::SILENCE, modules, failure, Progress(), stop))
            throw TaskFailed(target, failure);
    }
    SetupHeader header;
    header.boardType = target.board;
    header.moduleAddress = target.address;
    header.writtenAt = LocalTimeText(std::time(nullptr));
    header.program = ProgramName();
    // The caller gets the very channels the text is made from, without a second read. *read stays
    // untouched if no module came back.
    if (read != nullptr && !modules.empty())
        *read = modules.front().channels;
    // The qualified name is needed: a plain SetupText would find this member function first.
    return q4729core::SetupText(header, modules);
}

void LineState::Save(const Target &target, const std::string &path, const StopRequest &stop,
                     std::vector<ChannelState> *read)
{
    // A name that cannot be written is known before anything is read.
    FileReplacement file;
    std::string why;
    if (!file.Begin(path, why))
        throw Simple(Cause::SETUP, CannotSaveText(path, why));
    // SetupText takes the line itself, so no Operation may be alive here. If it throws,
    // CommitSetup is not reached.
    const std::string text = SetupText(target, stop, read);
    std::string message;
    if (!CommitSetup(file, path, text, message))
        throw Simple(Cause::SETUP, message);
}

ApplyReport LineState::Apply(const Target &target, const SetupSource &source,
                             const StopRequest &stop)
{
    Operation operation(*this, target);
    ModuleSession &session = m_line->Session();
    const ApplyOutcome outcome =
        ApplySetup(session, m_line->Selection(), source, Addresses(target), ModuleWait::SILENCE,
                   Progress(), stop);
    ApplyReport report;
    for (const CommandLine &line : source.lines)
        report.lines.push_back(SetupLine{line.index + 1, ToUtf8(line.text)});
    std::vector<Unconfirmed> &unconfirmed = report.unconfirmed;
    // Gathered before the outcome is judged, so a finished apply and a stopped one both carry
    // them. The last field is true for a line that was not held back.
    for (const LineIssue &issue : outcome.issues)
        unconfirmed.push_back(Unconfirmed{
            issue.module, issue.index + 1, ToUtf8(issue.line), issue.channel, issue.what,
            issue.refused,
            source.At(issue.index) + ": " + Quoted(issue.line) + ": " + OneLine(issue.what),
            !issue.heldBack});
    if (outcome.stopped) {
        report.ended = true;
        // 0 means the apply did not end at a line; real line numbers start at 1.
        report.endLineNumber = outcome.atLine ? outcome.stopIndex + 1 : 0;
        report.endLineSent = outcome.atLine && !outcome.failure.stopped;
        Failure failure;
        // The order matters: a stop is no fault, an address failure has its own reason, and only
        // then does the session's recorded fault decide.
        if (outcome.failure.stopped) {
            failure = Simple(Cause::STOPPED, StoppedText());
        } else if (outcome.failure.namesModule) {
            failure = AddressFailure(target, outcome.failure.why);
        } else if (session.LastFault().fault != Fault::NONE) {
            failure = ExchangeFailure(target);
        } else {
            // A line answered by nothing at all: the module is not there.
            m_line->TakeReports();
            failure.cause = Cause::NO_ANSWER;
            failure.device = m_device;
            failure.module = target.address;
            failure.line = ToUtf8(outcome.stopLine);
            failure.message = Where(target) + outcome.failure.why;
        }
        if (outcome.atLine && !outcome.failure.stopped)
            failure.message += AppliedUpToText(source, outcome.stopIndex, outcome.stopLine);
        failure.unconfirmed = unconfirmed;
        // The throw takes the place of the return value, so the failure carries a copy of the
        // report: the lines, the unconfirmed ones and where it ended.
        failure.apply = std::make_shared<ApplyReport>(report);
        throw failure;
    }
    m_line->TakeReports(); // each is in the result
    if (!source.lines.empty())
        RestoreMuxOut(target);
    return report;
}

std::vector<Finding> LineState::Verify(const Target &target, const SetupSource &source,
                                       const StopRequest &stop)
{
    VerifyPlan plan;
    std::string message;
    // Planning needs no link, so a setup that cannot be planned throws before the line is taken.
    if (!PlanVerify(source, target.board, Addresses(target), plan, message))
        throw Simple(Cause::SETUP, message);
    std::vector<Finding> findings;
    // Lines with a problem become findings instead of ending the verify, and they stand ahead of
    // the differences in the result.
    for (const LineProblem &problem : plan.problems) {
        Finding finding;
        finding.refusedLine = true;
        finding.module = target.address;
        finding.lineNumber = problem.index + 1;
        finding.line = ToUtf8(problem.line);
        finding.what = problem.what;
        finding.text = source.At(problem.index) + ": " + Quoted(problem.line) + ": " +
                       OneLine(problem.what);
        findings.push_back(finding);
    }

    std::vector<ModuleDifferences> results;
    {
        // The line is held only while the module is read; the findings are built after it is free
        // again.
        Operation operation(*this, target);
        TaskFailure failure;
        if (!RunVerify(m_line->Session(), m_line->Selection(), target.board, plan, target.muxOut,
                       ModuleWait::SILENCE, results, failure, Progress(), stop))
            throw TaskFailed(target, failure);
    }
    for (const ModuleDifferences &result : results) {
        for (const Difference &difference : result.differences) {
            Finding finding;
            finding.module = target.address;
            finding.lineNumber = difference.line + 1;
            finding.line = SourceLine(source, difference.line);
            finding.channel = difference.channel;
            finding.param = difference.param;
            finding.fileValue = difference.fileValue;
            finding.moduleValue = difference.moduleValue;
            finding.text = DifferenceText(target.board, difference);
            findings.push_back(finding);
        }
    }
    // Empty when no line had a problem and no difference was found.
    return findings;
}

} // namespace q4729py
