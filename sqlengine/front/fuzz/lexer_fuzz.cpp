// Feeds arbitrary bytes to the lexer: every token up to the end of input, the raised errors
// caught by the parser's trap as a parse would.
#include <cstddef>
#include <cstdint>

#include "qarena.h"
#include "qcodes.h"
#include "qerror.h"
#include "qkeywords.h"
#include "qlexer.h"
#include "qpool.h"
#include "qsymtab.h"

using namespace sqlengine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= MAX_PARSE_TEXT) return 0;
    QArena arena;
    ArenaScope scope(&arena);
    UnderParseTrap([&] {
        PoolInit();
        SymbolTableInit();
        LoadKeywords();
        LexerStart(static_cast<std::uint32_t>(size), reinterpret_cast<const char*>(data));
        // Each token consumes at least one character, so the walk ends.
        for (std::size_t tokens = 0; tokens <= size && NextToken() != TK_END_OF_INPUT; ++tokens) {
        }
    });
    return 0;
}
