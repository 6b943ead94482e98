// The main window as built at start-up: menus, tools, status bar, splitter,
// the "Misc" page, the logo, pictures, the logger, the view settings and the
// idle due checks.
#include "FrameProbe.h"
#include "GuiTestHarness.h"

#include "AllChannelPanelImpl.h"
#include "ApplicationSettings.h"

#include <gtest/gtest.h>

#include <wx/file.h>
#include <wx/textfile.h>
#include <wx/regex.h>
#include <wx/clipbrd.h>
#include <wx/accel.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/statbmp.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

using q4729test::PumpEvents;
using q4729test::PumpUntil;

namespace
{

// Checks the main window as a running whole, reading its controls through FrameProbe and driving
// it by command ids, hand-made events and real key strokes. What the window reads at start, such
// as stored settings, the working directory or the environment, is set up before it is opened.
// PumpEvents then lets painting, idle work and queued events happen before a result is read. Due
// times run on a test clock that moves only when a test advances it. A test that ends the
// fixture's window itself clears m_frame, so that no pointer to a dead window is left.
class MainWindowTest : public FrameTest
{
protected:
    wxString LogText() { return m_frame->m_richTextLog->GetValue(); }
};

// Gives the shortcut that wxWidgets parsed from the item's label, as text, or an empty string for
// an item without one.
wxString Accelerator(wxMenuItem *item)
{
    wxAcceleratorEntry *entry = item->GetAccel();
    if (entry == nullptr)
        return wxString();
    const wxString text = entry->ToString();
    // GetAccel returns a new object that the caller owns, so it is deleted once its text has been
    // taken.
    delete entry;
    return text;
}

// Finds each item by its id and compares it with one row of the table, including the menu it sits
// in. Export and Download have to start disabled, and Connect is the one check item.
TEST_F(MainWindowTest, MenusHoldTheirItemsWithShortcutsHelpAndStartStates)
{
    FrameProbe &frame = Open();
    ASSERT_EQ(frame.m_menubar->GetMenuCount(), 3u);
    EXPECT_EQ(frame.m_menubar->GetMenuLabel(0), wxT("&File"));
    EXPECT_EQ(frame.m_menubar->GetMenuLabel(1), wxT("&Tools"));
    EXPECT_EQ(frame.m_menubar->GetMenuLabel(2), wxT("&Help"));

    const struct
    {
        int menu;
        int id;
        const char *label;
        const char *accel;
        const char *help;
        wxItemKind kind;
        bool enabled;
    } items[] = {
        {0, 1001, "&Quit", "Alt+F4", "Quit the application", wxITEM_NORMAL, true},
        {1, 1002, "&Connect", "Ctrl+C", "Connect to device", wxITEM_CHECK, true},
        {1, 1003, "&Export ...", "Ctrl+X", "Export channel 0 data to other channels", wxITEM_NORMAL,
         false},
        {1, 1004, "&Download ...", "Ctrl+D", "Downloads a whole command file to the board.",
         wxITEM_NORMAL, false},
        {1, 1005, "&Settings...", "Ctrl+S", "Setup application settings", wxITEM_NORMAL, true},
        {2, 1006, "&About ...", "F1", "Show info about this application", wxITEM_NORMAL, true},
    };
    for (const auto &c : items)
    {
        SCOPED_TRACE(c.label);
        wxMenuItem *item = frame.m_menubar->FindItem(c.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetMenu(), frame.m_menubar->GetMenu(c.menu));
        // The label still holds the shortcut after a tab, as in "&Quit\tAlt+F4". The next line
        // checks separately that this part was understood as a key.
        EXPECT_EQ(item->GetItemLabel(), wxString(c.label) + wxT("\t") + c.accel);
        EXPECT_EQ(Accelerator(item), wxString(c.accel));
        EXPECT_EQ(item->GetHelp(), wxString(c.help));
        EXPECT_EQ(item->GetKind(), c.kind);
        EXPECT_EQ(item->IsEnabled(), c.enabled);
        if (item->IsCheckable())
        {
            EXPECT_FALSE(item->IsChecked());
        }
    }
    // The members must refer to the very items in the menu, because code that enables or checks
    // them goes through these pointers.
    EXPECT_EQ(frame.m_menuItemConnect->GetId(), 1002);
    EXPECT_EQ(frame.m_menuItemExport->GetId(), 1003);
    EXPECT_EQ(frame.m_menuItemDownload->GetId(), 1004);

    // Tools menu: Connect, Export, Download, separator, Settings.
    wxMenu *tools = frame.m_menubar->GetMenu(1);
    ASSERT_EQ(tools->GetMenuItemCount(), 5u);
    EXPECT_TRUE(tools->FindItemByPosition(3)->IsSeparator());
}

// The tools have ids of their own, 1008 to 1013, apart from the menu items' 1001 to 1006. They are
// checked first by id for their texts and states, then by position for their order.
TEST_F(MainWindowTest, ToolBarHoldsItsToolsInOrderWithPicturesAndStartStates)
{
    FrameProbe &frame = Open();
    EXPECT_EQ(frame.m_toolBar->GetId(), 1007);
    EXPECT_EQ(frame.m_toolBar->GetName(), wxT("toolbar"));
    EXPECT_TRUE(frame.m_toolBar->HasFlag(wxTB_HORIZONTAL | wxTB_TEXT));
    EXPECT_EQ(frame.m_toolBar->GetToolBitmapSize(), wxSize(32, 32));

    const struct
    {
        int id;
        const char *label;
        const char *help;
        wxItemKind kind;
        bool enabled;
    } tools[] = {
        {1008, "Quit", "Quit the application", wxITEM_NORMAL, true},
        {1009, "Connect", "Connect to the device", wxITEM_CHECK, true},
        {1010, "Export", "Export channel 0 data to other channels", wxITEM_NORMAL, false},
        {1011, "Download", "Downloads a whole command file to the board.", wxITEM_NORMAL, false},
        {1012, "Settings", "Setup application settings", wxITEM_NORMAL, true},
        {1013, "About", "Show info about this application", wxITEM_NORMAL, true},
    };
    for (const auto &c : tools)
    {
        SCOPED_TRACE(c.label);
        const wxToolBarToolBase *tool = frame.m_toolBar->FindById(c.id);
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->GetLabel(), wxString(c.label));
        EXPECT_EQ(tool->GetShortHelp(), wxString(c.help));
        EXPECT_EQ(tool->GetLongHelp(), wxString(c.help));
        EXPECT_EQ(tool->GetKind(), c.kind);
        EXPECT_EQ(tool->IsEnabled(), c.enabled);
        EXPECT_TRUE(tool->GetNormalBitmap().IsOk());
        EXPECT_FALSE(tool->IsToggled());
    }

    // Order, with separators; the logo comes last, after a stretchable space.
    const int expected[] = {1008, wxID_SEPARATOR, 1009, 1010, 1011, wxID_SEPARATOR,
                            1012, wxID_SEPARATOR, 1013};
    // At least this many and not exactly, because the stretchable space and the logo may follow
    // the nine positions listed.
    ASSERT_GE(frame.m_toolBar->GetToolsCount(), WXSIZEOF(expected));
    for (size_t i = 0; i < WXSIZEOF(expected); ++i)
    {
        const wxToolBarToolBase *tool = frame.m_toolBar->GetToolByPos(static_cast<int>(i));
        if (expected[i] == wxID_SEPARATOR)
            EXPECT_TRUE(tool->IsSeparator()) << "position " << i;
        else
            EXPECT_EQ(tool->GetId(), expected[i]) << "position " << i;
    }
    EXPECT_FALSE(frame.m_buttonSend->IsEnabled());
}

