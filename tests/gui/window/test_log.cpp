// The log pane as the frame writes it (WriteLog): the start lines, trailing
// white space, colours, scrolling, the logger switches, and the session log
// file every line also goes to.
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/regex.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>

using q4729test::PumpEvents;

namespace
{

// Lines are read back from the end of the file: the file is named by the day, and the start lines
// of the frame go into it before the three checked here, so their index from the top is not fixed.
TEST_F(MainWindowTest, EveryLogLineGoesTimeStampedToTheSessionLogFile)
{
    FrameProbe &frame = Open();
    frame.WriteLog(wxT("N5\r\nCH 5 CFth=120"), q4729core::LOG_ANSWER);
    frame.WriteLog(wxT("Communication device closed"), q4729core::LOG_MESSAGE);
    const wxString path = wxString::FromUTF8(frame.m_sessionLog.Path().c_str());
    ASSERT_TRUE(path.StartsWith(q4729test::TestHome() + wxT("/.local/state/Q4729Demo/")));
    EXPECT_TRUE(wxDateTime::Now().Format(wxT("%Y-%m-%d.log")) == wxFileName(path).GetFullName());
    wxTextFile file(path);
    ASSERT_TRUE(file.Open());
    // Must stop the test here: the count is unsigned, so n - 3 below would wrap round to a huge
    // index in a shorter file.
    ASSERT_GE(file.GetLineCount(), 3u);
    const size_t n = file.GetLineCount();
    // The rest of each line is appended to this pattern unescaped, so the expected texts must hold
    // no characters special to a regular expression.
    const wxString stamp = wxT("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ");
    // The two-line answer takes two lines in the file, each with its own time stamp and kind.
    // "answer" is followed by two spaces, so that the texts line up with those after "message".
    const struct
    {
        size_t fromEnd;
        const wxChar *rest;
    } lines[] = {{3, wxT("answer  N5")}, {2, wxT("answer  CH 5 CFth=120")},
                 {1, wxT("message Communication device closed")}};
    for (const auto &l : lines)
    {
        const wxString line = file.GetLine(n - l.fromEnd);
        EXPECT_TRUE(wxRegEx(stamp + l.rest + wxT("$")).Matches(line)) << line;
    }
}

// The module's echo may hold terminal control bytes (ESC, BEL): the file
// shows them escaped, as q4729ctl does, so that a terminal that shows the
// file does not act on them; the pane shows the line as it came.
TEST_F(MainWindowTest, ControlBytesGoEscapedToTheSessionLogFile)
{
    FrameProbe &frame = Open();
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows;
    // joined up, the 1 of "1m" would become part of it. The bytes C2 9B are one character in
    // UTF-8, U+009B.
    const wxString answer = wxString::FromUTF8("N5\x1b[2J\x07 \xc2\x9b" "1m back\\slash");
    frame.WriteLog(answer, q4729core::LOG_ANSWER);
    EXPECT_TRUE(LogText().EndsWith(answer + wxT("\n")));
    const wxString path = wxString::FromUTF8(frame.m_sessionLog.Path().c_str());
    wxFile file(path);
    ASSERT_TRUE(file.IsOpened());
    wxString text;
    ASSERT_TRUE(file.ReadAll(&text, wxConvUTF8));
    // U+009B is escaped as one character, \x9B, not as its two bytes. The backslash of the answer
    // itself is doubled, which keeps it apart from one that starts an escape.
    EXPECT_TRUE(text.EndsWith(wxT(" answer  N5\\x1B[2J\\x07 \\x9B1m back\\\\slash\n")))
        << text.utf8_str();
    // Goes through the whole file, start lines included: apart from line breaks it may hold
    // nothing below 0x20, no 0x7f and nothing from 0x80 to 0x9f.
    for (wxUniChar c : text)
        EXPECT_TRUE(c == wxT('\n') || (c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0)))
            << "control character " << static_cast<int>(c.GetValue());
}

