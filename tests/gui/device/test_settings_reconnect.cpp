// The settings command while connected: a new device name or board variant
// reconnects, other changes leave the link alone.

#include "DeviceTestSupport.h"

#include "ApplicationSettings.h"

#include <wx/statusbr.h>

namespace {

// The settings dialog the frame's command opens, changed by `edit` and
// confirmed with OK as the operator does.
template <class Edit>
void QueueSettingsOk(q4729test::ModalRecorder &modal, Edit edit)
{
    modal.QueueAction([&modal, edit](wxDialog &dialog) {
        SettingsDialogImpl *settings = dynamic_cast<SettingsDialogImpl *>(&dialog);
        EXPECT_NE(settings, nullptr) << "not the settings dialog";
        if (settings == nullptr)
            return static_cast<int>(wxID_CANCEL);
        edit(*settings);
        const size_t before = modal.Dialogs().size();
        wxButton *ok = SettingsProbe::Ok(*settings);
        wxCommandEvent click(wxEVT_COMMAND_BUTTON_CLICKED, ok->GetId());
        click.SetEventObject(ok);
        ok->ProcessWindowEvent(click);
        return static_cast<int>(modal.Dialogs().size() == before ? wxID_OK : wxID_CANCEL);
    });
}

TEST_F(DeviceTest, VisibleRangeChangeWhileConnectedKeepsTheLink)
{
    StartModule();
    OpenFrame();
    Connect();
    ClearReceived();
    const size_t logBefore = LogText().length();

    QueueSettingsOk(m_modal, [](SettingsDialogImpl &d) {
        SettingsProbe::First(d)->SetValue(2);
        SettingsProbe::Last(d)->SetValue(5);
    });
    m_frame->Command(GUIFrame::idMenuSettings);
    Settle();

    ASSERT_EQ(Boxes().size(), 1u) << "only the settings dialog";
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_TRUE(Lines().empty()) << Received();
    EXPECT_EQ(LogText().Mid(logBefore).Find(wxT("Communication device closed")), wxNOT_FOUND);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Row(i).IsShown(), i >= 2 && i <= 5) << i;
}

TEST_F(DeviceTest, SettingsOkWithTheSameVariantLeavesWhatTheRowsShow)
{
    StartModule();
    q4729sim::Channel c;
    c.fineGain = 100;
    c.outputFlag = 1;
    m_module->setChannel(0, c);
    OpenFrame();
    Connect();
    ASSERT_EQ(Spin(Row(0), ChannelPanel::idFG)->GetValue(), 100);
    ASSERT_EQ(RowParts::OutChoice(Row(0))->GetSelection(), 1);
    ChangeSpin(Spin(AllRow(), ChannelPanel::idFG), 55);
    ClearReceived();

    // Nothing is read again, so the rows must go on showing the module's
    // values, and the all-channel row what the operator set.
    QueueSettingsOk(m_modal, [](SettingsDialogImpl &d) { SettingsProbe::Last(d)->SetValue(5); });
    m_frame->Command(GUIFrame::idMenuSettings);
    Settle();

    EXPECT_TRUE(Lines().empty()) << Received();
    EXPECT_EQ(Spin(Row(0), ChannelPanel::idFG)->GetValue(), 100);
    EXPECT_EQ(RowParts::OutChoice(Row(0))->GetSelection(), 1);
    EXPECT_FALSE(Row(0).IsModified());
    EXPECT_EQ(Spin(AllRow(), ChannelPanel::idFG)->GetValue(), 55);
    EXPECT_TRUE(Button(AllRow(), ChannelPanel::idWrite)->IsEnabled());
}

TEST_F(DeviceTest, VariantChangeWhileConnectedReconnectsWithTheNewVariant)
{
    StartModule(q4729sim::Variant::B);
    OpenFrame(1);
    Connect();
    ClearReceived();
    const size_t logBefore = LogText().length();

    // The module on the line is now a Q4729A, and so is the setting.
    m_module->setVariant(q4729sim::Variant::A);
    QueueSettingsOk(m_modal, [](SettingsDialogImpl &d) { SettingsProbe::BoardType(d)->SetSelection(0); });
    m_frame->Command(GUIFrame::idMenuSettings);
    Settle();

    ASSERT_EQ(Boxes().size(), 1u) << "only the settings dialog";
    EXPECT_TRUE(m_frame->m_connected);
    EXPECT_EQ(m_frame->GetDevice()->board_type, 0);
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(3), wxT("Q4729A"));

    const wxString log = LogText().Mid(logBefore);
    const int closed = log.Find(wxT("Communication device closed"));
    const int opened = log.Find(wxT("Communication device opened: "));
    ASSERT_NE(closed, wxNOT_FOUND);
    ASSERT_NE(opened, wxNOT_FOUND);
    EXPECT_LT(closed, opened);

    // The connect sequence again: mux-out channel, module select, then the
    // module address through the library and the read-back of every channel.
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 19u) << Received();
    EXPECT_EQ(lines[0], "N0");
    EXPECT_EQ(lines[1], "M0");
    EXPECT_EQ(lines[2], "M0");
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(lines[3 + ch], "N" + std::to_string(ch));
    EXPECT_EQ(RowParts::OutLabel(Row(0))->GetLabel(), wxT("Out."));
}

// A module behind a network serial server: the device field takes
// "tcp://HOST:PORT" as typed, the store keeps it, and the status bar shows it.
TEST_F(DeviceTest, NetworkDeviceNameTypedInTheSettingsConnects)
{
    q4729sim::ServerOptions options;
    options.paced = false;
    m_module = q4729sim::Server::startTcp(options);
    ASSERT_NE(m_module, nullptr);
    m_module->setChannel(9, [] {
        q4729sim::Channel c;
        c.cfdThreshold = 211;
        c.fineGain = 77;
        return c;
    }());
    const wxString name = wxString::Format(wxT("tcp://127.0.0.1:%u"), m_module->port());
    OpenFrame(1, 0, 0, wxT("/dev/ttyS0"));

    QueueSettingsOk(m_modal, [name](SettingsDialogImpl &d) {
        SettingsProbe::DeviceName(d)->SetValue(name);
    });
    m_frame->Command(GUIFrame::idMenuSettings);
    Settle();
    ASSERT_EQ(Boxes().size(), 1u) << "only the settings dialog";
    ApplicationSettings stored;
    stored.Load();
    EXPECT_EQ(stored.m_deviceId, name);

    Connect();
    EXPECT_EQ(m_frame->m_statusBar->GetStatusText(1), wxT("CONNECTED: ") + name);
    EXPECT_NE(LogText().Find(wxT("Communication device opened: ") + name), wxNOT_FOUND);
    EXPECT_EQ(Spin(Row(9), ChannelPanel::idCFTh)->GetValue(), 211);
    EXPECT_EQ(Spin(Row(9), ChannelPanel::idFG)->GetValue(), 77);
    EXPECT_EQ(Boxes().size(), 1u) << "no error box";
}

} // namespace
