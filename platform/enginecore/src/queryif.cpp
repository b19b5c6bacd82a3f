// The query interface: sqlengine, loaded on first use, and the client's query handles over its
// statements.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core.h"
#include "sqlengine_abi.h"

namespace ulx {
namespace {

#if defined(_WIN32)
constexpr const char* kDefaultEngineLibrary = "SQLENGINE.DLL";
#else
constexpr const char* kDefaultEngineLibrary = "libsqlengine.so";
#endif
constexpr const char* kEngineTag = "sqlengine";

// Every export the core resolves; a library lacking one is refused as a whole.
#define ULX_ENGINE_EXPORTS(X)                                                                      \
    X(QInit)                                                                                       \
    X(QExit)                                                                                       \
    X(QAllocQuery)                                                                                 \
    X(QPrepareQueryZ)                                                                              \
    X(QExecuteDirect)                                                                              \
    X(QExecuteQuery)                                                                               \
    X(QInstantiateAnswer)                                                                          \
    X(QFreeQuery)                                                                                  \
    X(QGetProp)                                                                                    \
    X(QSetProp)                                                                                    \
    X(QSetParams)                                                                                  \
    X(ParseSQLStr)                                                                                 \
    X(ParseSQLFree)                                                                                \
    X(GetFldType)

struct Exports {
#define ULX_EXPORT_MEMBER(name) decltype(&::name) name = nullptr;
    ULX_ENGINE_EXPORTS(ULX_EXPORT_MEMBER)
#undef ULX_EXPORT_MEMBER
};

// The loaded library. The lock is held while the library loads and starts, so that it is done
// once; the exports stay put until shutdown.
struct Engine {
    std::mutex lock;
    void* library = nullptr;
    Exports fn;
    hQSystem system = nullptr;
};
Engine& TheEngine() {
    static Engine* instance = new Engine;
    return *instance;
}

DBIResult RefuseLibrary(DBIResult code, const std::string& text) {
    OsClearError();
    OsSaveAnsiError(0, code, 0, text.c_str());
    return code;
}

DBIResult ResolveExports(void* library, const std::string& name, Exports& fn) {
    void* address = nullptr;
#define ULX_RESOLVE_EXPORT(export)                                                                 \
    if (OsGetProcAddressByName(library, #export, &address) != DBIERR_NONE)                         \
        return RefuseLibrary(DBIERR_LIBRARYMISSING, name + " lacks " #export);                     \
    fn.export = reinterpret_cast<decltype(fn.export)>(address);
    ULX_ENGINE_EXPORTS(ULX_RESOLVE_EXPORT)
#undef ULX_RESOLVE_EXPORT
    return DBIERR_NONE;
}

// Loads and starts the library; a failure leaves nothing loaded, and the next use tries again.
DBIResult LoadEngine(Engine& e) {
    const std::string name = ConfigValue("ENGINE", "SQLENGINE LIBRARY", kDefaultEngineLibrary);
    void* library = nullptr;
    if (DBIResult rc = OsLoadDll(name.c_str(), nullptr, &library))
        return RefuseLibrary(rc, "cannot load " + name);
    Exports fn;
    DBIResult rc = ResolveExports(library, name, fn);
    hQSystem system = nullptr;
    if (rc == DBIERR_NONE) {
        MemTagScope tag(kEngineTag);
        rc = fn.QInit(&system);
        LogCall(kEngineTag, "QInit", system, rc);
    }
    if (rc != DBIERR_NONE) {
        OsFreeDll(library);
        return rc;
    }
    e.library = library;
    e.fn = fn;
    e.system = system;
    return DBIERR_NONE;
}

// The exports of the started library, loading it on first use.
DBIResult EngineExports(const Exports** fn) {
    Engine& e = TheEngine();
    std::lock_guard lock(e.lock);
    if (!e.library) {
        if (DBIResult rc = LoadEngine(e)) return rc;
    }
    *fn = &e.fn;
    return DBIERR_NONE;
}

// A query handle: the client holds the address of the header.
struct QueryState {
    QueryObj header{nullptr, nullptr, OBJ_QUERY};
    RecursiveMutex lock; // held across each call on the statement
    DbObj* db = nullptr;
    hQStmt statement = nullptr; // null once freed
};

// The live handles, and the addresses of freed ones until a new handle takes the address. The
// lock guards only the registry and is never held across a call out.
struct Handles {
    std::mutex lock;
    std::map<const QueryObj*, std::shared_ptr<QueryState>> live;
    std::set<const QueryObj*> freed;
};
Handles& TheHandles() {
    static Handles* instance = new Handles;
    return *instance;
}

QueryObj* AddHandle(const std::shared_ptr<QueryState>& state) {
    QueryObj* q = &state->header;
    q->self = q;
    Handles& h = TheHandles();
    std::lock_guard lock(h.lock);
    h.live.emplace(q, state);
    h.freed.erase(q);
    return q;
}

// The live handle, or null with the code that refuses it.
std::shared_ptr<QueryState> FindHandle(const QueryObj* q, DBIResult& refused) {
    Handles& h = TheHandles();
    std::lock_guard lock(h.lock);
    const auto it = h.live.find(q);
    if (it != h.live.end()) return it->second;
    refused = h.freed.count(q) ? DBIERR_QUERYFREED : DBIERR_INVALIDPARAM;
    return nullptr;
}

void RetireHandle(const QueryObj* q) {
    Handles& h = TheHandles();
    std::lock_guard lock(h.lock);
    h.live.erase(q);
    h.freed.insert(q);
}

// Runs call(exports, statement) under the handle's lock. The engine mutex is not the core's to
// take here: the prepare and direct exports take it themselves, and the others need none.
template <typename Call> DBIResult OnStatement(QueryObj* q, Call call) {
    DBIResult refused = DBIERR_NONE;
    const std::shared_ptr<QueryState> state = FindHandle(q, refused);
    if (!state) return refused;
    // The exports first: shutdown takes the engine's lock before the handles'.
    const Exports* fn = nullptr;
    if (DBIResult rc = EngineExports(&fn)) return rc;
    ScopedLock lock(state->lock);
    if (!state->statement) return DBIERR_QUERYFREED; // freed while this call waited
    MemTagScope tag(kEngineTag);
    return call(*fn, *state);
}

DBIResult FreeStatement(QueryState& state, const Exports& fn) {
    const DBIResult rc = fn.QFreeQuery(state.statement);
    LogCall(kEngineTag, "QFreeQuery", state.statement, rc);
    state.statement = nullptr;
    RetireHandle(&state.header);
    return rc;
}

} // namespace

// Frees the statements the client left, then stops the library.
void UnloadQueryEngine() {
    std::vector<std::shared_ptr<QueryState>> left;
    {
        Handles& h = TheHandles();
        std::lock_guard lock(h.lock);
        for (const auto& [q, state] : h.live) left.push_back(state);
    }
    Engine& e = TheEngine();
    std::lock_guard lock(e.lock);
    if (!e.library) return;
    MemTagScope tag(kEngineTag);
    for (const std::shared_ptr<QueryState>& state : left) {
        ScopedLock held(state->lock);
        if (state->statement) FreeStatement(*state, e.fn);
    }
    LogCall(kEngineTag, "QExit", e.system, e.fn.QExit(e.system));
    // The library stays mapped: its registries are meant to live as long as the process, and a
    // later start loads the same library again and calls QInit anew.
    e.library = nullptr;
    e.fn = Exports{};
    e.system = nullptr;
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) UlxQueryAlloc(DbObj* db, QueryObj** query) try {
    if (!query) return DBIERR_INVALIDPARAM;
    *query = nullptr;
    if (!LiveDatabase(db)) return DBIERR_INVALIDPARAM;
    const Exports* fn = nullptr;
    if (DBIResult rc = EngineExports(&fn)) return rc;
    auto state = std::make_shared<QueryState>();
    state->db = db;
    DBIResult rc;
    {
        MemTagScope tag(kEngineTag);
        rc = fn->QAllocQuery(&state->statement);
    }
    if (rc != DBIERR_NONE) return rc;
    *query = AddHandle(state);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxQueryPrepare(QueryObj* query, const char* text) try {
    return OnStatement(query, [&](const Exports& fn, QueryState& s) {
        return fn.QPrepareQueryZ(s.db, s.statement, text);
    });
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxQuerySetProp(QueryObj* query, std::uint32_t property, std::uintptr_t value) try {
    return OnStatement(query, [&](const Exports& fn, QueryState& s) {
        return fn.QSetProp(s.statement, property, value);
    });
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxQueryGetProp(QueryObj* query, std::uint32_t property, void* buffer, std::uint16_t size,
                std::uint16_t* length) try {
    return OnStatement(query, [&](const Exports& fn, QueryState& s) {
        return fn.QGetProp(s.statement, property, buffer, size, length);
    });
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxQuerySetParams(QueryObj* query, std::uint16_t count, const FLDDesc* descs,
                  const void* record) try {
    return OnStatement(query, [&](const Exports& fn, QueryState& s) {
        return fn.QSetParams(s.statement, count, descs, record);
    });
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxQueryExecute(QueryObj* query, CursorObj** answer) try {
    return OnStatement(query, [&](const Exports& fn, QueryState& s) {
        return fn.QExecuteQuery(s.statement, answer);
    });
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxQueryInstantiate(QueryObj* query, CursorObj* answer, const char* name, const char* driverType,
                    std::uint16_t overwrite, CursorObj** cursor) try {
    auto instantiate = [&](const Exports& fn, hQStmt statement) {
        return fn.QInstantiateAnswer(statement, answer, name, driverType, overwrite, cursor);
    };
    if (query) {
        return OnStatement(
            query, [&](const Exports& fn, QueryState& s) { return instantiate(fn, s.statement); });
    }
    const Exports* fn = nullptr;
    if (DBIResult rc = EngineExports(&fn)) return rc;
    MemTagScope tag(kEngineTag);
    return instantiate(*fn, nullptr);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxQueryFree(QueryObj** query) try {
    if (!query) return DBIERR_INVALIDPARAM;
    const DBIResult rc =
        OnStatement(*query, [&](const Exports& fn, QueryState& s) { return FreeStatement(s, fn); });
    if (rc != DBIERR_INVALIDPARAM) *query = nullptr;
    return rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxQueryDirect(DbObj* db, const char* text, CursorObj** answer) try {
    if (!LiveDatabase(db)) return DBIERR_INVALIDPARAM;
    const Exports* fn = nullptr;
    if (DBIResult rc = EngineExports(&fn)) return rc;
    MemTagScope tag(kEngineTag);
    return fn->QExecuteDirect(db, text, answer);
} catch (...) {
    return ExportFault();
}
