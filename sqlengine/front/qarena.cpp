#include "qarena.h"

#include <algorithm>
#include <cstring>

#include "qerror.h"
#include "qparseerr.h"
#include "ulmex_abi.h"

namespace sqlengine {

namespace {
constexpr std::size_t MIN_BLOCK = 4096;
constexpr std::size_t MAX_ALLOC = 0x7FFFFFFF;
// Pool blocks and tree records are read in place, so every allocation starts on 4 bytes.
constexpr std::size_t ALIGNMENT = 4;

thread_local QArena* tCurrentArena = nullptr;
} // namespace

void* QArena::Alloc(std::size_t size) {
    if (size > MAX_ALLOC) return nullptr;
    std::size_t rounded = (size + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
    if (current_ == nullptr || rounded > current_->free) {
        std::size_t capacity = std::max(rounded, MIN_BLOCK);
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

ArenaScope::ArenaScope(QArena* arena) : saved_(tCurrentArena) {
    tCurrentArena = arena;
}

ArenaScope::~ArenaScope() {
    tCurrentArena = saved_;
}

QArena* CurrentArena() {
    return tCurrentArena;
}

namespace {
QArena& RequireArena() {
    if (tCurrentArena == nullptr) Raise(DBIERR_INTERNAL);
    return *tCurrentArena;
}
} // namespace

void* ArenaAlloc(std::size_t size) {
    return RequireArena().Alloc(size);
}

void* ArenaAllocChecked(std::size_t size) {
    void* memory = ArenaAlloc(size);
    if (memory == nullptr) PostParseError({PPE_CODE, DBIERR_NOMEMORY});
    return memory;
}

void ArenaMark(ArenaMarkValue* mark) {
    *mark = RequireArena().Mark();
}

void ArenaRelease(const ArenaMarkValue* mark) {
    RequireArena().Release(*mark);
}

} // namespace sqlengine
