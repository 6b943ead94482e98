// Command files (the format a download reads and a setup file is written
// in): one command line per line, "#" comment lines and blank lines
// skipped, each line trimmed on both sides; and the module's reading of a
// command line, so that what a file would leave in a module can be worked
// out without sending it.
#ifndef Q4729CORE_COMMANDFILE_H
#define Q4729CORE_COMMANDFILE_H

#include "q4729core/Parameters.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace q4729core {

// One line to send: its index in the file (0 for the first line, as the
// download's reports number them) and its trimmed text. Lines over
// MAX_COMMAND_LINE characters or with characters beyond U+00FF are kept:
// they are refused when they are to be sent.
struct CommandLine {
    std::size_t index;
    std::u32string text;
};

// Splits decoded text at CR LF, LF or CR and keeps the lines to send.
std::vector<CommandLine> ParseCommandText(const std::u32string &text);

// The lines of a file's bytes (read with ReadSetupBytes), decoded by
// DecodeText's rules. False when its text behind a byte-order mark does not
// decode.
bool ParseCommandBytes(const std::string &bytes, std::vector<CommandLine> &lines);

// A command line as the module reads it: one letter, then decimal digits
// (leading zeros allowed), nothing else; the value in the letter's range.
struct Command {
    enum Kind { MODULE, CHANNEL, SETTING, EXPORT } kind;
    int value;
    Param param; // for SETTING
};
bool ParseCommand(int boardType, const std::u32string &line, Command &command);

// What a command file leaves in a module. A setting is known where a line
// of the file sets it; `line` holds that line's index.
struct TargetValue {
    bool known = false;
    int value = 0;
    std::size_t line = 0;
};
struct ChannelTarget {
    std::array<TargetValue, PARAM_COUNT> values;
    bool Touched() const;
};
struct LineProblem {
    std::size_t index;
    std::u32string line;
    std::string what;
};
struct SetupTarget {
    std::array<ChannelTarget, CHANNEL_COUNT> channels;
    int moduleAddress = -1;           // from an "M" line; -1 when none
    std::vector<LineProblem> problems; // lines the module would refuse
    bool unknownChannel = false;      // a setting before any "N" line
    std::size_t unknownChannelLine = 0;
};
// Works the file through as the module would: "N" lines select the channel
// the following settings go to, "X1" copies channel 0 to all channels.
SetupTarget ComputeTarget(int boardType, const std::vector<CommandLine> &lines);

} // namespace q4729core

#endif
