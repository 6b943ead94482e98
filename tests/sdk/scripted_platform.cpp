// The scripted back end: every platform call of the link, served from the
// test's script and journalled. See scripted_platform.h.
#include "scripted_platform.h"

#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace scripted {

namespace {

// Shared by every function below, together with `ready`: arrivals wait in its input list and pass
// through `ready` once due. There is one clock and one queue, so the handle arguments are ignored.
Script the_script;

// The entry is stamped before the caller moves the clock, so a sleep or wait carries the time it
// began.
void note(const std::string &what) { the_script.journal.push_back({the_script.now_ms, what}); }

// Bytes of the arrivals due by now are moved into `ready`, in order.
std::string ready;

void collect_due()
{
    auto &in = the_script.input;
    // Stops at the first arrival not yet due, which is why the input must be in time order: a late
    // entry in front would hold back due ones behind it.
    while (!in.empty() && in.front().at_ms <= the_script.now_ms) {
        ready += in.front().bytes;
        in.erase(in.begin());
    }
}

bool hung_up() { return the_script.now_ms >= the_script.hang_up_at_ms; }

long take(void *buffer, std::size_t count)
{
    collect_due();
    const std::size_t n = std::min(count, ready.size());
    std::memcpy(buffer, ready.data(), n);
    ready.erase(0, n);
    return static_cast<long>(n);
}

long write_bytes(const void *bytes, std::size_t count)
{
    // Counted before the outcome is chosen, so refused and short writes use up an index too. The
    // default of -1 matches no index.
    const int index = the_script.writes++;
    note("write " + std::string(static_cast<const char *>(bytes), count));
    if (index == the_script.refuse_write_at)
        return -1;
    if (index == the_script.short_write_at)
        return 0;
    return static_cast<long>(count);
}

} // namespace

Script &script() { return the_script; }

void reset()
{
    the_script = Script();
    // `ready` lives outside Script, so without this, bytes left from one test would reach the
    // next.
    ready.clear();
}

std::vector<std::string> Script::calls(std::size_t first) const
{
    std::vector<std::string> out;
    for (std::size_t i = first; i < journal.size(); ++i)
        out.push_back(journal[i].what);
    return out;
}

std::vector<std::uint64_t> Script::times_of(const std::string &what) const
{
    std::vector<std::uint64_t> out;
    for (const Call &c : journal)
        if (c.what == what)
            out.push_back(c.at_ms);
    return out;
}

std::size_t Script::queued() const
{
    // Being const, this can't move due arrivals, so it adds them to what was already moved.
    // Nothing counts twice, because collect_due erases what it moves.
    std::size_t n = ready.size();
    for (const Arrival &a : input)
        if (a.at_ms <= now_ms)
            n += a.bytes.size();
    return n;
}

} // namespace scripted

