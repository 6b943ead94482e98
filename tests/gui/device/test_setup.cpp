// File > Save setup... and the verified download.

#include "DeviceTestSupport.h"

#include <q4729core/CommandFile.h>
#include <q4729core/Setup.h>

#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/menu.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/resource.h>

using q4729sim::Faults;

namespace {

// Every setting of a channel different from its neighbours' and from the
// default, inside the Q4729B's ranges.
q4729sim::Channel Distinct(int ch)
{
    q4729sim::Channel c;
    c.cfdThreshold = 200 - ch;
    c.cfdWidth = 10 + ch;
    c.poleZero = 100 + 3 * ch;
    c.fineGain = 120 - ch;
    c.coarseGain = (ch + 1) % 4;
    c.shapingTime = (ch + 2) % 4;
    c.gainOfTiming = (ch + 3) % 4;
    c.inputNegative = ch % 2;
    c.outputFlag = (ch + 1) % 2;
    return c;
}

std::string ReadAll(const wxString &path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a text without the two header lines that change from one
// writer and one moment to the next.
std::vector<std::string> StableLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# Written: ", 0) != 0 && line.rfind("# Program: ", 0) != 0)
            lines.push_back(line);
    }
    return lines;
}

wxString SetupPath(const char *name)
{
    return q4729test::TestHome() + wxT("/") + wxString::FromUTF8(name);
}

} // namespace

TEST_F(DeviceTest, SaveSetupReadsEveryChannelAndWritesWhatTheCoreWriterWrites)
{
    StartModule();
    for (int ch = 0; ch < 16; ++ch)
        m_module->setChannel(ch, Distinct(ch));
    OpenFrame(1, 3, 5);
    wxMenuItem *item = m_frame->m_menubar->FindItem(GUIFrame::idMenuSaveSetup);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->IsEnabled());
    Connect();
    EXPECT_TRUE(item->IsEnabled());

    const wxString path = SetupPath("saved-setup.txt");
    ClearReceived();
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idMenuSaveSetup);
    Settle();

    ASSERT_EQ(m_fileDialogs.size(), 1u);
    EXPECT_EQ(m_fileDialogs[0].style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT),
              wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(Boxes().size(), 1u); // the file dialog only
    EXPECT_EQ(Lines(), Concat(ReadBackLines(), {"N5"}));

    // The same text as the command line's save of this module, but for the
    // date and the program.
    std::vector<q4729core::ChannelState> states;
    for (int ch = 0; ch < 16; ++ch) {
        Q4729_channel_status status = Q4729_channel_status();
        status.channel = ch;
        const q4729sim::Channel c = Distinct(ch);
        const int values[] = {c.cfdThreshold, c.cfdWidth,     c.poleZero,
                              c.fineGain,     c.shapingTime,  c.coarseGain,
                              c.gainOfTiming, c.inputNegative, c.outputFlag};
        for (int p = 0; p < q4729core::PARAM_COUNT; ++p)
            q4729core::SetStatusValue(status, static_cast<q4729core::Param>(p), values[p]);
        states.push_back({ch, status});
    }
    q4729core::SetupHeader header;
    header.boardType = q4729core::BOARD_B;
    header.moduleAddress = 3;
    const std::string written = ReadAll(path);
    EXPECT_EQ(StableLines(written), StableLines(q4729core::FormatSetup(header, states)));
    EXPECT_NE(written.find("# Program: Q4729Demo "), std::string::npos);

    // And read as a command file it puts every value back.
    std::vector<q4729core::CommandLine> lines;
    ASSERT_TRUE(q4729core::ParseCommandBytes(written, lines));
    const q4729core::SetupTarget target = q4729core::ComputeTarget(q4729core::BOARD_B, lines);
    EXPECT_TRUE(target.problems.empty());
    EXPECT_TRUE(q4729core::CompareWithTarget(q4729core::BOARD_B, target, states).empty());
    EXPECT_EQ(q4729core::TouchedChannels(target).size(), 16u);

    // The rows show what was read.
    EXPECT_EQ(Spin(Row(7), ChannelPanel::idCFTh)->GetValue(), 193);
    EXPECT_NE(LogText().Find(wxT("Setup saved: ") + path), wxNOT_FOUND);
}

TEST_F(DeviceTest, SaveSetupCancelledSendsNothingAndAFileThatCannotBeWrittenIsNamed)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    ClearReceived();
    m_modal.QueueAnswer(wxID_CANCEL);
    m_frame->Command(GUIFrame::idMenuSaveSetup);
    Settle();
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(Boxes().size(), 1u);

    // Not even root may write there: known before anything is read.
    const wxString path = wxT("/proc/version");
    m_modal.Clear();
    ClearReceived();
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idMenuSaveSetup);
    Settle();
    EXPECT_EQ(Received(), "");
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].title, wxT("Error"));
    EXPECT_EQ(Boxes()[1].message, wxT("Error while writing setup file ") + path +
                                      wxT(": it is write-protected\nThe old file is as it was."));
    EXPECT_NE(LogText().Find(wxT("Error while writing setup file ") + path), wxNOT_FOUND);
}

