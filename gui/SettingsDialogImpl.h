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

    // After OK: whether the store took the settings. When it did not, the
    // caller takes them from GetSettings() for this run.
    bool WasSaved() const { return m_saved; }
    const ApplicationSettings &GetSettings() const { return m_settings; }

protected:
    void OnOkButtonClick(wxCommandEvent &event) override;

    ApplicationSettings m_settings;
    bool m_saved;
};

#endif // SETTINGSDIALOGIMPL_H
