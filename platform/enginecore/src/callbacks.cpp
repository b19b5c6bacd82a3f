// Client callbacks: session-wide registrations, per-cursor callback handles for the drivers,
// raising by type, and the yield poll.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core.h"
#include "ulmex_test.h"

namespace ulx {
namespace {

constexpr std::uint32_t kHandleMagic = 0x4B424355; // "UCBK"

// Callbacks registered on a handle belong to it alone, while session is the one active when the
// handle was opened, whose callbacks serve for types the handle has none of.
struct CallbackHandle {
    std::uint32_t magic = kHandleMagic;
    SessionRecord* session;
    CallbackMap callbacks;
};

// The one lock guards both the set and the callbacks map of every handle in it.
struct Handles {
    RecursiveMutex lock;
    std::set<CallbackHandle*> live;
};

// Allocated on first use and never deleted, so no static destructor can take it away from a call
// that comes late in the process's exit.
Handles& TheHandles() {
    static Handles* instance = new Handles;
    return *instance;
}

// Tells a handle by looking its address up in the live set, without reading through the pointer,
// so a null, foreign or closed one gives null.
CallbackHandle* KnownHandle(void* h) {
    Handles& hs = TheHandles();
    ScopedLock lock(hs.lock);
    auto* ch = static_cast<CallbackHandle*>(h);
    return hs.live.count(ch) ? ch : nullptr;
}

// Looks a registration up and copies it out; the lock is never held across the call itself.
bool LookUp(RecursiveMutex& lock, const CallbackMap& map, std::uint32_t type, Callback& out) {
    ScopedLock guard(lock);
    auto it = map.find(type);
    // An entry without a function counts as no registration; out is left as it was whenever the
    // answer is false.
    if (it == map.end() || !it->second.fn) return false;
    out = it->second;
    return true;
}

// A callback without a function removes the entry, which does nothing when there is none;
// otherwise it replaces the earlier registration of the type whole.
void Store(RecursiveMutex& lock, CallbackMap& map, std::uint32_t type, const Callback& cb) {
    ScopedLock guard(lock);
    if (cb.fn)
        map[type] = cb;
    else
        map.erase(type);
}

// Types from 63 up share the last bit: type 5 gives 0x20, types 63 and 70 both give bit 63. A set
// bit there means only "perhaps", and the map has the final word.
std::uint64_t TypeBit(std::uint32_t type) {
    return std::uint64_t{1} << (type < 63 ? type : 63);
}

// Per type bit, the sessions holding a callback of it: a raise of a type that no session holds
// (the drivers' server-call notice, on every fetch) answers before it finds its session.
std::atomic<std::uint32_t> holders[64];

// Zero is a firm no. Anything else says only that some session holds a type of this bit, perhaps
// not the one raising.
bool AnySessionMayHold(std::uint32_t type) {
    return holders[type < 63 ? type : 63].load(std::memory_order_acquire) != 0;
}

bool SessionMayHold(const SessionCore& s, std::uint32_t type) {
    return (s.callbackTypes.load(std::memory_order_acquire) & TypeBit(type)) != 0;
}

// The session's set of types after a change of its callbacks, and the holders' counts with it.
// The caller holds the session's lock.
void NoteSessionTypes(SessionCore& s) {
    // Built anew from the whole map, since one bit may stand for several types: with 64 and 70
    // registered, removing 64 must leave bit 63 set.
    std::uint64_t types = 0;
    for (const auto& entry : s.callbacks) types |= TypeBit(entry.first);
    const std::uint64_t was = s.callbackTypes.load(std::memory_order_relaxed);
    for (unsigned bit = 0; bit < 64; ++bit) {
        const std::uint64_t mask = std::uint64_t{1} << bit;
        // A count moves only when the session's bit changes, so it counts sessions, not callbacks:
        // registering type 3 twice in one session adds one.
        if ((types & mask) && !(was & mask)) holders[bit].fetch_add(1, std::memory_order_release);
        if (!(types & mask) && (was & mask)) holders[bit].fetch_sub(1, std::memory_order_release);
    }
    s.callbackTypes.store(types, std::memory_order_release);
}

// Registers a session callback (none removes it).
void StoreForSession(SessionCore& s, std::uint32_t type, const Callback& cb) {
    // Held over both steps, so that the type bits are computed from the map as this change left
    // it. Store takes the same lock again, which needs it to be recursive.
    ScopedLock guard(s.lock);
    Store(s.lock, s.callbacks, type, cb);
    NoteSessionTypes(s);
}

// Scripted callbacks and yield answers of the test interface.
struct Script {
    Script() = default;
    explicit Script(std::vector<std::uint32_t> a) : answers(std::move(a)) {}
    std::vector<std::uint32_t> answers;
    std::size_t next = 0;
    std::uint32_t deliveries = 0;
    std::vector<std::uint8_t> lastBuffer;