// A disk that takes no more (here the file size limit, as a full disk
// refuses): the operator's old setup stays as it was, and nothing of the
// new one is left beside it.
TEST_F(DeviceTest, SaveSetupThatCannotBeWrittenWholeKeepsTheOldFile)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    const wxString path = SetupPath("kept.setup");
    {
        std::ofstream out(path.fn_str(), std::ios::binary);
        out << "the old setup\n";
    }
    ClearReceived();
    QueueChosenFile(path);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit tiny = old;
    tiny.rlim_cur = 100; // a setup of sixteen channels is some 800 bytes
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    m_frame->Command(GUIFrame::idMenuSaveSetup);
    Settle();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(Lines(), Concat(ReadBackLines(), {"N0"})); // every channel was read
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].title, wxT("Error"));
    EXPECT_EQ(Boxes()[1].message, wxT("Error while writing setup file ") + path +
                                      wxT(": File too large\nThe old file is as it was."));
    EXPECT_EQ(ReadAll(path), "the old setup\n");
    wxArrayString left;
    wxDir::GetAllFiles(q4729test::TestHome(), &left, wxT("kept.setup*"), wxDIR_FILES);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(LogText().Find(wxT("Setup saved: ")), wxNOT_FOUND);
}

TEST_F(DeviceTest, DownloadListsTheSettingsTheModuleDidNotTakeInOneBox)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    const wxString path = SetupPath("mismatch.txt");
    {
        std::ofstream out(path.fn_str(), std::ios::binary);
        out << "# two settings of channel 2\nN2\nC120\n\nW7\nM0\n";
    }
    Faults faults;
    faults.mismatchOffset = 1;
    m_module->setFaults(faults);
    ClearReceived();
    const size_t logBefore = LogText().length();
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idMenuDownload);
    Settle();

    // The lines and the read-back go out as before; then the one box.
    EXPECT_EQ(Lines(), Concat(Concat({"N2", "C120", "W7", "M0"}, ReadBackLines()), {"N0"}));
    ASSERT_EQ(Boxes().size(), 2u);
    const wxString expected = wxT("The module did not confirm these lines of the download:\n"
                                  "[2] 'C120': channel 2: CFth set 120, module reported 121\n"
                                  "[4] 'W7': channel 2: CFWdt set 7, module reported 8");
    EXPECT_EQ(Boxes()[1].title, wxT("Error"));
    EXPECT_EQ(Boxes()[1].message, expected);
    EXPECT_EQ(Boxes()[1].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
    // In the log after the read-back, line by line.
    const std::vector<wxString> log = LogLinesSince(logBefore);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], wxT("The module did not confirm these lines of the download:"));
    EXPECT_EQ(log[log.size() - 1], wxT("[4] 'W7': channel 2: CFWdt set 7, module reported 8"));
}

// With Q4729_TRACE naming a file, the window traces every byte on the
// wire, as q4729ctl --trace does: what it traced as sent is what the module
// received.
TEST_F(DeviceTest, TraceFileFromTheEnvironmentHoldsEveryByteSent)
{
    const wxString tracePath = SetupPath("window.trace");
    wxRemoveFile(tracePath);
    StartModule();
    ASSERT_EQ(setenv("Q4729_TRACE", tracePath.utf8_str().data(), 1), 0);
    OpenFrame(1, 2, 4);
    unsetenv("Q4729_TRACE");
    Connect();

    std::string sent;
    size_t received = 0;
    std::istringstream in(ReadAll(tracePath));
    for (std::string line; std::getline(in, line);) {
        // "<micros> <direction> <escaped bytes>"
        const size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        ASSERT_GE(line.size(), space + 3) << line;
        const char direction = line[space + 1];
        std::string bytes = line.substr(space + 3);
        if (direction == '>') {
            size_t at = 0;
            while ((at = bytes.find("\\r", at)) != std::string::npos)
                bytes.replace(at, 2, "\r");
            sent += bytes;
        } else {
            EXPECT_EQ(direction, '<') << line;
            ++received;
        }
    }
    EXPECT_EQ(sent, Received());
    EXPECT_EQ(sent.substr(0, 7), "N4\rM2\rM"); // mux-out, the first address, then its send
    EXPECT_GE(received, 19u);
}
