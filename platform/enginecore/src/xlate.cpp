// Field translation between logical values: numbers among each other (BCD through the driver
// framework's conversion), text to and from every scalar under the session's formats, dates and
// times to and from time stamps, and byte strings.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addressset.h"
#include "core.h"
#include "decimals.h"
#include "phystypes.h"
#include "spinlock.h"

namespace ulx {
namespace {

// Translates one field value at a time through a handle that is opened once, used any number of
// times and then closed. The open settles each side's logical type and whether the pair is
// admitted, then registers the translator in a table under a spin lock, where the later calls look
// it up. A translation turns a physical source into its logical bytes, decodes these into a
// neutral Value, encodes that for the destination and, for a physical destination, packs the
// result again. Values that do not fit are cut, clamped or zeroed and reported through the
// caller's loss flag, while a source that cannot be decoded gives an error before the destination
// is written.
constexpr std::uint32_t kXltMagic = 0x544C5855; // "UXLT"

struct Translator {
    std::uint32_t magic = kXltMagic;
    // Always the logical descriptors: for a physical side the open stores the logical view of it
    // here, so Decode and Encoder see logical types only.
    FLDDesc src, dst; // set by the open
    void* srcLd = nullptr;
    void* dstLd = nullptr;
    // The caller's flag, which may be null and must stay valid as long as translations run. It is
    // only ever set to 1, so one flag gathers the losses of many fields until the caller clears
    // it.
    std::uint32_t* dataLoss = nullptr;
    // A desktop side: its physical descriptor (offset 0) behind the logical one above.
    std::optional<FLDDesc> srcPhysical, dstPhysical;
    // A desktop number, truth value, date or time into its own logical view: the codec's value
    // is the answer, so the general passage (which gives the same bytes) is skipped.
    bool ownView = false;
};

// The translators handed out; a look-up is a probe or two under a short lock. Closed ones wait
// for the next opens (a statement opens its translations anew each time).
struct Translators {
    // Guards every member below. A translator is either in live or in spare, never both; between
    // the two states a single owner holds it outside the table.
    SpinLock lock;
    AddressSet live;
    static constexpr std::size_t kSpares = 8;
    Translator* spare[kSpares] = {};
    std::size_t spares = 0;
};

// The instance is never deleted, so a handle closed late, while static objects are being
// destroyed, still finds a valid table.
Translators& TheTranslators() {
    static Translators* instance = new Translators;
    return *instance;
}

// A translator to fill in, a closed one where one waits; null without memory.
std::unique_ptr<Translator> TakeTranslator() {
    // A translator taken from the spares leaves the table here and belongs to the returned
    // pointer. An open that fails afterwards therefore deletes it instead of putting it back.
    Translators& ts = TheTranslators();
    {
        std::lock_guard lock(ts.lock);
        if (ts.spares) {
            Translator* t = ts.spare[--ts.spares];
            t->srcPhysical.reset(); // the open sets every other member
            t->dstPhysical.reset();
            return std::unique_ptr<Translator>(t);
        }
    }
    return std::unique_ptr<Translator>(new (std::nothrow) Translator);
}

bool Numeric(std::uint16_t t) {
    return t == FLD_INT16 || t == FLD_INT32 || t == FLD_UINT16 || t == FLD_UINT32 ||
           t == FLD_FLOAT || t == FLD_BCD;
}
bool Bytes(std::uint16_t t) {
    return t == FLD_BYTES || t == FLD_VARBYTES;
}
bool Scalar(std::uint16_t t) {
    return Numeric(t) || t == FLD_DATE || t == FLD_TIME || t == FLD_TIMESTAMP || t == FLD_BOOL ||
           t == FLD_ZSTRING;
}

// Which pairs of logical types have a translation at all. Text goes to and from every scalar, a
// time stamp also pairs with a date or a time, and byte strings pair only with each other. A date
// into a time, or a truth value into a number, falls through to the last line and is refused.
bool Admitted(std::uint16_t a, std::uint16_t b) {
    if (a == FLD_BLOB || b == FLD_BLOB) return false;
    if (a == b) return Scalar(a) || Bytes(a);
    if (Numeric(a) && Numeric(b)) return true;
    if (a == FLD_ZSTRING) return Scalar(b);
    if (b == FLD_ZSTRING) return Scalar(a);
    if (a == FLD_TIMESTAMP || b == FLD_TIMESTAMP)
        return a == FLD_DATE || b == FLD_DATE || a == FLD_TIME || b == FLD_TIME;
    return Bytes(a) && Bytes(b);
}

// A value between the two sides.
struct Value {
    enum Kind {
        kBlank,
        kInteger,
        kReal,
        kText,
        kDate,
        kTime,
        kStamp,
        kBoolean,
        kRaw
    } kind = kBlank;
    long long i = 0;
    long double r = 0;
    std::string s;

