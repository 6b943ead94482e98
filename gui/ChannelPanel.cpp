/*
 * Builds one row of the channel table: caption, seven spin controls, two choices and the Write and
 * Read buttons, each in a small vertical sizer of its own inside one horizontal sizer. Local
 * tables tie each value control to its member and its board parameter, and the parameter table
 * supplies ranges, items and captions. The constructor leaves the column labels out;
 * CreateColumnLabels adds them later to the sizers made here. The destructor undoes the
 * constructor's event connections one by one, so a change to one list has to be made in the other.
 */
#include "ChannelPanel.h"

#include <q4729core/Parameters.h>

#include <wx/colour.h>
#include <wx/font.h>

namespace {

// Small bold label above a value control.
wxFont ColumnLabelFont()
{
    // The swiss family guides the toolkit's choice of a substitute where no face called "Sans" is
    // installed.
    return wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("Sans"));
}

// Bold face of the two buttons.
wxFont ButtonFont()
{
    // Has the same values as the label font, but is separate: a change to one leaves the other
    // alone.
    return wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("Sans"));
}

} // namespace

// The label pointers start as null because CreateColumnLabels tests the first of them to see
// whether the labels exist. The other control pointers get their values in the body, before any
// event is connected.
ChannelPanel::ChannelPanel(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size,
                           long style, int valueFieldHeight)
    : wxPanel(parent, id, pos, size, style),
      m_cfthLabel(nullptr),
      m_cfwdtLabel(nullptr),
      m_pzLabel(nullptr),
      m_fgLabel(nullptr),
      m_shLabel(nullptr),
      m_cgLabel(nullptr),
      m_cgtLabel(nullptr),
      m_inLabel(nullptr),
      m_outLabel(nullptr)
{
    wxBoxSizer *rowSizer = new wxBoxSizer(wxHORIZONTAL);

    // Column 1: the channel caption, fixed at 60 pixels (at 96 DPI) so that the value
    // columns of every row line up whatever the caption says.
    wxBoxSizer *captionSizer = new wxBoxSizer(wxVERTICAL);
    // "Ch ##" is a placeholder until the row is given its channel and sets its own caption.
    m_channelLabel = new wxStaticText(this, wxID_ANY, _("Ch ##"), wxDefaultPosition,
                                      FromDIP(wxSize(60, -1)), 0);
    m_channelLabel->SetFont(
        wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, wxT("Sans")));
    // A new caption can change the control's best size. With minimum and maximum both at 60, the
    // sizer neither widens nor narrows the column for it.
    m_channelLabel->SetMinSize(FromDIP(wxSize(60, -1)));
    m_channelLabel->SetMaxSize(FromDIP(wxSize(60, -1)));
    captionSizer->Add(m_channelLabel, 0, wxALL, 2);
    // Bottom-aligned, level with the value controls (the toolkit takes only
    // one vertical alignment per item).
    rowSizer->Add(captionSizer, 0, wxALIGN_BOTTOM, 2);

    // Columns 2 to 8: a spin control, under its column label once the row
    // shows labels (CreateColumnLabels).
    // Ranges from the parameter table; a row starts as a Q4729B's (the board
    // type of a row sets the fine gain's range of its variant).
    struct SpinColumn
    {
        // Address of the member to fill, so that the loop can store each new control where the
        // handlers and other methods look for it.
        wxSpinCtrl **spin;
        wxWindowID id;
        q4729core::Param param;
        const wxString toolTip;
    };
    // The order of the entries is the order of the columns on screen, from left to right.
    const SpinColumn spinColumns[] = {
        {&m_cfthSpin, idCFTh, q4729core::PARAM_CFD_THRESHOLD, _("CFD Threshold")},
        {&m_cfwdtSpin, idCFWdt, q4729core::PARAM_CFD_WIDTH, _("CFD 30% Out Width")},
        {&m_pzSpin, idPZ, q4729core::PARAM_POLE_ZERO, _("Pole zero adjustment")},
        {&m_fgSpin, idFG, q4729core::PARAM_FINE_GAIN, _("Fine Gain setting")},
        {&m_shSpin, idSH, q4729core::PARAM_SHAPING_TIME, _("Shaping time selection")},
        {&m_cgSpin, idCG, q4729core::PARAM_COARSE_GAIN, _("Coarse gain")},
        {&m_cgtSpin, idCGT, q4729core::PARAM_COARSE_GAIN_TIMING, _("Coarse gain timing")},
    };
    // The width of 70 is scaled by FromDIP, so it becomes 105 pixels where the toolkit scales for
    // 144 DPI. The height is used as the caller gave it, already in the window's own pixels; -1
    // leaves it to the toolkit.
    for (const SpinColumn &column : spinColumns) {
        wxBoxSizer *columnSizer = new wxBoxSizer(wxVERTICAL);
        const q4729core::ParamInfo &range = q4729core::Info(q4729core::BOARD_B, column.param);
        wxSpinCtrl *spin = new wxSpinCtrl(
            this, column.id, wxEmptyString, wxDefaultPosition,
            wxSize(FromDIP(70), valueFieldHeight),
            wxSP_ARROW_KEYS | wxTE_PROCESS_ENTER, range.minValue, range.maxValue, 0);
        spin->SetToolTip(column.toolTip);
        // The control is the only item of its column sizer for now, so a label inserted later at
        // index 0 lands above it.
        columnSizer->Add(spin, 0, wxALL, 2);
        rowSizer->Add(columnSizer, 0, 0, 5);
        *column.spin = spin;
    }

    // Columns 9 and 10: a two-item choice, likewise under its label, with
    // the items of the parameter table (a Q4729B's, as the ranges).
    struct ChoiceColumn
    {
        wxChoice **choice;
        q4729core::Param param;
        const wxString toolTip;
    };
    // As with the spin controls, the order here is the order on screen, and these columns follow
    // the seven above.
    const ChoiceColumn choiceColumns[] = {
        {&m_inPolarityChoice, q4729core::PARAM_INPUT_POLARITY, _("Setup the input polarity")},
        {&m_outputChoice, q4729core::PARAM_OUTPUT, _("Enable/Disable the stretcher ")},
    };
    for (const ChoiceColumn &column : choiceColumns) {
        wxBoxSizer *columnSizer = new wxBoxSizer(wxVERTICAL);
        // ChoiceItems returns the table's text untranslated, so each item is translated here
        // before the control copies it. Only the text changes: the index of an item is still its
        // position in the parameter table.
        wxArrayString items = ChoiceItems(q4729core::BOARD_B, column.param);
        for (wxString &item : items)
            item = wxGetTranslation(item);
        wxChoice *choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, items, 0);
        // A new wxChoice has nothing selected and would report wxNOT_FOUND; this makes the first
        // item the starting value. The handler is connected further down, so it does not run for
        // this.
        choice->SetSelection(0);
        choice->SetToolTip(column.toolTip);
        columnSizer->Add(choice, 0, wxALL, 2);
        rowSizer->Add(columnSizer, 0, 0, 5);
        *column.choice = choice;
    }

    // Columns 11 and 12: "Write" (green) and "Read" (red). Return in a value
    // field is the row's own business (it takes wxTE_PROCESS_ENTER): a
    // window-wide default button would be one row's Write for every row.
    wxBoxSizer *writeSizer = new wxBoxSizer(wxVERTICAL);
    // The id is the same in each row. The click is therefore connected on the button object
    // itself, with this panel as the receiver, and rows cannot take each other's clicks.
    m_writeButton = new wxButton(this, idWrite, _("Write"), wxDefaultPosition,
                                 FromDIP(wxSize(50, -1)), 0);
    m_writeButton->SetFont(ButtonFont());
    m_writeButton->SetForegroundColour(wxColour(11, 233, 64));
    m_writeButton->SetToolTip(_("Writes values to the board."));
    writeSizer->Add(m_writeButton, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 1);
    rowSizer->Add(writeSizer, 0, wxALIGN_BOTTOM, 5);

    wxBoxSizer *readSizer = new wxBoxSizer(wxVERTICAL);
    m_readButton = new wxButton(this, idRead, _("Read"), wxDefaultPosition,
                                FromDIP(wxSize(50, -1)), 0);
    m_readButton->SetFont(ButtonFont());
    m_readButton->SetForegroundColour(wxColour(249, 10, 13));
    m_readButton->SetToolTip(_("Read current values from the board"));
    readSizer->Add(m_readButton, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 1);
    rowSizer->Add(readSizer, 0, wxALIGN_BOTTOM, 5);

    // The panel takes ownership of the row sizer and, through it, of the column sizers. Rows
    // without labels keep this layout as it is.
    SetSizer(rowSizer);
    Layout();

    // Connected last, when all the controls exist, so a handler cannot meet a control pointer that
    // is not yet set. Each connection names this panel as the receiver, and the destructor must
    // repeat the same event type, handler and receiver to remove it.
    m_cfthSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                        wxSpinEventHandler(ChannelPanel::OnCFThChanged), NULL, this);
    m_cfwdtSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                         wxSpinEventHandler(ChannelPanel::OnCFWdtChanged), NULL, this);
    m_pzSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(ChannelPanel::OnPZChanged),
                      NULL, this);
    m_fgSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(ChannelPanel::OnFGChanged),
                      NULL, this);
    m_shSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(ChannelPanel::OnSHChanged),
                      NULL, this);
    m_cgSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(ChannelPanel::OnCGChanged),
                      NULL, this);
    m_cgtSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                       wxSpinEventHandler(ChannelPanel::OnCGTChanged), NULL, this);
    m_inPolarityChoice->Connect(wxEVT_COMMAND_CHOICE_SELECTED,
                                wxCommandEventHandler(ChannelPanel::OnInPolarityChanged), NULL, this);
    m_outputChoice->Connect(wxEVT_COMMAND_CHOICE_SELECTED,
                            wxCommandEventHandler(ChannelPanel::OnOutputChanged), NULL, this);
    m_writeButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(ChannelPanel::OnWrite),
                           NULL, this);
    m_readButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(ChannelPanel::OnRead),
                          NULL, this);
}

