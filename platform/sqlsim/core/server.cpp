// Servers and their connections: login, databases, batches, transactions, procedures and
// text values, run on SQLite through the front end.
#include "db.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <strings.h>

namespace sqlsim {

std::recursive_mutex& core_mutex() {
    static std::recursive_mutex m;
    return m;
}

[[noreturn]] void raise(int number, int severity, std::string text, bool abort_tran) {
    ServerError e;
    e.msg = {number, severity, 1, std::move(text), "", 1};
    e.abort_tran = abort_tran;
    throw e;
}

std::string TextPointer::bytes() const {
    std::string out(16, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((object >> (8 * i)) & 0xFF);
    for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<char>((column >> (8 * i)) & 0xFF);
    for (int i = 0; i < 8; ++i)
        out[8 + i] = static_cast<char>((static_cast<std::uint64_t>(rowid) >> (8 * i)) & 0xFF);
    return out;
}

std::optional<TextPointer> TextPointer::parse(const std::string& b) {
    if (b.size() != 16) return std::nullopt;
    auto byte = [&](int i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])); };
    TextPointer p;
    for (int i = 0; i < 4; ++i) p.object |= static_cast<std::uint32_t>(byte(i) << (8 * i));
    for (int i = 0; i < 2; ++i)
        p.column = static_cast<std::uint16_t>(p.column | (byte(4 + i) << (8 * i)));
    std::uint64_t row = 0;
    for (int i = 0; i < 8; ++i) row |= byte(8 + i) << (8 * i);
    p.rowid = static_cast<std::int64_t>(row);
    return p;
}

namespace {

std::string ts_bytes(std::int64_t n) {
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i)
        b[7 - i] = static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    return b;
}

std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

const std::set<std::string> kStatementStarts = {
    "SELECT",   "INSERT", "UPDATE", "DELETE", "CREATE", "DROP",    "BEGIN",    "COMMIT",
    "ROLLBACK", "SAVE",   "SET",    "USE",    "EXEC",   "EXECUTE", "READTEXT", "PRINT"};

struct Piece {
    std::vector<Tok> tokens;
    std::string source;
};

// Splits a batch at ';' and at statement keywords at the top level.
std::vector<Piece> split_batch(const std::string& text, const std::vector<Tok>& tokens) {
    std::vector<Piece> out;
    std::vector<Tok> current;
    std::size_t start = 0;
    int depth = 0;
    std::string kind;
    bool seen_select = false;
    auto flush = [&](std::size_t end) {
        if (!current.empty()) {
            Tok e;
            e.pos = end;
            current.push_back(e);
            out.push_back({current, text.substr(start, end - start)});
        }
        current.clear();
        kind.clear();
        seen_select = false;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Tok& t = tokens[i];
        if (t.kind == Tok::End) break;
        bool group_suffix = t.op(";") && !current.empty() && current.back().kind == Tok::Ident &&
                            i + 1 < tokens.size() && tokens[i + 1].kind == Tok::Number;
        if (t.op(";") && depth == 0 && !group_suffix) {
            flush(t.pos);
            start = t.pos + 1;
            continue;
        }
        std::string up = t.kind == Tok::Ident ? upper(t.text) : "";
        bool starts = depth == 0 && !current.empty() && kStatementStarts.count(up);
        if (starts) {
            const Tok& prev = current.back();
            if (up == "SELECT" && (prev.is("UNION") || prev.is("ALL") ||
                                   (kind == "INSERT" && !seen_select) || kind == "CREATE"))
                starts = false;
            if (up == "SET" && kind == "UPDATE") starts = false;
            if ((up == "DELETE" || up == "UPDATE") && prev.is("ON")) starts = false;
        }
        if (starts) {
            flush(t.pos);
            start = t.pos;
        }
        if (current.empty()) kind = up;
        if (up == "SELECT") seen_select = true;
        if (t.op("(")) ++depth;
        if (t.op(")")) --depth;
        current.push_back(t);
    }
    flush(text.size());
    return out;
}

bool password_statement(const std::vector<Tok>& t) {
    return !t.empty() && (t[0].is("sp_addlogin") || t[0].is("sp_password") ||
                          ((t[0].is("EXEC") || t[0].is("EXECUTE")) && t.size() > 1 &&
                           (t[1].is("sp_addlogin") || t[1].is("sp_password"))));
}

std::string statement_class(const std::vector<Tok>& t) {
    const Tok& f = t[0];
    if (f.is("SELECT")) return "select";
    if (f.is("INSERT")) return "insert";
    if (f.is("UPDATE")) return "update";
    if (f.is("DELETE")) return "delete";
    if (f.is("CREATE") || f.is("DROP")) return "ddl";
    if (f.is("COMMIT")) return "commit";
    if (f.is("ROLLBACK")) return "rollback";
    if (f.is("SAVE")) return "savepoint";
    if (f.is("BEGIN")) return "begin";
    if (f.is("READTEXT")) return "blob-read";
    if (f.is("EXEC") || f.is("EXECUTE") || f.kind == Tok::Ident) return "rpc";
    return "other";
}

} // namespace

// ---- Core ---------------------------------------------------------------------------------

Core& Core::get() {
    static Core core;
    return core;
}

void Core::load(std::vector<ServerDef> servers) {
    if (!connections_.empty())
        throw std::runtime_error("the registry cannot change while connections are open");
    servers_ = std::move(servers);
    loaded_ = true;
}

void Core::ensure_loaded() {
    if (loaded_) return;
    loaded_ = true;
    const char* path = std::getenv("SQLSIM_CONFIG");
    if (!path) return;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    try {
        servers_ = parse_config(text.str(), std::filesystem::path(path).parent_path().string());
    } catch (ConfigError& e) {
        log(CH_ERROR, "", 0,
            "registry " + std::string(path) + " line " + std::to_string(e.line) + ": " + e.what);
    }
}

