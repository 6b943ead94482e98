// The channel rows of the main window: built as they come into view.
//
// Sixteen rows of seven spin controls and two choices, and the "All" row,
// are most of what the window is made of, and most of its start-up: each
// row costs tens of milliseconds of native controls. The page holds a
// light placeholder of a row's height for every row not built yet; a row
// is built when its placeholder first shows on screen (the window's first
// paint, a scroll, a larger window, another view), when the keyboard focus
// comes to it, or, all at once, when something needs every row (a connect,
// a read-back, an export: EnsureChannelRows).
#include "Q4729DemoFrame.h"

#include "AllChannelPanelImpl.h"
#include "ChannelPanelImpl.h"

#include <wx/dcclient.h>
#include <wx/panel.h>

#include <algorithm>
#include <iterator>

void Q4729DemoFrame::EnsureChannelRows()
{
    if (HasChannelRows())
        return;
    PlaceRowHolders();
    for (int slot = 0; slot < ROW_SLOTS; ++slot)
        BuildRow(slot);
    FitRowsPage();
}

bool Q4729DemoFrame::HasChannelRows() const
{
    return m_rowHoldersPlaced &&
           std::all_of(std::begin(m_rowHolders), std::end(m_rowHolders),
                       [](const wxWindow *holder) { return holder == nullptr; });
}

void Q4729DemoFrame::EnsureRowsInView()
{
    m_rowsInViewQueued = false;
    if (HasChannelRows())
        return;
    PlaceRowHolders();
    // One at a time from the top: a row built may be taller or shorter than
    // its placeholder, and that moves the ones below it in or out of view.
    for (;;)
    {
        const wxRect page(m_channelsPage->GetClientSize());
        int slot = 0;
        while (slot < ROW_SLOTS && !(m_rowHolders[slot] != nullptr &&
                                     m_rowHolders[slot]->IsShown() &&
                                     m_rowHolders[slot]->GetRect().Intersects(page)))
            ++slot;
        if (slot == ROW_SLOTS)
            break;
        BuildRow(slot);
        FitRowsPage();
    }
}

void Q4729DemoFrame::PlaceRowHolders()
{
    if (m_rowHoldersPlaced)
        return;
    m_rowHoldersPlaced = true;
    // Until a row without labels is measured: about a row of the layout.
    m_rowHolderHeight = FromDIP(40);
    for (int slot = 0; slot < ROW_SLOTS; ++slot)
    {
        wxPanel *holder = new wxPanel(m_channelsPage, wxID_ANY, wxDefaultPosition,
                                      wxSize(1, m_rowHolderHeight), wxTAB_TRAVERSAL);
        holder->SetMinSize(wxSize(-1, m_rowHolderHeight));
        holder->Show(RowShownInView(slot));
        // On screen: the row is due (built from the event loop, not in the
        // middle of painting).
        holder->Bind(wxEVT_PAINT, [this, holder](wxPaintEvent &) {
            wxPaintDC dc(holder);
            if (!m_rowsInViewQueued)
            {
                m_rowsInViewQueued = true;
                CallAfter(&Q4729DemoFrame::EnsureRowsInView);
            }
        });
        // Tab or Shift+Tab into a row not built yet: the row takes the
        // focus on its first or its last control.
        holder->Bind(wxEVT_SET_FOCUS, [this, slot](wxFocusEvent &event) {
            const bool backward = event.GetWindow() != nullptr &&
                                  RowSlotOf(event.GetWindow()) > slot;
            CallAfter([this, slot, backward] {
                BuildRow(slot);
                FitRowsPage();
                if (ChannelPanelImpl *row = RowInSlot(slot))
                    row->FocusFromKeyboard(backward);
            });
        });
        m_channelsSizer->Add(holder, 0, wxEXPAND | wxALL, 0);
        m_rowHolders[slot] = holder;
    }
    FitRowsPage();
}

