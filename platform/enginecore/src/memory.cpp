// The core's heap. Every block carries a header with its size, the allocating module's tag and
// guard words before and after the data, so that frees of foreign or damaged blocks are caught.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "core.h"
#include "ulmex_test.h"

namespace ulx {
namespace {

constexpr std::uint32_t BLOCK_MAGIC = 0x4B4C4255; // "UBLK"
constexpr std::uint32_t FRONT_GUARD = 0xFDFDFDFD;
constexpr std::uint32_t BACK_GUARD = 0xFEFEFEFE;
constexpr std::uint32_t MAX_BLOCK = 0x7FFF0000;

enum class Kind : std::uint8_t { normal = 1, swap = 2 };

// 32 bytes, so that the data keeps the 16-byte alignment of the system heap.
struct BlockHeader {
    std::uint32_t magic;
    std::uint32_t size;
    std::uint32_t serial;
    std::uint16_t tag;
    Kind kind;
    std::uint8_t reserved1;
    std::uint32_t reserved2[3];
    std::uint32_t frontGuard;
};
static_assert(sizeof(BlockHeader) == 32);

struct TagCount {
    std::string name;
    std::uint32_t blocks = 0;
    std::uint32_t bytes = 0;
};

struct Heap {
    std::mutex lock;
    std::unordered_set<void*> live;
    std::vector<TagCount> tags{TagCount{"core"}};
    std::uint32_t serial = 0;
    std::uint32_t faults = 0;
    std::uint32_t failCountdown = 0;
    std::uint32_t failMinSize = 0;
    int failTag = -1; // -1: any tag
};

Heap& heap() {
    static Heap* instance = new Heap; // outlives every static that frees at exit
    return *instance;
}

thread_local std::uint16_t currentTag = 0;

BlockHeader* headerOf(void* data) {
    return static_cast<BlockHeader*>(data) - 1;
}
void* dataOf(BlockHeader* header) {
    return header + 1;
}

bool backGuardIntact(BlockHeader* h) {
    std::uint32_t guard;
    std::memcpy(&guard, static_cast<char*>(dataOf(h)) + h->size, sizeof guard);
    return guard == BACK_GUARD;
}

bool intact(BlockHeader* h) {
    return h->magic == BLOCK_MAGIC && h->frontGuard == FRONT_GUARD && backGuardIntact(h);
}

std::uint16_t tagIndex(Heap& hp, const char* name) {
    for (std::size_t i = 0; i < hp.tags.size(); ++i)
        if (hp.tags[i].name == name) return static_cast<std::uint16_t>(i);
    hp.tags.push_back(TagCount{name});
    return static_cast<std::uint16_t>(hp.tags.size() - 1);
}

// Whether fault injection refuses this allocation; called with the heap locked.
bool injectedFailure(Heap& hp, std::uint32_t size) {
    if (hp.failTag >= 0 && hp.failTag != currentTag) return false;
    if (hp.failMinSize != 0 && size >= hp.failMinSize) return true;
    if (hp.failCountdown != 0 && --hp.failCountdown == 0) return true;
    return false;
}

void finish(BlockHeader* h, std::uint32_t size) {
    h->size = size;
    h->frontGuard = FRONT_GUARD;
    const std::uint32_t guard = BACK_GUARD;
    std::memcpy(static_cast<char*>(dataOf(h)) + size, &guard, sizeof guard);
}

void count(Heap& hp, BlockHeader* h, int sign) {
    TagCount& t = hp.tags[h->tag];
    t.blocks += static_cast<std::uint32_t>(sign);
    t.bytes += static_cast<std::uint32_t>(sign) * h->size;
}

void* allocate(std::uint32_t size, Kind kind, bool zero) {
    if (size > MAX_BLOCK) return nullptr;
    Heap& hp = heap();
    {
        std::lock_guard lock(hp.lock);
        if (injectedFailure(hp, size)) return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size + 4));
    if (!h) return nullptr;
    std::memset(h, 0, sizeof *h);
    if (zero) std::memset(dataOf(h), 0, size);
    h->magic = BLOCK_MAGIC;
    h->kind = kind;
    h->tag = currentTag;
    finish(h, size);
    std::lock_guard lock(hp.lock);
    try {
        hp.live.insert(dataOf(h));
    } catch (const std::bad_alloc&) {
        std::free(h);
        return nullptr;
    }
    h->serial = ++hp.serial;
    count(hp, h, +1);
    return dataOf(h);
}

// Takes a block out of the live set; answers null (and logs a fault) for a foreign or damaged
// block, which is then left alone.
BlockHeader* release(void* data) {
    Heap& hp = heap();
    std::lock_guard lock(hp.lock);
    auto it = hp.live.find(data);
    if (it == hp.live.end() || !intact(headerOf(data))) {
        ++hp.faults;
        return nullptr;
    }
    hp.live.erase(it);
    BlockHeader* h = headerOf(data);
    count(hp, h, -1);
    return h;
}

void releaseAndFree(void* data) {
    if (!data) return;
    if (BlockHeader* h = release(data)) {
        h->magic = 0;
        std::free(h);
    }
}

void* reallocate(void* data, std::uint32_t size) {
    if (!data) return allocate(size, Kind::normal, false);
    if (size > MAX_BLOCK) return nullptr;
    Heap& hp = heap();
    {
        std::lock_guard lock(hp.lock);
        if (injectedFailure(hp, size)) return nullptr;
    }
    BlockHeader* h = release(data);
    if (!h) return nullptr;
    auto* moved = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size + 4));
    const bool grown = moved != nullptr;
    if (grown)
        finish(moved, size);
    else
        moved = h; // the old block stays valid and live
    std::lock_guard lock(hp.lock);
    hp.live.insert(dataOf(moved));
    count(hp, moved, +1);
    return grown ? dataOf(moved) : nullptr;
}

} // namespace

