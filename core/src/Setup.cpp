#include "q4729core/Setup.h"

namespace q4729core {

std::string LocalTimeText(std::time_t when)
{
    char text[32] = "";
    if (const std::tm *local = std::localtime(&when))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

std::string FormatSetup(const SetupHeader &header, const std::vector<ChannelState> &channels)
{
    std::string out = "# Q4729 module setup\n";
    out += std::string("# Board: ") + BoardName(header.boardType) + "\n";
    out += "# Module address: " +
           (header.moduleAddress >= 0 ? std::to_string(header.moduleAddress) : "not set") + "\n";
    out += "# Written: " + header.writtenAt + "\n";
    out += "# Program: " + header.program + "\n";
    for (const ChannelState &state : channels) {
        out += "N" + std::to_string(state.channel) + "\n";
        for (Param param : SetupOrder()) {
            out += Info(header.boardType, param).letter;
            out += std::to_string(StatusValue(state.status, param));
            out += "\n";
        }
    }
    return out;
}

int SetupBoard(const std::string &bytes)
{
    // The header comes first: look at the leading comment lines only.
    std::size_t at = 0;
    while (at < bytes.size() && bytes[at] == '#') {
        std::size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        for (int board : {BOARD_A, BOARD_B})
            if (line == std::string("# Board: ") + BoardName(board))
                return board;
        at = bytes.find_first_not_of("\r\n", end);
        if (at == std::string::npos)
            break;
    }
    return -1;
}

bool ReadChannels(ModuleSession &session, const std::vector<int> &channels,
                  std::vector<ChannelState> &states, const Progress &progress)
{
    states.clear();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (progress)
            progress(i, channels.size());
        Q4729_channel_status status = Q4729_channel_status();
        if (!session.ReadChannel(channels[i], status))
            return false;
        states.push_back(ChannelState{channels[i], status});
    }
    if (progress)
        progress(channels.size(), channels.size());
    return true;
}

std::string DifferenceText(int boardType, const Difference &d)
{
    return "channel " + std::to_string(d.channel) + ": " + Info(boardType, d.param).label +
           " file " + std::to_string(d.fileValue) + " module " + std::to_string(d.moduleValue);
}

std::vector<Difference> CompareWithTarget(int boardType, const SetupTarget &target,
                                          const std::vector<ChannelState> &module)
{
    std::vector<Difference> differences;
    for (const ChannelState &state : module) {
        if (state.channel < 0 || state.channel >= CHANNEL_COUNT)
            continue;
        const ChannelTarget &wanted = target.channels[state.channel];
        for (const ParamInfo &info : ParamTable(boardType)) {
            const TargetValue &value = wanted.values[info.param];
            const int held = StatusValue(state.status, info.param);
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

} // namespace q4729core
