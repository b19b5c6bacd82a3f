#include "qplan.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "qbasetable.h"
#include "qcompcurs.h"
#include "qerror.h"
#include "qexecstream.h"
#include "qexpr.h"
#include "qfilter.h"
#include "qindex.h"
#include "qjoin.h"
#include "qjoinplan.h"
#include "qkeyrange.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

constexpr std::uint32_t kAnswerLive = 1;
constexpr std::uint32_t kAnswerCopy = 2;
constexpr std::uint32_t kCursorView = 0x50005;

QField* FieldAt(const QSet& set, std::uint16_t i) {
    return static_cast<QField*>(set.At(i));
}

QProjector* ProjectorWithId(const QTableExpr& expression, std::uint16_t id) {
    for (std::uint16_t i = 0; i < expression.projection.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(expression.projection.At(i));
        if (projector->fieldId == id) return projector;
    }
    return nullptr;
}

bool OwnsInput(QTableExpr& expression, const QTableExpr* input) {
    return expression.inputs.Contains(const_cast<QTableExpr*>(input)) != 0;
}

// A field leaf's field replaced in a predicate or projector: in its tree and in its field set.
void ReplaceUse(QExpr* tree, QSet& fieldSet, QField* newer, QField* older) {
    ReplaceField(tree, newer, older);
    fieldSet.ReplaceItem(newer, older);
}

QField* AppendFieldCopy(QTableExpr* expression, const QField& field, QTableExpr* owner) {
    auto* copy = AppendOwned(expression->fields, new QField(field));
    copy->owner = owner;
    return copy;
}

QProjector* ProjectField(QTableExpr* expression, QField* field) {
    return AppendOwned(expression->projection, new QProjector(field, nullptr));
}

bool IsComputed(const QProjector& projector) {
    return projector.kind != ProjectorKind::kField;
}

// Adds the fields of a set to the list, each once, when the old list holds them.
void AddKnown(QSet& list, QSet& old, const QSet& fieldSet) {
    for (std::uint16_t i = 0; i < fieldSet.Count(); ++i) {
        void* field = fieldSet.At(i);
        if (old.Holds(field) && !list.Holds(field)) list.Append(field);
    }
}

void AddPredicateFields(QSet& list, QSet& old, const QSet& predicates) {
    for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
        AddKnown(list, old, static_cast<QPred*>(predicates.At(i))->fieldSet);
    }
}

void AddProjectorFields(QSet& list, QSet& old, const QSet& projectors) {
    for (std::uint16_t i = 0; i < projectors.Count(); ++i) {
        AddKnown(list, old, static_cast<QProjector*>(projectors.At(i))->fieldSet);
    }
}

// The new field list (a part of the old) replaces the old one; what is left of the old goes to
// the dropped fields. A failed allocation takes back the fields this call added to the dropped
// ones, so that every field stays in one of the two lists (each deletes its own); the exchange
// of the lists allocates nothing.
void ReplaceFieldList(QTableExpr* expression, QSet& kept) {
    QSet& old = expression->fields;
    QSet& dropped = expression->droppedFields;
    const std::uint16_t before = dropped.Count();
    try {
        for (std::uint16_t i = 0; i < old.Count() && kept.Count() < old.Count(); ++i) {
            if (!kept.Holds(old.At(i))) dropped.AddUnique(old.At(i));
        }
    } catch (...) {
        while (dropped.Count() > before) dropped.Remove(dropped.At(dropped.Count() - 1));
        throw;
    }
    old.Swap(kept);
    old.Rewind();
}

// The source name of a projection pushed into the step below: its own, or one made unique there.
QText* PushProjection(QTableExpr* selection, QProjector* projection) {
    auto* input = static_cast<QTableExpr*>(selection->inputs.At(0));
    QSet originals;
    originals.AppendAll(projection->fieldSet);
    for (std::uint16_t i = 0; i < originals.Count(); ++i) {
        QField* field = FieldAt(originals, i);
        QField* own = FieldWithId(*selection, field->fieldId);
        if (own == nullptr) own = AppendFieldCopy(selection, *field, input);
        if (own != field) ReplaceUse(projection->expression, projection->fieldSet, own, field);
    }
    for (std::uint16_t i = 0; i < selection->projection.Count(); ++i) {
        auto* other = static_cast<QProjector*>(selection->projection.At(i));
        if (other->outputName != nullptr && projection->outputName != nullptr &&
            TextEqualNoCase(*other->outputName, *projection->outputName) == 0) {
            const std::unique_ptr<QText> unique(
                MakeUniqueColumnName(selection, *projection->outputName));
            projection->SetOutputName(unique->Chars());
            break;
        }
    }
    selection->projection.Append(projection);
    return projection->outputName;
}

