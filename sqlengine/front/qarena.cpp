#include "qarena.h"

#include <algorithm>
#include <cstring>

#include "qerror.h"
#include "qparseerr.h"
#include "ulmex_abi.h"

namespace sqlengine {

namespace {
constexpr std::size_t kMinBlock = 4096;
constexpr std::size_t kMaxAlloc = 0x7FFFFFFF;
// Pool blocks and tree records are read in place, so every allocation starts on 4 bytes.
constexpr std::size_t kAlignment = 4;

thread_local QArena* currentArena = nullptr;
} // namespace

QArena::QArena(void* firstBlock, std::size_t size) {
    if (size < kMinFirstBlock + sizeof(Block)) return; // too small to serve: blocks of the core
    first_ = static_cast<Block*>(firstBlock);
    first_->capacity = static_cast<std::uint32_t>(size - sizeof(Block));
    first_->free = first_->capacity;
    first_->touched = 0;
    first_->previous = nullptr;
}

bool QArena::Grow(std::size_t rounded) {
    Block* block = nullptr;
    if (current_ == nullptr && first_ != nullptr && rounded <= first_->capacity) {
        block = first_;
        block->free = block->capacity;
    } else {
        std::size_t capacity = std::max(rounded, kMinBlock);
        block =
            static_cast<Block*>(_OsCalloc(static_cast<std::uint32_t>(sizeof(Block) + capacity), 1));
        if (block == nullptr) return false;
        block->capacity = static_cast<std::uint32_t>(capacity);
        block->free = block->capacity;
    }
    block->previous = current_;
    current_ = block;
    return true;
}

void* QArena::Alloc(std::size_t size) {
    if (size > kMaxAlloc) return nullptr;
    std::size_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
    if ((current_ == nullptr || rounded > current_->free) && !Grow(rounded)) return nullptr;
    Block& block = *current_;
    std::uint32_t offset = block.capacity - block.free;
    block.free -= static_cast<std::uint32_t>(rounded);
    unsigned char* memory = block.Data() + offset;
    // Only bytes handed out before (and released since) can be other than zero.
    if (offset < block.touched) {
        std::memset(memory, 0, std::min<std::size_t>(rounded, block.touched - offset));
    }
    block.touched = std::max(block.touched, offset + static_cast<std::uint32_t>(rounded));
    return memory;
}

ArenaMarkValue QArena::Mark() const {
    return current_ == nullptr ? 0 : reinterpret_cast<ArenaMarkValue>(current_->NextFree());
}

void QArena::Release(ArenaMarkValue mark) {
    auto* position = reinterpret_cast<unsigned char*>(mark);
    while (current_ != nullptr) {
        unsigned char* data = current_->Data();
        if (mark != 0 && position > data && position <= data + current_->capacity) {
            current_->free = static_cast<std::uint32_t>(data + current_->capacity - position);
            return;
        }
        Block* previous = current_->previous;
        if (current_ != first_) _OsFree(current_);
        current_ = previous;
    }
}

std::size_t QArena::BlockCount() const {
    std::size_t count = 0;
    for (Block* block = current_; block != nullptr; block = block->previous) ++count;
    return count;
}

ArenaScope::ArenaScope(QArena* arena) : saved_(currentArena) {
    currentArena = arena;
}

ArenaScope::~ArenaScope() {
    currentArena = saved_;
}

QArena* CurrentArena() {
    return currentArena;
}

namespace {
QArena& RequireArena() {
    if (currentArena == nullptr) Raise(DBIERR_INTERNAL);
    return *currentArena;
}
} // namespace

void* ArenaAlloc(std::size_t size) {
    return RequireArena().Alloc(size);
}

void* ArenaAllocChecked(std::size_t size) {
    void* memory = ArenaAlloc(size);
    if (memory == nullptr) PostParseError({kTagCode, DBIERR_NOMEMORY});
    return memory;
}

void ArenaMark(ArenaMarkValue* mark) {
    *mark = RequireArena().Mark();
}

void ArenaRelease(const ArenaMarkValue* mark) {
    RequireArena().Release(*mark);
}

} // namespace sqlengine
