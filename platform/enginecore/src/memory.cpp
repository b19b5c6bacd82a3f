// The core's heap. Every block carries a header with its size, the allocating module's tag and
// guard words before and after the data, so that frees of foreign or damaged blocks are caught.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "addressset.h"
#include "core.h"
#include "spinlock.h"
#include "ulmex_test.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ULX_ASAN)
#define ULX_ASAN 1
#endif
#ifdef ULX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace ulx {
namespace {

constexpr std::uint32_t kBlockMagic = 0x4B4C4255; // "UBLK"
constexpr std::uint32_t kFrontGuard = 0xFDFDFDFD;
constexpr std::uint32_t kBackGuard = 0xFEFEFEFE;
constexpr std::uint32_t kMaxBlock = 0x7FFF0000;

enum class Kind : std::uint8_t { kNormal = 1, kSwap = 2 };
constexpr std::uint8_t kObjectBlock = 1; // the block holds an object the core hands out

// 32 bytes, so that the data keeps the 16-byte alignment of the system heap. The check word
// covers every other byte of the header, so that a stray write anywhere in it is found.
struct BlockHeader {
    std::uint32_t magic;
    std::uint32_t size;
    std::uint32_t serial;
    std::uint16_t tag;
    Kind kind;
    std::uint8_t flags;
    std::uint32_t check;
    std::uint32_t reserved2[2];
    std::uint32_t frontGuard;
};
static_assert(sizeof(BlockHeader) == 32);
static_assert(offsetof(BlockHeader, check) == 16);

// FNV-1a over the header's words but the check word: every step is one-to-one in the word and
// in the value before it, so a change of any one word changes the check. Words, not bytes: it
// runs on every allocation and every free.
std::uint32_t CheckOf(const BlockHeader* h) {
    constexpr std::size_t kWords = sizeof(BlockHeader) / 4;
    constexpr std::size_t kCheckWord = offsetof(BlockHeader, check) / 4;
    std::uint32_t words[kWords];
    std::memcpy(words, h, sizeof words);
    std::uint32_t v = 2166136261u;
    for (std::size_t i = 0; i < kWords; ++i)
        if (i != kCheckWord) v = (v ^ words[i]) * 16777619u;
    return v;
}
void Seal(BlockHeader* h) {
    h->check = CheckOf(h);
}

// Freed plain blocks of up to kLargest bytes wait here for the next allocation of their size
// class, which then skips the system heap. They are listed here, never linked through their own
// bytes, so that a write into a freed block cannot lead the heap astray; under the address
// sanitizer they are poisoned while they wait, so that a use after free is still reported.
// Small blocks have classes 16 bytes apart; above kLargestSmall four classes share each doubling
// (a block is at most a quarter larger than asked for), and only a few of each wait, so that an
// arena's large blocks, freed and asked for again with every statement, skip the system heap too.
class SpareBlocks {
public:
    static constexpr unsigned kSmallBits = 10, kLargeBits = 16;
    static constexpr std::uint32_t kLargestSmall = std::uint32_t{1} << kSmallBits;
    static constexpr std::uint32_t kLargest = std::uint32_t{1} << kLargeBits;

    // What to ask the system heap for, for a block of size data bytes: a block that may wait
    // here has the full size of its class.
    static std::size_t BytesFor(std::uint32_t size) {
        return sizeof(BlockHeader) + (size > kLargest ? size : ClassBytes(size)) + 4;
    }

    // A waiting block of size's class, or null.
    BlockHeader* Take(std::uint32_t size) {
        if (size > kLargest) return nullptr;
        Class& c = classes_[ClassOf(size)];
        if (c.count == 0) return nullptr;
        BlockHeader* h = c.blocks[--c.count];
#ifdef ULX_ASAN
        ASAN_UNPOISON_MEMORY_REGION(h, BytesFor(size));
#endif
        return h;
    }

    // Takes a freed block (its header still valid); false when its class is full or it is
    // too large, and the caller frees it.
    bool Keep(BlockHeader* h) {
        if (h->size > kLargest) return false;
        const std::uint32_t k = ClassOf(h->size);
        Class& c = classes_[k];
        if (c.count == (k < kSmallClasses ? kPerSmallClass : kPerLargeClass)) return false;
#ifdef ULX_ASAN
        ASAN_POISON_MEMORY_REGION(h, BytesFor(h->size));
#endif
        c.blocks[c.count++] = h;
        return true;
    }

private:
    static constexpr std::uint32_t kGrain = 16;
    static constexpr std::uint32_t kSmallClasses = kLargestSmall / kGrain + 1;
    static constexpr std::uint32_t kPerSmallClass = 64; // at most about 2 MB wait in all
    static constexpr std::uint32_t kPerLargeClass = 4;  // and about 1.6 MB of large blocks

