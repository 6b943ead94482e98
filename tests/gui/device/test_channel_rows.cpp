// Writing and reading channel rows and the "All" row.

#include "DeviceTestSupport.h"

#include <wx/uiaction.h>

using q4729sim::Channel;
using q4729sim::Faults;
using q4729sim::Variant;

TEST_F(DeviceTest, WriteSendsOnlyTheChangedParametersInTheirFixedOrder)
{
    StartModule();
    OpenFrame(1, 0, 6);
    Connect();

    // One changed parameter: the channel, that command, then the mux-out
    // channel again.
    ClearReceived();
    ChannelPanelImpl &row5 = Row(5);
    ChangeSpin(Spin(row5, ChannelPanel::idCG), 2);
    EXPECT_TRUE(Button(row5, ChannelPanel::idWrite)->IsEnabled());
    Click(Button(row5, ChannelPanel::idWrite));
    Settle();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N5", "G2", "N6"}));
    EXPECT_FALSE(Button(row5, ChannelPanel::idWrite)->IsEnabled());
    EXPECT_EQ(m_module->channel(5).coarseGain, 2);
    EXPECT_TRUE(Boxes().empty());

    // All nine, changed in the reverse order, go out in the module's order;
    // a value changed and changed back still counts as changed.
    ClearReceived();
    ChannelPanelImpl &row9 = Row(9);
    ChangeChoice(RowParts::OutChoice(row9), 1);
    ChangeChoice(RowParts::InChoice(row9), 1);
    ChangeSpin(Spin(row9, ChannelPanel::idCGT), 3);
    ChangeSpin(Spin(row9, ChannelPanel::idCG), 1);
    ChangeSpin(Spin(row9, ChannelPanel::idSH), 2);
    ChangeSpin(Spin(row9, ChannelPanel::idFG), 127);
    ChangeSpin(Spin(row9, ChannelPanel::idPZ), 255);
    ChangeSpin(Spin(row9, ChannelPanel::idCFWdt), 17);
    ChangeSpin(Spin(row9, ChannelPanel::idCFTh), 5);
    ChangeSpin(Spin(row9, ChannelPanel::idCFTh), 0);
    Click(Button(row9, ChannelPanel::idWrite));
    Settle();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N9", "C0", "W17", "P255", "g127", "S2", "G1",
                                                 "T3", "I1", "E1", "N6"}));
    const Channel c9 = m_module->channel(9);
    EXPECT_EQ(c9.cfdWidth, 17);
    EXPECT_EQ(c9.fineGain, 127);
    EXPECT_EQ(c9.inputNegative, 1);
    EXPECT_EQ(c9.outputFlag, 1);
    EXPECT_FALSE(Button(row9, ChannelPanel::idWrite)->IsEnabled());
    EXPECT_TRUE(Boxes().empty());

    // Written and clean: another write has nothing to send but the channel.
    EXPECT_FALSE(Row(9).IsModified());
}

TEST_F(DeviceTest, FailedFineGainStopsTheWriteAndTheNextWriteResendsEveryMark)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    ChannelPanelImpl &row = Row(3);
    ChangeSpin(Spin(row, ChannelPanel::idCFTh), 120);
    ChangeSpin(Spin(row, ChannelPanel::idPZ), 33);
    ChangeSpin(Spin(row, ChannelPanel::idFG), 100);
    ChangeSpin(Spin(row, ChannelPanel::idCG), 2);

    ClearReceived();
    const size_t logBefore = LogText().length();
    Faults refuse;
    refuse.errorAnswers = true;
    {
        FaultTrigger trigger(*m_module, "g", refuse);
        Click(Button(row, ChannelPanel::idWrite));
        Settle();
        EXPECT_TRUE(trigger.Fired());
    }
    m_module->setFaults(Faults());

    EXPECT_EQ(Lines(), (std::vector<std::string>{"N3", "C120", "P33", "g100"}));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, wxT("Error"));
    EXPECT_EQ(Boxes()[0].message, wxT("Error while writing Fine gain 100"));
    EXPECT_EQ(Boxes()[0].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
    EXPECT_TRUE(Button(row, ChannelPanel::idWrite)->IsEnabled());
    // Each answer, then the message and what the module said to "g100".
    const std::vector<wxString> log = LogLinesSince(logBefore);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], wxT("Error while writing Fine gain 100"));
    EXPECT_EQ(log[log.size() - 2], wxT("g100"));
    EXPECT_EQ(log[log.size() - 1], wxT("Error"));

    ClearReceived();
    Click(Button(row, ChannelPanel::idWrite));
    Settle();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N3", "C120", "P33", "g100", "G2", "N0"}));
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_FALSE(Button(row, ChannelPanel::idWrite)->IsEnabled());
}

