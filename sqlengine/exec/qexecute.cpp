#include "qexecute.h"

#include <cstring>

#include "qanswer.h"
#include "qbasetable.h"
#include "qcodes.h"
#include "qcompcurs.h"
#include "qconvert.h"
#include "qddl.h"
#include "qdml.h"
#include "qerror.h"
#include "qexecstream.h"
#include "qexpr.h"
#include "qfilter.h"
#include "qgroup.h"
#include "qindex.h"
#include "qkeyrange.h"
#include "qplan.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsubquery.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

constexpr std::uint32_t kAnswerCopy = 2;
constexpr std::uint32_t kCursorView = 0x50005;
constexpr std::uint32_t kMoveAppend = 0;
constexpr const char* kAnswerName = "answer";

// Driver type names are almost always written alike: the same bytes need no case folding.
bool SameType(const QText* a, const QText* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->Length() == b->Length() && std::memcmp(a->Chars(), b->Chars(), a->Length()) == 0) {
        return true;
    }
    return TextEqualNoCase(*a, *b) == 0;
}

DBIResult AppendRows(CursorObj* from, CursorObj* to) {
    DbiSetToBegin(from);
    return DbiBatchMove(nullptr, from, nullptr, to, kMoveAppend, 0, nullptr, nullptr, nullptr, 0,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0);
}

CursorObj* MakeCopyTable(QTableExpr* expression, const FLDDesc* descriptors, std::uint16_t count,
                         const QText* type) {
    CursorObj* made = CreateAnswerTempTable(expression, false, descriptors, count, kTempAnswerName,
                                            type != nullptr ? type->Chars() : nullptr);
    if (made == nullptr) System()->InternalError("answer: creattemp failed");
    return made;
}

// The answer copied into a temporary table of the statement's answer driver type.
void TranslatedCopy(QRootTableExpr* root) {
    QStatement* statement = root->statement;
    const std::uint16_t count = root->cursorProps.fieldCount;
    QBlock<FLDDesc> translated(count);
    DbiTranslateRecordStructure(root->driverType != nullptr ? root->driverType->Chars() : nullptr,
                                count, root->physicalDescs, statement->answerDriverType->Chars(),
                                nullptr, translated.Get(), 0);
    CursorObj* copy = MakeCopyTable(root, translated.Get(), count, statement->answerDriverType);
    const DBIResult moved = AppendRows(root->cursor, copy);
    DbiCloseCursor(&root->cursor);
    root->cursor = copy;
    root->temporary = 1;
    if (moved != DBIERR_NONE) PostStatementError(statement, moved, 0);
    DbiSetToBegin(root->cursor);
    if (statement->liveConstraint != 0) MakeAnswerReadOnly(root->cursor);
}

// The answer copied into a temporary table; the batch move's answer is raised at the end.
DBIResult PlainCopy(QRootTableExpr* root) {
    QStatement* statement = root->statement;
    const QText* type =
        statement->answerDriverType != nullptr ? statement->answerDriverType : root->driverType;
    CursorObj* copy = MakeCopyTable(root, nullptr, 0, type);
    const DBIResult moved = AppendRows(root->cursor, copy);
    DbiCloseCursor(&root->cursor);
    root->cursor = copy;
    root->temporary = 1;
    return moved;
}

QTableExpr* FirstInput(const QTableExpr& expression) {
    return static_cast<QTableExpr*>(expression.inputs.At(0));
}

bool HasGroupFields(const QTableExpr& expression) {
    return expression.scope != nullptr && expression.scope->groupFields->Count() > 0;
}

void SortForAnswer(QRootTableExpr* root) {
    QTableExpr* input = FirstInput(*root);
    if (input == nullptr || input->switchIndex != nullptr) return;
    if (input->planKind == kPlanSelection) {
        QTableExpr* below = FirstInput(*input);
        if (below != nullptr && below->kind == TableExprKind::kBase &&
            below->switchIndex != nullptr) {
            return;
        }
    }
    const bool grouping = HasGroupFields(*root) && root->aggregationDone == 0;
    if (root->distinct == 0 && root->orderList.Count() == 0 && !grouping) return;
    const std::uint16_t columns = root->projection.Count();
    const std::uint16_t capacity = static_cast<std::uint16_t>(root->orderList.Count() + columns);
    QBlock<std::uint16_t> fields(capacity);
    QBlock<std::uint32_t> orders(capacity);
    std::uint16_t count = 0;
    auto isKey = [&](std::uint16_t field) {
        for (std::uint16_t k = 0; k < count; ++k) {
            if (fields[k] == field) return true;
        }
        return false;
    };
    if (root->orderList.Count() > 0) {
        for (std::uint16_t i = 0; i < root->orderList.Count(); ++i) {
            auto* item = static_cast<QOrderSpec*>(root->orderList.At(i));
            fields[count] = item->column;
            orders[count] = item->descending != 0 ? 1 : 0;
            ++count;
        }
        if (root->distinct != 0) {
            for (std::uint16_t field = 1; field <= columns; ++field) {
                if (!isKey(field)) fields[count++] = field;
            }
        }
        if (grouping) root->distinct = 1;
    } else if (grouping) {
        ResetFieldPos(root);
        if (root->distinct == 0) {
            QSet& group = *root->scope->groupFields;
            for (std::uint16_t i = 0; i < group.Count() && count < capacity; ++i) {
                const QScalar* value = &static_cast<QField*>(group.At(i))->value;
                const FLDDesc* descriptor =
                    value->physical != nullptr ? value->physical : value->logical;
                fields[count++] = descriptor != nullptr ? descriptor->number : 0;
            }
        } else {
            for (std::uint16_t field = 1; field <= columns; ++field) fields[count++] = field;
        }
        root->distinct = 1;
    }
    SortTableExpr(input, root->distinct, count > 0 ? orders.Get() : nullptr,
                  count > 0 ? fields.Get() : nullptr, count, nullptr);
}