MemTagScope::MemTagScope(const char* tag) : saved_(currentTag) {
    Heap& hp = heap();
    std::lock_guard lock(hp.lock);
    currentTag = tagIndex(hp, tag);
}

MemTagScope::~MemTagScope() {
    currentTag = saved_;
}

} // namespace ulx

using namespace ulx;

ULX_CORE(void*) _OsMalloc(std::uint32_t size) {
    return allocate(size, Kind::normal, false);
}

ULX_CORE(void*) _OsCalloc(std::uint32_t count, std::uint32_t size) {
    const std::uint64_t total = std::uint64_t{count} * size;
    if (total > MAX_BLOCK) return nullptr;
    return allocate(static_cast<std::uint32_t>(total), Kind::normal, true);
}

ULX_CORE(void*) _OsRealloc(void* block, std::uint32_t size) {
    return reallocate(block, size);
}

ULX_CORE(void) _OsFree(void* block) {
    if (releaseObjectBlock(block)) releaseAndFree(block);
}

ULX_CORE(void*) OsSwMalloc(std::uint32_t size) {
    return allocate(size, Kind::swap, false);
}

ULX_CORE(void) OsSwFree(void* block) {
    releaseAndFree(block);
}

ULX_CORE(DBIResult) UlxTestSetMemTag(const char* tag) {
    if (!tag || !*tag) return DBIERR_INVALIDPARAM;
    Heap& hp = heap();
    std::lock_guard lock(hp.lock);
    currentTag = tagIndex(hp, tag);
    return DBIERR_NONE;
}

ULX_CORE(DBIResult) UlxTestMemLive(const char* tag, std::uint32_t* blocks, std::uint32_t* bytes) {
    if (!blocks || !bytes) return DBIERR_INVALIDPARAM;
    Heap& hp = heap();
    std::lock_guard lock(hp.lock);
    *blocks = *bytes = 0;
    for (const TagCount& t : hp.tags) {
        if (tag && t.name != tag) continue;
        *blocks += t.blocks;
        *bytes += t.bytes;
    }
    return DBIERR_NONE;
}

ULX_CORE(std::uint32_t) UlxTestMemMark() {
    Heap& hp = heap();
    std::lock_guard lock(hp.lock);
    return hp.serial;
}

ULX_CORE(DBIResult)
UlxTestMemLeaks(std::uint32_t mark, std::uint32_t* blocks, std::uint32_t* bytes) {
    if (!blocks || !bytes) return DBIERR_INVALIDPARAM;
    Heap& hp = heap();
    std::lock_guard lock(hp.lock);
    *blocks = *bytes = 0;
    for (void* data : hp.live) {
        const BlockHeader* h = headerOf(data);
        if (h->serial <= mark) continue;
        ++*blocks;
        *bytes += h->size;
    }
    return DBIERR_NONE;
}

ULX_CORE(DBIResult) UlxTestFailAlloc(std::uint32_t nth, std::uint32_t minSize, const char* tag) {
    Heap& hp = heap();
    std::lock_guard lock(hp.lock);
    hp.failCountdown = nth;
    hp.failMinSize = minSize;
    hp.failTag = tag ? tagIndex(hp, tag) : -1;
    return DBIERR_NONE;
}

ULX_CORE(std::uint32_t) UlxTestMemCheck() {
    Heap& hp = heap();
    std::lock_guard lock(hp.lock);
    std::uint32_t damaged = 0;
    for (void* data : hp.live)
        if (!intact(headerOf(data))) ++damaged;
    return damaged;
}

ULX_CORE(std::uint32_t) UlxTestMemFaults() {
    Heap& hp = heap();
    std::lock_guard lock(hp.lock);
    return hp.faults;
}
