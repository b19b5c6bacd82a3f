// The test interface (sqlsim_test.h) over the core.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db.h"
#include "oracle.h"
#include "oskarine.h"
#include "sqlsim_test.h"

using namespace sqlsim;

namespace {

// These C functions let a test load a configuration, run SQL, register procedures backed by
// callbacks, inject faults, drive the clock and read the log. Most take the core mutex and forward
// to the core. Results that are text are parked in these three strings and handed out as raw
// pointers, so a pointer stays good only until a later call rewrites the same string. A failing
// call that has a text reason leaves it in lastError and returns -1.
std::string lastError, execResult, lineText;

} // namespace

namespace sqlsim {

// Columns are joined with "|" and each row ends in a newline, so a row holding 1 and null becomes
// "1|NULL\n". No rows gives an empty string, and a "|" inside a value is not escaped.
std::string RenderRows(const StatementResult& r) {
    std::string out;
    for (std::size_t row = 0; row < r.rows.Size(); ++row) {
        for (std::size_t i = 0; i < r.columns.size(); ++i)
            out += (i ? "|" : "") + CellText(r.rows.At(row, i), r.columns[i].type);
        out += "\n";
    }
    return out;
}

// Null is tested before the type, so it prints the same for all types. Character data passes
// through as it is, binary data becomes hex after "0x", and the rest is converted to kTokChar; a
// negative length from that conversion prints "?".
std::string CellText(const CellView& cell, const SqlType& type) {
    if (cell.null) return "NULL";
    switch (type.token) {
    case kTokChar:
    case kTokVarchar:
    case kTokText:
        return std::string(cell.wire);
    case kTokBinary:
    case kTokVarbinary:
    case kTokImage:
        return "0x" + HexOf(cell.wire);
    default: {
        char buf[128];
        int n = ConvertWire(type.token, cell.wire, kTokChar, reinterpret_cast<unsigned char*>(buf),
                            -1, false);
        return n < 0 ? "?" : std::string(buf, static_cast<std::size_t>(n));
    }
    }
}

} // namespace sqlsim

// Lives on the stack while one callback runs. ctx is borrowed, and value owns the text that
// sqlsim_call_input returns.
struct sqlsim_call { // NOLINT(readability-identifier-naming): declared by the C test interface
    CallContext* ctx;
    std::string value;
};

