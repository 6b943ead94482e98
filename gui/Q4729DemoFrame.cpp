#include "Q4729DemoFrame.h"

#include "AllChannelPanelImpl.h"
#include "ChannelPanelImpl.h"
#include "ToolkitSeam.h"
#include "WindowState.h"
#include "wxBackgroundBitmap.h"

#include <q4729core/Parameters.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/statbmp.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include <cstdint>
#include <cstring>

// The project version, from CMake (gui/CMakeLists.txt).
const char *const Q4729DEMO_VERSION = Q4729_VERSION;

namespace
{
// Text colours of the two log kinds.
const wxColour LOG_MESSAGE_COLOUR(48, 48, 48);
const wxColour LOG_ANSWER_COLOUR(16, 16, 255);

// The window's first size: a whole channel row and the log in view on a
// 1280 x 800 screen (the layout's 800 x 600 cuts off the rows' buttons).
const wxSize START_SIZE(960, 700);

} // namespace

Q4729DemoFrame::Q4729DemoFrame(wxFrame *frame, const q4729core::Clock &clock)
    : GUIFrame(frame, 1000, _("VELK Q4729 demo"), wxDefaultPosition, START_SIZE),
      m_allChannelsPanel(nullptr),
      m_rowHolders(),
      m_rowHoldersPlaced(false),
      m_rowHolderHeight(0),
      m_rowsInViewQueued(false),
      m_valueFieldHeight(-1),
      m_connected(*this),
      m_moduleAddressDue(clock),
      m_muxOutDue(clock),
      m_dueWakeUp(this),
      m_closeRequested(false),
      m_stoppable(false),
      m_stopRequested(false),
      m_holdLinkBoxes(false),
      m_moduleAddressSent(-1),
      m_sizeRestored(false),
      m_sinks(*this),
      m_libraryCalls([this] {
          // What waits for the line's next wait first (ShowLater), then
          // what is pending.
          ShowWhatWaits();
          YieldDroppingInput();
      }),
      m_session(&m_device, &m_sinks, &m_sinks),
      m_logoPainter(nullptr),
      m_logo(nullptr)
{
    // The menus' keys wherever the focus is (see Q4729DemoFrameKeys.cpp),
    // and those that still work while an exchange runs.
    InstallMenuShortcuts();
    SetHeldKeyHandler([this](HeldKey key) { OnHeldKey(key); });

    // A cleared handle, as Q4729_open expects it; the session gives it the
    // settings' variant once they are read, and the rows read it from there
    // when they are built.
    std::memset(&m_device, 0, sizeof(m_device));
    m_session.SetHold(this);
    m_session.SetCallRunner(&m_libraryCalls);
    m_session.SetTranslate(TranslateText);
    for (ChannelPanelImpl *&panel : m_channelPanels)
        panel = nullptr;

    // The logo at the right end of the tool bar.
    wxBitmap logo(wxT("images/velk.png"), wxBITMAP_TYPE_PNG);
    m_logoPainter = new wxBackgroundBitmap(logo, this);
    m_toolBar->PushEventHandler(m_logoPainter);
    m_logo = wxBackgroundBitmap::ShowOnToolBar(m_toolBar, logo);

    // No link yet.
    m_toolBar->EnableTool(idToolExport, m_connected);
    m_toolBar->EnableTool(idToolDownload, m_connected);
    m_buttonSend->Enable(m_connected);

    WriteLog(_("Application started"), q4729core::LOG_MESSAGE);

    m_settings.Load();
    WriteLog(_("Application settings read."), q4729core::LOG_MESSAGE);
    if (ApplicationSettings::IsStoreTooLarge())
        WriteLog(_("The settings file is far too large to be one and was not read: ") +
                     ApplicationSettings::StorePath(),
                 q4729core::LOG_MESSAGE);
    if (ApplicationSettings::IsStoreNoFile())
        WriteLog(_("The settings file is not a regular file and was not read: ") +
                     ApplicationSettings::StorePath(),
                 q4729core::LOG_MESSAGE);

    // With Q4729_TRACE naming a file, every byte on the wire is traced
    // there, as q4729ctl --trace writes it.
    const std::string tracePath = q4729core::TraceFileFromEnvironment();
    if (!tracePath.empty())
    {
        m_trace.reset(new q4729core::TraceFile(tracePath));
        if (m_trace->IsOpen())
            m_session.SetTrace(m_trace.get());
        else
            WriteLog(_("Unable to open the trace file: ") + wxString::FromUTF8(tracePath),
                     q4729core::LOG_MESSAGE);
    }

    ApplyChannelView();

    SetStatusField(wxString(_("Q4729Demo ")) + wxString::FromAscii(Q4729DEMO_VERSION), 0);
    ShowBoardType();

    m_spinCtrlModuleAddress->SetValue(m_settings.m_defaultModuleAddress);
    m_spinCtrlMuxOut->SetValue(m_settings.m_defaultMuxOut);

    // Both are due now: the first idle event after a connect sends them.
    m_moduleAddressDue.ArmNow();
    m_muxOutDue.ArmNow();
    Bind(wxEVT_TIMER, &Q4729DemoFrame::OnDueWakeUp, this, m_dueWakeUp.GetId());

    // A size, position and sash the operator left last time.
    m_sizeRestored = RestoreWindowState(this, m_splitter);

    // The channel rows are most of what the window is made of: the window
    // shows itself first and builds the rows in view once it has painted
    // (the others as they come into view, or at once for whatever needs
    // them all).
    Bind(wxEVT_SHOW, [this](wxShowEvent &event) {
        event.Skip();
        if (event.IsShown() && !HasChannelRows())
            CallAfterFirstPaint(this, [this] { EnsureRowsInView(); });
    });

    // The keyboard focus starts on the pages, where the shortcuts are the
    // menu's (in the log Ctrl+C would copy, not connect).
    m_notebookUpper->SetFocus();
}

