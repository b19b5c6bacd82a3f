// Oskarine attachments and transactions: attach by path, one SQLite connection per
// transaction (snapshot or read committed), statements prepared with ? markers, DDL inside
// transactions, commit retaining, the BLOB store and EXECUTE PROCEDURE over fixture procedures.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db.h"
#include "oskarine.h"

namespace sqlsim::osk {

namespace {

// The cast through unsigned char matters: toupper is undefined for a negative char, which bytes
// above 127 can be.
std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The caller owns the returned handle and must close it.
sqlite3* OpenFile(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite can hand back a handle even when the open fails, so it is closed before the error
        // is raised.
        sqlite3_close_v2(db);
        Fail(-902, "I/O error for file \"" + path + "\"");
    }
    // With these two switches off, a double-quoted name that matches no column is an error instead
    // of quietly turning into a string literal.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // A zero timeout makes a lock conflict come back at once as an error instead of waiting for
    // the other connection.
    sqlite3_busy_timeout(db, 0);
    // WAL lets readers on other connections carry on while one connection writes. Foreign key
    // enforcement is a per-connection setting, so it has to be switched on at each open.
    Exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;",
         ThrowSqlite);
    return db;
}

// Maps an error raised below into the server's SQL code, keeping the reason.
[[noreturn]] void Rethrow(const Error& e) {
    Fail(SqlCodeOf(e.number), e.text);
}

// These words are matched outside this function too: Execute offers them to the fault rules and
// CheckDeny compares them with a user's denied operations. Changing one silently disables the
// rules written with it.
const char* ClassOf(Prepared::Kind k) {
    switch (k) {
    case Prepared::kSelect:
        return "select";
    case Prepared::kInsert:
        return "insert";
    case Prepared::kUpdate:
        return "update";
    case Prepared::kDelete:
        return "delete";
    case Prepared::kDdl:
        return "ddl";
    case Prepared::kProcedure:
        return "rpc";
    default:
        return "other";
    }
}

// The map is shared by the whole process and keyed by file, so attachments to the same database
// draw BLOB ids from one sequence and do not hand out the same id twice.
std::map<std::string, std::uint64_t>& BlobCounters() {
    static std::map<std::string, std::uint64_t> counters; // by database file
    return counters;
}

} // namespace

// ---- transactions ---------------------------------------------------------------------------

Transaction::Transaction(Attachment& attachment, bool readCommitted)
    : a_(attachment), readCommitted_(readCommitted) {
    db_ = OpenFile(a_.FilePath());
    RegisterFunctions(db_, this);
    // A snapshot transaction begins here so that its view dates from the start. A read committed
    // one stays in autocommit, where a read sees the latest committed data, until BeginWrite opens
    // it.
    if (!readCommitted_) Begin();
}

