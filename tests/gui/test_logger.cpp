// The log as a long shift fills it: text, colours, positions and layout of
// many lines; scrolling and painting after the pane is hidden and shown and
// after the window is resized; selecting and copying; and the operator's
// input during a log line, which is dropped, not replayed afterwards.
#include "FrameProbe.h"
#include "GuiTestHarness.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/richtext/richtextbuffer.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdlib>
#include <functional>
#include <vector>

using q4729test::PumpEvents;

namespace
{

const wxColour GREY(48, 48, 48);
const wxColour BLUE(16, 16, 255);

class LoggerTest : public FrameTest
{
protected:
    FrameProbe &Open() { return FrameTest::Open(wxRect(0, 0, 900, 700)); }

    wxRichTextCtrl &Log() { return *m_frame->m_richTextLog; }
};

// Where each paragraph of the log is, as numbered and laid out now.
struct Box
{
    long start, end;
    wxPoint position;
    wxSize size;
    size_t lines;

    bool operator==(const Box &o) const
    {
        return start == o.start && end == o.end && position == o.position && size == o.size &&
               lines == o.lines;
    }
};

std::ostream &operator<<(std::ostream &out, const Box &b)
{
    return out << "[" << b.start << "," << b.end << "] at " << b.position.x << "," << b.position.y
               << " size " << b.size.x << "x" << b.size.y << " lines " << b.lines;
}

std::vector<Box> Boxes(wxRichTextBuffer &buffer)
{
    std::vector<Box> boxes;
    for (wxRichTextObjectList::compatibility_iterator node = buffer.GetChildren().GetFirst(); node;
         node = node->GetNext())
    {
        wxRichTextParagraph *p = wxDynamicCast(node->GetData(), wxRichTextParagraph);
        if (p == nullptr)
            continue;
        boxes.push_back({p->GetRange().GetStart(), p->GetRange().GetEnd(), p->GetPosition(),
                         p->GetCachedSize(), p->GetLines().size()});
    }
    return boxes;
}

// The log's numbering and layout must be what the control itself makes of
// the same text when it numbers and lays out everything anew.
void ExpectSameAsFullLayout(wxRichTextCtrl &log)
{
    wxRichTextBuffer &buffer = log.GetBuffer();
    const std::vector<Box> before = Boxes(buffer);
    const wxSize sizeBefore = buffer.GetCachedSize();
    const long lastBefore = log.GetLastPosition();
    const wxSize virtualBefore = log.GetVirtualSize();

    buffer.Invalidate(wxRICHTEXT_ALL);
    log.LayoutContent();

    const std::vector<Box> after = Boxes(buffer);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(before[i], after[i]) << "paragraph " << i;
    EXPECT_EQ(sizeBefore, buffer.GetCachedSize());
    EXPECT_EQ(lastBefore, log.GetLastPosition());
    EXPECT_EQ(virtualBefore, log.GetVirtualSize());
}

wxString Repeat(const wxString &text, int times)
{
    wxString all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

wxColour ColourAt(wxRichTextCtrl &log, long position)
{
    wxRichTextAttr attr;
    EXPECT_TRUE(log.GetStyle(position, attr));
    return attr.GetTextColour();
}

// The view is at the very bottom: the last line shows at the window's foot.
void ExpectScrolledToTheEnd(wxRichTextCtrl &log)
{
    int unitX = 0, unitY = 0, viewX = 0, viewY = 0;
    log.GetScrollPixelsPerUnit(&unitX, &unitY);
    log.GetViewStart(&viewX, &viewY);
    ASSERT_GT(unitY, 0) << "the log has no vertical scrolling";
    const int hidden = log.GetVirtualSize().y - log.GetClientSize().y;
    ASSERT_GT(hidden, 0) << "the log does not fill its window";
    EXPECT_EQ(viewY, (hidden + unitY - 1) / unitY);
    EXPECT_TRUE(log.IsPositionVisible(log.GetLastPosition()));
    EXPECT_FALSE(log.IsPositionVisible(0));
}

// Pixels of the window as they are on the screen.
wxImage Screen(wxWindow &window)
{
    const wxRect rect = window.GetScreenRect();
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    {
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.x, rect.y);
    }
    return bitmap.ConvertToImage();
}

// Rows of the picture that hold strongly blue ink (the answer colour; the
// program's grey and the white ground have none).
std::vector<int> BlueRows(const wxImage &image)
{
    std::vector<int> rows;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetBlue(x, y) > 150 &&
                image.GetBlue(x, y) - wxMax(image.GetRed(x, y), image.GetGreen(x, y)) > 80)
            {
                rows.push_back(y);
                break;
            }
    return rows;
}

