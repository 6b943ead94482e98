#ifndef TOOLKITSEAM_H
#define TOOLKITSEAM_H

// Everything the windows ask of the native toolkit beyond what wxWidgets
// does the same on every port. One implementation file per toolkit:
//   ToolkitSeamGtk.cpp    GTK 3 (the Linux build)
//   ToolkitSeamMsw.cpp    Windows
// chosen in gui/CMakeLists.txt. No other file of the program includes a
// native toolkit header.

#include <wx/defs.h>

#include <functional>

class wxBookCtrlBase;
class wxTopLevelWindow;
class wxWindow;

// Adjustments of the toolkit's look that the layouts rely on. Call once,
// before the first window is built; calling again does nothing.
//
// On GTK 3 the theme gives each of a spin control's two buttons some 35
// pixels, so the narrow spin controls of the channel rows and dialogs would
// lose their "+" button (and GTK complains about negative sizes on
// standard error). A compact style keeps both buttons and the text within
// the widths laid out. And GTK's fades from one look of a control to the
// next are off: controls built or changed while the window is on screen
// would each be repainted for a fifth of a second.
void InstallToolkitStyle();

// Makes the toolkit take the font and colours just set on `window` at once,
// and forgets the size measured so far. GTK 3 takes a control's own style
// at its next frame, so a control made and given a font in a window that
// is already on screen measures itself in the theme's font until then (and
// a sizer keeps that size).
void TakeStyleAtOnce(wxWindow *window);

// Makes `window` settle the size requests of the controls inside it itself
// instead of passing them up to its top-level window. For a container whose
// controls' sizes are fixed by its sizer, and its own by its parent's: a GTK
// 3 choice that shows another item asks to be measured again, and the whole
// window would be laid out and painted anew for it (15 to 100 ms each).
void KeepRelayoutWithin(wxWindow *window);

// Runs `action` once, from the event loop, after the shown window `window`
// has painted itself for the first time: work that can wait lets the
// window appear first. Nothing runs if the window is destroyed before it
// paints. On Windows the window is painted at the next turn of the event
// loop and the action runs then, with the window's painting held until it
// returns.
void CallAfterFirstPaint(wxTopLevelWindow *window, std::function<void()> action);

// Lets the toolkit handle what is pending (painting first of all) while the
// operator's input is dropped, as if every window were disabled, so that no
// second command can start in the middle of one, not even after it: what
// the operator pressed meanwhile is gone, not held back. Never nested: a
// yield already running (this one or the toolkit's) makes this return at
// once.
void YieldDroppingInput();

// The keys an operator may still press while YieldDroppingInput drops the
// rest: Escape (alone) asks to stop the operation that runs, Ctrl+Q and
// Alt+F4 to quit. Each such press is handed to the handler set here (none:
// dropped like any other key) and goes no further.
enum class HeldKey
{
    STOP,
    QUIT
};
void SetHeldKeyHandler(std::function<void(HeldKey)> handler);

// Grows `window`, laid out and fitted to its sizer already, until the
// pages of `book` inside it get at least their best size. The Windows
// notebook can measure its tabs and frame smaller than it draws them, and
// the page's last row would be cut off; GTK's measures them right.
void FitBookPagesWhole(wxTopLevelWindow *window, wxBookCtrlBase *book);

// True where the toolkit itself gives a menu item's shortcut key to the
// menu whichever control has the focus, except that text fields and spin
// controls keep their editing keys (Ctrl+C, Ctrl+X ...) for themselves
// (Windows). Where it does not (GTK: the focused control sees every key
// first and keeps it), the window forwards those shortcuts itself.
bool ToolkitRoutesMenuShortcuts();

#ifdef __WXMSW__
// Windows: true when `msg` is the press of `keyCode` (a letter or a WXK_
// code) with Ctrl alone. A control of our own keeps such keys from the
// window's shortcuts by answering them in MSWShouldPreProcessMessage, as
// the toolkit's text fields do.
bool IsControlKeyPress(const WXMSG *msg, int keyCode);
#endif

#endif // TOOLKITSEAM_H
