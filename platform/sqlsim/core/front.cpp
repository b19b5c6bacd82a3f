// The T-SQL front end for queries and data changes: names resolved against the catalog, the
// dialect's forms rewritten (outer joins, hints, string +, CONVERT, date parts, globals,
// encoded literals), and SQLite text printed.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "db.h"

namespace sqlsim {

// The text is spliced into SQL, so a value has to read back as the same kind. Text goes through
// QuoteString and a blob becomes an X'..' literal.
std::string LiteralOf(const Value& v) {
    switch (v.kind) {
    case Value::kNull:
        return "NULL";
    case Value::kInt:
        return std::to_string(v.i);
    case Value::kReal: {
        char buf[40];
        // Seventeen significant digits are enough for a double to survive the round trip through
        // text.
        std::snprintf(buf, sizeof buf, "%.17g", v.r);
        std::string s = buf;
        // A whole real such as 2 prints as "2", which SQLite would read as an integer; the suffix
        // makes it "2.0". Forms with an exponent, such as 1e+20, already read as reals.
        if (s.find_first_of(".eE") == std::string::npos) s += ".0";
        return s;
    }
    case Value::kText:
        return QuoteString(v.s);
    case Value::kBlob:
        return "X'" + HexOf(v.s) + "'";
    }
    return "NULL";
}

namespace {

// Two digits make one byte, so "4142" gives the two bytes "AB".
std::string Unhex(const std::string& digits) {
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Value NumberValue(const Tok& tok) {
    // Eighteen digits fit in 64 bits whatever they are, so stoll cannot overflow here. From 19
    // characters on, even a whole number is read as a real.
    if (tok.text.find_first_of(".eE") == std::string::npos && tok.text.size() < 19)
        return Value::Integer(std::stoll(tok.text));
    double d = std::strtod(tok.text.c_str(), nullptr);
    // strtod returns infinity on overflow, so a literal such as 1e999 ends in error 168 instead of
    // reaching the SQL text.
    if (!std::isfinite(d))
        Raise(168, 15,
              "The floating point value '" + tok.text +
                  "' is out of the range of computer representation (8 bytes).");
    return Value::Real(d);
}

// The value a literal has before any column type is known. Tokens that are not literals give NULL.
Value PlainLiteral(const Tok& tok) {
    switch (tok.kind) {
    case Tok::kString:
        return Value::Text(tok.text);
    case Tok::kHex:
        return Value::Blob(Unhex(tok.text));
    case Tok::kNumber:
        return NumberValue(tok);
    default:
        return Value::Null();
    }
}

} // namespace

// Turns a literal into the form a column of the given type stores, so that SQLite can compare or
// insert it directly. Kinds that a type has no special rule for leave the switch by break and keep
// their plain value, with the sign applied. Conversions that the dialect refuses raise the
// server's error.
Value StoreLiteral(Connection& c, const Tok& tok, bool negative, const SqlType& type) {
    Value plain = PlainLiteral(tok);
    auto sign = [&](Value v) {
        if (negative && v.kind == Value::kInt) v.i = -v.i;
        if (negative && v.kind == Value::kReal) v.r = -v.r;
        return v;
    };
    switch (type.token) {
    case kTokDatetime:
    case kTokSmalldatetime: {
        // Numbers and hex literals are not parsed as dates; they keep their plain value.
        if (tok.kind != Tok::kString) break;
        // The same string can give different dates on two connections, because the parse depends
        // on the connection's date order.
        auto stored = ParseDatetime(tok.text, c.dateOrder);
        if (!stored) Raise(241, 16, "Syntax error converting datetime from character string.");
        if (!DatetimeInRange(*stored))
            Raise(242, 16,
                  "The conversion of CHAR to DATETIME resulted in a DATETIME value out of range.");
        if (type.token == kTokSmalldatetime) {
            *stored = RoundToMinute(*stored);
            // The range is tested on the rounded value. The upper bound is exclusive: midnight of
            // 7 June 2079 is refused, so 6 June is the last day accepted.
            if (*stored < 0 || *stored >= DaysFromCivil(2079, 6, 7) * kTicksPerDay)
                Raise(296, 16,
                      "The conversion of char data type to smalldatetime data type resulted in an "
                      "out-of-range smalldatetime value.");
        }
        return Value::Integer(*stored);
    }
    case kTokMoney:
    case kTokSmallmoney: {
        if (tok.kind == Tok::kHex) break;
        // The minus goes into the text before parsing, so this branch returns without calling
        // sign; doing both would negate twice. Quoted strings and bare numbers both come this way.
        auto scaled = ParseMoney((negative ? "-" : "") + tok.text);
        if (!scaled)
            Raise(235, 16,
                  "Cannot convert CHAR value to MONEY. The CHAR value has incorrect syntax.");
        return Value::Integer(*scaled);
    }
    case kTokBinary:
    case kTokVarbinary:
    case kTokImage:
        // Image is let through here: a string meant for an image column leaves the switch and
        // stays text.
        if (tok.kind == Tok::kString && type.token != kTokImage)
            Raise(257, 16,
                  "Implicit conversion from datatype 'varchar' to '" + type.name +
                      "' is not allowed. Use the CONVERT function to run this query.");
        break;
    case kTokChar:
    case kTokVarchar:
    case kTokText:
        if (tok.kind == Tok::kHex)
            Raise(257, 16,
                  "Implicit conversion from datatype 'varbinary' to '" + type.name +
                      "' is not allowed. Use the CONVERT function to run this query.");
        // Numbers are left as numbers for a character column; strings alone are put into stored
        // form.
        if (tok.kind == Tok::kString) return Value::Text(StoredText(tok.text, type));
        break;
    default:
        if (tok.kind == Tok::kString) {
            char* end = nullptr;
            double d = std::strtod(tok.text.c_str(), &end);
            // The whole string has to be a number: '12x' stops at x and raises. The empty string
            // needs its own test, because strtod then stops at the terminator and *end is zero,
            // just as after a full parse.
            if (tok.text.empty() || *end)
                Raise(245, 16,
                      "Syntax error converting the varchar value '" + tok.text +
                          "' to a column of data type " + type.name + ".");
            // A quoted number becomes a real even when it is whole, so '5' gives 5.0.
            return sign(Value::Real(d));
        }
    }
    return sign(plain);
}

namespace {

// Words that Identifier prints in upper case instead of quoting as names, and that TableRef does
// not accept as a table name or a bare alias.
const std::set<std::string> kKeywords = {
    "SELECT",   "FROM",    "WHERE",  "AND",   "OR",     "NOT",    "NULL",   "IS",     "IN",
    "LIKE",     "BETWEEN", "EXISTS", "ORDER", "BY",     "GROUP",  "HAVING", "ASC",    "DESC",
    "DISTINCT", "ALL",     "UNION",  "AS",    "ON",     "JOIN",   "LEFT",   "RIGHT",  "INNER",
    "OUTER",    "CROSS",   "INSERT", "INTO",  "VALUES", "UPDATE", "SET",    "DELETE", "CASE",
    "WHEN",     "THEN",    "ELSE",   "END",   "ESCAPE", "ANY",    "SOME"};

// Words that end a table reference. COMPUTE and FOR are here but not in kKeywords, so they cannot
// be mistaken for a table's alias.
const std::set<std::string> kClauseEnd = {"WHERE", "GROUP",   "ORDER",  "HAVING", "UNION",
                                          "ON",    "SET",     "VALUES", "SELECT", "INTO",
                                          "FROM",  "COMPUTE", "FOR"};

bool Keyword(const Tok& t) {
    // A quoted identifier has another token kind, so [order] or a similar quoted name stays usable
    // as a name.
    if (t.kind != Tok::kIdent) return false;
    std::string up = t.text;
    for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return kKeywords.count(up) > 0;
}

bool ClauseEnd(const Tok& t) {
    if (t.kind != Tok::kIdent) return false;
    std::string up = t.text;
    for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return kClauseEnd.count(up) > 0;
}

// One table named in a block. The piece index and the text are both kept because Render may have
// to take the table out of the FROM list and write it again as a LEFT JOIN.
struct Ref {
    std::string alias;
    ObjectInfo object;
    std::vector<ColumnInfo> columns;
    std::size_t piece = 0;
    std::string text;
};

// What is remembered of the operand just printed, so that the next token can act on it: choose the
// encoding of a literal, pick || for +, or rewrite the piece already emitted.
struct Operand {
    enum Kind { kNone, kColumn, kLiteral } kind = kNone;
    std::size_t piece = 0;
    int marker = -1; // a literal bound to this marker (from 0) rather than written
    std::optional<SqlType> type;
    Tok literal;
    bool stringish = false;
};

// One query level under construction. Output is held as separate pieces, joined by Render at the
// end, because later tokens can change earlier ones: a column re-encodes the literal before it,
// and *= moves a table out of the list.
struct Block {
    int depth = 0;
    bool select = false;
    std::vector<std::string> pieces;
    std::vector<Ref> refs;
    // fromEnd is one past the last piece of the table list, the place where Render adds the outer
    // joins. SIZE_MAX means the block has had no FROM.
    std::size_t fromKeyword = SIZE_MAX, fromEnd = 0;
    std::map<std::size_t, std::vector<std::string>> outer; // ref index -> ON conditions
    bool distinct = false, grouped = false;
    // Literals stay written in a select list (SQLite names a column by its text) and after
    // GROUP BY or ORDER BY (a number there is a column's place).
    bool items = false, ordered = false;
};

struct Rename {
    const char* from;
    const char* to;
};

constexpr Rename kFunctions[] = {{"isnull", "ifnull"}, {"substring", "substr"}, {"len", "length"}};

// Reads the tokens once, left to right, and prints as it goes. Step dispatches on the current
// token and the handlers append pieces to the top block. A SELECT opens a block, and Pop renders
// it into a single piece of its parent. The operand state (last_, left_, comparePending_) links
// the two sides of a comparison. None of this state is reset, so an object serves one Run.
class Translator {
public:
    Translator(Connection& c, const std::vector<Tok>& t, const std::map<std::string, Value>& vars,
               bool rowid, bool markers)
        : c_(c), cur_{t}, vars_(vars), rowid_(rowid), markers_(markers) {}

