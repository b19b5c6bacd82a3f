// Tokens of the T-SQL and Oracle dialects.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace sqlsim {

// Character classes of the "C" locale, the simulator's, without a library call per character.
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Tok {
    enum Kind { kIdent, kQuotedIdent, kString, kNumber, kHex, kParam, kOp, kEnd } kind = kEnd;
    std::string text; // identifiers without brackets, strings without quotes, hex without 0x
    std::size_t pos = 0;
    bool doubleQuoted = false;          // a String written with "..."
    bool Is(const char* keyword) const; // an unquoted identifier equal to keyword, any case
    bool Op(const char* symbol) const { return kind == kOp && text == symbol; }
    bool operator==(const Tok&) const = default;
};

struct LexError {
    std::size_t pos;
    std::string what;
};

// T-SQL: [...] identifiers, "..." strings, 0x... bytes, @name parameters. Oracle: "..."
// identifiers, :n and :name placeholders, the ^= operator. Oskarine: "..." identifiers, ?
// markers (and :name in fixture procedures), | and the [ ] of array dimensions.
enum class LexDialect { kTsql, kOracle, kOskarine };

// Splits a text into tokens, ending with one End token. Throws LexError on an unterminated
// string, identifier or comment, or on a character outside the dialect.
std::vector<Tok> Tokenize(const std::string& text, LexDialect dialect = LexDialect::kTsql);

// How Tokenize reads literals, for readers that must read them alike: whether a number starts
// at i (a hexadecimal 0x... is no number in T-SQL), where the number that starts there ends,
// and the text of the quoted run at i that `close` ends, a doubled `close` standing for one (i
// moves past it; LexError when it is not closed).
bool NumberStartsAt(const std::string& s, std::size_t i, LexDialect dialect = LexDialect::kTsql);
std::size_t NumberEnd(const std::string& s, std::size_t i);
std::string QuotedText(const std::string& s, std::size_t& i, char close);

// Walks the tokens of one statement (ending with the End token); each dialect adds its errors.
struct TokenWalk {
    TokenWalk(const std::vector<Tok>& tokens, std::size_t at = 0) : t(tokens), i(at) {}
    const std::vector<Tok>& t;
    std::size_t i;
    const Tok& Peek(std::size_t k = 0) const { return t[std::min(i + k, t.size() - 1)]; }
    const Tok& Next() {
        const Tok& tok = Peek();
        if (i + 1 < t.size()) ++i;
        return tok;
    }
    bool AtEnd() const { return Peek().kind == Tok::kEnd; }
    bool Accept(const char* keyword) {
        if (!Peek().Is(keyword)) return false;
        Next();
        return true;
    }
    bool AcceptOp(const char* symbol) {
        if (!Peek().Op(symbol)) return false;
        Next();
        return true;
    }
};

// Prints an identifier or a string literal for SQLite.
std::string QuoteIdent(const std::string& name);
std::string QuoteString(const std::string& text);

} // namespace sqlsim
