// The keyword table: every spelling the lexer answers with a keyword or operator token. Each
// parse loads it into its symbol table; every keyword is reserved.
#pragma once

#include <cstdint>
#include <cstring>

#include "qtokens.h"

namespace sqlengine {

struct QKeyword {
    QToken token;
    const char* spelling;
    std::uint16_t length() const { return static_cast<std::uint16_t>(std::strlen(spelling)); }
};

inline constexpr unsigned KEYWORD_COUNT = 237;
extern const QKeyword KEYWORDS[KEYWORD_COUNT];

void LoadKeywords();

} // namespace sqlengine
