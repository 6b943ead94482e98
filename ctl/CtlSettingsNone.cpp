// A q4729ctl built without the toolkit (a Windows build not given the
// toolkit for Windows): no stored defaults, the options alone.
#include "CtlSupport.h"

namespace q4729ctl {

StoredSettings LoadStoredSettings() { return StoredSettings(); }

} // namespace q4729ctl
