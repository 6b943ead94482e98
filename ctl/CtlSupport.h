// Pieces of q4729ctl that need no module: the channel LIST syntax, the
// defaults from the window's settings, text made safe for a terminal, and
// the few calls that differ between systems (kept in CtlPlatform.cpp).
#ifndef Q4729CTL_SUPPORT_H
#define Q4729CTL_SUPPORT_H

#include <cstddef>
#include <string>
#include <vector>

namespace q4729ctl {

// "0-3,7,12-15": channels and ranges, 0..15, each at most once, in the
// order given. False (with a reason) for anything else.
bool ParseChannelList(const std::string &text, std::vector<int> &channels, std::string &error);

// A board variant as an option or a property names it: A, B, Q4729A or
// Q4729B, in any case.
bool ParseBoard(const std::string &text, int &boardType);

// A module address as an option gives it: decimal digits only, 0..16.
bool ParseAddress(const std::string &text, int &address);
// "0,3,5": module addresses as ParseAddress takes them, each at most once,
// in the order given. False (with a reason) for anything else.
bool ParseAddressList(const std::string &text, std::vector<int> &addresses, std::string &error);

// The defaults q4729ctl takes from the window's settings, read through the
// window's own settings record and the toolkit's store (CtlSettings.cpp);
// a build without the toolkit goes by its options alone.
// Where the stored defaults live, as messages name it.
#ifdef _WIN32
inline constexpr const char *SETTINGS_STORE = "HKEY_CURRENT_USER\\Software\\Q4729Demo";
#else
inline constexpr const char *SETTINGS_STORE = "~/.Q4729Demo";
#endif

struct StoredSettings {
    std::string deviceId;      // DEVICE_ID; empty when absent
    int boardType = 1;         // BOARD_TYPE by name: "Q4729A" (any case) = 0, else 1
    bool hasAddress = false;   // DEFAULT_MODULE_ADDRESS present
    int moduleAddress = 0;     // beyond an int: INT_MAX / INT_MIN, as the window takes it
    std::string addressFile;   // the store it came from
    int muxOut = 0;            // DEFAULT_MUX_OUT
    std::vector<std::string> notes; // a store passed over, and why
};
StoredSettings LoadStoredSettings();

// Text for one line of a terminal: control characters (C0, DEL, C1) as
// \r \n \t \0 or \xHH, a backslash doubled; UTF-8 otherwise kept.
std::string OneLine(const std::string &utf8);

// All of standard input; false when it is closed, a folder, or a read fails.
bool ReadStandardInput(std::string &bytes);

// A file written whole or not at all: the text goes to a temporary file in
// the same folder, is flushed to the disk and then renamed over the old
// file. Until Commit succeeds the old file is as it was; a writer that is
// dropped removes its temporary file.
class FileReplacement
{
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Refuses a name that is empty or is something other than a regular
    // file (a folder, a device, a FIFO), and a folder that cannot be written
    // into; `why` says which. Nothing is created yet.
    bool Begin(const std::string &path, std::string &why);
    bool Commit(const std::string &text, std::string &why);

private:
    void Discard();
    std::string Folder() const;
    std::string m_target;    // the file replaced (a link's target, where the name is a link)
    std::string m_temporary; // empty when none is held
    int m_fd = -1;
    int m_mode = 0;
};

// Whether standard error is a terminal (progress is shown only then).
bool StderrIsTerminal();

} // namespace q4729ctl

#endif
