// The subquery steps. A step runs its subquery (the runner: compile and execute the nested root,
// unless it is uncorrelated and ran already) and reads the answer cursor in logical form.
// Values are compared by the comparison steps of their types after both sides are brought to a
// common type, so that a NULL on either side is never equal and values of different types or
// lengths compare as values, not as bytes.
#include "qsubquery.h"

#include <cstring>

#include "qcodes.h"
#include "qconvert.h"
#include "qerror.h"
#include "qeval.h"
#include "qexecstream.h"
#include "qexpr.h"
#include "qplan.h"
#include "qstatement.h"
#include "qsystem.h"
#include "qtableexpr.h"

namespace sqlengine {

namespace {

using O = OperatorCode;

constexpr std::uint32_t kCursorView = 0x50005;

QRootTableExpr* NestedRootOf(QExpr* operand) {
    if (operand->op != O::kSelect) System()->InternalError("subquery operand");
    return static_cast<QSelectExpr*>(operand)->NestedRoot();
}

// Done with a subquery's answer: when it is the temporary table its selection step filled, or
// the group table of an aggregation without GROUP BY (nothing sorted or united either), the
// step or the root keeps it for the next run, which would otherwise make a table file anew; any
// other answer is closed.
void CloseAnswer(QRootTableExpr* root) {
    if (root->cursor == nullptr) return;
    auto* input = static_cast<QTableExpr*>(root->inputs.At(0));
    const bool unsorted = root->orderList.Count() == 0 && root->distinct == 0 &&
                          root->having == 0 &&
                          (root->scope == nullptr || root->scope->groupFields->Count() == 0) &&
                          root->statement->unionMembers.Count() == 0;
    if (unsorted && root->temporary != 0 && root->aggregate == 0) {
        ReturnSelectionCopy(input, root->cursor);
    } else if (unsorted && root->temporary != 0 && root->spareGroup == nullptr) {
        root->spareGroup = root->cursor;
        root->cursor = nullptr;
    } else {
        DbiCloseCursor(&root->cursor);
    }
}

// After a step read the answer: a correlated subquery's is closed, an uncorrelated one's kept
// for the next use.
void ReleaseAnswer(QRootTableExpr* root) {
    if (root->correlated != 0) CloseAnswer(root);
}

bool HasGroupFields(const QTableExpr& expression) {
    return expression.scope != nullptr && expression.scope->groupFields->Count() > 0;
}

// The selection of a subquery that does no more than select (nothing grouped, aggregated,
// ordered, made DISTINCT or united): its first passing record is its first answer record.
QSelProjTE* PlainSelection(QRootTableExpr* root) {
    if (root->aggregate != 0 || root->having != 0 || HasGroupFields(*root) ||
        root->orderList.Count() > 0 || root->distinct != 0 ||
        root->statement->unionMembers.Count() > 0 || root->inputs.Count() != 1) {
        return nullptr;
    }
    auto* input = static_cast<QTableExpr*>(root->inputs.At(0));
    if (input == nullptr || input->planKind != kPlanSelection) return nullptr;
    return static_cast<QSelProjTE*>(input);
}

// Runs the subquery unless it is uncorrelated and ran already; the answer of an earlier run of
// a correlated one is closed first. Asked only whether the answer has a record (that the test,
// when given, says decides), a plain selection probes: it stops at the first such record and
// makes no answer. The selection that probed, or null.
const QSelProjTE* RunSubquery(QRootTableExpr* root, bool probing = false,
                              QProbeTest* test = nullptr) {
    if (root->correlated == 0 && root->state == 2) return nullptr;
    CloseAnswer(root);
    root->Compile();
    QSelProjTE* selection = probing ? PlainSelection(root) : nullptr;
    if (selection == nullptr) {
        root->Exec();
        return nullptr;
    }
    selection->probe = 1;
    selection->probeTest = test;
    try {
        root->Exec();
    } catch (...) {
        selection->probeTest = nullptr;
        throw;
    }
    selection->probeTest = nullptr;
    return selection;
}

void SetTruth(const QStepValue& result, bool holds) {
    StoreValue<std::int32_t>(result, holds ? 1 : 0);
    result.SetIndicator(kValueIndicator);
}

// A value as steps compare it: a physical one converted to its logical type.
QScalar* LogicalValue(QScalar* value, QExecStream& stream) {
    if (!IsPhysicalType(value->typeCode)) return value;
    return ConvertValue(value->LogicalType(), value, stream);
}

// A stand-alone logical value of the descriptor's type that the stream owns, with its buffer.
QScalar* StreamValue(FLDDesc descriptor, QExecStream& stream) {
    std::uint8_t** cell = stream.AddValueBuffer(AllocTypedValue(descriptor));
    auto* value = new QScalar(nullptr, nullptr, &descriptor);
    stream.AddRegister(value);
    value->recordCell = cell;
    return value;
}

QScalar* TruthValue(QExecStream& stream) {
    FLDDesc descriptor{};
    descriptor.type = FLD_BOOL;
    descriptor.units1 = 1;
    descriptor.length = 4;
    return StreamValue(descriptor, stream);
}

// The node's result as a logical value with a buffer of the stream.
QScalar* OwnResult(QExpr& node, QExecStream& stream) {
    node.result->TakeLogicalType();
    node.result->recordCell = stream.AddValueBuffer(node.result->AllocValue(false));
    return node.result;
}

// The logical view of an answer cursor: its record size and the descriptor of its first field.
struct AnswerLayout {
    explicit AnswerLayout(CursorObj* cursor) {
        DbiSetProp(cursor, kCursorView, XLT_LOGICAL);
        CURProps props{};
        DbiGetCursorProps(cursor, &props);
        QBlock<FLDDesc> fields(props.fieldCount);
        DbiGetFieldDescs(cursor, fields.Get());
        first = fields[0];
        recordSize = props.recordSize;
    }
    FLDDesc first{};
    std::uint16_t recordSize = 0;
};

// Reads the first field of the record into the target (a logical value): its bytes, a string cut
// to the target's length and terminated, NULL when the field is blank. The scratch holds the
// field's length and one byte more.
void ReadFirstField(CursorObj* cursor, const AnswerLayout& layout, std::uint8_t* record,
                    std::uint8_t* scratch, const QScalar& target) {
    if (target.logical == nullptr || target.logical->type != layout.first.type) {
        System()->InternalError("subquery answer type");
    }
    std::uint32_t blank = 0;
    std::memset(scratch, 0, layout.first.length + 1u);
    DbiGetField(cursor, 1, record, scratch, &blank);
    const std::uint16_t room = target.ValueLength();
    std::uint8_t* at = target.ValueAddress();
    std::memset(at, 0, room);
    std::memcpy(at, scratch, room < layout.first.length ? room : layout.first.length);
    if (layout.first.type == FLD_ZSTRING) at[room] = 0; // a logical string has room for it
    const std::int32_t indicator = blank != 0 ? kNullIndicator : kValueIndicator;
    std::memcpy(*target.recordCell + target.NullOffset(), &indicator, sizeof indicator);
}

// The runner, and the steps that read a subquery's answer.
class QSubqueryStep : public QFieldExecElem {
public:
    QRootTableExpr* root = nullptr;
};

class QScanStep;

// A scan's test of each record that a correlated plain selection passes: the record's first
// answer column, computed as the selection would write it and brought to its logical type as the
// scan reads it, is compared with the tested value; the record decides as that row would decide
// the scan. The steps are made the first time the selection asks (its projection is in the
// answer's order then).
class ColumnProbe : public QProbeTest {
public:
    explicit ColumnProbe(QScanStep& scan) : scan_(scan) {}
    ~ColumnProbe() override { delete fetch_; }
    bool Decides(QTableExpr& selection) override;

private:
    QScanStep& scan_;
    QExecStream* fetch_ = nullptr; // owned: the first column into the scan's row value
};

// A comparison of the tested value with each row of the answer's first column. An ANY scan holds
// at the first row that compares true; an ALL scan fails at the first row that does not (a NULL
// row included); an empty answer gives the value kept for it. A correlated plain subquery is not
// answered in full: its selection stops at the first row that decides.
class QScanStep : public QSubqueryStep {
public:
    ~QScanStep() override { delete compare; }
    // Whether a row of that comparison decides the scan, and the scan's result then.
    bool Decides(bool holds) const { return holds != all; }
    QExecStream* compare = nullptr; // owned; its result: the comparison of the tested and row value
    QScalar* row = nullptr;         // a value of compare: the row read
    bool all = false;
    bool whenEmpty = false;
    ColumnProbe probe{*this};
};

bool ColumnProbe::Decides(QTableExpr& selection) {
    if (fetch_ == nullptr) {
        auto* column = static_cast<QProjector*>(selection.projection.At(0));
        QExpr* value = column != nullptr ? column->expression : nullptr;
        // A cast that writes in place writes into the answer record a probe does not have.
        if (value == nullptr ||
            (value->op == O::kCast && static_cast<QCastExpr*>(value)->writesInPlace != 0)) {
            System()->InternalError("probe column");
        }
        QExecStream* fetch = BuildExecStream(0, &selection, true, value);
        try {
            BuildTranslateStep(nullptr, *scan_.row, *value->result, *fetch);
        } catch (...) {
            delete fetch;
            throw;
        }
        fetch_ = fetch;
    }
    fetch_->Run();
    return scan_.Decides(scan_.compare->Run() != 0);
}

// One comparison of the tested value with each item of an IN list.
class QInListStep : public QFieldExecElem {
public:
    ~QInListStep() override {
        for (std::uint16_t i = 0; i < items.Count(); ++i) {
            delete static_cast<QExecStream*>(items.At(i));
        }
    }
    QSet items; // of QExecStream, owned
};

void RunnerStep(QFieldExecElem& step) {
    RunSubquery(static_cast<QSubqueryStep&>(step).root);
}

// A selection that probed for a record leaves no answer cursor, only whether it found one.
void ExistsStep(QFieldExecElem& step) {
    QRootTableExpr* root = static_cast<QSubqueryStep&>(step).root;
    RunSubquery(root, true);
    bool found = false;
    if (root->cursor != nullptr) {
        DbiSetToBegin(root->cursor);
        found = DbiGetNextRecord(root->cursor, 0, nullptr, nullptr) == DBIERR_NONE;
    } else if (const QSelProjTE* selection = PlainSelection(root)) {
        found = selection->probe != 0 && selection->probeHit != 0;
    }
    ReleaseAnswer(root);
    SetTruth(step.result, found);
}

bool ScanAnswer(QScanStep& scan, CursorObj* cursor) {
    const AnswerLayout layout(cursor);
    QBlock<std::uint8_t> record(layout.recordSize);
    QBlock<std::uint8_t> scratch(layout.first.length + 1u);
    DbiSetToBegin(cursor);
    bool empty = true;
    while (DbiGetNextRecord(cursor, 0, record.Get(), nullptr) == DBIERR_NONE) {
        empty = false;
        ReadFirstField(cursor, layout, record.Get(), scratch.Get(), *scan.row);
        const bool holds = scan.compare->Run() != 0;
        if (scan.Decides(holds)) return holds;
    }
    return empty ? scan.whenEmpty : scan.all;
}

// A NULL tested value gives false without running the subquery. A correlated one probes with
// the comparison (the one run is the tested value's): a row that decides gives the result an
// answer would give at that row; without one, the scan ends as over the whole answer.
void ScanStep(QFieldExecElem& step) {
    auto& scan = static_cast<QScanStep&>(step);
    bool holds = false;
    if (!scan.operand1.IsNull()) {
        const QSelProjTE* probed = RunSubquery(scan.root, scan.root->correlated != 0, &scan.probe);
        if (probed != nullptr) {
            const bool end = probed->probeSeen != 0 ? scan.all : scan.whenEmpty;
            holds = probed->probeHit != 0 ? !scan.all : end;
        } else if (scan.root->cursor != nullptr) {
            holds = ScanAnswer(scan, scan.root->cursor);
        }
        ReleaseAnswer(scan.root);
    }
    SetTruth(step.result, holds);
}

void InListStep(QFieldExecElem& step) {
    auto& list = static_cast<QInListStep&>(step);
    bool found = false;
    for (std::uint16_t i = 0; i < list.items.Count() && !found; ++i) {
        found = static_cast<QExecStream*>(list.items.At(i))->Run() != 0;
    }
    SetTruth(step.result, found);
}

// Appends a finished step, its language driver that of the stream's owner.
void AppendStep(QFieldExecElem* step, QExecStream& stream) {
    step->langDriver = stream.owner != nullptr ? stream.owner->langDriver : nullptr;
    stream.Append(step);
}

// Appends the operator's comparison of two values to the stream, whose result it becomes.
void AppendComparison(O op, QScalar* tested, QScalar* other, QExecStream& stream) {
    QScalar* holds = TruthValue(stream);
    QNodeExpr comparison(2, op);
    AppendOperatorStep(comparison, *holds, tested, other, stream);
    stream.result = holds;
}

// The scan of the subquery's answer by the comparison, for IN and the quantified = and <>.
void AppendScanStep(QExpr& node, QScalar* tested, O op, bool all, bool whenEmpty, QExpr* subquery,
                    QExecStream& stream) {
    QRootTableExpr* root = NestedRootOf(subquery);
    root->scalarValue = nullptr;
    auto* column = static_cast<QProjector*>(root->projection.At(0));
    if (column == nullptr || column->expression->result->logical == nullptr) {
        System()->InternalError("subquery column");
    }
    auto* scan = new QScanStep;
    try {
        scan->compare = new QExecStream(stream.owner, 0);
        scan->row = StreamValue(*column->expression->result->logical, *scan->compare);
        AppendComparison(op, tested, scan->row, *scan->compare);
    } catch (...) {
        delete scan;
        throw;
    }
    scan->eval = ScanStep;
    scan->root = root;
    scan->all = all;
    scan->whenEmpty = whenEmpty;
    scan->operand1 = StepValueOf(*tested);
    scan->result = StepValueOf(*node.result);
    AppendStep(scan, stream);
}

// A quantified ordering comparison reads the least or greatest value of the subquery: its
// column goes under a MIN or MAX, once. A subquery that aggregates without groups gives one row
// already; one that groups without aggregating has the extreme of its rows; one that aggregates
// by groups has no single extreme (0x3001).
void RewriteAsExtreme(QRootTableExpr* root, O extreme) {
    if (root->aggregate != 0 && !HasGroupFields(*root)) return;
    if (root->aggregate != 0 || root->having != 0) Raise(DBIERR_NOTSUPPORTED);
    auto* projector = static_cast<QProjector*>(root->projection.At(0));
    if (projector == nullptr || projector->expression->op != O::kCast) {
        System()->InternalError("subquery column");
    }
    if (HasGroupFields(*root)) root->scope->groupFields->Clear();
    QExpr* cast = projector->expression;
    QExpr* operand = cast->Operand(0);
    // The cast keeps its operand until the new node holds it: a failure leaves the tree whole.
    auto* aggregate = new QScopedExpr(extreme);
    try {
        aggregate->children.Append(operand);
        aggregate->referenced.Union(operand->referenced);
    } catch (...) {
        aggregate->children.Clear();
        delete aggregate;
        throw;
    }
    cast->children.ReplaceItem(aggregate, operand);
    projector->hasAggregate = 1;
    projector->kind = ProjectorKind::kComputed;
    root->aggregate = 1;
    if (cast->ResolveType() == 0) System()->InternalError("subquery extreme");
}

// The variable's value gets a buffer of its own, where the outer record's value is copied.
void GiveVariableBuffer(QVariable& variable) {
    if (variable.valueBuffer != nullptr) return;
    QScalar& value = *variable.value;
    if (IsPhysicalType(value.typeCode) || value.logical == nullptr) {
        variable.valueBuffer = value.AllocValue(false);
    } else {
        variable.valueBuffer = AllocTypedValue(*value.logical);
    }
    value.recordCell = &variable.valueBuffer;
}

// The cursors that executed base tables below a subquery's root kept open from its last run,
// and the selection streams kept over them: the next execution reopens the tables and sees
// them as they are then.
void CloseKeptCursors(QTableExpr* expression) {
    if (expression->planKind == kPlanSelection) {
        auto* selection = static_cast<QSelProjTE*>(expression);
        selection->DropKeptRun();
    }
    for (std::uint16_t i = 0; i < expression->inputs.Count(); ++i) {
        auto* input = static_cast<QTableExpr*>(expression->inputs.At(i));
        if (input->kind != TableExprKind::kBase) {
            CloseKeptCursors(input);
        } else if (input->state == 2 && input->cursor != nullptr) {
            DbiCloseCursor(&input->cursor);
        }
    }
}

void ResetNested(const QSet& statements) {
    for (std::uint16_t i = 0; i < statements.Count(); ++i) {
        ResetSubqueries(static_cast<QStatement*>(statements.At(i)));
    }
}

} // namespace

QScalar* QSelectExpr::BuildRecExec(QExecStream& stream) {
    QRootTableExpr* root = NestedRoot();
    if (valueBuffer == nullptr) {
        result->TakeLogicalType();
        if (result->logical == nullptr) System()->InternalError("QSelectExpr::BuildRecExec");
        valueBuffer = AllocTypedValue(*result->logical);
        result->recordCell = &valueBuffer;
    }
    auto* runner = new QSubqueryStep;
    runner->eval = RunnerStep;
    runner->root = root;
    AppendStep(runner, stream);
    root->scalarValue = result;
    return result;
}

QScalar* QExistsExpr::BuildRecExec(QExecStream& stream) {
    QRootTableExpr* root = NestedRootOf(Operand(0));
    root->scalarValue = nullptr;
    OwnResult(*this, stream);
    auto* step = new QSubqueryStep;
    step->eval = ExistsStep;
    step->root = root;
    step->result = StepValueOf(*result);
    AppendStep(step, stream);
    return result;
}

QScalar* QInExpr::BuildRecExec(QExecStream& stream) {
    QScalar* tested = LogicalValue(Operand(0)->BuildRecExec(stream), stream);
    OwnResult(*this, stream);
    QExpr* second = Operand(1);
    if (second->op == O::kSelect) {
        AppendScanStep(*this, tested, O::kEq, false, false, second, stream);
        return result;
    }
    if (second->op != O::kList) System()->InternalError("QInExpr::BuildRecExec");
    auto* list = new QInListStep;
    try {
        for (std::uint16_t i = 0; i < second->children.Count(); ++i) {
            QScalar* item = second->Operand(i)->BuildRecExec(stream);
            auto* comparison = new QExecStream(stream.owner, 0);
            try {
                list->items.Append(comparison);
            } catch (...) {
                delete comparison;
                throw;
            }
            AppendComparison(O::kEq, tested, item, *comparison);
        }
    } catch (...) {
        delete list;
        throw;
    }
    list->eval = InListStep;
    list->operand1 = StepValueOf(*tested);
    list->result = StepValueOf(*result);
    AppendStep(list, stream);
    return result;
}

// = and <> scan the answer; the ordering comparisons compare with its least or greatest value.
QScalar* QQuantExpr::BuildRecExec(QExecStream& stream) {
    QScalar* tested = LogicalValue(Operand(0)->BuildRecExec(stream), stream);
    OwnResult(*this, stream);
    const bool all = op == O::kAll;
    if (comparison == O::kEq || comparison == O::kNe) {
        // Over an empty answer <> ANY and <> ALL hold, = ANY and = ALL do not.
        AppendScanStep(*this, tested, comparison, all, comparison == O::kNe, Operand(1), stream);
        return result;
    }
    if (ClassOf(comparison) != OperatorClass::kComparison) {
        System()->InternalError("QQuantExpr::BuildRecExec");
    }
    // x > ANY beats the least value, x > ALL the greatest; the other way round for < and <=.
    const bool greater = comparison == O::kGt || comparison == O::kGe;
    RewriteAsExtreme(NestedRootOf(Operand(1)), greater == all ? O::kMax : O::kMin);
    QScalar* extreme = LogicalValue(Operand(1)->BuildRecExec(stream), stream);
    QNodeExpr compare(2, comparison);
    AppendOperatorStep(compare, *result, tested, extreme, stream);
    return result;
}

QScalar* QCorrVarExpr::BuildRecExec(QExecStream& stream) {
    QVariable* variable = Variable();
    if (variable->value == nullptr) System()->InternalError("QCorrVarExpr::BuildRecExec");
    GiveVariableBuffer(*variable);
    return LogicalValue(variable->value, stream);
}

void ReturnSelectionCopy(QTableExpr* input, CursorObj*& cursor) {
    if (input != nullptr && input->planKind == kPlanSelection) {
        auto* selection = static_cast<QSelProjTE*>(input);
        if (selection->spareCopy == nullptr) {
            selection->spareCopy = cursor;
            cursor = nullptr;
            return;
        }
    }
    DbiCloseCursor(&cursor);
}

bool HasCorrelatedValues(const QTableExpr* expression) {
    const QRootTableExpr* root = expression->statement->root;
    return root != nullptr && root->correlatedVariables.Count() > 0;
}

// One variable's load: the value's bytes (and NULL indicator between logical values) copied, or
// translated by a step made once.
struct QCorrelatedLoads::Copy : QAllocated {
    ~Copy() { delete translation; }
    QStepValue source;
    QStepValue target;
    bool indicators = false;
    QExecStream* translation = nullptr; // owned; null for a copy
};

QCorrelatedLoads::QCorrelatedLoads(QTableExpr* expression) {
    QSet& variables = expression->statement->root->correlatedVariables;
    try {
        for (std::uint16_t i = 0; i < variables.Count(); ++i) {
            auto* leaf = static_cast<QCorrVarExpr*>(variables.At(i));
            QField* field = FieldWithId(*expression, leaf->outerFieldId);
            if (field == nullptr || field->value.recordCell == nullptr ||
                *field->value.recordCell == nullptr) {
                continue;
            }
            QVariable& variable = *leaf->Variable();
            GiveVariableBuffer(variable);
            QScalar& source = field->value;
            QScalar& target = *variable.value;
            auto* copy = new Copy;
            try {
                copies_.Append(copy);
            } catch (...) {
                delete copy;
                throw;
            }
            // A join's key column can come in the type common to both keys (INT32 beside INT16).
            if (source.typeCode != target.typeCode) {
                copy->translation = new QExecStream(expression, 0);
                BuildTranslateStep(nullptr, target, source, *copy->translation);
                continue;
            }
            copy->source = StepValueOf(source);
            copy->target = StepValueOf(target);
            copy->indicators = !IsPhysicalType(source.typeCode) && !IsPhysicalType(target.typeCode);
        }
    } catch (...) {
        DeleteItems<Copy>(copies_);
        throw;
    }
}

QCorrelatedLoads::~QCorrelatedLoads() {
    DeleteItems<Copy>(copies_);
}

void QCorrelatedLoads::Run() const {
    for (std::uint16_t i = 0; i < copies_.Count(); ++i) {
        const auto& copy = *static_cast<const Copy*>(copies_.At(i));
        if (copy.translation != nullptr) {
            copy.translation->Run();
            continue;
        }
        const QStepValue& source = copy.source;
        const QStepValue& target = copy.target;
        std::memcpy(target.Address(), source.Address(),
                    source.length < target.length ? source.length : target.length);
        if (copy.indicators) {
            std::memcpy(*target.recordCell + target.nullOffset,
                        *source.recordCell + source.nullOffset, sizeof(std::int32_t));
        }
    }
}

void LoadCorrelatedValues(QTableExpr* expression) {
    QCorrelatedLoads(expression).Run();
}

void ExecScalarSubquery(QRootTableExpr* root) {
    CursorObj* cursor = root->cursor;
    const AnswerLayout layout(cursor);
    QBlock<std::uint8_t> record(layout.recordSize);
    QBlock<std::uint8_t> scratch(layout.first.length + 1u);
    DbiSetToBegin(cursor);
    const bool row = DbiGetNextRecord(cursor, 0, record.Get(), nullptr) == DBIERR_NONE;
    if (row && DbiGetNextRecord(cursor, 0, nullptr, nullptr) == DBIERR_NONE) {
        PostStatementError(OutermostStatement(root->statement), QERR_SECONDROW, 1);
    }
    const QScalar& target = *root->scalarValue;
    if (row) {
        ReadFirstField(cursor, layout, record.Get(), scratch.Get(), target);
    } else {
        std::memcpy(*target.recordCell + target.NullOffset(), &kNullIndicator,
                    sizeof kNullIndicator);
    }
    CloseAnswer(root);
}

QStatement* OutermostStatement(QStatement* statement) {
    while (statement->owner != nullptr) statement = statement->owner;
    return statement;
}

void ResetSubqueries(QStatement* statement) {
    for (std::uint16_t i = 0; i < statement->nested.Count(); ++i) {
        QRootTableExpr* root = static_cast<QStatement*>(statement->nested.At(i))->root;
        if (root == nullptr) continue;
        if (root->cursor != nullptr) DbiCloseCursor(&root->cursor);
        CloseKeptCursors(root);
        if (root->state == 2) root->state = 1;
    }
    ResetNested(statement->nested);
    ResetNested(statement->unionMembers);
}

} // namespace sqlengine
