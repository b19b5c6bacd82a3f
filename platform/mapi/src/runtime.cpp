#include "runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "store.h"

namespace mapistub {
namespace {

struct FaultSwitch {
    std::string point;
    std::string scope;
    HRESULT hr = MAPI_E_CALL_FAILED;
    ULONG after = 0;
    LONG times = -1;
    ULONG seen = 0;
};

struct RuntimeState {
    MAPISTUB_COUNTERS counters{};
    bool logEnabled = true;
    std::vector<std::string> log;
    std::string logFile;
    ULONG sequence = 0;
    std::vector<FaultSwitch> faults;
    std::map<std::string, std::string> scripts;
    bool environmentRead = false;
};

RuntimeState& State() {
    static RuntimeState state;
    return state;
}

std::string Trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!Trim(part).empty()) parts.push_back(Trim(part));
    return parts;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::recursive_mutex& StateLock() {
    static std::recursive_mutex mutex;
    return mutex;
}

MAPISTUB_COUNTERS& Counters() {
    return State().counters;
}

std::string Hex(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", value);
    return text;
}

std::string HexBytes(const void* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    auto bytes = static_cast<const BYTE*>(data);
    for (size_t i = 0; bytes && i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string Quoted(const char* text) {
    return text ? "\"" + std::string(text) + "\"" : "null";
}

void Log(const std::string& record) {
    Guard guard(StateLock());
    RuntimeState& state = State();
    if (!state.logEnabled) return;
    std::string line = std::to_string(++state.sequence) + " " +
                       std::to_string(GetCurrentThreadId()) + " " + record;
    if (!state.logFile.empty()) {
        if (FILE* file = std::fopen(state.logFile.c_str(), "ab")) {
            std::fprintf(file, "%s\r\n", line.c_str());
            std::fclose(file);
        }
    }
    state.log.push_back(std::move(line));
}

static bool ParseFault(const std::string& spec, FaultSwitch& out) {
    size_t eq = spec.find('=');
    if (eq == std::string::npos) return false;
    std::string target = Trim(std::string_view(spec).substr(0, eq));
    std::istringstream rest(spec.substr(eq + 1));
    std::string word;
    if (!(rest >> word)) return false;
    out.hr = static_cast<HRESULT>(std::strtoul(word.c_str(), nullptr, 0));
    while (rest >> word) {
        if (word.rfind("after=", 0) == 0)
            out.after = std::strtoul(word.c_str() + 6, nullptr, 0);
        else if (word.rfind("times=", 0) == 0)
            out.times = std::strtol(word.c_str() + 6, nullptr, 0);
        else
            return false;
    }
    size_t at = target.find('@');
    out.point = Trim(target.substr(0, at));
    out.scope = at == std::string::npos ? "" : Trim(target.substr(at + 1));
    return !out.point.empty();
}

std::optional<HRESULT> Fault(std::string_view point, const std::vector<std::string>& scopes) {
    Guard guard(StateLock());
    for (FaultSwitch& fault : State().faults) {
        if (fault.point != point) continue;
        bool inScope = fault.scope.empty();
        for (const std::string& scope : scopes) inScope = inScope || fault.scope == scope;
        if (!inScope) continue;
        ++fault.seen;
        if (fault.seen > fault.after &&
            (fault.times < 0 || fault.seen <= fault.after + ULONG(fault.times)))
            return fault.hr;
    }
    return std::nullopt;
}

std::string Script(const std::string& what) {
    Guard guard(StateLock());
    auto it = State().scripts.find(what);
    return it == State().scripts.end() ? "" : it->second;
}

void ReadEnvironment() {
    Guard guard(StateLock());
    RuntimeState& state = State();
    if (state.environmentRead) return;
    state.environmentRead = true;
    state.logFile = Env("MAPISTUB_LOG");
    for (const std::string& spec : Split(Env("MAPISTUB_FAULTS"), ';'))
        MapiStubSetFault(spec.c_str());
    for (const std::string& entry : Split(Env("MAPISTUB_QUIRKS"), ';')) {
        size_t bar = entry.find('|');
        std::string quirk = bar == std::string::npos ? entry : entry.substr(bar + 1);
        std::string scope = bar == std::string::npos ? "" : entry.substr(0, bar);
        size_t colon = quirk.find(':');
        std::string value = colon == std::string::npos ? "" : quirk.substr(colon + 1);
        MapiStubSetQuirk(scope.c_str(), quirk.substr(0, colon).c_str(), value.c_str());
    }
    for (const std::string& entry : Split(Env("MAPISTUB_SCRIPTS"), ';')) {
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            state.scripts[Trim(entry.substr(0, eq))] = Trim(entry.substr(eq + 1));
    }
}

Call::Call(const char* cls, ULONG object, const char* method, std::string args,
           const std::vector<std::string>& scopes) {
    std::string point = *cls ? std::string(cls) + "::" + method : std::string(method);
    text_ = point + (object ? "#" + std::to_string(object) : "") + "(" + args + ")";
    fault_ = Fault(point, scopes);
    if (fault_) result_ = *fault_;
}

Call::~Call() {
    Log(text_ + " -> " + Hex(ULONG(result_)) + (fault_ ? " fault" : ""));
}

HRESULT Call::Done(HRESULT hr) {
    result_ = hr;
    return hr;
}

void CountObject(ObjKind kind, int delta) {
    Guard guard(StateLock());
    MAPISTUB_COUNTERS& c = Counters();
    c.liveObjects += delta;
    switch (kind) {
    case ObjKind::kTable:
        c.liveTables += delta;
        break;
    case ObjKind::kContainer:
        c.liveContainers += delta;
        break;
    case ObjKind::kEntry:
        c.liveEntries += delta;
        break;
    case ObjKind::kAdmin:
        c.liveAdmins += delta;
        break;
    case ObjKind::kSession:
        c.sessions += delta;
        break;
    case ObjKind::kSink:
        c.liveSinks += delta;
        break;
    case ObjKind::kThreadSink:
        c.liveThreadSinks += delta;
        break;
    case ObjKind::kAddrBook:
        break;
    }
}

ULONG NextObjectNumber() {
    static std::atomic<ULONG> next{0};
    return ++next;
}

} // namespace mapistub

using namespace mapistub;

MAPISTUB_API HRESULT WINAPI MapiStubGetCounters(MAPISTUB_COUNTERS* counters) {
    if (!counters || counters->cbSize < sizeof(ULONG)) return MAPI_E_INVALID_PARAMETER;
    Guard guard(StateLock());
    ULONG size = counters->cbSize < sizeof *counters ? counters->cbSize : sizeof *counters;
    MAPISTUB_COUNTERS copy = Counters();
    copy.cbSize = size;
    std::memcpy(counters, &copy, size);
    return S_OK;
}

MAPISTUB_API HRESULT WINAPI MapiStubResetCounters(void) {
    Guard guard(StateLock());
    MAPISTUB_COUNTERS& c = Counters();
    c.badFrees = c.deliveredNotifications = c.discardedNotifications = 0;
    c.commits = c.tornTails = c.orphanFiles = 0;
    return S_OK;
}

MAPISTUB_API void WINAPI MapiStubLogEnable(BOOL enable) {
    Guard guard(StateLock());
    State().logEnabled = enable != FALSE;
}

MAPISTUB_API ULONG WINAPI MapiStubLogCount(void) {
    Guard guard(StateLock());
    return ULONG(State().log.size());
}

MAPISTUB_API ULONG WINAPI MapiStubLogGet(ULONG index, LPSTR buffer, ULONG cb) {
    Guard guard(StateLock());
    if (index >= State().log.size()) return 0;
    const std::string& record = State().log[index];
    if (buffer && cb) {
        size_t n = record.size() < cb - 1 ? record.size() : cb - 1;
        std::memcpy(buffer, record.data(), n);
        buffer[n] = 0;
    }
    return ULONG(record.size());
}

MAPISTUB_API void WINAPI MapiStubLogClear(void) {
    Guard guard(StateLock());
    State().log.clear();
}

MAPISTUB_API HRESULT WINAPI MapiStubSetFault(LPCSTR spec) {
    FaultSwitch fault;
    if (!spec || !ParseFault(spec, fault)) return MAPI_E_INVALID_PARAMETER;
    Guard guard(StateLock());
    State().faults.push_back(fault);
    return S_OK;
}

MAPISTUB_API void WINAPI MapiStubClearFaults(void) {
    Guard guard(StateLock());
    State().faults.clear();
    State().scripts.clear();
    ClearQuirks();
}

MAPISTUB_API HRESULT WINAPI MapiStubSetScript(LPCSTR what, LPCSTR action) {
    if (!what) return MAPI_E_INVALID_PARAMETER;
    Guard guard(StateLock());
    if (!action || !*action)
        State().scripts.erase(what);
    else
        State().scripts[what] = action;
    return S_OK;
}