// The pictures come from images/ in the program's folder; none of them is
// the empty stand-in for a missing file.
bool HasInk(const wxBitmap &bitmap)
{
    // One pixel that is not fully transparent is enough. A picture without an alpha channel counts
    // as soon as it has a pixel, and one of zero size never enters the loops and gives false.
    const wxImage image = bitmap.ConvertToImage();
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (!image.HasAlpha() || image.GetAlpha(x, y) > 0)
                return true;
    return false;
}

TEST_F(MainWindowTest, PicturesComeFromTheImagesFolder)
{
    FrameProbe &frame = Open();
    for (int id = 1008; id <= 1013; ++id)
        EXPECT_TRUE(HasInk(frame.m_toolBar->FindById(id)->GetNormalBitmap())) << id;
    // The page refers to picture 0, the only one in the notebook's 16 x 16 image list.
    EXPECT_EQ(frame.m_notebookLower->GetPageImage(0), 0);
    ASSERT_NE(frame.m_notebookLower->GetImageList(), nullptr);
    EXPECT_EQ(frame.m_notebookLower->GetImageList()->GetImageCount(), 1);
    EXPECT_EQ(frame.m_notebookLower->GetImageList()->GetSize(), wxSize(16, 16));
#if defined(__WXGTK__)
    ASSERT_NE(frame.m_logo, nullptr);
    EXPECT_TRUE(HasInk(frame.m_logo->GetBitmap()));
#endif
}

// Here the working directory changes before the window is built, so that the tool bar, the
// notebook tab and the logo all miss their pictures. The window must come up complete in
// everything else.
TEST_F(MainWindowTest, StartWithoutImagesFolderStillShowsTheWindow)
{
    // The temporary file only reserves a unique name; it is removed and an empty folder is made
    // under that name.
    const wxString empty = wxFileName::CreateTempFileName(q4729test::TestHome() + wxT("/noimg"));
    wxRemoveFile(empty);
    ASSERT_TRUE(wxMkdir(empty));
    ASSERT_TRUE(wxSetWorkingDirectory(empty));

    FrameProbe &frame = Open();
    EXPECT_TRUE(frame.IsShown());
    EXPECT_EQ(frame.m_notebookLower->GetPageCount(), 1u);
    EXPECT_EQ(frame.m_notebookLower->GetPageImage(0), -1); // no tab picture
    EXPECT_EQ(frame.m_logo, nullptr);                       // no logo
    for (int id = 1008; id <= 1013; ++id)
    {
        ASSERT_NE(frame.m_toolBar->FindById(id), nullptr);
        const wxBitmap &bitmap = frame.m_toolBar->FindById(id)->GetNormalBitmap();
        // A tool without its picture may hold either an invalid bitmap or a fully transparent one.
        // Both count as no picture, and the tool itself must exist.
        EXPECT_TRUE(!bitmap.IsOk() || !HasInk(bitmap)) << id;
    }
    EXPECT_EQ(frame.m_statusBar->GetStatusText(0), wxT("Q4729Demo " Q4729_VERSION));
    wxRmdir(empty);
}

// Without a store the variant field shows Q4729B, the load default. Fields 1 and 2 stay empty as
// long as nothing has happened.
TEST_F(MainWindowTest, StatusBarHasFourFieldsProgramVersionAndVariant)
{
    FrameProbe &frame = Open();
    EXPECT_EQ(frame.m_statusBar->GetFieldsCount(), 4);
    EXPECT_EQ(frame.m_statusBar->GetName(), wxT("status_line"));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(0), wxT("Q4729Demo " Q4729_VERSION));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(1), wxT(""));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(2), wxT(""));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(3), wxT("Q4729B"));
    EXPECT_EQ(frame.GetTitle(), wxT("VELK Q4729 demo"));
    EXPECT_EQ(frame.GetId(), 1000);
    EXPECT_EQ(frame.GetName(), wxT("frame"));
}

// Values are saved before the window opens and must show in its controls without the settings
// dialog being used. Each one differs from its load default.
TEST_F(MainWindowTest, StoredVariantAndDefaultsShowAtStart)
{
    ApplicationSettings stored;
    stored.m_boardType = 0;
    stored.m_defaultModuleAddress = 16;
    stored.m_defaultMuxOut = 9;
    stored.Save();

    FrameProbe &frame = Open();
    EXPECT_EQ(frame.m_statusBar->GetStatusText(3), wxT("Q4729A"));
    EXPECT_EQ(frame.m_spinCtrlModuleAddress->GetValue(), 16);
    EXPECT_EQ(frame.m_spinCtrlMuxOut->GetValue(), 9);
}

TEST_F(MainWindowTest, SplitterIsHorizontalWithSashAt300AndGrowthGoesToTheUpperPane)
{
    FrameProbe &frame = Open();
    // The splitter gets its sash position at its first idle time, so events have to run before the
    // position is read.
    PumpEvents(100);
    EXPECT_TRUE(frame.m_splitter->IsSplit());
    EXPECT_EQ(frame.m_splitter->GetSplitMode(), wxSPLIT_HORIZONTAL);
    EXPECT_EQ(frame.m_splitter->GetWindow1(), frame.m_panelUpper);
    EXPECT_EQ(frame.m_splitter->GetWindow2(), frame.m_panelLower);
    EXPECT_EQ(frame.m_splitter->GetSashPosition(), 300);
    // Gravity 1.0 hands the whole change in height to the upper pane. The resize below proves it:
    // with 100 pixels more, the lower pane keeps its height and the upper one gains all 100.
    EXPECT_DOUBLE_EQ(frame.m_splitter->GetSashGravity(), 1.0);
    EXPECT_EQ(frame.m_splitter->GetMinimumPaneSize(), 1);
    EXPECT_TRUE(frame.m_splitter->HasFlag(wxSP_3D));

    const int lowerHeight = frame.m_panelLower->GetSize().GetHeight();
    const int upperHeight = frame.m_panelUpper->GetSize().GetHeight();
    frame.SetSize(frame.GetSize() + wxSize(0, 100));
    PumpEvents(200);
    EXPECT_EQ(frame.m_panelLower->GetSize().GetHeight(), lowerHeight);
    EXPECT_EQ(frame.m_panelUpper->GetSize().GetHeight(), upperHeight + 100);
}

// The layout's sash goes in once, at the splitter's first idle time; after
// that the sash stays where the operator puts it, whatever idle events come.
TEST_F(MainWindowTest, SashIsPutInPlaceOnceThenLeftWhereTheOperatorMovesIt)
{
    FrameProbe &frame = Open();
    PumpEvents(100);
    ASSERT_EQ(frame.m_splitter->GetSashPosition(), 300);
    // 250 differs from the layout's 300, so a second placement of the sash would be seen.
    frame.m_splitter->SetSashPosition(250);
    for (int i = 0; i < 5; ++i)
    {
        // An idle event is sent to the splitter directly, and the pump adds whatever real ones
        // come. Five rounds show that it is not just the first one that leaves the sash alone.
        wxIdleEvent idle;
        frame.m_splitter->ProcessWindowEvent(idle);
        PumpEvents(50);
    }
    EXPECT_EQ(frame.m_splitter->GetSashPosition(), 250);
}

