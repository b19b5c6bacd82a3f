#include "oracle_types.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sqlsim::ora {

void Fail(int number, std::string text) {
    throw OraError{number, std::move(text)};
}

namespace {

constexpr std::int64_t kJulianOf1900 = 2415021; // the day number of 1900-01-01

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct TypeName {
    const char* name;
    Kind kind;
    bool sized; // takes "(n)"
};

constexpr TypeName kTypeNames[] = {
    {"CHAR", Kind::kChar, true},       {"VARCHAR2", Kind::kVarchar2, true},
    {"VARCHAR", Kind::kVarchar, true}, {"NUMBER", Kind::kNumber, false},
    {"FLOAT", Kind::kFloat, false},    {"DATE", Kind::kDate, false},
    {"RAW", Kind::kRaw, true},         {"LONG RAW", Kind::kLongRaw, false},
    {"LONG", Kind::kLong, false},      {"ROWID", Kind::kRowid, false},
};

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kMonthNames[] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                   "MAY",       "JUNE",     "JULY",     "AUGUST",
                                   "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};

bool ValidCivil(int y, int m, int d) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1 || y < -4712 || y > 4712 || y == 0) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap);
}

} // namespace

std::optional<Type> Type::Parse(const std::string& text) {
    std::string t = Upper(text);
    std::size_t open = t.find('(');
    std::string base = t.substr(0, open);
    std::string squeezed;
    for (char c : base)
        if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    for (const auto& row : kTypeNames) {
        if (squeezed != row.name) continue;
        Type type = Of(row.kind);
        int a = -1, b = -1;
        int n = open == std::string::npos ? 0 : std::sscanf(t.c_str() + open, "(%d , %d", &a, &b);
        if (n == 0 && open != std::string::npos) {
            n = std::sscanf(t.c_str() + open, "( %d , %d", &a, &b);
        }
        if (row.sized) {
            if (n >= 1 && a == 0) Fail(1723, "zero-length columns are not allowed");
            if (n < 1 && row.kind != Kind::kChar) return std::nullopt; // VARCHAR2 needs a size
            type.length = n >= 1 ? a : 1;
            if (type.length < 0 || type.length > (row.kind == Kind::kVarchar2 ? 2000 : 255))
                Fail(910, "specified length too long for its datatype");
        } else if (row.kind == Kind::kNumber && n >= 1) {
            if (a < 1 || a > 38)
                Fail(1727, "numeric precision specifier is out of range (1 to 38)");
            type.precision = a;
            type.scale = n >= 2 ? b : 0;
            if (type.scale < -84 || type.scale > 127)
                Fail(1728, "numeric scale specifier is out of range (-84 to 127)");
        } else if (row.kind == Kind::kFloat) {
            type.precision = n >= 1 ? a : 126;
            if (type.precision < 1 || type.precision > 126)
                Fail(1724, "floating point precision is out of range (1 to 126)");
        } else if (n >= 1) {
            return std::nullopt;
        }
        return type;
    }
    return std::nullopt;
}

std::string Type::DataType() const {
    for (const auto& row : kTypeNames)
        if (row.kind == kind) return row.name;
    return "UNDEFINED";
}

std::string Type::Text() const {
    std::string out = DataType();
    if (kind == Kind::kChar || kind == Kind::kVarchar2 || kind == Kind::kVarchar ||
        kind == Kind::kRaw)
        out += "(" + std::to_string(length) + ")";
    else if (kind == Kind::kNumber && precision > 0)
        out += "(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    else if (kind == Kind::kFloat)
        out += "(" + std::to_string(precision) + ")";
    return out;
}

int Type::InternalCode(int serverVersion) const {
    switch (kind) {
    case Kind::kChar:
        return serverVersion >= 7 ? 96 : 1; // version 6 keeps CHAR variable-length
    case Kind::kVarchar2:
    case Kind::kVarchar:
        return 1;
    case Kind::kNumber:
    case Kind::kFloat:
        return 2;
    case Kind::kLong:
        return 8;
    case Kind::kRowid:
        return 11;
    case Kind::kDate:
        return 12;
    case Kind::kRaw:
        return 23;
    case Kind::kLongRaw:
        return 24;
    case Kind::kNone:
        break;
    }
    return 1;
}

