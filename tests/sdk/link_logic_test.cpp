// The link's rules to the millisecond, on the scripted back end: the pace
// of a send, the purge before it, the 200 polls for a first byte, the
// reload after each arrival, and what a failing line does to a call.
#include "Q4729SDK.h"
#include "scripted_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using Times = std::vector<std::uint64_t>;

board_link_params serialParams()
{
    board_link_params p;
    std::memset(&p, 0, sizeof p);
    p.link_type = BOARD_LINK_SERIAL;
    std::strcpy(p.device_name, "COM3");
    p.data_bits = 1;
    p.rts_cts = 1;
    return p;
}

board_link_params tcpParams()
{
    board_link_params p;
    std::memset(&p, 0, sizeof p);
    p.link_type = BOARD_LINK_TCP;
    std::strcpy(p.ip_address, "10.0.0.7");
    p.port = 4001;
    return p;
}

// A handle opened on the scripted back end, with a fresh script and the
// journal of the open set aside.
struct Link {
    Q4729_device dev;
    std::size_t opened = 0; // journal entries of the open
    bool ok = false;
    explicit Link(const board_link_params &p)
    {
        scripted::reset();
        std::memset(&dev, 0, sizeof dev);
        ok = board_open(&dev, &p, nullptr) == 1;
        opened = scripted::script().journal.size();
    }
    ~Link() { board_close(&dev); }
    scripted::Script &script() { return scripted::script(); }
    Calls calls() const { return scripted::script().calls(opened); }
};

struct Received {
    int result;
    std::string bytes;
    std::uint64_t end_ms;
};

Received receive(Link &link, uint16_t wanted, int32_t timeout_ms)
{
    std::vector<char> buffer(wanted ? wanted : 1);
    uint16_t count = wanted;
    const int r = receive_buffer(&link.dev, buffer.data(), &count, timeout_ms);
    return {r, std::string(buffer.data(), count), link.script().now_ms};
}

// ------------------------------------------------------------ open, purge --

TEST(Purge, RunsAtCreationAtOpenAndBeforeEverySend)
{
    Link link(serialParams());
    ASSERT_TRUE(link.ok);
    // Creation and open: the port is not open yet, so nothing to drain;
    // once open, its output is drained outside the lock.
    EXPECT_EQ((Calls{"create DOD_MUTEX", "lock", "release", "lock", "release", "open COM3",
                     "configure", "reset errors", "drain"}),
              link.script().calls());
    ASSERT_EQ(1, send_buffer(&link.dev, "N", 1));
    // Lock, drain, release, then what arrived since the last receive goes.
    EXPECT_EQ((Calls{"lock", "drain", "release", "discard", "write N", "sleep 50"}), link.calls());
}

TEST(Purge, DropsLateInputBeforeTheFirstByte)
{
    Link link(serialParams());
    link.script().arrive(0, "rest of an old answer");
    ASSERT_EQ(1, send_buffer(&link.dev, "N5\r", 3));
    link.script().arrive(200, "N5\r\nCH 5\r\n");
    const Received r = receive(link, 100, 40);
    EXPECT_EQ("N5\r\nCH 5\r\n", r.bytes);
}

TEST(Purge, ATcpLinkHasNothingToDrain)
{
    Link link(tcpParams());
    ASSERT_TRUE(link.ok);
    EXPECT_EQ((Calls{"create DOD_MUTEX", "lock", "release", "lock", "release", "connect 10.0.0.7:4001"}),
              link.script().calls());
    ASSERT_EQ(1, send_buffer(&link.dev, "X", 1));
    EXPECT_EQ((Calls{"lock", "release", "discard", "write X", "sleep 50"}), link.calls());
}

TEST(Purge, ZeroBytesOnlyPurge)
{
    Link link(serialParams());
    EXPECT_EQ(1, send_buffer(&link.dev, nullptr, 0));
    EXPECT_EQ((Calls{"lock", "drain", "release", "discard"}), link.calls());
    EXPECT_EQ(0u, link.script().now_ms);
}

