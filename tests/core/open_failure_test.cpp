// Why a device name could not be opened, each reason as the system gives
// it: names in a folder of the test's own, a pseudo-terminal held as the
// library holds a port, the serial lock held in a runtime folder of the
// test's own, and loopback sockets. Host names go to local_resolver.cpp,
// never to the system's resolver.
#include "q4729core/OpenFailure.h"

#include "q4729/named_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using q4729core::OpenFailure;
using q4729core::WhyOpenFailed;

namespace {

// A folder of the test's own, and the serial lock in a runtime folder of
// its own.
class Folders : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char work[] = "/tmp/q4729-open-failure-XXXXXX";
        ASSERT_NE(mkdtemp(work), nullptr);
        s_work = work;
        const std::string runtime = s_work + "/run";
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + s_work + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    static std::string s_work;
};
std::string Folders::s_work;
const auto *const g_folders = ::testing::AddGlobalTestEnvironment(new Folders);

std::string Work(const std::string &name) { return Folders::s_work + "/" + name; }

// A pseudo-terminal's slave name; the master stays open while the test runs.
class Terminal
{
public:
    Terminal()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_slave = ptsname(m_master);
    }
    ~Terminal()
    {
        if (m_master >= 0)
            close(m_master);
    }
    const std::string &Slave() const { return m_slave; }

private:
    int m_master = -1;
    std::string m_slave;
};