int Type::Size() const {
    switch (kind) {
    case Kind::kNumber:
    case Kind::kFloat:
        return 22;
    case Kind::kDate:
        return 7;
    case Kind::kRowid:
        return 18;
    case Kind::kLong:
    case Kind::kLongRaw:
        return 0;
    default:
        return length;
    }
}

int Type::DataLength() const {
    return Size();
}

bool Type::IsText() const {
    return kind == Kind::kChar || kind == Kind::kVarchar2 || kind == Kind::kVarchar ||
           kind == Kind::kLong;
}

const char* Type::StorageType() const {
    switch (kind) {
    case Kind::kNumber:
    case Kind::kFloat:
    case Kind::kDate:
        return "REAL";
    case Kind::kRaw:
    case Kind::kLongRaw:
        return "BLOB";
    default:
        return "TEXT";
    }
}

// ---- numbers ----------------------------------------------------------------------------------

std::string NumberText(double value) {
    if (value == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    std::string s = buf;
    if (s.find('e') == std::string::npos && s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    if (s.rfind("0.", 0) == 0) s.erase(0, 1);  // Oracle writes .5
    if (s.rfind("-0.", 0) == 0) s.erase(1, 1); // and -.5
    return s;
}

double ParseNumber(const std::string& text) {
    std::size_t a = text.find_first_not_of(' ');
    std::size_t b = text.find_last_not_of(' ');
    if (a == std::string::npos) Fail(1722, "invalid number");
    std::string t = text.substr(a, b - a + 1);
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    bool digits = t.find_first_of("0123456789") != std::string::npos;
    if (!digits || *end || !std::isfinite(v) || t.find_first_of("xXnN") != std::string::npos)
        Fail(1722, "invalid number");
    return v;
}

namespace {

double StoredNumber(double v, const Type& type) {
    if (type.kind != Kind::kNumber || type.precision <= 0 || v == 0) return v;
    double factor = std::pow(10.0, type.scale);
    double rounded = std::round(v * factor) / factor;
    double limit = std::pow(10.0, type.precision - type.scale);
    if (std::fabs(rounded) >= limit)
        Fail(1438, "value larger than specified precision allows for this column");
    return rounded;
}

std::string Unhex(const std::string& text) {
    if (text.size() % 2) Fail(1465, "invalid hex number");
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            Fail(1465, "invalid hex number");
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

} // namespace

Value Store(const Value& value, const Type& type) {
    if (value.kind == Value::kNull) return value;
    if (value.kind == Value::kText && value.s.empty() && !type.IsLong()) return Value::Null();
    switch (type.kind) {
    case Kind::kNumber:
    case Kind::kFloat: {
        if (value.kind == Value::kBlob) Fail(932, "inconsistent datatypes");
        double v = value.kind == Value::kText ? ParseNumber(value.s) : value.AsDouble();
        return Value::Real(StoredNumber(v, type));
    }
    case Kind::kDate:
        if (value.kind == Value::kText) return Value::Real(ParseDate(value.s, kDefaultDateFormat));
        if (value.kind != Value::kReal && value.kind != Value::kInt)
            Fail(932, "inconsistent datatypes");
        return Value::Real(value.AsDouble());
    case Kind::kRaw:
    case Kind::kLongRaw: {
        std::string bytes = value.kind == Value::kBlob ? value.s : Unhex(value.AsText());
        if (type.kind == Kind::kRaw && static_cast<int>(bytes.size()) > type.length)
            Fail(1401, "inserted value too large for column");
        return Value::Blob(bytes);
    }
    default: {
        std::string text = value.kind == Value::kReal || value.kind == Value::kInt
                               ? NumberText(value.AsDouble())
                               : value.AsText();
        if (type.kind == Kind::kLong) return Value::Text(text);
        if (static_cast<int>(text.size()) > type.length)
            Fail(1401, "inserted value too large for column");
        if (type.kind == Kind::kChar)
            text.append(static_cast<std::size_t>(type.length) - text.size(), ' ');
        return Value::Text(text);
    }
    }
}

// ---- dates ------------------------------------------------------------------------------------

double JulianOf(int year, int month, int day, int hour, int minute, int second) {
    int y = year < 0 ? year + 1 : year; // no year 0: 1 BC is the astronomical year 0
    double days = static_cast<double>(DaysFromCivil(y, month, day) + kJulianOf1900);
    return days + (hour * 3600 + minute * 60 + second) / 86400.0;
}

Civil CivilOf(double julian) {
    double whole = std::floor(julian);
    long long seconds = std::llround((julian - whole) * 86400.0);
    if (seconds >= 86400) {
        whole += 1;
        seconds -= 86400;
    }
    Civil c{};
    CivilFromDays(static_cast<std::int64_t>(whole) - kJulianOf1900, c.year, c.month, c.day);
    if (c.year <= 0) c.year -= 1;
    c.hour = static_cast<int>(seconds / 3600);
    c.minute = static_cast<int>(seconds / 60 % 60);
    c.second = static_cast<int>(seconds % 60);
    return c;
}

bool DateInRange(double julian) {
    return julian >= JulianOf(-4712, 1, 1, 0, 0, 0) && julian < JulianOf(4712, 12, 31, 0, 0, 0) + 1;
}

std::string DateBytes(double julian) {
    Civil c = CivilOf(julian);
    std::string out(7, '\0');
    out[0] = static_cast<char>(c.year / 100 + 100);
    out[1] = static_cast<char>(c.year % 100 + 100);
    out[2] = static_cast<char>(c.month);
    out[3] = static_cast<char>(c.day);
    out[4] = static_cast<char>(c.hour + 1);
    out[5] = static_cast<char>(c.minute + 1);
    out[6] = static_cast<char>(c.second + 1);
    return out;
}

std::optional<double> DateOfBytes(const std::string& b) {
    if (b.size() < 7) return std::nullopt;
    auto at = [&](int i) {
        return static_cast<int>(static_cast<unsigned char>(b[static_cast<std::size_t>(i)]));
    };
    int year = (at(0) - 100) * 100 + (at(1) - 100);
    if (at(4) == 0 && at(5) == 0 && at(6) == 0 && year == -4712 && at(2) == 1 && at(3) == 1)
        return JulianOf(-4712, 1, 1, 0, 0, 0); // the lowest key value
    if (!ValidCivil(year, at(2), at(3)) || at(4) < 1 || at(4) > 24 || at(5) < 1 || at(5) > 60 ||
        at(6) < 1 || at(6) > 60)
        return std::nullopt;
    return JulianOf(year, at(2), at(3), at(4) - 1, at(5) - 1, at(6) - 1);
}

namespace {

// The next element of a date format at i: the longest known element, else one character.
std::string FormatElement(const std::string& f, std::size_t i) {
    static const char* const kElements[] = {"MONTH", "YYYY", "HH24", "HH12", "MON", "YY", "RR",
                                            "MM",    "DD",   "HH",   "MI",   "SS",  "AM", "PM"};
    for (const char* e : kElements)
        if (strncasecmp(f.c_str() + i, e, std::strlen(e)) == 0) return e;
    return f.substr(i, 1);
}

} // namespace

double ParseDate(const std::string& text, const std::string& format) {
    int year = -1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool pm = false, meridian = false;
    std::size_t t = 0;
    auto number = [&](std::size_t most) {
        std::size_t start = t;
        int v = 0;
        bool negative = t < text.size() && text[t] == '-' && most == 4;
        if (negative) ++t;
        while (t < text.size() && t - start < most + negative &&
               std::isdigit(static_cast<unsigned char>(text[t])))
            v = v * 10 + (text[t++] - '0');
        if (t == start + negative)
            Fail(1858, "a non-numeric character was found where a numeric was expected");
        return negative ? -v : v;
    };
    for (std::size_t i = 0; i < format.size();) {
        std::string e = FormatElement(format, i);
        i += e.size();
        std::string element = Upper(e);
        if (element == "YYYY") {
            year = number(4);
        } else if (element == "YY" || element == "RR") {
            int y = number(2);
            year =
                element == "RR" ? (y < 50 ? 2000 + y : 1900 + y) : 1900 + y; // the century: choice
        } else if (element == "MM") {
            month = number(2);
        } else if (element == "MON" || element == "MONTH") {
            month = 0;
            for (int k = 0; k < 12 && !month; ++k) {
                const char* name = element == "MON" ? kMonths[k] : kMonthNames[k];
                if (strncasecmp(text.c_str() + t, name, std::strlen(name)) == 0) {
                    month = k + 1;
                    t += std::strlen(name);
                }
            }
            if (!month) Fail(1843, "not a valid month");
        } else if (element == "DD") {
            day = number(2);
        } else if (element == "HH" || element == "HH12" || element == "HH24") {
            hour = number(2);
            meridian = element != "HH24";
        } else if (element == "MI") {
            minute = number(2);
        } else if (element == "SS") {
            second = number(2);
        } else if (element == "AM" || element == "PM") {
            pm = strncasecmp(text.c_str() + t, "PM", 2) == 0;
            if (!pm && strncasecmp(text.c_str() + t, "AM", 2) != 0)
                Fail(1855, "AM/A.M. or PM/P.M. required");
            t += 2;
        } else {
            if (t >= text.size() ||
                (text[t] != e[0] && std::isalnum(static_cast<unsigned char>(text[t]))))
                Fail(1861, "literal does not match format string");
            ++t;
        }
    }
    if (t != text.size())
        Fail(1830, "date format picture ends before converting entire input string");
    if (meridian && (hour < 1 || hour > 12)) Fail(1849, "hour must be between 1 and 12");
    if (meridian) hour = hour % 12 + (pm ? 12 : 0);
    if (year < -4712 || !ValidCivil(year == -1 ? 1 : year, month, day) || hour > 23 ||
        minute > 59 || second > 59)
        Fail(1847, "day of month must be between 1 and last day of month");
    return JulianOf(year, month, day, hour, minute, second);
}

std::string FormatDate(double julian, const std::string& format) {
    Civil c = CivilOf(julian);
    std::string out;
    char buf[16];
    for (std::size_t i = 0; i < format.size();) {
        std::string e = FormatElement(format, i);
        i += e.size();
        std::string element = Upper(e);
        if (element == "YYYY")
            std::snprintf(buf, sizeof buf, "%04d", c.year);
        else if (element == "YY" || element == "RR")
            std::snprintf(buf, sizeof buf, "%02d", (c.year % 100 + 100) % 100);
        else if (element == "MM")
            std::snprintf(buf, sizeof buf, "%02d", c.month);
        else if (element == "MON")
            std::snprintf(buf, sizeof buf, "%s", kMonths[c.month - 1]);
        else if (element == "MONTH")
            std::snprintf(buf, sizeof buf, "%-9s", kMonthNames[c.month - 1]);
        else if (element == "DD")
            std::snprintf(buf, sizeof buf, "%02d", c.day);
        else if (element == "HH" || element == "HH12")
            std::snprintf(buf, sizeof buf, "%02d", c.hour % 12 == 0 ? 12 : c.hour % 12);
        else if (element == "HH24")
            std::snprintf(buf, sizeof buf, "%02d", c.hour);
        else if (element == "MI")
            std::snprintf(buf, sizeof buf, "%02d", c.minute);
        else if (element == "SS")
            std::snprintf(buf, sizeof buf, "%02d", c.second);
        else if (element == "AM" || element == "PM")
            std::snprintf(buf, sizeof buf, "%s", c.hour < 12 ? "AM" : "PM");
        else
            std::snprintf(buf, sizeof buf, "%s", e.c_str());
        out += buf;
    }
    return out;
}

// ---- ROWID ------------------------------------------------------------------------------------

RowidParts RowidPartsOf(std::int64_t rowid, int object) {
    auto r = static_cast<std::uint64_t>(rowid);
    return {static_cast<std::uint32_t>(r & 0xFFFFFFFFu),
            static_cast<std::uint16_t>((r >> 32) & 0xFFFF),
            static_cast<std::uint16_t>(object & 0xFFFF)};
}

std::string RowidText(std::int64_t rowid, int object) {
    RowidParts p = RowidPartsOf(rowid, object);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X.%04X.%04X", p.block, static_cast<unsigned>(p.row),
                  static_cast<unsigned>(p.file));
    return buf;
}

std::optional<std::int64_t> RowidOfText(const std::string& text) {
    unsigned block = 0, row = 0, file = 0;
    char tail = 0;
    if (text.size() != 18 || text[8] != '.' || text[13] != '.' ||
        std::sscanf(text.c_str(), "%8x.%4x.%4x%c", &block, &row, &file, &tail) != 3)
        return std::nullopt;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(row) << 32) | block);
}

} // namespace sqlsim::ora
