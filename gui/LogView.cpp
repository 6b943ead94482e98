#include "LogView.h"

#include "ToolkitSeam.h"

#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>

#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

namespace
{
// Space left of the text and below the last line.
const int MARGIN = 4;

std::uint32_t PackColour(const wxColour &colour)
{
    return (static_cast<std::uint32_t>(colour.Red()) << 16) |
           (static_cast<std::uint32_t>(colour.Green()) << 8) | colour.Blue();
}

wxColour UnpackColour(std::uint32_t rgb)
{
    return wxColour((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}
} // namespace

LogView::LogView(wxWindow *parent, wxWindowID id)
    : wxScrolledCanvas(parent, id, wxDefaultPosition, wxDefaultSize,
                       wxVSCROLL | wxHSCROLL | wxBORDER_THEME | wxWANTS_CHARS),
      m_lineHeight(1),
      m_lastLength(0),
      m_widest(0),
      m_selectionFrom(0),
      m_selectionTo(0),
      m_anchor(0),
      m_dragging(false)
{
    // The lines' colours are fixed (dark grey, blue): the page they are
    // written on is white whatever the desktop's theme, or a dark theme
    // would leave them unreadable.
    SetBackgroundColour(*wxWHITE);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_lineHeight = std::max(1, GetCharHeight() + 2);
    SetScrollRate(8, m_lineHeight);
    ShowScrollbars(wxSHOW_SB_DEFAULT, wxSHOW_SB_ALWAYS);

    Bind(wxEVT_PAINT, &LogView::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &LogView::OnMouseDown, this);
    Bind(wxEVT_MOTION, &LogView::OnMouseMove, this);
    Bind(wxEVT_LEFT_UP, &LogView::OnMouseUp, this);
    Bind(wxEVT_KEY_DOWN, &LogView::OnKeyDown, this);
    Bind(wxEVT_SIZE, &LogView::OnSize, this);
#ifdef __WXMSW__
    m_scrollBarTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent &) { DrawScrollBars(); }, m_scrollBarTimer.GetId());
#endif
}

bool LogView::SetFont(const wxFont &font)
{
    if (!wxScrolledCanvas::SetFont(font))
        return false;
    // Lines measured in the old font are re-measured lazily: only the
    // height matters for the layout, the width only grows.
    m_lineHeight = std::max(1, GetCharHeight() + 2);
    SetScrollRate(8, m_lineHeight);
    UpdateVirtualSize();
    Refresh();
    return true;
}

wxSize LogView::DoGetBestSize() const
{
    return wxSize(200, 4 * m_lineHeight);
}

void LogView::AppendLine(const wxString &text, const wxColour &colour)
{
    AppendLines(wxArrayString(1, &text), colour);
}

void LogView::AppendLines(const wxArrayString &lines, const wxColour &colour)
{
    if (lines.empty())
        return;
    const size_t first = m_lines.size();
    for (const wxString &text : lines)
    {
        m_lines.push_back({std::string(text.utf8_str()), PackColour(colour), GetLastPosition()});
        m_lines.back().text.shrink_to_fit();
        // The first character's position is known now; the line's own
        // length counts when the next line is added, see GetLastPosition.
        m_lastLength = static_cast<long>(text.length());

        const int width = GetTextExtent(text).x + 2 * MARGIN;
        if (width > m_widest)
            m_widest = width;
    }
    // The content's new size and the scroll to its end: once for all the
    // lines, not once a line.
    UpdateVirtualSize();
    // A hidden log is brought to its end when it is shown again (OnSize):
    // its size now says nothing about the size it will have.
    if (!IsShownOnScreen())
        return;
    ShowEnd();
    RefreshLines(first, m_lines.size() - 1);
}

wxString LogView::GetLineText(size_t line) const
{
    return line < m_lines.size() ? wxString::FromUTF8(m_lines[line].text.c_str()) : wxString();
}

wxColour LogView::GetLineColour(size_t line) const
{
    return line < m_lines.size() ? UnpackColour(m_lines[line].rgb) : wxColour();
}

wxString LogView::GetValue() const
{
    wxString value;
    for (const Line &line : m_lines)
        value << wxString::FromUTF8(line.text.c_str()) << wxT('\n');
    return value;
}