    static Value Of(Kind k, long long n) {
        Value v;
        v.kind = k;
        v.i = n;
        return v;
    }
};

bool AllBlank(const std::string& s) {
    return s.find_first_not_of(' ') == std::string::npos;
}

// Reads a logical value into v. Blank arises from a text of spaces or no characters, a zero date
// and a zero time stamp; a number, a time or a truth value is never blank, since its zero is an
// ordinary value. Dates, times and stamps outside their valid range are errors here, so the
// encoders need not check them again.
DBIResult Decode(const FLDDesc& d, const void* src, Value& v) {
    switch (d.type) {
    case FLD_ZSTRING: {
        const auto* c = static_cast<const char*>(src);
        // The scan stops at the field's length, so a text that fills its field without a
        // terminator is not read past its end.
        v.s.assign(c, strnlen(c, LogicalLength(d)));
        v.kind = AllBlank(v.s) ? Value::kBlank : Value::kText;
        return DBIERR_NONE;
    }
    case FLD_INT16:
        v = Value::Of(Value::kInteger, LoadBytes<std::int16_t>(src));
        return 0;
    case FLD_UINT16:
        v = Value::Of(Value::kInteger, LoadBytes<std::uint16_t>(src));
        return 0;
    case FLD_INT32:
        v = Value::Of(Value::kInteger, LoadBytes<std::int32_t>(src));
        return 0;
    case FLD_UINT32:
        v = Value::Of(Value::kInteger, LoadBytes<std::uint32_t>(src));
        return 0;
    case FLD_BOOL:
        v = Value::Of(Value::kBoolean, LoadBytes<std::uint32_t>(src) != 0);
        return 0;
    case FLD_DATE: {
        const auto n = LoadBytes<std::int32_t>(src);
        if (!ValidDate(n)) return DBIERR_OUTOFRANGE;
        v = Value::Of(n ? Value::kDate : Value::kBlank, n);
        return 0;
    }
    case FLD_TIME: {
        const auto t = LoadBytes<std::uint32_t>(src);
        if (!ValidTime(t)) return DBIERR_OUTOFRANGE;
        v = Value::Of(Value::kTime, t);
        return 0;
    }
    case FLD_FLOAT:
        v.kind = Value::kReal, v.r = LoadBytes<double>(src);
        return 0;
    case FLD_TIMESTAMP: {
        const double ts = LoadBytes<double>(src);
        if (!ValidTimeStamp(ts)) return DBIERR_OUTOFRANGE;
        v.kind = ts == 0 ? Value::kBlank : Value::kStamp;
        v.r = ts;
        return 0;
    }
    case FLD_BCD: {
        long double x = 0;
        if (DBIResult rc = BcdToExtended(*static_cast<const BcdValue*>(src), x)) return rc;
        v.kind = Value::kReal;
        v.r = x;
        return 0;
    }
    case FLD_BYTES:
        v.kind = Value::kRaw;
        v.s.assign(static_cast<const char*>(src), LogicalLength(d));
        return 0;
    case FLD_VARBYTES: {
        // The length word in the data is held to the room behind it: in a field of 10 bytes, a
        // stored length of 50 is read as 8.
        const std::size_t n =
            std::min<std::size_t>(LoadBytes<std::uint16_t>(src), LogicalLength(d) - 2);
        v.kind = Value::kRaw;
        v.s.assign(static_cast<const char*>(src) + 2, n);
        return 0;
    }
    default:
        return DBIERR_INVALIDXLATION;
    }
}

// ---- Text under the session's formats ----

struct Formats {
    FMTDate date;
    FMTTime time;
    FMTNumber number;
};

// The shortest text that reads back as the same value: at double precision when the value is
// a double, else at extended precision.
std::string NumberText(long double x, const FMTNumber& f) {
    char text[64];
    const bool isDouble = static_cast<long double>(static_cast<double>(x)) == x;
    for (int digits = 1; digits <= 21; ++digits) {
        std::snprintf(text, sizeof text, "%.*Lg", digits, x);
        if (isDouble ? std::strtod(text, nullptr) == static_cast<double>(x)
                     : std::strtold(text, nullptr) == x)
            break;
    }
    std::string s = text;
    // The point is replaced only after the loop, because the conversion back has to read the text
    // as it was printed.
    if (f.decimalSeparator && f.decimalSeparator != '.')
        for (char& c : s)
            if (c == '.') c = f.decimalSeparator;
    return s;
}

// Formats the three parts month, day, year and then joins them in the order of the mode: 0 is
// month first, 1 day first, 2 year first, and an unknown mode counts as 0. A day number that
// DecodeDate refuses gives an empty text.
std::string DateText(std::int32_t n, const FMTDate& f) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (!DecodeDate(n, y, m, d)) return "";
    char part[3][8];
    std::snprintf(part[0], 8, f.monthLeadingZero ? "%02u" : "%u", m);
    std::snprintf(part[1], 8, f.dayLeadingZero ? "%02u" : "%u", d);
    std::snprintf(part[2], 8, f.fourDigitYear ? "%04d" : "%02d", f.fourDigitYear ? y : y % 100);
    // The separator may fill its whole array without a terminator, hence the bounded length; an
    // empty one means a slash. ParseDate applies the same rule, so that it accepts what is written
    // here.
    const std::string sep =
        f.separator[0] ? std::string(f.separator, strnlen(f.separator, 4)) : "/";
    const int order[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
    const int* o = order[f.mode <= 2 ? f.mode : 0];
    return std::string(part[o[0]]) + sep + part[o[1]] + sep + part[o[2]];
}

// Milliseconds appear only together with seconds, since they are written as the fraction of them.
std::string TimeText(std::uint32_t ms, const FMTTime& f) {
    unsigned h = ms / 3'600'000, m = ms / 60'000 % 60, s = ms / 1000 % 60, milli = ms % 1000;
    const char sep = f.separator ? f.separator : ':';
    std::string suffix;
    if (f.twelveHour) {
        suffix = h < 12 ? std::string(f.amString, strnlen(f.amString, 6))
                        : std::string(f.pmString, strnlen(f.pmString, 6));
        // Hour 0 and hour 12 both show as 12, told apart by the suffix chosen before; 13 shows as
        // 1. The suffix must be picked first, as this line loses the half of the day.
        h = h % 12 == 0 ? 12 : h % 12;
    }
    char text[40];
    int n = std::snprintf(text, sizeof text, "%u%c%02u", h, sep, m);
    if (f.seconds) n += std::snprintf(text + n, sizeof text - n, "%c%02u", sep, s);
    if (f.seconds && f.milliseconds) std::snprintf(text + n, sizeof text - n, ".%03u", milli);
    return std::string(text) + (suffix.empty() ? "" : " " + suffix);
}

// Reads an unsigned decimal number of 1 to maxDigits digits.
bool ReadNumber(const char*& p, unsigned maxDigits, unsigned& out, unsigned* digits = nullptr) {
    unsigned n = 0, k = 0;
    while (k < maxDigits && std::isdigit(static_cast<unsigned char>(*p)))
        n = n * 10 + (*p++ - '0'), ++k;
    if (digits) *digits = k;
    out = n;
    return k > 0;
}

bool ReadSeparator(const char*& p, const std::string& sep) {
    if (sep.empty() || std::strncmp(p, sep.c_str(), sep.size()) != 0) return false;
    p += sep.size();
    return true;
}

// Reads the parts in the order of the mode and moves p past the date, leaving what follows to the
// caller. Separators must match exactly, and only the year may have more than two digits.
bool ParseDate(const char*& p, const FMTDate& f, std::int32_t& out) {
    const std::string sep =
        f.separator[0] ? std::string(f.separator, strnlen(f.separator, 4)) : "/";
    unsigned part[3] = {}, yearDigits = 0;
    const int yearAt = f.mode == 2 ? 0 : 2;
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !ReadSeparator(p, sep)) return false;
        if (!ReadNumber(p, i == yearAt ? 4 : 2, part[i], i == yearAt ? &yearDigits : nullptr))
            return false;
    }
    unsigned year = part[yearAt], month = 0, day = 0;
    if (f.mode == 0)
        month = part[0], day = part[1];
    else if (f.mode == 1)
        day = part[0], month = part[1];
    else
        month = part[1], day = part[2];
    // A year of one or two digits is taken as 19xx when the format says so: 97 becomes 1997, while
    // 0097 has four digits and stays 97. The digit count, not the value, decides.
    if (f.yearBiased && yearDigits <= 2) year += 1900;
    // The calendar check, such as the length of the month, is left to EncodeDate.
    return EncodeDate(static_cast<int>(year), month, day, out);
}

