// The frame's side of the module connection: connect and disconnect, module
// address, mux-out channel, read-back of all channels, export, typed commands
// and the command-file download.

#include "Q4729DemoFrame.h"

#include "AllChannelPanelImpl.h"
#include "ChannelPanelImpl.h"

#include <wx/bitmap.h>
#include <wx/convauto.h>
#include <wx/event.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/strconv.h>
#include <wx/textfile.h>

#include <string>

namespace {

// A command line holds at most this many characters (bytes on the line)
// before its carriage return.
const size_t MAX_COMMAND_LINE = 255;

// Longest piece of a refused line quoted in its error box and log line; a
// line of megabytes would otherwise make the box unusable.
const size_t MAX_QUOTED_LINE = 1024;

// Answer time-out of a typed or downloaded line: the module-address and
// export commands take long to answer, everything else is a channel command.
int32_t AnswerTimeout(const wxString &line)
{
    if (line.empty())
        return 40;
    const wxUniChar first = line[0];
    return (first == 'M' || first == 'X' || first == 'm' || first == 'x') ? 3000 : 40;
}

// The bytes that go out for a command line: one byte per character
// (ISO 8859-1, so a line of n characters is n bytes, as the module counts
// them), then a carriage return. ASCII, the module's own language, goes out
// as typed; a command file that is no UTF-8 was read as Latin-1 and so goes
// out byte for byte as it stands in the file. Answers are shown the same
// way. Fails for a line with a character beyond that range, which cannot be
// sent as it is written.
bool EncodeCommandLine(const wxString &line, std::string &bytes)
{
    bytes.clear();
    if (line.length() > MAX_COMMAND_LINE)
        return false;
    for (wxString::const_iterator it = line.begin(); it != line.end(); ++it) {
        const wxUint32 code = static_cast<wxUint32>((*it).GetValue());
        if (code > 0xff)
            return false;
        bytes.push_back(static_cast<char>(code));
    }
    bytes.push_back('\r');
    return true;
}

// A refused line as its error box quotes it.
wxString QuotedLine(const wxString &line)
{
    if (line.length() <= MAX_QUOTED_LINE)
        return line;
    return line.Left(MAX_QUOTED_LINE) + wxT("...");
}

} // namespace

void Q4729DemoFrame::ReportError(const wxString &message)
{
    wxMessageDialog dialog(this, message, wxT("Error"), wxOK | wxICON_ERROR);
    dialog.ShowModal();
    WriteLog(message, LOG_MESSAGE);
}

void Q4729DemoFrame::LogAnswer()
{
    // Latin-1 maps every byte to a character, so whatever the module sent
    // reaches the log.
    const char *answer = Q4729_get_last_answer(&m_device);
    WriteLog(answer != NULL ? wxString(answer, wxConvISO8859_1) : wxString(), LOG_ANSWER);
}

bool Q4729DemoFrame::ConnectDevice(bool connect)
{
    if (connect == m_connected)
        return true;
    ExchangeScope exchange(*this);

    const wxString &deviceName = m_settings.m_deviceId;
    if (connect) {
        const wxCharBuffer name = deviceName.fn_str();
        const char *nameBytes = name.data() != NULL ? name.data() : "";
        if (!Q4729_open(&m_device, nameBytes, m_settings.m_boardType)) {
            ReportError(_("Unable to open communication device: ") + deviceName);
            m_toolBar->ToggleTool(idToolConnect, false);
            m_menuItemConnect->Check(false);
            return false;
        }
        m_connected = true;
        WriteLog(_("Communication device opened: ") + deviceName, LOG_MESSAGE);
        ReselectMonitorChannel();
    } else {
        if (!Q4729_close(&m_device)) {
            ReportError(_("Unable to close communication device: ") + deviceName);
            m_toolBar->ToggleTool(idToolConnect, true);
            m_menuItemConnect->Check(true);
            return false;
        }
        SetStatusField(wxEmptyString, 2);
        m_connected = false;
        WriteLog(_("Communication device closed"), LOG_MESSAGE);
    }

    // Bring the window in step with the link.
    const bool connected = m_connected;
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
    m_buttonSend->Enable(connected);
    SetStatusField(connected ? _("CONNECTED: ") + deviceName : _("NOT CONNECTED"), 1);
    const wxBitmap connectPicture(connected ? wxT("images/cache_red.png") : wxT("images/cache.png"),
                                  wxBITMAP_TYPE_ANY);
    if (connectPicture.IsOk())
        m_toolBar->SetToolNormalBitmap(idToolConnect, connectPicture);

    const wxDateTime now = wxDateTime::UNow();
    const std::string command =
        wxString::Format(wxT("M%d\r"), m_spinCtrlModuleAddress->GetValue()).ToStdString();

    if (!m_connected)
        return true;

    if (!send_buffer(&m_device, command.data(), static_cast<uint16_t>(command.size()))) {
        ReportError(_("Error while sending command: ["));
        return false;
    }
    uint16_t count = Q4729_ANSWER_SIZE - 1;
    if (!receive_buffer(&m_device, m_device.answer, &count, 40)) {
        ReportError(_("Error while receiving answer "));
        return false;
    }
    m_device.answer_length = count;
    LogAnswer();
    // Due at once: the next idle event sends the module address and reads
    // every channel back.
    m_moduleAddressDue = now - wxDateSpan::Years(10);
    return true;
}

