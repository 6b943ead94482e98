#include "WindowState.h"

#include "SessionLog.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/persist.h>
#include <wx/persist/toplevel.h>
#include <wx/splitter.h>

#include <memory>

namespace
{
const wxString SASH_KEY = wxT("/Splitter/Sash");

// Persistent windows keep their state in a file of this program's own.
class StateManager : public wxPersistenceManager
{
public:
    wxConfigBase *GetConfig() const override
    {
        if (!m_config)
        {
            const wxString folder = wxString::FromUTF8(SessionLog::Folder().c_str());
            wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
            m_config.reset(new wxFileConfig(wxEmptyString, wxEmptyString,
                                            folder + wxT("/window.ini"), wxEmptyString,
                                            wxCONFIG_USE_LOCAL_FILE));
        }
        return m_config.get();
    }

    // Written now, and read again from the file next time (the folder may
    // change between windows: tests set HOME per test).
    void Flush()
    {
        if (m_config)
        {
            wxLogNull quiet; // a state that cannot be kept is no error
            m_config->Flush();
            m_config.reset();
        }
    }

private:
    mutable std::unique_ptr<wxFileConfig> m_config;
};

StateManager &Manager()
{
    static StateManager manager;
    static bool installed = false;
    if (!installed)
    {
        wxPersistenceManager::Set(manager);
        installed = true;
    }
    return manager;
}
} // namespace

void RestoreWindowState(wxTopLevelWindow *window, wxSplitterWindow *splitter)
{
    StateManager &manager = Manager();
    wxLogNull quiet;
    manager.RegisterAndRestore(window);
    long sash = 0;
    if (splitter != nullptr && manager.GetConfig()->Read(SASH_KEY, &sash) && sash > 0)
    {
        // The layout puts the sash in place at its first idle time; the
        // stored one goes in after that.
        // (Handlers bound later run first: this one skips the first idle
        // event, which the layout's handler uses, and acts on the second.)
        auto idleEvents = std::make_shared<int>(0);
        splitter->Bind(wxEVT_IDLE, [splitter, sash, idleEvents](wxIdleEvent &event) {
            event.Skip();
            if (++*idleEvents == 2 && splitter->IsSplit())
                splitter->SetSashPosition(static_cast<int>(sash));
        });
    }
    manager.Flush();
}

void SaveWindowState(wxTopLevelWindow *window, wxSplitterWindow *splitter)
{
    StateManager &manager = Manager();
    wxLogNull quiet;
    manager.SaveAndUnregister(window);
    if (splitter != nullptr && splitter->IsSplit())
        manager.GetConfig()->Write(SASH_KEY, static_cast<long>(splitter->GetSashPosition()));
    manager.Flush();
}
