// The channel row's layout class on its own: controls, texts, ranges, looks,
// and which handler each control's event reaches.

#include "GuiTestHarness.h"

#include "ChannelPanel.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

namespace {

// A row that records which of its handlers ran.
class RecordingPanel : public ChannelPanel
{
public:
    explicit RecordingPanel(wxWindow *parent) : ChannelPanel(parent) {}

    // Handler names in the order they ran. Nothing empties it automatically, so a test clears it
    // just before the event it wants to check.
    std::vector<std::string> calls;

    using ChannelPanel::CreateColumnLabels;
    using ChannelPanel::m_cgLabel;
    using ChannelPanel::m_cgSpin;
    using ChannelPanel::m_cfthLabel;
    using ChannelPanel::m_cfthSpin;
    using ChannelPanel::m_cfwdtLabel;
    using ChannelPanel::m_cfwdtSpin;
    using ChannelPanel::m_cgtLabel;
    using ChannelPanel::m_cgtSpin;
    using ChannelPanel::m_channelLabel;
    using ChannelPanel::m_fgLabel;
    using ChannelPanel::m_fgSpin;
    using ChannelPanel::m_inLabel;
    using ChannelPanel::m_inPolarityChoice;
    using ChannelPanel::m_outLabel;
    using ChannelPanel::m_outputChoice;
    using ChannelPanel::m_pzLabel;
    using ChannelPanel::m_pzSpin;
    using ChannelPanel::m_readButton;
    using ChannelPanel::m_shLabel;
    using ChannelPanel::m_shSpin;
    using ChannelPanel::m_writeButton;

protected:
    // Each override stores its own name as text, and the tests compare that text exactly, so a
    // renamed handler needs its string changed here and in the tests' tables. None of them calls
    // the base version, so an event leaves nothing but its entry in calls.
    void OnCFThChanged(wxSpinEvent &) override { calls.push_back("OnCFThChanged"); }
    void OnCFWdtChanged(wxSpinEvent &) override { calls.push_back("OnCFWdtChanged"); }
    void OnPZChanged(wxSpinEvent &) override { calls.push_back("OnPZChanged"); }
    void OnFGChanged(wxSpinEvent &) override { calls.push_back("OnFGChanged"); }
    void OnSHChanged(wxSpinEvent &) override { calls.push_back("OnSHChanged"); }
    void OnCGChanged(wxSpinEvent &) override { calls.push_back("OnCGChanged"); }
    void OnCGTChanged(wxSpinEvent &) override { calls.push_back("OnCGTChanged"); }
    void OnInPolarityChanged(wxCommandEvent &) override { calls.push_back("OnInPolarityChanged"); }
    void OnOutputChanged(wxCommandEvent &) override { calls.push_back("OnOutputChanged"); }
    void OnWrite(wxCommandEvent &) override { calls.push_back("OnWrite"); }
    void OnRead(wxCommandEvent &) override { calls.push_back("OnRead"); }
};

// Gives every test a fresh frame holding one row with its column labels already built. A test that
// needs a row without labels has to create its own.
class ChannelPanelLayout : public ::testing::Test
{
protected:
    // The labels are created before the frame is shown, so the first layout already includes them.
    // The pump then lets the pending size and paint events run; the position checks in the tests
    // depend on that layout.
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, wxT("row"), wxDefaultPosition, wxSize(900, 200));
        m_panel = new RecordingPanel(m_frame);
        m_panel->CreateColumnLabels();
        m_frame->Show();
        q4729test::PumpEvents(50);
    }
    // Destroying a frame only schedules its deletion, so events are pumped afterwards to let it
    // happen before the next test. The rows go with the frame, being its children.
    void TearDown() override
    {
        m_frame->Destroy();
        q4729test::PumpEvents();
    }

    // Compares the face name exactly and leaves the style out, so an italic font passes as well;
    // the caption test checks italics separately.
    static bool IsBoldSans(const wxFont &font, int points)
    {
        return font.GetPointSize() == points && font.GetWeight() == wxFONTWEIGHT_BOLD &&
               font.GetFaceName() == wxT("Sans");
    }

    wxFrame *m_frame = nullptr;
    // Owned by m_frame as a child window, so it must not be deleted here or used after TearDown.
    RecordingPanel *m_panel = nullptr;
};

} // namespace