bool Q4729DemoFrame::SendModuleAddress()
{
    ExchangeScope exchange(*this);
    const int address = m_spinCtrlModuleAddress->GetValue();
    if (Q4729_set_module(&m_device, static_cast<uint8_t>(address))) {
        SetStatusField(_("MODULE ADD: ") + wxString::Format(wxT("%d"), address), 2);
        LogAnswer();
        return true;
    }
    ReportError(_("Error while sending module address ") + wxString::Format(wxT("%d"), address));
    LogAnswer();
    return false;
}

void Q4729DemoFrame::ReselectMonitorChannel()
{
    if (!m_connected)
        return;
    ExchangeScope exchange(*this);
    const int channel = m_spinCtrlMuxOut->GetValue();
    if (Q4729_set_channel(&m_device, static_cast<uint8_t>(channel), NULL)) {
        LogAnswer();
        return;
    }
    ReportError(_("Error while writing channel id ") + wxString::Format(wxT("%d"), channel));
    LogAnswer();
}

bool Q4729DemoFrame::ReadAllChannels()
{
    ExchangeScope exchange(*this);
    for (ChannelPanelImpl *panel : m_channelPanels) {
        if (!panel->ReadFromBoard(false, false))
            return false;
    }
    ReselectMonitorChannel();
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
    if (!Q4729_export(&m_device))
        ReportError(_("Error while sending export command "));
    LogAnswer();
    ReadAllChannels();
}

void Q4729DemoFrame::SendDirectCommand()
{
    if (!m_connected)
        return;
    ExchangeScope exchange(*this);

    wxString text = m_textCtrlDirectCommand->GetValue();
    text.Trim(false);
    const int32_t timeout = AnswerTimeout(text);

    std::string bytes;
    if (!EncodeCommandLine(text, bytes)) {
        ReportError(_("Bad input line: [") + _("] '") + QuotedLine(text) + wxT("'"));
        return;
    }
    if (text.empty())
        return;

    if (!send_buffer(&m_device, bytes.data(), static_cast<uint16_t>(bytes.size()))) {
        ReportError(_("Error while sending command: [") + _("] '") + text + wxT("\r") + wxT("'"));
        return;
    }
    uint16_t count = Q4729_ANSWER_SIZE - 1;
    if (!receive_buffer(&m_device, m_device.answer, &count, timeout)) {
        ReportError(_("Error while receiving answer "));
        return;
    }
    m_device.answer_length = count;
    LogAnswer();

    // The command stays in the field, selected, so that typing replaces it.
    m_textCtrlDirectCommand->SelectAll();
    m_textCtrlDirectCommand->SetFocus();
    m_textCtrlDirectCommand->SetForegroundColour(wxColour(0, 0, 0));
    m_textCtrlDirectCommand->Refresh();
}

void Q4729DemoFrame::DownloadCommandFile()
{
    if (!m_connected)
        return;
    ExchangeScope exchange(*this);

    wxFileDialog dialog(this, _("Choose a command file to download to the board ..."),
                        wxEmptyString, wxEmptyString, wxT("*.*"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = dialog.GetPath();
    if (path.empty())
        return;

    // The file is read whole and decoded by its own look (byte-order mark,
    // UTF-8, else Latin-1). Whatever goes wrong is told in the one box below
    // rather than in a second box from the toolkit's log.
    wxTextFile file;
    wxConvAuto decoder;
    bool opened;
    {
        wxLogNull quiet;
        opened = file.Open(path, decoder);
    }
    if (opened && file.GetLineCount() == 0) {
        // A file with a byte-order mark whose text does not decode comes
        // back as no lines at all: that is a file that cannot be read, not
        // an empty one.
        size_t bomLength = 0;
        wxConvAuto::GetBOMChars(decoder.GetBOM(), &bomLength);
        const wxULongLong size = wxFileName::GetSize(path);
        if (size == wxInvalidSize || size > bomLength)
            opened = false;
    }
    if (!opened) {
        ReportError(_("Error while opening donwload file ") + path);
        return;
    }

    const size_t lineCount = file.GetLineCount();
    for (size_t i = 0; i < lineCount; ++i) {
        wxString line = file.GetLine(i);
        line.Trim(true).Trim(false);
        if (line.StartsWith(wxT("#")))
            continue;
        const int32_t timeout = AnswerTimeout(line);
        const wxString number = wxString::Format(wxT("%lu"), static_cast<unsigned long>(i));

        std::string bytes;
        if (!EncodeCommandLine(line, bytes)) {
            ReportError(_("Bad input line: [") + number + _("] '") + QuotedLine(line) + wxT("'"));
            continue;
        }
        if (line.empty())
            continue;

        if (!send_buffer(&m_device, bytes.data(), static_cast<uint16_t>(bytes.size()))) {
            ReportError(_("Error while sending command: [") + number + _("] '") + line + wxT("\r") +
                        wxT("'"));
            continue;
        }
        uint16_t count = Q4729_ANSWER_SIZE - 1;
        if (!receive_buffer(&m_device, m_device.answer, &count, timeout)) {
            ReportError(_("Error while receiving answer "));
            continue;
        }
        m_device.answer_length = count;
        LogAnswer();
    }
    file.Close();

    ReadAllChannels();
}