namespace q4729 {
namespace platform {

using scripted::note;

handle_t serial_open(const char *name)
{
    note(std::string("open ") + name);
    if (scripted::the_script.open_fails)
        return invalid_handle;
    ++scripted::the_script.open_handles;
    return scripted::serial_port;
}

bool serial_configure(handle_t, const line_settings &) { note("configure"); return true; }

void serial_reset_errors(handle_t, error_counters &counters)
{
    note("reset errors");
    counters = error_counters();
    counters.known = true;
}

long serial_write(handle_t, const void *bytes, std::size_t count)
{
    return scripted::write_bytes(bytes, count);
}

void serial_drain(handle_t) { note("drain"); }

line_state serial_check_errors(handle_t, error_counters &)
{
    note("poll");
    // A hang-up outranks receive errors when both times have passed. Either condition, once
    // reached, lasts until the script changes.
    if (scripted::hung_up())
        return line_state::hung_up;
    return scripted::the_script.now_ms >= scripted::the_script.line_error_at_ms
               ? line_state::receive_errors
               : line_state::ok;
}

long serial_queued(handle_t)
{
    // Differs from the -1 of serial_read, and hides bytes that were queued before the hang-up.
    // This call leaves no journal entry.
    if (scripted::hung_up())
        return -2;
    scripted::collect_due();
    return static_cast<long>(scripted::ready.size());
}

long serial_read(handle_t, void *buffer, std::size_t count)
{
    if (scripted::hung_up())
        return -1;
    const long n = scripted::take(buffer, count);
    note("read " + std::to_string(n));
    return n;
}

void serial_discard_input(handle_t)
{
    note("discard");
    // Due bytes still in the input list must be moved first or they would survive the discard.
    // Arrivals scheduled for later are kept.
    scripted::collect_due();
    scripted::ready.clear();
}

void serial_close(handle_t)
{
    note("close");
    --scripted::the_script.open_handles;
}

handle_t tcp_connect(const char *address, std::uint16_t port)
{
    note(std::string("connect ") + address + ":" + std::to_string(port));
    if (scripted::the_script.open_fails)
        return invalid_handle;
    ++scripted::the_script.open_handles;
    return scripted::tcp_socket;
}

bool resolve_ipv4(const char *host, char *dotted, std::size_t size)
{
    if (!host)
        return false;
    note(std::string("resolve ") + host);
    std::string found;
    unsigned a, b, c, d;
    char end;
    if (std::sscanf(host, "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &end) == 4 && a < 256 && b < 256 &&
        c < 256 && d < 256)
        found = host;
    // A scripted entry is looked up even for dotted text and replaces it; with duplicate names the
    // last one wins.
    for (const auto &entry : scripted::the_script.hosts)
        if (entry.first == host)
            found = entry.second;
    // Equal size is refused too, since strcpy also needs room for the terminating null.
    if (found.empty() || found.size() >= size)
        return false;
    std::strcpy(dotted, found.c_str());
    return true;
}

long tcp_send(handle_t, const void *bytes, std::size_t count)
{
    return scripted::write_bytes(bytes, count);
}

long tcp_peek(handle_t, void *buffer, std::size_t count)
{
    note("poll");
    if (scripted::hung_up())
        return -1;
    scripted::collect_due();
    const std::size_t n = std::min(count, scripted::ready.size());
    // Copies without erasing, so the same bytes remain for tcp_receive. An empty queue gives 0, a
    // hang-up -1.
    std::memcpy(buffer, scripted::ready.data(), n);
    return static_cast<long>(n);
}

long tcp_receive(handle_t, void *buffer, std::size_t count)
{
    const long n = scripted::take(buffer, count);
    note("read " + std::to_string(n));
    return n;
}

void tcp_discard_input(handle_t socket) { serial_discard_input(socket); }

void tcp_close(handle_t)
{
    note("close");
    --scripted::the_script.open_handles;
}

struct named_lock {};

namespace {
named_lock the_lock;
}

named_lock *lock_create(const char *name) noexcept
{
    note(std::string("create ") + name);
    return &the_lock;
}

// Another holder keeps the lock until lock_held_until_ms: the wait for it
// moves the clock, up to the time-out.
bool lock_acquire(named_lock *, unsigned timeout_ms) noexcept
{
    note("lock");
    scripted::Script &s = scripted::the_script;
    if (s.now_ms >= s.lock_held_until_ms)
        return true;
    // With the lock held until 500 and the clock at 200, a time-out of 300 succeeds at 500, while
    // 200 fails with the clock at 400. The earlier return keeps this unsigned subtraction from
    // wrapping.
    if (s.lock_held_until_ms - s.now_ms <= timeout_ms) {
        s.now_ms = s.lock_held_until_ms;
        return true;
    }
    s.now_ms += timeout_ms;
    note("lock not had");
    return false;
}

void lock_release(named_lock *) noexcept { note("release"); }
void lock_destroy(named_lock *) noexcept { note("destroy lock"); }

void sleep_ms(unsigned milliseconds)
{
    note("sleep " + std::to_string(milliseconds));
    scripted::the_script.now_ms += milliseconds;
}

std::uint64_t now_ms() { return scripted::the_script.now_ms; }

void wait_for_input(handle_t, unsigned milliseconds)
{
    note("wait " + std::to_string(milliseconds));
    std::uint64_t until = scripted::the_script.now_ms + milliseconds;
    if (scripted::the_script.wakes_on_input) {
        // Finds the earliest arrival strictly inside the wait: from 100, a wait of 10 with bytes
        // due at 104 ends at 104. Bytes already due at 100 don't shorten it, and the clock moves
        // on to 110.
        for (const scripted::Arrival &a : scripted::the_script.input)
            if (a.at_ms > scripted::the_script.now_ms && a.at_ms < until)
                until = a.at_ms;
    }
    scripted::the_script.now_ms = until;
}

} // namespace platform
} // namespace q4729
