/*
 * Writes channel states as setup text, reads the marks of such text back, and compares a module
 * with the values a setup asks for. FormatSetup puts out '#' header lines, then N lines with their
 * parameters, under M lines when modules have addresses. SetupBoardOf finds the board in that
 * header, and SplitByModule groups parsed lines by their M line. ReadChannels and VerifyModule
 * take no address: they work on whatever module the session is on, so SelectModule has to come
 * first when there are several.
 */
#include "q4729core/Setup.h"
#include "q4729core/Text.h"

#include "q4729/protocol.h"

namespace q4729core {

std::tm LocalTime(std::time_t when)
{
    // The C library's own localtime() shares one result among threads.
    std::tm local{};
#ifdef _WIN32
    // The two functions take their arguments in opposite order: result first here, time first
    // below.
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

std::string LocalTimeText(std::time_t when)
{
    char text[32] = "";
    const std::tm local = LocalTime(when);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

namespace {

std::string HeaderText(const SetupHeader &header, const std::string &addresses)
{
    std::string out = "# Q4729 module setup\n";
    out += std::string("# Board: ") + BoardName(header.boardType) + "\n";
    out += "# Module address: " + (addresses.empty() ? std::string("not set") : addresses) + "\n";
    out += "# Written: " + header.writtenAt + "\n";
    out += "# Program: " + header.program + "\n";
    return out;
}

void AppendChannels(int boardType, const std::vector<ChannelState> &channels, std::string &out)
{
    // The N line has to precede its parameters, since a parameter line holds only a letter and a
    // value and no channel number.
    for (const ChannelState &state : channels) {
        out += "N" + std::to_string(state.channel) + "\n";
        for (Param param : SetupOrder()) {
            out += Info(boardType, param).letter;
            out += std::to_string(StatusValue(state.status, param));
            out += "\n";
        }
    }
}

} // namespace

std::string FormatSetup(const SetupHeader &header, const std::vector<ChannelState> &channels)
{
    // An address below 0 becomes an empty string, which the header shows as "not set". No M line
    // is written in this form; the address stands in a comment only.
    std::string out = HeaderText(
        header, header.moduleAddress >= 0 ? std::to_string(header.moduleAddress) : std::string());
    AppendChannels(header.boardType, channels, out);
    return out;
}

std::string FormatSetup(const SetupHeader &header, const std::vector<ModuleChannels> &modules)
{
    std::string addresses;
    for (const ModuleChannels &module : modules)
        if (module.address >= 0)
            addresses += (addresses.empty() ? "" : ", ") + std::to_string(module.address);
    std::string out = HeaderText(header, addresses);
    for (const ModuleChannels &module : modules) {
        // A module with an address below 0 gets no M line. SplitByModule would count its lines to
        // the module before it, so it has to come first in the list.
        if (module.address >= 0)
            out += "M" + std::to_string(module.address) + "\n";
        AppendChannels(header.boardType, module.channels, out);
    }
    return out;
}

// Blocks keep the order in which their modules first appear, and a repeated M line returns to its
// earlier block. N0, M3, N1, M5, N2, M3, N4 gives -1: N0; 3: M3, N1, M3, N4; 5: M5, N2.
std::vector<ModuleLines> SplitByModule(int boardType, const std::vector<CommandLine> &lines)
{
    std::vector<ModuleLines> blocks;
    std::size_t current = 0; // index in blocks; blocks.size() while there is none
    for (const CommandLine &line : lines) {
        Command command;
        if (ParseCommand(boardType, line.text, command) && command.kind == Command::MODULE) {
            current = 0;
            while (current < blocks.size() && blocks[current].address != command.value)
                ++current;
            if (current == blocks.size())
                blocks.push_back(ModuleLines{command.value, {}});
        } else if (blocks.empty()) {
            // Lines before any M line: the module the caller selected.
            blocks.push_back(ModuleLines{-1, {}});
            current = 0;
        }
        // The M line itself goes into its block too, and a line that does not parse stays with the
        // current module instead of being dropped.
        blocks[current].lines.push_back(line);
    }
    return blocks;
}

ModuleReply ReplyToModuleLine(const std::string &answer, const std::string &sent)
{
    const std::string body = q4729::answer_body(answer, sent);
    if (body.empty())
        return ModuleReply::SILENT;
    return q4729::is_error_answer(body) ? ModuleReply::REFUSED : ModuleReply::ANSWERED;
}

// True means only that the session call succeeded: the module may still have refused or kept
// silent, so the caller has to look at `reply` as well. On false it is SILENT.
bool SelectModule(ModuleSession &session, int address, ModuleReply &reply, ModuleWait wait)
{
    reply = ModuleReply::SILENT;
    if (!(wait == ModuleWait::SILENCE ? session.SwitchModule(address) : session.SetModule(address)))
        return false;
    reply = ReplyToModuleLine(session.LastAnswer(),
                              CommandBytes(session.BoardType(), CMD_MODULE, address));
    return true;
}

int SetupBoardOf(const std::u32string &text)
{
    // The header comes first: look at the leading comment lines only.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of(U"\r\n", at);
        if (end == std::u32string::npos)
            end = text.size();
        const std::u32string line = TrimBoth(text.substr(at, end - at));
        if (!line.empty()) {
            // The first line that is neither blank nor a comment ends the search, so a board
            // comment further down does not count.
            if (line[0] != U'#')
                break;
            // The whole trimmed line must equal what HeaderText writes; a change to that wording
            // there has to be made here too.
            for (int board : {BOARD_A, BOARD_B})
                if (ToUtf8(line) == std::string("# Board: ") + BoardName(board))
                    return board;
        }
        at = end + 1;
    }
    return -1;
}

int SetupBoard(const std::string &bytes)
{
    std::u32string text;
    // Bytes that cannot be decoded give -1, just as a text without a board line does.
    return DecodeText(bytes, text) ? SetupBoardOf(text) : -1;
}

bool ReadChannels(ModuleSession &session, const std::vector<int> &channels,
                  std::vector<ChannelState> &states, const Progress &progress,
                  const StopRequest &stop, bool *stopped)
{
    states.clear();
    if (stopped)
        *stopped = false;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // Asked between channels, never during a read. On false, `stopped` tells a stop from a
        // failed read, and `states` keeps the channels read so far.
        if (stop && stop()) {
            if (stopped)
                *stopped = true;
            return false;
        }
        if (progress)
            progress(i, channels.size());
        Q4729_channel_status status = Q4729_channel_status();
        if (!session.ReadChannel(channels[i], status))
            return false;
        states.push_back(ChannelState{channels[i], status});
    }
    // Three channels report 0, 1, 2 and finally 3 of 3; an empty list reports 0 of 0 and succeeds.
    if (progress)
        progress(channels.size(), channels.size());
    return true;
}

std::string DifferenceText(int boardType, const Difference &d)
{
    return "channel " + std::to_string(d.channel) + ": " + Info(boardType, d.param).label +
           " file " + std::to_string(d.fileValue) + " module " + std::to_string(d.moduleValue);
}

std::string DifferenceText(int boardType, const Difference &difference, int module)
{
    const std::string text = DifferenceText(boardType, difference);
    return module < 0 ? text : "module " + std::to_string(module) + " " + text;
}

std::vector<Difference> CompareWithTarget(int boardType, const SetupTarget &target,
                                          const std::vector<ChannelState> &module)
{
    std::vector<Difference> differences;
    for (const ChannelState &state : module) {
        // The channel number indexes target.channels below, so one out of range is passed over.
        if (state.channel < 0 || state.channel >= CHANNEL_COUNT)
            continue;
        const ChannelTarget &wanted = target.channels[state.channel];
        for (const ParamInfo &info : ParamTable(boardType)) {
            const TargetValue &value = wanted.values[info.param];
            const int held = StatusValue(state.status, info.param);
            // Values the setup leaves unknown are not compared. A channel absent from `module`
            // yields no difference either, so the caller must have read every touched one.
            if (value.known && held != value.value)
                differences.push_back(
                    Difference{state.channel, info.param, value.value, held, value.line});
        }
    }
    return differences;
}

std::vector<int> TouchedChannels(const SetupTarget &target)
{
    std::vector<int> channels;
    for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
        if (target.channels[ch].Touched())
            channels.push_back(ch);
    return channels;
}

// A failed read leaves `differences` empty, as a full match does; only the return value tells them
// apart.
bool VerifyModule(ModuleSession &session, int boardType, const SetupTarget &target,
                  std::vector<Difference> &differences, const Progress &progress)
{
    differences.clear();
    std::vector<ChannelState> states;
    if (!ReadChannels(session, TouchedChannels(target), states, progress))
        return false;
    differences = CompareWithTarget(boardType, target, states);
    return true;
}

} // namespace q4729core
