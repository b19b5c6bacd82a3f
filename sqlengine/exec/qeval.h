// Evaluation steps and their selection: which evaluation function and which NULL pre-check an
// operator, function or EXTRACT step gets for the types of its operands, and what the logical,
// comparison, arithmetic, string, date-time and LIKE steps compute.
#pragma once

#include <cstdint>
#include <cstring>

#include "qexecstream.h"
#include "qexpr.h"

namespace sqlengine {

class QTableExpr;

using EvalFunc = QFieldExecElem::EvalFunc;
using NullCheck = QFieldExecElem::NullCheck;

// Whether the expression's language driver collates: its name differs, ignoring case, from
// both "ascii" and "kx437us0"; without an expression it does not.
bool IsCollating(const QTableExpr* owner);

// The general selection of an operator node's step by its operator and the logical types of
// its operands (t2 0 without a second operand); null when there is none.
EvalFunc SelectOperatorStep(const QExpr& node, std::uint32_t t2, std::uint32_t t1,
                            const QTableExpr* owner);
// The step of a function node (TRIM, LOWER, UPPER, SUBSTRING); null when there is none.
EvalFunc SelectFunctionStep(const QFuncExpr& node, std::uint32_t t3, std::uint32_t t2,
                            std::uint32_t t1, const QTableExpr* owner);
// The EXTRACT step for an argument type and a part; null for a part the type has not.
EvalFunc SelectExtractStep(std::uint32_t type, ExtractPart part);
// The collated comparison of strings for EQ, NE, LT, LE, GT and GE; null for another operator.
EvalFunc SelectCollatedCompare(OperatorCode op);
// The NULL pre-check of a node's step: none for IS NULL, the comparison check (the group-break
// check for an inequality that treats NULLs as equal) for comparisons, else by the node's
// operand count.
NullCheck SelectNullCheck(const QExpr& node);

// Appends the step of the node's operator over operands already built (second null for a
// unary one), writing into the result: the operand types widened or brought to a common type
// until a step exists, the NULL pre-check by the node. Raises 0x2A04 when no step fits, 0x2501.
void AppendOperatorStep(const QNodeExpr& node, QScalar& result, QScalar* first, QScalar* second,
                        QExecStream& stream);

// The steps that the builders name.
void BlobIsNullStep(QFieldExecElem& step);
void MemoLikeStep(QFieldExecElem& step);
void ConcatenateStep(QFieldExecElem& step);

// The pre-checks.
int OneOperandCheck(QFieldExecElem& step);
int TwoOperandCheck(QFieldExecElem& step);
int ComparisonCheck(QFieldExecElem& step);
int GroupBreakCheck(QFieldExecElem& step);

// Values as the steps read and write them, whatever their alignment in a record.
template <class T> T ValueAs(const QStepValue& value) {
    T read;
    std::memcpy(&read, value.Address(), sizeof read);
    return read;
}
template <class T> void StoreValue(const QStepValue& value, T written) {
    std::memcpy(value.Address(), &written, sizeof written);
}
// A BCD value as a FLOAT, by the system's translator.
double BcdAsFloat(const QStepValue& value);
// A double truncated toward zero into 32 bits; values beyond the range end at its limits.
std::int32_t TruncateToInt32(double value);

} // namespace sqlengine
