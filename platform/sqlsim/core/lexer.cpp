/*
 * Turns a statement's text into a vector of tokens and prints names and strings back in SQLite
 * quoting. Tokenize makes one pass from left to right: it drops blanks and comments, then tries
 * the token forms in a fixed order, and the first that fits moves the index past itself. The
 * number and quoted-text rules are separate functions so that other readers can share them.
 * Nothing is kept between calls, and bad input leaves as a LexError holding an offset into the
 * text.
 */
#include "lexer.h"

#include <strings.h>

#include <cstring>

namespace sqlsim {

// A quoted identifier has another kind, so a name written as [from] is not mistaken for the
// keyword.
bool Tok::Is(const char* keyword) const {
    return kind == kIdent && strcasecmp(text.c_str(), keyword) == 0;
}

namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IdentStart(char c) {
    return IsAlpha(c) || c == '_' || c == '#';
}
bool IdentChar(char c) {
    return IsAlpha(c) || IsDigit(c) || c == '_' || c == '#' || c == '$';
}

// The end of the run from i of characters that `in` accepts.
template <class In> std::size_t RunEnd(const std::string& s, std::size_t i, In in) {
    while (i < s.size() && in(s[i])) ++i;
    return i;
}

} // namespace

// On entry i is at the opening quote, on return just past the closing one. The opening position is
// kept for the error, since i has moved on by then.
std::string QuotedText(const std::string& s, std::size_t& i, char close) {
    std::size_t start = i++;
    std::string out;
    for (;;) {
        const std::size_t at = s.find(close, i);
        if (at == std::string::npos) throw LexError{start, "unterminated quoted text"};
        out.append(s, i, at - i);
        i = at + 1;
        // Two closing characters in a row stand for one and the text goes on: [a]]b] gives a]b.
        if (i < s.size() && s[i] == close) {
            out += close;
            ++i;
            continue;
        }
        return out;
    }
}

bool NumberStartsAt(const std::string& s, std::size_t i, LexDialect dialect) {
    if (i >= s.size()) return false;
    const char c = s[i];
    // Without this test T-SQL's 0x1F would read as the number 0 followed by the name x1F, which is
    // how the Oracle dialects do split it.
    const bool hex = dialect == LexDialect::kTsql && c == '0' && i + 1 < s.size() &&
                     (s[i + 1] == 'x' || s[i + 1] == 'X');
    return !hex && (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1])));
}

// The caller has checked that a number starts at i. An exponent counts only when a digit follows
// it: 1e+5 is taken whole, but 2else ends after the 2 and leaves else as a word.
std::size_t NumberEnd(const std::string& s, std::size_t i) {
    std::size_t end = RunEnd(s, i, [](char d) { return IsDigit(d) || d == '.'; });
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        std::size_t k = end + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && IsDigit(s[k])) end = RunEnd(s, k, IsDigit);
    }
    return end;
}

namespace {

// The operator of two characters at i, or null.
const char* TwoCharOp(const std::string& s, std::size_t i, bool oracle) {
    // The lists differ because the same characters split differently: *= is one operator in T-SQL
    // but * and = in Oracle, and ^= the other way round.
    static const char* const kOps[] = {"*=", "=*", "<>", "!=", "<=", ">=", "!<", "!>", "||"};
    static const char* const kOracleOps[] = {"<>", "!=", "<=", ">=", "||", "^=", ":=", "=>"};
    if (i + 1 >= s.size()) return nullptr;
    const auto match = [&](const char* op) { return s[i] == op[0] && s[i + 1] == op[1]; };
    if (oracle) {
        for (const char* op : kOracleOps)
            if (match(op)) return op;
    } else {
        for (const char* op : kOps)
            if (match(op)) return op;
    }
    return nullptr;
}

} // namespace

std::vector<Tok> Tokenize(const std::string& s, LexDialect dialect) {
    bool oskarine = dialect == LexDialect::kOskarine;
    // Oskarine follows the Oracle branches; its own flag only adds the ? marker and a different
    // set of single characters.
    bool oracle = dialect == LexDialect::kOracle || oskarine; // "..." names, no [...], 0x or @
    std::vector<Tok> out;
    out.reserve(s.size() / 4 + 2); // a token and its blank take about four characters
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (IsSpace(c)) {
            ++i;
            continue;
        }
        // Comments are tested before operators because - and / are operators too. The newline is
        // left for the blank test.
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
        // a run of characters from `from` to `to` becomes the token's text
        auto take = [&](std::size_t from, std::size_t to) {
            t.text.assign(s, from, to - from);
            i = to;
        };
        // Must come before the string branch, which would also take the double quote.
        if (oracle && c == '"') {
            t.kind = Tok::kQuotedIdent;
            t.text = QuotedText(s, i, c);
        } else if (oskarine && c == '?') {
            t.kind = Tok::kParam;
            take(i, i + 1);
        } else if (oracle && c == ':' && i + 1 < s.size() &&
                   (IdentChar(s[i + 1]) || s[i + 1] == '"')) {
            // The text keeps its colon. A := never gets here because = is no name character, and
            // for :"A" this token is the colon alone, with the quoted name as the next token.
            t.kind = Tok::kParam;
            take(i, RunEnd(s, i + 1, IdentChar));
        } else if (c == '\'' || c == '"') {
            t.kind = Tok::kString;
            t.doubleQuoted = c == '"';
            t.text = QuotedText(s, i, c);
        } else if (!oracle && c == '[') {
            t.kind = Tok::kQuotedIdent;
            t.text = QuotedText(s, i, ']');
        } else if (!oracle && c == '0' && i + 1 < s.size() &&
                   (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            t.kind = Tok::kHex;
            take(i + 2, RunEnd(s, i + 2, IsHexDigit));
            // Pads to whole bytes, two digits each: 0xABC becomes 0ABC.
            if (t.text.size() % 2) t.text.insert(t.text.begin(), '0');
        } else if (NumberStartsAt(s, i, dialect)) {
            t.kind = Tok::kNumber;
            take(i, NumberEnd(s, i));
        } else if (!oracle && c == '@') {
            t.kind = Tok::kParam;
            // The name starts after one or two @ signs, and the text keeps them.
            const std::size_t name = i + 1 < s.size() && s[i + 1] == '@' ? i + 2 : i + 1;
            take(i, RunEnd(s, name, IdentChar));
        } else if (IdentStart(c)) {
            t.kind = Tok::kIdent;
            take(i, RunEnd(s, i, IdentChar));
        } else {
            t.kind = Tok::kOp;
            // Pairs go first, or <= would come out as < and =.
            if (const char* op = TwoCharOp(s, i, oracle)) {
                t.text = op;
            } else {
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
    // The default kind is kEnd. TokenWalk relies on this last token: Peek stops at it however far
    // it looks ahead, and an error there points at the end of the text.
    Tok end;
    end.pos = s.size();
    out.push_back(end);
    return out;
}

// Doubles each inner quote, so a"b prints as "a""b" and stays one name.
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
