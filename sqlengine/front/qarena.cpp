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

void* QArena::Alloc(std::size_t size) {
    if (size > kMaxAlloc) return nullptr;
    std::size_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
    if (current_ == nullptr || rounded > current_->free) {
        std::size_t capacity = std::max(rounded, kMinBlock);
        auto* block =
            static_cast<Block*>(_OsCalloc(static_cast<std::uint32_t>(sizeof(Block) + capacity), 1));
        if (block == nullptr) return nullptr;
        block->capacity = static_cast<std::uint32_t>(capacity);
        block->free = block->capacity;
        block->previous = current_;
        current_ = block;
    }
    unsigned char* memory = current_->NextFree();
    current_->free -= static_cast<std::uint32_t>(rounded);
    std::memset(memory, 0, rounded);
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
        _OsFree(current_);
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