// Work still open is undone here without a log line or a count; callers that want those call
// Rollback first.
Transaction::~Transaction() {
    if (begun_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
}

// Repeated calls do nothing while a transaction is open, so callers need not test begun_
// themselves.
void Transaction::Begin() {
    if (begun_) return;
    Exec(db_, "BEGIN", ThrowSqlite);
    begun_ = true;
    if (!readCommitted_) { // a snapshot is taken by the first read
        // A plain BEGIN is deferred in SQLite and fixes no view of the data. This small read does;
        // without it the snapshot would date from the caller's first query and could include later
        // commits.
        Stmt fix(db_, "SELECT count(*) FROM _sim_meta", ThrowSqlite);
        fix.Step();
    }
    Log(kLogTxn, a_.Server().name, a_.Number(),
        readCommitted_ ? "begin (read committed)" : "begin (snapshot)");
}

// For a snapshot transaction this normally finds the work already begun. For read committed it is
// the point where autocommit ends. No write lock is requested here; the first writing statement
// takes it.
void Transaction::BeginWrite() {
    Begin();
}

// If COMMIT fails, begun_ stays true and the counter is untouched, so the caller can still retry
// or roll back. A read committed transaction that wrote nothing has nothing to commit and just
// logs.
void Transaction::Commit(bool retaining) {
    if (begun_) {
        try {
            Exec(db_, "COMMIT", ThrowSqlite);
        } catch (Error& e) {
            Rethrow(e);
        }
        begun_ = false;
        Core::Get().CountersOf(a_.Server().name).commits++;
    }
    Log(kLogTxn, a_.Server().name, a_.Number(), retaining ? "commit retaining" : "commit");
    // Retaining gives a snapshot transaction a new BEGIN, and with it a new view that includes
    // what others have committed. Read committed waits for its next write.
    if (retaining && !readCommitted_) Begin();
}

void Transaction::Rollback(bool retaining) {
    if (begun_) {
        // The result is ignored on purpose of state: after some errors SQLite has already rolled
        // back by itself and this would report that no transaction is active. Either way begun_
        // must end up false.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        begun_ = false;
        Core::Get().CountersOf(a_.Server().name).rollbacks++;
    }
    Log(kLogTxn, a_.Server().name, a_.Number(), "rollback");
    if (retaining && !readCommitted_) Begin();
}

// Reserves an id and stores no row; rows come with PutSegment. A rollback does not return the id
// to the counter.
std::uint64_t Transaction::CreateBlob() {
    BeginWrite();
    std::uint64_t id = a_.NextBlobId();
    Log(kLogTxn, a_.Server().name, a_.Number(), "blob " + std::to_string(id) + " created");
    return id;
}

void Transaction::PutSegment(std::uint64_t id, const std::string& bytes) {
    BeginWrite();
    // The subquery numbers segments from 1 within an id: with segments 1 and 2 stored, max is 2
    // and the new row gets 3. Segments relies on this order to put the BLOB back together.
    Stmt s(db_,
           "INSERT INTO _sim_blob VALUES (?1, (SELECT coalesce(max(segment), 0) + 1 FROM _sim_blob "
           "WHERE id = ?1), ?2)",
           ThrowSqlite);
    s.Bind(1, static_cast<std::int64_t>(id)).Bind(2, Value::Blob(bytes));
    try {
        s.Step();
    } catch (Error& e) {
        Rethrow(e);
    }
    Core::Get().CountersOf(a_.Server().name).textWritten += static_cast<long>(bytes.size());
}

std::vector<std::string> Transaction::Segments(std::uint64_t id) {
    Stmt s(db_, "SELECT bytes FROM _sim_blob WHERE id = ? ORDER BY segment", ThrowSqlite);
    s.Bind(1, static_cast<std::int64_t>(id));
    std::vector<std::string> out;
    while (s.Step()) out.push_back(s.ValueAt(0).s);
    // No rows can mean an empty BLOB or an unknown id, and BlobMade tells them apart. With the
    // counter at 8, id 7 without rows yields an empty list, while 8 and 0 fail with -204.
    if (out.empty() && !a_.BlobMade(id)) Fail(-204, "invalid BLOB ID");
    long bytes = 0;
    for (const auto& seg : out) bytes += static_cast<long>(seg.size());
    Core::Get().CountersOf(a_.Server().name).textRead += bytes;
    return out;
}

namespace {

// Fills the slots of the generated SQL in placeholder order. A name that starts with a digit is a
// 1-based position in inputs, another name is looked up in named. With placeholders "1" and "X",
// slot 1 gets inputs[0] and slot 2 gets named["X"]. A name that is not found binds the default
// Value.
void Bind(Stmt& s, const Prepared& p, const std::vector<Value>& inputs,
          const std::map<std::string, Value>& named) {
    const auto& names = p.parsed.placeholders;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& n = names[k];
        Value v;
        if (std::isdigit(static_cast<unsigned char>(n[0]))) {
            std::size_t at = std::stoul(n) - 1;
            if (at >= inputs.size())
                Fail(-804, "Count of input values does not match the ? markers");
            v = inputs[at];
        } else if (auto it = named.find(n); it != named.end()) {
            v = it->second;
        }
        s.Bind(static_cast<int>(k + 1), v);
    }
}

// Lives for one Execute call and only borrows its two references. Statements of a procedure body
// go straight to Query and Change, so they are not counted as statements and do not trigger fault
// rules; the call itself is and does.
struct Runner {
    Transaction& t;
    Attachment& a;

    // Reads the whole answer into memory, so no cursor stays open on the connection after the
    // return.
    std::vector<std::vector<Value>> Query(const Prepared& p, const std::vector<Value>& inputs,
                                          const std::map<std::string, Value>& named) {
        Stmt q(t.Db(), p.parsed.sql, ThrowSqlite);
        Bind(q, p, inputs, named);
        std::vector<std::vector<Value>> rows;
        int n = sqlite3_column_count(q.Raw());
        while (q.Step()) {
            std::vector<Value> row;
            for (int i = 0; i < n; ++i) row.push_back(q.ValueAt(i));
            rows.push_back(std::move(row));
        }
        // largestAnswer is a high-water mark for the server, not a sum.
        auto& counters = Core::Get().CountersOf(a.Server().name);
        counters.largestAnswer =
            std::max<long>(counters.largestAnswer, static_cast<long>(rows.size()));
        return rows;
    }

    // Object and operation are compared without regard to case. A user the server does not list
    // has no deny entries and passes.
    void CheckDeny(const Prepared& p) {
        const UserDef* user = a.Server().User(a.User());
        if (!user) return;
        std::string op = ClassOf(p.kind);
        for (const auto& [object, operation] : user->deny)
            if (strcasecmp(object.c_str(), p.parsed.targetName.c_str()) == 0 &&
                strcasecmp(operation.c_str(), op.c_str()) == 0)
                Fail(-551,
                     "no permission for " + Upper(op) + " access to TABLE " + p.parsed.targetName);
    }

    // Runs one changing statement inside a savepoint, so a failure undoes that statement and
    // leaves the earlier work of the transaction in place. The deny check comes first, so a
    // refused statement does not even begin a transaction.
    std::int64_t Change(const Prepared& p, const std::vector<Value>& inputs,
                        const std::map<std::string, Value>& named) {
        CheckDeny(p);
        t.BeginWrite();
        Exec(t.Db(), "SAVEPOINT _sim_stmt", ThrowSqlite);
        std::int64_t rows = 0;
        try {
            Stmt q(t.Db(), p.parsed.sql, ThrowSqlite);
            Bind(q, p, inputs, named);
            while (q.Step()) ++rows;
            // Updates and deletes are counted by the rows the statement hands back while stepping;
            // for inserts that count is replaced by SQLite's own change count. It must be read
            // before another changing statement runs on this connection.
            if (p.kind == Prepared::kInsert) rows = sqlite3_changes(t.Db());
            Exec(t.Db(), "RELEASE _sim_stmt", ThrowSqlite);
        } catch (...) {
            // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack, hence the
            // RELEASE after it. Results are ignored so that the original error is the one that
            // travels on.
            sqlite3_exec(t.Db(), "ROLLBACK TO _sim_stmt; RELEASE _sim_stmt", nullptr, nullptr,
                         nullptr);
            throw;
        }
        Log(kLogResult, a.Server().name, a.Number(), std::to_string(rows) + " affected");
        return rows;
    }

    // A fixture procedure: the inputs by parameter name, the body, then each output's select.
    std::vector<Value> Procedure(const Prepared& p, const std::vector<Value>& inputs) {
        const ProcedureDef& def = a.FindProcedure(p.procedure);
        std::map<std::string, Value> vars;
        // Two cursors are needed: arg moves once per input parameter, marker only when the
        // argument is a ?. For arguments 5, ?, ? the second parameter takes inputs[0] and the
        // third inputs[1].
        std::size_t marker = 0, arg = 0;
        for (const auto& param : def.params) {
            if (!param.input) continue;
            // Unchecked indexing relies on Prepare having refused a call whose argument count
            // differs from the number of input parameters.
            const std::string& given = p.procArgs[arg++];
            Value v;
            if (given == "?") {
                if (marker >= inputs.size()) Fail(-804, "Count of input values does not match");
                v = inputs[marker++];
            } else if (!given.empty() && given[0] == '\'') {
                v = Value::Text(given.substr(1));
            } else if (given != "NULL") {
                v = Value::Real(std::stod(given));
            }
            // Store fits the value to the declared parameter type. The key is in upper case and
            // Bind looks names up exactly, so a body placeholder must arrive in upper case to
            // match.
            vars[Upper(param.name)] = Store(v, ParseType(param.typeText), &t);
        }
        auto run = [&](const std::string& sql) -> std::vector<std::vector<Value>> {
            // Passing true lets the body use :name placeholders, which Prepare refuses elsewhere.
            // Preparing at run time also means that the body is resolved against the tables this
            // transaction sees now.
            Prepared body = a.Prepare(t, sql, true);
            if (body.kind == Prepared::kSelect) return Query(body, {}, vars);
            Change(body, {}, vars);
            return {};
        };
        for (const auto& sql : def.body) run(sql);
        std::vector<Value> outputs;
        for (const auto& param : def.params) {
            if (!param.output) continue;
            // An output takes the first column of the first row of its select. Without a matching
            // select or without a row, v keeps its default and still goes through Store.
            Value v;
            for (const auto& [name, select] : def.outputs)
                if (strcasecmp(name.c_str(), param.name.c_str()) == 0) {
                    auto rows = run(select);
                    if (!rows.empty() && !rows[0].empty()) v = rows[0][0];
                }
            // Outputs are pushed in parameter order, the same order in which Prepare listed the
            // columns, so the two line up by index.
            outputs.push_back(Store(v, ParseType(param.typeText), &t));
        }
        return outputs;
    }
};

} // namespace

