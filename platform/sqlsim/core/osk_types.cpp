// Oskarine types: declared forms, the descriptor area's view of them, stores through a
// column's type, dates, the SQL codes of errors, and the functions the printed SQL calls.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db.h"
#include "oskarine.h"

namespace sqlsim::osk {

namespace {

// The cast to unsigned char matters for bytes above 127: a plain char may hold them as negative
// values, which toupper does not accept.
std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Searched both ways: CharsetOf goes from name to id ignoring case, and CharsetName goes from id
// to name. Names and ids must each stay unique here, because both searches stop at the first
// match.
const struct {
    const char* name;
    int id;
} kCharsets[] = {
    {"NONE", 0},     {"OCTETS", 1},   {"ASCII", 2},    {"UNICODE_FSS", 3},
    {"DOS437", 10},  {"DOS850", 11},  {"DOS865", 12},  {"ISO8859_1", 21},
    {"WIN1250", 51}, {"WIN1251", 52}, {"WIN1252", 53}, {"WIN1253", 54},
};

int Number(const std::vector<Tok>& t, std::size_t& at) {
    if (t[at].kind != Tok::kNumber ||
        t[at].text.find_first_not_of("0123456789") != std::string::npos)
        Fail(-104, "Token unknown - " + t[at].text);
    long v = std::strtol(t[at++].text.c_str(), nullptr, 10);
    if (v > 32767) Fail(-842, "Precision, scale or length out of range");
    return static_cast<int>(v);
}

// Moves on only when the token matches, so callers can probe for optional parts and try something
// else at the same position after a false.
bool Op(const std::vector<Tok>& t, std::size_t& at, const char* op) {
    if (!t[at].Op(op)) return false;
    ++at;
    return true;
}

bool Word(const std::vector<Tok>& t, std::size_t& at, const char* word) {
    if (!t[at].Is(word)) return false;
    ++at;
    return true;
}

void Expect(const std::vector<Tok>& t, std::size_t& at, const char* op) {
    if (!Op(t, at, op))
        Fail(-104, "Token unknown - " + (t[at].kind == Tok::kEnd ? "end" : t[at].text));
}

std::string CharsetName(int id) {
    for (const auto& c : kCharsets)
        if (c.id == id) return c.name;
    return "NONE";
}

} // namespace

// SQL codes are passed as negative numbers, and that sign is how SqlCodeOf later tells them from
// positive ORA numbers.
void Fail(int sqlCode, std::string reason) {
    ora::Fail(sqlCode, std::move(reason));
}

std::optional<int> CharsetOf(const std::string& name) {
    for (const auto& c : kCharsets)
        if (strcasecmp(c.name, name.c_str()) == 0) return c.id;
    return std::nullopt;
}

// Reads one type starting at t[at] and leaves at on the first token after it, so a caller can go
// on parsing from there. Positions are not checked against the size of the list, so the list must
// end with a kEnd token.
FieldType ParseType(const std::vector<Tok>& t, std::size_t& at) {
    FieldType f;
    // The declared precision only picks a storage size: up to 4 digits take 2 bytes, up to 9 take
    // 4 bytes, and more become an 8-byte double. The front type keeps 4, 9 or 53 instead of the
    // declared figure, which survives only in the text. The scale is negative in f.scale but
    // positive in front, so NUMERIC(12,2) gives field type 27, length 8, f.scale -2 and front
    // scale 2.
    auto numeric = [&](int precision, int scale) {
        if (precision < 1 || precision > 18 || scale < 0 || scale > precision)
            Fail(-842, "Precision must be from 1 to 18; scale from 0 to the precision");
        f.scale = -scale;
        if (precision <= 4) {
            f.front = {ora::Kind::kNumber, 0, 4, scale, true};
            f.fieldType = 7;
            f.length = 2;
        } else if (precision <= 9) {
            f.front = {ora::Kind::kNumber, 0, 9, scale, true};
            f.fieldType = 8;
            f.length = 4;
        } else {
            f.front = {ora::Kind::kFloat, 0, 53, scale, true};
            f.fieldType = 27;
            f.length = 8;
        }
        f.text = "NUMERIC(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    };
    auto text = [&](bool varying) {
        int n = 1;
        if (Op(t, at, "(")) {
            n = Number(t, at);
            Expect(t, at, ")");
        } else if (varying) {
            Fail(-104, "Token unknown - a VARCHAR needs its length");
        }
        // Number has already refused anything above 32767, so for CHAR this test only catches a
        // length of 0. VARCHAR has the lower top of 32765.
        if (n < 1 || n > (varying ? 32765 : 32767))
            Fail(-842, "Precision, scale or length out of range");
        f.front = ora::Type::Of(varying ? ora::Kind::kVarchar : ora::Kind::kChar, n);
        f.fieldType = varying ? 37 : 14;
        f.length = n;
        f.text = std::string(varying ? "VARCHAR(" : "CHAR(") + std::to_string(n) + ")";
    };
    // A reference into the token list, so it still names the type's first word after at has moved
    // on and can be quoted in the last error below.
    const Tok& head = t[at];
    if (head.kind != Tok::kIdent) Fail(-104, "Token unknown - " + head.text);
    ++at;
    if (head.Is("SMALLINT")) {
        numeric(4, 0);
        // Replaces the NUMERIC(4,0) text that the helper has just written, so this must come after
        // the call.
        f.text = "SMALLINT";
    } else if (head.Is("INTEGER") || head.Is("INT")) {
        numeric(9, 0);
        f.text = "INTEGER";
    } else if (head.Is("NUMERIC") || head.Is("DECIMAL")) {
        int precision = 9, scale = 0;
        if (Op(t, at, "(")) {
            precision = Number(t, at);
            if (Op(t, at, ",")) scale = Number(t, at);
            Expect(t, at, ")");
        }
        numeric(precision, scale);
    } else if (head.Is("FLOAT") || head.Is("REAL")) {
        f.front = {ora::Kind::kFloat, 0, 24, 0, true};
        f.fieldType = 10;
        f.length = 4;
        f.text = "FLOAT";
    } else if (head.Is("DOUBLE") || head.Is("LONG")) {
        // Word consumes the second word when it is there. LONG is an error without FLOAT, while
        // DOUBLE is accepted with or without PRECISION.
        if (!Word(t, at, head.Is("DOUBLE") ? "PRECISION" : "FLOAT") && head.Is("LONG"))
            Fail(-104, "Token unknown - LONG");
        f.front = {ora::Kind::kFloat, 0, 53, 0, true};
        f.fieldType = 27;
        f.length = 8;
        f.text = "DOUBLE PRECISION";
    } else if (head.Is("DATE")) {
        f.front = ora::Type::Of(ora::Kind::kDate);
        f.fieldType = 35;
        f.length = 8;
        f.text = "DATE";
    } else if (head.Is("CHAR") || head.Is("CHARACTER")) {
        text(Word(t, at, "VARYING"));
    } else if (head.Is("VARCHAR")) {
        text(true);
    } else if (head.Is("BLOB")) {
        int sub = 0;
        if (Op(t, at, "(")) { // (segment size, sub-type), either may be left out
            // The segment size must be a valid number but is then dropped. BLOB(80,1) and BLOB(,1)
            // both give sub-type 1, and BLOB(80) leaves it 0.
            if (!t[at].Op(",")) Number(t, at);
            if (Op(t, at, ",")) sub = Number(t, at);
            Expect(t, at, ")");
        }
        // The clauses may come in either order and may repeat. The last SUB_TYPE wins, also over
        // one given in the parentheses.
        for (;;) {
            if (Word(t, at, "SUB_TYPE")) {
                sub = Word(t, at, "TEXT") ? 1 : Number(t, at);
            } else if (Word(t, at, "SEGMENT")) {
                if (!Word(t, at, "SIZE")) Fail(-104, "Token unknown - SEGMENT");
                Number(t, at);
            } else {
                break;
            }
        }
        // Sub-type 1 is text and becomes kLong. The other sub-types become kLongRaw with the
        // sub-type kept in the scale slot, where Describe and TypeOf read it back.
        f.front = sub == 1 ? ora::Type::Of(ora::Kind::kLong)
                           : ora::Type{ora::Kind::kLongRaw, 0, -1, sub, true};
        f.fieldType = 261;
        f.subType = sub;
        f.length = 8;
        f.text = "BLOB SUB_TYPE " + std::to_string(sub);
    } else {
        Fail(-104, "Token unknown - " + head.text);
    }
    if (t[at].Is("CHARACTER") && t[at + 1].Is("SET")) {
        at += 2;
        std::string name = t[at].kind == Tok::kIdent ? Upper(t[at].text) : "";
        auto id = CharsetOf(name);
        // A character set is accepted only on CHAR, VARCHAR and text blobs. A token that is not an
        // identifier leaves the name empty, which matches no table entry and ends in the same
        // error.
        if (!id || !(f.fieldType == 14 || f.fieldType == 37 || f.subType == 1))
            Fail(-204, "CHARACTER SET " + name + " is not defined");
        ++at;
        f.charset = *id;
        f.text += " CHARACTER SET " + CharsetName(*id);
    }
    if (Op(t, at, "[")) { // an array: its elements cannot be read, only its id
        // Bounds are checked as numbers and dropped; only the dimensions are counted, so [1:10,5]
        // adds " [2]" to the text. The front type turns into an 8-byte raw id, while fieldType and
        // length go on describing the element.
        do {
            Number(t, at);
            if (Op(t, at, ":")) Number(t, at);
            ++f.dimensions;
        } while (Op(t, at, ","));
        Expect(t, at, "]");
        f.front = ora::Type::Of(ora::Kind::kRaw, 8);
        f.text += " [" + std::to_string(f.dimensions) + "]";
    }
    return f;
}

// Parses a text that must hold one type and nothing else. Lexer errors are turned into -104, so
// callers meet a single kind of failure.
FieldType ParseType(const std::string& text) {
    std::vector<Tok> tokens;
    try {
        tokens = Tokenize(text, LexDialect::kOskarine);
    } catch (LexError&) {
        Fail(-104, "Token unknown - " + text);
    }
    std::size_t at = 0;
    FieldType f = ParseType(tokens, at);
    if (tokens[at].kind != Tok::kEnd) Fail(-104, "Token unknown - " + tokens[at].text);
    return f;
}

// Each result gives a type code, a byte length, a scale that is zero or negative, and the sub-type
// for blobs. A number of precision 9 and scale 2 becomes 496, 4, -2, 0.
Described Describe(const ora::Type& t) {
    using ora::Kind;
    int scale = t.scale > 0 ? -t.scale : 0;
    switch (t.kind) {
    case Kind::kNumber:
        if (t.precision >= 1 && t.precision <= 4) return {500, 2, scale, 0};
        if (t.precision >= 5 && t.precision <= 9) return {496, 4, scale, 0};
        // Without a known precision the scale is not reported, and the value is described as a
        // plain double.
        return {480, 8, t.precision > 9 ? scale : 0, 0};
    case Kind::kFloat:
        if (t.precision >= 1 && t.precision <= 24) return {482, 4, 0, 0};
        return {480, 8, scale, 0};
    case Kind::kChar:
        return {452, std::max(t.length, 1), 0, 0};
    case Kind::kVarchar:
    case Kind::kVarchar2:
        return {448, std::max(t.length, 1), 0, 0};
    case Kind::kDate:
        return {510, 8, 0, 0};
    case Kind::kLong:
        return {520, 8, 0, 1};
    case Kind::kLongRaw:
        return {520, 8, 0, std::max(t.scale, 0)};
    case Kind::kRaw:
        return {540, 8, 0, 0};
    default:
        return {448, 1, 0, 0}; // NULL
    }
}

// Builds the declaration as text and parses it, so that field type, length and text come from the
// same rules as a written declaration.
FieldType TypeOf(const ora::Type& t) {
    using ora::Kind;
    int scale = std::max(t.scale, 0);
    switch (t.kind) {
    case Kind::kNumber:
        if (t.precision >= 1 && t.precision <= 9)
            return ParseType("NUMERIC(" + std::to_string(t.precision) + "," +
                             std::to_string(scale) + ")");
        return ParseType("DOUBLE PRECISION");
    case Kind::kFloat:
        if (t.precision >= 1 && t.precision <= 24) return ParseType("FLOAT");
        // The front type of a wide NUMERIC does not hold its declared precision, so the largest
        // one is used: NUMERIC(12,2) comes back as NUMERIC(18,2).
        return ParseType(scale ? "NUMERIC(18," + std::to_string(scale) + ")" : "DOUBLE PRECISION");
    case Kind::kChar:
        return ParseType("CHAR(" + std::to_string(std::max(t.length, 1)) + ")");
    case Kind::kDate:
        return ParseType("DATE");
    case Kind::kLong:
        return ParseType("BLOB SUB_TYPE 1");
    case Kind::kLongRaw:
        return ParseType("BLOB SUB_TYPE " + std::to_string(scale));
    case Kind::kRaw:
        // Declaring an array is how ParseType yields the 8-byte raw front type; the single
        // dimension and the INTEGER element are just the shortest way there.
        return ParseType("INTEGER [1]");
    default:
        return ParseType("VARCHAR(" + std::to_string(std::clamp(t.length, 1, 32765)) + ")");
    }
}

// Negative numbers are already SQL codes raised through Fail and pass unchanged. Positive ones are
// ORA numbers, grouped below by the SQL code they share, and a number without a case, 0 included,
// becomes -901.
int SqlCodeOf(int number) {
    if (number < 0) return number;
    switch (number) {
    case 3598: // the server's own positive codes (lock conflicts), not ORA numbers
    case 3622:
        return number;
    case 1:
        return -803;
    case 1400:
        return -625;
    case 2291:
    case 2292:
        return -530;
    case 942:
    case 4043:
        return -204;
    case 904:
    case 918:
        return -206;
    case 955:
        return -607;
    case 54:
    case 60:
        return -913;
    // Mismatched types, oversized values and failed number or date conversions share -413, the
    // code Store raises itself for such values.
    case 932:
    case 1401:
    case 1438:
    case 1722:
    case 1843:
    case 1847:
    case 1858:
    case 1861:
        return -413;
    case 913:
    case 947:
    case 1008:
        return -804;
    case 1031:
        return -551;
    case 900:
    case 901:
    case 903:
    case 905:
    case 906:
    case 907:
    case 908:
    case 909:
    case 911:
    case 917:
    case 920:
    case 921:
    case 923:
    case 928:
    case 933:
    case 936:
    case 938:
    case 957:
    case 972:
    case 997:
    case 1417:
    case 1719:
    case 1732:
    case 6550:
        return -104;
    default:
        return -901;
    }
}

// ---- dates ---------------------------------------------------------------------------------

// Days from 1858-11-17 in the proleptic Gregorian calendar.
std::int32_t DayOf(int year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end of the year, so month
    // lengths before it never depend on leap years. January and February therefore belong to the
    // year before.
    long y = year - (month <= 2);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // Whole-number arithmetic for the days before each month counted from March: November is month
    // 8, (153 * 8 + 2) / 5 = 245, and the 17th makes 261.
    long doy = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the origin to 1970-01-01 and 40587 moves it on to 1858-11-17, which itself
    // comes out as 0. Earlier dates are negative.
    return static_cast<std::int32_t>(era * 146097 + doe - 719468 + 40587);
}

// The exact inverse of DayOf, so the two constants and the March-based year must be changed in
// both together. Day 0 gives year 258 of era 4, day 261 of that year, and so 1858-11-17.
void CivilOfDay(std::int32_t day, int& year, int& month, int& mday) {
    long z = static_cast<long>(day) - 40587 + 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // Taking the leap days out first lets a division by 365 find the year. The last term keeps the
    // final day of a 400-year era from landing in year 400.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Returns the stored form, counted in ten-thousandths of a second from 1858-11-17, or nullopt when
// any part is malformed or out of range. The separator decides the order of the fields, and the
// time is optional, with midnight as the default.
std::optional<std::int64_t> ParseDate(const std::string& raw) {
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string s = Upper(raw);
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < s.size() && s[i] == ' ') ++i;
    };
    // Reads on past the allowed width so that a longer run fails instead of being split: 12345
    // with a limit of 4 is refused. Stopping at 9 digits keeps out from overflowing.
    auto number = [&](int most, long& out) {
        std::size_t start = i;
        out = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 9)
            out = out * 10 + (s[i++] - '0');
        return i > start && static_cast<int>(i - start) <= most;
    };
    blanks();
    long a = 0, b = 0, c = 0, year = 0, month = 0, day = 0;
    if (!number(4, a)) return std::nullopt;
    if (i >= s.size()) return std::nullopt;
    char sep = s[i++];
    if (sep == '-' && i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
        // Only the first three letters are compared and the rest are skipped, so MAR and MARCH are
        // the same month.
        std::string name = s.substr(i, 3);
        int m = 0;
        while (m < 12 && name != kMonths[m]) ++m;
        if (m == 12) return std::nullopt;
        i += 3;
        while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= s.size() || s[i++] != '-' || !number(4, c)) return std::nullopt;
        day = a;
        month = m + 1;
        year = c;
    } else {
        if ((sep != '-' && sep != '/' && sep != '.') || !number(2, b) || i >= s.size() ||
            s[i++] != sep || !number(4, c))
            return std::nullopt;
        // 1999-3-4 and 3/4/1999 are both the 4th of March, while 3.4.1999 is the 3rd of April. The
        // second separator has already been required to equal the first.
        if (sep == '-') {
            year = a;
            month = b;
            day = c;
        } else if (sep == '/') {
            month = a;
            day = b;
            year = c;
        } else {
            day = a;
            month = b;
            year = c;
        }
    }
    std::int64_t time = 0;
    blanks();
    if (i < s.size()) {
        long h = 0, m = 0, sec = 0, frac = 0;
        if (!number(2, h) || i >= s.size() || s[i++] != ':' || !number(2, m)) return std::nullopt;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!number(2, sec)) return std::nullopt;
            if (i < s.size() && s[i] == '.') {
                ++i;
                std::size_t start = i;
                if (!number(4, frac)) return std::nullopt;
                // Pads the fraction to four digits, because .5 means 5000 ten-thousandths and not
                // 5.
                for (std::size_t k = i - start; k < 4; ++k) frac *= 10;
            }
        }
        blanks();
        if (i != s.size() || h > 23 || m > 59 || sec > 59) return std::nullopt;
        time = ((h * 60 + m) * 60 + sec) * 10000 + frac;
    }
    // Years below 100 are refused, so a two-digit year is an error and no century is assumed.
    if (month < 1 || month > 12 || day < 1 || year < 100 || year > 9999) return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap)) return std::nullopt;
    return DayOf(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)) *
               kUnitsPerDay +
           time;
}

