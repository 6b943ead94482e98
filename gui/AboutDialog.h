#ifndef ABOUTDIALOG_H
#define ABOUTDIALOG_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

// The web site shown as a link in the about box.
extern const char *const Q4729DEMO_WEB_SITE;

// The about box: logo, web site link, title and the revisions of the program
// and the library (filled in by the main window). No handlers of its own.
class AboutDialog : public wxDialog
{
public:
    AboutDialog(wxWindow *parent, wxWindowID id = wxID_ANY,
                const wxString &title = _("VELK Q4729 demo "),
                const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE);
    ~AboutDialog() override;

    wxStaticBitmap *m_bitmapLogo;
    wxHyperlinkCtrl *m_hyperlinkWebSite;
    wxStaticText *m_staticTextTitle;
    wxStdDialogButtonSizer *m_sdbSizer;
    wxButton *m_sdbSizerOK;
    wxStaticText *m_staticTextDemoRevision;
    wxStaticText *m_staticTextSdkRevision;
};

#endif // ABOUTDIALOG_H
