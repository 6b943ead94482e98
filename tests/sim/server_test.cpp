// The simulator's servers and program over real pseudo-terminals and
// sockets: what a client reads back, the pace of the answer, the arrival
// times of received bytes, hang-ups and reconnects.

#include "q4729sim/Simulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using q4729sim::Faults;
using q4729sim::Server;
using q4729sim::ServerOptions;
using q4729sim::Variant;

namespace {

// The status line of channel 5 with its settings at zero, as variant B prints it. It is 65
// characters long, and the numbers are padded to a fixed width, so an answer with other values has
// the same length. With the echo "N5\r\n" before it and "\r\n" after it, the whole answer is 71
// bytes.
const std::string kStatusB5 =
    "CH 5 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis";

// One end of the line as a client holds it: a pty slave or a TCP socket.
class Client {
public:
    // Raw mode is what makes the byte comparisons below possible. In a terminal's usual mode the
    // slave would echo the server's bytes back, turn CR into LF and hold input until a line is
    // complete. A device that cannot be opened gives a client whose ok() is false.
    static Client pty(const std::string &device)
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal, where a hang-up
        // could signal the test itself.
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            termios tio{};
            ::tcgetattr(fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        return Client(fd, false);
    }

    // Returns a client on the loopback address, or one whose ok() is false when the connection is
    // refused.
    static Client tcp(uint16_t port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
        // Set only after connect(), which therefore blocks until it has succeeded or failed. A
        // non-blocking connect would return at once with EINPROGRESS and look like a failure
        // above.
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return Client(fd, true);
    }

    // The source gives up its descriptor, so its destructor does not close the one now held here.
    // Declaring this constructor also removes copying, which keeps a single owner for each
    // descriptor.
    Client(Client &&o) noexcept : m_fd(o.m_fd), m_tcp(o.m_tcp) { o.m_fd = -1; }
    ~Client() { close(); }

    bool ok() const { return m_fd >= 0; }

    // May be called more than once: the descriptor is set to -1, so the destructor after an
    // explicit close() does nothing.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Sends one byte per system call and sleeps `gap` after each, the last one included: four
    // bytes at 50 ms take about 200 ms to return. Returns false at the first byte not taken, with
    // no retry, so part of the text may already be on the line.
    bool write(const std::string &bytes, std::chrono::milliseconds gap = 0ms)
    {
        for (char c : bytes) {
            // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it
            // SIGPIPE would end the whole test program.
            const ssize_t r = m_tcp ? ::send(m_fd, &c, 1, MSG_NOSIGNAL) : ::write(m_fd, &c, 1);
            if (r != 1)
                return false;
            if (gap > 0ms)
                std::this_thread::sleep_for(gap);
        }
        return true;
    }

    // One received byte with the time at which the read that brought it returned. Bytes that came
    // in one read share the same time.
    struct Arrival {
        char byte;
        Clock::time_point at;
    };

    // Reads until `count` bytes arrived, the peer hung up, or the deadline.
    std::vector<Arrival> read(std::size_t count, std::chrono::milliseconds limit = 2000ms)
    {
        std::vector<Arrival> got;
        const Clock::time_point deadline = Clock::now() + limit;
        // Cleared on each call, so hungUp() speaks of the latest read alone.
        m_hungUp = false;
        while (got.size() < count) {
            // Rounded down to whole milliseconds, so the loop ends once less than one is left. The
            // wait below adds one back, which keeps poll() from being called with a zero timeout
            // and spinning.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms)
                break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
                continue;
            char buf[256];
            // Never takes more than was asked for. What follows stays in the kernel for the next
            // call, which lets a test read an echo first and the rest of the answer later.
            const std::size_t want = std::min(sizeof buf, count - got.size());
            const ssize_t r = ::read(m_fd, buf, want);
            // Taken after the read, so a stamp may be late but never earlier than the byte's
            // arrival. The lower bounds in the timing tests can be tight for this reason, while
            // the upper ones leave room.
            const Clock::time_point at = Clock::now();
            if (r > 0) {
                for (ssize_t i = 0; i < r; ++i)
                    got.push_back({buf[i], at});
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                // End of file and any error but "nothing there yet" or an interrupted call count
                // as a hang-up. Running out of time does not set the flag, so the two kinds of
                // short result can be told apart.
                m_hungUp = true;
                break;
            }
        }
        return got;
    }

    // Like read(), without the times. The result is shorter than `count` on a timeout or hang-up,
    // so asking for one byte and getting "" shows that the line stayed silent for `limit`.
    std::string readText(std::size_t count, std::chrono::milliseconds limit = 2000ms)
    {
        std::string s;
        for (const Arrival &a : read(count, limit))
            s += a.byte;
        return s;
    }

