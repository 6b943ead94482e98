// Helpers of the Windows tests: where the simulated module is, handles that
// are always closed, a loopback peer the test plays itself, a stopwatch.
#ifndef Q4729_TESTS_WIN_TEST_UTIL_H
#define Q4729_TESTS_WIN_TEST_UTIL_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "Q4729SDK.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wintest {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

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

// A handle filled with a pattern, to see that an open writes every field.
inline Q4729_device garbageHandle()
{
    Q4729_device d;
    std::memset(&d, 0xA5, sizeof d);
    return d;
}

inline board_link_params serialParams(const std::string &device)
{
    board_link_params p;
    std::memset(&p, 0, sizeof p);
    p.link_type = BOARD_LINK_SERIAL;
    std::strncpy(p.device_name, device.c_str(), sizeof p.device_name - 1);
    p.data_bits = 1;
    p.rts_cts = 1;
    return p;
}

inline board_link_params tcpParams(const std::string &address, uint16_t port)
{
    board_link_params p;
    std::memset(&p, 0, sizeof p);
    p.link_type = BOARD_LINK_TCP;
    std::strncpy(p.ip_address, address.c_str(), sizeof p.ip_address - 1);
    p.port = port;
    return p;
}

inline const board_command kTableB[Q4729_COMMAND_COUNT] = {
    {"M", 0, 16}, {"N", 0, 15}, {"C", 0, 255}, {"W", 0, 255}, {"P", 0, 255}, {"g", 0, 127},
    {"G", 0, 3},  {"S", 0, 3},  {"T", 0, 3},   {"I", 0, 1},   {"E", 0, 1},   {"X", 1, 1},
};

// A Q4729_device that is closed at the end of the test whatever happens.
struct Handle {
    Q4729_device dev;
    Handle() { std::memset(&dev, 0, sizeof dev); }
    ~Handle()
    {
        if (dev.link || dev.answer || dev.answer_text || dev.command_text)
            Q4729_close(&dev);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Q4729_device *get() { return &dev; }
};

// A handle for board_open: the answer buffers are the caller's.
struct TcpHandle {
    Q4729_device dev;
    char answer[Q4729_ANSWER_SIZE];
    char text[Q4729_ANSWER_SIZE];
    TcpHandle()
    {
        std::memset(&dev, 0, sizeof dev);
        dev.answer = answer;
        dev.answer_text = text;
        dev.board_type = Q4729B_BOARD;
    }
    ~TcpHandle() { board_close(&dev); }
};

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
