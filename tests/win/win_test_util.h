// Helpers of the Windows tests: where the simulated module is, handles that
// are always closed, a loopback peer the test plays itself, a stopwatch.
#ifndef Q4729_TESTS_WIN_TEST_UTIL_H
#define Q4729_TESTS_WIN_TEST_UTIL_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "Q4729SDK.h"
#include "handle_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wintest {

using namespace handletest;

inline std::string envText(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The simulator's COM port ("COM42"), empty when none is served.
inline std::string comName() { return envText("Q4729_TEST_COM"); }
inline int simTcpPort() { return std::atoi(envText("Q4729_TEST_TCP_PORT").c_str()); }

inline std::string lowerCase(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

inline std::string tempFolder()
{
    char path[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof path, path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

inline unsigned long long fileSize(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return ~0ull;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

inline bool runningUnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The simulated Q4729B on the COM port, opened with Q4729_open.
struct ComModule {
    Handle handle;
    bool open = false;
    ComModule()
    {
        const std::string com = comName();
        if (com.empty()) {
            ADD_FAILURE() << "Q4729_TEST_COM not set";
            return;
        }
        open = Q4729_open(handle.get(), com.c_str(), Q4729B_BOARD) == 1;
        if (!open)
            ADD_FAILURE() << "Q4729_open(" << com << ") failed";
    }
    Q4729_device *dev() { return handle.get(); }
};

// Winsock for the test's own sockets, started once for the program.
inline bool winsockStarted()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// A listening socket on 127.0.0.1 and a free port.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    uint16_t boundPort = 0;
    Listener()
    {
        if (!winsockStarted())
            return;
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof a;
        if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(s, 1) != 0 || getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return;
        boundPort = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (s != INVALID_SOCKET)
            closesocket(s);
    }
    bool ok() const { return boundPort != 0; }
    uint16_t port() const { return boundPort; }
    SOCKET accept() { return ::accept(s, nullptr, nullptr); }
};

// A port nobody listens on: bound once, then given up.
inline uint16_t unusedPort() { return Listener().port(); }

} // namespace wintest

#endif
