// The mark/release arena of a parse or a request. Each parse and each request has an arena of
// its own, so releasing one never frees the blocks of another; the arena in use is the calling
// thread's current one. A parse or a request is named outside by its arena's address (the
// handle or the record's mark) and freed by deleting that arena; marks inside one arena free
// scratch memory again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qalloc.h"

namespace sqlengine {

// A position in an arena: the next free byte of its current block when the mark was taken.
using ArenaMarkValue = std::uintptr_t;

class QArena : public QAllocated {
public:
    QArena() = default;
    // An arena whose first block is the caller's zero-filled memory (at least kMinFirstBlock
    // bytes, aligned on 4, outliving the arena): a small parse then needs no block of the core.
    // It is never freed; released, it serves again as the first block.
    QArena(void* firstBlock, std::size_t size);
    // Frees every block.
    ~QArena() { Release(0); }
    QArena(const QArena&) = delete;
    QArena& operator=(const QArena&) = delete;

    // Zero-filled memory aligned on 4 bytes, valid until a release to an earlier mark; null when
    // the engine core has no memory for a new block (of the larger of the size and 4,096 bytes).
    void* Alloc(std::size_t size);
    // The next free byte of the current block, or 0 when there is no block.
    ArenaMarkValue Mark() const;
    // Frees everything allocated after the mark; mark 0 (or one that lies in no block) frees
    // every block.
    void Release(ArenaMarkValue mark);
    // The number of blocks the arena holds.
    std::size_t BlockCount() const;

    static constexpr std::size_t kMinFirstBlock = 64;

private:
    struct Block {
        std::uint32_t capacity;
        std::uint32_t free;
        // The data bytes below this offset may have been handed out before; those above it are
        // still as the block came, zero-filled, and need no clearing.
        std::uint32_t touched;
        Block* previous;
        unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
        unsigned char* NextFree() { return Data() + (capacity - free); }
    };
    // A new current block with room for the rounded size; false without memory.
    bool Grow(std::size_t rounded);

    Block* current_ = nullptr;
    Block* first_ = nullptr; // the caller's first block, or null
};

// Makes an arena the calling thread's current one for the scope's lifetime.
class ArenaScope {
public:
    explicit ArenaScope(QArena* arena);
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    QArena* saved_;
};

// The calling thread's current arena, or null outside every ArenaScope.
QArena* CurrentArena();

// The current arena's operations; each raises 0x2A04 when there is no current arena.
// Alloc answers null when the core has no memory.
void* ArenaAlloc(std::size_t size);
// Alloc that posts and raises 0x2501 through the parser's trap instead of answering null.
void* ArenaAllocChecked(std::size_t size);
// Stores the current arena's mark.
void ArenaMark(ArenaMarkValue* mark);
// Releases the current arena to the mark.
void ArenaRelease(const ArenaMarkValue* mark);

} // namespace sqlengine
