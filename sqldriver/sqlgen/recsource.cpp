/*
 * Moves a cursor through a server table by row number and chooses between this way of reading and
 * the index-ordered one. The row-numbered source pairs a small state with a position block, and
 * asks its server row source for a row when one is read or the cursor moves. The server source may
 * serve several cursors, so the operations that change filters or need rows read anew first build
 * a private one and then swap it in. The free functions below it open a source, replace it when
 * another index needs the other kind, and build block reads, row counts and bookmarks from the
 * source's virtual methods alone.
 */
#include "recsource.h"

#include <cstring>
#include <new>

#include "blobxfer.h"
#include "descriptors.h"
#include "drvcodes.h"
#include "filterlist.h"
#include "keys.h"
#include "statement.h"
#include "tabledesc.h"

namespace sqldrv {
namespace {

// The kinds that SourceKindForIndex reports. Zero is neither of them: OpenTableSource takes it as
// a request to look the kind up.
constexpr std::int32_t kRowNumbered = 1;
constexpr std::int32_t kIndexOrdered = 2;
constexpr DBIResult kNotShared = 0x2A0E; // a server source that reads its rows once

#pragma pack(push, 1)
// The position data of a row-numbered source; the record follows.
struct RowPosition {
    // GetPosition writes this flag from the state, and SetPosition reads it back to decide whether
    // the bytes after the header are a row to restore.
    std::uint32_t held; // the record is the current row
    std::int32_t row;
};
#pragma pack(pop)

// Which part of the position block counts depends on state_: nothing at either end, the row number
// on a server row, the record on a held row, and an error code in the record's first bytes on a
// gap. The object lives in _OsMalloc memory, so it has to be ended through Destroy.
class RowRecordSource final : public RecordSource {
public:
    RowRecordSource(DbObj* db, TableDesc* table, ServerRowSource* server,
                    std::uint32_t unidirectional, std::uint32_t openMode, std::uint16_t recordSize)
        : db_(db), table_(table), server_(server), unidirectional_(unidirectional),
          openMode_(openMode), recordSize_(recordSize) {}

    // Works on an unsigned step count and puts the request's sign back at the end. From either end
    // the server source gets no start row; from a row or a gap it counts from the stored row
    // number.
    DBIResult Move(std::int32_t* count) override {
        const std::int32_t n = *count;
        if (n == 0) return CheckCurrent();
        std::int32_t steps = n < 0 ? -n : n;
        DBIResult rc = DBIERR_NONE;
        bool moved = true;
        switch (state_) {
        case kAtStart:
            rc = n < 0 ? DBIERR_BOF : server_->MoveForward(&steps, nullptr);
            break;
        case kAtEnd:
            rc = n > 0 ? DBIERR_EOF : server_->MoveBackward(&steps, nullptr);
            break;
        case kOnHeldRow:
        case kOnServerRow:
            rc = MoveFromRow(n, &steps);
            break;
        case kOnGap:
            // The row after the gap is current already.
            if (n == 1) {
                moved = false;
                break;
            }
            // The first step out of a gap lands on the stored row itself, so the server is asked
            // for one step fewer and the count is corrected afterwards. With stored row 10 and n =
            // 3, the server moves 2 rows, to row 12, and 3 is reported. Backward moves need no
            // correction, because the row before the gap is one step back from the stored row.
            if (n > 1) --steps;
            rc = MoveFromRow(n, &steps);
            if (n > 1 && !rc) ++steps;
            break;
        default:
            *count = 0;
            return DBIERR_NONE;
        }
        *count = n < 0 ? -steps : steps;
        if (!rc) {
            state_ = kOnServerRow;
            Position()->held = 0;
            // The number is taken over right after the move, since later reads name their row by
            // it. A step of one out of a gap skips this, as the stored number is already right.
            if (moved) server_->CurrentPosition(&Position()->row);
            return DBIERR_NONE;
        }
        // This code is turned into end of file and leaves the state as it was, unlike the failures
        // below.
        if (rc == DBIERR_NOCURRREC) return DBIERR_EOF;
        // Any other failure leaves the cursor at an end: the start for BOF or a failed backward
        // move, the end for EOF or a failed forward move.
        state_ = rc == DBIERR_BOF || (n < 0 && rc != DBIERR_EOF) ? kAtStart : kAtEnd;
        return rc;
    }

