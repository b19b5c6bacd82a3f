// Seeded random tables and random single-table SELECTs, run by the engine over a desktop table and
// by SQLite over the same rows: the answers must agree, row for row where ORDER BY fixes the
// order. The table has indexes (a primary one, secondary, composite, descending and on a text)
// and the conditions often compare their columns with literals, so that key ranges, ranges per
// value of a copied answer and core filters read the engine's rows. Each generated expression has
// two texts, the engine's and SQLite's; where the engine's rules differ from SQLite's, the SQLite
// text is written to follow the engine's rule, and the difference is listed below with its reason.
//
// Known differences, and how the generator meets them:
// - A NULL operand of || counts as an empty string, so a concatenation is never NULL: SQLite's
//   side reads coalesce(x, '') || coalesce(y, '').
// - A desktop table has no empty string: an empty text stored in the answer reads as blank
//   (NULL). SQLite's side projects nullif(x, '') for every text column; the tables hold no
//   empty strings.
// - Integer arithmetic is 32-bit, and 16-bit between two SMALLINT values; a result that does not
//   fit is NULL, where SQLite computes in 64 bits. The generator tracks each integer
//   expression's largest magnitude and builds no product or sum that could leave its type.
// - SUBSTRING counts from 1 and answers an empty string for a start below 1, and its start and
//   length are unsigned 16-bit numbers (a negative length takes the rest); SQLite's substr
//   counts positions before the text. The generator uses starts from 1 and lengths from 0.
// - AND, OR and NOT never answer NULL: a comparison with a NULL operand counts as false, and
//   NOT of it is false too, so NOT (x = 1 AND y = 2) holds where x is NULL. SQLite's side reads
//   every operand of AND and OR, and every NOT, through coalesce(..., 0). BETWEEN is the AND of
//   its two comparisons.
// - A literal takes its type from its context. Beside a column it takes the column's type, so
//   (7 / 2) * s divides as integers; beside other literals only, or with no context, it is a
//   FLOAT, so 7 / 2 is 3.5; a FLOAT literal makes every literal it meets a FLOAT. A literal
//   alone in the select list (with one minus too) answers its own text: 0.0 reads "0.0". The
//   generator keeps SQLite's text of literals for both contexts and picks by the neighbour.
// - DISTINCT on the first member of a UNION ALL removes duplicates from the whole answer:
//   SQLite's side reads SELECT DISTINCT * FROM (... UNION ALL ...).
// - LIKE compares case-sensitively, as SQLite does only under PRAGMA case_sensitive_like.
// - SQLite has no date type: dates are the core's day numbers there; a projected date is
//   printed through the core's decoding, and EXTRACT through functions over the same decoding.
//   EXTRACT and the difference of two dates answer a FLOAT, so they divide as floats do.
// - Grouping: SUM and AVG answer a FLOAT whatever their argument's type (SQLite's SUM of
//   integers is an integer; both print alike). GROUP BY over no rows answers one row, its
//   grouping columns NULL and its COUNTs 0, where SQLite answers none: the comparison supplies
//   that row when SQLite's answer is empty and there is no HAVING. HAVING without GROUP BY is
//   refused (0x2A04) and a HAVING conjunct without an aggregate at prepare (0x3001), so the
//   generator makes HAVING only with GROUP BY and over aggregates. AVG of dates is not made.
// - Outer joins are joined as written, and a comma binds looser than a JOIN (standard SQL):
//   x, y LEFT JOIN z is x, (y LEFT JOIN z), where SQLite reads (x, y) LEFT JOIN z. SQLite's side
//   of a comma beside a join is written with the parentheses. An ON condition naming a table
//   outside its join is refused (0x3001), so the generator's ON conditions name only the tables
//   their join has bound.
// - Subqueries: = and <> with ANY or ALL are answered with two values: a NULL tested value, and a
//   NULL row, is neither equal nor unequal; over no rows <> ANY and <> ALL hold and = ANY and
//   = ALL do not (SQLite has no ANY or ALL: its side states them with EXISTS). An ordering
//   comparison with ANY or ALL compares with the subquery's MIN or MAX, so NULL rows are passed
//   over and no rows make it false (> ALL of nothing too). NOT IN is NOT of IN, false where IN
//   would be NULL: SQLite's side reads NOT coalesce(x IN (...), 0).
// - The order of rows that ORDER BY leaves tied, and of rows without ORDER BY, is not fixed:
//   answers are compared as multisets, and in order only on the ORDER BY columns.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "answerrows.h"
#include "desktopfixture.h"
#include "planpath.h"
#include "sqlengine_abi.h"

namespace {

enum class Type { kInt, kSmall, kFloat, kText, kDate };

bool IsNumber(Type type) {
    return type == Type::kInt || type == Type::kSmall || type == Type::kFloat;
}

// One generated expression: its text for the engine and for SQLite, its type and, for an
// integer one, the largest magnitude it can take. An expression of literals alone takes its
// type from its context; SQLite's text for it in a FLOAT context (or none) is kept beside.
struct Expr {
    Expr() : Expr("", "", Type::kInt) {}
    Expr(std::string engineText, std::string sqliteText, Type exprType, long long most = 0)
        : engine(std::move(engineText)), sqlite(std::move(sqliteText)), type(exprType),
          bound(most) {}