ServerDef* Core::server(const std::string& name) {
    ensure_loaded();
    for (auto& s : servers_)
        if (s.same_name(s.name, name)) return &s;
    return nullptr;
}

Connection* Core::open(const std::string& server_name, const std::string& login,
                       const std::string& password, Message& error, bool& unknown_server) {
    unknown_server = false;
    ServerDef* s = server(server_name);
    if (!s) {
        unknown_server = true;
        return nullptr;
    }
    const UserDef* user = s->user(login);
    if (!user || user->password != password) {
        error = {4002, 14, 1, "Login failed.", "", 1};
        log(CH_ERROR, s->name, 0, "4002 login failed for '" + login + "'");
        return nullptr;
    }
    auto c = std::make_unique<Connection>(*s, user, next_number_[s->name] + 1, false);
    if (!c->db()) {
        error = {4062, 16, 1, "Cannot open user default database.", "", 1};
        return nullptr;
    }
    ++next_number_[s->name];
    connections_.push_back(std::move(c));
    counters_[s->name].logins++;
    return connections_.back().get();
}

void Core::close(Connection* c) {
    std::erase_if(connections_, [c](auto& p) { return p.get() == c; });
}

bool Core::alive(const Connection* c) const {
    return std::any_of(connections_.begin(), connections_.end(),
                       [c](auto& p) { return p.get() == c; });
}

Connection* Core::find(const std::string& server, int number) {
    for (auto& c : connections_)
        if (c->server().name == server && c->number() == number) return c.get();
    return nullptr;
}

void Core::reset() {
    connections_.clear();
    next_number_.clear();
    counters_.clear();
    log_records().clear();
    fault_clear_all();
    clock_real();
}

// ---- Connection -----------------------------------------------------------------------------

Connection::Connection(ServerDef& server, const UserDef* login, int number, bool fixture_channel)
    : textsize(server.textsize), fixture(fixture_channel), server_(server), number_(number),
      login_(login ? login->login : "sa"), login_def_(login) {
    date_order = parse_date_order(server.dateformat).value_or(DateOrder::mdy);
    std::vector<Message> ignored;
    std::string db = login && !login->database.empty() ? login->database : "master";
    if (!use(db, ignored) && db != "master") use("master", ignored);
}

Connection::~Connection() {
    close_rollback();
    if (db_) sqlite3_close_v2(db_);
}

std::string Connection::log_name() const {
    return server_.name + "/" + std::to_string(number_);
}

std::int64_t Connection::next_timestamp() {
    return next_counter(db_);
}

void Connection::open_database(const std::string& name) {
    const DatabaseDef* def = server_.database(name);
    std::filesystem::create_directories(server_.root.empty() ? "." : server_.root);
    std::string path = (std::filesystem::path(server_.root) / def->file).string();
    bool fresh = !std::filesystem::exists(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db);
        raise(911, 16,
              "Attempt to locate entry in sysdatabases for database '" + name +
                  "' by name failed.");
    }
    if (db_) {
        close_rollback();
        sqlite3_close_v2(db_);
    }
    db_ = db;
    database_ = def->name;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    sqlite3_busy_timeout(db_, 0);
    register_functions(*this);
    if (fresh) {
        exec(db_, "BEGIN");
        create_catalog(db_, server_);
        exec(db_, "COMMIT");
        if (!def->init.empty()) {
            std::ifstream in(std::filesystem::path(server_.root) / def->init);
            std::stringstream script;
            script << in.rdbuf();
            std::string saved_user = user_;
            int saved_uid = uid_;
            user_ = "dbo", uid_ = 1;
            bool saved_fixture = fixture;
            fixture = true;
            run_batch(script.str());
            fixture = saved_fixture;
            user_ = saved_user, uid_ = saved_uid;
        }
    }
    for (auto& p : server_.procedures)
        if (server_.same_name(p.database, database_)) register_procedure_rows(*this, p);
}

bool Connection::use(const std::string& name, std::vector<Message>& messages) {
    const DatabaseDef* def = server_.database(name);
    if (!def) {
        messages.push_back(
            {911, 16, 1,
             "Attempt to locate entry in sysdatabases for database '" + name + "' by name failed.",
             "", 1});
        return false;
    }
    std::string user_name;
    if (!login_def_ || login_ == "sa") {
        user_name = "dbo";
    } else if (auto it = login_def_->users.find(def->name); it != login_def_->users.end()) {
        user_name = it->second;
    } else if (login_def_->users.empty()) {
        user_name = login_;
    } else if (def->name == "master") {
        user_name = "guest"; // every login may use master
    } else {
        messages.push_back(
            {916, 14, 1,
             "Server user '" + login_ + "' is not a valid user in database '" + name + "'.", "",
             1});
        return false;
    }
    try {
        open_database(def->name);
        ensure_user(db_, user_name);
        uid_ = uid_of(db_, user_name, server_.nocase);
        user_ = user_name;
    } catch (ServerError& e) {
        messages.push_back(e.msg);
        return false;
    }
    trancount_ = 0;
    savepoints_.clear();
    messages.push_back({5701, 10, 1, "Changed database context to '" + database_ + "'.", "", 1});
    return true;
}

void Connection::close_rollback() {
    if (trancount_ > 0 && db_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        log(CH_TXN, server_.name, number_, "rollback (close)");
        Core::get().counters(server_.name).rollbacks++;
    }
    trancount_ = 0;
    savepoints_.clear();
}

struct Executor {
    Connection& c;
    BatchResult& batch;
    int query_timeout = 0;