// Hours, minutes and seconds are all required; a fraction of up to three digits and, in
// twelve-hour formats, a suffix after one space may follow.
bool ParseTime(const char*& p, const FMTTime& f, std::uint32_t& out) {
    const std::string sep(1, f.separator ? f.separator : ':');
    unsigned h = 0, m = 0, s = 0, ms = 0, digits = 0;
    if (!ReadNumber(p, 2, h) || !ReadSeparator(p, sep) || !ReadNumber(p, 2, m) ||
        !ReadSeparator(p, sep) || !ReadNumber(p, 2, s))
        return false;
    if (*p == '.') {
        ++p;
        // The digits are a fraction, so missing ones are filled up on the right: .5 reads as 5
        // with one digit and is multiplied by 10 twice, giving 500 ms.
        if (!ReadNumber(p, 3, ms, &digits)) return false;
        while (digits++ < 3) ms *= 10;
    }
    if (*p == ' ' && f.twelveHour) {
        const char* q = p + 1;
        const bool pm = f.pmString[0] && std::strncmp(q, f.pmString, strnlen(f.pmString, 6)) == 0;
        const bool am = f.amString[0] && std::strncmp(q, f.amString, strnlen(f.amString, 6)) == 0;
        if (pm || am) {
            if (h < 1 || h > 12) return false;
            // Taking the hour modulo 12 first makes 12 in the morning 0 and 12 in the afternoon
            // 12. Without a suffix the hour is read as one of 24, and an unknown suffix stays
            // unread for ParseWhole to reject.
            h = h % 12 + (pm ? 12 : 0);
            p = q + strnlen(pm ? f.pmString : f.amString, 6);
        }
    }
    if (h > 23 || m > 59 || s > 59) return false;
    out = ((h * 60 + m) * 60 + s) * 1000 + ms;
    return true;
}

