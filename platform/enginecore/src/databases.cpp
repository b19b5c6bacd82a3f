// Databases: the core's own desktop database objects (PRIV and STANDARD aliases), opening SQL
// databases through their driver, the session's list of open databases, and properties.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core.h"
#include "desktop.h"
#include "handles.h"

namespace fs = std::filesystem;

namespace ulx {
namespace {

constexpr std::uint32_t kDbpropAlias = 0x40001;
constexpr std::uint32_t kDbpropDbtype = 0x40002;
constexpr std::uint32_t kDbpropDefaultdriver = 0x40003;

std::atomic<bool> confinePaths{true};

struct DesktopState {
    char dir[DBI_PATH_LEN]; // ends in a separator
    char defaultDriver[DBI_NAME_LEN];
};

DesktopState* DesktopStateOf(DbObj* db) {
    return static_cast<DesktopState*>(DbPrivate(db));
}

DBIResult ULX_API DesktopClose(DbObj* db) {
    db->self = nullptr;
    _OsFree(db);
    return DBIERR_NONE;
}
DBIResult ULX_API DesktopGetProp(DbObj*, std::uint32_t, void*, std::uint16_t, std::uint16_t*) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult ULX_API DesktopSetProp(DbObj*, std::uint32_t, std::uint32_t) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult ULX_API DesktopDefault(DbObj*) {
    return DBIERR_NOTSUPPORTED;
}

const DbEntry* DesktopMethods() {
    static const auto kTable = [] {
        std::vector<DbEntry> t(DATABASE_SLOTS, reinterpret_cast<DbEntry>(&DesktopDefault));
        t[DB_INDEXLIST] = reinterpret_cast<DbEntry>(kGuarded<DesktopIndexList>);
        t[DB_FIELDLIST] = reinterpret_cast<DbEntry>(kGuarded<DesktopFieldList>);
        t[DB_VCHKLIST] = reinterpret_cast<DbEntry>(kGuarded<DesktopVchkList>);
        t[DB_RINTLIST] = reinterpret_cast<DbEntry>(kGuarded<DesktopRintList>);
        t[DB_FAMILYLIST] = reinterpret_cast<DbEntry>(kGuarded<DesktopFamilyList>);
        t[DB_CLOSE] = reinterpret_cast<DbEntry>(&DesktopClose);
        t[DB_GETPROP] = reinterpret_cast<DbEntry>(&DesktopGetProp);
        t[DB_SETPROP] = reinterpret_cast<DbEntry>(&DesktopSetProp);
        return t;
    }();
    return kTable.data();
}

bool IsDesktopDb(const DbObj* db) {
    return db->table[DB_CLOSE] == reinterpret_cast<DbEntry>(&DesktopClose);
}

std::string WithSeparator(std::string dir) {
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += static_cast<char>(fs::path::preferred_separator);
    return dir;
}

DBIResult OpenStandard(const std::string& alias, const std::string& dir,
                       const std::string& defaultDriver, DbObj** db) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return DBIERR_INVALIDCFG;
    DbObj* d = CreateDesktopDb(SysGetActiveSes(), dir, alias.c_str());
    if (!d) return DBIERR_NOMEMORY;
    CopyText(DesktopStateOf(d)->defaultDriver, DBI_NAME_LEN, defaultDriver.c_str());
    *db = d;
    return DBIERR_NONE;
}

// The alias keys that go to a driver at open: its DB OPEN defaults overlaid by the alias's.
std::vector<std::pair<std::string, std::string>> AliasKeys(const std::string& type,
                                                           const std::string& alias) {
    std::vector<std::pair<std::string, std::string>> keys;
    auto overlay = [&](const std::optional<IniSection>& s) {
        if (!s) return;
        for (const auto& kv : s->keys) {
            auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) {
                return EqualsNoCase(k.first.c_str(), kv.first.c_str());
            });
            if (it != keys.end())
                it->second = kv.second;
            else
                keys.push_back(kv);
        }
    };
    overlay(ConfigSection("DRIVERS\\" + type + "\\DB OPEN"));
    overlay(ConfigSection("DATABASES\\" + alias + "\\DB OPEN"));
    return keys;
}

