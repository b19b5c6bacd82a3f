// Driver loading: the core's desktop driver objects, and outside driver libraries started
// through SqlDrvInit with the ConfigRecord of their keys. A loaded driver serves the process.
#include <cstring>
#include <memory>
#include <vector>

#include "core.h"
#include "keys.h"
#include "phystypes.h"

namespace ulx {
namespace {

const char* const kDesktopTypes[] = {"SELVANE", "KOREX", "RODAVADU"};

struct LoadedDriver {
    std::string type;
    DrvObj* driver = nullptr;
    void* library = nullptr; // null for the core's own drivers
};

struct Drivers {
    RecursiveMutex lock;
    std::vector<LoadedDriver> loaded;
};

Drivers& TheDrivers() {
    static Drivers* instance = new Drivers;
    return *instance;
}

DBIResult ULX_API NotImplemented(DrvObj*) {
    return DBIERR_NOTSUPPORTED;
}

// Entry 27: the compare routine of one of this driver's physical fields, the one its index keys
// use; a type of another driver answers 0x2710.
DBIResult ULX_API DesktopCompareRoutine(DrvObj* o, const FLDDesc* field, ulxw, ulxw noCase,
                                        void** routine, ulxw* reserved) {
    if (routine) *routine = nullptr;
    if (!o || o->self != o || !field) return DBIERR_INVALIDPARAM;
    FLDDesc f = *field;
    if (DBIResult rc = CompletePhysical(DesktopDriverNumber(o->typeName), f)) return rc;
    return CompareRoutineOf(f, noCase, routine, reserved);
}

DBIResult MakeDesktopDriver(const char* type, DrvObj** out) {
    DrvEntry table[DRIVER_SLOTS];
    for (DrvEntry& e : table) e = reinterpret_cast<DrvEntry>(&NotImplemented);
    table[DRV_GETCOMPAREROUTINE] = reinterpret_cast<DrvEntry>(&DesktopCompareRoutine);
    return CreateDrvObj(type, 3, DRIVER_INTERFACE_VERSION, 0, DRIVER_SLOTS, table, 0, out);
}

void CallEntryPoint(void* library, std::uint32_t reason) {
#if defined(_WIN32)
    (void)library;
    (void)reason; // the system loader calls it
#else
    void* fn = nullptr;
    if (OsGetProcAddressByName(library, "DllEntryPoint", &fn) == DBIERR_NONE)
        reinterpret_cast<DllEntryPointFn>(fn)(library, reason, nullptr);
#endif
}

// The driver keys of a type: its SETTINGS section without LIBRARY.
std::vector<std::pair<std::string, std::string>> DriverKeys(const IniSection& settings) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& kv : settings.keys)
        if (!EqualsNoCase(kv.first.c_str(), "LIBRARY")) keys.push_back(kv);
    return keys;
}

DBIResult LoadLibraryDriver(const std::string& type, LoadedDriver& out) {
    const auto settings = ConfigSection("DRIVERS\\" + type + "\\SETTINGS");
    if (!settings) return DBIERR_OBJNOTFOUND;
    const std::string* library = FindKey(*settings, "LIBRARY");
    if (!library || library->empty()) return DBIERR_INVALIDCFG;
    void* lib = nullptr;
    if (DBIResult rc = OsLoadDll(library->c_str(), nullptr, &lib)) return rc;
    CallEntryPoint(lib, 1);
    void* init = nullptr;
    DBIResult rc = OsGetProcAddressByName(lib, "SqlDrvInit", &init);
    DrvObj* drv = nullptr;
    if (rc == DBIERR_NONE) {
        const ConfigBlock keys = BuildConfigRecord(DriverKeys(*settings));
        MemTagScope tag(type.c_str());
        rc = reinterpret_cast<SqlDrvInitFn>(init)(type.c_str(), DRIVER_INTERFACE_VERSION,
                                                  keys.Count(), keys.Descs(), keys.Values(),
                                                  nullptr, &drv);
        LogCall("driver", "SqlDrvInit", drv, rc);
        if (rc == DBIERR_NONE && (!drv || drv->self != drv)) rc = DBIERR_INTERNAL;
    } else {
        rc = DBIERR_LIBRARYMISSING;
    }
    if (rc != DBIERR_NONE) {
        CallEntryPoint(lib, 0);
        OsFreeDll(lib);
        return rc;
    }
    out = LoadedDriver{type, drv, lib};
    return DBIERR_NONE;
}

void Unload(LoadedDriver& d) {
    if (!d.library) {
        _OsFree(d.driver);
        return;
    }
    auto exitEntry = reinterpret_cast<DrvExitEntry>(d.driver->table[DRV_EXIT]);
    if (exitEntry) {
        MemTagScope tag(d.type.c_str());
        LogCall("driver", "DrvExit", d.driver, exitEntry(d.driver));
    }
    CallEntryPoint(d.library, 0);
    OsFreeDll(d.library);
}

DrvObj* LoadedDriverOf(const char* type) {
    Drivers& ds = TheDrivers();
    ScopedLock lock(ds.lock);
    for (const LoadedDriver& d : ds.loaded)
        if (EqualsNoCase(d.type.c_str(), type)) return d.driver;
    return nullptr;
}

} // namespace

bool IsDesktopType(const char* type) {
    for (const char* t : kDesktopTypes)
        if (type && EqualsNoCase(t, type)) return true;
    return false;
}

void UnloadDrivers() {
    Drivers& ds = TheDrivers();
    std::vector<LoadedDriver> all;
    {
        ScopedLock lock(ds.lock);
        all.swap(ds.loaded);
    }
    for (LoadedDriver& d : all) Unload(d);
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) SysLoadDriver(const char* typeName, DrvObj** driver) try {
    if (!driver) return DBIERR_INVALIDPARAM;
    *driver = nullptr;
    if (!typeName || !*typeName || std::strlen(typeName) >= DBI_NAME_LEN)
        return DBIERR_INVALIDPARAM;
    if ((*driver = LoadedDriverOf(typeName))) return DBIERR_NONE;
    // Loaded without the lock: the driver's start-up is a call out of the core.
    LoadedDriver d;
    if (IsDesktopType(typeName)) {
        if (DBIResult rc = MakeDesktopDriver(typeName, &d.driver)) return rc;
        d.type = typeName;
    } else if (DBIResult rc = LoadLibraryDriver(typeName, d)) {
        return rc;
    }
    Drivers& ds = TheDrivers();
    {
        ScopedLock lock(ds.lock);
        if (DrvObj* first = LoadedDriverOf(typeName)) { // another thread was quicker
            *driver = first;
        } else {
            ds.loaded.push_back(d);
            *driver = d.driver;
            return DBIERR_NONE;
        }
    }
    Unload(d);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
