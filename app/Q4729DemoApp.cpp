#include "Q4729DemoApp.h"

#include "ExecutablePath.h"
#include "Q4729DemoFrame.h"
#include "ToolkitSeam.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

wxIMPLEMENT_APP(Q4729DemoApp);

bool Q4729DemoApp::OnInit()
{
    // Every picture of the program is a PNG file.
    wxImage::AddHandler(new wxPNGHandler);

    // The pictures are looked up as "images/..." relative to the current
    // directory: make that the program's own folder, whatever folder it was
    // started from. If the path is unknown the start folder stays.
    wxFileName executable(GetExecutablePath());
    {
        wxLogNull quiet; // a failure here is not reported
        wxSetWorkingDirectory(executable.GetPath(wxPATH_GET_VOLUME));
    }

    InstallToolkitStyle();
    Q4729DemoFrame *frame = new Q4729DemoFrame(nullptr);
    frame->Show(true);
    return true;
}