    // Gives the answers in order and then repeats the last: {1, 2} yields 1, 2, 2, 2. The list
    // must not be empty, or size() - 1 wraps round; callers see to that.
    std::uint32_t Answer() {
        const std::uint32_t a = answers[std::min(next, answers.size() - 1)];
        if (next < answers.size()) ++next;
        return a;
    }
};

// The mutex guards every field. An empty yield script means that yields are not scripted, and
// yieldCalls holds four words for each call.
struct Scripts {
    std::mutex lock;
    std::map<std::uint32_t, Script> callbacks;
    Script yield;
    std::vector<std::uint32_t> yieldCalls;
};

Scripts& TheScripts() {
    static Scripts* instance = new Scripts;
    return *instance;
}

// A ClientCallback is not told its buffer's size, so ExecCallBack leaves it here for
// ScriptedCallback, per thread so that raises on different threads don't mix.
thread_local std::uint32_t raisedSize = 0; // size of the buffer ExecCallBack is delivering
thread_local bool raising = false;

std::uint32_t ULX_API ScriptedCallback(std::uint32_t type, std::uint32_t, void* buffer) {
    std::uint32_t size = raising ? raisedSize : 0;
    // Called other than through ExecCallBack, it takes the length registered with the active
    // session, or 0 when there is no registration. LookUp has let go of the session's lock before
    // the scripts' lock is taken.
    if (!raising) {
        Callback cb;
        SessionCore& s = ActiveSessionCore();
        if (LookUp(s.lock, s.callbacks, type, cb)) size = cb.bufferLength;
    }
    Scripts& sc = TheScripts();
    std::lock_guard lock(sc.lock);
    auto it = sc.callbacks.find(type);
    if (it == sc.callbacks.end()) return CBR_NONE;
    Script& script = it->second;
    ++script.deliveries;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Keeps a copy of the delivered bytes for UlxTestCallbackDeliveries; a null buffer leaves it
    // empty whatever the size.
    script.lastBuffer.assign(bytes, bytes + (buffer ? size : 0));
    return script.Answer();
}

Callback FromDesc(std::uint32_t clientData, const CallbackBufferDesc* desc, ClientCallback fn) {
    Callback cb;
    cb.fn = fn;
    cb.clientData = clientData;
    if (desc) {
        cb.bufferLength = desc->length;
        cb.buffer = desc->buffer;
    }
    return cb;
}

// Any out may be null. The descriptor's length has 16 bits, so a longer buffer length would be cut
// here.
void ToOuts(const Callback& cb, std::uint32_t* clientData, CallbackBufferDesc* desc,
            ClientCallback* fn) {
    if (clientData) *clientData = cb.clientData;
    if (desc) *desc = CallbackBufferDesc{static_cast<std::uint16_t>(cb.bufferLength), 0, cb.buffer};
    if (fn) *fn = cb.fn;
}

} // namespace
} // namespace ulx

using namespace ulx;

namespace ulx {

// Noting the types after the clear takes the session out of the holders' counts; otherwise raises
// would go on looking for callbacks that are gone.
void EndSessionCallbacks(SessionCore& s) {
    ScopedLock guard(s.lock);
    s.callbacks.clear();
    NoteSessionTypes(s);
}

} // namespace ulx

