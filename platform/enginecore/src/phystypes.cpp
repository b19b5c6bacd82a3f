// Physical field types of SELVANE, KOREX and RODAVADU. SELVANE keeps numbers big-endian with
// the sign bit flipped so that byte order is value order and all-zero bytes stay free for blank;
// KOREX and RODAVADU keep text, blank is spaces.
#include "phystypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core.h"
#include "decimals.h"

namespace ulx {
namespace {

// Translates single fields of desktop table records between their physical bytes and the logical
// form. One table of types drives it, and the high byte of a type code is the driver number. A
// descriptor goes through CompletePhysical first, since the conversions rely on the length and
// units it settles. ToLogical then tests for blank before decoding, and FromLogical checks the
// value, encodes into a scratch buffer and touches the record only on success.
// DbiTranslateRecordStructure applies the same descriptor rules to a whole field list, going
// through the logical view when the two drivers differ.
constexpr std::uint16_t kBlobRefLen = 16;
// One byte for the places, one for the sign, and 16 bytes that pack 32 digits two to a byte.
constexpr std::uint16_t kSelvaneBcdLen = 18;
constexpr unsigned kSelvaneBcdDigits = 32;

struct TypeInfo {
    std::uint16_t code;
    std::uint16_t logical;
    std::uint16_t subType;
    std::int16_t minUnits1, maxUnits1; // 0, 0: a fixed length
    // When nonzero this wins over the units: BCD accepts 1 to 32 digits yet takes 18 bytes each
    // time. Zero means one byte per unit.
    std::uint16_t fixedLength;
    const char* name;
};

// KOREX numbers keep at most 15 places, and room for a sign and the point.
constexpr std::int16_t kKorexMaxPlaces = 15;

// Codes must stay below 0x400, because TypeInfoOf indexes its array with them unchecked while
// building it. The order within a driver matters too: DesktopFieldTypes numbers the types by it.
constexpr TypeInfo kTypes[] = {
    {0x101, FLD_ZSTRING, 0, 1, 255, 0, "ALPHA"},
    {0x102, FLD_DATE, 0, 0, 0, 4, "DATE"},
    {0x103, FLD_INT16, 0, 0, 0, 2, "SHORT"},
    {0x105, FLD_FLOAT, 0, 0, 0, 8, "NUMBER"},
    {0x106, FLD_BLOB, FLDST_MEMO, 0, 0, kBlobRefLen, "MEMO"},
    {0x107, FLD_BLOB, FLDST_BINARY, 0, 0, kBlobRefLen, "BINARY"},
    {0x108, FLD_BLOB, FLDST_FMTMEMO, 0, 0, kBlobRefLen, "FMTMEMO"},
    {0x109, FLD_BLOB, FLDST_OLEOBJ, 0, 0, kBlobRefLen, "OLE"},
    {0x10A, FLD_BLOB, FLDST_GRAPHIC, 0, 0, kBlobRefLen, "GRAPHIC"},
    {0x10B, FLD_INT32, 0, 0, 0, 4, "LONG"},
    {0x10C, FLD_FLOAT, FLDST_MONEY, 0, 0, 8, "MONEY"},
    {0x10D, FLD_TIME, 0, 0, 0, 4, "TIME"},
    {0x10E, FLD_TIMESTAMP, 0, 0, 0, 8, "TIMESTAMP"},
    {0x10F, FLD_INT32, FLDST_AUTOINC, 0, 0, 4, "AUTOINC"},
    {0x110, FLD_BYTES, 0, 1, 255, 0, "BYTES"},
    {0x111, FLD_BCD, 0, 1, 32, kSelvaneBcdLen, "BCD"},
    {0x112, FLD_BOOL, 0, 0, 0, 1, "LOGICAL"},
    {0x201, FLD_ZSTRING, 0, 1, 254, 0, "CHARACTER"},
    {0x202, FLD_FLOAT, 0, 1, 20, 0, "NUMERIC"},
    {0x203, FLD_BLOB, FLDST_MEMO, 0, 0, kBlobRefLen, "MEMO"},
    {0x204, FLD_DATE, 0, 0, 0, 8, "DATE"},
    {0x205, FLD_BOOL, 0, 0, 0, 1, "LOGICAL"},
    {0x206, FLD_FLOAT, 0, 1, 20, 0, "FLOAT"},
    {0x207, FLD_ZSTRING, 0, 1, 254, 0, "ROWLABEL"},
    {0x208, FLD_BLOB, FLDST_KOREXBINARY, 0, 0, kBlobRefLen, "BLOB"},
    {0x301, FLD_ZSTRING, 0, 1, 255, 0, "CHAR"},
    {0x302, FLD_FLOAT, 0, 1, 20, 0, "NUMBER"},
    {0x303, FLD_DATE, 0, 0, 0, 8, "DATE"},
};

// By code without a search: every field access of a cursor asks.
const TypeInfo* TypeInfoOf(std::uint16_t code) {
    // Filled once, on the first call; the pointers stay valid because kTypes has static storage.
    static const auto kByCode = [] {
        std::array<const TypeInfo*, 0x400> t{};
        for (const TypeInfo& i : kTypes) t[i.code] = &i;
        return t;
    }();
    // Takes any 16-bit code: one past the array and a gap such as 0x104 both give null.
    return code < kByCode.size() ? kByCode[code] : nullptr;
}

// Order-preserving big-endian integers and doubles.
void PutKey32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
std::uint32_t GetKey32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
// SELVANE's integers: big-endian with the sign bit flipped.
std::int32_t SelvaneInt32(const std::uint8_t* p) {
    // Bytes 80 00 00 05 give 5 and 7F FF FF FF give -1, so negatives sort below positives
    // bytewise.
    return static_cast<std::int32_t>(GetKey32(p) ^ 0x80000000u);
}
std::int16_t SelvaneInt16(const std::uint8_t* p) {
    return static_cast<std::int16_t>((p[0] << 8 | p[1]) ^ 0x8000);
}
// A zero of either sign is kept as 0.0: one value has one key, which byte-ordered keys and
// their ranges rely on.
void PutKeyDouble(std::uint8_t* p, double d) {
    // Negative zero compares equal to 0 and is replaced here; otherwise its bytes would begin with
    // 7F and those of plain zero with 80.
    if (d == 0) d = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    // Positives only gain the top bit, which puts them above the negatives. Negatives are inverted
    // whole, so a larger magnitude sorts lower: 1.0 (3FF0...) becomes BFF0..., and -1.0 (BFF0...)
    // becomes 400F....
    bits = (bits >> 63) ? ~bits : bits ^ (std::uint64_t{1} << 63);
    for (int i = 7; i >= 0; --i, bits >>= 8) p[i] = static_cast<std::uint8_t>(bits);
}
double GetKeyDouble(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
    // In the stored form a set top bit marks a value that is not negative, so the test is the
    // reverse of the one in PutKeyDouble.
    bits = (bits >> 63) ? bits ^ (std::uint64_t{1} << 63) : ~bits;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Rescales to the wanted places and width; false when significant digits would be lost.
bool Rescale(BcdDigits& d, unsigned places, unsigned width) {
    while (d.places < places) d.digits += '0', ++d.places;
    // Only zeros may be dropped: "12500" with 3 places becomes "125" with 1, while "12550" fails
    // at the 5. On failure d is left partly changed, so the caller must discard it.
    while (d.places > places) {
        if (d.digits.back() != '0') return false;
        d.digits.pop_back(), --d.places;
    }
    // Leading zeros do not count against the width, which covers the digits on both sides of the
    // point: "00125" fits a width of 4 and becomes "0125".
    const auto first = d.digits.find_first_not_of('0');
    const std::size_t significant = first == std::string::npos ? 0 : d.digits.size() - first;
    if (significant > width) return false;
    d.digits = std::string(width - significant, '0') +
               (significant ? d.digits.substr(first) : std::string());
    // A negative zero would otherwise get a different sign byte and complemented digits, giving
    // one value two stored forms.
    if (!significant) d.negative = false;
    return true;
}

// SELVANE keeps 0x40 + places, a sign byte and 32 digits, complemented when negative so that
// byte order is value order. False when the value does not fit the field.
bool SelvaneBcdFrom(const FLDDesc& f, const BcdValue& b, std::uint8_t* p) {
    BcdDigits d = DigitsOfBcd(b);
    if (!Rescale(d, static_cast<unsigned>(f.units2), static_cast<unsigned>(f.units1))) return false;
    // Relies on units1 being at most 32, as CompletePhysical ensures; the subtraction would wrap
    // for a longer digit string.
    d.digits.insert(0, kSelvaneBcdDigits - d.digits.size(), '0');
    p[0] = static_cast<std::uint8_t>(0x40 + f.units2);
    // 7F sorts before 80, so negatives come first. Neither is zero, which lets IsBlank tell a
    // stored value from a blank by the bytes after the first.
    p[1] = d.negative ? 0x7F : 0x80;
    for (unsigned i = 0; i < kSelvaneBcdDigits; i += 2) {
        auto n = static_cast<std::uint8_t>((d.digits[i] - '0') << 4 | (d.digits[i + 1] - '0'));
        // Complementing reverses the order among negatives: a last byte of 12 is kept as ED and 13
        // as EC, so -13 sorts before -12.
        p[2 + i / 2] = d.negative ? static_cast<std::uint8_t>(~n) : n;
    }
    return true;
}

void SelvaneBcdTo(const FLDDesc& f, const std::uint8_t* p, BcdValue& b) {
    BcdDigits d;
    d.negative = p[1] == 0x7F;
    // Undoes the 0x40 added on writing: 0x42 gives 2 places, and the largest, 0x60, gives 32.
    d.places = p[0] & 0x3F;
    for (unsigned i = 0; i < kSelvaneBcdLen - 2; ++i) {
        const std::uint8_t n = d.negative ? static_cast<std::uint8_t>(~p[2 + i]) : p[2 + i];
        // The remainder keeps each character a decimal digit even when a damaged half-byte holds
        // 10 to 15; 0xC reads as 2.
        d.digits += static_cast<char>('0' + (n >> 4) % 10);
        d.digits += static_cast<char>('0' + (n & 0xF) % 10);
    }
    // Cuts the left padding back to the field's own digits: with units1 of 10, the first 22 go.
    d.digits.erase(0, kSelvaneBcdDigits - static_cast<unsigned>(f.units1));
    PackBcd(d, b);
}

// Text types: space-padded, trailing spaces not kept in the logical form.
void TextTo(const FLDDesc& f, const std::uint8_t* p, char* out) {
    // Trailing zero bytes are trimmed along with spaces. No terminator is written here; ToLogical
    // has cleared the whole buffer, which is one byte longer than the field.
    std::size_t n = f.length;
    while (n && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
    std::memcpy(out, p, n);
}
bool TextFrom(const FLDDesc& f, const char* in, std::uint8_t* p, std::uint8_t pad) {
    // Looks one character past the field's size, just enough to notice text that is too long
    // without scanning all of it.
    const std::size_t n = strnlen(in, static_cast<std::size_t>(f.units1) + 1);
    const std::size_t kept = n > f.length ? f.length : n;
    std::memset(p, pad, f.length);
    std::memcpy(p, in, kept);
    // Overlong text reports false with its cut form in p; FromLogical then drops that buffer, so
    // cut text does not reach the record.
    return kept == n;
}

bool NumberFromText(const FLDDesc& f, double v, std::uint8_t* p) {
    // Infinity and NaN would print as words, which the field must not hold.
    if (!std::isfinite(v)) return false;
    char buf[64];
    // Right-aligns the number and rounds it to units2 places: length 6 with 2 places turns 3.14159
    // into "  3.14". Unlike Rescale, extra decimals are not a reason to refuse.
    const int n = std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(f.length),
                                static_cast<int>(f.units2), v);
    // snprintf returns the full length needed even if it had to cut, so a number too wide for the
    // field shows up here. The minimum width makes any accepted result exactly f.length long.
    if (n < 0 || n > f.length) return false;
    std::memcpy(p, buf, f.length);
    return true;
}
double NumberOfText(const FLDDesc& f, const std::uint8_t* p) {
    char buf[64] = {};
    // At most 63 bytes are copied, so the zero-filled buffer always ends in the terminator strtod
    // needs; the field itself has none.
    std::memcpy(buf, p, f.length < sizeof buf - 1 ? f.length : sizeof buf - 1);
    return std::strtod(buf, nullptr);
}

bool DateFromText(std::int32_t date, std::uint8_t* p) {
    int y;
    unsigned m, d;
    if (!DecodeDate(date, y, m, d)) return false;
    char buf[16];
    // Year, month and day with leading zeros, such as 20240305, make text order the same as date
    // order.
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", y, m, d);
    std::memcpy(p, buf, 8);
    return true;
}
// Gives 0, the date that FromLogical stores as blank, both for a character that is not a digit and
// for digits that name no real day.
std::int32_t DateOfText(const std::uint8_t* p) {
    unsigned v[3] = {};
    const int widths[3] = {4, 2, 2};
    int at = 0;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < widths[k]; ++i, ++at) {
            if (p[at] < '0' || p[at] > '9') return 0;
            v[k] = v[k] * 10 + (p[at] - '0');
        }
    std::int32_t date = 0;
    return EncodeDate(static_cast<int>(v[0]), v[1], v[2], date) ? date : 0;
}

// Integers kept with the sign bit flipped; the value whose form is all zeros cannot be held.
template <typename T> bool KeyIntFrom(T v, std::uint8_t* p) {
    // The refused value is the lowest of the type: -32768 or -2147483648 flips to all zeros, which
    // would read back as blank. The bytes are written even then, so the caller must heed the
    // result.
    if constexpr (sizeof(T) == 2) {
        const auto u = static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) ^ 0x8000);
        p[0] = static_cast<std::uint8_t>(u >> 8), p[1] = static_cast<std::uint8_t>(u);
        return u != 0;
    } else {
        const std::uint32_t u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
        PutKey32(p, u);
        return u != 0;
    }
}