// The computed, aliased and renamed columns of the root move into the step below it; the root
// reads them as plain columns of that step.
void PushComputedProjections(QRootTableExpr* root) {
    auto* below = static_cast<QTableExpr*>(root->inputs.At(0));
    QSet& columns = root->projection;
    for (std::uint16_t i = 0; i < columns.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(columns.At(i));
        if (!IsComputed(*projector) && projector->named == 0 && projector->nameChanged == 0) {
            continue;
        }
        if (projector->fieldId == 0) projector->fieldId = root->statement->nextFieldId++;
        const QScalar* value = projector->expression->result;
        auto* field =
            new QField(value->physical, value->logical, below, below->name, *projector->outputName);
        field->fieldId = projector->fieldId;
        field->value.typeCode = value->typeCode;
        AppendOwned(root->fields, field);
        auto* replacement = new QProjector(field, projector->outputName);
        replacement->named = projector->named;
        columns.ReplaceItem(replacement, projector);
        try {
            PushProjection(below, projector);
        } catch (...) {
            delete projector;
            throw;
        }
    }
}

void ChooseOrderIndex(QRootTableExpr* root) {
    auto* input = static_cast<QTableExpr*>(root->inputs.At(0));
    QIndex* found = nullptr;
    if (root->distinct == 0) {
        QSet fields;
        std::uint16_t descending = 0;
        bool plain = true;
        for (std::uint16_t i = 0; i < root->orderList.Count() && plain; ++i) {
            auto* item = static_cast<QOrderSpec*>(root->orderList.At(i));
            auto* projector = static_cast<QProjector*>(
                root->projection.At(static_cast<std::uint16_t>(item->column - 1)));
            if (projector == nullptr || IsComputed(*projector) ||
                projector->fieldSet.Count() == 0) {
                plain = false;
                break;
            }
            fields.Append(projector->fieldSet.At(0));
            if (item->descending != 0) ++descending;
        }
        const std::uint16_t count = root->orderList.Count();
        if (plain && (descending == 0 || descending == count)) {
            found = input->FindIndex(
                descending != 0 ? IndexDirection::kDescending : IndexDirection::kAscending, fields);
        }
    }
    input->switchIndex = found;
    root->switchIndex = found;
    root->statement->effectiveAnswerMode = found != nullptr ? kAnswerLive : kAnswerCopy;
}

bool HoldsSubquery(const QPred& predicate) {
    QSet found;
    CollectByOperator(predicate.expression, OperatorCode::kSelect, found);
    return found.Count() > 0;
}

QTableExpr* OnlyTable(const QPred& predicate) {
    if (predicate.tables.Count() != 1) return nullptr;
    return static_cast<QTableExpr*>(predicate.tables.At(0));
}

bool IsSelvane(const QTableExpr& table) {
    return table.driverType != nullptr && std::strcmp(table.driverType->Chars(), "SELVANE") == 0;
}

// The share of the table's records inside the chosen range, counted by the core through the
// range on the index; the cursor then goes back to the order and the view it was opened in,
// without the range (a composed cursor reads its records in that view). The estimate falls to
// the count. 0 for a table estimated empty.
double MeasureRange(QTableExpr* table) {
    IDXDesc opened{};
    const bool indexed = DbiGetIndexDesc(table->cursor, 0, &opened) == DBIERR_NONE;
    std::uint32_t view = XLT_PHYSICAL;
    std::uint16_t length = 0;
    DbiGetProp(table->cursor, kCursorView, &view, sizeof view, &length);
    SetRange(table, true);
    std::int32_t count = 0;
    DbiGetRecordCount(table->cursor, &count);
    ReturnToIndex(table, indexed ? &opened : nullptr);
    DbiSetProp(table->cursor, kCursorView, view);
    const auto inside = static_cast<std::uint32_t>(count > 0 ? count : 0);
    const double ratio = table->recordCount == 0 ? 0.0 : double(inside) / table->recordCount;
    if (inside < table->recordCount) table->recordCount = inside;
    return ratio;
}

// An IN list or an OR of equalities of one field that an index of the table can serve.
bool ServedByIndex(QTableExpr* table, const QPred& predicate) {
    QSet equalities;
    if (IsEqualityDisjunction(predicate.expression, equalities) != 0) {
        return FindSingleFieldIndex(table, equalities) != nullptr;
    }
    QField* field = InListField(predicate.expression);
    if (field == nullptr) return false;
    QSet key;
    key.Append(field);
    return table->FindIndex(IndexDirection::kAny, key) != nullptr;
}