DBIResult OpenThroughDriver(const std::string& alias, const std::string& type,
                            std::uint32_t openMode, std::uint32_t shareMode, const char* password,
                            DbObj** db) {
    DrvObj* drv = nullptr;
    if (DBIResult rc = SysLoadDriver(type.c_str(), &drv)) return rc;
    auto open = reinterpret_cast<DrvOpenDatabaseEntry>(drv->table[DRV_OPENDATABASE]);
    if (!open) return DBIERR_NOTSUPPORTED;
    PendingOpen& pending = ThePendingOpen();
    pending = PendingOpen{alias, "", type};
    if (auto typeRecord = reinterpret_cast<DrvGetDriverTypeEntry>(drv->table[DRV_GETDRIVERTYPE])) {
        DRVType record{};
        if (typeRecord(drv, &record) == DBIERR_NONE)
            pending.dbType.assign(record.dbType, strnlen(record.dbType, DBI_NAME_LEN));
    }
    const ConfigBlock keys = BuildConfigRecord(AliasKeys(type, alias));
    DbObj* d = nullptr;
    DBIResult rc;
    {
        MemTagScope tag(type.c_str());
        rc = open(drv, openMode, shareMode, password ? password : "", keys.Count(), keys.Descs(),
                  keys.Values(), &d);
        LogCall("driver", "DrvOpenDatabase", drv, rc);
    }
    pending = PendingOpen{};
    if (rc == DBIERR_NONE && !LiveDatabase(d)) rc = DBIERR_INTERNAL;
    if (rc == DBIERR_NONE) *db = d;
    return rc;
}

} // namespace

DbObj* CreateDesktopDb(SessionRecord* session, const std::string& dir, const char* alias) {
    DbObj* db = AllocateDbObj(session, DesktopMethods(), sizeof(DesktopState));
    if (!db) return nullptr;
    CopyText(db->alias, DBI_NAME_LEN, alias);
    CopyText(db->dbType, DBI_NAME_LEN, "STANDARD");
    CopyText(DesktopStateOf(db)->dir, DBI_PATH_LEN, WithSeparator(dir).c_str());
    return db;
}

void FreeDesktopDb(DbObj* db) {
    if (db && LiveDatabase(db) && IsDesktopDb(db)) DesktopClose(db);
}

bool DesktopDatabase(DbObj* db, const char*& dir, const char*& defaultDriver) {
    if (!LiveDatabase(db) || !IsDesktopDb(db)) return false;
    dir = DesktopStateOf(db)->dir;
    defaultDriver = DesktopStateOf(db)->defaultDriver;
    return true;
}

namespace {

// A directory in a form two spellings of it share: absolute, without "." and "..", links
// resolved as far as it exists, without a trailing separator.
fs::path ComparableDirectory(const std::string& dir) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(NativePath(dir), ec), ec).lexically_normal();
    if (ec) return {};
    if (p.filename().empty()) p = p.parent_path();
    return p;
}

bool SameDirectory(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    return EqualsNoCase(a.string().c_str(), b.string().c_str());
#else
    return a == b;
#endif
}

} // namespace

bool DirectoryOpenToTables(SessionRecord* session, const std::string& dir) {
    if (!confinePaths) return true;
    const fs::path wanted = ComparableDirectory(dir);
    if (wanted.empty() || !session) return false;
    auto isDirectoryOf = [&](void* object) {
        const char *d, *dflt;
        return DesktopDatabase(static_cast<DbObj*>(object), d, dflt) &&
               SameDirectory(ComparableDirectory(d), wanted);
    };
    if (isDirectoryOf(session->privDb)) return true;
    SessionCore& s = SessionCoreOf(session);
    ScopedLock lock(s.lock);
    return std::any_of(s.databases.begin(), s.databases.end(),
                       [&](const auto& e) { return isDirectoryOf(e.second); });
}

