#include "SessionLog.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace
{
// Makes the folder and its parents (as mkdir -p); true when it exists.
bool MakeFolders(const std::string &path)
{
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

SessionLog::SessionLog() : m_file(nullptr), m_day(-1), m_failed(false) {}

SessionLog::~SessionLog()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

std::string SessionLog::Folder()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/Q4729Demo";
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state/Q4729Demo";
}

bool SessionLog::OpenFor(const std::tm &day)
{
    if (m_file != nullptr)
    {
        std::fclose(m_file);
        m_file = nullptr;
    }
    const std::string folder = Folder();
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d.log", &day);
    m_path = folder + "/" + name;
    if (!MakeFolders(folder))
        return false;
    m_file = std::fopen(m_path.c_str(), "a");
    if (m_file == nullptr)
        return false;
    m_day = (day.tm_year + 1900) * 1000 + day.tm_yday;
    return true;
}

bool SessionLog::Write(const std::string &line, int kind)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local;
    localtime_r(&seconds, &local);

    bool ok = true;
    if (m_file == nullptr || m_day != (local.tm_year + 1900) * 1000 + local.tm_yday)
        ok = OpenFor(local);
    if (ok)
    {
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        ok = std::fprintf(m_file, "%s.%03ld %s %s\n", stamp, millis,
                          kind == 1 ? "answer " : "message", line.c_str()) > 0 &&
             std::fflush(m_file) == 0;
    }
    if (!ok && !m_failed)
    {
        m_failed = true;
        m_failure = m_path.empty() ? Folder() : m_path;
    }
    return ok;
}

std::string SessionLog::TakeFailure()
{
    std::string failure;
    failure.swap(m_failure);
    return failure;
}
