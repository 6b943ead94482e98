/*
 * Starts the toolkit in a throwaway home folder, runs the GoogleTest suite inside it and takes
 * both down again. ModalRecorder plays the operator: its hook takes one action from the front of a
 * queue for a modal dialog and keeps a record of that dialog. main never calls OnRun, so a test
 * gets its events and idle work by pumping. The home path is fixed before the toolkit starts, and
 * the file and settings helpers build their paths on it.
 */
#include "GuiTestHarness.h"
#include "ApplicationSettings.h"
#include "ToolkitSeam.h"

#include <gtest/gtest.h>

#include <fstream>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#ifndef Q4729_TEST_PROGRAM_DIR
#error "Q4729_TEST_PROGRAM_DIR must name the build's program folder"
#endif

namespace
{
wxString s_home;

class HarnessApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxImage::AddHandler(new wxPNGHandler);
        InstallToolkitStyle();
        return true;
    }
};

// ADD_FAILURE_AT is not fatal: the test runs on after the assert, and the failure is reported at
// the toolkit's file and line, not at the test's.
void FailingAssertHandler(const wxString &file, int line, const wxString &func,
                          const wxString &cond, const wxString &msg)
{
    ADD_FAILURE_AT(static_cast<const char *>(file.utf8_str()), line)
        << "toolkit assert in " << func.utf8_str() << "(): " << cond.utf8_str() << " "
        << msg.utf8_str();
}
} // namespace

namespace q4729test
{

// The toolkit asks the latest registered hook first. Enter here never returns wxID_NONE, so with
// two recorders alive the newer one answers and the older one sees nothing.
ModalRecorder::ModalRecorder()
{
    Register();
}

ModalRecorder::~ModalRecorder()
{
    Unregister();
}

void ModalRecorder::QueueAnswer(int id)
{
    m_queue.push_back([id](wxDialog &) { return id; });
}

void ModalRecorder::QueueFile(const wxString &path)
{
    // The path is captured by value because the action runs later, when the dialog opens.
    m_queue.push_back([path](wxDialog &dialog) {
        wxFileDialog *fileDialog = dynamic_cast<wxFileDialog *>(&dialog);
        EXPECT_NE(fileDialog, nullptr) << "a file was queued for a dialog that is no wxFileDialog";
        // EXPECT_NE only records the failure, and ASSERT_NE cannot be used in a function that
        // returns a value, so this return keeps the null pointer from being used.
        if (fileDialog == nullptr)
            return static_cast<int>(wxID_CANCEL);
        fileDialog->SetPath(path);
        return static_cast<int>(wxID_OK);
    });
}

void ModalRecorder::QueueAction(Action action)
{
    m_queue.push_back(std::move(action));
}

void ModalRecorder::Clear()
{
    m_queue.clear();
    m_dialogs.clear();
}

int ModalRecorder::Enter(wxDialog *dialog)
{
    RecordedDialog record;
    record.className = dialog->GetClassInfo() ? dialog->GetClassInfo()->GetClassName() : wxT("");
    record.title = dialog->GetTitle();
    wxMessageDialog *messageDialog = dynamic_cast<wxMessageDialog *>(dialog);
    if (messageDialog != nullptr)
    {
        record.message = messageDialog->GetMessage();
        record.style = messageDialog->GetMessageDialogStyle();
    }

    // Recorded before the answer runs, so dialogs opened by an action come
    // after the one that opened them.
    const size_t index = m_dialogs.size();
    m_dialogs.push_back(record);

    int answer = wxID_OK;
    if (!m_queue.empty())
    {
        // Taken off the queue before it runs: an action that opens another dialog re-enters Enter,
        // which must find the next entry at the front.
        Action action = std::move(m_queue.front());
        m_queue.pop_front();
        answer = action(*dialog);
    }
    else if (messageDialog != nullptr && (record.style & wxYES_NO) && !(record.style & wxOK))
    {
        answer = wxID_YES;
    }
    // Reached by index, not by a reference kept from above, because nested dialogs may have grown
    // the vector and moved its elements.
    m_dialogs[index].answer = answer;
    // wxID_NONE would mean "show it for real"; never wait for a person.
    return answer == wxID_NONE ? static_cast<int>(wxID_CANCEL) : answer;
}

void ModalRecorder::Exit(wxDialog *)
{
}

void PumpEvents(int ms)
{
    wxStopWatch watch;
    do
    {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        // ProcessIdle returns true while a handler asks for more idle time. The time limit is not
        // looked at in here, so a handler that keeps asking holds the pump.
        while (wxTheApp->ProcessIdle())
        {
        }
        if (ms > 0)
            wxMilliSleep(5);
    } while (watch.Time() < ms);
}

// The condition is asked once more after the last pump, so one that comes true during it still
// counts, and one that has lapsed by then gives false.
bool PumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    wxStopWatch watch;
    while (!done() && watch.Time() < timeoutMs)
        PumpEvents(20);
    PumpEvents(100);
    return done();
}

wxString TestHome()
{
    return s_home;
}

wxString WriteTestFile(const std::string &name, const std::string &bytes)
{
    const wxString path = TestHome() + wxT("/") + wxString::FromUTF8(name.c_str());
    std::ofstream out(path.fn_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

wxString ProgramDir()
{
    return wxString::FromUTF8(Q4729_TEST_PROGRAM_DIR);
}

wxString SettingsStorePath()
{
    return ApplicationSettings::StorePath();
}

void ClearSettingsStore()
{
    if (wxFileExists(SettingsStorePath()))
        wxRemoveFile(SettingsStorePath());
    // The window's remembered size and sash, so each test starts afresh.
    const wxString state = TestHome() + wxT("/.local/state/Q4729Demo/window.ini");
    if (wxFileExists(state))
        wxRemoveFile(state);
}

} // namespace q4729test

int main(int argc, char **argv)
{
    // Goes first because it takes GoogleTest's own flags out of argv before the toolkit reads it.
    testing::InitGoogleTest(&argc, argv);

    // A writable array, since mkdtemp puts the real name in place of the X characters.
    char homeTemplate[] = "/tmp/q4729-gui-test-XXXXXX";
    if (mkdtemp(homeTemplate) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("HOME", homeTemplate, 1);
    s_home = wxString::FromUTF8(homeTemplate);
    if (chdir(Q4729_TEST_PROGRAM_DIR) != 0)
    {
        std::perror("chdir " Q4729_TEST_PROGRAM_DIR);
        return 1;
    }

    // Set before wxEntryStart, which then uses this application object; wxEntryCleanup deletes it.
    wxApp::SetInstance(new HarnessApp);
    if (!wxEntryStart(argc, argv))
    {
        std::fprintf(stderr, "cannot start the toolkit: no X server? Run under xvfb-run -a\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxSetAssertHandler(FailingAssertHandler);
    // SetActiveTarget hands back the previous target, which the caller then owns.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    const int result = RUN_ALL_TESTS();

    wxTheApp->OnExit();
    wxEntryCleanup();
    wxFileName::Rmdir(wxString::FromUTF8(homeTemplate), wxPATH_RMDIR_RECURSIVE);
    return result;
}
