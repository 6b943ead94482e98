// The calls of q4729ctl that differ between systems.
#include "CtlSupport.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace q4729ctl {

std::vector<std::string> SettingsFiles()
{
#if defined(_WIN32)
    // The window keeps its settings in the registry there; the command line
    // then goes by its options alone.
    return {};
#else
    std::vector<std::string> files = {"/etc/Q4729Demo.conf"};
    if (const char *home = std::getenv("HOME"))
        files.push_back(std::string(home) + "/.Q4729Demo");
    return files;
#endif
}

bool StderrIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

} // namespace q4729ctl