    Channel sql_channel() const { return c.fixture ? CH_FIXTURE : CH_SQL; }

    void txn(const std::string& what) { log(CH_TXN, c.server_.name, c.number_, what); }

    void in_statement_savepoint(const std::function<void()>& body) {
        exec(c.db_, "SAVEPOINT _sim_stmt");
        try {
            body();
        } catch (...) {
            sqlite3_exec(c.db_, "ROLLBACK TO _sim_stmt; RELEASE _sim_stmt", nullptr, nullptr,
                         nullptr);
            throw;
        }
        exec(c.db_, "RELEASE _sim_stmt", c.sybase());
    }

    void rollback_all() {
        if (c.trancount_ > 0) {
            sqlite3_exec(c.db_, "ROLLBACK", nullptr, nullptr, nullptr);
            txn("rollback (server)");
            Core::get().counters(c.server_.name).rollbacks++;
        }
        c.trancount_ = 0;
        c.savepoints_.clear();
    }

    // ---- queries ----
    std::optional<SqlType> inferred(const std::vector<std::vector<Value>>& rows, int col) {
        SqlType t;
        int longest = 1;
        for (auto& r : rows) {
            const Value& v = r[col];
            if (v.kind == Value::Int) return SqlType{"int", TOK_INT, 4, 0, 0};
            if (v.kind == Value::Real) return SqlType{"float", TOK_FLOAT, 8, 0, 0};
            if (v.kind == Value::Blob) return SqlType{"varbinary", TOK_VARBINARY, 255, 0, 0};
            if (v.kind == Value::Text)
                longest = std::max<int>(longest, static_cast<int>(v.s.size()));
        }
        return SqlType{"varchar", TOK_VARCHAR, std::min(longest, 255), 0, 0};
    }

    void query(const Translation& tr, StatementResult& r) {
        Stmt s(c.db_, tr.sql, c.sybase());
        int n = sqlite3_column_count(s.raw()) - (tr.hidden_rowid ? 1 : 0);
        std::vector<std::optional<SqlType>> declared(n);
        std::vector<int> text_colid(n, 0);
        for (int i = 0; i < n; ++i) {
            const char* decl = sqlite3_column_decltype(s.raw(), i);
            if (decl)
                declared[i] = parse_type(decl, c.sybase());
            else if (auto it = tr.item_types.find(i); it != tr.item_types.end())
                declared[i] = it->second;
            const char* origin = sqlite3_column_origin_name(s.raw(), i);
            if (tr.hidden_rowid && origin && declared[i] && declared[i]->is_text_or_image())
                for (auto& col : columns_of(c, tr.table))
                    if (col.name == origin) text_colid[i] = col.colid;
        }
        std::vector<std::vector<Value>> values;
        std::vector<std::int64_t> rowids;
        while (s.step()) {
            if (c.rowcount_limit > 0 &&
                static_cast<std::int64_t>(values.size()) >= c.rowcount_limit)
                break;
            std::vector<Value> row;
            for (int i = 0; i < n; ++i) row.push_back(s.value(i));
            values.push_back(std::move(row));
            rowids.push_back(tr.hidden_rowid ? s.integer(n) : 0);
        }
        r.has_columns = true;
        for (int i = 0; i < n; ++i) {
            SqlType t = declared[i] ? *declared[i] : *inferred(values, i);
            if (t.is_text_or_image()) t.length = c.textsize;
            r.columns.push_back({sqlite3_column_name(s.raw(), i), t});
        }
        Stmt ts(c.db_, "SELECT ts FROM _sim_textts WHERE object = ? AND colid = ? AND row = ?");
        for (std::size_t k = 0; k < values.size(); ++k) {
            std::vector<Cell> cells;
            for (int i = 0; i < n; ++i) {
                Cell cell;
                const Value& v = values[k][i];
                const SqlType& t = r.columns[i].type;
                cell.null = v.kind == Value::Null;
                if (!cell.null) {
                    cell.wire = to_wire(v, t, c.sybase());
                    if (t.token == TOK_CHAR && static_cast<int>(cell.wire.size()) < t.length)
                        cell.wire.append(static_cast<std::size_t>(t.length) - cell.wire.size(),
                                         ' ');
                    if (t.token == TOK_BINARY && static_cast<int>(cell.wire.size()) < t.length)
                        cell.wire.append(static_cast<std::size_t>(t.length) - cell.wire.size(),
                                         '\0');
                    if (t.is_text_or_image() && static_cast<int>(cell.wire.size()) > c.textsize)
                        cell.wire.resize(static_cast<std::size_t>(std::max(c.textsize, 0)));
                }
                if (text_colid[i] && !cell.null) {
                    cell.has_pointer = true;
                    cell.pointer = {static_cast<std::uint32_t>(tr.table),
                                    static_cast<std::uint16_t>(text_colid[i]), rowids[k]};
                    ts.bind(1, tr.table).bind(2, text_colid[i]).bind(3, rowids[k]);
                    cell.text_timestamp = ts_bytes(ts.step() ? ts.integer(0) : 0);
                    sqlite3_reset(ts.raw());
                }
                cells.push_back(std::move(cell));
            }
            r.rows.push_back(std::move(cells));
        }
        r.count = static_cast<std::int64_t>(r.rows.size());
        auto& counters = Core::get().counters(c.server_.name);
        counters.largest_answer =
            std::max<long>(counters.largest_answer, static_cast<long>(r.rows.size()));
        if (tr.holdlock && c.trancount_ > 0) {
            exec(c.db_,
                 "INSERT OR REPLACE INTO _sim_lock VALUES (1, " + std::to_string(c.number_) + ")",
                 c.sybase());
            txn("lock taken");
        }
    }