    // Whether the peer hung up during the last read.
    bool hungUp() const { return m_hungUp; }

private:
    Client(int fd, bool tcp) : m_fd(fd), m_tcp(tcp) {}
    int m_fd;
    bool m_tcp;
    bool m_hungUp = false;
};

// The base for most tests: no pacing and otherwise default options, so any delay seen comes from
// the fault a test adds.
ServerOptions unpaced(Variant v = Variant::B)
{
    ServerOptions o;
    o.variant = v;
    o.paced = false;
    return o;
}

// `tcp` is the test parameter: true for a socket, false for a pty. The result is null when the
// server cannot start, and Server::startError() then has the reason.
std::unique_ptr<Server> start(bool tcp, const ServerOptions &o)
{
    return tcp ? Server::startTcp(o) : Server::startPty(o);
}

// Must use the same flag as start(), since a TCP server has an empty device name and a pty server
// has port 0.
Client connect(bool tcp, const Server &s)
{
    return tcp ? Client::tcp(s.port()) : Client::pty(s.deviceName());
}

// Keeps fractions of a millisecond; a cast to whole milliseconds would lose the 0.0417 of a
// character time.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Both transports run the same tests.
class Transport : public ::testing::TestWithParam<bool> {};

} // namespace

// Each TEST_P below runs twice, with names ending in /Pty and /Tcp.
INSTANTIATE_TEST_SUITE_P(Sim, Transport, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Tcp" : "Pty"; });

TEST_P(Transport, ClientWritesALineAndReadsTheAnswer)
{
    auto server = start(GetParam(), unpaced());
    ASSERT_TRUE(server) << Server::startError();
    Client c = connect(GetParam(), *server);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.write("N5\r"));
    // The client's own line comes back first, with an LF added after its CR, then the status line
    // with its CR and LF.
    const std::string expected = "N5\r\n" + kStatusB5 + "\r\n";
    EXPECT_EQ(c.readText(expected.size()), expected);
    EXPECT_EQ(c.readText(1, 100ms), ""); // and nothing more

    ASSERT_TRUE(c.write("C77\r"));
    // The echo "C77" is one character longer than "N5", hence the 1. Waiting for the full answer
    // also means the command has been carried out before the server's state is looked at from this
    // thread.
    c.readText(expected.size() + 1);
    // C has no channel number of its own: it acts on the channel that N5 selected.
    EXPECT_EQ(server->channel(5).cfdThreshold, 77);
    // The raw text keeps each CR, while the list of lines has it removed.
    EXPECT_EQ(server->receivedText(), "N5\rC77\r");
    EXPECT_EQ(server->receivedLines(), (std::vector<std::string>{"N5", "C77"}));
}

TEST_P(Transport, PacedAnswerTakesOneCharacterTimeAByte)
{
    ServerOptions o = unpaced();
    o.paced = true; // 9600 baud: 10 bits a character
    auto server = start(GetParam(), o);
    ASSERT_TRUE(server) << Server::startError();
    Client c = connect(GetParam(), *server);
    ASSERT_TRUE(c.ok());

    const std::string expected = "N5\r\n" + kStatusB5 + "\r\n";
    // Taken before the write, so the measured times include the sending and can only be longer
    // than the server's own delay.
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(c.write("N5\r"));
    const auto got = c.read(expected.size());
    ASSERT_EQ(got.size(), expected.size());
    const double perChar = 10.0 / 9600 * 1000; // 1.0417 ms
    // Each character is due one character time after the one before it, on
    // a schedule that does not drift: none may come early, and the whole
    // answer takes its full time, give or take a late wake-up.
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_GE(ms(got[i].at - sent), perChar * (i + 1) - 0.3) << "byte " << i;
    // For the 71 bytes the schedule ends at 71 * 1.0417 = 73.96 ms, so the last byte may come up
    // to about 114 ms after sending.
    EXPECT_LT(ms(got.back().at - sent), perChar * expected.size() + 40.0);
    // There are 70 steps between first and last byte, 72.9 ms. A first byte stamped late shortens
    // the span, so 62.9 ms is enough.
    EXPECT_GT(ms(got.back().at - got.front().at), perChar * (expected.size() - 1) - 10.0);

    // Unpaced, the whole answer comes at once.
    auto fast = start(GetParam(), unpaced());
    Client f = connect(GetParam(), *fast);
    ASSERT_TRUE(f.write("N5\r"));
    const auto quick = f.read(expected.size());
    ASSERT_EQ(quick.size(), expected.size());
    EXPECT_LT(ms(quick.back().at - quick.front().at), 30.0);
}

