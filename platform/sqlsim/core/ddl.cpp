// CREATE and DROP of tables, views and indexes: checked against the dialect and version,
// written to the catalog and to SQLite in one savepoint by the caller.
#include "db.h"

#include <algorithm>
#include <set>
#include <strings.h>

namespace sqlsim {

void Cursor::syntax() const {
    const Tok& tok = peek();
    raise(156, 15,
          tok.kind == Tok::End ? std::string("Incorrect syntax near the end of the statement.")
                               : "Incorrect syntax near '" + tok.text + "'.");
}

std::vector<Tok> tokens_of(const std::string& text) {
    try {
        return tokenize(text);
    } catch (LexError& e) {
        raise(105, 15,
              "Unclosed quotation mark or bad character at " + std::to_string(e.pos) + ".");
    }
}

std::string Cursor::type_text() {
    std::string text = ident();
    if (peek().op("(")) {
        text += next().text;
        while (!peek().op(")")) {
            if (at_end()) syntax();
            text += next().text;
        }
        text += next().text;
    }
    return text;
}

QName parse_qname(Cursor& c) {
    std::vector<std::string> parts{c.ident()};
    while (c.peek().op(".")) {
        c.next();
        if (c.peek().op(".")) {
            parts.emplace_back();
            continue;
        }
        parts.push_back(c.ident());
    }
    if (parts.size() > 3) c.syntax();
    QName q;
    q.name = parts.back();
    if (parts.size() >= 2) q.owner = parts[parts.size() - 2];
    if (parts.size() == 3) q.db = parts[0];
    return q;
}

namespace {

struct ColumnDef {
    std::string name;
    SqlType type;
    bool nullable = true;
    std::string default_sql; // SQLite literal
};

struct KeyDef {
    enum Kind { Primary, Unique, Foreign } kind;
    std::string name;
    bool clustered;
    std::vector<std::string> columns;
    QName references;
    std::vector<std::string> ref_columns;
};

bool constraints_allowed(Connection& c) {
    return c.server().major_version() >= (c.sybase() ? 10 : 6);
}

std::vector<std::string> column_list(Cursor& cur) {
    cur.expect_op("(");
    std::vector<std::string> out{cur.ident()};
    cur.accept("ASC") || cur.accept("DESC");
    while (cur.accept_op(",")) {
        out.push_back(cur.ident());
        cur.accept("ASC") || cur.accept("DESC");
    }
    cur.expect_op(")");
    return out;
}

SqlType parse_column_type(Connection& c, Cursor& cur, int position) {
    std::string text = cur.type_text();
    auto type = parse_type(text, c.sybase());
    if (!type)
        raise(2715, 16,
              "Column or parameter #" + std::to_string(position) + ": Cannot find data type " +
                  text + ".");
    if ((type->token == TOK_CHAR || type->token == TOK_VARCHAR || type->token == TOK_BINARY ||
         type->token == TOK_VARBINARY) &&
        (type->length < 1 || type->length > 255))
        raise(131, 15,
              "The size (" + std::to_string(type->length) +
                  ") given to the column exceeds the maximum allowed (255).");
    if (type->is_decimal() && (type->precision < 1 || type->precision > (c.sybase() ? 38 : 28) ||
                               type->scale > type->precision))
        raise(2750, 16,
              "Column or parameter #" + std::to_string(position) + ": precision out of range.");
    return *type;
}

KeyDef parse_key(Connection& c, Cursor& cur, std::string name) {
    if (!constraints_allowed(c)) cur.syntax();
    KeyDef k{KeyDef::Primary, std::move(name), true, {}, {}, {}};
    if (cur.accept("PRIMARY")) {
        cur.expect("KEY");
    } else if (cur.accept("UNIQUE")) {
        k.kind = KeyDef::Unique;
        k.clustered = false;
    } else {
        cur.expect("FOREIGN");
        cur.expect("KEY");
        k.kind = KeyDef::Foreign;
    }
    if (cur.accept("NONCLUSTERED"))
        k.clustered = false;
    else if (cur.accept("CLUSTERED"))
        k.clustered = true;
    k.columns = column_list(cur);
    if (k.kind == KeyDef::Foreign) {
        cur.expect("REFERENCES");
        k.references = parse_qname(cur);
        if (cur.peek().op("(")) k.ref_columns = column_list(cur);
        if (cur.peek().is("ON")) cur.syntax(); // no cascading actions on these versions
    }
    return k;
}

std::string default_literal(Connection& c, Cursor& cur, const SqlType& type) {
    bool negative = cur.accept_op("-");
    const Tok& tok = cur.next();
    if (tok.is("NULL")) return "NULL";
    if (tok.kind != Tok::String && tok.kind != Tok::Number && tok.kind != Tok::Hex) cur.syntax();
    return literal_of(store_literal(c, tok, negative, type));
}

ColumnDef parse_column(Connection& c, Cursor& cur, int position, std::vector<KeyDef>& keys) {
    ColumnDef col;
    col.name = cur.ident();
    col.type = parse_column_type(c, cur, position);
    col.nullable = col.type.token != TOK_BIT && !col.type.is_timestamp();
    for (;;) {
        if (cur.accept("NULL")) {
            if (col.type.token == TOK_BIT)
                raise(4901, 16, "Column '" + col.name + "' of type bit cannot allow NULLs.");
            col.nullable = true;
        } else if (cur.peek().is("NOT")) {
            cur.next();
            cur.expect("NULL");
            col.nullable = false;
        } else if (cur.accept("DEFAULT")) {
            col.default_sql = default_literal(c, cur, col.type);
        } else if (cur.peek().is("CONSTRAINT") || cur.peek().is("PRIMARY") ||
                   cur.peek().is("UNIQUE")) {
            std::string name;
            if (cur.accept("CONSTRAINT")) name = cur.ident();
            if (!constraints_allowed(c)) cur.syntax();
            bool primary = cur.accept("PRIMARY");
            if (primary)
                cur.expect("KEY");
            else
                cur.expect("UNIQUE");
            keys.push_back(
                {primary ? KeyDef::Primary : KeyDef::Unique, name, primary, {col.name}, {}, {}});
        } else {
            return col;
        }
    }
}

std::string sqlite_column(const ColumnDef& col) {
    std::string out = quote_ident(col.name) + " " + declared_text(col.type);
    if (col.type.token == TOK_CHAR || col.type.token == TOK_VARCHAR) out += " COLLATE RTRIM";
    if (col.type.is_timestamp())
        out += " DEFAULT X'0000000000000000'";
    else if (!col.nullable)
        out += " NOT NULL";
    if (!col.default_sql.empty()) out += " DEFAULT " + col.default_sql;
    static const std::pair<int, const char*> kRanges[] = {
        {TOK_TINYINT, "0 AND 255"},
        {TOK_SMALLINT, "-32768 AND 32767"},
        {TOK_INT, "-2147483648 AND 2147483647"},
        {TOK_BIT, "0 AND 1"},
        {TOK_SMALLMONEY, "-2147483648 AND 2147483647"}};
    for (auto& [token, range] : kRanges)
        if (col.type.token == token)
            out += " CHECK (" + quote_ident(col.name) + " BETWEEN " + range + ")";
    return out;
}

int column_index(const std::vector<ColumnDef>& cols, const std::string& name) {
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (strcasecmp(cols[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i) + 1;
    return 0;
}

std::string limited(std::string name) {
    if (name.size() > 30) name.resize(30);
    return name;
}

void add_object(Connection& c, int id, int uid, const std::string& name, const char* type,
                const std::string& sqlite_name, int parent,
                const Value& view_text = Value::null()) {
    Stmt s(c.db(), "INSERT INTO _sim_object VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, id).bind(2, uid).bind(3, name).bind(4, std::string(type)).bind(5, clock_datetime());
    s.bind(6, sqlite_name).bind(7, view_text).bind(8, parent).step();
}

void add_index_row(Connection& c, int table, int indid, int status, const std::vector<int>& colids,
                   const std::string& name, const std::string& sqlite_name) {
    Stmt s(c.db(), "INSERT INTO _sim_index VALUES(?, ?, ?, ?, ?, ?)");
    s.bind(1, table).bind(2, indid).bind(3, status).bind(4,
                                                         static_cast<std::int64_t>(colids.size()));
    s.bind(5, name).bind(6, sqlite_name).step();
    Stmt k(c.db(), "INSERT INTO _sim_index_col VALUES(?, ?, ?, ?)");
    for (std::size_t i = 0; i < colids.size(); ++i) {
        k.bind(1, table)
            .bind(2, indid)
            .bind(3, static_cast<std::int64_t>(i + 1))
            .bind(4, colids[i])
            .step();
        sqlite3_reset(k.raw());
    }
}

int owner_for_create(Connection& c, const QName& q) {
    if (q.owner.empty() || c.server().same_name(q.owner, c.user())) return c.uid();
    if (c.uid() == 1) {
        int uid = uid_of(c.db(), q.owner, c.server().nocase);
        if (uid > 0) return uid;
    }
    raise(2760, 16,
          "Specified owner name '" + q.owner +
              "' either does not exist or you do not have permission to use it.");
}

void check_new_name(Connection& c, int uid, const std::string& name) {
    if (name.size() > 30)
        raise(103, 15, "The identifier that starts with '" + name.substr(0, 30) + "' is too long.");
    Stmt s(c.db(), std::string("SELECT 1 FROM _sim_object WHERE uid = ? AND name = ?") +
                       (c.server().nocase ? " COLLATE NOCASE" : ""));
    s.bind(1, uid).bind(2, name);
    if (s.step())
        raise(2714, 16, "There is already an object named '" + name + "' in the database.");
}

std::string user_name_of(Connection& c, int uid) {
    Stmt s(c.db(), "SELECT name FROM _sim_user WHERE uid = ?");
    s.bind(1, uid);
    return s.step() ? s.text(0) : std::string("dbo");
}

// Keeps the row timestamp and the text timestamps current.
void create_triggers(Connection& c, const std::string& table, int id,
                     const std::vector<ColumnDef>& cols) {
    std::string ts_col, text_ins, text_upd, del;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        std::string pos = std::to_string(i + 1);
        if (cols[i].type.is_timestamp()) ts_col = quote_ident(cols[i].name);
        if (!cols[i].type.is_text_or_image()) continue;
        std::string row = "INSERT OR REPLACE INTO _sim_textts VALUES(" + std::to_string(id) + ", " +
                          pos + ", NEW.rowid, _sim_next_ts());";
        text_ins += row;
        text_upd += "INSERT OR REPLACE INTO _sim_textts SELECT " + std::to_string(id) + ", " + pos +
                    ", NEW.rowid, _sim_next_ts() WHERE NEW." + quote_ident(cols[i].name) +
                    " IS NOT OLD." + quote_ident(cols[i].name) + ";";
    }
    std::string q = quote_ident(table);
    std::string stamp = ts_col.empty()
                            ? ""
                            : "UPDATE " + q + " SET " + ts_col +
                                  " = _sim_ts_bytes(_sim_next_ts()) WHERE rowid = NEW.rowid;";
    if (!text_ins.empty() || !stamp.empty()) {
        exec(c.db(), "CREATE TRIGGER " + quote_ident(table + "$ins") + " AFTER INSERT ON " + q +
                         " BEGIN " + stamp + text_ins + " END");
        exec(c.db(), "CREATE TRIGGER " + quote_ident(table + "$upd") + " AFTER UPDATE ON " + q +
                         " BEGIN " + stamp + text_upd + " END");
    }
    if (!text_ins.empty())
        exec(c.db(), "CREATE TRIGGER " + quote_ident(table + "$del") + " AFTER DELETE ON " + q +
                         " BEGIN DELETE FROM _sim_textts WHERE object = " + std::to_string(id) +
                         " AND row = OLD.rowid; END");
}

void write_columns(Connection& c, int id, const std::vector<ColumnDef>& cols,
                   const std::vector<int>& defaults) {
    Stmt s(c.db(), "INSERT INTO _sim_column VALUES(?, 0, ?, ?, ?, ?,"
                   " (SELECT usertype FROM _sim_type WHERE name = ?), ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const auto& t = cols[i].type;
        s.bind(1, id).bind(2, static_cast<std::int64_t>(i + 1)).bind(3, cols[i].nullable ? 8 : 0);
        s.bind(4, t.token).bind(5, t.length).bind(6, t.name).bind(7, defaults[i]);
        s.bind(8, cols[i].name).bind(9, t.precision).bind(10, t.scale).bind(11, declared_text(t));
        s.step();
        sqlite3_reset(s.raw());
    }
}

} // namespace

namespace {

// CREATE TABLE|VIEW [owner.]name, with the owner checked and the name free.
QName create_head(Connection& c, Cursor& cur, const char* what, int& uid) {
    cur.expect("CREATE");
    cur.expect(what);
    QName q = parse_qname(cur);
    uid = owner_for_create(c, q);
    check_new_name(c, uid, q.name);
    return q;
}

} // namespace

void run_create_table(Connection& c, const std::vector<Tok>& tokens) {
    Cursor cur{tokens};
    int uid = 0;
    QName q = create_head(c, cur, "TABLE", uid);
    std::vector<ColumnDef> cols;
    std::vector<KeyDef> keys;
    cur.expect_op("(");
    do {
        if (cur.peek().is("CONSTRAINT")) {
            cur.next();
            std::string name = cur.ident();
            keys.push_back(parse_key(c, cur, name));
        } else if (cur.peek().is("PRIMARY") || cur.peek().is("FOREIGN") ||
                   (cur.peek().is("UNIQUE") && cur.peek(1).op("("))) {
            keys.push_back(parse_key(c, cur, ""));
        } else {
            cols.push_back(parse_column(c, cur, static_cast<int>(cols.size()) + 1, keys));
            if (column_index(cols, cols.back().name) != static_cast<int>(cols.size()))
                raise(2705, 16,
                      "Column names in each table must be unique. Column name '" +
                          cols.back().name + "' is specified more than once.");
        }
    } while (cur.accept_op(","));
    cur.expect_op(")");
    if (!cur.at_end()) cur.syntax();
    if (cols.size() > 250) raise(1702, 16, "CREATE TABLE failed because column count exceeds 250.");

    int id = next_object_id(c.db());
    std::string owner = user_name_of(c, uid);
    std::string sqlite_name = owner + "." + q.name;
    std::vector<std::string> parts;
    for (auto& col : cols) parts.push_back(sqlite_column(col));
    std::vector<int> defaults(cols.size(), 0);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].default_sql.empty()) continue;
        defaults[i] = next_object_id(c.db());
        add_object(c, defaults[i], uid, limited("DF_" + q.name + "_" + cols[i].name), "D ", "", id);
    }
    add_object(c, id, uid, q.name, "U ", sqlite_name, 0);
    write_columns(c, id, cols, defaults);
    bool clustered = false;
    int next_indid = 2;
    for (auto& k : keys) {
        std::vector<int> colids;
        std::string list;
        for (auto& name : k.columns) {
            int pos = column_index(cols, name);
            if (!pos)
                raise(1911, 16, "Column name '" + name + "' does not exist in the target table.");
            colids.push_back(pos);
            list += (list.empty() ? "" : ", ") + quote_ident(cols[pos - 1].name);
        }
        int key_id = next_object_id(c.db());
        if (k.kind == KeyDef::Foreign) {
            auto ref = resolve_object(c, k.references.owner, k.references.name);
            if (!ref || (ref->type != "U " && ref->id != id))
                raise(1767, 16,
                      "Foreign key references invalid table '" + k.references.text() + "'.");
            std::vector<ColumnInfo> ref_cols;
            if (ref->id != id) ref_cols = columns_of(c, ref->id);
            std::vector<int> ref_ids;
            std::string ref_list;
            if (k.ref_columns.empty()) {
                Stmt pk(c.db(),
                        "SELECT colid FROM _sim_index_col x JOIN _sim_index i USING (id, indid)"
                        " WHERE x.id = ? AND i.status & 2048 ORDER BY position");
                pk.bind(1, ref->id);
                while (pk.step()) ref_ids.push_back(static_cast<int>(pk.integer(0)));
            } else {
                for (auto& name : k.ref_columns) {
                    auto it = std::find_if(ref_cols.begin(), ref_cols.end(), [&](auto& rc) {
                        return strcasecmp(rc.name.c_str(), name.c_str()) == 0;
                    });
                    if (it == ref_cols.end())
                        raise(1770, 16, "Foreign key references invalid column '" + name + "'.");
                    ref_ids.push_back(it->colid);
                }
            }
            if (ref_ids.size() != colids.size() || colids.size() > 16)
                raise(8139, 16,
                      "Number of referencing columns in foreign key differs from the number of "
                      "referenced columns.");
            for (int rid : ref_ids)
                ref_list += (ref_list.empty() ? "" : ", ") + quote_ident(ref_cols[rid - 1].name);
            parts.push_back("FOREIGN KEY (" + list + ") REFERENCES " +
                            quote_ident(ref->sqlite_name) + " (" + ref_list + ")");
            add_object(c, key_id, uid,
                       k.name.empty() ? limited("FK_" + q.name + "_" + std::to_string(key_id))
                                      : k.name,
                       "F ", "", id);
            std::string sql = "INSERT INTO _sim_reference (constid, fkeyid, rkeyid, keycnt";
            std::string values = ") VALUES (?, ?, ?, ?";
            for (std::size_t i = 0; i < colids.size(); ++i) {
                sql += ", fkey" + std::to_string(i + 1) + ", rkey" + std::to_string(i + 1);
                values += ", " + std::to_string(colids[i]) + ", " + std::to_string(ref_ids[i]);
            }
            Stmt r(c.db(), sql + values + ")");
            r.bind(1, key_id)
                .bind(2, id)
                .bind(3, ref->id)
                .bind(4, static_cast<std::int64_t>(colids.size()))
                .step();
            continue;
        }
        bool primary = k.kind == KeyDef::Primary;
        std::string name =
            k.name.empty()
                ? limited((primary ? "PK__" : "UQ__") + q.name + "__" + std::to_string(key_id))
                : k.name;
        parts.push_back((primary ? "PRIMARY KEY (" : "UNIQUE (") + list + ")");
        for (auto pos : colids)
            if (primary) cols[pos - 1].nullable = false;
        add_object(c, key_id, uid, name, "K ", "", id);
        bool cl = k.clustered && !clustered;
        clustered = clustered || cl;
        int status = 0x2 | (cl ? 0x10 : 0) | (primary ? 0x800 : 0x1000);
        add_index_row(c, id, cl ? 1 : next_indid++, status, colids, name, "");
    }
    if (!clustered) add_index_row(c, id, 0, 0, {}, q.name, "");
    if (std::any_of(cols.begin(), cols.end(),
                    [](auto& col) { return col.type.is_text_or_image(); }))
        add_index_row(c, id, 255, 0, {}, "t" + q.name, "");
    std::string ddl = "CREATE TABLE " + quote_ident(sqlite_name) + " (";
    for (std::size_t i = 0; i < parts.size(); ++i) ddl += (i ? ", " : "") + parts[i];
    exec(c.db(), ddl + ")", c.sybase());
    create_triggers(c, sqlite_name, id, cols);
}

