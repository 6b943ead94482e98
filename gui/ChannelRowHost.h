#ifndef CHANNELROWHOST_H
#define CHANNELROWHOST_H

#include <q4729core/Session.h>

// What a channel row needs from the window that holds it: the module
// session every exchange runs through, the hold that keeps the window's
// idle sends (and a close) off while an exchange runs, and the frame
// operations a row's write or read ends with. The main window is the one
// host; a test can be another.
class ChannelRowHost : public q4729core::ExchangeHold
{
public:
    virtual q4729core::ModuleSession &Session() = 0;
    virtual bool IsExchangeRunning() const = 0;

    virtual void ReselectMonitorChannel() = 0;
    virtual bool ReadAllChannels() = 0;
    virtual void ExportChannelZero(bool confirm) = 0;
};

// Holds the host's exchange for as long as it lives; nests freely. The
// host's session counts the holds (its own around each exchange, these
// around an operation made of several: a write and its export, a read-back
// of every row) and tells the host when the outermost begins and ends.
class ExchangeScope
{
public:
    explicit ExchangeScope(ChannelRowHost &host) : m_scope(host.Session()) {}

private:
    q4729core::ModuleSession::Scope m_scope;
};

#endif // CHANNELROWHOST_H
