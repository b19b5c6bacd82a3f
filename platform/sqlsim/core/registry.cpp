/*
 * Reads the text configuration of the simulated servers into ServerDef records and answers name
 * lookups on them. ParseConfig takes the text line by line: a bracketed header makes Parser create
 * or find the record that the following key = value lines fill in, and Entry picks the key handler
 * by the section that is open. A server therefore has to be declared before the sections that name
 * it. The first bad line stops the parse with a ConfigError that carries its number. Defaults and
 * version checks come last, because they depend on keys that may stand in either order.
 */
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "core.h"

namespace sqlsim {

namespace {

std::string Trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Blank parts are dropped and the others trimmed, so "a, ,b" gives "a" and "b". An empty text
// gives an empty list.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        if (!Trim(part).empty()) out.push_back(Trim(part));
    return out;
}

std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Any other text, a misspelt one included, reads as no and raises no error.
bool IsYes(const std::string& v) {
    return strcasecmp(v.c_str(), "yes") == 0 || v == "1" || strcasecmp(v.c_str(), "true") == 0;
}

// A '#' or ';' opens a comment only outside single quotes and only at the start of the line or
// after a blank. That keeps the ';' of a procedure number: in "[procedure s db dbo.p;2]" it
// follows a letter and stays. A doubled quote inside a string flips the flag twice and so changes
// nothing.
std::string StripComment(const std::string& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\'') quoted = !quoted;
        if (!quoted && (line[i] == '#' || line[i] == ';') &&
            (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    }
    return line;
}

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An absolute path, an empty path and an empty directory leave the path as it was given.
std::string JoinPath(const std::string& dir, const std::string& path) {
    if (path.empty() || path[0] == '/' || dir.empty()) return path;
    return dir + "/" + path;
}

// The state of one parse. The pointers show the records of the open section and point into vectors
// that may move when they grow, so each header looks its server up again and sets the pointer its
// own section uses.
struct Parser {
    std::vector<ServerDef> servers;
    std::string base;
    int line = 0;
    enum Kind { kNone, kServer, kDatabase, kUser, kProcedure } kind = kNone;
    ServerDef* server = nullptr;
    DatabaseDef* database = nullptr;
    UserDef* user = nullptr;
    ProcedureDef* procedure = nullptr;

    [[noreturn]] void Fail(const std::string& what) { throw ConfigError{line, what}; }

    // The comparison is exact here, whatever the server's own rule for names is, and only servers
    // declared further up are found.
    ServerDef& FindServer(const std::string& name) {
        for (auto& s : servers)
            if (s.name == name) return s;
        Fail("unknown server " + name);
    }

    void Header(const std::string& text) {
        auto w = Words(text);
        if (w.empty()) Fail("empty section header");
        if (w[0] == "server" && w.size() == 2) {
            servers.emplace_back();
            server = &servers.back();
            server->name = w[1];
            // Each server starts with a master database, since a connection falls back to it. A
            // later [database s master] section finds this entry and changes it instead of adding
            // a second one.
            server->databases.push_back({"master", "master.db", "", false, ""});
            kind = kServer;
        } else if (w[0] == "database" && w.size() == 3) {
            server = &FindServer(w[1]);
            // A database named in two sections keeps one entry, and the second section goes on
            // filling it.
            DatabaseDef* existing = nullptr;
            for (auto& d : server->databases)
                if (d.name == w[2]) existing = &d;
            if (!existing) {
                server->databases.push_back({w[2], w[2] + ".db", "", false, ""});
                existing = &server->databases.back();
            }
            database = existing;
            kind = kDatabase;
        } else if (w[0] == "user" && w.size() == 3) {
            server = &FindServer(w[1]);
            server->users.push_back({});
            user = &server->users.back();
            user->login = w[2];
            kind = kUser;
        } else if (w[0] == "procedure" && w.size() == 4) {
            server = &FindServer(w[1]);
            server->procedures.push_back({});
            procedure = &server->procedures.back();
            procedure->database = w[2];
            std::string name = w[3];
            std::size_t semi = name.find(';');
            // The number goes first, then the owner: "dbo.report;2" has its ';' at 10, which gives
            // group 2 and leaves "dbo.report", and the '.' at 3 then gives owner "dbo" and name
            // "report". Without a number the group keeps its default.
            if (semi != std::string::npos) {
                procedure->group = std::atoi(name.c_str() + semi + 1);
                name.resize(semi);
            }
            std::size_t dot = name.find('.');
            procedure->owner = dot == std::string::npos ? "dbo" : name.substr(0, dot);
            procedure->name = dot == std::string::npos ? name : name.substr(dot + 1);
            kind = kProcedure;
        } else {
            Fail("unknown section [" + text + "]");
        }
    }

