// The Oracle catalog in each database file, the dictionary views over it (the all_ and dba_
// forms in SYS, with public synonyms), and the DDL that writes it.
#include <algorithm>
#include <cstring>
#include <set>

#include "db.h"
#include "oracle.h"

namespace sqlsim::ora {

namespace {

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string After(const std::string& text, const char* marker) {
    std::size_t at = text.find(marker);
    return at == std::string::npos ? text : text.substr(at + std::strlen(marker));
}

} // namespace

// SQLite's outcomes as the server's errors.
void ThrowOracle(sqlite3* db, int rc) {
    (void)rc;
    std::string msg = sqlite3_errmsg(db);
    int ext = sqlite3_extended_errcode(db);
    if (msg.rfind("sqlsim:", 0) == 0) { // raised inside a registered function
        std::size_t colon = msg.find(':', 7);
        Fail(std::atoi(msg.c_str() + 7), colon == std::string::npos ? msg : msg.substr(colon + 1));
    }
    switch (ext) {
    case SQLITE_CONSTRAINT_NOTNULL: {
        std::string col = After(msg, "failed: ");
        std::size_t dot = col.rfind('.');
        Fail(1400, "mandatory (NOT NULL) column is missing or NULL during insert (" +
                       col.substr(0, dot) + "." + col.substr(dot + 1) + ")");
    }
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        Fail(1, "unique constraint (" + After(msg, "failed: ") + ") violated");
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        Fail(2291, "integrity constraint violated - parent key not found");
    default:
        break;
    }
    if ((ext & 0xFF) == SQLITE_BUSY || (ext & 0xFF) == SQLITE_LOCKED)
        Fail(60, "deadlock detected while waiting for resource");
    if (msg.find("no such table") != std::string::npos) Fail(942, "table or view does not exist");
    if (msg.find("no such column") != std::string::npos) Fail(904, "invalid column name");
    if (msg.find("no such function") != std::string::npos) Fail(904, "invalid column name");
    Fail(900, "invalid SQL statement (" + msg + ")");
}

namespace {

struct ViewColumn {
    const char* name;
    const char* type;
};

struct DictionaryView {
    const char* name;
    int fromVersion;
    bool filtered;      // an all_ view: only what the user may see
    const char* select; // %s: the visibility test of the all_ form
    std::vector<ViewColumn> columns;
};

const std::vector<DictionaryView>& DictionaryViews() {
    static const std::vector<DictionaryView> kViews = {
        {"ALL_OBJECTS",
         6,
         true,
         "SELECT owner, name, type, created FROM _sim_object WHERE %s",
         {{"OWNER", "VARCHAR2(30)"},
          {"OBJECT_NAME", "VARCHAR2(30)"},
          {"OBJECT_TYPE", "VARCHAR2(12)"},
          {"CREATED", "DATE"}}},
        {"ALL_TAB_COLUMNS",
         6,
         true,
         "SELECT o.owner, o.name, c.name, c.data_type, c.data_precision, c.data_scale, "
         "c.data_length,"
         " c.nullable, c.column_id FROM _sim_column c JOIN _sim_object o ON o.id = c.object"
         " WHERE o.type IN ('TABLE', 'VIEW') AND %s",
         {{"OWNER", "VARCHAR2(30)"},
          {"TABLE_NAME", "VARCHAR2(30)"},
          {"COLUMN_NAME", "VARCHAR2(30)"},
          {"DATA_TYPE", "VARCHAR2(9)"},
          {"DATA_PRECISION", "NUMBER"},
          {"DATA_SCALE", "NUMBER"},
          {"DATA_LENGTH", "NUMBER"},
          {"NULLABLE", "VARCHAR2(1)"},
          {"COLUMN_ID", "NUMBER"}}},
        {"ALL_INDEXES",
         6,
         true,
         "SELECT o.owner, o.name, t.owner, t.name, x.uniqueness FROM _sim_index x"
         " JOIN _sim_object o ON o.id = x.object JOIN _sim_object t ON t.id = x.table_object WHERE "
         "%s",
         {{"OWNER", "VARCHAR2(30)"},
          {"INDEX_NAME", "VARCHAR2(30)"},
          {"TABLE_OWNER", "VARCHAR2(30)"},
          {"TABLE_NAME", "VARCHAR2(30)"},
          {"UNIQUENESS", "VARCHAR2(9)"}}},
        {"ALL_IND_COLUMNS",
         6,
         true,
         "SELECT o.owner, o.name, t.owner, t.name, k.column_name, k.position FROM _sim_ind_column k"
         " JOIN _sim_index x ON x.object = k.object JOIN _sim_object o ON o.id = x.object"
         " JOIN _sim_object t ON t.id = x.table_object WHERE %s",
         {{"INDEX_OWNER", "VARCHAR2(30)"},
          {"INDEX_NAME", "VARCHAR2(30)"},
          {"TABLE_OWNER", "VARCHAR2(30)"},
          {"TABLE_NAME", "VARCHAR2(30)"},
          {"COLUMN_NAME", "VARCHAR2(30)"},
          {"COLUMN_POSITION", "NUMBER"}}},
        {"ALL_CONSTRAINTS",
         7,
         true,
         "SELECT k.owner, k.name, k.type, t.name, k.r_owner, k.r_name, k.delete_rule FROM "
         "_sim_constraint k"
         " JOIN _sim_object t ON t.id = k.table_object WHERE %s",
         {{"OWNER", "VARCHAR2(30)"},
          {"CONSTRAINT_NAME", "VARCHAR2(30)"},
          {"CONSTRAINT_TYPE", "VARCHAR2(1)"},
          {"TABLE_NAME", "VARCHAR2(30)"},
          {"R_OWNER", "VARCHAR2(30)"},
          {"R_CONSTRAINT_NAME", "VARCHAR2(30)"},
          {"DELETE_RULE", "VARCHAR2(9)"}}},
        {"ALL_CONS_COLUMNS",
         7,
         true,
         "SELECT k.owner, k.name, t.name, c.column_name, c.position FROM _sim_cons_column c"
         " JOIN _sim_constraint k ON k.owner = c.owner AND k.name = c.name"
         " JOIN _sim_object t ON t.id = k.table_object WHERE %s",
         {{"OWNER", "VARCHAR2(30)"},
          {"CONSTRAINT_NAME", "VARCHAR2(30)"},
          {"TABLE_NAME", "VARCHAR2(30)"},
          {"COLUMN_NAME", "VARCHAR2(30)"},
          {"POSITION", "NUMBER"}}},
        {"ALL_SYNONYMS",
         6,
         true,
         "SELECT owner, name, table_owner, table_name FROM _sim_synonym WHERE %s",
         {{"OWNER", "VARCHAR2(30)"},
          {"SYNONYM_NAME", "VARCHAR2(30)"},
          {"TABLE_OWNER", "VARCHAR2(30)"},
          {"TABLE_NAME", "VARCHAR2(30)"}}},
    };
    return kViews;
}

// The column of each view that holds the owner the visibility test reads.
const char* OwnerColumn(const DictionaryView& v) {
    std::string select = v.select;
    if (select.find("FROM _sim_index x") != std::string::npos ||
        select.find("FROM _sim_ind_column") != std::string::npos ||
        select.find("FROM _sim_column c") != std::string::npos)
        return "o.owner";
    if (select.find("FROM _sim_constraint") != std::string::npos ||
        select.find("FROM _sim_cons_column") != std::string::npos)
        return "k.owner";
    return "owner";
}

int NextId(sqlite3* db) {
    Stmt up(db, "UPDATE _sim_meta SET value = value + 1 WHERE key = 'next_id' RETURNING value - 1",
            ThrowOracle);
    up.Step();
    return static_cast<int>(up.Integer(0));
}

void AddObject(sqlite3* db, int id, const std::string& owner, const std::string& name,
               const char* type, const std::string& sqliteName,
               const Value& viewText = Value::Null()) {
    Stmt s(db, "INSERT INTO _sim_object VALUES (?, ?, ?, ?, _ora_sysdate(), ?, ?)", ThrowOracle);
    s.Bind(1, id)
        .Bind(2, owner)
        .Bind(3, name)
        .Bind(4, std::string(type))
        .Bind(5, sqliteName)
        .Bind(6, viewText);
    s.Step();
}

void AddColumns(sqlite3* db, int object, const std::vector<Column>& columns) {
    Stmt s(db, "INSERT INTO _sim_column VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", ThrowOracle);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Type& t = columns[i].type;
        bool number = t.kind == Kind::kNumber || t.kind == Kind::kFloat;
        s.Bind(1, object).Bind(2, static_cast<std::int64_t>(i + 1)).Bind(3, columns[i].name);
        s.Bind(4, t.DataType()).Bind(5, t.DataLength());
        s.Bind(6, number && t.precision > 0 ? Value::Integer(t.precision) : Value::Null());
        s.Bind(7, t.kind == Kind::kNumber && t.precision > 0 ? Value::Integer(t.scale)
                                                             : Value::Null());
        s.Bind(8, std::string(t.nullable ? "Y" : "N")).Bind(9, t.Text());
        s.Step();
        sqlite3_reset(s.Raw());
    }
}

void AddSynonym(sqlite3* db, const std::string& owner, const std::string& name,
                const std::string& tableOwner, const std::string& tableName) {
    int id = NextId(db);
    AddObject(db, id, owner, name, "SYNONYM", "");
    Stmt s(db, "INSERT INTO _sim_synonym VALUES (?, ?, ?, ?, ?)", ThrowOracle);
    s.Bind(1, id).Bind(2, owner).Bind(3, name).Bind(4, tableOwner).Bind(5, tableName).Step();
}

} // namespace

