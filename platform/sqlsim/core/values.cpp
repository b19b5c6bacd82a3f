/*
 * Converts SQL column values between the type text of a declaration, the stored value (null,
 * integer, real, text or blob) and the bytes of the wire. A wire-to-wire conversion first tries to
 * keep the bytes as they are, and otherwise decodes them into one neutral value and encodes that
 * for the destination. Stored values go out through the fixed-width writer or, for text, bytes and
 * decimals, through the general append path. Money is held as an integer count of ten-thousandths
 * and a date as a count of 1/300-second ticks from 1900-01-01, so storage and wire differ just in
 * byte layout. Failure is reported as an empty optional, or as -1 with a reason in the
 * wire-to-wire call; there is no shared mutable state.
 */
#include "values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sqlsim {

namespace {

// The cast to unsigned char matters because tolower is undefined for a negative char, which bytes
// above 127 may be.
std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct TypeRow {
    const char* name;
    int token;
    int length; // 0: given in the declaration
};

// Names are in lower case because ParseType lowers the declaration before it compares. timestamp
// and sysname have no token of their own: they borrow the binary and varchar tokens with a fixed
// length of 8 and 30.
constexpr TypeRow kTypes[] = {
    {"char", kTokChar, 0},
    {"varchar", kTokVarchar, 0},
    {"int", kTokInt, 4},
    {"smallint", kTokSmallint, 2},
    {"tinyint", kTokTinyint, 1},
    {"float", kTokFloat, 8},
    {"money", kTokMoney, 8},
    {"text", kTokText, 16},
    {"binary", kTokBinary, 0},
    {"varbinary", kTokVarbinary, 0},
    {"image", kTokImage, 16},
    {"bit", kTokBit, 1},
    {"datetime", kTokDatetime, 8},
    {"real", kTokReal, 4},
    {"smallmoney", kTokSmallmoney, 4},
    {"smalldatetime", kTokSmalldatetime, 4},
    {"decimal", kTokDecimal, 0},
    {"numeric", kTokNumeric, 0},
    {"timestamp", kTokBinary, 8},
    {"sysname", kTokVarchar, 30},
};

// Appends the low bytes of v, lowest first; bytes may be at most 8, the size of the buffer.
// Negative numbers arrive cast to unsigned and keep their two's complement form, so -2 in two
// bytes is FE FF.
void PutLe(std::string& out, std::uint64_t v, int bytes) {
    char le[8];
    for (int i = 0; i < bytes; ++i) le[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out.append(le, static_cast<std::size_t>(bytes));
}

namespace {

// Same layout, written into room the caller provides. The returned count lets FixedWireOf add up
// the halves of a two-part value.
std::size_t PutLe(char* out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return static_cast<std::size_t>(bytes);
}

} // namespace

// The caller checks the length first, as nothing here does. The result is zero-extended, so a
// signed field has to be cast to its own width afterwards: FF FF reads as 65535 and becomes -1
// through int16_t.
std::uint64_t GetLe(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// Decimal numbers as sign, digit string and scale, so that conversions stay exact.
struct Decimal {
    // False for zero, so that there is no "-0" to print or encode.
    bool negative = false;
    std::string digits; // no leading zeros; "" is zero
    // Count of digits after the point. It may exceed the number of digits held: 0.05 at scale 2 is
    // "5".
    int scale = 0;
};

// A negative scale keeps as many decimals as the text has; otherwise the fraction is padded or
// rounded to the scale, half away from zero. "12.345" at scale 2 sees the '5' in third place, cuts
// to "1234" and steps it up to "1235". Exponents are not accepted.
std::optional<Decimal> DecimalFromText(const std::string& text, int scale) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    Decimal d;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
    std::string whole, frac;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) whole += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            frac += text[i++];
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Anything but blanks after the number fails, and so does a text without a digit. ".5" and
    // "5." both pass.
    if (i != text.size() || (whole.empty() && frac.empty())) return std::nullopt;
    if (scale < 0) scale = static_cast<int>(frac.size());
    // Has to be read before the resize below, which cuts off the deciding digit.
    bool roundUp = static_cast<int>(frac.size()) > scale && frac[scale] >= '5';
    frac.resize(scale, '0');
    std::string all = whole + frac;
    // Trailing nines turn to zeros and the carry moves left, growing the number if nothing stops
    // it: "9.99" at scale 1 goes from "99" to "00" to "100", which is 10.0. An empty string, as
    // from ".5" at scale 0, takes the insert branch too and becomes "1".
    if (roundUp) {
        int k = static_cast<int>(all.size()) - 1;
        for (; k >= 0 && all[k] == '9'; --k) all[k] = '0';
        if (k < 0)
            all.insert(all.begin(), '1');
        else
            ++all[k];
    }
    // If the string holds just zeros the search gives npos; min turns that into the full size, and
    // the result is the empty string that stands for zero.
    all.erase(0, std::min(all.find_first_not_of('0'), all.size()));
    d.digits = all;
    d.scale = scale;
    if (d.digits.empty()) d.negative = false;
    return d;
}

// Pads on the left until one digit stands before the point: "5" at scale 2 becomes "005" and
// prints as "0.05". Zero at scale 0 is padded from "" to "0" in the same way.
std::string DecimalText(const Decimal& d) {
    std::string digits = d.digits;
    if (static_cast<int>(digits.size()) <= d.scale)
        digits.insert(0, d.scale + 1 - digits.size(), '0');
    std::string out = d.negative ? "-" : "";
    out += digits.substr(0, digits.size() - d.scale);
    if (d.scale > 0) out += "." + digits.substr(digits.size() - d.scale);
    return out;
}

// Three header bytes plus a magnitude of 32 or 16 bytes. The size depends on the dialect alone,
// not on the precision.
int DecimalRecordSize(bool sybase) {
    return sybase ? 35 : 19;
}

// precision, scale, sign (1 positive), magnitude little-endian.
std::optional<std::string> DecimalRecord(const Decimal& d, int precision, bool sybase) {
    // Negative when the digits are fewer than the scale, as for 0.05 with 1 - 2 = -1. It is
    // clamped to 0 below, so that value needs a precision of 2, the scale itself.
    int whole = static_cast<int>(d.digits.size()) - d.scale;
    if (std::max(whole, 0) + d.scale > precision) return std::nullopt;
    int size = DecimalRecordSize(sybase);
    std::vector<unsigned char> mag(size - 3, 0);
    // Multiplies the whole magnitude by ten and adds the next digit, carrying from the low byte
    // up. "300" goes 3, 30, 300 and ends as 2C 01.
    for (char c : d.digits) {
        unsigned carry = static_cast<unsigned>(c - '0');
        for (auto& b : mag) {
            unsigned v = b * 10u + carry;
            b = static_cast<unsigned char>(v & 0xFF);
            carry = v >> 8;
        }
        // A carry left after the highest byte means the number is too large for the magnitude
        // field.
        if (carry) return std::nullopt;
    }
    std::string out;
    out.push_back(static_cast<char>(precision));
    out.push_back(static_cast<char>(d.scale));
    out.push_back(d.negative ? 0 : 1);
    out.append(mag.begin(), mag.end());
    return out;
}

// The precision byte is not used; scale and sign come from the header and the digits from the
// magnitude, however many bytes follow.
std::optional<Decimal> DecimalOfRecord(std::string_view rec) {
    if (rec.size() < 3) return std::nullopt;
    std::vector<unsigned char> mag(rec.begin() + 3, rec.end());
    std::string digits;
    auto nonzero = [&] { return std::any_of(mag.begin(), mag.end(), [](auto b) { return b; }); };
    // Long division by ten from the highest byte down. The remainder of each pass is the next
    // digit from the right, so it goes in at the front: 2C 01 yields 0, 0, 3 and so "300".
    while (nonzero()) {
        unsigned rem = 0;
        for (auto it = mag.rbegin(); it != mag.rend(); ++it) {
            // The remainder is below 10, so v is at most 9 * 256 + 255 and its tenth still fits a
            // byte.
            unsigned v = (rem << 8) | *it;
            *it = static_cast<unsigned char>(v / 10);
            rem = v % 10;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + rem));
    }
    Decimal d;
    d.digits = digits;
    d.scale = static_cast<unsigned char>(rec[1]);
    d.negative = rec[2] == 0 && !digits.empty();
    return d;
}

