/*
 * Runs operations on one module over a line that other devices may share. A worker thread carries
 * out one job at a time and, when a refresh period is configured, reads the module back between
 * jobs. Line work passes through OnLine or OnLineIfFree, which hold the line, connect, select the
 * module and run a body, repeating it in one narrow case. What the answers teach goes into m_known
 * under m_knownMutex, where the state, status and snapshot getters find it without touching the
 * line. Job and refresh bookkeeping is under m_jobMutex; where both mutexes are held, m_jobMutex
 * is taken first.
 */
#include "Module.h"

#include "q4729/protocol.h"
#include "q4729core/CommandFile.h"
#include "q4729core/Text.h"

#include <algorithm>
#include <ctime>

using namespace q4729core;

namespace q4729ds {

namespace {

// The two literals are joined at compile time, so Q4729_VERSION has to be a string literal macro.
// The result goes into the header of the setups written here.
const char PROGRAM[] = "Q4729DS " Q4729_VERSION;

// How often an operation waiting for the line looks whether it is asked to
// stop.
const std::chrono::milliseconds LINE_POLL(20);

// The separator depends on the text so far, not on the index, so empty parts at the front leave no
// stray "; ". {"a", "b"} gives "a; b" and an empty list gives an empty string.
std::string Joined(const std::vector<std::string> &parts)
{
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : "; ") + OneLine(part);
    return text;
}

// "YYYY-MM-DD HH:MM:SS" in local time, from any thread.
std::string LocalTime(Module::Clock::time_point when)
{
    return LocalTimeText(Module::Clock::to_time_t(when));
}

// "'N5': " for a message about the exchange of `sent`.
std::string About(const std::string &sent)
{
    std::string line = sent;
    // One trailing carriage return is dropped, so that the bytes N5 and CR are shown as 'N5'.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return "'" + Shown(line) + "': ";
}

// A setting as a reader sees it: its values, or invalid.
bool SameShown(const Knowledge::Values &a, const Knowledge::Values &b)
{
    // A setting with even one unknown channel counts as invalid as a whole. Two invalid settings
    // are the same here whatever their values, so a value that moves while another channel stays
    // unknown is no change.
    const bool valid = a.AllKnown();
    if (valid != b.AllKnown())
        return false;
    return !valid || a.value == b.value;
}

} // namespace

bool LookChanges::Any() const
{
    for (bool changed : setting)
        if (changed)
            return true;
    return muxOut || state || status || differences;
}

// Values are compared only while they are valid: a multiplexer output going from a valid 3 to a
// valid 5 is a change, while 3 to 5 with both invalid is none. The time of the differences is left
// out, so a new comparison with the same outcome does not count as a change.
LookChanges Compare(const Look &before, const Look &now)
{
    LookChanges changes;
    for (int p = 0; p < PARAM_COUNT; ++p)
        changes.setting[p] = !SameShown(before.settings[p], now.settings[p]);
    changes.muxOut = before.muxOutValid != now.muxOutValid ||
                     (now.muxOutValid && before.muxOut != now.muxOut);
    changes.state = before.state != now.state;
    changes.status = before.status != now.status;
    changes.differences = before.differencesValid != now.differencesValid ||
                          (now.differencesValid && before.differences != now.differences);
    return changes;
}

// ---------------------------------------------------------------------------
// Jobs and the worker

bool Module::Job::WaitFor(std::chrono::milliseconds wait) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a job that ended before the wait began as well as spurious wake-ups.
    // The result says whether the job is done, so a timeout and an abandoned wait both give false.
    m_ended.wait_for(lock, wait, [this] { return m_done || m_abandoned; });
    return m_done;
}

// Releases the waiters only. The job itself runs on, and Finish still marks it done later.
void Module::Job::Abandon()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_abandoned = true;
    }
    m_ended.notify_all();
}

bool Module::Job::Done() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
}

// Empty for a job still running as well as for one that ended well, so ask Done or WaitFor first.
std::string Module::Job::Failed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

void Module::Job::Finish(const std::string &failure)
{
    {
        // Both fields change under one lock, so whoever sees the job done also reads the failure
        // text that belongs to it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_failure = failure;
    }
    m_ended.notify_all();
}

Module::Module(const ModuleConfig &config, std::function<void()> changed)
    : m_config(config), m_changed(std::move(changed))
{
    // LoadReference throws Failure for a bad reference setup. It runs before the thread is
    // started, because a joinable std::thread destroyed by a failing constructor would terminate
    // the program.
    if (m_config.referenceKind != ModuleConfig::Reference::NONE)
        m_reference = LoadReference();
    // Due at once, so with refreshing on the first round starts as soon as the worker runs, unless
    // a job comes first.
    m_refreshDue = std::chrono::steady_clock::now();
    // Started last, since Work uses the members set above without waiting for the constructor.
    m_worker = std::thread(&Module::Work, this);
}

// The join waits for a running job to come to its end. A job started but not yet taken is still
// picked up by Work, which ends it with the stop text.
Module::~Module()
{
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        m_quit = true;
        m_stop = true;
    }
    m_jobReady.notify_all();
    m_worker.join();
}

// Jobs are not queued: a second one is refused with Failure while m_current is set, which lasts
// from here until Work resets it. The caller gets the job to wait on.
std::shared_ptr<Module::Job> Module::Start(const std::string &name, std::function<void()> work)
{
    std::unique_lock<std::mutex> lock(m_jobMutex);
    if (m_quit)
        throw Failure("the device is being shut down; " + name + " was not started");
    if (m_current)
        throw Failure(m_current->Name() + " runs on the device, so " + name +
                      " was not started: wait until the State is no longer RUNNING (Stop ends " +
                      m_current->Name() + " at its next line)");
    std::shared_ptr<Job> job = std::make_shared<Job>();
    job->m_name = name;
    job->m_work = std::move(work);
    m_current = job;
    // A stop asked of the previous job must not end this one.
    m_stop = false;
    {
        std::lock_guard<std::mutex> known(m_knownMutex);
        // Set before the worker can take the job, as m_jobMutex is still held. A caller therefore
        // does not see the old state between this call and the start of the work.
        m_known.running = true;
        m_known.runningWhat = name;
        m_known.step.clear();
    }
    m_jobReady.notify_all();
    // The callback must run without m_jobMutex: it may call Stop, which locks the same
    // non-recursive mutex.
    lock.unlock();
    Changed();
    return job;
}

