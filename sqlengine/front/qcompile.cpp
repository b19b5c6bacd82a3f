#include "qcompile.h"

#include <cstring>

#include "qbasetable.h"
#include "qbind.h"
#include "qbuilder.h"
#include "qcodes.h"
#include "qdmlcompile.h"
#include "qerror.h"
#include "qexpr.h"
#include "qnodes.h"
#include "qplacement.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

using K = NodeKind;

// An alias keeps at most 31 characters.
constexpr std::uint16_t kMaxAlias = DBI_NAME_LEN - 1;

const ParseNode* NodeChild(const ParseNode* node, std::uint16_t slot) {
    if (node == nullptr || slot >= node->childCount || !IsParseNode(node, slot)) return nullptr;
    return AsNode(node->children[slot]);
}

// Raises the pending error, or the code when none is pending.
[[noreturn]] void RaisePending(QStatement* statement, DBIResult code) {
    PostStatementError(statement, statement->pending != 0 ? statement->errorCode : code, 1);
}

// A built expression, or the pending refusal raised (the partial tree destroyed).
QExpr* BuildOrRaise(QStatement* statement, const ParseNode* node) {
    QExpr* tree = BuildExprTree(statement, node);
    if (statement->pending != 0) {
        delete tree;
        RaisePending(statement, statement->errorCode);
    }
    return tree;
}

ProjectorKind KindOf(const QExpr* expression) {
    switch (expression->op) {
    case OperatorCode::kField:
        return ProjectorKind::kField;
    case OperatorCode::kConstant:
    case OperatorCode::kVariable:
    case OperatorCode::kCorrVar:
        return ProjectorKind::kValue;
    default:
        return ProjectorKind::kComputed;
    }
}

void TypeProjector(QStatement* statement, QProjector* projector) {
    if (projector->expression->ResolveType() == 0) RaisePending(statement, QERR_TYPEERROR);
}

// Every field of the input, as SELECT * makes them.
void ProjectAllFields(QStatement* statement, QTableExpr* input) {
    QRootTableExpr* root = statement->root;
    const QText* qualifier =
        input->correlationName != nullptr ? input->correlationName : input->name;
    for (std::uint16_t i = 0; i < input->fields.Count(); ++i) {
        const auto* inputField = static_cast<QField*>(input->fields.At(i));
        QField* field = ResolveField(root, nullptr, qualifier, inputField->name);
        if (field == nullptr) System()->InternalError("select *");
        auto* projector = AppendOwned(root->projection, new QProjector(field, nullptr));
        TypeProjector(statement, projector);
    }
}

// The projector's expression under a compiler-made cast to its own type, the physical one.
void WrapInCast(QProjector* projector) {
    auto* cast = QCastExpr::ToPhysicalType(*projector->expression->result);
    try {
        cast->AddOperand(projector->expression);
    } catch (...) {
        projector->expression = nullptr;
        delete cast;
        throw;
    }
    projector->expression = cast;
}

void CompileSelectItem(QStatement* statement, const ParseNode* item) {
    QRootTableExpr* root = statement->root;
    const ParseNode* expression = item;
    QText* alias = nullptr;
    if (item->kind == K::kDerived) {
        expression = NodeChild(item, 0);
        const ParseNode* aliasColumn = NodeChild(item, 1);
        if (aliasColumn != nullptr && aliasColumn->childCount > 1 &&
            aliasColumn->children[1] != 0 && !IsParseNode(aliasColumn, 1)) {
            const auto* saved = reinterpret_cast<const QSavedString*>(aliasColumn->children[1]);
            alias = new QText(saved->length < kMaxAlias ? saved->length : kMaxAlias, saved->chars);
        }
    }
    struct OwnedAlias {
        ~OwnedAlias() { delete text; }
        QText* text;
    } ownedAlias{alias};
    if (expression != nullptr && expression->kind == K::kColumn && expression->childCount > 1 &&
        expression->children[1] == 0) {
        const auto* qualifierName = reinterpret_cast<const QSavedString*>(expression->children[0]);
        QText qualifier(qualifierName->length, qualifierName->chars);
        auto* input = static_cast<QTableExpr*>(root->symbolTable.Lookup(qualifier));
        if (input == nullptr) Raise(QERR_CALLBACKREFUSED);
        ProjectAllFields(statement, input);
        return;
    }
    QExpr* tree = BuildOrRaise(statement, expression);
    const ProjectorKind kind = KindOf(tree);
    auto* projector = AppendOwned(root->projection,
                                  NewTaking<QProjector>(tree, tree, true, kind, nullptr, alias));
    TypeProjector(statement, projector);
    WrapInCast(projector);
    if (projector->outputName == nullptr) {
        projector->TitleOutput();
        projector->initialName.Assign(*projector->outputName);
    }
    if (projector->hasAggregate != 0) root->aggregate = 1;
}

