#include "Q4729.h"

#include "Q4729Class.h"

#include "q4729core/Names.h"
#include "q4729core/Text.h"

#include <sys/time.h>

using q4729core::Param;
using q4729ds::Failure;
using q4729ds::Module;
using q4729ds::ModuleConfig;
using q4729ds::ModuleState;

namespace Q4729_ns {

namespace {

// A command or a write takes as long as its exchanges on the line (a
// read-back of sixteen channels about four seconds, a setup file many
// more); calls that wait for the device meanwhile wait this long before
// Tango gives up on them, so that the client's own time-out decides.
const long DEVICE_MONITOR_MS = 120000;

struct timeval TimeOf(Module::Clock::time_point when)
{
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(seconds.count());
    tv.tv_usec = static_cast<suseconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count());
    return tv;
}

} // namespace

Q4729::Q4729(Tango::DeviceClass *cl, const char *name) : Tango::Device_4Impl(cl, name)
{
    init_device();
}

Q4729::~Q4729() { delete_device(); }

void Q4729::init_device()
{
    get_dev_monitor().timeout(DEVICE_MONITOR_MS);
    ModuleConfig config;
    if (!read_properties(config)) {
        set_state(Tango::FAULT);
        set_status(m_configFault);
        return;
    }
    m_module.reset(new Module(config));
    if (m_registered)
        add_setting_attributes(config.boardType);
    show_state();
}

void Q4729::registered()
{
    m_registered = true;
    if (m_module)
        add_setting_attributes(m_module->Config().boardType);
}

void Q4729::delete_device()
{
    remove_setting_attributes();
    m_module.reset();
    CORBA::string_free(m_lastAnswer);
    m_lastAnswer = nullptr;
}

bool Q4729::read_properties(ModuleConfig &config)
{
    Tango::DbData properties;
    properties.push_back(Tango::DbDatum("Device"));
    properties.push_back(Tango::DbDatum("Board"));
    properties.push_back(Tango::DbDatum("Address"));
    if (Tango::Util::_UseDb)
        get_db_device()->get_property(properties);
    std::string board, address;
    if (!properties[0].is_empty())
        properties[0] >> config.device;
    if (!properties[1].is_empty())
        properties[1] >> board;
    if (!properties[2].is_empty())
        properties[2] >> address;

    m_configFault.clear();
    if (config.device.empty())
        m_configFault = "The property Device is not set: give it the module's serial device "
                        "(/dev/ttyUSB0) or tcp://HOST:PORT";
    else if (!board.empty() && !q4729core::ParseBoard(board, config.boardType))
        m_configFault = "The property Board is '" + q4729core::OneLine(board) + "': A or B";
    else if (!address.empty() && !q4729core::ParseAddress(address, config.address))
        m_configFault = "The property Address is '" + q4729core::OneLine(address) +
                        "': a module address " + q4729core::AddressRangeText();
    return m_configFault.empty();
}

void Q4729::add_setting_attributes(int boardType)
{
    // A device made after one of the other variant starts with that one's
    // attributes too: the last setting's name is the other variant's.
    const int other = boardType == q4729core::BOARD_A ? q4729core::BOARD_B : q4729core::BOARD_A;
    std::string otherName = SettingAttributeName(other, q4729core::PARAM_OUTPUT);
    try {
        get_device_attr()->get_attr_by_name(otherName.c_str());
        remove_attribute(otherName, false, false);
    } catch (Tango::DevFailed &) {
        // Not there.
    }
    for (const q4729core::ParamInfo &info : q4729core::ParamTable(boardType)) {
        add_attribute(NewSettingAttribute(boardType, info.param));
        const std::string name = SettingAttributeName(boardType, info.param);
        m_settingAttributes.push_back(name);
        // Tango builds an attribute of a name another device added first
        // from that device's: its limits are another variant's when the
        // two differ (fine gain). This device's own go to its attribute
        // alone, not to the database.
        Tango::Attribute &attr = get_device_attr()->get_attr_by_name(name.c_str());
        Tango::AttributeConfig_5 config;
        attr.get_properties(config);
        const std::string low = std::to_string(info.minValue);
        const std::string high = std::to_string(info.maxValue);
        if (low != config.min_value.in() || high != config.max_value.in()) {
            config.min_value = CORBA::string_dup(low.c_str());
            config.max_value = CORBA::string_dup(high.c_str());
            std::string device = get_name();
            std::vector<Tango::Attribute::AttPropDb> notStored;
            attr.set_properties(config, device, true, notStored);
        }
    }
}

