#include "core.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <strings.h>

namespace sqlsim {

namespace {

std::string trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        if (!trim(part).empty()) out.push_back(trim(part));
    return out;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool yes(const std::string& v) {
    return strcasecmp(v.c_str(), "yes") == 0 || v == "1" || strcasecmp(v.c_str(), "true") == 0;
}

std::string strip_comment(const std::string& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\'') quoted = !quoted;
        if (!quoted && (line[i] == '#' || line[i] == ';') &&
            (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    }
    return line;
}

std::string join_path(const std::string& dir, const std::string& path) {
    if (path.empty() || path[0] == '/' || dir.empty()) return path;
    return dir + "/" + path;
}

struct Parser {
    std::vector<ServerDef> servers;
    std::string base;
    int line = 0;
    enum Kind { None, Server, Database, User, Procedure } kind = None;
    ServerDef* server = nullptr;
    DatabaseDef* database = nullptr;
    UserDef* user = nullptr;
    ProcedureDef* procedure = nullptr;

    [[noreturn]] void fail(const std::string& what) { throw ConfigError{line, what}; }

    ServerDef& find_server(const std::string& name) {
        for (auto& s : servers)
            if (s.name == name) return s;
        fail("unknown server " + name);
    }

    void header(const std::string& text) {
        auto w = words(text);
        if (w.empty()) fail("empty section header");
        if (w[0] == "server" && w.size() == 2) {
            servers.emplace_back();
            server = &servers.back();
            server->name = w[1];
            server->databases.push_back({"master", "master.db", "", false});
            kind = Server;
        } else if (w[0] == "database" && w.size() == 3) {
            server = &find_server(w[1]);
            DatabaseDef* existing = nullptr;
            for (auto& d : server->databases)
                if (d.name == w[2]) existing = &d;
            if (!existing) {
                server->databases.push_back({w[2], w[2] + ".db", "", false});
                existing = &server->databases.back();
            }
            database = existing;
            kind = Database;
        } else if (w[0] == "user" && w.size() == 3) {
            server = &find_server(w[1]);
            server->users.push_back({});
            user = &server->users.back();
            user->login = w[2];
            kind = User;
        } else if (w[0] == "procedure" && w.size() == 4) {
            server = &find_server(w[1]);
            server->procedures.push_back({});
            procedure = &server->procedures.back();
            procedure->database = w[2];
            std::string name = w[3];
            std::size_t semi = name.find(';');
            if (semi != std::string::npos) {
                procedure->group = std::atoi(name.c_str() + semi + 1);
                name.resize(semi);
            }
            std::size_t dot = name.find('.');
            procedure->owner = dot == std::string::npos ? "dbo" : name.substr(0, dot);
            procedure->name = dot == std::string::npos ? name : name.substr(dot + 1);
            kind = Procedure;
        } else {
            fail("unknown section [" + text + "]");
        }
    }

    void server_key(const std::string& k, const std::string& v) {
        if (k == "dialect") {
            if (v == "mssql")
                server->dialect = Dialect::mssql;
            else if (v == "sybase")
                server->dialect = Dialect::sybase;
            else
                fail("dialect " + v + " is not served here");
        } else if (k == "version")
            server->version = v;
        else if (k == "version_text")
            server->version_text = v;
        else if (k == "root")
            server->root = join_path(base, v);
        else if (k == "collation")
            server->nocase = v == "nocase";
        else if (k == "textsize")
            server->textsize = std::atoi(v.c_str());
        else if (k == "dateformat") {
            if (!parse_date_order(v)) fail("dateformat " + v);
            server->dateformat = v;
        } else if (k == "conflict") {
            if (v == "auto")
                server->conflict = Conflict::automatic;
            else if (v == "timeout")
                server->conflict = Conflict::timeout;
            else if (v == "deadlock")
                server->conflict = Conflict::deadlock;
            else
                fail("conflict " + v);
        } else if (k == "ready_after_polls")
            server->ready_after_polls = std::atoi(v.c_str());
        else if (k == "ddl_in_tran")
            server->ddl_in_tran = yes(v);
        else
            fail("unknown key " + k);
    }

