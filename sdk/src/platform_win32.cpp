// Win32 back end of the platform layer: communications ports through the
// Comm API and Winsock 2 sockets (the machine-wide named lock is
// sdk/lock/src/named_lock_win32.cpp).
#include "platform.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <cstring>
#include <string>

namespace q4729 {
namespace platform {

namespace {

HANDLE port_of(handle_t handle) { return reinterpret_cast<HANDLE>(handle); }
SOCKET socket_of(handle_t handle) { return static_cast<SOCKET>(handle); }

// The errors that end a receive: overrun, input queue overflow, parity.
constexpr DWORD receive_error_flags = CE_RXOVER | CE_OVERRUN | CE_RXPARITY;

// "COM5" and "com12" are opened as "\\.\COM5", "\\.\COM12": only COM1..COM9
// have a name of their own outside the device namespace. Anything else,
// "\\.\COM12" included, is opened as given.
std::string device_path(const char *name)
{
    const bool com = (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                     (name[2] == 'M' || name[2] == 'm') && name[3] != '\0';
    bool digits = com;
    for (const char *p = name + 3; digits && *p; ++p)
        digits = *p >= '0' && *p <= '9';
    return digits ? std::string("\\\\.\\") + name : std::string(name);
}

// Sleep() counts in ticks of the system timer, 15.6 ms unless someone asked
// for more: a 10 ms poll would cost 15.6 ms and a 50 ms pause 62.5 ms. Ask
// for 1 ms for as long as the library sleeps.
void precise_sleep(DWORD milliseconds)
{
    const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
    Sleep(milliseconds);
    if (fine)
        timeEndPeriod(1);
}

// Winsock is started once, on the library's first use of it, and never
// stopped: WSAStartup counts its callers, so a program that starts and
// stops its own use of it is not disturbed.
bool winsock_ready()
{
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

bool is_socket(handle_t handle)
{
    int type = 0;
    int length = sizeof type;
    return getsockopt(socket_of(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type),
                      &length) == 0;
}

// True when the socket has something to read (data, or the peer's close),
// waiting at most `milliseconds`.
bool socket_readable(SOCKET s, unsigned milliseconds)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv;
    tv.tv_sec = static_cast<long>(milliseconds / 1000);
    tv.tv_usec = static_cast<long>(milliseconds % 1000) * 1000;
    return select(0, &readable, nullptr, nullptr, &tv) > 0;
}

} // namespace

// ----------------------------------------------------------------- serial --

handle_t serial_open(const char *name)
{
    const std::string path = device_path(name);
    // No sharing: a port held by anyone fails here.
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return invalid_handle;
    // Only a communications port has line settings: a name that points at a
    // file, a folder or a pipe is closed again with nothing written to it.
    DCB current;
    std::memset(&current, 0, sizeof current);
    current.DCBlength = sizeof current;
    if (!GetCommState(port, &current)) {
        CloseHandle(port);
        return invalid_handle;
    }
    // Reads return at once with whatever is queued; a write may take 40 ms
    // a byte plus one second before it gives up (CTS held low).
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 40;
    timeouts.WriteTotalTimeoutConstant = 1000;
    SetCommTimeouts(port, &timeouts);
    SetupComm(port, 1024, 1024);
    return reinterpret_cast<handle_t>(port);
}

bool serial_configure(handle_t port, const line_settings &settings)
{
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb); // no XON/XOFF, no special characters
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.baud;
    dcb.ByteSize = static_cast<BYTE>(settings.data_bits);
    dcb.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    switch (settings.parity) {
    case parity_mode::none: dcb.Parity = NOPARITY; break;
    case parity_mode::even: dcb.Parity = EVENPARITY; break;
    case parity_mode::odd: dcb.Parity = ODDPARITY; break;
    }
    dcb.fParity = settings.parity != parity_mode::none;
    dcb.fBinary = TRUE;
    if (settings.rts_cts) {
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
    }
    if (settings.dtr_dsr) {
        dcb.fOutxDsrFlow = TRUE;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb.fDsrSensitivity = TRUE;
    } else {
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
    }
    // A driver that keeps some settings of its own (a virtual port without
    // modem lines) is still a port: the result is not held against it.
    SetCommState(port_of(port), &dcb);
    return true; // the link drains the port next (serial_drain)
}

void serial_reset_errors(handle_t port, error_counters &counters)
{
    // The driver keeps error flags, not counters: clear what happened
    // before the port was ours.
    counters = error_counters();
    DWORD errors = 0;
    COMSTAT status;
    if (ClearCommError(port_of(port), &errors, &status))
        counters.known = true;
}

long serial_write(handle_t port, const void *bytes, std::size_t count)
{
    DWORD written = 0;
    const BOOL ok = WriteFile(port_of(port), bytes, static_cast<DWORD>(count), &written, nullptr);
    // The count the driver reports is what went out; a write that its
    // time-out ended reports fewer bytes than asked for.
    if (!ok && written == 0)
        return -1;
    return static_cast<long>(written);
}

void serial_drain(handle_t port) { FlushFileBuffers(port_of(port)); }

line_state serial_check_errors(handle_t port, error_counters &counters)
{
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port_of(port), &errors, &status))
        return line_state::hung_up; // the port is gone (an adapter unplugged)
    counters.known = true;
    if (errors & receive_error_flags) {
        if (errors & CE_OVERRUN)
            ++counters.overrun;
        if (errors & CE_RXOVER)
            ++counters.buffer_overrun;
        if (errors & CE_RXPARITY)
            ++counters.parity;
        return line_state::receive_errors;
    }
    return line_state::ok;
}

