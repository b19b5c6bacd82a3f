/*
 * Builds descriptors of server tables from the catalog, part by part as callers ask, and shares
 * them through a per-database list with use counts. AcquireTableDesc finds or makes a descriptor
 * and ReleaseTableDesc gives the use back; in between, the getters call the Load functions, whose
 * flags let a part that was read be reused. Those reads go through ReadCatalogList, which first
 * loads the parts a list depends on, then has the dialect build the list or runs its SQL and
 * converts the rows in up to three phases. Fields and indexes load each other, so the order in
 * which their states are set matters.
 */
#include "tabledesc.h"

#include <cstdio>
#include <cstring>

#include "drvcodes.h"
#include "execsql.h"
#include "keys.h"
#include "statement.h"
#include "vendor.h"

namespace sqldrv {
namespace {

using PhaseTwoRoutine = DBIResult (*)(void* element, DbObj* db, TableDesc* table);
using PhaseThreeRoutine = DBIResult (*)(void** array, std::uint16_t* secondCount, TableDesc* table);

DRVMetaDesc* Meta(DbObj* db) {
    return DriverOf(db)->meta;
}

void FreeParts(TableDesc* t, bool keepInfo) {
    _OsFree(t->indexes);
    _OsFree(t->pseudoIndex);
    _OsFree(t->hiddenSources);
    _OsFree(t->fields);
    _OsFree(t->logicalFields);
    _OsFree(t->valChecks);
    _OsFree(t->refChecks);
    _OsFree(t->family);
    _OsFree(t->translationFlags);
    const TableInfoRecord info = t->info;
    const std::int32_t infoLoaded = t->infoLoaded;
    TableDesc kept = *t;
    // The wipe begins at indexState, so the name, the database and the use count, which stand
    // before it, survive. Zeroing the rest clears the freed pointers together with their loaded
    // flags, so the next getter reads the catalog again instead of using freed memory.
    std::memset(reinterpret_cast<char*>(t) + offsetof(TableDesc, indexState), 0,
                sizeof(TableDesc) - offsetof(TableDesc, indexState));
    t->recordCount = kept.recordCount;
    // The version is carried over the wipe and moved on by one, so code that remembers an earlier
    // number can tell that the logical fields it knew are gone.
    t->logicalVersion = kept.logicalVersion + 1;
    if (keepInfo) {
        t->info = info;
        t->infoLoaded = infoLoaded;
    }
}

void FreeTableDesc(TableDesc* t) {
    FreeParts(t, false);
    _OsFree(t);
}

TableDesc* NewTableDesc(const char* name, DbObj* db, bool member) {
    // Zeroed memory is a valid starting state: no part loaded, all arrays null, all counts 0.
    auto* t = static_cast<TableDesc*>(_OsCalloc(1, sizeof(TableDesc)));
    if (!t) return nullptr;
    std::snprintf(t->name, sizeof t->name, "%s", name);
    t->cacheMember = member;
    t->db = db;
    t->desc = DriverOf(db)->desc;
    // The maker holds the first use, so a new descriptor needs a release but no AddTableDescUse.
    t->uses = 1;
    t->recordCount = -1;
    return t;
}

TableDesc* ItemAt(LinkedList* list) {
    void* item = nullptr;
    list->GetItem(&item);
    return static_cast<TableDesc*>(item);
}

// Takes a descriptor out of the cache's list when it is there.
void Unlist(TableDesc* t, MetaCache* cache) {
    for (DBIResult rc = cache->tables->First(); rc == DBIERR_NONE; rc = cache->tables->Next()) {
        if (ItemAt(cache->tables) == t) {
            cache->tables->Delete(false);
            return;
        }
        std::uint16_t before = 0, after = 0;
        cache->tables->GetPosition(&before, &after);
        if (after == 0) return;
    }
}

// One descriptor without users goes when the cache holds more than its size.
void Trim(MetaCache* cache) {
    std::uint16_t count = 0;
    cache->tables->Count(&count);
    // At most one descriptor goes per call, and only one with no uses. With a size of 32 and 33
    // descriptors all in use, nothing is freed and the list stays over its size until a later
    // release or acquire trims it.
    if (count <= static_cast<std::uint16_t>(cache->size)) return;
    for (DBIResult rc = cache->tables->Last(); rc == DBIERR_NONE; rc = cache->tables->Prior()) {
        TableDesc* t = ItemAt(cache->tables);
        if (t && t->uses == 0) {
            // The entry leaves the list before its memory is freed, so the list does not keep a
            // pointer to a dead descriptor.
            cache->tables->Delete(false);
            FreeTableDesc(t);
            return;
        }
        std::uint16_t before = 0, after = 0;
        cache->tables->GetPosition(&before, &after);
        if (before == 0) return;
    }
}

// The description of the dialect's table type whose format name is given.
void TableTypeName(DRVDesc* desc, const char* format, char* out) {
    *out = '\0';
    // out stays empty when no table type has this format name; it must have room for DBI_NAME_LEN
    // bytes.
    for (std::uint16_t i = 0; i < desc->tableTypeCount; ++i)
        if (std::strcmp(desc->tableTypes[i].format, format) == 0)
            std::snprintf(out, DBI_NAME_LEN, "%s", desc->tableTypes[i].description);
}

DBIResult LoadInfo(TableDesc* t) {
    if (t->infoLoaded) return DBIERR_NONE;
    // A dialect without this list leaves the information zeroed but marked as loaded, so it is not
    // asked for again and the table is not reported as missing.
    if (!Meta(t->db)->IsListServed(t->db, 1, kListTableInfo)) {
        t->infoLoaded = 1;
        return DBIERR_NONE;
    }
    void* rows = nullptr;
    std::uint16_t count = 0, second = 0;
    DBIResult rc = ReadCatalogList(&rows, &count, &second, kListTableInfo, t, t);
    // An answer without rows means the table does not exist. AcquireTableDesc relies on this very
    // code to decide whether to try the name as a query.
    if (!rc && count == 0) rc = DBIERR_NOSUCHTABLE;
    if (!rc) {
        // Only the first row counts; it is copied into the descriptor, so the list itself can be
        // freed on every path.
        std::memcpy(&t->info, rows, sizeof t->info);
        t->infoLoaded = 1;
    }
    _OsFree(rows);
    return rc;
}

// Declared ahead because LoadFields and LoadIndexes call each other.
DBIResult LoadIndexes(TableDesc* t);

DBIResult LoadFields(TableDesc* t) {
    if (t->fieldsLoaded) return DBIERR_NONE;
    if (!Meta(t->db)->IsListServed(t->db, 1, kListFields)) {
        t->fieldsLoaded = 1;
        return DBIERR_NONE;
    }
    void* rows = nullptr;
    std::uint16_t count = 0, second = 0;
    if (DBIResult rc = ReadCatalogList(&rows, &count, &second, kListFields, t, t)) return rc;
    // A table has at least one field, so an empty list is taken as a bad name; the array still has
    // to be freed, as an empty list can come with memory.
    if (count == 0 && second == 0) {
        _OsFree(rows);
        return DBIERR_INVALIDTABLENAME;
    }
    t->fields = static_cast<FLDDesc*>(rows);
    // The first count is the catalog's rows, the second includes the fields the dialect added
    // behind them. With 5 rows and one addition, 5 fields are visible and 6 are real.
    t->visibleFieldCount = count;
    t->realFieldCount = t->fieldCount = second;
    for (std::uint16_t i = 0; i < second; ++i)
        t->fields[i].number = static_cast<std::uint16_t>(i + 1);
    t->recordSize = LayOutFields(t->fields, second);
    t->hasBlob = 0;
    // Fields the dialect added are tested too, not only the visible ones.
    for (std::uint16_t i = 0; i < second; ++i)
        t->hasBlob |= t->desc->fld->IsBlobType(&t->fields[i]) != 0;
    // This must be set before the indexes are loaded: LoadIndexes calls LoadFields first, and
    // without the flag the two would call each other without end.
    t->fieldsLoaded = 1;
    return t->indexState == 0 ? LoadIndexes(t) : DBIERR_NONE;
}

DBIResult LoadIndexes(TableDesc* t) {
    if (t->indexState == 1) return DBIERR_NONE;
    // The index list of this descriptor is being read further up the call chain. A nested request
    // is refused with an error, since starting the read again would recurse.
    if (t->indexState == -1) return 0x3103;
    // With state 0 this call usually loads the indexes as well, because LoadFields ends by calling
    // LoadIndexes. The inner call finds the fields loaded and does the work, and the outer one has
    // only to notice it.
    if (DBIResult rc = LoadFields(t)) return rc;
    if (t->indexState == 1) return DBIERR_NONE; // the fields loaded them
    if (!Meta(t->db)->IsListServed(t->db, 1, kListIndexes)) {
        t->indexState = 1;
        // Without an index list there are no real indexes, but the record-address index is still
        // attempted.
        return MakeRecordAddressIndex(t);
    }
    // Marks the read as running until ReadCatalogList returns, as it can call back into the
    // dialect and into the other Load functions.
    t->indexState = -1;
    void* rows = nullptr;
    std::uint16_t count = 0, second = 0;
    const DBIResult rc = ReadCatalogList(&rows, &count, &second, kListIndexes, t, t);
    if (rc) {
        // Back to not loaded, so a later call tries again instead of meeting the refusal for a
        // running read.
        t->indexState = 0;
        return rc;
    }
    t->indexes = static_cast<IDXDesc*>(rows);
    t->realIndexCount = t->totalIndexCount = count;
    t->indexState = 1;
    // Indexes the catalog marks out of date are never part of the descriptor.
    for (std::uint16_t i = 0; i < t->realIndexCount;) {
        if (t->indexes[i].outOfDate) {
            // Closes the gap over the dropped entry: with 4 indexes and i at 1, the 2 entries
            // behind it move down. Entry i is then one not yet looked at, so i advances only when
            // an index is kept.
            std::memmove(&t->indexes[i], &t->indexes[i + 1],
                         (t->totalIndexCount - i - 1) * sizeof(IDXDesc));
            --t->realIndexCount;
            --t->totalIndexCount;
        } else {
            ++i;
        }
    }
    return MakeRecordAddressIndex(t);
}

// The shared loader for the validity checks, referential checks and family. It stores the array,
// count and flag only after a successful read, so a failure leaves the part unloaded and the next
// call tries again.
template <typename T>
DBIResult LoadList(std::int32_t* loaded, std::uint16_t* count, T** array, std::uint32_t kind,
                   TableDesc* t) {
    if (*loaded) return DBIERR_NONE;
    // A list the dialect does not serve counts as loaded and empty, which callers see as success
    // with a null array and count 0.
    if (!Meta(t->db)->IsListServed(t->db, 1, kind)) {
        *loaded = 1;
        return DBIERR_NONE;
    }
    void* rows = nullptr;
    std::uint16_t n = 0, second = 0;
    if (DBIResult rc = ReadCatalogList(&rows, &n, &second, kind, t, t)) return rc;
    *array = static_cast<T*>(rows);
    *count = n;
    *loaded = 1;
    return DBIERR_NONE;
}

DBIResult LoadLogicalFields(TableDesc* t) {
    if (t->logicalLoaded) return DBIERR_NONE;
    if (DBIResult rc = LoadFields(t)) return rc;
    DRVMetaDesc* meta = Meta(t->db);
    // Logical fields are not read from the catalog: the dialect's phase 3 converter derives them
    // from the descriptor, whose fields must therefore be loaded first.
    if (meta->IsListServed(t->db, 3, kListLogicalFields)) {
        const std::uint16_t n = t->visibleFieldCount;
        // At least one element is asked for, so that a null result can only mean that memory ran
        // out.
        void* rows = _OsCalloc(n ? n : 1, sizeof(FLDDesc));
        if (!rows) return DBIERR_NOMEMORY;
        std::uint16_t count = n;
        auto routine =
            reinterpret_cast<PhaseThreeRoutine>(meta->GetRowConverter(3, kListLogicalFields));
        if (routine) {
            if (DBIResult rc = routine(&rows, &count, t)) {
                // The converter got the address of rows and may have replaced the array, so
                // whatever it points to now is freed.
                _OsFree(rows);
                return rc;
            }
        }
        t->logicalFields = static_cast<FLDDesc*>(rows);
        t->logicalRecordSize = LayOutFields(t->logicalFields, count);
    }
    // Set even when the dialect has no logical fields; the array then stays null and
    // GetLogicalFields reports a count of 0.
    t->logicalLoaded = 1;
    return DBIERR_NONE;
}

DBIResult LoadPart(std::uint32_t kind, TableDesc* t) {
    switch (kind) {
    case kListTableInfo:
        return LoadInfo(t);
    case kListIndexes:
        return LoadIndexes(t);
    case kListFields:
        return LoadFields(t);
    case kListLogicalFields:
        return LoadLogicalFields(t);
    case kListValChecks:
        return LoadList(&t->valChecksLoaded, &t->valCheckCount, &t->valChecks, kind, t);
    case kListRefChecks:
        return LoadList(&t->refChecksLoaded, &t->refCheckCount, &t->refChecks, kind, t);
    case kListFamily:
        return LoadList(&t->familyLoaded, &t->familyCount, &t->family, kind, t);
    default:
        // The remaining kinds have no part in a descriptor, so they cannot be loaded as one or
        // serve as a prerequisite of another list.
        return DBIERR_INTERNAL;
    }
}

// A name the catalog does not know, run as a query: its columns describe the descriptor.
DBIResult QueryFallback(TableDesc** out, const char* name, MetaCache* cache) {
    DbObj* db = cache->db;
    DRVDesc* desc = DriverOf(db)->desc;
    // The name becomes part of the SQL text below, so it has to pass the dialect's check before
    // anything is built from it.
    if (DBIResult rc = ValidateObjectName(db, kNameTable, name, nullptr)) return rc;
    char written[2 * DBI_PATH_LEN + 8];
    if (DBIResult rc = desc->CopyName(written, name)) return rc;
    char sql[1024];
    // snprintf returns the length it wanted to write, so 1024 or more means the statement was cut
    // off; it is refused rather than run in part.
    if (std::snprintf(sql, sizeof sql, "SELECT * FROM %s", written) >= static_cast<int>(sizeof sql))
        return DBIERR_INVALIDPARAM;
    QXStmt* st = CreateStatement(db);
    if (!st) return DBIERR_NOMEMORY;
    const FLDDesc* columns = nullptr;
    std::uint16_t count = 0;
    DBIResult rc = st->Prepare(nullptr, 0, sql, 1, 10);
    if (!rc) rc = st->Execute();
    if (!rc) rc = st->DescribeColumns(&columns);
    if (!rc) count = st->DescribedCount();
    // The columns belong to the statement and are copied here, which is why the descriptor is made
    // before the statement is ended and released. The count is passed twice because all the
    // columns are visible.
    if (!rc) rc = CreateQueryTableDesc(out, nullptr, columns, count, count, name, cache, db);
    st->EndStatement(rc != DBIERR_NONE);
    st->Release();
    // CreateQueryTableDesc makes private descriptors. This one goes into the cache's list, so
    // ReleaseTableDesc must trim it and not free it while it is still listed.
    if (!rc) (*out)->cacheMember = 1;
    return rc;
}

} // namespace

// FetchCatalogList uses this size as the step between elements, so it must match the record that
// the converter of the kind writes.
std::uint16_t ListElementSize(std::uint32_t kind) {
    switch (kind) {
    case kListFiles:
        return sizeof(FileRecord);
    case kListTablesExtSystem:
    case kListTablesExt:
        return sizeof(TableInfoExtRecord);
    case kListIndexes:
        return sizeof(IDXDesc);
    case kListFields:
    case kListLogicalFields:
        return sizeof(FLDDesc);
    case kListValChecks:
        return sizeof(VCHKDesc);
    case kListRefChecks:
        return sizeof(RINTDesc);
    case kListFamily:
        return sizeof(FMLDesc);
    case 12:
        return 4;
    case kListParameters:
        return sizeof(ParameterRecord);
    case kListProcedures:
    case kListProceduresSystem:
        return sizeof(ProcedureRecord);
    default:
        return sizeof(TableInfoRecord);
    }
}

std::uint16_t LayOutFields(FLDDesc* fields, std::uint16_t count) {
    // Each field takes its length plus 2 bytes. Lengths 4 and 20 give offsets 0 and 6, null
    // indicators at 4 and 26, and a record size of 28.
    std::uint32_t offset = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        fields[i].offset = static_cast<std::uint16_t>(offset);
        fields[i].nullOffset = static_cast<std::uint16_t>(offset + fields[i].length);
        offset += fields[i].length + 2u;
    }
    return static_cast<std::uint16_t>(offset);
}

