// The keyword table: every spelling the lexer answers with a keyword or operator token. Each
// parse loads it into its symbol table; every keyword is reserved.
#pragma once

#include <cstdint>
#include <cstring>

#include "qtokens.h"

namespace sqlengine {

// One spelling and the token it stands for.
struct QKeyword {
    QToken token;
    const char* spelling;
    // The number of characters of the spelling.
    std::uint16_t Length() const { return static_cast<std::uint16_t>(std::strlen(spelling)); }
};

// The keyword table in the order of its tokens.
inline constexpr unsigned kKeywordCount = 237;
extern const QKeyword kKeywords[kKeywordCount];

// Enters every keyword into the parse's symbol table (owner 0, the keyword class), copied from
// a table worked out on the first call.
void LoadKeywords();

} // namespace sqlengine