long serial_queued(handle_t port)
{
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port_of(port), &errors, &status))
        return -2;
    // Asking for the queue size clears the error flags too: an error that
    // came up since serial_check_errors fails the read here rather than
    // being lost.
    if (errors & receive_error_flags)
        return -2;
    return static_cast<long>(status.cbInQue);
}

long serial_read(handle_t port, void *buffer, std::size_t count)
{
    DWORD got = 0;
    if (!ReadFile(port_of(port), buffer, static_cast<DWORD>(count), &got, nullptr)) {
        if (GetLastError() == ERROR_IO_PENDING) {
            DWORD errors = 0;
            COMSTAT status;
            ClearCommError(port_of(port), &errors, &status);
            return -1;
        }
        return 0; // any other failure: nothing read this time
    }
    return static_cast<long>(got);
}

void serial_discard_input(handle_t port) { PurgeComm(port_of(port), PURGE_RXCLEAR); }

void serial_close(handle_t port) { CloseHandle(port_of(port)); }

// -------------------------------------------------------------------- tcp --

handle_t tcp_connect(const char *address, std::uint16_t port)
{
    if (!winsock_ready())
        return invalid_handle;
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1)
        return invalid_handle; // not a dotted address: nothing to reach

    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return invalid_handle;
    // A program the caller starts does not inherit the connection.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const DWORD timeout_ms = 10;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout_ms),
                   sizeof timeout_ms) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&timeout_ms),
                   sizeof timeout_ms) != 0) {
        closesocket(s);
        return invalid_handle;
    }
    // Each byte is its own paced write: do not let the stack coalesce them.
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    // Connect without blocking and wait for the answer at most
    // tcp_connect_wait_ms: a peer that never answers would hold a blocking
    // connect (which the send time-out does not end) for the stack's retries.
    // Then the socket blocks again, within its 10 ms time-outs.
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
        closesocket(s);
        return invalid_handle;
    }
    if (connect(s, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            closesocket(s);
            return invalid_handle;
        }
        // Writable: connected. In the exception set: refused or failed.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv;
        tv.tv_sec = static_cast<long>(tcp_connect_wait_ms / 1000);
        tv.tv_usec = static_cast<long>(tcp_connect_wait_ms % 1000) * 1000;
        int error = 0;
        int length = sizeof error;
        if (select(0, nullptr, &writable, &failed, &tv) <= 0 || !FD_ISSET(s, &writable) ||
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0 ||
            error != 0) {
            closesocket(s);
            return invalid_handle;
        }
    }
    u_long blocking = 0;
    if (ioctlsocket(s, FIONBIO, &blocking) != 0) {
        closesocket(s);
        return invalid_handle;
    }
    // Acknowledge every segment at once: a network serial server that holds
    // back a small write until the one before is acknowledged would
    // otherwise pause in the middle of an answer for as long as the
    // delayed acknowledgement (200 ms), and the receive would end there.
    // Best effort: older stacks do not know the request.
    DWORD every = 1;
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &every, sizeof every, nullptr, 0, &returned, nullptr,
             nullptr);
    return static_cast<handle_t>(s);
}

bool resolve_ipv4(const char *host, char *dotted, std::size_t size)
{
    if (!host || !*host || !dotted || !winsock_ready())
        return false;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    auto *address = reinterpret_cast<sockaddr_in *>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, dotted, size) != nullptr;
    freeaddrinfo(found);
    return ok;
}

long tcp_send(handle_t socket, const void *bytes, std::size_t count)
{
    const int n = send(socket_of(socket), static_cast<const char *>(bytes), static_cast<int>(count), 0);
    return n == SOCKET_ERROR ? -1 : static_cast<long>(n);
}

long tcp_peek(handle_t socket, void *buffer, std::size_t count)
{
    // Look before peeking: a blocking recv that runs into the socket's
    // receive time-out leaves a Winsock connection in an undefined state.
    const SOCKET s = socket_of(socket);
    if (!socket_readable(s, 0))
        return 0; // nothing queued yet: an empty poll
    const int n = recv(s, static_cast<char *>(buffer), static_cast<int>(count), MSG_PEEK);
    if (n > 0)
        return n;
    if (n == 0)
        return -1; // the peer closed the connection
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAETIMEDOUT ? 0 : -1;
}

long tcp_receive(handle_t socket, void *buffer, std::size_t count)
{
    const int n = recv(socket_of(socket), static_cast<char *>(buffer), static_cast<int>(count), 0);
    return n == SOCKET_ERROR ? -1 : static_cast<long>(n);
}

void tcp_discard_input(handle_t socket)
{
    const SOCKET s = socket_of(socket);
    char scrap[256];
    for (int i = 0; i < 64 && socket_readable(s, 0); ++i) {
        if (recv(s, scrap, sizeof scrap, 0) <= 0)
            break; // the peer closed, or an error: the next read tells
    }
}

void tcp_close(handle_t socket) { closesocket(socket_of(socket)); }

// ------------------------------------------------------------------ misc --

void sleep_ms(unsigned milliseconds) { precise_sleep(milliseconds); }

std::uint64_t now_ms()
{
    // The performance counter: GetTickCount64 moves in 15.6 ms ticks.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

void wait_for_input(handle_t handle, unsigned milliseconds)
{
    // A socket says when data arrives. A port's queue can only be asked
    // through ClearCommError, which also clears the error flags the next
    // read must see: there the pause is simply waited out.
    if (is_socket(handle)) {
        const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
        socket_readable(socket_of(handle), milliseconds);
        if (fine)
            timeEndPeriod(1);
        return;
    }
    precise_sleep(milliseconds);
}

} // namespace platform
} // namespace q4729
