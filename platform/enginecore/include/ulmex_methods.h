// The method tables of the engine's objects: the driver (35 entries), the database (45) and the
// cursor (102) objects, with the object headers behind them. Each cursor slot is declared once
// in ULX_CURSOR_SLOTS; default entries and forwarders are generated from that list.
#pragma once

#include "ulmex_abi.h"

struct CursorObj;
struct DrvObj;
struct DbObj;

using ulxw = std::uint32_t; // a word argument a slot does not interpret

// X(slot, name, (parameters, the object named o first), (arguments, o first))
#define ULX_CURSOR_SLOTS(X)                                                                        \
    X(0, GetCursorProps, (CursorObj * o, CURProps * props), (o, props))                            \
    X(1, GetFieldDescs, (CursorObj * o, FLDDesc * descs), (o, descs))                              \
    X(2, GetNextRecord, (CursorObj * o, ulxw lock, void* record, RECProps* props),                 \
      (o, lock, record, props))                                                                    \
    X(3, GetPriorRecord, (CursorObj * o, ulxw lock, void* record, RECProps* props),                \
      (o, lock, record, props))                                                                    \
    X(4, GetCurrentRecord, (CursorObj * o, ulxw lock, void* record, RECProps* props),              \
      (o, lock, record, props))                                                                    \
    X(5, GetRelativeRecord,                                                                        \
      (CursorObj * o, std::int32_t count, ulxw lock, void* record, RECProps* props,                \
       std::int32_t* moved),                                                                       \
      (o, count, lock, record, props, moved))                                                      \
    X(6, InitRecord, (CursorObj * o, void* record), (o, record))                                   \
    X(7, InsertRecord, (CursorObj * o, ulxw lock, void* record, ulxw reserved, ulxw* done),        \
      (o, lock, record, reserved, done))                                                           \
    X(8, DeleteRecord, (CursorObj * o, void* record), (o, record))                                 \
    X(9, ModifyRecord, (CursorObj * o, void* record, ulxw reserved, ulxw unlock, ulxw* moved),     \
      (o, record, reserved, unlock, moved))                                                        \
    X(10, SetToBegin, (CursorObj * o), (o))                                                        \
    X(11, SetToEnd, (CursorObj * o), (o))                                                          \
    X(12, SyncCursor, (CursorObj * o, CursorObj * other), (o, other))                              \
    X(13, GetBookmark, (CursorObj * o, void* bookmark), (o, bookmark))                             \
    X(14, SetToBookmark, (CursorObj * o, void* bookmark), (o, bookmark))                           \
    X(15, CompareBookmarks, (CursorObj * o, void* bm1, void* bm2, std::int32_t* result),           \
      (o, bm1, bm2, result))                                                                       \
    X(16, CloneCursor, (CursorObj * o, ulxw readOnly, ulxw unidirectional, CursorObj * *clone),    \
      (o, readOnly, unidirectional, clone))                                                        \
    X(17, OpenIndex, (CursorObj * o, const char* name, ulxw unused), (o, name, unused))            \
    X(18, CloseIndex, (CursorObj * o, const char* name, ulxw unused), (o, name, unused))           \
    X(19, SwitchToIndex,                                                                           \
      (CursorObj * o, const char* name, const char* tag, std::uint16_t id, ulxw stay,              \
       CursorObj** out),                                                                           \
      (o, name, tag, id, stay, out))                                                               \
    X(20, GetIndexDesc, (CursorObj * o, std::uint16_t n, IDXDesc * desc), (o, n, desc))            \
    X(21, SetToKey,                                                                                \
      (CursorObj * o, ulxw mode, ulxw direct, std::uint16_t count, std::uint16_t length,           \
       void* key),                                                                                 \
      (o, mode, direct, count, length, key))                                                       \
    X(22, ExtractKey, (CursorObj * o, void* record, void* key), (o, record, key))                  \
    X(23, SetRange,                                                                                \
      (CursorObj * o, ulxw direct, std::uint16_t lowCount, std::uint16_t lowLength, void* low,     \
       ulxw lowIncl, std::uint16_t highCount, std::uint16_t highLength, void* high,                \
       ulxw highIncl),                                                                             \
      (o, direct, lowCount, lowLength, low, lowIncl, highCount, highLength, high, highIncl))       \
    X(24, Slot24, (CursorObj * o, ulxw a), (o, a))                                                 \
    X(25, Slot25, (CursorObj * o, ulxw a), (o, a))                                                 \
    X(26, GetRecordCount, (CursorObj * o, std::int32_t * count), (o, count))                       \
    X(27, CloseCursor, (CursorObj * o), (o))                                                       \
    X(28, GetField, (CursorObj * o, std::uint16_t field, void* record, void* value, ulxw* blank),  \
      (o, field, record, value, blank))                                                            \
    X(29, PutField, (CursorObj * o, std::uint16_t field, void* record, void* value),               \
      (o, field, record, value))                                                                   \
    X(30, Slot30, (CursorObj * o, ulxw a, ulxw b, ulxw * out), (o, a, b, out))                     \
    X(31, CompareFieldValue,                                                                       \
      (CursorObj * o, std::uint16_t field, void* record, void* value, ulxw unused),                \
      (o, field, record, value, unused))                                                           \
    X(32, Slot32, (CursorObj * o, ulxw a), (o, a))                                                 \
    X(33, GetIndexId,                                                                              \
      (CursorObj * o, const char* name, const char* tag, ulxw unused, std::uint16_t* id),          \
      (o, name, tag, unused, id))                                                                  \
    X(34, CountRecordsAround, (CursorObj * o, std::int32_t * back, std::int32_t * forward),        \
      (o, back, forward))                                                                          \
    X(35, Slot35, (CursorObj * o, ulxw a, ulxw b), (o, a, b))                                      \
    X(36, Slot36, (CursorObj * o, ulxw a), (o, a))                                                 \
    X(37, Slot37, (CursorObj * o, ulxw a, ulxw b, ulxw c), (o, a, b, c))                           \
    X(38, RegisterCallback, (CursorObj * o, ulxw type, ulxw clientData, void* desc, void* fn),     \
      (o, type, clientData, desc, fn))                                                             \
    X(39, ReadBlock, (CursorObj * o, std::uint32_t * count, void* buffer, ulxw a, ulxw b),         \
      (o, count, buffer, a, b))                                                                    \
    X(40, WriteBlock, (CursorObj * o, std::uint32_t * count, void* buffer, ulxw a),                \
      (o, count, buffer, a))                                                                       \
    X(41, GetFieldCompareRoutine,                                                                  \
      (CursorObj * o, std::uint16_t field, ulxw noCase, void** routine, ulxw* reserved),           \
      (o, field, noCase, routine, reserved))                                                       \
    X(42, OpenBlob, (CursorObj * o, void* record, std::uint16_t field, ulxw mode),                 \
      (o, record, field, mode))                                                                    \
    X(43, GetBlobSize, (CursorObj * o, void* record, std::uint16_t field, std::uint32_t* size),    \
      (o, record, field, size))                                                                    \
    X(44, GetBlob,                                                                                 \
      (CursorObj * o, void* record, std::uint16_t field, std::uint32_t offset,                     \
       std::uint32_t length, void* buffer, std::uint32_t* read),                                   \
      (o, record, field, offset, length, buffer, read))                                            \
    X(45, PutBlob,                                                                                 \
      (CursorObj * o, void* record, std::uint16_t field, std::uint32_t offset,                     \
       std::uint32_t length, void* buffer),                                                        \
      (o, record, field, offset, length, buffer))                                                  \
    X(46, TruncateBlob, (CursorObj * o, void* record, std::uint16_t field, std::uint32_t length),  \
      (o, record, field, length))                                                                  \
    X(47, FreeBlob, (CursorObj * o, void* record, std::uint16_t field), (o, record, field))        \
    X(48, Slot48, (CursorObj * o, ulxw a), (o, a))                                                 \
    X(49, GetValidityCheckDesc, (CursorObj * o, std::uint16_t n, VCHKDesc * desc), (o, n, desc))   \
    X(50, GetRefIntegrityDesc, (CursorObj * o, std::uint16_t n, RINTDesc * desc), (o, n, desc))    \
    X(51, AcquireCursorTableLock, (CursorObj * o, ulxw lockType), (o, lockType))                   \
    X(52, ReleaseCursorTableLock, (CursorObj * o, ulxw exclusive, ulxw lockType),                  \
      (o, exclusive, lockType))                                                                    \
    X(53, ReleaseRecordLock, (CursorObj * o, ulxw all), (o, all))                                  \
    X(54, Slot54, (CursorObj * o, ulxw a), (o, a))                                                 \
    X(55, RefreshCursor, (CursorObj * o), (o))                                                     \
    X(56, Slot56, (CursorObj * o, ulxw a, ulxw b, ulxw c), (o, a, b, c))                           \
    X(57, Slot57, (CursorObj * o, ulxw a, ulxw b), (o, a, b))                                      \
    X(58, SetPendingStatus, (CursorObj * o, ulxw code), (o, code))                                 \
    X(59, GetCurrentStatus, (CursorObj * o), (o))                                                  \
    X(60, Slot60, (CursorObj * o, ulxw a), (o, a))                                                 \
    X(61, EmptyTable, (CursorObj * o), (o))                                                        \
    X(62, IsCurrentRecordLocked, (CursorObj * o, ulxw * locked), (o, locked))                      \
    X(63, IsCursorTableLocked, (CursorObj * o, ulxw lockType, ulxw * count), (o, lockType, count)) \
    X(64, IsShared, (CursorObj * o, ulxw * shared), (o, shared))                                   \
    X(65, ChangeIndex,                                                                             \
      (CursorObj * o, ulxw go, ulxw kind, IDXDesc * desc, ulxw a, ulxw b, ulxw c),                 \
      (o, go, kind, desc, a, b, c))                                                                \
    X(66, Slot66, (CursorObj * o, ulxw a, ulxw b), (o, a, b))                                      \
    X(67, GetTableCursorCount, (CursorObj * o, std::uint16_t * count), (o, count))                 \
    X(68, Slot68, (CursorObj * o), (o))                                                            \
    X(69, Slot69, (CursorObj * o, ulxw a, ulxw b, ulxw c), (o, a, b, c))                           \
    X(70, Slot70, (CursorObj * o, ulxw a, ulxw b, ulxw c), (o, a, b, c))                           \
    X(71, GetIndexForField, (CursorObj * o, std::uint16_t field, ulxw unused, IDXDesc * desc),     \
      (o, field, unused, desc))                                                                    \
    X(72, ListLocks, (CursorObj * o, ulxw unused, ulxw tableLocks, void* lockCursor),              \
      (o, unused, tableLocks, lockCursor))                                                         \
    X(73, Slot73, (CursorObj * o, ulxw a, ulxw b), (o, a, b))                                      \
    X(74, Slot74, (CursorObj * o), (o))                                                            \
    X(75, BeginUpdateBlock, (CursorObj * o), (o))                                                  \
    X(76, EndUpdateBlock, (CursorObj * o), (o))                                                    \
    X(77, Slot77, (CursorObj * o, ulxw a), (o, a))                                                 \
    X(78, GetCursorLanguageDriver, (CursorObj * o, void** ld), (o, ld))                            \
    X(79, Slot79, (CursorObj * o, ulxw a, ulxw b), (o, a, b))                                      \
    X(80, GetCallbackInfo, (CursorObj * o, ulxw type, ulxw * clientData, void* desc, void** fn),   \
      (o, type, clientData, desc, fn))                                                             \
    X(81, AppendRecord, (CursorObj * o, void* record), (o, record))                                \
    X(82, CompareKeys,                                                                             \
      (CursorObj * o, void* key1, void* key2, std::uint16_t count, std::uint16_t length,           \
       std::int16_t* result),                                                                      \
      (o, key1, key2, count, length, result))                                                      \
    X(83, GetRecordForKey,                                                                         \
      (CursorObj * o, ulxw direct, std::uint16_t count, std::uint16_t length, void* key,           \
       void* record),                                                                              \
      (o, direct, count, length, key, record))                                                     \
    X(84, SetFieldMap, (CursorObj * o, std::uint16_t count, FLDDesc * descs), (o, count, descs))   \
    X(85, Slot85, (CursorObj * o), (o))                                                            \
    X(86, Slot86, (CursorObj * o, ulxw a, ulxw b), (o, a, b))                                      \
    X(87, Slot87, (CursorObj * o, ulxw a), (o, a))                                                 \
    X(88, AddCursorFilter,                                                                         \
      (CursorObj * o, ulxw clientData, std::uint16_t priority, ulxw canAbort, void* expression,    \
       void* callback, void** filter),                                                             \
      (o, clientData, priority, canAbort, expression, callback, filter))                           \
    X(89, DropCursorFilter, (CursorObj * o, void* filter), (o, filter))                            \
    X(90, ActivateCursorFilter, (CursorObj * o, void* filter), (o, filter))                        \
    X(91, DeactivateCursorFilter, (CursorObj * o, void* filter), (o, filter))                      \
    X(92, GetExactRecordCount, (CursorObj * o, std::int32_t * count), (o, count))                  \
    X(93, Slot93, (CursorObj * o, ulxw a, ulxw b, ulxw c), (o, a, b, c))                           \
    X(94, MapFields, (CursorObj * o, std::uint16_t count, void* list, void** out),                 \
      (o, count, list, out))                                                                       \
    X(95, Slot95, (CursorObj * o, ulxw a, ulxw b), (o, a, b))                                      \
    X(96, GetProp,                                                                                 \
      (CursorObj * o, std::uint32_t prop, void* buffer, std::uint16_t size,                        \
       std::uint16_t* length),                                                                     \
      (o, prop, buffer, size, length))                                                             \
    X(97, SetProp, (CursorObj * o, std::uint32_t prop, ulxw value, ulxw unused),                   \
      (o, prop, value, unused))                                                                    \
    X(98, GetIndexDescs, (CursorObj * o, IDXDesc * descs), (o, descs))                             \
    X(99, GetFieldOrigin, (CursorObj * o, std::uint16_t field, FieldOrigin * origin),              \
      (o, field, origin))                                                                          \
    X(100, GetFilterInfo, (CursorObj * o, ulxw a, ulxw b, ulxw c, ulxw d), (o, a, b, c, d))        \
    X(101, RereadCurrentRecord, (CursorObj * o, void* record), (o, record))

