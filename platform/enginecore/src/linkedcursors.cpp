// Linked and composed cursors: a detail restricted to the records that match its master's
// current record, and the cursor that walks master and detail together, presenting the master's
// record followed by the detail's. All of it goes through the two cursors' own entries, so any
// cursor can be a master or a detail. Over desktop tables, masters without details are passed
// over by searching the detail's index rather than setting a range on it per master.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "core.h"
#include "desktop.h"
#include "phystypes.h"

namespace ulx {
namespace {

constexpr std::uint32_t kComposedMagic = 0x504D4F43; // "COMP"

struct Link {
    CursorObj* master = nullptr;
    std::vector<std::uint16_t> masterFields, detailFields;
};

// Links set up but not yet composed (by detail), and the masters' navigation flags; one lock
// for both, recursive because a filter callback run by a compose may link again.
struct Pending {
    RecursiveMutex lock;
    std::map<CursorObj*, Link> links;
    std::map<CursorObj*, bool> lonely;
    // Set before the first entry is made: a process that never links cursors skips the look at
    // every close.
    std::atomic<bool> noted{false};
};
Pending& ThePending() {
    static Pending* p = new Pending;
    return *p;
}

enum class Pos { kBeforeFirst, kOn, kAfterLast };

struct Side {
    CursorObj* cursor = nullptr;
    CURProps props{};
    std::vector<FLDDesc> fields;
    std::vector<std::uint8_t> record;
    // Its translate mode, which only the composed cursor sets once it owns the side; taken as
    // logical where the side cannot tell.
    std::uint32_t translate = XLT_LOGICAL;

    DBIResult Read(CursorObj* c) {
        cursor = c;
        std::uint16_t length = 0;
        if (UlxGetProp(c, kPropXltMode, &translate, sizeof translate, &length) != DBIERR_NONE)
            translate = XLT_LOGICAL;
        if (DBIResult rc = UlxGetCursorProps(c, &props)) return rc;
        fields.resize(props.fieldCount);
        record.assign(props.recordSize, 0);
        return fields.empty() ? DBIERR_NONE : UlxGetFieldDescs(c, fields.data());
    }
};

struct Composed {
    std::uint32_t magic = kComposedMagic;
    Side master, detail;
    Link link;
    bool keepLonely = false;
    Pos pos = Pos::kBeforeFirst;
    bool detailBlank = false; // on a master without detail records
    std::vector<FLDDesc> fields;
    // The fields as the descriptors show them: in the sides' translate mode, placed as above.
    std::vector<FLDDesc> shown;
    // A field map: the composed fields shown (1-based), and their descriptors packed from 0.
    std::vector<std::uint16_t> map;
    std::vector<FLDDesc> mapped;
    // The bytes each composed field takes in the record: its length, up to the next field.
    std::vector<std::uint16_t> extents;
    // The detail key record the link values go into (blank but for them), and a value's room.
    std::vector<std::uint8_t> detailKey, linkValue;
    // Passing over masters without details (not when they are shown): the detail's index is
    // searched for a master's key before a range is set (searchDetail), and where both sides
    // read in the order of the link's keys, the master is placed at the next key the detail
    // holds (placeMaster), its record of that key built in masterKey.
    bool searchDetail = false, placeMaster = false;
    std::vector<std::uint8_t> nearest, masterKey;
    // Where both sides are desktop cursors whose link fields pair in one physical form, each
    // pair's place in the two records: a link value then moves by its bytes.
    struct LinkBytes {
        std::uint16_t master, detail, length;
    };
    std::vector<LinkBytes> linkBytes;

