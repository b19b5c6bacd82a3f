#include "qalloc.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "qerror.h"
#include "ulmex_abi.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QALLOC_POISONING 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define QALLOC_POISONING 1
#endif
#ifdef QALLOC_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace sqlengine {

namespace {

// In front of every block: where it came from. The mark tells the engine's blocks from others.
struct BlockHeader {
    QBlockArena* arena; // null for a block of its own on the core's heap
    std::uint16_t sizeClass;
    std::uint16_t mark;
};
constexpr std::uint16_t kBlockMark = 0x5142;
// Blocks stay aligned for every type the engine stores in them.
constexpr std::size_t kHeaderSize = (sizeof(BlockHeader) + 7) / 8 * 8;

// The calling thread's arena and its test counters, together: an allocation reaches them all
// through one thread-local address.
struct ThreadArenaState {
    QBlockArena* current = nullptr;
    std::uint32_t given = 0;  // arena blocks given since the thread started (wraps)
    std::uint32_t failIn = 0; // blocks to give until the one that fails, 0 none
    std::uint32_t abandoned = 0;
};
thread_local ThreadArenaState threadArena;

// Where sanitized builds can tell an arena's unused bytes (a stray write or read of a freed or
// neighbouring block is then reported), as the core's heap tells its own.
void Poison(const void* bytes, std::size_t size) {
#ifdef QALLOC_POISONING
    ASAN_POISON_MEMORY_REGION(bytes, size);
#else
    (void)bytes, (void)size;
#endif
}
void Unpoison(const void* bytes, std::size_t size) {
#ifdef QALLOC_POISONING
    ASAN_UNPOISON_MEMORY_REGION(bytes, size);
#else
    (void)bytes, (void)size;
#endif
}

BlockHeader* HeaderOf(void* block) {
    auto* header = reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
    Unpoison(header, sizeof(BlockHeader));
    return header;
}

// A block of the core's heap behind a header that sends it back there.
void* HeapBlock(std::size_t size, bool zeroed) {
    if (size == 0) size = 1;
    if (size > std::numeric_limits<std::uint32_t>::max() - kHeaderSize) Raise(DBIERR_NOMEMORY);
    const auto bytes = static_cast<std::uint32_t>(kHeaderSize + size);
    void* memory = zeroed ? _OsCalloc(bytes, 1) : _OsMalloc(bytes);
    if (memory == nullptr) Raise(DBIERR_NOMEMORY);
    *static_cast<BlockHeader*>(memory) = {nullptr, 0, kBlockMark};
    return static_cast<unsigned char*>(memory) + kHeaderSize;
}

} // namespace

// Inlined: it is the whole of AllocZeroed's work for almost every block.
[[gnu::always_inline]] inline void* QBlockArena::Alloc(std::uint16_t sizeClass,
                                                       std::size_t headerSize) {
    ThreadArenaState& state = threadArena;
    ++state.given;
    // Zero unless a test armed a failure: one compare on every block.
    if (state.failIn != 0 && --state.failIn == 0) Raise(DBIERR_NOMEMORY);
    const std::size_t bytes = sizeClass * kGrain;
    if (void* kept = freeBlocks_[sizeClass]) {
        Unpoison(kept, bytes);
        std::memcpy(&freeBlocks_[sizeClass], kept, sizeof(void*));
        std::memset(kept, 0, bytes);
        ++live_;
        return kept;
    }
    const std::size_t needed = headerSize + bytes;
    // Zeroed bytes never pass the capacity, so enough zeroed bytes are enough room.
    if (current_ == nullptr || current_->zeroed - current_->used < needed) MakeRoom(needed);
    unsigned char* start = reinterpret_cast<unsigned char*>(current_ + 1) + current_->used;
    current_->used += static_cast<std::uint32_t>(needed);
    ++live_;
    Unpoison(start + headerSize, bytes);
    return start + headerSize;
}

inline void QBlockArena::Free(void* block, std::uint16_t sizeClass) {
    --live_;
    std::memcpy(block, &freeBlocks_[sizeClass], sizeof(void*));
    freeBlocks_[sizeClass] = block;
    Poison(block, sizeClass * kGrain);
}

