/*
 * Keeps a deadline in milliseconds of a clock, to be armed, polled and taken. Take disarms when it
 * succeeds, so one arming yields at most one true; without a connection the deadline stays armed
 * for a later call.
 */
#include "q4729core/DueTime.h"

#include <chrono>

namespace q4729core {

int64_t SteadyClock::NowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const Clock &SystemClock()
{
    static const SteadyClock clock;
    return clock;
}

void DueTime::ArmNow()
{
    m_armed = true;
    // IsDue wants a time strictly after m_due, hence the step back.
    m_due = m_clock.NowMs() - 1;
}

void DueTime::ArmAfter(int64_t ms)
{
    m_armed = true;
    m_due = m_clock.NowMs() + ms;
}

void DueTime::Disarm() { m_armed = false; }

bool DueTime::IsDue() const { return m_armed && m_clock.NowMs() > m_due; }

int64_t DueTime::MsUntilDue() const
{
    if (!m_armed)
        return -1;
    // Due from m_due + 1 on, as IsDue has it: just armed for 100 ms, this gives 101.
    const int64_t ahead = m_due + 1 - m_clock.NowMs();
    return ahead > 0 ? ahead : 0;
}

bool DueTime::Take(bool connected)
{
    if (!connected || !IsDue())
        return false;
    m_armed = false;
    return true;
}

} // namespace q4729core