TEST_F(DeviceTest, ReadBackMismatchesAreReportedWordForWordAndTheWriteGoesOn)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    ChannelPanelImpl &row = Row(2);
    ChangeSpin(Spin(row, ChannelPanel::idCFTh), 120);
    ChangeSpin(Spin(row, ChannelPanel::idCFWdt), 30);
    ChangeSpin(Spin(row, ChannelPanel::idPZ), 40);
    ChangeSpin(Spin(row, ChannelPanel::idFG), 50);
    ChangeSpin(Spin(row, ChannelPanel::idSH), 3);
    ChangeSpin(Spin(row, ChannelPanel::idCG), 3);
    ChangeSpin(Spin(row, ChannelPanel::idCGT), 3);

    // The module reports every value 2 below what it was sent (wrapping
    // within the field's range).
    Faults offset;
    offset.mismatchOffset = -2;
    m_module->setFaults(offset);
    ClearReceived();
    Click(Button(row, ChannelPanel::idWrite));
    Settle();

    // The two flags, with values 1 off.
    ChangeChoice(RowParts::InChoice(row), 1);
    ChangeChoice(RowParts::OutChoice(row), 1);
    offset.mismatchOffset = 1;
    m_module->setFaults(offset);
    Click(Button(row, ChannelPanel::idWrite));
    Settle();
    m_module->setFaults(Faults());

    const std::vector<wxString> expected = {
        wxT("CFTh readout mismatch: written: 120 read: 118"),
        wxT("CFWdt readout mismatch: written: 30 read: 28"),
        wxT("P/Z adjust readout mismatch: written: 40 read: 38"),
        wxT("Fine gain readout mismatch: written: 50 read: 48"),
        wxT("Shaping time readout mismatch: written: 3 read: 1"),
        wxT("Coarse gain readout mismatch: written: 3 read: 1"),
        wxT("Coarse gain timing readout mismatch: written: 3 read: 1"),
        wxT("Input polarity readout mismatch: written: 1 read: 0"),
        wxT("Stretcher enable readout mismatch: written: 1 read: 0"),
    };
    ASSERT_EQ(Boxes().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Boxes()[i].title, wxT("Error"));
        EXPECT_EQ(Boxes()[i].message, expected[i]);
        EXPECT_NE(LogText().Find(expected[i]), wxNOT_FOUND);
    }
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N2", "C120", "W30", "P40", "g50", "S3", "G3",
                                                 "T3", "N0", "N2", "I1", "E1", "N0"}));
    // Considered written: the row is clean and keeps what the operator set.
    EXPECT_FALSE(Button(row, ChannelPanel::idWrite)->IsEnabled());
    EXPECT_EQ(Spin(row, ChannelPanel::idCFTh)->GetValue(), 120);
    EXPECT_EQ(RowParts::InChoice(row)->GetSelection(), 1);
}

