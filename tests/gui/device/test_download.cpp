// The command-file download.

#include "DeviceTestSupport.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using q4729sim::Faults;

namespace {

} // namespace

TEST_F(DeviceTest, DownloadSkipsCommentsAndBlanksReportsLongLinesAndSendsTheRest)
{
    StartModule();
    OpenFrame(1, 0, 5);
    Connect();

    const std::string longLine(300, 'x');
    const wxString path = q4729test::WriteTestFile("commands.txt", "# set channel 3\n"
                                                    "\n" +
                                                        longLine +
                                                        "\n"
                                                        "N3\n"
                                                        "  \tC120 \t\n"
                                                        "   # indented comment\n");
    ClearReceived();
    const wxString workingDir = wxGetCwd();
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idMenuDownload);
    Settle();

    ASSERT_EQ(m_fileDialogs.size(), 1u);
    EXPECT_EQ(m_fileDialogs[0].message, wxT("Choose a command file to download to the board ..."));
    EXPECT_EQ(m_fileDialogs[0].wildcard, wxT("*.*"));
    EXPECT_EQ(m_fileDialogs[0].style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR),
              wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    EXPECT_EQ(wxGetCwd(), workingDir);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].title, wxT("Error"));
    const wxString bad = wxT("Bad input line: [2] '") + wxString(longLine) + wxT("'");
    EXPECT_EQ(Unwrapped(Boxes()[1].message), bad);
    EXPECT_EQ(Boxes()[1].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
    // The good lines, then the read-back that shows what they changed.
    EXPECT_EQ(Lines(), Concat(Concat({"N3", "C120"}, ReadBackLines()), {"N5"}));
    EXPECT_EQ(Spin(Row(3), ChannelPanel::idCFTh)->GetValue(), 120);
    EXPECT_NE(LogText().Find(bad), wxNOT_FOUND);
}

TEST_F(DeviceTest, DownloadOfOnlyCommentsSendsNothingButTheReadBack)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    const wxString path = q4729test::WriteTestFile("comments.txt", "# one\n#two\n   # three\n");
    ClearReceived();
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idToolDownload);
    Settle();
    EXPECT_EQ(Boxes().size(), 1u); // the file dialog only
    EXPECT_EQ(Lines(), Concat(ReadBackLines(), {"N0"}));
}

TEST_F(DeviceTest, DownloadThatCannotReadItsFileSendsNothing)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    // Cancelled in the file dialog.
    ClearReceived();
    m_modal.QueueAnswer(wxID_CANCEL);
    m_frame->Command(GUIFrame::idMenuDownload);
    Settle();
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(Boxes().size(), 1u);

    // Chosen, then gone before it is opened; a folder; UTF-16 by its
    // byte-order mark but with half a character at the end, which cannot be
    // decoded; what is no file to read (a FIFO nobody writes to, a device
    // without end) or far too large (100 MB): each refused at once, before
    // anything is sent, saying why on a line of its own.
    const wxString vanished = q4729test::WriteTestFile("vanished.txt", "N1\n");
    const wxString folder = q4729test::TestHome();
    const wxString broken = q4729test::WriteTestFile("broken-utf16.txt", std::string("\xff\xfeN\0" "1\0\n", 7));
    const wxString fifo = q4729test::TestHome() + wxT("/commands.fifo");
    ASSERT_EQ(mkfifo(fifo.fn_str(), 0600), 0);
    const wxString huge = q4729test::WriteTestFile("huge.txt", "N1\n");
    ASSERT_EQ(truncate(huge.fn_str(), 100L << 20), 0);
    const struct {
        wxString path;
        const char *why;
    } cases[] = {
        {vanished, "No such file or directory"},
        {folder, "it is a folder, not a regular file"},
        {broken, "Its text does not decode."},
        {fifo, "it is a FIFO, not a regular file"},
        {wxT("/dev/zero"), "it is a device, not a regular file"},
        {huge, "it holds more than 1 MiB, far more than any setup file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.utf8_str());
        m_modal.Clear();
        ClearReceived();
        QueueChosenFile(c.path, c.path == vanished);
        m_frame->Command(GUIFrame::idMenuDownload);
        Settle();
        EXPECT_EQ(Received(), "");
        ASSERT_EQ(Boxes().size(), 2u);
        EXPECT_EQ(Boxes()[1].title, wxT("Error"));
        EXPECT_EQ(Boxes()[1].message,
                  wxT("Error while opening donwload file ") + c.path + wxT("\n") + c.why);
        EXPECT_NE(LogText().Find(wxT("Error while opening donwload file ") + c.path), wxNOT_FOUND);
    }
}

