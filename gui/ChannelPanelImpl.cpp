#include "ChannelPanelImpl.h"

#include "Q4729DemoFrame.h"

#include <wx/event.h>
#include <wx/msgdlg.h>
#include <wx/strconv.h>

namespace {

// A channel command of the library: handle, value, status record to fill.
typedef int (*ValueCommand)(Q4729_device *, uint8_t, Q4729_channel_status *);
typedef int (*FlagCommand)(Q4729_device *, int32_t, Q4729_channel_status *);

} // namespace

ChannelPanelImpl::ChannelPanelImpl(wxWindow *parent, Q4729DemoFrame *frame)
    : ChannelPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(819, -1), wxTAB_TRAVERSAL),
      m_channel(-1),
      m_device(frame->GetDevice()),
      m_connected(false),
      m_modified(false),
      m_frame(frame),
      m_boardType(0)
{
    ClearModifiedFlags();
    SetModified(false);
    m_boardType = m_device->board_type;

    for (wxSpinCtrl *spin : {m_cfthSpin, m_cfwdtSpin, m_pzSpin, m_fgSpin, m_shSpin, m_cgSpin, m_cgtSpin})
        spin->Bind(wxEVT_TEXT_ENTER, &ChannelPanelImpl::OnFieldEnter, this);
    KeepWholeRowWidth();
}

void ChannelPanelImpl::KeepWholeRowWidth()
{
    // The row is laid out 819 pixels wide; where the toolkit's controls
    // need more (GTK 3), the row grows rather than squeezing its controls
    // below their own minimum, across or down.
    SetMinSize(wxSize(-1, -1));
    const wxSize needed = GetSizer()->CalcMin();
    const int width = wxMax(819, needed.x);
    SetMinSize(wxSize(width, -1));
    InvalidateBestSize();
    const wxSize size = GetSize();
    if (size.x < width || size.y < needed.y)
        SetSize(wxSize(wxMax(size.x, width), wxMax(size.y, needed.y)));
    Layout();
}

void ChannelPanelImpl::SetChannel(int channel)
{
    m_channel = channel;
    m_channelLabel->SetLabel(_("Ch ") + wxString::Format(wxT("%d"), channel));
}

void ChannelPanelImpl::SetConnected(bool connected)
{
    m_connected = connected;
    UpdateButtons();
}

void ChannelPanelImpl::SetModified(bool modified)
{
    m_modified = modified;
    if (!modified)
        ClearModifiedFlags();
    UpdateButtons();
}

void ChannelPanelImpl::UpdateButtons()
{
    m_readButton->Enable(m_connected);
    m_writeButton->Enable(m_connected && m_modified);
}

void ChannelPanelImpl::ClearModifiedFlags()
{
    for (bool &flag : m_paramModified)
        flag = false;
}

void ChannelPanelImpl::ShowColumnLabels(bool show)
{
    wxStaticText *const labels[] = {m_cfthLabel, m_cfwdtLabel, m_pzLabel, m_fgLabel, m_shLabel,
                                    m_cgLabel,   m_cgtLabel,   m_inLabel, m_outLabel};
    for (wxStaticText *label : labels)
        label->Show(show);
    // The row is taller with its labels than without: it grows at once
    // (laid out in its old height its controls would be squeezed), and the
    // page asks it again.
    KeepWholeRowWidth();
}

void ChannelPanelImpl::SetBoardType(int boardType)
{
    m_boardType = boardType;

    // The label and the items are the module's own terms and stay as they
    // are; only the tool tip is translated.
    int fineGainMax;
    if (boardType == 1) {
        m_outLabel->SetLabel(wxT("STR."));
        m_outputChoice->Clear();
        m_outputChoice->Append(wxT("DISABLED"));
        m_outputChoice->Append(wxT("ENABLED"));
        m_outputChoice->SetSelection(0);
        m_outputChoice->SetToolTip(_("Enable/Disable the stretcher "));
        fineGainMax = 127;
    } else if (boardType == 0) {
        m_outLabel->SetLabel(wxT("Out."));
        m_outputChoice->Clear();
        m_outputChoice->Append(wxT("POSITIVE"));
        m_outputChoice->Append(wxT("NEGATIVE"));
        m_outputChoice->SetSelection(0);
        m_outputChoice->SetToolTip(_("Setup the output polarity "));
        fineGainMax = 191;
    } else {
        return;
    }
    m_fgSpin->SetValue(0);
    m_fgSpin->SetRange(0, fineGainMax);
    KeepWholeRowWidth();
    Layout();
}