DBIResult CreateMetaCache(MetaCache** cache, DbObj* db, std::int32_t time, std::int16_t size) {
    auto* c = static_cast<MetaCache*>(_OsCalloc(1, sizeof(MetaCache)));
    *cache = nullptr;
    if (!c) return DBIERR_NOMEMORY;
    c->db = db;
    c->time = time;
    c->size = size;
    // The first failure ends the chain. The lists not yet made are null from the zeroed
    // allocation, and DestroyMetaCache skips those, so it can clean up a half-built cache.
    if (CreateEngineLinkedList(&c->nameLists) || CreateEngineLinkedList(&c->tables) ||
        CreateEngineLinkedList(&c->locks) || CreateEngineLinkedList(&c->openTables)) {
        DestroyMetaCache(c);
        return DBIERR_NOMEMORY;
    }
    *cache = c;
    return DBIERR_NONE;
}

void DestroyMetaCache(MetaCache* cache) {
    if (!cache) return;
    if (cache->tables) {
        for (DBIResult rc = cache->tables->First(); rc == DBIERR_NONE && ItemAt(cache->tables);) {
            // Descriptors are freed whatever their use count, so no pointer to one may be used
            // after the cache is gone.
            FreeTableDesc(ItemAt(cache->tables));
            cache->tables->Delete(false);
            std::uint16_t count = 0;
            cache->tables->Count(&count);
            if (!count) break;
            // The walk starts over at the first entry after each removal and so does not depend on
            // where Delete leaves the list's position.
            rc = cache->tables->First();
        }
    }
    for (LinkedList* list : {cache->nameLists, cache->tables, cache->locks, cache->openTables})
        if (list) list->Destroy();
    _OsFree(cache);
}