    void user_key(const std::string& k, const std::string& v) {
        if (k == "password")
            user->password = v;
        else if (k == "database")
            user->database = v;
        else if (k == "users") {
            for (auto& pair : split(v, ',')) {
                std::size_t colon = pair.find(':');
                if (colon == std::string::npos) fail("users entry " + pair);
                user->users[trim(pair.substr(0, colon))] = trim(pair.substr(colon + 1));
            }
        } else if (k == "deny") {
            for (auto& rule : split(v, ',')) {
                std::size_t colon = rule.find(':');
                if (colon == std::string::npos) fail("deny entry " + rule);
                user->deny.emplace_back(trim(rule.substr(0, colon)), trim(rule.substr(colon + 1)));
            }
        } else
            fail("unknown key " + k);
    }

    void procedure_key(const std::string& k, const std::string& v) {
        if (k == "param") {
            auto w = words(v);
            if (w.size() < 2 || w[0][0] != '@') fail("param " + v);
            auto type = parse_type(w[1], server->sybase());
            if (!type) fail("param type " + w[1]);
            bool out = w.size() > 2 && (w[2] == "out" || w[2] == "inout");
            procedure->params.push_back({w[0], *type, out});
        } else if (k == "body")
            procedure->body.push_back(v);
        else if (k == "return")
            procedure->return_status = std::atoi(v.c_str());
        else if (k.rfind("out ", 0) == 0)
            procedure->outputs.emplace_back(trim(k.substr(4)), v);
        else
            fail("unknown key " + k);
    }

    void entry(const std::string& text) {
        std::size_t eq = text.find('=');
        if (eq == std::string::npos) fail("expected key = value");
        std::string k = trim(text.substr(0, eq)), v = trim(text.substr(eq + 1));
        switch (kind) {
        case Server:
            server_key(k, v);
            break;
        case Database:
            if (k == "file")
                database->file = v;
            else if (k == "init")
                database->init = v;
            else if (k == "select_into")
                database->select_into = yes(v);
            else
                fail("unknown key " + k);
            break;
        case User:
            user_key(k, v);
            break;
        case Procedure:
            procedure_key(k, v);
            break;
        case None:
            fail("key outside a section");
        }
    }
};

} // namespace

int ServerDef::major_version() const {
    if (dialect == Dialect::sybase) {
        std::size_t slash = version_text.find('/');
        if (slash != std::string::npos) return std::atoi(version_text.c_str() + slash + 1);
    }
    return std::atoi(version.c_str());
}

const DatabaseDef* ServerDef::database(const std::string& n) const {
    for (auto& d : databases)
        if (same_name(d.name, n)) return &d;
    return nullptr;
}

const UserDef* ServerDef::user(const std::string& login) const {
    for (auto& u : users)
        if (same_name(u.login, login)) return &u;
    return nullptr;
}

bool ServerDef::same_name(const std::string& a, const std::string& b) const {
    return nocase ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
}

std::vector<ServerDef> parse_config(const std::string& text, const std::string& base_dir) {
    Parser p;
    p.base = base_dir;
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
        ++p.line;
        std::string l = trim(strip_comment(raw));
        if (l.empty()) continue;
        if (l.front() == '[') {
            if (l.back() != ']') p.fail("unterminated section header");
            p.header(trim(l.substr(1, l.size() - 2)));
        } else {
            p.entry(l);
        }
    }
    for (auto& s : p.servers) {
        if (s.root.empty()) s.root = base_dir;
        if (s.version_text.empty())
            s.version_text = (s.sybase() ? "SQL Server/" : "Microsoft SQL Server ") + s.version;
    }
    return p.servers;
}

} // namespace sqlsim