// Pages are compared by window pointer as well as by title, so swapped pages fail even if their
// titles are right.
TEST_F(MainWindowTest, NotebooksHoldTheirPages)
{
    FrameProbe &frame = Open();
    ASSERT_EQ(frame.m_notebookUpper->GetPageCount(), 2u);
    EXPECT_EQ(frame.m_notebookUpper->GetPageText(0), wxT("Channels"));
    EXPECT_EQ(frame.m_notebookUpper->GetPageText(1), wxT("Misc"));
    EXPECT_EQ(frame.m_notebookUpper->GetSelection(), 0);
    EXPECT_EQ(frame.m_notebookUpper->GetPage(0), frame.m_channelsPage);
    ASSERT_EQ(frame.m_notebookLower->GetPageCount(), 1u);
    EXPECT_EQ(frame.m_notebookLower->GetPageText(0), wxT("Logger"));
    EXPECT_EQ(frame.m_notebookLower->GetPage(0), frame.m_loggerPage);
    EXPECT_TRUE(frame.m_richTextLog->IsEditable() == false);

    // Sixteen channel rows and the "All" row, in that order.
    ASSERT_EQ(frame.m_channelsSizer->GetItemCount(), 17u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(frame.m_channelsSizer->GetItem(i)->GetWindow(), frame.m_channelPanels[i]);
    EXPECT_EQ(frame.m_channelsSizer->GetItem(16)->GetWindow(), frame.m_allChannelsPanel);
}

// The two spin controls differ on purpose: the module address goes up to 16 and stops at its ends,
// while the mux output ends at 15 and wraps round.
TEST_F(MainWindowTest, MiscPageControlsRangesAndTips)
{
    FrameProbe &frame = Open();
    wxSpinCtrl *address = frame.m_spinCtrlModuleAddress;
    wxSpinCtrl *mux = frame.m_spinCtrlMuxOut;
    EXPECT_EQ(address->GetId(), 1014);
    EXPECT_EQ(address->GetMin(), 0);
    EXPECT_EQ(address->GetMax(), 16);
    EXPECT_FALSE(address->HasFlag(wxSP_WRAP));
    EXPECT_EQ(address->GetToolTipText(), wxT("The module address"));
    EXPECT_EQ(mux->GetId(), 1015);
    EXPECT_EQ(mux->GetMin(), 0);
    EXPECT_EQ(mux->GetMax(), 15);
    EXPECT_TRUE(mux->HasFlag(wxSP_WRAP));
    EXPECT_EQ(mux->GetToolTipText(), wxT("Set the channel id for the multiplexed output"));
    EXPECT_EQ(frame.m_textCtrlDirectCommand->GetId(), 1016);
    EXPECT_TRUE(frame.m_textCtrlDirectCommand->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_EQ(frame.m_textCtrlDirectCommand->GetToolTipText(),
              wxT("Type a command and press enter to send "));
    EXPECT_EQ(frame.m_buttonSend->GetId(), 1017);
    EXPECT_EQ(frame.m_buttonSend->GetLabel(), wxT("Send"));
    EXPECT_EQ(frame.m_buttonSend->GetToolTipText(), wxT("Sends the direct command to the board"));

    // The labels, top to bottom.
    wxSizer *grid = frame.m_miscPage->GetSizer();
    // Three rows of two items each, the label first. The label of a row is therefore item row * 2,
    // which gives 0, 2 and 4.
    ASSERT_EQ(grid->GetItemCount(), 6u);
    const char *labels[] = {"Module address:  ", "Mux out:  ", "Direct command:  "};
    for (int row = 0; row < 3; ++row)
    {
        wxStaticText *label = wxDynamicCast(grid->GetItem(row * 2)->GetWindow(), wxStaticText);
        // wxDynamicCast gives null when the item is not a static text, so this has to hold before
        // the label is read.
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetLabel(), wxString(labels[row]));
        EXPECT_TRUE(label->GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
    }
}

// Keys typed into the spin controls: mux out wraps round, the module
// address stops at its ends.
TEST_F(MainWindowTest, SpinKeysWrapMuxOutAndStopModuleAddressAtItsEnds)
{
    FrameProbe &frame = Open();
    // The spin controls are on the "Misc" page. It must be in front and the window raised, because
    // the simulated keys go to whatever has the focus on the screen.
    frame.m_notebookUpper->SetSelection(1);
    frame.Raise();
    PumpEvents(200);

    const struct
    {
        // A pointer to member, so that the table names the control without needing the window;
        // frame.*(c.spin) turns it into the control.
        wxSpinCtrl *FrameProbe::*spin;
        int start;
        int key;
        int expected;
    } cases[] = {
        {&FrameProbe::m_spinCtrlMuxOut, 15, WXK_UP, 0},
        {&FrameProbe::m_spinCtrlMuxOut, 0, WXK_DOWN, 15},
        {&FrameProbe::m_spinCtrlMuxOut, 7, WXK_UP, 8},
        {&FrameProbe::m_spinCtrlModuleAddress, 16, WXK_UP, 16},
        {&FrameProbe::m_spinCtrlModuleAddress, 0, WXK_DOWN, 0},
        {&FrameProbe::m_spinCtrlModuleAddress, 15, WXK_UP, 16},
    };
    wxUIActionSimulator sim;
    for (const auto &c : cases)
    {
        wxSpinCtrl *spin = frame.*(c.spin);
        spin->SetValue(c.start);
        spin->SetFocus();
        // The focus change has to be through before the key is sent, and the key handled before
        // the value is read, hence a pump on either side.
        PumpEvents(100);
        sim.Char(c.key);
        PumpEvents(150);
        EXPECT_EQ(spin->GetValue(), c.expected)
            << "id " << spin->GetId() << " from " << c.start << " key " << c.key;
    }
}

// Real shortcut keys, pressed while a control has the focus: each runs its
// command once, except the text-editing keys in a text field, a spin
// control's text or the log, which edit there as everywhere on the desktop.
// The device name cannot be opened, so a connect shows exactly one box.
TEST_F(MainWindowTest, ShortcutKeysRunTheirCommandOnceExceptEditKeysInTextFields)
{
    ApplicationSettings stored;
    // Opening this path fails, so a connect ends in an error box. That box is the visible sign
    // that the command ran, and the window stays unconnected for the next case.
    stored.m_deviceId = wxT("/nonexistent/q4729-port");
    stored.Save();
    FrameProbe &frame = Open();
    frame.m_notebookUpper->SetSelection(1);
    frame.Raise();
    frame.m_spinCtrlMuxOut->SetFocus();
    PumpEvents(300);

    const struct
    {
        // Plain pointers will do here, since the same window stays open through every case.
        wxWindow *focus;
        int key;
        int modifiers;
        const char *caption; // of the one box the key brings up; null: none
    } cases[] = {
        {frame.m_spinCtrlMuxOut, WXK_F1, wxMOD_NONE, "VELK Q4729 demo "},
        {frame.m_richTextLog, WXK_F1, wxMOD_NONE, "VELK Q4729 demo "},
        {frame.m_notebookUpper, 'c', wxMOD_CONTROL, "Error"},
        {frame.m_buttonSend, 'c', wxMOD_CONTROL, "Error"},
        {frame.m_spinCtrlModuleAddress, 'c', wxMOD_CONTROL, nullptr},
        {frame.m_spinCtrlModuleAddress, 'x', wxMOD_CONTROL, nullptr},
        {frame.m_textCtrlDirectCommand, 'c', wxMOD_CONTROL, nullptr},
        {frame.m_textCtrlDirectCommand, 'x', wxMOD_CONTROL, nullptr},
        {frame.m_richTextLog, 'c', wxMOD_CONTROL, nullptr},
    };
    wxUIActionSimulator sim;
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.caption != nullptr ? c.caption : "no box");
        SCOPED_TRACE(c.focus->GetClassInfo()->GetClassName());
        // Set up before the key is sent, so that a modal box is recorded and answered instead of
        // waiting for an operator. A new recorder per case keeps earlier boxes out of the count.
        q4729test::ModalRecorder modal;
        c.focus->SetFocus();
        PumpEvents(200);
        sim.Char(c.key, c.modifiers);
        PumpEvents(300);
        // An exact count catches both faults: a shortcut that does nothing gives 0, and one
        // handled by the menu and again by the focused control gives 2.
        ASSERT_EQ(modal.Dialogs().size(), c.caption != nullptr ? 1u : 0u);
        if (c.caption != nullptr)
        {
            EXPECT_EQ(modal.Dialogs()[0].title, wxString::FromUTF8(c.caption));
        }
    }
    EXPECT_FALSE(frame.m_connected);
}

