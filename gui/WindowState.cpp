#include "WindowState.h"

#include "SessionLog.h"

#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/splitter.h>
#include <wx/toplevel.h>

#include <memory>

namespace
{
const wxString X_KEY = wxT("/Window/x");
const wxString Y_KEY = wxT("/Window/y");
const wxString WIDTH_KEY = wxT("/Window/w");
const wxString HEIGHT_KEY = wxT("/Window/h");
const wxString MAXIMIZED_KEY = wxT("/Window/Maximized");
const wxString SASH_KEY = wxT("/Splitter/Sash");

// The state file, read afresh at every use (a test sets HOME per test; the
// program itself uses it twice, at start and at the end).
std::unique_ptr<wxFileConfig> OpenState()
{
    const wxString folder = wxString::FromUTF8(SessionLog::Folder().c_str());
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    return std::unique_ptr<wxFileConfig>(new wxFileConfig(
        wxEmptyString, wxEmptyString, folder + wxFILE_SEP_PATH + wxT("window.ini"), wxEmptyString,
        wxCONFIG_USE_LOCAL_FILE));
}
} // namespace

bool RestoreWindowState(wxTopLevelWindow *window, wxSplitterWindow *splitter)
{
    wxLogNull quiet; // a state that cannot be read is no error
    std::unique_ptr<wxFileConfig> state = OpenState();

    long x = 0, y = 0, width = 0, height = 0;
    const bool sized = state->Read(WIDTH_KEY, &width) && state->Read(HEIGHT_KEY, &height) &&
                       width > 0 && height > 0;
    if (sized)
    {
        window->SetSize(wxSize(static_cast<int>(width), static_cast<int>(height)));
        // Only where a display still shows it (a screen may have gone).
        if (state->Read(X_KEY, &x) && state->Read(Y_KEY, &y) &&
            wxDisplay::GetFromPoint(wxPoint(static_cast<int>(x), static_cast<int>(y))) != wxNOT_FOUND)
            window->Move(static_cast<int>(x), static_cast<int>(y));
    }
    if (state->ReadBool(MAXIMIZED_KEY, false))
        window->Maximize();

    long sash = 0;
    if (splitter != nullptr && state->Read(SASH_KEY, &sash) && sash > 0)
    {
        // The layout puts the sash in place at its first idle time; the
        // stored one goes in after that. (Handlers bound later run first:
        // this one skips the first idle event, which the layout's handler
        // uses, and acts on the second.)
        auto idleEvents = std::make_shared<int>(0);
        splitter->Bind(wxEVT_IDLE, [splitter, sash, idleEvents](wxIdleEvent &event) {
            event.Skip();
            if (++*idleEvents == 2 && splitter->IsSplit())
                splitter->SetSashPosition(static_cast<int>(sash));
        });
    }
    return sized;
}

void SaveWindowState(wxTopLevelWindow *window, wxSplitterWindow *splitter)
{
    wxLogNull quiet; // a state that cannot be kept is no error
    std::unique_ptr<wxFileConfig> state = OpenState();
    const bool maximized = window->IsMaximized();
    state->Write(MAXIMIZED_KEY, maximized);
    // A maximised or iconised window keeps the size it had before.
    if (!maximized && !window->IsIconized())
    {
        const wxRect rect = window->GetRect();
        state->Write(X_KEY, static_cast<long>(rect.x));
        state->Write(Y_KEY, static_cast<long>(rect.y));
        state->Write(WIDTH_KEY, static_cast<long>(rect.width));
        state->Write(HEIGHT_KEY, static_cast<long>(rect.height));
    }
    if (splitter != nullptr && splitter->IsSplit())
        state->Write(SASH_KEY, static_cast<long>(splitter->GetSashPosition()));
    state->Flush();
}
