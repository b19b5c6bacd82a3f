// Key ranges of table expressions: the comparisons of a table's fields with constants,
// parameters and the outer values a correlated subquery reads that bound the leading key fields
// of one of its indexes, chosen among its index candidates, turned into key records and set on
// its cursor at each execution; the equality ranges that serve an IN list or an OR of
// equalities one value at a time; and the key record of one value, which the DML executors'
// ranges share.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "ulmex_abi.h"

namespace sqlengine {

class QExpr;
class QField;
class QIndex;
class QKeyWriter;
class QPred;
class QScalar;
class QSet;
class QTableExpr;

// The candidate of least cost (the earlier among equals) whose leading key fields the
// predicates bound, with its bounds and range predicates; none. It is also recorded as the
// expression's chosen candidate. A later key field is bounded only by an equality, under an
// equality on every key field before it; a constant that its key field cannot hold exactly (or a
// NULL literal) bounds nothing. Excluded candidates are never chosen.
QIndex* ChooseRangeIndex(QTableExpr* expression, QSet& predicates, QSet* excluded = nullptr);
// Places the predicate as a bound of the candidate: the first pass the first key field, any
// comparison; the second pass later key fields, equalities only.
void AssignRangePredicate(QTableExpr* expression, QIndex* candidate, bool firstPass,
                          QPred* predicate);
// The key fields a range bounds at most.
inline constexpr std::uint16_t kMaxRangeFields = 16;

// The key records of the chosen candidate's range on one cursor, and the translation steps
// that write its bound values into them: made once, so that a cursor kept open across the runs
// of a correlated subquery only writes the values again and sets the range.
class QRangeKeys : public QAllocated {
public:
    // Key records in the layout of the expression's cursor as it is now. Raises 0x2501.
    explicit QRangeKeys(QTableExpr* expression);
    ~QRangeKeys();
    QRangeKeys(const QRangeKeys&) = delete;
    QRangeKeys& operator=(const QRangeKeys&) = delete;

    // Writes the bound values as they are now and sets the range on the cursor; asked to look up,
    // an exact range's first record is looked up instead, in one core call that leaves the cursor
    // on it and without a range (LookedUp says whether it has one).
    void Set();
    // What the next Set does with an exact range: look its first record up (true), for a caller
    // that asks only whether the range holds a record, or set it (false, at first).
    void LookUpWhenExact(bool lookUp) { lookUp_ = lookUp; }
    // After Set: -1 when it set the range, else 1 when the lookup found a record, 0 when not.
    int LookedUp() const { return lookedUp_; }
    // Whether the range set last holds exactly the records its predicates accept, so that they
    // need not be tested again: equalities on every bound key field, each value written whole and
    // not NULL into a key field whose equal values are equal bytes (integers, dates, times),
    // from a value of its type.
    bool Exact() const { return exact_; }

private:
    struct End;
    // Looks up the first record of the exact range whose key record holds count fields.
    void LookUp(std::uint16_t count);

    QTableExpr* expression_;
    End* low_ = nullptr;
    End* high_ = nullptr; // null when both ends are bounded by the same equalities
    bool sameEnds_ = false;
    bool exact_ = false;
    bool lookUp_ = false;
    bool ranged_ = true; // whether the cursor may hold a range (one an earlier user set included)
    int lookedUp_ = -1;
};

// Sets the chosen candidate's range on the expression's cursor, first switching to its index
// when asked. A bound from a parameter or outer value that its key field cannot hold exactly (or
// an outer value not yet loaded) leaves that end open (its predicates are still evaluated). Raises
// 0x2A04 ("SwitchToIndex", "SetRange").
void SetRange(QTableExpr* expression, bool switchIndex);
// The same over keys made for the cursor (by this call when null; the caller owns them): keys
// made already mean a cursor whose view and index the call that made them set, so only the
// values are written again and the range set.
void SetRange(QTableExpr* expression, bool switchIndex, QRangeKeys*& keys);
// Restricts the expression's cursor to the records whose leading count key fields equal the key
// record's (an inclusive range on both ends); 0x2A04 ("SetEquiRange") when the core refuses it.
void SetEquiRange(QTableExpr* expression, std::uint16_t count, void* record);
// Switches the expression's cursor back to the index (natural order for null), which drops its
// range, and reads its properties again.
void ReturnToIndex(QTableExpr* expression, const IDXDesc* index);
// Frees the candidate's bound arrays and range predicates; the predicates lose their range.
void ClearRange(QIndex* candidate);
// Whether the candidate's range predicates hold a parameter or an outer value: such a range only
// narrows, its predicates stay to be evaluated.
bool RangeHasParameter(const QIndex& candidate);

// Writes the value into the key field of the record (a record of the expression's cursor as it
// lies out now): 1 when it holds the value exactly, else 0. Raises 0x2501.
int PutKeyValue(QTableExpr* expression, const QField& key, const QScalar& value,
                std::uint8_t* record);
// Whether the value fits the key field exactly (written as a range's key would write it); where
// it does and fit is given, the writer that wrote it goes out there (the caller owns it).
// Raises 0x2501.
bool FitsKeyField(QTableExpr* expression, const QField& key, const QScalar& value,
                  QKeyWriter** fit = nullptr);
// Frees the key writers the candidate's fit checks kept, and their array.
void FreeFitWriters(QIndex& candidate);
// Whether the expression's cursor takes a range's keys in the index's own form (its key fields
// one after another): a desktop table's does, so that its field map need not show them.
bool RangeKeysByIndex(const QTableExpr& expression);
// The value operand of a field-versus-value comparison (a constant's typed value or a
// parameter's bound one, an outer value's variable), and its field; null when the expression is
// no such comparison.
const QScalar* ComparedValue(const QExpr* comparison, QField** field);
// The value of a constant (typed), parameter (bound) or outer value (its variable's) leaf; null
// for any other node.
const QScalar* LeafValue(const QExpr* leaf);

// Non-zero when the expression is an OR tree whose leaves are all equalities of a field with a
// constant or a parameter; the leaves are appended to the set, left before right.
int IsEqualityDisjunction(const QExpr* expression, QSet& equalities);
// The index candidate whose key is exactly the one field the equalities compare (either
// direction); none when they compare more than one field or no index has that key.
QIndex* FindSingleFieldIndex(QTableExpr* table, QSet& equalities);
// The field an IN list of constants and parameters tests, or null when the expression is no
// such IN.
QField* InListField(const QExpr* expression);

} // namespace sqlengine
