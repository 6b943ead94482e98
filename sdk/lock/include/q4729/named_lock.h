// The machine-wide lock "DOD_MUTEX": one lock shared by every program on the
// machine that uses the same name. The library holds it around the drain of
// a serial port's output before each send; a program links this small
// library (q4729lock) too when it wants to know, before an exchange, that
// another program keeps the lock. One back end per platform:
// named_lock_posix.cpp (flock on a lock file) and named_lock_win32.cpp (a
// named mutex). No function prints, logs or throws.
#ifndef Q4729_NAMED_LOCK_H
#define Q4729_NAMED_LOCK_H

namespace q4729 {
namespace platform {

// The lock's name.
constexpr char lock_name[] = "DOD_MUTEX";

// How long the library waits for another holder before its purge goes on
// without the lock; a program that asks should wait as long.
constexpr unsigned lock_wait_ms = 3000;

struct named_lock;

// Opens the lock of that name, creating it where it does not exist yet.
// Returns nullptr when no lock can be had; the other calls take nullptr as
// "no lock" (lock_acquire then returns true at once).
named_lock *lock_create(const char *name) noexcept;

// Takes the lock, waiting at most `timeout_ms` while another holder keeps
// it (0: one try). True when it is held now (or `lock` is null); false when
// another holder kept it the whole time, or it could not be taken at all.
// A holder that dies gives it up (on Windows it is then abandoned, and the
// next taker has it). Each lock_create is a holder of its own, except on
// Windows, where the lock belongs to a thread: a thread that holds it has
// it again at once.
bool lock_acquire(named_lock *lock, unsigned timeout_ms) noexcept;

// Gives up the lock that lock_acquire took.
void lock_release(named_lock *lock) noexcept;

// Closes the lock (never removes it: other programs share it).
void lock_destroy(named_lock *lock) noexcept;

} // namespace platform
} // namespace q4729

#endif
