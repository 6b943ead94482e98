// The device interface on the scripted back end: what Q4729_open does with
// a "tcp://" name before anything is connected. The name service is the
// script's own, so a host that names nothing is told without a look-up
// leaving the machine.
#include "Q4729SDK.h"
#include "scripted_platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

Q4729_device GarbageHandle()
{
    Q4729_device d;
    std::memset(&d, 0x5a, sizeof d);
    return d;
}

bool IsEmpty(const Q4729_device &d)
{
    return d.link == nullptr && d.command_table == nullptr && d.command_text == nullptr &&
           d.answer == nullptr && d.answer_text == nullptr;
}

std::vector<std::string> Starting(const std::vector<std::string> &calls, const std::string &what)
{
    std::vector<std::string> out;
    for (const std::string &call : calls)
        if (call.compare(0, what.size(), what) == 0)
            out.push_back(call);
    return out;
}

} // namespace

TEST(TcpName, AHostThatNamesNothingFailsTheOpenWithoutConnecting)
{
    for (const char *name : {"tcp://no-such-host:4001", "tcp://rack4:4001"}) {
        SCOPED_TRACE(name);
        scripted::reset();
        Q4729_device d = GarbageHandle();
        EXPECT_EQ(0, Q4729_open(&d, name, Q4729B_BOARD));
        EXPECT_TRUE(IsEmpty(d));
        const std::vector<std::string> calls = scripted::script().calls();
        const std::string host(name + 6, std::strchr(name + 6, ':'));
        EXPECT_EQ(Starting(calls, "resolve "), std::vector<std::string>{"resolve " + host});
        EXPECT_TRUE(Starting(calls, "connect").empty());
        EXPECT_EQ(0, scripted::script().open_handles);
    }
}

TEST(TcpName, AKnownHostIsConnectedByItsAddress)
{
    const struct {
        const char *name;
        const char *connect;
    } cases[] = {
        {"tcp://localhost:4001", "connect 127.0.0.1:4001"},
        {"tcp://rack4:3001", "connect 10.1.2.3:3001"},
        {"tcp://192.168.7.9:65535", "connect 192.168.7.9:65535"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        scripted::script().hosts.push_back({"rack4", "10.1.2.3"});
        Q4729_device d = GarbageHandle();
        ASSERT_EQ(1, Q4729_open(&d, c.name, Q4729B_BOARD));
        EXPECT_EQ(Starting(scripted::script().calls(), "connect"),
                  std::vector<std::string>{c.connect});
        EXPECT_EQ(1, Q4729_close(&d));
        EXPECT_EQ(0, scripted::script().open_handles);
    }
}

TEST(TcpName, NumbersThatAreNoAddressAreRefusedBeforeAnyLookUp)
{
    // No host name is all numbers: such text is a dotted address or nothing,
    // and never goes to the name service.
    for (const char *name : {"tcp://127.0.0.256:4001", "tcp://1.2.3:4001", "tcp://1.2.3.4.5:4001",
                             "tcp://1234.1.1.1:4001", "tcp://1..2.3:4001", "tcp://.1.2.3.4:4001"}) {
        SCOPED_TRACE(name);
        scripted::reset();
        Q4729_device d = GarbageHandle();
        EXPECT_EQ(0, Q4729_open(&d, name, Q4729A_BOARD));
        EXPECT_TRUE(IsEmpty(d));
        EXPECT_TRUE(Starting(scripted::script().calls(), "resolve").empty());
        EXPECT_TRUE(Starting(scripted::script().calls(), "connect").empty());
    }
}

// A serial name reaches the port's open whole, or not at all: one of 255
// characters is opened as it stands, a longer one fails before anything is
// opened (its first 255 characters could name another device).
TEST(SerialName, ALongerNameThanTheRecordHoldsIsRefusedNotCut)
{
    const std::string longest = "/dev/" + std::string(250, 'n');
    ASSERT_EQ(255u, longest.size());
    const struct {
        std::string name;
        int opens;
    } cases[] = {{longest, 1}, {longest + "1", 0}, {longest + std::string(300, '1'), 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        scripted::reset();
        Q4729_device d = GarbageHandle();
        EXPECT_EQ(c.opens, Q4729_open(&d, c.name.c_str(), Q4729A_BOARD));
        const std::vector<std::string> opens = Starting(scripted::script().calls(), "open ");
        if (c.opens) {
            EXPECT_EQ(opens, std::vector<std::string>{"open " + longest});
            EXPECT_EQ(1, Q4729_close(&d));
        } else {
            EXPECT_TRUE(IsEmpty(d));
            EXPECT_TRUE(opens.empty());
            EXPECT_TRUE(scripted::script().journal.empty()) << "no lock, no link";
        }
    }
}
