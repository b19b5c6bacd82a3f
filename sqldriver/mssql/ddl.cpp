// The SQL Server table and index statements of the database object's dialect entries.
#include "database.h"
#include "drvcodes.h"
#include "execsql.h"
#include "mssdesc.h"
#include "sqlbuild.h"
#include "trace.h"
#include "vendor.h"

namespace sqldrv {
namespace {

// Runs a DDL text built from the words (transaction event 9, statement type 0).
DBIResult RunDdl(DbObj* db, std::initializer_list<OpWord> words) {
    char* text = nullptr;
    if (DBIResult rc = BuildSql(db, nullptr, &text, words)) return rc;
    const DBIResult rc = ExecSql(db, 9, 0, 0, text, {kBindExecute});
    _OsFree(text);
    return rc;
}

bool ConstraintsServed(DbObj* db) {
    return Fields(db)->serverVersion >= 6;
}

} // namespace

DBIResult DialectCreateTable(DbObj* db, const CRTblDesc* table) {
    const OpWord name = Arg(table->tableName), definition = Arg(table);
    if (ConstraintsServed(db))
        return RunDdl(db, {kSqlCreateTable, name, kSqlOpen, kSqlColumnDefs, definition,
                           kSqlPrimaryKey, definition, kSqlForeignKeys, definition, kSqlClose});
    return RunDdl(db, {kSqlCreateTable, name, kSqlOpen, kSqlColumnDefs, definition, kSqlClose});
}

DBIResult DialectDropTable(DbObj* db, const char* table) {
    return RunDdl(db, {kSqlDropTable, Arg(table)});
}

DBIResult DialectDropIndex(DbObj* db, const char* table, const char* index) {
    return RunDdl(db, {kSqlDropIndex, Arg(table), Arg(index)});
}

// The indexes of a new table, in order; a primary index on a 6.x server came with the table's
// constraint. A failure drops the indexes this call made, last first.
DBIResult DialectCreateIndexes(DbObj* db, const CRTblDesc* table) {
    for (std::uint16_t i = 0; i < table->indexCount; ++i) {
        if (table->indexes[i].primary && ConstraintsServed(db)) continue;
        const DBIResult rc = RunDdl(db, {kSqlCreateIndex, Arg(table), static_cast<OpWord>(i + 1)});
        if (!rc) continue;
        for (std::uint16_t k = i; k > 0; --k) {
            const IDXDesc& made = table->indexes[k - 1];
            if (!(made.primary && ConstraintsServed(db)))
                DialectDropIndex(db, table->tableName, made.name);
        }
        return rc;
    }
    return DBIERR_NONE;
}

} // namespace sqldrv
