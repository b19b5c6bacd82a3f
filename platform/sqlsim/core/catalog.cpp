// The catalog the simulator keeps in every database file, and the T-SQL system tables as views
// over it. Names start with _sim_ and are invisible to dialect SQL.
#include "db.h"

#include <cstdlib>
#include <cstring>

namespace sqlsim {

Stmt::Stmt(sqlite3* db, const std::string& sql, bool sybase) : db_(db), sybase_(sybase) {
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr);
    if (rc != SQLITE_OK) throw_sqlite(db, rc, sybase);
}

Stmt::~Stmt() {
    sqlite3_finalize(s_);
}

Stmt& Stmt::bind(int i, const Value& v) {
    switch (v.kind) {
    case Value::Null:
        sqlite3_bind_null(s_, i);
        break;
    case Value::Int:
        sqlite3_bind_int64(s_, i, v.i);
        break;
    case Value::Real:
        sqlite3_bind_double(s_, i, v.r);
        break;
    case Value::Text:
        sqlite3_bind_text(s_, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    case Value::Blob:
        sqlite3_bind_blob(s_, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    }
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_sqlite(db_, rc, sybase_);
}

Value Stmt::value(int column) const {
    switch (sqlite3_column_type(s_, column)) {
    case SQLITE_INTEGER:
        return Value::integer(sqlite3_column_int64(s_, column));
    case SQLITE_FLOAT:
        return Value::real(sqlite3_column_double(s_, column));
    case SQLITE_TEXT:
        return Value::text(text(column));
    case SQLITE_BLOB: {
        auto p = static_cast<const char*>(sqlite3_column_blob(s_, column));
        return Value::blob(std::string(p ? p : "", sqlite3_column_bytes(s_, column)));
    }
    default:
        return Value::null();
    }
}

std::string Stmt::text(int column) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
    return p ? std::string(p, sqlite3_column_bytes(s_, column)) : std::string();
}

void exec(sqlite3* db, const std::string& sql, bool sybase) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) throw_sqlite(db, rc, sybase);
}

