// Device interface: open/close a module connection, module-level commands,
// the channel commands with their status records, the last answer's text.
#include "Q4729SDK.h"
#include "platform.h"
#include "q4729/protocol.h"
#include "q4729/status_parser.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char version_text[] = "Q4729SDK Rev. 1.1";

constexpr uint16_t answer_wanted = Q4729_ANSWER_SIZE - 1;

// Which board variants a call serves.
enum class variants { both, a_only, b_only, any };

bool variant_allowed(const Q4729_device *device, variants allowed)
{
    switch (allowed) {
    case variants::both: return device->board_type == Q4729A_BOARD || device->board_type == Q4729B_BOARD;
    case variants::a_only: return device->board_type == Q4729A_BOARD;
    case variants::b_only: return device->board_type == Q4729B_BOARD;
    case variants::any: return true;
    }
    return false;
}

// A handle that went through Q4729_open and not yet Q4729_close.
bool is_open(const Q4729_device *device)
{
    return device && device->link && device->command_table && device->answer && device->answer_text;
}

void free_buffers(Q4729_device *device)
{
    std::free(device->answer);
    std::free(device->answer_text);
    device->answer = nullptr;
    device->answer_text = nullptr;
}

// Receives the answer into the handle. Whatever arrived is kept, also when
// the line failed in the middle, so the caller can show it.
int receive_answer(Q4729_device *device, int32_t timeout_ms)
{
    uint16_t count = answer_wanted;
    const int ok = receive_buffer(device, device->answer, &count, timeout_ms);
    device->answer_length = count;
    return ok;
}

// Module-level command: the answer is stored, not examined.
int module_command(Q4729_device *device, int32_t index, int32_t value)
{
    if (!is_open(device) || !variant_allowed(device, variants::both))
        return 0;
    if (!send_cmd(device, index, value))
        return 0;
    return receive_answer(device, q4729::module_timeout_ms);
}

int parse_channel_status(Q4729_device *device, Q4729_channel_status *status)
{
    q4729::answer_to_text(device->answer, device->answer_length, device->answer_text);
    return q4729::parse_status_text(device->answer_text, device->command_text, device->board_type,
                                    status)
               ? 1
               : 0;
}

// Every per-parameter call and Q4729A_send_cmd: send, receive with the short
// time-out, parse when a record is given.
int channel_command(Q4729_device *device, variants allowed, int32_t index, int32_t value,
                    Q4729_channel_status *status)
{
    if (!is_open(device) || !variant_allowed(device, allowed))
        return 0;
    if (!send_cmd(device, index, value))
        return 0;
    if (!receive_answer(device, q4729::channel_timeout_ms))
        return 0;
    if (!status)
        return 1;
    return parse_channel_status(device, status);
}

int flag(int32_t value) { return value != 0 ? 1 : 0; }

// A "tcp://" name (q4729::split_device_name has the rules): the host is
// looked up here, once, and the TCP fields of `params` are filled. False
// for a malformed name or a host that names no IPv4 address; nothing is
// opened or connected here.
bool tcp_link_of(const std::string &host, uint16_t port, board_link_params &params)
{
    char dotted[16];
    if (!q4729::platform::resolve_ipv4(host.c_str(), dotted, sizeof dotted))
        return false;
    params.link_type = BOARD_LINK_TCP;
    std::memset(params.ip_address, 0, sizeof params.ip_address);
    std::strncpy(params.ip_address, dotted, sizeof params.ip_address - 1);
    params.port = port;
    return true;
}

} // namespace

