// File > Compare with setup...: the module's values in the rows, a mark on
// every setting that differs from the file, the marks' life, the outcome in
// one box, the log and the status bar.

#include "DeviceTestSupport.h"

#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include <cmath>
#include <fstream>

using q4729core::Param;
using q4729sim::Faults;

namespace {

// Channel 2: CFth 120, negative input; channel 5: F.G. 80, stretcher on.
void SetModuleValues(q4729sim::Server &module)
{
    q4729sim::Channel two;
    two.cfdThreshold = 120;
    two.inputNegative = 1;
    module.setChannel(2, two);
    q4729sim::Channel five;
    five.fineGain = 80;
    five.outputFlag = 1;
    module.setChannel(5, five);
}

// A setup that differs from those values in a number (channel 2's CFth) and
// a choice (channel 5's stretcher), and agrees in one of each.
const char DIFFERING_SETUP[] = "# Q4729 module setup\n# Board: Q4729B\nN2\nC100\nI1\nN5\ng80\nE0\n";

// Every row's marks: (channel, setting) of those that are set.
std::vector<std::pair<int, Param>> Marks(DeviceTest &, ChannelPanelImpl *const *rows)
{
    std::vector<std::pair<int, Param>> marks;
    for (int ch = 0; ch < 16; ++ch)
        for (int p = 0; p < q4729core::PARAM_COUNT; ++p)
            if (rows[ch]->HasDifferenceMark(static_cast<Param>(p)))
                marks.push_back({ch, static_cast<Param>(p)});
    return marks;
}

// WCAG's relative luminance and the contrast of two colours.
double Luminance(const wxColour &c)
{
    auto channel = [](unsigned char v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.Red()) + 0.7152 * channel(c.Green()) + 0.0722 * channel(c.Blue());
}
double Contrast(const wxColour &a, const wxColour &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class CompareTest : public DeviceTest
{
protected:
    // Connected to a module holding SetModuleValues, with `setup` compared.
    void StartAndCompare(const std::string &setup, const char *name = "beam.setup")
    {
        StartModule();
        SetModuleValues(*m_module);
        OpenFrame(1, 0, 7);
        Connect();
        Compare(setup, name);
    }
    void Compare(const std::string &setup, const char *name = "beam.setup")
    {
        m_path = q4729test::WriteTestFile(name, setup);
        m_modal.Clear();
        ClearReceived();
        m_logBefore = LogText().length();
        QueueChosenFile(m_path);
        m_frame->Command(GUIFrame::idMenuCompareSetup);
        Settle();
    }
    std::vector<std::pair<int, Param>> Marks() { return ::Marks(*this, m_frame->m_channelPanels); }
    wxString Status4() const { return m_frame->m_statusBar->GetStatusText(4); }

    wxString m_path;
    size_t m_logBefore = 0;
};

TEST_F(CompareTest, MarksEverySettingTheModuleHoldsOtherwiseAndShowsTheModulesValues)
{
    StartModule();
    SetModuleValues(*m_module);
    OpenFrame(1, 0, 7);
    EXPECT_FALSE(m_frame->m_menuItemCompareSetup->IsEnabled());
    Connect();
    EXPECT_TRUE(m_frame->m_menuItemCompareSetup->IsEnabled());
    // What the connect's read-back showed is not what a compare shows: the
    // module changes from elsewhere.
    q4729sim::Channel two;
    two.cfdThreshold = 120;
    two.inputNegative = 1;
    two.poleZero = 33;
    m_module->setChannel(2, two);
    Compare(DIFFERING_SETUP);

    // The file dialog, then only the channels the file sets, and the
    // mux-out channel again.
    ASSERT_EQ(m_fileDialogs.size(), 1u);
    EXPECT_EQ(m_fileDialogs[0].message, wxT("Choose a setup or command file to compare the module with ..."));
    EXPECT_EQ(m_fileDialogs[0].style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N2", "N5", "N7"}));
    EXPECT_EQ(Spin(Row(2), ChannelPanel::idPZ)->GetValue(), 33);
    EXPECT_EQ(Spin(Row(2), ChannelPanel::idCFTh)->GetValue(), 120);

    // One mark per difference: a number and a choice.
    EXPECT_EQ(Marks(), (std::vector<std::pair<int, Param>>{{2, q4729core::PARAM_CFD_THRESHOLD},
                                                           {5, q4729core::PARAM_OUTPUT}}));
    EXPECT_EQ(Row(2).Field(q4729core::PARAM_CFD_THRESHOLD)->GetToolTipText(),
              wxT("CFD Threshold\nThe setup beam.setup holds 100; the module holds 120."));
    EXPECT_EQ(Row(5).Field(q4729core::PARAM_OUTPUT)->GetToolTipText(),
              wxT("Enable/Disable the stretcher \nThe setup beam.setup holds DISABLED; the module "
                  "holds ENABLED."));
    EXPECT_EQ(Row(2).Field(q4729core::PARAM_INPUT_POLARITY)->GetToolTipText(),
              wxT("Setup the input polarity"));

    // One box, the log as q4729ctl prints the differences, the status bar.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].title, wxT("Compare with setup"));
    EXPECT_EQ(Boxes()[1].message, wxT("2 settings differ from the setup ") + m_path + wxT("."));
    EXPECT_EQ(Boxes()[1].style & (wxOK | wxICON_EXCLAMATION), wxOK | wxICON_EXCLAMATION);
    const std::vector<wxString> log = LogLinesSince(m_logBefore);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], wxT("channel 2: CFth file 100 module 120"));
    EXPECT_EQ(log[log.size() - 2], wxT("channel 5: STR. file 0 module 1"));
    EXPECT_EQ(log.back(), Boxes()[1].message);
    EXPECT_EQ(Status4(), wxT("beam.setup: 2 settings differ"));
}

// A mark goes when its field is edited, or read back holding the setup's
// value; read back still differing it stays, telling the new value; a
// second compare replaces the marks. For a number and a choice alike.
TEST_F(CompareTest, AMarkGoesWhenItsFieldIsEditedOrReadBackHoldingTheSetupsValue)
{
    const struct {
        const char *name;
        int channel;
        Param param;
        std::function<void(ChannelPanelImpl &)> edit;
        std::function<void(q4729sim::Channel &)> setupValue, otherValue;
    } cases[] = {
        {"number", 2, q4729core::PARAM_CFD_THRESHOLD,
         [](ChannelPanelImpl &row) { ChangeSpin(Spin(row, ChannelPanel::idCFTh), 101); },
         [](q4729sim::Channel &c) { c.cfdThreshold = 100; },
         [](q4729sim::Channel &c) { c.cfdThreshold = 130; }},
        {"choice", 5, q4729core::PARAM_OUTPUT,
         [](ChannelPanelImpl &row) { ChangeChoice(RowParts::OutChoice(row), 0); },
         [](q4729sim::Channel &c) { c.outputFlag = 0; },
         [](q4729sim::Channel &c) { c.outputFlag = 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StartAndCompare(DIFFERING_SETUP);
        ChannelPanelImpl &row = Row(c.channel);
        const wxString ownTip = c.param == q4729core::PARAM_OUTPUT
                                    ? wxString(wxT("Enable/Disable the stretcher "))
                                    : wxString(wxT("CFD Threshold"));
        ASSERT_TRUE(row.HasDifferenceMark(c.param));

        // Edited: gone, and the field's own tool tip is back.
        c.edit(row);
        EXPECT_FALSE(row.HasDifferenceMark(c.param));
        EXPECT_EQ(row.Field(c.param)->GetToolTipText(), ownTip);

        // Compared again: marked again (the edit is not written).
        Compare(DIFFERING_SETUP);
        ASSERT_TRUE(row.HasDifferenceMark(c.param));
        // Read back still differing (another value now): the mark stays and
        // tells the value read.
        q4729sim::Channel held = m_module->channel(c.channel);
        c.otherValue(held);
        m_module->setChannel(c.channel, held);
        Click(Button(AllRow(), ChannelPanel::idRead));
        Settle();
        EXPECT_TRUE(row.HasDifferenceMark(c.param));
        // Read back holding the setup's value (the row's own Read): gone.
        c.setupValue(held);
        m_module->setChannel(c.channel, held);
        Click(Button(row, ChannelPanel::idRead));
        Settle();
        EXPECT_FALSE(row.HasDifferenceMark(c.param));
        EXPECT_EQ(row.Field(c.param)->GetToolTipText(), ownTip);
        // The other case's mark is untouched by all of it.
        EXPECT_EQ(Marks().size(), 1u);

        // A second compare, with a file that sets nothing of that row,
        // replaces every mark.
        Compare("N9\nW4\n", "other.setup");
        EXPECT_EQ(Marks(), (std::vector<std::pair<int, Param>>{{9, q4729core::PARAM_CFD_WIDTH}}));
        EXPECT_EQ(Status4(), wxT("other.setup: 1 setting differs"));
        TearDown();
        SetUp();
    }
}

TEST_F(CompareTest, ASetupTheModuleHoldsIsSaidSoAndTheResultStaysUntilTheNextReadBack)
{
    StartAndCompare("N2\nC120\nI1\n# nothing else\nN5\nE1\n", "held.setup");
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].title, wxT("Compare with setup"));
    EXPECT_EQ(Boxes()[1].message, wxT("The module holds the setup ") + m_path + wxT("."));
    EXPECT_EQ(Boxes()[1].style & (wxOK | wxICON_INFORMATION), wxOK | wxICON_INFORMATION);
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(Status4(), wxT("held.setup: the module holds it"));
    EXPECT_EQ(LogLinesSince(m_logBefore).back(), Boxes()[1].message);

    // A row's own read leaves it; the next read-back of every channel ends it.
    Click(Button(Row(2), ChannelPanel::idRead));
    Settle();
    EXPECT_EQ(Status4(), wxT("held.setup: the module holds it"));
    Click(Button(AllRow(), ChannelPanel::idRead));
    Settle();
    EXPECT_EQ(Status4(), wxT(""));
}

// Lines the module would refuse are listed as the download lists the lines
// it did not confirm; files that cannot be compared say why and send
// nothing.
TEST_F(CompareTest, LinesTheModuleWouldRefuseAreListedAndFilesThatCannotBeComparedSendNothing)
{
    StartAndCompare("N2\nC120\nC300\nZ5\n", "odd.setup");
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].message,
              wxT("The module holds the setup ") + m_path +
                  wxT(".\nThe module would refuse these lines of the setup:\n"
                      "[2] 'C300': not a command a Q4729B takes\n"
                      "[3] 'Z5': not a command a Q4729B takes"));
    EXPECT_EQ(Boxes()[1].style & wxICON_EXCLAMATION, wxICON_EXCLAMATION);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N2", "N7"}));

    const struct {
        const char *name;
        std::string text;
        std::function<wxString(const wxString &path)> message;
    } cases[] = {
        {"a.setup", "# Board: Q4729A\nN1\nC5\n",
         [](const wxString &path) { return path + wxT(" is a setup of a Q4729A, the module is a Q4729B."); }},
        {"empty.setup", "# nothing\n",
         [](const wxString &path) {
             return wxT("Nothing to compare with in ") + path + wxT("\n") + path +
                    wxT(" leaves no channel setting known: nothing to verify");
         }},
        {"early.setup", "C5\nN1\n",
         [](const wxString &path) {
             return wxT("Nothing to compare with in ") + path + wxT("\n") + path +
                    wxT(":1: a setting before any N line: the channel it goes to is not known");
         }},
        {"other-module.setup", "M3\nN1\nC5\n",
         [](const wxString &path) {
             return path + wxT(" holds settings of module 3; the window works with the module at its "
                               "module address only.");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Compare(c.text, c.name);
        EXPECT_EQ(Received(), "");
        ASSERT_EQ(Boxes().size(), 2u);
        EXPECT_EQ(Boxes()[1].title, wxT("Error"));
        EXPECT_EQ(Unwrapped(Boxes()[1].message), Unwrapped(c.message(m_path)));
        EXPECT_NE(LogText().Find(c.message(m_path)), wxNOT_FOUND);
    }
}

// The mark drawn on screen, around its field, in a colour that stands out
// from the theme's background (run with GTK_THEME=Adwaita and
// Adwaita:dark); unmarked fields have no such outline.
TEST_F(CompareTest, MarksAreDrawnAroundTheirFieldsAndStandOutFromTheTheme)
{
    StartAndCompare(DIFFERING_SETUP);
    m_frame->Raise();
    q4729test::PumpEvents(300);

    // The ring round a field, its pixels as the screen shows them.
    auto ring = [&](ChannelPanelImpl &row, Param param) {
        const wxRect field = row.Field(param)->GetScreenRect();
        const wxRect outer = wxRect(field).Inflate(row.FromDIP(2));
        wxBitmap shot(outer.width, outer.height);
        wxMemoryDC memory(shot);
        wxScreenDC screen;
        memory.Blit(0, 0, outer.width, outer.height, &screen, outer.x, outer.y);
        memory.SelectObject(wxNullBitmap);
        const wxImage image = shot.ConvertToImage();
        std::vector<wxColour> pixels;
        for (int x = 0; x < outer.width; ++x)
            for (int y = 0; y < outer.height; ++y)
                if (!wxRect(field).Contains(outer.x + x, outer.y + y))
                    pixels.push_back(wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)));
        return pixels;
    };
    auto share = [](const std::vector<wxColour> &pixels, const wxColour &colour) {
        size_t n = 0;
        for (const wxColour &p : pixels)
            n += std::abs(p.Red() - colour.Red()) + std::abs(p.Green() - colour.Green()) +
                     std::abs(p.Blue() - colour.Blue()) < 30;
        return pixels.empty() ? 0.0 : double(n) / pixels.size();
    };
    const wxColour mark = ChannelPanelImpl::DIFFERENCE_MARK;
    for (const auto &marked : Marks()) {
        SCOPED_TRACE(marked.second);
        EXPECT_GT(share(ring(Row(marked.first), marked.second), mark), 0.9);
    }
    EXPECT_LT(share(ring(Row(2), q4729core::PARAM_INPUT_POLARITY), mark), 0.05);
    EXPECT_LT(share(ring(Row(3), q4729core::PARAM_CFD_THRESHOLD), mark), 0.05);

    // Against the theme's own colours round the field: the row's background
    // and the field's face.
    const wxColour background = Row(3).GetBackgroundColour();
    EXPECT_GE(Contrast(mark, background), 2.5)
        << "background " << background.GetAsString(wxC2S_HTML_SYNTAX).utf8_str();
    const std::vector<wxColour> around = ring(Row(3), q4729core::PARAM_CFD_THRESHOLD);
    for (const wxColour &pixel : {around.front(), around[around.size() / 2]})
        EXPECT_GE(Contrast(mark, pixel), 2.5) << pixel.GetAsString(wxC2S_HTML_SYNTAX).utf8_str();
}