    void ServerKey(const std::string& k, const std::string& v) {
        if (k == "dialect") {
            if (v == "mssql")
                server->dialect = Dialect::kMssql;
            else if (v == "sybase")
                server->dialect = Dialect::kSybase;
            else if (v == "oracle")
                server->dialect = Dialect::kOracle;
            else if (v == "oskarine")
                server->dialect = Dialect::kOskarine;
            else
                Fail("dialect " + v + " is not served here");
        } else if (k == "version")
            server->version = v;
        else if (k == "version_text")
            server->versionText = v;
        else if (k == "root")
            server->root = JoinPath(base, v);
        else if (k == "collation")
            server->nocase = v == "nocase";
        else if (k == "textsize")
            server->textsize = std::atoi(v.c_str());
        else if (k == "dateformat") {
            // Parsed only to refuse a bad order while the line number is known. The text itself is
            // stored, and each connection parses it again when it opens.
            if (!ParseDateOrder(v)) Fail("dateformat " + v);
            server->dateformat = v;
        } else if (k == "conflict") {
            if (v == "auto")
                server->conflict = Conflict::kAutomatic;
            else if (v == "timeout")
                server->conflict = Conflict::kTimeout;
            else if (v == "deadlock")
                server->conflict = Conflict::kDeadlock;
            else
                Fail("conflict " + v);
        } else if (k == "ready_after_polls")
            server->readyAfterPolls = std::atoi(v.c_str());
        else if (k == "ddl_in_tran")
            server->ddlInTran = IsYes(v);
        else if (k == "default")
            server->isDefault = IsYes(v);
        else if (k == "protocols")
            server->protocols = Split(v, ',');
        else if (k == "logoff") {
            if (v != "commit" && v != "rollback") Fail("logoff " + v);
            server->logoffCommits = v == "commit";
        } else
            Fail("unknown key " + k);
    }

    void UserKey(const std::string& k, const std::string& v) {
        if (k == "password")
            user->password = v;
        else if (k == "database")
            user->database = v;
        else if (k == "users") {
            // Each entry is database:user. With "pubs:ann" the login becomes user ann in pubs.
            // Connection::Use reads this map, and a login whose map is empty keeps its own name in
            // each database.
            for (auto& pair : Split(v, ',')) {
                std::size_t colon = pair.find(':');
                if (colon == std::string::npos) Fail("users entry " + pair);
                user->users[Trim(pair.substr(0, colon))] = Trim(pair.substr(colon + 1));
            }
        } else if (k == "privileges") {
            for (auto& privilege : Split(v, ',')) user->privileges.push_back(Upper(privilege));
        } else if (k == "resource") {
            user->resource = std::atoi(v.c_str());
        } else if (k == "dba") {
            user->dba = std::atoi(v.c_str());
        } else if (k == "deny") {
            // Each rule is object:operation, split at the first colon. Executor::CheckDeny
            // compares the object with database.owner.name, so a rule reads like
            // "pubs.dbo.titles:select".
            for (auto& rule : Split(v, ',')) {
                std::size_t colon = rule.find(':');
                if (colon == std::string::npos) Fail("deny entry " + rule);
                user->deny.emplace_back(Trim(rule.substr(0, colon)), Trim(rule.substr(colon + 1)));
            }
        } else
            Fail("unknown key " + k);
    }