TEST_P(Transport, TrickleSendsEveryByteItsTimeAfterTheOneBefore)
{
    // In place of the line's pace, and of no pace at all.
    for (bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced" : "not paced");
        ServerOptions o = unpaced();
        o.paced = paced;
        // Both rounds must give the same times: 20 ms replaces the 1.04 ms of the paced line and
        // also slows the line that has no pace.
        o.faults.trickleMs = 20;
        auto server = start(GetParam(), o);
        ASSERT_TRUE(server);
        Client c = connect(GetParam(), *server);
        const std::string expected = "M3\r\nModule=3\r\n";
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(c.write("M3\r"));
        const auto got = c.read(expected.size());
        ASSERT_EQ(got.size(), expected.size());
        std::string text;
        for (const Client::Arrival &a : got)
            text += a.byte;
        EXPECT_EQ(text, expected);
        // On a schedule that does not drift: the echo's first byte 20 ms
        // after the client sent, each byte 20 ms after the one before.
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_GE(ms(got[i].at - sent), 20.0 * (i + 1) - 1.0) << "byte " << i;
        // The answer has 14 bytes, so the last is due at 280 ms and must be there before 340 ms.
        // The span from the first byte is 13 * 20 = 260 ms, of which 245 must be seen.
        EXPECT_LT(ms(got.back().at - sent), 20.0 * expected.size() + 60.0);
        EXPECT_GT(ms(got.back().at - got.front().at), 20.0 * (expected.size() - 1) - 15.0);
    }
}

TEST_P(Transport, PauseInTheMiddleOfTheAnswer)
{
    ServerOptions o = unpaced();
    o.faults.pauseMs = 120;
    auto server = start(GetParam(), o);
    ASSERT_TRUE(server);
    Client c = connect(GetParam(), *server);
    ASSERT_TRUE(c.write("N5\r"));
    const std::string expected = "N5\r\n" + kStatusB5 + "\r\n";
    const auto got = c.read(expected.size());
    ASSERT_EQ(got.size(), expected.size());
    std::string text;
    std::size_t gapAt = 0;
    Clock::duration widest{};
    // The line is not paced, so the pause is the one wide gap. The loop finds it by keeping the
    // largest distance between neighbours; gapAt is the index of the first byte after it.
    for (std::size_t i = 0; i < got.size(); ++i) {
        text += got[i].byte;
        if (i > 0 && got[i].at - got[i - 1].at > widest) {
            widest = got[i].at - got[i - 1].at;
            gapAt = i;
        }
    }
    EXPECT_EQ(text, expected);
    // Ten milliseconds under the pause, since the byte before the gap may have been stamped late.
    EXPECT_GE(ms(widest), 110.0);
    // After the echo's CR, inside the status line.
    EXPECT_GT(gapAt, 4u);
    // Index 4 is the first character of the status line and index 69 its closing CR. A gap at 5 to
    // 68 therefore has status characters on both sides.
    EXPECT_LT(gapAt, expected.size() - 2);
}

TEST_P(Transport, PauseAfterTheEchoCutsTheAnswerForAReaderThatWaitsForSilence)
{
    ServerOptions o = unpaced();
    o.faults.pauseAfterEchoMs = 150;
    auto server = start(GetParam(), o);
    ASSERT_TRUE(server);
    Client c = connect(GetParam(), *server);
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(c.write("N5\r"));
    // Asks for the echo alone. The LF after the CR belongs to the part that is held back.
    const auto echo = c.read(3);
    ASSERT_EQ(echo.size(), 3u);
    EXPECT_EQ(std::string({echo[0].byte, echo[1].byte, echo[2].byte}), "N5\r");
    EXPECT_LT(ms(echo.back().at - sent), 100.0);
    // 40 ms of silence after the echo: a reader that stops there has only it.
    EXPECT_EQ(c.readText(1, 40ms), "");

    // The rest comes while the next line goes out, and before that line's
    // echo: the line keeps its bytes in order.
    ASSERT_TRUE(c.write("C1\r"));
    // Starts with the LF, since the echo's CR has already been read. It still shows threshold 0,
    // as N5 was answered before C1 was handled.
    const std::string rest = "\n" + kStatusB5 + "\r\n";
    const std::string next =
        "C1\r\nCH 5 CFth=  1 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n";
    const auto got = c.read(rest.size() + next.size());
    ASSERT_EQ(got.size(), rest.size() + next.size());
    std::string text;
    for (const Client::Arrival &a : got)
        text += a.byte;
    EXPECT_EQ(text, rest + next);
    // Measured from before the first write, so the 150 ms pause is included in full; the one
    // millisecond is tolerance.
    EXPECT_GE(ms(got.front().at - sent), 149.0);
    // The next line's own answer pauses after its echo as well.
    const std::size_t lf = rest.size() + 3;
    EXPECT_GE(ms(got[lf].at - got[lf - 1].at), 110.0);
}