std::string Trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    const auto b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Reads the whole trimmed text as a number or returns false, for an empty text, trailing
// characters or a result that is not finite.
bool ParseReal(const std::string& text, const FMTNumber& f, long double& out) {
    std::string s = Trimmed(text);
    if (f.decimalSeparator && f.decimalSeparator != '.') {
        for (char& c : s) {
            // With another decimal separator a point is an error rather than a second spelling:
            // under a comma 1,5 reads as 1.5 and 1.5 is refused.
            if (c == '.') return false;
            if (c == f.decimalSeparator) c = '.';
        }
    }
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtold(s.c_str(), &end);
    return *end == '\0' && std::isfinite(out);
}

// A time stamp's day number and milliseconds within the day.
void SplitStamp(long double ts, std::int32_t& date, std::uint32_t& time) {
    // Rounding down rather than towards zero keeps the time part from being negative: 500 ms
    // before day 0 is day -1 with MS_PER_DAY - 500 ms.
    const double days = std::floor(static_cast<double>(ts) / MS_PER_DAY);
    date = static_cast<std::int32_t>(days);
    time = static_cast<std::uint32_t>(static_cast<double>(ts) - days * MS_PER_DAY);
}

// Runs a parser over the whole of a trimmed text; trailing characters make it fail.
template <typename Parse> bool ParseWhole(const std::string& text, Parse parse) {
    const std::string s = Trimmed(text);
    const char* p = s.c_str();
    return parse(p) && *p == '\0';
}

// ---- Encoding the destination ----

struct Encoder {
    const FLDDesc& d;
    void* out;
    const Formats& f;
    bool lost = false;

    // Drops the fraction and clamps to the range of T. For a 16-bit signed field 40000.7 becomes
    // 40000, then 32767, and counts as lost; NaN becomes 0. The clamp has to come before the cast,
    // which is undefined for a value out of range.
    template <typename T> void Integer(long double x) {
        if (std::trunc(x) != x) lost = true;
        x = std::trunc(x);
        const long double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
        if (x < lo || x > hi || std::isnan(x)) {
            lost = true;
            x = std::isnan(x) ? 0 : (x < lo ? lo : hi);
        }
        StoreBytes<T>(out, static_cast<T>(x));
    }

    // The number in v, where an unreadable text counts as 0 with lost set. False means that the
    // kind has no number at all; x is set in every case.
    bool AsReal(const Value& v, long double& x) {
        switch (v.kind) {
        case Value::kInteger:
        case Value::kBoolean:
            x = static_cast<long double>(v.i);
            return true;
        case Value::kReal:
            x = v.r;
            return true;
        case Value::kText:
            if (ParseReal(v.s, f.number, x)) return true;
            lost = true;
            x = 0;
            return true;
        default:
            x = 0;
            return v.kind == Value::kBlank;
        }
    }