// The predicate's fields become the base table's own of the same ids.
void TakeFields(QTableExpr* table, QPred* predicate) {
    QSet originals;
    originals.AppendAll(predicate->fieldSet);
    for (std::uint16_t i = 0; i < originals.Count(); ++i) {
        QField* field = FieldAt(originals, i);
        QField* own = FieldWithId(*table, field->fieldId);
        if (own != nullptr && own != field) {
            ReplaceUse(predicate->expression, predicate->fieldSet, own, field);
        }
    }
}

// A kept range's predicates move into the base table, where the range stands for them; those
// of a range from a parameter stay to be evaluated, the range only narrowing what is read.
void AdoptRangePredicates(QRootTableExpr* root, QTableExpr* table, QIndex* range) {
    if (RangeHasParameter(*range)) return;
    QSet& taken = *range->boundPredicates;
    for (std::uint16_t i = 0; i < taken.Count(); ++i) {
        auto* predicate = static_cast<QPred*>(taken.At(i));
        QSet::MoveItem(table->predicates, root->predicates, predicate);
        TakeFields(table, predicate);
    }
}

// The cursor of each base table reads through a key range of one of its indexes when the
// root's single-table comparisons bound its leading key fields (for a SELVANE table through a
// secondary index only when the range holds less than a tenth of the records), or, for a copied
// answer of one table, through one index range per value of an IN list or an OR of equalities;
// the single-table predicates left become core filters of their tables where the filter form
// holds them.
void PlanIndexRanges(QRootTableExpr* root) {
    QStatement* statement = root->statement;
    const bool copy = statement->requestedAnswerMode == kAnswerCopy;
    const bool single = root->inputs.Count() == 1;
    QPred* orPredicate = nullptr;
    if (copy || statement->liveConstraint == 0) {
        for (std::uint16_t n = 0; n < root->inputs.Count(); ++n) {
            auto* input = static_cast<QTableExpr*>(root->inputs.At(n));
            if (input->switchIndex != nullptr || input->kind != TableExprKind::kBase) continue;
            const bool small = IsSelvane(*input) && input->recordCount < 500;
            QSet candidates;
            for (std::uint16_t i = 0; i < root->predicates.Count(); ++i) {
                auto* predicate = static_cast<QPred*>(root->predicates.At(i));
                if (OnlyTable(*predicate) == input && !HoldsSubquery(*predicate)) {
                    candidates.Append(predicate);
                }
            }
            QIndex* range = ChooseRangeIndex(input, candidates);
            if (range == nullptr && copy) {
                for (std::uint16_t i = 0; i < candidates.Count(); ++i) {
                    auto* predicate = static_cast<QPred*>(candidates.At(i));
                    if (ServedByIndex(input, *predicate)) orPredicate = predicate;
                }
            }
            if (range == nullptr || orPredicate != nullptr) {
                if (orPredicate != nullptr && single) {
                    input->ranged = 1;
                    orPredicate->orRange = 1;
                }
                // A range chosen beside an IN list of an earlier table is given back.
                if (range != nullptr) ClearRange(range);
                input->chosenIndex = nullptr;
                continue;
            }
            // The count decides only whether a SELVANE table keeps a secondary range, and
            // lowers the estimate that join planning reads: a single table through its primary
            // index, or not a SELVANE one, keeps its range uncounted.
            const bool secondary = range->descriptor.primary == 0;
            const bool decides = !single || (IsSelvane(*input) && secondary);
            double ratio = 0.0;
            if ((small || single) && decides && !RangeHasParameter(*range)) {
                ratio = MeasureRange(input);
            }
            if (single && !(IsSelvane(*input) && secondary && ratio >= 0.1)) {
                AdoptRangePredicates(root, input, range);
                input->ranged = 1;
            } else {
                ClearRange(range);
                input->chosenIndex = nullptr;
            }
        }
    }
    if (orPredicate != nullptr) return;
    QSet& predicates = root->predicates;
    for (std::uint16_t i = 0; i < predicates.Count();) {
        auto* predicate = static_cast<QPred*>(predicates.At(i));
        QTableExpr* table = OnlyTable(*predicate);
        if (table != nullptr && !HoldsSubquery(*predicate) &&
            !StaysAboveJoins(*root, *predicate, table) && table->AcceptPredicate(predicate) != 0) {
            predicates.Remove(predicate);
            continue;
        }
        ++i;
    }
}

// Moves a predicate into the step that took it from the list it leaves.
void MoveAccepted(QSet& from, QPred* predicate, QTableExpr* to) {
    if (to->AcceptPredicate(predicate) != 0) from.Remove(predicate);
}