TEST_F(DeviceTest, VariantAWritesOutputPolarityAndFineGainUpTo191)
{
    StartModule(Variant::A);
    OpenFrame(0, 0, 1);
    Connect();

    ChannelPanelImpl &row = Row(4);
    EXPECT_EQ(Spin(row, ChannelPanel::idFG)->GetMax(), 191);
    EXPECT_EQ(RowParts::OutLabelText(row), wxT("Out."));

    ChangeSpin(Spin(row, ChannelPanel::idFG), 191);
    ChangeChoice(RowParts::OutChoice(row), 1);
    ClearReceived();
    Click(Button(row, ChannelPanel::idWrite));
    Settle();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N4", "g191", "O1", "N1"}));
    EXPECT_EQ(m_module->channel(4).fineGain, 191);
    EXPECT_EQ(m_module->channel(4).outputFlag, 1);
    EXPECT_TRUE(Boxes().empty());

    // A mismatch and a failure of column 10 name the output polarity.
    ChangeChoice(RowParts::OutChoice(row), 0);
    Faults offset;
    offset.mismatchOffset = 1;
    m_module->setFaults(offset);
    Click(Button(row, ChannelPanel::idWrite));
    Settle();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].message, wxT("Output polarity readout mismatch: written: 0 read: 1"));

    m_module->setFaults(Faults());
    ChangeChoice(RowParts::OutChoice(row), 1);
    ClearReceived();
    Faults refuse;
    refuse.errorAnswers = true;
    {
        FaultTrigger trigger(*m_module, "O", refuse);
        Click(Button(row, ChannelPanel::idWrite));
        Settle();
    }
    m_module->setFaults(Faults());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N4", "O1"}));
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].message, wxT("Error while writing output polarity 1"));
    EXPECT_TRUE(Button(row, ChannelPanel::idWrite)->IsEnabled());
}

TEST_F(DeviceTest, RowReadReplacesPendingChangesAndReadAllKeepsThem)
{
    StartModule();
    OpenFrame(1, 0, 11);
    Connect();

    Channel c;
    c.cfdThreshold = 90;
    c.poleZero = 91;
    c.coarseGain = 3;
    m_module->setChannel(2, c);
    m_module->setChannel(7, c);

    ChangeSpin(Spin(Row(2), ChannelPanel::idCFTh), 50);
    ChangeSpin(Spin(Row(7), ChannelPanel::idCFTh), 60);

    // Reading every channel fills what is not pending and leaves the
    // changes writable.
    ClearReceived();
    Click(Button(AllRow(), ChannelPanel::idRead));
    Settle();
    EXPECT_EQ(Lines(), Concat(ReadBackLines(), {"N11"}));
    EXPECT_EQ(Spin(Row(2), ChannelPanel::idCFTh)->GetValue(), 50);
    EXPECT_EQ(Spin(Row(2), ChannelPanel::idPZ)->GetValue(), 91);
    EXPECT_EQ(Spin(Row(2), ChannelPanel::idCG)->GetValue(), 3);
    EXPECT_TRUE(Button(Row(2), ChannelPanel::idWrite)->IsEnabled());

    // The row's own Read takes the module's values for everything.
    ClearReceived();
    Click(Button(Row(2), ChannelPanel::idRead));
    Settle();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N2", "N11"}));
    EXPECT_EQ(Spin(Row(2), ChannelPanel::idCFTh)->GetValue(), 90);
    EXPECT_FALSE(Button(Row(2), ChannelPanel::idWrite)->IsEnabled());
    // Other rows keep theirs.
    EXPECT_EQ(Spin(Row(7), ChannelPanel::idCFTh)->GetValue(), 60);
    EXPECT_TRUE(Button(Row(7), ChannelPanel::idWrite)->IsEnabled());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DeviceTest, AllRowWritesChannelZeroExportsAndRefreshesEveryRow)
{
    StartModule();
    OpenFrame(1, 0, 3);
    Connect();

    EXPECT_EQ(RowParts::Caption(AllRow())->GetLabel(), wxT("All "));
    ChangeSpin(Spin(Row(8), ChannelPanel::idCG), 1); // pending on row 8

    ChangeSpin(Spin(AllRow(), ChannelPanel::idCG), 2);
    ClearReceived();
    Click(Button(AllRow(), ChannelPanel::idWrite));
    Settle();

    // No confirmation box for the row's own export.
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Lines(), Concat(Concat({"N0", "G2", "N3", "X1"}, ReadBackLines()), {"N3"}));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m_module->channel(i).coarseGain, 2) << i;
        if (i != 8) {
            EXPECT_EQ(Spin(Row(i), ChannelPanel::idCG)->GetValue(), 2) << i;
        }
    }
    EXPECT_EQ(Spin(Row(8), ChannelPanel::idCG)->GetValue(), 1);
    EXPECT_TRUE(Button(Row(8), ChannelPanel::idWrite)->IsEnabled());
    EXPECT_FALSE(Button(AllRow(), ChannelPanel::idWrite)->IsEnabled());

    // Its Read refreshes the sixteen rows, not itself.
    Channel c;
    c.cfdThreshold = 44;
    for (int i = 0; i < 16; ++i)
        m_module->setChannel(i, c);
    ClearReceived();
    Click(Button(AllRow(), ChannelPanel::idRead));
    Settle();
    EXPECT_EQ(Lines(), Concat(ReadBackLines(), {"N3"}));
    EXPECT_EQ(Spin(Row(15), ChannelPanel::idCFTh)->GetValue(), 44);
    EXPECT_EQ(Spin(AllRow(), ChannelPanel::idCFTh)->GetValue(), 0);
    EXPECT_EQ(Spin(AllRow(), ChannelPanel::idCG)->GetValue(), 2);
}

