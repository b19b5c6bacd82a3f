// The table-expression model. A compiled statement is a tree of table expressions, each one
// relation: the root answer of a statement (QRootTableExpr), a base table opened through the
// engine core (QKrlTableExpr, in the base-table module), a temporary result table
// (QInternalTableExpr), or a plan step that planning inserts. Every table expression owns its
// fields, predicates, projectors, ORDER BY list, output layout and cursor; the companions QPred
// (a conjunct), QProjector (an output column), QVariable (a parameter), QScope (the GROUP BY)
// and QOrderSpec (an ORDER BY item) are here too.
//
// How a statement's tree becomes the model: the compiler binds the FROM list to base tables
// (each a QKrlTableExpr under the root, entered in the root's symbol table by name and alias),
// builds every condition, column and key into a QExpr tree whose field leaves point at the
// root's QFields (ResolveField), splits conditions into QPreds, wraps each select-list
// expression in a QProjector, types them (ResolveType) and builds the root's output layout
// (BuildProjectionLayout).
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qkepttables.h"
#include "qscalar.h"
#include "qset.h"
#include "qsymtab.h"
#include "qtext.h"
#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

class QDatabase;
class QExpr;
class QIndex;
class QStatement;
class QPred;

// The name table of a root: correlation names and table names to table expressions, searched in
// insertion order ignoring case.
class QTESymbTab : public QObjSymbTab {};

enum class TableExprKind : std::uint32_t { kBase = 0, kRoot = 1, kInternal = 2 };

// The temporary answer name every temporary table of a statement starts with.
inline constexpr char kTempAnswerName[] = "_VORE000";

// FindIndex modes: any index, ascending ones only, descending ones only.
enum class IndexDirection : std::uint32_t { kAny = 0, kAscending = 1, kDescending = 2 };

// The kind of a JOIN as written: which of its sides keep rows without a partner.
enum class JoinKind : std::uint32_t { kInner = 0, kLeft = 1, kRight = 2, kFull = 3 };

class QTableExpr : public QAllocated {
public:
    // The driver type is the given one, else the database's, else the statement's answer driver
    // type; the name a copy of the given one, else "_VORE000". The expression enters itself in
    // the statement's list of table expressions with reference count 1. Raises 0x2501.
    QTableExpr(const QText* tableName, const QText* driverTypeName, QDatabase* database,
               const QText* statementDefaultType, TableExprKind kind, QTableExpr* owner,
               QStatement* statement);
    // Closes the cursor, leaves the statement's list and frees everything the expression owns;
    // its inputs are released by their own counts.
    virtual ~QTableExpr();
    QTableExpr(const QTableExpr&) = delete;
    QTableExpr& operator=(const QTableExpr&) = delete;

    // Opens the expression's table: 0 or the engine's code. Only base tables open one.
    virtual DBIResult OpenTable() { return DBIERR_NONE; }
    // Plans the expression once (planning module): nothing for the common base.
    virtual void Compile() {}
    // Executes the expression (execution module): nothing for the common base.
    virtual void Exec() {}
    // 1 when the expression takes the predicate into its own list, else 0; the common base
    // refuses.
    virtual int AcceptPredicate(QPred*) { return 0; }
    // Reads the cursor's properties, both descriptor arrays (names to ANSI), the language driver,
    // the index list and the record count; refuses a text table (RODAVADU) with 0x2EB4. The map
    // is the field map the cursor was last given, if any: a base table's arrays and indexes
    // under it may be the ones kept for its table.
    void ReadCursorInfo(const FLDDesc* map = nullptr, std::uint16_t mapCount = 0);
    // ReadCursorInfo without the record count, for a cursor whose count was just read by the
    // expression handing it on (a composed cursor counts by walking every pair).
    void ReadCursorLayout(const FLDDesc* map = nullptr, std::uint16_t mapCount = 0);
    // Replaces both descriptor arrays by the cursor's (names to ANSI), read with the cursor's
    // properties first and the cursor left in the translate mode given; the index list too
    // when asked. The keeper is the base table whose kept descriptions may answer for the
    // cursor under the map it was last given, or null.
    void DescribeFields(const QTableExpr* keeper, const FLDDesc* map, std::uint16_t mapCount,
                        bool withIndexes, std::uint32_t finalMode);
    // Where the descriptions of the cursor are kept across statements: false when they are not.
    virtual bool KeptKey(CursorObj* described, QTableKey& key) const;
    // Rebuilds the index list from the descriptors of the cursor's indexes: the maintained,
    // current ones.
    void BuildIndexList(const IDXDesc* descriptors, std::uint16_t count);
    // Adds the one-field index on field 1 of a temporary result table and switches to it;
    // raises 0x2A04 when the core refuses either.
    void AddIndex();
    // The first index of the list whose key fields are, in order, the fields of the list, in the
    // direction the mode allows; null when none is.
    QIndex* FindIndex(IndexDirection mode, QSet& fieldList);