// Expects p to be a scratch buffer, since some cases write bytes before returning false. BCD does
// not come this way; FromLogical sends it to SelvaneBcdFrom.
bool FromLogicalValue(const FLDDesc& f, const void* v, std::uint8_t* p) {
    switch (f.type) {
    case 0x101:
        return TextFrom(f, static_cast<const char*>(v), p, 0);
    case 0x201:
    case 0x207:
    case 0x301:
        return TextFrom(f, static_cast<const char*>(v), p, ' ');
    case 0x102:
    case 0x10B:
    case 0x10D:
    case 0x10F:
        return KeyIntFrom(LoadBytes<std::int32_t>(v), p);
    case 0x103:
        return KeyIntFrom(LoadBytes<std::int16_t>(v), p);
    case 0x105:
    case 0x10C:
    case 0x10E: {
        const double d = LoadBytes<double>(v);
        PutKeyDouble(p, d);
        // NaN has no place in value order, and one with all its bits set would be stored as the
        // zeros of a blank.
        return !std::isnan(d);
    }
    case 0x110:
        std::memcpy(p, v, f.length);
        return true;
    case 0x112:
        // False is kept as 80 rather than 0, so it stays distinct from a blank field.
        p[0] = LoadBytes<std::uint32_t>(v) ? 0x81 : 0x80;
        return true;
    case 0x202:
    case 0x206:
    case 0x302:
        return NumberFromText(f, LoadBytes<double>(v), p);
    case 0x204:
    case 0x303:
        return DateFromText(LoadBytes<std::int32_t>(v), p);
    case 0x205:
        p[0] = LoadBytes<std::uint32_t>(v) ? 'T' : 'F';
        return true;
    default:
        std::memcpy(p, v, f.length);
        return true; // BLOB references
    }
}