    std::string engine;
    std::string sqlite;
    Type type;
    long long bound;
    bool literal = false;
    std::string sqliteFloat;
    bool bare = false; // one literal, perhaps negated
    std::string literalText;
    bool floating = false; // literals alone, one of them a FLOAT
};

Expr ColumnExpr(const std::string& name, Type type, long long bound = 0) {
    return {name, name, type, bound};
}

Expr Literal(const std::string& text, Type type, long long bound = 0) {
    const bool integer = type == Type::kInt || type == Type::kSmall;
    Expr made(text, text, type, bound);
    made.literal = true;
    made.sqliteFloat = integer ? "CAST(" + text + " AS REAL)" : text;
    made.bare = true;
    made.literalText = text;
    made.floating = type == Type::kFloat;
    return made;
}

Expr Condition(const std::string& engine, const std::string& sqlite) {
    return {engine, sqlite, Type::kInt};
}

// SQLite's text of an operand beside another: literals alone compute as FLOAT beside a FLOAT or
// beside other literals, else in the other's integer type.
std::string SqliteBeside(const Expr& operand, const Expr& other) {
    if (!operand.literal) return operand.sqlite;
    return other.literal || other.type == Type::kFloat ? operand.sqliteFloat : operand.sqlite;
}

// SQLite's text of an expression with no context: literals alone are a FLOAT.
std::string SqliteAlone(const Expr& expression) {
    return expression.literal ? expression.sqliteFloat : expression.sqlite;
}

Expr Binary(const Expr& left, const std::string& op, const Expr& right, Type type,
            long long bound = 0) {
    const std::string engine = "(" + left.engine + " " + op + " " + right.engine + ")";
    if (left.literal && right.literal) {
        // A FLOAT literal makes the whole expression FLOAT, whatever its context.
        const bool floating = left.floating || right.floating;
        const std::string asFloat =
            "(" + left.sqliteFloat + " " + op + " " + right.sqliteFloat + ")";
        const std::string asInteger = "(" + left.sqlite + " " + op + " " + right.sqlite + ")";
        Expr made(engine, floating ? asFloat : asInteger, floating ? Type::kFloat : type, bound);
        made.literal = true;
        made.sqliteFloat = asFloat;
        made.floating = floating;
        return made;
    }
    return {engine,
            "(" + SqliteBeside(left, right) + " " + op + " " + SqliteBeside(right, left) + ")",
            type, bound};
}

Expr Negated(const Expr& operand) {
    Expr negated = operand;
    negated.engine = "-(" + operand.engine + ")";
    negated.sqlite = "-(" + operand.sqlite + ")";
    negated.sqliteFloat = "-(" + operand.sqliteFloat + ")";
    // The minus joins a literal into a negative one, and a second takes the sign off again; an
    // integer's text is its value's.
    const bool integer = operand.type == Type::kInt || operand.type == Type::kSmall;
    const std::string& text = operand.literalText;
    negated.literalText = integer && operand.bare           ? std::to_string(-std::stoll(text))
                          : !text.empty() && text[0] == '-' ? text.substr(1)
                                                            : "-" + text;
    return negated;
}

// A condition as the engine's logic reads it: a NULL truth counts as false.
std::string Truth(const std::string& condition) {
    return "coalesce(" + condition + ", 0)";
}

std::string Compared(const Expr& left, const std::string& op, const Expr& right) {
    return SqliteBeside(left, right) + " " + op + " " + SqliteBeside(right, left);
}

// The columns of every generated table.
struct Column {
    const char* name;
    Type type;
    long long bound;
};
const Column kColumns[] = {{"id", Type::kInt, 60}, {"i", Type::kInt, 30}, {"s", Type::kSmall, 9},
                           {"f", Type::kFloat, 0}, {"a", Type::kText, 0}, {"b", Type::kText, 0},
                           {"d", Type::kDate, 0},  {"e", Type::kDate, 0}};
constexpr int kIdColumn = 0;

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <typename T> const T& Pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
    }

    std::string Text(const char* alphabet, int shortest, int longest) {
        const std::string letters = alphabet;
        std::string text(static_cast<std::size_t>(shortest + Below(longest - shortest + 1)), ' ');
        for (char& c : text) c = letters[static_cast<std::size_t>(Below(int(letters.size())))];
        return text;
    }

    Expr Of(Type type, int depth) {
        switch (type) {
        case Type::kInt:
        case Type::kSmall:
            return Integer(type, depth);
        case Type::kFloat:
            return Float(depth);
        case Type::kText:
            return TextExpr(depth);
        case Type::kDate:
            return Date();
        }
        return Literal("0", Type::kInt);
    }

    Expr AnyValue(int depth) {
        return Of(Pick(std::vector<Type>{Type::kInt, Type::kSmall, Type::kFloat, Type::kText,
                                         Type::kDate}),
                  depth);
    }

    Expr Where(int depth) {
        switch (Below(depth > 0 ? 11 : 7)) {
        case 0:
        case 1:
            return Comparison(depth);
        case 2: {
            Expr value = AnyValue(1);
            const std::string test = Chance(50) ? " IS NULL" : " IS NOT NULL";
            return Condition(value.engine + test, SqliteAlone(value) + test);
        }
        case 3:
            return Like();
        case 4:
            return Between();
        case 5:
            return KeyComparison();
        case 6:
            return KeyEqualities();
        case 7: {
            Expr inner = Where(depth - 1);
            return Condition("NOT (" + inner.engine + ")", Truth("NOT (" + inner.sqlite + ")"));
        }
        default: {
            Expr left = Where(depth - 1), right = Where(depth - 1);
            const std::string op = Chance(50) ? " AND " : " OR ";
            return Condition("(" + left.engine + op + right.engine + ")",
                             "(" + Truth(left.sqlite) + op + Truth(right.sqlite) + ")");
        }
        }
    }

