#ifndef FIRSTPAINT_H
#define FIRSTPAINT_H

#include <functional>

class wxTopLevelWindow;

// Runs `action` once, from the event loop, after the shown window `window`
// has painted itself for the first time: work that can wait lets the
// window appear first. Nothing runs if the window is destroyed before it
// paints; where the toolkit cannot tell when a window has painted, the
// action runs at the next turn of the event loop.
void CallAfterFirstPaint(wxTopLevelWindow *window, std::function<void()> action);

#endif // FIRSTPAINT_H
