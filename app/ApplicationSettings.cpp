#include "ApplicationSettings.h"

#include <q4729core/Names.h>
#include <q4729core/Parameters.h>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/sstream.h>
#include <wx/log.h>

#include <climits>
#include <memory>
#include <string>

namespace
{
const wxString ROOT = wxT("/APPLICATION_SETTINGS");
const wxString COMMUNICATION = wxT("COMMUNICATION/");
const wxString BOARD = wxT("BOARD/");
const wxString APPLICATION = wxT("APPLICATION/");

const wxString DEVICE_ID = ROOT + COMMUNICATION + wxT("DEVICE_ID");
const wxString FIRST_VISIBLE_CHANNEL = ROOT + BOARD + wxT("FIRST_VISIBLE_CHANNEL");
const wxString LAST_VISIBLE_CHANNEL = ROOT + BOARD + wxT("LAST_VISIBLE_CHANNEL");
const wxString DEFAULT_MODULE_ADDRESS = ROOT + BOARD + wxT("DEFAULT_MODULE_ADDRESS");
const wxString DEFAULT_MUX_OUT = ROOT + BOARD + wxT("DEFAULT_MUX_OUT");
const wxString BOARD_TYPE = ROOT + BOARD + wxT("BOARD_TYPE");
const wxString IS_LOGGER_ENABLED = ROOT + APPLICATION + wxT("IS_LOGGER_ENABLED");
const wxString IS_LOGGER_VISIBLE = ROOT + APPLICATION + wxT("IS_LOGGER_VISIBLE");

const wxString APP_NAME = wxT("Q4729Demo");

// The variant as the store keeps it: its name.
wxString BoardName(int boardType)
{
    return wxString::FromAscii(q4729core::BoardName(boardType));
}

// A store object for one Load or Save: the toolkit's per-user store of the
// application (StorePath). Here that is a file in the home folder plus the
// read-only system-wide one; the per-user file must be asked for with
// wxCONFIG_USE_LOCAL_FILE, or nothing would ever be written. On Windows it
// is the user's registry key (over the machine's one), which ignores that
// bit.
// A settings file holds a few hundred bytes. One of megabytes is no settings
// file (a file copied over it, a disk fault): parsing it would hold the
// program up for minutes and take hundreds of megabytes, so it is neither
// read nor written.
const wxULongLong MAX_STORE_SIZE = 1024 * 1024;

std::unique_ptr<wxConfigBase> OpenStore()
{
    if (ApplicationSettings::IsStoreTooLarge() || ApplicationSettings::IsStoreNoFile())
    {
        // The defaults, as from an empty store.
        wxStringInputStream nothing(wxEmptyString);
        return std::unique_ptr<wxConfigBase>(new wxFileConfig(nothing));
    }
    return std::unique_ptr<wxConfigBase>(
        new wxConfig(APP_NAME, wxEmptyString, wxEmptyString, wxEmptyString,
                     wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE));
}

int ReadInt(wxConfigBase &store, const wxString &key, long defaultValue)
{
    long value = defaultValue;
    store.Read(key, &value, defaultValue);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
} // namespace

ApplicationSettings::ApplicationSettings()
    : m_deviceId(wxT("COM1")),
      m_firstVisibleChannel(0),
      m_lastVisibleChannel(q4729core::CHANNEL_COUNT - 1),
      m_defaultModuleAddress(0),
      m_defaultModuleAddressStored(false),
      m_defaultMuxOut(0),
      m_isLoggerEnabled(true),
      m_isLoggerVisible(true),
      m_boardType(1)
{
}

ApplicationSettings::~ApplicationSettings() = default;

bool ApplicationSettings::Load()
{
    std::unique_ptr<wxConfigBase> store = OpenStore();
    // Missing entries give the defaults below; they are not written back.
    store->SetRecordDefaults(false);

    m_deviceId = store->Read(DEVICE_ID, wxEmptyString);

    m_firstVisibleChannel = ReadInt(*store, FIRST_VISIBLE_CHANNEL, 0);
    m_lastVisibleChannel = ReadInt(*store, LAST_VISIBLE_CHANNEL, q4729core::CHANNEL_COUNT - 1);
    m_defaultModuleAddress = ReadInt(*store, DEFAULT_MODULE_ADDRESS, 0);
    m_defaultModuleAddressStored = store->HasEntry(DEFAULT_MODULE_ADDRESS);
    m_defaultMuxOut = ReadInt(*store, DEFAULT_MUX_OUT, 0);

    // Either name in any case; anything else is taken for Q4729B.
    const wxString boardName = store->Read(BOARD_TYPE, BoardName(q4729core::BOARD_B));
    const wxScopedCharBuffer boardNameBytes = boardName.utf8_str();
    m_boardType = q4729core::BOARD_B;
    q4729core::ParseBoardName(std::string(boardNameBytes.data(), boardNameBytes.length()),
                              m_boardType);

    m_isLoggerEnabled = ReadInt(*store, IS_LOGGER_ENABLED, 1) != 0;
    m_isLoggerVisible = ReadInt(*store, IS_LOGGER_VISIBLE, 1) != 0;
    return true;
}

wxString ApplicationSettings::StorePath()
{
#ifdef __WINDOWS__
    return wxT("HKEY_CURRENT_USER\\Software\\") + APP_NAME;
#else
    return wxFileConfig::GetLocalFileName(APP_NAME);
#endif
}

bool ApplicationSettings::IsStoreTooLarge()
{
#ifdef __WINDOWS__
    return false; // a registry key, no file
#else
    const wxULongLong size = wxFileName::GetSize(StorePath());
    return size != wxInvalidSize && size > MAX_STORE_SIZE;
#endif
}

bool ApplicationSettings::IsStoreNoFile()
{
#ifdef __WINDOWS__
    return false; // a registry key, no file
#else
    const wxString path = StorePath();
    return wxFileName::Exists(path, wxFILE_EXISTS_ANY) &&
           !wxFileName::Exists(path, wxFILE_EXISTS_REGULAR);
#endif
}

bool ApplicationSettings::Save()
{
    // A store that cannot be written is told by the return value; the
    // toolkit's own message would not say which file or what follows.
    wxLogNull quiet;
    if (IsStoreTooLarge() || IsStoreNoFile())
        return false;
    std::unique_ptr<wxConfigBase> store = OpenStore();

    store->Write(DEVICE_ID, m_deviceId);

    store->Write(FIRST_VISIBLE_CHANNEL, static_cast<long>(m_firstVisibleChannel));
    store->Write(LAST_VISIBLE_CHANNEL, static_cast<long>(m_lastVisibleChannel));
    store->Write(DEFAULT_MODULE_ADDRESS, static_cast<long>(m_defaultModuleAddress));
    store->Write(DEFAULT_MUX_OUT, static_cast<long>(m_defaultMuxOut));

    // The variant is kept by name; anything but 0 is taken for Q4729B.
    store->Write(BOARD_TYPE, BoardName(m_boardType));

    store->Write(IS_LOGGER_ENABLED, m_isLoggerEnabled ? 1L : 0L);
    store->Write(IS_LOGGER_VISIBLE, m_isLoggerVisible ? 1L : 0L);
    return store->Flush();
}
