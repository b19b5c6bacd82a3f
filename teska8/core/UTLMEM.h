// The address book's heap.
#pragma once

#include <windows.h>

// A block of cb bytes, zero-filled when fZero is 1 (0 leaves it as the heap gives it), or null
// after one compaction of the heap; raises nothing: the caller reports tight memory.
void* UTLMemAlloc(ULONG cb, LONG fZero);
// Frees a block of UTLMemAlloc or UTLMemReAlloc; a null one is refused.
void UTLMemFree(void* lpv);
// The block resized to cb bytes (it may move), or null with the block left as it was.
void* UTLMemReAlloc(void* lpv, ULONG cb);