void run_create_view(Connection& c, const std::vector<Tok>& tokens, const std::string& source) {
    Cursor cur{tokens};
    int uid = 0;
    QName q = create_head(c, cur, "VIEW", uid);
    cur.expect("AS");
    std::vector<Tok> select(tokens.begin() + static_cast<long>(cur.i), tokens.end());
    Translation tr = translate_dml(c, select, {});
    int id = next_object_id(c.db());
    std::string sqlite_name = user_name_of(c, uid) + "." + q.name;
    exec(c.db(), "CREATE VIEW " + quote_ident(sqlite_name) + " AS " + tr.sql, c.sybase());
    add_object(c, id, uid, q.name, "V ", sqlite_name, 0, Value::text(source));
    describe_view_columns(c.db(), id, sqlite_name, c.sybase());
}

void run_create_index(Connection& c, const std::vector<Tok>& tokens) {
    Cursor cur{tokens};
    cur.expect("CREATE");
    bool unique = cur.accept("UNIQUE");
    bool clustered = cur.accept("CLUSTERED");
    if (!clustered) cur.accept("NONCLUSTERED");
    cur.expect("INDEX");
    std::string name = cur.ident();
    cur.expect("ON");
    QName q = parse_qname(cur);
    std::vector<std::string> names = column_list(cur);
    if (!cur.at_end()) cur.syntax();
    auto table = resolve_object(c, q.owner, q.name);
    if (!table)
        raise(1906, 16,
              "Cannot create an index on table '" + q.text() +
                  "', because this table does not exist in database.");
    if (table->type != "U ")
        raise(1914, 16,
              "Cannot create index on object '" + q.text() + "' because it is not a user table.");
    Stmt dup(c.db(), "SELECT 1 FROM _sim_index WHERE id = ? AND name = ?");
    dup.bind(1, table->id).bind(2, name);
    if (dup.step())
        raise(1913, 16,
              "There is already an index on table '" + q.name + "' named '" + name + "'.");
    auto cols = columns_of(c, table->id);
    std::vector<int> colids;
    std::string list;
    int key_bytes = 0;
    for (auto& n : names) {
        auto it = std::find_if(cols.begin(), cols.end(), [&](auto& col) {
            return strcasecmp(col.name.c_str(), n.c_str()) == 0;
        });
        if (it == cols.end())
            raise(1911, 16, "Column name '" + n + "' does not exist in the target table.");
        if (it->type.is_text_or_image())
            raise(1919, 16,
                  "Column '" + n + "' is of type text or image and cannot be used in an index.");
        colids.push_back(it->colid);
        key_bytes += it->type.length;
        list += (list.empty() ? "" : ", ") + quote_ident(it->name);
    }
    if (key_bytes > 900) raise(1903, 16, "The index key is longer than 900 bytes.");
    Stmt has1(c.db(), "SELECT 1 FROM _sim_index WHERE id = ? AND indid = 1");
    has1.bind(1, table->id);
    if (clustered && has1.step())
        raise(1902, 16, "Cannot create more than one clustered index on table '" + q.name + "'.");
    int indid = 1;
    if (clustered) {
        Stmt heap(c.db(), "DELETE FROM _sim_index WHERE id = ? AND indid = 0");
        heap.bind(1, table->id).step();
    } else {
        Stmt next(c.db(),
                  "SELECT max(max(indid) + 1, 2) FROM _sim_index WHERE id = ? AND indid < 255");
        next.bind(1, table->id).step();
        indid = static_cast<int>(next.integer(0));
    }
    std::string sqlite_name = table->sqlite_name + "." + name;
    add_index_row(c, table->id, indid, (unique ? 0x2 : 0) | (clustered ? 0x10 : 0), colids, name,
                  sqlite_name);
    try {
        exec(c.db(), std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                         quote_ident(sqlite_name) + " ON " + quote_ident(table->sqlite_name) +
                         " (" + list + ")");
    } catch (ServerError& e) {
        if (e.msg.number == 2601 || e.msg.number == 2627)
            raise(1505, 14, "CREATE UNIQUE INDEX terminated because a duplicate key was found.");
        throw;
    }
}