// With 17 significant digits a double reads back unchanged, and with 9 a float does. The price is
// that 0.1 prints as 0.10000000000000001.
std::string DoubleText(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

// A value between two wire forms.
struct Generic {
    // Selects which of the fields below holds the value; the others keep their defaults.
    enum Kind { kNumber, kInteger, kMoney, kDate, kText, kBytes, kDec } kind = kText;
    double number = 0;
    std::int64_t integer = 0; // Integer, Money (scaled), Date (stored form)
    std::string text;         // Text, Bytes
    Decimal dec;
    // Lets TextOf tell sources of one kind apart, such as a real from a float, which print with
    // different digit counts.
    int srcToken = 0;
};

// Reads one value from the front of src. Fixed-width types need their full width and ignore bytes
// after it; text and bytes take everything, even nothing. An unknown token or a short input gives
// nullopt.
std::optional<Generic> Decode(int token, std::string_view src, bool sybase) {
    Generic g;
    g.srcToken = token;
    auto need = [&](std::size_t n) { return src.size() >= n; };
    switch (token) {
    case kTokChar:
    case kTokVarchar:
    case kTokText:
        g.kind = Generic::kText;
        g.text = src;
        return g;
    case kTokBinary:
    case kTokVarbinary:
    case kTokImage:
        g.kind = Generic::kBytes;
        g.text = src;
        return g;
    case kTokInt:
        if (!need(4)) return std::nullopt;
        g.kind = Generic::kInteger;
        // The cast to 32 bits comes before the widening to 64, which restores the sign: FF FF FF
        // FF becomes -1 and not 4294967295.
        g.integer = static_cast<std::int32_t>(GetLe(src, 0, 4));
        return g;
    case kTokSmallint:
        if (!need(2)) return std::nullopt;
        g.kind = Generic::kInteger;
        g.integer = static_cast<std::int16_t>(GetLe(src, 0, 2));
        return g;
    case kTokTinyint:
    case kTokBit:
        if (!need(1)) return std::nullopt;
        g.kind = Generic::kInteger;
        g.integer = static_cast<unsigned char>(src[0]);
        return g;
    case kTokFloat: {
        if (!need(8)) return std::nullopt;
        g.kind = Generic::kNumber;
        // Copied rather than cast because the bytes in src need not be aligned. The wire order is
        // taken to be that of the host.
        std::memcpy(&g.number, src.data(), 8);
        return g;
    }
    case kTokReal: {
        if (!need(4)) return std::nullopt;
        float f;
        std::memcpy(&f, src.data(), 4);
        g.kind = Generic::kNumber;
        g.number = f;
        return g;
    }
    case kTokMoney:
        if (!need(8)) return std::nullopt;
        g.kind = Generic::kMoney;
        // The high half comes first although each half is little-endian. 1.0000 is the count
        // 10000, on the wire 00 00 00 00 10 27 00 00.
        g.integer = static_cast<std::int64_t>((GetLe(src, 0, 4) << 32) | GetLe(src, 4, 4));
        return g;
    case kTokSmallmoney:
        if (!need(4)) return std::nullopt;
        g.kind = Generic::kMoney;
        g.integer = static_cast<std::int32_t>(GetLe(src, 0, 4));
        return g;
    case kTokDatetime:
        if (!need(8)) return std::nullopt;
        g.kind = Generic::kDate;
        // A signed day number, so dates before 1900 are negative, followed by the ticks since that
        // day's midnight.
        g.integer = static_cast<std::int32_t>(GetLe(src, 0, 4)) * kTicksPerDay +
                    static_cast<std::int64_t>(GetLe(src, 4, 4));
        return g;
    case kTokSmalldatetime:
        if (!need(4)) return std::nullopt;
        g.kind = Generic::kDate;
        // Days are unsigned here and the second field counts minutes; a minute is 60 * 300 = 18000
        // ticks.
        g.integer = static_cast<std::int64_t>(GetLe(src, 0, 2)) * kTicksPerDay +
                    static_cast<std::int64_t>(GetLe(src, 2, 2)) * 18000;
        return g;
    case kTokDecimal:
    case kTokNumeric:
    case kTokDecimalOld:
    case kTokNumericOld: {
        // The dialect fixes the record size, so the same token needs 35 bytes under one dialect
        // and 19 under the other.
        if (static_cast<int>(src.size()) < DecimalRecordSize(sybase)) return std::nullopt;
        auto d = DecimalOfRecord(src.substr(0, DecimalRecordSize(sybase)));
        if (!d) return std::nullopt;
        g.kind = Generic::kDec;
        g.dec = *d;
        return g;
    }
    default:
        return std::nullopt;
    }
}

// Gives the value as a double, in whole units: a money count is divided by 10000. Dates and bytes
// have no number.
std::optional<double> NumberOf(const Generic& g) {
    switch (g.kind) {
    case Generic::kNumber:
        return g.number;
    case Generic::kInteger:
        return static_cast<double>(g.integer);
    case Generic::kMoney:
        return static_cast<double>(g.integer) / 10000.0;
    case Generic::kDec:
        return std::strtod(DecimalText(g.dec).c_str(), nullptr);
    case Generic::kText: {
        char* end = nullptr;
        std::string t = g.text;
        // Unlike DecimalFromText this takes exponents. Blanks may follow the number, so "12 " is
        // 12 while "12x" fails.
        double v = std::strtod(t.c_str(), &end);
        while (end && *end == ' ') ++end;
        if (t.empty() || !end || *end) return std::nullopt;
        return v;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::string> TextOf(const Generic& g) {
    switch (g.kind) {
    case Generic::kText:
        return g.text;
    case Generic::kBytes:
        // Bytes become bare hex digits without a prefix.
        return HexOf(g.text);
    case Generic::kInteger:
        return std::to_string(g.integer);
    case Generic::kNumber:
        return DoubleText(g.number, g.srcToken == kTokReal ? 9 : 17);
    case Generic::kMoney:
        return FormatMoney(g.integer);
    case Generic::kDate:
        return FormatDatetime(g.srcToken == kTokSmalldatetime ? RoundToMinute(g.integer)
                                                              : g.integer);
    case Generic::kDec:
        return DecimalText(g.dec);
    }
    return std::nullopt;
}

// Decimals and texts stay digit strings throughout and are rounded exactly; the remaining kinds
// pass through double. A negative scale asks for the scale to be derived from the value.
std::optional<Decimal> DecimalOf(const Generic& g, int scale) {
    if (g.kind == Generic::kDec) return DecimalFromText(DecimalText(g.dec), scale);
    if (g.kind == Generic::kText) return DecimalFromText(g.text, scale);
    auto n = NumberOf(g);
    // Infinity and NaN would print as letters, not digits.
    if (!n || !std::isfinite(*n)) return std::nullopt;
    // Large enough for the widest double: 309 digits before the point, a sign, the point and 38
    // decimals.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", scale < 0 ? 6 : std::min(scale, 38), *n);
    std::string t = buf;
    // Six decimals were printed, and the trailing zeros are dropped to find the real scale:
    // "2.500000" becomes "2.5", and "3.000000" becomes "3." and then "3".
    if (scale < 0 && t.find('.') != std::string::npos) {
        t.erase(t.find_last_not_of('0') + 1);
        if (t.back() == '.') t.pop_back();
    }
    return DecimalFromText(t, scale);
}

// Builds the destination's bytes, or nullopt when the kind does not fit the type or the value is
// out of range; FailureOf works out which. dstHead may point to a wanted precision and scale and
// is read just for decimals.
std::optional<std::string> Encode(const Generic& g, int token, const unsigned char* dstHead,
                                  bool sybase) {
    std::string out;
    auto integer = [&](std::int64_t lo, std::int64_t hi, int bytes) -> std::optional<std::string> {
        std::optional<double> n = NumberOf(g);
        if (!n) return std::nullopt;
        // Money loses its fraction before the range test, other kinds after it. So money 255.9
        // fits a tinyint as 255, while a float of 255.9 is over the limit.
        double v = g.kind == Generic::kMoney ? std::trunc(*n) : *n;
        // Written as a negated "within range" so that NaN, which fails both comparisons, is
        // refused before the cast to integer.
        if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi))) return std::nullopt;
        PutLe(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), bytes);
        return out;
    };
    switch (token) {
    case kTokChar:
    case kTokVarchar:
    case kTokText:
        return TextOf(g);
    case kTokBinary:
    case kTokVarbinary:
    case kTokImage:
        // Nothing but bytes converts to a binary type.
        if (g.kind != Generic::kBytes) return std::nullopt;
        return g.text;
    case kTokInt:
        return integer(INT32_MIN, INT32_MAX, 4);
    case kTokSmallint:
        return integer(INT16_MIN, INT16_MAX, 2);
    case kTokTinyint:
        return integer(0, 255, 1);
    case kTokBit: {
        auto n = NumberOf(g);
        if (!n) return std::nullopt;
        // Every nonzero number becomes 1, be it 0.5 or -3.
        out.push_back(*n != 0 ? 1 : 0);
        return out;
    }
    case kTokFloat: {
        auto n = NumberOf(g);
        if (!n) return std::nullopt;
        out.resize(8);
        std::memcpy(out.data(), &*n, 8);
        return out;
    }
    case kTokReal: {
        auto n = NumberOf(g);
        // The range is tested first because casting a double beyond the range of float is
        // undefined.
        if (!n || std::fabs(*n) > 3.402823466e38) return std::nullopt;
        float f = static_cast<float>(*n);
        out.resize(4);
        std::memcpy(out.data(), &f, 4);
        return out;
    }
    case kTokMoney:
    case kTokSmallmoney: {
        // Takes the most exact road open: a money count as it is, a text digit by digit, the rest
        // through double. The bound of 9.2e14 keeps the product with 10000 inside 64 bits before
        // llround; 2.5 gives 25000.
        std::optional<std::int64_t> scaled;
        if (g.kind == Generic::kMoney)
            scaled = g.integer;
        else if (g.kind == Generic::kText)
            scaled = ParseMoney(g.text);
        else if (auto n = NumberOf(g); n && std::fabs(*n) < 9.2e14)
            scaled = std::llround(*n * 10000.0);
        if (!scaled) return std::nullopt;
        // The small form is the same count in 32 bits, so it ends at 214748.3647.
        if (token == kTokSmallmoney) {
            if (*scaled < INT32_MIN || *scaled > INT32_MAX) return std::nullopt;
            PutLe(out, static_cast<std::uint64_t>(*scaled), 4);
        } else {
            PutLe(out, static_cast<std::uint64_t>(*scaled) >> 32, 4);
            PutLe(out, static_cast<std::uint64_t>(*scaled) & 0xFFFFFFFFu, 4);
        }
        return out;
    }
    case kTokDatetime:
    case kTokSmalldatetime: {
        // Texts are read month first, whatever date order applies elsewhere. FailureOf parses with
        // the same order and has to keep doing so to name the right reason.
        std::optional<std::int64_t> stored;
        if (g.kind == Generic::kDate)
            stored = g.integer;
        else if (g.kind == Generic::kText)
            stored = ParseDatetime(g.text, DateOrder::kMdy);
        if (!stored || !DatetimeInRange(*stored)) return std::nullopt;
        Value v = Value::Integer(*stored);
        SqlType t;
        t.token = token;
        if (token == kTokSmalldatetime) {
            // Rounding comes before the range test because it can move into the next day:
            // 2079-06-06 23:59:45 rounds up to 2079-06-07 and is refused. The days 1900-01-01 to
            // 2079-06-06 are 0 to 65535, just what the two-byte field holds.
            std::int64_t r = RoundToMinute(*stored);
            if (r < 0 || r >= DaysFromCivil(2079, 6, 7) * kTicksPerDay) return std::nullopt;
            v = Value::Integer(r);
        }
        // ToWire splits the ticks into day and time, so the layout is written in one place. It
        // needs no more of the type than its token.
        return ToWire(v, t, sybase);
    }
    case kTokDecimal:
    case kTokNumeric:
    case kTokDecimalOld:
    case kTokNumericOld: {
        int precision = dstHead ? dstHead[0] : 0;
        int scale = dstHead ? dstHead[1] : 0;
        // With no header, or one of zeros, precision and scale are taken from the value itself.
        bool derive = precision == 0 && scale == 0;
        auto d = DecimalOf(g, derive ? -1 : scale);
        if (!d) return std::nullopt;
        if (derive) {
            // Leaves room for a digit before the point even if the value has none: 0.05 has one
            // digit and scale 2 and gets precision 3. 12.5 has three digits and scale 1 and gets 3
            // as well.
            precision = std::max<int>(static_cast<int>(d->digits.size()), d->scale + 1);
            precision = std::max(precision, 1);
        }
        // The precision may come from the caller's buffer, so it is checked against the dialect's
        // maximum before a record is built.
        if (precision > (sybase ? 38 : 28) || d->scale > precision) return std::nullopt;
        return DecimalRecord(*d, precision, sybase);
    }
    default:
        return std::nullopt;
    }
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, which puts the leap day at the end, and grouped in eras of 400 years or 146097 days. For
// 1970-01-01 the year is 1969, era 4, day 135080 of the era: 4 * 146097 + 135080 - 719468 = 0.
int CivilDayCount(int y, int m, int d) {
    // January and February belong to the year that began the March before.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int>(doe) - 719468;
}

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};

