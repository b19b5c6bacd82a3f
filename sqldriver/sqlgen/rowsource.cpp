/*
 * Serves the rows of a table's SELECT by number, reading the server once and keeping accepted rows
 * in an in-memory table, numbered from 1 as they arrive. Moves, searches and reads by number share
 * FetchMore, which opens the statement on first need and appends rows until the wanted number
 * exists. One buffer, row_, takes both the statement's fetches and the reads back from the cache,
 * and loaded_ tells which row it holds. Start has to succeed before other use, and the last
 * Release frees the object. The free functions at the end handle row limits, binding and one-row
 * counts.
 */
#include "rowsource.h"

#include <cstring>
#include <new>

#include "database.h"
#include "descriptors.h"
#include "drvcodes.h"
#include "execsql.h"
#include "filterlist.h"
#include "keys.h"
#include "sqlbuild.h"
#include "statement.h"
#include "tabledesc.h"

namespace sqldrv {
namespace {

constexpr char kCacheName[] = "sql vtable support";
constexpr std::uint16_t kCacheGrowth = 100;
constexpr std::uint32_t kEventRead = 10;
constexpr std::uint32_t kTypeSelect = 3;

#pragma pack(push, 1)
// Behind each cached record of a cursor opened for writing.
struct RowTrailer {
    // Nonzero makes Deleted() true: moves then step over the row, and a read by its number answers
    // DBIERR_KEYORRECDELETED. FetchMore stores 0 here for a new row.
    std::uint32_t deleted;
    double fetched;
};
#pragma pack(pop)
// The trailer starts right behind recordSize_ bytes, whatever that number is, so it is packed.
// With a double aligned to 8 bytes the struct would otherwise take 16 bytes, and RowLength would
// change with it.
static_assert(sizeof(RowTrailer) == 12);

class RowCachedServerSource final : public ServerRowSource {
public:
    RowCachedServerSource(DbObj* db, TableDesc* table, std::uint16_t recordSize, bool trailer)
        : db_(db), table_(table), trailer_(trailer), recordSize_(recordSize),
          maxRows_(Fields(db)->maxRows), filters_(table) {}

    // If either step fails, the caller has to call Release, which copes with a null row_, cache_
    // or statement_.
    DBIResult Start() {
        row_ = static_cast<std::uint8_t*>(_OsCalloc(1, RowLength()));
        if (!row_) return DBIERR_NOMEMORY;
        return ImltCreateTable2(db_, kCacheName, RowLength(), kCacheGrowth, &cache_);
    }

    DBIResult MoveForward(std::int32_t* count, const std::int32_t* from) override {
        return Move(count, from ? *from : 0, 1);
    }
    DBIResult MoveBackward(std::int32_t* count, const std::int32_t* from) override {
        std::int32_t start = from ? *from : -1;
        if (start == -1) {
            // Numbering back from the end needs the last row number, so the rest of the rows are
            // read first. With 5 rows, start becomes 6 and the first step back lands on row 5.
            if (DBIResult rc = FetchAll(); rc && rc != DBIERR_EOF) return rc;
            start = fetched_ + 1;
        }
        return Move(count, start, -1);
    }

    DBIResult FindRecord(const void* record) override {
        // The current row is tried first, which saves the search from row 1 when the caller asks
        // again for the row it stands on.
        if (current_ > 0 && Matches(current_, record)) return DBIERR_NONE;
        for (std::int32_t n = 1;; ++n) {
            // Beyond the cached rows the search fetches one at a time, so it reads no further than
            // the match. The end of the rows comes back as FetchMore's own result.
            if (n > fetched_)
                if (DBIResult rc = FetchMore(1)) return rc;
            if (!Deleted(n) && Matches(n, record)) {
                current_ = n;
                return DBIERR_NONE;
            }
        }
    }

    DBIResult CurrentPosition(std::int32_t* row) override {
        *row = current_;
        // The caller has already received 0 or -1 in *row here, so it can tell before the first
        // row from after the last despite the error.
        if (current_ <= 0) return DBIERR_NOCURRREC;
        if (DBIResult rc = ReadCached(current_)) return rc;
        return Deleted() ? DBIERR_KEYORRECDELETED : DBIERR_NONE;
    }