    std::uint16_t MasterCount() const { return master.props.fieldCount; }
    std::uint16_t MappedSize() const {
        return map.empty()
                   ? 0
                   : static_cast<std::uint16_t>(mapped.back().offset + extents[map.back() - 1]);
    }
    std::uint16_t RecordSize() const {
        return static_cast<std::uint16_t>(master.record.size() + detail.record.size());
    }
    // The size of the record a caller reads: the field map's when one is set.
    std::uint16_t ShownSize() const { return map.empty() ? RecordSize() : MappedSize(); }
};

Composed* ComposedOf(CursorObj* o) {
    return CursorState<Composed, kComposedMagic>(o);
}

#define COMPOSED_OR_FAIL(o)                                                                        \
    Composed* k = ComposedOf(o);                                                                   \
    if (!k) return DBIERR_INVALIDPARAM

// Sets a side's translate mode and puts the old one back when it goes; a side already in the
// logical view is left alone.
class LogicalView {
public:
    explicit LogicalView(const Side& s) : c_(s.cursor), old_(s.translate) {
        if (old_ != XLT_LOGICAL)
            changed_ = UlxSetProp(c_, kPropXltMode, XLT_LOGICAL, 0) == DBIERR_NONE;
    }
    ~LogicalView() {
        if (changed_) UlxSetProp(c_, kPropXltMode, old_, 0);
    }
    LogicalView(const LogicalView&) = delete;
    LogicalView& operator=(const LogicalView&) = delete;

private:
    CursorObj* c_;
    std::uint32_t old_;
    bool changed_ = false;
};

// A key record of a side, blank once: every key record sets the same link fields.
DBIResult BlankKey(const Side& s, std::vector<std::uint8_t>& key) {
    if (!key.empty()) return DBIERR_NONE;
    key.resize(s.record.size());
    if (DBIResult rc = UlxInitRecord(s.cursor, key.data())) {
        key.clear();
        return rc;
    }
    return DBIERR_NONE;
}

// The link fields of a record of one side (the master's toDetail, else the detail's) copied
// into a key record of the other: by their bytes where they pair in one physical form, else
// in logical form, both sides in the logical view.
DBIResult CopyLink(Composed& k, bool toDetail, const std::uint8_t* record,
                   std::vector<std::uint8_t>& key) {
    const Side& from = toDetail ? k.master : k.detail;
    const Side& to = toDetail ? k.detail : k.master;
    const std::vector<std::uint16_t>& fromFields =
        toDetail ? k.link.masterFields : k.link.detailFields;
    const std::vector<std::uint16_t>& toFields =
        toDetail ? k.link.detailFields : k.link.masterFields;
    if (DBIResult rc = BlankKey(to, key)) return rc;
    for (const Composed::LinkBytes& b : k.linkBytes)
        std::memcpy(key.data() + (toDetail ? b.detail : b.master),
                    record + (toDetail ? b.master : b.detail), b.length);
    if (!k.linkBytes.empty()) return DBIERR_NONE;
    std::vector<std::uint8_t>& value = k.linkValue;
    for (std::size_t i = 0; i < fromFields.size(); ++i) {
        const FLDDesc& f = from.fields[fromFields[i] - 1];
        value.assign(std::max<std::size_t>(f.length, LogicalLength(f)) + sizeof(BcdValue), 0);
        ulxw blank = 0;
        if (DBIResult rc = UlxGetField(from.cursor, fromFields[i],
                                       const_cast<std::uint8_t*>(record), value.data(), &blank))
            return rc;
        if (DBIResult rc =
                UlxPutField(to.cursor, toFields[i], key.data(), blank ? nullptr : value.data()))
            return rc;
    }
    return DBIERR_NONE;
}

// The detail key record of the master record's link values.
DBIResult FillDetailKey(Composed& k) {
    return CopyLink(k, true, k.master.record.data(), k.detailKey);
}

// The detail restricted to the records whose leading key fields equal the detail key record's.
DBIResult RangeOnKey(Composed& k) {
    const auto n = static_cast<std::uint16_t>(k.link.detailFields.size());
    return UlxSetRange(k.detail.cursor, 0, n, 0, k.detailKey.data(), 1, n, 0, k.detailKey.data(),
                       1);
}

// The detail restricted to the records whose leading key fields equal the master record's link
// values, copied in logical form into a detail key record.
DBIResult RestrictDetail(Composed& k) {
    const LogicalView masterView(k.master), detailView(k.detail);
    if (DBIResult rc = FillDetailKey(k)) return rc;
    return RangeOnKey(k);
}

// Whether the detail's index holds no record of the detail key record's key, so that the
// master just read has no details; the range would find none either (it is over that index,
// compared alike). With placeMaster the master is placed at the detail's next key in the
// direction (or at its end), past masters that have none either: both read in the order of the
// link's whole numbers (blank first), so a master between the two keys has none.
DBIResult NoDetailFor(Composed& k, int dir, bool& none) {
    none = false;
    if (!k.searchDetail) return DBIERR_NONE;
    const auto n = static_cast<std::uint16_t>(k.link.detailFields.size());
    bool equal = false;
    if (!NearestDesktopKey(k.detail.cursor, k.detailKey.data(), n, dir, k.nearest, equal)) {
        k.searchDetail = k.placeMaster = false;
        return DBIERR_NONE;
    }
    none = !equal;
    if (!none || !k.placeMaster) return DBIERR_NONE;
    if (k.nearest.empty())
        return dir > 0 ? UlxSetToEnd(k.master.cursor) : UlxSetToBegin(k.master.cursor);
    if (DBIResult rc = CopyLink(k, false, k.nearest.data(), k.masterKey)) return rc;
    if (!PlaceDesktopCursorAtKey(k.master.cursor, k.masterKey.data(), n, dir))
        k.placeMaster = false;
    return DBIERR_NONE;
}

DBIResult StepSide(Side& s, int dir) {
    return dir > 0 ? UlxGetNextRecord(s.cursor, 0, s.record.data(), nullptr)
                   : UlxGetPriorRecord(s.cursor, 0, s.record.data(), nullptr);
}
bool OffEnd(DBIResult rc) {
    return rc == DBIERR_EOF || rc == DBIERR_BOF;
}

// The detail of the master record just read, from its first record (dir 1) or its last; a
// master without details is shown once with a blank detail part, or passed over.
DBIResult EnterMaster(Composed& k, int dir, bool& found) {
    found = false;
    {
        const LogicalView masterView(k.master), detailView(k.detail);
        bool none = false;
        if (DBIResult rc = FillDetailKey(k)) return rc;
        if (DBIResult rc = NoDetailFor(k, dir, none); rc || none) return rc;
        if (DBIResult rc = RangeOnKey(k)) return rc;
    }
    if (DBIResult rc = dir > 0 ? UlxSetToBegin(k.detail.cursor) : UlxSetToEnd(k.detail.cursor))
        return rc;
    const DBIResult rc = StepSide(k.detail, dir);
    if (rc && !OffEnd(rc)) return rc;
    if (rc && !k.keepLonely) return DBIERR_NONE;
    k.detailBlank = rc != DBIERR_NONE;
    if (k.detailBlank)
        if (DBIResult init = UlxInitRecord(k.detail.cursor, k.detail.record.data())) return init;
    found = true;
    k.pos = Pos::kOn;
    return DBIERR_NONE;
}

DBIResult NextMaster(Composed& k, int dir) {
    for (;;) {
        if (DBIResult rc = StepSide(k.master, dir)) {
            if (OffEnd(rc)) k.pos = dir > 0 ? Pos::kAfterLast : Pos::kBeforeFirst;
            return rc;
        }
        bool found = false;
        if (DBIResult rc = EnterMaster(k, dir, found)) return rc;
        if (found) return DBIERR_NONE;
    }
}

DBIResult Step(Composed& k, int dir) {
    if (k.pos == (dir > 0 ? Pos::kAfterLast : Pos::kBeforeFirst))
        return dir > 0 ? DBIERR_EOF : DBIERR_BOF;
    if (k.pos == Pos::kOn && !k.detailBlank) {
        const DBIResult rc = StepSide(k.detail, dir);
        if (!rc || !OffEnd(rc)) return rc;
    }
    return NextMaster(k, dir);
}

// The whole composed record of the current master and detail.
std::vector<std::uint8_t> Current(const Composed& k) {
    std::vector<std::uint8_t> out(k.master.record);
    out.insert(out.end(), k.detail.record.begin(), k.detail.record.end());
    return out;
}
// A mapped record's fields written over a whole composed record, and back.
void Expand(const Composed& k, const void* mappedRecord, std::uint8_t* whole) {
    const auto* in = static_cast<const std::uint8_t*>(mappedRecord);
    for (std::size_t i = 0; i < k.map.size(); ++i)
        std::memcpy(whole + k.fields[k.map[i] - 1].offset, in + k.mapped[i].offset,
                    k.extents[k.map[i] - 1]);
}
void Collapse(const Composed& k, const std::uint8_t* whole, void* mappedRecord) {
    auto* out = static_cast<std::uint8_t*>(mappedRecord);
    for (std::size_t i = 0; i < k.map.size(); ++i)
        std::memcpy(out + k.mapped[i].offset, whole + k.fields[k.map[i] - 1].offset,
                    k.extents[k.map[i] - 1]);
}

void Present(const Composed& k, void* record) {
    if (!record) return;
    const std::vector<std::uint8_t> whole = Current(k);
    if (k.map.empty())
        std::memcpy(record, whole.data(), whole.size());
    else
        Collapse(k, whole.data(), record);
}

DBIResult AnswerStep(Composed& k, int dir, void* record) {
    if (DBIResult rc = Step(k, dir)) return rc;
    Present(k, record);
    return DBIERR_NONE;
}

// A bookmark: whether the detail part is blank (u32), the master's bookmark, the detail's.
std::uint16_t BookmarkSize(const Composed& k) {
    return static_cast<std::uint16_t>(4 + k.master.props.bookmarkSize +
                                      k.detail.props.bookmarkSize);
}
DBIResult GetBookmark(Composed& k, std::uint8_t* bm) {
    if (k.pos != Pos::kOn) return DBIERR_NOCURRREC;
    std::memset(bm, 0, BookmarkSize(k));
    StoreBytes<std::uint32_t>(bm, k.detailBlank ? 1 : 0);
    if (DBIResult rc = UlxGetBookmark(k.master.cursor, bm + 4)) return rc;
    return k.detailBlank ? DBIERR_NONE
                         : UlxGetBookmark(k.detail.cursor, bm + 4 + k.master.props.bookmarkSize);
}
DBIResult ToBookmark(Composed& k, std::uint8_t* bm) {
    if (DBIResult rc = UlxSetToBookmark(k.master.cursor, bm + 4)) return rc;
    if (DBIResult rc = UlxGetCurrentRecord(k.master.cursor, 0, k.master.record.data(), nullptr))
        return rc;
    if (DBIResult rc = RestrictDetail(k)) return rc;
    k.detailBlank = LoadBytes<std::uint32_t>(bm) != 0;
    DBIResult rc = DBIERR_NONE;
    if (k.detailBlank)
        rc = UlxInitRecord(k.detail.cursor, k.detail.record.data());
    else if (!(rc = UlxSetToBookmark(k.detail.cursor, bm + 4 + k.master.props.bookmarkSize)))
        rc = UlxGetCurrentRecord(k.detail.cursor, 0, k.detail.record.data(), nullptr);
    k.pos = rc ? Pos::kBeforeFirst : Pos::kOn;
    return rc;
}
// The rows counted by walking them all; the position is kept.
DBIResult CountRows(Composed& k, std::int32_t* count) {
    if (!count) return DBIERR_INVALIDPARAM;
    std::vector<std::uint8_t> bm(BookmarkSize(k));
    const Pos was = k.pos;
    if (was == Pos::kOn)
        if (DBIResult rc = GetBookmark(k, bm.data())) return rc;
    k.pos = Pos::kBeforeFirst;
    if (DBIResult rc = UlxSetToBegin(k.master.cursor)) return rc;
    std::int32_t n = 0;
    DBIResult rc;
    while (!(rc = Step(k, 1))) ++n;
    if (rc != DBIERR_EOF) return rc;
    *count = n;
    if (was == Pos::kOn) return ToBookmark(k, bm.data());
    k.pos = was;
    return was == Pos::kBeforeFirst ? UlxSetToBegin(k.master.cursor) : DBIERR_NONE;
}

DBIResult ULX_API ComposedProps(CursorObj* o, CURProps* p) {
    COMPOSED_OR_FAIL(o);
    if (!p) return DBIERR_INVALIDPARAM;
    *p = k->master.props;
    p->fieldCount = static_cast<std::uint16_t>(k->map.empty() ? k->fields.size() : k->map.size());
    p->recordSize = p->physicalRecordSize = k->ShownSize();
    p->indexCount = 0;
    p->bookmarkSize = BookmarkSize(*k);
    p->bookmarksStable = 0;
    return DBIERR_NONE;
}
DBIResult ULX_API ComposedDescs(CursorObj* o, FLDDesc* d) {
    COMPOSED_OR_FAIL(o);
    if (!d) return DBIERR_INVALIDPARAM;
    if (k->map.empty()) {
        std::copy(k->shown.begin(), k->shown.end(), d);
        return DBIERR_NONE;
    }
    for (std::size_t i = 0; i < k->map.size(); ++i) {
        d[i] = k->shown[k->map[i] - 1];
        d[i].number = k->mapped[i].number;
        d[i].offset = k->mapped[i].offset;
    }
    return DBIERR_NONE;
}
// The descriptors each side gives in its translate mode, numbered and placed as the composed
// fields; the record keeps its layout.
DBIResult ShowFields(Composed& k) {
    std::vector<FLDDesc> shown;
    for (Side* s : {&k.master, &k.detail}) {
        std::vector<FLDDesc> view(s->fields.size());
        if (!view.empty())
            if (DBIResult rc = UlxGetFieldDescs(s->cursor, view.data())) return rc;
        shown.insert(shown.end(), view.begin(), view.end());
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i].number = k.fields[i].number;
        shown[i].offset = k.fields[i].offset;
    }
    k.shown = std::move(shown);
    return DBIERR_NONE;
}
// The translate mode is the master's, and a new one applies to both sides; other properties
// are the default table's.
DBIResult ULX_API ComposedGetProp(CursorObj* o, std::uint32_t prop, void* buffer,
                                  std::uint16_t size, std::uint16_t* length) {
    COMPOSED_OR_FAIL(o);
    if (prop != kPropXltMode) return DefaultTable().GetProp(o, prop, buffer, size, length);
    return UlxGetProp(k->master.cursor, prop, buffer, size, length);
}
DBIResult ULX_API ComposedSetProp(CursorObj* o, std::uint32_t prop, ulxw value, ulxw unused) {
    COMPOSED_OR_FAIL(o);
    if (prop != kPropXltMode) return DefaultTable().SetProp(o, prop, value, unused);
    for (Side* s : {&k->master, &k->detail}) {
        if (DBIResult rc = UlxSetProp(s->cursor, prop, value, unused)) return rc;
        s->translate = value;
    }
    return ShowFields(*k);
}
DBIResult ULX_API ComposedNext(CursorObj* o, ulxw, void* record, RECProps*) {
    COMPOSED_OR_FAIL(o);
    return AnswerStep(*k, 1, record);
}
// A block read is a run of next moves, the shown record's size apart; the end of the records
// answers 0x2202 with the count read.
DBIResult ULX_API ComposedReadBlock(CursorObj* o, std::uint32_t* count, void* buffer, ulxw, ulxw) {
    COMPOSED_OR_FAIL(o);
    if (!count || (!buffer && *count)) return DBIERR_INVALIDPARAM;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t size = k->ShownSize();
    std::uint32_t n = 0;
    DBIResult rc = DBIERR_NONE;
    while (n < *count && !(rc = AnswerStep(*k, 1, out + n * size))) ++n;
    *count = n;
    return rc;
}
DBIResult ULX_API ComposedPrior(CursorObj* o, ulxw, void* record, RECProps*) {
    COMPOSED_OR_FAIL(o);
    return AnswerStep(*k, -1, record);
}
DBIResult ULX_API ComposedCurrent(CursorObj* o, ulxw, void* record, RECProps*) {
    COMPOSED_OR_FAIL(o);
    if (k->pos != Pos::kOn) return DBIERR_NOCURRREC;
    Present(*k, record);
    return DBIERR_NONE;
}
DBIResult ULX_API ComposedRelative(CursorObj* o, std::int32_t count, ulxw, void* record, RECProps*,
                                   std::int32_t* moved) {
    COMPOSED_OR_FAIL(o);
    const int dir = count > 0 ? 1 : -1;
    std::int32_t n = 0;
    DBIResult rc = DBIERR_NONE;
    while (n != count && !(rc = Step(*k, dir))) n += dir;
    if (moved) *moved = n;
    if (rc) return rc;
    if (k->pos != Pos::kOn) return DBIERR_NOCURRREC;
    Present(*k, record);
    return DBIERR_NONE;
}
DBIResult ULX_API ComposedGetBookmark(CursorObj* o, void* bm) {
    COMPOSED_OR_FAIL(o);
    return bm ? GetBookmark(*k, static_cast<std::uint8_t*>(bm)) : DBIERR_INVALIDPARAM;
}
DBIResult ULX_API ComposedToBookmark(CursorObj* o, void* bm) {
    COMPOSED_OR_FAIL(o);
    return bm ? ToBookmark(*k, static_cast<std::uint8_t*>(bm)) : DBIERR_INVALIDPARAM;
}
DBIResult ULX_API ComposedCount(CursorObj* o, std::int32_t* count) {
    COMPOSED_OR_FAIL(o);
    return CountRows(*k, count);
}
DBIResult ULX_API ComposedBegin(CursorObj* o) {
    COMPOSED_OR_FAIL(o);
    k->pos = Pos::kBeforeFirst;
    return UlxSetToBegin(k->master.cursor);
}
DBIResult ULX_API ComposedEnd(CursorObj* o) {
    COMPOSED_OR_FAIL(o);
    k->pos = Pos::kAfterLast;
    return UlxSetToEnd(k->master.cursor);
}
// Which side holds composed field n, and its number there.
Side* SideOf(Composed& k, std::uint16_t& n) {
    if (n < 1 || n > k.fields.size()) return nullptr;
    if (n <= k.MasterCount()) return &k.master;
    n = static_cast<std::uint16_t>(n - k.MasterCount());
    return &k.detail;
}
void* PartOf(const Composed& k, const Side* s, void* record) {
    return s == &k.master ? record : static_cast<std::uint8_t*>(record) + k.master.record.size();
}
// A field of a record in the cursor's layout, read or written by the side that owns it. Under a
// map the mapped record is spread over the current composed record for the side to see.
template <typename Access>
DBIResult OnField(Composed& k, std::uint16_t n, void* record, bool writes, Access access) {
    if (!record) return DBIERR_INVALIDPARAM;
    if (k.map.empty()) {
        Side* s = SideOf(k, n);
        return s ? access(*s, n, PartOf(k, s, record)) : DBIERR_INVALIDPARAM;
    }
    if (n < 1 || n > k.map.size()) return DBIERR_INVALIDPARAM;
    std::uint16_t m = k.map[n - 1];
    Side* s = SideOf(k, m);
    std::vector<std::uint8_t> whole = Current(k);
    Expand(k, record, whole.data());
    const DBIResult rc = access(*s, m, PartOf(k, s, whole.data()));
    if (!rc && writes) Collapse(k, whole.data(), record);
    return rc;
}
DBIResult ULX_API ComposedGetField(CursorObj* o, std::uint16_t n, void* record, void* value,
                                   ulxw* blank) {
    COMPOSED_OR_FAIL(o);
    return OnField(*k, n, record, false, [&](Side& s, std::uint16_t m, void* part) {
        return UlxGetField(s.cursor, m, part, value, blank);
    });
}
DBIResult ULX_API ComposedPutField(CursorObj* o, std::uint16_t n, void* record, void* value) {
    COMPOSED_OR_FAIL(o);
    return OnField(*k, n, record, true, [&](Side& s, std::uint16_t m, void* part) {
        return UlxPutField(s.cursor, m, part, value);
    });
}
// The composed field an entry names: by name without regard to case, else by number; 0 for an
// empty entry, -1 for none.
int Resolve(const Composed& k, const FLDDesc& e) {
    if (e.name[0]) {
        for (const FLDDesc& f : k.fields)
            if (EqualsNoCase(f.name, e.name)) return f.number;
        return -1;
    }
    if (e.number == 0) return 0;
    return e.number <= k.fields.size() ? e.number : -1;
}
DBIResult ULX_API ComposedSetFieldMap(CursorObj* o, std::uint16_t count, FLDDesc* descs) {
    COMPOSED_OR_FAIL(o);
    if (count && !descs) return DBIERR_INVALIDPARAM;
    std::vector<std::uint16_t> map;
    std::vector<FLDDesc> mapped;
    // The bytes each composed field takes in the record: its length, up to the next field.
    std::vector<std::uint16_t> extents;
    // The detail key record the link values go into (blank but for them), and a value's room.
    std::vector<std::uint8_t> detailKey, linkValue;
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        const int n = Resolve(*k, descs[i]);
        if (n < 0) return DBIERR_INVALIDPARAM;
        if (n == 0) continue;
        FLDDesc f = k->fields[static_cast<std::size_t>(n) - 1];
        f.number = static_cast<std::uint16_t>(mapped.size() + 1);
        f.offset = static_cast<std::uint16_t>(at);
        at += k->extents[static_cast<std::size_t>(n) - 1];
        if (at > 0xFFFF) return DBIERR_INVALIDPARAM;
        map.push_back(static_cast<std::uint16_t>(n));
        mapped.push_back(f);
    }
    if (count && map.empty()) return DBIERR_INVALIDPARAM;
    k->map = std::move(map);
    k->mapped = std::move(mapped);
    return DBIERR_NONE;
}
DBIResult ULX_API ComposedInit(CursorObj* o, void* record) {
    COMPOSED_OR_FAIL(o);
    if (!record) return DBIERR_INVALIDPARAM;
    std::vector<std::uint8_t> whole(k->RecordSize());
    if (DBIResult rc = UlxInitRecord(k->master.cursor, whole.data())) return rc;
    if (DBIResult rc = UlxInitRecord(k->detail.cursor, PartOf(*k, &k->detail, whole.data())))
        return rc;
    if (k->map.empty())
        std::memcpy(record, whole.data(), whole.size());
    else
        Collapse(*k, whole.data(), record);
    return DBIERR_NONE;
}
// Each side keeps its own part of the record; a blank detail part has no record to change.
// Under a map, the fields it does not show keep their current values.
DBIResult ULX_API ComposedModify(CursorObj* o, void* mappedRecord, ulxw reserved, ulxw unlock,
                                 ulxw* moved) {
    COMPOSED_OR_FAIL(o);
    if (!mappedRecord) return DBIERR_INVALIDPARAM;
    if (k->pos != Pos::kOn) return DBIERR_NOCURRREC;
    std::vector<std::uint8_t> whole = Current(*k);
    if (k->map.empty())
        std::memcpy(whole.data(), mappedRecord, whole.size());
    else
        Expand(*k, mappedRecord, whole.data());
    void* record = whole.data();
    if (DBIResult rc = UlxModifyRecord(k->master.cursor, record, reserved, unlock, moved))
        return rc;
    std::memcpy(k->master.record.data(), record, k->master.record.size());
    if (k->detailBlank) return DBIERR_NONE;
    void* part = PartOf(*k, &k->detail, record);
    if (DBIResult rc = UlxModifyRecord(k->detail.cursor, part, reserved, unlock, moved)) return rc;
    std::memcpy(k->detail.record.data(), part, k->detail.record.size());
    return DBIERR_NONE;
}
DBIResult ULX_API ComposedRefuse(CursorObj* o, void*) {
    COMPOSED_OR_FAIL(o);
    return DBIERR_NOTSUPPORTED;
}
DBIResult ULX_API ComposedInsert(CursorObj* o, ulxw, void*, ulxw, ulxw*) {
    COMPOSED_OR_FAIL(o);
    return DBIERR_NOTSUPPORTED;
}
DBIResult ULX_API ComposedClose(CursorObj* o) {
    COMPOSED_OR_FAIL(o);
    DbiCloseCursor(&k->detail.cursor);
    DbiCloseCursor(&k->master.cursor);
    k->magic = 0;
    delete k;
    o->self = nullptr;
    _OsFree(o);
    return DBIERR_NONE;
}