// Ctrl+Q quits from wherever the focus is: a text field, a spin field and
// the log keep only their editing keys.
TEST_F(MainWindowTest, CtrlQQuitsWhereverTheFocusIs)
{
    const struct
    {
        const char *what;
        // A function instead of a pointer, because each case opens a new window and its controls
        // do not exist yet when the table is made. The lambdas state their return type since the
        // members have different classes.
        wxWindow *(*focus)(FrameProbe &frame);
    } cases[] = {
        {"pages", [](FrameProbe &f) -> wxWindow * { return f.m_notebookUpper; }},
        {"command field", [](FrameProbe &f) -> wxWindow * { return f.m_textCtrlDirectCommand; }},
        {"spin field", [](FrameProbe &f) -> wxWindow * { return f.m_spinCtrlMuxOut; }},
        {"log", [](FrameProbe &f) -> wxWindow * { return f.m_richTextLog; }},
    };
    wxUIActionSimulator sim;
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        FrameProbe &frame = Open();
        frame.m_notebookUpper->SetSelection(1);
        frame.Raise();
        c.focus(frame)->SetFocus();
        PumpEvents(200);
        // Watches for any box on the way out: quitting must not ask or report anything.
        q4729test::ModalRecorder modal;
        sim.Char('q', wxMOD_CONTROL);
        PumpEvents(300);
        EXPECT_TRUE(modal.Dialogs().empty());
        // The window may be deleted by now, so only its address is looked up in the list of
        // top-level windows and nothing is read through it.
        const bool closed = wxTopLevelWindows.Find(m_frame) == nullptr;
        EXPECT_TRUE(closed);
        if (closed)
            m_frame = nullptr;
        else
        {
            m_frame->Destroy();
            m_frame = nullptr;
            // Destroy only schedules the deletion of a top-level window. The pump lets it happen
            // before the next case opens its own.
            PumpEvents(50);
        }
    }
}

// Ctrl+C on selected text of the command field copies it.
TEST_F(MainWindowTest, CopyKeyInTheCommandFieldCopiesTheSelection)
{
    FrameProbe &frame = Open();
    frame.m_notebookUpper->SetSelection(1);
    frame.Raise();
    frame.m_textCtrlDirectCommand->ChangeValue(wxT("N5"));
    frame.m_textCtrlDirectCommand->SetFocus();
    frame.m_textCtrlDirectCommand->SelectAll();
    PumpEvents(200);
    q4729test::ModalRecorder modal;
    wxUIActionSimulator sim;
    sim.Char('c', wxMOD_CONTROL);
    PumpEvents(300);
    EXPECT_TRUE(modal.Dialogs().empty());
    // Ctrl+C is the Connect shortcut too. No box and no link show that the field took the key for
    // itself.
    EXPECT_FALSE(frame.m_connected);
    wxTextDataObject copied;
    ASSERT_TRUE(wxTheClipboard->Open());
    const bool got = wxTheClipboard->GetData(copied);
    // Closed before the ASSERT below, which leaves the test on failure and would otherwise keep
    // the clipboard open.
    wxTheClipboard->Close();
    ASSERT_TRUE(got);
    EXPECT_EQ(copied.GetText(), wxT("N5"));
}

// Where the tool bar gets no erase events (GTK), the logo is a control
// behind a stretchable space: it must follow the right end on resizing.
TEST_F(MainWindowTest, LogoStaysAtTheRightEndWhenResized)
{
    FrameProbe &frame = Open();
#if defined(__WXGTK__)
    ASSERT_NE(frame.m_logo, nullptr);
    // -1 means that no width has been measured yet, so the first round has nothing to compare
    // with.
    int gap = -1;
    // Widths at which every tool fits (narrower, the tool bar overflows).
    for (int width : {800, 1000, 860, 1200})
    {
        frame.SetSize(wxSize(width, 600));
        PumpEvents(200);
        const int right = frame.m_toolBar->GetClientSize().GetWidth();
        const wxRect logo = frame.m_logo->GetRect();
        // Unscaled: the control is the picture's size (GTK may add a pixel).
        EXPECT_GE(logo.GetWidth(), frame.m_logo->GetBitmap().GetWidth());
        EXPECT_LE(logo.GetWidth(), frame.m_logo->GetBitmap().GetWidth() + 2);
        // The space between the logo and the tool bar's right end. It must lie between 0 and 16
        // pixels and be the same at each width; a logo that stayed in place would show a gap
        // growing with the window.
        const int thisGap = right - logo.GetRight();
        EXPECT_GE(thisGap, 0) << width;
        EXPECT_LE(thisGap, 16) << width;
        if (gap >= 0)
        {
            EXPECT_EQ(thisGap, gap) << "logo moved against the right end at width " << width;
        }
        gap = thisGap;
    }
#else
    GTEST_SKIP() << "the logo is painted by the erase handler here";
#endif
}

// ---- Size, position and sash across runs ----------------------------------

TEST_F(MainWindowTest, StartSizeShowsAWholeChannelRow)
{
    FrameProbe &frame = Open();
    PumpEvents(200);
    // Fits a 1280 x 800 screen, and the first row's buttons are in view.
    EXPECT_LE(frame.GetSize().x, 1280);
    EXPECT_LE(frame.GetSize().y, 760);
    // Row and page have different parents, so both rectangles are taken in screen coordinates to
    // make their right edges comparable.
    const wxRect page = frame.m_channelsPage->GetScreenRect();
    const wxRect read = frame.m_channelPanels[0]->GetScreenRect();
    EXPECT_LE(read.GetRight(), page.GetRight()) << "the row's Read button is cut off";
}

TEST_F(MainWindowTest, SizeAndSashAreRememberedForTheNextStart)
{
    FrameProbe &first = Open();
    first.SetSize(wxSize(1010, 660));
    PumpEvents(200);
    first.m_splitter->SetSashPosition(260);
    PumpEvents(200);
    // The size and sash are read back after the pump instead of being taken as requested, because
    // the window manager or the layout may have adjusted them.
    const wxSize size = first.GetSize();
    const int sash = first.m_splitter->GetSashPosition();
    // The first window has to be gone before the second is made, so that what it leaves behind for
    // the next start is on disk. Destroy is deferred, hence the pump.
    first.Destroy();
    m_frame = nullptr;
    PumpEvents(100);

    FrameProbe &second = Open();
    PumpEvents(300);
    EXPECT_EQ(second.GetSize(), size);
    EXPECT_EQ(second.m_splitter->GetSashPosition(), sash);
    // Kept apart from the settings store.
    EXPECT_TRUE(wxFileExists(q4729test::TestHome() + wxT("/.local/state/Q4729Demo/window.ini")));
    wxFile store;
    wxString text;
    if (wxFileExists(q4729test::SettingsStorePath()) && store.Open(q4729test::SettingsStorePath()))
        store.ReadAll(&text);
    // Looks for traces of the window state in the settings store. Without a store the text stays
    // empty and the check holds as well.
    EXPECT_EQ(text.Find(wxT("Persistent")), wxNOT_FOUND);
}

