#include "qbuilder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "qbasetable.h"
#include "qbind.h"
#include "qcodes.h"
#include "qcompile.h"
#include "qexpr.h"
#include "qnodes.h"
#include "qstatement.h"
#include "sqlengine_abi.h"

namespace sqlengine {

namespace {

struct KindOperator {
    NodeKind kind;
    OperatorCode op;
};

using K = NodeKind;
using O = OperatorCode;
constexpr KindOperator kKindOperators[] = {
    {K::kAssignment, O::kAssign},
    {K::kQuery, O::kSelect},
    {K::kEq, O::kEq},
    {K::kNe, O::kNe},
    {K::kGt, O::kGt},
    {K::kGe, O::kGe},
    {K::kLe, O::kLe},
    {K::kLt, O::kLt},
    {K::kLike, O::kLike},
    {K::kIsNull, O::kIsNull},
    {K::kAnd, O::kAnd},
    {K::kOr, O::kOr},
    {K::kAny, O::kAny},
    {K::kAll, O::kAll},
    {K::kNot, O::kNot},
    {K::kIn, O::kIn},
    {K::kColumn, O::kField},
    {K::kLiteral, O::kConstant},
    {K::kDerived, O::kParen},
    {K::kVariable, O::kVariable},
    {K::kAdd, O::kAdd},
    {K::kSubtract, O::kSubtract},
    {K::kMultiply, O::kMultiply},
    {K::kDivide, O::kDivide},
    {K::kNegate, O::kNegate},
    {K::kFunction, O::kReserved},
    {K::kUpper, O::kUpper},
    {K::kLower, O::kLower},
    {K::kSubstring, O::kSubstring},
    {K::kTrim, O::kTrim},
    {K::kExtract, O::kExtract},
    {K::kExists, O::kExists},
    {K::kAvg, O::kAvg},
    {K::kMax, O::kMax},
    {K::kMin, O::kMin},
    {K::kSum, O::kSum},
    {K::kCount, O::kCount},
};

const ParseNode* ChildNode(const ParseNode* node, std::uint16_t slot) {
    if (slot >= node->childCount || !IsParseNode(node, slot)) return nullptr;
    return AsNode(node->children[slot]);
}

const QSavedString* ChildString(const ParseNode* node, std::uint16_t slot) {
    if (slot >= node->childCount || node->children[slot] == 0) return nullptr;
    return reinterpret_cast<const QSavedString*>(node->children[slot]);
}

void Refuse(QStatement* statement) {
    RecordStatementError(statement, nullptr, DBIERR_NOTSUPPORTED, QCTX_UNSUPPORTED);
}

// The statement whose parameters a statement's are: its owner's, or its own.
QStatement* ParameterStatement(QStatement* statement) {
    return statement->owner != nullptr ? statement->owner : statement;
}

class Builder {
public:
    explicit Builder(QStatement* statement) : statement_(statement) {}

    QExpr* Build(const ParseNode* node);

private:
    // Builds child n of the node into the new node: false when it built to none (the node stays
    // as far as it got).
    bool AddChild(QExpr* into, const ParseNode* node, std::uint16_t slot) {
        QExpr* child = Build(ChildNode(node, slot));
        if (child == nullptr) return false;
        into->AddOperand(child);
        return true;
    }
    // A node of the class over children 0 to count - 1.
    template <class Node>
    QExpr* WithChildren(Node* made, const ParseNode* node, std::uint16_t count) {
        for (std::uint16_t slot = 0; slot < count; ++slot) {
            if (!AddChild(made, node, slot)) break;
        }
        return made;
    }
    QExpr* Operator(const ParseNode* node, OperatorCode op, std::uint16_t arity) {
        return Guarded(new QNodeExpr(arity, op),
                       [&](QNodeExpr* made) { return WithChildren(made, node, arity); });
    }
    // Runs the filling of a new node; the node is destroyed when the filling raises.
    template <class Node, class Fill> QExpr* Guarded(Node* made, Fill&& fill) {
        try {
            return fill(made);
        } catch (...) {
            delete made;
            throw;
        }
    }