const CursorTable& ComposedTable() {
    static const CursorTable kT = [] {
        CursorTable t = DefaultTable();
        t.GetCursorProps = kGuarded<ComposedProps>;
        t.GetFieldDescs = kGuarded<ComposedDescs>;
        t.GetNextRecord = kGuarded<ComposedNext>;
        t.GetPriorRecord = kGuarded<ComposedPrior>;
        t.GetCurrentRecord = kGuarded<ComposedCurrent>;
        t.GetRelativeRecord = kGuarded<ComposedRelative>;
        t.ReadBlock = kGuarded<ComposedReadBlock>;
        t.SetToBegin = kGuarded<ComposedBegin>;
        t.SetToEnd = kGuarded<ComposedEnd>;
        t.InitRecord = kGuarded<ComposedInit>;
        t.InsertRecord = kGuarded<ComposedInsert>;
        t.DeleteRecord = kGuarded<ComposedRefuse>;
        t.AppendRecord = kGuarded<ComposedRefuse>;
        t.ModifyRecord = kGuarded<ComposedModify>;
        t.CloseCursor = kGuarded<ComposedClose>;
        t.GetField = kGuarded<ComposedGetField>;
        t.PutField = kGuarded<ComposedPutField>;
        t.SetFieldMap = kGuarded<ComposedSetFieldMap>;
        t.GetProp = kGuarded<ComposedGetProp>;
        t.SetProp = kGuarded<ComposedSetProp>;
        t.GetBookmark = kGuarded<ComposedGetBookmark>;
        t.SetToBookmark = kGuarded<ComposedToBookmark>;
        t.GetRecordCount = kGuarded<ComposedCount>;
        t.GetExactRecordCount = kGuarded<ComposedCount>;
        return t;
    }();
    return kT;
}