void* AllocZeroed(std::size_t size) {
    QBlockArena* arena = threadArena.current;
    if (arena == nullptr) return HeapBlock(size, true);
    if (size > QBlockArena::kLargestBlock) {
        arena->gaveHeapBlocks_ = true;
        return HeapBlock(size, true);
    }
    const std::uint16_t sizeClass = QBlockArena::Class(size);
    void* block = arena->Alloc(sizeClass, kHeaderSize);
    *HeaderOf(block) = {arena, sizeClass, kBlockMark};
    Poison(static_cast<unsigned char*>(block) - kHeaderSize, kHeaderSize);
    return block;
}

void* AllocUnzeroed(std::size_t size) {
    return HeapBlock(size, false);
}

void FreeMem(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = HeaderOf(block);
    if (header->mark != kBlockMark) {
        // Not the engine's: the core tells and refuses a block it did not give either.
        _OsFree(block);
    } else if (QBlockArena* arena = header->arena) {
        const std::uint16_t sizeClass = header->sizeClass;
        Poison(header, kHeaderSize);
        arena->Free(block, sizeClass);
    } else {
        header->mark = 0;
        _OsFree(header);
    }
}

QBlockArena::QBlockArena(void* firstBytes, std::size_t size)
    : current_(static_cast<Chunk*>(firstBytes)) {
    *current_ = {nullptr, static_cast<std::uint32_t>(size - sizeof(Chunk)), 0, 0, 0};
    Poison(current_ + 1, current_->capacity);
}

QBlockArena::~QBlockArena() {
    if (!liveLeft_) threadArena.abandoned += live_;
    while (current_ != nullptr) {
        Chunk* previous = current_->previous;
        Unpoison(current_, sizeof(Chunk) + current_->capacity);
        if (current_->owned != 0) _OsFree(current_);
        current_ = previous;
    }
}

// Each large block is twice the one before, up to 64 KB: a small statement takes one. Its
// bytes are zero-filled as blocks are carved from them, a few kilobytes at a time.
void QBlockArena::Grow(std::size_t bytes) {
    constexpr std::uint32_t kLargestChunk = 65536;
    std::uint32_t capacity = nextCapacity_;
    while (capacity < bytes) capacity *= 2;
    auto* chunk =
        static_cast<Chunk*>(_OsMalloc(static_cast<std::uint32_t>(sizeof(Chunk)) + capacity));
    if (chunk == nullptr) Raise(DBIERR_NOMEMORY);
    *chunk = {current_, capacity, 0, 0, 1};
    Poison(chunk + 1, capacity);
    current_ = chunk;
    if (nextCapacity_ < kLargestChunk) nextCapacity_ *= 2;
}

void QBlockArena::MakeRoom(std::size_t bytes) {
    if (current_ == nullptr || current_->capacity - current_->used < bytes) Grow(bytes);
    ZeroAhead(bytes);
}

void QBlockArena::ZeroAhead(std::size_t bytes) {
    constexpr std::uint32_t kStep = 4096;
    Chunk& chunk = *current_;
    const std::uint32_t wanted = chunk.used + static_cast<std::uint32_t>(bytes);
    const std::uint32_t to = std::min(chunk.capacity, (wanted + kStep - 1) / kStep * kStep);
    unsigned char* bytesStart = reinterpret_cast<unsigned char*>(current_ + 1);
    Unpoison(bytesStart + chunk.zeroed, to - chunk.zeroed);
    std::memset(bytesStart + chunk.zeroed, 0, to - chunk.zeroed);
    Poison(bytesStart + chunk.zeroed, to - chunk.zeroed);
    chunk.zeroed = to;
}

BlockArenaScope::BlockArenaScope(QBlockArena* arena) : saved_(threadArena.current) {
    threadArena.current = arena;
}

BlockArenaScope::~BlockArenaScope() {
    threadArena.current = saved_;
}

QBlockArena* CurrentBlockArena() {
    return threadArena.current;
}

void TestFailArenaBlock(std::uint32_t nth) {
    threadArena.failIn = nth;
}

std::uint32_t TestArenaBlocksGiven() {
    return threadArena.given;
}

std::uint32_t TestArenaBlocksAbandoned() {
    return threadArena.abandoned;
}

} // namespace sqlengine
