/*
 * Runs a join of two inputs and leaves its records in a temporary table that the parent reads
 * through the join's cursor. Compile settles the projection, then compiles the inputs; Exec runs
 * the inputs and picks one of three methods by planKind: the core's own table join, an index
 * lookup per outer record, or a loop over record pairs. The two loops share the inner, outer and
 * result records, and execution streams move values between them. Outer joins rest on the
 * preservedSide flags, which MarkPreservedSides must set before roles, filters and blank
 * projections are chosen.
 */
#include "qjoin.h"

#include <cstring>

#include "qanswer.h"
#include "qbasetable.h"
#include "qconvert.h"
#include "qexecstream.h"
#include "qexecute.h"
#include "qexpr.h"
#include "qindex.h"
#include "qkeyrange.h"
#include "qplan.h"
#include "qscalar.h"
#include "qset.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsubquery.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

// The core filter expression of a not-blank test: a header, a unary node over a field node,
// the field's (empty) name in the literal area.
constexpr std::uint16_t kJoinFilterSize = 600;
// The zeroed buffer of 600 bytes holds the nodes from byte 10 and the literals from byte 310, so
// the node area has 300 bytes, of which the two nodes take only the beginning.
constexpr std::uint16_t kJoinFilterLiterals = 310;
constexpr std::uint16_t kNodeArea = 10;
constexpr std::uint32_t kNodeUnary = 1;
constexpr std::uint32_t kNodeField = 4;
constexpr std::uint32_t kOperatorNotBlank = 2;
constexpr std::uint32_t kOperatorField = 13;

QTableExpr* InputAt(const QTableExpr& expression, std::uint16_t i) {
    return static_cast<QTableExpr*>(expression.inputs.At(i));
}

QField* FieldAt(const QSet& set, std::uint16_t i) {
    return static_cast<QField*>(set.At(i));
}

// Copies bytes instead of storing through a cast pointer, because the filter's nodes start at byte
// 10, which is not a multiple of four, and the long words in them are therefore misaligned.
void PutWord(std::uint8_t* at, std::uint16_t value) {
    std::memcpy(at, &value, sizeof value);
}

