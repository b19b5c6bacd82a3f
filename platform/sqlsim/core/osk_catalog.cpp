// The Oskarine catalog in each database file: the simulator's tables, the RDB$ system
// relations over them (names blank-padded to 31 characters, BLOB columns holding real BLOB
// ids), the fixture procedures of version 4, and the DDL that writes it all.
#include <algorithm>
#include <set>

#include "db.h"
#include "oskarine.h"

namespace sqlsim::osk {

namespace {

std::string Pad(const std::string& column, int width = 31) {
    return "substr(" + column + " || '" + std::string(static_cast<std::size_t>(width), ' ') +
           "', 1, " + std::to_string(width) + ") COLLATE RTRIM";
}

struct SystemColumn {
    const char* name;
    const char* type;
    const char* select; // the expression over the simulator's table
};

struct SystemRelation {
    const char* name;
    int fromVersion;
    const char* from;
    std::vector<SystemColumn> columns;
};

constexpr const char* kName = "CHAR(31)";
constexpr const char* kShort = "SMALLINT";
constexpr const char* kBlr = "BLOB SUB_TYPE 2";

const std::vector<SystemRelation>& SystemRelations() {
    static const std::vector<SystemRelation> kRelations = {
        {"RDB$RELATIONS",
         3,
         "_sim_relation",
         {{"RDB$RELATION_NAME", kName, "name"},
          {"RDB$OWNER_NAME", kName, "owner"},
          {"RDB$SYSTEM_FLAG", kShort, "system"},
          {"RDB$VIEW_BLR", kBlr, "view_blr"},
          {"RDB$RELATION_ID", kShort, "id"}}},
        {"RDB$RELATION_FIELDS",
         3,
         "_sim_field",
         {{"RDB$FIELD_NAME", kName, "name"},
          {"RDB$RELATION_NAME", kName, "relation"},
          {"RDB$FIELD_SOURCE", kName, "source"},
          {"RDB$FIELD_POSITION", kShort, "position"},
          {"RDB$DEFAULT_VALUE", kBlr, "default_value"},
          {"RDB$NULL_FLAG", kShort, "null_flag"}}},
        {"RDB$FIELDS",
         3,
         "_sim_field_source",
         {{"RDB$FIELD_NAME", kName, "name"},
          {"RDB$FIELD_TYPE", kShort, "field_type"},
          {"RDB$FIELD_SUB_TYPE", kShort, "sub_type"},
          {"RDB$DIMENSIONS", kShort, "dimensions"},
          {"RDB$FIELD_LENGTH", kShort, "length"},
          {"RDB$FIELD_SCALE", kShort, "scale"},
          {"RDB$VALIDATION_BLR", kBlr, "validation_blr"},
          {"RDB$COMPUTED_BLR", kBlr, "computed_blr"},
          {"RDB$DEFAULT_VALUE", kBlr, "default_value"},
          {"RDB$CHARACTER_SET_ID", kShort, "charset"}}},
        {"RDB$INDICES",
         3,
         "_sim_index",
         {{"RDB$INDEX_NAME", kName, "name"},
          {"RDB$RELATION_NAME", kName, "relation"},
          {"RDB$INDEX_ID", kShort, "id"},
          {"RDB$UNIQUE_FLAG", kShort, "unique_flag"},
          {"RDB$INDEX_TYPE", kShort, "index_type"},
          {"RDB$SEGMENT_COUNT", kShort,
           "(SELECT count(*) FROM _sim_index_seg s WHERE s.index_name = _sim_index.name)"}}},
        {"RDB$INDEX_SEGMENTS",
         3,
         "_sim_index_seg",
         {{"RDB$INDEX_NAME", kName, "index_name"},
          {"RDB$FIELD_NAME", kName, "field"},
          {"RDB$FIELD_POSITION", kShort, "position"}}},
        {"RDB$RELATION_CONSTRAINTS",
         4,
         "_sim_rel_constraint",
         {{"RDB$CONSTRAINT_NAME", kName, "name"},
          {"RDB$CONSTRAINT_TYPE", "CHAR(11)", "type"},
          {"RDB$RELATION_NAME", kName, "relation"},
          {"RDB$INDEX_NAME", kName, "index_name"}}},
        {"RDB$REF_CONSTRAINTS",
         4,
         "_sim_ref_constraint",
         {{"RDB$CONSTRAINT_NAME", kName, "name"},
          {"RDB$CONST_NAME_UQ", kName, "unique_name"},
          {"RDB$UPDATE_RULE", "CHAR(11)", "update_rule"},
          {"RDB$DELETE_RULE", "CHAR(11)", "delete_rule"}}},
        {"RDB$PROCEDURES",
         4,
         "_sim_procedure",
         {{"RDB$PROCEDURE_NAME", kName, "name"}, {"RDB$PROCEDURE_ID", kShort, "id"}}},
        {"RDB$PROCEDURE_PARAMETERS",
         4,
         "_sim_proc_param",
         {{"RDB$PARAMETER_NAME", kName, "name"},
          {"RDB$PROCEDURE_NAME", kName, "procedure"},
          {"RDB$PARAMETER_NUMBER", kShort, "number"},
          {"RDB$PARAMETER_TYPE", kShort, "type"},
          {"RDB$FIELD_SOURCE", kName, "source"}}},
    };
    return kRelations;
}

std::int64_t Counter(sqlite3* db, const char* key) {
    Stmt up(db,
            std::string("UPDATE _sim_meta SET value = value + 1 WHERE key = '") + key +
                "' RETURNING value - 1",
            ThrowSqlite);
    up.Step();
    return up.Integer(0);
}

// A column as the catalog keeps it.
struct FieldDef {
    FieldDef(std::string n = {}, FieldType t = {}) : name(std::move(n)), type(std::move(t)) {}
    std::string name;
    FieldType type;
    bool notNull = false;
    std::string defaultText; // as written
    Value defaultValue;      // stored
    std::string computed;    // COMPUTED BY's expression, as written
};

// Writes a relation's field with a generated domain of its own; BLOB texts become BLOBs of
// the transaction (`t` null while the catalog is first written: system relations have none).
void AddField(sqlite3* db, Transaction* t, int version, const std::string& relation, int position,
              const FieldDef& f) {
    std::string source = "SIM$F_" + std::to_string(Counter(db, "next_field"));
    auto blob = [&](const std::string& text) -> Value {
        if (!t || text.empty()) return Value::Null();
        std::uint64_t id = t->CreateBlob();
        t->PutSegment(id, text);
        return Value::Blob(IdBytes(id));
    };
    // version 3 marks NOT NULL with an 8-byte validation expression of the field
    Value validation = version < 4 && f.notNull
                           ? blob(std::string("\x05\x3B\x3D\x2F\x00\x00\x4C\x4C", 8))
                           : Value::Null();
    Stmt src(db, "INSERT INTO _sim_field_source VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)",
             ThrowSqlite);
    src.Bind(1, source)
        .Bind(2, f.type.fieldType)
        .Bind(3, f.type.fieldType == 261 ? Value::Integer(f.type.subType) : Value::Null())
        .Bind(4, f.type.dimensions ? Value::Integer(f.type.dimensions) : Value::Null())
        .Bind(5, f.type.length)
        .Bind(6, f.type.scale)
        .Bind(7, validation)
        .Bind(8, blob(f.computed))
        .Bind(9, f.type.charset)
        .Step();
    Stmt field(db, "INSERT INTO _sim_field VALUES (?, ?, ?, ?, ?, ?, ?, ?)", ThrowSqlite);
    field.Bind(1, relation)
        .Bind(2, f.name)
        .Bind(3, position)
        .Bind(4, source)
        .Bind(5, blob(f.defaultText))
        .Bind(6, version >= 4 && f.notNull ? Value::Integer(1) : Value::Null())
        .Bind(7, f.type.text)
        .Bind(8, f.computed.empty() ? 0 : 1)
        .Step();
}

void AddRelation(sqlite3* db, const std::string& name, const std::string& owner, bool system,
                 const Value& viewBlr) {
    Stmt s(db, "INSERT INTO _sim_relation VALUES (?, ?, ?, ?, ?)", ThrowSqlite);
    s.Bind(1, Counter(db, "next_relation"))
        .Bind(2, name)
        .Bind(3, owner)
        .Bind(4, system ? 1 : 0)
        .Bind(5, viewBlr)
        .Step();
}

} // namespace

void CreateCatalog(sqlite3* db, int version) {
    Exec(
        db,
        "CREATE TABLE _sim_meta(key TEXT PRIMARY KEY, value INTEGER);"
        "INSERT INTO _sim_meta VALUES ('next_relation', 0), ('next_field', 1),"
        " ('next_index', 1), ('next_constraint', 1), ('next_procedure', 1);"
        "CREATE TABLE _sim_blob(id INTEGER, segment INTEGER, bytes BLOB, PRIMARY KEY(id, segment));"
        "CREATE TABLE _sim_relation(id INTEGER PRIMARY KEY, name TEXT UNIQUE, owner TEXT,"
        " system INTEGER, view_blr BLOB);"
        "CREATE TABLE _sim_field_source(name TEXT PRIMARY KEY, field_type INTEGER, sub_type "
        "INTEGER,"
        " dimensions INTEGER, length INTEGER, scale INTEGER, validation_blr BLOB, computed_blr "
        "BLOB,"
        " default_value BLOB, charset INTEGER);"
        "CREATE TABLE _sim_field(relation TEXT, name TEXT, position INTEGER, source TEXT,"
        " default_value BLOB, null_flag INTEGER, type_text TEXT, computed INTEGER,"
        " PRIMARY KEY(relation, name));"
        "CREATE TABLE _sim_index(name TEXT PRIMARY KEY, relation TEXT, id INTEGER, unique_flag"
        " INTEGER, index_type INTEGER, physical INTEGER);"
        "CREATE TABLE _sim_index_seg(index_name TEXT, field TEXT, position INTEGER);"
        "CREATE TABLE _sim_rel_constraint(name TEXT PRIMARY KEY, type TEXT, relation TEXT,"
        " index_name TEXT);"
        "CREATE TABLE _sim_ref_constraint(name TEXT PRIMARY KEY, unique_name TEXT, update_rule "
        "TEXT,"
        " delete_rule TEXT);"
        "CREATE TABLE _sim_procedure(name TEXT PRIMARY KEY, id INTEGER);"
        "CREATE TABLE _sim_proc_param(procedure TEXT, name TEXT, number INTEGER, type INTEGER,"
        " source TEXT);",
        ThrowSqlite);
    for (const auto& r : SystemRelations()) {
        if (version < r.fromVersion) continue;
        std::string list, select;
        int position = 0;
        for (const auto& c : r.columns) {
            if (version < 4 && std::string(c.name) == "RDB$NULL_FLAG") continue;
            list += (list.empty() ? "" : ", ") + QuoteIdent(c.name);
            std::string type = c.type;
            std::string expr = type.rfind("CHAR(", 0) == 0
                                   ? Pad(c.select, std::stoi(type.substr(5)))
                                   : std::string(c.select);
            select += (select.empty() ? "" : ", ") + expr;
            AddField(db, nullptr, version, r.name, position++, {c.name, ParseType(type)});
        }
        Exec(db,
             "CREATE VIEW " + QuoteIdent(r.name) + " (" + list + ") AS SELECT " + select +
                 " FROM " + r.from,
             ThrowSqlite);
        AddRelation(db, r.name, "SYSDBA", true, Value::Null());
    }
    Exec(db, "UPDATE _sim_meta SET value = 128 WHERE key = 'next_relation'", ThrowSqlite);
}

void SyncProcedures(sqlite3* db, const ServerDef& server, const std::string& database) {
    if (server.MajorVersion() < 4) return; // version 3 keeps no procedures
    for (const auto& p : server.procedures) {
        if (p.database != database) continue;
        std::string name = p.name;
        for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Stmt known(db, "SELECT 1 FROM _sim_procedure WHERE name = ?", ThrowSqlite);
        known.Bind(1, name);
        if (known.Step()) continue;
        Stmt add(db, "INSERT INTO _sim_procedure VALUES (?, ?)", ThrowSqlite);
        add.Bind(1, name).Bind(2, Counter(db, "next_procedure")).Step();
        int in = 0, out = 0;
        for (const auto& param : p.params) {
            std::string source = "SIM$P_" + std::to_string(Counter(db, "next_field"));
            FieldType type = ParseType(param.typeText);
            Stmt src(
                db,
                "INSERT INTO _sim_field_source VALUES (?, ?, ?, NULL, ?, ?, NULL, NULL, NULL, ?)",
                ThrowSqlite);
            src.Bind(1, source)
                .Bind(2, type.fieldType)
                .Bind(3, type.fieldType == 261 ? Value::Integer(type.subType) : Value::Null())
                .Bind(4, type.length)
                .Bind(5, type.scale)
                .Bind(6, type.charset)
                .Step();
            std::string pname = param.name;
            for (auto& c : pname)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            Stmt row(db, "INSERT INTO _sim_proc_param VALUES (?, ?, ?, ?, ?)", ThrowSqlite);
            row.Bind(1, name)
                .Bind(2, pname)
                .Bind(3, param.input ? in++ : out++)
                .Bind(4, param.input ? 0 : 1)
                .Bind(5, source)
                .Step();
        }
    }
}

// ---- DDL --------------------------------------------------------------------------------------

struct Ddl {
    Attachment& a;
    Transaction& t;
    ora::OraWalk w;
    sqlite3* db;
    int version;
    std::string src; // the statement's text