// Only raises the flag and does not wait. The returned job lets the caller wait for the end; it is
// null when no job is current, and then no flag is raised.
std::shared_ptr<Module::Job> Module::Stop()
{
    std::lock_guard<std::mutex> lock(m_jobMutex);
    if (m_current)
        m_stop = true;
    return m_current;
}

void Module::Work()
{
    const bool refreshing = m_config.refreshPeriod.count() > 0;
    std::shared_ptr<Job> taken; // the last job run
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(m_jobMutex);
            const auto ready = [&] { return m_quit || (m_current && m_current != taken); };
            // Without refreshing the worker sleeps until a job or the shutdown comes. With it, the
            // wait also ends when the refresh is due, and the next pass of the loop then breaks
            // out with no job.
            while (!ready()) {
                if (!refreshing) {
                    m_jobReady.wait(lock, ready);
                } else if (std::chrono::steady_clock::now() >= m_refreshDue) {
                    break;
                } else {
                    m_jobReady.wait_until(lock, m_refreshDue, ready);
                }
            }
            // The job is looked at before the shutdown, so one that was accepted is still finished
            // and its waiters are released.
            if (m_current && m_current != taken)
                job = m_current;
            else if (m_quit)
                return;
        }
        if (!job) {
            RunRefresh();
            // A refresh may have completed the knowledge the comparison needs, so the verdict is
            // renewed before listeners are told.
            JudgeReference();
            Changed();
            continue;
        }
        // Keeping the last job alive also keeps its address from being used again, so comparing
        // m_current with it cannot take a new job for the old one.
        taken = job;
        std::string failure;
        // A job that comes up during the shutdown is not run, but it goes through the same ending
        // as the others with a failure text.
        if (m_quit) {
            failure = StoppedText();
        } else {
            // An exception that left the thread function would terminate the program. A Failure
            // already carries a text for the user and is passed on as it is; other standard
            // exceptions get a prefix.
            try {
                job->m_work();
            } catch (const Failure &f) {
                failure = f.what();
            } catch (const std::exception &e) {
                failure = std::string("the operation failed: ") + e.what();
            }
        }
        // Judged while the state is still RUNNING, so that the state shown afterwards already
        // takes the new verdict into account.
        JudgeReference();
        {
            // This comes before m_current is reset. The other way round, a Start in between would
            // set running for its own job and have it cleared here.
            std::lock_guard<std::mutex> known(m_knownMutex);
            m_known.running = false;
            m_known.step.clear();
        }
        {
            std::lock_guard<std::mutex> lock(m_jobMutex);
            m_current.reset();
        }
        job->m_work = nullptr; // what it holds (a setup, a file) goes now
        // Finish follows the reset of m_current, so a waiter that wakes up can call Start at once
        // without being refused because of this job.
        job->Finish(failure);
        Changed();
    }
}

// Called on the worker and on whichever thread calls Start, with neither m_jobMutex nor
// m_knownMutex held. It may run while the line is held, as Step calls it in the middle of an
// operation.
void Module::Changed() const
{
    if (m_changed)
        m_changed();
}

// ---------------------------------------------------------------------------
// What the device knows

ModuleState Module::State() const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    return StateLocked();
}

// The caller holds m_knownMutex. RUNNING hides whatever is stored, and ALARM is derived from ON
// alone, so a FAULT is not covered up by differences found earlier.
ModuleState Module::StateLocked() const
{
    if (m_known.running)
        return ModuleState::RUNNING;
    if (m_known.state == ModuleState::ON && m_reference && m_known.verdict.compared &&
        m_known.verdict.count > 0)
        return ModuleState::ALARM;
    return m_known.state;
}

std::string Module::StatusText() const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    return StatusLocked();
}

// The caller holds m_knownMutex, so the text and a state taken under the same lock agree.
std::string Module::StatusLocked() const
{
    // A negative address stands for a module without one, and the text then names only the line.
    const std::string where =
        (m_config.address >= 0 ? "The module at address " + std::to_string(m_config.address)
                               : std::string("The module")) +
        " on " + Shown(m_config.device);
    const Verdict &verdict = m_known.verdict;
    const bool differs = m_reference && verdict.compared && verdict.count > 0;
    const std::string reference =
        m_reference ? "the reference setup " + m_reference->name : std::string();
    std::string text;
    if (m_known.running) {
        text = where + ": " + m_known.runningWhat + " runs" +
               (m_known.step.empty() ? std::string() : " (" + m_known.step + ")") +
               "; Stop ends it.";
    } else {
        switch (m_known.state) {
        case ModuleState::UNKNOWN:
            text = where + " has not been read yet (ReadAll reads it).";
            break;
        // The methods here store only ON and FAULT in m_known.state, while RUNNING and ALARM come
        // from StateLocked. The two extra cases therefore share the text of ON.
        case ModuleState::ON:
        case ModuleState::RUNNING:
        case ModuleState::ALARM:
            if (differs) {
                std::vector<std::string> named(verdict.differences.begin(),
                                               verdict.differences.end());
                // The differences themselves, not a line that counts the rest.
                if (verdict.count > named.size() && !named.empty())
                    named.pop_back();
                // The number left over is counted from verdict.count, not from the list, which may
                // itself be cut short. With 10 differences and a limit of, say, 3, three are named
                // and "... and 7 more" follows.
                const std::size_t shown = std::min(named.size(), MAX_STATUS_DIFFERENCES);
                named.resize(shown);
                text = where + " does not hold " + reference + ": " +
                       (verdict.powerOnDefaults
                            ? "the module looks switched off and on (every setting is at its "
                              "power-on default); "
                            : "") +
                       std::to_string(verdict.count) +
                       (verdict.count == 1 ? " setting differs: " : " settings differ: ") +
                       Joined(named) +
                       (verdict.count > shown
                            ? "; ... and " + std::to_string(verdict.count - shown) + " more"
                            : std::string()) +
                       ". ApplyReference puts the setup back.";
            } else if (m_reference && verdict.compared) {
                text = where + " answers and holds " + reference + ".";
            } else {
                text = where + " answers.";
            }
            break;
        case ModuleState::FAULT:
            text = where + ": " + Shown(m_known.failure, 2000) + "\nThe module's last answer: " +
                   (m_known.lastAnswer.empty() ? std::string("none")
                                               : "'" + Shown(m_known.lastAnswer, 200) + "'");
            // The verdict may be older than the fault, because JudgeReference keeps the last
            // complete comparison. The text therefore speaks of the last comparison and not of
            // now.
            if (differs)
                text += "\nAt the last comparison the module did not hold " + reference + ": " +
                        std::to_string(verdict.count) +
                        (verdict.count == 1 ? " setting differs" : " settings differ") +
                        " (Differences lists them).";
            break;
        }
    }
    if (m_config.setupDirectory.empty())
        text += "\nThe property SetupDirectory is not set: SaveSetup, ApplySetup and VerifySetup "
                "are refused.";
    return text;
}

