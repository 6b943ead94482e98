// The machine-wide lock "DOD_MUTEX" around the purge step before each send,
// through the library and through q4729lock's own calls.
#include "sdk_test_util.h"

#include "q4729/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The purge step drains the port's output with tcdrain(). On a pty that
// returns at once; this stand-in, found before the C library's, can make it
// take its time and records when each drain ran.
namespace drainprobe {
std::atomic<int> delayMs{0};
std::mutex mutex;
std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
    spans;
} // namespace drainprobe

extern "C" int tcdrain(int fd)
{
    using real_t = int (*)(int);
    static const real_t real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "tcdrain"));
    const auto begin = std::chrono::steady_clock::now();
    if (const int ms = drainprobe::delayMs.load())
        usleep(ms * 1000);
    const int r = real ? real(fd) : 0;
    std::lock_guard<std::mutex> lock(drainprobe::mutex);
    drainprobe::spans.emplace_back(begin, std::chrono::steady_clock::now());
    return r;
}

namespace {

using namespace sdktest;
using q4729sim::Variant;

// Runs `call` on a thread; reports whether it finished within `ms`.
struct Background {
    std::atomic<bool> done{false};
    std::thread thread;
    template <class F> explicit Background(F call)
        : thread([this, call] {
              call();
              done = true;
          })
    {
    }
    bool finishesWithin(double ms)
    {
        const auto start = Clock::now();
        while (!done && msSince(start) < ms)
            usleep(2000);
        return done;
    }
    ~Background()
    {
        if (thread.joinable())
            thread.join();
    }
};

TEST(Lock, LockFileLivesInTheRuntimeFolderAndStays)
{
    TempRuntimeDir runtime;
    PtyModule m(Variant::B, false);
    ASSERT_TRUE(m.server);
    struct stat st;
    ASSERT_EQ(0, lstat(runtime.lockFile().c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    EXPECT_EQ(1, Q4729_close(m.dev()));
    EXPECT_EQ(0, lstat(runtime.lockFile().c_str(), &st)) << "never removed";
}

// Two links of this process sending at the same moment: their purge steps
// (each a drain made to last 150 ms) run one after the other.
TEST(Lock, TwoLinksNeverPurgeTogether)
{
    TempRuntimeDir runtime;
    PtyModule a(Variant::B, false), b(Variant::A, false);
    ASSERT_TRUE(a.server && b.server);
    {
        std::lock_guard<std::mutex> lock(drainprobe::mutex);
        drainprobe::spans.clear();
    }
    drainprobe::delayMs = 150;
    std::atomic<bool> go{false};
    std::thread sendA([&] {
        while (!go) {
        }
        send_buffer(a.dev(), nullptr, 0);
    });
    std::thread sendB([&] {
        while (!go) {
        }
        send_buffer(b.dev(), nullptr, 0);
    });
    const auto start = Clock::now();
    go = true;
    sendA.join();
    sendB.join();
    drainprobe::delayMs = 0;
    EXPECT_GE(msSince(start), 295.0) << "the two purges overlapped";
    std::lock_guard<std::mutex> lock(drainprobe::mutex);
    ASSERT_EQ(2u, drainprobe::spans.size());
    const auto &first = drainprobe::spans[0];
    const auto &second = drainprobe::spans[1];
    EXPECT_LE(first.second, second.first) << "the second drain began before the first ended";
}

// A holder in another process, here a third open of the lock file that
// stands for it, holds up both links.
TEST(Lock, BothLinksWaitForAForeignHolder)
{
    TempRuntimeDir runtime;
    PtyModule a(Variant::B, false), b(Variant::A, false);
    ASSERT_TRUE(a.server && b.server);
    const int fd = open(runtime.lockFile().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    Background sendA([&] { send_buffer(a.dev(), "N1\r", 3); });
    Background sendB([&] { send_buffer(b.dev(), "N2\r", 3); });
    EXPECT_FALSE(sendA.finishesWithin(200));
    EXPECT_FALSE(sendB.finishesWithin(1));
    flock(fd, LOCK_UN);
    EXPECT_TRUE(sendA.finishesWithin(2000));
    EXPECT_TRUE(sendB.finishesWithin(2000));
    close(fd);
    EXPECT_EQ("N1\r", a.server->receivedText());
    EXPECT_EQ("N2\r", b.server->receivedText());
}

// A holder that is killed releases the lock with its death.
TEST(Lock, KilledHolderBlocksNobody)
{
    TempRuntimeDir runtime;
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const std::string path = runtime.lockFile();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        const char c = 1;
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);

    auto server = startPty(Variant::B, false);
    ASSERT_TRUE(server);
    Handle h;
    int opened = -1;
    {
        Background open([&] {
            opened = Q4729_open(h.get(), server->deviceName().c_str(), Q4729B_BOARD);
        });
        EXPECT_FALSE(open.finishesWithin(300)) << "opened while the lock was held";
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(open.finishesWithin(2000));
    }
    EXPECT_EQ(1, opened);
    const auto start = Clock::now();
    EXPECT_EQ(1, send_buffer(h.get(), nullptr, 0));
    EXPECT_LT(msSince(start), 500.0);
}

// Another process that takes the lock in `path` and keeps it `holdMs`,
// then ends (and is killed at the end of the test if it has not).
struct ForeignHolder {
    pid_t pid = -1;
    ForeignHolder(const std::string &path, int holdMs)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        const char *file = path.c_str();
        pid = fork();
        if (pid == 0) {
            const int fd = open(file, O_RDONLY | O_CLOEXEC);
            if (fd < 0 || flock(fd, LOCK_EX) != 0)
                _exit(1);
            const char c = 1;
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            timespec left = {holdMs / 1000, (holdMs % 1000) * 1000000L};
            while (nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(ready[1]);
        char c;
        if (pid < 0 || read(ready[0], &c, 1) != 1)
            ADD_FAILURE() << "the holder did not take the lock";
        close(ready[0]);
    }
    ~ForeignHolder()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// lock_acquire waits at most as long as it is asked to for a holder in
// another process: true as soon as the holder lets go, false when the
// holder keeps it longer.
TEST(Lock, AcquireWaitsForAnotherProcessAtMostItsTime)
{
    namespace platform = q4729::platform;
    TempRuntimeDir runtime;
    platform::named_lock *lock = platform::lock_create(platform::lock_name);
    ASSERT_NE(nullptr, lock);
    const struct {
        const char *what;
        int holdMs;
        unsigned timeoutMs;
        bool had;
        double atLeast, below;
    } cases[] = {
        {"kept past the wait", 8000, platform::lock_wait_ms, false, 2990, 4500},
        {"given up in time", 500, platform::lock_wait_ms, true, 300, 2500},
        {"one try", 8000, 0, false, 0, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ForeignHolder holder(runtime.lockFile(), c.holdMs);
        ASSERT_GT(holder.pid, 0);
        const auto start = Clock::now();
        EXPECT_EQ(c.had, platform::lock_acquire(lock, c.timeoutMs));
        const double ms = msSince(start);
        EXPECT_GE(ms, c.atLeast);
        EXPECT_LT(ms, c.below);
        if (c.had)
            platform::lock_release(lock);
    }
    // Free again: had at once.
    EXPECT_TRUE(platform::lock_acquire(lock, 0));
    platform::lock_release(lock);
    platform::lock_destroy(lock);
}

// A program that keeps the lock does not stop the library: the purge before
// a send waits for it 3 s, then the line goes out all the same.
TEST(Lock, SendGoesOutAfterTheWaitWhenAnotherProcessKeepsTheLock)
{
    TempRuntimeDir runtime;
    PtyModule m(Variant::B, false);
    ASSERT_TRUE(m.server);
    ForeignHolder holder(runtime.lockFile(), 20000);
    ASSERT_GT(holder.pid, 0);
    const auto start = Clock::now();
    EXPECT_EQ(1, send_buffer(m.dev(), "N1\r", 3));
    const double ms = msSince(start);
    EXPECT_GE(ms, 2990.0);
    EXPECT_LT(ms, 5000.0);
    EXPECT_EQ("N1\r", m.server->receivedText());
}

// Whatever sits in the lock's place that is no plain file is not used: no
// link followed, no FIFO waited on.
TEST(Lock, NoPlainFileInItsPlaceIsLeftAlone)
{
    for (const char *kind : {"symlink", "fifo", "folder"}) {
        SCOPED_TRACE(kind);
        TempRuntimeDir runtime;
        const std::string target = runtime.path + "/target";
        if (std::string(kind) == "symlink")
            ASSERT_EQ(0, symlink(target.c_str(), runtime.lockFile().c_str()));
        else if (std::string(kind) == "fifo")
            ASSERT_EQ(0, mkfifo(runtime.lockFile().c_str(), 0644));
        else
            ASSERT_EQ(0, mkdir(runtime.lockFile().c_str(), 0755));
        auto server = startPty(Variant::B, false);
        ASSERT_TRUE(server);
        Handle h;
        const auto start = Clock::now();
        EXPECT_EQ(1, Q4729_open(h.get(), server->deviceName().c_str(), Q4729B_BOARD));
        EXPECT_LT(msSince(start), 500.0);
        struct stat st;
        EXPECT_NE(0, lstat(target.c_str(), &st)) << "created through the link";
    }
}

} // namespace