void Q4729::remove_setting_attributes()
{
    for (std::string name : m_settingAttributes) {
        try {
            remove_attribute(name, false, false);
        } catch (Tango::DevFailed &) {
            // Already gone with the device.
        }
    }
    m_settingAttributes.clear();
}

void Q4729::show_state()
{
    if (!m_module) {
        set_state(Tango::FAULT);
        set_status(m_configFault);
        return;
    }
    switch (m_module->State()) {
    case ModuleState::UNKNOWN:
        set_state(Tango::UNKNOWN);
        break;
    case ModuleState::ON:
        set_state(Tango::ON);
        break;
    case ModuleState::FAULT:
        set_state(Tango::FAULT);
        break;
    }
    set_status(m_module->StatusText());
}

template <typename Work>
auto Q4729::run(const char *origin, Work work) -> decltype(work())
{
    if (!m_module)
        Tango::Except::throw_exception("Q4729_NotConfigured", m_configFault, origin);
    try {
        struct Shown {
            Q4729 *device;
            ~Shown() { device->show_state(); }
        } shown{this};
        return work();
    } catch (const Failure &failure) {
        Tango::Except::throw_exception("Q4729_Failed", failure.what(), origin);
    }
}

void Q4729::read_setting(Tango::Attribute &attr, Param param)
{
    if (!m_module) {
        attr.set_quality(Tango::ATTR_INVALID);
        return;
    }
    const Module::Values &values = m_module->Setting(param);
    if (!values.AllKnown()) {
        attr.set_quality(Tango::ATTR_INVALID);
        return;
    }
    Tango::DevLong *data = new Tango::DevLong[q4729core::CHANNEL_COUNT];
    for (int ch = 0; ch < q4729core::CHANNEL_COUNT; ++ch)
        data[ch] = values.value[ch];
    struct timeval when = TimeOf(values.time);
    attr.set_value_date_quality(data, when, Tango::ATTR_VALID, q4729core::CHANNEL_COUNT, 0, true);
}

void Q4729::write_setting(Tango::WAttribute &attr, Param param)
{
    const Tango::DevLong *written = nullptr;
    attr.get_write_value(written);
    const long count = attr.get_write_value_length();
    std::vector<int> values(written, written + count);
    run("Q4729::write_setting",
        [&] { m_module->WriteSetting(param, values.data(), values.size()); });
}

void Q4729::read_MuxOut(Tango::Attribute &attr)
{
    if (!m_module) {
        attr.set_quality(Tango::ATTR_INVALID);
        return;
    }
    m_muxOut = m_module->MuxOut();
    attr.set_value(&m_muxOut);
}

void Q4729::write_MuxOut(Tango::WAttribute &attr)
{
    Tango::DevLong channel = 0;
    attr.get_write_value(channel);
    run("Q4729::write_MuxOut", [&] { m_module->WriteMuxOut(static_cast<int>(channel)); });
}

void Q4729::read_LastAnswer(Tango::Attribute &attr)
{
    CORBA::string_free(m_lastAnswer);
    m_lastAnswer = CORBA::string_dup(m_module ? m_module->LastAnswer().c_str() : "");
    attr.set_value(&m_lastAnswer);
}

void Q4729::read_all()
{
    run("Q4729::ReadAll", [&] { m_module->ReadAll(); });
}

void Q4729::export_channel0()
{
    run("Q4729::Export", [&] { m_module->Export(); });
}

std::string Q4729::send(const std::string &line)
{
    return run("Q4729::Send", [&] { return m_module->Send(line); });
}

void Q4729::save_setup(const std::string &path)
{
    run("Q4729::SaveSetup", [&] { m_module->SaveSetup(path); });
}

long Q4729::apply_setup(const std::string &path)
{
    return run("Q4729::ApplySetup", [&] { return m_module->ApplySetup(path); });
}

std::vector<std::string> Q4729::verify_setup(const std::string &path)
{
    return run("Q4729::VerifySetup", [&] { return m_module->VerifySetup(path); });
}

} // namespace Q4729_ns
