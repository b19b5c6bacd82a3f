/*
 * Implements the cursor object the engine calls through a method table: its entries unpack the
 * cursor's private fields and pass most of the work to a record source, which holds position, key
 * range, filters and current index. Beside the source, the fields keep the table descriptor, an
 * optional field map, a callback handle and pendingStatus, which, when set while the source stands
 * on a row, means the cursor is parked in front of that row. Moves settle that status first and
 * then read the row through ReadAfterMove; key entries first turn the caller's key into a native
 * record with BuildKeyRecord. OpenTableCursor builds a cursor and CloneEntry copies one, both
 * storing parts as they are obtained, so that ReleaseParts can take down a half-built cursor as
 * well as a finished one.
 */
#include "cursor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "blobxfer.h"
#include "descriptors.h"
#include "drvcodes.h"
#include "filterlist.h"
#include "keys.h"
#include "recsource.h"
#include "tabledesc.h"
#include "trace.h"
#include "vendor.h"

namespace sqldrv {
namespace {

// The size CreateVtObj is given for the cursor's private part. It is passed as 16 bits, so
// CursorFields has to stay below 65,536 bytes.
constexpr std::uint16_t kPrivateSize = sizeof(CursorFields);
// A name of exactly 260 characters is still accepted and one of 261 answers
// DBIERR_INVALIDINDEXNAME, both at the open and when switching the index.
constexpr std::size_t kIndexNameMax = 260;
constexpr std::uint16_t kBookmarkHead = 6; // u16 pending status, u32 source state

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

// Default entries answer the cursor's default code.
#define SQLDRV_DEFAULT_ENTRY(k, name, params, args)                                                \
    DBIResult ULX_API DefaultCursorSlot##k params {                                                \
        return o->defaultCode;                                                                     \
    }
// Expands to one function per slot. MethodTable fills the whole table with these and then
// overwrites the slots that have a real entry, so a slot left alone answers the object's
// defaultCode, which CreateCursor sets to DBIERR_NOTSUPPORTED.
ULX_CURSOR_SLOTS(SQLDRV_DEFAULT_ENTRY)
#undef SQLDRV_DEFAULT_ENTRY

// A real entry's body: inside the database's call bracket, no exception leaving it.
template <typename Body> DBIResult Run(CursorObj* o, Body body) {
    // The bracket is built inside the guarded body, so when something throws it is closed by the
    // unwinding before Guarded turns the exception into a result code. Entries that skip Run, such
    // as SetPendingEntry, InitRecordEntry and IsSharedEntry, work without the bracket.
    return Guarded([&] {
        CallBracket bracket(o->database);
        return body(Fields(o));
    });
}

// Declared ahead because of a cycle: CloneEntry calls CreateCursor, CreateCursor needs
// MethodTable, and MethodTable names CloneEntry.
DBIResult CreateCursor(CursorObj** cursor, DbObj* db);
// ReadBlockEntry needs the layout before the descriptor section that defines this.
DBIResult CursorLayout(RecordLayout* layout, CursorFields* f);

// ---- Reading after a move ----

// The BLOB fields of a record in a layout (a field map's, else the table's) lose their open BLOB: a
// record just read holds none, the engine opens the ones it reads. clear also empties their in-row
// areas.
void ForgetBlobs(CursorFields* f, FieldMap* map, void* record, bool clear) {
    // A source without a BLOB store has no in-row areas to reset, so the layout is not described
    // for its records. This matters in block reads, where the function runs once per row.
    if (!f->source->Blobs()) return;
    RecordLayout layout{};
    if (DescribeRecordLayout(&layout, kLayoutNativeKeys, map, f->table)) return;
    DRVFLDDesc* fld = DriverOf(f->table->db)->desc->fld;
    for (std::uint16_t i = 0; i < layout.fieldCount; ++i) {
        if (!fld->IsBlobType(&layout.fields[i])) continue;
        auto* area = reinterpret_cast<BlobFieldArea*>(static_cast<std::uint8_t*>(record) +
                                                      layout.fields[i].offset);
        // With clear the whole in-row area becomes zero, which suits a blank record. Without it
        // just the pointer to the open BLOB goes, and the rest of what the row read placed in the
        // area stays.
        if (clear)
            std::memset(area, 0, sizeof *area);
        else
            area->blob = nullptr;
    }
}

void PrepareBlobs(CursorFields* f, void* record) {
    // Every record read here passes through this before the caller sees it, so that a later BLOB
    // call does not take the pointer bytes in the buffer for an open BLOB.
    ForgetBlobs(f, f->fieldMap, record, false);
}

DBIResult ReadAfterMove(CursorFields* f, ulxw lock, void* record, RECProps* props) {
    // Row locks come with the record writers: a read that asks for one still reads, and answers
    // that the lock was not taken.
    const DBIResult locked = lock ? DBIERR_NOTSUPPORTED : DBIERR_NONE;
    // A null record makes the entry a pure move. When a lock was asked for, its
    // DBIERR_NOTSUPPORTED is returned in preference to a read error, and the record has been
    // filled all the same if the read went well. The move that came before is not undone in either
    // case.
    if (record) {
        if (DBIResult rc = f->source->ReadCurrent(f->fieldMap, 0, record))
            return locked ? locked : rc;
        PrepareBlobs(f, record);
    }
    // Just the first four bytes of the properties are cleared, and when a lock was requested they
    // are left as the caller had them.
    if (props && !locked) std::memset(props, 0, 4);
    return locked;
}

// A forward move of count rows; a pending status absorbs one step when the source stands on a
// record (the cursor was parked in front of it).
DBIResult MoveForward(CursorFields* f, std::int32_t* count) {
    // Example: the source stands on row 5 with a pending status and the caller moves 3 forward.
    // Row 5 counts as the first of the three, so the source is asked for 2 and ends on row 7. With
    // a count of 1 it is asked for 0 and the row it stands on is the one read. If the source
    // stands on no row there is nothing to absorb and the full count is passed on.
    if (f->pendingStatus) {
        f->pendingStatus = 0;
        if (f->source->CheckCurrent() == DBIERR_NONE) --*count;
    }
    return f->source->Move(count);
}

DBIResult MoveBackward(CursorFields* f, std::int32_t* count) {
    // No step is absorbed going back: parked in front of row 5, the previous row is row 4, which
    // is also one step back for a source standing on row 5. The status still has to go, or
    // CurrentStatus would keep reporting it after the move.
    f->pendingStatus = 0;
    return f->source->Move(count);
}

DBIResult CurrentStatus(CursorFields* f) {
    // The pending status wins over the source, so a parked cursor answers that it has no current
    // record even though the source stands on one. Code that needs the row under a parked cursor
    // has to ask the source's CheckCurrent directly.
    return f->pendingStatus ? f->pendingStatus : f->source->CheckCurrent();
}

// ---- Virtual indexes ----

// A name that begins with '@' orders by a list of fields: the table descriptor keeps such an
// index for as long as a cursor uses it.
bool IsVirtualIndex(const char* name) {
    return name && name[0] == '@';
}

// One use more of a virtual index (added when the descriptor lacks it); *name becomes the name
// the descriptor keeps it under.
DBIResult UseVirtualIndex(char* name, TableDesc* t) {
    // The descriptor adds virtual indexes to its loaded ones only.
    if (DBIResult rc = GetTableIndexes(nullptr, nullptr, nullptr, t)) return rc;
    // The name serves as input and output: it has to be a buffer of DBI_PATH_LEN bytes, since the
    // whole buffer is copied back below. Callers keep the normalised form because that is what
    // they compare with CurrentIndex and pass to DropVirtualIndex to give the use back.
    if (DBIResult rc = AddFieldListIndex(nullptr, nullptr, name, t)) return rc;
    char normal[DBI_PATH_LEN];
    if (DBIResult rc = NormalizeIndexName(normal, name, t->db)) return rc;
    std::memcpy(name, normal, DBI_PATH_LEN);
    return DBIERR_NONE;
}

// Gives back the source's use of its index when that is a virtual one.
void LeaveVirtualIndex(RecordSource* source, TableDesc* t) {
    // The name is asked from the source, so this has to run while the source still exists and
    // before the table descriptor is released. For a real index or the natural order it does
    // nothing.
    char name[DBI_PATH_LEN];
    source->CurrentIndex(name);
    if (IsVirtualIndex(name)) DropVirtualIndex(name, t);
}

DBIResult ULX_API NextEntry(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    return Run(o, [&](CursorFields* f) {
        std::int32_t count = 1;
        // A failed move, the end of the rows included, returns before the read, so record and
        // props keep what the caller had in them.
        if (DBIResult rc = MoveForward(f, &count)) return rc;
        return ReadAfterMove(f, lock, record, props);
    });
}

DBIResult ULX_API PriorEntry(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    return Run(o, [&](CursorFields* f) {
        std::int32_t count = -1;
        if (DBIResult rc = MoveBackward(f, &count)) return rc;
        return ReadAfterMove(f, lock, record, props);
    });
}

DBIResult ULX_API CurrentEntry(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    return Run(o, [&](CursorFields* f) {
        // A parked cursor answers its pending code here and reads nothing, although the source may
        // stand on a row.
        if (DBIResult rc = CurrentStatus(f)) return rc;
        return ReadAfterMove(f, lock, record, props);
    });
}

DBIResult ULX_API RelativeEntry(CursorObj* o, std::int32_t count, ulxw lock, void* record,
                                RECProps* props, std::int32_t* moved) {
    return Run(o, [&](CursorFields* f) {
        // Count is passed by address, so the source can write back how far it went. A count of 0
        // moves nothing and just checks that there is a current record to read.
        DBIResult rc = count > 0   ? MoveForward(f, &count)
                       : count < 0 ? MoveBackward(f, &count)
                                   : CurrentStatus(f);
        // Reported before the result is judged, so the caller learns the count the source left
        // behind even when the move ran into an end.
        if (moved) *moved = count;
        return rc ? rc : ReadAfterMove(f, lock, record, props);
    });
}

DBIResult ULX_API BeginEntry(CursorObj* o) {
    return Run(o, [&](CursorFields* f) {
        // A leftover status would hide the source's own state at the start of the rows, because
        // CurrentStatus reports it first.
        f->pendingStatus = 0;
        return f->source->GoToEnd(kAtStart);
    });
}

DBIResult ULX_API EndEntry(CursorObj* o) {
    return Run(o, [&](CursorFields* f) {
        f->pendingStatus = 0;
        return f->source->GoToEnd(kAtEnd);
    });
}

// ---- Positions of other cursors and bookmarks ----

DBIResult Sync(CursorFields* f, CursorObj* other) {
    // Positions f where the other cursor is, in one of two ways. Sources of the same kind exchange
    // their position data and state directly. Sources of different kinds cannot read each other's
    // positions, so the other cursor's row is read in the native layout and looked up by its
    // content.
    CursorFields* g = Fields(other);
    RowInformation mine{}, theirs{};
    if (DBIResult rc = f->source->RowInfo(&mine)) return rc;
    if (DBIResult rc = g->source->RowInfo(&theirs)) return rc;
    char myIndex[DBI_PATH_LEN], theirIndex[DBI_PATH_LEN];
    f->source->CurrentIndex(myIndex);
    g->source->CurrentIndex(theirIndex);
    // With the same index a place between two rows can be carried over as it is. In another order
    // it has no counterpart, so the other cursor must then have a current record, and a parked one
    // is refused too.
    if (std::strcmp(myIndex, theirIndex) != 0)
        if (DBIResult rc = CurrentStatus(g)) return rc;
    if (mine.sourceKind == theirs.sourceKind) {
        const void* data = nullptr;
        std::uint32_t state = 0;
        g->source->GetPosition(&data, &state);
        if (DBIResult rc = f->source->SetPosition(data, state)) return rc;
        // Copied after the position was accepted, so that a cursor synchronised with a parked one
        // also returns the row under it on its next forward move.
        f->pendingStatus = g->pendingStatus;
        return DBIERR_NONE;
    }
    // Sized by the other source, since that is the one that fills it. The null map in ReadCurrent
    // asks for the table's own record and not for the projection of the other cursor's field map.
    auto* row = static_cast<std::uint8_t*>(_OsCalloc(1, g->source->PositionSize()));
    if (!row) return DBIERR_NOMEMORY;
    DBIResult rc = g->source->ReadCurrent(nullptr, 1, row);
    if (!rc) rc = f->source->GoToRecord(row);
    _OsFree(row);
    return rc;
}

DBIResult ULX_API SyncEntry(CursorObj* o, CursorObj* other) {
    return Run(o, [&](CursorFields* f) { return Sync(f, other); });
}

DBIResult ULX_API GetBookmarkEntry(CursorObj* o, void* bookmark) {
    return Run(o, [&](CursorFields* f) {
        const void* data = nullptr;
        std::uint32_t state = 0;
        f->source->GetPosition(&data, &state);
        auto* out = static_cast<std::uint8_t*>(bookmark);
        // The buffer must hold the bookmarkSize that FillProps reports, which is the position size
        // plus 6. For a position of 40 bytes that is 46: the status at 0, the state at 2 and the
        // position from 6. When the source returns no data the tail is left untouched and the
        // state alone describes the place.
        const std::uint16_t pending = f->pendingStatus;
        std::memcpy(out, &pending, 2);
        std::memcpy(out + 2, &state, 4);
        if (data) std::memcpy(out + kBookmarkHead, data, f->source->PositionSize());
        return DBIERR_NONE;
    });
}

// A working copy and not the stored form: the alignment of state puts padding after pending, so
// the struct is larger than the 6 packed bytes of a bookmark. HeadOf therefore copies the two
// members separately.
struct BookmarkHead {
    std::uint16_t pending;
    std::uint32_t state;
};
BookmarkHead HeadOf(const void* bookmark) {
    BookmarkHead h{};
    std::memcpy(&h.pending, bookmark, 2);
    std::memcpy(&h.state, static_cast<const std::uint8_t*>(bookmark) + 2, 4);
    return h;
}
const void* DataOf(const void* bookmark) {
    return static_cast<const std::uint8_t*>(bookmark) + kBookmarkHead;
}

DBIResult ULX_API SetToBookmarkEntry(CursorObj* o, void* bookmark) {
    return Run(o, [&](CursorFields* f) {
        if (!bookmark) return DBIERR_INVALIDPARAM;
        const BookmarkHead h = HeadOf(bookmark);
        // The status is restored after the source has accepted the position, so a refused bookmark
        // leaves the cursor's pending status as it was.
        if (DBIResult rc = f->source->SetPosition(DataOf(bookmark), h.state)) return rc;
        f->pendingStatus = h.pending;
        return DBIERR_NONE;
    });
}

DBIResult ULX_API CompareBookmarksEntry(CursorObj* o, void* first, void* second,
                                        std::int32_t* result) {
    return Run(o, [&](CursorFields* f) {
        if (!first || !second || !result) return DBIERR_INVALIDPARAM;
        const BookmarkHead a = HeadOf(first), b = HeadOf(second);
        // The source takes the second position ahead of the first and answers a negative number
        // when the first one sorts earlier; swapping the pairs would turn the sign. When both
        // bookmarks lie on row 7 and just the first was taken while parked, the 0 becomes -1. If
        // both or neither were parked it stays 0.
        if (DBIResult rc = f->source->ComparePositions(result, DataOf(second), b.state,
                                                       DataOf(first), a.state))
            return rc;
        // A parked position sorts before the record it is parked in front of.
        if (*result == 0 && (a.pending != 0) != (b.pending != 0)) *result = a.pending ? -1 : 1;
        return DBIERR_NONE;
    });
}

// ---- Keys of the current index ----

DBIResult CurrentIndexDesc(CursorFields* f, IDXDesc** index) {
    char name[DBI_PATH_LEN];
    f->source->CurrentIndex(name);
    // An empty name means the natural order. Every key entry comes through here, so without an
    // index they all answer DBIERR_NOASSOCINDEX.
    if (!name[0]) return DBIERR_NOASSOCINDEX;
    std::uint16_t number = 0;
    return FindTableIndex(index, &number, true, name, f->table);
}

// Both 0 mean every key field; a partial length cuts the string field after the counted ones,
// and its whole length counts as the whole field.
DBIResult NormalizeKeyCount(const IDXDesc* index, TableDesc* t, std::uint16_t* count,
                            std::uint16_t* length) {
    // Example with an index of three fields whose second is a string with units1 of 10: (0, 0)
    // becomes (3, 0); (1, 4) stays and means the first field plus four characters of the second;
    // (1, 10) becomes (2, 0); (3, 1) is refused, because there is no fourth field to cut.
    if (*count == 0 && *length == 0) {
        *count = index->fieldCount;
        return DBIERR_NONE;
    }
    // This also protects the lookup below: a partial length needs one more key field than the
    // count, so keyFields[*count] lies within the index once the check has passed.
    if (*count + (*length ? 1 : 0) > index->fieldCount) return DBIERR_INVALIDPARAM;
    if (!*length) return DBIERR_NONE;
    // The count doubles as the zero-based slot of the field after the counted ones, while the
    // entries of keyFields are field numbers that start at 1.
    const FLDDesc& f = t->fields[index->keyFields[*count] - 1];
    DRVFLDDesc* fld = DriverOf(t->db)->desc->fld;
    // A partial length makes sense for text alone, so a field of another logical type is refused,
    // as is a length beyond the field.
    if (fld->NativeToLogical(f.type) != FLD_ZSTRING || *length > f.units1)
        return DBIERR_INVALIDPARAM;
    if (*length == f.units1) {
        ++*count;
        *length = 0;
    }
    return DBIERR_NONE;
}

// The native record a source compares (its position size; a trailing duplicate number 1), from
// a record, a packed key (value bytes and a u16 null indicator per key field) or, with no key,
// the current row. A partial string is padded with the highest character or cut; the key fields
// after the given ones are NULL, which sorts below every value.
DBIResult BuildKeyRecord(std::uint8_t** out, CursorFields* f, const IDXDesc* index, bool direct,
                         std::uint16_t count, std::uint16_t length, const void* key, bool padHigh) {
    *out = nullptr;
    // The caller owns the result and frees it with _OsFree; on failure *out stays null. Count and
    // length must already be normalised, because a nonzero length makes the code use the key field
    // after the counted ones.
    TableDesc* t = f->table;
    std::uint16_t size = 0;
    if (DBIResult rc = GetRecordSize(&size, t)) return rc;
    const std::uint16_t positionSize = f->source->PositionSize();
    // Allocated at the source's position size and not the record size, since the record is later
    // handed over as a position. That leaves room for the duplicate number where the source uses
    // one.
    auto* record = static_cast<std::uint8_t*>(_OsCalloc(1, positionSize));
    if (!record) return DBIERR_NOMEMORY;
    const std::int16_t blank = -1, present = 1;
    // The number of key fields that carry a value, the cut one included: a count of 1 with a
    // length of 4 gives 2. The key fields from there on are set to NULL further down.
    const std::uint16_t used = static_cast<std::uint16_t>(count + (length ? 1 : 0));
    if (!key) {
        const void* data = nullptr;
        std::uint32_t state = 0;
        // The source is asked here and not CurrentStatus, so the row under a parked cursor can
        // serve as the key.
        DBIResult rc = f->source->CheckCurrent();
        if (!rc) f->source->GetPosition(&data, &state);
        if (!rc && !data) rc = DBIERR_NOCURRREC;
        if (rc) {
            _OsFree(record);
            return rc;
        }
        // Copies the plain record and leaves out a trailing duplicate number that the position may
        // carry; the last step gives it the fixed value.
        std::memcpy(record, data, size);
    } else if (!direct && f->fieldMap) {
        // A record in the field map's layout: its fields go to their places in the table's.
        for (std::uint16_t i = 0; i < t->fieldCount; ++i)
            std::memcpy(record + t->fields[i].nullOffset, &blank, 2);
        // The record was blanked just before, so table fields that the map does not carry read as
        // NULL and not as zero values that look present.
        if (DBIResult rc = CopyRecordFields(record, key, 1, 1, f->fieldMap)) {
            _OsFree(record);
            return rc;
        }
    } else if (!direct) {
        std::memcpy(record, key, size);
    } else {
        for (std::uint16_t i = 0; i < t->fieldCount; ++i)
            std::memcpy(record + t->fields[i].nullOffset, &blank, 2);
        const auto* packed = static_cast<const std::uint8_t*>(key);
        // Each packed key field takes its native length plus 2 bytes. With lengths of 4 and 11,
        // the first starts at 0 with its indicator at 4, the second starts at 6 with its indicator
        // at 17, and a third would start at 19. A cut string still occupies its full length in the
        // packed key.
        for (std::uint16_t k = 0; k < used; ++k) {
            const FLDDesc& field = t->fields[index->keyFields[k] - 1];
            std::memcpy(record + field.offset, packed, field.length);
            std::memcpy(record + field.nullOffset, packed + field.length, 2);
            packed += field.length + 2;
        }
    }
    DRVFLDDesc* fld = DriverOf(t->db)->desc->fld;
    if (length) {
        const FLDDesc& field = t->fields[index->keyFields[count] - 1];
        // The cut field is marked present whatever the caller's indicator said, because a NULL
        // would sort below every value and the characters set here would have no effect.
        std::memcpy(record + field.nullOffset, &present, 2);
        // For the two characters AB in a field of five, the padded form is AB followed by three
        // times the highest character, which lies above the rows that start with AB. The cut form
        // is just AB, which lies at or before the first of them. The caller picks the side on
        // which the matching rows should fall.
        if (padHigh) {
            std::uint8_t highest = 255, lowest = 0;
            fld->CharRange(0, &highest, &lowest, GetLanguageDriver(nullptr, t->db));
            fld->PadText(record, static_cast<char>(highest), length, &field);
        } else {
            fld->TerminateText(record, length, &field);
        }
    }
    // This also overwrites values that a whole record or the current row brought along, so that
    // key fields outside the count have no influence on where the key sorts.
    for (std::uint16_t k = used; k < index->fieldCount; ++k)
        std::memcpy(record + t->fields[index->keyFields[k] - 1].nullOffset, &blank, 2);
    // The position is two bytes longer than the record just for sources that number duplicates,
    // for example 42 against 40.
    if (positionSize == size + 2) std::memcpy(record + size, &present, 2);
    *out = record;
    return DBIERR_NONE;
}

// The current index and its normalised key counts.
DBIResult KeyOfIndex(CursorFields* f, IDXDesc** index, std::uint16_t* count,
                     std::uint16_t* length) {
    // Count and length are rewritten in place, so callers work with the normalised pair
    // afterwards. A caller that still needs the original numbers has to pass copies, as
    // GetRecordForKeyEntry does.
    if (DBIResult rc = CurrentIndexDesc(f, index)) return rc;
    return NormalizeKeyCount(*index, f->table, count, length);
}

DBIResult SetToKey(CursorFields* f, std::uint32_t mode, bool direct, std::uint16_t count,
                   std::uint16_t length, const void* key) {
    // Places the cursor by key without reading a row. Mode 0 wants the key itself and answers
    // DBIERR_RECNOTFOUND without it; mode 1 goes past the rows that equal it. Either way the
    // cursor ends up parked, so the caller fetches the row with a forward move. For mode 1 a cut
    // string is padded high, so that the seek already starts above its matches.
    IDXDesc* index = nullptr;
    if (DBIResult rc = KeyOfIndex(f, &index, &count, &length)) return rc;
    const bool unique = index->unique != 0;
    const bool whole = count == index->fieldCount;
    std::uint8_t* sought = nullptr;
    if (DBIResult rc = BuildKeyRecord(&sought, f, index, direct, count, length, key, mode == 1))
        return rc;
    RecordSource* s = f->source;
    DBIResult rc = s->SetPosition(sought, kAtKey);
    // Past every row whose counted key fields equal the key; the end counts as found.
    auto pastKey = [&] {
        // The order compares the sought key with the row just reached: 0 means still on the key,
        // and a negative number means the row lies beyond it. With keys 5, 5, 7 and a search for 5
        // from the first row, the step to the second gives 0 and goes on, and the step to 7 gives
        // a negative number and stops there.
        for (;;) {
            std::int32_t step = 1, order = 0;
            DBIResult moved = s->Move(&step);
            if (moved == DBIERR_EOF || moved == DBIERR_ROWLIMIT) return DBIERR_NONE;
            if (moved) return moved;
            if (DBIResult compared = s->CompareKeys(&order, nullptr, sought, length, count))
                return compared;
            if (order < 0) return DBIERR_NONE;
        }
    };
    if (!rc) {
        switch (mode) {
        case 0:
            // An exact hit needs no more work. On a miss the source stands at the place where the
            // key would be, with no row under it, and the partial key test below starts from
            // there.
            if (s->CheckCurrent() == DBIERR_NONE) break;
            rc = DBIERR_RECNOTFOUND;
            if (!whole) {
                // A partial key stands before the first row that starts with it.
                std::int32_t step = 1, order = 1;
                if (s->Move(&step) == DBIERR_NONE &&
                    s->CompareKeys(&order, nullptr, sought, length, count) == DBIERR_NONE &&
                    order == 0)
                    rc = DBIERR_NONE;
            }
            break;
        case 1:
            rc = pastKey();
            break;
        case 2:
            if (!unique && s->CheckCurrent() != DBIERR_NONE) rc = pastKey();
            break;
        default:
            _OsFree(sought);
            return DBIERR_NONE;
        }
        // Set after a miss as well. If the source stands on a row, the next forward move absorbs
        // its step and returns that row; if it stands between rows, CheckCurrent fails, nothing is
        // absorbed, and the step leads to the next row. A mode 0 search that found its key
        // therefore gives that very row on the next read.
        f->pendingStatus = DBIERR_NOCURRREC;
    }
    _OsFree(sought);
    return rc;
}

DBIResult ULX_API SetToKeyEntry(CursorObj* o, ulxw mode, ulxw direct, std::uint16_t count,
                                std::uint16_t length, void* key) {
    return Run(o,
               [&](CursorFields* f) { return SetToKey(f, mode, direct != 0, count, length, key); });
}

DBIResult ULX_API GetRecordForKeyEntry(CursorObj* o, ulxw direct, std::uint16_t count,
                                       std::uint16_t length, void* key, void* record) {
    return Run(o, [&](CursorFields* f) {
        IDXDesc* index = nullptr;
        // The normalised copies just decide between the two ways below. SetToKey gets the caller's
        // own numbers and normalises them itself.
        std::uint16_t n = count, partial = length;
        if (DBIResult rc = KeyOfIndex(f, &index, &n, &partial)) return rc;
        if (n != index->fieldCount || partial) {
            if (DBIResult rc = SetToKey(f, 0, direct != 0, count, length, key)) return rc;
            std::int32_t step = 1;
            // SetToKey left the cursor parked on the first row that starts with the key, so this
            // step is absorbed and the read returns that row, not the one after it.
            if (DBIResult rc = MoveForward(f, &step)) return rc;
            return ReadAfterMove(f, 0, record, nullptr);
        }
        std::uint8_t* sought = nullptr;
        if (DBIResult rc = BuildKeyRecord(&sought, f, index, direct != 0, n, 0, key, false))
            return rc;
        DBIResult rc = f->source->SetPosition(sought, kAtKey);
        _OsFree(sought);
        if (rc) return rc;
        // A whole key has to hit a row exactly. On a miss the answer is an error, but the source
        // has already moved to the place of the key.
        if (f->source->CheckCurrent() != DBIERR_NONE) return DBIERR_RECNOTFOUND;
        return ReadAfterMove(f, 0, record, nullptr);
    });
}

DBIResult ULX_API SetRangeEntry(CursorObj* o, ulxw direct, std::uint16_t lowCount,
                                std::uint16_t lowLength, void* low, ulxw lowIncl,
                                std::uint16_t highCount, std::uint16_t highLength, void* high,
                                ulxw highIncl) {
    return Run(o, [&](CursorFields* f) {
        IDXDesc* index = nullptr;
        if (DBIResult rc = CurrentIndexDesc(f, &index)) return rc;
        // A bound the caller did not give keeps a null key, which leaves that side of the range
        // open.
        std::uint8_t* keys[2] = {};
        KeyBound bounds[2] = {{lowCount, lowLength, nullptr, lowIncl != 0},
                              {highCount, highLength, nullptr, highIncl != 0}};
        void* given[2] = {low, high};
        DBIResult rc = DBIERR_NONE;
        for (int i = 0; i < 2 && !rc; ++i) {
            if (!given[i]) continue;
            KeyBound& b = bounds[i];
            // An exclusive low bound and an inclusive high one lie above every row they match.
            const bool padHigh = i == 0 ? !b.inclusive : b.inclusive;
            // Take the partial text AB. An inclusive low bound is cut to AB, so the range starts
            // with the first match; an exclusive one is padded high, so the matches fall below it.
            // For the high bound it is the other way round: inclusive is padded to take the
            // matches in, exclusive is cut to leave them out.
            rc = NormalizeKeyCount(index, f->table, &b.count, &b.partial);
            if (!rc)
                rc = BuildKeyRecord(&keys[i], f, index, direct != 0, b.count, b.partial, given[i],
                                    padHigh);
            b.key = keys[i];
        }
        f->pendingStatus = 0;
        // The key records belong to this entry and are freed right after the call, so the source
        // must have taken what it needs from them by the time SetKeyRange returns.
        if (!rc) rc = f->source->SetKeyRange(bounds[0], bounds[1]);
        _OsFree(keys[0]);
        _OsFree(keys[1]);
        return rc;
    });
}

DBIResult ULX_API ExtractKeyEntry(CursorObj* o, void* record, void* key) {
    return Run(o, [&](CursorFields* f) {
        IDXDesc* index = nullptr;
        if (!key) return DBIERR_INVALIDPARAM;
        if (DBIResult rc = CurrentIndexDesc(f, &index)) return rc;
        std::uint8_t* row = nullptr;
        // A null record falls through to BuildKeyRecord's current row case, so the key of the row
        // the source stands on is extracted then. All key fields are taken, so no text is cut.
        if (DBIResult rc =
                BuildKeyRecord(&row, f, index, false, index->fieldCount, 0, record, false))
            return rc;
        // Writes the packed form that BuildKeyRecord reads for a direct key, so the result can be
        // passed back to SetToKey or CompareKeys. The caller's buffer needs the native length plus
        // 2 for each key field.
        auto* packed = static_cast<std::uint8_t*>(key);
        for (std::uint16_t k = 0; k < index->fieldCount; ++k) {
            const FLDDesc& field = f->table->fields[index->keyFields[k] - 1];
            std::memcpy(packed, row + field.offset, field.length);
            std::memcpy(packed + field.length, row + field.nullOffset, 2);
            packed += field.length + 2;
        }
        _OsFree(row);
        return DBIERR_NONE;
    });
}

DBIResult ULX_API CompareKeysEntry(CursorObj* o, void* key1, void* key2, std::uint16_t count,
                                   std::uint16_t length, std::int16_t* result) {
    return Run(o, [&](CursorFields* f) {
        IDXDesc* index = nullptr;
        if (!key1 || !result) return DBIERR_INVALIDPARAM;
        if (DBIResult rc = KeyOfIndex(f, &index, &count, &length)) return rc;
        std::uint8_t* first = nullptr;
        std::uint8_t* second = nullptr;
        DBIResult rc = BuildKeyRecord(&first, f, index, true, count, length, key1, false);
        if (!rc && key2) rc = BuildKeyRecord(&second, f, index, true, count, length, key2, false);
        // Without a second key the comparison is with the current row, which the source takes from
        // its own position when it is passed null. A parked cursor has no such row and is refused.
        if (!rc && !key2) rc = CurrentStatus(f);
        std::int32_t order = 0;
        // As with bookmarks the second key is passed ahead of the first, so the result is negative
        // when key1 sorts first. If a step before this one failed, the result is 0 beside the
        // error code.
        if (!rc) rc = f->source->CompareKeys(&order, second, first, length, count);
        *result = static_cast<std::int16_t>(order);
        _OsFree(first);
        _OsFree(second);
        return rc;
    });
}

DBIResult ULX_API SwitchToIndexEntry(CursorObj* o, const char* name, const char*, std::uint16_t,
                                     ulxw stay, CursorObj** out) {
    return Run(o, [&](CursorFields* f) {
        if (out) *out = nullptr;
        // A null name and an empty one both ask for the natural order. The normalised name then
        // stays empty from its zero fill, which matches what CurrentIndex gives for a cursor
        // without an index.
        const char* wanted = name ? name : "";
        if (std::strlen(wanted) > kIndexNameMax) return DBIERR_INVALIDINDEXNAME;
        char current[DBI_PATH_LEN], normal[DBI_PATH_LEN] = {};
        f->source->CurrentIndex(current);
        if (*wanted)
            if (DBIResult rc = NormalizeIndexName(normal, wanted, o->database)) return rc;
        if (std::strcmp(normal, current) != 0) {
            // Staying means finding the same row again in the new order, which is impossible
            // without a current record. This is checked before any use of a virtual index is
            // counted, so the refusal has nothing to give back.
            if (stay && CurrentStatus(f) != DBIERR_NONE) return DBIERR_NOCURRREC;
            const bool toVirtual = IsVirtualIndex(normal);
            if (toVirtual)
                if (DBIResult rc = UseVirtualIndex(normal, f->table)) return rc;
            RecordSource* next = nullptr;
            // The new source replaces the old one before the result code is looked at, and it is
            // asked for its index at once, so SwitchIndex has to hand back a live source on
            // failure too.
            const DBIResult rc = f->source->SwitchIndex(&next, stay != 0, normal);
            f->source = next;
            // Each virtual index keeps the use of the source that orders by it now.
            char now[DBI_PATH_LEN];
            // The real outcome decides which use is returned. Switching from @a to @b with success
            // gives now = @b, and the use of @a is dropped. If the switch fails and the source
            // still orders by @a, the use of @b that was just added is dropped instead.
            f->source->CurrentIndex(now);
            if (toVirtual && std::strcmp(now, normal) != 0) DropVirtualIndex(normal, f->table);
            if (IsVirtualIndex(current) && std::strcmp(now, current) != 0)
                DropVirtualIndex(current, f->table);
            if (rc) return rc;
            f->pendingStatus = 0;
        }
        if (out) *out = o;
        return DBIERR_NONE;
    });
}

// ---- Counts ----

// Whether the cursor shows every row of the table: no range and no active filter.
bool ShowsEveryRow(CursorFields* f) {
    // RowInfo also tells the bounds of a key range, so one bound is enough to make the count of
    // this cursor differ from that of the table.
    RowInformation info{};
    f->source->RowInfo(&info);
    SQLFilterList* filters = f->source->Filters();
    return !info.lowKey && !info.highKey && filters->Count(0) == filters->Count(1);
}

DBIResult ULX_API RecordCountEntry(CursorObj* o, std::int32_t* count) {
    return Run(o, [&](CursorFields* f) {
        // The table's count is every cursor's of it, but for one with a range or filters.
        const bool everyRow = ShowsEveryRow(f);
        // A negative number means the table's count is not known at present, which is the state
        // RefreshEntry brings about by setting it to -1.
        const std::int32_t known = GetRecordCount(f->table);
        if (everyRow && known >= 0) {
            *count = known;
            return DBIERR_NONE;
        }
        if (DBIResult rc = f->source->CountRecords(count, false)) return rc;
        // Just a count over every row may go into the descriptor. That number is shared with other
        // cursors on the table, and the count of a range or a filter would mislead them.
        if (everyRow) AdjustRecordCount(*count, true, f->table);
        return DBIERR_NONE;
    });
}

// With filters tested here rather than on the server, the rows are counted by reading them.
DBIResult CountByReading(CursorFields* f, std::int32_t* count) {
    // Walks from the start to the end with the source's own moves, which skip the rows the filters
    // reject, and then goes back to where the cursor was. The bookmark covers the source's
    // position alone, so the pending status is kept separately.
    void* saved = nullptr;
    if (DBIResult rc = GetSourceBookmark(&saved, f->source)) return rc;
    const std::uint16_t pending = f->pendingStatus;
    f->source->GoToEnd(kAtStart);
    f->pendingStatus = 0;
    std::int32_t rows = 0, step = 1;
    DBIResult rc = DBIERR_NONE;
    while ((rc = f->source->Move(&step)) == DBIERR_NONE) {
        ++rows;
        // Move writes back through its argument, so the step is set again before each call.
        step = 1;
    }
    // The position is restored before the result is judged, so a read error in the middle of the
    // walk also leaves the cursor where it was. Both DBIERR_EOF and DBIERR_ROWLIMIT count as a
    // normal end.
    SetSourceBookmark(saved, f->source);
    _OsFree(saved);
    f->pendingStatus = pending;
    if (rc != DBIERR_EOF && rc != DBIERR_ROWLIMIT) return rc;
    *count = rows;
    return DBIERR_NONE;
}

DBIResult ULX_API ExactRecordCountEntry(CursorObj* o, std::int32_t* count) {
    return Run(o, [&](CursorFields* f) {
        if (f->source->Filters()->HasFilters(1)) return CountByReading(f, count);
        return f->source->CountRecords(count, true);
    });
}

// ---- Filters ----

std::uint32_t HandleOf(void* filter) {
    // The engine carries the filter handle in a pointer. The source's handles have 32 bits, so
    // AddFilterEntry widens one without loss and this cuts it back to the same number; the value
    // must not be followed as an address.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(filter));
}

DBIResult ULX_API AddFilterEntry(CursorObj* o, ulxw clientData, std::uint16_t priority,
                                 ulxw canAbort, void* expression, void* callback, void** filter) {
    return Run(o, [&](CursorFields* f) {
        if (!filter) return DBIERR_INVALIDPARAM;
        std::uint32_t handle = 0;
        if (DBIResult rc = f->source->AddFilter(&handle, callback, expression, canAbort != 0,
                                                priority, clientData))
            return rc;
        *filter = reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle));
        return DBIERR_NONE;
    });
}

