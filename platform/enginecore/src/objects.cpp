// The object model: creating driver, database and cursor objects, layering cursor objects, and
// dispatching every public cursor call through the top object's table.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <utility>

#include "addressset.h"
#include "core.h"
#include "dispatch.h"
#include "handles.h"
#include "spinlock.h"
#include "ulmex_test.h"

namespace ulx {
namespace {

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

// Default entries answer the object's default code.
#define ULX_DEFAULT_ENTRY(k, name, params, args)                                                   \
    DBIResult ULX_API Default##name params {                                                       \
        return o->defaultCode;                                                                     \
    }
ULX_CURSOR_SLOTS(ULX_DEFAULT_ENTRY)
#undef ULX_DEFAULT_ENTRY

// Forwarders call the same entry of the object below; an empty entry there answers 0x3001.
#define ULX_FORWARD_ENTRY(k, name, params, args)                                                   \
    DBIResult ULX_API Forward##name params {                                                       \
        o = o->below;                                                                              \
        HandleUse use(o, OBJ_CURSOR);                                                              \
        if (!use) return DBIERR_INVALIDPARAM;                                                      \
        if (!o->table->name) return DBIERR_NOTSUPPORTED;                                           \
        return o->table->name args;                                                                \
    }
ULX_CURSOR_SLOTS(ULX_FORWARD_ENTRY)
#undef ULX_FORWARD_ENTRY

// A layer's initial close: close the object below (once no other thread is inside it), then
// free the layer.
DBIResult ULX_API LayerClose(CursorObj* o) {
    // Read before the layer is freed below.
    CursorObj* below = o->below;
    DBIResult rc = DBIERR_NONE;
    // When the object below is no longer live or has no close entry, the answer stays DBIERR_NONE
    // and the layer is freed all the same. If the object below is a layer too, its own LayerClose
    // goes on down the stack.
    if (HandleUse use(below, OBJ_CURSOR); use && use.Retire() && below->table->CloseCursor)
        rc = below->table->CloseCursor(below);
    o->self = nullptr;
    _OsFree(o);
    return rc;
}

// The macro lists the functions in slot order, which has to be the member order of CursorTable for
// each to land in its own entry.
CursorTable MakeForwarders() {
#define ULX_FORWARD_INIT(k, name, params, args) Forward##name,
    CursorTable t{ULX_CURSOR_SLOTS(ULX_FORWARD_INIT)};
#undef ULX_FORWARD_INIT
    // The plain forwarder would close the object below and leave this layer allocated.
    t.CloseCursor = LayerClose;
    return t;
}

// Calls by object address and slot. The address is only a key and is never followed, and entries
// stay until UlxTestResetCounters clears them.
struct Counters {
    std::mutex lock;
    std::map<std::pair<const CursorObj*, std::uint32_t>, std::uint32_t> calls;
};

// Never deleted, so that calls made while statics are being destroyed still find it.
Counters& TheCounters() {
    static Counters* instance = new Counters;
    return *instance;
}

// A slot's number is its offset counted in pointers: with 8-byte pointers, offset 16 is slot 2.
// This holds as long as the table is nothing but pointers.
constexpr std::uint32_t kGetPropSlot = offsetof(CursorTable, GetProp) / sizeof(void*);
constexpr std::uint32_t kSetPropSlot = offsetof(CursorTable, SetProp) / sizeof(void*);

void SetCoreMagic(CursorObj* o) {
    std::memcpy(o->coreState, &kCoreObjectMagic, 4);
}

// The cursor objects made for a database and not freed yet, so that closing the database can
// close them. Frees look here only while there are some.
struct DatabaseObjects {
    SpinLock lock;
    // Maps a cursor object's address to the database it was made for. A husk keeps its entry until
    // it is freed.
    AddressMap<DbObj*> live;
    // The number of entries in live, changed only under the lock but read without it, so that a
    // free can skip the lock when nothing is tracked.
    std::atomic<std::size_t> count{0};
};
DatabaseObjects& TheDatabaseObjects() {
    static DatabaseObjects* instance = new DatabaseObjects;
    return *instance;
}
ULX_HOT_TLS thread_local void* keptBlock = nullptr; // the object a close is turning into a husk