void PutLong(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

std::uint16_t RecordSizeOf(CursorObj* cursor) {
    CURProps props{};
    DbiGetCursorProps(cursor, &props);
    return props.recordSize;
}

// A record size of 0 still asks for one byte. The contents start zeroed, which is not the same as
// blank: records that must read as blank go through DbiInitRecord as well.
std::uint8_t* NewRecord(std::uint16_t size) {
    return static_cast<std::uint8_t*>(AllocZeroed(size != 0 ? size : 1));
}

// Setting the pointer to null lets the freeing functions overlap: the index loop and the loop join
// use the same record fields, and the destructor runs both clean-ups one after the other.
void FreeRecord(std::uint8_t*& record) {
    FreeMem(record);
    record = nullptr;
}

template <class T> void Destroy(T*& object) {
    delete object;
    object = nullptr;
}

void CloseInputCursors(QJoinTE* join) {
    for (std::uint16_t i = 0; i < join->inputs.Count(); ++i) {
        QTableExpr* input = InputAt(*join, i);
        if (input->cursor != nullptr) DbiCloseCursor(&input->cursor);
    }
}

// One not-blank filter per key field on the input's cursor: 0, or the first refusal's code.
DBIResult FilterBlankKeys(QTableExpr* input, QSet& keys, QSet& handles) {
    // A refusal does not stop the loop: the remaining key fields still get their filters, and the
    // first error is the one answered. With no keys the result is DBIERR_NONE.
    DBIResult result = DBIERR_NONE;
    for (std::uint16_t i = 0; i < keys.Count(); ++i) {
        const DBIResult added =
            AddNotBlankFilter(input->cursor, FieldNumber(*FieldAt(keys, i)), handles);
        if (result == DBIERR_NONE) result = added;
    }
    return result;
}

// The filters live on the inputs' cursors, which the join closes: only the lists are emptied.
void ForgetFilters(QJoinTE* join) {
    join->leftFilters->Clear();
    join->rightFilters->Clear();
}

// A stream per projector, writing into the result record, with the fields' record cells as they
// are bound now.
QExecStreamSet* BuildProjectionStreams(QJoinTE* join) {
    auto* streams = new QExecStreamSet(join);
    try {
        for (std::uint16_t i = 0; i < join->projection.Count(); ++i) {
            QExpr* tree = static_cast<QProjector*>(join->projection.At(i))->expression;
            streams->Append(BuildExecStream(0, join, true, tree));
        }
    } catch (...) {
        delete streams;
        throw;
    }
    return streams;
}

// The projection with one input's fields read from a blank record of that input: the record
// (initialised blank by the input's cursor) and the streams; the fields are bound back.
QExecStreamSet* BuildBlankProjection(QJoinTE* join, QTableExpr* input, std::uint8_t*& blank,
                                     std::uint8_t** restore) {
    // The record is stored through the reference into the join before anything can throw, so the
    // join's clean-up finds it. The streams keep the cells bound while they are built, which is
    // why the input is bound to the blank record just for that moment and bound back on both the
    // normal and the error path.
    blank = NewRecord(RecordSizeOf(input->cursor));
    DbiInitRecord(input->cursor, blank);
    BindInputRecord(join, &blank, input);
    QExecStreamSet* streams = nullptr;
    try {
        streams = BuildProjectionStreams(join);
    } catch (...) {
        BindInputRecord(join, restore, input);
        throw;
    }
    BindInputRecord(join, restore, input);
    return streams;
}

// Writes one result record: initialised blank, filled by the projection, appended.
void AppendResult(QJoinTE* join, QCursor& result, QExecStreamSet& projection) {
    // Starting from a blank record keeps values of the previous result from showing through in
    // fields that the chosen projection does not write. The blobs are released only after the
    // append, since the record still refers to them until then.
    DbiInitRecord(join->cursor, join->resultRecord);
    projection.RunAll();
    AppendTableExprRecord(result, join->resultRecord);
    DbiFreeBlob(join->cursor, join->resultRecord, 0);
}

// --- core join ---------------------------------------------------------------------------

bool HoldsFieldId(const QSet& keys, std::uint16_t id, std::uint16_t* position) {
    // The position is written only on a hit, so callers must not read it after a false answer.
    // Comparing ids also finds a field that is represented by a different QField object than the
    // one in the key list.
    for (std::uint16_t i = 0; i < keys.Count(); ++i) {
        if (FieldAt(keys, i)->fieldId == id) {
            *position = i;
            return true;
        }
    }
    return false;
}

QField* FirstField(const QProjector& projector) {
    return projector.fieldSet.Count() > 0 ? FieldAt(projector.fieldSet, 0) : nullptr;
}

// Turns the projection and key lists into the number arrays DbiJoinTables takes, and reorders the
// projection to match the order of the result's columns. It runs once per join: coreJoinPrepared
// keeps later runs from allocating the arrays and rearranging the projection again.
void PrepareCoreJoin(QJoinTE* join) {
    QTableExpr* left = InputAt(*join, 0);
    QTableExpr* right = InputAt(*join, 1);
    MarkPreservedSides(join, right, left);
    // The first key list must belong to the left input. Only the first pair is looked at, so the
    // lists have to run in one direction throughout; swapping the whole lists keeps the pairs at
    // equal positions.
    if (join->firstKeys->Count() > 0 && FieldAt(*join->firstKeys, 0)->owner != left &&
        FieldAt(*join->secondKeys, 0)->owner != right) {
        QSet* swapped = join->firstKeys;
        join->firstKeys = join->secondKeys;
        join->secondKeys = swapped;
    }
    QSet& leftKeys = *join->firstKeys;
    QSet& rightKeys = *join->secondKeys;
    const std::uint16_t columns = join->projection.Count();
    join->keyCount = leftKeys.Count();
    // The extra entry matters when the projection is empty: with 0 columns each side still gets
    // one key column below, and that needs one slot in each map. With 3 columns, all from the
    // right, the left map holds 1 entry and the right map 3, within the 4 allocated.
    join->leftKeyNumbers = static_cast<std::uint16_t*>(AllocZeroed(2u * (join->keyCount + 1)));
    join->rightKeyNumbers = static_cast<std::uint16_t*>(AllocZeroed(2u * (join->keyCount + 1)));
    join->leftFieldMap = static_cast<std::uint16_t*>(AllocZeroed(2u * (columns + 1)));
    join->rightFieldMap = static_cast<std::uint16_t*>(AllocZeroed(2u * (columns + 1)));
    join->leftMapCount = join->rightMapCount = 0;
    ResetFieldPos(join);
    // The result holds the left key columns first, then the other left columns, then the right
    // ones: the order in which the core writes them.
    QSet keyed;
    QSet others;
    QSet rights;
    for (std::uint16_t i = 0; i < columns; ++i) {
        auto* projector = static_cast<QProjector*>(join->projection.At(i));
        QField* field = FirstField(*projector);
        if (field == nullptr) continue;
        std::uint16_t position = 0;
        if (field->owner == left) {
            if (leftKeys.Contains(field) != 0 || HoldsFieldId(leftKeys, field->fieldId, &position))
                keyed.Append(projector);
            else
                others.Append(projector);
        } else if (field->owner == right) {
            rights.Append(projector);
        }
    }
    // The core reads a map of no fields as all of that side's: a side that the parent reads
    // nothing of gives its first key field.
    if (keyed.Count() + others.Count() == 0) {
        keyed.Append(AppendOwned(join->projection, new QProjector(FieldAt(leftKeys, 0), nullptr)));
    }
    if (rights.Count() == 0) {
        rights.Append(
            AppendOwned(join->projection, new QProjector(FieldAt(rightKeys, 0), nullptr)));
    }
    QSet ordered;
    ordered.AppendAll(keyed);
    ordered.AppendAll(others);
    ordered.AppendAll(rights);
    // The first keyed.Count() + others.Count() projectors go to the left map and the rest to the
    // right one. With 1 key column, 2 other left columns and 2 right columns, positions 0 to 2
    // fill the left map and 3 to 4 the right map.
    for (std::uint16_t i = 0; i < ordered.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(ordered.At(i));
        const std::uint16_t number = FieldNumber(*FirstField(*projector));
        if (i < keyed.Count() + others.Count()) {
            join->leftFieldMap[join->leftMapCount++] = number;
        } else {
            join->rightFieldMap[join->rightMapCount++] = number;
        }
    }
    // Projectors of neither input cannot be written by the core: they leave the projection.
    for (std::uint16_t i = 0; i < join->projection.Count(); ++i) {
        // Projectors left out of the ordered list are deleted while the old projection still holds
        // their pointers; the list is then cleared and refilled, so no deleted projector stays
        // reachable from it.
        void* projector = join->projection.At(i);
        if (ordered.Contains(projector) == 0) delete static_cast<QProjector*>(projector);
    }
    join->projection.Clear();
    join->projection.AppendAll(ordered);
    for (std::uint16_t i = 0; i < join->keyCount; ++i) {
        join->leftKeyNumbers[i] = FieldNumber(*FieldAt(leftKeys, i));
        join->rightKeyNumbers[i] = FieldNumber(*FieldAt(rightKeys, i));
    }
    // Key columns carry the type both keys are compared in.
    bool changed = false;
    for (std::uint16_t i = 0; i < join->projection.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(join->projection.At(i));
        if (projector->kind != ProjectorKind::kField) continue;
        QField* field = FirstField(*projector);
        std::uint16_t position = 0;
        if (!HoldsFieldId(leftKeys, field->fieldId, &position) &&
            !HoldsFieldId(rightKeys, field->fieldId, &position)) {
            continue;
        }
        // The conversions run parallel to the key pairs, so the position found in either key list
        // selects the entry. A null entry means that the pair has no common type to impose, and
        // the column keeps its own.
        auto* common = static_cast<QScalar*>(join->keyConversions->At(position));
        if (common == nullptr) continue;
        projector->expression->result->SetDescs(common->physical, common->logical);
        projector->expression->result->TakePhysicalType();
        changed = true;
    }
    // The layout was computed in Compile from the earlier types, so it is built again when a key
    // column changed type, before ExecCoreJoin creates the result table.
    if (changed) BuildProjectionLayout(join, true);
    join->coreJoinPrepared = 1;
}

void ExecCoreJoin(QJoinTE* join) {
    QTableExpr* left = InputAt(*join, 0);
    QTableExpr* right = InputAt(*join, 1);
    if (join->coreJoinPrepared == 0) PrepareCoreJoin(join);
    // Records with a blank key cannot match and are filtered out early, but only on a side that is
    // not preserved: a preserved side must deliver them to the result even without a partner.
    if (left->preservedSide == 0) FilterBlankKeys(left, *join->firstKeys, *join->leftFilters);
    if (right->preservedSide == 0) FilterBlankKeys(right, *join->secondKeys, *join->rightFilters);
    CreateTempResultTable(join);
    DbiSetToBegin(left->cursor);
    DbiSetToBegin(right->cursor);
    DbiSetProp(left->cursor, 0x50007, 1);
    DbiSetProp(right->cursor, 0x50007, 1);
    const DBIResult joined = DbiJoinTables(
        join->database->handle, left->cursor, right->cursor, nullptr, nullptr, left->preservedSide,
        right->preservedSide, join->keyCount, join->leftKeyNumbers, join->rightKeyNumbers,
        join->leftMapCount, join->leftFieldMap, join->rightMapCount, join->rightFieldMap, 0, 1,
        join->cursor, nullptr, nullptr);
    // The lists are emptied before the join's status is looked at, so a failed join leaves no
    // handles behind that belong to cursors about to be closed.
    ForgetFilters(join);
    if (joined != DBIERR_NONE) PostTableExprError(join, joined, 0);
    join->ReadCursorInfo();
    RedescribeProjection(join);
}

// Clearing coreJoinPrepared together with the arrays makes a later run build them anew instead of
// passing null arrays to the core.
void FreeJoinKeyArrays(QJoinTE* join) {
    FreeMem(join->leftKeyNumbers);
    FreeMem(join->rightKeyNumbers);
    FreeMem(join->leftFieldMap);
    FreeMem(join->rightFieldMap);
    join->leftKeyNumbers = join->rightKeyNumbers = nullptr;
    join->leftFieldMap = join->rightFieldMap = nullptr;
    join->coreJoinPrepared = 0;
}

// --- index loop join ---------------------------------------------------------------------

bool HasBlankKey(QTableExpr* input, QSet& keys, std::uint8_t* record) {
    for (std::uint16_t i = 0; i < keys.Count(); ++i) {
        std::uint32_t blank = 0;
        DbiGetField(input->cursor, FieldNumber(*FieldAt(keys, i)), record, nullptr, &blank);
        if (blank != 0) return true;
    }
    return false;
}

// Does nothing unless an index loop run has begun. The flag guards the shared record fields, and
// ForgetFilters needs the filter lists, so in the destructor this must come before FreeLists.
void FreeNestedLoopJoinState(QJoinTE* join) {
    if (join->indexLoopPrepared == 0) return;
    FreeRecord(join->innerRecord);
    FreeRecord(join->outerRecord);
    FreeRecord(join->resultRecord);
    FreeRecord(join->blankInnerRecord);
    Destroy(join->projectionStreams);
    Destroy(join->blankInnerProjection);
    Destroy(join->keyStreams);
    ForgetFilters(join);
    join->indexLoopPrepared = 0;
}

// Binds the fields, builds the streams, allocates the records, then switches the inner cursor to
// its index and adds the filters. MarkPreservedSides comes first because the blank projection and
// the choice of filters depend on it.
void PrepareIndexLoopJoin(QJoinTE* join, QTableExpr* outer, QTableExpr* inner) {
    MarkPreservedSides(join, inner, outer);
    ResetFieldPos(join);
    for (std::uint16_t i = 0; i < join->projection.Count(); ++i) {
        static_cast<QProjector*>(join->projection.At(i))
            ->expression->RebindValueOwner(join, inner, outer);
    }
    // Binding takes the addresses of the join's record pointers, not the records, so fields can be
    // bound and streams built while the pointers are still null. The records must exist before the
    // first stream runs.
    BindInputRecord(join, &join->innerRecord, inner);
    BindInputRecord(join, &join->outerRecord, outer);
    BindProjectionRecord(join, &join->resultRecord);
    join->projectionStreams = BuildProjectionStreams(join);
    join->keyStreams = new QExecStreamSet(join);
    for (std::uint16_t i = 0; i < join->scanKeys->Count(); ++i) {
        auto* stream = new QExecStream(join, 0);
        join->keyStreams->Append(stream);
        BuildTranslateStep(nullptr, FieldAt(*join->probeKeys, i)->value,
                           FieldAt(*join->scanKeys, i)->value, *stream);
    }
    // The plan was chosen on the strength of an index over the probe keys, so not finding one here
    // is an internal error, not a reason to fall back to another method.
    inner->chosenIndex = inner->FindIndex(IndexDirection::kAny, *join->probeKeys);
    if (inner->chosenIndex == nullptr) System()->InternalError("IndexJoin");
    const IDXDesc& index = inner->chosenIndex->descriptor;
    std::uint16_t innerSize = RecordSizeOf(inner->cursor);
    // The inner record also serves as the buffer for the range key, so it takes the larger size:
    // with a record of 20 bytes and an index key of 34, 34 bytes are allocated.
    if (index.keyLength > innerSize) innerSize = index.keyLength;
    join->innerRecord = NewRecord(innerSize);
    join->outerRecord = NewRecord(RecordSizeOf(outer->cursor));
    join->resultRecord = NewRecord(join->cursorProps.recordSize);
    if (outer->preservedSide != 0) {
        join->blankInnerProjection =
            BuildBlankProjection(join, inner, join->blankInnerRecord, &join->innerRecord);
    }
    // The cursor is passed by address and may be replaced by the switch. The filters are therefore
    // added afterwards, so that they sit on the cursor the loop reads.
    if (DbiSwitchToIndex(&inner->cursor, index.name, index.tagName, index.indexId, 0) !=
        DBIERR_NONE) {
        System()->InternalError("IndexJoin");
    }
    DBIResult filtered = DBIERR_NONE;
    if (outer->preservedSide == 0) {
        filtered = FilterBlankKeys(outer, *join->scanKeys, *join->leftFilters);
    } else if (inner->preservedSide == 0 &&
               (inner->driverType == nullptr ||
                StrEqualNoCaseAscii(inner->driverType->Chars(), "SELVANE") != 0)) {
        // A preserved outer record with a blank key must not find the inner blank keys.
        filtered = FilterBlankKeys(inner, *join->probeKeys, *join->rightFilters);
    }
    if (filtered != DBIERR_NONE) System()->InternalError("IndexJoin");
}

void ExecIndexLoopJoin(QJoinTE* join) {
    QTableExpr* outer = InputAt(*join, 0);
    QTableExpr* inner = InputAt(*join, 1);
    // The result table comes first because the preparation sizes the result record from the join's
    // cursor properties. The prepared flag is set before the preparation starts, so that state
    // left half built by an exception is still freed by the destructor.
    CreateTempResultTable(join);
    join->indexLoopPrepared = 1;
    PrepareIndexLoopJoin(join, outer, inner);
    QCursor result;
    result.Init(1, join);
    const std::uint16_t keys = join->probeKeys->Count();
    DbiSetToBegin(outer->cursor);
    while (DbiGetNextRecord(outer->cursor, 0, join->outerRecord, nullptr) == DBIERR_NONE) {
        bool matched = false;
        // A preserved outer record with a blank key matches nothing, not even a blank key.
        if (outer->preservedSide == 0 || !HasBlankKey(outer, *join->scanKeys, join->outerRecord)) {
            // The outer record's key values are translated into the inner key fields, and the
            // range is set from them. This is repeated for each outer record looked up, because
            // reading the matches overwrites the inner record that held the key.
            join->keyStreams->RunAll();
            SetEquiRange(inner, keys, join->innerRecord);
            while (DbiGetNextRecord(inner->cursor, 0, join->innerRecord, nullptr) == DBIERR_NONE) {
                matched = true;
                AppendResult(join, result, *join->projectionStreams);
            }
        }
        if (outer->preservedSide != 0 && !matched) {
            AppendResult(join, result, *join->blankInnerProjection);
        }
    }
    FreeNestedLoopJoinState(join);
}

// --- loop join ---------------------------------------------------------------------------

// The outer and inner inputs: a preserved second input beside an unpreserved first one runs as
// the outer, so that a right join runs as the mirrored left join.
void ChooseLoopRoles(QJoinTE* join, QTableExpr*& outer, QTableExpr*& inner) {
    outer = InputAt(*join, 0);
    inner = InputAt(*join, 1);
    // After this, a preserved inner input implies a preserved outer one: if only the second input
    // is preserved it becomes the outer, and if both are, the order stays as it was.
    if (inner->preservedSide != 0 && outer->preservedSide == 0) {
        QTableExpr* swapped = outer;
        outer = inner;
        inner = swapped;
    }
}

void BindLoopRecords(QJoinTE* join, QTableExpr* outer, QTableExpr* inner) {
    BindInputRecord(join, &join->innerRecord, inner);
    BindInputRecord(join, &join->outerRecord, outer);
    BindProjectionRecord(join, &join->resultRecord);
}

// Builds what survives from one run to the next: the records, the projection streams and one
// stream per predicate. The blank records and projections are not part of it; ExecLoopJoin makes
// them for each run.
void PrepareLoopJoin(QJoinTE* join) {
    MarkPreservedSides(join, InputAt(*join, 1), InputAt(*join, 0));
    QTableExpr* outer = nullptr;
    QTableExpr* inner = nullptr;
    ChooseLoopRoles(join, outer, inner);
    join->innerRecord = NewRecord(RecordSizeOf(inner->cursor));
    join->outerRecord = NewRecord(RecordSizeOf(outer->cursor));
    join->resultRecord = NewRecord(join->cursorProps.recordSize);
    BindLoopRecords(join, outer, inner);
    join->projectionStreams = BuildProjectionStreams(join);
    join->predicateStreams = new QExecStreamSet(join);
    for (std::uint16_t i = 0; i < join->predicates.Count(); ++i) {
        const auto* predicate = static_cast<QPred*>(join->predicates.At(i));
        if (predicate->hasCorrelatedSubquery != 0) join->loadsCorrelated = 1;
        join->predicateStreams->Append(BuildExecStream(0, join, false, predicate->expression));
    }
    join->loopPrepared = 1;
}

// Whether the outer and inner records pass the join's predicates; a subquery correlated with
// the pair reads its values first.
bool PairPasses(QJoinTE* join) {
    // Without predicates every pair passes, which gives the product of both inputs. Otherwise only
    // the answer 1 counts as a match, and any other answer rejects the pair.
    if (join->loadsCorrelated != 0) LoadCorrelatedValues(join);
    return join->predicateStreams->streams->Count() == 0 || join->predicateStreams->Run() == 1;
}

// Ends one loop join's run: the blank records and projections it made.
struct LoopRun {
    explicit LoopRun(QJoinTE* ran) : join(ran) {}
    // Being a destructor, this also runs when the loop ends by an exception, so the next run
    // starts without blank records or projections of the previous one.
    ~LoopRun() {
        FreeRecord(join->blankInnerRecord);
        FreeRecord(join->blankOuterRecord);
        Destroy(join->blankInnerProjection);
        Destroy(join->blankOuterProjection);
    }
    LoopRun(const LoopRun&) = delete;
    LoopRun& operator=(const LoopRun&) = delete;
    QJoinTE* join;
};

// Compares each outer record with the whole inner input. For outer keys 1 and 2 and inner keys 2
// and 3, joined on equality with both sides preserved, the first pass writes 1 with blank and 2
// with 2, and the second pass adds blank with 3.
void ExecLoopJoin(QJoinTE* join) {
    CreateTempResultTable(join);
    ResetFieldPos(join);
    if (join->loopPrepared == 0) PrepareLoopJoin(join);
    QTableExpr* outer = nullptr;
    QTableExpr* inner = nullptr;
    ChooseLoopRoles(join, outer, inner);
    LoopRun run(join);
    QCursor result;
    result.Init(1, join);
    DbiSetToBegin(outer->cursor);
    DbiSetToBegin(inner->cursor);
    // PrepareLoopJoin is skipped on later runs, so the fields are bound here on every run, and
    // before the blank projections, which bind back to these same records.
    BindLoopRecords(join, outer, inner);
    if (outer->preservedSide != 0) {
        join->blankInnerProjection =
            BuildBlankProjection(join, inner, join->blankInnerRecord, &join->innerRecord);
    }
    if (inner->preservedSide != 0) {
        join->blankOuterProjection =
            BuildBlankProjection(join, outer, join->blankOuterRecord, &join->outerRecord);
    }
    while (DbiGetNextRecord(outer->cursor, 0, join->outerRecord, nullptr) == DBIERR_NONE) {
        bool matched = false;
        while (DbiGetNextRecord(inner->cursor, 0, join->innerRecord, nullptr) == DBIERR_NONE) {
            if (!PairPasses(join)) continue;
            AppendResult(join, result, *join->projectionStreams);
            matched = true;
        }
        if (outer->preservedSide != 0 && !matched) {
            AppendResult(join, result, *join->blankInnerProjection);
        }
        // The inner cursor stands at its end after the scan; without the rewind the next outer
        // record would see no inner records and count as unmatched.
        DbiSetToBegin(inner->cursor);
    }
    // Given the choice of roles, the second pass is reached only when both sides are preserved. It
    // writes nothing for inner records that have a match, since the first pass already wrote those
    // pairs.
    if (inner->preservedSide == 0) return;
    // Each inner record that no outer record matched appears once beside a blank outer record.
    DbiSetToBegin(inner->cursor);
    DbiSetToBegin(outer->cursor);
    while (DbiGetNextRecord(inner->cursor, 0, join->innerRecord, nullptr) == DBIERR_NONE) {
        bool matched = false;
        while (!matched &&
               DbiGetNextRecord(outer->cursor, 0, join->outerRecord, nullptr) == DBIERR_NONE) {
            matched = PairPasses(join);
        }
        if (!matched) AppendResult(join, result, *join->blankOuterProjection);
        // The search stops at the first match and leaves the outer cursor somewhere in the middle,
        // so it goes back to the start before the next inner record is tried.
        DbiSetToBegin(outer->cursor);
    }
}

void FreeLoopJoinState(QJoinTE* join) {
    FreeRecord(join->innerRecord);
    FreeRecord(join->outerRecord);
    FreeRecord(join->resultRecord);
    Destroy(join->predicateStreams);
    Destroy(join->projectionStreams);
    join->loopPrepared = 0;
}

} // namespace