void SetConfinePaths(bool on) {
    confinePaths = on;
}

DBIResult DatabaseGetProp(DbObj* db, std::uint32_t prop, void* buffer, std::uint16_t size,
                          std::uint16_t* length) {
    const bool desktop = IsDesktopDb(db);
    switch (prop) {
    case kDbpropAlias:
        return AnswerText(db->alias, buffer, size, length);
    case kDbpropDbtype:
        return AnswerText(db->dbType, buffer, size, length);
    case kDbpropDefaultdriver:
        return AnswerText(desktop ? DesktopStateOf(db)->defaultDriver : db->driverType, buffer,
                          size, length);
    default:
        break;
    }
    auto entry = reinterpret_cast<DbGetPropEntry>(db->table[DB_GETPROP]);
    return entry ? entry(db, prop, buffer, size, length) : DBIERR_NOTSUPPORTED;
}

DBIResult DatabaseSetProp(DbObj* db, std::uint32_t prop, std::uint32_t value) {
    auto entry = reinterpret_cast<DbSetPropEntry>(db->table[DB_SETPROP]);
    return entry ? entry(db, prop, value) : DBIERR_NOTSUPPORTED;
}

DBIResult AnswerProp(const void* value, std::uint16_t needed, void* buffer, std::uint16_t size,
                     std::uint16_t* length) {
    if (length) *length = needed;
    if (!buffer || size < needed) return DBIERR_BUFFTOOSMALL;
    std::memcpy(buffer, value, needed);
    return DBIERR_NONE;
}

