/*
 * Builds, frees, copies and inspects the expression trees of a statement. A node's op decides how
 * its children are read: as operand expressions for an operator node, or as the one object a leaf
 * stands for, so code tests op or IsLeaf before it casts a child. The destructor frees children by
 * the same rule. CollectByOperator is the walk shared by the subquery and equi-join tests, while
 * CloneExpr rebuilds a tree through AddOperand, which also carries the referenced tables from
 * operand to parent.
 */
#include "qexpr.h"

#include <cstring>

#include "qcodes.h"
#include "qerror.h"
#include "qtableexpr.h"
#include "qtitles.h"
#include "qtypes.h"

namespace sqlengine {

QExpr::QExpr(std::uint16_t nodeArity, OperatorCode code) : op(code), arity(nodeArity) {}

// Frees by op because children holds plain pointers: the default branch deletes them as QExpr,
// which would be wrong for the object in a leaf. A new leaf operator therefore needs a case here
// as well as in IsLeaf.
QExpr::~QExpr() {
    delete result;
    switch (op) {
    case OperatorCode::kField:
    case OperatorCode::kVariable:
    case OperatorCode::kSelect:
        break;
    case OperatorCode::kConstant:
        delete static_cast<QConstant*>(children.At(0));
        break;
    case OperatorCode::kCorrVar:
        delete static_cast<QVariable*>(children.At(0));
        break;
    default:
        for (std::uint16_t i = 0; i < children.Count(); ++i) delete Operand(i);
        break;
    }
}

// Takes over the operand at the call, so a caller must not delete it after a failure. Its
// referenced set is merged once, at this moment; tables that the operand gains later do not reach
// this node.
void QExpr::AddOperand(QExpr* operand) {
    try {
        children.Append(operand);
    } catch (...) {
        delete operand;
        throw;
    }
    referenced.Union(operand->referenced);
}

// A leaf owns the constant from here on, also when the leaf cannot be made.
QConstantExpr::QConstantExpr(QConstant* constant) : QLeafExpr(OperatorCode::kConstant) {
    children.Append(constant);
}

QConstantExpr* QConstantExpr::Make(QConstant* constant) {
    try {
        return new QConstantExpr(constant);
    } catch (...) {
        delete constant; // the leaf never held it
        throw;
    }
}

QFieldExpr::QFieldExpr(QField* field) : QLeafExpr(OperatorCode::kField) {
    children.Append(field);
    // A field without an owner adds no table, so nothing from it reaches the parents' referenced
    // sets.
    if (field->owner != nullptr) referenced.Append(field->owner);
}

QSelectExpr::QSelectExpr(QRootTableExpr* nestedRoot) : QLeafExpr(OperatorCode::kSelect) {
    children.Append(nestedRoot);
}

// Runs before the base destructor, while child 0 can still be read. The nested root belongs to the
// outer statement and must still exist here, because its cursor is looked up and closed.
QSelectExpr::~QSelectExpr() {
    FreeMem(valueBuffer);
    QRootTableExpr* root = NestedRoot();
    if (root != nullptr && root->cursor != nullptr) DbiCloseCursor(&root->cursor);
}

// A correlated-variable leaf owns its variable from here on, also when it cannot be made.
QVariableExpr::QVariableExpr(QVariable* variable, OperatorCode code) try : QLeafExpr(code) {
    children.Append(variable);
} catch (...) {
    // The handler of a constructor's function try block rethrows at its end, so the caller still
    // sees the exception. A plain parameter is left alone because the statement keeps it.
    if (code == OperatorCode::kCorrVar) delete variable;
}

QCorrVarExpr::QCorrVarExpr(QVariable* variable, std::uint16_t fieldId)
    : QVariableExpr(variable, OperatorCode::kCorrVar), outerFieldId(fieldId) {}

QCastExpr::QCastExpr(const QScalar& target, std::uint32_t castIsExplicit)
    : QNodeExpr(1, OperatorCode::kCast), isExplicit(castIsExplicit) {
    // Set before any typing, since the target is already known; ToPhysicalType and CloneExpr
    // dereference a cast's result without a null test.
    result = new QScalar(target);
}

// The cast comes back without its operand: the caller owns it and still has to call AddOperand.
QCastExpr* QCastExpr::ToPhysicalType(const QScalar& value) {
    auto* cast = new QCastExpr(value, 0);
    cast->result->TakePhysicalType();
    return cast;
}

void QExpr::CountAggregates(std::uint16_t&, std::uint16_t&) {}

void QNodeExpr::CountAggregates(std::uint16_t& distinctCount, std::uint16_t& aggregateCount) {
    for (std::uint16_t i = 0; i < children.Count(); ++i) {
        Operand(i)->CountAggregates(distinctCount, aggregateCount);
    }
}

// Adds to the counters without resetting them, so the caller sets their start values. From zero,
// COUNT(x) + SUM(DISTINCT y) ends with aggregateCount 2 and distinctCount 1.
void QScopedExpr::CountAggregates(std::uint16_t& distinctCount, std::uint16_t& aggregateCount) {
    ++aggregateCount;
    if (distinct != 0) ++distinctCount;
    QNodeExpr::CountAggregates(distinctCount, aggregateCount);
}

namespace {

// Matches by kind, not by pointer. An owner of inputA's kind is tested first, so inputA wins when
// both inputs have the same kind. A value without an owner, one already on the joined expression
// and one of a third kind stay as they are.
void RebindOwner(QScalar* value, QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA) {
    if (value == nullptr || value->owner == nullptr || value->owner == joined) return;
    if (value->owner->kind == inputA->kind) {
        value->owner = inputA;
    } else if (value->owner->kind == inputB->kind) {
        value->owner = inputB;
    }
}

} // namespace

void QExpr::RebindValueOwner(QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA) {
    RebindOwner(result, joined, inputB, inputA);
}

void QConstantExpr::RebindValueOwner(QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA) {
    RebindOwner(Constant()->typed, joined, inputB, inputA);
}

// Ignores the inputs: the value goes back to the table expression that owns the field, which
// undoes an earlier rebinding of the value.
void QFieldExpr::RebindValueOwner(QTableExpr*, QTableExpr*, QTableExpr*) {
    QField* field = Field();
    field->value.owner = field->owner;
}

void QVariableExpr::RebindValueOwner(QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA) {
    RebindOwner(Variable()->value, joined, inputB, inputA);
}

// Goes on into the operand, unlike the base method, so that the value being converted moves along
// with the cast's result.
void QCastExpr::RebindValueOwner(QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA) {
    RebindOwner(result, joined, inputB, inputA);
    Operand(0)->RebindValueOwner(joined, inputB, inputA);
}

void ReplaceField(QExpr* tree, QField* newField, QField* oldField) {
    if (tree->op == OperatorCode::kField) {
        if (static_cast<QFieldExpr*>(tree)->Field() == oldField) {
            // The leaf stays and just its child is swapped, so pointers to the leaf remain valid.
            tree->children.ReplaceItem(newField, oldField);
        }
        return;
    }
    // Operand would cast a leaf's constant, variable or nested root to QExpr, so the walk has to
    // stop before the loop.
    if (tree->IsLeaf()) return;
    for (std::uint16_t i = 0; i < tree->children.Count(); ++i) {
        ReplaceField(tree->Operand(i), newField, oldField);
    }
}

// Walks the operands of a node in place: only operator nodes are walked into.
void CollectByOperator(const QExpr* tree, OperatorCode op, QSet& list) {
    // A match ends the walk on its branch. For kAnd, the tree (a AND b) AND c yields its first
    // child, a AND b, and the inner AND is not searched.
    if (tree->op == op) {
        // What the list holds depends on op, and callers cast accordingly: OwnerCount reads QField
        // items, HasCorrelatedSubquery reads QSelectExpr leaves.
        list.Append(op == OperatorCode::kSelect ? const_cast<QExpr*>(tree) : tree->children.At(0));
        return;
    }
    if (tree->IsLeaf()) return;
    for (std::uint16_t i = 0; i < tree->children.Count(); ++i) {
        const QExpr* operand = tree->Operand(i);
        if (operand->op == op || !operand->IsLeaf()) CollectByOperator(operand, op, list);
    }
}

int HasSubquery(QExpr* tree) {
    QSet found;
    CollectByOperator(tree, OperatorCode::kSelect, found);
    return found.Count() > 0 ? 1 : 0;
}

int HasCorrelatedSubquery(QExpr* tree) {
    QSet found;
    CollectByOperator(tree, OperatorCode::kSelect, found);
    for (std::uint16_t i = 0; i < found.Count(); ++i) {
        if (static_cast<QSelectExpr*>(found.At(i))->NestedRoot()->correlated != 0) return 1;
    }
    return 0;
}

namespace {

bool IsBinaryCopied(OperatorCode op) {
    switch (op) {
    case OperatorCode::kAdd:
    case OperatorCode::kAnd:
    case OperatorCode::kDivide:
    case OperatorCode::kEq:
    case OperatorCode::kGe:
    case OperatorCode::kGt:
    case OperatorCode::kLe:
    case OperatorCode::kLike:
    case OperatorCode::kLt:
    case OperatorCode::kMultiply:
    case OperatorCode::kOr:
    case OperatorCode::kSubtract:
        return true;
    default:
        return false;
    }
}

QExpr* CloneConstant(const QConstantExpr* leaf) {
    const QConstant* source = leaf->Constant();
    auto* constant = new QConstant(source->owner);
    // The leaf is made before the constant is filled, so from here on deleting copy also frees the
    // constant with whatever it has received so far.
    auto* copy = QConstantExpr::Make(constant);
    try {
        const QScalar& value = source->Value();
        constant->kind = source->kind;
        constant->integer = source->integer;
        constant->textLength = source->textLength;
        constant->nullLiteral = source->nullLiteral;
        constant->typed = new QScalar(value);
        constant->valueBuffer = constant->typed->AllocValue(false);
        std::memcpy(constant->valueBuffer, value.ValueAddress(), value.ValueLength());
        // The cell is the address of the constant's buffer pointer, not of the bytes, so it is
        // valid as long as the constant lives. It is set before raw is made from typed.
        constant->typed->recordCell = &constant->valueBuffer;
        constant->raw = new QScalar(*constant->typed);
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

} // namespace

// A cast keeps its target type: a filter over a computed column compares the cast value.
QExpr* CloneExpr(const QExpr* tree) {
    const OperatorCode op = tree->op;
    if (IsBinaryCopied(op) || op == OperatorCode::kNot) {
        auto* copy = new QNodeExpr(tree->arity, op);
        try {
            // The cast needs the operators accepted above to be plain QNodeExpr nodes; an operator
            // whose class has more fields would lose them in the copy.
            copy->escape = static_cast<const QNodeExpr*>(tree)->escape;
            for (std::uint16_t i = 0; i < tree->children.Count(); ++i) {
                // AddOperand frees an operand it cannot add, and those already added belong to
                // copy, so the handler has one object to delete.
                copy->AddOperand(CloneExpr(tree->Operand(i)));
            }
        } catch (...) {
            delete copy;
            throw;
        }
        return copy;
    }
    switch (op) {
    case OperatorCode::kConstant:
        return CloneConstant(static_cast<const QConstantExpr*>(tree));
    case OperatorCode::kField:
        return new QFieldExpr(static_cast<const QFieldExpr*>(tree)->Field());
    case OperatorCode::kCast: {
        const auto* cast = static_cast<const QCastExpr*>(tree);
        auto* copy = new QCastExpr(*cast->result, cast->isExplicit);
        try {
            copy->AddOperand(CloneExpr(cast->Operand(0)));
        } catch (...) {
            delete copy;
            throw;
        }
        return copy;
    }
    default:
        // Parameters, nested SELECTs, functions and aggregates are among those that end here. One
        // deep in a tree makes the whole copy fail, and the handlers above free the finished
        // parts.
        Raise(DBIERR_NOTSUPPORTED);
    }
}

void ColumnTitleText(const QExpr* expression, char* title) {
    char rendered[kTitleSize] = {};
    RenderColumnTitle(expression, rendered);
    const char* start = rendered;
    while (*start == ' ') ++start;
    // A rendered "  A+B" becomes "A+B", and blanks alone become "F". Skipping blanks can only
    // shorten the text, so kTitleSize bytes are enough for the copy.
    std::strcpy(title, *start != '\0' ? start : "F");
}

int IsFieldEqField(const QExpr* expression) {
    return expression->op == OperatorCode::kEq && expression->arity == 2 &&
                   expression->Operand(0)->op == OperatorCode::kField &&
                   expression->Operand(1)->op == OperatorCode::kField
               ? 1
               : 0;
}

namespace {

// A correlated value does not count, so a comparison of a field with a kCorrVar leaf answers 0 in
// ComparesFieldWithValue.
bool IsValueLeaf(const QExpr* expression) {
    return expression->op == OperatorCode::kConstant || expression->op == OperatorCode::kVariable;
}

// The table expressions that own the field leaves of a tree.
int OwnerCount(const QExpr* tree) {
    // AddUnique counts a table once however many of its fields appear: T.a + T.b gives 1, T.a +
    // U.b gives 2, and an operand made of constants gives 0. Fields inside a nested SELECT are not
    // reached.
    QSet found;
    CollectByOperator(tree, OperatorCode::kField, found);
    QSet owners;
    for (std::uint16_t i = 0; i < found.Count(); ++i) {
        owners.AddUnique(static_cast<QField*>(found.At(i))->owner);
    }
    return owners.Count();
}

} // namespace

int ComparesFieldWithValue(const QExpr* expression) {
    // These tests guard the Operand calls below: arity is the declared count, while children may
    // still hold fewer. The operator itself is not tested, so IsFieldEqValue adds that check.
    if (expression->arity != 2 || expression->IsLeaf() || expression->children.Count() < 2) {
        return 0;
    }
    const QExpr* left = expression->Operand(0);
    const QExpr* right = expression->Operand(1);
    return (left->op == OperatorCode::kField && IsValueLeaf(right)) ||
                   (right->op == OperatorCode::kField && IsValueLeaf(left))
               ? 1
               : 0;
}

int IsFieldEqValue(const QExpr* expression) {
    return expression->op == OperatorCode::kEq && ComparesFieldWithValue(expression) ? 1 : 0;
}

int IsEquiJoinPred(const QExpr* expression) {
    if (expression->op != OperatorCode::kEq || expression->arity != 2) return 0;
    // T.a + 1 = U.b passes with one owner on each side, while T.a = 5 fails because the constant
    // has none. The two owners are not compared with each other, so T.a = T.b passes too.
    return OwnerCount(expression->Operand(0)) == 1 && OwnerCount(expression->Operand(1)) == 1 ? 1
                                                                                              : 0;
}

} // namespace sqlengine