Outcome Transaction::Execute(const Prepared& p, const std::vector<Value>& inputs) {
    // Fault rules are tried before any check or change, first by statement class and then by
    // source text, so an injected failure leaves the transaction as it was.
    for (auto trigger : {FaultRule::kClass, FaultRule::kPattern}) {
        auto rule = FaultEvent(a_.Server().name, a_.Number(), a_.User(), trigger,
                               trigger == FaultRule::kClass ? ClassOf(p.kind) : p.parsed.source);
        if (!rule) continue;
        if (rule->action == FaultRule::kDead) {
            // The flag is set before Fail leaves the function, so the attachment remains marked
            // dead after the error.
            a_.dead = true;
            Fail(-902, "connection lost to database");
        }
        if (rule->action == FaultRule::kServerErr) Fail(rule->number, rule->text);
    }
    if (static_cast<int>(inputs.size()) != p.markers)
        Fail(-804, "Count of input values does not match the ? markers");
    // Counted after the fault rules and the marker check, so statements stopped there are left
    // out, while those that fail later are included.
    Core::Get().CountersOf(a_.Server().name).statements++;
    Runner r{*this, a_};
    Outcome out;
    try {
        switch (p.kind) {
        case Prepared::kSelect:
            out.rows = r.Query(p, inputs, {});
            out.selected = static_cast<std::int64_t>(out.rows.size());
            Log(kLogResult, a_.Server().name, a_.Number(), std::to_string(out.selected) + " rows");
            break;
        case Prepared::kInsert:
            out.inserted = r.Change(p, inputs, {});
            break;
        case Prepared::kUpdate:
            out.updated = r.Change(p, inputs, {});
            break;
        case Prepared::kDelete:
            out.deleted = r.Change(p, inputs, {});
            break;
        case Prepared::kDdl:
            BeginWrite();
            // SQLite can roll back schema changes, so this savepoint undoes everything a failing
            // RunDdl did on this connection as one unit.
            Exec(db_, "SAVEPOINT _sim_stmt", ThrowSqlite);
            try {
                RunDdl(a_, *this, p.parsed);
                Exec(db_, "RELEASE _sim_stmt", ThrowSqlite);
            } catch (...) {
                sqlite3_exec(db_, "ROLLBACK TO _sim_stmt; RELEASE _sim_stmt", nullptr, nullptr,
                             nullptr);
                throw;
            }
            Log(kLogTxn, a_.Server().name, a_.Number(), "catalog changed");
            break;
        case Prepared::kProcedure:
            out.outputs = r.Procedure(p, inputs);
            // The outputs also form a single row, so a call can be read like a one-row select.
            out.rows.push_back(out.outputs);
            break;
        default: // COMMIT or ROLLBACK typed as SQL: the handle stays and begins again
            // Prepare gives kOther only to COMMIT and ROLLBACK, so the first token is enough to
            // choose.
            if (p.parsed.tokens[0].Is("COMMIT"))
                Commit(true);
            else
                Rollback(true);
            break;
        }
    } catch (Error& e) {
        Rethrow(e);
    }
    return out;
}

