#include "qexecstream.h"

#include "qscalar.h"
#include "ulmex_abi.h"

namespace sqlengine {

QStepValue StepValueOf(const QScalar& value) {
    QStepValue place;
    place.offset = value.ValueOffset();
    place.nullOffset = value.NullOffset();
    place.length = value.ValueLength();
    place.recordCell = value.recordCell;
    place.owner = value.owner;
    const FLDDesc* descriptor = value.physical != nullptr ? value.physical : value.logical;
    place.fieldNumber = descriptor != nullptr ? descriptor->number : 0;
    return place;
}

QFieldExecElem::~QFieldExecElem() {
    if (translator != nullptr) DbiCloseFieldXlt(translator);
}

void RunExecStep(QFieldExecElem& step) {
    if (step.nullCheck != nullptr && step.nullCheck(step) != 0) return;
    step.eval(step);
}

} // namespace sqlengine
