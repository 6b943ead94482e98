// Q4729SDK.dll as a Windows program uses it, through its import library,
// against a simulated module that the test script serves natively: on a
// COM port (a pty the Wine prefix maps to COMn) and on a TCP port.
//   Q4729_TEST_COM        the port name, for example "COM42"
//   Q4729_TEST_TCP_PORT   the simulator's TCP port on 127.0.0.1
//   Q4729_TEST_COM_HANGUP a port whose module hangs up after a command
// The simulators answer at once (--no-pace): the pace measured here is the
// library's own.
#include "win_test_util.h"

#include "q4729/named_lock.h"

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace wintest;

// The records cross the DLL boundary: the layout a Windows caller compiles
// against is the one the library was built with, and the one of Linux.
static_assert(sizeof(board_link_params) == 284, "board_link_params");
static_assert(offsetof(board_link_params, port) == 68, "port");
static_assert(offsetof(board_link_params, dtr_dsr) == 280, "dtr_dsr");
static_assert(sizeof(Q4729_device) == 56, "Q4729_device");
static_assert(offsetof(Q4729_device, answer_length) == 32, "answer_length");
static_assert(offsetof(Q4729_device, answer_text) == 40, "answer_text");
static_assert(offsetof(Q4729_device, board_type) == 48, "board_type");
static_assert(sizeof(Q4729_channel_status) == 24, "Q4729_channel_status");
static_assert(offsetof(Q4729_channel_status, output_flag) == 16, "output_flag");
static_assert(offsetof(Q4729_channel_status, cfd_width) == 20, "cfd_width");

TEST(Dll, VersionText) { EXPECT_STREQ("Q4729SDK Rev. 1.1", Q4729_SW_rev()); }

TEST(Dll, TheTwoSendCommandNamesAreOneFunction)
{
    HMODULE dll = GetModuleHandleA("Q4729SDK.dll");
    ASSERT_NE(nullptr, dll);
    EXPECT_NE(nullptr, GetProcAddress(dll, "board_open"));
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(dll, "Q4729A_send_cmd")),
              reinterpret_cast<void *>(GetProcAddress(dll, "Q4729B_send_cmd")));
}

// ---------------------------------------------------------------- opening --

TEST(ComPort, NamesThatAreNoPortFailAndNothingIsWritten)
{
    const std::string folder = tempFolder();
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "q4729-not-a-port.txt";
    DeleteFileA(file.c_str());
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);

    for (const std::string &name : {file, folder, std::string("COM250"), std::string("NUL")}) {
        SCOPED_TRACE(name);
        Q4729_device d = garbageHandle();
        EXPECT_EQ(0, Q4729_open(&d, name.c_str(), Q4729B_BOARD));
        EXPECT_EQ(nullptr, d.link);
        EXPECT_EQ(nullptr, d.answer);
    }
    EXPECT_EQ(0u, fileSize(file)) << "a command was written into a file";
    DeleteFileA(file.c_str());
}

TEST(ComPort, OpensUnderEachNameOfThePort)
{
    const std::string com = comName();
    if (com.empty())
        GTEST_SKIP() << "Q4729_TEST_COM not set";
    for (const std::string &name : {com, "\\\\.\\" + com, lowerCase(com)}) {
        SCOPED_TRACE(name);
        Handle h;
        EXPECT_EQ(1, Q4729_open(h.get(), name.c_str(), Q4729B_BOARD));
    }
}

// Windows' serial driver refuses a second open of a port opened without
// sharing. Wine does not enforce the share mode on a device it maps to a
// Unix terminal, so there the check cannot be made.
TEST(ComPort, SecondOpenOfAHeldPortFails)
{
    const std::string com = comName();
    if (com.empty())
        GTEST_SKIP() << "Q4729_TEST_COM not set";
    if (runningUnderWine())
        GTEST_SKIP() << "Wine shares a serial device whatever the share mode";
    Handle first;
    ASSERT_EQ(1, Q4729_open(first.get(), com.c_str(), Q4729B_BOARD));
    for (const std::string &name : {com, "\\\\.\\" + com, lowerCase(com)}) {
        SCOPED_TRACE(name);
        Q4729_device second = garbageHandle();
        EXPECT_EQ(0, Q4729_open(&second, name.c_str(), Q4729B_BOARD));
        EXPECT_EQ(nullptr, second.link);
    }
    ASSERT_EQ(1, Q4729_close(first.get()));
    Handle again;
    EXPECT_EQ(1, Q4729_open(again.get(), com.c_str(), Q4729B_BOARD));
}