// Every open of a name while it lives (inotify's IN_OPEN on the name itself).
class OpenWatch
{
public:
    explicit OpenWatch(const std::string &path)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, path.c_str(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // Opens of the name itself (not of what a folder holds).
    int Opens() const
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if ((event->mask & IN_OPEN) && event->len == 0)
                    ++opens;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    }
    bool Watching() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A loopback TCP socket bound to a port of its own.
int BoundSocket(int &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

std::string Tcp(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

} // namespace

TEST(OpenFailure, NamesThatAreNoSerialDeviceAreOnlyLookedAt)
{
    std::ofstream(Work("setup.txt")) << "N3\nC120\n";
    ASSERT_EQ(mkdir(Work("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(Work("fifo").c_str(), 0644), 0); // no writer: an open would wait
    ASSERT_EQ(symlink(Work("nowhere").c_str(), Work("dangling").c_str()), 0);
    const struct {
        std::string name;
        std::string text;
        int error;
        bool watched; // an open of it would show
    } cases[] = {
        {Work("nowhere"), "no such device", ENOENT, false},
        {Work("dangling"), "no such device", ENOENT, false},
        {Work("setup.txt/N3"), "Not a directory", ENOTDIR, false},
        {Work("setup.txt"), "it is a regular file, not a serial device", ENOTTY, true},
        {Work("folder"), "it is a folder, not a serial device", EISDIR, true},
        {Work("fifo"), "it is a FIFO, not a serial device", ENOTTY, true},
        {"/dev/null", "it is a device, but no serial port", ENOTTY, false},
        {"", "no device name given", ENOENT, false},
        {"/" + std::string(255, 'x'),
         "the name is longer than the 255 bytes a device name may have", ENAMETOOLONG, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OpenWatch> watch;
        if (c.watched) {
            watch.reset(new OpenWatch(c.name));
            ASSERT_TRUE(watch->Watching());
        }
        const OpenFailure why = WhyOpenFailed(c.name);
        EXPECT_EQ(why.text, c.text);
        EXPECT_EQ(why.error, c.error);
        if (watch) {
            EXPECT_EQ(watch->Opens(), 0) << "opened";
        }
    }
    std::ifstream file(Work("setup.txt"));
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "N3\nC120\n");
}

TEST(OpenFailure, APortAnotherProgramHoldsIsBusy)
{
    const Terminal terminal;
    ASSERT_FALSE(terminal.Slave().empty());
    // Nothing holds it: nothing to say but that it opens now.
    OpenFailure why = WhyOpenFailed(terminal.Slave());
    EXPECT_EQ(why.error, 0);
    EXPECT_EQ(why.text.find("no reason found: it opens now"), 0u) << why.text;
    {
        // Held as the library holds a port (its flock; TIOCEXCL, which keeps
        // out every opener but root, says the same).
        const int holder = open(terminal.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        why = WhyOpenFailed(terminal.Slave());
        EXPECT_EQ(why.text, "busy: another program holds the port");
        EXPECT_EQ(why.error, EBUSY);
        close(holder);
    }
    // The look left nothing held behind.
    const int again = open(terminal.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(again, 0);
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
}

TEST(OpenFailure, APortThisUserMayNotOpen)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens every device (the program's test runs this as another user)";
    const Terminal terminal;
    ASSERT_FALSE(terminal.Slave().empty());
    ASSERT_EQ(chmod(terminal.Slave().c_str(), 0400), 0); // readable, not writable
    const OpenFailure why = WhyOpenFailed(terminal.Slave());
    EXPECT_EQ(why.text.find("permission denied"), 0u) << why.text;
    EXPECT_EQ(why.error, EACCES);
}

TEST(OpenFailure, TheSerialLockHeldByAnotherProgramComesFirst)
{
    using namespace q4729::platform;
    named_lock *other = lock_create(lock_name);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(lock_acquire(other, 0));
    for (const std::string &name : {std::string("/dev/null"), Work("nowhere"), Tcp(1)}) {
        const OpenFailure why = WhyOpenFailed(name);
        EXPECT_EQ(why.text, "another program holds the serial lock DOD_MUTEX") << name;
        EXPECT_EQ(why.error, EBUSY) << name;
    }
    lock_release(other);
    lock_destroy(other);
    EXPECT_EQ(WhyOpenFailed(Work("nowhere")).text, "no such device");
}

TEST(OpenFailure, NetworkNamesTheLibraryDoesNotTake)
{
    for (const char *name : {"tcp://", "tcp://127.0.0.1", "tcp://:5000", "tcp://127.0.0.1:",
                             "tcp://127.0.0.1:0", "tcp://127.0.0.1:65536", "tcp://127.0.0.1:+80",
                             "tcp://1.2.3:5000", "tcp://300.0.0.1:5000", "tcp://a b:5000",
                             "tcp://host/path:5000"}) {
        const OpenFailure why = WhyOpenFailed(name);
        EXPECT_EQ(why.text.find("not a name of the form tcp://HOST:PORT"), 0u)
            << name << ": " << why.text;
        EXPECT_EQ(why.error, EINVAL) << name;
    }
}

TEST(OpenFailure, NetworkPeersThatDoNotTakeTheConnection)
{
    // A port bound and not listening: refused.
    int refusing = 0;
    const int bound = BoundSocket(refusing);
    ASSERT_GE(bound, 0);
    OpenFailure why = WhyOpenFailed(Tcp(refusing));
    EXPECT_EQ(why.text, "the connection was refused (nothing listens at 127.0.0.1:" +
                            std::to_string(refusing) + ")");
    EXPECT_EQ(why.error, ECONNREFUSED);
    // localhost is 127.0.0.1, as the library looks it up.
    why = WhyOpenFailed("tcp://localhost:" + std::to_string(refusing));
    EXPECT_EQ(why.error, ECONNREFUSED) << why.text;
    close(bound);

    // A host name that names no address (see local_resolver.cpp).
    why = WhyOpenFailed("tcp://module-7.lab:5000");
    EXPECT_EQ(why.text, "the host module-7.lab names no IPv4 address");
    EXPECT_EQ(why.error, 0);

    // A full listen queue answers nothing: the connect waits for as long as
    // the library's does, and gives up.
    int full = 0;
    const int queue = BoundSocket(full);
    ASSERT_GE(queue, 0);
    ASSERT_EQ(listen(queue, 0), 0);
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(full));
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    why = WhyOpenFailed(Tcp(full));
    EXPECT_EQ(why.text, "no answer from 127.0.0.1:" + std::to_string(full) + " within 3 s");
    EXPECT_EQ(why.error, ETIMEDOUT);
    close(filler);
    close(queue);

    // A peer that takes it now: no reason to give.
    int open = 0;
    const int listening = BoundSocket(open);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(listen(listening, 4), 0);
    why = WhyOpenFailed(Tcp(open));
    EXPECT_EQ(why.text, "no reason found: 127.0.0.1:" + std::to_string(open) +
                            " takes a connection now");
    EXPECT_EQ(why.error, 0);
    close(listening);
}
