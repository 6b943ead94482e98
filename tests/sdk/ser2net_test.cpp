// The module over the network: a real ser2net exports the simulator's pty
// on a loopback port, and the library opens it as "tcp://127.0.0.1:PORT".
// Skipped only where ser2net is not installed (scripts/deps.sh installs it).
#include "sdk_test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern char **environ;

namespace {

using namespace sdktest;
using q4729sim::Variant;

std::string findSer2net()
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/usr/local/sbin:/sbin"; // root's folders, also for other users
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/ser2net";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// A loopback port nobody uses right now.
uint16_t freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// True once something listens on 127.0.0.1:port (read from the kernel's
// table, so that no probe connection opens the line).
bool listeningOn(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        if (fields >> slot >> address >> remote >> state && address == local && state == "0A")
            return true;
    }
    return false;
}

// ser2net in the foreground, serving one pty on one loopback port, with a
// configuration file of its own. Stopped (and waited for) at the latest
// when the object goes.
class Ser2net {
public:
    Ser2net()
    {
        char templ[] = "/tmp/q4729-ser2net-XXXXXX";
        if (const char *made = mkdtemp(templ))
            m_folder = made;
    }
    ~Ser2net()
    {
        stop(SIGTERM);
        if (!m_folder.empty())
            std::system(("rm -rf '" + m_folder + "'").c_str());
    }
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    // Starts it for `device`; false (with the reason in error()) when it
    // does not come up listening.
    bool start(const std::string &program, const std::string &device)
    {
        if (m_folder.empty())
            return fail("no temporary folder");
        // A port found free may be taken before ser2net binds it: try anew.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_port = freeLoopbackPort();
            if (m_port == 0)
                return fail("no free loopback port");
            const std::string config = m_folder + "/ser2net.yaml";
            std::ofstream(config) << "connection: &module\n"
                                  << "  accepter: tcp,127.0.0.1," << m_port << "\n"
                                  << "  enable: on\n"
                                  << "  connector: serialdev," << device << ",9600n81,local\n";
            const std::string log = m_folder + "/ser2net.log";
            const std::string pidFile = m_folder + "/ser2net.pid";
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
            const char *argv[] = {program.c_str(), "-n", "-d", "-c", config.c_str(),
                                  "-P", pidFile.c_str(), nullptr};
            const int r = posix_spawn(&m_pid, program.c_str(), &actions, nullptr,
                                      const_cast<char **>(argv), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (r != 0) {
                m_pid = -1;
                return fail("cannot start " + program);
            }
            const auto begin = Clock::now();
            while (msSince(begin) < 5000) {
                if (listeningOn(m_port))
                    return true;
                int status;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                usleep(10 * 1000);
            }
            stop(SIGKILL);
        }
        return fail("ser2net did not listen; its output:\n" + logText());
    }

    // Sends `signal` and waits for the process to end (SIGKILL after 3 s).
    void stop(int signal)
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, signal);
        int status;
        const auto begin = Clock::now();
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (msSince(begin) > 3000) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            usleep(5 * 1000);
        }
        m_pid = -1;
    }

    std::string deviceName() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
    const std::string &error() const { return m_error; }

    std::string logText() const
    {
        std::ifstream in(m_folder + "/ser2net.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    bool fail(const std::string &why)
    {
        m_error = why;
        return false;
    }

    std::string m_folder;
    std::string m_error;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// The simulator on a pty, ser2net in front of it, a handle opened through
// the network name.
struct NetworkModule {
    std::unique_ptr<q4729sim::Server> server;
    Ser2net ser2net;
    Handle handle;
    bool ready = false;

    NetworkModule(const std::string &program, Variant variant, bool paced,
                  const q4729sim::Faults &faults = {})
        : server(startPty(variant, paced, faults))
    {
        if (!server)
            return;
        if (!ser2net.start(program, server->deviceName())) {
            ADD_FAILURE() << ser2net.error();
            return;
        }
        const int32_t type = variant == Variant::A ? Q4729A_BOARD : Q4729B_BOARD;
        if (Q4729_open(handle.get(), ser2net.deviceName().c_str(), type) != 1) {
            ADD_FAILURE() << "Q4729_open(" << ser2net.deviceName() << ") failed; ser2net:\n"
                          << ser2net.logText();
            return;
        }
        ready = true;
    }
    ~NetworkModule()
    {
        // The library's end goes first, then ser2net, then the pty.
        if (handle->link)
            Q4729_close(handle.get());
        ser2net.stop(SIGTERM);
    }
    Q4729_device *dev() { return handle.get(); }
};

class Ser2netTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_program = findSer2net();
        if (m_program.empty())
            GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
    }
    std::string m_program;
};

