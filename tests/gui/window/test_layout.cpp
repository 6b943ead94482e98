// The main window as built at start-up: menus, tool bar, status bar,
// splitter, notebooks, the "Misc" page, the pictures and the logo.
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <wx/accel.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/statbmp.h>

using q4729test::PumpEvents;

namespace
{

// GetAccel() builds a new wxAcceleratorEntry from the item's label and leaves its ownership to the
// caller, so it is deleted here once its text is copied. An item without a shortcut gives null,
// which becomes an empty string.
wxString Accelerator(wxMenuItem *item)
{
    wxAcceleratorEntry *entry = item->GetAccel();
    if (entry == nullptr)
        return wxString();
    const wxString text = entry->ToString();
    delete entry;
    return text;
}

// Finds each command by id over the whole menu bar and compares it with its row of the table. The
// tool bar offers the same commands under other ids, 1008 to 1013.
TEST_F(MainWindowTest, MenusHoldTheirItemsWithShortcutsHelpAndStartStates)
{
    FrameProbe &frame = Open();
    // Ends the test on a wrong count, since the lines below index menus 0 to 2.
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
        // FindItem() searches all menus, so the owner is compared too: an item moved to another
        // menu would still be found by its id.
        EXPECT_EQ(item->GetMenu(), frame.m_menubar->GetMenu(c.menu));
        // GetItemLabel() keeps the mnemonic and the shortcut after a tab, so the first row must
        // read "&Quit", a tab, "Alt+F4".
        EXPECT_EQ(item->GetItemLabel(), wxString(c.label) + wxT("\t") + c.accel);
        // The shortcut also goes through the toolkit's parser and back. A text it cannot parse
        // would pass the label check above but come back empty here.
        EXPECT_EQ(Accelerator(item), wxString(c.accel));
        EXPECT_EQ(item->GetHelp(), wxString(c.help));
        EXPECT_EQ(item->GetKind(), c.kind);
        EXPECT_EQ(item->IsEnabled(), c.enabled);
        // The toolkit asserts when a plain item is asked for its check state, so only a checkable
        // one is asked; in this table that is Connect.
        if (item->IsCheckable())
        {
            EXPECT_FALSE(item->IsChecked());
        }
    }
    // The frame keeps its own pointers to three items. Comparing their ids ties them to the rows
    // above, so two swapped pointers would show.
    EXPECT_EQ(frame.m_menuItemConnect->GetId(), 1002);
    EXPECT_EQ(frame.m_menuItemExport->GetId(), 1003);
    EXPECT_EQ(frame.m_menuItemDownload->GetId(), 1004);

    // Tools menu: Connect, Export, Download, separator, Settings.
    wxMenu *tools = frame.m_menubar->GetMenu(1);
    // Separators count as items, hence five for four commands. Positions start at 0, which puts
    // the separator after Download at 3.
    ASSERT_EQ(tools->GetMenuItemCount(), 5u);
    EXPECT_TRUE(tools->FindItemByPosition(3)->IsSeparator());
}

// Checks in two passes: by id for what each tool is, then by position for the order, which a
// lookup by id cannot show.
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
        // Export and Download start disabled, just like their menu items 1003 and 1004.
        EXPECT_EQ(tool->IsEnabled(), c.enabled);
        EXPECT_TRUE(tool->GetNormalBitmap().IsOk());
        EXPECT_FALSE(tool->IsToggled());
    }

    // Order, with separators; the logo comes last, after a stretchable space.
    const int expected[] = {1008, wxID_SEPARATOR, 1009, 1010, 1011, wxID_SEPARATOR,
                            1012, wxID_SEPARATOR, 1013};
    // At least, not exactly: the list has nine entries, six tools and three separators, and the
    // space and logo may follow. It also keeps GetToolByPos() below within range.
    ASSERT_GE(frame.m_toolBar->GetToolsCount(), WXSIZEOF(expected));
    for (size_t i = 0; i < WXSIZEOF(expected); ++i)
    {
        const wxToolBarToolBase *tool = frame.m_toolBar->GetToolByPos(static_cast<int>(i));
        // In the list wxID_SEPARATOR only marks a place, so a separator is recognised by its kind
        // and a tool by its id.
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
    // One pixel that is not fully transparent is enough. Without an alpha channel the first pixel
    // already counts, and an image of no size falls through to false. A 32 by 32 picture with
    // alpha 0 throughout is scanned over all 1024 pixels and gives false. The bitmap must be
    // valid, as ConvertToImage() requires it.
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
    // The six tools have consecutive ids, so counting from 1008 to 1013 reaches each of them.
    for (int id = 1008; id <= 1013; ++id)
        EXPECT_TRUE(HasInk(frame.m_toolBar->FindById(id)->GetNormalBitmap())) << id;
    // 0 is the index of the first picture in the notebook's image list; a page without a picture
    // reports -1, as the next test expects.
    EXPECT_EQ(frame.m_notebookLower->GetPageImage(0), 0);
    ASSERT_NE(frame.m_notebookLower->GetImageList(), nullptr);
    EXPECT_EQ(frame.m_notebookLower->GetImageList()->GetImageCount(), 1);
    EXPECT_EQ(frame.m_notebookLower->GetImageList()->GetSize(), wxSize(16, 16));
#if defined(__WXGTK__)
    ASSERT_NE(frame.m_logo, nullptr);
    EXPECT_TRUE(HasInk(frame.m_logo->GetBitmap()));
#endif
}

