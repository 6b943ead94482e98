#ifndef Q4729DEMOFRAME_H
#define Q4729DEMOFRAME_H

#include "GUIFrame.h"
#include "ApplicationSettings.h"
#include "CallWorker.h"
#include "ChannelRowHost.h"
#include "SessionLog.h"
#include "ToolkitSeam.h"

#include <Q4729SDK.h>
#include <q4729core/DueTime.h>
#include <q4729core/Parameters.h>
#include <q4729core/Session.h>
#include <q4729core/Trace.h>

#include <wx/accel.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChannelPanelImpl;
class AllChannelPanelImpl;
class wxBackgroundBitmap;
class wxStaticBitmap;

// The program's main window: owns the settings record, the one device handle
// and the channel rows, and overrides the layout class's handlers. Every
// exchange with the module runs through one module session of the control
// core on that handle: the frame plugs in its log (WriteLog), its error boxes
// and its exchange hold, and hosts the rows. What the session knows the
// frame does not keep again: whether a link is open, the board variant the
// window shows and works with, and whether an exchange runs all come from
// it; the due times of the delayed sends are the core's, on a clock given
// at construction.
//
// The implementation is split by concern:
//   Q4729DemoFrame.cpp         construction, logger, view settings, idle due
//                              checks, close, size and text handlers
//   Q4729DemoFrameDevice.cpp   connection, module address, mux-out channel,
//                              read-back, export, direct command, download,
//                              saving a setup, comparing with one
//   Q4729DemoFrameDialogs.cpp  the settings and about commands
//   Q4729DemoFrameRows.cpp     the channel rows, built as they come into view
//   Q4729DemoFrameKeys.cpp     the keyboard: the menus' shortcuts wherever
//                              the focus is, the editing keys in text fields
class Q4729DemoFrame : public GUIFrame, public ChannelRowHost
{
public:
    // `clock`: what the due times of the delayed sends go by (a test gives
    // one it sets); it must outlive the frame.
    explicit Q4729DemoFrame(wxFrame *frame,
                            const q4729core::Clock &clock = q4729core::SystemClock());
    ~Q4729DemoFrame() override;

    // `kind`: q4729core::LOG_MESSAGE or q4729core::LOG_ANSWER.
    void WriteLog(const wxString &text, int kind);
    void SetStatusField(const wxString &text, int field);

    bool ConnectDevice(bool connect);
    bool SendModuleAddress();
    void ReselectMonitorChannel() override;
    bool ReadAllChannels() override;
    void ExportChannelZero(bool confirm) override;

    void SendDirectCommand();
    void DownloadCommandFile();
    // File > Save setup...: reads every channel back and writes a setup
    // file (a command file that puts a module into this state).
    void SaveSetup();
    // File > Compare with setup...: reads back the channels a setup or
    // command file sets (the core's verify, the mux-out channel selected
    // again at the end), shows them in their rows, marks every setting
    // the module holds otherwise (ChannelPanelImpl::MarkDifference), logs
    // each difference and tells the outcome in one box and status field 4.
    void CompareWithSetup();

    // Builds those of the sixteen channel rows and the "All" row that are
    // not built yet. The window builds each row as it comes into view
    // (Q4729DemoFrameRows.cpp); whatever needs every row (a connect, a
    // read-back, a test) calls this first.
    void EnsureChannelRows();
    // Builds the rows whose place is in view on the page (the first call
    // puts a placeholder in the place of every row).
    void EnsureRowsInView();
    // True once every row is built.
    bool HasChannelRows() const;
    void ApplyChannelView();
    void ShowBoardType();

    // The frame's handle, which the session works on.
    Q4729_device *GetDevice() { return &m_device; }
    bool IsConnected() const { return m_connected; }
    q4729core::ModuleSession &Session() override { return m_session; }

