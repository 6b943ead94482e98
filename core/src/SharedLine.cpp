#include "q4729core/SharedLine.h"

#include <iterator>
#include <map>

namespace q4729core {

std::shared_ptr<SharedLine> SharedLine::For(const std::string &device)
{
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<SharedLine>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    std::shared_ptr<SharedLine> line = registry[device].lock();
    if (line)
        return line;
    // Names whose lines are gone leave nothing behind.
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    line = std::make_shared<SharedLine>();
    registry[device] = line;
    return line;
}

SharedLine::SharedLine() : m_session(nullptr, &m_reports) {}

std::vector<std::string> SharedLine::TakeReports()
{
    std::vector<std::string> reports;
    reports.swap(m_reports.messages);
    return reports;
}

} // namespace q4729core
