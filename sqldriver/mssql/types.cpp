// The SQL Server field descriptor: its 19 native and 16 logical types, the field descriptor
// rules, the conversion and comparison routines per native type and the server's date and time
// encodings.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bcd.h"
#include "dblib.h"
#include "drvcodes.h"
#include "mssdesc.h"

namespace sqldrv {
namespace {

constexpr std::uint16_t kPreferred = 8; // the preferred word of a type record
constexpr std::uint16_t kBlobLength = 40;
// A DECIMAL or NUMERIC value fills this many bytes whatever its precision. DecimalToServer copies
// the whole block, so a record buffer must have room for all 19 even for a one-digit column.
constexpr std::uint16_t kDecimalLength = 19;

// Copies at most N - 1 characters. The closing zero of a name that fills the array is not written
// here; it comes from MakeTypes, which value-initialises its rows before filling them.
template <std::size_t N> void Put(char (&out)[N], const char* text) {
    std::strncpy(out, text, N - 1);
}

// One row shape serves both tables. In kNative, logical is the engine type a column is read as; in
// kLogical, native is the column type an engine field is stored in, and maxUnits and length stay
// 0.
struct TypeSpec {
    const char* name;
    const char* description;
    std::uint16_t native, logical, subType, maxUnits, length;
};

// The rows must follow the numeric order of the kMss codes without gaps, because NativeRow turns a
// code into a position here. The conversion and comparison tables below use the same order, so a
// new type means a new entry at the same place in each of them.
constexpr TypeSpec kNative[] = {
    {"CHAR", "CHAR", kMssChar, FLD_ZSTRING, 0, 255, 1},
    {"VARCHAR", "VARCHAR", kMssVarchar, FLD_ZSTRING, 0, 255, 1},
    {"INT", "INT", kMssInt, FLD_INT32, 0, 1, 4},
    {"SMALLINT", "SMALLINT", kMssSmallint, FLD_INT16, 0, 1, 2},
    {"TINYINT", "TINYINT", kMssTinyint, FLD_INT16, 0, 1, 1},
    {"FLOAT", "FLOAT", kMssFloat, FLD_FLOAT, 0, 1, 8},
    {"MONEY", "MONEY", kMssMoney, FLD_FLOAT, FLDST_MONEY, 1, 8},
    {"TEXT", "TEXT", kMssText, FLD_BLOB, FLDST_MEMO, 1, kBlobLength},
    {"BINARY", "BINARY", kMssBinary, FLD_VARBYTES, 0, 255, 1},
    {"VARBINARY", "VARBINARY", kMssVarbinary, FLD_VARBYTES, 0, 255, 1},
    {"IMAGE", "IMAGE", kMssImage, FLD_BLOB, FLDST_BINARY, 1, kBlobLength},
    {"BIT", "BIT", kMssBit, FLD_BOOL, 0, 1, 1},
    {"DATETIME", "DATETIME", kMssDatetime, FLD_TIMESTAMP, 0, 1, 8},
    {"TIMESTAMP", "TIMESTAMP", kMssTimestamp, FLD_VARBYTES, 0, 1, 8},
    {"REAL", "REAL", kMssReal, FLD_FLOAT, 0, 1, 4},
    {"SMALLMONEY", "SMALLMONEY", kMssSmallmoney, FLD_FLOAT, FLDST_MONEY, 1, 4},
    {"SMALLDATETIME", "SMALLDATETIME", kMssSmalldatetime, FLD_TIMESTAMP, 0, 1, 4},
    {"DECIMAL", "DECIMAL", kMssDecimal, FLD_FLOAT, 0, 28, kDecimalLength},
    {"NUMERIC", "NUMERIC", kMssNumeric, FLD_FLOAT, 0, 28, kDecimalLength},
};

// NativeFieldDesc takes a 1-based row number of this table and reads the column type from it. The
// unsigned types go to wider columns: 40000 does not fit a SMALLINT, so UINT16 goes to INT, and
// UINT32 goes to FLOAT, whose double holds each 32-bit value exactly.
constexpr TypeSpec kLogical[] = {
    {"ZSTRING", "Text string", kMssChar, FLD_ZSTRING, 0, 0, 0},
    {"DATE", "Date", kMssDatetime, FLD_DATE, 0, 0, 0},
    {"BLOB", "Binary BLOB", kMssImage, FLD_BLOB, FLDST_BINARY, 0, 0},
    {"BLOB", "Text BLOB", kMssText, FLD_BLOB, FLDST_MEMO, 0, 0},
    {"BLOB", "Text BLOB", kMssImage, FLD_BLOB, FLDST_FMTMEMO, 0, 0},
    {"BOOL", "Boolean", kMssBit, FLD_BOOL, 0, 0, 0},
    {"INT16", "Small integer", kMssSmallint, FLD_INT16, 0, 0, 0},
    {"INT32", "Integer", kMssInt, FLD_INT32, 0, 0, 0},
    {"FLOAT", "Floating point", kMssFloat, FLD_FLOAT, 0, 0, 0},
    {"FLOAT", "Money", kMssMoney, FLD_FLOAT, FLDST_MONEY, 0, 0},
    {"BYTES", "Binary bytes", kMssBinary, FLD_BYTES, 0, 0, 0},
    {"TIME", "Time", kMssDatetime, FLD_TIME, 0, 0, 0},
    {"TIMESTAMP", "Date and time", kMssDatetime, FLD_TIMESTAMP, 0, 0, 0},
    {"UINT16", "Unsigned small integer", kMssInt, FLD_UINT16, 0, 0, 0},
    {"UINT32", "Unsigned integer", kMssFloat, FLD_UINT32, 0, 0, 0},
    {"VARBYTES", "Binary data", kMssVarbinary, FLD_VARBYTES, 0, 0, 0},
};

// Type records from their specs; the first row of each logical type is the preferred one.
template <std::size_t N> std::array<FLDType, N> MakeTypes(const TypeSpec (&specs)[N]) {
    std::array<FLDType, N> rows{};
    for (std::size_t i = 0; i < N; ++i) {
        FLDType& r = rows[i];
        const TypeSpec& s = specs[i];
        // Row numbers start at 1, which leaves 0 free as the "no such row" answer of NativeRow.
        r.number = static_cast<std::uint16_t>(i + 1);
        Put(r.name, s.name);
        Put(r.secondName, s.description);
        r.nativeType = s.native;
        r.logicalType = s.logical;
        r.subType = s.subType;
        r.maxUnits1 = s.maxUnits;
        r.lengthPerUnit = s.length;
        // A row is preferred when no earlier row has the same logical type. In kNative, SMALLINT
        // is the first FLD_INT16 row and gets 1, while TINYINT after it gets 0; so moving rows
        // also changes the preferred types.
        bool first = true;
        for (std::size_t j = 0; j < i; ++j) first &= specs[j].logical != s.logical;
        r.flags[kPreferred] = first ? 1 : 0;
    }
    return rows;
}

// Gives the 1-based kNative row, or 0 for a code outside the native range, such as a logical type.
// Callers index with the result minus 1, so they must rule out 0 first.
std::uint16_t NativeRow(std::uint16_t type) {
    return type >= kMssChar && type <= kMssNumeric ? static_cast<std::uint16_t>(type - kMssChar + 1)
                                                   : 0;
}

// Goes through memcpy because fields sit at arbitrary offsets in a record: a direct cast and read
// could be misaligned and would break the aliasing rules. Store is its counterpart for writing.
template <typename T> T Load(const void* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}
template <typename T> void Store(void* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

// ---- Server dates: i32 days since 1900-01-01 and u32 ticks of 1/300 second ----

std::int32_t ServerEpoch() {
    static const std::int32_t epoch = [] {
        std::int32_t d = 0;
        LsDateEncode(1, 1, 1900, &d);
        return d;
    }();
    return epoch;
}

// Packs calendar parts into the 8-byte DATETIME form. The seconds arrive inside msOfMinute, so
// 15.5 seconds is 15500. Only the years 1753 to 9999 are accepted, the range of the server type.
DBIResult EncodeServerDateTime(std::uint8_t* out, std::uint16_t msOfMinute, std::uint16_t minute,
                               std::uint16_t hour, std::uint16_t day, std::uint16_t month,
                               std::int16_t year) {
    // Both halves are cleared before the checks, so a refused date leaves zeros in the output, not
    // half of an older value.
    Store<std::int32_t>(out, 0);
    Store<std::uint32_t>(out + 4, 0);
    if (year < 1753 || year > 9999) return DBIERR_VALUECUT;
    std::int32_t date = 0;
    if (LsDateEncode(month, day, year, &date)) return DBIERR_VALUECUT;
    // An hour is 3600 * 300 = 1080000 ticks and a minute 60 * 300 = 18000. For 12:30:15.500 the
    // sum is 12960000 + 540000 + 4500 + 150 = 13504650. Fractions of a tick are cut, so 999 ms
    // gives 299 ticks and cannot spill into the next second.
    const std::uint32_t ticks = hour * 1080000u + minute * 18000u + (msOfMinute / 1000u) * 300u +
                                (msOfMinute % 1000u) * 300u / 1000u;
    Store<std::int32_t>(out, date - ServerEpoch());
    Store<std::uint32_t>(out + 4, ticks);
    return DBIERR_NONE;
}

// An engine time stamp (milliseconds since day 1) from a server DATETIME.
DBIResult DecodeServerDateTime(const std::uint8_t* in, double* stamp) {
    const auto days = Load<std::int32_t>(in);
    const auto ticks = Load<std::uint32_t>(in + 4);
    // Undoes the packing of EncodeServerDateTime. From 13504650 ticks the hour is 12; 13504650 /
    // 300 = 45015 seconds, of which 1815 lie past the hour, giving minute 30; the remaining 15
    // seconds and 150 ticks give 15500 ms.
    const std::uint32_t hour = ticks / 1080000u;
    const std::uint32_t minute = (ticks / 300u % 3600u) / 60u;
    const std::uint32_t ms = (ticks / 300u % 60u) * 1000u + (ticks % 300u) * 1000u / 300u;
    std::uint32_t time = 0;
    // A tick count of a full day or more (25920000 and up) gives an hour above 23 and is refused
    // before the engine encodes it.
    if (hour > 23 ||
        LsTimeEncode(static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute),
                     static_cast<std::uint16_t>(ms), &time))
        return DBIERR_VALUECUT;
    return LsTimeStampEncode(ServerEpoch() + days, time, stamp) ? DBIERR_VALUECUT : DBIERR_NONE;
}

// Splits an engine time stamp into date and time, then into calendar parts, and lets
// EncodeServerDateTime check the year. If the split itself fails, the output is left untouched; a
// year out of range leaves it zeroed.
DBIResult StampToServer(double stamp, std::uint8_t* out) {
    std::int32_t date = 0;
    std::uint32_t time = 0;
    std::uint16_t month = 0, day = 0, hour = 0, minute = 0, ms = 0;
    std::int16_t year = 0;
    if (LsTimeStampDecode(stamp, &date, &time) || LsDateDecode(date, &month, &day, &year) ||
        LsTimeDecode(time, &hour, &minute, &ms))
        return DBIERR_VALUECUT;
    return EncodeServerDateTime(out, ms, minute, hour, day, month, year);
}

// ---- Conversion routines (source, destination, units 1, units 2) ----

using Convert = ConvertRoutine;

// Ignores both units, so the source must be terminated and the destination must have room for the
// whole string with its terminator.
DBIResult CopyText(const void* s, void* d, std::int16_t, std::int16_t) {
    std::strcpy(static_cast<char*>(d), static_cast<const char*>(s));
    return DBIERR_NONE;
}
// Copies at most units 1 characters, drops trailing blanks and adds a terminator, so the
// destination needs units 1 + 1 bytes. With 5 units, "abc  " is stored as "abc", "abcde  " as
// "abcde", and "abcdef" is refused. A text of blanks alone becomes the empty string.
DBIResult TextToServer(const void* s, void* d, std::int16_t units, std::int16_t) {
    const auto* text = static_cast<const char*>(s);
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(units > 0 ? units : 0) && text[n]) ++n;
    if (text[n] && units >= 0 && n == static_cast<std::size_t>(units)) {
        // Longer than the column: only trailing blanks may go.
        for (std::size_t i = n; text[i]; ++i)
            if (text[i] != ' ') return DBIERR_VALUECUT;
    }
    while (n && text[n - 1] == ' ') --n;
    std::memcpy(d, text, n);
    static_cast<char*>(d)[n] = '\0';
    return DBIERR_NONE;
}
// For types whose engine and server forms are the same bytes: INT and SMALLINT in both directions,
// and FLOAT on its way to the engine.
template <typename T> DBIResult CopyFixed(const void* s, void* d, std::int16_t, std::int16_t) {
    std::memcpy(d, s, sizeof(T));
    return DBIERR_NONE;
}
// Reads the byte as unsigned, so a TINYINT of 200 arrives as 200 and not as -56. BIT columns use
// it as well, since the engine form of both is two bytes wide.
DBIResult ByteToShort(const void* s, void* d, std::int16_t, std::int16_t) {
    Store<std::int16_t>(d, *static_cast<const std::uint8_t*>(s));
    return DBIERR_NONE;
}
// TINYINT is unsigned on the server, so negative numbers are refused along with those above 255; a
// plain cast would turn 256 into 0.
DBIResult ShortToTiny(const void* s, void* d, std::int16_t, std::int16_t) {
    const auto v = Load<std::int16_t>(s);
    if (v < 0 || v > 255) return DBIERR_VALUECUT;
    *static_cast<std::uint8_t*>(d) = static_cast<std::uint8_t>(v);
    return DBIERR_NONE;
}
// Passes the low byte on as it is, without reducing it to 0 or 1: 1 stays 1, and -1 becomes 255.
DBIResult ShortToBit(const void* s, void* d, std::int16_t, std::int16_t) {
    *static_cast<std::uint8_t*>(d) = static_cast<std::uint8_t>(Load<std::int16_t>(s) & 0xFF);
    return DBIERR_NONE;
}
// Refuses infinities, NaN and denormal numbers, meaning non-zero magnitudes below the smallest
// normal double. Zero is let through by the m != 0 test.
DBIResult FloatToServer(const void* s, void* d, std::int16_t, std::int16_t) {
    const auto v = Load<double>(s);
    const double m = std::fabs(v);
    if (!std::isfinite(v) || m > DBL_MAX || (m != 0 && m < 2.2250738585072014e-308))
        return DBIERR_VALUECUT;
    Store(d, v);
    return DBIERR_NONE;
}
DBIResult RealToEngine(const void* s, void* d, std::int16_t, std::int16_t) {
    Store<double>(d, Load<float>(s));
    return DBIERR_NONE;
}
// Only the range is checked, before the cast, because converting a double beyond the range of
// float is undefined. A value within range is rounded to the nearest float, so digits past its
// precision are lost without an error.
DBIResult RealToServer(const void* s, void* d, std::int16_t, std::int16_t) {
    const auto v = Load<double>(s);
    if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return DBIERR_VALUECUT;
    Store<float>(d, static_cast<float>(v));
    return DBIERR_NONE;
}

// Through the client library's conversion.
DBIResult ViaClient(const void* s, std::uint16_t from, std::int32_t fromLength, void* d,
                    std::uint16_t to, std::int32_t toLength) {
    return ClientConvert(toLength, d, to, fromLength, s, from) ? DBIERR_VALUECUT : DBIERR_NONE;
}

DBIResult MoneyToEngine(const void* s, void* d, std::int16_t, std::int16_t) {
    return ViaClient(s, kMssMoney, 8, d, kMssFloat, 8);
}
DBIResult SmallMoneyToEngine(const void* s, void* d, std::int16_t, std::int16_t) {
    return ViaClient(s, kMssSmallmoney, 4, d, kMssFloat, 8);
}
// Money goes to the client as text with four decimals, so that values near the limits are not
// lost in the scaling of a float.
DBIResult MoneyText(double v, void* d, std::uint16_t type, std::int32_t length) {
    char text[48];
    std::snprintf(text, sizeof text, "%.4f", v);
    return ViaClient(text, kMssChar, -1, d, type, length);
}
DBIResult MoneyToServer(const void* s, void* d, std::int16_t, std::int16_t) {
    const auto v = Load<double>(s);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The limit is the largest double within MONEY: near it doubles lie 0.125 apart, and the next
    // one, .625, is already past the type's .5807.
    if (!(v >= -922337203685477.5 && v <= 922337203685477.5)) return DBIERR_VALUECUT;
    return MoneyText(v, d, kMssMoney, 8);
}
DBIResult SmallMoneyToServer(const void* s, void* d, std::int16_t, std::int16_t) {
    const auto v = Load<double>(s);
    // SMALLMONEY is a 32-bit count of ten-thousandths, hence the uneven limits: -2147483648 and
    // 2147483647 divided by 10000. NaN is refused here as well.
    if (!(v >= -214748.3648 && v <= 214748.3647)) return DBIERR_VALUECUT;
    return MoneyText(v, d, kMssSmallmoney, 4);
}
// Serves NUMERIC too, as both types sit on the same 19-byte form and have the same entry in the
// tables. Digits beyond what a double holds are rounded away.
DBIResult DecimalToEngine(const void* s, void* d, std::int16_t, std::int16_t) {
    return ViaClient(s, kMssDecimal, kDecimalLength, d, kMssFloat, 8);
}
// A value with units 1 + units 2 significant digits, at most the 15 a double holds (more would
// write digits the double does not hold, and refuse 123.4 for a DECIMAL (18,3)); more decimals
// than units 2 are refused.
DBIResult DecimalToServer(const void* s, void* d, std::int16_t units1, std::int16_t units2) {
    const auto v = Load<double>(s);
    if (!std::isfinite(v)) return DBIERR_VALUECUT;
    const int digits = units1 + units2;
    char text[96];
    // The value is first rounded to the total number of digits, then its decimals are counted.
    // With units 3 and 2, 1.2345 prints as "1.2345" and is refused for its four decimals, while
    // 123.456 prints as "123.46" and passes.
    std::snprintf(text, sizeof text, "%.*g", digits > 0 && digits < DBL_DIG ? digits : DBL_DIG, v);
    // %g changes to exponent form when the integer part has more digits than the precision, or the
    // value is very small. With units 5 and 0, 100000 prints as "1e+05"; it is printed again as
    // "100000", because the count of decimals below needs plain notation.
    if (std::strchr(text, 'e') || std::strchr(text, 'E'))
        std::snprintf(text, sizeof text, "%.*f", units2, v);
    const char* point = std::strchr(text, '.');
    if (point && static_cast<std::int32_t>(std::strlen(point + 1)) > units2) return DBIERR_VALUECUT;
    // The client writes into a local buffer, so a failed conversion leaves the destination as it
    // was.
    std::uint8_t decimal[kDecimalLength] = {};
    if (ViaClient(text, kMssChar, -1, decimal, kMssDecimal, kDecimalLength)) return DBIERR_VALUECUT;
    std::memcpy(d, decimal, sizeof decimal);
    return DBIERR_NONE;
}
// A BINARY column has no length of its own, but the engine's FLD_VARBYTES starts with a 16-bit
// count. The count is the column width, so the destination needs units 1 + 2 bytes, as
// LogicalFieldDesc reserves. TIMESTAMP uses this too.
DBIResult BinaryToEngine(const void* s, void* d, std::int16_t units, std::int16_t) {
    const auto n = static_cast<std::uint16_t>(units > 0 ? units : 0);
    Store(d, n);
    std::memcpy(static_cast<std::uint8_t*>(d) + 2, s, n);
    return DBIERR_NONE;
}
// Drops the 16-bit count and fills the fixed width: 3 bytes for an 8-byte column are stored with
// five zeros after them. Longer data is cut to the width without an error, unlike text in
// TextToServer.
DBIResult BinaryToServer(const void* s, void* d, std::int16_t units, std::int16_t) {
    const auto u = static_cast<std::uint16_t>(units > 0 ? units : 0);
    auto n = Load<std::uint16_t>(s);
    if (n > u) n = u;
    // The whole width is cleared before the copy; otherwise a short value would keep bytes of the
    // previous one at its end.
    std::memset(d, 0, u);
    std::memcpy(d, static_cast<const std::uint8_t*>(s) + 2, n);
    return DBIERR_NONE;
}
// Both sides keep a 16-bit count in front of the data, so count and bytes are copied in one go.
DBIResult VarbinaryToEngine(const void* s, void* d, std::int16_t, std::int16_t) {
    const auto n = Load<std::uint16_t>(s);
    std::memcpy(d, s, n + 2u);
    return DBIERR_NONE;
}
DBIResult VarbinaryToServer(const void* s, void* d, std::int16_t units, std::int16_t) {
    auto n = Load<std::uint16_t>(s);
    // Cuts the count before it is stored, so that the stored count and the number of bytes copied
    // agree.
    if (units >= 0 && n > units) n = static_cast<std::uint16_t>(units);
    Store(d, n);
    std::memcpy(static_cast<std::uint8_t*>(d) + 2, static_cast<const std::uint8_t*>(s) + 2, n);
    return DBIERR_NONE;
}
// Decodes into a local, so the destination changes only when the server value is valid.
DBIResult DatetimeToEngine(const void* s, void* d, std::int16_t, std::int16_t) {
    double stamp = 0;
    if (DBIResult rc = DecodeServerDateTime(static_cast<const std::uint8_t*>(s), &stamp)) return rc;
    Store(d, stamp);
    return DBIERR_NONE;
}
DBIResult DatetimeToServer(const void* s, void* d, std::int16_t, std::int16_t) {
    return StampToServer(Load<double>(s), static_cast<std::uint8_t*>(d));
}
// Widens the 4-byte form to a DATETIME through the client, so that one decoder serves both types.
DBIResult SmallDatetimeToEngine(const void* s, void* d, std::int16_t u1, std::int16_t u2) {
    std::uint8_t full[8];
    if (ViaClient(s, kMssSmalldatetime, 4, full, kMssDatetime, 8)) return DBIERR_VALUECUT;
    return DatetimeToEngine(full, d, u1, u2);
}
DBIResult SmallDatetimeToServer(const void* s, void* d, std::int16_t, std::int16_t) {
    std::uint8_t full[8];
    if (DBIResult rc = StampToServer(Load<double>(s), full)) return rc;
    const auto days = Load<std::int32_t>(full);
    // The small form keeps its days in 16 unsigned bits, so only 1900-01-01 (day 0) to 2079-06-06
    // (day 65535) fit. StampToServer accepts years from 1753, hence this second check.
    if (days < 0 || days > 65535) return DBIERR_VALUECUT;
    return ViaClient(full, kMssDatetime, 8, d, kMssSmalldatetime, 4);
}
// The entry for TEXT and IMAGE: it reports success and leaves the destination untouched, so a
// caller must not expect blob data from it.
DBIResult NoConversion(const void*, void*, std::int16_t, std::int16_t) {
    return DBIERR_NONE;
}

// Indexed by NativeRow(type) - 1. The entries carry no type code, so a row out of place would
// silently apply the wrong conversion.
const ConvertRoutine kToEngine[] = {
    CopyText,
    CopyText,
    CopyFixed<std::int32_t>,
    CopyFixed<std::int16_t>,
    ByteToShort,
    CopyFixed<double>,
    MoneyToEngine,
    NoConversion,
    BinaryToEngine,
    VarbinaryToEngine,
    NoConversion,
    ByteToShort,
    DatetimeToEngine,
    BinaryToEngine,
    RealToEngine,
    SmallMoneyToEngine,
    SmallDatetimeToEngine,
    DecimalToEngine,
    DecimalToEngine,
};
// Same order as kToEngine; each entry writes the layout its counterpart there reads.
const ConvertRoutine kToServer[] = {
    TextToServer,
    TextToServer,
    CopyFixed<std::int32_t>,
    CopyFixed<std::int16_t>,
    ShortToTiny,
    FloatToServer,
    MoneyToServer,
    NoConversion,
    BinaryToServer,
    VarbinaryToServer,
    NoConversion,
    ShortToBit,
    DatetimeToServer,
    BinaryToServer,
    RealToServer,
    SmallMoneyToServer,
    SmallDatetimeToServer,
    DecimalToServer,
    DecimalToServer,
};
// Checks only the number of entries. Their order has to be kept by hand.
static_assert(std::size(kToEngine) == 19 && std::size(kToServer) == 19);

// BCD forms of the money and decimal types. MONEY and SMALLMONEY keep their four places (their
// units say 0, which would cut every amount to a whole number).
constexpr std::uint16_t kMoneyPlaces = 4;
// Units 2 counts only for DECIMAL and NUMERIC, where a negative value is taken as 0.
std::uint16_t BcdPlaces(std::uint16_t type, std::int16_t units2) {
    if (type == kMssMoney || type == kMssSmallmoney) return kMoneyPlaces;
    return static_cast<std::uint16_t>(units2 > 0 ? units2 : 0);
}
DBIResult BcdFromServer(const void* s, void* d, std::uint16_t type, std::int16_t units2) {
    double value = 0;
    // The client is told the exact size of the source: 4 bytes for SMALLMONEY, 8 for MONEY and 19
    // for the decimal types.
    const std::int32_t length = type == kMssSmallmoney ? 4 : type == kMssMoney ? 8 : kDecimalLength;
    if (ViaClient(s, type, length, &value, kMssFloat, 8)) return DBIERR_VALUECUT;
    BcdValue bcd{};
    const DBIResult rc = LongDoubleToBcd(&bcd, value, 32, BcdPlaces(type, units2));
    // The BCD value is copied out whatever the result of the conversion, so a caller must look at
    // the return code before using it.
    std::memcpy(d, &bcd, sizeof bcd);
    return rc;
}
DBIResult BcdToServer(const void* s, void* d, std::uint16_t type, std::int16_t units1,
                      std::int16_t units2) {
    BcdValue bcd;
    std::memcpy(&bcd, s, sizeof bcd);
    long double value = 0;
    // An invalid BCD value is never written.
    if (BcdToLongDouble(&value, &bcd)) return DBIERR_OUTOFRANGE;
    const double v = static_cast<double>(value);
    if (type == kMssMoney) return MoneyToServer(&v, d, units1, units2);
    if (type == kMssSmallmoney) return SmallMoneyToServer(&v, d, units1, units2);
    // Tests the places the BCD value declares, not the digits it uses: 1.5 held with four places
    // is refused for a column with two. The money types return above and are not subject to this.
    if ((bcd.iSignSpecialPlaces & BCD_PLACES) > units2) return DBIERR_VALUECUT;
    return DecimalToServer(&v, d, units1, units2);
}
// The ConvertRoutine signature has no room for the column type, so it is bound as a template
// argument, giving one function per type. BcdOut does the same for writing.
template <std::uint16_t Type>
DBIResult BcdIn(const void* s, void* d, std::int16_t, std::int16_t u2) {
    return BcdFromServer(s, d, Type, u2);
}
template <std::uint16_t Type>
DBIResult BcdOut(const void* s, void* d, std::int16_t u1, std::int16_t u2) {
    return BcdToServer(s, d, Type, u1, u2);
}

// ---- Comparison routines (language driver, left, right, width) ----

int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}
// Compares instead of subtracting, since a difference can overflow, for instance INT32_MIN - 1.
template <typename T> int Order(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// The language driver decides the order when there is one; without it, the order is that of the
// bytes. Either way at most n characters are compared.
std::int32_t ULX_API CompareText(void* ld, const void* a, const void* b, std::uint16_t n) {
    if (ld)
        return Sign(OsLdStrnCmp(ld, static_cast<const char*>(a), static_cast<const char*>(b), n));
    return Sign(std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), n));
}
std::int32_t ULX_API CompareTextNoCase(void* ld, const void* a, const void* b, std::uint16_t n) {
    if (ld)
        return Sign(OsLdStrnCmpi(ld, static_cast<const char*>(a), static_cast<const char*>(b), n));
    return Sign(std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), n));
}
// The width tells the types apart: 1 byte is TINYINT or BIT and is read unsigned, 2 is SMALLINT,
// anything else is read as INT.
std::int32_t ULX_API CompareInteger(void*, const void* a, const void* b, std::uint16_t n) {
    if (n == 1)
        return Order(*static_cast<const std::uint8_t*>(a), *static_cast<const std::uint8_t*>(b));
    if (n == 2) return Order(Load<std::int16_t>(a), Load<std::int16_t>(b));
    return Order(Load<std::int32_t>(a), Load<std::int32_t>(b));
}
// A width of 4 means REAL; other widths are read as an 8-byte FLOAT.
std::int32_t ULX_API CompareFloating(void*, const void* a, const void* b, std::uint16_t n) {
    if (n == 4) return Order(Load<float>(a), Load<float>(b));
    return Order(Load<double>(a), Load<double>(b));
}
// MONEY stores its high word first, so on a little-endian machine it cannot be read as one 64-bit
// integer. The high word is signed and decides first. The low word must be compared unsigned: read
// as signed, 3000000000 would sort below 10000. SMALLMONEY is a single signed word.
std::int32_t ULX_API CompareMoney(void*, const void* a, const void* b, std::uint16_t n) {
    if (n < 8) return Order(Load<std::int32_t>(a), Load<std::int32_t>(b));
    if (int high = Order(Load<std::int32_t>(a), Load<std::int32_t>(b))) return high;
    return Order(Load<std::uint32_t>(static_cast<const std::uint8_t*>(a) + 4),
                 Load<std::uint32_t>(static_cast<const std::uint8_t*>(b) + 4));
}
std::int32_t ULX_API CompareBytes(void*, const void* a, const void* b, std::uint16_t n) {
    return Sign(std::memcmp(a, b, n));
}
// Compares the common part first and lets the count settle a tie, so the bytes 1 2 sort before 1 2
// 0. The counts themselves are not part of the byte comparison.
std::int32_t ULX_API CompareVarbinary(void*, const void* a, const void* b, std::uint16_t) {
    const auto na = Load<std::uint16_t>(a), nb = Load<std::uint16_t>(b);
    const int r = std::memcmp(static_cast<const std::uint8_t*>(a) + 2,
                              static_cast<const std::uint8_t*>(b) + 2, na < nb ? na : nb);
    return r ? Sign(r) : Order(na, nb);
}
// Days are signed, so dates before 1900 sort first; the ticks of the day matter only when the days
// are equal.
std::int32_t ULX_API CompareDatetime(void*, const void* a, const void* b, std::uint16_t) {
    if (int days = Order(Load<std::int32_t>(a), Load<std::int32_t>(b))) return days;
    return Order(Load<std::uint32_t>(static_cast<const std::uint8_t*>(a) + 4),
                 Load<std::uint32_t>(static_cast<const std::uint8_t*>(b) + 4));
}
// The small form is two unsigned 16-bit numbers, days and then the minutes of the day, so both
// halves are read unsigned.
std::int32_t ULX_API CompareSmallDatetime(void*, const void* a, const void* b, std::uint16_t) {
    if (int days = Order(Load<std::uint16_t>(a), Load<std::uint16_t>(b))) return days;
    return Order(Load<std::uint16_t>(static_cast<const std::uint8_t*>(a) + 2),
                 Load<std::uint16_t>(static_cast<const std::uint8_t*>(b) + 2));
}

