// Small helpers over the SQLite API and the catalog the simulator keeps in each database file.
#pragma once

#include <sqlite3.h>

#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core.h"
#include "lexer.h"

namespace sqlsim {

// Throws the dialect's error for SQLite's last error on a connection; never returns.
using SqliteErrorMap = void (*)(sqlite3* db, int rc);

// Prepared statements of one SQLite connection kept by their text, so that a statement run again
// is reset and rebound instead of compiled anew. A statement taken stays kept, marked in use (a
// nested use of the same text prepares its own), and comes back reset, its bindings cleared;
// past the capacity the unused one taken longest ago is finalized.
class StmtCache {
public:
    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt;
        bool inUse = false;
        bool dropped = false; // cleared out while in use: finalized when it comes back
    };
    explicit StmtCache(std::size_t capacity = 64) : capacity_(capacity) {}
    ~StmtCache() { Clear(); }
    StmtCache(const StmtCache&) = delete;
    StmtCache& operator=(const StmtCache&) = delete;
    // The kept statement of this text on db, now in use by the caller until Return; null when
    // none is kept or the kept one is in use.
    Entry* Take(sqlite3* db, const std::string& sql);
    // Gives back a statement Take answered.
    void Return(Entry* e);
    // Keeps a statement the caller prepared from `sql` and is done with.
    void Give(std::string sql, sqlite3_stmt* s);
    // Finalizes every statement kept (one in use when it comes back): before their connection
    // closes.
    void Clear();
    std::size_t Size() const { return lru_.size(); }

private:
    std::size_t capacity_;
    std::list<Entry> lru_;     // most recently taken or given first
    std::list<Entry> dropped_; // in use when the cache was cleared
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
    StmtCache::Entry* taken_ = nullptr; // the cache's entry it came from
    std::string sql_;                   // the cache's key for a statement prepared here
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

// A statement of a batch: its tokens, ending with an End token, and its text.
struct Piece {
    std::vector<Tok> tokens;
    std::string source;
    bool operator==(const Piece&) const = default;
};

// The statements of a connection's batches kept by their texts, so that a batch sent again with
// other numbers or '...' strings is neither tokenized nor split anew. A text takes a kept
// batch's statements when it has the kept text between its literals and a literal of the same
// kind where the kept text has one: the tokenizer reads such a text into the kept tokens with
// those literals, and splitting depends on no literal's text.
class BatchCache {
public:
    // The statements of a T-SQL batch; throws LexError as Tokenize does.
    std::vector<Piece> Pieces(const std::string& text);
    // The statements of a T-SQL batch tokenized and split anew.
    static std::vector<Piece> Split(const std::string& text);
    std::size_t Hits() const { return hits_; } // texts that took kept statements

private:
    struct Slot {
        Tok::Kind kind;
        bool dot;                 // a number that starts with its '.'
        std::size_t piece, token; // where its token is among the pieces
        std::size_t begin, end;   // its place in the kept text
    };
    struct Entry {
        std::vector<std::string> between; // the text before each slot and after the last
        std::vector<Slot> slots;
        std::vector<Piece> pieces;
    };
    std::optional<std::vector<Piece>> Kept(const Entry& e, const std::string& text) const;
    static Entry Made(const std::string& text, const std::vector<Tok>& tokens,
                      const std::vector<Piece>& pieces);
    static constexpr std::size_t kCapacity = 64, kLongest = 4096;
    std::unordered_map<std::string, Entry> entries_; // by the text without its literals
    std::size_t hits_ = 0;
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
