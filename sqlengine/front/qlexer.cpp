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

constexpr std::uint8_t ID_CHAR = CC_IDSTART | CC_IDPART;
constexpr std::uint32_t NAME_LIMIT = 256;
constexpr std::uint32_t FIRST_STRING_BUFFER = 256;
constexpr std::int32_t INTEGER_MAX = 2147483647;

constexpr std::array<std::uint8_t, 256> BuildClassTable() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned char c : {'\t', '\n', '\r', ' '}) table[c] = CC_BLANK;
    table['\''] = CC_QUOTE;
    table['"'] = CC_QUOTE;
    for (int c = '0'; c <= '9'; ++c) table[c] = CC_DIGIT | CC_IDPART | CC_HEXDIGIT;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = ID_CHAR;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = ID_CHAR;
    for (int c : {'A', 'B', 'C', 'D', 'E', 'F', 'a', 'b', 'c', 'd', 'e', 'f'}) {
        table[c] |= CC_HEXDIGIT;
    }
    for (unsigned char c : {'\\', '{', '}'}) table[c] = ID_CHAR;
    table['$'] = CC_IDPART;
    table['_'] = CC_IDPART | CC_INTRODUCER;
    // Letters of the ANSI code page: 0x80-0x90, 0x93-0x9F, 0xA2, 0xA5, 0xAA, 0xBA, 0xBF-0xD6,
    // 0xD8-0xF6, 0xF8-0xFF.
    constexpr std::pair<int, int> LETTER_RANGES[] = {{0x80, 0x90}, {0x93, 0x9F}, {0xA2, 0xA2},
                                                     {0xA5, 0xA5}, {0xAA, 0xAA}, {0xBA, 0xBA},
                                                     {0xBF, 0xD6}, {0xD8, 0xF6}, {0xF8, 0xFF}};
    for (auto [first, last] : LETTER_RANGES) {
        for (int c = first; c <= last; ++c) table[c] = ID_CHAR;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> CLASS_TABLE = BuildClassTable();

thread_local LexerState tLex{};

bool Has(unsigned char c, std::uint8_t bits) {
    return (CLASS_TABLE[c] & bits) != 0;
}
bool AtEnd() {
    return tLex.position >= tLex.end;
}
unsigned char Peek(std::ptrdiff_t ahead = 0) {
    return tLex.position + ahead < tLex.end ? static_cast<unsigned char>(tLex.position[ahead]) : 0;
}
bool PeekIs(char c, std::ptrdiff_t ahead = 0) {
    return tLex.position + ahead < tLex.end && tLex.position[ahead] == c;
}

// Takes one character, counting lines.
unsigned char Take() {
    auto c = static_cast<unsigned char>(*tLex.position++);
    if (c == '\n') {
        ++tLex.line;
        tLex.lineStart = tLex.position;
    }
    return c;
}

// Skips a block comment whose "/*" has been taken; false when the text ends inside it.
bool SkipComment() {
    while (!AtEnd()) {
        if (Take() == '*' && PeekIs('/')) {
            ++tLex.position;
            return true;
        }
    }
    return false;
}

// Reads a run of identifier characters; a name of 256 characters or more is a syntax error.
std::uint32_t ReadName(const char* from) {
    while (!AtEnd() && Has(Peek(), CC_IDPART)) ++tLex.position;
    auto length = static_cast<std::uint32_t>(tLex.position - from);
    if (length >= NAME_LIMIT) ReportSyntaxError(true);
    return length;
}

int LexIntroducer() {
    const char* name = tLex.position; // behind the "_"
    std::uint32_t length = ReadName(name);
    SymbolEntry* entry = SymbolLookup(static_cast<std::uint16_t>(length), name, 0);
    tLex.value = entry != nullptr
                     ? reinterpret_cast<std::uintptr_t>(entry->name)
                     : reinterpret_cast<std::uintptr_t>(SaveString(length, name)->chars);
    return QT_INTRODUCER;
}

int LexQuoted(char quote) {
    std::uint32_t capacity = FIRST_STRING_BUFFER;
    auto* buffer = static_cast<char*>(ArenaAllocChecked(capacity));
    std::uint32_t used = 0;
    for (;;) {
        if (AtEnd()) return QT_YYEOF;
        char c = *tLex.position++; // line feeds inside a string do not count as lines
        if (c == quote) {
            if (!PeekIs(quote)) break;
            ++tLex.position; // a doubled quote stands for one
        }
        if (used + 1 >= MAX_PARSE_TEXT) ReportSyntaxError(true);
        if (used == capacity) {
            auto* grown = static_cast<char*>(ArenaAllocChecked(capacity * 2));
            std::memcpy(grown, buffer, used);
            buffer = grown;
            capacity *= 2;
        }
        buffer[used++] = c;
    }
    tLex.value = reinterpret_cast<std::uintptr_t>(SaveString(used, buffer));
    return QT_QUOTED_STRING;
}

int DecimalToken() {
    auto length = static_cast<std::uint32_t>(tLex.position - tLex.tokenStart);
    tLex.value = reinterpret_cast<std::uintptr_t>(SaveString(length, tLex.tokenStart));
    return QT_DECIMAL_LITERAL;
}

bool IsDigit(unsigned char c) {
    return Has(c, CC_DIGIT);
}
void SkipDigits() {
    while (!AtEnd() && IsDigit(Peek())) ++tLex.position;
}

int LexNumber() {
    if (IsDigit(Peek())) {
        SkipDigits();
        if (AtEnd() || !(PeekIs('.') || PeekIs('e') || PeekIs('E'))) {
            std::int64_t value = 0;
            for (const char* p = tLex.tokenStart; p < tLex.position; ++p) {
                value = value * 10 + (*p - '0');
                if (value > INTEGER_MAX) return DecimalToken();
            }
            tLex.value = static_cast<std::uintptr_t>(value);
            return QT_INTEGER_LITERAL;
        }
    }
    if (PeekIs('.')) {
        ++tLex.position;
        SkipDigits();
    }
    if (PeekIs('e') || PeekIs('E')) {
        ++tLex.position;
        while (!AtEnd() && (IsDigit(Peek()) || PeekIs('+') || PeekIs('-'))) ++tLex.position;
    }
    return DecimalToken();
}

int LexWord() {
    std::uint32_t length = ReadName(tLex.tokenStart);
    SymbolEntry* entry = SymbolLookup(static_cast<std::uint16_t>(length), tLex.tokenStart, 0);
    if (entry != nullptr && entry->symbolClass == SYMBOL_CLASS_KEYWORD) return entry->value;
    tLex.value = reinterpret_cast<std::uintptr_t>(SaveString(length, tLex.tokenStart));
    return QT_IDENTIFIER;
}

int LexOperator(unsigned char first) {
    if (tLex.end - tLex.tokenStart >= 2) {
        SymbolEntry* entry = SymbolLookup(2, tLex.tokenStart, 0);
        if (entry != nullptr && entry->symbolClass == SYMBOL_CLASS_KEYWORD) {
            ++tLex.position;
            return entry->value;
        }
    }
    return first;
}

} // namespace

