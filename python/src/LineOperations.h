// What the Python package does with a module, in the control core's terms
// and free of any Python type: one line per device name (the core's
// SharedLine: one session, the module selected last, the lock that keeps
// the exchanges of its modules apart), how many holders keep it open, and
// the operations on one module of it. Each operation runs with the line to
// itself, opens it when it is closed (the first time, after a lost link),
// sends the module's address when another module spoke last, and ends by
// returning what the module said or by throwing a Failure that names the
// cause, the device, the line and the module's answer.
//
// The binding (Binding.cpp) calls these with the interpreter's lock
// released; a StopRequest it passes asks before each line or channel
// whether the operation is to end there.
#ifndef Q4729PY_LINEOPERATIONS_H
#define Q4729PY_LINEOPERATIONS_H

#include "q4729core/ChannelEdit.h"
#include "q4729core/Parameters.h"
#include "q4729core/Session.h"
#include "q4729core/Setup.h"
#include "q4729core/SetupTasks.h"
#include "q4729core/SharedLine.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace q4729py {

// The settings' names in Python, in the table's order; the last one is the
// variant's (output_polarity on a Q4729A, stretcher on a Q4729B).
const char *SettingName(int boardType, q4729core::Param param);
// The program line of a setup file the package writes.
std::string ProgramName();

// Why an operation failed, as the package's exceptions tell it.
enum class Cause {
    OPEN,          // the device cannot be opened
    NO_ANSWER,     // the module stayed silent (also to its address)
    REFUSED,       // the module answered "Error"
    UNREADABLE,    // an answer with no status line of the variant in it
    OTHER_VARIANT, // the answer is the other variant's status line
    LINK_LOST,     // the device hung up, the peer closed
    LOCK_HELD,     // another program kept the machine-wide serial lock; nothing was sent
    MISMATCH,      // the module reported another value than written
    SETUP,         // a setup file that cannot be read, written or used
    VALUE,         // a value or a line that cannot be sent; nothing was
    STOPPED,       // a stop request ended it
    EXCHANGE,      // an exchange failed for a reason the session does not know
};

// A setting whose read-back differs from what was written.
struct Mismatch {
    int channel;
    q4729core::Param param;
    int written;
    int read;
    std::string line;   // the line sent, CR taken off (UTF-8)
    std::string answer; // the module's answer (UTF-8, each byte a character)
    std::string text;   // "channel 5: 'g80': Fine gain readout mismatch: written: 80 read: 81"
};

// A line of a setup the module did not confirm.
struct Unconfirmed {
    int module;              // the module it went to; -1 for the module of the run
    std::size_t lineNumber;  // counted from 1, as editors count
    std::string line;        // UTF-8
    int channel;             // the channel the module reported; -1 when none
    std::string what;        // what the module reported
    bool refused;            // it answered "Error"
    std::string text;        // "FILE:LINE: 'LINE': WHAT"
    bool sent = true;        // false: held back (the channel it sets was not selected)
};

// A line of a setup as it would go out.
struct SetupLine {
    std::size_t lineNumber; // counted from 1
    std::string line;       // UTF-8
};

// How far an apply went: every line of the setup, and where it ended.
struct ApplyReport {
    std::vector<SetupLine> lines;
    std::vector<Unconfirmed> unconfirmed;
    bool ended = false;          // it ended early ...
    std::size_t endLineNumber = 0; // ... at this line (0: before its first one)
    bool endLineSent = false;    // that line went out (a failure there), or it was the
                                 // first line not sent (a stop request)
};

struct Failure : std::exception {
    Cause cause = Cause::VALUE;
    std::string message;
    std::string device;
    int module = -1;          // the module address, -1 when none is sent
    std::string line;         // the line it happened at (UTF-8), empty when none
    std::string answer;       // the module's answer to it (UTF-8), empty when none
    int otherVariant = -1;    // OTHER_VARIANT: the variant the answer is of
    std::vector<Mismatch> mismatches;    // MISMATCH
    std::vector<Unconfirmed> unconfirmed; // an apply's lines unconfirmed before it ended
    std::shared_ptr<ApplyReport> apply;   // an apply that ended early: how far it went
    const char *what() const noexcept override { return message.c_str(); }
};

// Which module of the line an operation is for.
struct Target {
    int board = q4729core::BOARD_B;
    int address = -1; // -1: the module that answers without an address sent
    int muxOut = 0;   // the channel the multiplexed output is given back after an operation
};

