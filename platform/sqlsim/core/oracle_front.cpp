// The Oracle front end for queries and data changes: a recursive-descent parser that resolves
// names, types every expression, and prints SQLite SQL with the dialect's forms rewritten:
// (+) outer joins into LEFT JOIN, '' as NULL, NULLs sorting high, || and the functions as
// registered functions, ROWID as the SQLite rowid, stores through the column's type.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "oracle.h"

namespace sqlsim::ora {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Tells AtName which unquoted words cannot be a name, so that an optional alias does not swallow
// the next clause: in FROM EMP WHERE, the word WHERE must not become EMP's alias. The join words
// count only when joins is set; otherwise LEFT or ON may still name a table or column.
bool IsKeyword(const Tok& t, bool joins) {
    static const std::set<std::string> kJoinWords = {"JOIN", "LEFT", "INNER", "OUTER", "ON"};
    if (joins && t.kind == Tok::kIdent && kJoinWords.count(Upper(t.text))) return true;
    static const std::set<std::string> kReserved = {
        "SELECT", "FROM",     "WHERE",   "AND",    "OR",      "NOT",       "NULL",  "IS",     "IN",
        "LIKE",   "ESCAPE",   "BETWEEN", "EXISTS", "ORDER",   "BY",        "GROUP", "HAVING", "ASC",
        "DESC",   "DISTINCT", "ALL",     "UNION",  "MINUS",   "INTERSECT", "INTO",  "VALUES", "SET",
        "UPDATE", "DELETE",   "INSERT",  "FOR",    "CONNECT", "START",     "PRIOR", "ANY",    "AS"};
    return t.kind == Tok::kIdent && kReserved.count(Upper(t.text)) > 0;
}

// What the expression methods hand upwards: finished SQLite text plus the facts the caller needs
// to convert, name or type it. Text that is combined further is already parenthesised, so callers
// can join pieces without thinking about precedence.
struct Expr {
    enum Kind { kOther, kColumn, kLiteral, kBind, kNull } kind = kOther;
    std::string sql;
    Type type;
    // Both are indexes, into blocks_ and then into that block's refs. They mean something only for
    // kColumn and only while that block is still on the stack.
    std::size_t block = 0, ref = 0; // a column's table
    bool outer = false;             // a column marked (+)
    // Carried upwards through operators so that SelectList can tell that a row of the result is
    // not one row of the table.
    bool aggregate = false;
};

// The alias is the name as written in the statement when no alias follows it, so FROM EMP gives
// EMP and FROM EMP E gives E. Columns are qualified with the alias and not with the table's SQLite
// name.
struct Ref {
    Table table;
    std::string alias;
};

// The name scope of one query, or of the target of a data change. Parsing a condition can still
// add to outer, so the FROM text may be printed only once the conditions have been read.
struct Block {
    std::vector<Ref> refs;
    // A table with an entry here is printed as a LEFT JOIN with these conditions in its ON; a
    // table without one goes into the plain comma list.
    std::map<std::size_t, std::vector<std::string>> outer; // ref -> its join conditions
    std::vector<std::string> inner;                        // inner joins' conditions
};

// One row of the function table: the dialect's name, the SQLite function to print, the inclusive
// range of the argument count, and the rule that gives the result its type.
struct Function {
    const char* name;
    const char* sqlite;
    int minArgs, maxArgs;
    // kFirst and kAggregate both take the type of the first argument, but kFirst turns CHAR into
    // VARCHAR2 while kAggregate leaves it as it is. The other results have a fixed type whatever
    // the arguments are.
    enum Result { kFirst, kNumber, kText, kDate, kAggregate } result;
};

// NVL, DECODE, CAST and COUNT(*) are handled in Call and have no row here. GREATEST and MAX both
// print max: SQLite treats it as an aggregate with one argument and as a scalar with two or more,
// so the argument ranges 2 to 16 and 1 to 1 keep the two meanings apart. LEAST and MIN work the
// same way.
constexpr Function kFunctions[] = {
    {"UPPER", "upper", 1, 1, Function::kFirst},
    {"LOWER", "lower", 1, 1, Function::kFirst},
    {"INITCAP", "_ora_initcap", 1, 1, Function::kFirst},
    {"LENGTH", "_ora_length", 1, 1, Function::kNumber},
    {"SUBSTR", "_ora_substr", 2, 3, Function::kFirst},
    {"INSTR", "_ora_instr", 2, 4, Function::kNumber},
    {"LPAD", "_ora_lpad", 2, 3, Function::kText},
    {"RPAD", "_ora_rpad", 2, 3, Function::kText},
    {"LTRIM", "_ora_ltrim", 1, 2, Function::kFirst},
    {"RTRIM", "_ora_rtrim", 1, 2, Function::kFirst},
    {"REPLACE", "_ora_replace", 2, 3, Function::kFirst},
    {"CONCAT", "_ora_concat", 2, 2, Function::kText},
    {"CHR", "_ora_chr", 1, 1, Function::kText},
    {"ASCII", "_ora_ascii", 1, 1, Function::kNumber},
    {"TO_CHAR", "_ora_to_char", 1, 2, Function::kText},
    {"TO_DATE", "_ora_to_date", 1, 2, Function::kDate},
    {"TO_NUMBER", "_ora_num", 1, 1, Function::kNumber},
    {"ROUND", "_ora_round", 1, 2, Function::kFirst},
    {"TRUNC", "_ora_trunc", 1, 2, Function::kFirst},
    {"MOD", "_ora_mod", 2, 2, Function::kNumber},
    {"ABS", "abs", 1, 1, Function::kNumber},
    {"SIGN", "_ora_sign", 1, 1, Function::kNumber},
    {"CEIL", "_ora_ceil", 1, 1, Function::kNumber},
    {"FLOOR", "_ora_floor", 1, 1, Function::kNumber},
    {"POWER", "_ora_power", 2, 2, Function::kNumber},
    {"SQRT", "_ora_sqrt", 1, 1, Function::kNumber},
    {"GREATEST", "max", 2, 16, Function::kFirst},
    {"LEAST", "min", 2, 16, Function::kFirst},
    {"ADD_MONTHS", "_ora_add_months", 2, 2, Function::kDate},
    {"LAST_DAY", "_ora_last_day", 1, 1, Function::kDate},
    {"MONTHS_BETWEEN", "_ora_months_between", 2, 2, Function::kNumber},
    {"SUM", "sum", 1, 1, Function::kNumber},
    {"AVG", "avg", 1, 1, Function::kNumber},
    {"MIN", "min", 1, 1, Function::kAggregate},
    {"MAX", "max", 1, 1, Function::kAggregate},
    {"COUNT", "count", 1, 1, Function::kNumber},
};

// The functions of the Oskarine dialect (the rest are Oracle's).
bool OskarineFunction(const std::string& name) {
    static const std::set<std::string> kNames = {"UPPER", "COUNT", "SUM", "AVG", "MIN", "MAX"};
    return kNames.count(name) > 0;
}

// The name must already be in upper case, since the comparison is exact. Null means the name is
// not in the table, which Call reports as error 904.
const Function* FindFunction(const std::string& name) {
    for (const auto& f : kFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

Type Number() {
    return Type::Of(Kind::kNumber);
}

// A count or an integer literal of the Oskarine dialect: its LONG.
Type Whole() {
    return {Kind::kNumber, 0, 9, 0, true};
}

// Parses one statement in a single use. Each parsing method consumes its tokens from c_ and
// returns SQLite text, while scopes, placeholders and result columns collect in the members and in
// out_. Errors leave through Fail as exceptions, so no method returns a partial result. The
// resolver and out_ are held by reference and must outlive the object.
class Front {
public:
    // rowidWanted_ is initialised from osk_, which works because osk_ is declared before it;
    // members are initialised in the order of declaration, not in the order of this list.
    Front(Resolver& resolver, const std::vector<Tok>& tokens, Parsed& out, bool rowid)
        : r_(resolver), c_{tokens}, out_(out), osk_(resolver.Oskarine()),
          rowidWanted_(rowid && !osk_) {
        c_.joins = osk_;
        c_.longest = osk_ ? 31 : 30;
    }

    // The first token picks the statement. An opening parenthesis also starts a query, as in
    // (SELECT ...) UNION SELECT .... The closing End call rejects whatever the chosen method left
    // unread, apart from one semicolon.
    void Run() {
        const Tok& first = c_.Peek();
        if (first.Is("SELECT") || first.Op("(")) {
            out_.statement = Statement::kSelect;
            out_.sql = Query(true);
        } else if (first.Is("INSERT")) {
            out_.statement = Statement::kInsert;
            out_.sql = Insert();
        } else if (first.Is("UPDATE")) {
            out_.statement = Statement::kUpdate;
            out_.sql = Update();
        } else if (first.Is("DELETE")) {
            out_.statement = Statement::kDelete;
            out_.sql = Delete();
        } else {
            Fail(900, "invalid SQL statement");
        }
        c_.End();
    }

private:
    Resolver& r_;
    OraWalk c_;
    Parsed& out_;
    bool osk_; // the Oskarine dialect: ? markers, JOIN, CAST, no '' as NULL, no ROWID or (+)
    // A stack with the innermost query last. ColumnRef searches it from the back, which is what
    // lets a subquery name the tables of the queries around it. Each push needs its matching pop,
    // or later names resolve against a finished query; the target's scope of a data change stays
    // for the whole statement.
    std::vector<Block> blocks_;
    // While this is set, ColumnRef and the expansion of * refuse LONG columns with error 997,
    // except in the Oskarine dialect.
    bool longForbidden_ = false; // in WHERE, ORDER BY, GROUP BY or a DISTINCT list
    bool aliasItems_ = false;    // the top query of an INSERT ... SELECT
    bool rowidWanted_;
    int markers_ = 0;                                  // ? markers so far
    bool aggregate_ = false;                           // the select list has an aggregate
    // The first number is the length of the select list's text, which Compound turns into a
    // position in the finished SQL.
    std::optional<std::pair<std::size_t, Ref>> rowid_; // where the hidden rowid goes

    std::string Placeholder(const Tok& t) {
        if (t.text == "?") { // every ? is a placeholder of its own, numbered from 1
            out_.placeholders.push_back(std::to_string(++markers_));
            return "?" + std::to_string(out_.placeholders.size());
        }
        // A named placeholder used twice shares one number: :A + :B + :A becomes ?1 + ?2 + ?1, and
        // out_.placeholders holds A and B. Names are compared in upper case, so :a and :A are the
        // same. The first character is the marker and is dropped; a marker with no name after it
        // is error 936.
        std::string name = Upper(t.text.substr(1));
        if (name.empty()) Fail(936, "missing expression");
        auto it = std::find(out_.placeholders.begin(), out_.placeholders.end(), name);
        std::size_t index = static_cast<std::size_t>(it - out_.placeholders.begin());
        if (it == out_.placeholders.end()) out_.placeholders.push_back(name);
        return "?" + std::to_string(index + 1);
    }

    // ---- queries ----
    std::string Query(bool top) {
        // top is true for the query whose columns describe the statement's result, as called from
        // Run and Insert. Subqueries pass false so that they leave out_.columns alone.
        std::string sql = Compound(top);
        if (c_.Accept("FOR")) { // FOR UPDATE [OF columns] [NOWAIT]: locks are not kept per row
            c_.Expect("UPDATE");
            if (c_.Accept("OF")) do
                    Expression();
                while (c_.AcceptOp(","));
            c_.Accept("NOWAIT");
        }
        return sql;
    }

    // Reads one query block and any set operators after it. The first block's scope stays on the
    // stack until its ORDER BY has been read, because that clause may name columns which are not
    // selected. Once a set operator is seen, ordering works on the result columns instead, and the
    // scope is dropped early.
    std::string Compound(bool top) {
        std::string sql = QueryBlock(top);
        bool compound = false;
        for (;;) {
            std::string op;
            if (c_.Accept("UNION"))
                op = c_.Accept("ALL") ? " UNION ALL " : " UNION ";
            else if (c_.Accept("MINUS"))
                op = " EXCEPT ";
            else if (c_.Accept("INTERSECT"))
                op = " INTERSECT ";
            else
                break;
            // The first block's scope must go before the second block is parsed, or the second
            // would see the first one's tables as an enclosing query. This happens at the first
            // operator only; later blocks are popped right after they are read.
            if (!compound) blocks_.pop_back();
            compound = true;
            sql += op + QueryBlock(false);
            blocks_.pop_back();
        }
        if (c_.Peek().Is("ORDER")) sql += OrderBy(compound);
        if (!compound) blocks_.pop_back();
        if (top && !compound && rowid_) {
            // The text starts with the 7 characters of "SELECT ", so a select list of 7 characters
            // such as "E"."A" puts the insertion at 14, right behind the last item. An ORDER BY
            // already appended does not move that position. A compound skips this step, as an
            // extra column on one side would break the match of column counts.
            std::size_t at = std::string("SELECT ").size() + rowid_->first;
            sql.insert(at, ", " + QuoteIdent(rowid_->second.alias) + ".rowid");
            out_.rowidObject = rowid_->second.table.id;
        }
        return sql;
    }

    std::string OrderBy(bool compound) {
        c_.Expect("ORDER");
        c_.Expect("BY");
        std::string sql = " ORDER BY ";
        longForbidden_ = true;
        do {
            std::string item;
            // A number is a position in the select list. SQLite reads a bare integer in ORDER BY
            // the same way, so it passes through unchanged.
            if (c_.Peek().kind == Tok::kNumber) {
                item = c_.Next().text;
            } else if (compound) {
                // a compound query orders by its result columns
                std::string name = c_.Name();
                // The name is turned into a position counted from 1: with result columns A and B,
                // ORDER BY B prints 2. Only result columns can be found here, since the blocks'
                // own scopes are gone.
                auto it = std::find_if(out_.columns.begin(), out_.columns.end(),
                                       [&](const Column& col) { return col.name == name; });
                if (it == out_.columns.end()) Fail(904, "invalid column name");
                item = std::to_string(it - out_.columns.begin() + 1);
            } else {
                item = Expression().sql;
            }
            // SQLite sorts NULLs lowest by default, so both directions must say where they go. The
            // text " ORDER BY " is 10 characters long, so a longer string means an item has been
            // written and a comma is due.
            bool desc = c_.Accept("DESC");
            if (!desc) c_.Accept("ASC");
            // NULLs sort high
            sql += (sql.size() > 10 ? ", " : "") + item +
                   (desc ? " DESC NULLS FIRST" : " ASC NULLS LAST");
        } while (c_.AcceptOp(","));
        longForbidden_ = false;
        return sql;
    }

    // The FROM list is read first, so that the select list's names resolve.
    std::string QueryBlock(bool top) {
        // A parenthesised query may itself be a compound, and Compound has already removed its
        // scopes when it returns. The empty block pushed here keeps the caller's pop balanced.
        if (c_.AcceptOp("(")) {
            std::string inner = Compound(top);
            c_.ExpectOp(")");
            blocks_.emplace_back(); // the caller pops a scope per block
            return inner;
        }
        c_.Expect("SELECT");
        bool distinct = c_.Accept("DISTINCT");
        if (!distinct) c_.Accept("ALL");
        // Looks ahead for the FROM that belongs to this SELECT. Counting parentheses skips the one
        // inside a subquery: in SELECT (SELECT MAX(A) FROM T) X FROM U the second FROM is found. A
        // depth below zero means the parenthesis around this query closed first, so it has no
        // FROM.
        std::size_t listAt = c_.i;
        int depth = 0;
        // Zero can stand for not found, because the SELECT keyword has been consumed and no token
        // of the list can be at index 0.
        std::size_t fromAt = 0;
        for (std::size_t k = listAt; k < c_.t.size() && c_.t[k].kind != Tok::kEnd; ++k) {
            if (c_.t[k].Op("(")) ++depth;
            if (c_.t[k].Op(")")) --depth;
            if (depth == 0 && c_.t[k].Is("FROM")) {
                fromAt = k;
                break;
            }
            if (depth < 0) break;
        }
        if (!fromAt) Fail(923, "FROM keyword not found where expected");
        // The scope must exist before FromList runs, because AddRef writes into the innermost
        // block. The cursor then jumps: to the FROM list, back to the select list, and on to the
        // token behind the FROM list.
        blocks_.emplace_back();
        c_.i = fromAt + 1;
        FromList();
        std::size_t afterFrom = c_.i;
        c_.i = listAt;
        std::vector<Column> columns;
        // DISTINCT has to compare whole rows, and LONG values may not take part in that.
        longForbidden_ = distinct;
        std::string items = SelectList(fromAt, columns);
        longForbidden_ = false;
        if (top) out_.columns = columns;
        c_.i = afterFrom;
        std::string where, group, having;
        if (c_.Accept("WHERE")) where = Condition();
        // The conditions of inner joins are simply added with AND. That is correct even if the
        // WHERE holds an OR, because Logical wraps each AND and OR in parentheses of its own.
        for (const auto& on : blocks_.back().inner) where += (where.empty() ? "" : " AND ") + on;
        if (c_.Accept("GROUP")) {
            c_.Expect("BY");
            longForbidden_ = true;
            do group += (group.empty() ? "" : ", ") + Expression().sql;
            while (c_.AcceptOp(","));
            longForbidden_ = false;
            if (c_.Accept("HAVING")) having = Condition();
        }
        // a plain query of one table also selects the rowid, for the cursor's ROWID of a row
        const auto& refs = blocks_.back().refs;
        // A row that comes from DISTINCT, GROUP BY, an aggregate or several tables does not stand
        // for a single stored row, so no rowid is recorded for it. Views and the source query of
        // an INSERT are left out too.
        if (top && rowidWanted_ && !aliasItems_ && !distinct && group.empty() && !aggregate_ &&
            refs.size() == 1 && !refs[0].table.view)
            rowid_ = {items.size(), refs[0]};
        // FromText must run after the WHERE has been parsed: a comparison with (+) moves its
        // condition into the block's outer map, and that map decides which tables are printed as
        // LEFT JOIN.
        std::string sql = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + items +
                          " FROM " + FromText(blocks_.back());
        if (!where.empty()) sql += " WHERE " + where;
        if (!group.empty()) sql += " GROUP BY " + group;
        if (!having.empty()) sql += " HAVING " + having;
        return sql;
    }

    void FromList() {
        do {
            std::string owner, name = c_.Name();
            if (c_.AcceptOp(".")) {
                owner = name;
                name = c_.Name();
            }
            AddRef(owner, name);
            // Each call consumes one join, so a chain such as A JOIN B ON ... LEFT JOIN C ON ...
            // is read until no join follows. The comma is tried only after that.
            while (osk_ && Join()) {
            }
        } while (c_.AcceptOp(","));
    }

    // Adds one table to the innermost scope. A following word counts as its alias unless it is a
    // keyword. Aliases must be unique within the block, so a self join needs at least one alias;
    // otherwise error 918 is raised here and not at the first column.
    void AddRef(const std::string& owner, const std::string& name) {
        Ref ref{r_.ResolveTable(owner, name), name};
        if (c_.AtName()) ref.alias = FoldName(c_.Next());
        for (const auto& other : blocks_.back().refs)
            if (other.alias == ref.alias) Fail(918, "column ambiguously defined");
        blocks_.back().refs.push_back(std::move(ref));
    }

    // [LEFT [OUTER] | INNER] JOIN table [alias] ON condition; an inner join's condition goes to
    // WHERE, a left join's to the joined table's ON.
    bool Join() {
        bool left = c_.Accept("LEFT");
        if (left)
            c_.Accept("OUTER");
        else
            c_.Accept("INNER");
        if (!c_.Accept("JOIN")) {
            if (left) Fail(905, "missing keyword");
            return false;
        }
        AddRef("", c_.Name());
        c_.Expect("ON");
        // The table was added before its condition is read, so that ON can name its columns. It is
        // therefore the last ref: in A LEFT JOIN B the tables have indexes 0 and 1, and the
        // condition is stored under outer[1].
        std::string on = Condition();
        if (left)
            blocks_.back().outer[blocks_.back().refs.size() - 1].push_back(on);
        else
            blocks_.back().inner.push_back(on);
        return true;
    }

    // The alias is printed even when it equals the table's name, since columns are qualified with
    // it and the name in SQLite may differ.
    static std::string RefText(const Ref& ref) {
        return QuoteIdent(ref.table.sqliteName) + " AS " + QuoteIdent(ref.alias);
    }

    // Prints the plain tables first, then the outer joined ones. FROM A, B WHERE A.X = B.X(+)
    // gives "A" AS "A" LEFT JOIN "B" AS "B" ON ("A"."X" = "B"."X"). Joins come last so that their
    // conditions can refer to any table of the comma list.
    static std::string FromText(const Block& b) {
        std::string inner, joins;
        for (std::size_t k = 0; k < b.refs.size(); ++k) {
            auto it = b.outer.find(k);
            if (it == b.outer.end()) {
                inner += (inner.empty() ? "" : ", ") + RefText(b.refs[k]);
                continue;
            }
            joins += " LEFT JOIN " + RefText(b.refs[k]) + " ON ";
            for (std::size_t n = 0; n < it->second.size(); ++n)
                joins += (n ? " AND " : "") + it->second[n];
        }
        // If every table is marked as outer joined, there is none left for the first join to start
        // from.
        if (inner.empty()) Fail(1417, "a table may be outer joined to at most one other table");
        return inner + joins;
    }

    // Reads the list up to the token at fromAt and fills columns with one description per printed
    // item, in the same order. The tables must already be in the innermost scope.
    std::string SelectList(std::size_t fromAt, std::vector<Column>& columns) {
        std::string sql;
        // Nested subqueries sit deeper in the stack, so their items keep their own names; only the
        // outermost items are read back by Insert.
        bool alias = aliasItems_ && blocks_.size() == 2; // the target's scope and this one
        // columns.size() is read before the new column is appended, so the first item becomes
        // _sim_1, the second _sim_2, and so on.
        auto add = [&](const std::string& text, const Column& col) {
            sql += (sql.empty() ? "" : ", ") + text +
                   (alias ? " AS " + ItemAlias(columns.size()) : "");
            columns.push_back(col);
        };
        // The star is written out column by column, because each result column needs its own type
        // and origin. A bare * does this for the tables in FROM order.
        auto star = [&](const Ref& ref) {
            for (const auto& col : ref.table.columns) {
                if (longForbidden_ && !osk_ && col.type.IsLong())
                    Fail(997, "illegal use of LONG datatype");
                Column item = col;
                item.table = ref.table.name;
                item.base = col.name;
                item.owner = ref.table.owner;
                add(QuoteIdent(ref.alias) + "." + QuoteIdent(col.name), item);
            }
        };
        if (c_.i == fromAt) Fail(936, "missing expression");
        do {
            if (c_.AcceptOp("*")) {
                for (const auto& ref : blocks_.back().refs) star(ref);
                continue;
            }
            // This form has to be recognised before Expression is called, which would take the
            // alias for a column name and fail on it.
            if (c_.AtName() && c_.Peek(1).Op(".") && c_.Peek(2).Op("*")) {
                std::string alias = FoldName(c_.Next());
                c_.Next();
                c_.Next();
                auto& refs = blocks_.back().refs;
                auto it = std::find_if(refs.begin(), refs.end(),
                                       [&](const Ref& ref) { return ref.alias == alias; });
                if (it == refs.end()) Fail(904, "invalid column name");
                star(*it);
                continue;
            }
            std::size_t start = c_.i;
            Expr e = Expression();
            std::string heading;
            // The default heading is the source text without blanks and in upper case: sal * 12
            // becomes SAL*12. String tokens hold their content only, so the quotes are put back. A
            // plain column uses its own name instead, and an alias replaces either.
            for (std::size_t k = start; k < c_.i; ++k)
                heading +=
                    c_.t[k].kind == Tok::kString ? "'" + c_.t[k].text + "'" : Upper(c_.t[k].text);
            if (e.kind == Expr::kColumn) heading = ColumnName(e);
            if (c_.Accept("AS") || (c_.AtName() && c_.i != fromAt)) heading = c_.Name();
            // The heading is cut to the dialect's longest name, since an expression's text can be
            // longer than any identifier may be.
            Column col{heading.substr(0, osk_ ? 31 : 30), e.type,
                       e.type.kind == Kind::kRowid ? RowidObject(e) : 0};
            if (e.kind == Expr::kColumn) {
                col.table = blocks_[e.block].refs[e.ref].table.name;
                col.owner = blocks_[e.block].refs[e.ref].table.owner;
                col.base = ColumnName(e);
            }
            aggregate_ = aggregate_ || e.aggregate;
            add(e.sql, col);
        } while (c_.AcceptOp(","));
        // The list must end exactly at the FROM found earlier. In SELECT A B C FROM T, B is taken
        // as A's alias and C is left over, which is reported here.
        if (c_.i != fromAt) Fail(923, "FROM keyword not found where expected");
        return sql;
    }

    // Recovers the name from the printed text: "E"."SAL" gives SAL, by taking what follows the
    // last dot and removing the quotes. For a column without an alias rfind returns npos, and
    // adding 1 wraps it to 0, so the whole text is used. ROWID is printed without quotes and needs
    // its own case.
    static std::string ColumnName(const Expr& e) {
        if (e.type.kind == Kind::kRowid) return "ROWID";
        std::string name = e.sql.substr(e.sql.rfind('.') + 1);
        return name.substr(1, name.size() - 2);
    }

    int RowidObject(const Expr& e) const { return blocks_[e.block].refs[e.ref].table.id; }

    // ---- expressions ----
    std::string Condition() {
        // The old value is restored rather than cleared, because a condition can sit inside a
        // subquery of a list where LONG is already forbidden.
        bool saved = longForbidden_;
        longForbidden_ = true;
        std::string sql = Expression().sql;
        longForbidden_ = saved;
        return sql;
    }

    // The top of the precedence chain: OR binds weakest, then AND, NOT, one comparison, + - and
    // ||, * and /, and the signs. Conditions and plain values share this path; a value with no
    // operator after it comes back unchanged. Repeated operators group to the left, so A OR B OR C
    // prints ((A OR B) OR C).
    Expr Expression() {
        Expr left = AndExpr();
        while (c_.Accept("OR")) left = Logical(left, "OR", AndExpr());
        return left;
    }

    Expr AndExpr() {
        Expr left = NotExpr();
        while (c_.Accept("AND")) left = Logical(left, "AND", NotExpr());
        return left;
    }

    static Expr Logical(const Expr& a, const char* op, const Expr& b) {
        Expr e;
        e.sql = "(" + a.sql + " " + op + " " + b.sql + ")";
        e.aggregate = a.aggregate || b.aggregate;
        return e;
    }

    // Calls itself so that NOT can be repeated. The kind is reset because a negated column is no
    // longer a column that could lend its name to a heading.
    Expr NotExpr() {
        if (c_.Accept("NOT")) {
            Expr inner = NotExpr();
            inner.sql = "(NOT " + inner.sql + ")";
            inner.kind = Expr::kOther;
            return inner;
        }
        return Predicate();
    }

    // Reads one value and at most one comparison after it, so A = B = C leaves the second = unread
    // and fails in the caller.
    Expr Predicate() {
        if (c_.Accept("EXISTS")) {
            c_.ExpectOp("(");
            Expr e;
            e.sql = "EXISTS (" + Query(false) + ")";
            c_.ExpectOp(")");
            return e;
        }
        Expr left = Additive();
        // Both != and ^= are printed as <>. The test on the first character lets =, <>, <, >, <=
        // and >= through as they are.
        static const char* const kCompare[] = {"=", "<>", "!=", "^=", "<", ">", "<=", ">="};
        for (const char* op : kCompare)
            if (c_.AcceptOp(op))
                return Compare(
                    left, std::strcmp(op, "=") == 0 || op[0] == '<' || op[0] == '>' ? op : "<>",
                    Additive());
        if (c_.Accept("IS")) {
            bool negate = c_.Accept("NOT");
            c_.Expect("NULL");
            Expr e;
            e.sql = "(" + left.sql + (negate ? " IS NOT NULL)" : " IS NULL)");
            return e;
        }
        // A NOT behind the value belongs to LIKE, BETWEEN or IN. If none of them follows, the
        // statement is rejected with 920 further down.
        bool negate = c_.Accept("NOT");
        if (c_.Accept("LIKE")) {
            Expr pattern = Additive();
            std::string escape;
            if (c_.Accept("ESCAPE")) escape = ", " + Additive().sql;
            Expr e;
            e.sql = std::string("(") + (negate ? "NOT " : "") + "_ora_like(" + left.sql + ", " +
                    pattern.sql + escape + "))";
            return e;
        }
        if (c_.Accept("BETWEEN")) {
            Expr low = Additive();
            c_.Expect("AND");
            Expr high = Additive();
            Coerce(left, low);
            Coerce(left, high);
            Expr e;
            e.sql = "(" + left.sql + (negate ? " NOT BETWEEN " : " BETWEEN ") + low.sql + " AND " +
                    high.sql + ")";
            return e;
        }
        if (c_.Accept("IN")) {
            c_.ExpectOp("(");
            std::string list;
            if (c_.Peek().Is("SELECT")) {
                list = Query(false);
            } else {
                do {
                    Expr item = Additive();
                    Coerce(left, item);
                    list += (list.empty() ? "" : ", ") + item.sql;
                } while (c_.AcceptOp(","));
            }
            c_.ExpectOp(")");
            Expr e;
            e.sql = "(" + left.sql + (negate ? " NOT IN (" : " IN (") + list + "))";
            return e;
        }
        if (negate) Fail(920, "invalid relational operator");
        return left;
    }

    // A string meets a date or a number, or a ROWID its text: the string is converted.
    void Coerce(Expr& a, Expr& b) const {
        // HIREDATE = '01-JAN-90' becomes "HIREDATE" = _ora_date('01-JAN-90'), and a number
        // compared with a bind becomes a comparison with _ora_num(?1). Only the SQL text is
        // wrapped and the type stays as it was. Both directions are tried, since the string may
        // stand on either side; two text values remain untouched.
        const char* asDate = osk_ ? "_osk_date(" : "_ora_date(";
        auto convert = [&](const Expr& column, Expr& other) {
            bool textual =
                other.kind == Expr::kBind || other.type.IsText() || other.kind == Expr::kLiteral;
            if (column.type.kind == Kind::kDate && textual && other.type.kind != Kind::kDate)
                other.sql = asDate + other.sql + ")";
            else if (column.type.IsNumeric() && textual && !other.type.IsNumeric())
                other.sql = "_ora_num(" + other.sql + ")";
            else if (column.type.kind == Kind::kRowid && other.type.kind != Kind::kRowid)
                other.sql = "_ora_rowid_value(" + other.sql + ")";
        };
        if (a.kind == Expr::kColumn || a.type.kind == Kind::kDate || a.type.IsNumeric() ||
            a.type.kind == Kind::kRowid)
            convert(a, b);
        if (b.kind == Expr::kColumn || b.type.kind == Kind::kDate || b.type.IsNumeric() ||
            b.type.kind == Kind::kRowid)
            convert(b, a);
    }

    // Coerce comes first because it rewrites the two texts that are joined here. Comparisons with
    // a (+) column are not returned as conditions: they move to the FROM clause.
    Expr Compare(Expr left, const std::string& op, Expr right) {
        Coerce(left, right);
        Expr e;
        e.aggregate = left.aggregate || right.aggregate;
        std::string text = "(" + left.sql + " " + op + " " + right.sql + ")";
        if (left.outer || right.outer) {
            // The marked column's index applies to the innermost block, so the column must belong
            // to that block, and only = is accepted.
            const Expr& inner = left.outer ? left : right;
            if (op != "=" || inner.block != blocks_.size() - 1)
                Fail(1719, "outer join operator (+) not allowed in operand of OR or IN");
            blocks_.back().outer[inner.ref].push_back(text);
            // A true condition stays in place of the moved one, so the surrounding text remains
            // valid: A.X = B.X(+) AND A.Y = 1 leaves ((1 = 1) AND ("A"."Y" = 1)) in the WHERE.
            e.sql = "(1 = 1)";
            return e;
        }
        e.sql = text;
        return e;
    }

    // Concatenation shares its level with + and -, and all three group to the left. Oracle treats
    // NULL as an empty string when concatenating, while SQLite's || returns NULL if either side is
    // NULL, hence the registered function for that dialect.
    Expr Additive() {
        Expr left = Multiplicative();
        for (;;) {
            // version 3 of the Oskarine server writes | for ||
            if (c_.AcceptOp("||") || (osk_ && r_.Version() < 4 && c_.AcceptOp("|"))) {
                Expr right = Multiplicative();
                Expr e;
                e.sql = osk_ ? "(" + left.sql + " || " + right.sql + ")"
                             : "_ora_concat(" + left.sql + ", " + right.sql + ")";
                // The length is the sum of both sizes, each counted as at least 1, up to 2000: 10
                // and 5 give 15, 0 and 5 give 6, and 1500 and 800 give 2000.
                e.type =
                    Type::Of(Kind::kVarchar2, std::min(2000, std::max(left.type.Size(), 1) +
                                                                 std::max(right.type.Size(), 1)));
                e.aggregate = left.aggregate || right.aggregate;
                left = e;
            } else if (c_.Peek().Op("+") || c_.Peek().Op("-")) {
                std::string op = c_.Next().text;
                Expr right = Multiplicative();
                left = Arithmetic(left, op, right);
            } else {
                return left;
            }
        }
    }

    // Strings and binds are converted before they are calculated with. Dates pass unchanged,
    // because date arithmetic works on their stored value.
    static std::string Numeric(const Expr& e) {
        return e.type.IsNumeric() || e.type.kind == Kind::kDate ? e.sql : "_ora_num(" + e.sql + ")";
    }

    // Builds the text and the type of one operation. Division goes through a function since SQLite
    // divides two integers without a remainder, giving 3 for 7 / 2 where Oracle gives 3.5.
    Expr Arithmetic(const Expr& a, const std::string& op, const Expr& b) const {
        Expr e;
        e.aggregate = a.aggregate || b.aggregate;
        e.sql = op == "/"
                    ? (osk_ ? "_osk_div(" : "_ora_div(") + Numeric(a) + ", " + Numeric(b) + ")"
                    : "(" + Numeric(a) + " " + op + " " + Numeric(b) + ")";
        bool dateLeft = a.type.kind == Kind::kDate, dateRight = b.type.kind == Kind::kDate;
        // A day is 86,400 seconds, so 864,000,000 units. Adding 0.5 to a date adds 432,000,000
        // units, rounded and cast so that the date stays an integer; two dates 1,296,000,000 units
        // apart differ by 1.5 days. This replaces the text built above, and combinations other
        // than these fail with 932.
        if (osk_ && (dateLeft || dateRight)) { // dates count 1/10,000 s; the other side days
            if (dateLeft && dateRight && op == "-")
                e.sql = "((" + a.sql + " - " + b.sql + ") / 864000000.0)";
            else if (dateLeft != dateRight && (op == "+" || (op == "-" && dateLeft)))
                e.sql = dateLeft ? "(" + a.sql + " " + op + " CAST(round(" + Numeric(b) +
                                       " * 864000000.0) AS INTEGER))"
                                 : "(CAST(round(" + Numeric(a) + " * 864000000.0) AS INTEGER) + " +
                                       b.sql + ")";
            else
                Fail(932, "inconsistent datatypes");
        }
        // a date and a number is a date; a date minus a date is a number of days
        e.type =
            (dateLeft != dateRight && op != "*" && op != "/") ? Type::Of(Kind::kDate) : Number();
        if (dateRight && !dateLeft && op == "-") Fail(932, "inconsistent datatypes");
        return e;
    }

    Expr Multiplicative() {
        Expr left = Unary();
        while (c_.Peek().Op("*") || c_.Peek().Op("/")) {
            std::string op = c_.Next().text;
            left = Arithmetic(left, op, Unary());
        }
        return left;
    }

    Expr Unary() {
        if (c_.AcceptOp("-")) {
            Expr inner = Unary();
            if (inner.kind == Expr::kLiteral && inner.type.IsNumeric()) {
                inner.sql = "-" + inner.sql;
                return inner;
            }
            Expr e;
            e.sql = "(-" + Numeric(inner) + ")";
            e.type = inner.type.kind == Kind::kDate ? Number() : Number();
            e.aggregate = inner.aggregate;
            return e;
        }
        c_.AcceptOp("+");
        return Primary();
    }

    // Reads a literal, placeholder, parenthesised expression, scalar subquery or name. This is
    // where each Expr gets the kind and type that the levels above rely on.
    Expr Primary() {
        const Tok& tok = c_.Peek();
        Expr e;
        switch (tok.kind) {
        case Tok::kNumber:
            c_.Next();
            e.kind = Expr::kLiteral;
            e.sql = tok.text;
            // In the Oskarine dialect a literal of digits only, such as 12, is a whole number,
            // while 1.5 is an ordinary one.
            e.type = osk_ && tok.text.find_first_not_of("0123456789") == std::string::npos
                         ? Whole()
                         : Number();
            return e;
        case Tok::kString:
            c_.Next();
            if (tok.text.empty() && !osk_) { // the empty string is NULL
                e.kind = Expr::kNull;
                e.sql = "NULL";
                e.type = Type::Of(Kind::kChar, 0);
                return e;
            }
            e.kind = Expr::kLiteral;
            e.sql = QuoteString(tok.text);
            e.type = Type::Of(Kind::kChar, static_cast<int>(tok.text.size()));
            return e;
        case Tok::kParam:
            c_.Next();
            // A bind's real type is unknown while parsing, so it counts as text of up to 2000
            // characters. Coerce and Numeric add the conversion when it meets a date or a number.
            e.kind = Expr::kBind;
            e.sql = Placeholder(tok);
            e.type = Type::Of(Kind::kVarchar2, 2000);
            return e;
        case Tok::kOp:
            if (tok.Op("(")) {
                c_.Next();
                if (c_.Peek().Is("SELECT")) {
                    std::string sub = Query(false);
                    c_.ExpectOp(")");
                    e.sql = "(" + sub + ")";
                    e.type = Type::Of(Kind::kVarchar2, 2000);
                    return e;
                }
                Expr inner = Expression();
                c_.ExpectOp(")");
                // A column in parentheses stays bare and remains a column: ColumnName takes the
                // name out of this text, and an added parenthesis would end up in the result.
                if (inner.kind != Expr::kColumn) inner.sql = "(" + inner.sql + ")";
                return inner;
            }
            break;
        case Tok::kIdent:
        case Tok::kQuotedIdent:
            return NameExpr();
        default:
            break;
        }
        Fail(c_.AtEnd() ? 921 : 936,
             c_.AtEnd() ? "unexpected end of SQL command" : "missing expression");
    }

    // Tried before the columns, and only for a single unquoted name. A column called USER can
    // therefore be reached only in quotes or behind its table's name. If found is false, the
    // returned Expr carries nothing.
    Expr Pseudo(const std::string& name, bool& found) {
        Expr e;
        found = true;
        if (name == "NULL") {
            e.kind = Expr::kNull;
            e.sql = "NULL";
            e.type = Type::Of(Kind::kChar, 0);
        } else if (name == "USER") {
            e.sql = "_ora_user()";
            e.type = Type::Of(Kind::kVarchar2, 30);
        } else if (name == "UID") {
            e.sql = "_ora_uid()";
            e.type = Number();
        } else if (name == "SYSDATE") {
            e.sql = "_ora_sysdate()";
            e.type = Type::Of(Kind::kDate);
        } else {
            found = false;
        }
        return e;
    }

    Expr NameExpr() {
        const Tok& head = c_.Peek();
        if (head.kind == Tok::kIdent && c_.Peek(1).Op("(") && !head.Is("NULL"))
            return Call(Upper(c_.Next().text));
        std::vector<std::string> parts{FoldName(c_.Next())};
        // A dot is consumed only if a name follows it, which leaves any other use of a dot to the
        // caller.
        while (c_.Peek().Op(".") &&
               (c_.Peek(1).kind == Tok::kIdent || c_.Peek(1).kind == Tok::kQuotedIdent)) {
            c_.Next();
            parts.push_back(FoldName(c_.Next()));
        }
        if (parts.size() == 1 && head.kind == Tok::kIdent && (!osk_ || parts[0] == "NULL")) {
            bool found = false;
            Expr e = Pseudo(parts[0], found);
            if (found) return e;
        }
        // The longest form is owner.table.column.
        if (parts.size() > 3) Fail(904, "invalid column name");
        Expr e = ColumnRef(parts);
        // The mark is three separate tokens, and all three are checked before any is consumed. It
        // only sets a flag here; Compare acts on it.
        if (!osk_ && c_.Peek().Op("(") && c_.Peek(1).Op("+") && c_.Peek(2).Op(")")) {
            c_.Next();
            c_.Next();
            c_.Next();
            e.outer = true;
        }
        return e;
    }

    // Searches from the innermost block outwards and stops at the first block with a match, so an
    // inner column hides one of the same name further out. Two matches within one block are
    // ambiguous, but matches in different blocks are not.
    Expr ColumnRef(const std::vector<std::string>& parts) {
        std::string column = parts.back();
        std::string alias = parts.size() >= 2 ? parts[parts.size() - 2] : "";
        std::string owner = parts.size() == 3 ? parts[0] : "";
        for (std::size_t b = blocks_.size(); b-- > 0;) {
            std::optional<Expr> hit;
            for (std::size_t k = 0; k < blocks_[b].refs.size(); ++k) {
                const Ref& ref = blocks_[b].refs[k];
                // A qualifier matches the table's alias or its own name; when it is the name that
                // matches, a given owner has to agree as well.
                if (!alias.empty() && ref.alias != alias &&
                    !(ref.table.name == alias && (owner.empty() || owner == ref.table.owner)))
                    continue;
                Expr e;
                e.kind = Expr::kColumn;
                e.block = b;
                e.ref = k;
                // ROWID is checked before the table's columns and is printed as SQLite's rowid.
                // Views have none, so there the name is looked up like any other column. Without a
                // qualifier, ROWID is ambiguous as soon as two tables are in scope.
                if (column == "ROWID" && !ref.table.view && !osk_) {
                    e.sql = QuoteIdent(ref.alias) + ".rowid";
                    e.type = Type::Of(Kind::kRowid);
                } else {
                    auto col = std::find_if(ref.table.columns.begin(), ref.table.columns.end(),
                                            [&](const Column& c) { return c.name == column; });
                    if (col == ref.table.columns.end()) continue;
                    e.sql = (r_.BareColumns() ? "" : QuoteIdent(ref.alias) + ".") +
                            QuoteIdent(col->name);
                    e.type = col->type;
                }
                if (hit) Fail(918, "column ambiguously defined");
                hit = e;
            }
            if (hit) {
                if (longForbidden_ && !osk_ && hit->type.IsLong())
                    Fail(997, "illegal use of LONG datatype");
                return *hit;
            }
        }
        Fail(904, "invalid column name");
    }

    // The order of the checks matters: forms with a syntax of their own, COUNT(*) and CAST, come
    // before the general argument list, and the Oskarine dialect's own list is tested before
    // DECODE and NVL, so neither is available there.
    Expr Call(const std::string& name) {
        c_.ExpectOp("(");
        Expr e;
        if (name == "COUNT" && c_.AcceptOp("*")) {
            c_.ExpectOp(")");
            e.sql = "count(*)";
            e.type = osk_ ? Whole() : Number();
            e.aggregate = true;
            return e;
        }
        if (osk_ && name == "CAST") {
            Expr value = Expression();
            c_.Expect("AS");
            Type type = r_.CastType(c_.TypeText());
            c_.ExpectOp(")");
            // A cast converts exactly like storing into a column of that type, so both go through
            // Stored.
            e.sql = Stored(value.sql, type);
            e.type = type;
            e.aggregate = value.aggregate;
            return e;
        }
        if (osk_ && !OskarineFunction(name))
            Fail(900, "invalid SQL statement"); // not the dialect's
        if (name == "DECODE") return Decode();
        bool distinct = c_.Accept("DISTINCT");
        std::vector<Expr> args;
        if (!c_.Peek().Op(")")) {
            do args.push_back(Expression());
            while (c_.AcceptOp(","));
        }
        c_.ExpectOp(")");
        if (name == "NVL") {
            if (args.size() != 2) Fail(909, "invalid number of arguments");
            // The result has the first argument's type, unless that is a bare NULL or has no known
            // type: NVL(NULL, 5) is a number.
            e.sql = "coalesce(" + args[0].sql + ", " + args[1].sql + ")";
            e.type = args[0].type.kind == Kind::kNone || args[0].kind == Expr::kNull ? args[1].type
                                                                                     : args[0].type;
            return e;
        }
        const Function* f = FindFunction(name);
        if (!f) Fail(904, "invalid column name");
        // Each row of the table requires at least one argument, so reading args[0] for the result
        // type further down is valid once this check has passed.
        if (static_cast<int>(args.size()) < f->minArgs ||
            static_cast<int>(args.size()) > f->maxArgs)
            Fail(909, "invalid number of arguments");
        e.sql = std::string(f->sqlite) + "(" + (distinct ? "DISTINCT " : "");
        for (std::size_t k = 0; k < args.size(); ++k) e.sql += (k ? ", " : "") + args[k].sql;
        // These three functions get a fixed shape of value, format or digits, and kind.
        // TRUNC(SYSDATE) prints _ora_trunc(_ora_sysdate(), NULL, 'D'), and ROUND(X, 2) ends in 2,
        // 'N'). The kind has to be passed along, because it is known from the type here and not
        // from the value.
        bool dated = !args.empty() && args[0].type.kind == Kind::kDate;
        if (name == "TO_CHAR" || name == "ROUND" ||
            name == "TRUNC") // the first argument's kind decides
            e.sql += std::string(args.size() == 1 ? ", NULL" : "") + (dated ? ", 'D'" : ", 'N'");
        e.sql += ")";
        // SUM, AVG and COUNT are named one by one, because their result kind is kNumber and does
        // not show that they are aggregates.
        e.aggregate =
            f->result == Function::kAggregate || name == "SUM" || name == "AVG" || name == "COUNT";
        switch (f->result) {
        case Function::kFirst:
        case Function::kAggregate:
            e.type = args[0].type;
            if (e.type.kind == Kind::kChar && f->result == Function::kFirst)
                e.type.kind = Kind::kVarchar2;
            break;
        case Function::kNumber:
            e.type = osk_ && name == "COUNT" ? Whole() : Number();
            break;
        case Function::kText:
            e.type = Type::Of(Kind::kVarchar2, 2000);
            break;
        case Function::kDate:
            e.type = Type::Of(Kind::kDate);
            break;
        }
        return e;
    }

    // DECODE(e, s1, r1, ..., [default]): NULL matches NULL.
    Expr Decode() {
        std::vector<Expr> args;
        do args.push_back(Expression());
        while (c_.AcceptOp(","));
        c_.ExpectOp(")");
        if (args.size() < 3) Fail(938, "not enough arguments for function");
        Expr e;
        e.sql = "CASE";
        // Walks the search and result pairs. DECODE(A, 1, 'X', 2, 'Y', 'Z') has 6 arguments, so k
        // is 1 and 3 and the last argument becomes the ELSE. With 5 arguments there is no default,
        // and CASE then returns NULL.
        for (std::size_t k = 1; k + 1 < args.size(); k += 2) {
            // Each pair starts from a fresh copy, since Coerce may wrap the subject to suit one
            // search value and that must not carry over to the next.
            Expr subject = args[0];
            Coerce(subject, args[k]);
            // SQLite's IS compares like = but holds for two NULLs, which a simple CASE A WHEN ...
            // would not match.
            e.sql += " WHEN " + subject.sql + " IS " + args[k].sql + " THEN " + args[k + 1].sql;
        }
        if (args.size() % 2 == 0) e.sql += " ELSE " + args.back().sql;
        e.sql += " END";
        // The first result decides the type for all of them.
        e.type = args[2].type.kind == Kind::kChar ? Type::Of(Kind::kVarchar2, args[2].type.length)
                                                  : args[2].type;
        e.aggregate =
            std::any_of(args.begin(), args.end(), [](const Expr& a) { return a.aggregate; });
        return e;
    }

    // ---- data changes ----
    Ref Target() {
        // Reads the table of a data change and opens its scope, which stays in place so that SET,
        // WHERE and the subqueries in them can name its columns. The caller also learns the table
        // from out_.target and out_.targetName.
        std::string owner, name = c_.Name();
        if (c_.AcceptOp(".")) {
            owner = name;
            name = c_.Name();
        }
        Ref ref{r_.ResolveTable(owner, name), name};
        if (ref.table.view) Fail(1732, "data manipulation operation not legal on this view");
        if (c_.AtName() && !c_.Peek().Is("SET") && !c_.Peek().Is("VALUES") &&
            !c_.Peek().Is("WHERE"))
            ref.alias = FoldName(c_.Next());
        out_.target = ref.table.id;
        out_.targetName = ref.table.name;
        blocks_.emplace_back();
        blocks_.back().refs.push_back(ref);
        return ref;
    }

    // Wraps a value in the function that converts it to the column's type when the statement runs.
    // The type travels as a string literal, since a registered function sees only values and not
    // the column they go to.
    std::string Stored(const std::string& sql, const Type& type) const {
        return (osk_ ? "_osk_store(" : "_ora_store(") + sql + ", " +
               QuoteString(r_.StoredType(type)) + ")";
    }

    // Returns a reference into the table's own columns, so the table must outlive its use. The
    // callers keep theirs in a local Ref.
    static const Column& FindColumn(const Table& t, const std::string& name) {
        auto it = std::find_if(t.columns.begin(), t.columns.end(),
                               [&](const Column& c) { return c.name == name; });
        if (it == t.columns.end()) Fail(904, "invalid column name");
        return *it;
    }

    std::string Insert() {
        c_.Expect("INSERT");
        c_.Expect("INTO");
        Ref ref = Target();
        std::vector<Column> columns;
        // A parenthesis directly followed by SELECT opens the source query and not a column list.
        if (c_.Peek().Op("(") && !c_.Peek(1).Is("SELECT")) {
            c_.Next();
            do {
                const Column& col = FindColumn(ref.table, c_.Name());
                for (const auto& seen : columns)
                    if (seen.name == col.name) Fail(957, "duplicate column name");
                columns.push_back(col);
            } while (c_.AcceptOp(","));
            c_.ExpectOp(")");
        } else {
            // Without a list the values go to the table's columns in their own order, leaving out
            // computed ones, which cannot be written.
            for (const auto& col : ref.table.columns)
                if (!col.computed) columns.push_back(col);
        }
        std::string list;
        for (const auto& col : columns) list += (list.empty() ? "" : ", ") + QuoteIdent(col.name);
        std::string head = "INSERT INTO " + QuoteIdent(ref.table.sqliteName) + " (" + list + ") ";
        if (c_.Accept("VALUES")) {
            c_.ExpectOp("(");
            std::string values;
            std::size_t n = 0;
            do {
                Expr value = Expression();
                // The check stands before columns[n++], so the index stays in range however many
                // values are given.
                if (n >= columns.size()) Fail(913, "too many values");
                values += (values.empty() ? "" : ", ") + Stored(value.sql, columns[n++].type);
            } while (c_.AcceptOp(","));
            c_.ExpectOp(")");
            if (n < columns.size()) Fail(947, "not enough values");
            return head + "VALUES (" + values + ")";
        }
        // the source's items are named _sim_1 ... so that each is stored through its column
        aliasItems_ = true;
        // Query(true) describes the source in out_.columns, which is compared with the target's
        // columns below. For one column the result has the form INSERT INTO "T" ("A") SELECT
        // _ora_store("_sim_1", ...) FROM (SELECT "S"."X" AS "_sim_1" FROM ...).
        std::string select = Query(true);
        aliasItems_ = false;
        const std::vector<Column>& source = out_.columns;
        if (source.size() > columns.size()) Fail(913, "too many values");
        if (source.size() < columns.size()) Fail(947, "not enough values");
        std::string items;
        for (std::size_t k = 0; k < source.size(); ++k) {
            if (!osk_ && source[k].type.IsLong()) Fail(997, "illegal use of LONG datatype");
            items += (k ? ", " : "") + Stored(ItemAlias(k), columns[k].type);
        }
        // An INSERT returns no rows to the caller, so the description is removed. source refers to
        // this same vector, so this must come after its last use.
        out_.columns.clear();
        return head + "SELECT " + items + " FROM (" + select + ")";
    }

    static std::string ItemAlias(std::size_t k) {
        return QuoteIdent("_sim_" + std::to_string(k + 1));
    }

    std::string Update() {
        c_.Expect("UPDATE");
        Ref ref = Target();
        c_.Expect("SET");
        std::string sets;
        do {
            const Column& col = FindColumn(ref.table, c_.Name());
            if (!c_.AcceptOp("=")) Fail(927, "missing equal sign");
            Expr value = Expression();
            // The column on the left is printed without the alias, as SQLite does not accept a
            // qualified name there.
            sets += (sets.empty() ? "" : ", ") + QuoteIdent(col.name) + " = " +
                    Stored(value.sql, col.type);
        } while (c_.AcceptOp(","));
        std::string where;
        if (c_.Accept("WHERE")) where = " WHERE " + Condition();
        // The statement hands back the rowid of each row it changed, so running it yields rows as
        // a query does.
        return "UPDATE " + RefText(ref) + " SET " + sets + where + " RETURNING rowid";
    }

    std::string Delete() {
        c_.Expect("DELETE");
        // FROM is optional: DELETE EMP and DELETE FROM EMP mean the same.
        c_.Accept("FROM");
        Ref ref = Target();
        std::string where;
        if (c_.Accept("WHERE")) where = " WHERE " + Condition();
        return "DELETE FROM " + RefText(ref) + where + " RETURNING rowid";
    }
};

// BEGIN [:R := ]NAME [( [A =>] :A, ... )]; END;
Call ParseCall(const std::vector<Tok>& tokens) {
    OraWalk c{tokens};
    c.Expect("BEGIN");
    Call call;
    // A placeholder right after BEGIN receives the result, which makes the call one of a function.
    if (c.Peek().kind == Tok::kParam) {
        call.result = Upper(c.Next().text.substr(1));
        if (!c.AcceptOp(":="))
            Fail(6550, "line 1, column 1: PLS-00103: Encountered an unexpected symbol");
    }
    call.name = c.Name();
    if (c.AcceptOp(".")) {
        call.owner = call.name;
        call.name = c.Name();
    }
    if (c.AcceptOp("(")) {
        do {
            Call::Argument arg;
            // The arrow is looked for one token ahead. An argument without it leaves parameter
            // empty and is passed by position.
            if (c.AtName() && c.Peek(1).Op("=>")) {
                arg.parameter = c.Name();
                c.Next();
            }
            // Only placeholders are accepted as arguments; a literal or an expression ends the
            // parse.
            if (c.Peek().kind != Tok::kParam)
                Fail(6550, "line 1, column 1: PLS-00103: Encountered an unexpected symbol");
            arg.placeholder = Upper(c.Next().text.substr(1));
            call.arguments.push_back(arg);
        } while (c.AcceptOp(","));
        c.ExpectOp(")");
    }
    if (!c.AcceptOp(";") || !c.Accept("END"))
        Fail(6550, "line 1, column 1: PLS-00103: Encountered an unexpected symbol");
    c.End();
    return call;
}

} // namespace

void OraWalk::Expect(const char* keyword) {
    if (!Accept(keyword)) Fail(905, "missing keyword");
}

// The error depends on the operator that was expected; anything other than a parenthesis counts as
// a missing comma.
void OraWalk::ExpectOp(const char* op) {
    if (AcceptOp(op)) return;
    if (std::strcmp(op, ")") == 0) Fail(907, "missing right parenthesis");
    if (std::strcmp(op, "(") == 0) Fail(906, "missing left parenthesis");
    Fail(917, "missing comma");
}

// A quoted identifier counts as a name even if it spells a keyword, so "SELECT" in quotes can name
// a table.
bool OraWalk::AtName() const {
    return (Peek().kind == Tok::kIdent && !IsKeyword(Peek(), joins)) ||
           Peek().kind == Tok::kQuotedIdent;
}

// Consumes one name and returns it folded. The length is checked in bytes against longest, which
// Front sets to suit the dialect.
std::string OraWalk::Name() {
    if (!AtName())
        Fail(AtEnd() ? 921 : 903, AtEnd() ? "unexpected end of SQL command" : "invalid table name");
    std::string name = FoldName(Next());
    if (name.size() > longest) Fail(972, "identifier is too long");
    return name;
}

// The given owner applies when the name has no dot; otherwise the part before the dot replaces it.
std::pair<std::string, std::string> OraWalk::Qualified(const std::string& owner) {
    std::string first = Name();
    if (!AcceptOp(".")) return {owner, first};
    return {first, Name()};
}

// At least one name is required, so an empty pair of parentheses fails in Name.
std::vector<std::string> OraWalk::Names() {
    ExpectOp("(");
    std::vector<std::string> out{Name()};
    while (AcceptOp(",")) out.push_back(Name());
    ExpectOp(")");
    return out;
}

// Joins the tokens of a type without blanks, so NUMBER ( 10 , 2 ) becomes NUMBER(10,2). LONG RAW
// and DOUBLE PRECISION are the two types of two words and keep a single blank.
std::string OraWalk::TypeText() {
    std::string text = Name();
    if ((text == "LONG" && Peek().Is("RAW")) || (text == "DOUBLE" && Peek().Is("PRECISION")))
        text += " " + Upper(Next().text);
    if (Peek().Op("(")) {
        while (!Peek().Op(")")) {
            // Stops at the end of the statement, where the loop would otherwise wait for a
            // parenthesis that does not come.
            if (AtEnd()) Fail(907, "missing right parenthesis");
            text += Next().text;
        }
        text += Next().text;
    }
    return text;
}

void OraWalk::End() {
    AcceptOp(";");
    if (!AtEnd()) Fail(933, "SQL command not properly ended");
}

// Unquoted names are folded to upper case and quoted ones keep their spelling, so names can be
// compared exactly everywhere else.
std::string FoldName(const Tok& token) {
    return token.kind == Tok::kQuotedIdent ? token.text : Upper(token.text);
}

// Statement kinds without a case of their own share the last number.
int FunctionCode(Statement statement) {
    switch (statement) {
    case Statement::kInsert:
        return 3;
    case Statement::kSelect:
        return 4;
    case Statement::kUpdate:
        return 5;
    case Statement::kDelete:
        return 9;
    case Statement::kBlock:
        return 34;
    case Statement::kCreateTable:
        return 101;
    case Statement::kDropTable:
        return 102;
    case Statement::kCreateIndex:
        return 103;
    case Statement::kDropIndex:
        return 104;
    case Statement::kView:
        return 105;
    case Statement::kSynonym:
        return 106;
    case Statement::kRename:
        return 107;
    case Statement::kLock:
        return 108;
    case Statement::kCommit:
        return 109;
    case Statement::kRollback:
        return 110;
    case Statement::kSavepoint:
        return 111;
    case Statement::kSetTransaction:
        return 112;
    default:
        return 113;
    }
}

// Tokenizes the text and then takes one of three paths: a BEGIN block is read as a procedure call,
// queries and data changes go through Front, and anything else is returned with only its source
// and tokens filled in. In the Oskarine dialect BEGIN takes the third path.
Parsed ParseStatement(Resolver& resolver, const std::string& text, bool rowid) {
    Parsed out;
    out.source = text;
    try {
        out.tokens =
            Tokenize(text, resolver.Oskarine() ? LexDialect::kOskarine : LexDialect::kOracle);
    } catch (LexError&) {
        Fail(911, "invalid character");
    }
    const Tok& first = out.tokens[0];
    if (first.Is("BEGIN") && !resolver.Oskarine()) {
        out.statement = Statement::kBlock;
        // the placeholders of a block are bound by name
        for (const auto& t : out.tokens)
            if (t.kind == Tok::kParam) {
                // Names are collected once each in the order of the text: BEGIN :R := F(:A, :R);
                // END; gives R and A.
                std::string name = Upper(t.text.substr(1));
                if (std::find(out.placeholders.begin(), out.placeholders.end(), name) ==
                    out.placeholders.end())
                    out.placeholders.push_back(name);
            }
        try {
            out.call = ParseCall(out.tokens);
        } catch (OraError&) {
            // The more specific errors of ParseCall are replaced by this one message, so the
            // caller sees the same error for each block that is not a plain call.
            Fail(6550, "line 1, column 7: PLS-00103: only a procedure call block is served here");
        }
        return out;
    }
    if (first.Is("SELECT") || first.Is("INSERT") || first.Is("UPDATE") || first.Is("DELETE") ||
        first.Op("(")) {
        Front(resolver, out.tokens, out, rowid).Run();
        return out;
    }
    return out; // the caller classifies and checks every other statement
}

} // namespace sqlsim::ora
