/*
 * Splits command text into numbered lines, checks a line against the commands a board variant
 * takes, and works out the settings a whole file would leave behind. ParseCommandBytes decodes and
 * hands on to ParseCommandText; ComputeTarget runs ParseCommand over the lines and follows the
 * selected channel from N line to N line. No device is involved.
 */
#include "q4729core/CommandFile.h"

#include "q4729core/Text.h"

namespace q4729core {

std::vector<CommandLine> ParseCommandText(const std::u32string &text)
{
    std::vector<CommandLine> lines;
    std::size_t index = 0;
    std::size_t start = 0;
    // Blank and comment lines are dropped but still counted, so an index is the line's place in
    // the text, from 0: "M3\n\n#x\nN2" gives the indices 0 and 3.
    auto take = [&](std::size_t end) {
        const std::u32string line = TrimBoth(text.substr(start, end - start));
        if (!line.empty() && line[0] != U'#')
            lines.push_back(CommandLine{index, line});
        ++index;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == U'\r' || text[i] == U'\n') {
            take(i);
            // CR LF is one line end; counted as two, it would add an empty line and shift the
            // later indices.
            if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // A last line without a line end is taken too; text that ends in a line end adds no further
    // line.
    if (start < text.size())
        take(text.size());
    return lines;
}

bool ParseCommandBytes(const std::string &bytes, std::vector<CommandLine> &lines)
{
    std::u32string text;
    if (!DecodeText(bytes, text))
        return false;
    lines = ParseCommandText(text);
    return true;
}

// The command may be partly filled when this returns false (kind and param are set before the
// range is tested), so use it only after true.
bool ParseCommand(int boardType, const std::u32string &line, Command &command)
{
    if (line.size() < 2 || line.size() > MAX_COMMAND_LINE)
        return false;
    long value = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] < U'0' || line[i] > U'9')
            return false;
        value = value * 10 + static_cast<long>(line[i] - U'0');
        // Tested after each digit, so value never passes 10009 and a long row of digits cannot
        // overflow it.
        if (value > 1000)
            return false; // beyond every range
    }
    const char32_t letter = line[0];
    int minValue, maxValue;
    if (letter == U'M' || letter == U'm') {
        command.kind = Command::MODULE;
        minValue = 0;
        maxValue = MAX_MODULE_ADDRESS;
    } else if (letter == U'X' || letter == U'x') {
        command.kind = Command::EXPORT;
        minValue = maxValue = 1;
    } else if (letter == U'N') {
        command.kind = Command::CHANNEL;
        minValue = 0;
        // The bound comes before the cast: narrowed to char, U+0154 could pass for 'T'.
        maxValue = CHANNEL_COUNT - 1;
    } else if (letter < 0x80 &&
               ParamOfLetter(boardType, static_cast<char>(letter), command.param)) {
        command.kind = Command::SETTING;
        minValue = Info(boardType, command.param).minValue;
        maxValue = Info(boardType, command.param).maxValue;
    } else {
        return false;
    }
    if (value < minValue || value > maxValue)
        return false;
    command.value = static_cast<int>(value);
    return true;
}

bool ChannelTarget::Touched() const
{
    for (const TargetValue &v : values)
        if (v.known)
            return true;
    return false;
}

SetupTarget ComputeTarget(int boardType, const std::vector<CommandLine> &lines)
{
    SetupTarget target;
    int current = -1; // the module's selected channel is not known at the start
    for (const CommandLine &line : lines) {
        Command command;
        if (!ParseCommand(boardType, line.text, command)) {
            target.problems.push_back(LineProblem{
                line.index, line.text,
                std::string("not a command a ") + BoardName(boardType) + " takes"});
            continue;
        }
        switch (command.kind) {
        case Command::MODULE:
            // Naming the same address again is no problem; with a different one the later address
            // is kept and the line reported.
            if (target.moduleAddress >= 0 && target.moduleAddress != command.value)
                target.problems.push_back(
                    LineProblem{line.index, line.text, "a second module address in one file"});
            target.moduleAddress = command.value;
            break;
        case Command::CHANNEL:
            current = command.value;
            break;
        case Command::EXPORT:
            // The whole record of channel 0 is copied, line indices and unset values included, and
            // replaces what earlier lines set on the other channels.
            for (int ch = 1; ch < CHANNEL_COUNT; ++ch)
                target.channels[ch] = target.channels[0];
            break;
        case Command::SETTING:
            // A setting before the first N line goes to a channel the file does not name, so it
            // enters no channel's target; the first such line is remembered.
            if (current < 0) {
                if (!target.unknownChannel) {
                    target.unknownChannel = true;
                    target.unknownChannelLine = line.index;
                }
                break;
            }
            target.channels[current].values[command.param] =
                TargetValue{true, command.value, line.index};
            break;
        }
    }
    return target;
}

} // namespace q4729core