void ChannelPanelImpl::ShowStatus(const Q4729_channel_status &status, bool force)
{
    // Setting a control from here raises no change event, so nothing is
    // marked modified by a read.
    const struct
    {
        wxSpinCtrl *spin;
        int value;
    } spins[] = {
        {m_cfthSpin, status.cfd_threshold}, {m_cfwdtSpin, status.cfd_width},
        {m_pzSpin, status.pole_zero},       {m_fgSpin, status.fine_gain},
        {m_shSpin, status.shaping_time},    {m_cgSpin, status.coarse_gain},
        {m_cgtSpin, status.coarse_gain_timing},
    };
    for (int i = 0; i < PARAM_INPUT_POLARITY; ++i) {
        if (!m_paramModified[i] || force)
            spins[i].spin->SetValue(spins[i].value);
    }
    if (!m_paramModified[PARAM_INPUT_POLARITY] || force)
        m_inPolarityChoice->SetSelection(status.in_polarity_negative != 0 ? 1 : 0);
    if (!m_paramModified[PARAM_OUTPUT] || force)
        m_outputChoice->SetSelection(status.output_flag != 0 ? 1 : 0);
}

bool ChannelPanelImpl::ReadFromBoard(bool force, bool reselect)
{
    Q4729DemoFrame::ExchangeScope exchange(*m_frame);
    Q4729_channel_status status = Q4729_channel_status();
    if (!Q4729_set_channel(m_device, static_cast<uint8_t>(m_channel & 0xff), &status)) {
        const wxString message = _("Error while writing channel id ") +
                                 wxString::Format(wxT("%d"), m_channel);
        ReportError(message);
        Log(message, Q4729DemoFrame::LOG_MESSAGE);
        LogDeviceAnswer();
        return false;
    }
    LogDeviceAnswer();
    ShowStatus(status, force);
    if (force)
        SetModified(false);
    if (reselect)
        m_frame->ReselectMonitorChannel();
    return true;
}

bool ChannelPanelImpl::CheckWriteStep(int ok, const wxString &failedText,
                                      const wxString &mismatchText, int value, int readBack)
{
    if (!ok) {
        ReportFailedWrite(failedText + wxString::Format(wxT("%d"), value));
        return false;
    }
    LogDeviceAnswer();
    if (readBack != value) {
        const wxString message = mismatchText + _("written: ") + wxString::Format(wxT("%d"), value) +
                                 _(" read: ") + wxString::Format(wxT("%d"), readBack);
        ReportError(message);
        Log(message, Q4729DemoFrame::LOG_MESSAGE);
    }
    return true;
}

void ChannelPanelImpl::OnWrite(wxCommandEvent &event)
{
    (void)event;
    WriteToBoard();
}

bool ChannelPanelImpl::WriteToBoard()
{
    Q4729DemoFrame::ExchangeScope exchange(*m_frame);

    if (!Q4729_set_channel(m_device, static_cast<uint8_t>(m_channel & 0xff), NULL)) {
        ReportFailedWrite(_("Error while writing channel id ") +
                          wxString::Format(wxT("%d"), m_channel));
        return false;
    }
    LogDeviceAnswer();

    // Steps 1 to 7: the spin controls, in the module's write order.
    const struct
    {
        wxSpinCtrl *spin;
        ValueCommand command;
        uint8_t Q4729_channel_status::*field;
        wxString failedText;
        wxString mismatchText;
    } spinSteps[] = {
        {m_cfthSpin, Q4729_set_discr_thr, &Q4729_channel_status::cfd_threshold,
         _("Error while writing CFTh "), _("CFTh readout mismatch: ")},
        {m_cfwdtSpin, Q4729_set_cfd_out_width, &Q4729_channel_status::cfd_width,
         _("Error while writing CFWdt "), _("CFWdt readout mismatch: ")},
        {m_pzSpin, Q4729_set_pole_zero_adj, &Q4729_channel_status::pole_zero,
         _("Error while writing P/Z adjust "), _("P/Z adjust readout mismatch: ")},
        {m_fgSpin, Q4729_set_fine_gain, &Q4729_channel_status::fine_gain,
         _("Error while writing Fine gain "), _("Fine gain readout mismatch: ")},
        {m_shSpin, Q4729_set_shape, &Q4729_channel_status::shaping_time,
         _("Error while writing Shaping time "), _("Shaping time readout mismatch: ")},
        {m_cgSpin, Q4729_set_coarse_gain, &Q4729_channel_status::coarse_gain,
         _("Error while writing coarse gain "), _("Coarse gain readout mismatch: ")},
        {m_cgtSpin, Q4729_set_gain_of_timing, &Q4729_channel_status::coarse_gain_timing,
         _("Error while writing coarse gain timing "), _("Coarse gain timing readout mismatch: ")},
    };
    for (int i = 0; i < PARAM_INPUT_POLARITY; ++i) {
        if (!m_paramModified[i])
            continue;
        const uint8_t value = static_cast<uint8_t>(spinSteps[i].spin->GetValue());
        Q4729_channel_status status = Q4729_channel_status();
        const int ok = spinSteps[i].command(m_device, value, &status);
        if (!CheckWriteStep(ok, spinSteps[i].failedText, spinSteps[i].mismatchText, value,
                            status.*spinSteps[i].field))
            return false;
    }

    // Step 8: input polarity, item 1 meaning negative.
    if (m_paramModified[PARAM_INPUT_POLARITY]) {
        const int value = m_inPolarityChoice->GetSelection() == 1 ? 1 : 0;
        Q4729_channel_status status = Q4729_channel_status();
        const int ok = Q4729_set_input_polarity(m_device, value, &status);
        if (!CheckWriteStep(ok, _("Error while writing input polarity "),
                            _("Input polarity readout mismatch: "), value,
                            status.in_polarity_negative != 0 ? 1 : 0))
            return false;
    }

    // Step 9: column 10 means the stretcher on a Q4729B and the output
    // polarity on a Q4729A.
    if (m_paramModified[PARAM_OUTPUT] && (m_boardType == 0 || m_boardType == 1)) {
        const int value = m_outputChoice->GetSelection() == 1 ? 1 : 0;
        Q4729_channel_status status = Q4729_channel_status();
        FlagCommand command;
        wxString failedText, mismatchText;
        if (m_boardType == 1) {
            command = Q4729_set_stretcher;
            failedText = _("Error while writing stretcher enable ");
            mismatchText = _("Stretcher enable readout mismatch: ");
        } else {
            command = Q4729_set_output_polarity;
            failedText = _("Error while writing output polarity ");
            mismatchText = _("Output polarity readout mismatch: ");
        }
        const int ok = command(m_device, value, &status);
        if (!CheckWriteStep(ok, failedText, mismatchText, value, status.output_flag != 0 ? 1 : 0))
            return false;
    }

    SetModified(false);
    m_frame->ReselectMonitorChannel();
    return true;
}