// ---- attachments ----------------------------------------------------------------------------

Attachment::Attachment(ServerDef& server, const DatabaseDef& database, std::string user, int number,
                       bool fixtureChannel)
    : fixture(fixtureChannel), server_(server), database_(database), user_(Upper(std::move(user))),
      number_(number) {
    Open();
}

Attachment::~Attachment() {
    // Transactions hold a reference to this attachment and have connections of their own, so they
    // are destroyed first, while it is still whole; open work is rolled back on the way.
    transactions_.clear();
    if (db_) sqlite3_close_v2(db_);
}

// The real file under the server's root, which is not the path clients attach by. BlobCounter also
// uses it as its key.
std::string Attachment::FilePath() const {
    return (std::filesystem::path(server_.root) / database_.file).string();
}

std::string Attachment::LogName() const {
    return server_.name + "/" + std::to_string(number_);
}

void Attachment::Open() {
    std::filesystem::create_directories(server_.root.empty() ? "." : server_.root);
    // This must be asked before OpenFile, which creates a missing file.
    bool fresh = !std::filesystem::exists(FilePath());
    db_ = OpenFile(FilePath());
    RegisterFunctions(db_, nullptr);
    // the catalog and the registry's procedures are written while no transaction writes
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        // BEGIN IMMEDIATE claims the write lock up front. If another connection holds it, the zero
        // busy timeout makes it fail at once, the block is skipped, and procedures are
        // synchronised by a later Open that gets the lock.
        try {
            if (fresh) CreateCatalog(db_, Version());
            SyncProcedures(db_, server_, database_.name);
            Exec(db_, "COMMIT", ThrowSqlite);
        } catch (Error& e) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            Rethrow(e);
        }
    }
    // The script runs through a second Attachment on the same file, so the catalog has to be
    // committed by now. That attachment finds the file present, so it does not start the script
    // again.
    if (fresh && !database_.init.empty()) {
        std::ifstream in(std::filesystem::path(server_.root) / database_.init);
        std::stringstream script;
        script << in.rdbuf();
        std::string rows;
        RunFixture(server_, database_.name, "", script.str(), rows);
    }
}

