// Q4729DS: the Tango device server of Q4729 modules, one device per module,
// several devices on one line. Started as
//   Q4729DS INSTANCE                     (registered in the Tango database)
//   Q4729DS INSTANCE -file=FILE -ORBendPoint giop:tcp:127.0.0.1:PORT
//                                        (a file database, no control system)
#include "Q4729Class.h"

#include <tango.h>

#include <iostream>

void Tango::DServer::class_factory()
{
    add_class(Q4729_ns::Q4729Class::init("Q4729"));
}

int main(int argc, char *argv[])
{
    Tango::Util *tango = nullptr;
    try {
        tango = Tango::Util::init(argc, argv);
        tango->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        tango->server_run();
    } catch (const std::bad_alloc &) {
        std::cerr << "Q4729DS: out of memory" << std::endl;
        return 1;
    } catch (const CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        return 1;
    }
    if (tango != nullptr)
        tango->server_cleanup();
    return 0;
}
