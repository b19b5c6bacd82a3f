// A lock for critical sections of a few dozen instructions, where a mutex would cost a hundred
// more on every pass: a waiter spins briefly, then yields its turn.
#pragma once

#include <atomic>
#include <thread>

namespace ulx {

class SpinLock {
public:
    // NOLINTBEGIN(readability-identifier-naming): the names std::lock_guard calls
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire))
            for (unsigned spins = 0; held_.load(std::memory_order_relaxed); ++spins)
                if (spins >= 64) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }
    // NOLINTEND(readability-identifier-naming)

private:
    std::atomic<bool> held_{false};
};

} // namespace ulx
