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

using ArenaMarkValue = std::uintptr_t;

class QArena : public QAllocated {
public:
    QArena() = default;
    ~QArena() { Release(0); }
    QArena(const QArena&) = delete;
    QArena& operator=(const QArena&) = delete;

    // Zero-filled memory; null when the engine core has no memory for a new block.
    void* Alloc(std::size_t size);
    // The next free byte of the current block, or 0 when there is no block.
    ArenaMarkValue Mark() const;
    // Frees everything allocated after the mark; mark 0 (or one that lies in no block) frees
    // every block.
    void Release(ArenaMarkValue mark);
    std::size_t BlockCount() const;

private:
    struct Block {
        std::uint32_t capacity;
        std::uint32_t free;
        Block* previous;
        unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
        unsigned char* NextFree() { return Data() + (capacity - free); }
    };
    Block* current_ = nullptr;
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

QArena* CurrentArena();

// The current arena's operations. ArenaAllocChecked raises 0x2501 through the parser's trap.
void* ArenaAlloc(std::size_t size);
void* ArenaAllocChecked(std::size_t size);
void ArenaMark(ArenaMarkValue* mark);
void ArenaRelease(const ArenaMarkValue* mark);

} // namespace sqlengine