void PushSingleTablePredicates(QRootTableExpr* root) {
    const bool single = root->inputs.Count() == 1;
    for (std::uint16_t n = 0; n < root->inputs.Count(); ++n) {
        auto* input = static_cast<QTableExpr*>(root->inputs.At(n));
        QSet candidates;
        bool correlated = false;
        for (std::uint16_t i = 0; i < root->predicates.Count(); ++i) {
            auto* predicate = static_cast<QPred*>(root->predicates.At(i));
            if (OnlyTable(*predicate) != input) continue;
            if (predicate->hasCorrelatedSubquery != 0 && !single) continue;
            if (StaysAboveJoins(*root, *predicate, input)) continue;
            candidates.Append(predicate);
        }
        if (candidates.Count() == 0) continue;
        QTableExpr* selection = MakeSelectionTE(root, nullptr, input);
        for (std::uint16_t i = 0; i < candidates.Count(); ++i) {
            auto* predicate = static_cast<QPred*>(candidates.At(i));
            if (predicate->hasCorrelatedSubquery != 0) correlated = true;
            MoveAccepted(root->predicates, predicate, selection);
        }
        ReplaceRootInput(root, selection, input);
        if (correlated) {
            root->correlatedFields.Clear();
            PruneFieldList(root);
        }
    }
}

// Gives the base table's cursor the map of its used fields; true when that read the cursor's
// properties anew (a map of no fields does not).
// Whether the layout under a base table's field map is read only when its projections are laid
// out: by the selection above it, which hands the cursor on without.
bool DefersMapLayout(const QTableExpr& table) {
    return LaysOutForSelection(table) && table.wholeRecord == 0 && table.fields.Count() > 0;
}

// The map of a base table's used fields: one entry for each of its fields, those past the used
// ones empty (the core passes over them).
void FillUsedFieldMap(const QTableExpr& table, FLDDesc* map) {
    const QSet& used = static_cast<const QKrlTableExpr&>(table).usedFields;
    const std::uint16_t count = table.fields.Count();
    const std::uint16_t usedCount = used.Count() < count ? used.Count() : count;
    for (std::uint16_t i = 0; i < usedCount; ++i) {
        const QScalar* value = &FieldAt(used, i)->value;
        if (value->physical != nullptr) CopyDescriptor(map[i], *value->physical);
    }
}

// The layout under the map of the used fields, and the used fields' places in it.
void ReadUsedFieldLayout(QTableExpr* table, const FLDDesc* map) {
    const std::uint16_t count = table->fields.Count();
    QSet& used = static_cast<QKrlTableExpr*>(table)->usedFields;
    const std::uint16_t usedCount = used.Count() < count ? used.Count() : count;
    table->ReadCursorLayout(map, count);
    for (std::uint16_t i = 0; i < usedCount && i < table->cursorProps.fieldCount; ++i) {
        FieldAt(used, i)->value.SetDescs(&table->physicalDescs[i], &table->logicalDescs[i]);
    }
}

bool ApplyInputFieldMap(QKrlTableExpr* table) {
    if (table->kind != TableExprKind::kBase) {
        System()->InternalError("ApplyInputFieldMap: wrong TE type");
    }
    const std::uint16_t count = table->fields.Count();
    if (count == 0) {
        ApplyFieldMap(table, nullptr, 0);
        return false;
    }
    // A core filter's fields are bound when it is added, so only the range's need a place in
    // the record, and those only where the range's keys are records of the cursor's layout.
    QSet& used = table->usedFields;
    for (std::uint16_t i = 0; i < table->predicates.Count() && !RangeKeysByIndex(*table); ++i) {
        auto* predicate = static_cast<QPred*>(table->predicates.At(i));
        if (predicate->chosenIndex != nullptr) used.Union(predicate->fieldSet);
    }
    for (std::uint16_t i = 0; i < table->projection.Count(); ++i) {
        used.Union(static_cast<QProjector*>(table->projection.At(i))->fieldSet);
    }
    QBlock<FLDDesc> map(count);
    FillUsedFieldMap(*table, map.Get());
    SetCursorFieldMap(table, map.Get(), count);
    // A selection that hands the cursor on reads its layout itself.
    if (!DefersMapLayout(*table)) ReadUsedFieldLayout(table, map.Get());
    return true;
}

} // namespace

bool LaysOutForSelection(const QTableExpr& table) {
    return table.kind == TableExprKind::kBase && table.statement->IsSelect() &&
           table.owner != nullptr && table.owner->planKind == kPlanSelection &&
           IsDesktopDriverName(table.driverType != nullptr ? table.driverType->Chars() : nullptr);
}