private:
    Expr ColumnOf(Type type) {
        std::vector<const Column*> columns;
        for (const Column& column : kColumns) {
            if (column.type == type) columns.push_back(&column);
        }
        const Column& column = *Pick(columns);
        return ColumnExpr(column.name, type, column.bound);
    }

    Expr Integer(Type type, int depth) {
        if (depth == 0 || Chance(35)) return IntegerLeaf(type);
        if (Chance(10)) return Negated(Integer(type, depth - 1));
        Expr left = Integer(type, depth - 1);
        Expr right = Integer(Chance(50) ? Type::kSmall : type, depth - 1);
        const bool small = (left.type == Type::kSmall || left.literal) &&
                           (right.type == Type::kSmall || right.literal) &&
                           !(left.literal && right.literal);
        const Type result = small ? Type::kSmall : Type::kInt;
        const long long limit = small ? 32767 : 2147483647;
        const char op = "+-*/"[Below(4)];
        const long long bound = op == '*'   ? left.bound * right.bound
                                : op == '/' ? left.bound
                                            : left.bound + right.bound;
        if (bound > limit) return left;
        // Literals alone divide as FLOAT values.
        const Type type2 = left.literal && right.literal && op == '/' ? Type::kFloat : result;
        return Binary(left, std::string(1, op), right, type2, bound);
    }

    Expr IntegerLeaf(Type type) {
        if (Chance(50)) return ColumnOf(Chance(50) ? Type::kSmall : type);
        const int value = Below(10);
        return Literal(std::to_string(value), type, value);
    }

    // EXTRACT answers a FLOAT, and so does the difference of two dates.
    Expr DateNumber() {
        if (Chance(30)) return {"(d - e)", "CAST((d - e) AS REAL)", Type::kFloat};
        static const char* const parts[] = {"YEAR", "MONTH", "DAY"};
        const std::string part = parts[Below(3)];
        const std::string date = Chance(50) ? "d" : "e";
        return {"EXTRACT(" + part + " FROM " + date + ")", "q" + part + "(" + date + ")",
                Type::kFloat};
    }

    Expr Float(int depth) {
        if (depth == 0 || Chance(35)) {
            if (Chance(25)) return DateNumber();
            if (Chance(60)) return ColumnOf(Type::kFloat);
            return Literal(Pick(std::vector<std::string>{"0.5", "2.25", "1.5", "0.0", "3.75"}),
                           Type::kFloat);
        }
        if (Chance(10)) return Negated(Float(depth - 1));
        Expr left = Float(depth - 1);
        Expr right = Chance(30) ? Integer(Type::kInt, 0) : Float(depth - 1);
        if (Chance(50)) std::swap(left, right);
        return Binary(left, std::string(1, "+-*/"[Below(4)]), right, Type::kFloat);
    }

    Expr TextExpr(int depth) {
        if (depth == 0 || Chance(35)) {
            if (Chance(70)) return ColumnOf(Type::kText);
            return Literal("'" + Text("abAB_x", 1, 3) + "'", Type::kText);
        }
        Expr inner = TextExpr(depth - 1);
        auto text = [](const std::string& engine, const std::string& sqlite) {
            return Expr{engine, sqlite, Type::kText};
        };
        switch (Below(5)) {
        case 0:
            return text("UPPER(" + inner.engine + ")", "upper(" + inner.sqlite + ")");
        case 1:
            return text("LOWER(" + inner.engine + ")", "lower(" + inner.sqlite + ")");
        case 2: {
            Expr other = TextExpr(depth - 1);
            return text("(" + inner.engine + " || " + other.engine + ")",
                        "(coalesce(" + inner.sqlite + ", '') || coalesce(" + other.sqlite +
                            ", ''))");
        }
        case 3: {
            const std::string start = std::to_string(1 + Below(4));
            if (Chance(50)) {
                return text("SUBSTRING(" + inner.engine + " FROM " + start + ")",
                            "substr(" + inner.sqlite + ", " + start + ")");
            }
            const std::string length = std::to_string(Below(4));
            return text("SUBSTRING(" + inner.engine + " FROM " + start + " FOR " + length + ")",
                        "substr(" + inner.sqlite + ", " + start + ", " + length + ")");
        }
        default: {
            static const char* const sides[][2] = {
                {"LEADING", "ltrim"}, {"TRAILING", "rtrim"}, {"BOTH", "trim"}};
            const auto& side = sides[Below(3)];
            const std::string what = Chance(50) ? "'a'" : "'B'";
            return text("TRIM(" + std::string(side[0]) + " " + what + " FROM " + inner.engine + ")",
                        std::string(side[1]) + "(" + inner.sqlite + ", " + what + ")");
        }
        }
    }

    Expr Date() {
        Expr date = ColumnOf(Type::kDate);
        if (Chance(50)) return date;
        const std::string op = Chance(50) ? "+" : "-";
        return Binary(date, op, Literal(std::to_string(Below(40)), Type::kInt), Type::kDate);
    }

    Expr Comparison(int depth) {
        static const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
        const std::string op = Pick(ops);
        Expr left = AnyValue(depth > 0 ? 2 : 1);
        Expr right = IsNumber(left.type)
                         ? Of(Pick(std::vector<Type>{Type::kInt, Type::kSmall, Type::kFloat}), 1)
                         : Of(left.type, 1);
        return Condition(left.engine + " " + op + " " + right.engine, Compared(left, op, right));
    }

    // An indexed column (the table's indexes are on id, i, (s, i), f descending and a) and a
    // literal of its type, the shape that key ranges and core filters serve.
    const Column& KeyColumn() {
        static const std::vector<int> keyed = {0, 1, 2, 3, 4};
        return kColumns[Pick(keyed)];
    }

    Expr KeyLiteral(Type type) {
        switch (type) {
        case Type::kText:
            return Literal("'" + Text("abAB_x", 1, 3) + "'", Type::kText);
        case Type::kFloat:
            if (Chance(30)) return Literal(std::to_string(Below(21) - 10), Type::kInt);
            return Literal(Pick(std::vector<std::string>{"0.25", "2.5", "7.75", "0.0", "9.5"}),
                           Type::kFloat);
        default: {
            const int value = type == Type::kSmall ? Below(19) - 9 : Below(71) - 30;
            Expr literal = Literal(std::to_string(value < 0 ? -value : value), type, 70);
            return value < 0 ? Negated(literal) : literal;
        }
        }
    }

    Expr KeyComparison() {
        static const std::vector<std::string> ops = {"=", "<", "<=", ">", ">=", "<>"};
        const Column& column = KeyColumn();
        const Expr field = ColumnExpr(column.name, column.type, column.bound);
        const Expr value = KeyLiteral(column.type);
        const std::string op = Pick(ops);
        if (Chance(30)) {
            return Condition(value.engine + " " + op + " " + field.engine,
                             Compared(value, op, field));
        }
        return Condition(field.engine + " " + op + " " + value.engine, Compared(field, op, value));
    }

    // An OR of equalities of one indexed column, which a copied answer reads value by value.
    Expr KeyEqualities() {
        const Column& column = KeyColumn();
        const Expr field = ColumnExpr(column.name, column.type, column.bound);
        std::string engine, sqlite;
        for (int n = 2 + Below(3); n > 0; --n) {
            const Expr value = KeyLiteral(column.type);
            const std::string glue = engine.empty() ? "" : " OR ";
            engine += glue + field.engine + " = " + value.engine;
            sqlite += glue + Truth(Compared(field, "=", value));
        }
        return Condition("(" + engine + ")", "(" + sqlite + ")");
    }

    Expr Between() {
        Expr value = Of(Type::kInt, 1), low = Of(Type::kInt, 0), high = Of(Type::kInt, 0);
        const std::string both = "(" + Truth(Compared(value, ">=", low)) + " AND " +
                                 Truth(Compared(value, "<=", high)) + ")";
        const std::string range = low.engine + " AND " + high.engine;
        if (Chance(30)) {
            return Condition(value.engine + " NOT BETWEEN " + range, Truth("NOT " + both));
        }
        return Condition(value.engine + " BETWEEN " + range, both);
    }

    Expr Like() {
        Expr value = TextExpr(1);
        std::string pattern = Text("ab%_A", 1, 4);
        std::string escape;
        if (Chance(30)) {
            pattern.insert(static_cast<std::size_t>(Below(int(pattern.size()) + 1)), "!_");
            escape = " ESCAPE '!'";
        }
        const std::string like = " LIKE '" + pattern + "'" + escape;
        if (Chance(20)) {
            return Condition(value.engine + " NOT" + like,
                             Truth("NOT (" + value.sqlite + like + ")"));
        }
        return Condition(value.engine + like, value.sqlite + like);
    }

    std::mt19937 random_;
};

// One generated statement: the texts, and the answer columns that ORDER BY orders by.
struct Query {
    std::string engine;
    std::string sqlite;
    std::vector<int> orderColumns;
    bool copy = false; // the answer asked for as a copy (property 0x60021)
};

// SQLite's text of an answer column: texts as the answer holds them, dates printed, and a lone
// literal as the text the engine answers for it.
std::string SqliteColumn(const Expr& column) {
    if (column.bare) {
        return column.type == Type::kText ? column.sqlite : "'" + column.literalText + "'";
    }
    if (column.type == Type::kText) return "nullif(" + column.sqlite + ", '')";
    if (column.type == Type::kDate) return "qdate(" + column.sqlite + ")";
    return SqliteAlone(column);
}

