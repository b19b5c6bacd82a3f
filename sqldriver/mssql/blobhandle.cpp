// The SQL Server BLOB handle: a TEXT or IMAGE value is not transferred with its row, which holds
// the value's text pointer; a range is read with READTEXT and the size comes from DATALENGTH.
#include <algorithm>
#include <cstring>
#include <new>

#include "blobxfer.h"
#include "database.h"
#include "dblib.h"
#include "drvcodes.h"
#include "rowsource.h"
#include "sqlbuild.h"
#include "trace.h"
#include "vendor.h"

namespace sqldrv {
namespace {

constexpr std::uint32_t kGeneral = 1;
constexpr std::uint32_t kReservedKind = 1;
constexpr std::uint32_t kOwnKind = 2;
constexpr std::uint32_t kPieceMax = 32768;

class MssBlobHandle final : public BlobHandle {
public:
    MssBlobHandle(DbObj* db, TableDesc* table, TransferEntry* entry)
        : db_(db), table_(table), entry_(entry) {}

    DBIResult Get(std::uint32_t offset, std::uint32_t size, void* buffer,
                  std::uint32_t* read) override {
        *read = 0;
        if (!entry_->record) return DBIERR_KEYORRECDELETED;
        ClientSession* session = nullptr;
        std::uint32_t kind = 0;
        if (DBIResult rc = Session(&session, &kind, "Get")) return rc;
        TableInfoRecord* info = nullptr;
        if (DBIResult rc = GetTableInfo(&info, table_)) return rc;
        // The client binds a column of at most 65,535 bytes: a longer range is read in pieces,
        // up to the value's end. An empty range asks nothing (READTEXT reads a whole value for a
        // size of 0).
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (*read < size) {
            const std::uint32_t piece = std::min(size - *read, kPieceMax);
            std::uint32_t got = 0;
            if (DBIResult rc =
                    ReadPiece(offset + *read, piece, out + *read, &got, session, kind, info->name))
                return rc;
            *read += got;
            if (got < piece) break;
        }
        return DBIERR_NONE;
    }

    DBIResult GetSize(std::uint32_t* size) override {
        *size = 0;
        if (!entry_->record) return DBIERR_KEYORRECDELETED;
        ClientSession* session = nullptr;
        std::uint32_t kind = 0;
        if (DBIResult rc = Session(&session, &kind, "GetSize")) return rc;
        char* text = nullptr;
        if (DBIResult rc =
                BuildSql(db_, table_, &text,
                         {kSqlSelect, kSqlText, Arg("DATALENGTH ("), kSqlFieldName,
                          entry_->fieldNumber, kSqlText, Arg(")"), kSqlFrom, kSqlTableName,
                          kSqlWhere, kSqlKeyEquals, Arg(entry_->record), 0, 0, kSqlEnd}))
            return rc;
        const OpWord binds[] = {kBindKey, 0, Arg(entry_->record), 0, kBindEnd};
        std::int32_t length = 0;
        DBIResult rc = CountOnServer(&length, db_, table_, text, binds, kind);
        _OsFree(text);
        if (rc == DBIERR_EOF || rc == DBIERR_ROWLIMIT) return DBIERR_KEYORRECDELETED;
        if (rc) return rc;
        *size = length < 0 ? 0 : static_cast<std::uint32_t>(length);
        return DBIERR_NONE;
    }

    void Free() override {
        this->~MssBlobHandle();
        _OsFree(this);
    }

private:
    DbObj* db_;
    TableDesc* table_;
    TransferEntry* entry_;

    DBIResult ReadPiece(std::uint32_t offset, std::uint32_t size, void* buffer, std::uint32_t* read,
                        ClientSession* session, std::uint32_t kind, const char* table) {
        ClientStatement* st = nullptr;
        std::int16_t rc = ClientCreateStatement(&st, kind, session);
        if (rc == kClientOk) rc = ClientSetStatementOption(kind, kStatementKind, st);
        std::int32_t got = 0;
        if (rc == kClientOk)
            rc = ClientReadText(&got, static_cast<std::int32_t>(size),
                                static_cast<std::int32_t>(offset), buffer, 0, entry_->field->name,
                                table, Pointer(), st);
        if (got < 0) {
            got = 0;
            if (rc == kClientOk) rc = kClientFailed; // the row has no text pointer
        }
        const DBIResult code = rc == kClientOk ? DBIERR_NONE : MapReturnCode(rc, st, session, db_);
        ClientCloseStatement(1, st);
        *read = static_cast<std::uint32_t>(got);
        return code;
    }

    const TextPointerRecord* Pointer() const {
        return reinterpret_cast<const TextPointerRecord*>(
            static_cast<std::uint8_t*>(entry_->record) + entry_->field->offset);
    }

    // The GENERAL connection and the statement kind of a read: a connection of its own when
    // DRIVER FLAGS asks for it or the reserved one holds pending results.
    DBIResult Session(ClientSession** session, std::uint32_t* kind, const char* step) {
        if (DBIResult rc = GetConnection(session, kGeneral, db_)) return rc;
        TraceLine(db_, kTraceBlob, step);
        AnnounceServerCall(db_);
        std::uint32_t busy = 0, length = sizeof busy;
        ClientGetInfo(&busy, &length, kInfoReservedBusy, *session);
        *kind = (DriverOf(db_)->driverFlags & 0x1) || busy ? kOwnKind : kReservedKind;
        return DBIERR_NONE;
    }
};

} // namespace

DBIResult OpenColumnBlob(DbObj* db, TableDesc* table, TransferEntry* entry, BlobHandle** handle) {
    *handle = nullptr;
    void* block = _OsMalloc(sizeof(MssBlobHandle));
    if (!block) return DBIERR_NOMEMORY;
    *handle = new (block) MssBlobHandle(db, table, entry);
    return DBIERR_NONE;
}

} // namespace sqldrv
