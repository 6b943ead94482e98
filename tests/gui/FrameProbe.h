#ifndef Q4729_TEST_FRAME_PROBE_H
#define Q4729_TEST_FRAME_PROBE_H

// Test-side views of the windows' protected parts.

#include "ChannelPanelImpl.h"
#include "GuiTestHarness.h"
#include "Q4729DemoFrame.h"
#include "SettingsDialogImpl.h"

#include <q4729core/DueTime.h>

#include <gtest/gtest.h>

// The clock of a test's main window, built before the window that goes by
// it: it stands still until the test moves it.
struct TestClockHolder
{
    q4729core::ManualClock m_testClock{1000000};
};

// The main window with its parts made visible to the tests. Its delayed
// sends go by the test's clock (Clock()), not by the system's.
class FrameProbe : private TestClockHolder, public Q4729DemoFrame
{
public:
    FrameProbe() : Q4729DemoFrame(nullptr, m_testClock) {}

    q4729core::ManualClock &Clock() { return m_testClock; }

    using GUIFrame::m_buttonSend;
    using GUIFrame::m_channelsPage;
    using GUIFrame::m_channelsSizer;
    using GUIFrame::m_loggerPage;
    using GUIFrame::m_menubar;
    using GUIFrame::m_menuItemCompareSetup;
    using GUIFrame::m_menuItemConnect;
    using GUIFrame::m_menuItemDownload;
    using GUIFrame::m_menuItemExport;
    using GUIFrame::m_miscPage;
    using GUIFrame::m_notebookLower;
    using GUIFrame::m_notebookUpper;
    using GUIFrame::m_panelLower;
    using GUIFrame::m_panelUpper;
    using GUIFrame::m_richTextLog;
    using GUIFrame::m_spinCtrlModuleAddress;
    using GUIFrame::m_spinCtrlMuxOut;
    using GUIFrame::m_splitter;
    using GUIFrame::m_statusBar;
    using GUIFrame::m_textCtrlDirectCommand;
    using GUIFrame::m_toolBar;
    using Q4729DemoFrame::m_allChannelsPanel;
    using Q4729DemoFrame::m_channelPanels;
    using Q4729DemoFrame::m_connected;
    using Q4729DemoFrame::m_libraryCalls;
    using Q4729DemoFrame::m_logo;
    using Q4729DemoFrame::m_moduleAddressDue;
    using Q4729DemoFrame::m_muxOutDue;
    using Q4729DemoFrame::m_sessionLog;
    using Q4729DemoFrame::m_settings;

    // Sends a menu or tool command as the toolkit does.
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_COMMAND_MENU_SELECTED, id);
        event.SetEventObject(this);
        ProcessWindowEvent(event);
    }

    void Idle()
    {
        wxIdleEvent event;
        event.SetEventObject(this);
        ProcessWindowEvent(event);
    }
};

// Protected parts of a channel row, by pointer to member (the row itself is
// made by the frame, not by the test).
struct RowProbe : ChannelPanelImpl
{
    static wxStaticText *ColumnLabel(ChannelPanelImpl &row) { return row.*(&RowProbe::m_cfthLabel); }
    static wxStaticText *OutLabel(ChannelPanelImpl &row) { return row.*(&RowProbe::m_outLabel); }
    static wxStaticText *Caption(ChannelPanelImpl &row) { return row.*(&RowProbe::m_channelLabel); }
    static int BoardType(ChannelPanelImpl &row) { return row.*(&RowProbe::m_boardType); }
    static wxChoice *OutChoice(ChannelPanelImpl &row) { return row.*(&RowProbe::m_outputChoice); }
    // The value field of column `i` (0: CFth ... 6: C.G.T.).
    static wxSpinCtrl *Spin(ChannelPanelImpl &row, int i)
    {
        wxSpinCtrl *ChannelPanel::*const spins[] = {
            &RowProbe::m_cfthSpin, &RowProbe::m_cfwdtSpin, &RowProbe::m_pzSpin, &RowProbe::m_fgSpin,
            &RowProbe::m_shSpin,   &RowProbe::m_cgSpin,    &RowProbe::m_cgtSpin};
        return row.*spins[i];
    }
};

// Protected parts of the settings dialog, by pointer to member (the dialog
// is made by the frame's settings command).
struct SettingsProbe : SettingsDialogImpl
{
    static wxNotebook *Notebook(SettingsDialogImpl &d) { return d.*(&SettingsProbe::m_notebook); }
    static wxTextCtrl *DeviceName(SettingsDialogImpl &d)
    {
        return d.*(&SettingsProbe::m_textCtrlDeviceName);
    }
    static wxChoice *BoardType(SettingsDialogImpl &d) { return d.*(&SettingsProbe::m_choiceBoardType); }
    static wxSpinCtrl *First(SettingsDialogImpl &d)
    {
        return d.*(&SettingsProbe::m_spinCtrlFirstVisibleChannel);
    }
    static wxSpinCtrl *Last(SettingsDialogImpl &d)
    {
        return d.*(&SettingsProbe::m_spinCtrlLastVisibleChannel);
    }
    static wxSpinCtrl *ModuleAddress(SettingsDialogImpl &d)
    {
        return d.*(&SettingsProbe::m_spinCtrlDefaultModuleAddress);
    }
    static wxSpinCtrl *MuxOut(SettingsDialogImpl &d) { return d.*(&SettingsProbe::m_spinCtrlDefaultMuxOut); }
    static wxCheckBox *LoggerEnabled(SettingsDialogImpl &d)
    {
        return d.*(&SettingsProbe::m_checkBoxLoggerEnabled);
    }
    static wxCheckBox *LoggerVisible(SettingsDialogImpl &d)
    {
        return d.*(&SettingsProbe::m_checkBoxLoggerVisible);
    }
    static wxButton *Ok(SettingsDialogImpl &d) { return d.*(&SettingsProbe::m_sdbSizerOK); }
};

// A test that opens the main window on an empty settings store, from the
// program's folder, and destroys it afterwards.
class FrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        q4729test::ClearSettingsStore();
        ASSERT_TRUE(wxSetWorkingDirectory(q4729test::ProgramDir()));
    }

    void TearDown() override
    {
        if (m_frame != nullptr)
            m_frame->Destroy();
        q4729test::PumpEvents();
        wxSetWorkingDirectory(q4729test::ProgramDir());
    }

    // Opens the window, at `rect` when one is given, with every row built
    // (the window builds a row as it comes into view; the tests of that
    // open the window themselves).
    FrameProbe &Open(const wxRect &rect = wxRect())
    {
        m_frame = new FrameProbe;
        if (!rect.IsEmpty())
            m_frame->SetSize(rect);
        m_frame->Show(true);
        q4729test::PumpEvents(100);
        m_frame->EnsureChannelRows();
        q4729test::PumpEvents(20);
        return *m_frame;
    }

    // Opens the window at its start size and waits until it has built the
    // rows in view, row `channel` among them; the others stay unbuilt.
    FrameProbe &OpenWithRowsInView(int channel = 0)
    {
        m_frame = new FrameProbe;
        m_frame->SetSize(wxRect(0, 0, 960, 700));
        m_frame->Show(true);
        q4729test::PumpUntil([&] { return m_frame->m_channelPanels[channel] != nullptr; });
        return *m_frame;
    }

    FrameProbe *m_frame = nullptr;
};

#endif // Q4729_TEST_FRAME_PROBE_H
