// The built-in language drivers: character sets, case, collation and code-page conversion. All
// tables are built in, so nothing depends on the host's locale.
#include <atomic>
#include <cstring>
#include <string>

#include "core.h"
#include "langtables.h"

namespace ulx {
namespace {

struct CharSet {
    const std::uint8_t* upper;
    const std::uint8_t* lower;
    const std::uint8_t* alpha;
    const std::uint16_t* primary;
    const std::uint8_t* secondary;
    const std::uint8_t* tertiary;
};

const CharSet ansiSet{ansiUpper, ansiLower, ansiAlpha, ansiPrimary, ansiSecondary, ansiTertiary};
const CharSet oemSet{oemUpper, oemLower, oemAlpha, oemPrimary, oemSecondary, oemTertiary};

constexpr std::uint32_t LD_MAGIC = 0x444C5855; // "UXLD"

struct LangDriver {
    std::uint32_t magic;
    const char* name;
    const CharSet* set;
    bool oem;       // native characters are code page 437
    bool collating; // dictionary order instead of unsigned bytes
    std::atomic<int> references;
};

LangDriver drivers[] = {
    {LD_MAGIC, "ascii", &ansiSet, false, false, {0}},
    {LD_MAGIC, "kx437us0", &oemSet, true, false, {0}},
    {LD_MAGIC, "lxwin1252", &ansiSet, false, true, {0}},
    {LD_MAGIC, "lxoem437", &oemSet, true, true, {0}},
};

std::string& defaultName() {
    static std::string name = "ascii";
    return name;
}

LangDriver* byName(const char* name) {
    if (!name) return nullptr;
    for (LangDriver& d : drivers)
        if (equalsNoCase(d.name, name)) return &d;
    return nullptr;
}

LangDriver* known(void* ld) {
    for (LangDriver& d : drivers)
        if (&d == ld) return &d;
    return nullptr;
}

const LangDriver& orAscii(void* ld) {
    const LangDriver* d = known(ld);
    return d ? *d : drivers[0];
}

using Byte = unsigned char;

std::size_t boundedLength(const char* s, std::uint32_t n) {
    std::size_t len = 0;
    while (len < n && s[len]) ++len;
    return len;
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

// Compares one weight level over both strings; a prefix is the smaller.
template <typename Weight>
int compareLevel(const Byte* a, std::size_t la, const Byte* b, std::size_t lb, Weight w) {
    for (std::size_t i = 0; i < la && i < lb; ++i)
        if (int d = int(w(a[i])) - int(w(b[i]))) return sign(d);
    return sign(int(la > lb) - int(la < lb));
}

int compareCounted(const LangDriver& d, const Byte* a, std::size_t la, const Byte* b,
                   std::size_t lb, bool noCase) {
    const CharSet& cs = *d.set;
    if (!d.collating) {
        if (noCase) return compareLevel(a, la, b, lb, [&](Byte c) { return cs.upper[c]; });
        return compareLevel(a, la, b, lb, [](Byte c) { return c; });
    }
    if (int r = compareLevel(a, la, b, lb, [&](Byte c) { return cs.primary[c]; })) return r;
    if (int r = compareLevel(a, la, b, lb, [&](Byte c) { return cs.secondary[c]; })) return r;
    if (noCase) return 0;
    if (int r = compareLevel(a, la, b, lb, [&](Byte c) { return cs.tertiary[c]; })) return r;
    return compareLevel(a, la, b, lb, [](Byte c) { return c; });
}

int compare(const LangDriver& d, const char* sa, const char* sb, std::uint32_t n, bool noCase) {
    if (!sa || !sb) return sign(int(sa != nullptr) - int(sb != nullptr));
    return compareCounted(d, reinterpret_cast<const Byte*>(sa), boundedLength(sa, n),
                          reinterpret_cast<const Byte*>(sb), boundedLength(sb, n), noCase);
}

void mapInPlace(char* s, std::uint32_t n, const std::uint8_t* table) {
    for (std::uint32_t i = 0; i < n && s[i]; ++i) s[i] = static_cast<char>(table[Byte(s[i])]);
}

// Converts len bytes (0: up to and including the NUL); answers whether anything was lost.
bool convert(char* dst, const char* src, std::uint32_t len, const std::uint8_t* table,
             const std::uint8_t* exact) {
    const std::size_t n = len ? len : std::strlen(src) + 1;
    bool lost = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Byte c = Byte(src[i]);
        lost |= exact[c] == 0;
        dst[i] = static_cast<char>(table[c]);
    }
    return lost;
}

DBIResult convertCall(void* ld, char* dst, const char* src, std::uint32_t len,
                      std::uint32_t* dataLoss, bool toNative) {
    if (!dst || !src || (ld && !known(ld))) return DBIERR_INVALIDPARAM;
    const LangDriver& d = orAscii(ld);
    bool lost = false;
    if (d.oem)
        lost = toNative ? convert(dst, src, len, ansiToOem, ansiToOemExact)
                        : convert(dst, src, len, oemToAnsi, oemToAnsiExact);
    else
        std::memmove(dst, src, len ? len : std::strlen(src) + 1);
    if (dataLoss) *dataLoss = lost ? 1 : 0;
    return DBIERR_NONE;
}

} // namespace

bool equalsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const Byte ca = ansiUpper[Byte(*a)], cb = ansiUpper[Byte(*b)];
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

void* langDriverByName(const char* name) {
    return byName(name);
}

int collate(void* ld, const char* a, std::size_t la, const char* b, std::size_t lb, bool noCase) {
    return compareCounted(orAscii(ld), reinterpret_cast<const Byte*>(a), la,
                          reinterpret_cast<const Byte*>(b), lb, noCase);
}

void setDefaultLangDriver(const std::string& name) {
    defaultName() = name;
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) OsLdLoadBySymbName(const char* name, void** ld) {
    if (!ld) return DBIERR_INVALIDPARAM;
    *ld = nullptr;
    LangDriver* d = byName(name);
    if (!d) return DBIERR_OBJNOTFOUND;
    ++d->references;
    *ld = d;
    return DBIERR_NONE;
}

ULX_CORE(DBIResult) OsLdUnloadObj(void** ld) {
    if (!ld) return DBIERR_INVALIDPARAM;
    LangDriver* d = known(*ld);
    if (!d) return DBIERR_INVALIDPARAM;
    if (d->references > 0) --d->references;
    *ld = nullptr;
    return DBIERR_NONE;
}

ULX_CORE(DBIResult) OsLdGetSymbName(void* ld, char* name) {
    LangDriver* d = known(ld);
    if (!d || !name) return DBIERR_INVALIDPARAM;
    copyText(name, DBI_NAME_LEN, d->name);
    return DBIERR_NONE;
}

ULX_CORE(DBIResult) OsLdGetDefaultObj(void** ld) {
    if (!ld) return DBIERR_INVALIDPARAM;
    *ld = nullptr;
    if (defaultName().empty()) return DBIERR_INTERNAL;
    return OsLdLoadBySymbName(defaultName().c_str(), ld) ? DBIERR_INTERNAL : DBIERR_NONE;
}

ULX_CORE(std::int32_t) OsLdStrCmp(void* ld, const char* a, const char* b) {
    return compare(orAscii(ld), a, b, UINT32_MAX, false);
}
ULX_CORE(std::int32_t) OsLdStrnCmp(void* ld, const char* a, const char* b, std::uint32_t n) {
    return compare(orAscii(ld), a, b, n, false);
}
ULX_CORE(std::int32_t) OsLdStrCmpi(void* ld, const char* a, const char* b) {
    return compare(orAscii(ld), a, b, UINT32_MAX, true);
}
ULX_CORE(std::int32_t) OsLdStrnCmpi(void* ld, const char* a, const char* b, std::uint32_t n) {
    return compare(orAscii(ld), a, b, n, true);
}

ULX_CORE(DBIResult) OsLdStrToUpper(void* ld, char* s) {
    if (!s) return DBIERR_INVALIDPARAM;
    mapInPlace(s, UINT32_MAX, orAscii(ld).set->upper);
    return DBIERR_NONE;
}
ULX_CORE(DBIResult) OsLdStrToLower(void* ld, char* s) {
    if (!s) return DBIERR_INVALIDPARAM;
    mapInPlace(s, UINT32_MAX, orAscii(ld).set->lower);
    return DBIERR_NONE;
}
ULX_CORE(DBIResult) OsLdStrnToUpper(void* ld, char* s, std::uint32_t n) {
    if (!s) return DBIERR_INVALIDPARAM;
    mapInPlace(s, n, orAscii(ld).set->upper);
    return DBIERR_NONE;
}

ULX_CORE(std::uint32_t) OsLdIsAlpha(void* ld, std::uint32_t ch) {
    return ch < 256 && orAscii(ld).set->alpha[ch] ? 1 : 0;
}

ULX_CORE(DBIResult) OsLdGetMinMax(void* ld, char* min, char* max) {
    if (!min || !max) return DBIERR_INVALIDPARAM;
    const LangDriver& d = orAscii(ld);
    char lo[2] = {1, 0}, hi[2] = {1, 0}, c[2] = {0, 0};
    for (int ch = 2; ch < 256; ++ch) {
        c[0] = static_cast<char>(ch);
        if (compare(d, c, lo, 1, false) < 0) lo[0] = c[0];
        if (compare(d, c, hi, 1, false) > 0) hi[0] = c[0];
    }
    *min = lo[0];
    *max = hi[0];
    return DBIERR_NONE;
}

ULX_CORE(DBIResult) OsLdAnsiToOem(void*, char* dst, const char* src, std::uint32_t len) {
    if (!dst || !src) return DBIERR_INVALIDPARAM;
    convert(dst, src, len, ansiToOem, ansiToOemExact);
    return DBIERR_NONE;
}

ULX_CORE(DBIResult) OsLdOemToAnsi(void*, char* dst, const char* src, std::uint32_t len) {
    if (!dst || !src) return DBIERR_INVALIDPARAM;
    convert(dst, src, len, oemToAnsi, oemToAnsiExact);
    return DBIERR_NONE;
}

ULX_CORE(DBIResult)
DbiAnsiToNative(void* ld, char* dst, const char* src, std::uint32_t len, std::uint32_t* dataLoss) {
    return convertCall(ld, dst, src, len, dataLoss, true);
}

ULX_CORE(DBIResult)
DbiNativeToAnsi(void* ld, char* dst, const char* src, std::uint32_t len, std::uint32_t* dataLoss) {
    return convertCall(ld, dst, src, len, dataLoss, false);
}
