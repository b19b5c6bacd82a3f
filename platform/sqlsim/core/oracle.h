// The simulated Oracle server (versions 6 and 7): sessions, their cursors, the SQL front end
// that turns the dialect into SQLite SQL, the catalog with its dictionary views, and the
// PL/SQL call block over fixture procedures. The call-interface library ORANT71.DLL is a
// client of this interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core.h"
#include "lexer.h"
#include "oracle_types.h"

struct sqlite3;

namespace sqlsim::ora {

// A select-list item or a table column as describe reports it.
struct Column {
    Column(std::string n = {}, Type t = {}, int o = 0) : name(std::move(n)), type(t), object(o) {}
    std::string name;
    Type type;
    int object = 0;                 // the table whose ROWID a ROWID item is
    std::string table, base, owner; // a plain column's table, own name and the table's owner
    bool computed = false;          // a computed column: not written by an INSERT without a list
};

// A table or view the front end resolved, with its columns in order.
struct Table {
    int id = 0;
    std::string owner, name, sqliteName;
    bool view = false;
    std::vector<Column> columns;
};

enum class Statement {
    kSelect,
    kInsert,
    kUpdate,
    kDelete,
    kCreateTable,
    kDropTable,
    kCreateIndex,
    kDropIndex,
    kView,
    kSynonym,
    kRename,
    kLock,
    kCommit,
    kRollback,
    kSavepoint,
    kSetTransaction,
    kBlock,
    kAlterSession,
    kPassword,
};

// The SQL function code a parse writes at byte 2 of the cursor data area.
int FunctionCode(Statement statement);

// The PL/SQL call block BEGIN [:R := ]NAME [(A => :A, :B)]; END;
struct Call {
    std::string owner, name; // folded
    std::string result;      // the placeholder that takes a function's result, or ""
    struct Argument {
        std::string parameter; // the parameter's name, or "" for a positional argument
        std::string placeholder;
    };
    std::vector<Argument> arguments;
};

// A parsed statement. Queries and data changes are SQLite text whose parameters ?1, ?2 ... are
// the placeholders in the order of their first appearance.
struct Parsed {
    Call call;
    Statement statement = Statement::kSelect;
    std::string source;
    std::vector<Tok> tokens;
    std::string sql;
    std::vector<std::string> placeholders; // names without the colon, upper case
    std::vector<Column> columns;           // select list
    int target = 0;                        // the table a data change names
    std::string targetName;
    int rowidObject = 0; // a query whose last SQLite column is the rowid of this table's row
};

class Session;

// Walks an Oracle statement with the dialect's syntax errors: 905 a missing keyword, 906 and
// 907 a missing parenthesis, 903 or 921 a missing name, 972 a name above 30 characters, 933
// words after the end.
struct OraWalk : TokenWalk {
    using TokenWalk::TokenWalk;
    void Expect(const char* keyword);
    void ExpectOp(const char* op);
    bool joins = false;       // JOIN, LEFT, INNER, OUTER and ON are clause words too
    std::size_t longest = 30; // the longest name
    bool AtName() const;      // a name, not one of the clause words
    std::string Name();       // folded
    std::pair<std::string, std::string> Qualified(const std::string& owner); // [owner.]name
    std::vector<std::string> Names();                                        // (a, b ...)
    std::string TypeText(); // "LONG RAW", "NUMBER(10, 2)"
    void End();
};

// Resolves names for the front end: the user's object, then a private synonym, then a public
// one; SYS's dictionary views; 942 when there is none the user may read.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual Table ResolveTable(const std::string& owner, const std::string& name) = 0;
    virtual const std::string& User() const = 0;
    virtual int Version() const = 0;
    // The Oskarine dialect of the front end, and the type a CAST of it names.
    virtual bool Oskarine() const { return false; }
    virtual Type CastType(const std::string& text) {
        (void)text;
        Fail(900, "invalid SQL statement");
    }
    // The type text a store through a column's type names.
    virtual std::string StoredType(const Type& type) const { return type.Text(); }
    // Column references without their table (a computed column's expression).
    virtual bool BareColumns() const { return false; }
};

// Parses one statement of the dialect; throws OraError (900, 933, 936, 904, 942, 997 ...). A
// plain query of one table selects the row's rowid last unless `rowid` is false (a view).
Parsed ParseStatement(Resolver& resolver, const std::string& text, bool rowid = true);

