// Connecting, disconnecting, the follow-up after a connect, the read-back of
// all channels and the delayed sends of the "Misc" page.

#include "DeviceTestSupport.h"

#include "ApplicationSettings.h"

#include <wx/file.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

using q4729sim::Channel;
using q4729sim::Faults;

namespace {

// A channel whose every field tells which channel it is.
Channel Distinct(int i)
{
    Channel c;
    c.cfdThreshold = 100 + i;
    c.cfdWidth = 50 + i;
    c.poleZero = 200 + i;
    c.fineGain = 10 + i;
    c.shapingTime = i % 4;
    c.coarseGain = (i + 1) % 4;
    c.gainOfTiming = (i + 2) % 4;
    c.inputNegative = i % 2;
    c.outputFlag = (i / 2) % 2;
    return c;
}

} // namespace

TEST_F(DeviceTest, FirstConnectSelectsMuxOutSendsAddressAndReadsEveryChannel)
{
    StartModule();
    for (int i = 0; i < 16; ++i)
        m_module->setChannel(i, Distinct(i));
    OpenFrame(1, 3, 7);

    Connect();

    // Right away: the mux-out channel and the module-select command; at the
    // next idle event the module address again, the sixteen channels and
    // the mux-out channel from the read-back, then once more from its own
    // due check (both are due at the first connect).
    EXPECT_EQ(Received(), "N7\rM3\rM3\rN0\rN1\rN2\rN3\rN4\rN5\rN6\rN7\rN8\rN9\rN10\rN11\rN12\rN13\r"
                          "N14\rN15\rN7\rN7\r");
    EXPECT_TRUE(Boxes().empty());

    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(1),
              wxT("CONNECTED: ") + wxString::FromUTF8(m_module->deviceName()));
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(2), wxT("MODULE ADD: 3"));
    EXPECT_TRUE(m_frame->m_toolBar->GetToolState(GUIFrame::idToolConnect));
    EXPECT_TRUE(m_frame->m_menuItemConnect->IsChecked());
    EXPECT_TRUE(m_frame->m_menuItemExport->IsEnabled());
    EXPECT_TRUE(m_frame->m_menuItemDownload->IsEnabled());
    EXPECT_TRUE(m_frame->m_toolBar->GetToolEnabled(GUIFrame::idToolExport));
    EXPECT_TRUE(m_frame->m_toolBar->GetToolEnabled(GUIFrame::idToolDownload));
    EXPECT_TRUE(m_frame->m_buttonSend->IsEnabled());

    // Every row shows its channel; Read is enabled, Write is not.
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const Channel c = Distinct(i);
        EXPECT_EQ(Spin(Row(i), ChannelPanel::idCFTh)->GetValue(), c.cfdThreshold);
        EXPECT_EQ(Spin(Row(i), ChannelPanel::idCFWdt)->GetValue(), c.cfdWidth);
        EXPECT_EQ(Spin(Row(i), ChannelPanel::idPZ)->GetValue(), c.poleZero);
        EXPECT_EQ(Spin(Row(i), ChannelPanel::idFG)->GetValue(), c.fineGain);
        EXPECT_EQ(Spin(Row(i), ChannelPanel::idSH)->GetValue(), c.shapingTime);
        EXPECT_EQ(Spin(Row(i), ChannelPanel::idCG)->GetValue(), c.coarseGain);
        EXPECT_EQ(Spin(Row(i), ChannelPanel::idCGT)->GetValue(), c.gainOfTiming);
        EXPECT_EQ(RowParts::InChoice(Row(i))->GetSelection(), c.inputNegative);
        EXPECT_EQ(RowParts::OutChoice(Row(i))->GetSelection(), c.outputFlag);
        EXPECT_TRUE(Button(Row(i), ChannelPanel::idRead)->IsEnabled());
        EXPECT_FALSE(Button(Row(i), ChannelPanel::idWrite)->IsEnabled());
    }
    EXPECT_TRUE(Button(AllRow(), ChannelPanel::idRead)->IsEnabled());
    EXPECT_FALSE(Button(AllRow(), ChannelPanel::idWrite)->IsEnabled());

    // Every answer is logged, after the notice of the open link.
    const wxString log = LogText();
    EXPECT_NE(log.Find(wxT("Communication device opened: ") +
                       wxString::FromUTF8(m_module->deviceName())),
              wxNOT_FOUND);
    EXPECT_NE(log.Find(wxT("Module=3")), wxNOT_FOUND);
    EXPECT_NE(log.Find(wxT("CH15 CFth=115 CFWdt= 65 P/Z=215 FG= 25 SH=3 CG=0 CGT=1 NIn STRen")),
              wxNOT_FOUND);
}