// The first use for a file seeds the counter from the table, later uses stay in memory. With 41 as
// the highest stored id it starts at 42; an empty table gives 1, so 0 is not issued. It returns a
// reference because NextBlobId increments it in place.
std::uint64_t& Attachment::BlobCounter() {
    auto& counters = BlobCounters();
    auto it = counters.find(FilePath());
    if (it == counters.end()) {
        Stmt s(db_, "SELECT coalesce(max(id), 0) + 1 FROM _sim_blob", ThrowSqlite);
        s.Step();
        it = counters.emplace(FilePath(), static_cast<std::uint64_t>(s.Integer(0))).first;
    }
    return it->second;
}

std::uint64_t Attachment::NextBlobId() {
    return BlobCounter()++;
}

// True for ids below the counter, whether or not rows were stored for them.
bool Attachment::BlobMade(std::uint64_t id) {
    return id != 0 && id < BlobCounter();
}

// The list holds unique_ptrs, so the returned pointer survives growth of the vector. It ends with
// End or with the attachment.
Transaction* Attachment::Start(bool readCommitted) {
    transactions_.push_back(std::make_unique<Transaction>(*this, readCommitted));
    return transactions_.back().get();
}

// Destroying the transaction rolls back whatever was not committed, so Commit has to come before
// this.
void Attachment::End(Transaction* t) {
    std::erase_if(transactions_, [t](auto& p) { return p.get() == t; });
}

// Compares addresses without following t, so it can be asked about a pointer whose transaction has
// already ended.
bool Attachment::Owns(const Transaction* t) const {
    return std::any_of(transactions_.begin(), transactions_.end(),
                       [t](auto& p) { return p.get() == t; });
}

ora::Type Attachment::CastType(const std::string& text) {
    return ParseType(text).front;
}

std::string Attachment::StoredType(const ora::Type& type) const {
    return TypeOf(type).text;
}

