// What the core's modules share among themselves; never part of the interface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ini.h"
#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace ulx {

// For a thread-local the core reads on most calls: natively the initial-exec model, an offset
// from the thread pointer instead of a call to look the variable up (the library is loaded with
// its program, so its few such bytes fit the static block).
#if defined(__GNUC__) && !defined(_WIN32)
#define ULX_HOT_TLS __attribute__((tls_model("initial-exec")))
#else
#define ULX_HOT_TLS
#endif

// A recursive mutex with a timed lock and an owner that can be asked for. Unlocking from a
// thread that does not hold it is refused rather than undefined. Taking a free mutex and letting
// it go are an atomic exchange each; only a thread that finds it held waits on a condition.
class RecursiveMutex {
public:
    // Taking a free or own mutex and letting it go are inline: the core locks a table at every
    // cursor call.
    bool Lock(std::uint32_t timeoutMs = 0) {
        const auto me = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == me) {
            depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return true;
        }
        return TryTake(me) || Wait(me, timeoutMs);
    }
    bool Unlock() {
        if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
        const std::uint32_t depth = depth_.load(std::memory_order_relaxed) - 1;
        depth_.store(depth, std::memory_order_relaxed);
        if (depth == 0) Free();
        return true;
    }
    bool HeldByCaller() const;
    bool Held() const;
    std::uint32_t Depth() const;
    // Releases every level the calling thread holds (0 when it holds none) and takes that many
    // back.
    std::uint32_t ReleaseAll();
    void Reacquire(std::uint32_t depth);

private:
    bool TryTake(std::thread::id me) {
        std::thread::id none;
        if (!owner_.compare_exchange_strong(none, me)) return false;
        depth_.store(1, std::memory_order_relaxed);
        return true;
    }
    // Waits for the mutex to be let go (within timeoutMs unless 0) and takes it.
    bool Wait(std::thread::id me, std::uint32_t timeoutMs);
    // The owner's last level went: a waiter either finds it free or is woken. Both sides order
    // their two steps the same way (sequentially consistent), so no wake is lost.
    void Free() {
        owner_.store(std::thread::id());
        if (waiters_.load() != 0) WakeWaiters();
    }
    void WakeWaiters();

    std::atomic<std::thread::id> owner_{};  // no thread's id while free
    std::atomic<std::uint32_t> depth_{0};   // written by the owner only
    std::atomic<std::uint32_t> waiters_{0}; // threads in Lock's slow path
    std::mutex guard_;                      // for the waiters only
    std::condition_variable released_;
};

