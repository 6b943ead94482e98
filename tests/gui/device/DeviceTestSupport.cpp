/*
 * Runs the main window against a simulated module on a pseudo-terminal. A test calls StartModule,
 * OpenFrame and Connect in that order, because the settings take the device name from the module
 * and Connect needs the window. It then changes controls through hand-made toolkit events, waits
 * in Settle, and compares what the module received, the log and the recorded dialogs. FaultTrigger
 * watches the same received text from a second thread while the GUI thread is busy.
 */
#include "DeviceTestSupport.h"

#include "ApplicationSettings.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/tokenzr.h>

FaultTrigger::FaultTrigger(q4729sim::Server &module, const std::string &trigger,
                           const q4729sim::Faults &faults)
{
    // Measured before the thread starts, so nothing received in between is missed. With 6
    // characters already there the search begins at index 6, and an earlier match does not count.
    // Clearing the received text while the trigger waits would shift these positions.
    const size_t start = module.receivedText().size();
    m_thread = std::thread([this, &module, trigger, faults, start] {
        while (!m_stop) {
            const std::string text = module.receivedText();
            if (text.size() > start && text.find(trigger, start) != std::string::npos) {
                // The faults are set before the flag, so once Fired() is true they are in place.
                module.setFaults(faults);
                m_fired = true;
                return;
            }
            // At 50 ms a byte, a look every 2 ms gives about 25 looks before the next byte.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

// The thread uses this object and the module, so it is joined here, and the module must outlive
// the trigger.
FaultTrigger::~FaultTrigger()
{
    m_stop = true;
    m_thread.join();
}

void DeviceTest::SetUp()
{
    m_loop.reset(new wxGUIEventLoop);
    m_loopActive.reset(new wxEventLoopActivator(m_loop.get()));
}

void DeviceTest::TearDown()
{
    if (m_frame != nullptr) {
        // The program leaves the link open at exit; a test releases its pty.
        if (m_frame->m_connected)
            Q4729_close(m_frame->GetDevice());
        // Destroy may put off the deletion until idle time; the pump lets it happen while the
        // event loop and the module still exist.
        m_frame->Destroy();
        q4729test::PumpEvents();
        m_frame = nullptr;
    }
    m_module.reset();
    q4729test::ClearSettingsStore();
    // The activator goes before its loop: its destructor makes the previous loop active again, so
    // the deleted one is not left active.
    m_loopActive.reset();
    m_loop.reset();
}

// A failed ASSERT leaves only this function, not the calling test, which runs on with a null
// m_module.
void DeviceTest::StartModule(q4729sim::Variant variant, bool paced)
{
    q4729sim::ServerOptions options;
    options.variant = variant;
    options.paced = paced;
    m_module = q4729sim::Server::startPty(options);
    ASSERT_NE(m_module, nullptr);
}

void DeviceTest::OpenFrame(int boardType, int moduleAddress, int muxOut, const wxString &device)
{
    ApplicationSettings settings;
    // The module's pty is used only when no device is given; with neither, the stored name is
    // empty.
    settings.m_deviceId =
        device.empty() && m_module ? wxString::FromUTF8(m_module->deviceName()) : device;
    settings.m_boardType = boardType;
    settings.m_defaultModuleAddress = moduleAddress;
    settings.m_defaultMuxOut = muxOut;
    // Saved before the window is built, because the window takes its settings from the store.
    settings.Save();

    m_frame = new DeviceFrame();
    m_frame->Show();
    q4729test::PumpEvents(50);
    // Every row, also those out of view, which the window builds later.
    m_frame->EnsureChannelRows();
}

void DeviceTest::Connect()
{
    m_frame->Command(GUIFrame::idMenuConnect);
    Settle();
    ASSERT_TRUE(m_frame->m_connected);
}

// Needs a started module. Each change in the length of the received text restarts the quiet time:
// with quietMs 400 and the last byte at 1000 ms, it returns at about 1400 ms. quietMs must
// therefore be longer than the pauses inside an operation, or it returns too early.
void DeviceTest::Settle(int quietMs, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t seen = Received().size();
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        q4729test::PumpEvents(20);
        const size_t now = Received().size();
        if (now != seen) {
            seen = now;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quietSince >=
                   std::chrono::milliseconds(quietMs)) {
            return;
        }
    }
    ADD_FAILURE() << "the module kept receiving for " << timeoutMs << " ms";
}

ChannelPanelImpl &DeviceTest::AllRow()
{
    return *m_frame->m_allChannelsPanel;
}

void DeviceTest::QueueChosenFile(const wxString &path, bool thenRemove)
{
    m_modal.QueueAction([this, path, thenRemove](wxDialog &dialog) {
        wxFileDialog *fileDialog = dynamic_cast<wxFileDialog *>(&dialog);
        EXPECT_NE(fileDialog, nullptr) << "a file was chosen in a dialog that is no wxFileDialog";
        if (fileDialog == nullptr)
            return static_cast<int>(wxID_CANCEL);
        // Copied now, since the dialog may be gone by the time the test looks.
        m_fileDialogs.push_back({fileDialog->GetMessage(), fileDialog->GetWildcard(),
                                 fileDialog->GetWindowStyle()});
        // GTK's file chooser takes the path over once it has read the
        // folder: until then GetPath() is empty.
        fileDialog->SetPath(path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fileDialog->GetPath() != path && std::chrono::steady_clock::now() < deadline)
            q4729test::PumpEvents(10);
        EXPECT_EQ(fileDialog->GetPath(), path);
        if (thenRemove)
            wxRemoveFile(path);
        return static_cast<int>(wxID_OK);
    });
}

wxString DeviceTest::LogText() const
{
    return m_frame->m_richTextLog->GetValue();
}

std::vector<wxString> DeviceTest::LogLinesSince(size_t from) const
{
    std::vector<wxString> lines;
    const wxString text = LogText().Mid(from);
    // Empty lines are kept: "a\n\nb\n" gives "a", "", "b" and a last empty piece, which is dropped
    // below, leaving three lines.
    wxStringTokenizer tokens(text, wxT("\n"), wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens())
        lines.push_back(tokens.GetNextToken());
    // The log always ends in a line break: drop the empty piece after it.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

wxSpinCtrl *DeviceTest::Spin(ChannelPanelImpl &row, int id)
{
    // The search covers only this row's children, so rows can share ids. A missing or different
    // control gives null, which fails the test without stopping it.
    wxSpinCtrl *spin = dynamic_cast<wxSpinCtrl *>(row.FindWindow(id));
    EXPECT_NE(spin, nullptr) << "no spin control " << id;
    return spin;
}

wxButton *DeviceTest::Button(ChannelPanelImpl &row, int id)
{
    wxButton *button = dynamic_cast<wxButton *>(row.FindWindow(id));
    EXPECT_NE(button, nullptr) << "no button " << id;
    return button;
}

void DeviceTest::ChangeSpin(wxSpinCtrl *spin, int value)
{
    // SetValue raises no event of its own, so the event is built by hand. It is handled before
    // this returns, but whatever the handlers put off still needs pumping.
    spin->SetValue(value);
    wxSpinEvent event(wxEVT_COMMAND_SPINCTRL_UPDATED, spin->GetId());
    event.SetEventObject(spin);
    event.SetPosition(value);
    spin->HandleWindowEvent(event);
}

void DeviceTest::ChangeChoice(wxChoice *choice, int item)
{
    choice->SetSelection(item);
    wxCommandEvent event(wxEVT_COMMAND_CHOICE_SELECTED, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(item);
    choice->HandleWindowEvent(event);
}

void DeviceTest::Click(wxButton *button)
{
    // An event sent by hand would reach the handler even on a disabled button, which an operator
    // could not click.
    ASSERT_TRUE(button->IsEnabled()) << "click on a disabled button \""
                                     << button->GetLabel().utf8_str() << "\"";
    wxCommandEvent event(wxEVT_COMMAND_BUTTON_CLICKED, button->GetId());
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
}

wxString Unwrapped(wxString boxText)
{
    // Breaks are removed, not turned into spaces: "ab \ncd" becomes "ab cd".
    boxText.Replace(wxT("\n"), wxT(""));
    return boxText;
}

std::vector<std::string> ReadBackLines()
{
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i)
        lines.push_back("N" + std::to_string(i));
    return lines;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    // The first list is a copy, so the caller's own stays as it was. One line joined with
    // ReadBackLines() gives 17, in the order expected from the module.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