long LogView::GetLastPosition() const
{
    return m_lines.empty() ? 0 : m_lines.back().start + m_lastLength + 1;
}

long LogView::LineEnd(size_t line) const
{
    return line + 1 < m_lines.size() ? m_lines[line + 1].start : GetLastPosition();
}

size_t LogView::LineOfPosition(long position) const
{
    if (m_lines.empty())
        return 0;
    // The last line whose start is at or before the position.
    auto after = std::upper_bound(m_lines.begin(), m_lines.end(), position,
                                  [](long p, const Line &line) { return p < line.start; });
    return after == m_lines.begin() ? 0 : static_cast<size_t>(after - m_lines.begin()) - 1;
}

wxString LogView::GetRange(long from, long to) const
{
    from = std::max(0L, from);
    to = std::min(GetLastPosition(), to);
    wxString range;
    for (size_t i = LineOfPosition(from); i < m_lines.size() && m_lines[i].start < to; ++i)
    {
        const wxString line = GetLineText(i) + wxT('\n');
        const long start = m_lines[i].start;
        const long begin = std::max(from, start) - start;
        const long end = std::min(to, start + static_cast<long>(line.length())) - start;
        if (end > begin)
            range << line.Mid(begin, end - begin);
    }
    return range;
}

wxColour LogView::ColourAt(long position) const
{
    if (position < 0 || position >= GetLastPosition())
        return wxColour();
    return GetLineColour(LineOfPosition(position));
}

bool LogView::IsPositionVisible(long position) const
{
    if (m_lines.empty())
        return false;
    const size_t line = LineOfPosition(std::min(position, GetLastPosition() - 1));
    int viewX = 0, viewY = 0;
    GetViewStart(&viewX, &viewY);
    const int top = static_cast<int>(line) * m_lineHeight - viewY * m_lineHeight;
    return top >= 0 && top + m_lineHeight <= GetClientSize().y;
}

void LogView::SetSelection(long from, long to)
{
    const long last = GetLastPosition();
    from = std::max(0L, std::min(from, last));
    to = std::max(0L, std::min(to, last));
    if (from > to)
        std::swap(from, to);
    m_selectionFrom = from;
    m_selectionTo = to;
    Refresh(false);
}

wxString LogView::GetStringSelection() const
{
    return GetRange(m_selectionFrom, m_selectionTo);
}

void LogView::Copy()
{
    if (!HasSelection() || !wxTheClipboard->Open())
        return;
    wxTheClipboard->SetData(new wxTextDataObject(GetStringSelection()));
    wxTheClipboard->Close();
}

void LogView::ShowEnd()
{
    // The first line in view when the content's foot is at the window's.
    const int hidden = GetVirtualSize().y - GetClientSize().y;
    const int top = hidden > 0 ? (hidden + m_lineHeight - 1) / m_lineHeight : 0;
    int viewX = 0, viewY = 0;
    GetViewStart(&viewX, &viewY);
    if (viewY == top)
        return;
#ifdef __WXMSW__
    // The toolkit's scroll first draws, at once, whatever waits to be drawn
    // and then moves the pixels; a new line would be drawn a second time by
    // the yield that follows every log call. Under Wine each of those draws
    // costs several milliseconds: here the lines in view are drawn once,
    // with the next paint.
    ScrollUndrawn(top);
#else
    Scroll(-1, top);
#endif
}

void LogView::UpdateVirtualSize()
{
    // Room for one more line below the last, as text controls leave.
    SetVirtualSize(m_widest, static_cast<int>(m_lines.size()) * m_lineHeight + MARGIN);
}

void LogView::RefreshLines(size_t first, size_t last)
{
    int x = 0, y = 0;
    CalcScrolledPosition(0, static_cast<int>(first) * m_lineHeight, &x, &y);
    const int height = static_cast<int>(last - first + 1) * m_lineHeight;
    RefreshRect(wxRect(0, y, GetClientSize().x, height), false);
}

size_t LogView::LineAtPoint(const wxPoint &point) const
{
    int x = 0, y = 0;
    CalcUnscrolledPosition(point.x, point.y, &x, &y);
    if (m_lines.empty() || y < 0)
        return 0;
    return std::min(m_lines.size() - 1, static_cast<size_t>(y / m_lineHeight));
}