DBIResult ULX_API DropFilterEntry(CursorObj* o, void* filter) {
    return Run(o, [&](CursorFields* f) {
        // The filter is switched off before it is removed. If that fails it stays in the list, so
        // the caller still holds a valid handle.
        if (DBIResult rc = f->source->SetFilterActive(false, HandleOf(filter))) return rc;
        return f->source->DropFilter(HandleOf(filter));
    });
}

DBIResult ULX_API ActivateFilterEntry(CursorObj* o, void* filter) {
    return Run(o,
               [&](CursorFields* f) { return f->source->SetFilterActive(true, HandleOf(filter)); });
}

DBIResult ULX_API DeactivateFilterEntry(CursorObj* o, void* filter) {
    return Run(
        o, [&](CursorFields* f) { return f->source->SetFilterActive(false, HandleOf(filter)); });
}

DBIResult ULX_API CountAroundEntry(CursorObj* o, std::int32_t* back, std::int32_t* forward) {
    // The source takes the forward count first, the reverse of this entry's parameters.
    return Run(o, [&](CursorFields* f) { return f->source->RowsAround(forward, back); });
}

DBIResult ULX_API SetPendingEntry(CursorObj* o, ulxw code) {
    return Guarded([&] {
        // Lets the engine park the cursor with a nonzero code or release it with 0, without
        // touching the source. The code is cut to 16 bits.
        Fields(o)->pendingStatus = static_cast<std::uint16_t>(code);
        return DBIERR_NONE;
    });
}