    // The driver type and its driver number.
    void SetDriverType(const QText& type);
    // The driver type of another expression, and the driver number worked out for it there.
    void CopyDriverType(const QTableExpr& from);
    // Replaces both descriptor arrays by zeroed arrays of count entries.
    void NewDescArrays(std::uint16_t count);
    // The language driver named in the cursor properties or by the owner, loaded once.
    void LoadLanguageDriver(const char* langDriverNameToLoad);

    QDatabase* database = nullptr;
    QText* name = &nameText_; // never null
    QText* correlationName = nullptr;
    TableExprKind kind;
    std::uint32_t state = 0;
    QText* driverType = nullptr; // null until set, then &driverTypeText_
    std::uint16_t driverNumber = 0;
    QText* statementText = nullptr;
    CursorObj* cursor = nullptr;
    // The two buffers start zero-filled with the expression's block (QAllocated) and are not
    // cleared a second time: every statement makes several expressions.
    CURProps cursorProps;
    // cursorProps.fieldCount entries each, owned: one block, the logical array behind the
    // physical one (NewDescArrays).
    FLDDesc* physicalDescs = nullptr;
    FLDDesc* logicalDescs = nullptr;
    std::uint32_t temporary = 0;
    char langDriverName[DBI_NAME_LEN]; // zero-filled with the block, as cursorProps
    void* langDriver = nullptr;
    std::uint16_t referenceCount = 1;
    std::uint32_t namesChanged = 0;
    QSet* indexes = nullptr;       // of QIndex, owned
    QIndex* chosenIndex = nullptr; // the key range's candidate, owned by the index list
    QIndex* switchIndex = nullptr;
    std::uint32_t ranged = 0; // read through a key range, or one range per value of an IN list
    std::uint32_t recordCount = 0;
    const QText* statementDefaultType = nullptr; // the statement's, not owned
    QStatement* statement = nullptr;
    QTableExpr* owner = nullptr;
    // The lists are held in the expression: every statement makes several expressions.
    QSet inputs;                   // of QTableExpr, not owned
    QSet fields;                   // of QField, owned
    QTESymbTab symbolTable;        // owned
    QSet variables;                // of QVariable, owned
    QSet correlatedVariables;      // of QCorrVarExpr, not owned
    QSet correlatedUsers;          // inner roots correlated to this one, not owned
    QSet droppedFields;            // of QField, owned
    QSet predicates;               // of QPred, owned
    QSet projection;               // of QProjector, owned
    QSet orderList;                // of QOrderSpec, owned
    class QScope* scope = nullptr; // owned
    QSet assignments;              // of QProjector, owned
    std::uint32_t aggregate = 0;
    std::uint32_t having = 0;
    std::uint32_t distinct = 0;
    std::uint32_t countFlag = 0;
    std::uint32_t quantified = 0;
    std::uint32_t correlated = 0;
    QSet correlatedFields;          // of this outer root's QFields read by inner statements
    QScalar* scalarValue = nullptr; // not owned; where a scalar subquery writes its value
    std::uint32_t planKind = 0;
    std::uint32_t preservedSide = 0;
    std::uint32_t wholeRecord = 0; // a join reads the records whole: no field map
    // Where a base table stands in its FROM item as written: the item's number (from 1), its
    // place in the item's chain of joins (0 the first table, n the right table of the n-th JOIN)
    // and the kind of that JOIN.
    std::uint32_t fromItem = 0;
    std::uint32_t joinPlace = 0;
    JoinKind joinKind = JoinKind::kInner;
    std::uint32_t languageDriverLoaded = 0;
    std::uint32_t aggregationDone = 0;
    std::uint16_t nameCounter = 0;         // of the unique column names planning makes
    CursorObj* baseCursorObject = nullptr; // the cursor that steps read BLOBs through
    std::uint8_t* workBuffer = nullptr;    // owned; the BLOB transfers' buffer

private:
    void Dispose();

    // The texts name and driverType point at: every statement makes several expressions.
    QText nameText_;
    QText driverTypeText_{""};
};

