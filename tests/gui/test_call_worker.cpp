// CallWorker: the window's library calls on a thread of their own, the
// window's thread handling its events (the pump) until the call is done.
#include "CallWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Waits up to two seconds for `ready`; false if it never came.
template <typename Ready>
bool WaitFor(Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!ready())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
} // namespace

// A call that lasts (a command and its answer): the pump goes on, on the
// caller's thread, while the call runs on another one.
TEST(CallWorkerTest, PumpsOnTheCallersThreadWhileTheCallRunsOnAnother)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> pumps(0);
    std::atomic<bool> pumpedElsewhere(false);
    CallWorker worker([&] {
        if (std::this_thread::get_id() != caller)
            pumpedElsewhere = true;
        ++pumps;
    });
    std::thread::id callThread;
    bool sawPumps = false;
    const int result = worker.Run([&] {
        callThread = std::this_thread::get_id();
        // Done only once the caller has pumped a few times meanwhile.
        sawPumps = WaitFor([&] { return pumps.load() >= 3; });
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(sawPumps) << "the caller did not pump while the call ran";
    EXPECT_NE(callThread, caller);
    EXPECT_FALSE(pumpedElsewhere);
}

// Calls one after the other each return their own result, and each is over
// when Run returns (what it wrote is there).
TEST(CallWorkerTest, EveryCallReturnsItsOwnResultAndIsOverWhenRunReturns)
{
    CallWorker worker([] {}, 1);
    const int results[] = {1, 0, 42, -1, 0, 1};
    for (int round = 0; round < 50; ++round)
    {
        for (int expected : results)
        {
            int written = -100;
            const int got = worker.Run([&] {
                if (expected == 42)
                    std::this_thread::sleep_for(2ms);
                written = expected;
                return expected;
            });
            ASSERT_EQ(got, expected);
            ASSERT_EQ(written, expected);
        }
    }
}

// A call started from inside the pump (the window should never start one
// there) runs at once on the caller's thread, and the outer call still ends.
TEST(CallWorkerTest, ACallFromInsideThePumpRunsOnTheCallersThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    CallWorker *self = nullptr;
    std::atomic<bool> innerDone(false);
    std::thread::id innerThread;
    CallWorker worker([&] {
        if (!innerDone && self != nullptr)
        {
            EXPECT_EQ(self->Run([&] {
                innerThread = std::this_thread::get_id();
                return 3;
            }), 3);
            innerDone = true;
        }
    });
    self = &worker;
    const int outer = worker.Run([&] { return WaitFor([&] { return innerDone.load(); }) ? 5 : 0; });
    EXPECT_EQ(outer, 5);
    EXPECT_EQ(innerThread, caller);
}

// A worker ended right after its last call (the window closing) ends cleanly.
TEST(CallWorkerTest, EndsCleanlyWithAndWithoutCalls)
{
    {
        CallWorker unused([] {});
    }
    CallWorker worker([] {});
    EXPECT_EQ(worker.Run([] { return 9; }), 9);
}