// The parent must not be null: it supplies the default type, the language driver and, when no type
// is given, the driver type. If the constructor throws, the destructor does not run, so the lists
// made so far are freed in the handler.
QJoinTE::QJoinTE(const QText* type, QTableExpr* parent, QStatement* ownerStatement)
    : QTableExpr(nullptr, type != nullptr ? type : parent->driverType,
                 ownerStatement->privateDatabase, parent->statementDefaultType,
                 TableExprKind::kInternal, parent, ownerStatement) {
    try {
        for (QSet** set : {&firstKeys, &secondKeys, &probeKeys, &scanKeys, &keyConversions,
                           &leftFilters, &rightFilters}) {
            *set = new QSet;
        }
        std::memcpy(langDriverName, parent->langDriverName, sizeof langDriverName);
        if (langDriverName[0] != '\0') LoadLanguageDriver(langDriverName);
    } catch (...) {
        FreeLists();
        throw;
    }
}

// The lists go last because the clean-up of the index loop still empties the filter lists. The
// blank projections and key streams are deleted directly to cover what a run left behind.
QJoinTE::~QJoinTE() {
    FreeJoinKeyArrays(this);
    FreeNestedLoopJoinState(this);
    FreeLoopJoinState(this);
    FreeRecord(blankInnerRecord);
    FreeRecord(blankOuterRecord);
    delete blankInnerProjection;
    delete blankOuterProjection;
    delete keyStreams;
    FreeLists();
}

