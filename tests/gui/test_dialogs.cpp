// The settings dialog and the about box, opened through the main window's
// commands as the operator opens them.
#include "FrameProbe.h"
#include "GuiTestHarness.h"

#include "AboutDialog.h"
#include "ApplicationSettings.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

using q4729test::ModalRecorder;
using q4729test::PumpEvents;

namespace
{

// Drives the settings dialog and the about box through the main window's command ids and checks
// them from inside the modal call. A test opens the window, queues an action with a ModalRecorder
// and then sends the command; the action gets the dialog, reads or fills its controls, and returns
// the id the dialog ends with. The action therefore has to be queued before Command. Once Command
// is back, the tests compare the recorded dialogs, the store on disk and the window's own
// controls. A test that needs stored values saves them before it opens the window.
class DialogTest : public FrameTest
{
};

// The recorder hands over a plain wxDialog, so the cast gives SettingsProbe the type it needs and
// also checks that the command opened the right dialog. The check is an EXPECT because the ASSERT
// macros return without a value and do not compile in a function that returns a reference.
SettingsDialogImpl &AsSettings(wxDialog &dialog)
{
    SettingsDialogImpl *settings = dynamic_cast<SettingsDialogImpl *>(&dialog);
    EXPECT_NE(settings, nullptr) << "not the settings dialog";
    return *settings;
}

// Presses OK as the operator does. The dialog was accepted when no error box
// came up; it then closes with wxID_OK, else the operator gives up (Cancel).
int PressOk(SettingsDialogImpl &dialog, ModalRecorder &modal)
{
    // Counted before the click, because an error box is recorded in the same list as the settings
    // dialog itself. In a refused case the count goes from 1 to 2, and the difference is what
    // tells refusal from acceptance.
    const size_t before = modal.Dialogs().size();
    wxButton *ok = SettingsProbe::Ok(dialog);
    wxCommandEvent click(wxEVT_COMMAND_BUTTON_CLICKED, ok->GetId());
    click.SetEventObject(ok);
    // The hand-made click is handled inside this call, not queued, so a box that the OK handler
    // opens is already in the list when the next line counts again.
    ok->ProcessWindowEvent(click);
    return modal.Dialogs().size() == before ? wxID_OK : wxID_CANCEL;
}

// The store's file as text; empty when there is none.
wxString StoreText()
{
    wxFile file;
    wxString text;
    // wxFile::Open reports a missing file through wxLog, so the file's existence is checked first.
    // A missing store then reads quietly as an empty string.
    if (wxFileExists(q4729test::SettingsStorePath()) && file.Open(q4729test::SettingsStorePath()))
        file.ReadAll(&text);
    return text;
}

// With no store on disk the dialog has to show the load defaults: the Board page in front, the
// second board type, channels 0 to 15, address and mux output 0, both logger switches on. It is
// cancelled so that the last check can show that opening the dialog writes no file.
TEST_F(DialogTest, EmptyStoreOpensOnTheBoardPageWithTheLoadDefaults)
{
    FrameProbe &frame = Open();
    ModalRecorder modal;
    modal.QueueAction([](wxDialog &dialog) {
        SettingsDialogImpl &d = AsSettings(dialog);
        wxNotebook *pages = SettingsProbe::Notebook(d);
        // The checks in a queued action are EXPECTs throughout, as the action returns an int and
        // an ASSERT would not compile in it.
        EXPECT_EQ(pages->GetPageCount(), 3u);
        EXPECT_EQ(pages->GetPageText(0), wxT("Communication"));
        EXPECT_EQ(pages->GetPageText(1), wxT("Board"));
        EXPECT_EQ(pages->GetPageText(2), wxT("Application"));
        EXPECT_EQ(pages->GetSelection(), 1);
        EXPECT_EQ(SettingsProbe::BoardType(d)->GetSelection(), 1);
        EXPECT_EQ(SettingsProbe::BoardType(d)->GetString(0), wxT("Q4729A"));
        EXPECT_EQ(SettingsProbe::BoardType(d)->GetString(1), wxT("Q4729B"));
        EXPECT_EQ(SettingsProbe::DeviceName(d)->GetValue(), wxT(""));
        EXPECT_EQ(SettingsProbe::First(d)->GetValue(), 0);
        EXPECT_EQ(SettingsProbe::Last(d)->GetValue(), 15);
        EXPECT_EQ(SettingsProbe::ModuleAddress(d)->GetValue(), 0);
        EXPECT_EQ(SettingsProbe::MuxOut(d)->GetValue(), 0);
        EXPECT_TRUE(SettingsProbe::LoggerEnabled(d)->GetValue());
        EXPECT_TRUE(SettingsProbe::LoggerVisible(d)->GetValue());
        // Ranges of the four numbers.
        EXPECT_EQ(SettingsProbe::First(d)->GetMax(), 15);
        EXPECT_EQ(SettingsProbe::Last(d)->GetMax(), 15);
        EXPECT_EQ(SettingsProbe::ModuleAddress(d)->GetMax(), 16);
        EXPECT_EQ(SettingsProbe::MuxOut(d)->GetMax(), 15);
        // The cast makes the lambda return int; without it the return type would be the enum that
        // wxID_CANCEL belongs to.
        return static_cast<int>(wxID_CANCEL);
    });
    // 1005 is the Settings item of the Tools menu. The dialog is opened and answered within this
    // call, so the recorder can be read straight after it.
    frame.Command(1005);
    ASSERT_EQ(modal.Dialogs().size(), 1u);
    EXPECT_EQ(modal.Dialogs()[0].title, wxT("Application settings ..."));
    // Nothing pending means the action really ran. Otherwise its checks could be skipped without a
    // failure.
    EXPECT_EQ(modal.Pending(), 0u);
    EXPECT_FALSE(wxFileExists(q4729test::SettingsStorePath()));
}

// Two rules are tried: the device name must hold more than blanks and tabs, and the first channel
// must not lie above the last. The third case has the valid range 3 to 3, so the name alone is at
// fault; the fourth misses the range rule by just one, 5 against 4.
TEST_F(DialogTest, InputChecksRefuseBadInputAndSaveNothing)
{
    const struct
    {
        const char *device;
        int first, last;
        const char *message;
    } cases[] = {
        {"", 0, 15, "Invalid device name"},
        {"    ", 0, 15, "Invalid device name"},
        {" \t ", 3, 3, "Invalid device name"},
        {"/dev/ttyS0", 5, 4, "The first visible channel must be lesser or equal to last visible channel"},
        {"/dev/ttyS0", 15, 0, "The first visible channel must be lesser or equal to last visible channel"},
    };
    FrameProbe &frame = Open();
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.message);
        // A new recorder for each case keeps the positions fixed: the settings dialog is entry 0
        // and its error box entry 1.
        ModalRecorder modal;
        modal.QueueAction([&](wxDialog &dialog) {
            SettingsDialogImpl &d = AsSettings(dialog);
            SettingsProbe::DeviceName(d)->SetValue(wxString::FromUTF8(c.device));
            SettingsProbe::First(d)->SetValue(c.first);
            SettingsProbe::Last(d)->SetValue(c.last);
            // The recorder is captured by reference because PressOk has to count boxes in the very
            // recorder that owns this action. On a refusal it gives wxID_CANCEL, which ends the
            // dialog that stayed open.
            const int result = PressOk(d, modal);
            // The dialog stays as typed.
            EXPECT_EQ(SettingsProbe::DeviceName(d)->GetValue(), wxString::FromUTF8(c.device));
            EXPECT_EQ(SettingsProbe::First(d)->GetValue(), c.first);
            return result;
        });
        frame.Command(1005);
        ASSERT_EQ(modal.Dialogs().size(), 2u);
        const q4729test::RecordedDialog &box = modal.Dialogs()[1];
        EXPECT_EQ(box.className, wxT("wxMessageDialog"));
        EXPECT_EQ(box.title, wxT("Error"));
        EXPECT_EQ(box.message, wxString::FromUTF8(c.message));
        EXPECT_TRUE(box.style & wxICON_ERROR);
        EXPECT_TRUE(box.style & wxOK);
        // Checked after each case, so a refused OK that still wrote the store is pinned to the
        // input that caused it.
        EXPECT_FALSE(wxFileExists(q4729test::SettingsStorePath()));
    }
}

