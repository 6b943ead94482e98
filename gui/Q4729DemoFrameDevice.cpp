// The frame's side of the module connection: connect and disconnect, module
// address, mux-out channel, read-back of all channels, export, typed
// commands, the command-file download and saving a setup. The exchanges
// themselves are the module session's; here the controls are read and set.

#include "Q4729DemoFrame.h"

#include "AllChannelPanelImpl.h"
#include "BoxText.h"
#include "ChannelPanelImpl.h"
#include "SystemName.h"

#include <q4729core/CommandFile.h>
#include <q4729core/Setup.h>
#include <q4729core/SetupFile.h>
#include <q4729core/SetupTasks.h>
#include <q4729core/Text.h>

#include <wx/bitmap.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/event.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>

#include <ctime>
#include <string>

namespace {

// A line as code points, one per character of the text.
std::u32string CodePoints(const wxString &text)
{
    std::u32string line;
    line.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        line.push_back(static_cast<char32_t>((*it).GetValue()));
    return line;
}

std::string Utf8(const wxString &text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// The download's lines listed in its one box: those the module answered
// with "Error" or with other values than the line set, and the settings
// held back because their channel was not selected. Lines that could not be
// sent have had their box already, and a module that does not answer is
// shown by the empty answers in the log.
std::vector<q4729core::LineIssue> IssuesToList(const std::vector<q4729core::LineIssue> &issues)
{
    std::vector<q4729core::LineIssue> kept;
    for (const q4729core::LineIssue &issue : issues)
        if (issue.answered || issue.heldBack)
            kept.push_back(issue);
    return kept;
}

// A message that quotes lines of a file, for a box and the log: a NUL byte
// in a line would end the text there (the toolkit's box and the log file
// take C strings), so it is shown as the symbol for NUL.
wxString QuotingText(const std::string &utf8)
{
    wxString text = wxString::FromUTF8(utf8.data(), utf8.size());
    text.Replace(wxString(wxUniChar(0)), wxString(wxUniChar(0x2400)));
    return text;
}

// A box's text as it fits the screen of `window`: at most half the
// screen's width and half its height, measured in the system's font.
wxString FittedToScreen(const wxWindow *window, const wxString &text)
{
    const wxRect screen = wxDisplay(window).GetClientArea();
    wxScreenDC dc;
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const int lineHeight = wxMax(1, dc.GetCharHeight());
    return FitBoxText(
        text, wxMax(200, screen.width / 2), wxMax(2, screen.height / 2 / lineHeight),
        [&dc](const wxString &piece) { return dc.GetTextExtent(piece).x; },
        _("... (cut here: the log holds the whole text)"));
}

// "[<index>] '<line>'", as the download's messages quote a line.
wxString QuotedLineText(const q4729core::CommandLine &line)
{
    return wxT("[") + wxString::Format(wxT("%lu"), static_cast<unsigned long>(line.index)) +
           wxT("] '") + QuotingText(q4729core::QuotedLine(line.text)) + wxT("'");
}

} // namespace

void Q4729DemoFrame::ShowErrorBox(const wxString &message)
{
    ShowBox(message, wxT("Error"), wxOK | wxICON_ERROR);
}

int Q4729DemoFrame::ShowBox(const wxString &message, const wxString &caption, long style)
{
    ShowWhatWaits();
    wxMessageDialog dialog(this, FittedToScreen(this, message), caption, style);
    return dialog.ShowModal();
}

void Q4729DemoFrame::ReportError(const wxString &message)
{
    ShowErrorBox(message);
    WriteLog(message, q4729core::LOG_MESSAGE);
}

bool Q4729DemoFrame::ConnectDevice(bool connect)
{
    if (connect == m_connected)
        return true;
    ExchangeScope exchange(*this);

    const wxString &deviceName = m_settings.m_deviceId;
    if (connect) {
        if (!m_session.Open(SystemName(deviceName), m_settings.m_boardType)) {
            // A failed open clears the handle's variant: the window goes on
            // with the settings' one.
            FollowSettingsVariant();
            m_toolBar->ToggleTool(idToolConnect, false);
            m_menuItemConnect->Check(false);
            return false;
        }
        ReselectMonitorChannel();
    } else {
        if (!m_session.Close()) {
            m_toolBar->ToggleTool(idToolConnect, true);
            m_menuItemConnect->Check(true);
            return false;
        }
        SetStatusField(wxEmptyString, 2);
        m_moduleAddressSent = -1;
    }

    // Bring the window in step with the link.
    const bool connected = m_connected;
    EnsureChannelRows();
    for (ChannelPanelImpl *panel : m_channelPanels)
        panel->SetConnected(connected);
    m_allChannelsPanel->SetConnected(connected);
    m_toolBar->ToggleTool(idToolConnect, connected);
    // The tool and the menu item both connect; whichever was used, both
    // show the link's state.
    m_menuItemConnect->Check(connected);
    m_menuItemExport->Enable(connected);
    m_toolBar->EnableTool(idToolExport, connected);
    m_menuItemDownload->Enable(connected);
    m_toolBar->EnableTool(idToolDownload, connected);
    m_menuItemSaveSetup->Enable(connected);
    m_menuItemCompareSetup->Enable(connected);
    m_buttonSend->Enable(connected);
    SetStatusField(connected ? _("CONNECTED: ") + deviceName : _("NOT CONNECTED"), 1);
    const wxBitmap connectPicture(connected ? wxT("images/cache_red.png") : wxT("images/cache.png"),
                                  wxBITMAP_TYPE_ANY);
    if (connectPicture.IsOk())
        m_toolBar->SetToolNormalBitmap(idToolConnect, connectPicture);

    const std::string command = q4729core::CommandBytes(m_session.BoardType(), CMD_MODULE,
                                                        m_spinCtrlModuleAddress->GetValue());

    if (!m_connected)
        return true;

    // The module address once at once, with a channel command's time-out;
    // its proper send follows at the next idle time.
    if (!m_session.Exchange(command, q4729core::CHANNEL_TIMEOUT_MS,
                            Utf8(_("Error while sending command: ["))))
        return false;
    // Due at once: the next idle event sends the module address and reads
    // every channel back.
    m_moduleAddressDue.ArmNow();
    WakeIdleAtDueTimes();
    return true;
}

bool Q4729DemoFrame::SendModuleAddress()
{
    ExchangeScope exchange(*this);
    const int address = m_spinCtrlModuleAddress->GetValue();
    if (!m_session.SetModule(address))
        return false;
    m_moduleAddressSent = address;
    SetStatusField(_("MODULE ADD: ") + wxString::Format(wxT("%d"), address), 2);
    return true;
}

void Q4729DemoFrame::ReselectMonitorChannel()
{
    if (!m_connected)
        return;
    m_session.SelectChannel(m_spinCtrlMuxOut->GetValue());
}

bool Q4729DemoFrame::ReadAllChannels()
{
    ExchangeScope exchange(*this);
    EnsureChannelRows();
    for (int channel = 0; channel < q4729core::CHANNEL_COUNT; ++channel) {
        // A row shows what it read while the next command is on the line.
        Q4729_channel_status status = Q4729_channel_status();
        if (!m_session.ReadChannel(channel, status)) {
            // The rows from here on show what they showed before.
            ShowWhatWaits();
            MarkRowsUnread(channel);
            EndCompareResult();
            DropLinkIfLost();
            return false;
        }
        ChannelPanelImpl *row = m_channelPanels[channel];
        ShowLater([row, status] { row->ShowStatus(status, false); });
    }
    EndCompareResult();
    ReselectMonitorChannel();
    ShowWhatWaits();
    return true;
}

void Q4729DemoFrame::ExportChannelZero(bool confirm)
{
    if (!m_connected)
        return;
    ExchangeScope exchange(*this);
    if (confirm) {
        wxMessageDialog dialog(this,
                               _("Pressing Ok the channel 0 data will be copied to other channels!\n"
                                 "Do you confirm the operation ?"),
                               wxT("Warning"), wxOK | wxCANCEL | wxICON_EXCLAMATION);
        if (dialog.ShowModal() != wxID_OK)
            return;
    }
    m_session.Export();
    ReadAllChannels();
}

void Q4729DemoFrame::SendDirectCommand()
{
    if (!m_connected)
        return;
    ExchangeScope exchange(*this);

    wxString text = m_textCtrlDirectCommand->GetValue();
    text.Trim(false);
    if (m_session.SendLine(CodePoints(text), std::string()).result !=
        q4729core::ModuleSession::LINE_SENT)
        return;

    // The command stays in the field, selected, so that typing replaces it.
    m_textCtrlDirectCommand->SelectAll();
    m_textCtrlDirectCommand->SetFocus();
    m_textCtrlDirectCommand->SetForegroundColour(wxColour(0, 0, 0));
    m_textCtrlDirectCommand->Refresh();
}

wxString Q4729DemoFrame::ChooseFileToOpen(const wxString &caption)
{
    wxFileDialog dialog(this, caption, wxEmptyString, wxEmptyString, wxT("*.*"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

void Q4729DemoFrame::DownloadCommandFile()
{
    if (!m_connected)
        return;
    ExchangeScope exchange(*this);

    const wxString path = ChooseFileToOpen(_("Choose a command file to download to the board ..."));
    if (path.empty())
        return;

    // The file is read whole and decoded by its own look (byte-order mark,
    // UTF-8, else Latin-1); whatever goes wrong is told in this one box.
    // Only a regular file of a setup's size is read; what else it is, is
    // said on a line of its own.
    std::vector<q4729core::CommandLine> lines;
    std::string bytes, why;
    if (!q4729core::ReadSetupBytes(SystemName(path), bytes, why) ||
        !q4729core::ParseCommandBytes(bytes, lines)) {
        ReportError(_("Error while opening donwload file ") + path + wxT("\n") +
                    (why.empty() ? _("Its text does not decode.")
                                 : wxString::FromUTF8(q4729core::OneLine(why).c_str())));
        return;
    }

    // Every line goes out and its answer is checked against what it set,
    // its place in the file shown in the status bar; Escape or a quit ends
    // the download before its next line, a line that finds the link lost
    // at that line. The read-back then shows the module's state, and the
    // lines the module refused or did not confirm are listed in one box.
    m_stoppable = true;
    m_stopRequested = false;
    m_holdLinkBoxes = true;
    m_heldBox.clear();
    q4729core::ApplyRun run;
    run.endAtLostLink = true;
    run.stop = [this] { return StopRequested(); };
    run.progress = [this](std::size_t done, std::size_t total) {
        if (done < total)
            SetStatusField(wxString::Format(_("Download: line %lu of %lu"),
                                            static_cast<unsigned long>(done + 1),
                                            static_cast<unsigned long>(total)),
                           4);
    };
    q4729core::ApplyReport report = m_session.ApplyLines(lines, run);
    m_stoppable = false;
    m_stopRequested = false;
    m_holdLinkBoxes = false;
    EndDownload(lines, report);
}

void Q4729DemoFrame::EndDownload(const std::vector<q4729core::CommandLine> &lines,
                                 q4729core::ApplyReport &report)
{
    const unsigned long total = static_cast<unsigned long>(lines.size());
    switch (report.end) {
    case q4729core::ApplyReport::End::DONE: {
        SetStatusField(wxEmptyString, 4);
        const std::vector<q4729core::LineIssue> issues = IssuesToList(report.issues);
        ReadAllChannels();
        if (!issues.empty())
            ReportError(QuotingText(q4729core::IssuesMessage(issues, TranslateText)));
        return;
    }
    case q4729core::ApplyReport::End::STOPPED: {
        const q4729core::CommandLine &next = lines[report.next];
        SetStatusField(wxString::Format(_("Download stopped before line %lu of %lu"),
                                        static_cast<unsigned long>(report.next + 1), total),
                       4);
        WriteLog(_("The download was stopped before line ") + QuotedLineText(next) + wxT("."),
                 q4729core::LOG_MESSAGE);
        const std::vector<q4729core::LineIssue> issues = IssuesToList(report.issues);
        const wxString listed =
            issues.empty() ? wxString()
                           : QuotingText(q4729core::IssuesMessage(issues, TranslateText));
        if (m_closeRequested) {
            // The window closes: what was not confirmed is told in the log.
            if (!listed.empty())
                WriteLog(listed, q4729core::LOG_MESSAGE);
            return;
        }
        ReadAllChannels();
        if (!listed.empty())
            ReportError(listed);
        return;
    }
    case q4729core::ApplyReport::End::GONE:
        break;
    }

    // The last issue is the line at which the link went (or the serial lock
    // stayed held by another program); nothing after it was sent, and
    // nothing is read back: one box says all of it.
    const q4729core::LineIssue last = report.issues.back();
    report.issues.pop_back();
    const bool lost = m_session.LastFault().fault == q4729core::Fault::LINK_LOST;
    const q4729core::CommandLine at{last.index, last.line};
    const wxString ended = (lost ? _("The link to the module is lost: the download ended at line ")
                                 : _("The download ended at line ")) +
                           QuotedLineText(at) + wxT(".");
    SetStatusField(wxString::Format(lost ? _("Link lost at line %lu of %lu")
                                         : _("Download ended at line %lu of %lu"),
                                    static_cast<unsigned long>(report.next), total),
                   4);
    WriteLog(ended, q4729core::LOG_MESSAGE);
    const std::vector<q4729core::LineIssue> issues = IssuesToList(report.issues);
    const wxString listed =
        issues.empty() ? wxString() : QuotingText(q4729core::IssuesMessage(issues, TranslateText));
    if (!listed.empty())
        WriteLog(listed, q4729core::LOG_MESSAGE);
    if (!lost || !DropLinkIfLost())
        MarkRowsUnread(0);
    wxString box = m_heldBox.empty() ? ended : m_heldBox + wxT("\n") + ended;
    if (!listed.empty())
        box += wxT("\n") + listed;
    m_heldBox.clear();
    ShowErrorBox(box);
}

void Q4729DemoFrame::SaveSetup()
{
    if (!m_connected)
        return;
    ExchangeScope exchange(*this);

    wxFileDialog dialog(this, _("Save the module setup as ..."), wxEmptyString, wxEmptyString,
                        wxT("*.*"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = dialog.GetPath();
    if (path.empty())
        return;

    // Whether the file can be replaced is known before anything is read.
    const std::string file = SystemName(path);
    q4729core::FileReplacement writer;
    std::string why;
    if (!writer.Begin(file, why)) {
        ReportSaveFailure(path, why);
        return;
    }

    // Every channel read back, shown in its row as the read-back after a
    // connect shows it, and the mux-out channel selected again.
    std::vector<q4729core::ChannelState> states;
    const bool read = q4729core::ReadChannels(m_session, q4729core::AllChannels(), states);
    EnsureChannelRows();
    for (const q4729core::ChannelState &state : states)
        m_channelPanels[state.channel]->ShowStatus(state.status, false);
    EndCompareResult();
    if (!read) {
        MarkRowsUnread(static_cast<int>(states.size()));
        DropLinkIfLost();
        return;
    }
    ReselectMonitorChannel();

    q4729core::SetupHeader header;
    header.boardType = m_session.BoardType();
    header.moduleAddress = m_moduleAddressSent;
    header.writtenAt = q4729core::LocalTimeText(std::time(nullptr));
    header.program = std::string("Q4729Demo ") + Q4729DEMO_VERSION;
    // The old file stays as it was unless the new one is written whole.
    if (!writer.Commit(q4729core::FormatSetup(header, states), why)) {
        ReportSaveFailure(path, why);
        return;
    }
    WriteLog(_("Setup saved: ") + path, q4729core::LOG_MESSAGE);
}

void Q4729DemoFrame::ReportSaveFailure(const wxString &path, const std::string &why)
{
    ReportError(_("Error while writing setup file ") + path + wxT(": ") +
                wxString::FromUTF8(q4729core::OneLine(why).c_str()) + wxT("\n") +
                _("The old file is as it was."));
}

void Q4729DemoFrame::EndCompareResult()
{
    if (m_compareResult.empty())
        return;
    // Unless something else has been shown there since.
    if (m_statusBar->GetStatusText(4) == m_compareResult)
        SetStatusField(wxEmptyString, 4);
    m_compareResult.clear();
}

void Q4729DemoFrame::CompareWithSetup()
{
    if (!m_connected)
        return;
    ExchangeScope exchange(*this);

    const wxString path = ChooseFileToOpen(_("Choose a setup or command file to compare the module with ..."));
    if (path.empty())
        return;

    // Read as the download reads a file; what the file sets, worked out as
    // the module would take it, for the module the window works with.
    std::string bytes, why, message;
    q4729core::SetupSource source;
    if (!q4729core::ReadSetupBytes(SystemName(path), bytes, why) ||
        !q4729core::SetupFromText(Utf8(path), bytes, source, message)) {
        ReportError(_("Error while opening setup file ") + path + wxT("\n") +
                    (why.empty() ? _("Its text does not decode.")
                                 : wxString::FromUTF8(q4729core::OneLine(why).c_str())));
        return;
    }
    const int board = m_session.BoardType();
    if (!q4729core::CheckSetupBoard(source, board, message)) {
        ReportError(wxString::Format(_("%s is a setup of a %s, the module is a %s."), path,
                                     q4729core::BoardName(source.board),
                                     q4729core::BoardName(board)));
        return;
    }
    q4729core::VerifyPlan plan;
    if (!q4729core::PlanVerify(source, board, std::vector<int>(), plan, message)) {
        ReportError(_("Nothing to compare with in ") + path + wxT("\n") +
                    QuotingText(q4729core::OneLine(message)));
        return;
    }
    // The window works with one module: a file's M lines may name that one
    // only (it is selected already: nothing more is sent for them).
    for (const q4729core::VerifyJob &job : plan.jobs) {
        if (job.address >= 0 && job.address != m_moduleAddressSent) {
            ReportError(wxString::Format(_("%s holds settings of module %d; the window works with "
                                           "the module at its module address only."),
                                         path, job.address));
            return;
        }
    }
    q4729core::ModuleSelection selection;
    if (m_moduleAddressSent >= 0)
        selection.Take(m_moduleAddressSent);

    // One exchange hold: the channels read, the mux-out channel again, the
    // channel shown in the status bar; Escape or a quit stops it there.
    m_stoppable = true;
    m_stopRequested = false;
    const q4729core::Progress progress = [this](std::size_t done, std::size_t total) {
        if (done < total)
            SetStatusField(wxString::Format(_("Compare: channel %lu of %lu"),
                                            static_cast<unsigned long>(done + 1),
                                            static_cast<unsigned long>(total)),
                           4);
    };
    std::vector<q4729core::ModuleDifferences> results;
    q4729core::TaskFailure failure;
    const bool compared = q4729core::RunVerify(
        m_session, selection, board, plan, m_spinCtrlMuxOut->GetValue(), q4729core::ModuleWait::TIME_OUT,
        results, failure, progress, [this] { return StopRequested(); });
    m_stoppable = false;
    m_stopRequested = false;

    // The marks of an earlier compare go, whatever this one finds.
    EnsureChannelRows();
    for (ChannelPanelImpl *row : m_channelPanels)
        row->ClearDifferenceMarks();
    EndCompareResult();
    const wxString name = wxFileName(path).GetFullName();
    if (!compared) {
        // The exchange that failed has had its box. The rows of the
        // channels to be read show what they showed before.
        SetStatusField(wxEmptyString, 4);
        for (const q4729core::VerifyJob &job : plan.jobs)
            for (int channel : q4729core::TouchedChannels(job.target))
                m_channelPanels[channel]->SetUnread(true);
        if (failure.stopped)
            WriteLog(wxString::Format(_("The compare with %s was stopped."), path),
                     q4729core::LOG_MESSAGE);
        else
            DropLinkIfLost();
        return;
    }

    // The module's values in the rows, each difference marked and logged as
    // q4729ctl prints it.
    unsigned long differing = 0;
    for (const q4729core::ModuleDifferences &result : results) {
        for (const q4729core::ChannelState &state : result.read)
            m_channelPanels[state.channel]->ShowStatus(state.status, false);
        for (const q4729core::Difference &difference : result.differences) {
            m_channelPanels[difference.channel]->MarkDifference(
                difference.param, difference.fileValue, difference.moduleValue, name);
            WriteLog(wxString::FromUTF8(q4729core::DifferenceText(board, difference).c_str()),
                     q4729core::LOG_MESSAGE);
            ++differing;
        }
    }

    wxString box = differing == 0
                       ? wxString::Format(_("The module holds the setup %s."), path)
                       : wxString::Format(wxPLURAL("%lu setting differs from the setup %s.",
                                                   "%lu settings differ from the setup %s.",
                                                   differing),
                                          differing, path);
    // The lines the module would refuse, as the download lists the lines it
    // did not confirm.
    if (!plan.problems.empty()) {
        std::string listed = Utf8(_("The module would refuse these lines of the setup:"));
        for (const q4729core::LineProblem &problem : plan.problems)
            listed += "\n" + q4729core::IssueText(q4729core::LineIssue{
                                 problem.index, problem.line, -1, q4729core::OneLine(problem.what)});
        box += wxT("\n") + QuotingText(listed);
    }
    m_compareResult =
        differing == 0 && plan.problems.empty()
            ? wxString::Format(_("%s: the module holds it"), name)
            : wxString::Format(wxPLURAL("%s: %lu setting differs", "%s: %lu settings differ",
                                        differing),
                               name, differing);
    SetStatusField(m_compareResult, 4);
    ShowBox(box, _("Compare with setup"),
            wxOK | (differing == 0 && plan.problems.empty() ? wxICON_INFORMATION
                                                            : wxICON_EXCLAMATION));
    WriteLog(box, q4729core::LOG_MESSAGE);
}
