// The method tables of the engine's objects: the driver (35 entries), the database (45) and the
// cursor (102) objects, with the object headers behind them. Each cursor slot is declared once
// in ULX_CURSOR_SLOTS; default entries and forwarders are generated from that list.
#pragma once

#include "ulmex_abi.h"

struct CursorObj;
struct DrvObj;
struct DbObj;

using ulxw = std::uint32_t; // a word argument a slot does not interpret

// What cursor entry 41 and driver entry 27 give: compares two values of one field's physical
// form, length bytes each, under the language driver ld; answers -1, 0 or 1.
using FieldCompareRoutine = std::int32_t(ULX_API*)(void* ld, const void* a, const void* b,
                                                   std::uint16_t length);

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

// X(slot, name, (parameters, the object named o first), (arguments)). Slots a driver answers
// with a fixed code take the object only.
#define ULX_DRIVER_SLOTS(X)                                                                        \
    X(0, DrvGetDriverTypeRecord, (DrvObj * o, DRVType * record), (o, record))                      \
    X(1, DrvGetTableTypeRecord, (DrvObj * o, std::uint16_t n, TBLType * record), (o, n, record))   \
    X(2, DrvGetFieldTypeRecord,                                                                    \
      (DrvObj * o, std::uint16_t tableType, std::uint16_t fieldType, ulxw native,                  \
       FLDType * record),                                                                          \
      (o, tableType, fieldType, native, record))                                                   \
    X(3, DrvGetIndexTypeRecord, (DrvObj * o, std::uint16_t n, IDXType * record), (o, n, record))   \
    X(4, DrvSlot4, (DrvObj * o), (o))                                                              \
    X(5, DrvOpenDatabase,                                                                          \
      (DrvObj * o, std::uint32_t openMode, std::uint32_t shareMode, const char* password,          \
       std::uint16_t keyCount, const FLDDesc* keys, const char* values, DbObj** db),               \
      (o, openMode, shareMode, password, keyCount, keys, values, db))                              \
    X(6, DrvSlot6, (DrvObj * o), (o))                                                              \
    X(7, DrvSlot7, (DrvObj * o), (o))                                                              \
    X(8, DrvExit, (DrvObj * o), (o))                                                               \
    X(9, DrvSlot9, (DrvObj * o), (o))                                                              \
    X(10, DrvMapNativeField,                                                                       \
      (DrvObj * o, ulxw mode, const FLDDesc* native, FLDDesc* logical, void** routine),            \
      (o, mode, native, logical, routine))                                                         \
    X(11, DrvGetCapabilities, (DrvObj * o, DRVCapabilities * record), (o, record))                 \
    X(12, DrvCountTableCursors, (DrvObj * o, DbObj * db, const char* table, std::uint16_t* count), \
      (o, db, table, count))                                                                       \
    X(13, DrvCheckName,                                                                            \
      (DrvObj * o, const char* name, char* repaired, ulxw kind, const char* ldName),               \
      (o, name, repaired, kind, ldName))                                                           \
    X(14, DrvSlot14, (DrvObj * o), (o))                                                            \
    X(15, DrvSlot15, (DrvObj * o), (o))                                                            \
    X(16, DrvSlot16, (DrvObj * o), (o))                                                            \
    X(17, DrvSlot17, (DrvObj * o), (o))                                                            \
    X(18, DrvSlot18, (DrvObj * o), (o))                                                            \
    X(19, DrvSlot19, (DrvObj * o), (o))                                                            \
    X(20, DrvSlot20, (DrvObj * o), (o))                                                            \
    X(21, DrvGetLanguageDriverName, (DrvObj * o, ulxw flag, char* name), (o, flag, name))          \
    X(22, DrvConvertFieldDesc,                                                                     \
      (DrvObj * o, ulxw direction, FLDDesc * native, FLDDesc * logical, ulxw ignored1, ulxw exact, \
       ulxw ignored2),                                                                             \
      (o, direction, native, logical, ignored1, exact, ignored2))                                  \
    X(23, DrvGenerateSqlText, (DrvObj * o, void* request), (o, request))                           \
    X(24, DrvMakeUniqueNames,                                                                      \
      (DrvObj * o, std::uint16_t count, char* names, const char* ldName, ulxw ignored),            \
      (o, count, names, ldName, ignored))                                                          \
    X(25, DrvSlot25, (DrvObj * o), (o))                                                            \
    X(26, DrvSlot26, (DrvObj * o), (o))                                                            \
    X(27, DrvGetCompareRoutine,                                                                    \
      (DrvObj * o, const FLDDesc* field, ulxw ignored, ulxw noCase, void** routine,                \
       ulxw* reserved),                                                                            \
      (o, field, ignored, noCase, routine, reserved))                                              \
    X(28, DrvSlot28, (DrvObj * o), (o))                                                            \
    X(29, DrvGetProperty,                                                                          \
      (DrvObj * o, std::uint32_t prop, void* buffer, std::uint16_t size, std::uint16_t* length),   \
      (o, prop, buffer, size, length))                                                             \
    X(30, DrvSlot30, (DrvObj * o), (o))                                                            \
    X(31, DrvSlot31, (DrvObj * o), (o))                                                            \
    X(32, DrvSlot32, (DrvObj * o), (o))                                                            \
    X(33, DrvSlot33, (DrvObj * o), (o))                                                            \
    X(34, DrvSlot34, (DrvObj * o), (o))

