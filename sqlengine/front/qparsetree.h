// Records of the parse tree as they lie in the parse-node pool. Every pool block begins with
// its 4-byte header; the records below follow it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qnodekinds.h"

namespace sqlengine {

// Statement texts and literals must stay below this length: sizes inside a parse are 16-bit.
inline constexpr std::size_t kMaxParseText = 32767;

#pragma pack(push, 1)

// The header of every block of the parse-node pool.
struct PoolBlockHeader {
    std::uint8_t kind;
    std::uint8_t poolId;
    std::uint16_t size; // header included, a multiple of 4
};

// A name or text as the lexer produced it (block kind 16).
struct QSavedString {
    std::uint32_t word; // 0; the grammar stores an introducer's name here
    std::uint16_t length;
    char chars[1]; // length characters and a terminator
};

// A column, CAST target or declared argument being typed (block kind 6).
struct QFieldNode {
    std::uint16_t flags;
    FieldNodeType typeCode;
    std::int32_t precision;
    FieldNodeType elementType;
    std::int32_t scale;
    std::uint16_t subType;
    std::uint16_t length;
    std::uint16_t dimensionCount;
    void* dimensions;
    QSavedString* characterSet;
    char name[1];
};

// A node of the tree with its children (block kind 8).
struct ParseNode {
    NodeKind kind;
    std::uint8_t valueType;
    std::int8_t valueScale;
    std::uint16_t valueLength;
    std::int16_t valueSubType;
    std::uint16_t valueFlags;
    std::uint32_t valueAddress;
    std::uint16_t childCount;
    std::uint16_t word;
    std::uint32_t children[1];
};

#pragma pack(pop)

static_assert(sizeof(PoolBlockHeader) == 4);
static_assert(offsetof(QSavedString, chars) == 6);
static_assert(offsetof(QFieldNode, name) == 28);
static_assert(offsetof(ParseNode, children) == 20);
static_assert(sizeof(NodeKind) == 4 && sizeof(FieldNodeType) == 2);

// The record that follows a pool block's header.
template <class Record> Record* BlockBody(PoolBlockHeader* block) {
    return reinterpret_cast<Record*>(block + 1);
}
// The header of the pool block whose record this is.
inline PoolBlockHeader* BlockOf(void* body) {
    return static_cast<PoolBlockHeader*>(body) - 1;
}

} // namespace sqlengine
