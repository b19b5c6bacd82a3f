// Key comparison of desktop records: SELVANE forms compare byte by byte, KOREX and RODAVADU
// text numbers by value, strings under the table's language driver (without trailing spaces where
// the driver pads with them), for a case-insensitive index without regard to case.
#include "keys.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "phystypes.h"

namespace ulx {
namespace {

bool IsText(std::uint16_t type) {
    return type == 0x101 || type == 0x201 || type == 0x207 || type == 0x301;
}
bool IsTextNumber(std::uint16_t type) {
    return type == 0x202 || type == 0x206 || type == 0x302;
}

// The characters of a stored string within length: up to its NUL, or (space-padded drivers)
// without padding.
std::size_t TextLength(bool padded, const void* p, unsigned length) {
    const auto* c = static_cast<const char*>(p);
    std::size_t n = strnlen(c, length);
    if (padded)
        while (n && c[n - 1] == ' ') --n;
    return n;
}

double TextNumber(const void* p, unsigned length) {
    char buf[32] = {};
    std::memcpy(buf, p, length < sizeof buf - 1 ? length : sizeof buf - 1);
    bool blank = true;
    for (unsigned i = 0; buf[i]; ++i) blank = blank && buf[i] == ' ';
    return blank ? -HUGE_VAL : std::strtod(buf, nullptr);
}

template <bool Padded, bool NoCase>
std::int32_t ULX_API CompareText(void* ld, const void* a, const void* b, std::uint16_t length) {
    return Collate(ld, static_cast<const char*>(a), TextLength(Padded, a, length),
                   static_cast<const char*>(b), TextLength(Padded, b, length), NoCase);
}
std::int32_t ULX_API CompareTextNumbers(void*, const void* a, const void* b, std::uint16_t length) {
    const double x = TextNumber(a, length), y = TextNumber(b, length);
    return x < y ? -1 : x > y ? 1 : 0;
}
std::int32_t ULX_API CompareBytes(void*, const void* a, const void* b, std::uint16_t length) {
    const int c = std::memcmp(a, b, length);
    return (c > 0) - (c < 0);
}

int CompareField(void* ld, const FLDDesc& f, const std::uint8_t* a, const std::uint8_t* b,
                 bool noCase, unsigned limit) {
    const unsigned n = limit && limit < f.length && !IsTextNumber(f.type) ? limit : f.length;
    return CompareRoutineFor(f.type, noCase)(ld, a, b, static_cast<std::uint16_t>(n));
}

} // namespace

FieldCompareRoutine CompareRoutineFor(std::uint16_t type, bool noCase) {
    if (IsTextNumber(type)) return CompareTextNumbers;
    if (!IsText(type)) return CompareBytes;
    if (type == 0x101) return noCase ? CompareText<false, true> : CompareText<false, false>;
    return noCase ? CompareText<true, true> : CompareText<true, false>;
}

DBIResult CompareRoutineOf(const FLDDesc& f, ulxw noCase, void** routine, ulxw* reserved) {
    if (!routine) return DBIERR_INVALIDPARAM;
    *routine = nullptr;
    if (reserved) *reserved = 0;
    if (LogicalViewOf(f).type == FLD_BLOB) return DBIERR_NOTSUPPORTED;
    *routine = reinterpret_cast<void*>(CompareRoutineFor(f.type, noCase != 0));
    return DBIERR_NONE;
}

int CompareKeys(const TableSchema& s, const IDXDesc& x, const std::uint8_t* a,
                const std::uint8_t* b, unsigned count, unsigned lastLength) {
    const unsigned n = count && count < x.fieldCount ? count : x.fieldCount;
    void* ld = nullptr; // looked up once a string field needs it
    bool looked = false;
    for (unsigned i = 0; i < n; ++i) {
        const FLDDesc& f = s.fields[x.keyFields[i] - 1];
        if (IsText(f.type) && !looked) {
            ld = LangDriverByName(s.langDriver.c_str());
            looked = true;
        }
        const unsigned limit = i + 1 == n ? lastLength : 0;
        if (int c = CompareField(ld, f, a + f.offset, b + f.offset, x.caseInsensitive != 0, limit))
            return c;
    }
    return 0;
}

void PackKey(const TableSchema& s, const IDXDesc& x, const std::uint8_t* record,
             std::uint8_t* key) {
    for (unsigned i = 0; i < x.fieldCount; ++i) {
        const FLDDesc& f = s.fields[x.keyFields[i] - 1];
        std::memcpy(key, record + f.offset, f.length);
        key += f.length;
    }
}

void UnpackKey(const TableSchema& s, const IDXDesc& x, const std::uint8_t* key, unsigned count,
               std::uint8_t* record) {
    const unsigned n = count && count < x.fieldCount ? count : x.fieldCount;
    for (unsigned i = 0; i < n; ++i) {
        const FLDDesc& f = s.fields[x.keyFields[i] - 1];
        std::memcpy(record + f.offset, key, f.length);
        key += f.length;
    }
}

namespace {

// A probe whose key is its whole prefix p (b bytes) and an entry whose prefix begins with m:
// ascending, the entry comes before the probe when m < p, or m == p past equal keys, that is
// when m < p + afterEqual; descending when m >= p + 1 - afterEqual. Bounds of m are bounds of
// the entry's whole prefix shifted by the bytes it has beyond b. A bound past b bytes' range
// holds for every entry or for none.
void SetEdge(KeyProbe& k, bool descending) {
    const unsigned shift = 64 - 8 * k.prefixBytes;
    const std::uint64_t top =
        k.prefixBytes == 8 ? UINT64_MAX : (std::uint64_t{1} << (64 - shift)) - 1;
    const bool past = descending ? !k.afterEqual : k.afterEqual; // the bound is p + 1, not p
    if (past && k.prefix == top) {
        k.edgeKind = descending ? KeyProbe::Edge::kNone : KeyProbe::Edge::kAll;
        return;
    }
    k.edge = (k.prefix + (past ? 1 : 0)) << shift;
    k.edgeKind = descending ? KeyProbe::Edge::kAtOrAbove : KeyProbe::Edge::kBelow;
}

// The first eight bytes of the first n key fields of a record as one number, big end first, and
// how many bytes those fields have; false for fields that do not compare byte by byte.
bool KeyPrefix(const TableSchema& s, const IDXDesc& x, unsigned n, const std::uint8_t* record,
               std::uint64_t& prefix, unsigned& total) {
    std::uint8_t bytes[8] = {};
    unsigned taken = 0;
    total = 0;
    for (unsigned i = 0; i < n; ++i) {
        const FLDDesc& f = s.fields[x.keyFields[i] - 1];
        if (IsText(f.type) || IsTextNumber(f.type)) return false;
        for (unsigned b = 0; b < f.length && taken < 8; ++b) bytes[taken++] = record[f.offset + b];
        total += f.length;
    }
    std::uint64_t v;
    std::memcpy(&v, bytes, 8);
    prefix = __builtin_bswap64(v);
    return true;
}

} // namespace

KeyEntry KeyOrder::Entry(std::uint32_t id, const std::uint8_t* record) const {
    KeyEntry e{id, record};
    const IDXDesc& x = schema->indexes[index];
    unsigned total = 0;
    if (KeyPrefix(*schema, x, x.fieldCount, record, e.prefix, total))
        e.prefixKind = total <= 8 ? 2 : 1;
    return e;
}

bool KeyOrder::operator()(const KeyEntry& a, const KeyEntry& b) const {
    const IDXDesc& x = schema->indexes[index];
    int c;
    if (a.prefixKind && b.prefixKind && a.prefix != b.prefix)
        c = a.prefix < b.prefix ? -1 : 1;
    else if (a.prefixKind == 2 && b.prefixKind == 2)
        c = 0;
    else
        c = CompareKeys(*schema, x, a.record, b.record);
    if (c == 0) c = a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
    return x.descending ? c > 0 : c < 0;
}

KeyProbe KeyOrder::Probe(const std::uint8_t* record, unsigned count, unsigned lastLength,
                         bool afterEqual) const {
    KeyProbe k{record, static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(lastLength),
               afterEqual};
    const IDXDesc& x = schema->indexes[index];
    if (lastLength) return k; // a last length cuts any field short
    const unsigned n = count && count < x.fieldCount ? count : x.fieldCount;
    // The entries have prefixes when every key field compares byte by byte.
    std::uint64_t prefix = 0, whole = 0;
    unsigned bytes = 0, all = 0;
    if (!KeyPrefix(*schema, x, n, record, prefix, bytes) ||
        (n < x.fieldCount && !KeyPrefix(*schema, x, x.fieldCount, record, whole, all)))
        return k;
    k.prefixBytes = static_cast<std::uint8_t>(std::min(bytes, 8u));
    k.prefixKind = bytes <= 8 ? 2 : 1;
    k.prefix = prefix >> (64 - 8 * k.prefixBytes);
    if (k.prefixKind == 2) SetEdge(k, x.descending != 0);
    return k;
}

void KeyOrder::Reaim(KeyProbe& k, bool afterEqual) const {
    k.afterEqual = afterEqual;
    if (k.prefixKind == 2) SetEdge(k, schema->indexes[index].descending != 0);
}

int KeyOrder::Compare(const KeyEntry& a, const KeyProbe& k) const {
    const IDXDesc& x = schema->indexes[index];
    int c = 0;
    const std::uint64_t mine = k.prefixBytes ? a.prefix >> (64 - 8 * k.prefixBytes) : 0;
    if (k.prefixBytes && a.prefixKind && mine != k.prefix)
        c = mine < k.prefix ? -1 : 1;
    else if (!(k.prefixKind == 2 && a.prefixKind))
        c = CompareKeys(*schema, x, a.record, k.record, k.count, k.lastLength);
    return x.descending ? -c : c;
}

bool KeyOrder::operator()(const KeyEntry& a, const KeyProbe& k) const {
    const int c = Compare(a, k);
    return c < 0 || (c == 0 && k.afterEqual);
}

bool KeyOrder::operator()(const KeyProbe& k, const KeyEntry& a) const {
    return Compare(a, k) > 0;
}

} // namespace ulx