    QExpr* List(const ParseNode* node);
    QExpr* Like(const ParseNode* node);
    QExpr* Between(const ParseNode* node);
    QExpr* Negate(const ParseNode* node);
    QExpr* Quantified(const ParseNode* node);
    QExpr* Exists(const ParseNode* node);
    QExpr* NestedSelect(const ParseNode* node);
    QExpr* Parameter(const ParseNode* node);
    QExpr* Null();
    QExpr* Cast(const ParseNode* node);
    QExpr* Substring(const ParseNode* node);
    QExpr* Trim(const ParseNode* node);
    QExpr* Extract(const ParseNode* node);
    QExpr* Aggregate(const ParseNode* node, OperatorCode op);
    QExpr* Column(const ParseNode* node);
    QExpr* Literal(const ParseNode* node);

    QStatement* statement_;
};

QExpr* Builder::Build(const ParseNode* node) {
    if (node == nullptr) return nullptr;
    const OperatorCode op = OperatorForKind(node->kind);
    switch (node->kind) {
    case K::kList:
        return List(node);
    case K::kAssignment:
        return Guarded(new QAssignExpr,
                       [&](QAssignExpr* made) { return WithChildren(made, node, 2); });
    case K::kQuery:
        return NestedSelect(node);
    case K::kEq:
    case K::kNe:
    case K::kGt:
    case K::kGe:
    case K::kLe:
    case K::kLt:
    case K::kAnd:
    case K::kOr:
    case K::kAdd:
    case K::kSubtract:
    case K::kMultiply:
    case K::kDivide:
        return Operator(node, op, 2);
    case K::kConcat:
        return Operator(node, OperatorCode::kAdd, 2);
    case K::kLike:
        return Like(node);
    case K::kBetween:
        return Between(node);
    case K::kIsNull:
    case K::kNot:
        return Operator(node, op, 1);
    case K::kNegate:
        return Negate(node);
    case K::kAny:
    case K::kAll:
        return Quantified(node);
    case K::kIn:
        return Guarded(new QInExpr, [&](QInExpr* made) { return WithChildren(made, node, 2); });
    case K::kExists:
        return Exists(node);
    case K::kColumn:
        return Column(node);
    case K::kLiteral:
        return Literal(node);
    case K::kParameter:
    case K::kVariable:
        return Parameter(node);
    case K::kNull:
        return Null();
    case K::kDerived:
        return Build(ChildNode(node, 0));
    case K::kCast:
        return Cast(node);
    case K::kUpper:
    case K::kLower:
        return Guarded(new QFuncExpr(1, op),
                       [&](QFuncExpr* made) { return WithChildren(made, node, 1); });
    case K::kSubstring:
        return Substring(node);
    case K::kTrim:
        return Trim(node);
    case K::kExtract:
        return Extract(node);
    case K::kAvg:
    case K::kMax:
    case K::kMin:
    case K::kSum:
    case K::kCount:
        return Aggregate(node, op);
    default:
        Refuse(statement_);
        return nullptr;
    }
}

QExpr* Builder::List(const ParseNode* node) {
    return Guarded(new QListExpr,
                   [&](QListExpr* made) { return WithChildren(made, node, node->childCount); });
}

// A third child that is a text literal gives the escape character, its first character.
QExpr* Builder::Like(const ParseNode* node) {
    return Guarded(new QNodeExpr(2, OperatorCode::kLike), [&](QNodeExpr* made) -> QExpr* {
        if (!AddChild(made, node, 0) || !AddChild(made, node, 1)) return made;
        const ParseNode* escape = ChildNode(node, 2);
        if (escape != nullptr && escape->kind == K::kLiteral && escape->valueType == kTextValue &&
            escape->valueLength > 0) {
            made->escape = reinterpret_cast<const QSavedString*>(escape->children[0])->chars[0];
        }
        return made;
    });
}

// AND(GE(value, low), LE(value, high)), the value built twice.
QExpr* Builder::Between(const ParseNode* node) {
    return Guarded(new QNodeExpr(2, OperatorCode::kAnd), [&](QNodeExpr* conjunction) -> QExpr* {
        struct Side {
            OperatorCode op;
            std::uint16_t bound;
        };
        for (const Side side : {Side{OperatorCode::kGe, 1}, Side{OperatorCode::kLe, 2}}) {
            bool whole = true;
            QExpr* comparison = Guarded(new QNodeExpr(2, side.op), [&](QNodeExpr* made) {
                whole = AddChild(made, node, 0) && AddChild(made, node, side.bound);
                return made;
            });
            conjunction->AddOperand(comparison);
            if (!whole) break;
        }
        return conjunction;
    });
}

QExpr* Builder::Negate(const ParseNode* node) {
    QExpr* operand = Build(ChildNode(node, 0));
    if (operand != nullptr && operand->op == OperatorCode::kConstant) {
        static_cast<QConstantExpr*>(operand)->Constant()->Negate();
        return operand;
    }
    auto* minus = Guarded(operand, [&](QExpr*) { return new QNodeExpr(1, OperatorCode::kNegate); });
    if (operand == nullptr) return minus;
    return Guarded(minus, [&](QExpr* made) {
        made->AddOperand(operand);
        return made;
    });
}

// The comparison is the kind of child 2, a node without children, or NOT over one: then the
// quantified comparison stands under a NOT.
QExpr* Builder::Quantified(const ParseNode* node) {
    const ParseNode* comparison = ChildNode(node, 2);
    const bool negated = comparison != nullptr && comparison->kind == K::kNot;
    if (negated) comparison = ChildNode(comparison, 0);
    const OperatorCode compare =
        comparison != nullptr ? OperatorForKind(comparison->kind) : OperatorCode::kNone;
    QExpr* quantified = Guarded(
        new QQuantExpr(OperatorForKind(node->kind), compare), [&](QQuantExpr* made) -> QExpr* {
            if (!AddChild(made, node, 0) || !AddChild(made, node, 1)) {
                return made;
            }
            if (made->Operand(1)->op == OperatorCode::kSelect) {
                static_cast<QSelectExpr*>(made->Operand(1))->NestedRoot()->quantified = 1;
            }
            return made;
        });
    if (!negated) return quantified;
    QNodeExpr* no = nullptr;
    try {
        no = new QNodeExpr(1, OperatorCode::kNot);
    } catch (...) {
        delete quantified;
        throw;
    }
    return Guarded(no, [&](QNodeExpr* made) {
        made->AddOperand(quantified);
        return made;
    });
}

QExpr* Builder::Exists(const ParseNode* node) {
    return Guarded(new QExistsExpr, [&](QExistsExpr* made) -> QExpr* {
        if (!AddChild(made, node, 0)) return made;
        if (made->Operand(0)->op != OperatorCode::kSelect) return made;
        QRootTableExpr* root = static_cast<QSelectExpr*>(made->Operand(0))->NestedRoot();
        while (root->projection.Count() > 1) {
            auto* extra = static_cast<QProjector*>(root->projection.At(1));
            root->projection.Remove(extra);
            delete extra;
        }
        root->correlated = 1;
        return made;
    });
}

QExpr* Builder::NestedSelect(const ParseNode* node) {
    QStatement* nested = NewMemberStatement(statement_, &statement_->nested);
    nested->nextFieldId = static_cast<std::uint16_t>(1024 * (statement_->nested.Count() + 1));
    CompileMemberSelect(nested, node);
    nested->root->kind = TableExprKind::kInternal;
    return new QSelectExpr(nested->root);
}

QExpr* Builder::Parameter(const ParseNode* node) {
    QStatement* numbering = ParameterStatement(statement_);
    const QSavedString* name = node->kind == K::kVariable ? ChildString(node, 0) : nullptr;
    QText* text = name != nullptr ? new QText(name->length, name->chars) : nullptr;
    QVariable* variable = nullptr;
    try {
        variable = new QVariable(nullptr, numbering->nextParameterNumber, text);
    } catch (...) {
        delete text;
        throw;
    }
    delete text;
    auto* leaf = Guarded(variable, [&](QVariable*) { return new QVariableExpr(variable); });
    try {
        RegisterVariable(statement_, variable);
    } catch (...) {
        delete leaf;
        delete variable;
        throw;
    }
    ++numbering->nextParameterNumber;
    ++numbering->parameterCount;
    return leaf;
}

QExpr* Builder::Null() {
    auto* constant = new QConstant(statement_->root);
    constant->nullLiteral = 1;
    return QConstantExpr::Make(constant);
}

QExpr* Builder::Cast(const ParseNode* node) {
    FLDDesc target{};
    const auto* field = reinterpret_cast<const QFieldNode*>(node->children[0]);
    if (GetFldType(field, &target) == 0 || (target.type == FLD_BCD && target.units1 != 32)) {
        Refuse(statement_);
        return nullptr;
    }
    QScalar type(nullptr, nullptr, &target);
    type.TakeLogicalType();
    return Guarded(new QCastExpr(type, 1), [&](QCastExpr* made) -> QExpr* {
        AddChild(made, node, 1);
        return made;
    });
}

QExpr* Builder::Substring(const ParseNode* node) {
    return Guarded(new QFuncExpr(3, OperatorCode::kSubstring), [&](QFuncExpr* made) {
        return WithChildren(made, node, node->childCount > 2 ? 3 : 2);
    });
}

namespace {

// The mode a TRIM's side list holds: its whole-number literal.
TrimMode SideOf(const ParseNode* side) {
    const ParseNode* literal = ChildNode(side, 0);
    if (literal == nullptr || literal->valueType != kIntegerValue) return TrimMode::kNone;
    return static_cast<TrimMode>(literal->children[0]);
}

} // namespace

QExpr* Builder::Trim(const ParseNode* node) {
    return Guarded(new QFuncExpr(1, OperatorCode::kTrim), [&](QFuncExpr* made) -> QExpr* {
        if (node->childCount < 2) {
            AddChild(made, node, 0);
            return made;
        }
        const ParseNode* first = ChildNode(node, 0);
        const ParseNode* second = ChildNode(node, 1);
        if (first != nullptr && first->kind == K::kList) {
            made->trimMode = SideOf(second);
            if (AddChild(made, first, 0)) AddChild(made, first, 1);
        } else if (second != nullptr && second->kind == K::kList) {
            made->trimMode = SideOf(second);
            AddChild(made, node, 0);
        } else {
            made->trimMode = TrimMode::kBoth;
            if (AddChild(made, node, 0)) AddChild(made, node, 1);
        }
        return made;
    });
}

// The part is a whole-number literal: 1 YEAR to 6 SECOND give the parts 0 to 5; the time zone
// parts, which have no part, are refused like any part that is no literal.
QExpr* Builder::Extract(const ParseNode* node) {
    QExpr* part = Build(ChildNode(node, 0));
    if (part == nullptr) return nullptr;
    double value = 0;
    const bool constant = part->op == OperatorCode::kConstant;
    if (constant) {
        const QScalar& raw = static_cast<QConstantExpr*>(part)->Constant()->Value();
        std::memcpy(&value, raw.ValueAddress(), sizeof value);
    }
    delete part;
    const auto number = static_cast<std::int32_t>(value);
    if (!constant || number < 1 || number > 6) {
        Refuse(statement_);
        return nullptr;
    }
    return Guarded(new QExtractExpr(static_cast<ExtractPart>(number - 1)),
                   [&](QExtractExpr* made) -> QExpr* {
                       AddChild(made, node, 1);
                       return made;
                   });
}

QExpr* Builder::Aggregate(const ParseNode* node, OperatorCode op) {
    QRootTableExpr* root = statement_->root;
    if (op == OperatorCode::kCount) root->countFlag = 1;
    return Guarded(new QScopedExpr(op), [&](QScopedExpr* made) -> QExpr* {
        if (node->childCount == 0) {
            auto* input = static_cast<QTableExpr*>(root->inputs.At(0));
            if (input == nullptr || input->fields.Count() == 0) {
                Refuse(statement_);
                return made;
            }
            const auto* first = static_cast<QField*>(input->fields.At(0));
            QField* field = ResolveField(root, nullptr, input->name, first->name);
            if (field == nullptr) {
                Refuse(statement_);
                return made;
            }
            made->AddOperand(new QFieldExpr(field));
            made->countStar = 1;
            return made;
        }
        if (!AddChild(made, node, 0)) return made;
        std::uint16_t distinctCount = 0;
        std::uint16_t aggregateCount = 0;
        made->Operand(0)->CountAggregates(distinctCount, aggregateCount);
        if (aggregateCount != 0 || made->Operand(0)->referenced.Count() == 0) {
            Refuse(statement_);
            return made;
        }
        made->distinct = node->childCount == 2 ? 1 : 0;
        return made;
    });
}

QExpr* Builder::Column(const ParseNode* node) {
    std::uint32_t isTrue = 0;
    std::uint32_t literal = 0;
    QTableExpr* correlation = nullptr;
    QField* field = ResolveColumnReference(statement_, &isTrue, &literal, &correlation, node);
    if (literal != 0) {
        auto* constant = new QConstant(statement_->root);
        try {
            FLDDesc descriptor{};
            descriptor.type = FLD_BOOL;
            descriptor.units1 = 1;
            descriptor.length = 4;
            descriptor.nullOffset = 4;
            constant->valueBuffer = static_cast<std::uint8_t*>(AllocZeroed(8));
            std::memcpy(constant->valueBuffer, &isTrue, sizeof isTrue);
            constant->typed = new QScalar(nullptr, nullptr, &descriptor);
            constant->typed->recordCell = &constant->valueBuffer;
            constant->raw = new QScalar(*constant->typed);
        } catch (...) {
            delete constant;
            throw;
        }
        return QConstantExpr::Make(constant);
    }
    if (field == nullptr) return nullptr;
    if (correlation != nullptr) {
        QVariable* variable = nullptr;
        try {
            variable = new QVariable(&field->value, 0, nullptr);
        } catch (...) {
            delete field;
            throw;
        }
        const std::uint16_t fieldId = field->fieldId;
        delete field;
        auto* leaf = NewTaking<QCorrVarExpr>(variable, variable, fieldId);
        try {
            correlation->correlatedVariables.Append(leaf);
        } catch (...) {
            delete leaf;
            throw;
        }
        return leaf;
    }
    return new QFieldExpr(field);
}

QExpr* Builder::Literal(const ParseNode* node) {
    QConstant* constant = nullptr;
    if (node->valueType == kIntegerValue) {
        constant = new QConstant(static_cast<std::int32_t>(node->children[0]), statement_->root);
    } else {
        const auto* text = reinterpret_cast<const QSavedString*>(node->children[0]);
        constant = new QConstant(text->length, text->chars, statement_->root);
    }
    return QConstantExpr::Make(constant);
}

} // namespace

OperatorCode OperatorForKind(NodeKind kind) {
    // The rows by kind number, looked up for every node the builder meets.
    static constexpr auto kByKind = [] {
        constexpr std::uint32_t kCount = [] {
            std::uint32_t largest = 0;
            for (const KindOperator& row : kKindOperators) {
                largest = std::max(largest, static_cast<std::uint32_t>(row.kind));
            }
            return largest + 1;
        }();
        std::array<OperatorCode, kCount> table{};
        table.fill(OperatorCode::kNone);
        for (const KindOperator& row : kKindOperators) {
            table[static_cast<std::uint32_t>(row.kind)] = row.op;
        }
        return table;
    }();
    auto number = static_cast<std::uint32_t>(kind);
    return number < kByKind.size() ? kByKind[number] : OperatorCode::kNone;
}

QExpr* BuildExprTree(QStatement* statement, const ParseNode* node) {
    return Builder(statement).Build(node);
}

} // namespace sqlengine