// An object already listed is left as it is, so count stays equal to the number of entries.
void TrackObject(CursorObj* c) {
    DatabaseObjects& d = TheDatabaseObjects();
    std::lock_guard lock(d.lock);
    if (d.live.Contains(c)) return;
    d.live.Insert(c, c->database);
    ++d.count;
}

// Whether o is still a live cursor object of db (husks have no database).
bool LiveObjectOf(CursorObj* o, DbObj* db) {
    DatabaseObjects& d = TheDatabaseObjects();
    std::lock_guard lock(d.lock);
    const std::size_t at = d.live.Locate(o);
    // The order matters: o is read only after the map has shown that it is not freed. The last
    // test tells a husk, whose entry still names db while its own database is null.
    return at != AddressMap<DbObj*>::kAbsent && d.live.ValueAt(at) == db && o->database == db;
}

// By now keptBlock no longer names the husk, so this free really releases the block and drops its
// entry in the map.
DBIResult ULX_API HuskClose(CursorObj* o) {
    o->self = nullptr;
    _OsFree(o);
    return DBIERR_NONE;
}
// Apart from the close, the entries are the default ones, which answer the husk's default code,
// DBIERR_INVALIDPARAM.
const CursorTable& HuskTable() {
    static const CursorTable kT = [] {
        CursorTable t = DefaultTable();
        t.CloseCursor = HuskClose;
        return t;
    }();
    return kT;
}

} // namespace

std::atomic<std::uint32_t> slotCalls[CURSOR_SLOTS] = {};
// Off until UlxTestResetCounters turns it on, so that ordinary runs do not pay for the lock and
// the map.
std::atomic<bool> countPerObject{false};

// Out of line, so that the count every dispatched call makes stays an increment and a test.
[[gnu::noinline]] void CountPerObject(const CursorObj* o, std::uint32_t slot) {
    Counters& c = TheCounters();
    std::lock_guard lock(c.lock);
    ++c.calls[{o, slot}];
}

bool LiveCursor(const CursorObj* c) {
    return LiveHandle(c, OBJ_CURSOR);
}
bool LiveDatabase(const DbObj* db) {
    return LiveHandle(db, OBJ_DATABASE);
}

// Keeps the block allocated for a client that still holds the handle: its later calls are refused,
// and its own close then frees the block.
void MakeHusk(CursorObj* o) {
    o->entries = HuskTable();
    o->table = &o->entries;
    // Set again because a close entry may have cleared it, as LayerClose does.
    o->self = o;
    o->defaultCode = DBIERR_INVALIDPARAM;
    o->database = nullptr;
    AttachCursorState(o, static_cast<void*>(nullptr));
}

// Free calls this between its two passes over an object's block, with the heap's lock not held.
// The answer decides what follows: kStays leaves the block live, kObject sends it to the
// quarantine and kPlain straight to the system heap.
BlockFate ReleaseObjectBlock(void* block) {
    if (block && block == keptBlock) return BlockFate::kStays;
    // The handle and the map entry must go before the memory does, or a new block at the same
    // address would pass for the old object.
    const bool object = ForgetHandle(block);
    DatabaseObjects& d = TheDatabaseObjects();
    if (d.count.load(std::memory_order_relaxed)) {
        std::lock_guard lock(d.lock);
        // Driver and database blocks come through here too and are not in the map, so the count
        // drops only when an entry was really erased.
        if (d.live.Erase(block)) --d.count;
    }
    return object ? BlockFate::kObject : BlockFate::kPlain;
}