// The root's answer from its input's cursor: a scalar subquery's value read, else the answer
// translated or copied where the statement asks for it; the plain copy's batch move answer.
// Any of these makes another cursor the answer, which the input's properties do not describe.
DBIResult DeliverAnswer(QRootTableExpr* root) {
    const QStatement* owning = root->statement;
    if (root->scalarValue != nullptr) {
        root->answerDescribed = 0;
        ExecScalarSubquery(root);
    } else if (owning->answerDriverType != nullptr &&
               !SameType(owning->answerDriverType, root->driverType)) {
        root->answerDescribed = 0;
        TranslatedCopy(root);
    } else if (root->temporary == 0 && (owning->requestedAnswerMode == kAnswerCopy ||
                                        owning->effectiveAnswerMode == kAnswerCopy)) {
        root->answerDescribed = 0;
        return PlainCopy(root);
    }
    return DBIERR_NONE;
}

// Whether the input is a selection whose run handed its input's cursor on, described.
bool HandedOnDescribed(const QTableExpr& input) {
    return input.planKind == kPlanSelection && static_cast<const QSelProjTE&>(input).handedOn != 0;
}

void ExecUnion(QRootTableExpr* root) {
    QStatement* statement = root->statement;
    QTableExpr* first = FirstInput(*root);
    if (first->temporary == 0) {
        CursorObj* table = MakeCopyTable(root, nullptr, 0, statement->answerDriverType);
        const DBIResult moved = AppendRows(first->cursor, table);
        DbiCloseCursor(&first->cursor);
        first->cursor = table;
        first->temporary = 1;
        if (moved != DBIERR_NONE) PostStatementError(statement, moved, 0);
    }
    for (std::uint16_t i = 0; i < statement->unionMembers.Count(); ++i) {
        auto* member = static_cast<QStatement*>(statement->unionMembers.At(i));
        if (member->answerCursor == nullptr) continue;
        const DBIResult moved = AppendRows(member->answerCursor, first->cursor);
        DbiCloseCursor(&member->answerCursor);
        member->answerCursor = nullptr;
        if (moved != DBIERR_NONE) PostStatementError(statement, moved, 0);
    }
    if (root->orderList.Count() > 0 || root->distinct != 0) SortForAnswer(root);
    root->cursor = first->cursor;
    root->temporary = first->temporary;
    first->cursor = nullptr;
}

// Typed again with the bound types: what uses a parameter in the expression and below it, where
// an earlier run's planning may have moved it.
void RetypeUses(QStatement* statement, QTableExpr* expression) {
    auto retype = [&](QExpr* tree, const QSet& variables) {
        if (variables.Count() == 0) return;
        if (tree->ResolveType() == 0) PostStatementError(statement, QERR_TYPEERROR, 1);
    };
    for (std::uint16_t i = 0; i < expression->predicates.Count(); ++i) {
        auto* predicate = static_cast<QPred*>(expression->predicates.At(i));
        retype(predicate->expression, predicate->variableSet);
    }
    for (QSet* list : {&expression->projection, &expression->assignments}) {
        for (std::uint16_t i = 0; i < list->Count(); ++i) {
            auto* projector = static_cast<QProjector*>(list->At(i));
            retype(projector->expression, projector->variableSet);
        }
    }
    for (std::uint16_t i = 0; i < expression->inputs.Count(); ++i) {
        RetypeUses(statement, static_cast<QTableExpr*>(expression->inputs.At(i)));
    }
}

// Typed again with the bound types: what uses a parameter.
void RetypeParameterUses(QStatement* statement) {
    RetypeUses(statement, statement->root);
}

void CheckParameters(QStatement* statement) {
    QSet& variables = statement->root->variables;
    if (statement->parameterCount == 0 && variables.Count() == 0) return;
    bool retype = false;
    for (std::uint16_t i = 0; i < variables.Count(); ++i) {
        auto* variable = static_cast<QVariable*>(variables.At(i));
        if (variable->bound == 0) PostStatementError(statement, QERR_UNBOUND, 1);
        if (variable->retype != 0) retype = true;
    }
    // Values bound with the types of the last execution leave every use typed as it was.
    if (!retype) return;
    RetypeParameterUses(statement);
    for (std::uint16_t i = 0; i < variables.Count(); ++i) {
        static_cast<QVariable*>(variables.At(i))->retype = 0;
    }
}

// The answers of UNION members belong to the statement (no client has them): a run that fails
// before the UNION took them closes them.
void CloseMemberAnswers(QStatement* statement) {
    for (std::uint16_t i = 0; i < statement->unionMembers.Count(); ++i) {
        auto* member = static_cast<QStatement*>(statement->unionMembers.At(i));
        if (member->answerCursor == nullptr) continue;
        DbiCloseCursor(&member->answerCursor);
        member->answerCursor = nullptr;
    }
}

} // namespace

void BindInputRecord(QTableExpr* expression, std::uint8_t** cell, QTableExpr* input) {
    for (std::uint16_t i = 0; i < expression->fields.Count(); ++i) {
        auto* field = static_cast<QField*>(expression->fields.At(i));
        if (field->owner == input) field->value.recordCell = cell;
    }
}

void BindProjectionRecord(QTableExpr* expression, std::uint8_t** cell) {
    for (std::uint16_t i = 0; i < expression->projection.Count(); ++i) {
        QExpr* tree = static_cast<QProjector*>(expression->projection.At(i))->expression;
        tree->result->recordCell = cell;
        if (tree->op == OperatorCode::kCast) static_cast<QCastExpr*>(tree)->writesInPlace = 1;
    }
}

