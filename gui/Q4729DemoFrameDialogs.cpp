// The main window's settings and about commands.
#include "Q4729DemoFrame.h"

#include "AboutDialog.h"
#include "SettingsDialogImpl.h"

void Q4729DemoFrame::OnSettings(wxCommandEvent &)
{
    SettingsDialogImpl *dialog = new SettingsDialogImpl(this);
    if (dialog->ShowModal() == wxID_OK)
    {
        const wxString previousDeviceId = m_settings.m_deviceId;

        // The dialog saved; the store is the only way its values come here,
        // unless it could not be written: then they are taken as they are,
        // for this run.
        if (dialog->WasSaved())
            m_settings.Load();
        else
            m_settings = dialog->GetSettings();

        // A changed device or variant needs a new link. The old one is
        // closed before the view follows the settings, so that the rows take
        // a new variant while no link is open and the new link reads the
        // channels back into rows of its own variant. A link that cannot be
        // closed stays, and with it the variant it was opened with.
        const bool relink =
            m_connected && (m_settings.m_deviceId != previousDeviceId ||
                            m_settings.m_boardType != m_session.BoardType());
        ExchangeScope exchange(*this);
        if (relink)
            ConnectDevice(false);

        ApplyChannelView();
        ShowBoardType();
        m_channelsSizer->Layout();
        Refresh(true);

        // The default module address takes effect at the next start only.
        m_spinCtrlMuxOut->SetValue(m_settings.m_defaultMuxOut);

        if (relink && !m_connected)
            ConnectDevice(true);
    }
    dialog->Destroy();
}

void Q4729DemoFrame::OnAbout(wxCommandEvent &)
{
    AboutDialog *dialog = new AboutDialog(this, wxID_ANY, _("VELK Q4729 demo "), wxDefaultPosition,
                                          wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    dialog->m_staticTextDemoRevision->SetLabel(wxString(_("Q4729Demo Rev. ")) +
                                               wxString::FromAscii(Q4729DEMO_VERSION));
    const char *sdkRevision = Q4729_SW_rev();
    dialog->m_staticTextSdkRevision->SetLabel(sdkRevision != nullptr ? wxString::FromAscii(sdkRevision)
                                                                     : wxString());
    dialog->ShowModal();
    dialog->Destroy();
}
