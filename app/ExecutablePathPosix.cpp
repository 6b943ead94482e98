#include "ExecutablePath.h"

#include <unistd.h>

wxString SystemExecutablePath()
{
    char buffer[512];
    // readlink does not terminate the text; keep one byte for the NUL so
    // that at most 511 characters are taken, as on every other platform.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return wxString();
    buffer[length] = '\0';
    wxString path = wxString::FromUTF8(buffer);
    if (path.empty())
        path = wxString(buffer, wxConvLibc); // not UTF-8: use the locale
    return path;
}
