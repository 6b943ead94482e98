/*
 * Describes the settings of a channel in one constant table per board variant, and maps a setting
 * to its letter, range, texts, library call and field in the status record. Letters and ranges are
 * copied from the protocol's command table, so a changed range needs no edit here. Info indexes a
 * table by Param, so its rows must stand in that order. SetupOrder is a separate sequence, with
 * coarse gain ahead of shaping time.
 */
#include "q4729core/Parameters.h"

namespace q4729core {

namespace {

// The library's per-setting calls under one signature: spin values go out
// as 8 bits, flags as 0/1, as the rows pass them.
template <int (*Call)(Q4729_device *, uint8_t, Q4729_channel_status *)>
int WriteByte(Q4729_device *d, int v, Q4729_channel_status *s)
{
    // The cast keeps the low 8 bits, so 300 would reach the library as 44; the range has to be
    // checked before the call.
    return Call(d, static_cast<uint8_t>(v), s);
}
// For library calls that take an int32_t flag: any value but 0 goes out as 1.
template <int (*Call)(Q4729_device *, int32_t, Q4729_channel_status *)>
int WriteFlag(Q4729_device *d, int v, Q4729_channel_status *s)
{
    return Call(d, v != 0 ? 1 : 0, s);
}
// The library function is a template argument, so each of these is a plain function pointer that
// fits the one signature and can stand in a constexpr table.
constexpr ParamCommand WriteThreshold = WriteByte<Q4729_set_discr_thr>;
constexpr ParamCommand WriteWidth = WriteByte<Q4729_set_cfd_out_width>;
constexpr ParamCommand WritePoleZero = WriteByte<Q4729_set_pole_zero_adj>;
constexpr ParamCommand WriteFineGain = WriteByte<Q4729_set_fine_gain>;
constexpr ParamCommand WriteShaping = WriteByte<Q4729_set_shape>;
constexpr ParamCommand WriteCoarseGain = WriteByte<Q4729_set_coarse_gain>;
constexpr ParamCommand WriteGainOfTiming = WriteByte<Q4729_set_gain_of_timing>;
constexpr ParamCommand WriteInput = WriteFlag<Q4729_set_input_polarity>;
constexpr ParamCommand WriteOutputPolarity = WriteFlag<Q4729_set_output_polarity>;
constexpr ParamCommand WriteStretcher = WriteFlag<Q4729_set_stretcher>;

// One setting of a variant: its letter and range from the protocol's table
// for that variant, the rest (caption, texts, call, items) from here.
constexpr ParamInfo Row(int board, Param param, int command, const char *label,
                        const char *failedText, const char *mismatchText, ParamCommand write,
                        const char *item0 = nullptr, const char *item1 = nullptr)
{
    // The tables below are evaluated at compile time, so a command index outside the protocol's
    // table stops the build instead of reading past it.
    const board_command &entry = q4729::command_table(board)[command];
    return {param,      command,      entry.command, label, entry.min_value, entry.max_value,
            failedText, mismatchText, write,         {item0, item1}};
}

// Rows must stand in the order of Param, since Info uses the setting as index. A row left out
// would not stop the build: the array would end in an empty entry. The variants differ here in the
// last row, which takes another command, other texts and other item names.
constexpr std::array<ParamInfo, PARAM_COUNT> Table(int board)
{
    return {{
        Row(board, PARAM_CFD_THRESHOLD, CMD_CFD_THRESHOLD, "CFth", "Error while writing CFTh ",
            "CFTh readout mismatch: ", WriteThreshold),
        Row(board, PARAM_CFD_WIDTH, CMD_CFD_WIDTH, "CFWdt", "Error while writing CFWdt ",
            "CFWdt readout mismatch: ", WriteWidth),
        Row(board, PARAM_POLE_ZERO, CMD_POLE_ZERO, "P/Z", "Error while writing P/Z adjust ",
            "P/Z adjust readout mismatch: ", WritePoleZero),
        Row(board, PARAM_FINE_GAIN, CMD_FINE_GAIN, "F.G.", "Error while writing Fine gain ",
            "Fine gain readout mismatch: ", WriteFineGain),
        Row(board, PARAM_SHAPING_TIME, CMD_SHAPING_TIME, "SH", "Error while writing Shaping time ",
            "Shaping time readout mismatch: ", WriteShaping),
        Row(board, PARAM_COARSE_GAIN, CMD_COARSE_GAIN, "C.G.", "Error while writing coarse gain ",
            "Coarse gain readout mismatch: ", WriteCoarseGain),
        Row(board, PARAM_COARSE_GAIN_TIMING, CMD_COARSE_GAIN_TIMING, "C.G.T.",
            "Error while writing coarse gain timing ", "Coarse gain timing readout mismatch: ",
            WriteGainOfTiming),
        Row(board, PARAM_INPUT_POLARITY, CMD_INPUT_POLARITY, "In.",
            "Error while writing input polarity ", "Input polarity readout mismatch: ", WriteInput,
            "POSITIVE", "NEGATIVE"),
        board == BOARD_A
            ? Row(board, PARAM_OUTPUT, CMD_OUTPUT_POLARITY, "Out.",
                  "Error while writing output polarity ", "Output polarity readout mismatch: ",
                  WriteOutputPolarity, "POSITIVE", "NEGATIVE")
            : Row(board, PARAM_OUTPUT, CMD_STRETCHER, "STR.",
                  "Error while writing stretcher enable ", "Stretcher enable readout mismatch: ",
                  WriteStretcher, "DISABLED", "ENABLED"),
    }};
}

constexpr std::array<ParamInfo, PARAM_COUNT> kParamsA = Table(BOARD_A);
constexpr std::array<ParamInfo, PARAM_COUNT> kParamsB = Table(BOARD_B);

} // namespace

const std::array<ParamInfo, PARAM_COUNT> &ParamTable(int boardType)
{
    // Any type other than BOARD_A gets the second table, an unknown one too; callers for whom that
    // matters ask IsKnownBoard first, as ChannelEdit::Plan does.
    return boardType == BOARD_A ? kParamsA : kParamsB;
}

// The index is not checked: PARAM_COUNT would read past the end.
const ParamInfo &Info(int boardType, Param param) { return ParamTable(boardType)[param]; }

const std::array<Param, PARAM_COUNT> &SetupOrder()
{
    // Each setting stands here once. A new one must be added by hand, because an entry left out
    // would silently become the Param of value 0.
    static const std::array<Param, PARAM_COUNT> order = {
        PARAM_CFD_THRESHOLD, PARAM_CFD_WIDTH,          PARAM_POLE_ZERO,
        PARAM_FINE_GAIN,     PARAM_COARSE_GAIN,        PARAM_SHAPING_TIME,
        PARAM_COARSE_GAIN_TIMING, PARAM_INPUT_POLARITY, PARAM_OUTPUT,
    };
    return order;
}

// Upper and lower case are different letters here. When none matches, param keeps its old value.
bool ParamOfLetter(int boardType, char letter, Param &param)
{
    for (const ParamInfo &info : ParamTable(boardType)) {
        if (info.letter[0] == letter) {
            param = info.param;
            return true;
        }
    }
    return false;
}

int StatusValue(const Q4729_channel_status &s, Param param)
{
    switch (param) {
    case PARAM_CFD_THRESHOLD: return s.cfd_threshold;
    case PARAM_CFD_WIDTH: return s.cfd_width;
    case PARAM_POLE_ZERO: return s.pole_zero;
    case PARAM_FINE_GAIN: return s.fine_gain;
    case PARAM_SHAPING_TIME: return s.shaping_time;
    case PARAM_COARSE_GAIN: return s.coarse_gain;
    case PARAM_COARSE_GAIN_TIMING: return s.coarse_gain_timing;
    // Flags are brought to 0 or 1, so that a read-back compares equal to the 0 or 1 that was
    // written.
    case PARAM_INPUT_POLARITY: return s.in_polarity_negative != 0 ? 1 : 0;
    case PARAM_OUTPUT: return s.output_flag != 0 ? 1 : 0;
    // The case is listed in place of a default label, so that a compiler which checks switches
    // over enums can point out a setting without a case.
    case PARAM_COUNT: break;
    }
    return 0;
}

void SetStatusValue(Q4729_channel_status &s, Param param, int value)
{
    const uint8_t byte = static_cast<uint8_t>(value);
    switch (param) {
    case PARAM_CFD_THRESHOLD: s.cfd_threshold = byte; break;
    case PARAM_CFD_WIDTH: s.cfd_width = byte; break;
    case PARAM_POLE_ZERO: s.pole_zero = byte; break;
    case PARAM_FINE_GAIN: s.fine_gain = byte; break;
    case PARAM_SHAPING_TIME: s.shaping_time = byte; break;
    case PARAM_COARSE_GAIN: s.coarse_gain = byte; break;
    case PARAM_COARSE_GAIN_TIMING: s.coarse_gain_timing = byte; break;
    // The flags test the full value, not the narrowed byte: 256 sets the flag, while its low 8
    // bits are 0.
    case PARAM_INPUT_POLARITY: s.in_polarity_negative = value != 0 ? 1 : 0; break;
    case PARAM_OUTPUT: s.output_flag = value != 0 ? 1 : 0; break;
    case PARAM_COUNT: break;
    }
}

} // namespace q4729core
