#ifndef Q4729_TEST_WINDOW_SUPPORT_H
#define Q4729_TEST_WINDOW_SUPPORT_H

// What the main window's tests share (program q4729demo_window_test, one
// file per concern): the window on an empty settings store, with its parts
// in view (FrameProbe.h), and the text of its log.

#include "FrameProbe.h"
#include "GuiTestHarness.h"

#include "AllChannelPanelImpl.h"
#include "ApplicationSettings.h"

#include <wx/string.h>

class MainWindowTest : public FrameTest
{
protected:
    wxString LogText() { return m_frame->m_richTextLog->GetValue(); }
};

#endif // Q4729_TEST_WINDOW_SUPPORT_H
