#include "qbind.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "qbasetable.h"
#include "qbuilder.h"
#include "qcodes.h"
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

// A table name as written holds at most 260 characters, an alias between colons at most 30.
constexpr std::size_t kMaxTableName = 260;
constexpr std::size_t kMaxAlias = 30;
constexpr std::uint32_t kCallbackHandled = 4;

const QSavedString* StringChild(const ParseNode* node, std::uint16_t slot) {
    if (slot >= node->childCount || node->children[slot] == 0 || IsParseNode(node, slot)) {
        return nullptr;
    }
    return reinterpret_cast<const QSavedString*>(node->children[slot]);
}

const ParseNode* NodeChild(const ParseNode* node, std::uint16_t slot) {
    if (slot >= node->childCount || !IsParseNode(node, slot)) return nullptr;
    return AsNode(node->children[slot]);
}

// A text of a saved string made in the holder, or null (the holder left empty) for none.
const QText* TextIn(std::optional<QText>& holder, const QSavedString* saved) {
    if (saved == nullptr) return nullptr;
    return &holder.emplace(saved->length, saved->chars);
}

// The statement whose list keeps the databases: the outermost one, which deletes them.
QStatement* DatabaseKeeper(QStatement* statement) {
    while (statement->owner != nullptr) statement = statement->owner;
    return statement;
}

// Texts of one binding, held in its frame.
struct Texts {
    std::optional<QText> table;
    std::optional<QText> alias;
    std::optional<QText> database;
    std::optional<QText> owner;
    std::optional<QText> qualifiedName;
};

// The alias between two colons at the start of a table name; false when there is none (or it
// has more than 30 characters, when the statement database serves the name).
bool ExtractDatabaseAlias(char (&alias)[DBI_NAME_LEN], const QText& name) {
    if (name.Length() > kMaxTableName) Raise(QERR_NAMETOOLONG);
    const char* colon = std::strchr(name.Chars(), ':');
    if (colon == nullptr) return false;
    const char* close = std::strchr(colon + 1, ':');
    if (close == nullptr) return false;
    const auto length = static_cast<std::size_t>(close - colon - 1);
    if (length > kMaxAlias) return false;
    std::memcpy(alias, colon + 1, length);
    alias[length] = '\0';
    return true;
}

QDatabase* DatabaseForTableName(QStatement* statement, const QText& name) {
    char alias[DBI_NAME_LEN] = {};
    if (ExtractDatabaseAlias(alias, name)) return OpenStatementDatabase(statement, alias);
    return statement->statementDatabase;
}

// Enters a name of the table expression in the root's symbol table.
void EnterName(QTableExpr* root, const QText& name, QTableExpr* expression) {
    root->symbolTable.Add(expression, name);
}

// The table expression's file name and extension joined by a point, when it names no entry yet:
// a name without a directory or drive is that file name itself, entered by its caller.
void EnterFileName(QTableExpr* root, QKrlTableExpr* expression) {
    if (std::strpbrk(expression->name->Chars(), "/\\:") == nullptr) return;
    char drive[DBI_PATH_LEN] = {};
    char directory[DBI_PATH_LEN] = {};
    char file[DBI_PATH_LEN] = {};
    char extension[DBI_PATH_LEN] = {};
    if (OsNmPrsFName(expression->name->Chars(), drive, directory, file, extension) != DBIERR_NONE) {
        return;
    }
    char joined[2 * DBI_PATH_LEN] = {};
    std::strcpy(joined, file);
    if (extension[0] != '\0') {
        if (extension[0] != '.') std::strcat(joined, ".");
        std::strcat(joined, extension);
    }
    QText entry(joined);
    if (root->symbolTable.Lookup(entry) == nullptr) EnterName(root, entry, expression);
}

QKrlTableExpr* BindTableReference(QStatement* statement, std::uint32_t preserved,
                                  const ParseNode* node) {
    Texts texts;
    const QText* table = TextIn(texts.table, StringChild(node, 0));
    const QText* alias = TextIn(texts.alias, StringChild(node, 1));
    const QText* databaseName = nullptr;
    const QText* owner = nullptr;
    if (node->kind == K::kTable) {
        databaseName = TextIn(texts.database, StringChild(node, 2));
        owner = TextIn(texts.owner, StringChild(node, 4));
    } else if (node->childCount > 2 && node->children[2] != 0) {
        // An argument list: nothing reads it, so the reference is refused.
        RaiseStatementError(statement, 1, nullptr, DBIERR_NOTSUPPORTED, QCTX_UNSUPPORTED);
    }
    if (table == nullptr) System()->InternalError("table reference");
    if (table->Length() > kMaxTableName) Raise(QERR_NAMETOOLONG);
    QRelName relation(alias, nullptr, table);
    const QText* tableName = relation.tableName;
    if (owner != nullptr) {
        if (std::size_t{owner->Length()} + 1 + tableName->Length() > kMaxTableName) {
            Raise(QERR_NAMETOOLONG);
        }
        std::string qualified(owner->Chars());
        tableName = &texts.qualifiedName.emplace((qualified + "." + tableName->Chars()).c_str());
    }
    QDatabase* database = databaseName != nullptr
                              ? OpenStatementDatabase(statement, databaseName->Chars())
                              : DatabaseForTableName(statement, *table);
    if (database == nullptr) PostStatementError(statement, DBIERR_UNKNOWNDB, 1);
    QRootTableExpr* root = statement->root;
    auto* expression = new QKrlTableExpr(*tableName, relation.driverType, database,
                                         statement->defaultDriverType, root, statement);
    expression->preservedSide = preserved;
    root->inputs.Append(expression);
    EnterName(root, *tableName, expression);
    // The name as written finds the expression through the entry before when they agree.
    if (TextEqualNoCase(*table, *tableName) != 0) EnterName(root, *table, expression);
    if (alias != nullptr) {
        EnterName(root, *alias, expression);
        expression->correlationName = new QText(*alias);
    }
    EnterFileName(root, expression);
    statement->baseTables.Append(expression);
    return expression;
}