DBIResult FindTableDesc(TableDesc** table, const char* name, MetaCache* cache) {
    *table = nullptr;
    for (DBIResult rc = cache->tables->First(); rc == DBIERR_NONE; rc = cache->tables->Next()) {
        TableDesc* t = ItemAt(cache->tables);
        // The comparison is exact, so the caller has to pass the name in the form in which it was
        // stored. No use is added; a caller that keeps the descriptor must add its own.
        if (t && std::strcmp(t->name, name) == 0) {
            *table = t;
            return DBIERR_NONE;
        }
    }
    return DBIERR_EOF;
}

DBIResult AcquireTableDesc(TableDesc** table, const char* name, MetaCache* cache) {
    *table = nullptr;
    DbObj* db = cache->db;
    char normal[DBI_PATH_LEN];
    if (DBIResult rc = NormalizeTableName(normal, name, db)) return rc;
    // The normalised name is tried first, and the name as given only if that finds nothing.
    if (FindTableDesc(table, normal, cache) == DBIERR_NONE ||
        FindTableDesc(table, name, cache) == DBIERR_NONE) {
        // A cached descriptor gains a use here, while a new one starts with its use from
        // NewTableDesc, so both ways the caller owes exactly one release.
        ++(*table)->uses;
        return DBIERR_NONE;
    }
    TableDesc* t = NewTableDesc(normal, db, true);
    if (!t) return DBIERR_NOMEMORY;
    if (DBIResult rc = LoadInfo(t)) {
        FreeTableDesc(t);
        // Only a name that is no table is tried as a query.
        if (rc != DBIERR_NOSUCHTABLE || DriverOf(db)->desc->noQueryFallback) return rc;
        // The fallback replaces the descriptor freed above. If it fails too, the caller gets the
        // first error, that there is no such table, and not the query's own.
        if (QueryFallback(&t, normal, cache) != DBIERR_NONE) return rc;
    }
    cache->tables->Last();
    if (DBIResult rc = cache->tables->Insert(false, t)) {
        FreeTableDesc(t);
        return rc;
    }
    *table = t;
    // The new descriptor still has its use, so it cannot be the one trimmed to make room.
    Trim(cache);
    return DBIERR_NONE;
}

