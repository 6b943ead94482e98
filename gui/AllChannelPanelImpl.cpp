#include "AllChannelPanelImpl.h"

#include "ChannelRowHost.h"

AllChannelPanelImpl::AllChannelPanelImpl(wxWindow *parent, ChannelRowHost *host,
                                         int valueFieldHeight)
    : ChannelPanelImpl(parent, host, valueFieldHeight)
{
}

void AllChannelPanelImpl::SetChannel(int channel)
{
    m_channel = channel;
    m_channelLabel->SetLabel(_("All "));
}

void AllChannelPanelImpl::OnWrite(wxCommandEvent &event)
{
    (void)event;
    // Channel 0 gets this row's changes; the module then copies channel 0
    // to every channel and the channel rows are refreshed. A channel 0 that
    // was not fully written is copied nowhere.
    ExchangeScope exchange(*m_host);
    if (WriteToBoard())
        m_host->ExportChannelZero(false);
}

wxString AllChannelPanelImpl::FailedWriteNote() const
{
    return _("\nChannel 0 was not fully written: it was not copied to the other channels.");
}

void AllChannelPanelImpl::OnRead(wxCommandEvent &event)
{
    (void)event;
    m_host->ReadAllChannels();
}
