// Private profiles over the core's own parser, identical on both builds.
#include <cstring>

#include "core.h"
#include "ini.h"

namespace ulx {
namespace {

constexpr std::size_t kProfileValueMax = 260;

// Copies a list of names, each NUL-terminated, ending in a double NUL; answers the characters
// copied without the final NUL.
std::uint32_t CopyList(const std::vector<std::string>& names, char* out, std::uint32_t size) {
    if (size < 2) {
        if (size) out[0] = '\0';
        return 0;
    }
    std::uint32_t at = 0;
    for (const std::string& n : names) {
        if (at + n.size() + 2 > size) break;
        std::memcpy(out + at, n.c_str(), n.size() + 1);
        at += static_cast<std::uint32_t>(n.size() + 1);
    }
    out[at] = '\0';
    if (at == 0) out[1] = '\0';
    return at;
}

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(std::uint32_t)
OsGetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                          std::uint32_t size, const char* file) try {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!file) return 0;
    IniFile ini;
    LoadIni(file, ini, false, nullptr);
    if (!section) {
        std::vector<std::string> names;
        for (const IniSection& s : ini.sections) names.push_back(s.name);
        return CopyList(names, out, size);
    }
    const IniSection* s = ini.Find(section);
    if (!key) {
        std::vector<std::string> names;
        if (s)
            for (const auto& kv : s->keys) names.push_back(kv.first);
        return CopyList(names, out, size);
    }
    const std::string* value = s ? FindKey(*s, key) : nullptr;
    std::string text = value ? *value : (defaultValue ? defaultValue : "");
    if (text.size() > kProfileValueMax) text.resize(kProfileValueMax);
    return static_cast<std::uint32_t>(CopyText(out, size, text.c_str()));
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}

namespace {
std::mutex& ProfileWrites() { // a read-modify-write of one file at a time
    static std::mutex* m = new std::mutex;
    return *m;
}
} // namespace

ULX_CORE(DBIResult)
OsWritePrivateProfileString(const char* section, const char* key, const char* value,
                            const char* file) try {
    if (!section || !*section || !file || (key && !*key)) return DBIERR_INVALIDPARAM;
    if (value && std::strlen(value) > kProfileValueMax) return DBIERR_INVALIDPARAM;
    if ((key && std::strpbrk(key, "=\r\n[")) || (value && std::strpbrk(value, "\r\n")) ||
        std::strpbrk(section, "]\r\n"))
        return DBIERR_INVALIDPARAM;
    std::lock_guard lock(ProfileWrites());
    IniFile ini;
    if (!LoadIni(file, ini, false, nullptr)) return DBIERR_NOTSUFFRIGHTS;
    if (!key) {
        ini.Remove(section);
    } else {
        IniSection& s = ini.Obtain(section);
        auto it = s.keys.begin();
        while (it != s.keys.end() && !EqualsNoCase(it->first.c_str(), key)) ++it;
        if (!value) {
            if (it != s.keys.end()) s.keys.erase(it);
        } else if (it != s.keys.end()) {
            it->second = value;
        } else {
            s.keys.emplace_back(key, value);
        }
    }
    return SaveIni(file, ini) ? DBIERR_NONE : DBIERR_NOTSUFFRIGHTS;
} catch (...) {
    return ExportFault();
}