#define ULX_DATABASE_SLOTS(X)                                                                      \
    X(0, DbSlot0, (DbObj * o), (o))                                                                \
    X(1, DbSlot1, (DbObj * o), (o))                                                                \
    X(2, DbOpenTableList,                                                                          \
      (DbObj * o, ulxw extended, ulxw system, const char* pattern, CursorObj** cursor),            \
      (o, extended, system, pattern, cursor))                                                      \
    X(3, DbOpenFileList, (DbObj * o, const char* pattern, CursorObj** cursor),                     \
      (o, pattern, cursor))                                                                        \
    X(4, DbOpenIndexList, (DbObj * o, const char* table, ulxw ignored, CursorObj** cursor),        \
      (o, table, ignored, cursor))                                                                 \
    X(5, DbOpenFieldList,                                                                          \
      (DbObj * o, const char* table, ulxw ignored, ulxw physical, CursorObj** cursor),             \
      (o, table, ignored, physical, cursor))                                                       \
    X(6, DbOpenVchkList, (DbObj * o, const char* table, ulxw ignored, CursorObj** cursor),         \
      (o, table, ignored, cursor))                                                                 \
    X(7, DbOpenRintList, (DbObj * o, const char* table, ulxw ignored, CursorObj** cursor),         \
      (o, table, ignored, cursor))                                                                 \
    X(8, DbOpenFamilyList,                                                                         \
      (DbObj * o, const char* table, const char* driverType, CursorObj** cursor),                  \
      (o, table, driverType, cursor))                                                              \
    X(9, DbOpenTable,                                                                              \
      (DbObj * o, const char* table, const char* driverType, const char* indexName,                \
       const char* tagName, std::uint16_t indexId, std::uint32_t openMode,                         \
       std::uint32_t shareMode, std::uint32_t translateMode, ulxw option, CursorObj** cursor),     \
      (o, table, driverType, indexName, tagName, indexId, openMode, shareMode, translateMode,      \
       option, cursor))                                                                            \
    X(10, DbCreateTable,                                                                           \
      (DbObj * o, CRTblDesc * desc, std::uint16_t indexCount, IDXDesc * indexes, ulxw option,      \
       ulxw ignored, ulxw overwrite),                                                              \
      (o, desc, indexCount, indexes, option, ignored, overwrite))                                  \
    X(11, DbClose, (DbObj * o), (o))                                                               \
    X(12, DbLockTable, (DbObj * o, ulxw ignored, const char* table), (o, ignored, table))          \
    X(13, DbReleaseTable, (DbObj * o, const char* table), (o, table))                              \
    X(14, DbSlot14, (DbObj * o), (o))                                                              \
    X(15, DbSlot15, (DbObj * o), (o))                                                              \
    X(16, DbGetDriver, (DbObj * o, ulxw a, ulxw b, DrvObj * *driver), (o, a, b, driver))           \
    X(17, DbNormalizeName, (DbObj * o, const char* name, char* out), (o, name, out))               \
    X(18, DbDeleteTable, (DbObj * o, ulxw kind, const char* table, ulxw ignored),                  \
      (o, kind, table, ignored))                                                                   \
    X(19, DbRenameTable, (DbObj * o, ulxw a, const char* oldName, ulxw b, const char* newName),    \
      (o, a, oldName, b, newName))                                                                 \
    X(20, DbCopyTable,                                                                             \
      (DbObj * o, ulxw a, const char* source, ulxw b, const char* destination, ulxw overwrite),    \
      (o, a, source, b, destination, overwrite))                                                   \
    X(21, DbSlot21, (DbObj * o), (o))                                                              \
    X(22, DbBeginTransaction, (DbObj * o, ulxw isolation, void** transaction),                     \
      (o, isolation, transaction))                                                                 \
    X(23, DbEndTransaction, (DbObj * o, void* transaction, ulxw kind), (o, transaction, kind))     \
    X(24, DbGetTransactionInfo, (DbObj * o, void* transaction, void* record),                      \
      (o, transaction, record))                                                                    \
    X(25, DbGetLanguageDriver, (DbObj * o, void* out), (o, out))                                   \
    X(26, DbQueryDirect,                                                                           \
      (DbObj * o, ulxw language, const char* text, ulxw a, ulxw b, ulxw propValue,                 \
       CursorObj** cursor),                                                                        \
      (o, language, text, a, b, propValue, cursor))                                                \
    X(27, DbPassThroughDirect,                                                                     \
      (DbObj * o, ulxw a, ulxw language, const char* text, CursorObj** cursor),                    \
      (o, a, language, text, cursor))                                                              \
    X(28, DbPreparePassThrough, (DbObj * o, ulxw a, const char* text, void** statement),           \
      (o, a, text, statement))                                                                     \
    X(29, DbSlot29, (DbObj * o), (o))                                                              \
    X(30, DbGetProp,                                                                               \
      (DbObj * o, std::uint32_t prop, void* buffer, std::uint16_t size, std::uint16_t* length),    \
      (o, prop, buffer, size, length))                                                             \
    X(31, DbSetProp, (DbObj * o, std::uint32_t prop, std::uint32_t value), (o, prop, value))       \
    X(32, DbOpenProcedureList, (DbObj * o, ulxw a, ulxw system, ulxw b, CursorObj * *cursor),      \
      (o, a, system, b, cursor))                                                                   \
    X(33, DbOpenParameterList,                                                                     \
      (DbObj * o, const char* procedure, ulxw word1, ulxw word2, CursorObj** cursor),              \
      (o, procedure, word1, word2, cursor))                                                        \
    X(34, DbPrepareProcedure,                                                                      \
      (DbObj * o, const char* procedure, std::uint16_t count, void* params, void* values,          \
       void** statement),                                                                          \
      (o, procedure, count, params, values, statement))                                            \
    X(35, DbExecProcedure,                                                                         \
      (DbObj * o, const char* procedure, std::uint16_t count, void* params, void* values,          \
       CursorObj** cursor),                                                                        \
      (o, procedure, count, params, values, cursor))                                               \
    X(36, DbPrepareQuery,                                                                          \
      (DbObj * o, ulxw a, ulxw language, const char* text, ulxw flags, void** statement),          \
      (o, a, language, text, flags, statement))                                                    \
    X(37, DbCreateQuery, (DbObj * o, ulxw language, void** statement), (o, language, statement))   \
    X(38, DbOpenFunctionList, (DbObj * o, ulxw a, CursorObj * *cursor), (o, a, cursor))            \
    X(39, DbOpenFunctionArgs,                                                                      \
      (DbObj * o, const char* function, std::uint16_t category, CursorObj** cursor),               \
      (o, function, category, cursor))                                                             \
    X(40, DbDropSchemaCache, (DbObj * o, const char* table), (o, table))                           \
    X(41, DbSlot41, (DbObj * o, ulxw a, ulxw b, ulxw c), (o, a, b, c))                             \
    X(42, DbSlot42, (DbObj * o, ulxw a, ulxw b, ulxw c), (o, a, b, c))                             \
    X(43, DbSlot43, (DbObj * o, ulxw a, ulxw b, ulxw c), (o, a, b, c))                             \
    X(44, DbSlot44, (DbObj * o, ulxw a, ulxw b, ulxw c), (o, a, b, c))

