// Reporting of syntax errors: the code, the quoted text near the error and the line number.
#include <cstring>

#include "qarena.h"
#include "qcodes.h"
#include "qkeywords.h"
#include "qlexer.h"
#include "qparseerr.h"
#include "qstrutil.h"

namespace sqlengine {

int ContainsKeyword(const char* text) {
    for (const QKeyword& keyword : kKeywords) {
        if (std::strstr(text, keyword.spelling) != nullptr) return 1;
    }
    return 0;
}

namespace {

struct Quoted {
    const char* text = nullptr;
    std::size_t length = 0;
};

// A copy of the span in the arena with a-z raised to upper case, terminated.
char* UpperCopy(const char* text, std::size_t length) {
    auto* upper = static_cast<char*>(ArenaAllocChecked(length + 1));
    for (std::size_t i = 0; i < length; ++i) upper[i] = ToUpperAscii(text[i]);
    return upper;
}

// Whether the span, raised to upper case (a-z), holds a keyword spelling.
bool HoldsKeyword(const char* text, std::size_t length) {
    if (length == 0) return false;
    ArenaMarkValue mark = 0;
    ArenaMark(&mark);
    bool found = ContainsKeyword(UpperCopy(text, length)) != 0;
    ArenaRelease(&mark);
    return found;
}

// The same for a span that does not begin with a double quote.
bool KeywordNear(const char* text, std::size_t length) {
    return length > 0 && text[0] != '"' && HoldsKeyword(text, length);
}

// The token from its start up to the first space or the end of the text.
Quoted TokenText(const LexerState& lex) {
    const char* stop = lex.tokenStart;
    while (stop < lex.end && *stop != ' ') ++stop;
    return {lex.tokenStart, static_cast<std::size_t>(stop - lex.tokenStart)};
}

[[noreturn]] void Post(DBIResult code, Quoted quoted, std::uint16_t line) {
    PostParseError({kTagCode, code, kTagContext, QCTX_QUOTEDTEXT, kTagCounted, quoted.length,
                    Word(quoted.text == nullptr ? "" : quoted.text), kTagContext, QCTX_LINENUMBER,
                    kTagInteger, line});
}

} // namespace

void ReportSyntaxError(bool lookaheadHeld) {
    const LexerState& lex = Lexer();
    if (!lookaheadHeld) {
        // The rest of the statement is quoted raised to upper case.
        Quoted rest;
        if (lex.tokenStart != nullptr) {
            auto length = static_cast<std::size_t>(lex.end - lex.tokenStart);
            rest = {UpperCopy(lex.tokenStart, length), length};
        }
        DBIResult code = ContainsKeyword(rest.text == nullptr ? "" : rest.text) != 0
                             ? QERR_KEYWORDSYNTAX
                             : QERR_ENDOFTEXT;
        Post(code, rest, lex.line);
    }
    if (lex.tokenStart == nullptr) Post(QERR_SYNTAX, {}, lex.line);
    Quoted quoted = TokenText(lex);
    if (lex.tokenStart != lex.start) {
        auto restLength = static_cast<std::size_t>(lex.end - lex.tokenStart);
        if (KeywordNear(lex.tokenStart, restLength)) Post(QERR_KEYWORDSYNTAX, quoted, lex.line);
        // The word before the token: back from two characters before it to the nearest space.
        const char* scan = lex.tokenStart - (lex.tokenStart - lex.start >= 2 ? 2 : 1);
        while (scan > lex.lineStart && *scan != ' ') --scan;
        if (scan > lex.start) {
            quoted = {scan + 1, static_cast<std::size_t>(lex.tokenStart - (scan + 1))};
        }
    }
    DBIResult code = KeywordNear(quoted.text, quoted.length) ? QERR_KEYWORDSYNTAX : QERR_SYNTAX;
    Post(code, quoted, lex.line);
}

void ReportParseLimit() {
    const LexerState& lex = Lexer();
    Quoted token;
    if (lex.tokenStart != nullptr) token = TokenText(lex);
    Post(DBIERR_NOTSUPPORTED, token, lex.line);
}

} // namespace sqlengine