inline constexpr unsigned CURSOR_SLOTS = 102;
inline constexpr unsigned DRIVER_SLOTS = 35;
inline constexpr unsigned DATABASE_SLOTS = 45;

// Slot numbers, CURSOR_<name>.
#define ULX_SLOT_NUMBER(k, name, params, args) inline constexpr unsigned CURSOR_##name = k;
ULX_CURSOR_SLOTS(ULX_SLOT_NUMBER)
#undef ULX_SLOT_NUMBER

// The cursor method table: one typed entry per slot, 102 entries of 4 bytes. Packed, because
// the table inside a cursor object sits at +158.
#pragma pack(push, 1)
struct CursorTable {
#define ULX_SLOT_MEMBER(k, name, params, args) DBIResult(ULX_API* name) params;
    ULX_CURSOR_SLOTS(ULX_SLOT_MEMBER)
#undef ULX_SLOT_MEMBER
};
#pragma pack(pop)
static_assert(sizeof(CursorTable) == CURSOR_SLOTS * 4);
static_assert(offsetof(CursorTable, GetCursorProps) == 0);
static_assert(offsetof(CursorTable, CloseCursor) == 27 * 4);
static_assert(offsetof(CursorTable, RereadCurrentRecord) == 101 * 4);

// A driver or database entry as stored in its table. Each is called through the typed form of
// its slot (the Drv.../Db... aliases below); the object always comes first.
using DrvEntry = void(ULX_API*)();
using DbEntry = void(ULX_API*)();

