/*
 * Holds compiled expressions as flat lists of steps and runs them once per record. BuildExecStream
 * has the expression append its steps to a new stream, and Run then executes them in that order,
 * since later steps may read what earlier ones wrote. A set chains streams as a conjunction
 * through Run, or runs them all for their effects through RunAll. Streams and sets take ownership
 * of what is added, even when adding fails.
 */
#include "qexecstream.h"

#include "qexpr.h"
#include "qpattern.h"
#include "qscalar.h"
#include "ulmex_abi.h"

namespace sqlengine {

// Offsets are copied, so layout changes made after the step is built do not reach it. The cell
// pointer is copied too, not the record address, so a buffer swapped in the cell is seen at the
// next run.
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
    delete pattern;
}

QExecStream::QExecStream(QTableExpr* owner, std::uint32_t blobCopy)
    : owner(owner), blobCopy(blobCopy) {}

QExecStream::~QExecStream() {
    for (std::uint16_t i = 0; i < steps_.Count(); ++i) {
        delete static_cast<QFieldExecElem*>(steps_.At(i));
    }
    for (std::uint16_t i = 0; i < registers_.Count(); ++i) {
        delete static_cast<QScalar*>(registers_.At(i));
    }
    for (std::uint16_t i = 0; i < valueBuffers_.Count(); ++i) {
        auto** cell = static_cast<std::uint8_t**>(valueBuffers_.At(i));
        // The buffer is reached through its cell, so it must be freed first.
        FreeMem(*cell);
        FreeMem(cell);
    }
}

void QExecStream::Append(QFieldExecElem* step) {
    try {
        steps_.Append(step);
    } catch (...) {
        delete step;
        throw;
    }
}

// The caller gives up the buffer at the call: on failure it is freed here and must not be freed
// again.
std::uint8_t** QExecStream::AddValueBuffer(std::uint8_t* buffer) {
    std::uint8_t** cell = nullptr;
    try {
        cell = static_cast<std::uint8_t**>(AllocZeroed(sizeof(std::uint8_t*)));
        *cell = buffer;
        valueBuffers_.Append(cell);
    } catch (...) {
        FreeMem(cell);
        FreeMem(buffer);
        throw;
    }
    return cell;
}

void QExecStream::AddRegister(QScalar* value) {
    try {
        registers_.Append(value);
    } catch (...) {
        delete value;
        throw;
    }
}

std::int32_t QExecStream::Run() {
    const std::uint16_t count = steps_.Count();
    for (std::uint16_t i = 0; i < count; ++i) {
        RunExecStep(*static_cast<QFieldExecElem*>(steps_.At(i)));
    }
    // A stream without a result answers 1, so it never stops QExecStreamSet::Run.
    if (result == nullptr) return 1;
    std::int32_t value;
    std::memcpy(&value, result->ValueAddress(), sizeof value);
    return value;
}

QExecStreamSet::QExecStreamSet(QTableExpr* owner) : owner(owner) {
    streams = new QSet;
}

QExecStreamSet::~QExecStreamSet() {
    for (std::uint16_t i = 0; i < streams->Count(); ++i) {
        delete static_cast<QExecStream*>(streams->At(i));
    }
    delete streams;
}

void QExecStreamSet::Append(QExecStream* stream) {
    try {
        streams->Append(stream);
    } catch (...) {
        delete stream;
        throw;
    }
}

// With three streams and first 1, streams 1 and 2 run; with first 3 none runs and the answer is 1.
std::int32_t QExecStreamSet::Run(std::uint16_t first) {
    const std::uint16_t count = streams->Count();
    for (std::uint16_t i = first; i < count; ++i) {
        if (static_cast<QExecStream*>(streams->At(i))->Run() == 0) return 0;
    }
    return 1;
}

void QExecStreamSet::RunAll() {
    const std::uint16_t count = streams->Count();
    for (std::uint16_t i = 0; i < count; ++i) static_cast<QExecStream*>(streams->At(i))->Run();
}

QExecStream* BuildExecStream(std::uint32_t blobCopy, QTableExpr* owner, bool discardResult,
                             QExpr* expression) {
    auto* stream = new QExecStream(owner, blobCopy);
    try {
        QScalar* built = expression->BuildRecExec(*stream);
        if (!discardResult) stream->result = built;
    } catch (...) {
        // Deleting the stream also destroys the steps, registers and buffers added before the
        // failure.
        delete stream;
        throw;
    }
    return stream;
}

} // namespace sqlengine