// Needs a field that is not blank and an output already cleared, as ToLogical provides; the text
// cases depend on those zeros to end the string.
void ToLogicalValue(const FLDDesc& f, const std::uint8_t* p, void* v) {
    switch (f.type) {
    case 0x101:
        // Zero padding already ends a short string; a full-length one is ended by the cleared byte
        // after it.
        std::memcpy(v, p, f.length);
        break;
    case 0x201:
    case 0x207:
    case 0x301:
        TextTo(f, p, static_cast<char*>(v));
        break;
    case 0x102:
    case 0x10B:
    case 0x10D:
    case 0x10F:
        StoreBytes(v, SelvaneInt32(p));
        break;
    case 0x103:
        StoreBytes(v, SelvaneInt16(p));
        break;
    case 0x105:
    case 0x10C:
    case 0x10E:
        StoreBytes(v, GetKeyDouble(p));
        break;
    case 0x110:
        std::memcpy(v, p, f.length);
        break;
    case 0x111:
        SelvaneBcdTo(f, p, *static_cast<BcdValue*>(v));
        break;
    case 0x112:
        StoreBytes(v, std::uint32_t{p[0] == 0x81});
        break;
    case 0x202:
    case 0x206:
    case 0x302:
        StoreBytes(v, NumberOfText(f, p));
        break;
    case 0x204:
    case 0x303:
        StoreBytes(v, DateOfText(p));
        break;
    case 0x205:
        // Either case of the letter is accepted on reading, though FromLogicalValue writes only
        // the capital; other bytes read as false.
        StoreBytes(v, std::uint32_t{p[0] == 'T' || p[0] == 't'});
        break;
    default:
        std::memcpy(v, p, f.length);
        break; // BLOB references
    }
}

} // namespace