// All fields are taken under one lock, so they describe the same moment and two snapshots can be
// handed to Compare.
Look Module::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    Look look;
    look.state = StateLocked();
    look.status = StatusLocked();
    // Settings read over an earlier link keep their values in the copy but are marked unknown, as
    // in Setting.
    const bool current = m_line && m_known.generation == m_line->Generation();
    for (int p = 0; p < PARAM_COUNT; ++p) {
        look.settings[p] = m_known.settings.Setting(static_cast<Param>(p));
        if (!current)
            look.settings[p].known.fill(false);
    }
    look.muxOut = m_known.muxOut;
    look.muxOutValid = MuxOutKnownLocked();
    // Unlike the settings, the differences stay valid after the link is gone; their time tells how
    // old they are.
    look.differencesValid = m_reference && m_known.verdict.compared;
    if (look.differencesValid) {
        look.differences = m_known.verdict.differences;
        look.differencesTime = m_known.verdict.time;
    }
    return look;
}

// Both outputs are filled in either case, but they mean something only when the result is true.
bool Module::Differences(std::vector<std::string> &lines, Clock::time_point &time) const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    lines = m_known.verdict.differences;
    time = m_known.verdict.time;
    return m_reference && m_known.verdict.compared;
}

// Called by the worker after a job or a refresh. m_reference is set in the constructor before the
// worker starts and is not replaced afterwards, so it is read without the lock.
void Module::JudgeReference()
{
    if (!m_reference)
        return;
    std::lock_guard<std::mutex> lock(m_knownMutex);
    // Knowledge of a link that is gone tells nothing.
    if (!m_line || m_known.generation != m_line->Generation())
        return;
    Verdict verdict =
        Judge(m_config.boardType, m_reference->plan, m_known.settings, MAX_RESULT_LINES);
    // Until every setting it sets is known again, the last comparison holds.
    if (verdict.compared)
        m_known.verdict = std::move(verdict);
}

std::string Module::LastAnswer() const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    return m_known.lastAnswer;
}

// The marks are cleared in the returned copy only; the stored knowledge is dropped later by
// Connect, when it finds the new generation.
Module::Values Module::Setting(Param param) const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    Values values = m_known.settings.Setting(param);
    // Taken on a link that is gone (or opened again since): the module may
    // hold anything now.
    if (!m_line || m_known.generation != m_line->Generation())
        values.known.fill(false);
    return values;
}

// The channel last confirmed, even when it may no longer hold. RestoreMuxOut needs it in just that
// case; MuxOutKnown tells whether it is still certain.
int Module::MuxOut() const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    return m_known.muxOut;
}

bool Module::MuxOutKnown(int &channel) const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    channel = m_known.muxOut;
    return MuxOutKnownLocked();
}

bool Module::MuxOutKnownLocked() const
{
    // Generation 0 means not confirmed. A channel confirmed on generation 2 is no longer known
    // once the line is at generation 3, without anything having to clear it.
    return m_line && m_known.muxOutGeneration != 0 &&
           m_known.muxOutGeneration == m_line->Generation();
}

// Call it without m_knownMutex and with the line held, so that the generation is that of the link
// which gave the answer.
void Module::ConfirmMuxOut(int channel)
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    m_known.muxOut = channel;
    m_known.muxOutGeneration = m_line->Generation();
}

// All or nothing: with one setting unknown, or known only from an earlier link, the result is
// false and text is left as it was.
bool Module::SetupText(std::string &text) const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    if (!m_line || m_known.generation != m_line->Generation() || !m_known.settings.AllKnown())
        return false;
    SetupHeader header;
    header.boardType = m_config.boardType;
    header.moduleAddress = m_config.address;
    // The time comes from the settings, not from the clock, since the text may be asked for long
    // after the module was read. SaveSetup reads first and uses the current time.
    header.writtenAt = LocalTime(m_known.settings.Latest());
    header.program = PROGRAM;
    text = FormatSetup(header, m_known.settings.Held(AllChannels()));
    return true;
}

bool Module::LastDifferences(std::vector<std::string> &lines) const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    lines = m_known.differences;
    return m_known.differencesValid;
}

bool Module::LastUnconfirmed(std::vector<std::string> &lines) const
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    lines = m_known.unconfirmed;
    return m_known.unconfirmedValid;
}

void Module::Step(const std::string &step)
{
    {
        std::lock_guard<std::mutex> lock(m_knownMutex);
        // Without this check a repeated step would notify the listeners although nothing changed.
        if (m_known.step == step)
            return;
        m_known.step = step;
    }
    Changed();
}

// The multiplexer channel itself is kept and only its confirmation is dropped, because
// RestoreMuxOut still has to know where to go back to. The last verdict is kept too.
void Module::Forget()
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    m_known.settings.ForgetAll();
    m_known.muxOutGeneration = 0;
}

void Module::Take(int channel, const Q4729_channel_status &status)
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    m_known.settings.Take(channel, status, Clock::now());
}