extern "C" {

int sqlsim_config_text(const char* text, const char* baseDir) {
    Guard g(CoreMutex());
    try {
        Core::Get().Load(ParseConfig(text ? text : "", baseDir ? baseDir : "."));
        return 0;
    } catch (ConfigError& e) {
        // ConfigError carries a line number and keeps its text in a field, not a what() method,
        // hence its own handler ahead of std::exception.
        lastError = "line " + std::to_string(e.line) + ": " + e.what;
    } catch (std::exception& e) {
        lastError = e.what();
    }
    return -1;
}

int sqlsim_load_config(const char* path) {
    std::ifstream in(path ? path : "");
    // A null path opens "" and fails here, so path is known to be non-null when its parent
    // directory is taken below.
    if (!in) {
        lastError = std::string("cannot read ") + (path ? path : "(null)");
        return -1;
    }
    std::stringstream text;
    text << in.rdbuf();
    return sqlsim_config_text(text.str().c_str(),
                              std::filesystem::path(path).parent_path().string().c_str());
}

// Success does not clear the text, so read it only after a call that reported failure.
const char* sqlsim_last_error(void) {
    return lastError.c_str();
}

void sqlsim_reset(void) {
    Guard g(CoreMutex());
    Core::Get().Reset();
}

int sqlsim_exec(const char* server, const char* database, const char* user, const char* sql) {
    Guard g(CoreMutex());
    // Cleared first so that a call that fails early cannot show the rows of the previous one.
    execResult.clear();
    ServerDef* s = Core::Get().Server(server ? server : "");
    if (!s) {
        lastError = "unknown server";
        return -1;
    }
    if (s->Oracle()) return ora::RunFixture(*s, user ? user : "", sql ? sql : "", execResult);
    if (s->Oskarine())
        return osk::RunFixture(*s, database ? database : "", user ? user : "", sql ? sql : "",
                               execResult);
    const UserDef* login = user ? s->User(user) : nullptr;
    // The connection is local to this call, so each sqlsim_exec starts with a new one.
    Connection c(*s, login, 0, true);
    std::vector<Message> msgs;
    if (database && !c.Use(database, msgs)) return msgs.back().number;
    BatchResult b = c.RunBatch(sql ? sql : "");
    if (b.failed) return b.messages.empty() ? -1 : b.messages[0].number;
    if (b.clientError) return b.clientError;
    // The loop goes on past a failed statement: the first error number is returned, while
    // execResult is overwritten by each statement with columns and ends up holding the last such
    // result.
    int firstError = 0;
    for (auto& r : b.statements) {
        if (r.failed && !firstError) firstError = r.messages.empty() ? -1 : r.messages[0].number;
        if (!r.hasColumns) continue;
        execResult = RenderRows(r);
    }
    return firstError;
}

const char* sqlsim_exec_result(void) {
    return execResult.c_str();
}

int sqlsim_register_procedure(const char* definition, sqlsim_proc_fn callback, void* context) {
    Guard g(CoreMutex());
    std::istringstream in(definition ? definition : "");
    std::string header;
    std::getline(in, header);
    std::istringstream h(header);
    std::string server, database, name;
    h >> server >> database >> name;
    ServerDef* s = Core::Get().Server(server);
    if (!s || name.empty()) {
        lastError = "bad procedure header";
        return -1;
    }
    ProcedureDef def;
    def.database = database;
    // The group is cut off before the owner is split: "app.calc;2" gives group 2, then owner "app"
    // and name "calc". Without a dot the owner is "dbo".
    std::size_t semi = name.find(';');
    if (semi != std::string::npos) {
        def.group = std::atoi(name.c_str() + semi + 1);
        name.resize(semi);
    }
    std::size_t dot = name.find('.');
    def.owner = dot == std::string::npos ? "dbo" : name.substr(0, dot);
    def.name = dot == std::string::npos ? name : name.substr(dot + 1);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string pname, type, dir;
        // Lines with fewer than two words, blank ones included, are skipped.
        if (!(l >> pname >> type)) continue;
        l >> dir;
        if (pname == "return" && s->Oracle()) { // an Oracle function's result type
            def.resultType = type;
            continue;
        }
        // For Oracle the SqlType is an empty placeholder and the type text itself is checked with
        // ora::Type::Parse. A bad type returns before anything is registered.
        auto t = s->Oracle() ? std::optional<SqlType>(SqlType{}) : ParseType(type, s->Sybase());
        if (!t || (s->Oracle() && !ora::Type::Parse(type))) {
            lastError = "bad type " + type;
            return -1;
        }
        // With no direction a parameter is input only; "out" makes it output only and "inout"
        // makes it both.
        def.params.push_back({pname, *t, dir == "out" || dir == "inout", dir != "out", type});
    }
    // The context pointer is captured as it is, so it must outlive the registration.
    if (callback)
        def.callback = [callback, context](CallContext& ctx) {
            sqlsim_call call{&ctx, {}};
            callback(&call, context);
        };
    s->procedures.push_back(def);
    // Connections already open in this database get the procedure's rows too, not just later ones.
    for (auto& c : Core::Get().Connections())
        if (&c->Server() == s && c->Database() == database) RegisterProcedureRows(*c, def);
    return 0;
}

// A missing input and a null one look alike: "" with isNull set to 1. The pointer lasts until the
// next input is read from the same call, or until the callback returns.
const char* sqlsim_call_input(sqlsim_call* call, const char* name, int* isNull) {
    auto it = call->ctx->inputs.find(name ? name : "");
    bool null = it == call->ctx->inputs.end() || it->second.kind == Value::kNull;
    if (isNull) *isNull = null;
    call->value = null ? "" : it->second.AsText();
    return call->value.c_str();
}

void sqlsim_call_exec(sqlsim_call* call, const char* sql) {
    call->ctx->Exec(sql ? sql : "");
}

void sqlsim_call_set_output(sqlsim_call* call, const char* name, const char* value) {
    std::string n = name ? name : "";
    Value v = value ? Value::Text(value) : Value::Null();
    for (auto& p : call->ctx->def.params)
        if (p.name == n && value && p.type.token != kTokChar && p.type.token != kTokVarchar &&
            p.type.token != kTokText) {
            char* end = nullptr;
            double d = std::strtod(value, &end);
            // The text goes through strtod, and an integer target drops the fraction, so "12.7" is
            // stored as 12. A name that matches no declared parameter keeps its text.
            v = (p.type.token == kTokFloat || p.type.token == kTokReal)
                    ? Value::Real(d)
                    : Value::Integer(static_cast<std::int64_t>(d));
        }
    call->ctx->outputs[n] = v;
}

