#include "qset.h"

#include <cstring>
#include <utility>

#include "qerror.h"

namespace sqlengine {

namespace {
constexpr std::uint16_t kGrowth = 10;
} // namespace

void QSet::Grow() {
    if (capacity_ > UINT16_MAX - kGrowth) Raise(DBIERR_NOMEMORY);
    auto newCapacity = static_cast<std::uint16_t>(capacity_ + kGrowth);
    auto* grown = static_cast<void**>(AllocZeroed(newCapacity * sizeof(void*)));
    std::memcpy(grown, items_, count_ * sizeof(void*));
    if (items_ != firstSlots_) FreeMem(items_);
    items_ = grown;
    capacity_ = newCapacity;
}

void QSet::Swap(QSet& other) noexcept {
    const bool mineInPlace = items_ == firstSlots_;
    const bool otherInPlace = other.items_ == other.firstSlots_;
    std::swap(firstSlots_, other.firstSlots_);
    std::swap(items_, other.items_);
    if (mineInPlace) other.items_ = other.firstSlots_;
    if (otherInPlace) items_ = firstSlots_;
    std::swap(capacity_, other.capacity_);
    std::swap(count_, other.count_);
    std::swap(cursor_, other.cursor_);
}

void QSet::Remove(void* item) {
    for (std::uint16_t i = 0; i < count_; ++i) {
        if (items_[i] != item) continue;
        // Moves the later items and the trailing null down one slot.
        std::memmove(&items_[i], &items_[i + 1], (count_ - i) * sizeof(void*));
        --count_;
        if (i < cursor_) --cursor_;
        return;
    }
}

// The item joins the destination first: a failed append leaves it where it was.
void QSet::MoveItem(QSet& destination, QSet& source, void* item) {
    destination.Append(item);
    source.Remove(item);
}

void QSet::ReplaceItem(void* newItem, void* oldItem) {
    for (std::uint16_t i = 0; i < count_; ++i) {
        if (items_[i] == oldItem) items_[i] = newItem;
    }
}

void QSet::SetCurrent(void* item) {
    if (count_ > 0 && cursor_ > 0) items_[cursor_ - 1] = item;
}

int QSet::Contains(void* item) {
    Rewind();
    for (void* candidate = Next(); candidate != nullptr; candidate = Next()) {
        if (candidate == item) return 1;
    }
    return 0;
}

bool QSet::Holds(const void* item) const {
    for (std::uint16_t i = 0; i < count_; ++i) {
        if (items_[i] == item) return true;
    }
    return false;
}

void QSet::AddUnique(void* item) {
    if (!Contains(item)) Append(item);
}

void QSet::AppendAll(QSet& other) {
    other.Rewind();
    for (void* item = other.Next(); item != nullptr; item = other.Next()) Append(item);
}

void QSet::TakeAll(QSet* other) {
    if (other == nullptr) return;
    AppendAll(*other);
    delete other;
}

void QSet::Union(QSet& other) {
    other.Rewind();
    for (void* item = other.Next(); item != nullptr; item = other.Next()) AddUnique(item);
}

void QSet::Subtract(QSet& other) {
    other.Rewind();
    for (void* item = other.Next(); item != nullptr; item = other.Next()) {
        if (Contains(item)) Remove(item);
    }
}

int QSet::Equals(const QSet& other) const {
    if (this == &other) return 1;
    if (count_ != other.count_) return 0;
    for (std::uint16_t i = 0; i < count_; ++i) {
        if (items_[i] != other.items_[i]) return 0;
    }
    return 1;
}

int QSet::HasDistinctMembers() const {
    for (std::uint16_t i = 1; i < count_; ++i) {
        if (items_[i] != items_[0]) return 1;
    }
    return 0;
}

} // namespace sqlengine