Query MakeQuery(Generator& generator) {
    std::vector<Expr> projection(static_cast<std::size_t>(1 + generator.Below(4)));
    for (Expr& column : projection) {
        column = generator.Chance(40) ? generator.AnyValue(0) : generator.AnyValue(2);
    }
    std::string engineList, sqliteList;
    for (std::size_t i = 0; i < projection.size(); ++i) {
        const std::string comma = i == 0 ? "" : ", ";
        engineList += comma + projection[i].engine;
        sqliteList += comma + SqliteColumn(projection[i]);
    }
    auto body = [&](const std::string& list, const std::string* where) {
        std::string text = list + " FROM t";
        if (where != nullptr) text += " WHERE " + *where;
        return text;
    };
    const std::string distinct = generator.Chance(20) ? "SELECT DISTINCT " : "SELECT ";
    Expr where = generator.Where(2);
    const bool filtered = generator.Chance(80);
    Query query;
    query.copy = generator.Chance(30);
    query.engine = distinct + body(engineList, filtered ? &where.engine : nullptr);
    query.sqlite = body(sqliteList, filtered ? &where.sqlite : nullptr);
    if (generator.Chance(15)) {
        Expr other = generator.Where(1);
        const std::string glue = generator.Chance(50) ? " UNION ALL " : " UNION ";
        query.engine += glue + "SELECT " + body(engineList, &other.engine);
        query.sqlite += glue + "SELECT " + body(sqliteList, &other.sqlite);
        // DISTINCT on the first member removes duplicates from the whole answer.
        query.sqlite = distinct + "* FROM (SELECT " + query.sqlite + ")";
    } else {
        query.sqlite = distinct + query.sqlite;
    }
    if (generator.Chance(50)) {
        std::string order;
        for (std::size_t i = 0; i < projection.size(); ++i) {
            if (!generator.Chance(60)) continue;
            order += (order.empty() ? " ORDER BY " : ", ") + std::to_string(i + 1);
            if (generator.Chance(40)) order += " DESC";
            query.orderColumns.push_back(static_cast<int>(i));
        }
        query.engine += order;
        query.sqlite += order;
    }
    return query;
}

// A grouped statement: GROUP BY zero to two columns, then aggregates, maybe a WHERE, and with
// GROUP BY maybe a HAVING over aggregates. The row the engine gives for no rows when SQLite
// gives none (GROUP BY without HAVING) is kept beside.
struct GroupedQuery {
    Query query;
    std::string emptyRow;
};

GroupedQuery MakeGroupedQuery(Generator& generator) {
    std::vector<std::size_t> all(std::size(kColumns));
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    auto sqliteOf = [](const Column& column) {
        const std::string name = column.name;
        return column.type == Type::kDate ? "qdate(" + name + ")" : name;
    };
    GroupedQuery made;
    std::vector<std::string> engineList, sqliteList, emptyFields, groupBy;
    const int groups = generator.Below(3);
    for (int g = 0; g < groups; ++g) {
        const Column& column = kColumns[generator.Pick(all)];
        if (std::find(groupBy.begin(), groupBy.end(), column.name) != groupBy.end()) continue;
        groupBy.push_back(column.name);
        engineList.push_back(column.name);
        sqliteList.push_back(sqliteOf(column));
        emptyFields.push_back("NULL");
    }
    const int aggregates = 1 + generator.Below(3);
    for (int n = 0; n < aggregates; ++n) {
        const Column& column = kColumns[generator.Pick(all)];
        const std::string name = column.name;
        const bool numeric = IsNumber(column.type);
        const std::string distinct = generator.Chance(30) ? "DISTINCT " : "";
        std::string engine, sqlite;
        switch (generator.Below(numeric ? 6 : 4)) {
        case 0:
            engine = sqlite = "COUNT(*)";
            break;
        case 1:
            engine = sqlite = "COUNT(" + distinct + name + ")";
            break;
        case 2:
        case 3: {
            const std::string op = generator.Chance(50) ? "MIN" : "MAX";
            engine = op + "(" + name + ")";
            sqlite = column.type == Type::kDate ? "qdate(" + engine + ")" : engine;
            break;
        }
        default: {
            const std::string op = generator.Chance(50) ? "SUM" : "AVG";
            engine = sqlite = op + "(" + distinct + name + ")";
            break;
        }
        }
        engineList.push_back(engine);
        sqliteList.push_back(sqlite);
        emptyFields.push_back(engine.rfind("COUNT", 0) == 0 ? "0" : "NULL");
    }
    auto joined = [](const std::vector<std::string>& items, const char* glue) {
        std::string text;
        for (const std::string& item : items) text += (text.empty() ? "" : glue) + item;
        return text;
    };
    std::string where, whereLite;
    if (generator.Chance(60)) {
        const Expr condition = generator.Where(2);
        where = " WHERE " + condition.engine;
        whereLite = " WHERE " + condition.sqlite;
    }
    std::string tail;
    if (!groupBy.empty()) tail = " GROUP BY " + joined(groupBy, ", ");
    const bool having = !groupBy.empty() && generator.Chance(40);
    if (having) {
        const Column& column = kColumns[generator.Pick(all)];
        const std::string bound = std::to_string(generator.Below(4));
        tail += IsNumber(column.type) && generator.Chance(50)
                    ? " HAVING SUM(" + std::string(column.name) + ") > " + bound
                    : " HAVING COUNT(*) > " + bound;
        if (generator.Chance(30)) tail += " AND COUNT(" + std::string(column.name) + ") > 0";
    }
    made.query.engine = "SELECT " + joined(engineList, ", ") + " FROM t" + where + tail;
    made.query.sqlite = "SELECT " + joined(sqliteList, ", ") + " FROM t" + whereLite + tail;
    if (!groupBy.empty() && !having) made.emptyRow = joined(emptyFields, "|");
    return made;
}

// The tables a join reads, under their correlation names; each has the columns of kColumns.
const char* const kJoinTables[] = {"t", "u", "w"};
const char* const kJoinNames[] = {"x", "y", "z"};

