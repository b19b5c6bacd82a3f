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

const CharSet kAnsiSet{kAnsiUpper,   kAnsiLower,     kAnsiAlpha,
                       kAnsiPrimary, kAnsiSecondary, kAnsiTertiary};
const CharSet kOemSet{kOemUpper, kOemLower, kOemAlpha, kOemPrimary, kOemSecondary, kOemTertiary};

constexpr std::uint32_t kLdMagic = 0x444C5855; // "UXLD"

struct LangDriver {
    std::uint32_t magic;
    const char* name;
    const CharSet* set;
    bool oem;       // native characters are code page 437
    bool collating; // dictionary order instead of unsigned bytes
    std::atomic<int> references;
};

LangDriver drivers[] = {
    {kLdMagic, "ascii", &kAnsiSet, false, false, {0}},
    {kLdMagic, "kx437us0", &kOemSet, true, false, {0}},
    {kLdMagic, "lxwin1252", &kAnsiSet, false, true, {0}},
    {kLdMagic, "lxoem437", &kOemSet, true, true, {0}},
};

std::string& DefaultName() {
    static std::string name = "ascii";
    return name;
}

// The default driver, looked up by its name once after each change of the name: the drivers ask
// for it at every key comparison.
std::atomic<LangDriver*> defaultDriver{nullptr};

LangDriver* ByName(const char* name) {
    if (!name) return nullptr;
    for (LangDriver& d : drivers)
        if (EqualsNoCase(d.name, name)) return &d;
    return nullptr;
}

LangDriver* Known(void* ld) {
    for (LangDriver& d : drivers)
        if (&d == ld) return &d;
    return nullptr;
}

const LangDriver& OrAscii(void* ld) {
    const LangDriver* d = Known(ld);
    return d ? *d : drivers[0];
}

using Byte = unsigned char;

std::size_t BoundedLength(const char* s, std::uint32_t n) {
    std::size_t len = 0;
    while (len < n && s[len]) ++len;
    return len;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

// Compares one weight level over both strings; a prefix is the smaller.
template <typename Weight>
int CompareLevel(const Byte* a, std::size_t la, const Byte* b, std::size_t lb, Weight w) {
    for (std::size_t i = 0; i < la && i < lb; ++i)
        if (int d = int(w(a[i])) - int(w(b[i]))) return Sign(d);
    return Sign(int(la > lb) - int(la < lb));
}

int CompareCounted(const LangDriver& d, const Byte* a, std::size_t la, const Byte* b,
                   std::size_t lb, bool noCase) {
    const CharSet& cs = *d.set;
    if (!d.collating) {
        if (noCase) return CompareLevel(a, la, b, lb, [&](Byte c) { return cs.upper[c]; });
        return CompareLevel(a, la, b, lb, [](Byte c) { return c; });
    }
    if (int r = CompareLevel(a, la, b, lb, [&](Byte c) { return cs.primary[c]; })) return r;
    if (int r = CompareLevel(a, la, b, lb, [&](Byte c) { return cs.secondary[c]; })) return r;
    if (noCase) return 0;
    if (int r = CompareLevel(a, la, b, lb, [&](Byte c) { return cs.tertiary[c]; })) return r;
    return CompareLevel(a, la, b, lb, [](Byte c) { return c; });
}

int Compare(const LangDriver& d, const char* sa, const char* sb, std::uint32_t n, bool noCase) {
    if (!sa || !sb) return Sign(int(sa != nullptr) - int(sb != nullptr));
    return CompareCounted(d, reinterpret_cast<const Byte*>(sa), BoundedLength(sa, n),
                          reinterpret_cast<const Byte*>(sb), BoundedLength(sb, n), noCase);
}

void MapInPlace(char* s, std::uint32_t n, const std::uint8_t* table) {
    for (std::uint32_t i = 0; i < n && s[i]; ++i) s[i] = static_cast<char>(table[Byte(s[i])]);
}

// Converts len bytes (0: up to and including the NUL); answers whether anything was lost.
bool Convert(char* dst, const char* src, std::uint32_t len, const std::uint8_t* table,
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

DBIResult ConvertCall(void* ld, char* dst, const char* src, std::uint32_t len,
                      std::uint32_t* dataLoss, bool toNative) {
    if (!dst || !src || (ld && !Known(ld))) return DBIERR_INVALIDPARAM;
    const LangDriver& d = OrAscii(ld);
    bool lost = false;
    if (d.oem)
        lost = toNative ? Convert(dst, src, len, kAnsiToOem, kAnsiToOemExact)
                        : Convert(dst, src, len, kOemToAnsi, kOemToAnsiExact);
    else
        std::memmove(dst, src, len ? len : std::strlen(src) + 1);
    if (dataLoss) *dataLoss = lost ? 1 : 0;
    return DBIERR_NONE;
}

} // namespace

bool EqualsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const Byte ca = kAnsiUpper[Byte(*a)], cb = kAnsiUpper[Byte(*b)];
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

bool EqualsNoCaseIn(void* ld, const char* a, const char* b) {
    const std::uint8_t* upper = OrAscii(ld).set->upper;
    for (std::size_t i = 0; i < DBI_NAME_LEN - 1; ++i) {
        const Byte ca = upper[Byte(a[i])], cb = upper[Byte(b[i])];
        if (ca != cb) return false;
        if (!ca) return true;
    }
    return true;
}

void* LangDriverByName(const char* name) {
    return ByName(name);
}

int Collate(void* ld, const char* a, std::size_t la, const char* b, std::size_t lb, bool noCase) {
    return CompareCounted(OrAscii(ld), reinterpret_cast<const Byte*>(a), la,
                          reinterpret_cast<const Byte*>(b), lb, noCase);
}

// Appends one-byte weights w(c) of a level that ends the text: a weight of 0 as 0 1, then 0 0,
// so that the end sorts before any character and no key is the beginning of another.
template <typename Weight>
void EndedLevel(const Byte* text, std::size_t n, Weight w, ByteSink& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const Byte c = w(text[i]);
        out.push_back(c);
        if (c == 0) out.push_back(1);
    }
    out.push_back(0);
    out.push_back(0);
}

