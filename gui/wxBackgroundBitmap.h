#ifndef WXBACKGROUNDBITMAP_H
#define WXBACKGROUNDBITMAP_H

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/frame.h>

class wxStaticBitmap;
class wxToolBar;

// Paints the logo at the right end of the tool bar. Pushed onto the tool
// bar as an extra event handler: after the tool bar has erased its
// background, the logo is drawn flush with the frame's right edge.
//
// GTK 3 never sends erase events to a handler pushed onto a tool bar, so
// there the logo is placed as a control instead (ShowOnToolBar).
class wxBackgroundBitmap : public wxEvtHandler
{
public:
    wxBackgroundBitmap(const wxBitmap &bitmap, wxFrame *frame);

    bool ProcessEvent(wxEvent &event) override;

    // Where the toolkit paints tool bars without erase events (GTK): puts the
    // logo, unscaled, at the tool bar's right end as a stretchable space
    // followed by a picture control, and realizes the tool bar again. The
    // stretchable space keeps it at the right end whenever the tool bar is
    // resized. Does nothing for an empty logo and returns null. Elsewhere it
    // returns null as well and leaves the painting to ProcessEvent.
    static wxStaticBitmap *ShowOnToolBar(wxToolBar *toolBar, const wxBitmap &bitmap);

protected:
    wxBitmap m_bitmap;
    wxFrame *m_frame;
};

#endif // WXBACKGROUNDBITMAP_H
