// The toolkit seam on every port but GTK (Windows among them): wxWidgets'
// own behaviour, which needs no help there.
#include "ToolkitSeam.h"

#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/window.h>

void InstallToolkitStyle()
{
}

void TakeStyleAtOnce(wxWindow *window)
{
    window->InvalidateBestSize();
}

void KeepRelayoutWithin(wxWindow *)
{
}

void CallAfterFirstPaint(wxTopLevelWindow *window, std::function<void()> action)
{
    window->CallAfter(action);
}

void YieldDroppingInput()
{
    // Disables every top-level window while it yields: input meanwhile is
    // refused, and nested calls return at once.
    wxSafeYield(nullptr, true);
}