void CompileSelectList(QStatement* statement, const ParseNode* list) {
    QRootTableExpr* root = statement->root;
    if (list == nullptr) {
        for (std::uint16_t i = 0; i < root->inputs.Count(); ++i) {
            ProjectAllFields(statement, static_cast<QTableExpr*>(root->inputs.At(i)));
        }
        BuildProjectionLayout(root, false);
    } else {
        for (std::uint16_t slot = 0; slot < list->childCount; ++slot) {
            if (const ParseNode* item = NodeChild(list, slot)) CompileSelectItem(statement, item);
        }
        BuildProjectionLayout(root, true);
    }
    if (root->projection.Count() == 0) Raise(DBIERR_NOTSUPPORTED);
}

void CompileCondition(QStatement* statement, std::uint32_t having, const ParseNode* condition) {
    if (condition == nullptr) return;
    QExpr* tree = BuildOrRaise(statement, condition);
    if (having != 0) statement->root->having = 1;
    SplitConjuncts(statement, &statement->scratch, having, tree);
    CheckPredicateTypes(statement, statement->scratch);
    while (statement->scratch.Count() > 0) {
        auto* predicate = static_cast<QPred*>(statement->scratch.At(0));
        statement->root->predicates.Append(predicate);
        statement->scratch.Remove(predicate);
    }
}

// The name of a column reference's column: its own, or that of the reference that carries it.
const QSavedString* ColumnName(const ParseNode* column) {
    const ParseNode* carrier = NodeChild(column, 1);
    const ParseNode* holder = carrier != nullptr ? carrier : column;
    if (holder->childCount < 2 || holder->children[1] == 0 || IsParseNode(holder, 1))
        return nullptr;
    return reinterpret_cast<const QSavedString*>(holder->children[1]);
}

const QSavedString* Qualifier(const ParseNode* column) {
    if (column->childCount < 1 || column->children[0] == 0 || IsParseNode(column, 0))
        return nullptr;
    return reinterpret_cast<const QSavedString*>(column->children[0]);
}

// Whether a value is a BLOB (of any subtype).
bool IsBlob(const QScalar* value) {
    return value != nullptr && value->logical != nullptr && value->logical->type == FLD_BLOB;
}

void RefuseBlob(const QProjector* projector) {
    if (IsBlob(projector->expression->result)) Raise(QERR_BLOBORDER);
}

// An ORDER BY item names an answer column: by its output name, or a plain column by its field's
// name (within the table a qualifier names), or by its position.
void CompileOrderItem(QStatement* statement, const ParseNode* item) {
    QRootTableExpr* root = statement->root;
    const ParseNode* expression = NodeChild(item, 0);
    const std::uint32_t descending = NodeChild(item, 1) != nullptr ? 1 : 0;
    const std::uint16_t count = root->projection.Count();
    std::uint16_t column = 0;
    QProjector* named = nullptr;
    if (expression != nullptr && expression->kind == K::kPosition) {
        column = static_cast<std::uint16_t>(expression->children[0]);
        if (column == 0 || column > count) Raise(QERR_BADORDER);
    } else if (expression != nullptr && expression->kind == K::kColumn) {
        const QSavedString* name = ColumnName(expression);
        if (name == nullptr) System()->InternalError("order by");
        QText text(name->length, name->chars);
        const QSavedString* qualifierName = Qualifier(expression);
        QTableExpr* table = nullptr;
        if (qualifierName != nullptr) {
            QText qualifier(qualifierName->length, qualifierName->chars);
            table = static_cast<QTableExpr*>(root->symbolTable.Lookup(qualifier));
            if (table == nullptr) Raise(QERR_BADORDER);
        }
        for (std::uint16_t i = 0; i < count && named == nullptr; ++i) {
            auto* projector = static_cast<QProjector*>(root->projection.At(i));
            const QField* first = projector->fieldSet.Count() > 0
                                      ? static_cast<QField*>(projector->fieldSet.At(0))
                                      : nullptr;
            if (table != nullptr && (first == nullptr || first->owner != table)) continue;
            const bool byName = projector->outputName != nullptr &&
                                TextEqualNoCase(*projector->outputName, text) == 0;
            const bool byField = projector->kind == ProjectorKind::kField && first != nullptr &&
                                 TextEqualNoCase(first->name, text) == 0;
            if (byName || byField) {
                named = projector;
                column = static_cast<std::uint16_t>(i + 1);
            }
        }
        if (named == nullptr) Raise(QERR_BADORDER);
    } else {
        Raise(QERR_BADORDER);
    }
    RefuseBlob(static_cast<QProjector*>(root->projection.At(column - 1)));
    AppendOwned(root->orderList, new QOrderSpec(column, named, descending));
}