// One channel's write: the settings in the table's order.
struct ChannelWrite {
    int channel;
    std::vector<q4729core::WriteStep> steps;
};

// A channel select answered by a module, as Send reports it.
struct SendResult {
    std::string answer;  // UTF-8, each byte of the answer a character, echo included
    int channel = -1;    // the channel a select ("N5") chose, -1 for any other line
};

// What verify found: a line of the file the module would refuse, or a
// setting the module holds otherwise than the file would leave it.
struct Finding {
    bool refusedLine = false;
    int module = -1;
    std::size_t lineNumber = 0;  // counted from 1
    std::string line;            // UTF-8: the refused line, or the line that sets the setting
    std::string what;            // why the module would refuse it
    int channel = -1;
    q4729core::Param param = q4729core::PARAM_CFD_THRESHOLD;
    int fileValue = 0;
    int moduleValue = 0;
    std::string text;            // as q4729ctl prints it
};

// A setup file (or text) read and held against one module: the variant its
// header names, and M lines only of that module's address.
q4729core::SetupSource FileSource(const std::string &path, const Target &target);
q4729core::SetupSource TextSource(const std::string &name, const std::string &bytes,
                                  const Target &target);

class LineState
{
public:
    // The line of a device name; made at the first call, gone with its last
    // user (and its link closed then).
    static std::shared_ptr<LineState> For(const std::string &device);
    explicit LineState(const std::string &device);
    LineState(const LineState &) = delete;
    LineState &operator=(const LineState &) = delete;

    const std::string &Device() const { return m_device; }
    // Whether the link is open, as the last operation on it left it: told
    // without the line's lock, also while an operation holds it.
    bool IsOpen() const { return m_open.load(); }
    // A number given to each opening of a link, unique in the process: what
    // was learned of a module while it was one number may be out of date
    // once it is another (the link reopened: the module switched off and on,
    // or another module on the name).
    unsigned long long Opening() const { return m_opening.load(); }

    // A holder (a Line or a Module that is opened) keeps the line open: the
    // first opens it, as `board`'s; Release by the last one closes it.
    // Release by one that holds nothing closes a link that no one holds (an
    // operation opened it).
    void Hold(int board);
    void Release(bool held);

    std::vector<q4729core::ChannelState> Read(const Target &target, const std::vector<int> &channels,
                                              const q4729core::StopRequest &stop);
    // Every channel written in turn with the core's verified write; throws
    // MISMATCH at the end when a read-back differed.
    void Write(const Target &target, const std::vector<ChannelWrite> &writes,
               const q4729core::StopRequest &stop);
    void SelectChannel(const Target &target, int channel);
    void Export(const Target &target);
    SendResult Send(const Target &target, const std::string &utf8);
    // `read`, when given, gets the channels as they were read for the setup.
    std::string SetupText(const Target &target, const q4729core::StopRequest &stop,
                          std::vector<q4729core::ChannelState> *read = nullptr);
    void Save(const Target &target, const std::string &path, const q4729core::StopRequest &stop,
              std::vector<q4729core::ChannelState> *read = nullptr);
    ApplyReport Apply(const Target &target, const q4729core::SetupSource &source,
                      const q4729core::StopRequest &stop);
    std::vector<Finding> Verify(const Target &target, const q4729core::SetupSource &source,
                                const q4729core::StopRequest &stop);

private:
    class Operation;
    friend class Operation;

    // Opens the link when it is closed, as `board`'s; the line's lock held.
    void OpenLink(int board);
    void Connect(const Target &target);
    // "DEVICE: module 3: " (the module left out when `namesModule`).
    std::string Where(const Target &target, bool namesModule = false) const;
    // The failure of the exchange that just failed, in the core's words
    // (`why`, else FaultText); a lost link is closed, to be opened again by
    // the next operation.
    Failure ExchangeFailure(const Target &target, const std::string &why = std::string());
    // The failure of one of the core's runs over modules.
    Failure TaskFailed(const Target &target, const q4729core::TaskFailure &failure);
    // A module address the line did not answer.
    Failure AddressFailure(const Target &target, const std::string &why);
    void RestoreMuxOut(const Target &target);
    // IsOpen's copy taken from the session; the line's lock held.
    void NoteOpen() { m_open = m_line->Session().IsOpen(); }

    std::string m_device;
    std::shared_ptr<q4729core::SharedLine> m_line;
    int m_holders = 0; // under the line's lock
    std::atomic<bool> m_open{false};
    std::atomic<unsigned long long> m_opening{0};
};

} // namespace q4729py

#endif
