// The window after a failure: a link lost in the middle of a download or a
// read-back, rows a read-back did not reach, a download's progress and its
// stop, texts too long for a box.

#include "DeviceTestSupport.h"

#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/tokenzr.h>
#include <wx/weakref.h>

#include <cstdlib>
#include <fstream>

using q4729sim::Faults;

namespace {

// A download of `count` lines: "N<ch>" and "C<value>" in turn.
std::vector<std::string> DownloadLines(int count)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(i % 2 == 0 ? "N" + std::to_string((i / 2) % 16)
                                   : "C" + std::to_string(10 + i));
    return lines;
}

std::string FileText(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

std::vector<std::string> FirstLines(const std::vector<std::string> &lines, size_t count)
{
    return std::vector<std::string>(lines.begin(), lines.begin() + std::min(count, lines.size()));
}

// Every value field of the row enabled (read) or disabled (not read).
void ExpectRowRead(ChannelPanelImpl &row, bool read)
{
    for (int id : {ChannelPanel::idCFTh, ChannelPanel::idCFWdt, ChannelPanel::idPZ,
                   ChannelPanel::idFG, ChannelPanel::idSH, ChannelPanel::idCG, ChannelPanel::idCGT})
        EXPECT_EQ(row.FindWindow(id)->IsEnabled(), read) << "row " << row.GetChannel() << " field " << id;
    EXPECT_EQ(RowParts::InChoice(row)->IsEnabled(), read) << "row " << row.GetChannel();
    EXPECT_EQ(RowParts::OutChoice(row)->IsEnabled(), read) << "row " << row.GetChannel();
}

// Presses a key through the X server from another process, as an operator
// does, while this one goes on. (The toolkit's own simulator waits in an
// event loop of its own for the key to arrive, which is not what the
// program meets.)
void PressKeyMeanwhile(const char *key)
{
    const std::string command = std::string("xdotool key ") + key + " >/dev/null 2>&1 &";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace

// The module's line hangs up after the first line of a long file: one box
// names the line the download ended at, the window closes the dead link and
// says so, and nothing is read back. (The window used to show a box for
// every line left, with CONNECTED in the status bar.)
TEST_F(DeviceTest, ALostLinkEndsTheDownloadAtOnceWithOneBoxAndTheWindowDisconnected)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    const std::vector<std::string> lines = DownloadLines(60);
    const wxString path = q4729test::WriteTestFile("long.txt", FileText(lines));
    Faults faults;
    faults.hangUpAfterCommand = true;
    m_module->setFaults(faults);
    ClearReceived();
    const size_t logBefore = LogText().length();
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idMenuDownload);
    Settle();

    // The first line went out, then the line was gone.
    EXPECT_EQ(Lines(), FirstLines(lines, 1));
    ASSERT_EQ(Boxes().size(), 2u); // the file dialog and the one box
    const wxString box = Boxes()[1].message;
    EXPECT_EQ(Boxes()[1].title, wxT("Error"));
    const wxString ended = wxT("The link to the module is lost: the download ended at line [");
    const int at = box.Find(ended);
    ASSERT_NE(at, wxNOT_FOUND) << box.utf8_str();
    // It names a line of the file, one of the first two, by its index and text.
    unsigned long index = 99;
    ASSERT_TRUE(box.Mid(at + ended.length()).BeforeFirst(wxT(']')).ToULong(&index));
    ASSERT_LT(index, 2u);
    EXPECT_TRUE(box.EndsWith(wxT("[") + wxString::Format(wxT("%lu"), index) + wxT("] '") +
                             wxString(lines[index]) + wxT("'.")))
        << box.utf8_str();

    // Disconnected, and the status bar says why.
    EXPECT_FALSE(m_frame->m_connected);
    EXPECT_FALSE(m_frame->m_menuItemConnect->IsChecked());
    EXPECT_FALSE(m_frame->m_menuItemDownload->IsEnabled());
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(1), wxT("NOT CONNECTED"));
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(2),
              wxT("LINK LOST: ") + wxString::FromUTF8(m_module->deviceName()));
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(4),
              wxString::Format(wxT("Link lost at line %lu of 60"), index + 1));
    // Nothing the rows show is known to be the module's.
    for (int ch = 0; ch < 16; ++ch)
        ExpectRowRead(Row(ch), false);
    const wxString log = LogText().Mid(logBefore);
    EXPECT_NE(log.Find(ended), wxNOT_FOUND);
    EXPECT_NE(log.Find(wxT("Communication device closed")), wxNOT_FOUND);
}