    Translation Run() {
        // The base block stays at the bottom of the stack and receives the outermost select as one
        // piece. A stack of two blocks therefore means a first-level select is being read.
        blocks_.push_back({});
        const Tok& first = cur_.Peek();
        statement_ = first.text;
        for (auto& ch : statement_)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Other statements keep their literals written in the text, whatever the caller asked for.
        markers_ = markers_ && statement_ == "SELECT";
        while (!cur_.AtEnd()) Step();
        // A parenthesis left open is a syntax error. Selects outside parentheses have no closing
        // token, so the remaining blocks are popped here.
        if (depth_ != 0) cur_.Syntax();
        while (blocks_.size() > 1) Pop();
        result_.sql = Render(blocks_.back());
        return result_;
    }

private:
    Connection& c_;
    Cursor cur_;
    const std::map<std::string, Value>& vars_;
    bool rowid_;
    bool markers_; // a query's literals become bound markers, so that its text repeats
    std::vector<Block> blocks_;
    int depth_ = 0;
    std::string statement_;
    Translation result_;
    Operand last_, left_;
    // Set by a comparison operator or BETWEEN, whose left side is then in left_, and cleared once
    // the operand on the right has been noted.
    bool comparePending_ = false;
    // Bounds of a BETWEEN still to come. For d BETWEEN x AND y it starts at 2, is 1 at the AND and
    // 0 after y.
    int betweenLeft_ = 0;
    std::vector<SqlType> insertTypes_;
    // Parenthesis depth at which the VALUES items stand. Here and in inDepth_, -1 means none, as
    // depth_ does not stay below zero: Op raises a syntax error at once.
    int valuesDepth_ = -1;
    std::size_t valuesItem_ = 0;
    bool unioned_ = false;
    int inDepth_ = -1;
    int selectItem_ = 0;
    bool itemHead_ = false;
    std::vector<bool> calls_; // per open parenthesis: a function call's
    std::optional<SqlType> inType_;

