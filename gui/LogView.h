#ifndef LOGVIEW_H
#define LOGVIEW_H

#include <wx/arrstr.h>
#include <wx/colour.h>
#include <wx/scrolwin.h>
#include <wx/string.h>
#ifdef __WXMSW__
#include <wx/timer.h>

#include <chrono>
#endif

#include <cstdint>
#include <string>
#include <vector>

// The log pane: an append-only list of coloured lines that draws only the
// lines in view, so that appending costs the same at the 100,000th line as
// at the first and a line costs little more memory than its text.
//
// One entry is one line, never wrapped; a line wider than the window is
// reached by scrolling sideways. The operator selects whole lines with the
// mouse (drag, or Shift+click to extend) or Ctrl+A, and copies them with
// Ctrl+C (or the frame's Copy); the wheel and the usual keys scroll.
//
// Text positions (GetLastPosition, GetRange, SetSelection ...) count
// characters as in a text control whose value is every line followed by a
// line feed.
class LogView : public wxScrolledCanvas
{
public:
    LogView(wxWindow *parent, wxWindowID id = wxID_ANY);

    // Appends one line (no line breaks inside) and keeps the end in view.
    void AppendLine(const wxString &text, const wxColour &colour);
    // The same for several lines at once, scrolled and drawn together.
    void AppendLines(const wxArrayString &lines, const wxColour &colour);

    size_t GetLineCount() const { return m_lines.size(); }
    wxString GetLineText(size_t line) const;
    wxColour GetLineColour(size_t line) const;

    // The text-control view of the content.
    wxString GetValue() const;
    long GetLastPosition() const;
    wxString GetRange(long from, long to) const;
    wxColour ColourAt(long position) const;
    bool IsPositionVisible(long position) const;
    bool IsEditable() const { return false; }

    // Selection, as character positions; the mouse selects whole lines.
    void SetSelection(long from, long to);
    void SelectAll() { SetSelection(0, GetLastPosition()); }
    wxString GetStringSelection() const;
    bool HasSelection() const { return m_selectionFrom < m_selectionTo; }
    // The selection to the clipboard as plain text.
    void Copy();

    // Scrolls so that the last line shows at the foot of the window.
    void ShowEnd();

    bool AcceptsFocus() const override { return true; }
    bool SetFont(const wxFont &font) override;
#ifdef __WXMSW__
    // The scroll bars take each new range and position undrawn; they are
    // drawn with the next paint (see LogView.cpp).
    void SetScrollbar(int orient, int pos, int thumbVisible, int range,
                      bool refresh = true) override;
    void SetScrollPos(int orient, int pos, bool refresh = true) override;
#endif

protected:
    // A few lines: the content's size is not the size the pane needs (a
    // scrolled window would ask for the whole of it).
    wxSize DoGetBestSize() const override;
#ifdef __WXMSW__
    // Its copy and select-all keys are the log's, not the window's shortcuts.
    bool MSWShouldPreProcessMessage(WXMSG *msg) override;
#endif

private:
    struct Line
    {
        std::string text; // UTF-8
        std::uint32_t rgb;
        long start; // position of the line's first character
    };

    void OnPaint(wxPaintEvent &event);
    void OnMouseDown(wxMouseEvent &event);
    void OnMouseMove(wxMouseEvent &event);
    void OnMouseUp(wxMouseEvent &event);
    void OnKeyDown(wxKeyEvent &event);
    void OnSize(wxSizeEvent &event);

    // The line at a position, or at a point of the window (clamped).
    size_t LineOfPosition(long position) const;
    size_t LineAtPoint(const wxPoint &point) const;
    long LineEnd(size_t line) const; // position after the line's line feed
    void SelectLines(size_t first, size_t last);
    void RefreshLines(size_t first, size_t last);
    void UpdateVirtualSize();
#ifdef __WXMSW__
    // Shows line `top` first; what it brings into view is drawn with the
    // next paint, not at once.
    void ScrollUndrawn(int top);
    // The scroll bars' last range and position, drawn (at a paint).
    void DrawScrollBars();
    // Marks the bar of `orient` to be drawn when `store` changed what it
    // holds (its range, page or position).
    template <typename Store> void StoreUndrawn(int orient, Store store);
    bool &ScrollBarUndrawn(int orient) { return m_scrollBarUndrawn[orient == wxHORIZONTAL ? 0 : 1]; }
#endif

    std::vector<Line> m_lines;
    int m_lineHeight;
    long m_lastLength; // characters of the last line
    int m_widest;      // widest line so far, in pixels
    long m_selectionFrom;
    long m_selectionTo;
    size_t m_anchor; // line where a mouse selection started
    bool m_dragging;
#ifdef __WXMSW__
    // A change of a bar waits for the next paint: [0] horizontal, [1] vertical.
    bool m_scrollBarUndrawn[2] = {false, false};
    // Bars are drawn at most once a SCROLL_BAR_INTERVAL; the timer draws the
    // last change when it has passed.
    std::chrono::steady_clock::time_point m_scrollBarsDrawnAt;
    wxTimer m_scrollBarTimer;
#endif
};

#endif // LOGVIEW_H
