// Writes pictures of the main window, the settings dialog and the about box
// as they look on screen, for a person to look at:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/q4729demo_screenshot [folder]
//
// gives <folder>/main-window.png, settings-dialog.png and about-box.png
// (default folder: the current one). Needs ImageMagick's "import" to grab
// the screen. Uses a throw-away settings store.
#include "AboutDialog.h"
#include "ToolkitSeam.h"
#include "ExecutablePath.h"
#include "Q4729DemoFrame.h"
#include "SettingsDialogImpl.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
class ScreenshotApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxImage::AddHandler(new wxPNGHandler);
        InstallToolkitStyle();
        return true;
    }
};

void Settle(int ms)
{
    wxStopWatch watch;
    while (watch.Time() < ms)
    {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        while (wxTheApp->ProcessIdle())
        {
        }
        wxMilliSleep(10);
    }
}

bool Grab(wxWindow *window, const wxString &path)
{
    Settle(600);
    const wxRect r = window->GetScreenRect();
    const wxString command = wxString::Format(wxT("import -window root -crop %dx%d+%d+%d +repage %s"),
                                              r.width, r.height, r.x, r.y, path);
    const long rc = wxExecute(command, wxEXEC_SYNC);
    std::printf("%s: %s\n", static_cast<const char *>(path.utf8_str()), rc == 0 ? "written" : "FAILED");
    return rc == 0;
}

// Lets the about box be filled in as the About command does.
class ScreenshotFrame : public Q4729DemoFrame
{
public:
    ScreenshotFrame() : Q4729DemoFrame(nullptr) {}
};
} // namespace

int main(int argc, char **argv)
{
    wxString outDir = argc > 1 ? wxString::FromUTF8(argv[1]) : wxGetCwd();
    outDir = wxFileName::DirName(outDir).GetAbsolutePath();

    char home[] = "/tmp/q4729-screenshot-XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 1;
    setenv("HOME", home, 1);
    wxSetWorkingDirectory(wxFileName(GetExecutablePath()).GetPath());

    wxApp::SetInstance(new ScreenshotApp);
    if (!wxEntryStart(argc, argv))
    {
        std::fprintf(stderr, "cannot start the toolkit: no X server? Run under xvfb-run -a\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);

    bool ok = true;
    ScreenshotFrame *frame = new ScreenshotFrame;
    frame->Move(0, 0);
    frame->Show(true);
    frame->EnsureChannelRows(); // as the window stands once it has built its rows
    frame->WriteLog(wxT("Communication device opened: /dev/ttyS0"), q4729core::LOG_MESSAGE);
    frame->WriteLog(wxT("N0\r\nCH00 PosIn SH=1 P/Z=120 FG=64 CG=2 CFth=30 CGT=1 CFWdt=12\r\n"),
                    q4729core::LOG_ANSWER);
    ok = Grab(frame, outDir + wxT("/main-window.png")) && ok;

    SettingsDialogImpl *settings = new SettingsDialogImpl(frame);
    settings->Move(0, 0);
    settings->Show();
    ok = Grab(settings, outDir + wxT("/settings-dialog.png")) && ok;
    settings->Destroy();

    AboutDialog *about = new AboutDialog(frame);
    about->m_staticTextDemoRevision->SetLabel(wxString(wxT("Q4729Demo Rev. ")) +
                                              wxString::FromAscii(Q4729DEMO_VERSION));
    about->m_staticTextSdkRevision->SetLabel(wxString::FromAscii(Q4729_SW_rev()));
    about->Move(0, 0);
    about->Show();
    ok = Grab(about, outDir + wxT("/about-box.png")) && ok;
    about->Destroy();

    frame->Destroy();
    Settle(100);
    wxTheApp->OnExit();
    wxEntryCleanup();
    wxFileName::Rmdir(wxString::FromUTF8(home), wxPATH_RMDIR_RECURSIVE);
    return ok ? 0 : 1;
}
