// The catalog the simulator keeps in every database file, and the T-SQL system tables as views
// over it. Names start with _sim_ and are invisible to dialect SQL.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "db.h"

namespace sqlsim {

namespace {

// These two adapters fix the dialect, giving ThrowSqlite the two-argument shape in which a
// statement stores its error map.
void ThrowMssql(sqlite3* db, int rc) {
    ThrowSqlite(db, rc, false);
}
void ThrowSybase(sqlite3* db, int rc) {
    ThrowSqlite(db, rc, true);
}

} // namespace

Stmt::Stmt(sqlite3* db, const std::string& sql, bool sybase)
    : Stmt(db, sql, sybase ? ThrowSybase : ThrowMssql) {}

Stmt::Stmt(sqlite3* db, const std::string& sql, SqliteErrorMap errors) : db_(db), errors_(errors) {
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr);
    // A throw here leaves nothing to finalize: SQLite sets the statement to null when preparing
    // fails.
    if (rc != SQLITE_OK) Throw(rc);
}

// Borrows a kept statement if the cache has a free one for this text and database. Otherwise it
// prepares its own, which the destructor offers to the cache.
Stmt::Stmt(StmtCache& cache, sqlite3* db, const std::string& sql, bool sybase)
    : db_(db), errors_(sybase ? ThrowSybase : ThrowMssql), cache_(&cache),
      taken_(cache.Take(db, sql)) {
    if (taken_) {
        s_ = taken_->stmt;
        return;
    }
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr);
    if (rc != SQLITE_OK) Throw(rc);
    // Kept for the destructor, which hands the text over as the cache key.
    sql_ = sql;
}

// An error map is expected to throw. The logic_error stops a map that returns from letting
// execution continue, and Step depends on that, having no return value after this call.
void Stmt::Throw(int rc) const {
    errors_(db_, rc);
    throw std::logic_error("an SQLite error map returned");
}

// The ending follows from how the statement was obtained: a borrowed one goes back, one prepared
// beside a cache is handed over to it, and one without a cache is finalized here.
Stmt::~Stmt() {
    if (taken_)
        cache_->Return(taken_);
    else if (cache_)
        cache_->Give(std::move(sql_), s_);
    else
        sqlite3_finalize(s_);
}

// Answers null when the caller has to prepare its own statement: the text is unknown, its
// statement is busy, or it belongs to another database handle.
StmtCache::Entry* StmtCache::Take(sqlite3* db, const std::string& sql) {
    const auto found = index_.find(sql);
    if (found == index_.end()) return nullptr;
    const auto entry = found->second;
    // A statement has a single cursor, so sharing it with a nested use would disturb the outer
    // run.
    if (entry->inUse) return nullptr;
    if (sqlite3_db_handle(entry->stmt) != db) { // kept for a connection since closed and reopened
        sqlite3_finalize(entry->stmt);
        index_.erase(found);
        lru_.erase(entry);
        return nullptr;
    }
    entry->inUse = true;
    // Moves the entry to the front as the most recently used. Splicing keeps list iterators valid,
    // so the index needs no update.
    lru_.splice(lru_.begin(), lru_, entry);
    return &*entry;
}

// Takes back a borrowed statement. The reset ends its run, so it holds no read open, and clearing
// the bindings keeps old values out of the next use. If Clear came in between, the entry is
// destroyed here and the pointer must not be used again.
void StmtCache::Return(Entry* e) {
    sqlite3_reset(e->stmt);
    sqlite3_clear_bindings(e->stmt);
    e->inUse = false;
    if (!e->dropped) return;
    sqlite3_finalize(e->stmt);
    dropped_.remove_if([e](const Entry& d) { return &d == e; });
}

