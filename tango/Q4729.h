// The Tango device of one Q4729 module (class "Q4729"): properties
// Device, Board, Address, SetupDirectory, RefreshPeriod and ReferenceSetup;
// a spectrum of sixteen values per channel setting, MuxOut, LastAnswer,
// Setup, LastDifferences, LastUnconfirmed and Differences; the commands
// ReadAll, Export, Send, SaveSetup, ApplySetup, VerifySetup, ApplySetupText,
// VerifySetupText, ApplyReference and Stop. The device adapts Tango's calls
// to a Module and keeps no state of its own beyond it; its Publisher pushes
// the events of the settings, MuxOut, Differences, State and Status.
//
// No call waits long: reads, state() and status() answer from what the
// Module knows; a command or a write gives its operation to the Module's
// worker and waits for it at most CALL_WAIT, with the device's Tango lock
// given up meanwhile, so that other clients' reads, state() and Stop are
// served. An operation that has not ended by then goes on, the device
// RUNNING until it ends.
//
// Init (delete_device, then init_device) changes the device only while no
// call is inside it: from its start to its end every call is refused
// (Q4729_Starting, the State INIT), callers that wait for an operation
// stop waiting and leave, and the module of the last init ends its line on
// a thread of its own while the next one starts. A device's setting
// attributes stay from one init to the next; only a change of Board
// removes the other variant's.
#ifndef Q4729DS_Q4729_H
#define Q4729DS_Q4729_H

#include "Module.h"
#include "Publisher.h"

#include <tango.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Q4729_ns {

// How long a call waits for its operation: below Tango's default client
// time-out (3 s), with room for the round trip.
const std::chrono::milliseconds CALL_WAIT(2500);

class Q4729 : public Tango::Device_4Impl
{
public:
    Q4729(Tango::DeviceClass *cl, const char *name);
    ~Q4729() override;

    void init_device() override;
    void delete_device() override;
    // Called once the class lists the device: Tango adds and removes a
    // device's own attributes only then.
    void registered();

    // State and Status from what the module knows.
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    // Attributes
    void read_setting(Tango::Attribute &attr, q4729core::Param param);
    void write_setting(Tango::WAttribute &attr, q4729core::Param param);
    void read_MuxOut(Tango::Attribute &attr);
    void write_MuxOut(Tango::WAttribute &attr);
    void read_LastAnswer(Tango::Attribute &attr);
    void read_Setup(Tango::Attribute &attr);
    void read_LastDifferences(Tango::Attribute &attr);
    void read_LastUnconfirmed(Tango::Attribute &attr);
    void read_Differences(Tango::Attribute &attr);

    // Commands. Those with a result return, for an operation that goes on
    // after the call: Send "", ApplySetup and ApplySetupText -1, VerifySetup
    // and VerifySetupText no line (the results then come in LastAnswer,
    // LastUnconfirmed and LastDifferences).
    void read_all();
    void export_channel0();
    std::string send(const std::string &line);
    void save_setup(const std::string &name);
    long apply_setup(const std::string &name);
    std::vector<std::string> verify_setup(const std::string &name);
    long apply_setup_text(const std::string &text);
    std::vector<std::string> verify_setup_text(const std::string &text);
    long apply_reference();
    void stop();

private:
    // Reads the properties; false (the device FAULT, saying why) when they
    // do not name a module.
    bool read_properties(q4729ds::ModuleConfig &config);
    // The setting attributes of `boardType`, added where missing, the other
    // variant's removed, their limits this variant's.
    void update_setting_attributes(int boardType);
    // Ends a module no call uses any more on a thread of its own.
    void retire(std::unique_ptr<q4729ds::Module> module);
    // Throws Q4729_Starting while Init runs.
    void refuse_while_starting(const char *origin) const;
    // The events, once the device's attributes are there.
    void start_events();
    q4729ds::Module &module(const char *origin);
    // A check before anything is sent; its Failure reaches the client as a
    // DevFailed.
    template <typename Check> auto checked(const char *origin, Check check) -> decltype(check());
    // Gives `work` to the module's worker and waits for it (CALL_WAIT):
    // true when it ended well, false when it goes on; its failure, the
    // refusal of a second operation, or an Init that began meanwhile
    // reaches the client as a DevFailed.
    bool run(const char *origin, const std::string &name, std::function<void()> work);
    // How a wait for a job ended: the job ended, the time passed, or an
    // Init began.
    enum class Waited { ENDED, GOES_ON, LEFT };
    // Waits for a job with the device's Tango lock given up.
    Waited wait_for(const std::shared_ptr<q4729ds::Module::Job> &job,
                    std::chrono::milliseconds most);
    void show_lines(Tango::Attribute &attr, bool valid, const std::vector<std::string> &lines,
                    std::vector<std::string> &store, std::vector<Tango::DevString> &pointers,
                    const struct timeval *when = nullptr); // null: the time of the read

    std::shared_ptr<Publisher::Signal> m_signal;
    std::unique_ptr<q4729ds::Module> m_module;
    std::unique_ptr<Publisher> m_publisher; // goes before the module
    std::string m_configFault; // why the properties name no module
    bool m_registered = false;
    // From the start of an Init to its end (set and read with the device's
    // Tango lock held).
    std::atomic<bool> m_starting{false};
    // The modules of earlier inits, ending their last line.
    std::thread m_retiring;

    // What the last read handed to Tango (it copies it under the device's
    // lock, before the next read).
    std::string m_status;
    Tango::DevLong m_muxOut = 0;
    std::string m_lastAnswer, m_setup;
    Tango::DevString m_lastAnswerPointer = nullptr, m_setupPointer = nullptr;
    std::vector<std::string> m_differences, m_unconfirmed, m_referenceDifferences;
    std::vector<Tango::DevString> m_differencePointers, m_unconfirmedPointers,
        m_referenceDifferencePointers;

    // Calls that wait with the Tango lock given up: Init changes nothing
    // until they have left.
    std::mutex m_waitMutex;
    std::condition_variable m_waitersGone;
    int m_waiters = 0;
};

} // namespace Q4729_ns

#endif