void ExecuteStatement(QStatement* statement) {
    QRootTableExpr* root = statement->root;
    if (root == nullptr) Raise(QERR_NOROOT);
    CheckParameters(statement);
    ResetSubqueries(statement);
    if (statement->kind == kStatementDdl) {
        ExecuteDataDefinition(statement);
        return;
    }
    if (!statement->IsSelect()) {
        ExecuteDataChange(statement);
        return;
    }
    // A statement never prepared has a root without tables to run.
    if (root->inputs.Count() == 0) Raise(DBIERR_NOTSUPPORTED);
    if (statement->answerDriverType == nullptr && root->driverType != nullptr) {
        statement->SetAnswerDriverType(root->driverType->Chars());
    }
    CompileStatementPlan(statement);
    if (statement->answerName == nullptr) {
        statement->SetAnswerName(kAnswerName);
    } else if (SameType(root->driverType, statement->answerDriverType)) {
        ReplaceText(root->name, statement->answerName->Chars());
    }
    try {
        for (std::uint16_t i = 0; i < statement->unionMembers.Count(); ++i) {
            ExecuteStatement(static_cast<QStatement*>(statement->unionMembers.At(i)));
        }
        root->Exec();
    } catch (...) {
        CloseMemberAnswers(statement);
        throw;
    }
    statement->answerCursor = root->cursor;
    root->cursor = nullptr;
    if (root->answerDescribed == 0) DbiSetProp(statement->answerCursor, kCursorView, XLT_LOGICAL);
    if (statement->readOnlyCopy != 0 && statement->effectiveAnswerMode == kAnswerCopy) {
        MakeAnswerReadOnly(statement->answerCursor);
    }
}

DBIResult DescribeAnswer(QStatement* statement) {
    QRootTableExpr* root = statement->root;
    if (root->answerDescribed == 0) {
        return DbiGetCursorProps(statement->answerCursor, &root->cursorProps);
    }
    root->cursorProps = FirstInput(*root)->cursorProps;
    return DBIERR_NONE;
}

void QRootTableExpr::Exec() {
    QStatement* owning = statement;
    answerDescribed = 0;
    for (std::uint16_t i = 0; i < inputs.Count(); ++i) {
        static_cast<QTableExpr*>(inputs.At(i))->Exec();
    }
    QTableExpr* firstInput = FirstInput(*this);
    QInternalTableExpr* group = nullptr;
    if (having != 0) {
        group = ExecSetSelect(this);
    } else if (aggregate != 0 && aggregationDone == 0) {
        group = ExecAggregation(this);
    }
    // The group table stands in the first input's place until the answer has its cursor.
    auto restoreInput = [&] {
        if (group == nullptr) return;
        inputs.ReplaceItem(firstInput, group);
        ReleaseTableExpr(group);
        group = nullptr;
    };
    if (group != nullptr) aggregationDone = 1;
    auto deliver = [&] {
        DBIResult copied = DBIERR_NONE;
        if (owning->unionMembers.Count() > 0) {
            ExecUnion(this);
        } else {
            const bool sorted = orderList.Count() > 0 || distinct != 0 || HasGroupFields(*this);
            if (sorted) SortForAnswer(this);
            QTableExpr* input = FirstInput(*this);
            cursor = input->cursor;
            temporary = input->temporary;
            input->cursor = nullptr;
            answerDescribed = !sorted && HandedOnDescribed(*input) ? 1 : 0;
            // An EXISTS probe's selection hands on no cursor (it says whether a record passed).
            if (cursor != nullptr) copied = DeliverAnswer(this);
        }
        state = 2;
        aggregationDone = 0;
        if (copied != DBIERR_NONE) PostStatementError(owning, copied, 0);
    };
    try {
        deliver();
    } catch (...) {
        restoreInput();
        aggregationDone = 0;
        throw;
    }
    restoreInput();
}

void QInternalTableExpr::Exec() {
    state = 2;
}

void QKrlTableExpr::Exec() {
    const bool reopened = cursor == nullptr;
    // A correlated subquery's earlier run left the cursor open, its map, filters, index and key
    // records in place.
    const bool kept = !reopened && state == 2;
    if (!kept) {
        delete rangeKeys;
        rangeKeys = nullptr;
    }
    if (reopened) {
        if (DBIResult opened = OpenTable()) PostTableExprError(this, opened, 0);
        // The filters went with the cursor they were on; they bind their fields by the table's
        // own numbering, so they come back before the field map.
        filters.Clear();
        for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
            auto* predicate = static_cast<QPred*>(predicates.At(i));
            if (predicate->chosenIndex != nullptr) continue;
            void* handle = AddFilter(this, predicate->expression);
            if (handle == nullptr) System()->InternalError("AddFilter");
            filters.Append(handle);
        }
    }
    if (reopened && state == 2 && usedFields.Count() > 0 && statement->kind != kStatementUpdate &&
        wholeRecord == 0) {
        const std::uint16_t count = usedFields.Count();
        QBlock<FLDDesc> map(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            const QScalar* value = &static_cast<QField*>(usedFields.At(i))->value;
            if (value->physical != nullptr) CopyDescriptor(map[i], *value->physical);
        }
        ApplyFieldMap(this, map.Get(), count);
    }
    if (switchIndex != nullptr) {
        const IDXDesc& index = switchIndex->descriptor;
        if (DbiSwitchToIndex(&cursor, index.name, index.tagName, index.indexId, 0) != DBIERR_NONE) {
            System()->InternalError("switchtoindex for order");
        }
    } else if (ranged != 0 && chosenIndex != nullptr) {
        SetRange(this, true, rangeKeys);
    }
    for (std::uint16_t i = 0; !kept && i < filters.Count(); ++i) {
        if (DbiActivateFilter(cursor, filters.At(i)) != DBIERR_NONE) {
            System()->InternalError("ActivateFilter");
        }
    }
    state = 2;
}

