/*
 * Turns changes in a module into Tango change and archive events, sent from a thread of its own.
 * Raising the Signal wakes that thread, which takes a whole snapshot, compares it with the one it
 * last pushed and sends the differences while it holds the device's monitor. DeclarePushedEvents
 * announces the same attribute names to Tango, built from the board type just as Push builds them.
 */
#include "Publisher.h"

#include "Q4729Class.h"

#include <sys/time.h>

using q4729ds::Look;
using q4729ds::LookChanges;
using q4729ds::ModuleState;

namespace Q4729_ns {

namespace {

// How soon a push that could not have the device's lock tries again.
const std::chrono::milliseconds PUSH_RETRY(100);

Tango::DevState TangoState(ModuleState state)
{
    switch (state) {
    case ModuleState::UNKNOWN:
        return Tango::UNKNOWN;
    case ModuleState::ON:
        return Tango::ON;
    case ModuleState::FAULT:
        return Tango::FAULT;
    case ModuleState::RUNNING:
        return Tango::RUNNING;
    case ModuleState::ALARM:
        return Tango::ALARM;
    }
    // Reached for a value outside the enumeration; with no default label above, a compiler can
    // warn about a state left unmapped.
    return Tango::UNKNOWN;
}

const char *const OWN_ATTRIBUTES[] = {"State", "Status", "MuxOut", "Differences"};

} // namespace

Tango::DevState DeviceState(ModuleState state) { return TangoState(state); }

// Splits the time into whole seconds and the microseconds left over: 12.345678 s gives tv_sec 12
// and tv_usec 345678. Anything finer than a microsecond is cut off, not rounded.
struct timeval TimeOf(q4729ds::Knowledge::Clock::time_point when)
{
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(seconds.count());
    tv.tv_usec = static_cast<suseconds_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count());
    return tv;
}

void DeclarePushedEvents(Tango::DeviceImpl &device, int boardType)
{
    std::vector<std::string> names(std::begin(OWN_ATTRIBUTES), std::end(OWN_ATTRIBUTES));
    for (const q4729core::ParamInfo &info : q4729core::ParamTable(boardType))
        names.push_back(SettingAttributeName(boardType, info.param));
    for (const std::string &name : names) {
        // True says that the device pushes this event itself, so clients can subscribe without
        // polling; false turns off Tango's own check of the change criteria, since Compare has
        // already decided what changed.
        device.set_change_event(name, true, false);
        device.set_archive_event(name, true, false);
    }
}

// ---------------------------------------------------------------------------

void Publisher::Signal::Raise()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A flag, not a count: three raises before the thread wakes give one round, which is
        // enough because the snapshot holds the latest of everything.
        m_up = true;
    }
    m_raised.notify_all();
}

void Publisher::Signal::Quit()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_raised.notify_all();
}

bool Publisher::Signal::Quitting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_quit;
}

bool Publisher::Signal::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_raised.wait(lock, [this] { return m_up || m_quit; });
    // Lowered before the caller takes its snapshot, so a change raised during a push stays up and
    // starts another round.
    m_up = false;
    return !m_quit;
}

Publisher::Publisher(Tango::DeviceImpl &device, const q4729ds::Module &module, int boardType,
                     std::shared_ptr<Signal> signal)
    : m_device(device), m_module(module), m_boardType(boardType), m_signal(std::move(signal))
{
    m_thread = std::thread(&Publisher::Run, this);
}

// Quit has to come before the join, or the thread could sleep in Wait for good. A push under way
// is finished first. The module and the device are held by reference and must outlive this object.
Publisher::~Publisher()
{
    m_signal->Quit();
    m_thread.join();
}

void Publisher::Run()
{
    // Tango's locks tell their holders apart by omniORB's thread record.
    omni_thread::ensure_self self;
    // What clients read now; a subscriber reads it when it subscribes.
    Look pushed = m_module.Snapshot();
    while (m_signal->Wait()) {
        const Look now = m_module.Snapshot();
        const LookChanges changes = q4729ds::Compare(pushed, now);
        if (!changes.Any())
            continue;
        try {
            Tango::AutoTangoMonitor lock(&m_device.get_dev_monitor());
            // The wait for the monitor can be long, and a quit may have come meanwhile; nothing is
            // pushed after that.
            if (m_signal->Quitting())
                return;
            Push(now, changes);
            // Reached only once the monitor was had. When it was not, the old look stays the base,
            // so the next round finds the missed changes along with newer ones. A single
            // attribute's failed push is swallowed in Push and not repeated.
            pushed = now;
        } catch (Tango::DevFailed &) {
            // The device's lock not had within Tango's time (a call holds
            // it): the same changes, a little later.
            std::this_thread::sleep_for(PUSH_RETRY);
            // Without this the thread would sleep until the module's next change. After a Quit it
            // does no harm, as Wait then returns false even with the flag up.
            m_signal->Raise();
        }
    }
}

