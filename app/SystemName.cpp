/*
 * Copies a name's platform-encoded bytes into an owned string.
 */
#include "SystemName.h"

#include <wx/strconv.h>

std::string SystemName(const wxString &name)
{
#ifdef __WINDOWS__
    const wxCharBuffer bytes = name.mb_str(wxConvLocal);
#else
    const wxCharBuffer bytes = name.fn_str();
#endif
    // Building std::string from a null pointer is undefined.
    return bytes.data() != nullptr ? std::string(bytes.data()) : std::string();
}
