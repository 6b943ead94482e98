// Channel status lines, for example (Q4729A)
//   "CH 5 CFth=120 CFWdt= 40 P/Z=100 FG=150 SH=2 CG=1 CGT=3 NIn OutP"
// and (Q4729B) the same with "STRen" / "STRdis" in place of "Out<c>".
#include "q4729/status_parser.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace q4729 {

namespace {

// Scan formats of the status line; blanks match any run of blanks.
const char format_a[] = "CH%2d CFth=%3d CFWdt=%3d P/Z=%3d FG=%3d SH=%1d CG=%1d CGT=%1d %1sIn Out%1s";
const char format_b[] = "CH%2d CFth=%3d CFWdt=%3d P/Z=%3d FG=%3d SH=%1d CG=%1d CGT=%1d %1sIn STR%3s";

bool is_n(char c) { return c == 'N' || c == 'n'; }

} // namespace

int answer_to_text(const char *raw, int32_t length, char *text)
{
    if (length < 0)
        length = 0;
    if (length > Q4729_ANSWER_SIZE - 1)
        length = Q4729_ANSWER_SIZE - 1;
    int out = 0;
    for (int32_t i = 0; i < length; ++i)
        if (raw[i] != '\0')
            text[out++] = raw[i];
    text[out] = '\0';
    return out;
}

bool scan_status_fields(const char *text, const char *command_text, int32_t board_type,
                        status_fields &fields)
{
    const char *format;
    if (board_type == Q4729A_BOARD)
        format = format_a;
    else if (board_type == Q4729B_BOARD)
        format = format_b;
    else
        return false;

    const char *p = text;
    // The module echoes the command line, carriage return included.
    if (command_text) {
        const std::size_t echo = std::strlen(command_text);
        if (std::strncmp(p, command_text, echo) == 0)
            p += echo;
    }
    // Then one line feed, at most.
    if (*p == '\n')
        ++p;
    // "Error" alone, in any case: the module refused the command. Six
    // characters are compared, so the terminating NUL must match too.
    if (strncasecmp(p, "Error", 6) == 0)
        return false;

    status_fields f;
    if (std::sscanf(p, format, &f.channel, &f.cfd_threshold, &f.cfd_width, &f.pole_zero,
                    &f.fine_gain, &f.shaping_time, &f.coarse_gain, &f.coarse_gain_timing,
                    f.in_polarity, f.output) != 10)
        return false;
    fields = f;
    return true;
}

bool parse_status_text(const char *text, const char *command_text, int32_t board_type,
                       Q4729_channel_status *status)
{
    status_fields f;
    if (!scan_status_fields(text, command_text, board_type, f))
        return false; // no status line; the record stays as it was

    status->channel = f.channel;                                      // "CH%2d"
    status->cfd_threshold = static_cast<uint8_t>(f.cfd_threshold);    // "CFth=%3d", low 8 bits
    status->cfd_width = static_cast<uint8_t>(f.cfd_width);            // "CFWdt=%3d"
    status->pole_zero = static_cast<uint8_t>(f.pole_zero);            // "P/Z=%3d"
    status->fine_gain = static_cast<uint8_t>(f.fine_gain);            // "FG=%3d"
    status->shaping_time = static_cast<uint8_t>(f.shaping_time);      // "SH=%1d"
    status->coarse_gain = static_cast<uint8_t>(f.coarse_gain);        // "CG=%1d"
    status->coarse_gain_timing = static_cast<uint8_t>(f.coarse_gain_timing); // "CGT=%1d"
    status->in_polarity_negative = is_n(f.in_polarity[0]) ? 1 : 0;    // "%1sIn": N = negative
    if (board_type == Q4729A_BOARD)
        status->output_flag = is_n(f.output[0]) ? 1 : 0;              // "Out%1s": N = negative
    else
        status->output_flag = strncasecmp(f.output, "en", 2) == 0 ? 1 : 0; // "STR%3s": en.. = on
    return true;
}

} // namespace q4729
