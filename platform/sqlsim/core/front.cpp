// The T-SQL front end for queries and data changes: names resolved against the catalog, the
// dialect's forms rewritten (outer joins, hints, string +, CONVERT, date parts, globals,
// encoded literals), and SQLite text printed.
#include "db.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <strings.h>

namespace sqlsim {

std::string literal_of(const Value& v) {
    switch (v.kind) {
    case Value::Null:
        return "NULL";
    case Value::Int:
        return std::to_string(v.i);
    case Value::Real: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v.r);
        std::string s = buf;
        if (s.find_first_of(".eE") == std::string::npos) s += ".0";
        return s;
    }
    case Value::Text:
        return quote_string(v.s);
    case Value::Blob:
        return "X'" + hex_of(v.s) + "'";
    }
    return "NULL";
}

namespace {

std::string unhex(const std::string& digits) {
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Value number_value(const Tok& tok) {
    if (tok.text.find_first_of(".eE") == std::string::npos && tok.text.size() < 19)
        return Value::integer(std::stoll(tok.text));
    double d = std::strtod(tok.text.c_str(), nullptr);
    if (!std::isfinite(d))
        raise(168, 15,
              "The floating point value '" + tok.text +
                  "' is out of the range of computer representation (8 bytes).");
    return Value::real(d);
}

Value plain_literal(const Tok& tok) {
    switch (tok.kind) {
    case Tok::String:
        return Value::text(tok.text);
    case Tok::Hex:
        return Value::blob(unhex(tok.text));
    case Tok::Number:
        return number_value(tok);
    default:
        return Value::null();
    }
}

} // namespace

Value store_literal(Connection& c, const Tok& tok, bool negative, const SqlType& type) {
    Value plain = plain_literal(tok);
    auto sign = [&](Value v) {
        if (negative && v.kind == Value::Int) v.i = -v.i;
        if (negative && v.kind == Value::Real) v.r = -v.r;
        return v;
    };
    switch (type.token) {
    case TOK_DATETIME:
    case TOK_SMALLDATETIME: {
        if (tok.kind != Tok::String) break;
        auto stored = parse_datetime(tok.text, c.date_order);
        if (!stored) raise(241, 16, "Syntax error converting datetime from character string.");
        if (!datetime_in_range(*stored))
            raise(242, 16,
                  "The conversion of CHAR to DATETIME resulted in a DATETIME value out of range.");
        if (type.token == TOK_SMALLDATETIME) {
            *stored = round_to_minute(*stored);
            if (*stored < 0 || *stored >= days_from_civil(2079, 6, 7) * TICKS_PER_DAY)
                raise(296, 16,
                      "The conversion of char data type to smalldatetime data type resulted in an "
                      "out-of-range smalldatetime value.");
        }
        return Value::integer(*stored);
    }
    case TOK_MONEY:
    case TOK_SMALLMONEY: {
        if (tok.kind == Tok::Hex) break;
        auto scaled = parse_money((negative ? "-" : "") + tok.text);
        if (!scaled)
            raise(235, 16,
                  "Cannot convert CHAR value to MONEY. The CHAR value has incorrect syntax.");
        return Value::integer(*scaled);
    }
    case TOK_BINARY:
    case TOK_VARBINARY:
    case TOK_IMAGE:
        if (tok.kind == Tok::String && type.token != TOK_IMAGE)
            raise(257, 16,
                  "Implicit conversion from datatype 'varchar' to '" + type.name +
                      "' is not allowed. Use the CONVERT function to run this query.");
        break;
    case TOK_CHAR:
    case TOK_VARCHAR:
    case TOK_TEXT:
        if (tok.kind == Tok::Hex)
            raise(257, 16,
                  "Implicit conversion from datatype 'varbinary' to '" + type.name +
                      "' is not allowed. Use the CONVERT function to run this query.");
        if (type.token == TOK_VARCHAR &&
            tok.kind == Tok::String) { // stored without trailing blanks
            std::string text = tok.text;
            text.erase(text.find_last_not_of(' ') + 1);
            return Value::text(text);
        }
        break;
    default:
        if (tok.kind == Tok::String) {
            char* end = nullptr;
            double d = std::strtod(tok.text.c_str(), &end);
            if (tok.text.empty() || *end)
                raise(245, 16,
                      "Syntax error converting the varchar value '" + tok.text +
                          "' to a column of data type " + type.name + ".");
            return sign(Value::real(d));
        }
    }
    return sign(plain);
}

namespace {

const std::set<std::string> kKeywords = {
    "SELECT",   "FROM",    "WHERE",  "AND",   "OR",     "NOT",    "NULL",   "IS",     "IN",
    "LIKE",     "BETWEEN", "EXISTS", "ORDER", "BY",     "GROUP",  "HAVING", "ASC",    "DESC",
    "DISTINCT", "ALL",     "UNION",  "AS",    "ON",     "JOIN",   "LEFT",   "RIGHT",  "INNER",
    "OUTER",    "CROSS",   "INSERT", "INTO",  "VALUES", "UPDATE", "SET",    "DELETE", "CASE",
    "WHEN",     "THEN",    "ELSE",   "END",   "ESCAPE", "ANY",    "SOME"};

const std::set<std::string> kClauseEnd = {"WHERE", "GROUP",   "ORDER",  "HAVING", "UNION",
                                          "ON",    "SET",     "VALUES", "SELECT", "INTO",
                                          "FROM",  "COMPUTE", "FOR"};

bool keyword(const Tok& t) {
    if (t.kind != Tok::Ident) return false;
    std::string up = t.text;
    for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return kKeywords.count(up) > 0;
}

bool clause_end(const Tok& t) {
    if (t.kind != Tok::Ident) return false;
    std::string up = t.text;
    for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return kClauseEnd.count(up) > 0;
}

struct Ref {
    std::string alias;
    ObjectInfo object;
    std::vector<ColumnInfo> columns;
    std::size_t piece = 0;
    std::string text;
};

struct Operand {
    enum Kind { None, Column, Literal } kind = None;
    std::size_t piece = 0;
    std::optional<SqlType> type;
    Tok literal;
    bool stringish = false;
};

struct Block {
    int depth = 0;
    bool select = false;
    std::vector<std::string> pieces;
    std::vector<Ref> refs;
    std::size_t from_keyword = SIZE_MAX, from_end = 0;
    std::map<std::size_t, std::vector<std::string>> outer; // ref index -> ON conditions
    bool distinct = false, grouped = false;
};

struct Rename {
    const char* from;
    const char* to;
};

constexpr Rename kFunctions[] = {{"isnull", "ifnull"}, {"substring", "substr"}, {"len", "length"}};

class Translator {
public:
    Translator(Connection& c, const std::vector<Tok>& t, const std::map<std::string, Value>& vars)
        : c_(c), cur_{t}, vars_(vars) {}