// The master's fields, then the detail's, numbered on and placed behind the master's record.
std::vector<FLDDesc> ComposedFields(const Side& master, const Side& detail) {
    std::vector<FLDDesc> out = master.fields;
    for (FLDDesc f : detail.fields) {
        f.number = static_cast<std::uint16_t>(out.size() + 1);
        f.offset = static_cast<std::uint16_t>(f.offset + master.record.size());
        out.push_back(f);
    }
    return out;
}

// A logical descriptor's length can exceed the field's bytes in the record, so a field is taken
// to end where the next one of its side starts, or its side's record ends.
std::vector<std::uint16_t> ExtentsOf(const std::vector<FLDDesc>& fields, std::size_t masterSize,
                                     std::size_t wholeSize) {
    std::vector<std::uint16_t> out;
    for (const FLDDesc& f : fields) {
        const bool inMaster = f.offset < masterSize;
        std::size_t end = inMaster ? masterSize : wholeSize;
        for (const FLDDesc& g : fields)
            if (g.offset > f.offset && g.offset < end) end = g.offset;
        out.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(f.length, end - f.offset)));
    }
    return out;
}

// Whether a desktop cursor reads in the order of an index (not an expression's) led by the
// fields given.
bool ReadsLedBy(CursorObj* c, const std::vector<std::uint16_t>& fields, DesktopReading& r) {
    if (!DesktopReadingOf(c, r) || !r.ordered || r.index.keyIsExpression ||
        r.index.fieldCount < fields.size())
        return false;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (r.index.keyFields[i] != fields[i]) return false; // packed: read one by one
    return true;
}
bool Ascending(const IDXDesc& x) {
    for (std::size_t i = 0; i < sizeof x.descendingFlags / sizeof x.descendingFlags[0]; ++i)
        if (x.descendingFlags[i]) return false;
    return !x.descending;
}