// A collating driver's levels as CompareCounted reads them. Two texts whose first level (primary
// weights, never 0, two bytes each) agrees are of one length, so the later levels, one byte a
// character, need no end.
void CollationKey(void* ld, const char* s, std::size_t n, bool noCase, ByteSink& out) {
    const LangDriver& d = OrAscii(ld);
    const CharSet& cs = *d.set;
    const auto* text = reinterpret_cast<const Byte*>(s);
    if (!d.collating) {
        if (noCase)
            return EndedLevel(
                text, n, [&](Byte c) { return cs.upper[c]; }, out);
        return EndedLevel(
            text, n, [](Byte c) { return c; }, out);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t w = cs.primary[text[i]];
        out.push_back(static_cast<Byte>(w >> 8));
        out.push_back(static_cast<Byte>(w));
    }
    out.push_back(0);
    out.push_back(0);
    for (std::size_t i = 0; i < n; ++i) out.push_back(cs.secondary[text[i]]);
    if (noCase) return;
    for (std::size_t i = 0; i < n; ++i) out.push_back(cs.tertiary[text[i]]);
    out.insert(out.end(), text, text + n);
}

void SetDefaultLangDriver(const std::string& name) {
    DefaultName() = name;
    defaultDriver.store(nullptr);
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) OsLdLoadBySymbName(const char* name, void** ld) try {
    if (!ld) return DBIERR_INVALIDPARAM;
    *ld = nullptr;
    LangDriver* d = ByName(name);
    if (!d) return DBIERR_OBJNOTFOUND;
    ++d->references;
    *ld = d;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsLdUnloadObj(void** ld) try {
    if (!ld) return DBIERR_INVALIDPARAM;
    LangDriver* d = Known(*ld);
    if (!d) return DBIERR_INVALIDPARAM;
    if (d->references > 0) --d->references;
    *ld = nullptr;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsLdGetSymbName(void* ld, char* name) try {
    LangDriver* d = Known(ld);
    if (!d || !name) return DBIERR_INVALIDPARAM;
    CopyText(name, DBI_NAME_LEN, d->name);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsLdGetDefaultObj(void** ld) try {
    if (!ld) return DBIERR_INVALIDPARAM;
    *ld = nullptr;
    LangDriver* d = defaultDriver.load();
    if (!d) {
        d = ByName(DefaultName().c_str());
        if (!d) return DBIERR_INTERNAL;
        defaultDriver.store(d);
    }
    ++d->references;
    *ld = d;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(std::int32_t) OsLdStrCmp(void* ld, const char* a, const char* b) try {
    return Compare(OrAscii(ld), a, b, UINT32_MAX, false);
} catch (...) {
    return ExportFaultValue<std::int32_t>();
}
ULX_CORE(std::int32_t) OsLdStrnCmp(void* ld, const char* a, const char* b, std::uint32_t n) try {
    return Compare(OrAscii(ld), a, b, n, false);
} catch (...) {
    return ExportFaultValue<std::int32_t>();
}
ULX_CORE(std::int32_t) OsLdStrCmpi(void* ld, const char* a, const char* b) try {
    return Compare(OrAscii(ld), a, b, UINT32_MAX, true);
} catch (...) {
    return ExportFaultValue<std::int32_t>();
}
ULX_CORE(std::int32_t) OsLdStrnCmpi(void* ld, const char* a, const char* b, std::uint32_t n) try {
    return Compare(OrAscii(ld), a, b, n, true);
} catch (...) {
    return ExportFaultValue<std::int32_t>();
}

ULX_CORE(DBIResult) OsLdStrToUpper(void* ld, char* s) try {
    if (!s) return DBIERR_INVALIDPARAM;
    MapInPlace(s, UINT32_MAX, OrAscii(ld).set->upper);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) OsLdStrToLower(void* ld, char* s) try {
    if (!s) return DBIERR_INVALIDPARAM;
    MapInPlace(s, UINT32_MAX, OrAscii(ld).set->lower);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) OsLdStrnToUpper(void* ld, char* s, std::uint32_t n) try {
    if (!s) return DBIERR_INVALIDPARAM;
    MapInPlace(s, n, OrAscii(ld).set->upper);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(std::uint32_t) OsLdIsAlpha(void* ld, std::uint32_t ch) try {
    return ch < 256 && OrAscii(ld).set->alpha[ch] ? 1 : 0;
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}

ULX_CORE(DBIResult) OsLdGetMinMax(void* ld, char* min, char* max) try {
    if (!min || !max) return DBIERR_INVALIDPARAM;
    const LangDriver& d = OrAscii(ld);
    char lo[2] = {1, 0}, hi[2] = {1, 0}, c[2] = {0, 0};
    for (int ch = 2; ch < 256; ++ch) {
        c[0] = static_cast<char>(ch);
        if (Compare(d, c, lo, 1, false) < 0) lo[0] = c[0];
        if (Compare(d, c, hi, 1, false) > 0) hi[0] = c[0];
    }
    *min = lo[0];
    *max = hi[0];
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsLdAnsiToOem(void*, char* dst, const char* src, std::uint32_t len) try {
    if (!dst || !src) return DBIERR_INVALIDPARAM;
    Convert(dst, src, len, kAnsiToOem, kAnsiToOemExact);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsLdOemToAnsi(void*, char* dst, const char* src, std::uint32_t len) try {
    if (!dst || !src) return DBIERR_INVALIDPARAM;
    Convert(dst, src, len, kOemToAnsi, kOemToAnsiExact);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiAnsiToNative(void* ld, char* dst, const char* src, std::uint32_t len,
                std::uint32_t* dataLoss) try {
    return ConvertCall(ld, dst, src, len, dataLoss, true);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiNativeToAnsi(void* ld, char* dst, const char* src, std::uint32_t len,
                std::uint32_t* dataLoss) try {
    return ConvertCall(ld, dst, src, len, dataLoss, false);
} catch (...) {
    return ExportFault();
}
