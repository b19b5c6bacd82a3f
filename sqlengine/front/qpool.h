// The parse-node pool: typed blocks carved from arena chunks, with an address-ordered free list
// per pool. The pool state belongs to the calling thread's parse and is rebuilt by PoolInit.
#pragma once

#include <cstdint>

#include "qparsetree.h"

namespace sqlengine {

// The kinds of pool blocks that the parser makes; a block's size follows from its kind and item
// count (PoolBlockSize).
enum PoolBlockKind : std::uint8_t {
    kBlockFieldNode = 6,
    kBlockFileDesc = 7,
    kBlockParseNode = 8,
    kBlockFree = 10,
    kBlockChunkRecord = 11,
    kBlockPoolDesc = 12,
    kBlockPoolTable = 13,
    kBlockVector = 14,
    kBlockListCell = 15,
    kBlockSavedString = 16,
    kBlockSymbol = 17,
    kBlockParserContext = 18,
};

struct ChunkRecord;
struct ListCell;

#pragma pack(push, 1)
// One pool: its number, its address-ordered free list, its chunks and its free list cells.
struct PoolDescriptor {
    std::uint16_t number;
    PoolBlockHeader* freeList;
    ChunkRecord* chunks;
    ListCell* cellFreeList;
};
// One arena chunk a pool carved its blocks from.
struct ChunkRecord {
    PoolBlockHeader* chunk;
    std::uint32_t size;
    ChunkRecord* next;
};
// A cell of a pool list (ListPush, ListPop).
struct ListCell {
    void* item;
    ListCell* next;
};
#pragma pack(pop)

// Base and per-item sizes of block kinds 1 to kPoolLastKind, and the bound of a block's size.
struct PoolKindSize {
    std::int32_t base;
    std::int32_t perItem;
};
inline constexpr PoolKindSize kPoolKindSizes[] = {
    {36, 0}, {72, 0}, {14, 0}, {82, 0}, {37, 1}, {52, 1}, {28, 0}, {28, 4}, {24, 0},
    {8, 0},  {16, 0}, {18, 0}, {12, 4}, {12, 4}, {12, 0}, {12, 1}, {34, 1}, {40, 0},
    {12, 0}, {8, 0},  {21, 1}, {18, 1}, {36, 0}, {39, 1}, {22, 1},
};
inline constexpr std::uint8_t kPoolLastKind = 25;
inline constexpr std::uint32_t kPoolMaxBlock = 0xFFF0;

// The size of a block of a kind for count items, or 0 when the kind or the size is refused.
// Inline: with the kind known where a block is asked for, most of it is worked out there.
inline std::uint32_t PoolBlockSize(std::int32_t count, std::uint8_t kind) {
    if (kind < 1 || kind > kPoolLastKind) return 0;
    const PoolKindSize& sizes = kPoolKindSizes[kind - 1];
    // A count this far out is beyond the bound for every kind with a per-item size; below it
    // the size fits 32 bits.
    constexpr auto kFarCount = static_cast<std::int32_t>(kPoolMaxBlock);
    if (sizes.perItem != 0 && (count > kFarCount || count < -kFarCount)) return 0;
    std::int32_t size = sizes.base + (count - 1) * sizes.perItem;
    size = (size + 3) & ~3;
    if (size <= 4 || size >= static_cast<std::int32_t>(kPoolMaxBlock)) return 0;
    return static_cast<std::uint32_t>(size);
}

// Makes the calling thread's pool table and pool 0, the permanent and current pool, in the
// current arena.
void PoolInit();
// The calling thread's current pool.
PoolDescriptor* CurrentPool();
// A block of the kind sized for count items, zero-filled behind its header. Raises 0x2E6B for a
// refused kind or size or a damaged free list, 0x2501 when the arena has no memory.
PoolBlockHeader* PoolAlloc(std::int32_t count, std::uint8_t kind, PoolDescriptor* pool);
// A block of the current pool of the size PoolBlockSize gave for the kind (0 raises 0x2E6B).
PoolBlockHeader* CurrentPoolAllocSized(std::uint32_t size, std::uint8_t kind);
// PoolAlloc in the current pool.
inline PoolBlockHeader* CurrentPoolAlloc(std::int32_t count, std::uint8_t kind) {
    return CurrentPoolAllocSized(PoolBlockSize(count, kind), kind);
}
// Gives a block back to its pool, merging it with free neighbours; raises 0x2E6B for a block
// freed twice, overlapping a free one, of another pool or with a bad header.
void PoolFree(PoolDescriptor* pool, PoolBlockHeader* block);
// The pool a block belongs to; raises 0x2E6B when none does.
PoolDescriptor* PoolOf(PoolBlockHeader* block);
// Replaces the block by one of the same kind for newCount items holding the old body; a pool
// table or vector gets the new count in its first word.
void PoolRealloc(std::int32_t newCount, PoolBlockHeader** block);
// Raises 0x2E6B: a pool's blocks are damaged.
[[noreturn]] void RaisePoolCorrupt();
// Puts the item in front of the list, in a cell of the current pool.
void ListPush(ListCell** head, void* item);
// Takes the first item off the list (null for an empty list); its cell is kept for reuse.
void* ListPop(ListCell** head);

} // namespace sqlengine
