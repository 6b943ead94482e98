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

// How a connect ended: when it failed, the system's words for why and the
// error number as <cerrno> names it (0 for a reason with no such name).
struct SystemAnswer {
    bool failed = false;
    int error = 0;
    std::string words;
};

// The dotted IPv4 address a host name or dotted text names, as the library
// looks it up (the first IPv4 address). False when it names none (`trouble`
// empty) or the look-up itself failed (`trouble` holds the system's words).
bool Resolve(const std::string &host, std::string &dotted, std::string &trouble);

// Connects to the address and port, waiting at most OPEN_CONNECT_WAIT_MS
// (ETIMEDOUT after that), and lets go at once.
SystemAnswer Connect(const std::string &dotted, int port);

} // namespace openfailure
} // namespace q4729core

#endif
