// The SQL lexer: one token at a time from the statement text, driven by a 256-entry character
// class table. Its state belongs to the calling thread's parse.
#pragma once

#include <cstdint>

#include "qparsetree.h"
#include "qtokens.h"

namespace sqlengine {

// The bits of the character class table.
enum CharClass : std::uint8_t {
    kClassIdStart = 0x01,
    kClassDigit = 0x02,
    kClassIdPart = 0x04,
    kClassQuote = 0x08,
    kClassBlank = 0x10,
    kClassHexDigit = 0x20,
    kClassIntroducer = 0x40,
};

// The class bits of a character.
std::uint8_t CharClassOf(unsigned char character);

// Where the lexer stands in the calling thread's statement text.
struct LexerState {
    const char* start;
    const char* position;
    const char* end;
    std::uint16_t line;
    const char* lineStart;
    const char* tokenStart; // null until a token has started
    std::uintptr_t value;   // an integer, a saved string or characters
};

// Points the lexer at the text (which it does not copy), at line 1.
void LexerStart(std::uint32_t length, const char* text);
// The next token (QToken, a single character's code, or 0 at the end); a name of 256
// characters or more, or a text of kMaxParseText, is a syntax error, raised.
int NextToken();
// The calling thread's lexer state.
const LexerState& Lexer();

// The value of the last token in its forms: an integer literal's value, the saved string of a
// name, text or number, or the characters of an introducer.
inline std::int32_t TokenInteger() {
    return static_cast<std::int32_t>(Lexer().value);
}
inline QSavedString* TokenString() {
    return reinterpret_cast<QSavedString*>(Lexer().value);
}
inline const char* TokenCharacters() {
    return reinterpret_cast<const char*>(Lexer().value);
}

// A saved string of the characters with word 0, made in the current pool; kMaxParseText
// characters or more are a syntax error, raised.
QSavedString* SaveString(std::uint32_t length, const char* characters);

// Reports a syntax error at the lexer's position and raises it. lookaheadHeld tells whether
// the parser holds a lookahead token (the lexer reports as if it did).
[[noreturn]] void ReportSyntaxError(bool lookaheadHeld);
// Refuses a statement beyond the limits of a tree (its depth, the children of a node): posts and
// raises 0x3001 with the contexts of a syntax error, the current token and its line.
[[noreturn]] void ReportParseLimit();
// 1 when a keyword spelling occurs anywhere in the upper-cased text.
int ContainsKeyword(const char* text);

} // namespace sqlengine