std::string FormatDate(std::int64_t stored) {
    // Rounds down for negative values too, so the time of day is never negative. A stored -1 is
    // day -1 with the last unit of that day, printed as 1858-11-16 23:59:59.9999.
    std::int64_t day =
        stored >= 0 ? stored / kUnitsPerDay : -((-stored + kUnitsPerDay - 1) / kUnitsPerDay);
    std::int64_t time = stored - day * kUnitsPerDay;
    int year = 0, month = 0, mday = 0;
    CivilOfDay(static_cast<std::int32_t>(day), year, month, mday);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%04d", year, month, mday,
                  static_cast<int>(time / 36000000), static_cast<int>(time / 600000 % 60),
                  static_cast<int>(time / 10000 % 60), static_cast<int>(time % 10000));
    return buf;
}

// ---- stores --------------------------------------------------------------------------------

namespace {

// Blanks around a text are dropped and all that is left must form one number. The finite test
// catches overflow such as 1e999, and the letter test catches words such as nan that strtod would
// accept.
double NumberOf(const Value& v) {
    if (v.kind != Value::kText) {
        if (v.kind == Value::kBlob) Fail(-413, "conversion error from a BLOB");
        return v.AsDouble();
    }
    std::string s = v.s;
    std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    if (a == std::string::npos) Fail(-413, "conversion error from string \"" + s + "\"");
    s = s.substr(a, b - a + 1);
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (*end || !std::isfinite(d) || std::isalpha(static_cast<unsigned char>(s[0])))
        Fail(-413, "conversion error from string \"" + v.s + "\"");
    return d;
}

std::string TextOf(const Value& v) {
    if (v.kind == Value::kInt) return std::to_string(v.i);
    if (v.kind == Value::kReal) return ora::NumberText(v.r);
    return v.s;
}

[[noreturn]] void Overflow() {
    Fail(-413, "arithmetic exception, numeric overflow, or string truncation");
}

} // namespace

