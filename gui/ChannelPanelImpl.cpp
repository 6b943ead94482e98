#include "ChannelPanelImpl.h"

#include "ChannelRowHost.h"
#include "ToolkitSeam.h"

#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/event.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <vector>

using q4729core::Param;

namespace
{
// True when `spin` shows `value`, as its number and as its text: on Windows
// a field emptied or mistyped raises no change event and keeps its last
// number.
bool Shows(const wxSpinCtrl &spin, int value)
{
    return spin.GetValue() == value && spin.GetTextValue() == wxString::Format(wxT("%d"), value);
}
} // namespace

// A strong orange: against a white field (light themes, Windows) and a dark
// grey one (dark themes) alike its contrast is about 3:1, and it is neither
// the blue of a focus ring nor the red of the rows' Read buttons.
const wxColour ChannelPanelImpl::DIFFERENCE_MARK(235, 100, 0);

ChannelPanelImpl::ChannelPanelImpl(wxWindow *parent, ChannelRowHost *host, int valueFieldHeight)
    : ChannelPanel(parent, wxID_ANY, wxDefaultPosition, wxWindow::FromDIP(wxSize(819, -1), parent),
                   wxTAB_TRAVERSAL, valueFieldHeight),
      m_channel(-1),
      m_host(host),
      m_connected(false),
      m_boardType(host->Session().BoardType()),
      m_namedBoardType(-1),
      m_unread(false),
      m_paintsMarks(false)
{
    SetModified(false);
    for (wxSpinCtrl *spin : Spins())
        spin->Bind(wxEVT_TEXT_ENTER, &ChannelPanelImpl::OnFieldEnter, this);
    // Rows are mostly made while the window is on screen: each control is
    // measured in its own font. (Spin controls of a known height are not
    // measured: the toolkit takes their style when it next draws.)
    const auto spins = Spins();
    for (wxWindow *control : GetChildren())
        if (valueFieldHeight < 0 ||
            std::find(spins.begin(), spins.end(), control) == spins.end())
            TakeStyleAtOnce(control);
    KeepWholeRowWidth();
    KeepRelayoutInRow();
}

void ChannelPanelImpl::KeepRelayoutInRow()
{
    // A read-back that shows another item in a choice would otherwise lay
    // out and paint the whole window for every row it changes. The row's
    // controls keep the sizes the row's sizer gave them and the row's own
    // size comes from the page's sizer, so nothing outside the row moves.
    KeepRelayoutWithin(this);
}

std::array<wxSpinCtrl *, q4729core::PARAM_INPUT_POLARITY> ChannelPanelImpl::Spins() const
{
    return {{m_cfthSpin, m_cfwdtSpin, m_pzSpin, m_fgSpin, m_shSpin, m_cgSpin, m_cgtSpin}};
}

q4729core::ChannelValues ChannelPanelImpl::ControlValues() const
{
    q4729core::ChannelValues values;
    const auto spins = Spins();
    for (size_t i = 0; i < spins.size(); ++i)
        values[i] = spins[i]->GetValue();
    values[q4729core::PARAM_INPUT_POLARITY] = m_inPolarityChoice->GetSelection();
    values[q4729core::PARAM_OUTPUT] = m_outputChoice->GetSelection();
    return values;
}

void ChannelPanelImpl::KeepWholeRowWidth()
{
    // The row is laid out 819 pixels wide (at 96 DPI); where the toolkit's controls
    // need more (GTK 3), the row grows rather than squeezing its controls
    // below their own minimum, across or down.
    SetMinSize(wxSize(-1, -1));
    const wxSize needed = GetSizer()->CalcMin();
    const int width = wxMax(FromDIP(819), needed.x);
    SetMinSize(wxSize(width, -1));
    InvalidateBestSize();
    const wxSize size = GetSize();
    if (size.x < width || size.y < needed.y)
        SetSize(wxSize(wxMax(size.x, width), wxMax(size.y, needed.y)));
    Layout();
}