using DrvGetPropertyEntry = DBIResult(ULX_API*)(DrvObj*, std::uint32_t prop, void* buffer,
                                                std::uint16_t size, std::uint16_t* length);
using DrvExitEntry = DBIResult(ULX_API*)(DrvObj*);
using DrvGetDriverTypeEntry = DBIResult(ULX_API*)(DrvObj*, DRVType* record);
using DrvOpenDatabaseEntry = DBIResult(ULX_API*)(DrvObj*, std::uint32_t openMode,
                                                 std::uint32_t shareMode, const char* password,
                                                 std::uint16_t keyCount, const FLDDesc* keys,
                                                 const char* values, DbObj** db);
using DbGetPropEntry = DBIResult(ULX_API*)(DbObj*, std::uint32_t prop, void* buffer,
                                           std::uint16_t size, std::uint16_t* length);
using DbSetPropEntry = DBIResult(ULX_API*)(DbObj*, std::uint32_t prop, std::uint32_t value);
using DbCloseEntry = DBIResult(ULX_API*)(DbObj*);

// Driver object slots the core calls.
inline constexpr unsigned DRV_GETDRIVERTYPE = 0;
inline constexpr unsigned DRV_GETTABLETYPE = 1;
inline constexpr unsigned DRV_GETFIELDTYPE = 2;
inline constexpr unsigned DRV_GETINDEXTYPE = 3;
inline constexpr unsigned DRV_OPENDATABASE = 5;
inline constexpr unsigned DRV_EXIT = 8;
inline constexpr unsigned DRV_MAPNATIVEFIELD = 10;
inline constexpr unsigned DRV_GETCAPABILITIES = 11;
inline constexpr unsigned DRV_COUNTTABLECURSORS = 12;
inline constexpr unsigned DRV_CHECKNAME = 13;
inline constexpr unsigned DRV_GETLDNAME = 21;
inline constexpr unsigned DRV_CONVERTFIELDDESC = 22;
inline constexpr unsigned DRV_GENERATESQL = 23;
inline constexpr unsigned DRV_MAKEUNIQUENAMES = 24;
inline constexpr unsigned DRV_GETCOMPAREROUTINE = 27;
inline constexpr unsigned DRV_GETPROPERTY = 29;

