// Tokens of the T-SQL dialect.
#pragma once

#include <string>
#include <vector>

namespace sqlsim {

struct Tok {
    enum Kind { Ident, QuotedIdent, String, Number, Hex, Param, Op, End } kind = End;
    std::string text; // identifiers without brackets, strings without quotes, hex without 0x
    std::size_t pos = 0;
    bool double_quoted = false;         // a String written with "..."
    bool is(const char* keyword) const; // an unquoted identifier equal to keyword, any case
    bool op(const char* symbol) const { return kind == Op && text == symbol; }
};

struct LexError {
    std::size_t pos;
    std::string what;
};

// Splits a text into tokens, ending with one End token. Throws LexError on an unterminated
// string, identifier or comment, or on a character outside the dialect.
std::vector<Tok> tokenize(const std::string& text);

// Prints an identifier or a string literal for SQLite.
std::string quote_ident(const std::string& name);
std::string quote_string(const std::string& text);

} // namespace sqlsim
