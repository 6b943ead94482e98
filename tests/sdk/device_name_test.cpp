// Q4729_open with a "tcp://HOST:PORT" device name, against the simulated
// module on a loopback TCP port: which names open the connection and which
// fail before any connection is tried.
#include "sdk_test_util.h"

#include <atomic>
#include <string>

namespace {

using namespace sdktest;
using q4729sim::Variant;

// The simulator on TCP, counting the clients that connected to it.
struct CountingTcpModule {
    std::shared_ptr<std::atomic<int>> clients = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<q4729sim::Server> server;

    CountingTcpModule()
    {
        q4729sim::ServerOptions options = simOptions(Variant::B, false, {});
        auto count = clients;
        options.log = [count](const std::string &line) {
            if (line == "client connected")
                ++*count;
        };
        server = checkStarted(q4729sim::Server::startTcp(options));
    }
    std::string port() const { return std::to_string(server->port()); }
};

bool handleIsEmpty(const Q4729_device &d)
{
    return !d.link && !d.command_table && !d.command_text && !d.answer && !d.answer_text &&
           d.answer_length == 0;
}

TEST(TcpDeviceName, GoodNamesOpenTheModuleAndWorkAsASerialPort)
{
    CountingTcpModule module;
    ASSERT_TRUE(module.server);
    const std::string port = module.port();
    const std::string names[] = {
        "tcp://127.0.0.1:" + port,
        "tcp://localhost:" + port, // a host name, looked up at open
        "tcp://127.0.0.1:000" + port, // leading zeros are still digits
    };
    int expectedClients = 0;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Q4729_device d = garbageHandle();
        ASSERT_EQ(1, Q4729_open(&d, name.c_str(), Q4729B_BOARD));
        ++expectedClients;
        EXPECT_NE(nullptr, d.link);
        EXPECT_NE(nullptr, d.answer);
        EXPECT_NE(nullptr, d.answer_text);
        EXPECT_EQ(0, d.answer_length);
        EXPECT_STREQ("", Q4729_get_last_answer(&d));

        Q4729_channel_status s;
        std::memset(&s, 0, sizeof s);
        EXPECT_EQ(1, Q4729_set_channel(&d, 9, &s)) << Q4729_get_last_answer(&d);
        EXPECT_EQ(9, s.channel);
        EXPECT_EQ(1, Q4729_set_discr_thr(&d, 123, &s)) << Q4729_get_last_answer(&d);
        EXPECT_EQ(123, s.cfd_threshold);
        EXPECT_EQ(123, module.server->channel(9).cfdThreshold);
        EXPECT_EQ(1, Q4729_close(&d));
        EXPECT_EQ(nullptr, d.link);
        EXPECT_EQ(nullptr, d.answer);
        EXPECT_EQ(nullptr, d.answer_text);
    }
    EXPECT_EQ(expectedClients, module.clients->load());
}

// Every one of these fails at once, leaves nothing allocated and never
// reaches the listening module. (A host that names nothing is tried on a name
// service of the test's own, in device_logic_test: a look-up here would
// leave the machine.)
TEST(TcpDeviceName, MalformedNamesFailWithoutConnecting)
{
    CountingTcpModule module;
    ASSERT_TRUE(module.server);
    const std::string port = module.port();
    const std::string host64(64, 'a');
    const struct {
        const char *why;
        std::string name;
    } cases[] = {
        {"nothing after the prefix", "tcp://"},
        {"no port", "tcp://127.0.0.1"},
        {"empty port", "tcp://127.0.0.1:"},
        {"no host", "tcp://:" + port},
        {"port 0", "tcp://127.0.0.1:0"},
        {"port 65536", "tcp://127.0.0.1:65536"},
        {"port that wraps to the listener's",
         "tcp://127.0.0.1:" + std::to_string(65536 + module.server->port())},
        {"port far too large", "tcp://127.0.0.1:18446744073709551617" + port},
        {"sign before the port", "tcp://127.0.0.1:+" + port},
        {"negative port", "tcp://127.0.0.1:-1"},
        {"blank before the port", "tcp://127.0.0.1: " + port},
        {"letter after the port", "tcp://127.0.0.1:" + port + "x"},
        {"path after the port", "tcp://127.0.0.1:" + port + "/"},
        {"line end after the port", "tcp://127.0.0.1:" + port + "\n"},
        {"second port", "tcp://127.0.0.1:" + port + ":" + port},
        {"user part", "tcp://me@127.0.0.1:" + port},
        {"blank in the host", "tcp://127.0.0.1 :" + port},
        {"IPv6 address", "tcp://[::1]:" + port},
        {"host of 64 characters", "tcp://" + host64 + ":" + port},
        {"address out of range", "tcp://127.0.0.256:" + port},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        for (const int32_t type : {Q4729A_BOARD, Q4729B_BOARD}) {
            Q4729_device d = garbageHandle();
            EXPECT_EQ(0, Q4729_open(&d, c.name.c_str(), type));
            EXPECT_TRUE(handleIsEmpty(d));
        }
    }
    EXPECT_EQ(0, module.clients->load());
}

// Only the lower-case prefix asks for TCP: anything else is a serial device
// name, which names no device here.
TEST(TcpDeviceName, OtherNamesAreSerialDevices)
{
    CountingTcpModule module;
    ASSERT_TRUE(module.server);
    const std::string port = module.port();
    const std::string names[] = {
        "TCP://127.0.0.1:" + port,
        "tcp:/127.0.0.1:" + port,
        " tcp://127.0.0.1:" + port,
        "127.0.0.1:" + port,
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Q4729_device d = garbageHandle();
        EXPECT_EQ(0, Q4729_open(&d, name.c_str(), Q4729B_BOARD));
        EXPECT_EQ(nullptr, d.link);
        EXPECT_EQ(nullptr, d.answer);
    }
    EXPECT_EQ(0, module.clients->load());
}

// A well-formed name whose port has no listener fails the open like a
// missing serial device.
TEST(TcpDeviceName, NobodyListeningFailsTheOpen)
{
    std::string port;
    {
        CountingTcpModule gone;
        ASSERT_TRUE(gone.server);
        port = gone.port();
    }
    Q4729_device d = garbageHandle();
    EXPECT_EQ(0, Q4729_open(&d, ("tcp://127.0.0.1:" + port).c_str(), Q4729B_BOARD));
    EXPECT_EQ(nullptr, d.link);
    EXPECT_EQ(nullptr, d.answer);
    EXPECT_EQ(nullptr, d.answer_text);
}

} // namespace
