// The window's read-back of all channels against the same read through the
// library alone, on the same simulated module at the pace of a 9600-baud
// line: what the window adds per channel (logging, showing the values in the
// row, repainting the row and the log between commands).
//
// Two cases, each against the library alone:
//   changed   - the module holds values other than those the rows show, in
//               every round (as after a connect, or after the module was set
//               from elsewhere): every control of every row changes;
//   unchanged - the same read once more: the rows already show the values.
// Both read the sixteen channels with a status record, then select the
// mux-out channel again, as ReadAllChannels does. Within a round the window
// and the library take turns, so that a drifting machine speed hits both
// alike; the figures to quote are the medians of the per-round ratios.
// After each of the window's reads (untimed) every row must show what the
// module holds, or the bench stops with the difference.
//
// Beside the whole read, the module's side of it (when the module is
// simulated in this process): the time from the end of one command line (its
// carriage return) to the first byte of the next, per channel. The library
// spends it waiting for the answer and the line to fall silent; the window's
// surplus over that is its own work between commands.
//
// Run under an X server:
//   xvfb-run -a build/bin/q4729demo_bench_readback [--rounds N]
// or against a module served elsewhere (readback_module.h), the only way in
// the build for Windows, where bench/win/bench_wine.py runs it under Wine:
//   q4729demo_bench_readback --device NAME [--rounds N]
//
// The rounds here are not the first read-back of a freshly started window.
// That one, the operator's first, is measured by bench_window.py
// --first-readback, on the real program; this program then serves its
// module (--serve, below) and reads it through the library alone.
#include "ApplicationSettings.h"
#include "ChannelPanelImpl.h"
#include "ExecutablePath.h"
#include "Q4729DemoFrame.h"
#include "ToolkitSeam.h"
#include "readback_module.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class BenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxImage::AddHandler(new wxPNGHandler);
        InstallToolkitStyle();
        return true;
    }
};

// The window's frame with the read-back and its rows reachable.
class BenchFrame : public Q4729DemoFrame
{
public:
    BenchFrame() : Q4729DemoFrame(nullptr) {}
    using Q4729DemoFrame::m_channelPanels;
    using Q4729DemoFrame::m_device;
};

// What a row's controls show.
class RowValues : public ChannelPanelImpl
{
public:
    using ChannelPanelImpl::ControlValues;
};

// True when every row shows what the module holds in `round`; a read-back
// that left a row behind must not pass as a fast one.
bool RowsShowModule(BenchFrame &frame, const BenchModule &module, int round)
{
    bool all = true;
    for (int channel = 0; channel < 16; ++channel)
    {
        const BenchChannelValues v = module.HeldValues(round, channel);
        q4729core::ChannelValues held;
        held[q4729core::PARAM_CFD_THRESHOLD] = v.cfdThreshold;
        held[q4729core::PARAM_CFD_WIDTH] = v.cfdWidth;
        held[q4729core::PARAM_POLE_ZERO] = v.poleZero;
        held[q4729core::PARAM_FINE_GAIN] = v.fineGain;
        held[q4729core::PARAM_SHAPING_TIME] = v.shapingTime;
        held[q4729core::PARAM_COARSE_GAIN] = v.coarseGain;
        held[q4729core::PARAM_COARSE_GAIN_TIMING] = v.gainOfTiming;
        held[q4729core::PARAM_INPUT_POLARITY] = v.inputNegative;
        held[q4729core::PARAM_OUTPUT] = v.outputFlag;
        const auto controlValues = &RowValues::ControlValues;
        const q4729core::ChannelValues shown = (frame.m_channelPanels[channel]->*controlValues)();
        for (int param = 0; param < q4729core::PARAM_COUNT; ++param)
        {
            if (shown[param] != held[param])
            {
                std::fprintf(stderr, "round %d: row %d shows %d in column %d, the module holds %d\n",
                             round + 1, channel, shown[param], param + 1, held[param]);
                all = false;
            }
        }
    }
    return all;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The library alone: what ReadAllChannels asks of it.
void LibraryRead(Q4729_device *device)
{
    for (int channel = 0; channel < 16; ++channel)
    {
        Q4729_channel_status status;
        std::memset(&status, 0, sizeof status);
        if (!Q4729_set_channel(device, static_cast<uint8_t>(channel), &status))
            std::fprintf(stderr, "library read of channel %d failed\n", channel);
    }
    Q4729_set_channel(device, 0, nullptr);
}

// One read on the module's side: its length, and the time from each command
// line's carriage return to the next line's first byte.
struct Read
{
    double ms = 0;
    std::vector<double> gaps;
};

template <typename Run>
Read Measure(BenchModule &module, Run run)
{
    module.ClearReceived();
    Read read;
    const auto start = Clock::now();
    run();
    read.ms = MsSince(start);
    read.gaps = module.CommandGaps();
    return read;
}

struct Case
{
    explicit Case(const char *caseName) : name(caseName) {}

    const char *name;
    std::vector<double> window, library, ratios, windowGaps, libraryGaps;

    void Add(int round, const Read &w, const Read &l)
    {
        window.push_back(w.ms);
        library.push_back(l.ms);
        ratios.push_back(w.ms / l.ms);
        windowGaps.insert(windowGaps.end(), w.gaps.begin(), w.gaps.end());
        libraryGaps.insert(libraryGaps.end(), l.gaps.begin(), l.gaps.end());
        std::printf("round %d, %-9s: window %.1f ms, library %.1f ms, ratio %.3f\n", round + 1,
                    name, w.ms, l.ms, ratios.back());
        std::fflush(stdout);
    }

    void Print() const
    {
        std::printf("%-9s values: window %.1f ms, library %.1f ms, ratio %.3f (per channel +%.1f ms)",
                    name, Median(window), Median(library), Median(ratios),
                    (Median(window) - Median(library)) / 16.0);
        if (!windowGaps.empty() && !libraryGaps.empty())
            std::printf("; command end to next command: window %.1f ms, library %.1f ms",
                        Median(windowGaps), Median(libraryGaps));
        std::printf("\n");
    }
};
} // namespace

