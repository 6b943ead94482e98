// The same protocol over a TCP connection, opened with board_open.
#include "sdk_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

using namespace sdktest;
using q4729sim::Variant;


// Binding with port 0 (the zeroed sin_port) makes the kernel pick a free port, and getsockname
// reads the pick back. The socket never listens and is closed before the return, so a connect to
// the port is refused for as long as nobody else takes it.
uint16_t unusedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST(Tcp, ChannelCommandRoundTrip)
{
    // Paced here, unlike most other servers of these tests, because the arrival times of the bytes
    // are checked below.
    auto server = startTcp(Variant::B, true);
    ASSERT_TRUE(server);
    TcpHandle h;
    board_link_params p = tcpParams("127.0.0.1", server->port());
    ASSERT_EQ(1, board_open(&h.dev, &p, kTableB));
    EXPECT_EQ(kTableB, h.dev.command_table);

    Q4729_channel_status s;
    std::memset(&s, 0, sizeof s);
    const auto start = Clock::now();
    ASSERT_EQ(1, Q4729_set_discr_thr(&h.dev, 77, &s)) << Q4729_get_last_answer(&h.dev);
    EXPECT_EQ(77, s.cfd_threshold);
    const auto bytes = server->received();
    ASSERT_EQ(4u, bytes.size());
    EXPECT_EQ("C77\r", server->receivedText());
    // Byte 0 has no earlier byte to be measured against. Byte 3 may not arrive before 149.5 ms,
    // three pauses of 50 ms less half a millisecond of tolerance. The gap between neighbours is
    // held only to 20 ms, since a late stamp on one byte shortens the gap to the next.
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        EXPECT_GE(msBetween(start, bytes[i].at), 50.0 * i - 0.5) << "byte " << i;
        EXPECT_GE(msBetween(bytes[i - 1].at, bytes[i].at), 20.0) << "byte " << i;
    }
}

// The socket's receive time-out is an empty poll, not a failure.
TEST(Tcp, SilentPeerIsSilenceNotAnError)
{
    q4729sim::Faults faults;
    faults.silent = true;
    auto server = startTcp(Variant::B, false, faults);
    ASSERT_TRUE(server);
    TcpHandle h;
    board_link_params p = tcpParams("127.0.0.1", server->port());
    ASSERT_EQ(1, board_open(&h.dev, &p, kTableB));
    ASSERT_EQ(1, send_cmd(&h.dev, CMD_CHANNEL, 1));
    char buffer[32];
    // Goes in as the room in the buffer and comes back as the number of bytes received, so it must
    // be set before the call.
    uint16_t count = sizeof buffer;
    const auto start = Clock::now();
    EXPECT_EQ(1, receive_buffer(&h.dev, buffer, &count, 40));
    const double ms = msSince(start);
    EXPECT_EQ(0, count);
    // Silence has to be waited out: with a limit of 40 the call lasts about two seconds. The upper
    // bound leaves over a second for a loaded machine.
    EXPECT_GE(ms, 1990.0);
    EXPECT_LT(ms, 3200.0);
}

TEST(Tcp, PeerClosingIsALinkError)
{
    auto server = startTcp(Variant::B, false);
    ASSERT_TRUE(server);
    TcpHandle h;
    board_link_params p = tcpParams("127.0.0.1", server->port());
    ASSERT_EQ(1, board_open(&h.dev, &p, kTableB));
    // A complete command first, so that the failure below can only come from the hang-up and not
    // from a link that never worked.
    ASSERT_EQ(1, Q4729_set_channel(&h.dev, 3, nullptr));
    server->hangUp();
    char buffer[32];
    uint16_t count = sizeof buffer;
    const auto start = Clock::now();
    // A closed peer gives 0, where mere silence gives 1 with a count of 0. It must also show at
    // once: the limit is 3000 here, and the silent test already waits two seconds with 40.
    EXPECT_EQ(0, receive_buffer(&h.dev, buffer, &count, 3000));
    EXPECT_LT(msSince(start), 500.0);
    EXPECT_EQ(1, board_close(&h.dev));
}

// A listening socket that never accepts, with a queue of none (which Linux
// takes as one) already filled: what a ser2net host that is down or
// swamped looks like to a connect, whose handshake the stack retries for
// about two minutes. Closes everything at the end.
struct FullListener {
    int listener = -1;
    std::vector<int> fillers;
    // Stays 0 unless socket, bind, listen and getsockname have all succeeded; the test checks it
    // before it uses the peer.
    uint16_t port = 0;
    FullListener()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 0) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        // One connection fills the queue and the others make sure of it. The sockets are
        // non-blocking, so a connect that gets no answer cannot hold up the constructor, and the
        // pause lets each handshake settle before the next one starts.
        for (int i = 0; i < 3; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a); // EINPROGRESS
            fillers.push_back(fd);
            usleep(20 * 1000);
        }
    }
    ~FullListener()
    {
        for (int fd : fillers)
            close(fd);
        if (listener >= 0)
            close(listener);
    }
};

TEST(Tcp, APeerThatNeverAnswersTheConnectFailsTheOpenInSeconds)
{
    FullListener peer;
    ASSERT_NE(0, peer.port);
    Handle h;
    const auto start = Clock::now();
    EXPECT_EQ(0, Q4729_open(h.get(), ("tcp://127.0.0.1:" + std::to_string(peer.port)).c_str(),
                            Q4729B_BOARD));
    // Far below the two minutes of the stack's own retries, so the open has to keep a time limit
    // of its own.
    EXPECT_LT(msSince(start), 10000.0);
    EXPECT_EQ(nullptr, h->link);
    EXPECT_EQ(nullptr, h->answer);
}

TEST(Tcp, OpenFailures)
{
    const uint16_t nobody = unusedPort();
    char unterminated[64];
    std::memset(unterminated, '1', sizeof unterminated);
    // The second case shows that the address must be numeric: a host name is refused, even one
    // that nearly every machine can resolve.
    const struct {
        const char *name;
        board_link_params params;
    } cases[] = {
        {"nobody listening", tcpParams("127.0.0.1", nobody)},
        {"not an address", tcpParams("localhost", nobody)},
        {"empty address", tcpParams("", nobody)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The handle starts out filled with garbage, so the null pointers checked below must have
        // been written by the failing open itself.
        Q4729_device d = garbageHandle();
        EXPECT_EQ(0, board_open(&d, &c.params, kTableB));
        EXPECT_EQ(nullptr, d.link);
        EXPECT_EQ(nullptr, d.command_text);
    }
    // An address area with no terminator in its first 64 bytes.
    board_link_params p = tcpParams("", nobody);
    // Overwrites the terminator that tcpParams left, so the open must find the end of the area by
    // its size and not by a NUL.
    std::memcpy(p.ip_address, unterminated, sizeof unterminated);
    Q4729_device d = garbageHandle();
    EXPECT_EQ(0, board_open(&d, &p, kTableB));
}

} // namespace