ora::Table Attachment::ResolveTable(const std::string& owner, const std::string& name) {
    // While Prepare is parsing, names are looked up on the transaction's own connection, so a
    // table created there and not yet committed is found. Otherwise the attachment's connection is
    // used.
    sqlite3* db = resolving_ ? resolving_ : db_;
    // Tables are known by bare name here, so any owner prefix is refused as an unknown table.
    if (!owner.empty()) Fail(-204, "Table unknown\n" + owner + "." + name);
    Stmt r(db, "SELECT id, owner, view_blr IS NOT NULL FROM _sim_relation WHERE name = ?",
           ThrowSqlite);
    r.Bind(1, name);
    if (!r.Step()) Fail(-204, "Table unknown\n" + name);
    ora::Table t{static_cast<int>(r.Integer(0)), r.Text(1), name, name, r.Integer(2) != 0, {}};
    Stmt cols(db,
              "SELECT f.name, f.type_text, f.null_flag IS NOT NULL OR s.validation_blr IS NOT NULL,"
              " f.computed FROM _sim_field f JOIN _sim_field_source s ON s.name = f.source"
              " WHERE f.relation = ? ORDER BY f.position",
              ThrowSqlite);
    cols.Bind(1, name);
    while (cols.Step()) {
        ora::Column c{cols.Text(0), ParseType(cols.Text(1)).front};
        // A column refuses NULL if either its own flag or a validation on its source is set; the
        // query folds both into one number, where 0 means nullable.
        c.type.nullable = cols.Integer(2) == 0;
        c.computed = cols.Integer(3) != 0;
        t.columns.push_back(c);
    }
    return t;
}

// The caller names the connection, which decides whether uncommitted catalog changes are visible.
// The charset comes from the field's source, not from the type text.
FieldType Attachment::ColumnType(sqlite3* db, const std::string& relation,
                                 const std::string& column) {
    Stmt f(db,
           "SELECT f.type_text, s.charset FROM _sim_field f JOIN _sim_field_source s ON s.name = "
           "f.source WHERE f.relation = ? AND f.name = ?",
           ThrowSqlite);
    f.Bind(1, relation).Bind(2, column);
    if (!f.Step()) Fail(-204, "Column unknown\n" + relation + "." + column);
    FieldType type = ParseType(f.Text(0));
    type.charset = static_cast<int>(f.Integer(1));
    return type;
}

// Looks in the server's registry rather than in the database file; below version 4 every name is
// unknown. The reference points into that registry and is valid only while its list is unchanged.
const ProcedureDef& Attachment::FindProcedure(const std::string& name) {
    if (Version() >= 4)
        for (const auto& p : server_.procedures)
            if (p.database == database_.name && strcasecmp(p.name.c_str(), name.c_str()) == 0)
                return p;
    Fail(-204, "Procedure unknown\n" + name);
}