void LayOutBaseProjection(QTableExpr* table) {
    if (DefersMapLayout(*table)) {
        QBlock<FLDDesc> map(table->fields.Count());
        FillUsedFieldMap(*table, map.Get());
        ReadUsedFieldLayout(table, map.Get());
    }
    // The projections read the fields where the field map put them.
    for (std::uint16_t i = 0; i < table->projection.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(table->projection.At(i));
        if (projector->fieldSet.Count() != 1) continue;
        const QScalar* value = &FieldAt(projector->fieldSet, 0)->value;
        projector->expression->result->SetDescs(value->physical, value->logical);
        projector->expression->result->TakePhysicalType();
    }
    BuildProjectionLayout(table, false);
}

QField* FieldWithId(const QTableExpr& expression, std::uint16_t id) {
    for (std::uint16_t i = 0; i < expression.fields.Count(); ++i) {
        QField* field = static_cast<QField*>(expression.fields.At(i));
        if (field->fieldId == id) return field;
    }
    return nullptr;
}

void ProjectForParent(QTableExpr* expression, bool fromAnyInput) {
    QTableExpr* parent = expression->owner;
    if (parent == nullptr) return;
    for (std::uint16_t i = 0; i < parent->fields.Count(); ++i) {
        QField* wanted = FieldAt(parent->fields, i);
        if (wanted->owner != expression) continue;
        if (ProjectorWithId(*expression, wanted->fieldId) != nullptr) continue;
        QField* own = FieldWithId(*expression, wanted->fieldId);
        if (own == nullptr) {
            QTableExpr* input = nullptr;
            for (std::uint16_t k = 0; k < expression->inputs.Count() && input == nullptr; ++k) {
                auto* candidate = static_cast<QTableExpr*>(expression->inputs.At(k));
                if (!fromAnyInput || FieldWithId(*candidate, wanted->fieldId) != nullptr) {
                    input = candidate;
                }
            }
            if (input == nullptr) {
                System()->InternalError(fromAnyInput ? "JoinTE::Compile(), corrupted TE tree"
                                                     : "Compile PlanTE: corrupted tree");
            }
            own = AppendFieldCopy(expression, *wanted, input);
        }
        ProjectField(expression, own);
    }
}

int AcceptPlanPredicate(QTableExpr* plan, QPred* predicate) {
    QSet& fields = predicate->fieldSet;
    for (std::uint16_t i = 0; i < fields.Count(); ++i) {
        QField* field = FieldAt(fields, i);
        QField* own = nullptr;
        for (std::uint16_t j = 0; j < plan->fields.Count() && own == nullptr; ++j) {
            QField* candidate = FieldAt(plan->fields, j);
            if (candidate->fieldId == field->fieldId && candidate->owner == field->owner) {
                own = candidate;
            }
        }
        if (own == nullptr) {
            if (!OwnsInput(*plan, field->owner)) {
                System()->InternalError("Compile PlanTE: corrupted tree");
            }
            own = AppendFieldCopy(plan, *field, field->owner);
        }
        if (own != field) ReplaceUse(predicate->expression, fields, own, field);
    }
    plan->predicates.Append(predicate);
    if (plan->planKind == kPlanSelection) {
        plan->recordCount = static_cast<std::uint32_t>(plan->recordCount * 0.9);
    }
    return 1;
}

QSelProjTE::QSelProjTE(const QText* type, QTableExpr* parent, QStatement* ownerStatement)
    : QTableExpr(nullptr, type != nullptr ? type : parent->driverType,
                 ownerStatement->privateDatabase, parent->statementDefaultType,
                 TableExprKind::kInternal, parent, ownerStatement) {
    planKind = kPlanSelection;
}

QSelProjTE::~QSelProjTE() {
    DropKeptRun();
    FreeMem(outputRecord);
    FreeMem(inputRecord);
    FreeMem(inputBlock);
    FreeMem(answerBlock);
    if (spareCopy != nullptr) DbiCloseCursor(&spareCopy);
}

void QSelProjTE::DropKeptRun() {
    delete keptPredicates;
    delete keptProjections;
    delete keptFilters;
    keptPredicates = keptProjections = nullptr;
    keptFilters = nullptr;
}

void QSelProjTE::Compile() {
    ProjectForParent(this, false);
    for (std::uint16_t i = 0; i < inputs.Count(); ++i) {
        static_cast<QTableExpr*>(inputs.At(i))->Compile();
    }
}

int QSelProjTE::AcceptPredicate(QPred* predicate) {
    return AcceptPlanPredicate(this, predicate);
}

