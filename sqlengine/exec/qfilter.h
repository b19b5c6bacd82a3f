// Core filters from predicates: a conjunct that reads one base table is written in the engine
// core's filter-expression form (a header, 16-byte nodes, a literal area), so that the core skips
// the records that fail it before the query engine sees them. What the form cannot hold (LIKE,
// arithmetic, functions, parameters, subqueries, BLOB fields, NULL literals, a comparison of a
// field under NOT) stays with the engine's own evaluation. A correlated subquery's comparisons
// with outer values also narrow its table through filters written anew for each of its runs.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qset.h"
#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

class QExecStream;
class QExpr;
class QField;
class QScalar;
class QTableExpr;

class QUlmexFilter : public QAllocated {
public:
    // An empty filter for the owner's cursor; the owner's language driver converts field names.
    explicit QUlmexFilter(QTableExpr* owner);
    ~QUlmexFilter();
    QUlmexFilter(const QUlmexFilter&) = delete;
    QUlmexFilter& operator=(const QUlmexFilter&) = delete;

    // Writes the whole tree into a new 8192-byte buffer: 1, or 0 when the form cannot hold it
    // (the partly written buffer stays until the filter goes). Raises 0x2501.
    int Build(const QExpr* expression);
    // Outer values of a correlated subquery are written as the constants the logical values
    // hold (values[i] for leaves[i], both not owned); without them the form holds none.
    void SetOuterValues(const QSet* leaves, const QSet* values);
    // The buffer written, held by the filter; null before Build.
    std::uint8_t* Buffer() const { return buffer_; }

    void* handle = nullptr; // the core's, once added

private:
    std::uint16_t WriteNode(const QExpr* node);
    std::uint16_t WriteComparison(const QExpr* node, std::uint32_t op, bool notBlankRule);
    std::uint16_t WriteField(const QField& field);
    std::uint16_t WriteConstant(const QExpr* leaf);
    std::uint16_t WriteOuterValue(const QExpr* leaf);
    std::uint16_t WriteValue(const QScalar& value);
    void NotBlank(std::uint16_t comparison, const QField& field);
    std::uint16_t NewNode(std::uint32_t nodeClass, std::uint32_t op);
    CANNode& NodeAt(std::uint16_t offset) const;
    std::uint16_t NewLiteral(const void* bytes, std::uint16_t size);
    void Start(std::uint16_t totalSize, std::uint16_t literalStart);

    QTableExpr* owner_;
    std::uint8_t* buffer_ = nullptr;
    std::uint16_t totalSize_ = 0;
    std::uint16_t literalStart_ = 0;
    std::uint16_t nodeFill_ = 0;
    std::uint16_t literalFill_ = 0;
    std::uint16_t notDepth_ = 0;
    const QSet* outerLeaves_ = nullptr;
    const QSet* outerValues_ = nullptr;
};

// The core filters of a selection's predicates that compare its base table's fields with outer
// values of a correlated subquery. The form holds an outer value as a constant, so each filter
// is written and added again for every run of the subquery, with the values as they are then.
// They only narrow what the table delivers: the predicates are still evaluated above, and a
// filter whose outer value is NULL in a run (or one the form cannot hold) is left out of it.
class QOuterValueFilters : public QAllocated {
public:
    // A filter for each predicate of the selection that compares fields of the table, its input,
    // with outer values of the same type (or numbers with numbers), under AND, OR and NOT only,
    // and bounds no key range of the table; the outer values are brought to their logical form
    // by a stream of the selection.
    QOuterValueFilters(QTableExpr* selection, QTableExpr* table);
    // Drops what is added.
    ~QOuterValueFilters();
    QOuterValueFilters(const QOuterValueFilters&) = delete;
    QOuterValueFilters& operator=(const QOuterValueFilters&) = delete;

    bool Empty() const { return predicates_.Count() == 0; }
    // Adds and activates the filters over the outer values as they are now, on the table's
    // cursor. Raises 0x2501.
    void Add();
    // Drops the filters Add added (a filter the core no longer knows is gone already).
    void Drop();

private:
    QTableExpr* table_;
    QSet predicates_; // of QExpr, not owned
    QSet leaves_;     // of QExpr: the outer value leaves of the predicates
    QSet values_;     // of QScalar: the logical value of each leaf, computed by the stream
    QSet handles_;    // the core's handles of the filters added
    QExecStream* stream_ = nullptr;
};

// A core filter of the expression added, inactive, on the table expression's cursor: its core
// handle, or null when the form cannot hold the expression or the core refuses it. Raises 0x2501.
void* AddFilter(QTableExpr* expression, const QExpr* predicate);
// Deactivates and drops a filter of AddFilter; 0x2A04 ("No such Filter") when the core knows it
// not.
void DropFilter(QTableExpr* expression, void* handle);

} // namespace sqlengine