TEST_F(DeviceTest, AllRowCopiesNothingWhenChannelZeroIsNotFullyWritten)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    ChangeSpin(Spin(AllRow(), ChannelPanel::idPZ), 9);
    ChangeSpin(Spin(AllRow(), ChannelPanel::idCG), 1);
    ClearReceived();
    Faults refuse;
    refuse.errorAnswers = true;
    {
        // The pole-zero command is refused; the module is well again
        // afterwards, so an export would go through.
        FaultTrigger failPoleZero(*m_module, "P", refuse);
        FaultTrigger recover(*m_module, "X", Faults());
        Click(Button(AllRow(), ChannelPanel::idWrite));
        Settle();
    }

    // The write stops at the refused command (no coarse gain, no mux-out
    // channel); channel 0 is copied nowhere, and the box says so.
    EXPECT_EQ(Lines(), std::vector<std::string>({"N0", "P9"}));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].message,
              wxT("Error while writing P/Z adjust 9\nChannel 0 was not fully written: it was not "
                  "copied to the other channels."));
    EXPECT_TRUE(Button(AllRow(), ChannelPanel::idWrite)->IsEnabled());
}

TEST_F(DeviceTest, SwitchingTheVariantResetsFineGainAndColumnTenWithoutMarkingChanges)
{
    OpenFrame(1);
    ChannelPanelImpl &row = Row(0);
    row.SetConnected(true);
    ChangeSpin(Spin(row, ChannelPanel::idFG), 100);
    ChangeChoice(RowParts::OutChoice(row), 1);
    ChannelPanelImpl &clean = Row(1);
    clean.SetConnected(true);

    struct Case
    {
        int type;
        int fineGainMax;
        const wxChar *label;
        const wxChar *item0;
        const wxChar *item1;
        const wxChar *toolTip;
    };
    const Case cases[] = {
        {0, 191, wxT("Out."), wxT("POSITIVE"), wxT("NEGATIVE"), wxT("Setup the output polarity ")},
        {1, 127, wxT("STR."), wxT("DISABLED"), wxT("ENABLED"), wxT("Enable/Disable the stretcher ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        for (ChannelPanelImpl *r : {&row, &clean}) {
            Spin(*r, ChannelPanel::idFG)->SetValue(77);
            r->SetBoardType(c.type);
            EXPECT_EQ(Spin(*r, ChannelPanel::idFG)->GetValue(), 0);
            EXPECT_EQ(Spin(*r, ChannelPanel::idFG)->GetMax(), c.fineGainMax);
            EXPECT_EQ(RowParts::OutLabelText(*r), c.label);
            wxChoice *out = RowParts::OutChoice(*r);
            ASSERT_EQ(out->GetCount(), 2u);
            EXPECT_EQ(out->GetString(0), c.item0);
            EXPECT_EQ(out->GetString(1), c.item1);
            EXPECT_EQ(out->GetSelection(), 0);
            EXPECT_EQ(out->GetToolTipText(), c.toolTip);
        }
        // Marks stay as they were: the changed row stays writable, the
        // clean one does not become so.
        EXPECT_TRUE(Button(row, ChannelPanel::idWrite)->IsEnabled());
        EXPECT_FALSE(Button(clean, ChannelPanel::idWrite)->IsEnabled());
        EXPECT_FALSE(clean.IsModified());
    }

    // Any other type changes nothing.
    Spin(clean, ChannelPanel::idFG)->SetValue(5);
    clean.SetBoardType(2);
    EXPECT_EQ(Spin(clean, ChannelPanel::idFG)->GetValue(), 5);
    EXPECT_EQ(Spin(clean, ChannelPanel::idFG)->GetMax(), 127);
    EXPECT_EQ(RowParts::OutLabelText(clean), wxT("STR."));
}

TEST_F(DeviceTest, MuxOutSendFallingDueWhileAWriteShowsABoxWaitsForTheWriteToEnd)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    ChannelPanelImpl &row = Row(3);
    ChangeSpin(Spin(row, ChannelPanel::idCFTh), 120);
    ChangeSpin(Spin(row, ChannelPanel::idCFWdt), 30);
    // The mux-out channel changes, then the write starts at once; its first
    // command is reported as a mismatch, and the operator reads the box for
    // longer than the send delay while the toolkit keeps handling events
    // (idle events among them).
    ChangeSpin(m_frame->m_spinCtrlMuxOut, 9);
    Faults offset;
    offset.mismatchOffset = 1;
    m_module->setFaults(offset);
    m_modal.QueueAction([this](wxDialog &) {
        m_frame->Clock().Advance(2000);
        m_frame->Idle();
        q4729test::PumpEvents();
        return static_cast<int>(wxID_OK);
    });
    ClearReceived();
    {
        FaultTrigger recover(*m_module, "W", Faults());
        Click(Button(row, ChannelPanel::idWrite));
        Settle();
    }

    // Both parameters reach channel 3; the mux-out channel follows the
    // write (from the write itself, then from its own due check).
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N3", "C120", "W30", "N9", "N9"}));
    EXPECT_EQ(m_module->channel(3).cfdWidth, 30);
    EXPECT_EQ(m_module->channel(9).cfdWidth, 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].message, wxT("CFTh readout mismatch: written: 120 read: 121"));
}

