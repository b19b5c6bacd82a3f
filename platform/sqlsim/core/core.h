// The simulator core shared by the client libraries: registry, servers, connections, results,
// errors, fault injection, log and clock. Every entry holds the core's one recursive mutex.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "values.h"

struct sqlite3;

namespace sqlsim {

std::recursive_mutex& CoreMutex();
using Guard = std::lock_guard<std::recursive_mutex>;

// ---- registry -------------------------------------------------------------------------------

struct ProcParam {
    std::string name; // T-SQL: with '@'
    SqlType type;     // T-SQL
    bool output = false;
    bool input = true;    // false for an Oracle OUT parameter
    std::string typeText; // the declared type, as written
};

struct CallContext;
using ProcCallback = std::function<void(CallContext&)>;

struct ProcedureDef {
    std::string database, owner, name;
    int group = 1;
    std::vector<ProcParam> params;
    std::vector<std::string> body;                            // statements, run in order
    std::vector<std::pair<std::string, std::string>> outputs; // @name, select
    int returnStatus = 0;
    std::string resultType; // Oracle: a function's result type ("" for a procedure)
    std::string resultSql;  // Oracle: the select that gives a function's result
    ProcCallback callback;  // replaces body, outputs and return status when set
};

struct UserDef {
    std::string login, password, database;
    std::vector<std::string> privileges;                   // Oracle v7, upper case
    int resource = 0, dba = 0;                             // Oracle v6
    std::map<std::string, std::string> users;              // database -> user name
    std::vector<std::pair<std::string, std::string>> deny; // db.owner.object, operation
};

struct DatabaseDef {
    std::string name, file, init;
    bool selectInto = false;
    std::string path; // Oskarine: the attach path that names the database (exact match)
};

enum class Dialect { kMssql, kSybase, kOracle, kOskarine };
enum class Conflict { kAutomatic, kTimeout, kDeadlock };

struct ServerDef {
    std::string name;
    Dialect dialect = Dialect::kMssql;
    std::string version = "6.50.201";
    std::string versionText;
    std::string root;
    bool nocase = false;
    int textsize = 32768;
    std::string dateformat = "mdy";
    Conflict conflict = Conflict::kAutomatic;
    int readyAfterPolls = 0;
    bool ddlInTran = true;
    bool isDefault = false;             // Oracle: the server of an empty connect string
    std::vector<std::string> protocols; // Oracle: accepted protocol prefixes (empty: any)
    bool logoffCommits = true;          // Oracle: what ologof does with an open transaction
    std::vector<DatabaseDef> databases; // master first
    std::vector<UserDef> users;
    std::vector<ProcedureDef> procedures;
    int MajorVersion() const;
    bool Sybase() const { return dialect == Dialect::kSybase; }
    bool Oracle() const { return dialect == Dialect::kOracle; }
    bool Oskarine() const { return dialect == Dialect::kOskarine; }
    const DatabaseDef* Database(const std::string& name) const;
    const UserDef* User(const std::string& login) const;
    bool SameName(const std::string& a, const std::string& b) const;
};

struct ConfigError {
    int line;
    std::string what;
};

// Parses registry text; relative paths are taken from baseDir. Throws ConfigError.
std::vector<ServerDef> ParseConfig(const std::string& text, const std::string& baseDir);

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
    bool abortTran = false;
    bool batch = false;  // the whole batch cannot run (syntax)
    int clientError = 0; // 10024 and the like, for the client library
};
[[noreturn]] void Raise(int number, int severity, std::string text, bool abortTran = false);

struct TextPointer {
    std::uint32_t object = 0;
    std::uint16_t column = 0;
    std::int64_t rowid = 0;
    std::string Bytes() const; // 16 bytes
    static std::optional<TextPointer> Parse(const std::string& sixteen);
};

// One value as the client library hands it out: its wire bytes (none for NULL).
struct Cell {
    bool null = true;
    std::string wire;
};

struct Column {
    std::string name;
    SqlType type;
};

// The text pointer parts of a TEXT or IMAGE value (`present` false: the value has none).
struct TextRef {
    bool present = false;
    TextPointer pointer;
    std::string timestamp = std::string(8, '\0');
};

// A value of a row as the client library reads it; `text` only for TEXT and IMAGE columns.
struct CellView {
    bool null = true;
    std::string_view wire;
    const TextRef* text = nullptr;
};