// ---- Session log file -----------------------------------------------------

TEST_F(MainWindowTest, EveryLogLineGoesTimeStampedToTheSessionLogFile)
{
    FrameProbe &frame = Open();
    // One entry with a line break inside must give two lines in the file, each with its own time
    // stamp and its own "answer" mark.
    frame.WriteLog(wxT("N5\r\nCH 5 CFth=120"), q4729core::LOG_ANSWER);
    frame.WriteLog(wxT("Communication device closed"), q4729core::LOG_MESSAGE);
    const wxString path = wxString::FromUTF8(frame.m_sessionLog.Path().c_str());
    ASSERT_TRUE(path.StartsWith(q4729test::TestHome() + wxT("/.local/state/Q4729Demo/")));
    EXPECT_TRUE(wxDateTime::Now().Format(wxT("%Y-%m-%d.log")) == wxFileName(path).GetFullName());
    wxTextFile file(path);
    ASSERT_TRUE(file.Open());
    ASSERT_GE(file.GetLineCount(), 3u);
    const size_t n = file.GetLineCount();
    // Matches date, time of day and three digits of milliseconds, followed by one blank.
    const wxString stamp = wxT("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ");
    const struct
    {
        // Counted from the end, because the start messages come first in the file. With n lines, 3
        // gives index n - 3, the third line from the last.
        size_t fromEnd;
        // Two blanks follow "answer" and one follows "message", so that the texts line up in one
        // column. The string is used as part of a regular expression, so it must not hold special
        // characters.
        const wxChar *rest;
    } lines[] = {{3, wxT("answer  N5")}, {2, wxT("answer  CH 5 CFth=120")},
                 {1, wxT("message Communication device closed")}};
    for (const auto &l : lines)
    {
        const wxString line = file.GetLine(n - l.fromEnd);
        EXPECT_TRUE(wxRegEx(stamp + l.rest + wxT("$")).Matches(line)) << line;
    }
}

TEST_F(MainWindowTest, ASessionLogThatCannotBeWrittenIsSaidOnceAndTheProgramGoesOn)
{
    // A folder that cannot be made: its parent is a file.
    const wxString blocker = q4729test::TestHome() + wxT("/not-a-folder");
    // The temporary wxFile closes at the end of the statement, which leaves an ordinary file where
    // the log's parent folder would have to be.
    wxFile(blocker, wxFile::write).Write(wxT("x"));
    // Set before the window opens, since the log's place is worked out from this variable. A
    // folder below a plain file cannot be made, so writing the log must fail.
    wxSetEnv(wxT("XDG_STATE_HOME"), blocker);
    FrameProbe &frame = Open();
    frame.WriteLog(wxT("one"), q4729core::LOG_MESSAGE);
    frame.WriteLog(wxT("two"), q4729core::LOG_ANSWER);
    // The environment belongs to the whole process, so the variable is removed before any other
    // test opens a window.
    wxUnsetEnv(wxT("XDG_STATE_HOME"));
    const wxString text = LogText();
    EXPECT_TRUE(text.EndsWith(wxT("two\n")));
    // The two start lines, the word about the file once, "one", "two".
    EXPECT_EQ(text.Freq(wxT('\n')), 5u) << text;
    EXPECT_NE(text.Find(wxT("The session log file cannot be written: ") + blocker +
                        wxT("/Q4729Demo")),
              wxNOT_FOUND);
    wxRemoveFile(blocker);
}

// ---- Logger ---------------------------------------------------------------

const wxString START_LOG = wxT("Application started\nApplication settings read.\n");

wxColour ColourAt(LogView *log, long position)
{
    return log->ColourAt(position);
}

TEST_F(MainWindowTest, StartLogHoldsTwoLines)
{
    FrameProbe &frame = Open();
    EXPECT_EQ(LogText(), START_LOG);
    EXPECT_EQ(ColourAt(frame.m_richTextLog, 0), wxColour(48, 48, 48));
}

// Trailing blanks, tabs and line breaks go, while leading blanks stay. Breaks inside the text are
// kept, with CR LF shown as a single line feed, and an empty text still takes a line of its own.
TEST_F(MainWindowTest, LogLinesLoseTrailingWhiteSpaceAndEndInOneBreak)
{
    FrameProbe &frame = Open();
    const struct
    {
        const char *text;
        const char *shown;
    } cases[] = {
        {"CH00 answer\r\n", "CH00 answer\n"},
        {"", "\n"},
        {"  leading stays \t \r\n\n", "  leading stays\n"},
        {"two\nlines", "two\nlines\n"},
        {"crlf\r\ninside", "crlf\ninside\n"},
        {"N5\r\nCH05 SH=1", "N5\nCH05 SH=1\n"},
    };
    for (const auto &c : cases)
    {
        // The text so far is kept, so each case checks what it added and also that the earlier
        // lines did not change.
        const wxString before = LogText();
        frame.WriteLog(wxString::FromUTF8(c.text), q4729core::LOG_ANSWER);
        EXPECT_EQ(LogText(), before + wxString::FromUTF8(c.shown)) << "text \"" << c.text << "\"";
    }
}

// Writes grey, blue and grey again. The answer has two lines in one call, and both must be blue;
// the message after it must not inherit that colour.
TEST_F(MainWindowTest, MessagesAreDarkGreyAnswersBlueOnEveryLine)
{
    FrameProbe &frame = Open();
    frame.WriteLog(wxT("program says"), q4729core::LOG_MESSAGE);
    // The end of the log before the answer is the position where its first character lands, which
    // the search for "first" has to confirm.
    const long answerStart = frame.m_richTextLog->GetLastPosition();
    frame.WriteLog(wxT("first\nsecond"), q4729core::LOG_ANSWER);
    frame.WriteLog(wxT("program again"), q4729core::LOG_MESSAGE);

    const wxString text = LogText();
    const long message = text.Find(wxT("program says"));
    const long first = text.Find(wxT("first"));
    const long second = text.Find(wxT("second"));
    const long again = text.Find(wxT("program again"));
    ASSERT_NE(message, wxNOT_FOUND);
    EXPECT_EQ(first, answerStart);
    // Colours are read one character into each word, so that the check falls inside the coloured
    // run and not on its border.
    EXPECT_EQ(ColourAt(frame.m_richTextLog, message + 1), wxColour(48, 48, 48));
    EXPECT_EQ(ColourAt(frame.m_richTextLog, first + 1), wxColour(16, 16, 255));
    EXPECT_EQ(ColourAt(frame.m_richTextLog, second + 1), wxColour(16, 16, 255));
    EXPECT_EQ(ColourAt(frame.m_richTextLog, again + 1), wxColour(48, 48, 48));
}

TEST_F(MainWindowTest, LogScrollsToItsEnd)
{
    FrameProbe &frame = Open();
    // 200 lines are more than the pane can show, so with the end in view position 0 must be out of
    // it.
    for (int i = 0; i < 200; ++i)
        frame.WriteLog(wxString::Format(wxT("line %d"), i), q4729core::LOG_MESSAGE);
    PumpEvents(100);
    EXPECT_TRUE(frame.m_richTextLog->IsPositionVisible(frame.m_richTextLog->GetLastPosition()));
    EXPECT_FALSE(frame.m_richTextLog->IsPositionVisible(0));
}