// A join of two or three tables: each further table by a condition between number columns of
// it and of a table before it (an equality, maybe of different types, or an ordering), written
// as INNER, LEFT, RIGHT or FULL JOIN ... ON, in any mix, or as a comma with the condition in
// WHERE. An ON condition may add a test of any table its join has bound so far or an EXISTS
// correlated with one, or stand without a condition between two tables; three tables may be a
// comma beside a join of the other two. Columns of every table, maybe DISTINCT, maybe a WHERE
// over one table, maybe a correlated EXISTS.
Query MakeJoinQuery(Generator& generator) {
    const int tables = generator.Chance(40) ? 3 : 2;
    const std::vector<std::string> numbers{"id", "i", "s", "f"};
    auto column = [&](int table, const std::string& name) {
        return std::string(kJoinNames[table]) + "." + name;
    };
    auto test = [&](int table) {
        const Column& picked = kColumns[1 + generator.Below(3)];
        return column(table, picked.name) + " > " + std::to_string(generator.Below(11) - 5);
    };
    const bool comma = generator.Chance(20);
    // The first table beside a join of the other two: the join's conditions name those two.
    const bool commaThenJoin = !comma && tables == 3 && generator.Chance(20);
    std::string from = std::string(kJoinTables[0]) + " " + kJoinNames[0];
    std::string liteFrom = from;
    std::string where;
    for (int table = 1; table < tables; ++table) {
        const int first = commaThenJoin ? 1 : 0;
        const int other = table == first ? 0 : first + generator.Below(table - first);
        const std::string condition = column(other, generator.Pick(numbers)) +
                                      (generator.Chance(80) ? " = " : " < ") +
                                      column(table, generator.Pick(numbers));
        const std::string named = std::string(kJoinTables[table]) + " " + kJoinNames[table];
        if (comma || (commaThenJoin && table == 1)) {
            from += ", " + named;
            liteFrom += ", " + std::string(commaThenJoin ? "(" : "") + named;
            if (!commaThenJoin || generator.Chance(70)) {
                where += (where.empty() ? "" : " AND ") + condition;
            }
            continue;
        }
        std::string on = condition;
        if (generator.Chance(10)) {
            on = test(first + generator.Below(table + 1 - first));
        } else if (generator.Chance(30)) {
            on += " AND " + test(first + generator.Below(table + 1 - first));
        } else if (generator.Chance(8)) {
            on += " AND EXISTS (SELECT * FROM w q WHERE q." + generator.Pick(numbers) + " = " +
                  column(first + generator.Below(table + 1 - first), generator.Pick(numbers)) + ")";
        }
        const char* kinds[] = {"INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN",
                               "FULL OUTER JOIN"};
        const std::string joined =
            std::string(" ") + kinds[generator.Below(4)] + " " + named + " ON " + on;
        from += joined;
        liteFrom += joined;
    }
    // SQLite joins a comma and a JOIN from the left; the written nesting is x, (y JOIN z).
    if (commaThenJoin) liteFrom += ")";
    Query query;
    std::string engineList, sqliteList;
    const int width = 1 + generator.Below(4);
    for (int i = 0; i < width; ++i) {
        const Column& picked = kColumns[generator.Below(static_cast<int>(std::size(kColumns)))];
        const Expr projected =
            ColumnExpr(column(generator.Below(tables), picked.name), picked.type, picked.bound);
        engineList += (i == 0 ? "" : ", ") + projected.engine;
        sqliteList += (i == 0 ? "" : ", ") + SqliteColumn(projected);
    }
    if (generator.Chance(40)) {
        where += (where.empty() ? "" : " AND ") + test(generator.Below(tables));
    }
    // A subquery correlated with the joined rows.
    if (generator.Chance(15)) {
        where += std::string(where.empty() ? "" : " AND ") + (generator.Chance(30) ? "NOT " : "") +
                 "EXISTS (SELECT * FROM w q WHERE q." + generator.Pick(numbers) + " = " +
                 column(generator.Below(tables), generator.Pick(numbers)) + ")";
    }
    const std::string distinct = generator.Chance(15) ? "SELECT DISTINCT " : "SELECT ";
    query.engine = distinct + engineList + " FROM " + from;
    query.sqlite = distinct + sqliteList + " FROM " + liteFrom;
    if (!where.empty()) {
        query.engine += " WHERE " + where;
        query.sqlite += " WHERE " + where;
    }
    return query;
}

// The fields of a row at the given answer columns.
std::string Columns(const std::string& row, const std::vector<int>& columns) {
    std::vector<std::string> fields(1);
    for (char c : row) {
        if (c == '|') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    std::string picked;
    for (int column : columns) {
        const auto at = static_cast<std::size_t>(column);
        picked += (at < fields.size() ? fields[at] : "?") + "|";
    }
    return picked;
}

void DateFunction(sqlite3_context* context, int, sqlite3_value** values, int part) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto date = static_cast<std::int32_t>(sqlite3_value_int(values[0]));
    std::uint16_t month = 0, day = 0;
    std::int16_t year = 0;
    DbiDateDecode(date, &month, &day, &year);
    if (part == 0) {
        const std::string text = DateText(date);
        sqlite3_result_text(context, text.c_str(), -1, SQLITE_TRANSIENT);
    } else {
        sqlite3_result_double(context, part == 1 ? year : part == 2 ? month : day);
    }
}

template <int Part> void DatePart(sqlite3_context* context, int count, sqlite3_value** values) {
    DateFunction(context, count, values, Part);
}

// Statements over t with subqueries over a second table u (k INT, v SMALLINT, w FLOAT, c TEXT):
// EXISTS (over rows or over groups kept by HAVING), IN with a subquery or a list, = and <> with
// ANY and ALL, the ordering comparisons with ANY and ALL, comparisons with a scalar aggregate,
// each one correlated with t's current row or not; a scalar subquery in the select list; and
// groups of t tested in HAVING against a subquery correlated with the group. SQLite has no ANY or
// ALL: its side states them with EXISTS and MIN or MAX, as the engine answers them.
struct Pairing {
    const char* outer; // t's column
    const char* inner; // u's column of a type it compares with
    bool numeric;
};
const Pairing kPairings[] = {{"i", "k", true},  {"s", "v", true},  {"f", "w", true},
                             {"id", "k", true}, {"i", "w", true},  {"s", "k", true},
                             {"a", "c", false}, {"b", "c", false}, {"f", "v", true}};

class SubqueryMaker {
public:
    explicit SubqueryMaker(Generator& generator) : generator_(generator) {}

