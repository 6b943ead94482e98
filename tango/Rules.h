// What a Q4729 device takes from outside and what it concludes from it,
// with no line, no thread and no Tango: the device properties read into a
// configuration, a typed line checked before it is sent, what the module's
// answer to a typed line tells of its settings, the settings the device
// knows, and a setup held against the device's module. Everything here is
// pure, so that a fuzz target drives it as the server would
// (tests/fuzz/fuzz_device_inputs.cpp).
#ifndef Q4729DS_RULES_H
#define Q4729DS_RULES_H

#include "q4729core/Parameters.h"
#include "q4729core/Setup.h"
#include "q4729core/SetupTasks.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace q4729ds {

// How often a device reads its module back of its own accord, when the
// property RefreshPeriod does not say; the longest it takes.
const std::chrono::milliseconds DEFAULT_REFRESH_PERIOD(60000);
const std::chrono::milliseconds MAX_REFRESH_PERIOD(86400000);

// Where a module is and what it is: the device properties.
struct ModuleConfig {
    std::string device;          // serial device or tcp://HOST:PORT
    int boardType = q4729core::BOARD_B;
    int address = -1;            // module address 0-16; -1: none sent
    std::string setupDirectory;  // the folder of the device's setup files; empty: none
    // How often the module is read back while its line is free; 0: never.
    std::chrono::milliseconds refreshPeriod = DEFAULT_REFRESH_PERIOD;
    // The setup the module should hold: none, a file of setupDirectory by
    // its plain name, or the setup's text.
    enum class Reference { NONE, FILE, TEXT } referenceKind = Reference::NONE;
    std::string reference;       // the file's name, or the text
};

// One device property as the database holds it: its values, none when it
// is not set.
typedef std::vector<std::string> PropertyValues;
struct Properties {
    PropertyValues device, board, address, setupDirectory, refreshPeriod, referenceSetup;
};

// A device name holds at most this many bytes (the library's limit).
const std::size_t MAX_DEVICE_NAME_BYTES = 255;

// Reads the properties. False, with the fault in words for the Status,
// when they do not name a module: Device not set, empty, more than one
// value, longer than MAX_DEVICE_NAME_BYTES, or neither an absolute path nor
// a "tcp://" name the library takes (q4729core::TcpNameParts); Board other
// than A or B; Address other than 0-16; SetupDirectory not an absolute path; RefreshPeriod other than 0 or 1 to
// 86400 seconds (fractions of a second to the millisecond); ReferenceSetup a
// line that is no plain file name, a file without SetupDirectory, or a text
// over the setup files' limit; any of them given but empty (a file database
// gives an empty value as "NULL"). ReferenceSetup names a setup file when it
// is one value of one line; a value that holds a line end, or several values
// (a text property as the database keeps it, a value a line), are the
// setup's text. Property texts are quoted cut (Shown).
bool ReadConfig(const Properties &properties, ModuleConfig &config, std::string &fault);
// The part of it that reads ReferenceSetup into `config` (SetupDirectory
// read before).
bool ReadReference(const PropertyValues &values, ModuleConfig &config, std::string &fault);

// Text from outside (a property, a client's argument) for a message: one
// line (OneLine), cut after `most` bytes, never inside a character, "..."
// after a cut.
std::string Shown(const std::string &text, std::size_t most = 80);

// A typed line for Send: one command line. A carriage return, a line feed
// or a NUL anywhere in it refuses it (false, with the reason); otherwise
// `line` is the text decoded and trimmed on the left, as the window takes
// a typed line.
bool TypedLine(const std::string &text, std::u32string &line, std::string &why);

// What the module's answer to a typed line tells of its settings.
struct Lesson {
    enum Kind {
        NOTHING, // the module refused the line ("Error" after the echo): nothing changed
        CHANNEL, // a channel's status line: that channel's settings are `status`
        EXPORT,  // "X1" done: every channel now holds channel 0's settings
        MODULE,  // an "M" line: which module of the line listens is not known
        UNKNOWN, // anything else: nothing is known any more
    } kind = UNKNOWN;
    Q4729_channel_status status = Q4729_channel_status(); // CHANNEL
};
// `sent` is the bytes that went out (CR included), `answer` what came back
// (NULs taken out). Only an answer that begins with the echo of `sent`
// tells anything; a channel select must be answered by its channel's
// status line, a setting by the status line of some channel, every value
// in it within the variant's range; a line the device does not read as a
// command tells nothing it can use.
Lesson LessonOf(int boardType, const std::u32string &line, const std::string &sent,
                const std::string &answer);

// The module's settings as the device knows them: per setting and channel
// a value and whether it is known, and when the module last reported one.
class Knowledge
{
public:
    typedef std::chrono::system_clock Clock;
    struct Values {
        std::array<int, q4729core::CHANNEL_COUNT> value{};
        std::array<bool, q4729core::CHANNEL_COUNT> known{};
        Clock::time_point time; // when the module last reported any of them
        bool AllKnown() const;
    };

    const Values &Setting(q4729core::Param param) const { return m_values[param]; }
    // A channel's status line: all its settings.
    void Take(int channel, const Q4729_channel_status &status, Clock::time_point when);
    // What "X1" leaves: every channel channel 0's value where channel 0's is
    // known, unknown where it is not.
    void Export();
    void ForgetChannel(int channel);
    void ForgetAll();
    // Every setting of every channel known.
    bool AllKnown() const;
    // The channels' settings as records (what is known; 0 for the rest).
    std::vector<q4729core::ChannelState> Held(const std::vector<int> &channels) const;
    // The latest time any setting was reported.
    Clock::time_point Latest() const;

private:
    std::array<Values, q4729core::PARAM_COUNT> m_values;
};

// Holds a setup against the device's module: a file whose "M" line names
// another module than the device's (or any module, for a device without an
// Address) goes to a module that is not the device's. False with the
// reason, the line shown ("FILE:LINE: 'M0': ...; nothing was sent").
bool CheckSetupModule(const q4729core::SetupSource &source, int boardType, int address,
                      std::string &why);

// At most `most` lines of a result, the last of them "... and N more"
// when there were more.
std::vector<std::string> Bounded(std::vector<std::string> lines, std::size_t most);

// What a module holds when it has just been switched on: every setting of
// every channel 0.
const int POWER_ON_VALUE = 0;
// Every setting of every channel known and at POWER_ON_VALUE.
bool AtPowerOnDefaults(const Knowledge &knowledge);

// What the device knows held against the setup its module should hold.
struct Verdict {
    // Every setting the setup sets is known: the differences are all there are.
    bool compared = false;
    std::vector<std::string> differences; // DifferenceText, with the module when it has an address
    std::size_t count = 0;                // how many differ (differences may be cut)
    bool powerOnDefaults = false;         // the module looks switched off and on
    Knowledge::Clock::time_point time;    // when the module reported what was compared
};
// Compares without an exchange: what the plan's setup would leave against
// what the device knows (the module's last reports). At most `most` lines
// (Bounded). Not compared while any channel the setup touches is not known
// whole.
Verdict Judge(int boardType, const q4729core::VerifyPlan &plan, const Knowledge &knowledge,
              std::size_t most);

} // namespace q4729ds

#endif