TEST_F(DeviceTest, DownloadToASilentModuleLogsEmptyAnswersWithoutBoxes)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    const wxString path = q4729test::WriteTestFile("silent.txt", "N1\nN2\n");
    Faults silent;
    silent.silent = true;
    m_module->setFaults(silent);
    ClearReceived();
    const size_t logBefore = LogText().length();
    {
        // The module speaks again when the read-back after the file starts.
        FaultTrigger wakeUp(*m_module, "N2\r", Faults());
        QueueChosenFile(path);
        const auto start = std::chrono::steady_clock::now();
        m_frame->Command(GUIFrame::idMenuDownload);
        Settle();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    }

    EXPECT_EQ(Boxes().size(), 1u); // the file dialog only
    EXPECT_EQ(Lines(), Concat(Concat({"N1", "N2"}, ReadBackLines()), {"N0"}));
    const std::vector<wxString> log = LogLinesSince(logBefore);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], wxT(""));
    EXPECT_EQ(log[1], wxT(""));
    EXPECT_TRUE(log[2].StartsWith(wxT("N0"))) << log[2].utf8_str();
}

// Lines the module answers with "Error" are listed, after the read-back, in
// one box, beside the settings it answered with other values; a line with a
// NUL byte inside is one of them, and the box shows the byte, so that the
// box's text does not end at it.
TEST_F(DeviceTest, DownloadListsTheLinesTheModuleRefusedInOneBox)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    const wxString path = q4729test::WriteTestFile("refused.txt", std::string("N3\nC256\nZ5\nC1\0" "20\ng80\n", 21));
    ClearReceived();
    const size_t logBefore = LogText().length();
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idMenuDownload);
    Settle();

    // Every line went out and the download went on after each refusal.
    EXPECT_EQ(Lines(), Concat(Concat({"N3", "C256", "Z5", std::string("C1\0" "20", 5), "g80"},
                                     ReadBackLines()),
                              {"N0"}));
    EXPECT_EQ(Spin(Row(3), ChannelPanel::idFG)->GetValue(), 80);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].title, wxT("Error"));
    EXPECT_EQ(Boxes()[1].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
    const wxString listed = wxT("The module did not confirm these lines of the download:\n"
                                "[1] 'C256': module answered: Error\n"
                                "[2] 'Z5': module answered: Error\n"
                                "[3] 'C1\u240020': module answered: Error");
    EXPECT_EQ(Boxes()[1].message, listed);
    // The same lines in the log, after the read-back.
    const std::vector<wxString> log = LogLinesSince(logBefore);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 4], wxT("The module did not confirm these lines of the download:"));
    EXPECT_EQ(log.back(), wxT("[3] 'C1\u240020': module answered: Error"));
}

// Files that are not what the format describes: each is read as far as it
// makes sense, nothing crashes, and only lines that pass the rules go out.
TEST_F(DeviceTest, DownloadOfOddFilesSendsOnlyLinesThatPassTheRules)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    std::string binary("N\0\xe9\r\n", 5);           // NUL and a Latin-1 byte
    for (int i = 0; i < 300; ++i)                    // one line of 300 bytes
        binary += static_cast<char>(0x80 + i % 0x7f); // with no line break
    binary += "\nC9";
    std::string utf16("\xff\xfe", 2);
    for (char c : std::string("N4\r\nC7\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    struct Case
    {
        const char *name;
        std::string bytes;
        std::vector<std::string> sent;
        std::vector<wxString> boxes;
    };
    const Case cases[] = {
        {"crlf-no-final-newline.txt", "N1\r\nC5\r\n# end\r\nW6", {"N1", "C5", "W6"}, {}},
        {"utf16le-bom.txt", utf16, {"N4", "C7"}, {}},
        {"binary.bin",
         binary,
         {std::string("N\0\xe9", 3), "C9"},
         {wxT("Bad input line: [1] '") + wxString(binary.data() + 5, wxConvISO8859_1, 300) +
              wxT("'"),
          wxT("The module did not confirm these lines of the download:\n"
              "[0] 'N\u2400\u00e9': module answered: Error")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_modal.Clear();
        const wxString path = q4729test::WriteTestFile(c.name, c.bytes);
        ClearReceived();
        QueueChosenFile(path);
        m_frame->Command(GUIFrame::idMenuDownload);
        Settle();
        EXPECT_EQ(Lines(), Concat(c.sent, Concat(ReadBackLines(), {"N0"})));
        ASSERT_EQ(Boxes().size(), 1 + c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i)
            EXPECT_EQ(Unwrapped(Boxes()[1 + i].message), Unwrapped(c.boxes[i]));
    }
}

// The longest line a command file can hold (a file is read up to 1 MiB).
TEST_F(DeviceTest, DownloadOfAMegabyteLineQuotesOnlyItsStart)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    const std::string huge(1024 * 1024 - 4, 'y');
    const wxString path = q4729test::WriteTestFile("huge.txt", huge + "\nN6\n");
    ClearReceived();
    QueueChosenFile(path);
    const auto start = std::chrono::steady_clock::now();
    m_frame->Command(GUIFrame::idMenuDownload);
    Settle();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(Lines(), Concat(Concat({"N6"}, ReadBackLines()), {"N0"}));
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Unwrapped(Boxes()[1].message),
              wxT("Bad input line: [0] '") + wxString(wxT('y'), 1024) + wxT("...'"));
    // The read-back alone takes about 4 s; the file adds little to it.
    EXPECT_LT(took, std::chrono::seconds(15));
}
