// Keys, field maps and record layouts of server tables: the record-address pseudo-index
// (hidden copies of a unique key appended to the record, so that a row's key as it was read
// survives updates), virtual indexes named by field lists, index lookup, the preferred key and
// key kind, key comparisons, and a cursor's projection of a table (FieldMap) with the record
// layouts its cursors work in.
#pragma once

#include <cstdint>

#include "tabledesc.h"

namespace sqldrv {

// The named index (exact comparison after NormalizeIndexName), or with a nonzero *number the
// index of that number; all indexes when the flag is set or the name holds '@', else the real
// ones. 0x270D not found, 0x2705 no indexes.
DBIResult FindTableIndex(IDXDesc** index, std::uint16_t* number, bool all, const char* name,
                         TableDesc* table);
// Among the real indexes whose first key field is the field, the one with the fewest keys.
DBIResult FindIndexByFirstField(IDXDesc** index, std::uint16_t field, TableDesc* table);
// The record-address pseudo-index, or null when the table has none.
DBIResult GetRecordAddressIndex(IDXDesc** index, TableDesc* table);
// The field a hidden field copies; 0x2A04 for a field that is not hidden.
DBIResult GetHiddenFieldSource(std::uint16_t* source, std::uint16_t hidden, TableDesc* table);
// Made once per index load: the copy of the dialect's first unique index, its key fields
// replaced by hidden copies appended to the fields.
DBIResult MakeRecordAddressIndex(TableDesc* table);

struct FieldMap;
// A virtual index from a name of field numbers or names joined by '@'; with numbers and a field
// map, *index (when given) gets it.
DBIResult AddFieldListIndex(IDXDesc** index, FieldMap* map, const char* name, TableDesc* table);
DBIResult DropVirtualIndex(const char* name, TableDesc* table);
DBIResult DropTableIndex(const char* name, TableDesc* table);
void MarkVirtualIndexesUnique(TableDesc* table);
DBIResult GetPreferredKey(IDXDesc** index, std::int32_t* realIndex, TableDesc* table);
// 1 no usable key, 2 unique key, 3 none; *word in: 1 asks for kind 1 at once; out the
// dialect's second word.
DBIResult GetTableKeyKind(std::int32_t* kind, std::int32_t* word, TableDesc* table);
// -1, 0 or 1 over the first count key fields (all when count and partial are 0), then partial
// bytes of the next one.
DBIResult CompareKeyFields(std::int32_t* result, const void* record1, const void* record2,
                           const IDXDesc* index, std::uint16_t partial, std::uint16_t count,
                           TableDesc* table);
DBIResult CompareRecordFields(std::int32_t* result, const void* record1, const void* record2,
                              std::uint16_t count, TableDesc* table);

// A cursor's projection of a table onto the engine's chosen fields, the record-address key's
// fields appended.
struct FieldMap {
    TableDesc* table;
    std::int16_t uses;
    std::uint16_t fieldCount;
    std::uint16_t keyFieldCount;
    std::uint16_t* fieldNumbers;
    std::uint16_t nativeSize;
    FLDDesc* native;
    std::uint16_t logicalSize;
    FLDDesc* logical;
    std::uint32_t logicalVersion; // the table's logical fields it was built from
    void* nativeRecord;
};

// Record layout kinds.
inline constexpr std::int32_t kLayoutEngine = 0;
inline constexpr std::int32_t kLayoutNative = 1;
inline constexpr std::int32_t kLayoutNativeKeys = 2;
inline constexpr std::int32_t kLayoutTable = 3;

struct RecordLayout {
    std::int32_t kind;
    std::uint16_t fieldCount;
    std::uint16_t layoutSize;
    std::uint16_t tableSize;
    const std::uint16_t* fieldNumbers; // the map's, or null without one
    const FLDDesc* fields;
};

// Each entry's FIELDNUM names a table field (1 to the count with hidden fields; others 0x2702).
DBIResult CreateFieldMap(FieldMap** map, const FLDDesc* fields, std::uint16_t count,
                         TableDesc* table);
void ShareFieldMap(FieldMap** slot, FieldMap* map);
void ReleaseFieldMap(FieldMap** slot);
DBIResult DescribeRecordLayout(RecordLayout* layout, std::int32_t kind, FieldMap* map,
                               TableDesc* table);
// Direction 0: table records (kind 3) into map records (kind 2); 1 the other way.
DBIResult CopyRecordFields(void* destination, const void* source, std::uint32_t records,
                           std::uint32_t direction, FieldMap* map);
void MapIndexKeyFields(IDXDesc* index, const FieldMap* map);
std::uint16_t MapFieldNumber(std::uint16_t position, const FieldMap* map);
void MapTableFieldNumber(std::int32_t* field, const FieldMap* map);

// A table's real field by number (nonzero, when the name is empty or names it too) or else by
// name, compared as the dialect compares names; null and 0x2208 when none matches.
const FLDDesc* FindFieldDesc(const char* name, std::uint16_t number, TableDesc* table,
                             DBIResult* code);

// A record's null indicator of a field.
std::int16_t FieldNull(const void* record, const FLDDesc& field);

} // namespace sqldrv