// Database object slots the core calls.
inline constexpr unsigned DB_TABLELIST = 2;
inline constexpr unsigned DB_FILELIST = 3;
inline constexpr unsigned DB_FAMILYLIST = 8;
inline constexpr unsigned DB_OPENTABLE = 9;
inline constexpr unsigned DB_CREATETABLE = 10;
inline constexpr unsigned DB_CLOSE = 11;
inline constexpr unsigned DB_DRIVER = 16;
inline constexpr unsigned DB_DELETETABLE = 18;
inline constexpr unsigned DB_GETLDNAME = 25;
inline constexpr unsigned DB_GETPROP = 30;
inline constexpr unsigned DB_SETPROP = 31;

#pragma pack(push, 1)

// Every object: +0 its method table, +4 itself, +8 its kind.
inline constexpr std::uint32_t OBJ_SESSION = 1;
inline constexpr std::uint32_t OBJ_DRIVER = 2;
inline constexpr std::uint32_t OBJ_DATABASE = 3;
inline constexpr std::uint32_t OBJ_CURSOR = 5;
inline constexpr std::uint32_t OBJ_QUERY = 6;
inline constexpr std::uint32_t OBJ_BLOB = 7;

inline constexpr std::size_t CURSOR_PRIVATE_MAX = 48;
inline constexpr std::uint16_t REGISTER_LAYER = 13;

