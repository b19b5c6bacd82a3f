// Table descriptors and the metadata cache: what the driver knows of a server table (its
// information row, fields, indexes with the record-address pseudo-index and the virtual
// indexes, checks and family), read once from the catalog through the dialect's DRVMetaDesc and
// shared with a use count through the database's MetaCache.
#pragma once

#include <cstdint>

#include "descriptors.h"
#include "driver.h"

namespace sqldrv {

#pragma pack(push, 1)
// The schema records, the elements of the catalog lists and the rows of the schema lists.
struct TableInfoRecord {
    char name[DBI_PATH_LEN];
    char fileName[DBI_PATH_LEN];
    char extension[4];
    char type[DBI_NAME_LEN];
    std::int32_t date;
    std::uint32_t time;
    std::uint32_t size;
    std::uint16_t view;
    std::uint16_t synonym;
};
static_assert(sizeof(TableInfoRecord) == 574);

struct TableInfoExtRecord {
    TableInfoRecord info;
    char structure[DBI_NAME_LEN];
    std::uint16_t version, recordSize, fields, indexes, valChecks, refChecks;
    std::uint32_t records;
    std::uint16_t protectedFlag, valid;
};
static_assert(sizeof(TableInfoExtRecord) == 626);

struct ParameterRecord {
    std::uint16_t number;
    char name[DBI_NAME_LEN];
    std::uint32_t direction;
    std::uint16_t type;
    std::uint16_t subType;
    std::int16_t units1;
    std::int16_t units2;
    std::uint16_t offset;
    std::uint16_t length;
    std::uint16_t nullOffset;
};
static_assert(sizeof(ParameterRecord) == 52);

struct ProcedureRecord {
    char name[65];
    std::int32_t date;
    std::uint32_t time;
};
static_assert(sizeof(ProcedureRecord) == 73);

struct FileRecord {
    char fileName[DBI_PATH_LEN];
    char extension[4];
    std::uint16_t directory;
    std::uint32_t size;
    std::int32_t date;
    std::uint32_t time;
};
static_assert(sizeof(FileRecord) == 279);
#pragma pack(pop)

// The element size of each list kind.
std::uint16_t ListElementSize(std::uint32_t kind);

// One server table. Fields in the order the framework keeps them; arrays on the engine's heap.
struct TableDesc {
    char name[DBI_PATH_LEN]; // normalised as the dialect's NormalizeTableName makes it
    std::int32_t cacheMember;
    DbObj* db;
    DRVDesc* desc;
    void* cacheImage;
    std::int16_t uses;
    std::int32_t stale;
    std::int32_t infoLoaded;
    TableInfoRecord info;
    std::int32_t indexState; // 0 not loaded, -1 in loading, 1 loaded
    std::uint16_t totalIndexCount;
    std::uint16_t realIndexCount;
    IDXDesc* indexes; // the real ones first, then the virtual ones
    std::int32_t pseudoLoaded;
    IDXDesc* pseudoIndex;         // " RECORD ADDRESS ", or null
    std::uint16_t* hiddenSources; // per hidden field: the number of the field it copies
    std::int32_t preferredLoaded;
    std::int32_t preferredReal; // the preferred key is one of the real indexes
    IDXDesc* preferredKey;
    std::uint16_t fieldCount;        // with hidden fields
    std::uint16_t realFieldCount;    // with those the dialect adds
    std::uint16_t visibleFieldCount; // as the catalog returned them
    std::int32_t fieldsLoaded;
    FLDDesc* fields;
    std::uint16_t recordSize;
    std::int32_t logicalLoaded;
    FLDDesc* logicalFields;
    std::uint16_t logicalRecordSize;
    std::int32_t hasBlob;
    std::int32_t valChecksLoaded;
    std::uint16_t valCheckCount;
    VCHKDesc* valChecks;
    std::int32_t refChecksLoaded;
    std::uint16_t refCheckCount;
    RINTDesc* refChecks;
    std::int32_t familyLoaded;
    std::uint16_t familyCount;
    FMLDesc* family;
    std::int32_t keyKindCached, keyKindSecond, keyKind;
    std::int32_t sourceKindCached, sourceKind;
    std::int32_t refusalCached;
    std::uint16_t refusalCode;
    std::int32_t recordCount;       // -1 before a count is established
    std::int32_t* translationFlags; // per visible field: its conversion flag (the BCD form)
    std::uint32_t logicalVersion;   // moves whenever the logical fields are to be rebuilt
};

// The per-database cache of descriptors, name lists, table locks and open tables.
struct MetaCache {
    DbObj* db;
    LinkedList* nameLists;
    LinkedList* tables;
    LinkedList* locks;
    LinkedList* openTables;
    std::int16_t size; // descriptors without users kept, at most 32
    std::int32_t time; // seconds, -1 for never
};

// 0 or 0x2501.
DBIResult CreateMetaCache(MetaCache** cache, DbObj* db, std::int32_t time, std::int16_t size);
// Frees every descriptor, lock and open-table record, then the cache.
void DestroyMetaCache(MetaCache* cache);

// The descriptor of a table, made and its information read when it is not cached (a name the
// catalog does not know is tried as a query unless the dialect forbids it); one use more.
// 0x2728 no such table.
DBIResult AcquireTableDesc(TableDesc** table, const char* name, MetaCache* cache);
// The cached descriptor, without a use; 0x2202 when there is none.
DBIResult FindTableDesc(TableDesc** table, const char* name, MetaCache* cache);
// One use less: a private descriptor goes at 0, a cached one may be trimmed.
void ReleaseTableDesc(TableDesc* table, MetaCache* cache);
// Frees a descriptor at once and takes it out of the cache.
void DropTableDesc(TableDesc* table, MetaCache* cache);
void AddTableDescUse(TableDesc* table);
// A private descriptor over a query result's columns (copied); the index, when given, becomes
// the record-address pseudo-index (the descriptor owns it).
DBIResult CreateQueryTableDesc(TableDesc** table, IDXDesc* index, const FLDDesc* fields,
                               std::uint16_t count, std::uint16_t visible, const char* name,
                               MetaCache* cache, DbObj* db);

// A private descriptor holding a procedure's name (with its ";group" suffix), whose parameter
// list GetProcedureParams reads; ReleaseTableDesc frees it.
DBIResult CreateProcedureDesc(TableDesc** table, const char* name, DbObj* db);

// The parts, loaded on first use; each output may be null.
DBIResult GetTableInfo(TableInfoRecord** info, TableDesc* table);
DBIResult GetTableIndexes(IDXDesc** indexes, std::uint16_t* realCount, std::uint16_t* totalCount,
                          TableDesc* table);
DBIResult GetTableFields(FLDDesc** fields, std::uint16_t* visibleCount, std::uint16_t* realCount,
                         TableDesc* table);
DBIResult GetLogicalFields(FLDDesc** fields, std::uint16_t* count, TableDesc* table);
DBIResult GetValidityChecks(VCHKDesc** checks, std::uint16_t* count, TableDesc* table);
DBIResult GetRefIntegrityChecks(RINTDesc** checks, std::uint16_t* count, TableDesc* table);
DBIResult GetTableFamily(FMLDesc** family, std::uint16_t* count, TableDesc* table);
DBIResult GetRecordSize(std::uint16_t* size, TableDesc* table);
DBIResult GetLogicalRecordSize(std::uint16_t* size, TableDesc* table);
DBIResult TableHasBlobs(std::int32_t* hasBlob, TableDesc* table);

// Kinds 6 real indexes, 7 visible fields, 8 logical fields; 17, 18 and 19 the total count of
// indexes, real fields and fields with hidden ones, with the first extra element. Others 0x3002.
DBIResult GetTableDescCount(std::uint16_t* count, std::uint32_t kind, TableDesc* table);
DBIResult GetTableDescArray(void** array, std::uint32_t kind, TableDesc* table);

// The parameter list of a procedure (list kind 13); 0x3001 when the dialect does not serve it.
DBIResult GetProcedureParams(ParameterRecord** params, std::uint16_t* count, TableDesc* procedure);
// The kind of the object of the descriptor's name: 1 table, 2 view, 3 synonym, 4 procedure;
// 0x2728 and 0 for none. target (DBI_PATH_LEN bytes) gets the object's target name.
DBIResult LookupObjectKind(char* target, std::int32_t* kind, TableDesc* table);
// A visible field's conversion flag (set: its value in the engine's logical types is in the BCD
// form where the dialect has one); 0 sets every field, 0x2702 above the visible count with
// nothing changed. The logical fields are built again at their next use.
DBIResult SetFieldMapFlag(std::uint16_t field, std::int32_t value, TableDesc* table);
// 0 without flags and for a number outside the visible fields.
std::int32_t GetFieldMapFlag(std::uint16_t field, const TableDesc* table);
std::int32_t GetRecordCount(const TableDesc* table);
void AdjustRecordCount(std::int32_t amount, bool set, TableDesc* table);
std::uint16_t GetOpenRefusal(TableDesc* table);

// Reads one list from the catalog: the dialect builds it or gives the catalog SQL, whose rows
// its converters turn into elements. subject is the table descriptor or a name pattern. The
// array is the caller's (_OsFree).
DBIResult ReadCatalogList(void** array, std::uint16_t* count, std::uint16_t* secondCount,
                          std::uint32_t kind, TableDesc* table, const void* subject);

// A list of names not tied to a table (kinds 0 to 4, 14 and 15) whose names match the pattern,
// read from the catalog with the dialect's SQL and converters; the array is the caller's.
DBIResult ReadNameList(void** array, std::uint16_t* count, std::uint32_t kind, const char* pattern,
                       DbObj* db);

// Field layout of a native record: each value, then its 2-byte null indicator; the size.
std::uint16_t LayOutFields(FLDDesc* fields, std::uint16_t count);

} // namespace sqldrv