    Translation run() {
        blocks_.push_back({});
        const Tok& first = cur_.peek();
        statement_ = first.text;
        for (auto& ch : statement_)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        while (!cur_.at_end()) step();
        if (depth_ != 0) cur_.syntax();
        while (blocks_.size() > 1) pop();
        result_.sql = render(blocks_.back());
        return result_;
    }

private:
    Connection& c_;
    Cursor cur_;
    const std::map<std::string, Value>& vars_;
    std::vector<Block> blocks_;
    int depth_ = 0;
    std::string statement_;
    Translation result_;
    Operand last_, left_;
    bool compare_pending_ = false;
    int between_left_ = 0;
    std::vector<SqlType> insert_types_;
    int values_depth_ = -1;
    std::size_t values_item_ = 0;
    bool unioned_ = false;
    int in_depth_ = -1;
    int select_item_ = 0;
    bool item_head_ = false;
    std::vector<bool> calls_; // per open parenthesis: a function call's
    std::optional<SqlType> in_type_;

    Block& top() { return blocks_.back(); }
    std::size_t emit(std::string s) {
        top().pieces.push_back(std::move(s));
        return top().pieces.size() - 1;
    }

    void step() {
        const Tok& tok = cur_.peek();
        if (tok.is("SELECT")) {
            Block b;
            b.depth = depth_;
            b.select = true;
            blocks_.push_back(b);
            cur_.next();
            emit("SELECT");
            if (blocks_.size() == 2) {
                select_item_ = 0;
                item_head_ = true;
            }
            if (cur_.accept("DISTINCT")) {
                top().distinct = true;
                emit("DISTINCT");
            } else if (cur_.accept("ALL")) {
                emit("ALL");
            }
            return;
        }
        if (tok.is("UNION")) {
            if (blocks_.size() > 1 && top().depth == depth_) pop();
            unioned_ = true;
            cur_.next();
            emit("UNION");
            if (cur_.accept("ALL")) emit("ALL");
            return;
        }
        if (tok.is("FROM") && (top().select || statement_ == "DELETE")) {
            cur_.next();
            top().from_keyword = emit("FROM");
            table_list(statement_ == "DELETE" && !top().select);
            return;
        }
        if (tok.is("JOIN")) {
            cur_.next();
            emit("JOIN");
            table_ref(false);
            return;
        }
        if ((tok.is("INSERT") || tok.is("UPDATE") || tok.is("DELETE")) && blocks_.size() == 1 &&
            cur_.i == 0) {
            data_change();
            return;
        }
        if (tok.is("GROUP")) top().grouped = true;
        if (tok.is("AND") && between_left_ > 0) {
            emit(upper(cur_.next().text));
            return;
        }
        if (tok.is("AND") || tok.is("OR") || tok.is("NOT") || tok.is("WHEN") || tok.is("THEN") ||
            tok.is("ELSE")) {
            last_ = {};
            compare_pending_ = false;
        }
        if (tok.is("BETWEEN") || tok.is("IN") || tok.is("LIKE")) {
            left_ = last_;
            compare_pending_ = tok.is("BETWEEN");
            between_left_ = tok.is("BETWEEN") ? 2 : 0;
            if (tok.is("IN") && cur_.peek(1).op("(") && left_.kind == Operand::Column) {
                in_type_ = left_.type;
                in_depth_ = depth_ + 1;
            }
            emit(upper(cur_.next().text));
            return;
        }
        if (tok.is("HOLDLOCK") || tok.is("NOLOCK")) {
            result_.holdlock = result_.holdlock || tok.is("HOLDLOCK");
            cur_.next();
            return;
        }
        switch (tok.kind) {
        case Tok::Ident:
        case Tok::QuotedIdent:
            identifier();
            return;
        case Tok::String:
            if (tok.double_quoted && c_.quoted_identifier) {
                identifier();
                return;
            }
            [[fallthrough]];
        case Tok::Number:
        case Tok::Hex:
            literal();
            return;
        case Tok::Param:
            parameter();
            return;
        case Tok::Op:
            op();
            return;
        case Tok::End:
            return;
        }
    }

