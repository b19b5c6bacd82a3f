// The statement compiler: a statement's parse tree becomes its root table expression.
#pragma once

#include "qparsetree.h"
#include "ulmex_abi.h"

namespace sqlengine {

class QSet;
class QStatement;

// Compiles the tree into the statement: 0, or 0x3001 for a statement kind it does not carry
// out; every other refusal is raised and left pending on the statement. A data-definition tree
// is kept for execution (kind 4).
DBIResult CompileStatement(QStatement* statement, ParseNode* tree);
// Compiles a select body into the statement's root: FROM, WHERE, select list, ORDER BY (against
// the answer columns), GROUP BY, HAVING and DISTINCT, in this order. Refusals are raised.
void CompileSelect(QStatement* statement, const ParseNode* orderList, const ParseNode* body);
// A new statement owned by the owner (its driver type and statement database), appended to the
// owner's set of members or nested statements.
QStatement* NewMemberStatement(QStatement* owner, QSet* members);
// Compiles a member's select body without ORDER BY; a refusal recorded on the member (its name
// and context) is carried to the owner, whose prepare reports it.
void CompileMemberSelect(QStatement* member, const ParseNode* body);

} // namespace sqlengine
