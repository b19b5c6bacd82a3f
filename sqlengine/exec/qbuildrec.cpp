// How each expression class compiles itself into the steps of an exec stream: the children's
// steps first, then the node's own, so that every operand is computed before the step that reads
// it. Operands are read where they lie (fields in their records, constants in their buffers);
// results of operators get value buffers of their own.
#include "qcodes.h"
#include "qconvert.h"
#include "qerror.h"
#include "qeval.h"
#include "qexecstream.h"
#include "qexpr.h"
#include "qsystem.h"
#include "qtableexpr.h"

namespace sqlengine {

namespace {

using O = OperatorCode;

// Includes the two memo codes, so IS NULL on a memo operand also takes the BLOB route in
// AppendOperatorStep.
bool IsBlobLogical(std::uint32_t type) {
    return type == FLD_BLOB || type == kTypeMemo || type == kTypeFormattedMemo;
}

// The memo codes of the first two drivers' physical types.
std::uint32_t MemoReading(std::uint32_t type) {
    // A code outside these three, a logical one included, comes back unchanged, so the caller can
    // pass whatever type it settled on.
    if (type == 0x106 || type == 0x203) return kTypeMemo;
    if (type == 0x108) return kTypeFormattedMemo;
    return type;
}

// Gives a result a value buffer of its own, registered with the stream.
void OwnBuffer(QScalar* result, QExecStream& stream) {
    // The result reaches its bytes through the cell that the stream returns, so this has to run
    // before StepValueOf captures the result for a step.
    result->recordCell = stream.AddValueBuffer(result->AllocValue(false));
}

// A nonzero physical scale wins over the logical one. A value with neither descriptor counts as
// scale 0.
std::int16_t ScaleOf(const QScalar& value) {
    if (value.physical != nullptr && value.physical->units2 != 0) return value.physical->units2;
    return value.logical != nullptr ? value.logical->units2 : 0;
}

// A translator from FLOAT into a BCD of 32 digits and the given scale, or null.
void* OpenBcdResultTranslator(std::int16_t scale) {
    FLDDesc from{};
    from.type = FLD_FLOAT;
    from.length = 8;
    from.units1 = 1;
    FLDDesc to{};
    to.type = FLD_BCD;
    to.length = sizeof(BcdValue);
    to.units1 = 32;
    to.units2 = scale;
    void* translator = nullptr;
    if (DbiOpenFieldXlt(nullptr, nullptr, &from, nullptr, nullptr, &to, nullptr, &translator) !=
        DBIERR_NONE) {
        return nullptr;
    }
    return translator;
}

// Appends a finished step, its language driver that of the stream's owner.
void AppendStep(QFieldExecElem* step, QExecStream& stream) {
    // A stream without an owner gives the step a null language driver.
    step->langDriver = stream.owner != nullptr ? stream.owner->langDriver : nullptr;
    stream.Append(step);
}

} // namespace

// Finds a step function for the operand types by trying ever wider readings: the types as they
// are, then the first operand as its logical type, then the second, then a type both can share.
// Conversions go into the stream as they are made, ahead of the operator's own step, and stay in
// use for the later tries. A null second operand means a unary operator and counts as type 0.
void AppendOperatorStep(const QNodeExpr& node, QScalar& result, QScalar* first, QScalar* second,
                        QExecStream& stream) {
    const OperatorCode op = node.op;
    QTableExpr* owner = stream.owner;
    std::uint32_t t1 = first->TypeCode();
    std::uint32_t t2 = second != nullptr ? second->TypeCode() : 0;
    // Captures t1 and t2 by reference, so each call looks up the types as the latest conversion
    // left them.
    auto evalFor = [&] { return node.GetEvalFunc(0, t2, t1, owner); };
    StepFunc eval = nullptr;
    if (op == O::kIsNull && IsBlobLogical(first->LogicalType())) {
        eval = BlobIsNullStep;
    } else {
        eval = evalFor();
    }
    // For a stored value the next wider type is its logical type. ConvertValue may hand back the
    // same scalar, as it does for BLOBs, so its return value has to replace the operand.
    if (eval == nullptr && IsPhysicalType(t1)) {
        t1 = NextWiderType(*first);
        if (t1 != first->TypeCode()) first = ConvertValue(t1, first, stream);
        eval = evalFor();
    }
    if (eval == nullptr && second != nullptr && IsPhysicalType(t2)) {
        t2 = NextWiderType(*second);
        if (t2 != second->TypeCode()) second = ConvertValue(t2, second, stream);
        eval = evalFor();
    }
    if (eval == nullptr) {
        const OperatorClass opClass = ClassOf(op);
        const bool numericPair = second != nullptr && t1 != t2 &&
                                 TypeClassOf(t1) == TypeClass::kNumeric &&
                                 TypeClassOf(t2) == TypeClass::kNumeric;
        if (opClass == OperatorClass::kComparison ||
            (opClass == OperatorClass::kArithmetic && numericPair)) {
            // INT16 against FLOAT meets at FLOAT. INT32 against BCD has no common type, since
            // neither widens to the other, so the result is 0 and both go to their widest type,
            // FLOAT.
            t1 = t2 = CommonType(second, *first);
            if (t1 == 0) {
                t1 = WidestType(*first);
                if (second != nullptr) t2 = WidestType(*second);
            }
            t1 = MemoReading(t1);
            if (second == nullptr) t2 = 0;
        } else if (opClass == OperatorClass::kArithmetic && second != nullptr) {
            // In date arithmetic just the number is widened: DATE with INT16 becomes DATE with
            // FLOAT, and the date keeps its type.
            const TypeClass c1 = TypeClassOf(t1);
            const TypeClass c2 = TypeClassOf(t2);
            if (c1 == TypeClass::kDateTime && c2 == TypeClass::kNumeric) t2 = WidestType(*second);
            if (c1 == TypeClass::kNumeric && c2 == TypeClass::kDateTime) t1 = WidestType(*first);
        }
        if (t1 != first->TypeCode()) first = ConvertValue(t1, first, stream);
        if (second != nullptr && t2 != second->TypeCode()) {
            second = ConvertValue(t2, second, stream);
        }
        eval = evalFor();
    }
    if (eval == nullptr) System()->InternalError("QNodeExpr::BuildRecExec");
    // StepValueOf runs on the operands as converted above, so the step reads the conversion
    // registers and not the original values.
    auto* step = new QFieldExecElem;
    step->eval = eval;
    step->result = StepValueOf(result);
    step->operand1 = StepValueOf(*first);
    if (second != nullptr) step->operand2 = StepValueOf(*second);
    step->nullCheck = SelectNullCheck(node);
    // These two functions get the stream's table expression as the operand's owner, whatever
    // StepValueOf put there.
    if (eval == BlobIsNullStep || eval == MemoLikeStep) step->operand1.owner = owner;
    if (op == O::kLike) step->escape = node.escape;
    // The scale is read after the conversions, from the second operand if there is one. With scale
    // 0 no translator is opened.
    if (t1 == FLD_BCD || t2 == FLD_BCD) {
        const std::int16_t scale = second != nullptr ? ScaleOf(*second) : ScaleOf(*first);
        if (scale != 0) step->translator = OpenBcdResultTranslator(scale);
    }
    // These operators run without a null check, so their step functions meet null operands
    // themselves. IS NULL has a real answer for a null operand, which a check in front of it would
    // pre-empt.
    if (op == O::kIsNull || op == O::kNot || (op == O::kAdd && t1 == FLD_ZSTRING)) {
        step->nullCheck = nullptr;
    }
    AppendStep(step, stream);
}

// By default an expression adds no step and its result scalar is read directly.
QScalar* QExpr::BuildRecExec(QExecStream&) {
    return result;
}

// The types run from the third operand back to the first. Operators take at most two, so the third
// is ignored here.
StepFunc QExpr::GetEvalFunc(std::uint32_t, std::uint32_t t2, std::uint32_t t1,
                            const QTableExpr* owner) const {
    return SelectOperatorStep(*this, t2, t1, owner);
}

StepFunc QFuncExpr::GetEvalFunc(std::uint32_t t3, std::uint32_t t2, std::uint32_t t1,
                                const QTableExpr* owner) const {
    return SelectFunctionStep(*this, t3, t2, t1, owner);
}

// The typed form is preferred; the raw one serves when no typed form was made.
QScalar* QConstantExpr::BuildRecExec(QExecStream&) {
    QConstant* constant = Constant();
    return constant->typed != nullptr ? constant->typed : constant->raw;
}

QScalar* QFieldExpr::BuildRecExec(QExecStream&) {
    return &Field()->value;
}

// The variable must have its value before compilation. It is switched to its logical type so that
// later steps are chosen for that type.
QScalar* QVariableExpr::BuildRecExec(QExecStream&) {
    QScalar* value = Variable()->value;
    if (value == nullptr) System()->InternalError("QVariableExpr::BuildRecExec");
    value->TakeLogicalType();
    return value;
}

// An aggregate reads the accumulator that grouping feeds; outside grouping there is none.
QScalar* QScopedExpr::BuildRecExec(QExecStream&) {
    if (accumulator == nullptr) Raise(DBIERR_NOTSUPPORTED);
    return accumulator;
}

// Compiles depth first: for (a + b) * c the step of a + b is appended before the multiplication
// that reads its buffer. A node with one child passes a null second operand, which
// AppendOperatorStep treats as unary.
QScalar* QNodeExpr::BuildRecExec(QExecStream& stream) {
    result->TakeLogicalType();
    QScalar* first = Operand(0)->BuildRecExec(stream);
    OwnBuffer(result, stream);
    QScalar* second = children.Count() > 1 ? Operand(1)->BuildRecExec(stream) : nullptr;
    AppendOperatorStep(*this, *result, first, second, stream);
    return result;
}

// Compiles up to three operands and needs at least one, since the first is read unconditionally.
// Unused type slots stay 0 for the lookup.
QScalar* QFuncExpr::BuildRecExec(QExecStream& stream) {
    QTableExpr* owner = stream.owner;
    result->TakeLogicalType();
    const std::uint16_t count = children.Count() < 3 ? children.Count() : 3;
    QScalar* operands[3] = {};
    std::uint32_t types[3] = {};
    for (std::uint16_t i = 0; i < count; ++i) {
        operands[i] = Operand(i)->BuildRecExec(stream);
        types[i] = operands[i]->TypeCode();
    }
    OwnBuffer(result, stream);
    StepFunc eval = GetEvalFunc(types[2], types[1], types[0], owner);
    // Unlike operators, a function has one fallback, with every operand at its widest type at
    // once: INT16 goes to FLOAT and DATE to TIMESTAMP.
    if (eval == nullptr) {
        for (std::uint16_t i = 0; i < count; ++i) {
            types[i] = WidestType(*operands[i]);
            if (types[i] != operands[i]->TypeCode()) {
                operands[i] = ConvertValue(types[i], operands[i], stream);
            }
        }
        eval = GetEvalFunc(types[2], types[1], types[0], owner);
    }
    if (eval == nullptr) System()->InternalError("QFuncExpr::BuildRecExec");
    // The larger element is allocated just for three operands, because the third operand has no
    // place in the plain one.
    QFieldExecElem* step = nullptr;
    if (count == 3) {
        auto* three = new QFieldExecElem3;
        three->operand3 = StepValueOf(*operands[2]);
        step = three;
    } else {
        step = new QFieldExecElem;
    }
    step->eval = eval;
    step->result = StepValueOf(*result);
    step->operand1 = StepValueOf(*operands[0]);
    if (count > 1) step->operand2 = StepValueOf(*operands[1]);
    step->nullCheck = op == O::kIsNull ? nullptr : SelectNullCheck(*this);
    AppendStep(step, stream);
    return result;
}

QScalar* QExtractExpr::BuildRecExec(QExecStream& stream) {
    result->TakeLogicalType();
    QScalar* argument = Operand(0)->BuildRecExec(stream);
    // A stored argument is converted first, so the extract step is chosen by logical type and not
    // by a driver's code.
    if (IsPhysicalType(argument->typeCode)) {
        argument = ConvertValue(argument->LogicalType(), argument, stream);
    }
    OwnBuffer(result, stream);
    StepFunc eval = SelectExtractStep(argument->TypeCode(), part);
    if (eval == nullptr) System()->InternalError("QExtractExpr::BuildRecExec");
    auto* step = new QFieldExecElem;
    step->eval = eval;
    step->result = StepValueOf(*result);
    step->operand1 = StepValueOf(*argument);
    step->nullCheck = SelectNullCheck(*this);
    AppendStep(step, stream);
    return result;
}

// A cast writes into an answer's record when the projection bound it there, else into a value
// buffer of its own.
QScalar* QCastExpr::BuildRecExec(QExecStream& stream) {
    QScalar* operand = Operand(0)->BuildRecExec(stream);
    if (writesInPlace == 0) OwnBuffer(result, stream);
    // The step keeps the address of this expression's dataLoss, so the expression must outlive the
    // stream. Passing it also makes a translated value that loses data come out null.
    BuildTranslateStep(&dataLoss, *result, *operand, stream);
    return result;
}

// Operand 0 is the source and operand 1 the target, whose own storage is written. No loss cell is
// passed, so a lossy translation is not turned into null. The null return means the assignment has
// no value for a parent to read.
QScalar* QAssignExpr::BuildRecExec(QExecStream& stream) {
    QScalar* value = Operand(0)->BuildRecExec(stream);
    QScalar* target = Operand(1)->BuildRecExec(stream);
    BuildTranslateStep(nullptr, *target, *value, stream);
    return nullptr;
}

} // namespace sqlengine