// The only blue line is the last one: it must be painted at the foot of the
// log, nothing blue above it.
void ExpectLastLinePaintedAtTheFoot(wxRichTextCtrl &log)
{
    // Painting follows when the X server gets round to it: on a loaded
    // machine give it a few seconds before judging the picture.
    wxImage picture = Screen(log);
    std::vector<int> rows = BlueRows(picture);
    for (int tries = 0; tries < 30 && (rows.empty() || rows.front() <= picture.GetHeight() / 2);
         ++tries)
    {
        PumpEvents(100);
        picture = Screen(log);
        rows = BlueRows(picture);
    }
    ASSERT_FALSE(rows.empty()) << "the last line is not painted";
    EXPECT_GT(rows.front(), picture.GetHeight() / 2) << "blue ink above the foot of the log";
}

TEST_F(LoggerTest, ManyLinesKeepTheirTextColoursAndPositions)
{
    FrameProbe &frame = Open();
    wxString expected = wxT("Application started\nApplication settings read.\n");
    struct Line
    {
        long start;
        wxString text;
        wxColour colour;
    };
    std::vector<Line> lines;
    for (int i = 0; i < 400; ++i)
    {
        const bool answer = i % 3 != 0;
        wxString text = wxString::Format(wxT("C%d"), i);
        if (i % 5 == 0)
            text += wxString::Format(wxT("\r\nCH%02d PosIn SH=1 FG=64 \t\r\n"), i % 16);
        frame.WriteLog(text, answer ? Q4729DemoFrame::LOG_ANSWER : Q4729DemoFrame::LOG_MESSAGE);

        wxString shown = text;
        shown.Trim(true);
        shown.Replace(wxT("\r\n"), wxT("\n"));
        for (const wxString &part : wxSplit(shown, wxT('\n'), wxT('\0')))
        {
            lines.push_back({static_cast<long>(expected.length()), part, answer ? BLUE : GREY});
            expected += part + wxT("\n");
        }
    }

    EXPECT_EQ(Log().GetValue(), expected);
    EXPECT_EQ(Log().GetLastPosition(), static_cast<long>(expected.length()));
    for (const Line &line : lines)
    {
        SCOPED_TRACE(testing::Message() << "line \"" << line.text.utf8_str() << "\"");
        EXPECT_EQ(Log().GetRange(line.start, line.start + line.text.length()), line.text);
        EXPECT_EQ(ColourAt(Log(), line.start), line.colour);
        EXPECT_EQ(ColourAt(Log(), line.start + line.text.length() - 1), line.colour);
    }
    ExpectSameAsFullLayout(Log());
}