TEST(ComPort, SettingsOutOfRangeFailAndLeaveThePortFree)
{
    const std::string com = comName();
    if (com.empty())
        GTEST_SKIP() << "Q4729_TEST_COM not set";
    const struct {
        const char *name;
        void (*spoil)(board_link_params &);
    } cases[] = {
        {"stop bits 1", [](board_link_params &p) { p.stop_bits = 1; }},
        {"data bits 2", [](board_link_params &p) { p.data_bits = 2; }},
        {"parity 3", [](board_link_params &p) { p.parity = 3; }},
        {"baud index 5", [](board_link_params &p) { p.baud_index = 5; }},
        {"rts_cts 2", [](board_link_params &p) { p.rts_cts = 2; }},
        {"dtr_dsr 2", [](board_link_params &p) { p.dtr_dsr = 2; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        board_link_params p = serialParams(com);
        c.spoil(p);
        Q4729_device d = garbageHandle();
        EXPECT_EQ(0, board_open(&d, &p, kTableB));
        EXPECT_EQ(nullptr, d.link);
    }
    // Every other setting the module could be given opens.
    for (int baud = 0; baud <= 4; ++baud) {
        board_link_params p = serialParams(com);
        p.baud_index = baud;
        p.parity = baud % 3;
        p.data_bits = baud % 2;
        p.stop_bits = baud % 2 ? 2 : 0;
        p.rts_cts = baud % 2;
        p.dtr_dsr = (baud / 2) % 2;
        TcpHandle h; // caller-owned buffers, as for board_open
        EXPECT_EQ(1, board_open(&h.dev, &p, kTableB)) << "baud index " << baud;
    }
}

// ------------------------------------------------------- exchanges on COM --

TEST(ComPort, ChannelCommandRoundTrip)
{
    ComModule m;
    ASSERT_TRUE(m.open);
    Q4729_channel_status s;
    std::memset(&s, 0x33, sizeof s);
    ASSERT_EQ(1, Q4729_set_channel(m.dev(), 5, &s)) << Q4729_get_last_answer(m.dev());
    EXPECT_EQ(5, s.channel);
    ASSERT_EQ(1, Q4729_set_discr_thr(m.dev(), 120, &s)) << Q4729_get_last_answer(m.dev());
    EXPECT_EQ(120, s.cfd_threshold);
    const std::string answer = Q4729_get_last_answer(m.dev());
    EXPECT_EQ(0u, answer.find("C120\r\nCH 5 CFth=120 ")) << answer;
    EXPECT_EQ(static_cast<int32_t>(answer.size()), m.dev()->answer_length);
    EXPECT_STREQ("C120\r", m.dev()->command_text);
}

// 50 ms after every byte, the last one included.
TEST(ComPort, SendIsPacedFiftyMillisecondsAByte)
{
    ComModule m;
    ASSERT_TRUE(m.open);
    const auto start = Clock::now();
    ASSERT_EQ(1, send_buffer(m.dev(), "C120\r", 5));
    const double ms = msSince(start);
    EXPECT_GE(ms, 250.0 - 0.5);
    EXPECT_LT(ms, 250.0 + 150.0);
}

struct Silence {
    int32_t timeout;
    double minMs, maxMs;
};

void PrintTo(const Silence &s, std::ostream *os) { *os << "time-out " << s.timeout << " ms"; }

class ComReload : public ::testing::TestWithParam<Silence> {};

// The whole answer is queued before the receive starts; the receive then
// ends timeout/10 empty polls after it (ten polls when that is 0 or less).
TEST_P(ComReload, EndsAfterTheLastByteBySilence)
{
    const Silence &c = GetParam();
    ComModule m;
    ASSERT_TRUE(m.open);
    ASSERT_EQ(1, send_buffer(m.dev(), "N5\r", 3));
    char buffer[Q4729_ANSWER_SIZE];
    uint16_t count = Q4729_ANSWER_SIZE - 1;
    const auto start = Clock::now();
    ASSERT_EQ(1, receive_buffer(m.dev(), buffer, &count, c.timeout));
    const double ms = msSince(start);
    EXPECT_EQ(0u, std::string(buffer, count).find("N5\r\nCH 5 "));
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(
    TimeOuts, ComReload,
    ::testing::Values(Silence{40, 38, 120}, Silence{3000, 2980, 3800}, Silence{250, 245, 400},
                      Silence{1, 98, 200}, Silence{10, 9, 80}, Silence{-50, 98, 200}),
    [](const ::testing::TestParamInfo<Silence> &i) {
        return i.param.timeout < 0 ? "minus" + std::to_string(-i.param.timeout)
                                   : "ms" + std::to_string(i.param.timeout);
    });

// Nothing sent, nothing coming: 200 empty polls, about two seconds, for any
// time-out, and success with nothing received.
TEST(ComPort, SilenceCostsTwoHundredPolls)
{
    ComModule m;
    ASSERT_TRUE(m.open);
    // What an earlier test left unread is dropped first, as before a send.
    ASSERT_EQ(1, send_buffer(m.dev(), "", 0));
    for (int32_t timeout : {40, 3000}) {
        char buffer[64];
        uint16_t count = sizeof buffer;
        const auto start = Clock::now();
        EXPECT_EQ(1, receive_buffer(m.dev(), buffer, &count, timeout));
        const double ms = msSince(start);
        EXPECT_EQ(0, count);
        EXPECT_GE(ms, 1990.0) << timeout;
        EXPECT_LT(ms, 3200.0) << timeout;
    }
}

TEST(ComPort, AnswerLongerThanWantedStaysQueued)
{
    ComModule m;
    ASSERT_TRUE(m.open);
    ASSERT_EQ(1, send_buffer(m.dev(), "N5\r", 3));
    char first[10];
    uint16_t count = sizeof first;
    const auto start = Clock::now();
    ASSERT_EQ(1, receive_buffer(m.dev(), first, &count, 3000));
    EXPECT_LT(msSince(start), 500.0);
    EXPECT_EQ(10, count);
    char rest[Q4729_ANSWER_SIZE];
    uint16_t restCount = sizeof rest - 1;
    ASSERT_EQ(1, receive_buffer(m.dev(), rest, &restCount, 40));
    const std::string whole = std::string(first, 10) + std::string(rest, restCount);
    EXPECT_EQ(0u, whole.find("N5\r\nCH 5 CFth="));
    EXPECT_EQ("\r\n", whole.substr(whole.size() - 2));
}

// An answer nobody waited for is dropped before the next command goes out.
TEST(ComPort, LateAnswerIsDroppedBeforeTheNextSend)
{
    ComModule m;
    ASSERT_TRUE(m.open);
    ASSERT_EQ(1, send_buffer(m.dev(), "N7\r", 3));
    Sleep(100); // the answer to N7 is queued and never read
    Q4729_channel_status s;
    ASSERT_EQ(1, Q4729_set_channel(m.dev(), 3, &s));
    EXPECT_EQ(3, s.channel);
    EXPECT_EQ(0u, std::string(Q4729_get_last_answer(m.dev())).find("N3\r\nCH 3 "));
}

// -------------------------------------------------------------- the lock --

// "DOD_MUTEX" is a named mutex of the session: the purge before a send
// waits while another holder keeps it.
TEST(Lock, SendWaitsForAnotherHolderOfDodMutex)
{
    ComModule m;
    ASSERT_TRUE(m.open);
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, "DOD_MUTEX");
    ASSERT_NE(nullptr, mutex) << "the open link holds no mutex of that name";
    std::atomic<bool> held{false};
    std::thread holder([&] {
        WaitForSingleObject(mutex, INFINITE);
        held = true;
        Sleep(300);
        ReleaseMutex(mutex);
    });
    while (!held)
        Sleep(1);
    const auto start = Clock::now();
    EXPECT_EQ(1, send_buffer(m.dev(), "", 0));
    EXPECT_GE(msSince(start), 250.0);
    holder.join();
    CloseHandle(mutex);
}

// Another holder that keeps it past the wait: the purge waits 3 s, then the
// line goes out all the same; lock_acquire itself reports the lock not had.
// (A mutex belongs to a thread: the holder is a thread of its own.)
TEST(Lock, AHolderPastTheWaitDelaysTheSendByTheWaitAlone)
{
    namespace platform = q4729::platform;
    ComModule m;
    ASSERT_TRUE(m.open);
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, platform::lock_name);
        WaitForSingleObject(mutex, INFINITE);
        held = true;
        while (!done)
            Sleep(5);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    while (!held)
        Sleep(1);
    auto start = Clock::now();
    EXPECT_EQ(1, send_buffer(m.dev(), "N2\r", 3));
    double ms = msSince(start);
    EXPECT_GE(ms, 2990.0);
    EXPECT_LT(ms, 5000.0);

    platform::named_lock *lock = platform::lock_create(platform::lock_name);
    ASSERT_NE(nullptr, lock);
    start = Clock::now();
    EXPECT_FALSE(platform::lock_acquire(lock, 500));
    ms = msSince(start);
    EXPECT_GE(ms, 490.0);
    EXPECT_LT(ms, 2000.0);
    done = true;
    holder.join();
    EXPECT_TRUE(platform::lock_acquire(lock, 0));
    platform::lock_release(lock);
    platform::lock_destroy(lock);
}

// A holder that ended without releasing it leaves the mutex abandoned: the
// next taker has it all the same.
TEST(Lock, AnAbandonedMutexIsTakenOver)
{
    ComModule m;
    ASSERT_TRUE(m.open);
    std::thread quitter([] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "DOD_MUTEX");
        WaitForSingleObject(mutex, INFINITE);
        CloseHandle(mutex); // thread ends owning it
    });
    quitter.join();
    const auto start = Clock::now();
    EXPECT_EQ(1, send_buffer(m.dev(), "", 0));
    EXPECT_LT(msSince(start), 500.0);
    Q4729_channel_status s;
    EXPECT_EQ(1, Q4729_set_channel(m.dev(), 2, &s));
    EXPECT_EQ(2, s.channel);
}