TEST_F(MainWindowTest, ASessionLogThatCannotBeWrittenIsSaidOnceAndTheProgramGoesOn)
{
    // A folder that cannot be made: its parent is a file.
    const wxString blocker = q4729test::TestHome() + wxT("/not-a-folder");
    // The temporary wxFile closes at the end of this statement, so the file is on disk before the
    // frame opens.
    wxFile(blocker, wxFile::write).Write(wxT("x"));
    // Set before the frame opens, since the start lines already go to the session log.
    wxSetEnv(wxT("XDG_STATE_HOME"), blocker);
    FrameProbe &frame = Open();
    frame.WriteLog(wxT("one"), q4729core::LOG_MESSAGE);
    frame.WriteLog(wxT("two"), q4729core::LOG_ANSWER);
    // The variable belongs to the whole process: left set, it would send the session logs of later
    // tests to this path too.
    wxUnsetEnv(wxT("XDG_STATE_HOME"));
    const wxString text = LogText();
    EXPECT_TRUE(text.EndsWith(wxT("two\n")));
    // The two start lines, the word about the file once, "one", "two".
    EXPECT_EQ(text.Freq(wxT('\n')), 5u) << text;
    EXPECT_NE(text.Find(wxT("The session log file cannot be written: ") + blocker +
                        wxT("/Q4729Demo")),
              wxNOT_FOUND);
    wxRemoveFile(blocker);
}

// What the pane holds after a start with logging on and a session log that can be written.
const wxString START_LOG = wxT("Application started\nApplication settings read.\n");

wxColour ColourAt(LogView *log, long position)
{
    return log->ColourAt(position);
}

TEST_F(MainWindowTest, StartLogHoldsTwoLines)
{
    FrameProbe &frame = Open();
    EXPECT_EQ(LogText(), START_LOG);
    EXPECT_EQ(ColourAt(frame.m_richTextLog, 0), wxColour(48, 48, 48));
}

TEST_F(MainWindowTest, LogLinesLoseTrailingWhiteSpaceAndEndInOneBreak)
{
    FrameProbe &frame = Open();
    // Only white space at the end of the text is cut: leading blanks stay, and a CR LF inside
    // becomes a single line feed. An empty text still gives an empty line.
    const struct
    {
        const char *text;
        const char *shown;
    } cases[] = {
        {"CH00 answer\r\n", "CH00 answer\n"},
        {"", "\n"},
        {"  leading stays \t \r\n\n", "  leading stays\n"},
        {"two\nlines", "two\nlines\n"},
        {"crlf\r\ninside", "crlf\ninside\n"},
        {"N5\r\nCH05 SH=1", "N5\nCH05 SH=1\n"},
    };
    for (const auto &c : cases)
    {
        // Comparing with the text before the call also shows that earlier lines are left as they
        // were.
        const wxString before = LogText();
        frame.WriteLog(wxString::FromUTF8(c.text), q4729core::LOG_ANSWER);
        EXPECT_EQ(LogText(), before + wxString::FromUTF8(c.shown)) << "text \"" << c.text << "\"";
    }
}

TEST_F(MainWindowTest, MessagesAreDarkGreyAnswersBlueOnEveryLine)
{
    FrameProbe &frame = Open();
    frame.WriteLog(wxT("program says"), q4729core::LOG_MESSAGE);
    // The line before ended in a break, so the answer's first character lands here. The start
    // lines take 47 characters and "program says" with its break 13, which puts "first" at 60,
    // "second" at 66 and "program again" at 73.
    const long answerStart = frame.m_richTextLog->GetLastPosition();
    frame.WriteLog(wxT("first\nsecond"), q4729core::LOG_ANSWER);
    frame.WriteLog(wxT("program again"), q4729core::LOG_MESSAGE);

    const wxString text = LogText();
    const long message = text.Find(wxT("program says"));
    const long first = text.Find(wxT("first"));
    const long second = text.Find(wxT("second"));
    const long again = text.Find(wxT("program again"));
    ASSERT_NE(message, wxNOT_FOUND);
    EXPECT_EQ(first, answerStart);
    // Each colour is read one character into the word, away from the border with the line before.
    // An index into the text serves as a position in the pane.
    EXPECT_EQ(ColourAt(frame.m_richTextLog, message + 1), wxColour(48, 48, 48));
    EXPECT_EQ(ColourAt(frame.m_richTextLog, first + 1), wxColour(16, 16, 255));
    EXPECT_EQ(ColourAt(frame.m_richTextLog, second + 1), wxColour(16, 16, 255));
    EXPECT_EQ(ColourAt(frame.m_richTextLog, again + 1), wxColour(48, 48, 48));
}