Q4729DemoFrame::~Q4729DemoFrame()
{
    SetHeldKeyHandler(nullptr);
    SaveWindowState(this, m_splitter);

    // The tool bar must not outlive its pushed handler.
    if (m_logoPainter != nullptr)
    {
        m_toolBar->RemoveEventHandler(m_logoPainter);
        delete m_logoPainter;
        m_logoPainter = nullptr;
    }
}

void Q4729DemoFrame::WriteLog(const wxString &text, int kind)
{
    if (!m_settings.m_isLoggerEnabled)
        return;

    const wxColour &colour = kind == q4729core::LOG_ANSWER ? LOG_ANSWER_COLOUR : LOG_MESSAGE_COLOUR;

    // Trailing white space goes; line breaks inside become lines of their
    // own, with CR LF and lone CR taken as one break each, as in typed text.
    wxString line(text);
    line.Trim(true);
    line = wxTextFile::Translate(line, wxTextFileType_Unix);
    wxArrayString lines;
    size_t from = 0;
    for (size_t lineFeed = line.find(wxT('\n')); lineFeed != wxString::npos;
         lineFeed = line.find(wxT('\n'), from))
    {
        lines.push_back(line.substr(from, lineFeed - from));
        from = lineFeed + 1;
    }
    lines.push_back(line.substr(from));
    m_richTextLog->AppendLines(lines, colour);
    for (const wxString &one : lines)
    {
        if (!m_sessionLog.Write(std::string(one.utf8_str()), kind))
        {
            // Said once, in the pane only; the program goes on without it.
            const std::string failed = m_sessionLog.TakeFailure();
            if (!failed.empty())
                m_richTextLog->AppendLine(_("The session log file cannot be written: ") +
                                              wxString::FromUTF8(failed.c_str()),
                                          LOG_MESSAGE_COLOUR);
        }
    }

    // Show the line at once, even in the middle of a long operation: in an
    // exchange, the wait of its next call to the library shows it (the
    // session's calls run off this thread while it handles what is pending,
    // m_libraryCalls), so that the painting does not hold the next command
    // up; otherwise now.
    if (!m_session.IsExchangeRunning())
        YieldDroppingInput();
}

void Q4729DemoFrame::SetStatusField(const wxString &text, int field)
{
    m_statusBar->SetStatusText(text, field);
}

void Q4729DemoFrame::MarkRowsUnread(int fromChannel)
{
    for (int channel = fromChannel; channel < q4729core::CHANNEL_COUNT; ++channel)
        if (m_channelPanels[channel] != nullptr)
            m_channelPanels[channel]->SetUnread(true);
}

bool Q4729DemoFrame::DropLinkIfLost()
{
    if (!m_connected || m_session.LastFault().fault != q4729core::Fault::LINK_LOST)
        return false;
    const wxString device = m_settings.m_deviceId;
    WriteLog(_("The link to the module is lost: ") + device, q4729core::LOG_MESSAGE);
    // Nothing the rows show is known to be the module's any more (it may
    // have been switched off and on).
    MarkRowsUnread(0);
    if (ConnectDevice(false))
        SetStatusField(_("LINK LOST: ") + device, 2);
    return true;
}