void ReleaseTableDesc(TableDesc* t, MetaCache* cache) {
    if (!t) return;
    if (t->uses > 0) --t->uses;
    // The getters hand out pointers into the descriptor's own arrays, so a stale descriptor keeps
    // its parts until the last user has let go; only then are they dropped for a fresh read.
    if (t->uses == 0 && t->stale) {
        FreeParts(t, true);
        t->stale = 0;
    }
    // A cached descriptor stays listed at 0 uses, ready for the next AcquireTableDesc, until a
    // trim picks it. A private one is in no list and is freed at once.
    if (t->cacheMember)
        Trim(cache);
    else if (t->uses == 0)
        FreeTableDesc(t);
}

void DropTableDesc(TableDesc* t, MetaCache* cache) {
    if (!t) return;
    // The list must lose the entry first, or later searches would read freed memory. The use count
    // is not looked at, so the caller must know that nobody else holds the descriptor.
    Unlist(t, cache);
    FreeTableDesc(t);
}

void AddTableDescUse(TableDesc* t) {
    ++t->uses;
}

DBIResult CreateProcedureDesc(TableDesc** out, const char* name, DbObj* db) {
    *out = nullptr;
    TableDesc* t = NewTableDesc(name, db, false);
    if (!t) return DBIERR_NOMEMORY;
    // Marking the information as loaded keeps LoadInfo from looking the procedure up as a table,
    // which it is not.
    t->infoLoaded = 1;
    *out = t;
    return DBIERR_NONE;
}

