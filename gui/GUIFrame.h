/*
 * Gives a derived window its controls as protected members and its events as virtual handlers to
 * override. The constructor sets the members and connects the handlers by their names in this
 * class; as the calls are virtual, an override is reached without connecting anything again. The
 * ids tie menu entries and tools to their handlers.
 */
#ifndef GUIFRAME_H
#define GUIFRAME_H

#include "LogView.h"

#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/button.h>
#include <wx/toolbar.h>

// Layout of the main window: builds the menus, tool bar, status bar, the
// splitter with its two notebooks and the controls, and connects 23 events
// to virtual handlers that only Skip: 22 of the frame, its menu items, tools
// and controls, and the splitter's idle event (OnSplitterIdle). Behaviour,
// the keyboard's routing included, lives in Q4729DemoFrame.
class GUIFrame : public wxFrame
{
public:
    // Menu entries and tools all report to the frame with one event type, so their numbers must
    // differ; they need not be consecutive. The spin controls, the text field and the button are
    // connected directly, and their ids play no part in choosing the handler.
    enum
    {
        idMenuQuit = 1001,
        idMenuConnect = 1002,
        idMenuExport = 1003,
        idMenuDownload = 1004,
        idMenuSettings = 1005,
        idMenuAbout = 1006,
        idToolBar = 1007,
        idToolQuit = 1008,
        idToolConnect = 1009,
        idToolExport = 1010,
        idToolDownload = 1011,
        idToolSettings = 1012,
        idToolAbout = 1013,
        idModuleAddress = 1014,
        idMuxOut = 1015,
        idDirectCommand = 1016,
        idSend = 1017,
        idMenuSaveSetup = 1018,
        idMenuCompareSetup = 1027,
    };

    // The default title is translated anew at each call, so the language has to be set up before
    // the frame is made. The size is meant for 96 DPI: 800 by 600 becomes 1200 by 900 at 144 DPI
    // on Windows. A size with a default part is not scaled.
    GUIFrame(wxWindow *parent, wxWindowID id = 1000,
             const wxString &title = _("VELK Q4729 demo"),
             const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxSize(800, 600),
             long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~GUIFrame() override;

protected:
    // Set in the constructor and owned by the window tree, not by this class: a derived class may
    // use these pointers but must not delete them.
    wxMenuBar *m_menubar;
    wxMenu *m_menuFile;
    wxMenuItem *m_menuItemSaveSetup;
    wxMenuItem *m_menuItemCompareSetup;
    wxMenu *m_menuTools;
    wxMenuItem *m_menuItemConnect;
    wxMenuItem *m_menuItemExport;
    wxMenuItem *m_menuItemDownload;
    wxMenu *m_menuHelp;
    wxToolBar *m_toolBar;
    wxStatusBar *m_statusBar;
    wxSplitterWindow *m_splitter;
    wxPanel *m_panelUpper;
    wxNotebook *m_notebookUpper;
    wxScrolledWindow *m_channelsPage;
    wxBoxSizer *m_channelsSizer;
    wxScrolledWindow *m_miscPage;
    wxStaticText *m_staticTextModuleAddress;
    wxSpinCtrl *m_spinCtrlModuleAddress;
    wxStaticText *m_staticTextMuxOut;
    wxSpinCtrl *m_spinCtrlMuxOut;
    wxStaticText *m_staticTextDirectCommand;
    wxTextCtrl *m_textCtrlDirectCommand;
    wxButton *m_buttonSend;
    wxPanel *m_panelLower;
    wxNotebook *m_notebookLower;
    wxPanel *m_loggerPage;
    // A LogView despite the name: lines go in through AppendLine and AppendLines, not through a
    // rich text control's calls.
    LogView *m_richTextLog;

    // Skip passes an event on to the toolkit's own handling. For a close that means destroying the
    // window, so an override that wants to keep it open leaves Skip out.
    virtual void OnClose(wxCloseEvent &event) { event.Skip(); }
    virtual void OnIdle(wxIdleEvent &event) { event.Skip(); }
    virtual void OnSize(wxSizeEvent &event) { event.Skip(); }
    virtual void OnQuit(wxCommandEvent &event) { event.Skip(); }
    virtual void OnConnect(wxCommandEvent &event) { event.Skip(); }
    virtual void OnExport(wxCommandEvent &event) { event.Skip(); }
    virtual void OnDownload(wxCommandEvent &event) { event.Skip(); }
    virtual void OnSaveSetup(wxCommandEvent &event) { event.Skip(); }
    virtual void OnCompareSetup(wxCommandEvent &event) { event.Skip(); }
    virtual void OnSettings(wxCommandEvent &event) { event.Skip(); }
    virtual void OnAbout(wxCommandEvent &event) { event.Skip(); }
    virtual void OnQuitTool(wxCommandEvent &event) { event.Skip(); }
    virtual void OnConnectTool(wxCommandEvent &event) { event.Skip(); }
    virtual void OnExportTool(wxCommandEvent &event) { event.Skip(); }
    virtual void OnDownloadTool(wxCommandEvent &event) { event.Skip(); }
    virtual void OnSettingsTool(wxCommandEvent &event) { event.Skip(); }
    virtual void OnAboutTool(wxCommandEvent &event) { event.Skip(); }
    virtual void OnModuleAddressChange(wxSpinEvent &event) { event.Skip(); }
    virtual void OnMuxOutChange(wxSpinEvent &event) { event.Skip(); }
    virtual void OnDirectCommandText(wxCommandEvent &event) { event.Skip(); }
    virtual void OnDirectCommandEnter(wxCommandEvent &event) { event.Skip(); }
    virtual void OnSend(wxCommandEvent &event) { event.Skip(); }
    // The splitter's idle events, connected right after the splitter is
    // made (the sash's place once the window is laid out).
    virtual void OnSplitterIdle(wxIdleEvent &event) { event.Skip(); }
};

#endif // GUIFRAME_H
