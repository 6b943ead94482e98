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
        const int previousBoardType = m_settings.m_boardType;

        // The dialog saved; the store is the only way its values come here,
        // unless it could not be written: then they are taken as they are,
        // for this run.
        if (dialog->WasSaved())
            m_settings.Load();
        else
            m_settings = dialog->GetSettings();
        ShowBoardType();
        ApplyChannelView();
        m_channelsSizer->Layout();
        Refresh(true);

        // The default module address takes effect at the next start only.
        m_spinCtrlMuxOut->SetValue(m_settings.m_defaultMuxOut);

        // A changed device or variant needs a new link.
        if (m_connected && (m_settings.m_deviceId != previousDeviceId ||
                            m_settings.m_boardType != previousBoardType))
        {
            ExchangeScope exchange(*this);
            if (ConnectDevice(false))
                ConnectDevice(true);
        }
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