bool ValidDate(int y, int m, int d) {
    // The month is checked here before it indexes the table below.
    if (m < 1 || m > 12 || d < 1 || y < 1 || y > 9999) return false;
    static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The bool adds one day to February in a leap year.
    return d <= kLen[m - 1] + (m == 2 && leap);
}

// Decides by the number of digits written, not by the value: "49" is 2049 and "50" is 1950, but
// "0050" stays year 50.
int FullYear(int y, std::size_t digits) {
    if (digits > 2) return y;
    return y < 50 ? 2000 + y : 1900 + y;
}

// Parses "hh:mi[:ss[.mmm]][ ]AM|PM" or the 24-hour form into ticks; the rest must be empty.
std::optional<std::int64_t> ParseTime(const std::string& t) {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < t.size() && t[i] == ' ') ++i;
    };
    // Reads up to maxDigits digits and leaves the rest in place, so a surplus digit makes a later
    // step fail. False means there was no digit at all.
    auto number = [&](int& out, std::size_t maxDigits) {
        std::size_t start = i;
        out = 0;
        while (i < t.size() && i - start < maxDigits &&
               std::isdigit(static_cast<unsigned char>(t[i])))
            out = out * 10 + (t[i++] - '0');
        return i > start;
    };
    skip();
    // A date without a time means midnight.
    if (i == t.size()) return 0;
    int h = 0, mi = 0, s = 0, ms = 0;
    if (!number(h, 2)) return std::nullopt;
    bool colon = i < t.size() && t[i] == ':';
    if (colon) {
        ++i;
        if (!number(mi, 2)) return std::nullopt;
        if (i < t.size() && t[i] == ':') {
            ++i;
            if (!number(s, 2)) return std::nullopt;
            if (i < t.size() && (t[i] == '.' || t[i] == ':')) {
                ++i;
                std::size_t start = i;
                if (!number(ms, 3)) return std::nullopt;
                // Digits after the point are a fraction of a second, so short ones are scaled up:
                // ".5" is 500 ms and ".12" is 120 ms. A fourth digit is left over and fails the
                // parse.
                for (std::size_t k = i - start; k < 3; ++k) ms *= 10;
            }
        }
    }
    skip();
    // What is left must be am, pm or nothing. The hour may stand alone just with a suffix: "2pm"
    // and "14:30" are times, "14" is not.
    std::string rest = Lower(t.substr(i));
    if (rest == "am" || rest == "pm") {
        if (h < 1 || h > 12) return std::nullopt;
        // The remainder maps 12 to 0, so 12am is hour 0 and 12pm is hour 12.
        h = h % 12 + (rest == "pm" ? 12 : 0);
    } else if (!rest.empty() || !colon) {
        return std::nullopt;
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    // A second has 300 ticks and milliseconds round to the nearest one: 3 ms gives 1 tick, and 999
    // ms gives 300, a whole second, which the sum carries upward.
    return ((h * 60 + mi) * 60 + s) * 300LL + (ms * 300 + 500) / 1000;
}