DBIResult CreateQueryTableDesc(TableDesc** out, IDXDesc* index, const FLDDesc* fields,
                               std::uint16_t count, std::uint16_t visible, const char* name,
                               MetaCache*, DbObj* db) {
    *out = nullptr;
    TableDesc* t = NewTableDesc(name, db, false);
    if (!t) return DBIERR_NOMEMORY;
    t->fields = static_cast<FLDDesc*>(_OsCalloc(count ? count : 1, sizeof(FLDDesc)));
    if (!t->fields) {
        FreeTableDesc(t);
        return DBIERR_NOMEMORY;
    }
    if (count) std::memcpy(t->fields, fields, count * sizeof(FLDDesc));
    // The size is taken from the last field's null indicator, so the fields must already be laid
    // out: a last indicator at 26 gives 28.
    t->recordSize = count ? static_cast<std::uint16_t>(fields[count - 1].nullOffset + 2) : 0;
    TableInfoRecord& info = t->info;
    std::snprintf(info.name, sizeof info.name, "%s", name);
    std::snprintf(info.fileName, sizeof info.fileName, "%s", name);
    TableTypeName(t->desc, "QUERY", info.type);
    std::int32_t date = 0;
    std::uint32_t time = 0;
    LsGetDate(&date);
    LsGetTime(&time);
    info.date = date;
    info.time = time;
    t->infoLoaded = 1;
    t->visibleFieldCount = visible;
    t->realFieldCount = t->fieldCount = count;
    for (std::uint16_t i = 0; i < visible; ++i) {
        // Columns without a name, such as expressions, are named by position: an unnamed third
        // column becomes COLUMN3.
        if (!t->fields[i].name[0])
            std::snprintf(t->fields[i].name, DBI_NAME_LEN, "COLUMN%d", i + 1);
        t->hasBlob |= t->desc->fld->IsBlobType(&t->fields[i]) != 0;
    }
    // From here on all parts count as loaded, so the getters answer from what is stored above and
    // do not ask the catalog about a query result.
    t->fieldsLoaded = 1;
    t->indexState = 1;
    t->pseudoLoaded = 1;
    // Ownership passes only at this point; after one of the failures above, the index still
    // belongs to the caller. FreeParts frees it later.
    t->pseudoIndex = index;
    t->preferredLoaded = 1;
    t->valChecksLoaded = t->refChecksLoaded = t->familyLoaded = 1;
    *out = t;
    return DBIERR_NONE;
}

DBIResult GetTableInfo(TableInfoRecord** info, TableDesc* t) {
    const DBIResult rc = LoadInfo(t);
    if (info) *info = rc ? nullptr : &t->info;
    return rc;
}

