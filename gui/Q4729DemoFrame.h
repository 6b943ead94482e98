#ifndef Q4729DEMOFRAME_H
#define Q4729DEMOFRAME_H

#include "GUIFrame.h"
#include "ApplicationSettings.h"
#include "SessionLog.h"

#include <Q4729SDK.h>

#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/string.h>

class ChannelPanelImpl;
class AllChannelPanelImpl;
class wxBackgroundBitmap;
class wxStaticBitmap;

// The program's main window: owns the settings record, the one device handle
// and the channel rows, and overrides the layout class's handlers.
//
// The implementation is split by concern:
//   Q4729DemoFrame.cpp         construction, logger, view settings, idle due
//                              checks, close, size and text handlers
//   Q4729DemoFrameDevice.cpp   connection, module address, mux-out channel,
//                              read-back, export, direct command, download
//   Q4729DemoFrameDialogs.cpp  the settings and about commands
class Q4729DemoFrame : public GUIFrame
{
public:
    explicit Q4729DemoFrame(wxFrame *frame);
    ~Q4729DemoFrame() override;

    // Log kinds of WriteLog.
    enum { LOG_MESSAGE = 0, LOG_ANSWER = 1 };

    void WriteLog(const wxString &text, int kind);
    void SetStatusField(const wxString &text, int field);

    bool ConnectDevice(bool connect);
    bool SendModuleAddress();
    void ReselectMonitorChannel();
    bool ReadAllChannels();
    void ExportChannelZero(bool confirm);

    void SendDirectCommand();
    void DownloadCommandFile();

    void ApplyChannelView();
    void ShowBoardType();

    // The rows reach the frame's handle through this pointer.
    Q4729_device *GetDevice() { return &m_device; }
    bool IsConnected() const { return m_connected; }

    // Held for as long as one operation with the module runs (a connect, a
    // write, a read-back, a download ...), nested freely. Every log line and
    // every error box lets the toolkit handle pending events in the middle
    // of it, so while one is held:
    // - the frame's idle handler sends nothing (a module address or mux-out
    //   send would select another channel in the middle of a write); due
    //   times that pass meanwhile go out at the first idle event after;
    // - a request to close the window is put off until the outermost one
    //   ends, so that nothing the operation uses is freed under it.
    class ExchangeScope
    {
    public:
        explicit ExchangeScope(Q4729DemoFrame &frame);
        ~ExchangeScope();
        ExchangeScope(const ExchangeScope &) = delete;
        ExchangeScope &operator=(const ExchangeScope &) = delete;

    private:
        Q4729DemoFrame &m_frame;
        wxEventBlocker m_idleHold;
    };
    bool IsExchangeRunning() const { return m_exchangeDepth > 0; }

protected:
    void OnClose(wxCloseEvent &event) override;
    void OnIdle(wxIdleEvent &event) override;
    void OnSize(wxSizeEvent &event) override;
    void OnQuit(wxCommandEvent &event) override;
    void OnConnect(wxCommandEvent &event) override;
    void OnExport(wxCommandEvent &event) override;
    void OnDownload(wxCommandEvent &event) override;
    void OnSettings(wxCommandEvent &event) override;
    void OnAbout(wxCommandEvent &event) override;
    void OnQuitTool(wxCommandEvent &event) override;
    void OnConnectTool(wxCommandEvent &event) override;
    void OnExportTool(wxCommandEvent &event) override;
    void OnDownloadTool(wxCommandEvent &event) override;
    void OnSettingsTool(wxCommandEvent &event) override;
    void OnAboutTool(wxCommandEvent &event) override;
    void OnModuleAddressChange(wxSpinEvent &event) override;
    void OnMuxOutChange(wxSpinEvent &event) override;
    void OnDirectCommandText(wxCommandEvent &event) override;
    void OnDirectCommandEnter(wxCommandEvent &event) override;
    void OnSend(wxCommandEvent &event) override;

    // Error box captioned "Error" parented to this frame, then the same text
    // logged as a program message.
    void ReportError(const wxString &message);
    // The device's last answer logged as a module answer (empty when none).
    void LogAnswer();
    // Closes the window now, or, while an operation with the module runs,
    // as soon as it is over.
    void CloseWhenIdle();

    ApplicationSettings m_settings;
    ChannelPanelImpl *m_channelPanels[16];
    AllChannelPanelImpl *m_allChannelsPanel;
    bool m_connected;
    Q4729_device m_device;
    wxDateTime m_moduleAddressDue;
    wxDateTime m_muxOutDue;
    SessionLog m_sessionLog;  // every log line, time-stamped, on file
    int m_exchangeDepth;      // ExchangeScopes held
    bool m_closeRequested;    // a close came while one was held

    // The logo painter pushed onto the tool bar (popped and freed by the
    // destructor), and the picture control that shows the logo where the
    // toolkit paints tool bars without erase events (null elsewhere, and
    // when the logo could not be read).
    wxBackgroundBitmap *m_logoPainter;
    wxStaticBitmap *m_logo;
};

// The program version shown in status field 0 and the about box.
extern const char *const Q4729DEMO_VERSION;

#endif // Q4729DEMOFRAME_H
