#include "blobxfer.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "descriptors.h"
#include "drvcodes.h"
#include "keys.h"
#include "lists.h"
#include "statement.h"
#include "vendor.h"

namespace sqldrv {
namespace {

constexpr std::uint32_t kDefaultChunk = 4096;
constexpr std::uint32_t kDefaultKind = 2;

BlobFieldArea* AreaOf(void* record, const FLDDesc& field) {
    return reinterpret_cast<BlobFieldArea*>(static_cast<std::uint8_t*>(record) + field.offset);
}

// The provider of every engine BLOB a keyed transfer opens: reads and sizes go to the BLOB
// handle given to LBlobOpen; a null handle stands for a NULL value, which is empty.
struct StreamAdapter {
    BlobProvider header;

    static DBIResult ULX_API StartWriting(BlobProvider*, std::uint32_t, void*) {
        return DBIERR_NOTSUPPORTED; // values are written by the record writers
    }
    static DBIResult ULX_API Write(BlobProvider*, const void*, std::uint32_t) {
        return DBIERR_NOTSUPPORTED;
    }
    static DBIResult ULX_API Read(BlobProvider*, void* handle, std::uint32_t offset,
                                  std::uint32_t length, void* destination, std::uint32_t* count) {
        *count = 0;
        if (!handle) return DBIERR_NONE;
        return Guarded([&] {
            return static_cast<BlobHandle*>(handle)->Get(offset, length, destination, count);
        });
    }
    static DBIResult ULX_API Size(BlobProvider*, void* handle, std::uint32_t* size) {
        *size = 0;
        if (!handle) return DBIERR_NONE;
        return Guarded([&] { return static_cast<BlobHandle*>(handle)->GetSize(size); });
    }
};

const BlobProviderTable kAdapterTable{StreamAdapter::StartWriting,
                                      StreamAdapter::Write,
                                      StreamAdapter::Read,
                                      StreamAdapter::Size,
                                      {}};

// What both transfers share: one entry per BLOB field of the table and the checks of a field's
// area in a record.
class EntryTransfer : public BlobTransfer {
public:
    DBIResult Close(std::uint16_t field, void* record) override {
        if (field == 0) {
            for (std::uint16_t n = 0; n < count_; ++n) {
                BlobFieldArea* area = AreaOf(record, *entries_[n].field);
                if (area->blob && Holds(area->blob))
                    if (DBIResult rc = CloseArea(area)) return rc;
            }
            return DBIERR_NONE;
        }
        BlobFieldArea* area = nullptr;
        std::uint16_t n = 0;
        if (DBIResult rc = Resolve(&area, &n, true, field, record)) return rc;
        return CloseArea(area);
    }

    DBIResult BlobOf(std::uint16_t field, void* record, EngineBlob** blob) override {
        *blob = nullptr;
        BlobFieldArea* area = nullptr;
        std::uint16_t n = 0;
        if (DBIResult rc = Resolve(&area, &n, true, field, record)) return rc;
        entries_[n].record = record;
        *blob = area->blob;
        return DBIERR_NONE;
    }

    void Share() override { ++uses_; }

protected:
    EntryTransfer(TableDesc* table, DbObj* db) : table_(table), db_(db) {}
    ~EntryTransfer() { _OsFree(entries_); }

    TableDesc* table_;
    DbObj* db_;
    TransferEntry* entries_ = nullptr;
    std::uint16_t count_ = 0;
    std::uint16_t uses_ = 1;

    // Whether this Destroy gives up the last use.
    bool LastUse() { return --uses_ == 0; }

    DRVFLDDesc* Fld() const { return DriverOf(db_)->desc->fld; }

    // An entry for each BLOB field of the table.
    DBIResult MakeEntries() {
        for (std::uint16_t i = 0; i < table_->realFieldCount; ++i)
            if (Fld()->IsBlobType(&table_->fields[i])) ++count_;
        if (!count_) return DBIERR_NONE;
        entries_ = static_cast<TransferEntry*>(_OsCalloc(count_, sizeof(TransferEntry)));
        if (!entries_) return DBIERR_NOMEMORY;
        std::uint16_t n = 0;
        for (std::uint16_t i = 0; i < table_->realFieldCount; ++i)
            if (Fld()->IsBlobType(&table_->fields[i])) {
                entries_[n].fieldNumber = static_cast<std::uint16_t>(i + 1);
                entries_[n++].field = &table_->fields[i];
            }
        return DBIERR_NONE;
    }

    // The entry of a field number; count_ for none.
    std::uint16_t EntryOf(std::uint16_t field) const {
        std::uint16_t n = 0;
        while (n < count_ && entries_[n].fieldNumber != field) ++n;
        return n;
    }

