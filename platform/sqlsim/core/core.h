// The simulator core shared by the client libraries: registry, servers, connections, results,
// errors, fault injection, log and clock. Every entry holds the core's one recursive mutex.
#pragma once

#include "values.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace sqlsim {

std::recursive_mutex& core_mutex();
using Guard = std::lock_guard<std::recursive_mutex>;

// ---- registry -------------------------------------------------------------------------------

struct ProcParam {
    std::string name; // with '@'
    SqlType type;
    bool output = false;
};

struct CallContext;
using ProcCallback = std::function<void(CallContext&)>;

struct ProcedureDef {
    std::string database, owner, name;
    int group = 1;
    std::vector<ProcParam> params;
    std::vector<std::string> body;                            // statements, run in order
    std::vector<std::pair<std::string, std::string>> outputs; // @name, select
    int return_status = 0;
    ProcCallback callback; // replaces body, outputs and return status when set
};

struct UserDef {
    std::string login, password, database;
    std::map<std::string, std::string> users;              // database -> user name
    std::vector<std::pair<std::string, std::string>> deny; // db.owner.object, operation
};

struct DatabaseDef {
    std::string name, file, init;
    bool select_into = false;
};

enum class Dialect { mssql, sybase };
enum class Conflict { automatic, timeout, deadlock };

struct ServerDef {
    std::string name;
    Dialect dialect = Dialect::mssql;
    std::string version = "6.50.201";
    std::string version_text;
    std::string root;
    bool nocase = false;
    int textsize = 32768;
    std::string dateformat = "mdy";
    Conflict conflict = Conflict::automatic;
    int ready_after_polls = 0;
    bool ddl_in_tran = true;
    std::vector<DatabaseDef> databases; // master first
    std::vector<UserDef> users;
    std::vector<ProcedureDef> procedures;
    int major_version() const;
    bool sybase() const { return dialect == Dialect::sybase; }
    const DatabaseDef* database(const std::string& name) const;
    const UserDef* user(const std::string& login) const;
    bool same_name(const std::string& a, const std::string& b) const;
};

struct ConfigError {
    int line;
    std::string what;
};

// Parses registry text; relative paths are taken from base_dir. Throws ConfigError.
std::vector<ServerDef> parse_config(const std::string& text, const std::string& base_dir);

// ---- errors and results ---------------------------------------------------------------------

struct Message {
    int number = 0;
    int severity = 0;
    int state = 1;
    std::string text;
    std::string procedure;
    int line = 1;
};

// A server error that ends a statement; thrown inside the core, caught per statement.
struct ServerError {
    Message msg;
    bool abort_tran = false;
    bool batch = false;   // the whole batch cannot run (syntax)
    int client_error = 0; // 10024 and the like, for the client library
};
[[noreturn]] void raise(int number, int severity, std::string text, bool abort_tran = false);

struct TextPointer {
    std::uint32_t object = 0;
    std::uint16_t column = 0;
    std::int64_t rowid = 0;
    std::string bytes() const; // 16 bytes
    static std::optional<TextPointer> parse(const std::string& sixteen);
};

struct Cell {
    bool null = true;
    std::string wire;
    bool has_pointer = false;
    TextPointer pointer;
    std::string text_timestamp; // 8 bytes
};

struct Column {
    std::string name;
    SqlType type;
};

struct OutParam {
    std::string name;
    SqlType type;
    Cell value;
};

struct StatementResult {
    bool failed = false;
    std::vector<Message> messages; // errors and information, in order
    bool has_columns = false;
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    std::int64_t count = -1; // rows affected, -1 for none
    bool procedure = false;
    bool has_status = false;
    int status = 0;
    std::vector<OutParam> outputs;
};

// Rows as text, one line per row, columns separated by '|' (test interface).
std::string render_rows(const StatementResult& r);
std::string cell_text(const Cell& cell, const SqlType& type);

struct BatchResult {
    bool failed = false;  // could not run at all
    int client_error = 0; // a client error raised instead of results (10024, 10025)
    std::vector<Message> messages;
    std::vector<StatementResult> statements;
};

struct RpcArg {
    std::string name; // may be empty
    bool output = false;
    int token = 0;
    int max_length = -1;
    bool null = false;
    std::string wire;
};

// ---- log --------------------------------------------------------------------------------------

enum Channel : unsigned {
    CH_CALL = 1,
    CH_SQL = 2,
    CH_RESULT = 4,
    CH_TXN = 8,
    CH_ERROR = 16,
    CH_FAULT = 32,
    CH_FIXTURE = 64,
};

struct LogRecord {
    Channel channel;
    std::string server;
    int connection = 0;
    std::string text;
    std::string sqlite; // SQL records: the SQLite text
    std::string line() const;
};

void log(Channel ch, const std::string& server, int connection, std::string text,
         std::string sqlite = {});
std::vector<LogRecord>& log_records();
void log_to_file(const std::string& path);

