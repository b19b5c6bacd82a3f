// The parse-node pool: typed blocks carved from arena chunks, with an address-ordered free list
// per pool. The pool state belongs to the calling thread's parse and is rebuilt by PoolInit.
#pragma once

#include <cstdint>

#include "qparsetree.h"

namespace sqlengine {

enum PoolBlockKind : std::uint8_t {
    BK_FIELDNODE = 6,
    BK_FILEDESC = 7,
    BK_PARSENODE = 8,
    BK_FREE = 10,
    BK_CHUNKRECORD = 11,
    BK_POOLDESC = 12,
    BK_POOLTABLE = 13,
    BK_VECTOR = 14,
    BK_LISTCELL = 15,
    BK_SAVEDSTRING = 16,
    BK_SYMBOL = 17,
    BK_PARSERCONTEXT = 18,
};

struct ChunkRecord;
struct ListCell;

#pragma pack(push, 1)
struct PoolDescriptor {
    std::uint16_t number;
    PoolBlockHeader* freeList;
    ChunkRecord* chunks;
    ListCell* cellFreeList;
};
struct ChunkRecord {
    PoolBlockHeader* chunk;
    std::uint32_t size;
    ChunkRecord* next;
};
struct ListCell {
    void* item;
    ListCell* next;
};
#pragma pack(pop)

// The size of a block of a kind for count items, or 0 when the kind or the size is refused.
std::uint32_t PoolBlockSize(std::int32_t count, std::uint8_t kind);

void PoolInit();
PoolDescriptor* CurrentPool();
PoolBlockHeader* PoolAlloc(std::int32_t count, std::uint8_t kind, PoolDescriptor* pool);
void PoolFree(PoolDescriptor* pool, PoolBlockHeader* block);
PoolDescriptor* PoolOf(PoolBlockHeader* block);
void PoolRealloc(std::int32_t newCount, PoolBlockHeader** block);
void ListPush(ListCell** head, void* item);
void* ListPop(ListCell** head);

} // namespace sqlengine
