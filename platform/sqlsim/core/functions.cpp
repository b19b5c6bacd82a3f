// T-SQL functions registered on every SQLite connection; they read the simulator's catalog.
#include "db.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace sqlsim {

namespace {

Connection& conn(sqlite3_context* ctx) {
    return *static_cast<Connection*>(sqlite3_user_data(ctx));
}

Value arg(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return Value::real(sqlite3_value_double(v));
    case SQLITE_TEXT:
        return Value::text(std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                       sqlite3_value_bytes(v)));
    case SQLITE_BLOB: {
        auto p = static_cast<const char*>(sqlite3_value_blob(v));
        return Value::blob(std::string(p ? p : "", sqlite3_value_bytes(v)));
    }
    default:
        return Value::null();
    }
}

void result(sqlite3_context* ctx, const Value& v) {
    switch (v.kind) {
    case Value::Null:
        sqlite3_result_null(ctx);
        break;
    case Value::Int:
        sqlite3_result_int64(ctx, v.i);
        break;
    case Value::Real:
        sqlite3_result_double(ctx, v.r);
        break;
    case Value::Text:
        sqlite3_result_text(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    case Value::Blob:
        sqlite3_result_blob(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    }
}

// Runs the body and turns a server error into an SQLite function error that keeps the number.
template <class F> void guarded(sqlite3_context* ctx, F body) {
    try {
        result(ctx, body());
    } catch (ServerError& e) {
        std::string text = "sqlsim:" + std::to_string(e.msg.number) + ":" + e.msg.text;
        sqlite3_result_error(ctx, text.c_str(), -1);
    }
}

Value query_one(Connection& c, const std::string& sql, const std::vector<Value>& args) {
    Stmt s(c.db(), sql);
    for (std::size_t i = 0; i < args.size(); ++i) s.bind(static_cast<int>(i + 1), args[i]);
    return s.step() ? s.value(0) : Value::null();
}

void user_name(sqlite3_context* ctx, int n, sqlite3_value** v) {
    guarded(ctx, [&] {
        Connection& c = conn(ctx);
        Value uid = n ? arg(v[0]) : Value::integer(c.uid());
        return query_one(c, "SELECT name FROM _sim_user WHERE uid = ?", {uid});
    });
}

void user_id(sqlite3_context* ctx, int n, sqlite3_value** v) {
    guarded(ctx, [&] {
        Connection& c = conn(ctx);
        if (!n) return Value::integer(c.uid());
        int uid = uid_of(c.db(), arg(v[0]).as_text(), c.server().nocase);
        return uid < 0 ? Value::null() : Value::integer(uid);
    });
}

void object_name(sqlite3_context* ctx, int, sqlite3_value** v) {
    guarded(ctx, [&] {
        return query_one(conn(ctx), "SELECT name FROM _sim_object WHERE id = ?", {arg(v[0])});
    });
}

std::optional<ObjectInfo> object_from_text(Connection& c, const std::string& text) {
    std::vector<Tok> tokens;
    try {
        tokens = tokenize(text);
    } catch (LexError&) {
        return std::nullopt;
    }
    Cursor cur{tokens};
    if (cur.at_end() || (cur.peek().kind != Tok::Ident && cur.peek().kind != Tok::QuotedIdent))
        return std::nullopt;
    QName q = parse_qname(cur);
    if (!cur.at_end()) return std::nullopt;
    if (!q.db.empty() && !c.server().same_name(q.db, c.database())) return std::nullopt;
    if (!q.owner.empty() || !q.name.empty()) {
        if (auto o = resolve_object(c, q.owner, q.name)) return o;
        // constraints, defaults and the like have no owner search of their own
        Stmt s(c.db(), "SELECT id FROM _sim_object WHERE name = ? AND (uid = ? OR ? = '')");
        s.bind(1, q.name).bind(2, uid_of(c.db(), q.owner, c.server().nocase)).bind(3, q.owner);
        if (s.step()) return object_by_id(c.db(), static_cast<int>(s.integer(0)));
    }
    return std::nullopt;
}

void object_id(sqlite3_context* ctx, int, sqlite3_value** v) {
    guarded(ctx, [&] {
        auto o = object_from_text(conn(ctx), arg(v[0]).as_text());
        return o ? Value::integer(o->id) : Value::null();
    });
}

void col_name(sqlite3_context* ctx, int, sqlite3_value** v) {
    guarded(ctx, [&] {
        return query_one(conn(ctx),
                         "SELECT name FROM _sim_column WHERE id = ? AND number = 0 AND colid = ?",
                         {arg(v[0]), arg(v[1])});
    });
}

void index_col(sqlite3_context* ctx, int, sqlite3_value** v) {
    guarded(ctx, [&] {
        Connection& c = conn(ctx);
        auto o = object_from_text(c, arg(v[0]).as_text());
        if (!o) return Value::null();
        return query_one(
            c,
            "SELECT c.name FROM _sim_index_col x JOIN _sim_column c ON c.id = x.id AND c.number = 0"
            " AND c.colid = x.colid WHERE x.id = ? AND x.indid = ? AND x.position = ?",
            {Value::integer(o->id), arg(v[1]), arg(v[2])});
    });
}

void datalength(sqlite3_context* ctx, int, sqlite3_value** v) {
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    Value a = arg(v[0]);
    std::int64_t n = a.kind == Value::Int    ? 4
                     : a.kind == Value::Real ? 8
                                             : static_cast<std::int64_t>(a.s.size());
    sqlite3_result_int64(ctx, n);
}

void getdate(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_int64(ctx, clock_datetime());
}

std::int64_t stored_date(Connection& c, const Value& v) {
    if (v.kind == Value::Text) {
        auto d = parse_datetime(v.s, c.date_order);
        if (!d) raise(241, 16, "Syntax error converting datetime from character string.");
        return *d;
    }
    return v.as_int();
}

std::string part_name(const Value& v) {
    std::string p = v.as_text();
    for (auto& ch : p) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (p == "day" || p == "d") return "dd";
    if (p == "month" || p == "m") return "mm";
    if (p == "year" || p == "yyyy") return "yy";
    if (p == "hour") return "hh";
    if (p == "minute" || p == "n") return "mi";
    if (p == "second" || p == "s") return "ss";
    if (p == "millisecond") return "ms";
    if (p == "week" || p == "ww") return "wk";
    return p;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t unit_ticks(const std::string& p) {
    if (p == "dd") return TICKS_PER_DAY;
    if (p == "wk") return 7 * TICKS_PER_DAY;
    if (p == "hh") return 300 * 3600;
    if (p == "mi") return 300 * 60;
    if (p == "ss") return 300;
    return 0;
}

Value add_months(std::int64_t d, std::int64_t months) {
    std::int64_t day = floor_div(d, TICKS_PER_DAY), ticks = d - day * TICKS_PER_DAY;
    int y, m, dd;
    civil_from_days(day, y, m, dd);
    std::int64_t total = y * 12LL + (m - 1) + months;
    int ny = static_cast<int>(floor_div(total, 12)), nm = static_cast<int>(total - ny * 12LL) + 1;
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (ny % 4 == 0 && ny % 100 != 0) || ny % 400 == 0;
    int maxd = len[nm - 1] + (nm == 2 && leap);
    return Value::integer(days_from_civil(ny, nm, std::min(dd, maxd)) * TICKS_PER_DAY + ticks);
}

void dateadd(sqlite3_context* ctx, int, sqlite3_value** v) {
    guarded(ctx, [&] {
        if (sqlite3_value_type(v[2]) == SQLITE_NULL) return Value::null();
        std::string p = part_name(arg(v[0]));
        double n = arg(v[1]).as_double();
        std::int64_t d = stored_date(conn(ctx), arg(v[2]));
        if (p == "mm") return add_months(d, static_cast<std::int64_t>(n));
        if (p == "yy") return add_months(d, static_cast<std::int64_t>(n) * 12);
        if (p == "ms") return Value::integer(d + std::llround(n * 0.3));
        std::int64_t unit = unit_ticks(p);
        if (!unit) raise(155, 15, "'" + p + "' is not a recognized dateadd option.");
        return Value::integer(d + static_cast<std::int64_t>(n) * unit);
    });
}

void datediff(sqlite3_context* ctx, int, sqlite3_value** v) {
    guarded(ctx, [&] {
        if (sqlite3_value_type(v[1]) == SQLITE_NULL || sqlite3_value_type(v[2]) == SQLITE_NULL)
            return Value::null();
        std::string p = part_name(arg(v[0]));
        std::int64_t a = stored_date(conn(ctx), arg(v[1])), b = stored_date(conn(ctx), arg(v[2]));
        if (p == "mm" || p == "yy") {
            int y1, m1, d1, y2, m2, d2;
            civil_from_days(floor_div(a, TICKS_PER_DAY), y1, m1, d1);
            civil_from_days(floor_div(b, TICKS_PER_DAY), y2, m2, d2);
            return Value::integer(p == "yy" ? y2 - y1 : (y2 * 12 + m2) - (y1 * 12 + m1));
        }
        if (p == "ms") return Value::integer((b - a) * 1000 / 300);
        std::int64_t unit = unit_ticks(p);
        if (!unit) raise(155, 15, "'" + p + "' is not a recognized datediff option.");
        return Value::integer(floor_div(b, unit) - floor_div(a, unit));
    });
}

void datepart(sqlite3_context* ctx, int, sqlite3_value** v) {
    guarded(ctx, [&] {
        if (sqlite3_value_type(v[1]) == SQLITE_NULL) return Value::null();
        std::string p = part_name(arg(v[0]));
        std::int64_t d = stored_date(conn(ctx), arg(v[1]));
        std::int64_t day = floor_div(d, TICKS_PER_DAY), ticks = d - day * TICKS_PER_DAY;
        int y, m, dd;
        civil_from_days(day, y, m, dd);
        if (p == "yy") return Value::integer(y);
        if (p == "mm") return Value::integer(m);
        if (p == "dd") return Value::integer(dd);
        if (p == "hh") return Value::integer(ticks / (300 * 3600));
        if (p == "mi") return Value::integer(ticks / (300 * 60) % 60);
        if (p == "ss") return Value::integer(ticks / 300 % 60);
        if (p == "ms") return Value::integer(ticks % 300 * 1000 / 300);
        raise(155, 15, "'" + p + "' is not a recognized datepart option.");
    });
}

void convert(sqlite3_context* ctx, int, sqlite3_value** v) {
    guarded(ctx, [&]() -> Value {
        Connection& c = conn(ctx);
        auto type = parse_type(arg(v[0]).as_text(), c.sybase());
        Value x = arg(v[1]);
        if (!type || x.kind == Value::Null) return Value::null();
        switch (type->token) {
        case TOK_DATETIME:
        case TOK_SMALLDATETIME: {
            std::int64_t d = stored_date(c, x);
            if (!datetime_in_range(d))
                raise(242, 16,
                      "The conversion of CHAR to DATETIME resulted in a DATETIME value out of "
                      "range.");
            return Value::integer(type->token == TOK_SMALLDATETIME ? round_to_minute(d) : d);
        }
        case TOK_MONEY:
        case TOK_SMALLMONEY: {
            if (x.kind == Value::Text) {
                auto m = parse_money(x.s);
                if (!m)
                    raise(
                        235, 16,
                        "Cannot convert CHAR value to MONEY. The CHAR value has incorrect syntax.");
                return Value::integer(*m);
            }
            return Value::integer(std::llround(x.as_double() * 10000.0));
        }
        case TOK_CHAR:
        case TOK_VARCHAR:
        case TOK_TEXT: {
            std::string s = x.kind == Value::Real ? std::to_string(x.r) : x.as_text();
            if (type->token != TOK_TEXT && static_cast<int>(s.size()) > type->length)
                s.resize(type->length);
            return Value::text(s);
        }
        case TOK_BINARY:
        case TOK_VARBINARY:
        case TOK_IMAGE:
            return Value::blob(x.as_text());
        case TOK_FLOAT:
        case TOK_REAL:
            return Value::real(x.as_double());
        case TOK_DECIMAL:
        case TOK_NUMERIC: {
            double p = std::pow(10.0, type->scale);
            return Value::real(std::round(x.as_double() * p) / p);
        }
        default: {
            if (x.kind == Value::Text) {
                char* end = nullptr;
                long long n = std::strtoll(x.s.c_str(), &end, 10);
                if (x.s.empty() || *end)
                    raise(245, 16,
                          "Syntax error converting the varchar value '" + x.s +
                              "' to a column of data type " + type->name + ".");
                return Value::integer(n);
            }
            return Value::integer(x.as_int());
        }
        }
    });
}

void next_ts(sqlite3_context* ctx, int, sqlite3_value**) {
    guarded(ctx, [&] { return Value::integer(conn(ctx).next_timestamp()); });
}

void ts_bytes(sqlite3_context* ctx, int, sqlite3_value** v) {
    auto n = static_cast<std::uint64_t>(sqlite3_value_int64(v[0]));
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i) b[7 - i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    result(ctx, Value::blob(b));
}

// One pattern element at p against the character s: '_', a class "[abc]", "[a-z]", "[^...]",
// or a literal (a '[' without its ']' is one). Sets the element's length.
bool element_matches(const char* p, char s, bool nocase, std::size_t& length) {
    auto fold = [&](char ch) {
        return nocase ? static_cast<char>(std::tolower(static_cast<unsigned char>(ch))) : ch;
    };
    length = 1;
    if (*p == '_') return true;
    if (*p == '[') {
        const char* q = p + 1;
        bool negate = *q == '^';
        if (negate) ++q;
        const char* start = q;
        bool hit = false;
        while (*q && (*q != ']' || q == start)) {
            if (q[1] == '-' && q[2] && q[2] != ']') {
                hit = hit || (fold(s) >= fold(q[0]) && fold(s) <= fold(q[2]));
                q += 3;
            } else {
                hit = hit || fold(*q) == fold(s);
                ++q;
            }
        }
        if (*q == ']') {
            length = static_cast<std::size_t>(q - p) + 1;
            return hit != negate;
        }
    }
    return fold(*p) == fold(s);
}

// T-SQL LIKE with '%' and the elements above; one backtracking point keeps it linear-ish.
bool like_match(const char* p, const char* s, bool nocase) {
    const char* star_p = nullptr;
    const char* star_s = nullptr;
    while (*s) {
        std::size_t length = 0;
        if (*p == '%') {
            while (*p == '%') ++p;
            star_p = p;
            star_s = s;
        } else if (*p && element_matches(p, *s, nocase, length)) {
            p += length;
            ++s;
        } else if (star_p) {
            p = star_p;
            s = ++star_s;
        } else {
            return false;
        }
    }
    while (*p == '%') ++p;
    return !*p;
}

void like(sqlite3_context* ctx, int, sqlite3_value** v) {
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string pattern = arg(v[0]).as_text(), text = arg(v[1]).as_text();
    while (!text.empty() && text.back() == ' ' && (pattern.empty() || pattern.back() != ' '))
        text.pop_back();
    sqlite3_result_int(ctx, like_match(pattern.c_str(), text.c_str(), conn(ctx).server().nocase));
}

void math(sqlite3_context* ctx, int n, sqlite3_value** v, double (*f)(double, double)) {
    for (int i = 0; i < n; ++i)
        if (sqlite3_value_type(v[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    double r = f(sqlite3_value_double(v[0]), n > 1 ? sqlite3_value_double(v[1]) : 0);
    if (sqlite3_value_type(v[0]) == SQLITE_INTEGER && n == 1)
        sqlite3_result_int64(ctx, static_cast<std::int64_t>(r));
    else
        sqlite3_result_double(ctx, r);
}

void ceiling(sqlite3_context* c, int n, sqlite3_value** v) {
    math(c, n, v, [](double a, double) { return std::ceil(a); });
}
void floor_fn(sqlite3_context* c, int n, sqlite3_value** v) {
    math(c, n, v, [](double a, double) { return std::floor(a); });
}
void power(sqlite3_context* c, int n, sqlite3_value** v) {
    math(c, n, v, [](double a, double b) { return std::pow(a, b); });
}
void sqrt_fn(sqlite3_context* c, int n, sqlite3_value** v) {
    math(c, n, v, [](double a, double) { return std::sqrt(a); });
}

void charindex(sqlite3_context* ctx, int n, sqlite3_value** v) {
    std::string needle = arg(v[0]).as_text(), hay = arg(v[1]).as_text();
    std::size_t start =
        n > 2 ? static_cast<std::size_t>(std::max<std::int64_t>(1, sqlite3_value_int64(v[2]))) - 1
              : 0;
    std::size_t at = needle.empty() ? std::string::npos : hay.find(needle, start);
    sqlite3_result_int64(ctx, at == std::string::npos ? 0 : static_cast<std::int64_t>(at) + 1);
}

void space(sqlite3_context* ctx, int, sqlite3_value** v) {
    std::int64_t n = std::clamp<std::int64_t>(sqlite3_value_int64(v[0]), 0, 65536);
    result(ctx, Value::text(std::string(static_cast<std::size_t>(n), ' ')));
}

void replicate(sqlite3_context* ctx, int, sqlite3_value** v) {
    std::string s = arg(v[0]).as_text(), out;
    std::int64_t n = std::clamp<std::int64_t>(sqlite3_value_int64(v[1]), 0, 65536);
    for (std::int64_t i = 0; i < n && out.size() < 65536; ++i) out += s;
    result(ctx, Value::text(out));
}

void str(sqlite3_context* ctx, int n, sqlite3_value** v) {
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    int len =
        n > 1 ? static_cast<int>(std::clamp<std::int64_t>(sqlite3_value_int64(v[1]), 1, 255)) : 10;
    int dec =
        n > 2 ? static_cast<int>(std::clamp<std::int64_t>(sqlite3_value_int64(v[2]), 0, 16)) : 0;
    char buf[300];
    std::snprintf(buf, sizeof buf, "%*.*f", len, dec, sqlite3_value_double(v[0]));
    std::string s = buf;
    if (static_cast<int>(s.size()) > len) s = std::string(static_cast<std::size_t>(len), '*');
    result(ctx, Value::text(s));
}

void db_name(sqlite3_context* ctx, int, sqlite3_value**) {
    result(ctx, Value::text(conn(ctx).database()));
}
void suser_name(sqlite3_context* ctx, int, sqlite3_value**) {
    result(ctx, Value::text(conn(ctx).login()));
}

struct Fn {
    const char* name;
    int args;
    void (*f)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
};

constexpr Fn kFunctions[] = {
    {"user_name", 0, user_name, false},
    {"user_name", 1, user_name, false},
    {"user_id", 0, user_id, false},
    {"user_id", 1, user_id, false},
    {"object_name", 1, object_name, false},
    {"object_id", 1, object_id, false},
    {"col_name", 2, col_name, false},
    {"index_col", 3, index_col, false},
    {"datalength", 1, datalength, true},
    {"getdate", 0, getdate, false},
    {"dateadd", 3, dateadd, true},
    {"datediff", 3, datediff, true},
    {"datepart", 2, datepart, true},
    {"_sim_convert", 2, convert, true},
    {"_sim_convert", 3, convert, true},
    {"_sim_next_ts", 0, next_ts, false},
    {"_sim_ts_bytes", 1, ts_bytes, true},
    {"like", 2, like, true},
    {"like", 3, like, true},
    {"ceiling", 1, ceiling, true},
    {"floor", 1, floor_fn, true},
    {"power", 2, power, true},
    {"sqrt", 1, sqrt_fn, true},
    {"charindex", 2, charindex, true},
    {"charindex", 3, charindex, true},
    {"space", 1, space, true},
    {"replicate", 2, replicate, true},
    {"str", 1, str, true},
    {"str", 2, str, true},
    {"str", 3, str, true},
    {"db_name", 0, db_name, false},
    {"suser_name", 0, suser_name, false},
};

} // namespace

void register_functions(Connection& c) {
    for (const auto& f : kFunctions)
        sqlite3_create_function_v2(c.db(), f.name, f.args,
                                   SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0), &c,
                                   f.f, nullptr, nullptr, nullptr);
}

} // namespace sqlsim