    DBIResult ReadAtPosition(void* buffer, std::int32_t row) override {
        if (row <= 0) return DBIERR_RECNOTFOUND;
        // Accepted rows are numbered without gaps, so the difference is the number still to fetch:
        // for row 8 with 5 cached, 3 more. current_ is left as it was.
        if (row > fetched_)
            if (DBIResult rc = FetchMore(row - fetched_)) return rc;
        if (DBIResult rc = ReadCached(row)) return rc;
        if (Deleted()) return DBIERR_KEYORRECDELETED;
        // Copies recordSize_ bytes, so the trailer stays out of the caller's buffer.
        std::memcpy(buffer, row_, recordSize_);
        return DBIERR_NONE;
    }

    DBIResult CountRows(std::int32_t* count) override {
        if (!allFetched_) return CountOnServer(count);
        *count = fetched_ - deleted_;
        return DBIERR_NONE;
    }

    DBIResult RowInfo(RowInformation* info) override {
        *info = RowInformation{};
        info->positionClass = 1;
        info->statementState = statementState_;
        // A failed cache read is not reported; fetchTime then keeps the 0 set above.
        if (trailer_ && current_ > 0 && ReadCached(current_) == DBIERR_NONE)
            info->fetchTime = Trailer()->fetched;
        return DBIERR_NONE;
    }

    ServerRowSource* Share() override {
        // Sharers get the same object, so the cache, the statement, the filters and current_ are
        // common to them. The moves therefore start from the row number the caller passes, not
        // from current_.
        ++uses_;
        return this;
    }
    bool IsShared() const override { return uses_ > 1; }
    SQLFilterList* Filters() override { return &filters_; }
    void SetListener(FetchListener* listener) override { listener_ = listener; }

    DBIResult SetMaxRows(std::int32_t rows) override {
        return SetSourceMaxRows(&maxRows_, rows, db_, statement_);
    }
    std::int32_t MaxRows() const override { return maxRows_; }

    void Release() override {
        if (--uses_) return;
        CloseStatement();
        if (cache_) cache_->table->Close(cache_);
        _OsFree(row_);
        // The object was built by placement new in an _OsMalloc block, so the destructor, which
        // also ends filters_, is called by hand before the block is freed.
        this->~RowCachedServerSource();
        _OsFree(this);
    }

private:
    DbObj* db_;
    TableDesc* table_;
    bool trailer_;
    std::uint16_t recordSize_;
    std::int32_t maxRows_;
    std::uint16_t uses_ = 1;
    QXStmt* statement_ = nullptr;
    std::uint32_t statementState_ = kStatementClosed;
    RowTable* cache_ = nullptr;
    // 0 stands before the first row and -1 after the last, as Move sets them when it fails.
    std::int32_t current_ = 0;
    // Both the number of accepted rows in the cache and the number of the last one.
    std::int32_t fetched_ = 0;
    std::int32_t deleted_ = 0;
    // Once set, FetchMore answers DBIERR_EOF at once. Without it a null statement_ would make
    // FetchMore run the SELECT again and append the same rows twice.
    bool allFetched_ = false;
    std::uint8_t* row_ = nullptr; // one record and its trailer
    std::int32_t loaded_ = 0;     // the cached row in row_, 0 for none
    SQLFilterList filters_;
    FetchListener* listener_ = nullptr;

    std::uint16_t RowLength() const {
        return static_cast<std::uint16_t>(recordSize_ + (trailer_ ? sizeof(RowTrailer) : 0));
    }
    RowTrailer* Trailer() const { return reinterpret_cast<RowTrailer*>(row_ + recordSize_); }
    bool Deleted() const { return trailer_ && Trailer()->deleted; }
    // A row that cannot be read back counts as deleted, so Step and FindRecord pass over it. On
    // success the row is left in row_ for the caller's next use.
    bool Deleted(std::int32_t n) { return ReadCached(n) != DBIERR_NONE || Deleted(); }

    // The row buffer keeps the row it was last read into (or fetched as), so that the moves and
    // the read of one row copy it out of the cache once.
    DBIResult ReadCached(std::int32_t n) {
        if (n == loaded_) return DBIERR_NONE;
        // Cleared before the read, because a failure halfway leaves row_ with unknown content.
        loaded_ = 0;
        if (DBIResult rc = cache_->table->GoToRow(cache_, n)) return rc;
        if (DBIResult rc = cache_->table->Current(cache_, row_)) return rc;
        loaded_ = n;
        return DBIERR_NONE;
    }

    bool Matches(std::int32_t n, const void* record) {
        if (ReadCached(n)) return false;
        IDXDesc* key = nullptr;
        GetRecordAddressIndex(&key, table_);
        // Starts as a difference, so a comparison that leaves it untouched counts as no match.
        std::int32_t result = 1;
        if (key)
            CompareKeyFields(&result, row_, record, key, 0, 0, table_);
        else
            CompareRecordFields(&result, row_, record, table_->visibleFieldCount, table_);
        return result == 0;
    }

