/*
 * Compiles INSERT, DELETE and UPDATE parse trees into the statement's root, which is the state the
 * steps share. BindFromList runs first, because Target reads the bound table from the root's first
 * input. Column resolution then fills root->fields, while VALUES and SET items fill
 * root->assignments and the condition fills root->predicates. The closing checks read those sets
 * back, so they must follow the steps that fill them: required fields for INSERT; key movement,
 * master links and disk space for UPDATE.
 */
#include "qdmlcompile.h"

#include <cstring>
#include <utility>

#include "qbasetable.h"
#include "qbind.h"
#include "qbuilder.h"
#include "qcodes.h"
#include "qcompile.h"
#include "qerror.h"
#include "qexpr.h"
#include "qindex.h"
#include "qnodes.h"
#include "qplacement.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

constexpr std::uint16_t kSubTypeAutoInc = FLDST_AUTOINC;

// Answers null alike for a null node, a slot past the end and a child that is not a node, so
// callers can probe optional clauses without checking childCount first.
const ParseNode* Child(const ParseNode* node, std::uint16_t slot) {
    if (node == nullptr || slot >= node->childCount || !IsParseNode(node, slot)) return nullptr;
    return AsNode(node->children[slot]);
}

// Unlike Child, this is also true for a child that is not a parse node; it tells presence, not
// kind. The node itself must not be null.
bool HasChild(const ParseNode* node, std::uint16_t slot) {
    return slot < node->childCount && node->children[slot] != 0;
}

// The items of a list node (a node that is no list is one item).
std::uint16_t ItemCount(const ParseNode* list) {
    if (list == nullptr) return 0;
    if (list->kind != NodeKind::kList) return 1;
    std::uint16_t count = 0;
    // Counts by the same test that Item uses to step, so every index below ItemCount finds an item
    // even when some slots are empty.
    for (std::uint16_t slot = 0; slot < list->childCount; ++slot) {
        if (Child(list, slot) != nullptr) ++count;
    }
    return count;
}
const ParseNode* Item(const ParseNode* list, std::uint16_t index) {
    if (list->kind != NodeKind::kList) return list;
    for (std::uint16_t slot = 0; slot < list->childCount; ++slot) {
        const ParseNode* item = Child(list, slot);
        // The index drops for real items alone, since the null test comes first. For slots a,
        // empty, b and index 1: a lowers it to 0, the empty slot leaves it, and b is returned.
        if (item != nullptr && index-- == 0) return item;
    }
    return nullptr;
}

// A built expression; a refusal the builder left pending is raised (the tree destroyed).
QExpr* BuildChecked(QStatement* statement, const ParseNode* node) {
    // The builder can report a refusal through statement->pending instead of throwing, so the tree
    // must not be used until that has been looked at.
    QExpr* tree = BuildExprTree(statement, node);
    if (statement->pending == 0) return tree;
    delete tree;
    PostStatementError(statement, statement->errorCode, 1);
}

// Valid after BindFromList has put the table on the root's inputs; an empty first input is treated
// as an internal error, not as a user's mistake.
QKrlTableExpr* Target(QStatement* statement) {
    auto* target = static_cast<QKrlTableExpr*>(statement->root->inputs.At(0));
    if (target == nullptr) System()->InternalError("DML without target");
    return target;
}

bool IsBlobType(std::uint32_t logicalType) {
    return logicalType == FLD_BLOB || logicalType == kTypeMemo || logicalType == kTypeFormattedMemo;
}

bool IsAutoInc(const QField& field) {
    return field.value.logical != nullptr && field.value.logical->subType == kSubTypeAutoInc;
}

// The root's field for a column reference; an unknown column is raised (0x2736).
QField* ColumnField(QStatement* statement, const ParseNode* column) {
    QField* field = ResolveColumnReference(statement, nullptr, nullptr, nullptr, column);
    if (field == nullptr) {
        // An error that the resolver has already left pending is more precise and keeps its code;
        // the unknown-column code stands in when there is none.
        PostStatementError(statement,
                           statement->pending != 0 ? statement->errorCode : QERR_UNKNOWNCOLUMN, 1);
    }
    return field;
}

// The root's field for the target's field at that place.
QField* TargetField(QStatement* statement, QTableExpr* target, std::uint16_t index) {
    const auto* field = static_cast<QField*>(target->fields.At(index));
    // Looks the name up through the root, so the caller gets the root's field and not the target's
    // own. The name comes from the target itself, hence a miss is an internal error.
    QField* resolved = ResolveField(statement->root, nullptr, nullptr, field->name);
    if (resolved == nullptr) System()->InternalError("DML target field");
    return resolved;
}

