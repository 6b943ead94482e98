// A line that several modules share within one program (a Tango server's
// devices, a script's modules): one session on it, which module was
// selected last, and a lock so that the exchanges of the modules on it
// never interleave. Every user whose device name leads to the same line
// gets the same line, however the name is spelt (LineIdentity).
#ifndef Q4729CORE_SHAREDLINE_H
#define Q4729CORE_SHAREDLINE_H

#include "q4729core/Session.h"
#include "q4729core/SetupTasks.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace q4729core {

// What a device name leads to, as one text for all its spellings:
//  - a "tcp://" name that the library takes (its rules: the lower-case
//    prefix, a host of letters, digits, '.', '-', '_' or a dotted address,
//    a port 1-65535 in digits) is "tcp://A.B.C.D:PORT", its host looked up
//    as the library looks it up (IPv4), so "tcp://localhost:P" and
//    "tcp://127.0.0.1:P" are one line;
//  - any other name is a serial device: the device it resolves to, links
//    followed ("/dev/serial/by-id/..." and the "/dev/ttyUSB0" it points
//    at are one line);
//  - a name that leads nowhere now (no such device, a host that is not
//    found, a name the library refuses) is its own.
// A host name may take the system's name service a while to look up.
std::string LineIdentity(const std::string &device);

// The part of LineIdentity that needs no system: the host and port of a
// name the library takes as "tcp://", or false.
bool TcpNameParts(const std::string &device, std::string &host, int &port);

class SharedLine
{
public:
    // The line a device name leads to (LineIdentity); made at the first
    // call, gone with its last user.
    static std::shared_ptr<SharedLine> For(const std::string &device);
    SharedLine();
    SharedLine(const SharedLine &) = delete;
    SharedLine &operator=(const SharedLine &) = delete;

    // Held for each operation on the line; a timed lock, so that a user
    // waiting for the line can give up.
    std::timed_mutex &Mutex() { return m_mutex; }
    // A user that waits for Mutex() says so for as long as it waits, so that
    // work on the line that nobody waits for (a read-back of its own accord)
    // can give way to it.
    class Waiting
    {
    public:
        explicit Waiting(SharedLine &line) : m_line(line) { ++m_line.m_waiting; }
        ~Waiting() { --m_line.m_waiting; }
        Waiting(const Waiting &) = delete;
        Waiting &operator=(const Waiting &) = delete;

    private:
        SharedLine &m_line;
    };
    // How many users wait for Mutex() now. Read without the lock.
    int Waiters() const { return m_waiting.load(); }
    ModuleSession &Session() { return m_session; }
    ModuleSelection &Selection() { return m_selection; }
    // What the session reported since the caller last took it.
    std::vector<std::string> TakeReports();

    // Opens the session (closed first when open) on `device`; no module of
    // the line is known to be selected any more. Held under Mutex().
    bool Open(const std::string &device, int boardType);
    // The link was found lost: the session closed, no module selected.
    // Held under Mutex().
    void Lost();
    // Goes up at every Open and Lost: whatever a module on the line
    // reported before may have changed since (switched off and on, another
    // module behind the same name). Read without the lock.
    unsigned long Generation() const { return m_generation.load(); }
    // How many times bytes went out on the line (every send the session
    // traced). Read without the lock.
    std::size_t Sends() const { return m_sends.Count(); }

private:
    class Collect : public ErrorSink
    {
    public:
        void ReportError(const std::string &message) override { messages.push_back(message); }
        std::vector<std::string> messages;
    };
    class CountSends : public TraceSink
    {
    public:
        void Trace(char direction, const char *, std::size_t) override
        {
            if (direction == '>')
                ++m_count;
        }
        std::size_t Count() const { return m_count.load(); }

    private:
        std::atomic<std::size_t> m_count{0};
    };
    std::timed_mutex m_mutex;
    Collect m_reports;
    CountSends m_sends;
    ModuleSession m_session;
    ModuleSelection m_selection;
    std::atomic<unsigned long> m_generation{0};
    std::atomic<int> m_waiting{0};
};

} // namespace q4729core

#endif