// The places of the link fields where both sides are desktop cursors on which each pair has
// one physical form, so that a value's bytes mean the same on both.
std::vector<Composed::LinkBytes> LinkBytesOf(const Composed& k) {
    std::uint16_t masterDriver = 0, detailDriver = 0;
    std::vector<FLDDesc> master, detail;
    if (!DesktopRecordLayout(k.master.cursor, masterDriver, master) ||
        !DesktopRecordLayout(k.detail.cursor, detailDriver, detail) || masterDriver != detailDriver)
        return {};
    std::vector<Composed::LinkBytes> out;
    for (std::size_t i = 0; i < k.link.masterFields.size(); ++i) {
        const FLDDesc& m = master[k.link.masterFields[i] - 1];
        const FLDDesc& d = detail[k.link.detailFields[i] - 1];
        if (!SamePhysicalForm(m, d)) return {};
        out.push_back({m.offset, d.offset, m.length});
    }
    return out;
}

// Which ways of passing over masters without details the sides allow (none where such masters
// are shown). The master is placed by key where both sides read ascending in the order of
// their link fields and each pair of them holds whole numbers of one width, whose values
// convert each into the same value on the other side, so that the two orders agree.
void ChoosePassing(Composed& k) {
    DesktopReading detail, master;
    k.searchDetail = !k.keepLonely && ReadsLedBy(k.detail.cursor, k.link.detailFields, detail) &&
                     detail.ownIndex;
    if (!k.searchDetail || !ReadsLedBy(k.master.cursor, k.link.masterFields, master) ||
        master.ranged || !Ascending(master.index) || !Ascending(detail.index))
        return;
    for (std::size_t i = 0; i < k.link.masterFields.size(); ++i) {
        const unsigned width = WholeNumberWidth(master.fields[k.link.masterFields[i] - 1].type);
        if (!width || width != WholeNumberWidth(detail.fields[k.link.detailFields[i] - 1].type))
            return;
    }
    k.placeMaster = true;
}

} // namespace

