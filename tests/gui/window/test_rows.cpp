// The channel rows of the "Channels" page: the view settings (the range of
// rows shown, the column labels, the variant), their numbers, and rows built
// as they come into view.
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using q4729test::PumpEvents;
using q4729test::PumpUntil;

namespace
{

TEST_F(MainWindowTest, ChannelViewShowsTheRangeWithLabelsOnTheFirstVisibleRow)
{
    FrameProbe &frame = Open();
    const struct
    {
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
        frame.m_settings.m_firstVisibleChannel = c.first;
        frame.m_settings.m_lastVisibleChannel = c.last;
        frame.m_settings.m_boardType = c.board;
        frame.ApplyChannelView();
        for (int i = 0; i < 16; ++i)
        {
            ChannelPanelImpl &row = *frame.m_channelPanels[i];
            const bool shown = c.shownFrom >= 0 && c.shownFrom <= i && i <= c.shownTo;
            EXPECT_EQ(row.IsShown(), shown) << "row " << i;
            // (A row that never showed its labels has none.)
            const wxStaticText *labels = RowProbe::ColumnLabel(row);
            EXPECT_EQ(labels != nullptr && labels->IsShown(), shown && i == c.shownFrom)
                << "labels of row " << i;
            EXPECT_EQ(RowProbe::BoardType(row), c.board) << "row " << i;
        }
        EXPECT_TRUE(frame.m_allChannelsPanel->IsShown());
        const wxStaticText *allLabels = RowProbe::ColumnLabel(*frame.m_allChannelsPanel);
        EXPECT_EQ(allLabels != nullptr && allLabels->IsShown(), c.shownFrom < 0);
        EXPECT_EQ(RowProbe::BoardType(*frame.m_allChannelsPanel), c.board);
    }
}

// What the rows' page holds in each slot: the row, once it is built, or the
// placeholder in its place.
std::vector<wxWindow *> PageSlots(FrameProbe &frame)
{
    std::vector<wxWindow *> slots;
    for (size_t i = 0; i < frame.m_channelsSizer->GetItemCount(); ++i)
        slots.push_back(frame.m_channelsSizer->GetItem(i)->GetWindow());
    return slots;
}

bool InView(FrameProbe &frame, wxWindow *window)
{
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

    m_frame = new FrameProbe;
    FrameProbe &frame = *m_frame;
    frame.SetSize(wxRect(0, 0, 960, 700));
    frame.Show(true);
    EXPECT_EQ(frame.m_allChannelsPanel, nullptr) << "built before the window painted";
    for (ChannelPanelImpl *row : frame.m_channelPanels)
        EXPECT_EQ(row, nullptr);
    EXPECT_EQ(frame.m_channelsSizer->GetItemCount(), 0u);

    PumpUntil([&] { return frame.m_channelPanels[2] != nullptr; });
    ASSERT_NE(frame.m_channelPanels[2], nullptr) << "no rows after the window painted";
    ASSERT_EQ(frame.m_channelsSizer->GetItemCount(), 17u);

    // Each row in view is built, in its own place; nothing out of view is.
    auto checkBuiltRows = [&frame] {
        const std::vector<wxWindow *> slots = PageSlots(frame);
        int built = 0;
        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE(i);
            ChannelPanelImpl *row = frame.m_channelPanels[i];
            if (row == nullptr)
            {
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
            const wxWindow *row = i == 16 ? frame.m_allChannelsPanel : frame.m_channelPanels[i];
            EXPECT_TRUE(!InView(frame, slots[i]) || slots[i] == row)
                << "slot " << i << " in view and not built";
        }
        return built;
    };
    const int builtAtStart = checkBuiltRows();
    EXPECT_GE(builtAtStart, 3);
    EXPECT_EQ(frame.m_allChannelsPanel, nullptr);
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
    EXPECT_TRUE(focus == RowProbe::Spin(*next, 0) ||
                (focus != nullptr && focus->GetParent() == RowProbe::Spin(*next, 0)))
        << "not the first value field of row " << last + 1;

    // The All row, built by a scroll, then Shift+Tab from its first field.
    frame.m_channelsPage->Scroll(0, 10000);
    PumpUntil([&] { return frame.m_allChannelsPanel != nullptr; }, 2000);
    ASSERT_NE(frame.m_allChannelsPanel, nullptr);
    int before = 15;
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

} // namespace