// A read-back that ends part way, refused at a channel or with the link
// lost under it: the rows it did not reach show disabled until read; a lost
// link disconnects (every row then counts as not read).
TEST_F(DeviceTest, RowsAReadBackDidNotReachAreMarkedUntilRead)
{
    Faults refused;
    refused.failChannelSelect = 12;
    Faults hangUp;
    hangUp.hangUpAfterCommand = true;
    const struct {
        const char *name;
        Faults faults;
        const char *trigger; // the faults take effect once the module got this
        int failedAt;
        bool lost;
    } cases[] = {
        {"refused", refused, "", 12, false},
        {"link lost", hangUp, "N11", 11, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StartModule();
        OpenFrame(1, 0, 0);
        Connect();
        m_modal.Clear();
        ClearReceived();
        {
            std::unique_ptr<FaultTrigger> trigger;
            if (c.trigger[0] != '\0')
                trigger.reset(new FaultTrigger(*m_module, c.trigger, c.faults));
            else
                m_module->setFaults(c.faults);
            Click(Button(AllRow(), ChannelPanel::idRead));
            Settle();
        }
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].message,
                  wxString::Format(wxT("Error while writing channel id %d"), c.failedAt));
        EXPECT_EQ(m_frame->m_connected, !c.lost);
        for (int ch = 0; ch < 16; ++ch)
            ExpectRowRead(Row(ch), !c.lost && ch < c.failedAt);
        if (c.lost) {
            EXPECT_EQ(m_frame->m_statusBar->GetStatusText(1), wxT("NOT CONNECTED"));
            EXPECT_EQ(m_frame->m_statusBar->GetStatusText(2),
                      wxT("LINK LOST: ") + wxString::FromUTF8(m_module->deviceName()));
        } else {
            // Read again: every row shows the module's values once more.
            q4729sim::Channel twelve;
            twelve.cfdThreshold = 77;
            m_module->setChannel(12, twelve);
            m_module->setFaults(Faults());
            Click(Button(AllRow(), ChannelPanel::idRead));
            Settle();
            for (int ch = 0; ch < 16; ++ch)
                ExpectRowRead(Row(ch), true);
            EXPECT_EQ(Spin(Row(12), ChannelPanel::idCFTh)->GetValue(), 77);
        }
        TearDown();
        SetUp();
    }
}

// The download's place shows in the status bar while it runs.
TEST_F(DeviceTest, ADownloadShowsWhichLineItIsAtInTheStatusBar)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    const std::vector<std::string> lines = DownloadLines(8);
    const wxString path = q4729test::WriteTestFile("progress.txt", "# progress\n" + FileText(lines));
    std::vector<wxString> shown;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        const wxString now = m_frame->m_statusBar->GetStatusText(4);
        if (shown.empty() || shown.back() != now)
            shown.push_back(now);
    });
    timer.Start(5);
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idMenuDownload);
    Settle();
    timer.Stop();

    // Every line's place was shown, in order; after the download the field
    // is empty again.
    std::vector<wxString> places;
    for (const wxString &text : shown)
        if (text.StartsWith(wxT("Download: line ")))
            places.push_back(text);
    std::vector<wxString> expected;
    for (size_t i = 1; i <= lines.size(); ++i)
        expected.push_back(wxString::Format(wxT("Download: line %lu of 8"), static_cast<unsigned long>(i)));
    EXPECT_EQ(places, expected);
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(4), wxT(""));
}

// Escape, pressed through the X server while a download runs, stops it
// before its next line; the channels are read back as after any download.
TEST_F(DeviceTest, EscapeStopsADownloadBeforeItsNextLine)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    const std::vector<std::string> lines = DownloadLines(40);
    const wxString path = q4729test::WriteTestFile("stopped.txt", FileText(lines));
    m_frame->Raise();
    m_frame->m_notebookUpper->SetFocus();
    q4729test::PumpEvents(200);
    ASSERT_NE(wxWindow::FindFocus(), nullptr) << "no keyboard focus on this display";
    ClearReceived();
    bool pressed = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        if (!pressed && Received().find("N1\r") != std::string::npos) {
            pressed = true;
            PressKeyMeanwhile("Escape");
        }
    });
    timer.Start(5);
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idMenuDownload);
    Settle();
    timer.Stop();
    ASSERT_TRUE(pressed);

    // A few lines, then the read-back and the mux-out channel.
    const std::vector<std::string> got = Lines();
    ASSERT_GE(got.size(), 17u + 3u);
    const size_t sent = got.size() - 17;
    EXPECT_LE(sent, 6u);
    EXPECT_EQ(got, Concat(Concat(FirstLines(lines, sent), ReadBackLines()), {"N0"}));
    EXPECT_EQ(Boxes().size(), 1u); // the file dialog only
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(4),
              wxString::Format(wxT("Download stopped before line %lu of 40"),
                               static_cast<unsigned long>(sent + 1)));
    EXPECT_NE(LogText().Find(wxString::Format(wxT("The download was stopped before line [%lu] '"),
                                              static_cast<unsigned long>(sent)) +
                             wxString(lines[sent]) + wxT("'.")),
              wxNOT_FOUND);
}