namespace {

std::string after(const std::string& msg, const char* marker) {
    std::size_t at = msg.find(marker);
    return at == std::string::npos ? msg : msg.substr(at + std::strlen(marker));
}

// "owner.table.column" of SQLite's constraint texts, shown as the dialect names it.
std::string object_part(const std::string& s) {
    std::size_t dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

} // namespace

[[noreturn]] void throw_sqlite(sqlite3* db, int rc, bool sybase) {
    std::string msg = sqlite3_errmsg(db);
    int ext = sqlite3_extended_errcode(db);
    (void)rc;
    if (msg.rfind("sqlsim:", 0) == 0) { // a server error raised inside a registered function
        std::size_t colon = msg.find(':', 7);
        raise(std::atoi(msg.c_str() + 7), 16,
              colon == std::string::npos ? msg : msg.substr(colon + 1));
    }
    switch (ext) {
    case SQLITE_CONSTRAINT_NOTNULL: {
        std::string col = after(msg, "failed: ");
        raise(233, 16,
              "The column " + col.substr(col.rfind('.') + 1) + " in table " + object_part(col) +
                  " may not be null.");
    }
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        if (!sybase)
            raise(
                2627, 14,
                "Violation of PRIMARY KEY constraint: Attempt to insert duplicate key in object '" +
                    object_part(after(msg, "failed: ")) + "'.");
        [[fallthrough]];
    case SQLITE_CONSTRAINT_UNIQUE:
        raise(2601, 14,
              "Attempt to insert duplicate key row in object '" +
                  object_part(after(msg, "failed: ")) + "' with unique index.");
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        raise(547, 16, "The statement conflicted with a FOREIGN KEY constraint.");
    case SQLITE_CONSTRAINT_CHECK:
        raise(220, 16, "Arithmetic overflow error for data type.");
    default:
        break;
    }
    if ((ext & 0xFF) == SQLITE_BUSY || (ext & 0xFF) == SQLITE_LOCKED) {
        ServerError e;
        e.msg = {1205, 13, 1, "Your server command encountered a deadlock situation.", "", 1};
        e.client_error = -1; // a write conflict: the connection decides how it shows
        throw e;
    }
    if (msg.find("because it is a view") != std::string::npos)
        raise(4405, 16,
              "View is not updatable because the FROM clause names multiple tables or it has "
              "expressions.");
    if (msg.find("no such table") != std::string::npos)
        raise(208, 16, "Invalid object name '" + after(msg, "no such table: ") + "'.");
    if (msg.find("no such column") != std::string::npos)
        raise(207, 16, "Invalid column name '" + after(msg, "no such column: ") + "'.");
    if (msg.find("syntax error") != std::string::npos || msg.find("near \"") != std::string::npos)
        raise(156, 15, "Incorrect syntax: " + msg + ".");
    raise(170, 15, "Line 1: " + msg + ".");
}

namespace {

struct SystemType {
    int usertype;
    const char* name;
    int token;
    int length;
};

constexpr SystemType kSystemTypes[] = {
    {1, "char", TOK_CHAR, 255},
    {2, "varchar", TOK_VARCHAR, 255},
    {3, "binary", TOK_BINARY, 255},
    {4, "varbinary", TOK_VARBINARY, 255},
    {5, "tinyint", TOK_TINYINT, 1},
    {6, "smallint", TOK_SMALLINT, 2},
    {7, "int", TOK_INT, 4},
    {8, "float", TOK_FLOAT, 8},
    {11, "money", TOK_MONEY, 8},
    {12, "datetime", TOK_DATETIME, 8},
    {16, "bit", TOK_BIT, 1},
    {18, "sysname", TOK_VARCHAR, 30},
    {19, "text", TOK_TEXT, 16},
    {20, "image", TOK_IMAGE, 16},
    {21, "smallmoney", TOK_SMALLMONEY, 4},
    {22, "smalldatetime", TOK_SMALLDATETIME, 4},
    {23, "real", TOK_REAL, 4},
    {24, "decimal", TOK_DECIMAL, 17},
    {25, "numeric", TOK_NUMERIC, 17},
    {80, "timestamp", TOK_BINARY, 8},
};

struct SystemTable {
    int id;
    const char* name;
    const char* select;
};

} // namespace

// Column rows for a view, from the types SQLite reports for it.
void describe_view_columns(sqlite3* db, int id, const std::string& sqlite_name, bool sybase) {
    Stmt probe(db, "SELECT * FROM " + quote_ident(sqlite_name));
    Stmt col(db, "INSERT INTO _sim_column VALUES(?, 0, ?, 8, ?, ?, (SELECT usertype FROM _sim_type "
                 "WHERE name = ?), 0, ?, ?, ?, ?)");
    for (int i = 0; i < sqlite3_column_count(probe.raw()); ++i) {
        const char* decl = sqlite3_column_decltype(probe.raw(), i);
        SqlType t =
            parse_type(decl ? decl : "int", sybase).value_or(SqlType{"int", TOK_INT, 4, 0, 0});
        col.bind(1, id).bind(2, i + 1).bind(3, t.token).bind(4, t.length).bind(5, t.name);
        col.bind(6, std::string(sqlite3_column_name(probe.raw(), i)))
            .bind(7, t.precision)
            .bind(8, t.scale)
            .bind(9, declared_text(t));
        col.step();
        sqlite3_reset(col.raw());
    }
}

namespace {

std::string reference_view(bool sybase) {
    std::string cols = sybase ? "constid AS constrid, fkeyid AS tableid, rkeyid AS reftabid, keycnt"
                              : "constid, fkeyid, rkeyid, keycnt";
    for (int i = 1; i <= 16; ++i)
        cols += ", fkey" + std::to_string(i) + (sybase ? " AS fokey" + std::to_string(i) : "");
    for (int i = 1; i <= 16; ++i)
        cols += ", rkey" + std::to_string(i) + (sybase ? " AS refkey" + std::to_string(i) : "");
    return "SELECT " + cols + " FROM _sim_reference";
}

} // namespace

void create_catalog(sqlite3* db, const ServerDef& server) {
    std::string keys;
    for (int i = 1; i <= 16; ++i) keys += ", fkey" + std::to_string(i) + " SMALLINT";
    for (int i = 1; i <= 16; ++i) keys += ", rkey" + std::to_string(i) + " SMALLINT";
    exec(db,
         "CREATE TABLE _sim_meta(key TEXT PRIMARY KEY, value INTEGER);"
         "INSERT INTO _sim_meta VALUES('next_id', 1000), ('counter', 1);"
         "CREATE TABLE _sim_user(uid INT PRIMARY KEY, suid INT, gid INT, name VARCHAR(30));"
         "INSERT INTO _sim_user VALUES(1, 1, 0, 'dbo'), (2, 2, 0, 'guest');"
         "CREATE TABLE _sim_object(id INT PRIMARY KEY, uid INT, name VARCHAR(30), type CHAR(2) "
         "COLLATE RTRIM,"
         " crdate DATETIME, sqlite_name TEXT, view_text TEXT, parent INT);"
         "CREATE TABLE _sim_column(id INT, number SMALLINT, colid SMALLINT, status TINYINT,"
         " type TINYINT, length INT, usertype SMALLINT, cdefault INT, name VARCHAR(30),"
         " prec TINYINT, scale TINYINT, decl TEXT, PRIMARY KEY(id, number, colid));"
         "CREATE TABLE _sim_type(usertype SMALLINT, type TINYINT, length INT, name VARCHAR(30),"
         " prec TINYINT, scale TINYINT);"
         "CREATE TABLE _sim_index(id INT, indid SMALLINT, status INT, keycnt SMALLINT,"
         " name VARCHAR(30), sqlite_name TEXT, PRIMARY KEY(id, indid));"
         "CREATE TABLE _sim_index_col(id INT, indid SMALLINT, position SMALLINT, colid SMALLINT);"
         "CREATE TABLE _sim_reference(constid INT PRIMARY KEY, fkeyid INT, rkeyid INT,"
         " keycnt SMALLINT" +
             keys +
             ");"
             "CREATE TABLE _sim_procedure(id INT, number SMALLINT, PRIMARY KEY(id, number));"
             "CREATE TABLE _sim_textts(object INT, colid INT, row INT, ts BLOB,"
             " PRIMARY KEY(object, colid, row));"
             "CREATE TABLE _sim_lock(id INTEGER PRIMARY KEY, conn INT);");
    Stmt types(db, "INSERT INTO _sim_type VALUES(?, ?, ?, ?, ?, 0)");
    for (const auto& t : kSystemTypes) {
        int token = t.usertype == 80 && server.sybase() ? TOK_VARBINARY : t.token;
        types.bind(1, t.usertype).bind(2, token).bind(3, t.length).bind(4, std::string(t.name));
        types.bind(5, t.token == TOK_DECIMAL || t.token == TOK_NUMERIC ? 18 : 0);
        types.step();
        sqlite3_reset(types.raw());
    }
    std::vector<SystemTable> tables = {
        {1, "sysobjects", "SELECT id, name, uid, type, crdate FROM _sim_object"},
        {2, "sysindexes", "SELECT id, indid, status, keycnt, name FROM _sim_index"},
        {3, "syscolumns",
         "SELECT id, number, colid, status, type, length, usertype, cdefault,"
         " name, prec, scale FROM _sim_column"},
        {4, "systypes", "SELECT usertype, type, length, name, prec, scale FROM _sim_type"},
        {5, "sysprocedures", "SELECT id, number FROM _sim_procedure"},
        {6, "syscomments",
         "SELECT id, view_text AS text FROM _sim_object WHERE view_text IS NOT NULL"},
        {10, "sysusers", "SELECT suid, uid, gid, name FROM _sim_user"},
    };
    std::string refs = reference_view(server.sybase());
    bool has_refs = server.major_version() >= (server.sybase() ? 10 : 6);
    if (has_refs) tables.push_back({8, "sysreferences", refs.c_str()});
    Stmt object(db, "INSERT INTO _sim_object VALUES(?, 1, ?, 'S ', ?, ?, NULL, 0)");
    for (const auto& t : tables) {
        exec(db, std::string("CREATE VIEW ") + t.name + " AS " + t.select);
        describe_view_columns(db, t.id, t.name, server.sybase());
        object.bind(1, t.id).bind(2, std::string(t.name)).bind(3, clock_datetime());
        object.bind(4, std::string(t.name));
        object.step();
        sqlite3_reset(object.raw());
    }
}

void ensure_user(sqlite3* db, const std::string& name) {
    Stmt s(db, "INSERT INTO _sim_user SELECT max(uid) + 1, max(uid) + 1, 0, ?1 FROM _sim_user"
               " WHERE NOT EXISTS (SELECT 1 FROM _sim_user WHERE name = ?1)");
    s.bind(1, name).step();
}

int uid_of(sqlite3* db, const std::string& user, bool nocase) {
    Stmt s(db, std::string("SELECT uid FROM _sim_user WHERE name = ?") +
                   (nocase ? " COLLATE NOCASE" : ""));
    s.bind(1, user);
    return s.step() ? static_cast<int>(s.integer(0)) : -1;
}

namespace {

ObjectInfo object_row(Stmt& s) {
    ObjectInfo o;
    o.id = static_cast<int>(s.integer(0));
    o.uid = static_cast<int>(s.integer(1));
    o.name = s.text(2);
    o.type = s.text(3);
    o.sqlite_name = s.text(4);
    return o;
}

} // namespace

std::optional<ObjectInfo> object_by_id(sqlite3* db, int id) {
    Stmt s(db, "SELECT id, uid, name, type, sqlite_name FROM _sim_object WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return object_row(s);
}

std::optional<ObjectInfo> resolve_object(Connection& c, const std::string& owner,
                                         const std::string& name) {
    bool nocase = c.server().nocase;
    std::vector<int> uids;
    if (!owner.empty()) {
        int uid = uid_of(c.db(), owner, nocase);
        if (uid < 0) return std::nullopt;
        uids.push_back(uid);
    } else {
        uids = {c.uid(), 1};
    }
    Stmt s(c.db(),
           std::string("SELECT id, uid, name, type, sqlite_name FROM _sim_object WHERE uid = ?"
                       " AND name = ?") +
               (nocase ? " COLLATE NOCASE" : "") + " AND type IN ('U ', 'V ', 'S ', 'P ')");
    for (int uid : uids) {
        s.bind(1, uid).bind(2, name);
        if (s.step()) return object_row(s);
        sqlite3_reset(s.raw());
    }
    return std::nullopt;
}

std::vector<ColumnInfo> columns_of(Connection& c, int object_id, int number) {
    Stmt s(c.db(), "SELECT colid, name, decl, status FROM _sim_column WHERE id = ? AND number = ?"
                   " ORDER BY colid");
    s.bind(1, object_id).bind(2, number);
    std::vector<ColumnInfo> out;
    while (s.step()) {
        ColumnInfo col;
        col.colid = static_cast<int>(s.integer(0));
        col.name = s.text(1);
        col.type = parse_type(s.text(2), c.sybase()).value_or(SqlType{});
        col.nullable = (s.integer(3) & 0x8) != 0;
        out.push_back(col);
    }
    return out;
}

namespace {

std::int64_t bump(sqlite3* db, const char* key) {
    Stmt up(db, "UPDATE _sim_meta SET value = value + 1 WHERE key = ? RETURNING value - 1");
    up.bind(1, std::string(key));
    up.step();
    return up.integer(0);
}

} // namespace

int next_object_id(sqlite3* db) {
    return static_cast<int>(bump(db, "next_id"));
}
std::int64_t next_counter(sqlite3* db) {
    return bump(db, "counter");
}

void register_procedure_rows(Connection& c, const ProcedureDef& def) {
    sqlite3* db = c.db();
    ensure_user(db, def.owner);
    int uid = uid_of(db, def.owner, c.server().nocase);
    Stmt find(db, "SELECT id FROM _sim_object WHERE uid = ? AND name = ? AND type = 'P '");
    find.bind(1, uid).bind(2, def.name);
    int id;
    if (find.step()) {
        id = static_cast<int>(find.integer(0));
    } else {
        id = next_object_id(db);
        Stmt ins(db, "INSERT INTO _sim_object VALUES(?, ?, ?, 'P ', ?, NULL, NULL, 0)");
        ins.bind(1, id).bind(2, uid).bind(3, def.name).bind(4, clock_datetime()).step();
    }
    Stmt proc(db, "INSERT OR IGNORE INTO _sim_procedure VALUES(?, ?)");
    proc.bind(1, id).bind(2, def.group).step();
    Stmt del(db, "DELETE FROM _sim_column WHERE id = ? AND number = ?");
    del.bind(1, id).bind(2, def.group).step();
    Stmt col(db, "INSERT INTO _sim_column VALUES(?, ?, ?, ?, ?, ?,"
                 " (SELECT usertype FROM _sim_type WHERE name = ?), 0, ?, ?, ?, ?)");
    int colid = 0;
    for (const auto& p : def.params) {
        col.bind(1, id).bind(2, def.group).bind(3, ++colid).bind(4, p.output ? 0x48 : 0x8);
        col.bind(5, p.type.token).bind(6, p.type.length).bind(7, p.type.name).bind(8, p.name);
        col.bind(9, p.type.precision).bind(10, p.type.scale).bind(11, declared_text(p.type));
        col.step();
        sqlite3_reset(col.raw());
    }
}

} // namespace sqlsim
