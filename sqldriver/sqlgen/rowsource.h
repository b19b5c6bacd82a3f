// Server row sources: the lower half of a cursor on a server table. A source owns the SELECT
// that reads the table's rows and hands them, by row number, to the record source above it,
// which keeps the cursor's position. The row-cached source reads the rows of an unordered SELECT
// once, in order, and keeps every row read in an in-memory table of the engine core, so that
// it moves both ways and goes to any row by its number; the forward-only source reads an
// executed statement's rows once, forward, keeping only the current one. Each source keeps the
// cursor's filter list: its server filters go into the SELECT's WHERE clause, the others test
// each row fetched.
#pragma once

#include <cstdint>

#include "driver.h"
#include "execsql.h"

namespace sqldrv {

class FetchListener;
class QXStmt;
class SQLFilterList;

#pragma pack(push, 1)
// What a server row source tells of itself (operation 15); the record sources complete it.
struct RowInformation {
    std::uint32_t sourceKind;     // the record source's kind, set by the record source
    std::uint32_t positionClass;  // 1 row numbers, 2 key values
    std::uint32_t unidirectional; // 1 for a forward-only source
    std::uint32_t statementState; // 1 not open, 3 open
    std::uint16_t lowCount, lowLength;
    const void* lowKey;
    std::uint32_t lowInclusive;
    std::uint16_t highCount, highLength;
    const void* highKey;
    std::uint32_t highInclusive;
    double fetchTime; // of the current row when rows carry a time stamp, else 0
};
#pragma pack(pop)

inline constexpr std::uint32_t kStatementClosed = 1;
inline constexpr std::uint32_t kStatementOpen = 3;

// Row numbers count from 1; 0 stands before the first row and -1 after the last.
class ServerRowSource {
public:
    // Moves *count accepted rows forward from the row number *from (none: before the first
    // row), fetching past the cached rows; *count becomes the rows moved. 0x2202 at the end.
    virtual DBIResult MoveForward(std::int32_t* count, const std::int32_t* from) = 0; // 0
    // The same backward; none starts after the last row (every row read first). 0x2201.
    virtual DBIResult MoveBackward(std::int32_t* count, const std::int32_t* from) = 0; // 1
    // Makes the row equal to the record (by the record-address key, else all fields) the
    // current one; 0x2202 when the rows end without it.
    virtual DBIResult FindRecord(const void* record) = 0; // 2
    // The current row number; 0x2205 without one, 0x2204 for a row deleted.
    virtual DBIResult CurrentPosition(std::int32_t* row) = 0; // 5
    // Copies the row of a number into the buffer; 0x2206 for 0, 0x2204 deleted, 0x2202 beyond
    // the last row.
    virtual DBIResult ReadAtPosition(void* buffer, std::int32_t row) = 0; // 6
    // Rows not deleted; the server counts when not every row is read yet.
    virtual DBIResult CountRows(std::int32_t* count) = 0;       // 8
    virtual DBIResult RowInfo(RowInformation* information) = 0; // 15
    // One use more; the source is shared by copied cursors. Null for a source that cannot be.
    virtual ServerRowSource* Share() = 0; // 20
    virtual bool IsShared() const = 0;
    virtual SQLFilterList* Filters() = 0;
    // The fetch listener of the statements that read the rows from now on (the record source's
    // BLOB transfer, which then has each BLOB value come with its row).
    virtual void SetListener(FetchListener* listener) = 0;
    // Values from 0 up to the database's least rows are raised to it; -1 is no limit.
    virtual DBIResult SetMaxRows(std::int32_t rows) = 0; // 24
    virtual std::int32_t MaxRows() const = 0;            // 25
    // One use less; the last one closes the statement and frees the source.
    virtual void Release() = 0; // 26

protected:
    ~ServerRowSource() = default;
};

// A row-cached source over the table's own SELECT (open mode 0: cached rows carry a trailer
// with a deleted flag and their fetch time). 0x2501 without memory.
DBIResult CreateTableRowSource(ServerRowSource** source, DbObj* db, TableDesc* table,
                               std::uint32_t openMode);

// The rows of an executed statement (its columns the table's), read once, forward: moving
// back, finding and sharing answer 0x2A04 or 0x2A0E. The source takes the statement.
DBIResult CreateForwardOnlySource(ServerRowSource** source, DbObj* db, TableDesc* table,
                                  QXStmt* statement);

// A source's row limit: values from 0 up to the database's least rows are raised to it, -1 is
// no limit; an open statement takes it at once.
DBIResult SetSourceMaxRows(std::int32_t* stored, std::int32_t rows, DbObj* db, QXStmt* statement);

// A statement made ready to fetch rows into one record, at most maxRows (-1 every row).
DBIResult StartFetching(QXStmt* statement, std::int32_t maxRows, void* record);

// The first row of a COUNT(*) statement's text (or of any one INT column), its markers bound by
// the binding program (ended by opcode 2), on a statement of the type (1 the reserved
// connection, 2 one of its own).
DBIResult CountOnServer(std::int32_t* count, DbObj* db, TableDesc* table, const char* text,
                        const OpWord* binds, std::uint32_t statementType = 1);

} // namespace sqldrv
