#ifndef SETTINGSDIALOGIMPL_H
#define SETTINGSDIALOGIMPL_H

#include "ApplicationSettings.h"
#include "SettingsDialog.h"

// The settings dialog at work: starts from the stored settings, checks the
// input on OK and saves it. The main window reads the store again afterwards.
class SettingsDialogImpl : public SettingsDialog
{
public:
    explicit SettingsDialogImpl(wxWindow *parent);
    ~SettingsDialogImpl() override;

protected:
    void OnOkButtonClick(wxCommandEvent &event) override;

    ApplicationSettings m_settings;
};

#endif // SETTINGSDIALOGIMPL_H
