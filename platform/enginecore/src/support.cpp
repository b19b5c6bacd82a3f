// Support calls: ecvt-style digits, bounded printf, message texts and unique field names.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "core.h"
#include "ulmex_test.h"

namespace ulx {
namespace {

struct Strings {
    std::mutex lock;
    bool fail = false;
    std::map<std::uint32_t, std::string> texts{{2366, "deleted"},  {2367, "inserted"},
                                               {2369, "updated"},  {2370, "errordel"},
                                               {2371, "errorins"}, {2373, "errorupd"}};
    const std::map<std::uint32_t, std::string> defaults = texts;
};

Strings& TheStrings() {
    static Strings* instance = new Strings;
    return *instance;
}

constexpr int kEcvtMaxDigits = 40;

bool NameTaken(const char* names, std::uint16_t upTo, const char* candidate, void* ld,
               bool noCase) {
    for (std::uint16_t j = 0; j < upTo; ++j) {
        const char* other = names + j * DBI_NAME_LEN;
        if ((noCase ? OsLdStrCmpi(ld, other, candidate) : OsLdStrCmp(ld, other, candidate)) == 0)
            return true;
    }
    return false;
}

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(const char*)
SvECvt(double value, std::int32_t ndigits, std::int32_t* decpt, std::int32_t* sign) try {
    thread_local char digits[kEcvtMaxDigits + 2];
    int d = 0;
    if (sign) *sign = std::signbit(value) ? 1 : 0;
    const int n = ndigits < 0 ? 0 : (ndigits > kEcvtMaxDigits ? kEcvtMaxDigits : ndigits);
    if (!std::isfinite(value)) {
        CopyText(digits, sizeof digits, std::isnan(value) ? "nan" : "inf");
    } else if (value == 0) {
        std::memset(digits, '0', static_cast<std::size_t>(n));
        digits[n] = '\0';
        d = 1;
    } else if (n == 0) {
        digits[0] = '\0';
        d = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
    } else {
        char text[kEcvtMaxDigits + 16];
        std::snprintf(text, sizeof text, "%.*e", n - 1, std::fabs(value)); // d.ddde[+-]x
        int k = 0;
        for (const char* p = text; *p && *p != 'e'; ++p)
            if (*p != '.') digits[k++] = *p;
        digits[k] = '\0';
        d = std::atoi(std::strchr(text, 'e') + 1) + 1;
    }
    if (decpt) *decpt = d;
    return digits;
} catch (...) {
    return ExportFaultValue<const char*>();
}

extern "C" ULX_EXPORT std::int32_t ULX_API _SvStrPrintF(char* out, std::uint32_t size,
                                                        const char* format, ...) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!format) return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    return static_cast<std::int32_t>(std::strlen(out));
}

ULX_CORE(DBIResult) OsLoadString(std::uint32_t id, char* buf, std::uint32_t size) try {
    if (!buf || size == 0) return DBIERR_INVALIDPARAM;
    buf[0] = '\0';
    Strings& s = TheStrings();
    std::lock_guard lock(s.lock);
    auto it = s.texts.find(id);
    if (s.fail || it == s.texts.end()) return DBIERR_OBJNOTFOUND;
    CopyText(buf, size, it->second.c_str());
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
CreateUniqFldNames(std::uint16_t count, char* names, std::uint16_t maxLen, void* ld,
                   std::uint32_t noCase, char separator, std::uint32_t) try {
    if ((count && !names) || maxLen == 0) return DBIERR_INVALIDPARAM;
    const std::size_t limit = maxLen < DBI_NAME_LEN ? maxLen : DBI_NAME_LEN - 1;
    for (std::uint16_t i = 0; i < count; ++i) {
        char* name = names + i * DBI_NAME_LEN;
        name[DBI_NAME_LEN - 1] = '\0';
        if (std::strlen(name) > limit) name[limit] = '\0';
        if (!NameTaken(names, i, name, ld, noCase == 1)) continue;
        const std::string base = name;
        for (unsigned number = 1;; ++number) {
            const std::string suffix = separator + std::to_string(number);
            if (suffix.size() >= limit) return DBIERR_INVALIDPARAM;
            const std::string candidate = base.substr(0, limit - suffix.size()) + suffix;
            if (!NameTaken(names, count, candidate.c_str(), ld, noCase == 1)) {
                CopyText(name, DBI_NAME_LEN, candidate.c_str());
                break;
            }
        }
    }
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxTestLoadStringFails(std::uint32_t fail) try {
    Strings& s = TheStrings();
    std::lock_guard lock(s.lock);
    s.fail = fail != 0;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxTestSetString(std::uint32_t id, const char* text) try {
    Strings& s = TheStrings();
    std::lock_guard lock(s.lock);
    if (text) {
        s.texts[id] = text;
        return DBIERR_NONE;
    }
    auto def = s.defaults.find(id);
    if (def != s.defaults.end())
        s.texts[id] = def->second;
    else
        s.texts.erase(id);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
