// Command set: the variants' tables and the framing of one command line.
#include "commands.h"

#include <cstdio>
#include <cstring>

// Both tables use the same index for the same setting. They differ in the
// fine-gain maximum and in entry 10 (output polarity on A, stretcher on B).
const board_command Q4729A_commands[Q4729_COMMAND_COUNT] = {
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

const board_command Q4729B_commands[Q4729_COMMAND_COUNT] = {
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

extern "C" int send_cmd(Q4729_device *device, int32_t index, int32_t value)
{
    if (!device || index < 0 || index >= Q4729_COMMAND_COUNT)
        return 0;
    if (!device->command_table || !device->command_text)
        return 0;
    const board_command &entry = device->command_table[index];
    if (value < entry.min_value || value > entry.max_value || !entry.command)
        return 0; // command_text keeps the last line that was sent

    // "<letter><decimal>\r": no sign, no leading zeros, nothing after the CR.
    char line[Q4729_COMMAND_TEXT_SIZE];
    const int length = std::snprintf(line, sizeof line, "%s%d\r", entry.command, value);
    if (length < 0 || length >= static_cast<int>(sizeof line))
        return 0; // a caller's table with an over-long command text
    std::memcpy(device->command_text, line, static_cast<std::size_t>(length) + 1);
    // The line goes out: the answer to the one before is no longer the last
    // answer, also when this send fails and no answer comes.
    device->answer_length = 0;
    return send_buffer(device, device->command_text, static_cast<uint16_t>(length));
}