// The conversion scalars belong to the join and are deleted one by one before their set; null
// entries are harmless to delete. The loop condition tests the set first, since the constructor
// may have failed before creating it.
void QJoinTE::FreeLists() {
    for (std::uint16_t i = 0; keyConversions != nullptr && i < keyConversions->Count(); ++i) {
        delete static_cast<QScalar*>(keyConversions->At(i));
    }
    for (QSet** set : {&firstKeys, &secondKeys, &probeKeys, &scanKeys, &keyConversions,
                       &leftFilters, &rightFilters}) {
        delete *set;
        *set = nullptr;
    }
}

int QJoinTE::AcceptPredicate(QPred* predicate) {
    return AcceptPlanPredicate(this, predicate);
}

void QJoinTE::Compile() {
    ProjectForParent(this, true);
    // A parent may need no column at all, yet the result table must have at least one. The join's
    // first field is taken, or else a copy of the first field found in an input, with its owner
    // set to that input.
    if (projection.Count() == 0) {
        QField* first = nullptr;
        if (fields.Count() > 0) {
            first = FieldAt(fields, 0);
        } else {
            for (std::uint16_t i = 0; i < inputs.Count() && first == nullptr; ++i) {
                QTableExpr* input = InputAt(*this, i);
                if (input->fields.Count() == 0) continue;
                first = AppendOwned(fields, new QField(*FieldAt(input->fields, 0)));
                first->owner = input;
            }
        }
        if (first == nullptr) System()->InternalError("JoinTE::Compile(), corrupted TE tree");
        AppendOwned(projection, new QProjector(first, nullptr));
    }
    BuildProjectionLayout(this, true);
    for (std::uint16_t i = 0; i < inputs.Count(); ++i) InputAt(*this, i)->Compile();
}

