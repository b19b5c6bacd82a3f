// QSet: the growable list of pointers under every list of the object model. A set never owns
// its items; the slot behind the last item is always null, so a walk with Next ends on null.
#pragma once

#include <cstdint>

#include "qalloc.h"

namespace sqlengine {

class QSet : public QAllocated {
public:
    QSet() = default;
    ~QSet();
    QSet(const QSet&) = delete;
    QSet& operator=(const QSet&) = delete;

    void Append(void* item);
    void* Next();
    void Rewind() { cursor_ = 0; }
    std::uint16_t Count() const { return count_; }
    void* At(std::uint16_t index) const { return items_ == nullptr ? nullptr : items_[index]; }
    void Clear();
    void Remove(void* item);
    static void MoveItem(QSet& destination, QSet& source, void* item);
    void ReplaceItem(void* newItem, void* oldItem);
    void SetCurrent(void* item);
    int Contains(void* item);
    void AddUnique(void* item);
    void AppendAll(QSet& other);
    void TakeAll(QSet* other);
    void Union(QSet& other);
    void Subtract(QSet& other);
    int Equals(const QSet& other) const;
    int HasDistinctMembers() const;

    std::uint16_t Capacity() const { return capacity_; }
    std::uint16_t Cursor() const { return cursor_; }

private:
    std::uint16_t capacity_ = 5;
    std::uint16_t count_ = 0;
    void** items_ = nullptr;
    std::uint16_t cursor_ = 0;
};

} // namespace sqlengine
