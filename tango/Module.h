// A Q4729 module as a control system sees it: one module on a line that
// other modules may share, its settings as the module last reported them,
// and how its last operation went. Plain C++ on the control core, no Tango
// types: the device class (Q4729.cpp) maps attributes and commands onto it,
// and tests/tango/module_test.cpp drives it without a server.
//
// Two locks, so that nobody who only asks waits behind the line:
//  - what the device knows (the settings, the state and its reason, the
//    last answer, the results of the last verify and apply) sits behind a
//    small lock of its own, held only to copy or change it; every reader
//    answers from it at once, also while an operation runs on the line;
//  - the line's lock (SharedLine) serialises the exchanges of the modules
//    on one line, and nothing else.
// Operations that touch the line run on the module's own worker thread,
// one at a time (Start): the caller waits for them as long as it likes
// (Job::WaitFor), and one that takes longer goes on, the module RUNNING
// until it ends. Stop asks it to end before its next line or channel.
//
// Between operations the worker reads the module back of its own accord
// every RefreshPeriod (a refresh), but only while the line is free: it
// never waits for the line, and gives way before its next channel to an
// operation of this module or of another one on the line; the channels it
// has not read yet it reads when the line is free again. A refresh leaves
// the state RUNNING-free: it shows only in what it reads (and FAULT when
// the module does not answer). A read-back of all channels by an operation
// counts as a refresh. After every operation and refresh what the device
// knows is held against the reference setup, when there is one: a module
// that does not hold it is ALARM.
//
// Whenever what a reader sees may have changed, the module calls the
// `changed` function given to it (from its worker or a caller's thread,
// never with a lock of its own held): the device server pushes its events
// from there (Snapshot, Compare).
#ifndef Q4729DS_MODULE_H
#define Q4729DS_MODULE_H

#include "Rules.h"

#include "q4729core/Parameters.h"
#include "q4729core/Session.h"
#include "q4729core/Setup.h"
#include "q4729core/SetupFile.h"
#include "q4729core/SetupTasks.h"
#include "q4729core/SharedLine.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace q4729ds {

// What an operation could not do, in words for the device's Status and the
// client's exception.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const std::string &what) : std::runtime_error(what) {}
};

// RUNNING while an operation runs; otherwise how the last one (or the
// last refresh) ended: ALARM when it went well but the module does not
// hold the reference setup.
enum class ModuleState { UNKNOWN, ON, FAULT, RUNNING, ALARM };

// The most lines a result holds (the differences of a verify, the lines an
// apply could not confirm); more are told as "... and N more".
const std::size_t MAX_RESULT_LINES = 1000;
// The most differences from the reference setup the Status names.
const std::size_t MAX_STATUS_DIFFERENCES = 10;
// How soon a refresh that gave way, or found the line busy, tries again.
const std::chrono::milliseconds REFRESH_RETRY(250);

// What readers see at one moment, taken whole (Module::Snapshot).
struct Look {
    ModuleState state = ModuleState::UNKNOWN;
    std::string status;
    std::array<Knowledge::Values, q4729core::PARAM_COUNT> settings;
    int muxOut = 0;
    bool muxOutValid = false; // the module confirmed the selection on the link open now
    // The differences from the reference setup; not valid without one, or
    // before the first comparison.
    bool differencesValid = false;
    std::vector<std::string> differences;
    Knowledge::Clock::time_point differencesTime;
};
// What a reader would see differently in `now` than in `before`: a setting
// whose values changed or that became valid or invalid (its time alone is
// no change), the multiplexer output (its channel or its validity), the
// state, the Status text, the differences.
struct LookChanges {
    std::array<bool, q4729core::PARAM_COUNT> setting{};
    bool muxOut = false, state = false, status = false, differences = false;
    bool Any() const;
};
LookChanges Compare(const Look &before, const Look &now);

class Module
{
public:
    typedef Knowledge::Clock Clock;
    typedef Knowledge::Values Values;

    // An operation given to the worker, as the one who started it sees it.
    class Job
    {
    public:
        // True when the operation ended within `wait`.
        bool WaitFor(std::chrono::milliseconds wait) const;
        bool Done() const;
        // Why it failed (the Failure's words); empty when it went well or
        // has not ended.
        std::string Failed() const;
        const std::string &Name() const { return m_name; }
        // Wakes whoever waits for it: WaitFor returns at once from now on
        // (false while the operation has not ended). The operation itself
        // goes on; Stop ends it.
        void Abandon();

    private:
        friend class Module;
        void Finish(const std::string &failure);
        std::string m_name;
        std::function<void()> m_work;
        mutable std::mutex m_mutex;
        mutable std::condition_variable m_ended;
        bool m_done = false;
        bool m_abandoned = false;
        std::string m_failure;
    };

