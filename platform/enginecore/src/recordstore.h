// The records of a desktop table in memory, by record id: fixed-length byte strings in blocks of
// the table's own, whose bytes stay where they are while their record lives, so that index
// entries may point at them. A table read from its file has them laid out in the order it is
// mostly read in; new ones are appended in blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "btree.h"

namespace ulx {

using Record = std::vector<std::uint8_t>;

// One record as the store holds it: its id and its bytes.
struct RecordRef {
    std::uint32_t id;
    std::uint8_t* data;
};

class RecordStore {
    struct ById {
        bool operator()(const RecordRef& a, const RecordRef& b) const { return a.id < b.id; }
        bool operator()(const RecordRef& a, std::uint32_t id) const { return a.id < id; }
        bool operator()(std::uint32_t id, const RecordRef& a) const { return id < a.id; }
    };
    using Ids = BTree<RecordRef, ById>;

public:
    // A place in id order. A kept one stays usable while no record is erased; Holds tells
    // whether it still stands on its record.
    class Iterator {
    public:
        Iterator() = default;
        std::uint32_t Id() const { return it_->id; }
        std::uint8_t* Data() const { return it_->data; }
        RecordRef operator*() const { return *it_; }
        Iterator& operator++() {
            ++it_;
            return *this;
        }
        Iterator& operator--() {
            --it_;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

    private:
        friend class RecordStore;
        explicit Iterator(Ids::Iterator it) : it_(it) {}
        Ids::Iterator it_{};
    };

    RecordStore() = default;
    RecordStore(RecordStore&&) noexcept = default;
    RecordStore& operator=(RecordStore&&) noexcept = default;

    std::size_t Size() const { return ids_.Size(); }
    bool Empty() const { return ids_.Empty(); }
    Iterator Begin() const { return Iterator(ids_.Begin()); }
    Iterator End() const { return Iterator(ids_.End()); }
    // For range-for over every record in id order.
    // NOLINTNEXTLINE(readability-identifier-naming)
    Iterator begin() const { return Begin(); }
    // NOLINTNEXTLINE(readability-identifier-naming)
    Iterator end() const { return End(); }
    // End() when there is no record id.
    Iterator Find(std::uint32_t id) const { return Iterator(ids_.Find(id)); }
    // The first record of a higher id, of an id not lower.
    Iterator UpperBound(std::uint32_t id) const { return Iterator(ids_.UpperBound(id)); }
    Iterator LowerBound(std::uint32_t id) const { return Iterator(ids_.LowerBound(id)); }
    bool Contains(std::uint32_t id) const { return Find(id) != End(); }
    // The highest id held, 0 for none.
    std::uint32_t LastId() const { return Empty() ? 0 : (--End()).Id(); }
    // Record id with size bytes, added or replaced.
    void Put(std::uint32_t id, const std::uint8_t* bytes, std::uint16_t size);
    // Room for one more record of size bytes, so that the next Append cannot fail: answers
    // where its bytes go until then. No other record may be added in between.
    std::uint8_t* Reserve(std::uint16_t size);
    // The reserved record as record id, an id above every other.
    Iterator Append(std::uint32_t id);
    void Erase(Iterator it);
    void Erase(std::uint32_t id);
    void Clear();
    // The number of records before it in id order.
    std::size_t Rank(Iterator it) const { return ids_.Rank(it.it_); }
    // Whether an iterator kept while no record was erased still stands on record id.
    static bool Holds(Iterator it, std::uint32_t id) {
        return Ids::Holds(it.it_, [id](const RecordRef& r) { return r.id == id; });
    }
    // Moves every record's bytes into fresh blocks, in the order of places (each record's bytes
    // once), and answers their new places there; 0x2501's exception leaves everything as it was.
    void LayOut(std::vector<const std::uint8_t*>& places);

private:
    // Where a new record's bytes go: a freed slot, else the next one of the last block.
    std::uint8_t* NewSlot(std::uint16_t size);
    void FreeSlot(std::uint8_t* slot);

    Ids ids_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t slotSize_ = 0;      // the record size, at least a pointer's
    std::size_t lastSlots_ = 0;     // the slots of the last block
    std::size_t lastUsed_ = 0;      // of which in use or freed
    std::uint8_t* freed_ = nullptr; // slots of erased records, each holding the next one's place
    std::uint8_t* spare_ = nullptr; // what Reserve made
};

} // namespace ulx
