// The idle due checks of the delayed sends, the small handlers of the
// "Misc" page, and closing the window.
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>

#include <chrono>
#include <cstdint>
#include <thread>

using q4729test::PumpEvents;

namespace
{

TEST_F(MainWindowTest, WithoutALinkIdleSendsNothingAndDueTimesStay)
{
    FrameProbe &frame = Open();
    ASSERT_FALSE(frame.m_connected);
    frame.m_moduleAddressDue.ArmAfter(10);
    frame.m_muxOutDue.ArmAfter(10);
    frame.Clock().Advance(3600 * 1000);
    const wxString log = LogText();

    frame.Idle();
    PumpEvents();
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
        const int64_t otherAt = (frame.*(c.other)).DueMs();
        wxSpinEvent event(wxEVT_COMMAND_SPINCTRL_UPDATED, spin->GetId());
        event.SetEventObject(spin);
        spin->ProcessWindowEvent(event);

        frame.Clock().Advance(q4729core::SEND_DELAY_MS);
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

// While a library call waits for the line the window handles what is
// pending every 5 ms; with nothing pending an idle round (which walks every
// control of the window) comes only every 50 ms or so, as the toolkit's own
// loop would send none at all, yet it does come: what wx does at idle time
// still gets done during a long exchange.
TEST_F(MainWindowTest, ALibraryCallsWaitSendsIdleEventsSparinglyWhenNothingHappens)
{
    FrameProbe &frame = Open();
    PumpEvents(200); // the start-up's own work done
    int idleEvents = 0;
    wxWindow *control = frame.m_textCtrlDirectCommand;
    const auto count = [&idleEvents](wxIdleEvent &event) {
        ++idleEvents;
        event.Skip();
    };
    control->Bind(wxEVT_IDLE, count);
    frame.m_libraryCalls.Run([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return 1;
    });
    control->Unbind(wxEVT_IDLE, count);
    // 500 ms: about 100 pumps; before, every one of them an idle round.
    EXPECT_GE(idleEvents, 3);
    EXPECT_LE(idleEvents, 30);
}

TEST_F(MainWindowTest, CloseAndQuitEndTheWindowWithoutSaving)
{
    for (int how = 0; how < 3; ++how)
    {
        SCOPED_TRACE(how);
        FrameProbe *frame = new FrameProbe;
        frame->Show(true);
        PumpEvents(50);
        if (how == 0)
            frame->Close();
        else
            frame->Command(how == 1 ? 1001 : 1008);
        PumpEvents(50);
        EXPECT_EQ(wxTopLevelWindows.Find(frame), nullptr);
    }
    EXPECT_FALSE(wxFileExists(q4729test::SettingsStorePath()));
}

} // namespace