// Another program keeps the machine-wide lock: each purge waits for it at
// most 3 s, then drains without it (and gives back nothing it did not
// take); the send goes on as ever.
TEST(Purge, AnotherHolderIsWaitedForAtMostThreeSeconds)
{
    const struct {
        std::uint64_t heldUntil;
        std::uint64_t firstWrite;
        Calls purge;
    } cases[] = {
        {1200, 1200, {"lock", "drain", "release", "discard"}},
        {3000, 3000, {"lock", "drain", "release", "discard"}},
        {~0ull, 3000, {"lock", "lock not had", "drain", "discard"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heldUntil);
        Link link(serialParams());
        link.script().lock_held_until_ms = c.heldUntil;
        ASSERT_EQ(1, send_buffer(&link.dev, "N5\r", 3));
        Calls want = c.purge;
        for (const char *tail : {"write N", "sleep 50", "write 5", "sleep 50", "write \r", "sleep 50"})
            want.push_back(tail);
        EXPECT_EQ(want, link.calls());
        EXPECT_EQ((Times{c.firstWrite}), link.script().times_of("write N"));
    }
}

// A serial open purges twice (at the link's creation and at the open): with
// the lock kept for ever it takes two waits, and then works.
TEST(Purge, AnOpenWaitsTwiceAtMost)
{
    scripted::reset();
    scripted::script().lock_held_until_ms = ~0ull;
    const board_link_params p = serialParams();
    Q4729_device d;
    std::memset(&d, 0, sizeof d);
    ASSERT_EQ(1, board_open(&d, &p, nullptr));
    EXPECT_EQ(6000u, scripted::script().now_ms);
    EXPECT_EQ(2u, scripted::script().count("lock not had"));
    EXPECT_EQ(0u, scripted::script().count("release"));
    EXPECT_EQ(1, board_close(&d));
}

TEST(Open, AFailedOpenLeavesNothingOpen)
{
    for (const board_link_params &p : {serialParams(), tcpParams()}) {
        scripted::reset();
        scripted::script().open_fails = true;
        Q4729_device d;
        std::memset(&d, 0, sizeof d);
        EXPECT_EQ(0, board_open(&d, &p, nullptr));
        EXPECT_EQ(nullptr, d.link);
        EXPECT_EQ(0, scripted::script().open_handles);
        EXPECT_EQ(1u, scripted::script().count("destroy lock"));
    }
}

// ----------------------------------------------------------------- pacing --

TEST(Pacing, OneByteAWriteAndFiftyMillisecondsAfterEach)
{
    Link link(serialParams());
    ASSERT_EQ(1, send_buffer(&link.dev, "C120\r", 5));
    const Times writes = [&] {
        Times t;
        for (const auto &c : link.script().journal)
            if (c.what.rfind("write ", 0) == 0)
                t.push_back(c.at_ms);
        return t;
    }();
    EXPECT_EQ((Times{0, 50, 100, 150, 200}), writes);
    EXPECT_EQ((Calls{"lock", "drain", "release", "discard", "write C", "sleep 50", "write 1",
                     "sleep 50", "write 2", "sleep 50", "write 0", "sleep 50", "write \r",
                     "sleep 50"}),
              link.calls());
    EXPECT_EQ(250u, link.script().now_ms) << "the pause follows the last byte too";
}

TEST(Pacing, AFailedWriteEndsTheSendAtOnce)
{
    const struct {
        const char *name;
        int refuse, shortAt;
    } cases[] = {{"refused", 2, -1}, {"nothing taken", -1, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Link link(serialParams());
        link.script().refuse_write_at = c.refuse;
        link.script().short_write_at = c.shortAt;
        EXPECT_EQ(0, send_buffer(&link.dev, "C120\r", 5));
        EXPECT_EQ(3u, link.script().writes) << "no retry, nothing after the failed byte";
        EXPECT_EQ(100u, link.script().now_ms) << "no pause after the failed byte";
    }
}

// ---------------------------------------------------------------- receive --

// Nothing arrives: 200 empty polls 10 ms apart, whatever the time-out.
TEST(FirstByte, TwoHundredEmptyPollsForAnyTimeOut)
{
    for (int32_t timeout : {40, 3000, 1, 0, -50}) {
        SCOPED_TRACE(timeout);
        Link link(serialParams());
        const Received r = receive(link, 64, timeout);
        EXPECT_EQ(1, r.result);
        EXPECT_EQ("", r.bytes);
        EXPECT_EQ(2000u, r.end_ms);
        EXPECT_EQ(200u, link.script().count("poll"));
    }
}

// The 200th poll is at 1990 ms: a byte there is taken, one later is not.
TEST(FirstByte, TakenOnlyByTheTwoHundredthPoll)
{
    const struct {
        std::uint64_t at;
        bool wakes;
        const char *got;
        std::uint64_t end;
    } cases[] = {
        {1990, true, "x", 2030},  // then four empty polls (time-out 40)
        {1991, true, "", 1991},   // the pause ends at the arrival, the budget is spent
        {1991, false, "", 2000},  // a pause that does not wake on input
        {1985, true, "x", 2025},  // taken as it comes, not at the next tick
        {1985, false, "x", 2030}, // taken at the next tick
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "byte at " << c.at << (c.wakes ? "" : ", no wake"));
        Link link(serialParams());
        link.script().wakes_on_input = c.wakes;
        link.script().arrive(c.at, "x");
        const Received r = receive(link, 8, 40);
        EXPECT_EQ(1, r.result);
        EXPECT_EQ(c.got, r.bytes);
        EXPECT_EQ(c.end, r.end_ms);
    }
}

// After bytes arrive, timeout/10 empty polls in a row end the receive (10
// when that is 0); bytes seen at a poll before then start the count anew.
TEST(Reload, SilenceAfterTheLastByteEndsTheReceive)
{
    const struct {
        int32_t timeout;
        std::uint64_t second; // when a second burst arrives (0: none)
        const char *got;
        std::uint64_t end;
    } cases[] = {
        {40, 0, "abc", 140},       {3000, 0, "abc", 3100},   {250, 0, "abc", 350},
        {10, 0, "abc", 110},       {9, 0, "abc", 200},       {1, 0, "abc", 200},
        {0, 0, "abc", 200},        {-50, 0, "abc", 200},     {49, 0, "abc", 140},
        {40, 130, "abcdef", 170},  // seen at the fourth empty poll: reload
        {40, 131, "abc", 131},     // after it: the receive is over
        {3000, 3090, "abcdef", 6090},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "time-out " << c.timeout << ", second burst " << c.second);
        Link link(serialParams());
        link.script().arrive(100, "abc");
        if (c.second)
            link.script().arrive(c.second, "def");
        const Received r = receive(link, 64, c.timeout);
        EXPECT_EQ(1, r.result);
        EXPECT_EQ(c.got, r.bytes);
        EXPECT_EQ(c.end, r.end_ms);
    }
}