void Q4729DemoFrame::ApplyChannelView()
{
    // The rows work with the session's variant: the settings' one while no
    // link is open, an open link's own otherwise.
    FollowSettingsVariant();

    const bool loggerVisible = m_settings.m_isLoggerVisible;
    m_panelLower->Show(loggerVisible);
    if (loggerVisible)
    {
        if (!m_splitter->IsSplit())
            m_splitter->SplitHorizontally(m_panelUpper, m_panelLower, 200);
    }
    else if (m_splitter->IsSplit())
    {
        m_splitter->Unsplit(m_panelLower);
    }

    // Rows built later take the view as they are built.
    if (m_rowHoldersPlaced)
    {
        for (int slot = 0; slot < ROW_SLOTS; ++slot)
            ApplyViewToRow(slot);
        FitRowsPage();
    }
    Layout();
    // The rows the view brings into sight.
    if (m_rowHoldersPlaced)
        EnsureRowsInView();
    // A pane shown again is drawn anew.
    if (loggerVisible)
        m_panelLower->Refresh();
}

void Q4729DemoFrame::ShowBoardType()
{
    // Variant names are shown as they are, untranslated.
    const int boardType = m_session.BoardType();
    if (q4729core::IsKnownBoard(boardType))
        SetStatusField(wxString::FromAscii(q4729core::BoardName(boardType)), 3);
}

void Q4729DemoFrame::FollowSettingsVariant()
{
    // (Refused while a link is open.)
    m_session.SetBoardType(m_settings.m_boardType);
}

std::string Q4729DemoFrame::TranslateText(const char *text)
{
    return std::string(wxGetTranslation(wxString::FromUTF8(text)).utf8_str());
}

// The session tells the outermost hold only.
void Q4729DemoFrame::BeginHold()
{
    m_idleHold.reset(new wxEventBlocker(this, wxEVT_IDLE));
}

void Q4729DemoFrame::ShowLater(std::function<void()> show)
{
    m_waitingToShow.push_back(std::move(show));
}

void Q4729DemoFrame::ShowWhatWaits()
{
    // Taken out first: showing lets nothing new in, but a nested pump
    // must not run the same work twice.
    std::vector<std::function<void()>> work;
    work.swap(m_waitingToShow);
    for (const std::function<void()> &show : work)
        show();
}

void Q4729DemoFrame::EndHold()
{
    ShowWhatWaits();
    m_idleHold.reset();
    if (!m_closeRequested)
    {
        // A due time armed or passed while idle events were held off.
        WakeIdleAtDueTimes();
    }
    else
    {
        // Nothing below the outermost operation is running any more; the
        // frame itself goes at the next idle time, after the handler that
        // holds the exchange has returned.
        m_closeRequested = false;
        Destroy();
        // The deletion happens in an idle round; this may be the end of
        // one (the idle sends), and no further event may come to start
        // another.
        wxWakeUpIdle();
    }
}

void Q4729DemoFrame::SessionSinks::WriteLog(const std::string &text, int kind)
{
    m_frame.WriteLog(wxString::FromUTF8(text.data(), text.size()), kind);
}

void Q4729DemoFrame::SessionSinks::ReportError(const std::string &message)
{
    const wxString text = wxString::FromUTF8(message.data(), message.size());
    if (m_frame.m_holdLinkBoxes)
    {
        // A line of a download whose exchange found the link gone (or the
        // serial lock held): the download ends at it, and its box says so.
        const q4729core::Fault fault = m_frame.m_session.LastFault().fault;
        if (fault == q4729core::Fault::LINK_LOST || fault == q4729core::Fault::LOCK_HELD)
        {
            m_frame.m_heldBox = text;
            return;
        }
    }
    m_frame.ShowErrorBox(text);
}

void Q4729DemoFrame::OnHeldKey(HeldKey key)
{
    if (key == HeldKey::STOP)
    {
        if (m_stoppable)
            m_stopRequested = true;
        return;
    }
    // Quit: at once when nothing runs, else as soon as the operation is
    // over, which a stoppable one is at its next line.
    if (IsExchangeRunning())
        m_closeRequested = true;
    else
        CallAfter(&Q4729DemoFrame::CloseWhenIdle);
}

void Q4729DemoFrame::CloseWhenIdle()
{
    if (IsExchangeRunning())
        m_closeRequested = true;
    else
        Destroy();
}

void Q4729DemoFrame::OnClose(wxCloseEvent &event)
{
    // Destroying the frame while an operation runs would free the rows and
    // the handle under it (the log's event processing would delete it at
    // once): put the close off instead.
    if (IsExchangeRunning() && event.CanVeto())
    {
        event.Veto();
        m_closeRequested = true;
        return;
    }
    Destroy();
}

void Q4729DemoFrame::OnQuit(wxCommandEvent &)
{
    CloseWhenIdle();
}