namespace {

// A join's key columns below the root come in the type both keys were compared in: each
// projector of such a field takes that type.
void TakeConvertedKeyTypes(QSelProjTE* selection) {
    const QSet* converted = selection->statement->convertedKeys;
    if (converted == nullptr) return;
    for (std::uint16_t i = 0; i < selection->projection.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(selection->projection.At(i));
        for (std::uint16_t k = 0; k < converted->Count(); ++k) {
            const auto* key = static_cast<const QField*>(converted->At(k));
            if (key->fieldId != projector->fieldId) continue;
            projector->expression->result->SetDescs(key->value.physical, key->value.logical);
            projector->expression->result->TakePhysicalType();
        }
    }
}

// The answer columns in the order of the root's select list, then any the step adds; below a
// grouping root, whose select list grouping computes, the step's own columns as they are.
void OrderProjection(QSelProjTE* selection) {
    if (selection->inputs.Count() == 0) return;
    QTableExpr* owner = selection->owner;
    QSet ordered;
    QSet& own = selection->projection;
    if (owner != nullptr && owner->inputs.Count() == 1 && owner->aggregate == 0 &&
        owner->having == 0) {
        for (std::uint16_t i = 0; i < owner->projection.Count(); ++i) {
            auto* wanted = static_cast<QProjector*>(owner->projection.At(i));
            QProjector* match = nullptr;
            for (std::uint16_t k = 0; k < own.Count() && match == nullptr; ++k) {
                auto* candidate = static_cast<QProjector*>(own.At(k));
                if (candidate->fieldId == wanted->fieldId && candidate->outputName != nullptr &&
                    wanted->outputName != nullptr &&
                    TextEqualNoCase(*candidate->outputName, *wanted->outputName) == 0 &&
                    ordered.Contains(candidate) == 0) {
                    match = candidate;
                }
            }
            if (match == nullptr) {
                if (wanted->kind != ProjectorKind::kField || wanted->fieldSet.Count() == 0) {
                    System()->InternalError("ExecPredsAndProj: field not found");
                }
                const auto* first = static_cast<QField*>(wanted->fieldSet.At(0));
                QField* field = nullptr;
                for (std::uint16_t k = 0; k < selection->fields.Count() && field == nullptr; ++k) {
                    auto* candidate = static_cast<QField*>(selection->fields.At(k));
                    if (candidate->fieldId == first->fieldId) field = candidate;
                }
                if (field == nullptr) System()->InternalError("ExecPredsAndProj: field not found");
                match = new QProjector(field, wanted->outputName);
                try {
                    own.Append(match);
                } catch (...) {
                    delete match;
                    throw;
                }
            }
            ordered.Append(match);
        }
    }
    for (std::uint16_t k = 0; k < own.Count(); ++k) {
        if (ordered.Contains(own.At(k)) == 0) ordered.Append(own.At(k));
    }
    own.Clear();
    own.AppendAll(ordered);
    if (owner != nullptr && owner->kind == TableExprKind::kRoot) TakeConvertedKeyTypes(selection);
}

// The layout of the answer columns, which the selection's fields then read their input by (a
// base table's own first, when it left it to the selection).
void LayOutProjection(QSelProjTE* selection) {
    if (selection->inputs.Count() == 0) return;
    auto* input = static_cast<QTableExpr*>(selection->inputs.At(0));
    if (LaysOutForSelection(*input)) LayOutBaseProjection(input);
    BuildProjectionLayout(selection, true);
    ResetFieldPos(selection);
}

bool IsBlobColumn(const FLDDesc& logical) {
    return logical.type == FLD_BLOB;
}

// The bytes of a block of records that one core call reads or writes.
constexpr std::size_t kBlockBytes = 0x4000;

std::uint32_t BlockRecords(std::uint16_t recordSize) {
    if (recordSize == 0 || recordSize >= kBlockBytes) return 1;
    return static_cast<std::uint32_t>(kBlockBytes / recordSize);
}

void FreeRunRecords(QSelProjTE& selection) {
    for (std::uint8_t** record : {&selection.inputRecord, &selection.outputRecord,
                                  &selection.inputBlock, &selection.answerBlock}) {
        FreeMem(*record);
        *record = nullptr;
    }
}

// Frees what one materialisation of a selection holds when it ends.
struct SelectionRun {
    ~SelectionRun() {
        delete loads;
        if (copy != nullptr) {
            if (selection->cursor == copy) selection->cursor = nullptr;
            DbiCloseCursor(&copy);
        }
        if (filters != nullptr) filters->Drop();
        if (kept) {
            selection->keptPredicates = predicates;
            selection->keptProjections = projections;
            selection->keptFilters = filters;
            return;
        }
        delete predicates;
        delete projections;
        delete filters;
        FreeRunRecords(*selection);
    }
    // The input record's values into the correlated variables that inner statements read.
    void LoadCorrelated() {
        if (loads == nullptr) loads = new QCorrelatedLoads(selection);
        loads->Run();
    }
    QSelProjTE* selection;
    QExecStreamSet* predicates = nullptr;
    QExecStreamSet* projections = nullptr;
    QOuterValueFilters* filters = nullptr; // null when no predicate compares with outer values
    CursorObj* copy = nullptr;
    QCorrelatedLoads* loads = nullptr; // made at the first record
    bool kept = false; // the streams and records stay with the selection for its next run
    // The input block: records held, the next one to use, whether the read that filled it ended.
    std::uint32_t held = 0;
    std::uint32_t used = 0;
    bool ended = false;
    std::uint32_t answers = 0; // answer records in the answer block
};

// Whether the input's records can be read a block at a time: a table's, a temporary table's or a
// composed cursor, when no BLOB field is read (its value is read through the cursor, which must
// then stand on its record) and the selection reads on past its first passing record (not a
// probe).
bool ReadsInBlocks(const QSelProjTE& selection, const QTableExpr* input) {
    if (selection.probe != 0 || (input->kind != TableExprKind::kBase && input->temporary == 0 &&
                                 input->planKind != kPlanComposedCursor)) {
        return false;
    }
    for (std::uint16_t i = 0; i < selection.fields.Count(); ++i) {
        const auto* field = static_cast<const QField*>(selection.fields.At(i));
        if (field->owner != input) continue;
        const FLDDesc* logical = field->value.logical;
        if (logical == nullptr || IsBlobColumn(*logical)) return false;
    }
    return true;
}

bool HasBlobColumn(const QSelProjTE& selection) {
    for (std::uint16_t c = 0; c < selection.cursorProps.fieldCount; ++c) {
        if (IsBlobColumn(selection.logicalDescs[c])) return true;
    }
    return false;
}

// The answer block and, behind it, the answer table's blank record, which starts every answer
// record of the run.
void MakeAnswerBlock(QSelProjTE& selection, CursorObj* copy, std::uint16_t recordSize) {
    const std::uint32_t count = BlockRecords(recordSize);
    selection.answerSize = recordSize;
    selection.answerBlock =
        static_cast<std::uint8_t*>(AllocZeroed((count + std::size_t{1}) * recordSize));
    DbiInitRecord(copy, selection.answerBlock + std::size_t{count} * recordSize);
}

// The next input record into the selection's input record: from the input block, which one
// core call fills again once it is used up, or read alone. False at the end (or a failed read).
bool NextInput(SelectionRun& run, CursorObj* cursor) {
    QSelProjTE& selection = *run.selection;
    if (selection.inputBlock == nullptr || selection.probe != 0) {
        return DbiGetNextRecord(cursor, 0, selection.inputRecord, nullptr) == DBIERR_NONE;
    }
    if (run.used == run.held) {
        if (run.ended) return false;
        run.held = BlockRecords(selection.inputSize);
        run.used = 0;
        run.ended = DbiReadBlock(cursor, &run.held, selection.inputBlock) != DBIERR_NONE;
        if (run.held == 0) return false;
    }
    std::memcpy(selection.inputRecord,
                selection.inputBlock + std::size_t{run.used++} * selection.inputSize,
                selection.inputSize);
    return true;
}

// The answer records held in the answer block written by one core call; a refusal is the
// statement's error.
void FlushAnswers(SelectionRun& run) {
    QSelProjTE& selection = *run.selection;
    std::uint32_t count = run.answers;
    if (count == 0) return;
    run.answers = 0;
    const DBIResult written = UlxWriteBlock(run.copy, &count, selection.answerBlock, 0);
    if (written != DBIERR_NONE) PostTableExprError(&selection, written, 0);
}

// The answer record computed from the input record and appended: to the answer block, or
// inserted alone (its BLOB values freed once the table has them).
void AppendAnswer(SelectionRun& run) {
    QSelProjTE& selection = *run.selection;
    const std::uint16_t size = selection.answerSize;
    std::uint8_t* block = selection.answerBlock;
    const std::uint32_t capacity = block != nullptr ? BlockRecords(size) : 0;
    if (block != nullptr) {
        std::memcpy(selection.outputRecord, block + std::size_t{capacity} * size, size);
    } else {
        DbiInitRecord(run.copy, selection.outputRecord);
    }
    run.projections->RunAll();
    if (block != nullptr) {
        std::memcpy(block + std::size_t{run.answers++} * size, selection.outputRecord, size);
        if (run.answers == capacity) FlushAnswers(run);
        return;
    }
    const DBIResult inserted = DbiInsertRecord(run.copy, 0, selection.outputRecord);
    for (std::uint16_t c = 0; c < selection.cursorProps.fieldCount; ++c) {
        if (IsBlobColumn(selection.logicalDescs[c])) {
            DbiFreeBlob(run.copy, selection.outputRecord, static_cast<std::uint16_t>(c + 1));
        }
    }
    if (inserted != DBIERR_NONE) PostTableExprError(&selection, inserted, 0);
}

// Whether the predicate is a bound of the key range the input is read through.
bool BoundsRangeOf(const QPred& predicate, const QTableExpr& input) {
    return predicate.chosenIndex != nullptr && predicate.chosenIndex == input.chosenIndex &&
           input.kind == TableExprKind::kBase && input.ranged != 0;
}

// The selection's records, bound to its fields and answer columns, and the streams of its
// predicates and projections over them.
void BuildSelectionStreams(SelectionRun& run, QTableExpr* input) {
    QSelProjTE* selection = run.selection;
    CURProps inputProps{};
    CURProps outputProps{};
    DbiGetCursorProps(input->cursor, &inputProps);
    FreeRunRecords(*selection);
    selection->inputRecord = static_cast<std::uint8_t*>(AllocZeroed(inputProps.recordSize));
    if (ReadsInBlocks(*selection, input)) {
        selection->inputSize = inputProps.recordSize;
        selection->inputBlock = static_cast<std::uint8_t*>(
            AllocZeroed(std::size_t{BlockRecords(inputProps.recordSize)} * inputProps.recordSize));
    }
    BindInputRecord(selection, &selection->inputRecord, input);
    for (std::uint16_t i = 0; i < selection->fields.Count(); ++i) {
        auto* field = static_cast<QField*>(selection->fields.At(i));
        if (field->owner == input) field->value.owner = input;
    }
    // The comparisons the input's key range stands for come first, to be passed over after a
    // range that holds exactly what they accept.
    run.predicates = new QExecStreamSet(selection);
    selection->rangeChecks = 0;
    for (const bool bound : {true, false}) {
        for (std::uint16_t i = 0; i < selection->predicates.Count(); ++i) {
            auto* predicate = static_cast<QPred*>(selection->predicates.At(i));
            if (BoundsRangeOf(*predicate, *input) != bound) continue;
            run.predicates->Append(BuildExecStream(0, selection, false, predicate->expression));
            if (bound) ++selection->rangeChecks;
        }
    }
    if (input->kind == TableExprKind::kBase) {
        run.filters = new QOuterValueFilters(selection, input);
        if (run.filters->Empty()) {
            delete run.filters;
            run.filters = nullptr;
        }
    }
    if (run.copy == nullptr) return; // a probe computes no answer column
    DbiGetCursorProps(run.copy, &outputProps);
    selection->outputRecord = static_cast<std::uint8_t*>(AllocZeroed(outputProps.recordSize));
    if (!HasBlobColumn(*selection)) MakeAnswerBlock(*selection, run.copy, outputProps.recordSize);
    BindProjectionRecord(selection, &selection->outputRecord);
    run.projections = new QExecStreamSet(selection);
    for (std::uint16_t i = 0; i < selection->projection.Count(); ++i) {
        QExpr* tree = static_cast<QProjector*>(selection->projection.At(i))->expression;
        run.projections->Append(BuildExecStream(0, selection, true, tree));
    }
}

// Whether the selection has nothing to do over a composed cursor that is to stay live: no
// predicate, and the input's columns are its own, in order and by name.
bool PassesComposedCursor(const QSelProjTE& selection, const QTableExpr& input) {
    if (input.planKind != kPlanComposedCursor || selection.predicates.Count() > 0) return false;
    if (selection.statement->effectiveAnswerMode == kAnswerCopy ||
        selection.statement->requestedAnswerMode == kAnswerCopy) {
        return false;
    }
    const QSet& own = selection.projection;
    if (own.Count() != input.projection.Count() || own.Count() > input.cursorProps.fieldCount) {
        return false;
    }
    for (std::uint16_t i = 0; i < own.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(own.At(i));
        auto* column = static_cast<QProjector*>(input.projection.At(i));
        if (projector->kind != ProjectorKind::kField || projector->fieldId != column->fieldId ||
            projector->outputName == nullptr ||
            StrEqualNoCaseAscii(projector->outputName->Chars(), input.logicalDescs[i].name) != 0) {
            return false;
        }
    }
    return true;
}

// The key records of the values an IN list or an OR of equalities compares its field with, one
// per distinct key, in the layout of the input's cursor, and the index whose first key field is
// that field.
class OrRangeKeys {
public:
    ~OrRangeKeys() {
        for (std::uint16_t i = 0; i < keys_.Count(); ++i) FreeMem(keys_.At(i));
    }
    // False when the predicate is none of them, no index serves it, or a value is none its
    // field holds exactly: the input is then read whole.
    bool Collect(QTableExpr* input, const QPred& predicate) {
        QSet values;
        QField* field = InListField(predicate.expression);
        if (field != nullptr) {
            const QExpr* list = predicate.expression->Operand(1);
            for (std::uint16_t i = 0; i < list->children.Count(); ++i) {
                values.Append(const_cast<QScalar*>(LeafValue(list->Operand(i))));
            }
        } else {
            QSet equalities;
            if (IsEqualityDisjunction(predicate.expression, equalities) == 0) return false;
            for (std::uint16_t i = 0; i < equalities.Count(); ++i) {
                values.Append(const_cast<QScalar*>(
                    ComparedValue(static_cast<const QExpr*>(equalities.At(i)), &field)));
            }
        }
        if (field == nullptr || field->value.physical == nullptr) return false;
        QSet key;
        key.Append(field);
        index_ = input->FindIndex(IndexDirection::kAny, key);
        if (index_ == nullptr) return false;
        const FLDDesc& place = *field->value.physical;
        for (std::uint16_t i = 0; i < values.Count(); ++i) {
            const auto* value = static_cast<const QScalar*>(values.At(i));
            if (value == nullptr) return false;
            auto* record =
                static_cast<std::uint8_t*>(AllocZeroed(input->cursorProps.recordSize + 1u));
            try {
                keys_.Append(record);
            } catch (...) {
                FreeMem(record);
                throw;
            }
            DbiInitRecord(input->cursor, record);
            if (PutKeyValue(input, *field, *value, record) == 0) return false;
            for (std::uint16_t k = 0; k + 1 < keys_.Count(); ++k) {
                const auto* other = static_cast<const std::uint8_t*>(keys_.At(k));
                if (std::memcmp(other + place.offset, record + place.offset, place.length) == 0) {
                    keys_.Remove(record);
                    FreeMem(record);
                    break;
                }
            }
        }
        return true;
    }
    const QIndex& Index() const { return *index_; }
    QSet& Keys() { return keys_; }

private:
    QSet keys_;
    QIndex* index_ = nullptr;
};

// The input field a projector shows as it is, under its own name; null for any other.
QField* PlainColumn(const QProjector& projector, const QTableExpr* input) {
    if (projector.kind != ProjectorKind::kField || projector.fieldSet.Count() != 1 ||
        projector.outputName == nullptr) {
        return nullptr;
    }
    auto* field = static_cast<QField*>(projector.fieldSet.At(0));
    const QExpr* tree = projector.expression;
    if (tree->op == OperatorCode::kCast && !tree->IsLeaf() && tree->children.Count() == 1) {
        const FLDDesc* own = field->value.physical;
        if (own == nullptr || tree->result == nullptr || tree->result->typeCode != own->type) {
            return nullptr;
        }
        tree = tree->Operand(0);
    }
    if (tree->op != OperatorCode::kField || field->owner != input ||
        TextEqualNoCase(*projector.outputName, field->name) != 0) {
        return nullptr;
    }
    return field;
}

// A selection that tests nothing and shows plain columns of a base table, each once, for a
// root that only delivers them: the table's cursor itself, narrowed by a field map, can be its
// answer.
bool PassesThrough(const QSelProjTE& selection, const QTableExpr* input) {
    const QTableExpr* owner = selection.owner;
    if (selection.predicates.Count() != 0 || input->kind != TableExprKind::kBase ||
        owner == nullptr || owner->kind != TableExprKind::kRoot || owner->aggregate != 0 ||
        owner->having != 0 || HasGroupFields(*owner) || selection.projection.Count() == 0 ||
        !SameType(selection.driverType, input->driverType)) {
        return false;
    }
    QSet seen;
    for (std::uint16_t i = 0; i < selection.projection.Count(); ++i) {
        QField* field = PlainColumn(*static_cast<QProjector*>(selection.projection.At(i)), input);
        if (field == nullptr || seen.Contains(field) != 0) return false;
        seen.Append(field);
    }
    return true;
}

// The answer table of the run: the one an earlier run handed back, emptied, else a new one.
void OpenAnswerCopy(SelectionRun& run) {
    QSelProjTE* selection = run.selection;
    run.copy = selection->spareCopy;
    selection->spareCopy = nullptr;
    if (run.copy != nullptr &&
        (DbiEmptyTable(run.copy) != DBIERR_NONE ||
         DbiSetProp(run.copy, kCursorView, selection->copyView) != DBIERR_NONE)) {
        DbiCloseCursor(&run.copy);
    }
    if (run.copy != nullptr) return;
    const QText* type = selection->driverType;
    run.copy = CreateAnswerTempTable(selection, false, selection->physicalDescs,
                                     selection->cursorProps.fieldCount, nullptr,
                                     type != nullptr ? type->Chars() : nullptr);
    if (run.copy == nullptr) System()->InternalError("SelProjTE: creattemp failed");
    std::uint16_t length = 0;
    DbiGetProp(run.copy, kCursorView, &selection->copyView, sizeof selection->copyView, &length);
}

// Whether the input is a base table whose execution has just set its key range: its cursor then
// stands before the range's first record.
bool StandsAtRangeStart(const QTableExpr& input) {
    return input.kind == TableExprKind::kBase && input.switchIndex == nullptr &&
           input.ranged != 0 && input.chosenIndex != nullptr;
}

// Whether the range just set on the input holds exactly the records its predicates accept.
bool RangeIsExact(const QTableExpr& input) {
    if (!StandsAtRangeStart(input)) return false;
    const QRangeKeys* keys = static_cast<const QKrlTableExpr&>(input).rangeKeys;
    return keys != nullptr && keys->Exact();
}

// The key records kept on the cursor of a base table input, or null.
QRangeKeys* KeptRangeKeys(QTableExpr* input) {
    if (input == nullptr || input->kind != TableExprKind::kBase) return nullptr;
    return static_cast<QKrlTableExpr*>(input)->rangeKeys;
}

// Whether a probe asks of its input no more than whether the input's key range holds a record
// when the range is exact: its predicates are all ones the range stands for then, and nothing
// else judges the records (no test of the probe, no core filter, no filter over outer values).
bool ProbesByLookup(const QSelProjTE& selection, const QTableExpr& input) {
    return selection.probe != 0 && selection.probeTest == nullptr &&
           selection.keptPredicates != nullptr && selection.keptFilters == nullptr &&
           selection.rangeChecks == selection.predicates.Count() && StandsAtRangeStart(input) &&
           static_cast<const QKrlTableExpr&>(input).filters.Count() == 0;
}

QPred* OrRangePredicate(const QTableExpr& selection) {
    for (std::uint16_t i = 0; i < selection.predicates.Count(); ++i) {
        auto* predicate = static_cast<QPred*>(selection.predicates.At(i));
        if (predicate->orRange != 0) return predicate;
    }
    return nullptr;
}

} // namespace