// Connect pressed at once, before the window has painted and built its
// rows, or once it has built the rows in view: the rows not built yet are
// built first, each in its place, and the read-back fills every one of them.
TEST_F(DeviceTest, ConnectBuildsTheRowsNotBuiltYetAndReadsEveryChannelBack)
{
    StartModule();
    for (int i = 0; i < 16; ++i)
        m_module->setChannel(i, Distinct(i));
    ApplicationSettings settings;
    settings.m_deviceId = wxString::FromUTF8(m_module->deviceName());
    settings.Save();
    for (const bool painted : {false, true}) {
        SCOPED_TRACE(painted ? "after the rows in view were built" : "before the first paint");
        m_frame = new DeviceFrame();
        m_frame->Show();
        if (painted) {
            q4729test::PumpUntil([&] { return m_frame->m_channelPanels[0] != nullptr; });
            ASSERT_NE(m_frame->m_channelPanels[0], nullptr);
        }
        ASSERT_EQ(m_frame->m_allChannelsPanel, nullptr);
        ClearReceived();

        Connect();

        EXPECT_EQ(Received(), "N0\rM0\rM0\rN0\rN1\rN2\rN3\rN4\rN5\rN6\rN7\rN8\rN9\rN10\rN11\rN12\rN13\r"
                              "N14\rN15\rN0\rN0\r");
        ASSERT_NE(m_frame->m_allChannelsPanel, nullptr);
        ASSERT_EQ(m_frame->m_channelsSizer->GetItemCount(), 17u);
        for (int i = 0; i < 16; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(m_frame->m_channelsSizer->GetItem(size_t(i))->GetWindow(), &Row(i));
            EXPECT_EQ(Spin(Row(i), ChannelPanel::idCFTh)->GetValue(), Distinct(i).cfdThreshold);
            EXPECT_EQ(RowParts::OutChoice(Row(i))->GetSelection(), Distinct(i).outputFlag);
            EXPECT_TRUE(Button(Row(i), ChannelPanel::idRead)->IsEnabled());
        }
        EXPECT_TRUE(Button(AllRow(), ChannelPanel::idRead)->IsEnabled());
        EXPECT_TRUE(Boxes().empty());

        // Disconnected and closed, so the next case opens the port anew.
        m_frame->Command(GUIFrame::idMenuConnect);
        Settle();
        m_frame->Destroy();
        m_frame = nullptr;
        q4729test::PumpEvents(50);
    }
}

TEST_F(DeviceTest, DisconnectSendsNothingAndReconnectReadsBackOnce)
{
    StartModule();
    OpenFrame(1, 12, 4);
    Connect();

    ClearReceived();
    m_frame->Command(GUIFrame::idMenuConnect);
    Settle();
    EXPECT_FALSE(m_frame->m_connected);
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(1), wxT("NOT CONNECTED"));
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(2), wxT(""));
    EXPECT_FALSE(m_frame->m_toolBar->GetToolState(GUIFrame::idToolConnect));
    EXPECT_FALSE(m_frame->m_menuItemConnect->IsChecked());
    EXPECT_FALSE(m_frame->m_menuItemExport->IsEnabled());
    EXPECT_FALSE(m_frame->m_menuItemDownload->IsEnabled());
    EXPECT_FALSE(m_frame->m_buttonSend->IsEnabled());
    EXPECT_FALSE(Button(Row(0), ChannelPanel::idRead)->IsEnabled());
    EXPECT_FALSE(Button(AllRow(), ChannelPanel::idRead)->IsEnabled());
    EXPECT_NE(LogText().Find(wxT("Communication device closed")), wxNOT_FOUND);

    // Asking for the state the link is in already does nothing.
    EXPECT_TRUE(m_frame->ConnectDevice(false));

    // Connected again: a two-digit address goes out as four bytes; the
    // mux-out channel follows the read-back once, its own due check having
    // fired at the first connect already.
    m_frame->Command(GUIFrame::idToolConnect);
    Settle();
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_EQ(Lines(), Concat(Concat({"N4", "M12", "M12"}, ReadBackLines()), {"N4"}));
    EXPECT_TRUE(m_frame->m_menuItemConnect->IsChecked());
    EXPECT_TRUE(m_frame->ConnectDevice(true));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DeviceTest, DeviceThatCannotBeOpenedGivesOneBoxAndLeavesTheWindowDisconnected)
{
    const wxString device = wxT("/nonexistent/ttyQ4729");
    OpenFrame(1, 0, 0, device);

    // The operator's click has toggled the tool in already.
    m_frame->m_toolBar->ToggleTool(GUIFrame::idToolConnect, true);
    m_frame->Command(GUIFrame::idToolConnect);
    q4729test::PumpEvents(50);

    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, wxT("Error"));
    EXPECT_EQ(Boxes()[0].message, wxT("Unable to open communication device: ") + device);
    EXPECT_EQ(Boxes()[0].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
    EXPECT_NE(LogText().Find(wxT("Unable to open communication device: ") + device), wxNOT_FOUND);

    EXPECT_FALSE(m_frame->m_connected);
    EXPECT_FALSE(m_frame->m_toolBar->GetToolState(GUIFrame::idToolConnect));
    EXPECT_FALSE(m_frame->m_menuItemConnect->IsChecked());
    EXPECT_FALSE(m_frame->m_menuItemExport->IsEnabled());
    EXPECT_FALSE(m_frame->m_buttonSend->IsEnabled());
    for (int i = 0; i < 16; ++i)
        EXPECT_FALSE(Button(Row(i), ChannelPanel::idRead)->IsEnabled());
    EXPECT_FALSE(Button(AllRow(), ChannelPanel::idRead)->IsEnabled());
}