    Block& Top() { return blocks_.back(); }
    std::size_t Emit(std::string s) {
        Top().pieces.push_back(std::move(s));
        return Top().pieces.size() - 1;
    }

    void Step() {
        const Tok& tok = cur_.Peek();
        if (tok.Is("SELECT")) {
            Block b;
            // The depth recorded here tells Op which closing parenthesis ends this select, and
            // tells UNION whether the select before it is at the same level.
            b.depth = depth_;
            b.select = b.items = true;
            blocks_.push_back(b);
            cur_.Next();
            Emit("SELECT");
            if (blocks_.size() == 2) {
                selectItem_ = 0;
                itemHead_ = true;
            }
            if (cur_.Accept("DISTINCT")) {
                Top().distinct = true;
                Emit("DISTINCT");
            } else if (cur_.Accept("ALL")) {
                Emit("ALL");
            }
            return;
        }
        if (tok.Is("UNION")) {
            // The finished select must be popped while UNION is still the current token: Pop looks
            // for it there to decide against a hidden rowid. unioned_ then keeps the rowid out of
            // the selects that follow, so the column counts stay equal.
            if (blocks_.size() > 1 && Top().depth == depth_) Pop();
            unioned_ = true;
            cur_.Next();
            Emit("UNION");
            if (cur_.Accept("ALL")) Emit("ALL");
            return;
        }
        if (tok.Is("FROM") && (Top().select || statement_ == "DELETE")) {
            cur_.Next();
            // The select list ends here, so literals from now on may become markers.
            Top().items = false;
            Top().fromKeyword = Emit("FROM");
            TableList(statement_ == "DELETE" && !Top().select);
            return;
        }
        // TableList stops at the first ON. In a JOIN b ON .. JOIN c ON .. the second JOIN arrives
        // here, and its table still has to be resolved and added to the block.
        if (tok.Is("JOIN")) {
            cur_.Next();
            Emit("JOIN");
            TableRef(false);
            return;
        }
        if ((tok.Is("INSERT") || tok.Is("UPDATE") || tok.Is("DELETE")) && blocks_.size() == 1 &&
            cur_.i == 0) {
            DataChange();
            return;
        }
        if (tok.Is("GROUP")) Top().grouped = true;
        if (tok.Is("GROUP") || tok.Is("ORDER")) Top().ordered = true;
        // This AND separates the bounds of a BETWEEN. It must not clear the comparison state as a
        // logical AND does below, or the second bound would lose the column's encoding.
        if (tok.Is("AND") && betweenLeft_ > 0) {
            Emit(Upper(cur_.Next().text));
            return;
        }
        if (tok.Is("AND") || tok.Is("OR") || tok.Is("NOT") || tok.Is("WHEN") || tok.Is("THEN") ||
            tok.Is("ELSE")) {
            last_ = {};
            comparePending_ = false;
        }
        if (tok.Is("BETWEEN") || tok.Is("IN") || tok.Is("LIKE")) {
            left_ = last_;
            // LIKE leaves this false, so its pattern is not converted to the column's type.
            comparePending_ = tok.Is("BETWEEN");
            betweenLeft_ = tok.Is("BETWEEN") ? 2 : 0;
            if (tok.Is("IN") && cur_.Peek(1).Op("(") && left_.kind == Operand::kColumn) {
                inType_ = left_.type;
                // The list's opening parenthesis has not been read yet, so its items will stand
                // one level deeper than now.
                inDepth_ = depth_ + 1;
            }
            Emit(Upper(cur_.Next().text));
            return;
        }
        if (tok.Is("HOLDLOCK") || tok.Is("NOLOCK")) {
            result_.holdlock = result_.holdlock || tok.Is("HOLDLOCK");
            cur_.Next();
            return;
        }
        switch (tok.kind) {
        case Tok::kIdent:
        case Tok::kQuotedIdent:
            Identifier();
            return;
        case Tok::kString:
            // With quoted identifiers on, "name" is a name although its token is a string;
            // otherwise it falls through and is a literal.
            if (tok.doubleQuoted && c_.quotedIdentifier) {
                Identifier();
                return;
            }
            [[fallthrough]];
        case Tok::kNumber:
        case Tok::kHex:
            Literal();
            return;
        case Tok::kParam:
            Parameter();
            return;
        case Tok::kOp:
            Op();
            return;
        case Tok::kEnd:
            return;
        }
    }

