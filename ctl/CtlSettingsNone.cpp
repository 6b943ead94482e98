// A q4729ctl built without the toolkit (a Windows build not given the
// toolkit for Windows): no stored defaults, the options alone.
#include "CtlSupport.h"

namespace q4729ctl {

std::string SettingsStoreName() { return "none in this build"; }

StoredSettings LoadStoredSettings()
{
    StoredSettings stored;
    stored.store = SettingsStoreName();
    return stored;
}

} // namespace q4729ctl
