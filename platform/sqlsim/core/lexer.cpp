#include "lexer.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace sqlsim {

bool Tok::Is(const char* keyword) const {
    return kind == kIdent && strcasecmp(text.c_str(), keyword) == 0;
}

namespace {

bool IdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '#';
}
bool IdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$';
}

// Reads a quoted run that ends with `close`, where a doubled `close` stands for one.
std::string Quoted(const std::string& s, std::size_t& i, char close) {
    std::size_t start = i++;
    std::string out;
    for (;;) {
        if (i >= s.size()) throw LexError{start, "unterminated quoted text"};
        if (s[i] == close) {
            if (i + 1 < s.size() && s[i + 1] == close) {
                out += close;
                i += 2;
                continue;
            }
            ++i;
            return out;
        }
        out += s[i++];
    }
}

} // namespace

std::vector<Tok> Tokenize(const std::string& s, LexDialect dialect) {
    bool oskarine = dialect == LexDialect::kOskarine;
    bool oracle = dialect == LexDialect::kOracle || oskarine; // "..." names, no [...], 0x or @
    std::vector<Tok> out;
    out.reserve(s.size() / 4 + 2); // a token and its blank take about four characters
    std::size_t i = 0;
    static const char* const kOps[] = {"*=", "=*", "<>", "!=", "<=", ">=", "!<", "!>", "||"};
    static const char* const kOracleOps[] = {"<>", "!=", "<=", ">=", "||", "^=", ":=", "=>"};
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            std::size_t end = s.find("*/", i + 2);
            if (end == std::string::npos) throw LexError{i, "unterminated comment"};
            i = end + 2;
            continue;
        }
        Tok t;
        t.pos = i;
        if (oracle && c == '"') {
            t.kind = Tok::kQuotedIdent;
            t.text = Quoted(s, i, c);
        } else if (oskarine && c == '?') {
            t.kind = Tok::kParam;
            t.text = s.substr(i++, 1);
        } else if (oracle && c == ':' && i + 1 < s.size() &&
                   (IdentChar(s[i + 1]) || s[i + 1] == '"')) {
            t.kind = Tok::kParam;
            t.text += s[i++];
            while (i < s.size() && IdentChar(s[i])) t.text += s[i++];
        } else if (c == '\'' || c == '"') {
            t.kind = Tok::kString;
            t.doubleQuoted = c == '"';
            t.text = Quoted(s, i, c);
        } else if (!oracle && c == '[') {
            t.kind = Tok::kQuotedIdent;
            t.text = Quoted(s, i, ']');
        } else if (!oracle && c == '0' && i + 1 < s.size() &&
                   (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            t.kind = Tok::kHex;
            i += 2;
            while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])))
                t.text += s[i++];
            if (t.text.size() % 2) t.text.insert(t.text.begin(), '0');
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() &&
                    std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            t.kind = Tok::kNumber;
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'))
                t.text += s[i++];
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                std::size_t k = i + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    t.text += s.substr(i, k - i);
                    i = k;
                    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
                        t.text += s[i++];
                }
            }
        } else if (!oracle && c == '@') {
            t.kind = Tok::kParam;
            t.text += s[i++];
            if (i < s.size() && s[i] == '@') t.text += s[i++];
            while (i < s.size() && IdentChar(s[i])) t.text += s[i++];
        } else if (IdentStart(c)) {
            t.kind = Tok::kIdent;
            while (i < s.size() && IdentChar(s[i])) t.text += s[i++];
        } else {
            t.kind = Tok::kOp;
            if (oracle) {
                for (const char* op : kOracleOps)
                    if (s.compare(i, 2, op) == 0) t.text = op;
            } else {
                for (const char* op : kOps)
                    if (s.compare(i, 2, op) == 0) t.text = op;
            }
            if (t.text.empty()) {
                const char* singles = oskarine ? "+-*/=<>(),.;|[]:"
                                      : oracle ? "+-*/=<>(),.;"
                                               : "+-*/%=<>(),.;&|^~";
                if (!std::strchr(singles, c)) throw LexError{i, "unexpected character"};
                t.text = std::string(1, c);
            }
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
    Tok end;
    end.pos = s.size();
    out.push_back(end);
    return out;
}

std::string QuoteIdent(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string QuoteString(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

} // namespace sqlsim