void Q4729DemoFrame::OnIdle(wxIdleEvent &event)
{
    // While no link is open a passed due time stays armed, so the value
    // goes out at the first idle event after the next connect. A due time
    // passes only once its whole delay is surely over (see DueTime).
    const bool moduleAddressDue = m_connected && m_moduleAddressDue.IsDue();
    const bool muxOutDue = m_connected && m_muxOutDue.IsDue();
    if (moduleAddressDue || muxOutDue)
    {
        ExchangeScope exchange(*this);
        // Sent, or failed: disarmed either way.
        if (moduleAddressDue)
        {
            SendModuleAddress();
            ReadAllChannels();
            m_moduleAddressDue.Disarm();
        }
        // (Still connected: the read-back may have lost the link.)
        if (muxOutDue && m_connected)
        {
            ReselectMonitorChannel();
            m_muxOutDue.Disarm();
        }
    }

    event.Skip();
}

void Q4729DemoFrame::WakeIdleAtDueTimes()
{
    if (!m_connected)
        return;
    // The nearest due time that is armed.
    int64_t wait = -1;
    for (const q4729core::DueTime *due : {&m_moduleAddressDue, &m_muxOutDue})
    {
        const int64_t untilPassed = due->MsUntilDue();
        if (untilPassed >= 0 && (wait < 0 || untilPassed < wait))
            wait = untilPassed;
    }
    if (wait == 0)
        wxWakeUpIdle();
    else if (wait > 0)
        m_dueWakeUp.StartOnce(static_cast<int>(wait));
}

void Q4729DemoFrame::OnDueWakeUp(wxTimerEvent &)
{
    // Passed: an idle round now. Not yet (the timer and the clock of the
    // due times disagree by a little, or a test's clock has not moved): the
    // timer again for the rest.
    WakeIdleAtDueTimes();
}

void Q4729DemoFrame::OnSplitterIdle(wxIdleEvent &)
{
    m_splitter->SetSashPosition(300);
    m_splitter->Disconnect(wxEVT_IDLE, wxIdleEventHandler(Q4729DemoFrame::OnSplitterIdle), nullptr,
                           this);
}

void Q4729DemoFrame::OnSize(wxSizeEvent &event)
{
    // Paint the logo again at the new right end.
    m_toolBar->Refresh(true);
    event.Skip();
}

void Q4729DemoFrame::OnModuleAddressChange(wxSpinEvent &)
{
    m_moduleAddressDue.ArmAfter(q4729core::SEND_DELAY_MS);
    WakeIdleAtDueTimes();
}

void Q4729DemoFrame::OnMuxOutChange(wxSpinEvent &)
{
    m_muxOutDue.ArmAfter(q4729core::SEND_DELAY_MS);
    WakeIdleAtDueTimes();
}

void Q4729DemoFrame::OnDirectCommandText(wxCommandEvent &event)
{
    // Red until sent.
    m_textCtrlDirectCommand->SetForegroundColour(wxColour(240, 0, 0, wxALPHA_OPAQUE));
    m_textCtrlDirectCommand->Refresh(true);
    event.Skip();
}

void Q4729DemoFrame::OnConnect(wxCommandEvent &)
{
    ConnectDevice(!m_connected);
}

void Q4729DemoFrame::OnExport(wxCommandEvent &)
{
    ExportChannelZero(true);
}

void Q4729DemoFrame::OnDownload(wxCommandEvent &)
{
    DownloadCommandFile();
}

void Q4729DemoFrame::OnSaveSetup(wxCommandEvent &)
{
    SaveSetup();
}

void Q4729DemoFrame::OnCompareSetup(wxCommandEvent &)
{
    CompareWithSetup();
}

void Q4729DemoFrame::OnDirectCommandEnter(wxCommandEvent &)
{
    SendDirectCommand();
}

void Q4729DemoFrame::OnSend(wxCommandEvent &)
{
    SendDirectCommand();
}

// A tool does what its menu item does: each tool's handler is its menu
// item's, so the two never part.
void Q4729DemoFrame::OnQuitTool(wxCommandEvent &event)
{
    OnQuit(event);
}

void Q4729DemoFrame::OnConnectTool(wxCommandEvent &event)
{
    OnConnect(event);
}

void Q4729DemoFrame::OnExportTool(wxCommandEvent &event)
{
    OnExport(event);
}

void Q4729DemoFrame::OnDownloadTool(wxCommandEvent &event)
{
    OnDownload(event);
}

void Q4729DemoFrame::OnSettingsTool(wxCommandEvent &event)
{
    OnSettings(event);
}

void Q4729DemoFrame::OnAboutTool(wxCommandEvent &event)
{
    OnAbout(event);
}
