// The group table: one pass over the sorted first input, aggregate elements fed per record, one
// record appended per group. What a run builds (streams, field copies, elements, buffers) is
// made anew by every execution and freed at its end.
#include "qgroup.h"

#include <cstring>

#include "qaggregate.h"
#include "qanswer.h"
#include "qconvert.h"
#include "qexecstream.h"
#include "qexecute.h"
#include "qexpr.h"
#include "qindex.h"
#include "qplan.h"
#include "qscalar.h"
#include "qset.h"
#include "qstatement.h"
#include "qsubquery.h"
#include "qsystem.h"
#include "qtableexpr.h"

namespace sqlengine {

namespace {

// The size of the blocks the input is read in.
constexpr std::size_t kGroupBlockBytes = 0xF000;

// One execution's grouping: freed, apart from the group table, when it ends.
struct GroupRun {
    explicit GroupRun(QRootTableExpr* grouped)
        : root(grouped), input(static_cast<QTableExpr*>(grouped->inputs.At(0))) {}
    ~GroupRun() {
        delete breaks;
        delete having;
        delete projections;
        DeleteItems<QExpr>(breakNodes);
        DeleteItems<QField>(copies);
        DeleteAggElems(elements);
        delete own;
        delete loads;
        FreeMem(previous);
        FreeMem(groupFirst);
        FreeMem(output);
    }
    GroupRun(const GroupRun&) = delete;
    GroupRun& operator=(const GroupRun&) = delete;

    bool Grouped() const { return root->scope != nullptr && root->scope->groupFields->Count() > 0; }