void QInternalTableExpr::Compile() {
    for (std::uint16_t i = 0; i < inputs.Count(); ++i) {
        static_cast<QTableExpr*>(inputs.At(i))->Compile();
    }
}

int QKrlTableExpr::AcceptPredicate(QPred* predicate) {
    if (predicate->chosenIndex != nullptr || statement->liveConstraint != 0 ||
        predicate->checkedOnWrite != 0) {
        return 0;
    }
    void* handle = AddFilter(this, predicate->expression);
    if (handle == nullptr) return 0;
    // The predicate joins the list last: a failed allocation leaves it in its old one alone.
    try {
        TakeFields(this, predicate);
        filters.Append(handle);
        predicates.Append(predicate);
    } catch (...) {
        filters.Remove(handle);
        DropFilter(this, handle);
        throw;
    }
    return 1;
}

void QKrlTableExpr::Compile() {
    if (state == 1) return;
    const bool wholeRecord = this->wholeRecord != 0 || statement->kind == kStatementUpdate;
    if (wholeRecord) {
        for (std::uint16_t i = 0; i < fields.Count(); ++i) {
            QField* field = FieldAt(fields, i);
            if (ProjectorWithId(*this, field->fieldId) == nullptr) ProjectField(this, field);
            usedFields.AddUnique(field);
        }
    } else if (owner != nullptr) {
        for (std::uint16_t i = 0; i < owner->fields.Count(); ++i) {
            QField* wanted = FieldAt(owner->fields, i);
            if (wanted->owner != this) continue;
            QField* own = FieldWithId(*this, wanted->fieldId);
            if (own == nullptr) continue;
            if (ProjectorWithId(*this, own->fieldId) == nullptr) ProjectField(this, own);
            usedFields.AddUnique(own);
        }
    }
    // A key record of the cursor's layout holds the fields of the range's predicates.
    for (std::uint16_t i = 0; i < predicates.Count() && !RangeKeysByIndex(*this); ++i) {
        auto* predicate = static_cast<QPred*>(predicates.At(i));
        if (predicate->chosenIndex == nullptr) continue;
        for (std::uint16_t k = 0; k < predicate->fieldSet.Count(); ++k) {
            QField* field = FieldAt(predicate->fieldSet, k);
            if (usedFields.Contains(field) != 0) continue;
            if (ProjectorWithId(*this, field->fieldId) == nullptr) ProjectField(this, field);
            usedFields.Append(field);
        }
    }
    if (usedFields.Count() == 0 && fields.Count() > 0) {
        QField* first = FieldAt(fields, 0);
        usedFields.Append(first);
        if (ProjectorWithId(*this, first->fieldId) == nullptr) ProjectField(this, first);
    }
    PruneFieldList(this);
    if (wholeRecord || !ApplyInputFieldMap(this)) DbiGetCursorProps(cursor, &cursorProps);
    if (IsDesktopDriverName(driverType != nullptr ? driverType->Chars() : nullptr)) {
        if (!LaysOutForSelection(*this)) LayOutBaseProjection(this);
    } else {
        ReadFieldDescs(this, nullptr, nullptr, 0);
        const std::uint16_t count = cursorProps.fieldCount;
        for (std::uint16_t i = 0; i < projection.Count() && i < count; ++i) {
            physicalDescs[i].number = logicalDescs[i].number = static_cast<std::uint16_t>(i + 1);
            if (logicalDescs[i].type == kTypeMemo || logicalDescs[i].type == kTypeFormattedMemo) {
                logicalDescs[i].type = FLD_BLOB;
            }
            QScalar* value = static_cast<QProjector*>(projection.At(i))->expression->result;
            value->SetDescs(&physicalDescs[i], &logicalDescs[i]);
            value->TakePhysicalType();
        }
    }
    state = 1;
}