// A steady stream is drained without a pause: no wait between arrivals
// that are already queued.
TEST(Reload, QueuedBytesAreTakenWithoutPausing)
{
    Link link(serialParams());
    link.script().arrive(0, "N5\r\nCH 5 CFth=120\r\n");
    const Received r = receive(link, 64, 40);
    EXPECT_EQ("N5\r\nCH 5 CFth=120\r\n", r.bytes);
    EXPECT_EQ(40u, r.end_ms);
    EXPECT_EQ((Times{0, 10, 20, 30}), link.script().times_of("wait 10"));
}

// ------------------------------------------------------ the receive's time --

// However the bytes trickle in, a receive ends 6133 ms plus the closing
// silence (the time-out, 100 ms when that is below 10) after it began: 2 s
// for the first byte, 2133 ms for 2047 bytes at 9600 baud, 2 s of margin.
// It returns 1 with what came, as silence would end it; a byte queued before
// that moment is taken, one at or after it is left.
TEST(Limit, ATrickleEndsAtTheReceivesWholeTime)
{
    const struct {
        int32_t timeout;
        std::uint64_t first, every; // one byte at first, first + every, ...
        std::uint64_t end;
    } cases[] = {
        {40, 0, 30, 6173},       // each byte before four empty polls have passed
        {3000, 0, 1000, 9133},   // one byte a second: 2047 of them would take 34 minutes
        {0, 0, 90, 6233},        // ten empty polls of silence
        {40, 1990, 30, 6173},    // counted from the start, not from the first byte
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "time-out " << c.timeout << ", a byte every "
                                        << c.every << " ms from " << c.first);
        Link link(serialParams());
        std::size_t before = 0;
        for (std::uint64_t at = c.first; at < 20000; at += c.every) {
            link.script().arrive(at, "x");
            if (at < c.end)
                ++before;
        }
        const Received r = receive(link, 2047, c.timeout);
        EXPECT_EQ(1, r.result);
        EXPECT_EQ(c.end, r.end_ms);
        EXPECT_EQ(before, r.bytes.size());
    }
}

