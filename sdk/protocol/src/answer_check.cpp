// The rules an answer is taken by.
#include "q4729/answer_check.h"

#include "q4729/protocol.h"
#include "q4729/status_parser.h"

#include <algorithm>
#include <cctype>

namespace q4729 {

namespace {

// Either case counts, and the casts keep a byte above 127 from reaching toupper as a negative
// value, which is undefined.
bool is_polarity(char c) { return std::toupper(static_cast<unsigned char>(c)) == 'P' ||
                                  std::toupper(static_cast<unsigned char>(c)) == 'N'; }

// `word` must be in lower case, since only `text` is folded. A `text` that ends early fails at its
// NUL, so nothing past its end is read.
bool starts_no_case(const char *text, const char *word)
{
    for (; *word; ++text, ++word)
        if (std::tolower(static_cast<unsigned char>(*text)) != *word)
            return false;
    return true;
}

// The first field of a status line outside what the variant holds, as the
// line writes it; empty when every field is within.
std::string field_out_of_range(const status_fields &f, int32_t board_type)
{
    // Not null here: check_answer calls this only after a scan with the same board_type succeeded,
    // and the scan refuses any type but the two variants.
    const board_command *table = command_table(board_type);
    struct number {
        const char *name;
        int value;
        int index; // the command whose range the field takes
    } numbers[] = {
        {"CH", f.channel, CMD_CHANNEL},
        {"CFth=", f.cfd_threshold, CMD_CFD_THRESHOLD},
        {"CFWdt=", f.cfd_width, CMD_CFD_WIDTH},
        {"P/Z=", f.pole_zero, CMD_POLE_ZERO},
        {"FG=", f.fine_gain, CMD_FINE_GAIN},
        {"SH=", f.shaping_time, CMD_SHAPING_TIME},
        {"CG=", f.coarse_gain, CMD_COARSE_GAIN},
        {"CGT=", f.coarse_gain_timing, CMD_COARSE_GAIN_TIMING},
    };
    // The entries stand in the order of the line, so the leftmost bad field is reported. FG=150
    // passes on Q4729A (maximum 191) but gives "FG=150" on Q4729B (maximum 127).
    for (const number &n : numbers)
        if (n.value < table[n.index].min_value || n.value > table[n.index].max_value)
            return n.name + std::to_string(n.value);
    if (!is_polarity(f.in_polarity[0]))
        return std::string(f.in_polarity) + "In";
    if (board_type == Q4729A_BOARD) {
        if (!is_polarity(f.output[0]))
            return std::string("Out") + f.output;
    } else if (!starts_no_case(f.output, "en") && !starts_no_case(f.output, "dis")) {
        return std::string("STR") + f.output;
    }
    return std::string();
}

} // namespace

std::size_t echo_start(const std::string &answer, const std::string &sent)
{
    std::string echo = sent;
    echo.erase(std::remove(echo.begin(), echo.end(), '\0'), echo.end());
    if (echo.empty())
        return 0;
    // A match in the middle of a line does not count, so the search goes on one byte later. With
    // "C5\r" sent and "CC5\r\nC5\r\n" received, the match at 1 follows a 'C' and is passed over;
    // the one at 5 follows a line feed and is taken.
    for (std::size_t at = answer.find(echo); at != std::string::npos; at = answer.find(echo, at + 1))
        if (at == 0 || answer[at - 1] == '\n' || answer[at - 1] == '\r')
            return at;
    return std::string::npos;
}

checked_answer check_answer(const std::string &answer, const std::string &sent,
                            int32_t board_type, bool channel_command, int channel)
{
    checked_answer result;
    if (answer.empty())
        return result;
    const std::size_t start = echo_start(answer, sent);
    if (start == std::string::npos) {
        result.verdict = answer_verdict::no_echo;
        return result;
    }
    result.start = start;
    // The body and the scan skip an echo only at the very start of their text, so the stale bytes
    // must be cut off first.
    const std::string own = answer.substr(start);
    std::string echo = sent;
    echo.erase(std::remove(echo.begin(), echo.end(), '\0'), echo.end());
    // This comes before the scan, which also fails on "Error" and would turn a refusal into
    // no_status. Module-level commands can be refused too.
    if (is_error_answer(answer_body(own, echo))) {
        result.verdict = answer_verdict::refused;
        return result;
    }
    if (!channel_command) {
        result.verdict = answer_verdict::good;
        return result;
    }
    status_fields fields;
    if (!scan_status_fields(own.c_str(), echo.c_str(), board_type, fields)) {
        // 1 - board_type swaps 0 and 1. The two formats differ in their last field, "Out" or
        // "STR".
        result.verdict = scan_status_fields(own.c_str(), echo.c_str(), 1 - board_type, fields)
                             ? answer_verdict::other_variant
                             : answer_verdict::no_status;
        return result;
    }
    result.channel = fields.channel;
    // Ranges go before the channel comparison: CH 20 while on channel 5 is out_of_range, not
    // wrong_channel.
    result.field = field_out_of_range(fields, board_type);
    if (!result.field.empty()) {
        result.verdict = answer_verdict::out_of_range;
        return result;
    }
    if (channel >= 0 && fields.channel != channel) {
        result.verdict = answer_verdict::wrong_channel;
        return result;
    }
    // The same text has just been scanned, so this succeeds. The range check has to come first,
    // because the record keeps 8 bits and 300 would be stored as 44.
    parse_status_text(own.c_str(), echo.c_str(), board_type, &result.status);
    result.verdict = answer_verdict::good;
    return result;
}

} // namespace q4729