    // The field's area and entry: 0x2A01 not a BLOB field, 0x2A03 not open when it should be,
    // 0x2A02 open when it should not.
    DBIResult Resolve(BlobFieldArea** area, std::uint16_t* n, bool wantOpen, std::uint16_t field,
                      void* record) {
        *n = EntryOf(field);
        if (*n == count_) return DBIERR_BLOBNOTFIELD;
        *area = AreaOf(record, *entries_[*n].field);
        // A reference this transfer did not open (the record was read through another source,
        // or the source that opened it is gone) names no BLOB of its own.
        const bool open = (*area)->blob && Holds((*area)->blob);
        if (wantOpen && !open) return DBIERR_BLOBNOTOPENED;
        if (!wantOpen && open) return DBIERR_BLOBOPENED;
        return DBIERR_NONE;
    }

    virtual bool Holds(const EngineBlob* blob) const = 0;
    // Gives up the open engine BLOB of the area.
    virtual DBIResult CloseArea(BlobFieldArea* area) = 0;
};

// The keyed transfer: one dialect handle per BLOB field, the engine BLOBs it has opened in a
// list so that none outlives it.
class KeyedBlobTransfer final : public EntryTransfer {
public:
    KeyedBlobTransfer(TableDesc* table, DbObj* db) : EntryTransfer(table, db) {}

    DBIResult Start() {
        if (DBIResult rc = CreateEngineLinkedList(&open_)) return rc;
        if (DBIResult rc = MakeEntries()) return rc;
        if (!count_) return DBIERR_NONE;
        handles_ = static_cast<BlobHandle**>(_OsCalloc(count_, sizeof(BlobHandle*)));
        if (!handles_) return DBIERR_NOMEMORY;
        for (std::uint16_t n = 0; n < count_; ++n)
            if (DBIResult rc = OpenColumnBlob(db_, table_, &entries_[n], &handles_[n])) return rc;
        return DBIERR_NONE;
    }

    DBIResult Open(std::uint32_t mode, std::uint16_t field, void* record) override {
        BlobFieldArea* area = nullptr;
        std::uint16_t n = 0;
        if (DBIResult rc = Resolve(&area, &n, false, field, record)) return rc;
        TransferEntry& e = entries_[n];
        e.record = record;
        std::int32_t loadAtOnce = 0;
        std::uint32_t kind = kDefaultKind, chunk = kDefaultChunk;
        if (DBIResult rc = Fld()->BlobChunkInfo(&loadAtOnce, &kind, &chunk, field, db_)) return rc;
        const bool null = FieldNull(record, *e.field) == -1;
        EngineBlob* blob = nullptr;
        if (DBIResult rc = LBlobOpen(db_, &adapter_.header, chunk, 0, mode,
                                     null ? nullptr : handles_[n], 4, kind, &blob))
            return rc;
        if (DBIResult rc = open_->Insert(false, blob)) {
            blob->table->Free(blob);
            return rc;
        }
        area->blob = blob;
        return DBIERR_NONE;
    }

    FetchListener* Listener() override { return nullptr; }

    void Destroy() override {
        if (!LastUse()) return;
        if (open_) {
            void* item = nullptr;
            for (DBIResult rc = open_->First(); !rc && open_->GetItem(&item) == DBIERR_NONE;
                 rc = open_->Next())
                static_cast<EngineBlob*>(item)->table->Free(static_cast<EngineBlob*>(item));
            open_->Destroy();
        }
        for (std::uint16_t n = 0; handles_ && n < count_; ++n)
            if (handles_[n]) handles_[n]->Free();
        _OsFree(handles_);
        this->~KeyedBlobTransfer();
        _OsFree(this);
    }

private:
    StreamAdapter adapter_{{&kAdapterTable}};
    LinkedList* open_ = nullptr;
    BlobHandle** handles_ = nullptr;

    bool Holds(const EngineBlob* blob) const override {
        void* item = nullptr;
        for (DBIResult rc = open_->First(); !rc && open_->GetItem(&item) == DBIERR_NONE;
             rc = open_->Next())
            if (item == blob) return true;
        return false;
    }

