// The driver library's exports and its driver object: SqlDrvInit binds the client library,
// checks the driver type, creates the 35-entry driver object and lets the dialect start.
#include <cstring>
#include <new>

#include "database.h"
#include "descriptors.h"
#include "driver.h"
#include "drvcodes.h"
#include "vendor.h"

#if defined(_WIN32)
#include <windows.h>
// Exports the library's entry points and builds the driver object through which the engine reaches
// the rest. SqlDrvInit checks its arguments and runs Start, which binds the client library, checks
// the driver type, creates the object over a shared method table and lets the dialect finish it.
// From then on the engine calls the table's entries, and many of them answer from the descriptor
// held in the object's private block. ExitEntry gives back what Start acquired, while StartState
// does so for a start that fails halfway.
#define SQLDRV_EXPORT extern "C" __declspec(dllexport)
#else
#define SQLDRV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace sqldrv {
namespace {

constexpr std::uint32_t kInterfaceVersion = 300;

// Usable only after VendorInit has succeeded: Start does not set the descriptor itself, and the
// entries use the pointer without a check.
DRVDesc* DescOf(DrvObj* o) {
    return Fields(o)->desc;
}

// Entries 0 to 3: copies of the descriptor's records.
DBIResult ULX_API GetDriverTypeRecord(DrvObj* o, DRVType* record) {
    std::memcpy(record, DescOf(o)->typeRecord, sizeof *record);
    return DBIERR_NONE;
}

DBIResult ULX_API GetTableTypeRecord(DrvObj* o, std::uint16_t n, TBLType* record) {
    const DRVDesc* d = DescOf(o);
    // Table types count from 1, so n = 3 copies tableTypes[2]; 0 and numbers above the count are
    // refused before the array is touched.
    if (n == 0 || n > d->tableTypeCount) return DBIERR_INVALIDPARAM;
    std::memcpy(record, d->tableTypes + (n - 1), sizeof *record);
    return DBIERR_NONE;
}

DBIResult ULX_API GetFieldTypeRecord(DrvObj* o, std::uint16_t tableType, std::uint16_t fieldType,
                                     ulxw native, FLDType* record) {
    DRVDesc* d = DescOf(o);
    // The table type is only checked for range. The field types come from the one DRVFLDDesc, so
    // they are the same for each table type.
    if (tableType == 0 || tableType > d->tableTypeCount) return DBIERR_INVALIDPARAM;
    const std::uint32_t selector = native ? kNativeTypes : kLogicalTypes;
    if (fieldType == 0 || fieldType > d->fld->TypeCount(selector)) return DBIERR_INVALIDPARAM;
    std::memcpy(record, d->fld->TypeTable(selector) + (fieldType - 1), sizeof *record);
    return DBIERR_NONE;
}

DBIResult ULX_API GetIndexTypeRecord(DrvObj* o, std::uint16_t n, IDXType* record) {
    const DRVDesc* d = DescOf(o);
    if (n == 0 || n > d->indexTypeCount) return DBIERR_INVALIDPARAM;
    std::memcpy(record, d->indexTypes + (n - 1), sizeof *record);
    return DBIERR_NONE;
}

DBIResult ULX_API OpenDatabaseEntry(DrvObj* o, std::uint32_t openMode, std::uint32_t shareMode,
                                    const char* password, std::uint16_t keyCount,
                                    const FLDDesc* keys, const char* values, DbObj** db) {
    // The record only borrows the caller's keys and values. Guarded turns an exception into a
    // result code before it can reach the engine.
    return Guarded([&] {
        return OpenDatabase(db, ConfigRecord{keyCount, keys, values}, password, shareMode, openMode,
                            o);
    });
}

// The order matters: the dialect goes first, while the framework's fields are still there for it.
// f points into the block that o heads, so list, language driver and trace record must be released
// before o is freed. The client library goes last, since VendorExit may still need it.
DBIResult ULX_API ExitEntry(DrvObj* o) {
    DriverFields* f = Fields(o);
    VendorExit(o);
    if (f->databases) f->databases->Destroy();
    UnloadLanguageDriver(f->langDriver);
    _OsFree(f->trace);
    _OsFree(o);
    FreeClientLibrary();
    return DBIERR_NONE;
}

DBIResult ULX_API MapNativeField(DrvObj* o, ulxw mode, const FLDDesc* native, FLDDesc* logical,
                                 void** routine) {
    DRVFLDDesc* fld = DescOf(o)->fld;
    // The input is const, and LengthFromUnits works on the descriptor it is given, so the work is
    // done on a copy and the caller's descriptor stays as it was.
    FLDDesc field = *native;
    const std::uint16_t row = fld->FindNativeType(&field);
    ConvertRoutine convert = nullptr;
    DBIResult rc = fld->GetConvertRoutine(&convert, 0, mode, &field);
    // Stored even when the lookup failed, so the caller gets null rather than an old pointer
    // unless GetConvertRoutine set one. Either output may be left out by passing null.
    if (routine) *routine = reinterpret_cast<void*>(convert);
    if (rc == DBIERR_NONE && field.length == 0) rc = fld->LengthFromUnits(&field);
    if (rc == DBIERR_NONE && logical) rc = fld->LogicalFieldDesc(logical, &field, row);
    return rc;
}

DBIResult ULX_API GetCapabilities(DrvObj* o, DRVCapabilities* record) {
    std::memcpy(record, DescOf(o)->capabilities, sizeof *record);
    return DBIERR_NONE;
}

// A language driver named by the caller, loaded for one call, else the driver's own.
class CallLanguageDriver {
public:
    CallLanguageDriver(DrvObj* o, const char* name) {
        // A name that is null, empty or cannot be loaded falls back to the driver's own language
        // driver without an error.
        if (name && *name && OsLdLoadBySymbName(name, &loaded_) == DBIERR_NONE)
            ld_ = loaded_;
        else
            ld_ = Fields(o)->langDriver;
    }
    ~CallLanguageDriver() {
        // Only the handle loaded for this call is unloaded; the driver's own one belongs to the
        // driver object and ExitEntry unloads it.
        if (loaded_) OsLdUnloadObj(&loaded_);
    }
    // A copy would unload the same handle a second time.
    CallLanguageDriver(const CallLanguageDriver&) = delete;
    CallLanguageDriver& operator=(const CallLanguageDriver&) = delete;
    void* Get() const { return ld_; }

private:
    void* loaded_ = nullptr;
    void* ld_ = nullptr;
};

DBIResult ULX_API CheckName(DrvObj* o, const char* name, char* repaired, ulxw kind,
                            const char* ldName) {
    CallLanguageDriver ld(o, ldName);
    DRVDesc* d = DescOf(o);
    // Field names go straight to the descriptor, with null taken as an empty name and any failure
    // reported as one code. Other kinds are left to ValidateObjectNameWith, whose own code is
    // returned.
    if (kind == kNameField) {
        const DBIResult rc = d->CheckIdentifier(repaired, name ? name : "", ld.Get());
        return rc ? DBIERR_INVALIDFIELDNAME : DBIERR_NONE;
    }
    return ValidateObjectNameWith(d, ld.Get(), kind, name, repaired);
}

DBIResult ULX_API GetLanguageDriverName(DrvObj* o, ulxw flag, char* name) {
    if (!name) return DBIERR_INVALIDPARAM;
    if (flag) return DBIERR_INTERNAL;
    return OsLdGetSymbName(Fields(o)->langDriver, name);
}

DBIResult ULX_API ConvertFieldDesc(DrvObj* o, ulxw direction, FLDDesc* native, FLDDesc* logical,
                                   ulxw, ulxw exact, ulxw) {
    DRVFLDDesc* fld = DescOf(o)->fld;
    // Direction 0 fills the logical descriptor from the native one, any other value the native
    // from the logical. Row 0 means that no type matched. Unlike MapNativeField, this hands the
    // caller's own native descriptor to LengthFromUnits, whatever its length.
    if (direction == 0) {
        const std::uint16_t row = fld->FindNativeType(native);
        if (row == 0) return DBIERR_INTERNAL;
        if (DBIResult rc = fld->LengthFromUnits(native)) return rc;
        return fld->LogicalFieldDesc(logical, native, row);
    }
    const std::uint16_t row = fld->FindLogicalType(exact, logical);
    if (row == 0) return DBIERR_INTERNAL;
    return fld->NativeFieldDesc(native, logical, row);
}

DBIResult ULX_API MakeUniqueNames(DrvObj* o, std::uint16_t count, char* names, const char* ldName,
                                  ulxw) {
    // Stays alive until the return, so a language driver loaded by name is still there while
    // CreateUniqFldNames uses it.
    CallLanguageDriver ld(o, ldName);
    return CreateUniqFldNames(count, names, DescOf(o)->maxIdentifier, ld.Get(), 1, '_', 0);
}

DBIResult ULX_API GetCompareRoutine(DrvObj* o, const FLDDesc* field, ulxw, ulxw noCase,
                                    void** routine, ulxw* reserved) {
    DRVFLDDesc* fld = DescOf(o)->fld;
    FieldCompareRoutine compare = nullptr;
    // The field is taken as a native one: its row in the native type table selects the routine.
    const DBIResult rc =
        fld->GetCompareRoutine(reserved, &compare, noCase, fld->FindNativeType(field));
    *routine = reinterpret_cast<void*>(compare);
    return rc;
}

DBIResult ULX_API GetProperty(DrvObj* o, std::uint32_t prop, void* buffer, std::uint16_t size,
                              std::uint16_t* length) {
    const DRVType* type = DescOf(o)->typeRecord;
    switch (prop) {
    case 0x30000: {
        const std::uint16_t value = 2;
        return PutProperty(&value, sizeof value, buffer, size, length);
    }
    case 0x30002: {
        // The reported length counts the terminator: a three-letter name gives n = 3 and 4 bytes.
        // The loop stops one short of the field's size, so a name that fills its field is never
        // read past its end.
        std::size_t n = 0;
        while (n + 1 < sizeof type->name && type->name[n]) ++n;
        return PutProperty(type->name, static_cast<std::uint16_t>(n + 1), buffer, size, length);
    }
    case 0x30003: {
        std::uint16_t value;
        // Copied bytewise, because the value is picked by byte offset and the address need not
        // suit a 16-bit read.
        std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(type) + 122, sizeof value);
        return PutProperty(&value, sizeof value, buffer, size, length);
    }
    default:
        return DBIERR_NOTSUPPORTED;
    }
}

