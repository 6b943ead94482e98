#include "q4729core/Parameters.h"

namespace q4729core {

namespace {

// The library's per-setting calls under one signature: spin values go out
// as 8 bits, flags as 0/1, as the rows pass them.
template <int (*Call)(Q4729_device *, uint8_t, Q4729_channel_status *)>
int WriteByte(Q4729_device *d, int v, Q4729_channel_status *s)
{
    return Call(d, static_cast<uint8_t>(v), s);
}
template <int (*Call)(Q4729_device *, int32_t, Q4729_channel_status *)>
int WriteFlag(Q4729_device *d, int v, Q4729_channel_status *s)
{
    return Call(d, v != 0 ? 1 : 0, s);
}
const ParamCommand WriteThreshold = WriteByte<Q4729_set_discr_thr>;
const ParamCommand WriteWidth = WriteByte<Q4729_set_cfd_out_width>;
const ParamCommand WritePoleZero = WriteByte<Q4729_set_pole_zero_adj>;
const ParamCommand WriteFineGain = WriteByte<Q4729_set_fine_gain>;
const ParamCommand WriteShaping = WriteByte<Q4729_set_shape>;
const ParamCommand WriteCoarseGain = WriteByte<Q4729_set_coarse_gain>;
const ParamCommand WriteGainOfTiming = WriteByte<Q4729_set_gain_of_timing>;
const ParamCommand WriteInput = WriteFlag<Q4729_set_input_polarity>;
const ParamCommand WriteOutputPolarity = WriteFlag<Q4729_set_output_polarity>;
const ParamCommand WriteStretcher = WriteFlag<Q4729_set_stretcher>;

#define COMMON_ROWS(FINE_GAIN_MAX)                                                                 \
    {PARAM_CFD_THRESHOLD, CMD_CFD_THRESHOLD, "C", "CFth", 0, 255, "Error while writing CFTh ",     \
     "CFTh readout mismatch: ", WriteThreshold, {nullptr, nullptr}},                               \
    {PARAM_CFD_WIDTH, CMD_CFD_WIDTH, "W", "CFWdt", 0, 255, "Error while writing CFWdt ",           \
     "CFWdt readout mismatch: ", WriteWidth, {nullptr, nullptr}},                                  \
    {PARAM_POLE_ZERO, CMD_POLE_ZERO, "P", "P/Z", 0, 255, "Error while writing P/Z adjust ",        \
     "P/Z adjust readout mismatch: ", WritePoleZero, {nullptr, nullptr}},                          \
    {PARAM_FINE_GAIN, CMD_FINE_GAIN, "g", "F.G.", 0, FINE_GAIN_MAX,                                \
     "Error while writing Fine gain ",                                                             \
     "Fine gain readout mismatch: ", WriteFineGain, {nullptr, nullptr}},                           \
    {PARAM_SHAPING_TIME, CMD_SHAPING_TIME, "S", "SH", 0, 3, "Error while writing Shaping time ",   \
     "Shaping time readout mismatch: ", WriteShaping, {nullptr, nullptr}},                         \
    {PARAM_COARSE_GAIN, CMD_COARSE_GAIN, "G", "C.G.", 0, 3, "Error while writing coarse gain ",    \
     "Coarse gain readout mismatch: ", WriteCoarseGain, {nullptr, nullptr}},                       \
    {PARAM_COARSE_GAIN_TIMING, CMD_COARSE_GAIN_TIMING, "T", "C.G.T.", 0, 3,                        \
     "Error while writing coarse gain timing ", "Coarse gain timing readout mismatch: ",           \
     WriteGainOfTiming, {nullptr, nullptr}},                                                       \
    {PARAM_INPUT_POLARITY, CMD_INPUT_POLARITY, "I", "In.", 0, 1,                                   \
     "Error while writing input polarity ", "Input polarity readout mismatch: ", WriteInput,       \
     {"POSITIVE", "NEGATIVE"}}

const std::array<ParamInfo, PARAM_COUNT> kParamsA = {{
    COMMON_ROWS(191),
    {PARAM_OUTPUT, CMD_OUTPUT_POLARITY, "O", "Out.", 0, 1, "Error while writing output polarity ",
     "Output polarity readout mismatch: ", WriteOutputPolarity, {"POSITIVE", "NEGATIVE"}},
}};

const std::array<ParamInfo, PARAM_COUNT> kParamsB = {{
    COMMON_ROWS(127),
    {PARAM_OUTPUT, CMD_STRETCHER, "E", "STR.", 0, 1, "Error while writing stretcher enable ",
     "Stretcher enable readout mismatch: ", WriteStretcher, {"DISABLED", "ENABLED"}},
}};

#undef COMMON_ROWS

} // namespace

const char *BoardName(int boardType) { return boardType == BOARD_A ? "Q4729A" : "Q4729B"; }

const std::array<ParamInfo, PARAM_COUNT> &ParamTable(int boardType)
{
    return boardType == BOARD_A ? kParamsA : kParamsB;
}

const ParamInfo &Info(int boardType, Param param) { return ParamTable(boardType)[param]; }

const std::array<Param, PARAM_COUNT> &SetupOrder()
{
    static const std::array<Param, PARAM_COUNT> order = {
        PARAM_CFD_THRESHOLD, PARAM_CFD_WIDTH,          PARAM_POLE_ZERO,
        PARAM_FINE_GAIN,     PARAM_COARSE_GAIN,        PARAM_SHAPING_TIME,
        PARAM_COARSE_GAIN_TIMING, PARAM_INPUT_POLARITY, PARAM_OUTPUT,
    };
    return order;
}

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
    case PARAM_INPUT_POLARITY: return s.in_polarity_negative != 0 ? 1 : 0;
    case PARAM_OUTPUT: return s.output_flag != 0 ? 1 : 0;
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
    case PARAM_INPUT_POLARITY: s.in_polarity_negative = value != 0 ? 1 : 0; break;
    case PARAM_OUTPUT: s.output_flag = value != 0 ? 1 : 0; break;
    case PARAM_COUNT: break;
    }
}

} // namespace q4729core