    // The exchange hold: held for as long as one operation with the module
    // runs (a connect, a write, a read-back, a download ...), nested freely;
    // the session holds it around each exchange, ExchangeScope around an
    // operation of several, and the session alone counts it: it tells the
    // frame when the outermost one begins and ends (BeginHold, EndHold).
    // Every log line and every error box lets the toolkit handle pending
    // events in the middle of it, so while it is held:
    // - the frame's idle handler sends nothing (a module address or mux-out
    //   send would select another channel in the middle of a write); due
    //   times that pass meanwhile go out at the first idle event after;
    // - a request to close the window is put off until the outermost one
    //   ends, so that nothing the operation uses is freed under it.
    void BeginHold() override;
    void EndHold() override;
    // Work on the window's controls that may wait for the next call to the
    // library: done while that call waits for the line (m_libraryCalls),
    // before any box, and at the latest when the outermost hold ends.
    // Under Wine every control paints its new value at once, so a row shown
    // between one command and the next would hold the next one up.
    void ShowLater(std::function<void()> show);
    void ShowWhatWaits();
    typedef ::ExchangeScope ExchangeScope;
    bool IsExchangeRunning() const override { return m_session.IsExchangeRunning(); }

protected:
    void OnClose(wxCloseEvent &event) override;
    void OnIdle(wxIdleEvent &event) override;
    void OnSize(wxSizeEvent &event) override;
    void OnQuit(wxCommandEvent &event) override;
    void OnConnect(wxCommandEvent &event) override;
    void OnExport(wxCommandEvent &event) override;
    void OnDownload(wxCommandEvent &event) override;
    void OnSaveSetup(wxCommandEvent &event) override;
    void OnCompareSetup(wxCommandEvent &event) override;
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
    // Puts the sash in place once more on the splitter's first idle event
    // (the window is laid out by then), then disconnects itself.
    void OnSplitterIdle(wxIdleEvent &event) override;

    // The menus' shortcuts as the frame's accelerator table too, and, where
    // the toolkit does not route them itself, the frame's own look-up of
    // those that are also editing keys (OnShortcutKey).
    void InstallMenuShortcuts();
    void OnShortcutKey(wxKeyEvent &event);
    // Whether the window uses Ctrl+C, Ctrl+X ... for editing text.
    bool TakesEditKeys(const wxWindow *window) const;
    static bool IsEditKey(int flags, int keyCode);

    // Error box captioned "Error" parented to this frame, then the same text
    // logged as a program message.
    void ReportError(const wxString &message);
    // The box alone (the session logs its reports itself). A text too long
    // for the screen is wrapped and cut in the box (FitBoxText); the log
    // has it whole.
    void ShowErrorBox(const wxString &message);
    // The file dialog of Download and Compare: an existing file, or empty
    // when the operator cancelled.
    wxString ChooseFileToOpen(const wxString &caption);
    // Any box of the frame's, its text fitted so.
    int ShowBox(const wxString &message, const wxString &caption, long style);
    // The outcome of the last compare in status field 4 goes at the next
    // read-back of every channel (the rows then show a newer reading).
    void EndCompareResult();
    // A setup that could not be saved: why, and that the old file is kept.
    void ReportSaveFailure(const wxString &path, const std::string &why);
    // The control core's texts through the toolkit's translation lookup.
    static std::string TranslateText(const char *text);
    // Closes the window now, or, while an operation with the module runs,
    // as soon as it is over.
    void CloseWhenIdle();
    // The toolkit sends idle events only after other events (input,
    // painting ...): with no input a due time would pass unseen. This wakes
    // the idle handling when the nearest armed due time has passed (at once
    // when one has already), by the one-shot timer m_dueWakeUp, so that the
    // idle handler sends the value on time. Called whenever a due time is
    // armed and when the outermost exchange hold ends (idle events are held
    // off while it runs). Nothing while no link is open: the connect arms it.
    void WakeIdleAtDueTimes();
    void OnDueWakeUp(wxTimerEvent &event);

    // After an exchange failed: when the session finds the link lost, the
    // window closes it (the status bar says so) and every row counts as
    // not read. True when it did.
    bool DropLinkIfLost();
    // Rows `fromChannel` to the last show values the module did not report
    // (ChannelPanelImpl::SetUnread).
    void MarkRowsUnread(int fromChannel);
    // The keys that still work while an exchange drops input (HeldKey):
    // Escape stops a stoppable operation (a download) before its next line,
    // a quit key closes the window, as soon as the operation has ended.
    void OnHeldKey(HeldKey key);
    // The stop request of a stoppable operation: set by Escape, by a quit
    // key, by a close request.
    bool StopRequested() const { return m_stopRequested || m_closeRequested; }
    // The download's report after its lines: how it ended, told in the log
    // and in one box.
    void EndDownload(const std::vector<q4729core::CommandLine> &lines,
                     q4729core::ApplyReport &report);