// The selection runs over its input and writes the records that pass into a temporary table,
// which becomes its cursor; over a composed cursor with nothing to select or compute it hands
// the composed cursor on, so that the answer stays live. Other answers are copies until answers
// can stay live on their tables.
void QSelProjTE::Exec() {
    probeHit = probeSeen = 0;
    handedOn = 0;
    QTableExpr* input = FirstInput(*this);
    // A probe through an exact key range needs only the range's first record: one core call.
    if (QRangeKeys* keys = KeptRangeKeys(input))
        keys->LookUpWhenExact(ProbesByLookup(*this, *input));
    for (std::uint16_t i = 0; i < inputs.Count(); ++i) {
        static_cast<QTableExpr*>(inputs.At(i))->Exec();
    }
    if (const QRangeKeys* keys = KeptRangeKeys(input); keys != nullptr && keys->LookedUp() >= 0) {
        probeHit = probeSeen = keys->LookedUp() > 0 ? 1 : 0;
        cursor = nullptr;
        temporary = 0;
        state = 2;
        return;
    }
    if (ordered == 0) {
        OrderProjection(this);
        ordered = 1;
    }
    // A cursor handed on lays its columns out itself.
    if (PassesThrough(*this, input)) {
        NarrowInput(input);
        return;
    }
    if (prepared == 0) {
        LayOutProjection(this);
        prepared = 1;
    }
    if (PassesComposedCursor(*this, *input)) {
        cursor = input->cursor;
        input->cursor = nullptr;
        temporary = 0;
        ReadCursorLayout();
        recordCount = input->recordCount;
        state = 2;
        return;
    }
    baseCursorObject = input->cursor;
    SelectionRun run{this};
    if (probe == 0) OpenAnswerCopy(run);
    cursor = run.copy; // the projections' BLOB transfers write through it
    // Kept streams read the input cursor kept with them (both go together).
    if (keptPredicates != nullptr) {
        run.predicates = keptPredicates;
        run.projections = keptProjections;
        run.filters = keptFilters;
        keptPredicates = keptProjections = nullptr;
        keptFilters = nullptr;
    } else {
        BuildSelectionStreams(run, input);
    }
    const bool correlatedValues = HasCorrelatedValues(this);
    const std::uint16_t firstCheck = RangeIsExact(*input) ? rangeChecks : 0;
    // False once a probe found its record.
    auto copyPassing = [&] {
        run.held = run.used = 0;
        run.ended = false;
        while (NextInput(run, input->cursor)) {
            if (correlatedValues) run.LoadCorrelated();
            if (run.predicates->Run(firstCheck) == 0) continue;
            if (probe != 0) {
                probeSeen = 1;
                if (probeTest != nullptr && !probeTest->Decides(*this)) continue;
                probeHit = 1;
                return false;
            }
            AppendAnswer(run);
        }
        return true;
    };
    // An IN list or an OR of equalities on an indexed field reads one equality range of the
    // index per distinct value; the predicate is still tested on what the ranges give.
    QPred* orPredicate = OrRangePredicate(*this);
    OrRangeKeys ranges;
    if (orPredicate != nullptr && ranges.Collect(input, *orPredicate)) {
        const IDXDesc& index = ranges.Index().descriptor;
        if (DbiSwitchToIndex(&input->cursor, index.name, index.tagName, index.indexId, 0) !=
            DBIERR_NONE) {
            System()->InternalError("SelProjTE::CompileOrPred");
        }
        if (run.filters != nullptr) run.filters->Add();
        for (std::uint16_t i = 0; i < ranges.Keys().Count(); ++i) {
            SetEquiRange(input, 1, ranges.Keys().At(i));
            if (!copyPassing()) break;
        }
    } else {
        if (run.filters != nullptr) run.filters->Add();
        if (!StandsAtRangeStart(*input)) DbiSetToBegin(input->cursor);
        copyPassing();
    }
    FlushAnswers(run);
    if (run.filters != nullptr) run.filters->Drop();
    // A correlated subquery of a SELECT runs again for the next outer row: its table's cursor
    // stays open for that run with the streams over it (ResetSubqueries closes it before the
    // statement runs anew).
    const bool rerun = owner != nullptr && owner->correlated != 0 &&
                       input->kind == TableExprKind::kBase && orPredicate == nullptr &&
                       statement->owner != nullptr && OutermostStatement(statement)->IsSelect();
    if (!rerun) DbiCloseCursor(&input->cursor);
    run.kept = rerun;
    baseCursorObject = nullptr;
    cursor = run.copy;
    run.copy = nullptr;
    temporary = cursor != nullptr ? 1 : 0;
    if (cursor != nullptr) DbiSetToBegin(cursor);
    state = 2;
}

