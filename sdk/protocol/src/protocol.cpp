// Framing of a command line and the rules an answer is read by.
#include "q4729/protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace q4729 {

// The line is built in a local buffer and copied out only once every check has passed, so a
// refused call leaves both `line` and `length` as they were. Entry "C" with value 120 gives
// "C120\r": five characters counted, six bytes copied.
bool format_command(const board_command &entry, int32_t value, char *line, std::size_t size,
                    std::size_t *length)
{
    if (!entry.command || value < entry.min_value || value > entry.max_value)
        return false;
    char text[Q4729_COMMAND_TEXT_SIZE];
    const int n = std::snprintf(text, sizeof text, "%s%d\r", entry.command, static_cast<int>(value));
    // The count leaves out the terminating NUL, so a count equal to the buffer size is already too
    // long.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text || static_cast<std::size_t>(n) >= size)
        return false; // a caller's table with an over-long command text
    std::memcpy(line, text, static_cast<std::size_t>(n) + 1);
    if (length)
        *length = static_cast<std::size_t>(n);
    return true;
}

// With "C120\r" sent, the answer "C120\r\nError\r\n" gives "Error". Without the echo at its very
// start, the answer keeps all its text but one leading line feed and the closing line ends.
std::string answer_body(const std::string &answer, const std::string &sent)
{
    std::string echo = sent;
    echo.erase(std::remove(echo.begin(), echo.end(), '\0'), echo.end());
    std::size_t at = 0;
    if (answer.compare(0, echo.size(), echo) == 0)
        at = echo.size();
    if (at < answer.size() && answer[at] == '\n')
        ++at;
    std::string body = answer.substr(at);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n'))
        body.pop_back();
    return body;
}

// Expects a body already stripped by answer_body: a line end left on it would fail the length
// test.
bool is_error_answer(const std::string &body)
{
    if (body.size() != 5)
        return false;
    static const char error[] = "error";
    for (std::size_t i = 0; i < 5; ++i)
        if ((body[i] | 0x20) != error[i])
            return false;
    return true;
}

namespace {

bool host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
}

// "a.b.c.d", four decimal numbers 0..255 of one to three digits.
bool dotted_address(const std::string &text)
{
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        // Every part but the first must follow a dot, which is stepped over here.
        if (part > 0 && (at >= text.size() || text[at++] != '.'))
            return false;
        int value = 0, digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
            value = value * 10 + (text[at] - '0');
        if (digits == 0 || digits > 3 || value > 255)
            return false;
    }
    // Text left over, as in "1.2.3.4.5", is refused.
    return at == text.size();
}

} // namespace

device_name_kind split_device_name(const std::string &name, std::string &host, uint16_t &port)
{
    const std::size_t prefix = sizeof tcp_scheme - 1;
    if (name.compare(0, prefix, tcp_scheme) != 0)
        return device_name_kind::serial;
    const std::size_t colon = name.rfind(':');
    if (colon == std::string::npos || colon <= prefix)
        return device_name_kind::malformed_tcp; // no port, or no host
    const std::string text = name.substr(prefix, colon - prefix);
    if (text.size() > max_tcp_host || !std::all_of(text.begin(), text.end(), host_character))
        return device_name_kind::malformed_tcp;
    const std::string digits = name.substr(colon + 1);
    if (digits.empty())
        return device_name_kind::malformed_tcp;
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return device_name_kind::malformed_tcp; // a sign, a blank, a path...
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Tested after each digit, so a long run of digits cannot overflow `value`.
        if (value > 65535)
            return device_name_kind::malformed_tcp;
    }
    if (value == 0)
        return device_name_kind::malformed_tcp;
    if (text.find_first_not_of("0123456789.") == std::string::npos && !dotted_address(text))
        return device_name_kind::malformed_tcp;
    // Set only after the last check, so other results leave `host` and `port` alone.
    host = text;
    port = static_cast<uint16_t>(value);
    return device_name_kind::tcp;
}

} // namespace q4729
