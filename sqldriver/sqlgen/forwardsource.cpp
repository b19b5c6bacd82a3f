/*
 * Reads an executed statement once, front to back, keeping only the current row. Start binds the
 * statement's columns to one buffer, so each fetch overwrites the row before it; it must succeed
 * before any reading. MoveForward calls ReadOne, which fetches until both filter stages accept a
 * row and then counts it. That count, rowsRead_, serves as the current position, the row number
 * and the row count. The end of the rows or an error closes the statement early; Release closes it
 * otherwise and frees the object.
 */
#include <cstring>
#include <new>

#include "drvcodes.h"
#include "filterlist.h"
#include "rowsource.h"
#include "statement.h"
#include "tabledesc.h"

namespace sqldrv {
namespace {

constexpr DBIResult kNotNow = 0x2A0E;     // the operation needs a row already passed
constexpr DBIResult kNotOffered = 0x2A04; // the operation needs rows kept

class ForwardOnlyServerSource final : public ServerRowSource {
public:
    ForwardOnlyServerSource(DbObj* db, TableDesc* table, QXStmt* statement,
                            std::uint16_t recordSize)
        : db_(db), statement_(statement), recordSize_(recordSize), filters_(table) {}

    DBIResult Start() {
        row_ = static_cast<std::uint8_t*>(_OsCalloc(1, recordSize_));
        if (!row_) return DBIERR_NOMEMORY;
        std::uint32_t limit = 0, length = sizeof limit;
        if (statement_->GetOption(&limit, &length, kStmtRowLimit) == DBIERR_NONE)
            maxRows_ = static_cast<std::int32_t>(limit);
        // Fetch writes through this binding, so row_ has to keep its address until the statement
        // is closed.
        return statement_->BindColumnsBlock(row_);
    }

    DBIResult MoveForward(std::int32_t* count, const std::int32_t* from) override {
        // Only on from the current row; before the first row, from nowhere too.
        if (from ? *from != rowsRead_ : rowsRead_ != 0 || finished_) {
            *count = 0;
            return kNotNow;
        }
        const std::int32_t wanted = *count;
        std::int32_t moved = 0;
        // *count reports a partial move too: asked for 10 with 4 rows left, it comes back as 4
        // together with the end code, and rowsRead_ has grown by 4.
        DBIResult rc = DBIERR_NONE;
        while (moved < wanted && !(rc = ReadOne())) ++moved;
        *count = moved;
        return rc;
    }
    DBIResult MoveBackward(std::int32_t* count, const std::int32_t*) override {
        *count = 0;
        return kNotOffered;
    }
    DBIResult FindRecord(const void*) override { return kNotOffered; }

    DBIResult CurrentPosition(std::int32_t* row) override {
        *row = rowsRead_;
        return rowsRead_ ? DBIERR_NONE : DBIERR_NOCURRREC;
    }
    DBIResult ReadAtPosition(void* buffer, std::int32_t row) override {
        // Tested first, because rowsRead_ is also 0 before the first row and the comparison below
        // would let the empty buffer through.
        if (row == 0) return DBIERR_RECNOTFOUND;
        if (row != rowsRead_) return kNotNow;
        std::memcpy(buffer, row_, recordSize_);
        return DBIERR_NONE;
    }
    // The rows read, once there is no doubt about the count so far.
    DBIResult CountRows(std::int32_t* count) override {
        // Zero is a certain count only after the end has been met.
        if (!finished_ && rowsRead_ == 0) return kNotNow;
        *count = rowsRead_;
        return DBIERR_NONE;
    }
    DBIResult RowInfo(RowInformation* info) override {
        *info = RowInformation{};
        info->positionClass = 1;
        info->unidirectional = 1;
        info->statementState = finished_ ? kStatementClosed : kStatementOpen;
        return DBIERR_NONE;
    }
    ServerRowSource* Share() override { return nullptr; }
    void SetListener(FetchListener*) override {} // the statement came executed
    bool IsShared() const override { return false; }
    SQLFilterList* Filters() override { return &filters_; }

    DBIResult SetMaxRows(std::int32_t rows) override {
        return SetSourceMaxRows(&maxRows_, rows, db_, statement_);
    }
    std::int32_t MaxRows() const override { return maxRows_; }

    // The object was built by placement new in an _OsMalloc block, so it is destroyed explicitly
    // and its block freed the same way. The statement goes before row_, which its columns are
    // bound to. Nothing may use the object afterwards.
    void Release() override {
        CloseStatement();
        _OsFree(row_);
        this->~ForwardOnlyServerSource();
        _OsFree(this);
    }

private:
    DbObj* db_;
    QXStmt* statement_;
    std::uint16_t recordSize_;
    std::int32_t maxRows_ = -1;
    std::int32_t rowsRead_ = 0; // also the current row's number
    // Never cleared; statement_ is null from then on.
    bool finished_ = false;
    std::uint8_t* row_ = nullptr;
    SQLFilterList filters_;

    // Clearing the pointer makes a second call harmless, as when Release follows a reading that
    // ran to the end.
    void CloseStatement() {
        if (!statement_) return;
        statement_->EndStatement(false);
        statement_->Release();
        statement_ = nullptr;
    }

    // The next row the filters accept; 0x2202 once the rows end (the statement then closed).
    DBIResult ReadOne() {
        // Keeps Fetch from being called on the statement already given up.
        if (finished_) return DBIERR_EOF;
        for (;;) {
            DBIResult rc = statement_->Fetch(nullptr);
            if (!rc) rc = filters_.TestFirstStage(row_);
            if (!rc) rc = filters_.TestSecondStage(1, row_);
            // Rejected rows leave no gap in the numbering: if the second of three fetched rows is
            // rejected, the third becomes row 2.
            if (rc == DBIERR_RECNOTFOUND) continue;
            if (!rc) {
                ++rowsRead_;
                return DBIERR_NONE;
            }
            // A filter's stop leaves the statement open, so the next call carries on with the
            // following row. Any other code finishes the source, and later calls answer DBIERR_EOF
            // instead of repeating it.
            if (rc != DBIERR_NOCURRREC) {
                CloseStatement();
                finished_ = true;
            }
            return rc;
        }
    }
};

} // namespace

// Takes over the statement whatever the outcome: on failure it is ended and released here or
// through Release, and *source stays null. The caller must not release it again.
DBIResult CreateForwardOnlySource(ServerRowSource** source, DbObj* db, TableDesc* table,
                                  QXStmt* statement) {
    *source = nullptr;
    std::uint16_t size = 0;
    DBIResult rc = GetRecordSize(&size, table);
    void* block = rc ? nullptr : _OsMalloc(sizeof(ForwardOnlyServerSource));
    if (!rc && !block) rc = DBIERR_NOMEMORY;
    if (rc) {
        statement->EndStatement(true);
        statement->Release();
        return rc;
    }
    auto* s = new (block) ForwardOnlyServerSource(db, table, statement, size);
    if (DBIResult start = s->Start()) {
        s->Release();
        return start;
    }
    *source = s;
    return DBIERR_NONE;
}

} // namespace sqldrv
