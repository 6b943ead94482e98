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
#include <wx/filename.h>
#include <wx/frame.h>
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

    LogView &Log() { return *m_frame->m_richTextLog; }
};

wxString Repeat(const wxString &text, int times)
{
    wxString all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

wxColour ColourAt(LogView &log, long position)
{
    return log.ColourAt(position);
}

// The view is at the very bottom: the last line shows at the window's foot.
void ExpectScrolledToTheEnd(LogView &log)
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

// Pixels of the window as the X server shows them, read by another client
// (ImageMagick's import), so that nothing of this process's own drawing
// state can stand in for what is on the screen.
wxImage Screen(wxWindow &window)
{
    window.Update(); // what is due to be painted, painted now
    const wxRect rect = window.GetScreenRect();
    const wxString file = wxFileName::CreateTempFileName(wxT("q4729-screen"));
    const wxString command = wxString::Format(wxT("import -window root -crop %dx%d+%d+%d png:%s"),
                                              rect.GetWidth(), rect.GetHeight(), rect.x, rect.y,
                                              file);
    wxImage image;
    if (std::system(command.utf8_str()) == 0)
        image.LoadFile(file, wxBITMAP_TYPE_PNG);
    wxRemoveFile(file);
    return image;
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
void ExpectLastLinePaintedAtTheFoot(LogView &log)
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
        frame.WriteLog(text, answer ? q4729core::LOG_ANSWER : q4729core::LOG_MESSAGE);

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
}

TEST_F(LoggerTest, LongLinesStayOneLineEachAndScrollSideways)
{
    FrameProbe &frame = Open();
    const wxString longLine = wxT("CH03 ") + wxString(wxT('x'), 30) + wxT(" ") +
                              Repeat(wxT("FG=64 CG=2 CFth=30 CGT=1 CFWdt=12 StrOn "), 8);
    const size_t before = Log().GetLineCount();
    const int widths[] = {900, 420, 1000};
    for (int width : widths)
    {
        SCOPED_TRACE(testing::Message() << "window width " << width);
        frame.SetSize(wxSize(width, 700));
        PumpEvents(150);
        for (int i = 0; i < 60; ++i)
            frame.WriteLog(i % 2 == 0 ? longLine : wxString::Format(wxT("short %d"), i),
                           q4729core::LOG_MESSAGE);
        ExpectScrolledToTheEnd(Log());
    }
    // One line per entry, however long; the widest reachable by scrolling.
    EXPECT_EQ(Log().GetLineCount(), before + 180);
    wxString shown = longLine;
    shown.Trim(true); // trailing blanks go, as from every line
    EXPECT_EQ(Log().GetLineText(before), shown);
    EXPECT_GE(Log().GetVirtualSize().x, Log().GetTextExtent(longLine).x);
    EXPECT_GT(Log().GetVirtualSize().x, Log().GetClientSize().x);
}

TEST_F(LoggerTest, EveryLineLeavesTheLogScrolledToItsEnd)
{
    FrameProbe &frame = Open();
    for (int i = 0; i < 120; ++i)
    {
        frame.WriteLog(wxString::Format(wxT("line %d"), i), q4729core::LOG_MESSAGE);
        if (i >= 60 && i % 20 == 0)
            ExpectScrolledToTheEnd(Log());
    }
    // Scrolled away by the operator, the next line brings the end back.
    Log().Scroll(0, 0);
    frame.WriteLog(wxT("one more"), q4729core::LOG_ANSWER);
    ExpectScrolledToTheEnd(Log());
    // So do the lines of one call, which come in together.
    Log().Scroll(0, 0);
    frame.WriteLog(wxT("first\r\nsecond\r\nthird"), q4729core::LOG_ANSWER);
    ExpectScrolledToTheEnd(Log());
    EXPECT_TRUE(Log().GetValue().EndsWith(wxT("one more\nfirst\nsecond\nthird\n")));
}

TEST_F(LoggerTest, TheEndIsPaintedAfterResizingAndAfterHidingAndShowingThePane)
{
    FrameProbe &frame = Open();
    for (int i = 0; i < 150; ++i)
        frame.WriteLog(wxString::Format(wxT("program line %d"), i), q4729core::LOG_MESSAGE);
    frame.WriteLog(wxT("ANSWER LINE"), q4729core::LOG_ANSWER);
    PumpEvents(200);
    {
        SCOPED_TRACE("written while shown");
        ExpectLastLinePaintedAtTheFoot(Log());
    }

    // Hidden, the log still takes lines; shown again, its new end shows.
    frame.m_settings.m_isLoggerVisible = false;
    frame.ApplyChannelView();
    PumpEvents(100);
    for (int i = 0; i < 60; ++i)
        frame.WriteLog(wxString::Format(wxT("while hidden %d"), i), q4729core::LOG_MESSAGE);
    frame.WriteLog(wxT("ANSWER WHILE HIDDEN"), q4729core::LOG_ANSWER);
    frame.m_settings.m_isLoggerVisible = true;
    frame.ApplyChannelView();
    PumpEvents(300);
    {
        SCOPED_TRACE("written while hidden");
        ExpectScrolledToTheEnd(Log());
        ExpectLastLinePaintedAtTheFoot(Log());
    }

    // Resized, then written to: the end in view.
    frame.SetSize(wxSize(500, 600));
    PumpEvents(300);
    for (int i = 0; i < 60; ++i)
        frame.WriteLog(wxString::Format(wxT("after resize %d"), i), q4729core::LOG_MESSAGE);
    frame.WriteLog(wxT("ANSWER AFTER RESIZE"), q4729core::LOG_ANSWER);
    PumpEvents(300);
    {
        SCOPED_TRACE("written after a resize");
        ExpectScrolledToTheEnd(Log());
        ExpectLastLinePaintedAtTheFoot(Log());
    }
}

TEST_F(LoggerTest, LinesCanBeSelectedAndCopied)
{
    FrameProbe &frame = Open();
    for (int i = 0; i < 50; ++i)
        frame.WriteLog(wxString::Format(wxT("filler %d"), i), q4729core::LOG_MESSAGE);
    const long start = Log().GetLastPosition();
    frame.WriteLog(wxT("CH05 PosIn SH=1\r\nsecond line"), q4729core::LOG_ANSWER);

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
        frame.WriteLog(wxT("inner"), q4729core::LOG_ANSWER);
        innerWriting = false;
        innerDone = true;
    });
    frame.WriteLog(wxT("outer"), q4729core::LOG_MESSAGE);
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
                frame.WriteLog(wxT("busy"), q4729core::LOG_MESSAGE);
            PumpEvents(300);
            EXPECT_EQ(c.arrived(), !duringLogLine);
        }
    target->Destroy();
}
#endif

} // namespace