// Typed views of the driver and database tables; CreateDrvObj and CreateDbObj take them as
// arrays of entries.
#pragma pack(push, 1)
struct DriverTable {
#define ULX_SLOT_MEMBER(k, name, params, args) DBIResult(ULX_API* name) params;
    ULX_DRIVER_SLOTS(ULX_SLOT_MEMBER)
};
struct DatabaseTable {
    ULX_DATABASE_SLOTS(ULX_SLOT_MEMBER)
#undef ULX_SLOT_MEMBER
};
#pragma pack(pop)
static_assert(sizeof(DriverTable) == DRIVER_SLOTS * 4);
static_assert(sizeof(DatabaseTable) == DATABASE_SLOTS * 4);
static_assert(offsetof(DriverTable, DrvGetProperty) == 29 * 4);
static_assert(offsetof(DatabaseTable, DbOpenTable) == 9 * 4);

using DrvGetPropertyEntry = decltype(DriverTable::DrvGetProperty);
using DrvExitEntry = decltype(DriverTable::DrvExit);
using DrvGetDriverTypeEntry = decltype(DriverTable::DrvGetDriverTypeRecord);
using DrvOpenDatabaseEntry = decltype(DriverTable::DrvOpenDatabase);
using DbGetPropEntry = decltype(DatabaseTable::DbGetProp);
using DbSetPropEntry = decltype(DatabaseTable::DbSetProp);
using DbCloseEntry = decltype(DatabaseTable::DbClose);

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
inline constexpr unsigned DB_INDEXLIST = 4;
inline constexpr unsigned DB_FIELDLIST = 5;
inline constexpr unsigned DB_VCHKLIST = 6;
inline constexpr unsigned DB_RINTLIST = 7;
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

// The public cursor calls. A record buffer holds the cursor's own layout in every translate
// mode (its native record, or the field map's): the core hands it to the cursor's entries as it
// is and converts no whole record. Translate mode 2 changes only what DbiGetFieldDescs describes
// (logical types and offsets) and the form of the values DbiGetField and DbiPutField exchange;
// a cursor's record size is that of the records it reads and writes.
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
// Properties of a cursor (entries 96 and 97) or of a database. A desktop cursor answers
// 0x50000 (u16 10), 0x50001 and 0x50004 (its table's name), 0x50002 (the driver type), 0x50005
// (the translate mode, u32, settable), 0x50007 (a stored u32, settable) and the core's own below.
// kCursorPropDescriptionStamp (u64, read-only): cursors of one process that answer one stamp
// describe their table alike (CURProps less the cursor's own settings; field, index and check
// descriptors). A new stamp comes with every index added or dropped, restructure, the table
// made permanent or replaced, and every reading of its file anew (another process's change);
// record writes and empties keep it. Other cursors answer 0x3001.
inline constexpr std::uint32_t kCursorPropDescriptionStamp = 0x70002;
ULX_CORE(DBIResult)
DbiGetProp(void* object, std::uint32_t prop, void* buffer, std::uint16_t size,
           std::uint16_t* length);
ULX_CORE(DBIResult) DbiSetProp(void* object, std::uint32_t prop, std::uint32_t value);

// ---------------------------------------------------------------------------------------------
// Desktop tables (SELVANE ".db", KOREX ".kof", RODAVADU ".txt") in a database's directory.

// Creates a table from logical or physical field descriptors; 0x3304 when it exists and
// overwrite is 0.
ULX_CORE(DBIResult) DbiCreateTable(DbObj* db, std::uint32_t overwrite, CRTblDesc* desc);
// Open mode 0 read-write, 1 read-only; share mode 1 exclusive; translate mode 0 or 2.
ULX_CORE(DBIResult)
DbiOpenTable(DbObj* db, const char* name, const char* driverType, const char* indexName,
             const char* indexTag, std::uint16_t indexId, std::uint32_t openMode,
             std::uint32_t shareMode, std::uint32_t translateMode, std::uint32_t unidirectional,
             const char* option, CursorObj** cursor);