void ChannelPanelImpl::FocusFromKeyboard(bool last)
{
    const wxWindowList &children = GetChildren();
    std::vector<wxWindow *> order(children.begin(), children.end());
    if (last)
        std::reverse(order.begin(), order.end());
    for (wxWindow *control : order)
    {
        if (control->CanAcceptFocusFromKeyboard())
        {
            control->SetFocusFromKbd();
            return;
        }
    }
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
    m_edit.SetModified(modified);
    UpdateButtons();
}

void ChannelPanelImpl::UpdateButtons()
{
    m_readButton->Enable(m_connected);
    m_writeButton->Enable(m_connected && m_edit.IsModified());
}

void ChannelPanelImpl::ShowColumnLabels(bool show)
{
    // Built the first time the row shows them (mostly on a window that is
    // already on screen: they are measured in their own font). A row that
    // never showed them has nothing to hide.
    if (!show && m_cfthLabel == nullptr)
        return;
    const bool created = show && CreateColumnLabels();
    if (created)
        NameOutputColumn();
    wxStaticText *const labels[] = {m_cfthLabel, m_cfwdtLabel, m_pzLabel, m_fgLabel, m_shLabel,
                                    m_cgLabel,   m_cgtLabel,   m_inLabel, m_outLabel};
    for (wxStaticText *label : labels)
    {
        if (label == nullptr)
            continue;
        if (created)
            TakeStyleAtOnce(label);
        label->Show(show);
    }
    // The row is taller with its labels than without: it grows at once
    // (laid out in its old height its controls would be squeezed), and the
    // page asks it again.
    KeepWholeRowWidth();
}

void ChannelPanelImpl::SetBoardType(int boardType)
{
    m_boardType = boardType;

    // The window hands every row its variant each time the view follows the
    // settings; a row set up for that variant already keeps what it shows
    // (the module's values, or what the operator set and has not written).
    if (!q4729core::IsKnownBoard(boardType) || boardType == m_namedBoardType)
        return;

    // What was compared with a setup of another variant means nothing now.
    ClearDifferenceMarks();
    // The label and the items are the module's own terms and stay as they
    // are; only the tool tip is translated.
    m_namedBoardType = boardType;
    NameOutputColumn();
    m_outputChoice->Clear();
    m_outputChoice->Append(ChoiceItems(boardType, q4729core::PARAM_OUTPUT));
    m_outputChoice->SetSelection(0);
    m_outputChoice->SetToolTip(boardType == q4729core::BOARD_B ? _("Enable/Disable the stretcher ")
                                                               : _("Setup the output polarity "));
    const q4729core::ParamInfo &fineGain = q4729core::Info(boardType, q4729core::PARAM_FINE_GAIN);
    m_fgSpin->SetValue(0);
    m_fgSpin->SetRange(fineGain.minValue, fineGain.maxValue);
    KeepWholeRowWidth();
}

void ChannelPanelImpl::NameOutputColumn()
{
    if (m_outLabel == nullptr || !q4729core::IsKnownBoard(m_namedBoardType))
        return;
    const q4729core::ParamInfo &output = q4729core::Info(m_namedBoardType, q4729core::PARAM_OUTPUT);
    m_outLabel->SetLabel(wxString::FromUTF8(output.label));
}