// Types an assignment projector on the root's list: 0x2E5F when it does not type.
void TypeAssignment(QStatement* statement, QProjector* projector) {
    if (projector->expression->ResolveType() == 0) {
        PostStatementError(statement,
                           statement->pending != 0 ? statement->errorCode : QERR_TYPEERROR, 1);
    }
}

QProjector* AppendAssignment(QStatement* statement, QExpr* assignment) {
    return AppendOwned(statement->root->assignments,
                       NewTaking<QProjector>(assignment, assignment, true, ProjectorKind::kComputed,
                                             nullptr, nullptr));
}

// The value assigned to the field: a QAssignExpr (value, field leaf) under a projector of the
// root's assignment list. Takes the value.
void AssignValue(QStatement* statement, QExpr* value, QField* field) {
    QAssignExpr* assignment = nullptr;
    try {
        assignment = new QAssignExpr;
    } catch (...) {
        // Until AddOperand takes it, the value belongs to this function and would leak if the
        // allocation failed.
        delete value;
        throw;
    }
    try {
        assignment->AddOperand(value); // takes the operand, also when it fails
        // The value is operand 0 and the field operand 1, the order AssignedField relies on. If
        // this allocation throws, the value already belongs to the assignment and goes with it.
        assignment->AddOperand(new QFieldExpr(field));
    } catch (...) {
        delete assignment;
        throw;
    }
    // Stands outside the try blocks because the assignment now belongs to the projector; deleting
    // it here after a typing error would free it twice.
    TypeAssignment(statement, AppendAssignment(statement, assignment));
}

void CompileInsertValues(QStatement* statement, const ParseNode* values, const ParseNode* columns) {
    QKrlTableExpr* target = Target(statement);
    const std::uint16_t fieldCount = target->cursorProps.fieldCount;
    const std::uint16_t valueCount = ItemCount(values);
    if (columns == nullptr) {
        // Without a column list the values pair with the table's fields by position, so the counts
        // must be equal: 4 values for a 5-field table are refused here, but pass with a list
        // naming 4 columns.
        if (valueCount != fieldCount) Raise(DBIERR_INVALIDPARAM);
    } else {
        const std::uint16_t columnCount = ItemCount(columns);
        if (columnCount > fieldCount || columnCount != valueCount) Raise(DBIERR_INVALIDPARAM);
    }
    if (values->kind != NodeKind::kList) return;
    for (std::uint16_t i = 0; i < valueCount; ++i) {
        QExpr* value = BuildChecked(statement, Item(values, i));
        QField* field = nullptr;
        try {
            // Resolving can raise while the built value has no owner yet, so the handler below
            // deletes it before passing the error on.
            field = columns == nullptr ? TargetField(statement, target, i)
                                       : ColumnField(statement, Item(columns, i));
            // Applies to positional values too: a value list without columns reaches every field,
            // so it is refused for a table that has an AUTOINC field.
            if (IsAutoInc(*field)) Raise(QERR_AUTOINCASSIGN);
        } catch (...) {
            delete value;
            throw;
        }
        AssignValue(statement, value, field);
    }
}

// Whether every source column can be stored in its target field without loss.
bool SourceFitsTarget(QStatement* statement, QTableExpr* source) {
    QRootTableExpr* root = statement->root;
    QKrlTableExpr* target = Target(statement);
    const char* targetType = target->driverType != nullptr ? target->driverType->Chars() : nullptr;
    const char* sourceType = source->driverType != nullptr ? source->driverType->Chars() : nullptr;
    for (std::uint16_t i = 0; i < root->fields.Count(); ++i) {
        const QScalar* to = &static_cast<QField*>(root->fields.At(i))->value;
        // Pairs the root's fields with the query's columns by position. The caller must have
        // compared both counts first, or this could index past the projection.
        const QScalar* from =
            static_cast<QProjector*>(source->projection.At(i))->expression->result;
        if (from->physical == nullptr || to->physical == nullptr) return false;
        // BLOBs move by their contents.
        if (IsBlobType(from->LogicalType()) && IsBlobType(to->LogicalType())) continue;
        std::uint32_t dataLoss = 0;
        void* translator = nullptr;
        // The translator is opened just to learn whether the conversion exists and loses data; no
        // value is converted with it, and it is closed at once.
        if (DbiOpenFieldXlt(sourceType, nullptr, from->physical, targetType, nullptr, to->physical,
                            &dataLoss, &translator) != DBIERR_NONE) {
            return false;
        }
        DbiCloseFieldXlt(translator);
        if (dataLoss != 0) return false;
    }
    return true;
}

