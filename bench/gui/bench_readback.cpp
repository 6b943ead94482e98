// The window's read-back of all channels against the same read through the
// library alone, on the same simulated module at the pace of a 9600-baud
// line: what the window adds per channel (logging, repainting the row and
// the log between commands).
//
// Both read the sixteen channels with a status record, then select the
// mux-out channel again, as ReadAllChannels does. Rounds alternate, window
// and library, so that a drifting machine speed hits both alike; the figure
// to quote is the median of the per-round ratios.
//
// Run under an X server:
//   xvfb-run -a build/bin/q4729demo_bench_readback [--rounds N]
#include "ApplicationSettings.h"
#include "ExecutablePath.h"
#include "Q4729DemoFrame.h"
#include "ToolkitSeam.h"
#include "q4729sim/Simulator.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The window's frame with the read-back reachable.
class BenchFrame : public Q4729DemoFrame
{
public:
    BenchFrame() : Q4729DemoFrame(nullptr) {}
    using Q4729DemoFrame::m_device;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The library alone: what ReadAllChannels asks of it.
double LibraryRead(Q4729_device *device)
{
    const auto start = Clock::now();
    for (int channel = 0; channel < 16; ++channel)
    {
        Q4729_channel_status status;
        std::memset(&status, 0, sizeof status);
        if (!Q4729_set_channel(device, static_cast<uint8_t>(channel), &status))
            std::fprintf(stderr, "library read of channel %d failed\n", channel);
    }
    Q4729_set_channel(device, 0, nullptr);
    return MsSince(start);
}
} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));

    char home[] = "/tmp/q4729-bench-XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 1;
    setenv("HOME", home, 1);
    wxSetWorkingDirectory(wxFileName(GetExecutablePath()).GetPath());

    q4729sim::ServerOptions options;
    options.variant = q4729sim::Variant::B;
    options.paced = true;
    options.recordReceived = false;
    std::unique_ptr<q4729sim::Server> module = q4729sim::Server::startPty(options);
    if (!module)
    {
        std::fprintf(stderr, "simulator: %s\n", q4729sim::Server::startError().c_str());
        return 1;
    }

    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv))
    {
        std::fprintf(stderr, "cannot start the toolkit: no X server? Run under xvfb-run -a\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    {
        ApplicationSettings settings;
        settings.m_deviceId = wxString::FromUTF8(module->deviceName().c_str());
        settings.m_boardType = 1;
        settings.Save();
    }

    BenchFrame *frame = new BenchFrame;
    frame->Show(true);
    wxYield();
    if (!frame->ConnectDevice(true))
    {
        std::fprintf(stderr, "the window could not connect\n");
        return 1;
    }
    wxYield(); // the connect's own read-back, due at the first idle time

    std::vector<double> window, library, ratios;
    for (int round = 0; round < rounds; ++round)
    {
        const auto start = Clock::now();
        frame->ReadAllChannels();
        window.push_back(MsSince(start));
        // The same handle, through the library alone.
        library.push_back(LibraryRead(&frame->m_device));
        ratios.push_back(window.back() / library.back());
        std::printf("round %d: window %.1f ms, library %.1f ms, ratio %.3f\n", round + 1,
                    window.back(), library.back(), ratios.back());
        std::fflush(stdout);
    }
    std::printf("16-channel read-back, median of %d rounds: window %.1f ms, library %.1f ms, "
                "ratio %.3f (per channel +%.1f ms)\n",
                rounds, Median(window), Median(library), Median(ratios),
                (Median(window) - Median(library)) / 16.0);

    frame->ConnectDevice(false);
    frame->Destroy();
    wxYield();
    wxTheApp->OnExit();
    wxEntryCleanup();
    module.reset();
    wxFileName::Rmdir(wxString::FromUTF8(home), wxPATH_RMDIR_RECURSIVE);
    return 0;
}