BenchChannelValues BenchValues(int round, int channel)
{
    const int set = round % 2;
    BenchChannelValues values;
    values.cfdThreshold = 100 + 50 * set + channel;
    values.cfdWidth = 200 - 50 * set + channel;
    values.poleZero = 120 + 40 * set + channel;
    values.fineGain = 100 + 20 * set + channel / 4;
    values.coarseGain = 1 + set;
    values.shapingTime = 2 - set;
    values.gainOfTiming = 1 + 2 * set;
    values.inputNegative = 1 - set;
    values.outputFlag = set;
    return values;
}

// Connects the window and measures `rounds` rounds; 0 when every round
// left the rows showing what the module holds.
int RunRounds(BenchFrame &frame, BenchModule &module, int rounds)
{
    wxYield();
    if (!frame.ConnectDevice(true))
    {
        std::fprintf(stderr, "the window could not connect\n");
        return 1;
    }
    wxYield(); // the connect's own read-back, due at the first idle time

    Case changed("changed"), unchanged("unchanged");
    int status = 0;
    for (int round = 0; round < rounds; ++round)
    {
        if (!module.ChangeValues(round, &frame.m_device))
        {
            status = 1;
            break;
        }
        const Read windowChanged = Measure(module, [&] { frame.ReadAllChannels(); });
        const bool changedShown = RowsShowModule(frame, module, round);
        const Read libraryChanged = Measure(module, [&] { LibraryRead(&frame.m_device); });
        changed.Add(round, windowChanged, libraryChanged);
        const Read windowSame = Measure(module, [&] { frame.ReadAllChannels(); });
        const bool sameShown = RowsShowModule(frame, module, round);
        const Read librarySame = Measure(module, [&] { LibraryRead(&frame.m_device); });
        unchanged.Add(round, windowSame, librarySame);
        if (!changedShown || !sameShown)
        {
            status = 1;
            break;
        }
    }
    if (status == 0)
    {
        std::printf("16-channel read-back, medians of %d rounds:\n", rounds);
        changed.Print();
        unchanged.Print();
    }

    return status;
}

// --library-read --device NAME: one read-back through the library alone,
// without the toolkit, of a module served elsewhere and timed on its side
// (bench_wine.py: the library's floor under Wine, beside the native one).
int LibraryReadOnce(const char *name)
{
    Q4729_device device;
    std::memset(&device, 0, sizeof device);
    if (!Q4729_open(&device, name, 1))
    {
        std::fprintf(stderr, "cannot open %s\n", name);
        return 1;
    }
    LibraryRead(&device);
    Q4729_close(&device);
    return 0;
}

