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

const char* const DESKTOP_TYPES[] = {"SELVANE", "KOREX", "RODAVADU"};

struct LoadedDriver {
    std::string type;
    DrvObj* driver = nullptr;
    void* library = nullptr; // null for the core's own drivers
};

struct Drivers {
    RecursiveMutex lock;
    std::vector<LoadedDriver> loaded;
};

Drivers& drivers() {
    static Drivers* instance = new Drivers;
    return *instance;
}

DBIResult ULX_API notImplemented(DrvObj*) {
    return DBIERR_NOTSUPPORTED;
}

// Entry 27: the compare routine of one of this driver's physical fields, the one its index keys
// use; a type of another driver answers 0x2710.
DBIResult ULX_API desktopCompareRoutine(DrvObj* o, const FLDDesc* field, ulxw, ulxw noCase,
                                        void** routine, ulxw* reserved) {
    if (routine) *routine = nullptr;
    if (!o || o->self != o || !field) return DBIERR_INVALIDPARAM;
    FLDDesc f = *field;
    if (DBIResult rc = completePhysical(desktopDriverNumber(o->typeName), f)) return rc;
    return fieldCompareRoutine(f, noCase, routine, reserved);
}

DBIResult makeDesktopDriver(const char* type, DrvObj** out) {
    DrvEntry table[DRIVER_SLOTS];
    for (DrvEntry& e : table) e = reinterpret_cast<DrvEntry>(&notImplemented);
    table[DRV_GETCOMPAREROUTINE] = reinterpret_cast<DrvEntry>(&desktopCompareRoutine);
    return CreateDrvObj(type, 3, DRIVER_INTERFACE_VERSION, 0, DRIVER_SLOTS, table, 0, out);
}

void callEntryPoint(void* library, std::uint32_t reason) {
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
std::vector<std::pair<std::string, std::string>> driverKeys(const IniSection& settings) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& kv : settings.keys)
        if (!equalsNoCase(kv.first.c_str(), "LIBRARY")) keys.push_back(kv);
    return keys;
}

DBIResult loadLibraryDriver(const std::string& type, LoadedDriver& out) {
    const auto settings = configSection("DRIVERS\\" + type + "\\SETTINGS");
    if (!settings) return DBIERR_OBJNOTFOUND;
    const std::string* library = findKey(*settings, "LIBRARY");
    if (!library || library->empty()) return DBIERR_INVALIDCFG;
    void* lib = nullptr;
    if (DBIResult rc = OsLoadDll(library->c_str(), nullptr, &lib)) return rc;
    callEntryPoint(lib, 1);
    void* init = nullptr;
    DBIResult rc = OsGetProcAddressByName(lib, "SqlDrvInit", &init);
    DrvObj* drv = nullptr;
    if (rc == DBIERR_NONE) {
        const ConfigBlock keys = buildConfigRecord(driverKeys(*settings));
        MemTagScope tag(type.c_str());
        rc = reinterpret_cast<SqlDrvInitFn>(init)(type.c_str(), DRIVER_INTERFACE_VERSION,
                                                  keys.count(), keys.descs(), keys.values(),
                                                  nullptr, &drv);
        logCall("driver", "SqlDrvInit", drv, rc);
        if (rc == DBIERR_NONE && (!drv || drv->self != drv)) rc = DBIERR_INTERNAL;
    } else {
        rc = DBIERR_LIBRARYMISSING;
    }
    if (rc != DBIERR_NONE) {
        callEntryPoint(lib, 0);
        OsFreeDll(lib);
        return rc;
    }
    out = LoadedDriver{type, drv, lib};
    return DBIERR_NONE;
}

void unload(LoadedDriver& d) {
    if (!d.library) {
        _OsFree(d.driver);
        return;
    }
    auto exitEntry = reinterpret_cast<DrvExitEntry>(d.driver->table[DRV_EXIT]);
    if (exitEntry) {
        MemTagScope tag(d.type.c_str());
        logCall("driver", "DrvExit", d.driver, exitEntry(d.driver));
    }
    callEntryPoint(d.library, 0);
    OsFreeDll(d.library);
}

DrvObj* loadedDriver(const char* type) {
    Drivers& ds = drivers();
    ScopedLock lock(ds.lock);
    for (const LoadedDriver& d : ds.loaded)
        if (equalsNoCase(d.type.c_str(), type)) return d.driver;
    return nullptr;
}

} // namespace

bool isDesktopType(const char* type) {
    for (const char* t : DESKTOP_TYPES)
        if (type && equalsNoCase(t, type)) return true;
    return false;
}

void unloadDrivers() {
    Drivers& ds = drivers();
    std::vector<LoadedDriver> all;
    {
        ScopedLock lock(ds.lock);
        all.swap(ds.loaded);
    }
    for (LoadedDriver& d : all) unload(d);
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) SysLoadDriver(const char* typeName, DrvObj** driver) {
    if (!driver) return DBIERR_INVALIDPARAM;
    *driver = nullptr;
    if (!typeName || !*typeName || std::strlen(typeName) >= DBI_NAME_LEN)
        return DBIERR_INVALIDPARAM;
    if ((*driver = loadedDriver(typeName))) return DBIERR_NONE;
    // Loaded without the lock: the driver's start-up is a call out of the core.
    LoadedDriver d;
    if (isDesktopType(typeName)) {
        if (DBIResult rc = makeDesktopDriver(typeName, &d.driver)) return rc;
        d.type = typeName;
    } else if (DBIResult rc = loadLibraryDriver(typeName, d)) {
        return rc;
    }
    Drivers& ds = drivers();
    {
        ScopedLock lock(ds.lock);
        if (DrvObj* first = loadedDriver(typeName)) { // another thread was quicker
            *driver = first;
        } else {
            ds.loaded.push_back(d);
            *driver = d.driver;
            return DBIERR_NONE;
        }
    }
    unload(d);
    return DBIERR_NONE;
}
