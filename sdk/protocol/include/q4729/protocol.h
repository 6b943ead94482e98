// The module's protocol, written once: the command tables of the two board
// variants (letter and accepted range of every command), the answer
// time-outs, the framing of a command line and the rules an answer is read
// by. The library's exported calls are a thin C layer over this; the control
// core, the window and q4729ctl take their ranges, letters, time-outs and
// board names from here too. No I/O and no handle state.
#ifndef Q4729_PROTOCOL_H
#define Q4729_PROTOCOL_H

#include "Q4729SDK.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace q4729 {

// Both tables use the same index (CMD_MODULE .. CMD_EXPORT) for the same
// command. They differ in the fine-gain maximum and in entry 10 (output
// polarity on A, stretcher on B).
inline constexpr board_command q4729a_commands[Q4729_COMMAND_COUNT] = {
    {"M", 0, 16},  // CMD_MODULE: module address, seventeen of them
    {"N", 0, 15},  // CMD_CHANNEL: selected channel
    {"C", 0, 255}, // CMD_CFD_THRESHOLD
    {"W", 0, 255}, // CMD_CFD_WIDTH
    {"P", 0, 255}, // CMD_POLE_ZERO
    {"g", 0, 191}, // CMD_FINE_GAIN
    {"G", 0, 3},   // CMD_COARSE_GAIN
    {"S", 0, 3},   // CMD_SHAPING_TIME
    {"T", 0, 3},   // CMD_COARSE_GAIN_TIMING
    {"I", 0, 1},   // CMD_INPUT_POLARITY: 1 = negative
    {"O", 0, 1},   // CMD_OUTPUT_POLARITY: 1 = negative
    {"X", 1, 1},   // CMD_EXPORT: copy channel 0 to all channels
};

inline constexpr board_command q4729b_commands[Q4729_COMMAND_COUNT] = {
    {"M", 0, 16},  // CMD_MODULE
    {"N", 0, 15},  // CMD_CHANNEL
    {"C", 0, 255}, // CMD_CFD_THRESHOLD
    {"W", 0, 255}, // CMD_CFD_WIDTH
    {"P", 0, 255}, // CMD_POLE_ZERO
    {"g", 0, 127}, // CMD_FINE_GAIN
    {"G", 0, 3},   // CMD_COARSE_GAIN
    {"S", 0, 3},   // CMD_SHAPING_TIME
    {"T", 0, 3},   // CMD_COARSE_GAIN_TIMING
    {"I", 0, 1},   // CMD_INPUT_POLARITY: 1 = negative
    {"E", 0, 1},   // CMD_STRETCHER: 1 = enabled
    {"X", 1, 1},   // CMD_EXPORT
};

// The table of a variant (Q4729A_BOARD, Q4729B_BOARD); null for any other.
constexpr const board_command *command_table(int32_t board_type)
{
    return board_type == Q4729A_BOARD   ? q4729a_commands
           : board_type == Q4729B_BOARD ? q4729b_commands
                                        : nullptr;
}

// "Q4729A" / "Q4729B": anything but Q4729A_BOARD names the Q4729B, as the
// program's settings do.
constexpr const char *board_name(int32_t board_type)
{
    return board_type == Q4729A_BOARD ? "Q4729A" : "Q4729B";
}

// A module's channels and addresses, as its tables accept them.
constexpr int channel_count = q4729a_commands[CMD_CHANNEL].max_value + 1;
constexpr int max_module_address = q4729a_commands[CMD_MODULE].max_value;

// Answer time-outs (the silence that ends an answer once it has begun): the
// module address and the export answer late, channel commands at once.
constexpr int32_t module_timeout_ms = 3000;
constexpr int32_t channel_timeout_ms = 40;
// A typed or downloaded line goes by its first character: M, X, m, x wait
// module_timeout_ms, everything else (no character too) channel_timeout_ms.
constexpr int32_t line_timeout_ms(char32_t first)
{
    return first == U'M' || first == U'X' || first == U'm' || first == U'x' ? module_timeout_ms
                                                                              : channel_timeout_ms;
}

// A command line holds at most this many bytes before its carriage return.
constexpr std::size_t max_command_line = Q4729_COMMAND_TEXT_SIZE - 1;

// "<letter><decimal>\r" for one table entry: no sign, no leading zeros,
// nothing after the CR. False (and `line` untouched) for a value outside
// the entry's range, an entry without a letter, or a line that would not
// fit `size` bytes with its terminating NUL.
bool format_command(const board_command &entry, int32_t value, char *line, std::size_t size,
                    std::size_t *length);

// What an answer says after the echo of the line sent (`sent`, CR
// included) and its line feed, without the closing line end. The answer
// text has its NUL bytes taken out (answer_to_text), so the echo is looked
// for without them too.
std::string answer_body(const std::string &answer, const std::string &sent);
// "Error" in any case: the module refused the line.
bool is_error_answer(const std::string &body);

// What a device name asks for. "tcp://HOST:PORT" names a module behind a
// network serial server: HOST is a dotted IPv4 address or a host name
// (letters, digits, '.', '-', '_'; at most max_tcp_host characters, what the
// link record's address field holds), PORT is 1..65535 in decimal digits and
// nothing follows it; a host of digits and dots alone must be a dotted
// address (no host name is all numbers, so such text never goes to the name
// service). Any name without the lower-case prefix is a serial device.
// The one place that knows these rules: the library's open, the control
// core's line identity and every face's checks of a name ask it.
enum class device_name_kind { serial, tcp, malformed_tcp };
constexpr std::size_t max_tcp_host = 63;
constexpr char tcp_scheme[] = "tcp://";
// For a tcp name, `host` and `port` are set (nothing is looked up).
device_name_kind split_device_name(const std::string &name, std::string &host, uint16_t &port);

} // namespace q4729

#endif