// Run in a light and a dark desktop theme (see CMakeLists.txt).
TEST_F(MainWindowTest, LogLinesReadOnTheLogsPageInAnyTheme)
{
    FrameProbe &frame = Open();
    // WCAG's contrast ratio of two colours.
    const auto luminance = [](const wxColour &c) {
        const auto channel = [](unsigned char v) {
            const double x = v / 255.0;
            // Undoes the sRGB coding of a channel, since luminance is a weighted sum of linear
            // light.
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.Red()) + 0.7152 * channel(c.Green()) +
               0.0722 * channel(c.Blue());
    };
    const auto contrast = [&](const wxColour &a, const wxColour &b) {
        const double la = luminance(a), lb = luminance(b);
        // The lighter colour goes on top, so the order of the arguments does not matter. For
        // example, the grey (48, 48, 48) has a luminance of about 0.03, which gives about 13 on
        // white but only 1.6 on black.
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    frame.WriteLog(wxT("program says"), q4729core::LOG_MESSAGE);
    frame.WriteLog(wxT("an answer"), q4729core::LOG_ANSWER);
    const wxColour page = frame.m_richTextLog->GetBackgroundColour();
    const size_t last = frame.m_richTextLog->GetLineCount() - 1;
    // 4.5 is WCAG's minimum (level AA) for text of normal size.
    for (size_t line : {last - 1, last})
        EXPECT_GE(contrast(frame.m_richTextLog->GetLineColour(line), page), 4.5)
            << "line " << line << " on " << page.GetAsString(wxC2S_HTML_SYNTAX);
}

TEST_F(MainWindowTest, LogScrollsToItsEnd)
{
    FrameProbe &frame = Open();
    for (int i = 0; i < 200; ++i)
        frame.WriteLog(wxString::Format(wxT("line %d"), i), q4729core::LOG_MESSAGE);
    PumpEvents(100);
    EXPECT_TRUE(frame.m_richTextLog->IsPositionVisible(frame.m_richTextLog->GetLastPosition()));
    // Shows that the lines overflow the pane; if they all fitted, the check above would pass
    // without any scrolling.
    EXPECT_FALSE(frame.m_richTextLog->IsPositionVisible(0));
}

TEST_F(MainWindowTest, LoggingSwitchedOffDropsTexts)
{
    FrameProbe &frame = Open();
    // WriteLog heeds the switch at each call, and texts written while it is off are dropped, not
    // kept for later.
    frame.m_settings.m_isLoggerEnabled = false;
    frame.WriteLog(wxT("lost"), q4729core::LOG_MESSAGE);
    frame.WriteLog(wxT("lost too"), q4729core::LOG_ANSWER);
    frame.m_settings.m_isLoggerEnabled = true;
    frame.WriteLog(wxT("kept"), q4729core::LOG_MESSAGE);
    EXPECT_EQ(LogText(), START_LOG + wxT("kept\n"));
}

TEST_F(MainWindowTest, StoredLoggingOffKeepsOnlyTheFirstLine)
{
    ApplicationSettings stored;
    stored.m_isLoggerEnabled = false;
    // Saved before the frame opens, because the frame reads the stored settings during its start.
    // "Application started" is logged regardless of them, while the second start line is already
    // dropped.
    stored.Save();
    Open();
    EXPECT_EQ(LogText(), wxT("Application started\n"));
}

TEST_F(MainWindowTest, HiddenLoggerStillReceivesTextAndShowsItLater)
{
    ApplicationSettings stored;
    // Visible and enabled are separate switches: a hidden pane goes on collecting lines.
    stored.m_isLoggerVisible = false;
    stored.Save();
    FrameProbe &frame = Open();
    EXPECT_FALSE(frame.m_splitter->IsSplit());
    EXPECT_FALSE(frame.m_panelLower->IsShown());
    frame.WriteLog(wxT("while hidden"), q4729core::LOG_MESSAGE);

    frame.m_settings.m_isLoggerVisible = true;
    // The first split of this window, as it started with the pane hidden; the sash must still land
    // at 200.
    frame.ApplyChannelView();
    EXPECT_TRUE(frame.m_splitter->IsSplit());
    EXPECT_TRUE(frame.m_panelLower->IsShown());
    EXPECT_EQ(frame.m_splitter->GetWindow2(), frame.m_panelLower);
    EXPECT_EQ(frame.m_splitter->GetSashPosition(), 200);
    EXPECT_EQ(LogText(), START_LOG + wxT("while hidden\n"));

    frame.m_settings.m_isLoggerVisible = false;
    frame.ApplyChannelView();
    EXPECT_FALSE(frame.m_splitter->IsSplit());
    // Unsplitting must take out the log and leave the upper panel as the one window that remains.
    EXPECT_EQ(frame.m_splitter->GetWindow1(), frame.m_panelUpper);
}

} // namespace
