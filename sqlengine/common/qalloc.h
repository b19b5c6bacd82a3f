// Memory of the query engine: every block comes zero-filled from the engine core's heap, either
// alone or carved from a larger block of an owner's arena, and a block the core cannot give is
// raised as 0x2501, never returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace sqlengine {

// A zero-filled block of at least one byte that the caller frees with FreeMem; raises 0x2501
// when the core has no memory (or the size does not fit its 32-bit sizes). Under a
// BlockArenaScope a block of up to QBlockArena::kLargestBlock bytes comes from its arena.
void* AllocZeroed(std::size_t size);
// Gives a block of AllocZeroed or AllocUnzeroed back, to its arena or to the core; null is
// ignored.
void FreeMem(void* block);
// A block of the core's heap that the caller fills (for an object whose members all have their
// own initial values), freed with FreeMem; raises 0x2501 as AllocZeroed does.
void* AllocUnzeroed(std::size_t size);

// The blocks of one owner (a statement), carved from a few large blocks of the core's heap and
// released together when the arena goes. A block freed before keeps its place for the next
// block of its size class, so an owner that allocates and frees again and again (a statement
// executed many times) holds no more than it holds at once. A large block is zero-filled only as
// far as blocks are carved from it. Not for concurrent use.
class QBlockArena {
public:
    static constexpr std::size_t kLargestBlock = 2048;

    QBlockArena() = default;
    // An arena whose first large block is the owner's bytes (at least kFirstBytes, 8-aligned,
    // any content), which outlive the arena and are never given to the core.
    QBlockArena(void* firstBytes, std::size_t size);
    // Gives every large block of the core's back: the owner's blocks must be freed or unused.
    ~QBlockArena();
    QBlockArena(const QBlockArena&) = delete;
    QBlockArena& operator=(const QBlockArena&) = delete;

    // Whether a block too large for the arena came from the core's heap while the arena was the
    // current one (such a block is no block of the arena and does not go with it).
    bool GaveHeapBlocks() const { return gaveHeapBlocks_; }
    // Makes the arena's destruction take the blocks still in use back with it, uncounted: their
    // owner leaves them to the arena instead of freeing them one by one.
    void LeaveLiveBlocks() { liveLeft_ = true; }

    // The size class of a size (every size, 0 included, takes at least one grain).
    static std::uint16_t Class(std::size_t size) {
        return static_cast<std::uint16_t>(size == 0 ? 1 : (size + kGrain - 1) / kGrain);
    }

    // The owner's bytes an embedded first large block needs at least.
    static constexpr std::size_t kFirstBytes = 16384;

private:
    friend void* AllocZeroed(std::size_t size);
    friend void FreeMem(void* block);

    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kClasses = kLargestBlock / kGrain + 1;

    struct alignas(8) Chunk {
        Chunk* previous;
        std::uint32_t capacity; // bytes behind the chunk's head
        std::uint32_t used;     // bytes carved
        std::uint32_t zeroed;   // bytes known to be zero (from used on, up to capacity)
        std::uint32_t owned;    // 1 when the core's heap gave it
    };
    // A zero-filled block of the size class (what Class answered) behind a header of headerSize
    // bytes, which the caller fills; raises 0x2501 when the core has no memory for a new large
    // block.
    void* Alloc(std::uint16_t sizeClass, std::size_t headerSize);
    // Keeps a block of that size class (what Class answered) for reuse.
    void Free(void* block, std::uint16_t sizeClass);
    // Makes the bytes from the current large block's used mark zero-filled room, in a new large
    // block when they do not fit.
    void MakeRoom(std::size_t bytes);
    // Makes room for a block of the bytes in a new large block.
    void Grow(std::size_t bytes);
    // Zero-fills the current large block to cover the bytes from its used mark (at most to its
    // capacity).
    void ZeroAhead(std::size_t bytes);

    Chunk* current_ = nullptr;
    std::uint32_t nextCapacity_ = 16384;
    std::uint32_t live_ = 0; // blocks given and not freed
    bool gaveHeapBlocks_ = false;
    bool liveLeft_ = false;
    void* freeBlocks_[kClasses] = {};
};

// Makes an arena (null: the core's heap alone) the one AllocZeroed takes from on the calling
// thread, for the scope's lifetime.
class BlockArenaScope {
public:
    explicit BlockArenaScope(QBlockArena* arena);
    ~BlockArenaScope();
    BlockArenaScope(const BlockArenaScope&) = delete;
    BlockArenaScope& operator=(const BlockArenaScope&) = delete;

private:
    QBlockArena* saved_;
};

// The arena AllocZeroed takes from on the calling thread, or null.
QBlockArena* CurrentBlockArena();

// For tests, as the core's UlxTestFailAlloc for its own allocations: fails exactly the n-th
// arena block given from now on the calling thread (1 = the next; 0 disarms).
void TestFailArenaBlock(std::uint32_t nth);
// The number of arena blocks given on the calling thread since it started.
std::uint32_t TestArenaBlocksGiven();
// The number of blocks that arenas destroyed on the calling thread still held unfreed (an
// owner's leak, which the core's leak count cannot see inside a large block). An arena whose
// owner left its live blocks to it (LeaveLiveBlocks) counts none: they go back with the arena,
// so a block a failure path forgot there is not seen; the core's leak count still sees every
// block of the core's heap such a path forgets.
std::uint32_t TestArenaBlocksAbandoned();

// Base of every engine object: allocated through AllocZeroed, so it starts zero-filled.
struct QAllocated {
    static void* operator new(std::size_t size) { return AllocZeroed(size); }
    static void* operator new[](std::size_t size) { return AllocZeroed(size); }
    static void operator delete(void* block) { FreeMem(block); }
    static void operator delete[](void* block) { FreeMem(block); }
};

// A zero-filled array of count items, given back when the holder goes. A small array (most are
// a statement's few columns) lies in the holder itself; a larger one comes from AllocZeroed.
template <class T> class QBlock {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit QBlock(std::size_t count)
        : items_(count * sizeof(T) <= sizeof inPlace_
                     ? reinterpret_cast<T*>(inPlace_)
                     : static_cast<T*>(AllocZeroed(count * sizeof(T)))) {}
    ~QBlock() {
        if (items_ != reinterpret_cast<T*>(inPlace_)) FreeMem(items_);
    }
    QBlock(const QBlock&) = delete;
    QBlock& operator=(const QBlock&) = delete;

    T* Get() const { return items_; }
    T& operator[](std::size_t index) const { return items_[index]; }

private:
    static constexpr std::size_t kInPlaceBytes = 256;

    alignas(T) unsigned char inPlace_[kInPlaceBytes] = {};
    T* items_;
};

// Makes an object whose constructor takes the owned object (destroying it when the constructor
// fails); the owned object is destroyed too when there is no memory for the new one.
template <class T, class Owned, class... Args> T* NewTaking(Owned* owned, Args&&... args) {
    void* memory = nullptr;
    try {
        memory = T::operator new(sizeof(T));
    } catch (...) {
        delete owned;
        throw;
    }
    try {
        return ::new (memory) T(static_cast<Args&&>(args)...);
    } catch (...) {
        T::operator delete(memory);
        throw;
    }
}

} // namespace sqlengine
