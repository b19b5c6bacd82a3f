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

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct TypeRow {
    const char* name;
    int token;
    int length; // 0: given in the declaration
};

constexpr TypeRow kTypes[] = {
    {"char", TOK_CHAR, 0},
    {"varchar", TOK_VARCHAR, 0},
    {"int", TOK_INT, 4},
    {"smallint", TOK_SMALLINT, 2},
    {"tinyint", TOK_TINYINT, 1},
    {"float", TOK_FLOAT, 8},
    {"money", TOK_MONEY, 8},
    {"text", TOK_TEXT, 16},
    {"binary", TOK_BINARY, 0},
    {"varbinary", TOK_VARBINARY, 0},
    {"image", TOK_IMAGE, 16},
    {"bit", TOK_BIT, 1},
    {"datetime", TOK_DATETIME, 8},
    {"real", TOK_REAL, 4},
    {"smallmoney", TOK_SMALLMONEY, 4},
    {"smalldatetime", TOK_SMALLDATETIME, 4},
    {"decimal", TOK_DECIMAL, 0},
    {"numeric", TOK_NUMERIC, 0},
    {"timestamp", TOK_BINARY, 8},
    {"sysname", TOK_VARCHAR, 30},
};

void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t get_le(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// Decimal numbers as sign, digit string and scale, so that conversions stay exact.
struct Decimal {
    bool negative = false;
    std::string digits; // no leading zeros; "" is zero
    int scale = 0;
};

std::optional<Decimal> decimal_from_text(const std::string& text, int scale) {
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
    if (i != text.size() || (whole.empty() && frac.empty())) return std::nullopt;
    if (scale < 0) scale = static_cast<int>(frac.size());
    bool round_up = static_cast<int>(frac.size()) > scale && frac[scale] >= '5';
    frac.resize(scale, '0');
    std::string all = whole + frac;
    if (round_up) {
        int k = static_cast<int>(all.size()) - 1;
        for (; k >= 0 && all[k] == '9'; --k) all[k] = '0';
        if (k < 0)
            all.insert(all.begin(), '1');
        else
            ++all[k];
    }
    all.erase(0, std::min(all.find_first_not_of('0'), all.size()));
    d.digits = all;
    d.scale = scale;
    if (d.digits.empty()) d.negative = false;
    return d;
}

std::string decimal_text(const Decimal& d) {
    std::string digits = d.digits;
    if (static_cast<int>(digits.size()) <= d.scale)
        digits.insert(0, d.scale + 1 - digits.size(), '0');
    std::string out = d.negative ? "-" : "";
    out += digits.substr(0, digits.size() - d.scale);
    if (d.scale > 0) out += "." + digits.substr(digits.size() - d.scale);
    return out;
}

int decimal_record_size(bool sybase) {
    return sybase ? 35 : 19;
}

// precision, scale, sign (1 positive), magnitude little-endian.
std::optional<std::string> decimal_record(const Decimal& d, int precision, bool sybase) {
    int whole = static_cast<int>(d.digits.size()) - d.scale;
    if (std::max(whole, 0) + d.scale > precision) return std::nullopt;
    int size = decimal_record_size(sybase);
    std::vector<unsigned char> mag(size - 3, 0);
    for (char c : d.digits) {
        unsigned carry = static_cast<unsigned>(c - '0');
        for (auto& b : mag) {
            unsigned v = b * 10u + carry;
            b = static_cast<unsigned char>(v & 0xFF);
            carry = v >> 8;
        }
        if (carry) return std::nullopt;
    }
    std::string out;
    out.push_back(static_cast<char>(precision));
    out.push_back(static_cast<char>(d.scale));
    out.push_back(d.negative ? 0 : 1);
    out.append(mag.begin(), mag.end());
    return out;
}

std::optional<Decimal> decimal_of_record(const std::string& rec) {
    if (rec.size() < 3) return std::nullopt;
    std::vector<unsigned char> mag(rec.begin() + 3, rec.end());
    std::string digits;
    auto nonzero = [&] { return std::any_of(mag.begin(), mag.end(), [](auto b) { return b; }); };
    while (nonzero()) {
        unsigned rem = 0;
        for (auto it = mag.rbegin(); it != mag.rend(); ++it) {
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

std::string double_text(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

// A value between two wire forms.
struct Generic {
    enum Kind { Number, Integer, Money, Date, Text, Bytes, Dec } kind = Text;
    double number = 0;
    std::int64_t integer = 0; // Integer, Money (scaled), Date (stored form)
    std::string text;         // Text, Bytes
    Decimal dec;
    int src_token = 0;
};

std::optional<Generic> decode(int token, const std::string& src, bool sybase) {
    Generic g;
    g.src_token = token;
    auto need = [&](std::size_t n) { return src.size() >= n; };
    switch (token) {
    case TOK_CHAR:
    case TOK_VARCHAR:
    case TOK_TEXT:
        g.kind = Generic::Text;
        g.text = src;
        return g;
    case TOK_BINARY:
    case TOK_VARBINARY:
    case TOK_IMAGE:
        g.kind = Generic::Bytes;
        g.text = src;
        return g;
    case TOK_INT:
        if (!need(4)) return std::nullopt;
        g.kind = Generic::Integer;
        g.integer = static_cast<std::int32_t>(get_le(src, 0, 4));
        return g;
    case TOK_SMALLINT:
        if (!need(2)) return std::nullopt;
        g.kind = Generic::Integer;
        g.integer = static_cast<std::int16_t>(get_le(src, 0, 2));
        return g;
    case TOK_TINYINT:
    case TOK_BIT:
        if (!need(1)) return std::nullopt;
        g.kind = Generic::Integer;
        g.integer = static_cast<unsigned char>(src[0]);
        return g;
    case TOK_FLOAT: {
        if (!need(8)) return std::nullopt;
        g.kind = Generic::Number;
        std::memcpy(&g.number, src.data(), 8);
        return g;
    }
    case TOK_REAL: {
        if (!need(4)) return std::nullopt;
        float f;
        std::memcpy(&f, src.data(), 4);
        g.kind = Generic::Number;
        g.number = f;
        return g;
    }
    case TOK_MONEY:
        if (!need(8)) return std::nullopt;
        g.kind = Generic::Money;
        g.integer = static_cast<std::int64_t>((get_le(src, 0, 4) << 32) | get_le(src, 4, 4));
        return g;
    case TOK_SMALLMONEY:
        if (!need(4)) return std::nullopt;
        g.kind = Generic::Money;
        g.integer = static_cast<std::int32_t>(get_le(src, 0, 4));
        return g;
    case TOK_DATETIME:
        if (!need(8)) return std::nullopt;
        g.kind = Generic::Date;
        g.integer = static_cast<std::int32_t>(get_le(src, 0, 4)) * TICKS_PER_DAY +
                    static_cast<std::int64_t>(get_le(src, 4, 4));
        return g;
    case TOK_SMALLDATETIME:
        if (!need(4)) return std::nullopt;
        g.kind = Generic::Date;
        g.integer = static_cast<std::int64_t>(get_le(src, 0, 2)) * TICKS_PER_DAY +
                    static_cast<std::int64_t>(get_le(src, 2, 2)) * 18000;
        return g;
    case TOK_DECIMAL:
    case TOK_NUMERIC:
    case TOK_DECIMAL_OLD:
    case TOK_NUMERIC_OLD: {
        if (static_cast<int>(src.size()) < decimal_record_size(sybase)) return std::nullopt;
        auto d = decimal_of_record(src.substr(0, decimal_record_size(sybase)));
        if (!d) return std::nullopt;
        g.kind = Generic::Dec;
        g.dec = *d;
        return g;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> number_of(const Generic& g) {
    switch (g.kind) {
    case Generic::Number:
        return g.number;
    case Generic::Integer:
        return static_cast<double>(g.integer);
    case Generic::Money:
        return static_cast<double>(g.integer) / 10000.0;
    case Generic::Dec:
        return std::strtod(decimal_text(g.dec).c_str(), nullptr);
    case Generic::Text: {
        char* end = nullptr;
        std::string t = g.text;
        double v = std::strtod(t.c_str(), &end);
        while (end && *end == ' ') ++end;
        if (t.empty() || !end || *end) return std::nullopt;
        return v;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::string> text_of(const Generic& g) {
    switch (g.kind) {
    case Generic::Text:
        return g.text;
    case Generic::Bytes:
        return hex_of(g.text);
    case Generic::Integer:
        return std::to_string(g.integer);
    case Generic::Number:
        return double_text(g.number, g.src_token == TOK_REAL ? 9 : 17);
    case Generic::Money:
        return format_money(g.integer);
    case Generic::Date:
        return format_datetime(g.src_token == TOK_SMALLDATETIME ? round_to_minute(g.integer)
                                                                : g.integer);
    case Generic::Dec:
        return decimal_text(g.dec);
    }
    return std::nullopt;
}

std::optional<Decimal> decimal_of(const Generic& g, int scale) {
    if (g.kind == Generic::Dec) return decimal_from_text(decimal_text(g.dec), scale);
    if (g.kind == Generic::Text) return decimal_from_text(g.text, scale);
    auto n = number_of(g);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", scale < 0 ? 6 : std::min(scale, 38), *n);
    std::string t = buf;
    if (scale < 0 && t.find('.') != std::string::npos) {
        t.erase(t.find_last_not_of('0') + 1);
        if (t.back() == '.') t.pop_back();
    }
    return decimal_from_text(t, scale);
}

std::optional<std::string> encode(const Generic& g, int token, const unsigned char* dst_head,
                                  bool sybase) {
    std::string out;
    auto integer = [&](std::int64_t lo, std::int64_t hi, int bytes) -> std::optional<std::string> {
        std::optional<double> n = number_of(g);
        if (!n) return std::nullopt;
        double v = g.kind == Generic::Money ? std::trunc(*n) : *n;
        if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi))) return std::nullopt;
        put_le(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), bytes);
        return out;
    };
    switch (token) {
    case TOK_CHAR:
    case TOK_VARCHAR:
    case TOK_TEXT:
        return text_of(g);
    case TOK_BINARY:
    case TOK_VARBINARY:
    case TOK_IMAGE:
        if (g.kind != Generic::Bytes) return std::nullopt;
        return g.text;
    case TOK_INT:
        return integer(INT32_MIN, INT32_MAX, 4);
    case TOK_SMALLINT:
        return integer(INT16_MIN, INT16_MAX, 2);
    case TOK_TINYINT:
        return integer(0, 255, 1);
    case TOK_BIT: {
        auto n = number_of(g);
        if (!n) return std::nullopt;
        out.push_back(*n != 0 ? 1 : 0);
        return out;
    }
    case TOK_FLOAT: {
        auto n = number_of(g);
        if (!n) return std::nullopt;
        out.resize(8);
        std::memcpy(out.data(), &*n, 8);
        return out;
    }
    case TOK_REAL: {
        auto n = number_of(g);
        if (!n || std::fabs(*n) > 3.402823466e38) return std::nullopt;
        float f = static_cast<float>(*n);
        out.resize(4);
        std::memcpy(out.data(), &f, 4);
        return out;
    }
    case TOK_MONEY:
    case TOK_SMALLMONEY: {
        std::optional<std::int64_t> scaled;
        if (g.kind == Generic::Money)
            scaled = g.integer;
        else if (g.kind == Generic::Text)
            scaled = parse_money(g.text);
        else if (auto n = number_of(g); n && std::fabs(*n) < 9.2e14)
            scaled = std::llround(*n * 10000.0);
        if (!scaled) return std::nullopt;
        if (token == TOK_SMALLMONEY) {
            if (*scaled < INT32_MIN || *scaled > INT32_MAX) return std::nullopt;
            put_le(out, static_cast<std::uint64_t>(*scaled), 4);
        } else {
            put_le(out, static_cast<std::uint64_t>(*scaled) >> 32, 4);
            put_le(out, static_cast<std::uint64_t>(*scaled) & 0xFFFFFFFFu, 4);
        }
        return out;
    }
    case TOK_DATETIME:
    case TOK_SMALLDATETIME: {
        std::optional<std::int64_t> stored;
        if (g.kind == Generic::Date)
            stored = g.integer;
        else if (g.kind == Generic::Text)
            stored = parse_datetime(g.text, DateOrder::mdy);
        if (!stored || !datetime_in_range(*stored)) return std::nullopt;
        Value v = Value::integer(*stored);
        SqlType t;
        t.token = token;
        if (token == TOK_SMALLDATETIME) {
            std::int64_t r = round_to_minute(*stored);
            if (r < 0 || r >= days_from_civil(2079, 6, 7) * TICKS_PER_DAY) return std::nullopt;
            v = Value::integer(r);
        }
        return to_wire(v, t, sybase);
    }
    case TOK_DECIMAL:
    case TOK_NUMERIC:
    case TOK_DECIMAL_OLD:
    case TOK_NUMERIC_OLD: {
        int precision = dst_head ? dst_head[0] : 0;
        int scale = dst_head ? dst_head[1] : 0;
        bool derive = precision == 0 && scale == 0;
        auto d = decimal_of(g, derive ? -1 : scale);
        if (!d) return std::nullopt;
        if (derive) {
            precision = std::max<int>(static_cast<int>(d->digits.size()), d->scale + 1);
            precision = std::max(precision, 1);
        }
        if (precision > (sybase ? 38 : 28) || d->scale > precision) return std::nullopt;
        return decimal_record(*d, precision, sybase);
    }
    default:
        return std::nullopt;
    }
}

int civil_day_count(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int>(doe) - 719468;
}

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};

bool valid_date(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1 || y < 1 || y > 9999) return false;
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= len[m - 1] + (m == 2 && leap);
}

int full_year(int y, std::size_t digits) {
    if (digits > 2) return y;
    return y < 50 ? 2000 + y : 1900 + y;
}

// Parses "hh:mi[:ss[.mmm]][ ]AM|PM" or the 24-hour form into ticks; the rest must be empty.
std::optional<std::int64_t> parse_time(const std::string& t) {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < t.size() && t[i] == ' ') ++i;
    };
    auto number = [&](int& out, std::size_t max_digits) {
        std::size_t start = i;
        out = 0;
        while (i < t.size() && i - start < max_digits &&
               std::isdigit(static_cast<unsigned char>(t[i])))
            out = out * 10 + (t[i++] - '0');
        return i > start;
    };
    skip();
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
                for (std::size_t k = i - start; k < 3; ++k) ms *= 10;
            }
        }
    }
    skip();
    std::string rest = lower(t.substr(i));
    if (rest == "am" || rest == "pm") {
        if (h < 1 || h > 12) return std::nullopt;
        h = h % 12 + (rest == "pm" ? 12 : 0);
    } else if (!rest.empty() || !colon) {
        return std::nullopt;
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    return ((h * 60 + mi) * 60 + s) * 300LL + (ms * 300 + 500) / 1000;
}

std::optional<std::int64_t> combine(int y, int m, int d, const std::string& time) {
    if (!valid_date(y, m, d)) return std::nullopt;
    auto ticks = parse_time(time);
    if (!ticks) return std::nullopt;
    return days_from_civil(y, m, d) * TICKS_PER_DAY + *ticks;
}

std::optional<std::int64_t> parse_month_name(const std::string& t) {
    // Mon dd yyyy [time]
    std::size_t i = 0;
    std::string mon = lower(t.substr(0, 3));
    int m = 0;
    for (int k = 0; k < 12; ++k)
        if (mon == kMonths[k]) m = k + 1;
    if (!m) return std::nullopt;
    i = 3;
    while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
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
    return combine(full_year(y, yd), m, d, t.substr(i));
}

std::optional<std::int64_t> parse_numeric_date(const std::string& t, DateOrder order) {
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
            if (sep && t[i] != sep) return std::nullopt;
            sep = t[i++];
        }
    }
    std::string time = t.substr(i);
    if (!time.empty() && time[0] != ' ') return std::nullopt;
    if (digits[0] == 4 && sep == '-') // yyyy-mm-dd hh:mi:ss[.mmm]
        return combine(part[0], part[1], part[2], time);
    int y = 0, m = 0, d = 0, yi = 0;
    switch (order) {
    case DateOrder::mdy:
        m = part[0], d = part[1], y = part[2], yi = 2;
        break;
    case DateOrder::dmy:
        d = part[0], m = part[1], y = part[2], yi = 2;
        break;
    case DateOrder::ymd:
        y = part[0], m = part[1], d = part[2], yi = 0;
        break;
    case DateOrder::ydm:
        y = part[0], d = part[1], m = part[2], yi = 0;
        break;
    case DateOrder::myd:
        m = part[0], y = part[1], d = part[2], yi = 1;
        break;
    case DateOrder::dym:
        d = part[0], y = part[1], m = part[2], yi = 1;
        break;
    }
    return combine(full_year(y, digits[yi]), m, d, time);
}

} // namespace