    // The kinds for start, end and position data have the same values as the states GetPosition
    // reports, so a saved state can be passed straight back as the kind.
    DBIResult SetPosition(const void* data, std::uint32_t kind) override {
        switch (kind) {
        case kPositionStart:
        case kPositionEnd:
            return GoToEnd(kind);
        case kPositionRecord:
        case 8:
            std::memcpy(Record(), data, recordSize_);
            Position()->held = 1;
            state_ = kOnHeldRow;
            return DBIERR_NONE;
        case kPositionData:
        case 5: {
            RowPosition from;
            // Copied out rather than read through a cast pointer, because bookmark bytes come
            // without any promise of alignment.
            std::memcpy(&from, data, sizeof from);
            Position()->row = from.row;
            Position()->held = from.held;
            if (from.held) {
                std::memcpy(Record(), static_cast<const std::uint8_t*>(data) + sizeof from,
                            recordSize_);
                state_ = kOnHeldRow;
            } else {
                state_ = kind;
            }
            return DBIERR_NONE;
        }
        case kPositionGap:
            // A gap can be made only from a server row. The row number stays, as Move counts from
            // it, while the error code overwrites the start of the record.
            if (state_ == kOnServerRow) {
                state_ = kOnGap;
                SetGapCode(DBIERR_NOCURRREC);
            }
            return DBIERR_NONE;
        case 9:
            state_ = kOnServerRow;
            return DBIERR_NONE;
        default:
            return DBIERR_NONE;
        }
    }

    // The row number is valid only after both calls succeed, so a failure of either sends the
    // source to its start rather than leaving it on a stale number. The record may lie in this
    // source's own position block, as it does in SetFilterActive, because only the header is
    // written here.
    DBIResult GoToRecord(const void* record) override {
        DBIResult rc = server_->FindRecord(record);
        if (!rc) rc = server_->CurrentPosition(&Position()->row);
        Position()->held = 0;
        state_ = rc ? kAtStart : kOnServerRow;
        return rc;
    }

    DBIResult GoToEnd(std::uint32_t end) override {
        state_ = end;
        return DBIERR_NONE;
    }

    DBIResult CountRecords(std::int32_t* count, bool) override {
        if (DBIResult rc = server_->CountRows(count)) return rc;
        // With no rows there is nothing to stand on, so a stored row number is given up too.
        if (*count == 0) state_ = kAtStart;
        return DBIERR_NONE;
    }

    DBIResult ReadCurrent(FieldMap* map, std::uint32_t, void* buffer) override {
        // A server row goes straight into the buffer: the position of a server row is its
        // number alone, the position record is not needed for it.
        if (state_ == kOnServerRow && buffer && !map)
            return server_->ReadAtPosition(buffer, Position()->row);
        const DBIResult rc = CheckCurrent();
        if (rc || !buffer) return rc;
        // The check has read a server row into the position record already.
        if (map) return CopyRecordFields(buffer, Record(), 1, 0, map);
        std::memcpy(buffer, Record(), recordSize_);
        return DBIERR_NONE;
    }

    // On a server row this does more than test: it reads the row into the position block.
    // SwitchIndex and SetFilterActive depend on that when they use Record() after a successful
    // check.
    DBIResult CheckCurrent() override {
        switch (state_) {
        case kAtStart:
            return DBIERR_BOF;
        case kAtEnd:
            return DBIERR_EOF;
        case kOnHeldRow:
            return DBIERR_NONE;
        case kOnServerRow:
            return server_->ReadAtPosition(Record(), Position()->row);
        case kOnGap: {
            DBIResult code;
            std::memcpy(&code, Record(), sizeof code);
            return code;
        }
        default:
            return DBIERR_NOCURRREC;
        }
    }

    std::uint16_t PositionSize() const override {
        return static_cast<std::uint16_t>(recordSize_ + sizeof(RowPosition));
    }

    // ReadCurrent may have read a server row past the position block, so the record bytes are good
    // only on a held row, and the flag set here says so. Held rows and gaps are both reported as
    // kOnServerRow, which SetPosition takes as position data.
    void GetPosition(const void** data, std::uint32_t* state) override {
        Position()->held = state_ == kOnHeldRow;
        *data = position_;
        *state = state_ == kOnHeldRow || state_ == kOnGap ? kOnServerRow : state_;
    }