namespace {

QField* ShownField(const QSet& projection, std::uint16_t i) {
    return static_cast<QField*>(static_cast<QProjector*>(projection.At(i))->fieldSet.At(0));
}

// Whether the base table's cursor shows just the fields the projection shows, in its order: its
// field map, given when it was compiled or opened again, holds its used fields.
bool ShowsInOrder(const QTableExpr& input, const QSet& projection) {
    const QSet& used = static_cast<const QKrlTableExpr&>(input).usedFields;
    if (input.wholeRecord != 0 || input.statement->kind == kStatementUpdate ||
        used.Count() != projection.Count()) {
        return false;
    }
    for (std::uint16_t i = 0; i < used.Count(); ++i) {
        if (static_cast<const QField*>(used.At(i))->fieldId != ShownField(projection, i)->fieldId) {
            return false;
        }
    }
    return true;
}

} // namespace

// The input's cursor, read through its key range and core filters, shows the projected columns
// in their order and becomes the selection's; the root reads them where the cursor lays them
// out.
void QSelProjTE::NarrowInput(QTableExpr* input) {
    const std::uint16_t count = projection.Count();
    QBlock<FLDDesc> map(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        CopyDescriptor(map[i], *ShownField(projection, i)->value.physical);
    }
    if (!ShowsInOrder(*input, projection)) SetCursorFieldMap(input, map.Get(), count);
    cursor = input->cursor;
    input->cursor = nullptr;
    temporary = 0;
    ReadFieldDescs(this, input, map.Get(), count);
    // Properties read in the logical view stay the cursor's: reading the layout leaves it so.
    handedOn = cursorProps.translateMode == XLT_LOGICAL ? 1 : 0;
    for (std::uint16_t i = 0; i < count && i < cursorProps.fieldCount; ++i) {
        QScalar* value = static_cast<QProjector*>(projection.At(i))->expression->result;
        value->SetDescs(&physicalDescs[i], &logicalDescs[i]);
    }
    ResetFieldPos(owner);
    state = 2;
}