// The logical length of a value of this descriptor.
std::size_t LogicalLength(const FLDDesc& d) {
    switch (d.type) {
    case FLD_ZSTRING:
        // Room for the terminator; negative units count as zero, so the result is at least 1.
        return static_cast<std::size_t>(std::max<int>(d.units1, 0)) + 1;
    case FLD_INT16:
    case FLD_UINT16:
        return 2;
    case FLD_DATE:
    case FLD_BOOL:
    case FLD_INT32:
    case FLD_UINT32:
    case FLD_TIME:
        return 4;
    case FLD_FLOAT:
    case FLD_TIMESTAMP:
        return 8;
    case FLD_BCD:
        return sizeof(BcdValue);
    case FLD_BYTES:
        return static_cast<std::size_t>(std::max<int>(d.units1, 0));
    case FLD_BLOB:
        // A BLOB adds nothing to the logical record, yet ToLogical still hands out its reference
        // bytes and takes their count from the physical length.
        return 0;
    case FLD_VARBYTES:
        return static_cast<std::size_t>(std::max<int>(d.units1, 0)) + 2;
    default:
        return d.length;
    }
}

std::uint16_t FirstFieldOffset(std::uint16_t driver) {
    return driver == DRIVER_KOREX ? 1 : 0;
}

std::uint8_t BlankByte(std::uint16_t driver) {
    return driver == DRIVER_SELVANE ? 0 : ' ';
}