    // The ends are settled by state alone, and only positions between them compare by row number.
    // Row 5 as A against row 9 as B gives -1. A null B stands for this source's own stored row.
    DBIResult ComparePositions(std::int32_t* result, const void* b, std::uint32_t stateB,
                               const void* a, std::uint32_t stateA) override {
        if (stateB == 0) stateB = state_;
        if (stateA == kAtStart)
            *result = stateB == kAtStart ? 0 : -1;
        else if (stateA == kAtEnd)
            *result = stateB == kAtEnd ? 0 : 1;
        else if (stateB == kAtStart)
            *result = 1;
        else if (stateB == kAtEnd)
            *result = -1;
        else if (stateA == kOnHeldRow)
            *result = 0;
        else
            *result = Compare(RowOf(a), b ? RowOf(b) : Position()->row);
        return DBIERR_NONE;
    }

    DBIResult CurrentIndex(char* name) override {
        name[0] = '\0';
        return DBIERR_NONE;
    }

    // Rows come by number here, with no key to compare or limit by, so this and SetKeyRange
    // refuse.
    DBIResult CompareKeys(std::int32_t*, const void*, const void*, std::uint16_t,
                          std::uint16_t) override {
        return DBIERR_INDEXFAILED;
    }
    DBIResult SwitchIndex(RecordSource** next, bool keep, const char* name) override;
    DBIResult SetKeyRange(const KeyBound&, const KeyBound&) override { return DBIERR_INDEXFAILED; }

    DBIResult RowsAround(std::int32_t* ahead, std::int32_t* behind) override {
        return CountRowsAround(this, ahead, behind);
    }

    DBIResult RowInfo(RowInformation* info) override {
        if (DBIResult rc = server_->RowInfo(info)) return rc;
        // Set after the server source has filled the structure, so that these two values are the
        // ones that remain.
        info->sourceKind = kRowNumbered;
        info->unidirectional = unidirectional_;
        return DBIERR_NONE;
    }

    // A server source of its own reads the rows anew (one shared with a copied cursor stays
    // with that cursor), with the same filters and row limit.
    DBIResult Refresh() override {
        if (DBIResult rc = Replace()) return rc;
        return GoToEnd(kAtStart);
    }

    DBIResult Copy(RecordSource** copy) override;
    std::uint32_t OpenMode() const override { return openMode_; }

    DBIResult AddFilter(std::uint32_t* handle, void* function, const void* expression,
                        bool canAbort, std::uint16_t priority, std::uint32_t clientData) override {
        // Row numbers stay valid: the private rows come from the same SELECT and filters.
        if (server_->IsShared())
            if (DBIResult rc = Replace()) return rc;
        return server_->Filters()->AddFilter(handle, function, expression, false, canAbort,
                                             priority, clientData);
    }
    DBIResult DropFilter(std::uint32_t handle) override {
        return server_->Filters()->DropFilter(handle);
    }
    DBIResult SetFilterActive(bool active, std::uint32_t handle) override;
    SQLFilterList* Filters() override { return server_->Filters(); }

    DBIResult SetMaxRows(std::int32_t rows) override { return server_->SetMaxRows(rows); }
    std::int32_t MaxRows() const override { return server_->MaxRows(); }

    // Gives up this source's one use of the server source; a copied cursor sharing it keeps its
    // own. The destructor is called by hand because the object was built by placement new, and
    // nothing may touch the object after the last _OsFree.
    void Destroy() override {
        if (server_) server_->Release();
        _OsFree(position_);
        EndBlobs();
        this->~RowRecordSource();
        _OsFree(this);
    }

    // The steps build on each other: Listener() finds nothing until StartBlobs has made the
    // transfer. On failure the caller must call Destroy, which frees whatever was made.
    DBIResult Start() {
        position_ = static_cast<std::uint8_t*>(_OsCalloc(1, PositionSize()));
        if (!position_) return DBIERR_NOMEMORY;
        if (DBIResult rc = StartBlobs(table_, db_)) return rc;
        if (FetchListener* listener = Listener()) server_->SetListener(listener);
        return DBIERR_NONE;
    }

