#include "q4729core/SharedLine.h"

#include <cstring>
#include <iterator>
#include <map>

namespace q4729core {

namespace {

const char TCP_SCHEME[] = "tcp://";
// The library's address field holds a host of at most 63 characters.
const std::size_t MOST_HOST = 63;

bool HostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
}

// "a.b.c.d", four decimal numbers 0..255 of one to three digits.
bool DottedAddress(const std::string &text)
{
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (at >= text.size() || text[at++] != '.'))
            return false;
        int value = 0, digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
            value = value * 10 + (text[at] - '0');
        if (digits == 0 || digits > 3 || value > 255)
            return false;
    }
    return at == text.size();
}

} // namespace

bool TcpNameParts(const std::string &device, std::string &host, int &port)
{
    const std::size_t prefix = sizeof TCP_SCHEME - 1;
    if (device.compare(0, prefix, TCP_SCHEME) != 0)
        return false;
    const std::size_t colon = device.rfind(':');
    if (colon == std::string::npos || colon <= prefix)
        return false;
    const std::string name = device.substr(prefix, colon - prefix);
    if (name.size() > MOST_HOST)
        return false;
    for (char c : name)
        if (!HostCharacter(c))
            return false;
    const std::string digits = device.substr(colon + 1);
    if (digits.empty())
        return false;
    long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is at most 655359 before the test and a long run of
        // digits cannot overflow it.
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    // Digits and dots are a dotted address or nothing (no host name is all
    // numbers).
    if (name.find_first_not_of("0123456789.") == std::string::npos && !DottedAddress(name))
        return false;
    // Written only after all checks, so a false return leaves the caller's host and port as they
    // were.
    host = name;
    port = static_cast<int>(value);
    return true;
}

std::shared_ptr<SharedLine> SharedLine::For(const std::string &device)
{
    // Worked out before the lock is taken, since it may wait on a name lookup.
    const std::string identity = LineIdentity(device);
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<SharedLine>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    // A new name gets an empty entry here, which locks to null just like an expired one.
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
    // The swap leaves the member empty, so a report is handed out once.
    reports.swap(m_reports.messages);
    return reports;
}

bool SharedLine::Open(const std::string &device, int boardType)
{
    m_selection.Forget();
    // Advances even when the open below fails.
    ++m_generation;
    return m_session.Open(device, boardType);
}

void SharedLine::Lost()
{
    if (m_session.IsOpen())
        m_session.Close();
    m_selection.Forget();
    ++m_generation;
}

} // namespace q4729core
