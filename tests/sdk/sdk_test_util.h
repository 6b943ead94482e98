// Helpers shared by the library's tests on Linux: a simulated module on a
// pty or TCP, a raw pty, a private lock folder (and, from handle_test_util.h,
// a stopwatch and handles that are always closed).
#ifndef Q4729_TESTS_SDK_TEST_UTIL_H
#define Q4729_TESTS_SDK_TEST_UTIL_H

#include "Q4729SDK.h"
#include "handle_test_util.h"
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

using namespace handletest;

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