TEST_P(Transport, ReceivedBytesCarryTheirArrivalTimes)
{
    auto server = start(GetParam(), unpaced());
    ASSERT_TRUE(server);
    Client c = connect(GetParam(), *server);
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(c.write("C12\r", 50ms));
    // Five bytes of echo, "C12\r\n", then the status line and its CR and LF. Once they are here
    // the server has taken in the whole line, so its record is complete.
    c.readText(5 + kStatusB5.size() + 2);
    const auto rx = server->received();
    ASSERT_EQ(rx.size(), 4u);
    EXPECT_EQ(std::string({rx[0].byte, rx[1].byte, rx[2].byte, rx[3].byte}), "C12\r");
    EXPECT_GE(rx[0].at, before);
    EXPECT_LT(ms(rx[0].at - before), 20.0);
    // The client sends a byte every 50 ms: each gap is far from a burst,
    // with room for a stamp taken late on a loaded machine (a late stamp
    // shortens the gap after it), and the line spans its three pauses.
    for (int i = 1; i < 4; ++i) {
        const double gap = ms(rx[i].at - rx[i - 1].at);
        EXPECT_GT(gap, 20.0) << "byte " << i;
        EXPECT_LT(gap, 150.0) << "byte " << i;
    }
    EXPECT_GT(ms(rx[3].at - rx[0].at), 120.0);
    // Empties the record of bytes and, as the last check shows, the list of lines with it.
    server->clearReceived();
    EXPECT_TRUE(server->received().empty());
    EXPECT_TRUE(server->receivedLines().empty());
}

TEST_P(Transport, HangUpIsSeenByTheClient)
{
    auto server = start(GetParam(), unpaced());
    ASSERT_TRUE(server);
    Client c = connect(GetParam(), *server);
    ASSERT_TRUE(c.write("N5\r"));
    // The answer is read to its end first, so that the read after the hang-up finds nothing left
    // over.
    c.readText(4 + kStatusB5.size() + 2);
    server->hangUp();
    // Ends as soon as the hang-up is noticed. An empty text alone could also mean silence, so the
    // flag is checked as well.
    EXPECT_EQ(c.readText(1, 1000ms), "");
    EXPECT_TRUE(c.hungUp());
}

TEST_P(Transport, ClientMayLeaveAndComeBack)
{
    auto server = start(GetParam(), unpaced());
    ASSERT_TRUE(server);
    const std::string expected = "N5\r\n" + kStatusB5 + "\r\n";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Client c = connect(GetParam(), *server);
        ASSERT_TRUE(c.ok());
        // A line left unfinished by the previous client does not count.
        ASSERT_TRUE(c.write("N5\r"));
        EXPECT_EQ(c.readText(expected.size()), expected);
        // No CR, so the command is never carried out. Were the two characters kept, the next
        // round's line would be "C1N5"; were they obeyed, its threshold would be 1 and not 0.
        ASSERT_TRUE(c.write("C1"));
        // Waits for the echo, so the server has taken the unfinished line before the client goes
        // away at the end of the round.
        c.readText(2);
    }
}

TEST_P(Transport, AnswerLeftUnreadDoesNotReachTheNextClient)
{
    ServerOptions o = unpaced();
    o.paced = true;
    auto server = start(GetParam(), o);
    ASSERT_TRUE(server);
    {
        // The client leaves at the end of this block with 67 bytes still to come, about 70 ms at
        // this pace.
        Client c = connect(GetParam(), *server);
        ASSERT_TRUE(c.write("N5\r"));
        EXPECT_EQ(c.readText(4), "N5\r\n"); // the rest is still on its way
    }
    // Shorter than the rest of the old answer would take, so a server that went on sending it
    // would still be busy when the next client comes.
    std::this_thread::sleep_for(20ms);
    Client next = connect(GetParam(), *server);
    ASSERT_TRUE(next.write("N6\r"));
    const std::string expected =
        "N6\r\nCH 6 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n";
    // Asks for one byte more than expected. The read then lasts the full 300 ms, and a stray byte
    // at the end would show up in the comparison.
    EXPECT_EQ(next.readText(expected.size() + 1, 300ms), expected);
}

TEST_P(Transport, FaultsCanBeSwitchedWhileServing)
{
    auto server = start(GetParam(), unpaced());
    ASSERT_TRUE(server);
    Client c = connect(GetParam(), *server);
    Faults f;
    f.errorAnswers = true;
    server->setFaults(f);
    EXPECT_TRUE(server->faults().errorAnswers);
    ASSERT_TRUE(c.write("N5\r"));
    EXPECT_EQ(c.readText(11), "N5\r\nError\r\n");
    // Replaces the whole set of faults with the defaults, which ends the error answers for the
    // lines that follow.
    server->setFaults(Faults());
    ASSERT_TRUE(c.write("N5\r"));
    EXPECT_EQ(c.readText(6 + kStatusB5.size()), "N5\r\n" + kStatusB5 + "\r\n");
}