// Common end of the date parsers: checks the calendar date, then adds the ticks of the time. The
// narrower range of a datetime is not tested here; DatetimeInRange does that.
std::optional<std::int64_t> Combine(int y, int m, int d, const std::string& time) {
    if (!ValidDate(y, m, d)) return std::nullopt;
    auto ticks = ParseTime(time);
    if (!ticks) return std::nullopt;
    return DaysFromCivil(y, m, d) * kTicksPerDay + *ticks;
}

std::optional<std::int64_t> ParseMonthName(const std::string& t) {
    // Mon dd yyyy [time]
    std::size_t i = 0;
    // Three letters decide the month and the letters after them are skipped, so "Mar" and "March"
    // are the same.
    std::string mon = Lower(t.substr(0, 3));
    int m = 0;
    for (int k = 0; k < 12; ++k)
        if (mon == kMonths[k]) m = k + 1;
    if (!m) return std::nullopt;
    i = 3;
    while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
    // Skips blanks and commas and returns how many digits it read, which FullYear needs. Reading
    // stops at five digits, enough for the caller to notice a year of more than four.
    auto number = [&](int& out) {
        while (i < t.size() && (t[i] == ' ' || t[i] == ',')) ++i;
        std::size_t start = i;
        out = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && i - start < 5)
            out = out * 10 + (t[i++] - '0');
        return i - start;
    };
    int d = 0, y = 0;
    std::size_t dd = number(d);
    if (!dd || dd > 2) return std::nullopt;
    std::size_t yd = number(y);
    if (!yd || yd > 4) return std::nullopt;
    return Combine(FullYear(y, yd), m, d, t.substr(i));
}