// ------------------------------------------------------------------- TCP --

TEST(Tcp, ChannelCommandRoundTripWithTheSimulator)
{
    const int port = simTcpPort();
    if (port <= 0)
        GTEST_SKIP() << "Q4729_TEST_TCP_PORT not set";
    TcpHandle h;
    board_link_params p = tcpParams("127.0.0.1", static_cast<uint16_t>(port));
    ASSERT_EQ(1, board_open(&h.dev, &p, kTableB));
    Q4729_channel_status s;
    std::memset(&s, 0, sizeof s);
    ASSERT_EQ(1, Q4729_set_discr_thr(&h.dev, 77, &s)) << Q4729_get_last_answer(&h.dev);
    EXPECT_EQ(77, s.cfd_threshold);

    // Then silence: the socket's receive time-out is an empty poll, 200 of
    // them before the receive gives up, and the connection still works.
    char buffer[32];
    uint16_t count = sizeof buffer;
    const auto start = Clock::now();
    EXPECT_EQ(1, receive_buffer(&h.dev, buffer, &count, 40));
    const double ms = msSince(start);
    EXPECT_EQ(0, count);
    EXPECT_GE(ms, 1990.0);
    EXPECT_LT(ms, 3200.0);
    ASSERT_EQ(1, Q4729_set_channel(&h.dev, 4, &s)) << Q4729_get_last_answer(&h.dev);
    EXPECT_EQ(4, s.channel);
    EXPECT_EQ(1, board_close(&h.dev));
}