    // From a row number, |count| accepted rows in a direction.
    DBIResult Move(std::int32_t* count, std::int32_t from, int direction) {
        // The sign of *count is dropped; direction alone decides which way to go.
        const std::int32_t wanted = *count < 0 ? -*count : *count;
        std::int32_t n = from, moved = 0;
        DBIResult rc = DBIERR_NONE;
        while (moved < wanted && !rc) {
            rc = Step(&n, direction);
            if (!rc) ++moved;
        }
        // A move cut short leaves the position outside the rows. Asking for 3 rows forward from 0
        // when there are 2 gives *count 2, current_ -1 and DBIERR_EOF.
        current_ = rc ? (direction > 0 ? -1 : 0) : n;
        *count = moved;
        return rc;
    }

    DBIResult Step(std::int32_t* n, int direction) {
        // *n changes only when a row is found, and deleted rows are stepped over without counting
        // as moved.
        for (std::int32_t next = *n + direction;; next += direction) {
            if (next < 1) return DBIERR_BOF;
            // A source that has read fewer rows (a copy reading its own) reads up to the row.
            if (next > fetched_)
                if (DBIResult rc = FetchMore(next - fetched_)) return rc;
            if (!Deleted(next)) {
                *n = next;
                return DBIERR_NONE;
            }
        }
    }

    // The table's SELECT (or its COUNT(*)) with the server filters as its WHERE clause.
    DBIResult SelectText(char** text, bool count) {
        const OpWord columns = count ? kSqlCountAll : kSqlAllColumns;
        // The kSqlWhere word writes its keyword unconditionally, so it is left out of the program
        // when there are no conditions to follow it.
        if (!filters_.HasFilters(2))
            return BuildSql(db_, table_, text,
                            {kSqlSelect, columns, kSqlFrom, kSqlTableName, kSqlEnd});
        return BuildSql(db_, table_, text,
                        {kSqlSelect, columns, kSqlFrom, kSqlTableName, kSqlWhere, kSqlFilters,
                         Arg(&filters_), kSqlEnd});
    }

    DBIResult OpenSelect() {
        char* text = nullptr;
        if (DBIResult rc = SelectText(&text, false)) return rc;
        // The filters appear both in the text and in this binding program, since their values are
        // bound to markers. listener_ is passed here, so one set later takes effect with the next
        // statement opened.
        DBIResult rc = ExecSql(db_, kEventRead, 0, kTypeSelect, text,
                               {kBindTable, Arg(table_), kBindSetTable, Arg(table_), kBindFilters,
                                Arg(&filters_), kBindListener, Arg(listener_), kBindExecute,
                                kBindHandOut, Arg(&statement_)});
        _OsFree(text);
        // Binds row_ itself as the target, which is why FetchMore can call Fetch with no buffer.
        if (!rc) rc = StartFetching(statement_, maxRows_, row_);
        if (rc) {
            CloseStatement();
            return rc;
        }
        statementState_ = kStatementOpen;
        return DBIERR_NONE;
    }

    void CloseStatement() {
        if (!statement_) return;
        statement_->EndStatement(false);
        statement_->Release();
        statement_ = nullptr;
        statementState_ = kStatementClosed;
    }

    // n more rows appended to the cache; 0x2202 (or 0x251C at the row limit) once the rows end.
    DBIResult FetchMore(std::int32_t n) {
        if (allFetched_) return DBIERR_EOF;
        if (!statement_)
            if (DBIResult rc = OpenSelect()) return rc;
        for (std::int32_t done = 0; done < n;) {
            loaded_ = 0; // the fetch overwrites the row buffer
            if (DBIResult rc = statement_->Fetch(nullptr)) {
                if (rc != DBIERR_NOCURRREC) {
                    // Apart from DBIERR_NOCURRREC, a nonzero result ends the reading for good: the
                    // statement closes and the cached rows are taken as the whole set.
                    CloseStatement();
                    allFetched_ = true;
                }
                return rc;
            }
            DBIResult test = filters_.TestFirstStage(row_);
            // The second stage runs only for rows the first one let through.
            if (!test) test = filters_.TestSecondStage(0, row_);
            if (test == DBIERR_RECNOTFOUND) continue; // rejected: never cached, never numbered
            if (test) return test;
            ++done;
            if (trailer_) {
                Trailer()->deleted = 0;
                LsGetTimeStampEncode(&Trailer()->fetched);
            }
            if (DBIResult rc = cache_->table->Append(cache_, row_)) return rc;
            // row_ still holds the row just appended, so recording its number spares the next read
            // a trip to the cache.
            loaded_ = ++fetched_;
        }
        return DBIERR_NONE;
    }

