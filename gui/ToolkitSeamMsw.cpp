// The toolkit seam on Windows: wxWidgets' own behaviour, which needs little
// help there.
#include "ToolkitSeam.h"
#include "YieldIdle.h"

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/evtloop.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>
#include <wx/window.h>

#include <wx/msw/private.h>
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

namespace
{
std::function<void(HeldKey)> &HeldKeyHandler()
{
    static std::function<void(HeldKey)> handler;
    return handler;
}

bool Down(int key) { return ::GetKeyState(key) < 0; }

// The operator's input: presses of keys and of mouse buttons (on the
// window's frame too: its close button, a drag of its title bar), wheel
// turns. Releases, moves and everything else go through, so that a press
// seen before finds its end and nothing stays pressed.
bool IsOperatorPress(const MSG &msg)
{
    switch (msg.message)
    {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONDBLCLK:
    case WM_NCXBUTTONDOWN:
    case WM_NCXBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        return true;
    default:
        return false;
    }
}

// Escape alone, Ctrl+Q and Alt+F4 among the dropped presses.
void TakeHeldKey(const MSG &msg)
{
    if (!HeldKeyHandler() || (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) ||
        (msg.lParam & (1L << 30)) != 0) // a repeat of a key held down
        return;
    const bool ctrl = Down(VK_CONTROL), alt = Down(VK_MENU), shift = Down(VK_SHIFT);
    if (msg.wParam == VK_ESCAPE && !ctrl && !alt && !shift)
        HeldKeyHandler()(HeldKey::STOP);
    else if ((msg.wParam == 'Q' && ctrl && !alt && !shift) ||
             (msg.wParam == VK_F4 && alt && !ctrl && !shift))
        HeldKeyHandler()(HeldKey::QUIT);
}
} // namespace

void YieldDroppingInput()
{
    // wxSafeYield would disable every top-level window meanwhile, and keys
    // would not even be seen; so the messages are taken here, the
    // operator's presses dropped (the keys that stop or quit told to their
    // handler), all else (painting, timers, sizes, a close from elsewhere)
    // handled as usual; then wx's queued events and, when one is due
    // (YieldIdle.h), a round of idle processing, as wxYield does. Never
    // nested.
    static bool yielding = false;
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    if (yielding || wxTheApp == nullptr || (loop != nullptr && loop->IsYielding()))
        return;
    yielding = true;
    MSG msg;
    bool handled = false;
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        handled = true;
        if (msg.message == WM_QUIT)
        {
            // For the loop that runs the program.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (IsOperatorPress(msg))
        {
            TakeHeldKey(msg);
            continue;
        }
        // A close from elsewhere (taskkill) goes to every top-level window
        // of the process, the toolkit's hidden ones too, which would take it
        // and be gone (its timers with them: the next one started fails with
        // a box). Only the program's own windows take it; the main window
        // then closes once the operation is over.
        if (msg.message == WM_CLOSE && wxFindWinFromHandle(msg.hwnd) == nullptr)
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessage(&msg);
    }
    EndYieldDroppingInput(handled);
    yielding = false;
}

void SetHeldKeyHandler(std::function<void(HeldKey)> handler)
{
    HeldKeyHandler() = std::move(handler);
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
