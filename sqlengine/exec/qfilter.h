// Core filters from predicates: a conjunct that reads one base table is written in the engine
// core's filter-expression form (a header, 16-byte nodes, a literal area), so that the core skips
// the records that fail it before the query engine sees them. What the form cannot hold (LIKE,
// arithmetic, functions, parameters, subqueries, BLOB fields, NULL literals, a comparison of a
// field under NOT) stays with the engine's own evaluation.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

class QExpr;
class QField;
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
    // The buffer written, held by the filter; null before Build.
    std::uint8_t* Buffer() const { return buffer_; }

    void* handle = nullptr; // the core's, once added

private:
    std::uint16_t WriteNode(const QExpr* node);
    std::uint16_t WriteComparison(const QExpr* node, std::uint32_t op, bool notBlankRule);
    std::uint16_t WriteField(const QField& field);
    std::uint16_t WriteConstant(const QExpr* leaf);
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
};

// A core filter of the expression added, inactive, on the table expression's cursor: its core
// handle, or null when the form cannot hold the expression or the core refuses it. Raises 0x2501.
void* AddFilter(QTableExpr* expression, const QExpr* predicate);
// Deactivates and drops a filter of AddFilter; 0x2A04 ("No such Filter") when the core knows it
// not.
void DropFilter(QTableExpr* expression, void* handle);

} // namespace sqlengine