void ForgetLinksOf(CursorObj* cursor) {
    Pending& p = ThePending();
    if (!p.noted.load(std::memory_order_acquire)) return;
    ScopedLock lock(p.lock);
    p.links.erase(cursor);
    std::erase_if(p.links, [&](const auto& e) { return e.second.master == cursor; });
    p.lonely.erase(cursor);
}

ULX_CORE(DBIResult) DbiBeginLinkMode(CursorObj** cursor) try {
    return cursor && LiveCursor(*cursor) ? DBIERR_NONE : DBIERR_INVALIDPARAM;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiLinkDetail(CursorObj* master, CursorObj* detail, std::uint16_t count,
              std::uint16_t* masterFields, std::uint16_t* detailFields) try {
    if (!LiveCursor(master) || !LiveCursor(detail) || master == detail || !count || !masterFields ||
        !detailFields)
        return DBIERR_INVALIDPARAM;
    CURProps mp{}, dp{};
    if (DBIResult rc = UlxGetCursorProps(master, &mp)) return rc;
    if (DBIResult rc = UlxGetCursorProps(detail, &dp)) return rc;
    IDXDesc x{};
    if (UlxGetIndexDesc(detail, 0, &x) || count > x.fieldCount ||
        count > sizeof x.keyFields / sizeof x.keyFields[0])
        return DBIERR_NOASSOCINDEX;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (masterFields[i] < 1 || masterFields[i] > mp.fieldCount) return DBIERR_INVALIDPARAM;
        if (detailFields[i] != x.keyFields[i]) return DBIERR_NOASSOCINDEX;
    }
    ScopedLock lock(ThePending().lock);
    ThePending().noted.store(true, std::memory_order_release);
    Link& l = ThePending().links[detail];
    l.master = master;
    l.masterFields.assign(masterFields, masterFields + count);
    l.detailFields.assign(detailFields, detailFields + count);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiBeginLrNavMode(std::uint32_t keepLonely, CursorObj** master) try {
    if (!master || !LiveCursor(*master)) return DBIERR_INVALIDPARAM;
    ScopedLock lock(ThePending().lock);
    ThePending().noted.store(true, std::memory_order_release);
    ThePending().lonely[*master] = keepLonely != 0;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiComposeCursor(std::uint16_t count, CursorObj** cursors, CursorObj** out) try {
    if (count != 2 || !cursors || !out) return DBIERR_INVALIDPARAM;
    CursorObj* master = cursors[0];
    CursorObj* detail = cursors[1];
    Pending& p = ThePending();
    ScopedLock lock(p.lock);
    const auto link = p.links.find(detail);
    if (link == p.links.end() || link->second.master != master)
        return DBIERR_INVALIDPARAM; // the detail must be linked to this master first
    auto* k = new (std::nothrow) Composed;
    if (!k) return DBIERR_NOMEMORY;
    DBIResult rc = k->master.Read(master);
    if (!rc) rc = k->detail.Read(detail);
    if (!rc && k->master.record.size() + k->detail.record.size() > 0xFFFF) rc = DBIERR_INVALIDPARAM;
    if (!rc) rc = UlxSetToBegin(master);
    CursorObj* c = nullptr;
    if (!rc) rc = CreateVtObj(0, 0, 0, nullptr, nullptr, CURSOR_SLOTS, &ComposedTable(), 0, 1, &c);
    if (rc) {
        delete k;
        return rc;
    }
    k->fields = ComposedFields(k->master, k->detail);
    k->shown = k->fields;
    k->extents = ExtentsOf(k->fields, k->master.record.size(), k->RecordSize());
    k->link = std::move(link->second);
    p.links.erase(link);
    const auto lonely = p.lonely.find(master);
    if (lonely != p.lonely.end()) {
        k->keepLonely = lonely->second;
        p.lonely.erase(lonely);
    }
    ChoosePassing(*k);
    k->linkBytes = LinkBytesOf(*k);
    AttachCursorState(c, k);
    *out = c;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

} // namespace ulx