DBIResult AnswerText(const char* text, void* buffer, std::uint16_t size, std::uint16_t* length) {
    return AnswerProp(text, static_cast<std::uint16_t>(std::strlen(text) + 1), buffer, size,
                      length);
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
DbiOpenDatabase(const char* name, const char*, std::uint32_t openMode, std::uint32_t shareMode,
                const char* password, std::uint16_t, const FLDDesc*, const void*, DbObj** db) try {
    if (!db) return DBIERR_INVALIDPARAM;
    *db = nullptr;
    if (!name || !*name || std::strlen(name) >= DBI_PATH_LEN) return DBIERR_INVALIDPARAM;
    const std::string alias = name;
    const auto definition = ConfigSection("DATABASES\\" + alias + "\\DEFINITION");
    DBIResult rc;
    if (definition) {
        const std::string* type = FindKey(*definition, "TYPE");
        if (!type || type->empty()) return DBIERR_INVALIDCFG;
        if (EqualsNoCase(type->c_str(), "STANDARD")) {
            const std::string* path = FindKey(*definition, "PATH");
            const std::string* dflt = FindKey(*definition, "DEFAULT DRIVER");
            rc = OpenStandard(alias, path ? *path : "", dflt ? *dflt : "", db);
        } else {
            rc = OpenThroughDriver(alias, *type, openMode, shareMode, password, db);
        }
    } else {
        std::error_code ec;
        rc = fs::is_directory(alias, ec) ? OpenStandard("", alias, "", db) : DBIERR_UNKNOWNDB;
    }
    if (rc != DBIERR_NONE) return rc;
    (*db)->openMode = openMode;
    (*db)->shareMode = shareMode;
    SessionCore& s = ActiveSessionCore();
    ScopedLock lock(s.lock);
    s.databases.emplace_back(alias, *db);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiCloseDatabase(DbObj** db) try {
    if (!db) return DBIERR_INVALIDPARAM;
    DbObj* d = *db;
    HandleUse use(d, OBJ_DATABASE);
    if (!use || d == d->session->privDb) return DBIERR_INVALIDPARAM; // PRIV lasts with its session
    SessionCore& s = SessionCoreOf(d->session);
    auto find = [&] {
        return std::find_if(s.databases.begin(), s.databases.end(),
                            [&](const auto& e) { return e.second == d; });
    };
    {
        ScopedLock lock(s.lock);
        if (find() == s.databases.end()) return DBIERR_INVALIDPARAM;
    }
    if (!use.Retire()) return DBIERR_INVALIDPARAM; // not from inside a call on it
    if (DBIResult rc = RetireCursorsOf(d)) {
        use.Reinstate();
        return rc;
    }
    RetireObjectsOf(d);
    {
        ScopedLock lock(s.lock);
        if (auto it = find(); it != s.databases.end()) s.databases.erase(it);
    }
    auto close = reinterpret_cast<DbCloseEntry>(d->table[DB_CLOSE]);
    const DBIResult rc = close ? close(d) : DBIERR_NOTSUPPORTED;
    LogCall("database", "DbClose", d, rc);
    *db = nullptr;
    return rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiGetObjFromName(std::uint32_t kind, const char* name, void** object) try {
    if (!object) return DBIERR_INVALIDPARAM;
    *object = nullptr;
    if (kind != OBJKIND_DATABASE) return DBIERR_INVALIDPARAM;
    SessionRecord* session = SysGetActiveSes();
    if (!name) {
        *object = session->privDb;
        return *object ? DBIERR_NONE : DBIERR_NOMEMORY;
    }
    SessionCore& s = SessionCoreOf(session);
    ScopedLock lock(s.lock);
    for (const auto& [alias, db] : s.databases)
        if (EqualsNoCase(alias.c_str(), name)) {
            *object = db;
            return DBIERR_NONE;
        }
    return DBIERR_UNKNOWNDB;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiGetDirectory(DbObj* db, std::uint32_t, char* dir) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (!dbUse) return DBIERR_INVALIDPARAM;
    if (!dir || !LiveDatabase(db)) return DBIERR_INVALIDPARAM;
    DbObj* desktop = IsDesktopDb(db) ? db : static_cast<DbObj*>(db->session->privDb);
    if (!desktop) return DBIERR_INVALIDPARAM;
    CopyText(dir, DBI_PATH_LEN, DesktopStateOf(desktop)->dir);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiGetObjectHandles(void* object, DbObj** db, SessionRecord** session, char* alias) try {
    auto* c = static_cast<CursorObj*>(object);
    DbObj* d = nullptr;
    if (LiveCursor(c) && c->kind == OBJ_CURSOR)
        d = c->database;
    else
        d = static_cast<DbObj*>(object);
    if (!LiveDatabase(d)) return DBIERR_INVALIDPARAM;
    if (db) *db = d;
    if (session) *session = d->session;
    if (alias) CopyText(alias, DBI_NAME_LEN, d->alias);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

namespace {

DBIResult DefaultLdName(char* name) {
    void* ld = nullptr;
    if (DBIResult rc = OsLdGetDefaultObj(&ld)) return rc;
    OsLdGetSymbName(ld, name);
    OsLdUnloadObj(&ld);
    return DBIERR_NONE;
}

} // namespace

ULX_CORE(DBIResult) DbiGetLdName(const char* driverType, const char*, char* name) try {
    if (!driverType || !name) return DBIERR_INVALIDPARAM;
    name[0] = '\0';
    if (IsDesktopType(driverType)) return DefaultLdName(name);
    DrvObj* drv = nullptr;
    if (DBIResult rc = SysLoadDriver(driverType, &drv)) return rc;
    auto entry = reinterpret_cast<decltype(DriverTable::DrvGetLanguageDriverName)>(
        drv->table[DRV_GETLDNAME]);
    return entry ? entry(drv, 0, name) : DBIERR_NOTSUPPORTED;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiGetLdNameFromDb(DbObj* db, const char*, char* name) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (!dbUse) return DBIERR_INVALIDPARAM;
    if (!name || !LiveDatabase(db)) return DBIERR_INVALIDPARAM;
    name[0] = '\0';
    if (IsDesktopDb(db)) return DefaultLdName(name);
    auto entry =
        reinterpret_cast<decltype(DatabaseTable::DbGetLanguageDriver)>(db->table[DB_GETLDNAME]);
    return entry ? entry(db, name) : DBIERR_NOTSUPPORTED;
} catch (...) {
    return ExportFault();
}