void ChannelPanelImpl::ShowStatus(const Q4729_channel_status &status, bool force)
{
    // Setting a control from here raises no change event, so nothing is
    // marked modified by a read. A control that shows the value already is
    // left alone: a read that changes nothing draws nothing anew (under
    // Wine setting and drawing a row's controls costs some 15 ms).
    const auto spins = Spins();
    for (size_t i = 0; i < spins.size(); ++i) {
        const Param param = static_cast<Param>(i);
        const int value = q4729core::StatusValue(status, param);
        if (m_edit.MayShow(param, force) && !Shows(*spins[i], value))
            spins[i]->SetValue(value);
    }
    const struct
    {
        wxChoice *choice;
        Param param;
    } choices[] = {{m_inPolarityChoice, q4729core::PARAM_INPUT_POLARITY},
                   {m_outputChoice, q4729core::PARAM_OUTPUT}};
    for (const auto &one : choices) {
        const int value = q4729core::StatusValue(status, one.param);
        if (m_edit.MayShow(one.param, force) && one.choice->GetSelection() != value)
            one.choice->SetSelection(value);
    }
    if (m_unread)
        SetUnread(false);
    // A field read back holding the setup's value is no longer marked; one
    // that still differs tells the value read now.
    for (int i = 0; i < q4729core::PARAM_COUNT; ++i) {
        const Param param = static_cast<Param>(i);
        if (!m_marks[param].on)
            continue;
        const int value = q4729core::StatusValue(status, param);
        if (value == m_marks[param].setupValue)
            ClearDifferenceMark(param);
        else
            ShowDifferenceTip(param, value);
    }
}

wxWindow *ChannelPanelImpl::Field(Param param) const
{
    if (param == q4729core::PARAM_INPUT_POLARITY)
        return m_inPolarityChoice;
    if (param == q4729core::PARAM_OUTPUT)
        return m_outputChoice;
    return Spins()[param];
}

wxString ChannelPanelImpl::ValueText(Param param, int value) const
{
    const q4729core::ParamInfo &info = q4729core::Info(m_boardType, param);
    if (info.items[0] != nullptr)
        return wxString::FromUTF8(info.items[value != 0 ? 1 : 0]);
    return wxString::Format(wxT("%d"), value);
}

void ChannelPanelImpl::MarkDifference(Param param, int setupValue, int moduleValue,
                                      const wxString &setupName)
{
    DifferenceMark &mark = m_marks[param];
    if (!mark.on)
        mark.toolTip = Field(param)->GetToolTipText();
    mark.on = true;
    mark.setupValue = setupValue;
    mark.setupName = setupName;
    ShowDifferenceTip(param, moduleValue);
    if (!m_paintsMarks) {
        m_paintsMarks = true;
        Bind(wxEVT_PAINT, &ChannelPanelImpl::OnPaintMarks, this);
    }
    RefreshRect(MarkRect(param));
}

void ChannelPanelImpl::ShowDifferenceTip(Param param, int moduleValue)
{
    const DifferenceMark &mark = m_marks[param];
    Field(param)->SetToolTip(mark.toolTip + wxT("\n") +
                             wxString::Format(_("The setup %s holds %s; the module holds %s."),
                                              mark.setupName, ValueText(param, mark.setupValue),
                                              ValueText(param, moduleValue)));
}

void ChannelPanelImpl::ClearDifferenceMark(Param param)
{
    DifferenceMark &mark = m_marks[param];
    if (!mark.on)
        return;
    mark.on = false;
    Field(param)->SetToolTip(mark.toolTip);
    RefreshRect(MarkRect(param));
}

void ChannelPanelImpl::ClearDifferenceMarks()
{
    for (int i = 0; i < q4729core::PARAM_COUNT; ++i)
        ClearDifferenceMark(static_cast<Param>(i));
}

wxRect ChannelPanelImpl::MarkRect(Param param) const
{
    // The field's two pixels of margin all round (its place in the row's
    // sizer), where nothing else is drawn.
    return Field(param)->GetRect().Inflate(FromDIP(2));
}