// Converts a value to the form its column keeps, or raises an error. NULL passes for every type.
// newBlob may be null when no blob can be needed; a store that would have to create one then
// fails.
Value Store(const Value& value, const FieldType& type, Transaction* newBlob) {
    using ora::Kind;
    if (value.kind == Value::kNull) return value;
    const ora::Type& t = type.front;
    switch (t.kind) {
    case Kind::kNumber: {
        double x = NumberOf(value);
        double f = std::pow(10.0, std::max(t.scale, 0));
        double scaled = std::round(x * f);
        // The limit applies to the scaled whole number, not to the declared digits. With
        // NUMERIC(4,2), 12.344 becomes 1234 and is kept as 12.34, while 400 becomes 40000 and
        // overflows.
        double limit = t.precision <= 4 ? 32767.0 : 2147483647.0;
        if (std::fabs(scaled) > limit) Overflow();
        if (t.scale <= 0) return Value::Integer(static_cast<std::int64_t>(scaled));
        return Value::Real(scaled / f);
    }
    case Kind::kFloat: {
        double x = NumberOf(value);
        if (t.precision <= 24) {
            // Must come before the cast, since converting a double beyond the range of float is
            // undefined. The cast then drops the digits a 4-byte column cannot hold.
            if (std::fabs(x) > 3.4028235e38) Overflow();
            return Value::Real(static_cast<float>(x));
        }
        if (t.scale > 0) {
            double f = std::pow(10.0, t.scale);
            return Value::Real(std::round(x * f) / f);
        }
        return Value::Real(x);
    }
    case Kind::kChar:
    case Kind::kVarchar: {
        if (value.kind == Value::kBlob) Fail(-413, "conversion error from a BLOB");
        std::string s = TextOf(value);
        std::size_t n = static_cast<std::size_t>(t.length);
        if (s.size() > n) {
            // Only blanks may be cut off: "ab  " fits CHAR(2) but "abc" overflows. Lengths count
            // bytes. CHAR is then padded to its full length, while VARCHAR keeps the length it
            // has.
            if (s.find_first_not_of(' ', n) != std::string::npos) Overflow();
            s.resize(n);
        }
        if (t.kind == Kind::kChar) s.resize(n, ' ');
        return Value::Text(s);
    }
    case Kind::kDate: {
        std::int64_t v = 0;
        if (value.kind == Value::kText) {
            auto d = ParseDate(value.s);
            if (!d) Fail(-413, "conversion error from string \"" + value.s + "\"");
            v = *d;
        } else if (value.kind == Value::kInt || value.kind == Value::kReal) {
            // A number is taken as a date already in stored units, not as a count of days.
            v = value.kind == Value::kInt ? value.i : std::llround(value.r);
        } else {
            Fail(-413, "conversion error from a BLOB");
        }
        // The upper bound is the midnight after the last day and is excluded, so every time on the
        // last day is still accepted.
        if (v < kFirstDay * kUnitsPerDay || v >= (kLastDay + 1) * kUnitsPerDay)
            Fail(-413, "value exceeds the range for valid dates");
        return Value::Integer(v);
    }
    case Kind::kLong:
    case Kind::kLongRaw:
    case Kind::kRaw: {
        // A blob value of eight bytes is read as the id of an existing blob and kept, with the
        // all-zero id standing for NULL. Other lengths are contents, to be written to a new blob
        // below.
        if (value.kind == Value::kBlob && value.s.size() == 8)
            return value.s == std::string(8, '\0') ? Value::Null() : value;
        if (t.kind == Kind::kRaw || !newBlob) Fail(-413, "conversion error to a BLOB");
        std::uint64_t id = newBlob->CreateBlob();
        std::string bytes = value.kind == Value::kBlob ? value.s : TextOf(value);
        // An empty text still gets a blob of its own, with no segments, so it stays distinct from
        // NULL.
        if (!bytes.empty()) newBlob->PutSegment(id, bytes);
        return Value::Blob(IdBytes(id));
    }
    default:
        return value;
    }
}

