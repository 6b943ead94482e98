// The library's narrow view of the operating system. link.cpp holds the
// portable link logic and calls only these functions; platform_posix.cpp and
// platform_win32.cpp are the back ends, with the named lock's in
// sdk/lock/src (and tests/sdk/scripted_platform.cpp a scripted one of all of
// it for tests). Nothing here knows about commands or answers.
//
// Conventions: a failure is reported by the return value only; no function
// prints, logs or throws.
#ifndef Q4729SDK_PLATFORM_H
#define Q4729SDK_PLATFORM_H

#include "q4729/named_lock.h"

#include <cstddef>
#include <cstdint>

namespace q4729 {
namespace platform {

// A port or socket; invalid_handle (all bits set) while nothing is open.
using handle_t = std::intptr_t;
constexpr handle_t invalid_handle = -1;

// ----------------------------------------------------------------- serial --

enum class parity_mode { none, even, odd };

// Line settings, already checked by the caller.
struct line_settings {
    unsigned baud;      // 9600, 19200, 38400, 57600 or 115200
    unsigned data_bits; // 7 or 8
    unsigned stop_bits; // 1 or 2
    parity_mode parity;
    bool rts_cts; // RTS/CTS handshake; off = RTS held low
    bool dtr_dsr; // no DSR flow control exists here: DTR raised; off = DTR low
};

// Receive error counters as last seen, so that each query reports only what
// happened since the one before ("query and clear").
struct error_counters {
    bool known = false; // false: the driver gives no counters
    std::uint32_t overrun = 0;
    std::uint32_t buffer_overrun = 0;
    std::uint32_t parity = 0;
};

// Opens the device for reading and writing, non-blocking, for this link
// alone: a port already held by anyone (this process included) fails, and
// so does anything that is not a terminal device (a regular file, a folder,
// a pipe): nothing is ever written to such a name.
handle_t serial_open(const char *name);

// Applies the line settings. False only when the device takes no line
// settings at all; a device that keeps some of its own (a pseudo-terminal
// stays 8N1) is fine.
bool serial_configure(handle_t port, const line_settings &settings);

// Starts the error bookkeeping of a freshly opened port.
void serial_reset_errors(handle_t port, error_counters &counters);

// Writes the bytes, waiting at most 40 ms a byte plus 1000 ms in all for the
// driver to take them. Returns the number written (possibly fewer than
// asked for when the time ran out), or -1 when the port refused the write.
long serial_write(handle_t port, const void *bytes, std::size_t count);

// Waits until everything queued for output has left the port.
void serial_drain(handle_t port);

// Result of a receive error query.
enum class line_state { ok, receive_errors, hung_up };

// Reports overrun, buffer overrun or parity errors seen since the last
// query (updating `counters`), or a line that hung up / vanished.
line_state serial_check_errors(handle_t port, error_counters &counters);

// Number of bytes waiting in the input queue; -1 when unknown (the driver
// does not tell), -2 when the line hung up or vanished.
long serial_queued(handle_t port);

// Reads at most `count` bytes without waiting. Returns the number read
// (0 when nothing is queued) or -1 when the line hung up or vanished.
long serial_read(handle_t port, void *buffer, std::size_t count);

// Throws away every byte that has arrived and not been read: the late rest
// of an answer whose caller stopped listening. Best effort, never waits.
void serial_discard_input(handle_t port);

// Gives the port up again (exclusive mode, lock) and closes it.
void serial_close(handle_t port);

// -------------------------------------------------------------------- tcp --

// How long a connect waits for the peer to answer.
constexpr unsigned tcp_connect_wait_ms = 3000;

// Connects an IPv4 stream socket, waiting at most tcp_connect_wait_ms for
// the peer; the socket then blocks, with 10 ms receive and send time-outs.
// `address` is dotted IPv4 text. Returns invalid_handle on any failure, a
// peer that did not answer in time included.
handle_t tcp_connect(const char *address, std::uint16_t port);

// Looks up a host name or dotted IPv4 text, once, and writes the dotted
// IPv4 address it names into `dotted` (`size` bytes, 16 are enough). False
// when the name names no IPv4 address (or the text does not fit).
bool resolve_ipv4(const char *host, char *dotted, std::size_t size);

// Sends without raising SIGPIPE. Returns the number sent or -1.
long tcp_send(handle_t socket, const void *bytes, std::size_t count);

// Looks at up to `count` queued bytes without taking them and without
// waiting. Returns the number available, 0 when none are queued yet, or -1
// when the connection failed or the peer closed it.
long tcp_peek(handle_t socket, void *buffer, std::size_t count);

// Takes `count` bytes that tcp_peek reported. Returns the number or -1.
long tcp_receive(handle_t socket, void *buffer, std::size_t count);

// As serial_discard_input, for a socket: reads and drops what is queued,
// without waiting. A closed peer is left for the next receive to report.
void tcp_discard_input(handle_t socket);

void tcp_close(handle_t socket);

// ------------------------------------------------------------- named lock --

// lock_create, lock_acquire, lock_release and lock_destroy, the lock's name
// and the wait for it: q4729/named_lock.h, a library of its own (q4729lock)
// that other programs link as well.

// ------------------------------------------------------------------ misc --

void sleep_ms(unsigned milliseconds);

// Milliseconds on a clock that only moves forward (not the time of day),
// from an arbitrary start: for measuring how long something has taken.
std::uint64_t now_ms();

// The pause after an empty receive poll: waits `milliseconds`, but returns
// as soon as input is queued on the port or socket, so that the next poll
// follows the data's arrival rather than a fixed tick. Where the descriptor
// cannot tell (no queue count, a hang-up) it simply waits the whole time.
void wait_for_input(handle_t handle, unsigned milliseconds);

} // namespace platform
} // namespace q4729

#endif
