// Delayed sends: a value changed by the operator goes out a while after the
// last change, at the first idle moment after its due time, and only while a
// link is open. The clock is an interface so a test can set the time.
#ifndef Q4729CORE_DUETIME_H
#define Q4729CORE_DUETIME_H

#include <cstdint>

namespace q4729core {

// Delay between the operator's last change and the send.
const int64_t SEND_DELAY_MS = 1500;

class Clock
{
public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() const = 0;
};

// Monotonic time of the system.
class SteadyClock : public Clock
{
public:
    int64_t NowMs() const override;
};

// The one system clock a program's due times go by.
const Clock &SystemClock();

// Time that moves only when told to.
class ManualClock : public Clock
{
public:
    explicit ManualClock(int64_t nowMs = 0) : m_now(nowMs) {}
    int64_t NowMs() const override { return m_now; }
    void Set(int64_t nowMs) { m_now = nowMs; }
    void Advance(int64_t ms) { m_now += ms; }

private:
    int64_t m_now;
};

// The clocks count whole milliseconds: a change made late in one millisecond
// and a look early in another would be up to one millisecond closer than
// their counts say. So `ms` after the arming count are surely over only once
// that millisecond is over too: a due time armed `ms` ahead has passed when
// the clock reads more than the arming count plus `ms`, and never sooner.
class DueTime
{
public:
    explicit DueTime(const Clock &clock) : m_clock(clock), m_armed(false), m_due(0) {}

    void ArmNow();                             // passed at once
    void ArmAfter(int64_t ms = SEND_DELAY_MS); // passes `ms` from now; a later change moves it
    void Disarm();
    bool IsArmed() const { return m_armed; }
    bool IsDue() const;                        // armed and passed
    // Milliseconds until it has passed: 0 when it has, -1 when not armed.
    int64_t MsUntilDue() const;
    // The clock count it is armed for (it passes once the clock reads more).
    int64_t DueMs() const { return m_due; }
    const Clock &GetClock() const { return m_clock; }

    // True once, when due and `connected`; disarms then. While no link is
    // open a passed due time stays armed, so the send follows the next
    // connect.
    bool Take(bool connected);

private:
    const Clock &m_clock;
    bool m_armed;
    int64_t m_due;
};

} // namespace q4729core

#endif
