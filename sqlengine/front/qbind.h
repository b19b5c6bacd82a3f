// FROM binding and statement databases: the FROM list of a select body, and the target table of
// INSERT, UPDATE and DELETE, become base-table expressions under the statement's root, each
// entered in the root's symbol table by its names; joins bind with their ON conditions; column
// references resolve to the root's fields, correlated ones to an outer statement's.
#pragma once

#include <cstdint>

#include "qparsetree.h"

namespace sqlengine {

class QDatabase;
class QField;
class QKrlTableExpr;
class QStatement;
class QTableExpr;

// Binds a FROM list, or a single table reference (the target of INSERT, UPDATE and DELETE).
// Refusals are raised: 0x2EB5 for a join with USING or without ON, 0x273C for a table without a
// database, 0x2737 for a name of over 260 characters, and the base table's open.
void BindFromList(QStatement* statement, const ParseNode* node);
// The database of an alias: the statement's, the client's through callback 0x1C (0x2721 for a
// short buffer, 0x2EAA when the client refuses), or an open database of that name; null, with
// 0x273C (context 0x3F15, the alias) recorded, when there is none.
QDatabase* OpenStatementDatabase(QStatement* statement, const char* alias);
// The field a column reference stands for: the statement's own QField (made on first use), or
// for a reference to an outer statement's table a copy the caller deletes (the outer root goes
// to the correlation out-argument). With a literal out-argument TRUE and FALSE are no columns:
// the flag and isTrue are set and the answer is null. Null with 0x2736 (context 4, the name)
// recorded for an unknown column; null without error for qualifier.*.
QField* ResolveColumnReference(QStatement* statement, std::uint32_t* isTrue, std::uint32_t* literal,
                               QTableExpr** correlation, const ParseNode* node);

} // namespace sqlengine
