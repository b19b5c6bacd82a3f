// DML execution: INSERT (values and sub-selects), UPDATE and DELETE on the target table of a
// compiled statement, with the rows-affected count and, when the client asks (property 0x60026),
// the changed-rows and error tables made permanent under their fixed names in the private
// directory ("inserted", "errorins", "updated", "errorupd", "deleted", "errordel"; the core's
// string table may name them otherwise).
#pragma once

#include <cstdint>

#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

class QRootTableExpr;
class QStatement;

// Each runs the statement of the root; errors are raised through the statement. A row that the
// engine refuses to change or delete is not an error for UPDATE and DELETE: it stays as it was
// and goes to the error table. A refused INSERT ... VALUES row, a failed move of INSERT ...
// SELECT and a failed BLOB copy are raised after the tables were made and the cursors closed.
void ExecInsert(QRootTableExpr* root);
void ExecUpdate(QRootTableExpr* root);
void ExecDelete(QRootTableExpr* root);

// Runs an INSERT, UPDATE or DELETE statement by its kind.
void ExecuteDataChange(QStatement* statement);

// Copies the contents of every BLOB field (by the logical descriptors) of the source record into
// the destination record's open BLOBs, which the destination's next write of that record makes
// durable; 0 or the first failing call's code.
DBIResult CopyBlobFields(CursorObj* source, void* sourceRecord, CursorObj* destination,
                         void* destinationRecord, const FLDDesc* logical, std::uint16_t count);

} // namespace sqlengine