class ScopedLock {
public:
    explicit ScopedLock(RecursiveMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~ScopedLock() { mutex_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    RecursiveMutex& mutex_;
};

// Releases a mutex the calling thread holds, at every depth, for a call out of the core, and
// takes it back to that depth afterwards.
class ScopedRelease {
public:
    explicit ScopedRelease(RecursiveMutex& mutex) : mutex_(mutex), depth_(mutex.ReleaseAll()) {}
    ~ScopedRelease() { mutex_.Reacquire(depth_); }
    ScopedRelease(const ScopedRelease&) = delete;
    ScopedRelease& operator=(const ScopedRelease&) = delete;

private:
    RecursiveMutex& mutex_;
    std::uint32_t depth_;
};

RecursiveMutex& EngineMutex();

// A client callback registration.
struct Callback {
    ClientCallback fn = nullptr;
    std::uint32_t clientData = 0;
    std::uint32_t bufferLength = 0;
    void* buffer = nullptr;
};
using CallbackMap = std::map<std::uint32_t, Callback>;

// The core's part of an engine session, behind SessionRecord::coreState.
struct SessionCore {
    std::string privateDir; // ends in a separator
    RecursiveMutex lock;    // guards what follows
    CallbackMap callbacks;
    // Bit t for each registered type t below 63, bit 63 for any higher one: a raise of a type
    // the session has not registered skips its lock.
    std::atomic<std::uint64_t> callbackTypes{0};
    FMTDate dateFormat{{'/'}, 0, 0, 1, 1, 1};
    FMTTime timeFormat{':', 0, {'A', 'M'}, {'P', 'M'}, 1, 0};
    FMTNumber numberFormat{'.', ',', 2, 1};
    std::vector<std::pair<std::string, DbObj*>> databases; // open databases by alias
};

// Removes every callback of a session that ended.
void EndSessionCallbacks(SessionCore& s);
SessionCore& SessionCoreOf(SessionRecord* session);
SessionCore& ActiveSessionCore();

std::uint32_t ProcessId();
// Whether the file write about to be made is the one UlxTestFailWrite chose to fail.
bool InjectedWriteFailure();

// What CreateDbObj fills in for the database a driver is opening on this thread.
struct PendingOpen {
    std::string alias;
    std::string dbType;
    std::string driverType;
};
PendingOpen& ThePendingOpen();

// A zeroed database object of the core's heap with a copy of the table behind its private area.
DbObj* AllocateDbObj(SessionRecord* session, const DbEntry* table, std::uint16_t privateSize);

// The magic word at +38 of cursor objects the core built itself.
inline constexpr std::uint32_t kCoreObjectMagic = 0x4A424F55; // "UOBJ"

// Whether a handle is a live (not closing) object of the core of that kind: looked up among the
// objects the core made, never read through, so that a closed, made-up or foreign handle is
// told apart safely.
bool LiveCursor(const CursorObj* c);
bool LiveDatabase(const DbObj* db);

// A core-built cursor keeps a pointer to its kind's state behind the core magic.
inline constexpr std::size_t kCursorStateAt = 4;
// The cursor property of the translate mode (XLT_PHYSICAL or XLT_LOGICAL).
inline constexpr std::uint32_t kPropXltMode = 0x50005;

template <typename State> void AttachCursorState(CursorObj* c, State* state) {
    std::memcpy(c->coreState + kCursorStateAt, &state, sizeof state);
}

// The state of a core-built cursor whose kind's magic is Magic, or null for any other handle.
// Called on handles the caller checked already.
template <typename State, std::uint32_t Magic> State* CursorState(CursorObj* o) {
    if (!o || o->self != o) return nullptr;
    std::uint32_t magic;
    std::memcpy(&magic, o->coreState, sizeof magic);
    if (magic != kCoreObjectMagic) return nullptr;
    State* state;
    std::memcpy(&state, o->coreState + kCursorStateAt, sizeof state);
    return state && state->magic == Magic ? state : nullptr;
}

// Database properties, for DbiGetProp and DbiSetProp on a database object, under a use of it
// the caller holds.
DBIResult DatabaseGetProp(DbObj* db, std::uint32_t prop, void* buffer, std::uint16_t size,
                          std::uint16_t* length);
DBIResult DatabaseSetProp(DbObj* db, std::uint32_t prop, std::uint32_t value);

// Copies a property value out; a short buffer answers 0x2E70 with the needed length filled in.
DBIResult AnswerProp(const void* value, std::uint16_t needed, void* buffer, std::uint16_t size,
                     std::uint16_t* length);
DBIResult AnswerText(const char* text, void* buffer, std::uint16_t size, std::uint16_t* length);

// Names compared without regard to case (code page 1252 letters).
bool EqualsNoCase(const char* a, const char* b);
// Names compared as the language driver's upper case has them (null: the plain character set),
// without a copy of either; each counts up to DBI_NAME_LEN - 1 characters, as a field's name.
bool EqualsNoCaseIn(void* ld, const char* a, const char* b);
// A built-in language driver by name (they live as long as the process), or null.
void* LangDriverByName(const char* name);
// Orders two counted strings as OsLdStrCmp (OsLdStrCmpi with noCase) does: -1, 0 or 1.
int Collate(void* ld, const char* a, std::size_t la, const char* b, std::size_t lb, bool noCase);
// A text's sort key appended to out: bytes whose order (unsigned, byte by byte) is Collate's
// order of the texts, equal only for texts Collate finds equal, and never the beginning of
// another text's key.
using ByteSink = std::vector<std::uint8_t>;
void CollationKey(void* ld, const char* s, std::size_t n, bool noCase, ByteSink& out);
void SetDefaultLangDriver(const std::string& name);

// Calendar dates by day number (day 1 = 0001-01-01), years 1 to 9999.
bool DecodeDate(std::int32_t date, int& year, unsigned& month, unsigned& day);
bool EncodeDate(int year, unsigned month, unsigned day, std::int32_t& date);
// Whether a logical value lies in its type's range; 0 (no value) is valid for dates and time
// stamps, a time stamp's day may be 0 (a time of day alone).
bool ValidDate(std::int32_t date);
bool ValidTime(std::uint32_t time);
bool ValidTimeStamp(double timeStamp);

// A path as the system takes it: on POSIX '\\' separates like '/'.
std::string NativePath(const std::string& path);
bool FileExists(const std::string& path);
void SetLibraryPath(const std::string& path);

// The configuration.
std::optional<IniSection> ConfigSection(const std::string& path);
std::string ConfigValue(const std::string& path, const std::string& key, const std::string& dflt);
void SetPrivateBase(const std::string& dir);
void SetConfinePaths(bool on);

// A ConfigRecord: u16 count, the key descriptors, then the values.
struct ConfigBlock {
    std::vector<std::uint8_t> bytes;
    std::size_t ValuesOffset() const;
    std::uint16_t Count() const { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
    const FLDDesc* Descs() const {
        return reinterpret_cast<const FLDDesc*>(bytes.data() + CONFIG_OFF_DESCS);
    }
    const char* Values() const {
        return reinterpret_cast<const char*>(bytes.data() + ValuesOffset());
    }
};
ConfigBlock BuildConfigRecord(const std::vector<std::pair<std::string, std::string>>& keys);

// Driver loading.
void UnloadDrivers();
// Frees the statements left over and stops sqlengine (QExit), if it was started.
void UnloadQueryEngine();
bool IsDesktopType(const char* type);

// The core's own (desktop) database over a directory, and the session's PRIV database.
DbObj* CreateDesktopDb(SessionRecord* session, const std::string& dir, const char* alias);
void FreeDesktopDb(DbObj* db);
// The directory (ending in a separator) and default driver of one of the core's databases: its
// own texts, which stay while it is open.
bool DesktopDatabase(DbObj* db, const char*& dir, const char*& defaultDriver);
// Whether a table name may lead into dir: always while CONFINE PATHS is off, else only into the
// directory of one of the session's open desktop databases or of its PRIV database.
bool DirectoryOpenToTables(SessionRecord* session, const std::string& dir);

// Drops what DbiLinkDetail and DbiBeginLrNavMode noted of a cursor that is closing, so that a
// later cursor at the same address never inherits it.
void ForgetLinksOf(CursorObj* cursor);

// A read-only core cursor over copies of the given records (list cursors).
DBIResult OpenListCursor(const char* name, std::vector<FLDDesc> fields, std::uint16_t recordSize,
                         const std::vector<const void*>& records, CursorObj** cursor);

// Orders two 4-byte bookmarks that count up in the cursor's order: -1, 0 or 1.
inline DBIResult CompareBookmarkWords(const void* a, const void* b, std::int32_t* result) {
    if (!a || !b || !result) return DBIERR_INVALIDPARAM;
    std::uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    *result = x < y ? -1 : x > y ? 1 : 0;
    return DBIERR_NONE;
}

// The entries every cursor object of the core starts from: each answers the default code.
const CursorTable& DefaultTable();

// A cursor object whose database closed, kept for its owner: every entry answers 0x2702 but the
// close, which frees it.
void MakeHusk(CursorObj* o);
// Closes the cursor objects made for a database that the client has not closed, the drivers'
// among them, and leaves each a husk; the core's desktop cursors have gone before.
void RetireObjectsOf(DbObj* db);
// A zeroed block of the core's heap for an object the core hands out (null when there is no
// room), marked so that its free goes through ReleaseObjectBlock; frees of other blocks never look
// at the objects.
void* AllocateObjectBlock(std::uint32_t size);
// Called by _OsFree on a marked block: what becomes of it. A cursor object turning into a husk
// stays; the block of any other object the core made is forgotten as a handle and kept out of
// reuse for a while, so that a stale handle does not soon name a new object.
enum class BlockFate { kStays, kObject, kPlain };
BlockFate ReleaseObjectBlock(void* block);

// Inside the catch block of an export or method entry: the code it answers for what was thrown
// (0x2501 for an allocation failure, 0x2A04 for anything else, with a line in the error store),
// so that no C++ exception leaves the core through a C entry point.
DBIResult ExportFault() noexcept;
// The same for an export that answers no engine code: it answers 0 or null.
template <typename T> T ExportFaultValue() noexcept {
    ExportFault();
    if constexpr (!std::is_void_v<T>) return T{};
}

// A method-table entry of the core's own objects, guarded like an export: the table's callers
// (the query engine's layers, the drivers) call entries directly, not through an export.
template <auto Entry> struct GuardedEntry;
template <typename... Args, DBIResult(ULX_API* Entry)(Args...)> struct GuardedEntry<Entry> {
    static DBIResult ULX_API Call(Args... args) try { return Entry(args...); } catch (...) {
        return ExportFault();
    }
};
template <auto Entry> inline constexpr auto kGuarded = &GuardedEntry<Entry>::Call;

// Whether a test has started the call log; off, a logged call costs one load.
extern std::atomic<bool> callLogOn;
void WriteCallLog(const char* kind, const char* entry, const void* object, DBIResult answer);
// Appends a line to the test interface's call log, while it is on.
inline void LogCall(const char* kind, const char* entry, const void* object, DBIResult answer) {
    if (callLogOn.load(std::memory_order_relaxed)) WriteCallLog(kind, entry, object, answer);
}

// The length of a value in the logical form of this descriptor's type (0 for BLOB).
std::size_t LogicalLength(const FLDDesc& d);

// A value of type T read from or written to unaligned bytes.
template <typename T> T LoadBytes(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void StoreBytes(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Copies text into a fixed buffer of size bytes, always NUL-terminated; answers the length.
std::size_t CopyText(char* out, std::size_t size, const char* text);

// Allocation tag of the calling thread for the duration of a call out of the core.
class MemTagScope {
public:
    explicit MemTagScope(const char* tag);
    ~MemTagScope();
    MemTagScope(const MemTagScope&) = delete;
    MemTagScope& operator=(const MemTagScope&) = delete;

private:
    std::uint16_t saved_;
};

} // namespace ulx
