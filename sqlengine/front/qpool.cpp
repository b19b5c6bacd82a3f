#include "qpool.h"

#include <cstring>

#include "qarena.h"
#include "qcodes.h"
#include "qparseerr.h"

namespace sqlengine {

namespace {

constexpr std::uint8_t kLastKind = kPoolLastKind;
constexpr std::uint32_t kMaxChunk = 0xFFFC;
constexpr std::uint32_t kChunkUnit = 1024;
constexpr std::uint32_t kSplitSlack = 8;
constexpr std::uint32_t kFirstTableSlots = 10;
constexpr std::uint32_t kDirectTableLimit = 256;

#pragma pack(push, 1)
struct FreeBody {
    PoolBlockHeader* next;
};
struct PoolTable {
    std::uint32_t capacity;
    PoolDescriptor* slots[1];
};
#pragma pack(pop)

struct PoolState {
    PoolBlockHeader* table = nullptr; // kind 13
    PoolDescriptor* permanent = nullptr;
    PoolDescriptor* current = nullptr;
};
thread_local PoolState poolState;

PoolBlockHeader*& NextFree(PoolBlockHeader* block) {
    return BlockBody<FreeBody>(block)->next;
}
unsigned char* EndOf(PoolBlockHeader* block) {
    return reinterpret_cast<unsigned char*>(block) + block->size;
}
std::uint8_t IdOf(const PoolDescriptor* pool) {
    return static_cast<std::uint8_t>(pool->number);
}
PoolTable* Table() {
    return BlockBody<PoolTable>(poolState.table);
}

// The best fit of the free list: the smallest block that holds the size.
PoolBlockHeader* BestFit(PoolDescriptor* pool, std::uint32_t size, PoolBlockHeader** before) {
    PoolBlockHeader* best = nullptr;
    PoolBlockHeader* previous = nullptr;
    for (PoolBlockHeader* block = pool->freeList; block != nullptr; block = NextFree(block)) {
        if (NextFree(block) == block) RaisePoolCorrupt();
        if (block->size >= size && (best == nullptr || block->size < best->size)) {
            best = block;
            *before = previous;
            if (block->size == size) break;
        }
        previous = block;
    }
    return best;
}

// A free block's body is zero behind its next-free word: a chunk comes zero-filled from the
// arena and a block is cleared when it is freed. A block cut from a free one is then zero
// already, and one that takes a free block whole needs only that word cleared.
void ClearMergedHeader(PoolBlockHeader* absorbed) {
    std::memset(static_cast<void*>(absorbed), 0, sizeof(PoolBlockHeader) + sizeof(FreeBody));
}

// Links the block into the pool's free list, in address order, merging it with free neighbours;
// a block to clear is cleared behind its next-free word first. Raises 0x2E6B for a block freed
// twice, overlapping a free one, of another pool or with a bad header.
void LinkFree(PoolDescriptor* pool, PoolBlockHeader* block, bool clear) {
    if (pool == nullptr || block == nullptr || block->size < 8 || block->size % 4 != 0 ||
        block->kind < 1 || block->kind > kLastKind || block->poolId != IdOf(pool)) {
        RaisePoolCorrupt();
    }
    PoolBlockHeader* previous = nullptr;
    PoolBlockHeader* next = pool->freeList;
    while (next != nullptr && next < block) {
        previous = next;
        next = NextFree(next);
    }
    if (next == block) RaisePoolCorrupt(); // freed twice
    if (next != nullptr && EndOf(block) > reinterpret_cast<unsigned char*>(next))
        RaisePoolCorrupt();
    if (previous != nullptr && EndOf(previous) > reinterpret_cast<unsigned char*>(block)) {
        RaisePoolCorrupt();
    }
    if (clear) {
        constexpr std::uint32_t kKept = sizeof(PoolBlockHeader) + sizeof(FreeBody);
        std::memset(reinterpret_cast<unsigned char*>(block) + kKept, 0, block->size - kKept);
    }
    block->kind = kBlockFree;
    NextFree(block) = next;
    if (previous == nullptr) {
        pool->freeList = block;
    } else {
        NextFree(previous) = block;
    }
    // Neighbours merge while the merged size still fits the header.
    if (next != nullptr && EndOf(block) == reinterpret_cast<unsigned char*>(next) &&
        std::uint32_t{block->size} + next->size <= kMaxChunk) {
        block->size = static_cast<std::uint16_t>(block->size + next->size);
        NextFree(block) = NextFree(next);
        ClearMergedHeader(next);
    }
    if (previous != nullptr && EndOf(previous) == reinterpret_cast<unsigned char*>(block) &&
        std::uint32_t{previous->size} + block->size <= kMaxChunk) {
        previous->size = static_cast<std::uint16_t>(previous->size + block->size);
        NextFree(previous) = NextFree(block);
        ClearMergedHeader(block);
    }
}

void Grow(PoolDescriptor* pool, std::uint32_t size) {
    std::uint32_t chunkSize = (size + 16 + kChunkUnit - 1) / kChunkUnit * kChunkUnit;
    if (chunkSize > kMaxChunk) chunkSize = (size + 16 + 3) & ~3u;
    auto* chunk = static_cast<PoolBlockHeader*>(ArenaAllocChecked(chunkSize));
    *chunk = {kBlockFree, IdOf(pool), static_cast<std::uint16_t>(chunkSize)};
    LinkFree(pool, chunk, false);
    PoolBlockHeader* recordBlock = PoolAlloc(1, kBlockChunkRecord, pool);
    auto* record = BlockBody<ChunkRecord>(recordBlock);
    *record = {chunk, chunkSize, pool->chunks};
    pool->chunks = record;
}

} // namespace

void RaisePoolCorrupt() {
    RaiseParseError(QERR_POOLCORRUPT);
}

namespace {

// A block by a search of the free list (growing the pool when nothing fits), cut from the end of
// the best fit or taking it whole.
PoolBlockHeader* AllocSearching(std::uint32_t size, std::uint8_t kind, PoolDescriptor* pool) {
    PoolBlockHeader* before = nullptr;
    PoolBlockHeader* block = BestFit(pool, size, &before);
    if (block == nullptr) {
        Grow(pool, size);
        block = BestFit(pool, size, &before);
        if (block == nullptr) RaisePoolCorrupt();
    }
    std::uint32_t blockSize = block->size;
    if (blockSize - size > kSplitSlack) {
        block->size = static_cast<std::uint16_t>(blockSize - size);
        block = reinterpret_cast<PoolBlockHeader*>(EndOf(block));
        blockSize = size;
    } else {
        PoolBlockHeader* after = NextFree(block);
        if (before == nullptr) {
            pool->freeList = after;
        } else {
            NextFree(before) = after;
        }
        NextFree(block) = nullptr;
    }
    *block = {kind, IdOf(pool), static_cast<std::uint16_t>(blockSize)};
    return block;
}

// PoolAlloc. A parse's pool mostly holds one free block, the rest of its chunk: when it is larger
// than the request by more than the slack it is the best fit, and the block is cut from its end
// without a search.
inline PoolBlockHeader* Allocate(std::uint32_t size, std::uint8_t kind, PoolDescriptor* pool) {
    if (size == 0 || pool == nullptr) RaisePoolCorrupt();
    PoolBlockHeader* only = pool->freeList;
    if (only == nullptr || NextFree(only) != nullptr || only->size <= size + kSplitSlack) {
        return AllocSearching(size, kind, pool);
    }
    only->size = static_cast<std::uint16_t>(only->size - size);
    auto* block = reinterpret_cast<PoolBlockHeader*>(EndOf(only));
    *block = {kind, IdOf(pool), static_cast<std::uint16_t>(size)};
    return block;
}

} // namespace

PoolBlockHeader* PoolAlloc(std::int32_t count, std::uint8_t kind, PoolDescriptor* pool) {
    return Allocate(PoolBlockSize(count, kind), kind, pool);
}

void PoolFree(PoolDescriptor* pool, PoolBlockHeader* block) {
    LinkFree(pool, block, true);
}

void PoolInit() {
    // A descriptor cannot be allocated before a pool exists: pool 0 starts on the stack.
    PoolDescriptor bootstrap{};
    PoolBlockHeader* descriptorBlock = PoolAlloc(1, kBlockPoolDesc, &bootstrap);
    auto* pool = BlockBody<PoolDescriptor>(descriptorBlock);
    *pool = bootstrap;
    poolState.table = PoolAlloc(kFirstTableSlots, kBlockPoolTable, pool);
    Table()->capacity = kFirstTableSlots;
    Table()->slots[0] = pool;
    poolState.permanent = pool;
    poolState.current = pool;
}

PoolDescriptor* CurrentPool() {
    return poolState.current;
}

PoolBlockHeader* CurrentPoolAllocSized(std::uint32_t size, std::uint8_t kind) {
    return Allocate(size, kind, poolState.current);
}

PoolDescriptor* PoolOf(PoolBlockHeader* block) {
    if (poolState.table == nullptr || block == nullptr) RaisePoolCorrupt();
    PoolTable* table = Table();
    if (table->capacity < kDirectTableLimit) {
        if (block->poolId >= table->capacity || table->slots[block->poolId] == nullptr)
            RaisePoolCorrupt();
        return table->slots[block->poolId];
    }
    auto* address = reinterpret_cast<unsigned char*>(block);
    for (std::uint32_t i = 0; i < table->capacity; ++i) {
        PoolDescriptor* pool = table->slots[i];
        if (pool == nullptr || IdOf(pool) != block->poolId) continue;
        for (ChunkRecord* record = pool->chunks; record != nullptr; record = record->next) {
            auto* start = reinterpret_cast<unsigned char*>(record->chunk);
            if (address >= start && address < start + record->size) return pool;
        }
    }
    RaisePoolCorrupt();
}

void PoolRealloc(std::int32_t newCount, PoolBlockHeader** block) {
    PoolBlockHeader* old = *block;
    PoolDescriptor* pool = PoolOf(old);
    PoolBlockHeader* grown = PoolAlloc(newCount, old->kind, pool);
    std::uint16_t body = old->size < grown->size ? old->size : grown->size;
    std::memcpy(grown + 1, old + 1, body - sizeof(PoolBlockHeader));
    PoolFree(pool, old);
    if (grown->kind == kBlockPoolTable || grown->kind == kBlockVector) {
        *BlockBody<std::uint32_t>(grown) = static_cast<std::uint32_t>(newCount);
    }
    *block = grown;
}

void ListPush(ListCell** head, void* item) {
    PoolDescriptor* pool = poolState.current;
    ListCell* cell = pool->cellFreeList;
    if (cell != nullptr) {
        pool->cellFreeList = cell->next;
    } else {
        cell = BlockBody<ListCell>(PoolAlloc(1, kBlockListCell, pool));
    }
    cell->item = item;
    cell->next = *head;
    *head = cell;
}

void* ListPop(ListCell** head) {
    ListCell* cell = *head;
    if (cell == nullptr) return nullptr;
    *head = cell->next;
    PoolDescriptor* pool = PoolOf(BlockOf(cell));
    void* item = cell->item;
    cell->next = pool->cellFreeList;
    pool->cellFreeList = cell;
    return item;
}

} // namespace sqlengine