// Whichever method runs, it writes the complete result before returning, so the input cursors can
// be closed and the join's cursor set to the beginning for the parent. If the method throws, the
// input cursors are closed as well and the error is passed on.
void QJoinTE::Exec() {
    for (std::uint16_t i = 0; i < inputs.Count(); ++i) InputAt(*this, i)->Exec();
    try {
        switch (planKind) {
        case kPlanCoreJoin:
            ExecCoreJoin(this);
            break;
        case kPlanIndexLoopJoin:
            ExecIndexLoopJoin(this);
            break;
        default:
            ExecLoopJoin(this);
            break;
        }
    } catch (...) {
        CloseInputCursors(this);
        throw;
    }
    temporary = 1;
    state = 2;
    CloseInputCursors(this);
    DbiSetToBegin(cursor);
}

// Follows each field's chain of owners upwards, so a field counts as read from an input even when
// its table lies deeper inside that input. A missing expression reads nothing.
bool ReadsInput(const QExpr* expression, const QTableExpr* input) {
    if (expression == nullptr) return false;
    QSet fieldLeaves;
    CollectByOperator(expression, OperatorCode::kField, fieldLeaves);
    for (std::uint16_t i = 0; i < fieldLeaves.Count(); ++i) {
        for (const QTableExpr* at = FieldAt(fieldLeaves, i)->owner; at != nullptr; at = at->owner) {
            if (at == input) return true;
        }
    }
    return false;
}

