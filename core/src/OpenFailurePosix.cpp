// Why an open failed, on a POSIX system: the device node as stat and a
// read-only open see it (the library opens it for reading and writing, takes
// an exclusive flock and sets TIOCEXCL), and a TCP connect against a
// deadline.
#include "OpenFailurePlatform.h"

#include "PosixFileKind.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace q4729core {
namespace openfailure {

namespace {

OpenFailure SystemSaid(int error) { return OpenFailure{std::strerror(error), error}; }

OpenFailure NotSerial(mode_t mode)
{
    return OpenFailure{std::string("it is ") + FileKindOf(mode) + ", not a serial device",
                       S_ISDIR(mode) ? EISDIR : ENOTTY};
}

OpenFailure Busy() { return OpenFailure{"busy: another program holds the port", EBUSY}; }

// "permission denied (it belongs to the group dialout)": who may open it.
OpenFailure Denied(const struct stat &status)
{
    std::string text = "permission denied";
    if (const group *owner = getgrgid(status.st_gid))
        text += std::string(" (it belongs to the group ") + owner->gr_name + ")";
    return OpenFailure{text, EACCES};
}

} // namespace

OpenFailure SerialDevice(const std::string &name)
{
    // Looked at before anything is opened: a FIFO's open could wait for a
    // writer, and nothing but a device is ever opened here.
    struct stat status;
    if (stat(name.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return OpenFailure{"no such device", ENOENT};
        if (error == EACCES)
            return OpenFailure{"permission denied: a folder on its path may not be entered",
                               EACCES};
        return SystemSaid(error);
    }
    if (!S_ISCHR(status.st_mode))
        return NotSerial(status.st_mode);
    // The library opens it for reading and writing: both must be allowed.
    if (faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES)
        return Denied(status);
    const int fd = open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case EBUSY: // another opener set TIOCEXCL
            return Busy();
        case EACCES:
            return Denied(status);
        case ENXIO:
        case ENODEV:
            return OpenFailure{"no such device (the name is there, the device behind it is not)",
                               error};
        default:
            return SystemSaid(error);
        }
    }
    OpenFailure why{"no reason found: it opens now (another program may have held it a moment)",
                    0};
    termios settings;
    if (!isatty(fd) || tcgetattr(fd, &settings) != 0)
        why = OpenFailure{"it is a device, but no serial port", ENOTTY};
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        why = errno == EWOULDBLOCK ? Busy() : SystemSaid(errno);
    close(fd); // the flock, where it was taken, goes with it
    return why;
}

bool Resolve(const std::string &host, std::string &dotted, std::string &trouble)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    char text[INET_ADDRSTRLEN] = "";
    if (result == 0 && found != nullptr)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr, text,
                  sizeof text);
    else if (result == EAI_SYSTEM)
        trouble = std::strerror(errno);
    else if (result == EAI_AGAIN || result == EAI_FAIL)
        trouble = gai_strerror(result);
    if (found)
        freeaddrinfo(found);
    dotted = text;
    return !dotted.empty();
}

SystemAnswer Connect(const std::string &dotted, int port)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1)
        return SystemAnswer{true, EINVAL, std::strerror(EINVAL)};
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SystemAnswer{true, errno, std::strerror(errno)};
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            using clock = std::chrono::steady_clock;
            const auto deadline = clock::now() + std::chrono::milliseconds(OPEN_CONNECT_WAIT_MS);
            int ready;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - clock::now())
                                      .count();
                pollfd wait = {fd, POLLOUT, 0};
                ready = poll(&wait, 1, left > 0 ? static_cast<int>(left) : 0);
                if (ready >= 0 || errno != EINTR)
                    break;
            }
            socklen_t length = sizeof error;
            if (ready == 0)
                error = ETIMEDOUT;
            else if (ready < 0)
                error = errno;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    close(fd);
    return SystemAnswer{error != 0, error, error != 0 ? std::strerror(error) : ""};
}

} // namespace openfailure
} // namespace q4729core