    // For a large size: the doubling it lies in (2^(bits-1), 2^bits] and its quarter of it.
    static unsigned BitsOf(std::uint32_t size) {
        unsigned bits = kSmallBits + 1;
        while ((std::uint32_t{1} << bits) < size) ++bits;
        return bits;
    }
    static std::uint32_t QuarterOf(std::uint32_t size, unsigned bits) {
        const std::uint32_t step = std::uint32_t{1} << (bits - 3);
        return (size + step - 1) / step - 4; // 1 to 4
    }
    static std::uint32_t ClassOf(std::uint32_t size) {
        if (size <= kLargestSmall) return (size + kGrain - 1) / kGrain;
        const unsigned bits = BitsOf(size);
        return kSmallClasses + (bits - kSmallBits - 1) * 4 + QuarterOf(size, bits) - 1;
    }
    static std::uint32_t ClassBytes(std::uint32_t size) {
        if (size <= kLargestSmall) return ClassOf(size) * kGrain;
        const unsigned bits = BitsOf(size);
        return (QuarterOf(size, bits) + 4) << (bits - 3);
    }

    struct Class {
        BlockHeader* blocks[kPerSmallClass];
        std::uint32_t count = 0;
    };
    Class classes_[kSmallClasses + (kLargeBits - kSmallBits) * 4];
};

struct TagCount {
    std::string name;
    std::uint32_t blocks = 0;
    std::uint32_t bytes = 0;
};

// Freed object blocks wait this many frees of objects before they go back to the system heap.
constexpr std::size_t kQuarantine = 256;

// One lock for everything an allocation or a free touches.
struct Heap {
    SpinLock lock;   // held for a few dozen instructions at a time
    AddressSet live; // the data addresses of the live blocks
    SpareBlocks spare;
    BlockHeader* quarantine[kQuarantine] = {}; // a ring; next is the oldest
    std::size_t quarantineNext = 0;
    std::vector<TagCount> tags{TagCount{"core"}};
    std::uint32_t serial = 0;
    std::uint32_t faults = 0;
    std::atomic<bool> injecting{false}; // whether a test has asked for failures
    std::uint32_t failCountdown = 0;
    std::uint32_t failMinSize = 0;
    int failTag = -1; // -1: any tag
};

Heap& TheHeap() {
    static Heap* instance = new Heap; // outlives every static that frees at exit
    return *instance;
}

ULX_HOT_TLS thread_local std::uint16_t currentTag = 0;

BlockHeader* HeaderOf(void* data) {
    return static_cast<BlockHeader*>(data) - 1;
}
void* DataOf(BlockHeader* header) {
    return header + 1;
}

bool BackGuardIntact(BlockHeader* h) {
    std::uint32_t guard;
    std::memcpy(&guard, static_cast<char*>(DataOf(h)) + h->size, sizeof guard);
    return guard == kBackGuard;
}

// The size is trusted only once the header's check word holds.
bool Intact(BlockHeader* h) {
    return h->magic == kBlockMagic && h->frontGuard == kFrontGuard && h->check == CheckOf(h) &&
           BackGuardIntact(h);
}

std::uint16_t TagIndex(Heap& hp, const char* name) {
    for (std::size_t i = 0; i < hp.tags.size(); ++i)
        if (hp.tags[i].name == name) return static_cast<std::uint16_t>(i);
    hp.tags.push_back(TagCount{name});
    return static_cast<std::uint16_t>(hp.tags.size() - 1);
}

// Whether fault injection refuses this allocation; called with the heap locked.
bool InjectedFailure(Heap& hp, std::uint32_t size) {
    if (hp.failTag >= 0 && hp.failTag != currentTag) return false;
    if (hp.failMinSize != 0 && size >= hp.failMinSize) return true;
    if (hp.failCountdown != 0 && --hp.failCountdown == 0) return true;
    return false;
}

void Finish(BlockHeader* h, std::uint32_t size) {
    h->size = size;
    h->frontGuard = kFrontGuard;
    const std::uint32_t guard = kBackGuard;
    std::memcpy(static_cast<char*>(DataOf(h)) + size, &guard, sizeof guard);
}

void Count(Heap& hp, BlockHeader* h, int sign) {
    TagCount& t = hp.tags[h->tag];
    t.blocks += static_cast<std::uint32_t>(sign);
    t.bytes += static_cast<std::uint32_t>(sign) * h->size;
}

// Whether fault injection refuses this allocation; locks only while a test asks for failures.
bool Refused(Heap& hp, std::uint32_t size) {
    if (!hp.injecting.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(hp.lock);
    return InjectedFailure(hp, size);
}

// The header of a block being handed out, with its serial; called with the heap locked.
void StartBlock(Heap& hp, BlockHeader* h, std::uint32_t size, Kind kind, std::uint8_t flags) {
    *h = BlockHeader{kBlockMagic, size, ++hp.serial, currentTag, kind, flags, 0, {}, kFrontGuard};
    Finish(h, size);
    Seal(h);
    Count(hp, h, +1);
}

void* Allocate(std::uint32_t size, Kind kind, bool zero, std::uint8_t flags = 0) {
    if (size > kMaxBlock) return nullptr;
    Heap& hp = TheHeap();
    if (Refused(hp, size)) return nullptr;
    std::unique_lock lock(hp.lock);
    BlockHeader* h = hp.spare.Take(size);
    if (!h) {
        lock.unlock();
        h = static_cast<BlockHeader*>(std::malloc(SpareBlocks::BytesFor(size)));
        if (!h) return nullptr;
        lock.lock();
    }
    try {
        hp.live.Insert(DataOf(h));
    } catch (const std::bad_alloc&) {
        std::free(h);
        return nullptr;
    }
    StartBlock(hp, h, size, kind, flags);
    lock.unlock();
    if (zero) std::memset(DataOf(h), 0, size);
    return DataOf(h);
}

enum class Outcome { kReleased, kFault, kObject };

// Takes a live block out of the live set, unless it holds an object and objects is false (its
// handle goes first). A plain block may stay as a spare (released is then null); any other is
// the caller's to discard. A foreign or damaged block is left alone and counted as a fault. The
// pass for an object's block (objects true) follows one that found it intact, and only the heap
// writes a header, so it checks only that the block is still live.
Outcome Release(void* data, bool objects, BlockHeader** released) {
    Heap& hp = TheHeap();
    std::lock_guard lock(hp.lock);
    const std::size_t at = hp.live.Locate(data);
    if (at == AddressSet::kAbsent || (!objects && !Intact(HeaderOf(data)))) {
        ++hp.faults;
        return Outcome::kFault;
    }
    BlockHeader* h = HeaderOf(data);
    if (!objects && (h->flags & kObjectBlock)) return Outcome::kObject;
    hp.live.EraseAt(at);
    Count(hp, h, -1);
    h->magic = 0;
    *released = !objects && hp.spare.Keep(h) ? nullptr : h;
    return Outcome::kReleased;
}

void Discard(BlockHeader* h, bool quarantine) {
    if (!h) return; // kept as a spare
    if (quarantine) {
        Heap& hp = TheHeap();
        std::lock_guard lock(hp.lock);
        std::swap(h, hp.quarantine[hp.quarantineNext]);
        hp.quarantineNext = (hp.quarantineNext + 1) % kQuarantine;
        // The oldest has waited its turn: it may serve again, as the system heap would let it.
        if (h && hp.spare.Keep(h)) return;
    }
    std::free(h);
}

// A plain block goes in one pass; an object's block only once its handle is forgotten, and it
// then waits in the quarantine. A cursor object turning into a husk stays.
void Free(void* data) {
    if (!data) return;
    BlockHeader* h = nullptr;
    switch (Release(data, false, &h)) {
    case Outcome::kReleased:
        Discard(h, false);
        return;
    case Outcome::kFault:
        return;
    case Outcome::kObject:
        const BlockFate fate = ReleaseObjectBlock(data);
        if (fate == BlockFate::kStays) return;
        if (Release(data, true, &h) == Outcome::kReleased) Discard(h, fate == BlockFate::kObject);
        return;
    }
}

// Under the lock throughout, so that the moved block's entry takes the place its old one left
// and the insert cannot need to grow the set; blocks grow seldom.
void* Reallocate(void* data, std::uint32_t size) {
    if (!data) return Allocate(size, Kind::kNormal, false);
    if (size > kMaxBlock) return nullptr;
    Heap& hp = TheHeap();
    if (Refused(hp, size)) return nullptr;
    std::lock_guard lock(hp.lock);
    if (!hp.live.Contains(data) || !Intact(HeaderOf(data))) {
        ++hp.faults;
        return nullptr;
    }
    auto* moved =
        static_cast<BlockHeader*>(std::realloc(HeaderOf(data), SpareBlocks::BytesFor(size)));
    if (!moved) return nullptr; // the old block stays valid and live
    Count(hp, moved, -1);
    Finish(moved, size);
    Seal(moved);
    Count(hp, moved, +1);
    hp.live.Erase(data);
    hp.live.Insert(DataOf(moved));
    return DataOf(moved);
}

} // namespace

void* AllocateObjectBlock(std::uint32_t size) {
    return Allocate(size, Kind::kNormal, true, kObjectBlock);
}

MemTagScope::MemTagScope(const char* tag) : saved_(currentTag) {
    Heap& hp = TheHeap();
    std::lock_guard lock(hp.lock);
    currentTag = TagIndex(hp, tag);
}

MemTagScope::~MemTagScope() {
    currentTag = saved_;
}

} // namespace ulx

