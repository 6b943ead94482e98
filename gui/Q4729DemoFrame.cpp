#include "Q4729DemoFrame.h"

#include "AllChannelPanelImpl.h"
#include "ChannelPanelImpl.h"
#include "wxBackgroundBitmap.h"

#include <wx/bitmap.h>
#include <wx/richtext/richtextbuffer.h>
#include <wx/statbmp.h>
#include <wx/textfile.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <cstring>

#include <memory>

const char *const Q4729DEMO_VERSION = "1.1.0";

namespace
{
// Text colours of the two log kinds.
const wxColour LOG_MESSAGE_COLOUR(48, 48, 48);
const wxColour LOG_ANSWER_COLOUR(16, 16, 255);

// A changed module address or mux-out channel is sent this long after the
// last change.
const long SEND_DELAY_MS = 1500;

// The log always ends in an empty paragraph: the line the next text starts
// on (as after typing text and a line feed). Returns its empty text run, or
// null when the buffer does not end that way.
wxRichTextPlainText *TrailingEmptyRun(wxRichTextBuffer &buffer)
{
    wxRichTextObjectList::compatibility_iterator last = buffer.GetChildren().GetLast();
    if (!last)
        return nullptr;
    wxRichTextParagraph *paragraph = wxDynamicCast(last->GetData(), wxRichTextParagraph);
    if (paragraph == nullptr || paragraph->GetChildCount() != 1)
        return nullptr;
    wxRichTextPlainText *run =
        wxDynamicCast(paragraph->GetChildren().GetFirst()->GetData(), wxRichTextPlainText);
    return run != nullptr && run->GetText().empty() ? run : nullptr;
}

// Lets the toolkit handle what is pending (painting first of all) while the
// operator's clicks and keys wait until the running command is over, so no
// second command can start in the middle of one. wxSafeYield gets there by
// disabling every top-level window; on GTK that restyles, re-measures and
// repaints every control of the main window twice, some 200 ms per log line,
// which is why input is held back here instead. Never nested.
void YieldHoldingInput()
{
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> temporary;
    if (loop == nullptr && wxTheApp != nullptr && wxTheApp->GetTraits() != nullptr)
    {
        temporary.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = temporary.get();
    }
    if (loop == nullptr || loop->IsYielding())
        return;
    loop->YieldFor(wxEVT_CATEGORY_ALL & ~wxEVT_CATEGORY_USER_INPUT);
}
} // namespace

Q4729DemoFrame::Q4729DemoFrame(wxFrame *frame)
    : GUIFrame(frame),
      m_allChannelsPanel(nullptr),
      m_connected(false),
      m_moduleAddressDue(wxLongLong(-1)),
      m_muxOutDue(wxLongLong(-1)),
      m_logoPainter(nullptr),
      m_logo(nullptr)
{
    // The rows read the handle's board variant when they are built: start
    // from a cleared handle. Q4729_open fills it.
    std::memset(&m_device, 0, sizeof(m_device));
    for (ChannelPanelImpl *&panel : m_channelPanels)
        panel = nullptr;

    // The log is append-only: keep no undo history for it.
    m_richTextLog->BeginSuppressUndo();

    // The logo at the right end of the tool bar.
    wxBitmap logo(wxT("images/velk.png"), wxBITMAP_TYPE_PNG);
    m_logoPainter = new wxBackgroundBitmap(logo, this);
    m_toolBar->PushEventHandler(m_logoPainter);
    m_logo = wxBackgroundBitmap::ShowOnToolBar(m_toolBar, logo);

    // No link yet.
    m_toolBar->EnableTool(idToolExport, m_connected);
    m_toolBar->EnableTool(idToolDownload, m_connected);
    m_buttonSend->Enable(m_connected);

    for (int i = 0; i < 16; ++i)
    {
        ChannelPanelImpl *panel = new ChannelPanelImpl(m_channelsPage, this);
        m_channelPanels[i] = panel;
        panel->Hide();
        m_channelsSizer->Add(panel, 0, wxEXPAND | wxALL, 0);
        panel->SetChannel(i);
        panel->SetConnected(false);
    }

    m_allChannelsPanel = new AllChannelPanelImpl(m_channelsPage, this);
    m_allChannelsPanel->Show();
    m_channelsSizer->Add(m_allChannelsPanel, 0, wxEXPAND | wxALL, 0);
    m_allChannelsPanel->SetChannel(0);
    m_allChannelsPanel->SetConnected(false);

    WriteLog(_("Application started"), LOG_MESSAGE);

    m_settings.Load();
    WriteLog(_("Application settings read."), LOG_MESSAGE);

    ApplyChannelView();

    SetStatusField(wxString(_("Q4729Demo ")) + wxString::FromAscii(Q4729DEMO_VERSION), 0);
    ShowBoardType();

    m_spinCtrlModuleAddress->SetValue(m_settings.m_defaultModuleAddress);
    m_spinCtrlMuxOut->SetValue(m_settings.m_defaultMuxOut);

    // Both are due now: the first idle event after a connect sends them.
    m_moduleAddressDue = wxDateTime::UNow();
    m_muxOutDue = wxDateTime::UNow();
}