void CompileInsertSelect(QStatement* statement, const ParseNode* query, const ParseNode* columns) {
    QKrlTableExpr* target = Target(statement);
    const std::uint16_t fieldCount = target->cursorProps.fieldCount;
    if (ItemCount(columns) > fieldCount) Raise(DBIERR_INVALIDPARAM);
    // The query becomes a nested statement with its own root. No assignments are made on this
    // path: the order of root->fields alone says which column goes where.
    QStatement* source = NewMemberStatement(statement, &statement->nested);
    CompileMemberSelect(source, query);
    QRootTableExpr* root = statement->root;
    if (columns == nullptr) {
        // The returned field is dropped on purpose; the call is made for its effect of entering
        // the field in root->fields, which the count and type checks below read.
        for (std::uint16_t i = 0; i < fieldCount; ++i) TargetField(statement, target, i);
    } else {
        root->columnList = 1;
        for (std::uint16_t i = 0; i < ItemCount(columns); ++i) {
            ColumnField(statement, Item(columns, i));
        }
    }
    if (root->fields.Count() != source->root->projection.Count()) Raise(DBIERR_INVALIDPARAM);
    if (!SourceFitsTarget(statement, source->root)) Raise(QERR_TYPEERROR);
}

// Every required field of the target must receive a value.
void CheckRequiredFields(QStatement* statement, QKrlTableExpr* target) {
    QSet& fields = statement->root->fields;
    for (std::uint16_t n = 1; n <= target->cursorProps.validityCount; ++n) {
        VCHKDesc check{};
        if (DbiGetVchkDesc(target->cursor, n, &check) != DBIERR_NONE || check.required == 0) {
            continue;
        }
        bool given = false;
        for (std::uint16_t i = 0; i < fields.Count() && !given; ++i) {
            // A field counts as given once it is among the root's fields, whether by VALUES or by
            // a query. The value itself is not looked at.
            given = FieldNumber(*static_cast<QField*>(fields.At(i))) == check.fieldNumber;
        }
        if (!given) Raise(DBIERR_REQDERR);
    }
}

// The positioned forms read a client's cursor row, which the compiler cannot reach.
void RefusePositioned(QStatement* statement, const ParseNode* node, std::uint16_t slot) {
    if (HasChild(node, slot)) {
        RaiseStatementError(statement, 1, nullptr, DBIERR_NOTSUPPORTED, QCTX_UNSUPPORTED);
    }
}

void CompileRowCondition(QStatement* statement, const ParseNode* condition) {
    // Without a condition the root gets no predicates, so nothing restricts the rows and
    // EqualitiesCoverUniqueKey answers 0.
    if (condition == nullptr) return;
    QExpr* tree = BuildChecked(statement, condition);
    // Splitting at the ANDs turns "a = 1 AND b = 2" into two predicates, so that
    // EqualitiesCoverUniqueKey can match each equality to a key field by itself.
    SplitConjuncts(statement, &statement->scratch, 0, tree);
    CheckPredicateTypes(statement, statement->scratch);
    QSet& predicates = statement->root->predicates;
    while (statement->scratch.Count() > 0) {
        auto* predicate = static_cast<QPred*>(statement->scratch.At(0));
        // Appended before it is removed from scratch, so that a failing append still leaves the
        // predicate in a set. Each removal brings the next one to position 0.
        predicates.Append(predicate);
        statement->scratch.Remove(predicate);
    }
}

void CompileSetList(QStatement* statement, const ParseNode* list) {
    if (list == nullptr || list->kind != NodeKind::kList) return;
    for (std::uint16_t i = 0; i < ItemCount(list); ++i) {
        // A SET item builds into a complete assignment expression, so it goes straight to the list
        // without AssignValue.
        QExpr* assignment = BuildChecked(statement, Item(list, i));
        QProjector* projector = AppendAssignment(statement, assignment);
        TypeAssignment(statement, projector);
        if (projector->hasAggregate != 0) Raise(DBIERR_NOTSUPPORTED);
    }
}

// The field an assignment writes, when its target is a field leaf.
QField* AssignedField(const QProjector& projector) {
    const QExpr* assignment = projector.expression;
    if (assignment->op != OperatorCode::kAssign || assignment->children.Count() < 2) {
        return nullptr;
    }
    const QExpr* target = assignment->Operand(1);
    return target->op == OperatorCode::kField ? static_cast<const QFieldExpr*>(target)->Field()
                                              : nullptr;
}

