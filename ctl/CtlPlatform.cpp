// The calls of q4729ctl that differ between systems.
#include "CtlSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace q4729ctl {

bool StderrIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

namespace {

// What the handler touches: lock-free atomics alone, so that a signal
// handler (or, on Windows, the console's handler thread) may.
std::atomic<int> g_stopSignal{0};  // the first signal that asked; 0: none
std::atomic<int> g_holds{0};       // QuickExitHolds alive
std::atomic<bool> g_exitDue{false}; // a second signal came while one lived
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");

const char QUICK_EXIT[] =
    "q4729ctl: a second signal: ended at once, the line in progress cut off\n";

[[noreturn]] void ExitAtOnce()
{
#if defined(_WIN32)
    _write(2, QUICK_EXIT, sizeof QUICK_EXIT - 1);
#else
    ssize_t ignored = write(2, QUICK_EXIT, sizeof QUICK_EXIT - 1);
    (void)ignored;
#endif
    _exit(2);
}

// Notes the first signal; a later one ends the program, unless a hold
// keeps it until its end.
void Asked(int code)
{
    int none = 0;
    if (g_stopSignal.compare_exchange_strong(none, code))
        return;
    if (g_holds.load() > 0) {
        g_exitDue = true;
        return;
    }
    ExitAtOnce();
}

#if defined(_WIN32)
const int CODE_CTRL_C = 1;
const int CODE_CTRL_BREAK = 2;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE; // a console that closes ends the program as it always did
    Asked(event == CTRL_C_EVENT ? CODE_CTRL_C : CODE_CTRL_BREAK);
    return TRUE;
}
#else
extern "C" void OnStopSignal(int number) { Asked(number); }
#endif

} // namespace

void CatchStopSignals()
{
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action;
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The other one waits while the handler runs; calls under way go on.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM}) {
        // A signal the program was started to ignore (a shell's background
        // job, nohup) stays ignored.
        struct sigaction before;
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &action, nullptr);
    }
#endif
}

const char *StopSignal()
{
    switch (g_stopSignal.load()) {
    case 0:
        return nullptr;
#if defined(_WIN32)
    case CODE_CTRL_C:
        return "Ctrl+C";
    case CODE_CTRL_BREAK:
        return "Ctrl+Break";
#else
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#endif
    default:
        return "a signal";
    }
}

QuickExitHold::QuickExitHold() { ++g_holds; }

QuickExitHold::~QuickExitHold()
{
    if (--g_holds == 0 && g_exitDue)
        ExitAtOnce();
}

} // namespace q4729ctl
