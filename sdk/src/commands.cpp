// Command set: one command line of the handle's table, framed and sent.
#include "q4729/protocol.h"

#include <cstring>

extern "C" int send_cmd(Q4729_device *device, int32_t index, int32_t value)
{
    if (!device || index < 0 || index >= Q4729_COMMAND_COUNT)
        return 0;
    if (!device->command_table || !device->command_text)
        return 0;
    // Refused lines leave command_text with the last line that was sent.
    char line[Q4729_COMMAND_TEXT_SIZE];
    std::size_t length = 0;
    if (!q4729::format_command(device->command_table[index], value, line, sizeof line, &length))
        return 0;
    std::memcpy(device->command_text, line, length + 1);
    // The line goes out: the answer to the one before is no longer the last
    // answer, also when this send fails and no answer comes.
    device->answer_length = 0;
    return send_buffer(device, device->command_text, static_cast<uint16_t>(length));
}