// Ctrl+Q through the X server, or a close from the window manager, while a
// download runs: the download stops before its next line and the window
// closes, with nothing read back.
TEST_F(DeviceTest, QuitDuringADownloadStopsItAndClosesTheWindow)
{
    const struct {
        const char *name;
        bool key;
    } cases[] = {{"Ctrl+Q", true}, {"close", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StartModule();
        OpenFrame(1, 0, 0);
        Connect();
        const std::vector<std::string> lines = DownloadLines(40);
        const wxString path = q4729test::WriteTestFile("quit.txt", FileText(lines));
        m_frame->Raise();
        m_frame->m_notebookUpper->SetFocus();
        q4729test::PumpEvents(200);
        ClearReceived();
        wxWeakRef<wxWindow> frame(m_frame);
        bool asked = false;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
            if (!asked && Received().find("N1\r") != std::string::npos) {
                asked = true;
                if (c.key)
                    PressKeyMeanwhile("ctrl+q");
                else
                    m_frame->Close();
            }
        });
        timer.Start(5);
        QueueChosenFile(path);
        m_frame->Command(GUIFrame::idMenuDownload);
        Settle();
        timer.Stop();
        ASSERT_TRUE(asked);
        q4729test::PumpUntil([&] { return frame.get() == nullptr; });
        EXPECT_EQ(frame.get(), nullptr) << "the window is still there";
        const std::vector<std::string> got = Lines();
        EXPECT_LE(got.size(), 6u);
        EXPECT_EQ(got, FirstLines(lines, got.size()));
        if (frame.get() == nullptr)
            m_frame = nullptr; // gone: nothing to tear down
        TearDown();
        SetUp();
    }
}

// A 10 kB device name, a typed line far over the limit: the box shows as
// much as fits on the screen, wrapped; the log has the whole text.
TEST_F(DeviceTest, TextsTooLongForTheScreenAreWrappedAndCutInTheBoxWholeInTheLog)
{
    const wxString device = wxT("/dev/") + wxString(wxT('d'), 10 * 1024);
    const struct {
        const char *name;
        bool connect;
        wxString whole;
    } cases[] = {
        {"device name", false, wxT("Unable to open communication device: ") + device},
        {"typed line", true, wxT("Bad input line: [] '") + wxString(wxT('t'), 1000) + wxT("'")},
    };
    const wxRect screen = wxDisplay(static_cast<unsigned>(0)).GetClientArea();
    wxScreenDC dc;
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StartModule();
        if (!c.connect) {
            OpenFrame(1, 0, 0, device);
            m_frame->ConnectDevice(true);
        } else {
            OpenFrame(1, 0, 0);
            Connect();
            m_modal.Clear();
            m_frame->m_textCtrlDirectCommand->SetValue(wxString(wxT('t'), 1000));
            m_frame->SendDirectCommand();
        }
        ASSERT_EQ(Boxes().size(), 1u);
        const wxArrayString lines = wxSplit(Boxes()[0].message, wxT('\n'), 0);
        EXPECT_GT(lines.size(), 1u);
        EXPECT_LE(static_cast<int>(lines.size()) * dc.GetCharHeight(), screen.height / 2);
        for (const wxString &line : lines)
            EXPECT_LE(dc.GetTextExtent(line).x, screen.width / 2) << line.utf8_str();
        // The box shows the text from its start, and says where it is cut.
        const bool cut = lines.back() == wxT("... (cut here: the log holds the whole text)");
        wxString shown;
        for (size_t i = 0; i + (cut ? 1 : 0) < lines.size(); ++i)
            shown += lines[i];
        if (cut)
            EXPECT_TRUE(c.whole.StartsWith(shown));
        else
            EXPECT_EQ(shown, c.whole);
        EXPECT_EQ(cut, !c.connect);
        EXPECT_NE(LogText().Find(c.whole), wxNOT_FOUND);
        TearDown();
        SetUp();
    }
}
