// A wire trace appended to a file: one line per chunk,
//   <monotonic time in microseconds> <'>' sent | '<' received> <bytes>
// with the bytes escaped as EscapeBytes does (CR, LF, NUL and every
// non-printable byte). The window takes its file from the environment
// variable Q4729_TRACE (TraceFileFromEnvironment).
#ifndef Q4729CORE_TRACE_H
#define Q4729CORE_TRACE_H

#include "q4729core/Session.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace q4729core {

// Microseconds of the monotonic clock.
int64_t MonotonicMicros();

// "<micros> <direction> <escaped bytes>" without the line end.
std::string TraceLine(int64_t micros, char direction, const char *bytes, std::size_t count);

class TraceFile : public TraceSink
{
public:
    // Opens `path` for appending; see IsOpen.
    explicit TraceFile(const std::string &path);
    bool IsOpen() const { return m_out.is_open() && m_out.good(); }
    void Trace(char direction, const char *bytes, std::size_t count) override;

private:
    std::ofstream m_out;
};

// The trace file named by Q4729_TRACE; empty when unset.
std::string TraceFileFromEnvironment();

} // namespace q4729core

#endif