    void check_deny(const Translation& tr, const std::string& operation) {
        if (!c.login_def_) return;
        for (auto& [object, op] : c.login_def_->deny) {
            if (strcasecmp(op.c_str(), operation.c_str()) != 0) continue;
            for (int id : tr.tables) {
                auto o = object_by_id(c.db_, id);
                if (!o) continue;
                Stmt u(c.db_, "SELECT name FROM _sim_user WHERE uid = ?");
                u.bind(1, o->uid);
                std::string owner = u.step() ? u.text(0) : "";
                if (object == c.database_ + "." + owner + "." + o->name)
                    raise(229, 14,
                          upper(operation) + " permission denied on object '" + o->name +
                              "', database '" + c.database_ + "', owner '" + owner + "'.");
            }
        }
    }

    void dml(const Piece& p, StatementResult& r, const std::map<std::string, Value>& vars) {
        Translation tr = translate_dml(c, p.tokens, vars);
        log(sql_channel(), c.server_.name, c.number_, p.source, tr.sql);
        check_deny(tr, statement_class(p.tokens));
        if (p.tokens[0].is("SELECT")) {
            query(tr, r);
        } else {
            in_statement_savepoint([&] { exec(c.db_, tr.sql, c.sybase()); });
            r.count = sqlite3_changes(c.db_);
        }
        c.last_rowcount = r.count;
        if (c.nocount && !p.tokens[0].is("SELECT")) r.count = -1;
        log(CH_RESULT, c.server_.name, c.number_,
            std::to_string(r.count) + (p.tokens[0].is("SELECT") ? " rows" : " affected"));
    }

    void ddl(const Piece& p) {
        log(sql_channel(), c.server_.name, c.number_, p.source, "(catalog)");
        if (c.trancount_ > 0 && !c.server_.ddl_in_tran)
            raise(226, 16,
                  upper(p.tokens[0].text) +
                      " statement not allowed within multi-statement transaction.");
        in_statement_savepoint([&] {
            const Tok& what = p.tokens.size() > 1 ? p.tokens[1] : p.tokens[0];
            if (p.tokens[0].is("DROP"))
                run_drop(c, p.tokens);
            else if (what.is("TABLE"))
                run_create_table(c, p.tokens);
            else if (what.is("VIEW"))
                run_create_view(c, p.tokens, p.source);
            else if (what.is("INDEX") || what.is("UNIQUE") || what.is("CLUSTERED") ||
                     what.is("NONCLUSTERED"))
                run_create_index(c, p.tokens);
            else
                Cursor{p.tokens, 1}.syntax();
        });
    }