void sqlsim_call_set_return(sqlsim_call* call, int status) {
    call->ctx->returnStatus = status;
}

int sqlsim_inject(const char* rule) {
    Guard g(CoreMutex());
    try {
        return FaultAdd(ParseFaultRule(rule ? rule : ""));
    } catch (ConfigError& e) {
        lastError = e.what;
    } catch (std::exception& e) {
        lastError = e.what();
    }
    return -1;
}

void sqlsim_clear_rule(int id) {
    Guard g(CoreMutex());
    FaultClear(id);
}

void sqlsim_clear_rules(void) {
    Guard g(CoreMutex());
    FaultClearAll();
}

// Looks through the three kinds of connection in turn and only sets the dead flag on the first
// match; the object stays in place. With no match it returns -1 and logs nothing.
int sqlsim_kill_connection(const char* server, int number) {
    Guard g(CoreMutex());
    std::string name = server ? server : "";
    if (Connection* c = Core::Get().Find(name, number))
        c->dead = true;
    else if (ora::Session* s = Core::Get().FindOracle(name, number))
        s->dead = true;
    else if (osk::Attachment* a = osk::FindAttachment(name, number))
        a->dead = true;
    else
        return -1;
    Log(kLogFault, name, number, "connection killed");
    return 0;
}

void sqlsim_set_clock(int64_t ms) {
    Guard g(CoreMutex());
    ClockSet(ms);
}
void sqlsim_advance_clock(int64_t ms) {
    Guard g(CoreMutex());
    ClockAdvance(ms);
}
void sqlsim_real_clock(void) {
    Guard g(CoreMutex());
    ClockReal();
}

// A mark is the current record count; passed later as from to sqlsim_log_lines, it selects only
// records added since. Clearing the log makes older marks meaningless.
int sqlsim_log_mark(void) {
    return sqlsim_log_count();
}
int sqlsim_log_count(void) {
    Guard g(CoreMutex());
    return static_cast<int>(LogRecords().size());
}

// A record must share a bit with mask. A null server or a connection of 0 turns that filter off,
// and a negative from starts at the beginning.
const char* sqlsim_log_lines(int from, unsigned mask, const char* server, int connection) {
    Guard g(CoreMutex());
    lineText.clear();
    auto& records = LogRecords();
    for (std::size_t i = static_cast<std::size_t>(std::max(from, 0)); i < records.size(); ++i) {
        const auto& r = records[i];
        if (!(r.channel & mask)) continue;
        if (server && r.server != server) continue;
        if (connection && r.connection != connection) continue;
        lineText += r.Line() + "\n";
    }
    return lineText.c_str();
}

// The index counts all records, not the filtered lines of sqlsim_log_lines, and out of range gives
// "". Both functions write lineText, so each invalidates the other's pointer.
const char* sqlsim_log_sqlite(int i) {
    Guard g(CoreMutex());
    auto& records = LogRecords();
    lineText = i >= 0 && static_cast<std::size_t>(i) < records.size()
                   ? records[static_cast<std::size_t>(i)].sqlite
                   : "";
    return lineText.c_str();
}

void sqlsim_log_clear(void) {
    Guard g(CoreMutex());
    LogRecords().clear();
}

void sqlsim_log_to_file(const char* path) {
    Guard g(CoreMutex());
    LogToFile(path ? path : "");
}

int sqlsim_get_counters(const char* server, sqlsim_counters* out) {
    Guard g(CoreMutex());
    if (!out || !server) return -1;
    auto& c = Core::Get().CountersOf(server);
    // Open connections are counted afresh from the three live lists, each match adding 1, while
    // the other figures are running counters.
    long open = 0;
    for (auto& conn : Core::Get().Connections()) open += conn->Server().name == server;
    for (auto& session : Core::Get().OracleSessions()) open += session->Server().name == server;
    for (auto& a : osk::Attachments()) open += a->Server().name == server;
    *out = {c.logins,  open,        c.statements, c.rows,        c.polls,
            c.commits, c.rollbacks, c.textRead,   c.textWritten, c.largestAnswer};
    return 0;
}

} // extern "C"