// Folds an identifier token: quoted names keep their case, others are upper case.
std::string FoldName(const Tok& token);

// The SQLite functions the printed SQL calls, registered on each session's connection.
void RegisterOracleFunctions(sqlite3* db, Session& session);
// The functions both dialects' SQL calls that need no session: _ora_like and _ora_num.
void RegisterSharedFunctions(sqlite3* db);

// One row of an answer: the stored values and each row's SQLite rowid (for ROWID items and
// the cursor data area).
struct Row {
    std::vector<Value> values;
    std::int64_t rowid = 0;
};

// What an execution did: rows affected, the last row's ROWID parts, and the answer of a query.
struct Outcome {
    std::int64_t rows = 0;
    std::int64_t lastRowid = 0;
    int lastObject = 0;
    std::vector<Row> answer;
    std::map<std::string, Value> outputs; // PL/SQL: placeholder name to its new value
};

// A logon of a user on an Oracle server: one SQLite connection on the server's database file.
class Session final : public Resolver {
public:
    // Logs on; throws 1017 for an unknown user or a wrong password.
    Session(ServerDef& server, const UserDef& user, int number, bool fixture);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ServerDef& Server() { return server_; }
    int Number() const { return number_; }
    const std::string& User() const override { return user_; }
    int Version() const override { return server_.MajorVersion(); }
    Table ResolveTable(const std::string& owner, const std::string& name) override;
    bool CanReadAny() const; // select any table (v7) or dba (v6)
    sqlite3* Db() { return db_; }
    std::string LogName() const;
    bool dead = false;
    int deadCalls = 0; // calls answered since the connection died (3113, then 3114)

    // Parses (names, placeholders, types); runs nothing.
    Parsed Parse(const std::string& text);
    // Runs a parsed statement with the placeholders' values (by name) once; data changes of
    // an array insert call it per row. DDL commits before and after itself.
    Outcome Execute(const Parsed& parsed, const std::map<std::string, Value>& binds);
    void SetAutocommit(bool on);
    bool Autocommit() const { return autocommit_; }
    // Ends the session: commits or rolls back an open transaction as the server says.
    void Logoff();
    // Describes a fixture procedure or function for odessp; throws 4043.
    const ProcedureDef& FindProcedure(const std::string& name);
    bool InTransaction() const { return inTransaction_; }
    // Ends the open transaction; `what` names the step in the log.
    void Commit(const char* what);
    void Rollback(const char* what);
    int uid = 0;

private:
    friend struct OracleExecutor;
    void OpenDatabase();
    void FinishOpen(bool fresh);
    void Begin();
    ServerDef& server_;
    const UserDef& userDef_;
    std::string user_;
    int number_;
    bool fixture_;
    bool autocommit_ = false;
    bool inTransaction_ = false;
    bool readOnly_ = false;
    bool firstInTransaction_ = true; // nothing has run since the transaction began
    std::vector<std::string> savepoints_;
    sqlite3* db_ = nullptr;
};

// Logs on to an Oracle server of the registry: the connect string is "" (the default server),
// "service" or "prefix:service"; throws 12154 (no such service or protocol), 1004 (no user),
// 1005 (no password), 1017 (wrong user or password). The session belongs to the core.
Session* Logon(const std::string& connect, const std::string& user, const std::string& password);

// The statements of a fixture script: split at each ';' outside a string, blank ones left out.
std::vector<std::string> SplitStatements(const std::string& text);

// Runs ';'-separated statements as a user on the fixture channel (init scripts, sqlsim_exec);
// answers the first error number or 0, and the rows of the last query as text.
int RunFixture(ServerDef& server, const std::string& user, const std::string& sql,
               std::string& rows);

// The catalog of a new database file: tables, dictionary views and their public synonyms.
void CreateOracleCatalog(sqlite3* db, const ServerDef& server);
// Writes the registry's users and privileges into the catalog (every open).
void SyncOracleUsers(sqlite3* db, const ServerDef& server);
// CREATE, DROP and RENAME, inside the caller's transaction; with `apply` false only checks
// the statement (the parse).
void RunOracleDdl(Session& session, const Parsed& parsed, bool apply);
// SQLite's last error on a connection as the server's error; the SqliteErrorMap of the dialect.
[[noreturn]] void ThrowOracle(sqlite3* db, int rc);

} // namespace sqlsim::ora