void ChannelPanelImpl::OnPaintMarks(wxPaintEvent &event)
{
    wxPaintDC dc(this);
    event.Skip();
    // Four bars filling the margin, pixel for pixel on every toolkit (a
    // pen's line would fall half into the field on some).
    const int width = FromDIP(2);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(DIFFERENCE_MARK));
    for (int i = 0; i < q4729core::PARAM_COUNT; ++i) {
        const Param param = static_cast<Param>(i);
        if (!m_marks[param].on || !Field(param)->IsShown())
            continue;
        const wxRect r = MarkRect(param);
        dc.DrawRectangle(r.x, r.y, r.width, width);
        dc.DrawRectangle(r.x, r.GetBottom() + 1 - width, r.width, width);
        dc.DrawRectangle(r.x, r.y, width, r.height);
        dc.DrawRectangle(r.GetRight() + 1 - width, r.y, width, r.height);
    }
}

void ChannelPanelImpl::SetUnread(bool unread)
{
    if (unread == m_unread)
        return;
    m_unread = unread;
    for (wxSpinCtrl *spin : Spins())
        spin->Enable(!unread);
    m_inPolarityChoice->Enable(!unread);
    m_outputChoice->Enable(!unread);
}

bool ChannelPanelImpl::ReadFromBoard(bool force, bool reselect)
{
    ExchangeScope exchange(*m_host);
    Q4729_channel_status status = Q4729_channel_status();
    if (!m_host->Session().ReadChannel(m_channel, status))
        return false;
    ShowStatus(status, force);
    if (force)
        SetModified(false);
    if (reselect)
        m_host->ReselectMonitorChannel();
    return true;
}

void ChannelPanelImpl::OnWrite(wxCommandEvent &event)
{
    (void)event;
    WriteToBoard();
}

bool ChannelPanelImpl::WriteToBoard()
{
    ExchangeScope exchange(*m_host);
    const std::vector<q4729core::WriteStep> plan = m_edit.Plan(m_boardType, ControlValues());
    if (!m_host->Session().WriteChannel(m_channel, plan, FailedWriteNote().utf8_str().data()))
        return false;
    SetModified(false);
    m_host->ReselectMonitorChannel();
    return true;
}

void ChannelPanelImpl::OnFieldEnter(wxCommandEvent &event)
{
    const auto spins = Spins();
    for (size_t i = 0; i < spins.size(); ++i) {
        if (event.GetEventObject() == spins[i])
            MarkModified(static_cast<Param>(i));
    }
    // Write once the toolkit has finished with the key: it takes the typed
    // text as the field's value after this handler, and that change must
    // not mark the row modified again after the write.
    CallAfter([this] {
        if (m_writeButton->IsEnabled() && !m_host->IsExchangeRunning()) {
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

void ChannelPanelImpl::MarkModified(Param param)
{
    ClearDifferenceMark(param);
    m_edit.Mark(param);
    UpdateButtons();
}

void ChannelPanelImpl::OnCFThChanged(wxSpinEvent &) { MarkModified(q4729core::PARAM_CFD_THRESHOLD); }
void ChannelPanelImpl::OnCFWdtChanged(wxSpinEvent &) { MarkModified(q4729core::PARAM_CFD_WIDTH); }
void ChannelPanelImpl::OnPZChanged(wxSpinEvent &) { MarkModified(q4729core::PARAM_POLE_ZERO); }
void ChannelPanelImpl::OnFGChanged(wxSpinEvent &) { MarkModified(q4729core::PARAM_FINE_GAIN); }
void ChannelPanelImpl::OnSHChanged(wxSpinEvent &) { MarkModified(q4729core::PARAM_SHAPING_TIME); }
void ChannelPanelImpl::OnCGChanged(wxSpinEvent &) { MarkModified(q4729core::PARAM_COARSE_GAIN); }
void ChannelPanelImpl::OnCGTChanged(wxSpinEvent &) { MarkModified(q4729core::PARAM_COARSE_GAIN_TIMING); }
void ChannelPanelImpl::OnInPolarityChanged(wxCommandEvent &) { MarkModified(q4729core::PARAM_INPUT_POLARITY); }
void ChannelPanelImpl::OnOutputChanged(wxCommandEvent &) { MarkModified(q4729core::PARAM_OUTPUT); }
