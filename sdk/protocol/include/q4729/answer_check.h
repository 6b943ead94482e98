// The answer to one command line, checked as the control core checks every
// answer before it takes it for the module's: it begins with the echo of the
// line (bytes before the echo are the late rest of an earlier answer, not
// this one's), and a channel command's status line is that of the channel
// the exchange is on, of the board variant, with every field within the
// variant's range. Pure text handling: no I/O, no handle state.
#ifndef Q4729_ANSWER_CHECK_H
#define Q4729_ANSWER_CHECK_H

#include "Q4729SDK.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace q4729 {

enum class answer_verdict {
    good,          // the echo, then (for a channel command) the status line asked for
    empty,         // nothing came
    no_echo,       // no line of the answer begins with the echo of the line sent
    refused,       // the module answered "Error"
    no_status,     // after the echo, no status line of the variant
    other_variant, // the status line of the other variant
    wrong_channel, // the status line of another channel than the exchange is on
    out_of_range,  // a field the variant cannot hold (CFth=300, SH=9, "XIn", ...)
};

struct checked_answer {
    answer_verdict verdict = answer_verdict::empty;
    // Where the answer to the line begins: what comes before it is stale.
    std::size_t start = 0;
    // good: the status line as a record (a channel command only).
    Q4729_channel_status status{};
    // The channel a status line names (good, wrong_channel, out_of_range), else -1.
    int channel = -1;
    // out_of_range: the first field outside its range, as written ("CFth=300").
    std::string field;
};

// `answer`: the bytes received, NUL bytes taken out; `sent`: the line as it
// went out, carriage return included. `channel_command`: the line is
// answered by a status line, of `channel` (-1: of whichever channel the
// module has selected, not known to the caller).
checked_answer check_answer(const std::string &answer, const std::string &sent,
                            int32_t board_type, bool channel_command, int channel = -1);

// Where the echo of `sent` begins in `answer`: at its start or at the start
// of one of its lines; npos when there is none. An empty `sent` is at 0.
std::size_t echo_start(const std::string &answer, const std::string &sent);

} // namespace q4729

#endif