    // ---- transactions ----
    void transaction(const Piece& p) {
        log(sql_channel(), c.server_.name, c.number_, p.source);
        Cursor cur{p.tokens};
        const Tok& verb = cur.next();
        bool tran = cur.accept("TRAN") || cur.accept("TRANSACTION");
        std::string name;
        if (!cur.at_end() && !cur.peek().is("WORK"))
            name = cur.ident();
        else
            cur.accept("WORK");
        if (!cur.at_end()) cur.syntax();
        auto& counters = Core::get().counters(c.server_.name);
        if (verb.is("BEGIN")) {
            if (!tran) cur.syntax();
            if (c.trancount_ == 0) {
                exec(c.db_, "BEGIN", c.sybase());
                txn("begin");
            }
            ++c.trancount_;
        } else if (verb.is("SAVE")) {
            if (!tran || name.empty()) cur.syntax();
            if (c.trancount_ == 0)
                raise(628, 16,
                      "Cannot issue SAVE TRANSACTION when there is no active transaction.");
            exec(c.db_, "SAVEPOINT " + quote_ident(name), c.sybase());
            c.savepoints_.push_back(name);
            txn("savepoint " + name);
        } else if (verb.is("COMMIT")) {
            if (c.trancount_ == 0)
                raise(3902, 16,
                      "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            if (c.trancount_ == 1) {
                exec(c.db_, "COMMIT", c.sybase());
                c.savepoints_.clear();
                txn("commit");
                counters.commits++;
            }
            --c.trancount_;
        } else if (!name.empty()) {
            auto it = std::find(c.savepoints_.rbegin(), c.savepoints_.rend(), name);
            if (it == c.savepoints_.rend()) {
                if (c.trancount_ == 0)
                    raise(
                        3903, 16,
                        "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
                raise(6401, 16,
                      "Cannot roll back " + name +
                          ". No transaction or savepoint of that name was found.");
            }
            exec(c.db_, "ROLLBACK TO " + quote_ident(name), c.sybase());
            c.savepoints_.erase(it.base(), c.savepoints_.end()); // later savepoints are gone
            txn("rollback to savepoint " + name);
        } else {
            if (c.trancount_ == 0)
                raise(3903, 16,
                      "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            exec(c.db_, "ROLLBACK", c.sybase());
            c.trancount_ = 0;
            c.savepoints_.clear();
            txn("rollback");
            counters.rollbacks++;
        }
    }

    // ---- SET, USE ----
    void set(const Piece& p, StatementResult& r) {
        log(sql_channel(), c.server_.name, c.number_, p.source);
        Cursor cur{p.tokens, 1};
        std::string option = upper(cur.ident());
        auto on_off = [&] {
            if (cur.accept("ON")) return true;
            if (cur.accept("OFF")) return false;
            cur.syntax();
        };
        auto number = [&] {
            bool neg = cur.accept_op("-");
            if (cur.peek().kind != Tok::Number) cur.syntax();
            long long n = std::atoll(cur.next().text.c_str());
            return neg ? -n : n;
        };
        if (option == "TEXTSIZE") {
            long long n = number();
            c.textsize =
                n <= 0 ? c.server_.textsize : static_cast<int>(std::min<long long>(n, 0x7FFFFFFF));
        } else if (option == "ROWCOUNT") {
            c.rowcount_limit = number();
        } else if (option == "NOCOUNT") {
            c.nocount = on_off();
        } else if (option == "QUOTED_IDENTIFIER") {
            c.quoted_identifier = on_off();
        } else if (option == "DATEFORMAT") {
            auto order = parse_date_order(cur.ident());
            if (!order) raise(2741, 16, "SET DATEFORMAT date order not supported.");
            c.date_order = *order;
        } else if (option == "TRANSACTION") {
            cur.expect("ISOLATION");
            cur.expect("LEVEL");
            while (!cur.at_end()) cur.next();
        } else {
            cur.i = 1;
            cur.syntax();
        }
        if (!cur.at_end()) cur.syntax();
        (void)r;
    }

    // ---- procedures ----
    void procedure(const Piece& p, std::vector<StatementResult>& out) {
        bool masked = password_statement(p.tokens);
        log(sql_channel(), c.server_.name, c.number_, masked ? std::string("***") : p.source);
        Cursor cur{p.tokens};
        if (cur.peek().is("EXEC") || cur.peek().is("EXECUTE")) cur.next();
        std::string status_var;
        if (cur.peek().kind == Tok::Param && cur.peek(1).op("=")) {
            status_var = cur.next().text;
            cur.next();
        }
        QName q = parse_qname(cur);
        int group = 0;
        if (cur.accept_op(";")) {
            if (cur.peek().kind != Tok::Number) cur.syntax();
            group = std::atoi(cur.next().text.c_str());
        }
        std::vector<RpcArg> args;
        std::vector<std::string> out_vars;
        while (!cur.at_end()) {
            RpcArg a;
            if (cur.peek().kind == Tok::Param && cur.peek(1).op("=")) {
                a.name = cur.next().text;
                cur.next();
            }
            bool neg = cur.accept_op("-");
            const Tok& v = cur.next();
            Value value;
            if (v.kind == Tok::Ident && !v.is("NULL"))
                value = Value::text(v.text);
            else if (v.kind == Tok::Param)
                value = Value::null();
            else if (!v.is("NULL"))
                value =
                    store_literal(c, v, neg,
                                  v.kind == Tok::String ? SqlType{"varchar", TOK_VARCHAR, 255, 0, 0}
                                                        : SqlType{"float", TOK_FLOAT, 8, 0, 0});
            a.null = value.kind == Value::Null;
            a.wire = value.as_text();
            a.token = value.kind == Value::Int    ? -1
                      : value.kind == Value::Real ? -2
                      : value.kind == Value::Blob ? -3
                                                  : 0;
            if (cur.accept("OUTPUT") || cur.accept("OUT")) a.output = true;
            out_vars.push_back(v.kind == Tok::Param ? v.text : "");
            args.push_back(a);
            if (!cur.accept_op(",")) break;
        }
        if (!cur.at_end()) cur.syntax();
        call(q, group, args, out);
    }

    static Value arg_value(const RpcArg& a, bool sybase) {
        if (a.null) return Value::null();
        switch (a.token) {
        case -1:
            return Value::integer(std::atoll(a.wire.c_str()));
        case -2:
            return Value::real(std::strtod(a.wire.c_str(), nullptr));
        case -3:
            return Value::blob(a.wire);
        case 0:
            return Value::text(a.wire);
        default:
            return from_wire(a.wire, a.token, sybase).value_or(Value::null());
        }
    }

    void builtin_msver(const std::vector<RpcArg>& args, std::vector<StatementResult>& out) {
        StatementResult r;
        r.has_columns = true;
        r.procedure = true;
        r.columns = {{"Index", {"int", TOK_INT, 4, 0, 0}},
                     {"Name", {"varchar", TOK_VARCHAR, 30, 0, 0}},
                     {"Internal_Value", {"int", TOK_INT, 4, 0, 0}},
                     {"Character_Value", {"varchar", TOK_VARCHAR, 255, 0, 0}}};
        int major = 0, minor = 0, build = 0;
        std::sscanf(c.server_.version.c_str(), "%d.%d.%d", &major, &minor, &build);
        struct Row {
            int index;
            const char* name;
            int internal;
            std::string text;
        };
        std::vector<Row> rows = {
            {1, "ProductName", 0, "Microsoft SQL Server"},
            {2, "ProductVersion", (major << 24) | (minor << 16) | build, c.server_.version}};
        std::string wanted = args.empty() ? "" : args[0].wire;
        for (auto& row : rows) {
            if (!wanted.empty() && strcasecmp(wanted.c_str(), row.name) != 0) continue;
            std::vector<Value> v = {Value::integer(row.index), Value::text(row.name),
                                    Value::integer(row.internal), Value::text(row.text)};
            std::vector<Cell> cells;
            for (std::size_t i = 0; i < v.size(); ++i)
                cells.push_back({false, to_wire(v[i], r.columns[i].type, false), false, {}, {}});
            r.rows.push_back(cells);
        }
        r.count = static_cast<std::int64_t>(r.rows.size());
        r.has_status = true;
        out.push_back(std::move(r));
    }

    void call(const QName& q, int group, const std::vector<RpcArg>& args,
              std::vector<StatementResult>& out) {
        Core::get().counters(c.server_.name).statements++;
        std::string name = q.name;
        if (!strcasecmp(name.c_str(), "xp_msver") && !c.sybase()) return builtin_msver(args, out);
        if (!strcasecmp(name.c_str(), "sp_addlogin") || !strcasecmp(name.c_str(), "sp_password"))
            raise(229, 14, "EXECUTE permission denied on object '" + name + "'.");
        if (!strcasecmp(name.c_str(), "sp_rename")) {
            if (args.size() != 2)
                raise(201, 16, "Procedure sp_rename expects parameters @objname and @newname.");
            in_statement_savepoint([&] { run_rename(c, args[0].wire, args[1].wire); });
            StatementResult r;
            r.procedure = r.has_status = true;
            r.messages.push_back({0, 10, 1, "Object name changed.", "sp_rename", 1});
            out.push_back(std::move(r));
            return;
        }
        const ProcedureDef* def = nullptr;
        std::vector<ServerDef*> servers;
        for (auto& p : c.server_.procedures) {
            bool owner_ok = q.owner.empty() ? (p.owner == c.user_ || p.owner == "dbo")
                                            : c.server_.same_name(p.owner, q.owner);
            if (c.server_.same_name(p.database, q.db.empty() ? c.database_ : q.db) &&
                c.server_.same_name(p.name, name) && owner_ok && p.group == (group ? group : 1) &&
                (!def || p.owner == c.user_))
                def = &p;
        }
        if (!def) raise(208, 16, "Could not find stored procedure '" + q.text() + "'.");
        CallContext ctx{c, *def, {}, {}, def->return_status, {}};
        std::map<std::string, Value> vars;
        for (std::size_t i = 0; i < def->params.size(); ++i) {
            const auto& param = def->params[i];
            const RpcArg* given = nullptr;
            for (std::size_t k = 0; k < args.size(); ++k)
                if ((args[k].name.empty() && k == i) ||
                    strcasecmp(args[k].name.c_str(), param.name.c_str()) == 0)
                    given = &args[k];
            vars[param.name] = given ? arg_value(*given, c.sybase()) : Value::null();
        }
        ctx.inputs = vars;
        if (def->callback) {
            def->callback(ctx);
            for (auto& [k, v] : ctx.outputs) vars[k] = v;
        } else {
            for (auto& stmt : def->body) run_text(stmt, vars, ctx.results);
            for (auto& [var, select] : def->outputs) {
                std::vector<StatementResult> tmp;
                run_text(select, vars, tmp);
                if (!tmp.empty() && !tmp.back().rows.empty() && !tmp.back().columns.empty()) {
                    const Cell& cell = tmp.back().rows[0][0];
                    vars[var] = cell.null ? Value::null()
                                          : from_wire(cell.wire, tmp.back().columns[0].type.token,
                                                      c.sybase())
                                                .value_or(Value::null());
                }
            }
        }
        for (auto& r : ctx.results) out.push_back(std::move(r));
        StatementResult done;
        done.procedure = done.has_status = true;
        done.status = ctx.return_status;
        for (std::size_t i = 0; i < def->params.size(); ++i) {
            const auto& param = def->params[i];
            bool asked = false;
            for (std::size_t k = 0; k < args.size(); ++k)
                if (args[k].output && ((args[k].name.empty() && k == i) ||
                                       strcasecmp(args[k].name.c_str(), param.name.c_str()) == 0))
                    asked = true;
            if (!param.output || !asked) continue;
            const Value& v = vars[param.name];
            Cell cell;
            cell.null = v.kind == Value::Null;
            if (!cell.null) cell.wire = to_wire(v, param.type, c.sybase());
            done.outputs.push_back({param.name, param.type, cell});
        }
        out.push_back(std::move(done));
    }

    void run_text(const std::string& sql, const std::map<std::string, Value>& vars,
                  std::vector<StatementResult>& out) {
        auto tokens = tokens_of(sql);
        for (auto& piece : split_batch(sql, tokens)) statement(piece, vars, out);
    }

    // ---- text ----
    void readtext(const Piece& p, StatementResult& r) {
        log(sql_channel(), c.server_.name, c.number_, p.source);
        Cursor cur{p.tokens, 1};
        QName q = parse_qname(cur);
        if (q.owner.empty()) cur.syntax();
        if (cur.peek().kind != Tok::Hex) cur.syntax();
        std::string digits = cur.next().text;
        std::string raw;
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            raw.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        if (cur.peek().kind != Tok::Number) cur.syntax();
        long long offset = std::atoll(cur.next().text.c_str());
        if (cur.peek().kind != Tok::Number) cur.syntax();
        long long size = std::atoll(cur.next().text.c_str());
        if (!cur.at_end()) cur.syntax();
        auto table = resolve_object(c, q.db, q.owner);
        if (!table) raise(208, 16, "Invalid object name '" + q.owner + "'.");
        auto cols = columns_of(c, table->id);
        auto col = std::find_if(cols.begin(), cols.end(), [&](auto& x) {
            return strcasecmp(x.name.c_str(), q.name.c_str()) == 0;
        });
        if (col == cols.end() || !col->type.is_text_or_image())
            raise(7133, 16,
                  "NULL textptr (text, ntext, or image pointer) passed to READTEXT function.");
        auto ptr = TextPointer::parse(raw);
        std::string hex = "0x" + hex_of(raw);
        if (!ptr || ptr->object != static_cast<std::uint32_t>(table->id) ||
            ptr->column != col->colid)
            raise(7123, 16, "Invalid text pointer value " + hex + ".");
        Stmt s(c.db_, "SELECT CAST(" + quote_ident(col->name) + " AS BLOB) FROM " +
                          quote_ident(table->sqlite_name) + " WHERE rowid = ?");
        s.bind(1, ptr->rowid);
        if (!s.step()) raise(7123, 16, "Invalid text pointer value " + hex + ".");
        std::string value = s.value(0).s;
        if (offset < 0 || offset > static_cast<long long>(value.size()))
            raise(7124, 16,
                  "The offset and length specified in the READTEXT statement is greater than the "
                  "actual data length of " +
                      std::to_string(value.size()) + ".");
        long long room = static_cast<long long>(value.size()) - offset;
        if (size <= 0 || size > room) size = room;
        size = std::min<long long>(size, c.textsize);
        r.has_columns = true;
        SqlType t = col->type;
        t.length = c.textsize;
        r.columns.push_back({col->name, t});
        Cell cell{false,
                  value.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)),
                  true,
                  *ptr,
                  {}};
        r.rows.push_back({cell});
        r.count = 1;
        Core::get().counters(c.server_.name).text_read += static_cast<long>(size);
    }

