// Helpers shared by the library's tests: a simulated module on a pty or TCP,
// a handle that is always closed, a stopwatch.
#ifndef Q4729_TESTS_SDK_TEST_UTIL_H
#define Q4729_TESTS_SDK_TEST_UTIL_H

#include "Q4729SDK.h"
#include "q4729sim/Simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sdktest {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A handle filled with a pattern, to see that Q4729_open writes every field.
inline Q4729_device garbageHandle()
{
    Q4729_device d;
    std::memset(&d, 0xA5, sizeof d);
    return d;
}

inline q4729sim::ServerOptions simOptions(q4729sim::Variant variant, bool paced,
                                          const q4729sim::Faults &faults)
{
    q4729sim::ServerOptions options;
    options.variant = variant;
    options.paced = paced;
    options.faults = faults;
    return options;
}

inline std::unique_ptr<q4729sim::Server> checkStarted(std::unique_ptr<q4729sim::Server> server)
{
    if (!server)
        ADD_FAILURE() << "simulator: " << q4729sim::Server::startError();
    return server;
}

inline std::unique_ptr<q4729sim::Server> startPty(q4729sim::Variant variant, bool paced,
                                                  const q4729sim::Faults &faults = {})
{
    return checkStarted(q4729sim::Server::startPty(simOptions(variant, paced, faults)));
}

inline std::unique_ptr<q4729sim::Server> startTcp(q4729sim::Variant variant, bool paced,
                                                  const q4729sim::Faults &faults = {})
{
    return checkStarted(q4729sim::Server::startTcp(simOptions(variant, paced, faults)));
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

// The library's buffers for a handle that board_open opened: the caller's.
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

// A table like the Q4729B's own, a caller's copy for board_open.
inline const board_command kTableB[Q4729_COMMAND_COUNT] = {
    {"M", 0, 16}, {"N", 0, 15}, {"C", 0, 255}, {"W", 0, 255}, {"P", 0, 255}, {"g", 0, 127},
    {"G", 0, 3},  {"S", 0, 3},  {"T", 0, 3},   {"I", 0, 1},   {"E", 0, 1},   {"X", 1, 1},
};

// The master side of a fresh raw pty, for a test that plays the module
// itself; -1 (and a test failure) when none can be had.
inline int openRawPtyMaster()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pty";
        if (master >= 0)
            close(master);
        return -1;
    }
    termios tio;
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    return master;
}

// A simulated module on a pty with a handle opened on it.
struct PtyModule {
    std::unique_ptr<q4729sim::Server> server;
    Handle handle;

    PtyModule(q4729sim::Variant variant, bool paced, const q4729sim::Faults &faults = {})
        : server(startPty(variant, paced, faults))
    {
        const int32_t type = variant == q4729sim::Variant::A ? Q4729A_BOARD : Q4729B_BOARD;
        if (server && Q4729_open(handle.get(), server->deviceName().c_str(), type) != 1)
            ADD_FAILURE() << "Q4729_open on the simulator's pty failed";
    }
    Q4729_device *dev() { return handle.get(); }
};

// Sets the module's address to 3 on a thread of its own and, once the module
// has the command line and `afterMs` more have passed (half the answer out,
// when the module pauses in the middle of it), runs `cut`. Returns the
// call's result and how long after the cut it ended.
struct CutAnswer {
    int result = -1;
    double msAfterCut = 0;
};
template <class Cut>
CutAnswer cutModuleAnswer(Q4729_device *device, const q4729sim::Server &module, int afterMs,
                          Cut cut)
{
    CutAnswer outcome;
    Clock::time_point end;
    std::thread caller([&] {
        outcome.result = Q4729_set_module(device, 3);
        end = Clock::now();
    });
    const auto start = Clock::now();
    while (module.receivedText() != "M3\r" && msSince(start) < 3000)
        usleep(5000);
    usleep(static_cast<useconds_t>(afterMs) * 1000);
    const auto cutAt = Clock::now();
    cut();
    caller.join();
    outcome.msAfterCut = msBetween(cutAt, end);
    return outcome;
}

// A private folder for the named lock, so lock tests see only themselves.
struct TempRuntimeDir {
    std::string path;
    std::string previous;
    bool hadPrevious = false;
    TempRuntimeDir()
    {
        char templ[] = "/tmp/q4729-sdk-test-XXXXXX";
        const char *made = mkdtemp(templ);
        path = made ? made : "";
        if (const char *old = std::getenv("XDG_RUNTIME_DIR")) {
            previous = old;
            hadPrevious = true;
        }
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~TempRuntimeDir()
    {
        if (hadPrevious)
            setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string lockFile() const { return path + "/DOD_MUTEX.lock"; }
};

} // namespace sdktest

#endif