    Ddl(Attachment& attachment, Transaction& transaction, const std::vector<Tok>& tokens)
        : a(attachment), t(transaction), w{tokens}, db(transaction.Db()),
          version(attachment.Version()) {
        w.joins = true;
        w.longest = 31;
    }

    [[noreturn]] static void Metadata(const std::string& detail) {
        Fail(-607, "unsuccessful metadata update\n" + detail);
    }

    bool RelationExists(const std::string& name) {
        Stmt s(db, "SELECT 1 FROM _sim_relation WHERE name = ?", ThrowSqlite);
        s.Bind(1, name);
        return s.Step();
    }

    bool IndexExists(const std::string& name) {
        Stmt s(db, "SELECT 1 FROM _sim_index WHERE name = ?", ThrowSqlite);
        s.Bind(1, name);
        return s.Step();
    }

    std::vector<std::string> Names() {
        std::vector<std::string> out;
        w.ExpectOp("(");
        do out.push_back(w.Name());
        while (w.AcceptOp(","));
        w.ExpectOp(")");
        return out;
    }

    std::string Literal() {
        const Tok& tok = w.Peek();
        bool negative = tok.Op("-");
        if (negative) w.Next();
        const Tok& v = w.Next();
        if (v.kind == Tok::kString) return QuoteString(v.text);
        if (v.kind == Tok::kNumber) return (negative ? "-" : "") + v.text;
        if (v.Is("NULL") && !negative) return "NULL";
        Fail(-104, "Token unknown - " + v.text);
    }