// Runs with the device's monitor held by Run.
void Publisher::Push(const Look &look, const LookChanges &changes)
{
    // One attribute that cannot be pushed (removed by an Init under way)
    // holds up none of the others.
    const auto each = [](const std::function<void()> &push) {
        try {
            push();
        } catch (Tango::DevFailed &) {
        }
    };
    for (const q4729core::ParamInfo &info : q4729core::ParamTable(m_boardType)) {
        if (!changes.setting[info.param])
            continue;
        const q4729ds::Knowledge::Values &values = look.settings[info.param];
        const std::string name = SettingAttributeName(m_boardType, info.param);
        // One unknown channel makes the whole spectrum invalid, and it then carries the present
        // time instead of the time of the reading.
        const bool valid = values.AllKnown();
        struct timeval when = valid ? TimeOf(values.time) : TimeOf(std::chrono::system_clock::now());
        const Tango::AttrQuality quality = valid ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
        for (bool archive : {false, true}) {
            each([&] {
                // The final true in the pushes hands the array to Tango, which deletes it, so the
                // change and archive events need one each; a shared one would be freed twice.
                Tango::DevLong *data = new Tango::DevLong[q4729core::CHANNEL_COUNT];
                for (int ch = 0; ch < q4729core::CHANNEL_COUNT; ++ch)
                    data[ch] = values.value[ch];
                if (archive)
                    m_device.push_archive_event(name, data, when, quality,
                                                q4729core::CHANNEL_COUNT, 0, true);
                else
                    m_device.push_change_event(name, data, when, quality,
                                               q4729core::CHANNEL_COUNT, 0, true);
            });
        }
    }
    if (changes.muxOut) {
        Tango::DevLong channel = look.muxOut;
        struct timeval when = TimeOf(std::chrono::system_clock::now());
        const Tango::AttrQuality quality =
            look.muxOutValid ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
        // The final false leaves the memory with the caller, so both pushes can use the same local
        // variable.
        each([&] { m_device.push_change_event("MuxOut", &channel, when, quality, 1, 0, false); });
        each([&] { m_device.push_archive_event("MuxOut", &channel, when, quality, 1, 0, false); });
    }
    if (changes.differences)
        PushLines("Differences", look.differencesValid, look.differences, look.differencesTime);
    // Tango pushes the State and Status the device last set.
    if (changes.state) {
        Tango::DevState state = TangoState(look.state);
        m_device.set_state(state);
        each([&] { m_device.push_change_event("State", &state); });
        each([&] { m_device.push_archive_event("State", &state); });
    }
    if (changes.status) {
        m_device.set_status(look.status);
        Tango::DevString status = const_cast<Tango::DevString>(look.status.c_str());
        each([&] { m_device.push_change_event("Status", &status); });
        each([&] { m_device.push_archive_event("Status", &status); });
    }
}

void Publisher::PushLines(const char *name, bool valid, const std::vector<std::string> &lines,
                          q4729ds::Knowledge::Clock::time_point time)
{
    // Borrowed pointers into `lines`, which must stay unchanged until both pushes are done.
    std::vector<Tango::DevString> pointers;
    for (const std::string &line : lines)
        pointers.push_back(const_cast<Tango::DevString>(line.c_str()));
    static char none[] = "";
    if (pointers.empty())
        pointers.push_back(none); // a valid address for an empty spectrum
    struct timeval when = TimeOf(valid ? time : std::chrono::system_clock::now());
    const Tango::AttrQuality quality = valid ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
    // An empty but valid list means that no differences were found: it goes out as ATTR_VALID with
    // count 0, although `pointers` holds one placeholder. Without a comparison the count is also
    // 0, but the quality is ATTR_INVALID.
    const long count = valid ? static_cast<long>(lines.size()) : 0;
    for (bool archive : {false, true}) {
        try {
            if (archive)
                m_device.push_archive_event(name, pointers.data(), when, quality, count, 0, false);
            else
                m_device.push_change_event(name, pointers.data(), when, quality, count, 0, false);
        } catch (Tango::DevFailed &) {
        }
    }
}

} // namespace Q4729_ns
