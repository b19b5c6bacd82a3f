// The parser exports and the start of a parse: each parse gets an arena of its own, which the
// handle names, and a fresh pool, symbol table, keyword load and lexer state.
#pragma once

#include <cstdint>

#include "qparsetree.h"
#include "sqlengine_abi.h"
#include "ulmex_abi.h"

namespace sqlengine {

// The length of a statement text without the trailing NUL, ';', 0x1A, LF and CR characters.
std::uint32_t TrimmedLength(const char* text);

// Starts a parse of the text in the current arena: copies the trimmed text, then makes the
// pool, the symbol table and the keywords and points the lexer at the copy. A text of
// kMaxParseText characters or more posts and raises 0x2701 before anything is allocated.
void StartParse(const char* text);

// The grammar: parses the lexer's text and answers the tree root; every error is raised
// through the parser's trap.
ParseNode* RunParser();

// One parse: its copy of the text, its pool and its tree, in an arena of its own.
struct QParse;

// Parses the text (not null) into a parse of its own: 0 with the parse and its tree root, or the
// error code with nothing kept. No handle names the parse, so making and freeing it takes no
// lock: the caller frees it with FreeParse.
DBIResult ParseText(const char* text, ParseNode** tree, QParse** parse);
// Frees a parse of ParseText and everything in it; null is ignored.
void FreeParse(QParse* parse);

} // namespace sqlengine