TEST_F(ChannelPanelLayout, SpinColumnsHaveTheirIdsRangesLabelsAndToolTips)
{
    struct Column
    {
        wxStaticText *label;
        wxSpinCtrl *spin;
        const wxChar *labelText;
        int id;
        int max;
        const wxChar *toolTip;
    };
    const RecordingPanel &p = *m_panel;
    // The 127 for F.G. is the limit of a newly built row. SetBoardType can change it later: type 0
    // raises it to 191, type 1 sets it to 127.
    const Column columns[] = {
        {p.m_cfthLabel, p.m_cfthSpin, wxT("CFth"), 1018, 255, wxT("CFD Threshold")},
        {p.m_cfwdtLabel, p.m_cfwdtSpin, wxT("CFWdt"), 1019, 255, wxT("CFD 30% Out Width")},
        {p.m_pzLabel, p.m_pzSpin, wxT("P/Z"), 1020, 255, wxT("Pole zero adjustment")},
        {p.m_fgLabel, p.m_fgSpin, wxT("F.G."), 1021, 127, wxT("Fine Gain setting")},
        {p.m_shLabel, p.m_shSpin, wxT("SH"), 1022, 3, wxT("Shaping time selection")},
        {p.m_cgLabel, p.m_cgSpin, wxT("C.G."), 1023, 3, wxT("Coarse gain")},
        {p.m_cgtLabel, p.m_cgtSpin, wxT("C.G.T."), 1024, 3, wxT("Coarse gain timing")},
    };
    for (const Column &c : columns) {
        // The checks are the same for all columns, so the trace puts the column's text into a
        // failure message.
        SCOPED_TRACE(wxString(c.labelText).utf8_str());
        EXPECT_EQ(c.label->GetLabel(), c.labelText);
        EXPECT_TRUE(IsBoldSans(c.label->GetFont(), 8));
        EXPECT_EQ(c.spin->GetId(), c.id);
        EXPECT_EQ(c.spin->GetMin(), 0);
        EXPECT_EQ(c.spin->GetMax(), c.max);
        EXPECT_EQ(c.spin->GetValue(), 0);
        EXPECT_EQ(c.spin->GetToolTipText(), c.toolTip);
        // The label sits above its control.
        EXPECT_LT(c.label->GetPosition().y, c.spin->GetPosition().y);
    }
}

// Only one row of the window shows column labels: a row has none until it
// asks for them, and gets each once, at the top of its control's column.
TEST_F(ChannelPanelLayout, ColumnLabelsAreBuiltOnRequestOnceAboveTheirControls)
{
    // The fixture's row already has its labels, so a second one is needed to see the state before
    // the request. The frame owns it, which is why nothing deletes it here.
    RecordingPanel &p = *new RecordingPanel(m_frame);
    // Pointers to members, not the label pointers themselves: those are still null here, and the
    // members are read again through this table once the labels exist.
    wxStaticText *RecordingPanel::*const labels[] = {
        &RecordingPanel::m_cfthLabel, &RecordingPanel::m_cfwdtLabel, &RecordingPanel::m_pzLabel,
        &RecordingPanel::m_fgLabel,   &RecordingPanel::m_shLabel,    &RecordingPanel::m_cgLabel,
        &RecordingPanel::m_cgtLabel,  &RecordingPanel::m_inLabel,    &RecordingPanel::m_outLabel};
    // The controls exist from construction, so plain pointers will do. Entry i must belong to the
    // same column as labels[i], because the loop below pairs them by index.
    wxWindow *const controls[] = {p.m_cfthSpin, p.m_cfwdtSpin, p.m_pzSpin,
                                  p.m_fgSpin,   p.m_shSpin,    p.m_cgSpin,
                                  p.m_cgtSpin,  p.m_inPolarityChoice, p.m_outputChoice};
    for (auto label : labels)
        EXPECT_EQ(p.*label, nullptr);
    const size_t windows = p.GetChildren().size();

    ASSERT_TRUE(p.CreateColumnLabels());
    // Creating the labels does not by itself position them; the layout must run before positions
    // are compared.
    p.Layout();
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        wxStaticText *label = p.*labels[i];
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->IsShown());
        EXPECT_EQ(label->GetContainingSizer(), controls[i]->GetContainingSizer());
        // The cast is needed because a bare 0 could also mean a null window or sizer pointer,
        // which GetItem accepts too. Item 0 is the top of the column.
        EXPECT_EQ(label->GetContainingSizer()->GetItem(size_t(0))->GetWindow(), label);
        EXPECT_LT(label->GetPosition().y, controls[i]->GetPosition().y);
    }
    // Kept to show that the second request returns false without replacing the label. The child
    // count then shows that no stray window was added either: nine more than before, not eighteen.
    wxStaticText *first = p.m_cfthLabel;
    EXPECT_FALSE(p.CreateColumnLabels());
    EXPECT_EQ(p.m_cfthLabel, first);
    EXPECT_EQ(p.GetChildren().size(), windows + 9);
}