std::uint8_t CharClassOf(unsigned char character) {
    return CLASS_TABLE[character];
}

const LexerState& Lexer() {
    return tLex;
}

void LexerStart(std::uint32_t length, const char* text) {
    tLex = LexerState{text, text, text + length, 1, text, nullptr, 0};
}

QSavedString* SaveString(std::uint32_t length, const char* characters) {
    if (length >= MAX_PARSE_TEXT) ReportSyntaxError(true);
    PoolBlockHeader* block =
        PoolAlloc(static_cast<std::int32_t>(length), BK_SAVEDSTRING, CurrentPool());
    auto* saved = BlockBody<QSavedString>(block);
    saved->length = static_cast<std::uint16_t>(length);
    std::memcpy(saved->chars, characters, length);
    saved->chars[length] = '\0';
    return saved;
}

int NextToken() {
    for (;;) {
        if (AtEnd()) return QT_YYEOF;
        const char* here = tLex.position;
        unsigned char c = Take();
        if (c == '/' && PeekIs('*')) {
            ++tLex.position;
            if (!SkipComment()) return QT_YYEOF;
            continue;
        }
        if (Has(c, CC_BLANK)) continue;
        tLex.tokenStart = here;
        if (Has(c, CC_INTRODUCER)) return LexIntroducer();
        if (Has(c, CC_QUOTE)) return LexQuoted(static_cast<char>(c));
        if (IsDigit(c) || (c == '.' && IsDigit(Peek()))) {
            tLex.position = here;
            return LexNumber();
        }
        if (Has(c, CC_IDSTART)) return LexWord();
        return LexOperator(c);
    }
}

} // namespace sqlengine
