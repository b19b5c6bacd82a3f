// The index-ordered record source: positions are key values of the ordering index, and the rows
// seen near the current row stay cached, in key order, so that moving back and forth there
// asks nothing of the server. The cache is one run of consecutive rows of the table's order:
// it grows at the end a move reaches by reading from the key-range source, is trimmed at the
// other end beyond its limit, and is emptied when a key outside it is sought. Over a non-unique
// index it holds whole groups of equal keys, but for a group at an end that a reading cut
// short, which is read again by its key before the reading goes past it.
#include <cstring>
#include <new>

#include "blobxfer.h"
#include "drvcodes.h"
#include "filterlist.h"
#include "keys.h"
#include "recsource.h"
#include "tabledesc.h"

namespace sqldrv {
namespace {

constexpr std::int32_t kIndexOrdered = 2;
constexpr std::uint16_t kDefaultLimit = 127;
constexpr std::uint16_t kLeastLimit = 31;
constexpr DBIResult kSeveralRows = 0x320B;

// Where the source stands: kNone after kind 7 (no current row), kKey parked at a key without a
// row (what a key search leaves).
enum class Place { kStart, kEnd, kRow, kGap, kNone, kKey };

#pragma pack(push, 1)
// Before each cached record. A placeholder holds a key without a row: a gap (with the
// duplicate number of the bookmark that made it) or a sought key.
struct SlotHead {
    std::uint8_t placeholder;
    std::uint16_t duplicate;
};
#pragma pack(pop)

class IndexedRecordSource final : public RecordSource {
public:
    IndexedRecordSource(DbObj* db, TableDesc* table, KeyRangeServerSource* server,
                        std::uint32_t unidirectional, std::uint32_t openMode,
                        std::uint16_t recordSize)
        : db_(db), table_(table), server_(server), unidirectional_(unidirectional),
          openMode_(openMode), recordSize_(recordSize) {}

    DBIResult Start() {
        const IDXDesc* index = server_->Index();
        unique_ = index && index->unique;
        area_ = static_cast<std::uint8_t*>(_OsCalloc(1, PositionSize()));
        if (!area_) return DBIERR_NOMEMORY;
        if (DBIResult rc = StartBlobs(table_, db_)) return rc;
        AttachBlobs();
        return DBIERR_NONE;
    }

    // The readings bring the BLOB values with the rows when the transfer keeps them in memory.
    void AttachBlobs() {
        if (Blobs() && Blobs()->Listener()) server_->SetListener(Blobs()->Listener());
    }

    DBIResult Move(std::int32_t* count) override;
    DBIResult SetPosition(const void* data, std::uint32_t kind) override;
    DBIResult GoToRecord(const void* record) override {
        return SetPosition(record, kPositionRecord);
    }
    DBIResult GoToEnd(std::uint32_t end) override;

    DBIResult CountRecords(std::int32_t* count, bool) override {
        if (DBIResult rc = server_->CountRows(count)) return rc;
        return *count == 0 ? GoToEnd(kAtStart) : DBIERR_NONE;
    }

    DBIResult ReadCurrent(FieldMap* map, std::uint32_t, void* buffer) override {
        const DBIResult rc = CheckCurrent();
        if (rc || !buffer) return rc;
        if (map) return CopyRecordFields(buffer, Record(cur_), 1, 0, map);
        std::memcpy(buffer, Record(cur_), recordSize_);
        return DBIERR_NONE;
    }

    DBIResult CheckCurrent() override {
        switch (place_) {
        case Place::kStart:
            return DBIERR_BOF;
        case Place::kEnd:
            return DBIERR_EOF;
        case Place::kGap:
            return DBIERR_KEYORRECDELETED;
        case Place::kRow:
            return Passes(cur_) ? DBIERR_NONE : DBIERR_NOCURRREC;
        default:
            return DBIERR_NOCURRREC;
        }
    }

    std::uint16_t PositionSize() const override {
        return static_cast<std::uint16_t>(recordSize_ + 2);
    }
    void GetPosition(const void** data, std::uint32_t* state) override;
    DBIResult ComparePositions(std::int32_t* result, const void* b, std::uint32_t stateB,
                               const void* a, std::uint32_t stateA) override;

