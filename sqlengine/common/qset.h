// QSet: the growable list of pointers under every list of the object model. A set never owns
// its items; the slot behind the last item is always null, so a walk with Next ends on null.
#pragma once

#include <cstdint>

#include "qalloc.h"

namespace sqlengine {

class QSet : public QAllocated {
public:
    QSet() = default;
    ~QSet() {
        if (items_ != firstSlots_) FreeMem(items_);
    }
    QSet(const QSet&) = delete;
    QSet& operator=(const QSet&) = delete;

    // Adds the item at the end; the array grows by 10 slots when only the null slot is left
    // (the first 5 are the set's own). Raises 0x2501 when it cannot grow (also beyond 65,535
    // slots).
    void Append(void* item) {
        if (count_ + 1 >= capacity_) Grow();
        items_[count_++] = item;
        items_[count_] = nullptr;
    }
    // The item at the cursor, which moves on; null at the end.
    void* Next() { return cursor_ < count_ ? items_[cursor_++] : nullptr; }
    // Puts the cursor back to the first item.
    void Rewind() { cursor_ = 0; }
    // The number of items.
    std::uint16_t Count() const { return count_; }
    // The item at a position below Count(); null for the slot behind the last or an empty set.
    void* At(std::uint16_t index) const { return items_[index]; }
    // Forgets every item and rewinds; the array stays.
    void Clear() {
        count_ = 0;
        cursor_ = 0;
        items_[0] = nullptr;
    }
    // Removes the first occurrence of the item; a walk in progress goes on with the next item.
    void Remove(void* item);
    // Exchanges the items (and cursors) of the two sets; allocates nothing.
    void Swap(QSet& other) noexcept;
    // Removes the item from the source and appends it to the destination.
    static void MoveItem(QSet& destination, QSet& source, void* item);
    // Replaces every occurrence of the old item by the new one.
    void ReplaceItem(void* newItem, void* oldItem);
    // Replaces the item that Next returned last; nothing before the first Next.
    void SetCurrent(void* item);
    // 1 when the set holds the item, else 0; leaves the cursor behind it (or at the end).
    int Contains(void* item);
    // Whether the set holds the item; the cursor stays.
    bool Holds(const void* item) const;
    // Appends the item unless the set holds it.
    void AddUnique(void* item);
    // Appends every item of the other set, in its order.
    void AppendAll(QSet& other);
    // Appends every item of the other set and deletes that set; null is ignored.
    void TakeAll(QSet* other);
    // Appends every item of the other set that this one does not hold.
    void Union(QSet& other);
    // Removes every item that the other set holds.
    void Subtract(QSet& other);
    // 1 when both sets hold the same items in the same order, else 0.
    int Equals(const QSet& other) const;
    // 1 when some item differs from the first, else 0 (also for an empty set).
    int HasDistinctMembers() const;

    // The number of slots of the array, the null slot included.
    std::uint16_t Capacity() const { return capacity_; }
    // The position of the item that Next returns next.
    std::uint16_t Cursor() const { return cursor_; }

private:
    static constexpr std::uint16_t kFirstCapacity = 5;

    // Makes room for one more item and the null slot behind it.
    void Grow();

    std::uint16_t capacity_ = kFirstCapacity;
    std::uint16_t count_ = 0;
    // The first slots are the set's own: most sets hold a few items, and a set is made for
    // every list of every statement.
    void** items_ = firstSlots_;
    std::uint16_t cursor_ = 0;
    void* firstSlots_[kFirstCapacity] = {};
};

// Deletes every item of the set, each an Item, and empties the set.
template <class Item> void DeleteItems(QSet& set) {
    for (std::uint16_t i = 0; i < set.Count(); ++i) delete static_cast<Item*>(set.At(i));
    set.Clear();
}

// Deletes every item of the set and the set itself; null is ignored.
template <class Item> void DeleteAll(QSet* set) {
    if (set == nullptr) return;
    DeleteItems<Item>(*set);
    delete set;
}

} // namespace sqlengine
