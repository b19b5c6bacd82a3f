// A lock for critical sections of a few dozen instructions, where a mutex would cost a hundred
// more on every pass: a waiter spins briefly, then yields its turn.
#pragma once

#include <atomic>
#include <thread>

#ifdef OFFICE_HELGRIND
// Helgrind sees no lock in an atomic flag: a tree checked by it is told where the lock is taken
// and let go, and that the flag's own accesses are the lock's.
#include <valgrind/helgrind.h>
#define ULX_SPIN_ACQUIRED(lock) ANNOTATE_RWLOCK_ACQUIRED(lock, 1)
#define ULX_SPIN_RELEASED(lock) ANNOTATE_RWLOCK_RELEASED(lock, 1)
#else
#define ULX_SPIN_ACQUIRED(lock) ((void)0)
#define ULX_SPIN_RELEASED(lock) ((void)0)
#endif

namespace ulx {

class SpinLock {
public:
#ifdef OFFICE_HELGRIND
    SpinLock() {
        VALGRIND_HG_DISABLE_CHECKING(&held_, sizeof held_);
        ANNOTATE_RWLOCK_CREATE(this);
    }
#endif
    // NOLINTBEGIN(readability-identifier-naming): the names std::lock_guard calls
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire))
            for (unsigned spins = 0; held_.load(std::memory_order_relaxed); ++spins)
                if (spins >= 64) std::this_thread::yield();
        ULX_SPIN_ACQUIRED(this);
    }
    void unlock() {
        ULX_SPIN_RELEASED(this);
        held_.store(false, std::memory_order_release);
    }
    // NOLINTEND(readability-identifier-naming)

private:
    std::atomic<bool> held_{false};
};

} // namespace ulx
