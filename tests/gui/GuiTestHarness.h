#ifndef Q4729_GUI_TEST_HARNESS_H
#define Q4729_GUI_TEST_HARNESS_H

// Test harness for tests that need the toolkit (library q4729_gui_harness).
//
// Linking q4729_gui_harness gives a test program its main(), which, before
// any test runs:
//   - points HOME at a fresh, empty temporary folder (removed at exit), so
//     the settings store (ApplicationSettings::StorePath(), in HOME) is
//     never the operator's own;
//   - makes the build's program folder (build/bin) the current directory,
//     so "images/..." resolves as it does for the program itself;
//   - starts the toolkit (wxEntryStart with a plain wxApp, then OnInit),
//     registers the PNG image handler, and sends the toolkit's log to
//     standard error instead of message boxes;
//   - installs an assert handler that fails the running test with the
//     toolkit's assert message;
// and after the tests shuts the toolkit down again (OnExit, wxEntryCleanup).
// It needs an X server: run the program under xvfb-run -a (DISPLAY is taken
// from the environment). Without one it prints why and fails.
//
// Modal dialogs and message boxes never wait for a person: create a
// ModalRecorder in the test. While it lives, every modal dialog shown with
// ShowModal (message boxes, file dialogs, the program's own dialogs) is
// recorded and answered instead of shown:
//
//   q4729test::ModalRecorder modal;
//   modal.QueueAnswer(wxID_CANCEL);          // next dialog returns wxID_CANCEL
//   modal.QueueFile("/tmp/commands.txt");    // next dialog, a wxFileDialog,
//                                            // returns wxID_OK with that path
//   modal.QueueAction([](wxDialog &d) {      // next dialog: do something with
//       ...; return wxID_OK; });             // it, then return a result
//   frame->DoSomething();
//   ASSERT_EQ(modal.Dialogs().size(), 1u);
//   EXPECT_EQ(modal.Dialogs()[0].title, "Error");
//   EXPECT_EQ(modal.Dialogs()[0].message, "Invalid device name");
//
// With the queue empty a dialog is answered wxID_OK (wxID_YES for a message
// box that has Yes / No buttons and no OK button).
//
// An action runs while the dialog is "open": it may set controls, send
// events to them (a click on the dialog's OK button runs its OK handler and
// the toolkit's OK processing) and may itself cause further modal dialogs,
// which are recorded and answered from the same queue.

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/string.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace q4729test
{

// One modal dialog as it was shown.
struct RecordedDialog
{
    wxString className; // the toolkit's class name, e.g. "wxMessageDialog"
    wxString title;     // the dialog's title (a message box's caption)
    wxString message;   // a message box's message; empty for other dialogs
    long style = 0;     // a message box's style (wxOK, wxICON_ERROR, ...)
    int answer = 0;     // what ShowModal returned
};

class ModalRecorder : public wxModalDialogHook
{
public:
    using Action = std::function<int(wxDialog &)>;

    ModalRecorder();
    ~ModalRecorder() override;

    void QueueAnswer(int id);
    void QueueFile(const wxString &path);
    void QueueAction(Action action);

    const std::vector<RecordedDialog> &Dialogs() const { return m_dialogs; }
    // Number of answers still queued.
    size_t Pending() const { return m_queue.size(); }
    void Clear();

protected:
    int Enter(wxDialog *dialog) override;
    void Exit(wxDialog *dialog) override;

private:
    std::deque<Action> m_queue;
    std::vector<RecordedDialog> m_dialogs;
};

// Handles pending events and idle processing for about `ms` milliseconds
// (at least one round), so windows get painted, sized and laid out.
void PumpEvents(int ms = 0);

// Pumps events until `done` holds, for at most `timeoutMs` milliseconds;
// then about 100 ms more, so that what came with it settles (sizes, the
// first paint). Returns `done`'s last answer.
bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// The temporary HOME of this test program.
wxString TestHome();

// A file in TestHome() holding exactly these bytes; its path.
wxString WriteTestFile(const std::string &name, const std::string &bytes);

// The build's program folder (current directory at start).
wxString ProgramDir();

// Removes the settings store, so the next Load sees an empty one.
void ClearSettingsStore();

// Path of the settings store file (ApplicationSettings::StorePath(), in the
// temporary HOME).
wxString SettingsStorePath();

} // namespace q4729test

#endif // Q4729_GUI_TEST_HARNESS_H