// Marks the assigned fields, refusing AUTOINC fields and a field assigned twice, and sets the
// key-moving flag when one of them is a key field of the index the table is read in.
void MarkAssignedFields(QStatement* statement, QKrlTableExpr* target) {
    QRootTableExpr* root = statement->root;
    const std::uint16_t fieldCount = target->cursorProps.fieldCount;
    // Field numbers start at 1, so a 5-field table needs 6 marks, with slot 0 unused.
    QBlock<std::uint32_t> marks(std::size_t{fieldCount} + 1);
    for (std::uint16_t i = 0; i < root->assignments.Count(); ++i) {
        const QField* field = AssignedField(*static_cast<QProjector*>(root->assignments.At(i)));
        if (field == nullptr) continue;
        if (IsAutoInc(*field)) Raise(QERR_AUTOINCASSIGN);
        const std::uint16_t number = FieldNumber(*field);
        if (number > fieldCount) continue;
        if (marks[number] != 0) Raise(DBIERR_INTERNAL);
        marks[number] = 1;
    }
    // The primary key, and any key field of the current index as well: the update would move
    // the row ahead in the order it is read in and meet it again.
    IDXDesc current{};
    // A failure is not raised: it leaves the current index out of the test, and the primary key is
    // still tested below.
    const bool hasCurrent = DbiGetIndexDesc(target->cursor, 0, &current) == DBIERR_NONE;
    // With key fields 1 and 3 and an assignment to field 3, marks[3] is set and the second pass
    // answers true. One assigned key field is enough.
    auto assignsKey = [&](const IDXDesc& index) {
        for (std::uint16_t k = 0; k < index.fieldCount && k < 16; ++k) {
            const std::uint16_t number = index.keyFields[k];
            if (number <= fieldCount && marks[number] != 0) return true;
        }
        return false;
    };
    if (hasCurrent && assignsKey(current)) root->keyMoving = 1;
    for (std::uint16_t x = 0; target->indexes != nullptr && x < target->indexes->Count(); ++x) {
        const IDXDesc& index = static_cast<QIndex*>(target->indexes->At(x))->descriptor;
        if (index.primary != 0 && assignsKey(index)) root->keyMoving = 1;
    }
}

// A key change on the master of a referential link must be restricted to one row.
void CheckMasterKeyChange(QStatement* statement, QKrlTableExpr* target) {
    QRootTableExpr* root = statement->root;
    if (root->keyMoving == 0) return;
    for (std::uint16_t n = 1; n <= target->cursorProps.refIntegrityCount; ++n) {
        RINTDesc link{};
        if (DbiGetRintDesc(target->cursor, n, &link) != DBIERR_NONE || link.type != 0) continue;
        // The first link of type 0 decides. If the condition pins a whole unique key, at most one
        // row moves and cannot be met again, so the flag is cleared; otherwise the update is
        // refused.
        if (EqualitiesCoverUniqueKey(root, target) == 0) Raise(QERR_MASTERKEYCHANGE);
        root->keyMoving = 0;
        return;
    }
    // Without such a link an unrestricted key change is allowed, and keyMoving stays set as the
    // sign that rows may move ahead of the scan.
    if (EqualitiesCoverUniqueKey(root, target) != 0) root->keyMoving = 0;
}

void CheckDiskSpace(QStatement* statement, QKrlTableExpr* target) {
    char type[DBI_NAME_LEN] = {};
    std::uint16_t length = 0;
    // EqualNoCase answers 0 for a match, so databases of another type leave here unchecked, as do
    // those whose type cannot be read.
    if (DbiGetProp(target->database->handle, 0x40002, type, sizeof type, &length) != DBIERR_NONE ||
        EqualNoCase(type, "STANDARD") != 0) {
        return;
    }
    char directory[DBI_PATH_LEN] = {};
    char drive[DBI_PATH_LEN] = {};
    char rest[3][DBI_PATH_LEN] = {};
    // The check is best effort: when the private directory or its drive cannot be determined, the
    // update goes on without it.
    if (statement->privateDatabase == nullptr ||
        DbiGetDirectory(statement->privateDatabase->handle, 0, directory) != DBIERR_NONE ||
        OsNmPrsFName(directory, drive, rest[0], rest[1], rest[2]) != DBIERR_NONE) {
        return;
    }
    if (DBIResult full = CheckUpdateDiskSpace(
            drive, "", target->driverType != nullptr ? target->driverType->Chars() : nullptr,
            target->name->Chars(), target->database->handle)) {
        Raise(full);
    }
}