// Works in two steps, listing the objects under the lock and closing them without it: a close
// frees blocks, and ReleaseObjectBlock takes the same lock.
void RetireObjectsOf(DbObj* db) {
    std::vector<CursorObj*> closing;
    {
        DatabaseObjects& d = TheDatabaseObjects();
        std::lock_guard lock(d.lock);
        d.live.ForEachEntry([&](const void* block, DbObj* owner) {
            if (owner == db) closing.push_back(static_cast<CursorObj*>(const_cast<void*>(block)));
        });
    }
    for (CursorObj* o : closing) {
        // Asked again for each object, because closing one may have freed others in the list.
        if (!LiveObjectOf(o, db)) continue; // a husk, or freed by an earlier close
        HandleUse use(o, OBJ_CURSOR);
        if (!use || !use.Retire()) continue;
        // While this is set, a free of the object by its own close entry leaves the block in
        // place, so that MakeHusk can still write to it.
        keptBlock = o;
        if (o->table && o->table->CloseCursor) o->table->CloseCursor(o);
        // Has to be cleared before the client closes the husk, whose free would otherwise be
        // ignored.
        keptBlock = nullptr;
        MakeHusk(o);
        // Comes after MakeHusk, so that a call let in again meets the husk's table and not the
        // closed object's.
        use.Reinstate();
    }
}

// Built once and shared; each layer takes a copy, so a change to one layer's entries does not
// reach the others.
const CursorTable& ForwarderTable() {
    static const CursorTable kTable = MakeForwarders();
    return kTable;
}

const CursorTable& DefaultTable() {
#define ULX_DEFAULT_INIT(k, name, params, args) Default##name,
    static const CursorTable kTable{ULX_CURSOR_SLOTS(ULX_DEFAULT_INIT)};
#undef ULX_DEFAULT_INIT
    return kTable;
}

DbObj* AllocateDbObj(SessionRecord* session, const DbEntry* table, std::uint16_t privateSize) {
    // The table follows the private bytes at the next multiple of 4: if DbObj took 400 bytes, 10
    // private bytes would give 413 & ~3 = 412.
    const std::size_t tableAt = (sizeof(DbObj) + privateSize + 3) & ~std::size_t{3};
    auto* d = static_cast<DbObj*>(AllocateObjectBlock(
        static_cast<std::uint32_t>(tableAt + DATABASE_SLOTS * sizeof(DbEntry))));
    if (!d) return nullptr;
    d->table = reinterpret_cast<DbEntry*>(reinterpret_cast<std::uint8_t*>(d) + tableAt);
    // A copy, so the caller's table need not outlive the call. Fields not set here are zero, as
    // the block comes zeroed.
    std::memcpy(d->table, table, DATABASE_SLOTS * sizeof(DbEntry));
    d->self = d;
    d->kind = OBJ_DATABASE;
    d->session = session;
    // Registered last, so that the handle can be looked up only once the object is filled in.
    RegisterHandle(d, OBJ_DATABASE);
    return d;
}

