// Setup files: a command file that puts a module into a known state. Written
// as a comment header (board variant, module address, date and time, the
// program), then per channel "N<ch>" and one line per setting in command
// order. Read back like any command file; a module is compared with the
// state a file would leave.
#ifndef Q4729CORE_SETUP_H
#define Q4729CORE_SETUP_H

#include "q4729core/CommandFile.h"
#include "q4729core/Session.h"

#include <ctime>
#include <string>
#include <vector>

namespace q4729core {

struct SetupHeader {
    int boardType = BOARD_B;
    int moduleAddress = -1;  // -1: not known
    std::string writtenAt;   // local date and time, as LocalTimeText gives it
    std::string program;     // name and version of the writing program
};

struct ChannelState {
    int channel;
    Q4729_channel_status status;
};

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalTimeText(std::time_t when);

// The setup file's text (LF line ends).
std::string FormatSetup(const SetupHeader &header, const std::vector<ChannelState> &channels);

// The board variant a setup file's header names ("# Board: Q4729A"); -1
// for a command file without one.
int SetupBoard(const std::string &bytes);

// Reads `channels` in order (each through ReadChannel, reported and logged
// as the session does). Stops at the first channel that cannot be read and
// returns false.
bool ReadChannels(ModuleSession &session, const std::vector<int> &channels,
                  std::vector<ChannelState> &states, const Progress &progress = Progress());

// A setting where the module holds another value than the file would leave.
struct Difference {
    int channel;
    Param param;
    int fileValue;
    int moduleValue;
    std::size_t line; // index of the file line that sets it
};
// "channel 3: CFth file 120 module 118"
std::string DifferenceText(int boardType, const Difference &difference);

std::vector<Difference> CompareWithTarget(int boardType, const SetupTarget &target,
                                          const std::vector<ChannelState> &module);

// The channels a file touches, in channel order.
std::vector<int> TouchedChannels(const SetupTarget &target);

} // namespace q4729core

#endif
