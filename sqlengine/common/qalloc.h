// Memory of the query engine: every block comes zero-filled from the engine core's heap, and a
// block the core cannot give is raised as 0x2501, never returned.
#pragma once

#include <cstddef>

namespace sqlengine {

// A zero-filled block of at least one byte that the caller frees with FreeMem; raises 0x2501
// when the core has no memory (or the size does not fit its 32-bit sizes).
void* AllocZeroed(std::size_t size);
// Gives a block of AllocZeroed back; null is ignored.
void FreeMem(void* block);

// Base of every engine object: allocated through AllocZeroed, so it starts zero-filled.
struct QAllocated {
    static void* operator new(std::size_t size) { return AllocZeroed(size); }
    static void* operator new[](std::size_t size) { return AllocZeroed(size); }
    static void operator delete(void* block) { FreeMem(block); }
    static void operator delete[](void* block) { FreeMem(block); }
};

} // namespace sqlengine