    // Also serves blank values, which AsReal turns into 0, so that each numeric type encodes its
    // own zero.
    void Number(const Value& v) {
        long double x = 0;
        AsReal(v, x);
        switch (d.type) {
        case FLD_INT16:
            Integer<std::int16_t>(x);
            break;
        case FLD_UINT16:
            Integer<std::uint16_t>(x);
            break;
        case FLD_INT32:
            Integer<std::int32_t>(x);
            break;
        case FLD_UINT32:
            Integer<std::uint32_t>(x);
            break;
        case FLD_FLOAT: {
            const double r = static_cast<double>(x);
            // Only a finite value that overflows the double is a loss; an infinity that came in as
            // one is passed on.
            if (std::isinf(r) && std::isfinite(x)) lost = true;
            StoreBytes<double>(out, r);
            break;
        }
        case FLD_BCD: {
            auto* bcd = static_cast<BcdValue*>(out);
            // A descriptor without a precision gets 32 digits, one without places gets 0.
            const auto precision = static_cast<unsigned>(d.units1 > 0 ? d.units1 : 32);
            const auto places = static_cast<unsigned>(d.units2 > 0 ? d.units2 : 0);
            if (ExtendedToBcd(x, precision, places, *bcd) != DBIERR_NONE) lost = true;
            // Places beyond the BCD's own are dropped.
            const long double scaled = x * std::pow(10.0L, places);
            // The value is scaled by the places and must then be whole, within a relative
            // tolerance for binary fractions. With 2 places 1.25 scales to 125 and is kept, while
            // 1.239 scales to 123.9 and counts as lost.
            if (std::fabs(scaled - std::round(scaled)) > 1e-9L * std::max(1.0L, std::fabs(scaled)))
                lost = true;
            break;
        }
        default:
            break;
        }
    }

    void TextOut(const std::string& s) {
        const std::size_t n = LogicalLength(d);
        auto* c = static_cast<char*>(out);
        // Clearing the whole field first supplies the terminator and leaves no old bytes behind
        // the text.
        std::memset(c, 0, n);
        // One byte is kept for the terminator: in a field of 5, a text of 5 characters is cut to 4
        // and counts as lost.
        if (s.size() + 1 > n) lost = true;
        std::memcpy(c, s.data(), std::min(s.size(), n - 1));
    }

    std::string TextOf(const Value& v, std::uint16_t srcType, const FLDDesc& src) {
        switch (v.kind) {
        case Value::kInteger:
            return std::to_string(v.i);
        case Value::kReal:
            // A BCD source with declared places shows all of them, so 1.5 with 2 places becomes
            // 1.50; other reals get their shortest text.
            if (srcType == FLD_BCD && src.units2 > 0) {
                char t[96];
                std::snprintf(t, sizeof t, "%.*Lf", src.units2, v.r);
                FMTNumber plain = f.number;
                std::string s = t;
                if (plain.decimalSeparator && plain.decimalSeparator != '.')
                    for (char& ch : s)
                        if (ch == '.') ch = plain.decimalSeparator;
                return s;
            }
            return NumberText(v.r, f.number);
        case Value::kText:
            return v.s;
        case Value::kDate:
            return DateText(static_cast<std::int32_t>(v.i), f.date);
        case Value::kTime:
            return TimeText(static_cast<std::uint32_t>(v.i), f.time);
        case Value::kStamp: {
            std::int32_t date = 0;
            std::uint32_t ms = 0;
            SplitStamp(v.r, date, ms);
            return DateText(date, f.date) + " " + TimeText(ms, f.time);
        }
        case Value::kBoolean:
            return v.i ? "TRUE" : "FALSE";
        // Blank values end here, so a blank date becomes an empty text and a text of spaces alone
        // arrives empty too.
        default:
            return "";
        }
    }

    void DateOut(const Value& v) {
        std::int32_t n = 0;
        if (v.kind == Value::kDate)
            n = static_cast<std::int32_t>(v.i);
        else if (v.kind == Value::kStamp) {
            std::uint32_t t = 0;
            SplitStamp(v.r, n, t);
            // A time of day that the date cannot hold counts as lost, unless it is midnight.
            // TimeOut, in contrast, drops a stamp's day without reporting it.
            if (t != 0) lost = true;
        } else if (v.kind == Value::kText &&
                   !ParseWhole(v.s, [&](const char*& p) { return ParseDate(p, f.date, n); })) {
            lost = true;
            // A failed parse may already have stored something, so the result is set back to the
            // blank date.
            n = 0;
        }
        StoreBytes<std::int32_t>(out, n);
    }

    void TimeOut(const Value& v) {
        std::uint32_t t = 0;
        if (v.kind == Value::kTime)
            t = static_cast<std::uint32_t>(v.i);
        else if (v.kind == Value::kStamp) {
            std::int32_t n = 0;
            SplitStamp(v.r, n, t);
        } else if (v.kind == Value::kText &&
                   !ParseWhole(v.s, [&](const char*& p) { return ParseTime(p, f.time, t); })) {
            lost = true;
            t = 0;
        }
        StoreBytes<std::uint32_t>(out, t);
    }