// A cursor object: the header is 566 bytes; a CreateVtObj private area follows it.
struct CursorObj {
    CursorTable* table; // points to entries of this object or of the object it was cloned from
    CursorObj* self;
    std::uint32_t kind; // 5
    DbObj* database;
    SessionRecord* session;
    std::uint16_t registrationKind;
    DrvObj* driver;
    std::uint32_t clientWord;
    CursorObj* below;
    DBIResult defaultCode;
    std::uint16_t refresh;
    std::uint8_t coreState[72];
    std::uint8_t privateBytes[CURSOR_PRIVATE_MAX];
    CursorTable entries;
};
static_assert(sizeof(CursorObj) == 566);
static_assert(offsetof(CursorObj, self) == 4);
static_assert(offsetof(CursorObj, kind) == 8);
static_assert(offsetof(CursorObj, database) == 12);
static_assert(offsetof(CursorObj, session) == 16);
static_assert(offsetof(CursorObj, registrationKind) == 20);
static_assert(offsetof(CursorObj, driver) == 22);
static_assert(offsetof(CursorObj, clientWord) == 26);
static_assert(offsetof(CursorObj, below) == 30);
static_assert(offsetof(CursorObj, defaultCode) == 34);
static_assert(offsetof(CursorObj, refresh) == 36);
static_assert(offsetof(CursorObj, coreState) == 38);
static_assert(offsetof(CursorObj, privateBytes) == 110);
static_assert(offsetof(CursorObj, entries) == 158);