// A growing array of trivially copyable values in one malloc'd block. It grows by realloc, which
// moves a large block by remapping its pages rather than copying them and faulting in new ones.
template <class T> class PodBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodBuffer() = default;
    PodBuffer(const PodBuffer& other) { Append(other.data_, other.size_); }
    PodBuffer(PodBuffer&& other) noexcept { Swap(other); }
    PodBuffer& operator=(PodBuffer other) noexcept {
        Swap(other);
        return *this;
    }
    ~PodBuffer() { std::free(data_); }
    const T* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }
    void Clear() { size_ = 0; }
    void Append(const T* values, std::size_t n) {
        if (n == 0) return;
        Reserve(size_ + n);
        std::memcpy(data_ + size_, values, n * sizeof(T));
        size_ += n;
    }
    void AppendCopies(T value, std::size_t n) {
        if (n == 0) return;
        Reserve(size_ + n);
        std::fill_n(data_ + size_, n, value);
        size_ += n;
    }
    // Room for n values past the end, which stays where it is until Grow counts them in.
    T* Room(std::size_t n) {
        Reserve(size_ + n);
        return data_ + size_;
    }
    void Grow(std::size_t n) { size_ += n; } // n values written into Room
    void PushBack(T value) {
        if (size_ == capacity_) Reserve(size_ + 1);
        data_[size_++] = value;
    }