TEST_P(Transport, HangUpAfterCommand)
{
    ServerOptions o = unpaced();
    o.faults.hangUpAfterCommand = true;
    auto server = start(GetParam(), o);
    ASSERT_TRUE(server);
    Client c = connect(GetParam(), *server);
    ASSERT_TRUE(c.write("C42\r"));
    // At most the echo of the bytes before the CR, then the line goes dead.
    // (A pty's hang-up drops what the client had not read yet.)
    const std::string got = c.readText(100, 1000ms);
    EXPECT_TRUE(c.hungUp());
    if (GetParam())
        EXPECT_EQ(got, "C42");
    else
        EXPECT_EQ(std::string("C42").rfind(got, 0), 0u) << got;
    EXPECT_EQ(server->receivedLines(), (std::vector<std::string>{"C42"}));
    // The command took effect although its answer was never sent. Channel 0 is the one selected at
    // the start.
    EXPECT_EQ(server->channel(0).cfdThreshold, 42);
    EXPECT_FALSE(server->faults().hangUpAfterCommand); // it fires once

    if (GetParam()) { // TCP: the next client is served again
        Client next = Client::tcp(server->port());
        ASSERT_TRUE(next.write("N0\r"));
        EXPECT_EQ(next.readText(4).substr(0, 3), "N0\r");
    }
}

namespace {

// Waits until the server has carried out its power cycle.
bool powerCycled(const Server &s, std::chrono::milliseconds limit)
{
    // The server sets powerCycleAfterMs back to a negative value when it has fired, so a value of
    // 0 or more means still waiting. False means the limit passed first.
    const Clock::time_point deadline = Clock::now() + limit;
    while (s.faults().powerCycleAfterMs >= 0) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST_P(Transport, PowerCycleOnceItsTimeAfterServingBegan)
{
    ServerOptions o = unpaced();
    o.faults.powerCycleAfterMs = 300;
    // Taken before the server starts, so the time measured below cannot come out shorter than the
    // server's own 300 ms.
    const Clock::time_point begun = Clock::now();
    auto server = start(GetParam(), o);
    ASSERT_TRUE(server);
    Client c = connect(GetParam(), *server);
    // Two lines in one go: the second acts on the channel selected by the first, and the answers
    // must come back in that order. Both have to be done before the 300 ms are over.
    ASSERT_TRUE(c.write("N3\rC10\r"));
    const std::string n3 = "N3\r\nCH 3 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n";
    const std::string c10 = "C10\r\nCH 3 CFth= 10 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n";
    ASSERT_EQ(c.readText(n3.size() + c10.size()), n3 + c10);
    ASSERT_EQ(server->channel(3).cfdThreshold, 10);

    ASSERT_TRUE(powerCycled(*server, 2000ms));
    EXPECT_GE(ms(Clock::now() - begun), 300.0);
    EXPECT_EQ(server->channel(3).cfdThreshold, 0);
    // The client still holds the line, and channel 0 is selected again.
    ASSERT_TRUE(c.write("C1\r"));
    const std::string c1 = "C1\r\nCH 0 CFth=  1 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn STRdis\r\n";
    EXPECT_EQ(c.readText(c1.size() + 1, 300ms), c1);

    // Once: set again while serving, a time already past fires at once,
    // even on a line that is quiet.
    Faults f;
    // The time counts from when serving began, not from this call, so 0 is already past. The C1
    // above left channel 0 at threshold 1, which is how the fall back to 0 shows a second power
    // cycle.
    f.powerCycleAfterMs = 0;
    server->setFaults(f);
    ASSERT_TRUE(powerCycled(*server, 500ms));
    EXPECT_EQ(server->channel(0).cfdThreshold, 0);
}

TEST(PtyServer, LinkPointsAtTheSlaveAndGoesWithTheServer)
{
    // An array and not a string literal, because mkdtemp() writes the final name over the six X's.
    char dir[] = "/tmp/q4729sim-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string link = std::string(dir) + "/ttyQ4729";
    {
        auto server = Server::startPty(unpaced(), link);
        ASSERT_TRUE(server) << Server::startError();
        // With a link, deviceName() gives the link that clients open and slaveName() the real
        // device behind it.
        EXPECT_EQ(server->deviceName(), link);
        EXPECT_EQ(server->port(), 0);
        // readlink() adds no terminating zero. The zeroed buffer and the size less one make the
        // result a proper string.
        char target[256] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(server->slaveName(), target);
        EXPECT_EQ(server->slaveName().rfind("/dev/pts/", 0), 0u);
        Client c = Client::pty(link);
        ASSERT_TRUE(c.write("M3\r"));
        EXPECT_EQ(c.readText(14), "M3\r\nModule=3\r\n");
        EXPECT_EQ(server->moduleAddress(), 3);

        // A second server may take over the same link name.
        auto second = Server::startPty(unpaced(), link);
        ASSERT_TRUE(second) << Server::startError();
        ::readlink(link.c_str(), target, sizeof target - 1);
        EXPECT_EQ(second->slaveName(), target);
    }
    struct stat st;
    // lstat() looks at the link itself; stat() would also fail on a link left behind whose target
    // is gone.
    EXPECT_NE(::lstat(link.c_str(), &st), 0); // removed

    // A file that is no link is never replaced.
    { std::ofstream(link) << "keep me"; }
    // The start must fail and leave the content alone, as the text read back below shows.
    EXPECT_FALSE(Server::startPty(unpaced(), link));
    EXPECT_NE(Server::startError().find("not a symbolic link"), std::string::npos);
    std::ifstream in(link);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
    ::unlink(link.c_str());
    ::rmdir(dir);
}

TEST(TcpServer, ListensOnLoopbackOnlyAndOneClientAtATime)
{
    auto server = Server::startTcp(unpaced());
    ASSERT_TRUE(server) << Server::startError();
    ASSERT_NE(server->port(), 0);
    EXPECT_EQ(server->deviceName(), "");

    // The port is bound to 127.0.0.1, not to every address.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(server->port());
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&any), sizeof any), -1);
    ::close(probe);

    Client first = Client::tcp(server->port());
    // Succeeds while the first client is being served, because the kernel completes connections to
    // a listening socket before the program accepts them.
    Client second = Client::tcp(server->port());
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.write("N1\r"));
    EXPECT_EQ(second.readText(1, 200ms), ""); // waits its turn
    ASSERT_TRUE(first.write("N2\r"));
    EXPECT_EQ(first.readText(3), "N2\r");
    // Closed by hand, since the second client gets its turn only when the first connection ends.
    first.close();
    // Served once the first has gone, its early bytes included.
    EXPECT_EQ(second.readText(4), "N1\r\n");
}

