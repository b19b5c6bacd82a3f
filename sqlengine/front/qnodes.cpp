#include "qnodes.h"

#include <cstring>
#include <utility>
#include <vector>

#include "qcodes.h"
#include "qparseerr.h"
#include "qpool.h"

namespace sqlengine {

namespace {

// The name of field nodes that describe no column (CAST targets, declared arguments).
constexpr char kPlaceholderName[] = "$FIELD";
// The most children a node's pool block has room for.
constexpr std::size_t kMaxChildren = 16000;

ParseNode* AllocNode(std::size_t count, NodeKind kind) {
    if (count > kMaxChildren) RaiseParseError(DBIERR_NOTSUPPORTED);
    PoolBlockHeader* block =
        PoolAlloc(static_cast<std::int32_t>(count), kBlockParseNode, CurrentPool());
    auto* node = BlockBody<ParseNode>(block);
    node->kind = kind;
    node->childCount = static_cast<std::uint16_t>(count);
    return node;
}

const QSavedString* ColumnName(const ParseNode* columnRef) {
    // A qualified reference carries its name in a column reference of its own.
    while (columnRef != nullptr && columnRef->childCount > 1) {
        NodeValue name = columnRef->children[1];
        if (name == 0) return nullptr;
        if (BlockKindOf(name) != kBlockParseNode)
            return reinterpret_cast<const QSavedString*>(name);
        columnRef = AsNode(name);
    }
    return nullptr;
}

} // namespace

std::uint8_t BlockKindOf(NodeValue value) {
    return BlockOf(reinterpret_cast<void*>(value))->kind;
}

ParseNode* NewNode(std::uint16_t count, NodeKind kind) {
    return AllocNode(count, kind);
}

ParseNode* MakeNode(NodeKind kind, std::initializer_list<NodeValue> children) {
    return MakeNodeWithWord(kind, 0, children);
}

ParseNode* MakeNodeWithWord(NodeKind kind, std::uint16_t word,
                            std::initializer_list<NodeValue> children) {
    ParseNode* node = AllocNode(children.size(), kind);
    node->word = word;
    std::uint16_t slot = 0;
    for (NodeValue child : children) node->children[slot++] = static_cast<std::uint32_t>(child);
    return node;
}

bool IsParseNode(const ParseNode* parent, std::uint16_t slot) {
    if (parent->kind == NodeKind::kLiteral || parent->kind == NodeKind::kPosition) return false;
    NodeValue child = parent->children[slot];
    return child != 0 && BlockKindOf(child) == kBlockParseNode;
}

// Walks the nesting with a stack of its own: comma lists are nested as deep as they are long.
ParseNode* MakeList(NodeValue value) {
    if (value == 0) return nullptr;
    ParseNode* top = AsNode(value);
    std::vector<NodeValue> leaves;
    std::vector<std::pair<const ParseNode*, std::uint16_t>> pending{{top, 0}};
    if (top->kind != NodeKind::kList) {
        leaves.push_back(value);
        pending.clear();
    }
    while (!pending.empty()) {
        auto& [list, next] = pending.back();
        if (next == list->childCount) {
            pending.pop_back();
            continue;
        }
        NodeValue child = list->children[next++];
        if (child != 0 && BlockKindOf(child) == kBlockParseNode &&
            AsNode(child)->kind == NodeKind::kList) {
            pending.emplace_back(AsNode(child), 0);
        } else {
            leaves.push_back(child);
        }
    }
    ParseNode* list = AllocNode(leaves.size(), NodeKind::kList);
    list->word = top->word;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        list->children[i] = static_cast<std::uint32_t>(leaves[i]);
    }
    return list;
}

ParseNode* MakeLiteral(LiteralForm form, NodeValue value) {
    ParseNode* node = AllocNode(1, NodeKind::kLiteral);
    node->children[0] = static_cast<std::uint32_t>(value);
    if (form == kIntegerForm) {
        node->valueType = kIntegerValue;
        node->valueLength = 4;
        node->valueAddress = static_cast<std::uint32_t>(ValueOf(&node->children[0]));
        return node;
    }
    auto* text = reinterpret_cast<QSavedString*>(value);
    node->valueType = kTextValue;
    node->valueLength = text->length;
    node->valueSubType = form == kQuotedForm ? kQuotedSubType : 0;
    node->valueAddress = static_cast<std::uint32_t>(ValueOf(text->chars));
    return node;
}

QFieldNode* NameNode(const ParseNode* columnRef) {
    const QSavedString* name = ColumnName(columnRef);
    const char* chars = name != nullptr ? name->chars : kPlaceholderName;
    std::size_t length = name != nullptr ? name->length : std::strlen(kPlaceholderName);
    PoolBlockHeader* block =
        PoolAlloc(static_cast<std::int32_t>(length + 1), kBlockFieldNode, CurrentPool());
    auto* field = BlockBody<QFieldNode>(block);
    field->length = 1; // a length that is not declared is 1
    std::memcpy(field->name, chars, length);
    field->name[length] = '\0';
    return field;
}

void* NewTypeNode() {
    return BlockBody<void>(PoolAlloc(0, kBlockFileDesc, CurrentPool()));
}

void RaiseRangeError() {
    RaiseParseError(DBIERR_NOTSUPPORTED);
}

void CheckTreeDepth(const ParseNode* root) {
    if (root == nullptr) return;
    struct Step {
        const ParseNode* node;
        std::uint16_t next;
    };
    std::vector<Step> path{{root, 0}};
    while (!path.empty()) {
        Step& step = path.back();
        if (step.next == step.node->childCount) {
            path.pop_back();
            continue;
        }
        std::uint16_t slot = step.next++;
        if (!IsParseNode(step.node, slot)) continue;
        if (path.size() >= kMaxTreeDepth) RaiseParseError(DBIERR_NOTSUPPORTED);
        path.push_back({AsNode(step.node->children[slot]), 0});
    }
}

} // namespace sqlengine
