// The address book's heap.
#pragma once

#include <windows.h>

// fZero: 1 fills the block with zeros, 0 leaves it as the heap gives it.
void* UTLMemAlloc(ULONG cb, LONG fZero);
void UTLMemFree(void* lpv);
void* UTLMemReAlloc(void* lpv, ULONG cb);
