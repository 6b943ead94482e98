// The system's part of WhyOpenFailed (OpenFailure.cpp holds the rest): one
// file per system, OpenFailurePosix.cpp and OpenFailureWin32.cpp.
#ifndef Q4729CORE_OPENFAILUREPLATFORM_H
#define Q4729CORE_OPENFAILUREPLATFORM_H

#include "q4729core/OpenFailure.h"

#include <string>

namespace q4729core {
namespace openfailure {

// Why a serial device of that name cannot be opened (the name fits the
// library's record).
OpenFailure SerialDevice(const std::string &name);

// The dotted IPv4 address a host name or dotted text names, as the library
// looks it up (the first IPv4 address); false with the reason.
bool Resolve(const std::string &host, std::string &dotted, OpenFailure &why);

// Connects to the address and port, waiting at most OPEN_CONNECT_WAIT_MS,
// and lets go at once; false with the system's reason.
bool Connect(const std::string &dotted, int port, OpenFailure &why);

} // namespace openfailure
} // namespace q4729core

#endif
