// The field map of a desktop cursor: the table fields it presents, in the map's order, and the
// record that holds just them (SELVANE from offset 0, KOREX behind its status byte). Without a
// map the cursor's view is the table record itself.
#pragma once

#include <cstdint>
#include <vector>

#include "tablefile.h"

namespace ulx {

// The table field (1-based) of this name, 0 for none. Names are written in the characters of the
// table's language driver and compare without regard to case under its rules.
std::uint16_t TableFieldNamed(const TableSchema& s, const char* name);

class FieldMap {
public:
    // Resolves each entry against the table's fields: by name without regard to case when it
    // has one, else by number; entries with neither are skipped and type, offset and length are
    // not looked at. 0 entries clear the map. An entry that names no field, or a map that shows
    // none or outgrows a record, answers 0x2702 and keeps the map as it was.
    DBIResult Set(const TableSchema& s, const FLDDesc* entries, std::uint16_t count);
    bool Active() const { return !sources_.empty(); }
    // No map, keeping the room of the last one for the next.
    void Clear() {
        fields_.clear();
        sources_.clear();
    }

    // The cursor's fields: physical descriptors numbered 1..k at their offsets in its record.
    const std::vector<FLDDesc>& Fields(const TableSchema& s) const;
    std::uint16_t RecordSize(const TableSchema& s) const;
    // The table field (1-based) behind the cursor's field n; 0 when n is not one of them.
    std::uint16_t TableField(const TableSchema& s, std::uint16_t n) const;

    // The cursor's view of a table record.
    void Present(const TableSchema& s, const std::uint8_t* table, void* out) const;
    // The fields of a record in the cursor's layout written over a table record, which keeps the
    // fields the map does not show.
    void Merge(const TableSchema& s, const void* in, Record& table) const;
    // An index descriptor with its key fields in the cursor's numbering; a key field the map
    // does not show is 0x8000 + its table number.
    IDXDesc Renumbered(const IDXDesc& x) const;

private:
    struct Source {
        std::uint16_t field;  // 1-based table number
        std::uint16_t offset; // in the table record
    };
    std::vector<Source> sources_; // by cursor field
    std::vector<FLDDesc> fields_;
    std::uint16_t recordSize_ = 0;
};

} // namespace ulx
