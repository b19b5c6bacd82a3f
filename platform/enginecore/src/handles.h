// The objects the core has handed out (drivers, databases, cursors), by address and kind.
// Every handle a caller passes is looked up here before the core reads through it, so that a
// closed, freed, made-up or foreign handle answers 0x2702 instead of reaching freed memory; and
// a call holds a use of its object, so that a close from another thread waits for it to end. A
// use at one of the last two objects the thread used is taken inline, without the registry.
#pragma once

#include <atomic>
#include <cstdint>

#include "core.h"

namespace ulx {

// Registers an object the core made in a block AllocateObjectBlock gave; it stays known until
// the block is freed.
void RegisterHandle(const void* object, std::uint32_t kind);
// Forgets an object whose block is being freed (calls still in it finish on their entry);
// false when it was not one.
bool ForgetHandle(const void* object);
// Whether object is a live, not closing, object of the kind; reads nothing through it.
bool LiveHandle(const void* object, std::uint32_t kind);

// --- what a use does inline (every call of the core takes one); the registry is in handles.cpp

class HandleUse;

// A slot of the registry. Slots never move nor go, so that a thread may take a use at a slot it
// used before without the registry's lock.
struct HandleEntry {
    static constexpr std::uint32_t kClosing = 1u << 31;   // new uses are refused
    static constexpr std::uint32_t kForgotten = 1u << 30; // the object's block went
    static constexpr std::uint32_t kUses = kForgotten - 1;
    std::atomic<std::uint32_t> state{0};
    // Set under the registry's lock before the slot is found; read without it by a thread that
    // asks whether a slot it used before is still its object's.
    std::atomic<std::uint32_t> kind{0};
    // The object while it is registered, null once forgotten; set after kind.
    std::atomic<const void*> object{nullptr};
};

// Whether a slot's object is of either kind.
inline bool OfKind(const HandleEntry* e, std::uint32_t kind, std::uint32_t orKind) {
    const std::uint32_t k = e->kind.load(std::memory_order_relaxed);
    return k == kind || (orKind != 0 && k == orKind);
}

// One more use of a slot unless its object is closing or gone.
inline bool TakeUse(HandleEntry* e) {
    std::uint32_t state = e->state.load(std::memory_order_relaxed);
    do {
        if (state & (HandleEntry::kClosing | HandleEntry::kForgotten)) return false;
    } while (!e->state.compare_exchange_weak(state, state + 1));
    return true;
}

// What the end of a use owes a slot whose object is closing or gone (out of line, so that the
// end of every other use stays a decrement and a test).
void Drained(HandleEntry* e, std::uint32_t was);

// One use less.
inline void Unuse(HandleEntry* e) {
    const std::uint32_t was = e->state.fetch_sub(1, std::memory_order_release);
    if (was & (HandleEntry::kForgotten | HandleEntry::kClosing)) Drained(e, was);
}

// The slots of the last two objects the calling thread used, the latest first.
struct RecentSlot {
    const void* object = nullptr;
    HandleEntry* entry = nullptr;
};
extern ULX_HOT_TLS thread_local RecentSlot recentSlots[2];

// A use of a slot the thread used before, if it still is the object's. The use is taken before
// the slot's object is read: a forget clears the object before it marks the slot, so either it
// counts this use or this check sees the object gone (and a slot that moved on to another
// object shows that one).
inline HandleEntry* UseRecent(const void* object, std::uint32_t kind, std::uint32_t orKind) {
    for (const RecentSlot& s : recentSlots) {
        if (s.object != object) continue;
        HandleEntry* e = s.entry;
        if (!TakeUse(e)) return nullptr;
        if (e->object.load() == object && OfKind(e, kind, orKind)) return e;
        Unuse(e);
        return nullptr;
    }
    return nullptr;
}

// The slot of a live object of either kind from the registry, with one more use unless it is
// closing; null otherwise.
HandleEntry* UseListed(const void* object, std::uint32_t kind, std::uint32_t orKind);

// The calling thread's innermost use; each links to the one it is inside.
extern ULX_HOT_TLS thread_local const HandleUse* innermostUse;

// A use of a live object of a kind for the scope; false when the handle is not one, or closing.
// Uses live on the stack, so a thread's uses end in the reverse order of their start.
class HandleUse {
public:
    // orKind: a second kind the object may be of (0 for none); Kind() tells which it is.
    HandleUse(const void* object, std::uint32_t kind, std::uint32_t orKind = 0) : object_(object) {
        if (!object) return;
        entry_ = UseRecent(object, kind, orKind);
        if (!entry_) entry_ = UseListed(object, kind, orKind);
        if (!entry_) return;
        outer_ = innermostUse;
        innermostUse = this;
    }
    ~HandleUse() {
        if (!entry_) return;
        innermostUse = outer_;
        Unuse(entry_);
    }
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;
    explicit operator bool() const { return entry_ != nullptr; }
    // The kind of the object in use; 0 without a use.
    std::uint32_t Kind() const;

    // Marks the object closing, so that new calls on it are refused, and waits until no other
    // thread is inside a call on it. False (nothing changed) when the calling thread is itself
    // inside another call on the object, which a close would pull from under it.
    bool Retire();
    // Takes a retired object back into service (a cursor whose database closed stays a husk).
    void Reinstate();

private:
    const void* object_;
    HandleEntry* entry_ = nullptr;     // its slot, held until the last use ends
    const HandleUse* outer_ = nullptr; // the calling thread's use before this one
};

} // namespace ulx
