// q4729-sim: stands in for a Q4729 amplifier module on a pseudo-terminal or a
// loopback TCP port, for demonstrations and tests. See --help.

#include "q4729sim/Simulator.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

namespace {

// Turns the command line into server options, starts one simulator server on a pseudo-terminal or
// a loopback TCP port, and keeps it running until a stop signal arrives. Parsing comes first and
// ends the process on bad input, so a server is started only from checked options. The server
// answers clients on a thread of its own, while the main thread prints where to connect and then
// sleeps in sigwait. The stop signals must be blocked before the server starts, because its thread
// takes over the signal mask. Standard output carries just the address line, so a script can read
// it; banner, log and errors go to standard error.
const char kHelp[] = R"(Usage: q4729-sim [OPTIONS]

Stands in for a Q4729 16-channel spectroscopy amplifier module. By default it
makes a pseudo-terminal and serves the module on it; the first line printed on
standard output is the device name to open (or 127.0.0.1:PORT with --tcp).
It serves until SIGINT or SIGTERM (Ctrl-C), then removes its --link and exits.

Options:
  --variant A|B        board variant, Q4729A or Q4729B (default B)
  --modules LIST       several modules on the one line, one for each module
                       address of LIST (0-16, comma-separated, each optionally
                       with its own variant: 0,3:A,5), see "A shared line"
  --tcp PORT           serve on TCP 127.0.0.1:PORT instead of a pty; 0 picks a
                       free port. One client at a time; a second client waits
                       until the first has disconnected.
  --link PATH          also make PATH a symbolic link to the pty's slave device
                       (an existing symbolic link is replaced; any other file
                       of that name is refused); removed on exit
  --no-pace            send answers at once instead of at the line's pace
  --baud N             pace answers as a line of N baud, 10 bits a character
                       (default 9600: about 1.0417 ms a character)
  --log                print every received command line and its answer on
                       standard error
  -h, --help           show this text

Fault switches (all off by default):
  --silent             take every command, answer nothing (no echo either);
                       commands still take effect
  --error-answers      answer every command line with "Error" and change
                       nothing
  --no-echo            leave out the echo of received bytes
  --no-line-feed       leave out the line feed between the echo and the answer
  --garbage            answer channel commands with text that is no status line
                       (the command still takes effect)
  --nul-bytes          scatter NUL bytes through every answer: one before the
                       line feed, then one after every seventh character
  --pause-ms N         pause N ms in the middle of every answer after the CR
  --pause-after-echo-ms N
                       pause N ms between the echo of a line's carriage return
                       and the rest of its answer (the line feed and the text);
                       with no echo, the answer starts N ms after the CR came
  --trickle-ms N       send every byte, echo included, N ms after the one
                       before (the first N ms after the byte it answers came),
                       in place of the line's pace, --baud and --no-pace
  --status-line TEXT   answer every channel command the module carries out
                       with the echo, a line feed, exactly TEXT in place of the
                       status line, and CR LF (TEXT may be empty or hold values
                       no module reports; wins over --garbage and --mismatch);
                       the command still takes effect, and lines the module
                       refuses are still answered "Error"
  --noise              answer every line with 20 to 200 pseudo-random bytes,
                       printable and control bytes alike, and nothing else: no
                       echo, and the echo of the line appears nowhere in them.
                       The same bytes in every run. The command still takes
                       effect; --silent wins
  --mismatch N         a written value is reported N off in the status line
                       that answers it (wrapped into the setting's range; only
                       the setting just written; the module keeps the value
                       written)
  --hang-up-after-command
                       close the line after the next complete command line,
                       without answering it (the command takes effect); once.
                       A pty cannot be opened again afterwards; on TCP the
                       next client is served normally.
  --fail-channel-select N
                       answer "N<N>" with "Error" and do not select channel N:
                       as a real module that refuses the line, it keeps the
                       channel selected before, and the following commands
                       act on that one
  --power-cycle-after SECONDS
                       once, SECONDS after serving began (fractions allowed,
                       1.5; to the millisecond, at most 1000000), every module
                       on the line goes back to its power-on state: every
                       channel setting 0, channel 0 selected, a half-received
                       line forgotten. The module address selected stays (on
                       a shared line, the line's selection), and an answer
                       already on its way still arrives. Prints nothing; --log
                       notes it

Commands (a letter, a decimal value, a carriage return; leading zeros allowed):
  M<0..16>   module address; m is taken too
  N<0..15>   select the channel the following commands act on
  C<0..255>  CFD threshold          W<0..255>  CFD output width
  P<0..255>  pole-zero adjustment   g<0..191>  fine gain (Q4729A)
                                    g<0..127>  fine gain (Q4729B)
  G<0..3>    coarse gain            S<0..3>    shaping time
  T<0..3>    coarse gain of the timing branch
  I<0..1>    input polarity, 1 = negative
  O<0..1>    output polarity, 1 = negative (Q4729A only)
  E<0..1>    stretcher, 1 = enabled (Q4729B only)
  X1         copy channel 0's settings to channels 1..15; x1 is taken too
Letters other than M and X are case-sensitive (g fine gain, G coarse gain).
A line feed at the start of a line is ignored (a terminal's CR LF).

Answers. Every received byte is echoed as it arrives, the carriage return
included. After the carriage return the module sends a line feed, one line of
text and CR LF:
  channel commands (N C W P g G S T I O/E): the selected channel's status line
    Q4729A: CH 5 CFth=120 CFWdt= 10 P/Z=128 FG=150 SH=2 CG=1 CGT=0 NIn OutP
    Q4729B: CH 5 CFth=120 CFWdt= 10 P/Z=128 FG= 99 SH=2 CG=1 CGT=0 PIn STRen
    (PIn/NIn: positive/negative input; OutP/OutN: positive/negative output;
    STRen/STRdis: stretcher enabled/disabled)
  M<n>: Module=<n>
  X1:   CH0 copied to CH1..CH15
  an unknown letter, a value out of range, an empty line, no digits, a sign,
  blanks or other characters, a line over 255 characters (thrown away and
  answered once at its CR): Error  -- and nothing changes
So "C120" followed by CR on channel 5 of a Q4729B is answered with the bytes
  C120\r\nCH 5 CFth=120 ... PIn STRdis\r\n
All channels start with every setting 0, channel 0 selected, module address 0.

Clients. On a pty, any number of opens and closes may follow each other;
when the last client closes the line, what it had not read yet is dropped, as
on a real port, and a half-received command line is forgotten. The same holds
for a TCP client that disconnects.

A shared line. By default one module answers whatever module address is
selected. With --modules, this is how the simulator models a line that several
modules share: each module keeps its own sixteen channels, address and
variant, and every module hears every byte, but only the module of the
address selected last by "M<n>" echoes and answers (the first of LIST at
start). The "M<n>" line is echoed by the module selected until then and
answered "Module=<n>" by the one it selects; while an address that no module
has is selected, the line stays silent.

Pacing. By default every byte sent (echo included) takes the time of one
character of a 9600-baud line, 10 bits, on a fixed schedule that does not
drift: a 60-character answer takes about 62.5 ms. --baud changes the pace,
--no-pace sends at once, --trickle-ms replaces either with its own.
)";

// What the command line asked for. The server part is handed to the start functions as it is; the
// other fields steer main itself, which picks the transport, installs the log callback and words
// the banner.
struct Options {
    q4729sim::ServerOptions server;
    bool tcp = false;
    // Read only when tcp is set. 0 asks for a free port, so the port really in use has to come
    // from the server afterwards.
    int tcpPort = 0;
    // Empty means no link was asked for, which is why parse refuses an empty --link path.
    std::string link;
    bool log = false;
    std::string modules; // --modules as given
};

// Exits with status 2, while main returns 1 when the server cannot start, so a script can tell the
// two apart. std::exit skips the destructors of local objects; that costs nothing here because
// each call comes before a server exists. Being noreturn, it lets the checks below carry on
// without an else branch.
[[noreturn]] void usageError(const std::string &message)
{
    std::cerr << "q4729-sim: " << message << "\nTry 'q4729-sim --help'.\n";
    std::exit(2);
}

// Reads a whole decimal argument through strtol and returns it only when it lies within min and
// max, both included; otherwise the program ends with a usage error. The bounds must fit an int,
// since the result is narrowed to one.
int number(const std::string &option, const char *text, long min, long max)
{
    char *end = nullptr;
    // strtol reports overflow through errno and never clears it, so a value left by an earlier
    // call would make a good number look bad.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Empty text needs its own test: strtol gives 0 for it and leaves end on the terminator, just
    // as for a proper number. A character left at end refuses input such as "12x".
    if (!*text || *end || errno || v < min || v > max)
        usageError(option + " wants a number from " + std::to_string(min) + " to " +
                   std::to_string(max) + ", not '" + text + "'");
    return static_cast<int>(v);
}

// "1.5" -> 1500: seconds, digits with an optional fraction ("2", "0.25"),
// in milliseconds, rounded to the nearest.
int milliseconds(const std::string &option, const char *text, long maxSeconds)
{
    // The form is checked by hand before strtod sees the text, because strtod alone would also
    // take signs, exponents, hexadecimal, "inf" and leading blanks.
    const char *p = text;
    while (*p >= '0' && *p <= '9')
        ++p;
    // At least one digit must come before the point, so ".5" is refused.
    bool ok = p != text;
    if (ok && *p == '.') {
        // Steps over the point and remembers where the fraction begins; if the digit loop then
        // does not move, as in "2.", the text is refused.
        const char *fraction = ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        ok = p != fraction;
    }
    // Anything left over refuses the text: "1.5s" stops at the s, "1e3" at the e.
    ok = ok && *p == '\0';
    // The program keeps the "C" locale, so the point is the decimal point.
    const double seconds = ok ? std::strtod(text, nullptr) : 0.0;
    // The upper limit also protects the conversion to int below. The one caller allows 1000000
    // seconds, which is 1000000000 ms and fits a 32-bit int. A digit string too long for a double
    // becomes infinity and is refused here as well.
    if (!ok || seconds > static_cast<double>(maxSeconds))
        usageError(option + " wants seconds from 0 to " + std::to_string(maxSeconds) +
                   " (1.5 for one and a half), not '" + text + "'");
    // Rounds where a plain cast would cut off: "0.0006" is 0.6 ms and gives 1, not 0.
    return static_cast<int>(std::llround(seconds * 1000));
}

// "0,3:A,5" -> modules 0 and 5 of the default variant, 3 a Q4729A.
std::vector<q4729sim::ModuleOnLine> parseModules(const std::string &list,
                                                 q4729sim::Variant variant)
{
    // Filled in the order of the list, which matters later: the first module is the one selected
    // at start.
    std::vector<q4729sim::ModuleOnLine> modules;
    std::size_t start = 0;
    while (true) {
        // For "0,3:A,5" the commas are found at 1 and 5, so the items are "0", "3:A" and, with no
        // comma left, the rest "5".
        const std::size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start);
        q4729sim::ModuleOnLine m;
        // The default goes in first; a suffix after a colon then overrides it for this module
        // alone.
        m.variant = variant;
        // The first colon splits the item, so "3:A:B" leaves "A:B" as the variant and is refused.
        const std::size_t colon = item.find(':');
        if (colon != std::string::npos) {
            const std::string v = item.substr(colon + 1);
            if (v == "A" || v == "a")
                m.variant = q4729sim::Variant::A;
            else if (v == "B" || v == "b")
                m.variant = q4729sim::Variant::B;
            else
                usageError("--modules: variant A or B after ':', not '" + v + "'");
            // Cuts the suffix off so that just the address is left for number(), which would
            // otherwise stop at the colon and refuse the item.
            item.erase(colon);
        }
        // An empty item, from "0,,5" or a comma at the end, reaches number() as empty text and is
        // refused there.
        m.address = number("--modules", item.c_str(), 0, 16);
        // An address has to name one module. The numbers are compared, not the text, so "3,03"
        // counts as a duplicate too.
        for (const q4729sim::ModuleOnLine &other : modules)
            if (other.address == m.address)
                usageError("--modules: address " + item + " given twice");
        modules.push_back(m);
        if (comma == std::string::npos)
            break;
        // After a trailing comma, start equals the length of the list. substr allows that position
        // and returns an empty item, which number() refuses on the next round.
        start = comma + 1;
    }
    return modules;
}

// Walks the arguments once from left to right, so a repeated option keeps its last value. Whatever
// depends on two options together waits until after the loop, which makes their order on the
// command line irrelevant.
Options parse(int argc, char **argv)
{
    Options o;
    // Refers into o, so each fault switch below is written straight into the options that are
    // returned. The switches are independent and can be combined.
    q4729sim::Faults &f = o.server.faults;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it as an option. It must be called once per option. A leading dash is not looked
        // at, which is what lets "--mismatch -5" through.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                usageError(a + " wants a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--variant") {
            const std::string v = value();
            if (v == "A" || v == "a")
                o.server.variant = q4729sim::Variant::A;
            else if (v == "B" || v == "b")
                o.server.variant = q4729sim::Variant::B;
            else
                usageError("--variant wants A or B, not '" + v + "'");
        } else if (a == "--modules") {
            // Kept as text for now: a --variant further along may still change the default that
            // modules without a suffix get.
            o.modules = value();
        } else if (a == "--tcp") {
            o.tcp = true;
            o.tcpPort = number(a, value(), 0, 65535);
        } else if (a == "--link") {
            o.link = value();
            if (o.link.empty())
                usageError("--link wants a path");
        } else if (a == "--no-pace") {
            o.server.paced = false;
        } else if (a == "--baud") {
            o.server.baud = number(a, value(), 50, 4000000);
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--silent") {
            f.silent = true;
        } else if (a == "--error-answers") {
            f.errorAnswers = true;
        } else if (a == "--no-echo") {
            f.noEcho = true;
        } else if (a == "--no-line-feed") {
            f.noLineFeed = true;
        } else if (a == "--garbage") {
            f.garbage = true;
        } else if (a == "--nul-bytes") {
            f.nulBytes = true;
        } else if (a == "--pause-ms") {
            f.pauseMs = number(a, value(), 0, 60000);
        } else if (a == "--pause-after-echo-ms") {
            f.pauseAfterEchoMs = number(a, value(), 0, 60000);
        } else if (a == "--trickle-ms") {
            f.trickleMs = number(a, value(), 0, 60000);
        } else if (a == "--status-line") {
            // Giving the option sets the optional even when the text is empty, which stays
            // distinct from not giving it at all.
            f.statusLine = value();
        } else if (a == "--noise") {
            f.noise = true;
        } else if (a == "--mismatch") {
            f.mismatchOffset = number(a, value(), -255, 255);
        } else if (a == "--hang-up-after-command") {
            f.hangUpAfterCommand = true;
        } else if (a == "--fail-channel-select") {
            f.failChannelSelect = number(a, value(), 0, 15);
        } else if (a == "--power-cycle-after") {
            // Without this option the field keeps its -1 for never, so 0 remains a usable time.
            f.powerCycleAfterMs = milliseconds(a, value(), 1'000'000);
        } else {
            usageError("unknown option '" + a + "'");
        }
    }
    // Checked after the loop because --tcp may come before or after --link.
    if (o.tcp && !o.link.empty())
        usageError("--link is for a pty, not with --tcp");
    if (!o.modules.empty())
        o.server.modules = parseModules(o.modules, o.server.variant);
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    Options o = parse(argc, argv);
    // Nobody asks a long-running program for its received bytes.
    o.server.recordReceived = false;

    // The serving thread inherits this mask; the signals are taken below.
    sigset_t stopSignals;
    // A signal set has undefined contents until it is initialised, so this must come before the
    // additions.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // Blocking has to happen before the server starts its thread. An unblocked SIGINT would end
    // the process by its default action, and the --link would be left behind. A signal that
    // arrives during startup stays pending and is picked up by sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // By default, writing to a connection whose peer has gone raises SIGPIPE and kills the
    // process; ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Static, so the log callback can use it without capturing it and it outlives the server that
    // calls the callback.
    static std::mutex logMutex;
    if (o.log)
        o.server.log = [](const std::string &text) {
            std::lock_guard<std::mutex> lock(logMutex);
            std::fprintf(stderr, "%s\n", text.c_str());
        };

    // The cast to uint16_t loses nothing, since parse limits the port to 0 through 65535.
    std::unique_ptr<q4729sim::Server> server =
        o.tcp ? q4729sim::Server::startTcp(o.server, static_cast<uint16_t>(o.tcpPort))
              : q4729sim::Server::startPty(o.server, o.link);
    // The reason for a failed start is kept per thread, so it has to be asked for on the thread
    // that made the start call.
    if (!server) {
        std::fprintf(stderr, "q4729-sim: %s\n", q4729sim::Server::startError().c_str());
        return 1;
    }

    // With --tcp 0 the port is known only to the running server, hence port() and not the option.
    // For a pty this is the link path when one was given.
    const std::string where =
        o.tcp ? "127.0.0.1:" + std::to_string(server->port()) : server->deviceName();
    std::printf("%s\n", where.c_str());
    // Standard output is fully buffered when it goes to a pipe, so without the flush a script
    // waiting for this line would see nothing while the program sits in sigwait.
    std::fflush(stdout);
    std::string what = std::string("Q4729") +
                       (o.server.variant == q4729sim::Variant::A ? 'A' : 'B') + " module";
    // With a list, each module may have its own variant, so the single-variant wording is
    // replaced. "0,3:A,5" with the default variant reads "Q4729 modules 0 (B), 3 (A), 5 (B)".
    // Comparing addresses with front() finds the first element, which gets no comma; that works
    // because m is a reference into the vector.
    if (!o.server.modules.empty()) {
        what = "Q4729 modules";
        for (const q4729sim::ModuleOnLine &m : o.server.modules)
            what += std::string(&m == &o.server.modules.front() ? " " : ", ") +
                    std::to_string(m.address) + " (" +
                    (m.variant == q4729sim::Variant::A ? "A" : "B") + ")";
    }
    // With a link the text shows both names, as link -> slave device. The temporary strings behind
    // the c_str() calls live until the whole call has finished.
    std::fprintf(stderr, "q4729-sim: %s on %s%s%s, %s; Ctrl-C ends\n", what.c_str(), where.c_str(),
                 o.link.empty() ? "" : " -> ", o.link.empty() ? "" : server->slaveName().c_str(),
                 o.server.paced ? ("paced at " + std::to_string(o.server.baud) + " baud").c_str()
                                : "not paced");

    int sig = 0;
    // Which signal came makes no difference. The signals stay blocked afterwards, so a second
    // Ctrl-C cannot cut the shutdown short.
    sigwait(&stopSignals, &sig);
    server.reset(); // stops serving and removes the link
    return 0;
}