    static std::string Upper(std::string s) {
        for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }

    // ---- tables ----
    void TableList(bool target) {
        bool first = true;
        do {
            if (!first) Emit(",");
            first = false;
            TableRef(target);
            // Words such as LEFT and OUTER are printed one at a time, and a table is read after
            // JOIN alone. For LEFT OUTER JOIN b the loop runs three times.
            while (cur_.Peek().Is("LEFT") || cur_.Peek().Is("RIGHT") || cur_.Peek().Is("INNER") ||
                   cur_.Peek().Is("CROSS") || cur_.Peek().Is("OUTER") || cur_.Peek().Is("JOIN")) {
                bool join = cur_.Peek().Is("JOIN");
                Emit(Upper(cur_.Next().text));
                if (join) TableRef(false);
            }
        } while (cur_.AcceptOp(","));
        Top().fromEnd = Top().pieces.size();
    }

    // Resolves a table name, reads its alias and hints, and registers it with the block, so that
    // Lookup can find its columns from then on. A target table is printed without an alias;
    // DataChange adds one for UPDATE and DELETE.
    void TableRef(bool target) {
        if (cur_.Peek().Op("(") || Keyword(cur_.Peek()) || ClauseEnd(cur_.Peek()))
            cur_.Syntax(); // derived tables are not in this dialect
        QName q = ParseQname(cur_);
        // A database prefix is accepted if it names the current database; objects elsewhere are
        // reported as not found.
        if (!q.db.empty() && !c_.Server().SameName(q.db, c_.Database()))
            Raise(208, 16, "Invalid object name '" + q.db + "." + q.Text() + "'.");
        auto obj = ResolveObject(c_, q.owner, q.name);
        if (!obj || obj->type == "P ") Raise(208, 16, "Invalid object name '" + q.Text() + "'.");
        Ref r;
        r.object = *obj;
        r.alias = q.name;
        const Tok& next = cur_.Peek();
        // An alias without AS is any plain identifier that cannot start the next clause, a join or
        // a lock hint.
        if (cur_.Accept("AS") || (next.kind == Tok::kIdent && !Keyword(next) && !ClauseEnd(next) &&
                                  !next.Is("HOLDLOCK") && !next.Is("NOLOCK") && !next.Is("NOT")))
            r.alias = cur_.Ident();
        Hints();
        r.columns = ColumnsOf(c_, obj->id);
        r.text = QuoteIdent(obj->sqliteName) + (target ? "" : " AS " + QuoteIdent(r.alias));
        r.piece = Emit(r.text);
        // The ids of the tables read or changed are collected for the caller, across blocks and
        // with repeats.
        result_.tables.push_back(obj->id);
        Top().refs.push_back(std::move(r));
    }

    // HOLDLOCK, NOLOCK and index hints "(n)", "(INDEX = n)" after a table.
    void Hints() {
        for (;;) {
            if (cur_.Peek().Is("HOLDLOCK") || cur_.Peek().Is("NOLOCK")) {
                result_.holdlock = result_.holdlock || cur_.Peek().Is("HOLDLOCK");
                cur_.Next();
            } else if (cur_.Peek().Op("(") &&
                       (cur_.Peek(1).kind == Tok::kNumber || cur_.Peek(1).Is("INDEX"))) {
                while (!cur_.Peek().Op(")")) {
                    if (cur_.AtEnd()) cur_.Syntax();
                    cur_.Next();
                }
                cur_.Next();
            } else {
                return;
            }
        }
    }

    // Handles the head of a data change up to its table, and for INSERT the column list and
    // VALUES. What follows goes back to Step.
    void DataChange() {
        const Tok& verb = cur_.Next();
        if (verb.Is("INSERT")) {
            cur_.Accept("INTO");
            Emit("INSERT INTO");
            TableRef(true);
            auto& ref = Top().refs.back();
            // A parenthesis followed by SELECT is a query to insert from, not a column list.
            if (cur_.Peek().Op("(") && !cur_.Peek(1).Is("SELECT")) {
                cur_.Next();
                std::string list = "(";
                do {
                    std::string name = cur_.Ident();
                    auto col = FindColumn(ref, name);
                    if (!col) Raise(207, 16, "Invalid column name '" + name + "'.");
                    // The types are kept in the order of the list, which may differ from the
                    // table's. With INSERT t (b, a) VALUES (1, 2), the literal 1 takes the type of
                    // b.
                    insertTypes_.push_back(col->type);
                    list += (list.size() > 1 ? ", " : "") + QuoteIdent(col->name);
                } while (cur_.AcceptOp(","));
                cur_.ExpectOp(")");
                Emit(list + ")");
            } else {
                for (auto& col : ref.columns) insertTypes_.push_back(col.type);
            }
            if (cur_.Peek().Is("VALUES")) {
                cur_.Next();
                Emit("VALUES");
                // The parenthesis after VALUES is still unread, hence the extra level.
                valuesDepth_ = depth_ + 1;
            }
        } else if (verb.Is("UPDATE")) {
            Emit("UPDATE");
            TableRef(true);
            auto& ref = Top().refs.back();
            Top().pieces.back() += " AS " + QuoteIdent(ref.alias);
        } else {
            Emit("DELETE FROM");
            cur_.Accept("FROM");
            TableRef(true);
            auto& ref = Top().refs.back();
            Top().pieces.back() += " AS " + QuoteIdent(ref.alias);
        }
    }