    // A date becomes midnight of its day, a time the milliseconds of day 0. Text is a date, or a
    // date, one space and a time, each in the session's format.
    void StampOut(const Value& v) {
        double ts = 0;
        if (v.kind == Value::kStamp)
            ts = static_cast<double>(v.r);
        else if (v.kind == Value::kDate)
            ts = static_cast<double>(v.i) * MS_PER_DAY;
        else if (v.kind == Value::kTime)
            ts = static_cast<double>(v.i);
        else if (v.kind == Value::kText) {
            std::int32_t n = 0;
            std::uint32_t t = 0;
            const bool ok = ParseWhole(v.s, [&](const char*& p) {
                if (!ParseDate(p, f.date, n)) return false;
                // A date with nothing after it is accepted as midnight. Any other character than a
                // space also returns true here, but ParseWhole then finds it unread and fails.
                return *p != ' ' || ParseTime(++p, f.time, t);
            });
            if (!ok) lost = true, n = 0, t = 0;
            ts = n ? n * double(MS_PER_DAY) + t : 0;
        }
        StoreBytes<double>(out, ts);
    }

    // Only the words TRUE and FALSE are read, in any case and with spaces around them; any other
    // text gives false and counts as lost.
    void BoolOut(const Value& v) {
        std::uint32_t b = 0;
        if (v.kind == Value::kBoolean)
            b = v.i ? 1 : 0;
        else if (v.kind == Value::kText) {
            const std::string s = Trimmed(v.s);
            if (EqualsNoCase(s.c_str(), "TRUE"))
                b = 1;
            else if (!EqualsNoCase(s.c_str(), "FALSE"))
                lost = true;
        }
        StoreBytes<std::uint32_t>(out, b);
    }

    void BytesOut(const Value& v) {
        const std::size_t n = LogicalLength(d);
        auto* c = static_cast<char*>(out);
        std::memset(c, 0, n);
        // The logical length of the variable kind includes its 2-byte length word, so a field of
        // 10 bytes has room for 8.
        const std::size_t room = d.type == FLD_VARBYTES ? n - 2 : n;
        if (v.s.size() > room) lost = true;
        const std::size_t k = std::min(room, v.s.size());
        if (d.type == FLD_VARBYTES) {
            // The length stored is that of the bytes kept after cutting, not of the source.
            StoreBytes<std::uint16_t>(c, static_cast<std::uint16_t>(k));
            c += 2;
        }
        std::memcpy(c, v.s.data(), k);
    }
};

// Compares the address with the live ones before anything is read through it, so a null, foreign
// or already closed handle gives null.
Translator* Known(void* xlt) {
    Translators& t = TheTranslators();
    std::lock_guard lock(t.lock);
    return t.live.Contains(xlt) ? static_cast<Translator*>(xlt) : nullptr;
}

// A named side is a physical descriptor: desktop types are translated through their codecs;
// SQL drivers' native types are not served here.
DBIResult PhysicalSide(const char* type, const FLDDesc& desc, std::optional<FLDDesc>& out) {
    if (!type || !*type) return DBIERR_NONE;
    const std::uint16_t driver = DesktopDriverNumber(type);
    if (!driver) return DBIERR_NOTSUPPORTED;
    FLDDesc& f = out.emplace(desc);
    if (DBIResult rc = CompletePhysical(driver, f)) return rc;
    // Callers pass a pointer to the field itself, not to its record, so the codec must not add the
    // field's place in the record.
    f.offset = 0;
    return DBIERR_NONE;
}

DBIResult TranslateLogical(Translator& t, const void* src, void* dst);

// A logical value's zeroed bytes: on the stack for the lengths of every type but long texts and
// byte strings, so that a translation through a physical side allocates nothing.
class ValueBytes {
public:
    // The callers add sizeof(BcdValue) to the logical length, so lengths up to 256 stay in local_
    // and 257 is the first to use the heap. Both ways the bytes start as zero.
    explicit ValueBytes(std::size_t size) : heap_(size > sizeof local_ ? size : 0) {
        if (heap_.empty()) std::memset(local_, 0, size);
    }
    std::uint8_t* Data() { return heap_.empty() ? local_ : heap_.data(); }

private:
    // Aligned because Decode and Encoder access a BcdValue directly in these bytes.
    alignas(8) std::uint8_t local_[256 + sizeof(BcdValue)];
    std::vector<std::uint8_t> heap_;
};