// ---- registered functions --------------------------------------------------------------------

namespace {

// Runs the body and turns an Error into an SQLite error, since a C++ exception must not unwind
// through SQLite's C frames. The SQL code travels inside the message, as in "sqlsim:-413:"
// followed by the text.
template <class F> void Guarded(sqlite3_context* ctx, int n, sqlite3_value** v, F body) {
    std::vector<Value> args;
    for (int i = 0; i < n; ++i) args.push_back(ValueOf(v[i]));
    try {
        SetResult(ctx, body(args));
    } catch (Error& e) {
        std::string text = "sqlsim:" + std::to_string(SqlCodeOf(e.number)) + ":" + e.text;
        sqlite3_result_error(ctx, text.c_str(), -1);
    }
}

// _osk_store(value, declared type): the value as a column of that type keeps it.
void StoreFunction(sqlite3_context* ctx, int n, sqlite3_value** v) {
    auto* t = static_cast<Transaction*>(sqlite3_user_data(ctx));
    Guarded(ctx, n, v, [&](const std::vector<Value>& a) {
        static std::map<std::string, FieldType> parsed; // the core's mutex is held
        std::string text = a[1].AsText();
        auto it = parsed.find(text);
        // The cache is keyed by the exact type text and shared by all calls. A text that fails to
        // parse throws before the insert, so it leaves no entry.
        if (it == parsed.end()) it = parsed.emplace(text, ParseType(text)).first;
        return Store(a[0], it->second, t);
    });
}

// _osk_date(value): a text or a stored date as a stored date, for comparisons.
void DateFunction(sqlite3_context* ctx, int n, sqlite3_value** v) {
    Guarded(ctx, n, v, [&](const std::vector<Value>& a) {
        static const FieldType kDate = ParseType("DATE");
        // No transaction is needed, because the date branch of Store never creates a blob.
        return Store(a[0], kDate, nullptr);
    });
}

// _osk_div(a, b): real division (integers too) with the server's error for a zero divisor.
void DivideFunction(sqlite3_context* ctx, int n, sqlite3_value** v) {
    Guarded(ctx, n, v, [&](const std::vector<Value>& a) {
        // NULL is tested before zero, so NULL divided by 0 is NULL and not an error.
        if (a[0].kind == Value::kNull || a[1].kind == Value::kNull) return Value::Null();
        double divisor = NumberOf(a[1]);
        if (divisor == 0)
            Fail(-802, "arithmetic exception, numeric overflow, or string truncation");
        return Value::Real(NumberOf(a[0]) / divisor);
    });
}

} // namespace

void RegisterFunctions(sqlite3* db, Transaction* t) {
    ora::RegisterSharedFunctions(db);
    // Not marked deterministic, unlike the two below, because a call may create a blob and SQLite
    // could otherwise merge or reuse calls. The transaction pointer is handed over as it is, so it
    // must stay valid as long as the function can be called on this connection.
    sqlite3_create_function_v2(db, "_osk_store", 2, SQLITE_UTF8, t, StoreFunction, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "_osk_date", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               DateFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "_osk_div", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               DivideFunction, nullptr, nullptr, nullptr);
}

void ThrowSqlite(sqlite3* db, int rc) {
    ora::ThrowOracle(db, rc);
}

} // namespace sqlsim::osk
