// A driver library for the tests: started through SqlDrvInit, it keeps the ConfigRecord keys it
// was given and opens databases whose DB OPEN keys it can report through a property.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "ulmex_methods.h"

#if defined(_WIN32)
#define DUMMY_EXPORT extern "C" __declspec(dllexport)
#else
#define DUMMY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr std::uint32_t kPropVendorinit = 0x7F000001; // driver: the VENDOR INIT key
constexpr std::uint32_t kPropKeys = 0x7F000002;       // database: "KEY=value;" of its keys
constexpr std::size_t kText = 256;
// The driver's native field types: its driver number 7 in the high byte of each code.
constexpr std::uint16_t kNativeTypes[][2] = {{0x701, FLD_ZSTRING}, {0x702, FLD_INT32}};

std::uint32_t entryPointCalls = 0;
constexpr std::uint32_t kPropCursorcloses = 0x7F000003; // driver: cursors its entry 27 closed
std::uint32_t cursorCloses = 0;

DBIResult ULX_API CursorClose(CursorObj* o) {
    ++cursorCloses;
    o->self = nullptr;
    _OsFree(o);
    return 0;
}
// A cursor's own data: its table's name, its translate mode and the one native record it
// reads (an INT32 value and its null indicator).
struct DummyCursor {
    char name[DBI_PATH_LEN];
    std::uint32_t translateMode;
};
constexpr std::uint8_t kNativeRecord[] = {7, 0, 0, 0, 1, 0};

DummyCursor* Dummy(CursorObj* o) {
    return static_cast<DummyCursor*>(VtPrivate(o));
}

DBIResult ULX_API CursorProps(CursorObj* o, CURProps* p) {
    std::memset(p, 0, sizeof *p);
    std::memcpy(p->tableName, Dummy(o)->name, DBI_PATH_LEN);
    p->fieldCount = 1;
    p->recordSize = p->physicalRecordSize = sizeof kNativeRecord;
    p->translateMode = Dummy(o)->translateMode;
    return 0;
}
DBIResult ULX_API CursorRecord(CursorObj*, ulxw, void* record, RECProps*) {
    if (record) std::memcpy(record, kNativeRecord, sizeof kNativeRecord);
    return 0;
}
DBIResult ULX_API CursorSetProp(CursorObj* o, std::uint32_t prop, ulxw value, ulxw) {
    if (prop != 0x50005) return DBIERR_NOTSUPPORTED;
    Dummy(o)->translateMode = static_cast<std::uint32_t>(value);
    return 0;
}

// Every table name opens a cursor of the driver's own, which reports the name as its table's
// and reads one native record in every translate mode.
DBIResult ULX_API DbOpenTable(DbObj* db, const char* name, const char*, const char*, const char*,
                              std::uint16_t, std::uint32_t, std::uint32_t,
                              std::uint32_t translateMode, ulxw, CursorObj** cursor) {
    CursorTable t{};
    t.CloseCursor = CursorClose;
    t.GetCursorProps = CursorProps;
    t.GetCurrentRecord = CursorRecord;
    t.SetProp = CursorSetProp;
    if (DBIResult rc =
            CreateVtObj(0, 0, 0, db, db->driver, CURSOR_SLOTS, &t, sizeof(DummyCursor), 1, cursor))
        return rc;
    std::snprintf(Dummy(*cursor)->name, DBI_PATH_LEN, "%s", name ? name : "");
    Dummy(*cursor)->translateMode = translateMode;
    return 0;
}

void KeysText(std::uint16_t n, const FLDDesc* keys, const char* values, char* out) {
    std::string s;
    for (std::uint16_t i = 0; i < n; ++i) {
        FLDDesc d;
        std::memcpy(&d, keys + i, sizeof d);
        s += std::string(d.name) + "=" + std::string(values + d.offset) + ";";
    }
    std::strncpy(out, s.c_str(), kText - 1);
}

DBIResult ULX_API DbClose(DbObj* db) {
    _OsFree(db);
    return 0;
}

DBIResult ULX_API DbGetProp(DbObj* db, std::uint32_t prop, void* buf, std::uint16_t size,
                            std::uint16_t* len) {
    if (prop != kPropKeys) return DBIERR_NOTSUPPORTED;
    const char* text = static_cast<const char*>(DbPrivate(db));
    *len = static_cast<std::uint16_t>(std::strlen(text) + 1);
    if (size < *len) return DBIERR_BUFFTOOSMALL;
    std::memcpy(buf, text, *len);
    return 0;
}

