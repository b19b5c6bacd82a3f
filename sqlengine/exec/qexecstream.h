// Exec streams: every expression that runs row by row (a predicate, a projected column, an
// assignment) is compiled once into a QExecStream, a flat list of QFieldExecElem steps in the
// post-order of its tree; each step reads one to three values through record cells and writes
// one, by an evaluation function chosen once when the step is built. Values are reached through
// record cells, never a record's address, so the owner of a cursor can switch record buffers
// under a compiled stream.
#pragma once

#include <cstdint>
#include <cstring>

#include "qalloc.h"
#include "qset.h"

namespace sqlengine {

class QExpr;
class QPattern;
class QScalar;
class QTableExpr;

// Where a step finds one of its values. A value without a NULL offset has no indicator.
struct QStepValue {
    std::uint16_t offset = 0;
    std::uint16_t nullOffset = 0;
    std::uint16_t length = 0;
    std::uint8_t** recordCell = nullptr;
    void* owner = nullptr;
    std::uint16_t fieldNumber = 0;

    std::uint8_t* Address() const { return *recordCell + offset; }
    bool Present() const { return recordCell != nullptr; }
    // Whether the value's indicator says NULL (-1).
    bool IsNull() const {
        if (nullOffset == 0) return false;
        std::int32_t indicator;
        std::memcpy(&indicator, *recordCell + nullOffset, sizeof indicator);
        return indicator == -1;
    }
    // Writes the indicator when the value has one.
    void SetIndicator(std::int32_t indicator) const {
        if (nullOffset != 0) std::memcpy(*recordCell + nullOffset, &indicator, sizeof indicator);
    }
};

// The place of a value reference, as a step keeps it.
QStepValue StepValueOf(const QScalar& value);

class QFieldExecElem : public QAllocated {
public:
    using EvalFunc = void (*)(QFieldExecElem& step);
    using NullCheck = int (*)(QFieldExecElem& step);

    QFieldExecElem() = default;
    // Closes the step's field translator and destroys its LIKE pattern.
    virtual ~QFieldExecElem();
    QFieldExecElem(const QFieldExecElem&) = delete;
    QFieldExecElem& operator=(const QFieldExecElem&) = delete;

    // Whether the step has a third operand (the three-argument SUBSTRING).
    virtual const QStepValue* Operand3() const { return nullptr; }

    EvalFunc eval = nullptr;
    NullCheck nullCheck = nullptr; // non-zero: the result is set, the evaluation skipped
    void* translator = nullptr;    // owned
    void* langDriver = nullptr;
    QStepValue operand1;
    QStepValue operand2;
    QStepValue result;
    QPattern* pattern = nullptr; // owned; a LIKE pattern, built on first use
    std::uint8_t escape = 0;
    std::uint32_t* dataLoss = nullptr;
};

// A step with a third operand.
class QFieldExecElem3 : public QFieldExecElem {
public:
    const QStepValue* Operand3() const override { return &operand3; }
    QStepValue operand3;
};

class QExecStream : public QAllocated {
public:
    // An empty stream of the owner (for its language driver and base cursor object); the BLOB
    // copy flag makes BLOB values move as their bytes.
    QExecStream(QTableExpr* owner, std::uint32_t blobCopy);
    // Destroys the steps, the data registers and the value buffers with their cells.
    ~QExecStream();
    QExecStream(const QExecStream&) = delete;
    QExecStream& operator=(const QExecStream&) = delete;

    // Appends a step that the stream then owns; the step is destroyed when it cannot be added.
    void Append(QFieldExecElem* step);
    // A new record cell holding the buffer's address; the stream owns both.
    std::uint8_t** AddValueBuffer(std::uint8_t* buffer);
    // Keeps a value reference made by a conversion until the stream is destroyed.
    void AddRegister(QScalar* value);
    // Runs every step in order: the 32-bit value of the result, 1 without one.
    std::int32_t Run();

    QTableExpr* owner;
    std::uint32_t blobCopy;
    QScalar* result = nullptr; // not owned

private:
    QSet steps_;        // of QFieldExecElem, owned
    QSet registers_;    // of QScalar, owned
    QSet valueBuffers_; // of record cells, owned with their buffers
};

// A list of streams, destroyed with the set.
class QExecStreamSet : public QAllocated {
public:
    explicit QExecStreamSet(QTableExpr* owner);
    ~QExecStreamSet();
    QExecStreamSet(const QExecStreamSet&) = delete;
    QExecStreamSet& operator=(const QExecStreamSet&) = delete;

    // Appends a stream that the set then owns.
    void Append(QExecStream* stream);
    // Runs the streams in order from the one given: 0 at the first one that answers 0, else 1.
    std::int32_t Run(std::uint16_t first = 0);
    // Runs every stream, for its effects.
    void RunAll();

    QTableExpr* owner;
    QSet* streams = nullptr;
};

// A new stream of the expression: its steps, and its result unless the result is discarded (a
// stream run for its effects). Raises 0x2501, and 0x2A04 for an expression it has no step for.
QExecStream* BuildExecStream(std::uint32_t blobCopy, QTableExpr* owner, bool discardResult,
                             QExpr* expression);

// Runs one step: the NULL pre-check, then the evaluation unless the pre-check answered.
inline void RunExecStep(QFieldExecElem& step) {
    if (step.nullCheck != nullptr && step.nullCheck(step) != 0) return;
    step.eval(step);
}

} // namespace sqlengine