    // The listener of this source's statements: rows that bring their BLOB values are read for
    // this source's transfer alone (its server source is never shared).
    FetchListener* Listener() const { return Blobs() ? Blobs()->Listener() : nullptr; }

    // A server source of this source's own over the same table, with a copy of the filters.
    DBIResult FreshServer(ServerRowSource** fresh) const {
        if (DBIResult rc = CreateTableRowSource(fresh, db_, table_, openMode_)) return rc;
        // A half-made source is released here and the pointer cleared, so the caller has nothing
        // to clean up after an error.
        if (DBIResult rc = (*fresh)->Filters()->CopyFrom(*server_->Filters())) {
            (*fresh)->Release();
            *fresh = nullptr;
            return rc;
        }
        (*fresh)->SetMaxRows(server_->MaxRows());
        if (FetchListener* listener = Listener()) (*fresh)->SetListener(listener);
        return DBIERR_NONE;
    }

private:
    DbObj* db_;
    TableDesc* table_;
    // One use of it belongs to this source; Copy may hand another use to a second cursor.
    ServerRowSource* server_;
    std::uint32_t unidirectional_;
    std::uint32_t openMode_;
    std::uint16_t recordSize_;
    std::uint32_t state_ = kAtStart;
    std::uint8_t* position_ = nullptr; // RowPosition, then one record

    RowPosition* Position() const { return reinterpret_cast<RowPosition*>(position_); }
    std::uint8_t* Record() const { return position_ + sizeof(RowPosition); }
    void SetGapCode(DBIResult code) { std::memcpy(Record(), &code, sizeof code); }
    static std::int32_t RowOf(const void* data) {
        RowPosition p;
        std::memcpy(&p, data, sizeof p);
        return p.row;
    }
    static std::int32_t Compare(std::int32_t a, std::int32_t b) { return a < b ? -1 : a > b; }

    // The new server source is complete before the old one is released, so a failure leaves this
    // source working as before. The state and row number are not touched; callers whose row
    // numbers may no longer fit must reposition.
    DBIResult Replace() {
        ServerRowSource* fresh = nullptr;
        if (DBIResult rc = FreshServer(&fresh)) return rc;
        server_->Release();
        server_ = fresh;
        return DBIERR_NONE;
    }

