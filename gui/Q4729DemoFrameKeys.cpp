// The main window's keyboard: the menus' shortcuts wherever the focus is,
// except that text fields, spin fields and the log keep their editing keys.
#include "Q4729DemoFrame.h"

#include "ToolkitSeam.h"

#include <wx/menu.h>
#include <wx/spinctrl.h>
#include <wx/textentry.h>

bool Q4729DemoFrame::IsEditKey(int flags, int keyCode)
{
    // The clipboard and select-all keys of text fields, as everywhere on the
    // desktop.
    if (flags != wxACCEL_CTRL)
        return false;
    switch (keyCode >= 'a' && keyCode <= 'z' ? keyCode - 'a' + 'A' : keyCode)
    {
    case 'A':
    case 'C':
    case 'V':
    case 'X':
    case 'Z':
        return true;
    default:
        return false;
    }
}

void Q4729DemoFrame::InstallMenuShortcuts()
{
    // The menu labels carry the shortcuts, and the toolkit turns them into
    // accelerators of the window; but on GTK a key that the focused control
    // takes for itself (the log, a spin control) never reaches those. So the
    // shortcuts are the frame's own as well, looked up for whichever
    // control has the focus, except the ones a text field uses for editing
    // (Ctrl+C, Ctrl+X): where the toolkit does not keep those from the menu
    // in text fields itself, they go to the menu only from outside text
    // fields, see OnShortcutKey. Ctrl+Q quits, as on the rest of the
    // desktop. Export, Download and Compare do nothing while no link is
    // open: their operations check the link themselves.
    const wxMenuItem *items[] = {
        m_menubar->FindItem(idMenuQuit), m_menuItemCompareSetup, m_menuItemConnect,
        m_menuItemExport, m_menuItemDownload, m_menubar->FindItem(idMenuSettings),
        m_menubar->FindItem(idMenuAbout),
    };
    wxAcceleratorEntry entries[WXSIZEOF(items) + 1];
    int count = 0;
    for (const wxMenuItem *item : items)
    {
        if (item == nullptr)
            continue;
        wxAcceleratorEntry *entry = wxAcceleratorEntry::Create(item->GetItemLabel());
        if (entry == nullptr)
            continue;
        if (IsEditKey(entry->GetFlags(), entry->GetKeyCode()))
            m_editKeyShortcuts.push_back(
                wxAcceleratorEntry(entry->GetFlags(), entry->GetKeyCode(), item->GetId()));
        else
            entries[count++].Set(entry->GetFlags(), entry->GetKeyCode(), item->GetId());
        delete entry;
    }
    entries[count++].Set(wxACCEL_CTRL, 'Q', idMenuQuit);
    SetAcceleratorTable(wxAcceleratorTable(count, entries));
    if (!ToolkitRoutesMenuShortcuts())
        Bind(wxEVT_CHAR_HOOK, &Q4729DemoFrame::OnShortcutKey, this);
}

void Q4729DemoFrame::OnShortcutKey(wxKeyEvent &event)
{
    // Seen before the focused control: a text field keeps its editing keys,
    // anywhere else they are the menu's.
    event.Skip();
    const int flags = (event.ControlDown() ? wxACCEL_CTRL : 0) | (event.AltDown() ? wxACCEL_ALT : 0) |
                      (event.ShiftDown() ? wxACCEL_SHIFT : 0);
    for (const wxAcceleratorEntry &shortcut : m_editKeyShortcuts)
    {
        if (shortcut.GetFlags() != flags || shortcut.GetKeyCode() != event.GetKeyCode())
            continue;
        if (TakesEditKeys(wxWindow::FindFocus()))
            return;
        event.Skip(false);
        wxCommandEvent command(wxEVT_MENU, shortcut.GetCommand());
        command.SetEventObject(this);
        ProcessWindowEvent(command);
        return;
    }
}

bool Q4729DemoFrame::TakesEditKeys(const wxWindow *window) const
{
    // Text fields, spin controls (their text part) and the log.
    return window != nullptr && (dynamic_cast<const wxTextEntryBase *>(window) != nullptr ||
                                 dynamic_cast<const wxSpinCtrl *>(window) != nullptr ||
                                 window == m_richTextLog);
}
