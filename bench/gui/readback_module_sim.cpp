// The read-back bench's module in this process: q4729sim's server, whose
// channels are set directly and whose received bytes carry their arrival
// time.
#include "readback_module.h"

#include "q4729sim/Simulator.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace
{
// Owns the server and reads its log of received bytes after the fact: ChangeValues sets up a
// round, then CommandGaps and ReadBackSpan work out timings from the arrival times.
class SimulatedModule : public BenchModule
{
public:
    explicit SimulatedModule(std::unique_ptr<q4729sim::Server> server) : m_server(std::move(server))
    {
    }

    std::string DeviceName() const override { return m_server->deviceName(); }

    // The device handle is not used, since the values go straight into the server. Unlike the
    // module on a line, each channel gets its own set here, and HeldValues has to derive it with
    // the same BenchValues arguments.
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

    // ReadBackSpan reports the first matching run in the log, so bytes left from an earlier round
    // would be measured in place of the new ones.
    void ClearReceived() override { m_server->clearReceived(); }

    std::vector<double> CommandGaps() const override
    {
        const std::vector<q4729sim::ReceivedByte> bytes = m_server->received();
        std::vector<double> gaps;
        // Each gap runs from a carriage return to the byte after it: a CR at 100 ms and the next
        // byte at 140 ms give 40. A CR that ends the log has no gap, and writing i + 1 on the left
        // keeps an empty log from wrapping the unsigned size.
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i].byte == '\r')
                gaps.push_back(
                    std::chrono::duration<double, std::milli>(bytes[i + 1].at - bytes[i].at).count());
        return gaps;
    }

    // Finds the first N0 to N15 on consecutive lines with a further line begun behind them.
    // Without one it returns false and leaves ms and gaps as they were.
    bool ReadBackSpan(double &ms, std::vector<double> &gaps) const override
    {
        // The received lines: their text, first byte and carriage return.
        struct Line
        {
            std::string text;
            Clock::time_point first, end;
        };
        std::vector<Line> lines;
        bool open = false;
        for (const q4729sim::ReceivedByte &b : m_server->received())
        {
            if (b.byte == '\n' && !open)
                continue; // a terminal's CR LF
            if (!open)
            {
                lines.push_back(Line{std::string(), b.at, b.at});
                open = true;
            }
            if (b.byte == '\r')
            {
                lines.back().end = b.at;
                open = false;
            }
            else
                lines.back().text += b.byte;
        }
        // Lines only begun count for their first byte: the line after N15.
        for (size_t i = 0; i + 16 < lines.size(); ++i)
        {
            int channel = 0;
            // Any other line in between, even an empty one, breaks the run, and the search starts
            // again one line further on.
            while (channel < 16 && lines[i + channel].text == "N" + std::to_string(channel))
                ++channel;
            if (channel < 16)
                continue;
            ms = Ms(lines[i + 16].first - lines[i].first);
            gaps.clear();
            // Sixteen gaps: the last runs from the CR of N15 to the first byte of the line after
            // it.
            for (int c = 0; c < 16; ++c)
                gaps.push_back(Ms(lines[i + c + 1].first - lines[i + c].end));
            return true;
        }
        return false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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
        // The caller gets null when the server does not start.
        std::fprintf(stderr, "simulator: %s\n", q4729sim::Server::startError().c_str());
        return nullptr;
    }
    return std::unique_ptr<BenchModule>(new SimulatedModule(std::move(server)));
}
