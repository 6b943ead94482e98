#include "ToolkitStyle.h"

#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

void InstallToolkitStyle()
{
#ifdef __WXGTK__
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
#endif
}

void TakeStyleAtOnce(wxWindow *window)
{
#ifdef __WXGTK__
    GtkWidget *widget = window->GetHandle();
    if (widget != nullptr)
    {
        // Deprecated as style contexts revalidate themselves at the next
        // frame, but still the one call that revalidates one now.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_invalidate(gtk_widget_get_style_context(widget));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
#endif
    window->InvalidateBestSize();
}
