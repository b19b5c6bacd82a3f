// Predicate placement: a condition becomes a list of conjuncts (QPred) that planning moves down
// the table-expression tree.
#pragma once

#include <cstdint>

namespace sqlengine {

class QExpr;
class QSet;
class QStatement;

// Splits the condition at its ANDs into predicates (made with the statement and the HAVING
// mark) appended to the list, or to the root's predicates without one; nothing below an OR or a
// NOT is split, and a condition that is no AND is one predicate. Takes the condition: the
// predicates own its conjuncts, the statement the emptied AND nodes.
void SplitConjuncts(QStatement* statement, QSet* list, std::uint32_t having, QExpr* condition);

} // namespace sqlengine
