// A q4729ctl built without the toolkit (the Windows build until the toolkit
// is built for it): no stored defaults, the options alone.
#include "CtlSupport.h"

namespace q4729ctl {

StoredSettings LoadStoredSettings() { return StoredSettings(); }

} // namespace q4729ctl