// Reads three numbers with two equal separators and then assigns them by the order given. "3/4/24"
// is 4 March 2024 under mdy and 3 April 2024 under dmy.
std::optional<std::int64_t> ParseNumericDate(const std::string& t, DateOrder order) {
    std::size_t i = 0;
    int part[3] = {0, 0, 0};
    std::size_t digits[3] = {0, 0, 0};
    char sep = 0;
    for (int k = 0; k < 3; ++k) {
        std::size_t start = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && i - start < 4)
            part[k] = part[k] * 10 + (t[i++] - '0');
        digits[k] = i - start;
        if (!digits[k]) return std::nullopt;
        if (k < 2) {
            if (i >= t.size() || (t[i] != '/' && t[i] != '-' && t[i] != '.')) return std::nullopt;
            // The second separator must repeat the first, so "3/4-24" fails.
            if (sep && t[i] != sep) return std::nullopt;
            sep = t[i++];
        }
    }
    std::string time = t.substr(i);
    // A time has to be set off by a blank; this also catches a fifth digit in the last number.
    if (!time.empty() && time[0] != ' ') return std::nullopt;
    // Four leading digits with dashes are read as year, month, day, and the order setting is
    // ignored.
    if (digits[0] == 4 && sep == '-') // yyyy-mm-dd hh:mi:ss[.mmm]
        return Combine(part[0], part[1], part[2], time);
    // yi remembers which part was the year, so that its digit count can be looked up for FullYear.
    int y = 0, m = 0, d = 0, yi = 0;
    switch (order) {
    case DateOrder::kMdy:
        m = part[0], d = part[1], y = part[2], yi = 2;
        break;
    case DateOrder::kDmy:
        d = part[0], m = part[1], y = part[2], yi = 2;
        break;
    case DateOrder::kYmd:
        y = part[0], m = part[1], d = part[2], yi = 0;
        break;
    case DateOrder::kYdm:
        y = part[0], d = part[1], m = part[2], yi = 0;
        break;
    case DateOrder::kMyd:
        m = part[0], y = part[1], d = part[2], yi = 1;
        break;
    case DateOrder::kDym:
        d = part[0], y = part[1], m = part[2], yi = 1;
        break;
    }
    return Combine(FullYear(y, digits[yi]), m, d, time);
}

} // namespace

// Text and blobs give the number they start with, or 0 if there is none; null gives 0 too. AsInt
// follows the same rule, so neither reports a failure.
double Value::AsDouble() const {
    switch (kind) {
    case kInt:
        return static_cast<double>(i);
    case kReal:
        return r;
    case kText:
    case kBlob:
        return std::strtod(s.c_str(), nullptr);
    default:
        return 0;
    }
}

std::int64_t Value::AsInt() const {
    switch (kind) {
    case kInt:
        return i;
    case kReal:
        // The cast drops the fraction toward zero, so -2.7 is -2.
        return static_cast<std::int64_t>(r);
    case kText:
    case kBlob:
        // Stops at the first character that is no digit, so "12.7" is 12, and a number too large
        // ends at the 64-bit limit.
        return std::strtoll(s.c_str(), nullptr, 10);
    default:
        return 0;
    }
}

// Null gives an empty text, the same as a text that is empty.
std::string Value::AsText() const {
    switch (kind) {
    case kInt:
        return std::to_string(i);
    case kReal:
        return DoubleText(r, 17);
    case kText:
    case kBlob:
        return s;
    default:
        return {};
    }
}

// Cuts the declaration at the parenthesis, looks the bare name up in kTypes and then reads the
// sizes. An unknown name gives nullopt.
std::optional<SqlType> ParseType(const std::string& declared, bool sybase) {
    std::string d = Lower(declared);
    std::size_t p = d.find('(');
    std::string base = d.substr(0, p);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!base.empty() && base.front() == ' ') base.erase(0, 1);
    // This is the prefix form that DeclaredText writes. It takes effect for char and is ignored
    // for other types.
    bool variable = base.rfind("varying ", 0) == 0;
    if (variable) base.erase(0, 8);
    // Words after the type name, such as a collation, are dropped.
    std::size_t collate = base.find(' ');
    if (collate != std::string::npos) base.resize(collate);
    for (const auto& row : kTypes) {
        if (base != row.name) continue;
        SqlType t;
        t.name = row.name;
        t.token = row.token;
        t.length = row.length;
        t.variable = variable && t.token == kTokChar;
        int a = 0, b = 0;
        // n tells how many sizes were given: "(10,2)" sets both, "(10)" sets a, and no parenthesis
        // sets neither. The blank in the format allows spaces before the comma.
        int n = p == std::string::npos ? 0 : std::sscanf(d.c_str() + p, "(%d ,%d", &a, &b);
        if (t.name == "timestamp" && sybase) t.token = kTokVarbinary;
        // A decimal defaults to precision 18 and scale 0, and its length repeats the precision.
        // Other types without a fixed length default to 1.
        if (t.IsDecimal()) {
            t.precision = n >= 1 ? a : 18;
            t.scale = n >= 2 ? b : 0;
            t.length = t.precision;
        } else if (row.length == 0) {
            t.length = n >= 1 ? a : 1;
        }
        return t;
    }
    return std::nullopt;
}