// Whether a tree references the table expression.
bool References(const QExpr* tree, const QTableExpr* expression) {
    return tree->referenced.Holds(expression);
}

// The outer-join class of an ON conjunct: 1 both inputs preserved; 2 the side of its first
// operand preserved, 3 the side of its second; 0 inner. A conjunct that names no table is an
// ON-clause constant that refers to every table bound so far.
void ClassifyConjunct(QStatement* statement, QPred* predicate, bool left, bool right,
                      const QTableExpr* rightInput) {
    if (predicate->SpansTables() == 0) {
        const QExpr* expression = predicate->expression;
        if (expression->referenced.Count() != 0 || predicate->hasSubquery != 0 ||
            predicate->hasCorrelatedSubquery != 0) {
            return;
        }
        predicate->outerJoinClass = left && right ? 1 : left ? 2 : right ? 3 : 0;
        predicate->onConstant = 1;
        predicate->tables.Union(statement->baseTables);
        return;
    }
    if (!left && !right) return;
    if (left && right) {
        predicate->outerJoinClass = 1;
        return;
    }
    const QExpr* second =
        predicate->expression->children.Count() > 1 ? predicate->expression->Operand(1) : nullptr;
    const bool secondOnRight = second != nullptr && References(second, rightInput);
    if (left) {
        predicate->outerJoinClass = secondOnRight ? 2 : 3;
    } else {
        predicate->outerJoinClass = secondOnRight ? 3 : 2;
    }
}

void BindJoin(QStatement* statement, const ParseNode* node) {
    const ParseNode* condition = NodeChild(node, 3);
    if ((node->childCount > 4 && node->children[4] != 0) || condition == nullptr) {
        Raise(QERR_JOINFORM);
    }
    const ParseNode* type = NodeChild(node, 1);
    const K kind = type != nullptr ? type->kind : K::kInnerJoin;
    const bool left = kind == K::kLeftJoin || kind == K::kFullJoin;
    const bool right = kind == K::kRightJoin || kind == K::kFullJoin;
    const ParseNode* leftInput = NodeChild(node, 0);
    const ParseNode* rightInput = NodeChild(node, 2);
    if (leftInput == nullptr || rightInput == nullptr || rightInput->kind == K::kJoin) {
        RaiseStatementError(statement, 1, nullptr, DBIERR_NOTSUPPORTED, QCTX_UNSUPPORTED);
    }
    if (leftInput->kind == K::kJoin) {
        BindJoin(statement, leftInput);
    } else {
        BindTableReference(statement, left ? 1 : 0, leftInput);
    }
    QTableExpr* rightExpression = BindTableReference(statement, right ? 1 : 0, rightInput);
    rightExpression->joinKind = left && right ? JoinKind::kFull
                                : left        ? JoinKind::kLeft
                                : right       ? JoinKind::kRight
                                              : JoinKind::kInner;
    QExpr* tree = BuildExprTree(statement, condition);
    if (statement->pending != 0) {
        delete tree;
        PostStatementError(statement, statement->errorCode, 1);
    }
    SplitConjuncts(statement, &statement->scratch, 0, tree);
    CheckPredicateTypes(statement, statement->scratch);
    for (std::uint16_t i = 0; i < statement->scratch.Count(); ++i) {
        auto* predicate = static_cast<QPred*>(statement->scratch.At(i));
        predicate->onCondition = left || right ? 1 : 0;
        predicate->onJoinTable = rightExpression;
        ClassifyConjunct(statement, predicate, left, right, rightExpression);
    }
    // The predicates pass to the root one by one, so that each has one owner at every point.
    while (statement->scratch.Count() > 0) {
        auto* predicate = static_cast<QPred*>(statement->scratch.At(0));
        statement->root->predicates.Append(predicate);
        statement->scratch.Remove(predicate);
    }
}

// The saved qualifier and name of a column reference (either may be null).
struct ColumnNames {
    const QSavedString* qualifier = nullptr;
    const QSavedString* name = nullptr;
};

ColumnNames SplitColumnName(const ParseNode* node) {
    if (node->kind == K::kDerived) node = NodeChild(node, 0);
    if (node == nullptr) return {};
    const ParseNode* inner = NodeChild(node, 1);
    return {StringChild(node, 0), StringChild(inner != nullptr ? inner : node, 1)};
}

} // namespace

