// DB-Library over the simulator core. Built twice: NTWDBLIB.DLL (Microsoft flavour) and, with
// SQLSIM_SYBASE, LIBSYBDB.DLL. Handlers, limits and time-outs belong to each library.
#if SQLSIM_SYBASE
#include "libsybdb.h"
#else
#include "ntwdblib.h"
#endif

#include "core.h"

#include <cstring>
#include <memory>
#include <optional>
#include <set>

using namespace sqlsim;

struct loginrec {
    std::string user, password;
};

namespace {

#if SQLSIM_SYBASE
constexpr bool kSybase = true;
constexpr const char* kLibrary = "LIBSYBDB";
constexpr int kLoginFailed = 20014;
#else
constexpr bool kSybase = false;
constexpr const char* kLibrary = "NTWDBLIB";
constexpr int kLoginFailed = 10003;
#endif

enum class State { Idle, Sent, Results, Text };
enum class TextStage { None, Started, Pieces, Complete, Done };

struct Binding {
    int code = 0;
    DBINT length = 0;
    BYTE* buffer = nullptr;
};

} // namespace

struct dbprocess {
    Connection* conn = nullptr;
    std::string server;
    bool dead = false;
    std::string command;
    bool clear_on_cmd = false;
    State state = State::Idle;
    int polls_left = 0;
    bool rpc = false;
    std::string rpc_name;
    std::vector<RpcArg> rpc_args;
    BatchResult batch;
    std::size_t next_statement = 0;
    StatementResult* current = nullptr;
    std::size_t row = 0; // rows delivered of the current result
    std::vector<Binding> bindings;
    bool has_status = false;
    int status = 0;
    std::vector<OutParam> rets;
    int textlimit = 0;
    TextStage text = TextStage::None;
    std::string text_object, text_pointer, text_ts, text_data, new_ts;
    bool text_logging = true;
    DBINT text_total = 0;
    std::string scratch_name, scratch_ptr, scratch_ts;
};