void LogView::SelectLines(size_t first, size_t last)
{
    if (m_lines.empty())
        return;
    if (first > last)
        std::swap(first, last);
    SetSelection(m_lines[first].start, LineEnd(last));
}

void LogView::OnPaint(wxPaintEvent &)
{
    wxPaintDC dc(this);
#ifdef __WXMSW__
    DrawScrollBars();
#endif
    DoPrepareDC(dc);
    dc.SetFont(GetFont());
    dc.SetBackgroundMode(wxTRANSPARENT);

    // The part of the content to draw, in content coordinates.
    wxRect area = GetUpdateRegion().GetBox();
    CalcUnscrolledPosition(area.x, area.y, &area.x, &area.y);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(area);

    if (m_lines.empty())
        return;
    const size_t first = static_cast<size_t>(std::max(0, area.y / m_lineHeight));
    const size_t last = std::min(m_lines.size() - 1,
                                 static_cast<size_t>(std::max(0, area.GetBottom() / m_lineHeight)));
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    const wxColour highlightText = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    const int width = std::max(GetVirtualSize().x, GetClientSize().x);
    for (size_t i = first; i <= last; ++i)
    {
        const Line &line = m_lines[i];
        const int y = static_cast<int>(i) * m_lineHeight;
        const bool selected = line.start < m_selectionTo && LineEnd(i) > m_selectionFrom;
        if (selected)
        {
            dc.SetBrush(wxBrush(highlight));
            dc.DrawRectangle(0, y, width, m_lineHeight);
        }
        dc.SetTextForeground(selected ? highlightText : UnpackColour(line.rgb));
        dc.DrawText(wxString::FromUTF8(line.text.c_str()), MARGIN, y + 1);
    }
}

void LogView::OnMouseDown(wxMouseEvent &event)
{
    SetFocus();
    if (m_lines.empty())
        return;
    const size_t line = LineAtPoint(event.GetPosition());
    if (!event.ShiftDown() || !HasSelection())
        m_anchor = line;
    SelectLines(m_anchor, line);
    m_dragging = true;
    CaptureMouse();
}

void LogView::OnMouseMove(wxMouseEvent &event)
{
    if (!m_dragging || !event.LeftIsDown())
        return;
    SelectLines(m_anchor, LineAtPoint(event.GetPosition()));
}

void LogView::OnMouseUp(wxMouseEvent &)
{
    if (m_dragging && HasCapture())
        ReleaseMouse();
    m_dragging = false;
}

#ifdef __WXMSW__
bool LogView::MSWShouldPreProcessMessage(WXMSG *msg)
{
    for (int key : {int('C'), int('A'), int(WXK_INSERT)})
        if (IsControlKeyPress(msg, key))
            return false;
    return wxScrolledCanvas::MSWShouldPreProcessMessage(msg);
}

// Every line moves the scroll bars (a longer range, then the position at
// the end), and the system draws a bar at once on every change: under Wine
// that cost several milliseconds a line, more than the rest of the line.
// The bars take the change undrawn and are drawn at the next paint, once
// for all changes made before it, and only a bar whose range, page or
// position changed: every new line sets both bars again, the horizontal
// one mostly to what it held, and under Wine drawing one bar takes some
// five milliseconds. While lines pour in (a read-back logs four a second,
// every one of them in the pause between two commands) the bars are drawn
// at most once a SCROLL_BAR_INTERVAL, and the last change once it has
// passed: the thumb catches up within that time. (Marking the window's
// frame to be drawn instead made Wine draw the whole client area anew with
// it.)
namespace
{
const std::chrono::milliseconds SCROLL_BAR_INTERVAL(1000);

int Bar(int orient) { return orient == wxHORIZONTAL ? SB_HORZ : SB_VERT; }

bool SameBar(const SCROLLINFO &a, const SCROLLINFO &b)
{
    return a.nMin == b.nMin && a.nMax == b.nMax && a.nPage == b.nPage && a.nPos == b.nPos;
}
} // namespace