    static std::string upper(std::string s) {
        for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }

    // ---- tables ----
    void table_list(bool target) {
        bool first = true;
        do {
            if (!first) emit(",");
            first = false;
            table_ref(target);
            while (cur_.peek().is("LEFT") || cur_.peek().is("RIGHT") || cur_.peek().is("INNER") ||
                   cur_.peek().is("CROSS") || cur_.peek().is("OUTER") || cur_.peek().is("JOIN")) {
                bool join = cur_.peek().is("JOIN");
                emit(upper(cur_.next().text));
                if (join) table_ref(false);
            }
        } while (cur_.accept_op(","));
        top().from_end = top().pieces.size();
    }

    void table_ref(bool target) {
        if (cur_.peek().op("(") || keyword(cur_.peek()) || clause_end(cur_.peek()))
            cur_.syntax(); // derived tables are not in this dialect
        QName q = parse_qname(cur_);
        if (!q.db.empty() && !c_.server().same_name(q.db, c_.database()))
            raise(208, 16, "Invalid object name '" + q.db + "." + q.text() + "'.");
        auto obj = resolve_object(c_, q.owner, q.name);
        if (!obj || obj->type == "P ") raise(208, 16, "Invalid object name '" + q.text() + "'.");
        Ref r;
        r.object = *obj;
        r.alias = q.name;
        const Tok& next = cur_.peek();
        if (cur_.accept("AS") || (next.kind == Tok::Ident && !keyword(next) && !clause_end(next) &&
                                  !next.is("HOLDLOCK") && !next.is("NOLOCK") && !next.is("NOT")))
            r.alias = cur_.ident();
        hints();
        r.columns = columns_of(c_, obj->id);
        r.text = quote_ident(obj->sqlite_name) + (target ? "" : " AS " + quote_ident(r.alias));
        r.piece = emit(r.text);
        result_.tables.push_back(obj->id);
        top().refs.push_back(std::move(r));
    }

