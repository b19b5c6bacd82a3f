// Small helpers over the SQLite API and the catalog the simulator keeps in each database file.
#pragma once

#include <sqlite3.h>

#include <list>
#include <string_view>
#include <unordered_map>

#include "core.h"
#include "lexer.h"

namespace sqlsim {

// Throws the dialect's error for SQLite's last error on a connection; never returns.
using SqliteErrorMap = void (*)(sqlite3* db, int rc);

// Prepared statements of one SQLite connection kept by their text, so that a statement run again
// is reset and rebound instead of compiled anew. A statement is taken out while it is in use (a
// nested use of the same text prepares its own) and comes back reset, its bindings cleared; past
// the capacity the one unused longest is finalized.
class StmtCache {
public:
    explicit StmtCache(std::size_t capacity = 64) : capacity_(capacity) {}
    ~StmtCache() { Clear(); }
    StmtCache(const StmtCache&) = delete;
    StmtCache& operator=(const StmtCache&) = delete;
    // The kept statement of this text on db, now the caller's; null when none is kept.
    sqlite3_stmt* Take(sqlite3* db, const std::string& sql);
    // Keeps a statement the caller is done with (prepared from `sql`).
    void Give(std::string sql, sqlite3_stmt* s);
    // Finalizes every statement kept: before their connection closes.
    void Clear();
    std::size_t Size() const { return lru_.size(); }

private:
    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt;
    };
    std::size_t capacity_;
    std::list<Entry> lru_; // most recently given first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_; // keys in lru_
};

// A prepared statement; the constructor throws the mapped server error. One made from a cache
// takes its statement from there when kept and gives it back when done.
class Stmt {
public:
    Stmt(sqlite3* db, const std::string& sql, bool sybase = false);
    Stmt(sqlite3* db, const std::string& sql, SqliteErrorMap errors);
    Stmt(StmtCache& cache, sqlite3* db, const std::string& sql, bool sybase = false);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& Bind(int i, const Value& v);
    Stmt& Bind(int i, std::int64_t v) { return Bind(i, Value::Integer(v)); }
    Stmt& Bind(int i, const std::string& v) { return Bind(i, Value::Text(v)); }
    bool Step(); // true for a row; throws the mapped server error
    Value ValueAt(int column) const;
    std::int64_t Integer(int column) const { return sqlite3_column_int64(s_, column); }
    std::string Text(int column) const;
    sqlite3_stmt* Raw() { return s_; }

private:
    [[noreturn]] void Throw(int rc) const;
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
    SqliteErrorMap errors_;
    StmtCache* cache_ = nullptr;
    std::string sql_; // the cache's key
};

// A function argument as a value, and a value as a function's result.
Value ValueOf(sqlite3_value* v);
void SetResult(sqlite3_context* ctx, const Value& v);

void Exec(sqlite3* db, const std::string& sql, bool sybase = false);
void Exec(sqlite3* db, const std::string& sql, SqliteErrorMap errors);
// Turns the last SQLite error of db into the T-SQL error and throws it.
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc, bool sybase);

// ---- catalog ----
struct ObjectInfo {
    int id = 0;
    int uid = 0;
    std::string name, type, sqliteName;
};

struct ColumnInfo {
    int colid = 0;
    std::string name;
    SqlType type;
    bool nullable = true;
};

void CreateCatalog(sqlite3* db, const ServerDef& server);
void DescribeViewColumns(sqlite3* db, int id, const std::string& sqliteName, bool sybase);
void EnsureUser(sqlite3* db, const std::string& name);
int UidOf(sqlite3* db, const std::string& user, bool nocase); // -1 when none
std::optional<ObjectInfo> ObjectById(sqlite3* db, int id);
// [owner.]name resolved for a user: the user's own object, else the database owner's.
std::optional<ObjectInfo> ResolveObject(Connection& c, const std::string& owner,
                                        const std::string& name);
std::vector<ColumnInfo> ColumnsOf(Connection& c, int objectId, int number = 0);
int NextObjectId(sqlite3* db);
std::int64_t NextCounter(sqlite3* db);
void RegisterProcedureRows(Connection& c, const ProcedureDef& def);