void BindFromList(QStatement* statement, const ParseNode* node) {
    if (node == nullptr) return;
    if (node->kind == K::kTable) {
        BindTableReference(statement, 0, node);
        return;
    }
    if (node->kind != K::kList) return;
    std::uint32_t items = 0;
    for (std::uint16_t slot = 0; slot < node->childCount; ++slot) {
        const ParseNode* item = NodeChild(node, slot);
        if (item == nullptr) continue;
        const std::uint16_t bound = statement->baseTables.Count();
        if (item->kind == K::kTable || item->kind == K::kSimpleTable) {
            BindTableReference(statement, 0, item);
        } else if (item->kind == K::kJoin) {
            BindJoin(statement, item);
        }
        // Planning keeps the written nesting of the item's outer joins.
        ++items;
        for (std::uint16_t i = bound; i < statement->baseTables.Count(); ++i) {
            auto* table = static_cast<QTableExpr*>(statement->baseTables.At(i));
            table->fromItem = items;
            table->joinPlace = i - bound;
        }
    }
}

QDatabase* OpenStatementDatabase(QStatement* statement, const char* alias) {
    QStatement* keeper = DatabaseKeeper(statement);
    QSet& databases = keeper->databases;
    for (std::uint16_t i = 0; i < databases.Count(); ++i) {
        auto* database = static_cast<QDatabase*>(databases.At(i));
        if (database->name != nullptr && EqualNoCase(database->name->Chars(), alias) == 0) {
            return database;
        }
    }
    std::uint32_t clientData = 0;
    std::uint32_t length = 0;
    void* buffer = nullptr;
    ClientCallback callback = nullptr;
    if (DbiGetCallBack(nullptr, CB_DBOPEN, &clientData, &length, &buffer, &callback) ==
            DBIERR_NONE &&
        callback != nullptr) {
        if (buffer == nullptr || length < sizeof(DBOpenRequest)) Raise(DBIERR_CBBUFFERTOOSMALL);
        auto* request = static_cast<DBOpenRequest*>(buffer);
        std::memset(request, 0, sizeof *request);
        StrCopyMax(sizeof request->alias - 1, alias, request->alias);
        if (callback(CB_DBOPEN, clientData, buffer) != kCallbackHandled) {
            Raise(QERR_CALLBACKREFUSED);
        }
        auto* handle = reinterpret_cast<DbObj*>(static_cast<std::uintptr_t>(request->database));
        bool owned = true;
        bool clientOpened = false;
        if (handle == nullptr) {
            request->password[sizeof request->password - 1] = '\0';
            if (DBIResult refused =
                    DbiOpenDatabase(alias, nullptr, request->openMode, request->shareMode,
                                    request->password, 0, nullptr, nullptr, &handle)) {
                Raise(refused);
            }
        } else if (request->clientOpened != 0) {
            owned = false;
            clientOpened = true;
        }
        QDatabase* database = nullptr;
        try {
            database = new QDatabase(handle, alias);
        } catch (...) {
            if (owned) DbiCloseDatabase(&handle);
            throw;
        }
        database->owned = owned ? 1 : 0;
        database->clientOpened = clientOpened ? 1 : 0;
        return AppendOwned(databases, database);
    }
    void* handle = nullptr;
    if (DbiGetObjFromName(OBJKIND_DATABASE, alias, &handle) != DBIERR_NONE || handle == nullptr) {
        RecordStatementError(statement, alias, DBIERR_UNKNOWNDB, QCTX_DATABASEALIAS);
        return nullptr;
    }
    return AppendOwned(databases, new QDatabase(static_cast<DbObj*>(handle), alias));
}

QField* ResolveColumnReference(QStatement* statement, std::uint32_t* isTrue, std::uint32_t* literal,
                               QTableExpr** correlation, const ParseNode* node) {
    if (node == nullptr) return nullptr;
    if (literal != nullptr) *literal = 0;
    const ColumnNames names = SplitColumnName(node);
    if (names.name == nullptr) return nullptr;
    std::optional<QText> qualifier;
    if (names.qualifier != nullptr) {
        qualifier.emplace(names.qualifier->length, names.qualifier->chars);
    }
    const QText name(names.name->length, names.name->chars);
    if (literal != nullptr && !qualifier) {
        for (auto [word, truth] : {std::pair{"TRUE", 1u}, std::pair{"FALSE", 0u}}) {
            if (StrEqualsTextNoCase(word, name) != 0) continue;
            *literal = 1;
            if (isTrue != nullptr) *isTrue = truth;
            return nullptr;
        }
    }
    QTableExpr* outer = nullptr;
    QField* field = ResolveField(statement->root, &outer, qualifier ? &*qualifier : nullptr, name);
    if (correlation != nullptr) *correlation = field != nullptr ? outer : nullptr;
    if (field == nullptr) {
        RecordStatementError(statement, name.Chars(), QERR_UNKNOWNCOLUMN, QCTX_COLUMN);
    }
    return field;
}

} // namespace sqlengine