namespace {

void drop_table(Connection& c, const QName& q, bool view) {
    auto obj = resolve_object(c, q.owner, q.name);
    const char* what = view ? "view" : "table";
    if (!obj)
        raise(3701, 11,
              std::string("Cannot drop the ") + what + " '" + q.text() +
                  "', because it does not exist in the system catalog.");
    if (obj->type == "S ") raise(3701, 11, "Cannot drop the system table '" + q.text() + "'.");
    if ((obj->type == "V ") != view)
        raise(3705, 16,
              std::string("Cannot use DROP ") + (view ? "VIEW" : "TABLE") + " with '" + q.text() +
                  "'.");
    Stmt refs(c.db(), "SELECT 1 FROM _sim_reference WHERE rkeyid = ?1 AND fkeyid <> ?1");
    refs.bind(1, obj->id);
    if (refs.step())
        raise(3726, 16,
              "Could not drop object '" + q.text() +
                  "' because it is referenced by a FOREIGN KEY constraint.");
    try {
        exec(c.db(),
             std::string("DROP ") + (view ? "VIEW " : "TABLE ") + quote_ident(obj->sqlite_name));
    } catch (ServerError& e) {
        if (e.client_error == -1)
            raise(3702, 16,
                  "Cannot drop the table '" + q.text() + "' because it is currently in use.");
        throw;
    }
    for (const char* sql :
         {"DELETE FROM _sim_object WHERE id = ?1 OR parent = ?1",
          "DELETE FROM _sim_column WHERE id = ?1", "DELETE FROM _sim_index WHERE id = ?1",
          "DELETE FROM _sim_index_col WHERE id = ?1",
          "DELETE FROM _sim_reference WHERE fkeyid = ?1",
          "DELETE FROM _sim_textts WHERE object = ?1"}) {
        Stmt s(c.db(), sql);
        s.bind(1, obj->id).step();
    }
}

void drop_index(Connection& c, Cursor& cur) {
    QName q = parse_qname(cur); // table.index or owner.table.index
    std::string index = q.name;
    QName table{"", q.db.empty() ? "" : q.db, q.owner};
    if (q.owner.empty()) cur.syntax();
    auto obj = resolve_object(c, table.owner, table.name);
    Stmt s(c.db(), "SELECT indid, status, sqlite_name FROM _sim_index WHERE id = ? AND name = ? "
                   "AND indid BETWEEN 1 AND 254");
    s.bind(1, obj ? obj->id : -1).bind(2, index);
    if (!obj || !s.step())
        raise(3701, 11,
              "Cannot drop the index '" + q.owner + "." + index +
                  "', because it does not exist in the system catalog.");
    if (s.integer(1) & 0x1800)
        raise(3723, 16,
              "An explicit DROP INDEX is not allowed on index '" + index +
                  "'. It is being used for constraint enforcement.");
    int indid = static_cast<int>(s.integer(0));
    exec(c.db(), "DROP INDEX " + quote_ident(s.text(2)));
    for (const char* sql : {"DELETE FROM _sim_index WHERE id = ? AND indid = ?",
                            "DELETE FROM _sim_index_col WHERE id = ? AND indid = ?"}) {
        Stmt d(c.db(), sql);
        d.bind(1, obj->id).bind(2, indid).step();
    }
    if (indid == 1) add_index_row(c, obj->id, 0, 0, {}, obj->name, "");
}

} // namespace

