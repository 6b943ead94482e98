#ifndef SYSTEMNAME_H
#define SYSTEMNAME_H

#include <wx/string.h>

#include <string>

// A device or file name as the system's narrow calls take it (the library's
// open, std::fstream): the file-name encoding here, the ANSI code page on
// Windows. Empty when the name has no such form.
std::string SystemName(const wxString &name);

#endif // SYSTEMNAME_H