    // Reads the reference setup, when the configuration names one, and
    // throws Failure ("The property ReferenceSetup: ...") when it cannot be
    // read, or does not hold for this module; nothing runs then. Otherwise
    // the worker starts, and with it the first refresh.
    explicit Module(const ModuleConfig &config, std::function<void()> changed = nullptr);
    // Asks the running operation to stop and waits for it: at most the line
    // in progress (and, until the library bounds them, the connect or the
    // machine-wide lock it waits for).
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const ModuleConfig &Config() const { return m_config; }

    // ---- What the device knows. None of these waits for the line.
    ModuleState State() const;
    std::string StatusText() const;
    // Everything a reader sees, under one lock.
    Look Snapshot() const;
    // The differences from the reference setup (at most MAX_RESULT_LINES);
    // false without a reference setup and before the first comparison.
    bool Differences(std::vector<std::string> &lines, Clock::time_point &time) const;
    bool HasReference() const { return m_reference != nullptr; }
    std::string LastAnswer() const;
    // A setting of all channels: known only where the module reported it on
    // the link that is open now.
    Values Setting(q4729core::Param param) const;
    // The channel on the multiplexer output as the device last selected it.
    int MuxOut() const;
    // The same, and whether the module confirmed that selection on the link
    // that is open now (false before the first one, and after an exchange
    // that leaves nothing known).
    bool MuxOutKnown(int &channel) const;
    // The setup file's text of what the device knows; false while any
    // setting of any channel is unknown.
    bool SetupText(std::string &text) const;
    // The differences the last verify found, the lines the last apply could
    // not confirm (at most MAX_RESULT_LINES each); false before the first
    // one ended, and while the last one did not end well.
    bool LastDifferences(std::vector<std::string> &lines) const;
    bool LastUnconfirmed(std::vector<std::string> &lines) const;

    // ---- Running operations.
    // Gives `work` (a call of one of the operations below) to the worker;
    // the module is RUNNING from now until it ends. Throws Failure at once,
    // and starts nothing, while another operation of this module runs.
    std::shared_ptr<Job> Start(const std::string &name, std::function<void()> work);
    // Asks the running operation to end before its next line or channel
    // (also while it waits for the line); the job, or null when none runs.
    std::shared_ptr<Job> Stop();

    // ---- Checks made before anything is sent, on the caller's thread.
    // Failure when the values are more than the channels or out of range.
    void CheckSetting(q4729core::Param param, const int *values, std::size_t count) const;
    void CheckMuxOut(int channel) const;
    // A setup file of SetupDirectory by its plain name, read and held
    // against this device's module; Failure (naming the property when it is
    // not set) otherwise. `command` names the command in messages.
    q4729core::SetupSource FileSetup(const std::string &command, const std::string &name) const;
    // The same for a setup given as text.
    q4729core::SetupSource TextSetup(const std::string &text) const;
    // The file SaveSetup writes, begun: Failure when it cannot be.
    std::shared_ptr<q4729core::SetupFolder> SaveTarget(const std::string &name) const;
    // What a verify of the setup compares; Failure when nothing.
    q4729core::VerifyPlan PlanVerify(const q4729core::SetupSource &source) const;
    // Failure when there is no reference setup to apply.
    void CheckReference() const;

    // ---- Operations. Each runs with the line to itself, sends the module
    // address first when another module spoke last, and leaves the state ON
    // or, throwing Failure, FAULT. A stop request ends it with
    // StoppedText(). What the device knows afterwards is what the module's
    // answers said: a failed exchange (other than a line the module
    // refused) leaves nothing known, and so does a link opened again. When
    // the first exchange of an operation finds that the link went away
    // while nobody used it (a module, a device or a ser2net server started
    // again), the link is opened again, once, and the operation starts over.

    // Reads all sixteen channels, then puts the multiplexer output back on
    // MuxOut's channel.
    void ReadAll();
    // Writes `count` values of one setting from channel 0 on, sending every
    // channel whose value is unknown or differs from what the module last
    // reported; each channel then holds what the module answered. A write
    // that would send nothing first reads the channel the multiplexer output
    // is on (selected already), so that a link gone since or a module that
    // changed behind the device's back (switched off and on) shows: then
    // nothing is known and every channel is sent. The multiplexer output
    // goes back to MuxOut's channel after a write, a read-back, a verify
    // and a setup.
    void WriteSetting(q4729core::Param param, const int *values, std::size_t count);
    // Selects `channel` for the multiplexer output; the module must answer
    // with the channel's status line.
    void WriteMuxOut(int channel);
    // "X1": channel 0's settings to every channel.
    void Export();
    // One typed command line (TypedLine) and the module's answer (as sent,
    // control bytes kept).
    std::string Send(const std::string &line);
    // Reads all channels and writes the setup file begun by SaveTarget.
    void SaveSetup(q4729core::SetupFolder &file, const std::string &name);
    // Sends a setup line by line, each answer checked; the number of lines
    // the module did not confirm (LastUnconfirmed lists them). The settings
    // then read as unknown until the next read-back.
    long ApplySetup(const q4729core::SetupSource &source);
    // The differences between the module and what the setup would leave,
    // one line each, lines the module would refuse first (LastDifferences
    // holds them too).
    std::vector<std::string> VerifySetup(const q4729core::SetupSource &source,
                                         const q4729core::VerifyPlan &plan);
    // Sends the reference setup (ApplySetup), then reads every channel back,
    // so that the comparison that follows shows whether the module holds
    // it; the number of lines the module did not confirm.
    long ApplyReference();

private:
    class Operation;
    friend class Operation;

