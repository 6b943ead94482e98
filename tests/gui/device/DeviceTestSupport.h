#ifndef Q4729_DEVICE_TEST_SUPPORT_H
#define Q4729_DEVICE_TEST_SUPPORT_H

// Fixture for tests of the main window's device side and the channel rows,
// against the module simulator on a real pseudo-terminal.
//
// Each test gets its own simulated module (unpaced unless asked: only the
// library's own 50 ms a byte is left), a settings store naming its pty, a
// main window built from that store, and a ModalRecorder that answers every
// box. Operations are started the way the operator starts them: menu
// commands, button clicks and control changes sent as the toolkit sends
// them.

#include "AllChannelPanelImpl.h"
#include "ChannelPanelImpl.h"
#include "FrameProbe.h"
#include "GuiTestHarness.h"
#include "Q4729DemoFrame.h"

#include <q4729sim/Simulator.h>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The main window with the parts the tests look at made reachable.
using DeviceFrame = FrameProbe;

// Protected parts of a row that have no window id.
struct RowParts : ChannelPanelImpl
{
    static wxStaticText *Caption(ChannelPanelImpl &row) { return row.*(&RowParts::m_channelLabel); }
    static wxStaticText *OutLabel(ChannelPanelImpl &row) { return row.*(&RowParts::m_outLabel); }
    // The output column's label as the row shows it (a row builds its
    // labels when it first shows them: this shows them).
    static wxString OutLabelText(ChannelPanelImpl &row)
    {
        row.ShowColumnLabels(true);
        return OutLabel(row)->GetLabel();
    }
    static wxChoice *InChoice(ChannelPanelImpl &row) { return row.*(&RowParts::m_inPolarityChoice); }
    static wxChoice *OutChoice(ChannelPanelImpl &row) { return row.*(&RowParts::m_outputChoice); }
};

// Switches the module's faults once it has received `trigger` (counted
// from the moment of construction), from a thread of its own: a fault can
// so hit one command in the middle of an operation that the GUI thread runs
// to its end. The library sends 50 ms a byte, so a trigger on a command's
// letter takes effect long before its carriage return.
class FaultTrigger
{
public:
    FaultTrigger(q4729sim::Server &module, const std::string &trigger,
                 const q4729sim::Faults &faults);
    ~FaultTrigger();
    bool Fired() const { return m_fired; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A simulated module of this variant on a fresh pty.
    void StartModule(q4729sim::Variant variant = q4729sim::Variant::B, bool paced = false);
    // Writes the settings store (device = the module's pty unless given)
    // and builds and shows the main window from it.
    void OpenFrame(int boardType = 1, int moduleAddress = 0, int muxOut = 0,
                   const wxString &device = wxString());
    // Connects through the Connect menu item and lets the idle-driven
    // follow-up (module address, read-back, mux-out) run to its end.
    void Connect();
    // Handles events until the module has received nothing new for quietMs.
    void Settle(int quietMs = 400, int timeoutMs = 30000);

    std::vector<std::string> Lines() const { return m_module->receivedLines(); }
    std::string Received() const { return m_module->receivedText(); }
    void ClearReceived() { m_module->clearReceived(); }

    ChannelPanelImpl &Row(int channel) { return *m_frame->m_channelPanels[channel]; }
    ChannelPanelImpl &AllRow();
    wxString LogText() const;
    // The log lines written after the first `from` characters.
    std::vector<wxString> LogLinesSince(size_t from) const;
    const std::vector<q4729test::RecordedDialog> &Boxes() const { return m_modal.Dialogs(); }
    // Answers the next dialog, a file dialog, with this path chosen. With
    // `thenRemove` the file is gone again by the time the program opens it.
    void QueueChosenFile(const wxString &path, bool thenRemove = false);
    // What the file dialogs answered that way were asked.
    struct FileDialogSeen
    {
        wxString message;
        wxString wildcard;
        long style;
    };
    std::vector<FileDialogSeen> m_fileDialogs;

    static wxSpinCtrl *Spin(ChannelPanelImpl &row, int id);
    static wxButton *Button(ChannelPanelImpl &row, int id);
    // Operator changes: the control's new value and the event it raises.
    static void ChangeSpin(wxSpinCtrl *spin, int value);
    static void ChangeChoice(wxChoice *choice, int item);
    // A click on an enabled button.
    static void Click(wxButton *button);

    std::unique_ptr<q4729sim::Server> m_module;
    DeviceFrame *m_frame = nullptr;
    q4729test::ModalRecorder m_modal;

private:
    // An active event loop, as in the running program: a yield inside a
    // yield then does what it does there.
    std::unique_ptr<wxEventLoopBase> m_loop;
    std::unique_ptr<wxEventLoopActivator> m_loopActive;
};

// A box's text as the program gave it: the box breaks lines too wide for
// the screen, and this puts them together again (for texts without line
// breaks of their own, or compared with one so treated).
wxString Unwrapped(wxString boxText);

// "N0" .. "N15": a read-back of every channel.
std::vector<std::string> ReadBackLines();
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b);

#endif // Q4729_DEVICE_TEST_SUPPORT_H
