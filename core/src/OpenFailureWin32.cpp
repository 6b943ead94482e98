// Why an open failed, on Windows: the name as the file system and a
// second CreateFile see it (the library opens a port without sharing, so a
// port another program has open is refused with access denied), and a
// Winsock connect against a deadline. Error numbers are given as <cerrno>
// names them.
#include "OpenFailurePlatform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace q4729core {
namespace openfailure {

namespace {

// "COM5" opens as "\\.\COM5", as the library opens it; every other name as
// it stands.
std::string PortPath(const std::string &name)
{
    const bool com = name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
                     (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
                     name.find_first_not_of("0123456789", 3) == std::string::npos;
    return com ? "\\\\.\\" + name : name;
}

// The system's words for an error code, on one line.
std::string SystemText(DWORD code)
{
    char text[512] = "";
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' ||
                              words.back() == '.'))
        words.pop_back();
    return words.empty() ? "system error " + std::to_string(code) : words;
}

bool WinsockReady()
{
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

int ErrnoOf(int wsa)
{
    switch (wsa) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEACCES: return EACCES;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    default: return 0;
    }
}

} // namespace

OpenFailure SerialDevice(const std::string &name)
{
    const std::string path = PortPath(name);
    // A file or a folder of that name is only looked at, never opened (a
    // name in the device namespace, "\\.\COM12", is no file).
    const bool device = path.compare(0, 4, "\\\\.\\") == 0;
    const DWORD attributes = device ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return OpenFailure{"it is a folder, not a serial device", EISDIR};
        return OpenFailure{"it is a regular file, not a serial device", ENOTTY};
    }
    const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_NAME:
            return OpenFailure{"no such device", ENOENT};
        case ERROR_ACCESS_DENIED: // a port is opened without sharing
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return OpenFailure{"busy: another program holds the port", EBUSY};
        default:
            return OpenFailure{SystemText(code), 0};
        }
    }
    DCB settings;
    std::memset(&settings, 0, sizeof settings);
    settings.DCBlength = sizeof settings;
    const bool serial = GetCommState(port, &settings) != 0;
    CloseHandle(port);
    if (!serial)
        return OpenFailure{"it is a device, but no serial port", ENOTTY};
    return OpenFailure{"no reason found: it opens now (another program may have held it a moment)",
                       0};
}

bool Resolve(const std::string &host, std::string &dotted, std::string &trouble)
{
    if (!WinsockReady()) {
        trouble = "the network could not be used (WSAStartup failed)";
        return false;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    char text[INET_ADDRSTRLEN] = "";
    if (result == 0 && found != nullptr) {
        const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
        inet_ntop(AF_INET, const_cast<in_addr *>(&address->sin_addr), text, sizeof text);
    }
    else if (result == WSATRY_AGAIN || result == WSANO_RECOVERY)
        trouble = SystemText(static_cast<DWORD>(result));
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
    address.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1)
        return SystemAnswer{true, EINVAL, "not an IPv4 address"};
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        const int code = WSAGetLastError();
        return SystemAnswer{true, ErrnoOf(code), SystemText(static_cast<DWORD>(code))};
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int code = 0;
    if (connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_SET(s, &writable);
            FD_ZERO(&failed);
            FD_SET(s, &failed);
            timeval wait;
            wait.tv_sec = static_cast<long>(OPEN_CONNECT_WAIT_MS / 1000);
            wait.tv_usec = static_cast<long>(OPEN_CONNECT_WAIT_MS % 1000) * 1000;
            const int ready = select(0, nullptr, &writable, &failed, &wait);
            if (ready == 0) {
                code = WSAETIMEDOUT;
            } else if (ready == SOCKET_ERROR) {
                code = WSAGetLastError();
            } else {
                int error = 0;
                int length = sizeof error;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
                code = FD_ISSET(s, &failed) && error == 0 ? WSAECONNREFUSED : error;
            }
        }
    }
    closesocket(s);
    if (code == 0)
        return SystemAnswer();
    // A code with no <cerrno> name keeps its words, with no number.
    return SystemAnswer{true, ErrnoOf(code), SystemText(static_cast<DWORD>(code))};
}

} // namespace openfailure
} // namespace q4729core