// ---- clock ------------------------------------------------------------------------------------

std::int64_t clock_now_ms(); // milliseconds since 1970-01-01 UTC
void clock_set(std::int64_t ms);
void clock_advance(std::int64_t ms);
void clock_real();
std::int64_t clock_datetime(); // now as a stored DATETIME

// ---- fault injection ----------------------------------------------------------------------------

struct FaultRule {
    int id = 0;
    std::string server;
    int connection = 0;
    std::string user;
    enum Trigger { Entry, Class, Pattern } trigger = Class;
    std::string what;
    int nth = 1;
    int repeat = 1;
    enum Action { ServerErr, ClientErr, Dead, NotReady, Delay, Mutate } action = ServerErr;
    std::string point; // Mutate: the reply field given a wrong value
    int number = 0, severity = 16, state = 1;
    std::string text;
    int abort_tran = -1; // -1: default for the number
    int amount = 0;      // not_ready polls, delay ms
    int seen = 0, fired = 0;
};

int fault_add(FaultRule rule);
void fault_clear(int id);
void fault_clear_all();
// The first rule that fires for this event, counted against every matching rule.
std::optional<FaultRule> fault_event(const std::string& server, int connection,
                                     const std::string& user, FaultRule::Trigger trigger,
                                     const std::string& what);
FaultRule parse_fault_rule(const std::string& text); // throws ConfigError

// ---- servers and connections ----------------------------------------------------------------

class Connection;

class Core {
public:
    static Core& get();
    void
    load(std::vector<ServerDef> servers); // throws std::runtime_error while connections are open
    void ensure_loaded();                 // SQLSIM_CONFIG at the first vendor call
    ServerDef* server(const std::string& name);
    // Opens a client connection; on failure fills `error` (4002 bad login, 0 unknown server).
    Connection* open(const std::string& server, const std::string& login,
                     const std::string& password, Message& error, bool& unknown_server);
    void close(Connection* c);
    bool alive(const Connection* c) const;
    Connection* find(const std::string& server, int number);
    void reset();
    std::vector<std::unique_ptr<Connection>>& connections() { return connections_; }
    struct Counters {
        long logins = 0, statements = 0, rows = 0, polls = 0, commits = 0, rollbacks = 0;
        long text_read = 0, text_written = 0, largest_answer = 0;
    };
    Counters& counters(const std::string& server) { return counters_[server]; }

private:
    std::vector<ServerDef> servers_;
    bool loaded_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::map<std::string, int> next_number_;
    std::map<std::string, Counters> counters_;
};

class Connection {
public:
    Connection(ServerDef& server, const UserDef* login, int number, bool fixture);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ServerDef& server() { return server_; }
    int number() const { return number_; }
    const std::string& login() const { return login_; }
    const std::string& database() const { return database_; }
    const std::string& user() const { return user_; }
    int uid() const { return uid_; }
    bool dead = false;
    int textsize;
    int query_timeout = 0; // the client's, in seconds: decides how a write conflict shows
    int trancount() const { return trancount_; }

    // Switches to a database: 911 unknown, 916 not a user there; 5701 on success.
    bool use(const std::string& database, std::vector<Message>& messages);
    BatchResult run_batch(const std::string& text);
    BatchResult run_rpc(const std::string& name, const std::vector<RpcArg>& args);
    // Replaces a TEXT or IMAGE value; answers the new text timestamp.
    bool write_text(const std::string& object, const std::string& pointer,
                    const std::string& timestamp, bool logging, const std::string& data,
                    std::vector<Message>& messages, std::string& new_timestamp);
    void close_rollback();
    std::string log_name() const;

    // For the front end and the registered functions.
    sqlite3* db() { return db_; }
    bool sybase() const { return server_.sybase(); }
    DateOrder date_order = DateOrder::mdy;
    bool quoted_identifier = false;
    bool nocount = false;
    std::int64_t rowcount_limit = 0;
    std::int64_t last_rowcount = 0;
    int last_error = 0;
    std::int64_t next_timestamp(); // from the database's counter
    void run_statement_text(const std::string& sql, StatementResult& into,
                            const std::map<std::string, Value>& variables);
    bool fixture = false;

private:
    friend struct Executor;
    void open_database(const std::string& name);
    ServerDef& server_;
    int number_;
    std::string login_, database_, user_;
    const UserDef* login_def_;
    int uid_ = 0;
    int trancount_ = 0;
    std::vector<std::string> savepoints_;
    sqlite3* db_ = nullptr;
};

// Runs a statement against SQLite for a procedure callback (its SELECTs become result sets).
struct CallContext {
    Connection& connection;
    const ProcedureDef& def;
    std::map<std::string, Value> inputs;
    std::map<std::string, Value> outputs;
    int return_status = 0;
    std::vector<StatementResult> results;
    void exec(const std::string& sql);
};

} // namespace sqlsim
