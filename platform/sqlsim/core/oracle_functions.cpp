// The Oracle functions and conversions the printed SQL calls, registered on each session's
// SQLite connection: '' is NULL in every result, NULL is empty in ||, stores go through the
// column's type, and errors keep their ORA numbers.
#include <cmath>
#include <cstring>

#include "db.h"
#include "oracle.h"

namespace sqlsim::ora {

namespace {

// The reference comes from the user data pointer given at registration, so only functions
// registered by RegisterOracleFunctions may call this. RegisterSharedFunctions passes a null
// pointer there.
Session& SessionOf(sqlite3_context* ctx) {
    return *static_cast<Session*>(sqlite3_user_data(ctx));
}

// Every body's result passes through here, so a body may return empty text, as Ltrim does for text
// made only of trimmed characters, and leave the change to NULL to this step.
void Result(sqlite3_context* ctx, const Value& v) {
    SetResult(ctx, v.kind == Value::kText && v.s.empty() ? Value::Null()
                                                         : v); // Oracle has no empty strings
}

// Runs the body over the arguments; NULL arguments give NULL unless the function takes them.
template <class F>
void Guarded(sqlite3_context* ctx, int n, sqlite3_value** v, bool nullIn, F body) {
    std::vector<Value> args;
    for (int i = 0; i < n; ++i) {
        args.push_back(ValueOf(v[i]));
        // With nullIn false the first NULL ends the call before the body runs, so such bodies need
        // no NULL check of their own.
        if (!nullIn && args.back().kind == Value::kNull) return sqlite3_result_null(ctx);
    }
    // Bodies report failures by throwing OraError, which becomes an SQL error here. No other
    // exception type is handled at this point.
    try {
        Result(ctx, body(args));
    } catch (OraError& e) {
        // The number stands between two colons after a fixed prefix, so a reader of the SQLite
        // message can take it apart again. SQLite copies the message, so the local string may go
        // away on return.
        std::string text = "sqlsim:" + std::to_string(e.number) + ":" + e.text;
        sqlite3_result_error(ctx, text.c_str(), -1);
    }
}

double Number(const Value& v) {
    return v.kind == Value::kText ? ParseNumber(v.s) : v.AsDouble();
}

// A position, count or length argument; far beyond any text it is clamped.
long Whole(const Value& v) {
    // Fractions are cut toward zero: 2.9 becomes 2 and -2.9 becomes -2.
    double d = std::trunc(Number(v));
    // The negated comparison is also true for NaN, which would make the cast below undefined. The
    // clamp leaves room for callers to add a text length without overflow.
    if (!(d > -1e9)) return -1000000000L;
    return static_cast<long>(std::min(d, 1e9));
}

Value User([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return Value::Text(SessionOf(ctx).User());
}
Value Uid([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return Value::Integer(SessionOf(ctx).uid);
}
Value Sysdate([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    double ms = static_cast<double>(ClockNowMs());
    // Dates are day counts whose whole values fall on midnight, with the time of day as the
    // fraction. The clock is rounded to full seconds first; 43200000 ms gives 2440588.5.
    return Value::Real(std::round(ms / 1000.0) / 86400.0 +
                       2440588.0); // the Julian day of 1970-01-01
}
Value Visible([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    Session& s = SessionOf(ctx);
    std::string owner = a[0].AsText();
    return Value::Integer(owner == s.User() || owner == "PUBLIC" || owner == "SYS" ||
                          s.CanReadAny());
}
Value Store([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    auto type = Type::Parse(a[1].AsText());
    // This calls the overload that takes a parsed Type, not itself. A type name that does not
    // parse leaves the value unchanged.
    return type ? Store(a[0], *type) : a[0];
}
Value Concat([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return Value::Text(a[0].AsText() + a[1].AsText());
}
Value ToNumber([[maybe_unused]] sqlite3_context* ctx,
               [[maybe_unused]] const std::vector<Value>& a) {
    return Value::Real(Number(a[0]));
}
Value AsDate([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    // Text is parsed with the default format; any other kind is taken to be a day number already.
    if (a[0].kind == Value::kText) return Value::Real(ParseDate(a[0].s, kDefaultDateFormat));
    return Value::Real(a[0].AsDouble());
}
Value RowidValue([[maybe_unused]] sqlite3_context* ctx,
                 [[maybe_unused]] const std::vector<Value>& a) {
    // An integer is already a row number and passes through; anything else is decoded from its
    // text form, and text that does not decode raises ORA-1410.
    if (a[0].kind == Value::kInt) return a[0];
    auto rowid = RowidOfText(a[0].AsText());
    if (!rowid) Fail(1410, "invalid ROWID");
    return Value::Integer(*rowid);
}
Value Length([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    // The count is in bytes, the same unit Substr, Instr and Pad use, so lengths and positions
    // agree between them.
    return Value::Integer(static_cast<std::int64_t>(a[0].AsText().size()));
}
Value Substr([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    std::string s = a[0].AsText();
    long len = static_cast<long>(s.size());
    long start = Whole(a[1]);
    if (start == 0) start = 1;
    // A negative start counts back from the end: with length 5, -2 becomes 4, the second last
    // position. With -6 it becomes 0 and the range test below returns NULL.
    if (start < 0) start = len + start + 1;
    if (start < 1 || start > len) return Value::Null();
    // Without a count the whole length is used; substr stops at the end of the text, so a count
    // that is too large does no harm.
    long count = a.size() > 2 ? Whole(a[2]) : len;
    if (count < 1) return Value::Null();
    return Value::Text(
        s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}
Value Instr([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    std::string s = a[0].AsText(), needle = a[1].AsText();
    long start = a.size() > 2 ? Whole(a[2]) : 1, nth = a.size() > 3 ? Whole(a[3]) : 1;
    if (start < 1 || nth < 1) return Value::Integer(0);
    std::size_t at = static_cast<std::size_t>(start - 1);
    // The search index is zero-based, and the ++at after each hit both moves the next search one
    // byte on and turns the hit into a one-based position. For 'an' in 'banana' the first hit at
    // index 1 gives 2 and the second at index 3 gives 4. Overlapping hits count.
    for (long k = 0; k < nth; ++k, ++at) {
        at = s.find(needle, at);
        if (at == std::string::npos) return Value::Integer(0);
    }
    return Value::Integer(static_cast<std::int64_t>(at));
}
// Shared by Lpad and Rpad, which differ only in the side the fill goes on. Text longer than the
// width is cut at its right end for both.
Value Pad(const std::vector<Value>& a, bool left) {
    std::string s = a[0].AsText(), fill = a.size() > 2 ? a[2].AsText() : " ";
    long width = std::min(Whole(a[1]), 4000L);
    // An empty fill has to leave here, because the loop below would never reach the width with it.
    if (width < 1 || fill.empty()) return Value::Null();
    if (static_cast<long>(s.size()) >= width)
        return Value::Text(s.substr(0, static_cast<std::size_t>(width)));
    // The fill is repeated until it is long enough and then cut to the exact gap. For 'ab', width
    // 7 and fill 'xyz', it grows to 'xyzxyz' and is cut to 'xyzxy', so the left-padded result is
    // 'xyzxyab'.
    std::string pad;
    while (static_cast<long>(pad.size() + s.size()) < width) pad += fill;
    pad.resize(static_cast<std::size_t>(width) - s.size());
    return Value::Text(left ? pad + s : s + pad);
}
Value Lpad([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return Pad(a, true);
}
Value Rpad([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return Pad(a, false);
}
Value Ltrim([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    std::string s = a[0].AsText(), set = a.size() > 1 ? a[1].AsText() : " ";
    // The second argument is a set of characters, not a word: trimming 'xy' from 'xyxabc' leaves
    // 'abc'. If all of the text is in the set, the search gives npos, and the min turns that into
    // the text's size, where substr is valid and empty.
    return Value::Text(s.substr(std::min(s.find_first_not_of(set), s.size())));
}
Value Rtrim([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    std::string s = a[0].AsText(), set = a.size() > 1 ? a[1].AsText() : " ";
    std::size_t end = s.find_last_not_of(set);
    return Value::Text(end == std::string::npos ? "" : s.substr(0, end + 1));
}
Value Replace([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    // This function is registered to receive NULLs, because only a NULL first argument makes the
    // result NULL. A NULL replacement counts as empty and deletes the hits.
    if (a[0].kind == Value::kNull) return Value::Null();
    std::string s = a[0].AsText(), from = a[1].AsText(), to = a.size() > 2 ? a[2].AsText() : "";
    // Empty search text would match at every position without moving forward, so the loop below
    // would not end.
    if (from.empty()) return a[0];
    std::string out;
    for (std::size_t at = 0;;) {
        std::size_t hit = s.find(from, at);
        if (hit == std::string::npos) return Value::Text(out + s.substr(at));
        // The search goes on after the hit in the source, so inserted text is not searched again.
        // Replacing 'aa' by 'a' in 'aaa' gives 'aa', not 'a'.
        out += s.substr(at, hit - at) + to;
        at = hit + from.size();
    }
}
Value Chr([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    // Only the low eight bits are kept, so 321 gives the same byte as 65, 'A'.
    return Value::Text(std::string(1, static_cast<char>(Whole(a[0]) & 0xFF)));
}
Value Ascii([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    std::string s = a[0].AsText();
    // The unsigned cast keeps bytes above 127 positive where plain char is signed.
    return Value::Integer(static_cast<unsigned char>(s[0]));
}
Value Initcap([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    std::string s = a[0].AsText();
    bool start = true;
    for (auto& ch : s) {
        bool alnum = std::isalnum(static_cast<unsigned char>(ch)) != 0;
        ch = static_cast<char>(start ? std::toupper(static_cast<unsigned char>(ch))
                                     : std::tolower(static_cast<unsigned char>(ch)));
        // Any byte that is not a letter or digit starts a new word, while a digit does not:
        // "o'neil 2nd" becomes "O'Neil 2nd".
        start = !alnum;
    }
    return Value::Text(s);
}
// TO_CHAR(x, format or NULL, 'D' for a date or 'N').
Value ToChar([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    if (a[0].kind == Value::kNull) return Value::Null();
    // Dates and numbers can both arrive as plain reals, so the value alone cannot tell them apart
    // and the caller's third argument decides.
    bool date = a[2].AsText() == "D";
    if (date)
        return Value::Text(FormatDate(
            a[0].AsDouble(), a[1].kind == Value::kNull ? kDefaultDateFormat : a[1].AsText()));
    if (a[0].kind == Value::kText) return a[0];
    return Value::Text(NumberText(a[0].AsDouble()));
}
Value ToDate([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return Value::Real(ParseDate(a[0].AsText(), a.size() > 1 ? a[1].AsText() : kDefaultDateFormat));
}
// ROUND and TRUNC (x, places or NULL, 'D' or 'N'); a date keeps its day.
Value RoundOrTrunc(const std::vector<Value>& a, bool round) {
    if (a[0].kind == Value::kNull) return Value::Null();
    double x = Number(a[0]);
    // Whole day numbers are midnights, so floor drops the time, and adding half a day first sends
    // noon and later to the next day: 2440588.5 truncates to 2440588 and rounds to 2440589.
    if (a[2].AsText() == "D") return Value::Real(round ? std::floor(x + 0.5) : std::floor(x));
    double places = a[1].kind == Value::kNull ? 0 : std::trunc(Number(a[1]));
    // Negative places work to the left of the decimal point: 1260 with -2 is scaled to 12.6, then
    // rounds to 1300 or truncates to 1200.
    double f = std::pow(10.0, places);
    return Value::Real((round ? std::round(x * f) : std::trunc(x * f)) / f);
}
Value Round([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return RoundOrTrunc(a, true);
}
Value Trunc([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return RoundOrTrunc(a, false);
}
Value Mod([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    double m = Number(a[1]);
    // A zero divisor returns the dividend, where fmod would give NaN. The result takes the sign of
    // the dividend, so -7 and 3 give -1.
    return Value::Real(m == 0 ? Number(a[0]) : std::fmod(Number(a[0]), m));
}
// SQLite divides integers as integers and answers NULL for a zero divisor; Oracle does neither.
Value Divide([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    double divisor = Number(a[1]);
    // Tested before dividing, since floating-point division by zero would yield an infinity or NaN
    // and no error.
    if (divisor == 0) Fail(1476, "divisor is equal to zero");
    return Value::Real(Number(a[0]) / divisor);
}
Value Sign([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    double x = Number(a[0]);
    return Value::Integer(x > 0 ? 1 : x < 0 ? -1 : 0);
}
Value Ceil([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return Value::Real(std::ceil(Number(a[0])));
}
Value Floor([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return Value::Real(std::floor(Number(a[0])));
}
Value Power([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    return Value::Real(std::pow(Number(a[0]), Number(a[1])));
}
Value Sqrt([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    double x = Number(a[0]);
    if (x < 0) Fail(1428, "argument is out of range");
    return Value::Real(std::sqrt(x));
}
// Moves a date by whole months, keeping the time of day and cutting the day to the length of the
// target month. AddMonths and LastDay both rely on that cut.
double MonthsLater(double julian, long months) {
    Civil c = CivilOf(julian);
    // Year and month become one month count with January as 0. For 31 January 2023 plus 1 it is
    // 24277, which splits back into year 2023 and month 2, and the day is cut to 28.
    long total = c.year * 12L + (c.month - 1) + months;
    // Floor, unlike integer division, rounds negative totals down, which keeps the month below
    // within 1 to 12 and the kDays index in range.
    int year = static_cast<int>(std::floor(total / 12.0));
    int month = static_cast<int>(total - year * 12L) + 1;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = kDays[month - 1] + (month == 2 && leap);
    return JulianOf(year, month, std::min(c.day, last), c.hour, c.minute, c.second);
}
Value AddMonths([[maybe_unused]] sqlite3_context* ctx,
                [[maybe_unused]] const std::vector<Value>& a) {
    return Value::Real(MonthsLater(a[0].AsDouble(), Whole(a[1])));
}
Value LastDay([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    // Steps into the next month, then back one day from its first. The day cut in MonthsLater
    // matters here: 31 January must land in February, not run over into March.
    double next = MonthsLater(a[0].AsDouble(), 1);
    Civil c = CivilOf(next);
    return Value::Real(JulianOf(c.year, c.month, 1, c.hour, c.minute, c.second) - 1);
}
Value MonthsBetween([[maybe_unused]] sqlite3_context* ctx,
                    [[maybe_unused]] const std::vector<Value>& a) {
    Civil x = CivilOf(a[0].AsDouble()), y = CivilOf(a[1].AsDouble());
    // Days count as thirty-firsts of a month whatever the month's length: 16 March against 1
    // January of the same year gives 2 + 15/31.
    return Value::Real((x.year - y.year) * 12.0 + (x.month - y.month) + (x.day - y.day) / 31.0);
}

// LIKE with % and _, case-sensitive, over the whole text (CHAR values keep their padding).
bool LikeMatch(const std::string& s, std::size_t si, const std::string& p, std::size_t pi,
               int escape) {
    while (pi < p.size()) {
        char c = p[pi];
        // Tested before the wildcards, so an escaped % or _ matches only itself. An escape
        // character at the very end of the pattern has nothing to escape and is treated like any
        // other character.
        if (escape >= 0 && c == escape && pi + 1 < p.size()) {
            if (si >= s.size() || s[si] != p[pi + 1]) return false;
            pi += 2;
            ++si;
        } else if (c == '%') {
            while (pi < p.size() && p[pi] == '%') ++pi;
            if (pi == p.size()) return true;
            // Tries each place where the % could stop. For 'banana' and '%na', the try at index 2
            // matches 'na' but leaves text over, and the one at index 4 succeeds.
            for (std::size_t k = si; k <= s.size(); ++k)
                if (LikeMatch(s, k, p, pi, escape)) return true;
            return false;
        } else {
            if (si >= s.size() || (c != '_' && s[si] != c)) return false;
            ++pi;
            ++si;
        }
    }
    // Leftover text means no match, so 'abc' is not LIKE 'ab'.
    return si == s.size();
}
Value Like([[maybe_unused]] sqlite3_context* ctx, [[maybe_unused]] const std::vector<Value>& a) {
    std::string escape = a.size() > 2 ? a[2].AsText() : "";
    // An escape argument, once given, must be exactly one byte; leaving it out is the way to have
    // none.
    if (a.size() > 2 && escape.size() != 1)
        Fail(1425, "escape character must be character string of length 1");
    return Value::Integer(
        LikeMatch(a[0].AsText(), 0, a[1].AsText(), 0, escape.empty() ? -1 : escape[0]));
}

using Body = Value (*)(sqlite3_context* ctx, const std::vector<Value>& args);

// SQLite wants a plain function pointer, so the body and its NULL handling are template arguments,
// and each pair yields its own callback.
template <Body F, bool NullIn> void Call(sqlite3_context* ctx, int n, sqlite3_value** v) {
    Guarded(ctx, n, v, NullIn, [&](const std::vector<Value>& args) { return F(ctx, args); });
}

struct Registration {
    const char* name;
    int args; // -1: any
    void (*f)(sqlite3_context*, int, sqlite3_value**);
};

// One table serves both registration functions below. A body marked true in Call receives NULLs
// and must deal with them itself; -1 is used where trailing arguments are optional, and those
// bodies look at the argument count.
const Registration kFunctions[] = {
    {"_ora_user", 0, Call<User, true>},
    {"_ora_uid", 0, Call<Uid, true>},
    {"_ora_sysdate", 0, Call<Sysdate, true>},
    {"_ora_visible", 1, Call<Visible, true>},
    {"_ora_store", 2, Call<Store, true>},
    {"_ora_concat", 2, Call<Concat, true>},
    {"_ora_num", 1, Call<ToNumber, false>},
    {"_ora_date", 1, Call<AsDate, false>},
    {"_ora_rowid_value", 1, Call<RowidValue, false>},
    {"_ora_length", 1, Call<Length, false>},
    {"_ora_substr", -1, Call<Substr, false>},
    {"_ora_instr", -1, Call<Instr, false>},
    {"_ora_lpad", -1, Call<Lpad, false>},
    {"_ora_rpad", -1, Call<Rpad, false>},
    {"_ora_ltrim", -1, Call<Ltrim, false>},
    {"_ora_rtrim", -1, Call<Rtrim, false>},
    {"_ora_replace", -1, Call<Replace, true>},
    {"_ora_chr", 1, Call<Chr, false>},
    {"_ora_ascii", 1, Call<Ascii, false>},
    {"_ora_initcap", 1, Call<Initcap, false>},
    {"_ora_to_char", 3, Call<ToChar, true>},
    {"_ora_to_date", -1, Call<ToDate, false>},
    {"_ora_round", 3, Call<Round, true>},
    {"_ora_trunc", 3, Call<Trunc, true>},
    {"_ora_mod", 2, Call<Mod, false>},
    {"_ora_div", 2, Call<Divide, false>},
    {"_ora_sign", 1, Call<Sign, false>},
    {"_ora_ceil", 1, Call<Ceil, false>},
    {"_ora_floor", 1, Call<Floor, false>},
    {"_ora_power", 2, Call<Power, false>},
    {"_ora_sqrt", 1, Call<Sqrt, false>},
    {"_ora_add_months", 2, Call<AddMonths, false>},
    {"_ora_last_day", 1, Call<LastDay, false>},
    {"_ora_months_between", 2, Call<MonthsBetween, false>},
    {"_ora_like", -1, Call<Like, false>},
};

} // namespace

// Registers just the two functions whose bodies never use the session, so a connection without one
// can have them. Their user data is null; a function that calls SessionOf must not be added here.
void RegisterSharedFunctions(sqlite3* db) {
    for (const auto& f : kFunctions)
        if (std::strcmp(f.name, "_ora_like") == 0 || std::strcmp(f.name, "_ora_num") == 0)
            sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8, nullptr, f.f, nullptr,
                                       nullptr, nullptr);
}

// SQLite keeps the bare address of the session and gets no destructor for it, so the session must
// outlive every use of these functions on the connection.
void RegisterOracleFunctions(sqlite3* db, Session& session) {
    for (const auto& f : kFunctions)
        sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8, &session, f.f, nullptr, nullptr,
                                   nullptr);
}

} // namespace sqlsim::ora
