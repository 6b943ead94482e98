// Pieces of q4729ctl that need no module: the channel LIST syntax, the
// program's settings store read without the toolkit, and the few calls that
// differ between systems (kept in CtlPlatform.cpp).
#ifndef Q4729CTL_SUPPORT_H
#define Q4729CTL_SUPPORT_H

#include <string>
#include <vector>

namespace q4729ctl {

// "0-3,7,12-15": channels and ranges, 0..15, each at most once, in the
// order given. False (with a reason) for anything else.
bool ParseChannelList(const std::string &text, std::vector<int> &channels, std::string &error);

// The defaults q4729ctl takes from the window's settings store.
struct StoredSettings {
    std::string deviceId;      // DEVICE_ID; empty when absent
    int boardType = 1;         // BOARD_TYPE by name: "Q4729A" (any case) = 0, else 1
    bool hasAddress = false;   // DEFAULT_MODULE_ADDRESS present
    int moduleAddress = 0;
    int muxOut = 0;            // DEFAULT_MUX_OUT
};

// Reads the text of a wxFileConfig INI file over `settings`: entries
// present replace the fields, the others stay.
void ReadSettingsText(const std::string &text, StoredSettings &settings);

// The store's files in the order they are read (system-wide, then the
// user's own, which wins): on this system /etc/Q4729Demo.conf and
// $HOME/.Q4729Demo.
std::vector<std::string> SettingsFiles();
StoredSettings LoadStoredSettings();

// Whether standard error is a terminal (progress is shown only then).
bool StderrIsTerminal();

} // namespace q4729ctl

#endif