void CreateOracleCatalog(sqlite3* db, const ServerDef& server) {
    Exec(
        db,
        "CREATE TABLE _sim_meta(key TEXT PRIMARY KEY, value INTEGER);"
        "INSERT INTO _sim_meta VALUES ('next_id', 100);"
        "CREATE TABLE _sim_user(username TEXT PRIMARY KEY, user_id INTEGER, created REAL,"
        " resource_priv INTEGER, dba_priv INTEGER);"
        "CREATE TABLE _sim_priv(username TEXT, privilege TEXT);"
        "CREATE TABLE _sim_object(id INTEGER PRIMARY KEY, owner TEXT, name TEXT, type TEXT, "
        "created REAL,"
        " sqlite_name TEXT, view_text TEXT);"
        "CREATE TABLE _sim_column(object INTEGER, column_id INTEGER, name TEXT, data_type TEXT,"
        " data_length INTEGER, data_precision INTEGER, data_scale INTEGER, nullable TEXT, "
        "type_text TEXT,"
        " PRIMARY KEY(object, column_id));"
        "CREATE TABLE _sim_index(object INTEGER PRIMARY KEY, table_object INTEGER, uniqueness TEXT,"
        " sqlite_name TEXT);"
        "CREATE TABLE _sim_ind_column(object INTEGER, position INTEGER, column_name TEXT);"
        "CREATE TABLE _sim_constraint(owner TEXT, name TEXT, type TEXT, table_object INTEGER,"
        " r_owner TEXT, r_name TEXT, delete_rule TEXT, index_object INTEGER, PRIMARY KEY(owner, "
        "name));"
        "CREATE TABLE _sim_cons_column(owner TEXT, name TEXT, position INTEGER, column_name TEXT);"
        "CREATE TABLE _sim_synonym(object INTEGER PRIMARY KEY, owner TEXT, name TEXT, table_owner "
        "TEXT,"
        " table_name TEXT);"
        "CREATE TABLE _sim_lock(id INTEGER PRIMARY KEY, conn INTEGER);"
        "CREATE TABLE \"SYS.DUAL\"(\"DUMMY\" TEXT);"
        "INSERT INTO \"SYS.DUAL\" VALUES ('X');",
        ThrowOracle);
    int version = server.MajorVersion();
    auto dictionary = [&](const std::string& name, const std::string& select,
                          const std::vector<ViewColumn>& cols) {
        std::string list;
        for (const auto& c : cols) list += (list.empty() ? "" : ", ") + QuoteIdent(c.name);
        Exec(db, "CREATE VIEW " + QuoteIdent("SYS." + name) + " (" + list + ") AS " + select,
             ThrowOracle);
        int id = NextId(db);
        AddObject(db, id, "SYS", name, "VIEW", "SYS." + name, Value::Text(select));
        std::vector<Column> columns;
        for (const auto& c : cols) columns.push_back({c.name, *Type::Parse(c.type), 0});
        AddColumns(db, id, columns);
        AddSynonym(db, "PUBLIC", name, "SYS", name);
    };
    int dual = NextId(db);
    AddObject(db, dual, "SYS", "DUAL", "TABLE", "SYS.DUAL");
    AddColumns(db, dual, {{"DUMMY", Type::Of(Kind::kVarchar2, 1), 0}});
    AddSynonym(db, "PUBLIC", "DUAL", "SYS", "DUAL");
    for (const auto& v : DictionaryViews()) {
        if (version < v.fromVersion) continue;
        std::string visible = std::string("_ora_visible(") + OwnerColumn(v) + ")";
        std::string all = v.select, dba = v.select;
        all.replace(all.find("%s"), 2, visible);
        dba.replace(dba.find("%s"), 2, "1 = 1");
        dictionary(v.name, all, v.columns);
        dictionary("DBA" + std::string(v.name).substr(3), dba, v.columns);
    }
    std::vector<ViewColumn> users = {
        {"USERNAME", "VARCHAR2(30)"}, {"USER_ID", "NUMBER"}, {"CREATED", "DATE"}};
    std::string select = "SELECT username, user_id, created";
    if (version == 6) { // version 6 keeps the user's rights here; version 7 has session_privs
        users.push_back({"RESOURCE_PRIV", "NUMBER"});
        users.push_back({"DBA_PRIV", "NUMBER"});
        select += ", resource_priv, dba_priv";
    }
    dictionary("USER_USERS", select + " FROM _sim_user WHERE username = _ora_user()", users);
    if (version >= 7)
        dictionary("SESSION_PRIVS", "SELECT privilege FROM _sim_priv WHERE username = _ora_user()",
                   {{"PRIVILEGE", "VARCHAR2(40)"}});
}

