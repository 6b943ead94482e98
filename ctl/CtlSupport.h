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

} // namespace q4729ctl

#endif