TEST_F(DeviceTest, ReturnInAFieldWritesThatRowOnly)
{
    // Real keys through the X server: the operator clicks channel 3's
    // threshold field, types 200 and presses Return.
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();
    ClearReceived();

    wxSpinCtrl *field = Spin(Row(3), ChannelPanel::idCFTh);
    m_frame->Raise();
    field->SetFocus();
    field->SetSelection(-1, -1);
    q4729test::PumpEvents(200);
    ASSERT_EQ(wxWindow::FindFocus(), field) << "no keyboard focus on this display";
    wxUIActionSimulator keys;
    keys.Text("200");
    keys.Char(WXK_RETURN);
    Settle();

    EXPECT_EQ(Lines(), (std::vector<std::string>{"N3", "C200", "N0"}));
    EXPECT_EQ(m_module->channel(3).cfdThreshold, 200);
    EXPECT_EQ(m_module->channel(1).cfdThreshold, 0) << "no other channel may change";
    EXPECT_FALSE(Button(Row(3), ChannelPanel::idWrite)->IsEnabled());
    EXPECT_TRUE(Boxes().empty());

    // Return again in a field of a row with nothing to write, and on a link
    // that is closed: nothing goes out, no other row's button is pressed.
    ClearReceived();
    field->SetFocus();
    q4729test::PumpEvents(100);
    m_frame->ConnectDevice(false);
    keys.Char(WXK_RETURN);
    Settle();
    EXPECT_TRUE(Lines().empty());
}

