// The records of a desktop table in memory.
#include "recordstore.h"

#include <algorithm>
#include <cstring>

namespace ulx {
namespace {

// Blocks grow with the table, from a few records up to this size.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
constexpr std::size_t kFirstSlots = 8;

std::size_t SlotSizeFor(std::uint16_t size) {
    return std::max<std::size_t>(size, sizeof(std::uint8_t*));
}

} // namespace

std::uint8_t* RecordStore::NewSlot(std::uint16_t size) {
    if (Empty() && !spare_) Clear(); // a record size of its own
    if (!slotSize_) slotSize_ = SlotSizeFor(size);
    if (std::uint8_t* slot = freed_) {
        std::memcpy(&freed_, slot, sizeof freed_);
        return slot;
    }
    if (lastUsed_ == lastSlots_) {
        const std::size_t most = std::max<std::size_t>(1, kBlockBytes / slotSize_);
        const std::size_t slots = std::min(most, std::max(kFirstSlots, Size()));
        blocks_.reserve(blocks_.size() + 1);
        blocks_.push_back(std::make_unique<std::uint8_t[]>(slots * slotSize_));
        lastSlots_ = slots;
        lastUsed_ = 0;
    }
    return blocks_.back().get() + lastUsed_++ * slotSize_;
}

void RecordStore::FreeSlot(std::uint8_t* slot) {
    std::memcpy(slot, &freed_, sizeof freed_);
    freed_ = slot;
}

void RecordStore::Put(std::uint32_t id, const std::uint8_t* bytes, std::uint16_t size) {
    if (const Iterator it = Find(id); it != End()) {
        std::memcpy(it.Data(), bytes, size);
        return;
    }
    ids_.Reserve();
    std::uint8_t* slot = NewSlot(size);
    std::memcpy(slot, bytes, size);
    ids_.Insert({id, slot}); // mostly the highest id: placed at the end without a search
}

std::uint8_t* RecordStore::Reserve(std::uint16_t size) {
    ids_.Reserve();
    if (!spare_) spare_ = NewSlot(size);
    return spare_;
}

RecordStore::Iterator RecordStore::Append(std::uint32_t id) {
    const Iterator it(ids_.Insert({id, spare_}));
    spare_ = nullptr;
    return it;
}

void RecordStore::Erase(Iterator it) {
    FreeSlot(it.Data());
    ids_.Erase(it.it_);
}

void RecordStore::Erase(std::uint32_t id) {
    if (const Iterator it = Find(id); it != End()) Erase(it);
}

void RecordStore::Clear() {
    ids_.Clear();
    blocks_.clear();
    slotSize_ = lastSlots_ = lastUsed_ = 0;
    freed_ = spare_ = nullptr;
}

void RecordStore::LayOut(std::vector<const std::uint8_t*>& places) {
    if (places.empty()) return;
    const std::size_t most = std::max<std::size_t>(1, kBlockBytes / slotSize_);
    std::vector<std::unique_ptr<std::uint8_t[]>> fresh;
    fresh.reserve((places.size() + most - 1) / most);
    for (std::size_t left = places.size(); left; left -= std::min(left, most))
        fresh.push_back(std::make_unique<std::uint8_t[]>(std::min(left, most) * slotSize_));
    // Nothing fails from here on. Each old slot keeps its record's new place while the ids
    // follow.
    for (std::size_t i = 0; i < places.size(); ++i) {
        std::uint8_t* to = fresh[i / most].get() + (i % most) * slotSize_;
        auto* from = const_cast<std::uint8_t*>(places[i]); // a slot of this store
        std::memcpy(to, from, slotSize_);
        std::memcpy(from, &to, sizeof to);
        places[i] = to;
    }
    for (auto it = ids_.Begin(); it != ids_.End(); ++it)
        std::memcpy(&ids_.Unordered(it).data, it->data, sizeof(std::uint8_t*));
    blocks_ = std::move(fresh);
    lastSlots_ = lastUsed_ = (places.size() - 1) % most + 1; // the last block is full
    freed_ = spare_ = nullptr;
}

} // namespace ulx