DBIResult ULX_API CurrentStatusEntry(CursorObj* o) {
    return Run(o, [&](CursorFields* f) { return CurrentStatus(f); });
}

// ---- Callbacks ----

// The engine's callbacks of this cursor live on its callback handle.
DBIResult ULX_API RegisterCallbackEntry(CursorObj* o, ulxw type, ulxw clientData, void* desc,
                                        void* fn) {
    return Run(o, [&](CursorFields* f) {
        return RegCallBack(f->callback, type, clientData, static_cast<CallbackBufferDesc*>(desc),
                           reinterpret_cast<ClientCallback>(fn));
    });
}

DBIResult ULX_API GetCallbackInfoEntry(CursorObj* o, ulxw type, ulxw* clientData, void* desc,
                                       void** fn) {
    return Run(o, [&](CursorFields* f) {
        return GetCallBack(f->callback, type, clientData, static_cast<CallbackBufferDesc*>(desc),
                           reinterpret_cast<ClientCallback*>(fn));
    });
}

// ---- Refresh ----

// The rows are read from the server anew and the cursor goes back to its position; the engine
// hears of it through the cursor's callback (type 5, else 18), and the table's count is read
// again when next asked.
DBIResult ULX_API RefreshEntry(CursorObj* o) {
    return Run(o, [&](CursorFields* f) {
        void* saved = nullptr;
        // Taken before the refresh because the source's position does not outlast the rows being
        // read again; without it the cursor could not go back to its place.
        if (DBIResult rc = GetSourceBookmark(&saved, f->source)) return rc;
        DBIResult rc = f->source->Refresh();
        if (!rc) rc = SetSourceBookmark(saved, f->source);
        _OsFree(saved);
        // Marked before the result is judged, so the object shows that a refresh was attempted
        // even if it failed.
        o->refresh = 1;
        if (rc) return rc;
        // The second callback type is tried just when nothing is registered for the first, so a
        // cursor with both hears of the refresh once.
        if (ExecCallBack(f->callback, 0, CB_REFRESH, 0, nullptr, 0) == DBIERR_NOCALLBACK)
            ExecCallBack(f->callback, 0, CB_REFRESHFALLBACK, 0, nullptr, 0);
        AdjustRecordCount(-1, true, f->table);
        return DBIERR_NONE;
    });
}