DBIResult ULX_API DrvGetDriverType(DrvObj*, DRVType* r) {
    std::memset(r, 0, sizeof *r);
    std::strcpy(r->name, "DUMMY");
    std::strcpy(r->dbType, "DUMMYDB");
    return 0;
}

DBIResult ULX_API DrvGetFieldType(DrvObj*, std::uint16_t, std::uint16_t n, ulxw, FLDType* r) {
    if (n < 1 || n > std::size(kNativeTypes)) return DBIERR_INVALIDPARAM;
    std::memset(r, 0, sizeof *r);
    r->number = n;
    std::snprintf(r->name, sizeof r->name, "TYPE%u", static_cast<unsigned>(n));
    r->nativeType = kNativeTypes[n - 1][0];
    r->logicalType = kNativeTypes[n - 1][1];
    return 0;
}

DBIResult ULX_API DrvOpenDatabase(DrvObj* drv, std::uint32_t openMode, std::uint32_t shareMode,
                                  const char*, std::uint16_t n, const FLDDesc* keys,
                                  const char* values, DbObj** db) {
    DbEntry table[DATABASE_SLOTS] = {};
    table[DB_CLOSE] = reinterpret_cast<DbEntry>(&DbClose);
    table[DB_GETPROP] = reinterpret_cast<DbEntry>(&DbGetProp);
    table[DB_OPENTABLE] = reinterpret_cast<DbEntry>(&DbOpenTable);
    if (DBIResult rc =
            CreateDbObj(0, 0, "DUMMY", drv, openMode, shareMode, DATABASE_SLOTS, table, kText, db))
        return rc;
    KeysText(n, keys, values, static_cast<char*>(DbPrivate(*db)));
    return 0;
}

DBIResult ULX_API DrvGetProperty(DrvObj* drv, std::uint32_t prop, void* buf, std::uint16_t size,
                                 std::uint16_t* len) {
    if (prop == kPropCursorcloses) {
        *len = 4;
        if (size < 4) return DBIERR_BUFFTOOSMALL;
        std::memcpy(buf, &cursorCloses, 4);
        return 0;
    }
    if (prop != kPropVendorinit) return DBIERR_NOTSUPPORTED;
    const char* text = static_cast<const char*>(DrvPrivate(drv));
    *len = static_cast<std::uint16_t>(std::strlen(text) + 1);
    if (size < *len) return DBIERR_BUFFTOOSMALL;
    std::memcpy(buf, text, *len);
    return 0;
}

DBIResult ULX_API DrvExit(DrvObj* drv) {
    _OsFree(drv);
    return 0;
}

} // namespace

DUMMY_EXPORT std::uint32_t ULX_API DllEntryPoint(void*, std::uint32_t reason, void*) {
    if (reason == 1) ++entryPointCalls;
    return 1;
}

DUMMY_EXPORT DBIResult ULX_API SqlDrvInit(const char* type, std::uint32_t version, std::uint16_t n,
                                          const FLDDesc* keys, const char* values, void*,
                                          DrvObj** out) {
    *out = nullptr;
    if (version != DRIVER_INTERFACE_VERSION) return 0x3E01;
    char text[kText] = {};
    KeysText(n, keys, values, text);
    if (std::strstr(text, "VENDOR INIT=FAIL;")) return 0x3E02;
    DriverTable table{};
    table.DrvGetDriverTypeRecord = DrvGetDriverType;
    table.DrvGetFieldTypeRecord = DrvGetFieldType;
    table.DrvOpenDatabase = DrvOpenDatabase;
    table.DrvExit = DrvExit;
    table.DrvGetProperty = DrvGetProperty;
    if (DBIResult rc = CreateDrvObj(type, 3, version, 0, DRIVER_SLOTS,
                                    reinterpret_cast<const DrvEntry*>(&table), kText, out))
        return rc;
    std::snprintf(static_cast<char*>(DrvPrivate(*out)), kText, "%s|entry %u", text,
                  static_cast<unsigned>(entryPointCalls));
    return 0;
}
