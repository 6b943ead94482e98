// The calls of q4729ctl that differ between systems.
#include "CtlSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace q4729ctl {

bool StderrIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

namespace {

#if defined(_WIN32)
long ReadSome(int fd, char *buffer, unsigned size) { return _read(fd, buffer, size); }
void CloseFile(int fd) { _close(fd); }
#else
long ReadSome(int fd, char *buffer, unsigned size) { return read(fd, buffer, size); }
void CloseFile(int fd) { close(fd); }
#endif

// Reads to the end; false on a read error (a folder's EISDIR among them).
bool ReadToEnd(int fd, std::string &bytes, std::size_t most)
{
    bytes.clear();
    char buffer[8192];
    for (;;) {
        const long got = ReadSome(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > most)
            return false;
    }
}

} // namespace

bool ReadStandardInput(std::string &bytes)
{
#if defined(_WIN32)
    _setmode(0, _O_BINARY);
#endif
    // A command file is a few kilobytes; a gigabyte is no command file.
    return ReadToEnd(0, bytes, static_cast<std::size_t>(1) << 30);
}

// ---------------------------------------------------------------------------
// FileReplacement

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard()
{
    if (m_fd >= 0)
        CloseFile(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        std::remove(m_temporary.c_str());
    m_temporary.clear();
}

#if defined(_WIN32)

bool FileReplacement::Begin(const std::string &path, std::string &why)
{
    Discard();
    if (path.empty()) {
        why = "no file name given";
        return false;
    }
    m_target = path;
    // An existing name must be a file on a disk, not a folder or a device
    // ("COM1", "NUL", "\\.\...").
    const HANDLE existing = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(existing);
        BY_HANDLE_FILE_INFORMATION info;
        const bool folder = GetFileInformationByHandle(existing, &info) &&
                            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        CloseHandle(existing);
        if (type != FILE_TYPE_DISK || folder) {
            why = "it is not a regular file";
            return false;
        }
    }
    return true;
}

std::string FileReplacement::Folder() const
{
    const std::size_t slash = m_target.find_last_of("/\\");
    return slash == std::string::npos ? "." : m_target.substr(0, slash + 1);
}

bool FileReplacement::Commit(const std::string &text, std::string &why)
{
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
    while (done < text.size()) {
        const int wrote = _write(m_fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (wrote <= 0) {
            why = std::strerror(errno);
            Discard();
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    const bool flushed = _commit(m_fd) == 0;
    const bool closed = _close(m_fd) == 0;
    m_fd = -1;
    if (!flushed || !closed ||
        !MoveFileExA(m_temporary.c_str(), m_target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = "the file could not be replaced";
        Discard();
        return false;
    }
    m_temporary.clear();
    return true;
}

#else

bool FileReplacement::Begin(const std::string &path, std::string &why)
{
    Discard();
    if (path.empty()) {
        why = "no file name given";
        return false;
    }
    // A link is kept: the file it points to is the one replaced.
    m_target = path;
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        if (char *resolved = realpath(path.c_str(), nullptr)) {
            m_target = resolved;
            std::free(resolved);
        }
    }
    const mode_t mask = umask(0);
    umask(mask);
    m_mode = static_cast<int>(0666 & ~mask);
    if (stat(m_target.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            why = "it is not a regular file";
            return false;
        }
        m_mode = static_cast<int>(status.st_mode & 07777);
    }
    // The temporary file is made only when the text is there (an
    // interrupted read leaves nothing behind); whether it can be is known now.
    if (access(Folder().c_str(), W_OK | X_OK) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

std::string FileReplacement::Folder() const
{
    const std::size_t slash = m_target.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : m_target.substr(0, slash);
}

bool FileReplacement::Commit(const std::string &text, std::string &why)
{
    std::string name = m_target + ".XXXXXX";
    m_fd = mkstemp(&name[0]);
    if (m_fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    m_temporary = name;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(m_fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            why = std::strerror(wrote < 0 ? errno : ENOSPC);
            Discard();
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (fchmod(m_fd, static_cast<mode_t>(m_mode)) != 0 || fsync(m_fd) != 0) {
        why = std::strerror(errno);
        Discard();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0 || rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        why = std::strerror(errno);
        Discard();
        return false;
    }
    m_temporary.clear();
    // The rename itself on the disk: the folder flushed too.
    const int dir = open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

#endif

} // namespace q4729ctl