TEST_F(ChannelPanelLayout, CaptionChoicesAndButtonsLookAsDesigned)
{
    const RecordingPanel &p = *m_panel;

    EXPECT_EQ(p.m_channelLabel->GetLabel(), wxT("Ch ##"));
    EXPECT_EQ(p.m_channelLabel->GetSize().x, 60);
    // Equal minimum and maximum widths keep the sizer from stretching or shrinking the caption,
    // whatever its text.
    EXPECT_EQ(p.m_channelLabel->GetMinSize().x, 60);
    EXPECT_EQ(p.m_channelLabel->GetMaxSize().x, 60);
    const wxFont captionFont = p.m_channelLabel->GetFont();
    EXPECT_TRUE(IsBoldSans(captionFont, 10));
    EXPECT_EQ(captionFont.GetStyle(), wxFONTSTYLE_ITALIC);

    EXPECT_EQ(p.m_inLabel->GetLabel(), wxT("In."));
    // Stops the test on a wrong count, since reading a string at an index that does not exist is
    // invalid.
    ASSERT_EQ(p.m_inPolarityChoice->GetCount(), 2u);
    EXPECT_EQ(p.m_inPolarityChoice->GetString(0), wxT("POSITIVE"));
    EXPECT_EQ(p.m_inPolarityChoice->GetString(1), wxT("NEGATIVE"));
    EXPECT_EQ(p.m_inPolarityChoice->GetSelection(), 0);
    EXPECT_EQ(p.m_inPolarityChoice->GetToolTipText(), wxT("Setup the input polarity"));
    EXPECT_EQ(p.m_outLabel->GetLabel(), wxT("STR."));
    ASSERT_EQ(p.m_outputChoice->GetCount(), 2u);
    EXPECT_EQ(p.m_outputChoice->GetString(0), wxT("DISABLED"));
    // A new row starts with the texts that SetBoardType gives for type 1.
    EXPECT_EQ(p.m_outputChoice->GetString(1), wxT("ENABLED"));
    EXPECT_EQ(p.m_outputChoice->GetSelection(), 0);
    // The trailing space is part of the expected text.
    EXPECT_EQ(p.m_outputChoice->GetToolTipText(), wxT("Enable/Disable the stretcher "));

    EXPECT_EQ(p.m_writeButton->GetId(), 1025);
    EXPECT_EQ(p.m_writeButton->GetLabel(), wxT("Write"));
    EXPECT_EQ(p.m_writeButton->GetForegroundColour(), wxColour(11, 233, 64));
    EXPECT_EQ(p.m_writeButton->GetToolTipText(), wxT("Writes values to the board."));
    EXPECT_TRUE(IsBoldSans(p.m_writeButton->GetFont(), 8));
    // No row's button is the window's default: Return is each row's own.
    EXPECT_EQ(wxDynamicCast(m_frame, wxTopLevelWindow)->GetDefaultItem(), nullptr);
    // Without this style a field sends no event for Return, and pressing it could not write the
    // row.
    for (wxSpinCtrl *spin : {p.m_cfthSpin, p.m_cfwdtSpin, p.m_pzSpin, p.m_fgSpin, p.m_shSpin,
                             p.m_cgSpin, p.m_cgtSpin})
        EXPECT_TRUE(spin->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_EQ(p.m_readButton->GetId(), 1026);
    EXPECT_EQ(p.m_readButton->GetLabel(), wxT("Read"));
    EXPECT_EQ(p.m_readButton->GetForegroundColour(), wxColour(249, 10, 13));
    EXPECT_EQ(p.m_readButton->GetToolTipText(), wxT("Read current values from the board"));
    EXPECT_TRUE(IsBoldSans(p.m_readButton->GetFont(), 8));

    // Left to right: caption, the nine value columns, Write, Read.
    const wxWindow *order[] = {p.m_channelLabel, p.m_cfthSpin,         p.m_cfwdtSpin,
                               p.m_pzSpin,       p.m_fgSpin,           p.m_shSpin,
                               p.m_cgSpin,       p.m_cgtSpin,          p.m_inPolarityChoice,
                               p.m_outputChoice, p.m_writeButton,      p.m_readButton};
    // Comparing neighbours is enough to prove the whole order: twelve windows give eleven
    // comparisons. The printed index is that of the right-hand window in the failing pair.
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i)
        EXPECT_LT(order[i - 1]->GetPosition().x, order[i]->GetPosition().x) << i;
}