    // HOLDLOCK, NOLOCK and index hints "(n)", "(INDEX = n)" after a table.
    void hints() {
        for (;;) {
            if (cur_.peek().is("HOLDLOCK") || cur_.peek().is("NOLOCK")) {
                result_.holdlock = result_.holdlock || cur_.peek().is("HOLDLOCK");
                cur_.next();
            } else if (cur_.peek().op("(") &&
                       (cur_.peek(1).kind == Tok::Number || cur_.peek(1).is("INDEX"))) {
                while (!cur_.peek().op(")")) {
                    if (cur_.at_end()) cur_.syntax();
                    cur_.next();
                }
                cur_.next();
            } else {
                return;
            }
        }
    }

    void data_change() {
        const Tok& verb = cur_.next();
        if (verb.is("INSERT")) {
            cur_.accept("INTO");
            emit("INSERT INTO");
            table_ref(true);
            auto& ref = top().refs.back();
            if (cur_.peek().op("(") && !cur_.peek(1).is("SELECT")) {
                cur_.next();
                std::string list = "(";
                do {
                    std::string name = cur_.ident();
                    auto col = find_column(ref, name);
                    if (!col) raise(207, 16, "Invalid column name '" + name + "'.");
                    insert_types_.push_back(col->type);
                    list += (list.size() > 1 ? ", " : "") + quote_ident(col->name);
                } while (cur_.accept_op(","));
                cur_.expect_op(")");
                emit(list + ")");
            } else {
                for (auto& col : ref.columns) insert_types_.push_back(col.type);
            }
            if (cur_.peek().is("VALUES")) {
                cur_.next();
                emit("VALUES");
                values_depth_ = depth_ + 1;
            }
        } else if (verb.is("UPDATE")) {
            emit("UPDATE");
            table_ref(true);
            auto& ref = top().refs.back();
            top().pieces.back() += " AS " + quote_ident(ref.alias);
        } else {
            emit("DELETE FROM");
            cur_.accept("FROM");
            table_ref(true);
            auto& ref = top().refs.back();
            top().pieces.back() += " AS " + quote_ident(ref.alias);
        }
    }

    // ---- expressions ----
    const ColumnInfo* find_column(const Ref& r, const std::string& name) const {
        for (auto& col : r.columns)
            if (strcasecmp(col.name.c_str(), name.c_str()) == 0) return &col;
        return nullptr;
    }

    // The table and column a reference names, innermost block first.
    std::optional<std::pair<const Ref*, const ColumnInfo*>> lookup(const std::string& alias,
                                                                   const std::string& name) const {
        for (auto b = blocks_.rbegin(); b != blocks_.rend(); ++b)
            for (auto& r : b->refs) {
                if (!alias.empty() && strcasecmp(r.alias.c_str(), alias.c_str()) != 0 &&
                    strcasecmp(r.object.name.c_str(), alias.c_str()) != 0)
                    continue;
                if (auto col = find_column(r, name)) return std::make_pair(&r, col);
            }
        return std::nullopt;
    }

    void identifier() {
        std::vector<std::string> parts{cur_.next().text};
        while (cur_.peek().op(".") &&
               (cur_.peek(1).kind == Tok::Ident || cur_.peek(1).kind == Tok::QuotedIdent)) {
            cur_.next();
            parts.push_back(cur_.next().text);
        }
        const Tok& head = cur_.t[cur_.i - 1];
        bool call = parts.size() == 1 && cur_.peek().op("(") && head.kind == Tok::Ident;
        if (parts.size() == 1 && keyword(head) &&
            !(call && (head.is("LEFT") || head.is("RIGHT")))) {
            emit(upper(parts[0]));
            last_ = {};
            return;
        }
        if (call) {
            function(parts[0]);
            return;
        }
        if (parts.size() > 3) cur_.syntax();
        std::string alias = parts.size() >= 2 ? parts[parts.size() - 2] : "";
        std::string name = parts.back();
        Operand o;
        o.kind = Operand::Column;
        std::string text = (alias.empty() ? "" : quote_ident(alias) + ".") + quote_ident(name);
        if (auto found = lookup(alias, name)) {
            o.type = found->second->type;
            o.stringish = o.type->token == TOK_CHAR || o.type->token == TOK_VARCHAR ||
                          o.type->token == TOK_TEXT;
            text = (alias.empty() ? "" : quote_ident(found->first->alias) + ".") +
                   quote_ident(found->second->name);
        }
        o.piece = emit(text);
        operand(o);
    }

