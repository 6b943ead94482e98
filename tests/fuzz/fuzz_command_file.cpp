// libFuzzer target for the command-file and setup-file readers: the bytes of
// a file as Download, q4729ctl apply and q4729ctl verify read it. Each is
// decoded (byte-order mark, UTF-8, else ISO 8859-1), split into lines, each
// line read as the module would and encoded as it would go out, and the
// state the file would leave worked out for both board variants, and the
// file split into its modules' blocks.
#include "q4729core/CommandFile.h"
#include "q4729core/Setup.h"
#include "q4729core/Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace q4729core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const int header = SetupBoard(bytes);
    if (header != -1 && !IsKnownBoard(header))
        std::abort();
    std::vector<CommandLine> lines;
    if (!ParseCommandBytes(bytes, lines))
        return 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const CommandLine &line = lines[i];
        // Lines keep the file's order; none is empty, none a comment.
        if ((i > 0 && line.index <= lines[i - 1].index) || line.text.empty() ||
            line.text[0] == U'#')
            std::abort();
        std::string sent;
        if (EncodeCommandLine(line.text, sent) &&
            (sent.size() != line.text.size() + 1 || sent.back() != '\r'))
            std::abort();
        QuotedLine(line.text);
        AnswerTimeout(line.text);
        for (int board : {BOARD_A, BOARD_B}) {
            Command command;
            if (ParseCommand(board, line.text, command) && command.kind == Command::SETTING &&
                (command.value < Info(board, command.param).minValue ||
                 command.value > Info(board, command.param).maxValue))
                std::abort();
        }
    }
    for (int board : {BOARD_A, BOARD_B}) {
        const SetupTarget target = ComputeTarget(board, lines);
        for (int channel : TouchedChannels(target))
            if (channel < 0 || channel >= CHANNEL_COUNT)
                std::abort();
        // Split by module, every line lands in exactly one block.
        std::size_t kept = 0;
        for (const ModuleLines &block : SplitByModule(board, lines))
            if (block.address <= MAX_MODULE_ADDRESS && !block.lines.empty())
                kept += block.lines.size();
        if (kept != lines.size())
            std::abort();
    }
    return 0;
}
