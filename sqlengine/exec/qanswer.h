// Answer tables: the temporary tables that answers, copies and sorts are made in (in the
// statement's private database), the sort of a table expression's answer into a new one, and
// the read-only layer that a copied answer can be handed out under.
#pragma once

#include <cstdint>

#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

class QSet;
class QTableExpr;

// A new temporary table in the statement's private database under the given name (else the
// expression's), of the given driver type (else SELVANE) and the expression's language driver:
// with the given descriptors, else the expression's own (physical ones when their driver is the
// table's, else logical ones). The index flag adds a primary index on field 1. A refused table
// is tried once more with descriptors translated for its driver type; 0 when it cannot be made.
CursorObj* CreateAnswerTempTable(QTableExpr* expression, bool withIndex, const FLDDesc* descriptors,
                                 std::uint16_t count, const char* name, const char* driverType);
// Sorts the expression's cursor into a new temporary table that becomes its cursor: by the
// GROUP BY fields when given, else by the given field numbers and orders (0 ascending, 1
// descending), else by every field; the duplicate-removal flag keeps one of equal records. A
// table of a driver other than SELVANE and KOREX is sorted into a SELVANE one. A refused sort is
// raised through the statement.
void SortTableExpr(QTableExpr* expression, std::uint32_t removeDuplicates,
                   const std::uint32_t* orders, const std::uint16_t* fields, std::uint16_t count,
                   QSet* groupFields);
// The projectors' values take the expression's descriptors again, one by one.
void RedescribeProjection(QTableExpr* expression);
// Puts the read-only layer over the answer (the variable then holds the layer): inserts,
// deletes, modifications and BLOB writes answer 0x2A0B. A layer the core cannot make leaves the
// answer as it was.
void MakeAnswerReadOnly(CursorObj*& answer);

} // namespace sqlengine