Prepared Attachment::Prepare(Transaction& t, const std::string& text, bool named) {
    Channel channel = fixture ? kLogFixture : kLogSql;
    Prepared p;
    auto refuse = [&](const Error& e) {
        Log(channel, server_.name, number_, text, "(refused)");
        Rethrow(e);
    };
    try {
        p.parsed.source = text;
        p.parsed.tokens = Tokenize(text, LexDialect::kOskarine);
    } catch (LexError& e) {
        // The position counts from 0 and the message from 1, so an error on the first character
        // reads "char 1".
        refuse({-104, "Token unknown - line 1, char " + std::to_string(e.pos + 1)});
    }
    const auto& tokens = p.parsed.tokens;
    // Both references point into p.parsed, which the branch below replaces with the parser's
    // result. Neither may be used after that assignment.
    const Tok& first = tokens[0];
    try {
        if (first.Is("SELECT") || first.Is("INSERT") || first.Is("UPDATE") || first.Is("DELETE") ||
            first.Op("(")) {
            // Set for the length of the parse so that ResolveTable uses this transaction's
            // connection; the catch block clears it if parsing throws.
            resolving_ = t.Db();
            p.parsed = ora::ParseStatement(*this, text, false);
            resolving_ = nullptr;
            switch (p.parsed.statement) {
            case ora::Statement::kSelect:
                p.kind = Prepared::kSelect;
                p.columns = p.parsed.columns;
                break;
            case ora::Statement::kInsert:
                p.kind = Prepared::kInsert;
                break;
            case ora::Statement::kUpdate:
                p.kind = Prepared::kUpdate;
                break;
            default:
                p.kind = Prepared::kDelete;
                break;
            }
            // Only ? markers are counted, since the caller must supply exactly those. Placeholders
            // "1" and "X" give one marker when names are allowed; otherwise "X" is refused.
            for (const auto& name : p.parsed.placeholders) {
                if (std::isdigit(static_cast<unsigned char>(name[0])))
                    ++p.markers;
                else if (!named)
                    Fail(-104, "Token unknown - :" + name);
            }
        } else if (first.Is("CREATE") || first.Is("DROP")) {
            // DDL is merely classified here. RunDdl works from the kept tokens, so faults in the
            // rest of the statement surface in Execute.
            p.kind = Prepared::kDdl;
        } else if (first.Is("EXECUTE") && tokens[1].Is("PROCEDURE")) {
            ora::OraWalk w{tokens, 2};
            w.longest = 31;
            p.kind = Prepared::kProcedure;
            p.procedure = w.Name();
            const ProcedureDef& def = FindProcedure(p.procedure);
            if (!w.AtEnd() && !w.Peek().Op(";")) do {
                    const Tok& arg = w.Next();
                    if (arg.kind == Tok::kParam && arg.text == "?") {
                        p.procArgs.push_back("?");
                        ++p.markers;
                    } else if (arg.kind == Tok::kString) {
                        // The leading quote marks a string literal, so the text '?' or 'NULL' is
                        // not mistaken for a marker or a null. Procedure strips it again.
                        p.procArgs.push_back("'" + arg.text);
                    } else if (arg.kind == Tok::kNumber || arg.Is("NULL")) {
                        p.procArgs.push_back(arg.Is("NULL") ? "NULL" : arg.text);
                    } else {
                        Fail(-104, "Token unknown - " + arg.text);
                    }
                } while (w.AcceptOp(","));
            w.End();
            std::size_t inputs = 0;
            for (const auto& param : def.params) {
                inputs += param.input;
                if (param.output)
                    p.columns.push_back({Upper(param.name), ParseType(param.typeText).front});
            }
            if (inputs != p.procArgs.size())
                Fail(-804, "Input parameter mismatch for procedure " + p.procedure);
        } else if (first.Is("COMMIT") || first.Is("ROLLBACK")) {
            ora::OraWalk w{tokens, 1};
            w.Accept("WORK");
            w.End();
            p.kind = Prepared::kOther;
        } else {
            Fail(-104, "Token unknown - " + first.text);
        }
    } catch (Error& e) {
        // Without this a later lookup could use the connection of a transaction that has since
        // ended.
        resolving_ = nullptr;
        refuse(e);
    }
    Log(channel, server_.name, number_, text,
        p.kind == Prepared::kDdl ? "(catalog)" : p.parsed.sql);
    return p;
}

// Checks run in the order path, login fault, user, character set, and the Attachment is built
// last. A refused attach therefore opens no file and uses up no number.
Attachment* Attach(const std::string& path, const std::string& user, const std::string& password,
                   const std::string& characterSet) {
    Core& core = Core::Get();
    core.EnsureLoaded();
    ServerDef* server = nullptr;
    const DatabaseDef* database = nullptr;
    for (auto* candidate : core.Servers()) {
        if (!candidate->Oskarine()) continue;
        // The search does not stop at a match, so if several databases share a path the last one
        // wins.
        for (const auto& d : candidate->databases)
            if (!d.path.empty() && d.path == path) {
                server = candidate;
                database = &d;
            }
    }
    if (!server) Fail(-902, "I/O error for file \"" + path + "\"\nError while trying to open file");
    if (auto rule = FaultEvent(server->name, 0, user, FaultRule::kClass, "login");
        rule && rule->action == FaultRule::kServerErr)
        Fail(rule->number, rule->text);
    const UserDef* def = server->User(user);
    if (!def || def->password != password) {
        Log(kLogError, server->name, 0, "-902 attachment refused for '" + Upper(user) + "'");
        Fail(-902, "Your user name and password are not defined. Ask your database administrator "
                   "to set up a login.");
    }
    if (!characterSet.empty()) { // the driver's forms WIN_n, DOS_n and CP_k_n, or a set's name
        // Gives the position of the first non-digit, or npos when the rest is all digits.
        auto digits = [&](std::size_t from) {
            std::size_t end = characterSet.find_first_not_of("0123456789", from);
            return end;
        };
        bool known = CharsetOf(characterSet).has_value();
        // Both prefixes are four characters long, so at least one digit must follow: "WIN_1252"
        // passes and a bare "WIN_" does not pass this test.
        for (const char* prefix : {"WIN_", "DOS_"})
            if (characterSet.rfind(prefix, 0) == 0 && characterSet.size() > 4 &&
                digits(4) == std::string::npos)
                known = true;
        if (characterSet.rfind("CP_", 0) == 0) {
            // For "CP_12_3" the first run of digits ends at 5, the underscore there is followed by
            // digits to the end, and the name is accepted. "CP_12" has no second part and fails
            // this test.
            std::size_t sep = digits(3);
            if (sep != std::string::npos && sep > 3 && characterSet[sep] == '_' &&
                sep + 1 < characterSet.size() && digits(sep + 1) == std::string::npos)
                known = true;
        }
        if (!known) Fail(-902, "CHARACTER SET " + characterSet + " is not defined");
    }
    auto a = std::make_unique<Attachment>(*server, *database, def->login,
                                          core.TakeNumber(server->name), false);
    core.CountersOf(server->name).logins++;
    Log(kLogTxn, server->name, a->Number(),
        "attached " + path + (characterSet.empty() ? "" : " (" + characterSet + ")"));
    // The global list owns the attachment; callers hold a plain pointer that is valid until
    // Detach.
    Attachments().push_back(std::move(a));
    return Attachments().back().get();
}

