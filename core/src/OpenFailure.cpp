// Why an open failed: the lock and the rules of a name (the protocol's), the
// same on every system; the system's own answers come from OpenFailurePlatform.h.
#include "q4729core/OpenFailure.h"

#include "OpenFailurePlatform.h"

#include "Q4729SDK.h"
#include "q4729/named_lock.h"
#include "q4729/protocol.h"

#include <cerrno>

namespace q4729core {

namespace {

// Another holder keeps the machine-wide lock now (one try, no wait: the
// session that failed has already waited for it).
bool LockHeldElsewhere()
{
    using namespace q4729::platform;
    named_lock *lock = lock_create(lock_name);
    if (lock == nullptr)
        return false;
    const bool free = lock_acquire(lock, 0);
    if (free)
        lock_release(lock);
    lock_destroy(lock);
    return !free;
}

// The longest device name the library's record holds whole.
const std::size_t MOST_DEVICE_NAME = sizeof board_link_params::device_name - 1;

// A "tcp://" name the library takes, HOST and PORT.
OpenFailure Network(const std::string &host, int port)
{
    std::string dotted, trouble;
    if (!openfailure::Resolve(host, dotted, trouble))
        return OpenFailure{trouble.empty() ? "the host " + host + " names no IPv4 address"
                                           : "the host " + host + " could not be looked up: " +
                                                 trouble,
                           0};
    const std::string peer = dotted + ":" + std::to_string(port);
    const openfailure::SystemAnswer connected = openfailure::Connect(dotted, port);
    if (!connected.failed)
        return OpenFailure{"no reason found: " + peer + " takes a connection now", 0};
    switch (connected.error) {
    case ECONNREFUSED:
        return OpenFailure{"the connection was refused (nothing listens at " + peer + ")",
                           ECONNREFUSED};
    case ETIMEDOUT:
        return OpenFailure{"no answer from " + peer + " within " +
                               std::to_string(OPEN_CONNECT_WAIT_MS / 1000) + " s",
                           ETIMEDOUT};
    default:
        return OpenFailure{connected.words + " (" + peer + ")", connected.error};
    }
}

} // namespace

OpenFailure WhyOpenFailed(const std::string &device)
{
    if (LockHeldElsewhere())
        return OpenFailure{std::string("another program holds the serial lock ") +
                               q4729::platform::lock_name,
                           EBUSY};
    std::string host;
    uint16_t port = 0;
    switch (q4729::split_device_name(device, host, port)) {
    case q4729::device_name_kind::malformed_tcp:
        return OpenFailure{std::string("not a name of the form ") + q4729::tcp_scheme +
                               "HOST:PORT (HOST a dotted IPv4 address or a host name of "
                               "letters, digits, '.', '-' and '_', at most " +
                               std::to_string(q4729::max_tcp_host) + " of them; PORT 1-65535)",
                           EINVAL};
    case q4729::device_name_kind::tcp:
        return Network(host, port);
    case q4729::device_name_kind::serial:
        break;
    }
    if (device.empty())
        return OpenFailure{"no device name given", ENOENT};
    if (device.size() > MOST_DEVICE_NAME)
        return OpenFailure{"the name is longer than the " + std::to_string(MOST_DEVICE_NAME) +
                               " bytes a device name may have",
                           ENAMETOOLONG};
    return openfailure::SerialDevice(device);
}

} // namespace q4729core
