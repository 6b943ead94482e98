// Why a device name could not be opened. The library's Q4729_open says only
// that it failed; once it has, this asks the system again, as the library
// asked it, and puts the answer in words, for the text that follows
// "Unable to open communication device: NAME". Nothing is ever written to
// the name: a regular file, a folder or a FIFO is only looked at, a device
// is opened for reading alone and closed again, a "tcp://" peer is
// connected to and let go at once.
#ifndef Q4729CORE_OPENFAILURE_H
#define Q4729CORE_OPENFAILURE_H

#include <string>

namespace q4729core {

struct OpenFailure {
    // One line in the core's words: "no such device", "busy: another
    // program holds the port", "the connection was refused (nothing
    // listens at 127.0.0.1:5000)"...
    std::string text;
    // The system's error number for it, as <cerrno> names them on every
    // system (ENOENT, EACCES, EBUSY, ENOTTY, EISDIR, EINVAL, ECONNREFUSED,
    // ETIMEDOUT, ...); 0 where there is none (a host name that names no
    // address, no reason found).
    int error = 0;
};

// How long a connect to a "tcp://" peer waits for its answer, as long as
// the library's own connect waits.
const unsigned OPEN_CONNECT_WAIT_MS = 3000;

// Asks why `device` cannot be opened now, in this order: the machine-wide
// serial lock held by another program; for a "tcp://" name, a name the
// library does not take (q4729::split_device_name), a host that names no
// IPv4 address, a connection refused, no answer within OPEN_CONNECT_WAIT_MS,
// or the system's reason for another failed connect; for any other name,
// no such device, something that is no serial device (a regular file, a
// folder, a FIFO, a socket, a device that is no terminal), permission
// denied, or a port that another program holds. Where everything opens now,
// it says so (another program may have held it for a moment). Takes up to
// OPEN_CONNECT_WAIT_MS for a peer that does not answer, and the time the
// system's name service takes for a host name.
OpenFailure WhyOpenFailed(const std::string &device);

} // namespace q4729core

#endif