// Distinct settings on every channel, each field in its variant's range.
q4729sim::Channel distinctSettings(int ch)
{
    q4729sim::Channel c;
    c.cfdThreshold = 10 + ch * 15;
    c.cfdWidth = 250 - ch * 13;
    c.poleZero = ch * 16 + 3;
    c.fineGain = 127 - ch * 7;
    c.coarseGain = ch % 4;
    c.shapingTime = (ch / 4) % 4;
    c.gainOfTiming = (ch + 1) % 4;
    c.inputNegative = ch % 2;
    c.outputFlag = (ch / 2) % 2;
    return c;
}

void expectRecordMatches(const q4729sim::Channel &c, int ch, const Q4729_channel_status &s)
{
    EXPECT_EQ(ch, s.channel);
    EXPECT_EQ(c.cfdThreshold, s.cfd_threshold);
    EXPECT_EQ(c.cfdWidth, s.cfd_width);
    EXPECT_EQ(c.poleZero, s.pole_zero);
    EXPECT_EQ(c.fineGain, s.fine_gain);
    EXPECT_EQ(c.coarseGain, s.coarse_gain);
    EXPECT_EQ(c.shapingTime, s.shaping_time);
    EXPECT_EQ(c.gainOfTiming, s.coarse_gain_timing);
    EXPECT_EQ(c.inputNegative, s.in_polarity_negative);
    EXPECT_EQ(c.outputFlag, s.output_flag);
}

// All sixteen channels read back at the line's pace, every field of every
// record right, on both variants. The ser2net configuration is the plain
// one, Nagle's algorithm on at its end: answers must still arrive whole.
TEST_F(Ser2netTest, SixteenChannelReadBackGivesEveryRecordRight)
{
    for (const Variant variant : {Variant::A, Variant::B}) {
        SCOPED_TRACE(variant == Variant::A ? "Q4729A" : "Q4729B");
        NetworkModule m(m_program, variant, true);
        ASSERT_TRUE(m.ready);
        for (int ch = 0; ch < 16; ++ch)
            m.server->setChannel(ch, distinctSettings(ch));
        for (int ch = 0; ch < 16; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            Q4729_channel_status s;
            std::memset(&s, 0xA5, sizeof s);
            ASSERT_EQ(1, Q4729_set_channel(m.dev(), static_cast<uint8_t>(ch), &s))
                << "answer: " << Q4729_get_last_answer(m.dev());
            expectRecordMatches(distinctSettings(ch), ch, s);
        }
        EXPECT_EQ(1, Q4729_close(m.dev()));
    }
}