DBIResult ULX_API AnswerInternal(DrvObj*) {
    return DBIERR_INTERNAL;
}
DBIResult ULX_API AnswerNotSupported(DrvObj*) {
    return DBIERR_NOTSUPPORTED;
}

// Not built yet: the open-table records whose cursors entry 12 counts, and the SQL generator
// of query trees (entry 23).
DBIResult ULX_API CountTableCursors(DrvObj*, DbObj*, const char*, std::uint16_t* count) {
    // The count is set even though the call is refused, so a caller that ignores the code reads 0.
    if (count) *count = 0;
    return DBIERR_NOTSUPPORTED;
}
DBIResult ULX_API GenerateSqlText(DrvObj*, void*) {
    return DBIERR_NOTSUPPORTED;
}

const DriverTable& MethodTable() {
    // Built on the first call and then shared by the driver objects, which keep using it through
    // the pointer given to CreateDrvObj; it must therefore stay unchanged and live as long as the
    // library.
    static const DriverTable table = [] {
        DriverTable t{};
        t.DrvGetDriverTypeRecord = GetDriverTypeRecord;
        t.DrvGetTableTypeRecord = GetTableTypeRecord;
        t.DrvGetFieldTypeRecord = GetFieldTypeRecord;
        t.DrvGetIndexTypeRecord = GetIndexTypeRecord;
        t.DrvOpenDatabase = OpenDatabaseEntry;
        t.DrvExit = ExitEntry;
        t.DrvMapNativeField = MapNativeField;
        t.DrvGetCapabilities = GetCapabilities;
        t.DrvCheckName = CheckName;
        t.DrvGetLanguageDriverName = GetLanguageDriverName;
        t.DrvConvertFieldDesc = ConvertFieldDesc;
        t.DrvMakeUniqueNames = MakeUniqueNames;
        t.DrvGetCompareRoutine = GetCompareRoutine;
        t.DrvGetProperty = GetProperty;
        // The table starts out zeroed, so a slot left out here would stay null and a call through
        // it would crash instead of returning a code.
        for (auto* slot : {&t.DrvSlot4, &t.DrvSlot6, &t.DrvSlot7, &t.DrvSlot9, &t.DrvSlot14,
                           &t.DrvSlot15, &t.DrvSlot16, &t.DrvSlot17, &t.DrvSlot18, &t.DrvSlot19,
                           &t.DrvSlot20, &t.DrvSlot25, &t.DrvSlot26})
            *slot = AnswerInternal;
        t.DrvSlot28 = t.DrvSlot30 = AnswerNotSupported;
        t.DrvCountTableCursors = CountTableCursors;
        t.DrvGenerateSqlText = GenerateSqlText;
        return t;
    }();
    return table;
}