void Module::ReadAndTake(ModuleSession &session, int channel)
{
    // The session takes a status line only when it is of this channel.
    Q4729_channel_status status = Q4729_channel_status();
    if (!session.ReadChannel(channel, status))
        Fail(FaultWhy());
    Take(channel, status);
}

// Called as the last step of an operation's body. A body that throws earlier does not get here, so
// the FAULT set by Fail stands.
void Module::Done()
{
    std::lock_guard<std::mutex> lock(m_knownMutex);
    m_known.state = ModuleState::ON;
    m_known.failure.clear();
}

// Does not return. It is for failures that concern the module; a refusal of bad input throws
// Failure directly and leaves the state alone. Call it without m_knownMutex, which it locks
// itself.
void Module::Fail(const std::string &why)
{
    {
        std::lock_guard<std::mutex> lock(m_knownMutex);
        m_known.state = ModuleState::FAULT;
        m_known.failure = why;
    }
    throw Failure(why);
}

void Module::CheckStop()
{
    if (StopAsked())
        Fail(StoppedText());
}

void Module::NoteAnswer()
{
    // With the session closed the text already kept stands: FaultWhy has saved the last answer
    // before giving up the link.
    if (!m_line || !m_line->Session().IsOpen())
        return;
    const std::string answer = m_line->Session().LastAnswer();
    std::lock_guard<std::mutex> lock(m_knownMutex);
    m_known.lastAnswer = answer;
}

// ---------------------------------------------------------------------------
// The line

// One operation on the line: holds it (waiting for it as long as no stop
// is asked, or only when it is free), and notes the module's last answer
// when it ends, whichever way. While it waits, the line knows it
// (SharedLine::Waiting): a refresh on it gives way.
class Module::Operation
{
public:
    Operation(Module &module, LineWait wait) : m_module(module)
    {
        // The line is looked up at the first operation and then kept. The pointer is set under
        // m_knownMutex because the getters test it under that mutex from other threads.
        if (!module.m_line) {
            std::shared_ptr<SharedLine> line = SharedLine::For(module.m_config.device);
            std::lock_guard<std::mutex> lock(module.m_knownMutex);
            module.m_line = line;
        }
        m_lock = std::unique_lock<std::timed_mutex>(module.m_line->Mutex(), std::defer_lock);
        // A free line is taken at once, so the waiting step is shown only when there is really
        // something to wait for.
        if (!m_lock.try_lock()) {
            // The object then exists without the line, so the caller has to ask Held before
            // touching the session.
            if (wait == LineWait::IF_FREE)
                return;
            SharedLine::Waiting waiting(*module.m_line);
            module.Step("waiting for the line: another device's operation runs on it");
            // Waiting in short slices lets a stop be noticed within about 20 ms, however long the
            // other operation takes. When Fail throws here, the locals and members already built
            // are undone and the destructor body does not run.
            while (!m_lock.try_lock_for(LINE_POLL))
                if (module.StopAsked())
                    module.Fail(StoppedText() + " while it waited for the line");
            module.Step(std::string());
        }
        module.m_line->TakeReports(); // another module's, or a failure already told
    }
    // Runs on success and on an exception alike. The lock is a member and is released only after
    // this body, so the answer is read before another device can use the session.
    ~Operation()
    {
        if (Held())
            m_module.NoteAnswer();
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;
    bool Held() const { return m_lock.owns_lock(); }

private:
    Module &m_module;
    std::unique_lock<std::timed_mutex> m_lock;
};

// The body may be run twice, see Retrying, so it has to set up its own results from scratch.
template <typename Body> auto Module::OnLine(Body body) -> decltype(body())
{
    Operation operation(*this, LineWait::WAIT);
    return Retrying(body);
}

// False means either that the line was busy or that the body said so; Refresh treats both as not
// finished.
template <typename Body> bool Module::OnLineIfFree(Body body)
{
    Operation operation(*this, LineWait::IF_FREE);
    if (!operation.Held())
        return false;
    return Retrying(body);
}

// Runs the body, and once more from its beginning only when nothing can have been done twice. The
// FAULT left by the first try is overwritten when the second one reaches Done.
template <typename Body> auto Module::Retrying(Body body) -> decltype(body())
{
    const bool wasOpen = m_line->Session().IsOpen();
    const std::size_t sends = m_line->Sends();
    // Only FaultWhy sets this flag, so a failure that did not pass through it is not repeated.
    m_linkLost = false;
    try {
        Connect();
        return body();
    } catch (const Failure &) {
        // Only a link that was open before and failed at its first use: it
        // went away while nobody used it.
        if (!wasOpen || !m_linkLost || m_line->Sends() - sends > 1 || StopAsked())
            throw;
    }
    m_linkLost = false;
    Connect();
    return body();
}

// The order matters: the link first, then dropping what was learnt on an earlier one, then the
// board type, and last the selection, which already talks to the module.
void Module::Connect()
{
    SharedLine &line = *m_line;
    ModuleSession &session = line.Session();
    if (!session.IsOpen() && !line.Open(m_config.device, m_config.boardType)) {
        const std::vector<std::string> reports = line.TakeReports();
        // Held by another program: said in the core's words, on one line.
        if (session.LastFault().fault == Fault::LOCK_HELD)
            Fail("Unable to open communication device: " + OneLine(m_config.device) + ": " +
                 FaultText(session.LastFault()));
        Fail(Joined(reports));
    }
    {
        // A link opened since the module last reported: nothing it said holds.
        std::lock_guard<std::mutex> lock(m_knownMutex);
        if (m_known.generation != line.Generation()) {
            // The multiplexer output needs no clearing here, as it carries its own generation.
            m_known.settings.ForgetAll();
            m_known.generation = line.Generation();
        }
    }
    // Other devices use the same session, perhaps with another board type, so it is set again for
    // each operation.
    session.UseBoardType(m_config.boardType);
    std::string why;
    if (!line.Selection().Select(session, m_config.address, ModuleWait::SILENCE, why)) {
        // FaultWhy is needed for more than its text: it drops doubtful knowledge, gives up a lost
        // link and sets the flag that allows the second try.
        if (session.LastFault().fault != Fault::NONE)
            why = FaultWhy();
        Fail(why);
    }
}

// Words the last fault and also acts on it, so call it once, right after the failed exchange and
// before anything else is sent. It locks m_knownMutex itself.
std::string Module::FaultWhy()
{
    ModuleSession &session = m_line->Session();
    const FaultReport fault = session.LastFault();
    std::vector<std::string> reports = m_line->TakeReports();
    // Whatever the module did with a line it did not answer as it should,
    // nothing it said before is sure to hold; a line it refused changed
    // nothing, and one that was never sent neither.
    if (fault.fault != Fault::NONE && fault.fault != Fault::REFUSED &&
        fault.fault != Fault::NOT_SENT)
        Forget();
    if (fault.fault == Fault::LINK_LOST) {
        // Opened again by the next operation (a ser2net peer or a device
        // that comes back).
        const std::string answer = session.LastAnswer();
        {
            std::lock_guard<std::mutex> lock(m_knownMutex);
            m_known.lastAnswer = answer;
        }
        m_line->Lost();
        m_line->TakeReports();
        m_linkLost = true;
    }
    // The fault is preferred to the reports; these are used only when the session names no fault.
    if (fault.fault != Fault::NONE)
        return FaultText(fault);
    return reports.empty() ? std::string("the exchange with the module failed") : Joined(reports);
}

std::vector<int> Module::Addresses() const
{
    return m_config.address >= 0 ? std::vector<int>{m_config.address} : std::vector<int>();
}

// Reading a channel moves the multiplexer output, hence the restore on both ways out. The list is
// expected to name a channel once, since only its length decides whether the module counts as read
// as a whole.
void Module::ReadChannels(const std::vector<int> &channels)
{
    // Taken before the first exchange, so the next refresh is counted from the start of the
    // reading and not from its end.
    const auto began = std::chrono::steady_clock::now();
    ModuleSession &session = m_line->Session();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const int channel = channels[i];
        if (StopAsked()) {
            // Stopped before the first channel, nothing has moved and nothing is sent.
            RestoreMuxOut(i > 0);
            Fail(StoppedText());
        }
        Step("channel " + std::to_string(channel) + ", " + std::to_string(i + 1) + " of " +
             std::to_string(channels.size()));
        ReadAndTake(session, channel);
    }
    RestoreMuxOut(!channels.empty());
    if (channels.size() == static_cast<std::size_t>(CHANNEL_COUNT))
        ReadWhole(began);
}