TEST_F(DeviceTest, ReadBackFailingAtChannelFiveStopsThereWithoutReselect)
{
    StartModule();
    OpenFrame(1, 0, 9);
    Connect();
    for (int i = 0; i < 16; ++i)
        m_module->setChannel(i, Distinct(i));
    const int untouched = Spin(Row(6), ChannelPanel::idCFTh)->GetValue();

    Faults faults;
    faults.failChannelSelect = 5;
    m_module->setFaults(faults);
    ClearReceived();
    // The "All" row's Read is the read-back of every channel.
    Click(Button(AllRow(), ChannelPanel::idRead));
    Settle();

    EXPECT_EQ(Lines(), (std::vector<std::string>{"N0", "N1", "N2", "N3", "N4", "N5"}));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, wxT("Error"));
    EXPECT_EQ(Boxes()[0].message, wxT("Error while writing channel id 5"));
    EXPECT_EQ(Spin(Row(4), ChannelPanel::idCFTh)->GetValue(), Distinct(4).cfdThreshold);
    EXPECT_EQ(Spin(Row(6), ChannelPanel::idCFTh)->GetValue(), untouched);

    // The message, then what the module said to "N5".
    const wxString log = LogText();
    const int at = log.Find(wxT("Error while writing channel id 5\n"));
    ASSERT_NE(at, wxNOT_FOUND);
    EXPECT_TRUE(log.Mid(at).StartsWith(wxT("Error while writing channel id 5\nN5\nError\n")))
        << log.Mid(at).utf8_str();
}

TEST_F(DeviceTest, ExportAsksFirstAndCancelSendsNothing)
{
    StartModule();
    OpenFrame(1, 0, 2);
    Connect();
    Channel c0;
    c0.cfdThreshold = 77;
    m_module->setChannel(0, c0);

    ClearReceived();
    m_modal.QueueAnswer(wxID_CANCEL);
    m_frame->Command(GUIFrame::idMenuExport);
    Settle();
    EXPECT_EQ(Received(), "");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, wxT("Warning"));
    EXPECT_EQ(Boxes()[0].message, wxT("Pressing Ok the channel 0 data will be copied to other "
                                      "channels!\nDo you confirm the operation ?"));
    EXPECT_EQ(Boxes()[0].style & (wxOK | wxCANCEL | wxICON_EXCLAMATION),
              wxOK | wxCANCEL | wxICON_EXCLAMATION);

    m_frame->Command(GUIFrame::idToolExport);
    Settle();
    EXPECT_EQ(Lines(), Concat(Concat({"X1"}, ReadBackLines()), {"N2"}));
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].title, wxT("Warning"));
    EXPECT_EQ(Spin(Row(15), ChannelPanel::idCFTh)->GetValue(), 77);
}

// The delayed sends go by the window's test clock: each step moves it, and
// an idle event then shows whether anything went out (an exchange is over
// when the idle handler returns).
TEST_F(DeviceTest, MuxOutChangesAreSentOnce1500msAfterTheLast)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();
    ClearReceived();
    q4729core::ManualClock &clock = m_frame->Clock();

    for (int value : {3, 4, 5}) {
        ChangeSpin(m_frame->m_spinCtrlMuxOut, value);
        clock.Advance(1000);
        m_frame->Idle();
    }
    // 1500 ms after the last change: not yet.
    clock.Advance(q4729core::SEND_DELAY_MS - 1000);
    m_frame->Idle();
    EXPECT_EQ(Received(), "");

    clock.Advance(1);
    m_frame->Idle();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N5"}));

    // Sent once: later idle events send nothing more.
    clock.Advance(60000);
    m_frame->Idle();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N5"}));
}