void Detach(Attachment* attachment) {
    // Rolling back explicitly gets the work logged and counted, which the transaction's destructor
    // would not do. The erase below destroys the attachment, so the log line has to come before
    // it.
    for (auto& t : attachment->Transactions()) t->Rollback();
    Log(kLogTxn, attachment->Server().name, attachment->Number(), "detached");
    std::erase_if(Attachments(), [attachment](auto& p) { return p.get() == attachment; });
}

// Compares addresses without following the pointer, so a detached one may be passed.
bool Alive(const Attachment* attachment) {
    return std::any_of(Attachments().begin(), Attachments().end(),
                       [attachment](auto& p) { return p.get() == attachment; });
}

// Numbers are drawn per server, so the number alone does not identify an attachment. Those made by
// RunFixture are not in the list and cannot be found here.
Attachment* FindAttachment(const std::string& server, int number) {
    for (auto& a : Attachments())
        if (a->Server().name == server && a->Number() == number) return a.get();
    return nullptr;
}

std::vector<std::unique_ptr<Attachment>>& Attachments() {
    static std::vector<std::unique_ptr<Attachment>> attachments;
    return attachments;
}

namespace {

std::string CellText(const Value& v, const ora::Type& type) {
    switch (v.kind) {
    case Value::kNull:
        return "NULL";
    case Value::kBlob:
        return "0x" + HexOf(v.s);
    case Value::kText:
        return v.s;
    default:
        // The value alone does not show that it is a date; the column's type decides, and dates
        // are formatted from their integer form.
        if (type.kind == ora::Kind::kDate) return FormatDate(v.AsInt());
        return ora::NumberText(v.AsDouble());
    }
}

} // namespace

int RunFixture(ServerDef& server, const std::string& database, const std::string& user,
               const std::string& sql, std::string& rows) {
    const DatabaseDef* def = server.Database(database);
    if (!def) {
        Log(kLogError, server.name, 0, "no database " + database);
        return -902;
    }
    try {
        // The transaction is declared after the attachment it refers to, so it is destroyed first.
        // An exception therefore rolls back what the script has not yet committed.
        Attachment a(server, *def, user.empty() ? "SYSDBA" : user, 0, true);
        Transaction t(a, false);
        for (const auto& statement : ora::SplitStatements(sql)) {
            Prepared p = a.Prepare(t, statement);
            // No inputs are passed, so a script statement with a ? marker fails with -804.
            Outcome out = t.Execute(p, {});
            if (p.kind != Prepared::kSelect) continue;
            // Each select replaces the previous text, so the caller gets the rows of the last one.
            // Cells are joined with | and a row ends in a newline, as in "1|ABC".
            rows.clear();
            for (const auto& row : out.rows) {
                for (std::size_t i = 0; i < p.columns.size(); ++i)
                    rows += (i ? "|" : "") + CellText(row[i], p.columns[i].type);
                rows += "\n";
            }
        }
        t.Commit(false);
        return 0;
    } catch (Error& e) {
        Log(kLogError, server.name, 0, std::to_string(SqlCodeOf(e.number)) + ": " + e.text);
        return SqlCodeOf(e.number);
    }
}

} // namespace sqlsim::osk