// The full path of a table's data file (at most 260 characters): the name resolved as an open
// resolves it, its extension from the name, the driver type or the database's default driver.
ULX_CORE(DBIResult)
DbiFormFullName(DbObj* db, const char* name, const char* driverType, char* fullName);
// Deletes the data and BLOB files; 0x2728 when missing, 0x272F while a cursor holds the table.
ULX_CORE(DBIResult) DbiDeleteTable(DbObj* db, const char* name, const char* driverType);
// Adds an index to the table of the cursor, or to the named table, and rewrites its file. A
// unique index over duplicate keys answers 0x2601; one the driver cannot keep, 0x2A05.
ULX_CORE(DBIResult)
DbiAddIndex(DbObj* db, CursorObj* cursor, const char* tableName, const char* driverType,
            IDXDesc* desc, const char* keyViolName);
// Drops the index found by name, then tag, then id; all empty means the primary index. 0x270D
// when there is none, 0x2733 when another cursor's current index.
ULX_CORE(DBIResult)
DbiDeleteIndex(DbObj* db, CursorObj* cursor, const char* tableName, const char* driverType,
               const char* indexName, const char* tagName, std::uint16_t indexId);
// Rewrites a table that no cursor holds by one restructure descriptor: per field 0 keeps old
// field number n, 1 adds; per index 0 keeps, 4 drops (no index entries: all are kept). The save-as,
// key-violation and problem tables and the check-only run are not offered (0x3001).
ULX_CORE(DBIResult)
DbiDoRestructure(DbObj* db, std::uint16_t count, CRTblDesc* desc, const char* saveAs,
                 const char* keyViolName, const char* problemName, std::uint32_t checkOnly);
// A table under a unique file name (its cursor's properties give it), opened exclusively in
// translate mode 2 and deleted with its last cursor unless made permanent.
ULX_CORE(DBIResult) DbiCreateTempTable(DbObj* db, CRTblDesc* desc, CursorObj** cursor);
// Renames the cursor's table (0x3304 when the name exists and overwrite is 0) and keeps it.
ULX_CORE(DBIResult) DbiMakePermanent(CursorObj* cursor, const char* name, std::uint32_t overwrite);

// Moves the source's records, from its position to its end, into the destination by position:
// values go through their logical form where the fields differ, and a value the destination
// cannot hold goes blank; missing fields stay blank and surplus ones are left out; BLOBs move by
// their contents. Mode 0 appends to an existing destination, skipping the rows it refuses
// (counted in *problemCount, key violations in *keyViolCount; the abort flags end the move on
// the first of them instead). Modes 1 (update), 2 (subtract) and 3 (append-update) match each
// row with a destination record by the destination's current index, or the one the index
// arguments name: the match is modified, deleted, or modified with the rest appended; rows
// without a match are skipped otherwise, and *changedCount counts the matches. Mode 4 makes the
// destination named by its descriptor with the source's fields in its driver type, the source's
// language driver and no indexes, replacing a table of that name. A side given by its
// descriptor alone is opened by the move. *recordCount limits the rows written (0: all) and
// receives the number written. A field map (arguments 6 and 7) gives each destination field its
// source field number, 0 for none; fields past it stay blank. Maps in mode 4 and the problem,
// key-violation and changed tables are not offered (0x3001).
ULX_CORE(DBIResult)
DbiBatchMove(BATTblDesc* srcDesc, CursorObj* srcCursor, BATTblDesc* dstDesc, CursorObj* dstCursor,
             std::uint32_t mode, std::uint16_t mapCount, std::uint16_t* map, const char* indexName,
             const char* indexTag, std::uint16_t indexId, const char* keyViolName,
             const char* problemName, const char* changedName, std::uint32_t* problemCount,
             std::uint32_t* keyViolCount, std::uint32_t* changedCount, std::uint32_t abortOnProblem,
             std::uint32_t abortOnKeyViol, std::uint32_t* recordCount, std::uint32_t transliterate);

// The query engine's append of one cursor's rows to another: each source row built into a
// target record by the map (one source field number per target field, 0 for none; by position
// without one) and appended; a blank AUTOINC field takes the next counter value. A row the
// target refuses goes to the key-violation table at the full name keyViolName, made with the
// target's structure on the first refusal and replacing a table there, and is counted in
// *notWritten; the call still answers 0. Each written row is also appended to copyCursor and
// counted in *copyCount. Every other argument must be 0 (0x2702).
ULX_CORE(DBIResult)
DbiBatchMoveQuery(BATTblDesc* srcDesc, CursorObj* srcCursor, BATTblDesc* dstDesc,
                  CursorObj* dstCursor, std::uint32_t mode, std::uint16_t mapCount,
                  std::uint16_t* map, const char* indexName, const char* indexTag,
                  std::uint16_t indexId, const char* keyViolName, const char* problemName,
                  const char* changedName, std::uint32_t* problemCount, std::uint32_t* notWritten,
                  std::uint32_t* changedCount, std::uint32_t abortOnProblem,
                  std::uint32_t abortOnKeyViol, std::uint32_t* recordCount,
                  std::uint32_t transliterate, CursorObj* copyCursor, std::uint32_t* copyCount);

