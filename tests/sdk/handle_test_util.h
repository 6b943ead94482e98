// Helpers of the library's tests that need nothing but the library's header,
// shared by the tests on Linux and the Windows tests: a stopwatch, link
// settings and a command table as a caller fills them, handles that are
// always closed.
#ifndef Q4729_TESTS_HANDLE_TEST_UTIL_H
#define Q4729_TESTS_HANDLE_TEST_UTIL_H

#include "Q4729SDK.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace handletest {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A handle filled with a pattern, to see that an open writes every field.
inline Q4729_device garbageHandle()
{
    Q4729_device d;
    std::memset(&d, 0xA5, sizeof d);
    return d;
}

// Line settings of the module, as a caller of board_open fills them.
inline board_link_params serialParams(const std::string &device)
{
    board_link_params p;
    std::memset(&p, 0, sizeof p);
    p.link_type = BOARD_LINK_SERIAL;
    std::strncpy(p.device_name, device.c_str(), sizeof p.device_name - 1);
    p.data_bits = 1;
    p.rts_cts = 1;
    return p;
}

inline board_link_params tcpParams(const std::string &address, uint16_t port)
{
    board_link_params p;
    std::memset(&p, 0, sizeof p);
    p.link_type = BOARD_LINK_TCP;
    std::strncpy(p.ip_address, address.c_str(), sizeof p.ip_address - 1);
    p.port = port;
    return p;
}

// A table like the Q4729B's own, a caller's copy for board_open.
inline const board_command kTableB[Q4729_COMMAND_COUNT] = {
    {"M", 0, 16}, {"N", 0, 15}, {"C", 0, 255}, {"W", 0, 255}, {"P", 0, 255}, {"g", 0, 127},
    {"G", 0, 3},  {"S", 0, 3},  {"T", 0, 3},   {"I", 0, 1},   {"E", 0, 1},   {"X", 1, 1},
};

// A Q4729_device that is closed at the end of the test whatever happens.
struct Handle {
    Q4729_device dev;
    Handle() { std::memset(&dev, 0, sizeof dev); }
    ~Handle()
    {
        if (dev.link || dev.answer || dev.answer_text || dev.command_text)
            Q4729_close(&dev);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Q4729_device *operator->() { return &dev; }
    Q4729_device *get() { return &dev; }
};

// A handle for board_open: the answer buffers are the caller's.
struct TcpHandle {
    Q4729_device dev;
    char answer[Q4729_ANSWER_SIZE];
    char text[Q4729_ANSWER_SIZE];
    TcpHandle()
    {
        std::memset(&dev, 0, sizeof dev);
        dev.answer = answer;
        dev.answer_text = text;
        dev.board_type = Q4729B_BOARD;
    }
    ~TcpHandle() { board_close(&dev); }
};

} // namespace handletest

#endif