// Decimal values compare by their digits (as the client writes them), never through a float:
// long keys keep their order. A value the client cannot write sorts by its bytes.
int CompareDecimalText(const char* x, const char* y) {
    const bool nx = *x == '-', ny = *y == '-';
    if (nx != ny) return nx ? -1 : 1;
    x += nx;
    y += ny;
    while (*x == '0' && x[1] && x[1] != '.') ++x;
    while (*y == '0' && y[1] && y[1] != '.') ++y;
    const std::size_t ix = std::strcspn(x, "."), iy = std::strcspn(y, ".");
    // With leading zeros skipped, the longer integer part is the larger number: "100" beats "99"
    // by three digits to two. Only equal lengths need a comparison of the digits.
    int r = ix != iy ? (ix < iy ? -1 : 1) : Sign(std::strncmp(x, y, ix));
    const char* fx = x[ix] ? x + ix + 1 : "";
    const char* fy = y[iy] ? y + iy + 1 : "";
    // The shorter fraction is read as if it went on with zeros, so 1.5 and 1.50 compare equal and
    // 1.5 sorts before 1.51.
    while (r == 0 && (*fx || *fy)) {
        r = Order(*fx ? *fx : '0', *fy ? *fy : '0');
        fx += *fx != 0;
        fy += *fy != 0;
    }
    return nx ? -r : r;
}
// If either value cannot be written as text, both are compared by their raw bytes, so the result
// is still defined for such a pair. NUMERIC keys come here as well.
std::int32_t ULX_API CompareDecimal(void*, const void* a, const void* b, std::uint16_t) {
    char x[80], y[80];
    if (ClientConvert(-1, x, kMssChar, kDecimalLength, a, kMssDecimal) ||
        ClientConvert(-1, y, kMssChar, kDecimalLength, b, kMssDecimal))
        return Sign(std::memcmp(a, b, kDecimalLength));
    return CompareDecimalText(x, y);
}

