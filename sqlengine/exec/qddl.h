// Local data definition: CREATE TABLE, CREATE INDEX, ALTER TABLE (ADD and DROP of columns),
// DROP TABLE and DROP INDEX on desktop tables, carried out from the parse tree that a DDL
// statement keeps, through the engine core's table-creation, index and restructure calls.
#pragma once

#include <cstdint>

#include "qparsetree.h"
#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

class QStatement;

// Each executor takes the conversion flag (1: names are converted to the character set of the
// table's database), the statement's parse node and the statement database, and answers 0 or
// the engine code of the step that failed; errors with context items (keyword, table, field or
// index name) are posted to the core's store first. A table name with a directory part is
// accepted only inside the directory of its database (else 0x2703).
DBIResult ExecCreateTable(std::uint32_t convert, const ParseNode* node, DbObj* database);
DBIResult ExecCreateIndex(std::uint32_t convert, const ParseNode* node, DbObj* database);
DBIResult ExecAlterTable(std::uint32_t convert, const ParseNode* node, DbObj* database);
DBIResult ExecDropTable(std::uint32_t convert, const ParseNode* node, DbObj* database);
DBIResult ExecDropIndex(std::uint32_t convert, const ParseNode* node, DbObj* database);
// Views are not carried out: 0x3001.
DBIResult ExecCreateView(std::uint32_t convert, const char* text, const ParseNode* node,
                         DbObj* database);
DBIResult ExecDropView(std::uint32_t convert, const ParseNode* node, DbObj* database);

// Runs the statement's kept tree by its kind and raises a nonzero answer (0x3002 for a tree
// that is no data definition, 0x273C without a statement database).
void ExecuteDataDefinition(QStatement* statement);

} // namespace sqlengine