    // ---- dispatch ----
    void statement(const Piece& p, const std::map<std::string, Value>& vars,
                   std::vector<StatementResult>& out) {
        const Tok& f = p.tokens[0];
        std::string cls = statement_class(p.tokens);
        fault(cls, p.source);
        if (f.is("EXEC") || f.is("EXECUTE") ||
            (f.kind == Tok::Ident && !kStatementStarts.count(upper(f.text))) ||
            f.kind == Tok::QuotedIdent) {
            procedure(p, out);
            return;
        }
        StatementResult r;
        Core::get().counters(c.server_.name).statements++;
        if (f.is("SELECT") || f.is("INSERT") || f.is("UPDATE") || f.is("DELETE"))
            dml(p, r, vars);
        else if (f.is("CREATE") || f.is("DROP"))
            ddl(p);
        else if (f.is("BEGIN") || f.is("COMMIT") || f.is("ROLLBACK") || f.is("SAVE"))
            transaction(p);
        else if (f.is("SET"))
            set(p, r);
        else if (f.is("USE")) {
            log(sql_channel(), c.server_.name, c.number_, p.source);
            Cursor cur{p.tokens, 1};
            std::string db = cur.ident();
            if (!cur.at_end()) cur.syntax();
            std::vector<Message> msgs;
            bool ok = c.use(db, msgs);
            if (!ok) throw ServerError{msgs.back(), false, false, 0};
            r.messages = msgs;
        } else if (f.is("READTEXT"))
            readtext(p, r);
        else if (f.is("PRINT")) {
            log(sql_channel(), c.server_.name, c.number_, p.source);
            Cursor cur{p.tokens, 1};
            if (cur.peek().kind != Tok::String) cur.syntax();
            r.messages.push_back({0, 0, 1, cur.next().text, "", 1});
        } else
            Cursor{p.tokens}.syntax();
        out.push_back(std::move(r));
    }

