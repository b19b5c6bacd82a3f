/*
 * Reads rows of a table in the order of one index, forward or backward, within an optional key
 * range and filters, by writing SELECT statements for the server. Position keeps the running
 * ordered statement when it already stands at the asked row; otherwise it checks the range and has
 * Open start a new one, from which ReadNext fetches row by row into row_. ReadByKey works beside
 * this with its own prepared statement and buffer, so a lookup does not move the reading. A new
 * range closes the ordered statement but keeps the prepared one, while a new index drops both.
 */
#include "keyrange.h"

#include <cstring>
#include <new>

#include "database.h"
#include "drvcodes.h"
#include "execsql.h"
#include "keys.h"
#include "sqlbuild.h"
#include "statement.h"
#include "tabledesc.h"

namespace sqldrv {
namespace {

constexpr std::uint32_t kEventRead = 10;
constexpr std::uint32_t kTypeSingleRow = 1;
constexpr std::uint32_t kTypeOrdered = 2;
constexpr DBIResult kNoIndex = 0x2A0E;
constexpr int kTiebreakWords = 6 * 16 + 1; // six words a field, at most 16 fields

} // namespace

// The WHERE conditions of a reading and their bound values, in the order the builder writes
// the markers.
struct KeyRangeServerSource::Conditions {
    // The longest sql list takes 17 words: 1 for WHERE, 4 each for the start key, the low and the
    // high bound, 1 for AND, 2 for the filters and 1 for the end mark. Sql and Bind do not check
    // for room, so count again when adding a condition.
    OpWord sql[40];
    OpWord bind[40];
    int sqlCount = 0, bindCount = 0;
    void Sql(std::initializer_list<OpWord> words) {
        for (OpWord w : words) sql[sqlCount++] = w;
    }
    void Bind(std::initializer_list<OpWord> words) {
        for (OpWord w : words) bind[bindCount++] = w;
    }
    void End() {
        sql[sqlCount] = kSqlEnd;
        bind[bindCount] = kBindEnd;
    }
};

KeyRangeServerSource::KeyRangeServerSource(DbObj* db, TableDesc* table, std::uint16_t recordSize)
    : db_(db), table_(table), recordSize_(recordSize), maxRows_(Fields(db)->maxRows),
      filters_(table) {}

// On success the caller owns the source and gives it back through Release; on failure *out stays
// null and what was built is released here. The object is made by placement new in _OsMalloc
// memory, so it must not be deleted in the usual way.
DBIResult KeyRangeServerSource::Create(KeyRangeServerSource** out, DbObj* db, TableDesc* table,
                                       const char* indexName) {
    *out = nullptr;
    std::uint16_t size = 0;
    if (DBIResult rc = GetRecordSize(&size, table)) return rc;
    void* block = _OsMalloc(sizeof(KeyRangeServerSource));
    if (!block) return DBIERR_NOMEMORY;
    auto* s = new (block) KeyRangeServerSource(db, table, size);
    // One zeroed block holds two records: row_ for the ordered reading and, size bytes further,
    // scratch_ for lookups. With a 120-byte record scratch_ is row_ + 120, and only row_ is freed.
    s->row_ = static_cast<std::uint8_t*>(_OsCalloc(2, size));
    DBIResult rc = s->row_ ? s->ChooseIndex(indexName) : DBIERR_NOMEMORY;
    if (rc) {
        s->Release();
        return rc;
    }
    s->scratch_ = s->row_ + size;
    *out = s;
    return DBIERR_NONE;
}

// A null or empty name takes the table's preferred key, which must have at least one field. The
// name is kept rather than the descriptor, because the table may replace its index array; Index
// finds the descriptor again. On failure the former name stays.
DBIResult KeyRangeServerSource::ChooseIndex(const char* name) {
    IDXDesc* index = nullptr;
    std::uint16_t number = 0;
    if (name && *name) {
        if (FindTableIndex(&index, &number, false, name, table_)) return kNoIndex;
    } else {
        std::int32_t real = 0;
        if (GetPreferredKey(&index, &real, table_) || !index || !index->fieldCount) return kNoIndex;
    }
    std::memcpy(indexName_, index->name, sizeof indexName_);
    indexArray_ = nullptr;
    return DBIERR_NONE;
}

const IDXDesc* KeyRangeServerSource::Index() const {
    // The place found last holds while the table keeps that array and the name is still there.
    const TableDesc* t = table_;
    if (indexArray_ && t->indexState == 1 && t->indexes == indexArray_ &&
        indexSlot_ < t->totalIndexCount &&
        std::strcmp(t->indexes[indexSlot_].name, indexName_) == 0)
        return &t->indexes[indexSlot_];
    IDXDesc* index = nullptr;
    std::uint16_t number = 0;
    FindTableIndex(&index, &number, true, indexName_, table_);
    if (index) {
        indexArray_ = table_->indexes;
        // FindTableIndex counts from 1 and the slot from 0, so number 3 is indexes[2].
        indexSlot_ = static_cast<std::uint16_t>(number - 1);
    }
    return index;
}

// The sign gives the order of a against b. The result is also 0 when the index can no longer be
// found, so a caller that must tell this from equal keys calls Index first, as WriteConditions
// does.
std::int32_t KeyRangeServerSource::CompareKeys(const void* a, const void* b, std::uint16_t partial,
                                               std::uint16_t count) const {
    std::int32_t result = 0;
    if (const IDXDesc* index = Index())
        CompareKeyFields(&result, a, b, index, partial, count, table_);
    return result;
}

// Clearing direction_ and hasCurrent_ makes the next Position open anew. Without a statement only
// this state is cleared, so Open can call it unconditionally.
void KeyRangeServerSource::CloseStatement() {
    hasCurrent_ = false;
    direction_ = 0;
    if (!statement_) return;
    statement_->EndStatement(false);
    statement_->Release();
    statement_ = nullptr;
}

DBIResult KeyRangeServerSource::WriteConditions(Conditions* c, int direction,
                                                const void* fromKey) const {
    const IDXDesc* index = Index();
    if (!index) return kNoIndex;
    const OpWord name = Arg(indexName_);
    const OpWord idx = Arg(index);
    const bool filters = filters_.HasFilters(2);
    if (fromKey || HasRange() || filters) c->Sql({kSqlWhere});
    if (fromKey) {
        // This is the strict form, the one an exclusive bound uses, so the reading starts past the
        // index key of fromKey and does not deliver that row again.
        c->Sql({direction > 0 ? kSqlAfterKey : kSqlBeforeKey, Arg(fromKey), name, 0});
        c->Bind({kBindKeyRange, idx, Arg(fromKey), 0});
    }
    // A partial last field takes part, padded or cut by the cursor.
    auto fields = [](const Bound& b) { return static_cast<OpWord>(b.count + (b.partial ? 1 : 0)); };
    // Two inclusive bounds on the same whole fields with equal keys become one equality: low 7 and
    // high 7 on one field give a single condition and a single bound key instead of two.
    if (low_.key && high_.key && fields(low_) == fields(high_) && !low_.partial && !high_.partial &&
        low_.inclusive && high_.inclusive && CompareKeys(low_.key, high_.key, 0, low_.count) == 0) {
        c->Sql({kSqlKeyEquals, Arg(low_.key), name, fields(low_)});
        c->Bind({kBindKey, idx, Arg(low_.key), fields(low_)});
    } else {
        if (low_.key) {
            c->Sql({low_.inclusive ? kSqlAfterKeyIncl : kSqlAfterKey, Arg(low_.key), name,
                    fields(low_)});
            c->Bind({kBindKeyRange, idx, Arg(low_.key), fields(low_)});
        }
        if (high_.key) {
            c->Sql({high_.inclusive ? kSqlBeforeKeyIncl : kSqlBeforeKey, Arg(high_.key), name,
                    fields(high_)});
            c->Bind({kBindKeyRange, idx, Arg(high_.key), fields(high_)});
        }
    }
    if (filters) {
        // AND is needed only behind a key condition; with filters alone the text goes from WHERE
        // straight to them.
        if (fromKey || HasRange()) c->Sql({kSqlAnd});
        c->Sql({kSqlFilters, Arg(&filters_)});
        c->Bind({kBindFilters, Arg(&filters_)});
    }
    c->End();
    return DBIERR_NONE;
}

// "field ASC" (DESC) for each field of the record-address key that the ordering index lacks,
// the first after the lead text and the others after ", ", so that the server gives rows of
// equal keys one order (without a unique key, its own).
void KeyRangeServerSource::WriteTiebreak(OpWord* words, int direction, const char* lead) const {
    int n = 0;
    const IDXDesc* index = Index();
    IDXDesc* address = nullptr;
    GetRecordAddressIndex(&address, table_);
    // For a unique index the list stays empty. Otherwise, with an index on field 3 and an address
    // key on fields 1 and 3, only field 1 is added.
    if (index && address && !index->unique)
        for (std::uint16_t k = 0; k < address->fieldCount && n < kTiebreakWords - 6; ++k) {
            std::uint16_t field = 0;
            if (GetHiddenFieldSource(&field, address->keyFields[k], table_)) continue;
            bool ordered = false;
            for (std::uint16_t i = 0; i < index->fieldCount; ++i)
                ordered |= index->keyFields[i] == field;
            if (ordered) continue;
            for (OpWord w :
                 {static_cast<OpWord>(kSqlText), Arg(n ? ", " : lead),
                  static_cast<OpWord>(kSqlFieldName), static_cast<OpWord>(field),
                  static_cast<OpWord>(kSqlText), Arg(direction > 0 ? " ASC " : " DESC ")})
                words[n++] = w;
        }
    words[n] = kSqlEnd;
}

// No row is read until ReadNext. The condition and tiebreak lists are locals passed by address, so
// they must outlive the BuildSql and ExecSql calls. A range known to be empty is answered without
// asking the server.
DBIResult KeyRangeServerSource::Open(int direction, const void* fromKey) {
    CloseStatement();
    if (empty_) return direction > 0 ? DBIERR_EOF : DBIERR_BOF;
    Conditions c;
    if (DBIResult rc = WriteConditions(&c, direction, fromKey)) return rc;
    OpWord tiebreak[kTiebreakWords];
    WriteTiebreak(tiebreak, direction, ", ");
    char* text = nullptr;
    if (DBIResult rc = BuildSql(db_, table_, &text,
                                {kSqlSelect, kSqlAllColumns, kSqlFrom, kSqlTableName, kSqlIndexHint,
                                 Arg(indexName_), kSqlList, Arg(c.sql),
                                 direction > 0 ? kSqlOrderAsc : kSqlOrderDesc, Arg(indexName_),
                                 kSqlList, Arg(tiebreak)}))
        return rc;
    DBIResult rc =
        ExecSql(db_, kEventRead, 0, kTypeOrdered, text,
                {kBindTable, Arg(table_), kBindSetTable, Arg(table_), kBindList, Arg(c.bind),
                 kBindListener, Arg(listener_), kBindExecute, kBindHandOut, Arg(&statement_)});
    _OsFree(text);
    if (!rc) rc = StartFetching(statement_, maxRows_, row_);
    if (rc) {
        CloseStatement();
        return rc;
    }
    direction_ = direction;
    if (fromKey) {
        // The start row counts as current although it was not fetched, so a second Position with
        // the same key finds the statement in place. The copy must come before the first Fetch,
        // which overwrites row_.
        std::memcpy(row_, fromKey, recordSize_);
        hasCurrent_ = true;
    }
    return DBIERR_NONE;
}

// A statement is reused only in its own direction and from where it stands. With a row, the
// current one must match it in all recordSize_ bytes; with null, which asks for the start, nothing
// may have been read yet.
bool KeyRangeServerSource::Continues(int direction, const void* row) const {
    return statement_ && direction_ == direction &&
           (row ? hasCurrent_ && std::memcmp(row, row_, recordSize_) == 0 : !hasCurrent_);
}

DBIResult KeyRangeServerSource::Position(int direction, const void* fromKey) {
    if (Continues(direction, fromKey)) return DBIERR_NONE;
    // Here a positive direction means forward, while CheckRange takes 1 for forward and 0 for
    // backward. A key already past the range in that direction ends the reading without a query.
    if (DBIResult rc = CheckRange(direction > 0 ? 1 : 0, fromKey)) {
        CloseStatement();
        return rc;
    }
    return Open(direction, fromKey);
}

DBIResult KeyRangeServerSource::ReadNext(std::uint32_t mode, void* buffer) {
    // Taken before anything else because CloseStatement sets direction_ to 0, after which a
    // backward reading could not be told from a forward one.
    const DBIResult end = direction_ < 0 ? DBIERR_BOF : DBIERR_EOF;
    if (!statement_) return end;
    for (;;) {
        // Bytes that a fetch does not write are then zero, so the whole-record comparison in
        // Continues meets no remains of the previous row.
        std::memset(row_, 0, recordSize_);
        DBIResult rc = statement_->Fetch(nullptr);
        if (!rc) rc = filters_.TestFirstStage(row_);
        if (!rc) rc = filters_.TestSecondStage(mode, row_);
        // Rows refused by a filter are skipped here, so one call may fetch several: if the first 3
        // fail, the 4th is returned.
        if (rc == DBIERR_RECNOTFOUND) continue;
        if (rc) {
            CloseStatement();
            // Reaching the row limit looks to the caller like the end of the range.
            return rc == DBIERR_EOF || rc == DBIERR_ROWLIMIT ? end : rc;
        }
        hasCurrent_ = true;
        if (buffer) std::memcpy(buffer, row_, recordSize_);
        return DBIERR_NONE;
    }
}

// The statement for the key's shape: the kept one when it was written for the same NULL key
// fields and filters, else a new one in its place.
DBIResult KeyRangeServerSource::PrepareLookup(const IDXDesc* index, const void* key) {
    // A NULL field needs other SQL text, since = matches no NULL. The key's values are bound anew
    // at each run, so key (5, 8) can reuse the statement written for (5, 7), but (5, NULL) cannot.
    std::uint16_t nulls = 0;
    if (DBIResult rc = KeyNullBits(&nulls, index, key, table_)) return rc;
    const std::uint32_t version = filters_.Version();
    if (lookup_.statement && lookup_.nulls == nulls && lookup_.filters == version)
        return DBIERR_NONE;
    DropLookup();
    OpWord order[kTiebreakWords];
    WriteTiebreak(order, 1, " ORDER BY ");
    // A key with no filter to join: the filters' place takes an empty list.
    const OpWord none[] = {kSqlEnd};
    const OpWord withFilters[] = {kSqlAnd, kSqlFilters, Arg(&filters_), kSqlEnd};
    char* text = nullptr;
    DBIResult rc =
        BuildSql(db_, table_, &text,
                 {kSqlSelect, kSqlAllColumns, kSqlFrom, kSqlTableName, kSqlWhere, kSqlKeyEquals,
                  Arg(key), Arg(indexName_), 0, kSqlList,
                  Arg(filters_.HasFilters(2) ? withFilters : none), kSqlList, Arg(order)});
    if (rc) return rc;
    QXStmt* st = nullptr;
    rc = PrepareSql(&st, db_, kEventRead, kTypeSingleRow, text);
    _OsFree(text);
    if (!rc) rc = st->SetTable(table_);
    if (rc) {
        if (st) st->Release();
        return rc;
    }
    // Set only when everything has succeeded. After a failure in building or preparing, lookup_
    // stays empty and the next call prepares again.
    lookup_ = Lookup{st, nulls, version};
    return DBIERR_NONE;
}

void KeyRangeServerSource::DropLookup() {
    if (lookup_.statement) lookup_.statement->Release();
    lookup_ = Lookup{};
}

// Hands the callback each row with this index key that passes the first filter stage; the range
// bounds take no part. Rows go through scratch_, which the next row overwrites, so a callback that
// wants to keep one must copy it.
DBIResult KeyRangeServerSource::ReadByKey(const void* key, RowCallback callback, void* context) {
    const IDXDesc* index = Index();
    if (!index) return kNoIndex;
    if (DBIResult rc = PrepareLookup(index, key)) return rc;
    QXStmt* st = lookup_.statement;
    const bool filters = filters_.HasFilters(2);
    DBIResult rc =
        RerunSql(st, kEventRead,
                 {kBindTable, Arg(table_), kBindKey, Arg(index), Arg(key), 0, kBindFilters,
                  Arg(filters ? &filters_ : nullptr), kBindListener, Arg(listener_), kBindExecute});
    const bool ran = rc == DBIERR_NONE;
    if (ran) rc = StartFetching(st, maxRows_, scratch_);
    std::int32_t rows = 0;
    while (!rc) {
        std::memset(scratch_, 0, recordSize_);
        rc = st->Fetch(nullptr);
        if (!rc) rc = filters_.TestFirstStage(scratch_);
        if (rc == DBIERR_RECNOTFOUND) {
            rc = DBIERR_NONE;
            continue;
        }
        // A nonzero code from the callback stops the loop and its row is not counted. The code is
        // returned to the caller, except that EOF and ROWLIMIT are taken as a normal end.
        if (!rc) rc = callback(context, scratch_);
        if (!rc) ++rows;
    }
    const bool ended = rc == DBIERR_EOF || rc == DBIERR_ROWLIMIT;
    if (ran) st->EndStatement(!ended);
    // Kept for the next key with its results dropped; a statement that failed is not kept.
    if (ended)
        st->Reset();
    else
        DropLookup();
    if (!ended) return rc;
    // A lookup that delivered no row reports a missing key, not the end of the data.
    return rows ? DBIERR_NONE : DBIERR_KEYORRECDELETED;
}

DBIResult KeyRangeServerSource::CountRows(std::int32_t* count) {
    Conditions c;
    // The direction is only looked at together with a start key, so 0 has no effect here. The
    // count uses a statement of its own and leaves statement_ and row_ as they are.
    if (DBIResult rc = WriteConditions(&c, 0, nullptr)) return rc;
    char* text = nullptr;
    if (DBIResult rc =
            BuildSql(db_, table_, &text,
                     {kSqlSelect, kSqlCountAll, kSqlFrom, kSqlTableName, kSqlList, Arg(c.sql)}))
        return rc;
    const DBIResult rc = CountOnServer(count, db_, table_, text, c.bind);
    _OsFree(text);
    return rc;
}

DBIResult KeyRangeServerSource::SwitchIndex(const char* name) {
    const KeyBound open{0, 0, nullptr, false};
    CloseStatement();
    DropLookup();
    // The bounds were made for the fields of the old index, so they go before the new one is
    // chosen, and stay gone even if the name is not found. With null keys nothing is allocated, so
    // SetRange cannot fail here.
    SetRange(open, open);
    return ChooseIndex(name);
}

// given.key must point to a whole record of recordSize_ bytes. The copy is made before the old key
// is freed, so a failed allocation leaves the bound as it was.
DBIResult KeyRangeServerSource::StoreBound(Bound* bound, const KeyBound& given) {
    void* copy = nullptr;
    if (given.key) {
        copy = _OsMalloc(recordSize_);
        if (!copy) return DBIERR_NOMEMORY;
        std::memcpy(copy, given.key, recordSize_);
    }
    _OsFree(bound->key);
    *bound = Bound{given.count, given.partial, copy, given.inclusive};
    return DBIERR_NONE;
}

DBIResult KeyRangeServerSource::SetRange(const KeyBound& low, const KeyBound& high) {
    CloseStatement();
    if (DBIResult rc = StoreBound(&low_, low)) return rc;
    if (DBIResult rc = StoreBound(&high_, high)) return rc;
    empty_ = false;
    if (low_.key && high_.key) {
        // Only the leading fields that both bounds have are compared: counts 2 and 3 compare 2
        // fields. A partial length counts only when both bounds have one after the same number of
        // fields, and then the shorter is used: 3 and 5 give 3.
        const std::uint16_t count = low_.count < high_.count ? low_.count : high_.count;
        const std::uint16_t partial =
            low_.count == high_.count && low_.partial && high_.partial
                ? (low_.partial < high_.partial ? low_.partial : high_.partial)
                : 0;
        const std::int32_t order = CompareKeys(low_.key, high_.key, partial, count);
        empty_ = order > 0 || (order == 0 && (!low_.inclusive || !high_.inclusive));
    }
    return DBIERR_NONE;
}

// Keys are compared as whole records, so a difference outside the index fields also makes the
// range a different one. Two open ends match if their other values do.
bool KeyRangeServerSource::SameRange(const KeyBound& low, const KeyBound& high) const {
    auto same = [&](const Bound& mine, const KeyBound& given) {
        if (mine.count != given.count || mine.partial != given.partial ||
            mine.inclusive != given.inclusive || !mine.key != !given.key)
            return false;
        return !mine.key || std::memcmp(mine.key, given.key, recordSize_) == 0;
    };
    return same(low_, low) && same(high_, high);
}

std::int32_t KeyRangeServerSource::CompareBound(const void* key, const Bound& bound) const {
    return CompareKeys(key, bound.key, bound.partial, bound.count);
}

// Direction 0 tests only the low bound, 1 only the high one, and another value both. Going
// forward, a key below the low bound is accepted, since the statement's own conditions skip ahead
// to the range. With an exclusive high bound of 10, key 10 gives EOF and key 9 passes.
DBIResult KeyRangeServerSource::CheckRange(int direction, const void* key) const {
    if (empty_) return direction == 0 ? DBIERR_BOF : direction == 1 ? DBIERR_EOF : DBIERR_NOCURRREC;
    if (!key) return DBIERR_NONE;
    if (direction != 1 && low_.key) {
        const std::int32_t order = CompareBound(key, low_);
        if (order < 0 || (order == 0 && !low_.inclusive)) return DBIERR_BOF;
    }
    if (direction != 0 && high_.key) {
        const std::int32_t order = CompareBound(key, high_);
        if (order > 0 || (order == 0 && !high_.inclusive)) return DBIERR_EOF;
    }
    return DBIERR_NONE;
}

// The key pointers are lent, not copied: they point to this source's own bounds and hold only
// until the next SetRange or Release.
void KeyRangeServerSource::RowInfo(RowInformation* info) const {
    *info = RowInformation{};
    info->positionClass = 2;
    info->statementState = statement_ ? (direction_ > 0 ? 3u : 2u) : kStatementClosed;
    info->lowCount = low_.count;
    info->lowLength = low_.partial;
    info->lowKey = low_.key;
    info->lowInclusive = low_.inclusive;
    info->highCount = high_.count;
    info->highLength = high_.partial;
    info->highKey = high_.key;
    info->highInclusive = high_.inclusive;
}

// The copy gets the index, range, filters and row limit but not the position: it has no statement
// until it is positioned itself. The caller must release it.
DBIResult KeyRangeServerSource::Share(KeyRangeServerSource** copy) const {
    KeyRangeServerSource* s = nullptr;
    if (DBIResult rc = Create(&s, db_, table_, indexName_)) return rc;
    DBIResult rc = s->SetRange({low_.count, low_.partial, low_.key, low_.inclusive},
                               {high_.count, high_.partial, high_.key, high_.inclusive});
    if (!rc) rc = s->filters_.CopyFrom(filters_);
    if (!rc) rc = s->SetMaxRows(maxRows_);
    if (rc) {
        s->Release();
        return rc;
    }
    *copy = s;
    return DBIERR_NONE;
}

DBIResult KeyRangeServerSource::SetMaxRows(std::int32_t rows) {
    return SetSourceMaxRows(&maxRows_, rows, db_, statement_);
}

// Needed in place of delete, because the memory came from _OsMalloc: the destructor is run by hand
// and the block freed after it. scratch_ lies in the block of row_ and goes with it.
void KeyRangeServerSource::Release() {
    CloseStatement();
    DropLookup();
    _OsFree(low_.key);
    _OsFree(high_.key);
    _OsFree(row_);
    this->~KeyRangeServerSource();
    _OsFree(this);
}

} // namespace sqldrv