// ---- Fields of records ----

// The field of an engine field number: a negative one counts the table's own fields, a positive
// one the cursor's layout with the record-address key fields. 0x2701 beyond them.
DBIResult FieldOf(const FLDDesc** field, CursorFields* f, std::uint16_t number,
                  std::uint16_t* tableNumber = nullptr) {
    // The engine passes negative numbers in an unsigned parameter: 65,534 arrives for -2 and means
    // the second field of the table itself, whatever field map is set. A 0 is refused for both
    // kinds.
    const auto signedNumber = static_cast<std::int16_t>(number);
    RecordLayout layout{};
    if (DBIResult rc = DescribeRecordLayout(
            &layout, signedNumber < 0 ? kLayoutTable : kLayoutNativeKeys, f->fieldMap, f->table))
        return rc;
    const int n = signedNumber < 0 ? -signedNumber : signedNumber;
    if (n == 0 || n > layout.fieldCount) return DBIERR_OUTOFRANGE;
    *field = &layout.fields[n - 1];
    // The table's own number of the field is needed for its conversion flag and logical length,
    // which are kept per table field. A positive number is translated through the layout's list
    // where there is one; otherwise the number already counts the table's fields.
    if (tableNumber)
        *tableNumber = layout.fieldNumbers && signedNumber > 0 ? layout.fieldNumbers[n - 1]
                                                               : static_cast<std::uint16_t>(n);
    return DBIERR_NONE;
}

bool IsBlob(CursorFields* f, const FLDDesc& field) {
    return DriverOf(f->table->db)->desc->fld->IsBlobType(&field) != 0;
}

// Every field blank; BLOB fields also lose their in-row area and open BLOB. The record is in
// the cursor's layout, or with table set in the table's own.
DBIResult BlankRecordBuffer(void* record, CursorFields* f, bool table = false) {
    FieldMap* map = table ? nullptr : f->fieldMap;
    RecordLayout layout{};
    if (DBIResult rc = DescribeRecordLayout(&layout, kLayoutNativeKeys, map, f->table)) return rc;
    auto* bytes = static_cast<std::uint8_t*>(record);
    const std::int16_t blank = -1;
    // Just the null indicators are set, so the value bytes of ordinary fields keep their old
    // content. Readers have to look at the indicator before the value.
    for (std::uint16_t i = 0; i < layout.fieldCount; ++i)
        std::memcpy(bytes + layout.fields[i].nullOffset, &blank, 2);
    ForgetBlobs(f, map, record, true);
    return DBIERR_NONE;
}

DBIResult ULX_API InitRecordEntry(CursorObj* o, void* record) {
    return Guarded([&] {
        if (!record) return DBIERR_INVALIDPARAM;
        return BlankRecordBuffer(record, Fields(o));
    });
}

// The dialect's routine between a field's native value and its logical form (direction 0 to
// the engine); 0x2A04 without one. The field's conversion flag picks the form both ways, so that
// a value read in the BCD form is written back from it.
DBIResult ValueRoutine(ConvertRoutine* routine, CursorFields* f, const FLDDesc& field,
                       std::uint32_t direction, std::uint16_t tableNumber) {
    // The flag belongs to the table field and not to the place in a projection, hence the separate
    // table number. A failing lookup and a missing routine both end as DBIERR_INTERNAL.
    const std::int32_t bcd = GetFieldMapFlag(tableNumber, f->table);
    DRVFLDDesc* fld = DriverOf(f->table->db)->desc->fld;
    if (fld->GetConvertRoutine(routine, static_cast<std::uint32_t>(bcd), direction, &field) ||
        !*routine)
        return DBIERR_INTERNAL;
    return DBIERR_NONE;
}

// The logical length of a table field: that of the table's logical fields for a visible one
// (they carry the form its conversion flag chose), else the dialect's mapping of its type.
std::uint16_t LogicalLength(CursorFields* f, const FLDDesc& field, std::uint16_t tableNumber) {
    FLDDesc* fields = nullptr;
    std::uint16_t count = 0;
    // A number of 0 or beyond the visible fields, as for record-address key fields, has no entry
    // in the logical list and takes the dialect's mapping below.
    if (GetLogicalFields(&fields, &count, f->table) == DBIERR_NONE && fields && tableNumber &&
        tableNumber <= count)
        return fields[tableNumber - 1].length;
    DRVFLDDesc* fld = DriverOf(f->table->db)->desc->fld;
    FLDDesc logical{};
    // With no mapping the length is 0, so LogicalValue then clears nothing.
    if (fld->LogicalFieldDesc(&logical, &field, fld->FindNativeType(&field))) return 0;
    return logical.length;
}

