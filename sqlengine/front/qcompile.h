// The statement compiler: a statement's parse tree becomes its root table expression.
#pragma once

#include "qparsetree.h"
#include "ulmex_abi.h"

namespace sqlengine {

class QStatement;

// Compiles the tree into the statement: 0, or 0x3001 for a statement kind it does not carry
// out; every other refusal is raised and left pending on the statement. A data-definition tree
// is kept for execution (kind 4).
DBIResult CompileStatement(QStatement* statement, ParseNode* tree);
// Compiles a select body into the statement's root: FROM, WHERE, select list, ORDER BY (against
// the answer columns), GROUP BY, HAVING and DISTINCT, in this order. Refusals are raised.
void CompileSelect(QStatement* statement, const ParseNode* orderList, const ParseNode* body);

} // namespace sqlengine