// Indexed like the conversion tables. The routines work on values in server form, which is why
// money, dates and decimals each need their own.
const FieldCompareRoutine kCompare[] = {
    CompareText,     CompareText,          CompareInteger,  CompareInteger, CompareInteger,
    CompareFloating, CompareMoney,         CompareBytes,    CompareBytes,   CompareVarbinary,
    CompareBytes,    CompareInteger,       CompareDatetime, CompareBytes,   CompareFloating,
    CompareMoney,    CompareSmallDatetime, CompareDecimal,  CompareDecimal,
};
// Differs from kCompare in the first two entries only, CHAR and VARCHAR; a change to any other
// entry belongs in both tables.
const FieldCompareRoutine kCompareNoCase[] = {
    CompareTextNoCase, CompareTextNoCase,    CompareInteger,  CompareInteger, CompareInteger,
    CompareFloating,   CompareMoney,         CompareBytes,    CompareBytes,   CompareVarbinary,
    CompareBytes,      CompareInteger,       CompareDatetime, CompareBytes,   CompareFloating,
    CompareMoney,      CompareSmallDatetime, CompareDecimal,  CompareDecimal,
};
static_assert(std::size(kCompare) == 19 && std::size(kCompareNoCase) == 19);

// The record bytes a column takes: CHAR has one more for the terminator and VARBINARY two for its
// count, so 10 units give 11 and 12. The type must be native, because the default branch indexes
// kNative without checking for row 0.
std::uint16_t NativeLength(std::uint16_t type, std::int16_t units) {
    switch (type) {
    case kMssChar:
    case kMssVarchar:
        return static_cast<std::uint16_t>(units + 1);
    case kMssBinary:
    case kMssTimestamp:
        return static_cast<std::uint16_t>(type == kMssTimestamp && units <= 0 ? 8 : units);
    case kMssVarbinary:
        return static_cast<std::uint16_t>(units + 2);
    case kMssText:
    case kMssImage:
        return kBlobLength;
    case kMssDecimal:
    case kMssNumeric:
        return kDecimalLength;
    default:
        return kNative[NativeRow(type) - 1].length;
    }
}

