#include "blobxfer.h"

#include <cstring>
#include <new>

#include "descriptors.h"
#include "drvcodes.h"
#include "keys.h"
#include "lists.h"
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

// The keyed transfer: one entry and one dialect handle per BLOB field, the engine BLOBs it has
// opened in a list so that none outlives it.
class KeyedBlobTransfer final : public BlobTransfer {
public:
    KeyedBlobTransfer(TableDesc* table, DbObj* db) : table_(table), db_(db) {}

    DBIResult Start() {
        if (DBIResult rc = CreateEngineLinkedList(&open_)) return rc;
        for (std::uint16_t i = 0; i < table_->realFieldCount; ++i)
            if (Fld()->IsBlobType(&table_->fields[i])) ++count_;
        if (!count_) return DBIERR_NONE;
        entries_ = static_cast<TransferEntry*>(_OsCalloc(count_, sizeof(TransferEntry)));
        handles_ = static_cast<BlobHandle**>(_OsCalloc(count_, sizeof(BlobHandle*)));
        if (!entries_ || !handles_) return DBIERR_NOMEMORY;
        IDXDesc* address = nullptr;
        GetRecordAddressIndex(&address, table_);
        keyed_ = address != nullptr;
        std::uint16_t n = 0;
        for (std::uint16_t i = 0; i < table_->realFieldCount; ++i) {
            if (!Fld()->IsBlobType(&table_->fields[i])) continue;
            entries_[n].fieldNumber = static_cast<std::uint16_t>(i + 1);
            entries_[n].field = &table_->fields[i];
            if (keyed_)
                if (DBIResult rc = OpenColumnBlob(db_, table_, &entries_[n], &handles_[n]))
                    return rc;
            ++n;
        }
        return DBIERR_NONE;
    }

    DBIResult Open(std::uint32_t mode, std::uint16_t field, void* record) override {
        BlobFieldArea* area = nullptr;
        std::uint16_t n = 0;
        if (DBIResult rc = Resolve(&area, &n, false, field, record)) return rc;
        // Rows without a unique identity keep their values in memory: that transfer is not
        // built, so their BLOBs cannot be found again.
        if (!keyed_) return DBIERR_NOTSUPPORTED;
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

    DBIResult Close(std::uint16_t field, void* record) override {
        if (field == 0) {
            for (std::uint16_t n = 0; n < count_; ++n) {
                BlobFieldArea* area = AreaOf(record, *entries_[n].field);
                if (area->blob && Holds(area->blob))
                    if (DBIResult rc = FreeBlob(area)) return rc;
            }
            return DBIERR_NONE;
        }
        BlobFieldArea* area = nullptr;
        std::uint16_t n = 0;
        if (DBIResult rc = Resolve(&area, &n, true, field, record)) return rc;
        return FreeBlob(area);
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

    void Destroy() override {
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
        _OsFree(entries_);
        this->~KeyedBlobTransfer();
        _OsFree(this);
    }

private:
    TableDesc* table_;
    DbObj* db_;
    StreamAdapter adapter_{{&kAdapterTable}};
    LinkedList* open_ = nullptr;
    TransferEntry* entries_ = nullptr;
    BlobHandle** handles_ = nullptr;
    std::uint16_t count_ = 0;
    bool keyed_ = false;

    DRVFLDDesc* Fld() const { return DriverOf(db_)->desc->fld; }

    // The field's area and entry: 0x2A01 not a BLOB field, 0x2A03 not open when it should be,
    // 0x2A02 open when it should not.
    DBIResult Resolve(BlobFieldArea** area, std::uint16_t* n, bool wantOpen, std::uint16_t field,
                      void* record) {
        for (*n = 0; *n < count_ && entries_[*n].fieldNumber != field; ++*n) {
        }
        if (*n == count_) return DBIERR_BLOBNOTFIELD;
        *area = AreaOf(record, *entries_[*n].field);
        // A reference this transfer did not open (the record was read through another source,
        // or the source that opened it is gone) names no BLOB of its own.
        const bool open = (*area)->blob && Holds((*area)->blob);
        if (wantOpen && !open) return DBIERR_BLOBNOTOPENED;
        if (!wantOpen && open) return DBIERR_BLOBOPENED;
        return DBIERR_NONE;
    }

    bool Holds(const EngineBlob* blob) const {
        void* item = nullptr;
        for (DBIResult rc = open_->First(); !rc && open_->GetItem(&item) == DBIERR_NONE;
             rc = open_->Next())
            if (item == blob) return true;
        return false;
    }

    DBIResult FreeBlob(BlobFieldArea* area) {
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

} // namespace

DBIResult CreateBlobTransfer(BlobTransfer** transfer, TableDesc* table, DbObj* db) {
    *transfer = nullptr;
    void* block = _OsMalloc(sizeof(KeyedBlobTransfer));
    if (!block) return DBIERR_NOMEMORY;
    auto* t = new (block) KeyedBlobTransfer(table, db);
    if (DBIResult rc = t->Start()) {
        t->Destroy();
        return rc;
    }
    *transfer = t;
    return DBIERR_NONE;
}

} // namespace sqldrv