    // A condition on t's row that holds a subquery.
    Expr Condition() {
        const Pairing& pair = Pick();
        const std::string outer = std::string("t.") + pair.outer;
        const std::string inner = pair.inner;
        const std::vector<std::string> filters = InnerFilters();
        const std::string from = " FROM u" + Where(filters);
        const std::string select = "SELECT " + inner + from;
        switch (generator_.Below(6)) {
        case 0: {
            std::string exists = "EXISTS (SELECT k" + from + ")";
            if (generator_.Chance(30)) {
                // Groups of u kept by a HAVING over a column the select list does not show.
                static const char* const kept[] = {"COUNT(*) > 1", "MAX(w) > 0", "MIN(v) < 2",
                                                   "SUM(v) > 0"};
                exists = "EXISTS (SELECT k" + from + " GROUP BY k HAVING " +
                         kept[generator_.Below(4)] + ")";
            }
            if (generator_.Chance(30)) return Made("NOT " + exists, "NOT " + exists);
            return Made(exists, exists);
        }
        case 1: {
            const std::string in = outer + " IN (" + select + ")";
            if (generator_.Chance(40)) {
                return Made(outer + " NOT IN (" + select + ")", "NOT " + Truth(in));
            }
            return Made(in, Truth(in));
        }
        case 2:
            return EqualityQuantified(outer, inner, filters, select);
        case 3: {
            static const char* const ops[] = {"<", "<=", ">", ">="};
            const std::string op = ops[generator_.Below(4)];
            const bool all = generator_.Chance(50);
            // x > ANY beats the least value, x > ALL the greatest.
            const bool greater = op[0] == '>';
            const std::string extreme = greater == all ? "MAX" : "MIN";
            return Made(
                outer + " " + op + (all ? " ALL (" : " ANY (") + select + ")",
                Truth(outer + " " + op + " (SELECT " + extreme + "(" + inner + ")" + from + ")"));
        }
        case 4: {
            static const char* const ops[] = {"=", "<>", "<", ">"};
            const std::string op = ops[generator_.Below(4)];
            std::string value = (generator_.Chance(50) ? "MIN(" : "MAX(") + inner + ")";
            if (pair.numeric && generator_.Chance(30)) value = "COUNT(*)";
            const std::string compared = outer + " " + op + " (SELECT " + value + from + ")";
            return Made(compared, Truth(compared));
        }
        default: {
            std::string items;
            for (int n = 1 + generator_.Below(3); n > 0; --n) {
                items += (items.empty() ? "" : ", ") +
                         (pair.numeric ? std::to_string(generator_.Below(21) - 10)
                                       : "'" + generator_.Text("abAB_x", 1, 3) + "'");
            }
            const std::string in = outer + " IN (" + items + ")";
            if (generator_.Chance(40)) {
                return Made(outer + " NOT IN (" + items + ")", "NOT " + Truth(in));
            }
            return Made(in, Truth(in));
        }
        }
    }

    // A scalar subquery as an answer column: one value of u, correlated or not.
    std::string Column() {
        static const char* const values[] = {"COUNT(*)", "MAX(w)", "MIN(v)", "MAX(c)", "MIN(k)"};
        return std::string("(SELECT ") + values[generator_.Below(5)] + " FROM u" +
               Where(InnerFilters()) + ")";
    }

    const Pairing& Pick() {
        return kPairings[generator_.Below(static_cast<int>(std::size(kPairings)))];
    }

private:
    // What the subquery keeps of u: a comparison with t's current row (the correlation), one of
    // u's own values, both or neither. u's columns are indexed, so the correlation often bounds a
    // key range of u set anew for each row of t; it is written either way round.
    std::vector<std::string> InnerFilters() {
        static const char* const ops[] = {"=", "<", ">", "<>"};
        static const char* const mirrored[] = {"=", ">", "<", "<>"};
        std::vector<std::string> filters;
        if (generator_.Chance(60)) {
            const Pairing& pair = Pick();
            const int op = generator_.Below(4);
            const std::string outer = std::string("t.") + pair.outer;
            filters.push_back(generator_.Chance(30)
                                  ? outer + " " + mirrored[op] + " " + pair.inner
                                  : std::string(pair.inner) + " " + ops[op] + " " + outer);
        }
        if (generator_.Chance(40)) {
            filters.push_back(generator_.Chance(50)
                                  ? "v > " + std::to_string(generator_.Below(10) - 5)
                                  : std::string("c LIKE 'a%'"));
        }
        return filters;
    }

    static std::string Where(const std::vector<std::string>& filters) {
        std::string text;
        for (const std::string& filter : filters) {
            text += (text.empty() ? " WHERE " : " AND ") + filter;
        }
        return text;
    }

    static Expr Made(const std::string& engine, const std::string& sqlite) {
        return {engine, sqlite, Type::kInt};
    }

    // = and <> with ANY or ALL: NULL tested values and NULL rows are never equal nor unequal;
    // over no rows <> ANY and <> ALL hold, = ANY and = ALL do not.
    Expr EqualityQuantified(const std::string& outer, const std::string& inner,
                            const std::vector<std::string>& filters, const std::string& select) {
        const bool equal = generator_.Chance(50);
        const bool all = generator_.Chance(50);
        const std::string op = equal ? "=" : "<>";
        auto rows = [&](const std::string& test) {
            std::vector<std::string> more = filters;
            more.push_back(test);
            return "EXISTS (SELECT 1 FROM u" + Where(more) + ")";
        };
        const std::string compared = inner + " " + op + " " + outer;
        const std::string any = "EXISTS (SELECT 1 FROM u" + Where(filters) + ")";
        std::string sqlite;
        if (!all) {
            sqlite = equal ? rows(compared)
                           : "(" + outer + " IS NOT NULL AND (NOT " + any + " OR " +
                                 rows(compared) + "))";
        } else {
            const std::string failing = rows("NOT " + Truth(compared));
            sqlite = "(" + outer + " IS NOT NULL AND " + (equal ? any + " AND " : "") + "NOT " +
                     failing + ")";
        }
        return Made(outer + " " + op + (all ? " ALL (" : " ANY (") + select + ")", sqlite);
    }

    Generator& generator_;
};

Query MakeSubqueryQuery(Generator& generator) {
    SubqueryMaker maker(generator);
    Query query;
    if (generator.Chance(20)) {
        // Groups tested against a subquery correlated with the group's column.
        const bool text = generator.Chance(50);
        const std::string column = text ? "a" : "s";
        const std::string inner = text ? "c" : "v";
        const std::string op = generator.Chance(50) ? " > " : " <= ";
        const std::string tail = " FROM t GROUP BY " + column + " HAVING COUNT(*)" + op +
                                 "(SELECT COUNT(*) FROM u WHERE " + inner + " = t." + column + ")";
        query.engine = "SELECT " + column + ", COUNT(*)" + tail;
        query.sqlite = query.engine;
        return query;
    }
    // A quarter beside a join of t with itself, the subqueries correlated with either instance;
    // the generator's plain conditions name columns unqualified, so they are left out there.
    const bool joined = generator.Chance(25);
    std::string list = "t.id";
    if (generator.Chance(30)) list += ", " + maker.Column();
    Expr condition = maker.Condition();
    if (generator.Chance(40)) {
        const Expr other = joined || generator.Chance(50) ? maker.Condition() : generator.Where(1);
        const std::string op = generator.Chance(50) ? " AND " : " OR ";
        condition = {"(" + condition.engine + op + other.engine + ")",
                     "(" + Truth(condition.sqlite) + op + Truth(other.sqlite) + ")", Type::kInt};
    }
    std::string from = " FROM t WHERE ";
    if (joined) {
        from = " FROM t, t p WHERE p.id = t.i AND ";
        list += ", p.id";
        if (generator.Chance(50)) {
            static const std::regex outer("(^|[^A-Za-z_])t\\.");
            condition.engine = std::regex_replace(condition.engine, outer, "$1p.");
            condition.sqlite = std::regex_replace(condition.sqlite, outer, "$1p.");
        }
    }
    query.engine = "SELECT " + list + from + condition.engine;
    query.sqlite = "SELECT " + list + from + condition.sqlite;
    return query;
}

