// Grouping and set-function select: a SELECT with aggregates or HAVING is answered from a group
// table, a temporary table with one record per group. The root's first input is sorted by the
// GROUP BY fields and read once in order; a group ends where a GROUP BY field differs from the
// group's first record (two NULLs count as equal). Every record feeds the aggregate elements;
// at the end of a group the projection is computed, with the plain columns read from the group's
// first record, and appended. The group table then stands in the first input's place.
#pragma once

namespace sqlengine {

class QInternalTableExpr;
class QRootTableExpr;

// Aggregation without HAVING: always at least one record (an empty input gives the aggregates'
// values over no rows, COUNT 0, and the plain columns of a zero-filled record). Answers the
// group table, which has replaced the first input (closed); the caller puts the first input
// back and releases the group table once the answer has taken its cursor.
QInternalTableExpr* ExecAggregation(QRootTableExpr* root);
// Grouping with HAVING: only the groups for which every HAVING predicate holds, none for an
// empty input. HAVING without GROUP BY raises 0x2A04. Answers the group table as above.
QInternalTableExpr* ExecSetSelect(QRootTableExpr* root);

} // namespace sqlengine
