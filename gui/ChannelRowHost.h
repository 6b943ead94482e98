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
// session holds it around each of its own exchanges; an operation made of
// several (a write and its export, a read-back of every row) holds it
// around all of them.
class ExchangeScope
{
public:
    explicit ExchangeScope(q4729core::ExchangeHold &hold) : m_hold(hold) { m_hold.BeginHold(); }
    ~ExchangeScope() { m_hold.EndHold(); }
    ExchangeScope(const ExchangeScope &) = delete;
    ExchangeScope &operator=(const ExchangeScope &) = delete;

private:
    q4729core::ExchangeHold &m_hold;
};

#endif // CHANNELROWHOST_H