void QRootTableExpr::Compile() {
    if (state == 1 || state == 2) return;
    QStatement* owning = statement;
    owning->effectiveAnswerMode = owning->requestedAnswerMode;
    const bool liveRequested = owning->requestedAnswerMode == kAnswerLive;
    if (liveRequested && owning->answerDriverType != nullptr && driverType != nullptr &&
        TextEqualNoCase(*owning->answerDriverType, *driverType) != 0) {
        owning->effectiveAnswerMode = kAnswerCopy;
    }
    if (liveRequested && (aggregate != 0 || having != 0)) owning->effectiveAnswerMode = kAnswerCopy;
    if (inputs.Count() == 1) singleInput = 1;
    for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
        if (HoldsSubquery(*static_cast<QPred*>(predicates.At(i)))) {
            owning->requestedAnswerMode = kAnswerCopy;
            owning->effectiveAnswerMode = kAnswerCopy;
        }
    }
    for (std::uint16_t i = 0; i < predicates.Count();) {
        auto* predicate = static_cast<QPred*>(predicates.At(i));
        if (predicate->level != 0) {
            QSet::MoveItem(havingPredicates, predicates, predicate);
            continue;
        }
        ++i;
    }
    const bool noUnion = owning->unionMembers.Count() == 0;
    if (singleInput != 0 && orderList.Count() > 0 && owning->requestedAnswerMode == kAnswerLive &&
        noUnion) {
        ChooseOrderIndex(this);
    }
    if (singleInput != 0 && distinct != 0 && owning->requestedAnswerMode == kAnswerLive) {
        owning->effectiveAnswerMode = kAnswerCopy;
    }
    PlanIndexRanges(this);
    PushSingleTablePredicates(this);
    PlanJoins(this);
    PruneFieldList(this);
    if (inputs.Count() != 1) System()->InternalError("RootTE::Compile() failed to prune TEs");
    bool computed = namesChanged != 0;
    for (std::uint16_t i = 0; i < projection.Count() && !computed; ++i) {
        auto* projector = static_cast<QProjector*>(projection.At(i));
        computed = IsComputed(*projector) || projector->named != 0;
    }
    const bool grouped = aggregate != 0 || having != 0;
    auto* input = static_cast<QTableExpr*>(inputs.At(0));
    bool outerMissing = false;
    const bool ranged = singleInput != 0 && input->ranged != 0 && !grouped;
    // A join whose own conditions hold correlated subqueries reads their outer values itself;
    // the selection above keeps them out of the answer.
    const bool correlatedJoin = singleInput == 0 && correlatedFields.Count() > 0;
    if (predicates.Count() > 0 || (computed && !grouped) || input->planKind == kPlanCoreJoin ||
        input->planKind == kPlanComposedCursor || ranged || correlatedJoin) {
        QTableExpr* selection = MakeSelectionTE(this, nullptr, input);
        if (predicates.Count() > 0) {
            while (predicates.Count() > 0) {
                auto* predicate = static_cast<QPred*>(predicates.At(0));
                predicates.Remove(predicate);
                selection->AcceptPredicate(predicate);
            }
            for (std::uint16_t i = 0; i < correlatedFields.Count() && !outerMissing; ++i) {
                outerMissing =
                    ProjectorWithId(*this, FieldAt(correlatedFields, i)->fieldId) == nullptr;
            }
        }
        // The selection holds the outer values that subqueries read: they are no answer columns.
        correlatedFields.Clear();
        ReplaceRootInput(this, selection, input);
    }
    if ((outerMissing || computed || ranged) && !grouped) PushComputedProjections(this);
    PruneFieldList(this);
    auto* below = static_cast<QTableExpr*>(inputs.At(0));
    below->Compile();
    ResetFieldPos(this);
    state = 1;
}

void CompileStatementPlan(QStatement* statement) {
    for (std::uint16_t i = 0; i < statement->unionMembers.Count(); ++i) {
        static_cast<QStatement*>(statement->unionMembers.At(i))->root->Compile();
    }
    statement->root->Compile();
}

QTableExpr* MakeSelectionTE(QTableExpr* parent, const QText* driverType, QTableExpr* input) {
    if (input->planKind == kPlanSelection && driverType == nullptr) return input;
    auto* selection = new QSelProjTE(driverType, parent, parent->statement);
    // The selection reads the language driver that the expression its name comes from holds,
    // loaded by that name: the statement releases its expressions last made first, so both the
    // parent and the input outlive the selection.
    const QTableExpr& language = parent->langDriverName[0] != '\0' ? *parent : *input;
    std::memcpy(selection->langDriverName, language.langDriverName,
                sizeof selection->langDriverName);
    selection->langDriver = language.langDriver;
    selection->recordCount = input->recordCount;
    parent->inputs.ReplaceItem(selection, input);
    selection->inputs.Append(input);
    input->owner = selection;
    for (std::uint16_t i = 0; i < parent->fields.Count(); ++i) {
        QField* field = FieldAt(parent->fields, i);
        if (field->owner == input) AddFieldCopy(selection, field);
    }
    return selection;
}

