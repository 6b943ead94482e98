// The read-back bench's module in this process: q4729sim's server, whose
// channels are set directly and whose received bytes carry their arrival
// time.
#include "readback_module.h"

#include "q4729sim/Simulator.h"

#include <chrono>
#include <cstdio>

namespace
{
class SimulatedModule : public BenchModule
{
public:
    explicit SimulatedModule(std::unique_ptr<q4729sim::Server> server) : m_server(std::move(server))
    {
    }

    std::string DeviceName() const override { return m_server->deviceName(); }

    bool ChangeValues(int round, Q4729_device *) override
    {
        for (int channel = 0; channel < 16; ++channel)
        {
            const BenchChannelValues v = BenchValues(round, channel);
            q4729sim::Channel values;
            values.cfdThreshold = v.cfdThreshold;
            values.cfdWidth = v.cfdWidth;
            values.poleZero = v.poleZero;
            values.fineGain = v.fineGain;
            values.coarseGain = v.coarseGain;
            values.shapingTime = v.shapingTime;
            values.gainOfTiming = v.gainOfTiming;
            values.inputNegative = v.inputNegative;
            values.outputFlag = v.outputFlag;
            m_server->setChannel(channel, values);
        }
        return true;
    }

    BenchChannelValues HeldValues(int round, int channel) const override
    {
        return BenchValues(round, channel);
    }

    void ClearReceived() override { m_server->clearReceived(); }

    std::vector<double> CommandGaps() const override
    {
        const std::vector<q4729sim::ReceivedByte> bytes = m_server->received();
        std::vector<double> gaps;
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i].byte == '\r')
                gaps.push_back(
                    std::chrono::duration<double, std::milli>(bytes[i + 1].at - bytes[i].at).count());
        return gaps;
    }

private:
    std::unique_ptr<q4729sim::Server> m_server;
};
} // namespace

std::unique_ptr<BenchModule> StartSimulatedModule()
{
    q4729sim::ServerOptions options;
    options.variant = q4729sim::Variant::B;
    options.paced = true;
    options.recordReceived = true;
    std::unique_ptr<q4729sim::Server> server = q4729sim::Server::startPty(options);
    if (!server)
    {
        std::fprintf(stderr, "simulator: %s\n", q4729sim::Server::startError().c_str());
        return nullptr;
    }
    return std::unique_ptr<BenchModule>(new SimulatedModule(std::move(server)));
}
