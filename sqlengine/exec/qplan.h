// Planning: a compiled statement's tree of table expressions becomes the tree that execution
// runs. The root's conditions move down into a selection step (QSelProjTE) above its input, the
// computed columns with them; every table expression then projects the columns its parent reads,
// and a base table narrows its cursor to them with a field map. Planning also decides whether an
// answer is to be copied, and which index delivers the ORDER BY order.
#pragma once

#include <cstdint>

#include "qtableexpr.h"

namespace sqlengine {

class QExecStreamSet;
class QOuterValueFilters;
class QStatement;

// What a probing selection asks of each record that passes its predicates: whether the record
// decides the answer, so that the selection stops there. Made by the subquery step that runs the
// probe (a comparison with each row of the answer's first column).
class QProbeTest : public QAllocated {
public:
    virtual ~QProbeTest() = default;
    // Whether the record that just passed the selection's predicates decides.
    virtual bool Decides(QTableExpr& selection) = 0;
};

// The selection and projection step above one input (plan kind 7): its predicates and computed
// columns are evaluated for every record of its input.
class QSelProjTE : public QTableExpr {
public:
    // A step in the statement's private database with the parent's language driver; the driver
    // type is the given one, else the parent's.
    QSelProjTE(const QText* driverType, QTableExpr* parent, QStatement* statement);
    ~QSelProjTE() override;

    // Projects every column the parent reads and compiles the input.
    void Compile() override;
    // Runs the input and delivers the selected and projected records (execution module).
    void Exec() override;
    // Always takes the predicate, reading its fields through fields of its own.
    int AcceptPredicate(QPred* predicate) override;
    // Makes the input's cursor, narrowed to the projected columns, the selection's (execution
    // module).
    void NarrowInput(QTableExpr* input);

    std::uint32_t ordered = 0;            // the columns stand in the root's order
    std::uint32_t prepared = 0;           // and their layout (and a base table input's) is built
    std::uint8_t* outputRecord = nullptr; // the record cells of the output and the input record
    std::uint8_t* inputRecord = nullptr;
    // Owned, kept with the records above: a block of input records read by one core call and
    // one of answer records written by one (the answer's blank record behind them), where
    // records need not go one at a time; null where they do (a probe's reading, BLOB fields).
    std::uint8_t* inputBlock = nullptr;
    std::uint8_t* answerBlock = nullptr;
    std::uint16_t inputSize = 0; // the record sizes of the two blocks
    std::uint16_t answerSize = 0;
    // Owned: the answer table of an earlier run that a correlated subquery read and handed back,
    // which the next run empties and fills instead of making a table anew.
    CursorObj* spareCopy = nullptr;
    std::uint32_t copyView = 0; // the view (property 0x50005) of a new answer table
    // Owned: the predicate and projection streams of a correlated subquery's last run, over the
    // input cursor it kept open and the two records above, which the next run reuses.
    QExecStreamSet* keptPredicates = nullptr;
    QExecStreamSet* keptProjections = nullptr;
    QOuterValueFilters* keptFilters = nullptr; // and the filters over the outer values it reads
    // The first predicate streams: the comparisons that bound the input's key range, passed over
    // after a range that holds exactly the records they accept.
    std::uint16_t rangeChecks = 0;
    // Set by a run that handed its input's cursor on, whose properties it read in the logical
    // view: they are the answer's when the root delivers that cursor as it is.
    std::uint32_t handedOn = 0;
    // Frees what is kept of the last run (the streams and filters above).
    void DropKeptRun();
    // Set when all that is asked of the answer is whether it has a record that decides (the
    // first that passes, for an EXISTS; the first the probe test says decides, when there is
    // one): the selection stops there, writes no record and leaves no cursor. probeHit then says
    // whether a record decided, probeSeen whether any passed.
    std::uint32_t probe = 0;
    std::uint32_t probeHit = 0;
    std::uint32_t probeSeen = 0;
    QProbeTest* probeTest = nullptr; // not owned: set by the step for the run
};

// The plan kind of a selection and projection step.
inline constexpr std::uint32_t kPlanSelection = 7;

// The columns a plan step projects for its parent: a projector for every field of the parent
// that it owns, over its own field of that id, else over a copy owned by its first input (by
// the first input holding that id when asked); 0x2A04 when there is none.
void ProjectForParent(QTableExpr* expression, bool fromAnyInput);
// The field of a table expression that has the given id, or none.
QField* FieldWithId(const QTableExpr& expression, std::uint16_t id);
// A plan step's acceptance of a predicate: each field of the predicate becomes the step's own
// field of that id and owner (a copy when it has none, whose owner must be an input, else
// 0x2A04); a selection lowers its estimate to nine tenths. Answers 1.
int AcceptPlanPredicate(QTableExpr* plan, QPred* predicate);

// Compiles the root of every UNION member, in list order, then the statement's own root.
void CompileStatementPlan(QStatement* statement);

// A selection step placed above the input in the parent, the parent's fields of the input copied
// into it; the input itself when it is one already and no driver type is given.
QTableExpr* MakeSelectionTE(QTableExpr* parent, const QText* driverType, QTableExpr* input);
// After the newer expression was placed above the older one: the parent's fields and predicates
// name the newer one.
void ReplaceRootInput(QTableExpr* parent, QTableExpr* newer, QTableExpr* older);
// Appends a copy of the field (same owner, names, id and value) unless one of that id is there.
void AddFieldCopy(QTableExpr* expression, QField* field);
// Rebuilds the field list from what predicates, projection, assignments, GROUP BY, outer
// references and HAVING predicates read; the others move to the dropped fields.
void PruneFieldList(QTableExpr* expression);
// For every field owned by an input: the input's projector of the same id becomes the field's
// value (its descriptors). A base table raises 0x2A04.
void ResetFieldPos(QTableExpr* expression);
// Sets the field map on the expression's cursor and reads its layout again (not its record
// count, which a map does not change); 0x2A04 when the core refuses the map.
void ApplyFieldMap(QTableExpr* expression, FLDDesc* descriptors, std::uint16_t count);
// Whether a desktop base table read by a selection of a SELECT leaves the layout of its projections
// to the selection, which lays them out only when it reads the records itself (a cursor it hands on
// shows its own layout).
bool LaysOutForSelection(const QTableExpr& table);
// A desktop base table's projections read their fields where its field map put them, in the
// layout they make.
void LayOutBaseProjection(QTableExpr* table);
// The same without reading the description again.
void SetCursorFieldMap(QTableExpr* expression, FLDDesc* descriptors, std::uint16_t count);
// Reads the cursor's properties and both descriptor arrays anew, names in ANSI; the cursor is
// left giving logical values. The keeper is the base table whose cursor it is, under the field
// map given last (its kept descriptions may answer), or null.
void ReadFieldDescs(QTableExpr* expression, const QTableExpr* keeper, const FLDDesc* map,
                    std::uint16_t mapCount);
// The name followed by the expression's name counter in three digits; the counter moves on. The
// caller owns the text.
QText* MakeUniqueColumnName(QTableExpr* expression, const QText& name);

} // namespace sqlengine
