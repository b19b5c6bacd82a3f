/*
 * Translates predicate trees into the filter buffer that DbiAddFilter takes, and manages the
 * handles of filters added to a table's cursor. Build walks the tree recursively: a writer claims
 * its node first, then writes its operands and links them by their offsets, while names and values
 * go to the literal area behind the nodes. Anything the form cannot express throws Untranslatable,
 * which Build turns into 0. AddFilter and DropFilter serve a single predicate. QOuterValueFilters
 * picks its predicates once, then Add computes the outer values and writes fresh filters from
 * them, and Drop must remove those before the next Add.
 */
#include "qfilter.h"

#include <cstring>

#include "qerror.h"
#include "qexecstream.h"
#include "qexpr.h"
#include "qsystem.h"
#include "qtableexpr.h"

namespace sqlengine {

namespace {

constexpr std::uint16_t kVersion = 2;
constexpr std::uint16_t kNodeStart = sizeof(CANExprHeader);
constexpr std::uint16_t kPredicateSize = 8192;
// Nodes fill the space below this offset and literals the 4086 bytes from it to the end. With a
// 10-byte header, 4096 bytes are left for nodes, which is 256 of 16 bytes.
constexpr std::uint16_t kPredicateLiterals = 4106;
constexpr std::uint16_t kNodeSize = sizeof(CANNode);

// What the form cannot hold; Build answers 0 for it.
struct Untranslatable {};

using O = OperatorCode;

// The two-operand nodes the form holds: the core's operator, and whether each field operand must
// not be blank (every comparison but equality, which no blank value passes anyway).
struct BinaryRow {
    O op;
    std::uint32_t core;
    bool notBlank;
};
constexpr BinaryRow kBinaryRows[] = {
    {O::kAnd, CANOP_AND, false}, {O::kOr, CANOP_OR, false}, {O::kEq, CANOP_EQ, false},
    {O::kNe, CANOP_NE, true},    {O::kGt, CANOP_GT, true},  {O::kGe, CANOP_GE, true},
    {O::kLt, CANOP_LT, true},    {O::kLe, CANOP_LE, true},
};

// Null tells WriteNode that the operator is no two-operand node of the form, so that it goes on to
// its switch.
const BinaryRow* BinaryOf(O op) {
    for (const BinaryRow& row : kBinaryRows) {
        if (row.op == op) return &row;
    }
    return nullptr;
}

// Only a bare field counts: for a field inside a larger operand the answer is null.
const QField* FieldOf(const QExpr* node) {
    return node->op == O::kField ? static_cast<const QFieldExpr*>(node)->Field() : nullptr;
}

} // namespace

QUlmexFilter::QUlmexFilter(QTableExpr* owner) : owner_(owner) {}

QUlmexFilter::~QUlmexFilter() {
    FreeMem(buffer_);
}

void QUlmexFilter::Start(std::uint16_t totalSize, std::uint16_t literalStart) {
    FreeMem(buffer_);
    // Cleared before the allocation, so that if AllocZeroed raises, the destructor does not free
    // the old buffer a second time.
    buffer_ = nullptr;
    buffer_ = static_cast<std::uint8_t*>(AllocZeroed(totalSize));
    totalSize_ = totalSize;
    literalStart_ = literalStart;
    // The NOT depth is reset too, because an Untranslatable thrown below a NOT skips the decrement
    // in WriteNode.
    nodeFill_ = literalFill_ = notDepth_ = 0;
    CANExprHeader header{kVersion, totalSize, 0, kNodeStart, literalStart};
    std::memcpy(buffer_, &header, sizeof header);
}

int QUlmexFilter::Build(const QExpr* expression) {
    Start(kPredicateSize, kPredicateLiterals);
    try {
        // Since every writer claims its node before its operands, the root of the tree ends up at
        // node offset 0. Errors other than Untranslatable pass through to the caller.
        WriteNode(expression);
    } catch (const Untranslatable&) {
        return 0;
    }
    return 1;
}

// Offsets count from the start of the node area, not of the buffer, and are the form in which
// nodes refer to one another.
CANNode& QUlmexFilter::NodeAt(std::uint16_t offset) const {
    return *reinterpret_cast<CANNode*>(buffer_ + kNodeStart + offset);
}

// A zeroed node at the node fill; the header counts every node in the area.
std::uint16_t QUlmexFilter::NewNode(std::uint32_t nodeClass, std::uint32_t op) {
    // The sum is computed as int, so it cannot wrap at 16 bits. A node may end exactly where the
    // literals start, but not beyond.
    if (kNodeStart + nodeFill_ + kNodeSize > literalStart_) throw Untranslatable{};
    const std::uint16_t offset = nodeFill_;
    nodeFill_ = static_cast<std::uint16_t>(nodeFill_ + kNodeSize);
    CANNode& node = NodeAt(offset);
    node.nodeClass = nodeClass;
    node.op = op;
    auto* header = reinterpret_cast<CANExprHeader*>(buffer_);
    header->nodeCount = static_cast<std::uint16_t>(nodeFill_ / kNodeSize);
    return offset;
}

// The offset returned counts from the start of the literal area. Successive calls store their
// bytes without a gap, which WriteValue relies on to put a terminator behind a string.
std::uint16_t QUlmexFilter::NewLiteral(const void* bytes, std::uint16_t size) {
    if (literalStart_ + literalFill_ + size > totalSize_) throw Untranslatable{};
    const std::uint16_t offset = literalFill_;
    std::memcpy(buffer_ + literalStart_ + offset, bytes, size);
    literalFill_ = static_cast<std::uint16_t>(literalFill_ + size);
    return offset;
}

std::uint16_t QUlmexFilter::WriteNode(const QExpr* node) {
    if (const BinaryRow* row = BinaryOf(node->op)) {
        return WriteComparison(node, row->core, row->notBlank);
    }
    switch (node->op) {
    case O::kNot: {
        // Counts the NOTs around the operand being written, for WriteComparison to see however
        // deep below AND or OR it lies.
        ++notDepth_;
        const std::uint16_t offset = NewNode(CANCLASS_UNARY, CANOP_NOT);
        const std::uint16_t operand = WriteNode(node->Operand(0));
        NodeAt(offset).words[0] = operand;
        --notDepth_;
        return offset;
    }
    case O::kIsNull: {
        const std::uint16_t offset = NewNode(CANCLASS_UNARY, CANOP_ISBLANK);
        const std::uint16_t operand = WriteNode(node->Operand(0));
        NodeAt(offset).words[0] = operand;
        return offset;
    }
    case O::kField:
        return WriteField(*FieldOf(node));
    case O::kConstant:
        return WriteConstant(node);
    case O::kCorrVar:
        return WriteOuterValue(node);
    default:
        throw Untranslatable{};
    }
}

std::uint16_t QUlmexFilter::WriteComparison(const QExpr* node, std::uint32_t op,
                                            bool notBlankRule) {
    if (node->IsLeaf() || node->children.Count() != 2) throw Untranslatable{};
    // Under NOT the core would pass a blank field that the comparison's NULL rule rejects: NOT
    // (x = 1) holds for a blank x in the core, never in the engine.
    const bool comparison = op != CANOP_AND && op != CANOP_OR;
    // Any depth refuses, so NOT (NOT (x = 1)) is given up as well. AND and OR pass here, and a
    // null test is not affected: NOT (x IS NULL) can be written.
    if (comparison && notDepth_ != 0 &&
        (FieldOf(node->Operand(0)) != nullptr || FieldOf(node->Operand(1)) != nullptr)) {
        throw Untranslatable{};
    }
    std::uint16_t offset = NewNode(CANCLASS_BINARY, op);
    const std::uint16_t left = WriteNode(node->Operand(0));
    const std::uint16_t right = WriteNode(node->Operand(1));
    NodeAt(offset).words[0] = left;
    NodeAt(offset).words[1] = right;
    if (!notBlankRule) return offset;
    // For x < y the comparison is at 0 and its fields at 16 and 32. The first round puts the test
    // of x at 48, its field at 64 and the moved comparison at 80, leaving AND(80, 48) at 0. The
    // second moves that AND to 128 and leaves AND(128, 96) at 0, so both tests apply and the
    // parent's link to 0 still holds.
    for (std::uint16_t i = 0; i < 2; ++i) {
        if (const QField* field = FieldOf(node->Operand(i))) NotBlank(offset, *field);
    }
    return offset;
}

// The comparison at that offset moves behind a not-blank test of the field, and an AND of the
// two takes its place, so that whoever points at the comparison now points at the AND.
void QUlmexFilter::NotBlank(std::uint16_t comparison, const QField& field) {
    const std::uint16_t test = NewNode(CANCLASS_UNARY, CANOP_NOTBLANK);
    const std::uint16_t operand = WriteField(field);
    NodeAt(test).words[0] = operand;
    // Taken by value, since the node at this offset is overwritten below. The whole node is then
    // copied, because NewNode sets only class and operator and the operand offsets must move
    // along.
    const CANNode moved = NodeAt(comparison);
    const std::uint16_t copy = NewNode(moved.nodeClass, moved.op);
    NodeAt(copy) = moved;
    CANNode& conjunction = NodeAt(comparison);
    conjunction = CANNode{CANCLASS_BINARY, CANOP_AND, {copy, test, 0, 0}};
}

std::uint16_t QUlmexFilter::WriteField(const QField& field) {
    const QScalar* value = &field.value;
    if (value == nullptr || value->LogicalType() == FLD_BLOB || value->logical == nullptr) {
        throw Untranslatable{};
    }
    // The stored field's descriptor is preferred for the field number; the logical one serves when
    // there is no physical one.
    const FLDDesc* descriptor = value->physical != nullptr ? value->physical : value->logical;
    const std::uint16_t offset = NewNode(CANCLASS_FIELD, CANOP_FIELD);
    char name[DBI_NAME_LEN] = {};
    const std::size_t length = std::strlen(field.name.Chars());
    // A name needs room for its terminator within DBI_NAME_LEN; a longer one is refused rather
    // than cut, as a cut name could denote another field.
    if (length >= sizeof name) throw Untranslatable{};
    std::memcpy(name, field.name.Chars(), length);
    if (owner_->langDriver != nullptr) {
        char native[DBI_NAME_LEN] = {};
        std::uint32_t dataLoss = 0;
        DbiAnsiToNative(owner_->langDriver, native, name, static_cast<std::uint32_t>(length),
                        &dataLoss);
        std::memcpy(name, native, sizeof name);
    }
    // Measured anew, because the name converted by the language driver may differ in length from
    // the original. Each reference to a field stores its own copy of the name.
    const std::uint16_t literal =
        NewLiteral(name, static_cast<std::uint16_t>(std::strlen(name) + 1));
    CANNode& node = NodeAt(offset);
    node.words[0] = descriptor->number;
    node.words[1] = literal;
    return offset;
}

void QUlmexFilter::SetOuterValues(const QSet* leaves, const QSet* values) {
    outerLeaves_ = leaves;
    outerValues_ = values;
}

// A constant in the byte form of its typed value; a NULL literal, whose bytes the core would
// take for a value, stays with the engine.
std::uint16_t QUlmexFilter::WriteConstant(const QExpr* leaf) {
    const QConstant* constant = static_cast<const QConstantExpr*>(leaf)->Constant();
    if (constant->nullLiteral != 0) throw Untranslatable{};
    return WriteValue(constant->Value());
}

// An outer value as the constant its logical value holds now; a NULL one stays with the
// engine.
std::uint16_t QUlmexFilter::WriteOuterValue(const QExpr* leaf) {
    // Leaves are matched by node identity, so the sets must hold the very nodes of the tree being
    // built. Without sets the loop is skipped and the outer value is refused.
    for (std::uint16_t i = 0; outerLeaves_ != nullptr && i < outerLeaves_->Count(); ++i) {
        if (outerLeaves_->At(i) != leaf) continue;
        const auto& value = *static_cast<const QScalar*>(outerValues_->At(i));
        // The value must already be in logical form with a record behind it. The cell is tested
        // before StepValueOf is asked about NULL.
        if (IsPhysicalType(value.typeCode) || value.recordCell == nullptr ||
            *value.recordCell == nullptr || StepValueOf(value).IsNull()) {
            throw Untranslatable{};
        }
        return WriteValue(value);
    }
    throw Untranslatable{};
}

std::uint16_t QUlmexFilter::WriteValue(const QScalar& value) {
    if (value.logical == nullptr || value.recordCell == nullptr || *value.recordCell == nullptr) {
        throw Untranslatable{};
    }
    const std::uint16_t type = value.LogicalType();
    const std::uint8_t* bytes = value.ValueAddress();
    const std::uint16_t offset = NewNode(CANCLASS_CONST, CANOP_CONST);
    std::uint16_t size = value.logical->length;
    std::uint16_t literal = 0;
    if (type == FLD_ZSTRING) {
        // A string is stored only up to its terminator, not at its declared length: "abc" in a
        // 20-byte value gives 3 bytes plus a terminator, size 4. The bound covers a value that
        // fills its length without a terminator.
        const auto length = static_cast<std::uint16_t>(
            strnlen(reinterpret_cast<const char*>(bytes), value.logical->length));
        const char terminator = '\0';
        literal = NewLiteral(bytes, length);
        NewLiteral(&terminator, 1);
        size = static_cast<std::uint16_t>(length + 1);
    } else {
        literal = NewLiteral(bytes, size);
    }
    CANNode& node = NodeAt(offset);
    node.words[0] = type;
    node.words[1] = size;
    node.words[2] = literal;
    return offset;
}

namespace {

bool IsNumber(std::uint16_t type) {
    return type == FLD_INT16 || type == FLD_INT32 || type == FLD_FLOAT || type == FLD_BCD;
}

bool IsComparison(O op) {
    const BinaryRow* row = BinaryOf(op);
    return row != nullptr && op != O::kAnd && op != O::kOr;
}

// Whether every outer value of the tree is one side of a comparison whose other side is a
// field of the table, of the same logical type or both numbers, so that the core compares them
// as the engine does; the leaves found are appended. Other nodes are left to the form.
bool OuterValuesCompareWithFields(const QExpr* node, const QTableExpr* table, QSet& leaves) {
    if (node->op == O::kCorrVar) return false; // not beside a field of a comparison
    if (node->IsLeaf()) return true;
    if (IsComparison(node->op) && node->children.Count() == 2) {
        for (std::uint16_t i = 0; i < 2; ++i) {
            const QExpr* leaf = node->Operand(i);
            const QField* field = FieldOf(node->Operand(1 - i));
            // If neither side is an outer value, the walk goes on into both operands, where one
            // buried in arithmetic is met by itself and rejects the tree.
            if (leaf->op != O::kCorrVar) continue;
            const QScalar* outer = static_cast<const QCorrVarExpr*>(leaf)->Variable()->value;
            if (field == nullptr || field->owner != table || outer == nullptr) return false;
            const std::uint16_t a = field->value.LogicalType();
            const std::uint16_t b = outer->LogicalType();
            // An INT16 field against an INT32 outer value passes, while a string against a number
            // does not.
            if (a != b && !(IsNumber(a) && IsNumber(b))) return false;
            leaves.Append(const_cast<QExpr*>(leaf));
            return true;
        }
    }
    for (std::uint16_t i = 0; i < node->children.Count(); ++i) {
        if (!OuterValuesCompareWithFields(node->Operand(i), table, leaves)) return false;
    }
    return true;
}

} // namespace

QOuterValueFilters::QOuterValueFilters(QTableExpr* selection, QTableExpr* table) : table_(table) {
    try {
        for (std::uint16_t i = 0; i < selection->predicates.Count(); ++i) {
            const auto* predicate = static_cast<const QPred*>(selection->predicates.At(i));
            if (predicate->chosenIndex != nullptr) continue; // it bounds the table's key range
            const QExpr* tree = predicate->expression;
            // A fresh set for each predicate, because a tree rejected halfway may already have
            // appended leaves.
            QSet found;
            if (!OuterValuesCompareWithFields(tree, table, found) || found.Count() == 0) continue;
            if (stream_ == nullptr) stream_ = new QExecStream(selection, 0);
            for (std::uint16_t k = 0; k < found.Count(); ++k) {
                auto* leaf = static_cast<QExpr*>(found.At(k));
                QScalar* value = leaf->BuildRecExec(*stream_);
                // Leaves and values are appended in step: WriteOuterValue finds a leaf's value by
                // the same index.
                leaves_.Append(leaf);
                values_.Append(value);
            }
            predicates_.Append(const_cast<QExpr*>(tree));
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the stream is
        // deleted here.
        delete stream_;
        throw;
    }
}

QOuterValueFilters::~QOuterValueFilters() {
    Drop();
    delete stream_;
}

void QOuterValueFilters::Add() {
    // Refreshes the logical values that Build reads below. The stream exists only once a predicate
    // was accepted, so Add must not be called while Empty() is true.
    stream_->Run();
    for (std::uint16_t i = 0; i < predicates_.Count(); ++i) {
        QUlmexFilter filter(table_);
        filter.SetOuterValues(&leaves_, &values_);
        if (filter.Build(static_cast<const QExpr*>(predicates_.At(i))) == 0) continue;
        void* handle = nullptr;
        if (DbiAddFilter(table_->cursor, 0, 1, 0, filter.Buffer(), nullptr, &handle) !=
            DBIERR_NONE) {
            // Leaving a filter out costs only speed, as the predicate is still evaluated above the
            // table.
            continue;
        }
        try {
            handles_.Append(handle);
        } catch (...) {
            // A handle that could not be recorded would be out of Drop's reach, so it is dropped
            // at once.
            DbiDropFilter(table_->cursor, handle);
            throw;
        }
        DbiActivateFilter(table_->cursor, handle);
    }
}

void QOuterValueFilters::Drop() {
    // With the table's cursor already closed there is nothing to call the core on, and the handles
    // are merely forgotten.
    for (std::uint16_t i = 0; i < handles_.Count() && table_->cursor != nullptr; ++i) {
        DbiDeactivateFilter(table_->cursor, handles_.At(i));
        DbiDropFilter(table_->cursor, handles_.At(i));
    }
    handles_.Clear();
}

void* AddFilter(QTableExpr* expression, const QExpr* predicate) {
    QUlmexFilter filter(expression);
    // No outer values are set on this filter, so a predicate that reads one yields null here.
    if (filter.Build(predicate) == 0) return nullptr;
    void* handle = nullptr;
    if (DbiAddFilter(expression->cursor, 0, 1, 0, filter.Buffer(), nullptr, &handle) !=
        DBIERR_NONE) {
        return nullptr;
    }
    return handle;
}

void DropFilter(QTableExpr* expression, void* handle) {
    DbiDeactivateFilter(expression->cursor, handle);
    // Unlike QOuterValueFilters::Drop, which ignores the result, a failed drop raises here.
    if (DbiDropFilter(expression->cursor, handle) != DBIERR_NONE) {
        System()->InternalError("No such Filter");
    }
}

} // namespace sqlengine
