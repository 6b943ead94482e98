// Pieces of q4729ctl of its own: the defaults it takes from the window's
// settings, and the few calls that differ between systems (kept in
// CtlPlatform.cpp). What q4729ctl shares with the other faces (names,
// setup files and what is done with them) is the control core's.
#ifndef Q4729CTL_SUPPORT_H
#define Q4729CTL_SUPPORT_H

#include <string>
#include <vector>

namespace q4729ctl {

// The defaults q4729ctl takes from the window's settings, read through the
// window's own settings record and the toolkit's store (CtlSettings.cpp);
// a build without the toolkit goes by its options alone.
struct StoredSettings {
    std::string store;         // where the stored defaults live, as messages name it
    std::string deviceId;      // DEVICE_ID; empty when absent
    int boardType = 1;         // BOARD_TYPE by name: "Q4729A" (any case) = 0, else 1
    bool hasAddress = false;   // DEFAULT_MODULE_ADDRESS present
    int moduleAddress = 0;     // beyond an int: INT_MAX / INT_MIN, as the window takes it
    int muxOut = 0;            // DEFAULT_MUX_OUT
    std::vector<std::string> notes; // a store passed over, and why
};
StoredSettings LoadStoredSettings();

// Where the stored defaults live, as --help names it.
std::string SettingsStoreName();

// Whether standard error is a terminal (progress is shown only then).
bool StderrIsTerminal();

// SIGINT and SIGTERM (on Windows Ctrl+C and Ctrl+Break) from here on ask
// the run to stop before its next line; the handler only notes which one
// came. One the program was started to ignore stays ignored. A second one
// ends the program at once with exit status 2, saying so on standard
// error, unless a QuickExitHold lives: then as soon as the last one ends.
void CatchStopSignals();
// The name of the first signal that asked ("SIGINT", "SIGTERM", "Ctrl+C",
// "Ctrl+Break"); null while none did.
const char *StopSignal();

// Lives around work that must not be cut off in the middle (a file put in
// place): a second signal waits for its end.
class QuickExitHold
{
public:
    QuickExitHold();
    ~QuickExitHold();
    QuickExitHold(const QuickExitHold &) = delete;
    QuickExitHold &operator=(const QuickExitHold &) = delete;
};

} // namespace q4729ctl

#endif
