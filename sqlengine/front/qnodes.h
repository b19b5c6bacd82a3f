// Building the parse tree: nodes, lists, literals and field nodes in the parse's pool, and the
// checks that keep a tree within what its readers can walk.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "qparsetree.h"

namespace sqlengine {

// A child slot or a parser value: a node, a saved string, a field node, a raw number or 0.
using NodeValue = std::uintptr_t;

// Forms of MakeLiteral.
enum LiteralForm { LIT_QUOTED = 0, LIT_INTEGER = 1, LIT_NUMBER = 2 };

inline constexpr std::uint8_t LITERAL_TEXT = 1;
inline constexpr std::uint8_t LITERAL_INTEGER = 9;
inline constexpr std::int16_t QUOTED_SUBTYPE = 0x7FFF;

// The deepest tree a parse hands out: deeper ones (long AND/OR chains, deep nesting) are
// refused, because the compiler and the request builder walk trees recursively.
inline constexpr std::uint32_t MAX_TREE_DEPTH = 1000;

ParseNode* MakeNode(NodeKind kind, std::initializer_list<NodeValue> children);
ParseNode* MakeNodeWithWord(NodeKind kind, std::uint16_t word,
                            std::initializer_list<NodeValue> children);
ParseNode* NewNode(std::uint16_t count, NodeKind kind);
// The leaves of a list nesting as one list node; 0 for 0.
ParseNode* MakeList(NodeValue node);
ParseNode* MakeLiteral(LiteralForm form, NodeValue value);

// A field node named after the column reference's name, or the placeholder name for none.
QFieldNode* NameNode(const ParseNode* columnRef);
// A zero-filled file description block.
void* NewTypeNode();

// What a pool block holds, from its header.
std::uint8_t BlockKindOf(NodeValue value);
inline ParseNode* AsNode(NodeValue value) {
    return reinterpret_cast<ParseNode*>(value);
}
inline NodeValue ValueOf(const void* pointer) {
    return reinterpret_cast<NodeValue>(pointer);
}
// Whether a child slot holds a parse node (not a raw number, a saved string or a field node).
bool IsParseNode(const ParseNode* parent, std::uint16_t slot);

[[noreturn]] void RaiseRangeError();
// Refuses a tree deeper than MAX_TREE_DEPTH with 0x3001; walks without recursion.
void CheckTreeDepth(const ParseNode* root);

} // namespace sqlengine