void Module::ReadWhole(std::chrono::steady_clock::time_point began)
{
    // As good as a refresh: the next one is due a period after it, and a
    // round under way need not go on.
    std::lock_guard<std::mutex> lock(m_jobMutex);
    // A reading begun at second 100 with a period of 60 s makes the next refresh due at second
    // 160. With refreshing off, Work does not look at this time.
    m_refreshDue = began + m_config.refreshPeriod;
    m_roundDone = true;
}

// ---------------------------------------------------------------------------
// The refresh

bool Module::GiveWay()
{
    // Someone waiting for the line may be another device, while m_current is a job of this one.
    // Refreshes run between jobs on the worker, so a current job here is one still waiting to be
    // run.
    if (m_line->Waiters() > 0)
        return true;
    std::lock_guard<std::mutex> lock(m_jobMutex);
    return m_quit || m_current != nullptr;
}

// One round may take several calls. The round fields outlive a call that gives way, so the next
// one goes on with the channels still missing. True means that the round is complete.
bool Module::Refresh()
{
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        // A whole read by a job has made the open round pointless, so a new one is begun instead
        // of finishing the old.
        if (m_roundDone)
            m_roundOpen = false;
        m_roundDone = false;
    }
    if (!m_roundOpen) {
        m_roundOpen = true;
        m_roundBegan = std::chrono::steady_clock::now();
        m_roundRead.fill(false);
    }
    return OnLineIfFree([&]() -> bool {
        // The channels this round has not read, and any whose settings the
        // device no longer knows (a link opened again, a failed exchange).
        std::vector<int> channels;
        {
            std::lock_guard<std::mutex> lock(m_knownMutex);
            for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
                // Having been read in this round is not enough. If channels 0 to 4 were read and
                // the link was then opened again, their settings are unknown and they are read
                // once more.
                bool known = m_roundRead[channel];
                for (int p = 0; p < PARAM_COUNT && known; ++p)
                    known = m_known.settings.Setting(static_cast<Param>(p)).known[channel];
                if (!known)
                    channels.push_back(channel);
            }
        }
        ModuleSession &session = m_line->Session();
        bool moved = false;
        for (int channel : channels) {
            // Asked before each channel, so whoever waits is held up by little more than one
            // exchange and the restore.
            if (GiveWay()) {
                if (!StopAsked())
                    RestoreMuxOut(moved);
                return false;
            }
            ReadAndTake(session, channel);
            // Marked only after the answer was taken, so a failed channel is read again.
            m_roundRead[channel] = true;
            moved = true;
        }
        RestoreMuxOut(moved);
        Done();
        return true;
    });
}

void Module::RunRefresh()
{
    // Stays true when an exception ends the round. A failed round is closed and tried again a
    // period after it began, while one that gave way is retried after the shorter REFRESH_RETRY.
    bool ended = true;
    try {
        ended = Refresh();
    } catch (const Failure &) {
        // FAULT, saying why (Fail).
    } catch (const std::exception &e) {
        std::lock_guard<std::mutex> lock(m_knownMutex);
        m_known.state = ModuleState::FAULT;
        m_known.failure = std::string("the read-back failed: ") + e.what();
    }
    std::lock_guard<std::mutex> lock(m_jobMutex);
    if (ended) {
        m_roundOpen = false;
        // Counted from the beginning of the round. One that took 12 s with a period of 10 s is
        // followed at once by the next, unless a job is waiting.
        m_refreshDue = m_roundBegan + m_config.refreshPeriod;
    } else if (!m_roundDone) {
        m_refreshDue = std::chrono::steady_clock::now() + REFRESH_RETRY;
    }
}

