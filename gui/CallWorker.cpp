/*
 * Passes one call at a time from Run to the thread in Work and its result back. Both sides share
 * m_call, m_done and m_result under m_mutex and signal each change through m_changed, on which
 * each waits for its own condition.
 */
#include "CallWorker.h"

CallWorker::CallWorker(std::function<void()> pump, int pumpEveryMs)
    : m_pump(std::move(pump)), m_pumpEvery(pumpEveryMs), m_thread(&CallWorker::Work, this)
{
}

CallWorker::~CallWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

int CallWorker::Run(const std::function<int()> &call)
{
    if (m_running)
        return call();
    m_running = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_call = &call;
    m_done = false;
    m_changed.notify_all();
    // A call that is over within the first wait (taking a free lock) costs
    // no pump at all.
    while (!m_changed.wait_for(lock, m_pumpEvery, [this] { return m_done; }))
    {
        // The pump runs unlocked, so the worker can store its result meanwhile; the wait then
        // finds m_done already set.
        lock.unlock();
        if (m_pump)
            m_pump();
        lock.lock();
    }
    m_running = false;
    return m_result;
}

void CallWorker::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_changed.wait(lock, [this] { return m_quit || (m_call != nullptr && !m_done); });
        if (m_call != nullptr && !m_done)
        {
            // The reference stays valid without the lock, because Run does not return before
            // m_done is set.
            const std::function<int()> &call = *m_call;
            lock.unlock();
            const int result = call();
            lock.lock();
            m_result = result;
            m_call = nullptr;
            m_done = true;
            m_changed.notify_all();
            continue;
        }
        if (m_quit)
            return;
    }
}
