// The toolkit seam on GTK 3.
#include "ToolkitSeam.h"
#include "YieldIdle.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <gtk/gtk.h>

void InstallToolkitStyle()
{
    static bool installed = false;
    if (installed)
        return;
    GdkScreen *screen = gdk_screen_get_default();
    if (screen == nullptr)
        return;
    installed = true;
    // Narrow arrow buttons and a tighter text field inside spin controls.
    static const char css[] = "spinbutton button {"
                              "  min-width: 10px; min-height: 0;"
                              "  padding: 0 1px; margin: 0;"
                              "}"
                              "spinbutton entry {"
                              "  min-width: 0; min-height: 0; padding-left: 3px; padding-right: 0;"
                              "}";
    GtkCssProvider *provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    // No fades. The theme fades a control from one look to the next over
    // some 200 ms, repainting it at every frame, and it fades in the scroll
    // bar of a page that scrolls. The channel rows are built while the
    // window is on screen, and a control built in a shown window takes its
    // font, colours and state as such a change: each row's buttons faded in
    // at the start, and the scroll bars of the rows' page and of the log,
    // more than doubling the work of the start. A state (a Write button
    // that comes on with an edit, a row enabled by a connect) shows at once.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
}

void TakeStyleAtOnce(wxWindow *window)
{
    GtkWidget *widget = window->GetHandle();
    if (widget != nullptr)
    {
        // Deprecated as style contexts revalidate themselves at the next
        // frame, but still the one call that revalidates one now.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_invalidate(gtk_widget_get_style_context(widget));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    window->InvalidateBestSize();
}

void KeepRelayoutWithin(wxWindow *window)
{
    GtkWidget *widget = window->GetHandle();
    if (widget == nullptr || !GTK_IS_CONTAINER(widget))
        return;
    // Deprecated with the frame clock, still honoured: a container that
    // queues its own resizes lays itself out within the room it has.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_resize_mode(GTK_CONTAINER(widget), GTK_RESIZE_QUEUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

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

std::function<void(HeldKey)> &HeldKeyHandler()
{
    static std::function<void(HeldKey)> handler;
    return handler;
}

// Escape alone, Ctrl+Q and Alt+F4 while input is dropped: told to the
// handler. True when the press was one of them.
bool TakeHeldKey(const GdkEventKey &key)
{
    const guint modifiers =
        key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
    bool quit;
    if (key.keyval == GDK_KEY_Escape && modifiers == 0)
        quit = false;
    else if ((key.keyval == GDK_KEY_q || key.keyval == GDK_KEY_Q) && modifiers == GDK_CONTROL_MASK)
        quit = true;
    else if (key.keyval == GDK_KEY_F4 && modifiers == GDK_MOD1_MASK)
        quit = true;
    else
        return false;
    if (HeldKeyHandler())
        HeldKeyHandler()(quit ? HeldKey::QUIT : HeldKey::STOP);
    return true;
}

// GDK event handler while a yield runs: the operator's presses of keys,
// mouse buttons and pads, wheel turns and touches are thrown away, all else
// (painting, sizes, focus, releases ...) is handled as usual. Releases go
// through so that a press seen before the yield finds its end and no button
// or spin arrow stays pressed; a release alone starts nothing. The keys
// that stop or quit go to their handler (SetHeldKeyHandler).
extern "C" void DropOperatorInput(GdkEvent *event, gpointer)
{
    switch (event->type)
    {
    case GDK_KEY_PRESS:
        TakeHeldKey(event->key);
        return;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_PAD_BUTTON_PRESS:
    case GDK_PAD_RING:
    case GDK_PAD_STRIP:
        return;
    default:
        gtk_main_do_event(event);
    }
}
} // namespace

void CallAfterFirstPaint(wxTopLevelWindow *window, std::function<void()> action)
{
    GtkWidget *widget = window->GetHandle();
    GdkFrameClock *clock = widget != nullptr ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (clock == nullptr)
    {
        window->CallAfter(action);
        return;
    }
    PendingAction *pending = new PendingAction;
    pending->window = window;
    pending->action = std::move(action);
    pending->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(OnAfterPaint),
                                             pending, FreePending, GConnectFlags(0));
}

// wxSafeYield gets there by disabling every top-level window; on GTK that
// restyles, re-measures and repaints every control of the main window
// twice, some 200 ms per log line. wxYieldFor without user input holds the
// presses back and replays them when it returns. So the yield is done here:
// GDK's event handler is swapped for one that drops the input while GTK
// runs what is pending, then wx's own queued events and idle processing are
// handled.
void YieldDroppingInput()
{
    static bool yielding = false;
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    if (yielding || wxTheApp == nullptr || (loop != nullptr && loop->IsYielding()))
        return;
    yielding = true;
    gdk_event_handler_set(DropOperatorInput, nullptr, nullptr);
    bool handled = false;
    while (wxTheApp->EventsPending())
    {
        gtk_main_iteration_do(FALSE);
        handled = true;
    }
    // GTK's own handler back (the cast through void (*)() says the
    // extra data argument is meant to be ignored, as GTK itself does).
    gdk_event_handler_set(reinterpret_cast<GdkEventFunc>(reinterpret_cast<void (*)()>(gtk_main_do_event)),
                          nullptr, nullptr);
    // Then, as wxYield does, wx's queued events and, when one is due
    // (YieldIdle.h), a round of idle processing: wx applies some size and
    // layout changes at idle time, and without them a pane shown or hidden
    // later is not repainted.
    EndYieldDroppingInput(handled);
    yielding = false;
}

void SetHeldKeyHandler(std::function<void(HeldKey)> handler)
{
    HeldKeyHandler() = std::move(handler);
}

bool ToolkitRoutesMenuShortcuts()
{
    // GTK gives a key to the focused control first, and a spin control or
    // the log keeps Ctrl+C for itself.
    return false;
}

void FitBookPagesWhole(wxTopLevelWindow *, wxBookCtrlBase *)
{
}