    struct Key {
        std::string kind; // PRIMARY KEY, UNIQUE, FOREIGN KEY
        std::string name;
        std::vector<std::string> columns;
        std::string references;
        std::vector<std::string> refColumns;
        std::string updateRule = "RESTRICT", deleteRule = "RESTRICT";
    };

    std::string Rule() {
        if (w.Accept("CASCADE")) return "CASCADE";
        if (w.Accept("RESTRICT")) return "RESTRICT";
        if (w.Accept("NO")) {
            w.Expect("ACTION");
            return "NO ACTION";
        }
        w.Expect("SET");
        if (w.Accept("NULL")) return "SET NULL";
        w.Expect("DEFAULT");
        return "SET DEFAULT";
    }

    // PRIMARY KEY, UNIQUE or REFERENCES after a column, or the table forms with their lists.
    std::optional<Key> Constraint(const std::string& column) {
        Key k;
        if (w.Accept("CONSTRAINT")) k.name = w.Name();
        if (w.Accept("PRIMARY")) {
            w.Expect("KEY");
            k.kind = "PRIMARY KEY";
        } else if (w.Accept("UNIQUE")) {
            k.kind = "UNIQUE";
        } else if (w.Accept("FOREIGN")) {
            w.Expect("KEY");
            k.kind = "FOREIGN KEY";
        } else if (!column.empty() && w.Peek().Is("REFERENCES")) {
            k.kind = "FOREIGN KEY";
        } else {
            if (!k.name.empty()) Fail(-104, "Token unknown - " + w.Peek().text);
            return std::nullopt;
        }
        if (version < 4) Fail(-104, "Token unknown - " + k.kind); // no constraints on version 3
        k.columns = column.empty() ? Names() : std::vector<std::string>{column};
        if (k.kind == "FOREIGN KEY") {
            w.Expect("REFERENCES");
            k.references = w.Name();
            if (w.Peek().Op("(")) k.refColumns = Names();
            while (w.Accept("ON")) {
                bool update = w.Accept("UPDATE");
                if (!update) w.Expect("DELETE");
                (update ? k.updateRule : k.deleteRule) = Rule();
            }
        }
        return k;
    }