// Returns false and does not throw, so the callers add FaultWhy. On success the settings in the
// status line are taken as well.
bool Module::SelectMuxOut(int channel)
{
    // The library takes any answer to a select made without a record: with
    // one, only the channel's status line is an answer.
    Q4729_channel_status status = Q4729_channel_status();
    if (!m_line->Session().ReadChannel(channel, status))
        return false;
    Take(channel, status);
    ConfirmMuxOut(channel);
    return true;
}

// Works because ReadAndTake does not call ConfirmMuxOut: m_known.muxOut still names the channel
// from before the reading. Selecting it confirms it again, also after Forget or on a new link.
void Module::RestoreMuxOut(bool moved)
{
    // The multiplexer output back where it was, as the window does after a
    // read-back.
    if (moved && !SelectMuxOut(MuxOut()))
        Fail(FaultWhy());
}

// ---------------------------------------------------------------------------
// Checks before anything is sent

void Module::CheckSetting(Param param, const int *values, std::size_t count) const
{
    const ParamInfo &info = Info(m_config.boardType, param);
    if (count > static_cast<std::size_t>(CHANNEL_COUNT))
        throw Failure("at most " + std::to_string(CHANNEL_COUNT) + " values, one per channel");
    // Value i belongs to channel i, and fewer values than channels are allowed. All are checked
    // before the first is sent, so one bad value cannot leave the others half written.
    for (std::size_t ch = 0; ch < count; ++ch)
        if (values[ch] < info.minValue || values[ch] > info.maxValue)
            throw Failure(std::string(info.label) + " of channel " + std::to_string(ch) + ": " +
                          std::to_string(values[ch]) + " is outside " +
                          std::to_string(info.minValue) + "-" + std::to_string(info.maxValue) +
                          "; nothing was sent");
}

void Module::CheckMuxOut(int channel) const
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        throw Failure("MuxOut takes a channel 0-" + std::to_string(CHANNEL_COUNT - 1));
}

namespace {

// The folder of the device's setup files, opened; Failure naming the
// property when there is none.
std::unique_ptr<SetupFolder> OpenFolder(const ModuleConfig &config, const std::string &command)
{
    if (config.setupDirectory.empty())
        throw Failure(command + " is refused: the device property SetupDirectory, the folder of "
                                "the device's setup files, is not set");
    std::unique_ptr<SetupFolder> folder(new SetupFolder);
    std::string why;
    if (!folder->Open(config.setupDirectory, why))
        throw Failure(command + ": the folder SetupDirectory names ('" +
                      Shown(config.setupDirectory) + "') cannot be opened: " + OneLine(why));
    return folder;
}

std::string NameRule()
{
    return " (a setup file is named by a plain name of a file in SetupDirectory: " +
           PlainFileNameText() + ")";
}

} // namespace

SetupSource Module::Checked(SetupSource source) const
{
    std::string message;
    // The board is checked before the module, and the message is that of the first check that
    // fails.
    if (!CheckSetupBoard(source, m_config.boardType, message) ||
        !CheckSetupModule(source, m_config.boardType, m_config.address, message))
        throw Failure(message);
    return source;
}

// Needs only the folder, not the line. A refusal throws Failure directly, so a bad file does not
// put the device into FAULT.
SetupSource Module::FileSetup(const std::string &command, const std::string &name) const
{
    const std::unique_ptr<SetupFolder> folder = OpenFolder(m_config, command);
    std::string bytes, why;
    // Nothing of a file that is refused is read, so nothing of it is told.
    if (!folder->Read(name, bytes, why))
        throw Failure("cannot read '" + Shown(name) + "': " + OneLine(why) +
                      (IsPlainFileName(name) ? std::string() : NameRule()));
    SetupSource source;
    std::string message;
    if (!SetupFromText(name, bytes, source, message))
        throw Failure(message);
    return Checked(source);
}

SetupSource Module::TextSetup(const std::string &text) const
{
    SetupSource source;
    std::string message;
    if (!SetupFromText("setup text", text, source, message))
        throw Failure(message);
    return Checked(source);
}

// Begins the save before the module is read, so that a bad name is refused early. The returned
// folder carries the begun save and has to be the one given to SaveSetup.
std::shared_ptr<SetupFolder> Module::SaveTarget(const std::string &name) const
{
    std::shared_ptr<SetupFolder> folder = OpenFolder(m_config, "SaveSetup");
    std::string why;
    if (!folder->Begin(name, why))
        throw Failure("cannot save to '" + Shown(name) + "': " + OneLine(why) +
                      (IsPlainFileName(name) ? std::string() : NameRule()));
    return folder;
}

VerifyPlan Module::PlanVerify(const SetupSource &source) const
{
    VerifyPlan plan;
    std::string message;
    // The qualification is needed: inside the class the plain name finds the member and not the
    // library's function.
    if (!q4729core::PlanVerify(source, m_config.boardType, Addresses(), plan, message))
        throw Failure(message);
    return plan;
}

std::unique_ptr<Module::Reference> Module::LoadReference() const
{
    const std::string property = "The property ReferenceSetup: ";
    std::unique_ptr<Reference> reference(new Reference);
    // Failures from reading, checking and planning are caught together, so that each names the
    // property at fault.
    try {
        if (m_config.referenceKind == ModuleConfig::Reference::FILE) {
            reference->name = m_config.reference;
            reference->source = FileSetup("ReferenceSetup", m_config.reference);
        } else {
            reference->name = "given in the property ReferenceSetup";
            reference->source = TextSetup(m_config.reference);
        }
        reference->plan = PlanVerify(reference->source);
    } catch (const Failure &failure) {
        throw Failure(property + failure.what());
    }
    // A line the module would refuse would be a difference for ever.
    if (!reference->plan.problems.empty()) {
        const LineProblem &problem = reference->plan.problems.front();
        throw Failure(property + reference->source.At(problem.index) + ": '" +
                      OneLine(QuotedLine(problem.line)) + "': " + OneLine(problem.what) +
                      ": the module would refuse it");
    }
    return reference;
}

void Module::CheckReference() const
{
    if (!m_reference)
        throw Failure("ApplyReference is refused: the device property ReferenceSetup, the setup "
                      "the module should hold, is not set");
}

