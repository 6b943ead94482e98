// POSIX back end of the platform layer: termios serial ports and BSD
// sockets (the machine-wide named lock is sdk/lock/src/named_lock_posix.cpp).
#include "platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <linux/serial.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace q4729 {
namespace platform {

namespace {

int fd_of(handle_t handle) { return static_cast<int>(handle); }

// The driver has no such request (pseudo-terminals, many USB adapters, a
// device that is no terminal at all): no information, never a failure.
bool no_such_request(int error) { return error == ENOTTY || error == EINVAL; }

speed_t speed_of(unsigned baud)
{
    switch (baud) {
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

void set_modem_line(int fd, int line, bool on)
{
    // Ignored where the driver has no modem lines (ENOTTY on a pty).
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

} // namespace

// ----------------------------------------------------------------- serial --

handle_t serial_open(const char *name)
{
    int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return invalid_handle;
    // Only a terminal device is a port: a mistyped name that points at a
    // file must not have commands written into it.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
        close(fd);
        return invalid_handle;
    }
    // flock keeps out every other opener, root included; TIOCEXCL also
    // keeps out programs that do not take the lock (except root's).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return invalid_handle;
    }
    ioctl(fd, TIOCEXCL);
    return fd;
}

bool serial_configure(handle_t port, const line_settings &settings)
{
    const int fd = fd_of(port);
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag |= settings.data_bits == 7 ? CS7 : CS8;
    if (settings.stop_bits == 2)
        tio.c_cflag |= CSTOPB;
    if (settings.parity != parity_mode::none) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
        if (settings.parity == parity_mode::odd)
            tio.c_cflag |= PARODD;
    }
    if (settings.rts_cts)
        tio.c_cflag |= CRTSCTS;
    // Reads return at once with whatever is queued.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed_of(settings.baud));
    cfsetospeed(&tio, speed_of(settings.baud));
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;

    // Without handshake RTS is held low; with it the driver drives RTS.
    if (!settings.rts_cts)
        set_modem_line(fd, TIOCM_RTS, false);
    set_modem_line(fd, TIOCM_DTR, settings.dtr_dsr);
    return true;
}

void serial_reset_errors(handle_t port, error_counters &counters)
{
    serial_icounter_struct icount;
    std::memset(&icount, 0, sizeof icount);
    counters = error_counters();
    if (ioctl(fd_of(port), TIOCGICOUNT, &icount) == 0) {
        counters.known = true;
        counters.overrun = static_cast<std::uint32_t>(icount.overrun);
        counters.buffer_overrun = static_cast<std::uint32_t>(icount.buf_overrun);
        counters.parity = static_cast<std::uint32_t>(icount.parity);
    }
}

long serial_write(handle_t port, const void *bytes, std::size_t count)
{
    using clock = std::chrono::steady_clock;
    const int fd = fd_of(port);
    const auto deadline =
        clock::now() + std::chrono::milliseconds(40 * static_cast<long long>(count) + 1000);
    const char *p = static_cast<const char *>(bytes);
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = write(fd, p + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return written > 0 ? static_cast<long>(written) : -1;
        // The driver's queue is full (CTS low): wait for room, not for ever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - clock::now()).count();
        if (left <= 0)
            break;
        pollfd pfd = {fd, POLLOUT, 0};
        const int r = poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            break;
    }
    return static_cast<long>(written);
}

void serial_drain(handle_t port)
{
    while (tcdrain(fd_of(port)) != 0 && errno == EINTR) {
    }
}

line_state serial_check_errors(handle_t port, error_counters &counters)
{
    serial_icounter_struct icount;
    std::memset(&icount, 0, sizeof icount);
    if (ioctl(fd_of(port), TIOCGICOUNT, &icount) != 0) {
        if (no_such_request(errno)) {
            counters.known = false;
            return line_state::ok;
        }
        return errno == EIO || errno == ENXIO || errno == ENODEV ? line_state::hung_up
                                                                  : line_state::ok;
    }
    const auto overrun = static_cast<std::uint32_t>(icount.overrun);
    const auto buffer_overrun = static_cast<std::uint32_t>(icount.buf_overrun);
    const auto parity = static_cast<std::uint32_t>(icount.parity);
    const bool fresh = counters.known &&
                       (overrun != counters.overrun || buffer_overrun != counters.buffer_overrun ||
                        parity != counters.parity);
    counters.known = true;
    counters.overrun = overrun;
    counters.buffer_overrun = buffer_overrun;
    counters.parity = parity;
    return fresh ? line_state::receive_errors : line_state::ok;
}

long serial_queued(handle_t port)
{
    const int fd = fd_of(port);
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0)
        return no_such_request(errno) ? -1 : -2;
    if (queued > 0)
        return queued;
    // Nothing queued: tell silence from a line that has gone (the other end
    // of a pty closed, an adapter unplugged).
    pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return -2;
    return 0;
}

