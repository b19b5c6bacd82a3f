#include "qnodes.h"

#include <algorithm>
#include <cstring>

#include "qcodes.h"
#include "qlexer.h"
#include "qparseerr.h"
#include "qpool.h"

namespace sqlengine {

namespace {

// The name of field nodes that describe no column (CAST targets, declared arguments).
constexpr char kPlaceholderName[] = "$FIELD";
// The most children a node's pool block has room for.
constexpr std::size_t kMaxChildren = 16000;

ParseNode* AllocNode(std::size_t count, NodeKind kind) {
    if (count > kMaxChildren) ReportParseLimit();
    PoolBlockHeader* block = CurrentPoolAlloc(static_cast<std::int32_t>(count), kBlockParseNode);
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

// While a parse runs, the value flags of a node that is no literal hold the depth of its tree
// (1 for a node without node children) until a node maker links it under another: the parent
// takes the depth over and clears the child's flags, so the depth limit is met where the tree
// grows and the error names the place, and a finished tree keeps no depth but its root's. A
// literal is 1 deep and keeps its flags 0. A list node counts as deep as the flat list it stands
// for: nested pairs are flattened (MakeList), so a long comma list is not a deep tree.

// How deep the tree of a child value makes its parent's (0 for a value that is no node); a
// node's depth is taken over and its flags cleared.
std::uint32_t TakeDepth(NodeKind parent, NodeValue value) {
    if (value == 0 || BlockKindOf(value) != kBlockParseNode) return 0;
    ParseNode* child = AsNode(value);
    if (child->kind == NodeKind::kLiteral) return 2;
    const bool flattened = parent == NodeKind::kList && child->kind == NodeKind::kList;
    const std::uint32_t below = child->valueFlags + (flattened ? 0u : 1u);
    child->valueFlags = 0;
    return below;
}

void SetDepth(ParseNode* node, std::uint32_t depth) {
    if (depth > kMaxTreeDepth) ReportParseLimit();
    node->valueFlags = static_cast<std::uint16_t>(depth);
}

// A stack of child values in cells of the current pool.
class ValueStack {
public:
    ValueStack() = default;
    ~ValueStack() {
        while (top_ != nullptr) ListPop(&top_);
    }
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;

    void Push(NodeValue value) { ListPush(&top_, reinterpret_cast<void*>(value)); }
    bool Empty() const { return top_ == nullptr; }
    NodeValue Pop() { return reinterpret_cast<NodeValue>(ListPop(&top_)); }

private:
    ListCell* top_ = nullptr;
};

bool IsList(NodeValue value) {
    return value != 0 && BlockKindOf(value) == kBlockParseNode &&
           AsNode(value)->kind == NodeKind::kList;
}

// Visits the leaves of a list nesting in order, walking the nesting with a stack of pool cells:
// nested pairs are as deep as their list is long.
template <class Visit> void ForEachLeaf(const ParseNode* top, Visit&& visit) {
    ValueStack pending;
    auto pushChildren = [&](const ParseNode* list) {
        for (std::uint16_t slot = list->childCount; slot > 0; --slot) {
            pending.Push(list->children[slot - 1]);
        }
    };
    pushChildren(top);
    while (!pending.Empty()) {
        NodeValue child = pending.Pop();
        if (IsList(child)) {
            pushChildren(AsNode(child));
        } else {
            visit(child);
        }
    }
}

} // namespace

ParseNode* NewNode(std::uint16_t count, NodeKind kind) {
    ParseNode* node = AllocNode(count, kind);
    SetDepth(node, 1);
    return node;
}

ParseNode* MakeNodeWithWord(NodeKind kind, std::uint16_t word,
                            std::initializer_list<NodeValue> children) {
    ParseNode* node = AllocNode(children.size(), kind);
    node->word = word;
    // A position's child is a number, never a node.
    const bool nodeChildren = kind != NodeKind::kPosition;
    std::uint32_t depth = 1;
    std::uint16_t slot = 0;
    for (NodeValue child : children) {
        node->children[slot++] = static_cast<std::uint32_t>(child);
        if (nodeChildren) depth = std::max(depth, TakeDepth(kind, child));
    }
    SetDepth(node, depth);
    return node;
}

ParseNode* MakeList(NodeValue value) {
    if (value == 0) return nullptr;
    ParseNode* top = AsNode(value);
    if (top->kind != NodeKind::kList) {
        ParseNode* list = AllocNode(1, NodeKind::kList);
        list->children[0] = static_cast<std::uint32_t>(value);
        SetDepth(list, std::max(1u, TakeDepth(NodeKind::kList, value)));
        return list;
    }
    std::size_t count = 0;
    ForEachLeaf(top, [&](NodeValue) { ++count; });
    ParseNode* list = AllocNode(count, NodeKind::kList);
    list->word = top->word;
    std::uint16_t slot = 0;
    ForEachLeaf(top,
                [&](NodeValue leaf) { list->children[slot++] = static_cast<std::uint32_t>(leaf); });
    // The nesting was as deep as its flat list: its pairs took their leaves' depths over.
    SetDepth(list, top->valueFlags);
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
        CurrentPoolAlloc(static_cast<std::int32_t>(length + 1), kBlockFieldNode);
    auto* field = BlockBody<QFieldNode>(block);
    field->length = 1; // a length that is not declared is 1
    std::memcpy(field->name, chars, length);
    field->name[length] = '\0';
    return field;
}

void* NewTypeNode() {
    return BlockBody<void>(CurrentPoolAlloc(0, kBlockFileDesc));
}

void RaiseRangeError() {
    RaiseParseError(DBIERR_NOTSUPPORTED);
}

void ClearDepth(ParseNode* node) {
    if (node != nullptr && node->kind != NodeKind::kLiteral) node->valueFlags = 0;
}

} // namespace sqlengine
