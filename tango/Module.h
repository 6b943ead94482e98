// A Q4729 module as a control system sees it: one module on a line that
// other modules may share, its settings as the last read-back found them,
// and whether the last exchange with it went well. Plain C++ on the control
// core, no Tango types: the device class (Q4729.cpp) maps attributes and
// commands onto it, and tests/tango/module_test.cpp drives it without a
// server.
//
// A module is used by one caller at a time (the Tango device serialises
// its calls); the line it is on is locked for each operation, so that the
// exchanges of modules that share it never interleave.
#ifndef Q4729DS_MODULE_H
#define Q4729DS_MODULE_H

#include "q4729core/Parameters.h"
#include "q4729core/Session.h"
#include "q4729core/Setup.h"
#include "q4729core/SetupTasks.h"
#include "q4729core/SharedLine.h"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace q4729ds {

// What an operation could not do, in words for the device's Status and the
// client's exception.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const std::string &what) : std::runtime_error(what) {}
};

// Where a module is and what it is: the device properties.
struct ModuleConfig {
    std::string device;          // serial device or tcp://HOST:PORT
    int boardType = q4729core::BOARD_B;
    int address = -1;            // module address 0-16; -1: none sent
};

enum class ModuleState { UNKNOWN, ON, FAULT };

class Module
{
public:
    typedef std::chrono::system_clock Clock;

    // One setting of all sixteen channels as the module last reported it.
    struct Values {
        std::array<int, q4729core::CHANNEL_COUNT> value{};
        // Per channel: false until a read-back (or an answer) told it.
        std::array<bool, q4729core::CHANNEL_COUNT> known{};
        Clock::time_point time; // when the module last reported any of them
        bool AllKnown() const
        {
            for (bool k : known)
                if (!k)
                    return false;
            return true;
        }
    };

    explicit Module(const ModuleConfig &config);

    const ModuleConfig &Config() const { return m_config; }
    ModuleState State() const { return m_state; }
    std::string StatusText() const;
    const std::string &LastAnswer() const { return m_lastAnswer; }
    const Values &Setting(q4729core::Param param) const { return m_values[param]; }
    int MuxOut() const { return m_muxOut; }

    // Each operation below runs with the line to itself, sends the module
    // address first when another module spoke last, and leaves the state ON
    // or, throwing Failure, FAULT.

    // Reads all sixteen channels, then puts the multiplexer output back on
    // MuxOut's channel.
    void ReadAll();
    // Writes `count` values of one setting from channel 0 on, sending only
    // the channels whose value differs from what the module last reported;
    // each channel then holds what the module answered. A value out of the
    // setting's range fails before anything is sent. The multiplexer output
    // goes back to MuxOut's channel after a write, a read-back and a setup
    // file.
    void WriteSetting(q4729core::Param param, const int *values, std::size_t count);
    // Selects `channel` for the multiplexer output.
    void WriteMuxOut(int channel);
    // "X1": channel 0's settings to every channel.
    void Export();
    // A typed line and the module's answer (as sent, control bytes kept).
    std::string Send(const std::string &line);
    // Reads all channels and writes a setup file of this module.
    void SaveSetup(const std::string &path);
    // Sends a command file line by line, each answer checked; the number of
    // lines the module did not confirm. The settings then read as unknown
    // until the next read-back.
    long ApplySetup(const std::string &path);
    // The differences between the module and what the file would leave,
    // one line each (lines the module would refuse first).
    std::vector<std::string> VerifySetup(const std::string &path);

private:
    class Operation;
    friend class Operation;

    void Connect();
    [[noreturn]] void Fail(const std::string &why);
    std::string FaultWhy();
    void Take(int channel, const Q4729_channel_status &status, Clock::time_point when);
    void ReadChannels(const std::vector<int> &channels);
    // Selects MuxOut's channel again when `moved` (the exchanges selected
    // others).
    void RestoreMuxOut(bool moved);
    // The channels' settings as the module last reported them.
    std::vector<q4729core::ChannelState> Held(const std::vector<int> &channels) const;
    void ForgetSettings();
    // The file read and held against this device's module.
    q4729core::SetupSource ReadFile(const std::string &path);
    // This device's module alone, as the core's runs name it.
    std::vector<int> Addresses() const;

    ModuleConfig m_config;
    std::shared_ptr<q4729core::SharedLine> m_line;
    ModuleState m_state = ModuleState::UNKNOWN;
    std::string m_failure;
    std::string m_lastAnswer;
    int m_muxOut = 0;
    std::array<Values, q4729core::PARAM_COUNT> m_values;
};

} // namespace q4729ds

#endif