namespace {

DBERRHANDLE_PROC g_err = nullptr;
DBMSGHANDLE_PROC g_msg = nullptr;
int g_maxprocs = 25, g_login_time = 60, g_query_time = 0;
std::set<DBPROCESS*> g_processes;
std::set<LOGINREC*> g_logins;

// A process whose connection the core has dropped (sqlsim_reset) is dead, never dangling.
Connection* live(DBPROCESS* p) {
    if (!p || !g_processes.count(p)) return nullptr;
    if (p->conn && !Core::get().alive(p->conn)) {
        p->conn = nullptr;
        p->dead = true;
    }
    return p->conn;
}

void call_log(const char* entry, DBPROCESS* p, const std::string& args = {}) {
    live(p);
    log(CH_CALL, p && p->conn ? p->conn->server().name : std::string(),
        p && p->conn ? p->conn->number() : 0,
        std::string(kLibrary) + " " + entry + (args.empty() ? "" : " " + args));
}

void client_error(DBPROCESS* p, int number, int severity, const std::string& text) {
    log(CH_ERROR, p && p->conn ? p->conn->server().name : std::string(),
        p && p->conn ? p->conn->number() : 0,
        std::to_string(number) + " severity " + std::to_string(severity) +
            " (error handler): " + text);
    if (number == 10004 || number == 10025) {
        if (p) p->dead = true;
    }
    if (g_err) g_err(p, severity, number, 0, text.c_str(), "");
}

// A mutation rule for a reply field ("on=entry:<point> action=mutate amount=N"), for the
// client layers' hardening tests.
std::optional<FaultRule> mutation(DBPROCESS* p, const char* point) {
    if (!live(p)) return std::nullopt;
    auto rule = fault_event(p->conn->server().name, p->conn->number(), p->conn->login(),
                            FaultRule::Entry, point);
    if (rule && rule->action == FaultRule::Mutate) return rule;
    return std::nullopt;
}

DBINT mutated(DBPROCESS* p, const char* point, DBINT value) {
    auto rule = mutation(p, point);
    return rule ? rule->amount : value;
}

// Message texts the client must not trust: points "long" (600 characters), "empty",
// "noblank" and "number" (the number becomes the rule's amount).
Message mutated_message(DBPROCESS* p, Message m) {
    auto rule = mutation(p, "message");
    if (!rule) return m;
    if (rule->point == "long")
        m.text = std::string(600, 'x').replace(0, 6, "LONG: ");
    else if (rule->point == "empty")
        m.text.clear();
    else if (rule->point == "noblank")
        m.text = std::string(300, 'y');
    else if (rule->point == "number")
        m.number = rule->amount;
    return m;
}

void server_message(DBPROCESS* p, const Message& original) {
    Message m = mutated_message(p, original);
    log(CH_ERROR, p && p->conn ? p->conn->server().name : std::string(),
        p && p->conn ? p->conn->number() : 0,
        std::to_string(m.number) + " severity " + std::to_string(m.severity) +
            " (message handler): " + m.text);
    if (g_msg)
        g_msg(p, m.number, m.state, m.severity, m.text.c_str(),
              p && p->conn ? p->conn->server().name.c_str() : "", m.procedure.c_str(),
              static_cast<unsigned short>(m.line));
}

void statement_failed(DBPROCESS* p, const std::vector<Message>& messages) {
    for (auto& m : messages) server_message(p, m);
    client_error(p, 10007, 5, "General SQL Server error: Check messages from the SQL Server.");
}

// Validates a process for a call that needs the server, and runs the call's fault rules.
bool usable(DBPROCESS* p, const char* entry) {
    if (!g_processes.count(p)) {
        client_error(nullptr, 10012, 7, "Invalid DBPROCESS pointer.");
        return false;
    }
    if (!live(p) || p->conn->dead) p->dead = true;
    if (p->dead) {
        client_error(p, 10025, 9, "Write to SQL Server failed.");
        return false;
    }
    auto rule = fault_event(p->conn->server().name, p->conn->number(), p->conn->login(),
                            FaultRule::Entry, entry);
    if (!rule) return true;
    switch (rule->action) {
    case FaultRule::ServerErr:
        statement_failed(p, {{rule->number, rule->severity, rule->state, rule->text, "", 1}});
        return false;
    case FaultRule::ClientErr:
        client_error(p, rule->number, rule->severity, rule->text);
        return false;
    case FaultRule::Dead:
        p->dead = p->conn->dead = true;
        client_error(p, 10025, 9, "Write to SQL Server failed.");
        return false;
    case FaultRule::NotReady:
        p->polls_left += rule->amount;
        return true;
    case FaultRule::Mutate:
        return true;
    case FaultRule::Delay:
        clock_advance(rule->amount);
        if (g_query_time > 0 && rule->amount > g_query_time * 1000) {
            p->state = State::Idle;
            client_error(p, 10024, 6, "SQL Server connection timed out.");
            return false;
        }
        return true;
    }
    return true;
}

bool valid(DBPROCESS* p) {
    if (g_processes.count(p)) return true;
    client_error(nullptr, 10012, 7, "Invalid DBPROCESS pointer.");
    return false;
}

const Column* column(DBPROCESS* p, int i) {
    if (!g_processes.count(p) || !p->current || i < 1 ||
        i > static_cast<int>(p->current->columns.size()))
        return nullptr;
    return &p->current->columns[static_cast<std::size_t>(i - 1)];
}

const Cell* cell(DBPROCESS* p, int i) {
    if (!column(p, i) || p->row == 0 || p->row > p->current->rows.size()) return nullptr;
    return &p->current->rows[p->row - 1][static_cast<std::size_t>(i - 1)];
}

// The bytes a client sees of a value, cut by the text limit.
std::string visible(DBPROCESS* p, const Cell& c, const Column& col) {
    std::string bytes = c.wire;
    if (col.type.is_text_or_image() && p->textlimit > 0 &&
        static_cast<int>(bytes.size()) > p->textlimit)
        bytes.resize(static_cast<std::size_t>(p->textlimit));
    return bytes;
}

struct BindRule {
    int code;
    int token;
    enum Form { Fixed, String, Raw, Varying } form;
};

#if SQLSIM_SYBASE
constexpr BindRule kBinds[] = {
    {1, TOK_TINYINT, BindRule::Fixed},      {2, TOK_SMALLINT, BindRule::Fixed},
    {3, TOK_INT, BindRule::Fixed},          {4, TOK_TEXT, BindRule::Raw},
    {6, TOK_BINARY, BindRule::Raw},         {8, TOK_BIT, BindRule::Fixed},
    {9, TOK_DATETIME, BindRule::Fixed},     {10, TOK_MONEY, BindRule::Fixed},
    {11, TOK_FLOAT, BindRule::Fixed},       {13, TOK_CHAR, BindRule::String},
    {15, TOK_VARBINARY, BindRule::Varying}, {16, TOK_SMALLDATETIME, BindRule::Fixed},
    {17, TOK_SMALLMONEY, BindRule::Fixed},  {18, TOK_REAL, BindRule::Fixed},
    {19, TOK_NUMERIC, BindRule::Fixed},     {20, TOK_DECIMAL, BindRule::Fixed}};
#else
constexpr BindRule kBinds[] = {
    {1, TOK_TINYINT, BindRule::Fixed},      {2, TOK_SMALLINT, BindRule::Fixed},
    {3, TOK_INT, BindRule::Fixed},          {4, TOK_TEXT, BindRule::Raw},
    {5, TOK_BINARY, BindRule::Raw},         {6, TOK_BIT, BindRule::Fixed},
    {7, TOK_DATETIME, BindRule::Fixed},     {8, TOK_MONEY, BindRule::Fixed},
    {9, TOK_FLOAT, BindRule::Fixed},        {11, TOK_CHAR, BindRule::String},
    {13, TOK_VARBINARY, BindRule::Varying}, {14, TOK_REAL, BindRule::Fixed},
    {15, TOK_SMALLMONEY, BindRule::Fixed},  {16, TOK_SMALLDATETIME, BindRule::Fixed},
    {19, TOK_DECIMAL, BindRule::Fixed},     {20, TOK_NUMERIC, BindRule::Fixed}};
#endif

const BindRule* bind_rule(int code) {
    for (const auto& r : kBinds)
        if (r.code == code) return &r;
    return nullptr;
}

void fill_binding(DBPROCESS* p, const Binding& b, const Cell& c, const Column& col) {
    const BindRule* rule = bind_rule(b.code);
    std::size_t room = b.length > 0 ? static_cast<std::size_t>(b.length) : 0;
    if (c.null) {
        if (room)
            std::memset(b.buffer, 0, room);
        else if (rule->form == BindRule::String)
            b.buffer[0] = 0;
        return;
    }
    std::string bytes = visible(p, c, col);
    bool bytes_like = col.type.token == TOK_BINARY || col.type.token == TOK_VARBINARY ||
                      col.type.token == TOK_IMAGE || col.type.token == TOK_TEXT ||
                      col.type.token == TOK_CHAR || col.type.token == TOK_VARCHAR;
    if (rule->form == BindRule::Raw || rule->form == BindRule::Varying) {
        if (!bytes_like) {
            std::vector<unsigned char> tmp(256);
            int n = convert_wire(col.type.token, bytes, rule->token, tmp.data(), 256, kSybase);
            bytes = n < 0 ? std::string()
                          : std::string(reinterpret_cast<char*>(tmp.data()),
                                        static_cast<std::size_t>(n));
        }
        if (rule->form == BindRule::Varying) {
            std::size_t n = std::min(bytes.size(), room >= 2 ? room - 2 : bytes.size());
            auto len = static_cast<std::uint16_t>(n);
            std::memcpy(b.buffer, &len, 2);
            std::memcpy(b.buffer + 2, bytes.data(), n);
            return;
        }
        std::size_t n = room ? std::min(bytes.size(), room) : bytes.size();
        std::memcpy(b.buffer, bytes.data(), n);
        if (col.type.token == TOK_BINARY && room > n)
            std::memset(b.buffer + n, 0,
                        std::min(room, static_cast<std::size_t>(col.type.length)) -
                            std::min(n, static_cast<std::size_t>(col.type.length)));
        return;
    }
    std::vector<unsigned char> tmp(std::max<std::size_t>(bytes.size() * 2 + 64, 128));
    if (rule->token == TOK_DECIMAL || rule->token == TOK_NUMERIC) {
        tmp[0] = static_cast<unsigned char>(col.type.is_decimal() ? col.type.precision : 0);
        tmp[1] = static_cast<unsigned char>(col.type.is_decimal() ? col.type.scale : 0);
    }
    int n =
        convert_wire(col.type.token, bytes, rule->token, tmp.data(),
                     rule->form == BindRule::String ? -1 : static_cast<int>(tmp.size()), kSybase);
    if (n < 0) {
        if (room) std::memset(b.buffer, 0, room);
        return;
    }
    if (rule->form == BindRule::String) {
        std::size_t len = static_cast<std::size_t>(n);
        if (col.type.token == TOK_CHAR)
            while (len > 0 && tmp[len - 1] == ' ') --len;
        if (room) len = std::min(len, room - 1);
        std::memcpy(b.buffer, tmp.data(), len);
        b.buffer[len] = 0;
        return;
    }
    std::size_t len =
        room ? std::min(static_cast<std::size_t>(n), room) : static_cast<std::size_t>(n);
    std::memcpy(b.buffer, tmp.data(), len);
}

int fixed_size(int token) {
    switch (token) {
    case TOK_INT:
    case TOK_REAL:
    case TOK_SMALLMONEY:
    case TOK_SMALLDATETIME:
        return 4;
    case TOK_SMALLINT:
        return 2;
    case TOK_TINYINT:
    case TOK_BIT:
        return 1;
    case TOK_FLOAT:
    case TOK_MONEY:
    case TOK_DATETIME:
        return 8;
    case TOK_DECIMAL:
    case TOK_NUMERIC:
    case TOK_DECIMAL_OLD:
    case TOK_NUMERIC_OLD:
        return kSybase ? 35 : 19;
    default:
        return -1;
    }
}

void begin_send(DBPROCESS* p) {
    p->state = State::Sent;
    p->clear_on_cmd = true;
    p->polls_left += p->conn->server().ready_after_polls;
    p->batch = {};
    p->current = nullptr;
    p->next_statement = 0;
    p->has_status = false;
    p->rets.clear();
    p->bindings.clear();
}

RETCODE finish_text_write(DBPROCESS* p) {
    std::vector<Message> msgs;
    bool ok = p->conn->write_text(p->text_object, p->text_pointer, p->text_ts, p->text_logging,
                                  p->text_data, msgs, p->new_ts);
    if (!ok) {
        p->text = TextStage::None;
        p->state = State::Idle;
        statement_failed(p, msgs);
        return FAIL;
    }
    p->text = TextStage::Done;
    return SUCCEED;
}

void close_process(DBPROCESS* p) {
    if (live(p)) Core::get().close(p->conn);
    g_processes.erase(p);
    delete p;
}

// Option codes differ per flavour; the text limit cuts client-side, the text size is sent.
RETCODE set_option(DBPROCESS* p, int option, const char* param, int limit_option, int size_option) {
    Guard g(core_mutex());
    call_log("dbsetopt", g_processes.count(p) ? p : nullptr,
             std::to_string(option) + " " + (param ? param : ""));
    if (!valid(p) || !param) return FAIL;
    if (option == limit_option) {
        p->textlimit = std::atoi(param);
    } else if (option == size_option) {
        if (p->clear_on_cmd) p->command.clear(), p->clear_on_cmd = false;
        p->command += " set textsize " + std::to_string(std::atoi(param)) + " ";
    } else {
        return FAIL;
    }
    return SUCCEED;
}

// One readiness poll: "not ready" while the server's and the rules' polls last.
bool poll_ready(DBPROCESS* p) {
    Core::get().counters(p->conn->server().name).polls++;
    if (p->state == State::Sent && p->polls_left > 0) {
        --p->polls_left;
        return false;
    }
    return true;
}

void free_login_record(const char* entry, LOGINREC* login) {
    Guard g(core_mutex());
    call_log(entry, nullptr);
    if (g_logins.erase(login)) delete login;
}

void exit_all() {
    while (!g_processes.empty()) close_process(*g_processes.begin());
}

} // namespace

