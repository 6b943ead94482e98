#include "FirstPaint.h"

#include <wx/toplevel.h>
#include <wx/weakref.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#ifdef __WXGTK__
namespace
{
// One pending action on a frame clock's "after-paint" signal.
struct PendingAction
{
    wxWeakRef<wxTopLevelWindow> window;
    std::function<void()> action;
    gulong handler = 0;
};

void OnAfterPaint(GdkFrameClock *clock, gpointer data)
{
    PendingAction *pending = static_cast<PendingAction *>(data);
    wxTopLevelWindow *window = pending->window;
    std::function<void()> action = std::move(pending->action);
    // Frees `pending` (the handler's destroy notification).
    g_signal_handler_disconnect(clock, pending->handler);
    // Out of the paint cycle: at the next turn of the event loop.
    if (window != nullptr)
        window->CallAfter(action);
}

void FreePending(gpointer data, GClosure *)
{
    delete static_cast<PendingAction *>(data);
}
} // namespace
#endif

void CallAfterFirstPaint(wxTopLevelWindow *window, std::function<void()> action)
{
#ifdef __WXGTK__
    GtkWidget *widget = window->GetHandle();
    GdkFrameClock *clock = widget != nullptr ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (clock != nullptr)
    {
        PendingAction *pending = new PendingAction;
        pending->window = window;
        pending->action = std::move(action);
        pending->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(OnAfterPaint),
                                                 pending, FreePending, GConnectFlags(0));
        return;
    }
#endif
    window->CallAfter(action);
}
