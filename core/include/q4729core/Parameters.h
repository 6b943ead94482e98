// The nine settings of a channel: command, status field, caption, range per
// board variant and the texts that name them. Every user of a channel
// setting (the window's rows, the "All" row, the command line, the checks)
// takes its limits and order from this one table, which takes each
// setting's letter and range from the protocol's command tables.
#ifndef Q4729CORE_PARAMETERS_H
#define Q4729CORE_PARAMETERS_H

#include "Q4729SDK.h"
#include "q4729/protocol.h"

#include <array>
#include <string>

namespace q4729core {

// The settings in the order of a row's columns, which is also the order in
// which a row writes its changes (steps 1 to 9).
enum Param {
    PARAM_CFD_THRESHOLD,
    PARAM_CFD_WIDTH,
    PARAM_POLE_ZERO,
    PARAM_FINE_GAIN,
    PARAM_SHAPING_TIME,
    PARAM_COARSE_GAIN,
    PARAM_COARSE_GAIN_TIMING,
    PARAM_INPUT_POLARITY,
    PARAM_OUTPUT, // output polarity on a Q4729A, stretcher on a Q4729B
    PARAM_COUNT
};

// A library call that sets one setting and fills a status record.
typedef int (*ParamCommand)(Q4729_device *device, int value, Q4729_channel_status *status);

struct ParamInfo {
    Param param;
    int command;              // CMD_* index of the library's tables
    const char *letter;       // command letter on the line
    const char *label;        // column caption of the window's rows
    int minValue;             // accepted range, inclusive
    int maxValue;
    const char *failedText;   // a failed command: text, then the value
    const char *mismatchText; // a differing read-back: text, "written: ", ...
    ParamCommand write;       // the library's per-setting call
    const char *items[2];     // a two-state setting's choice items (0, 1);
                              // null for a numeric one
};

// Board variants as the handle and the settings hold them.
const int BOARD_A = Q4729A_BOARD;
const int BOARD_B = Q4729B_BOARD;
inline bool IsKnownBoard(int boardType) { return boardType == BOARD_A || boardType == BOARD_B; }
// "Q4729A" / "Q4729B"; anything but 0 names the Q4729B, as the settings do.
inline const char *BoardName(int boardType) { return q4729::board_name(boardType); }

// The entry of `param` for a variant (anything but 0 is taken for Q4729B).
const ParamInfo &Info(int boardType, Param param);
// All nine, in row order.
const std::array<ParamInfo, PARAM_COUNT> &ParamTable(int boardType);
// The order of a setup file: by command index (C W P g G S T I O|E).
const std::array<Param, PARAM_COUNT> &SetupOrder();
// The setting a command letter sets on a variant; false for any other
// letter (N, M, X and unknown ones included).
bool ParamOfLetter(int boardType, char letter, Param &param);

// Field of a status record, as the value a row shows (flags as 0/1).
int StatusValue(const Q4729_channel_status &status, Param param);
void SetStatusValue(Q4729_channel_status &status, Param param, int value);

// The window passes its texts through the toolkit's translation lookup:
// every text of the core goes through one such function (none: as written).
typedef std::string (*Translate)(const char *text);
inline std::string Tr(Translate translate, const char *text)
{
    return translate ? translate(text) : std::string(text);
}

// Channels of a module and the ranges of the module-level commands, as the
// protocol's tables have them.
const int CHANNEL_COUNT = q4729::channel_count;
const int MAX_MODULE_ADDRESS = q4729::max_module_address;

} // namespace q4729core

#endif