    static std::string List(const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : ", ") + QuoteIdent(n);
        return out;
    }

    static const char* Affinity(const FieldType& f) {
        switch (f.front.kind) {
        case ora::Kind::kNumber: // INT, not INTEGER: a key of one column is no rowid alias
            return f.front.scale > 0 ? "REAL" : "INT";
        case ora::Kind::kFloat:
            return "REAL";
        case ora::Kind::kChar:
        case ora::Kind::kVarchar:
            return "TEXT";
        case ora::Kind::kDate:
            return "INT";
        default:
            return "BLOB";
        }
    }

    std::string NewIndexName(const char* prefix) {
        return prefix + std::to_string(Counter(db, "next_index"));
    }

    void AddIndexRows(const std::string& name, const std::string& relation, bool unique,
                      bool descending, const std::vector<std::string>& columns, bool physical) {
        Stmt next(db, "SELECT coalesce(max(id), 0) + 1 FROM _sim_index WHERE relation = ?",
                  ThrowSqlite);
        next.Bind(1, relation).Step();
        Stmt x(db, "INSERT INTO _sim_index VALUES (?, ?, ?, ?, ?, ?)", ThrowSqlite);
        x.Bind(1, name)
            .Bind(2, relation)
            .Bind(3, next.Integer(0))
            .Bind(4, unique ? 1 : 0)
            .Bind(5, descending ? 1 : 0)
            .Bind(6, physical ? 1 : 0)
            .Step();
        Stmt seg(db, "INSERT INTO _sim_index_seg VALUES (?, ?, ?)", ThrowSqlite);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            seg.Bind(1, name).Bind(2, columns[k]).Bind(3, static_cast<std::int64_t>(k)).Step();
            sqlite3_reset(seg.Raw());
        }
    }

    // The key constraint of a table over exactly these columns (any order kept as given).
    std::optional<std::string> KeyOver(const std::string& relation,
                                       const std::vector<std::string>& columns) {
        Stmt s(db,
               "SELECT c.name, c.index_name FROM _sim_rel_constraint c WHERE c.relation = ? AND "
               "c.type IN ('PRIMARY KEY', 'UNIQUE') ORDER BY c.type",
               ThrowSqlite);
        s.Bind(1, relation);
        while (s.Step()) {
            std::vector<std::string> cols;
            Stmt seg(db, "SELECT field FROM _sim_index_seg WHERE index_name = ? ORDER BY position",
                     ThrowSqlite);
            seg.Bind(1, s.Text(1));
            while (seg.Step()) cols.push_back(seg.Text(0));
            if (cols == columns || (columns.empty() && s.Text(0).size())) {
                if (columns.empty() && cols.empty()) continue;
                return s.Text(0);
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> KeyColumns(const std::string& constraint) {
        std::vector<std::string> cols;
        Stmt seg(
            db,
            "SELECT s.field FROM _sim_index_seg s JOIN _sim_rel_constraint c ON c.index_name = "
            "s.index_name WHERE c.name = ? ORDER BY s.position",
            ThrowSqlite);
        seg.Bind(1, constraint);
        while (seg.Step()) cols.push_back(seg.Text(0));
        return cols;
    }

    void CreateTable() {
        std::string name = w.Name();
        if (RelationExists(name)) Metadata("Table " + name + " already exists");
        std::vector<FieldDef> fields;
        std::vector<Key> keys;
        w.ExpectOp("(");
        do {
            if (auto k = Constraint("")) {
                keys.push_back(*k);
                continue;
            }
            FieldDef f;
            f.name = w.Name();
            for (const auto& other : fields)
                if (other.name == f.name) Metadata("Column " + f.name + " is defined twice");
            if (w.Accept("COMPUTED")) {
                w.Accept("BY");
                std::size_t start = w.Peek().pos;
                w.ExpectOp("(");
                int depth = 1;
                while (depth > 0 && !w.AtEnd()) {
                    const Tok& tok = w.Next();
                    depth += tok.Op("(") ? 1 : tok.Op(")") ? -1 : 0;
                }
                if (depth) Fail(-104, "Unexpected end of command");
                std::size_t end = w.t[w.i - 1].pos + 1;
                f.computed = src.substr(start, end - start);
                fields.push_back(f);
                continue;
            }
            std::size_t at = w.i;
            f.type = ParseType(w.t, at);
            w.i = at;
            for (;;) {
                if (w.Accept("DEFAULT")) {
                    std::size_t start = w.Peek().pos;
                    std::string literal = Literal();
                    f.defaultText = src.substr(start, w.Peek().pos - start);
                    f.defaultText.erase(f.defaultText.find_last_not_of(" \t\r\n") + 1);
                    if (literal != "NULL") {
                        Value raw = w.t[w.i - 1].kind == Tok::kString
                                        ? Value::Text(w.t[w.i - 1].text)
                                        : Value::Real(std::stod(literal));
                        f.defaultValue = Store(raw, f.type, nullptr);
                    }
                } else if (w.Accept("NOT")) {
                    w.Expect("NULL");
                    f.notNull = true;
                } else if (auto k = Constraint(f.name)) {
                    keys.push_back(*k);
                } else {
                    break;
                }
            }
            fields.push_back(f);
        } while (w.AcceptOp(","));
        w.ExpectOp(")");
        w.End();
        if (fields.empty()) Fail(-104, "Unexpected end of command");

        std::vector<std::string> parts;
        for (const auto& f : fields) {
            if (!f.computed.empty()) continue;
            std::string part = QuoteIdent(f.name) + " " + Affinity(f.type);
            if (f.type.front.kind == ora::Kind::kChar) part += " COLLATE RTRIM";
            if (f.notNull) part += " NOT NULL";
            if (f.defaultValue.kind != Value::kNull)
                part += " DEFAULT " + LiteralOf(f.defaultValue);
            parts.push_back(part);
        }
        bool primary = false;
        for (auto& k : keys) {
            for (const auto& c : k.columns) {
                auto it = std::find_if(fields.begin(), fields.end(),
                                       [&](const FieldDef& f) { return f.name == c; });
                if (it == fields.end() || !it->computed.empty())
                    Metadata("Column " + c + " is not defined in table " + name);
                if (k.kind == "PRIMARY KEY" && !it->notNull)
                    Metadata("Column: " + c +
                             " not defined as NOT NULL - cannot be used in "
                             "PRIMARY KEY constraint definition");
            }
            if (k.kind == "PRIMARY KEY") {
                if (primary) Metadata("Attempt to define a second PRIMARY KEY for the same table");
                primary = true;
            }
            if (k.kind != "FOREIGN KEY") {
                parts.push_back((k.kind == "PRIMARY KEY" ? "PRIMARY KEY (" : "UNIQUE (") +
                                List(k.columns) + ")");
                continue;
            }
            bool self = k.references == name;
            if (!self && !RelationExists(k.references))
                Metadata("Table " + k.references + " does not exist");
            if (k.refColumns.empty()) {
                for (const auto& other : keys)
                    if (self && other.kind == "PRIMARY KEY") k.refColumns = other.columns;
                if (!self) {
                    Stmt pk(db,
                            "SELECT name FROM _sim_rel_constraint WHERE relation = ? AND type = "
                            "'PRIMARY KEY'",
                            ThrowSqlite);
                    pk.Bind(1, k.references);
                    if (pk.Step()) k.refColumns = KeyColumns(pk.Text(0));
                }
            }
            bool matched = false;
            if (self) {
                for (const auto& other : keys)
                    matched =
                        matched || (other.kind != "FOREIGN KEY" && other.columns == k.refColumns);
            } else {
                matched = KeyOver(k.references, k.refColumns).has_value();
            }
            if (!matched || k.refColumns.size() != k.columns.size())
                Metadata("could not find UNIQUE or PRIMARY KEY constraint in table " +
                         k.references + " with specified columns");
            auto action = [](const std::string& rule) {
                return rule == "RESTRICT" ? std::string("NO ACTION") : rule;
            };
            parts.push_back("FOREIGN KEY (" + List(k.columns) + ") REFERENCES " +
                            QuoteIdent(k.references) + " (" + List(k.refColumns) + ") ON UPDATE " +
                            action(k.updateRule) + " ON DELETE " + action(k.deleteRule));
        }
        std::string sql = "CREATE TABLE " + QuoteIdent(name) + " (";
        for (std::size_t k = 0; k < parts.size(); ++k) sql += (k ? ", " : "") + parts[k];
        try {
            Exec(db, sql + ")", ThrowSqlite);
        } catch (Error& e) {
            if (SqlCodeOf(e.number) == -104) Metadata("Table " + name + " cannot be created");
            throw;
        }
        AddRelation(db, name, a.User(), false, Value::Null());
        int position = 0;
        for (const auto& f : fields)
            if (f.computed.empty()) AddField(db, &t, version, name, position++, f);
        for (auto f : fields) { // a computed column is typed by its expression over the others
            if (f.computed.empty()) continue;
            a.bare_ = true;
            a.resolving_ = db;
            ora::Parsed p;
            try {
                p = ora::ParseStatement(a, "SELECT " + f.computed + " FROM " + QuoteIdent(name),
                                        false);
            } catch (...) {
                a.bare_ = false;
                throw;
            }
            a.bare_ = false;
            std::string expr = p.sql.substr(7, p.sql.rfind(" FROM ") - 7);
            f.type = TypeOf(p.columns[0].type);
            Exec(db,
                 "ALTER TABLE " + QuoteIdent(name) + " ADD COLUMN " + QuoteIdent(f.name) +
                     " GENERATED ALWAYS AS (" + expr + ") VIRTUAL",
                 ThrowSqlite);
            AddField(db, &t, version, name, position++, f);
        }
        // the fields keep the declared order: computed ones were written last
        for (std::size_t k = 0; k < fields.size(); ++k) {
            Stmt up(db, "UPDATE _sim_field SET position = ? WHERE relation = ? AND name = ?",
                    ThrowSqlite);
            up.Bind(1, static_cast<std::int64_t>(k)).Bind(2, name).Bind(3, fields[k].name).Step();
        }
        for (const auto& k : keys) { // each key constraint has an index of its own
            std::string constraint =
                k.name.empty() ? "INTEG_" + std::to_string(Counter(db, "next_constraint")) : k.name;
            Stmt known(db, "SELECT 1 FROM _sim_rel_constraint WHERE name = ?", ThrowSqlite);
            known.Bind(1, constraint);
            if (known.Step()) Metadata("Constraint " + constraint + " already exists");
            std::string index = k.kind == "PRIMARY KEY"   ? NewIndexName("RDB$PRIMARY")
                                : k.kind == "FOREIGN KEY" ? NewIndexName("RDB$FOREIGN")
                                                          : NewIndexName("RDB$");
            AddIndexRows(index, name, k.kind != "FOREIGN KEY", false, k.columns, false);
            Stmt c(db, "INSERT INTO _sim_rel_constraint VALUES (?, ?, ?, ?)", ThrowSqlite);
            c.Bind(1, constraint).Bind(2, k.kind).Bind(3, name).Bind(4, index).Step();
            if (k.kind != "FOREIGN KEY") continue;
            std::string unique;
            if (k.references == name) {
                Stmt s(
                    db,
                    "SELECT c.name FROM _sim_rel_constraint c WHERE c.relation = ? AND c.type <> "
                    "'FOREIGN KEY'",
                    ThrowSqlite);
                s.Bind(1, name);
                while (s.Step())
                    if (KeyColumns(s.Text(0)) == k.refColumns) unique = s.Text(0);
            } else {
                unique = *KeyOver(k.references, k.refColumns);
            }
            Stmt r(db, "INSERT INTO _sim_ref_constraint VALUES (?, ?, ?, ?)", ThrowSqlite);
            r.Bind(1, constraint)
                .Bind(2, unique)
                .Bind(3, k.updateRule)
                .Bind(4, k.deleteRule)
                .Step();
        }
    }

    void CreateIndex(bool unique) {
        bool descending = false;
        if (w.Accept("DESC") || w.Accept("DESCENDING"))
            descending = true;
        else if (!w.Accept("ASC"))
            w.Accept("ASCENDING");
        w.Expect("INDEX");
        std::string name = w.Name();
        w.Expect("ON");
        std::string table = w.Name();
        std::vector<std::string> columns = Names();
        w.End();
        if (IndexExists(name)) Metadata("Index " + name + " already exists");
        if (!RelationExists(table)) Metadata("Table " + table + " does not exist");
        for (const auto& c : columns) {
            Stmt f(db, "SELECT type_text, computed FROM _sim_field WHERE relation = ? AND name = ?",
                   ThrowSqlite);
            f.Bind(1, table).Bind(2, c);
            if (!f.Step()) Metadata("Unknown columns in index " + name);
            if (f.Integer(1) || ParseType(f.Text(0)).fieldType == 261 ||
                ParseType(f.Text(0)).dimensions)
                Metadata("attempt to index BLOB column in INDEX " + name);
        }
        std::string keys;
        for (const auto& c : columns)
            keys += (keys.empty() ? "" : ", ") + QuoteIdent(c) + (descending ? " DESC" : "");
        Exec(db,
             std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + QuoteIdent(name) +
                 " ON " + QuoteIdent(table) + " (" + keys + ")",
             ThrowSqlite);
        AddIndexRows(name, table, unique, descending, columns, true);
    }

    void DropIndex() {
        std::string name = w.Name();
        w.End();
        {
            Stmt s(db, "SELECT physical FROM _sim_index WHERE name = ?", ThrowSqlite);
            s.Bind(1, name);
            if (!s.Step()) Metadata("Index " + name + " does not exist");
            if (!s.Integer(0)) Metadata("Cannot delete index used by an Integrity Constraint");
        } // no statement of the connection may be running while the schema changes
        Exec(db, "DROP INDEX " + QuoteIdent(name), ThrowSqlite);
        for (const char* sql : {"DELETE FROM _sim_index WHERE name = ?",
                                "DELETE FROM _sim_index_seg WHERE index_name = ?"}) {
            Stmt d(db, sql, ThrowSqlite);
            d.Bind(1, name).Step();
        }
    }

    void DropRelation(bool view) {
        std::string name = w.Name();
        w.End();
        {
            Stmt s(db, "SELECT system, view_blr IS NOT NULL FROM _sim_relation WHERE name = ?",
                   ThrowSqlite);
            s.Bind(1, name);
            if (!s.Step() || s.Integer(1) != (view ? 1 : 0))
                Metadata(std::string(view ? "View " : "Table ") + name + " does not exist");
            if (s.Integer(0)) Metadata("Cannot drop system relation " + name);
            Stmt used(db,
                      "SELECT 1 FROM _sim_ref_constraint r JOIN _sim_rel_constraint k ON k.name = "
                      "r.unique_name JOIN _sim_rel_constraint f ON f.name = r.name WHERE "
                      "k.relation = ?1 AND f.relation <> ?1",
                      ThrowSqlite);
            used.Bind(1, name);
            if (used.Step())
                Metadata("Cannot delete PRIMARY KEY being used in FOREIGN KEY definition");
        } // no statement of the connection may be running while the schema changes
        Exec(db, std::string(view ? "DROP VIEW " : "DROP TABLE ") + QuoteIdent(name), ThrowSqlite);
        for (const char* sql :
             {"DELETE FROM _sim_relation WHERE name = ?1",
              "DELETE FROM _sim_field_source WHERE name IN (SELECT source FROM _sim_field WHERE "
              "relation = ?1)",
              "DELETE FROM _sim_field WHERE relation = ?1",
              "DELETE FROM _sim_index_seg WHERE index_name IN (SELECT name FROM _sim_index WHERE "
              "relation = ?1)",
              "DELETE FROM _sim_index WHERE relation = ?1",
              "DELETE FROM _sim_ref_constraint WHERE name IN (SELECT name FROM _sim_rel_constraint "
              "WHERE relation = ?1)",
              "DELETE FROM _sim_rel_constraint WHERE relation = ?1"}) {
            Stmt d(db, sql, ThrowSqlite);
            d.Bind(1, name).Step();
        }
    }

    void CreateView() {
        std::string name = w.Name();
        std::vector<std::string> names;
        if (w.Peek().Op("(")) names = Names();
        w.Expect("AS");
        std::size_t at = w.Peek().pos;
        std::string source = src.substr(at);
        if (RelationExists(name)) Metadata("Table " + name + " already exists");
        a.resolving_ = db;
        ora::Parsed select = ora::ParseStatement(a, source, false);
        if (select.statement != ora::Statement::kSelect) Fail(-104, "Token unknown - " + source);
        if (!select.placeholders.empty()) Fail(-104, "Token unknown - ?");
        if (!names.empty() && names.size() != select.columns.size())
            Metadata("number of columns does not match select list");
        std::vector<ora::Column> cols = select.columns;
        for (std::size_t k = 0; k < names.size(); ++k) cols[k].name = names[k];
        std::string list;
        for (const auto& c : cols) list += (list.empty() ? "" : ", ") + QuoteIdent(c.name);
        Exec(db, "CREATE VIEW " + QuoteIdent(name) + " (" + list + ") AS " + select.sql,
             ThrowSqlite);
        std::uint64_t id = t.CreateBlob();
        t.PutSegment(id, source);
        AddRelation(db, name, a.User(), false, Value::Blob(IdBytes(id)));
        for (std::size_t k = 0; k < cols.size(); ++k)
            AddField(db, &t, version, name, static_cast<int>(k),
                     {cols[k].name, TypeOf(cols[k].type)});
    }

    void Run() {
        if (w.Accept("CREATE")) {
            if (w.Accept("TABLE")) return CreateTable();
            if (w.Accept("VIEW")) return CreateView();
            bool unique = w.Accept("UNIQUE");
            return CreateIndex(unique);
        }
        w.Expect("DROP");
        if (w.Accept("INDEX")) return DropIndex();
        if (w.Accept("VIEW")) return DropRelation(true);
        w.Expect("TABLE");
        DropRelation(false);
    }
};

void RunDdl(Attachment& a, Transaction& t, const ora::Parsed& parsed) {
    Ddl d(a, t, parsed.tokens);
    d.src = parsed.source;
    d.Run();
}

} // namespace sqlsim::osk
