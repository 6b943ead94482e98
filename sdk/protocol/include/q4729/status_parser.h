// The status line of a channel command read into a record, and the raw
// answer made text. Pure text handling: no I/O, no handle state.
#ifndef Q4729_STATUS_PARSER_H
#define Q4729_STATUS_PARSER_H

#include "Q4729SDK.h"

namespace q4729 {

// Copies the first `length` raw answer bytes into `text`, dropping every NUL
// byte, and terminates it. `length` is cut to 0..Q4729_ANSWER_SIZE-1 (a
// caller may have stored any number); `text` holds Q4729_ANSWER_SIZE bytes.
// Returns the length of the text.
int answer_to_text(const char *raw, int32_t length, char *text);

// Parses the answer text of a channel command for board variant
// `board_type` (0 = Q4729A, 1 = Q4729B). `command_text` is the line last
// sent (may be null). Returns true and fills `status` when the text holds a
// status line; otherwise returns false and leaves `status` as it was.
bool parse_status_text(const char *text, const char *command_text, int32_t board_type,
                       Q4729_channel_status *status);

// The ten conversions of a status line as the line writes them, before any
// field is cut to 8 bits.
struct status_fields {
    int channel, cfd_threshold, cfd_width, pole_zero, fine_gain, shaping_time, coarse_gain,
        coarse_gain_timing;
    char in_polarity[2]; // "%1s"
    char output[4];      // "%1s" on Q4729A, "%3s" on Q4729B
};
// Scans the text as parse_status_text does (the echo and one line feed
// skipped, "Error" refused); false when it holds no status line of the
// variant.
bool scan_status_fields(const char *text, const char *command_text, int32_t board_type,
                        status_fields &fields);

} // namespace q4729

#endif