// ---------------------------------------------------------------------------
// Operations

void Module::ReadAll()
{
    OnLine([&] {
        ReadChannels(AllChannels());
        Done();
    });
}

void Module::WriteSetting(Param param, const int *values, std::size_t count)
{
    // Checked before the line is taken, so a bad value is refused without waiting for other
    // operations.
    CheckSetting(param, values, count);
    OnLine([&] {
        ModuleSession &session = m_line->Session();
        // When the values seem to be held already, nothing would be sent and a module changed by
        // other means would go unnoticed. One channel is therefore read first; if it disagrees,
        // all knowledge goes and the loop below writes every given value.
        if (!Differs(param, values, count))
            LookAgain();
        std::vector<std::string> mismatches;
        bool sent = false;
        for (std::size_t ch = 0; ch < count; ++ch) {
            const int channel = static_cast<int>(ch);
            const Values held = Setting(param);
            // With 5, 7, 9 held and 5, 8, 9 asked for, only channel 1 is written. An unknown value
            // is written in any case.
            if (held.known[ch] && held.value[ch] == values[ch])
                continue;
            if (StopAsked()) {
                RestoreMuxOut(sent);
                Fail(StoppedText());
            }
            Step("channel " + std::to_string(channel));
            sent = true;
            Q4729_channel_status answered = Q4729_channel_status();
            if (!session.WriteChannel(channel, {WriteStep{param, values[ch]}}, std::string(),
                                      &answered))
                Fail(FaultWhy());
            // The answer shows that the module is not where it was thought to be, so neither this
            // channel nor the others can be relied on.
            if (answered.channel != channel) {
                Forget();
                Fail("channel " + std::to_string(channel) +
                     ": the module answered with the status line of channel " +
                     std::to_string(answered.channel));
            }
            Take(channel, answered);
            // Collected and not raised at once, so the remaining channels are still written and
            // the multiplexer output goes back before the failure is told.
            for (const std::string &report : m_line->TakeReports())
                mismatches.push_back("channel " + std::to_string(channel) + ": " + report);
        }
        RestoreMuxOut(sent);
        if (!mismatches.empty())
            Fail(Joined(mismatches));
        Done();
    });
}

// An unknown value counts as different, so WriteSetting then goes straight to writing.
bool Module::Differs(Param param, const int *values, std::size_t count) const
{
    const Values held = Setting(param);
    for (std::size_t ch = 0; ch < count; ++ch)
        if (!held.known[ch] || held.value[ch] != values[ch])
            return true;
    return false;
}

void Module::LookAgain()
{
    // The channel the multiplexer output is on is selected already:
    // selecting it again changes nothing.
    const int channel = MuxOut();
    Q4729_channel_status status = Q4729_channel_status();
    if (!m_line->Session().ReadChannel(channel, status))
        Fail(FaultWhy());
    std::lock_guard<std::mutex> lock(m_knownMutex);
    // Every setting of the channel is compared, not only the one to be written, since any
    // difference casts doubt on what is known of the other channels.
    for (int p = 0; p < PARAM_COUNT; ++p) {
        const Values &known = m_known.settings.Setting(static_cast<Param>(p));
        if (!known.known[channel] ||
            known.value[channel] != StatusValue(status, static_cast<Param>(p))) {
            // The module changed behind the device's back.
            m_known.settings.ForgetAll();
            break;
        }
    }
    // Taken after the comparison: earlier, the answer would be compared with itself, and ForgetAll
    // would throw it away again.
    m_known.settings.Take(channel, status, Clock::now());
}

void Module::WriteMuxOut(int channel)
{
    CheckMuxOut(channel);
    OnLine([&] {
        // SelectMuxOut confirms the channel, which makes it the one later read-backs return to.
        if (!SelectMuxOut(channel))
            Fail(FaultWhy());
        Done();
    });
}

void Module::Export()
{
    OnLine([&] {
        ModuleSession &session = m_line->Session();
        if (!session.Export())
            Fail(FaultWhy());
        const std::string sent = CommandBytes(m_config.boardType, CMD_EXPORT, 1);
        const char *raw = Q4729_get_last_answer(session.Device());
        // The library may give a null pointer, from which a std::string must not be built.
        const std::string answer = raw != nullptr ? raw : "";
        const Lesson lesson = LessonOf(m_config.boardType, U"X1", sent, answer);
        switch (lesson.kind) {
        case Lesson::EXPORT: {
            std::lock_guard<std::mutex> lock(m_knownMutex);
            m_known.settings.Export();
            break;
        }
        case Lesson::NOTHING:
            // Fail throws, so this case does not run on into the next.
            Fail(About(sent) + "the module refused the line (it answered Error)");
        default:
            // With any other answer nothing known before is kept. Only an empty answer is a
            // failure; otherwise the operation ends normally and the settings wait for the next
            // reading.
            Forget();
            if (answer.empty())
                Fail(About(sent) + "no answer from the module");
            break;
        }
        Done();
    });
}