DBIResult CompletePhysical(std::uint16_t driver, FLDDesc& f) {
    const TypeInfo* t = TypeInfoOf(f.type);
    // Each check comes before the first change to f, so a refused descriptor is left as it was.
    if (!t || (f.type >> 8) != driver) return DBIERR_INVALIDXLATION;
    if (t->maxUnits1 && (f.units1 < t->minUnits1 || f.units1 > t->maxUnits1))
        return DBIERR_INVALIDPARAM;
    const bool korexNumber = t->code == 0x202 || t->code == 0x206;
    if (t->code == 0x111 && (f.units2 < 0 || f.units2 > f.units1)) return DBIERR_INVALIDPARAM;
    // Places need a digit and the point beside them: a width of 10 allows 8 places, and a width of
    // 20 stops at 15. Zero places are fine at any width.
    if (korexNumber &&
        (f.units2 < 0 || (f.units2 && f.units2 > std::min<int>(f.units1 - 2, kKorexMaxPlaces))))
        return DBIERR_INVALIDPARAM;
    // Units that mean nothing for the type are cleared here and in the next step, so leftovers
    // cannot make two equal fields differ in SamePhysicalForm.
    if (t->code != 0x111 && !korexNumber) f.units2 = 0;
    if (!t->maxUnits1) f.units1 = 0;
    f.length = t->fixedLength ? t->fixedLength : static_cast<std::uint16_t>(f.units1);
    // KOREX's BLOB type serves two subtypes: an OLE one is kept and any other becomes binary. The
    // remaining types take theirs from the table.
    if (f.type == 0x208 && f.subType != FLDST_KOREXOLE)
        f.subType = FLDST_KOREXBINARY;
    else if (f.type != 0x208)
        f.subType = t->subType;
    return DBIERR_NONE;
}

void MakeLogicalView(FLDDesc& l) {
    const std::uint16_t physical = l.type;
    const TypeInfo* t = TypeInfoOf(physical);
    // Must be given a physical descriptor: a code that is not in the table turns into plain bytes,
    // so running this on a finished view would spoil it.
    l.type = t ? t->logical : FLD_BYTES;
    if (l.type == FLD_FLOAT && physical >= 0x200) l.units1 = l.units2 = 0;
    if (l.type == FLD_ZSTRING) l.units2 = 0;
    if (l.type != FLD_ZSTRING && l.type != FLD_BYTES && l.type != FLD_BCD) l.units1 = l.units2 = 0;
    // Comes last because the length depends on the type and units settled above.
    l.length = static_cast<std::uint16_t>(LogicalLength(l));
}

FLDDesc LogicalViewOf(const FLDDesc& physical) {
    FLDDesc l = physical;
    MakeLogicalView(l);
    return l;
}

bool SamePhysicalForm(const FLDDesc& a, const FLDDesc& b) {
    return a.type == b.type && a.subType == b.subType && a.length == b.length &&
           a.units1 == b.units1 && a.units2 == b.units2 && LogicalViewOf(a).type != FLD_BLOB;
}

