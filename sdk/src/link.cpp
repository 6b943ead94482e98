// Link layer: one connection (serial port or TCP) per device handle, paced
// sending and polled receiving. Knows nothing of commands or answers.
#include "Q4729SDK.h"
#include "platform.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// The parameter record is part of the binary interface.
static_assert(sizeof(board_link_params) == 284, "board_link_params must stay 284 bytes");
static_assert(offsetof(board_link_params, link_type) == 0, "link_type at 0");
static_assert(offsetof(board_link_params, device_name) == 4, "address area at 4");
static_assert(offsetof(board_link_params, ip_address) == 4, "ip_address at 4");
static_assert(offsetof(board_link_params, port) == 68, "port at 68");
static_assert(offsetof(board_link_params, baud_index) == 260, "baud_index at 260");
static_assert(offsetof(board_link_params, parity) == 264, "parity at 264");
static_assert(offsetof(board_link_params, data_bits) == 268, "data_bits at 268");
static_assert(offsetof(board_link_params, stop_bits) == 272, "stop_bits at 272");
static_assert(offsetof(board_link_params, rts_cts) == 276, "rts_cts at 276");
static_assert(offsetof(board_link_params, dtr_dsr) == 280, "dtr_dsr at 280");

namespace platform = q4729::platform;

struct board_link {
    platform::handle_t handle;       // open port or socket, or invalid_handle
    board_link_params params;        // copy taken at open
    platform::named_lock *mutex;     // "DOD_MUTEX"; null when none could be had
    platform::error_counters errors; // receive error counters last seen
};

