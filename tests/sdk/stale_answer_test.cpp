// Answers that belong to an earlier command: bytes that arrived after a
// receive had ended must not be taken for the next command's answer, and a
// channel select answered with another channel's status line is no record.
// Also: a device name that is no terminal is never written to.
#include "sdk_test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace sdktest;
using q4729sim::Variant;

struct LinkKind {
    const char *name;
    bool tcp;
};

void PrintTo(const LinkKind &k, std::ostream *os) { *os << k.name; }

class LateAnswer : public ::testing::TestWithParam<LinkKind> {};

// The receive of "N1" stops after the echo (as when the status line comes
// after the caller's silence limit); the status line of channel 1 arrives
// afterwards and waits on the line. Selecting channel 4 must give channel
// 4's record, not channel 1's.
TEST_P(LateAnswer, IsThrownAwayBeforeTheNextCommand)
{
    auto server = GetParam().tcp ? startTcp(Variant::B, false) : startPty(Variant::B, false);
    ASSERT_TRUE(server);
    q4729sim::Channel one;
    one.cfdThreshold = 11;
    server->setChannel(1, one);
    q4729sim::Channel four;
    four.cfdThreshold = 44;
    four.fineGain = 17;
    server->setChannel(4, four);

    Handle serial;
    TcpHandle tcp;
    Q4729_device *dev = GetParam().tcp ? &tcp.dev : serial.get();
    if (GetParam().tcp) {
        board_link_params p = tcpParams("127.0.0.1", server->port());
        ASSERT_EQ(1, board_open(dev, &p, kTableB));
    } else {
        ASSERT_EQ(1, Q4729_open(dev, server->deviceName().c_str(), Q4729B_BOARD));
    }

    ASSERT_EQ(1, send_buffer(dev, "N1\r", 3));
    char echo[4];
    uint16_t count = sizeof echo;
    ASSERT_EQ(1, receive_buffer(dev, echo, &count, 40));
    ASSERT_EQ("N1\r\n", std::string(echo, count));
    usleep(200 * 1000); // channel 1's status line is queued now

    Q4729_channel_status status = Q4729_channel_status();
    ASSERT_EQ(1, Q4729_set_channel(dev, 4, &status));
    EXPECT_EQ(4, status.channel);
    EXPECT_EQ(44, status.cfd_threshold);
    EXPECT_EQ(17, status.fine_gain);
    EXPECT_EQ(0u, std::string(Q4729_get_last_answer(dev)).find("N4\r\nCH 4 "));
}

INSTANTIATE_TEST_SUITE_P(Links, LateAnswer,
                         ::testing::Values(LinkKind{"serial", false}, LinkKind{"tcp", true}),
                         [](const ::testing::TestParamInfo<LinkKind> &i) { return i.param.name; });

// A module end this test plays itself on the master side of a pty.
struct ScriptedModule {
    int master = -1;
    std::string slave;
    ScriptedModule()
    {
        master = openRawPtyMaster();
        if (master >= 0)
            slave = ptsname(master);
    }
    ~ScriptedModule()
    {
        if (master >= 0)
            close(master);
    }
    // Waits for one command line, then sends `answer`.
    std::thread answerNextLine(const std::string &answer)
    {
        return std::thread([this, answer] {
            char c;
            while (::read(master, &c, 1) == 1 && c != '\r') {
            }
            if (::write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                ADD_FAILURE() << "write to the pty master";
        });
    }
};

TEST(ChannelSelect, AnotherChannelsStatusLineIsAFailure)
{
    ScriptedModule module;
    ASSERT_GE(module.master, 0);
    Handle h;
    ASSERT_EQ(1, Q4729_open(h.get(), module.slave.c_str(), Q4729B_BOARD));

    std::thread answer = module.answerNextLine(
        "N4\r\nCH 1 CFth=120 CFWdt= 40 P/Z=100 FG=100 SH=2 CG=1 CGT=3 NIn STRen\r\n");
    Q4729_channel_status status = Q4729_channel_status();
    status.channel = -7;
    status.cfd_threshold = 9;
    EXPECT_EQ(0, Q4729_set_channel(h.get(), 4, &status));
    answer.join();
    EXPECT_EQ(-7, status.channel) << "the record must stay as it was";
    EXPECT_EQ(9, status.cfd_threshold);

    // The matching line is a record as before.
    answer = module.answerNextLine(
        "N4\r\nCH 4 CFth=120 CFWdt= 40 P/Z=100 FG=100 SH=2 CG=1 CGT=3 NIn STRen\r\n");
    EXPECT_EQ(1, Q4729_set_channel(h.get(), 4, &status));
    answer.join();
    EXPECT_EQ(4, status.channel);
    EXPECT_EQ(120, status.cfd_threshold);
}

std::string contentsOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct NotATerminal {
    const char *name;
    std::string (*make)(const std::string &folder); // returns the device name
};

void PrintTo(const NotATerminal &n, std::ostream *os) { *os << n.name; }

class NoTerminal : public ::testing::TestWithParam<NotATerminal> {};

// A mistyped device name that names a file, a folder, a pipe or a device
// that is no terminal: the open fails, and nothing is written to it.
TEST_P(NoTerminal, OpenFailsAndWritesNothing)
{
    char templ[] = "/tmp/q4729-noterm-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    const std::string folder = templ;
    const std::string name = GetParam().make(folder);
    struct stat before;
    ASSERT_EQ(0, stat(name.c_str(), &before));
    const std::string contents = S_ISREG(before.st_mode) ? contentsOf(name) : "";

    Q4729_device d = garbageHandle();
    EXPECT_EQ(0, Q4729_open(&d, name.c_str(), Q4729A_BOARD));
    EXPECT_EQ(nullptr, d.link);
    EXPECT_EQ(nullptr, d.answer);

    struct stat after;
    ASSERT_EQ(0, stat(name.c_str(), &after));
    EXPECT_EQ(before.st_size, after.st_size);
    if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(contents, contentsOf(name));
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Names, NoTerminal,
    ::testing::Values(
        NotATerminal{"text_file",
                     [](const std::string &folder) {
                         const std::string path = folder + "/notes.txt";
                         std::ofstream(path) << "run 42: threshold 120\n";
                         return path;
                     }},
        NotATerminal{"empty_file",
                     [](const std::string &folder) {
                         const std::string path = folder + "/empty";
                         std::ofstream{path};
                         return path;
                     }},
        NotATerminal{"folder", [](const std::string &folder) { return folder; }},
        NotATerminal{"fifo",
                     [](const std::string &folder) {
                         const std::string path = folder + "/fifo";
                         mkfifo(path.c_str(), 0600);
                         return path;
                     }},
        NotATerminal{"dev_null", [](const std::string &) { return std::string("/dev/null"); }}),
    [](const ::testing::TestParamInfo<NotATerminal> &i) { return i.param.name; });

} // namespace
