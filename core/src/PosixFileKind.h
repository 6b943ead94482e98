// What a file system name is, in words, on a POSIX system: "it is a FIFO,
// not a regular file", "it is a folder, not a serial device".
#ifndef Q4729CORE_POSIXFILEKIND_H
#define Q4729CORE_POSIXFILEKIND_H

#include <sys/stat.h>

namespace q4729core {

inline const char *FileKindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "something";
}

} // namespace q4729core

#endif
