// bench_read_channels: reads all 16 channels back through the library, as the
// program does after connecting, against the simulated module at the pace of
// a real 9600-baud line, and compares the wall time with the protocol's
// floor.
//
// Floor of one channel command of n bytes whose answer has m bytes after the
// command line's carriage return reached the module:
//   n x 50 ms                      the paced send (50 ms after every byte)
// + max(0, m x 10/9600 s - 50 ms)  the answer's wire time still to come when
//                                  the send ends (the answer starts when the
//                                  CR arrives, 50 ms before the send ends)
// + 40 ms                          the closing silence
// Echoes of the earlier bytes go out while the send is still pausing.
//
// CPU is this process's user+system time (getrusage) as a share of the wall
// time. By default the simulator runs as a separate process (q4729-sim), so
// its serving thread is not counted; --in-process serves it from a thread
// of this process instead (then its CPU is included).
//
// --device NAME reads from a module that is already served: a serial device,
// or "tcp://HOST:PORT" for one behind a network serial server.
// bench_ser2net.sh beside this file starts q4729-sim and ser2net in front of
// it and runs this program through them.
//
// --mux-back CH ends each round as a read-back of the window's (or a device
// server's ReadAll) does: channel CH selected again for the multiplexer
// output, its exchange counted in the wall time and the floor.
//
// Usage: bench_read_channels [--in-process | --device NAME] [--variant A|B]
//                            [--rounds N] [--mux-back CH]
#include "Q4729SDK.h"
#include "q4729sim/Simulator.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// q4729-sim in a process of its own; its first line of output is the pty.
struct SimProcess {
    pid_t pid = -1;
    std::string device;

    bool start(const char *program, const char *variant)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char *argv[] = {const_cast<char *>(program), const_cast<char *>("--variant"),
                        const_cast<char *>(variant), nullptr};
        const int r = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (r != 0) {
            close(out[0]);
            pid = -1;
            return false;
        }
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            device += c;
        close(out[0]);
        return !device.empty();
    }

    ~SimProcess()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
    }
};

// CR and LF shown as \r and \n, so an answer prints on one line.
std::string printable(const char *text)
{
    std::string out;
    for (; *text; ++text) {
        if (*text == '\r')
            out += "\\r";
        else if (*text == '\n')
            out += "\\n";
        else
            out += *text;
    }
    return out;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: bench_read_channels [--in-process | --device NAME] [--variant A|B] "
                 "[--rounds N] [--mux-back CH]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool inProcess = false;
    std::string device;
    std::string variant = "B";
    int rounds = 1;
    int muxBack = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--in-process")
            inProcess = true;
        else if (a == "--device" && i + 1 < argc)
            device = argv[++i];
        else if (a == "--variant" && i + 1 < argc)
            variant = argv[++i];
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--mux-back" && i + 1 < argc)
            muxBack = std::atoi(argv[++i]);
        else
            return usage();
    }
    if ((variant != "A" && variant != "B") || rounds < 1 || muxBack > 15)
        return usage();
    const int32_t boardType = variant == "A" ? Q4729A_BOARD : Q4729B_BOARD;

    std::unique_ptr<q4729sim::Server> server;
    SimProcess process;
    const char *where;
    if (!device.empty()) {
        where = "given device";
    } else if (inProcess) {
        q4729sim::ServerOptions options;
        options.variant = variant == "A" ? q4729sim::Variant::A : q4729sim::Variant::B;
        server = q4729sim::Server::startPty(options);
        if (!server) {
            std::fprintf(stderr, "simulator: %s\n", q4729sim::Server::startError().c_str());
            return 1;
        }
        device = server->deviceName();
        where = "simulator thread in this process (its CPU counted)";
    } else {
        if (!process.start(Q4729_SIM_PROGRAM, variant.c_str())) {
            std::fprintf(stderr, "cannot start %s\n", Q4729_SIM_PROGRAM);
            return 1;
        }
        device = process.device;
        where = "q4729-sim process";
    }

    Q4729_device dev;
    std::memset(&dev, 0, sizeof dev);
    if (!Q4729_open(&dev, device.c_str(), boardType)) {
        std::fprintf(stderr, "cannot open %s\n", device.c_str());
        return 1;
    }
    std::printf("Reading 16 channels%s, Q4729%s, on %s (%s), %d round(s)\n",
                muxBack >= 0 ? (", then channel " + std::to_string(muxBack) + " selected").c_str() : "",
                variant.c_str(), device.c_str(), where, rounds);
    // The channels of a round, and whether each is read (false: selected only).
    std::vector<std::pair<int, bool>> commands;
    for (int ch = 0; ch < 16; ++ch)
        commands.emplace_back(ch, true);
    if (muxBack >= 0)
        commands.emplace_back(muxBack, false);

    double floorMs = 0, worst = 0;
    int failures = 0;
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const auto &command : commands) {
            const int ch = command.first;
            const auto t0 = Clock::now();
            Q4729_channel_status status;
            status.channel = ch;
            const int ok = Q4729_set_channel(&dev, static_cast<uint8_t>(ch),
                                             command.second ? &status : nullptr);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (!ok || status.channel != ch) {
                ++failures;
                std::printf("channel %2d failed after %.1f ms, answer: \"%s\"\n", ch, ms,
                            printable(Q4729_get_last_answer(&dev)).c_str());
            }
            const int sent = static_cast<int>(std::strlen(dev.command_text));
            const int after = dev.answer_length - (sent - 1); // from the echoed CR on
            const double wire = after * 10.0 * 1000.0 / 9600.0;
            const double floor = sent * 50.0 + (wire > 50.0 ? wire - 50.0 : 0.0) + 40.0;
            floorMs += floor;
            if (ms / floor > worst)
                worst = ms / floor;
        }
    }
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpuMs = (cpuSeconds() - cpu0) * 1000.0;
    Q4729_close(&dev);

    std::printf("wall      %8.1f ms\n", wallMs);
    std::printf("floor     %8.1f ms\n", floorMs);
    std::printf("ratio     %8.3f   (worst command %.3f; target <= 1.05)\n", wallMs / floorMs,
                worst);
    std::printf("cpu       %8.1f ms = %.2f %% of wall (target < 2 %%)\n", cpuMs,
                100.0 * cpuMs / wallMs);
    if (failures)
        std::printf("FAILED    %d channel read(s) did not parse\n", failures);
    return failures ? 1 : 0;
}
