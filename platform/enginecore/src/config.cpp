// The configuration file: start-up settings, driver and alias sections, the node-path reads
// of the drivers, and the ConfigRecords built from sections.
#include <cstring>

#include "core.h"
#include "ini.h"
#include "tablefile.h"
#include "ulmex_test.h"

namespace ulx {
namespace {

struct Config {
    std::mutex lock;
    IniFile ini;
};

Config& TheConfig() {
    static Config* instance = new Config;
    return *instance;
}

// Position of DbiCfgGetNextNode, per thread.
struct CfgPosition {
    std::vector<std::string> children;
    std::size_t next = 0;
};
thread_local CfgPosition position;

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> out;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

bool SamePrefix(const std::vector<std::string>& a, const std::vector<std::string>& prefix) {
    if (a.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!EqualsNoCase(a[i].c_str(), prefix[i].c_str())) return false;
    return true;
}

const IniSection* SectionAt(const IniFile& ini, const std::string& path) {
    const auto want = Components(path);
    for (const IniSection& s : ini.sections) {
        const auto have = Components(s.name);
        if (have.size() == want.size() && SamePrefix(have, want)) return &s;
    }
    return nullptr;
}

bool Truthy(const std::string& v) {
    return !(v == "0" || EqualsNoCase(v.c_str(), "FALSE"));
}

void ApplyEngineSettings(const IniFile& ini) {
    const IniSection* e = SectionAt(ini, "ENGINE");
    auto get = [&](const char* key, const char* dflt) {
        const std::string* v = e ? FindKey(*e, key) : nullptr;
        return v ? *v : std::string(dflt);
    };
    SetDefaultLangDriver(get("DEFAULT LANGDRIVER", "ascii"));
    SetLibraryPath(get("LIBRARY PATH", ""));
    SetPrivateBase(get("PRIVATE DIR", ""));
    SetConfinePaths(Truthy(get("CONFINE PATHS", "1")));
    TableLog::SetSyncMode(Truthy(get("SYNC MODE", "0")));
}

} // namespace

std::optional<IniSection> ConfigSection(const std::string& path) {
    Config& c = TheConfig();
    std::lock_guard lock(c.lock);
    const IniSection* s = SectionAt(c.ini, path);
    if (!s) return std::nullopt;
    return *s;
}

std::string ConfigValue(const std::string& path, const std::string& key, const std::string& dflt) {
    const auto s = ConfigSection(path);
    const std::string* v = s ? FindKey(*s, key) : nullptr;
    return v ? *v : dflt;
}

ConfigBlock BuildConfigRecord(const std::vector<std::pair<std::string, std::string>>& keys) {
    ConfigBlock b;
    const std::size_t n = std::min(keys.size(), CONFIG_MAX_KEYS);
    std::size_t valueBytes = 0;
    for (std::size_t i = 0; i < n; ++i) valueBytes += keys[i].second.size() + 1;
    b.bytes.assign(CONFIG_OFF_DESCS + n * sizeof(FLDDesc) + valueBytes, 0);
    const auto count = static_cast<std::uint16_t>(n);
    std::memcpy(b.bytes.data(), &count, sizeof count);
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        FLDDesc d{};
        d.number = static_cast<std::uint16_t>(i + 1);
        CopyText(d.name, sizeof d.name, keys[i].first.c_str());
        d.type = FLD_ZSTRING;
        d.length = static_cast<std::uint16_t>(keys[i].second.size() + 1);
        d.units1 = static_cast<std::int16_t>(d.length);
        d.offset = static_cast<std::uint16_t>(at);
        std::memcpy(b.bytes.data() + CONFIG_OFF_DESCS + i * sizeof(FLDDesc), &d, sizeof d);
        std::memcpy(b.bytes.data() + b.ValuesOffset() + at, keys[i].second.c_str(), d.length);
        at += d.length;
    }
    return b;
}

std::size_t ConfigBlock::ValuesOffset() const {
    std::uint16_t n = 0;
    std::memcpy(&n, bytes.data(), sizeof n);
    return CONFIG_OFF_DESCS + n * sizeof(FLDDesc);
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) UlxStartup(const char* configPath) try {
    IniFile ini;
    std::string error;
    if (configPath && !LoadIni(configPath, ini, true, &error)) {
        OsClearError();
        OsSaveAnsiError(0, DBIERR_INVALIDCFG, 0, error.c_str());
        return DBIERR_INVALIDCFG;
    }
    if (configPath && !FileExists(configPath)) return DBIERR_OBJNOTFOUND;
    ApplyEngineSettings(ini);
    Config& c = TheConfig();
    std::lock_guard lock(c.lock);
    c.ini = std::move(ini);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxShutdown() try {
    UnloadQueryEngine(); // statements and answers may read the drivers' tables
    UnloadDrivers();
    Config& c = TheConfig();
    std::lock_guard lock(c.lock);
    c.ini = IniFile{};
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiCfgBuildPath(char* path, const char* part1, const char* part2, const char* part3) try {
    if (!path || !part1) return DBIERR_INVALIDPARAM;
    std::string s;
    for (const char* part : {part1, part2, part3})
        if (part && *part) s += std::string("\\") + part;
    if (s.size() >= DBI_PATH_LEN) return DBIERR_INVALIDPARAM;
    CopyText(path, DBI_PATH_LEN, s.c_str());
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiCfgPosition(const char* path) try {
    if (!path) return DBIERR_INVALIDPARAM;
    const auto node = Components(path);
    CfgPosition p;
    Config& c = TheConfig();
    std::lock_guard lock(c.lock);
    for (const IniSection& s : c.ini.sections) {
        const auto have = Components(s.name);
        if (have.size() <= node.size() || !SamePrefix(have, node)) continue;
        const std::string& child = have[node.size()];
        bool seen = false;
        for (const std::string& known : p.children)
            seen |= EqualsNoCase(known.c_str(), child.c_str());
        if (!seen) p.children.push_back(child);
    }
    position = std::move(p);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiCfgGetNextNode(char* name) try {
    if (!name) return DBIERR_INVALIDPARAM;
    if (position.next >= position.children.size()) return DBIERR_EOF;
    CopyText(name, DBI_NAME_LEN, position.children[position.next++].c_str());
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiCfgGetRecord(const char* path, std::uint16_t* count, FLDDesc* descs, char* values) try {
    if (!path || !count || !descs || !values) return DBIERR_INVALIDPARAM;
    *count = 0;
    const auto s = ConfigSection(path);
    if (!s) return DBIERR_OBJNOTFOUND;
    std::size_t bytes = 0;
    for (const auto& kv : s->keys) bytes += kv.second.size() + 1;
    if (s->keys.size() > CONFIG_MAX_KEYS || bytes > CONFIG_MAX_VALUES) return DBIERR_BUFFTOOSMALL;
    const ConfigBlock b = BuildConfigRecord(s->keys);
    *count = static_cast<std::uint16_t>(s->keys.size());
    std::memcpy(descs, b.Descs(), *count * sizeof(FLDDesc));
    std::memcpy(values, b.Values(), bytes);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
