#include "tree_printer.h"

#include "qnodes.h"
#include "qpool.h"

using namespace sqlengine;

namespace {

std::string PrintName(const QSavedString* saved) {
    std::string text(saved->chars, saved->length);
    if (text.empty() || text.find_first_of(" ()'\"\t\n") != std::string::npos) {
        return '"' + text + '"';
    }
    return text;
}

std::string PrintLiteral(const ParseNode* node) {
    if (node->valueType == kIntegerValue) {
        return std::to_string(static_cast<std::int32_t>(node->children[0]));
    }
    const auto* saved = reinterpret_cast<const QSavedString*>(node->children[0]);
    std::string text(saved->chars, saved->length);
    if (node->valueSubType != kQuotedSubType) return '#' + text;
    std::string introducer;
    if (saved->word != 0)
        introducer = '_' + std::string(reinterpret_cast<const char*>(saved->word));
    return introducer + '\'' + text + '\'';
}

// A kind or type code by its name; a number without a name as #number, so that a stray kind
// shows in a failing expectation.
std::string NameOf(const char* name, std::uint32_t number) {
    return name != nullptr ? name : '#' + std::to_string(number);
}

std::string TypeName(FieldNodeType type) {
    auto number = static_cast<std::uint32_t>(type);
    return NameOf(NameOfNumber(kFieldNodeTypeNames, number), number);
}

} // namespace

std::string PrintKind(NodeKind kind) {
    auto number = static_cast<std::uint32_t>(kind);
    return NameOf(NameOfNumber(kNodeKindNames, number), number);
}

std::string PrintValue(NodeValue child) {
    if (child == 0) return "-";
    switch (BlockKindOf(child)) {
    case kBlockParseNode:
        return PrintTree(AsNode(child));
    case kBlockSavedString:
        return PrintName(reinterpret_cast<const QSavedString*>(child));
    case kBlockFieldNode:
        return PrintField(reinterpret_cast<const QFieldNode*>(child));
    default:
        return "?";
    }
}

std::string PrintTree(const ParseNode* node) {
    if (node == nullptr) return "-";
    if (node->kind == NodeKind::kLiteral) return PrintLiteral(node);
    std::string text = '(' + PrintKind(node->kind);
    if (node->word != 0) text += '[' + std::to_string(node->word) + ']';
    for (std::uint16_t i = 0; i < node->childCount; ++i) {
        text += ' ';
        text += node->kind == NodeKind::kPosition ? std::to_string(node->children[i])
                                                  : PrintValue(node->children[i]);
    }
    return text + ')';
}

std::string PrintField(const QFieldNode* field) {
    std::string text = '{' + std::string(field->name) + ' ' + TypeName(field->typeCode) + " p" +
                       std::to_string(field->precision) + " s" + std::to_string(field->scale) +
                       " l" + std::to_string(field->length);
    if (field->flags != 0) text += " f" + std::to_string(field->flags);
    if (field->subType != 0) text += " st" + std::to_string(field->subType);
    if (field->dimensionCount != 0) {
        text += " e:" + TypeName(field->elementType) + " d" +
                std::to_string(field->dimensionCount) +
                PrintTree(static_cast<const ParseNode*>(field->dimensions));
    }
    if (field->characterSet != nullptr) text += " cs:" + PrintName(field->characterSet);
    return text + '}';
}
