// The read-back bench's module when it is served elsewhere (under Wine:
// q4729-sim on the Linux side, behind a COM port of the prefix). Its
// settings are changed over the line, through the library on the handle the
// reads use, as if the module had been set from elsewhere: the window does
// not see it. Sixteen channels of nine settings each would take some forty
// seconds at the line's pace, so channel 0 takes the round's set and the
// module copies it to the other fifteen: the channels then hold the same
// values, and every control of every row still changes from round to round.
// Nothing of it is timed.
#include "readback_module.h"

#include <cstdio>

namespace
{
bool Holds(const Q4729_channel_status &status, int channel, const BenchChannelValues &v)
{
    return status.channel == channel && status.cfd_threshold == v.cfdThreshold &&
           status.cfd_width == v.cfdWidth && status.pole_zero == v.poleZero &&
           status.fine_gain == v.fineGain && status.coarse_gain == v.coarseGain &&
           status.shaping_time == v.shapingTime && status.coarse_gain_timing == v.gainOfTiming &&
           status.in_polarity_negative == v.inputNegative && status.output_flag == v.outputFlag;
}

class LineModule : public BenchModule
{
public:
    explicit LineModule(const std::string &device) : m_device(device) {}

    std::string DeviceName() const override { return m_device; }

    bool ChangeValues(int round, Q4729_device *device) override
    {
        const BenchChannelValues v = BenchValues(round, 0);
        const struct
        {
            int32_t index;
            int value;
        } writes[] = {
            {CMD_CFD_THRESHOLD, v.cfdThreshold}, {CMD_CFD_WIDTH, v.cfdWidth},
            {CMD_POLE_ZERO, v.poleZero},         {CMD_FINE_GAIN, v.fineGain},
            {CMD_COARSE_GAIN, v.coarseGain},     {CMD_SHAPING_TIME, v.shapingTime},
            {CMD_COARSE_GAIN_TIMING, v.gainOfTiming}, {CMD_INPUT_POLARITY, v.inputNegative},
            {CMD_STRETCHER, v.outputFlag},
        };
        Q4729_channel_status status = {};
        bool ok = Q4729_set_channel(device, 0, &status) != 0;
        for (const auto &write : writes)
            ok = ok && Q4729B_send_cmd(device, write.index, static_cast<uint8_t>(write.value),
                                       &status) != 0;
        if (!ok || !Holds(status, 0, v))
        {
            std::fprintf(stderr, "the module did not take channel 0's settings of round %d: %s\n",
                         round + 1, Q4729_get_last_answer(device));
            return false;
        }
        // The copy to channels 1..15, and the last channel read to see it.
        status = Q4729_channel_status();
        if (!Q4729B_send_cmd(device, CMD_EXPORT, 1, nullptr) ||
            !Q4729_set_channel(device, 15, &status) || !Holds(status, 15, v))
        {
            std::fprintf(stderr, "the module did not copy channel 0 in round %d: %s\n", round + 1,
                         Q4729_get_last_answer(device));
            return false;
        }
        return true;
    }

    BenchChannelValues HeldValues(int round, int) const override { return BenchValues(round, 0); }

private:
    std::string m_device;
};
} // namespace

std::unique_ptr<BenchModule> ServedModule(const std::string &device)
{
    return std::unique_ptr<BenchModule>(new LineModule(device));
}
