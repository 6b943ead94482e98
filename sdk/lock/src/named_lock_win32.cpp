// Win32 back end of the named lock: a named mutex of the session.
#include "q4729/named_lock.h"

#include <windows.h>

#include <new>

namespace q4729 {
namespace platform {

struct named_lock {
    HANDLE mutex;
};

named_lock *lock_create(const char *name) noexcept
{
    // Default security, not owned; opens the existing one of that name.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex)
        return nullptr;
    named_lock *lock = new (std::nothrow) named_lock{mutex};
    if (!lock)
        CloseHandle(mutex);
    return lock;
}

bool lock_acquire(named_lock *lock, unsigned timeout_ms) noexcept
{
    if (!lock)
        return true;
    // INFINITE is the one value that is no time limit.
    const DWORD wait = timeout_ms == INFINITE ? INFINITE - 1 : timeout_ms;
    const DWORD result = WaitForSingleObject(lock->mutex, wait);
    // WAIT_ABANDONED: the last holder died with it; the lock is ours now.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void lock_release(named_lock *lock) noexcept
{
    if (lock)
        ReleaseMutex(lock->mutex);
}

void lock_destroy(named_lock *lock) noexcept
{
    if (!lock)
        return;
    CloseHandle(lock->mutex);
    delete lock;
}

} // namespace platform
} // namespace q4729