// Follows one accepted dialog to the two places its values go: the store and the running window.
// The device name keeps its leading blanks and loses the trailing blanks and tab, so "
// /dev/ttyUSB1 \t " is stored as "  /dev/ttyUSB1".
TEST_F(DialogTest, OkSavesTrimmingOnlyTrailingBlanksAndTheWindowFollows)
{
    FrameProbe &frame = Open();
    // 3 differs both from the start value 0 and from the 12 entered below, so the last check can
    // tell a field left alone from one that was reset or overwritten.
    frame.m_spinCtrlModuleAddress->SetValue(3);
    ModalRecorder modal;
    modal.QueueAction([&](wxDialog &dialog) {
        SettingsDialogImpl &d = AsSettings(dialog);
        SettingsProbe::DeviceName(d)->SetValue(wxT("  /dev/ttyUSB1 \t "));
        SettingsProbe::BoardType(d)->SetSelection(0);
        // Equal ends are the narrowest range the dialog accepts. Exactly one row, number 6, must
        // stay visible.
        SettingsProbe::First(d)->SetValue(6);
        SettingsProbe::Last(d)->SetValue(6);
        SettingsProbe::ModuleAddress(d)->SetValue(12);
        SettingsProbe::MuxOut(d)->SetValue(11);
        // The two logger switches get opposite values, so that mixing them up on the way to the
        // store or back would fail.
        SettingsProbe::LoggerEnabled(d)->SetValue(true);
        SettingsProbe::LoggerVisible(d)->SetValue(false);
        return PressOk(d, modal);
    });
    frame.Command(1012); // the tool does what the menu item does
    ASSERT_EQ(modal.Dialogs().size(), 1u) << "no error box expected";

    // A fresh object loads the file, so these checks see what was written to disk and not the
    // window's copy.
    ApplicationSettings stored;
    stored.Load();
    EXPECT_EQ(stored.m_deviceId, wxT("  /dev/ttyUSB1"));
    EXPECT_EQ(stored.m_boardType, 0);
    EXPECT_EQ(stored.m_firstVisibleChannel, 6);
    EXPECT_EQ(stored.m_lastVisibleChannel, 6);
    EXPECT_EQ(stored.m_defaultModuleAddress, 12);
    EXPECT_EQ(stored.m_defaultMuxOut, 11);
    EXPECT_TRUE(stored.m_isLoggerEnabled);
    EXPECT_FALSE(stored.m_isLoggerVisible);

    // The main window reloaded the store and applied it at once ...
    EXPECT_EQ(frame.m_settings.m_deviceId, wxT("  /dev/ttyUSB1"));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(3), wxT("Q4729A"));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(frame.m_channelPanels[i]->IsShown(), i == 6) << i;
    EXPECT_FALSE(frame.m_splitter->IsSplit());
    EXPECT_EQ(frame.m_spinCtrlMuxOut->GetValue(), 11);
    // ... except the default module address, which waits for the next start.
    EXPECT_EQ(frame.m_spinCtrlModuleAddress->GetValue(), 3);
}

