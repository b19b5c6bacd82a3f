#include "UTLMEM.h"

#include "DBGTRACE.h"
#include "UTLASERT.h"

namespace {

constexpr UINT IDS_HEAPMIN = 16656;
constexpr ULONG kFreesPerCompaction = 4096;

ULONG cFrees = 0;

HANDLE Heap() {
    static const HANDLE hHeap = HeapCreate(0, 0, 0);
    return hHeap;
}

// Gives unused heap memory back to the system; live blocks never move.
void CompactHeap(UINT idFunction) {
    if (DbgModuleOn(MOD_UTLMEM)) DbgTraceStrings(1, MOD_UTLMEM, idFunction, IDS_HEAPMIN);
    HeapCompact(Heap(), 0);
}

} // namespace

void* UTLMemAlloc(ULONG cb, LONG fZero) {
    DBG_FUNCTION(MOD_UTLMEM, FN_UTLMemAlloc);
    const DWORD dwFlags = fZero == 1 ? HEAP_ZERO_MEMORY : 0;
    void* lpv = HeapAlloc(Heap(), dwFlags, cb);
    if (!lpv) {
        CompactHeap(FN_UTLMemAlloc);
        lpv = HeapAlloc(Heap(), dwFlags, cb);
    }
    UTL_ASSERT(fZero == 0 || fZero == 1);
    return lpv;
}

void UTLMemFree(void* lpv) {
    DBG_FUNCTION(MOD_UTLMEM, FN_UTLMemFree);
    UTL_CHECK(lpv);
    HeapFree(Heap(), 0, lpv);
    if (++cFrees < kFreesPerCompaction) return;
    cFrees = 0;
    CompactHeap(FN_UTLMemFree);
}

void* UTLMemReAlloc(void* lpv, ULONG cb) {
    DBG_FUNCTION(MOD_UTLMEM, FN_UTLMemReAlloc);
    UTL_CHECK(lpv && cb != 0, nullptr);
    void* lpvNew = HeapReAlloc(Heap(), 0, lpv, cb);
    if (!lpvNew) {
        CompactHeap(FN_UTLMemReAlloc);
        lpvNew = HeapReAlloc(Heap(), 0, lpv, cb);
    }
    return lpvNew;
}
