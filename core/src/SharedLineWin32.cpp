// What a device name leads to, on Windows: no name service and no file
// system is asked. A "tcp://" name with a dotted address, or with
// "localhost", is its address; any other host is its name in lower case. A
// serial port is its name in upper case without the "\\.\" prefix.
#include "q4729core/SharedLine.h"

#include <cctype>

namespace q4729core {

std::string LineIdentity(const std::string &device)
{
    std::string host;
    int port = 0;
    if (TcpNameParts(device, host, port)) {
        for (char &c : host)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (host == "localhost")
            host = "127.0.0.1";
        return "tcp://" + host + ":" + std::to_string(port);
    }
    if (device.compare(0, 6, "tcp://") == 0)
        return "name:" + device;
    std::string port_name = device.compare(0, 4, "\\\\.\\") == 0 ? device.substr(4) : device;
    for (char &c : port_name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "port:" + port_name;
}

} // namespace q4729core