// A driver object: a 381-byte header; the driver's private area follows it.
struct DrvObj {
    DrvEntry* table;
    DrvObj* self;
    std::uint32_t kind; // 2
    std::uint32_t reserved1;
    std::uint32_t interfaceVersion;
    std::uint8_t reserved2[28];
    std::uint32_t openDatabases;
    std::uint8_t exitRequested;
    std::uint8_t reserved3[3];
    char typeName[DBI_NAME_LEN];
    std::uint32_t library;
    std::uint8_t coreState[148];
    DrvEntry entries[DRIVER_SLOTS];
    std::uint8_t reserved4;
};
static_assert(sizeof(DrvObj) == 381);
static_assert(offsetof(DrvObj, interfaceVersion) == 16);
static_assert(offsetof(DrvObj, openDatabases) == 48);
static_assert(offsetof(DrvObj, exitRequested) == 52);
static_assert(offsetof(DrvObj, typeName) == 56);
static_assert(offsetof(DrvObj, library) == 88);
static_assert(offsetof(DrvObj, entries) == 240);

// A database object: a 166-byte header, the private area, then the 45 entries.
struct DbObj {
    DbEntry* table;
    DbObj* self;
    std::uint32_t kind; // 3
    SessionRecord* session;
    DrvObj* driver;
    std::uint32_t openMode;
    std::uint32_t shareMode;
    char alias[DBI_NAME_LEN];
    char dbType[DBI_NAME_LEN];
    char driverType[DBI_NAME_LEN];
    std::uint8_t coreState[42];
};
static_assert(sizeof(DbObj) == 166);
static_assert(offsetof(DbObj, session) == 12);
static_assert(offsetof(DbObj, driver) == 16);
static_assert(offsetof(DbObj, openMode) == 20);
static_assert(offsetof(DbObj, shareMode) == 24);
static_assert(offsetof(DbObj, alias) == 28);
static_assert(offsetof(DbObj, dbType) == 60);
static_assert(offsetof(DbObj, driverType) == 92);
static_assert(offsetof(DbObj, coreState) == 124);

#pragma pack(pop)

// ---------------------------------------------------------------------------------------------
// Creating objects. Each allocates one zeroed block from the core's heap (header, private area,
// and for a database the table copy), copies the given table into the object's own writable
// copy and fills the header.

ULX_CORE(DBIResult)
CreateDrvObj(const char* driverName, std::uint32_t objectClass, std::uint32_t version,
             std::uint32_t flags, std::uint16_t entryCount, const DrvEntry* table,
             std::uint16_t privateSize, DrvObj** obj);
ULX_CORE(DBIResult)
CreateDbObj(std::uint32_t unused1, std::uint32_t unused2, const char* driverName, DrvObj* driver,
            std::uint32_t openMode, std::uint32_t shareMode, std::uint16_t entryCount,
            const DbEntry* table, std::uint16_t privateSize, DbObj** obj);
ULX_CORE(DBIResult)
CreateVtObj(std::uint32_t unused1, std::uint32_t unused2, std::uint32_t unused3, DbObj* database,
            DrvObj* driver, std::uint16_t entryCount, const CursorTable* table,
            std::uint16_t privateSize, std::uint32_t layerable, CursorObj** handle);

// The private area of an object made by the calls above.
inline void* DrvPrivate(DrvObj* o) {
    return reinterpret_cast<std::uint8_t*>(o) + sizeof(DrvObj);
}
inline void* DbPrivate(DbObj* o) {
    return reinterpret_cast<std::uint8_t*>(o) + sizeof(DbObj);
}
// A CreateVtObj private area starts at the first 4-byte boundary behind the 566-byte header.
inline constexpr std::size_t VT_PRIVATE_OFFSET = 568;
inline void* VtPrivate(CursorObj* o) {
    return reinterpret_cast<std::uint8_t*>(o) + VT_PRIVATE_OFFSET;
}

// Puts a new cursor object on top of *cursor: every entry forwards to the object below, entry 27
// closes the object below and frees the layer; privateSize (at most 48) bytes at +110 are zeroed.
ULX_CORE(DBIResult)
DbiRegisterCursor(CursorObj** cursor, std::uint16_t kind, std::uint32_t unused1,
                  std::uint32_t unused2, std::uint16_t privateSize);

