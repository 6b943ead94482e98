// The main window's size, position and sash: the start size, and what the
// next start takes from the last run.
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <wx/file.h>
#include <wx/filefn.h>

using q4729test::PumpEvents;

namespace
{

TEST_F(MainWindowTest, StartSizeShowsAWholeChannelRow)
{
    FrameProbe &frame = Open();
    PumpEvents(200);
    // Fits a 1280 x 800 screen, and the first row's buttons are in view.
    EXPECT_LE(frame.GetSize().x, 1280);
    EXPECT_LE(frame.GetSize().y, 760);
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
    const wxSize size = first.GetSize();
    const int sash = first.m_splitter->GetSashPosition();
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
    EXPECT_EQ(text.Find(wxT("Persistent")), wxNOT_FOUND);
}

} // namespace
