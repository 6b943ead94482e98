#ifndef Q4729SIM_SIMULATOR_H
#define Q4729SIM_SIMULATOR_H

// The Q4729 module simulator: a model of the module (16 channels, module
// address, the two board variants) and a server that makes it reachable over
// a pseudo-terminal or a loopback TCP port. The q4729-sim program and the
// tests use the same code.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace q4729sim {

enum class Variant { A = 0, B = 1 };

// One channel's settings as the module holds them.
struct Channel {
    int cfdThreshold = 0;  // "C" 0..255
    int cfdWidth = 0;      // "W" 0..255
    int poleZero = 0;      // "P" 0..255
    int fineGain = 0;      // "g" 0..191 (A) / 0..127 (B)
    int coarseGain = 0;    // "G" 0..3
    int shapingTime = 0;   // "S" 0..3
    int gainOfTiming = 0;  // "T" 0..3
    int inputNegative = 0; // "I" 0..1
    int outputFlag = 0;    // "O" (A: output negative) / "E" (B: stretcher on)
};

// Fault switches; all off by default. They can be changed while serving.
struct Faults {
    bool silent = false;        // receive everything, answer nothing
    bool errorAnswers = false;  // answer every command with "Error"
    bool noEcho = false;        // leave out the echoed command line
    bool noLineFeed = false;    // leave out the line feed after the echo
    bool garbage = false;       // answer channel commands with text that is no status line
    bool nulBytes = false;      // scatter NUL bytes through every answer
    int pauseMs = 0;            // pause this long in the middle of each answer
    int mismatchOffset = 0;     // report values this much off what was written
    bool hangUpAfterCommand = false; // close the line after the next command line
    int failChannelSelect = -1; // answer "N<this>" with "Error"; the selection stays
    int pauseAfterEchoMs = 0;   // pause this long after the echo of a line's CR,
                                // before the rest of its answer
    int trickleMs = 0;          // send every byte this long after the one before,
                                // echo included, in place of the line's pace
    // With a text: every channel command the module carries out is answered
    // with this text in place of the status line (the command still takes
    // effect; refused lines are still answered "Error").
    std::optional<std::string> statusLine;
    bool noise = false;         // answer every line with 20 to 200 pseudo-random
                                // bytes and nothing else (no echo; never the
                                // echo of the line); commands still take effect
    // Once, this long after the server began serving, every module on the
    // line is power-cycled (Module::powerCycle); -1 never. A server sets it
    // back to -1 when it has done so; a time already past fires at once.
    int powerCycleAfterMs = -1;

    // Whether received bytes are echoed.
    bool echoes() const { return !silent && !noEcho && !noise; }
};

// What the module sends for one received byte: the echo of the byte, then,
// after a carriage return, the rest of the answer (line feed, text, CR LF).
struct Reply {
    std::string echo;
    std::string answer;

    std::string bytes() const { return echo + answer; }
};

// One byte the module received, with the moment it arrived.
struct ReceivedByte {
    char byte;
    std::chrono::steady_clock::time_point at;
};

// The module itself, free of any I/O: bytes in, answer bytes out.
class Module {
public:
    explicit Module(Variant variant = Variant::B);

    Variant variant() const;
    void setVariant(Variant variant);

    // Feeds one received byte. Returns the bytes the module sends in reply,
    // in order (the echo of this byte and, after a carriage return, the rest
    // of the answer). `faults` shape the answer.
    std::string receive(char byte, const Faults &faults);
    // The same, with the echo apart from the rest.
    Reply reply(char byte, const Faults &faults);

    Channel channel(int index) const;
    void setChannel(int index, const Channel &channel);
    int moduleAddress() const;
    int selectedChannel() const;

    // The status line of a channel in the variant's format, without line end.
    std::string statusLine(int index) const;

    // Forgets a partly received command line (a new client on the line).
    void resetLine();

    // Back to the state of a module just switched on: every channel setting
    // 0, channel 0 selected, a partly received line forgotten. The module
    // address stays: which module listens is the line's choice.
    void powerCycle();

private:
    // The noise that answers a line whose echo is `echo`.
    std::string noise(const std::string &echo);