// Whether the codec's output is already the answer: a physical source, a logical destination and
// the same type on both. Texts, BCD and byte strings are left to the general passage, which
// recodes texts between language drivers and cuts values to the destination's length.
bool IsOwnLogicalView(const Translator& t) {
    if (!t.srcPhysical || t.dstPhysical) return false;
    const std::uint16_t type = LogicalViewOf(*t.srcPhysical).type;
    if (type != t.dst.type) return false;
    switch (type) {
    case FLD_INT16:
    case FLD_INT32:
    case FLD_UINT16:
    case FLD_UINT32:
    case FLD_FLOAT:
    case FLD_BOOL:
    case FLD_DATE:
    case FLD_TIME:
    case FLD_TIMESTAMP:
        return true;
    default:
        return false;
    }
}

// The physical value in its own logical view; a date or time outside the calendar is refused
// and a truth value made 0 or 1, as the general passage does.
DBIResult ToOwnLogicalView(const Translator& t, const void* src, void* dst) {
    // Eight bytes hold each of the types that IsOwnLogicalView lets through. Working in a local
    // copy leaves dst untouched when the value is refused.
    std::uint8_t value[sizeof(double)];
    ToLogical(*t.srcPhysical, static_cast<const std::uint8_t*>(src), value);
    switch (t.dst.type) {
    case FLD_DATE:
        if (!ValidDate(LoadBytes<std::int32_t>(value))) return DBIERR_OUTOFRANGE;
        break;
    case FLD_TIME:
        if (!ValidTime(LoadBytes<std::uint32_t>(value))) return DBIERR_OUTOFRANGE;
        break;
    case FLD_TIMESTAMP:
        if (!ValidTimeStamp(LoadBytes<double>(value))) return DBIERR_OUTOFRANGE;
        break;
    case FLD_BOOL:
        StoreBytes<std::uint32_t>(value, LoadBytes<std::uint32_t>(value) != 0 ? 1 : 0);
        break;
    default:
        break;
    }
    std::memcpy(dst, value, LogicalLength(t.dst));
    return DBIERR_NONE;
}

} // namespace
} // namespace ulx

using namespace ulx;

