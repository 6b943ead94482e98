// The Win32 back end's own calls that the exported interface does not
// reach on its own: name lookup, and throwing away queued input.
#include "platform.h"
#include "win_test_util.h"

#include <string>

namespace {

namespace platform = q4729::platform;
using namespace wintest;

// Names this machine knows and dotted text; a name that needs the network's
// name service is not tried (the test would leave the machine).
TEST(Resolve, NamesAndDottedText)
{
    const struct {
        const char *host;
        std::size_t size;
        bool ok;
        const char *dotted;
    } cases[] = {
        {"127.0.0.1", 16, true, "127.0.0.1"},
        {"localhost", 16, true, "127.0.0.1"},
        {"10.20.30.40", 16, true, "10.20.30.40"},
        {"10.20.30.40", 11, false, ""}, // no room for the terminator
        {"", 16, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        char dotted[16] = "";
        EXPECT_EQ(c.ok, platform::resolve_ipv4(c.host, dotted, c.size));
        if (c.ok) {
            EXPECT_STREQ(c.dotted, dotted);
        }
    }
    char dotted[16];
    EXPECT_FALSE(platform::resolve_ipv4(nullptr, dotted, sizeof dotted));
}

TEST(Discard, SerialInputQueueIsEmptied)
{
    const std::string com = comName();
    if (com.empty())
        GTEST_SKIP() << "Q4729_TEST_COM not set";
    const platform::handle_t port = platform::serial_open(com.c_str());
    ASSERT_NE(platform::invalid_handle, port);
    platform::line_settings settings{9600, 8, 1, platform::parity_mode::none, true, false};
    ASSERT_TRUE(platform::serial_configure(port, settings));
    ASSERT_EQ(3, platform::serial_write(port, "N1\r", 3));
    Sleep(200);
    EXPECT_GT(platform::serial_queued(port), 20);
    platform::serial_discard_input(port);
    EXPECT_EQ(0, platform::serial_queued(port));
    char buffer[16];
    EXPECT_EQ(0, platform::serial_read(port, buffer, sizeof buffer));
    platform::serial_close(port);
}

TEST(Discard, SocketInputIsEmptiedAndAClosedPeerStillReported)
{
    Listener peer;
    ASSERT_TRUE(peer.ok());
    const platform::handle_t s = platform::tcp_connect("127.0.0.1", peer.port());
    ASSERT_NE(platform::invalid_handle, s);
    SOCKET other = peer.accept();
    ASSERT_NE(INVALID_SOCKET, other);
    ASSERT_EQ(5, send(other, "late!", 5, 0));
    Sleep(100);
    char buffer[16];
    EXPECT_EQ(5, platform::tcp_peek(s, buffer, sizeof buffer));
    platform::tcp_discard_input(s);
    EXPECT_EQ(0, platform::tcp_peek(s, buffer, sizeof buffer));
    closesocket(other);
    Sleep(100);
    platform::tcp_discard_input(s);
    EXPECT_EQ(-1, platform::tcp_peek(s, buffer, sizeof buffer));
    platform::tcp_close(s);
}

// A pause that data ends early on a socket, and waits whole on silence.
TEST(WaitForInput, SocketWakesOnDataPortWaitsTheWholePause)
{
    Listener peer;
    ASSERT_TRUE(peer.ok());
    const platform::handle_t s = platform::tcp_connect("127.0.0.1", peer.port());
    ASSERT_NE(platform::invalid_handle, s);
    SOCKET other = peer.accept();
    auto start = Clock::now();
    platform::wait_for_input(s, 30);
    EXPECT_GE(msSince(start), 29.0);
    send(other, "x", 1, 0);
    Sleep(20);
    start = Clock::now();
    platform::wait_for_input(s, 500);
    EXPECT_LT(msSince(start), 100.0);
    closesocket(other);
    platform::tcp_close(s);
}

// Windows' default timer tick is 15.6 ms: a 10 ms sleep must not become
// 15.6, nor a 50 ms one 62.5. Judged over a run of sleeps, so that one late
// wake-up on a loaded machine does not decide.
TEST(Sleep, PausesAreNotRoundedUpToATimerTick)
{
    const struct {
        unsigned ms, times;
        double below; // the tick-rounded run would take 156 and 312.5 ms
    } cases[] = {{10, 10, 140.0}, {50, 5, 290.0}};
    for (const auto &c : cases) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < c.times; ++i)
            platform::sleep_ms(c.ms);
        const double took = msSince(start);
        EXPECT_GE(took, c.ms * c.times - 0.5) << c.ms << " ms";
        EXPECT_LT(took, c.below) << c.ms << " ms";
    }
}

} // namespace