// The window starts with a usable home folder and HOME is changed while the dialog is open, so
// only the saving fails. The error box must name the full path, and the chosen values must still
// take effect.
TEST_F(DialogTest, SettingsThatCannotBeSavedApplyToThisRunAndTheBoxNamesTheFile)
{
    FrameProbe &frame = Open();
    // Kept as a wxString copy, since the pointer from wxGetenv need not stay valid once the
    // variable is changed.
    const wxString home = wxGetenv(wxT("HOME"));
    ModalRecorder modal;
    modal.QueueAction([&](wxDialog &dialog) {
        SettingsDialogImpl &d = AsSettings(dialog);
        SettingsProbe::DeviceName(d)->SetValue(wxT("/dev/ttyUSB7"));
        SettingsProbe::BoardType(d)->SetSelection(0);
        // From here on the home folder cannot be written.
        wxSetEnv(wxT("HOME"), wxT("/nonexistent/q4729-home"));
        // The result is left unused on purpose. PressOk takes any new box for a refusal, but the
        // box about the failed save does not mean that the input was refused, so the action ends
        // the dialog with wxID_OK itself.
        PressOk(d, modal);
        return static_cast<int>(wxID_OK);
    });
    frame.Command(1012);
    // Restored before the first ASSERT: a failed ASSERT leaves the test at once, and the tests
    // after it would then run with the missing home folder.
    wxSetEnv(wxT("HOME"), home);

    ASSERT_EQ(modal.Dialogs().size(), 2u);
    EXPECT_EQ(modal.Dialogs()[1].title, wxT("Error"));
    EXPECT_EQ(modal.Dialogs()[1].message,
              wxT("The settings could not be saved to /nonexistent/q4729-home/.Q4729Demo.\n"
                  "They apply to this run only."));
    // The window runs with what the operator chose, not with the old store.
    EXPECT_EQ(frame.m_settings.m_deviceId, wxT("/dev/ttyUSB7"));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(3), wxT("Q4729A"));
}

