// Indexes, the block reader and temporary result tables: QIndex, one index candidate of a table
// expression with its cost; QCursor, which reads a table expression's cursor block by block; and
// the creation of a table expression's temporary result table.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qset.h"
#include "ulmex_abi.h"

namespace sqlengine {

class QField;
class QKeyWriter;
class QTableExpr;

class QIndex : public QAllocated {
public:
    // A candidate over a copy of the engine's index descriptor: cost 100 for the primary index,
    // 200 for any other. Raises 0x2501.
    explicit QIndex(const IDXDesc& descriptor);
    // Frees the bound-predicate set (not the predicates) and the kept writers.
    ~QIndex();
    QIndex(const QIndex&) = delete;
    QIndex& operator=(const QIndex&) = delete;

    // The cost word.
    std::uint32_t Cost() const { return cost; }
    // 1 when the field number is a key field (its 0-based position goes out), else 0.
    int KeyPosition(std::uint16_t* position, std::uint16_t fieldNumber) const;

    // The key positions a range bounds at most: an index descriptor's key fields.
    static constexpr std::uint16_t kKeySlots = 16;

    IDXDesc descriptor;
    QSet* boundPredicates = nullptr; // set by planning
    // Set by planning, by key position: the predicates that bound each end.
    void* lowBounds[kKeySlots] = {};
    void* highBounds[kKeySlots] = {};
    // The writers of the constants placed as bounds, by key position, that found they fit:
    // the range takes them to write its keys with (set by planning).
    QKeyWriter* fitWriters[kKeySlots] = {};
    std::uint32_t hasRange = 0;
    std::uint32_t hasLow = 0;
    std::uint32_t hasHigh = 0;
    std::uint16_t lowFields = 0;
    std::uint16_t highFields = 0;
    std::uint32_t cost;
};

// A reader of a table expression's cursor in blocks of records; it never closes the cursor.
class QCursor : public QAllocated {
public:
    QCursor() = default;
    ~QCursor() { FreeMem(block_); }
    QCursor(const QCursor&) = delete;
    QCursor& operator=(const QCursor&) = delete;

    // Reads the expression's cursor in blocks of that many records (a new block buffer).
    QCursor& Init(std::uint16_t blockRecords, QTableExpr* expression);
    // The next record: 0 with its address, or the engine's code (0x2202 at the end; the end
    // after the records of a last, partial block, counts as 0 until they are used up).
    DBIResult Next(std::uint8_t** record);
    // The table expression the reader reads.
    QTableExpr* Expression() const { return expression_; }

private:
    QTableExpr* expression_ = nullptr;
    std::uint16_t position_ = 0;
    std::uint16_t blockRecords_ = 0;
    std::uint32_t recordsInBlock_ = 0;
    std::uint8_t* block_ = nullptr;
};

// Appends a record to, or modifies (keeping its lock) the current record of, the reader's table
// expression's cursor; a refusal is raised as the statement's error, so no row goes missing.
void AppendTableExprRecord(QCursor& reader, void* record);
void ModifyTableExprRecord(QCursor& reader, void* record);

// A field's number in its owner's output: its value's physical descriptor's, else its logical
// one's; 0 without either.
std::uint16_t FieldNumber(const QField& field);

// Builds the expression's layout for a table and creates the table in the statement's private
// database as the expression's cursor; the engine's refusal is raised.
void CreateTempResultTable(QTableExpr* expression);

} // namespace sqlengine
