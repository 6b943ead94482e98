#include "ExecutablePath.h"

wxString GetExecutablePath()
{
    // Asked once; a failed lookup keeps the empty text.
    static const wxString path = SystemExecutablePath();
    return path;
}
