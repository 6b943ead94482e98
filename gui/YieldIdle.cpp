/*
 * Flushes wx's pending events, then decides from state kept in two statics between calls whether
 * this yield pays for a round of idle processing.
 */
#include "YieldIdle.h"

#include <wx/app.h>

#include <chrono>

void EndYieldDroppingInput(bool handledNativeEvents)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds ROUND_AT_LEAST_EVERY(50);
    // Starts true, so the first call runs a round.
    static bool moreRequested = true;
    static Clock::time_point lastRound;

    bool handled = handledNativeEvents;
    if (wxTheApp->HasPendingEvents())
    {
        wxTheApp->ProcessPendingEvents();
        handled = true;
    }
    const Clock::time_point now = Clock::now();
    if (handled || moreRequested || now - lastRound >= ROUND_AT_LEAST_EVERY)
    {
        lastRound = now;
        moreRequested = wxTheApp->ProcessIdle();
    }
}