long serial_read(handle_t port, void *buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = read(fd_of(port), buffer, count);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EIO || errno == ENXIO || errno == ENODEV)
            return -1;
        return 0; // EAGAIN and the rest: nothing read
    }
}

void serial_discard_input(handle_t port)
{
    const int fd = fd_of(port);
    tcflush(fd, TCIFLUSH);
    // Some drivers keep bytes outside the queue tcflush empties: read on
    // until nothing more comes (bounded, a stream that never stops is the
    // next receive's business).
    char scrap[256];
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = read(fd, scrap, sizeof scrap);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
}

void serial_close(handle_t port)
{
    const int fd = fd_of(port);
    ioctl(fd, TIOCNXCL);
    close(fd); // drops the flock as well
}

// -------------------------------------------------------------------- tcp --

namespace {

// Acknowledge what arrives at once. A network serial server that sends each
// piece of an answer as it comes from the line, with Nagle's algorithm on,
// holds the next piece until the last one is acknowledged; a delayed
// acknowledgement (40 ms or more) would then open a gap inside the answer
// as long as the closing silence that ends a receive, and cut it there. The kernel leaves the
// quick mode again on its own, so it is asked for after every read.
void acknowledge_at_once(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

} // namespace

handle_t tcp_connect(const char *address, std::uint16_t port)
{
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1)
        return invalid_handle; // not a dotted address: nothing to reach

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return invalid_handle;
    timeval tv = {0, 10 * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        close(fd);
        return invalid_handle;
    }
    // Each byte is its own paced write: do not let the stack coalesce them.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    acknowledge_at_once(fd);

    // Connect without blocking and wait for the answer against a deadline:
    // a peer that never answers (a host that is down, a full listen queue)
    // would hold a blocking connect for the stack's two minutes of retries.
    // Then the socket blocks again, within its 10 ms time-outs.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return invalid_handle;
    }
    if (connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            close(fd);
            return invalid_handle;
        }
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(tcp_connect_wait_ms);
        int r;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - clock::now()).count();
            pollfd pfd = {fd, POLLOUT, 0};
            r = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
            if (r >= 0 || errno != EINTR)
                break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (r <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(fd);
            return invalid_handle;
        }
    }
    if (fcntl(fd, F_SETFL, flags) != 0) {
        close(fd);
        return invalid_handle;
    }
    return fd;
}

bool resolve_ipv4(const char *host, char *dotted, std::size_t size)
{
    if (!host || !*host || !dotted)
        return false;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, dotted,
                              static_cast<socklen_t>(size)) != nullptr;
    freeaddrinfo(found);
    return ok;
}

long tcp_send(handle_t socket, const void *bytes, std::size_t count)
{
    for (;;) {
        const ssize_t n = send(fd_of(socket), bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

long tcp_peek(handle_t socket, void *buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = recv(fd_of(socket), buffer, count, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0)
            return static_cast<long>(n);
        if (n == 0)
            return -1; // the peer closed the connection
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0; // nothing queued yet: an empty poll
        return -1;
    }
}

long tcp_receive(handle_t socket, void *buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = recv(fd_of(socket), buffer, count, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        acknowledge_at_once(fd_of(socket));
        return static_cast<long>(n);
    }
}

void tcp_discard_input(handle_t socket)
{
    char scrap[256];
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = recv(fd_of(socket), scrap, sizeof scrap, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        break; // nothing queued, the peer closed, or an error: the next read tells
    }
}

void tcp_close(handle_t socket) { close(fd_of(socket)); }

// ------------------------------------------------------------------ misc --

void sleep_ms(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint64_t now_ms()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

void wait_for_input(handle_t handle, unsigned milliseconds)
{
    using clock = std::chrono::steady_clock;
    const int fd = fd_of(handle);
    const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = deadline - clock::now();
        if (left <= clock::duration::zero())
            return;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts;
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        pollfd pfd = {fd, POLLIN, 0};
        const int r = ppoll(&pfd, 1, &ts, nullptr);
        if (r == 0)
            return; // the whole pause went by in silence
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        int queued = 0;
        if ((pfd.revents & POLLIN) && ioctl(fd, FIONREAD, &queued) == 0 && queued > 0)
            return; // data is there: poll again at once
        break; // ready without data (hang-up, a device that is always ready)
    }
    std::this_thread::sleep_until(deadline);
}

} // namespace platform
} // namespace q4729