// What an execution keeps for the next execution of the same statement (the DML executors'
// record buffer and compiled streams); the root destroys it.
class QExecCache : public QAllocated {
public:
    QExecCache() = default;
    virtual ~QExecCache() = default;
    QExecCache(const QExecCache&) = delete;
    QExecCache& operator=(const QExecCache&) = delete;
};

class QRootTableExpr : public QTableExpr {
public:
    // A root in the statement's private database under the temporary answer name.
    QRootTableExpr(const QText* driverTypeName, const QText* statementDefaultType,
                   QStatement* statement);
    ~QRootTableExpr() override;

    // Plans the tree below the root once; a compiled or executed root is left alone.
    void Compile() override;
    // Executes the inputs, sorts, unites and delivers the answer as the root's cursor.
    void Exec() override;

    std::uint32_t singleInput = 0;
    QSet havingPredicates;           // of QPred, owned
    std::uint32_t columnList = 0;    // an INSERT ... SELECT names its target columns
    std::uint32_t keyMoving = 0;     // an UPDATE assigns a key field of the order it reads in
    QExecCache* execCache = nullptr; // owned
    // Owned: the one-record group table of a subquery's last aggregation without GROUP BY, which
    // the next run empties and fills instead of making a table anew.
    CursorObj* spareGroup = nullptr;
    // Set by execution when the answer is the cursor a selection handed on, in the logical view
    // and with its properties read: the answer needs neither set again.
    std::uint32_t answerDescribed = 0;
};

// A temporary result table in the statement's private database.
class QInternalTableExpr : public QTableExpr {
public:
    // With a projection source, one field and one projector per source column; a driver type
    // other than KOREX or SELVANE becomes SELVANE.
    QInternalTableExpr(QSet* projectionSource, const QText* driverTypeName,
                       const QText* statementDefaultType, QTableExpr* owner, QStatement* statement);

    // Compiles the inputs.
    void Compile() override;
    // Marks the expression executed.
    void Exec() override;
};

// One conjunct of a condition.
class QPred : public QAllocated {
public:
    // Takes the expression; when the predicate cannot be made the caller keeps it. A row predicate
    // with an aggregate, or a group predicate (level not 0) without one, records 0x3001 (context
    // 0x3F1A) in the statement and leaves the predicate's lists empty; CheckPredicateTypes
    // raises it.
    QPred(QStatement* statement, std::uint32_t level, QSet* tableSet, QExpr* expression);
    ~QPred();
    QPred(const QPred&) = delete;
    QPred& operator=(const QPred&) = delete;

    // 1 when the predicate refers to two different table expressions (a join), else 0.
    int SpansTables() const;

    QSet fieldSet;    // of QField, not owned
    QSet tables;      // of QTableExpr, not owned
    QSet variableSet; // of QVariable, not owned
    std::uint32_t level;
    QExpr* expression; // owned
    std::uint32_t hasSubquery = 0;
    std::uint32_t hasCorrelatedSubquery = 0;
    QIndex* chosenIndex = nullptr;
    std::uint32_t supersededBound = 0;
    std::uint32_t onConstant = 0;
    std::uint32_t onCondition = 0;     // a conjunct of an outer join's ON condition
    QTableExpr* onJoinTable = nullptr; // the right table of the JOIN whose ON gave the conjunct
    std::uint32_t checkedOnWrite = 0;
    std::uint32_t outerJoinClass = 0;
    std::uint32_t orRange = 0;
    std::uint32_t sargable = 0;
};

enum class ProjectorKind : std::uint32_t { kField = 0, kValue = 1, kComputed = 2 };

// One output column.
class QProjector : public QAllocated {
public:
    // Takes the expression (destroyed also when the projector cannot be made), or makes a field
    // leaf over the field when there is none; counts the aggregates when asked; the name is the
    // given one, else for a field column its field's.
    QProjector(QExpr* expression, bool checkAggregates, ProjectorKind kind, QField* field,
               const QText* givenName);
    // A field leaf over the field under a cast to the field's own type (physical type code);
    // named after the field unless a name is given.
    QProjector(QField* field, const QText* givenName);
    ~QProjector();
    QProjector(const QProjector&) = delete;
    QProjector& operator=(const QProjector&) = delete;

    // Whether the projector's field set holds the field.
    bool UsesField(const QField* field) const { return fieldSet.Holds(field); }
    // Names the output column with a copy of the characters (which may be its own).
    void SetOutputName(const char* characters);
    // Names the output column with its expression's title.
    void TitleOutput();