namespace {

constexpr int send_pause_ms = 50;   // after every byte sent
constexpr int poll_pause_ms = 10;   // after every empty receive poll
constexpr int first_byte_polls = 200; // empty polls before the first byte

// The longest a receive lasts, whatever trickles in, before the closing
// silence the caller chose (its time-out) is added: the wait for the first
// byte (200 polls of 10 ms, 2 s), the wire time of the longest answer a
// caller asks for (2047 bytes of 10 bits at 9600 baud, 2133 ms) and a margin
// of 2 s. A peer that sends a byte now and then, each before the silence
// ends, would otherwise hold a receive for as long as 2047 of its pauses.
constexpr std::uint64_t receive_limit_ms =
    first_byte_polls * poll_pause_ms + ((Q4729_ANSWER_SIZE - 1) * 10 * 1000 + 9599) / 9600 +
    2000;
static_assert(receive_limit_ms == 6133, "2000 + 2133 + 2000 ms");

// Purge step: under the machine-wide lock, let a serial port's output queue
// drain. Run at link creation, at every open and before every send. Another
// holder is waited for at most lock_wait_ms: any program on the machine can
// take the lock, and one that keeps it must not stop every link for ever.
// Past that the drain goes on without it.
void link_purge(board_link *link)
{
    const bool locked = platform::lock_acquire(link->mutex, platform::lock_wait_ms);
    if (link->params.link_type == BOARD_LINK_SERIAL && link->handle != platform::invalid_handle)
        platform::serial_drain(link->handle);
    if (locked)
        platform::lock_release(link->mutex);
}

void link_create(board_link *link)
{
    *link = board_link(); // all zero
    link->handle = platform::invalid_handle;
    link->mutex = platform::lock_create(platform::lock_name);
    link_purge(link);
}

void link_free(board_link *link)
{
    platform::lock_destroy(link->mutex);
    delete link;
}

// Returns false when the link holds no open port.
bool link_close(board_link *link)
{
    if (link->handle == platform::invalid_handle)
        return false;
    if (link->params.link_type == BOARD_LINK_TCP)
        platform::tcp_close(link->handle);
    else
        platform::serial_close(link->handle);
    link->handle = platform::invalid_handle;
    return true;
}

// Checks the serial fields in a fixed order and translates them; false at
// the first value out of range.
bool line_settings_of(const board_link_params &p, platform::line_settings &s)
{
    static const unsigned bauds[] = {9600, 19200, 38400, 57600, 115200};
    if (p.baud_index < 0 || p.baud_index > 4)
        return false;
    s.baud = bauds[p.baud_index];

    if (p.data_bits != 0 && p.data_bits != 1)
        return false;
    s.data_bits = p.data_bits == 0 ? 7 : 8;

    if (p.stop_bits != 0 && p.stop_bits != 2) // 1 (one and a half) is not offered
        return false;
    s.stop_bits = p.stop_bits == 0 ? 1 : 2;

    switch (p.parity) {
    case 0: s.parity = platform::parity_mode::none; break;
    case 1: s.parity = platform::parity_mode::even; break;
    case 2: s.parity = platform::parity_mode::odd; break;
    default: return false;
    }

    if (p.rts_cts != 0 && p.rts_cts != 1)
        return false;
    s.rts_cts = p.rts_cts == 1;

    if (p.dtr_dsr != 0 && p.dtr_dsr != 1)
        return false;
    s.dtr_dsr = p.dtr_dsr == 1;
    return true;
}

bool serial_open(board_link *link)
{
    link_purge(link);
    // Settings are checked before the device is touched: a bad record must
    // not toggle the modem lines of a port it cannot use.
    platform::line_settings settings;
    if (!line_settings_of(link->params, settings))
        return false;
    // A name that fills the whole area is cut to 255 characters.
    link->params.device_name[sizeof link->params.device_name - 1] = '\0';
    link->handle = platform::serial_open(link->params.device_name);
    if (link->handle == platform::invalid_handle)
        return false;
    if (!platform::serial_configure(link->handle, settings)) {
        platform::serial_close(link->handle);
        link->handle = platform::invalid_handle;
        return false;
    }
    platform::serial_reset_errors(link->handle, link->errors);
    platform::serial_drain(link->handle);
    return true;
}

bool tcp_open(board_link *link)
{
    link_purge(link);
    char address[sizeof link->params.ip_address + 1];
    const std::size_t length = strnlen(link->params.ip_address, sizeof link->params.ip_address);
    std::memcpy(address, link->params.ip_address, length);
    address[length] = '\0';
    link->handle = platform::tcp_connect(address, link->params.port);
    return link->handle != platform::invalid_handle;
}

bool link_open(board_link *link, const board_link_params &params)
{
    link_close(link);
    std::memcpy(&link->params, &params, sizeof params);
    switch (link->params.link_type) {
    case BOARD_LINK_SERIAL: return serial_open(link);
    case BOARD_LINK_TCP: return tcp_open(link);
    default:
        link->handle = platform::invalid_handle;
        return false;
    }
}

// Drops what arrived after the last receive ended: an answer that came late,
// or the answers of commands a stalled module carries out after all. Left
// queued, it would be taken for the answer to the next command.
void link_discard_input(board_link *link)
{
    if (link->handle == platform::invalid_handle)
        return;
    if (link->params.link_type == BOARD_LINK_TCP)
        platform::tcp_discard_input(link->handle);
    else
        platform::serial_discard_input(link->handle);
}

// Writes one chunk; true only when all of it went out.
bool link_write(board_link *link, const char *bytes, std::size_t count)
{
    if (link->handle == platform::invalid_handle)
        return false;
    const long written = link->params.link_type == BOARD_LINK_TCP
                             ? platform::tcp_send(link->handle, bytes, count)
                             : platform::serial_write(link->handle, bytes, count);
    return written >= 0 && static_cast<std::size_t>(written) >= count;
}

// One poll: takes what is queued, up to *count bytes, never waits for data.
// On return *count holds the bytes read. False on a link error.
bool link_read(board_link *link, char *buffer, std::uint16_t *count)
{
    if (link->handle == platform::invalid_handle)
        return false;
    const std::size_t wanted = *count;
    *count = 0;
    if (wanted == 0)
        return true;

    long got;
    if (link->params.link_type == BOARD_LINK_TCP) {
        const long peeked = platform::tcp_peek(link->handle, buffer, wanted);
        if (peeked < 0)
            return false;
        if (peeked == 0)
            return true;
        got = platform::tcp_receive(link->handle, buffer,
                                    static_cast<std::size_t>(peeked) < wanted
                                        ? static_cast<std::size_t>(peeked)
                                        : wanted);
        if (got < 0)
            return false;
    } else {
        if (platform::serial_check_errors(link->handle, link->errors) != platform::line_state::ok)
            return false; // overrun, parity error, or the line is gone
        const long queued = platform::serial_queued(link->handle);
        if (queued == -2)
            return false;
        std::size_t take = wanted;
        if (queued >= 0 && static_cast<std::size_t>(queued) < take)
            take = static_cast<std::size_t>(queued);
        if (take == 0)
            return true;
        got = platform::serial_read(link->handle, buffer, take);
        if (got < 0)
            return false;
    }
    *count = static_cast<std::uint16_t>(got);
    return true;
}

} // namespace