private:
    // The growth is out of line, so that the appends stay small enough to be inlined.
    void Reserve(std::size_t n) {
        if (n > capacity_) Enlarge(n);
    }
    [[gnu::noinline]] void Enlarge(std::size_t n) {
        const std::size_t grown = std::max(n, capacity_ * 2 + 64);
        void* moved = std::realloc(data_, grown * sizeof(T));
        if (!moved) throw std::bad_alloc();
        data_ = static_cast<T*>(moved);
        capacity_ = grown;
    }
    void Swap(PodBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    T* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// The rows of a result, compact: every value's wire bytes one after the other in one buffer, the
// end of each value, and text pointer parts only for the TEXT and IMAGE columns. Rows are added
// cell by cell in column order.
class RowSet {
public:
    // Starts an empty set of rows of these columns, keeping the memory it holds.
    void Reset(const std::vector<Column>& columns);
    std::size_t Capacity() const;              // bytes held
    std::size_t Size() const { return rows_; } // whole rows
    bool Empty() const { return rows_ == 0; }
    // The cell of a row and column, both counted from 0 and within the set (inline: the client
    // library reads every cell through it).
    CellView At(std::size_t row, std::size_t column) const {
        const std::size_t at = row * width_ + column, end = ends_.Data()[at];
        CellView cell;
        cell.null = (end & kNull) != 0;
        if (!cell.null) {
            const std::size_t begin = at ? ends_.Data()[at - 1] & ~kNull : 0;
            cell.wire = std::string_view(bytes_.Size() ? bytes_.Data() + begin : "", end - begin);
        }
        if (const int slot = textSlot_[column]; slot >= 0)
            cell.text = &texts_[row * textWidth_ + static_cast<std::size_t>(slot)];
        return cell;
    }
    // Adds the next cell: `write` appends its wire bytes to the (empty) buffer it is given.
    template <class Write> void AddFrom(Write&& write) {
        scratch_.clear();
        write(scratch_);
        Add(scratch_);
    }
    void Add(std::string_view wire) {
        bytes_.Append(wire.data(), wire.size());
        Placed(bytes_.Size());
    }
    // Adds a cell of these bytes followed by `pad` copies of `with`.
    void Add(std::string_view wire, std::size_t pad, char with) {
        bytes_.Append(wire.data(), wire.size());
        bytes_.AppendCopies(with, pad);
        Placed(bytes_.Size());
    }
    // Adds a cell of a fixed-size type, written in place: `write` writes its bytes (up to 8) and
    // answers their count. Answers false, adding nothing, when that count is 0.
    template <class Write> bool AddFixed(Write&& write) {
        const std::size_t n = write(bytes_.Room(8));
        if (n == 0) return false;
        bytes_.Grow(n);
        Placed(bytes_.Size());
        return true;
    }
    void AddNull() { Placed(bytes_.Size() | kNull); }
    // The pointer parts of the TEXT or IMAGE cell just added.
    void SetText(TextRef text);

private:
    // Ends the cell just added (rows are read often, so they are counted, not divided); a TEXT
    // or IMAGE cell starts without pointer parts.
    void Placed(std::size_t end) {
        ends_.PushBack(end);
        if (textWidth_) PlacedText();
        if (++column_ == width_) {
            column_ = 0;
            ++rows_;
        }
    }
    void PlacedText(); // a TEXT or IMAGE cell's pointer parts, when the cell is one
    // Marks a NULL's end: no buffer reaches half the address space, so the top bit is free.
    static constexpr std::size_t kNull = ~(~std::size_t{0} >> 1);
    std::size_t width_ = 0;
    std::size_t column_ = 0, rows_ = 0; // where the next cell goes
    PodBuffer<char> bytes_;
    PodBuffer<std::size_t> ends_;
    std::string scratch_;
    std::vector<int> textSlot_; // per column: its place among the TEXT and IMAGE columns, or -1
    std::size_t textWidth_ = 0;
    std::vector<TextRef> texts_; // per row, one per TEXT and IMAGE column
};

struct OutParam {
    std::string name;
    SqlType type;
    Cell value;
};

struct StatementResult {
    bool failed = false;
    std::vector<Message> messages; // errors and information, in order
    bool hasColumns = false;
    std::vector<Column> columns;
    RowSet rows;
    std::int64_t count = -1; // rows affected, -1 for none
    bool procedure = false;
    bool hasStatus = false;
    int status = 0;
    std::vector<OutParam> outputs;
};

// Rows as text, one line per row, columns separated by '|' (test interface).
std::string RenderRows(const StatementResult& r);
std::string CellText(const CellView& cell, const SqlType& type);

struct BatchResult {
    bool failed = false; // could not run at all
    int clientError = 0; // a client error raised instead of results (10024, 10025)
    std::vector<Message> messages;
    std::vector<StatementResult> statements;
};

struct RpcArg {
    std::string name; // may be empty
    bool output = false;
    int token = 0;
    int maxLength = -1;
    bool null = false;
    std::string wire;
};

// ---- log --------------------------------------------------------------------------------------

enum Channel : unsigned {
    kLogCall = 1,
    kLogSql = 2,
    kLogResult = 4,
    kLogTxn = 8,
    kLogError = 16,
    kLogFault = 32,
    kLogFixture = 64,
};

struct LogRecord {
    Channel channel;
    std::string server;
    int connection = 0;
    std::string text;
    std::string sqlite; // SQL records: the SQLite text
    std::string Line() const;
};

void Log(Channel ch, const std::string& server, int connection, std::string text,
         std::string sqlite = {});
// The records in order; a deque, so that a long log grows without moving what it holds.
std::deque<LogRecord>& LogRecords();
void LogToFile(const std::string& path);

// ---- clock ------------------------------------------------------------------------------------

std::int64_t ClockNowMs(); // milliseconds since 1970-01-01 UTC
void ClockSet(std::int64_t ms);
void ClockAdvance(std::int64_t ms);
void ClockReal();
std::int64_t ClockDatetime(); // now as a stored DATETIME

// ---- fault injection ----------------------------------------------------------------------------

struct FaultRule {
    int id = 0;
    std::string server;
    int connection = 0;
    std::string user;
    enum Trigger { kEntry, kClass, kPattern } trigger = kClass;
    std::string what;
    int nth = 1;
    int repeat = 1;
    enum Action { kServerErr, kClientErr, kDead, kNotReady, kDelay, kMutate } action = kServerErr;
    std::string point; // Mutate: the reply field given a wrong value
    int number = 0, severity = 16, state = 1;
    std::string text;
    int abortTran = -1; // -1: default for the number
    int amount = 0;     // not_ready polls, delay ms
    int seen = 0, fired = 0;
};

int FaultAdd(FaultRule rule);
void FaultClear(int id);
void FaultClearAll();
// The first rule that fires for this event, counted against every matching rule.
std::optional<FaultRule> FaultEvent(const std::string& server, int connection,
                                    const std::string& user, FaultRule::Trigger trigger,
                                    const std::string& what);
FaultRule ParseFaultRule(const std::string& text); // throws ConfigError
// Whether any rule is set; also safe to ask without the core's lock. Inline: the client
// libraries ask it for every value they read.
extern std::atomic<bool> anyFaultRule;
inline bool AnyFaultRule() {
    return anyFaultRule.load(std::memory_order_acquire);
}

// ---- servers and connections ----------------------------------------------------------------

class Connection;
class StmtCache;
class TranslationCache;
class BatchCache;
namespace ora {
class Session;
}

class Core {
public:
    static Core& Get();
    ~Core();
    void
    Load(std::vector<ServerDef> servers); // throws std::runtime_error while connections are open
    void EnsureLoaded();                  // SQLSIM_CONFIG at the first vendor call
    ServerDef* Server(const std::string& name);
    std::vector<ServerDef*> Servers();
    // Opens a client connection; on failure fills `error` (4002 bad login, 0 unknown server).
    Connection* Open(const std::string& server, const std::string& login,
                     const std::string& password, Message& error, bool& unknownServer);
    void Close(Connection* c);
    bool Alive(const Connection* c) const;
    // Connections closed so far (a reset counts as one): a connection found alive since the
    // count last moved is alive still.
    std::uint64_t Closings() const { return closings_; }
    Connection* Find(const std::string& server, int number);
    void Reset();
    std::vector<std::unique_ptr<Connection>>& Connections() { return connections_; }
    // Oracle logons: the session's number is the next of its server.
    ora::Session* AddOracle(std::unique_ptr<ora::Session> session);
    void CloseOracle(ora::Session* session);
    bool AliveOracle(const ora::Session* session) const;
    ora::Session* FindOracle(const std::string& server, int number);
    std::vector<std::unique_ptr<ora::Session>>& OracleSessions() { return oracle_; }
    int NextNumber(const std::string& server) { return nextNumber_[server] + 1; }
    int TakeNumber(const std::string& server) { return ++nextNumber_[server]; }
    struct Counters {
        long logins = 0, statements = 0, rows = 0, polls = 0, commits = 0, rollbacks = 0;
        long textRead = 0, textWritten = 0, largestAnswer = 0;
    };
    Counters& CountersOf(const std::string& server) { return counters_[server]; }

private:
    std::vector<ServerDef> servers_;
    bool loaded_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::uint64_t closings_ = 0;
    std::vector<std::unique_ptr<ora::Session>> oracle_;
    std::map<std::string, int> nextNumber_;
    std::map<std::string, Counters> counters_;
};

class Connection {
public:
    Connection(ServerDef& server, const UserDef* login, int number, bool fixture);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ServerDef& Server() { return server_; }
    int Number() const { return number_; }
    const std::string& Login() const { return login_; }
    const std::string& Database() const { return database_; }
    const std::string& User() const { return user_; }
    int Uid() const { return uid_; }
    bool dead = false;
    int textsize;
    int queryTimeout = 0; // the client's, in seconds: decides how a write conflict shows
    int Trancount() const { return trancount_; }
    // The server's counters, held here so that a row costs no lookup by name.
    Core::Counters& Counters() { return *counters_; }
    // A finished result's rows, whose memory serves the next query's rows, so that a large
    // answer does not fault in fresh pages each time; the largest one is kept.
    void KeepRows(RowSet rows);
    RowSet TakeRows();

    // Switches to a database: 911 unknown, 916 not a user there; 5701 on success.
    bool Use(const std::string& database, std::vector<Message>& messages);
    BatchResult RunBatch(const std::string& text);
    BatchResult RunRpc(const std::string& name, const std::vector<RpcArg>& args);
    // Whether a text write may start: 7123 when "table.column", the pointer and the timestamp
    // name no value, or a value written since.
    bool CheckTextWrite(const std::string& object, const std::string& pointer,
                        const std::string& timestamp, std::vector<Message>& messages);
    // Replaces a TEXT or IMAGE value; answers the new text timestamp.
    bool WriteText(const std::string& object, const std::string& pointer,
                   const std::string& timestamp, bool logging, const std::string& data,
                   std::vector<Message>& messages, std::string& newTimestamp);
    void CloseRollback();
    std::string LogName() const;

    // For the front end and the registered functions.
    sqlite3* Db() { return db_; }
    // The prepared statements kept for Db() (emptied when the connection switches databases).
    StmtCache& Statements() { return *statements_; }
    // The translations of its queries kept (emptied with the statements).
    TranslationCache& Translations() { return *translations_; }
    // The statements of its batches kept by their texts.
    BatchCache& Batches() { return *batches_; }
    bool Sybase() const { return server_.Sybase(); }
    DateOrder dateOrder = DateOrder::kMdy;
    bool quotedIdentifier = false;
    bool nocount = false;
    std::int64_t rowcountLimit = 0;
    std::int64_t lastRowcount = 0;
    int lastError = 0;
    std::int64_t NextTimestamp(); // from the database's counter
    void RunStatementText(const std::string& sql, StatementResult& into,
                          const std::map<std::string, Value>& variables);
    bool fixture = false;

private:
    friend struct Executor;
    void OpenDatabase(const std::string& name);
    ServerDef& server_;
    int number_;
    std::string login_, database_, user_;
    const UserDef* loginDef_;
    int uid_ = 0;
    int trancount_ = 0;
    std::string outerTransaction_; // the name of the outermost BEGIN TRAN, if any
    std::vector<std::string> savepoints_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<StmtCache> statements_;
    std::unique_ptr<TranslationCache> translations_;
    std::unique_ptr<BatchCache> batches_;
    Core::Counters* counters_; // Core::Reset drops the connections before the counters
    RowSet spareRows_;
};

// Runs a statement against SQLite for a procedure callback (its SELECTs become result sets).
struct CallContext {
    Connection& connection;
    const ProcedureDef& def;
    std::map<std::string, Value> inputs;
    std::map<std::string, Value> outputs;
    int returnStatus = 0;
    std::vector<StatementResult> results;
    void Exec(const std::string& sql);
};

} // namespace sqlsim