class DifferentialTest : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
        ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
        Lite("PRAGMA case_sensitive_like = ON");
        sqlite3_create_function(lite_, "qdate", 1, SQLITE_UTF8, nullptr, DatePart<0>, nullptr,
                                nullptr);
        sqlite3_create_function(lite_, "qYEAR", 1, SQLITE_UTF8, nullptr, DatePart<1>, nullptr,
                                nullptr);
        sqlite3_create_function(lite_, "qMONTH", 1, SQLITE_UTF8, nullptr, DatePart<2>, nullptr,
                                nullptr);
        sqlite3_create_function(lite_, "qDAY", 1, SQLITE_UTF8, nullptr, DatePart<3>, nullptr,
                                nullptr);
    }
    void TearDown() override {
        sqlite3_close(lite_);
        QExit(system_);
        DesktopDb::TearDown();
    }

    void Lite(const std::string& text) {
        ASSERT_EQ(sqlite3_exec(lite_, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << text << ": " << sqlite3_errmsg(lite_);
    }

    // A table (t unless named) of 20 to 60 rows on both sides, inserted in a shuffled order,
    // with NULLs in every column but the key.
    void FillTable(Generator& generator, const std::string& name = "t") {
        std::vector<FLDDesc> fields = {Field("id", FLD_INT32),     Field("i", FLD_INT32),
                                       Field("s", FLD_INT16),      Field("f", FLD_FLOAT),
                                       Field("a", FLD_ZSTRING, 8), Field("b", FLD_ZSTRING, 8),
                                       Field("d", FLD_DATE),       Field("e", FLD_DATE)};
        IDXDesc descending = Index("byf", "", {4});
        descending.descending = 1;
        ASSERT_EQ(Create(name.c_str(), fields, nullptr, 1,
                         {Index("byid", "", {1}, 1), Index("byi", "", {2}),
                          Index("bysi", "", {3, 2}), descending, Index("bya", "", {5})}),
                  DBIERR_NONE);
        Lite("DROP TABLE IF EXISTS " + name);
        Lite("CREATE TABLE " + name +
             "(id INTEGER, i INTEGER, s INTEGER, f REAL, a TEXT, b TEXT, d INTEGER, e INTEGER)");
        CursorObj* cursor = OpenOk(name.c_str(), XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        std::vector<int> ids(static_cast<std::size_t>(20 + generator.Below(41)));
        for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i) + 1;
        std::shuffle(ids.begin(), ids.end(), std::mt19937(static_cast<unsigned>(ids.size())));
        for (int id : ids) {
            ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
            std::vector<std::string> values(std::size(kColumns));
            for (std::uint16_t n = 0; n < std::size(kColumns); ++n) {
                std::string& value = values[n];
                if (n != kIdColumn && generator.Chance(15)) {
                    value = "NULL";
                    continue;
                }
                PutValue(generator, cursor, record, n, id, value);
            }
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
            std::string row;
            for (const std::string& value : values) row += (row.empty() ? "" : ", ") + value;
            Lite("INSERT INTO " + name + " VALUES (" + row + ")");
        }
        Close(cursor);
    }

    // The table u of the subqueries, 8 to 20 rows on both sides, values in the ranges of t's,
    // with NULLs in every column but n, its primary key, which statements do not read; k, v, w
    // and c are indexed.
    void FillSubqueryTable(Generator& generator) {
        ASSERT_EQ(Create("u",
                         {Field("n", FLD_INT32), Field("k", FLD_INT32), Field("v", FLD_INT16),
                          Field("w", FLD_FLOAT), Field("c", FLD_ZSTRING, 8)},
                         nullptr, 1,
                         {Index("byn", "", {1}, 1), Index("byk", "", {2}), Index("byv", "", {3}),
                          Index("byw", "", {4}), Index("byc", "", {5})}),
                  DBIERR_NONE);
        Lite("DROP TABLE IF EXISTS u");
        Lite("CREATE TABLE u(n INTEGER, k INTEGER, v INTEGER, w REAL, c TEXT)");
        CursorObj* cursor = OpenOk("u", XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        for (int n = 8 + generator.Below(13); n > 0; --n) {
            ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
            std::int32_t key = n;
            DbiPutField(cursor, 1, record.data(), &key);
            std::string row = std::to_string(key);
            auto put = [&](std::uint16_t field, const void* value, const std::string& text) {
                const bool null = generator.Chance(15);
                if (!null) DbiPutField(cursor, field, record.data(), const_cast<void*>(value));
                row += (row.empty() ? "" : ", ") + (null ? std::string("NULL") : text);
            };
            const std::int32_t k = generator.Below(61) - 30;
            const auto v = static_cast<std::int16_t>(generator.Below(19) - 9);
            const double w = (generator.Below(81) - 40) / 4.0;
            char c[9] = {};
            const std::string text = generator.Text("abAB_x", 1, 5);
            std::strncpy(c, text.c_str(), 8);
            char wText[32];
            std::snprintf(wText, sizeof wText, "%.2f", w);
            put(2, &k, std::to_string(k));
            put(3, &v, std::to_string(v));
            put(4, &w, wText);
            put(5, c, "'" + text + "'");
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
            Lite("INSERT INTO u VALUES (" + row + ")");
        }
        Close(cursor);
    }

    // Puts a random value of the column's type in the record; its SQLite literal goes to text.
    static void PutValue(Generator& generator, CursorObj* cursor, std::vector<std::uint8_t>& record,
                         std::uint16_t n, int id, std::string& text) {
        const std::uint16_t number = n + 1;
        switch (kColumns[n].type) {
        case Type::kInt: {
            std::int32_t value = n == kIdColumn ? id : generator.Below(61) - 30;
            DbiPutField(cursor, number, record.data(), &value);
            text = std::to_string(value);
            break;
        }
        case Type::kSmall: {
            auto value = static_cast<std::int16_t>(generator.Below(19) - 9);
            DbiPutField(cursor, number, record.data(), &value);
            text = std::to_string(value);
            break;
        }
        case Type::kFloat: {
            double value = (generator.Below(81) - 40) / 4.0;
            DbiPutField(cursor, number, record.data(), &value);
            char literal[32];
            std::snprintf(literal, sizeof literal, "%.2f", value);
            text = literal;
            break;
        }
        case Type::kText: {
            std::string value = generator.Text("abAB_x", 1, 5);
            char buffer[9] = {};
            std::strncpy(buffer, value.c_str(), 8);
            DbiPutField(cursor, number, record.data(), buffer);
            text = "'" + value + "'";
            break;
        }
        case Type::kDate: {
            std::int32_t value =
                Date(2000 + generator.Below(3), 1 + generator.Below(12), 1 + generator.Below(28));
            if (number == 8) value = Date(2000, 1, 1) + generator.Below(800);
            DbiPutField(cursor, number, record.data(), &value);
            text = std::to_string(value);
            break;
        }
        }
    }

    // The engine's answer rows, or the code that stopped the statement.
    std::vector<std::string> EngineRows(const std::string& text, bool copy = false,
                                        PlanPath* path = nullptr) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        CursorObj* answer = nullptr;
        DBIResult result = QPrepareQueryZ(db_, statement, text.c_str());
        if (result == DBIERR_NONE && copy) result = QSetProp(statement, QPROP_ANSWERMODE, 2);
        if (result == DBIERR_NONE) result = QExecuteQuery(statement, &answer);
        std::vector<std::string> rows;
        if (result == DBIERR_NONE) {
            rows = ReadAnswer(answer);
            DbiCloseCursor(&answer);
        } else {
            rows = {"engine code " + Hex(result)};
        }
        if (path != nullptr) *path = PlanPathOf(statement);
        for (std::uint16_t i = 0; i < statement->nested.Count(); ++i) {
            const auto* nested = static_cast<const sqlengine::QStatement*>(statement->nested.At(i));
            if (PlanPathOf(nested) == PlanPath::kRange) ++rangedSubqueries_;
        }
        QFreeQuery(statement);
        return rows;
    }

    std::vector<std::string> SqliteRows(const std::string& text) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(lite_, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            return {std::string("sqlite: ") + sqlite3_errmsg(lite_)};
        }
        std::vector<std::string> rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i > 0) row += "|";
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_NULL:
                    row += "NULL";
                    break;
                case SQLITE_INTEGER:
                    row += std::to_string(sqlite3_column_int64(statement, i));
                    break;
                case SQLITE_FLOAT:
                    row += FloatText(sqlite3_column_double(statement, i));
                    break;
                default:
                    row += reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                }
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

    // Whether both sides gave the same rows, in the same order of the ORDER BY columns.
    static bool Agree(std::vector<std::string> engine, std::vector<std::string> sqlite,
                      const std::vector<int>& orderColumns) {
        if (engine.size() != sqlite.size()) return false;
        if (!orderColumns.empty()) {
            for (std::size_t i = 0; i < engine.size(); ++i) {
                if (Columns(engine[i], orderColumns) != Columns(sqlite[i], orderColumns)) {
                    return false;
                }
            }
        }
        std::sort(engine.begin(), engine.end());
        std::sort(sqlite.begin(), sqlite.end());
        return engine == sqlite;
    }

    // For each seed, tables filled anew and the statements that make gives, run on both sides
    // and compared as multisets; five disagreements end a seed's run. The row the engine gives
    // for no rows (grouping without HAVING) stands in for SQLite's empty answer.
    template <class Fill, class Make>
    void CompareRandom(unsigned firstSeed, unsigned seeds, int statements, Fill fill, Make make) {
        for (unsigned seed = firstSeed; seed < firstSeed + seeds; ++seed) {
            Generator generator(seed);
            fill(generator);
            int failures = 0;
            for (int n = 0; n < statements && failures < 5; ++n) {
                const GroupedQuery made = make(generator);
                const std::vector<std::string> engine = EngineRows(made.query.engine);
                std::vector<std::string> sqlite = SqliteRows(made.query.sqlite);
                if (sqlite.empty() && !made.emptyRow.empty()) sqlite.push_back(made.emptyRow);
                if (Agree(engine, sqlite, {})) continue;
                ++failures;
                ADD_FAILURE() << "seed " << seed << ", statement " << n << ":\n"
                              << made.query.engine << "\n"
                              << made.query.sqlite << "\nengine:" << Joined(engine)
                              << "\nsqlite:" << Joined(sqlite);
            }
        }
    }

    static std::string Joined(const std::vector<std::string>& rows) {
        std::string text;
        for (const std::string& row : rows) text += "\n  " + row;
        return text;
    }

    hQSystem system_ = nullptr;
    sqlite3* lite_ = nullptr;
    int rangedSubqueries_ = 0; // nested statements that read their table through a key range
};

