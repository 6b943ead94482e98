#include "ExecutablePath.h"

#include <windows.h>

wxString SystemExecutablePath()
{
    // At most 511 characters, as on every other platform; a longer path is
    // cut by the system, which tells by filling the whole buffer.
    wchar_t buffer[512];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 512);
    return length > 0 && length < 512 ? wxString(buffer, length) : wxString();
}
