// The records of a desktop table in memory.
#include "recordstore.h"

#include <algorithm>
#include <iterator>

namespace ulx {

void RecordStore::Put(std::uint32_t id, const std::uint8_t* bytes, std::uint16_t size) {
    // Records mostly come under ids above every other: those need no search.
    const auto at = records_.empty() || id > records_.rbegin()->first
                        ? records_.emplace_hint(records_.end(), id, Record{})
                        : records_.try_emplace(id).first;
    at->second.assign(bytes, bytes + size);
}

std::uint8_t* RecordStore::Reserve(std::uint16_t size) {
    if (spare_.empty() || spare_.mapped().size() != size) {
        Map one;
        one.emplace(0, Record(size));
        spare_ = one.extract(one.begin());
    }
    return spare_.mapped().data();
}

RecordStore::Iterator RecordStore::Append(std::uint32_t id) {
    spare_.key() = id;
    return Iterator(records_.insert(records_.end(), std::move(spare_)));
}

std::size_t RecordStore::Rank(Iterator it) const {
    return static_cast<std::size_t>(std::distance(Mutable().begin(), it.it_));
}

} // namespace ulx