// Texts that come while logging is off are dropped, not held back: when it is on again, only the
// new line appears.
TEST_F(MainWindowTest, LoggingSwitchedOffDropsTexts)
{
    FrameProbe &frame = Open();
    frame.m_settings.m_isLoggerEnabled = false;
    frame.WriteLog(wxT("lost"), q4729core::LOG_MESSAGE);
    frame.WriteLog(wxT("lost too"), q4729core::LOG_ANSWER);
    frame.m_settings.m_isLoggerEnabled = true;
    frame.WriteLog(wxT("kept"), q4729core::LOG_MESSAGE);
    EXPECT_EQ(LogText(), START_LOG + wxT("kept\n"));
}

// The first line appears although logging is stored as off, and the second does not. The stored
// switch thus takes hold between the two, and the load default applies until then.
TEST_F(MainWindowTest, StoredLoggingOffKeepsOnlyTheFirstLine)
{
    ApplicationSettings stored;
    stored.m_isLoggerEnabled = false;
    stored.Save();
    Open();
    EXPECT_EQ(LogText(), wxT("Application started\n"));
}

TEST_F(MainWindowTest, HiddenLoggerStillReceivesTextAndShowsItLater)
{
    ApplicationSettings stored;
    stored.m_isLoggerVisible = false;
    stored.Save();
    FrameProbe &frame = Open();
    EXPECT_FALSE(frame.m_splitter->IsSplit());
    EXPECT_FALSE(frame.m_panelLower->IsShown());
    frame.WriteLog(wxT("while hidden"), q4729core::LOG_MESSAGE);

    // Changing the setting alone does not touch the window; ApplyChannelView carries it over to
    // the splitter.
    frame.m_settings.m_isLoggerVisible = true;
    frame.ApplyChannelView();
    EXPECT_TRUE(frame.m_splitter->IsSplit());
    EXPECT_TRUE(frame.m_panelLower->IsShown());
    EXPECT_EQ(frame.m_splitter->GetWindow2(), frame.m_panelLower);
    // When the logger comes back the sash goes to 200, not to the 300 of a normal start.
    EXPECT_EQ(frame.m_splitter->GetSashPosition(), 200);
    EXPECT_EQ(LogText(), START_LOG + wxT("while hidden\n"));

    frame.m_settings.m_isLoggerVisible = false;
    frame.ApplyChannelView();
    EXPECT_FALSE(frame.m_splitter->IsSplit());
    EXPECT_EQ(frame.m_splitter->GetWindow1(), frame.m_panelUpper);
}

// ---- View settings ------------------------------------------------------

TEST_F(MainWindowTest, ChannelViewShowsTheRangeWithLabelsOnTheFirstVisibleRow)
{
    FrameProbe &frame = Open();
    const struct
    {
        // The range as it stands in the settings, which may be reversed or lie outside 0 to 15. A
        // range of -3 to 40 shows every row, while 9 to 2 and 16 to 20 show none.
        int first, last;
        int shownFrom, shownTo; // -1: no channel row
        int board;
    } cases[] = {
        {0, 15, 0, 15, 1}, {4, 7, 4, 7, 0}, {9, 2, -1, -1, 1}, {5, 5, 5, 5, 0},
        {-3, 40, 0, 15, 1}, {16, 20, -1, -1, 0}, {12, 15, 12, 15, 1},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " last " << c.last);
        // The same window goes through all the cases, so each view has to undo whatever the one
        // before it left shown or hidden.
        frame.m_settings.m_firstVisibleChannel = c.first;
        frame.m_settings.m_lastVisibleChannel = c.last;
        frame.m_settings.m_boardType = c.board;
        frame.ApplyChannelView();
        for (int i = 0; i < 16; ++i)
        {
            // Every row is used through its pointer here. That works because Open leaves all the
            // rows built, unlike OpenWithRowsInView.
            ChannelPanelImpl &row = *frame.m_channelPanels[i];
            const bool shown = c.shownFrom >= 0 && c.shownFrom <= i && i <= c.shownTo;
            EXPECT_EQ(row.IsShown(), shown) << "row " << i;
            // (A row that never showed its labels has none.)
            const wxStaticText *labels = RowProbe::ColumnLabel(row);
            // Only the first visible row carries the column labels. For 4 to 7 that is row 4, and
            // rows 5 to 7 must have theirs hidden or not made at all.
            EXPECT_EQ(labels != nullptr && labels->IsShown(), shown && i == c.shownFrom)
                << "labels of row " << i;
            // Hidden rows must know the board type too, so that they are right as soon as another
            // view shows them.
            EXPECT_EQ(RowProbe::BoardType(row), c.board) << "row " << i;
        }
        EXPECT_TRUE(frame.m_allChannelsPanel->IsShown());
        const wxStaticText *allLabels = RowProbe::ColumnLabel(*frame.m_allChannelsPanel);
        // With no channel row visible, the "All" row is the top one and takes over the column
        // labels.
        EXPECT_EQ(allLabels != nullptr && allLabels->IsShown(), c.shownFrom < 0);
        EXPECT_EQ(RowProbe::BoardType(*frame.m_allChannelsPanel), c.board);
    }
}

// What the rows' page holds in each slot: the row, once it is built, or the
// placeholder in its place.
std::vector<wxWindow *> PageSlots(FrameProbe &frame)
{
    // Slot i belongs to channel i and slot 16 to the "All" row, whether the row or its placeholder
    // is in it.
    std::vector<wxWindow *> slots;
    for (size_t i = 0; i < frame.m_channelsSizer->GetItemCount(); ++i)
        slots.push_back(frame.m_channelsSizer->GetItem(i)->GetWindow());
    return slots;
}

bool InView(FrameProbe &frame, wxWindow *window)
{
    // A child's rectangle is relative to the page's client area and moves as the page scrolls, so
    // it can be compared with the client size directly. A row that is only partly visible counts
    // as in view.
    return window->IsShown() &&
           window->GetRect().Intersects(wxRect(frame.m_channelsPage->GetClientSize()));
}