    // ---- expressions ----
    const ColumnInfo* FindColumn(const Ref& r, const std::string& name) const {
        // Names match without regard to case. The pointer leads into the Ref's own vector and is
        // good only while that Ref stays in place.
        for (auto& col : r.columns)
            if (strcasecmp(col.name.c_str(), name.c_str()) == 0) return &col;
        return nullptr;
    }

    // The table and column a reference names, innermost block first.
    std::optional<std::pair<const Ref*, const ColumnInfo*>> Lookup(const std::string& alias,
                                                                   const std::string& name) const {
        // Going outward lets a correlated subquery see the tables around it. Within a block the
        // first table with the column wins, and a qualifier may be the alias or the table's real
        // name.
        for (auto b = blocks_.rbegin(); b != blocks_.rend(); ++b)
            for (auto& r : b->refs) {
                if (!alias.empty() && strcasecmp(r.alias.c_str(), alias.c_str()) != 0 &&
                    strcasecmp(r.object.name.c_str(), alias.c_str()) != 0)
                    continue;
                if (auto col = FindColumn(r, name)) return std::make_pair(&r, col);
            }
        return std::nullopt;
    }

    void Identifier() {
        std::vector<std::string> parts{cur_.Next().text};
        while (cur_.Peek().Op(".") &&
               (cur_.Peek(1).kind == Tok::kIdent || cur_.Peek(1).kind == Tok::kQuotedIdent)) {
            cur_.Next();
            parts.push_back(cur_.Next().text);
        }
        const Tok& head = cur_.t[cur_.i - 1];
        // LEFT and RIGHT are keywords in a join but functions when a parenthesis follows, while IN
        // ( or EXISTS ( must remain keywords. That is why the exception below names those two.
        bool call = parts.size() == 1 && cur_.Peek().Op("(") && head.kind == Tok::kIdent;
        if (parts.size() == 1 && Keyword(head) &&
            !(call && (head.Is("LEFT") || head.Is("RIGHT")))) {
            Emit(Upper(parts[0]));
            last_ = {};
            return;
        }
        if (call) {
            Function(parts[0]);
            return;
        }
        if (parts.size() > 3) cur_.Syntax();
        // Of owner.table.column the last two parts are used and the owner is dropped.
        std::string alias = parts.size() >= 2 ? parts[parts.size() - 2] : "";
        std::string name = parts.back();
        Operand o;
        o.kind = Operand::kColumn;
        std::string text = (alias.empty() ? "" : QuoteIdent(alias) + ".") + QuoteIdent(name);
        // A select list is read before its FROM, so its own tables are not known yet. A column not
        // found is printed as written and has no type, leaving SQLite to resolve it.
        if (auto found = Lookup(alias, name)) {
            o.type = found->second->type;
            o.stringish = o.type->token == kTokChar || o.type->token == kTokVarchar ||
                          o.type->token == kTokText;
            // Once a table has an alias SQLite knows it by that alone. With FROM authors a, the
            // reference authors.id is printed as "a"."id".
            text = (alias.empty() ? "" : QuoteIdent(found->first->alias) + ".") +
                   QuoteIdent(found->second->name);
        }
        o.piece = Emit(text);
        NoteOperand(o);
    }

    // The type of a select item that is one date or conversion call, for the describe.
    void Hint(const std::string& function, const std::string& type) {
        // The call must open an item of a first-level select. Function therefore calls this before
        // it raises depth_ for the parenthesis.
        bool head = itemHead_ && blocks_.size() == 2 && Top().select && depth_ == Top().depth;
        if (!head) return;
        if (function == "dateadd" || function == "getdate")
            result_.itemTypes[selectItem_] = *ParseType("datetime", false);
        if (function == "convert" && ParseType(type, c_.Sybase()))
            result_.itemTypes[selectItem_] = *ParseType(type, c_.Sybase());
    }

    void Function(const std::string& name) {
        std::string lower = name;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (auto& r : kFunctions)
            if (lower == r.from) lower = r.to;
        std::string typeText;
        // Nothing has been consumed yet, so the type is read by looking ahead: in
        // convert(varchar(10), x), token 1 is varchar, token 2 the parenthesis and token 3 the 10.
        if (lower == "convert" && cur_.Peek(1).kind == Tok::kIdent) typeText = cur_.Peek(1).text;
        if (lower == "convert" && cur_.Peek(2).Op("(")) typeText += "(" + cur_.Peek(3).text + ")";
        Hint(lower, typeText);
        cur_.ExpectOp("(");
        ++depth_;
        calls_.push_back(true);
        // Arguments do not take the encoding of the column being compared. In d = dateadd(day, 1,
        // x) the 1 is a count, not a datetime.
        comparePending_ = false;
        betweenLeft_ = 0;
        inDepth_ = -1;
        if (lower == "convert") {
            std::string type = cur_.TypeText();
            if (!ParseType(type, c_.Sybase()))
                Raise(243, 16, "Type " + type + " is not a defined system type.");
            // The type becomes a quoted first argument. The comma and the remaining arguments are
            // printed by Step as they come.
            Emit("_sim_convert(" + QuoteString(type));
            last_ = {};
            return;
        }
        if (lower == "dateadd" || lower == "datediff" || lower == "datepart" ||
            lower == "datename") {
            // The date part is a bare word in the dialect, and left as one it would be taken for a
            // column. So dateadd(day, 1, x) begins dateadd('day'.
            std::string part = cur_.Ident();
            Emit(lower + "(" + QuoteString(part));
            last_ = {};
            return;
        }
        Emit(lower + "(");
        last_ = {};
    }