// Everything SqlDrvInit acquired, released again when a later step fails.
struct StartState {
    bool libraryBound = false;
    DrvObj* driver = nullptr;
    // Runs on every way out of Start, including an exception. A failure can come before the list
    // and the trace record are assigned, so this relies on CreateDrvObj handing out a zeroed
    // private block.
    ~StartState() {
        if (driver) {
            DriverFields* f = Fields(driver);
            if (f->databases) f->databases->Destroy();
            UnloadLanguageDriver(f->langDriver);
            _OsFree(f->trace);
            _OsFree(driver);
        }
        if (libraryBound) FreeClientLibrary();
    }
};

DBIResult Start(const char* name, const ConfigRecord& keys, DrvObj** out) {
    StartState state;
    if (BindClientLibrary(ConfigText("VENDOR INIT", keys)) != kClientOk)
        return DBIERR_LIBRARYMISSING;
    state.libraryBound = true;
    // Checked before the object is created, so that a wrong type leaves only the client library to
    // release.
    if (DBIResult rc = CheckDriverType(keys, name)) return rc;
    // The size passed on leaves out the object header: a total of sizeof(DrvObj) + 28 gives 28,
    // just enough for DriverFields. The result must fit in 16 bits, as it is narrowed below.
    const std::uint32_t size = DriverPrivateSize() - sizeof(DrvObj);
    if (DBIResult rc = CreateDrvObj(name, 3, kInterfaceVersion, 0, DRIVER_SLOTS,
                                    reinterpret_cast<const DrvEntry*>(&MethodTable()),
                                    static_cast<std::uint16_t>(size), &state.driver))
        return rc;
    DrvObj* o = state.driver;
    DriverFields* f = Fields(o);
    // This name hides the parameter and is the language driver's. Here a name that cannot be
    // loaded fails the start, unlike in CallLanguageDriver.
    if (const char* name = ConfigText("LANGDRIVER", keys)) {
        void* ld = nullptr;
        if (DBIResult rc = OsLdLoadBySymbName(name, &ld)) return rc;
        f->langDriver = ld;
    }
    o->openDatabases = 0;
    o->exitRequested = 0;
    // The fields are packed, so their addresses are not handed out; the list is made through a
    // local and then stored by value, as with ld above.
    LinkedList* databases = nullptr;
    CreateEngineLinkedList(&databases);
    f->databases = databases;
    if (f->databases) {
        f->driverFlags = static_cast<std::uint16_t>(ConfigNumber("DRIVER FLAGS", keys));
        f->traceMode = static_cast<std::uint16_t>(ConfigNumber("TRACE MODE", keys));
    }
    f->trace = static_cast<TraceRecord*>(_OsCalloc(1, sizeof(TraceRecord)));
    if (!f->databases || !f->trace) return DBIERR_NOMEMORY;
    // Runs once the framework's fields are ready. It has to set the descriptor, because the next
    // step writes through it.
    if (DBIResult rc = VendorInit(keys, o)) return rc;
    f->desc->driver = o;
    *out = o;
    // The caller owns the object from here on; clearing both members leaves the destructor of
    // state nothing to release.
    state.driver = nullptr;
    state.libraryBound = false;
    return DBIERR_NONE;
}

} // namespace
} // namespace sqldrv

using namespace sqldrv;

SQLDRV_EXPORT DBIResult ULX_API SqlDrvInit(const char* driverName, std::uint32_t version,
                                           std::uint16_t keyCount, const FLDDesc* keys,
                                           const char* values, void*, DrvObj** driver) {
    // Checked first, so that the output can be set to null before any other failure is reported.
    if (!driver) return DBIERR_INVALIDPARAM;
    *driver = nullptr;
    if (version != kInterfaceVersion) return DBIERR_WRONGVERSION;
    if (!driverName) return DBIERR_INVALIDPARAM;
    return Guarded([&] { return Start(driverName, ConfigRecord{keyCount, keys, values}, driver); });
}

// The library's lock is a static object, made when the library loads and gone when it unloads,
// so that attach and detach have nothing left to do.
SQLDRV_EXPORT std::uint32_t ULX_API DllEntryPoint(void*, std::uint32_t, void*) {
    return 1;
}

SQLDRV_EXPORT void ULX_API _WEP(void*) {} // NOLINT(readability-identifier-naming)

#if defined(_WIN32)
// Passes on the answer of DllEntryPoint, so both entries agree; its 1 becomes TRUE, which lets the
// load go on.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(module, reason, reserved) ? TRUE : FALSE;
}
#endif