// Only sets flags and never clears them, so several predicates add up. The argument order is
// second, then first. For class 2, a predicate whose left operand reads the first input preserves
// the first; written the other way round, with the left operand reading only the second, it
// preserves the second. Class 3 decides by the right operand in the same manner.
void MarkPreservedSides(QTableExpr* join, QTableExpr* second, QTableExpr* first) {
    for (std::uint16_t i = 0; i < join->predicates.Count(); ++i) {
        auto* predicate = static_cast<QPred*>(join->predicates.At(i));
        if (predicate->SpansTables() == 0 || predicate->expression->IsLeaf()) continue;
        const QExpr* expression = predicate->expression;
        const QExpr* left = expression->children.Count() > 0 ? expression->Operand(0) : nullptr;
        const QExpr* right = expression->children.Count() > 1 ? expression->Operand(1) : nullptr;
        switch (predicate->outerJoinClass) {
        case 1:
            first->preservedSide = 1;
            second->preservedSide = 1;
            break;
        case 2:
            // An ON constant reads no table: its kind names the join's left side.
            if (predicate->onConstant == 0 && !ReadsInput(left, first)) {
                second->preservedSide = 1;
            } else {
                first->preservedSide = 1;
            }
            break;
        case 3:
            if (predicate->onConstant != 0 || (right != nullptr && ReadsInput(right, second))) {
                second->preservedSide = 1;
            } else {
                first->preservedSide = 1;
            }
            break;
        default:
            break;
        }
    }
}

