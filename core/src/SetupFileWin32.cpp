// Setup files on Windows.
#include "q4729core/SetupFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace q4729core {

namespace {

// Both readers give this reason, so a file refused by its size and an input that grew past the
// limit read alike.
std::string TooLarge()
{
    return "it holds more than " + SetupFileLimitText() + ", far more than any setup file";
}

std::string SystemReason(DWORD error)
{
    char text[256] = "";
    // IGNORE_INSERTS matters here: no arguments are passed, so a message with a placeholder such
    // as %1 could not be filled in.
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text, sizeof text, nullptr) == 0)
        return "system error " + std::to_string(error);
    std::string reason = text;
    // The system ends its texts with a full stop and a line break, but callers put the reason
    // inside longer sentences. "Access is denied.\r\n" loses \n, \r and the stop in turn.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

} // namespace

// Reads a whole file, with the name checked before it is opened and the handle after. On false,
// `why` is set and `bytes` is not to be used: it may hold its old content or only part of the
// file.
bool ReadSetupBytes(const std::string &path, std::string &bytes, std::string &why)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes)) {
        why = SystemReason(GetLastError());
        return false;
    }
    // Tested before the open, because CreateFileA without backup semantics refuses a folder with a
    // mere "access denied".
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = "it is a folder, not a regular file";
        return false;
    }
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = SystemReason(GetLastError());
        return false;
    }
    // From here on the handle is open, so a failure clears `ok` instead of returning, and every
    // path reaches CloseHandle.
    bool ok = true;
    LARGE_INTEGER size;
    // A device name such as "NUL" opens like a file; only the type of the handle tells them apart.
    // This comes first, as a size means something only for a file on a disk.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        why = "it is a device, not a regular file";
        ok = false;
    } else if (!GetFileSizeEx(file, &size)) {
        why = SystemReason(GetLastError());
        ok = false;
    } else if (static_cast<unsigned long long>(size.QuadPart) > MAX_SETUP_FILE_BYTES) {
        why = TooLarge();
        ok = false;
    }
    bytes.clear();
    char buffer[8192];
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            why = SystemReason(GetLastError());
            ok = false;
        } else if (got == 0) {
            // A read that succeeds with no bytes is the end of the file.
            break;
        } else {
            bytes.append(buffer, got);
            // Checked again after each block, because the file may grow after its size was taken.
            // `bytes` passes the limit by at most one buffer, 8192 bytes.
            if (bytes.size() > MAX_SETUP_FILE_BYTES) {
                why = TooLarge();
                ok = false;
            }
        }
    }
    CloseHandle(file);
    return ok;
}

// Reads until the end of standard input. A pipe has no size to ask for beforehand, so the limit is
// tested after each block.
bool ReadSetupInput(std::string &bytes, std::string &why)
{
    // Text mode would turn "\r\n" into "\n" and end at a Ctrl-Z; binary mode gives the same bytes
    // as ReadSetupBytes would.
    _setmode(0, _O_BINARY);
    bytes.clear();
    char buffer[8192];
    for (;;) {
        const int got = _read(0, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            why = std::strerror(errno);
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > MAX_SETUP_FILE_BYTES) {
            why = TooLarge();
            return false;
        }
    }
}

// ---------------------------------------------------------------------------
// FileReplacement

FileReplacement::~FileReplacement() { Discard(); }

// Runs from the destructor, from Begin and after a failed Commit. The file is closed first, as
// Windows does not delete one that _open still holds. Both members are reset, so a second call
// does nothing.
void FileReplacement::Discard()
{
    if (m_fd >= 0)
        _close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        std::remove(m_temporary.c_str());
    m_temporary.clear();
}

// Checks the target and remembers its name; no file is created before Commit. A name that does not
// exist yet passes.
bool FileReplacement::Begin(const std::string &path, std::string &why)
{
    // Drops what an earlier replacement on this object may have left.
    Discard();
    if (path.empty()) {
        why = "no file name given";
        return false;
    }
    m_target = path;
    // An existing name must be a file on a disk, not a folder or a device
    // ("COM1", "NUL", "\\.\..."), and one this user may write.
    const HANDLE existing = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Access 0 asks for no reading or writing, only for information, and backup semantics lets a
    // folder open too, so that it can be refused below with a clear reason.
    if (existing != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(existing);
        BY_HANDLE_FILE_INFORMATION info;
        // `info` is filled only when this succeeds, so both attribute tests below depend on
        // `known`.
        const bool known = GetFileInformationByHandle(existing, &info) != 0;
        CloseHandle(existing);
        if (type != FILE_TYPE_DISK || (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
            why = "it is not a regular file";
            return false;
        }
        if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
            why = "it is write-protected";
            return false;
        }
    }
    return true;
}

