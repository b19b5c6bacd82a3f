// Joins of two inputs: QJoinTE, the plan step that join planning puts above two table
// expressions, and its three methods of execution. The engine core's join (plan kind 1) joins
// the two cursors on equal key fields; the index loop join (3) probes an index of the inner
// input with each outer record's key; the loop join (9) reads the whole inner input for each
// outer record and evaluates the join predicates per pair. Each method writes the joined records
// into a temporary table that becomes the join's cursor, keeps the unmatched records of a
// preserved side (an outer join) with the other side blank, and closes the inputs' cursors.
#pragma once

#include <cstdint>

#include "qtableexpr.h"

namespace sqlengine {

class QCursor;
class QExecStreamSet;

// The plan kinds of the join methods.
inline constexpr std::uint32_t kPlanCoreJoin = 1;
inline constexpr std::uint32_t kPlanIndexLoopJoin = 3;
inline constexpr std::uint32_t kPlanLoopJoin = 9;

class QJoinTE : public QTableExpr {
public:
    // A join step in the statement's private database with the parent's language driver; the
    // driver type is the given one, else the parent's.
    QJoinTE(const QText* driverType, QTableExpr* parent, QStatement* statement);
    // Frees the run-time state of every method.
    ~QJoinTE() override;

    // Projects every column the parent reads (at least one), builds the output layout and
    // compiles the inputs.
    void Compile() override;
    // Runs both inputs, joins them by the plan kind into a new temporary table (the join's
    // cursor) and closes the inputs' cursors.
    void Exec() override;
    // Always takes the predicate, reading its fields through fields of its own.
    int AcceptPredicate(QPred* predicate) override;

    // Planning: the key fields of the first and second input (one per join predicate, in
    // predicate order), the indexes over them, the probe (inner) and scan (outer) keys of an
    // index loop join and one common key value per key pair (null where none is needed).
    QSet* firstKeys = nullptr;      // of QField, not owned
    QSet* secondKeys = nullptr;     // of QField, not owned
    QSet* probeKeys = nullptr;      // of QField, not owned
    QSet* scanKeys = nullptr;       // of QField, not owned
    QSet* keyConversions = nullptr; // of QScalar or null, owned
    QIndex* firstIndex = nullptr;
    QIndex* secondIndex = nullptr;

    // The core join's key numbers and field maps, made on its first execution.
    std::uint32_t coreJoinPrepared = 0;
    std::uint16_t* leftKeyNumbers = nullptr;
    std::uint16_t* rightKeyNumbers = nullptr;
    std::uint16_t* leftFieldMap = nullptr;
    std::uint16_t* rightFieldMap = nullptr;
    std::uint16_t keyCount = 0;
    std::uint16_t leftMapCount = 0;
    std::uint16_t rightMapCount = 0;

    // The loop joins' record cells and streams.
    std::uint32_t indexLoopPrepared = 0;
    std::uint32_t loopPrepared = 0;
    std::uint32_t loadsCorrelated = 0; // a predicate holds a subquery correlated with the pair
    std::uint8_t* innerRecord = nullptr;
    std::uint8_t* outerRecord = nullptr;
    std::uint8_t* resultRecord = nullptr;
    std::uint8_t* blankInnerRecord = nullptr;
    std::uint8_t* blankOuterRecord = nullptr;
    QExecStreamSet* predicateStreams = nullptr;
    QExecStreamSet* projectionStreams = nullptr;
    QExecStreamSet* keyStreams = nullptr;
    QExecStreamSet* blankInnerProjection = nullptr;
    QExecStreamSet* blankOuterProjection = nullptr;
    QSet* leftFilters = nullptr;  // of the not-blank filter handles on the first input
    QSet* rightFilters = nullptr; // of those on the second input

private:
    // Frees the key lists, the common key values and the filter lists.
    void FreeLists();
};

// Marks the preserved sides of the join's inputs from the outer-join kinds of its predicates
// that span two tables: kind 1 both, kind 2 the side of the left operand, kind 3 the side of
// the right operand (the first input when the right operand reads neither). Marks are only set.
void MarkPreservedSides(QTableExpr* join, QTableExpr* second, QTableExpr* first);
// Whether the expression reads a field owned by the table expression or by one below it.
bool ReadsInput(const QExpr* expression, const QTableExpr* input);
// Adds and activates on the cursor a core filter that keeps the records in which the field (by
// number) is not blank; its handle joins the list. 0 or the engine's code.
DBIResult AddNotBlankFilter(CursorObj* cursor, std::uint16_t fieldNumber, QSet& handles);

} // namespace sqlengine