// Adds the nine labels on the first call and returns true; a later call finds them and returns
// false without adding a second set. It does not lay the panel out again, so the new labels take
// their places at the next Layout.
bool ChannelPanel::CreateColumnLabels()
{
    // One pointer stands for all nine, since the loop below creates them together.
    if (m_cfthLabel != nullptr)
        return false;
    // The captions come from the parameter table, as for a Q4729B (a row
    // set to the other variant renames its tenth column).
    using namespace q4729core;
    struct Column
    {
        // Again the address of a member, here set from null to the new label.
        wxStaticText **label;
        wxWindow *control;
        Param param;
    };
    const Column columns[] = {
        {&m_cfthLabel, m_cfthSpin, PARAM_CFD_THRESHOLD},
        {&m_cfwdtLabel, m_cfwdtSpin, PARAM_CFD_WIDTH},
        {&m_pzLabel, m_pzSpin, PARAM_POLE_ZERO},
        {&m_fgLabel, m_fgSpin, PARAM_FINE_GAIN},
        {&m_shLabel, m_shSpin, PARAM_SHAPING_TIME},
        {&m_cgLabel, m_cgSpin, PARAM_COARSE_GAIN},
        {&m_cgtLabel, m_cgtSpin, PARAM_COARSE_GAIN_TIMING},
        {&m_inLabel, m_inPolarityChoice, PARAM_INPUT_POLARITY},
        {&m_outLabel, m_outputChoice, PARAM_OUTPUT},
    };
    // GetContainingSizer finds the column sizer the constructor made for the control. This relies
    // on each control having a sizer to itself: one added straight to the row sizer would get its
    // label at the left end of the row.
    for (const Column &column : columns) {
        const wxString text = wxString::FromUTF8(Info(BOARD_B, column.param).label);
        wxStaticText *label = new wxStaticText(this, wxID_ANY, text, wxDefaultPosition,
                                               wxDefaultSize, 0);
        label->SetFont(ColumnLabelFont());
        // Above the control, in the control's own column.
        column.control->GetContainingSizer()->Insert(0, label, 0, wxALL, 2);
        *column.label = label;
    }
    return true;
}