TEST_F(ChannelPanelLayout, EachControlsEventReachesExactlyItsOwnHandler)
{
    RecordingPanel &p = *m_panel;
    struct Case
    {
        wxWindow *control;
        wxEventType type;
        const char *handler;
    };
    const Case cases[] = {
        {p.m_cfthSpin, wxEVT_COMMAND_SPINCTRL_UPDATED, "OnCFThChanged"},
        {p.m_cfwdtSpin, wxEVT_COMMAND_SPINCTRL_UPDATED, "OnCFWdtChanged"},
        {p.m_pzSpin, wxEVT_COMMAND_SPINCTRL_UPDATED, "OnPZChanged"},
        {p.m_fgSpin, wxEVT_COMMAND_SPINCTRL_UPDATED, "OnFGChanged"},
        {p.m_shSpin, wxEVT_COMMAND_SPINCTRL_UPDATED, "OnSHChanged"},
        {p.m_cgSpin, wxEVT_COMMAND_SPINCTRL_UPDATED, "OnCGChanged"},
        {p.m_cgtSpin, wxEVT_COMMAND_SPINCTRL_UPDATED, "OnCGTChanged"},
        {p.m_inPolarityChoice, wxEVT_COMMAND_CHOICE_SELECTED, "OnInPolarityChanged"},
        {p.m_outputChoice, wxEVT_COMMAND_CHOICE_SELECTED, "OnOutputChanged"},
        {p.m_writeButton, wxEVT_COMMAND_BUTTON_CLICKED, "OnWrite"},
        {p.m_readButton, wxEVT_COMMAND_BUTTON_CLICKED, "OnRead"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.handler);
        // Removes the previous case's entry, which would otherwise make the comparison below fail.
        p.calls.clear();
        // The spin handlers take a wxSpinEvent reference, so the object sent must really be of
        // that class; the choices and buttons take a plain wxCommandEvent.
        if (c.type == wxEVT_COMMAND_SPINCTRL_UPDATED) {
            wxSpinEvent event(c.type, c.control->GetId());
            // The toolkit fills in the sender for real events; one built by hand needs it set.
            event.SetEventObject(c.control);
            // The event starts at the control and, being a command event, travels up to the row if
            // the control does not handle it. The call returns after the handlers have run, so
            // calls can be checked without pumping.
            c.control->HandleWindowEvent(event);
        } else {
            wxCommandEvent event(c.type, c.control->GetId());
            event.SetEventObject(c.control);
            c.control->HandleWindowEvent(event);
        }
        // Comparing the whole list catches a wrong handler, a missing call and a second call
        // alike. For the P/Z field it must be exactly one entry, "OnPZChanged".
        EXPECT_EQ(p.calls, std::vector<std::string>{c.handler});
    }
}

TEST_F(ChannelPanelLayout, ArrowKeyOnASpinControlReachesItsHandlerOnce)
{
    // A real key press, through the X server: the toolkit's own change event
    // must be the one the row listens to.
    RecordingPanel &p = *m_panel;
    m_frame->Raise();
    p.m_cgSpin->SetFocus();
    q4729test::PumpEvents(200);
    // Without focus the key would go to another window, so the test stops here rather than report
    // a misleading handler failure.
    ASSERT_EQ(wxWindow::FindFocus(), p.m_cgSpin) << "no keyboard focus on this display";
    // Cleared after the focus change, so that only what the key causes is counted.
    p.calls.clear();

    wxUIActionSimulator keys;
    keys.Char(WXK_UP);
    // The simulated key comes back through the display as an ordinary event, so nothing has
    // happened until the loop has run.
    q4729test::PumpEvents(300);

    // The field starts at 0 and one step up gives 1, well inside its range of 0 to 3. Two change
    // events for that step would leave two entries in calls and fail the next check.
    EXPECT_EQ(p.m_cgSpin->GetValue(), 1);
    EXPECT_EQ(p.calls, std::vector<std::string>{"OnCGChanged"});
}
