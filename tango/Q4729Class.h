// The Tango class "Q4729": what every Q4729 device offers (its commands,
// the scalar attributes, the property names) and the factory of its
// devices. The channel settings' attributes depend on a device's board
// variant: each device adds its own (Q4729::init_device).
//
// Under Tango's access control a client of read access only reads every
// attribute and runs the commands of the class property AllowedAccessCmd;
// where the database holds none for the class, the server declares
// ReadOnlyCommands() there when it starts (a facility's own list stays).
#ifndef Q4729DS_Q4729CLASS_H
#define Q4729DS_Q4729CLASS_H

#include <tango.h>

#include "q4729core/Parameters.h"

#include <string>
#include <vector>

namespace Q4729_ns {

// The attribute of a channel setting on a variant: "CFDThreshold", ...,
// "OutputPolarity" (Q4729A) or "Stretcher" (Q4729B).
const char *SettingAttributeName(int boardType, q4729core::Param param);
// A spectrum of sixteen values, its limits the setting's range.
Tango::Attr *NewSettingAttribute(int boardType, q4729core::Param param);

class Q4729Class : public Tango::DeviceClass
{
public:
    static Q4729Class *init(const char *name);
    static Q4729Class *instance();

    // The commands a client with read access only may run, where Tango's
    // access control (TangoAccessControl) runs: those that change nothing on
    // the module or the disk and only report.
    static const std::vector<std::string> &ReadOnlyCommands();

protected:
    explicit Q4729Class(std::string &name);

    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &attributes) override;
    void device_factory(const Tango::DevVarStringArray *names) override;

private:
    static Q4729Class *_instance;
};

} // namespace Q4729_ns

#endif
