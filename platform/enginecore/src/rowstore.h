// Growable storage of fixed-length records with a position, shared by the in-memory tables.
#pragma once

#include "core.h"

namespace ulx {

struct RowStore {
    std::uint16_t recordSize;
    std::uint16_t growth;
    std::uint8_t* rows;
    std::int32_t count;
    std::int32_t capacity;
    std::int32_t position; // 0 before the first record, count + 1 after the last

    bool OnRecord() const { return position >= 1 && position <= count; }
    std::uint8_t* At(std::int32_t n) const {
        return rows + static_cast<std::size_t>(n - 1) * recordSize;
    }
    // Copies the current record out (when out is given); 0x2205 off a record.
    DBIResult Current(void* out) const;
    // Moves one record either way; past either end the position rests on the crack (0x2201,
    // 0x2202), else the new current record is copied out.
    DBIResult Step(int direction, void* out);
    // Appends a record, growing by the growth step, and stands on it.
    DBIResult Append(const void* record);
    DBIResult Modify(const void* record);
    void Release();
};

} // namespace ulx