DBIResult PhysicalFor(std::uint16_t driver, const FLDDesc& logical, FLDDesc& p) {
    p = logical;
    p.units1 = logical.units1;
    p.units2 = logical.units2;
    // A negative argument leaves the units taken from the logical descriptor. CompletePhysical has
    // the final word, so units still out of range come back as an error.
    auto pick = [&](std::uint16_t code, std::int16_t u1 = -1, std::int16_t u2 = -1) {
        p.type = code;
        if (u1 >= 0) p.units1 = u1;
        if (u2 >= 0) p.units2 = u2;
        return CompletePhysical(driver, p);
    };
    const std::uint16_t st = logical.subType;
    if (driver == DRIVER_SELVANE) {
        switch (logical.type) {
        case FLD_ZSTRING:
            // Longer text is narrowed to 255 characters here, whereas byte fields over 255 are
            // refused, since their units go through uncut.
            return pick(0x101, logical.units1 > 255 ? 255 : logical.units1);
        case FLD_DATE:
            return pick(0x102);
        case FLD_INT16:
            return pick(0x103);
        case FLD_INT32:
            return pick(st == FLDST_AUTOINC ? 0x10F : 0x10B);
        case FLD_UINT16:
            // SHORT is signed and ends at 32767, so an unsigned 16-bit number needs the 4-byte
            // type.
            return pick(0x10B);
        case FLD_FLOAT:
            return pick(st == FLDST_MONEY ? 0x10C : 0x105);
        case FLD_UINT32:
        case FLD_FLOATIEEE:
            // LONG ends at 2147483647; a double holds each unsigned 32-bit number exactly.
            return pick(0x105);
        case FLD_TIME:
            return pick(0x10D);
        case FLD_TIMESTAMP:
            return pick(0x10E);
        case FLD_BCD:
            // Only the digits are capped, not the places: 40 digits with 35 places become 32 with
            // 35, which CompletePhysical refuses.
            return pick(0x111, logical.units1 > 32 ? 32 : logical.units1);
        case FLD_BOOL:
            return pick(0x112);
        case FLD_BYTES:
        case FLD_VARBYTES:
            return pick(0x110);
        case FLD_BLOB:
            switch (st) {
            case FLDST_BINARY:
            case FLDST_KOREXBINARY:
                return pick(0x107);
            case FLDST_FMTMEMO:
                return pick(0x108);
            case FLDST_OLEOBJ:
            case FLDST_KOREXOLE:
                return pick(0x109);
            case FLDST_GRAPHIC:
                return pick(0x10A);
            default:
                return pick(0x106);
            }
        default:
            return DBIERR_INVALIDXLATION;
        }
    }
    if (driver == DRIVER_KOREX) {
        switch (logical.type) {
        case FLD_ZSTRING:
            return pick(0x201, logical.units1 > 254 ? 254 : logical.units1);
        case FLD_DATE:
            return pick(0x204);
        case FLD_BOOL:
            return pick(0x205);
        case FLD_INT16:
            // Six characters are the width of -32768; the 11 used for 32-bit integers fit
            // -2147483648.
            return pick(0x202, 6, 0);
        case FLD_INT32:
            return st == FLDST_AUTOINC ? DBIERR_INVALIDXLATION : pick(0x202, 11, 0);
        case FLD_FLOAT:
            return pick(0x206, 20, 4);
        case FLD_BCD:
            return pick(0x202, logical.units1 > 20 ? 20 : logical.units1);
        case FLD_BLOB:
            return st == FLDST_MEMO ? pick(0x203) : pick(0x208);
        default:
            return DBIERR_INVALIDXLATION;
        }
    }
    // Any driver other than SELVANE and KOREX arrives here; if it is not RODAVADU either,
    // CompletePhysical rejects the code picked.
    switch (logical.type) {
    case FLD_ZSTRING:
        return pick(0x301, logical.units1 > 255 ? 255 : logical.units1);
    case FLD_DATE:
        return pick(0x303);
    case FLD_INT16:
    case FLD_INT32:
    case FLD_FLOAT:
        return pick(0x302, 20, 0);
    default:
        return DBIERR_INVALIDXLATION;
    }
}

bool IsBlank(std::uint16_t driver, const FLDDesc& f, const std::uint8_t* record) {
    const std::uint8_t* p = record + f.offset;
    // Byte 0 carries the places and does not count towards blankness; the sign byte after it is
    // nonzero in every value SelvaneBcdFrom writes.
    if (f.type == 0x111) {
        for (unsigned i = 1; i < f.length; ++i)
            if (p[i]) return false;
        return true;
    }
    const std::uint8_t b = BlankByte(driver);
    for (unsigned i = 0; i < f.length; ++i)
        if (p[i] != b) return false;
    return true;
}