// The window shows itself before the channel rows exist; once it has
// painted it builds the rows in view, in the stored view, and the others as
// they come into view or when every row is needed. Only the first visible
// row builds its column labels.
TEST_F(MainWindowTest, RowsAreBuiltAsTheyComeIntoViewInTheStoredView)
{
    ApplicationSettings stored;
    stored.m_firstVisibleChannel = 2;
    stored.m_lastVisibleChannel = 14;
    stored.m_boardType = 0;
    stored.Save();

    // Made by hand instead of with Open, because the test has to look at the window before any
    // event has run.
    m_frame = new FrameProbe;
    FrameProbe &frame = *m_frame;
    frame.SetSize(wxRect(0, 0, 960, 700));
    frame.Show(true);
    EXPECT_EQ(frame.m_allChannelsPanel, nullptr) << "built before the window painted";
    for (ChannelPanelImpl *row : frame.m_channelPanels)
        EXPECT_EQ(row, nullptr);
    EXPECT_EQ(frame.m_channelsSizer->GetItemCount(), 0u);

    // Row 2 is the first visible one in the stored view, so its appearance marks the end of the
    // first round of building.
    PumpUntil([&] { return frame.m_channelPanels[2] != nullptr; });
    ASSERT_NE(frame.m_channelPanels[2], nullptr) << "no rows after the window painted";
    ASSERT_EQ(frame.m_channelsSizer->GetItemCount(), 17u);

    // Each row in view is built, in its own place; nothing out of view is.
    auto checkBuiltRows = [&frame] {
        // Read again at each call, because building a row puts it into the slot that its
        // placeholder had.
        const std::vector<wxWindow *> slots = PageSlots(frame);
        int built = 0;
        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE(i);
            ChannelPanelImpl *row = frame.m_channelPanels[i];
            if (row == nullptr)
            {
                // A placeholder must be out of view, yet shown whenever its channel is within 2 to
                // 14, so that it keeps the row's place in the layout.
                EXPECT_FALSE(InView(frame, slots[size_t(i)]));
                EXPECT_EQ(slots[size_t(i)]->IsShown(), 2 <= i && i <= 14);
                continue;
            }
            ++built;
            EXPECT_EQ(slots[size_t(i)], row);
            EXPECT_EQ(row->GetChannel(), i);
            EXPECT_EQ(row->IsShown(), 2 <= i && i <= 14);
            EXPECT_EQ(RowProbe::ColumnLabel(*row) != nullptr, i == 2);
            EXPECT_EQ(RowProbe::BoardType(*row), 0);
        }
        for (size_t i = 0; i < slots.size(); ++i)
        {
            // The opposite direction: whatever slot is in view must hold the real row. A row that
            // is not built has a null pointer, which cannot equal the window in the slot.
            const wxWindow *row = i == 16 ? frame.m_allChannelsPanel : frame.m_channelPanels[i];
            EXPECT_TRUE(!InView(frame, slots[i]) || slots[i] == row)
                << "slot " << i << " in view and not built";
        }
        return built;
    };
    const int builtAtStart = checkBuiltRows();
    // The steps below use rows 2, 3 and 4, so at least these three must exist by now.
    EXPECT_GE(builtAtStart, 3);
    EXPECT_EQ(frame.m_allChannelsPanel, nullptr);
    // The far end must not be built yet, or the scrolling below would prove nothing.
    EXPECT_EQ(frame.m_channelPanels[14], nullptr);
    EXPECT_EQ(RowProbe::OutLabel(*frame.m_channelPanels[2])->GetLabel(), wxT("Out."));
    // Measured in their own small bold font, not the theme's (the window
    // was on screen when they were made).
    const wxStaticText *label = RowProbe::ColumnLabel(*frame.m_channelPanels[2]);
    EXPECT_LE(label->GetSize().y, label->GetTextExtent(label->GetLabel()).y + 1);
    // Every row as high as the next, built first or later.
    EXPECT_EQ(frame.m_channelPanels[4]->GetSize(), frame.m_channelPanels[3]->GetSize());

    // Scrolled to the end: the rows there come into view and are built.
    ChannelPanelImpl *third = frame.m_channelPanels[3];
    // Far beyond the end; the page stops at its last position.
    frame.m_channelsPage->Scroll(0, 10000);
    PumpUntil([&] { return frame.m_allChannelsPanel != nullptr; }, 2000);
    ASSERT_NE(frame.m_allChannelsPanel, nullptr) << "the All row scrolled into view, not built";
    EXPECT_NE(frame.m_channelPanels[14], nullptr);
    checkBuiltRows();
    EXPECT_EQ(PageSlots(frame)[16], frame.m_allChannelsPanel);
    EXPECT_EQ(RowProbe::ColumnLabel(*frame.m_allChannelsPanel), nullptr);
    EXPECT_EQ(RowProbe::BoardType(*frame.m_allChannelsPanel), 0);
    EXPECT_EQ(frame.m_channelPanels[3], third);

    // All of them when they are all needed: the same rows stay, and the Tab
    // key goes through the rows in their order.
    frame.EnsureChannelRows();
    PumpEvents(50);
    EXPECT_EQ(frame.m_channelPanels[3], third);
    ASSERT_EQ(frame.m_channelsSizer->GetItemCount(), 17u);
    std::vector<wxWindow *> rows(frame.m_channelPanels, frame.m_channelPanels + 16);
    rows.push_back(frame.m_allChannelsPanel);
    EXPECT_EQ(PageSlots(frame), rows);
    const wxWindowList &children = frame.m_channelsPage->GetChildren();
    // The Tab key follows the order of the child windows, not the sizer's. A row built late must
    // therefore be put in its place among the children, and the equality also shows that no
    // placeholder is left.
    EXPECT_EQ(std::vector<wxWindow *>(children.begin(), children.end()), rows);
    checkBuiltRows();
}

// A view of other channels brings rows into sight that were not built:
// they are built at once, the first of them with the column labels.
TEST_F(MainWindowTest, AnotherViewBuildsTheRowsItBringsIntoSight)
{
    FrameProbe &frame = OpenWithRowsInView();
    ASSERT_EQ(frame.m_channelPanels[13], nullptr) << "row 13 in view at start: nothing to test";

    frame.m_settings.m_firstVisibleChannel = 13;
    frame.m_settings.m_lastVisibleChannel = 15;
    frame.m_settings.m_boardType = 0;
    // Nothing is pumped between this call and the checks, so the rows must be built inside it and
    // not at some later paint or idle time.
    frame.ApplyChannelView();
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE(i);
        ChannelPanelImpl *row = frame.m_channelPanels[i];
        if (i >= 13)
        {
            ASSERT_NE(row, nullptr);
            EXPECT_TRUE(row->IsShown());
            EXPECT_EQ(RowProbe::BoardType(*row), 0);
        }
        if (row != nullptr)
        {
            const wxStaticText *labels = RowProbe::ColumnLabel(*row);
            EXPECT_EQ(labels != nullptr && labels->IsShown(), i == 13);
        }
        // Rows that were built for the earlier view are kept, but must be hidden now.
        if (i < 13 && row != nullptr)
        {
            EXPECT_FALSE(row->IsShown());
        }
    }
    // The "All" row below them is in view too.
    ASSERT_NE(frame.m_allChannelsPanel, nullptr);
    EXPECT_EQ(RowProbe::BoardType(*frame.m_allChannelsPanel), 0);
}

// Tab from the last control of the last row built goes on into the next
// row, which is built for it; Shift+Tab back into a row not built yet lands
// on that row's last control.
TEST_F(MainWindowTest, TabIntoARowNotBuiltYetBuildsItAndFocusesItsControl)
{
    FrameProbe &frame = OpenWithRowsInView();
    int last = 0;
    // Finds the end of the unbroken run of built rows from row 0. If rows 0 to 5 exist, last is 5
    // and row 6 is the one that Tab has to bring into being.
    while (last + 1 < 16 && frame.m_channelPanels[last + 1] != nullptr)
        ++last;
    ASSERT_LT(last, 15) << "every row built at start: nothing left to test";

    // Without a link Write and Read are disabled: the output choice is a
    // row's last control that takes the focus.
    wxWindow *outputChoice = RowProbe::OutChoice(*frame.m_channelPanels[last]);
    outputChoice->SetFocus();
    PumpEvents(50);
    outputChoice->Navigate(wxNavigationKeyEvent::IsForward);
    PumpEvents(100);
    ChannelPanelImpl *next = frame.m_channelPanels[last + 1];
    ASSERT_NE(next, nullptr) << "the row the focus went to was not built";
    wxWindow *focus = wxWindow::FindFocus();
    EXPECT_EQ(focus != nullptr ? focus->GetParent() : nullptr, next);
    // Depending on the platform, the focus is on the spin control itself or on a text field inside
    // it, so both are accepted.
    EXPECT_TRUE(focus == RowProbe::Spin(*next, 0) ||
                (focus != nullptr && focus->GetParent() == RowProbe::Spin(*next, 0)))
        << "not the first value field of row " << last + 1;

    // The All row, built by a scroll, then Shift+Tab from its first field.
    frame.m_channelsPage->Scroll(0, 10000);
    PumpUntil([&] { return frame.m_allChannelsPanel != nullptr; }, 2000);
    ASSERT_NE(frame.m_allChannelsPanel, nullptr);
    int before = 15;
    // Goes up from row 15 past the rows that the scroll built and stops at the first one missing.
    while (before >= 0 && frame.m_channelPanels[before] != nullptr)
        --before;
    if (before < 0)
        return; // the scroll built every row
    // The first value field of the row below the last one not built.
    ChannelPanelImpl &below =
        before + 1 < 16 ? *frame.m_channelPanels[before + 1] : *frame.m_allChannelsPanel;
    wxWindow *firstOfBelow = RowProbe::Spin(below, 0);
    firstOfBelow->SetFocus();
    PumpEvents(50);
    firstOfBelow->Navigate(wxNavigationKeyEvent::IsBackward);
    PumpEvents(100);
    ASSERT_NE(frame.m_channelPanels[before], nullptr);
    focus = wxWindow::FindFocus();
    // Going backwards enters a row at its end, and with Write and Read disabled the output choice
    // is the last control that can take the focus.
    EXPECT_EQ(focus, RowProbe::OutChoice(*frame.m_channelPanels[before]));
}