// Takes ownership of the statement, whether it keeps it or finalizes it.
void StmtCache::Give(std::string sql, sqlite3_stmt* s) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (index_.count(sql)) { // a nested use's own statement: one of the text is kept
        sqlite3_finalize(s);
        return;
    }
    lru_.push_front({std::move(sql), s});
    // The key is read from the stored entry because the parameter has just been moved from.
    index_.emplace(lru_.front().sql, lru_.begin());
    if (lru_.size() <= capacity_) return;
    // Evicts the least recently used entry that is free. With room for two and the order C, B, A,
    // it drops A, or B while A is in use. The loop stops short of the front, so the new entry
    // survives; if the others are all busy, the cache stays over its capacity for now.
    for (auto last = std::prev(lru_.end()); last != lru_.begin(); --last) {
        if (last->inUse) continue;
        index_.erase(last->sql);
        sqlite3_finalize(last->stmt);
        lru_.erase(last);
        return;
    }
}

// Empties the cache even while statements are borrowed. Busy entries move to a second list, where
// their addresses stay valid for the borrowers, and Return finalizes them later.
void StmtCache::Clear() {
    index_.clear();
    for (auto e = lru_.begin(); e != lru_.end();) {
        // Fetched before the entry is erased or spliced; afterwards, stepping on from it would be
        // invalid or would walk the other list.
        const auto next = std::next(e);
        if (e->inUse) {
            e->dropped = true;
            dropped_.splice(dropped_.end(), lru_, e);
        } else {
            sqlite3_finalize(e->stmt);
            lru_.erase(e);
        }
        e = next;
    }
}

// Parameters count from 1. Returning the statement lets calls be chained.
Stmt& Stmt::Bind(int i, const Value& v) {
    switch (v.kind) {
    case Value::kNull:
        sqlite3_bind_null(s_, i);
        break;
    case Value::kInt:
        sqlite3_bind_int64(s_, i, v.i);
        break;
    case Value::kReal:
        sqlite3_bind_double(s_, i, v.r);
        break;
    case Value::kText:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass temporaries. An empty
        // string still has a non-null pointer and binds as empty text, not NULL.
        sqlite3_bind_text(s_, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    case Value::kBlob:
        sqlite3_bind_blob(s_, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    }
    return *this;
}

// True means a row can be read, false that the statement has finished; other outcomes throw. A
// stepped statement must be reset before it is bound again.
bool Stmt::Step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Throw(rc);
}

Value Stmt::ValueAt(int column) const {
    // The type is asked before the value is read, because SQLite's reading calls may convert it.
    switch (sqlite3_column_type(s_, column)) {
    case SQLITE_INTEGER:
        return Value::Integer(sqlite3_column_int64(s_, column));
    case SQLITE_FLOAT:
        return Value::Real(sqlite3_column_double(s_, column));
    case SQLITE_TEXT:
        return Value::Text(Text(column));
    case SQLITE_BLOB: {
        auto p = static_cast<const char*>(sqlite3_column_blob(s_, column));
        // SQLite gives a null pointer for a zero-length blob, which must become an empty string
        // rather than a null passed to the constructor.
        return Value::Blob(std::string(p ? p : "", sqlite3_column_bytes(s_, column)));
    }
    default:
        return Value::Null();
    }
}

// NULL and empty text both come back as an empty string; use ValueAt where the difference matters.
// The length comes from SQLite, so embedded zero bytes are kept.
std::string Stmt::Text(int column) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
    return p ? std::string(p, sqlite3_column_bytes(s_, column)) : std::string();
}

Value ValueOf(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return Value::Integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return Value::Real(sqlite3_value_double(v));
    case SQLITE_TEXT:
        return Value::Text(std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                       sqlite3_value_bytes(v)));
    case SQLITE_BLOB: {
        auto p = static_cast<const char*>(sqlite3_value_blob(v));
        return Value::Blob(std::string(p ? p : "", sqlite3_value_bytes(v)));
    }
    default:
        return Value::Null();
    }
}

