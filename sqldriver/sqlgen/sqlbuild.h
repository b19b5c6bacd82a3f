// The SQL text buffer (QString) and the opcode statement builder: every statement the framework
// writes for a server table is an opcode list that RunSqlProgram turns into text, calling the
// dialect's fragment entries for its own pieces. The shapes of the statements (which fields an
// INSERT, a SET list or a key condition writes) are shared with the binding of ExecSql, so that
// markers and bound values agree.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "execsql.h"
#include "tabledesc.h"

namespace sqldrv {

// A growable text: capacity grows by 2,047 (or by the appended length beyond 2,046).
class QString {
public:
    QString();
    ~QString();
    QString(const QString&) = delete;
    QString& operator=(const QString&) = delete;
    DBIResult Append(const char* text); // 0x2501 when it cannot grow (nothing appended)
    const char* Text() const { return text_ ? text_ : ""; }
    std::uint32_t Length() const { return used_; }
    std::uint32_t Capacity() const { return capacity_; }
    bool Valid() const { return text_ != nullptr; }

private:
    char* text_;
    std::uint32_t used_ = 0;
    std::uint32_t capacity_ = 0;
};

// Whether a field may be written by the record writers' filter (operation 2 of the object of
// builder opcode 3): 0 writes it in the SET list.
class SqlFieldFilter {
public:
    virtual std::int32_t Check(const FLDDesc* field, const void* record) = 0;

protected:
    ~SqlFieldFilter() = default;
};

struct SqlBuildContext {
    DbObj* db;
    TableDesc* table;
    SqlFieldFilter* filter;
    QString text;
    const FLDDesc* fields;     // the table's record layout with key fields (kind 2)
    std::uint16_t fieldCount;  // visible fields (kind 7)
    std::uint16_t columnCount; // real fields (kind 18)
    std::uint16_t params;      // markers written
    std::uint16_t conjunctions;
    std::uint16_t depth;
};

// Builder opcodes.
enum SqlOp : OpWord {
    kSqlList = 1,
    kSqlEnd = 2,
    kSqlFieldFilter = 3,
    kSqlFilters = 4, // SQLFilterList: its server filters joined by AND
    kSqlInsertInto = 5,
    kSqlInsertValues = 6,
    kSqlUpdate = 7,
    kSqlSetChanged = 8,
    kSqlSetField = 9,
    kSqlDeleteFrom = 10,
    kSqlSelect = 11,
    kSqlCountAll = 12,
    kSqlAllColumns = 13,
    kSqlFieldName = 14,
    kSqlColumnDefs = 15,
    kSqlFrom = 16,
    kSqlTableName = 17,
    kSqlIndexHint = 18,
    kSqlWhere = 19,
    kSqlAfterKey = 20,
    kSqlAfterKeyIncl = 21,
    kSqlCompareFields = 22,
    kSqlKeyEquals = 23,
    kSqlKeyEqualsChanged = 24,
    kSqlBeforeKeyIncl = 25,
    kSqlBeforeKey = 26,
    kSqlOrderAsc = 27,
    kSqlOrderDesc = 28,
    kSqlAnd = 29,
    kSqlOr = 30,
    kSqlText = 31,
    kSqlBeginTran = 32,
    kSqlCommitTran = 33,
    kSqlRollbackTran = 34,
    kSqlSaveTran = 35,
    kSqlRollbackSaveTran = 36,
    kSqlReadOnlyTran = 37,
    kSqlLockTable = 38,
    kSqlInsertSelect = 39,
    kSqlRename = 40,
    kSqlCreateTable = 41,
    kSqlDropTable = 42,
    kSqlCreateIndex = 43,
    kSqlDropIndex = 44,
    kSqlProcedureCall = 45,
    kSqlOpen = 46,
    kSqlClose = 47,
    kSqlPrimaryKey = 48,
    kSqlForeignKeys = 49,
};

// Writes the statement of the opcode list; *text a new engine allocation the caller frees, null
// on failure.
DBIResult BuildSql(DbObj* db, TableDesc* table, char** text, std::initializer_list<OpWord> words);
DBIResult AppendSqlText(const char* text, SqlBuildContext* context);
// Runs words up to opcode 2 or the first failure.
DBIResult RunSqlProgram(SqlBuildContext* context, const OpWord* words);
// count words and the end word 2, on the engine's heap.
DBIResult MakeOpcodeList(std::uint16_t count, OpWord** list, const OpWord* words);

// ---- Statement shapes, shared by the builder and the binding ----

// Fields an INSERT writes from a record: markers for the values, NULL literals for explicit
// NULLs (or the one field written when every field is left out).
struct InsertField {
    std::uint16_t index; // into the layout
    bool marker;
};
DBIResult InsertShape(InsertField* fields, std::uint16_t* count, const SqlBuildContext& context,
                      const void* record);
// Fields of the SET list of an UPDATE, each written with a marker.
DBIResult SetShape(std::uint16_t* fields, std::uint16_t* count, const SqlBuildContext& context,
                   const void* newRecord, const void* oldRecord);
// The index for key conditions (null name: the record-address pseudo-index) and its key count.
DBIResult KeyIndex(const IDXDesc** index, std::uint16_t* keys, const char* name,
                   std::uint16_t count, TableDesc* table);
// Which key fields of the index are NULL in the record (bit k for key field k): the key
// equality writes those IS NULL and a marker for each other one, so that one text serves every
// key with the same bits.
DBIResult KeyNullBits(std::uint16_t* bits, const IDXDesc* index, const void* record,
                      TableDesc* table);
// Makes the layout fields of a context from its table.
DBIResult LoadContextLayout(SqlBuildContext* context);

} // namespace sqldrv
