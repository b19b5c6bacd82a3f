// The log, the clock and the fault rules: the test hooks of the core.
#include <strings.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "core.h"

namespace sqlsim {

// Written under the core's lock whenever the rules change.
std::atomic<bool> anyFaultRule{false};

namespace {

// The state below has no lock of its own, so calls that touch it must be serialized by their
// callers.
std::deque<LogRecord> records;
std::unique_ptr<std::ofstream> mirror;
// While this is set the clock stands still and clockOffset has no effect.
std::optional<std::int64_t> fixedClock;
std::int64_t clockOffset = 0;
std::vector<FaultRule> rules;
// Goes on counting after rules are cleared, so an old id cannot come to mean a newer rule.
int nextRule = 1;
// Must follow every change to the list, or the flag would hide new rules or announce ones that are
// gone.
void RulesChanged() {
    anyFaultRule.store(!rules.empty(), std::memory_order_release);
}

const char* ChannelName(Channel ch) {
    switch (ch) {
    case kLogCall:
        return "CALL";
    case kLogSql:
        return "SQL";
    case kLogResult:
        return "RESULT";
    case kLogTxn:
        return "TXN";
    case kLogError:
        return "ERROR";
    case kLogFault:
        return "FAULT";
    case kLogFixture:
        return "FIXTURE";
    }
    return "?";
}

std::string JsonEscape(const std::string& s) {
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

std::string LogRecord::Line() const {
    std::string out = server + "/" + std::to_string(connection) + " " + ChannelName(channel);
    // Pads the channel name to eight columns so the texts line up: SQL gets five blanks, FIXTURE
    // one. A name longer than eight would wrap the unsigned count and make append throw.
    out.append(8 - std::string(ChannelName(channel)).size(), ' ');
    return out + text;
}

void Log(Channel ch, const std::string& server, int connection, std::string text,
         std::string sqlite) {
    LogRecord& added = records.emplace_back(); // filled in place: every client call logs
    added.channel = ch;
    added.server = server;
    added.connection = connection;
    added.text = std::move(text);
    added.sqlite = std::move(sqlite);
    if (mirror) {
        // Reads from the stored record because the parameters text and sqlite have been moved
        // from.
        const auto& r = records.back();
        *mirror << "{\"channel\":\"" << ChannelName(ch) << "\",\"server\":\""
                << JsonEscape(r.server) << "\",\"connection\":" << r.connection << ",\"text\":\""
                << JsonEscape(r.text) << "\",\"sqlite\":\"" << JsonEscape(r.sqlite) << "\"}\n";
        // Each record is one line of JSON, flushed at once so that the file holds it even if the
        // process dies right after.
        mirror->flush();
    }
}

// Hands out the live container, so a caller that clears or trims it changes the log itself.
std::deque<LogRecord>& LogRecords() {
    return records;
}

// Appends to what the file already holds. An empty path ends the mirroring and closes the file.
void LogToFile(const std::string& path) {
    mirror = path.empty() ? nullptr : std::make_unique<std::ofstream>(path, std::ios::app);
}

std::int64_t ClockNowMs() {
    if (fixedClock) return *fixedClock;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + clockOffset;
}

// Freezes the clock at ms since 1970 until ClockAdvance moves it or ClockReal releases it.
void ClockSet(std::int64_t ms) {
    fixedClock = ms;
}
// A fixed clock moves by ms and stays fixed; a running one keeps running, shifted by the sum of
// the advances so far.
void ClockAdvance(std::int64_t ms) {
    if (fixedClock)
        *fixedClock += ms;
    else
        clockOffset += ms;
}
void ClockReal() {
    fixedClock.reset();
    clockOffset = 0;
}

// Turns the clock's milliseconds into ticks of 1/300 second, counted from the day that
// DaysFromCivil numbers 0.
std::int64_t ClockDatetime() {
    std::int64_t ms = ClockNowMs();
    std::int64_t days = ms / 86'400'000 + DaysFromCivil(1970, 1, 1);
    std::int64_t inDay = ms % 86'400'000;
    // Multiplies before dividing to keep the fraction of a second: 10 ms give 3 ticks, 5 ms give
    // 1. A day's milliseconds times 300 pass 32 bits, hence the 64-bit type.
    return days * kTicksPerDay + inDay * 300 / 1000;
}

// Any id the caller set is overwritten. Rules keep the order they were added in, which decides the
// one that fires when several are due.
int FaultAdd(FaultRule rule) {
    rule.id = nextRule++;
    rules.push_back(rule);
    RulesChanged();
    return rule.id;
}

// An id that no rule has removes nothing.
void FaultClear(int id) {
    std::erase_if(rules, [id](const FaultRule& r) { return r.id == id; });
    RulesChanged();
}
void FaultClearAll() {
    rules.clear();
    RulesChanged();
}

// Offers one event to the rules and returns a copy of the one that fires, or nothing. The loop
// goes on after a rule has fired so that later matching rules still count the event.
std::optional<FaultRule> FaultEvent(const std::string& server, int connection,
                                    const std::string& user, FaultRule::Trigger trigger,
                                    const std::string& what) {
    std::optional<FaultRule> fired;
    if (rules.empty()) return fired; // every entry asks, most runs have no rules
    for (auto& r : rules) {
        // An empty server, connection 0 or an empty user matches any. Server names compare
        // exactly, user names in any case.
        if (!r.server.empty() && r.server != server) continue;
        if (r.connection && r.connection != connection) continue;
        if (!r.user.empty() && strcasecmp(r.user.c_str(), user.c_str()) != 0) continue;
        if (r.trigger != trigger) continue;
        // A pattern may sit anywhere in the text but must match its case; the other triggers
        // compare the whole word in any case.
        bool match = trigger == FaultRule::kPattern ? what.find(r.what) != std::string::npos
                                                    : strcasecmp(r.what.c_str(), what.c_str()) == 0;
        if (!match) continue;
        ++r.seen;
        // With nth=3 and repeat=2 a rule fires on its third and fourth matches; repeat=0 keeps it
        // firing on each match from the nth on.
        bool due = r.seen >= r.nth && (r.repeat == 0 || r.fired < r.repeat);
        // A due rule that loses to an earlier one is not charged a firing, so it is still due at
        // its next match.
        if (!due || fired) continue;
        ++r.fired;
        fired = r;
        Log(kLogFault, server, connection, "rule " + std::to_string(r.id) + " on " + what);
    }
    return fired;
}

// "server=MSSRV conn=2 user=alice on=class:insert nth=1 repeat=1 action=server_error
//  number=1205 severity=13 abort_tran=1 text=..."; text runs to the end of the line.
FaultRule ParseFaultRule(const std::string& spec) {
    FaultRule r;
    std::string body = spec;
    // The text is cut off before the split into words, since it may hold blanks and equals signs.
    // Keys written after text= become part of it.
    std::size_t textAt = body.find("text=");
    if (textAt != std::string::npos) {
        r.text = body.substr(textAt + 5);
        body.resize(textAt);
    }
    std::istringstream in(body);
    bool hasAction = false, hasTrigger = false;
    for (std::string w; in >> w;) {
        // Splits at the first =, so a value may contain more of them, but no blank.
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
            r.abortTran = std::stoi(v);
        else if (k == "amount")
            r.amount = std::stoi(v);
        else if (k == "point")
            r.point = v;
        else if (k == "on") {
            // Only the first colon separates: on=pattern:a:b looks for a:b.
            std::size_t colon = v.find(':');
            if (colon == std::string::npos) throw ConfigError{0, "on=kind:what"};
            std::string kind = v.substr(0, colon);
            r.what = v.substr(colon + 1);
            if (kind == "entry")
                r.trigger = FaultRule::kEntry;
            else if (kind == "class")
                r.trigger = FaultRule::kClass;
            else if (kind == "pattern")
                r.trigger = FaultRule::kPattern;
            else
                throw ConfigError{0, "trigger " + kind};
            hasTrigger = true;
        } else if (k == "action") {
            hasAction = true;
            if (v == "server_error")
                r.action = FaultRule::kServerErr;
            else if (v == "client_error")
                r.action = FaultRule::kClientErr;
            else if (v == "dead")
                r.action = FaultRule::kDead;
            else if (v == "not_ready")
                r.action = FaultRule::kNotReady;
            else if (v == "delay")
                r.action = FaultRule::kDelay;
            else if (v == "mutate")
                r.action = FaultRule::kMutate;
            else
                throw ConfigError{0, "action " + v};
        } else
            throw ConfigError{0, "unknown key " + k};
    }
    // Other keys may be left out and keep the defaults of FaultRule.
    if (!hasAction || !hasTrigger) throw ConfigError{0, "a rule needs on= and action="};
    // Done after the loop so that number= may stand anywhere: number=1205 without a text gives
    // "Simulated error 1205."
    if (r.text.empty()) r.text = "Simulated error " + std::to_string(r.number) + ".";
    return r;
}

} // namespace sqlsim