// Sorts the records of source, read from its start, into the existing destination cursor by
// position (translated where the structures differ): stable, in logical form, by the given
// fields (1..n without a list) with per-field case-insensitive flags and orders (0 ascending,
// 1 descending); blank sorts first ascending and last descending, strings by the source's
// collation. removeDuplicates keeps the first of the records equal on all sort fields; *count
// receives the records written. Sources and results by name, compare routines and a duplicates
// cursor are not offered (0x3001).
ULX_CORE(DBIResult)
DbiSortTable(DbObj* db, const char* srcName, const char* srcType, CursorObj* source,
             const char* sortedName, CursorObj** sortedCursor, CursorObj* destination,
             std::uint16_t fieldCount, std::uint16_t* fields, std::uint16_t* noCase,
             std::uint32_t* orders, void** compareRoutines, std::uint32_t removeDuplicates,
             CursorObj* duplicates, std::uint32_t* count);
// An equi-join of two cursors, each read from its position to its end, appended to the existing
// destination: per matching pair the left map's fields of the left record, then the right map's
// fields of the right record, by position (a map count of 0 takes all of that side's fields).
// Key pairs compare in logical form, strings under the left cursor's collation; a blank key
// matches nothing, not even another blank. A preserved side's unmatched records are written once
// with the other side blank. Rows follow the left order, each with its right matches in right
// order, then the unmatched right records in right order. *written (if given) receives the rows
// written. Index names, comparison flags, a mode other than append (1) and the reserved argument
// are not offered (0x3001).
ULX_CORE(DBIResult)
DbiJoinTables(DbObj* db, CursorObj* left, CursorObj* right, const char* leftIndex,
              const char* rightIndex, std::uint32_t leftPreserved, std::uint32_t rightPreserved,
              std::uint16_t keyCount, std::uint16_t* leftKeys, std::uint16_t* rightKeys,
              std::uint16_t leftMapCount, std::uint16_t* leftMap, std::uint16_t rightMapCount,
              std::uint16_t* rightMap, std::uint32_t flags, std::uint32_t append,
              CursorObj* destination, std::uint32_t* written, void* reserved);

// Linked cursors. DbiLinkDetail restricts the detail, for each master record, to the records
// whose leading key fields of its current index (which must be the detail fields, in order, else
// 0x2A0C) equal the master's fields. DbiBeginLrNavMode(1) shows a master without details once,
// with a blank detail part; 0 passes it over. DbiComposeCursor(2, {master, detail}, &out) answers
// a cursor over the master's record followed by the detail's, the detail fields numbered after
// the master's; it owns both cursors. Modify changes each side; insert, append and delete
// answer 0x3001.
ULX_CORE(DBIResult) DbiBeginLinkMode(CursorObj** cursor);
ULX_CORE(DBIResult)
DbiLinkDetail(CursorObj* master, CursorObj* detail, std::uint16_t count,
              std::uint16_t* masterFields, std::uint16_t* detailFields);
ULX_CORE(DBIResult) DbiBeginLrNavMode(std::uint32_t keepLonely, CursorObj** master);
ULX_CORE(DBIResult) DbiComposeCursor(std::uint16_t count, CursorObj** cursors, CursorObj** out);

// Lists, read with DbiGetNextRecord. Drivers: name[32], u16 driver number, library[261]; the
// desktop types first, then the configured drivers in file order. Field types: the 150-byte
// records, the physical code (driver number in the high byte) at 66.
ULX_CORE(DBIResult) DbiOpenDriverList(CursorObj** cursor);
ULX_CORE(DBIResult)
DbiOpenFieldTypesList(const char* driverType, const char* tableType, CursorObj** cursor);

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
DbiOpenDatabase(const char* name, const char* type, std::uint32_t openMode, std::uint32_t shareMode,
                const char* password, std::uint16_t paramCount, const FLDDesc* paramDescs,
                const void* paramValues, DbObj** db);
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
// Queries, run by sqlengine: the library named by SQLENGINE LIBRARY in [ENGINE], loaded on first
// use and stopped (QExit) by UlxShutdown after the statements left over are freed. A query handle
// owns one statement; calls on one handle are serialised. Answer cursors belong to the client, who
// closes them with DbiCloseCursor.

#pragma pack(push, 1)
struct QueryObj {
    const void* table; // queries have no method table
    QueryObj* self;
    std::uint32_t kind; // 6
};
#pragma pack(pop)
static_assert(sizeof(QueryObj) == 12);

// A handle whose statement was freed.
inline constexpr DBIResult DBIERR_QUERYFREED = 0x2706;

ULX_CORE(DBIResult) UlxQueryAlloc(DbObj* db, QueryObj** query);
ULX_CORE(DBIResult) UlxQueryPrepare(QueryObj* query, const char* text);
ULX_CORE(DBIResult) UlxQuerySetProp(QueryObj* query, std::uint32_t property, std::uintptr_t value);
ULX_CORE(DBIResult)
UlxQueryGetProp(QueryObj* query, std::uint32_t property, void* buffer, std::uint16_t size,
                std::uint16_t* length);
ULX_CORE(DBIResult)
UlxQuerySetParams(QueryObj* query, std::uint16_t count, const FLDDesc* descs, const void* record);
ULX_CORE(DBIResult) UlxQueryExecute(QueryObj* query, CursorObj** answer);
// Without a query, copies the answer cursor into a new table of that name.
ULX_CORE(DBIResult)
UlxQueryInstantiate(QueryObj* query, CursorObj* answer, const char* name, const char* driverType,
                    std::uint16_t overwrite, CursorObj** cursor);