void run_drop(Connection& c, const std::vector<Tok>& tokens) {
    Cursor cur{tokens};
    cur.expect("DROP");
    if (cur.accept("INDEX")) {
        do drop_index(c, cur);
        while (cur.accept_op(","));
    } else {
        bool view = cur.accept("VIEW");
        if (!view) cur.expect("TABLE");
        do drop_table(c, parse_qname(cur), view);
        while (cur.accept_op(","));
    }
    if (!cur.at_end()) cur.syntax();
}

void run_rename(Connection& c, const std::string& from, const std::string& to) {
    auto tokens = tokens_of(from);
    Cursor cur{tokens};
    QName q = parse_qname(cur);
    auto obj = resolve_object(c, q.owner, q.name);
    if (!obj || obj->type != "U ")
        raise(15225, 11,
              "No item by the name of '" + from + "' could be found in the current database.");
    auto new_tokens = tokens_of(to);
    Cursor nc{new_tokens};
    QName nq = parse_qname(nc);
    check_new_name(c, obj->uid, nq.name);
    std::string sqlite_name = user_name_of(c, obj->uid) + "." + nq.name;
    exec(c.db(),
         "ALTER TABLE " + quote_ident(obj->sqlite_name) + " RENAME TO " + quote_ident(sqlite_name));
    Stmt s(c.db(), "UPDATE _sim_object SET name = ?, sqlite_name = ? WHERE id = ?");
    s.bind(1, nq.name).bind(2, sqlite_name).bind(3, obj->id).step();
}

} // namespace sqlsim