void SetBlank(std::uint16_t driver, const FLDDesc& f, std::uint8_t* record) {
    std::memset(record + f.offset, BlankByte(driver), f.length);
}

void ToLogical(const FLDDesc& f, const std::uint8_t* record, void* value) {
    const FLDDesc l = LogicalViewOf(f);
    // The logical length of a BLOB is 0, so its reference is cleared by physical length. Clearing
    // first also gives blanks their zeros and text its terminator.
    std::memset(value, 0, l.type == FLD_BLOB ? f.length : l.length);
    if (IsBlank(static_cast<std::uint16_t>(f.type >> 8), f, record)) return;
    ToLogicalValue(f, record + f.offset, value);
}

// Skips the blank test that ToLogical makes: a blank LONG would come out as -2147483648, so call
// IsBlank first.
bool SelvaneNumberOf(const FLDDesc& f, const std::uint8_t* record, double& value) {
    const std::uint8_t* p = record + f.offset;
    switch (f.type) {
    case 0x102:
    case 0x10B:
    case 0x10F:
        value = SelvaneInt32(p);
        return true;
    case 0x10D: // a time of day counts its milliseconds unsigned
        value = static_cast<std::uint32_t>(SelvaneInt32(p));
        return true;
    case 0x103:
        value = SelvaneInt16(p);
        return true;
    case 0x105:
    case 0x10C:
    case 0x10E:
        value = GetKeyDouble(p);
        return true;
    default:
        return false;
    }
}

// Checks only the range of the logical type. Whether the value fits this field's width or places
// is found later, during encoding.
bool HoldsLogicalValue(const FLDDesc& f, const void* v) {
    switch (LogicalViewOf(f).type) {
    case FLD_DATE:
        return ValidDate(LoadBytes<std::int32_t>(v));
    case FLD_TIME:
        return ValidTime(LoadBytes<std::uint32_t>(v));
    case FLD_TIMESTAMP:
        return ValidTimeStamp(LoadBytes<double>(v));
    case FLD_FLOAT:
        return !std::isnan(LoadBytes<double>(v));
    case FLD_BCD:
        return WellFormedBcd(*static_cast<const BcdValue*>(v));
    default:
        return true;
    }
}

bool FromLogical(const FLDDesc& f, const void* value, std::uint8_t* record) {
    std::array<std::uint8_t, kMaxFieldLength> bytes{};
    // The length test protects the scratch array, as a descriptor might not have passed through
    // CompletePhysical.
    if (f.length > bytes.size() || !HoldsLogicalValue(f, value)) return false;
    const std::uint16_t type = LogicalViewOf(f).type;
    // Zero means no value for a date or time stamp. A time of 0 is not included, because midnight
    // is a real value and is stored as 80 00 00 00.
    if ((type == FLD_DATE && LoadBytes<std::int32_t>(value) == 0) ||
        (type == FLD_TIMESTAMP && LoadBytes<double>(value) == 0)) {
        SetBlank(static_cast<std::uint16_t>(f.type >> 8), f, record); // no value
        return true;
    }
    const bool held = f.type == 0x111
                          ? SelvaneBcdFrom(f, *static_cast<const BcdValue*>(value), bytes.data())
                          : FromLogicalValue(f, value, bytes.data());
    // The only write of an encoded value to the record, made once the whole encoding has
    // succeeded.
    if (held) std::memcpy(record + f.offset, bytes.data(), f.length);
    return held;
}

const char* DesktopTypeName(std::uint16_t driver) {
    static const char* const kNames[] = {"SELVANE", "KOREX", "RODAVADU"};
    // The names are indexed by driver number less one; any other number gives an empty name, not
    // null, so callers can compare it directly.
    return driver >= DRIVER_SELVANE && driver <= DRIVER_RODAVADU ? kNames[driver - 1] : "";
}

std::uint16_t DesktopDriverNumber(const char* name) {
    // A null name matches nothing and ends as 0, the same answer as an unknown one.
    for (std::uint16_t n = DRIVER_SELVANE; n <= DRIVER_RODAVADU; ++n)
        if (name && EqualsNoCase(DesktopTypeName(n), name)) return n;
    return 0;
}

