#ifndef READBACK_MODULE_H
#define READBACK_MODULE_H

// The module q4729demo_bench_readback reads from, and how the bench gives it
// other settings from round to round: a simulator in the bench's own process
// (readback_module_sim.cpp, Linux), or a module already served on a device,
// set over the line through the library (readback_module_line.cpp; under
// Wine, q4729-sim behind a COM port of the prefix).

#include <Q4729SDK.h>

#include <memory>
#include <string>
#include <vector>

// One channel's settings in a round: two sets taken in turn, each differing
// from the other in every field and from channel to channel, with the same
// number of digits in both so that the answers are equally long in every
// round (a Q4729B's ranges).
struct BenchChannelValues
{
    int cfdThreshold, cfdWidth, poleZero, fineGain, coarseGain, shapingTime, gainOfTiming,
        inputNegative, outputFlag;
};
BenchChannelValues BenchValues(int round, int channel);

class BenchModule
{
public:
    virtual ~BenchModule() = default;

    // What the window and the library open the module by.
    virtual std::string DeviceName() const = 0;
    // Gives the module the settings of `round` (BenchValues), so that every
    // control of every row changes at the next read-back. `device`: the open
    // handle the reads go through. False, with a message on standard error,
    // when the module did not take them.
    virtual bool ChangeValues(int round, Q4729_device *device) = 0;
    // What `channel` holds after ChangeValues(round).
    virtual BenchChannelValues HeldValues(int round, int channel) const = 0;
    // Forgets what the module received so far.
    virtual void ClearReceived() {}
    // Since ClearReceived: from each command line's carriage return to the
    // next line's first byte, in ms. Empty where the module's side is not
    // seen.
    virtual std::vector<double> CommandGaps() const { return {}; }
    // Since ClearReceived: the first whole read-back of the sixteen
    // channels, the lines "N0" to "N15" one after the other. `ms`: from the
    // first byte of "N0" to the first byte of the line after "N15"; `gaps`:
    // from each of those sixteen lines' carriage return to the next line's
    // first byte. False while no such read-back is complete (or where the
    // module's side is not seen).
    virtual bool ReadBackSpan(double &ms, std::vector<double> &gaps) const
    {
        (void)ms;
        (void)gaps;
        return false;
    }
};

#ifndef _WIN32
// A Q4729B simulated by a thread of this process on a pseudo-terminal,
// paced as a 9600-baud line, every received byte recorded. Null, with a
// message on standard error, when it cannot start.
std::unique_ptr<BenchModule> StartSimulatedModule();
#endif
// A Q4729B already served on `device` (a serial device, a COM port under
// Wine).
std::unique_ptr<BenchModule> ServedModule(const std::string &device);

#endif // READBACK_MODULE_H
