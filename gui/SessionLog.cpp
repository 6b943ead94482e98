#include "SessionLog.h"

#include <q4729core/Setup.h>
#include <q4729core/Text.h>

#include <wx/crt.h>
#include <wx/utils.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <chrono>
#include <cstdlib>

namespace
{
// The paths are UTF-8 text; the toolkit passes them to the system as its
// file names (wide names on Windows).
wxString PathText(const std::string &path) { return wxString::FromUTF8(path.c_str()); }

// Makes the folder and its parents (as mkdir -p), for the operator alone;
// true when it exists.
bool MakeFolders(const std::string &path)
{
    wxLogNull quiet; // the caller reports the failure, once
    const wxString folder = PathText(path);
    return wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL) || wxDirExists(folder);
}

#ifdef _WIN32
const char SEPARATOR = '\\';
#else
const char SEPARATOR = '/';
#endif
} // namespace

SessionLog::SessionLog() : m_file(nullptr), m_day(-1), m_failed(false) {}

SessionLog::~SessionLog()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

std::string SessionLog::Folder()
{
#ifdef _WIN32
    wxString local;
    if (!wxGetEnv(wxT("LOCALAPPDATA"), &local) || local.empty())
        wxGetEnv(wxT("USERPROFILE"), &local);
    return std::string(local.utf8_str()) + "\\Q4729Demo";
#else
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/Q4729Demo";
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state/Q4729Demo";
#endif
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
    m_path = folder + SEPARATOR + name;
    if (!MakeFolders(folder))
        return false;
    m_file = wxFopen(PathText(m_path), wxT("a"));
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
    const std::tm local = q4729core::LocalTime(seconds);

    bool ok = true;
    if (m_file == nullptr || m_day != (local.tm_year + 1900) * 1000 + local.tm_yday)
        ok = OpenFor(local);
    if (ok)
    {
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        // Control bytes of the module's echo (ESC, BEL ...) escaped, so that
        // the file shows them instead of acting on a terminal that shows it.
        ok = std::fprintf(m_file, "%s.%03ld %s %s\n", stamp, millis,
                          kind == 1 ? "answer " : "message",
                          q4729core::OneLine(line).c_str()) > 0 &&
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