TEST_F(MainWindowTest, StartWithoutImagesFolderStillShowsTheWindow)
{
    // CreateTempFileName() reserves a unique name by creating a file, which has to go before a
    // folder can take that name.
    const wxString empty = wxFileName::CreateTempFileName(q4729test::TestHome() + wxT("/noimg"));
    wxRemoveFile(empty);
    ASSERT_TRUE(wxMkdir(empty));
    // Has to happen before Open(): pictures are loaded while the window is built, so a later
    // change of folder would come too late to hide them.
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
        // An invalid bitmap and a fully transparent one both count as no picture. IsOk() is asked
        // first so that HasInk() is not given an invalid bitmap to convert.
        EXPECT_TRUE(!bitmap.IsOk() || !HasInk(bitmap)) << id;
    }
    EXPECT_EQ(frame.m_statusBar->GetStatusText(0), wxT("Q4729Demo " Q4729_VERSION));
    wxRmdir(empty);
}

TEST_F(MainWindowTest, StatusBarHasFourFieldsProgramVersionAndVariantAndOneForLongOperations)
{
    FrameProbe &frame = Open();
    // The four fields, and after them one for what a long operation came
    // to (a download's progress), empty at the start.
    EXPECT_EQ(frame.m_statusBar->GetFieldsCount(), 5);
    EXPECT_EQ(frame.m_statusBar->GetName(), wxT("status_line"));
    // The version is joined to the text at compile time, so Q4729_VERSION has to be a string
    // literal.
    EXPECT_EQ(frame.m_statusBar->GetStatusText(0), wxT("Q4729Demo " Q4729_VERSION));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(1), wxT(""));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(2), wxT(""));
    // Nothing is stored in this test, so this is the variant shown by default; a stored board type
    // 0 shows Q4729A instead.
    EXPECT_EQ(frame.m_statusBar->GetStatusText(3), wxT("Q4729B"));
    EXPECT_EQ(frame.m_statusBar->GetStatusText(4), wxT(""));
    EXPECT_EQ(frame.GetTitle(), wxT("VELK Q4729 demo"));
    EXPECT_EQ(frame.GetId(), 1000);
    EXPECT_EQ(frame.GetName(), wxT("frame"));
}

TEST_F(MainWindowTest, StoredVariantAndDefaultsShowAtStart)
{
    ApplicationSettings stored;
    stored.m_boardType = 0;
    // 16 is the highest address the spin control takes, and the 9 below lies within mux out's 0 to
    // 15, so neither value is clamped on its way in.
    stored.m_defaultModuleAddress = 16;
    stored.m_defaultMuxOut = 9;
    // Saved before Open(), because the window takes its start values from the store.
    stored.Save();

    FrameProbe &frame = Open();
    EXPECT_EQ(frame.m_statusBar->GetStatusText(3), wxT("Q4729A"));
    EXPECT_EQ(frame.m_spinCtrlModuleAddress->GetValue(), 16);
    EXPECT_EQ(frame.m_spinCtrlMuxOut->GetValue(), 9);
}

TEST_F(MainWindowTest, SplitterIsHorizontalWithSashAt300AndGrowthGoesToTheUpperPane)
{
    FrameProbe &frame = Open();
    // The sash is placed only at the splitter's first idle time, so events have to run before its
    // position is read.
    PumpEvents(100);
    EXPECT_TRUE(frame.m_splitter->IsSplit());
    EXPECT_EQ(frame.m_splitter->GetSplitMode(), wxSPLIT_HORIZONTAL);
    EXPECT_EQ(frame.m_splitter->GetWindow1(), frame.m_panelUpper);
    EXPECT_EQ(frame.m_splitter->GetWindow2(), frame.m_panelLower);
    EXPECT_EQ(frame.m_splitter->GetSashPosition(), 300);
    // Gravity 1.0 gives all extra height to the first window, the upper one: 100 pixels more on
    // the frame make it 100 taller and leave the lower pane as it was.
    EXPECT_DOUBLE_EQ(frame.m_splitter->GetSashGravity(), 1.0);
    // With a minimum of 0 a pane could be dragged away entirely; 1 prevents that.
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
    // The one placement must be over by now; if it were still pending, it would overwrite the 250
    // set next and the test would blame the wrong step.
    ASSERT_EQ(frame.m_splitter->GetSashPosition(), 300);
    frame.m_splitter->SetSashPosition(250);
    // Idle events come both directly and through the event loop. As 250 differs from the layout's
    // 300, a repeated placement would show.
    for (int i = 0; i < 5; ++i)
    {
        wxIdleEvent idle;
        frame.m_splitter->ProcessWindowEvent(idle);
        PumpEvents(50);
    }
    EXPECT_EQ(frame.m_splitter->GetSashPosition(), 250);
}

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