void SyncOracleUsers(sqlite3* db, const ServerDef& server) {
    Exec(db, "DELETE FROM _sim_priv", ThrowOracle);
    Stmt user(
        db,
        "INSERT INTO _sim_user VALUES (?1, (SELECT coalesce(max(user_id), 0) + 1 FROM _sim_user), "
        "_ora_sysdate(), ?2, ?3) ON CONFLICT(username) DO UPDATE SET resource_priv = ?2, dba_priv "
        "= ?3",
        ThrowOracle);
    Stmt priv(db, "INSERT INTO _sim_priv VALUES (?, ?)", ThrowOracle);
    for (const auto& u : server.users) {
        std::string name = Upper(u.login);
        user.Bind(1, name).Bind(2, u.resource).Bind(3, u.dba).Step();
        sqlite3_reset(user.Raw());
        for (const auto& p : u.privileges) {
            priv.Bind(1, name).Bind(2, p).Step();
            sqlite3_reset(priv.Raw());
        }
    }
}

// ---- DDL --------------------------------------------------------------------------------------

namespace {

std::optional<int> ObjectId(sqlite3* db, const std::string& owner, const std::string& name,
                            const char* types) {
    Stmt s(db,
           std::string("SELECT id FROM _sim_object WHERE owner = ? AND name = ? AND type IN (") +
               types + ")",
           ThrowOracle);
    s.Bind(1, owner).Bind(2, name);
    if (!s.Step()) return std::nullopt;
    return static_cast<int>(s.Integer(0));
}

constexpr const char* kTableSpace = "'TABLE', 'VIEW', 'SYNONYM', 'PROCEDURE', 'FUNCTION'";

void CheckFree(sqlite3* db, const std::string& owner, const std::string& name,
               const char* space = kTableSpace) {
    if (ObjectId(db, owner, name, space)) Fail(955, "name is already used by an existing object");
}

void CheckOwner(Session& s, const std::string& owner) {
    if (owner != s.User() && !s.CanReadAny()) Fail(1031, "insufficient privileges");
}

struct KeyDef {
    char type; // P, U, R
    std::string name;
    std::vector<std::string> columns;
    std::pair<std::string, std::string> references;
    std::vector<std::string> refColumns;
    bool cascade = false;
};

std::string ConstraintName(sqlite3* db, const std::string& given) {
    if (!given.empty()) return given;
    char buf[32];
    std::snprintf(buf, sizeof buf, "SYS_C%05d", NextId(db));
    return buf;
}

// A table constraint (`column` empty: its columns follow the kind) or a column's constraint.
KeyDef ParseKey(OraWalk& w, Session& s, std::string name, const std::string& column) {
    if (s.Version() < 7) Fail(900, "invalid SQL statement"); // version 6 has no constraints
    KeyDef k{'P', std::move(name), {}, {}, {}, false};
    if (w.Accept("PRIMARY")) {
        w.Expect("KEY");
    } else if (w.Accept("UNIQUE")) {
        k.type = 'U';
    } else {
        if (column.empty()) {
            w.Expect("FOREIGN");
            w.Expect("KEY");
        }
        k.type = 'R';
    }
    k.columns = column.empty() ? w.Names() : std::vector<std::string>{column};
    if (k.type == 'R') {
        w.Expect("REFERENCES");
        k.references = w.Qualified(s.User());
        if (w.Peek().Op("(")) k.refColumns = w.Names();
        if (w.Accept("ON")) {
            w.Expect("DELETE");
            w.Expect("CASCADE");
            k.cascade = true;
        }
    }
    return k;
}

struct TableDef {
    std::string owner, name;
    std::vector<Column> columns;
    std::vector<std::string> defaults;
    std::vector<KeyDef> keys;
};

TableDef ParseCreateTable(OraWalk& w, Session& s) {
    TableDef def;
    std::tie(def.owner, def.name) = w.Qualified(s.User());
    w.ExpectOp("(");
    do {
        bool named = w.Peek().Is("CONSTRAINT");
        if (named || w.Peek().Is("PRIMARY") || w.Peek().Is("FOREIGN") ||
            (w.Peek().Is("UNIQUE") && w.Peek(1).Op("("))) {
            std::string name;
            if (named) {
                w.Next();
                name = w.Name();
            }
            def.keys.push_back(ParseKey(w, s, name, ""));
            continue;
        }
        Column col;
        col.name = w.Name();
        auto type = Type::Parse(w.TypeText());
        if (!type) Fail(902, "invalid datatype");
        col.type = *type;
        for (const auto& other : def.columns)
            if (other.name == col.name) Fail(957, "duplicate column name");
        if (col.type.IsLong() && std::any_of(def.columns.begin(), def.columns.end(),
                                             [](const Column& c) { return c.type.IsLong(); }))
            Fail(1754, "a table may contain only one column of type LONG");
        for (;;) {
            if (w.Accept("NULL")) {
                col.type.nullable = true;
            } else if (w.Accept("NOT")) {
                w.Expect("NULL");
                col.type.nullable = false;
            } else if (w.Peek().Is("CONSTRAINT") || w.Peek().Is("PRIMARY") ||
                       w.Peek().Is("UNIQUE") || w.Peek().Is("REFERENCES")) {
                std::string name;
                if (w.Accept("CONSTRAINT")) name = w.Name();
                def.keys.push_back(ParseKey(w, s, name, col.name));
            } else {
                break;
            }
        }
        def.columns.push_back(col);
    } while (w.AcceptOp(","));
    w.ExpectOp(")");
    w.End();
    if (def.columns.empty()) Fail(904, "invalid column name");
    if (def.columns.size() > 254) Fail(1792, "maximum number of columns in a table or view is 254");
    return def;
}

const Column& FindColumn(const std::vector<Column>& cols, const std::string& name) {
    auto it =
        std::find_if(cols.begin(), cols.end(), [&](const Column& c) { return c.name == name; });
    if (it == cols.end()) Fail(904, "invalid column name");
    return *it;
}

std::string List(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + QuoteIdent(n);
    return out;
}

void AddIndexRows(sqlite3* db, int index, int table, bool unique,
                  const std::vector<std::string>& cols, const std::string& sqliteName) {
    Stmt x(db, "INSERT INTO _sim_index VALUES (?, ?, ?, ?)", ThrowOracle);
    x.Bind(1, index)
        .Bind(2, table)
        .Bind(3, std::string(unique ? "UNIQUE" : "NONUNIQUE"))
        .Bind(4, sqliteName)
        .Step();
    Stmt c(db, "INSERT INTO _sim_ind_column VALUES (?, ?, ?)", ThrowOracle);
    for (std::size_t k = 0; k < cols.size(); ++k) {
        c.Bind(1, index).Bind(2, static_cast<std::int64_t>(k + 1)).Bind(3, cols[k]).Step();
        sqlite3_reset(c.Raw());
    }
}

void AddConstraint(sqlite3* db, const std::string& owner, const KeyDef& k, const std::string& name,
                   int table, const std::string& rOwner, const std::string& rName, int index) {
    Stmt s(db, "INSERT INTO _sim_constraint VALUES (?, ?, ?, ?, ?, ?, ?, ?)", ThrowOracle);
    s.Bind(1, owner).Bind(2, name).Bind(3, std::string(1, k.type)).Bind(4, table);
    s.Bind(5, rOwner.empty() ? Value::Null() : Value::Text(rOwner));
    s.Bind(6, rName.empty() ? Value::Null() : Value::Text(rName));
    s.Bind(7, k.type == 'R' ? Value::Text(k.cascade ? "CASCADE" : "NO ACTION") : Value::Null());
    s.Bind(8, index ? Value::Integer(index) : Value::Null()).Step();
    Stmt c(db, "INSERT INTO _sim_cons_column VALUES (?, ?, ?, ?)", ThrowOracle);
    for (std::size_t n = 0; n < k.columns.size(); ++n) {
        c.Bind(1, owner)
            .Bind(2, name)
            .Bind(3, static_cast<std::int64_t>(n + 1))
            .Bind(4, k.columns[n])
            .Step();
        sqlite3_reset(c.Raw());
    }
}

void CreateTable(Session& s, const TableDef& def) {
    sqlite3* db = s.Db();
    CheckOwner(s, def.owner);
    CheckFree(db, def.owner, def.name);
    int id = NextId(db);
    std::string sqliteName = def.owner + "." + def.name;
    std::vector<std::string> parts;
    for (const auto& col : def.columns)
        parts.push_back(QuoteIdent(col.name) + " " + col.type.StorageType() +
                        (col.type.kind == Kind::kChar ? " COLLATE RTRIM" : "") +
                        (col.type.nullable ? "" : " NOT NULL"));
    AddObject(db, id, def.owner, def.name, "TABLE", sqliteName);
    std::vector<Column> columns = def.columns;
    for (const auto& k : def.keys) {
        for (const auto& c : k.columns) FindColumn(def.columns, c);
        if (k.type == 'P')
            for (auto& col : columns)
                if (std::find(k.columns.begin(), k.columns.end(), col.name) != k.columns.end())
                    col.type.nullable = false;
    }
    AddColumns(db, id, columns);
    bool primary = false;
    for (const auto& k : def.keys) {
        std::string name = ConstraintName(db, k.name);
        if (ObjectId(db, def.owner, name, "'INDEX'"))
            Fail(2264, "name already used by an existing constraint");
        if (k.type == 'R') {
            Table ref = k.references.second == def.name && k.references.first == def.owner
                            ? Table{id, def.owner, def.name, sqliteName, false, def.columns}
                            : s.ResolveTable(k.references.first, k.references.second);
            Stmt key(
                db, "SELECT owner, name FROM _sim_constraint WHERE table_object = ? AND type = 'P'",
                ThrowOracle);
            key.Bind(1, ref.id);
            if (!key.Step()) Fail(2268, "referenced table does not have a primary key");
            std::string rOwner = key.Text(0), rName = key.Text(1);
            std::vector<std::string> refCols = k.refColumns;
            if (refCols.empty()) {
                Stmt c(db,
                       "SELECT column_name FROM _sim_cons_column WHERE owner = ? AND name = ? "
                       "ORDER BY position",
                       ThrowOracle);
                c.Bind(1, rOwner).Bind(2, rName);
                while (c.Step()) refCols.push_back(c.Text(0));
            }
            if (refCols.size() != k.columns.size())
                Fail(2256, "number of referencing columns must match referenced columns");
            parts.push_back("FOREIGN KEY (" + List(k.columns) + ") REFERENCES " +
                            QuoteIdent(ref.sqliteName) + " (" + List(refCols) + ")" +
                            (k.cascade ? " ON DELETE CASCADE" : ""));
            AddConstraint(db, def.owner, k, name, id, rOwner, rName, 0);
            continue;
        }
        if (k.type == 'P' && primary) Fail(2260, "table can have only one primary key");
        primary = primary || k.type == 'P';
        parts.push_back((k.type == 'P' ? "PRIMARY KEY (" : "UNIQUE (") + List(k.columns) + ")");
        int index = NextId(db);
        AddObject(db, index, def.owner, name, "INDEX", "");
        AddIndexRows(db, index, id, true, k.columns, "");
        AddConstraint(db, def.owner, k, name, id, "", "", index);
    }
    std::string ddl = "CREATE TABLE " + QuoteIdent(sqliteName) + " (";
    for (std::size_t k = 0; k < parts.size(); ++k) ddl += (k ? ", " : "") + parts[k];
    Exec(db, ddl + ")", ThrowOracle);
}

void CreateIndex(Session& s, OraWalk& w, bool unique, bool apply) {
    sqlite3* db = s.Db();
    auto [owner, name] = w.Qualified(s.User());
    w.Expect("ON");
    auto [tableOwner, tableName] = w.Qualified(s.User());
    std::vector<std::string> cols = w.Names();
    w.End();
    Table table = s.ResolveTable(tableOwner, tableName);
    if (table.view) Fail(1702, "a view is not appropriate here");
    for (const auto& c : cols)
        if (FindColumn(table.columns, c).type.IsLong()) Fail(997, "illegal use of LONG datatype");
    if (!apply) return;
    CheckOwner(s, owner);
    CheckFree(db, owner, name, "'INDEX'");
    int id = NextId(db);
    std::string sqliteName = owner + "." + name;
    AddObject(db, id, owner, name, "INDEX", sqliteName);
    AddIndexRows(db, id, table.id, unique, cols, sqliteName);
    try {
        Exec(db,
             std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                 QuoteIdent(sqliteName) + " ON " + QuoteIdent(table.sqliteName) + " (" +
                 List(cols) + ")",
             ThrowOracle);
    } catch (OraError& e) {
        if (e.number == 1) Fail(1452, "cannot CREATE UNIQUE INDEX; duplicate keys found");
        throw;
    }
}

void DropObjectRows(sqlite3* db, int id) {
    for (const char* sql :
         {"DELETE FROM _sim_object WHERE id = ?1", "DELETE FROM _sim_column WHERE object = ?1",
          "DELETE FROM _sim_ind_column WHERE object IN (SELECT object FROM _sim_index WHERE "
          "table_object = ?1 OR object = ?1)",
          "DELETE FROM _sim_object WHERE id IN (SELECT object FROM _sim_index WHERE table_object = "
          "?1)",
          "DELETE FROM _sim_index WHERE table_object = ?1 OR object = ?1",
          "DELETE FROM _sim_cons_column WHERE (owner, name) IN (SELECT owner, name FROM "
          "_sim_constraint WHERE table_object = ?1)",
          "DELETE FROM _sim_constraint WHERE table_object = ?1"}) {
        Stmt st(db, sql, ThrowOracle);
        st.Bind(1, id).Step();
    }
}

void Drop(Session& s, OraWalk& w, bool apply) {
    sqlite3* db = s.Db();
    bool isPublic = w.Accept("PUBLIC");
    if (w.Accept("SYNONYM")) {
        auto [owner, name] = w.Qualified(isPublic ? "PUBLIC" : s.User());
        w.End();
        if (!apply) return;
        auto id = ObjectId(db, owner, name, "'SYNONYM'");
        if (!id)
            Fail(isPublic ? 1432 : 1434, isPublic ? "public synonym to be dropped does not exist"
                                                  : "private synonym to be dropped does not exist");
        CheckOwner(s, owner == "PUBLIC" ? s.User() : owner);
        for (const char* sql : {"DELETE FROM _sim_object WHERE id = ?",
                                "DELETE FROM _sim_synonym WHERE object = ?"}) {
            Stmt st(db, sql, ThrowOracle);
            st.Bind(1, *id).Step();
        }
        return;
    }
    if (isPublic) Fail(905, "missing keyword");
    if (w.Accept("INDEX")) {
        auto [owner, name] = w.Qualified(s.User());
        w.End();
        if (!apply) return;
        auto id = ObjectId(db, owner, name, "'INDEX'");
        if (!id) Fail(1418, "specified index does not exist");
        CheckOwner(s, owner);
        Stmt k(db, "SELECT 1 FROM _sim_constraint WHERE index_object = ?", ThrowOracle);
        k.Bind(1, *id);
        if (k.Step()) Fail(2429, "cannot drop index used for enforcement of unique/primary key");
        Exec(db, "DROP INDEX " + QuoteIdent(owner + "." + name), ThrowOracle);
        DropObjectRows(db, *id);
        return;
    }
    bool view = w.Accept("VIEW");
    if (!view) w.Expect("TABLE");
    auto [owner, name] = w.Qualified(s.User());
    bool cascade = w.Accept("CASCADE");
    if (cascade) w.Expect("CONSTRAINTS");
    w.End();
    if (!apply) return;
    auto id = ObjectId(db, owner, name, view ? "'VIEW'" : "'TABLE'");
    if (!id) Fail(942, "table or view does not exist");
    CheckOwner(s, owner);
    Stmt refs(db,
              "SELECT 1 FROM _sim_constraint r JOIN _sim_constraint k ON k.owner = r.r_owner AND "
              "k.name = r.r_name"
              " WHERE k.table_object = ?1 AND r.table_object <> ?1",
              ThrowOracle);
    refs.Bind(1, *id);
    if (!view && refs.Step() && !cascade)
        Fail(2449, "unique/primary keys in table referenced by foreign keys");
    try {
        Exec(db,
             std::string("DROP ") + (view ? "VIEW " : "TABLE ") + QuoteIdent(owner + "." + name),
             ThrowOracle);
    } catch (OraError& e) {
        if (e.number == 60) Fail(54, "resource busy and acquire with NOWAIT specified");
        throw;
    }
    DropObjectRows(db, *id);
}

void CreateView(Session& s, OraWalk& w, const std::string& source, bool apply) {
    sqlite3* db = s.Db();
    auto [owner, name] = w.Qualified(s.User());
    std::vector<std::string> names;
    if (w.Peek().Op("(")) names = w.Names();
    w.Expect("AS");
    std::size_t at = w.Peek().pos;
    Parsed select = ParseStatement(s, source.substr(at), false);
    if (select.statement != Statement::kSelect) Fail(928, "missing SELECT keyword");
    if (!select.placeholders.empty())
        Fail(1027, "bind variables not allowed for data definition operations");
    if (!names.empty() && names.size() != select.columns.size())
        Fail(names.size() < select.columns.size() ? 1730 : 1731,
             "invalid number of column names specified");
    if (!apply) return;
    CheckOwner(s, owner);
    CheckFree(db, owner, name);
    std::vector<Column> cols = select.columns;
    for (std::size_t k = 0; k < names.size(); ++k) cols[k].name = names[k];
    std::string list;
    for (const auto& c : cols) list += (list.empty() ? "" : ", ") + QuoteIdent(c.name);
    int id = NextId(db);
    Exec(db, "CREATE VIEW " + QuoteIdent(owner + "." + name) + " (" + list + ") AS " + select.sql,
         ThrowOracle);
    AddObject(db, id, owner, name, "VIEW", owner + "." + name, Value::Text(source.substr(at)));
    AddColumns(db, id, cols);
}

void CreateSynonym(Session& s, OraWalk& w, bool isPublic, bool apply) {
    auto [owner, name] = w.Qualified(isPublic ? "PUBLIC" : s.User());
    w.Expect("FOR");
    auto [tableOwner, tableName] = w.Qualified(s.User());
    w.End();
    if (!apply) return;
    if (!isPublic) CheckOwner(s, owner);
    CheckFree(s.Db(), owner, name);
    AddSynonym(s.Db(), owner, name, tableOwner, tableName);
}

void Rename(Session& s, OraWalk& w, bool apply) {
    sqlite3* db = s.Db();
    std::string from = w.Name();
    if (w.Peek().Op(".")) Fail(1765, "specifying table's owner name is not allowed");
    w.Expect("TO");
    std::string to = w.Name();
    if (w.Peek().Op(".")) Fail(1765, "specifying table's owner name is not allowed");
    w.End();
    if (!apply) return;
    auto id = ObjectId(db, s.User(), from, "'TABLE', 'VIEW', 'SYNONYM'");
    if (!id) Fail(4043, "object " + from + " does not exist");
    CheckFree(db, s.User(), to);
    Stmt kind(db, "SELECT type FROM _sim_object WHERE id = ?", ThrowOracle);
    kind.Bind(1, *id).Step();
    std::string type = kind.Text(0);
    std::string newName = s.User() + "." + to;
    if (type == "TABLE")
        Exec(db,
             "ALTER TABLE " + QuoteIdent(s.User() + "." + from) + " RENAME TO " +
                 QuoteIdent(newName),
             ThrowOracle);
    if (type == "VIEW")
        Fail(1765, "specifying table's owner name is not allowed"); // choice: views are not renamed
    Stmt up(db,
            "UPDATE _sim_object SET name = ?, sqlite_name = CASE WHEN sqlite_name = '' THEN '' "
            "ELSE ? END WHERE id = ?",
            ThrowOracle);
    up.Bind(1, to).Bind(2, newName).Bind(3, *id).Step();
    Stmt syn(db, "UPDATE _sim_synonym SET name = ? WHERE object = ?", ThrowOracle);
    syn.Bind(1, to).Bind(2, *id).Step();
}

} // namespace

void RunOracleDdl(Session& session, const Parsed& parsed, bool apply) {
    OraWalk w{parsed.tokens};
    if (w.Accept("CREATE")) {
        if (w.Accept("TABLE")) {
            TableDef def = ParseCreateTable(w, session);
            if (apply) CreateTable(session, def);
        } else if (w.Accept("UNIQUE")) {
            w.Expect("INDEX");
            CreateIndex(session, w, true, apply);
        } else if (w.Accept("INDEX")) {
            CreateIndex(session, w, false, apply);
        } else if (w.Accept("VIEW")) {
            CreateView(session, w, parsed.source, apply);
        } else if (w.Accept("PUBLIC")) {
            w.Expect("SYNONYM");
            CreateSynonym(session, w, true, apply);
        } else if (w.Accept("SYNONYM")) {
            CreateSynonym(session, w, false, apply);
        } else {
            Fail(901, "invalid CREATE command");
        }
    } else if (w.Accept("DROP")) {
        Drop(session, w, apply);
    } else if (w.Accept("RENAME")) {
        Rename(session, w, apply);
    } else {
        Fail(900, "invalid SQL statement");
    }
}

} // namespace sqlsim::ora
