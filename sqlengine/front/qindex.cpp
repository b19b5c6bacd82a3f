/*
 * Keeps the list of usable indexes of a table expression, reads its records in blocks and creates
 * the temporary table for a projection's result. BuildIndexList filters index descriptors into
 * QIndex objects, and FindIndex searches that list for an exact key. QCursor hands out pointers
 * into its own block, while the append and modify helpers write through the same engine cursor
 * that fills the block. Field numbers in keys start at 1.
 */
#include "qindex.h"

#include <cstring>

#include "qbasetable.h"
#include "qerror.h"
#include "qkeyrange.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"
#include "qtableexpr.h"

namespace sqlengine {

namespace {

constexpr std::uint32_t kPrimaryCost = 100;
constexpr std::uint32_t kIndexCost = 200;
constexpr DBIResult kEndOfTable = 0x2202;

// Whether a case-insensitive index is kept: on a base table only, when none of its key fields
// is a string.
bool CaseBlindIndexKept(const QTableExpr& expression, const IDXDesc& index) {
    if (expression.kind != TableExprKind::kBase) return false;
    for (std::uint16_t k = 0; k < index.fieldCount && k < 16; ++k) {
        std::uint16_t field = index.keyFields[k];
        // Skips key entries that name no field of this table; the number is 1-based, hence the
        // subtraction in the lookup below.
        if (field == 0 || field > expression.cursorProps.fieldCount) continue;
        if (expression.logicalDescs[field - 1].type == FLD_ZSTRING) return false;
    }
    return true;
}

} // namespace

QIndex::QIndex(const IDXDesc& copied)
    : descriptor(copied), cost(copied.primary != 0 ? kPrimaryCost : kIndexCost) {}

QIndex::~QIndex() {
    delete boundPredicates;
    FreeFitWriters(*this);
}

// The position is zero-based and is written only on a match: with key fields 3, 1 a search for
// field 1 stores 1. The limit of 16 keeps the scan inside keyFields.
int QIndex::KeyPosition(std::uint16_t* position, std::uint16_t fieldNumber) const {
    for (std::uint16_t k = 0; k < descriptor.fieldCount && k < 16; ++k) {
        if (descriptor.keyFields[k] != fieldNumber) continue;
        *position = k;
        return 1;
    }
    return 0;
}

void QTableExpr::BuildIndexList(const IDXDesc* descriptors, std::uint16_t count) {
    if (indexes == nullptr) {
        indexes = new QSet;
    } else {
        // The set does not own its items, so the old indexes are deleted before Clear. Pointers
        // obtained earlier from FindIndex are invalid after a rebuild.
        indexes->Rewind();
        while (auto* index = static_cast<QIndex*>(indexes->Next())) delete index;
        indexes->Clear();
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        const IDXDesc& descriptor = descriptors[i];
        if (descriptor.caseInsensitive != 0 && !CaseBlindIndexKept(*this, descriptor)) continue;
        // Indexes that are not maintained or are out of date may not match the records, and an
        // expression key has no plain field numbers for FindIndex to compare.
        if (descriptor.maintained == 0 || descriptor.keyIsExpression != 0 ||
            descriptor.outOfDate != 0) {
            continue;
        }
        AppendOwned(*indexes, new QIndex(descriptor));
    }
}

std::uint16_t FieldNumber(const QField& field) {
    const QScalar* value = &field.value;
    if (value == nullptr) return 0;
    // The physical descriptor's number takes precedence over the logical one; 0 means that the
    // field has neither.
    if (value->physical != nullptr) return value->physical->number;
    return value->logical != nullptr ? value->logical->number : 0;
}

// The key must have the same fields in the same order and number: a list 2, 5 matches key 2, 5 but
// neither 5, 2 nor 2, 5, 7. A mode other than ascending or descending accepts both directions, and
// the first match wins. The walk uses the set's own position, so it must not run inside another
// walk of indexes.
QIndex* QTableExpr::FindIndex(IndexDirection mode, QSet& fieldList) {
    if (indexes == nullptr) return nullptr;
    const std::uint16_t count = fieldList.Count();
    indexes->Rewind();
    while (auto* index = static_cast<QIndex*>(indexes->Next())) {
        const IDXDesc& descriptor = index->descriptor;
        if (descriptor.fieldCount != count) continue;
        if (mode == IndexDirection::kAscending && descriptor.descending != 0) continue;
        if (mode == IndexDirection::kDescending && descriptor.descending == 0) continue;
        bool matches = true;
        for (std::uint16_t k = 0; k < count && matches; ++k) {
            matches = k < 16 && descriptor.keyFields[k] ==
                                    FieldNumber(*static_cast<QField*>(fieldList.At(k)));
        }
        if (matches) return index;
    }
    return nullptr;
}

// The index is switched to by the name it was given (the first field's), not by another.
void QTableExpr::AddIndex() {
    IDXDesc descriptor{};
    if (physicalDescs != nullptr) {
        StrCopyMax(sizeof descriptor.name - 1, physicalDescs[0].name, descriptor.name);
    }
    descriptor.fieldCount = 1;
    descriptor.keyFields[0] = 1;
    // The switch is tried only after the index was added, and a failure of either call is reported
    // the same way.
    if (DbiAddIndex(nullptr, cursor, nullptr, nullptr, &descriptor, nullptr) != DBIERR_NONE ||
        DbiSwitchToIndex(&cursor, descriptor.name, nullptr, 0, 0) != DBIERR_NONE) {
        System()->InternalError("QTableExpr::AddIndex  failed");
    }
}

QCursor& QCursor::Init(std::uint16_t blockRecords, QTableExpr* expression) {
    expression_ = expression;
    FreeMem(block_);
    // Cleared before the allocation so that a failure there does not leave a pointer to freed
    // memory. With both counters at 0, the first Next reads a block.
    block_ = nullptr;
    position_ = 0;
    recordsInBlock_ = 0;
    blockRecords_ = blockRecords;
    block_ = static_cast<std::uint8_t*>(
        AllocZeroed(std::size_t{blockRecords} * expression->cursorProps.recordSize));
    return *this;
}

// Steps through the block and refills it when it is used up. With 3 records read, position_ is 0,
// then 1 and 2; the next call makes it 3 and reads again. The record pointer leads into the block,
// so it is valid until the next refill or Init.
DBIResult QCursor::Next(std::uint8_t** record) {
    const std::uint16_t recordSize = expression_->cursorProps.recordSize;
    ++position_;
    if (position_ < recordsInBlock_) {
        *record = block_ + std::size_t{position_} * recordSize;
        return DBIERR_NONE;
    }
    position_ = 0;
    // Passed in as the number of records wanted and returned as the number read.
    recordsInBlock_ = blockRecords_;
    DBIResult result = DbiReadBlock(expression_->cursor, &recordsInBlock_, block_);
    // A short last block arrives together with the end-of-table code; its records are handed out
    // first, and a later call reports the end.
    if (result == kEndOfTable && recordsInBlock_ > 0) result = DBIERR_NONE;
    if (result != DBIERR_NONE) {
        // Leaves the block empty, so another call tries to read again instead of returning old
        // records.
        recordsInBlock_ = 0;
        return result;
    }
    *record = block_;
    return DBIERR_NONE;
}

void AppendTableExprRecord(QCursor& reader, void* record) {
    QTableExpr* expression = reader.Expression();
    // The record goes through the engine cursor; the reader's block and position stay unchanged.
    if (DBIResult refused = DbiAppendRecord(expression->cursor, record)) {
        PostTableExprError(expression, refused, 0);
    }
}

void ModifyTableExprRecord(QCursor& reader, void* record) {
    QTableExpr* expression = reader.Expression();
    // Changes the record at which the engine cursor stands, which is not looked up from the
    // reader's position in its block.
    if (DBIResult refused = DbiModifyRecord(expression->cursor, record, 0)) {
        PostTableExprError(expression, refused, 0);
    }
}

void CreateTempResultTable(QTableExpr* expression) {
    BuildProjectionLayout(expression, true);
    const std::uint16_t count = expression->cursorProps.fieldCount;
    auto* fields = static_cast<FLDDesc*>(AllocZeroed(std::size_t{count} * sizeof(FLDDesc)));
    bool rowLabelSeen = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        // Works on a copy, so the name and type changes below leave the expression's own
        // descriptors alone.
        fields[i] = expression->physicalDescs[i];
        if (expression->langDriver != nullptr) {
            char native[DBI_NAME_LEN] = {};
            std::uint32_t dataLoss = 0;
            // At most DBI_NAME_LEN - 1 bytes are converted into the zeroed buffer, which keeps the
            // name terminated.
            DbiAnsiToNative(expression->langDriver, native, fields[i].name, DBI_NAME_LEN - 1,
                            &dataLoss);
            std::memcpy(fields[i].name, native, sizeof native);
        }
        if (fields[i].type == 0x10F) fields[i].type = 0x10B;
        if (fields[i].type == 0x207) {
            // The first field of type 0x207 keeps it and later ones become 0x201: types 0x207,
            // 0x207 end as 0x207, 0x201.
            if (rowLabelSeen) fields[i].type = 0x201;
            rowLabelSeen = true;
        }
    }
    CRTblDesc table{};
    StrCopyMax(sizeof table.tableName - 1, expression->name->Chars(), table.tableName);
    if (expression->driverType != nullptr) {
        StrCopyMax(sizeof table.tableType - 1, expression->driverType->Chars(), table.tableType);
    }
    table.fieldCount = count;
    table.fields = fields;
    FLDDesc option{};
    SetLanguageDriverOption(*expression, table, option);
    DBIResult created = DbiCreateTempTable(expression->statement->privateDatabase->handle, &table,
                                           &expression->cursor);
    // Freed before the result is examined, so the array is released on success and on failure.
    FreeMem(fields);
    expression->temporary = 1;
    if (created != DBIERR_NONE) PostTableExprError(expression, created, 0);
    // Comes last because it needs the new cursor; it refreshes the expression from the table as
    // created, whose field types may differ from the projection's.
    expression->ReadCursorInfo();
}

} // namespace sqlengine