double Value::as_double() const {
    switch (kind) {
    case Int:
        return static_cast<double>(i);
    case Real:
        return r;
    case Text:
    case Blob:
        return std::strtod(s.c_str(), nullptr);
    default:
        return 0;
    }
}

std::int64_t Value::as_int() const {
    switch (kind) {
    case Int:
        return i;
    case Real:
        return static_cast<std::int64_t>(r);
    case Text:
    case Blob:
        return std::strtoll(s.c_str(), nullptr, 10);
    default:
        return 0;
    }
}

std::string Value::as_text() const {
    switch (kind) {
    case Int:
        return std::to_string(i);
    case Real:
        return double_text(r, 17);
    case Text:
    case Blob:
        return s;
    default:
        return {};
    }
}

std::optional<SqlType> parse_type(const std::string& declared, bool sybase) {
    std::string d = lower(declared);
    std::size_t p = d.find('(');
    std::string base = d.substr(0, p);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!base.empty() && base.front() == ' ') base.erase(0, 1);
    std::size_t collate = base.find(' ');
    if (collate != std::string::npos) base.resize(collate);
    for (const auto& row : kTypes) {
        if (base != row.name) continue;
        SqlType t;
        t.name = row.name;
        t.token = row.token;
        t.length = row.length;
        int a = 0, b = 0;
        int n = p == std::string::npos ? 0 : std::sscanf(d.c_str() + p, "(%d ,%d", &a, &b);
        if (t.name == "timestamp" && sybase) t.token = TOK_VARBINARY;
        if (t.is_decimal()) {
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

std::string declared_text(const SqlType& t) {
    std::string out = t.name;
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.is_decimal())
        out += "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    else if (t.name == "char" || t.name == "varchar" || t.name == "binary" || t.name == "varbinary")
        out += "(" + std::to_string(t.length) + ")";
    return out;
}

std::int64_t days_from_civil(int y, int m, int d) {
    return civil_day_count(y, m, d) - civil_day_count(1900, 1, 1);
}

void civil_from_days(std::int64_t days, int& y, int& m, int& d) {
    std::int64_t z = days + civil_day_count(1900, 1, 1) + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::optional<DateOrder> parse_date_order(const std::string& text) {
    static const std::pair<const char*, DateOrder> kOrders[] = {
        {"mdy", DateOrder::mdy}, {"dmy", DateOrder::dmy}, {"ymd", DateOrder::ymd},
        {"ydm", DateOrder::ydm}, {"myd", DateOrder::myd}, {"dym", DateOrder::dym}};
    for (auto& [name, order] : kOrders)
        if (lower(text) == name) return order;
    return std::nullopt;
}

std::optional<std::int64_t> parse_datetime(const std::string& raw, DateOrder order) {
    std::string t = raw;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    t.erase(0, std::min(t.find_first_not_of(' '), t.size()));
    if (t.empty()) return std::nullopt;
    if (std::isalpha(static_cast<unsigned char>(t[0]))) return parse_month_name(t);
    std::size_t digits = 0;
    while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
    if (digits == 8 && (digits == t.size() || t[digits] == ' ')) {
        int y = std::atoi(t.substr(0, 4).c_str()), m = std::atoi(t.substr(4, 2).c_str()),
            d = std::atoi(t.substr(6, 2).c_str());
        return combine(y, m, d, t.substr(8));
    }
    return parse_numeric_date(t, order);
}

bool datetime_in_range(std::int64_t stored) {
    return stored >= days_from_civil(1753, 1, 1) * TICKS_PER_DAY &&
           stored < days_from_civil(10000, 1, 1) * TICKS_PER_DAY;
}

std::int64_t round_to_minute(std::int64_t stored) {
    std::int64_t day =
        stored >= 0 ? stored / TICKS_PER_DAY : -((-stored + TICKS_PER_DAY - 1) / TICKS_PER_DAY);
    std::int64_t ticks = stored - day * TICKS_PER_DAY;
    return day * TICKS_PER_DAY + (ticks + 9000) / 18000 * 18000;
}

std::string format_datetime(std::int64_t stored) {
    std::int64_t day =
        stored >= 0 ? stored / TICKS_PER_DAY : -((-stored + TICKS_PER_DAY - 1) / TICKS_PER_DAY);
    std::int64_t ticks = stored - day * TICKS_PER_DAY;
    int y, m, d;
    civil_from_days(day, y, m, d);
    int minutes = static_cast<int>(ticks / 18000);
    int h = minutes / 60, mi = minutes % 60;
    static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", kNames[m - 1], d, y,
                  h % 12 == 0 ? 12 : h % 12, mi, h < 12 ? "AM" : "PM");
    return buf;
}

std::optional<std::int64_t> parse_money(const std::string& text) {
    auto d = decimal_from_text(text, 4);
    if (!d || d->digits.size() > 18) return std::nullopt;
    std::int64_t v = d->digits.empty() ? 0 : std::stoll(d->digits);
    return d->negative ? -v : v;
}

std::string format_money(std::int64_t scaled) {
    Decimal d;
    d.negative = scaled < 0;
    std::uint64_t mag = d.negative ? 0 - static_cast<std::uint64_t>(scaled) : scaled;
    d.digits = mag ? std::to_string(mag) : "";
    d.scale = 4;
    return decimal_text(d);
}

std::string to_wire(const Value& v, const SqlType& type, bool sybase) {
    if (v.kind == Value::Null) return {};
    std::string out;
    switch (type.token) {
    case TOK_CHAR:
    case TOK_VARCHAR:
    case TOK_TEXT:
    case TOK_BINARY:
    case TOK_VARBINARY:
    case TOK_IMAGE:
        return v.as_text();
    case TOK_INT:
        put_le(out, static_cast<std::uint64_t>(v.as_int()), 4);
        return out;
    case TOK_SMALLINT:
        put_le(out, static_cast<std::uint64_t>(v.as_int()), 2);
        return out;
    case TOK_TINYINT:
    case TOK_BIT:
        put_le(out, static_cast<std::uint64_t>(v.as_int()), 1);
        return out;
    case TOK_FLOAT: {
        double d = v.as_double();
        out.resize(8);
        std::memcpy(out.data(), &d, 8);
        return out;
    }
    case TOK_REAL: {
        float f = static_cast<float>(v.as_double());
        out.resize(4);
        std::memcpy(out.data(), &f, 4);
        return out;
    }
    case TOK_MONEY: {
        auto s = static_cast<std::uint64_t>(v.as_int());
        put_le(out, s >> 32, 4);
        put_le(out, s & 0xFFFFFFFFu, 4);
        return out;
    }
    case TOK_SMALLMONEY:
        put_le(out, static_cast<std::uint64_t>(v.as_int()), 4);
        return out;
    case TOK_DATETIME:
    case TOK_SMALLDATETIME: {
        std::int64_t stored = v.as_int();
        std::int64_t day =
            stored >= 0 ? stored / TICKS_PER_DAY : -((-stored + TICKS_PER_DAY - 1) / TICKS_PER_DAY);
        std::int64_t ticks = stored - day * TICKS_PER_DAY;
        if (type.token == TOK_DATETIME) {
            put_le(out, static_cast<std::uint64_t>(day), 4);
            put_le(out, static_cast<std::uint64_t>(ticks), 4);
        } else {
            put_le(out, static_cast<std::uint64_t>(day), 2);
            put_le(out, static_cast<std::uint64_t>(ticks / 18000), 2);
        }
        return out;
    }
    case TOK_DECIMAL:
    case TOK_NUMERIC: {
        Generic g;
        g.kind = Generic::Number;
        g.number = v.as_double();
        auto d = decimal_of(g, type.scale);
        auto rec = d ? decimal_record(*d, std::max(type.precision, 1), sybase) : std::nullopt;
        return rec ? *rec : std::string();
    }
    default:
        return v.as_text();
    }
}

std::optional<Value> from_wire(const std::string& bytes, int token, bool sybase) {
    auto g = decode(token, bytes, sybase);
    if (!g) return std::nullopt;
    switch (g->kind) {
    case Generic::Text:
        return Value::text(g->text);
    case Generic::Bytes:
        return Value::blob(g->text);
    case Generic::Integer:
    case Generic::Money:
    case Generic::Date:
        return Value::integer(g->integer);
    case Generic::Number:
        return Value::real(g->number);
    case Generic::Dec:
        return Value::real(std::strtod(decimal_text(g->dec).c_str(), nullptr));
    }
    return std::nullopt;
}

int convert_wire(int src_token, const std::string& src, int dst_token, unsigned char* dst,
                 int dst_len, bool sybase) {
    if (!dst) return -1;
    auto g = decode(src_token, src, sybase);
    if (!g) return -1;
    bool dec = dst_token == TOK_DECIMAL || dst_token == TOK_NUMERIC ||
               dst_token == TOK_DECIMAL_OLD || dst_token == TOK_NUMERIC_OLD;
    auto out = encode(*g, dst_token, dec && dst_len >= 2 ? dst : nullptr, sybase);
    if (!out) return -1;
    bool text = dst_token == TOK_CHAR || dst_token == TOK_VARCHAR || dst_token == TOK_TEXT;
    if (text && dst_len == -1) {
        std::memcpy(dst, out->data(), out->size());
        dst[out->size()] = 0;
        return static_cast<int>(out->size());
    }
    if (dst_len < static_cast<int>(out->size())) return -1;
    std::memcpy(dst, out->data(), out->size());
    return static_cast<int>(out->size());
}

std::string hex_of(const std::string& bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

} // namespace sqlsim
