#ifndef APPLICATIONSETTINGS_H
#define APPLICATIONSETTINGS_H

#include <wx/string.h>

// The program's one persisted record. Held by value by the main window and by
// the settings dialog; the configuration store is the only path between the
// two copies. Needs no windows: only wxBase.
//
// Store: the toolkit's per-user store of the application "Q4729Demo" (a
// file, on Windows a registry key: StorePath() names it), opened and closed
// by every Load and Save. Keys are
// "/APPLICATION_SETTINGS" + group + entry joined with nothing in between, so
// the groups on file are [APPLICATION_SETTINGSCOMMUNICATION],
// [APPLICATION_SETTINGSBOARD] and [APPLICATION_SETTINGSAPPLICATION].
class ApplicationSettings
{
public:
    ApplicationSettings();
    virtual ~ApplicationSettings();

    // Replaces every field by the stored value, or by the key's default when
    // the entry is absent. Values are taken as stored (no range checks); a
    // number beyond what an int holds counts as the largest (smallest) int,
    // out of range like any other, never as its low 32 bits.
    // Always returns true.
    bool Load();
    // Writes every field to the store. False when the store could not be
    // written (a read-only home folder, a full disk ...); the toolkit says
    // nothing of it then, the caller tells the operator.
    bool Save();

    // The file (on Windows: the registry key) behind the store, as the
    // operator finds it. The one place that knows where the store is.
    static wxString StorePath();
    // A store file far larger than any settings file (over 1 MiB) is not
    // read (Load gives the defaults) and not written (Save fails).
    static bool IsStoreTooLarge();
    // Nor is a store name that is something other than a regular file (a
    // FIFO would hold the start up for ever, a device or a folder is no
    // settings file).
    static bool IsStoreNoFile();

    wxString m_deviceId;
    int m_firstVisibleChannel;
    int m_lastVisibleChannel;
    int m_defaultModuleAddress;
    bool m_defaultModuleAddressStored; // Load found the entry (else the default 0)
    int m_defaultMuxOut;
    bool m_isLoggerEnabled;
    bool m_isLoggerVisible;
    int m_boardType; // 0 = Q4729A, 1 = Q4729B
};

#endif // APPLICATIONSETTINGS_H
