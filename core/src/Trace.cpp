/*
 * Appends a wire trace to a file, one line per call, with a time in microseconds, a direction and
 * the escaped bytes, so line breaks in the data cannot split a record.
 */
#include "q4729core/Trace.h"

#include "q4729core/Text.h"

#include <chrono>
#include <cstdlib>

namespace q4729core {

int64_t MonotonicMicros()
{
    // Steady time suits differences between lines; it is no time of day.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string TraceLine(int64_t micros, char direction, const char *bytes, std::size_t count)
{
    std::string line = std::to_string(micros);
    line += ' ';
    line += direction;
    line += ' ';
    line += EscapeBytes(bytes, count);
    return line;
}

TraceFile::TraceFile(const std::string &path) : m_out(path, std::ios::app | std::ios::binary) {}

void TraceFile::Trace(char direction, const char *bytes, std::size_t count)
{
    if (!m_out.is_open())
        return;
    m_out << TraceLine(MonotonicMicros(), direction, bytes, count) << '\n';
    // Flushed per line, so an abrupt end keeps earlier lines.
    m_out.flush();
}

std::string TraceFileFromEnvironment()
{
    const char *path = std::getenv("Q4729_TRACE");
    return path != nullptr ? std::string(path) : std::string();
}

} // namespace q4729core
