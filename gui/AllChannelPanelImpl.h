#ifndef ALLCHANNELPANELIMPL_H
#define ALLCHANNELPANELIMPL_H

#include "ChannelPanelImpl.h"

// The "All" row: writes its changes to channel 0, has the module copy
// channel 0 to every channel, and refreshes the sixteen channel rows.
class AllChannelPanelImpl : public ChannelPanelImpl
{
public:
    AllChannelPanelImpl(wxWindow *parent, ChannelRowHost *host, int valueFieldHeight = -1);

    void SetChannel(int channel) override;

protected:
    void OnWrite(wxCommandEvent &event) override;
    void OnRead(wxCommandEvent &event) override;
    wxString FailedWriteNote() const override;
};

#endif // ALLCHANNELPANELIMPL_H
