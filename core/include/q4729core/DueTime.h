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

class DueTime
{
public:
    explicit DueTime(const Clock &clock) : m_clock(clock), m_armed(false), m_due(0) {}

    void ArmNow();                           // due at once
    void ArmAfter(int64_t ms = SEND_DELAY_MS); // due `ms` from now; a later change moves it
    void Disarm();
    bool IsArmed() const { return m_armed; }
    bool IsDue() const;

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
