// Aggregates (COUNT, SUM, AVG, MIN, MAX): each aggregate node of a grouped statement becomes a
// QAggExecElem, an accumulator that grouping initialises at the start of a group, feeds with
// every row of it and finishes at its end; the node's value then reads the accumulator in place.
// Sums and averages accumulate in 64-bit floating point whatever the argument's type.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qexecstream.h"

namespace sqlengine {

class QDistinctValues;
class QExpr;
class QScalar;
class QScopedExpr;
class QSet;
class QTableExpr;

class QAggExecElem : public QAllocated {
public:
    using Func = void (*)(QAggExecElem& element);

    // An accumulator of the node's result type whose functions suit the node's operator and
    // the argument's logical type (null for COUNT(*)); the node reads the accumulator from now
    // on. Raises 0x2A04 for an argument type that has no functions, 0x2501.
    QAggExecElem(QScopedExpr& node, QScalar* argument, QTableExpr* owner);
    // Frees the accumulator and the DISTINCT values; the node no longer reads them.
    ~QAggExecElem();
    QAggExecElem(const QAggExecElem&) = delete;
    QAggExecElem& operator=(const QAggExecElem&) = delete;

    // The start of a group: no rows, an accumulator as init leaves it.
    void Begin();
    // Feeds the current row: a NULL argument is skipped (COUNT(*) counts every row), and so is
    // a value a DISTINCT aggregate has already seen.
    void Feed();
    // The end of a group: the accumulator holds the aggregate's value or NULL.
    void Finish();

    Func init = nullptr;
    Func step = nullptr;
    Func final = nullptr;
    QStepValue argument; // empty for COUNT(*)
    QStepValue accumulator;
    std::uint16_t argumentType = 0; // logical
    double auxiliarySum = 0;        // AVG of DATE and TIME
    std::uint32_t rowCount = 0;
    std::uint32_t countStar = 0;
    QTableExpr* owner = nullptr;
    // A physical argument read from the input record and the logical value it is converted
    // into once per row, which other aggregates of the same argument share.
    const QScalar* physicalSource = nullptr;
    QScalar* converted = nullptr;

private:
    QScopedExpr& node_;
    QScalar* value_ = nullptr; // owned; the accumulator as the node reads it
    std::uint8_t* buffer_ = nullptr;
    QDistinctValues* distinct_ = nullptr; // owned; DISTINCT SUM, AVG and COUNT
};

// Makes an element for every aggregate of the tree (not below a nested SELECT) and appends it
// to the elements; an argument other than a field is computed by steps appended to the own
// stream, which the caller runs before feeding each row, and a physical one converted there
// once for all the elements that read it. Raises 0x2A04, 0x2501.
void BuildAggElems(QExpr* tree, QSet& elements, QExecStream& own, QTableExpr* owner);
// Destroys the elements of the set and empties it.
void DeleteAggElems(QSet& elements);

} // namespace sqlengine