    QExpr* expression = nullptr; // owned
    QSet fieldSet;               // of QField, not owned
    QText* outputName = nullptr; // null until named, then &outputNameText_
    QText initialName{""};       // the output name as first given; empty while there is none
    ProjectorKind kind;
    std::uint32_t named = 0;
    std::uint32_t nameChanged = 0;
    std::uint32_t hasAggregate = 0;
    std::uint16_t distinctAggregates = 0;
    QSet variableSet; // of QVariable, not owned
    std::uint16_t fieldId = 0;

private:
    void Collect(bool checkAggregates);
    void Dispose();

    QText outputNameText_{""};
};

// A parameter of a statement.
class QVariable : public QAllocated {
public:
    // Keeps a copy of the value (offsets 0) when one is given; without one the parameter is
    // typed by its context or its binding.
    QVariable(const QScalar* value, std::uint16_t position, const QText* variableName);
    ~QVariable();
    QVariable(const QVariable&) = delete;
    QVariable& operator=(const QVariable&) = delete;

    QText* name = nullptr;
    std::uint16_t position;
    QScalar* value = nullptr;
    std::uint32_t bound = 0;
    std::uint32_t retype = 0;            // the value changed type since what uses it was typed
    std::uint8_t* valueBuffer = nullptr; // the value and its NULL indicator; the record cell
};

// The GROUP BY of a statement: the grouping fields (not owned) and the copies grouping binds to
// the previous record (owned).
class QScope : public QAllocated {
public:
    QScope();
    ~QScope();
    QScope(const QScope&) = delete;
    QScope& operator=(const QScope&) = delete;

    // Appends a grouping field.
    void Add(QField* field) { groupFields->Append(field); }

    QSet* groupFields = nullptr;
    QSet* copies = nullptr;
};

// One ORDER BY item: the answer column (from 1), the projector it names or null for a position,
// and whether it is descending.
struct QOrderSpec : QAllocated {
    QOrderSpec(std::uint16_t column, QProjector* projector, std::uint32_t descending)
        : column(column), projector(projector), descending(descending) {}
    std::uint16_t column;
    QProjector* projector;
    std::uint32_t descending;
};

// Adds a reference; the last release destroys the expression.
void AddRefTableExpr(QTableExpr* expression);
void ReleaseTableExpr(QTableExpr* expression);

// The field the name (with its correlation name, or null) stands for in the expression: see the
// table-expression module. The owner out-argument receives the outer root of a correlated
// reference, whose copy of the field the caller then owns; null when nothing is found.
QField* ResolveField(QTableExpr* expression, QTableExpr** outerOwner, const QText* correlation,
                     const QText& fieldName);
// The first field of the list whose name equals the given one, both upper-cased by the system's
// rules; null when none does.
QField* FindFieldByName(QTableExpr* expression, const QText& fieldName);
// The root of the statement (or of its outer statement) that registers its parameters.
void RegisterVariable(QStatement* statement, QVariable* variable);
// 1 when the name is exactly KOREX or SELVANE, else 0.
int IsDesktopDriverName(const char* driverName);
// Types every predicate's expression; when one fails or an error is pending, destroys every
// predicate of the set, empties it and raises the pending code (0x2E5F when none).
void CheckPredicateTypes(QStatement* statement, QSet& predicateSet);
// Builds the expression's output layout, one descriptor pair per projector, and gives each
// projector's value the layout's descriptors; normalise translates the physical descriptors onto
// the driver type as a temporary table needs them. Raises 0x3001 for a column without a logical
// type.
void BuildProjectionLayout(QTableExpr* expression, bool normalise);
// Gives the table-creation descriptor one option, the expression's language driver, described
// by the option descriptor (which must live as long as the table descriptor is used).
void SetLanguageDriverOption(QTableExpr& expression, CRTblDesc& table, FLDDesc& option);
// Raises the code through the statement of the expression (or its outer statement); the marker
// (PostStatementError) is 1 for the engine's own errors, 0 where the core's error stands.
[[noreturn]] void PostTableExprError(QTableExpr* expression, DBIResult code, std::uint32_t marker);

// Appends an item that the set's owner destroys; the item is destroyed when it cannot be added.
template <class Item> Item* AppendOwned(QSet& set, Item* item) {
    try {
        set.Append(item);
    } catch (...) {
        delete item;
        throw;
    }
    return item;
}

} // namespace sqlengine
