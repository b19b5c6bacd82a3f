// Exec steps: a QFieldExecElem reads one, two or three values through record cells and writes
// one value, by an evaluation function chosen once when the step is built. Values are reached
// through the record cell, never a record's address, so a record buffer can change under a step.
#pragma once

#include <cstdint>

#include "qalloc.h"

namespace sqlengine {

class QScalar;

// Where a step finds one of its values.
struct QStepValue {
    std::uint16_t offset = 0;
    std::uint16_t nullOffset = 0;
    std::uint16_t length = 0;
    std::uint8_t** recordCell = nullptr;
    void* owner = nullptr;
    std::uint16_t fieldNumber = 0;

    std::uint8_t* Address() const { return *recordCell + offset; }
};

// The place of a value reference, as a step keeps it.
QStepValue StepValueOf(const QScalar& value);

class QFieldExecElem : public QAllocated {
public:
    using EvalFunc = void (*)(QFieldExecElem& step);
    using NullCheck = int (*)(QFieldExecElem& step);

    QFieldExecElem() = default;
    // Closes the step's field translator.
    virtual ~QFieldExecElem();
    QFieldExecElem(const QFieldExecElem&) = delete;
    QFieldExecElem& operator=(const QFieldExecElem&) = delete;

    EvalFunc eval = nullptr;
    NullCheck nullCheck = nullptr; // non-zero: the result is set, the evaluation skipped
    void* translator = nullptr;    // owned
    void* langDriver = nullptr;
    QStepValue operand1;
    QStepValue operand2;
    QStepValue result;
    std::uint32_t* dataLoss = nullptr;
};

// Runs one step: the NULL pre-check, then the evaluation unless the pre-check answered.
void RunExecStep(QFieldExecElem& step);

} // namespace sqlengine
