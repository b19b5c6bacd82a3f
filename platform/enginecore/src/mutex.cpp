// The engine-wide mutex and the recursive locks the core guards its own structures with.
#include <chrono>

#include "core.h"
#include "ulmex_test.h"

namespace ulx {

bool RecursiveMutex::Lock(std::uint32_t timeoutMs) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(guard_);
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return true;
    }
    const auto free = [this] { return depth_ == 0; };
    if (timeoutMs == 0) {
        released_.wait(lock, free);
    } else if (!released_.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) {
        return false;
    }
    owner_ = me;
    depth_ = 1;
    return true;
}

bool RecursiveMutex::Unlock() {
    std::unique_lock lock(guard_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
        owner_ = {};
        lock.unlock();
        released_.notify_one();
    }
    return true;
}

bool RecursiveMutex::HeldByCaller() const {
    std::lock_guard lock(guard_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
}

bool RecursiveMutex::Held() const {
    std::lock_guard lock(guard_);
    return depth_ > 0;
}

std::uint32_t RecursiveMutex::Depth() const {
    std::lock_guard lock(guard_);
    return depth_;
}

std::uint32_t RecursiveMutex::ReleaseAll() {
    std::unique_lock lock(guard_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
    const std::uint32_t depth = depth_;
    depth_ = 0;
    owner_ = {};
    lock.unlock();
    released_.notify_one();
    return depth;
}

void RecursiveMutex::Reacquire(std::uint32_t depth) {
    if (depth == 0) return;
    Lock();
    std::lock_guard held(guard_);
    depth_ = depth;
}

RecursiveMutex& EngineMutex() {
    static RecursiveMutex mutex;
    return mutex;
}

namespace {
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

ULX_CORE(DBIResult) UlxTestMutexState(void* mutex, std::uint32_t* owner, std::uint32_t* depth) try {
    RecursiveMutex* m = KnownMutex(mutex);
    if (!m || !owner || !depth) return DBIERR_INVALIDPARAM;
    *owner = m->HeldByCaller() ? 1 : (m->Held() ? 2 : 0);
    *depth = m->Depth();
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