void CompileOrderBy(QStatement* statement, const ParseNode* list) {
    if (list == nullptr || list->kind != K::kList) return;
    for (std::uint16_t slot = 0; slot < list->childCount; ++slot) {
        if (const ParseNode* item = NodeChild(list, slot)) CompileOrderItem(statement, item);
    }
}

QField* GroupField(QStatement* statement, const ParseNode* item) {
    if (item->kind != K::kColumn) Raise(DBIERR_NOTSUPPORTED);
    QField* field = ResolveColumnReference(statement, nullptr, nullptr, nullptr, item);
    // An answer column of that name, for an item without qualifier.
    if (field == nullptr && Qualifier(item) == nullptr) {
        statement->pending = 0;
        const QSavedString* name = ColumnName(item);
        QText text(name->length, name->chars);
        QRootTableExpr* root = statement->root;
        for (std::uint16_t i = 0; i < root->projection.Count() && field == nullptr; ++i) {
            auto* projector = static_cast<QProjector*>(root->projection.At(i));
            if (projector->outputName == nullptr ||
                TextEqualNoCase(*projector->outputName, text) != 0) {
                continue;
            }
            if (projector->kind != ProjectorKind::kField) {
                RaiseStatementError(statement, 1, nullptr, QERR_NOTGROUPED, QCTX_UNSUPPORTED);
            }
            field = static_cast<QField*>(projector->fieldSet.At(0));
        }
        if (field == nullptr) {
            RaiseStatementError(statement, 1, name != nullptr ? text.Chars() : "",
                                QERR_UNKNOWNCOLUMN, QCTX_COLUMN);
        }
    }
    if (field == nullptr) RaisePending(statement, QERR_UNKNOWNCOLUMN);
    if (IsBlob(&field->value)) Raise(QERR_BLOBORDER);
    return field;
}

void CompileGroupBy(QStatement* statement, const ParseNode* list) {
    if (list == nullptr) return;
    QRootTableExpr* root = statement->root;
    root->scope = new QScope;
    if (list->kind != K::kList) return;
    for (std::uint16_t slot = 0; slot < list->childCount; ++slot) {
        const ParseNode* item = NodeChild(list, slot);
        if (item == nullptr) Raise(DBIERR_NOTSUPPORTED);
        root->scope->Add(GroupField(statement, item));
    }
    for (std::uint16_t i = 0; i < root->projection.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(root->projection.At(i));
        if (projector->hasAggregate != 0 || projector->fieldSet.Count() == 0) continue;
        if (projector->kind != ProjectorKind::kField) Raise(QERR_NOTGROUPED);
        if (root->scope->groupFields->Contains(projector->fieldSet.At(0)) == 0) {
            Raise(QERR_COLUMNNOTGROUPED);
        }
    }
}

// Aggregates without grouping: a column outside an aggregate is refused.
void CheckUngroupedAggregates(QStatement* statement) {
    QRootTableExpr* root = statement->root;
    if (root->aggregate == 0) return;
    if (root->scope != nullptr && root->scope->groupFields->Count() > 0) return;
    for (std::uint16_t i = 0; i < root->projection.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(root->projection.At(i));
        if (projector->hasAggregate == 0 && projector->fieldSet.Count() > 0) {
            Raise(QERR_AGGREGATEMIX);
        }
    }
}