void PrepareParamValue(QStatement* statement, const FLDDesc& descriptor, QVariable* variable) {
    QScalar* value = variable->value;
    if (value != nullptr && value->logical != nullptr) {
        const FLDDesc& kept = *value->logical;
        if (kept.type == descriptor.type && kept.subType == descriptor.subType &&
            kept.units1 == descriptor.units1 && kept.units2 == descriptor.units2 &&
            variable->valueBuffer != nullptr) {
            return;
        }
    }
    auto* made = new QScalar(value != nullptr ? statement->root : nullptr, nullptr, &descriptor);
    std::uint8_t* buffer = nullptr;
    try {
        buffer = AllocTypedValue(*made->logical);
    } catch (...) {
        delete made;
        throw;
    }
    delete variable->value;
    FreeMem(variable->valueBuffer);
    variable->value = made;
    variable->valueBuffer = buffer;
    made->recordCell = &variable->valueBuffer;
    variable->retype = 1;
}

void BindParams(QStatement* statement, const void* record, const FLDDesc* descriptors,
                std::uint16_t count) {
    if (count > 0 && (descriptors == nullptr || record == nullptr)) Raise(DBIERR_INVALIDPARAM);
    QSet& variables = statement->root->variables;
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    for (std::uint16_t i = 0; i < count; ++i) {
        const FLDDesc& descriptor = descriptors[i];
        QVariable* found = nullptr;
        for (std::uint16_t k = 0; k < variables.Count() && found == nullptr; ++k) {
            auto* variable = static_cast<QVariable*>(variables.At(k));
            if (descriptor.name[0] == '\0') {
                if (variable->position + 1 == descriptor.number) found = variable;
            } else if (variable->name != nullptr &&
                       EqualNoCase(variable->name->Chars(), descriptor.name) == 0) {
                found = variable;
            }
        }
        if (found == nullptr) PostStatementError(statement, DBIERR_OBJNOTFOUND, 1);
        PrepareParamValue(statement, descriptor, found);
        QScalar& value = *found->value;
        std::uint8_t* at = *value.recordCell;
        std::uint16_t present = 1;
        if (descriptor.nullOffset != 0) {
            std::memcpy(&present, bytes + descriptor.nullOffset, sizeof present);
        }
        const std::int32_t indicator = present == 1 ? kValueIndicator : kNullIndicator;
        if (present == 1) {
            std::memcpy(at + value.ValueOffset(), bytes + descriptor.offset, descriptor.length);
        }
        std::memcpy(at + value.NullOffset(), &indicator, sizeof indicator);
        found->bound = 1;
    }
}

} // namespace sqlengine