TEST(Server, StartFailsCleanlyOnABusyPort)
{
    auto a = Server::startTcp(unpaced());
    ASSERT_TRUE(a);
    // The first server is still alive and holds the port. The error text names the call that
    // failed.
    EXPECT_FALSE(Server::startTcp(unpaced(), a->port()));
    EXPECT_NE(Server::startError().find("bind"), std::string::npos);
}

// ---- the program ----

namespace {

struct Finished {
    // The raw value from waitpid(), to be taken apart with WIFEXITED and WEXITSTATUS.
    int status = -1;
    std::string out;
};

// Runs the program to its end, with a time limit.
Finished runProgram(const std::vector<std::string> &args)
{
    int pipeFd[2];
    EXPECT_EQ(::pipe(pipeFd), 0);
    // The child sends its standard output into the pipe and becomes the program. If that fails it
    // leaves with 127 through _exit(), which skips the exit handlers and buffers copied from the
    // test process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFd[1], 1);
        ::close(pipeFd[0]);
        std::vector<char *> argv{const_cast<char *>(Q4729_SIM_PROGRAM)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    Finished run;
    char buf[4096];
    ssize_t r;
    // Read to the end before waiting: a child with more output than the pipe holds would block,
    // and a wait placed first would never return. The end is seen only because the parent has
    // closed its own copy of the writing side.
    while ((r = ::read(pipeFd[0], buf, sizeof buf)) > 0)
        run.out.append(buf, static_cast<std::size_t>(r));
    ::close(pipeFd[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

// A running program whose first line of output has been read.
struct Served {
    // Above 0 while there is a child to stop; -1 before the start and after stop() has collected
    // it.
    pid_t pid = -1;
    int outFd = -1;
    std::string firstLine;

    int errFd = -1;

    // With `keepStderr`, standard error can be read with `errors()` after
    // stop(); otherwise it goes to /dev/null.
    explicit Served(const std::vector<std::string> &args, bool keepStderr = false)
    {
        int pipeFd[2], errPipe[2] = {-1, -1};
        // On failure the members keep their first values, so firstLine is empty and the tests stop
        // at their check of it.
        if (::pipe(pipeFd) != 0 || (keepStderr && ::pipe(errPipe) != 0))
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeFd[1], 1);
            ::close(pipeFd[0]);
            if (keepStderr) {
                ::dup2(errPipe[1], 2);
                ::close(errPipe[0]);
            } else {
                const int devNull = ::open("/dev/null", O_WRONLY);
                ::dup2(devNull, 2);
            }
            std::vector<char *> argv{const_cast<char *>(Q4729_SIM_PROGRAM)};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFd[1]);
        outFd = pipeFd[0];
        if (keepStderr) {
            ::close(errPipe[1]);
            errFd = errPipe[0];
        }
        // The first line tells where the server can be reached, so the constructor waits up to 3 s
        // for it. The short poll below lets the deadline be checked even when nothing is printed.
        const Clock::time_point deadline = Clock::now() + 3s;
        char c;
        while (Clock::now() < deadline) {
            pollfd p{outFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            // One byte at a time, so that nothing after the newline is taken from output(). End of
            // file stops the loop too, for instance when the program could not be run.
            if (::read(outFd, &c, 1) != 1 || c == '\n')
                break;
            firstLine += c;
        }
    }

    // Stops it with a signal; returns the wait status (-1 if it hangs).
    int stop(int sig)
    {
        ::kill(pid, sig);
        // Kept as the result for a program that ignores the signal. WIFEXITED(-1) is false, so the
        // callers' checks fail on a hang as well.
        int status = -1;
        const Clock::time_point deadline = Clock::now() + 3s;
        while (Clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // The child has been collected and its number may be used again, so the destructor
                // must not signal it.
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // What it printed after the first line; after stop().
    std::string output()
    {
        // Reads until end of file, which comes when the program has ended. With the program still
        // running this would block.
        std::string text;
        char buf[1024];
        ssize_t r;
        while (outFd >= 0 && (r = ::read(outFd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(r));
        return text;
    }

    std::string errors()
    {
        // Empty unless `keepStderr` was given. The pipe is drained, so a second call returns
        // nothing.
        std::string text;
        char buf[1024];
        ssize_t r;
        while (errFd >= 0 && (r = ::read(errFd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(r));
        return text;
    }

    ~Served()
    {
        if (errFd >= 0)
            ::close(errFd);
        // A test that stops early at a failed ASSERT, or a program that ignored its signal, leaves
        // no process behind.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (outFd >= 0)
            ::close(outFd);
    }
};

} // namespace

TEST(Program, HelpDocumentsCommandsAnswersAndSwitches)
{
    const Finished run = runProgram({"--help"});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // Each text must appear in the help word for word, including the sample answers, so a change
    // of wording there has to be made here too.
    for (const char *text :
         {"--variant", "--tcp", "--link", "--no-pace", "--baud", "--log", "--silent",
          "--error-answers", "--no-echo", "--no-line-feed", "--garbage", "--nul-bytes",
          "--pause-ms", "--pause-after-echo-ms", "--trickle-ms", "--status-line", "--noise", "--power-cycle-after", "--mismatch", "--hang-up-after-command", "--fail-channel-select",
          "CH 5 CFth=120 CFWdt= 10 P/Z=128 FG=150 SH=2 CG=1 CGT=0 NIn OutP",
          "CH 5 CFth=120 CFWdt= 10 P/Z=128 FG= 99 SH=2 CG=1 CGT=0 PIn STRen", "Error",
          "Module=<n>", "CH0 copied to CH1..CH15", "M<0..16>", "N<0..15>", "g<0..191>",
          "g<0..127>", "X1", "9600", "1.0417 ms"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

TEST(Program, RefusesUnknownOptionsAndBadValues)
{
    // The first entry spells out its type, and the plain braces after it take the same one. The
    // cases cover an unknown option, missing values, numbers just past a limit such as 60001 or
    // channel 16, number forms that are refused, and --link together with --tcp.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--bogus"}, {"--variant", "C"}, {"--tcp", "70000"},
          {"--pause-ms"}, {"--pause-after-echo-ms", "-1"}, {"--pause-after-echo-ms", "60001"},
          {"--trickle-ms", "-1"}, {"--trickle-ms", "x"}, {"--status-line"},
          {"--power-cycle-after", "-1"}, {"--power-cycle-after", "1."}, {"--power-cycle-after", ".5"},
          {"--power-cycle-after", "1e3"}, {"--power-cycle-after", "nan"},
          {"--power-cycle-after", "0x10"}, {"--power-cycle-after", "1000001"},
          {"--fail-channel-select", "16"}, {"--tcp", "0", "--link", "/tmp/x"}}) {
        const Finished run = runProgram(args);
        ASSERT_TRUE(WIFEXITED(run.status)) << args[0];
        // Also tells a refusal from a program that could not be run, which would give 127.
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
    }
}

TEST(Program, PrintsThePtyAndServesUntilSignalled)
{
    char dir[] = "/tmp/q4729sim-prog-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string link = std::string(dir) + "/tty";
    {
        // With a mismatch of 2 the answer to C10 shows a threshold of 12. Variant A also ends its
        // status line differently, with OutP where B has STRdis.
        Served sim({"--variant", "A", "--no-pace", "--mismatch", "2", "--link", link});
        ASSERT_EQ(sim.firstLine, link);
        Client c = Client::pty(sim.firstLine);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.write("C10\r"));
        const std::string expected =
            "C10\r\nCH 0 CFth= 12 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn OutP\r\n";
        EXPECT_EQ(c.readText(expected.size() + 1, 300ms), expected);
        // SIGTERM must lead to an orderly end: exit status 0 and, as checked below, the link
        // removed.
        const int status = sim.stop(SIGTERM);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    struct stat st;
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
    ::rmdir(dir);
}

TEST(Program, PrintsTheTcpAddress)
{
    // Port 0 lets the system pick a free one, so the number must be taken from the program's first
    // line.
    Served sim({"--tcp", "0", "--no-pace", "--fail-channel-select", "3"});
    ASSERT_EQ(sim.firstLine.rfind("127.0.0.1:", 0), 0u) << sim.firstLine;
    const int port = std::atoi(sim.firstLine.c_str() + 10);
    ASSERT_GT(port, 0);
    Client c = Client::tcp(static_cast<uint16_t>(port));
    ASSERT_TRUE(c.write("N3\r"));
    EXPECT_EQ(c.readText(11), "N3\r\nError\r\n");
    const int status = sim.stop(SIGINT);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Program, StatusLineTextIsSentAsGiven)
{
    // One argument, blanks and all; an empty text is a text too.
    const std::string odd = "CH 3 CFth=300 CFWdt= -1 P/Z=256 FG=999 SH=9 CG=7 CGT=0 XIn STRange";
    for (const std::string &text : {odd, std::string()}) {
        SCOPED_TRACE(text);
        // The text goes to execv() as one argument with no shell between, so its blanks survive.
        // For the empty text the client must read "N3\r\n\r\n".
        Served sim({"--tcp", "0", "--no-pace", "--status-line", text});
        ASSERT_EQ(sim.firstLine.rfind("127.0.0.1:", 0), 0u) << sim.firstLine;
        Client c = Client::tcp(static_cast<uint16_t>(std::atoi(sim.firstLine.c_str() + 10)));
        ASSERT_TRUE(c.write("N3\r"));
        const std::string expected = "N3\r\n" + text + "\r\n";
        EXPECT_EQ(c.readText(expected.size() + 1, 300ms), expected);
    }
}

TEST(Program, NoiseAnswersALine)
{
    Served sim({"--tcp", "0", "--no-pace", "--noise"});
    ASSERT_EQ(sim.firstLine.rfind("127.0.0.1:", 0), 0u) << sim.firstLine;
    Client c = Client::tcp(static_cast<uint16_t>(std::atoi(sim.firstLine.c_str() + 10)));
    ASSERT_TRUE(c.write("N3\r"));
    // More than the 200 bytes allowed, so the read runs for its full 300 ms and the size is that
    // of all the noise that came.
    const std::string got = c.readText(300, 300ms);
    EXPECT_GE(got.size(), 20u);
    EXPECT_LE(got.size(), 200u);
    EXPECT_EQ(got.find("N3\r"), std::string::npos);
}

TEST(Program, PowerCycleAfterAFractionOfASecond)
{
    Served sim({"--tcp", "0", "--no-pace", "--log", "--power-cycle-after", "0.4"}, true);
    // Taken once the first line has been read, by which time the program is already up. 600 ms
    // from here is therefore past the 0.4 s.
    const Clock::time_point begun = Clock::now();
    ASSERT_EQ(sim.firstLine.rfind("127.0.0.1:", 0), 0u) << sim.firstLine;
    Client c = Client::tcp(static_cast<uint16_t>(std::atoi(sim.firstLine.c_str() + 10)));
    ASSERT_TRUE(c.write("N3\r"));
    // The echo "N3\r\n" fills the first 4 places, so this picks the channel out of the status
    // line.
    EXPECT_EQ(c.readText(6 + kStatusB5.size()).substr(4, 4), "CH 3"); // not at once
    std::this_thread::sleep_until(begun + 600ms);
    ASSERT_TRUE(c.write("C1\r"));
    // C1 selects no channel, so the 0 in its answer shows that the power cycle dropped the choice
    // of channel 3.
    EXPECT_EQ(c.readText(6 + kStatusB5.size()).substr(4, 4), "CH 0"); // and not 4 s later
    const int status = sim.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The log goes to standard error; standard output carries nothing after the address line.
    EXPECT_EQ(sim.output(), "");
    EXPECT_NE(sim.errors().find("power cycle"), std::string::npos);
}

TEST(Program, LogShowsEachLineAndItsAnswer)
{
    Served sim({"--tcp", "0", "--no-pace", "--log"}, true);
    ASSERT_EQ(sim.firstLine.rfind("127.0.0.1:", 0), 0u) << sim.firstLine;
    {
        Client c = Client::tcp(static_cast<uint16_t>(std::atoi(sim.firstLine.c_str() + 10)));
        ASSERT_TRUE(c.write("M3\r"));
        EXPECT_EQ(c.readText(14), "M3\r\nModule=3\r\n");
    }
    // Gives the server time to notice that the client has left, so that the log has the line about
    // it before the program is stopped.
    std::this_thread::sleep_for(50ms);
    const int status = sim.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    // Kept in a variable because errors() empties the pipe, and the text is needed for two checks.
    const std::string log = sim.errors();
    // The log writes CR and LF as visible \r and \n, one log line for each direction. The answer's
    // line starts with the CR and LF that end the echo, without the echoed "M3".
    EXPECT_NE(log.find("<- M3\\r\n-> \\r\\nModule=3\\r\\n\n"), std::string::npos) << log;
    EXPECT_NE(log.find("client disconnected"), std::string::npos) << log;
}
