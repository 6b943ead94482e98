// The main window's keys, pressed through the X server: the spin fields'
// arrows, the menus' shortcuts wherever the focus is, and the editing keys
// that text fields, spin fields and the log keep.
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/uiaction.h>

using q4729test::PumpEvents;

namespace
{

// Keys typed into the spin controls: mux out wraps round, the module
// address stops at its ends.
TEST_F(MainWindowTest, SpinKeysWrapMuxOutAndStopModuleAddressAtItsEnds)
{
    FrameProbe &frame = Open();
    frame.m_notebookUpper->SetSelection(1);
    frame.Raise();
    PumpEvents(200);

    const struct
    {
        wxSpinCtrl *FrameProbe::*spin;
        int start;
        int key;
        int expected;
    } cases[] = {
        {&FrameProbe::m_spinCtrlMuxOut, 15, WXK_UP, 0},
        {&FrameProbe::m_spinCtrlMuxOut, 0, WXK_DOWN, 15},
        {&FrameProbe::m_spinCtrlMuxOut, 7, WXK_UP, 8},
        {&FrameProbe::m_spinCtrlModuleAddress, 16, WXK_UP, 16},
        {&FrameProbe::m_spinCtrlModuleAddress, 0, WXK_DOWN, 0},
        {&FrameProbe::m_spinCtrlModuleAddress, 15, WXK_UP, 16},
    };
    wxUIActionSimulator sim;
    for (const auto &c : cases)
    {
        wxSpinCtrl *spin = frame.*(c.spin);
        spin->SetValue(c.start);
        spin->SetFocus();
        PumpEvents(100);
        sim.Char(c.key);
        PumpEvents(150);
        EXPECT_EQ(spin->GetValue(), c.expected)
            << "id " << spin->GetId() << " from " << c.start << " key " << c.key;
    }
}

// Real shortcut keys, pressed while a control has the focus: each runs its
// command once, except the text-editing keys in a text field, a spin
// control's text or the log, which edit there as everywhere on the desktop.
// The device name cannot be opened, so a connect shows exactly one box.
TEST_F(MainWindowTest, ShortcutKeysRunTheirCommandOnceExceptEditKeysInTextFields)
{
    ApplicationSettings stored;
    stored.m_deviceId = wxT("/nonexistent/q4729-port");
    stored.Save();
    FrameProbe &frame = Open();
    frame.m_notebookUpper->SetSelection(1);
    frame.Raise();
    frame.m_spinCtrlMuxOut->SetFocus();
    PumpEvents(300);

    const struct
    {
        wxWindow *focus;
        int key;
        int modifiers;
        const char *caption; // of the one box the key brings up; null: none
    } cases[] = {
        {frame.m_spinCtrlMuxOut, WXK_F1, wxMOD_NONE, "VELK Q4729 demo "},
        {frame.m_richTextLog, WXK_F1, wxMOD_NONE, "VELK Q4729 demo "},
        {frame.m_notebookUpper, 'c', wxMOD_CONTROL, "Error"},
        {frame.m_buttonSend, 'c', wxMOD_CONTROL, "Error"},
        {frame.m_spinCtrlModuleAddress, 'c', wxMOD_CONTROL, nullptr},
        {frame.m_spinCtrlModuleAddress, 'x', wxMOD_CONTROL, nullptr},
        {frame.m_textCtrlDirectCommand, 'c', wxMOD_CONTROL, nullptr},
        {frame.m_textCtrlDirectCommand, 'x', wxMOD_CONTROL, nullptr},
        {frame.m_richTextLog, 'c', wxMOD_CONTROL, nullptr},
    };
    wxUIActionSimulator sim;
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.caption != nullptr ? c.caption : "no box");
        SCOPED_TRACE(c.focus->GetClassInfo()->GetClassName());
        q4729test::ModalRecorder modal;
        c.focus->SetFocus();
        PumpEvents(200);
        sim.Char(c.key, c.modifiers);
        PumpEvents(300);
        ASSERT_EQ(modal.Dialogs().size(), c.caption != nullptr ? 1u : 0u);
        if (c.caption != nullptr)
        {
            EXPECT_EQ(modal.Dialogs()[0].title, wxString::FromUTF8(c.caption));
        }
    }
    EXPECT_FALSE(frame.m_connected);
}

// Ctrl+Q quits from wherever the focus is: a text field, a spin field and
// the log keep only their editing keys.
TEST_F(MainWindowTest, CtrlQQuitsWhereverTheFocusIs)
{
    const struct
    {
        const char *what;
        wxWindow *(*focus)(FrameProbe &frame);
    } cases[] = {
        {"pages", [](FrameProbe &f) -> wxWindow * { return f.m_notebookUpper; }},
        {"command field", [](FrameProbe &f) -> wxWindow * { return f.m_textCtrlDirectCommand; }},
        {"spin field", [](FrameProbe &f) -> wxWindow * { return f.m_spinCtrlMuxOut; }},
        {"log", [](FrameProbe &f) -> wxWindow * { return f.m_richTextLog; }},
    };
    wxUIActionSimulator sim;
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        FrameProbe &frame = Open();
        frame.m_notebookUpper->SetSelection(1);
        frame.Raise();
        c.focus(frame)->SetFocus();
        PumpEvents(200);
        q4729test::ModalRecorder modal;
        sim.Char('q', wxMOD_CONTROL);
        PumpEvents(300);
        EXPECT_TRUE(modal.Dialogs().empty());
        const bool closed = wxTopLevelWindows.Find(m_frame) == nullptr;
        EXPECT_TRUE(closed);
        if (closed)
            m_frame = nullptr;
        else
        {
            m_frame->Destroy();
            m_frame = nullptr;
            PumpEvents(50);
        }
    }
}

// Ctrl+C on selected text of the command field copies it.
TEST_F(MainWindowTest, CopyKeyInTheCommandFieldCopiesTheSelection)
{
    FrameProbe &frame = Open();
    frame.m_notebookUpper->SetSelection(1);
    frame.Raise();
    frame.m_textCtrlDirectCommand->ChangeValue(wxT("N5"));
    frame.m_textCtrlDirectCommand->SetFocus();
    frame.m_textCtrlDirectCommand->SelectAll();
    PumpEvents(200);
    q4729test::ModalRecorder modal;
    wxUIActionSimulator sim;
    sim.Char('c', wxMOD_CONTROL);
    PumpEvents(300);
    EXPECT_TRUE(modal.Dialogs().empty());
    EXPECT_FALSE(frame.m_connected);
    wxTextDataObject copied;
    ASSERT_TRUE(wxTheClipboard->Open());
    const bool got = wxTheClipboard->GetData(copied);
    wxTheClipboard->Close();
    ASSERT_TRUE(got);
    EXPECT_EQ(copied.GetText(), wxT("N5"));
}

} // namespace
