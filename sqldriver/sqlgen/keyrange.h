// The key-range server row source: a table's rows in the order of one index, read through
// SELECT statements ordered by the index keys, limited by the cursor's key range and the server
// filters, each starting just after (or before) a key. It keeps only the row it read last; the
// index-ordered record source above it caches the rows it has seen. Rows of equal keys of a
// non-unique index come in the order of the table's unique key, whichever way and however they
// are read.
#pragma once

#include <cstdint>

#include "driver.h"
#include "filterlist.h"
#include "rowsource.h"

namespace sqldrv {

class FetchListener;
class QXStmt;

// One end of a key range: the leading key fields counted (0 all), the bytes of the next one
// (a partial string), the key record (null: open) and whether the key itself is inside.
struct KeyBound {
    std::uint16_t count;
    std::uint16_t partial;
    const void* key;
    bool inclusive;
};

class KeyRangeServerSource {
public:
    // Rows of a table in the named index's order (none: the table's preferred key); 0x2A0E when
    // the table has no index to order by, 0x2501 without memory.
    static DBIResult Create(KeyRangeServerSource** source, DbObj* db, TableDesc* table,
                            const char* indexName);

    // Makes the next reads go forward (direction 1) or backward (-1) from just past the key
    // (none: from the range's end); the open statement goes on when it already reads that way
    // and its last row is the key. 0x2202 or 0x2201 at once when the key is beyond the range.
    DBIResult Position(int direction, const void* fromKey);
    // Whether the open statement reads that way and its last row is the record.
    bool Continues(int direction, const void* row) const;
    // The next row of the reading into the buffer, past rows the filters refuse (mode for the
    // second stage); 0x2202 forward, 0x2201 backward, at the end.
    DBIResult ReadNext(std::uint32_t mode, void* buffer);
    // Every row with the index key of the record goes to the callback; 0x2204 for none.
    using RowCallback = DBIResult (*)(void* context, const void* row);
    DBIResult ReadByKey(const void* key, RowCallback callback, void* context);
    // The rows of the range that pass the server filters, counted by the server.
    DBIResult CountRows(std::int32_t* count);
    // Orders by another index (the range dropped); 0x2A0E when there is none of that name.
    DBIResult SwitchIndex(const char* name);
    // The ordering index, looked up anew: descriptors move when virtual indexes come and go.
    const IDXDesc* Index() const;
    const char* IndexName() const { return indexName_; }
    // A new range (keys copied) and no reading; an empty range makes every read end at once.
    DBIResult SetRange(const KeyBound& low, const KeyBound& high);
    bool SameRange(const KeyBound& low, const KeyBound& high) const;
    bool HasRange() const { return low_.key || high_.key; }
    // 0 when the key is inside the range as seen moving forward (1), backward (0) or standing
    // (-1); else 0x2202, 0x2201 or 0x2205 for an empty range.
    DBIResult CheckRange(int direction, const void* key) const;
    void RowInfo(RowInformation* information) const;
    // A source of its own on the same index, range and filters.
    DBIResult Share(KeyRangeServerSource** copy) const;
    void Flush() { CloseStatement(); }
    SQLFilterList* Filters() { return &filters_; }
    // The fetch listener of the readings from now on (see ServerRowSource::SetListener).
    void SetListener(FetchListener* listener) { listener_ = listener; }
    DBIResult SetMaxRows(std::int32_t rows);
    std::int32_t MaxRows() const { return maxRows_; }
    // -1, 0 or 1 over the key fields (count and partial as in CompareKeyFields).
    std::int32_t CompareKeys(const void* a, const void* b, std::uint16_t partial = 0,
                             std::uint16_t count = 0) const;
    void Release();

private:
    KeyRangeServerSource(DbObj* db, TableDesc* table, std::uint16_t recordSize);
    ~KeyRangeServerSource() = default;

    DbObj* db_;
    TableDesc* table_;
    std::uint16_t recordSize_;
    std::int32_t maxRows_;
    char indexName_[DBI_PATH_LEN] = {};
    // Where the ordering index was found last: the table's index array and the place in it.
    mutable const IDXDesc* indexArray_ = nullptr;
    mutable std::uint16_t indexSlot_ = 0;
    QXStmt* statement_ = nullptr;
    // The statement of ReadByKey, prepared once and run again with each key of the same shape:
    // the key fields that are NULL and the filters' version it was written for.
    struct Lookup {
        QXStmt* statement = nullptr;
        std::uint16_t nulls = 0;
        std::uint32_t filters = 0;
    } lookup_;
    int direction_ = 0; // of the open statement
    bool hasCurrent_ = false;
    bool empty_ = false;
    struct Bound {
        std::uint16_t count = 0, partial = 0;
        void* key = nullptr;
        bool inclusive = false;
    } low_, high_;
    std::uint8_t* row_ = nullptr; // the last row read
    std::uint8_t* scratch_ = nullptr;
    SQLFilterList filters_;
    FetchListener* listener_ = nullptr;

    DBIResult ChooseIndex(const char* name);
    DBIResult PrepareLookup(const IDXDesc* index, const void* key);
    void DropLookup();
    DBIResult Open(int direction, const void* fromKey);
    void CloseStatement();
    DBIResult StoreBound(Bound* bound, const KeyBound& given);
    struct Conditions;
    DBIResult WriteConditions(Conditions* c, int direction, const void* fromKey) const;
    void WriteTiebreak(OpWord* words, int direction, const char* lead) const;
    std::int32_t CompareBound(const void* key, const Bound& bound) const;
};

} // namespace sqldrv
