// The records of a desktop table in memory, by record id: fixed-length byte strings whose bytes
// stay where they are while their record lives, so that index entries may point at them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace ulx {

using Record = std::vector<std::uint8_t>;

// One record as the store holds it: its id and its bytes.
struct RecordRef {
    std::uint32_t id;
    std::uint8_t* data;
};

class RecordStore {
    using Map = std::map<std::uint32_t, Record>;

public:
    // A place in id order. A kept one stays usable while no record is erased; Holds tells
    // whether it still stands on its record.
    class Iterator {
    public:
        Iterator() = default;
        std::uint32_t Id() const { return it_->first; }
        std::uint8_t* Data() const { return it_->second.data(); }
        RecordRef operator*() const { return {Id(), Data()}; }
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
        explicit Iterator(Map::iterator it) : it_(it) {}
        Map::iterator it_{};
    };

    std::size_t Size() const { return records_.size(); }
    bool Empty() const { return records_.empty(); }
    Iterator Begin() { return Iterator(records_.begin()); }
    Iterator End() { return Iterator(records_.end()); }
    // For range-for over every record in id order.
    // NOLINTNEXTLINE(readability-identifier-naming)
    Iterator begin() const { return Iterator(Mutable().begin()); }
    // NOLINTNEXTLINE(readability-identifier-naming)
    Iterator end() const { return Iterator(Mutable().end()); }
    // End() when there is no record id.
    Iterator Find(std::uint32_t id) { return Iterator(records_.find(id)); }
    // The first record of a higher id, of an id not lower.
    Iterator UpperBound(std::uint32_t id) { return Iterator(records_.upper_bound(id)); }
    Iterator LowerBound(std::uint32_t id) { return Iterator(records_.lower_bound(id)); }
    bool Contains(std::uint32_t id) const { return records_.count(id) != 0; }
    // The highest id held, 0 for none.
    std::uint32_t LastId() const { return records_.empty() ? 0 : records_.rbegin()->first; }
    // Record id with size bytes, added or replaced.
    void Put(std::uint32_t id, const std::uint8_t* bytes, std::uint16_t size);
    // Room for one more record of size bytes, so that the next Append cannot fail: answers
    // where its bytes go until then.
    std::uint8_t* Reserve(std::uint16_t size);
    // The reserved record as record id, an id above every other.
    Iterator Append(std::uint32_t id);
    void Erase(Iterator it) { records_.erase(it.it_); }
    void Erase(std::uint32_t id) { records_.erase(id); }
    void Clear() { records_.clear(); }
    // The number of records before it in id order.
    std::size_t Rank(Iterator it) const;
    // Whether an iterator kept while no record was erased still stands on record id.
    static bool Holds(Iterator it, std::uint32_t id) { return it.Id() == id; }

private:
    Map& Mutable() const { return const_cast<Map&>(records_); }
    Map records_;
    Map::node_type spare_; // what Reserve made
};

} // namespace ulx