    // The start row is passed explicitly, so the move depends on this cursor's own position and
    // not on where the server source was last read.
    DBIResult MoveFromRow(std::int32_t n, std::int32_t* steps) {
        const std::int32_t from = Position()->row;
        return n > 0 ? server_->MoveForward(steps, &from) : server_->MoveBackward(steps, &from);
    }
};

// Constructs a row-numbered source over a server source it takes; the server source is
// released when construction fails.
DBIResult MakeRowRecordSource(RecordSource** out, DbObj* db, TableDesc* table,
                              ServerRowSource* server, std::uint32_t unidirectional,
                              std::uint32_t openMode) {
    std::uint16_t size = 0;
    DBIResult rc = GetRecordSize(&size, table);
    void* block = rc ? nullptr : _OsMalloc(sizeof(RowRecordSource));
    if (!rc && !block) rc = DBIERR_NOMEMORY;
    if (rc) {
        server->Release();
        return rc;
    }
    auto* s = new (block) RowRecordSource(db, table, server, unidirectional, openMode, size);
    // From here on the object owns the server source, so Destroy alone releases it. Releasing it
    // here as well would give up one use too many.
    if (DBIResult start = s->Start()) {
        s->Destroy();
        return start;
    }
    *out = s;
    return DBIERR_NONE;
}

DBIResult RowRecordSource::SetFilterActive(bool active, std::uint32_t handle) {
    // The check also loads the current row into the position block, from where it is searched for
    // again after the filters change.
    const bool onRow = CheckCurrent() == DBIERR_NONE;
    // The filters change on a copy read anew, so that a failure or no change leaves the source
    // as it was; the old one is kept by one more use meanwhile.
    ServerRowSource* old = server_->Share();
    if (!old) return kNotShared;
    // Replace gives up one use of the old server source, which the extra use taken above makes up
    // for. Starting from one use, sharing makes two and replacing leaves one, which is either put
    // back into server_ or released below.
    DBIResult rc = Replace();
    if (rc) {
        old->Release();
        return rc;
    }
    bool changed = false;
    // The caller's handle is looked up in the copied filter list, so this relies on copied filters
    // keeping their handles.
    rc = server_->Filters()->SetActiveByHandle(active, handle, &changed);
    if (rc || !changed) {
        server_->Release();
        server_ = old;
        return rc;
    }
    old->Release();
    // Other filters give other row numbers, so the row is looked up by its contents. A row that no
    // longer passes is no error: the source goes to its start and reports success.
    if (onRow) return GoToRecord(Record()) == DBIERR_NONE ? DBIERR_NONE : GoToEnd(kAtStart);
    if (state_ != kAtEnd) state_ = kAtStart;
    return DBIERR_NONE;
}

DBIResult RowRecordSource::SwitchIndex(RecordSource** next, bool keep, const char* name) {
    *next = this;
    if (!keep) {
        DBIResult rc = SwitchSourceClass(next, nullptr, name, kRowNumbered, this, table_, db_,
                                         unidirectional_, openMode_);
        // Only the pointer is compared, because after a change of kind this object has been
        // destroyed and its members must not be used. A source that stays in service still has to
        // go to its start.
        if (!rc && *next == this) rc = GoToEnd(kAtStart);
        return rc;
    }
    // Keeping the row needs a row to keep, so a source at an end or on a gap returns that code and
    // the index is not switched.
    if (DBIResult rc = CheckCurrent()) return rc;
    // The position record holds the current row now; the switch may free it.
    void* row = _OsMalloc(recordSize_);
    if (!row) return DBIERR_NOMEMORY;
    std::memcpy(row, Record(), recordSize_);
    const DBIResult rc = SwitchSourceClass(next, row, name, kRowNumbered, this, table_, db_,
                                           unidirectional_, openMode_);
    _OsFree(row);
    return rc;
}

DBIResult RowRecordSource::Copy(RecordSource** copy) {
    *copy = nullptr;
    ServerRowSource* server = nullptr;
    // Without a listener both cursors can use one server source. With one, the rows bring BLOB
    // values for a single transfer, so the copy gets a server source of its own, on which its
    // Start then sets the copy's listener if it has one.
    if (Listener()) {
        if (DBIResult rc = FreshServer(&server)) return rc;
    } else if (!(server = server_->Share())) {
        return kNotShared;
    }
    return MakeRowRecordSource(copy, db_, table_, server, unidirectional_, openMode_);
}

} // namespace

DBIResult OpenTableSource(RecordSource** source, TableDesc* table, DbObj* db,
                          std::uint32_t unidirectional, std::uint32_t openMode,
                          const char* indexName, std::int32_t kind) {
    *source = nullptr;
    if (kind == 0)
        if (DBIResult rc = DriverOf(db)->meta->SourceKindForIndex(&kind, indexName, table))
            return rc;
    if (kind == kIndexOrdered)
        return CreateIndexedRecordSource(source, table, db, unidirectional, openMode, indexName);
    // An unknown kind returns success with a null source, so callers must test the pointer too, as
    // SwitchSourceClass does.
    if (kind != kRowNumbered) return DBIERR_NONE;
    if (indexName && *indexName) return DBIERR_NOSUCHINDEX;
    ServerRowSource* server = nullptr;
    if (DBIResult rc = CreateTableRowSource(&server, db, table, openMode)) return rc;
    return MakeRowRecordSource(source, db, table, server, unidirectional, openMode);
}

DBIResult SwitchSourceClass(RecordSource** next, const void* row, const char* indexName,
                            std::int32_t currentKind, RecordSource* source, TableDesc* table,
                            DbObj* db, std::uint32_t unidirectional, std::uint32_t openMode) {
    *next = source;
    const char* name = indexName && *indexName ? indexName : nullptr;
    std::int32_t kind = 0;
    if (DBIResult rc = DriverOf(db)->meta->SourceKindForIndex(&kind, name, table)) return rc;
    if (kind == kRowNumbered && name) return DBIERR_NOSUCHINDEX;
    // The same kind leaves the source as it is, position included. Choosing another index within
    // that kind is left to the caller.
    if (kind == currentKind) return DBIERR_NONE;
    RecordSource* fresh = nullptr;
    // The replacement is opened before the old source is destroyed, so an error up to this point
    // leaves the caller with a usable source in *next.
    if (DBIResult rc = OpenTableSource(&fresh, table, db, unidirectional, openMode, name, kind))
        return rc;
    if (!fresh) return DBIERR_NOTSUPPORTED;
    fresh->SetMaxRows(source->MaxRows());
    // The row passed in must not point into the old source's memory, since it is searched for only
    // after this call.
    source->Destroy();
    *next = fresh;
    // The row kept is found again by its record-address key (or all its fields).
    if (row && fresh->GoToRecord(row) == DBIERR_NONE) return DBIERR_NONE;
    return fresh->GoToEnd(kAtStart);
}

DBIResult RecordSource::StartBlobs(TableDesc* table, DbObj* db) {
    std::int32_t hasBlobs = 0;
    if (DBIResult rc = TableHasBlobs(&hasBlobs, table)) return rc;
    // A table without BLOB fields keeps a null transfer, and so has no listener.
    return hasBlobs ? CreateBlobTransfer(&blobs_, table, db) : DBIERR_NONE;
}

void RecordSource::ShareBlobs(const RecordSource& other) {
    EndBlobs();
    // Takes a use of its own, because each of the two sources will later call Destroy on the
    // transfer.
    if (other.blobs_) other.blobs_->Share();
    blobs_ = other.blobs_;
}

void RecordSource::EndBlobs() {
    if (blobs_) blobs_->Destroy();
    blobs_ = nullptr;
}

// Each turn moves first and then reads, so the source ends on the last row delivered when the
// buffer fills. If 10 rows are asked for and 3 are left, the fourth move fails, *count becomes 3
// and the end code is returned with it.
DBIResult ReadRecordBlock(RecordSource* source, FieldMap* map, TableDesc* table, void* buffer,
                          std::uint16_t* count) {
    RecordLayout layout{};
    if (DBIResult rc = DescribeRecordLayout(&layout, kLayoutNativeKeys, map, table)) return rc;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint16_t n = 0;
    DBIResult rc = DBIERR_NONE;
    while (n < *count) {
        std::int32_t step = 1;
        if ((rc = source->Move(&step))) break;
        // A row that was reached but could not be read is not counted, though the source already
        // stands on it.
        if ((rc = source->ReadCurrent(map, 0, out + std::size_t{n} * layout.layoutSize))) break;
        ++n;
    }
    *count = n;
    return rc;
}

DBIResult CountRowsAround(RecordSource* source, std::int32_t* ahead, std::int32_t* behind) {
    void* saved = nullptr;
    if (DBIResult rc = GetSourceBookmark(&saved, source)) return rc;
    for (std::int32_t* count : {ahead, behind}) {
        // The pointer tells the direction: the first count moves forward, the second backward.
        // Asked for 5 rows behind, n is -5; if the move stops after 3, it comes back as -3 and 3
        // is stored. The result of Move is not used, as the count it writes back is the answer.
        std::int32_t n = count == ahead ? *count : -*count;
        if (n) source->Move(&n);
        *count = n < 0 ? -n : n;
        // Both counts must start from the same row, so the position is restored after each of
        // them.
        SetSourceBookmark(saved, source);
    }
    _OsFree(saved);
    return DBIERR_NONE;
}

DBIResult GetSourceBookmark(void** bookmark, RecordSource* source) {
    const std::uint16_t size = source->PositionSize();
    // Four bytes hold the state and the rest the position. The block is zeroed, so a source that
    // gives no position data still leaves defined bytes.
    auto* block = static_cast<std::uint8_t*>(_OsCalloc(1, size + 4u));
    if (!block) return DBIERR_NOMEMORY;
    const void* data = nullptr;
    std::uint32_t state = 0;
    source->GetPosition(&data, &state);
    std::memcpy(block, &state, 4);
    if (data) std::memcpy(block + 4, data, size);
    *bookmark = block;
    return DBIERR_NONE;
}

DBIResult SetSourceBookmark(const void* bookmark, RecordSource* source) {
    std::uint32_t state = 0;
    std::memcpy(&state, bookmark, 4);
    // The saved state serves as the kind. The bookmark must come from a source with the same
    // position layout, since no size or type is stored to check it against.
    return source->SetPosition(static_cast<const std::uint8_t*>(bookmark) + 4, state);
}

} // namespace sqldrv