    // The type of a select item that is one date or conversion call, for the describe.
    void hint(const std::string& function, const std::string& type) {
        bool head = item_head_ && blocks_.size() == 2 && top().select && depth_ == top().depth;
        if (!head) return;
        if (function == "dateadd" || function == "getdate")
            result_.item_types[select_item_] = *parse_type("datetime", false);
        if (function == "convert" && parse_type(type, c_.sybase()))
            result_.item_types[select_item_] = *parse_type(type, c_.sybase());
    }

    void function(const std::string& name) {
        std::string lower = name;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (auto& r : kFunctions)
            if (lower == r.from) lower = r.to;
        std::string type_text;
        if (lower == "convert" && cur_.peek(1).kind == Tok::Ident) type_text = cur_.peek(1).text;
        if (lower == "convert" && cur_.peek(2).op("(")) type_text += "(" + cur_.peek(3).text + ")";
        hint(lower, type_text);
        cur_.expect_op("(");
        ++depth_;
        calls_.push_back(true);
        compare_pending_ = false;
        between_left_ = 0;
        in_depth_ = -1;
        if (lower == "convert") {
            std::string type = cur_.type_text();
            if (!parse_type(type, c_.sybase()))
                raise(243, 16, "Type " + type + " is not a defined system type.");
            emit("_sim_convert(" + quote_string(type));
            last_ = {};
            return;
        }
        if (lower == "dateadd" || lower == "datediff" || lower == "datepart" ||
            lower == "datename") {
            std::string part = cur_.ident();
            emit(lower + "(" + quote_string(part));
            last_ = {};
            return;
        }
        emit(lower + "(");
        last_ = {};
    }

    void literal() {
        const Tok& tok = cur_.next();
        Operand o;
        o.kind = Operand::Literal;
        o.literal = tok;
        o.stringish = tok.kind == Tok::String;
        Value v = plain_literal(tok);
        std::optional<SqlType> target;
        if (compare_pending_ && left_.kind == Operand::Column && left_.type) target = left_.type;
        if (values_depth_ == depth_ && values_item_ < insert_types_.size() &&
            (cur_.peek().op(",") || cur_.peek().op(")")) && item_start_)
            target = insert_types_[values_item_];
        if (in_depth_ == depth_ && in_type_) target = in_type_;
        if (target) v = store_literal(c_, tok, false, *target);
        o.piece = emit(literal_of(v));
        operand(o);
    }

    void parameter() {
        const Tok& tok = cur_.next();
        std::string name = tok.text;
        Value v;
        if (name.rfind("@@", 0) == 0) {
            v = global(name.substr(2));
        } else {
            auto it = vars_.find(name);
            if (it == vars_.end()) raise(137, 15, "Must declare the variable '" + name + "'.");
            v = it->second;
        }
        Operand o;
        o.kind = Operand::Literal;
        o.stringish = v.kind == Value::Text;
        o.piece = emit(literal_of(v));
        operand(o);
    }

    Value global(std::string name) {
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (name == "version") return Value::text(c_.server().version_text);
        if (name == "trancount") return Value::integer(c_.trancount());
        if (name == "rowcount") return Value::integer(c_.last_rowcount);
        if (name == "error") return Value::integer(c_.last_error);
        if (name == "spid") return Value::integer(c_.number());
        if (name == "servername") return Value::text(c_.server().name);
        if (name == "textsize") return Value::integer(c_.textsize);
        raise(137, 15, "Must declare the variable '@@" + name + "'.");
    }

    // A column or literal next to a comparison gives the other side its encoding.
    void operand(const Operand& o) {
        item_head_ = false;
        if (compare_pending_ && left_.kind == Operand::Literal && o.kind == Operand::Column &&
            o.type) {
            Value v = store_literal(c_, left_.literal, false, *o.type);
            top().pieces[left_.piece] = literal_of(v);
        }
        if (between_left_ > 0) {
            if (--between_left_ == 0) compare_pending_ = false;
        } else {
            compare_pending_ = false;
        }
        last_ = o;
        item_start_ = false;
    }

    bool item_start_ = false;