extern "C" {

DBERRHANDLE_PROC DBLIB_API dberrhandle(DBERRHANDLE_PROC handler) {
    Guard g(core_mutex());
    call_log("dberrhandle", nullptr);
    auto old = g_err;
    g_err = handler;
    return old;
}

DBMSGHANDLE_PROC DBLIB_API dbmsghandle(DBMSGHANDLE_PROC handler) {
    Guard g(core_mutex());
    call_log("dbmsghandle", nullptr);
    auto old = g_msg;
    g_msg = handler;
    return old;
}

RETCODE DBLIB_API dbbind(DBPROCESS* p, int col, int vartype, DBINT varlen, BYTE* varaddr) {
    Guard g(core_mutex());
    call_log("dbbind", g_processes.count(p) ? p : nullptr,
             std::to_string(col) + " " + std::to_string(vartype));
    if (!valid(p)) return FAIL;
    if (!column(p, col) || !bind_rule(vartype) || !varaddr) return FAIL;
    p->bindings.resize(p->current->columns.size());
    p->bindings[static_cast<std::size_t>(col - 1)] = {vartype, varlen, varaddr};
    return SUCCEED;
}

RETCODE DBLIB_API dbcmd(DBPROCESS* p, const char* text) {
    Guard g(core_mutex());
    call_log("dbcmd", g_processes.count(p) ? p : nullptr);
    if (!usable(p, "dbcmd")) return FAIL;
    if (p->state != State::Idle) {
        client_error(p, 10038, 7,
                     "Attempt to initiate a new SQL Server operation with results pending.");
        return FAIL;
    }
    if (p->clear_on_cmd) {
        p->command.clear();
        p->clear_on_cmd = false;
    }
    p->command += text ? text : "";
    return SUCCEED;
}

RETCODE DBLIB_API dbcancel(DBPROCESS* p) {
    Guard g(core_mutex());
    call_log("dbcancel", g_processes.count(p) ? p : nullptr);
    if (!valid(p)) return FAIL;
    p->state = State::Idle;
    p->text = TextStage::None;
    p->batch = {};
    p->current = nullptr;
    p->polls_left = 0;
    p->rpc = false;
    return SUCCEED;
}

RETCODE DBLIB_API dbclose(DBPROCESS* p) {
    Guard g(core_mutex());
    call_log("dbclose", g_processes.count(p) ? p : nullptr);
    if (!valid(p)) return FAIL;
    close_process(p);
    return SUCCEED;
}

DBINT DBLIB_API dbcollen(DBPROCESS* p, int col) {
    Guard g(core_mutex());
    const Column* c = column(p, col);
    return c ? mutated(p, "dbcollen", c->type.length) : -1;
}

char* DBLIB_API dbcolname(DBPROCESS* p, int col) {
    Guard g(core_mutex());
    const Column* c = column(p, col);
    return c ? const_cast<char*>(c->name.c_str()) : nullptr;
}

int DBLIB_API dbcoltype(DBPROCESS* p, int col) {
    Guard g(core_mutex());
    const Column* c = column(p, col);
    return c ? mutated(p, "dbcoltype", c->type.token) : -1;
}

DBINT DBLIB_API dbconvert(DBPROCESS*, int srctype, const BYTE* src, DBINT srclen, int desttype,
                          BYTE* dest, DBINT destlen) {
    Guard g(core_mutex());
    if (!src || !dest) return -1;
    std::size_t n;
    if (srclen >= 0)
        n = static_cast<std::size_t>(srclen);
    else if (fixed_size(srctype) > 0)
        n = static_cast<std::size_t>(fixed_size(srctype));
    else
        n = std::strlen(reinterpret_cast<const char*>(src));
    return convert_wire(srctype, std::string(reinterpret_cast<const char*>(src), n), desttype, dest,
                        destlen, kSybase);
}

DBINT DBLIB_API dbcount(DBPROCESS* p) {
    Guard g(core_mutex());
    if (!g_processes.count(p) || !p->current) return -1;
    if (p->current->has_columns) return static_cast<DBINT>(p->row);
    return static_cast<DBINT>(p->current->count);
}

DBINT DBLIB_API dbdatlen(DBPROCESS* p, int col) {
    Guard g(core_mutex());
    const Cell* c = cell(p, col);
    if (!c) return -1;
    return mutated(p, "dbdatlen",
                   c->null ? 0 : static_cast<DBINT>(visible(p, *c, *column(p, col)).size()));
}

DBBOOL DBLIB_API dbdead(DBPROCESS* p) {
    Guard g(core_mutex());
    if (!g_processes.count(p)) return 1;
    if (!live(p) || p->conn->dead) p->dead = true;
    return p->dead ? 1 : 0;
}

RETCODE DBLIB_API dbfreebuf(DBPROCESS* p) {
    Guard g(core_mutex());
    if (!valid(p)) return FAIL;
    p->command.clear();
    p->clear_on_cmd = false;
    return SUCCEED;
}

DBBOOL DBLIB_API dbhasretstat(DBPROCESS* p) {
    Guard g(core_mutex());
    return g_processes.count(p) && p->has_status ? 1 : 0;
}

RETCODE DBLIB_API dbinit(void) {
    Guard g(core_mutex());
    Core::get().ensure_loaded();
    call_log("dbinit", nullptr);
    return SUCCEED;
}

LOGINREC* DBLIB_API dblogin(void) {
    Guard g(core_mutex());
    call_log("dblogin", nullptr);
    auto* l = new (std::nothrow) LOGINREC;
    if (l) g_logins.insert(l);
    return l;
}

RETCODE DBLIB_API dbmoretext(DBPROCESS* p, DBINT size, const BYTE* text) {
    Guard g(core_mutex());
    call_log("dbmoretext", g_processes.count(p) ? p : nullptr, std::to_string(size));
    if (!usable(p, "dbmoretext")) return FAIL;
    if (p->text != TextStage::Pieces || size < 0 || (size > 0 && !text) ||
        static_cast<std::size_t>(size) + p->text_data.size() >
            static_cast<std::size_t>(p->text_total))
        return FAIL;
    p->text_data.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    if (p->text_data.size() == static_cast<std::size_t>(p->text_total))
        p->text = TextStage::Complete;
    return SUCCEED;
}

int DBLIB_API dbnextrow(DBPROCESS* p) {
    Guard g(core_mutex());
    if (!live(p) || p->dead || p->conn->dead) {
        if (g_processes.count(p)) client_error(p, 10025, 9, "Read from SQL Server failed.");
        return FAIL;
    }
    if (!p->current || !p->current->has_columns || p->row >= p->current->rows.size())
        return NO_MORE_ROWS;
    ++p->row;
    Core::get().counters(p->conn->server().name).rows++;
    for (std::size_t i = 0; i < p->bindings.size(); ++i)
        if (p->bindings[i].buffer)
            fill_binding(p, p->bindings[i], p->current->rows[p->row - 1][i],
                         p->current->columns[i]);
    return REG_ROW;
}

int DBLIB_API dbnumcols(DBPROCESS* p) {
    Guard g(core_mutex());
    return g_processes.count(p) && p->current ? static_cast<int>(p->current->columns.size()) : 0;
}

int DBLIB_API dbnumrets(DBPROCESS* p) {
    Guard g(core_mutex());
    return g_processes.count(p) ? static_cast<int>(p->rets.size()) : 0;
}

DBPROCESS* DBLIB_API dbopen(LOGINREC* login, const char* server) {
    Guard g(core_mutex());
    call_log("dbopen", nullptr, server ? server : "");
    if (!g_logins.count(login)) {
        client_error(nullptr, 10012, 7, "Invalid LOGINREC pointer.");
        return nullptr;
    }
    if (static_cast<int>(g_processes.size()) >= g_maxprocs) {
        client_error(nullptr, 10011, 7,
                     "Attempt to open more than the maximum number of DBPROCESS.");
        return nullptr;
    }
    std::string name = server ? server : "";
    if (ServerDef* s = Core::get().server(name)) {
        if (auto rule = fault_event(s->name, 0, login->user, FaultRule::Class, "login")) {
            if (rule->action == FaultRule::Delay) {
                clock_advance(rule->amount);
                if (g_login_time > 0 && rule->amount > g_login_time * 1000) {
                    client_error(nullptr, 10024, 6, "SQL Server connection timed out.");
                    return nullptr;
                }
            } else if (rule->action == FaultRule::ServerErr) {
                server_message(nullptr,
                               {rule->number, rule->severity, rule->state, rule->text, "", 1});
                client_error(nullptr, kLoginFailed, 2, "Login incorrect.");
                return nullptr;
            } else {
                client_error(nullptr, rule->action == FaultRule::ClientErr ? rule->number : 10004,
                             9, "Unable to connect: SQL Server is unavailable or does not exist.");
                return nullptr;
            }
        }
    }
    Message error;
    bool unknown = false;
    Connection* c = Core::get().open(name, login->user, login->password, error, unknown);
    if (unknown) {
        client_error(nullptr, 10004, 9,
                     "Unable to connect: SQL Server is unavailable or does not exist.");
        return nullptr;
    }
    if (!c) {
        server_message(nullptr, error);
        client_error(nullptr, kLoginFailed, 2, "Login incorrect.");
        return nullptr;
    }
    auto* p = new DBPROCESS;
    p->conn = c;
    p->server = c->server().name;
    g_processes.insert(p);
    call_log("dbopen", p, "connected as " + login->user);
    server_message(p, {5701, 10, 1, "Changed database context to '" + c->database() + "'.", "", 1});
    server_message(p, {5703, 10, 1, "Changed language setting to us_english.", "", 1});
    return p;
}

RETCODE DBLIB_API dbresults(DBPROCESS* p) {
    Guard g(core_mutex());
    call_log("dbresults", g_processes.count(p) ? p : nullptr);
    if (!usable(p, "dbresults")) return FAIL;
    if (p->state == State::Text) {
        if (p->text == TextStage::Started) {
            p->text = TextStage::Pieces;
            return SUCCEED;
        }
        if (p->text == TextStage::Done) {
            p->text = TextStage::None;
            p->state = State::Idle;
            return SUCCEED;
        }
        return FAIL;
    }
    if (p->state != State::Results) {
        return p->state == State::Idle ? NO_MORE_RESULTS : FAIL;
    }
    if (p->next_statement >= p->batch.statements.size()) {
        p->state = State::Idle;
        p->current = nullptr;
        return NO_MORE_RESULTS;
    }
    p->current = &p->batch.statements[p->next_statement++];
    p->row = 0;
    p->bindings.clear();
    if (p->current->procedure && p->current->has_status) {
        p->has_status = true;
        p->status = p->current->status;
        p->rets = p->current->outputs;
    }
    if (p->current->failed) {
        statement_failed(p, p->current->messages);
        return FAIL;
    }
    for (auto& m : p->current->messages) server_message(p, m);
    return SUCCEED;
}

BYTE* DBLIB_API dbretdata(DBPROCESS* p, int i) {
    Guard g(core_mutex());
    if (!g_processes.count(p) || i < 1 || i > static_cast<int>(p->rets.size())) return nullptr;
    auto& r = p->rets[static_cast<std::size_t>(i - 1)];
    return r.value.null ? nullptr : reinterpret_cast<BYTE*>(r.value.wire.data());
}

DBINT DBLIB_API dbretlen(DBPROCESS* p, int i) {
    Guard g(core_mutex());
    if (!g_processes.count(p) || i < 1 || i > static_cast<int>(p->rets.size())) return -1;
    auto& r = p->rets[static_cast<std::size_t>(i - 1)];
    return mutated(p, "dbretlen", r.value.null ? 0 : static_cast<DBINT>(r.value.wire.size()));
}

DBINT DBLIB_API dbretstatus(DBPROCESS* p) {
    Guard g(core_mutex());
    return g_processes.count(p) ? p->status : 0;
}

RETCODE DBLIB_API dbrpcinit(DBPROCESS* p, const char* name, int) {
    Guard g(core_mutex());
    call_log("dbrpcinit", g_processes.count(p) ? p : nullptr, name ? name : "");
    if (!usable(p, "dbrpcinit")) return FAIL;
    if (!name || !*name || p->state != State::Idle) return FAIL;
    p->rpc = true;
    p->rpc_name = name;
    p->rpc_args.clear();
    return SUCCEED;
}

RETCODE DBLIB_API dbrpcparam(DBPROCESS* p, const char* name, BYTE status, int type, DBINT maxlen,
                             DBINT datalen, const BYTE* value) {
    Guard g(core_mutex());
    call_log("dbrpcparam", g_processes.count(p) ? p : nullptr, name ? name : "");
    if (!valid(p) || !p->rpc) return FAIL;
    RpcArg a;
    a.name = name ? name : "";
    a.output = (status & 1) != 0;
    a.token = type;
    a.max_length = maxlen;
    a.null = datalen == 0 || !value;
    if (!a.null) {
        DBINT n = datalen > 0 ? datalen : fixed_size(type);
        if (n < 0) return FAIL;
        a.wire.assign(reinterpret_cast<const char*>(value), static_cast<std::size_t>(n));
    }
    p->rpc_args.push_back(std::move(a));
    return SUCCEED;
}

RETCODE DBLIB_API dbrpcsend(DBPROCESS* p) {
    Guard g(core_mutex());
    call_log("dbrpcsend", g_processes.count(p) ? p : nullptr);
    if (!usable(p, "dbrpcsend")) return FAIL;
    if (!p->rpc) return FAIL;
    begin_send(p);
    return SUCCEED;
}

RETCODE DBLIB_API dbsetlname(LOGINREC* login, const char* value, int which) {
    Guard g(core_mutex());
    call_log("dbsetlname", nullptr,
             std::to_string(which) + " " +
                 (which == DBSETPWD ? "***"
                  : value           ? value
                                    : ""));
    if (!g_logins.count(login) || !value || std::strlen(value) > 30) return FAIL;
    if (which == DBSETUSER)
        login->user = value;
    else if (which == DBSETPWD)
        login->password = value;
    else
        return FAIL;
    return SUCCEED;
}

RETCODE DBLIB_API dbsetlogintime(int seconds) {
    Guard g(core_mutex());
    g_login_time = seconds;
    return SUCCEED;
}

RETCODE DBLIB_API dbsetmaxprocs(int count) {
    Guard g(core_mutex());
    if (count < 1) return FAIL;
    g_maxprocs = count;
    return SUCCEED;
}

RETCODE DBLIB_API dbsettime(int seconds) {
    Guard g(core_mutex());
    g_query_time = seconds;
    return SUCCEED;
}

RETCODE DBLIB_API dbsqlsend(DBPROCESS* p) {
    Guard g(core_mutex());
    call_log("dbsqlsend", g_processes.count(p) ? p : nullptr);
    if (!usable(p, "dbsqlsend")) return FAIL;
    if (p->state != State::Idle) {
        client_error(p, 10038, 7,
                     "Attempt to initiate a new SQL Server operation with results pending.");
        return FAIL;
    }
    p->rpc = false;
    begin_send(p);
    return SUCCEED;
}

RETCODE DBLIB_API dbsqlok(DBPROCESS* p) {
    Guard g(core_mutex());
    call_log("dbsqlok", g_processes.count(p) ? p : nullptr);
    if (!usable(p, "dbsqlok")) return FAIL;
    if (p->state == State::Text) {
        if (p->text == TextStage::Started && p->text_total == 0) return finish_text_write(p);
        if (p->text == TextStage::Started) return SUCCEED;
        if (p->text == TextStage::Complete) return finish_text_write(p);
        return FAIL;
    }
    if (p->state != State::Sent) return FAIL;
    p->conn->query_timeout = g_query_time;
    p->batch = p->rpc ? p->conn->run_rpc(p->rpc_name, p->rpc_args) : p->conn->run_batch(p->command);
    p->rpc = false;
    p->polls_left = 0;
    if (p->batch.client_error) {
        p->state = State::Idle;
        int n = p->batch.client_error;
        client_error(p, n, n == 10024 ? 6 : 9,
                     n == 10024 ? "SQL Server connection timed out."
                                : "Write to SQL Server failed.");
        return FAIL;
    }
    if (p->batch.failed) {
        p->state = State::Idle;
        statement_failed(p, p->batch.messages);
        return FAIL;
    }
    p->state = State::Results;
    return SUCCEED;
}

RETCODE DBLIB_API dbsqlexec(DBPROCESS* p) {
    Guard g(core_mutex());
    if (dbsqlsend(p) != SUCCEED) return FAIL;
    return dbsqlok(p);
}

#if !SQLSIM_WITHOUT_DBTXPTR // a copy without it tests the drivers' refusal of an incomplete library
BYTE* DBLIB_API dbtxptr(DBPROCESS* p, int col) {
    Guard g(core_mutex());
    const Cell* c = cell(p, col);
    if (!c || c->null || !c->has_pointer) return nullptr;
    p->scratch_ptr = c->pointer.bytes();
    return reinterpret_cast<BYTE*>(p->scratch_ptr.data());
}
#endif

BYTE* DBLIB_API dbtxtimestamp(DBPROCESS* p, int col) {
    Guard g(core_mutex());
    const Cell* c = cell(p, col);
    if (!c || c->null || !c->has_pointer) return nullptr;
    p->scratch_ts = c->text_timestamp;
    return reinterpret_cast<BYTE*>(p->scratch_ts.data());
}

BYTE* DBLIB_API dbtxtsnewval(DBPROCESS* p) {
    Guard g(core_mutex());
    if (!g_processes.count(p) || p->new_ts.size() != 8) return nullptr;
    return reinterpret_cast<BYTE*>(p->new_ts.data());
}

RETCODE DBLIB_API dbuse(DBPROCESS* p, const char* database) {
    Guard g(core_mutex());
    call_log("dbuse", g_processes.count(p) ? p : nullptr, database ? database : "");
    if (!usable(p, "dbuse")) return FAIL;
    if (p->state != State::Idle) return FAIL;
    std::vector<Message> msgs;
    bool ok = p->conn->use(database ? database : "", msgs);
    for (auto& m : msgs) server_message(p, m);
    return ok ? SUCCEED : FAIL;
}

RETCODE DBLIB_API dbwritetext(DBPROCESS* p, const char* objname, const BYTE* textptr,
                              BYTE textptrlen, const BYTE* timestamp, int logging, DBINT size,
                              const BYTE* text) {
    Guard g(core_mutex());
    call_log("dbwritetext", g_processes.count(p) ? p : nullptr,
             (objname ? objname : "") + std::string(" ") + std::to_string(size));
    if (!usable(p, "dbwritetext")) return FAIL;
    if (p->state != State::Idle || !objname || !textptr || textptrlen != 16 || size < 0)
        return FAIL;
    p->state = State::Text;
    p->text = TextStage::Started;
    p->text_object = objname;
    p->text_pointer.assign(reinterpret_cast<const char*>(textptr), 16);
    p->text_ts =
        timestamp ? std::string(reinterpret_cast<const char*>(timestamp), 8) : std::string();
    p->text_logging = logging != 0;
    p->text_total = size;
    p->text_data.clear();
    p->new_ts.clear();
    if (text) {
        p->text_data.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
        p->text = TextStage::Complete;
    }
    return SUCCEED;
}

#if SQLSIM_SYBASE

void DBLIB_API dbexit(void) {
    Guard g(core_mutex());
    call_log("dbexit", nullptr);
    exit_all();
}

void DBLIB_API dbloginfree(LOGINREC* login) {
    free_login_record("dbloginfree", login);
}

RETCODE DBLIB_API dbpoll(DBPROCESS* p, long, DBPROCESS** ready, int* reason) {
    Guard g(core_mutex());
    call_log("dbpoll", g_processes.count(p) ? p : nullptr);
    if (ready) *ready = nullptr;
    if (reason) *reason = DBTIMEOUT;
    if (!usable(p, "dbpoll")) return FAIL;
    if (!poll_ready(p)) return SUCCEED;
    if (ready) *ready = p;
    if (reason) *reason = DBRESULT;
    return SUCCEED;
}

RETCODE DBLIB_API dbsetopt(DBPROCESS* p, int option, const char* param, int) {
    return set_option(p, option, param, SYB_DBTEXTLIMIT, SYB_DBTEXTSIZE);
}

RETCODE DBLIB_API dbsetversion(int) {
    Guard g(core_mutex());
    call_log("dbsetversion", nullptr);
    return SUCCEED;
}

#else

DBBOOL DBLIB_API dbdataready(DBPROCESS* p) {
    Guard g(core_mutex());
    call_log("dbdataready", g_processes.count(p) ? p : nullptr);
    if (!usable(p, "dbdataready")) return 1;
    return poll_ready(p) ? 1 : 0;
}

void DBLIB_API dbfreelogin(LOGINREC* login) {
    free_login_record("dbfreelogin", login);
}

RETCODE DBLIB_API dbsetopt(DBPROCESS* p, int option, const char* param) {
    return set_option(p, option, param, DBTEXTLIMIT, DBTEXTSIZE);
}

void DBLIB_API dbwinexit(void) {
    Guard g(core_mutex());
    call_log("dbwinexit", nullptr);
    exit_all();
}

#endif

} // extern "C"