using namespace ulx;

ULX_CORE(void*) _OsMalloc(std::uint32_t size) try {
    return Allocate(size, Kind::kNormal, false);
} catch (...) {
    return ExportFaultValue<void*>();
}

ULX_CORE(void*) _OsCalloc(std::uint32_t count, std::uint32_t size) try {
    const std::uint64_t total = std::uint64_t{count} * size;
    if (total > kMaxBlock) return nullptr;
    return Allocate(static_cast<std::uint32_t>(total), Kind::kNormal, true);
} catch (...) {
    return ExportFaultValue<void*>();
}

ULX_CORE(void*) _OsRealloc(void* block, std::uint32_t size) try {
    return Reallocate(block, size);
} catch (...) {
    return ExportFaultValue<void*>();
}

ULX_CORE(void) _OsFree(void* block) try { Free(block); } catch (...) {
    return ExportFaultValue<void>();
}

ULX_CORE(void*) OsSwMalloc(std::uint32_t size) try {
    return Allocate(size, Kind::kSwap, false);
} catch (...) {
    return ExportFaultValue<void*>();
}

ULX_CORE(void) OsSwFree(void* block) try { Free(block); } catch (...) {
    return ExportFaultValue<void>();
}

ULX_CORE(DBIResult) UlxTestSetMemTag(const char* tag) try {
    if (!tag || !*tag) return DBIERR_INVALIDPARAM;
    Heap& hp = TheHeap();
    std::lock_guard lock(hp.lock);
    currentTag = TagIndex(hp, tag);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxTestMemLive(const char* tag, std::uint32_t* blocks, std::uint32_t* bytes) try {
    if (!blocks || !bytes) return DBIERR_INVALIDPARAM;
    Heap& hp = TheHeap();
    std::lock_guard lock(hp.lock);
    *blocks = *bytes = 0;
    for (const TagCount& t : hp.tags) {
        if (tag && t.name != tag) continue;
        *blocks += t.blocks;
        *bytes += t.bytes;
    }
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(std::uint32_t) UlxTestMemMark() try {
    Heap& hp = TheHeap();
    std::lock_guard lock(hp.lock);
    return hp.serial;
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}

ULX_CORE(DBIResult)
UlxTestMemLeaks(std::uint32_t mark, std::uint32_t* blocks, std::uint32_t* bytes) try {
    if (!blocks || !bytes) return DBIERR_INVALIDPARAM;
    Heap& hp = TheHeap();
    std::lock_guard lock(hp.lock);
    *blocks = *bytes = 0;
    hp.live.ForEach([&](const void* data) {
        const BlockHeader* h = static_cast<const BlockHeader*>(data) - 1;
        if (h->serial <= mark) return;
        ++*blocks;
        *bytes += h->size;
    });
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxTestFailAlloc(std::uint32_t nth, std::uint32_t minSize, const char* tag) try {
    Heap& hp = TheHeap();
    std::lock_guard lock(hp.lock);
    hp.failCountdown = nth;
    hp.failMinSize = minSize;
    hp.failTag = tag ? TagIndex(hp, tag) : -1;
    hp.injecting = nth != 0 || minSize != 0;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(std::uint32_t) UlxTestMemCheck() try {
    Heap& hp = TheHeap();
    std::lock_guard lock(hp.lock);
    std::uint32_t damaged = 0;
    hp.live.ForEach([&](const void* data) {
        if (!Intact(HeaderOf(const_cast<void*>(data)))) ++damaged;
    });
    return damaged;
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}

ULX_CORE(std::uint32_t) UlxTestMemFaults() try {
    Heap& hp = TheHeap();
    std::lock_guard lock(hp.lock);
    return hp.faults;
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}
