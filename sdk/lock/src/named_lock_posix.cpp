// POSIX back end of the named lock: flock() on a lock file named after the
// lock, in $XDG_RUNTIME_DIR, else /run/lock, else /tmp. A flock is released
// when its holder dies, which a POSIX semaphore is not.
#include "q4729/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

namespace q4729 {
namespace platform {

struct named_lock {
    int fd;
};

namespace {

// While another holder keeps the lock, it is tried again this often.
constexpr long retry_pause_ms = 5;

// Opens the lock file without following a link, creating it only when it is
// absent (with fs.protected_regular another user's file in a sticky folder
// can be opened but not opened with O_CREAT). It is never removed, so every
// process agrees on the one inode.
int open_lock_file(const std::string &path)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
            if (fd < 0 && errno == EEXIST)
                continue; // someone else created it just now
            if (fd >= 0)
                fchmod(fd, 0644); // others only need to open it for reading
        }
        if (fd < 0)
            return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

} // namespace

named_lock *lock_create(const char *name) noexcept
try {
    std::string folders[3];
    int n = 0;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        folders[n++] = runtime;
    folders[n++] = "/run/lock";
    folders[n++] = "/tmp";
    for (int i = 0; i < n; ++i) {
        const int fd = open_lock_file(folders[i] + "/" + name + ".lock");
        if (fd >= 0) {
            named_lock *lock = new (std::nothrow) named_lock{fd};
            if (!lock)
                close(fd);
            return lock;
        }
    }
    return nullptr;
} catch (...) {
    return nullptr; // out of memory: go on unlocked
}

bool lock_acquire(named_lock *lock, unsigned timeout_ms) noexcept
{
    if (!lock)
        return true;
    // flock() without LOCK_NB would wait for ever; its own wait cannot be
    // bounded, so the lock is tried again after short pauses until the time
    // is up. A signal only makes the next try come sooner.
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (flock(lock->fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return false;
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return false;
        const long pause = left < retry_pause_ms ? static_cast<long>(left) : retry_pause_ms;
        const timespec ts = {0, pause * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

void lock_release(named_lock *lock) noexcept
{
    if (lock)
        flock(lock->fd, LOCK_UN);
}

void lock_destroy(named_lock *lock) noexcept
{
    if (!lock)
        return;
    close(lock->fd);
    delete lock;
}

} // namespace platform
} // namespace q4729
