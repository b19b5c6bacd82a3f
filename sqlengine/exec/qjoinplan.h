// Join planning: the root's inputs become one tree of joins. The predicates that span two inputs
// are grouped into edges between pairs of inputs; a two-table join that can stay live becomes a
// linked composed cursor; otherwise the outer joins of each FROM item are joined as written
// (they do not reassociate), and between what is left equalities of plain columns are joined
// cheapest first (each join's method chosen between the engine core's join and an index nested
// loop), then equalities of expressions and other conditions as nested loops, then cross joins
// of what is left. Planning also sets the statement's effective answer mode for a join.
#pragma once

#include <cstdint>

namespace sqlengine {

class QJoinTE;
class QPred;
class QRootTableExpr;
class QTableExpr;

// Result codes of TryLinkedComposedCursor.
inline constexpr std::uint32_t kComposedMade = 0;
inline constexpr std::uint32_t kComposedRefused = 0x3001;
inline constexpr std::uint32_t kComposedNoIndex = 0x270D;

// Whether a conjunct over the one table must not be placed below the joins: an outer join's ON
// conjunct (it decides matches, not which rows of a preserved side appear; its join evaluates
// it), a WHERE conjunct over a table that an outer join pads, or an inner join's ON conjunct over
// a table that an outer join written before it pads (they must see the padded rows).
bool StaysAboveJoins(const QRootTableExpr& root, const QPred& predicate, const QTableExpr* table);
// Plans the joins of a root with several inputs; afterwards the root has one input. Nothing for
// a root with one input.
void PlanJoins(QRootTableExpr* root);
// 1 for an equality of two field leaves, 2 for an equality whose sides each read one table
// expression, 3 for any other join condition.
std::uint32_t JoinEdgeClass(const QPred& predicate);
// A new join of the tables the group's predicates name, placed among the root's inputs in their
// stead; it takes the predicates and the root's fields of its inputs.
QJoinTE* MakeJoinTE(QRootTableExpr* root, const class QSet& group);
// Chooses the method of every join below the expression, bottom-up.
void ChooseJoinMethods(QTableExpr* expression);
// Chooses the engine core's join or the index nested loop for a join whose predicates are all
// equalities of columns of its two inputs, and prepares the inputs for the core's join. A
// predicate of another form raises 0x2A04.
void SetEquijoin(QJoinTE* join);
// Makes the root's two inputs one composed cursor when they can be linked live: 0 made,
// 0x3001 not possible for the statement, 0x270D no index links the tables.
std::uint32_t TryLinkedComposedCursor(QRootTableExpr* root, const class QSet& edges);

} // namespace sqlengine