    void ProcedureKey(const std::string& k, const std::string& v) {
        if (k == "param") {
            // The value is split at blanks into name, type and an optional mode, so the type has
            // to be written without a blank inside it, as in "numeric(9,2)".
            auto w = Words(v);
            bool tsql = !server->Oracle() && !server->Oskarine();
            if (w.size() < 2 || (tsql && w[0][0] != '@')) Fail("param " + v);
            std::string mode = w.size() > 2 ? w[2] : "in";
            if (mode != "in" && mode != "out" && mode != "inout") Fail("param mode " + mode);
            // The mode becomes two flags: "in" clears the first, "out" clears the second, and
            // "inout" sets both. The declared type is kept as text too, which is what a server of
            // the Oracle or Oskarine dialect is left with, as the type is parsed for T-SQL servers
            // alone.
            ProcParam param{w[0], {}, mode != "in", mode != "out", w[1]};
            if (tsql) {
                auto type = ParseType(w[1], server->Sybase());
                if (!type) Fail("param type " + w[1]);
                param.type = *type;
            }
            procedure->params.push_back(param);
        } else if (k == "result")
            procedure->resultType = v;
        else if (k == "value")
            procedure->resultSql = v;
        else if (k == "body")
            procedure->body.push_back(v);
        else if (k == "return")
            procedure->returnStatus = std::atoi(v.c_str());
        else if (k.rfind("out ", 0) == 0)
            procedure->outputs.emplace_back(Trim(k.substr(4)), v);
        else
            Fail("unknown key " + k);
    }

    void Entry(const std::string& text) {
        std::size_t eq = text.find('=');
        if (eq == std::string::npos) Fail("expected key = value");
        // The cut is at the first '=', so a value such as a SQL statement may hold more of them.
        std::string k = Trim(text.substr(0, eq)), v = Trim(text.substr(eq + 1));
        switch (kind) {
        case kServer:
            ServerKey(k, v);
            break;
        case kDatabase:
            if (k == "file")
                database->file = v;
            else if (k == "init")
                database->init = v;
            else if (k == "select_into")
                database->selectInto = IsYes(v);
            else if (k == "path")
                database->path = v;
            else
                Fail("unknown key " + k);
            break;
        case kUser:
            UserKey(k, v);
            break;
        case kProcedure:
            ProcedureKey(k, v);
            break;
        case kNone:
            Fail("key outside a section");
        }
    }
};

} // namespace

// A Sybase server takes the number after the slash of its version text, so "SQL Server/11.0" gives
// 11. Without a slash, and for the other dialects, the leading digits of the version count: "6.50"
// gives 6.
int ServerDef::MajorVersion() const {
    if (dialect == Dialect::kSybase) {
        std::size_t slash = versionText.find('/');
        if (slash != std::string::npos) return std::atoi(versionText.c_str() + slash + 1);
    }
    return std::atoi(version.c_str());
}

const DatabaseDef* ServerDef::Database(const std::string& n) const {
    for (auto& d : databases)
        if (SameName(d.name, n)) return &d;
    return nullptr;
}

const UserDef* ServerDef::User(const std::string& login) const {
    for (auto& u : users)
        if (SameName(u.login, login)) return &u;
    return nullptr;
}

bool ServerDef::SameName(const std::string& a, const std::string& b) const {
    // Oracle service and user names, and Oskarine user names, compare without regard to case
    return nocase || Oracle() || Oskarine() ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
}

std::vector<ServerDef> ParseConfig(const std::string& text, const std::string& baseDir) {
    Parser p;
    p.base = baseDir;
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
        ++p.line;
        // The comment goes before the trim, so a line that holds nothing but a comment becomes
        // empty and is skipped. The line number has been counted already.
        std::string l = Trim(StripComment(raw));
        if (l.empty()) continue;
        if (l.front() == '[') {
            if (l.back() != ']') p.Fail("unterminated section header");
            p.Header(Trim(l.substr(1, l.size() - 2)));
        } else {
            p.Entry(l);
        }
    }
    for (auto& s : p.servers) {
        if (s.Oracle() && s.MajorVersion() != 6 && s.MajorVersion() != 7)
            throw ConfigError{0, "server " + s.name + ": Oracle versions are 6 and 7"};
        if (s.Oskarine() && s.MajorVersion() != 3 && s.MajorVersion() != 4)
            throw ConfigError{0, "server " + s.name + ": Oskarine versions are 3 and 4"};
        if (s.root.empty()) s.root = baseDir;
        // The Sybase default puts a slash before the version, the place where MajorVersion looks
        // for the number.
        if (s.versionText.empty())
            s.versionText = (s.Sybase() ? "SQL Server/" : "Microsoft SQL Server ") + s.version;
    }
    return p.servers;
}

} // namespace sqlsim
