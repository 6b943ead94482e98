/*
 * Hands out one shared line per device identity, so that different names of one device meet in the
 * same session. The registry holds weak references, so a line lives only while a caller keeps it.
 */
#include "q4729core/SharedLine.h"

#include "q4729/protocol.h"

#include <cstring>
#include <iterator>
#include <map>

namespace q4729core {

bool TcpNameParts(const std::string &device, std::string &host, int &port)
{
    uint16_t number = 0;
    if (q4729::split_device_name(device, host, number) != q4729::device_name_kind::tcp)
        return false;
    port = number;
    return true;
}

std::shared_ptr<SharedLine> SharedLine::For(const std::string &device)
{
    // Resolved before the lock is taken, since a host lookup may block.
    const std::string identity = LineIdentity(device);
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<SharedLine>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    // A new identity gets an empty entry here, which the sweep below erases as expired.
    std::shared_ptr<SharedLine> line = registry[identity].lock();
    if (line)
        return line;
    // Names whose lines are gone leave nothing behind.
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    line = std::make_shared<SharedLine>();
    registry[identity] = line;
    return line;
}

SharedLine::SharedLine() : m_session(nullptr, &m_reports) { m_session.SetTrace(&m_sends); }

std::vector<std::string> SharedLine::TakeReports()
{
    std::vector<std::string> reports;
    // The swap empties the sink, so each report is handed out once.
    reports.swap(m_reports.messages);
    return reports;
}

bool SharedLine::Open(const std::string &device, int boardType)
{
    // Done before the attempt, so a failed open counts too.
    m_selection.Forget();
    ++m_generation;
    return m_session.Open(device, boardType);
}

void SharedLine::Lost()
{
    if (m_session.IsOpen())
        m_session.Close();
    m_selection.Forget();
    // Advances even when the session was already closed.
    ++m_generation;
}

} // namespace q4729core
