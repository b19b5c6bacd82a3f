// The test interface (sqlsim_test.h) over the core.
#include "sqlsim_test.h"

#include "db.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace sqlsim;

namespace {

std::string g_error, g_result, g_lines;

} // namespace

namespace sqlsim {

std::string render_rows(const StatementResult& r) {
    std::string out;
    for (auto& row : r.rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            out += (i ? "|" : "") + cell_text(row[i], r.columns[i].type);
        out += "\n";
    }
    return out;
}

std::string cell_text(const Cell& cell, const SqlType& type) {
    if (cell.null) return "NULL";
    switch (type.token) {
    case TOK_CHAR:
    case TOK_VARCHAR:
    case TOK_TEXT:
        return cell.wire;
    case TOK_BINARY:
    case TOK_VARBINARY:
    case TOK_IMAGE:
        return "0x" + hex_of(cell.wire);
    default: {
        char buf[128];
        int n = convert_wire(type.token, cell.wire, TOK_CHAR, reinterpret_cast<unsigned char*>(buf),
                             -1, false);
        return n < 0 ? "?" : std::string(buf, static_cast<std::size_t>(n));
    }
    }
}

} // namespace sqlsim

struct sqlsim_call {
    CallContext* ctx;
    std::string value;
};

extern "C" {

int sqlsim_config_text(const char* text, const char* base_dir) {
    Guard g(core_mutex());
    try {
        Core::get().load(parse_config(text ? text : "", base_dir ? base_dir : "."));
        return 0;
    } catch (ConfigError& e) {
        g_error = "line " + std::to_string(e.line) + ": " + e.what;
    } catch (std::exception& e) {
        g_error = e.what();
    }
    return -1;
}

int sqlsim_load_config(const char* path) {
    std::ifstream in(path ? path : "");
    if (!in) {
        g_error = std::string("cannot read ") + (path ? path : "(null)");
        return -1;
    }
    std::stringstream text;
    text << in.rdbuf();
    return sqlsim_config_text(text.str().c_str(),
                              std::filesystem::path(path).parent_path().string().c_str());
}

const char* sqlsim_last_error(void) {
    return g_error.c_str();
}

void sqlsim_reset(void) {
    Guard g(core_mutex());
    Core::get().reset();
}

int sqlsim_exec(const char* server, const char* database, const char* user, const char* sql) {
    Guard g(core_mutex());
    g_result.clear();
    ServerDef* s = Core::get().server(server ? server : "");
    if (!s) {
        g_error = "unknown server";
        return -1;
    }
    const UserDef* login = user ? s->user(user) : nullptr;
    Connection c(*s, login, 0, true);
    std::vector<Message> msgs;
    if (database && !c.use(database, msgs)) return msgs.back().number;
    BatchResult b = c.run_batch(sql ? sql : "");
    if (b.failed) return b.messages.empty() ? -1 : b.messages[0].number;
    if (b.client_error) return b.client_error;
    int first_error = 0;
    for (auto& r : b.statements) {
        if (r.failed && !first_error) first_error = r.messages.empty() ? -1 : r.messages[0].number;
        if (!r.has_columns) continue;
        g_result = render_rows(r);
    }
    return first_error;
}

const char* sqlsim_exec_result(void) {
    return g_result.c_str();
}

int sqlsim_register_procedure(const char* definition, sqlsim_proc_fn callback, void* context) {
    Guard g(core_mutex());
    std::istringstream in(definition ? definition : "");
    std::string header;
    std::getline(in, header);
    std::istringstream h(header);
    std::string server, database, name;
    h >> server >> database >> name;
    ServerDef* s = Core::get().server(server);
    if (!s || name.empty()) {
        g_error = "bad procedure header";
        return -1;
    }
    ProcedureDef def;
    def.database = database;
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
        if (!(l >> pname >> type)) continue;
        l >> dir;
        auto t = parse_type(type, s->sybase());
        if (!t) {
            g_error = "bad type " + type;
            return -1;
        }
        def.params.push_back({pname, *t, dir == "out" || dir == "inout"});
    }
    if (callback)
        def.callback = [callback, context](CallContext& ctx) {
            sqlsim_call call{&ctx, {}};
            callback(&call, context);
        };
    s->procedures.push_back(def);
    for (auto& c : Core::get().connections())
        if (&c->server() == s && c->database() == database) register_procedure_rows(*c, def);
    return 0;
}

