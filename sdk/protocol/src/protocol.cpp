// Framing of a command line and the rules an answer is read by.
#include "q4729/protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace q4729 {

bool format_command(const board_command &entry, int32_t value, char *line, std::size_t size,
                    std::size_t *length)
{
    if (!entry.command || value < entry.min_value || value > entry.max_value)
        return false;
    char text[Q4729_COMMAND_TEXT_SIZE];
    const int n = std::snprintf(text, sizeof text, "%s%d\r", entry.command, static_cast<int>(value));
    // snprintf's count leaves out the NUL, hence >=. "C" with 120 gives "C120\r", n = 5, which
    // needs 6 bytes.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text || static_cast<std::size_t>(n) >= size)
        return false; // a caller's table with an over-long command text
    // The text is built aside and copied only now, so a refused value leaves `line` untouched.
    std::memcpy(line, text, static_cast<std::size_t>(n) + 1);
    if (length)
        *length = static_cast<std::size_t>(n);
    return true;
}

std::string answer_body(const std::string &answer, const std::string &sent)
{
    std::string echo = sent;
    echo.erase(std::remove(echo.begin(), echo.end(), '\0'), echo.end());
    std::size_t at = 0;
    // Without the echo at the start, the whole answer counts as the body. "N5\r\nError\r\n" after
    // "N5\r" gives "Error".
    if (answer.compare(0, echo.size(), echo) == 0)
        at = echo.size();
    if (at < answer.size() && answer[at] == '\n')
        ++at;
    std::string body = answer.substr(at);
    // is_error_answer compares the exact length, so a line end left here would hide a refusal.
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n'))
        body.pop_back();
    return body;
}

bool is_error_answer(const std::string &body)
{
    if (body.size() != 5)
        return false;
    static const char error[] = "error";
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form and leaves a
    // lower-case one as it is.
    for (std::size_t i = 0; i < 5; ++i)
        if ((body[i] | 0x20) != error[i])
            return false;
    return true;
}

} // namespace q4729
