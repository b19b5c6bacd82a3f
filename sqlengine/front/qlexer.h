// The SQL lexer: one token at a time from the statement text, driven by a 256-entry character
// class table. Its state belongs to the calling thread's parse.
#pragma once

#include <cstdint>

#include "qparsetree.h"
#include "qtokens.h"

namespace sqlengine {

enum CharClass : std::uint8_t {
    CC_IDSTART = 0x01,
    CC_DIGIT = 0x02,
    CC_IDPART = 0x04,
    CC_QUOTE = 0x08,
    CC_BLANK = 0x10,
    CC_HEXDIGIT = 0x20,
    CC_INTRODUCER = 0x40,
};

std::uint8_t CharClassOf(unsigned char character);

struct LexerState {
    const char* start;
    const char* position;
    const char* end;
    std::uint16_t line;
    const char* lineStart;
    const char* tokenStart; // null until a token has started
    std::uintptr_t value;   // an integer, a saved string or characters
};

void LexerStart(std::uint32_t length, const char* text);
int NextToken();
const LexerState& Lexer();

// The value of the last token in its forms.
inline std::int32_t TokenInteger() {
    return static_cast<std::int32_t>(Lexer().value);
}
inline QSavedString* TokenString() {
    return reinterpret_cast<QSavedString*>(Lexer().value);
}
inline const char* TokenCharacters() {
    return reinterpret_cast<const char*>(Lexer().value);
}

// A saved string of the characters, made in the current pool.
QSavedString* SaveString(std::uint32_t length, const char* characters);

// Reports a syntax error at the lexer's position and raises it. lookaheadHeld tells whether
// the parser holds a lookahead token (the lexer reports as if it did).
[[noreturn]] void ReportSyntaxError(bool lookaheadHeld);
// 1 when a keyword spelling occurs anywhere in the upper-cased text.
int ContainsKeyword(const char* text);

} // namespace sqlengine
