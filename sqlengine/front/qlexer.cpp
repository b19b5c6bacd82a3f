#include "qlexer.h"

#include <array>
#include <cstring>

#include "qarena.h"
#include "qcodes.h"
#include "qkeywords.h"
#include "qparseerr.h"
#include "qpool.h"
#include "qstrutil.h"
#include "qsymbols.h"

namespace sqlengine {

namespace {

constexpr std::uint8_t kIdChar = kClassIdStart | kClassIdPart;
constexpr std::uint32_t kNameLimit = 256;
constexpr std::uint32_t kFirstStringBuffer = 256;
constexpr std::int32_t kIntegerMax = 2147483647;

constexpr std::array<std::uint8_t, 256> BuildClassTable() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned char c : {'\t', '\n', '\r', ' '}) table[c] = kClassBlank;
    table['\''] = kClassQuote;
    table['"'] = kClassQuote;
    for (int c = '0'; c <= '9'; ++c) table[c] = kClassDigit | kClassIdPart | kClassHexDigit;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = kIdChar;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = kIdChar;
    for (int c : {'A', 'B', 'C', 'D', 'E', 'F', 'a', 'b', 'c', 'd', 'e', 'f'}) {
        table[c] |= kClassHexDigit;
    }
    for (unsigned char c : {'\\', '{', '}'}) table[c] = kIdChar;
    table['$'] = kClassIdPart;
    table['_'] = kClassIdPart | kClassIntroducer;
    // Letters of the ANSI code page: 0x80-0x90, 0x93-0x9F, 0xA2, 0xA5, 0xAA, 0xBA, 0xBF-0xD6,
    // 0xD8-0xF6, 0xF8-0xFF.
    constexpr std::pair<int, int> kLetterRanges[] = {{0x80, 0x90}, {0x93, 0x9F}, {0xA2, 0xA2},
                                                     {0xA5, 0xA5}, {0xAA, 0xAA}, {0xBA, 0xBA},
                                                     {0xBF, 0xD6}, {0xD8, 0xF6}, {0xF8, 0xFF}};
    for (auto [first, last] : kLetterRanges) {
        for (int c = first; c <= last; ++c) table[c] = kIdChar;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kClassTable = BuildClassTable();

thread_local LexerState lexState{};

bool Has(unsigned char c, std::uint8_t bits) {
    return (kClassTable[c] & bits) != 0;
}
bool AtEnd() {
    return lexState.position >= lexState.end;
}
unsigned char Peek(std::ptrdiff_t ahead = 0) {
    return lexState.position + ahead < lexState.end
               ? static_cast<unsigned char>(lexState.position[ahead])
               : 0;
}
bool PeekIs(char c, std::ptrdiff_t ahead = 0) {
    return lexState.position + ahead < lexState.end && lexState.position[ahead] == c;
}

// Skips blanks and block comments, counting lines, to the start of the next token; false when
// the text ends first (or inside a comment). The position is kept in a local: the compiler
// cannot keep the state's, which every character read might alias.
bool SkipToToken() {
    const char* at = lexState.position;
    const char* const end = lexState.end;
    auto taken = [&](char c) {
        if (c == '\n') {
            ++lexState.line;
            lexState.lineStart = at;
        }
    };
    while (at < end) {
        const char c = *at;
        if (c == '/' && end - at >= 2 && at[1] == '*') {
            at += 2;
            for (;;) {
                if (at >= end) {
                    lexState.position = at;
                    return false;
                }
                const char inside = *at++;
                taken(inside);
                if (inside == '*' && at < end && *at == '/') break;
            }
            ++at;
            continue;
        }
        if (!Has(static_cast<unsigned char>(c), kClassBlank)) break;
        ++at;
        taken(c);
    }
    lexState.position = at;
    return at < end;
}

struct Name {
    std::uint32_t length;
    std::uint32_t bucket; // in the symbol table
};

// Reads the run of identifier characters that starts at from (a name's first character is one
// too), hashing it as it reads; a name of 256 characters or more is a syntax error.
Name ReadName(const char* from) {
    const char* at = from;
    const char* const end = lexState.end;
    std::uint32_t hash = 0;
    while (at < end && Has(static_cast<unsigned char>(*at), kClassIdPart)) {
        hash = SymbolHashStep(hash, *at++);
    }
    lexState.position = at;
    auto length = static_cast<std::uint32_t>(at - from);
    if (length >= kNameLimit) ReportSyntaxError(true);
    return {length, SymbolBucket(hash)};
}

const SymbolEntry* LookUp(const Name& name, const char* characters) {
    return SymbolLookupIn(name.bucket, static_cast<std::uint16_t>(name.length), characters, 0);
}

int LexIntroducer() {
    const char* characters = lexState.position; // behind the "_"
    Name name = ReadName(characters);
    const SymbolEntry* entry = LookUp(name, characters);
    std::uint32_t length = name.length;
    lexState.value = entry != nullptr
                         ? reinterpret_cast<std::uintptr_t>(entry->name)
                         : reinterpret_cast<std::uintptr_t>(SaveString(length, characters)->chars);
    return QT_INTRODUCER;
}

int LexQuoted(char quote) {
    std::uint32_t capacity = kFirstStringBuffer;
    auto* buffer = static_cast<char*>(ArenaAllocChecked(capacity));
    std::uint32_t used = 0;
    for (;;) {
        if (AtEnd()) return QT_YYEOF;
        char c = *lexState.position++; // line feeds inside a string do not count as lines
        if (c == quote) {
            if (!PeekIs(quote)) break;
            ++lexState.position; // a doubled quote stands for one
        }
        if (used + 1 >= kMaxParseText) ReportSyntaxError(true);
        if (used == capacity) {
            auto* grown = static_cast<char*>(ArenaAllocChecked(capacity * 2));
            std::memcpy(grown, buffer, used);
            buffer = grown;
            capacity *= 2;
        }
        buffer[used++] = c;
    }
    lexState.value = reinterpret_cast<std::uintptr_t>(SaveString(used, buffer));
    return QT_QUOTED_STRING;
}

int DecimalToken() {
    auto length = static_cast<std::uint32_t>(lexState.position - lexState.tokenStart);
    lexState.value = reinterpret_cast<std::uintptr_t>(SaveString(length, lexState.tokenStart));
    return QT_DECIMAL_LITERAL;
}

bool IsDigit(unsigned char c) {
    return Has(c, kClassDigit);
}
void SkipDigits() {
    while (!AtEnd() && IsDigit(Peek())) ++lexState.position;
}

int LexNumber() {
    if (IsDigit(Peek())) {
        SkipDigits();
        if (AtEnd() || !(PeekIs('.') || PeekIs('e') || PeekIs('E'))) {
            std::int64_t value = 0;
            for (const char* p = lexState.tokenStart; p < lexState.position; ++p) {
                value = value * 10 + (*p - '0');
                if (value > kIntegerMax) return DecimalToken();
            }
            lexState.value = static_cast<std::uintptr_t>(value);
            return QT_INTEGER_LITERAL;
        }
    }
    if (PeekIs('.')) {
        ++lexState.position;
        SkipDigits();
    }
    if (PeekIs('e') || PeekIs('E')) {
        ++lexState.position;
        while (!AtEnd() && (IsDigit(Peek()) || PeekIs('+') || PeekIs('-'))) ++lexState.position;
    }
    return DecimalToken();
}

int LexWord() {
    Name name = ReadName(lexState.tokenStart);
    const SymbolEntry* entry = LookUp(name, lexState.tokenStart);
    if (entry != nullptr && entry->symbolClass == kSymbolClassKeyword) return entry->value;
    lexState.value = reinterpret_cast<std::uintptr_t>(SaveString(name.length, lexState.tokenStart));
    return QT_IDENTIFIER;
}

int LexOperator(unsigned char first) {
    if (lexState.end - lexState.tokenStart >= 2) {
        const char* pair = lexState.tokenStart;
        std::uint32_t hash = SymbolHashStep(SymbolHashStep(0, pair[0]), pair[1]);
        const SymbolEntry* entry = SymbolLookupIn(SymbolBucket(hash), 2, pair, 0);
        if (entry != nullptr && entry->symbolClass == kSymbolClassKeyword) {
            ++lexState.position;
            return entry->value;
        }
    }
    return first;
}

} // namespace

std::uint8_t CharClassOf(unsigned char character) {
    return kClassTable[character];
}

const LexerState& Lexer() {
    return lexState;
}

void LexerStart(std::uint32_t length, const char* text) {
    lexState = LexerState{text, text, text + length, 1, text, nullptr, 0};
}

QSavedString* SaveString(std::uint32_t length, const char* characters) {
    if (length >= kMaxParseText) ReportSyntaxError(true);
    PoolBlockHeader* block = CurrentPoolAlloc(static_cast<std::int32_t>(length), kBlockSavedString);
    auto* saved = BlockBody<QSavedString>(block);
    saved->length = static_cast<std::uint16_t>(length);
    std::memcpy(saved->chars, characters, length);
    saved->chars[length] = '\0';
    return saved;
}

int NextToken() {
    if (!SkipToToken()) return QT_YYEOF;
    const char* here = lexState.position;
    auto c = static_cast<unsigned char>(*lexState.position++); // no line feed: that is a blank
    lexState.tokenStart = here;
    if (Has(c, kClassIntroducer)) return LexIntroducer();
    if (Has(c, kClassQuote)) return LexQuoted(static_cast<char>(c));
    if (IsDigit(c) || (c == '.' && IsDigit(Peek()))) {
        lexState.position = here;
        return LexNumber();
    }
    if (Has(c, kClassIdStart)) return LexWord();
    return LexOperator(c);
}

} // namespace sqlengine
