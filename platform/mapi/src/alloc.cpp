#include "alloc.h"

#include <mapiutil.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "runtime.h"

namespace mapistub {
namespace {

struct Block {
    size_t size = 0;
    void* root = nullptr; // null for a root
    void* nextChained = nullptr;
};

// Every live block, so that a foreign pointer is recognised without touching it.
std::unordered_map<void*, Block>& Blocks() {
    static std::unordered_map<void*, Block> blocks;
    return blocks;
}

void* RawAlloc(size_t size) {
    // 8-byte alignment: malloc on this platform aligns to 8 at least.
    void* p = std::calloc(1, size ? size : 1);
    return p;
}

} // namespace

void* AllocRoot(size_t size) {
    if (Fault("MAPIAllocateBuffer")) return nullptr;
    void* p = RawAlloc(size);
    if (!p) return nullptr;
    Guard guard(StateLock());
    Blocks()[p] = Block{size, nullptr, nullptr};
    Counters().liveBuffers++;
    Counters().liveBufferBytes += ULONG(size);
    return p;
}

void* AllocMore(size_t size, void* object) {
    Guard guard(StateLock());
    auto it = Blocks().find(object);
    if (it == Blocks().end()) return nullptr;
    void* root = it->second.root ? it->second.root : object;
    void* p = RawAlloc(size);
    if (!p) return nullptr;
    Block& rootBlock = Blocks()[root];
    Blocks()[p] = Block{size, root, rootBlock.nextChained};
    rootBlock.nextChained = p;
    Counters().liveBufferBytes += ULONG(size);
    return p;
}

void* Arena::Take(size_t size) {
    void* p = next_;
    next_ += Align8(size);
    return p;
}

static ULONG FreeRoot(void* p) {
    Guard guard(StateLock());
    auto it = Blocks().find(p);
    if (it == Blocks().end() || it->second.root) {
        Counters().badFrees++;
        Log("MAPIFreeBuffer(" + HexBytes(&p, sizeof p) + ") bad free");
        return 0;
    }
    void* chained = it->second.nextChained;
    Counters().liveBuffers--;
    Counters().liveBufferBytes -= ULONG(it->second.size);
    Blocks().erase(it);
    std::free(p);
    while (chained) {
        auto link = Blocks().find(chained);
        void* next = link->second.nextChained;
        Counters().liveBufferBytes -= ULONG(link->second.size);
        Blocks().erase(link);
        std::free(chained);
        chained = next;
    }
    return 0;
}

} // namespace mapistub

using namespace mapistub;

extern "C" SCODE WINAPI MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer) {
    if (!lppBuffer) return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = AllocRoot(cbSize);
    return *lppBuffer ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

extern "C" SCODE WINAPI MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) {
    if (!lppBuffer || !lpObject) return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = AllocMore(cbSize, lpObject);
    return *lppBuffer ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

extern "C" ULONG WINAPI MAPIFreeBuffer(LPVOID lpBuffer) {
    return lpBuffer ? FreeRoot(lpBuffer) : 0;
}

extern "C" void WINAPI FreeProws(LPSRowSet lpRows) {
    if (!lpRows) return;
    for (ULONG i = 0; i < lpRows->cRows; ++i) MAPIFreeBuffer(lpRows->aRow[i].lpProps);
    MAPIFreeBuffer(lpRows);
}

extern "C" int WINAPI MNLS_lstrlenW(LPCWSTR lpString) {
    int n = 0;
    while (lpString && lpString[n]) ++n;
    return n;
}