// Once the rows in view are built, a window nobody touches draws nothing:
// no control or scroll bar fades into its first look and repaints the
// pages at every frame for it.
TEST_F(MainWindowTest, AWindowLeftAloneAfterItsStartDrawsNothing)
{
    FrameProbe &frame = OpenWithRowsInView();
    // Counted as long as the window lives.
    const auto pagePaints = std::make_shared<int>(0);
    const auto logPaints = std::make_shared<int>(0);
    frame.m_channelsPage->Bind(wxEVT_PAINT, [pagePaints](wxPaintEvent &event) {
        ++*pagePaints;
        // Skip passes the event on, so that the window still paints itself and is only being
        // counted.
        event.Skip();
    });
    frame.m_richTextLog->Bind(wxEVT_PAINT, [logPaints](wxPaintEvent &event) {
        ++*logPaints;
        event.Skip();
    });
    PumpEvents(1500);
    EXPECT_EQ(*pagePaints, 0) << "the rows' page kept painting";
    EXPECT_EQ(*logPaints, 0) << "the log kept painting";
}

// The "All" row also reports channel 0, so the channel number does not tell it from the first row;
// the caption does.
TEST_F(MainWindowTest, RowsAreNumberedAndTheLastRowIsAll)
{
    FrameProbe &frame = Open();
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(frame.m_channelPanels[i]->GetChannel(), i);
        EXPECT_EQ(RowProbe::Caption(*frame.m_channelPanels[i])->GetLabel(),
                  wxString::Format(wxT("Ch %d"), i));
    }
    EXPECT_EQ(frame.m_allChannelsPanel->GetChannel(), 0);
    EXPECT_EQ(RowProbe::Caption(*frame.m_allChannelsPanel)->GetLabel(), wxT("All "));
}

// ---- Idle due checks and the small handlers -------------------------------

TEST_F(MainWindowTest, WithoutALinkIdleSendsNothingAndDueTimesStay)
{
    FrameProbe &frame = Open();
    ASSERT_FALSE(frame.m_connected);
    frame.m_moduleAddressDue.ArmAfter(10);
    frame.m_muxOutDue.ArmAfter(10);
    // An hour in milliseconds, far beyond the 10 for which both due times were armed.
    frame.Clock().Advance(3600 * 1000);
    const wxString log = LogText();

    frame.Idle();
    PumpEvents();
    // Still due after the idle round: without a link a due time must not be used up, since nothing
    // was sent for it.
    EXPECT_TRUE(frame.m_moduleAddressDue.IsDue());
    EXPECT_TRUE(frame.m_muxOutDue.IsDue());
    EXPECT_EQ(LogText(), log);
    EXPECT_EQ(frame.m_statusBar->GetStatusText(2), wxT(""));
}

TEST_F(MainWindowTest, DueTimesArePassedRightAfterStart)
{
    FrameProbe &frame = Open();
    // The clock has not moved since the window was built.
    EXPECT_TRUE(frame.m_moduleAddressDue.IsDue());
    EXPECT_TRUE(frame.m_muxOutDue.IsDue());
}

// Nothing goes out before the whole delay is over: the clock counts whole
// milliseconds, so a due time armed 1500 ms ahead passes at the 1501st.
TEST_F(MainWindowTest, ChangingASpinControlArmsItsDueTime1500msAhead)
{
    FrameProbe &frame = Open();
    const struct
    {
        wxSpinCtrl *FrameProbe::*spin;
        q4729core::DueTime FrameProbe::*due;
        // The due time of the other control, which the change must leave alone.
        q4729core::DueTime FrameProbe::*other;
    } cases[] = {
        {&FrameProbe::m_spinCtrlModuleAddress, &FrameProbe::m_moduleAddressDue,
         &FrameProbe::m_muxOutDue},
        {&FrameProbe::m_spinCtrlMuxOut, &FrameProbe::m_muxOutDue, &FrameProbe::m_moduleAddressDue},
    };
    for (const auto &c : cases)
    {
        wxSpinCtrl *spin = frame.*(c.spin);
        SCOPED_TRACE(spin->GetId());
        // Read before the event, so that any re-arming of the other due time shows as a
        // difference.
        const int64_t otherAt = (frame.*(c.other)).DueMs();
        wxSpinEvent event(wxEVT_COMMAND_SPINCTRL_UPDATED, spin->GetId());
        event.SetEventObject(spin);
        spin->ProcessWindowEvent(event);

        frame.Clock().Advance(q4729core::SEND_DELAY_MS);
        // At exactly 1500 ms the delay counts as not yet over; one more millisecond makes it due.
        EXPECT_FALSE((frame.*(c.due)).IsDue());
        frame.Clock().Advance(1);
        EXPECT_TRUE((frame.*(c.due)).IsDue());
        EXPECT_EQ((frame.*(c.other)).DueMs(), otherAt);
    }
}

TEST_F(MainWindowTest, TypingACommandTurnsItRed)
{
    FrameProbe &frame = Open();
    frame.m_textCtrlDirectCommand->ChangeValue(wxT("")); // no event
    frame.m_textCtrlDirectCommand->SetValue(wxT("N5"));  // text-changed event
    EXPECT_EQ(frame.m_textCtrlDirectCommand->GetForegroundColour(), wxColour(240, 0, 0));
}

// Tries three ways out: closing the window, the Quit menu item 1001 and the Quit tool 1008. None
// of them may write the settings store.
TEST_F(MainWindowTest, CloseAndQuitEndTheWindowWithoutSaving)
{
    for (int how = 0; how < 3; ++how)
    {
        SCOPED_TRACE(how);
        // Held in a local pointer and not in m_frame, as the window is expected to delete itself
        // in each round.
        FrameProbe *frame = new FrameProbe;
        frame->Show(true);
        PumpEvents(50);
        if (how == 0)
            frame->Close();
        else
            frame->Command(how == 1 ? 1001 : 1008);
        PumpEvents(50);
        // Only the address is compared, because the window behind it should no longer exist.
        EXPECT_EQ(wxTopLevelWindows.Find(frame), nullptr);
    }
    EXPECT_FALSE(wxFileExists(q4729test::SettingsStorePath()));
}

} // namespace
