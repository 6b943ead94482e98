/*
 * Gets the logo onto the tool bar by one of two routes: painted after each background erase, or,
 * under GTK, added as a control.
 */
#include "wxBackgroundBitmap.h"

#include <wx/dc.h>
#include <wx/statbmp.h>
#include <wx/toolbar.h>

wxBackgroundBitmap::wxBackgroundBitmap(const wxBitmap &bitmap, wxFrame *frame)
    : m_bitmap(bitmap), m_frame(frame)
{
}

bool wxBackgroundBitmap::ProcessEvent(wxEvent &event)
{
    // The tool bar's own handling (its normal background erase included)
    // comes first.
    const bool result = wxEvtHandler::ProcessEvent(event);
    if (event.GetEventType() != wxEVT_ERASE_BACKGROUND || m_frame == nullptr)
        return result;

    wxEraseEvent &erase = static_cast<wxEraseEvent &>(event);
    wxDC *dc = erase.GetDC();
    if (dc != nullptr && m_bitmap.IsOk())
    {
        // A client width of 800 and a 132 wide logo give x = 668; a frame narrower than the logo
        // gives a negative x, which cuts off the logo's left side.
        const int width = m_frame->GetClientSize().GetWidth();
        dc->DrawBitmap(m_bitmap, width - m_bitmap.GetWidth(), 0, true);
    }
    // The erase counts as handled whatever the tool bar answered.
    return true;
}

wxStaticBitmap *wxBackgroundBitmap::ShowOnToolBar(wxToolBar *toolBar, const wxBitmap &bitmap)
{
#if defined(__WXGTK__)
    if (toolBar == nullptr || !bitmap.IsOk())
        return nullptr;
    toolBar->AddStretchableSpace();
    wxStaticBitmap *logo = new wxStaticBitmap(toolBar, wxID_ANY, bitmap, wxDefaultPosition,
                                              bitmap.GetSize(), 0, wxT("logo"));
    toolBar->AddControl(logo);
    // Tools added to a bar are laid out only by Realize.
    toolBar->Realize();
    return logo;
#else
    wxUnusedVar(toolBar);
    wxUnusedVar(bitmap);
    return nullptr;
#endif
}