// The field a comparison of a field leaf with a constant or parameter fixes, or null.
const QField* EqualityField(const QExpr* expression, const QTableExpr* target) {
    if (expression->op != OperatorCode::kEq || expression->children.Count() != 2) return nullptr;
    const QExpr* a = expression->Operand(0);
    const QExpr* b = expression->Operand(1);
    // Puts the field first, so "5 = id" is treated like "id = 5". With fields on both sides
    // nothing is swapped, and the test of b below refuses the pair.
    if (a->op != OperatorCode::kField) std::swap(a, b);
    if (a->op != OperatorCode::kField) return nullptr;
    if (b->op != OperatorCode::kConstant && b->op != OperatorCode::kVariable) return nullptr;
    const QField* field = static_cast<const QFieldExpr*>(a)->Field();
    return field->owner == target ? field : nullptr;
}

} // namespace

void CompileInsert(QStatement* statement, const ParseNode* node) {
    BindFromList(statement, Child(node, 0));
    QKrlTableExpr* target = Target(statement);
    // Slot 1 holds the optional column list for both forms. Values in slot 2 win over a query in
    // slot 3.
    if (const ParseNode* values = Child(node, 2)) {
        CompileInsertValues(statement, values, Child(node, 1));
    } else if (const ParseNode* query = Child(node, 3)) {
        CompileInsertSelect(statement, query, Child(node, 1));
    }
    // Must come last, since both branches fill the root's fields that it searches.
    CheckRequiredFields(statement, target);
}

void CompileDelete(QStatement* statement, const ParseNode* node) {
    // Comes before binding, so a positioned form is refused before its table is looked up.
    RefusePositioned(statement, node, 2);
    BindFromList(statement, Child(node, 0));
    CompileRowCondition(statement, Child(node, 1));
}

void CompileUpdate(QStatement* statement, const ParseNode* node) {
    RefusePositioned(statement, node, 3);
    BindFromList(statement, Child(node, 0));
    QKrlTableExpr* target = Target(statement);
    CompileSetList(statement, Child(node, 1));
    CompileRowCondition(statement, Child(node, 2));
    // Needs the complete SET list and sets keyMoving. CheckMasterKeyChange then reads that flag
    // together with the predicates, so the condition must be compiled before it.
    MarkAssignedFields(statement, target);
    CheckMasterKeyChange(statement, target);
    CheckDiskSpace(statement, target);
}

int EqualitiesCoverUniqueKey(QTableExpr* root, QTableExpr* target) {
    for (std::uint16_t x = 0; target->indexes != nullptr && x < target->indexes->Count(); ++x) {
        const IDXDesc& index = static_cast<QIndex*>(target->indexes->At(x))->descriptor;
        if (index.primary == 0 && index.unique == 0) continue;
        // An index that lists no key fields can never count as covered; otherwise the loop would
        // accept it without a single equality.
        bool covered = index.fieldCount > 0;
        for (std::uint16_t k = 0; k < index.fieldCount && k < 16 && covered; ++k) {
            bool fixed = false;
            for (std::uint16_t p = 0; p < root->predicates.Count() && !fixed; ++p) {
                const QField* field =
                    EqualityField(static_cast<QPred*>(root->predicates.At(p))->expression, target);
                fixed = field != nullptr && FieldNumber(*field) == index.keyFields[k];
            }
            // One key field without an equality rules the index out. For a unique key on fields 1
            // and 2, a condition on field 1 alone fails at k = 1; equalities on both answer 1.
            covered = fixed;
        }
        if (covered) return 1;
    }
    return 0;
}

DBIResult CheckUpdateDiskSpace(const char* drive, const char* secondDrive, const char* driverType,
                               const char* tableName, DbObj* database) {
    std::uint32_t total = 0;
    CursorObj* family = nullptr;
    const auto* entries = reinterpret_cast<const DatabaseTable*>(database->table);
    // A driver may leave this entry point null. The total then stays 0 and the table passes.
    if (entries->DbOpenFamilyList != nullptr &&
        entries->DbOpenFamilyList(database, tableName, driverType, &family) == DBIERR_NONE) {
        FMLDesc member{};
        while (DbiGetNextRecord(family, 0, &member, nullptr) == DBIERR_NONE) {
            // Other family members do not count towards the space needed.
            if (member.type != FAMILY_DATA && member.type != FAMILY_BLOB) continue;
            OSDirEntry entry{};
            if (OsDirFirst(member.fileName, &entry) != DBIERR_NONE) break;
            OsDirClose(&entry);
            total += entry.size;
        }
        DbiCloseCursor(&family);
    }
    // A table exactly as large as the free space still passes, here and for the other drive.
    if (secondDrive[0] != '\0' && total > SvDrvGetSize(secondDrive)) return DBIERR_NODISKSPACE;
    if (drive[0] != '\0' && total > SvDrvGetSize(drive)) return DBIERR_NODISKSPACE;
    return DBIERR_NONE;
}

} // namespace sqlengine
