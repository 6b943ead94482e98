/*
 * Builds the window of a settings dialog in its constructor: a notebook with pages for
 * communication, board and application above a row with OK and Cancel. The controls get plain
 * starting values and ranges; no stored setting is read or written here. Each page is a two-column
 * grid filled label first, field second, so the order of the Add calls is the layout. Sizes are
 * worked out from the inside to the outside: a page is filled and fitted before it joins the
 * notebook, the tabs are measured once every page is in, and the dialog is fitted and centred
 * last.
 */
#include "SettingsDialog.h"

#include "ToolkitSeam.h"

#include <q4729core/Parameters.h>

#include <wx/font.h>

namespace
{
wxFont LabelFont()
{
    // Made on each call and not kept as a global constant, since a font must not be created before
    // the toolkit is initialised.
    return wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("Sans"));
}

// The parent window owns the label and deletes it, so callers never do. The parent has to be the
// page whose sizer takes the label.
wxStaticText *MakeLabel(wxWindow *parent, const wxString &text)
{
    wxStaticText *label = new wxStaticText(parent, wxID_ANY, text);
    // A negative width means no wrapping, so the text stays on one line and sets the width of its
    // column.
    label->Wrap(-1);
    label->SetFont(LabelFont());
    return label;
}

// Two columns, the second growable; rows are added as items are.
wxFlexGridSizer *MakePageSizer()
{
    // Zero rows lets the sizer count them from its items: item n lands in row n / 2, column n % 2.
    // One item too few or too many would swap labels and fields from there on.
    wxFlexGridSizer *sizer = new wxFlexGridSizer(0, 2, 0, 0);
    sizer->AddGrowableCol(1);
    sizer->SetFlexibleDirection(wxBOTH);
    sizer->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    return sizer;
}

const int LABEL_FLAGS = wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;
} // namespace

