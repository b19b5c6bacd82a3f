// The cursor object: how the engine core reaches a server table. A cursor made by the core's
// CreateVtObj with the driver's 102-entry method table ties together the table descriptor, the
// record source that reads and caches the table's rows, the field map and the engine callback
// handle; its entries move through the source and read the records it lands on.
#pragma once

#include <cstdint>

#include "driver.h"

namespace sqldrv {

class RecordSource;
struct FieldMap;

#pragma pack(push, 1)
// The cursor's private area (behind the core's cursor header).
struct CursorFields {
    MetaCache* metaCache;
    TableDesc* table; // one use held by the cursor
    void* openTable;
    void* tableLock;
    RecordSource* source;
    void* writer;
    void* callback; // from OpenCallBack
    std::int32_t shareMode;
    std::int32_t translateMode; // 0 native records, 2 the engine's logical types
    FieldMap* fieldMap;
    std::uint16_t pendingStatus; // answered or absorbed by the next move
    std::int32_t hasBlobs;
    std::int32_t updateMode;
    void* rowConverter;
    void* rowBuffer;
    std::int32_t listKind;
};
#pragma pack(pop)
static_assert(sizeof(CursorFields) == 62);

inline CursorFields* Fields(CursorObj* cursor) {
    return static_cast<CursorFields*>(VtPrivate(cursor));
}

// A cursor on a server table (the database's open-table entry has checked the modes). 0x2726
// for an index name longer than 260 characters, 0x2728 for no such table, else the codes of
// the parts; *cursor is null on failure.
DBIResult OpenTableCursor(DbObj* db, const char* tableName, const char* indexName,
                          std::uint32_t openMode, std::uint32_t shareMode,
                          std::uint32_t translateMode, std::uint32_t unidirectional,
                          CursorObj** cursor);

} // namespace sqldrv