    void Literal() {
        const Tok& tok = cur_.Next();
        Operand o;
        o.kind = Operand::kLiteral;
        o.literal = tok;
        o.stringish = tok.kind == Tok::kString;
        Value v = PlainLiteral(tok);
        std::optional<SqlType> target;
        if (comparePending_ && left_.kind == Operand::kColumn && left_.type) target = left_.type;
        // In VALUES a literal is converted only when it is the whole item. In (1 + 2) the 1 is
        // followed by an operator and the 2 no longer starts the item, so both stay plain.
        if (valuesDepth_ == depth_ && valuesItem_ < insertTypes_.size() &&
            (cur_.Peek().Op(",") || cur_.Peek().Op(")")) && itemStart_)
            target = insertTypes_[valuesItem_];
        if (inDepth_ == depth_ && inType_) target = inType_;
        if (target) v = StoreLiteral(c_, tok, false, *target);
        EmitValue(o, std::move(v), cur_.i - 1, target);
        NoteOperand(o);
    }

    // Writes a literal's value (token `at`, converted to `type`), or binds it to the next marker
    // where the text allows one.
    void EmitValue(Operand& o, Value v, std::size_t at, const std::optional<SqlType>& type) {
        // NULL is written out, as are literals in a select list or after GROUP BY or ORDER BY; the
        // test concerns the current block, so a subquery's WHERE can still have markers.
        if (!markers_ || Top().items || Top().ordered || v.kind == Value::kNull) {
            o.piece = Emit(LiteralOf(v));
            return;
        }
        // Three parallel lists describe a marker: its value, its token's position and its target
        // type. They must grow together, since the cache uses them to fill in new literals.
        // Indexes count from 0 but SQLite's markers from 1, so marker 0 is printed as ?1.
        o.marker = static_cast<int>(result_.values.size());
        result_.values.push_back(std::move(v));
        result_.markerTokens.push_back(at);
        result_.markerTypes.push_back(type);
        o.piece = Emit("?" + std::to_string(result_.values.size()));
    }

    void Parameter() {
        const Tok& tok = cur_.Next();
        std::string name = tok.text;
        Value v;
        if (name.rfind("@@", 0) == 0) {
            v = Global(name.substr(2));
        } else {
            auto it = vars_.find(name);
            if (it == vars_.end()) Raise(137, 15, "Must declare the variable '" + name + "'.");
            v = it->second;
        }
        Operand o;
        o.kind = Operand::kLiteral;
        o.stringish = v.kind == Value::kText;
        // The value comes from the session, not from the statement's tokens, so this flag keeps
        // the translation out of the cache.
        result_.variables = true;
        EmitValue(o, std::move(v), cur_.i - 1, std::nullopt);
        NoteOperand(o);
    }

    Value Global(std::string name) {
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (name == "version") return Value::Text(c_.Server().versionText);
        if (name == "trancount") return Value::Integer(c_.Trancount());
        if (name == "rowcount") return Value::Integer(c_.lastRowcount);
        if (name == "error") return Value::Integer(c_.lastError);
        if (name == "spid") return Value::Integer(c_.Number());
        if (name == "servername") return Value::Text(c_.Server().name);
        if (name == "textsize") return Value::Integer(c_.textsize);
        Raise(137, 15, "Must declare the variable '@@" + name + "'.");
    }

    // A column or literal next to a comparison gives the other side its encoding.
    void NoteOperand(const Operand& o) {
        itemHead_ = false;
        // The literal came first, as in '1999-01-01' < d, and was emitted before the type was
        // known. It is converted again from its token, and the result replaces either the bound
        // value or the printed piece.
        if (comparePending_ && left_.kind == Operand::kLiteral && o.kind == Operand::kColumn &&
            o.type) {
            Value v = StoreLiteral(c_, left_.literal, false, *o.type);
            if (left_.marker >= 0) {
                result_.values[static_cast<std::size_t>(left_.marker)] = std::move(v);
                result_.markerTypes[static_cast<std::size_t>(left_.marker)] = o.type;
            } else
                Top().pieces[left_.piece] = LiteralOf(v);
        }
        if (betweenLeft_ > 0) {
            if (--betweenLeft_ == 0) comparePending_ = false;
        } else {
            comparePending_ = false;
        }
        last_ = o;
        itemStart_ = false;
    }

    // True from an opening parenthesis or comma until the next operand has been noted.
    bool itemStart_ = false;