    // Carries out one complete command line; returns the answer's text
    // between the line feed and the closing CR LF.
    std::string execute(const std::string &line, const Faults &faults);

    Variant m_variant;
    Channel m_channels[16];
    int m_moduleAddress = 0;
    int m_selected = 0;
    std::string m_line;
    int m_pendingMismatch = 0; // letter of the setting just written, 0 for none
    bool m_overlong = false;   // the line being received has grown too long
    std::uint64_t m_noiseState; // of the noise's generator; the same seed every run
};

// One module on a shared line: its address and its variant.
struct ModuleOnLine {
    int address = 0;
    Variant variant = Variant::B;
};

// The modules on one line, as the server serves them.
//
// Without a list: one module that answers whatever address is selected
// ("M0" to "M16"), a line with one module on it.
//
// With a list: one module for each address given, each with its own sixteen
// channels and variant. Every module hears every byte; the module of the
// address selected last ("M<address>") echoes and answers what is sent, the
// others keep quiet, and while an address that no module has is selected the
// line stays silent. The "M" line itself is echoed by the module selected
// until then and answered by the one it selects. The first module of the
// list is selected at start.
class Line {
public:
    explicit Line(Variant variant = Variant::B, std::vector<ModuleOnLine> modules = {});

    // As Module::receive and Module::reply, for the line.
    std::string receive(char byte, const Faults &faults);
    Reply reply(char byte, const Faults &faults);
    void resetLine();
    void setVariant(Variant variant); // of every module
    // Every module's Module::powerCycle; the address selected stays.
    void powerCycle();

    // The module of `address` (any address on a one-module line); null when
    // no module has it.
    Module *module(int address);
    const Module *module(int address) const;
    // The module selected now; null when the selected address has none.
    Module *selected();
    const Module *selected() const;

private:
    bool shared() const { return !m_addresses.empty(); }

    std::vector<Module> m_modules;
    std::vector<int> m_addresses; // of m_modules, in order; empty for one module
    int m_selectedAddress = 0;
    std::string m_pending; // the command line received so far
};

struct ServerOptions {
    Variant variant = Variant::B;
    std::vector<ModuleOnLine> modules; // empty: one module answering every address
    bool paced = true;     // send at the pace of a 9600-baud line
    int baud = 9600;       // pace of the answer, 10 bits a character
    Faults faults;
    bool recordReceived = true; // keep every received byte for received()
    // Called on the serving thread with one line of text for each event
    // (command line received, answer sent, client came or went). Optional.
    std::function<void(const std::string &)> log;
};

// Serves one Module over a pseudo-terminal or TCP, on a thread of its own.
class Server {
public:
    // A pseudo-terminal; deviceName() is the slave's name. With a non-empty
    // linkPath, a symbolic link of that name points at the slave as well.
    static std::unique_ptr<Server> startPty(const ServerOptions &options,
                                            const std::string &linkPath = "");
    // A TCP listener on 127.0.0.1; port 0 picks a free port (see port()).
    static std::unique_ptr<Server> startTcp(const ServerOptions &options, uint16_t port = 0);

    // Why the last startPty/startTcp on this thread returned null.
    static std::string startError();

    ~Server(); // stops serving and removes the link

    std::string deviceName() const; // pty slave path (or link path), empty for TCP
    std::string slaveName() const;  // pty slave path, empty for TCP
    uint16_t port() const;          // TCP port, 0 for a pty

    // Everything received since start (or the last clearReceived), in order.
    std::vector<ReceivedByte> received() const;
    std::string receivedText() const;
    // The complete command lines received, carriage returns removed.
    std::vector<std::string> receivedLines() const;
    void clearReceived();

    void setFaults(const Faults &faults);
    Faults faults() const;

    // Access to the model under the server's lock: the module selected now
    // (throws std::out_of_range when the selected address has no module),
    // or the module of an address.
    Channel channel(int index) const;
    void setChannel(int index, const Channel &channel);
    int moduleAddress() const;
    Channel channelOf(int address, int index) const;
    void setChannelOf(int address, int index, const Channel &channel);
    void setVariant(Variant variant);

    // Closes the line as if the module were unplugged: a pty master is
    // closed (the slave hangs up), a TCP peer is disconnected.
    void hangUp();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace q4729sim

#endif