    DBIResult CloseArea(BlobFieldArea* area) override {
        void* item = nullptr;
        for (DBIResult rc = open_->First(); !rc && open_->GetItem(&item) == DBIERR_NONE;
             rc = open_->Next())
            if (item == area->blob) {
                open_->Delete(false);
                area->blob->table->Free(area->blob);
                area->blob = nullptr;
                return DBIERR_NONE;
            }
        return DBIERR_BLOBROWSET;
    }
};

// Row-set numbers come from one counter of the process, so that a stamp copied into a record of
// another cursor never names a row set of this transfer.
std::atomic<std::uint32_t> lastRowSet{0};

std::uint32_t NewRowSetNumber() {
    std::uint32_t n = ++lastRowSet;
    while (n == 0) n = ++lastRowSet; // 0 stands for no row set
    return n;
}

// The memory transfer, for tables whose rows have no unique identity: the statements that read
// the rows bind each BLOB column to its entry's buffer (their fetch listener), and the values
// of each row fetched go into engine in-memory BLOBs of a row set whose number the row keeps in
// its fields' stamps. A row set no open BLOB references is kept while the unreferenced ones are
// no more than the keep limit; older ones go, and their rows' values with them (0x272E).
class MemoryBlobTransfer final : public EntryTransfer, public FetchListener {
public:
    MemoryBlobTransfer(TableDesc* table, DbObj* db) : EntryTransfer(table, db) {}

    DBIResult Start() { return MakeEntries(); }

    DBIResult Open(std::uint32_t, std::uint16_t field, void* record) override {
        BlobFieldArea* area = nullptr;
        std::uint16_t n = 0;
        if (DBIResult rc = Resolve(&area, &n, false, field, record)) return rc;
        // Only a source whose statements bring the values with the rows has them.
        if (!served_) return DBIERR_NOTSUPPORTED;
        RowSet* set = nullptr;
        if (area->rowStamp) {
            set = Find(area->rowStamp);
            if (!set) return DBIERR_BLOBROWSET;
        } else {
            // A record no fetch filled: its values are empty.
            if (DBIResult rc = Append(NewRowSetNumber())) return rc;
            set = &sets_.back();
            area->rowStamp = set->number;
        }
        if (set->codes[n]) return set->codes[n];
        if (!set->blobs[n])
            if (DBIResult rc = NewMemoryBlob(&set->blobs[n])) return rc;
        // Referenced while open, so that trimming leaves it.
        if (set->refs++ == 0) --unreferenced_;
        area->blob = set->blobs[n];
        return DBIERR_NONE;
    }

    FetchListener* Listener() override { return this; }

    DBIResult BlobBuffer(const FLDDesc* field, void* record, void** buffer,
                         std::uint32_t* length) override {
        const std::uint16_t n = EntryOf(field->number);
        if (n == count_) return DBIERR_BLOBNOTFIELD;
        TransferEntry& e = entries_[n];
        BlobFieldArea* area = AreaOf(record, *e.field);
        area->blob = nullptr;
        area->rowStamp = 0;
        if (!e.bufferOwned) {
            std::uint32_t size = 0;
            if (DBIResult rc = Fld()->BlobDefaultLength(nullptr, &size, 1, 0, e.field, 0))
                return rc;
            void* block = _OsMalloc(size);
            if (!block) return DBIERR_NOMEMORY;
            e = TransferEntry{e.fieldNumber, e.field, e.record, e.fetchRecord, 1, size, block};
        }
        e.fetchRecord = record;
        *buffer = e.buffer;
        *length = e.bufferLength;
        return DBIERR_NONE;
    }

    DBIResult BlobParam(const FLDDesc*, const void*) override { return DBIERR_NOTSUPPORTED; }

    void Columns(const FLDDesc*, std::uint16_t) override {
        const std::uint32_t number = NewRowSetNumber();
        // Without memory for the row set the row's stamp names none: its values answer 0x272E.
        const bool kept = Append(number) == DBIERR_NONE;
        for (std::uint16_t n = 0; n < count_; ++n) {
            const TransferEntry& e = entries_[n];
            if (!e.bufferOwned || !e.fetchRecord) continue;
            AreaOf(e.fetchRecord, *e.field)->rowStamp = number;
            if (!kept || FieldNull(e.fetchRecord, *e.field) == -1) continue;
            RowSet& set = sets_.back();
            std::int32_t offset = 0, length = 0;
            set.codes[n] = Fld()->GetNullIndicator(&offset, &length, 0, e.fetchRecord, e.field);
            if (!set.codes[n]) set.codes[n] = Fill(&set.blobs[n], e, offset, length);
        }
        if (kept) Trim();
    }

    void Started(QStmt* statement) override {
        // Every statement that reads rows for the transfer brings the values with them.
        statement->SetOption(1, kStmtBlobData);
        ++attached_;
        served_ = true;
    }

    void Ended(QStmt*) override {
        if (attached_ && --attached_ == 0) ReleaseBuffers();
    }