    // The rows' slots on the page: one per channel, then the "All" row.
    enum { ALL_ROW_SLOT = q4729core::CHANNEL_COUNT, ROW_SLOTS = q4729core::CHANNEL_COUNT + 1 };
    void PlaceRowHolders();
    // Builds the row of `slot` in its placeholder's place (nothing when
    // it is built already) and gives it the view and the link state.
    void BuildRow(int slot);
    // The view settings and the session's variant to the row of `slot`,
    // or to its placeholder: whether it shows, and its column labels.
    void ApplyViewToRow(int slot);
    bool RowShownInView(int slot) const;
    int LabelledRowSlot() const;
    ChannelPanelImpl *RowInSlot(int slot) const; // null while not built
    // The slot of the row or placeholder that holds `window`; -1: none.
    int RowSlotOf(wxWindow *window) const;
    void FitRowsPage();

    // While no link is open the session takes the settings' board variant;
    // an open link keeps the one it was opened with. The rows and the
    // status bar show the session's.
    void FollowSettingsVariant();

    // True while a link to the module is open: the session's state, read
    // where a flag is asked for. ConnectDevice opens and closes the link.
    class LinkFlag
    {
    public:
        explicit LinkFlag(const Q4729DemoFrame &frame) : m_frame(frame) {}
        operator bool() const { return m_frame.m_session.IsOpen(); }

    private:
        const Q4729DemoFrame &m_frame;
    };

    ApplicationSettings m_settings;
    // Menu shortcuts that are also text-editing keys.
    std::vector<wxAcceleratorEntry> m_editKeyShortcuts;
    ChannelPanelImpl *m_channelPanels[q4729core::CHANNEL_COUNT];
    AllChannelPanelImpl *m_allChannelsPanel;
    // The placeholder of each row not built yet (null once built).
    wxWindow *m_rowHolders[ROW_SLOTS];
    bool m_rowHoldersPlaced;  // the page holds a row or a placeholder in every slot
    int m_rowHolderHeight;    // a placeholder's: a row's height without column labels
    bool m_rowsInViewQueued;  // a placeholder on screen asked for EnsureRowsInView
    int m_valueFieldHeight;   // the first row's spin controls' height; -1: no row yet
    LinkFlag m_connected;
    Q4729_device m_device;
    q4729core::DueTime m_moduleAddressDue;
    q4729core::DueTime m_muxOutDue;
    wxTimer m_dueWakeUp;      // wakes the idle handling at a due time; sends nothing
    SessionLog m_sessionLog;  // every log line, time-stamped, on file
    bool m_closeRequested;    // a close came while an exchange was held
    bool m_stoppable;         // the operation that runs ends at a stop request
    bool m_stopRequested;     // ... and Escape asked for one
    // While a download runs, the box of a line whose exchange lost the link
    // (or found the serial lock held) is kept here: the download ends there
    // and says so in one box with it.
    bool m_holdLinkBoxes;
    wxString m_heldBox;
    wxString m_compareResult; // what status field 4 says of the last compare; empty: nothing
    std::unique_ptr<wxEventBlocker> m_idleHold; // while held: no idle events
    int m_moduleAddressSent;  // last module address the module took; -1: none
    bool m_sizeRestored;      // the window took the size of the last run

    // The session's sinks: log lines to WriteLog, reports to an error box.
    class SessionSinks : public q4729core::LogSink, public q4729core::ErrorSink
    {
    public:
        explicit SessionSinks(Q4729DemoFrame &frame) : m_frame(frame) {}
        void WriteLog(const std::string &text, int kind) override;
        void ReportError(const std::string &message) override;

    private:
        Q4729DemoFrame &m_frame;
    };
    SessionSinks m_sinks;
    // Runs the session's library calls off the window's thread, the window
    // handling what is pending meanwhile as a log line lets it (input
    // dropped): it repaints while the line is busy, and the next command
    // goes out as soon as the answer is in. Outlives the session.
    CallWorker m_libraryCalls;
    std::vector<std::function<void()>> m_waitingToShow; // ShowLater
    // The wire trace named by Q4729_TRACE; null when unset.
    std::unique_ptr<q4729core::TraceFile> m_trace;
    q4729core::ModuleSession m_session;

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