// The test itself is the peer here, stamping every byte as it arrives.
TEST(Tcp, EveryByteIsItsOwnPacedWrite)
{
    Listener peer;
    ASSERT_TRUE(peer.ok());
    std::vector<Clock::time_point> stamps;
    std::thread reader([&] {
        SOCKET s = peer.accept();
        char c;
        while (s != INVALID_SOCKET && recv(s, &c, 1, 0) == 1)
            stamps.push_back(Clock::now());
        closesocket(s);
    });
    TcpHandle h;
    board_link_params p = tcpParams("127.0.0.1", peer.port());
    ASSERT_EQ(1, board_open(&h.dev, &p, kTableB));
    const auto start = Clock::now();
    ASSERT_EQ(1, send_buffer(&h.dev, "C120\r", 5));
    const auto end = Clock::now();
    board_close(&h.dev);
    reader.join();
    ASSERT_EQ(5u, stamps.size());
    // Under Wine on a loaded machine the reading thread may see a byte
    // late; "at once" and "not in a burst" still stand far apart from a
    // pause before the first byte (50 ms) and a burst (no gap at all).
    EXPECT_LT(msBetween(start, stamps[0]), 45.0) << "the first byte goes out at once";
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_GE(msBetween(start, stamps[i]), 50.0 * i - 0.5) << "byte " << i;
        const double gap = msBetween(stamps[i - 1], stamps[i]);
        EXPECT_GE(gap, 10.0) << "byte " << i;
        EXPECT_LT(gap, 150.0) << "byte " << i;
    }
    EXPECT_GE(msBetween(start, end), 250.0) << "the pause follows the last byte too";
}