// Whether every column of the source can be stored in the matching target column without loss.
int CheckColumnTranslation(QTableExpr* target, QTableExpr* source) {
    const std::uint16_t count = source->projection.Count();
    if (count != target->projection.Count()) return 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        const QScalar* from =
            static_cast<QProjector*>(source->projection.At(i))->expression->result;
        const QScalar* to = static_cast<QProjector*>(target->projection.At(i))->expression->result;
        if (from->physical == nullptr || to->physical == nullptr) return 0;
        std::uint32_t dataLoss = 0;
        void* translator = nullptr;
        if (DbiOpenFieldXlt(source->driverType != nullptr ? source->driverType->Chars() : nullptr,
                            nullptr, from->physical,
                            target->driverType != nullptr ? target->driverType->Chars() : nullptr,
                            nullptr, to->physical, &dataLoss, &translator) != DBIERR_NONE) {
            return 0;
        }
        DbiCloseFieldXlt(translator);
        if (dataLoss != 0) return 0;
    }
    return 1;
}

void CompileQuery(QStatement* statement, const ParseNode* orderList, const ParseNode* queryList) {
    if (queryList == nullptr || queryList->childCount == 0) Raise(DBIERR_NOTSUPPORTED);
    if (queryList->childCount < 2) {
        CompileSelect(statement, orderList, NodeChild(queryList, 0));
        return;
    }
    CompileSelect(statement, orderList, NodeChild(queryList, 0));
    for (std::uint16_t slot = 1; slot < queryList->childCount; ++slot) {
        QStatement* member = NewMemberStatement(statement, &statement->unionMembers);
        CompileMemberSelect(member, NodeChild(queryList, slot));
        if (member->root->distinct != 0) Raise(QERR_UNIONDISTINCT);
        if (CheckColumnTranslation(member->root, statement->root) == 0) Raise(QERR_TYPEERROR);
    }
    if (orderList != nullptr) {
        statement->unionOrderList = new QSet;
        statement->unionOrderList->AppendAll(statement->root->orderList);
    }
    if (queryList->word != 1) statement->root->distinct = 1;
}

bool IsDataDefinition(NodeKind kind) {
    switch (kind) {
    case K::kCreateTable:
    case K::kAlterTable:
    case K::kDropTable:
    case K::kCreateIndex:
    case K::kDropIndex:
    case K::kCreateView:
    case K::kDropView:
        return true;
    default:
        return false;
    }
}

} // namespace

void CompileSelect(QStatement* statement, const ParseNode* orderList, const ParseNode* body) {
    if (body == nullptr || body->kind != K::kQuery) Raise(DBIERR_NOTSUPPORTED);
    BindFromList(statement, NodeChild(body, 2));
    CompileCondition(statement, 0, NodeChild(body, 3));
    CompileSelectList(statement, NodeChild(body, 1));
    CompileOrderBy(statement, orderList);
    CompileGroupBy(statement, NodeChild(body, 4));
    CheckUngroupedAggregates(statement);
    CompileCondition(statement, 1, NodeChild(body, 5));
    if (NodeChild(body, 0) != nullptr) statement->root->distinct = 1;
}

QStatement* NewMemberStatement(QStatement* owner, QSet* members) {
    auto* member = new QStatement;
    try {
        member->SetDefaultDriverType(owner->defaultDriverType->Chars());
        members->Append(member);
    } catch (...) {
        ReleaseStatement(member);
        throw;
    }
    member->owner = owner;
    member->statementDatabase = owner->statementDatabase;
    return member;
}

void CompileMemberSelect(QStatement* member, const ParseNode* body) {
    try {
        CompileSelect(member, nullptr, body);
    } catch (...) {
        QStatement* owner = member->owner;
        if (member->pending != 0 && owner->pending == 0) {
            RecordStatementError(owner, member->message, member->errorCode, member->errorContext);
        }
        throw;
    }
}

DBIResult CompileStatement(QStatement* statement, ParseNode* tree) {
    switch (tree->kind) {
    case K::kSelect:
        statement->kind = kStatementSelect;
        CompileQuery(statement, NodeChild(tree, 1), NodeChild(tree, 0));
        return DBIERR_NONE;
    case K::kInsert:
        statement->kind = kStatementInsert;
        CompileInsert(statement, tree);
        return DBIERR_NONE;
    case K::kDelete:
        statement->kind = kStatementDelete;
        CompileDelete(statement, tree);
        return DBIERR_NONE;
    case K::kUpdate:
        statement->kind = kStatementUpdate;
        CompileUpdate(statement, tree);
        return DBIERR_NONE;
    default:
        break;
    }
    if (IsDataDefinition(tree->kind)) {
        statement->kind = kStatementDdl;
        return DBIERR_NONE;
    }
    return DBIERR_NOTSUPPORTED;
}

} // namespace sqlengine
