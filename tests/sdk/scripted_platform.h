// A platform back end for tests of the link logic: no port, no socket, no
// time. Input arrives as the test scripted it, on a clock that only sleeps
// and pauses move; every call the link makes is written into a journal
// with the clock's reading. Compiled with link.cpp into a test program in
// place of a real back end.
#ifndef Q4729_TESTS_SDK_SCRIPTED_PLATFORM_H
#define Q4729_TESTS_SDK_SCRIPTED_PLATFORM_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace scripted {

// Handles the scripted back end gives out.
constexpr std::intptr_t serial_port = 11;
constexpr std::intptr_t tcp_socket = 12;

struct Arrival {
    std::uint64_t at_ms; // when the bytes are queued
    std::string bytes;
};

// One call the link made: "lock", "lock not had", "drain", "release",
// "discard", "write C", "sleep 50", "poll", "wait 10", ... and when (ms on
// the scripted clock).
struct Call {
    std::uint64_t at_ms;
    std::string what;
};

struct Script {
    std::uint64_t now_ms = 0;
    std::vector<Arrival> input;      // in time order
    std::vector<Call> journal;       // what the link did
    bool open_fails = false;         // serial_open / tcp_connect fail
    bool wakes_on_input = true;      // wait_for_input ends when input arrives
    int refuse_write_at = -1;        // this write (0-based) is refused (-1)
    int short_write_at = -1;         // this write takes nothing (0)
    std::uint64_t line_error_at_ms = ~0ull; // receive errors from then on
    std::uint64_t hang_up_at_ms = ~0ull;    // the line is gone from then on
    std::uint64_t lock_held_until_ms = 0;   // another holder keeps the lock until then
    int writes = 0;
    int open_handles = 0;
    // The scripted name service: these names and dotted text resolve,
    // nothing else does (no look-up leaves the test).
    std::vector<std::pair<std::string, std::string>> hosts = {{"localhost", "127.0.0.1"}};

    // Queues `bytes` at `at_ms`.
    void arrive(std::uint64_t at_ms, const std::string &bytes) { input.push_back({at_ms, bytes}); }
    // The journal's entries, without their times, from `first` on.
    std::vector<std::string> calls(std::size_t first = 0) const;
    // The times of the journal entries that read `what`.
    std::vector<std::uint64_t> times_of(const std::string &what) const;
    std::size_t count(const std::string &what) const { return times_of(what).size(); }
    // Bytes queued and not yet read at the current time.
    std::size_t queued() const;
};

// The one script the back end follows; reset() starts a new one.
Script &script();
void reset();

} // namespace scripted

#endif
