// The toolkit seam on Windows: wxWidgets' own behaviour, which needs little
// help there.
#include "ToolkitSeam.h"

#include <wx/bookctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>
#include <wx/window.h>

#include <wx/msw/wrapwin.h>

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
    // Windows paints only once nothing else is queued, so a posted call
    // would run before the window has painted anything. Paint it whole
    // first, then do the work with painting held (controls made in a shown
    // window would repaint it for each of them: four times as slow), and
    // paint once at the end.
    window->CallAfter([window, action] {
        ::RedrawWindow(static_cast<HWND>(window->GetHWND()), nullptr, nullptr,
                       RDW_UPDATENOW | RDW_ALLCHILDREN);
        wxWindowUpdateLocker noPainting(window);
        action();
    });
}

void YieldDroppingInput()
{
    // Disables every top-level window while it yields: input meanwhile is
    // refused, and nested calls return at once.
    wxSafeYield(nullptr, true);
}

bool ToolkitRoutesMenuShortcuts()
{
    // The frame's accelerator tables (its own and the menu bar's) are
    // looked up before the focused control sees a key; text fields and spin
    // controls refuse that look-up for their editing keys.
    return true;
}

bool IsControlKeyPress(const WXMSG *msg, int keyCode)
{
    if (msg->message != WM_KEYDOWN || ::GetKeyState(VK_CONTROL) >= 0 ||
        ::GetKeyState(VK_MENU) < 0 || ::GetKeyState(VK_SHIFT) < 0)
        return false;
    const WPARAM key = keyCode == WXK_INSERT ? VK_INSERT : static_cast<WPARAM>(keyCode);
    return msg->wParam == key;
}

void FitBookPagesWhole(wxTopLevelWindow *window, wxBookCtrlBase *book)
{
    // Every page gets the same rectangle; the tallest and widest page's
    // best size must fit in it.
    const wxWindow *page = book->GetCurrentPage();
    if (page == nullptr)
        return;
    wxSize best(0, 0);
    for (size_t i = 0; i < book->GetPageCount(); ++i)
        best.IncTo(book->GetPage(i)->GetBestSize());
    const wxSize have = page->GetSize();
    const wxSize shortBy(wxMax(0, best.x - have.x), wxMax(0, best.y - have.y));
    if (shortBy.x == 0 && shortBy.y == 0)
        return;
    const wxSize size = window->GetSize() + shortBy;
    window->SetMinSize(size);
    window->SetSize(size);
}