    void Destroy() override {
        if (!LastUse()) return;
        for (RowSet& set : sets_) FreeBlobs(set);
        ReleaseBuffers();
        this->~MemoryBlobTransfer();
        _OsFree(this);
    }

private:
    static constexpr std::uint32_t kKeepLimit = 64;
    struct RowSet {
        std::uint32_t number;
        std::uint16_t refs;
        std::vector<EngineBlob*> blobs; // one a field; null for NULL or not yet opened
        std::vector<DBIResult> codes;   // what opening a field answers instead (a value cut)
    };
    std::vector<RowSet> sets_; // oldest first
    std::uint32_t unreferenced_ = 0;
    std::uint16_t attached_ = 0;
    bool served_ = false;

    DBIResult Append(std::uint32_t number) {
        try {
            sets_.push_back(RowSet{number, 0, std::vector<EngineBlob*>(count_, nullptr),
                                   std::vector<DBIResult>(count_, DBIERR_NONE)});
        } catch (const std::bad_alloc&) {
            return DBIERR_NOMEMORY;
        }
        ++unreferenced_;
        return DBIERR_NONE;
    }

    RowSet* Find(std::uint32_t number) {
        for (RowSet& set : sets_)
            if (set.number == number) return &set;
        return nullptr;
    }

    DBIResult NewMemoryBlob(EngineBlob** blob) {
        return LBlobOpen(db_, nullptr, kDefaultChunk, 0, BLOB_READWRITE, nullptr, 4, kDefaultKind,
                         blob);
    }

    // An in-memory BLOB holding the value the entry's buffer received.
    DBIResult Fill(EngineBlob** blob, const TransferEntry& e, std::int32_t offset,
                   std::int32_t length) {
        if (offset < 0 || length < 0 ||
            static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(length) >
                e.bufferLength)
            return DBIERR_VALUECUT;
        if (DBIResult rc = NewMemoryBlob(blob)) return rc;
        const DBIResult rc =
            length ? (*blob)->table->Write(*blob, 0, static_cast<std::uint32_t>(length),
                                           static_cast<const std::uint8_t*>(e.buffer) + offset)
                   : DBIERR_NONE;
        if (rc) {
            (*blob)->table->Free(*blob);
            *blob = nullptr;
        }
        return rc;
    }

    static void FreeBlobs(RowSet& set) {
        for (EngineBlob*& blob : set.blobs)
            if (blob) blob->table->Free(blob);
    }

    // Unreferenced row sets go, oldest first, until no more than the keep limit are left; the
    // newest stays.
    void Trim() {
        for (std::size_t i = 0; unreferenced_ > kKeepLimit && i + 1 < sets_.size();) {
            if (sets_[i].refs) {
                ++i;
                continue;
            }
            FreeBlobs(sets_[i]);
            sets_.erase(sets_.begin() + static_cast<std::ptrdiff_t>(i));
            --unreferenced_;
        }
    }

    void ReleaseBuffers() {
        for (std::uint16_t n = 0; n < count_; ++n) {
            TransferEntry& e = entries_[n];
            if (e.bufferOwned) _OsFree(e.buffer);
            e = TransferEntry{e.fieldNumber, e.field, e.record, nullptr, 0, 0, nullptr};
        }
    }

    bool Holds(const EngineBlob* blob) const override {
        for (const RowSet& set : sets_)
            for (const EngineBlob* b : set.blobs)
                if (b == blob) return true;
        return false;
    }

    DBIResult CloseArea(BlobFieldArea* area) override {
        for (std::size_t i = 0; i < sets_.size(); ++i) {
            RowSet& set = sets_[i];
            bool holds = false;
            for (const EngineBlob* b : set.blobs) holds |= b == area->blob;
            if (!holds) continue;
            area->blob = nullptr;
            if (--set.refs) return DBIERR_NONE;
            // Unreferenced now: deleted at once when the unreferenced ones are too many already.
            if (unreferenced_ > kKeepLimit) {
                FreeBlobs(set);
                sets_.erase(sets_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++unreferenced_;
            }
            return DBIERR_NONE;
        }
        return DBIERR_BLOBROWSET;
    }
};

} // namespace

namespace {

template <typename Transfer>
DBIResult MakeTransfer(BlobTransfer** transfer, TableDesc* table, DbObj* db) {
    void* block = _OsMalloc(sizeof(Transfer));
    if (!block) return DBIERR_NOMEMORY;
    auto* t = new (block) Transfer(table, db);
    if (DBIResult rc = t->Start()) {
        t->Destroy();
        return rc;
    }
    *transfer = t;
    return DBIERR_NONE;
}

} // namespace

DBIResult CreateBlobTransfer(BlobTransfer** transfer, TableDesc* table, DbObj* db) {
    *transfer = nullptr;
    IDXDesc* address = nullptr;
    GetRecordAddressIndex(&address, table);
    return address ? MakeTransfer<KeyedBlobTransfer>(transfer, table, db)
                   : MakeTransfer<MemoryBlobTransfer>(transfer, table, db);
}

} // namespace sqldrv
