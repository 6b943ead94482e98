// The change and archive events of one Q4729 device, pushed by the device
// itself (no Tango polling): every setting attribute, MuxOut, Differences,
// State and Status, each whenever what a reader sees of it changed (its
// values or its validity; a setting's time alone is no change).
//
// The module raises a Signal whenever what it knows may have changed; the
// publisher's own thread then takes what readers see (Module::Snapshot,
// under the module's lock, copied), compares it with what it pushed last,
// and pushes what differs with the device's Tango lock held and no lock of
// the module's: the module's worker only raises the signal and never waits
// for a push, whoever holds the device's lock meanwhile. Tango hands each
// event to its notification sockets (ZeroMQ), which never wait for a slow
// subscriber.
#ifndef Q4729DS_PUBLISHER_H
#define Q4729DS_PUBLISHER_H

#include "Module.h"

#include <tango.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Q4729_ns {

class Publisher
{
public:
    // Raised from any thread; waited for by the publisher.
    class Signal
    {
    public:
        void Raise();
        void Quit();
        bool Quitting() const;
        // Until the signal is raised (true) or the publisher is asked to
        // quit (false).
        bool Wait();

    private:
        mutable std::mutex m_mutex;
        std::condition_variable m_raised;
        bool m_up = false, m_quit = false;
    };

    // Starts pushing the events of `device`, whose module is `module`, its
    // setting attributes those of `boardType`.
    Publisher(Tango::DeviceImpl &device, const q4729ds::Module &module, int boardType,
              std::shared_ptr<Signal> signal);
    // Stops and waits for the thread: at most one push (it takes the
    // device's Tango lock, which the caller must not hold meanwhile).
    ~Publisher();
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

private:
    void Run();
    void Push(const q4729ds::Look &look, const q4729ds::LookChanges &changes);
    void PushLines(const char *name, bool valid, const std::vector<std::string> &lines,
                   q4729ds::Knowledge::Clock::time_point time);

    Tango::DeviceImpl &m_device;
    const q4729ds::Module &m_module;
    int m_boardType;
    std::shared_ptr<Signal> m_signal;
    std::thread m_thread;
};

// The Tango state of a module's state.
Tango::DevState DeviceState(q4729ds::ModuleState state);
// A reading's time as Tango stamps an attribute value with it.
struct timeval TimeOf(q4729ds::Knowledge::Clock::time_point when);

// Marks every attribute the publisher pushes as one whose change and archive
// events the device pushes itself, without Tango's checks of the change: a
// device calls this once its attributes (those of `boardType`) are there.
void DeclarePushedEvents(Tango::DeviceImpl &device, int boardType);

} // namespace Q4729_ns

#endif