    DBIResult CompareKeys(std::int32_t* result, const void* b, const void* a, std::uint16_t partial,
                          std::uint16_t count) override {
        if (!b) {
            if (DBIResult rc = CheckCurrent()) return rc;
            b = Record(cur_);
        }
        *result = server_->CompareKeys(a, b, partial, count);
        return DBIERR_NONE;
    }

    DBIResult SwitchIndex(RecordSource** next, bool keep, const char* name) override;
    DBIResult Refresh() override {
        Empty();
        return GoToEnd(kAtStart);
    }

    DBIResult CurrentIndex(char* name) override {
        std::memcpy(name, server_->IndexName(), DBI_PATH_LEN);
        return DBIERR_NONE;
    }

    DBIResult SetKeyRange(const KeyBound& low, const KeyBound& high) override {
        if (!server_->SameRange(low, high)) {
            Empty();
            if (DBIResult rc = server_->SetRange(low, high)) return rc;
        }
        return GoToEnd(kAtStart);
    }

    DBIResult RowsAround(std::int32_t* ahead, std::int32_t* behind) override {
        const auto sum = static_cast<std::uint16_t>(*ahead + *behind + 1);
        limit_ = sum == 0 ? kDefaultLimit : sum < kLeastLimit ? kLeastLimit : sum;
        Trim();
        return CountRowsAround(this, ahead, behind);
    }

    DBIResult RowInfo(RowInformation* info) override {
        server_->RowInfo(info);
        info->sourceKind = kIndexOrdered;
        info->unidirectional = unidirectional_;
        return DBIERR_NONE;
    }

    DBIResult Copy(RecordSource** copy) override;
    std::uint32_t OpenMode() const override { return openMode_; }

