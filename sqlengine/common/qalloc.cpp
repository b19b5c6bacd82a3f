#include "qalloc.h"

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

thread_local QBlockArena* currentArena = nullptr;
thread_local std::uint32_t blocksGiven = 0;
thread_local std::uint32_t failingBlock = 0; // the count of blocks given that fails, 0 none
thread_local std::uint32_t blocksAbandoned = 0;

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

} // namespace

void* AllocZeroed(std::size_t size) {
    if (size == 0) size = 1;
    if (currentArena != nullptr && size <= QBlockArena::kLargestBlock) {
        void* block = currentArena->Alloc(size, kHeaderSize);
        auto* header = HeaderOf(block);
        *header = {currentArena, QBlockArena::Class(size), kBlockMark};
        Poison(header, kHeaderSize);
        return block;
    }
    if (size > std::numeric_limits<std::uint32_t>::max() - kHeaderSize) Raise(DBIERR_NOMEMORY);
    void* memory = _OsCalloc(static_cast<std::uint32_t>(kHeaderSize + size), 1);
    if (memory == nullptr) Raise(DBIERR_NOMEMORY);
    *static_cast<BlockHeader*>(memory) = {nullptr, 0, kBlockMark};
    return static_cast<unsigned char*>(memory) + kHeaderSize;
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

QBlockArena::~QBlockArena() {
    blocksAbandoned += live_;
    while (current_ != nullptr) {
        Chunk* previous = current_->previous;
        Unpoison(current_, sizeof(Chunk) + current_->capacity);
        _OsFree(current_);
        current_ = previous;
    }
}

std::uint16_t QBlockArena::Class(std::size_t size) {
    return static_cast<std::uint16_t>((size + kGrain - 1) / kGrain);
}

void* QBlockArena::Alloc(std::size_t size, std::size_t headerSize) {
    if (++blocksGiven == failingBlock) {
        failingBlock = 0;
        Raise(DBIERR_NOMEMORY);
    }
    const std::uint16_t sizeClass = Class(size);
    const std::size_t bytes = sizeClass * kGrain;
    if (void* kept = freeBlocks_[sizeClass]) {
        Unpoison(kept, bytes);
        std::memcpy(&freeBlocks_[sizeClass], kept, sizeof(void*));
        std::memset(kept, 0, bytes);
        ++live_;
        return kept;
    }
    if (current_ == nullptr || current_->capacity - current_->used < headerSize + bytes) {
        Grow(headerSize + bytes);
    }
    unsigned char* start = reinterpret_cast<unsigned char*>(current_ + 1) + current_->used;
    current_->used += static_cast<std::uint32_t>(headerSize + bytes);
    ++live_;
    Unpoison(start + headerSize, bytes);
    return start + headerSize; // a new large block is zero-filled
}

void QBlockArena::Free(void* block, std::uint16_t sizeClass) {
    --live_;
    std::memcpy(block, &freeBlocks_[sizeClass], sizeof(void*));
    freeBlocks_[sizeClass] = block;
    Poison(block, sizeClass * kGrain);
}

// Each large block is twice the one before, up to 64 KB: a small statement takes one.
void QBlockArena::Grow(std::size_t bytes) {
    constexpr std::uint32_t kLargestChunk = 65536;
    std::uint32_t capacity = nextCapacity_;
    while (capacity < bytes) capacity *= 2;
    auto* chunk =
        static_cast<Chunk*>(_OsCalloc(static_cast<std::uint32_t>(sizeof(Chunk)) + capacity, 1));
    if (chunk == nullptr) Raise(DBIERR_NOMEMORY);
    *chunk = {current_, capacity, 0};
    Poison(chunk + 1, capacity);
    current_ = chunk;
    if (nextCapacity_ < kLargestChunk) nextCapacity_ *= 2;
}

BlockArenaScope::BlockArenaScope(QBlockArena* arena) : saved_(currentArena) {
    currentArena = arena;
}

BlockArenaScope::~BlockArenaScope() {
    currentArena = saved_;
}

QBlockArena* CurrentBlockArena() {
    return currentArena;
}

void TestFailArenaBlock(std::uint32_t nth) {
    failingBlock = nth == 0 ? 0 : blocksGiven + nth;
}

std::uint32_t TestArenaBlocksGiven() {
    return blocksGiven;
}

std::uint32_t TestArenaBlocksAbandoned() {
    return blocksAbandoned;
}

} // namespace sqlengine
