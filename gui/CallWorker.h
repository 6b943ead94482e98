#ifndef CALLWORKER_H
#define CALLWORKER_H

// One thread that runs the library's blocking calls for the window, so that
// the window's own thread paints and takes the close button while the line
// is busy. Without widget headers: tested without a display.
//
// Run hands a call to the thread and, until it has returned, calls `pump`
// on the caller's thread every `pumpEveryMs` (a window: handle what is
// pending, input dropped), the first time that long after the start. The call's
// result is Run's. A Run from inside `pump` (nothing of the window's should
// start a call there; the exchange hold keeps it from doing so) runs its
// call on the caller's thread, as without the worker.

#include <q4729core/Session.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CallWorker : public q4729core::CallRunner
{
public:
    explicit CallWorker(std::function<void()> pump, int pumpEveryMs = 5);
    ~CallWorker(); // waits for a call still running, then ends the thread
    CallWorker(const CallWorker &) = delete;
    CallWorker &operator=(const CallWorker &) = delete;

    int Run(const std::function<int()> &call) override;

private:
    void Work();

    std::function<void()> m_pump;
    std::chrono::milliseconds m_pumpEvery;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<int()> *m_call = nullptr; // handed over, not yet done
    bool m_done = false;
    bool m_quit = false;
    bool m_running = false; // a Run is in progress on the caller's thread
    int m_result = 0;
    std::thread m_thread; // started last, after everything it reads
};

#endif // CALLWORKER_H