// Frees the statement and clears *query; a handle already freed answers 0x2706.
ULX_CORE(DBIResult) UlxQueryFree(QueryObj** query);
ULX_CORE(DBIResult) UlxQueryDirect(DbObj* db, const char* text, CursorObj** answer);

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

// The default language driver name (32 bytes) of a driver type, or of a database: the driver's
// own for SQL types (driver entry 21, database entry 25), the configured default for desktop.
ULX_CORE(DBIResult) DbiGetLdName(const char* driverType, const char* tableName, char* name);
ULX_CORE(DBIResult) DbiGetLdNameFromDb(DbObj* db, const char* tableName, char* name);

// ---------------------------------------------------------------------------------------------
// Engine BLOB objects (LBlobOpen). Without a provider the BLOB lives in memory and starts empty.
// With one (an object whose +0 points to its 9 operations), reads pass through the provider
// until the first write or truncate loads the value into memory in pieces of the chunk size;
// slot 4 stores the value back through the provider's operations 0 and 1.

struct BlobProvider;
#pragma pack(push, 1)
// NOLINTBEGIN(readability-identifier-naming): slots named as the method tables name theirs
struct BlobProviderTable {
    DBIResult(ULX_API* StartWriting)(BlobProvider*, std::uint32_t sizeLimit, void* handle);
    DBIResult(ULX_API* Write)(BlobProvider*, const void* data, std::uint32_t length);
    DBIResult(ULX_API* Read)(BlobProvider*, void* handle, std::uint32_t offset,
                             std::uint32_t length, void* destination, std::uint32_t* count);
    DBIResult(ULX_API* Size)(BlobProvider*, void* handle, std::uint32_t* size);
    void(ULX_API* others[5])(); // the core never calls operations 4 to 8
};
// NOLINTEND(readability-identifier-naming)
struct BlobProvider {
    const BlobProviderTable* table;
};

struct EngineBlob;
// NOLINTBEGIN(readability-identifier-naming): slots named as the method tables name theirs
struct EngineBlobTable {
    DBIResult(ULX_API* Size)(EngineBlob*, std::uint32_t* size);
    DBIResult(ULX_API* Read)(EngineBlob*, std::uint32_t offset, std::uint32_t length, void* buffer,
                             std::uint32_t* read);
    DBIResult(ULX_API* Truncate)(EngineBlob*, std::uint32_t length);
    DBIResult(ULX_API* Write)(EngineBlob*, std::uint32_t offset, std::uint32_t length,
                              const void* buffer);
    DBIResult(ULX_API* CopyIntoProvider)(EngineBlob*);
    DBIResult(ULX_API* Free)(EngineBlob*);
};
// NOLINTEND(readability-identifier-naming)
struct EngineBlob {
    const EngineBlobTable* table;
    EngineBlob* self;
    std::uint32_t kind; // 7
};
#pragma pack(pop)
static_assert(sizeof(BlobProviderTable) == 36);
static_assert(sizeof(EngineBlobTable) == 24);

inline constexpr std::uint32_t BLOB_READWRITE = 0;
inline constexpr std::uint32_t BLOB_READONLY = 1;

ULX_CORE(DBIResult)
LBlobOpen(DbObj* db, BlobProvider* provider, std::uint32_t chunk, std::uint32_t reserved1,
          std::uint32_t mode, void* providerHandle, std::uint32_t reserved2, std::uint32_t kind,
          EngineBlob** blob);

// ---------------------------------------------------------------------------------------------
// In-memory tables of fixed-length rows (ImltCreateTable2), rows numbered from 1.

struct RowTable;
#pragma pack(push, 1)
// NOLINTBEGIN(readability-identifier-naming): slots named as the method tables name theirs
struct RowTableTable {
    DBIResult(ULX_API* Next)(RowTable*, void* row);
    DBIResult(ULX_API* Prior)(RowTable*, void* row);
    DBIResult(ULX_API* Current)(RowTable*, void* row);
    DBIResult(ULX_API* Append)(RowTable*, const void* row);
    DBIResult(ULX_API* Modify)(RowTable*, const void* row);
    DBIResult(ULX_API* ToStart)(RowTable*);
    DBIResult(ULX_API* ToEnd)(RowTable*);
    DBIResult(ULX_API* RowNumber)(RowTable*, std::int32_t* number);
    DBIResult(ULX_API* GoToRow)(RowTable*, std::int32_t number);
    DBIResult(ULX_API* Close)(RowTable*);
};
// NOLINTEND(readability-identifier-naming)
struct RowTable {
    const RowTableTable* table;
    RowTable* self;
    std::uint32_t kind;
};
#pragma pack(pop)
static_assert(sizeof(RowTableTable) == 40);
inline constexpr std::uint32_t OBJ_ROWTABLE = 9;

ULX_CORE(DBIResult)
ImltCreateTable2(DbObj* db, const char* name, std::uint16_t rowLength, std::uint16_t growth,
                 RowTable** table);

// ---------------------------------------------------------------------------------------------
// Filter programs: a core filter expression compiled for a driver's records, run by the driver
// on a stack of 32-bit cells. Each instruction is a u32 code with its operands packed behind it
// (little-endian): 1 and 2 (u16 null-indicator offset) turn the record address on top into 1
// when the indicator there is -1, or is not; 3 to 8 (u16 length, u32 routine, u32 context) pop
// b, then a, and push 1 when a is =, <>, >, <, >= or <= b; 9 NOT; 10 AND and 11 OR of the two
// cells on top; 12 pushes the record's address, 13 (u16 offset) that address plus the offset,
// 14 (u32 value) the value; 1002 ends the program with the cell on top.

