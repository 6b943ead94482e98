#include "Q4729.h"

#include "Q4729Class.h"

#include "q4729core/Text.h"

#include <iostream>
#include <system_error>

#include <sys/time.h>

using q4729core::Param;
using q4729ds::Failure;
using q4729ds::Module;
using q4729ds::ModuleConfig;
using q4729ds::ModuleState;

namespace Q4729_ns {

namespace {

// The device's Tango lock (its monitor, which Tango takes around every
// call of a device) given up by the thread that holds it, and taken back
// as often as it was held. Tango's own code expects to hold it again when
// the call returns.
class MonitorGivenUp
{
public:
    explicit MonitorGivenUp(Tango::TangoMonitor &monitor) : m_monitor(monitor)
    {
        omni_thread *self = omni_thread::self();
        while (self != nullptr && m_monitor.get_locking_ctr() > 0 &&
               m_monitor.get_locking_thread_id() == self->id()) {
            m_monitor.rel_monitor();
            ++m_held;
        }
    }
    ~MonitorGivenUp() { TakeBack(); }
    MonitorGivenUp(const MonitorGivenUp &) = delete;
    MonitorGivenUp &operator=(const MonitorGivenUp &) = delete;

    int Held() const { return m_held; }
    // However long it takes: Tango's code that called the device goes on
    // as if it had held the lock throughout, and must not run without it.
    void TakeBack()
    {
        while (m_held > 0) {
            try {
                m_monitor.get_monitor();
                --m_held;
            } catch (Tango::DevFailed &) {
                // Tango's time-out for the lock passed: waited for again.
            }
        }
    }

private:
    Tango::TangoMonitor &m_monitor;
    int m_held = 0;
};

// What a call during Init is told.
const char STARTING[] = "the device is starting (Init reads its properties and opens its module "
                        "again): nothing was done; ask again in a moment";

// A property's values as the database gave them; none when it is not set.
q4729ds::PropertyValues ValuesOf(Tango::DbDatum &datum)
{
    return datum.is_empty() ? q4729ds::PropertyValues() : datum.value_string;
}

} // namespace

Q4729::Q4729(Tango::DeviceClass *cl, const char *name) : Tango::Device_4Impl(cl, name)
{
    init_device();
}

Q4729::~Q4729()
{
    delete_device();
    if (m_retiring.joinable())
        m_retiring.join();
}

void Q4729::init_device()
{
    // However it ends, calls are served again.
    struct Started {
        std::atomic<bool> &starting;
        ~Started() { starting = false; }
    } started{m_starting};
    ModuleConfig config;
    if (!read_properties(config))
        return;
    // The module raises it from its worker: whatever it raises before the
    // publisher starts, the publisher reads at its start.
    std::shared_ptr<Publisher::Signal> signal = std::make_shared<Publisher::Signal>();
    try {
        m_module.reset(new Module(config, [signal] { signal->Raise(); }));
    } catch (const Failure &failure) {
        m_configFault = failure.what();
        return;
    }
    m_signal = signal;
    if (m_registered) {
        update_setting_attributes(config.boardType);
        start_events();
    }
}

void Q4729::registered()
{
    m_registered = true;
    if (m_module) {
        update_setting_attributes(m_module->Config().boardType);
        start_events();
    }
}

// Needs the module, m_signal and the setting attributes in place, since the events of each setting
// are declared by name before the publisher starts.
void Q4729::start_events()
{
    const int boardType = m_module->Config().boardType;
    DeclarePushedEvents(*this, boardType);
    m_publisher.reset(new Publisher(*this, *m_module, boardType, m_signal));
}

void Q4729::delete_device()
{
    // From here to the end of init_device every call is refused, so no new
    // one waits; those that wait for the running operation stop waiting,
    // and it is asked to stop.
    m_starting = true;
    if (m_module) {
        if (const std::shared_ptr<Module::Job> job = m_module->Stop())
            job->Abandon();
    }
    {
        // Given up meanwhile: the publisher may wait for it to push, and the
        // callers that leave take it back to end their calls.
        MonitorGivenUp given(get_dev_monitor());
        m_publisher.reset();
        std::unique_lock<std::mutex> lock(m_waitMutex);
        if (!m_waitersGone.wait_for(lock, std::chrono::seconds(10),
                                    [this] { return m_waiters == 0; }))
            std::cerr << get_name() << ": a call still waits for the module after 10 s"
                      << std::endl;
        lock.unlock();
        if (given.Held() == 0) {
            // The last of them still inside Tango's call: done once it lets go
            // (however long: Tango's time-out for the lock only waits again).
            for (;;) {
                try {
                    get_dev_monitor().get_monitor();
                    break;
                } catch (Tango::DevFailed &) {
                }
            }
            get_dev_monitor().rel_monitor();
        }
        // Taken back once each of them has ended its call.
    }
    // Its line in progress may take a while: Init does not wait for it. A
    // module of the next init on the same line waits for the line.
    retire(std::move(m_module));
    m_signal.reset();
}

void Q4729::retire(std::unique_ptr<Module> module)
{
    if (!module)
        return;
    // Each ends the one before, so that the last one joined ends them all.
    std::shared_ptr<std::thread> before = std::make_shared<std::thread>(std::move(m_retiring));
    try {
        m_retiring = std::thread([old = std::move(module), before]() mutable {
            old.reset();
            if (before->joinable())
                before->join();
        });
    } catch (const std::system_error &) {
        // No thread to be had: the module has ended with the attempt.
        if (before->joinable())
            before->join();
    }
}

void Q4729::refuse_while_starting(const char *origin) const
{
    if (m_starting)
        Tango::Except::throw_exception("Q4729_Starting", STARTING, origin);
}

bool Q4729::read_properties(ModuleConfig &config)
{
    Tango::DbData properties;
    for (const char *name :
         {"Device", "Board", "Address", "SetupDirectory", "RefreshPeriod", "ReferenceSetup"})
        properties.push_back(Tango::DbDatum(name));
    // Without a database the data stay empty, and ReadConfig gets them as properties that are not
    // set.
    if (Tango::Util::_UseDb)
        get_db_device()->get_property(properties);
    q4729ds::Properties values;
    // The indexes follow the order of the names listed above; the two have to change together.
    values.device = ValuesOf(properties[0]);
    values.board = ValuesOf(properties[1]);
    values.address = ValuesOf(properties[2]);
    values.setupDirectory = ValuesOf(properties[3]);
    values.refreshPeriod = ValuesOf(properties[4]);
    values.referenceSetup = ValuesOf(properties[5]);
    if (q4729ds::ReadConfig(values, config, m_configFault))
        return true;
    // The Status shows it cut; the whole goes to the server's log.
    for (const std::string &device : values.device)
        if (device.size() > q4729ds::MAX_DEVICE_NAME_BYTES)
            std::cerr << get_name() << ": the property Device: '" << q4729core::OneLine(device)
                      << "'" << std::endl;
    return false;
}

void Q4729::update_setting_attributes(int boardType)
{
    const auto has = [this](const std::string &name) {
        try {
            get_device_attr()->get_attr_by_name(name.c_str());
            return true;
        } catch (Tango::DevFailed &) {
            return false;
        }
    };
    // A device made after one of the other variant starts with that one's
    // attributes too, and so does one whose Board changed: the last
    // setting's name is the other variant's.
    const int other = boardType == q4729core::BOARD_A ? q4729core::BOARD_B : q4729core::BOARD_A;
    std::string otherName = SettingAttributeName(other, q4729core::PARAM_OUTPUT);
    if (has(otherName)) {
        // A read of it may still be on its way to its client: Tango holds
        // the attribute's own lock until then (a new one needs the device's
        // lock, held here).
        omni_mutex *reading = get_device_attr()->get_attr_by_name(otherName.c_str()).get_attr_mutex();
        reading->lock();
        reading->unlock();
        remove_attribute(otherName, false, false);
    }
    for (const q4729core::ParamInfo &info : q4729core::ParamTable(boardType)) {
        const std::string name = SettingAttributeName(boardType, info.param);
        if (!has(name))
            add_attribute(NewSettingAttribute(boardType, info.param));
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

Tango::DevState Q4729::dev_state()
{
    const Tango::DevState state = m_starting ? Tango::INIT
                                  : m_module ? DeviceState(m_module->State())
                                             : Tango::FAULT;
    set_state(state);
    return state;
}

Tango::ConstDevString Q4729::dev_status()
{
    m_status = m_starting ? std::string("The device is starting (Init).")
               : m_module ? m_module->StatusText()
                          : m_configFault;
    set_status(m_status);
    return m_status.c_str();
}

Module &Q4729::module(const char *origin)
{
    refuse_while_starting(origin);
    if (!m_module)
        Tango::Except::throw_exception("Q4729_NotConfigured", m_configFault, origin);
    return *m_module;
}

// Runs a check on the calling thread, before there is a job, and returns what it returns. The
// reason codes let a client tell cases apart: Q4729_Refused for a check that failed, Q4729_Busy
// for a job that could not start, Q4729_Failed for one that ran and failed.
template <typename Check> auto Q4729::checked(const char *origin, Check check) -> decltype(check())
{
    try {
        return check();
    } catch (const Failure &failure) {
        Tango::Except::throw_exception("Q4729_Refused", failure.what(), origin);
    }
}

Q4729::Waited Q4729::wait_for(const std::shared_ptr<Module::Job> &job,
                              std::chrono::milliseconds most)
{
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        ++m_waiters;
    }
    struct Leave {
        Q4729 *device;
        ~Leave()
        {
            {
                std::lock_guard<std::mutex> lock(device->m_waitMutex);
                --device->m_waiters;
            }
            device->m_waitersGone.notify_all();
        }
    };
    // Declared first: it leaves last, once the lock is back.
    Leave leave{this};
    MonitorGivenUp given(get_dev_monitor());
    const bool done = job->WaitFor(most);
    given.TakeBack();
    if (done)
        return Waited::ENDED;
    // An Init that began meanwhile woke it (Job::Abandon).
    return m_starting ? Waited::LEFT : Waited::GOES_ON;
}

bool Q4729::run(const char *origin, const std::string &name, std::function<void()> work)
{
    Module &device = module(origin);
    std::shared_ptr<Module::Job> job;
    try {
        job = device.Start(name, std::move(work));
    } catch (const Failure &failure) {
        Tango::Except::throw_exception("Q4729_Busy", failure.what(), origin);
    }
    switch (wait_for(job, CALL_WAIT)) {
    case Waited::ENDED:
        break;
    case Waited::GOES_ON:
        return false;
    case Waited::LEFT:
        Tango::Except::throw_exception(
            "Q4729_Starting",
            "Init started the device again while " + name +
                " ran: it was asked to stop at its next line or channel, and what it left on "
                "the module is not known",
            origin);
    }
    const std::string failed = job->Failed();
    if (!failed.empty())
        Tango::Except::throw_exception("Q4729_Failed", failed, origin);
    return true;
}

void Q4729::read_setting(Tango::Attribute &attr, Param param)
{
    refuse_while_starting("Q4729::read_setting");
    if (!m_module) {
        attr.set_quality(Tango::ATTR_INVALID);
        return;
    }
    const Module::Values values = m_module->Setting(param);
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
    // Copied out of Tango's buffer, which need not last as long as the job.
    const std::vector<int> values(written, written + count);
    Module &device = module("Q4729::write_setting");
    checked("Q4729::write_setting",
            [&] { device.CheckSetting(param, values.data(), values.size()); });
    // A pointer, because capturing the reference `device` by value would copy the Module itself.
    Module *target = &device;
    // The result is not used: a write that outlasts CALL_WAIT returns normally and goes on in the
    // module.
    run("Q4729::write_setting", std::string("the write of ") + attr.get_name(),
        [target, param, values] { target->WriteSetting(param, values.data(), values.size()); });
}

void Q4729::read_MuxOut(Tango::Attribute &attr)
{
    refuse_while_starting("Q4729::read_MuxOut");
    if (!m_module) {
        attr.set_quality(Tango::ATTR_INVALID);
        return;
    }
    int channel = 0;
    if (!m_module->MuxOutKnown(channel)) {
        attr.set_quality(Tango::ATTR_INVALID);
        return;
    }
    m_muxOut = channel;
    attr.set_value(&m_muxOut);
}

void Q4729::write_MuxOut(Tango::WAttribute &attr)
{
    Tango::DevLong channel = 0;
    attr.get_write_value(channel);
    Module &device = module("Q4729::write_MuxOut");
    checked("Q4729::write_MuxOut", [&] { device.CheckMuxOut(static_cast<int>(channel)); });
    Module *target = &device;
    run("Q4729::write_MuxOut", "the write of MuxOut",
        [target, channel] { target->WriteMuxOut(static_cast<int>(channel)); });
}

void Q4729::read_LastAnswer(Tango::Attribute &attr)
{
    refuse_while_starting("Q4729::read_LastAnswer");
    m_lastAnswer = m_module ? m_module->LastAnswer() : std::string();
    m_lastAnswerPointer = const_cast<Tango::DevString>(m_lastAnswer.c_str());
    attr.set_value(&m_lastAnswerPointer);
}

void Q4729::read_Setup(Tango::Attribute &attr)
{
    refuse_while_starting("Q4729::read_Setup");
    if (!m_module || !m_module->SetupText(m_setup)) {
        attr.set_quality(Tango::ATTR_INVALID);
        return;
    }
    m_setupPointer = const_cast<Tango::DevString>(m_setup.c_str());
    attr.set_value(&m_setupPointer);
}

// `store` and `pointers` are members of the device, handed in by the caller, since Tango reads
// them after the read method has returned. The pointers are rebuilt each time because assigning to
// `store` can move its strings. With `when` null, Tango stamps the value with the present time.
void Q4729::show_lines(Tango::Attribute &attr, bool valid, const std::vector<std::string> &lines,
                       std::vector<std::string> &store, std::vector<Tango::DevString> &pointers,
                       const struct timeval *when)
{
    if (!valid) {
        attr.set_quality(Tango::ATTR_INVALID);
        return;
    }
    store = lines;
    pointers.clear();
    for (std::string &line : store)
        pointers.push_back(const_cast<Tango::DevString>(line.c_str()));
    static char none[] = "";
    if (pointers.empty())
        pointers.push_back(none); // a valid address for an empty spectrum
    if (when != nullptr) {
        struct timeval date = *when; // (taken by a non-const reference)
        attr.set_value_date_quality(pointers.data(), date, Tango::ATTR_VALID,
                                    static_cast<long>(store.size()));
    }
    else
        attr.set_value(pointers.data(), static_cast<long>(store.size()));
}

void Q4729::read_LastDifferences(Tango::Attribute &attr)
{
    refuse_while_starting("Q4729::read_LastDifferences");
    std::vector<std::string> lines;
    const bool valid = m_module && m_module->LastDifferences(lines);
    show_lines(attr, valid, lines, m_differences, m_differencePointers);
}

void Q4729::read_LastUnconfirmed(Tango::Attribute &attr)
{
    refuse_while_starting("Q4729::read_LastUnconfirmed");
    std::vector<std::string> lines;
    const bool valid = m_module && m_module->LastUnconfirmed(lines);
    show_lines(attr, valid, lines, m_unconfirmed, m_unconfirmedPointers);
}

void Q4729::read_Differences(Tango::Attribute &attr)
{
    refuse_while_starting("Q4729::read_Differences");
    std::vector<std::string> lines;
    Module::Clock::time_point time;
    const bool valid = m_module && m_module->Differences(lines, time);
    const struct timeval when = TimeOf(time);
    show_lines(attr, valid, lines, m_referenceDifferences, m_referenceDifferencePointers, &when);
}

void Q4729::read_all()
{
    Module *target = &module("Q4729::ReadAll");
    run("Q4729::ReadAll", "ReadAll", [target] { target->ReadAll(); });
}

void Q4729::export_channel0()
{
    Module *target = &module("Q4729::Export");
    run("Q4729::Export", "Export", [target] { target->Export(); });
}

std::string Q4729::send(const std::string &line)
{
    Module *target = &module("Q4729::Send");
    // Only tries the conversion, so that a line that cannot be sent is refused before a job
    // starts; the results are dropped and the job gets the line as given.
    checked("Q4729::Send", [&] {
        std::u32string typed;
        std::string why, bytes;
        if (!q4729ds::TypedLine(line, typed, why))
            throw Failure(why);
        if (!q4729core::EncodeCommandLine(typed, bytes))
            throw Failure(q4729core::LineNotSentText());
    });
    // Shared with the job, which may still write to it after this call has stopped waiting.
    std::shared_ptr<std::string> answer = std::make_shared<std::string>();
    if (!run("Q4729::Send", "Send", [target, line, answer] { *answer = target->Send(line); }))
        return std::string();
    return *answer;
}

void Q4729::save_setup(const std::string &name)
{
    Module *target = &module("Q4729::SaveSetup");
    // Obtained before the job starts, so a Failure here is a refusal; the job shares ownership of
    // the result until it has saved.
    std::shared_ptr<q4729core::SetupFolder> file =
        checked("Q4729::SaveSetup", [&] { return target->SaveTarget(name); });
    run("Q4729::SaveSetup", "SaveSetup", [target, file, name] { target->SaveSetup(*file, name); });
}

// Returns the module's count, or -1 when the job is still running after CALL_WAIT. The setup is
// fetched on the calling thread and copied into the job.
long Q4729::apply_setup(const std::string &name)
{
    Module *target = &module("Q4729::ApplySetup");
    const q4729core::SetupSource source =
        checked("Q4729::ApplySetup", [&] { return target->FileSetup("ApplySetup", name); });
    std::shared_ptr<long> count = std::make_shared<long>(-1);
    if (!run("Q4729::ApplySetup", "ApplySetup",
             [target, source, count] { *count = target->ApplySetup(source); }))
        return -1;
    return *count;
}

// Both the source and the plan are made before the job, so that a Failure in either starts
// nothing. An empty list is also what a job still running after CALL_WAIT returns.
std::vector<std::string> Q4729::verify_setup(const std::string &name)
{
    Module *target = &module("Q4729::VerifySetup");
    const q4729core::SetupSource source =
        checked("Q4729::VerifySetup", [&] { return target->FileSetup("VerifySetup", name); });
    const q4729core::VerifyPlan plan =
        checked("Q4729::VerifySetup", [&] { return target->PlanVerify(source); });
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    if (!run("Q4729::VerifySetup", "VerifySetup",
             [target, source, plan, lines] { *lines = target->VerifySetup(source, plan); }))
        return std::vector<std::string>();
    return *lines;
}

// Differs from apply_setup only in its source, which comes from the text passed in; -1 has the
// same meaning.
long Q4729::apply_setup_text(const std::string &text)
{
    Module *target = &module("Q4729::ApplySetupText");
    const q4729core::SetupSource source =
        checked("Q4729::ApplySetupText", [&] { return target->TextSetup(text); });
    std::shared_ptr<long> count = std::make_shared<long>(-1);
    if (!run("Q4729::ApplySetupText", "ApplySetupText",
             [target, source, count] { *count = target->ApplySetup(source); }))
        return -1;
    return *count;
}

// As verify_setup, with the source made from the text; an empty list can again mean a job still
// running.
std::vector<std::string> Q4729::verify_setup_text(const std::string &text)
{
    Module *target = &module("Q4729::VerifySetupText");
    const q4729core::SetupSource source =
        checked("Q4729::VerifySetupText", [&] { return target->TextSetup(text); });
    const q4729core::VerifyPlan plan =
        checked("Q4729::VerifySetupText", [&] { return target->PlanVerify(source); });
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    if (!run("Q4729::VerifySetupText", "VerifySetupText",
             [target, source, plan, lines] { *lines = target->VerifySetup(source, plan); }))
        return std::vector<std::string>();
    return *lines;
}

long Q4729::apply_reference()
{
    Module *target = &module("Q4729::ApplyReference");
    // Only checks; unlike in apply_setup no source is handed on, and the job calls ApplyReference
    // without one.
    checked("Q4729::ApplyReference", [&] { target->CheckReference(); });
    std::shared_ptr<long> count = std::make_shared<long>(-1);
    if (!run("Q4729::ApplyReference", "ApplyReference",
             [target, count] { *count = target->ApplyReference(); }))
        return -1;
    return *count;
}

// Does not go through run(), since it starts no job but ends the one under way; it can get in
// because that job's caller gave up the monitor. With no job there is nothing to wait for. A
// failure of the job is left to the caller that started it.
void Q4729::stop()
{
    const std::shared_ptr<Module::Job> job = module("Q4729::Stop").Stop();
    // It ends at its next line or channel: mostly before this call returns.
    // (An Init that begins meanwhile stops it too.)
    if (job)
        wait_for(job, CALL_WAIT);
}

} // namespace Q4729_ns