    void fault(const std::string& cls, const std::string& text) {
        for (auto trigger : {FaultRule::Class, FaultRule::Pattern}) {
            auto rule = fault_event(c.server_.name, c.number_, c.login_, trigger,
                                    trigger == FaultRule::Class ? cls : text);
            if (!rule) continue;
            if (rule->action == FaultRule::ServerErr) {
                bool abort = rule->abort_tran < 0 ? (rule->number == 1205 || rule->number == 7130)
                                                  : rule->abort_tran > 0;
                ServerError e;
                e.msg = {rule->number, rule->severity, rule->state, rule->text, "", 1};
                e.abort_tran = abort;
                throw e;
            }
            if (rule->action == FaultRule::Dead) c.dead = true;
            if (rule->action == FaultRule::Dead || rule->action == FaultRule::ClientErr) {
                ServerError e;
                e.client_error = rule->action == FaultRule::Dead ? 10025 : rule->number;
                throw e;
            }
        }
    }

    // A write conflict shows as the client time-out or as a deadlock, as the server says.
    ServerError conflict() {
        bool timeout = c.server_.conflict == Conflict::timeout ||
                       (c.server_.conflict == Conflict::automatic && query_timeout > 0);
        ServerError e;
        if (timeout) {
            e.client_error = 10024;
            return e;
        }
        e.msg = {1205,
                 13,
                 1,
                 "Your server command (process id " + std::to_string(c.number_) +
                     ") was deadlocked with another process and has been chosen as deadlock "
                     "victim. Rerun your command.",
                 "",
                 1};
        e.abort_tran = true;
        return e;
    }

    void run(const std::string& text, const std::map<std::string, Value>& vars) {
        std::vector<Tok> tokens;
        try {
            tokens = tokenize(text);
        } catch (LexError& e) {
            batch.failed = true;
            batch.messages.push_back({105, 15, 1,
                                      "Unclosed quotation mark before the character string at " +
                                          std::to_string(e.pos) + ".",
                                      "", 1});
            log(sql_channel(), c.server_.name, c.number_, text, "(refused)");
            return;
        }
        auto pieces = split_batch(text, tokens);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const Tok& f = pieces[k].tokens[0];
            bool proc_name = (f.kind == Tok::Ident || f.kind == Tok::QuotedIdent) && k == 0;
            if (f.kind != Tok::Ident && !proc_name) {
                batch.failed = true;
                batch.messages.push_back(
                    {170, 15, 1, "Line 1: Incorrect syntax near '" + f.text + "'.", "", 1});
                log(sql_channel(), c.server_.name, c.number_, text, "(refused)");
                return;
            }
        }
        for (auto& p : pieces) {
            std::size_t before = batch.statements.size();
            try {
                statement(p, vars, batch.statements);
                c.last_error = 0;
            } catch (ServerError& e) {
                if (e.client_error == -1) e = conflict();
                if (e.client_error) {
                    batch.client_error = e.client_error;
                    log(CH_ERROR, c.server_.name, c.number_,
                        std::to_string(e.client_error) + " client error");
                    return;
                }
                if (e.abort_tran) rollback_all();
                batch.statements.resize(before);
                StatementResult r;
                r.failed = true;
                r.messages.push_back(e.msg);
                c.last_error = e.msg.number;
                log(CH_ERROR, c.server_.name, c.number_,
                    std::to_string(e.msg.number) + " severity " + std::to_string(e.msg.severity) +
                        ": " + e.msg.text);
                batch.statements.push_back(std::move(r));
                if (e.abort_tran) return;
            }
        }
    }
};