SettingsDialog::SettingsDialog(wxWindow *parent, wxWindowID id, const wxString &title,
                               const wxPoint &pos, const wxSize &size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    // A lower limit for the dialog's size, in plain pixels; the default size as second argument
    // sets no upper limit.
    this->SetSizeHints(wxSize(250, 150), wxDefaultSize);

    wxBoxSizer *topSizer = new wxBoxSizer(wxVERTICAL);

    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);

    // Communication
    m_panelCommunication = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxTAB_TRAVERSAL);
    wxFlexGridSizer *communicationSizer = MakePageSizer();
    m_staticTextDeviceName = MakeLabel(m_panelCommunication, _("Device name:"));
    communicationSizer->Add(m_staticTextDeviceName, 0, LABEL_FLAGS, 5);
    m_textCtrlDeviceName = new wxTextCtrl(m_panelCommunication, wxID_ANY, wxEmptyString,
                                          wxDefaultPosition, wxDefaultSize, 0);
    m_textCtrlDeviceName->SetToolTip(
        _("The communication device name (e.g. /dev/ttyS0 for Linux or COM1 for Windows )"));
    // The width is scaled for the display's resolution; -1 leaves the height to the control.
    m_textCtrlDeviceName->SetMinSize(FromDIP(wxSize(100, -1)));
    // In a grid cell an expanded item fills the cell, so it is centred too.
    communicationSizer->Add(m_textCtrlDeviceName, 1, wxALL | wxEXPAND, 5);
    // The panel owns the sizer from here on and deletes it.
    m_panelCommunication->SetSizer(communicationSizer);
    m_panelCommunication->Layout();
    communicationSizer->Fit(m_panelCommunication);
    m_notebook->AddPage(m_panelCommunication, _("Communication"), false);

    // Board
    m_panelBoard = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTAB_TRAVERSAL);
    wxFlexGridSizer *boardSizer = MakePageSizer();

    m_staticTextBoardType = MakeLabel(m_panelBoard, _("Board type:"));
    boardSizer->Add(m_staticTextBoardType, 0, LABEL_FLAGS, 5);
    // The variants' names, item index = variant.
    const wxString boardTypes[] = {
        wxGetTranslation(wxString::FromAscii(q4729core::BoardName(q4729core::BOARD_A))),
        wxGetTranslation(wxString::FromAscii(q4729core::BoardName(q4729core::BOARD_B)))};
    m_choiceBoardType = new wxChoice(m_panelBoard, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     WXSIZEOF(boardTypes), boardTypes, 0);
    // Without a selection the choice would report wxNOT_FOUND (-1), which is no variant's index.
    m_choiceBoardType->SetSelection(0);
    m_choiceBoardType->SetToolTip(_("Select the board type"));
    boardSizer->Add(m_choiceBoardType, 0, wxALL, 5);

    m_staticTextFirstVisibleChannel = MakeLabel(m_panelBoard, _("First visible channel:"));
    boardSizer->Add(m_staticTextFirstVisibleChannel, 0, LABEL_FLAGS, 5);
    // Channels count from 0, so 16 of them would give 0 to 15. Nothing here ties this field to the
    // last visible channel: with a range of 5 to 3, RowShownInView holds for no channel and just
    // the "All" row shows.
    m_spinCtrlFirstVisibleChannel =
        new wxSpinCtrl(m_panelBoard, wxID_ANY, wxEmptyString, wxDefaultPosition,
                       FromDIP(wxSize(60, -1)), wxSP_ARROW_KEYS | wxWANTS_CHARS, 0,
                       q4729core::CHANNEL_COUNT - 1, 0);
    m_spinCtrlFirstVisibleChannel->SetToolTip(_("The first visible channel"));
    boardSizer->Add(m_spinCtrlFirstVisibleChannel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    m_staticTextLastVisibleChannel = MakeLabel(m_panelBoard, _("Last visible channel:"));
    boardSizer->Add(m_staticTextLastVisibleChannel, 0, LABEL_FLAGS, 5);
    // Starts at the highest channel, so that together with the first field's 0 the range covers
    // every channel.
    m_spinCtrlLastVisibleChannel = new wxSpinCtrl(m_panelBoard, wxID_ANY, wxEmptyString,
                                                  wxDefaultPosition, FromDIP(wxSize(60, -1)),
                                                  wxSP_ARROW_KEYS, 0, q4729core::CHANNEL_COUNT - 1,
                                                  q4729core::CHANNEL_COUNT - 1);
    m_spinCtrlLastVisibleChannel->SetToolTip(_("The last visible channel"));
    boardSizer->Add(m_spinCtrlLastVisibleChannel, 0, wxALL, 5);

    m_staticTextDefaultModuleAddress = MakeLabel(m_panelBoard, _("Default module address:"));
    boardSizer->Add(m_staticTextDefaultModuleAddress, 0, LABEL_FLAGS, 5);
    m_spinCtrlDefaultModuleAddress = new wxSpinCtrl(m_panelBoard, wxID_ANY, wxEmptyString,
                                                    wxDefaultPosition, FromDIP(wxSize(60, -1)),
                                                    wxSP_ARROW_KEYS, 0,
                                                    q4729core::MAX_MODULE_ADDRESS, 0);
    m_spinCtrlDefaultModuleAddress->SetToolTip(_("The default module address"));
    boardSizer->Add(m_spinCtrlDefaultModuleAddress, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    m_staticTextDefaultMuxOut = MakeLabel(m_panelBoard, _("Default mux out:"));
    boardSizer->Add(m_staticTextDefaultMuxOut, 0, LABEL_FLAGS, 5);
    m_spinCtrlDefaultMuxOut = new wxSpinCtrl(m_panelBoard, wxID_ANY, wxEmptyString,
                                             wxDefaultPosition, FromDIP(wxSize(60, -1)),
                                             wxSP_ARROW_KEYS, 0, q4729core::CHANNEL_COUNT - 1, 0);
    m_spinCtrlDefaultMuxOut->SetToolTip(_("The default mux output channel index"));
    boardSizer->Add(m_spinCtrlDefaultMuxOut, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    m_panelBoard->SetSizer(boardSizer);
    m_panelBoard->Layout();
    boardSizer->Fit(m_panelBoard);
    // Added as the selected page, so the dialog opens on this second tab.
    m_notebook->AddPage(m_panelBoard, _("Board"), true);

    // Application
    m_panelApplication = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxTAB_TRAVERSAL);
    wxFlexGridSizer *applicationSizer = MakePageSizer();
    m_staticTextLogger = MakeLabel(m_panelApplication, _("Logger:"));
    applicationSizer->Add(m_staticTextLogger, 0, LABEL_FLAGS, 5);
    m_checkBoxLoggerEnabled = new wxCheckBox(m_panelApplication, wxID_ANY, _("Enabled"),
                                             wxDefaultPosition, wxDefaultSize, 0);
    m_checkBoxLoggerEnabled->SetToolTip(_("Enable/Disable Loggin"));
    applicationSizer->Add(m_checkBoxLoggerEnabled, 0, wxALL | wxEXPAND, 5);
    // An empty cell for the label column. It is item 2, which puts the next check box, item 3, in
    // row 1, column 1, right under "Enabled".
    applicationSizer->Add(0, 0, 1, wxEXPAND, 5);
    m_checkBoxLoggerVisible = new wxCheckBox(m_panelApplication, wxID_ANY, _("Visible"),
                                             wxDefaultPosition, wxDefaultSize, 0);
    m_checkBoxLoggerVisible->SetToolTip(_("Show/Hide Logger window"));
    applicationSizer->Add(m_checkBoxLoggerVisible, 0, wxALL, 5);
    m_panelApplication->SetSizer(applicationSizer);
    m_panelApplication->Layout();
    applicationSizer->Fit(m_panelApplication);
    m_notebook->AddPage(m_panelApplication, _("Application"), false);

    // GTK sizes a notebook by its pages alone: make room for every tab, so
    // that none hides behind scroll arrows.
    int tabsWidth = 0;
    // Each tab counts its text width plus 40 pixels for the space around it: texts of 90, 40 and
    // 70 pixels give 130 + 80 + 110 = 320.
    for (size_t i = 0; i < m_notebook->GetPageCount(); ++i)
        tabsWidth += m_notebook->GetTextExtent(m_notebook->GetPageText(i)).x + 40;
    // The wider of tabs and pages wins: 320 against a best size of 300 gives 320. This must come
    // before the dialog is fitted, which takes the notebook's minimum into account.
    m_notebook->SetMinSize(wxSize(wxMax(tabsWidth, m_notebook->GetBestSize().x), -1));
    topSizer->Add(m_notebook, 1, wxEXPAND | wxALL, 5);

    m_sdbSizer = new wxStdDialogButtonSizer();
    m_sdbSizerOK = new wxButton(this, wxID_OK);
    m_sdbSizer->AddButton(m_sdbSizerOK);
    m_sdbSizerCancel = new wxButton(this, wxID_CANCEL);
    m_sdbSizer->AddButton(m_sdbSizerCancel);
    // Puts the buttons in the platform's own order, so it has to follow the last AddButton.
    m_sdbSizer->Realize();
    // Return in any field of the dialog presses OK, on every port (Windows
    // has no default button unless told).
    m_sdbSizerOK->SetDefault();
    // Expanded across the dialog, the row is centred as well.
    topSizer->Add(m_sdbSizer, 0, wxEXPAND | wxALL, 5);

    this->SetSizer(topSizer);
    this->Layout();
    topSizer->Fit(this);
    FitBookPagesWhole(this, m_notebook);
    // Centring uses the current size, so it comes after everything that changes it.
    this->Centre(wxBOTH);

    // Connected on the button with the dialog as receiver, so the handler runs ahead of the
    // dialog's own treatment of wxID_OK. That one validates and closes, and it runs only if the
    // handler skips the event.
    m_sdbSizerOK->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                          wxCommandEventHandler(SettingsDialog::OnOkButtonClick), nullptr, this);
}

// Event type, handler and receiver must match those given to Connect, or nothing is removed. The
// button still exists here, because child windows are destroyed by the base class destructors,
// after this body.
SettingsDialog::~SettingsDialog()
{
    m_sdbSizerOK->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                             wxCommandEventHandler(SettingsDialog::OnOkButtonClick), nullptr, this);
}
