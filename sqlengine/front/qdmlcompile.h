// INSERT, UPDATE and DELETE compilation: the target table becomes the root's one input, the
// values and SET items become assignments (a QAssignExpr of the value into a field leaf of the
// target field) on the root's assignment list, the row condition the root's predicates; the
// checks that can be made before execution are made here.
#pragma once

#include "qparsetree.h"
#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

class QStatement;
class QTableExpr;

// Each compiles the statement's tree (the caller has set the statement kind); refusals are
// raised: 0x2702 for counts of columns and values that do not fit the target, 0x2736 for an
// unknown column, 0x2EB8 for a value assigned to an AUTOINC field, 0x2604 for an INSERT that
// leaves a required field without value, 0x2E5F for a value that does not fit its field, 0x3001
// for an aggregate in a SET value and for the positioned forms (WHERE CURRENT OF), 0x2A04 for a
// field assigned twice, 0x2EB9 for a key change on the master of a referential link that the
// condition does not restrict to one row, 0x2503 for an UPDATE whose table does not fit the free
// space of the private directory's drive.
void CompileInsert(QStatement* statement, const ParseNode* node);
void CompileDelete(QStatement* statement, const ParseNode* node);
void CompileUpdate(QStatement* statement, const ParseNode* node);

// 1 when the root's predicates hold an equality of a field and a constant or parameter for every
// key field of a unique or primary index of the target, so that at most one row qualifies.
int EqualitiesCoverUniqueKey(QTableExpr* root, QTableExpr* target);

// 0 when the table's data and BLOB files fit the free space of the drives (a second drive, when
// not empty, is checked first), else 0x2503; a table whose files cannot be listed passes.
DBIResult CheckUpdateDiskSpace(const char* drive, const char* secondDrive, const char* driverType,
                               const char* tableName, DbObj* database);

} // namespace sqlengine