TEST_F(MainWindowTest, MiscPageControlsRangesAndTips)
{
    FrameProbe &frame = Open();
    wxSpinCtrl *address = frame.m_spinCtrlModuleAddress;
    wxSpinCtrl *mux = frame.m_spinCtrlMuxOut;
    EXPECT_EQ(address->GetId(), 1014);
    EXPECT_EQ(address->GetMin(), 0);
    EXPECT_EQ(address->GetMax(), 16);
    // Without wxSP_WRAP the address stops at 0 and 16, while mux out has the flag and steps from
    // 15 to 0.
    EXPECT_FALSE(address->HasFlag(wxSP_WRAP));
    EXPECT_EQ(address->GetToolTipText(), wxT("The module address"));
    EXPECT_EQ(mux->GetId(), 1015);
    EXPECT_EQ(mux->GetMin(), 0);
    EXPECT_EQ(mux->GetMax(), 15);
    EXPECT_TRUE(mux->HasFlag(wxSP_WRAP));
    EXPECT_EQ(mux->GetToolTipText(), wxT("Set the channel id for the multiplexed output"));
    EXPECT_EQ(frame.m_textCtrlDirectCommand->GetId(), 1016);
    // Without this style the field would get no Enter event, and the sending by Enter that its tip
    // promises would not work.
    EXPECT_TRUE(frame.m_textCtrlDirectCommand->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_EQ(frame.m_textCtrlDirectCommand->GetToolTipText(),
              wxT("Type a command and press enter to send "));
    EXPECT_EQ(frame.m_buttonSend->GetId(), 1017);
    EXPECT_EQ(frame.m_buttonSend->GetLabel(), wxT("Send"));
    EXPECT_EQ(frame.m_buttonSend->GetToolTipText(), wxT("Sends the direct command to the board"));

    // The labels, top to bottom.
    wxSizer *grid = frame.m_miscPage->GetSizer();
    // Three rows of two cells: the labels sit at indexes 0, 2 and 4, which is row * 2 below.
    ASSERT_EQ(grid->GetItemCount(), 6u);
    const char *labels[] = {"Module address:  ", "Mux out:  ", "Direct command:  "};
    for (int row = 0; row < 3; ++row)
    {
        wxStaticText *label = wxDynamicCast(grid->GetItem(row * 2)->GetWindow(), wxStaticText);
        ASSERT_NE(label, nullptr);
        // The trailing blanks belong to the labels and are compared too.
        EXPECT_EQ(label->GetLabel(), wxString(labels[row]));
        EXPECT_TRUE(label->GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
    }
}

// Where the tool bar gets no erase events (GTK), the logo is a control
// behind a stretchable space: it must follow the right end on resizing.
TEST_F(MainWindowTest, LogoStaysAtTheRightEndWhenResized)
{
    FrameProbe &frame = Open();
#if defined(__WXGTK__)
    ASSERT_NE(frame.m_logo, nullptr);
    // -1 means no gap measured yet, so the first width only records one and the later widths are
    // compared.
    int gap = -1;
    // Widths at which every tool fits (narrower, the tool bar overflows).
    for (int width : {800, 1000, 860, 1200})
    {
        // The widths go up, down and up again, so the logo has to follow both growing and
        // shrinking.
        frame.SetSize(wxSize(width, 600));
        PumpEvents(200);
        const int right = frame.m_toolBar->GetClientSize().GetWidth();
        const wxRect logo = frame.m_logo->GetRect();
        // Unscaled: the control is the picture's size (GTK may add a pixel).
        EXPECT_GE(logo.GetWidth(), frame.m_logo->GetBitmap().GetWidth());
        EXPECT_LE(logo.GetWidth(), frame.m_logo->GetBitmap().GetWidth() + 2);
        // GetRight() is the last pixel inside the rectangle, so a logo flush with the edge gives
        // 1: at x 700 and 100 wide it ends at 799, and 800 - 799 is 1.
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

} // namespace