TEST_F(LoggerTest, LongLinesWrapAtTheWidthOfTheWindowAsItIsNow)
{
    FrameProbe &frame = Open();
    const wxString longLine = wxT("CH03 ") + wxString(wxT('x'), 30) + wxT(" ") +
                              Repeat(wxT("FG=64 CG=2 CFth=30 CGT=1 CFWdt=12 StrOn "), 8);
    // By the last resize the log holds more text than the control lays out
    // at once on a resize (it then lays out the visible part and the rest
    // later).
    const int widths[] = {900, 420, 1000};
    for (int width : widths)
    {
        SCOPED_TRACE(testing::Message() << "window width " << width << ", log length "
                                        << Log().GetLastPosition());
        frame.SetSize(wxSize(width, 700));
        PumpEvents(150);
        for (int i = 0; i < 60; ++i)
            frame.WriteLog(i % 2 == 0 ? longLine : wxString::Format(wxT("short %d"), i),
                           Q4729DemoFrame::LOG_MESSAGE);
        ExpectSameAsFullLayout(Log());
        ExpectScrolledToTheEnd(Log());
    }
    // The long lines do wrap.
    bool wrapped = false;
    for (const Box &box : Boxes(Log().GetBuffer()))
        wrapped = wrapped || box.lines > 1;
    EXPECT_TRUE(wrapped);
}

TEST_F(LoggerTest, EveryLineLeavesTheLogScrolledToItsEnd)
{
    FrameProbe &frame = Open();
    for (int i = 0; i < 120; ++i)
    {
        frame.WriteLog(wxString::Format(wxT("line %d"), i), Q4729DemoFrame::LOG_MESSAGE);
        if (i >= 60 && i % 20 == 0)
            ExpectScrolledToTheEnd(Log());
    }
    // Scrolled away by the operator, the next line brings the end back.
    Log().Scroll(0, 0);
    frame.WriteLog(wxT("one more"), Q4729DemoFrame::LOG_ANSWER);
    ExpectScrolledToTheEnd(Log());
}

TEST_F(LoggerTest, TheEndIsPaintedAfterResizingAndAfterHidingAndShowingThePane)
{
    FrameProbe &frame = Open();
    for (int i = 0; i < 150; ++i)
        frame.WriteLog(wxString::Format(wxT("program line %d"), i), Q4729DemoFrame::LOG_MESSAGE);
    frame.WriteLog(wxT("ANSWER LINE"), Q4729DemoFrame::LOG_ANSWER);
    PumpEvents(200);
    ExpectLastLinePaintedAtTheFoot(Log());

    // Hidden, the log still takes lines; shown again, its new end shows.
    frame.m_settings.m_isLoggerVisible = false;
    frame.ApplyChannelView();
    PumpEvents(100);
    for (int i = 0; i < 60; ++i)
        frame.WriteLog(wxString::Format(wxT("while hidden %d"), i), Q4729DemoFrame::LOG_MESSAGE);
    frame.WriteLog(wxT("ANSWER WHILE HIDDEN"), Q4729DemoFrame::LOG_ANSWER);
    frame.m_settings.m_isLoggerVisible = true;
    frame.ApplyChannelView();
    PumpEvents(300);
    ExpectSameAsFullLayout(Log());
    ExpectScrolledToTheEnd(Log());
    ExpectLastLinePaintedAtTheFoot(Log());

    // Resized, then written to: wrapped at the new width, the end in view.
    frame.SetSize(wxSize(500, 600));
    PumpEvents(300);
    for (int i = 0; i < 60; ++i)
        frame.WriteLog(wxString::Format(wxT("after resize %d"), i), Q4729DemoFrame::LOG_MESSAGE);
    frame.WriteLog(wxT("ANSWER AFTER RESIZE"), Q4729DemoFrame::LOG_ANSWER);
    PumpEvents(300);
    ExpectSameAsFullLayout(Log());
    ExpectScrolledToTheEnd(Log());
    ExpectLastLinePaintedAtTheFoot(Log());
}

TEST_F(LoggerTest, LinesCanBeSelectedAndCopied)
{
    FrameProbe &frame = Open();
    for (int i = 0; i < 50; ++i)
        frame.WriteLog(wxString::Format(wxT("filler %d"), i), Q4729DemoFrame::LOG_MESSAGE);
    const long start = Log().GetLastPosition();
    frame.WriteLog(wxT("CH05 PosIn SH=1\r\nsecond line"), Q4729DemoFrame::LOG_ANSWER);

    Log().SetSelection(start, Log().GetLastPosition());
    EXPECT_EQ(Log().GetStringSelection(), wxT("CH05 PosIn SH=1\nsecond line\n"));

    Log().Copy();
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    EXPECT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    EXPECT_EQ(data.GetText(), wxT("CH05 PosIn SH=1\nsecond line\n"));
}

