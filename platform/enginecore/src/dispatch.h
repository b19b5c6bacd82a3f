// Calling one entry of the top cursor object under a use of it: the slot calls and the public
// cursor calls both reach their entry this way, without one calling the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core.h"
#include "handles.h"

namespace ulx {

// Calls per slot always (plain counters, trivially destroyed, so that a call counts with one
// increment); per object only once a test has reset the counters, so that a long run does not
// keep an entry for every cursor it ever saw.
extern std::atomic<std::uint32_t> slotCalls[CURSOR_SLOTS];
extern std::atomic<bool> countPerObject;
// Counts a call of the slot on the object, for the test interface.
void CountPerObject(const CursorObj* o, std::uint32_t slot);

inline void CountCall(const CursorObj* o, std::uint32_t slot) {
    slotCalls[slot].fetch_add(1, std::memory_order_relaxed);
    if (countPerObject.load(std::memory_order_relaxed)) CountPerObject(o, slot);
}

inline constexpr std::uint32_t kCloseSlot = offsetof(CursorTable, CloseCursor) / sizeof(void*);

// Calls one entry of the top object under a use of it the caller holds; a close first waits
// until no other thread is inside a call on it.
template <typename Entry, typename... Args>
DBIResult DispatchHeld(HandleUse& use, std::uint32_t slot, const char* name, CursorObj* o,
                       Args... args) {
    if (!use || !o->table) return DBIERR_INVALIDPARAM;
    if (slot == kCloseSlot && !use.Retire()) return DBIERR_INVALIDPARAM;
    CountCall(o, slot);
    Entry fn; // the table is packed: read the entry bytewise
    std::memcpy(&fn, reinterpret_cast<const std::uint8_t*>(o->table) + slot * sizeof fn, sizeof fn);
    const DBIResult rc = fn ? fn(o, args...) : DBIERR_NOTSUPPORTED;
    LogCall("cursor", name, o, rc);
    return rc;
}

// Checks the handle and calls one entry of the top object, holding a use of it for the call.
template <typename Entry, typename... Args>
DBIResult Dispatch(std::uint32_t slot, const char* name, CursorObj* o, Args... args) {
    HandleUse use(o, OBJ_CURSOR);
    return DispatchHeld<Entry>(use, slot, name, o, args...);
}

// Dispatch to the entry of a cursor table member, by its name.
#define ULX_DISPATCH(name, ...)                                                                    \
    ::ulx::Dispatch<decltype(CursorTable::name)>(offsetof(CursorTable, name) / sizeof(void*),      \
                                                 #name, __VA_ARGS__)

} // namespace ulx