// Keeps the separator: "C:\setups\a.txt" gives "C:\setups\", and a bare "a.txt" gives ".".
std::string FileReplacement::Folder() const
{
    const std::size_t slash = m_target.find_last_of("/\\");
    return slash == std::string::npos ? "." : m_target.substr(0, slash + 1);
}

// Writes a temporary file beside the target, then moves it over the target, which stays untouched
// until that last step. Begin must have accepted a name first. After a failure the temporary file
// is discarded.
bool FileReplacement::Commit(const std::string &text, std::string &why)
{
    // _O_EXCL refuses a name already in use, and only that error leads to another try: process
    // 1234 takes "a.txt.tmp1234-0", then "a.txt.tmp1234-1". Any other error ends the loop at once.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        const std::string name = m_target + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(attempt);
        m_fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (m_fd >= 0)
            m_temporary = name;
        else if (errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // _write may take fewer bytes than asked, so the rest goes in further rounds. An empty text
    // skips the loop and gives an empty file.
    while (done < text.size()) {
        const int wrote = _write(m_fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (wrote <= 0) {
            why = std::strerror(errno);
            Discard();
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The data is flushed before the move, so the target's name does not come to stand for content
    // still waiting in a cache.
    const bool flushed = _commit(m_fd) == 0;
    const bool closed = _close(m_fd) == 0;
    // Reset even when closing failed, or Discard would close the same descriptor again.
    m_fd = -1;
    if (!flushed || !closed ||
        !MoveFileExA(m_temporary.c_str(), m_target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = "the file could not be replaced";
        Discard();
        return false;
    }
    // The temporary name is gone after the move; clearing it leaves Discard nothing to delete.
    m_temporary.clear();
    return true;
}

// ---------------------------------------------------------------------------
// SetupFolder: a plain name in the folder; a name that is a reparse point
// (a symbolic link, a junction) or one of several names of a file (a hard
// link) is refused, whatever it leads to.

struct SetupFolder::Impl {
    std::string path; // with a trailing separator
    FileReplacement replacement;
};

namespace {

// False with the reason for a name that is not plain, is a reparse point,
// or is one of several names of a file (a hard link).
bool PlainAndNoLink(const std::string &folder, const std::string &name, std::string &why)
{
    // Comes first, so no path is built from a name with a folder in it.
    if (!IsPlainFileName(name)) {
        why = "it is not a plain file name";
        return false;
    }
    const std::string path = folder + name;
    // These are the attributes of the link itself, not of what it leads to. A name that does not
    // exist passes, since Begin may create it.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        why = "it is a link, and a link may lead out of the folder";
        return false;
    }
    // OPEN_REPARSE_POINT opens the name itself instead of following it.
    const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        // An ordinary file has exactly one name, so a count of 2 already means a hard link.
        if (known && info.nNumberOfLinks > 1) {
            why = "it has " + std::to_string(info.nNumberOfLinks) +
                  " names (hard links), and another of them may be outside the folder";
            return false;
        }
    }
    return true;
}

} // namespace

SetupFolder::SetupFolder() : m_impl(new Impl) {}

SetupFolder::~SetupFolder() = default;

// Checks the folder and keeps its path, not a handle. It must succeed before Read or Begin, which
// put the name straight after that path. A failed call leaves the earlier path in place.
bool SetupFolder::Open(const std::string &path, std::string &why)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = SystemReason(GetLastError());
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "it is not a folder";
        return false;
    }
    m_impl->path = path;
    // "D:\setups" becomes "D:\setups\", while "D:/setups/" stays as it is.
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        m_impl->path += '\\';
    return true;
}

bool SetupFolder::Read(const std::string &name, std::string &bytes, std::string &why) const
{
    if (!PlainAndNoLink(m_impl->path, name, why))
        return false;
    return ReadSetupBytes(m_impl->path + name, bytes, why);
}

// The name passes the link check here, then the target check of FileReplacement; Commit writes to
// the name accepted last.
bool SetupFolder::Begin(const std::string &name, std::string &why)
{
    if (!PlainAndNoLink(m_impl->path, name, why))
        return false;
    return m_impl->replacement.Begin(m_impl->path + name, why);
}

bool SetupFolder::Commit(const std::string &text, std::string &why)
{
    return m_impl->replacement.Commit(text, why);
}

} // namespace q4729core