// The client's typed call of each slot, UlxGetNextRecord and so on: checks the handle and
// dispatches through the top object's table; an empty entry answers 0x3001.
#define ULX_SLOT_CALL(k, name, params, args) ULX_CORE(DBIResult) Ulx##name params;
ULX_CURSOR_SLOTS(ULX_SLOT_CALL)
#undef ULX_SLOT_CALL

// The public cursor calls.
ULX_CORE(DBIResult) DbiGetCursorProps(CursorObj* cursor, CURProps* props);
ULX_CORE(DBIResult) DbiGetFieldDescs(CursorObj* cursor, FLDDesc* descs);
ULX_CORE(DBIResult)
DbiGetNextRecord(CursorObj* cursor, std::uint32_t lock, void* record, RECProps* props);
ULX_CORE(DBIResult)
DbiGetRecord(CursorObj* cursor, std::uint32_t lock, void* record, RECProps* props);
ULX_CORE(DBIResult) DbiInitRecord(CursorObj* cursor, void* record);
ULX_CORE(DBIResult) DbiInsertRecord(CursorObj* cursor, std::uint32_t lock, void* record);
ULX_CORE(DBIResult) DbiAppendRecord(CursorObj* cursor, void* record);
ULX_CORE(DBIResult) DbiDeleteRecord(CursorObj* cursor, void* record);
ULX_CORE(DBIResult)
DbiModifyRecord(CursorObj* cursor, void* record, std::uint32_t unlockAfter);
ULX_CORE(DBIResult) DbiSetToBegin(CursorObj* cursor);
ULX_CORE(DBIResult)
DbiSwitchToIndex(CursorObj** cursor, const char* name, const char* tag, std::uint16_t id,
                 std::uint32_t stay);
ULX_CORE(DBIResult) DbiGetIndexDesc(CursorObj* cursor, std::uint16_t n, IDXDesc* desc);
ULX_CORE(DBIResult) DbiGetIndexDescs(CursorObj* cursor, IDXDesc* descs);
ULX_CORE(DBIResult)
DbiSetRange(CursorObj* cursor, std::uint32_t direct, std::uint16_t lowCount,
            std::uint16_t lowLength, void* low, std::uint32_t lowIncl, std::uint16_t highCount,
            std::uint16_t highLength, void* high, std::uint32_t highIncl);
ULX_CORE(DBIResult) DbiGetRecordCount(CursorObj* cursor, std::int32_t* count);
ULX_CORE(DBIResult) DbiGetExactRecordCount(CursorObj* cursor, std::int32_t* count);
ULX_CORE(DBIResult) DbiCloseCursor(CursorObj** cursor);
ULX_CORE(DBIResult)
DbiGetField(CursorObj* cursor, std::uint16_t field, void* record, void* value,
            std::uint32_t* blank);
ULX_CORE(DBIResult) DbiPutField(CursorObj* cursor, std::uint16_t field, void* record, void* value);
ULX_CORE(DBIResult) DbiReadBlock(CursorObj* cursor, std::uint32_t* count, void* buffer);
ULX_CORE(DBIResult)
DbiOpenBlob(CursorObj* cursor, void* record, std::uint16_t field, std::uint32_t mode);
ULX_CORE(DBIResult)
DbiGetBlobSize(CursorObj* cursor, void* record, std::uint16_t field, std::uint32_t* size);
ULX_CORE(DBIResult)
DbiGetBlob(CursorObj* cursor, void* record, std::uint16_t field, std::uint32_t offset,
           std::uint32_t length, void* buffer, std::uint32_t* read);
ULX_CORE(DBIResult)
DbiPutBlob(CursorObj* cursor, void* record, std::uint16_t field, std::uint32_t offset,
           std::uint32_t length, void* buffer);
