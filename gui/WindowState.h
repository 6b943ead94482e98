#ifndef WINDOWSTATE_H
#define WINDOWSTATE_H

class wxSplitterWindow;
class wxTopLevelWindow;

// The main window's size, position (and maximised state) and the log
// pane's sash, kept across runs in a file of their own beside the session
// logs ($XDG_STATE_HOME/Q4729Demo/window.ini, or under
// ~/.local/state/Q4729Demo/), apart from the settings store: nothing of it
// is a setting, and the settings store is written by other code.
//
// Restore after the window is built and before it is shown; Save while it
// still exists (its destructor). Without a stored state the window keeps
// the size it was given. Restore says whether it set the window's size.
bool RestoreWindowState(wxTopLevelWindow *window, wxSplitterWindow *splitter);
void SaveWindowState(wxTopLevelWindow *window, wxSplitterWindow *splitter);

#endif // WINDOWSTATE_H