TEST_F(DeviceTest, ModuleAddressChangesSendOnlyTheLastThenReadBack)
{
    StartModule();
    OpenFrame(1, 3, 1);
    Connect();
    ClearReceived();
    q4729core::ManualClock &clock = m_frame->Clock();

    for (int value : {4, 5, 6, 7}) {
        ChangeSpin(m_frame->m_spinCtrlModuleAddress, value);
        clock.Advance(200);
        m_frame->Idle();
    }
    clock.Advance(q4729core::SEND_DELAY_MS - 200);
    m_frame->Idle();
    EXPECT_EQ(Received(), "");

    clock.Advance(1);
    m_frame->Idle();
    EXPECT_EQ(Lines(), Concat(Concat({"M7"}, ReadBackLines()), {"N1"}));
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(2), wxT("MODULE ADD: 7"));
    EXPECT_EQ(m_module->moduleAddress(), 7);
}

// A due time that passes while no link is open waits for the link: the
// value goes out at the first idle event after the next connect.
TEST_F(DeviceTest, MuxOutChangedWithNoLinkGoesOutRightAfterTheNextConnect)
{
    StartModule();
    OpenFrame(1, 2, 4);
    Connect();
    m_frame->Command(GUIFrame::idMenuConnect);
    ASSERT_FALSE(m_frame->m_connected);
    ClearReceived();

    ChangeSpin(m_frame->m_spinCtrlMuxOut, 9);
    m_frame->Clock().Advance(60000);
    m_frame->Idle();
    q4729test::PumpEvents();
    EXPECT_EQ(Received(), "");

    // The clock does not move again: the connect's own "N9", then at its
    // first idle event the module address, the read-back (which selects
    // channel 9 again) and the mux-out channel from its own due time.
    Connect();
    EXPECT_EQ(Lines(), Concat(Concat({"N9", "M2", "M2"}, ReadBackLines()), {"N9", "N9"}));
}

TEST_F(DeviceTest, LineThatHangsUpRightAfterOpeningLeavesTheWindowConnectedWithErrors)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Faults faults;
    faults.hangUpAfterCommand = true;
    m_module->setFaults(faults);

    EXPECT_FALSE(m_frame->ConnectDevice(true));
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].message, wxT("Error while writing channel id 0"));
    EXPECT_EQ(Boxes()[1].message, wxT("Error while sending command: ["));
    EXPECT_EQ(Boxes()[1].title, wxT("Error"));
    // The link is open as far as the program knows: the window says so.
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_TRUE(m_frame->m_menuItemConnect->IsChecked());
    EXPECT_TRUE(Button(Row(0), ChannelPanel::idRead)->IsEnabled());
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(1),
              wxT("CONNECTED: ") + wxString::FromUTF8(m_module->deviceName()));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"N0"}));
}

TEST_F(DeviceTest, TypedLinesOnAHungUpLineAreEachReportedADownloadEndsAtItsFirst)
{
    StartModule();
    OpenFrame(1, 0, 0);
    Connect();
    m_module->hangUp();

    m_frame->m_textCtrlDirectCommand->SetValue(wxT(" N1 "));
    wxCommandEvent enter(wxEVT_COMMAND_TEXT_ENTER, GUIFrame::idDirectCommand);
    enter.SetEventObject(m_frame->m_textCtrlDirectCommand);
    m_frame->m_textCtrlDirectCommand->HandleWindowEvent(enter);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].message, wxT("Error while sending command: [] 'N1 \r'"));

    m_modal.Clear();
    const wxString path = q4729test::TestHome() + wxT("/two-lines.txt");
    {
        wxFile file(path, wxFile::write);
        file.Write(wxT("N1\nC2\n"));
    }
    QueueChosenFile(path);
    m_frame->Command(GUIFrame::idMenuDownload);
    Settle();
    // The download ends at its first line, in one box, and the window
    // closes the dead link; nothing is read back.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].message,
              wxT("Error while sending command: [0] 'N1\r'\n"
                  "The link to the module is lost: the download ended at line [0] 'N1'."));
    EXPECT_FALSE(m_frame->m_connected);
    const wxString log = LogText();
    EXPECT_NE(log.Find(wxT("The link to the module is lost: the download ended at line [0] 'N1'.\n"
                           "The link to the module is lost: ") +
                       wxString::FromUTF8(m_module->deviceName()) +
                       wxT("\nCommunication device closed\n")),
              wxNOT_FOUND)
        << log.utf8_str();
}