    // The setup the module should hold, read once.
    struct Reference {
        std::string name; // as messages name it
        q4729core::SetupSource source;
        q4729core::VerifyPlan plan;
    };

    // What readers see, behind m_knownMutex.
    struct Known {
        Knowledge settings;
        unsigned long generation = 0; // the line's when `settings` were taken
        int muxOut = 0;
        unsigned long muxOutGeneration = 0; // the line's when the module confirmed muxOut; 0: never
        ModuleState state = ModuleState::UNKNOWN;
        std::string failure;
        std::string lastAnswer;
        bool running = false;
        std::string runningWhat; // the operation's name
        std::string step;        // where it is ("channel 3 of 16", "waiting for the line")
        bool differencesValid = false;
        std::vector<std::string> differences;
        bool unconfirmedValid = false;
        std::vector<std::string> unconfirmed;
        Verdict verdict; // the last comparison with the reference setup
    };

    enum class LineWait { WAIT, IF_FREE };
    // Runs `body` with the line held (waiting for it, or only when it is
    // free: then false, and nothing ran, when it is not).
    template <typename Body> bool OnLineIfFree(Body body);
    template <typename Body> auto OnLine(Body body) -> decltype(body());
    template <typename Body> auto Retrying(Body body) -> decltype(body());
    void Connect();
    [[noreturn]] void Fail(const std::string &why);
    void Done();
    std::string FaultWhy();
    bool StopAsked() const { return m_stop.load(); }
    void CheckStop();
    void Step(const std::string &step);
    void Forget();
    // The module answered the selection of `channel`.
    void ConfirmMuxOut(int channel);
    bool MuxOutKnownLocked() const;
    void Take(int channel, const Q4729_channel_status &status);
    // Reads one channel and takes what the module said, or fails.
    void ReadAndTake(q4729core::ModuleSession &session, int channel);
    void ReadChannels(const std::vector<int> &channels);
    // Selects the multiplexer output's channel; false, with nothing
    // confirmed, when the module did not answer with its status line.
    bool SelectMuxOut(int channel);
    void RestoreMuxOut(bool moved);
    bool Differs(q4729core::Param param, const int *values, std::size_t count) const;
    void LookAgain();
    void NoteAnswer();
    std::vector<int> Addresses() const;
    q4729core::SetupSource Checked(q4729core::SetupSource source) const;
    void Work();
    std::unique_ptr<Reference> LoadReference() const;
    // The refresh: true when its round ended (every channel read, or a
    // failure), false when it gave way or found the line busy.
    bool Refresh();
    bool GiveWay();
    void RunRefresh();
    // A read of every channel began at `began` and ended well.
    void ReadWhole(std::chrono::steady_clock::time_point began);
    // Holds what the device knows against the reference setup.
    void JudgeReference();
    ModuleState StateLocked() const;
    std::string StatusLocked() const;
    void Changed() const;

    ModuleConfig m_config;
    std::function<void()> m_changed;
    std::unique_ptr<const Reference> m_reference;
    // Set by the first operation (finding a line may take a name lookup),
    // then kept; read by readers under m_knownMutex.
    std::shared_ptr<q4729core::SharedLine> m_line;
    bool m_linkLost = false; // the operation's exchange found the link lost

    mutable std::mutex m_knownMutex;
    Known m_known;

    std::mutex m_jobMutex;
    std::condition_variable m_jobReady;
    std::shared_ptr<Job> m_current; // given to the worker, not yet ended
    bool m_quit = false;
    std::atomic<bool> m_stop{false};

    // The refresh: when the next is due, and whether a read of every
    // channel ended a round under way (behind m_jobMutex) ...
    std::chrono::steady_clock::time_point m_refreshDue;
    bool m_roundDone = false;
    // ... and the round, the worker's own.
    bool m_roundOpen = false; // a round began and has not read every channel
    std::chrono::steady_clock::time_point m_roundBegan;
    std::array<bool, q4729core::CHANNEL_COUNT> m_roundRead{};

    std::thread m_worker; // last: it starts once everything else is there
};

} // namespace q4729ds

#endif
