// Setup files on a POSIX system.
#include "q4729core/SetupFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace q4729core {

namespace {

// What a name is when it is not a regular file, for "it is ..., not a
// regular file".
const char *KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "something";
}

std::string NotRegular(mode_t mode) { return std::string("it is ") + KindOf(mode) + ", not a regular file"; }

std::string TooLarge()
{
    return "it holds more than " + SetupFileLimitText() + ", far more than any setup file";
}

// Reads to the end, at most `most` bytes; false with the reason otherwise.
bool ReadToEnd(int fd, std::string &bytes, std::size_t most, std::string &why)
{
    bytes.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            why = errno == EISDIR ? NotRegular(S_IFDIR) : std::strerror(errno);
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > most) {
            why = TooLarge();
            return false;
        }
    }
}

// The file a name stands for: the name itself, or where its links lead,
// also when the last one leads nowhere yet. Relative links count from the
// folder of the link.
std::string LinkTarget(const std::string &path)
{
    std::string target = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return target;
        char text[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), text, sizeof text - 1);
        if (n <= 0)
            return target;
        const std::string next(text, static_cast<std::size_t>(n));
        const std::size_t slash = target.rfind('/');
        target = next[0] == '/' || slash == std::string::npos ? next
                                                              : target.substr(0, slash + 1) + next;
    }
    return target;
}

} // namespace

bool ReadSetupBytes(const std::string &path, std::string &bytes, std::string &why)
{
    // Looked at before it is opened: opening a device may change its line,
    // and opening a FIFO waits for a writer.
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        why = NotRegular(status.st_mode);
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // The name may have been given to something else in between.
    bool ok = fstat(fd, &status) == 0;
    if (!ok)
        why = std::strerror(errno);
    else if (!S_ISREG(status.st_mode)) {
        why = NotRegular(status.st_mode);
        ok = false;
    } else if (static_cast<unsigned long long>(status.st_size) > MAX_SETUP_FILE_BYTES) {
        why = TooLarge();
        ok = false;
    } else {
        ok = ReadToEnd(fd, bytes, MAX_SETUP_FILE_BYTES, why);
    }
    close(fd);
    return ok;
}

bool ReadSetupInput(std::string &bytes, std::string &why)
{
    return ReadToEnd(0, bytes, MAX_SETUP_FILE_BYTES, why);
}

// ---------------------------------------------------------------------------
// FileReplacement

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        std::remove(m_temporary.c_str());
    m_temporary.clear();
}

bool FileReplacement::Begin(const std::string &path, std::string &why)
{
    Discard();
    if (path.empty()) {
        why = "no file name given";
        return false;
    }
    // A link is kept: the file it points to is the one replaced.
    m_target = LinkTarget(path);
    const mode_t mask = umask(0);
    umask(mask);
    m_mode = static_cast<int>(0666 & ~mask);
    struct stat status;
    if (stat(m_target.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            why = NotRegular(status.st_mode);
            return false;
        }
        // The rename would replace a file this user may not write, or one
        // that is kept from every writer (root included).
        if ((status.st_mode & 0222) == 0 || access(m_target.c_str(), W_OK) != 0) {
            why = (status.st_mode & 0222) == 0 || errno == EACCES ? "it is write-protected"
                                                                  : std::strerror(errno);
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

} // namespace q4729core
