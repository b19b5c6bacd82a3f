/*
 * Builds a database object, logs it in to the server, answers the engine's calls on it and takes
 * it down again. OpenDatabase settles the open mode, has CreateDatabase allocate the object and
 * fill its fields from the alias keys, registers it, then connects; from there the engine calls in
 * through the shared table that MethodTable builds. State lives in DatabaseFields, including three
 * connection slots: a new login lands in the spare slot, GetConnection moves it to the general or
 * passthru slot, and ParkConnection moves it back. Once registration has been tried, every failure
 * in OpenDatabase ends in CloseDatabase, which needs the fields CreateDatabase sets.
 */
#include "database.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "cursor.h"
#include "descriptors.h"
#include "drvcodes.h"
#include "tabledesc.h"
#include "trace.h"
#include "vendor.h"

namespace sqldrv {
namespace {

// ---- Alias keys ------------------------------------------------------------------------------

struct Choice {
    const char* text;
    std::int32_t value;
};

// One of the listed texts (without regard to case), the default when the key is absent or
// empty, 0x2D02 for anything else.
template <std::size_t N>
DBIResult ReadChoice(std::int32_t* out, const char* key, const ConfigRecord& keys,
                     const Choice (&choices)[N]) {
    const char* value = ConfigText(key, keys);
    // The default is whatever the caller already put in *out, which is left untouched here, so
    // callers must preset it.
    if (!value) return DBIERR_NONE;
    for (const Choice& c : choices)
        if (EqualNoCase(value, c.text)) {
            *out = c.value;
            return DBIERR_NONE;
        }
    return DBIERR_INVALIDCFG;
}

// The fallback serves only when ConfigText gives no text. Text that does not start with a number
// goes through atoi and comes out as 0, not as the fallback.
std::int32_t ReadNumber(const char* key, const ConfigRecord& keys, std::int32_t fallback) {
    const char* value = ConfigText(key, keys);
    return value ? std::atoi(value) : fallback;
}

// The alias keys in parsed form. The initializers of passthruMode and listSynonyms are the real
// defaults, since ReadChoice leaves them alone when the key is absent. The two texts are the
// pointers ConfigText returned, not copies, so what must outlast the open has to be copied out.
struct AliasSettings {
    std::int32_t passthruMode = kPassthruNotShared;
    std::int32_t cacheSize = 8;
    std::int32_t cacheTime = -1;
    std::int32_t maxQueryTime = 3600;
    std::int32_t maxRows = -1;
    std::int32_t listSynonyms = 0;
    std::int32_t batchCount = 0;
    std::int32_t cacheEnabled = 0;
    const char* cacheDir = nullptr;
    const char* langDriver = nullptr;
};

// Stops at the first bad key, so on an error the settings are only partly filled and must not be
// used.
DBIResult ReadAliasSettings(AliasSettings* s, const ConfigRecord& keys) {
    static const Choice kPassthru[] = {{"NOT SHARED", kPassthruNotShared},
                                       {"SHARED AUTOCOMMIT", kPassthruSharedAutocommit},
                                       {"SHARED NOAUTOCOMMIT", kPassthruSharedNoAutocommit}};
    static const Choice kSynonyms[] = {{"NONE", 0}, {"PRIVATE", 1}, {"ALL", 2}};
    if (DBIResult rc = ReadChoice(&s->passthruMode, "SQLPASSTHRU MODE", keys, kPassthru)) return rc;
    if (DBIResult rc = ReadChoice(&s->listSynonyms, "LIST SYNONYMS", keys, kSynonyms)) return rc;
    s->cacheSize = ReadNumber("SCHEMA CACHE SIZE", keys, 8);
    // Caps the size at 32: 31 stays 31, while 40 becomes 32.
    if (s->cacheSize > 31) s->cacheSize = 32;
    s->cacheTime = ReadNumber("SCHEMA CACHE TIME", keys, -1);
    s->maxQueryTime = ReadNumber("MAX QUERY TIME", keys, 3600);
    s->maxRows = ReadNumber("MAX ROWS", keys, -1);
    s->batchCount = ReadNumber("BATCH COUNT", keys, 0);
    const char* enable = ConfigText("ENABLE SCHEMA CACHE", keys);
    // Only TRUE, in upper or lower case, turns the cache on. Other text leaves it off without an
    // error, unlike the keys read through ReadChoice.
    s->cacheEnabled = enable && EqualNoCase(enable, "TRUE");
    s->cacheDir = ConfigText("SCHEMA CACHE DIR", keys);
    // Bounds the text for the unchecked strcpy in CreateDatabase: a path must leave room for its
    // terminator within DBI_PATH_LEN.
    if (s->cacheDir && std::strlen(s->cacheDir) >= DBI_PATH_LEN) return DBIERR_INVALIDCFG;
    s->langDriver = ConfigText("LANGDRIVER", keys);
    return DBIERR_NONE;
}

// ---- Connections -----------------------------------------------------------------------------

// The fields sit unaligned behind the engine's header: they are read and written by value,
// never through references.
ClientSession* Slot(const DatabaseFields* f, std::uint32_t kind) {
    // A kind other than general counts as passthru here, so the functions that take a kind from
    // outside check it first.
    return kind == kGeneralConnection ? f->general : f->passthru;
}

// Overwrites the slot without closing what it held. The caller must have stored or closed that
// session elsewhere, or it leaks.
void SetSlot(DatabaseFields* f, std::uint32_t kind, ClientSession* session) {
    if (kind == kGeneralConnection)
        f->general = session;
    else
        f->passthru = session;
}

std::uint32_t OtherKind(std::uint32_t kind) {
    return kind == kGeneralConnection ? kPassthruConnection : kGeneralConnection;
}

// True for both shared modes. GENERAL and PASSTHRU then use one connection, so code that walks the
// slots must expect the same session twice.
bool Shared(const DatabaseFields* f) {
    return f->passthruMode != kPassthruNotShared;
}

// Closes one connection: traced, announced, its connections closed and the session freed.
std::int16_t CloseSession(ClientSession* session, const char* traceText, DbObj* db) {
    TraceLine(db, kTraceConnect, traceText);
    AnnounceServerCall(db);
    std::int16_t rc = ClientCloseConnections(session);
    const std::int16_t freed = ClientFreeSession(session);
    // The session is freed even when closing failed, and the close's code wins over the code of
    // the free.
    return rc ? rc : freed;
}

// ---- Database entries ------------------------------------------------------------------------

DBIResult PutText(const char* text, std::size_t capacity, void* buffer, std::uint16_t size,
                  std::uint16_t* length) {
    // Stops one short of capacity, so a field without a terminator is not read past its end; a
    // capacity of 32 gives at most 31 characters. The capacity must not exceed DBI_PATH_LEN, the
    // size of the local copy. The length handed on counts the terminator.
    std::size_t n = 0;
    while (n + 1 < capacity && text[n]) ++n;
    char copy[DBI_PATH_LEN];
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return PutProperty(copy, static_cast<std::uint16_t>(n + 1), buffer, size, length);
}

// Also the cleanup for an open that failed after CreateDatabase, so it has to work with no
// connection made. The returned code is that of DisconnectAll; the rest of the teardown goes on
// whatever that code is. The db pointer is dead afterwards.
DBIResult CloseDatabase(DbObj* db) {
    DatabaseFields* f = Fields(db);
    DBIResult rc;
    {
        // The inner scope ends the bracket while db still exists; without it the bracket would be
        // destroyed after the object was freed.
        CallBracket bracket(db);
        f->closing = 1;
        SignalActivity(kActivityClosing, db);
        // The cache was created on this database, so it goes while the connections and the other
        // fields are still in place.
        DestroyMetaCache(f->metaCache);
        f->metaCache = nullptr;
        rc = DisconnectAll(db);
        UnloadLanguageDriver(f->langDriver);
        f->langDriver = nullptr;
        UnregisterDatabaseProcess(db->driver, db);
    }
    _OsFree(f->workBuffer);
    // The dialect's fields hold the password: nothing of the block outlives the database.
    SecureZero(DbPrivate(db), DatabasePrivateSize() - sizeof(DbObj));
    // The header lies outside the wiped area, so its self pointer is cleared separately before the
    // block is freed.
    db->self = nullptr;
    _OsFree(db);
    return rc;
}

DBIResult ULX_API CloseEntry(DbObj* db) {
    return Guarded([&] { return CloseDatabase(db); });
}

DBIResult ULX_API DriverEntry(DbObj* db, ulxw, ulxw, DrvObj** driver) {
    *driver = db->driver;
    return DBIERR_NONE;
}

// Refuses only when a user transaction is open; an implicit one does not stop it. The transaction
// handle given out is the database object itself.
DBIResult ULX_API BeginTransactionEntry(DbObj* db, ulxw isolation, void** transaction) {
    return Guarded([&] {
        CallBracket bracket(db);
        DatabaseFields* f = Fields(db);
        if (transaction) *transaction = nullptr;
        if (f->userTransaction) return DBIERR_ACTIVETRANSACTION;
        const std::int32_t old = f->isolation;
        // The new level is stored before the state change and put back if that fails, so a refused
        // begin leaves the old level in force.
        f->isolation = static_cast<std::int32_t>(isolation);
        if (DBIResult rc = SetTransactionState(nullptr, 2, db)) {
            f->isolation = old;
            return rc;
        }
        if (transaction) *transaction = db;
        return DBIERR_NONE;
    });
}

DBIResult ULX_API EndTransactionEntry(DbObj* db, void*, ulxw kind) {
    return Guarded([&] {
        CallBracket bracket(db);
        DatabaseFields* f = Fields(db);
        // Either sort of transaction can be ended here. This test comes before the check of kind,
        // so a bad kind with nothing open reports the missing transaction.
        if (!f->userTransaction && !f->implicitTransaction) return DBIERR_NOACTIVETRANSACTION;
        if (kind != 0 && kind != 2) return DBIERR_INTERNAL;
        // Kind 0 becomes state 4 and kind 2 becomes state 5; other kinds were refused above. On
        // failure the isolation level stays as it was.
        if (DBIResult rc = SetTransactionState(nullptr, kind == 0 ? 4 : 5, db)) return rc;
        // Back to the level CreateDatabase starts with, so the level chosen for one transaction
        // does not carry over to the next.
        f->isolation = 1;
        return DBIERR_NONE;
    });
}

DBIResult ULX_API TransactionInfoEntry(DbObj* db, void*, void* record) {
    CallBracket bracket(db);
    const DatabaseFields* f = Fields(db);
    // The record is three 32-bit values in this order: any transaction open, isolation level, user
    // transaction open. An implicit transaction at level 1 gives 1, 1, 0. The caller's buffer must
    // hold 12 bytes but need not be aligned, because of the memcpy.
    const std::int32_t info[3] = {f->userTransaction || f->implicitTransaction, f->isolation,
                                  f->userTransaction};
    std::memcpy(record, info, sizeof info);
    return DBIERR_NONE;
}

DBIResult ULX_API LanguageDriverEntry(DbObj* db, void* out) {
    CallBracket bracket(db);
    DBIResult error = DBIERR_NONE;
    // Called even when out is null, so the caller can ask for the error code alone.
    void* ld = GetLanguageDriver(&error, db);
    if (out) *static_cast<void**>(out) = ld;
    return error;
}

// The client handle of the GENERAL (3) or PASSTHRU (4) connection, opened if needed.
DBIResult ClientHandleProperty(std::uint32_t kind, void* buffer, std::uint16_t size,
                               std::uint16_t* length, DbObj* db) {
    ClientSession* session = nullptr;
    // Merely asking for the handle can cause a login, since GetConnection opens the connection
    // when its slot is empty.
    if (DBIResult rc = GetConnection(&session, kind, db)) return rc;
    void* handle = nullptr;
    std::uint32_t handleLength = 0;
    if (std::int16_t rc = ClientGetInfo(&handle, &handleLength, kInfoClientHandle, session))
        return MapReturnCode(rc, nullptr, session, db);
    return PutProperty(&handle, static_cast<std::uint16_t>(handleLength), buffer, size, length);
}

// Each answer goes out through PutProperty with its own width, 2 or 4 bytes or a text. A width
// here must match the type of the variable behind it, because only an address and a byte count are
// passed.
DBIResult GetDatabaseProperty(DbObj* db, std::uint32_t prop, void* buffer, std::uint16_t size,
                              std::uint16_t* length) {
    DatabaseFields* f = Fields(db);
    DRVDesc* desc = DriverOf(db)->desc;
    switch (prop) {
    case 0x40000: {
        const std::uint16_t value = 14;
        return PutProperty(&value, 2, buffer, size, length);
    }
    case 0x40001:
        return PutText(db->alias, sizeof db->alias, buffer, size, length);
    case 0x40002:
        return PutText(db->dbType, sizeof db->dbType, buffer, size, length);
    case 0x40004:
        return PutProperty(&f->markerValue, 4, buffer, size, length);
    case 0x4040000:
    case 0x4040001:
    case 0x4040002: {
        std::uint32_t value = 0;
        // These values belong to the driver, not to this database, so its descriptor answers. It
        // writes through an untyped pointer, hence the 32-bit local here and the 16-bit one for
        // 0x4040005.
        if (DBIResult rc = desc->GetDriverProperty(&value, prop, db)) return rc;
        return PutProperty(&value, 4, buffer, size, length);
    }
    case 0x4040003:
        return ClientHandleProperty(kGeneralConnection, buffer, size, length, db);
    case 0x4040004:
        return ClientHandleProperty(kPassthruConnection, buffer, size, length, db);
    case 0x4040005: {
        std::uint16_t value = 0;
        if (DBIResult rc = desc->GetDriverProperty(&value, prop, db)) return rc;
        return PutProperty(&value, 2, buffer, size, length);
    }
    case 0x4040006:
        return PutProperty(&f->batchCount, 2, buffer, size, length);
    case 0x4040007:
        return PutProperty(&f->traceMask, 2, buffer, size, length);
    default:
        return DBIERR_NOTSUPPORTED;
    }
}

DBIResult ULX_API GetPropEntry(DbObj* db, std::uint32_t prop, void* buffer, std::uint16_t size,
                               std::uint16_t* length) {
    return Guarded([&] {
        CallBracket bracket(db);
        return GetDatabaseProperty(db, prop, buffer, size, length);
    });
}

DBIResult ULX_API SetPropEntry(DbObj* db, std::uint32_t prop, std::uint32_t value) {
    return Guarded([&] {
        CallBracket bracket(db);
        DatabaseFields* f = Fields(db);
        switch (prop) {
        case 0x40004:
            f->markerValue = static_cast<std::int32_t>(value);
            return DBIERR_NONE;
        case 0x4040006:
            // Only the low 16 bits are kept; GetDatabaseProperty reads the same two bytes back.
            f->batchCount = static_cast<std::int16_t>(value);
            return DBIERR_NONE;
        case 0x4040099:
            f->schemaCacheEnabled = value != 0;
            return DBIERR_NONE;
        case 0x4040007: {
            f->traceMask = static_cast<std::int16_t>(value);
            // Clearing the vendor bit passes a null record, which replaces the one set on the open
            // connections. Connections opened later get theirs in AllocConnection, from the mask
            // stored above.
            TraceRecord* record = (value & kTraceVendor) ? DriverOf(db)->trace : nullptr;
            const auto option = reinterpret_cast<std::uintptr_t>(record);
            if (f->general) ClientSetOption(option, kOptionTraceRecord, f->general);
            // In shared mode both slots can hold the same session, which is then set only once.
            if (f->passthru && f->passthru != f->general)
                ClientSetOption(option, kOptionTraceRecord, f->passthru);
            return DBIERR_NONE;
        }
        default:
            return DBIERR_NOTSUPPORTED;
        }
    });
}

// Creating a table (entry 10): checked by the dialect, an existing table replaced only when
// asked, its indexes made after it; a table whose indexes fail is dropped again.
DBIResult CreateTableEntryBody(DbObj* db, CRTblDesc* given, std::uint16_t indexCount,
                               IDXDesc* indexes, ulxw overwrite) {
    DatabaseFields* f = Fields(db);
    DRVDesc* desc = DriverOf(db)->desc;
    if (db->openMode == OPEN_READONLY) return DBIERR_READONLYDB;
    if (f->userTransaction && !desc->ddlInTransaction) return DBIERR_ACTIVETRANSACTION;
    // Works on a shallow copy, so filling in the indexes does not change the caller's descriptor.
    CRTblDesc table = *given;
    table.indexCount = indexCount;
    table.indexes = indexes;
    if (DBIResult rc = CheckTableCreate(db, &table)) return rc;
    MetaCache* cache = f->metaCache;
    char normal[DBI_PATH_LEN];
    if (DBIResult rc = NormalizeTableName(normal, table.tableName, db)) return rc;
    TableDesc* existing = nullptr;
    FindTableDesc(&existing, normal, cache);
    // A descriptor that some cursor still holds must not be dropped, so the request ends here
    // before anything is changed.
    if (existing && existing->uses > 0) return DBIERR_TABLEINUSE;
    // Not in the cache, so the table is looked up by acquiring it. The use is given back at once,
    // since only the table's existence and its view flag matter here.
    if (!existing && AcquireTableDesc(&existing, table.tableName, cache) == DBIERR_NONE)
        ReleaseTableDesc(existing, cache);
    if (existing) {
        // Read before DropTableDesc, after which the descriptor must not be touched.
        const bool view = existing->info.view != 0;
        DropTableDesc(existing, cache);
        // A view is never replaced, even with overwrite set; it is reported as no such table.
        if (view) return DBIERR_NOSUCHTABLE;
        if (!overwrite) return DBIERR_TABLEEXISTS;
        const DBIResult dropped = DialectDropTable(db, table.tableName);
        // The descriptor may be older than the server's state. If the table is already gone, the
        // goal is reached and creation goes on.
        if (dropped && dropped != DBIERR_NOSUCHTABLE) return dropped;
    }
    DBIResult rc = DialectCreateTable(db, &table);
    if (!rc) {
        rc = DialectCreateIndexes(db, &table);
        // The result of this drop is ignored, so the caller sees the index error that caused it.
        if (rc) DialectDropTable(db, table.tableName);
    }
    // An SQL error without a code of its own becomes 0x2744, whether it came from the table or
    // from its indexes. DeleteTableEntryBody does the same with 0x2745.
    return rc == DBIERR_UNMAPPEDSQLERROR ? 0x2744 : rc;
}

DBIResult ULX_API CreateTableEntry(DbObj* db, CRTblDesc* table, std::uint16_t indexCount,
                                   IDXDesc* indexes, ulxw, ulxw, ulxw overwrite) {
    return Guarded([&] {
        CallBracket bracket(db);
        return CreateTableEntryBody(db, table, indexCount, indexes, overwrite);
    });
}

DBIResult DeleteTableEntryBody(DbObj* db, const char* name) {
    DatabaseFields* f = Fields(db);
    DRVDesc* desc = DriverOf(db)->desc;
    if (db->openMode == OPEN_READONLY) return DBIERR_READONLYDB;
    if (f->userTransaction && !desc->ddlInTransaction) return DBIERR_ACTIVETRANSACTION;
    if (DBIResult rc = ValidateObjectName(db, kNameTable, name, nullptr)) return rc;
    MetaCache* cache = f->metaCache;
    char normal[DBI_PATH_LEN];
    if (DBIResult rc = NormalizeTableName(normal, name, db)) return rc;
    TableDesc* existing = nullptr;
    // A cached descriptor settles the in-use and view questions without another lookup. It is
    // dropped in either case, so a later open does not find a deleted table in the cache.
    if (FindTableDesc(&existing, normal, cache) == DBIERR_NONE) {
        if (existing->uses > 0) return DBIERR_TABLEINUSE;
        const bool view = existing->info.view != 0;
        DropTableDesc(existing, cache);
        if (view) return DBIERR_NOSUCHTABLE;
    }
    // For drivers that ask for it, the descriptor is acquired just to see whether the name is a
    // view. The use is returned before the descriptor is dropped.
    if (desc->viewCheckOnDelete && AcquireTableDesc(&existing, name, cache) == DBIERR_NONE) {
        const bool view = existing->info.view != 0;
        ReleaseTableDesc(existing, cache);
        DropTableDesc(existing, cache);
        if (view) return DBIERR_NOSUCHTABLE;
    }
    const DBIResult rc = DialectDropTable(db, name);
    return rc == DBIERR_UNMAPPEDSQLERROR ? 0x2745 : rc;
}

DBIResult ULX_API DeleteTableEntry(DbObj* db, ulxw, const char* table, ulxw) {
    return Guarded([&] {
        CallBracket bracket(db);
        return DeleteTableEntryBody(db, table);
    });
}

DBIResult OpenTableEntryBody(DbObj* db, const char* name, const char* indexName,
                             std::uint16_t indexNumber, std::uint32_t openMode,
                             std::uint32_t shareMode, std::uint32_t translateMode,
                             std::uint32_t unidirectional, CursorObj** cursor) {
    // The database's own mode limits its tables: a read-only database refuses each table mode
    // except read-only.
    if (db->openMode == OPEN_READONLY && openMode != OPEN_READONLY) return DBIERR_NOTSUFFRIGHTS;
    if (translateMode != XLT_PHYSICAL && translateMode != XLT_LOGICAL) return DBIERR_BADMODE;
    // Exclusive opens (a table lock) are not built yet.
    if (db->shareMode == SHARE_EXCLUSIVE) shareMode = SHARE_EXCLUSIVE;
    if (shareMode == SHARE_EXCLUSIVE) return DBIERR_NOTSUPPORTED;
    // A name starting with @ is passed on whatever the index number is. For other names 0xFFFF
    // means no index: "IX1" with 0xFFFF becomes "", while "@IX1" with 0xFFFF stays. A null name
    // also becomes "", so OpenTableCursor never gets null.
    const bool virtualIndex = indexName && indexName[0] == '@';
    if (!virtualIndex && (!indexName || indexNumber == 0xFFFF)) indexName = "";
    return OpenTableCursor(db, name, indexName, openMode, shareMode, translateMode, unidirectional,
                           cursor);
}

DBIResult ULX_API OpenTableEntry(DbObj* db, const char* name, const char*, const char* indexName,
                                 const char*, std::uint16_t indexNumber, std::uint32_t openMode,
                                 std::uint32_t shareMode, std::uint32_t translateMode,
                                 ulxw unidirectional, CursorObj** cursor) {
    return Guarded([&] {
        // Tested before the bracket is opened, and the result is cleared next, so each later
        // failure leaves a null cursor.
        if (!cursor) return DBIERR_INVALIDPARAM;
        *cursor = nullptr;
        CallBracket bracket(db);
        return OpenTableEntryBody(db, name, indexName, indexNumber, openMode, shareMode,
                                  translateMode, unidirectional, cursor);
    });
}

// The dialect's DDL entries, reached through the table as the engine core reaches them.
DBIResult ULX_API DialectCreateTableEntry(DbObj* db, ulxw table, ulxw, ulxw) {
    // The word-sized argument carries a pointer to the table descriptor. These four entries open
    // no CallBracket of their own, unlike the create and delete entries above.
    return Guarded(
        [&] { return DialectCreateTable(db, reinterpret_cast<const CRTblDesc*>(table)); });
}
DBIResult ULX_API DialectDropTableEntry(DbObj* db, ulxw table, ulxw, ulxw) {
    return Guarded([&] { return DialectDropTable(db, reinterpret_cast<const char*>(table)); });
}
DBIResult ULX_API DialectCreateIndexesEntry(DbObj* db, ulxw table, ulxw, ulxw) {
    return Guarded(
        [&] { return DialectCreateIndexes(db, reinterpret_cast<const CRTblDesc*>(table)); });
}
DBIResult ULX_API DialectDropIndexEntry(DbObj* db, ulxw table, ulxw index, ulxw) {
    return Guarded([&] {
        return DialectDropIndex(db, reinterpret_cast<const char*>(table),
                                reinterpret_cast<const char*>(index));
    });
}

DBIResult ULX_API AnswerNotSupported(DbObj*) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult ULX_API AnswerInternal(DbObj*) {
    return DBIERR_INTERNAL;
}

// One table, built on the first call and shared by all databases, so nothing specific to a
// database may be put in it.
const DbEntry* MethodTable() {
    static const DatabaseTable table = [] {
        DatabaseTable t{};
        // Every entry not built yet answers 0x3001 (the engine's "not implemented").
        auto* slots = reinterpret_cast<DbEntry*>(&t);
        // Treats the struct as an array, which holds only while DatabaseTable consists of exactly
        // DATABASE_SLOTS pointers. The fill has to come before the assignments below, or it would
        // wipe them out.
        for (unsigned i = 0; i < DATABASE_SLOTS; ++i)
            slots[i] = reinterpret_cast<DbEntry>(&AnswerNotSupported);
        t.DbSlot21 = AnswerInternal;
        t.DbClose = CloseEntry;
        t.DbOpenTable = OpenTableEntry;
        t.DbGetDriver = DriverEntry;
        t.DbBeginTransaction = BeginTransactionEntry;
        t.DbEndTransaction = EndTransactionEntry;
        t.DbGetTransactionInfo = TransactionInfoEntry;
        t.DbGetLanguageDriver = LanguageDriverEntry;
        t.DbGetProp = GetPropEntry;
        t.DbSetProp = SetPropEntry;
        t.DbCreateTable = CreateTableEntry;
        t.DbDeleteTable = DeleteTableEntry;
        t.DbSlot41 = DialectCreateTableEntry;
        t.DbSlot42 = DialectDropTableEntry;
        t.DbSlot43 = DialectCreateIndexesEntry;
        t.DbSlot44 = DialectDropIndexEntry;
        return t;
    }();
    return reinterpret_cast<const DbEntry*>(&table);
}

// The first connection: login, then what the dialect learns from the server.
DBIResult ConnectDatabase(const ConfigRecord& keys, const char* password, DbObj* db) {
    CallBracket bracket(db);
    SignalActivity(kActivityConnecting, db);
    // The options must be in the fields before AllocConnection logs in with them. The new session
    // stays in the spare slot, where the first GetConnection picks it up without a second login.
    if (DBIResult rc = ReadConnectOptions(keys, password, db)) return rc;
    if (DBIResult rc = AllocConnection(db)) return rc;
    if (DBIResult rc = AfterLogin(db)) return rc;
    // Reached only on success. After a failure the state stays at connecting, and the caller
    // closes the database.
    return SignalActivity(kActivityIdle, db);
}

DBIResult CreateDatabase(DbObj** out, const ConfigRecord& keys, std::uint32_t shareMode,
                         std::uint32_t openMode, DrvObj* driver) {
    // CreateDbObj is given the size of the private part alone, so the header is taken off the
    // total.
    const std::uint32_t size = DatabasePrivateSize() - sizeof(DbObj);
    if (DBIResult rc =
            CreateDbObj(0, 0, driver->typeName, driver, openMode, shareMode, DATABASE_SLOTS,
                        MethodTable(), static_cast<std::uint16_t>(size), out))
        return rc;
    DbObj* db = *out;
    DatabaseFields* f = Fields(db);
    AliasSettings s;
    DBIResult rc = DBIERR_NONE;
    // From here each step runs only if the ones before it succeeded, and one cleanup below serves
    // them all.
    f->workBuffer = static_cast<char*>(_OsMalloc(kWorkBufferSize));
    if (!f->workBuffer) rc = DBIERR_NOMEMORY;
    if (!rc) rc = ReadAliasSettings(&s, keys);
    // The cache and the language driver are received in locals, because the fields are unaligned
    // and their addresses should not be handed out. They are stored even after a failure, so the
    // cleanup finds either the object or null.
    MetaCache* cache = nullptr;
    void* ld = nullptr;
    if (!rc) rc = CreateMetaCache(&cache, db, s.cacheTime, static_cast<std::int16_t>(s.cacheSize));
    f->metaCache = cache;
    // Loaded last, so a failure in this chain never leaves a language driver to unload.
    if (!rc && s.langDriver) rc = OsLdLoadBySymbName(s.langDriver, &ld);
    f->langDriver = ld;
    if (rc) {
        DestroyMetaCache(f->metaCache);
        _OsFree(f->workBuffer);
        _OsFree(db);
        *out = nullptr;
        return rc;
    }
    // The limit lies two bytes before the end of the buffer, which keeps those two bytes in
    // reserve.
    f->workBufferLimit = f->workBuffer + kWorkBufferSize - 2;
    if (s.cacheDir) std::strcpy(f->schemaCacheDir, s.cacheDir);
    // Starting in the closing state makes the first connecting signal count as a change. It also
    // keeps CloseDatabase from signalling for a database that never began to connect.
    f->activityState = kActivityClosing;
    f->isolation = 1;
    f->passthruMode = s.passthruMode;
    f->maxQueryTime = static_cast<std::int16_t>(s.maxQueryTime);
    f->blockSize = 1;
    f->maxRows = s.maxRows;
    f->listSynonyms = s.listSynonyms;
    f->batchCount = static_cast<std::int16_t>(s.batchCount);
    f->traceMask = static_cast<std::int16_t>(Fields(driver)->traceMode);
    f->schemaCacheEnabled = s.cacheEnabled;
    return DBIERR_NONE;
}

// MAX ROWS of 0 or more is raised to the least the client takes.
void RaiseMaxRows(DbObj* db) {
    DatabaseFields* f = Fields(db);
    // A negative value, the default being -1, is left alone. With a least value of 1, a setting of
    // 0 becomes 1 and 50 stays 50.
    if (f->maxRows < 0) return;
    const std::int32_t least = LeastMaxRows(db);
    if (f->maxRows < least) f->maxRows = least;
}

} // namespace

// When the client cannot answer, the block size stands in, which CreateDatabase sets to 1.
std::int32_t LeastMaxRows(DbObj* db) {
    DatabaseFields* f = Fields(db);
    std::int32_t least = 0;
    std::uint32_t length = 0;
    return ClientGetInfo(&least, &length, kInfoMinMaxRows, f->general) == kClientOk ? least
                                                                                    : f->blockSize;
}

DBIResult OpenDatabase(DbObj** out, const ConfigRecord& keys, const char* password,
                       std::uint32_t shareMode, std::uint32_t openMode, DrvObj* driver) {
    *out = nullptr;
    static const Choice kOpenModes[] = {{"READ/WRITE", OPEN_READWRITE},
                                        {"READ ONLY", OPEN_READONLY}};
    // Preset with the caller's mode, which therefore holds when the alias has no OPEN MODE. A mode
    // named in the alias overrides the caller's.
    auto mode = static_cast<std::int32_t>(openMode);
    if (DBIResult rc = ReadChoice(&mode, "OPEN MODE", keys, kOpenModes)) return rc;
    DbObj* db = nullptr;
    if (DBIResult rc =
            CreateDatabase(&db, keys, shareMode, static_cast<std::uint32_t>(mode), driver))
        return rc;
    if (DBIResult rc = RegisterDatabaseProcess(driver, db)) {
        Fields(db)->processId = 0; // not registered: nothing to detach
        CloseDatabase(db);
        return rc;
    }
    RaiseMaxRows(db);
    // CloseDatabase undoes a half-made connection too. Its own result is dropped in favour of the
    // code that stopped the open, and *out stays null.
    if (DBIResult rc = ConnectDatabase(keys, password, db)) {
        CloseDatabase(db);
        return rc;
    }
    *out = db;
    return DBIERR_NONE;
}

DBIResult AllocConnection(DbObj* db) {
    DatabaseFields* f = Fields(db);
    // A waiting spare serves as the new connection, so calling this twice in a row logs in once.
    if (f->spare) return DBIERR_NONE;
    TraceLine(db, kTraceConnect, "Allocate");
    AnnounceServerCall(db);
    ClientSession* session = nullptr;
    std::int16_t rc = ClientCreateSession(&session);
    // The trace record is set before ConnectServer, so the login itself is traced as well.
    if (rc == kClientOk && (f->traceMask & kTraceVendor))
        rc = ClientSetOption(reinterpret_cast<std::uintptr_t>(DriverOf(db)->trace),
                             kOptionTraceRecord, session);
    if (rc == kClientOk) rc = ConnectServer(session, db);
    if (rc != kClientOk) {
        // The code is mapped before the session is freed, because the mapping is given the
        // session.
        const DBIResult code = MapReturnCode(rc, nullptr, session, db);
        ClientFreeSession(session);
        return code;
    }
    f->spare = session;
    return DBIERR_NONE;
}

DBIResult GetConnection(ClientSession** connection, std::uint32_t kind, DbObj* db) {
    *connection = nullptr;
    if (kind != kGeneralConnection && kind != kPassthruConnection) return DBIERR_INTERNAL;
    DatabaseFields* f = Fields(db);
    // In shared mode an open connection of either kind serves both, with passthru taken first.
    // Only when both slots are empty is a connection taken from the spare slot or newly made.
    if (Shared(f) && (f->general || f->passthru)) {
        SetSlot(f, kind, f->passthru ? f->passthru : f->general);
    } else if (!Slot(f, kind)) {
        if (DBIResult rc = AllocConnection(db)) return rc;
        SetSlot(f, kind, f->spare);
        // The session now belongs to its slot. Left in the spare slot as well, it could be handed
        // out a second time.
        f->spare = nullptr;
    }
    *connection = Slot(f, kind);
    return DBIERR_NONE;
}

// Looks without opening: success with a null connection means that none is open. For a bad kind
// *connection is not written, unlike in GetConnection.
DBIResult GetConnectionSlot(ClientSession** connection, std::uint32_t kind, DbObj* db) {
    if (kind != kGeneralConnection && kind != kPassthruConnection) return DBIERR_INTERNAL;
    *connection = Slot(Fields(db), kind);
    return DBIERR_NONE;
}

DBIResult ParkConnection(std::uint32_t kind, DbObj* db) {
    if (kind != kGeneralConnection && kind != kPassthruConnection) return DBIERR_INTERNAL;
    DatabaseFields* f = Fields(db);
    ClientSession* session = Slot(f, kind);
    if (!session) return DBIERR_NONE;
    // There is room for one spare, so the older one is closed and the session parked now takes its
    // place. The next GetConnection reuses it without a login.
    if (f->spare) CloseSession(f->spare, "Disconnect NEW", db);
    f->spare = session;
    SetSlot(f, kind, nullptr);
    // In shared mode the other slot may hold the same connection: it is parked with it.
    if (Slot(f, OtherKind(kind)) == session) SetSlot(f, OtherKind(kind), nullptr);
    return DBIERR_NONE;
}

DBIResult DisconnectAll(DbObj* db) {
    DatabaseFields* f = Fields(db);
    // Removes duplicates first, so a session held in two slots is closed and freed once. With
    // general and passthru both A and B as spare, A and B are each closed once.
    if (f->passthru == f->general) f->passthru = nullptr;
    if (f->spare == f->general || f->spare == f->passthru) f->spare = nullptr;
    ClientSession* const sessions[] = {f->general, f->passthru, f->spare};
    const char* const texts[] = {"Disconnect GENERAL", "Disconnect PASSTHRU", "Disconnect NEW"};
    // The slots are emptied before the closing starts, so nothing can pick up a session that is
    // about to be freed, and a second call finds nothing to do.
    f->general = f->passthru = f->spare = nullptr;
    DBIResult result = DBIERR_NONE;
    for (int i = 0; i < 3; ++i) {
        if (!sessions[i]) continue;
        TraceLine(db, kTraceConnect, texts[i]);
        AnnounceServerCall(db);
        const std::int16_t closed = ClientCloseConnections(sessions[i]);
        // A spare connection's close errors do not matter.
        if (i < 2 && closed != kClientOk) result = MapReturnCode(closed, nullptr, sessions[i], db);
        ClientFreeSession(sessions[i]);
    }
    return result;
}

// Counts nested busy calls so that only real changes are signalled. Busy, busy, idle, idle takes
// the count through 1, 2, 1, 0 and signals at the first busy and the last idle. Each busy needs
// its idle, or the database stays busy.
DBIResult SignalActivity(std::uint32_t kind, DbObj* db) {
    DatabaseFields* f = Fields(db);
    bool signal = false;
    switch (kind) {
    case kActivityBusy:
        signal = f->activityNesting++ == 0;
        break;
    case kActivityIdle:
        if (--f->activityNesting <= 0) {
            // Held at 0, so an idle without a busy, such as the one that ends ConnectDatabase,
            // does not leave a negative count that would swallow the next busy signal.
            f->activityNesting = 0;
            signal = f->activityState != kActivityIdle;
        }
        break;
    default:
        // Other kinds, such as connecting and closing, override the nesting: the count restarts,
        // and a repeat of the current state is not signalled.
        f->activityNesting = 0;
        signal = f->activityState != static_cast<std::int32_t>(kind);
        break;
    }
    if (!signal) return DBIERR_NONE;
    // Recorded before the call, so the state stays changed even when SetTransactionState returns
    // an error.
    f->activityState = static_cast<std::int32_t>(kind);
    return SetTransactionState(nullptr, 1, db);
}

} // namespace sqldrv
