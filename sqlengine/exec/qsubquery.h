// Subqueries inside expressions: a nested SELECT runs as its own statement's root, once when it
// is uncorrelated and again for every evaluation when it reads the outer statement's current
// record through correlated variables. The steps that read its answer (a scalar value, EXISTS,
// IN with a list or a subquery, comparisons quantified with ANY or ALL) are built by the
// expression classes here; execution calls the helpers below.
#pragma once

#include "qalloc.h"
#include "qset.h"
#include "ulmex_abi.h"

namespace sqlengine {

class QRootTableExpr;
class QStatement;
class QTableExpr;

// Done with the table a selection step filled, which a correlated subquery reads once per run:
// the step keeps it for its next run (a new table costs a file), unless it keeps one already;
// then it is closed. The cursor is null afterwards.
void ReturnSelectionCopy(QTableExpr* input, CursorObj*& cursor);
// Whether inner statements read correlated values of the expression's statement.
bool HasCorrelatedValues(const QTableExpr* expression);

// The loads of the correlated variables of an expression's statement from the expression's
// current record, worked out once for a run over its records: each variable takes the
// expression's field of its outer field's id (bound to a record when the loads are made), by a
// copy, or by a translation where the field comes in another type; a variable without such a
// field keeps its value.
class QCorrelatedLoads : public QAllocated {
public:
    // Raises 0x2501.
    explicit QCorrelatedLoads(QTableExpr* expression);
    ~QCorrelatedLoads();
    QCorrelatedLoads(const QCorrelatedLoads&) = delete;
    QCorrelatedLoads& operator=(const QCorrelatedLoads&) = delete;

    // Copies the values of the current record into the variables.
    void Run() const;

private:
    struct Copy;
    QSet copies_; // of Copy, owned
};

// The loads above made and run once, for a single record.
void LoadCorrelatedValues(QTableExpr* expression);
// Writes the first column of a scalar subquery's first answer row into the root's scalar value
// (NULL without a row) and closes the answer. A second row raises 0x2EB2 through the outermost
// statement.
void ExecScalarSubquery(QRootTableExpr* root);
// Before a statement runs again: every subquery of it (at any depth) that ran runs anew when it
// is next evaluated, so that it reads the tables as they are then; answers and table cursors
// kept are closed.
void ResetSubqueries(QStatement* statement);
// The statement that holds the statement, at any depth (itself when it is held by none).
QStatement* OutermostStatement(QStatement* statement);

} // namespace sqlengine
