// The handle registry: a table from address to slot under a spin lock (a look-up is a probe or
// two), each slot's uses and closing mark in one atomic word. The calling thread's own uses are
// chained per thread, so that a close can tell its own outer calls from another thread's. A slot
// whose object was forgotten while calls were inside it is taken back by the last of them, so
// that a slot never serves a new object while an old use still holds it. Each thread remembers
// the slots of the last two objects it used, and takes a use there (or tells whether the object
// is live) without the registry's lock: the slot names its object until it is forgotten, which a
// use checks after taking it.
#include "handles.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "addressset.h"
#include "core.h"
#include "spinlock.h"

namespace ulx {
namespace {

struct Registry {
    SpinLock lock; // guards what follows
    AddressMap<HandleEntry*> live;
    std::vector<std::unique_ptr<HandleEntry[]>> chunks; // slots never move nor go
    std::vector<HandleEntry*> spare; // room for every slot, so that a slot's return allocates
                                     // nothing
    // A close waits here for the calls inside its object to end.
    std::mutex drainLock;
    std::condition_variable drained;

    static constexpr std::size_t kChunk = 256;
    // A free slot, cleared (throws std::bad_alloc, the registry as it was).
    HandleEntry* TakeSlot() {
        if (spare.empty()) {
            spare.reserve((chunks.size() + 1) * kChunk);
            chunks.reserve(chunks.size() + 1);
            chunks.push_back(std::make_unique<HandleEntry[]>(kChunk));
            for (std::size_t i = kChunk; i-- > 0;) spare.push_back(&chunks.back()[i]);
        }
        HandleEntry* e = spare.back();
        spare.pop_back();
        e->state.store(0, std::memory_order_relaxed);
        return e;
    }
    // A slot whose object goes: no use is taken on it from now on, and it is free once the uses
    // inside it have ended (the last of them hands it back then).
    void Vacate(HandleEntry* e) {
        e->object.store(nullptr);
        const std::uint32_t was = e->state.fetch_or(HandleEntry::kForgotten);
        if ((was & HandleEntry::kUses) == 0) spare.push_back(e);
    }
};

Registry& Handles() {
    static Registry* instance = new Registry; // outlives every static that closes at exit
    return *instance;
}

// Whether a recent slot no longer is its object's (a closed cursor's, say), or was never used.
bool Gone(const RecentSlot& s) {
    return !s.entry || s.entry->object.load(std::memory_order_relaxed) != s.object;
}

} // namespace

ULX_HOT_TLS thread_local const HandleUse* innermostUse = nullptr;
ULX_HOT_TLS thread_local RecentSlot recentSlots[2];

// The last use of a forgotten object hands its slot back, and a closer waiting for the uses to
// drain is woken.
void Drained(HandleEntry* e, std::uint32_t was) {
    if ((was & HandleEntry::kForgotten) && (was & HandleEntry::kUses) == 1) {
        Registry& r = Handles();
        std::lock_guard lock(r.lock);
        r.spare.push_back(e);
        return;
    }
    if (!(was & HandleEntry::kClosing)) return; // only a closing object has a waiter (Retire)
    Registry& r = Handles();
    { std::lock_guard lock(r.drainLock); } // a waiter is either waiting or yet to look
    r.drained.notify_all();
}

HandleEntry* UseListed(const void* object, std::uint32_t kind, std::uint32_t orKind) {
    Registry& r = Handles();
    std::lock_guard lock(r.lock);
    const std::size_t at = r.live.Locate(object);
    if (at == AddressMap<HandleEntry*>::kAbsent) return nullptr;
    HandleEntry* e = r.live.ValueAt(at);
    if (!OfKind(e, kind, orKind) || !TakeUse(e)) return nullptr;
    // The slot first before moves second unless it was the object's or is gone: a statement's
    // new cursor takes the place of the last statement's closed one, not of a live one.
    RecentSlot& first = recentSlots[0];
    if (first.object != object && !Gone(first)) recentSlots[1] = first;
    first = {object, e};
    return e;
}

void RegisterHandle(const void* object, std::uint32_t kind) {
    Registry& r = Handles();
    std::lock_guard lock(r.lock);
    HandleEntry* e = r.TakeSlot();
    e->kind.store(kind, std::memory_order_relaxed);
    try {
        r.live.Insert(object, e);
    } catch (...) {
        r.Vacate(e);
        throw;
    }
    e->object.store(object);
}

bool ForgetHandle(const void* object) {
    Registry& r = Handles();
    std::lock_guard lock(r.lock);
    const std::size_t at = r.live.Locate(object);
    if (at == AddressMap<HandleEntry*>::kAbsent) return false;
    HandleEntry* e = r.live.ValueAt(at);
    r.live.EraseAt(at);
    r.Vacate(e);
    return true;
}

bool LiveHandle(const void* object, std::uint32_t kind) {
    const auto live = [kind](const HandleEntry* e) {
        return e->kind.load(std::memory_order_relaxed) == kind &&
               !(e->state.load(std::memory_order_relaxed) & HandleEntry::kClosing);
    };
    if (!object) return false; // the slots no object used yet hold null
    for (const RecentSlot& s : recentSlots)
        if (s.object == object && s.entry->object.load() == object) return live(s.entry);
    Registry& r = Handles();
    std::lock_guard lock(r.lock);
    const std::size_t at = r.live.Locate(object);
    return at != AddressMap<HandleEntry*>::kAbsent && live(r.live.ValueAt(at));
}

std::uint32_t HandleUse::Kind() const {
    // set before the slot was found, never changed in use
    return entry_ ? entry_->kind.load(std::memory_order_relaxed) : 0;
}

bool HandleUse::Retire() {
    if (!entry_) return false;
    std::uint32_t own = 0;
    for (const HandleUse* u = innermostUse; u; u = u->outer_) own += u->object_ == object_;
    if (own > 1) return false;
    const std::uint32_t was = entry_->state.fetch_or(HandleEntry::kClosing);
    if ((was & HandleEntry::kUses) == own) return true; // no other thread inside: no wait
    Registry& r = Handles();
    std::unique_lock lock(r.drainLock);
    r.drained.wait(lock, [&] {
        return (entry_->state.load(std::memory_order_acquire) & HandleEntry::kUses) == own;
    });
    return true;
}

void HandleUse::Reinstate() {
    if (entry_) entry_->state.fetch_and(~HandleEntry::kClosing, std::memory_order_acq_rel);
}

} // namespace ulx