#ifndef _WIN32
// --serve: the module of bench_window.py --first-readback, a simulated
// Q4729B on a pty, its name on the first line of standard output; then one
// request a line on standard input, one answer a line on standard output:
//   values R     the channels take the settings of round R (BenchValues)
//   clear        forget what was received so far
//   library      read the channels through the library alone, as the
//                window's read-back does, on a handle of its own; answers
//                as wait does
//   wait S       wait at most S seconds for a whole read-back since the last
//                clear: "readback MS GAP GAP ..." (ReadBackSpan: the span
//                and the sixteen command-end-to-next-command gaps, in ms),
//                or "timeout"
//   quit
int Serve()
{
    std::unique_ptr<BenchModule> module = StartSimulatedModule();
    if (!module)
        return 1;
    std::printf("%s\n", module->DeviceName().c_str());
    std::fflush(stdout);
    const auto answerSpan = [&module](double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        double ms = 0;
        std::vector<double> gaps;
        while (!module->ReadBackSpan(ms, gaps))
        {
            if (Clock::now() > deadline)
            {
                std::printf("timeout\n");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("readback %.3f", ms);
        for (double gap : gaps)
            std::printf(" %.3f", gap);
        std::printf("\n");
    };
    char request[128];
    while (std::fgets(request, sizeof request, stdin) != nullptr)
    {
        int round = 0;
        double seconds = 0;
        if (std::sscanf(request, "values %d", &round) == 1)
        {
            module->ChangeValues(round, nullptr);
            std::printf("ok\n");
        }
        else if (std::strncmp(request, "clear", 5) == 0)
        {
            module->ClearReceived();
            std::printf("ok\n");
        }
        else if (std::strncmp(request, "library", 7) == 0)
        {
            module->ClearReceived();
            Q4729_device device;
            std::memset(&device, 0, sizeof device);
            if (!Q4729_open(&device, module->DeviceName().c_str(), 1))
                std::printf("cannot open %s\n", module->DeviceName().c_str());
            else
            {
                LibraryRead(&device);
                Q4729_close(&device);
                answerSpan(1);
            }
        }
        else if (std::sscanf(request, "wait %lf", &seconds) == 1)
            answerSpan(seconds);
        else if (std::strncmp(request, "quit", 4) == 0)
            break;
        else
            std::printf("unknown request\n");
        std::fflush(stdout);
    }
    return 0;
}
#endif

int main(int argc, char **argv)
{
    // As the program's own entry point does: no assertion boxes in a build
    // without debugging.
    wxDISABLE_DEBUG_SUPPORT();

#ifndef _WIN32
    if (argc == 2 && std::strcmp(argv[1], "--serve") == 0)
        return Serve();
#endif
    if (argc == 4 && std::strcmp(argv[1], "--library-read") == 0 &&
        std::strcmp(argv[2], "--device") == 0)
        return LibraryReadOnce(argv[3]);
    int rounds = 5;
    std::string device;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--device") == 0)
            device = argv[i + 1];
    }

#ifdef _WIN32
    // The settings go to the registry of the Wine prefix the bench runs in.
    if (device.empty())
    {
        std::fprintf(stderr, "usage: q4729demo_bench_readback --device NAME [--rounds N]\n");
        return 2;
    }
    std::unique_ptr<BenchModule> module = ServedModule(device);
#else
    char home[] = "/tmp/q4729-bench-XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 1;
    setenv("HOME", home, 1);
    // The session log files go with the rest of the throw-away home.
    unsetenv("XDG_STATE_HOME");
    std::unique_ptr<BenchModule> module =
        device.empty() ? StartSimulatedModule() : ServedModule(device);
    if (!module)
        return 1;
#endif
    wxSetWorkingDirectory(wxFileName(GetExecutablePath()).GetPath(wxPATH_GET_VOLUME));

    wxApp::SetInstance(new BenchApp);
#ifdef _WIN32
    const bool started = wxEntryStart(::GetModuleHandle(nullptr));
#else
    const bool started = wxEntryStart(argc, argv);
#endif
    if (!started)
    {
        std::fprintf(stderr, "cannot start the toolkit: no X server? Run under xvfb-run -a\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    {
        ApplicationSettings settings;
        settings.m_deviceId = wxString::FromUTF8(module->DeviceName().c_str());
        settings.m_boardType = 1;
        settings.Save();
    }

    // The rounds run from the event loop, as the operator's read-back runs
    // from a menu or button handler: the window's yields then hand over to
    // a loop that is running, as they do in the program (without one, the
    // Windows toolkit would not paint at all between commands).
    BenchFrame *frame = new BenchFrame;
    frame->Show(true);
    int status = 0;
    wxTheApp->CallAfter([&] {
        status = RunRounds(*frame, *module, rounds);
        wxTheApp->ExitMainLoop();
    });
    wxTheApp->MainLoop();

    frame->ConnectDevice(false);
    frame->Destroy();
    wxYield();
    wxTheApp->OnExit();
    wxEntryCleanup();
    module.reset();
#ifndef _WIN32
    wxFileName::Rmdir(wxString::FromUTF8(home), wxPATH_RMDIR_RECURSIVE);
#endif
    return status;
}