std::vector<FLDType> DesktopFieldTypes(std::uint16_t driver) {
    std::vector<FLDType> out;
    for (const TypeInfo& t : kTypes) {
        if ((t.code >> 8) != driver) continue;
        FLDType r{};
        // Numbers start at 1 within each driver and are not positions in the whole table.
        r.number = static_cast<std::uint16_t>(out.size() + 1);
        CopyText(r.name, sizeof r.name, t.name);
        r.nativeType = t.code;
        r.logicalType = t.logical;
        r.subType = t.subType;
        r.minUnits1 = static_cast<std::uint16_t>(t.minUnits1);
        r.maxUnits1 = static_cast<std::uint16_t>(t.maxUnits1);
        const bool scaled = t.code == 0x111 || t.code == 0x202 || t.code == 0x206;
        r.maxUnits2 = static_cast<std::uint16_t>(t.code == 0x111 ? t.maxUnits1 // places
                                                 : scaled        ? kKorexMaxPlaces
                                                                 : 0);
        // For a fixed-length type this is the length of the whole field, so it must not be
        // multiplied by the units; BCD gives 18 for any number of digits.
        r.lengthPerUnit = t.fixedLength ? t.fixedLength : 1;
        r.flags[8] = 1; // preferred: every desktop type is its logical type's own
        out.push_back(r);
    }
    return out;
}

} // namespace ulx

namespace {

using namespace ulx;

// KOREX keeps field names upper-case and at most 10 characters long.
void KorexName(char* name) {
    // The buffer must hold at least 11 bytes. CUSTOMER_NAME ends up as CUSTOMER_N, and only the
    // letters a to z are raised.
    name[10] = '\0';
    for (char* p = name; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

// Codes from 0x100 up are physical already and are only checked, so one of another driver is
// refused; lower codes are logical and get a matching type.
DBIResult ToPhysical(std::uint16_t driver, const FLDDesc& in, FLDDesc& out) {
    if (in.type >= 0x100) {
        out = in;
        return CompletePhysical(driver, out);
    }
    return PhysicalFor(driver, in, out);
}

} // namespace

ULX_CORE(DBIResult)
DbiTranslateRecordStructure(const char* srcDriver, std::uint16_t count, const FLDDesc* src,
                            const char* dstDriver, const char*, FLDDesc* dst, std::uint32_t) try {
    if (!src || !dst || count == 0) return DBIERR_INVALIDPARAM;
    // A null or empty driver name stands for the logical form on that side; a name that is given
    // but unknown is an error.
    const bool fromNone = !srcDriver || !*srcDriver, toNone = !dstDriver || !*dstDriver;
    const std::uint16_t from = fromNone ? 0 : DesktopDriverNumber(srcDriver);
    const std::uint16_t to = toNone ? 0 : DesktopDriverNumber(dstDriver);
    if ((!fromNone && !from) || (!toNone && !to)) return DBIERR_NOTSUPPORTED;
    // Each descriptor is worked on in its place of the answer, which reaches dst only whole.
    std::vector<FLDDesc> out(src, src + count);
    std::uint16_t at = to ? FirstFieldOffset(to) : 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        FLDDesc& f = out[i]; // first its logical view, then what the destination makes of it
        // Physical codes need a source driver to interpret them.
        if (fromNone && to && f.type >= 0x100) return DBIERR_NOTSUPPORTED;
        if (from) {
            if (DBIResult rc = CompletePhysical(from, f)) return rc;
            // Within one driver the physical type is kept. Going through the logical view would
            // turn a KOREX NUMERIC of 8 with 2 places into a FLOAT of 20 with 4.
            if (from != to) f = LogicalViewOf(f);
        }
        if (to) {
            // A separate copy, because ToPhysical overwrites f while still reading its source.
            const FLDDesc logical = f;
            if (DBIResult rc = ToPhysical(to, logical, f)) return rc;
            std::memcpy(f.name, src[i].name, sizeof f.name);
            f.name[sizeof f.name - 1] = '\0';
            if (to == DRIVER_KOREX) KorexName(f.name);
        } else {
            f.length = static_cast<std::uint16_t>(LogicalLength(f));
        }
        f.number = static_cast<std::uint16_t>(i + 1);
        // Fields are packed without gaps: for KOREX, a DATE followed by a NUMERIC of 6 get offsets
        // 1 and 9.
        f.offset = at;
        f.nullOffset = 0;
        at = static_cast<std::uint16_t>(at + f.length);
    }
    // Reached only when every field has translated, so an error leaves dst untouched. Since the
    // work was done on a copy, src and dst may be the same array.
    std::memcpy(dst, out.data(), count * sizeof(FLDDesc));
    return DBIERR_NONE;
} catch (...) {
    // Turns an exception, such as a failed allocation of the vector, into a result code so that
    // none leaves the exported function.
    return ExportFault();
}