    DBIResult FetchAll() {
        DBIResult rc = DBIERR_NONE;
        while (!rc) rc = FetchMore(0x7FFFFFFF);
        // Reaching the row limit is also an end of rows for callers that want everything, so both
        // codes become DBIERR_EOF.
        return rc == DBIERR_EOF || rc == DBIERR_ROWLIMIT ? DBIERR_EOF : rc;
    }

    DBIResult CountOnServer(std::int32_t* count) {
        // The server filters count too: a count of the whole table would not be the cursor's.
        char* text = nullptr;
        if (DBIResult rc = SelectText(&text, true)) return rc;
        const OpWord binds[] = {kBindFilters, Arg(&filters_), kBindEnd};
        // The qualified name is needed because this member hides the free function of the same
        // name.
        const DBIResult rc = sqldrv::CountOnServer(count, db_, table_, text, binds);
        _OsFree(text);
        return rc;
    }
};

} // namespace

DBIResult SetSourceMaxRows(std::int32_t* stored, std::int32_t rows, DbObj* db, QXStmt* statement) {
    // With a least of 20, a request for 5 is stored as 20, while 50 and -1 are stored unchanged.
    // Without an open statement the value just waits for StartFetching.
    const std::int32_t least = LeastMaxRows(db);
    *stored = rows >= 0 && rows < least ? least : rows;
    return statement ? statement->SetOption(static_cast<std::uint32_t>(*stored), kStmtRowLimit)
                     : DBIERR_NONE;
}

DBIResult StartFetching(QXStmt* statement, std::int32_t maxRows, void* record) {
    if (DBIResult rc = statement->SetOption(static_cast<std::uint32_t>(maxRows), kStmtRowLimit))
        return rc;
    // The record has to stay in place as long as the statement fetches, since the rows are written
    // into it.
    return statement->BindColumnsBlock(record);
}

DBIResult CountOnServer(std::int32_t* count, DbObj* db, TableDesc* table, const char* text,
                        const OpWord* binds, std::uint32_t statementType) {
    // Looked up before anything runs, so a missing converter leaves no statement to clean up.
    auto convert =
        reinterpret_cast<RowConverter>(DriverOf(db)->meta->GetRowConverter(1, kListCount));
    if (!convert) return DBIERR_INTERNAL;
    QXStmt* st = nullptr;
    std::uint16_t columnCount = 0;
    const FLDDesc* columns = nullptr;
    DBIResult rc =
        ExecSql(db, kEventRead, 0, statementType, text,
                {kBindTable, Arg(table), kBindList, Arg(binds), kBindExecute, kBindColumns,
                 Arg(&columnCount), Arg(&columns), kBindHandOut, Arg(&st)});
    if (rc) return rc;
    std::uint16_t size = 0;
    rc = st->RecordSize(&size);
    // The extra byte keeps the request above zero even when RecordSize fails and size stays 0.
    auto* row = static_cast<std::uint8_t*>(_OsCalloc(1, size + 1u));
    if (!rc && !row) rc = DBIERR_NOMEMORY;
    if (!rc) rc = st->BindAllColumns(row);
    if (!rc) rc = st->Fetch(nullptr);
    // Runs while the statement is still held, because columns was handed out by it. *count is
    // written here alone, so a failed fetch leaves it untouched.
    if (!rc) rc = convert(count, row, columns, columnCount, db, table);
    _OsFree(row);
    st->EndStatement(rc != DBIERR_NONE);
    st->Release();
    return rc;
}

DBIResult CreateTableRowSource(ServerRowSource** source, DbObj* db, TableDesc* table,
                               std::uint32_t openMode) {
    *source = nullptr;
    std::uint16_t size = 0;
    if (DBIResult rc = GetRecordSize(&size, table)) return rc;
    void* block = _OsMalloc(sizeof(RowCachedServerSource));
    if (!block) return DBIERR_NOMEMORY;
    auto* s = new (block) RowCachedServerSource(db, table, size, openMode == 0);
    if (DBIResult rc = s->Start()) {
        // Release undoes a half-finished Start and frees the block; *source is still null at this
        // point.
        s->Release();
        return rc;
    }
    *source = s;
    return DBIERR_NONE;
}

} // namespace sqldrv
