// How the log's cost grows with its size: appends 1,000, 10,000 and 100,000
// lines through Q4729DemoFrame::WriteLog (the pane and the session log file)
// and prints, at each size, the median cost of one more append and how much
// the process's resident memory grew, in all and per line, against the
// amount of text held.
//
// Run under an X server, from anywhere (it finds the pictures itself):
//   xvfb-run -a build/bin/q4729demo_bench_writelog [--sizes 1000,10000,100000]
#include "ExecutablePath.h"
#include "Q4729DemoFrame.h"
#include "ToolkitSeam.h"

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
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

class BenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxImage::AddHandler(new wxPNGHandler);
        return true;
    }
};

// What a module answer looks like in the log.
wxString Line(long i)
{
    return wxString::Format(wxT("C%ld\r\nCH%02ld PosIn SH=1 P/Z=120 FG=64 CG=2 CFth=30 CGT=1 CFWdt=12 StrOn"),
                            i % 256, i % 16);
}
} // namespace

int main(int argc, char **argv)
{
    std::vector<long> sizes = {1000, 10000, 100000};
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--sizes") == 0)
        {
            sizes.clear();
            for (char *p = std::strtok(argv[i + 1], ","); p; p = std::strtok(nullptr, ","))
                sizes.push_back(std::atol(p));
        }

    // A throw-away settings store; pictures from the program folder.
    char home[] = "/tmp/q4729-bench-XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 1;
    setenv("HOME", home, 1);
    wxSetWorkingDirectory(wxFileName(GetExecutablePath()).GetPath());

    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv))
    {
        std::fprintf(stderr, "cannot start the toolkit: no X server? Run under xvfb-run -a\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    InstallToolkitStyle();
    delete wxLog::SetActiveTarget(new wxLogStderr);

    Q4729DemoFrame *frame = new Q4729DemoFrame(nullptr);
    frame->Show(true);
    wxYield();

    const long rssStart = ResidentKiB();
    size_t textBytes = 0;
    long written = 0;
    std::printf("%10s %16s %16s %14s %14s %14s\n", "lines", "median ms/line", "max ms/line",
                "text KiB", "RSS growth KiB", "RSS B/line");
    for (long target : sizes)
    {
        while (written < target - 50)
        {
            const wxString line = Line(written++);
            textBytes += line.length();
            frame->WriteLog(line, q4729core::LOG_ANSWER);
        }
        // The cost of one more append at this size: median of 50.
        std::vector<double> costs;
        while (written < target)
        {
            const wxString line = Line(written++);
            textBytes += line.length();
            const auto start = std::chrono::steady_clock::now();
            frame->WriteLog(line, q4729core::LOG_ANSWER);
            costs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::sort(costs.begin(), costs.end());
        const long growth = ResidentKiB() - rssStart;
        std::printf("%10ld %16.3f %16.3f %14zu %14ld %14.0f\n", written, costs[costs.size() / 2],
                    costs.back(), textBytes / 1024, growth, growth * 1024.0 / written);
        std::fflush(stdout);
    }

    frame->Destroy();
    wxYield();
    wxTheApp->OnExit();
    wxEntryCleanup();
    wxFileName::Rmdir(wxString::FromUTF8(home), wxPATH_RMDIR_RECURSIVE);
    return 0;
}
