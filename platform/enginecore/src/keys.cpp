// Key comparison of desktop records: SELVANE forms compare byte by byte, KOREX and RODAVADU
// numbers by value; strings of a case-insensitive index without regard to case.
#include "keys.h"
#include "phystypes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ulx {
namespace {

bool isText(std::uint16_t type) {
    return type == 0x101 || type == 0x201 || type == 0x207 || type == 0x301;
}
bool isTextNumber(std::uint16_t type) {
    return type == 0x202 || type == 0x206 || type == 0x302;
}

std::uint8_t folded(std::uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

double textNumber(const std::uint8_t* p, unsigned length) {
    char buf[32] = {};
    std::memcpy(buf, p, length < sizeof buf - 1 ? length : sizeof buf - 1);
    bool blank = true;
    for (unsigned i = 0; buf[i]; ++i) blank = blank && buf[i] == ' ';
    return blank ? -HUGE_VAL : std::strtod(buf, nullptr);
}

int compareField(const FLDDesc& f, const std::uint8_t* a, const std::uint8_t* b, bool noCase,
                 unsigned limit) {
    if (isTextNumber(f.type)) {
        const double x = textNumber(a, f.length), y = textNumber(b, f.length);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const unsigned n = limit && limit < f.length ? limit : f.length;
    if (!isText(f.type) || !noCase) return std::memcmp(a, b, n);
    for (unsigned i = 0; i < n; ++i)
        if (folded(a[i]) != folded(b[i])) return folded(a[i]) < folded(b[i]) ? -1 : 1;
    return 0;
}

} // namespace

int compareKeys(const TableSchema& s, const IDXDesc& x, const std::uint8_t* a,
                const std::uint8_t* b, unsigned count, unsigned lastLength) {
    const unsigned n = count && count < x.fieldCount ? count : x.fieldCount;
    for (unsigned i = 0; i < n; ++i) {
        const FLDDesc& f = s.fields[x.keyFields[i] - 1];
        const unsigned limit = i + 1 == n ? lastLength : 0;
        if (int c = compareField(f, a + f.offset, b + f.offset, x.caseInsensitive != 0, limit))
            return c;
    }
    return 0;
}

void packKey(const TableSchema& s, const IDXDesc& x, const std::uint8_t* record,
             std::uint8_t* key) {
    for (unsigned i = 0; i < x.fieldCount; ++i) {
        const FLDDesc& f = s.fields[x.keyFields[i] - 1];
        std::memcpy(key, record + f.offset, f.length);
        key += f.length;
    }
}

void unpackKey(const TableSchema& s, const IDXDesc& x, const std::uint8_t* key, unsigned count,
               std::uint8_t* record) {
    const unsigned n = count && count < x.fieldCount ? count : x.fieldCount;
    for (unsigned i = 0; i < n; ++i) {
        const FLDDesc& f = s.fields[x.keyFields[i] - 1];
        std::memcpy(record + f.offset, key, f.length);
        key += f.length;
    }
}

bool KeyOrder::operator()(const KeyEntry& a, const KeyEntry& b) const {
    const IDXDesc& x = schema->indexes[index];
    int c = compareKeys(*schema, x, a.record, b.record);
    if (c == 0) c = a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
    return x.descending ? c > 0 : c < 0;
}

} // namespace ulx
