// Running a built statement: ExecSql makes a QXStmt, prepares the text and runs a binding
// program that binds record values to the markers in the order the builder wrote them,
// executes, fetches or hands the statement out. Opcode lists and binding programs are words:
// an opcode, then its arguments (pointers, or 16-bit numbers in the low half).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "driver.h"

namespace sqldrv {

class QXStmt;

using OpWord = std::uintptr_t;
template <typename T> OpWord Arg(T* pointer) {
    return reinterpret_cast<OpWord>(pointer);
}

// Binding opcodes.
enum BindOp : OpWord {
    kBindList = 1,
    kBindEnd = 2,
    kBindTable = 3,       // table descriptor: sets the context's table
    kBindSetTable = 4,    // table descriptor: its fields become the column descriptors
    kBindFilters = 5,     // SQLFilterList
    kBindInsert = 6,      // record
    kBindArrayInsert = 7, // row count
    kBindSet = 8,         // new record, old record
    kBindCompare = 10,    // record
    kBindKey = 11,        // index, record, count
    kBindKeyChanged = 12, // new record, old record, index
    kBindKeyRange = 13,   // index, record, count
    kBindExecute = 14,
    kBindColumns = 15,  // out count, out columns
    kBindRowCount = 16, // out row count
    kBindCopyRow = 17,  // source record, target record
    kBindListener = 18, // listener
    kBindHandOut = 19,  // out statement
};

// Prepares the text on a new statement of the database and runs the program; the statement
// survives only when handed out (opcode 19, the caller releases it). event goes to the
// dialect's transaction state (17: pass-through text on the PASSTHRU connection).
DBIResult ExecSql(DbObj* db, std::uint32_t event, std::uint32_t unused, std::uint32_t statementType,
                  const char* text, std::initializer_list<OpWord> program);

// A statement kept to run one text again and again with new values: prepared once here, run by
// RerunSql, released by its keeper. No transaction event is pending until it runs.
DBIResult PrepareSql(QXStmt** statement, DbObj* db, std::uint32_t event,
                     std::uint32_t statementType, const char* text);
// Runs a binding program (at most 32 words) on a statement of PrepareSql whose last run was
// ended and reset (QXStmt::EndStatement, Reset); the event goes to the transaction state when
// it executes. A failure ends the run's event.
DBIResult RerunSql(QXStmt* statement, std::uint32_t event, std::initializer_list<OpWord> program);

} // namespace sqldrv
