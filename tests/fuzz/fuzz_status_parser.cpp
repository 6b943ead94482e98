// libFuzzer target for the answer parser and the answer check.
//
// Input layout: the first byte chooses the board variant (bit 0: 0 = Q4729A,
// 1 = Q4729B; bit 1 set with bit 0: an unknown variant 3) and, in its upper
// bits, the command line last sent (see kCommands); the remaining bytes are
// the raw answer as received, NUL bytes included.
#include "q4729/answer_check.h"
#include "q4729/status_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char *const kCommands[] = {"N5\r", "C120\r", "g191\r", "X1\r", "", nullptr};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int32_t board = (data[0] & 3) == 3 ? 3 : (data[0] & 1);
    const char *command = kCommands[(data[0] >> 2) % (sizeof kCommands / sizeof kCommands[0])];

    // The handle's answer buffer: at most 2047 bytes are ever received.
    char answer[Q4729_ANSWER_SIZE];
    const size_t length = size - 1 < sizeof answer - 1 ? size - 1 : sizeof answer - 1;
    std::memcpy(answer, data + 1, length);

    char text[Q4729_ANSWER_SIZE];
    const int n = q4729::answer_to_text(answer, static_cast<int32_t>(length), text);
    if (n < 0 || n > static_cast<int>(length) || text[n] != '\0' || std::memchr(text, '\0', n))
        __builtin_trap();

    // The check takes only what a module of the variant can hold, from the
    // echo on.
    if (command != nullptr && (board == Q4729A_BOARD || board == Q4729B_BOARD)) {
        const q4729::checked_answer checked =
            q4729::check_answer(std::string(text, n), command, board, true, 5);
        if (checked.verdict == q4729::answer_verdict::good) {
            const Q4729_channel_status &s = checked.status;
            if (s.channel != 5 || s.shaping_time > 3 || s.coarse_gain > 3 ||
                s.coarse_gain_timing > 3 || s.fine_gain > (board == Q4729A_BOARD ? 191 : 127))
                __builtin_trap();
        }
        if (checked.start > static_cast<std::size_t>(n))
            __builtin_trap();
    }

    Q4729_channel_status status;
    std::memset(&status, 0xEE, sizeof status);
    if (q4729::parse_status_text(text, command, board, &status)) {
        if (board != Q4729A_BOARD && board != Q4729B_BOARD)
            __builtin_trap();
        if ((status.in_polarity_negative != 0 && status.in_polarity_negative != 1) ||
            (status.output_flag != 0 && status.output_flag != 1))
            __builtin_trap();
    }
    return 0;
}