// Writes a declaration that ParseType reads back. Sizes are added for the types that take them, so
// timestamp and sysname, known by name and not by token, get none.
std::string DeclaredText(const SqlType& t) {
    std::string out = (t.variable ? "varying " : "") + t.name;
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.IsDecimal())
        out += "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    else if (t.name == "char" || t.name == "varchar" || t.name == "binary" || t.name == "varbinary")
        out += "(" + std::to_string(t.length) + ")";
    return out;
}

std::string StoredText(std::string text, const SqlType& type) {
    // Fixed-width char and types other than varchar keep their text as given, trailing blanks
    // included.
    if (type.token != kTokVarchar && !type.variable) return text;
    // Trailing blanks go, and a text left empty becomes one blank: "ab  " is stored as "ab" and ""
    // as " ". With no other character found, npos + 1 wraps to 0 and everything is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text.empty() ? " " : text;
}

// Moves day 0 to 1900-01-01, the origin of the wire's day field; earlier days are negative.
std::int64_t DaysFromCivil(int y, int m, int d) {
    return CivilDayCount(y, m, d) - CivilDayCount(1900, 1, 1);
}

// Inverse of DaysFromCivil, undoing the same shift to years that begin in March.
void CivilFromDays(std::int64_t days, int& y, int& m, int& d) {
    std::int64_t z = days + CivilDayCount(1900, 1, 1) + 719468;
    // The correction for negative z makes the division round down, which keeps the day within the
    // era from going negative.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March as 0, so 10 and 11 are January and February, for which the next
    // line adds the year back.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::optional<DateOrder> ParseDateOrder(const std::string& text) {
    static const std::pair<const char*, DateOrder> kOrders[] = {
        {"mdy", DateOrder::kMdy}, {"dmy", DateOrder::kDmy}, {"ymd", DateOrder::kYmd},
        {"ydm", DateOrder::kYdm}, {"myd", DateOrder::kMyd}, {"dym", DateOrder::kDym}};
    for (auto& [name, order] : kOrders)
        if (Lower(text) == name) return order;
    return std::nullopt;
}

// The first characters choose the parser: a letter means a month name, eight digits a compact
// date, anything else a separated numeric date. The order matters to the last one alone. Blank
// text gives nullopt.
std::optional<std::int64_t> ParseDatetime(const std::string& raw, DateOrder order) {
    std::string t = raw;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    t.erase(0, std::min(t.find_first_not_of(' '), t.size()));
    if (t.empty()) return std::nullopt;
    if (std::isalpha(static_cast<unsigned char>(t[0]))) return ParseMonthName(t);
    std::size_t digits = 0;
    while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
    // Read as yyyymmdd, with a time after a blank if there is one: "20240305 14:30". The digit
    // count has to be exactly eight.
    if (digits == 8 && (digits == t.size() || t[digits] == ' ')) {
        int y = std::atoi(t.substr(0, 4).c_str()), m = std::atoi(t.substr(4, 2).c_str()),
            d = std::atoi(t.substr(6, 2).c_str());
        return Combine(y, m, d, t.substr(8));
    }
    return ParseNumericDate(t, order);
}

// From the start of 1753 to the last tick of 9999; the upper bound is exclusive.
bool DatetimeInRange(std::int64_t stored) {
    return stored >= DaysFromCivil(1753, 1, 1) * kTicksPerDay &&
           stored < DaysFromCivil(10000, 1, 1) * kTicksPerDay;
}

// Integer division rounds toward zero, so negative counts need the second form to round down. Tick
// -1 then lies on day -1 with a positive time of day, and not on day 0.
std::int64_t RoundToMinute(std::int64_t stored) {
    std::int64_t day =
        stored >= 0 ? stored / kTicksPerDay : -((-stored + kTicksPerDay - 1) / kTicksPerDay);
    std::int64_t ticks = stored - day * kTicksPerDay;
    // Half a minute is 9000 ticks and rounds up: 8999 goes to 0 and 9000 to 18000. At the end of a
    // day this moves to the next midnight.
    return day * kTicksPerDay + (ticks + 9000) / 18000 * 18000;
}

// Prints in the manner of "Mar  5 2024  2:30PM", with day and hour padded to two places. Seconds
// are cut off, not rounded.
std::string FormatDatetime(std::int64_t stored) {
    std::int64_t day =
        stored >= 0 ? stored / kTicksPerDay : -((-stored + kTicksPerDay - 1) / kTicksPerDay);
    std::int64_t ticks = stored - day * kTicksPerDay;
    int y, m, d;
    CivilFromDays(day, y, m, d);
    int minutes = static_cast<int>(ticks / 18000);
    int h = minutes / 60, mi = minutes % 60;
    static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", kNames[m - 1], d, y,
                  h % 12 == 0 ? 12 : h % 12, mi, h < 12 ? "AM" : "PM");
    return buf;
}

