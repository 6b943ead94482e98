// The Tango device of one Q4729 module (class "Q4729"): properties
// Device, Board and Address; a spectrum of sixteen values per channel
// setting, MuxOut and LastAnswer; the commands ReadAll, Export, Send,
// SaveSetup, ApplySetup and VerifySetup. The device adapts Tango's calls to
// a Module and keeps no state of its own beyond it.
#ifndef Q4729DS_Q4729_H
#define Q4729DS_Q4729_H

#include "Module.h"

#include <tango.h>

#include <memory>
#include <string>
#include <vector>

namespace Q4729_ns {

class Q4729 : public Tango::Device_4Impl
{
public:
    Q4729(Tango::DeviceClass *cl, const char *name);
    ~Q4729() override;

    void init_device() override;
    void delete_device() override;
    // Called once the class lists the device: Tango adds and removes a
    // device's own attributes only then.
    void registered();

    // Attributes
    void read_setting(Tango::Attribute &attr, q4729core::Param param);
    void write_setting(Tango::WAttribute &attr, q4729core::Param param);
    void read_MuxOut(Tango::Attribute &attr);
    void write_MuxOut(Tango::WAttribute &attr);
    void read_LastAnswer(Tango::Attribute &attr);

    // Commands
    void read_all();
    void export_channel0();
    std::string send(const std::string &line);
    void save_setup(const std::string &path);
    long apply_setup(const std::string &path);
    std::vector<std::string> verify_setup(const std::string &path);

private:
    // Reads the properties; false (the device FAULT, saying why) when they
    // do not name a module.
    bool read_properties(q4729ds::ModuleConfig &config);
    void add_setting_attributes(int boardType);
    void remove_setting_attributes();
    // Runs an operation of the module, then shows its state; a failure
    // reaches the client as a DevFailed naming it.
    template <typename Work> auto run(const char *origin, Work work) -> decltype(work());
    void show_state();

    std::unique_ptr<q4729ds::Module> m_module;
    std::string m_configFault; // why the properties name no module
    std::vector<std::string> m_settingAttributes;
    bool m_registered = false;
    Tango::DevLong m_muxOut = 0;
    Tango::DevString m_lastAnswer = nullptr;
};

} // namespace Q4729_ns

#endif
