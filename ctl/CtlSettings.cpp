// q4729ctl's defaults, read as the window reads them: its own settings
// record through the toolkit's store (a file here, the registry on
// Windows), each key named once, in ApplicationSettings.
#include "CtlSupport.h"

#include "ApplicationSettings.h"
#include "SystemName.h"

#include <wx/init.h>
#include <wx/log.h>

namespace q4729ctl {

std::string SettingsStoreName()
{
    wxInitializer toolkit;
    return SystemName(ApplicationSettings::StorePath());
}

StoredSettings LoadStoredSettings()
{
    wxInitializer toolkit; // wxBase alone: the store needs no display
    wxLogNull quiet;       // what is wrong with the file is said below, once
    StoredSettings stored;
    stored.store = SystemName(ApplicationSettings::StorePath());
    if (ApplicationSettings::IsStoreTooLarge())
        stored.notes.push_back("the settings file " + stored.store +
                               " is far too large to be one and was not read");
    else if (ApplicationSettings::IsStoreNoFile())
        stored.notes.push_back("the settings file " + stored.store +
                               " is not a regular file and was not read");
    ApplicationSettings settings;
    settings.Load();
    stored.deviceId = SystemName(settings.m_deviceId);
    stored.boardType = settings.m_boardType;
    stored.hasAddress = settings.m_defaultModuleAddressStored;
    stored.moduleAddress = settings.m_defaultModuleAddress;
    stored.muxOut = settings.m_defaultMuxOut;
    return stored;
}

} // namespace q4729ctl