// The conversion routine a driver's entry 10 gives: one value from source to destination, in
// the units of the native field it was asked for.
using FieldConvertRoutine = DBIResult(ULX_API*)(const void* source, void* destination,
                                                std::int16_t units1, std::int16_t units2);

inline constexpr std::uint32_t POSTFIX_ISNULL = 1;
inline constexpr std::uint32_t POSTFIX_NOTNULL = 2;
inline constexpr std::uint32_t POSTFIX_EQ = 3; // then <> > < >= <= up to 8
inline constexpr std::uint32_t POSTFIX_NOT = 9;
inline constexpr std::uint32_t POSTFIX_AND = 10;
inline constexpr std::uint32_t POSTFIX_OR = 11;
inline constexpr std::uint32_t POSTFIX_RECORD = 12;
inline constexpr std::uint32_t POSTFIX_FIELD = 13;
inline constexpr std::uint32_t POSTFIX_VALUE = 14;
inline constexpr std::uint32_t POSTFIX_END = 1002;
inline constexpr unsigned POSTFIX_CELLS = 64; // the stack a program may need at most

// Compiles a core filter expression over a driver's fields (1 to realFieldCount, their native
// and logical descriptors) into a postfix program allocated with _OsMalloc, which the caller
// frees: a field is its native offset; a constant a copy in the program, converted into the
// compared field's native form (the logical translation, then the routine of driver entry 10);
// a comparison takes the field's native length (a compare node's extra word can shorten it),
// the routine of driver entry 27 and ld as its context, and is ANDed with the not-null test of
// each field it reads that has a null indicator. 0x2702 for a malformed expression or a field
// that is none of the given ones; 0x3001 for what a program does not hold: arithmetic, LIKE,
// whole-record and continue nodes, fields of different types compared, a constant the field
// cannot hold exactly, a blank test without an indicator, more than 64 cells; the driver then
// keeps the filter on its other paths. Any other failure of a driver entry is answered.
ULX_CORE(DBIResult)
ExprGenPostFix(DrvObj* driver, void* ld, std::uint16_t realFieldCount, const FLDDesc* nativeFields,
               const FLDDesc* logicalFields, const void* expression, void** program);

// ---------------------------------------------------------------------------------------------
// Query trees: what the drivers' SQL generator reads. Every element lives in the tree's arena
// (QGETM) and goes with the tree. A list is a chain of cells; an empty list is null.

inline constexpr std::uint32_t QT_MAGIC = 0x3ADE68B1;
inline constexpr std::uint32_t QT_READY = 8;

inline constexpr std::uint32_t QTEXPR_OPERATOR = 1;
inline constexpr std::uint32_t QTEXPR_FIELD = 3;
inline constexpr std::uint32_t QTEXPR_CONSTANT = 4;
inline constexpr std::uint32_t QTEXPR_EXAMPLE = 7;
inline constexpr std::uint32_t QTEXPR_NULL = 9;

// Constant type codes (the low byte of TYPEOF; the next byte is a length).
inline constexpr std::uint16_t QTTYPE_STRING = 1;
inline constexpr std::uint16_t QTTYPE_BOOL = 2;
inline constexpr std::uint16_t QTTYPE_INT16 = 3;
inline constexpr std::uint16_t QTTYPE_INT32 = 4;
inline constexpr std::uint16_t QTTYPE_DOUBLE = 5;
inline constexpr std::uint16_t QTTYPE_MONEY = 6;
inline constexpr std::uint16_t QTTYPE_PATTERN = 7;
inline constexpr std::uint16_t QTTYPE_DATE = 8;
inline constexpr std::uint16_t QTTYPE_TIME = 9;
inline constexpr std::uint16_t QTTYPE_LONG = 10;
inline constexpr std::uint16_t QTTYPE_TIMESTAMP = 11;

inline constexpr std::uint32_t QTPIECE_LITERAL = 0;
inline constexpr std::uint32_t QTPIECE_ONE = 13; // "_"
inline constexpr std::uint32_t QTPIECE_ANY = 14; // "%"

struct QtCell {
    void* item;
    QtCell* next;
};
struct QtQueue {
    QtCell* head;
    QtCell* tail;
};
// A constant: its value bytes follow the header, in the sortable form: most significant byte
// first, the top bit set for a value that is not negative, all bits inverted for a negative one.
struct QtConstant {
    std::uint16_t typeCode;
    std::uint16_t length;
};
inline std::uint8_t* QtConstantValue(QtConstant* c) {
    return reinterpret_cast<std::uint8_t*>(c + 1);
}
struct QtTableRef {
    char name[DBI_PATH_LEN];
    std::uint16_t fieldCount;
    FLDDesc* fields;
    DbObj* database;
};
struct QtOccurrence {
    QtTableRef* table;
    std::uint32_t rowKey;
    QtCell* elements;
};
struct QtFieldRef {
    QtOccurrence* occurrence;
    std::uint16_t field; // 1-based
};
struct QtExpr {
    std::uint32_t kind;
    std::uint32_t op; // 8-11 + - * /, 65 unary minus
    QtExpr* left;
    QtExpr* right;
    QtFieldRef* field;
    QtConstant* constant;
    QtCell* links;
};
struct QtAnswer {
    std::uint32_t keepDuplicates;
    std::uint32_t descending;
    std::uint32_t aggregate; // 0, or 23 COUNT, 24 SUM, 25 AVG, 26 MAX, 27 MIN
    std::uint32_t all;
    QtExpr* calculated;
    QtFieldRef* field;
    std::uint32_t identity;
};
struct QtCondition {
    std::uint32_t kind; // 1
    std::uint32_t op;   // 0 =, 1 <=, 2 >=, 3 <, 4 >, 66 <>
    QtFieldRef* field;
    QtExpr* value;
    QtCondition* orNext;
};
struct QtPiece {
    std::uint32_t kind;
    char* text;
};
struct QtRoot {
    std::uint32_t magic;
    std::uint32_t flags;
    std::uint32_t mustBeZero;
    std::uint32_t isInsert, isUpdate, isDelete;
    std::uint16_t answerOrderCount;
    std::uint16_t* answerOrder;
    std::uint16_t sortOrderCount;
    std::uint16_t* sortOrder;
    void* ld;
    char* resultText;
    QtCell* answers;
    QtCell* tables;
    QtCell* insertTargets;
    QtCell* setLists;
    QtCell* joinLinks;
    QtCell* outerJoinLinks;
    QtCell* conditions;
    QtCell* inexpressible[3];
    void* arena;
};

