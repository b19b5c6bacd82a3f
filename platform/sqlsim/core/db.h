// Small helpers over the SQLite API and the catalog the simulator keeps in each database file.
#pragma once

#include "core.h"
#include "lexer.h"

#include <sqlite3.h>

namespace sqlsim {

// A prepared statement; the constructor throws the mapped server error.
class Stmt {
public:
    Stmt(sqlite3* db, const std::string& sql, bool sybase = false);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& bind(int i, const Value& v);
    Stmt& bind(int i, std::int64_t v) { return bind(i, Value::integer(v)); }
    Stmt& bind(int i, const std::string& v) { return bind(i, Value::text(v)); }
    bool step(); // true for a row; throws the mapped server error
    Value value(int column) const;
    std::int64_t integer(int column) const { return sqlite3_column_int64(s_, column); }
    std::string text(int column) const;
    sqlite3_stmt* raw() { return s_; }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
    bool sybase_;
};

void exec(sqlite3* db, const std::string& sql, bool sybase = false);
// Turns the last SQLite error of db into the T-SQL error and throws it.
[[noreturn]] void throw_sqlite(sqlite3* db, int rc, bool sybase);

// ---- catalog ----
struct ObjectInfo {
    int id = 0;
    int uid = 0;
    std::string name, type, sqlite_name;
};

struct ColumnInfo {
    int colid = 0;
    std::string name;
    SqlType type;
    bool nullable = true;
};

void create_catalog(sqlite3* db, const ServerDef& server);
void describe_view_columns(sqlite3* db, int id, const std::string& sqlite_name, bool sybase);
void ensure_user(sqlite3* db, const std::string& name);
int uid_of(sqlite3* db, const std::string& user, bool nocase); // -1 when none
std::optional<ObjectInfo> object_by_id(sqlite3* db, int id);
// [owner.]name resolved for a user: the user's own object, else the database owner's.
std::optional<ObjectInfo> resolve_object(Connection& c, const std::string& owner,
                                         const std::string& name);
std::vector<ColumnInfo> columns_of(Connection& c, int object_id, int number = 0);
int next_object_id(sqlite3* db);
std::int64_t next_counter(sqlite3* db);
void register_procedure_rows(Connection& c, const ProcedureDef& def);

// ---- DDL ----
void run_create_table(Connection& c, const std::vector<Tok>& t);
void run_create_view(Connection& c, const std::vector<Tok>& t, const std::string& source);
void run_create_index(Connection& c, const std::vector<Tok>& t);
void run_drop(Connection& c, const std::vector<Tok>& t);
void run_rename(Connection& c, const std::string& from, const std::string& to);

// ---- functions registered on every connection ----
void register_functions(Connection& c);

// ---- front end ----
struct Translation {
    std::string sql;           // SQLite text
    bool hidden_rowid = false; // the last column is the rowid of `table`
    int table = 0;             // the single FROM table of a SELECT, for text pointers
    bool holdlock = false;
    std::vector<int> tables;           // objects named, for permission checks
    std::map<int, SqlType> item_types; // select items whose type SQLite cannot tell
};
// Prints one SELECT, INSERT, UPDATE or DELETE statement for SQLite.
Translation translate_dml(Connection& c, const std::vector<Tok>& t,
                          const std::map<std::string, Value>& variables);
// An SQL literal for SQLite of a stored value.
std::string literal_of(const Value& v);
// Converts a literal written in the dialect to the storage of a type; throws 241, 242, 257.
Value store_literal(Connection& c, const Tok& literal, bool negative, const SqlType& type);

} // namespace sqlsim

namespace sqlsim {

// Walks the tokens of one statement; every mismatch is the dialect's syntax error 156.
struct Cursor {
    const std::vector<Tok>& t;
    std::size_t i = 0;
    const Tok& peek(std::size_t k = 0) const { return t[std::min(i + k, t.size() - 1)]; }
    const Tok& next() {
        const Tok& tok = peek();
        if (i + 1 < t.size()) ++i;
        return tok;
    }
    bool at_end() const { return peek().kind == Tok::End; }
    bool accept(const char* keyword) {
        if (!peek().is(keyword)) return false;
        next();
        return true;
    }
    bool accept_op(const char* symbol) {
        if (!peek().op(symbol)) return false;
        next();
        return true;
    }
    void expect(const char* keyword) {
        if (!accept(keyword)) syntax();
    }
    void expect_op(const char* symbol) {
        if (!accept_op(symbol)) syntax();
    }
    std::string ident() {
        if (peek().kind != Tok::Ident && peek().kind != Tok::QuotedIdent) syntax();
        return next().text;
    }
    std::string type_text(); // a type name with its "(n[, s])"
    [[noreturn]] void syntax() const;
};

// Tokens of a text that arrives inside a statement; a lexical fault is syntax error 105.
std::vector<Tok> tokens_of(const std::string& text);

struct QName {
    std::string db, owner, name;
    std::string text() const { return owner.empty() ? name : owner + "." + name; }
};
// [db.][owner.]name, also db..name.
QName parse_qname(Cursor& c);

} // namespace sqlsim
