// BLOBs of desktop tables: the 16-byte references that records hold, the BLOBs a cursor has
// open on its record buffers, and their writing together with the record.
//
// A SELVANE reference is {u32 table tag, u32 BLOB id, u32 length, u32 CRC-32 of the three},
// all zeros for an empty BLOB; a KOREX one is the tag and the id in 8 hex digits each, all
// spaces for an empty BLOB. A reference that is not the table's own (another table's tag, a
// damaged one, one that resolves to no frame of its length) reads as an empty BLOB and is
// stored as empty: records are copied byte for byte between tables, and no table ever reads
// another one's side file.
#pragma once

#include <array>
#include <map>
#include <set>
#include <utility>

#include "blobfile.h"
#include "fieldmap.h"
#include "tablefile.h"
#include "ulmex_methods.h"

namespace ulx {

// The side file beside a table's data file: "name.mb", KOREX "name.kmb"; RODAVADU has none.
std::string BlobPathOf(const std::string& tablePath, std::uint16_t driver);
// Whether a field of a desktop table holds a BLOB reference.
bool IsBlobField(const FLDDesc& f);

// What the BLOB calls need of a table.
class BlobTable {
public:
    BlobTable(const TableSchema& schema, std::uint32_t tag, BlobFile& file,
              const std::string& tablePath)
        : schema(schema), tag(tag), file(file), tablePath_(tablePath) {}
    const TableSchema& schema;
    const std::uint32_t tag;
    BlobFile& file;
    const std::string& Path() const; // of the side file, named when first needed

private:
    const std::string& tablePath_;
    mutable std::string path_;
};

// Reads the side file of a table with BLOB fields as it is opened; its records on disk refer
// to their own frames only, so one whose reference has the table's tag and does not resolve
// is damage (0x2104).
DBIResult LoadBlobFile(const BlobTable& t, const RecordStore& records);

// The bytes of the side file's frames that the records refer to, each frame once; their ids go
// into ids when given.
std::uint64_t ReferencedBytes(const BlobTable& t, const RecordStore& records,
                              std::set<std::uint32_t>* ids = nullptr);
// The bytes of the frames record before refers to that record after (null: none) does not: what
// a write of after in place of before leaves dead.
std::uint64_t FreedBytes(const BlobTable& t, const std::uint8_t* before, const std::uint8_t* after);

// The BLOB side of one record write, prepared before the record frame and settled after it.
struct BlobWrite {
    struct Field {
        std::uint16_t number;
        std::uint16_t offset;
        std::array<std::uint8_t, 16> bytes; // what the caller's buffer holds afterwards
        bool written;
        BlobFile::Frame frame; // id 0: written empty
    };
    std::vector<Field> fields;
};

// The open BLOBs of one cursor, keyed by record buffer and field number. A copy starts with
// none: a clone does not share them.
class OpenBlobs {
public:
    OpenBlobs() = default;
    OpenBlobs(const OpenBlobs&) {}
    OpenBlobs& operator=(const OpenBlobs&) = delete;
    ~OpenBlobs();

    // Mode 1 reads only; mode 0 on a read-only cursor answers 0x2A0B. Opening a BLOB that is
    // open already keeps it (and lets it be written when asked in mode 0).
    DBIResult Open(const BlobTable& t, const void* record, const FLDDesc* f, std::uint32_t mode,
                   bool cursorReadOnly);
    // The calls on an open BLOB; 0x2702 for one that is not open. A read that reaches past
    // the end answers 0x2207 and still delivers what there is.
    DBIResult Size(const BlobTable& t, const void* record, std::uint16_t field,
                   std::uint32_t* size);
    DBIResult Read(const BlobTable& t, const void* record, std::uint16_t field,
                   std::uint32_t offset, std::uint32_t length, void* buffer, std::uint32_t* read);
    DBIResult Write(const BlobTable& t, const void* record, std::uint16_t field,
                    std::uint32_t offset, std::uint32_t length, const void* buffer);
    DBIResult Truncate(const BlobTable& t, const void* record, std::uint16_t field,
                       std::uint32_t length);
    // One BLOB of the buffer, or all of them for field 0; changes not written are lost.
    DBIResult Free(const void* record, std::uint16_t field);

    // Before the record frame of a write from buffer (in the layout of the cursor's map): the
    // changed open BLOBs of the buffer become new frames and their references go into the
    // table record rec; references that are not the table's own become empty in rec.
    DBIResult PrepareWrite(const BlobTable& t, const FieldMap& map, const void* buffer, Record& rec,
                           BlobWrite& w);
    // After the record frame: the buffer holds the new references and keeps the others as
    // the caller gave them; the BLOBs written count as unchanged from now on.
    void SettleWrite(const BlobWrite& w, void* buffer);
    // The frames the open BLOBs will read their values from, into ids.
    void Sources(std::set<std::uint32_t>& ids) const;

private:
    struct Blob {
        BlobFile::Frame source;      // id 0: empty
        EngineBlob* value = nullptr; // in memory once read or changed
        bool readOnly = false;
        bool changed = false;
    };
    using Key = std::pair<const void*, std::uint16_t>;

    Blob* Find(const void* record, std::uint16_t field);
    static void DropGoneSource(const BlobTable& t, Blob& b);
    DBIResult Load(const BlobTable& t, Blob& b);
    DBIResult Writable(const BlobTable& t, const void* record, std::uint16_t field, Blob*& b);
    static void Release(Blob& b);

    std::map<Key, Blob> blobs_;
};

} // namespace ulx
