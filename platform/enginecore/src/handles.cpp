// The handle registry: a map from address to entry under a reader-writer lock; each entry counts
// the calls inside its object, and the calling thread's own uses are kept per thread, so that a
// close can tell its own outer calls from another thread's.
#include "handles.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core.h"

namespace ulx {

struct HandleEntry {
    std::uint32_t kind;
    std::mutex lock; // guards what follows
    std::condition_variable idle;
    std::uint32_t uses = 0;
    bool closing = false;
};

namespace {

struct Registry {
    std::shared_mutex lock;
    std::unordered_map<const void*, std::shared_ptr<HandleEntry>> live;
};

Registry& Handles() {
    static Registry* instance = new Registry; // outlives every static that closes at exit
    return *instance;
}

// The calling thread's uses, innermost last: a thread rarely holds more than a few.
thread_local std::vector<const void*> ownUses;

std::uint32_t OwnUsesOf(const void* object) {
    return static_cast<std::uint32_t>(std::count(ownUses.begin(), ownUses.end(), object));
}

std::shared_ptr<HandleEntry> Find(const void* object) {
    Registry& r = Handles();
    std::shared_lock lock(r.lock);
    const auto it = r.live.find(object);
    return it == r.live.end() ? nullptr : it->second;
}

} // namespace

void RegisterHandle(const void* object, std::uint32_t kind) {
    auto entry = std::make_shared<HandleEntry>();
    entry->kind = kind;
    Registry& r = Handles();
    {
        std::unique_lock lock(r.lock);
        r.live[object] = std::move(entry);
    }
    MarkObjectBlock(object);
}

bool ForgetHandle(const void* object) {
    Registry& r = Handles();
    {
        std::shared_lock lock(r.lock); // most blocks freed are no objects
        if (!r.live.count(object)) return false;
    }
    std::unique_lock lock(r.lock);
    return r.live.erase(object) != 0;
}

bool LiveHandle(const void* object, std::uint32_t kind) {
    const auto entry = Find(object);
    if (!entry || entry->kind != kind) return false;
    std::lock_guard lock(entry->lock);
    return !entry->closing;
}

HandleUse::HandleUse(const void* object, std::uint32_t kind) : object_(object) {
    if (!object) return;
    auto entry = Find(object);
    if (!entry || entry->kind != kind) return;
    {
        std::lock_guard lock(entry->lock);
        if (entry->closing) return;
        ++entry->uses;
    }
    ownUses.push_back(object);
    entry_ = std::move(entry);
}

HandleUse::~HandleUse() {
    if (!entry_) return;
    const auto own = std::find(ownUses.rbegin(), ownUses.rend(), object_);
    ownUses.erase(std::next(own).base());
    std::lock_guard lock(entry_->lock);
    --entry_->uses;
    if (entry_->closing) entry_->idle.notify_all(); // only a closing object has a waiter (Retire)
}

bool HandleUse::Retire() {
    if (!entry_) return false;
    const std::uint32_t own = OwnUsesOf(object_);
    if (own > 1) return false;
    std::unique_lock lock(entry_->lock);
    entry_->closing = true;
    entry_->idle.wait(lock, [&] { return entry_->uses == own; });
    return true;
}

void HandleUse::Reinstate() {
    if (!entry_) return;
    std::lock_guard lock(entry_->lock);
    entry_->closing = false;
}

} // namespace ulx
