// Memory of the query engine: every block comes zero-filled from the engine core's heap, and a
// block the core cannot give is raised as 0x2501, never returned.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

namespace sqlengine {

// A zero-filled block of at least one byte that the caller frees with FreeMem; raises 0x2501
// when the core has no memory (or the size does not fit its 32-bit sizes).
void* AllocZeroed(std::size_t size);
// Gives a block of AllocZeroed back; null is ignored.
void FreeMem(void* block);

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