extern "C" {

int board_open(Q4729_device *device, const board_link_params *params, const board_command *table)
{
    if (!device)
        return 0;
    device->link = nullptr;
    device->command_text = nullptr;
    device->command_table = table;
    if (!params)
        return 0;

    char *text = static_cast<char *>(std::calloc(Q4729_COMMAND_TEXT_SIZE, 1));
    board_link *link = new (std::nothrow) board_link;
    if (!text || !link) {
        std::free(text);
        delete link;
        return 0;
    }
    link_create(link);
    if (!link_open(link, *params)) {
        link_free(link);
        std::free(text);
        return 0;
    }
    device->link = link;
    device->command_text = text;
    return 1;
}

int board_close(Q4729_device *device)
{
    if (!device)
        return 0;
    if (device->link) {
        if (!link_close(device->link))
            return 0;
        link_free(device->link);
        device->link = nullptr;
    }
    std::free(device->command_text);
    device->command_text = nullptr;
    return 1;
}

int send_buffer(Q4729_device *device, const char *bytes, uint16_t count)
{
    if (!device || !device->link || (count > 0 && !bytes))
        return 0;
    board_link *link = device->link;
    link_purge(link);
    link_discard_input(link);
    for (uint16_t i = 0; i < count; ++i) {
        if (!link_write(link, bytes + i, 1))
            return 0;
        platform::sleep_ms(send_pause_ms);
    }
    return 1;
}

int receive_buffer(Q4729_device *device, char *buffer, uint16_t *count, int32_t timeout_ms)
{
    if (!device || !device->link || !count)
        return 0;
    const uint16_t wanted = *count;
    *count = 0; // running total from here on
    if (wanted == 0)
        return 1;
    if (!buffer)
        return 0;
    board_link *link = device->link;

    // Empty polls in a row that end the receive once bytes have arrived. A
    // time-out below 10 ms (or a nonsensical negative one) gives ten.
    int reload = timeout_ms / poll_pause_ms;
    if (reload <= 0)
        reload = 10;
    int budget = first_byte_polls;
    // The whole receive ends by this time, as silence would end it.
    const std::uint64_t end_ms = platform::now_ms() + receive_limit_ms +
                                 static_cast<std::uint64_t>(reload) * poll_pause_ms;
    for (;;) {
        const std::uint64_t now = platform::now_ms();
        if (budget == 0 || now >= end_ms)
            return 1;
        --budget;
        uint16_t got = static_cast<uint16_t>(wanted - *count);
        if (!link_read(link, buffer + *count, &got))
            return 0;
        if (got > 0) {
            *count = static_cast<uint16_t>(*count + got);
            budget = reload;
        } else {
            // The 10 ms pause after an empty poll; it ends early when bytes
            // arrive, so the end of an answer is seen when it comes, not up
            // to a tick later. Silence still costs the full 10 ms a poll,
            // except the last pause, which ends with the receive's time.
            const std::uint64_t left = end_ms - now;
            platform::wait_for_input(link->handle, left < poll_pause_ms
                                                       ? static_cast<unsigned>(left)
                                                       : poll_pause_ms);
        }
        if (*count >= wanted)
            return 1;
    }
}

} // extern "C"
