#ifndef EXECUTABLEPATH_H
#define EXECUTABLEPATH_H

#include <wx/string.h>

// Full path of the running program file. Looked up once (the first call)
// and cached for the life of the process; a failed lookup caches the empty
// text and is not retried. This is the only place that asks the system for
// the program's path.
wxString GetExecutablePath();

// The system's answer, asked afresh: one implementation per platform
// (ExecutablePathPosix.cpp, ExecutablePathWin32.cpp). Empty when unknown.
wxString SystemExecutablePath();

#endif // EXECUTABLEPATH_H