// Apart from the logger's visible switch, each stored value differs from its load default, so a
// field that the dialog fails to fill shows up. 16 is also the top of the module address range.
TEST_F(DialogTest, ReopenedDialogShowsTheStoredValues)
{
    ApplicationSettings stored;
    stored.m_deviceId = wxT("/dev/ttyS2");
    stored.m_boardType = 0;
    stored.m_firstVisibleChannel = 2;
    stored.m_lastVisibleChannel = 13;
    stored.m_defaultModuleAddress = 16;
    stored.m_defaultMuxOut = 4;
    stored.m_isLoggerEnabled = false;
    stored.m_isLoggerVisible = true;
    // Saved before Open, because the window reads the store while it starts.
    stored.Save();

    FrameProbe &frame = Open();
    ModalRecorder modal;
    modal.QueueAction([](wxDialog &dialog) {
        SettingsDialogImpl &d = AsSettings(dialog);
        EXPECT_EQ(SettingsProbe::DeviceName(d)->GetValue(), wxT("/dev/ttyS2"));
        EXPECT_EQ(SettingsProbe::BoardType(d)->GetSelection(), 0);
        EXPECT_EQ(SettingsProbe::First(d)->GetValue(), 2);
        EXPECT_EQ(SettingsProbe::Last(d)->GetValue(), 13);
        EXPECT_EQ(SettingsProbe::ModuleAddress(d)->GetValue(), 16);
        EXPECT_EQ(SettingsProbe::MuxOut(d)->GetValue(), 4);
        EXPECT_FALSE(SettingsProbe::LoggerEnabled(d)->GetValue());
        EXPECT_TRUE(SettingsProbe::LoggerVisible(d)->GetValue());
        return static_cast<int>(wxID_CANCEL);
    });
    frame.Command(1005);
    EXPECT_EQ(modal.Dialogs().size(), 1u);
}

// Edits several fields and cancels. The store is compared as raw text, so a rewrite that changes
// any of it is noticed, and not just a change in the fields that were edited.
TEST_F(DialogTest, CancelAfterEditingChangesNothing)
{
    ApplicationSettings stored;
    stored.m_deviceId = wxT("/dev/ttyS1");
    stored.Save();
    const wxString before = StoreText();

    FrameProbe &frame = Open();
    const wxString status = frame.m_statusBar->GetStatusText(3);
    ModalRecorder modal;
    modal.QueueAction([](wxDialog &dialog) {
        SettingsDialogImpl &d = AsSettings(dialog);
        SettingsProbe::DeviceName(d)->SetValue(wxT("/dev/other"));
        SettingsProbe::BoardType(d)->SetSelection(0);
        SettingsProbe::First(d)->SetValue(3);
        SettingsProbe::MuxOut(d)->SetValue(9);
        SettingsProbe::LoggerVisible(d)->SetValue(false);
        return static_cast<int>(wxID_CANCEL);
    });
    frame.Command(1005);
    EXPECT_EQ(StoreText(), before);
    EXPECT_EQ(frame.m_settings.m_deviceId, wxT("/dev/ttyS1"));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(3), status);
    // Had the edits been applied, row 0 would be hidden by the first channel 3, the splitter
    // closed by the hidden logger, and the mux output would read 9.
    EXPECT_TRUE(frame.m_channelPanels[0]->IsShown());
    EXPECT_TRUE(frame.m_splitter->IsSplit());
    EXPECT_EQ(frame.m_spinCtrlMuxOut->GetValue(), 0);
}

// Pins labels and tool tips letter by letter, so a change of wording in the dialog has to be made
// here as well. Sizes are checked against lower bounds only, as the theme has a say in the real
// ones.
TEST_F(DialogTest, SettingsDialogLayoutTexts)
{
    FrameProbe &frame = Open();
    ModalRecorder modal;
    modal.QueueAction([](wxDialog &dialog) {
        SettingsDialogImpl &d = AsSettings(dialog);
        EXPECT_TRUE(d.HasFlag(wxRESIZE_BORDER));
        EXPECT_GE(d.GetMinSize().GetWidth(), 250);
        EXPECT_GE(d.GetMinSize().GetHeight(), 150);
        EXPECT_EQ(SettingsProbe::DeviceName(d)->GetToolTipText(),
                  wxT("The communication device name (e.g. /dev/ttyS0 for Linux or COM1 for Windows )"));
        EXPECT_EQ(SettingsProbe::BoardType(d)->GetToolTipText(), wxT("Select the board type"));
        EXPECT_EQ(SettingsProbe::First(d)->GetToolTipText(), wxT("The first visible channel"));
        EXPECT_EQ(SettingsProbe::Last(d)->GetToolTipText(), wxT("The last visible channel"));
        EXPECT_EQ(SettingsProbe::ModuleAddress(d)->GetToolTipText(), wxT("The default module address"));
        EXPECT_EQ(SettingsProbe::MuxOut(d)->GetToolTipText(),
                  wxT("The default mux output channel index"));
        EXPECT_EQ(SettingsProbe::LoggerEnabled(d)->GetLabel(), wxT("Enabled"));
        EXPECT_EQ(SettingsProbe::LoggerEnabled(d)->GetToolTipText(), wxT("Enable/Disable Loggin"));
        EXPECT_EQ(SettingsProbe::LoggerVisible(d)->GetLabel(), wxT("Visible"));
        EXPECT_EQ(SettingsProbe::LoggerVisible(d)->GetToolTipText(), wxT("Show/Hide Logger window"));
        EXPECT_EQ(SettingsProbe::First(d)->GetSize().GetWidth() >= 50, true);
        return static_cast<int>(wxID_CANCEL);
    });
    frame.Command(1005);
    EXPECT_EQ(modal.Dialogs().size(), 1u);
}

