// The objects the core has handed out (drivers, databases, cursors), by address and kind.
// Every handle a caller passes is looked up here before the core reads through it, so that a
// closed, freed, made-up or foreign handle answers 0x2702 instead of reaching freed memory; and
// a call holds a use of its object, so that a close from another thread waits for it to end.
#pragma once

#include <cstdint>

namespace ulx {

struct HandleEntry;

// Registers an object the core made in a block AllocateObjectBlock gave; it stays known until
// the block is freed.
void RegisterHandle(const void* object, std::uint32_t kind);
// Forgets an object whose block is being freed (calls still in it finish on their entry);
// false when it was not one.
bool ForgetHandle(const void* object);
// Whether object is a live, not closing, object of the kind; reads nothing through it.
bool LiveHandle(const void* object, std::uint32_t kind);

// A use of a live object of a kind for the scope; false when the handle is not one, or closing.
// Uses live on the stack, so a thread's uses end in the reverse order of their start.
class HandleUse {
public:
    // orKind: a second kind the object may be of (0 for none); Kind() tells which it is.
    HandleUse(const void* object, std::uint32_t kind, std::uint32_t orKind = 0);
    ~HandleUse();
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
