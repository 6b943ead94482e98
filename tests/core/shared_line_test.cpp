// Names that lead to one line are one line: a "tcp://" name by its numeric
// address and port, a serial name by the device it resolves to. Only
// loopback addresses and "localhost" are looked up.
#include "q4729core/SharedLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace q4729core;

TEST(TcpNameParts, FollowsTheLibrarysRules)
{
    struct Case {
        const char *name;
        bool tcp;
        const char *host;
        int port;
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:3001", true, "127.0.0.1", 3001},
        {"tcp://localhost:1", true, "localhost", 1},
        {"tcp://localhost:65535", true, "localhost", 65535},
        {"tcp://localhost:0", false, "", 0},
        {"tcp://localhost:65536", false, "", 0},
        {"tcp://localhost:", false, "", 0},
        {"tcp://:3001", false, "", 0},
        {"tcp://localhost", false, "", 0},
        {"tcp://localhost:+3", false, "", 0},
        {"tcp://local host:3", false, "", 0},
        {"tcp://256.0.0.1:3", false, "", 0},
        {"tcp://1.2.3:3", false, "", 0},
        {"TCP://localhost:3", false, "", 0},
        {"/dev/ttyUSB0", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(TcpNameParts(c.name, host, port), c.tcp) << c.name;
        // The host and port are compared only for names that are taken; the empty values in the
        // other rows are fillers.
        if (c.tcp) {
            EXPECT_EQ(host, c.host) << c.name;
            EXPECT_EQ(port, c.port) << c.name;
        }
    }
    std::string host;
    int port = 0;
    // The bound on an unbroken host name lies between these two: 63 characters are taken, 64 are
    // not.
    EXPECT_FALSE(TcpNameParts("tcp://" + std::string(64, 'a') + ":3", host, port));
    EXPECT_TRUE(TcpNameParts("tcp://" + std::string(63, 'a') + ":3", host, port));
}

TEST(LineIdentity, OneTcpLineHowEverItsHostIsSpelt)
{
    EXPECT_EQ(LineIdentity("tcp://127.0.0.1:4001"), "tcp://127.0.0.1:4001");
    EXPECT_EQ(LineIdentity("tcp://localhost:4001"), LineIdentity("tcp://127.0.0.1:4001"));
    EXPECT_NE(LineIdentity("tcp://127.0.0.1:4002"), LineIdentity("tcp://127.0.0.1:4001"));
    EXPECT_NE(LineIdentity("tcp://127.0.0.2:4001"), LineIdentity("tcp://127.0.0.1:4001"));
    // Names the library refuses lead nowhere: each is its own.
    EXPECT_NE(LineIdentity("tcp://localhost:0"), LineIdentity("tcp://localhost:00"));
    EXPECT_NE(LineIdentity("tcp://127.0.0.1:4001x"), LineIdentity("tcp://127.0.0.1:4001"));
}

TEST(LineIdentity, OneSerialLineThroughItsLinks)
{
    // A pseudo-terminal takes the part of the serial device. O_NOCTTY keeps it from becoming the
    // test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied at once, because ptsname returns a static buffer that the later call for `other` may
    // overwrite.
    const std::string slave = ptsname(master);
    const int other = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(grantpt(other), 0);
    ASSERT_EQ(unlockpt(other), 0);
    char folder[] = "/tmp/q4729core-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/by-id-module";
    const std::string linkToLink = std::string(folder) + "/module";
    ASSERT_EQ(symlink(slave.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(link.c_str(), linkToLink.c_str()), 0);

    // Both masters are still open here. Closing one removes its slave's device entry, and the
    // names would no longer lead to a device.
    EXPECT_EQ(LineIdentity(link), LineIdentity(slave));
    EXPECT_EQ(LineIdentity(linkToLink), LineIdentity(slave));
    EXPECT_NE(LineIdentity(ptsname(other)), LineIdentity(slave));
    // A name that resolves to nothing still gets an identity, one that does not fall together with
    // a real device's.
    EXPECT_NE(LineIdentity(std::string(folder) + "/missing"), LineIdentity(slave));
    EXPECT_EQ(SharedLine::For(link), SharedLine::For(slave));

    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    close(other);
    close(master);
}

TEST(SharedLine, DevicesWhoseNamesLeadToOneLineShareIt)
{
    const std::shared_ptr<SharedLine> one = SharedLine::For("tcp://127.0.0.1:4011");
    const std::shared_ptr<SharedLine> two = SharedLine::For("tcp://localhost:4011");
    const std::shared_ptr<SharedLine> other = SharedLine::For("tcp://127.0.0.1:4012");
    EXPECT_EQ(one, two);
    EXPECT_NE(one, other);
}

TEST(SharedLine, EveryOpenAndLossIsANewGeneration)
{
    // Built directly and not through For, so the counts belong to this test alone.
    SharedLine line;
    const unsigned long start = line.Generation();
    EXPECT_FALSE(line.Open("/nonexistent/q4729-device", BOARD_B));
    // A failed Open counts as well, so anything remembered from an earlier generation is out of
    // date even when no device was opened.
    EXPECT_EQ(line.Generation(), start + 1);
    // Module 3 is taken first, so that finding NOBODY after Lost shows that the loss cleared the
    // selection.
    line.Selection().Take(3);
    line.Lost();
    EXPECT_EQ(line.Generation(), start + 2);
    EXPECT_EQ(line.Selection().Selected(), int(ModuleSelection::NOBODY));
    // Neither the failed open, the selection nor the loss counts as a send.
    EXPECT_EQ(line.Sends(), 0u);
}