ULX_CORE(DBIResult)
DbiGetCallBack(CursorObj* cursor, std::uint32_t type, std::uint32_t* clientData,
               std::uint32_t* bufferLength, void** buffer, ClientCallback* fn) try {
    // Cleared before anything can fail, so that a caller who ignores the result reads zeros.
    if (clientData) *clientData = 0;
    if (bufferLength) *bufferLength = 0;
    if (buffer) *buffer = nullptr;
    if (fn) *fn = nullptr;
    if (cursor) {
        // A cursor's callbacks are kept by its table, which may offer no such query. LiveCursor
        // comes first because the next test reads through the cursor.
        if (!LiveCursor(cursor) || !cursor->table->GetCallbackInfo) return DBIERR_INVALIDPARAM;
        CallbackBufferDesc desc{};
        const DBIResult rc = cursor->table->GetCallbackInfo(cursor, type, clientData, &desc,
                                                            reinterpret_cast<void**>(fn));
        if (bufferLength) *bufferLength = desc.length;
        if (buffer) *buffer = desc.buffer;
        return rc;
    }
    Callback cb;
    SessionCore& s = ActiveSessionCore();
    if (!LookUp(s.lock, s.callbacks, type, cb)) return DBIERR_NOCALLBACK;
    if (bufferLength) *bufferLength = cb.bufferLength;
    if (buffer) *buffer = cb.buffer;
    // No descriptor is passed, as the length has gone out above in its full 32 bits.
    ToOuts(cb, clientData, nullptr, fn);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OpenCallBack(void** handle) try {
    if (!handle) return DBIERR_INVALIDPARAM;
    // The nothrow form gives null when memory is short, so the caller gets a null handle along
    // with DBIERR_NOMEMORY.
    auto* h = new (std::nothrow) CallbackHandle{kHandleMagic, SysGetActiveSes(), {}};
    *handle = h;
    if (!h) return DBIERR_NOMEMORY;
    Handles& hs = TheHandles();
    ScopedLock lock(hs.lock);
    hs.live.insert(h);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) CloseCallBack(void* handle) try {
    CallbackHandle* h = KnownHandle(handle);
    if (!h) return DBIERR_INVALIDPARAM;
    Handles& hs = TheHandles();
    {
        ScopedLock lock(hs.lock);
        // Out of the live set before the delete, so that KnownHandle no longer accepts the address
        // once the memory is freed.
        hs.live.erase(h);
    }
    delete h;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
RegCallBack(void* handle, std::uint32_t type, std::uint32_t clientData, CallbackBufferDesc* desc,
            ClientCallback fn) try {
    CallbackHandle* h = KnownHandle(handle);
    if (!h) return DBIERR_INVALIDPARAM;
    // Changes the handle's own map and leaves the holders' counts alone, which is why ExecCallBack
    // skips its quick answer when it is given a handle.
    Store(TheHandles().lock, h->callbacks, type, FromDesc(clientData, desc, fn));
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
GetCallBack(void* handle, std::uint32_t type, std::uint32_t* clientData, CallbackBufferDesc* desc,
            ClientCallback* fn) try {
    // Resets the outs first, so they hold an empty callback on both failures below. The session's
    // callbacks are not consulted here, unlike in ExecCallBack.
    ToOuts(Callback{}, clientData, desc, fn);
    CallbackHandle* h = KnownHandle(handle);
    if (!h) return DBIERR_INVALIDPARAM;
    Callback cb;
    if (!LookUp(TheHandles().lock, h->callbacks, type, cb)) return DBIERR_NOCALLBACK;
    ToOuts(cb, clientData, desc, fn);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
ExecCallBack(void* handle, std::uint32_t, std::uint32_t type, std::uint32_t size, void* buffer,
             std::uint32_t) try {
    if (!handle && !AnySessionMayHold(type)) return DBIERR_NOCALLBACK;
    Callback cb;
    bool found = false;
    SessionRecord* session = SysGetActiveSes();
    if (handle) {
        CallbackHandle* h = KnownHandle(handle);
        if (!h) return DBIERR_INVALIDPARAM;
        // The session the handle was opened in is used only while it still carries its magic;
        // otherwise the active one stands in.
        if (h->session->magic == SESSION_MAGIC) session = h->session;
        found = LookUp(TheHandles().lock, h->callbacks, type, cb);
    }
    SessionCore& s = SessionCoreOf(session);
    // The handle's own callback wins, and the session's is the fallback. The bit test spares
    // taking the session's lock for a type it cannot hold.
    if (!found) found = SessionMayHold(s, type) && LookUp(s.lock, s.callbacks, type, cb);
    if (!found) return DBIERR_NOCALLBACK;
    // A callback may raise another: if one given 16 bytes raises one of 4, the size must be 16
    // again when the inner raise returns.
    const bool wasRaising = raising;
    const std::uint32_t wasSize = raisedSize;
    raising = true;
    raisedSize = size;
    // Works on the copy with no lock held by this function, so the callback may itself register,
    // remove or raise callbacks.
    const std::uint32_t answer = cb.fn(type, cb.clientData, buffer);
    raising = wasRaising;
    raisedSize = wasSize;
    return static_cast<DBIResult>(answer);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
SysYield(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) try {
    {
        Scripts& sc = TheScripts();
        std::lock_guard lock(sc.lock);
        // Each call is recorded, scripted or not. The block ends before ExecCallBack because
        // ScriptedCallback takes this same mutex, which is not recursive and would deadlock.
        sc.yieldCalls.insert(sc.yieldCalls.end(), {a, b, c, d});
        if (!sc.yield.answers.empty()) return static_cast<DBIResult>(sc.yield.Answer());
    }
    std::uint32_t words[4] = {a, b, c, d};
    const DBIResult rc = ExecCallBack(nullptr, 1, CB_YIELD, sizeof words, words, 0);
    // Having no yield callback is no error for a poll: the answer is then 0.
    return rc == DBIERR_NOCALLBACK ? 0 : rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxRegisterClientCallback(CursorObj* cursor, std::uint32_t type, std::uint32_t clientData,
                          std::uint32_t bufferLength, void* buffer, ClientCallback fn) try {
    // The length must fit the descriptor's 16 bits, and a length other than 0 needs a buffer to go
    // with it.
    if (bufferLength > 0xFFFF || (bufferLength && !buffer)) return DBIERR_INVALIDPARAM;
    if (cursor) {
        if (!LiveCursor(cursor) || !cursor->table->RegisterCallback) return DBIERR_INVALIDPARAM;
        CallbackBufferDesc desc{static_cast<std::uint16_t>(bufferLength), 0, buffer};
        return cursor->table->RegisterCallback(cursor, type, clientData, &desc,
                                               reinterpret_cast<void*>(fn));
    }
    StoreForSession(ActiveSessionCore(), type, Callback{fn, clientData, bufferLength, buffer});
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxTestScriptCallback(std::uint32_t type, const std::uint32_t* answers, std::uint32_t count) try {
    if (count && !answers) return DBIERR_INVALIDPARAM;
    {
        // The script is in place before the callback is registered, so that the first raise finds
        // it. A new script replaces the old one whole, and its deliveries start from 0.
        Scripts& sc = TheScripts();
        std::lock_guard lock(sc.lock);
        if (count)
            sc.callbacks[type] = Script(std::vector<std::uint32_t>(answers, answers + count));
        else
            sc.callbacks.erase(type);
    }
    // Scripts are shared by the process, but the registration is made in the active session; a
    // count of 0 passes no function and so removes it.
    return UlxRegisterClientCallback(nullptr, type, 0, 0, nullptr,
                                     count ? ScriptedCallback : nullptr);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxTestCallbackDeliveries(std::uint32_t type, std::uint32_t* count, void* lastBuffer,
                          std::uint32_t size) try {
    if (!count || (size && !lastBuffer)) return DBIERR_INVALIDPARAM;
    Scripts& sc = TheScripts();
    std::lock_guard lock(sc.lock);
    auto it = sc.callbacks.find(type);
    if (it == sc.callbacks.end()) return DBIERR_NOCALLBACK;
    *count = it->second.deliveries;
    const auto& last = it->second.lastBuffer;
    // Copies the smaller of the two sizes and leaves the rest of the caller's buffer untouched.
    if (size) std::memcpy(lastBuffer, last.data(), std::min<std::size_t>(size, last.size()));
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxTestScriptYield(const std::uint32_t* answers, std::uint32_t count) try {
    if (count && !answers) return DBIERR_INVALIDPARAM;
    Scripts& sc = TheScripts();
    std::lock_guard lock(sc.lock);
    // A count of 0 leaves the script empty, which sends SysYield back to the registered callback.
    // The record of calls starts afresh either way.
    sc.yield = Script(std::vector<std::uint32_t>(answers, answers + count));
    sc.yieldCalls.clear();
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxTestYieldCalls(std::uint32_t* words, std::uint32_t max, std::uint32_t* count) try {
    if (!count || (max && !words)) return DBIERR_INVALIDPARAM;
    Scripts& sc = TheScripts();
    std::lock_guard lock(sc.lock);
    *count = static_cast<std::uint32_t>(sc.yieldCalls.size() / 4);
    // max counts calls, so words needs room for four times as many. After 3 calls with a max of 2,
    // 8 words are copied and count still says 3.
    std::copy_n(sc.yieldCalls.begin(), std::min<std::size_t>(max * 4u, sc.yieldCalls.size()),
                words);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
