// Setup files: a command file that puts a module into a known state. Written
// as a comment header (board variant, module address, date and time, the
// program), then per channel "N<ch>" and one line per setting in command
// order; a setup of several modules on one line holds, after the header,
// per module "M<address>" and that module's channels. Read back like any
// command file; a module is compared with the state a file would leave.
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

// The local time of `when`, from any thread.
std::tm LocalTime(std::time_t when);
// "YYYY-MM-DD HH:MM:SS" in local time, from any thread.
std::string LocalTimeText(std::time_t when);

// The setup file's text (LF line ends).
std::string FormatSetup(const SetupHeader &header, const std::vector<ChannelState> &channels);

// One module's channels, as a setup file of several modules holds them.
struct ModuleChannels {
    int address;
    std::vector<ChannelState> channels;
};
// A setup file of several modules: the header, whose address line lists the
// modules' addresses ("# Module address: 0, 3, 5"; header.moduleAddress is
// not used), then per module "M<address>" and its block as above. A module
// with an address below 0 gets no M line (its block goes to the module
// selected before).
std::string FormatSetup(const SetupHeader &header, const std::vector<ModuleChannels> &modules);

// The part of a command file that goes to one module: a block starts at
// each valid "M" line (the M line is the block's first line); lines before
// any M line form a block with address -1 (the module the caller selected).
// Blocks of one address merge in file order; blocks come in the order their
// address first appears. An "M" line the module would refuse ("M17") starts
// nothing and stays in its block, where ComputeTarget calls it a problem.
struct ModuleLines {
    int address;
    std::vector<CommandLine> lines;
};
std::vector<ModuleLines> SplitByModule(int boardType, const std::vector<CommandLine> &lines);

// How "M<address>" was answered. On a line that several modules share, the
// module selected until then echoes the line; the module of the address
// answers it. So only an answer beyond the echo of `sent` (CR included) and
// its line feed shows that a module of that address is there.
enum class ModuleReply { ANSWERED, SILENT, REFUSED };
ModuleReply ReplyToModuleLine(const std::string &answer, const std::string &sent);
// How long the answer to "M" is waited for: the module time-out (SetModule,
// 3000 ms) or the first 40 ms of silence (SwitchModule).
enum class ModuleWait { TIME_OUT, SILENCE };
// Sends "M<address>" and tells how it was answered; false when the exchange
// itself failed (reported by the session; `reply` is SILENT).
bool SelectModule(ModuleSession &session, int address, ModuleReply &reply,
                  ModuleWait wait = ModuleWait::TIME_OUT);

// The board variant a setup file's header names ("# Board: Q4729A"); -1
// for a command file without one. The header is the file's first comment
// lines (blank lines before and among them allowed), in the text as the
// download decodes it (a byte-order mark, UTF-16 included).
int SetupBoardOf(const std::u32string &text);
// The same for the file's bytes.
int SetupBoard(const std::string &bytes);

// Reads `channels` in order (each through ReadChannel, reported and logged
// as the session does). Stops at the first channel that cannot be read, or
// before a channel when `stop` asks (then `*stopped` is set), and returns
// false.
bool ReadChannels(ModuleSession &session, const std::vector<int> &channels,
                  std::vector<ChannelState> &states, const Progress &progress = Progress(),
                  const StopRequest &stop = StopRequest(), bool *stopped = nullptr);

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
// "module 3 channel 5: CFth file 120 module 118"; module < 0: exactly
// DifferenceText(boardType, difference).
std::string DifferenceText(int boardType, const Difference &difference, int module);

std::vector<Difference> CompareWithTarget(int boardType, const SetupTarget &target,
                                          const std::vector<ChannelState> &module);

// The channels a file touches, in channel order.
std::vector<int> TouchedChannels(const SetupTarget &target);

// What verify does for one module, selected before: reads the channels
// `target` touches (ReadChannels) and compares (CompareWithTarget). False
// when a channel could not be read (reported by the session).
bool VerifyModule(ModuleSession &session, int boardType, const SetupTarget &target,
                  std::vector<Difference> &differences, const Progress &progress = Progress());

} // namespace q4729core

#endif
