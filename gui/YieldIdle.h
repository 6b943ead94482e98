#ifndef YIELDIDLE_H
#define YIELDIDLE_H

// The end of a YieldDroppingInput, the same on every toolkit: wx's queued
// events, then a round of idle processing when one is due.
//
// wx's loop sends idle events when it has handled what was pending, not
// between polls of an empty queue. ProcessIdle walks every window of the
// program and asks each one for its update-UI state; the rows' controls make
// that a third of a core at the exchange's 5 ms pump, for nothing when the
// pump found nothing to do. A round is due after a yield that handled
// something, while an idle handler asks for more, and at least every 50 ms
// (what changes without a native event, a window shown from code, say, is
// seen within that).
void EndYieldDroppingInput(bool handledNativeEvents);

#endif // YIELDIDLE_H