// The logical form of a field: its logical length cleared first, so that a text ends in zeros
// and a blank field reads as zeros, as the engine's own cursors give them.
DBIResult LogicalValue(void* value, const std::uint8_t* record, CursorFields* f,
                       const FLDDesc& field, std::uint16_t tableNumber, bool blank) {
    // The caller's buffer must hold the full logical length even for a blank field or a short
    // text, because all of it is written here.
    std::memset(value, 0, LogicalLength(f, field, tableNumber));
    if (blank) return DBIERR_NONE;
    ConvertRoutine routine = nullptr;
    if (DBIResult rc = ValueRoutine(&routine, f, field, 0, tableNumber)) return rc;
    return routine(record + field.offset, value, field.units1, field.units2);
}

// A value from the record's own bytes (records keep the table's native layout in every translate
// mode), in translate mode 2 in its logical form; a BLOB field's value is read through OpenBlob.
DBIResult ULX_API GetFieldEntry(CursorObj* o, std::uint16_t number, void* record, void* value,
                                ulxw* blank) {
    return Run(o, [&](CursorFields* f) {
        if (!record) return DBIERR_INVALIDPARAM;
        const FLDDesc* field = nullptr;
        std::uint16_t tableNumber = 0;
        if (DBIResult rc = FieldOf(&field, f, number, &tableNumber)) return rc;
        const bool isBlob = IsBlob(f, *field);
        // A BLOB field can still be asked whether it is blank by passing a null value; just
        // fetching its content this way is refused.
        if (isBlob && value) return DBIERR_INTERNAL;
        const auto* bytes = static_cast<const std::uint8_t*>(record);
        const bool isBlank = FieldNull(record, *field) == -1;
        if (value && !isBlob) {
            // The two modes differ for a blank field: in the logical form the buffer is zeroed, in
            // physical mode it is left as the caller had it.
            if (f->translateMode != XLT_PHYSICAL) {
                if (DBIResult rc = LogicalValue(value, bytes, f, *field, tableNumber, isBlank))
                    return rc;
            } else if (!isBlank) {
                std::memcpy(value, bytes + field->offset, field->length);
            }
        }
        // A caller that passes no flag learns of a blank field from DBIERR_FIELDISBLANK instead.
        // With a flag the answer is a plain success, so the flag has to be looked at.
        if (blank)
            *blank = isBlank ? 1 : 0;
        else if (isBlank)
            return DBIERR_FIELDISBLANK;
        return DBIERR_NONE;
    });
}

// In translate mode 2 the value is in its logical form; one the field cannot hold is refused
// with the record as it was.
DBIResult ULX_API PutFieldEntry(CursorObj* o, std::uint16_t number, void* record, void* value) {
    return Run(o, [&](CursorFields* f) {
        if (!record) return DBIERR_INVALIDPARAM;
        const FLDDesc* field = nullptr;
        std::uint16_t tableNumber = 0;
        if (DBIResult rc = FieldOf(&field, f, number, &tableNumber)) return rc;
        auto* bytes = static_cast<std::uint8_t*>(record);
        // A null value makes the field blank. For an ordinary field the old value bytes stay in
        // the record and just the indicator changes.
        const std::int16_t indicator = value ? 1 : -1;
        if (IsBlob(f, *field)) {
            // BLOB values are written through OpenBlob; no value clears the field.
            if (value) return DBIERR_INTERNAL;
            std::memset(bytes + field->offset, 0, field->length);
        } else if (value && f->translateMode != XLT_PHYSICAL) {
            ConvertRoutine routine = nullptr;
            if (DBIResult rc = ValueRoutine(&routine, f, *field, 1, tableNumber)) return rc;
            // The conversion writes to a scratch buffer, because a routine that fails halfway
            // would otherwise leave a mixture of old and new bytes in the caller's record.
            std::vector<std::uint8_t> native(field->length);
            if (DBIResult rc = routine(value, native.data(), field->units1, field->units2))
                return rc;
            std::memcpy(bytes + field->offset, native.data(), native.size());
        } else if (value) {
            std::memcpy(bytes + field->offset, value, field->length);
        }
        // Written last, after everything that can fail, so that indicator and value change
        // together.
        std::memcpy(bytes + field->nullOffset, &indicator, 2);
        return DBIERR_NONE;
    });
}

// ---- Field maps ----

// The engine's projection of the table: records come and go in the map's layout from now on.
// Count 0 removes the map; a cursor with a map refuses a second one (0x2A04).
DBIResult SetFieldMap(CursorFields* f, std::uint16_t count, const FLDDesc* fields) {
    if (count == 0) {
        ReleaseFieldMap(&f->fieldMap);
        return DBIERR_NONE;
    }
    // A map is not replaced in place. The caller has to remove the old one with a count of 0
    // first, since the records it holds are laid out by that map.
    if (f->fieldMap) return DBIERR_INTERNAL;
    if (!fields) return DBIERR_INVALIDPARAM;
    FieldMap* map = nullptr;
    // The cursor takes the map after it was built in full, so a bad field list leaves the cursor
    // reading whole records as before.
    if (DBIResult rc = CreateFieldMap(&map, fields, count, f->table)) return rc;
    f->fieldMap = map;
    return DBIERR_NONE;
}

DBIResult ULX_API SetFieldMapEntry(CursorObj* o, std::uint16_t count, FLDDesc* fields) {
    return Run(o, [&](CursorFields* f) { return SetFieldMap(f, count, fields); });
}

DBIResult ULX_API MapFieldsEntry(CursorObj* o, std::uint16_t count, void* fields, void** out) {
    return Run(o, [&](CursorFields* f) {
        if (out) *out = nullptr;
        if (DBIResult rc = SetFieldMap(f, count, static_cast<const FLDDesc*>(fields))) return rc;
        if (out) *out = o;
        return DBIERR_NONE;
    });
}

// ---- Block reads ----

DBIResult ULX_API ReadBlockEntry(CursorObj* o, std::uint32_t* count, void* buffer, ulxw, ulxw) {
    return Run(o, [&](CursorFields* f) {
        // A null buffer passes just with a count of 0, which then reads nothing.
        if (!count || (!buffer && *count)) return DBIERR_INVALIDPARAM;
        RecordLayout layout{};
        if (DBIResult rc = CursorLayout(&layout, f)) return rc;
        auto* out = static_cast<std::uint8_t*>(buffer);
        // The source reads at most 65,535 rows a call; the count tells how many were read.
        const std::uint16_t wanted = *count > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(*count);
        std::uint16_t n = 0;
        DBIResult rc = DBIERR_NONE;
        // A cursor parked in front of the row it stands on reads that row first.
        if (f->pendingStatus && wanted) {
            f->pendingStatus = 0;
            if (f->source->CheckCurrent() == DBIERR_NONE &&
                (rc = f->source->ReadCurrent(f->fieldMap, 0, out)) == DBIERR_NONE)
                n = 1;
        }
        if (!rc) {
            std::uint16_t more = static_cast<std::uint16_t>(wanted - n);
            rc = ReadRecordBlock(f->source, f->fieldMap, f->table,
                                 out + std::size_t{n} * layout.layoutSize, &more);
            // The number goes in as the rows still wanted and comes back as the rows read. The
            // total is reported together with the code, so a block cut short by the end still
            // tells how many records are valid.
            n = static_cast<std::uint16_t>(n + more);
        }
        *count = n;
        // Block reads do not go through ReadAfterMove, so the BLOB pointers of the rows are reset
        // here, for the ones actually read.
        for (std::uint16_t i = 0; i < n; ++i)
            PrepareBlobs(f, out + std::size_t{i} * layout.layoutSize);
        return rc;
    });
}

// ---- BLOB fields ----

// The record the transfer works on: with a field map, the map's native record, blanked first
// when asked and filled from the record in the map's layout.
DBIResult NativeOf(void** native, CursorFields* f, FieldMap* map, void* record, bool blankFirst) {
    *native = record;
    // Without a map the caller's record is already the native one and is used directly.
    // BlobTargetBack recognises this case by comparing the two pointers.
    if (!map) return DBIERR_NONE;
    // The map's native record is a scratch buffer that is used again for each transfer. Blanking
    // it removes what an earlier record left in table fields the map does not cover, so they are
    // not taken for this record's.
    if (blankFirst)
        if (DBIResult rc = BlankRecordBuffer(map->nativeRecord, f, true)) return rc;
    *native = map->nativeRecord;
    return CopyRecordFields(map->nativeRecord, record, 1, 1, map);
}

// The table's field of an engine field number and the record the transfer works on: a negative
// number counts the table's own fields and takes the record as it is; with a field map a
// positive one goes through the map. 0x2701 beyond the fields, 0x2A01 for a table without BLOB
// fields.
DBIResult BlobTarget(std::uint16_t* number, void** native, CursorFields* f, void* record,
                     std::uint16_t field, bool blankFirst) {
    // Field 65,533 is -3 and means the table's third field in the record as given. With a map of
    // five fields of which one is a key field, positive numbers 1 to 4 are translated, while 5
    // turns into 0 and is refused. The map is chosen for positive numbers alone, so the negative
    // ones also skip the copy into its native record.
    const auto signedField = static_cast<std::int16_t>(field);
    FieldMap* map = signedField > 0 ? f->fieldMap : nullptr;
    std::uint16_t n = static_cast<std::uint16_t>(signedField < 0 ? -signedField : signedField);
    if (map) n = n <= map->fieldCount - map->keyFieldCount ? MapFieldNumber(n, map) : 0;
    if (n == 0 || n > f->table->visibleFieldCount) return DBIERR_OUTOFRANGE;
    // The store is tested after the number, so a wrong field number answers DBIERR_OUTOFRANGE even
    // for a table without BLOB fields.
    if (!f->source->Blobs()) return DBIERR_BLOBNOTFIELD;
    *number = n;
    return NativeOf(native, f, map, record, blankFirst);
}

// After an open or a close through a field map: the record takes the BLOB reference back.
DBIResult BlobTargetBack(void* record, const void* native, CursorFields* f) {
    // The same pointer means the transfer worked on the caller's own record, which already holds
    // the change. Otherwise the fields are copied in the opposite direction to NativeOf, which the
    // 0 selects.
    if (native == record) return DBIERR_NONE;
    return CopyRecordFields(record, native, 1, 0, f->fieldMap);
}

// The open engine BLOB of a field of the record.
DBIResult OpenedBlob(EngineBlob** blob, CursorFields* f, void* record, std::uint16_t field,
                     bool blankFirst) {
    std::uint16_t n = 0;
    void* native = nullptr;
    if (DBIResult rc = BlobTarget(&n, &native, f, record, field, blankFirst)) return rc;
    return f->source->Blobs()->BlobOf(n, native, blob);
}

DBIResult ULX_API OpenBlobEntry(CursorObj* o, void* record, std::uint16_t field, ulxw mode) {
    return Run(o, [&](CursorFields* f) {
        std::uint16_t n = 0;
        void* native = nullptr;
        // The field is checked before the mode, so a wrong number is reported as such even when a
        // write was asked for.
        if (DBIResult rc = BlobTarget(&n, &native, f, record, field, true)) return rc;
        if (mode == BLOB_READWRITE)
            // BLOB values are written by the record writers, which are not built yet.
            return f->source->OpenMode() == OPEN_READONLY ? DBIERR_NOTSUFFRIGHTS
                                                          : DBIERR_NOTSUPPORTED;
        if (DBIResult rc = f->source->Blobs()->Open(mode, n, native)) return rc;
        // The store puts the open BLOB into the native record. Without the copy back, the caller's
        // record would not carry it and a later GetBlob or FreeBlob could not find it.
        return BlobTargetBack(record, native, f);
    });
}

