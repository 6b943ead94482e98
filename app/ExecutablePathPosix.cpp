#include "ExecutablePath.h"

#include <unistd.h>

namespace
{
wxString s_executablePath;
bool s_executablePathRead = false;
} // namespace

wxString GetExecutablePath()
{
    if (!s_executablePathRead)
    {
        char buffer[512];
        buffer[0] = '\0';
        // readlink does not terminate the text; keep one byte for the NUL so
        // that at most 511 characters are taken, as on every other platform.
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (length > 0)
            buffer[length] = '\0';
        else
            buffer[0] = '\0';
        s_executablePath = wxString::FromUTF8(buffer);
        if (s_executablePath.empty() && buffer[0] != '\0')
            s_executablePath = wxString(buffer, wxConvLibc); // not UTF-8: use the locale
        s_executablePathRead = true;
    }
    return s_executablePath;
}