void ChannelPanelImpl::OnFieldEnter(wxCommandEvent &event)
{
    wxSpinCtrl *const spins[] = {m_cfthSpin, m_cfwdtSpin, m_pzSpin, m_fgSpin,
                                 m_shSpin,   m_cgSpin,    m_cgtSpin};
    for (int i = 0; i < PARAM_INPUT_POLARITY; ++i) {
        if (event.GetEventObject() == spins[i])
            MarkModified(i);
    }
    // Write once the toolkit has finished with the key: it takes the typed
    // text as the field's value after this handler, and that change must
    // not mark the row modified again after the write.
    CallAfter([this] {
        if (m_writeButton->IsEnabled() && !m_frame->IsExchangeRunning()) {
            wxCommandEvent click(wxEVT_BUTTON, m_writeButton->GetId());
            click.SetEventObject(m_writeButton);
            OnWrite(click);
        }
    });
}

void ChannelPanelImpl::OnRead(wxCommandEvent &event)
{
    (void)event;
    ReadFromBoard(true, true);
}

void ChannelPanelImpl::MarkModified(int param)
{
    m_paramModified[param] = true;
    SetModified(true);
}

void ChannelPanelImpl::OnCFThChanged(wxSpinEvent &) { MarkModified(PARAM_CFD_THRESHOLD); }
void ChannelPanelImpl::OnCFWdtChanged(wxSpinEvent &) { MarkModified(PARAM_CFD_WIDTH); }
void ChannelPanelImpl::OnPZChanged(wxSpinEvent &) { MarkModified(PARAM_POLE_ZERO); }
void ChannelPanelImpl::OnFGChanged(wxSpinEvent &) { MarkModified(PARAM_FINE_GAIN); }
void ChannelPanelImpl::OnSHChanged(wxSpinEvent &) { MarkModified(PARAM_SHAPING_TIME); }
void ChannelPanelImpl::OnCGChanged(wxSpinEvent &) { MarkModified(PARAM_COARSE_GAIN); }
void ChannelPanelImpl::OnCGTChanged(wxSpinEvent &) { MarkModified(PARAM_COARSE_GAIN_TIMING); }
void ChannelPanelImpl::OnInPolarityChanged(wxCommandEvent &) { MarkModified(PARAM_INPUT_POLARITY); }
void ChannelPanelImpl::OnOutputChanged(wxCommandEvent &) { MarkModified(PARAM_OUTPUT); }

void ChannelPanelImpl::Log(const wxString &text, int kind)
{
    m_frame->WriteLog(text, kind);
}

void ChannelPanelImpl::LogDeviceAnswer()
{
    // Latin-1 maps every byte to a character, so whatever the module sent
    // reaches the log; a null answer (no open link) logs an empty line.
    const char *answer = Q4729_get_last_answer(m_device);
    Log(answer != NULL ? wxString(answer, wxConvISO8859_1) : wxString(),
        Q4729DemoFrame::LOG_ANSWER);
}

void ChannelPanelImpl::ReportFailedWrite(const wxString &message)
{
    const wxString text = message + FailedWriteNote();
    ReportError(text);
    Log(text, Q4729DemoFrame::LOG_MESSAGE);
    LogDeviceAnswer();
}

void ChannelPanelImpl::ReportError(const wxString &message)
{
    wxMessageDialog dialog(this, message, wxT("Error"), wxOK | wxICON_ERROR);
    dialog.ShowModal();
}
