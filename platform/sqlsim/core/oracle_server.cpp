// Oracle sessions: logon, parse, execution, transactions (autocommit off until ocon, DDL
// committing around itself, savepoints, read-only transactions, table locks) and the PL/SQL
// call block over fixture procedures.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db.h"
#include "oracle.h"

namespace sqlsim::ora {

namespace {

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A statement's class by its first words, for the statements the query front end does not take.
Statement Classify(const std::vector<Tok>& t) {
    const Tok& a = t[0];
    const Tok& b = t.size() > 1 ? t[1] : t[0];
    const Tok& c = t.size() > 2 ? t[2] : t[0];
    if (a.Is("CREATE") || a.Is("DROP")) {
        if (b.Is("TABLE")) return a.Is("CREATE") ? Statement::kCreateTable : Statement::kDropTable;
        if (b.Is("INDEX") || (b.Is("UNIQUE") && c.Is("INDEX")))
            return a.Is("CREATE") ? Statement::kCreateIndex : Statement::kDropIndex;
        if (b.Is("VIEW")) return Statement::kView;
        if (b.Is("SYNONYM") || (b.Is("PUBLIC") && c.Is("SYNONYM"))) return Statement::kSynonym;
        if (b.Is("USER")) return Statement::kPassword;
    }
    if (a.Is("RENAME")) return Statement::kRename;
    if (a.Is("LOCK")) return Statement::kLock;
    if (a.Is("COMMIT")) return Statement::kCommit;
    if (a.Is("ROLLBACK")) return Statement::kRollback;
    if (a.Is("SAVEPOINT")) return Statement::kSavepoint;
    if (a.Is("SET") && b.Is("TRANSACTION")) return Statement::kSetTransaction;
    if (a.Is("ALTER") && b.Is("SESSION")) return Statement::kAlterSession;
    if (a.Is("ALTER") && b.Is("USER")) return Statement::kPassword;
    Fail(900, "invalid SQL statement");
}

bool IsDdl(Statement s) {
    return s == Statement::kCreateTable || s == Statement::kDropTable ||
           s == Statement::kCreateIndex || s == Statement::kDropIndex || s == Statement::kView ||
           s == Statement::kSynonym || s == Statement::kRename;
}

std::string StatementClass(Statement s) {
    switch (s) {
    case Statement::kSelect:
        return "select";
    case Statement::kInsert:
        return "insert";
    case Statement::kUpdate:
        return "update";
    case Statement::kDelete:
        return "delete";
    case Statement::kCommit:
        return "commit";
    case Statement::kRollback:
        return "rollback";
    case Statement::kSavepoint:
        return "savepoint";
    case Statement::kLock:
        return "lock";
    case Statement::kBlock:
        return "rpc";
    default:
        return IsDdl(s) ? "ddl" : "other";
    }
}

void BindAll(Stmt& s, const Parsed& p, const std::map<std::string, Value>& binds) {
    for (std::size_t k = 0; k < p.placeholders.size(); ++k) {
        auto it = binds.find(p.placeholders[k]);
        if (it == binds.end()) Fail(1008, "not all variables bound");
        Value v = it->second;
        if (v.kind == Value::kText && v.s.empty()) v = Value::Null(); // '' is NULL
        s.Bind(static_cast<int>(k + 1), v);
    }
}

} // namespace

Session::Session(ServerDef& server, const UserDef& user, int number, bool fixture)
    : server_(server), userDef_(user), user_(Upper(user.login)), number_(number),
      fixture_(fixture) {
    OpenDatabase();
}

Session::~Session() {
    if (db_) {
        if (inTransaction_) Rollback("rollback (close)");
        sqlite3_close_v2(db_);
    }
}

std::string Session::LogName() const {
    return server_.name + "/" + std::to_string(number_);
}

bool Session::CanReadAny() const {
    if (user_ == "SYS") return true; // also the fixture channel's own user
    if (Version() >= 7)
        return std::find(userDef_.privileges.begin(), userDef_.privileges.end(),
                         "SELECT ANY TABLE") != userDef_.privileges.end();
    return userDef_.dba != 0;
}

void Session::OpenDatabase() {
    const DatabaseDef& def = server_.databases.front();
    std::filesystem::create_directories(server_.root.empty() ? "." : server_.root);
    std::string path = (std::filesystem::path(server_.root) / def.file).string();
    bool fresh = !std::filesystem::exists(path);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        Fail(1034, "ORACLE not available");
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    Exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;",
         ThrowOracle);
    sqlite3_busy_timeout(db_, 0);
    RegisterOracleFunctions(db_, *this);
    // The registry's users and procedures are written while no other session writes; the
    // registry cannot change while sessions are open.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return FinishOpen(fresh);
    try {
        if (fresh) CreateOracleCatalog(db_, server_);
        SyncOracleUsers(db_, server_);
        for (const auto& p : server_.procedures) {
            Stmt known(db_,
                       "SELECT 1 FROM _sim_object WHERE owner = ? AND name = ? AND type IN "
                       "('PROCEDURE', 'FUNCTION')",
                       ThrowOracle);
            known.Bind(1, Upper(p.owner)).Bind(2, Upper(p.name));
            if (known.Step()) continue;
            Stmt add(db_,
                     "INSERT INTO _sim_object VALUES ((SELECT value FROM _sim_meta WHERE key = "
                     "'next_id'), ?, ?, ?, "
                     "_ora_sysdate(), '', NULL)",
                     ThrowOracle);
            add.Bind(1, Upper(p.owner))
                .Bind(2, Upper(p.name))
                .Bind(3, std::string(p.resultType.empty() ? "PROCEDURE" : "FUNCTION"));
            add.Step();
            Exec(db_, "UPDATE _sim_meta SET value = value + 1 WHERE key = 'next_id'", ThrowOracle);
        }
        Exec(db_, "COMMIT", ThrowOracle);
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    FinishOpen(fresh);
}

void Session::FinishOpen(bool fresh) {
    const DatabaseDef& def = server_.databases.front();
    Stmt id(db_, "SELECT user_id FROM _sim_user WHERE username = ?", ThrowOracle);
    id.Bind(1, user_);
    uid = id.Step() ? static_cast<int>(id.Integer(0)) : 0;
    if (fresh && !def.init.empty()) {
        std::ifstream in(std::filesystem::path(server_.root) / def.init);
        std::stringstream script;
        script << in.rdbuf();
        std::string rows;
        RunFixture(server_, "", script.str(), rows);
    }
}

Table Session::ResolveTable(const std::string& owner, const std::string& name) {
    std::function<std::optional<Table>(const std::string&, const std::string&, int)> find =
        [&](const std::string& o, const std::string& n, int depth) -> std::optional<Table> {
        Stmt s(db_,
               "SELECT id, type, sqlite_name FROM _sim_object WHERE owner = ? AND name = ? AND "
               "type IN ('TABLE', "
               "'VIEW', 'SYNONYM')",
               ThrowOracle);
        s.Bind(1, o).Bind(2, n);
        if (!s.Step()) return std::nullopt;
        int id = static_cast<int>(s.Integer(0));
        std::string type = s.Text(1);
        if (type == "SYNONYM") {
            Stmt syn(db_, "SELECT table_owner, table_name FROM _sim_synonym WHERE object = ?",
                     ThrowOracle);
            syn.Bind(1, id);
            if (!syn.Step() || depth > 8) Fail(980, "synonym translation is no longer valid");
            auto target = find(syn.Text(0), syn.Text(1), depth + 1);
            if (!target) Fail(980, "synonym translation is no longer valid");
            return target;
        }
        bool mayRead =
            o == user_ || o == "PUBLIC" || (o == "SYS" && n.rfind("DBA_", 0) != 0) || CanReadAny();
        if (!mayRead)
            return std::nullopt; // another user's object, or a dba_ view, is unknown to the user
        Table t{id, o, n, s.Text(2), type == "VIEW", {}};
        Stmt cols(
            db_,
            "SELECT name, type_text, nullable FROM _sim_column WHERE object = ? ORDER BY column_id",
            ThrowOracle);
        cols.Bind(1, id);
        while (cols.Step()) {
            Type ct = Type::Parse(cols.Text(1)).value_or(Type::Of(Kind::kVarchar2, 2000));
            ct.nullable = cols.Text(2) != "N";
            t.columns.push_back({cols.Text(0), ct, 0});
        }
        return t;
    };
    std::optional<Table> t = owner.empty() ? find(user_, name, 0) : find(owner, name, 0);
    if (!t && owner.empty()) t = find("PUBLIC", name, 0);
    if (!t) Fail(942, "table or view does not exist");
    return *t;
}

Parsed Session::Parse(const std::string& text) {
    Channel channel = fixture_ ? kLogFixture : kLogSql;
    std::vector<Tok> tokens;
    try {
        tokens = Tokenize(text, LexDialect::kOracle);
    } catch (LexError&) {
        Log(channel, server_.name, number_, text, "(refused)");
        Fail(911, "invalid character");
    }
    if (tokens.size() < 2) {
        Log(channel, server_.name, number_, text, "(refused)");
        Fail(900, "invalid SQL statement");
    }
    const Tok& first = tokens[0];
    bool query = first.Is("SELECT") || first.Is("INSERT") || first.Is("UPDATE") ||
                 first.Is("DELETE") || first.Op("(") || first.Is("BEGIN");
    Parsed p;
    if (query) {
        try {
            p = ParseStatement(*this, text);
        } catch (OraError&) {
            Log(channel, server_.name, number_, text, "(refused)");
            throw;
        }
        if (p.statement == Statement::kBlock) {
            std::string name =
                p.call.owner.empty() ? p.call.name : p.call.owner + "." + p.call.name;
            try {
                FindProcedure(name);
            } catch (OraError&) {
                Fail(6550,
                     "line 1, column 7: PLS-00201: identifier '" + name + "' must be declared");
            }
        }
        Log(channel, server_.name, number_, text, p.sql);
        return p;
    }
    p.source = text;
    p.tokens = tokens;
    try {
        p.statement = Classify(tokens);
    } catch (OraError&) {
        Log(channel, server_.name, number_, text, "(refused)");
        throw;
    }
    if (p.statement == Statement::kPassword) { // the text carries a password: never logged
        Log(channel, server_.name, number_, "***", "(refused)");
        Fail(1031, "insufficient privileges");
    }
    Log(channel, server_.name, number_, text, IsDdl(p.statement) ? "(catalog)" : "");
    if (IsDdl(p.statement)) RunOracleDdl(*this, p, false);
    return p;
}

void Session::Begin() {
    if (inTransaction_) return;
    Exec(db_, "BEGIN", ThrowOracle);
    inTransaction_ = true;
    firstInTransaction_ = true;
    Log(kLogTxn, server_.name, number_, "begin");
}

void Session::Commit(const char* what) {
    if (inTransaction_) {
        Exec(db_, "COMMIT", ThrowOracle);
        Core::Get().CountersOf(server_.name).commits++;
    }
    inTransaction_ = readOnly_ = false;
    savepoints_.clear();
    Log(kLogTxn, server_.name, number_, what);
}

void Session::Rollback(const char* what) {
    if (inTransaction_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        Core::Get().CountersOf(server_.name).rollbacks++;
    }
    inTransaction_ = readOnly_ = false;
    savepoints_.clear();
    Log(kLogTxn, server_.name, number_, what);
}

void Session::SetAutocommit(bool on) {
    autocommit_ = on;
    Log(kLogTxn, server_.name, number_, on ? "autocommit on" : "autocommit off");
}

void Session::Logoff() {
    if (inTransaction_) {
        if (server_.logoffCommits)
            Commit("commit (logoff)");
        else
            Rollback("rollback (logoff)");
    }
}

const ProcedureDef& Session::FindProcedure(const std::string& text) {
    std::string owner = user_, name = Upper(text);
    if (std::size_t dot = name.find('.'); dot != std::string::npos) {
        owner = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    for (const auto& p : server_.procedures)
        if (Upper(p.owner) == owner && Upper(p.name) == name) return p;
    Fail(4043, "object " + text + " does not exist");
}

// Runs one statement on the session's connection.
struct OracleExecutor {
    Session& s;

    void Fault(const Parsed& p) {
        for (auto trigger : {FaultRule::kClass, FaultRule::kPattern}) {
            auto rule =
                FaultEvent(s.server_.name, s.number_, s.user_, trigger,
                           trigger == FaultRule::kClass ? StatementClass(p.statement) : p.source);
            if (!rule) continue;
            if (rule->action == FaultRule::kDead) {
                s.dead = true;
                Fail(3113, "end-of-file on communication channel");
            }
            if (rule->action == FaultRule::kServerErr) {
                if (rule->abortTran > 0) s.Rollback("rollback (server)");
                Fail(rule->number, rule->text);
            }
        }
    }

    std::vector<Row> Query(const Parsed& p, const std::map<std::string, Value>& binds) {
        Stmt q(s.db_, p.sql, ThrowOracle);
        BindAll(q, p, binds);
        std::vector<Row> rows;
        int n = sqlite3_column_count(q.Raw());
        while (q.Step()) {
            Row row;
            for (int i = 0; i < n; ++i) row.values.push_back(q.ValueAt(i));
            if (p.rowidObject) {
                row.rowid = row.values.back().AsInt();
                row.values.pop_back();
            }
            rows.push_back(std::move(row));
        }
        auto& counters = Core::Get().CountersOf(s.server_.name);
        counters.largestAnswer =
            std::max<long>(counters.largestAnswer, static_cast<long>(rows.size()));
        return rows;
    }

    Outcome Change(const Parsed& p, const std::map<std::string, Value>& binds) {
        if (s.readOnly_)
            Fail(1456,
                 "may not perform insert/delete/update operation inside a READ ONLY transaction");
        s.Begin();
        Outcome out;
        out.lastObject = p.target;
        Exec(s.db_, "SAVEPOINT _sim_stmt", ThrowOracle);
        try {
            Stmt q(s.db_, p.sql, ThrowOracle);
            BindAll(q, p, binds);
            while (q.Step()) {
                ++out.rows;
                out.lastRowid = q.Integer(0);
            }
            if (p.statement == Statement::kInsert) {
                out.rows = sqlite3_changes(s.db_);
                out.lastRowid = sqlite3_last_insert_rowid(s.db_);
            }
            Exec(s.db_, "RELEASE _sim_stmt", ThrowOracle);
        } catch (OraError& e) {
            sqlite3_exec(s.db_, "ROLLBACK TO _sim_stmt; RELEASE _sim_stmt", nullptr, nullptr,
                         nullptr);
            if (e.number == 2291 && p.statement == Statement::kDelete)
                Fail(2292, "integrity constraint violated - child record found");
            throw;
        }
        s.firstInTransaction_ = false;
        Log(kLogResult, s.server_.name, s.number_, std::to_string(out.rows) + " affected");
        if (s.autocommit_) s.Commit("commit (autocommit)");
        return out;
    }

    void Ddl(const Parsed& p) {
        if (s.inTransaction_) s.Commit("implicit commit");
        try {
            Exec(s.db_, "BEGIN IMMEDIATE", ThrowOracle);
        } catch (OraError& e) {
            if (e.number == 60) Fail(54, "resource busy and acquire with NOWAIT specified");
            throw;
        }
        try {
            RunOracleDdl(s, p, true);
            Exec(s.db_, "COMMIT", ThrowOracle);
        } catch (...) {
            sqlite3_exec(s.db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        Log(kLogTxn, s.server_.name, s.number_, "implicit commit");
    }

    void Transaction(const Parsed& p) {
        OraWalk c{p.tokens};
        switch (p.statement) {
        case Statement::kCommit:
            c.Next();
            c.Accept("WORK");
            c.End();
            s.Commit("commit");
            return;
        case Statement::kRollback: {
            c.Next();
            c.Accept("WORK");
            if (!c.Accept("TO")) {
                c.End();
                s.Rollback("rollback");
                return;
            }
            c.Accept("SAVEPOINT");
            std::string name = c.Name();
            c.End();
            auto it = std::find(s.savepoints_.rbegin(), s.savepoints_.rend(), name);
            if (it == s.savepoints_.rend())
                Fail(1086, "savepoint '" + name + "' never established");
            Exec(s.db_, "ROLLBACK TO " + QuoteIdent(name), ThrowOracle);
            s.savepoints_.erase(it.base(), s.savepoints_.end());
            s.savepoints_.push_back(name);
            Log(kLogTxn, s.server_.name, s.number_, "rollback to savepoint " + name);
            return;
        }
        case Statement::kSavepoint: {
            c.Next();
            std::string name = c.Name();
            c.End();
            s.Begin();
            Exec(s.db_, "SAVEPOINT " + QuoteIdent(name), ThrowOracle);
            s.savepoints_.push_back(name);
            Log(kLogTxn, s.server_.name, s.number_, "savepoint " + name);
            return;
        }
        case Statement::kSetTransaction: {
            c.Next();
            c.Next();
            if (!c.Accept("READ")) Fail(905, "missing keyword");
            bool readOnly = c.Accept("ONLY");
            if (!readOnly) c.Expect("WRITE");
            c.End();
            if (s.inTransaction_ && !s.firstInTransaction_)
                Fail(1453, "SET TRANSACTION must be first statement of transaction");
            s.Begin();
            s.readOnly_ = readOnly;
            if (readOnly) Log(kLogTxn, s.server_.name, s.number_, "read only");
            return;
        }
        default:
            return;
        }
    }

    void Lock(const Parsed& p) {
        OraWalk c{p.tokens};
        c.Next();
        c.Expect("TABLE");
        std::string owner, name = c.Name();
        if (c.AcceptOp(".")) {
            owner = name;
            name = c.Name();
        }
        s.ResolveTable(owner, name);
        c.Expect("IN");
        while (!c.Peek().Is("MODE") && !c.AtEnd()) c.Next();
        c.Expect("MODE");
        bool nowait = c.Accept("NOWAIT");
        c.End();
        s.Begin();
        try {
            Exec(s.db_,
                 "INSERT OR REPLACE INTO _sim_lock VALUES (1, " + std::to_string(s.number_) + ")",
                 ThrowOracle);
        } catch (OraError& e) {
            if (e.number == 60 && nowait)
                Fail(54, "resource busy and acquire with NOWAIT specified");
            throw;
        }
        s.firstInTransaction_ = false;
        Log(kLogTxn, s.server_.name, s.number_, "lock taken");
    }

    // The call block over a fixture procedure: inputs by placeholder, body statements, outputs
    // and a function's result written back to their placeholders.
    Outcome CallProcedure(const Parsed& p, const std::map<std::string, Value>& binds) {
        const ProcedureDef& def =
            s.FindProcedure(p.call.owner.empty() ? p.call.name : p.call.owner + "." + p.call.name);
        if (!p.call.result.empty() && def.resultType.empty())
            Fail(6550, "line 1, column 7: PLS-00222: no function with name '" + p.call.name +
                           "' exists in this scope");
        std::map<std::string, Value> vars;
        std::map<std::string, std::string> outputs; // parameter -> placeholder
        for (std::size_t k = 0; k < p.call.arguments.size(); ++k) {
            const auto& arg = p.call.arguments[k];
            const ProcParam* param = nullptr;
            if (arg.parameter.empty() && k < def.params.size()) param = &def.params[k];
            for (const auto& candidate : def.params)
                if (!arg.parameter.empty() && Upper(candidate.name) == arg.parameter)
                    param = &candidate;
            if (!param)
                Fail(6550,
                     "line 1, column 7: PLS-00306: wrong number or types of arguments in call");
            auto value = binds.find(arg.placeholder);
            if (value == binds.end()) Fail(1008, "not all variables bound");
            vars[Upper(param->name)] = param->input ? value->second : Value::Null();
            if (param->output) outputs[Upper(param->name)] = arg.placeholder;
        }
        for (const auto& param : def.params)
            if (!vars.count(Upper(param.name))) vars[Upper(param.name)] = Value::Null();
        auto run = [&](const std::string& sql) -> std::vector<Row> {
            Parsed body = ParseStatement(s, sql);
            if (body.statement == Statement::kSelect) return Query(body, vars);
            Change(body, vars);
            return {};
        };
        for (const auto& sql : def.body) run(sql);
        Outcome out;
        for (const auto& [name, select] : def.outputs) {
            auto rows = run(select);
            vars[Upper(name)] =
                rows.empty() || rows[0].values.empty() ? Value::Null() : rows[0].values[0];
        }
        for (const auto& [param, placeholder] : outputs) out.outputs[placeholder] = vars[param];
        if (!p.call.result.empty()) {
            auto rows = def.resultSql.empty() ? std::vector<Row>{} : run(def.resultSql);
            out.outputs[p.call.result] =
                rows.empty() || rows[0].values.empty() ? Value::Null() : rows[0].values[0];
        }
        return out;
    }
};

Outcome Session::Execute(const Parsed& p, const std::map<std::string, Value>& binds) {
    OracleExecutor x{*this};
    x.Fault(p);
    Core::Get().CountersOf(server_.name).statements++;
    Outcome out;
    switch (p.statement) {
    case Statement::kSelect:
        out.answer = x.Query(p, binds);
        Log(kLogResult, server_.name, number_, std::to_string(out.answer.size()) + " rows");
        break;
    case Statement::kInsert:
    case Statement::kUpdate:
    case Statement::kDelete:
        out = x.Change(p, binds);
        break;
    case Statement::kCommit:
    case Statement::kRollback:
    case Statement::kSavepoint:
    case Statement::kSetTransaction:
        x.Transaction(p);
        break;
    case Statement::kLock:
        x.Lock(p);
        break;
    case Statement::kBlock:
        out = x.CallProcedure(p, binds);
        break;
    case Statement::kAlterSession:
    case Statement::kPassword:
        break;
    default:
        x.Ddl(p);
        break;
    }
    return out;
}

Session* Logon(const std::string& connect, const std::string& user, const std::string& password) {
    Core& core = Core::Get();
    core.EnsureLoaded();
    std::string prefix, service = connect;
    if (std::size_t colon = connect.find(':'); colon != std::string::npos) {
        prefix = connect.substr(0, colon);
        service = connect.substr(colon + 1);
    }
    ServerDef* server = nullptr;
    for (auto* candidate : core.Servers()) {
        if (!candidate->Oracle()) continue;
        bool named = service.empty() ? candidate->isDefault
                                     : strcasecmp(candidate->name.c_str(), service.c_str()) == 0;
        if (named) server = candidate;
    }
    if (!server) Fail(12154, "TNS:could not resolve service name");
    const auto& allowed = server->protocols;
    if (!prefix.empty() && !allowed.empty() &&
        std::find(allowed.begin(), allowed.end(), prefix) == allowed.end())
        Fail(12154, "TNS:could not resolve service name");
    if (user.empty()) Fail(1004, "default username feature not supported; logon denied");
    if (password.empty()) Fail(1005, "null password given; logon denied");
    if (auto rule = FaultEvent(server->name, 0, user, FaultRule::kClass, "login");
        rule && rule->action == FaultRule::kServerErr)
        Fail(rule->number, rule->text);
    const UserDef* def = server->User(user);
    if (!def || strcasecmp(def->password.c_str(), password.c_str()) != 0) {
        Log(kLogError, server->name, 0, "1017 logon denied for '" + Upper(user) + "'");
        Fail(1017, "invalid username/password; logon denied");
    }
    return core.AddOracle(
        std::make_unique<Session>(*server, *def, core.NextNumber(server->name), false));
}

std::vector<std::string> SplitStatements(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        if (c == '\'') quoted = !quoted;
        if (c == ';' && !quoted) {
            out.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    out.push_back(current);
    std::erase_if(out, [](const std::string& s) {
        return s.find_first_not_of(" \t\r\n") == std::string::npos;
    });
    return out;
}

namespace {

std::string CellText(const Value& v, const Type& type, int object) {
    switch (v.kind) {
    case Value::kNull:
        return "NULL";
    case Value::kBlob:
        return "0x" + HexOf(v.s);
    case Value::kText:
        return v.s;
    default:
        if (type.kind == Kind::kDate) return FormatDate(v.AsDouble(), "YYYY-MM-DD HH24:MI:SS");
        if (type.kind == Kind::kRowid) return RowidText(v.AsInt(), object);
        return NumberText(v.AsDouble());
    }
}

} // namespace

int RunFixture(ServerDef& server, const std::string& user, const std::string& sql,
               std::string& rows) {
    static const UserDef kFixtureUser{"SYS", "", "", {"SELECT ANY TABLE"},
                                      0,     1,  {}, {}}; // owns anything
    const UserDef* def = user.empty() ? &kFixtureUser : server.User(user);
    try {
        UserDef named;
        if (!def) {
            named.login = user;
            def = &named;
        }
        Session s(server, *def, 0, true);
        for (const auto& statement : SplitStatements(sql)) {
            Parsed p = s.Parse(statement);
            Outcome out = s.Execute(p, {});
            if (p.statement != Statement::kSelect) continue;
            rows.clear();
            for (const auto& row : out.answer) {
                for (std::size_t i = 0; i < p.columns.size(); ++i)
                    rows += (i ? "|" : "") +
                            CellText(row.values[i], p.columns[i].type, p.columns[i].object);
                rows += "\n";
            }
        }
        s.Commit("commit (fixture)");
        return 0;
    } catch (OraError& e) {
        Log(kLogError, server.name, 0, "ORA-" + std::to_string(e.number) + ": " + e.text);
        return e.number;
    }
}

} // namespace sqlsim::ora