    void op() {
        const Tok& tok = cur_.next();
        const std::string& s = tok.text;
        if (s == "(") {
            ++depth_;
            calls_.push_back(false);
            emit("(");
            item_start_ = true;
            last_ = {};
            return;
        }
        if (s == ")") {
            while (blocks_.size() > 1 && top().depth == depth_ && top().select && depth_ > 0) pop();
            if (in_depth_ == depth_) in_depth_ = -1;
            --depth_;
            if (depth_ < 0 || calls_.empty()) cur_.syntax();
            if (calls_.back()) last_ = {}; // a function's value has no column type
            calls_.pop_back();
            emit(")");
            return;
        }
        if (s == ",") {
            if (values_depth_ == depth_) ++values_item_;
            if (blocks_.size() == 2 && top().select && depth_ == top().depth) {
                ++select_item_;
                item_head_ = true;
            }
            item_start_ = true;
            last_ = {};
            compare_pending_ = false;
            emit(",");
            return;
        }
        if (s == "*=" || s == "=*") {
            outer_join(s == "*=");
            return;
        }
        static const std::set<std::string> kCompare = {"=",  "<>", "!=", "<", ">",
                                                       "<=", ">=", "!<", "!>"};
        if (kCompare.count(s)) {
            left_ = last_;
            compare_pending_ = true;
            emit(s == "!=" ? "<>" : s == "!<" ? ">=" : s == "!>" ? "<=" : s);
            return;
        }
        if (s == "+") {
            const Tok& next = cur_.peek();
            bool strings = last_.stringish || next.kind == Tok::String;
            emit(strings ? "||" : "+");
            last_ = {};
            return;
        }
        if (s == ";") cur_.syntax();
        if (s == "*" && last_.kind == Operand::None) {
            emit("*");
            return;
        }
        emit(s);
        if (s != "-") last_ = {};
    }

    void outer_join(bool left_outer) {
        if (last_.kind != Operand::Column) cur_.syntax();
        std::string left_text = top().pieces[last_.piece];
        auto left_ref = ref_of_piece(left_text);
        std::vector<std::string> parts{cur_.ident()};
        while (cur_.accept_op(".")) parts.push_back(cur_.ident());
        std::string alias = parts.size() >= 2 ? parts[parts.size() - 2] : "";
        auto found = lookup(alias, parts.back());
        if (!found || !left_ref) cur_.syntax();
        std::string right_text =
            quote_ident(found->first->alias) + "." + quote_ident(found->second->name);
        std::size_t inner = left_outer ? index_of(found->first) : *left_ref;
        if (inner == SIZE_MAX) cur_.syntax();
        top().outer[inner].push_back(left_text + " = " + right_text);
        top().pieces[last_.piece] = "1 = 1";
        last_ = {};
    }

    std::size_t index_of(const Ref* r) const {
        for (std::size_t k = 0; k < blocks_.back().refs.size(); ++k)
            if (&blocks_.back().refs[k] == r) return k;
        return SIZE_MAX;
    }

    std::optional<std::size_t> ref_of_piece(const std::string& column_text) const {
        for (std::size_t k = 0; k < blocks_.back().refs.size(); ++k) {
            std::string prefix = quote_ident(blocks_.back().refs[k].alias) + ".";
            if (column_text.rfind(prefix, 0) == 0) return k;
        }
        return std::nullopt;
    }

    std::string render(Block& b) {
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
            if (k + 1 == b.from_end && !joins.empty()) out += joins;
        }
        return out;
    }

    void pop() {
        Block b = std::move(blocks_.back());
        blocks_.pop_back();
        bool outermost_select =
            blocks_.size() == 1 && statement_ == "SELECT" && !unioned_ && !cur_.peek().is("UNION");
        if (outermost_select && b.refs.size() == 1 && b.refs[0].object.type == "U " &&
            !b.distinct && !b.grouped && b.from_keyword != SIZE_MAX && b.outer.empty()) {
            b.pieces[b.from_keyword] = ", " + quote_ident(b.refs[0].alias) + ".rowid FROM";
            result_.hidden_rowid = true;
            result_.table = b.refs[0].object.id;
        }
        std::string text = render(b);
        emit(text);
    }
};

} // namespace

Translation translate_dml(Connection& c, const std::vector<Tok>& t,
                          const std::map<std::string, Value>& variables) {
    return Translator(c, t, variables).run();
}

} // namespace sqlsim