void ReplaceRootInput(QTableExpr* parent, QTableExpr* newer, QTableExpr* older) {
    if (newer == older) return;
    for (std::uint16_t i = 0; i < parent->fields.Count(); ++i) {
        QField* field = FieldAt(parent->fields, i);
        if (field->owner == older) field->owner = newer;
    }
    for (std::uint16_t i = 0; i < parent->predicates.Count(); ++i) {
        auto* predicate = static_cast<QPred*>(parent->predicates.At(i));
        predicate->tables.ReplaceItem(newer, older);
        if (predicate->SpansTables() != 0 && !predicate->expression->IsLeaf()) {
            for (std::uint16_t k = 0; k < 2 && k < predicate->expression->children.Count(); ++k) {
                predicate->expression->Operand(k)->referenced.ReplaceItem(newer, older);
            }
        }
    }
}

void AddFieldCopy(QTableExpr* expression, QField* field) {
    if (FieldWithId(*expression, field->fieldId) != nullptr) return;
    AppendOwned(expression->fields, new QField(*field));
}

void PruneFieldList(QTableExpr* expression) {
    QSet kept;
    QSet& old = expression->fields;
    AddPredicateFields(kept, old, expression->predicates);
    AddProjectorFields(kept, old, expression->projection);
    AddProjectorFields(kept, old, expression->assignments);
    if (expression->scope != nullptr) AddKnown(kept, old, *expression->scope->groupFields);
    AddKnown(kept, old, expression->correlatedFields);
    // A subquery's root is an internal table expression, yet reads what its HAVING reads.
    if (expression == expression->statement->root) {
        AddPredicateFields(kept, old, expression->statement->root->havingPredicates);
    }
    ReplaceFieldList(expression, kept);
}

void ResetFieldPos(QTableExpr* expression) {
    if (expression->kind == TableExprKind::kBase) {
        System()->InternalError("ResetFieldPos: wrong TE type");
    }
    for (std::uint16_t i = 0; i < expression->fields.Count(); ++i) {
        QField* field = FieldAt(expression->fields, i);
        if (!OwnsInput(*expression, field->owner)) continue;
        QProjector* projector = ProjectorWithId(*field->owner, field->fieldId);
        if (projector == nullptr) continue;
        QScalar* value = projector->expression->result;
        value->owner = field->owner;
        field->value.SetDescs(value->physical, value->logical);
    }
}

void ReadFieldDescs(QTableExpr* expression, const QTableExpr* keeper, const FLDDesc* map,
                    std::uint16_t mapCount) {
    DbiGetCursorProps(expression->cursor, &expression->cursorProps);
    expression->DescribeFields(keeper, map, mapCount, false, XLT_LOGICAL);
}

void SetCursorFieldMap(QTableExpr* expression, FLDDesc* descriptors, std::uint16_t count) {
    auto convert = [&](bool toNative) {
        if (expression->langDriver == nullptr) return;
        for (std::uint16_t i = 0; i < count; ++i) {
            // An entry without a name (one the core passes over) converts to itself.
            if (descriptors[i].name[0] == '\0') continue;
            char converted[DBI_NAME_LEN] = {};
            std::uint32_t dataLoss = 0;
            if (toNative) {
                DbiAnsiToNative(expression->langDriver, converted, descriptors[i].name,
                                DBI_NAME_LEN - 1, &dataLoss);
            } else {
                DbiNativeToAnsi(expression->langDriver, converted, descriptors[i].name,
                                DBI_NAME_LEN - 1, &dataLoss);
            }
            std::memcpy(descriptors[i].name, converted, sizeof converted);
        }
    };
    convert(true);
    const DBIResult mapped = DbiSetFieldMap(expression->cursor, count, descriptors);
    convert(false);
    if (mapped != DBIERR_NONE) System()->InternalError("QTableExpr::ApplyFieldMap failed");
}

void ApplyFieldMap(QTableExpr* expression, FLDDesc* descriptors, std::uint16_t count) {
    SetCursorFieldMap(expression, descriptors, count);
    // A map changes what a record shows, not how many there are.
    if (count != 0) expression->ReadCursorLayout(descriptors, count);
}

QText* MakeUniqueColumnName(QTableExpr* expression, const QText& name) {
    char suffix[8] = {};
    std::snprintf(suffix, sizeof suffix, "%03u", static_cast<unsigned>(expression->nameCounter));
    ++expression->nameCounter;
    const std::size_t length = std::strlen(name.Chars()) + std::strlen(suffix);
    auto* joined = static_cast<char*>(AllocZeroed(length + 1));
    std::strcpy(joined, name.Chars());
    std::strcat(joined, suffix);
    QText* made = nullptr;
    try {
        made = new QText(joined);
    } catch (...) {
        FreeMem(joined);
        throw;
    }
    FreeMem(joined);
    return made;
}

} // namespace sqlengine