// Hands a value back from a registered function, copying text and blobs because the Value may be
// gone before SQLite reads them.
void SetResult(sqlite3_context* ctx, const Value& v) {
    switch (v.kind) {
    case Value::kNull:
        sqlite3_result_null(ctx);
        break;
    case Value::kInt:
        sqlite3_result_int64(ctx, v.i);
        break;
    case Value::kReal:
        sqlite3_result_double(ctx, v.r);
        break;
    case Value::kText:
        sqlite3_result_text(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    case Value::kBlob:
        sqlite3_result_blob(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    }
}

void Exec(sqlite3* db, const std::string& sql, bool sybase) {
    Exec(db, sql, sybase ? ThrowSybase : ThrowMssql);
}

// Runs one or more statements separated by semicolons and discards their rows. If one fails, those
// before it keep their effect unless a surrounding transaction is rolled back.
void Exec(sqlite3* db, const std::string& sql, SqliteErrorMap errors) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The text is not needed here, since the error map reads the message from the connection.
    // Freeing null is harmless.
    sqlite3_free(err);
    if (rc != SQLITE_OK) {
        errors(db, rc);
        throw std::logic_error("an SQLite error map returned");
    }
}

namespace {

// Without the marker the whole message comes back, so an unexpected wording still reaches the
// client.
std::string After(const std::string& msg, const char* marker) {
    std::size_t at = msg.find(marker);
    return at == std::string::npos ? msg : msg.substr(at + std::strlen(marker));
}

// "owner.table.column" of SQLite's constraint texts, shown as the dialect names it.
std::string ObjectPart(const std::string& s) {
    // Cuts at the last dot: "t.b" gives "t".
    std::size_t dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

} // namespace

// Turns SQLite's last error into a server error and throws it. Messages from registered functions
// come first, then extended result codes, then lock conflicts, then message texts, with 170 for
// the rest. It must run before another call on the connection replaces the error.
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc, bool sybase) {
    std::string msg = sqlite3_errmsg(db);
    int ext = sqlite3_extended_errcode(db);
    (void)rc;
    if (msg.rfind("sqlsim:", 0) == 0) { // a server error raised inside a registered function
        // The form is prefix, number, colon, text: "sqlsim:220:Too big" raises 220 with "Too big".
        // The search starts at 7 to skip the prefix's own colon.
        std::size_t colon = msg.find(':', 7);
        Raise(std::atoi(msg.c_str() + 7), 16,
              colon == std::string::npos ? msg : msg.substr(colon + 1));
    }
    switch (ext) {
    case SQLITE_CONSTRAINT_NOTNULL: {
        // "NOT NULL constraint failed: t.b" leaves "t.b", which is split into column "b" and table
        // "t".
        std::string col = After(msg, "failed: ");
        Raise(233, 16,
              "The column " + col.substr(col.rfind('.') + 1) + " in table " + ObjectPart(col) +
                  " may not be null.");
    }
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        // Sybase has no separate number here, so its primary key violations fall through to 2601,
        // like those of other unique indexes.
        if (!sybase)
            Raise(
                2627, 14,
                "Violation of PRIMARY KEY constraint: Attempt to insert duplicate key in object '" +
                    ObjectPart(After(msg, "failed: ")) + "'.");
        [[fallthrough]];
    case SQLITE_CONSTRAINT_UNIQUE:
        Raise(2601, 14,
              "Attempt to insert duplicate key row in object '" +
                  ObjectPart(After(msg, "failed: ")) + "' with unique index.");
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        Raise(547, 16, "The statement conflicted with a FOREIGN KEY constraint.");
    case SQLITE_CONSTRAINT_CHECK:
        Raise(220, 16, "Arithmetic overflow error for data type.");
    default:
        break;
    }
    // The low byte of an extended code is the primary one: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xFF gives 5, SQLITE_BUSY.
    if ((ext & 0xFF) == SQLITE_BUSY || (ext & 0xFF) == SQLITE_LOCKED) {
        ServerError e;
        e.msg = {1205, 13, 1, "Your server command encountered a deadlock situation.", "", 1};
        e.clientError = -1; // a write conflict: the connection decides how it shows
        throw e;
    }
    // SQLite reports these cases with the same general error code, so only the wording tells them
    // apart. A change of that wording would send them to the fallback at the end.
    if (msg.find("because it is a view") != std::string::npos)
        Raise(4405, 16,
              "View is not updatable because the FROM clause names multiple tables or it has "
              "expressions.");
    if (msg.find("no such table") != std::string::npos)
        Raise(208, 16, "Invalid object name '" + After(msg, "no such table: ") + "'.");
    if (msg.find("no such column") != std::string::npos)
        Raise(207, 16, "Invalid column name '" + After(msg, "no such column: ") + "'.");
    if (msg.find("syntax error") != std::string::npos || msg.find("near \"") != std::string::npos)
        Raise(156, 15, "Incorrect syntax: " + msg + ".");
    Raise(170, 15, "Line 1: " + msg + ".");
}

namespace {

struct SystemType {
    int usertype;
    const char* name;
    int token;
    int length;
};

constexpr SystemType kSystemTypes[] = {
    {1, "char", kTokChar, 255},
    {2, "varchar", kTokVarchar, 255},
    {3, "binary", kTokBinary, 255},
    {4, "varbinary", kTokVarbinary, 255},
    {5, "tinyint", kTokTinyint, 1},
    {6, "smallint", kTokSmallint, 2},
    {7, "int", kTokInt, 4},
    {8, "float", kTokFloat, 8},
    {11, "money", kTokMoney, 8},
    {12, "datetime", kTokDatetime, 8},
    {16, "bit", kTokBit, 1},
    {18, "sysname", kTokVarchar, 30},
    {19, "text", kTokText, 16},
    {20, "image", kTokImage, 16},
    {21, "smallmoney", kTokSmallmoney, 4},
    {22, "smalldatetime", kTokSmalldatetime, 4},
    {23, "real", kTokReal, 4},
    {24, "decimal", kTokDecimal, 17},
    {25, "numeric", kTokNumeric, 17},
    {80, "timestamp", kTokBinary, 8},
};

// The select is a borrowed pointer, so its text has to outlive the table list.
struct SystemTable {
    int id;
    const char* name;
    const char* select;
};

} // namespace

// Column rows for a view, from the types SQLite reports for it.
void DescribeViewColumns(sqlite3* db, int id, const std::string& sqliteName, bool sybase) {
    // Prepared but not stepped: the column names and declared types are available without running
    // the view.
    Stmt probe(db, "SELECT * FROM " + QuoteIdent(sqliteName));
    Stmt col(db, "INSERT INTO _sim_column VALUES(?, 0, ?, 8, ?, ?, (SELECT usertype FROM _sim_type "
                 "WHERE name = ?), 0, ?, ?, ?, ?)");
    for (int i = 0; i < sqlite3_column_count(probe.Raw()); ++i) {
        const char* decl = sqlite3_column_decltype(probe.Raw(), i);
        // SQLite reports no declared type for a column that is an expression. Such a column, like
        // one whose type cannot be parsed, is described as a four-byte int.
        SqlType t =
            ParseType(decl ? decl : "int", sybase).value_or(SqlType{"int", kTokInt, 4, 0, 0});
        col.Bind(1, id).Bind(2, i + 1).Bind(3, t.token).Bind(4, t.length).Bind(5, t.name);
        col.Bind(6, std::string(sqlite3_column_name(probe.Raw(), i)))
            .Bind(7, t.precision)
            .Bind(8, t.scale)
            .Bind(9, DeclaredText(t));
        col.Step();
        // SQLite refuses to bind a statement that has been stepped and not reset, so this must
        // precede the next round.
        sqlite3_reset(col.Raw());
    }
}

namespace {

// Both dialects read the same stored columns; for Sybase they are renamed, so fkey1 appears as
// fokey1 and rkey1 as refkey1.
std::string ReferenceView(bool sybase) {
    std::string cols = sybase ? "constid AS constrid, fkeyid AS tableid, rkeyid AS reftabid, keycnt"
                              : "constid, fkeyid, rkeyid, keycnt";
    for (int i = 1; i <= 16; ++i)
        cols += ", fkey" + std::to_string(i) + (sybase ? " AS fokey" + std::to_string(i) : "");
    for (int i = 1; i <= 16; ++i)
        cols += ", rkey" + std::to_string(i) + (sybase ? " AS refkey" + std::to_string(i) : "");
    return "SELECT " + cols + " FROM _sim_reference";
}

} // namespace

// Expects a database without these tables, since creating one that exists fails. The types are
// filled before the views are made, because describing a view's columns looks up their usertype
// there.
void CreateCatalog(sqlite3* db, const ServerDef& server) {
    std::string keys;
    for (int i = 1; i <= 16; ++i) keys += ", fkey" + std::to_string(i) + " SMALLINT";
    for (int i = 1; i <= 16; ++i) keys += ", rkey" + std::to_string(i) + " SMALLINT";
    Exec(db,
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
        // The timestamp type is binary in the shared list but varbinary on Sybase servers.
        int token = t.usertype == 80 && server.Sybase() ? kTokVarbinary : t.token;
        types.Bind(1, t.usertype).Bind(2, token).Bind(3, t.length).Bind(4, std::string(t.name));
        types.Bind(5, t.token == kTokDecimal || t.token == kTokNumeric ? 18 : 0);
        types.Step();
        sqlite3_reset(types.Raw());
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
    // Must stay alive until the loop below ends, as the list keeps only a pointer into it.
    std::string refs = ReferenceView(server.Sybase());
    bool hasRefs = server.MajorVersion() >= (server.Sybase() ? 10 : 6);
    if (hasRefs) tables.push_back({8, "sysreferences", refs.c_str()});
    // The system tables belong to uid 1, the dbo row inserted above.
    Stmt object(db, "INSERT INTO _sim_object VALUES(?, 1, ?, 'S ', ?, ?, NULL, 0)");
    for (const auto& t : tables) {
        Exec(db, std::string("CREATE VIEW ") + t.name + " AS " + t.select);
        DescribeViewColumns(db, t.id, t.name, server.Sybase());
        object.Bind(1, t.id).Bind(2, std::string(t.name)).Bind(3, ClockDatetime());
        object.Bind(4, std::string(t.name));
        object.Step();
        sqlite3_reset(object.Raw());
    }
}

void EnsureUser(sqlite3* db, const std::string& name) {
    Stmt s(db, "INSERT INTO _sim_user SELECT max(uid) + 1, max(uid) + 1, 0, ?1 FROM _sim_user"
               " WHERE NOT EXISTS (SELECT 1 FROM _sim_user WHERE name = ?1)");
    s.Bind(1, name).Step();
}

// Answers -1 for an unknown name, which ResolveObject tests for. NOCASE folds ASCII letters only.
int UidOf(sqlite3* db, const std::string& user, bool nocase) {
    Stmt s(db, std::string("SELECT uid FROM _sim_user WHERE name = ?") +
                   (nocase ? " COLLATE NOCASE" : ""));
    s.Bind(1, user);
    return s.Step() ? static_cast<int>(s.Integer(0)) : -1;
}

namespace {

// Reads columns by position, so the selects that feed it must keep the order id, uid, name, type,
// sqlite_name. The statement must be standing on a row.
ObjectInfo ObjectRow(Stmt& s) {
    ObjectInfo o;
    o.id = static_cast<int>(s.Integer(0));
    o.uid = static_cast<int>(s.Integer(1));
    o.name = s.Text(2);
    o.type = s.Text(3);
    o.sqliteName = s.Text(4);
    return o;
}

} // namespace

std::optional<ObjectInfo> ObjectById(sqlite3* db, int id) {
    Stmt s(db, "SELECT id, uid, name, type, sqlite_name FROM _sim_object WHERE id = ?");
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return ObjectRow(s);
}

// A named owner is searched alone, and an unknown one finds nothing. Without an owner, the
// connection's user comes before dbo: for uid 3, its own table t hides the one of uid 1.
std::optional<ObjectInfo> ResolveObject(Connection& c, const std::string& owner,
                                        const std::string& name) {
    bool nocase = c.Server().nocase;
    std::vector<int> uids;
    if (!owner.empty()) {
        int uid = UidOf(c.Db(), owner, nocase);
        if (uid < 0) return std::nullopt;
        uids.push_back(uid);
    } else {
        uids = {c.Uid(), 1};
    }
    // Case sensitivity changes the text, so the two variants are cached as separate statements.
    Stmt s(c.Statements(), c.Db(),
           std::string("SELECT id, uid, name, type, sqlite_name FROM _sim_object WHERE uid = ?"
                       " AND name = ?") +
               (nocase ? " COLLATE NOCASE" : "") +
               // equalities rather than IN, which builds its list's index at every run
               " AND (type = 'U ' OR type = 'V ' OR type = 'S ' OR type = 'P ')");
    for (int uid : uids) {
        s.Bind(1, uid).Bind(2, name);
        if (s.Step()) return ObjectRow(s);
        sqlite3_reset(s.Raw());
    }
    return std::nullopt;
}

// Tables' and views' columns are stored under number 0 and a procedure's parameters under its
// group number. An unknown object gives an empty list.
std::vector<ColumnInfo> ColumnsOf(Connection& c, int objectId, int number) {
    Stmt s(c.Statements(), c.Db(),
           "SELECT colid, name, decl, status FROM _sim_column WHERE id = ? AND number = ?"
           " ORDER BY colid");
    s.Bind(1, objectId).Bind(2, number);
    std::vector<ColumnInfo> out;
    while (s.Step()) {
        ColumnInfo col;
        col.colid = static_cast<int>(s.Integer(0));
        col.name = s.Text(1);
        col.type = ParseType(s.Text(2), c.Sybase()).value_or(SqlType{});
        // Bit 0x8 marks a nullable column. Output parameters are stored as 0x48, so they count as
        // nullable too.
        col.nullable = (s.Integer(3) & 0x8) != 0;
        out.push_back(col);
    }
    return out;
}

namespace {

// Increments and reads in one statement, returning the value before the increment: next_id starts
// at 1000, so the first call gives 1000 and leaves 1001. The key must be one of the rows
// CreateCatalog inserts.
std::int64_t Bump(sqlite3* db, const char* key) {
    Stmt up(db, "UPDATE _sim_meta SET value = value + 1 WHERE key = ? RETURNING value - 1");
    up.Bind(1, std::string(key));
    up.Step();
    return up.Integer(0);
}

} // namespace

// Starting at 1000 keeps new ids clear of the system tables, which use 1 to 10.
int NextObjectId(sqlite3* db) {
    return static_cast<int>(Bump(db, "next_id"));
}
std::int64_t NextCounter(sqlite3* db) {
    return Bump(db, "counter");
}

// Writes a procedure's catalog rows and can be repeated. Procedures of one owner and name share an
// object id, and the group number tells their parameters apart.
void RegisterProcedureRows(Connection& c, const ProcedureDef& def) {
    sqlite3* db = c.Db();
    EnsureUser(db, def.owner);
    int uid = UidOf(db, def.owner, c.Server().nocase);
    Stmt find(db, "SELECT id FROM _sim_object WHERE uid = ? AND name = ? AND type = 'P '");
    find.Bind(1, uid).Bind(2, def.name);
    int id;
    if (find.Step()) {
        id = static_cast<int>(find.Integer(0));
    } else {
        id = NextObjectId(db);
        Stmt ins(db, "INSERT INTO _sim_object VALUES(?, ?, ?, 'P ', ?, NULL, NULL, 0)");
        ins.Bind(1, id).Bind(2, uid).Bind(3, def.name).Bind(4, ClockDatetime()).Step();
    }
    Stmt proc(db, "INSERT OR IGNORE INTO _sim_procedure VALUES(?, ?)");
    proc.Bind(1, id).Bind(2, def.group).Step();
    // Old parameters go first; otherwise registering the group again would collide with their
    // primary keys or leave surplus ones behind.
    Stmt del(db, "DELETE FROM _sim_column WHERE id = ? AND number = ?");
    del.Bind(1, id).Bind(2, def.group).Step();
    Stmt col(db, "INSERT INTO _sim_column VALUES(?, ?, ?, ?, ?, ?,"
                 " (SELECT usertype FROM _sim_type WHERE name = ?), 0, ?, ?, ?, ?)");
    int colid = 0;
    for (const auto& p : def.params) {
        col.Bind(1, id).Bind(2, def.group).Bind(3, ++colid).Bind(4, p.output ? 0x48 : 0x8);
        col.Bind(5, p.type.token).Bind(6, p.type.length).Bind(7, p.type.name).Bind(8, p.name);
        col.Bind(9, p.type.precision).Bind(10, p.type.scale).Bind(11, DeclaredText(p.type));
        col.Step();
        sqlite3_reset(col.Raw());
    }
}

} // namespace sqlsim