// A channel write as the window makes it: select the channel, write each
// setting (its answer shows the value), then read the channel back.
TEST_F(Ser2netTest, ChannelWriteWithReadBack)
{
    NetworkModule m(m_program, Variant::B, true);
    ASSERT_TRUE(m.ready);
    Q4729_channel_status s;
    std::memset(&s, 0, sizeof s);
    ASSERT_EQ(1, Q4729_set_module(m.dev(), 5)) << Q4729_get_last_answer(m.dev());
    EXPECT_EQ(5, m.server->moduleAddress());
    ASSERT_EQ(1, Q4729_set_channel(m.dev(), 7, &s)) << Q4729_get_last_answer(m.dev());

    const struct {
        const char *what;
        int (*call)(Q4729_device *, uint8_t, Q4729_channel_status *);
        uint8_t value;
        uint8_t Q4729_channel_status::*field;
    } writes[] = {
        {"CFD threshold", Q4729_set_discr_thr, 201, &Q4729_channel_status::cfd_threshold},
        {"CFD width", Q4729_set_cfd_out_width, 33, &Q4729_channel_status::cfd_width},
        {"pole-zero", Q4729_set_pole_zero_adj, 144, &Q4729_channel_status::pole_zero},
        {"fine gain", Q4729_set_fine_gain, 99, &Q4729_channel_status::fine_gain},
        {"coarse gain", Q4729_set_coarse_gain, 2, &Q4729_channel_status::coarse_gain},
        {"shaping time", Q4729_set_shape, 3, &Q4729_channel_status::shaping_time},
        {"timing gain", Q4729_set_gain_of_timing, 1, &Q4729_channel_status::coarse_gain_timing},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.what);
        ASSERT_EQ(1, w.call(m.dev(), w.value, &s)) << Q4729_get_last_answer(m.dev());
        EXPECT_EQ(7, s.channel);
        EXPECT_EQ(w.value, s.*w.field);
    }
    ASSERT_EQ(1, Q4729_set_input_polarity(m.dev(), 1, &s)) << Q4729_get_last_answer(m.dev());
    EXPECT_EQ(1, s.in_polarity_negative);
    ASSERT_EQ(1, Q4729_set_stretcher(m.dev(), 1, &s)) << Q4729_get_last_answer(m.dev());
    EXPECT_EQ(1, s.output_flag);

    Q4729_channel_status back;
    std::memset(&back, 0, sizeof back);
    ASSERT_EQ(1, Q4729_set_channel(m.dev(), 7, &back)) << Q4729_get_last_answer(m.dev());
    for (const auto &w : writes)
        EXPECT_EQ(w.value, back.*w.field) << w.what;
    EXPECT_EQ(1, back.in_polarity_negative);
    EXPECT_EQ(1, back.output_flag);

    const q4729sim::Channel held = m.server->channel(7);
    EXPECT_EQ(201, held.cfdThreshold);
    EXPECT_EQ(99, held.fineGain);
    EXPECT_EQ(1, held.outputFlag);
    EXPECT_EQ(0, m.server->channel(6).cfdThreshold) << "only channel 7 was written";
    EXPECT_EQ(1, Q4729_close(m.dev()));
}

// ser2net goes away (killed, or told to stop) while the module is in the
// middle of an answer that pauses half-way: the call in progress ends with
// a link error well inside its 3000 ms time-out, keeps what had arrived,
// and the handle still closes. Later calls fail at once.
TEST_F(Ser2netTest, Ser2netStoppedInTheMiddleOfAnAnswerIsALinkError)
{
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
        q4729sim::Faults faults;
        faults.pauseMs = 2000;
        NetworkModule m(m_program, Variant::B, true, faults);
        ASSERT_TRUE(m.ready);
        const CutAnswer cut =
            cutModuleAnswer(m.dev(), *m.server, 300, [&] { m.ser2net.stop(signal); });
        EXPECT_EQ(0, cut.result) << "answer: " << Q4729_get_last_answer(m.dev());
        EXPECT_LT(cut.msAfterCut, 1000.0);
        const std::string partial = Q4729_get_last_answer(m.dev());
        EXPECT_EQ(0u, partial.find("M3\r\n")) << partial;
        EXPECT_EQ(std::string::npos, partial.find("Module=3\r\n")) << partial;

        Q4729_channel_status s;
        const auto after = Clock::now();
        EXPECT_EQ(0, Q4729_set_channel(m.dev(), 2, &s));
        EXPECT_EQ(0, Q4729_set_module(m.dev(), 2));
        EXPECT_LT(msSince(after), 1500.0) << "a dead link is no silence to wait out";
        EXPECT_EQ(1, Q4729_close(m.dev()));
    }
}

} // namespace
