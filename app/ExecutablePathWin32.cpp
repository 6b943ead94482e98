#include "ExecutablePath.h"

#include <windows.h>

namespace
{
wxString s_executablePath;
bool s_executablePathRead = false;
} // namespace

wxString GetExecutablePath()
{
    if (!s_executablePathRead)
    {
        // At most 511 characters, as on every other platform; a longer path
        // is cut by the system and still terminated.
        wchar_t buffer[512];
        const DWORD length = GetModuleFileNameW(nullptr, buffer, 512);
        s_executablePath = length > 0 && length < 512 ? wxString(buffer, length) : wxString();
        s_executablePathRead = true;
    }
    return s_executablePath;
}
