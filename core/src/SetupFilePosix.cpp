// Setup files on a POSIX system.
#include "q4729core/SetupFile.h"

#include "PosixFileKind.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace q4729core {

namespace {

std::string NotRegular(mode_t mode)
{
    return std::string("it is ") + FileKindOf(mode) + ", not a regular file";
}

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

// Reads a file just opened (and closes it): a regular file, of a setup's
// size; what it is is looked at again on the descriptor, since the name may
// have been given to something else between the look and the open.
bool ReadOpened(int fd, std::string &bytes, std::string &why)
{
    struct stat status;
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
    return ReadOpened(fd, bytes, why);
}

bool ReadSetupInput(std::string &bytes, std::string &why)
{
    return ReadToEnd(0, bytes, MAX_SETUP_FILE_BYTES, why);
}

namespace {

// A new file beside `target` in the folder `dir` (AT_FDCWD for a path),
// named `prefix` + target + a random number, made only if no such name is
// there and never through a link; the mode a new file gets (0666 less the
// umask, without the umask being touched). -1 when none can be made.
int CreateTemporary(int dir, const std::string &prefix, const std::string &target,
                    std::string &name)
{
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + target + "." + std::to_string(random() % 1000000000u);
        const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The text written whole to `fd`, given `mode` (unless it is below 0) and
// flushed to the disk; false with the reason.
bool WriteWhole(int fd, const std::string &text, int mode, std::string &why)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            why = std::strerror(wrote < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if ((mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) || fsync(fd) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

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
    m_mode = -1; // a new file's, as the folder's umask gives it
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
    m_fd = CreateTemporary(AT_FDCWD, "", m_target, m_temporary);
    if (m_fd < 0) {
        why = std::strerror(errno);
        m_temporary.clear();
        return false;
    }
    if (!WriteWhole(m_fd, text, m_mode, why)) {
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

// ---------------------------------------------------------------------------
// SetupFolder: every file reached relative to the folder's descriptor, by a
// plain name, never through a link, and only a file of one name.

struct SetupFolder::Impl {
    int dir = -1;
    std::string name;      // the file Begin was given
    std::string temporary; // empty when none is held
    int fd = -1;
    int mode = -1;         // the replaced file's mode; -1 for a new file

    ~Impl()
    {
        Discard();
        if (dir >= 0)
            close(dir);
    }
    void Discard()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        if (!temporary.empty())
            unlinkat(dir, temporary.c_str(), 0);
        temporary.clear();
    }
};

namespace {

const char NOT_PLAIN[] = "it is not a plain file name";
const char A_LINK[] = "it is a link, and a link may lead out of the folder";

// A file of more than one name: another of its names (a hard link) may be
// outside the folder, and its text someone else's.
bool OneName(const struct stat &status, std::string &why)
{
    if (status.st_nlink <= 1)
        return true;
    why = "it has " + std::to_string(static_cast<unsigned long long>(status.st_nlink)) +
          " names (hard links), and another of them may be outside the folder";
    return false;
}

// What a name of the folder is, without following it: false with the
// reason when it is there and is no regular file (a link included), or
// cannot be looked at; `exists` tells whether it is there.
bool LookAt(int dir, const std::string &name, struct stat &status, bool &exists, std::string &why)
{
    exists = false;
    if (!IsPlainFileName(name)) {
        why = NOT_PLAIN;
        return false;
    }
    if (fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        why = std::strerror(errno);
        return false;
    }
    exists = true;
    if (S_ISLNK(status.st_mode)) {
        why = A_LINK;
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        why = NotRegular(status.st_mode);
        return false;
    }
    return OneName(status, why);
}

} // namespace

SetupFolder::SetupFolder() : m_impl(new Impl) {}

SetupFolder::~SetupFolder() = default;

bool SetupFolder::Open(const std::string &path, std::string &why)
{
    if (m_impl->dir >= 0)
        close(m_impl->dir);
    m_impl->dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_impl->dir < 0) {
        why = errno == ENOTDIR ? std::string("it is not a folder") : std::strerror(errno);
        return false;
    }
    return true;
}

bool SetupFolder::Read(const std::string &name, std::string &bytes, std::string &why) const
{
    struct stat status;
    bool exists = false;
    if (!LookAt(m_impl->dir, name, status, exists, why))
        return false;
    if (!exists) {
        why = std::strerror(ENOENT);
        return false;
    }
    // O_NOFOLLOW: a link put in its place since is not followed either.
    const int fd = openat(m_impl->dir, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? std::string(A_LINK) : std::strerror(errno);
        return false;
    }
    // Looked at again on the descriptor: a name given to another file since.
    struct stat opened;
    if (fstat(fd, &opened) == 0 && !OneName(opened, why)) {
        close(fd);
        return false;
    }
    return ReadOpened(fd, bytes, why);
}

bool SetupFolder::Begin(const std::string &name, std::string &why)
{
    Impl &impl = *m_impl;
    impl.Discard();
    impl.name.clear();
    impl.mode = -1;
    struct stat status;
    bool exists = false;
    if (!LookAt(impl.dir, name, status, exists, why))
        return false;
    if (exists) {
        if ((status.st_mode & 0222) == 0 || faccessat(impl.dir, name.c_str(), W_OK, 0) != 0) {
            why = (status.st_mode & 0222) == 0 || errno == EACCES ? "it is write-protected"
                                                                  : std::strerror(errno);
            return false;
        }
        impl.mode = static_cast<int>(status.st_mode & 07777);
    }
    if (faccessat(impl.dir, ".", W_OK | X_OK, 0) != 0) {
        why = std::strerror(errno);
        return false;
    }
    impl.name = name;
    return true;
}

bool SetupFolder::Commit(const std::string &text, std::string &why)
{
    Impl &impl = *m_impl;
    if (impl.name.empty()) {
        why = "no file name given";
        return false;
    }
    // A name beginning with '.', which no plain name does: it cannot be a
    // file of the folder's.
    impl.fd = CreateTemporary(impl.dir, ".", impl.name, impl.temporary);
    if (impl.fd < 0) {
        why = std::strerror(errno);
        impl.temporary.clear();
        return false;
    }
    if (!WriteWhole(impl.fd, text, impl.mode, why)) {
        impl.Discard();
        return false;
    }
    const int fd = impl.fd;
    impl.fd = -1;
    // renameat replaces the name itself: a link put there since is replaced,
    // never followed.
    if (close(fd) != 0 ||
        renameat(impl.dir, impl.temporary.c_str(), impl.dir, impl.name.c_str()) != 0) {
        why = std::strerror(errno);
        impl.Discard();
        return false;
    }
    impl.temporary.clear();
    fsync(impl.dir);
    return true;
}

} // namespace q4729core
