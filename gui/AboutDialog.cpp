/*
 * Builds the about box once, in the constructor, from controls held in nested sizers. The outer
 * vertical sizer stacks the content above the button row, and the content puts logo and link to
 * the left of the title and the two revision lines. The controls are public members, so their text
 * can be changed after construction.
 */
#include "AboutDialog.h"

#include <wx/bitmap.h>
#include <wx/font.h>

// This project's own placeholder address.
const char *const Q4729DEMO_WEB_SITE = "https://q4729.invalid/";

AboutDialog::AboutDialog(wxWindow *parent, wxWindowID id, const wxString &title,
                         const wxPoint &pos, const wxSize &size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    this->SetSizeHints(wxDefaultSize, wxDefaultSize);

    wxBoxSizer *topSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *contentSizer = new wxBoxSizer(wxHORIZONTAL);

    wxBoxSizer *logoSizer = new wxBoxSizer(wxVERTICAL);
    // A missing logo leaves the picture empty; the box opens either way.
    m_bitmapLogo = new wxStaticBitmap(this, wxID_ANY,
                                      wxBitmap(wxT("images/velk.png"), wxBITMAP_TYPE_ANY),
                                      wxDefaultPosition, wxDefaultSize, 0);
    logoSizer->Add(m_bitmapLogo, 0, wxALL, 5);

    // One string is both the shown text and the target. Only the shown text goes through the
    // translation lookup, so a catalogue cannot change where the link leads.
    const wxString webSite = wxString::FromAscii(Q4729DEMO_WEB_SITE);
    m_hyperlinkWebSite = new wxHyperlinkCtrl(this, wxID_ANY, wxGetTranslation(webSite), webSite,
                                             wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE);
    logoSizer->Add(m_hyperlinkWebSite, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    contentSizer->Add(logoSizer, 1, wxEXPAND | wxALL, 5);

    wxBoxSizer *textSizer = new wxBoxSizer(wxVERTICAL);
    m_staticTextTitle = new wxStaticText(this, wxID_ANY, _("VELK Q4729 Demo"), wxDefaultPosition,
                                         wxDefaultSize, 0);
    m_staticTextTitle->Wrap(-1);
    m_staticTextTitle->SetFont(wxFont(16, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL,
                                      wxFONTWEIGHT_NORMAL, false, wxT("Comic Sans MS")));
    m_staticTextTitle->SetForegroundColour(wxColour(0, 0, 160));
    textSizer->Add(m_staticTextTitle, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    // The question marks stay on screen until a new label is set on this member from outside; the
    // same holds for the line below.
    m_staticTextDemoRevision = new wxStaticText(this, wxID_ANY, _("Q4729Demo rev: ???"),
                                                wxDefaultPosition, wxDefaultSize, 0);
    m_staticTextDemoRevision->Wrap(-1);
    textSizer->Add(m_staticTextDemoRevision, 0, wxALL, 5);

    m_staticTextSdkRevision = new wxStaticText(this, wxID_ANY, _("Q4729SDK rev: ???"),
                                               wxDefaultPosition, wxDefaultSize, 0);
    m_staticTextSdkRevision->Wrap(-1);
    textSizer->Add(m_staticTextSdkRevision, 0, wxALL, 5);
    contentSizer->Add(textSizer, 0, wxEXPAND, 5);

    topSizer->Add(contentSizer, 1, wxEXPAND, 5);

    // wxID_OK gives the button its stock label and lets wxDialog close the box without a handler.
    // Realize arranges the buttons added so far, so it follows AddButton.
    m_sdbSizer = new wxStdDialogButtonSizer();
    m_sdbSizerOK = new wxButton(this, wxID_OK);
    m_sdbSizer->AddButton(m_sdbSizerOK);
    m_sdbSizer->Realize();
    // Expanded across the dialog, the row is centred as well.
    topSizer->Add(m_sdbSizer, 0, wxEXPAND | wxALL, 5);

    // The dialog owns the whole sizer tree from here on. Fit sizes the window to its items, so
    // they must all be in place.
    this->SetSizer(topSizer);
    this->Layout();
    topSizer->Fit(this);
}

AboutDialog::~AboutDialog() = default;