// The unary node starts at byte 10 and the field node 16 bytes later, at byte 26; the 16 stored in
// the unary node is that distance, which links it to its operand. The handle is recorded only once
// the filter has been both added and activated.
DBIResult AddNotBlankFilter(CursorObj* cursor, std::uint16_t fieldNumber, QSet& handles) {
    auto* buffer = static_cast<std::uint8_t*>(AllocZeroed(kJoinFilterSize));
    PutWord(buffer + 0, 2);
    PutWord(buffer + 2, kJoinFilterSize);
    PutWord(buffer + 4, 2);
    PutWord(buffer + 6, kNodeArea);
    PutWord(buffer + 8, kJoinFilterLiterals);
    std::uint8_t* unary = buffer + kNodeArea;
    PutLong(unary + 0, kNodeUnary);
    PutLong(unary + 4, kOperatorNotBlank);
    PutWord(unary + 8, 16);
    std::uint8_t* field = unary + 16;
    PutLong(field + 0, kNodeField);
    PutLong(field + 4, kOperatorField);
    PutWord(field + 8, fieldNumber);
    PutWord(field + 10, 0); // an empty name: the field is bound by its number
    void* handle = nullptr;
    DBIResult result = DbiAddFilter(cursor, 0, 1, 0, buffer, nullptr, &handle);
    FreeMem(buffer);
    if (result == DBIERR_NONE) result = DbiActivateFilter(cursor, handle);
    if (result == DBIERR_NONE) handles.Append(handle);
    return result;
}

} // namespace sqlengine
