// The command field of the "Misc" page.

#include "DeviceTestSupport.h"

#include <wx/textctrl.h>

namespace {

// Types a command and presses Send; returns how long the send took.
long SendTyped(DeviceFrame &frame, const wxString &text)
{
    frame.m_textCtrlDirectCommand->SetValue(text);
    wxCommandEvent click(wxEVT_COMMAND_BUTTON_CLICKED, GUIFrame::idSend);
    click.SetEventObject(frame.m_buttonSend);
    const auto start = std::chrono::steady_clock::now();
    frame.m_buttonSend->HandleWindowEvent(click);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

} // namespace

TEST_F(DeviceTest, TypedCommandGoesOutAsTypedWithItsTimeOut)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    struct Case
    {
        const wxChar *typed;
        std::string sent;
        bool longTimeOut; // 3000 ms after the answer, else 40 ms
    };
    const Case cases[] = {
        {wxT("m5"), "m5\r", true},            // case kept, module address: long
        {wxT("  \tN3  "), "N3  \r", false},   // leading blanks go, trailing stay
        {wxT("x1"), "x1\r", true},            // export, lower case: long
        {wxT("C7"), "C7\r", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(wxString(c.typed).utf8_str());
        ClearReceived();
        const size_t logBefore = LogText().length();
        const long took = SendTyped(*m_frame, c.typed);
        EXPECT_EQ(Received(), c.sent);
        // The paced send costs 50 ms a byte; a short time-out ends the
        // receive about 40 ms after the answer, a long one 3000 ms after.
        const long sendTime = static_cast<long>(c.sent.size()) * 50;
        if (c.longTimeOut)
            EXPECT_GE(took, sendTime + 3000);
        else
            EXPECT_LT(took, sendTime + 1000);
        // The answer is logged; the field is black again, all selected.
        const std::vector<wxString> log = LogLinesSince(logBefore);
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.front().StartsWith(wxString::FromUTF8(c.sent.substr(0, 2).c_str())))
            << log.front().utf8_str();
        EXPECT_EQ(m_frame->m_textCtrlDirectCommand->GetForegroundColour(), wxColour(0, 0, 0));
        long from = -1, to = -1;
        m_frame->m_textCtrlDirectCommand->GetSelection(&from, &to);
        EXPECT_EQ(from, 0);
        EXPECT_EQ(to, m_frame->m_textCtrlDirectCommand->GetLastPosition());
    }
    EXPECT_TRUE(Boxes().empty());

    // Blanks only: nothing is sent, nothing shown.
    ClearReceived();
    const size_t logBefore = LogText().length();
    SendTyped(*m_frame, wxT("    "));
    EXPECT_EQ(Received(), "");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(LogText().length(), logBefore);
}

TEST_F(DeviceTest, TypedCommandOf255CharactersIsSentAnd256AreRefused)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    ClearReceived();
    const wxString longest(wxT('A'), 255);
    SendTyped(*m_frame, longest);
    EXPECT_EQ(Received(), std::string(255, 'A') + "\r");
    EXPECT_TRUE(Boxes().empty());

    ClearReceived();
    const wxString tooLong = wxT("  ") + wxString(wxT('B'), 256);
    SendTyped(*m_frame, tooLong);
    EXPECT_EQ(Received(), "");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, wxT("Error"));
    const wxString refused = wxT("Bad input line: [] '") + wxString(wxT('B'), 256) + wxT("'");
    EXPECT_EQ(Unwrapped(Boxes()[0].message), refused);
    EXPECT_NE(LogText().Find(refused), wxNOT_FOUND);
}

TEST_F(DeviceTest, TypedCharactersGoOutOneByteEachAndOthersAreRefused)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    // Latin-1 characters are one byte each on the line.
    ClearReceived();
    SendTyped(*m_frame, wxString::FromUTF8("N\xc3\xa9"));
    EXPECT_EQ(Received(), "N\xe9\r");
    EXPECT_TRUE(Boxes().empty());

    // A character that no single byte carries cannot be sent as typed.
    ClearReceived();
    const wxString euro = wxString::FromUTF8("C\xe2\x82\xac");
    SendTyped(*m_frame, euro);
    EXPECT_EQ(Received(), "");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].message, wxT("Bad input line: [] '") + euro + wxT("'"));
}
