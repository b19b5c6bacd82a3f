// Fixed-length records in the core's heap.
#include "rowstore.h"

#include <cstring>

namespace ulx {

DBIResult RowStore::Current(void* out) const {
    if (!OnRecord()) return DBIERR_NOCURRREC;
    if (out) std::memcpy(out, At(position), recordSize);
    return DBIERR_NONE;
}

DBIResult RowStore::Step(int direction, void* out) {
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
    return Current(out);
}

DBIResult RowStore::Append(const void* record) {
    if (!record) return DBIERR_INVALIDPARAM;
    if (count == capacity) {
        const std::int32_t grown = capacity + (growth ? growth : 100);
        auto* more = static_cast<std::uint8_t*>(
            _OsRealloc(rows, static_cast<std::uint32_t>(grown) * recordSize));
        if (!more) return DBIERR_NOMEMORY;
        rows = more;
        capacity = grown;
    }
    std::memcpy(At(++count), record, recordSize);
    position = count;
    return DBIERR_NONE;
}

DBIResult RowStore::Modify(const void* record) {
    if (!record) return DBIERR_INVALIDPARAM;
    if (!OnRecord()) return DBIERR_NOCURRREC;
    std::memcpy(At(position), record, recordSize);
    return DBIERR_NONE;
}

void RowStore::Release() {
    _OsFree(rows);
    rows = nullptr;
    count = capacity = position = 0;
}

} // namespace ulx