DBIResult ULX_API FreeBlobEntry(CursorObj* o, void* record, std::uint16_t field) {
    return Run(o, [&](CursorFields* f) {
        std::uint16_t n = 0;
        void* native = nullptr;
        // Field 0: every open BLOB of the record.
        if (field == 0 && !f->source->Blobs()) return DBIERR_BLOBNOTFIELD;
        if (DBIResult rc = field == 0 ? NativeOf(&native, f, f->fieldMap, record, true)
                                      : BlobTarget(&n, &native, f, record, field, true))
            return rc;
        // For field 0 the number is still 0 at this point, which asks the store to close all BLOBs
        // of the record. The references are then cleared in the caller's record through the same
        // copy as after an open.
        if (DBIResult rc = f->source->Blobs()->Close(n, native)) return rc;
        return BlobTargetBack(record, native, f);
    });
}

DBIResult ULX_API BlobSizeEntry(CursorObj* o, void* record, std::uint16_t field,
                                std::uint32_t* size) {
    return Run(o, [&](CursorFields* f) {
        if (!size) return DBIERR_INVALIDPARAM;
        *size = 0;
        EngineBlob* blob = nullptr;
        if (DBIResult rc = OpenedBlob(&blob, f, record, field, true)) return rc;
        // The size is set to 0 again on failure, so a partly written number does not reach the
        // caller beside an error code.
        if (DBIResult rc = blob->table->Size(blob, size)) {
            *size = 0;
            return rc;
        }
        return DBIERR_NONE;
    });
}

DBIResult ULX_API GetBlobEntry(CursorObj* o, void* record, std::uint16_t field,
                               std::uint32_t offset, std::uint32_t length, void* buffer,
                               std::uint32_t* read) {
    return Run(o, [&](CursorFields* f) {
        if (!read) return DBIERR_INVALIDPARAM;
        *read = 0;
        EngineBlob* blob = nullptr;
        // The BLOB must have been opened with this record before, since the reference is taken
        // from the record. The read count is already 0, so each way out before the read reports no
        // bytes.
        if (DBIResult rc = OpenedBlob(&blob, f, record, field, false)) return rc;
        return blob->table->Read(blob, offset, length, buffer, read);
    });
}

// ---- Descriptors ----

DBIResult CursorLayout(RecordLayout* layout, CursorFields* f) {
    const std::int32_t kind = f->translateMode == 0 ? kLayoutNative : kLayoutEngine;
    return DescribeRecordLayout(layout, kind, f->fieldMap, f->table);
}

template <typename T> void Put(CURProps* p, std::size_t offset, T value) {
    // Writes to places of the structure that have no named member, by byte offset. The offsets
    // used are odd for 16-bit values, so the bytes are copied and not stored through a typed
    // pointer. The caller has to keep offset and size within the structure.
    std::memcpy(reinterpret_cast<std::uint8_t*>(p) + offset, &value, sizeof value);
}

DBIResult FillProps(CURProps* p, CursorObj* o, CursorFields* f) {
    // What can fail is gathered first and the structure is filled afterwards, so an error returns
    // before anything is written.
    TableDesc* t = f->table;
    TableInfoRecord* info = nullptr;
    std::uint16_t indexes = 0, valChecks = 0, refChecks = 0;
    IDXDesc* pseudo = nullptr;
    if (DBIResult rc = GetTableInfo(&info, t)) return rc;
    if (DBIResult rc = GetTableIndexes(nullptr, &indexes, nullptr, t)) return rc;
    if (DBIResult rc = GetValidityChecks(nullptr, &valChecks, t)) return rc;
    if (DBIResult rc = GetRefIntegrityChecks(nullptr, &refChecks, t)) return rc;
    // Nothing of the result is used; the call is made for its code, so a table whose family cannot
    // be read refuses its properties as well.
    if (DBIResult rc = GetTableFamily(nullptr, nullptr, t)) return rc;
    GetRecordAddressIndex(&pseudo, t);
    RowInformation row{};
    if (DBIResult rc = f->source->RowInfo(&row)) return rc;
    char index[DBI_PATH_LEN];
    f->source->CurrentIndex(index);
    RecordLayout layout{};
    // If the layout cannot be described, the field count and both record sizes stay 0 and the
    // other properties are still delivered.
    const bool described =
        (f->translateMode == 0 || f->translateMode == 2) && CursorLayout(&layout, f) == DBIERR_NONE;

    std::memset(p, 0, sizeof *p);
    std::memcpy(p->tableName, info->name, sizeof p->tableName);
    // Counts the closing zero: a file name of three characters gives 4.
    p->fileNameSize = static_cast<std::uint16_t>(std::strlen(info->fileName) + 1);
    std::snprintf(p->tableType, sizeof p->tableType, "%s", DriverOf(o->database)->desc->TypeName());
    if (described) {
        // The records keep the native layout in translate mode 2 too: the record size is theirs,
        // never the logical layout's (which can be smaller: it has no record-address key fields).
        p->fieldCount = layout.fieldCount;
        p->recordSize = layout.tableSize;
        p->physicalRecordSize = layout.tableSize;
    }
    p->indexCount = indexes;
    p->validityCount = valChecks;
    p->refIntegrityCount = refChecks;
    // This is the buffer size GetBookmarkEntry relies on; the two have to change together.
    p->bookmarkSize = static_cast<std::uint16_t>(f->source->PositionSize() + kBookmarkHead);
    p->bookmarksStable = 1;
    p->openMode = f->source->OpenMode() == OPEN_READONLY;
    p->shareMode = static_cast<std::uint32_t>(f->shareMode);
    p->indexed = index[0] != '\0';
    // Sequence numbers are reported as -1 when the source is not of kind 1 and the table has a
    // record address index; pseudo stays null without one. In the other cases the value is -2.
    p->sequenceNumbers = row.sourceKind != 1 && pseudo ? -1 : -2;
    p->translateMode = static_cast<std::uint32_t>(f->translateMode);
    p->unidirectional = static_cast<std::uint16_t>(row.unidirectional);
    p->rights = 0xFF;
    Put<std::uint16_t>(p, 343, 0xF);
    OsLdGetSymbName(GetLanguageDriver(nullptr, o->database), p->langDriver);
    p->fieldMapped = f->fieldMap != nullptr;
    Put<std::uint16_t>(p, 387, 4);
    Put<std::uint16_t>(p, 389, 1);
    p->filterCount = f->source->Filters()->Count(0);
    return DBIERR_NONE;
}

DBIResult ULX_API PropsEntry(CursorObj* o, CURProps* props) {
    return Run(o, [&](CursorFields* f) {
        if (!props) return DBIERR_INVALIDPARAM;
        // Filled in a local copy, so the caller's structure changes just when the whole set could
        // be gathered.
        CURProps p{};
        if (DBIResult rc = FillProps(&p, o, f)) return rc;
        *props = p;
        return DBIERR_NONE;
    });
}

DBIResult ULX_API FieldDescsEntry(CursorObj* o, FLDDesc* descs) {
    return Run(o, [&](CursorFields* f) {
        if (f->translateMode != 0 && f->translateMode != 2) return DBIERR_INTERNAL;
        RecordLayout layout{};
        if (DBIResult rc = CursorLayout(&layout, f)) return rc;
        // The caller's array must have room for as many descriptors as the fieldCount of the
        // cursor properties, which come from the same layout. A null array just checks that the
        // layout can be described.
        if (descs) std::memcpy(descs, layout.fields, sizeof(FLDDesc) * layout.fieldCount);
        return DBIERR_NONE;
    });
}

DBIResult ULX_API FilterInfoEntry(CursorObj* o, ulxw handle, ulxw id, ulxw ordinal, ulxw out) {
    return Run(o, [&](CursorFields* f) {
        // The slot passes the output address as an integer word, so it has to be turned back into
        // a pointer here.
        auto* info = reinterpret_cast<FilterInfoRecord*>(static_cast<std::uintptr_t>(out));
        if (!info) return DBIERR_INVALIDPARAM;
        return f->source->Filters()->GetFilterInfo(info, static_cast<std::uint16_t>(ordinal),
                                                   static_cast<std::uint16_t>(id), handle);
    });
}

// ---- Indexes, checks and references ----

constexpr DBIResult kIndexOpen = 0x272C;    // indexes of a server table are always open
constexpr DBIResult kIndexNotOpen = 0x2732; // ... and never closed

// An index descriptor as the engine sees it: with a field map, its key fields numbered in the map.
void CopyIndexDesc(IDXDesc* out, const IDXDesc& index, CursorFields* f) {
    *out = index;
    if (f->fieldMap) MapIndexKeyFields(out, f->fieldMap);
}

DBIResult ULX_API GetIndexDescEntry(CursorObj* o, std::uint16_t n, IDXDesc* desc) {
    return Run(o, [&](CursorFields* f) {
        if (!desc) return DBIERR_INVALIDPARAM;
        char current[DBI_PATH_LEN];
        f->source->CurrentIndex(current);
        // Index number 0 means the current index, so it fails when the cursor is in its natural
        // order. Any other number is looked up by itself, with no name given.
        if (n == 0 && !current[0]) return DBIERR_INDEXFAILED;
        IDXDesc* index = nullptr;
        std::uint16_t number = n;
        if (DBIResult rc = FindTableIndex(&index, &number, true, n ? nullptr : current, f->table))
            return rc;
        CopyIndexDesc(desc, *index, f);
        return DBIERR_NONE;
    });
}

DBIResult ULX_API GetIndexDescsEntry(CursorObj* o, IDXDesc* descs) {
    return Run(o, [&](CursorFields* f) {
        if (!descs) return DBIERR_INVALIDPARAM;
        IDXDesc* indexes = nullptr;
        std::uint16_t real = 0;
        // The real indexes, as many as the cursor's properties count.
        if (DBIResult rc = GetTableIndexes(&indexes, &real, nullptr, f->table)) return rc;
        // The array must hold as many descriptors as the indexCount that FillProps reports, which
        // comes from the same call.
        for (std::uint16_t i = 0; i < real; ++i) CopyIndexDesc(&descs[i], indexes[i], f);
        return DBIERR_NONE;
    });
}

DBIResult ULX_API GetIndexIdEntry(CursorObj* o, const char* name, const char*, ulxw,
                                  std::uint16_t* id) {
    return Run(o, [&](CursorFields* f) {
        if (!id || !name) return DBIERR_INVALIDPARAM;
        *id = 0;
        IDXDesc* index = nullptr;
        return FindTableIndex(&index, id, false, name, f->table);
    });
}

// Among the indexes whose first key field is the field, the one with the fewest key fields (a
// unique one on a tie); 0x2A05 for none.
DBIResult ULX_API GetIndexForFieldEntry(CursorObj* o, std::uint16_t field, ulxw, IDXDesc* desc) {
    return Run(o, [&](CursorFields* f) {
        const std::uint16_t n = f->fieldMap ? MapFieldNumber(field, f->fieldMap) : field;
        IDXDesc* indexes = nullptr;
        std::uint16_t real = 0;
        if (DBIResult rc = GetTableIndexes(&indexes, &real, nullptr, f->table)) return rc;
        const IDXDesc* best = nullptr;
        for (std::uint16_t i = 0; i < real; ++i) {
            const IDXDesc& x = indexes[i];
            // The field count is tested first because an index without key fields has no first one
            // to compare. Of equal candidates the earlier one stays: for field 2 with the indexes
            // (2, 3), (2) and a unique (2), the choice goes to the second and then to the third.
            if (x.fieldCount == 0 || x.keyFields[0] != n) continue;
            if (!best || x.fieldCount < best->fieldCount ||
                (x.fieldCount == best->fieldCount && x.unique && !best->unique))
                best = &x;
        }
        if (!best) return DBIERR_INDEXFAILED;
        if (desc) CopyIndexDesc(desc, *best, f);
        return DBIERR_NONE;
    });
}