void Q4729DemoFrame::BuildRow(int slot)
{
    wxWindow *holder = m_rowHolders[slot];
    if (holder == nullptr)
        return;

    // The first row measures its spin controls; the others take its height.
    const bool firstRow = m_valueFieldHeight < 0;
    ChannelPanelImpl *row;
    if (slot == ALL_ROW_SLOT)
    {
        m_allChannelsPanel = new AllChannelPanelImpl(m_channelsPage, this, m_valueFieldHeight);
        row = m_allChannelsPanel;
        row->SetChannel(0);
    }
    else
    {
        row = new ChannelPanelImpl(m_channelsPage, this, m_valueFieldHeight);
        m_channelPanels[slot] = row;
        row->SetChannel(slot);
    }
    if (firstRow)
        m_valueFieldHeight = row->ValueFieldHeight();
    row->SetConnected(m_connected);

    // In the placeholder's place, in the sizer and in the order of the Tab key.
    row->MoveAfterInTabOrder(holder);
    m_channelsSizer->Replace(holder, row);
    m_rowHolders[slot] = nullptr;
    holder->Destroy();
    ApplyViewToRow(slot);

    // Rows without column labels are all of one height: the placeholders
    // take it from such a row.
    if (slot != LabelledRowSlot())
    {
        const int height = row->GetEffectiveMinSize().y;
        if (height != m_rowHolderHeight)
        {
            m_rowHolderHeight = height;
            for (wxWindow *other : m_rowHolders)
                if (other != nullptr)
                    other->SetMinSize(wxSize(-1, height));
        }
    }

    if (firstRow)
    {
        // Wider where the toolkit's controls make the rows wider than the
        // start size; a size the operator left last time wins over it.
        const int rowWidth = row->GetMinSize().x;
        if (!m_sizeRestored && !IsMaximized() && GetSize().x < rowWidth + 60)
            SetSize(wxSize(rowWidth + 60, GetSize().y));
    }
}

void Q4729DemoFrame::ApplyViewToRow(int slot)
{
    if (wxWindow *holder = m_rowHolders[slot])
    {
        // The row takes the rest when it is built.
        holder->Show(RowShownInView(slot));
        return;
    }
    const int boardType = m_session.BoardType();
    const bool labels = slot == LabelledRowSlot();
    if (slot == ALL_ROW_SLOT)
    {
        m_allChannelsPanel->ShowColumnLabels(labels);
        m_allChannelsPanel->SetBoardType(boardType);
        return;
    }
    ChannelPanelImpl *row = m_channelPanels[slot];
    row->Show(RowShownInView(slot));
    row->ShowColumnLabels(labels);
    row->SetBoardType(boardType);
}

bool Q4729DemoFrame::RowShownInView(int slot) const
{
    return slot == ALL_ROW_SLOT ||
           (m_settings.m_firstVisibleChannel <= slot && slot <= m_settings.m_lastVisibleChannel);
}

int Q4729DemoFrame::LabelledRowSlot() const
{
    // The first row shown carries the column labels; the "All" row when no
    // channel row is shown.
    for (int slot = 0; slot < ALL_ROW_SLOT; ++slot)
        if (RowShownInView(slot))
            return slot;
    return ALL_ROW_SLOT;
}

ChannelPanelImpl *Q4729DemoFrame::RowInSlot(int slot) const
{
    if (slot == ALL_ROW_SLOT)
        return m_allChannelsPanel;
    return m_channelPanels[slot];
}

int Q4729DemoFrame::RowSlotOf(wxWindow *window) const
{
    for (; window != nullptr && window != m_channelsPage; window = window->GetParent())
        for (int slot = 0; slot < ROW_SLOTS; ++slot)
            if (window == m_rowHolders[slot] || window == RowInSlot(slot))
                return slot;
    return -1;
}

void Q4729DemoFrame::FitRowsPage()
{
    // The rows' page scrolls: its content gets the rows' whole height, not
    // the page's (a layout in the page's height would squeeze every row).
    m_channelsPage->FitInside();
    m_channelsPage->Layout();
}