TEST_F(DeviceTest, ReadBackThatChangesEveryControlShowsTheModuleValues)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();

    // Every field of the first rows changes, both choices among them; two
    // sets, so that the second read changes every control again.
    struct Case
    {
        int cfdThreshold, cfdWidth, poleZero, fineGain, shapingTime, coarseGain, timing, in, out;
    };
    const Case cases[] = {
        {201, 17, 128, 127, 3, 2, 1, 1, 1},
        {5, 255, 64, 0, 1, 3, 2, 0, 0},
    };
    for (const Case &k : cases) {
        for (int channel = 0; channel < 4; ++channel) {
            Channel c;
            c.cfdThreshold = k.cfdThreshold - channel;
            c.cfdWidth = k.cfdWidth;
            c.poleZero = k.poleZero;
            c.fineGain = k.fineGain;
            c.shapingTime = k.shapingTime;
            c.coarseGain = k.coarseGain;
            c.gainOfTiming = k.timing;
            c.inputNegative = k.in;
            c.outputFlag = k.out;
            m_module->setChannel(channel, c);
        }
        Click(Button(AllRow(), ChannelPanel::idRead));
        Settle();

        for (int channel = 0; channel < 4; ++channel) {
            ChannelPanelImpl &row = Row(channel);
            EXPECT_EQ(Spin(row, ChannelPanel::idCFTh)->GetValue(), k.cfdThreshold - channel);
            EXPECT_EQ(Spin(row, ChannelPanel::idCFWdt)->GetValue(), k.cfdWidth);
            EXPECT_EQ(Spin(row, ChannelPanel::idPZ)->GetValue(), k.poleZero);
            EXPECT_EQ(Spin(row, ChannelPanel::idFG)->GetValue(), k.fineGain);
            EXPECT_EQ(Spin(row, ChannelPanel::idSH)->GetValue(), k.shapingTime);
            EXPECT_EQ(Spin(row, ChannelPanel::idCG)->GetValue(), k.coarseGain);
            EXPECT_EQ(Spin(row, ChannelPanel::idCGT)->GetValue(), k.timing);
            EXPECT_EQ(RowParts::InChoice(row)->GetSelection(), k.in);
            EXPECT_EQ(RowParts::OutChoice(row)->GetSelection(), k.out);
            EXPECT_FALSE(row.IsModified()) << channel;
        }
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DeviceTest, ReadBackPutsTheModuleValueBackInAFieldLeftEmptyOrMistyped)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();
    Channel c;
    c.poleZero = 77;
    m_module->setChannel(3, c);
    Click(Button(AllRow(), ChannelPanel::idRead));
    Settle();

    // Text that is no number changes no number: the row is not marked, and
    // the field's number is the module's value already. The read must
    // still show that value.
    wxSpinCtrl *spin = Spin(Row(3), ChannelPanel::idPZ);
    for (const wxString &text : {wxString(), wxString(wxT("7x"))}) {
        spin->SetValue(text);
        ASSERT_FALSE(Row(3).IsModified());
        Click(Button(AllRow(), ChannelPanel::idRead));
        Settle();
        EXPECT_EQ(spin->GetTextValue(), wxT("77")) << text;
        EXPECT_EQ(spin->GetValue(), 77);
    }
    EXPECT_TRUE(Boxes().empty());
}
