// Fixed-length records in the core's heap.
#include "rowstore.h"

#include <cstring>

namespace ulx {

DBIResult RowStore::current(void* out) const {
    if (!onRecord()) return DBIERR_NOCURRREC;
    if (out) std::memcpy(out, at(position), recordSize);
    return DBIERR_NONE;
}

DBIResult RowStore::step(int direction, void* out) {
    const std::int32_t next = position + direction;
    if (next > count) {
        position = count + 1;
        return DBIERR_EOF;
    }
    if (next < 1) {
        position = 0;
        return DBIERR_BOF;
    }
    position = next;
    return current(out);
}

DBIResult RowStore::append(const void* record) {
    if (!record) return DBIERR_INVALIDPARAM;
    if (count == capacity) {
        const std::int32_t grown = capacity + (growth ? growth : 100);
        auto* more = static_cast<std::uint8_t*>(
            _OsRealloc(rows, static_cast<std::uint32_t>(grown) * recordSize));
        if (!more) return DBIERR_NOMEMORY;
        rows = more;
        capacity = grown;
    }
    std::memcpy(at(++count), record, recordSize);
    position = count;
    return DBIERR_NONE;
}

DBIResult RowStore::modify(const void* record) {
    if (!record) return DBIERR_INVALIDPARAM;
    if (!onRecord()) return DBIERR_NOCURRREC;
    std::memcpy(at(position), record, recordSize);
    return DBIERR_NONE;
}

void RowStore::release() {
    _OsFree(rows);
    rows = nullptr;
    count = capacity = position = 0;
}

} // namespace ulx