std::string Module::Send(const std::string &text)
{
    std::u32string line;
    std::string why, bytes;
    // Both conversions come before the line is taken, so text that cannot be sent is refused
    // without touching the module.
    if (!TypedLine(text, line, why))
        throw Failure(why);
    if (!EncodeCommandLine(line, bytes))
        throw Failure(LineNotSentText());
    return OnLine([&]() -> std::string {
        ModuleSession &session = m_line->Session();
        const ModuleSession::LineExchange exchange = session.SendLine(line, "");
        switch (exchange.result) {
        case ModuleSession::LINE_EMPTY:
            Done();
            return std::string();
        case ModuleSession::LINE_BAD:
            m_line->TakeReports();
            // Thrown without Fail: the line was not sent, so it says nothing about the module's
            // state.
            throw Failure(LineNotSentText());
        case ModuleSession::LINE_SENT:
            break;
        default:
            // It may have reached the module before the link failed.
            Forget();
            Fail(FaultWhy());
        }
        const Lesson lesson = LessonOf(m_config.boardType, line, exchange.sent, exchange.answer);
        switch (lesson.kind) {
        case Lesson::NOTHING:
            break;
        case Lesson::CHANNEL: {
            std::lock_guard<std::mutex> lock(m_knownMutex);
            m_known.settings.Take(lesson.status.channel, lesson.status, Clock::now());
            // Set directly and not through ConfirmMuxOut, which would lock m_knownMutex a second
            // time.
            m_known.muxOut = lesson.status.channel;
            m_known.muxOutGeneration = m_line->Generation();
            break;
        }
        case Lesson::EXPORT: {
            std::lock_guard<std::mutex> lock(m_knownMutex);
            m_known.settings.Export();
            break;
        }
        case Lesson::MODULE:
            // Another module may listen now: this device selects its own
            // again before its next exchange. Without an address it has no
            // way to, and its module is whichever listens.
            m_line->Selection().Forget();
            if (m_config.address < 0)
                Forget();
            break;
        case Lesson::UNKNOWN:
            Forget();
            m_line->Selection().Forget();
            break;
        }
        // The lesson has been taken by now, so the knowledge is right even when the operation
        // fails here.
        if (exchange.answer.empty())
            Fail(About(exchange.sent) + "no answer from the module");
        if (!exchange.echoed)
            Fail(About(exchange.sent) + "the answer does not echo the line");
        Done();
        return Latin1ToUtf8(exchange.answer);
    });
}

void Module::SaveSetup(SetupFolder &file, const std::string &name)
{
    // A failed or stopped reading throws out of here before Commit, so a partly read setup is not
    // written.
    OnLine([&] {
        ReadChannels(AllChannels());
        Done();
    });
    SetupHeader header;
    header.boardType = m_config.boardType;
    header.moduleAddress = m_config.address;
    header.writtenAt = LocalTime(Clock::now());
    header.program = PROGRAM;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_knownMutex);
        text = FormatSetup(header, m_known.settings.Held(AllChannels()));
    }
    std::string why;
    if (!file.Commit(text, why))
        Fail("cannot write '" + Shown(name) + "': " + OneLine(why) + "; the old file is as it was");
}

long Module::ApplySetup(const SetupSource &source)
{
    {
        std::lock_guard<std::mutex> lock(m_knownMutex);
        // The earlier result is withdrawn first, so a run that fails before its end does not show
        // the list of the one before.
        m_known.unconfirmedValid = false;
        m_known.unconfirmed.clear();
    }
    return OnLine([&]() -> long {
        ModuleSession &session = m_line->Session();
        const Progress progress = [this](std::size_t done, std::size_t total) {
            Step("line " + std::to_string(std::min(done + 1, total)) + " of " +
                 std::to_string(total));
        };
        const ApplyOutcome outcome =
            q4729core::ApplySetup(session, m_line->Selection(), source, Addresses(),
                                  ModuleWait::SILENCE, progress, [this] { return StopAsked(); });
        // What a setup left is what the module holds; it tells only line by
        // line, so the settings are read again.
        Forget();
        std::vector<std::string> unconfirmed;
        for (const LineIssue &issue : outcome.issues)
            unconfirmed.push_back(OneLine(IssueText(issue)));
        {
            // Stored before the outcome is judged, so a setup that stopped halfway still tells
            // which of its lines were not confirmed.
            std::lock_guard<std::mutex> lock(m_knownMutex);
            m_known.unconfirmed = Bounded(unconfirmed, MAX_RESULT_LINES);
            m_known.unconfirmedValid = true;
        }
        if (outcome.stopped) {
            std::string why = outcome.failure.why;
            // outcome.stopped is also set when an exchange failed. Only then is FaultWhy asked,
            // which gives up a lost link; a stop that was asked for keeps its own text.
            if (!outcome.failure.stopped && session.LastFault().fault != Fault::NONE)
                why = FaultWhy();
            if (outcome.atLine)
                why += AppliedUpToText(source, outcome.stopIndex, outcome.stopLine);
            Fail(why);
        }
        m_line->TakeReports(); // each is counted in the result
        RestoreMuxOut(!source.lines.empty());
        Done();
        // The count of all issues, which may be larger than the list kept, as that one is cut to
        // MAX_RESULT_LINES.
        return static_cast<long>(outcome.issues.size());
    });
}

std::vector<std::string> Module::VerifySetup(const SetupSource &source, const VerifyPlan &plan)
{
    {
        std::lock_guard<std::mutex> lock(m_knownMutex);
        // Valid again only at the end, so a verification that fails leaves no result instead of an
        // old one.
        m_known.differencesValid = false;
        m_known.differences.clear();
    }
    return OnLine([&] {
        std::vector<std::string> differences;
        // Lines with problems come first, ahead of the differences found by reading, so they are
        // the last to suffer when the list is bounded.
        for (const LineProblem &problem : plan.problems)
            differences.push_back(source.At(problem.index) + ": '" +
                                  OneLine(QuotedLine(problem.line)) + "': " + OneLine(problem.what));
        for (const VerifyJob &job : plan.jobs) {
            // Only channels the setup touches are read, which spares the line when a setup covers
            // few of them.
            const std::vector<int> channels = TouchedChannels(job.target);
            ReadChannels(channels);
            std::vector<ChannelState> held;
            {
                std::lock_guard<std::mutex> lock(m_knownMutex);
                held = m_known.settings.Held(channels);
            }
            for (const Difference &difference :
                 CompareWithTarget(m_config.boardType, job.target, held))
                differences.push_back(DifferenceText(m_config.boardType, difference));
        }
        differences = Bounded(differences, MAX_RESULT_LINES);
        {
            std::lock_guard<std::mutex> lock(m_knownMutex);
            m_known.differences = differences;
            m_known.differencesValid = true;
        }
        Done();
        return differences;
    });
}

long Module::ApplyReference()
{
    CheckReference();
    const long unconfirmed = ApplySetup(m_reference->source);
    // ApplySetup has forgotten the settings, and the comparison with the reference needs them all.
    // This second operation reads them, so that JudgeReference can renew the verdict after the
    // job. The line is free for others in between.
    OnLine([&] {
        ReadChannels(AllChannels());
        Done();
    });
    return unconfirmed;
}

} // namespace q4729ds