DBIResult ULX_API OpenIndexEntry(CursorObj* o, const char* name, ulxw) {
    return Run(o, [&](CursorFields* f) {
        IDXDesc* index = nullptr;
        std::uint16_t number = 0;
        const DBIResult rc = FindTableIndex(&index, &number, false, name, f->table);
        // There is no success answer: a known index is reported as already open, and an unknown
        // one gives the code of the lookup.
        return rc ? rc : kIndexOpen;
    });
}

DBIResult ULX_API CloseIndexEntry(CursorObj* o, const char* name, ulxw) {
    return Run(o, [&](CursorFields* f) {
        IDXDesc* index = nullptr;
        std::uint16_t number = 0;
        if (DBIResult rc = FindTableIndex(&index, &number, false, name, f->table)) return rc;
        char current[DBI_PATH_LEN];
        f->source->CurrentIndex(current);
        // The index the cursor orders by is reported as active and any other as not open, so the
        // caller gets an error code in both cases and nothing changes.
        return std::strcmp(index->name, current) == 0 ? DBIERR_ACTIVEINDEX : kIndexNotOpen;
    });
}

DBIResult ULX_API GetValidityCheckDescEntry(CursorObj* o, std::uint16_t n, VCHKDesc* desc) {
    return Run(o, [&](CursorFields* f) {
        VCHKDesc* checks = nullptr;
        std::uint16_t count = 0;
        if (DBIResult rc = GetValidityChecks(&checks, &count, f->table)) return rc;
        if (n < 1 || n > count) return DBIERR_NOSUCHVCHK;
        if (!desc) return DBIERR_INVALIDPARAM;
        *desc = checks[n - 1];
        if (f->fieldMap) {
            // The number travels through a 32-bit variable because the mapping works in place on
            // that type. The descriptor is the caller's copy by now, so the list in the table
            // descriptor keeps the table's numbers.
            std::int32_t field = desc->fieldNumber;
            MapTableFieldNumber(&field, f->fieldMap);
            desc->fieldNumber = static_cast<std::uint16_t>(field);
        }
        return DBIERR_NONE;
    });
}

DBIResult ULX_API GetRefIntegrityDescEntry(CursorObj* o, std::uint16_t n, RINTDesc* desc) {
    return Run(o, [&](CursorFields* f) {
        RINTDesc* checks = nullptr;
        std::uint16_t count = 0;
        if (DBIResult rc = GetRefIntegrityChecks(&checks, &count, f->table)) return rc;
        if (n < 1 || n > count) return DBIERR_NOSUCHVCHK;
        if (!desc) return DBIERR_INVALIDPARAM;
        *desc = checks[n - 1];
        return DBIERR_NONE;
    });
}

DBIResult ULX_API IsSharedEntry(CursorObj* o, ulxw* shared) {
    return Guarded([&] {
        if (!shared) return DBIERR_INVALIDPARAM;
        *shared = Fields(o)->shareMode == 0 ? 1 : 0;
        return DBIERR_NONE;
    });
}

DBIResult ULX_API GetCursorLanguageDriverEntry(CursorObj* o, void** ld) {
    return Run(o, [&](CursorFields*) {
        if (!ld) return DBIERR_INVALIDPARAM;
        DBIResult rc = DBIERR_NONE;
        *ld = GetLanguageDriver(&rc, o->database);
        return rc;
    });
}

// ---- Fields as the engine asks about them ----

// Where a field comes from. With a field map a positive number goes through the map; a negative
// one counts the table's fields. 0x2702 without a record, 0x2701 beyond the visible fields.
DBIResult ULX_API GetFieldOriginEntry(CursorObj* o, std::uint16_t number, FieldOrigin* origin) {
    return Run(o, [&](CursorFields* f) {
        if (!origin) return DBIERR_INVALIDPARAM;
        const auto signedNumber = static_cast<std::int16_t>(number);
        std::uint16_t n =
            static_cast<std::uint16_t>(signedNumber < 0 ? -signedNumber : signedNumber);
        if (f->fieldMap && signedNumber > 0) n = MapFieldNumber(n, f->fieldMap);
        FLDDesc* fields = nullptr;
        std::uint16_t visible = 0;
        if (DBIResult rc = GetTableFields(&fields, &visible, nullptr, f->table)) return rc;
        if (n == 0 || n > visible) return DBIERR_OUTOFRANGE;
        TableInfoRecord* info = nullptr;
        if (DBIResult rc = GetTableInfo(&info, f->table)) return rc;
        // Collected in a zeroed local and handed over at the end, so the caller sees either a
        // complete origin or its old content. The texts are cut to fit their arrays and stay
        // terminated.
        FieldOrigin r{};
        std::snprintf(r.fieldName, sizeof r.fieldName, "%s", fields[n - 1].name);
        std::snprintf(r.tableName, sizeof r.tableName, "%s", info->name);
        std::snprintf(r.driverType, sizeof r.driverType, "%s",
                      DriverOf(o->database)->desc->TypeName());
        OsLdGetSymbName(GetLanguageDriver(nullptr, o->database), r.langDriver);
        r.blob = IsBlob(f, fields[n - 1]) ? 1 : 0;
        *origin = r;
        return DBIERR_NONE;
    });
}

// The dialect's comparison routine for the native type of a table field.
DBIResult ULX_API GetFieldCompareRoutineEntry(CursorObj* o, std::uint16_t number, ulxw noCase,
                                              void** routine, ulxw* reserved) {
    return Run(o, [&](CursorFields* f) {
        FLDDesc* fields = nullptr;
        std::uint16_t visible = 0;
        if (DBIResult rc = GetTableFields(&fields, &visible, nullptr, f->table)) return rc;
        // The number counts the table's visible fields directly, and the cursor's field map is not
        // consulted, unlike in GetFieldOriginEntry.
        if (number == 0 || number > visible) return DBIERR_OUTOFRANGE;
        DRVFLDDesc* fld = DriverOf(o->database)->desc->fld;
        const std::uint16_t row = fld->FindNativeType(&fields[number - 1]);
        std::uint32_t unused = 0;
        return fld->GetCompareRoutine(reserved ? reinterpret_cast<std::uint32_t*>(reserved)
                                               : &unused,
                                      reinterpret_cast<FieldCompareRoutine*>(routine), noCase, row);
    });
}

// ---- Properties ----

constexpr std::uint32_t kPropLevel = 0x50000;
constexpr std::uint32_t kPropTableName = 0x50001;
constexpr std::uint32_t kPropDriverType = 0x50002;
constexpr std::uint32_t kPropZero16 = 0x50003;
constexpr std::uint32_t kPropTableName2 = 0x50004;
constexpr std::uint32_t kPropTranslateMode = 0x50005;
constexpr std::uint32_t kPropZero32 = 0x50006;
constexpr std::uint32_t kPropZero32b = 0x50007;
constexpr std::uint32_t kPropUpdateMode = 0x4050000;
constexpr std::uint32_t kPropMaxRows = 0x4050002;
// Reading this property lists the flagged fields, and setting it flags one. The property below it
// clears the flag and can just be set; reading it answers DBIERR_NOTSUPPORTED.
constexpr std::uint32_t kPropConvertField = 0x4050099;
constexpr std::uint32_t kPropPlainField = 0x405009A;

// The numbers (u16) of the visible fields whose conversion flag is set, in field order. The
// buffer is cleared first; when the next number does not fit, the list ends there with 0x2E70
// and *length tells what it holds.
DBIResult ConvertedFields(TableDesc* t, void* buffer, std::uint16_t size, std::uint16_t* length) {
    std::uint16_t visible = 0;
    if (DBIResult rc = GetTableFields(nullptr, &visible, nullptr, t)) return rc;
    // With fields 2, 5 and 7 flagged and a buffer of 5 bytes, 5 / 2 leaves room for two numbers: 2
    // and 5 are stored, the length is 4 and the answer is DBIERR_BUFFTOOSMALL. Without a buffer
    // the length is the full 6 with success, so a caller can ask for the size first.
    std::vector<std::uint16_t> numbers;
    for (std::uint16_t i = 1; i <= visible; ++i)
        if (GetFieldMapFlag(i, t)) numbers.push_back(i);
    std::size_t stored = numbers.size();
    if (buffer) {
        std::memset(buffer, 0, size);
        stored = std::min<std::size_t>(stored, size / sizeof(std::uint16_t));
        std::memcpy(buffer, numbers.data(), stored * sizeof(std::uint16_t));
    }
    if (length) *length = static_cast<std::uint16_t>(stored * sizeof(std::uint16_t));
    return stored < numbers.size() ? DBIERR_BUFFTOOSMALL : DBIERR_NONE;
}

DBIResult GetProperty(CursorObj* o, CursorFields* f, std::uint32_t prop, void* buffer,
                      std::uint16_t size, std::uint16_t* length) {
    // The size written is that of the value's type, so the explicit types in the cases below are
    // part of what the caller receives: a 16-bit property must not become a 32-bit one. Texts are
    // passed with their closing zero counted.
    auto put = [&](const auto& value) {
        return PutProperty(&value, sizeof value, buffer, size, length);
    };
    auto text = [&](const char* value) {
        return PutProperty(value, static_cast<std::uint16_t>(std::strlen(value) + 1), buffer, size,
                           length);
    };
    switch (prop) {
    case kPropLevel:
        return put(std::uint16_t{10});
    case kPropTableName:
    case kPropTableName2: {
        TableInfoRecord* info = nullptr;
        if (DBIResult rc = GetTableInfo(&info, f->table)) return rc;
        return text(info->name);
    }
    case kPropDriverType:
        return text(DriverOf(o->database)->desc->TypeName());
    case kPropZero16:
        return put(std::uint16_t{0});
    case kPropTranslateMode:
        return put(std::int32_t{f->translateMode});
    case kPropZero32:
    case kPropZero32b:
        return put(std::uint32_t{0});
    case kPropUpdateMode:
        return put(std::int32_t{f->updateMode});
    case kPropMaxRows:
        return put(std::int32_t{f->source->MaxRows()});
    case kPropConvertField:
        return ConvertedFields(f->table, buffer, size, length);
    default:
        return DBIERR_NOTSUPPORTED;
    }
}

DBIResult ULX_API GetPropEntry(CursorObj* o, std::uint32_t prop, void* buffer, std::uint16_t size,
                               std::uint16_t* length) {
    return Run(o, [&](CursorFields* f) { return GetProperty(o, f, prop, buffer, size, length); });
}

DBIResult ULX_API SetPropEntry(CursorObj* o, std::uint32_t prop, ulxw value, ulxw) {
    return Run(o, [&](CursorFields* f) {
        switch (prop) {
        case kPropTranslateMode:
            // As at the open: mode 1 (and any other) is not a mode of a server cursor.
            if (value != XLT_PHYSICAL && value != XLT_LOGICAL) return DBIERR_BADMODE;
            // Takes effect at once for the following calls: GetField and PutField choose between
            // raw bytes and the logical form by it, and the described layout follows it too.
            f->translateMode = static_cast<std::int32_t>(value);
            return DBIERR_NONE;
        case kPropUpdateMode:
            f->updateMode = static_cast<std::int32_t>(value);
            return DBIERR_NONE;
        case kPropMaxRows:
            return f->source->SetMaxRows(static_cast<std::int32_t>(value));
        case kPropConvertField:
        case kPropPlainField:
            // The field's number, 0 for every field; one past 16 bits is no field.
            if (value > UINT16_MAX) return DBIERR_INVALIDPARAM;
            return SetFieldMapFlag(static_cast<std::uint16_t>(value),
                                   prop == kPropConvertField ? 1 : 0, f->table);
        default:
            return DBIERR_NOTSUPPORTED;
        }
    });
}