DBIResult GetTableIndexes(IDXDesc** indexes, std::uint16_t* realCount, std::uint16_t* totalCount,
                          TableDesc* t) {
    const DBIResult rc = LoadIndexes(t);
    // The outputs are filled even when loading failed and then show what the descriptor holds, so
    // the return code has to be checked first.
    if (indexes) *indexes = t->indexes;
    if (realCount) *realCount = t->realIndexCount;
    if (totalCount) *totalCount = t->totalIndexCount;
    return rc;
}

DBIResult GetTableFields(FLDDesc** fields, std::uint16_t* visibleCount, std::uint16_t* realCount,
                         TableDesc* t) {
    const DBIResult rc = LoadFields(t);
    if (fields) *fields = t->fields;
    if (visibleCount) *visibleCount = t->visibleFieldCount;
    if (realCount) *realCount = t->realFieldCount;
    return rc;
}

DBIResult GetLogicalFields(FLDDesc** fields, std::uint16_t* count, TableDesc* t) {
    const DBIResult rc = LoadLogicalFields(t);
    if (fields) *fields = t->logicalFields;
    // Logical fields are made one for each visible field, so they share that count; without an
    // array the count is 0.
    if (count) *count = t->logicalFields ? t->visibleFieldCount : 0;
    return rc;
}

DBIResult GetValidityChecks(VCHKDesc** checks, std::uint16_t* count, TableDesc* t) {
    const DBIResult rc = LoadPart(kListValChecks, t);
    if (checks) *checks = t->valChecks;
    if (count) *count = t->valCheckCount;
    return rc;
}

DBIResult GetRefIntegrityChecks(RINTDesc** checks, std::uint16_t* count, TableDesc* t) {
    const DBIResult rc = LoadPart(kListRefChecks, t);
    if (checks) *checks = t->refChecks;
    if (count) *count = t->refCheckCount;
    return rc;
}

DBIResult GetTableFamily(FMLDesc** family, std::uint16_t* count, TableDesc* t) {
    const DBIResult rc = LoadPart(kListFamily, t);
    if (family) *family = t->family;
    if (count) *count = t->familyCount;
    return rc;
}

DBIResult GetRecordSize(std::uint16_t* size, TableDesc* t) {
    const DBIResult rc = LoadFields(t);
    *size = t->recordSize;
    return rc;
}

DBIResult GetLogicalRecordSize(std::uint16_t* size, TableDesc* t) {
    // The size stays 0 where the dialect builds no logical fields, since only their layout sets
    // it.
    const DBIResult rc = LoadLogicalFields(t);
    *size = t->logicalRecordSize;
    return rc;
}

DBIResult TableHasBlobs(std::int32_t* hasBlob, TableDesc* t) {
    const DBIResult rc = LoadFields(t);
    *hasBlob = t->hasBlob;
    return rc;
}

DBIResult GetTableDescCount(std::uint16_t* count, std::uint32_t kind, TableDesc* t) {
    *count = 0;
    DBIResult rc = DBIERR_NONE;
    switch (kind) {
    case 6:
        rc = LoadIndexes(t);
        *count = t->realIndexCount;
        break;
    case 17:
        rc = LoadIndexes(t);
        *count = t->totalIndexCount;
        break;
    case 7:
        rc = LoadFields(t);
        *count = t->visibleFieldCount;
        break;
    case 18:
        rc = LoadFields(t);
        *count = t->realFieldCount;
        break;
    case 19:
        rc = LoadFields(t);
        *count = t->fieldCount;
        break;
    case 8:
        rc = LoadLogicalFields(t);
        *count = t->logicalFields ? t->visibleFieldCount : 0;
        break;
    default:
        return DBIERR_BADMODE;
    }
    return rc;
}

DBIResult GetTableDescArray(void** array, std::uint32_t kind, TableDesc* t) {
    *array = nullptr;
    std::uint16_t count = 0;
    // Counting loads the part, so the pointers below are read only after a successful load; kinds
    // it does not know are refused here already.
    if (DBIResult rc = GetTableDescCount(&count, kind, t)) return rc;
    switch (kind) {
    case 6:
        *array = t->indexes;
        break;
    // Points at the first index behind the real ones, while the count for this kind is the total.
    // With 3 real and 5 in total, the array starts at entry 3 and holds 2, not 5. With equal
    // counts it points past the end, so compare them before reading.
    case 17:
        *array = t->indexes ? t->indexes + t->realIndexCount : nullptr;
        break;
    case 7:
        *array = t->fields;
        break;
    case 18:
        *array = t->fields ? t->fields + t->visibleFieldCount : nullptr;
        break;
    case 19:
        *array = t->fields ? t->fields + t->realFieldCount : nullptr;
        break;
    case 8:
        *array = t->logicalFields;
        break;
    default:
        return DBIERR_BADMODE;
    }
    return DBIERR_NONE;
}

