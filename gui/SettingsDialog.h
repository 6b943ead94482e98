/*
 * Declares the dialog's controls as protected members so that a derived class can work on them
 * directly. The derived class fills them once this base constructor has run, and reads them back
 * in its override of the OK handler.
 */
#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Layout of the settings dialog: three pages ("Communication", "Board",
// "Application") and OK / Cancel. Only builds the controls; OK is connected
// to OnOkButtonClick, which lets the toolkit's OK processing run.
class SettingsDialog : public wxDialog
{
public:
    SettingsDialog(wxWindow *parent, wxWindowID id = wxID_ANY,
                   const wxString &title = _("Application settings ..."),
                   const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                   long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~SettingsDialog() override;

protected:
    // An override that returns without Skip() ends the click there, so wxDialog does not close the
    // dialog.
    virtual void OnOkButtonClick(wxCommandEvent &event) { event.Skip(); }

    wxNotebook *m_notebook;
    wxPanel *m_panelCommunication;
    wxStaticText *m_staticTextDeviceName;
    wxTextCtrl *m_textCtrlDeviceName;
    wxPanel *m_panelBoard;
    wxStaticText *m_staticTextBoardType;
    // The selected index itself is stored as the board type, so reordering the choices changes
    // what a saved value means.
    wxChoice *m_choiceBoardType;
    wxStaticText *m_staticTextFirstVisibleChannel;
    // May equal the last visible channel but not exceed it, which the derived class checks on OK.
    wxSpinCtrl *m_spinCtrlFirstVisibleChannel;
    wxStaticText *m_staticTextLastVisibleChannel;
    wxSpinCtrl *m_spinCtrlLastVisibleChannel;
    wxStaticText *m_staticTextDefaultModuleAddress;
    wxSpinCtrl *m_spinCtrlDefaultModuleAddress;
    wxStaticText *m_staticTextDefaultMuxOut;
    wxSpinCtrl *m_spinCtrlDefaultMuxOut;
    wxPanel *m_panelApplication;
    wxStaticText *m_staticTextLogger;
    wxCheckBox *m_checkBoxLoggerEnabled;
    wxCheckBox *m_checkBoxLoggerVisible;
    wxStdDialogButtonSizer *m_sdbSizer;
    wxButton *m_sdbSizerOK;
    wxButton *m_sdbSizerCancel;
};

#endif // SETTINGSDIALOG_H
