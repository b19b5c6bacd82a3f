// Engine sessions: a default one and any the client starts, each with its own private
// directory. A thread uses the default session unless it selected another.
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "core.h"
#include "desktop.h"
#include "tablefile.h"
#include "ulmex_test.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace ulx {
namespace {

struct Session {
    SessionRecord record{};
    SessionCore core;
};

struct Registry {
    RecursiveMutex lock;
    std::vector<std::unique_ptr<Session>> live;
    // Ended sessions keep their record so that a thread still pointing at one can tell.
    std::vector<std::unique_ptr<Session>> ended;
    std::uint32_t nextId = 1;
    fs::path root; // PRIVATE DIR, else the system's temporary directory
    fs::path base; // this process's directory under the root, made on first use
};

Registry& TheRegistry() {
    static Registry* instance = new Registry;
    return *instance;
}

ULX_HOT_TLS thread_local SessionRecord* selected = nullptr;

// Removes the per-process private directory when the library goes; the root stays.
struct PrivateBaseCleanup {
    ~PrivateBaseCleanup() {
        Registry& r = TheRegistry();
        std::error_code ec;
        if (!r.base.empty()) fs::remove_all(r.base, ec);
    }
} privateBaseCleanup;

// Every process has its own directory under the root, so that ending a session never removes
// another process's tables, even when they share a configured PRIVATE DIR.
fs::path PrivateBase(Registry& r) {
    if (r.base.empty()) {
        std::error_code ec;
        const fs::path root = r.root.empty() ? fs::temp_directory_path(ec) : r.root;
        RemoveStaleProcessDirs(root.string());
        r.base = root / PrivateDirName(ProcessId());
    }
    return r.base;
}

std::string WithSeparator(const fs::path& p) {
    std::string s = p.string();
    if (s.empty() || (s.back() != '/' && s.back() != '\\'))
        s += static_cast<char>(fs::path::preferred_separator);
    return s;
}

// Creates a session with its private directory. Only the default session exists without one
// (its directory stays empty) rather than leave a thread with no session at all.
Session* CreateSession(Registry& r, bool needDir) {
    auto s = std::make_unique<Session>();
    const std::uint32_t id = r.nextId++;
    const fs::path dir = PrivateBase(r) / ("ses" + std::to_string(id));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec && needDir) return nullptr;
    if (!ec) {
        s->core.privateDir = WithSeparator(dir);
        RemoveStaleTempTables(s->core.privateDir); // left by a process that was killed
    }
    SessionRecord& rec = s->record;
    rec.magic = SESSION_MAGIC;
    rec.self = &rec;
    rec.kind = 1;
    rec.sessionId = id;
    rec.sessionNumber = static_cast<std::uint8_t>(id);
    rec.coreState = &s->core;
    rec.privDb = CreateDesktopDb(&rec, s->core.privateDir, "PRIV");
    r.live.push_back(std::move(s));
    return r.live.back().get();
}

SessionRecord* DefaultSession() {
    static SessionRecord* rec = [] {
        Registry& r = TheRegistry();
        ScopedLock lock(r.lock);
        return &CreateSession(r, false)->record;
    }();
    return rec;
}

bool IsLive(Registry& r, const SessionRecord* rec) {
    for (const auto& s : r.live)
        if (&s->record == rec) return true;
    return false;
}

} // namespace

void SetPrivateBase(const std::string& dir) {
    Registry& r = TheRegistry();
    ScopedLock lock(r.lock);
    if (dir.empty() || fs::path(dir) == r.root) return;
    r.root = dir;
    r.base.clear();
}

#if defined(_WIN32)
std::uint32_t ProcessId() {
    return GetCurrentProcessId();
}
#else
namespace {
// getpid is a system call (every write asks whether its lock is this process's): the answer
// is kept, and forgotten in the child of a fork.
std::atomic<std::uint32_t> knownPid{0};
void ForgetPid() {
    knownPid.store(0, std::memory_order_relaxed);
}
} // namespace

std::uint32_t ProcessId() {
    if (const std::uint32_t pid = knownPid.load(std::memory_order_relaxed)) return pid;
    static const bool watched = pthread_atfork(nullptr, nullptr, &ForgetPid) == 0;
    const auto pid = static_cast<std::uint32_t>(getpid());
    if (watched) knownPid.store(pid, std::memory_order_relaxed);
    return pid;
}
#endif

SessionCore& SessionCoreOf(SessionRecord* session) {
    return *static_cast<SessionCore*>(session->coreState);
}

SessionCore& ActiveSessionCore() {
    return SessionCoreOf(SysGetActiveSes());
}

} // namespace ulx

using namespace ulx;

ULX_CORE(SessionRecord*) SysGetActiveSes() try {
    if (selected && selected->magic == SESSION_MAGIC) return selected;
    selected = nullptr;
    return DefaultSession();
} catch (...) {
    return ExportFaultValue<SessionRecord*>();
}

ULX_CORE(DBIResult) UlxSessionStart(SessionRecord** session) try {
    if (!session) return DBIERR_INVALIDPARAM;
    *session = nullptr;
    DefaultSession();
    Registry& r = TheRegistry();
    ScopedLock lock(r.lock);
    Session* s = CreateSession(r, true);
    if (!s) return DBIERR_INVALIDPARAM;
    *session = &s->record;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxSessionEnd(SessionRecord* session) try {
    Registry& r = TheRegistry();
    ScopedLock lock(r.lock);
    if (!session || session == DefaultSession() || !IsLive(r, session)) return DBIERR_INVALIDPARAM;
    for (auto it = r.live.begin(); it != r.live.end(); ++it) {
        if (&(*it)->record != session) continue;
        if (DBIResult rc = RetireCursorsOf(static_cast<DbObj*>(session->privDb))) return rc;
        std::error_code ec;
        fs::remove_all((*it)->core.privateDir, ec);
        FreeDesktopDb(static_cast<DbObj*>(session->privDb));
        session->privDb = nullptr;
        session->magic = 0;
        EndSessionCallbacks((*it)->core);
        r.ended.push_back(std::move(*it));
        r.live.erase(it);
        break;
    }
    if (selected == session) selected = nullptr;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxSessionSelect(SessionRecord* session) try {
    Registry& r = TheRegistry();
    ScopedLock lock(r.lock);
    if (session && !IsLive(r, session)) return DBIERR_INVALIDPARAM;
    selected = session;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxSessionPrivateDir(SessionRecord* session, char* dir, std::uint32_t size) try {
    Registry& r = TheRegistry();
    ScopedLock lock(r.lock);
    if (!session || !dir || !IsLive(r, session)) return DBIERR_INVALIDPARAM;
    const std::string& d = SessionCoreOf(session).privateDir;
    if (d.size() + 1 > size) return DBIERR_BUFFTOOSMALL;
    CopyText(dir, size, d.c_str());
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