DBIResult GetProcedureParams(ParameterRecord** params, std::uint16_t* count, TableDesc* procedure) {
    *params = nullptr;
    *count = 0;
    DRVMetaDesc* meta = Meta(procedure->db);
    // Either way of serving the list will do: rows from catalog SQL (phase 1) or a list the
    // dialect builds itself (phase 0).
    if (!meta->IsListServed(procedure->db, 1, kListParameters) &&
        !meta->IsListServed(procedure->db, 0, kListParameters))
        return DBIERR_NOTSUPPORTED;
    void* rows = nullptr;
    std::uint16_t second = 0;
    const DBIResult rc =
        ReadCatalogList(&rows, count, &second, kListParameters, procedure, procedure);
    *params = static_cast<ParameterRecord*>(rows);
    // The second count is the one after phase 3, which may have changed the number of elements, so
    // it is the one reported.
    if (second != *count) *count = second;
    return rc;
}

DBIResult LookupObjectKind(char* target, std::int32_t* kind, TableDesc* t) {
    *kind = 0;
    if (target) *target = '\0';
    void* rows = nullptr;
    std::uint16_t count = 0, second = 0;
    // This answer stands when the dialect cannot look objects up, so callers see the same result
    // as for a name that is not found.
    DBIResult rc = DBIERR_NOSUCHTABLE;
    if (Meta(t->db)->IsListServed(t->db, 1, kListObject))
        rc = ReadCatalogList(&rows, &count, &second, kListObject, t, t);
    if (!rc && count == 0) rc = DBIERR_NOSUCHTABLE;
    if (!rc) {
        const auto* row = static_cast<const TableInfoRecord*>(rows);
        if (target) std::snprintf(target, DBI_PATH_LEN, "%s", row->fileName);
        static const char* const kKinds[] = {"TABLE", "VIEW", "SYNONYM", "PROCEDURE"};
        // The kind is the position in the table plus 1, so "SYNONYM" gives 3. Any other type text
        // leaves 0 although the call succeeds.
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(row->type, kKinds[i]) == 0) *kind = i + 1;
    }
    _OsFree(rows);
    return rc;
}

DBIResult SetFieldMapFlag(std::uint16_t field, std::int32_t value, TableDesc* t) {
    if (DBIResult rc = LoadFields(t)) return rc;
    if (field > t->visibleFieldCount) return DBIERR_INVALIDPARAM;
    // The flags are allocated at the first setting, all zero, so fields that were never set read
    // as 0.
    if (!t->translationFlags) {
        t->translationFlags = static_cast<std::int32_t*>(
            _OsCalloc(t->visibleFieldCount ? t->visibleFieldCount : 1, sizeof(std::int32_t)));
        if (!t->translationFlags) return DBIERR_NOMEMORY;
    }
    for (std::uint16_t i = 0; i < t->visibleFieldCount; ++i)
        if (field == 0 || field == i + 1) t->translationFlags[i] = value;
    // Arrays handed out earlier by GetLogicalFields are invalid from here on. Clearing the flag
    // makes the next use build them with the new flags, and the moved version tells holders to
    // fetch them again.
    _OsFree(t->logicalFields);
    t->logicalFields = nullptr;
    t->logicalLoaded = 0;
    ++t->logicalVersion;
    return DBIERR_NONE;
}

std::int32_t GetFieldMapFlag(std::uint16_t field, const TableDesc* t) {
    if (!t->translationFlags || field == 0 || field > t->visibleFieldCount) return 0;
    return t->translationFlags[field - 1];
}

std::int32_t GetRecordCount(const TableDesc* t) {
    return t->recordCount;
}

void AdjustRecordCount(std::int32_t amount, bool set, TableDesc* t) {
    // A relative change counts only once a total is known: at -1, adding 5 leaves -1, because the
    // sum would pass for a real count.
    if (set)
        t->recordCount = amount;
    else if (t->recordCount >= 0)
        t->recordCount += amount;
}

std::uint16_t GetOpenRefusal(TableDesc* t) {
    // The dialect is asked once and its answer kept. The flag lies in the part FreeParts wipes, so
    // a refreshed descriptor asks again.
    if (!t->refusalCached) {
        std::uint16_t code = 0;
        Meta(t->db)->OpenRefusal(&code, t);
        t->refusalCode = code;
        t->refusalCached = 1;
    }
    return t->refusalCode;
}

