// T-SQL functions registered on every SQLite connection; they read the simulator's catalog.
#include <strings.h>

#include <cmath>
#include <cstring>

#include "db.h"

namespace sqlsim {

namespace {

Connection& Conn(sqlite3_context* ctx) {
    return *static_cast<Connection*>(sqlite3_user_data(ctx));
}

Value Arg(sqlite3_value* v) {
    return ValueOf(v);
}

void Result(sqlite3_context* ctx, const Value& v) {
    SetResult(ctx, v);
}

// Runs the body and turns a server error into an SQLite function error that keeps the number.
template <class F> void Guarded(sqlite3_context* ctx, F body) {
    try {
        Result(ctx, body());
    } catch (ServerError& e) {
        std::string text = "sqlsim:" + std::to_string(e.msg.number) + ":" + e.msg.text;
        sqlite3_result_error(ctx, text.c_str(), -1);
    }
}

Value QueryOne(Connection& c, const std::string& sql, const std::vector<Value>& args) {
    Stmt s(c.Db(), sql);
    for (std::size_t i = 0; i < args.size(); ++i) s.Bind(static_cast<int>(i + 1), args[i]);
    return s.Step() ? s.ValueAt(0) : Value::Null();
}

void UserName(sqlite3_context* ctx, int n, sqlite3_value** v) {
    Guarded(ctx, [&] {
        Connection& c = Conn(ctx);
        Value uid = n ? Arg(v[0]) : Value::Integer(c.Uid());
        return QueryOne(c, "SELECT name FROM _sim_user WHERE uid = ?", {uid});
    });
}

void UserId(sqlite3_context* ctx, int n, sqlite3_value** v) {
    Guarded(ctx, [&] {
        Connection& c = Conn(ctx);
        if (!n) return Value::Integer(c.Uid());
        int uid = UidOf(c.Db(), Arg(v[0]).AsText(), c.Server().nocase);
        return uid < 0 ? Value::Null() : Value::Integer(uid);
    });
}

void ObjectName(sqlite3_context* ctx, int, sqlite3_value** v) {
    Guarded(ctx, [&] {
        return QueryOne(Conn(ctx), "SELECT name FROM _sim_object WHERE id = ?", {Arg(v[0])});
    });
}

std::optional<ObjectInfo> ObjectFromText(Connection& c, const std::string& text) {
    std::vector<Tok> tokens;
    try {
        tokens = Tokenize(text);
    } catch (LexError&) {
        return std::nullopt;
    }
    Cursor cur{tokens};
    if (cur.AtEnd() || (cur.Peek().kind != Tok::kIdent && cur.Peek().kind != Tok::kQuotedIdent))
        return std::nullopt;
    QName q = ParseQname(cur);
    if (!cur.AtEnd()) return std::nullopt;
    if (!q.db.empty() && !c.Server().SameName(q.db, c.Database())) return std::nullopt;
    if (!q.owner.empty() || !q.name.empty()) {
        if (auto o = ResolveObject(c, q.owner, q.name)) return o;
        // constraints, defaults and the like have no owner search of their own
        Stmt s(c.Db(), "SELECT id FROM _sim_object WHERE name = ? AND (uid = ? OR ? = '')");
        s.Bind(1, q.name).Bind(2, UidOf(c.Db(), q.owner, c.Server().nocase)).Bind(3, q.owner);
        if (s.Step()) return ObjectById(c.Db(), static_cast<int>(s.Integer(0)));
    }
    return std::nullopt;
}

void ObjectId(sqlite3_context* ctx, int, sqlite3_value** v) {
    Guarded(ctx, [&] {
        auto o = ObjectFromText(Conn(ctx), Arg(v[0]).AsText());
        return o ? Value::Integer(o->id) : Value::Null();
    });
}

void ColName(sqlite3_context* ctx, int, sqlite3_value** v) {
    Guarded(ctx, [&] {
        return QueryOne(Conn(ctx),
                        "SELECT name FROM _sim_column WHERE id = ? AND number = 0 AND colid = ?",
                        {Arg(v[0]), Arg(v[1])});
    });
}

void IndexCol(sqlite3_context* ctx, int, sqlite3_value** v) {
    Guarded(ctx, [&] {
        Connection& c = Conn(ctx);
        auto o = ObjectFromText(c, Arg(v[0]).AsText());
        if (!o) return Value::Null();
        return QueryOne(
            c,
            "SELECT c.name FROM _sim_index_col x JOIN _sim_column c ON c.id = x.id AND c.number = 0"
            " AND c.colid = x.colid WHERE x.id = ? AND x.indid = ? AND x.position = ?",
            {Value::Integer(o->id), Arg(v[1]), Arg(v[2])});
    });
}

void Datalength(sqlite3_context* ctx, int, sqlite3_value** v) {
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    Value a = Arg(v[0]);
    std::int64_t n = a.kind == Value::kInt    ? 4
                     : a.kind == Value::kReal ? 8
                                              : static_cast<std::int64_t>(a.s.size());
    sqlite3_result_int64(ctx, n);
}

void Getdate(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_int64(ctx, ClockDatetime());
}

std::int64_t StoredDate(Connection& c, const Value& v) {
    if (v.kind == Value::kText) {
        auto d = ParseDatetime(v.s, c.dateOrder);
        if (!d) Raise(241, 16, "Syntax error converting datetime from character string.");
        return *d;
    }
    return v.AsInt();
}

std::string PartName(const Value& v) {
    std::string p = v.AsText();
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

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t UnitTicks(const std::string& p) {
    if (p == "dd") return kTicksPerDay;
    if (p == "wk") return 7 * kTicksPerDay;
    if (p == "hh") return 300 * 3600;
    if (p == "mi") return 300 * 60;
    if (p == "ss") return 300;
    return 0;
}

Value AddMonths(std::int64_t d, std::int64_t months) {
    std::int64_t day = FloorDiv(d, kTicksPerDay), ticks = d - day * kTicksPerDay;
    int y, m, dd;
    CivilFromDays(day, y, m, dd);
    std::int64_t total = y * 12LL + (m - 1) + months;
    int ny = static_cast<int>(FloorDiv(total, 12)), nm = static_cast<int>(total - ny * 12LL) + 1;
    static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (ny % 4 == 0 && ny % 100 != 0) || ny % 400 == 0;
    int maxd = kLen[nm - 1] + (nm == 2 && leap);
    return Value::Integer(DaysFromCivil(ny, nm, std::min(dd, maxd)) * kTicksPerDay + ticks);
}

void Dateadd(sqlite3_context* ctx, int, sqlite3_value** v) {
    Guarded(ctx, [&] {
        if (sqlite3_value_type(v[2]) == SQLITE_NULL) return Value::Null();
        std::string p = PartName(Arg(v[0]));
        double n = Arg(v[1]).AsDouble();
        std::int64_t d = StoredDate(Conn(ctx), Arg(v[2]));
        if (p == "mm") return AddMonths(d, static_cast<std::int64_t>(n));
        if (p == "yy") return AddMonths(d, static_cast<std::int64_t>(n) * 12);
        if (p == "ms") return Value::Integer(d + std::llround(n * 0.3));
        std::int64_t unit = UnitTicks(p);
        if (!unit) Raise(155, 15, "'" + p + "' is not a recognized dateadd option.");
        return Value::Integer(d + static_cast<std::int64_t>(n) * unit);
    });
}

void Datediff(sqlite3_context* ctx, int, sqlite3_value** v) {
    Guarded(ctx, [&] {
        if (sqlite3_value_type(v[1]) == SQLITE_NULL || sqlite3_value_type(v[2]) == SQLITE_NULL)
            return Value::Null();
        std::string p = PartName(Arg(v[0]));
        std::int64_t a = StoredDate(Conn(ctx), Arg(v[1])), b = StoredDate(Conn(ctx), Arg(v[2]));
        if (p == "mm" || p == "yy") {
            int y1, m1, d1, y2, m2, d2;
            CivilFromDays(FloorDiv(a, kTicksPerDay), y1, m1, d1);
            CivilFromDays(FloorDiv(b, kTicksPerDay), y2, m2, d2);
            return Value::Integer(p == "yy" ? y2 - y1 : (y2 * 12 + m2) - (y1 * 12 + m1));
        }
        if (p == "ms") return Value::Integer((b - a) * 1000 / 300);
        std::int64_t unit = UnitTicks(p);
        if (!unit) Raise(155, 15, "'" + p + "' is not a recognized datediff option.");
        return Value::Integer(FloorDiv(b, unit) - FloorDiv(a, unit));
    });
}

void Datepart(sqlite3_context* ctx, int, sqlite3_value** v) {
    Guarded(ctx, [&] {
        if (sqlite3_value_type(v[1]) == SQLITE_NULL) return Value::Null();
        std::string p = PartName(Arg(v[0]));
        std::int64_t d = StoredDate(Conn(ctx), Arg(v[1]));
        std::int64_t day = FloorDiv(d, kTicksPerDay), ticks = d - day * kTicksPerDay;
        int y, m, dd;
        CivilFromDays(day, y, m, dd);
        if (p == "yy") return Value::Integer(y);
        if (p == "mm") return Value::Integer(m);
        if (p == "dd") return Value::Integer(dd);
        if (p == "hh") return Value::Integer(ticks / (300 * 3600));
        if (p == "mi") return Value::Integer(ticks / (300 * 60) % 60);
        if (p == "ss") return Value::Integer(ticks / 300 % 60);
        if (p == "ms") return Value::Integer(ticks % 300 * 1000 / 300);
        Raise(155, 15, "'" + p + "' is not a recognized datepart option.");
    });
}

void Convert(sqlite3_context* ctx, int, sqlite3_value** v) {
    Guarded(ctx, [&]() -> Value {
        Connection& c = Conn(ctx);
        auto type = ParseType(Arg(v[0]).AsText(), c.Sybase());
        Value x = Arg(v[1]);
        if (!type || x.kind == Value::kNull) return Value::Null();
        switch (type->token) {
        case kTokDatetime:
        case kTokSmalldatetime: {
            std::int64_t d = StoredDate(c, x);
            if (!DatetimeInRange(d))
                Raise(242, 16,
                      "The conversion of CHAR to DATETIME resulted in a DATETIME value out of "
                      "range.");
            return Value::Integer(type->token == kTokSmalldatetime ? RoundToMinute(d) : d);
        }
        case kTokMoney:
        case kTokSmallmoney: {
            if (x.kind == Value::kText) {
                auto m = ParseMoney(x.s);
                if (!m)
                    Raise(
                        235, 16,
                        "Cannot convert CHAR value to MONEY. The CHAR value has incorrect syntax.");
                return Value::Integer(*m);
            }
            return Value::Integer(std::llround(x.AsDouble() * 10000.0));
        }
        case kTokChar:
        case kTokVarchar:
        case kTokText: {
            std::string s = x.kind == Value::kReal ? std::to_string(x.r) : x.AsText();
            if (type->token != kTokText && static_cast<int>(s.size()) > type->length)
                s.resize(type->length);
            return Value::Text(s);
        }
        case kTokBinary:
        case kTokVarbinary:
        case kTokImage:
            return Value::Blob(x.AsText());
        case kTokFloat:
        case kTokReal:
            return Value::Real(x.AsDouble());
        case kTokDecimal:
        case kTokNumeric: {
            double p = std::pow(10.0, type->scale);
            return Value::Real(std::round(x.AsDouble() * p) / p);
        }
        default: {
            if (x.kind == Value::kText) {
                char* end = nullptr;
                long long n = std::strtoll(x.s.c_str(), &end, 10);
                if (x.s.empty() || *end)
                    Raise(245, 16,
                          "Syntax error converting the varchar value '" + x.s +
                              "' to a column of data type " + type->name + ".");
                return Value::Integer(n);
            }
            return Value::Integer(x.AsInt());
        }
        }
    });
}

void NextTs(sqlite3_context* ctx, int, sqlite3_value**) {
    Guarded(ctx, [&] { return Value::Integer(Conn(ctx).NextTimestamp()); });
}

void TsBytes(sqlite3_context* ctx, int, sqlite3_value** v) {
    auto n = static_cast<std::uint64_t>(sqlite3_value_int64(v[0]));
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i) b[7 - i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    Result(ctx, Value::Blob(b));
}

// One pattern element at p against the character s: '_', a class "[abc]", "[a-z]", "[^...]",
// or a literal (a '[' without its ']' is one). Sets the element's length.
bool ElementMatches(const char* p, char s, bool nocase, std::size_t& length) {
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
bool LikeMatch(const char* p, const char* s, bool nocase) {
    const char* starP = nullptr;
    const char* starS = nullptr;
    while (*s) {
        std::size_t length = 0;
        if (*p == '%') {
            while (*p == '%') ++p;
            starP = p;
            starS = s;
        } else if (*p && ElementMatches(p, *s, nocase, length)) {
            p += length;
            ++s;
        } else if (starP) {
            p = starP;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (*p == '%') ++p;
    return !*p;
}

void Like(sqlite3_context* ctx, int, sqlite3_value** v) {
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string pattern = Arg(v[0]).AsText(), text = Arg(v[1]).AsText();
    while (!text.empty() && text.back() == ' ' && (pattern.empty() || pattern.back() != ' '))
        text.pop_back();
    sqlite3_result_int(ctx, LikeMatch(pattern.c_str(), text.c_str(), Conn(ctx).Server().nocase));
}

void Math(sqlite3_context* ctx, int n, sqlite3_value** v, double (*f)(double, double)) {
    for (int i = 0; i < n; ++i)
        if (sqlite3_value_type(v[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    double r = f(sqlite3_value_double(v[0]), n > 1 ? sqlite3_value_double(v[1]) : 0);
    if (sqlite3_value_type(v[0]) == SQLITE_INTEGER && n == 1)
        sqlite3_result_int64(ctx, static_cast<std::int64_t>(r));
    else
        sqlite3_result_double(ctx, r);
}

void Ceiling(sqlite3_context* c, int n, sqlite3_value** v) {
    Math(c, n, v, [](double a, double) { return std::ceil(a); });
}
void Floor(sqlite3_context* c, int n, sqlite3_value** v) {
    Math(c, n, v, [](double a, double) { return std::floor(a); });
}
void Power(sqlite3_context* c, int n, sqlite3_value** v) {
    Math(c, n, v, [](double a, double b) { return std::pow(a, b); });
}
void Sqrt(sqlite3_context* c, int n, sqlite3_value** v) {
    Math(c, n, v, [](double a, double) { return std::sqrt(a); });
}

void Charindex(sqlite3_context* ctx, int n, sqlite3_value** v) {
    std::string needle = Arg(v[0]).AsText(), hay = Arg(v[1]).AsText();
    std::size_t start =
        n > 2 ? static_cast<std::size_t>(std::max<std::int64_t>(1, sqlite3_value_int64(v[2]))) - 1
              : 0;
    std::size_t at = needle.empty() ? std::string::npos : hay.find(needle, start);
    sqlite3_result_int64(ctx, at == std::string::npos ? 0 : static_cast<std::int64_t>(at) + 1);
}

void Space(sqlite3_context* ctx, int, sqlite3_value** v) {
    std::int64_t n = std::clamp<std::int64_t>(sqlite3_value_int64(v[0]), 0, 65536);
    Result(ctx, Value::Text(std::string(static_cast<std::size_t>(n), ' ')));
}

void Replicate(sqlite3_context* ctx, int, sqlite3_value** v) {
    std::string s = Arg(v[0]).AsText(), out;
    std::int64_t n = std::clamp<std::int64_t>(sqlite3_value_int64(v[1]), 0, 65536);
    for (std::int64_t i = 0; i < n && out.size() < 65536; ++i) out += s;
    Result(ctx, Value::Text(out));
}

void Str(sqlite3_context* ctx, int n, sqlite3_value** v) {
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    int len =
        n > 1 ? static_cast<int>(std::clamp<std::int64_t>(sqlite3_value_int64(v[1]), 1, 255)) : 10;
    int dec =
        n > 2 ? static_cast<int>(std::clamp<std::int64_t>(sqlite3_value_int64(v[2]), 0, 16)) : 0;
    char buf[300];
    std::snprintf(buf, sizeof buf, "%*.*f", len, dec, sqlite3_value_double(v[0]));
    std::string s = buf;
    if (static_cast<int>(s.size()) > len) s = std::string(static_cast<std::size_t>(len), '*');
    Result(ctx, Value::Text(s));
}

void DbName(sqlite3_context* ctx, int, sqlite3_value**) {
    Result(ctx, Value::Text(Conn(ctx).Database()));
}
void SuserName(sqlite3_context* ctx, int, sqlite3_value**) {
    Result(ctx, Value::Text(Conn(ctx).Login()));
}

struct Fn {
    const char* name;
    int args;
    void (*f)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
};

constexpr Fn kFunctions[] = {
    {"user_name", 0, UserName, false},
    {"user_name", 1, UserName, false},
    {"user_id", 0, UserId, false},
    {"user_id", 1, UserId, false},
    {"object_name", 1, ObjectName, false},
    {"object_id", 1, ObjectId, false},
    {"col_name", 2, ColName, false},
    {"index_col", 3, IndexCol, false},
    {"datalength", 1, Datalength, true},
    {"getdate", 0, Getdate, false},
    {"dateadd", 3, Dateadd, true},
    {"datediff", 3, Datediff, true},
    {"datepart", 2, Datepart, true},
    {"_sim_convert", 2, Convert, true},
    {"_sim_convert", 3, Convert, true},
    {"_sim_next_ts", 0, NextTs, false},
    {"_sim_ts_bytes", 1, TsBytes, true},
    {"like", 2, Like, true},
    {"like", 3, Like, true},
    {"ceiling", 1, Ceiling, true},
    {"floor", 1, Floor, true},
    {"power", 2, Power, true},
    {"sqrt", 1, Sqrt, true},
    {"charindex", 2, Charindex, true},
    {"charindex", 3, Charindex, true},
    {"space", 1, Space, true},
    {"replicate", 2, Replicate, true},
    {"str", 1, Str, true},
    {"str", 2, Str, true},
    {"str", 3, Str, true},
    {"db_name", 0, DbName, false},
    {"suser_name", 0, SuserName, false},
};

} // namespace

void RegisterFunctions(Connection& c) {
    for (const auto& f : kFunctions)
        sqlite3_create_function_v2(c.Db(), f.name, f.args,
                                   SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0), &c,
                                   f.f, nullptr, nullptr, nullptr);
}

} // namespace sqlsim