    void Op() {
        const Tok& tok = cur_.Next();
        const std::string& s = tok.text;
        if (s == "(") {
            ++depth_;
            calls_.push_back(false);
            // comparePending_ is left alone here, so in x = (5) the 5 still gets x's encoding.
            Emit("(");
            itemStart_ = true;
            last_ = {};
            return;
        }
        // Selects opened at this depth end here. They are popped before the parenthesis is
        // printed, so that their text lands inside it, and before depth_ drops, because the match
        // is on the current depth.
        if (s == ")") {
            while (blocks_.size() > 1 && Top().depth == depth_ && Top().select && depth_ > 0) Pop();
            if (inDepth_ == depth_) inDepth_ = -1;
            --depth_;
            if (depth_ < 0 || calls_.empty()) cur_.Syntax();
            // After a plain group last_ is kept, so (d) = '1999-01-01' still finds the column's
            // type.
            if (calls_.back()) last_ = {}; // a function's value has no column type
            calls_.pop_back();
            Emit(")");
            return;
        }
        if (s == ",") {
            if (valuesDepth_ == depth_) ++valuesItem_;
            if (blocks_.size() == 2 && Top().select && depth_ == Top().depth) {
                ++selectItem_;
                itemHead_ = true;
            }
            itemStart_ = true;
            last_ = {};
            comparePending_ = false;
            Emit(",");
            return;
        }
        if (s == "*=" || s == "=*") {
            OuterJoin(s == "*=");
            return;
        }
        static const std::set<std::string> kCompare = {"=",  "<>", "!=", "<", ">",
                                                       "<=", ">=", "!<", "!>"};
        if (kCompare.count(s)) {
            left_ = last_;
            comparePending_ = true;
            // SQLite has no !< or !>; not less than becomes >=, and not greater than becomes <=.
            Emit(s == "!=" ? "<>" : s == "!<" ? ">=" : s == "!>" ? "<=" : s);
            return;
        }
        if (s == "+") {
            const Tok& next = cur_.Peek();
            // SQLite's + is arithmetic, so strings need ||. It is chosen if the left operand is
            // known to be text or the next token is a string literal.
            bool strings = last_.stringish || next.kind == Tok::kString;
            Emit(strings ? "||" : "+");
            last_ = {};
            return;
        }
        if (s == ";") cur_.Syntax();
        if (s == "*" && last_.kind == Operand::kNone) {
            Emit("*");
            return;
        }
        Emit(s);
        if (s != "-") last_ = {};
    }

    // Reads the right-hand column itself and moves the condition from WHERE into the block's join
    // conditions. Both sides have to be columns.
    void OuterJoin(bool leftOuter) {
        if (last_.kind != Operand::kColumn) cur_.Syntax();
        std::string leftText = Top().pieces[last_.piece];
        // The left column is matched to its table by its printed prefix, so it must have been
        // written with a qualifier. The right one may be bare, since its table comes from Lookup.
        auto leftRef = RefOfPiece(leftText);
        std::vector<std::string> parts{cur_.Ident()};
        while (cur_.AcceptOp(".")) parts.push_back(cur_.Ident());
        std::string alias = parts.size() >= 2 ? parts[parts.size() - 2] : "";
        auto found = Lookup(alias, parts.back());
        if (!found || !leftRef) cur_.Syntax();
        std::string rightText =
            QuoteIdent(found->first->alias) + "." + QuoteIdent(found->second->name);
        // The operator's star is on the side whose rows are all kept. For a.id *= b.id the table
        // to be joined is b; for =* it is a.
        std::size_t inner = leftOuter ? IndexOf(found->first) : *leftRef;
        if (inner == SIZE_MAX) cur_.Syntax();
        Top().outer[inner].push_back(leftText + " = " + rightText);
        // The condition is replaced by a true one rather than deleted, so that the AND or WHERE
        // around it still has an operand.
        Top().pieces[last_.piece] = "1 = 1";
        last_ = {};
    }

    std::size_t IndexOf(const Ref* r) const {
        // Compares addresses, so a table found in an outer block has no index here and the caller
        // reports a syntax error.
        for (std::size_t k = 0; k < blocks_.back().refs.size(); ++k)
            if (&blocks_.back().refs[k] == r) return k;
        return SIZE_MAX;
    }

    std::optional<std::size_t> RefOfPiece(const std::string& columnText) const {
        for (std::size_t k = 0; k < blocks_.back().refs.size(); ++k) {
            std::string prefix = QuoteIdent(blocks_.back().refs[k].alias) + ".";
            if (columnText.rfind(prefix, 0) == 0) return k;
        }
        return std::nullopt;
    }

    // Joins the pieces with blanks and moves the outer-joined tables. From FROM a, b WHERE a.x *=
    // b.x, the comma and b are dropped from the list, giving FROM a LEFT JOIN b ON a.x = b.x WHERE
    // 1 = 1, with names quoted and aliased.
    std::string Render(Block& b) {
        std::set<std::size_t> removed;
        std::string joins;
        for (auto& [index, conds] : b.outer) {
            const Ref& r = b.refs[index];
            removed.insert(r.piece);
            // the comma that separates it from its neighbour
            if (r.piece > 0 && b.pieces[r.piece - 1] == ",")
                removed.insert(r.piece - 1);
            else if (r.piece + 1 < b.pieces.size() && b.pieces[r.piece + 1] == ",")
                removed.insert(r.piece + 1);
            joins += " LEFT JOIN " + r.text + " ON ";
            for (std::size_t k = 0; k < conds.size(); ++k) joins += (k ? " AND " : "") + conds[k];
        }
        std::string out;
        for (std::size_t k = 0; k < b.pieces.size(); ++k) {
            if (!removed.count(k)) {
                if (!out.empty()) out += ' ';
                out += b.pieces[k];
            }
            // This stands outside the test for removed pieces because the last table of the list
            // may itself be the one that was moved, and the joins must still be written at that
            // place.
            if (k + 1 == b.fromEnd && !joins.empty()) out += joins;
        }
        return out;
    }