    DBIResult AddFilter(std::uint32_t* handle, void* function, const void* expression,
                        bool canAbort, std::uint16_t priority, std::uint32_t clientData) override {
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

    void Destroy() override {
        if (server_) server_->Release();
        _OsFree(slots_);
        _OsFree(area_);
        EndBlobs();
        this->~IndexedRecordSource();
        _OsFree(this);
    }

private:
    DbObj* db_;
    TableDesc* table_;
    KeyRangeServerSource* server_;
    std::uint32_t unidirectional_;
    std::uint32_t openMode_;
    std::uint16_t recordSize_;
    bool unique_ = false;
    // The cache: count_ slots of a head and a record, in key order.
    std::uint8_t* slots_ = nullptr;
    int count_ = 0, capacity_ = 0;
    Place place_ = Place::kStart;
    int cur_ = -1; // the current slot; -1 before the first, count_ after the last
    bool firstReached_ = true, lastReached_ = false; // the cache's ends are the table's
    bool lowComplete_ = true, highComplete_ = true;  // every row of the end groups is cached
    int lastDirection_ = 0;
    std::uint16_t limit_ = kDefaultLimit;
    std::uint8_t* area_ = nullptr; // the position handed out: a record and its duplicate number

    std::size_t SlotSize() const { return sizeof(SlotHead) + recordSize_; }
    SlotHead* Head(int i) const { return reinterpret_cast<SlotHead*>(slots_ + i * SlotSize()); }
    std::uint8_t* Record(int i) const { return slots_ + i * SlotSize() + sizeof(SlotHead); }
    bool Placeholder(int i) const { return Head(i)->placeholder != 0; }
    bool Passes(int i) {
        if (Placeholder(i)) return false;
        SQLFilterList* filters = server_->Filters();
        return filters->Count(2) == 0 || filters->TestSecondStage(0, Record(i)) == DBIERR_NONE;
    }
    std::int32_t KeyOrder(const void* a, const void* b) const { return server_->CompareKeys(a, b); }

    DBIResult InsertSlot(int at, const void* record, bool placeholder, std::uint16_t dup);
    void EraseSlots(int from, int n);
    void DropPlaceholders();
    void Empty();
    int LowerBound(const void* key) const;
    void GroupOf(int i, int* first, int* last) const;
    DBIResult ReadGroup(const void* key, int* rows);
    DBIResult Fetch(int direction);
    void Trim();
    bool FindInCache(const void* key, std::uint32_t kind, std::uint16_t dup, int* at, bool whole);
    DBIResult PositionAtKey(const void* data, std::uint32_t kind);
    std::uint16_t DuplicateOf(int i) const;
    std::uint32_t StateNow() const;
};

DBIResult IndexedRecordSource::InsertSlot(int at, const void* record, bool placeholder,
                                          std::uint16_t dup) {
    if (count_ == capacity_) {
        const int grown = capacity_ ? capacity_ * 2 : 64;
        auto* block = static_cast<std::uint8_t*>(
            _OsRealloc(slots_, static_cast<std::uint32_t>(grown * SlotSize())));
        if (!block) return DBIERR_NOMEMORY;
        slots_ = block;
        capacity_ = grown;
    }
    std::memmove(slots_ + (at + 1) * SlotSize(), slots_ + at * SlotSize(),
                 (count_ - at) * SlotSize());
    ++count_;
    *Head(at) = SlotHead{static_cast<std::uint8_t>(placeholder ? 1 : 0), dup};
    std::memcpy(Record(at), record, recordSize_);
    if (at <= cur_) ++cur_;
    return DBIERR_NONE;
}

void IndexedRecordSource::EraseSlots(int from, int n) {
    if (n == 0) return;
    std::memmove(slots_ + from * SlotSize(), slots_ + (from + n) * SlotSize(),
                 (count_ - from - n) * SlotSize());
    count_ -= n;
    if (cur_ >= from + n)
        cur_ -= n;
    else if (cur_ >= from)
        cur_ = from - 1;
}

void IndexedRecordSource::DropPlaceholders() {
    for (int i = count_ - 1; i >= 0; --i)
        if (Placeholder(i)) {
            const bool current = i == cur_;
            EraseSlots(i, 1);
            if (current) cur_ = i; // in front of the row that followed
        }
    if (place_ == Place::kGap || place_ == Place::kKey) place_ = Place::kNone;
}

void IndexedRecordSource::Empty() {
    server_->Flush();
    count_ = 0;
    cur_ = -1;
    firstReached_ = lastReached_ = false;
    lowComplete_ = highComplete_ = true;
}

int IndexedRecordSource::LowerBound(const void* key) const {
    int low = 0, high = count_;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (KeyOrder(Record(mid), key) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void IndexedRecordSource::GroupOf(int i, int* first, int* last) const {
    *first = *last = i;
    if (Placeholder(i)) return;
    while (*first > 0 && !Placeholder(*first - 1) && KeyOrder(Record(*first - 1), Record(i)) == 0)
        --*first;
    while (*last + 1 < count_ && !Placeholder(*last + 1) &&
           KeyOrder(Record(*last + 1), Record(i)) == 0)
        ++*last;
}

// Every row of the key read from the server in place of the cached group.
DBIResult IndexedRecordSource::ReadGroup(const void* key, int* rows) {
    // The reading's statement would go on from a row this replaces.
    server_->Flush();
    int at = LowerBound(key);
    int end = at;
    while (end < count_ && KeyOrder(Record(end), key) == 0) ++end;
    EraseSlots(at, end - at);
    struct Context {
        IndexedRecordSource* self;
        int at;
        int rows;
    } c{this, at, 0};
    const DBIResult rc = server_->ReadByKey(
        key,
        [](void* context, const void* row) {
            auto* c = static_cast<Context*>(context);
            if (c->self->unique_ && c->rows) return kSeveralRows;
            ++c->rows;
            return c->self->InsertSlot(c->at++, row, false, 0);
        },
        &c);
    *rows = c.rows;
    // Read whole, the group is complete at whichever end of the cache it is.
    if (at == 0) lowComplete_ = true;
    if (c.at == count_) highComplete_ = true;
    return rc == DBIERR_KEYORRECDELETED ? DBIERR_NONE : rc;
}

// One more row at the cache's end in the direction, or the end group made whole; 0x2202
// (0x2201) when the table ends there.
DBIResult IndexedRecordSource::Fetch(int direction) {
    const bool forward = direction > 0;
    if (forward ? lastReached_ : firstReached_) return forward ? DBIERR_EOF : DBIERR_BOF;
    const int end = forward ? count_ - 1 : 0;
    const void* from = count_ ? Record(end) : nullptr;
    bool& complete = forward ? highComplete_ : lowComplete_;
    if (from && !unique_ && !complete && !server_->Continues(direction, from)) {
        // A reading from past the group's key would leave out its rows not cached yet.
        int first = 0, last = 0;
        GroupOf(end, &first, &last);
        const int place = forward ? cur_ - first : last - cur_;
        const bool inside = cur_ >= first && cur_ <= last;
        std::uint8_t* key = area_;
        std::memcpy(key, from, recordSize_);
        int rows = 0;
        if (DBIResult rc = ReadGroup(key, &rows)) return rc;
        if (inside && rows) {
            GroupOf(first, &first, &last);
            cur_ = forward ? first + place : last - place;
        }
        return DBIERR_NONE;
    }
    DBIResult rc = server_->Position(direction, from);
    std::uint8_t* row = area_;
    if (!rc) rc = server_->ReadNext(1, row);
    if (rc == DBIERR_EOF || rc == DBIERR_BOF) {
        (forward ? lastReached_ : firstReached_) = true;
        complete = true;
        return forward ? DBIERR_EOF : DBIERR_BOF;
    }
    if (rc) return rc;
    if (DBIResult inserted = InsertSlot(forward ? count_ : 0, row, false, 0)) return inserted;
    if (!from) (forward ? firstReached_ : lastReached_) = true; // read from the range's end
    complete = unique_;
    lastDirection_ = direction;
    Trim();
    return DBIERR_NONE;
}

// Whole groups leave the end away from the last reading while each is smaller than the rows
// still too many; the current row's group stays.
void IndexedRecordSource::Trim() {
    if (count_ <= limit_) return;
    const bool high = lastDirection_ <= 0;
    int excess = count_ - limit_;
    bool removed = false;
    while (excess > 0 && count_) {
        int first = 0, last = 0;
        GroupOf(high ? count_ - 1 : 0, &first, &last);
        const int size = last - first + 1;
        if (size >= excess || (cur_ >= first && cur_ <= last)) break;
        EraseSlots(first, size);
        excess -= size;
        removed = true;
    }
    if (!removed) return;
    (high ? lastReached_ : firstReached_) = false;
    (high ? highComplete_ : lowComplete_) = true;
}

DBIResult IndexedRecordSource::Move(std::int32_t* count) {
    const std::int32_t n = *count;
    if (n == 0) return CheckCurrent();
    const int direction = n > 0 ? 1 : -1;
    const std::int32_t wanted = n > 0 ? n : -n;
    *count = 0;
    if (place_ == Place::kStart && direction < 0) return DBIERR_BOF;
    if (place_ == Place::kEnd && direction > 0) return DBIERR_EOF;
    if (place_ == Place::kStart && !firstReached_) {
        Empty();
        firstReached_ = true;
    }
    if (place_ == Place::kEnd && !lastReached_) {
        Empty();
        lastReached_ = true;
    }
    if (place_ == Place::kStart) cur_ = -1;
    if (place_ == Place::kEnd) cur_ = count_;
    const bool fromPlaceholder = place_ == Place::kGap || place_ == Place::kKey;
    place_ = Place::kNone;
    std::int32_t moved = 0;
    DBIResult rc = DBIERR_NONE;
    while (moved < wanted) {
        int next = cur_ + direction;
        while (next >= 0 && next < count_ && !Passes(next)) next += direction;
        if (next >= 0 && next < count_) {
            cur_ = next;
            ++moved;
            continue;
        }
        if ((rc = Fetch(direction))) break;
    }
    *count = direction * moved;
    if (fromPlaceholder) DropPlaceholders();
    if (!rc) {
        place_ = Place::kRow;
        return DBIERR_NONE;
    }
    if (rc == DBIERR_NOCURRREC) rc = DBIERR_EOF;
    const bool atStart = rc == DBIERR_BOF || (direction < 0 && rc != DBIERR_EOF);
    place_ = atStart ? Place::kStart : Place::kEnd;
    cur_ = atStart ? -1 : count_;
    return rc;
}

DBIResult IndexedRecordSource::GoToEnd(std::uint32_t end) {
    DropPlaceholders();
    const bool start = end == kAtStart;
    if (!(start ? firstReached_ : lastReached_)) {
        Empty();
        (start ? firstReached_ : lastReached_) = true;
    }
    place_ = start ? Place::kStart : Place::kEnd;
    cur_ = start ? -1 : count_;
    return DBIERR_NONE;
}

// The cached row of a key: over a non-unique index the group's first for a key, else the row
// with the record's record-address key (or all its fields for the record itself), else for a
// bookmark its duplicate number. The first row and the duplicate numbers count in a whole group
// only: in a group a reading cut short, or with a record-address key to tell the rows apart,
// the server is asked instead.
bool IndexedRecordSource::FindInCache(const void* key, std::uint32_t kind, std::uint16_t dup,
                                      int* at, bool whole) {
    const int first = LowerBound(key);
    if (first == count_ || Placeholder(first) || KeyOrder(Record(first), key) != 0) return false;
    int from = 0, last = 0;
    GroupOf(first, &from, &last);
    if (unique_) {
        *at = first;
        return true;
    }
    const bool cut = (first == 0 && !lowComplete_) || (last == count_ - 1 && !highComplete_);
    if (kind == kAtKey && (whole || !cut)) {
        *at = first;
        return true;
    }
    IDXDesc* address = nullptr;
    GetRecordAddressIndex(&address, table_);
    if (kind == kPositionRecord || address)
        for (int i = first; i <= last; ++i) {
            std::int32_t order = 1;
            if (address)
                CompareKeyFields(&order, Record(i), key, address, 0, 0, table_);
            else
                CompareRecordFields(&order, Record(i), key, table_->visibleFieldCount, table_);
            if (order == 0) {
                *at = i;
                return true;
            }
        }
    if (!whole && (address || cut)) return false;
    if (kind == kPositionRecord || kind == kAtKey || dup < 1 || dup > last - first + 1)
        return false;
    *at = first + dup - 1;
    return true;
}

DBIResult IndexedRecordSource::PositionAtKey(const void* data, std::uint32_t kind) {
    DropPlaceholders();
    const std::uint8_t* key = static_cast<const std::uint8_t*>(data);
    std::uint16_t dup = 0;
    if (kind == kPositionData || kind == kPositionGapData)
        std::memcpy(&dup, key + recordSize_, sizeof dup);
    int at = 0;
    if (FindInCache(key, kind, dup, &at, false)) {
        cur_ = at;
        place_ = Place::kRow;
        return DBIERR_NONE;
    }
    bool emptied = false;
    const bool below = count_ == 0 || KeyOrder(key, Record(0)) < 0;
    const bool above = count_ != 0 && KeyOrder(key, Record(count_ - 1)) > 0;
    if (below || above) {
        const DBIResult outside = server_->CheckRange(-1, key);
        if (outside == DBIERR_BOF || outside == DBIERR_NOCURRREC) return GoToEnd(kAtStart);
        if (outside == DBIERR_EOF) return GoToEnd(kAtEnd);
        if (!(count_ && (below ? firstReached_ : lastReached_))) {
            Empty();
            emptied = true;
        }
    }
    const bool ask = !unique_ || kind == kAtKey ||
                     (emptied && (kind == kPositionData || kind == kPositionGapData));
    if (ask) {
        int rows = 0;
        if (DBIResult rc = ReadGroup(key, &rows)) {
            GoToEnd(kAtStart);
            return rc;
        }
        if (rows && FindInCache(key, kind, dup, &at, true)) {
            cur_ = at;
            place_ = Place::kRow;
            return DBIERR_NONE;
        }
    }
    // No row: the record stands in for one at its key.
    at = LowerBound(key);
    const bool row = kind == kPositionRecord;
    if (DBIResult rc = InsertSlot(at, key, !row, dup)) {
        GoToEnd(kAtStart);
        return rc;
    }
    cur_ = at;
    place_ = row ? Place::kRow : kind == kAtKey ? Place::kKey : Place::kGap;
    return DBIERR_NONE;
}

DBIResult IndexedRecordSource::SetPosition(const void* data, std::uint32_t kind) {
    switch (kind) {
    case kPositionStart:
    case kPositionEnd:
        return GoToEnd(kind);
    case 8:
    case 9:
        return PositionAtKey(data, server_->Filters()->HasFilters(2) ? kAtKey : kPositionRecord);
    case kPositionRecord:
    case kPositionData:
    case kPositionGapData:
    case kAtKey:
        return PositionAtKey(data, kind);
    case kPositionGap:
        if (place_ == Place::kRow) place_ = Place::kNone;
        return DBIERR_NONE;
    default:
        return DBIERR_NONE;
    }
}

std::uint16_t IndexedRecordSource::DuplicateOf(int i) const {
    if (Placeholder(i)) return Head(i)->duplicate;
    int first = 0, last = 0;
    GroupOf(i, &first, &last);
    return static_cast<std::uint16_t>(i - first + 1);
}

std::uint32_t IndexedRecordSource::StateNow() const {
    switch (place_) {
    case Place::kStart:
        return kAtStart;
    case Place::kEnd:
        return kAtEnd;
    case Place::kGap:
        return kOnKeyGap;
    case Place::kKey:
        return kAtKey;
    default:
        return kOnKeyRow;
    }
}

void IndexedRecordSource::GetPosition(const void** data, std::uint32_t* state) {
    *state = StateNow();
    *data = nullptr;
    if (cur_ < 0 || cur_ >= count_ || place_ == Place::kStart || place_ == Place::kEnd) return;
    if (!unique_ && !Placeholder(cur_)) {
        int first = 0, last = 0;
        GroupOf(cur_, &first, &last);
        // A group entered from its end holds its last rows only: the place counts from there.
        if (first == 0 && !lowComplete_) {
            const int place = last - cur_;
            std::memcpy(area_, Record(cur_), recordSize_);
            int rows = 0;
            if (ReadGroup(area_, &rows) == DBIERR_NONE && rows) {
                GroupOf(0, &first, &last);
                cur_ = last - place < first ? first : last - place;
            }
        }
    }
    const std::uint16_t dup = DuplicateOf(cur_);
    std::memcpy(area_, Record(cur_), recordSize_);
    std::memcpy(area_ + recordSize_, &dup, sizeof dup);
    *data = area_;
}

DBIResult IndexedRecordSource::ComparePositions(std::int32_t* result, const void* b,
                                                std::uint32_t stateB, const void* a,
                                                std::uint32_t stateA) {
    if (stateB == 0) {
        GetPosition(&b, &stateB);
        if ((stateB == kOnKeyRow || stateB == kOnKeyGap) && !b) return DBIERR_NOCURRREC;
    }
    if (stateA == kAtStart)
        *result = stateB == kAtStart ? 0 : -1;
    else if (stateA == kAtEnd)
        *result = stateB == kAtEnd ? 0 : 1;
    else if (stateB == kAtStart)
        *result = 1;
    else if (stateB == kAtEnd)
        *result = -1;
    else if ((*result = KeyOrder(a, b)) == 0 && !unique_ && stateA != kPositionRecord) {
        std::uint16_t dupA = 0, dupB = 0;
        std::memcpy(&dupA, static_cast<const std::uint8_t*>(a) + recordSize_, 2);
        std::memcpy(&dupB, static_cast<const std::uint8_t*>(b) + recordSize_, 2);
        *result = dupA < dupB ? -1 : dupA > dupB;
    }
    return DBIERR_NONE;
}

DBIResult IndexedRecordSource::SwitchIndex(RecordSource** next, bool keep, const char* name) {
    *next = this;
    void* row = nullptr;
    if (keep) {
        if (DBIResult rc = CheckCurrent()) return rc;
        row = _OsMalloc(recordSize_);
        if (!row) return DBIERR_NOMEMORY;
        std::memcpy(row, Record(cur_), recordSize_);
    }
    DBIResult rc = SwitchSourceClass(next, row, name, kIndexOrdered, this, table_, db_,
                                     unidirectional_, openMode_);
    if (!rc && *next == this) {
        // Another index of the same class: the cache is in the old order.
        Empty();
        rc = server_->SwitchIndex(name);
        if (rc == 0x2A0E) rc = DBIERR_NOSUCHINDEX;
        const IDXDesc* index = server_->Index();
        unique_ = index && index->unique;
        GoToEnd(kAtStart);
        if (!rc && row && SetPosition(row, kPositionRecord)) GoToEnd(kAtStart);
    }
    _OsFree(row);
    return rc;
}

DBIResult IndexedRecordSource::SetFilterActive(bool active, std::uint32_t handle) {
    SQLFilterList* filters = server_->Filters();
    if (handle && filters->StateOf(handle) && (filters->StateOf(handle) != kInactive) == active)
        return DBIERR_NONE;
    void* saved = nullptr;
    if (DBIResult rc = GetSourceBookmark(&saved, this)) return rc;
    // The cached rows passed the old filters: the rows are read anew around the position.
    Empty();
    GoToEnd(kAtStart);
    bool changed = false;
    DBIResult rc = filters->SetActiveByHandle(active, handle, &changed);
    if (!rc && SetSourceBookmark(saved, this)) {
        filters->SetActiveByHandle(!active, handle);
        Empty();
        GoToEnd(kAtStart);
        SetSourceBookmark(saved, this);
    } else if (rc) {
        SetSourceBookmark(saved, this);
    }
    _OsFree(saved);
    return rc;
}

DBIResult MakeIndexedSource(RecordSource** out, DbObj* db, TableDesc* table,
                            KeyRangeServerSource* server, std::uint32_t unidirectional,
                            std::uint32_t openMode, IndexedRecordSource** made) {
    std::uint16_t size = 0;
    DBIResult rc = GetRecordSize(&size, table);
    void* block = rc ? nullptr : _OsMalloc(sizeof(IndexedRecordSource));
    if (!rc && !block) rc = DBIERR_NOMEMORY;
    if (rc) {
        server->Release();
        return rc;
    }
    auto* s = new (block) IndexedRecordSource(db, table, server, unidirectional, openMode, size);
    if (DBIResult start = s->Start()) {
        s->Destroy();
        return start;
    }
    *out = s;
    if (made) *made = s;
    return DBIERR_NONE;
}

DBIResult IndexedRecordSource::Copy(RecordSource** copy) {
    *copy = nullptr;
    KeyRangeServerSource* server = nullptr;
    if (DBIResult rc = server_->Share(&server)) return rc;
    IndexedRecordSource* s = nullptr;
    if (DBIResult rc = MakeIndexedSource(copy, db_, table_, server, unidirectional_, openMode_, &s))
        return rc;
    // The copied rows' BLOB stamps name row sets of this source's memory transfer: both use it.
    if (Blobs() && Blobs()->Listener()) {
        s->ShareBlobs(*this);
        s->AttachBlobs();
    }
    if (count_) {
        s->slots_ =
            static_cast<std::uint8_t*>(_OsMalloc(static_cast<std::uint32_t>(count_ * SlotSize())));
        if (!s->slots_) {
            s->Destroy();
            *copy = nullptr;
            return DBIERR_NOMEMORY;
        }
        std::memcpy(s->slots_, slots_, count_ * SlotSize());
        s->count_ = s->capacity_ = count_;
    }
    s->place_ = place_;
    s->cur_ = cur_;
    s->firstReached_ = firstReached_;
    s->lastReached_ = lastReached_;
    s->lowComplete_ = lowComplete_;
    s->highComplete_ = highComplete_;
    s->limit_ = limit_;
    return DBIERR_NONE;
}

} // namespace

DBIResult CreateIndexedRecordSource(RecordSource** source, TableDesc* table, DbObj* db,
                                    std::uint32_t unidirectional, std::uint32_t openMode,
                                    const char* indexName) {
    *source = nullptr;
    KeyRangeServerSource* server = nullptr;
    if (DBIResult rc = KeyRangeServerSource::Create(&server, db, table, indexName))
        return rc == 0x2A0E ? DBIERR_NOSUCHINDEX : rc;
    return MakeIndexedSource(source, db, table, server, unidirectional, openMode, nullptr);
}

} // namespace sqldrv
