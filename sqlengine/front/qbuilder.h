// The expression builder: an expression of the parse tree becomes a tree of QExpr nodes:
// operator nodes, column leaves, correlated values, parameters, constants, casts, functions,
// aggregates and nested SELECTs, each nested SELECT compiled into a statement of its own. The
// builder only builds; its caller types the tree (ResolveType).
#pragma once

#include "qoperators.h"
#include "qparsetree.h"

namespace sqlengine {

class QExpr;
class QStatement;

// The tree of a parse-tree expression; null for an absent node. A construct the builder refuses
// is recorded as the statement's pending error (and not raised): the answer is then null or a
// partly built tree, which the caller destroys before it raises the pending code. Errors of what
// it calls (memory, a nested SELECT's compilation, the table binding) are raised.
QExpr* BuildExprTree(QStatement* statement, const ParseNode* node);

// The operator of a node kind; kNone for a kind without one.
OperatorCode OperatorForKind(NodeKind kind);

} // namespace sqlengine
