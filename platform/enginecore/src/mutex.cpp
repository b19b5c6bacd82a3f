// The engine-wide mutex and the recursive locks the core guards its own structures with.
#include <chrono>

#include "core.h"
#include "ulmex_test.h"

namespace ulx {

// Taking guard_ first means no waiter is caught between a failed TryTake and its sleep, where it
// would miss the notification.
void RecursiveMutex::WakeWaiters() {
    { std::lock_guard lock(guard_); } // a waiter is either waiting or yet to look
    released_.notify_all();           // one whose timeout ran out may have gone
}

// A timeout of 0 waits without limit; otherwise false means the time ran out and a last TryTake
// failed too.
bool RecursiveMutex::Wait(std::thread::id me, std::uint32_t timeoutMs) {
    ++waiters_;
    std::unique_lock lock(guard_);
    // The predicate does the taking itself, so when a wait ends with true the caller already owns
    // the mutex.
    const auto take = [&] { return TryTake(me); };
    bool taken = true;
    if (timeoutMs == 0) {
        released_.wait(lock, take);
    } else {
        taken = released_.wait_for(lock, std::chrono::milliseconds(timeoutMs), take);
    }
    --waiters_;
    return taken;
}

bool RecursiveMutex::HeldByCaller() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool RecursiveMutex::Held() const {
    return owner_.load() != std::thread::id();
}

std::uint32_t RecursiveMutex::Depth() const {
    return depth_.load(std::memory_order_relaxed);
}

// Returns the depth for a later Reacquire, or 0 when the caller is not the owner, which Reacquire
// takes as nothing to do.
std::uint32_t RecursiveMutex::ReleaseAll() {
    if (!HeldByCaller()) return 0;
    // The depth is zeroed while still owned; after Free it may already belong to the next owner.
    const std::uint32_t depth = depth_.exchange(0, std::memory_order_relaxed);
    Free();
    return depth;
}

// Locks once and then sets the depth: after ReleaseAll returned 3, three unlocks are again due.
void RecursiveMutex::Reacquire(std::uint32_t depth) {
    if (depth == 0) return;
    Lock();
    depth_.store(depth, std::memory_order_relaxed);
}

RecursiveMutex& EngineMutex() {
    static RecursiveMutex mutex;
    return mutex;
}

namespace {
// Compares addresses only, so a foreign pointer is refused without being read.
RecursiveMutex* KnownMutex(void* mutex) {
    return mutex == &EngineMutex() ? &EngineMutex() : nullptr;
}
} // namespace

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) OsGetSharedPtr(std::uint16_t id, void** pointer) try {
    if (!pointer) return DBIERR_INVALIDPARAM;
    *pointer = nullptr;
    if (id != SHARED_ENGINE_MUTEX) return DBIERR_INVALIDPARAM;
    *pointer = &EngineMutex();
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsMuxLock(void* mutex, std::uint32_t timeoutMs) try {
    RecursiveMutex* m = KnownMutex(mutex);
    if (!m) return DBIERR_INVALIDPARAM;
    return m->Lock(timeoutMs) ? DBIERR_NONE : DBIERR_LOCKTIMEOUT;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsMuxUnlock(void* mutex) try {
    RecursiveMutex* m = KnownMutex(mutex);
    if (!m) return DBIERR_INVALIDPARAM;
    return m->Unlock() ? DBIERR_NONE : DBIERR_INVALIDPARAM;
} catch (...) {
    return ExportFault();
}

// The owner is 0 for free, 1 for the caller and 2 for another thread.
ULX_CORE(DBIResult) UlxTestMutexState(void* mutex, std::uint32_t* owner, std::uint32_t* depth) try {
    RecursiveMutex* m = KnownMutex(mutex);
    if (!m || !owner || !depth) return DBIERR_INVALIDPARAM;
    *owner = m->HeldByCaller() ? 1 : (m->Held() ? 2 : 0);
    *depth = m->Depth();
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