// Keeps the order of the table, so a selection index can be used as an index into info.items. The
// text is converted from UTF-8 but not translated; a caller that shows it does that itself.
wxArrayString ChannelPanel::ChoiceItems(int boardType, q4729core::Param param)
{
    const q4729core::ParamInfo &info = q4729core::Info(boardType, param);
    wxArrayString items;
    for (const char *item : info.items)
        items.push_back(wxString::FromUTF8(item));
    return items;
}

// The child controls are still alive here, as the wxWindow base destructor deletes them after this
// body has run. Disconnecting first means that no event they send while being destroyed reaches a
// ChannelPanel that is already gone.
ChannelPanel::~ChannelPanel()
{
    m_cfthSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                           wxSpinEventHandler(ChannelPanel::OnCFThChanged), NULL, this);
    m_cfwdtSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                            wxSpinEventHandler(ChannelPanel::OnCFWdtChanged), NULL, this);
    m_pzSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                         wxSpinEventHandler(ChannelPanel::OnPZChanged), NULL, this);
    m_fgSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                         wxSpinEventHandler(ChannelPanel::OnFGChanged), NULL, this);
    m_shSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                         wxSpinEventHandler(ChannelPanel::OnSHChanged), NULL, this);
    m_cgSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                         wxSpinEventHandler(ChannelPanel::OnCGChanged), NULL, this);
    m_cgtSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                          wxSpinEventHandler(ChannelPanel::OnCGTChanged), NULL, this);
    // Choices and buttons send command events, not spin events, so the handler macro differs from
    // the one above and has to match the one used in Connect.
    m_inPolarityChoice->Disconnect(wxEVT_COMMAND_CHOICE_SELECTED,
                                   wxCommandEventHandler(ChannelPanel::OnInPolarityChanged), NULL,
                                   this);
    m_outputChoice->Disconnect(wxEVT_COMMAND_CHOICE_SELECTED,
                               wxCommandEventHandler(ChannelPanel::OnOutputChanged), NULL, this);
    m_writeButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                              wxCommandEventHandler(ChannelPanel::OnWrite), NULL, this);
    m_readButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                             wxCommandEventHandler(ChannelPanel::OnRead), NULL, this);
}