TEST_F(LoggerTest, AYieldNeverNests)
{
    FrameProbe &frame = Open();
    bool innerWriting = false;
    bool ranInsideInner = false;
    bool innerDone = false;
    // Handled by the yield of the outer line: writes a line itself, with
    // one more event queued that its own yield would run.
    frame.CallAfter([&] {
        frame.CallAfter([&] { ranInsideInner = innerWriting; });
        innerWriting = true;
        frame.WriteLog(wxT("inner"), Q4729DemoFrame::LOG_ANSWER);
        innerWriting = false;
        innerDone = true;
    });
    frame.WriteLog(wxT("outer"), Q4729DemoFrame::LOG_MESSAGE);
    PumpEvents(50);
    EXPECT_TRUE(innerDone);
    EXPECT_FALSE(ranInsideInner);
    EXPECT_TRUE(Log().GetValue().EndsWith(wxT("outer\ninner\n")));
}

#ifdef __WXGTK__
// A window of its own to aim the operator's input at.
class InputTarget : public wxFrame
{
public:
    InputTarget() : wxFrame(nullptr, wxID_ANY, wxT("q4729 input target"), wxPoint(0, 0), wxSize(300, 200))
    {
        wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
        m_button = new wxButton(this, wxID_ANY, wxT("Press"));
        m_text = new wxTextCtrl(this, wxID_ANY);
        sizer->Add(m_button, 1, wxEXPAND);
        sizer->Add(m_text, 0, wxEXPAND);
        SetSizer(sizer);
        m_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { ++m_clicks; });
    }

    wxButton *m_button;
    wxTextCtrl *m_text;
    int m_clicks = 0;
};

bool Shell(const wxString &command)
{
    return std::system(command.utf8_str()) == 0;
}

TEST_F(LoggerTest, InputDuringALogLineIsDroppedNotReplayedLater)
{
    if (!Shell(wxT("xdotool version >/dev/null 2>&1")))
        GTEST_SKIP() << "needs xdotool to send input through the X server";
    FrameProbe &frame = Open();
    InputTarget *target = new InputTarget;
    target->Show();
    target->Raise();
    PumpEvents(200);

    const struct
    {
        const char *what;
        std::function<void()> aim;
        const char *send;
        std::function<bool()> arrived;
    } cases[] = {
        {"click on a button",
         [&] {
             const wxPoint centre = target->m_button->GetScreenRect().GetPosition() +
                                    target->m_button->GetSize() / 2;
             Shell(wxString::Format(wxT("xdotool mousemove --sync %d %d"), centre.x, centre.y));
         },
         "xdotool click 1", [&] { return target->m_clicks > 0; }},
        {"key in a text field",
         [&] {
             Shell(wxT("xdotool search --name 'q4729 input target' windowfocus --sync"));
             target->m_text->SetFocus();
         },
         "xdotool key a", [&] { return !target->m_text->IsEmpty(); }},
    };
    for (const auto &c : cases)
        for (bool duringLogLine : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.what << (duringLogLine ? ", during a log line" : ", idle"));
            target->m_clicks = 0;
            target->m_text->Clear();
            c.aim();
            PumpEvents(150);
            ASSERT_FALSE(c.arrived());

            // The input reaches the program's queue while nothing handles
            // events, as while a command is busy on the serial line.
            ASSERT_TRUE(Shell(c.send));
            wxMilliSleep(150);
            if (duringLogLine)
                frame.WriteLog(wxT("busy"), Q4729DemoFrame::LOG_MESSAGE);
            PumpEvents(300);
            EXPECT_EQ(c.arrived(), !duringLogLine);
        }
    target->Destroy();
}
#endif

} // namespace