const char* sqlsim_call_input(sqlsim_call* call, const char* name, int* is_null) {
    auto it = call->ctx->inputs.find(name ? name : "");
    bool null = it == call->ctx->inputs.end() || it->second.kind == Value::Null;
    if (is_null) *is_null = null;
    call->value = null ? "" : it->second.as_text();
    return call->value.c_str();
}

void sqlsim_call_exec(sqlsim_call* call, const char* sql) {
    call->ctx->exec(sql ? sql : "");
}

void sqlsim_call_set_output(sqlsim_call* call, const char* name, const char* value) {
    std::string n = name ? name : "";
    Value v = value ? Value::text(value) : Value::null();
    for (auto& p : call->ctx->def.params)
        if (p.name == n && value && p.type.token != TOK_CHAR && p.type.token != TOK_VARCHAR &&
            p.type.token != TOK_TEXT) {
            char* end = nullptr;
            double d = std::strtod(value, &end);
            v = (p.type.token == TOK_FLOAT || p.type.token == TOK_REAL)
                    ? Value::real(d)
                    : Value::integer(static_cast<std::int64_t>(d));
        }
    call->ctx->outputs[n] = v;
}

void sqlsim_call_set_return(sqlsim_call* call, int status) {
    call->ctx->return_status = status;
}

int sqlsim_inject(const char* rule) {
    Guard g(core_mutex());
    try {
        return fault_add(parse_fault_rule(rule ? rule : ""));
    } catch (ConfigError& e) {
        g_error = e.what;
    } catch (std::exception& e) {
        g_error = e.what();
    }
    return -1;
}

void sqlsim_clear_rule(int id) {
    Guard g(core_mutex());
    fault_clear(id);
}

void sqlsim_clear_rules(void) {
    Guard g(core_mutex());
    fault_clear_all();
}

int sqlsim_kill_connection(const char* server, int number) {
    Guard g(core_mutex());
    Connection* c = Core::get().find(server ? server : "", number);
    if (!c) return -1;
    c->dead = true;
    log(CH_FAULT, c->server().name, number, "connection killed");
    return 0;
}

void sqlsim_set_clock(int64_t ms) {
    Guard g(core_mutex());
    clock_set(ms);
}
void sqlsim_advance_clock(int64_t ms) {
    Guard g(core_mutex());
    clock_advance(ms);
}
void sqlsim_real_clock(void) {
    Guard g(core_mutex());
    clock_real();
}

int sqlsim_log_mark(void) {
    return sqlsim_log_count();
}
int sqlsim_log_count(void) {
    Guard g(core_mutex());
    return static_cast<int>(log_records().size());
}

const char* sqlsim_log_lines(int from, unsigned mask, const char* server, int connection) {
    Guard g(core_mutex());
    g_lines.clear();
    auto& records = log_records();
    for (std::size_t i = static_cast<std::size_t>(std::max(from, 0)); i < records.size(); ++i) {
        const auto& r = records[i];
        if (!(r.channel & mask)) continue;
        if (server && r.server != server) continue;
        if (connection && r.connection != connection) continue;
        g_lines += r.line() + "\n";
    }
    return g_lines.c_str();
}

const char* sqlsim_log_sqlite(int i) {
    Guard g(core_mutex());
    auto& records = log_records();
    g_lines = i >= 0 && static_cast<std::size_t>(i) < records.size()
                  ? records[static_cast<std::size_t>(i)].sqlite
                  : "";
    return g_lines.c_str();
}

void sqlsim_log_clear(void) {
    Guard g(core_mutex());
    log_records().clear();
}

void sqlsim_log_to_file(const char* path) {
    Guard g(core_mutex());
    log_to_file(path ? path : "");
}

int sqlsim_get_counters(const char* server, sqlsim_counters* out) {
    Guard g(core_mutex());
    if (!out || !server) return -1;
    auto& c = Core::get().counters(server);
    long open = 0;
    for (auto& conn : Core::get().connections()) open += conn->server().name == server;
    *out = {c.logins,  open,        c.statements, c.rows,         c.polls,
            c.commits, c.rollbacks, c.text_read,  c.text_written, c.largest_answer};
    return 0;
}

} // extern "C"
