// Feeds arbitrary bytes to the front end: first to the lexer alone, every token up to the end
// of input with the raised errors caught by the parser's trap as a parse would; then as a
// statement text to ParseSQLStr, whose accepted trees are freed again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qarena.h"
#include "qcodes.h"
#include "qerror.h"
#include "qkeywords.h"
#include "qlexer.h"
#include "qpool.h"
#include "qsymbols.h"
#include "sqlengine_abi.h"

using namespace sqlengine;

namespace {

void LexAll(const std::uint8_t* data, std::size_t size) {
    QArena arena;
    ArenaScope scope(&arena);
    UnderParseTrap([&] {
        PoolInit();
        SymbolTableInit();
        LoadKeywords();
        LexerStart(static_cast<std::uint32_t>(size), reinterpret_cast<const char*>(data));
        // Each token consumes at least one character, so the walk ends.
        for (std::size_t tokens = 0; tokens <= size && NextToken() != QT_YYEOF; ++tokens) {
        }
    });
}

void Parse(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ParseNode* tree = nullptr;
    std::uint32_t handle = 0;
    if (ParseSQLStr(text.c_str(), &tree, &handle) == DBIERR_NONE) ParseSQLFree(&handle);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= kMaxParseText) return 0;
    LexAll(data, size);
    Parse(data, size);
    return 0;
}