BatchResult Connection::run_batch(const std::string& text) {
    BatchResult batch;
    Executor x{*this, batch, query_timeout};
    x.run(text, {});
    return batch;
}

BatchResult Connection::run_rpc(const std::string& name, const std::vector<RpcArg>& args) {
    BatchResult batch;
    Executor x{*this, batch, query_timeout};
    log(CH_SQL, server_.name, number_, "RPC " + name);
    try {
        x.fault("rpc", name);
        auto tokens = tokenize(name);
        Cursor cur{tokens};
        QName q = parse_qname(cur);
        int group = 0;
        if (cur.accept_op(";") && cur.peek().kind == Tok::Number)
            group = std::atoi(cur.next().text.c_str());
        if (!cur.at_end()) cur.syntax();
        x.call(q, group, args, batch.statements);
    } catch (LexError&) {
        StatementResult r;
        r.failed = true;
        r.messages.push_back(
            {2812, 16, 1, "Could not find stored procedure '" + name + "'.", "", 1});
        batch.statements.push_back(std::move(r));
    } catch (ServerError& e) {
        if (e.client_error == -1) e = x.conflict();
        if (e.client_error) {
            batch.client_error = e.client_error;
            return batch;
        }
        if (e.abort_tran) x.rollback_all();
        StatementResult r;
        r.failed = true;
        r.messages.push_back(e.msg);
        batch.statements.push_back(std::move(r));
    }
    return batch;
}

void Connection::run_statement_text(const std::string& sql, StatementResult& into,
                                    const std::map<std::string, Value>& variables) {
    BatchResult batch;
    Executor x{*this, batch, query_timeout};
    std::vector<StatementResult> out;
    x.run_text(sql, variables, out);
    if (!out.empty()) into = std::move(out.back());
}

void CallContext::exec(const std::string& sql) {
    StatementResult r;
    connection.run_statement_text(sql, r, inputs);
    results.push_back(std::move(r));
}

bool Connection::write_text(const std::string& object, const std::string& pointer,
                            const std::string& timestamp, bool logging, const std::string& data,
                            std::vector<Message>& messages, std::string& new_timestamp) {
    BatchResult batch;
    Executor x{*this, batch, query_timeout};
    log(CH_SQL, server_.name, number_,
        "WRITETEXT " + object + " 0x" + hex_of(pointer) + " (" + std::to_string(data.size()) +
            " bytes)");
    try {
        x.fault("blob-write", object);
        auto tokens = tokens_of(object);
        Cursor cur{tokens};
        QName q = parse_qname(cur);
        if (q.owner.empty() || !cur.at_end()) cur.syntax();
        auto table = resolve_object(*this, q.db, q.owner);
        if (!table) raise(208, 16, "Invalid object name '" + q.owner + "'.");
        auto cols = columns_of(*this, table->id);
        auto col = std::find_if(cols.begin(), cols.end(), [&](auto& c) {
            return strcasecmp(c.name.c_str(), q.name.c_str()) == 0;
        });
        auto ptr = TextPointer::parse(pointer);
        std::string bad = "Invalid text pointer value 0x" + hex_of(pointer) + ".";
        if (col == cols.end() || !ptr || ptr->object != static_cast<std::uint32_t>(table->id) ||
            ptr->column != col->colid)
            raise(7123, 16, bad);
        Stmt ts(db_, "SELECT ts FROM _sim_textts WHERE object = ? AND colid = ? AND row = ?");
        ts.bind(1, table->id).bind(2, col->colid).bind(3, ptr->rowid);
        if (!ts.step() || (!timestamp.empty() && timestamp != ts_bytes(ts.integer(0))))
            raise(7123, 16, bad);
        const DatabaseDef* def = server_.database(database_);
        if (!logging && def && !def->select_into)
            raise(7130, 16,
                  "UPDATETEXT/WRITETEXT without logging is not allowed while the select "
                  "into/bulkcopy option is off.",
                  true);
        std::int64_t stamp = 0;
        x.in_statement_savepoint([&] {
            Stmt up(db_, "UPDATE " + quote_ident(table->sqlite_name) + " SET " +
                             quote_ident(col->name) + " = ? WHERE rowid = ?");
            up.bind(1, col->type.token == TOK_TEXT ? Value::text(data) : Value::blob(data))
                .bind(2, ptr->rowid)
                .step();
            stamp = next_timestamp();
            Stmt set(db_, "INSERT OR REPLACE INTO _sim_textts VALUES(?, ?, ?, ?)");
            set.bind(1, table->id).bind(2, col->colid).bind(3, ptr->rowid).bind(4, stamp).step();
        });
        new_timestamp = ts_bytes(stamp);
        Core::get().counters(server_.name).text_written += static_cast<long>(data.size());
        return true;
    } catch (ServerError& e) {
        if (e.client_error == -1) e = x.conflict();
        if (e.abort_tran) x.rollback_all();
        if (e.client_error) e.msg = {e.client_error, 6, 1, "Write failed.", "", 1};
        messages.push_back(e.msg);
        log(CH_ERROR, server_.name, number_, std::to_string(e.msg.number) + ": " + e.msg.text);
        return false;
    }
}

} // namespace sqlsim
