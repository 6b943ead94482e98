#include "AllChannelPanelImpl.h"

#include "Q4729DemoFrame.h"

AllChannelPanelImpl::AllChannelPanelImpl(wxWindow *parent, Q4729DemoFrame *frame)
    : ChannelPanelImpl(parent, frame)
{
}

void AllChannelPanelImpl::SetChannel(int channel)
{
    m_channel = channel;
    m_channelLabel->SetLabel(_("All "));
}

void AllChannelPanelImpl::OnWrite(wxCommandEvent &event)
{
    // Channel 0 gets this row's changes; the module then copies channel 0
    // to every channel, whether or not the write went through, and the
    // channel rows are refreshed.
    ChannelPanelImpl::OnWrite(event);
    m_frame->ExportChannelZero(false);
}

void AllChannelPanelImpl::OnRead(wxCommandEvent &event)
{
    (void)event;
    m_frame->ReadAllChannels();
}
