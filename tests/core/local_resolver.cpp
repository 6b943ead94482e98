// A name service of this machine alone, for tests: dotted IPv4 text and
// "localhost" (127.0.0.1) are answered by the C library's own getaddrinfo,
// as numbers; every other host name is not found, so that no name a test
// uses ever reaches the system's resolver. Linked into a test program it
// stands in for the C library's getaddrinfo there; built as a module it is
// preloaded into a program under test (LD_PRELOAD), and says on standard
// error that it is there when Q4729_LOCAL_RESOLVER_PROBE is set.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

typedef int (*Lookup)(const char *, const char *, const addrinfo *, addrinfo **);

Lookup SystemLookup()
{
    static const Lookup system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system;
}

__attribute__((constructor)) void SayItIsThere()
{
    static const char there[] = "local resolver loaded\n";
    if (std::getenv("Q4729_LOCAL_RESOLVER_PROBE") != nullptr) {
        const ssize_t ignored = write(2, there, sizeof there - 1);
        (void)ignored;
    }
}

} // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **result)
{
    in_addr address;
    if (node != nullptr && std::strcmp(node, "localhost") == 0)
        node = "127.0.0.1";
    if (node != nullptr && inet_pton(AF_INET, node, &address) != 1)
        return EAI_NONAME;
    const Lookup system = SystemLookup();
    if (system == nullptr)
        return EAI_FAIL;
    addrinfo numeric;
    std::memset(&numeric, 0, sizeof numeric);
    if (hints != nullptr)
        numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return system(node, service, &numeric, result);
}
