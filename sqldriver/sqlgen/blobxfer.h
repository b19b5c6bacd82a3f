// Row and field transfer of BLOB columns. A BLOB value never travels in a fetched row: the row
// holds the column's small in-row area (for SQL Server its text pointer), and the engine reads
// the value through an engine BLOB object (LBlobOpen) that the cursor's transfer object opens
// for a field of a record. The keyed transfer, for tables whose rows have a unique identity,
// reads the value on demand through the dialect's BLOB handle, which finds the row again; the
// memory transfer, for tables without one, has the statements that read the rows bring each
// value with its row and keeps the values of the rows read last in memory.
#pragma once

#include <cstdint>

#include "driver.h"
#include "tabledesc.h"

namespace sqldrv {

class FetchListener;

#pragma pack(push, 1)
// A BLOB field's area in a native record.
struct BlobFieldArea {
    std::uint8_t inRow[32]; // the column's bind area (SQL Server: its text pointer record)
    EngineBlob* blob;       // the open engine BLOB; null when not open
    std::uint32_t rowStamp;
};
// One BLOB field of a transfer.
struct TransferEntry {
    std::uint16_t fieldNumber; // 1-based in the table
    const FLDDesc* field;      // set when the entry is used
    void* record;              // the record read through the entry
    void* fetchRecord;
    std::uint32_t bufferOwned;
    std::uint32_t bufferLength;
    void* buffer;
};
#pragma pack(pop)
static_assert(sizeof(BlobFieldArea) == 40);
static_assert(sizeof(TransferEntry) == 26);

// The dialect's object for one BLOB column; it reads the value of the row in its entry's record.
// Writing a value (slots 0 to 4 and 7) comes with the record writers.
class BlobHandle {
public:
    // Up to size bytes from offset into the buffer; *read the bytes read.
    virtual DBIResult Get(std::uint32_t offset, std::uint32_t size, void* buffer,
                          std::uint32_t* read) = 0;     // 5
    virtual DBIResult GetSize(std::uint32_t* size) = 0; // 6
    virtual void Free() = 0;                            // 8

protected:
    ~BlobHandle() = default;
};

// What the cursor asks of a table's BLOB fields (slot numbers of the transfer interface).
class BlobTransfer {
public:
    // Opens the engine BLOB of a field of the record (1-based table field number); 0x2A01 not a
    // BLOB field, 0x2A02 already open.
    virtual DBIResult Open(std::uint32_t mode, std::uint16_t field, void* record) = 0; // 0
    // Closes the field's engine BLOB (field 0: every open one of the record); 0x2A03 not open.
    virtual DBIResult Close(std::uint16_t field, void* record) = 0; // 1
    // The open engine BLOB of the field; its reads go to the row of this record.
    virtual DBIResult BlobOf(std::uint16_t field, void* record, EngineBlob** blob) = 0; // 2
    // What the statements reading the table's rows take as their fetch listener (slots 6 to 10),
    // so that each BLOB value comes with its row; null when values are read on demand.
    virtual FetchListener* Listener() = 0;
    // One user more: a record source and its copies share a memory transfer, whose stamps name
    // the row sets of rows their caches share.
    virtual void Share() = 0;
    // One user less; the last closes every engine BLOB still open and frees the handles and
    // itself.
    virtual void Destroy() = 0; // 12

protected:
    ~BlobTransfer() = default;
};

// The transfer of a table's BLOB fields: keyed when the table has a record-address key, else
// in memory. 0x2501 without memory.
DBIResult CreateBlobTransfer(BlobTransfer** transfer, TableDesc* table, DbObj* db);

} // namespace sqldrv