// The longest answers a module gives end as they always did: the first byte
// at the last of the 200 polls, 2000 bytes at the pace of a 9600-baud line,
// then the closing silence.
TEST(Limit, TheLongestOrdinaryAnswerIsUntouched)
{
    for (int32_t timeout : {40, 3000}) {
        SCOPED_TRACE(timeout);
        Link link(serialParams());
        std::string sent;
        std::uint64_t last = 0;
        for (std::uint64_t i = 0; i < 2000; ++i) {
            last = 1990 + i * 10000 / 9600; // 10 bits a byte
            const char byte = static_cast<char>('0' + i % 10);
            link.script().arrive(last, std::string(1, byte));
            sent += byte;
        }
        const Received r = receive(link, 2047, timeout);
        EXPECT_EQ(1, r.result);
        EXPECT_EQ(sent, r.bytes);
        EXPECT_EQ(last + static_cast<std::uint64_t>(timeout), r.end_ms);
    }
}

TEST(Receive, StopsAtTheWantedCountAndLeavesTheRest)
{
    Link link(serialParams());
    link.script().arrive(50, "0123456789abcdef");
    Received r = receive(link, 10, 3000);
    EXPECT_EQ("0123456789", r.bytes);
    EXPECT_EQ(50u, r.end_ms) << "a full buffer ends the receive at once";
    r = receive(link, 64, 40);
    EXPECT_EQ("abcdef", r.bytes);
}

TEST(Receive, ZeroWantedReadsNothing)
{
    Link link(serialParams());
    link.script().arrive(0, "abc");
    const Received r = receive(link, 0, 40);
    EXPECT_EQ(1, r.result);
    EXPECT_EQ(0u, link.script().count("poll"));
    EXPECT_EQ(0u, r.end_ms);
}

// A line error fails the receive at once; the count keeps what came.
TEST(Receive, LineErrorsFailWithWhatArrivedBefore)
{
    const struct {
        const char *name;
        bool tcp;
        bool hangUp;
    } cases[] = {{"receive errors", false, false}, {"serial hang-up", false, true},
                 {"peer closed", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Link link(c.tcp ? tcpParams() : serialParams());
        link.script().arrive(20, "abc");
        if (c.hangUp)
            link.script().hang_up_at_ms = 25;
        else
            link.script().line_error_at_ms = 25;
        const Received r = receive(link, 64, 3000);
        EXPECT_EQ(0, r.result);
        EXPECT_EQ("abc", r.bytes);
        EXPECT_EQ(30u, r.end_ms);
    }
}

// Over TCP an empty peek is an empty poll, as on a port.
TEST(Receive, TcpFollowsTheSameRules)
{
    Link link(tcpParams());
    Received r = receive(link, 64, 3000);
    EXPECT_EQ(2000u, r.end_ms);
    link.script().arrive(2100, "abc");
    r = receive(link, 64, 40);
    EXPECT_EQ("abc", r.bytes);
    EXPECT_EQ(2140u, r.end_ms);
}

} // namespace
