// A line that several modules share within one program (a Tango server's
// devices, a script's modules): one session on it, which module was
// selected last, and a lock so that the exchanges of the modules on it
// never interleave. Every user that names the same device gets the same
// line.
#ifndef Q4729CORE_SHAREDLINE_H
#define Q4729CORE_SHAREDLINE_H

#include "q4729core/Session.h"
#include "q4729core/SetupTasks.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace q4729core {

class SharedLine
{
public:
    // The line of a device name; made at the first call, gone with its last
    // user.
    static std::shared_ptr<SharedLine> For(const std::string &device);
    SharedLine();
    SharedLine(const SharedLine &) = delete;
    SharedLine &operator=(const SharedLine &) = delete;

    // Held for each operation on the line.
    std::mutex &Mutex() { return m_mutex; }
    ModuleSession &Session() { return m_session; }
    ModuleSelection &Selection() { return m_selection; }
    // What the session reported since the caller last took it.
    std::vector<std::string> TakeReports();

private:
    class Collect : public ErrorSink
    {
    public:
        void ReportError(const std::string &message) override { messages.push_back(message); }
        std::vector<std::string> messages;
    };
    std::mutex m_mutex;
    Collect m_reports;
    ModuleSession m_session;
    ModuleSelection m_selection;
};

} // namespace q4729core

#endif
