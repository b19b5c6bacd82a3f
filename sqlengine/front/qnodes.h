// Building the parse tree: nodes, lists, literals and field nodes in the parse's pool, and the
// checks that keep a tree within what its readers can walk.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "qparsetree.h"
#include "qpool.h"

namespace sqlengine {

// A child slot or a parser value: a node, a saved string, a field node, a raw number or 0.
using NodeValue = std::uintptr_t;

// Forms of MakeLiteral.
enum LiteralForm { kQuotedForm = 0, kIntegerForm = 1, kNumberForm = 2 };

// The value types of a literal node, and the sub-type that marks a quoted string.
inline constexpr std::uint8_t kTextValue = 1;
inline constexpr std::uint8_t kIntegerValue = 9;
inline constexpr std::int16_t kQuotedSubType = 0x7FFF;

// The deepest tree a parse hands out (a node without node children is 1 deep): deeper ones (long
// AND/OR chains, deep nesting) are refused with 0x3001 and the contexts of a syntax error, where
// the tree grows too deep, because the compiler and the request builder walk trees recursively.
inline constexpr std::uint32_t kMaxTreeDepth = 1000;

// The node makers answer a zero-filled node in the current pool, or raise through the parser's
// trap: 0x2501 without memory, 0x3001 with the contexts of a syntax error for a tree deeper than
// kMaxTreeDepth or more children than a node holds.
// A node of the kind with the children in order and the word.
ParseNode* MakeNodeWithWord(NodeKind kind, std::uint16_t word,
                            std::initializer_list<NodeValue> children);
// The same with word 0.
inline ParseNode* MakeNode(NodeKind kind, std::initializer_list<NodeValue> children) {
    return MakeNodeWithWord(kind, 0, children);
}
// A node with count absent children.
ParseNode* NewNode(std::uint16_t count, NodeKind kind);
// The leaves of a list nesting as one list node carrying the nesting's word; a node that is not
// a list gives a list of one item; 0 for 0.
ParseNode* MakeList(NodeValue node);
// A literal node: an integer (value = the integer), or a number text or quoted string (value =
// the saved string).
ParseNode* MakeLiteral(LiteralForm form, NodeValue value);

// A field node named after the column reference's name, or the placeholder name for none.
QFieldNode* NameNode(const ParseNode* columnRef);
// A zero-filled file description block.
void* NewTypeNode();

// What a pool block holds, from its header (PoolBlockKind).
inline std::uint8_t BlockKindOf(NodeValue value) {
    return BlockOf(reinterpret_cast<void*>(value))->kind;
}
// A child slot or parser value read as a node.
inline ParseNode* AsNode(NodeValue value) {
    return reinterpret_cast<ParseNode*>(value);
}
// A pointer as a child slot or parser value.
inline NodeValue ValueOf(const void* pointer) {
    return reinterpret_cast<NodeValue>(pointer);
}
// Whether a child slot holds a parse node (not a raw number, a saved string or a field node).
// Inline: the compiler and the builder ask it of every child they read.
inline bool IsParseNode(const ParseNode* parent, std::uint16_t slot) {
    if (parent->kind == NodeKind::kLiteral || parent->kind == NodeKind::kPosition) return false;
    NodeValue child = parent->children[slot];
    return child != 0 && BlockKindOf(child) == kBlockParseNode;
}

// Raises 0x3001 through the parser's trap: a number outside the range a production allows.
[[noreturn]] void RaiseRangeError();
// Clears the depth that the node makers keep in an unlinked node while the parse runs: for a
// tree's root when the parse ends, and for a node linked where no node maker links it (a field
// node's dimensions). The makers clear it in every node they link, and each refuses a tree
// deeper than kMaxTreeDepth where it grows, so the tree is within the limit. Null is ignored.
void ClearDepth(ParseNode* node);

} // namespace sqlengine