// ---- Entries that answer 0 ----

DBIResult ULX_API ZeroOutEntry(CursorObj*, ulxw, ulxw, ulxw* out) {
    if (out) *out = 0;
    return DBIERR_NONE;
}
DBIResult ULX_API NothingEntry2(CursorObj*, ulxw, ulxw) {
    return DBIERR_NONE;
}
DBIResult ULX_API NothingEntry1(CursorObj*, ulxw) {
    return DBIERR_NONE;
}

// ---- Opening, copying and closing ----

// Every held part released; none depends on another.
void ReleaseParts(CursorObj* o) {
    // Also runs on a cursor whose opening stopped halfway, so each part is tested before it is let
    // go. This requires the fields to start as null, since a part that was not reached is not set
    // by anyone else.
    CursorFields* f = Fields(o);
    if (f->callback) CloseCallBack(f->callback);
    if (f->source) {
        // Has to come before the source is destroyed, since the source names the index, and before
        // the descriptor is released, since the use is counted there.
        LeaveVirtualIndex(f->source, f->table);
        f->source->Destroy();
    }
    FieldMap* map = f->fieldMap;
    ReleaseFieldMap(&map);
    if (f->table) ReleaseTableDesc(f->table, f->metaCache);
    o->self = nullptr;
    _OsFree(o);
}

DBIResult ULX_API CloseEntry(CursorObj* o) {
    return Guarded([&] {
        CallBracket bracket(o->database);
        // This frees the cursor itself, so nothing after it may touch o. The bracket was built
        // from the database beforehand.
        ReleaseParts(o);
        return DBIERR_NONE;
    });
}

DBIResult ULX_API CloneEntry(CursorObj* o, ulxw, ulxw, CursorObj** out) {
    return Run(o, [&](CursorFields* f) {
        *out = nullptr;
        CursorObj* clone = nullptr;
        if (DBIResult rc = CreateCursor(&clone, o->database)) return rc;
        CursorFields* g = Fields(clone);
        // Needed before the table is stored, because ReleaseParts hands it to ReleaseTableDesc
        // together with the table.
        g->metaCache = f->metaCache;
        g->table = f->table;
        // The use is counted as soon as the clone holds the pointer. If a later step fails,
        // ReleaseParts gives back the clone's own use and the original keeps its descriptor.
        AddTableDescUse(f->table);
        g->shareMode = f->shareMode;
        g->translateMode = f->translateMode;
        g->pendingStatus = f->pendingStatus;
        g->hasBlobs = f->hasBlobs;
        g->rowConverter = f->rowConverter;
        g->rowBuffer = f->rowBuffer;
        g->listKind = f->listKind;
        FieldMap* map = nullptr;
        ShareFieldMap(&map, f->fieldMap);
        g->fieldMap = map;
        void* callback = nullptr;
        // The clone gets a callback handle of its own, so what was registered on the original is
        // not registered on the copy, and closing one does not close the handle of the other.
        DBIResult rc = OpenCallBack(&callback);
        g->callback = callback;
        RecordSource* source = nullptr;
        if (!rc) rc = f->source->Copy(&source);
        g->source = source;
        char index[DBI_PATH_LEN];
        if (source) source->CurrentIndex(index);
        // The copied source orders by the same virtual index and needs a use of its own, because
        // ReleaseParts drops one for each source it destroys. It is added whenever a source
        // exists, even if an error is already pending, so that the counts match.
        if (source && IsVirtualIndex(index)) AddFieldListIndex(nullptr, nullptr, index, f->table);
        // Sets the position last, when the clone has a source to move; Sync also fails the clone
        // when the original's place cannot be carried over.
        if (!rc) rc = Sync(g, o);
        if (rc) {
            ReleaseParts(clone);
            return rc;
        }
        *out = clone;
        return DBIERR_NONE;
    });
}

const CursorTable& MethodTable() {
    // Built on the first call and shared by all cursors. Being static it outlives them, so its
    // address can be stored in the objects.
    static const CursorTable table = [] {
#define SQLDRV_DEFAULT_INIT(k, name, params, args) DefaultCursorSlot##k,
        CursorTable t{ULX_CURSOR_SLOTS(SQLDRV_DEFAULT_INIT)};
#undef SQLDRV_DEFAULT_INIT
        t.GetCursorProps = PropsEntry;
        t.GetFieldDescs = FieldDescsEntry;
        t.GetNextRecord = NextEntry;
        t.GetPriorRecord = PriorEntry;
        t.GetCurrentRecord = CurrentEntry;
        t.GetRelativeRecord = RelativeEntry;
        t.SetToBegin = BeginEntry;
        t.SetToEnd = EndEntry;
        t.SyncCursor = SyncEntry;
        t.SwitchToIndex = SwitchToIndexEntry;
        t.SetToKey = SetToKeyEntry;
        t.ExtractKey = ExtractKeyEntry;
        t.SetRange = SetRangeEntry;
        t.CompareKeys = CompareKeysEntry;
        t.GetRecordForKey = GetRecordForKeyEntry;
        t.GetBookmark = GetBookmarkEntry;
        t.SetToBookmark = SetToBookmarkEntry;
        t.CompareBookmarks = CompareBookmarksEntry;
        t.CloneCursor = CloneEntry;
        t.GetRecordCount = RecordCountEntry;
        t.CloseCursor = CloseEntry;
        // These three slots report success without doing anything, where the default would answer
        // DBIERR_NOTSUPPORTED.
        t.Slot30 = ZeroOutEntry;
        t.CountRecordsAround = CountAroundEntry;
        t.Slot35 = NothingEntry2;
        t.Slot36 = NothingEntry1;
        t.SetPendingStatus = SetPendingEntry;
        t.GetCurrentStatus = CurrentStatusEntry;
        t.GetExactRecordCount = ExactRecordCountEntry;
        t.GetProp = GetPropEntry;
        t.SetProp = SetPropEntry;
        t.GetFilterInfo = FilterInfoEntry;
        t.GetIndexDesc = GetIndexDescEntry;
        t.GetIndexDescs = GetIndexDescsEntry;
        t.GetIndexId = GetIndexIdEntry;
        t.GetIndexForField = GetIndexForFieldEntry;
        t.OpenIndex = OpenIndexEntry;
        t.CloseIndex = CloseIndexEntry;
        t.GetValidityCheckDesc = GetValidityCheckDescEntry;
        t.GetRefIntegrityDesc = GetRefIntegrityDescEntry;
        t.IsShared = IsSharedEntry;
        t.GetFieldOrigin = GetFieldOriginEntry;
        t.GetFieldCompareRoutine = GetFieldCompareRoutineEntry;
        t.GetCursorLanguageDriver = GetCursorLanguageDriverEntry;
        t.InitRecord = InitRecordEntry;
        t.SetFieldMap = SetFieldMapEntry;
        t.MapFields = MapFieldsEntry;
        t.GetField = GetFieldEntry;
        t.PutField = PutFieldEntry;
        t.ReadBlock = ReadBlockEntry;
        t.RefreshCursor = RefreshEntry;
        t.RegisterCallback = RegisterCallbackEntry;
        t.GetCallbackInfo = GetCallbackInfoEntry;
        t.OpenBlob = OpenBlobEntry;
        t.GetBlobSize = BlobSizeEntry;
        t.GetBlob = GetBlobEntry;
        t.FreeBlob = FreeBlobEntry;
        t.AddCursorFilter = AddFilterEntry;
        t.DropCursorFilter = DropFilterEntry;
        t.ActivateCursorFilter = ActivateFilterEntry;
        t.DeactivateCursorFilter = DeactivateFilterEntry;
        return t;
    }();
    return table;
}

DBIResult CreateCursor(CursorObj** cursor, DbObj* db) {
    // The private part has to arrive zeroed, because ReleaseParts tells by null pointers which
    // parts an unfinished cursor holds.
    if (DBIResult rc = CreateVtObj(0, 0, 0, db, db->driver, CURSOR_SLOTS, &MethodTable(),
                                   kPrivateSize, 1, cursor)) {
        *cursor = nullptr;
        return rc;
    }
    (*cursor)->defaultCode = DBIERR_NOTSUPPORTED;
    (*cursor)->clientWord = 0;
    return DBIERR_NONE;
}

} // namespace

DBIResult OpenTableCursor(DbObj* db, const char* tableName, const char* indexName,
                          std::uint32_t openMode, std::uint32_t shareMode,
                          std::uint32_t translateMode, std::uint32_t unidirectional,
                          CursorObj** out) {
    *out = nullptr;
    // Checked before anything is allocated, so this refusal has nothing to release.
    if (indexName && std::strlen(indexName) > kIndexNameMax) return DBIERR_INVALIDINDEXNAME;
    CursorObj* o = nullptr;
    if (DBIResult rc = CreateCursor(&o, db)) return rc;
    CursorFields* f = Fields(o);
    f->metaCache = Fields(db)->metaCache;
    f->shareMode = static_cast<std::int32_t>(shareMode);
    f->translateMode = static_cast<std::int32_t>(translateMode);
    TableDesc* table = nullptr;
    // From here on each step runs just if the ones before it succeeded, and each result is stored
    // in the cursor whether or not there was an error. A single call of ReleaseParts at the end
    // can then clean up after a failure at any step.
    DBIResult rc = AcquireTableDesc(&table, tableName, f->metaCache);
    f->table = table;
    // A descriptor can be obtained and still carry a code that forbids opening the table; that
    // code becomes the answer of the open.
    if (!rc && GetOpenRefusal(table)) rc = GetOpenRefusal(table);
    std::int32_t hasBlobs = 0;
    if (!rc) rc = TableHasBlobs(&hasBlobs, table);
    f->hasBlobs = hasBlobs;
    void* callback = nullptr;
    if (!rc) rc = OpenCallBack(&callback);
    f->callback = callback;
    RecordSource* source = nullptr;
    const bool natural = !indexName || !*indexName;
    char index[DBI_PATH_LEN] = "";
    const bool isVirtual = IsVirtualIndex(indexName);
    bool used = false;
    if (isVirtual && !rc) {
        // Worked on in a local buffer of DBI_PATH_LEN bytes, because UseVirtualIndex writes the
        // normalised name back and the caller's text is constant.
        std::snprintf(index, sizeof index, "%s", indexName);
        rc = UseVirtualIndex(index, table);
        used = rc == DBIERR_NONE;
    }
    if (!rc)
        rc = OpenTableSource(&source, table, db, unidirectional, openMode,
                             isVirtual ? index : indexName,
                             natural && openMode == OPEN_READONLY ? 1 : 0);
    f->source = source;
    // A source that is missing without an error code would leave a cursor whose entries follow a
    // null pointer, so it is turned into a failure here.
    if (!rc && !source) rc = DBIERR_NOTSUPPORTED;
    // With a source, ReleaseParts gives the use of the virtual index back through
    // LeaveVirtualIndex. Without one nobody would, so it is dropped here, and before ReleaseParts
    // lets go of the table that counts it.
    if (rc && used && !source) DropVirtualIndex(index, table);
    if (rc) {
        ReleaseParts(o);
        return rc;
    }
    *out = o;
    return DBIERR_NONE;
}

} // namespace sqldrv