    // Takes the block off the stack first, so that Emit adds its rendered text to the parent.
    void Pop() {
        Block b = std::move(blocks_.back());
        blocks_.pop_back();
        bool outermostSelect =
            blocks_.size() == 1 && statement_ == "SELECT" && !unioned_ && !cur_.Peek().Is("UNION");
        // The hidden rowid is added when a result row stands for one row of one user table.
        // DISTINCT and GROUP BY are excluded because an extra column would change or blur which
        // rows come out.
        if (rowid_ && outermostSelect && b.refs.size() == 1 && b.refs[0].object.type == "U " &&
            !b.distinct && !b.grouped && b.fromKeyword != SIZE_MAX && b.outer.empty()) {
            // Put in front of FROM, the rowid becomes the last column, so the positions of the
            // columns asked for do not move.
            b.pieces[b.fromKeyword] = ", " + QuoteIdent(b.refs[0].alias) + ".rowid FROM";
            result_.hiddenRowid = true;
            result_.table = b.refs[0].object.id;
        }
        std::string text = Render(b);
        Emit(text);
    }
};

} // namespace

Translation TranslateDml(Connection& c, const std::vector<Tok>& t,
                         const std::map<std::string, Value>& variables, bool rowid, bool markers) {
    return Translator(c, t, variables, rowid, markers).Run();
}

namespace {

// This goes by token kind alone, so a double-quoted name counts as a literal too. Its text is then
// missing from the shape, and the cache compares it through the entry's written list.
bool IsLiteral(const Tok& t) {
    return t.kind == Tok::kString || t.kind == Tok::kNumber || t.kind == Tok::kHex;
}

// The tokens of a statement with their literals' texts left out, and how its names are quoted.
std::string ShapeOf(const Connection& c, const std::vector<Tok>& t) {
    std::size_t size = 1;
    // Three characters per token are its kind, its quote flag and the closing NUL.
    for (const Tok& tok : t) size += 3 + (IsLiteral(tok) ? 0 : tok.text.size());
    std::string shape;
    shape.reserve(size);
    // The setting is part of the key because it decides whether "x" is a name or a string.
    shape += c.quotedIdentifier ? 'q' : '-';
    for (const Tok& tok : t) {
        shape += static_cast<char>('a' + tok.kind);
        shape += tok.doubleQuoted ? '"' : ' ';
        if (!IsLiteral(tok)) shape += tok.text;
        // The NUL marks where a token ends, so that neighbouring texts cannot run together into
        // the same key.
        shape += '\0';
    }
    return shape;
}

// SQLite changes this number when the schema changes, which makes translations built on older
// column types detectable.
std::int64_t SchemaVersion(Connection& c) {
    Stmt s(c.Statements(), c.Db(), "PRAGMA schema_version", c.Sybase());
    return s.Step() ? s.Integer(0) : 0;
}

} // namespace

// Reuses the translation of a query that differs only in its bound literals. A hit needs the same
// shape, the same schema version and the same text for literals that were written into the SQL.
// Equal shapes have the same tokens in the same places, so stored positions can index the new
// token list.
Translation TranslationCache::Translate(Connection& c, const std::vector<Tok>& t,
                                        const std::map<std::string, Value>& variables) {
    const std::string shape = ShapeOf(c, t);
    const std::int64_t schema = SchemaVersion(c);
    const auto found = entries_.find(shape);
    if (found != entries_.end() && found->second.schema == schema &&
        std::all_of(found->second.written.begin(), found->second.written.end(),
                    [&](const auto& w) { return t[w.first].text == w.second; })) {
        Translation tr = found->second.translation;
        // Values are converted afresh from the new tokens, so a bad date raises here as it would
        // in a full translation, and the connection's present date order applies.
        for (std::size_t i = 0; i < tr.values.size(); ++i) {
            const Tok& literal = t[tr.markerTokens[i]];
            tr.values[i] = tr.markerTypes[i] ? StoreLiteral(c, literal, false, *tr.markerTypes[i])
                                             : PlainLiteral(literal);
        }
        return tr;
    }
    Translation tr = TranslateDml(c, t, variables);
    if (tr.variables || tr.values.empty()) return tr; // only a query with markers repeats
    Entry entry{tr, schema, {}};
    // Literals without a marker, such as those in a select list or an index hint, are fixed in
    // this translation, so a later statement has to repeat them exactly.
    for (std::size_t i = 0; i < t.size(); ++i)
        if (IsLiteral(t[i]) &&
            std::find(tr.markerTokens.begin(), tr.markerTokens.end(), i) == tr.markerTokens.end())
            entry.written.emplace_back(i, t[i].text);
    // A full cache is emptied as a whole; there is no order of use to evict by.
    if (entries_.size() >= kCapacity) entries_.clear();
    // The shape may already have an entry that failed the checks above, and it must be replaced.
    // Two queries that differ in a written literal share a slot and displace each other.
    entries_.insert_or_assign(shape, std::move(entry));
    return tr;
}

// Shows the SQL with its bound values in a trailing comment, for example .. WHERE "a" = ?1 AND "b"
// = ?2 -- ?1 = 5, ?2 = 'x'. Without values it is the SQL alone.
std::string Translation::Text() const {
    std::string text = sql;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", ?" : " -- ?") + std::to_string(i + 1) + " = " + LiteralOf(values[i]);
    return text;
}

} // namespace sqlsim