namespace {

// The catalog SQL of a list run and its rows converted, then the second and third phases.
DBIResult FetchCatalogList(void** array, std::uint16_t* count, std::uint16_t* secondCount,
                           std::uint32_t kind, TableDesc* table, const void* subject, DbObj* db) {
    DRVMetaDesc* meta = Meta(db);
    // Lists have kinds up to 16; 17 to 19 are only ways of counting a descriptor's parts in
    // GetTableDescCount.
    if (kind >= 17) return DBIERR_NOTSUPPORTED;
    const std::uint16_t size = ListElementSize(kind);
    char* sql = meta->BuildCatalogSql(subject, 1, kind, db);
    if (!sql) return DBIERR_NOMEMORY;
    QXStmt* st = nullptr;
    std::uint16_t columnCount = 0;
    const FLDDesc* columns = nullptr;
    DBIResult rc = ExecSql(
        db, 10, 0, 1, sql,
        {kBindExecute, kBindColumns, Arg(&columnCount), Arg(&columns), kBindHandOut, Arg(&st)});
    _OsFree(sql);
    if (rc) return rc;
    std::uint16_t rowSize = 0;
    rc = st->RecordSize(&rowSize);
    // The extra byte keeps the allocation above zero bytes, so null means only that memory ran
    // out.
    auto* row = rc ? nullptr : static_cast<std::uint8_t*>(_OsCalloc(1, rowSize + 1u));
    if (!rc && !row) rc = DBIERR_NOMEMORY;
    if (!rc) rc = st->BindAllColumns(row);
    auto convert = reinterpret_cast<RowConverter>(meta->GetRowConverter(1, kind));
    std::uint8_t* rows = nullptr;
    std::uint16_t n = 0;
    while (!rc) {
        // Room for one more element is made before each fetch, so the array has a spare one at the
        // end: 3 rows leave 4 elements allocated. Even an empty list thus returns memory that the
        // caller must free.
        auto* grown = static_cast<std::uint8_t*>(_OsRealloc(rows, (n + 1u) * size));
        if (!grown) {
            rc = DBIERR_NOMEMORY;
            break;
        }
        rows = grown;
        // The converter starts from a zeroed element. This also clears what a skipped row may have
        // left, since n did not move and the same slot is used again.
        std::memset(rows + n * size, 0, size);
        const DBIResult fetched = st->Fetch(nullptr);
        if (fetched == DBIERR_EOF) break;
        if (fetched) {
            rc = fetched;
            break;
        }
        const DBIResult converted =
            convert ? convert(rows + n * size, row, columns, columnCount, db, table) : DBIERR_NONE;
        if (converted == DBIERR_OBJNOTFOUND) continue; // the row makes no element
        if (converted)
            rc = converted;
        else
            ++n;
    }
    st->EndStatement(rc != DBIERR_NONE);
    st->Release();
    _OsFree(row);
    if (rc) {
        _OsFree(rows);
        return rc;
    }
    // Phase 2 works on the finished elements one at a time, after the row statement has been
    // released; the first error stops it and fails the whole list.
    if (meta->IsListServed(db, 2, kind)) {
        auto phase2 = reinterpret_cast<PhaseTwoRoutine>(meta->GetRowConverter(2, kind));
        for (std::uint16_t i = 0; phase2 && i < n && !rc; ++i)
            rc = phase2(rows + i * size, db, table);
    }
    // Phase 3 starts from the number of rows and may change both this number and the array, while
    // n stays the catalog's count. That difference is what LoadFields reads as visible and real
    // fields.
    std::uint16_t second = n;
    void* out = rows;
    if (!rc && meta->IsListServed(db, 3, kind)) {
        auto phase3 = reinterpret_cast<PhaseThreeRoutine>(meta->GetRowConverter(3, kind));
        if (phase3) rc = phase3(&out, &second, table);
    }
    if (rc) {
        // Freed through out, because phase 3 may have put another array in the place of rows.
        _OsFree(out);
        return rc;
    }
    *array = out;
    *count = n;
    *secondCount = second;
    return DBIERR_NONE;
}

} // namespace

DBIResult ReadCatalogList(void** array, std::uint16_t* count, std::uint16_t* secondCount,
                          std::uint32_t kind, TableDesc* table, const void* subject) {
    *array = nullptr;
    *count = *secondCount = 0;
    // The database is taken from the table, so a call without one is refused; lists not tied to a
    // table go through ReadNameList.
    DbObj* db = table ? table->db : nullptr;
    if (!db) return DBIERR_INVALIDPARAM;
    DRVMetaDesc* meta = Meta(db);
    const std::uint16_t needs = meta->ListFlags(kind);
    // Bit k asks for the part of list kind k: a value of 0x40 loads the indexes or whatever part
    // has kind 6 before this list is read. Loaded parts return at once, so repeated needs cost no
    // catalog reads.
    for (std::uint32_t k = 0; k < 16; ++k)
        if (needs & (1u << k))
            if (DBIResult rc = LoadPart(k, table)) return rc;
    // A list served at phase 0 comes from the dialect alone: no SQL is run and subject is not
    // used.
    if (meta->IsListServed(db, 0, kind))
        return meta->BuildList(array, count, secondCount, kind, table);
    return FetchCatalogList(array, count, secondCount, kind, table, subject, db);
}

DBIResult ReadNameList(void** array, std::uint16_t* count, std::uint32_t kind, const char* pattern,
                       DbObj* db) {
    *array = nullptr;
    *count = 0;
    if (kind != kListFiles && (kind < kListTablesExtSystem || kind > kListTables) &&
        kind != kListProcedures && kind != kListProceduresSystem)
        return DBIERR_INVALIDPARAM;
    // Only lists read with catalog SQL qualify here, as the dialect's own list building needs a
    // table descriptor.
    if (!Meta(db)->IsListServed(db, 1, kind)) return DBIERR_NOTSUPPORTED;
    std::uint16_t second = 0;
    // The pattern takes the descriptor's place as the subject of the SQL, and the converters get a
    // null table. The second count is dropped, so the caller gets the number of converted rows.
    return FetchCatalogList(array, count, &second, kind, nullptr, pattern, db);
}

} // namespace sqldrv