// Money is a 64-bit count of ten-thousandths: -922337203685477.5808 to 922337203685477.5807.
std::optional<std::int64_t> ParseMoney(const std::string& text) {
    // Rounds to four decimals in digits, without a detour through double: "12.34567" becomes the
    // count 123457.
    auto d = DecimalFromText(text, 4);
    if (!d) return std::nullopt;
    // The negative side reaches one further than the positive one.
    const std::string limit = d->negative ? "9223372036854775808" : "9223372036854775807";
    // Without leading zeros a longer string is a larger number, and strings of equal length
    // compare as numbers do. This has to pass before stoull, and it keeps the casts below within
    // range.
    if (d->digits.size() > limit.size() || (d->digits.size() == limit.size() && d->digits > limit))
        return std::nullopt;
    if (d->digits.empty()) return 0;
    const std::uint64_t v = std::stoull(d->digits);
    // Negated while unsigned, since the lowest count has no positive counterpart in 64 signed
    // bits.
    return d->negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// The magnitude is taken unsigned, so the lowest count works too. Four decimals are printed: -5
// gives "-0.0005".
std::string FormatMoney(std::int64_t scaled) {
    Decimal d;
    d.negative = scaled < 0;
    std::uint64_t mag = d.negative ? 0 - static_cast<std::uint64_t>(scaled) : scaled;
    d.digits = mag ? std::to_string(mag) : "";
    d.scale = 4;
    return DecimalText(d);
}

void AppendWire(std::string& out, const Value& v, const SqlType& type, bool sybase) {
    auto text = [&] {
        if (v.kind == Value::kText || v.kind == Value::kBlob)
            out += v.s;
        else
            out += v.AsText();
    };
    // Null adds no bytes, so the caller has to mark it by other means if it must differ from an
    // empty text.
    if (v.kind == Value::kNull) return;
    char fixed[8];
    // A size of 0 means the token has no fixed form, and the switch below takes over.
    if (const std::size_t size = FixedWire(fixed, v, type.token)) {
        out.append(fixed, size);
        return;
    }
    switch (type.token) {
    case kTokChar:
    case kTokVarchar:
    case kTokText:
    case kTokBinary:
    case kTokVarbinary:
    case kTokImage:
        return text();
    case kTokDecimal:
    case kTokNumeric: {
        Generic g;
        // The stored number passes through double and is then rounded to the column's scale.
        g.kind = Generic::kNumber;
        g.number = v.AsDouble();
        auto d = DecimalOf(g, type.scale);
        auto rec = d ? DecimalRecord(*d, std::max(type.precision, 1), sybase) : std::nullopt;
        if (rec) out += *rec;
        return;
    }
    default:
        return text();
    }
}

namespace {

// A stored number read straight from SQLite, as a Value of its kind would answer it.
struct StoredInteger {
    std::int64_t i;
    std::int64_t AsInt() const { return i; }
    double AsDouble() const { return static_cast<double>(i); }
};
// Has the same two methods as Value, with the same truncation toward zero, so the template below
// serves both.
struct StoredReal {
    double r;
    std::int64_t AsInt() const { return static_cast<std::int64_t>(r); }
    double AsDouble() const { return r; }
};

// Writes the fixed form and returns its size, or 0 for a token without one. Stored needs AsInt and
// AsDouble. Nothing is range-checked: integers keep their low bytes.
template <class Stored> std::size_t FixedWireOf(char* out, const Stored& v, int token) {
    switch (token) {
    // A stored smallmoney is already a count of ten-thousandths, so it is written like an int.
    case kTokInt:
    case kTokSmallmoney:
        return PutLe(out, static_cast<std::uint64_t>(v.AsInt()), 4);
    case kTokSmallint:
        return PutLe(out, static_cast<std::uint64_t>(v.AsInt()), 2);
    case kTokTinyint:
    case kTokBit:
        return PutLe(out, static_cast<std::uint64_t>(v.AsInt()), 1);
    case kTokFloat: {
        const double d = v.AsDouble();
        std::memcpy(out, &d, 8);
        return 8;
    }
    case kTokReal: {
        const float f = static_cast<float>(v.AsDouble());
        std::memcpy(out, &f, 4);
        return 4;
    }
    case kTokMoney: {
        const auto s = static_cast<std::uint64_t>(v.AsInt());
        return PutLe(out, s >> 32, 4) + PutLe(out + 4, s & 0xFFFFFFFFu, 4);
    }
    case kTokDatetime:
    case kTokSmalldatetime: {
        const std::int64_t stored = v.AsInt();
        // Rounded down, as in RoundToMinute, so that the tick field is not negative for dates
        // before 1900.
        const std::int64_t day =
            stored >= 0 ? stored / kTicksPerDay : -((-stored + kTicksPerDay - 1) / kTicksPerDay);
        const std::int64_t ticks = stored - day * kTicksPerDay;
        if (token == kTokDatetime)
            return PutLe(out, static_cast<std::uint64_t>(day), 4) +
                   PutLe(out + 4, static_cast<std::uint64_t>(ticks), 4);
        // The time is cut to whole minutes here; Encode has rounded it beforehand.
        return PutLe(out, static_cast<std::uint64_t>(day), 2) +
               PutLe(out + 2, static_cast<std::uint64_t>(ticks / 18000), 2);
    }
    default:
        return 0;
    }
}

} // namespace

// out needs room for eight bytes, the widest fixed form.
std::size_t FixedWire(char* out, const Value& v, int token) {
    return FixedWireOf(out, v, token);
}

// Spares the caller from building a Value. The number is in stored form, so money of 12.5 is
// passed as 125000.
std::size_t FixedWireOfInteger(char* out, std::int64_t stored, int token) {
    return FixedWireOf(out, StoredInteger{stored}, token);
}

std::size_t FixedWireOfReal(char* out, double stored, int token) {
    return FixedWireOf(out, StoredReal{stored}, token);
}

std::string ToWire(const Value& v, const SqlType& type, bool sybase) {
    std::string out;
    AppendWire(out, v, type, sybase);
    return out;
}

// Money and dates come back as their integer counts, the form in which AppendWire expects them.
// Decimals become a double, which may lose digits beyond its precision.
std::optional<Value> FromWire(std::string_view bytes, int token, bool sybase) {
    auto g = Decode(token, bytes, sybase);
    if (!g) return std::nullopt;
    switch (g->kind) {
    case Generic::kText:
        return Value::Text(g->text);
    case Generic::kBytes:
        return Value::Blob(g->text);
    case Generic::kInteger:
    case Generic::kMoney:
    case Generic::kDate:
        return Value::Integer(g->integer);
    case Generic::kNumber:
        return Value::Real(g->number);
    case Generic::kDec:
        return Value::Real(std::strtod(DecimalText(g->dec).c_str(), nullptr));
    }
    return std::nullopt;
}

namespace {

// Why a decoded value could not be encoded: a text that is no value of the destination's kind,
// a destination that takes no value of this kind, or a value out of its range.
ConvertFailure FailureOf(const Generic& g, int dstToken) {
    // Called after Encode has failed. It tests for the more specific reasons first, and what
    // remains is a value of the right kind that is out of range.
    switch (dstToken) {
    case kTokBinary:
    case kTokVarbinary:
    case kTokImage:
        return ConvertFailure::kNoConversion;
    case kTokMoney:
    case kTokSmallmoney:
        if (g.kind == Generic::kText && !ParseMoney(g.text)) return ConvertFailure::kSyntax;
        break;
    case kTokDatetime:
    case kTokSmalldatetime:
        // Parsing again tells a text that is no date from one that is a date outside the range,
        // which falls through to overflow.
        if (g.kind == Generic::kText && !ParseDatetime(g.text, DateOrder::kMdy))
            return ConvertFailure::kSyntax;
        if (g.kind != Generic::kText && g.kind != Generic::kDate)
            return ConvertFailure::kNoConversion;
        break;
    default:
        if (g.kind == Generic::kText && !NumberOf(g)) return ConvertFailure::kSyntax;
        if (g.kind == Generic::kBytes || g.kind == Generic::kDate)
            return ConvertFailure::kNoConversion;
    }
    return ConvertFailure::kOverflow;
}

bool IsTextToken(int token) {
    return token == kTokChar || token == kTokVarchar || token == kTokText;
}

bool IsBytesToken(int token) {
    return token == kTokBinary || token == kTokVarbinary || token == kTokImage;
}

// A value already in the destination's own form, where decoding and encoding it again would give
// the same bytes: those bytes (nullopt: not such a value). Every fetched value bound as its
// column's own type or kind is one, so rows skip the general path.
std::optional<std::string_view> SameForm(int srcToken, std::string_view src, int dstToken) {
    // Within each of the two groups the bytes have the same form on both sides, so the whole input
    // is taken.
    if ((IsTextToken(srcToken) && IsTextToken(dstToken)) ||
        (IsBytesToken(srcToken) && IsBytesToken(dstToken)))
        return src;
    if (srcToken != dstToken) return std::nullopt;
    // Takes exactly the width of the type. A shorter input is left to Decode, which refuses it.
    auto first = [&](std::size_t n) {
        return src.size() >= n ? std::optional(src.substr(0, n)) : std::nullopt;
    };
    if (const int size = VerbatimSize(srcToken)) return first(static_cast<std::size_t>(size));
    switch (srcToken) {
    case kTokDatetime:
        return DatetimeWireKept(src) ? first(8) : std::nullopt;
    // The remaining types take the general path even to their own type, since encoding may change
    // or refuse them; a bit, for one, must be reduced to 0 or 1.
    default:
        return std::nullopt;
    }
}

} // namespace

// True when a decode and encode would give the same eight bytes. Ticks of a full day or more would
// be carried into the day field, and a date out of range would be refused.
bool DatetimeWireKept(std::string_view wire) {
    if (wire.size() < 8) return false;
    const auto ticks = static_cast<std::int64_t>(GetLe(wire, 4, 4));
    const std::int64_t stored = static_cast<std::int32_t>(GetLe(wire, 0, 4)) * kTicksPerDay + ticks;
    return ticks < kTicksPerDay && DatetimeInRange(stored);
}

// Width of the types for which a decode and encode give back the same bytes whatever they hold; 0
// for the others, which need a look at the value.
int VerbatimSize(int token) {
    switch (token) {
    case kTokInt:
    case kTokSmallmoney:
        return 4;
    case kTokSmallint:
        return 2;
    case kTokMoney:
    case kTokFloat:
        return 8;
    default:
        return 0;
    }
}

// Returns the number of bytes written to dst, without the terminating zero, or -1 with the reason
// in failure if the caller passed one.
int ConvertWire(int srcToken, std::string_view src, int dstToken, unsigned char* dst, int dstLen,
                bool sybase, ConvertFailure* failure) {
    auto fail = [&](ConvertFailure why) {
        if (failure) *failure = why;
        return -1;
    };
    // A text into a room of -1 is zero-terminated; any other value must fit its room.
    auto put = [&](std::string_view bytes) {
        // The size is not known here, so the caller has to provide room for the text and its zero
        // byte.
        if (IsTextToken(dstToken) && dstLen == -1) {
            // An empty view may hold a null pointer, which memcpy does not allow even for a size
            // of 0.
            if (!bytes.empty()) std::memcpy(dst, bytes.data(), bytes.size());
            dst[bytes.size()] = 0;
            return static_cast<int>(bytes.size());
        }
        if (dstLen < static_cast<int>(bytes.size())) return fail(ConvertFailure::kOverflow);
        if (!bytes.empty()) std::memcpy(dst, bytes.data(), bytes.size());
        return static_cast<int>(bytes.size());
    };
    if (!dst) return fail(ConvertFailure::kNoConversion);
    if (const auto same = SameForm(srcToken, src, dstToken)) return put(*same);
    // Fails for an unknown token or for an input shorter than its type.
    auto g = Decode(srcToken, src, sybase);
    if (!g) return fail(ConvertFailure::kNoConversion);
    bool dec = dstToken == kTokDecimal || dstToken == kTokNumeric || dstToken == kTokDecimalOld ||
               dstToken == kTokNumericOld;
    // For a decimal the caller may have placed the wanted precision and scale in the first two
    // bytes of dst. Encode reads them there before put overwrites them with the record.
    auto out = Encode(*g, dstToken, dec && dstLen >= 2 ? dst : nullptr, sybase);
    if (!out) return fail(FailureOf(*g, dstToken));
    return put(*out);
}

// Two upper-case digits for each byte, high half first, so the byte 1F gives "1F". Looping over
// unsigned char keeps the shifted index between 0 and 15.
std::string HexOf(std::string_view bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

} // namespace sqlsim