    QRootTableExpr* root;
    QTableExpr* input;
    QInternalTableExpr* group = nullptr;
    QSet elements;                         // of QAggExecElem, owned
    QExecStream* own = nullptr;            // the aggregates' computed arguments
    QExecStreamSet* projections = nullptr; // one per answer column, written into the output
    QExecStreamSet* breaks = nullptr;      // one per GROUP BY field
    QExecStreamSet* having = nullptr;
    bool correlatedValues = HasCorrelatedValues(root);
    QCorrelatedLoads* loads = nullptr; // made at the first record
    QSet byteBreaks;  // of QField: GROUP BY fields whose stored bytes tell their values apart
    QSet valueBreaks; // of QField: the others, in the order of their streams in breaks
    QSet breakNodes;  // of QExpr, owned
    QSet copies;      // of QField (the GROUP BY fields read from the group's first record), owned
    std::uint8_t* current = nullptr;    // the record cells: the input record being read,
    std::uint8_t* previous = nullptr;   // the first record of the group being read (owned),
    std::uint8_t* groupFirst = nullptr; // the first record of the group just read (owned),
    std::uint8_t* output = nullptr;     // the group table's record (owned)
};

// The cursor's properties in the physical view, in which the group records are read and written.
void ReadPhysicalProps(QTableExpr* expression) {
    if (DBIResult read = DbiGetCursorProps(expression->cursor, &expression->cursorProps)) {
        PostTableExprError(expression, read, 0);
    }
}

// The group table of the root's last aggregation without GROUP BY, emptied, as the group
// table's cursor (laid out alike: the same answer columns); false when there is none.
bool ReuseGroupTable(QRootTableExpr* root, QTableExpr* group) {
    if (root->spareGroup == nullptr) return false;
    CursorObj* spare = root->spareGroup;
    root->spareGroup = nullptr;
    if (DbiEmptyTable(spare) != DBIERR_NONE) {
        DbiCloseCursor(&spare);
        return false;
    }
    group->cursor = spare; // the group table's own from now on, closed with it
    group->temporary = 1;
    BuildProjectionLayout(group, true);
    group->ReadCursorInfo();
    return true;
}

// The group table, laid out as the answer, created in the statement's private database.
void MakeGroupTable(GroupRun& run) {
    QRootTableExpr* root = run.root;
    run.group = new QInternalTableExpr(&root->projection, run.input->driverType,
                                       root->statementDefaultType, root, root->statement);
    if (run.Grouped() || !ReuseGroupTable(root, run.group)) CreateTempResultTable(run.group);
    ReadPhysicalProps(run.group);
}

// Sorts the input by the GROUP BY fields and binds the root's fields to the record cell.
void PrepareInput(GroupRun& run) {
    ResetFieldPos(run.root);
    if (run.Grouped())
        SortTableExpr(run.input, 0, nullptr, nullptr, 0, run.root->scope->groupFields);
    run.input->ReadCursorInfo();
    ReadPhysicalProps(run.input);
    const std::uint16_t size = run.input->cursorProps.recordSize;
    run.previous = static_cast<std::uint8_t*>(AllocZeroed(size));
    run.groupFirst = static_cast<std::uint8_t*>(AllocZeroed(size));
    run.output = static_cast<std::uint8_t*>(AllocZeroed(run.group->cursorProps.recordSize));
    BindInputRecord(run.root, &run.current, run.input);
}

// Each answer column: its aggregates become elements, and a stream writes its value into the
// group table's record, which is laid out as the answer.
void BuildProjection(GroupRun& run) {
    QRootTableExpr* root = run.root;
    BindProjectionRecord(root, &run.output);
    run.own = new QExecStream(root, 0);
    run.projections = new QExecStreamSet(root);
    for (std::uint16_t i = 0; i < root->projection.Count(); ++i) {
        QExpr* tree = static_cast<QProjector*>(root->projection.At(i))->expression;
        BuildAggElems(tree, run.elements, *run.own, root);
        run.projections->Append(BuildExecStream(0, root, true, tree));
    }
}

// For each GROUP BY field, the test that a record's value differs from the group's first
// record's (NULLs equal): a comparison of the stored bytes where they tell the values apart,
// else of the values (once the bytes differ: equal bytes are always equal values).
void BuildGroupBreakTests(GroupRun& run) {
    run.breaks = new QExecStreamSet(run.root);
    if (!run.Grouped()) return;
    QSet& fields = *run.root->scope->groupFields;
    for (std::uint16_t i = 0; i < fields.Count(); ++i) {
        auto* field = static_cast<QField*>(fields.At(i));
        if (ValuesAreTheirBytes(field->value)) {
            run.byteBreaks.Append(field);
            continue;
        }
        run.valueBreaks.Append(field);
        auto* copy = new QField(*field);
        try {
            run.copies.Append(copy);
        } catch (...) {
            delete copy;
            throw;
        }
        copy->value.recordCell = &run.previous;
        auto* node = new QNodeExpr(2, OperatorCode::kNe);
        try {
            run.breakNodes.Append(node);
        } catch (...) {
            delete node;
            throw;
        }
        node->nullEqual = 1;
        node->AddOperand(new QFieldExpr(field));
        node->AddOperand(new QFieldExpr(copy));
        if (node->ResolveType() == 0) System()->InternalError("BuildGroupBreakTests");
        run.breaks->Append(BuildExecStream(0, run.root, false, node));
    }
}

void BuildHavingStreams(GroupRun& run) {
    QSet& predicates = run.root->havingPredicates;
    run.having = new QExecStreamSet(run.root);
    for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
        QExpr* tree = static_cast<QPred*>(predicates.At(i))->expression;
        BuildAggElems(tree, run.elements, *run.own, run.root);
        run.having->Append(BuildExecStream(0, run.root, false, tree));
    }
}

// Whether the field's stored bytes (all its value and its blank are read from) in the record
// read differ from those in the group's first; a value not read from stored bytes always counts
// as differing.
bool BytesDiffer(const GroupRun& run, const QSet& fields, std::uint16_t i) {
    const QScalar& value = static_cast<QField*>(fields.At(i))->value;
    if (!IsPhysicalType(value.typeCode) || value.physical == nullptr) return true;
    const QStepValue place = StepValueOf(value);
    return std::memcmp(run.current + place.offset, run.previous + place.offset, place.length) != 0;
}

bool GroupChanged(GroupRun& run) {
    for (std::uint16_t i = 0; i < run.byteBreaks.Count(); ++i) {
        if (BytesDiffer(run, run.byteBreaks, i)) return true;
    }
    QSet& streams = *run.breaks->streams;
    for (std::uint16_t i = 0; i < streams.Count(); ++i) {
        if (BytesDiffer(run, run.valueBreaks, i) &&
            static_cast<QExecStream*>(streams.At(i))->Run() != 0) {
            return true;
        }
    }
    return false;
}

void ForEachElement(GroupRun& run, void (QAggExecElem::*action)()) {
    for (std::uint16_t i = 0; i < run.elements.Count(); ++i) {
        (static_cast<QAggExecElem*>(run.elements.At(i))->*action)();
    }
}

// Subqueries of HAVING and of the answer columns that read the outer record read the group's.
void FeedRecord(GroupRun& run) {
    if (run.correlatedValues) {
        if (run.loads == nullptr) run.loads = new QCorrelatedLoads(run.root);
        run.loads->Run();
    }
    run.own->Run();
    ForEachElement(run, &QAggExecElem::Feed);
}

// The group's answer record, computed over its first record, unless HAVING rejects it.
void EmitGroup(GroupRun& run, QCursor& appender) {
    ForEachElement(run, &QAggExecElem::Finish);
    std::uint8_t* reading = run.current;
    if (run.Grouped()) run.current = run.groupFirst;
    if (run.having->Run() != 0) {
        DbiInitRecord(run.group->cursor, run.output);
        run.projections->RunAll();
        AppendTableExprRecord(appender, run.output);
    }
    run.current = reading;
}

// One pass over the sorted input; a read error ends the input as its end does. An empty input
// gives one record only when asked (aggregation without HAVING).
void RunGroups(GroupRun& run, bool oneForEmpty) {
    QCursor appender;
    appender.Init(1, run.group);
    const std::uint16_t size = run.input->cursorProps.recordSize;
    QCursor reader;
    reader.Init(static_cast<std::uint16_t>(size < kGroupBlockBytes ? kGroupBlockBytes / size : 1),
                run.input);
    DbiSetToBegin(run.input->cursor);
    DBIResult read = reader.Next(&run.current);
    if (read != DBIERR_NONE) {
        if (!oneForEmpty) return;
        run.current = run.previous; // zero-filled
        run.own->Run();
        ForEachElement(run, &QAggExecElem::Begin);
        EmitGroup(run, appender);
        return;
    }
    if (run.Grouped()) std::memcpy(run.previous, run.current, size);
    while (read == DBIERR_NONE) {
        ForEachElement(run, &QAggExecElem::Begin);
        FeedRecord(run);
        if (run.Grouped()) std::memcpy(run.groupFirst, run.current, size);
        while ((read = reader.Next(&run.current)) == DBIERR_NONE) {
            if (run.Grouped() && GroupChanged(run)) {
                std::memcpy(run.previous, run.current, size);
                break;
            }
            FeedRecord(run);
        }
        EmitGroup(run, appender);
    }
}

QInternalTableExpr* ExecGrouping(QRootTableExpr* root, bool withHaving) {
    GroupRun run(root);
    try {
        MakeGroupTable(run);
        PrepareInput(run);
        BuildProjection(run);
        BuildGroupBreakTests(run);
        if (withHaving) {
            BuildHavingStreams(run);
        } else {
            run.having = new QExecStreamSet(root);
        }
        RunGroups(run, !withHaving);
    } catch (...) {
        if (run.group != nullptr) ReleaseTableExpr(run.group);
        throw;
    }
    if (root->correlated != 0 && !run.Grouped()) {
        ReturnSelectionCopy(run.input, run.input->cursor);
    } else {
        DbiCloseCursor(&run.input->cursor);
    }
    DbiSetToBegin(run.group->cursor);
    root->inputs.ReplaceItem(run.group, run.input);
    return run.group;
}

} // namespace

QInternalTableExpr* ExecAggregation(QRootTableExpr* root) {
    return ExecGrouping(root, false);
}

QInternalTableExpr* ExecSetSelect(QRootTableExpr* root) {
    if (root->scope == nullptr || root->scope->groupFields->Count() == 0) {
        System()->InternalError("ExecSetSelect without set defined");
    }
    root->planKind = 5;
    return ExecGrouping(root, true);
}

} // namespace sqlengine
