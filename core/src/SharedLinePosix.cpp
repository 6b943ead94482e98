// What a device name leads to, on a POSIX system.
#include "q4729core/SharedLine.h"

#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace q4729core {

std::string LineIdentity(const std::string &device)
{
    // Each kind of identity has its own prefix; a name that leads nowhere is
    // "name:" and itself, so it can never be taken for a resolved one.
    const std::string own = "name:" + device;
    std::string host;
    int port = 0;
    if (TcpNameParts(device, host, port)) {
        // As the library looks a host up: IPv4, the first address.
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
            return own;
        char dotted[INET_ADDRSTRLEN] = "";
        const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
        const bool ok = inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) != nullptr;
        freeaddrinfo(found);
        return ok ? "tcp://" + std::string(dotted) + ":" + std::to_string(port) : own;
    }
    if (device.compare(0, 6, "tcp://") == 0)
        return own; // the library opens nothing for it
    // A serial device: stat follows every link. A device file is the
    // device it stands for (two nodes of one device are one line); anything
    // else the file itself.
    struct stat status;
    if (device.empty() || stat(device.c_str(), &status) != 0)
        return own;
    if (S_ISCHR(status.st_mode))
        return "device:" + std::to_string(major(status.st_rdev)) + ":" +
               std::to_string(minor(status.st_rdev));
    return "file:" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

} // namespace q4729core
