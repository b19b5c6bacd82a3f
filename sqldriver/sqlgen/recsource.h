// Record sources: what a cursor on a server table moves through. A record source keeps the
// cursor's position (and a copy of its current row) over a server row source, and hands out
// its position as bookmark bytes. The row-numbered source positions by row numbers of a
// row-cached server row source, for cursors without an ordering index; the index-ordered
// source positions by key values over a key-range server row source and caches the rows it
// has seen, whole groups of equal keys, near the current row.
#pragma once

#include <cstdint>

#include "driver.h"
#include "keyrange.h"
#include "rowsource.h"

namespace sqldrv {

class BlobTransfer;
struct FieldMap;
class SQLFilterList;

// Record source states.
inline constexpr std::uint32_t kAtStart = 1;
inline constexpr std::uint32_t kAtEnd = 2;
inline constexpr std::uint32_t kOnHeldRow = 3;
inline constexpr std::uint32_t kOnServerRow = 4;
inline constexpr std::uint32_t kOnGap = 7;
// What an index-ordered source reports of a position on a row, on a gap and at a key.
inline constexpr std::uint32_t kOnKeyRow = 4;
inline constexpr std::uint32_t kOnKeyGap = 5;
inline constexpr std::uint32_t kAtKey = 6;

// Kinds of SetPosition.
inline constexpr std::uint32_t kPositionStart = 1;
inline constexpr std::uint32_t kPositionEnd = 2;
inline constexpr std::uint32_t kPositionRecord = 3;
inline constexpr std::uint32_t kPositionData = 4;
inline constexpr std::uint32_t kPositionGapData = 5;
inline constexpr std::uint32_t kPositionKey = 6;
inline constexpr std::uint32_t kPositionGap = 7;

class RecordSource {
public:
    // Moves by a signed count (0 checks the current row); *count becomes the rows moved, with
    // the request's sign. 0x2201 and 0x2202 at the ends.
    virtual DBIResult Move(std::int32_t* count) = 0; // 0
    // Positions from position data of PositionSize bytes (or a record) by kind.
    virtual DBIResult SetPosition(const void* data, std::uint32_t kind) = 0; // 1
    virtual DBIResult GoToRecord(const void* record) = 0;                    // 2
    virtual DBIResult GoToEnd(std::uint32_t end) = 0;                        // 3: 1 start, 2 end
    virtual DBIResult CountRecords(std::int32_t* count, bool exact) = 0;     // 4
    // Reads the current row into the buffer (through the field map when given).
    virtual DBIResult ReadCurrent(FieldMap* map, std::uint32_t refresh, void* buffer) = 0; // 5
    virtual DBIResult CheckCurrent() = 0;                                                  // 9
    virtual std::uint16_t PositionSize() const = 0;                                        // 10
    // Position data (PositionSize bytes, or null) and the state it goes with.
    virtual void GetPosition(const void** data, std::uint32_t* state) = 0; // 11
    // -1, 0 or 1: position A against position B (state 0: this source's own position).
    virtual DBIResult ComparePositions(std::int32_t* result, const void* b, std::uint32_t stateB,
                                       const void* a, std::uint32_t stateA) = 0; // 12
    // -1, 0 or 1: key record A against key record B (null: the current row) over the leading
    // key fields (count and partial as in CompareKeyFields). 0x2205 without a current row.
    virtual DBIResult CompareKeys(std::int32_t* result, const void* b, const void* a,
                                  std::uint16_t partial, std::uint16_t count) = 0; // 12
    // Orders by another index (empty: none), keeping the current row or going to the start;
    // *next is the source now serving, this one destroyed when it is another.
    virtual DBIResult SwitchIndex(RecordSource** next, bool keep, const char* name) = 0; // 13
    // The current index's name (DBI_PATH_LEN bytes, empty for none).
    virtual DBIResult CurrentIndex(char* name) = 0; // 14
    // A new key range, then the start; 0x2A05 on a source without an ordering index.
    virtual DBIResult SetKeyRange(const KeyBound& low, const KeyBound& high) = 0; // 16
    // Replaces each count by the rows available that way, at most the count; keeps the
    // position.
    virtual DBIResult RowsAround(std::int32_t* ahead, std::int32_t* behind) = 0; // 18
    virtual DBIResult RowInfo(RowInformation* information) = 0;                  // 19
    // Drops the rows read so far, so that they are read from the server anew, and goes to the
    // start.
    virtual DBIResult Refresh() = 0; // 20
    // A source for a new cursor over the same rows, at its start.
    virtual DBIResult Copy(RecordSource** copy) = 0; // 26
    // A new inactive filter (a source sharing its rows with a copy takes rows of its own first).
    virtual DBIResult AddFilter(std::uint32_t* handle, void* function, const void* expression,
                                bool canAbort, std::uint16_t priority,
                                std::uint32_t clientData) = 0; // 27
    virtual DBIResult DropFilter(std::uint32_t handle) = 0;    // 28
    // Handle 0: every filter. A change reads the rows anew and stays on the current row when it
    // still passes, else goes to the start.
    virtual DBIResult SetFilterActive(bool active, std::uint32_t handle) = 0; // 29
    virtual SQLFilterList* Filters() = 0;
    virtual DBIResult SetMaxRows(std::int32_t rows) = 0; // 31
    virtual std::int32_t MaxRows() const = 0;            // 32
    virtual void Destroy() = 0;                          // 33
    virtual std::uint32_t OpenMode() const = 0;          // the cursor's
    // The transfer of the table's BLOB fields; null for a table without them.
    BlobTransfer* Blobs() const { return blobs_; } // 15

protected:
    ~RecordSource() = default;
    // Each source reads BLOB values through a transfer of its own, made at its start and
    // destroyed with it.
    DBIResult StartBlobs(TableDesc* table, DbObj* db);
    // This source's transfer given up for another source's, which both then use.
    void ShareBlobs(const RecordSource& other);
    void EndBlobs();

private:
    BlobTransfer* blobs_ = nullptr;
};

// The record source of a cursor opened on a table: kind 0 asks the dialect for the kind the
// index needs. 0x270D for an index name on a table without a usable index.
DBIResult OpenTableSource(RecordSource** source, TableDesc* table, DbObj* db,
                          std::uint32_t unidirectional, std::uint32_t openMode,
                          const char* indexName, std::int32_t kind);

// The index-ordered source of a table for an index (the server's key-range source made here).
DBIResult CreateIndexedRecordSource(RecordSource** source, TableDesc* table, DbObj* db,
                                    std::uint32_t unidirectional, std::uint32_t openMode,
                                    const char* indexName);
// The source of the index's kind in place of the given one (destroyed when replaced), kept on
// the row when one is given, else at its start. *next is the given source when the kind stays.
DBIResult SwitchSourceClass(RecordSource** next, const void* row, const char* indexName,
                            std::int32_t currentKind, RecordSource* source, TableDesc* table,
                            DbObj* db, std::uint32_t unidirectional, std::uint32_t openMode);
// Operation 7 of both classes: up to *count rows after the position read into the buffer, the
// layout's record size apart (through the field map when given); *count becomes the rows read.
// 0x2202 comes with a short count at the end.
DBIResult ReadRecordBlock(RecordSource* source, FieldMap* map, TableDesc* table, void* buffer,
                          std::uint16_t* count);
// Operation 18 of both classes: each count replaced by the rows available that way.
DBIResult CountRowsAround(RecordSource* source, std::int32_t* ahead, std::int32_t* behind);

// A copy of the source's position ({u32 state; position bytes}, _OsFree) and its restore.
DBIResult GetSourceBookmark(void** bookmark, RecordSource* source);
DBIResult SetSourceBookmark(const void* bookmark, RecordSource* source);

} // namespace sqldrv
