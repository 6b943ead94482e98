/*
 * Carries settings from the store into the dialog's controls and back. The constructor loads them
 * and fills the controls; the OK handler checks the input, copies it into the same settings object
 * and saves that. Cancel bypasses the handler, so the object then keeps the loaded values.
 */
#include "SettingsDialogImpl.h"

#include <wx/msgdlg.h>

// m_saved stays false until a save succeeds, so it is also false after Cancel.
SettingsDialogImpl::SettingsDialogImpl(wxWindow *parent)
    : SettingsDialog(parent, wxID_ANY, _("Application settings ..."), wxDefaultPosition,
                     wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_saved(false)
{
    // Must come before the controls are filled, as they take their values from this object.
    m_settings.Load();

    m_choiceBoardType->SetSelection(m_settings.m_boardType);
    m_textCtrlDeviceName->SetValue(m_settings.m_deviceId);
    m_spinCtrlFirstVisibleChannel->SetValue(m_settings.m_firstVisibleChannel);
    m_spinCtrlLastVisibleChannel->SetValue(m_settings.m_lastVisibleChannel);
    m_spinCtrlDefaultModuleAddress->SetValue(m_settings.m_defaultModuleAddress);
    m_spinCtrlDefaultMuxOut->SetValue(m_settings.m_defaultMuxOut);
    m_checkBoxLoggerEnabled->SetValue(m_settings.m_isLoggerEnabled);
    m_checkBoxLoggerVisible->SetValue(m_settings.m_isLoggerVisible);
}

SettingsDialogImpl::~SettingsDialogImpl() = default;

void SettingsDialogImpl::OnOkButtonClick(wxCommandEvent &event)
{
    // A refused input keeps the dialog open with everything as typed: the
    // click goes no further.
    wxString deviceName = m_textCtrlDeviceName->GetValue();
    // Trims the right end only: "  A1  " becomes "  A1", and a name of blanks alone becomes empty
    // and is refused below.
    deviceName.Trim(true);
    if (deviceName.empty())
    {
        wxMessageBox(_("Invalid device name"), wxT("Error"), wxOK | wxICON_ERROR, this);
        return;
    }
    // Equal values pass, giving a single visible channel: 3 and 3 is accepted, 4 and 3 refused.
    if (m_spinCtrlFirstVisibleChannel->GetValue() > m_spinCtrlLastVisibleChannel->GetValue())
    {
        wxMessageBox(_("The first visible channel must be lesser or equal to last visible channel"),
                     wxT("Error"), wxOK | wxICON_ERROR, this);
        return;
    }

    // Copying starts only after both checks, so a refused input leaves m_settings untouched. With
    // no board selected, GetSelection() gives wxNOT_FOUND (-1), which is stored as it is.
    m_settings.m_boardType = m_choiceBoardType->GetSelection();
    m_settings.m_deviceId = deviceName; // leading blanks stay
    m_settings.m_firstVisibleChannel = m_spinCtrlFirstVisibleChannel->GetValue();
    m_settings.m_lastVisibleChannel = m_spinCtrlLastVisibleChannel->GetValue();
    m_settings.m_defaultModuleAddress = m_spinCtrlDefaultModuleAddress->GetValue();
    m_settings.m_defaultMuxOut = m_spinCtrlDefaultMuxOut->GetValue();
    m_settings.m_isLoggerEnabled = m_checkBoxLoggerEnabled->GetValue();
    m_settings.m_isLoggerVisible = m_checkBoxLoggerVisible->GetValue();
    m_saved = m_settings.Save();
    // A failed save does not keep the dialog open: m_settings already holds the new values for the
    // caller to use.
    if (!m_saved)
    {
        wxMessageBox(_("The settings could not be saved to ") + ApplicationSettings::StorePath() +
                         _(".\nThey apply to this run only."),
                     wxT("Error"), wxOK | wxICON_ERROR, this);
    }

    // The toolkit's OK processing closes the dialog with wxID_OK.
    event.Skip();
}
