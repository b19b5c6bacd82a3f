// The log, the clock and the fault rules: the test hooks of the core.
#include "core.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace sqlsim {

namespace {

std::vector<LogRecord> g_records;
std::unique_ptr<std::ofstream> g_mirror;
std::optional<std::int64_t> g_fixed_clock;
std::int64_t g_clock_offset = 0;
std::vector<FaultRule> g_rules;
int g_next_rule = 1;

const char* channel_name(Channel ch) {
    switch (ch) {
    case CH_CALL:
        return "CALL";
    case CH_SQL:
        return "SQL";
    case CH_RESULT:
        return "RESULT";
    case CH_TXN:
        return "TXN";
    case CH_ERROR:
        return "ERROR";
    case CH_FAULT:
        return "FAULT";
    case CH_FIXTURE:
        return "FIXTURE";
    }
    return "?";
}

std::string json_escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

std::string LogRecord::line() const {
    std::string out = server + "/" + std::to_string(connection) + " " + channel_name(channel);
    out.append(8 - std::string(channel_name(channel)).size(), ' ');
    return out + text;
}

void log(Channel ch, const std::string& server, int connection, std::string text,
         std::string sqlite) {
    g_records.push_back({ch, server, connection, std::move(text), std::move(sqlite)});
    if (g_mirror) {
        const auto& r = g_records.back();
        *g_mirror << "{\"channel\":\"" << channel_name(ch) << "\",\"server\":\""
                  << json_escape(r.server) << "\",\"connection\":" << r.connection << ",\"text\":\""
                  << json_escape(r.text) << "\",\"sqlite\":\"" << json_escape(r.sqlite) << "\"}\n";
        g_mirror->flush();
    }
}

std::vector<LogRecord>& log_records() {
    return g_records;
}

void log_to_file(const std::string& path) {
    g_mirror = path.empty() ? nullptr : std::make_unique<std::ofstream>(path, std::ios::app);
}

std::int64_t clock_now_ms() {
    if (g_fixed_clock) return *g_fixed_clock;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + g_clock_offset;
}

void clock_set(std::int64_t ms) {
    g_fixed_clock = ms;
}
void clock_advance(std::int64_t ms) {
    if (g_fixed_clock)
        *g_fixed_clock += ms;
    else
        g_clock_offset += ms;
}
void clock_real() {
    g_fixed_clock.reset();
    g_clock_offset = 0;
}

std::int64_t clock_datetime() {
    std::int64_t ms = clock_now_ms();
    std::int64_t days = ms / 86'400'000 + days_from_civil(1970, 1, 1);
    std::int64_t in_day = ms % 86'400'000;
    return days * TICKS_PER_DAY + in_day * 300 / 1000;
}

int fault_add(FaultRule rule) {
    rule.id = g_next_rule++;
    g_rules.push_back(rule);
    return rule.id;
}

void fault_clear(int id) {
    std::erase_if(g_rules, [id](const FaultRule& r) { return r.id == id; });
}
void fault_clear_all() {
    g_rules.clear();
}

std::optional<FaultRule> fault_event(const std::string& server, int connection,
                                     const std::string& user, FaultRule::Trigger trigger,
                                     const std::string& what) {
    std::optional<FaultRule> fired;
    for (auto& r : g_rules) {
        if (!r.server.empty() && r.server != server) continue;
        if (r.connection && r.connection != connection) continue;
        if (!r.user.empty() && strcasecmp(r.user.c_str(), user.c_str()) != 0) continue;
        if (r.trigger != trigger) continue;
        bool match = trigger == FaultRule::Pattern ? what.find(r.what) != std::string::npos
                                                   : strcasecmp(r.what.c_str(), what.c_str()) == 0;
        if (!match) continue;
        ++r.seen;
        bool due = r.seen >= r.nth && (r.repeat == 0 || r.fired < r.repeat);
        if (!due || fired) continue;
        ++r.fired;
        fired = r;
        log(CH_FAULT, server, connection, "rule " + std::to_string(r.id) + " on " + what);
    }
    return fired;
}

// "server=MSSRV conn=2 user=alice on=class:insert nth=1 repeat=1 action=server_error
//  number=1205 severity=13 abort_tran=1 text=..."; text runs to the end of the line.
FaultRule parse_fault_rule(const std::string& spec) {
    FaultRule r;
    std::string body = spec;
    std::size_t text_at = body.find("text=");
    if (text_at != std::string::npos) {
        r.text = body.substr(text_at + 5);
        body.resize(text_at);
    }
    std::istringstream in(body);
    bool has_action = false, has_trigger = false;
    for (std::string w; in >> w;) {
        std::size_t eq = w.find('=');
        if (eq == std::string::npos) throw ConfigError{0, "expected key=value: " + w};
        std::string k = w.substr(0, eq), v = w.substr(eq + 1);
        if (k == "server")
            r.server = v;
        else if (k == "conn")
            r.connection = std::stoi(v);
        else if (k == "user")
            r.user = v;
        else if (k == "nth")
            r.nth = std::stoi(v);
        else if (k == "repeat")
            r.repeat = std::stoi(v);
        else if (k == "number")
            r.number = std::stoi(v);
        else if (k == "severity")
            r.severity = std::stoi(v);
        else if (k == "state")
            r.state = std::stoi(v);
        else if (k == "abort_tran")
            r.abort_tran = std::stoi(v);
        else if (k == "amount")
            r.amount = std::stoi(v);
        else if (k == "point")
            r.point = v;
        else if (k == "on") {
            std::size_t colon = v.find(':');
            if (colon == std::string::npos) throw ConfigError{0, "on=kind:what"};
            std::string kind = v.substr(0, colon);
            r.what = v.substr(colon + 1);
            if (kind == "entry")
                r.trigger = FaultRule::Entry;
            else if (kind == "class")
                r.trigger = FaultRule::Class;
            else if (kind == "pattern")
                r.trigger = FaultRule::Pattern;
            else
                throw ConfigError{0, "trigger " + kind};
            has_trigger = true;
        } else if (k == "action") {
            has_action = true;
            if (v == "server_error")
                r.action = FaultRule::ServerErr;
            else if (v == "client_error")
                r.action = FaultRule::ClientErr;
            else if (v == "dead")
                r.action = FaultRule::Dead;
            else if (v == "not_ready")
                r.action = FaultRule::NotReady;
            else if (v == "delay")
                r.action = FaultRule::Delay;
            else if (v == "mutate")
                r.action = FaultRule::Mutate;
            else
                throw ConfigError{0, "action " + v};
        } else
            throw ConfigError{0, "unknown key " + k};
    }
    if (!has_action || !has_trigger) throw ConfigError{0, "a rule needs on= and action="};
    if (r.text.empty()) r.text = "Simulated error " + std::to_string(r.number) + ".";
    return r;
}

} // namespace sqlsim