Q4729DemoFrame::~Q4729DemoFrame()
{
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

    const wxColour &colour = kind == LOG_ANSWER ? LOG_ANSWER_COLOUR : LOG_MESSAGE_COLOUR;

    // Trailing white space goes; line breaks inside become paragraphs, with
    // CR LF and lone CR taken as one break each, as in typed text.
    wxString line(text);
    line.Trim(true);
    line = wxTextFile::Translate(line, wxTextFileType_Unix);

    // Append straight to the buffer rather than through the editing path: an
    // edit lays out and scrolls per call and records undo steps, which makes
    // every line slower than the one before as the log grows. The text's
    // first line goes into the trailing empty paragraph, further lines become
    // paragraphs of their own, and a new empty paragraph follows.
    wxRichTextBuffer &buffer = m_richTextLog->GetBuffer();
    wxRichTextAttr charStyle;
    charStyle.SetTextColour(colour);

    wxString first = line;
    wxString rest;
    const int lineFeed = line.Find(wxT('\n'));
    if (lineFeed != wxNOT_FOUND)
    {
        first = line.Left(lineFeed);
        rest = line.Mid(lineFeed + 1);
    }

    long start = buffer.GetOwnRange().GetEnd();
    buffer.BeginStyle(charStyle);
    wxRichTextPlainText *run = TrailingEmptyRun(buffer);
    if (run != nullptr)
    {
        start = run->GetParent()->GetRange().GetStart();
        run->SetText(first);
        run->SetAttributes(charStyle);
        if (lineFeed != wxNOT_FOUND)
            buffer.AddParagraphs(rest);
    }
    else
    {
        buffer.AddParagraphs(line);
    }
    buffer.AddParagraph(wxEmptyString);
    buffer.EndStyle();

    // One layout of the changed lines, one scroll to the end.
    buffer.Invalidate(wxRichTextRange(start, buffer.GetOwnRange().GetEnd()));
    m_richTextLog->LayoutContent();
    m_richTextLog->ShowPosition(m_richTextLog->GetLastPosition());
    m_richTextLog->Refresh(false);

    // Show the line at once, even in the middle of a long operation.
    YieldHoldingInput();
}

void Q4729DemoFrame::SetStatusField(const wxString &text, int field)
{
    m_statusBar->SetStatusText(text, field);
}

void Q4729DemoFrame::ApplyChannelView()
{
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

    bool anyRowVisible = false;
    for (int i = 0; i < 16; ++i)
    {
        const bool visible =
            m_settings.m_firstVisibleChannel <= i && i <= m_settings.m_lastVisibleChannel;
        m_channelPanels[i]->Show(visible);
        m_channelPanels[i]->ShowColumnLabels(visible && !anyRowVisible);
        m_channelPanels[i]->SetBoardType(m_settings.m_boardType);
        anyRowVisible = anyRowVisible || visible;
    }
    m_allChannelsPanel->ShowColumnLabels(!anyRowVisible);
    m_allChannelsPanel->SetBoardType(m_settings.m_boardType);

    Layout();
}

void Q4729DemoFrame::ShowBoardType()
{
    // Variant names are shown as they are, untranslated.
    if (m_settings.m_boardType == 0)
        SetStatusField(wxT("Q4729A"), 3);
    else if (m_settings.m_boardType == 1)
        SetStatusField(wxT("Q4729B"), 3);
}

void Q4729DemoFrame::OnClose(wxCloseEvent &)
{
    Destroy();
}

void Q4729DemoFrame::OnQuit(wxCommandEvent &)
{
    Destroy();
}

void Q4729DemoFrame::OnIdle(wxIdleEvent &event)
{
    const wxDateTime now = wxDateTime::UNow();

    // While no link is open a passed due time stays as it is, so the value
    // goes out at the first idle event after the next connect.
    if (now.GetValue() >= m_moduleAddressDue.GetValue() && m_connected)
    {
        SendModuleAddress();
        ReadAllChannels();
        m_moduleAddressDue = now + wxDateSpan::Years(10);
    }

    if (now.GetValue() >= m_muxOutDue.GetValue() && m_connected)
    {
        ReselectMonitorChannel();
        m_muxOutDue = now + wxDateSpan::Years(10);
    }

    event.Skip();
}

void Q4729DemoFrame::OnSize(wxSizeEvent &event)
{
    // Paint the logo again at the new right end.
    m_toolBar->Refresh(true);
    event.Skip();
}

void Q4729DemoFrame::OnModuleAddressChange(wxSpinEvent &)
{
    m_moduleAddressDue = wxDateTime::UNow() + wxTimeSpan::Milliseconds(SEND_DELAY_MS);
}

void Q4729DemoFrame::OnMuxOutChange(wxSpinEvent &)
{
    m_muxOutDue = wxDateTime::UNow() + wxTimeSpan::Milliseconds(SEND_DELAY_MS);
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

void Q4729DemoFrame::OnDirectCommandEnter(wxCommandEvent &)
{
    SendDirectCommand();
}

void Q4729DemoFrame::OnSend(wxCommandEvent &)
{
    SendDirectCommand();
}

// A tool does what its menu item does.
void Q4729DemoFrame::OnQuitTool(wxCommandEvent &event)
{
    OnQuit(event);
}

void Q4729DemoFrame::OnConnectTool(wxCommandEvent &event)
{
    OnConnect(event);
}

void Q4729DemoFrame::OnExportTool(wxCommandEvent &)
{
    ExportChannelZero(true);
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