// ---- DDL ----
void RunCreateTable(Connection& c, const std::vector<Tok>& t);
void RunCreateView(Connection& c, const std::vector<Tok>& t, const std::string& source);
void RunCreateIndex(Connection& c, const std::vector<Tok>& t);
void RunDrop(Connection& c, const std::vector<Tok>& t);
void RunRename(Connection& c, const std::string& from, const std::string& to);

// ---- functions registered on every connection ----
void RegisterFunctions(Connection& c);

// ---- front end ----
struct Translation {
    std::string sql;          // SQLite text
    bool hiddenRowid = false; // the last column is the rowid of `table`
    int table = 0;            // the single FROM table of a SELECT, for text pointers
    bool holdlock = false;
    std::vector<int> tables;          // objects named, for permission checks
    std::map<int, SqlType> itemTypes; // select items whose type SQLite cannot tell
    std::vector<Value> values;        // bound to the markers ?1, ?2 ... of sql
    std::string Text() const;         // sql with the values bound, for the log
    // Per marker: the literal token it stands for and the type its value was converted to.
    std::vector<std::size_t> markerTokens;
    std::vector<std::optional<SqlType>> markerTypes;
    bool variables = false; // a variable's value is written in sql
};
// Prints one SELECT, INSERT, UPDATE or DELETE statement for SQLite; a view's SELECT
// (rowid false) gets no hidden rowid column. With `markers`, the literals of a SELECT outside
// its select lists, GROUP BY and ORDER BY become markers bound to `values`.
Translation TranslateDml(Connection& c, const std::vector<Tok>& t,
                         const std::map<std::string, Value>& variables, bool rowid = true,
                         bool markers = true);
// Translations of a connection's queries kept by their shape: their tokens, the literals that
// became markers left out. A query sent again with other literals takes its translation from
// here and binds their values, converted to the types the first translation found. An entry
// holds while the database's schema (which every DDL statement changes) is as it was; the
// connection drops them all after its own DDL, rollbacks and database switches.
class TranslationCache {
public:
    // As TranslateDml with rowid and markers, for a statement of the connection's database.
    Translation Translate(Connection& c, const std::vector<Tok>& t,
                          const std::map<std::string, Value>& variables);
    void Clear() { entries_.clear(); }

private:
    struct Entry {
        Translation translation;
        std::int64_t schema = 0;
        std::vector<std::pair<std::size_t, std::string>> written; // literals kept in the text
    };
    static constexpr std::size_t kCapacity = 64;
    std::unordered_map<std::string, Entry> entries_;
};

// An SQL literal for SQLite of a stored value.
std::string LiteralOf(const Value& v);
// Converts a literal written in the dialect to the storage of a type; throws 241, 242, 257.
Value StoreLiteral(Connection& c, const Tok& literal, bool negative, const SqlType& type);

} // namespace sqlsim

namespace sqlsim {

// Walks the tokens of one statement; every mismatch is the dialect's syntax error 156.
struct Cursor : TokenWalk {
    using TokenWalk::TokenWalk;
    void Expect(const char* keyword) {
        if (!Accept(keyword)) Syntax();
    }
    void ExpectOp(const char* symbol) {
        if (!AcceptOp(symbol)) Syntax();
    }
    std::string Ident() {
        if (Peek().kind != Tok::kIdent && Peek().kind != Tok::kQuotedIdent) Syntax();
        return Next().text;
    }
    std::string TypeText(); // a type name with its "(n[, s])"
    [[noreturn]] void Syntax() const;
};

// Tokens of a text that arrives inside a statement; a lexical fault is syntax error 105.
std::vector<Tok> TokensOf(const std::string& text);

struct QName {
    std::string db, owner, name;
    std::string Text() const { return owner.empty() ? name : owner + "." + name; }
};
// [db.][owner.]name, also db..name.
QName ParseQname(Cursor& c);

} // namespace sqlsim