ULX_CORE(DBIResult)
DbiTruncateBlob(CursorObj* cursor, void* record, std::uint16_t field, std::uint32_t length);
ULX_CORE(DBIResult) DbiFreeBlob(CursorObj* cursor, void* record, std::uint16_t field);
ULX_CORE(DBIResult) DbiGetVchkDesc(CursorObj* cursor, std::uint16_t n, VCHKDesc* desc);
ULX_CORE(DBIResult) DbiGetRintDesc(CursorObj* cursor, std::uint16_t n, RINTDesc* desc);
ULX_CORE(DBIResult) DbiEmptyTable(CursorObj* cursor);
ULX_CORE(DBIResult) DbiGetLdObj(CursorObj* cursor, void** ld);
ULX_CORE(DBIResult) DbiSetFieldMap(CursorObj* cursor, std::uint16_t count, FLDDesc* descs);
ULX_CORE(DBIResult)
DbiAddFilter(CursorObj* cursor, std::uint32_t clientData, std::uint16_t priority,
             std::uint32_t canAbort, void* expression, void* callback, void** filter);
ULX_CORE(DBIResult) DbiDropFilter(CursorObj* cursor, void* filter);
ULX_CORE(DBIResult) DbiActivateFilter(CursorObj* cursor, void* filter);
ULX_CORE(DBIResult) DbiDeactivateFilter(CursorObj* cursor, void* filter);
// Properties of a cursor (entries 96 and 97) or of a database.
ULX_CORE(DBIResult)
DbiGetProp(void* object, std::uint32_t prop, void* buffer, std::uint16_t size,
           std::uint16_t* length);
ULX_CORE(DBIResult) DbiSetProp(void* object, std::uint32_t prop, std::uint32_t value);

// ---------------------------------------------------------------------------------------------
// Drivers. A driver library exports SqlDrvInit; the core hands it the ConfigRecord of the
// driver's keys (count, descriptors, values) and receives the driver object.

using SqlDrvInitFn = DBIResult(ULX_API*)(const char* typeName, std::uint32_t version,
                                         std::uint16_t keyCount, const FLDDesc* keys,
                                         const char* values, void* initBlock, DrvObj** driver);
// Called by the core on native builds right after loading (reason 1) and before unloading (0).
using DllEntryPointFn = std::uint32_t(ULX_API*)(void* module, std::uint32_t reason, void* reserved);
inline constexpr std::uint32_t DRIVER_INTERFACE_VERSION = 300;

// The driver object of a driver type: the core's own for SELVANE, KOREX and RODAVADU, else the
// library named by the type's LIBRARY key, loaded once per process.
ULX_CORE(DBIResult) SysLoadDriver(const char* typeName, DrvObj** driver);

// ---------------------------------------------------------------------------------------------
// Databases.

ULX_CORE(DBIResult)
DbiOpenDatabase(const char* name, const char* type, std::uint32_t openMode,
                std::uint32_t shareMode, const char* password, std::uint16_t paramCount,
                const FLDDesc* paramDescs, const void* paramValues, DbObj** db);
ULX_CORE(DBIResult) DbiCloseDatabase(DbObj** db);
inline constexpr std::uint32_t OBJKIND_DATABASE = 4;
// Kind 4: the open database of an alias in the session, or with no name the session's PRIV.
ULX_CORE(DBIResult) DbiGetObjFromName(std::uint32_t kind, const char* name, void** object);
// The directory of a database, ending in a separator; for a SQL database, PRIV's directory.
ULX_CORE(DBIResult) DbiGetDirectory(DbObj* db, std::uint32_t reserved, char* dir);
// The database and session of a cursor or a database, and the alias (32 bytes) when asked.
ULX_CORE(DBIResult)
DbiGetObjectHandles(void* object, DbObj** db, SessionRecord** session, char* alias);

// ---------------------------------------------------------------------------------------------
// Reading the configuration by node paths such as "\DATABASES\<alias>\DB OPEN".

ULX_CORE(DBIResult)
DbiCfgBuildPath(char* path, const char* part1, const char* part2, const char* part3);
// Sets the calling thread's position to the first child of a node.
ULX_CORE(DBIResult) DbiCfgPosition(const char* path);
// The children in file order (name: 32 bytes); 0x2202 after the last.
ULX_CORE(DBIResult) DbiCfgGetNextNode(char* name);
// A section's keys as descriptors (name = key, length = value width with the NUL, offset =
// place in values): at most 32 keys and 4,096 value bytes, else 0x2E70.
ULX_CORE(DBIResult)
DbiCfgGetRecord(const char* path, std::uint16_t* count, FLDDesc* descs, char* values);