TEST_F(DifferentialTest, RandomSelectsAnswerAsSqliteDoes) {
    constexpr unsigned kSeeds = 6;
    constexpr int kStatements = 150;
    int paths[4] = {};
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        Generator generator(seed);
        FillTable(generator);
        int failures = 0;
        for (int n = 0; n < kStatements && failures < 5; ++n) {
            const Query query = MakeQuery(generator);
            PlanPath path = PlanPath::kScan;
            const std::vector<std::string> engine = EngineRows(query.engine, query.copy, &path);
            ++paths[static_cast<int>(path)];
            const std::vector<std::string> sqlite = SqliteRows(query.sqlite);
            if (Agree(engine, sqlite, query.orderColumns)) continue;
            ++failures;
            ADD_FAILURE() << "seed " << seed << ", statement " << n << ":\n"
                          << query.engine << "\n"
                          << query.sqlite << "\nengine:" << Joined(engine)
                          << "\nsqlite:" << Joined(sqlite);
        }
    }
    // Every access path read some of the statements.
    for (const PlanPath path : {PlanPath::kRange, PlanPath::kValues, PlanPath::kFilter}) {
        EXPECT_GT(paths[static_cast<int>(path)], 0) << PlanPathName(path);
    }
}

} // namespace

namespace {

TEST_F(DifferentialTest, RandomGroupedSelectsAnswerAsSqliteDoes) {
    CompareRandom(
        101, 4, 120, [&](Generator& generator) { FillTable(generator); }, MakeGroupedQuery);
}

TEST_F(DifferentialTest, RandomJoinsAnswerAsSqliteDoes) {
    CompareRandom(
        201, 3, 80,
        [&](Generator& generator) {
            for (const char* table : kJoinTables) FillTable(generator, table);
        },
        [](Generator& generator) {
            return GroupedQuery{MakeJoinQuery(generator), ""};
        });
}

TEST_F(DifferentialTest, RandomSubqueriesAnswerAsSqliteDoes) {
    CompareRandom(
        301, 3, 60,
        [&](Generator& generator) {
            FillTable(generator);
            FillSubqueryTable(generator);
        },
        [](Generator& generator) {
            return GroupedQuery{MakeSubqueryQuery(generator), ""};
        });
    EXPECT_GT(rangedSubqueries_, 0) << "no correlation bounded a key range of u";
}

} // namespace