TEST_F(DialogTest, AboutBoxShowsBothRevisionsAndTheLogo)
{
    FrameProbe &frame = Open();
    ModalRecorder modal;
    modal.QueueAction([](wxDialog &dialog) {
        AboutDialog *about = dynamic_cast<AboutDialog *>(&dialog);
        EXPECT_NE(about, nullptr);
        // EXPECT_NE does not stop the action, so it has to leave by itself before the null pointer
        // is used.
        if (about == nullptr)
            return static_cast<int>(wxID_OK);
        EXPECT_EQ(about->m_staticTextDemoRevision->GetLabel(),
                  wxT("Q4729Demo Rev. " Q4729_VERSION));
        EXPECT_EQ(about->m_staticTextSdkRevision->GetLabel(), wxString::FromAscii(Q4729_SW_rev()));
        // The line above ties the label to what the library reports; this one ties it to a fixed
        // text, so that linking a library of another revision fails here.
        EXPECT_EQ(about->m_staticTextSdkRevision->GetLabel(), wxT("Q4729SDK Rev. 1.1"));
        EXPECT_EQ(about->m_staticTextTitle->GetLabel(), wxT("VELK Q4729 Demo"));
        EXPECT_EQ(about->m_staticTextTitle->GetForegroundColour(), wxColour(0, 0, 160));
        EXPECT_TRUE(about->m_bitmapLogo->GetBitmap().IsOk());
        EXPECT_EQ(about->m_hyperlinkWebSite->GetURL(), wxString::FromAscii(Q4729DEMO_WEB_SITE));
        EXPECT_EQ(about->m_hyperlinkWebSite->GetLabel(), wxString::FromAscii(Q4729DEMO_WEB_SITE));
        return static_cast<int>(wxID_OK);
    });
    frame.Command(1006);
    ASSERT_EQ(modal.Dialogs().size(), 1u);
    EXPECT_EQ(modal.Dialogs()[0].title, wxT("VELK Q4729 demo "));

    // The tool opens the same box.
    modal.QueueAnswer(wxID_OK);
    frame.Command(1013);
    // The recorder still holds the first box, so the one opened by the tool is entry 1 and the
    // count is 2.
    ASSERT_EQ(modal.Dialogs().size(), 2u);
    EXPECT_EQ(modal.Dialogs()[1].title, wxT("VELK Q4729 demo "));
}

// The window opens in its usual folder with its pictures, and only then does the working directory
// change. It is thus the about box alone that looks for its logo and finds none; it must still
// open and show its texts.
TEST_F(DialogTest, AboutBoxOpensWithoutImagesFolder)
{
    FrameProbe &frame = Open();
    // CreateTempFileName creates a file to reserve a unique name. The file is removed and a folder
    // takes over the name.
    const wxString empty = wxFileName::CreateTempFileName(q4729test::TestHome() + wxT("/noimg"));
    wxRemoveFile(empty);
    ASSERT_TRUE(wxMkdir(empty));
    ASSERT_TRUE(wxSetWorkingDirectory(empty));

    ModalRecorder modal;
    modal.QueueAction([](wxDialog &dialog) {
        AboutDialog *about = dynamic_cast<AboutDialog *>(&dialog);
        EXPECT_NE(about, nullptr);
        if (about != nullptr)
        {
            EXPECT_FALSE(about->m_bitmapLogo->GetBitmap().IsOk());
            EXPECT_EQ(about->m_staticTextDemoRevision->GetLabel(),
                      wxT("Q4729Demo Rev. " Q4729_VERSION));
        }
        return static_cast<int>(wxID_OK);
    });
    frame.Command(1006);
    EXPECT_EQ(modal.Dialogs().size(), 1u);
    // The working directory belongs to the whole process, so it goes back to the program's folder,
    // where images/ is, before the empty folder is removed.
    wxSetWorkingDirectory(q4729test::ProgramDir());
    wxRmdir(empty);
}

} // namespace