TEST(Tcp, PeerClosingIsALinkError)
{
    Listener peer;
    ASSERT_TRUE(peer.ok());
    std::thread closer([&] {
        SOCKET s = peer.accept();
        send(s, "abc", 3, 0);
        Sleep(100);
        closesocket(s);
    });
    TcpHandle h;
    board_link_params p = tcpParams("127.0.0.1", peer.port());
    ASSERT_EQ(1, board_open(&h.dev, &p, kTableB));
    char buffer[32];
    uint16_t count = sizeof buffer;
    const auto start = Clock::now();
    EXPECT_EQ(0, receive_buffer(&h.dev, buffer, &count, 3000));
    EXPECT_LT(msSince(start), 1000.0);
    EXPECT_EQ("abc", std::string(buffer, count));
    closer.join();
    EXPECT_EQ(1, board_close(&h.dev));
}

// A listener that never accepts, its queue filled first: a connect to it
// gets no answer (or, from a Windows stack, a refusal), and the open fails
// within seconds instead of waiting out the stack's retries.
TEST(Tcp, APeerThatNeverAnswersTheConnectFailsTheOpenInSeconds)
{
    ASSERT_TRUE(winsockStarted());
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    ASSERT_NE(INVALID_SOCKET, listener);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a));
    ASSERT_EQ(0, listen(listener, 0));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length));
    std::vector<SOCKET> fillers;
    for (int i = 0; i < 3; ++i) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonblocking = 1;
        ioctlsocket(s, FIONBIO, &nonblocking);
        connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a); // in progress
        fillers.push_back(s);
        Sleep(20);
    }
    Handle h;
    const std::string name = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const auto start = Clock::now();
    EXPECT_EQ(0, Q4729_open(h.get(), name.c_str(), Q4729B_BOARD));
    EXPECT_LT(msSince(start), 10000.0);
    EXPECT_EQ(nullptr, h->link);
    std::printf("open against a full listen queue: %.0f ms\n", msSince(start));
    for (SOCKET s : fillers)
        closesocket(s);
    closesocket(listener);
}

TEST(Tcp, OpenFailures)
{
    const uint16_t nobody = unusedPort();
    ASSERT_NE(0, nobody);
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
        Q4729_device d = garbageHandle();
        EXPECT_EQ(0, board_open(&d, &c.params, kTableB));
        EXPECT_EQ(nullptr, d.link);
        EXPECT_EQ(nullptr, d.command_text);
    }
}

} // namespace

namespace {

using namespace wintest;

// The module closes the line after the next command line (a simulator with
// --hang-up-after-command on Q4729_TEST_COM_HANGUP): the calls fail
// promptly instead of waiting out two seconds of "silence".
TEST(ComPort, HangUpAfterTheCommandLine)
{
    const std::string com = envText("Q4729_TEST_COM_HANGUP");
    if (com.empty())
        GTEST_SKIP() << "Q4729_TEST_COM_HANGUP not set";
    Handle h;
    ASSERT_EQ(1, Q4729_open(h.get(), com.c_str(), Q4729B_BOARD));
    Q4729_channel_status s;
    const auto start = Clock::now();
    EXPECT_EQ(0, Q4729_set_channel(h.get(), 2, &s));
    EXPECT_EQ(0, Q4729_set_channel(h.get(), 2, nullptr));
    EXPECT_LT(msSince(start), 1500.0) << "a dead line is no silence to wait out";
    EXPECT_EQ(1, Q4729_close(h.get()));
}

} // namespace