extern "C" {

int Q4729_open(Q4729_device *device, const char *name, int32_t board_type)
{
    if (!device)
        return 0;
    device->link = nullptr;
    device->command_table = nullptr;
    device->command_text = nullptr;
    device->answer = nullptr;
    device->answer_length = 0;
    device->answer_text = nullptr;
    device->board_type = 0;
    if (board_type != Q4729A_BOARD && board_type != Q4729B_BOARD)
        return 0;

    // The module's line: 9600 baud, 8 data bits, no parity, one stop bit,
    // RTS/CTS handshake. A "tcp://" name replaces the line by a connection
    // to a network serial server, which keeps the line settings itself.
    board_link_params params;
    std::memset(&params, 0, sizeof params);
    params.link_type = BOARD_LINK_SERIAL;
    params.baud_index = 0;
    params.parity = 0;
    params.data_bits = 1;
    params.stop_bits = 0;
    params.rts_cts = 1;
    params.dtr_dsr = 0;
    std::string host;
    uint16_t port = 0;
    switch (name ? q4729::split_device_name(name, host, port) : q4729::device_name_kind::serial) {
    case q4729::device_name_kind::malformed_tcp: return 0;
    case q4729::device_name_kind::tcp:
        if (!tcp_link_of(host, port, params))
            return 0;
        break;
    case q4729::device_name_kind::serial:
        if (name) {
            // A name the record cannot hold whole is refused: cut short, it
            // could name another device (a link's first 255 characters).
            const std::size_t length = strnlen(name, sizeof params.device_name);
            if (length >= sizeof params.device_name)
                return 0;
            std::memcpy(params.device_name, name, length);
        }
        break;
    }

    const board_command *table = q4729::command_table(board_type);
    device->answer = static_cast<char *>(std::calloc(Q4729_ANSWER_SIZE, 1));
    device->answer_text = static_cast<char *>(std::calloc(Q4729_ANSWER_SIZE, 1));
    if (!device->answer || !device->answer_text) {
        free_buffers(device);
        return 0;
    }
    device->board_type = board_type;
    if (!board_open(device, &params, table)) {
        free_buffers(device);
        return 0;
    }
    device->answer_length = 0;
    std::memset(device->answer, 0, Q4729_ANSWER_SIZE);
    return 1;
}

int Q4729_close(Q4729_device *device)
{
    if (!device)
        return 0;
    const int result = board_close(device);
    free_buffers(device);
    return result;
}

const char *Q4729_get_last_answer(Q4729_device *device)
{
    if (!device || !device->answer || !device->answer_text)
        return "";
    q4729::answer_to_text(device->answer, device->answer_length, device->answer_text);
    return device->answer_text;
}

const char *Q4729_SW_rev(void) { return version_text; }

int Q4729_set_module(Q4729_device *device, uint8_t address)
{
    return module_command(device, CMD_MODULE, address);
}

int Q4729_export(Q4729_device *device) { return module_command(device, CMD_EXPORT, 1); }

int Q4729_set_channel(Q4729_device *device, uint8_t channel, Q4729_channel_status *status)
{
    if (!status)
        return channel_command(device, variants::both, CMD_CHANNEL, channel, nullptr);
    // The module answers a channel select with that channel's status line:
    // any other channel's line belongs to another command and is no record.
    Q4729_channel_status read = *status;
    if (!channel_command(device, variants::both, CMD_CHANNEL, channel, &read))
        return 0;
    if (read.channel != channel)
        return 0;
    *status = read;
    return 1;
}

int Q4729_set_discr_thr(Q4729_device *device, uint8_t value, Q4729_channel_status *status)
{
    return channel_command(device, variants::both, CMD_CFD_THRESHOLD, value, status);
}

int Q4729_set_cfd_out_width(Q4729_device *device, uint8_t value, Q4729_channel_status *status)
{
    return channel_command(device, variants::both, CMD_CFD_WIDTH, value, status);
}

int Q4729_set_pole_zero_adj(Q4729_device *device, uint8_t value, Q4729_channel_status *status)
{
    return channel_command(device, variants::both, CMD_POLE_ZERO, value, status);
}

int Q4729_set_fine_gain(Q4729_device *device, uint8_t value, Q4729_channel_status *status)
{
    return channel_command(device, variants::both, CMD_FINE_GAIN, value, status);
}

int Q4729_set_coarse_gain(Q4729_device *device, uint8_t value, Q4729_channel_status *status)
{
    return channel_command(device, variants::both, CMD_COARSE_GAIN, value, status);
}

int Q4729_set_shape(Q4729_device *device, uint8_t value, Q4729_channel_status *status)
{
    return channel_command(device, variants::both, CMD_SHAPING_TIME, value, status);
}

int Q4729_set_gain_of_timing(Q4729_device *device, uint8_t value, Q4729_channel_status *status)
{
    return channel_command(device, variants::both, CMD_COARSE_GAIN_TIMING, value, status);
}

int Q4729_set_input_polarity(Q4729_device *device, int32_t negative, Q4729_channel_status *status)
{
    return channel_command(device, variants::both, CMD_INPUT_POLARITY, flag(negative), status);
}

int Q4729_set_output_polarity(Q4729_device *device, int32_t negative, Q4729_channel_status *status)
{
    return channel_command(device, variants::a_only, CMD_OUTPUT_POLARITY, flag(negative), status);
}

int Q4729_set_stretcher(Q4729_device *device, int32_t enabled, Q4729_channel_status *status)
{
    return channel_command(device, variants::b_only, CMD_STRETCHER, flag(enabled), status);
}

int Q4729A_send_cmd(Q4729_device *device, int32_t index, uint8_t value, Q4729_channel_status *status)
{
    return channel_command(device, variants::any, index, value, status);
}

// The same function under the name the Q4729B documentation uses.
int Q4729B_send_cmd(Q4729_device *device, int32_t index, uint8_t value,
                    Q4729_channel_status *status) __attribute__((alias("Q4729A_send_cmd")));

} // extern "C"