ULX_CORE(void*) QGETM(QtRoot* tree, std::uint32_t size);
ULX_CORE(QtCell*) NCONS(QtRoot* tree, void* item, QtCell* list);
ULX_CORE(QtQueue*) TCONC(QtRoot* tree, QtQueue* queue, void* item);
ULX_CORE(QtCell*) NCONC(QtCell* a, QtCell* b);
ULX_CORE(QtCell*) ADDELT(QtRoot* tree, QtCell** list, void* item); // answers the new cell
ULX_CORE(std::uint32_t) LISTLENGTH(const QtCell* list);
ULX_CORE(QtCell*) MEMB(const void* item, QtCell* list);
ULX_CORE(std::uint16_t) TYPEOF(const QtExpr* expression);
ULX_CORE(std::uint32_t) FAMILY(std::uint16_t typeCode); // 1 text, 2 numeric, 3 date/time, 4 bool
// Splits a pattern constant at SQL wildcards ('_', '%'; '\' escapes) into a list of QtPiece.
ULX_CORE(QtCell*) PARSEPATTERN(QtRoot* tree, QtConstant* pattern);

// ---------------------------------------------------------------------------------------------
// In-memory tables with field descriptors (ImltCreateTable): a cursor-like object with its own
// slot numbering. Records use the descriptors' offsets; a field with a null-indicator offset is
// blank when its i16 indicator is -1, one without when all its bytes are zero. Unlisted slots
// answer 0x3001.

struct ImltTable;
#define ULX_IMLT_SLOTS(X)                                                                          \
    X(0, GetProps, (ImltTable * o, CURProps * props))                                              \
    X(1, GetFieldDescs, (ImltTable * o, FLDDesc * descs))                                          \
    X(2, Next, (ImltTable * o, ulxw lock, void* record, RECProps* props))                          \
    X(3, Prior, (ImltTable * o, ulxw lock, void* record, RECProps* props))                         \
    X(4, Current, (ImltTable * o, ulxw lock, void* record, RECProps* props))                       \
    X(5, Relative,                                                                                 \
      (ImltTable * o, std::int32_t count, ulxw lock, void* record, RECProps* props,                \
       std::int32_t* moved))                                                                       \
    X(7, Insert, (ImltTable * o, ulxw lock, const void* record, ulxw reserved))                    \
    X(10, ToBegin, (ImltTable * o))                                                                \
    X(11, ToEnd, (ImltTable * o))                                                                  \
    X(13, GetBookmark, (ImltTable * o, void* bookmark))                                            \
    X(14, SetToBookmark, (ImltTable * o, const void* bookmark))                                    \
    X(15, CompareBookmarks,                                                                        \
      (ImltTable * o, const void* bm1, const void* bm2, std::int32_t* result))                     \
    X(22, RecordCount, (ImltTable * o, std::int32_t * count))                                      \
    X(23, Close, (ImltTable * o))                                                                  \
    X(24, GetField,                                                                                \
      (ImltTable * o, std::uint16_t field, const void* record, void* value, ulxw* blank))          \
    X(54, ReadBlock, (ImltTable * o, std::uint32_t * count, void* buffer, ulxw a, ulxw b))         \
    X(64, GetProp,                                                                                 \
      (ImltTable * o, std::uint32_t prop, void* buffer, std::uint16_t size,                        \
       std::uint16_t* length))

inline constexpr unsigned IMLT_SLOTS = 65;
using ImltEntry = void(ULX_API*)();
#pragma pack(push, 1)
struct ImltTable {
    const ImltEntry* table; // IMLT_SLOTS entries, each called through its slot's typed form
    ImltTable* self;
    std::uint32_t kind; // 10
};
#pragma pack(pop)
inline constexpr std::uint32_t OBJ_IMLT = 10;

// Typed entry k of an in-memory table: ImltCall<IMLT_Next>(t) and so on.
#define ULX_IMLT_TYPE(k, name, params)                                                             \
    inline constexpr unsigned IMLT_##name = k;                                                     \
    using Imlt##name##Fn = DBIResult(ULX_API*) params;
ULX_IMLT_SLOTS(ULX_IMLT_TYPE)
#undef ULX_IMLT_TYPE

ULX_CORE(DBIResult)
ImltCreateTable(DbObj* db, const char* name, std::uint16_t fieldCount, const FLDDesc* fields,
                std::uint16_t growth, ImltTable** table);