// One per thread, so that opens on different threads do not mix. CreateDbObj reads the names of
// the database being opened from here.
PendingOpen& ThePendingOpen() {
    thread_local PendingOpen pending;
    return pending;
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
CreateDrvObj(const char* driverName, std::uint32_t, std::uint32_t version, std::uint32_t,
             std::uint16_t entryCount, const DrvEntry* table, std::uint16_t privateSize,
             DrvObj** obj) try {
    if (!obj) return DBIERR_INVALIDPARAM;
    *obj = nullptr;
    // The count must match exactly, because the whole table is copied whatever the caller says it
    // holds.
    if (!driverName || !table || entryCount != DRIVER_SLOTS) return DBIERR_INVALIDPARAM;
    // The driver's private bytes follow the DrvObj in the same block.
    auto* d = static_cast<DrvObj*>(AllocateObjectBlock(sizeof(DrvObj) + privateSize));
    if (!d) return DBIERR_NOMEMORY;
    d->table = d->entries;
    d->self = d;
    d->kind = OBJ_DRIVER;
    d->interfaceVersion = version;
    CopyText(d->typeName, sizeof d->typeName, driverName);
    std::memcpy(d->entries, table, sizeof d->entries);
    RegisterHandle(d, OBJ_DRIVER);
    *obj = d;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
CreateDbObj(std::uint32_t, std::uint32_t, const char* driverName, DrvObj* driver,
            std::uint32_t openMode, std::uint32_t shareMode, std::uint16_t entryCount,
            const DbEntry* table, std::uint16_t privateSize, DbObj** obj) try {
    if (!obj) return DBIERR_INVALIDPARAM;
    *obj = nullptr;
    if (!table || entryCount != DATABASE_SLOTS) return DBIERR_INVALIDPARAM;
    // The same layout as in AllocateDbObj: object, private bytes, then the table on a multiple of
    // 4.
    const std::size_t tableAt = (sizeof(DbObj) + privateSize + 3) & ~std::size_t{3};
    auto* d = static_cast<DbObj*>(AllocateObjectBlock(
        static_cast<std::uint32_t>(tableAt + DATABASE_SLOTS * sizeof(DbEntry))));
    if (!d) return DBIERR_NOMEMORY;
    d->table = reinterpret_cast<DbEntry*>(reinterpret_cast<std::uint8_t*>(d) + tableAt);
    std::memcpy(d->table, table, DATABASE_SLOTS * sizeof(DbEntry));
    d->self = d;
    d->kind = OBJ_DATABASE;
    d->session = SysGetActiveSes();
    d->driver = driver;
    d->openMode = openMode;
    d->shareMode = shareMode;
    const PendingOpen& p = ThePendingOpen();
    CopyText(d->alias, sizeof d->alias, p.alias.c_str());
    CopyText(d->dbType, sizeof d->dbType, p.dbType.c_str());
    // Without a driver type in the pending open, the driver's own name serves.
    CopyText(d->driverType, sizeof d->driverType,
             p.driverType.empty() ? driverName : p.driverType.c_str());
    RegisterHandle(d, OBJ_DATABASE);
    *obj = d;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
CreateVtObj(std::uint32_t, std::uint32_t, std::uint32_t, DbObj* database, DrvObj* driver,
            std::uint16_t entryCount, const CursorTable* table, std::uint16_t privateSize,
            std::uint32_t, CursorObj** handle) try {
    if (!handle) return DBIERR_INVALIDPARAM;
    *handle = nullptr;
    if (!table || entryCount != CURSOR_SLOTS) return DBIERR_INVALIDPARAM;
    auto* c = static_cast<CursorObj*>(AllocateObjectBlock(VT_PRIVATE_OFFSET + privateSize));
    if (!c) return DBIERR_NOMEMORY;
    c->entries = *table;
    c->table = &c->entries;
    c->self = c;
    c->kind = OBJ_CURSOR;
    c->database = database;
    // The database is read only when its handle is live; for null or a closed one the active
    // session is used.
    c->session = LiveDatabase(database) ? database->session : SysGetActiveSes();
    c->driver = driver;
    c->defaultCode = DBIERR_NOTSUPPORTED;
    SetCoreMagic(c);
    RegisterHandle(c, OBJ_CURSOR);
    // Listed so that RetireObjectsOf can close it along with its database.
    if (database) TrackObject(c);
    *handle = c;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiRegisterCursor(CursorObj** cursor, std::uint16_t kind, std::uint32_t, std::uint32_t,
                  std::uint16_t privateSize) try {
    // A refusal or a lack of memory leaves *cursor as it was, so the caller keeps a working
    // cursor.
    if (!cursor || !LiveCursor(*cursor) || privateSize > CURSOR_PRIVATE_MAX)
        return DBIERR_INVALIDPARAM;
    // The new object goes on top: *cursor then names the layer, and the old object is reached only
    // through below.
    CursorObj* below = *cursor;
    auto* c = static_cast<CursorObj*>(AllocateObjectBlock(sizeof(CursorObj)));
    if (!c) return DBIERR_NOMEMORY;
    c->database = below->database;
    c->session = below->session;
    c->driver = below->driver;
    c->clientWord = below->clientWord;
    c->defaultCode = below->defaultCode;
    c->refresh = below->refresh;
    c->kind = OBJ_CURSOR;
    c->registrationKind = kind;
    c->below = below;
    // A new layer passes its calls down unchanged, except the close, until its entries are
    // replaced.
    c->entries = ForwarderTable();
    c->table = &c->entries;
    c->self = c;
    SetCoreMagic(c);
    RegisterHandle(c, OBJ_CURSOR);
    *cursor = c;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

// Each slot's args come in parentheses; this strips them so that they can follow the slot number
// and name in one argument list.
#define ULX_UNPAREN(...) __VA_ARGS__
#define ULX_SLOT_CALL(k, name, params, args)                                                       \
    ULX_CORE(DBIResult) Ulx##name params try {                                                     \
        return Dispatch<decltype(CursorTable::name)>(k, #name, ULX_UNPAREN args);                  \
    } catch (...) {                                                                                \
        return ExportFault();                                                                      \
    }
ULX_CURSOR_SLOTS(ULX_SLOT_CALL)
#undef ULX_SLOT_CALL

ULX_CORE(DBIResult) DbiCloseCursor(CursorObj** c) try {
    if (!c) return DBIERR_INVALIDPARAM;
    HandleUse use(*c, OBJ_CURSOR);
    // Done while the use is held and before the close, which may free the object.
    if (use) ForgetLinksOf(*c);
    const DBIResult rc =
        DispatchHeld<decltype(CursorTable::CloseCursor)>(use, kCloseSlot, "CloseCursor", *c);
    // The caller's pointer is cleared even when the close reports an error; only
    // DBIERR_INVALIDPARAM leaves it.
    if (rc != DBIERR_INVALIDPARAM) *c = nullptr;
    return rc;
} catch (...) {
    return ExportFault();
}

// Properties take cursors and databases alike: one look-up of the handle takes the use that a
// cursor's entry or the database answers under.
ULX_CORE(DBIResult)
DbiGetProp(void* object, std::uint32_t prop, void* buffer, std::uint16_t size,
           std::uint16_t* length) try {
    auto* c = static_cast<CursorObj*>(object);
    HandleUse use(object, OBJ_CURSOR, OBJ_DATABASE);
    if (use.Kind() == OBJ_DATABASE)
        return DatabaseGetProp(static_cast<DbObj*>(object), prop, buffer, size, length);
    // The use is tested first, so kind is not read through a handle that was refused.
    if (!use || c->kind != OBJ_CURSOR) return DBIERR_INVALIDPARAM;
    return DispatchHeld<decltype(CursorTable::GetProp)>(use, kGetPropSlot, "GetProp", c, prop,
                                                        buffer, size, length);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiSetProp(void* object, std::uint32_t prop, std::uint32_t value) try {
    auto* c = static_cast<CursorObj*>(object);
    HandleUse use(object, OBJ_CURSOR, OBJ_DATABASE);
    if (use.Kind() == OBJ_DATABASE)
        return DatabaseSetProp(static_cast<DbObj*>(object), prop, value);
    if (!use || c->kind != OBJ_CURSOR) return DBIERR_INVALIDPARAM;
    // The entry takes one argument more than this call offers, so zero is passed.
    return DispatchHeld<decltype(CursorTable::SetProp)>(use, kSetPropSlot, "SetProp", c, prop,
                                                        value, ulxw{0});
} catch (...) {
    return ExportFault();
}

// A null object asks for the slot's total over all objects. Counts for a single object exist only
// from the first UlxTestResetCounters on.
ULX_CORE(std::uint32_t) UlxTestSlotCalls(const CursorObj* object, std::uint32_t slot) try {
    if (slot >= CURSOR_SLOTS) return 0;
    if (!object) return slotCalls[slot];
    Counters& c = TheCounters();
    std::lock_guard lock(c.lock);
    // Looked up with find, so that asking about an object adds no entry.
    auto it = c.calls.find({object, slot});
    return it == c.calls.end() ? 0 : it->second;
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}

ULX_CORE(DBIResult) UlxTestResetCounters() try {
    Counters& c = TheCounters();
    std::lock_guard lock(c.lock);
    // The reset also switches on the counting per object, so a test calls it before the calls it
    // wants to count.
    countPerObject = true;
    c.calls.clear();
    // The lock covers only the map; these are atomics cleared one by one, so calls on other
    // threads may fall between.
    for (auto& n : slotCalls) n = 0;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