// Sets up a translator and hands it out as an opaque handle. On failure *xlt is null, and what was
// built so far is freed by its unique_ptr.
ULX_CORE(DBIResult)
DbiOpenFieldXlt(const char* srcType, void* srcLd, const FLDDesc* srcDesc, const char* dstType,
                void* dstLd, const FLDDesc* dstDesc, std::uint32_t* dataLoss, void** xlt) try {
    if (!xlt) return DBIERR_INVALIDPARAM;
    *xlt = nullptr;
    if (!srcDesc || !dstDesc) return DBIERR_INVALIDPARAM;
    // Built in place: each descriptor is copied once, into the translator.
    std::unique_ptr<Translator> t = TakeTranslator();
    if (!t) return DBIERR_NOMEMORY;
    if (DBIResult rc = PhysicalSide(srcType, *srcDesc, t->srcPhysical)) return rc;
    if (DBIResult rc = PhysicalSide(dstType, *dstDesc, t->dstPhysical)) return rc;
    // Copied after PhysicalSide has completed the descriptor, then turned into its logical view;
    // the physical form stays beside it for the codec.
    t->src = t->srcPhysical ? *t->srcPhysical : *srcDesc;
    t->dst = t->dstPhysical ? *t->dstPhysical : *dstDesc;
    if (t->srcPhysical) MakeLogicalView(t->src);
    if (t->dstPhysical) MakeLogicalView(t->dst);
    // Can only be asked now, as the rule knows logical types and a physical side has just been
    // given one.
    if (!Admitted(t->src.type, t->dst.type)) return DBIERR_INVALIDXLATION;
    t->srcLd = srcLd;
    t->dstLd = dstLd;
    t->dataLoss = dataLoss;
    t->ownView = IsOwnLogicalView(*t);
    Translators& ts = TheTranslators();
    std::lock_guard lock(ts.lock);
    // The translator is registered while t still owns it: should the insertion throw, it is freed
    // and no handle gets out.
    ts.live.Insert(t.get());
    *xlt = t.release();
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

// Translates one value along the shortest of three ways: the codec alone, the logical passage
// alone, or that passage with a buffer for each physical side.
ULX_CORE(DBIResult) DbiTranslateField(void* xlt, const void* src, void* dst) try {
    Translator* t = Known(xlt);
    if (!t || !src || !dst) return DBIERR_INVALIDPARAM;
    if (t->ownView) return ToOwnLogicalView(*t, src, dst);
    if (!t->srcPhysical && !t->dstPhysical) return TranslateLogical(*t, src, dst);
    ValueBytes in(LogicalLength(t->src) + sizeof(BcdValue));
    ValueBytes out(LogicalLength(t->dst) + sizeof(BcdValue));
    if (t->srcPhysical) {
        ToLogical(*t->srcPhysical, static_cast<const std::uint8_t*>(src), in.Data());
        src = in.Data();
    }
    const DBIResult rc = TranslateLogical(*t, src, t->dstPhysical ? out.Data() : dst);
    if (rc || !t->dstPhysical) return rc;
    // A value that the physical type cannot hold becomes a blank field and a reported loss, not an
    // error. The high byte of the physical type is the driver number that SetBlank needs.
    if (!FromLogical(*t->dstPhysical, out.Data(), static_cast<std::uint8_t*>(dst))) {
        SetBlank(static_cast<std::uint16_t>(t->dstPhysical->type >> 8), *t->dstPhysical,
                 static_cast<std::uint8_t*>(dst));
        if (t->dataLoss) *t->dataLoss = 1;
    }
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

namespace ulx {
namespace {

// The passage between two logical values. Everything that can return an error comes before the
// first write to dst.
DBIResult TranslateLogical(Translator& tr, const void* src, void* dst) {
    Translator* t = &tr;
    Value v;
    if (DBIResult rc = Decode(t->src, src, v)) return rc;
    // Text is recoded only when the two language drivers differ, by way of ANSI as the common
    // ground. Blank text needs no recoding. Only the second step reports characters without a
    // counterpart.
    if (t->src.type == FLD_ZSTRING && v.kind == Value::kText && t->srcLd != t->dstLd) {
        std::string ansi(v.s.size() + 1, '\0');
        DbiNativeToAnsi(t->srcLd, ansi.data(), v.s.c_str(), 0, nullptr);
        std::string native(ansi.size(), '\0');
        std::uint32_t loss = 0;
        DbiAnsiToNative(t->dstLd, native.data(), ansi.c_str(), 0, &loss);
        // Taken up to the first terminator, because the buffer was sized before the conversion and
        // may have zeros at its end.
        v.s = native.c_str();
        if (loss && t->dataLoss) *t->dataLoss = 1;
    }
    // The session's formats read or write texts only: a value of any other kind into anything
    // but a text never looks at them.
    Formats f{};
    if (v.kind == Value::kText || t->dst.type == FLD_ZSTRING) {
        DbiGetDateFormat(&f.date);
        DbiGetTimeFormat(&f.time);
        DbiGetNumberFormat(&f.number);
    }
    Encoder e{t->dst, dst, f};
    // Blank is all zero bytes for dates, times, stamps, truth values and byte strings. Numbers go
    // through the encoder instead, so that a BCD gets a properly encoded zero, and texts through
    // TextOut.
    if (v.kind == Value::kBlank && t->dst.type != FLD_ZSTRING && !Numeric(t->dst.type)) {
        std::memset(dst, 0, LogicalLength(t->dst));
    } else {
        switch (t->dst.type) {
        case FLD_ZSTRING:
            e.TextOut(e.TextOf(v, t->src.type, t->src));
            break;
        case FLD_DATE:
            e.DateOut(v);
            break;
        case FLD_TIME:
            e.TimeOut(v);
            break;
        case FLD_TIMESTAMP:
            e.StampOut(v);
            break;
        case FLD_BOOL:
            e.BoolOut(v);
            break;
        case FLD_BYTES:
        case FLD_VARBYTES:
            e.BytesOut(v);
            break;
        default:
            e.Number(v);
            break;
        }
    }
    if (e.lost && t->dataLoss) *t->dataLoss = 1;
    return DBIERR_NONE;
}

} // namespace
} // namespace ulx

// Ends a handle's life: from here on Known refuses the address until an open hands it out again.
ULX_CORE(DBIResult) DbiCloseFieldXlt(void* xlt) try {
    {
        Translators& ts = TheTranslators();
        std::lock_guard lock(ts.lock);
        // Erasing comes first and decides whether the pointer is one of ours; a second close of
        // the same handle fails here and cannot put it among the spares twice.
        if (!ts.live.Erase(xlt)) return DBIERR_INVALIDPARAM;
        if (ts.spares < Translators::kSpares) {
            ts.spare[ts.spares++] = static_cast<Translator*>(xlt);
            return DBIERR_NONE;
        }
    }
    // Reached only when all 8 spare places are taken, and outside the block so that the memory is
    // freed without holding the spin lock.
    delete static_cast<Translator*>(xlt);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