// Answers questions about fields from the tables above. It holds no data of its own, so one
// instance can serve all callers. A field's type may be native or logical in some methods, while
// others look it up with NativeRow and refuse logical codes.
class MssFieldDescriptor final : public DRVFLDDesc {
public:
    // Accepts the logical FLD_BLOB besides the two native blob types, so it works on descriptors
    // before and after translation.
    std::int32_t IsBlobType(const FLDDesc* field) override {
        return field->type == kMssText || field->type == kMssImage || field->type == FLD_BLOB;
    }
    // A TIMESTAMP column gets rights 1 from UnitsFromLength and LengthFromUnits, so it does not
    // count as updated here; the server makes those values itself.
    std::int32_t IsAlwaysUpdated(const FLDDesc* field) override {
        return !IsBlobType(field) && (field->rights == 0 || field->rights == 3);
    }
    // Must be called with the same selector as TypeTable, since the count bounds the pointer
    // returned there. Any selector other than kNativeTypes means the logical table.
    std::uint16_t TypeCount(std::uint32_t selector) override {
        return static_cast<std::uint16_t>(selector == kNativeTypes ? std::size(kNative)
                                                                   : std::size(kLogical));
    }
    // Both tables are built on the first call and live until the program ends, so callers may keep
    // the pointer.
    const FLDType* TypeTable(std::uint32_t selector) override {
        static const auto native = MakeTypes(kNative);
        static const auto logical = MakeTypes(kLogical);
        return selector == kNativeTypes ? native.data() : logical.data();
    }
    // Direction 0 reads from the server, any other value writes to it. The returned table is
    // indexed by native row minus 1.
    const ConvertRoutine* ConvertTable(std::uint32_t direction) override {
        return direction == 0 ? kToEngine : kToServer;
    }
    const FieldCompareRoutine* CompareTable() override { return kCompare; }
    const FieldCompareRoutine* CompareTableNoCase() override { return kCompareNoCase; }
    // Signed and unsigned integers of one width share a class, as do the date and time types and
    // the two byte types. An unknown type gives 0.
    std::uint16_t LogicalTypeClass(std::uint16_t type) override {
        switch (type) {
        case FLD_ZSTRING:
            return 1;
        case FLD_DATE:
        case FLD_TIME:
        case FLD_TIMESTAMP:
            return 11;
        case FLD_BLOB:
            return 3;
        case FLD_BOOL:
            return 4;
        case FLD_INT16:
        case FLD_UINT16:
            return 5;
        case FLD_INT32:
        case FLD_UINT32:
            return 6;
        case FLD_FLOAT:
            return 7;
        case FLD_BYTES:
        case FLD_VARBYTES:
            return 15;
        default:
            return 0;
        }
    }
    // Row is a 1-based row of kNative. The source is copied first, so whatever is not set below
    // carries over; the length then has to match what the kToEngine routine of that row writes.
    DBIResult LogicalFieldDesc(FLDDesc* out, const FLDDesc* source, std::uint16_t row) override {
        if (row == 0 || row > std::size(kNative)) return DBIERR_INVALIDXLATION;
        const TypeSpec& spec = kNative[row - 1];
        *out = *source;
        out->type = spec.logical;
        out->subType = spec.subType;
        switch (spec.native) {
        case kMssTinyint:
        case kMssBit:
            // ByteToShort writes a 16-bit value for these one-byte columns.
            out->length = 2;
            break;
        case kMssReal:
        case kMssSmallmoney:
        case kMssSmalldatetime:
            // The engine holds these 4-byte types as an 8-byte double, a number or a time stamp.
            out->length = 8;
            break;
        case kMssDecimal:
        case kMssNumeric:
            // The engine value is a plain double, so the column's precision and scale are not
            // carried over.
            out->units1 = 1;
            out->units2 = 0;
            out->length = 8;
            break;
        case kMssBinary:
        case kMssTimestamp:
            // Room for the 16-bit count that BinaryToEngine puts in front of the data. VARBINARY
            // needs no case, as its native length already includes the count.
            out->length = static_cast<std::uint16_t>(source->length + 2);
            break;
        default:
            break;
        }
        return DBIERR_NONE;
    }
    // Row is a 1-based row of kLogical here, not of kNative as in LogicalFieldDesc. The length is
    // worked out again from units 1: a ZSTRING of 20 units becomes a CHAR of 21 bytes.
    DBIResult NativeFieldDesc(FLDDesc* out, const FLDDesc* source, std::uint16_t row) override {
        if (row == 0 || row > std::size(kLogical)) return DBIERR_INVALIDXLATION;
        *out = *source;
        out->type = kLogical[row - 1].native;
        out->subType = 0;
        out->length = NativeLength(out->type, source->units1);
        return DBIERR_NONE;
    }
    // On entry the length is the column's size on the server; on return it is the size in the
    // record. Run it once per descriptor: a CHAR of 10 gets units 10 and length 11, and a second
    // run would make that 11 and 12. The offsets are reset, so the record has to be laid out
    // afterwards.
    DBIResult UnitsFromLength(FLDDesc* f) override {
        if (!NativeRow(f->type)) return DBIERR_INVALIDXLATION;
        const std::uint16_t length = f->length;
        f->subType = 0;
        f->units1 = 1;
        f->units2 = 0;
        f->offset = f->nullOffset = 0;
        switch (f->type) {
        case kMssText:
        case kMssImage:
            f->length = kBlobLength;
            break;
        case kMssChar:
        case kMssVarchar:
            f->units1 = static_cast<std::int16_t>(length);
            f->length = static_cast<std::uint16_t>(length + 1);
            break;
        case kMssBinary:
        case kMssTimestamp:
            f->units1 = static_cast<std::int16_t>(length);
            break;
        case kMssVarbinary:
            f->units1 = static_cast<std::int16_t>(length);
            f->length = static_cast<std::uint16_t>(length + 2);
            break;
        case kMssDecimal:
        case kMssNumeric:
            f->units1 = static_cast<std::int16_t>(length);
            f->length = kDecimalLength;
            break;
        default:
            f->length = kNative[NativeRow(f->type) - 1].length;
            break;
        }
        if (f->type == kMssTimestamp) f->rights = 1;
        return DBIERR_NONE;
    }
    // Works from units 1 and leaves the units alone, so unlike UnitsFromLength it can be repeated
    // without changing the result.
    DBIResult LengthFromUnits(FLDDesc* f) override {
        if (!NativeRow(f->type)) return DBIERR_INVALIDXLATION;
        f->length = NativeLength(f->type, f->units1);
        if (f->type == kMssTimestamp) f->rights = 1;
        return DBIERR_NONE;
    }
    // Writes the type part of a column definition, starting with a blank so that it can follow the
    // column name. It takes native and logical codes alike. The output must have room for 48
    // characters; an unsupported type returns an error and writes nothing.
    DBIResult ColumnTypeText(char* out, const FLDDesc* f, std::uint32_t nullMode) override {
        const char* text = nullptr;
        std::int16_t u1 = f->units1, u2 = f->units2;
        switch (f->type) {
        case kMssChar:
        case FLD_ZSTRING:
            text = " char (%d)";
            break;
        case kMssVarchar:
            text = " varchar (%d)";
            break;
        case kMssDatetime:
        case FLD_DATE:
        case FLD_TIME:
        case FLD_TIMESTAMP:
            text = " datetime";
            break;
        case kMssText:
            text = " text";
            break;
        case kMssImage:
            text = " image";
            break;
        case FLD_BLOB:
            // Agrees with kLogical: only the plain memo subtype goes to TEXT, while binary and
            // formatted memos go to IMAGE.
            text = f->subType == FLDST_MEMO ? " text" : " image";
            break;
        case kMssBit:
        case FLD_BOOL:
            text = " bit";
            break;
        case kMssSmallint:
        case FLD_INT16:
            text = " smallint";
            break;
        case kMssInt:
        case FLD_INT32:
            text = " int";
            break;
        case kMssTinyint:
            text = " tinyint";
            break;
        case kMssFloat:
            text = " float";
            break;
        case FLD_FLOAT:
        case FLD_FLOATIEEE:
            text = f->subType == FLDST_MONEY ? " money" : " float";
            break;
        case kMssMoney:
            text = " money";
            break;
        case kMssReal:
            text = " real";
            break;
        case kMssSmallmoney:
            text = " smallmoney";
            break;
        case kMssBinary:
        case FLD_BYTES:
            text = " binary (%d)";
            break;
        case kMssVarbinary:
        case FLD_VARBYTES:
            text = " varbinary (%d)";
            break;
        case kMssTimestamp:
            text = " timestamp";
            break;
        case kMssSmalldatetime:
            text = " smalldatetime";
            break;
        case kMssDecimal:
            text = " decimal (%d,%d)";
            break;
        case kMssNumeric:
            text = " numeric (%d,%d)";
            break;
        default:
            return DBIERR_INVALIDXLATION;
        }
        // A decimal column without a precision gets 18, the server's own default, since a
        // precision of 0 is not valid there.
        if ((f->type == kMssDecimal || f->type == kMssNumeric) && u1 == 0) u1 = 18;
        // Both units are passed for each format, and snprintf ignores those a format does not use.
        // The longest type text is far below 48 characters, so n can be used as the offset for the
        // null clause.
        int n = std::snprintf(out, 48, text, u1, u2);
        const bool bit = f->type == kMssBit || f->type == FLD_BOOL;
        // Bit columns are declared not null whatever the mode. For other types 1 gives "not null",
        // 0 gives "null", and any other mode leaves the clause out.
        if (bit || nullMode == 1)
            std::snprintf(out + n, 48 - n, " not null");
        else if (nullMode == 0)
            std::snprintf(out + n, 48 - n, " null");
        return DBIERR_NONE;
    }
    // The field must have a native type. The routine stays null when the type is unknown. The BCD
    // routines are chosen only if the caller asks for them and MssBcdForm accepts the field;
    // otherwise the caller gets the ordinary routine, which works with a double, so it should ask
    // MssBcdForm which form to expect.
    DBIResult GetConvertRoutine(ConvertRoutine* routine, std::uint32_t bcd, std::uint32_t direction,
                                const FLDDesc* f) override {
        *routine = nullptr;
        const std::uint16_t row = NativeRow(f->type);
        if (!row) return DBIERR_INVALIDXLATION;
        if (bcd && MssBcdForm(*f)) {
            switch (f->type) {
            case kMssMoney:
                *routine = direction ? BcdOut<kMssMoney> : BcdIn<kMssMoney>;
                break;
            case kMssSmallmoney:
                *routine = direction ? BcdOut<kMssSmallmoney> : BcdIn<kMssSmallmoney>;
                break;
            default:
                *routine = direction ? BcdOut<kMssDecimal> : BcdIn<kMssDecimal>;
                break;
            }
            return DBIERR_NONE;
        }
        *routine = ConvertTable(direction)[row - 1];
        return DBIERR_NONE;
    }
    // Writes the terminator only if it falls inside the field, so a text that fills the whole
    // field does not spill into the next one.
    void TerminateText(void* record, std::uint16_t length, const FLDDesc* f) override {
        if (length < f->length) static_cast<char*>(record)[f->offset + length] = '\0';
    }
    // Fills from the current length up to the units and terminates there. For a CHAR of 5 units
    // and 6 bytes, "abc" with a blank becomes "abc" and two blanks. The units are capped at the
    // field length minus 1 to keep the terminator inside the field.
    void PadText(void* record, char fill, std::uint16_t length, const FLDDesc* f) override {
        char* text = static_cast<char*>(record) + f->offset;
        const std::int32_t units = f->units1 < f->length ? f->units1 : f->length - 1;
        for (std::int32_t i = length; i < units; ++i) text[i] = fill;
        if (units >= 0) text[units] = '\0';
    }
    // Writes in server form at the field's offset, so the sizes are the native ones: one byte for
    // TINYINT and BIT, and the count before the data for VARBINARY.
    void BlankValue(void* record, const FLDDesc* f) override {
        auto* p = static_cast<std::uint8_t*>(record) + f->offset;
        switch (f->type) {
        case kMssChar:
        case kMssVarchar:
            // A text of one character with code 1, which is not the empty string.
            p[0] = 1;
            p[1] = 0;
            break;
        case kMssInt:
        case kMssSmallmoney:
            Store<std::int32_t>(p, INT32_MIN);
            break;
        case kMssSmallint:
            Store<std::int16_t>(p, 0);
            break;
        case kMssTinyint:
        case kMssBit:
            p[0] = 0;
            break;
        case kMssFloat:
            // Written low word first, the two halves form a double just short of -DBL_MAX.
            Store<std::uint32_t>(p, 0xFFFFFFE2u);
            Store<std::uint32_t>(p + 4, 0xFFEFFFFFu);
            break;
        case kMssMoney:
            Store<std::uint32_t>(p, 0x80000000u);
            Store<std::uint32_t>(p + 4, 0x80000000u);
            break;
        case kMssBinary:
        case kMssTimestamp:
            std::memset(p, 0, f->length);
            break;
        case kMssVarbinary:
            // A count of 1 and a single zero byte, so the value is not empty.
            Store<std::uint16_t>(p, 1);
            p[2] = 0;
            break;
        case kMssDatetime:
            // This is 1753-01-01 counted from 1900-01-01, the first day EncodeServerDateTime
            // accepts.
            Store<std::int32_t>(p, -53690);
            Store<std::uint32_t>(p + 4, 0);
            break;
        case kMssReal:
            Store<float>(p, -FLT_MAX);
            break;
        case kMssSmalldatetime:
            Store<std::uint32_t>(p, 0);
            break;
        default:
            break;
        }
    }
    // Only the two date types can fail. The value is an engine time stamp even though the type is
    // native, and it is tested by encoding it into a scratch buffer that is then dropped.
    std::int32_t IsValidValue(const void* value, std::uint16_t type) override {
        if (type != kMssDatetime && type != kMssSmalldatetime) return 1;
        std::uint8_t server[8];
        return StampToServer(Load<double>(value), server) == DBIERR_NONE;
    }
    // The same answer for all blobs, with pieces of 4096 bytes. Each output is optional and may be
    // null.
    DBIResult BlobChunkInfo(std::int32_t* loadAtOnce, std::uint32_t* kind, std::uint32_t* pieceSize,
                            std::uint16_t, DbObj*) override {
        if (loadAtOnce) *loadAtOnce = 0;
        if (kind) *kind = 2;
        if (pieceSize) *pieceSize = 4096;
        return DBIERR_NONE;
    }
    // Reads the 16-bit indicator at the field's null offset. -1 reports a length of 0 with no
    // error; -2 returns DBIERR_VALUECUT and leaves the length unset. A length of 40000 is stored
    // as -25536 and read back as 40000 through the unsigned cast.
    DBIResult GetNullIndicator(std::int32_t* reserved, std::int32_t* length, std::uint32_t,
                               const void* record, const FLDDesc* f) override {
        if (reserved) *reserved = 0;
        const std::int16_t indicator =
            Load<std::int16_t>(static_cast<const std::uint8_t*>(record) + f->nullOffset);
        if (indicator == -2) return DBIERR_VALUECUT;
        // A value of 32,768 bytes or more stands in the 16-bit indicator as its length unsigned.
        *length = indicator == -1 ? 0 : static_cast<std::uint16_t>(indicator);
        return DBIERR_NONE;
    }
    // A given length of 0 means unknown and selects the default for the kind of field. TEXT gets
    // one byte more than given, so 1000 becomes 1001; other fields get the given length unchanged.
    DBIResult BlobDefaultLength(std::int32_t* reserved, std::uint32_t* length, std::int32_t isBlob,
                                std::uint32_t given, const FLDDesc* f, std::uint32_t) override {
        if (reserved) *reserved = 0;
        if (isBlob && f->type == kMssText)
            *length = given ? given + 1 : 65530;
        else if (isBlob)
            *length = given ? given : 32765;
        else
            *length = given ? given : 32767;
        return DBIERR_NONE;
    }
};

} // namespace

// Tells whether a column can be exchanged as BCD: a money or decimal type with at most 18 units 1
// and 0 to 3 units 2. DECIMAL (18,3) qualifies, DECIMAL (18,4) does not. The places are written
// only on success, and are 4 for the money types.
bool MssBcdForm(const FLDDesc& f, std::uint16_t* places) {
    const bool decimalType = f.type == kMssMoney || f.type == kMssSmallmoney ||
                             f.type == kMssDecimal || f.type == kMssNumeric;
    if (!decimalType || f.units1 > 18 || f.units2 < 0 || f.units2 > 3) return false;
    if (places) *places = BcdPlaces(f.type, f.units2);
    return true;
}

// Returns one shared descriptor, created on first use. Callers hold a reference and must not
// delete it.
DRVFLDDesc& MssFieldDesc() {
    static MssFieldDescriptor fld;
    return fld;
}

} // namespace sqldrv
