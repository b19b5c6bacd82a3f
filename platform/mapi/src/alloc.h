// The MAPI allocator: root blocks with chained blocks, counted for the leak checks.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <cstddef>

namespace mapistub {

// A root block or nullptr when the allocator refuses (fault switch).
void* AllocRoot(size_t size);
// A block freed together with the root that `object` belongs to.
void* AllocMore(size_t size, void* object);

// A bump arena inside one root block, 8-byte aligned pieces.
class Arena {
public:
    explicit Arena(BYTE* base) : next_(base) {}
    void* Take(size_t size);

private:
    BYTE* next_;
};

inline size_t Align8(size_t size) {
    return (size + 7) & ~size_t(7);
}

} // namespace mapistub