template <typename Store> void LogView::StoreUndrawn(int orient, Store store)
{
    const HWND hwnd = static_cast<HWND>(GetHWND());
    SCROLLINFO before = {}, after = {};
    before.cbSize = after.cbSize = sizeof before;
    before.fMask = after.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    const bool known = ::GetScrollInfo(hwnd, Bar(orient), &before) != FALSE;
    store();
    if (!known || !::GetScrollInfo(hwnd, Bar(orient), &after) || !SameBar(before, after))
        ScrollBarUndrawn(orient) = true;
}

void LogView::SetScrollbar(int orient, int pos, int thumbVisible, int range, bool)
{
    StoreUndrawn(orient, [&] {
        wxScrolledCanvas::SetScrollbar(orient, pos, thumbVisible, range, false);
    });
}

void LogView::SetScrollPos(int orient, int pos, bool)
{
    StoreUndrawn(orient, [&] { wxScrolledCanvas::SetScrollPos(orient, pos, false); });
}

void LogView::DrawScrollBars()
{
    if (!m_scrollBarUndrawn[0] && !m_scrollBarUndrawn[1])
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto wait = SCROLL_BAR_INTERVAL - (now - m_scrollBarsDrawnAt);
    if (wait > wait.zero())
    {
        if (!m_scrollBarTimer.IsRunning())
            m_scrollBarTimer.StartOnce(
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        return;
    }
    m_scrollBarsDrawnAt = now;
    const HWND hwnd = static_cast<HWND>(GetHWND());
    for (int orient : {wxHORIZONTAL, wxVERTICAL})
    {
        bool &undrawn = ScrollBarUndrawn(orient);
        if (!undrawn)
            continue;
        undrawn = false;
        SCROLLINFO info = {};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        if (::GetScrollInfo(hwnd, Bar(orient), &info))
            ::SetScrollInfo(hwnd, Bar(orient), &info, TRUE);
    }
}

void LogView::ScrollUndrawn(int top)
{
    // The position the toolkit's scroll would set (ShowEnd never passes the
    // last one).
    const int moved = (top - m_yScrollPosition) * m_lineHeight;
    m_yScrollPosition = top;
    SetScrollPos(wxVERTICAL, top);
    // The lines that stay in view move by the system's copy of their
    // pixels, and only the strip it uncovers is drawn with the next paint:
    // under Wine a paint of the whole log costs several milliseconds, and a
    // read-back scrolls the log some thirty times. With anything in the
    // window still to be drawn (its pixels are not yet what they should be)
    // or a jump of a page or more, all of it is drawn.
    const HWND hwnd = static_cast<HWND>(GetHWND());
    RECT pending;
    if (moved > 0 && moved < GetClientSize().y && !::GetUpdateRect(hwnd, &pending, FALSE))
        ::ScrollWindowEx(hwnd, 0, -moved, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
    else
        Refresh(false);
}
#endif

void LogView::OnKeyDown(wxKeyEvent &event)
{
    const bool control = event.GetModifiers() == wxMOD_CONTROL;
    const int pageLines = std::max(1, GetClientSize().y / m_lineHeight - 1);
    int viewX = 0, viewY = 0;
    GetViewStart(&viewX, &viewY);
    switch (event.GetKeyCode())
    {
    case 'C':
    case WXK_INSERT:
        if (control)
        {
            Copy();
            return;
        }
        break;
    case 'A':
        if (control)
        {
            SelectAll();
            return;
        }
        break;
    case WXK_UP: Scroll(-1, viewY - 1); return;
    case WXK_DOWN: Scroll(-1, viewY + 1); return;
    case WXK_PAGEUP: Scroll(-1, viewY - pageLines); return;
    case WXK_PAGEDOWN: Scroll(-1, viewY + pageLines); return;
    case WXK_HOME:
        if (control)
        {
            Scroll(-1, 0);
            return;
        }
        break;
    case WXK_END:
        if (control)
        {
            ShowEnd();
            return;
        }
        break;
    default:
        break;
    }
    event.Skip();
}

void LogView::OnSize(wxSizeEvent &event)
{
    // Resized, or shown after lines came in while hidden: the end in view,
    // every line drawn anew.
    event.Skip();
    CallAfter([this] {
        ShowEnd();
        Refresh(false);
    });
}
