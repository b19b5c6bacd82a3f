// Desktop tables of SELVANE, KOREX and RODAVADU: one shared in-memory object per table file in
// the process, kept in step with the file's log, and the core's cursors over it.
#include "desktop.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "blobs.h"
#include "core.h"
#include "fieldmap.h"
#include "filterexpr.h"
#include "handles.h"
#include "keys.h"
#include "phystypes.h"
#include "spinlock.h"
#include "tablefile.h"
#include "ulmex_test.h"

namespace fs = std::filesystem;

namespace ulx {
namespace {

constexpr std::uint32_t kDeskMagic = 0x4B534544; // "DESK"
constexpr std::uint32_t kPropTableKind = 0x50000;
constexpr std::uint32_t kPropTableName = 0x50001;
constexpr std::uint32_t kPropDriverType = 0x50002;
constexpr std::uint32_t kPropTableNamE2 = 0x50004;
constexpr std::uint32_t kPropStored = 0x50007;
constexpr std::uint16_t kAutoincType = 0x10F; // SELVANE's AUTOINC

struct DriverName {
    const char* name;
    const char* extension;
    std::uint16_t number;
};
const DriverName kDriverNames[] = {
    {DesktopTypeName(DRIVER_SELVANE), ".db", DRIVER_SELVANE},
    {DesktopTypeName(DRIVER_KOREX), ".kof", DRIVER_KOREX},
    {DesktopTypeName(DRIVER_RODAVADU), ".txt", DRIVER_RODAVADU},
};

const DriverName* DriverByName(const char* type) {
    const std::uint16_t n = DesktopDriverNumber(type);
    return n ? &kDriverNames[n - 1] : nullptr;
}
const DriverName* DriverByExtension(const std::string& ext) {
    for (const DriverName& d : kDriverNames)
        if (EqualsNoCase(d.extension, ext.c_str())) return &d;
    return nullptr;
}
const DriverName& DriverByNumber(std::uint16_t n) {
    return kDriverNames[n >= 1 && n <= 3 ? n - 1 : 0];
}

struct DeskCursor;

// A number no reading or description change of any table in this process took before: what a
// cursor describes (fields, indexes, checks, name, kind) holds while its table's number does.
std::uint64_t NextDescriptionStamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct DesktopTable {
    DesktopTable() { writer.FollowPresence(&presence); }
    std::string path;
    TableImage image;
    TablePresence presence; // while the table is open in this process
    TableWriter writer;
    const std::uint32_t pid = ProcessId(); // a child forked from it makes its own
    std::uint64_t deadBlobBytes = 0;       // of side-file frames no record refers to (at least)
    // Earlier readings of the file that cursors of this process still read: their records may
    // refer to frames this one no longer does.
    std::vector<std::weak_ptr<DesktopTable>> older;
    BlobFile blobs;
    FileStamp keptBlobStamp; // the side file's when the table was last kept
    FileStamp settledStamp;  // the file's stamp last found settled at a keep: it stays so
    // Whether a later reading or a rename took its path in the registry (under its lock).
    bool superseded = false;
    RecursiveMutex lock;
    unsigned cursors = 0;
    unsigned writers = 0;
    bool exclusive = false;
    bool temporary = false; // deleted with its last cursor
    // Kept iterators and record places stay usable while this holds; Holds tells whether they
    // still stand on their record.
    std::uint64_t erasures = 0;
    std::vector<IndexOrder> orders; // one per index, in list order
    std::vector<DeskCursor*> open;  // the cursors on it
    std::uint64_t described = NextDescriptionStamp();
    void Redescribed() { described = NextDescriptionStamp(); }
    // Whether the fields include BLOB fields (a side file), set with every reading of the file:
    // asked at every open and keep.
    bool blobFields = false;
    void FieldsRead() {
        const auto& fields = image.schema.fields;
        blobFields = std::any_of(fields.begin(), fields.end(), IsBlobField);
    }

    // The entries of order i of an image in its order: sorted first, then placed at the end,
    // since a search per record of a large table costs more than the sort.
    static std::vector<KeyEntry> SortedEntries(const TableImage& im, std::size_t i) {
        const KeyOrder less{&im.schema, i};
        std::vector<KeyEntry> entries;
        entries.reserve(im.records.Size());
        for (const RecordRef r : im.records) entries.push_back(less.Entry(r.id, r.data));
        std::sort(entries.begin(), entries.end(), less);
        return entries;
    }
    static IndexOrder OrderOfEntries(const TableImage& im, std::size_t i,
                                     const std::vector<KeyEntry>& entries) {
        IndexOrder order(KeyOrder{&im.schema, i});
        for (const KeyEntry& e : entries) {
            order.Reserve();
            order.Insert(e);
        }
        return order;
    }
    IndexOrder FreshOrder(std::size_t i) const {
        return OrderOfEntries(image, i, SortedEntries(image, i));
    }
    // Every order of an image, built from its records as they are; SELVANE's records are first
    // laid out in the primary order, which most reads follow. The orders compare through
    // im.schema.
    static std::vector<IndexOrder> OrdersOf(TableImage& im) {
        std::vector<IndexOrder> out;
        const auto& xs = im.schema.indexes;
        out.reserve(xs.size());
        for (std::size_t i = 0; i < xs.size(); ++i) {
            if (i > 0 || !xs[0].primary || im.schema.driver != DRIVER_SELVANE) {
                out.push_back(OrderOfEntries(im, i, SortedEntries(im, i)));
                continue;
            }
            std::vector<KeyEntry> entries = SortedEntries(im, 0);
            std::vector<const std::uint8_t*> places;
            places.reserve(entries.size());
            for (const KeyEntry& e : entries) places.push_back(e.record);
            im.records.LayOut(places);
            for (std::size_t n = 0; n < entries.size(); ++n) entries[n].record = places[n];
            out.push_back(OrderOfEntries(im, 0, entries));
        }
        return out;
    }
    // Takes over a reading of the file anew. Its orders are built aside first, so that an
    // allocation failure leaves the table, its orders and every cursor's place as they were.
    void Adopt(TableImage& fresh) {
        std::vector<IndexOrder> next = OrdersOf(fresh);
        image = std::move(fresh);
        FieldsRead();
        orders = std::move(next);
        for (std::size_t i = 0; i < orders.size(); ++i)
            orders[i].Rebind(KeyOrder{&image.schema, i});
        ++erasures;
        Redescribed();
    }
    // After a change of the index list: an index that kept its place keeps its order, every
    // other one is built anew. placeOf gives each old index's new place, -1 when it went.
    void FollowOrders(const std::vector<int>& placeOf) {
        std::vector<IndexOrder> next;
        ++erasures;
        for (std::size_t i = 0; i < image.schema.indexes.size(); ++i)
            next.push_back(i < placeOf.size() && placeOf[i] == int(i) ? std::move(orders[i])
                                                                      : FreshOrder(i));
        orders = std::move(next);
    }
    // Where a new record's entries go, as the key check found them; the end where it did not
    // look. A hint only spares the insert its search.
    using KeyHints = std::vector<IndexOrder::Iterator>;
    // Room in every index order for one more entry, made before a write reaches the file, so
    // that applying the write to the orders allocates nothing and cannot fail half done.
    void ReserveKeys() {
        for (IndexOrder& o : orders) o.Reserve();
    }
    void AddKeys(RecordRef r, const KeyHints* hints = nullptr) {
        for (std::size_t i = 0; i < orders.size(); ++i)
            orders[i].Insert(orders[i].Order().Entry(r.id, r.data),
                             hints ? (*hints)[i] : orders[i].End());
    }
    void DropKeys(std::uint32_t id, const std::uint8_t* rec) {
        ++erasures;
        for (IndexOrder& o : orders) o.Erase(o.Order().Entry(id, rec));
    }
    // Whether two versions of a record agree byte for byte in every index's key fields: its
    // entries in the orders then stay as they are.
    bool SameKeys(const std::uint8_t* a, const std::uint8_t* b) const {
        const TableSchema& s = image.schema;
        for (const IDXDesc& x : s.indexes)
            for (unsigned k = 0; k < x.fieldCount; ++k) {
                const FLDDesc& f = s.fields[x.keyFields[k] - 1];
                if (std::memcmp(a + f.offset, b + f.offset, f.length)) return false;
            }
        return true;
    }
    // A unique or primary index that already holds rec's key under another record.
    // With hints, also where a new record (the highest id) goes in each unique order.
    bool DuplicateKey(const std::uint8_t* rec, std::uint32_t self,
                      KeyHints* hints = nullptr) const {
        const TableSchema& s = image.schema;
        if (hints) hints->clear();
        for (std::size_t i = 0; i < orders.size(); ++i) {
            const IDXDesc& x = s.indexes[i];
            if (hints) hints->push_back(orders[i].End());
            if (!x.unique && !x.primary) continue;
            const std::uint32_t probeId = x.descending ? UINT32_MAX : 0;
            const IndexOrder& o = orders[i];
            const KeyEntry probe = o.Order().Entry(probeId, rec);
            // Rows often come in key order (a copy of a table read by its key): past the last
            // entry, no search.
            auto it = !o.Empty() && o.Order()(*--o.End(), probe) ? o.End() : o.LowerBound(probe);
            if (hints) hints->back() = it;
            for (; it != o.End() && CompareKeys(s, x, it->record, rec) == 0; ++it)
                if (it->id != self) return true;
        }
        return false;
    }
};

// Tables no cursor holds any more are kept, the most recent first, while their files stay as
// they were, so that opening one again reads nothing (a statement opens its tables anew).
constexpr std::size_t kKeptTables = 8;
constexpr std::size_t kKeptBytes = std::size_t{256} << 20;

struct Registry {
    std::mutex lock;
    using Tables = std::map<std::string, std::weak_ptr<DesktopTable>>;
    Tables tables;
    Tables::iterator lastEntry = tables.end(); // the path last asked for, mostly asked again
    // The entry of a path, made empty when there is none.
    std::weak_ptr<DesktopTable>& Entry(const std::string& path) {
        if (lastEntry == tables.end() || lastEntry->first != path)
            lastEntry = tables.try_emplace(path).first;
        return lastEntry->second;
    }
    void Erase(const std::string& path) {
        if (lastEntry != tables.end() && lastEntry->first == path) lastEntry = tables.end();
        tables.erase(path);
    }
    std::set<std::string> changing; // closed tables a restructure rewrites now
    // The most recent first; room for one more than are kept, made at once, so that keeping a
    // table (at a cursor's close) allocates nothing.
    std::vector<std::shared_ptr<DesktopTable>> kept;
    Registry() { kept.reserve(kKeptTables + 1); }

    // Whether anything but the kept list holds the table; a kept reading of a table that is
    // free goes, since the caller is about to change or remove its file.
    bool InUse(const std::string& path) {
        if (changing.count(path)) return true;
        const auto it = tables.find(path);
        const auto t = it == tables.end() ? nullptr : it->second.lock();
        if (!t) return false;
        if (t.use_count() > (Kept(t) ? 2 : 1)) return true;
        Unkeep(t);
        return false;
    }
    bool Kept(const std::shared_ptr<DesktopTable>& t) const {
        return std::find(kept.begin(), kept.end(), t) != kept.end();
    }
    // Takes a reading back from the kept list; false when it was not there.
    bool Unkeep(const std::shared_ptr<DesktopTable>& t) {
        const auto it = std::find(kept.begin(), kept.end(), t);
        if (it == kept.end()) return false;
        kept.erase(it);
        return true;
    }
    // writerWaits: the last cursor's writer is left to be closed here.
    void Keep(std::shared_ptr<DesktopTable> t, bool writerWaits);
};
Registry& TheRegistry() {
    static Registry* r = new Registry;
    return *r;
}

enum class Pos { kBeforeFirst, kOn, kCrack, kAfterLast };

struct DeskCursor {
    std::uint32_t magic = kDeskMagic;
    CursorObj* object = nullptr;
    std::shared_ptr<DesktopTable> table;
    std::string openName;
    const DriverName* driver = nullptr;
    Pos pos = Pos::kBeforeFirst;
    std::uint32_t id = 0;
    std::uint32_t translate = XLT_PHYSICAL;
    bool readOnly = false;
    std::uint32_t shareMode = 0;
    std::uint32_t stored = 0;
    // The current record, valid while the table's erasure count holds, and its place in id
    // order when the cursor reached it in that order (a singular iterator else).
    RecordRef here{};
    RecordStore::Iterator at;
    std::uint64_t atErasures = ~std::uint64_t{0};
    int index = -1;   // the current index, -1 for natural order
    Record last;      // the current record as last seen: its place in an index order
    Record inserting; // the table record an insert builds, kept so that an insert allocates none
    // Its entry in the order it was reached in, valid while the table's erasure count holds.
    IndexOrder::Iterator orderAt;
    const IndexOrder* orderAtOf = nullptr;
    std::uint64_t orderAtErasures = ~std::uint64_t{0};
    struct Bound {
        Record key; // record form; empty for an open end
        std::uint16_t count = 0, length = 0;
        bool inclusive = true;
        // The probe for the first entry past the bound's side (see RangeEdge), made with the
        // bound; its record is the key's, wherever the bound is copied to.
        KeyProbe edge{};
        Bound() = default;
        Bound(const Bound& o) { *this = o; }
        // An open end, keeping the key's storage for the next bound.
        void Open() {
            key.clear();
            count = length = 0;
            inclusive = true;
            edge = {};
        }
        Bound& operator=(const Bound& o) {
            key = o.key;
            count = o.count, length = o.length, inclusive = o.inclusive;
            edge = o.edge;
            edge.record = key.data();
            return *this;
        }
    };
    Bound low, high; // the range over the current index
    // Where the range begins in its order, found when it was set: good while that order holds
    // still, and where the next range's search starts from.
    IndexOrder::Mark rangeStart;
    Bound sought; // the key a key search looks for, kept so that a search allocates none
    bool Ranged() const { return !low.key.empty() || !high.key.empty(); }
    struct Filter {
        std::uint32_t handle;
        std::uint32_t clientData;
        std::uint16_t priority;
        std::uint32_t canAbort;
        std::shared_ptr<const FilterExpression> expression;
        std::uint32_t(ULX_API* callback)(std::uint32_t clientData, void* record, std::uint32_t);
        bool active;
    };
    std::vector<Filter> filters; // in running order: priority, then order of addition
    std::uint32_t nextFilter = 1;
    unsigned callingOut = 0; // filter callbacks of this cursor running now
    FieldMap map;            // what the cursor's records hold; every field without one
    // The table field (1-based) behind the cursor's field n, counted in the map's numbering
    // under a field map; 0 when the cursor has no field n.
    std::uint16_t TableField(std::uint16_t n) const {
        return map.TableField(table->image.schema, n);
    }
    OpenBlobs blobs;
    void* callbacks = nullptr; // the cursor's own callback handle, from its first registration
    DBIResult pending = 0;     // set by entry 58: what the current record reads as, until a move
    bool batching = false;     // its frames wait for the end of a bulk call (BeginWriteBatch)
    std::set<std::uint32_t> recordLocks;          // advisory, among the process's cursors
    std::map<std::uint32_t, unsigned> tableLocks; // acquired minus released, by lock type
    bool Filtered() const {
        return std::any_of(filters.begin(), filters.end(),
                           [](const Filter& f) { return f.active; });
    }
};

DeskCursor* Desk(CursorObj* o) {
    return CursorState<DeskCursor, kDeskMagic>(o);
}

// The states of closed cursors wait here for the next opens, with the buffers a cursor fills
// (its record copies, bounds, field map) cleared but not freed: a statement opens and closes its
// tables every time.
class SpareCursors {
public:
    // A new cursor's state, from a spare where there is one (throws std::bad_alloc).
    std::unique_ptr<DeskCursor> Take() {
        {
            std::lock_guard lock(lock_);
            if (count_) {
                DeskCursor* d = spare_[--count_];
                d->magic = kDeskMagic;
                return std::unique_ptr<DeskCursor>(d);
            }
        }
        return std::make_unique<DeskCursor>();
    }
    // Takes a closed cursor's state (its table already let go), or frees it.
    void Keep(DeskCursor* d) {
        Renew(*d);
        std::lock_guard lock(lock_);
        if (count_ == kSpares) {
            delete d;
            return;
        }
        spare_[count_++] = d;
    }

private:
    static constexpr std::size_t kSpares = 4;
    // A new cursor's state in place of d's, which keeps d's buffers; no cursor's while it waits.
    static void Renew(DeskCursor& d) {
        static_assert(std::is_nothrow_default_constructible_v<DeskCursor>);
        Record last = std::move(d.last), inserting = std::move(d.inserting),
               low = std::move(d.low.key), high = std::move(d.high.key),
               sought = std::move(d.sought.key);
        std::string name = std::move(d.openName);
        FieldMap map = std::move(d.map);
        d.~DeskCursor();
        new (&d) DeskCursor();
        const auto give = [](auto& to, auto& from) {
            from.clear();
            to = std::move(from);
        };
        give(d.last, last), give(d.inserting, inserting), give(d.openName, name);
        give(d.low.key, low), give(d.high.key, high), give(d.sought.key, sought);
        map.Clear();
        d.map = std::move(map);
        d.magic = 0;
    }

    SpinLock lock_;
    DeskCursor* spare_[kSpares] = {};
    std::size_t count_ = 0;
};

SpareCursors& TheSpareCursors() {
    static SpareCursors* instance = new SpareCursors; // outlives every static that closes at exit
    return *instance;
}

// The fields and record size of the cursor's records (the mapped record under a field map).
const std::vector<FLDDesc>& FieldsOf(const DeskCursor& d) {
    return d.map.Fields(d.table->image.schema);
}
std::uint16_t RecordSizeOf(const DeskCursor& d) {
    return d.map.RecordSize(d.table->image.schema);
}

BlobTable BlobTableOf(DesktopTable& t) {
    return {t.image.schema, t.image.tag, t.blobs, t.path};
}

#define DESK_OR_FAIL(o)                                                                            \
    DeskCursor* d = Desk(o);                                                                       \
    if (!d) return DBIERR_INVALIDPARAM;                                                            \
    ScopedLock tableLock(d->table->lock)

// --- navigation ------------------------------------------------------------------------------

using RecordIt = RecordStore::Iterator;

RecordStore& RecordsOf(DeskCursor& d) {
    return d.table->image.records;
}

// The current record without a search, when the cursor still knows it.
bool CachedEntry(const DeskCursor& d) {
    return d.pos == Pos::kOn && d.atErasures == d.table->erasures && d.here.id == d.id;
}
// Its place in id order without a search, when the cursor still knows that too.
bool CachedPlace(const DeskCursor& d) {
    return CachedEntry(d) && RecordStore::Holds(d.at, d.id);
}

void Deliver(DeskCursor& d, RecordRef r, void* record, RECProps* props) {
    if (record) d.map.Present(d.table->image.schema, r.data, record);
    if (props) {
        *props = RECProps{};
        props->recordId = r.id;
        const RecordIt at = CachedPlace(d) && d.id == r.id ? d.at : RecordsOf(d).Find(r.id);
        props->sequenceNumber = static_cast<std::uint32_t>(RecordsOf(d).Rank(at) + 1);
    }
}

IndexOrder* OrderOf(DeskCursor& d);

// The record an entry of the table's own orders points at, in the table's store.
RecordRef RecordOf(const KeyEntry& e) {
    return {e.id, const_cast<std::uint8_t*>(e.record)};
}

// at: the record's place in id order, when the move came that way.
DBIResult StandOn(DeskCursor& d, RecordRef r, void* record, RECProps* props,
                  RecordIt at = RecordIt()) {
    d.pos = Pos::kOn;
    d.id = r.id;
    d.here = r;
    d.at = at;
    d.atErasures = d.table->erasures;
    if (OrderOf(d)) // only an index order finds its place by the record
        d.last.assign(r.data, r.data + d.table->image.schema.RecordSize());
    Deliver(d, r, record, props);
    return DBIERR_NONE;
}

// The order the cursor moves in: its index, SELVANE's primary index, or none (record ids).
IndexOrder* OrderOf(DeskCursor& d) {
    DesktopTable& t = *d.table;
    if (d.index >= 0) return &t.orders[static_cast<std::size_t>(d.index)];
    const auto& xs = t.image.schema.indexes;
    if (t.image.schema.driver == DRIVER_SELVANE && !xs.empty() && xs[0].primary)
        return &t.orders[0];
    return nullptr;
}

// Where an entry of the range's order lies against the range: -1 before it, 0 inside, 1 after
// it, 2 outside it wherever it is (a blank first key field under a bound).
int RangePlace(const DeskCursor& d, const KeyEntry& e) {
    if (!d.Ranged()) return 0;
    const TableSchema& s = d.table->image.schema;
    const std::size_t index = static_cast<std::size_t>(d.index);
    if (IsBlank(s.driver, s.fields[s.indexes[index].keyFields[0] - 1], e.record)) return 2;
    const KeyOrder order{&s, index};
    if (!d.low.key.empty() && Before(order, e, d.low.edge)) return -1;
    if (!d.high.key.empty() && !Before(order, e, d.high.edge)) return 1;
    return 0;
}
int RangePlace(const DeskCursor& d, const std::uint8_t* rec) {
    if (!d.Ranged()) return 0;
    return RangePlace(
        d, KeyOrder{&d.table->image.schema, static_cast<std::size_t>(d.index)}.Entry(0, rec));
}

// The entry of the cursor's place in order without a search, when the cursor still knows it:
// the record it stands on, or the one a key search left it behind.
bool CachedOrderEntry(const DeskCursor& d, const IndexOrder& order) {
    return (d.pos == Pos::kOn || d.pos == Pos::kCrack) && d.orderAtOf == &order &&
           d.orderAtErasures == d.table->erasures &&
           IndexOrder::Holds(d.orderAt, [&](const KeyEntry& e) { return e.id == d.id; });
}

// The first entry of the order past the bound's side that lies outside the range: past a low
// bound the first entry not before it, past a high bound the first entry after it. An open end
// gives the order's end on that side.
IndexOrder::Iterator RangeEdge(const DeskCursor& d, IndexOrder& order, bool low) {
    const DeskCursor::Bound& b = low ? d.low : d.high;
    const bool ranged =
        d.index >= 0 && &order == &d.table->orders[static_cast<std::size_t>(d.index)];
    if (!ranged || b.key.empty()) return low ? order.Begin() : order.End();
    if (low && order.Still(d.rangeStart)) return d.rangeStart.at;
    return Seek(order, b.edge);
}

// The entry one step from the cursor's place; false at the end it runs into. From an end of a
// range the step starts at the range's edge rather than walking the order up to it.
bool FirstStep(DeskCursor& d, IndexOrder& order, int direction, IndexOrder::Iterator& it) {
    const bool cached = CachedOrderEntry(d, order);
    // The cursor's place, found by the record it last stood on.
    const auto here = [&] { return order.Order().Entry(d.id, d.last.data()); };
    if (direction > 0) {
        if (d.pos == Pos::kAfterLast) return false;
        it = d.pos == Pos::kBeforeFirst ? RangeEdge(d, order, true)
             : cached                   ? ++IndexOrder::Iterator(d.orderAt)
                                        : order.UpperBound(here());
        return it != order.End();
    }
    if (d.pos == Pos::kBeforeFirst) return false;
    it = d.pos == Pos::kAfterLast ? RangeEdge(d, order, false)
         : cached                 ? d.orderAt
                                  : order.LowerBound(here());
    if (it == order.Begin()) return false;
    --it;
    return true;
}

// Whether the cursor's expression filters refuse a record: judging one calls nothing outside
// the core, so that a move may pass over it without standing on it.
// The record is read where an index order's entry points, so that a refused one costs no visit
// of its map entry.
bool RefusedByExpressions(const DeskCursor& d, const std::uint8_t* rec) {
    const TableSchema& s = d.table->image.schema;
    for (const DeskCursor::Filter& f : d.filters)
        if (f.active && f.expression && !f.expression->Accepts(s, rec, s.RecordSize())) return true;
    return false;
}

constexpr int kFetchAhead = 8;

// Stands on the record of an entry of the order, knowing its place there.
DBIResult StandOnEntry(DeskCursor& d, const IndexOrder& order, IndexOrder::Iterator it,
                       void* record, RECProps* props) {
    StandOn(d, RecordOf(*it), record, props);
    d.orderAt = it;
    d.orderAtOf = &order;
    d.orderAtErasures = d.table->erasures;
    return DBIERR_NONE;
}

// Steps over records outside the range, and with skipRefused over those the expression filters
// refuse; stops at the end the step runs into.
DBIResult MoveInOrder(DeskCursor& d, IndexOrder& order, int direction, void* record,
                      RECProps* props, bool skipRefused) {
    IndexOrder::Iterator it;
    bool more = FirstStep(d, order, direction, it);
    while (more) {
        // Records lie where they were added, mostly not in this order: the ones a few entries
        // on are fetched meanwhile.
        if (const KeyEntry* ahead = it.Ahead(direction * kFetchAhead)) FetchAhead(ahead->record);
        const int place = RangePlace(d, *it);
        if (place == direction) break;
        if (place == 0 && !(skipRefused && RefusedByExpressions(d, it->record)))
            return StandOnEntry(d, order, it, record, props);
        more = direction > 0 ? ++it != order.End() : it != order.Begin();
        if (more && direction < 0) --it;
    }
    d.pos = direction > 0 ? Pos::kAfterLast : Pos::kBeforeFirst;
    return direction > 0 ? DBIERR_EOF : DBIERR_BOF;
}

// One filter callback, without the table lock: it may call back into the core, through this
// cursor too, from this thread or another one, and change the table meanwhile.
bool CallFilter(DeskCursor& d, const DeskCursor::Filter& f, const Record& record) {
    std::shared_ptr<DesktopTable> table = d.table;
    // The callback gets the cursor's view in a buffer it may not keep or change the table through.
    Record view(RecordSizeOf(d));
    d.map.Present(table->image.schema, record.data(), view.data());
    ++d.callingOut;
    std::uint32_t answer;
    {
        ScopedRelease unlocked(table->lock);
        answer = f.callback(f.clientData, view.data(), 0);
    }
    --d.callingOut;
    return (answer & 0xFFFF) != 0;
}

// Whether a record passes the cursor's active filters. Before the first callback the record is
// copied into seen and calledOut is set: from then on the table and the cursor's place may
// have changed, and rec may be gone.
bool Passes(DeskCursor& d, const std::uint8_t* rec, Record& seen, bool& calledOut) {
    calledOut = false;
    const std::vector<DeskCursor::Filter>* list = &d.filters;
    std::vector<DeskCursor::Filter> rest; // a callback may add or drop filters: those still to run
    const std::uint16_t size = d.table->image.schema.RecordSize();
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (!(*list)[i].active) continue;
        const std::uint8_t* r = calledOut ? seen.data() : rec;
        const FilterExpression* x = (*list)[i].expression.get();
        if (x && !x->Accepts(d.table->image.schema, r, size)) return false;
        if (!(*list)[i].callback) continue;
        if (!calledOut) {
            seen.assign(rec, rec + size);
            rest.assign(list->begin() + static_cast<std::ptrdiff_t>(i), list->end());
            list = &rest;
            i = 0;
            calledOut = true;
        }
        if (!CallFilter(d, (*list)[i], seen)) return false;
    }
    return true;
}

// Puts the cursor back on a record after filter callbacks ran; false when it is gone.
bool StandAgain(DeskCursor& d, std::uint32_t id, const Record& seen) {
    const auto it = RecordsOf(d).Find(id);
    if (it != RecordsOf(d).End()) {
        StandOn(d, *it, nullptr, nullptr, it);
        return true;
    }
    d.pos = Pos::kOn; // in the gone record's place, so that the next step continues from there
    d.id = id;
    d.last = seen;
    d.atErasures = ~std::uint64_t{0};
    return false;
}

DBIResult StepNext(DeskCursor& d, void* record, RECProps* props, bool skipRefused = false);
DBIResult StepPrior(DeskCursor& d, void* record, RECProps* props, bool skipRefused = false);

// Whether an active filter has a callback, which may change the table and the cursor.
bool CallsOut(const DeskCursor& d) {
    return std::any_of(d.filters.begin(), d.filters.end(),
                       [](const auto& f) { return f.active && f.callback; });
}

// A move in either direction that skips records the active filters refuse.
DBIResult MoveFiltered(DeskCursor& d, int direction, void* record, RECProps* props) {
    // Expression filters alone are judged by the step, which then stands only on what passes.
    const bool expressions = !CallsOut(d);
    for (;;) {
        if (DBIResult rc = direction > 0 ? StepNext(d, nullptr, nullptr, expressions)
                                         : StepPrior(d, nullptr, nullptr, expressions))
            return rc;
        if (!d.Filtered() || expressions) {
            Deliver(d, d.here, record, props); // the step stood on it
            return DBIERR_NONE;
        }
        const std::uint32_t id = d.id;
        Record seen;
        bool calledOut = false;
        const bool passed = Passes(d, d.here.data, seen, calledOut);
        if (calledOut && !StandAgain(d, id, seen)) continue;
        if (passed) {
            Deliver(d, d.here, record, props);
            return DBIERR_NONE;
        }
    }
}
DBIResult MoveNext(DeskCursor& d, void* record, RECProps* props) {
    return MoveFiltered(d, 1, record, props);
}
DBIResult MovePrior(DeskCursor& d, void* record, RECProps* props) {
    return MoveFiltered(d, -1, record, props);
}

DBIResult StepNext(DeskCursor& d, void* record, RECProps* props, bool skipRefused) {
    if (IndexOrder* order = OrderOf(d))
        return MoveInOrder(d, *order, 1, record, props, skipRefused);
    RecordStore& m = RecordsOf(d);
    RecordIt it;
    switch (d.pos) {
    case Pos::kBeforeFirst:
        it = m.Begin();
        break;
    case Pos::kAfterLast:
        return DBIERR_EOF;
    default:
        it = CachedPlace(d) ? ++RecordIt(d.at) : m.UpperBound(d.id);
        break;
    }
    while (skipRefused && it != m.End() && RefusedByExpressions(d, it.Data())) ++it;
    if (it == m.End()) {
        d.pos = Pos::kAfterLast;
        return DBIERR_EOF;
    }
    return StandOn(d, *it, record, props, it);
}

DBIResult StepPrior(DeskCursor& d, void* record, RECProps* props, bool skipRefused) {
    if (IndexOrder* order = OrderOf(d))
        return MoveInOrder(d, *order, -1, record, props, skipRefused);
    RecordStore& m = RecordsOf(d);
    RecordIt it;
    switch (d.pos) {
    case Pos::kBeforeFirst:
        return DBIERR_BOF;
    case Pos::kAfterLast:
        it = m.End();
        break;
    default:
        it = CachedPlace(d) ? d.at : m.LowerBound(d.id);
        break;
    }
    for (;;) {
        if (it == m.Begin()) {
            d.pos = Pos::kBeforeFirst;
            return DBIERR_BOF;
        }
        --it;
        if (!skipRefused || !RefusedByExpressions(d, it.Data())) break;
    }
    return StandOn(d, *it, record, props, it);
}

DBIResult Current(DeskCursor& d, RecordRef& r) {
    if (d.pos != Pos::kOn) return DBIERR_NOCURRREC;
    if (CachedEntry(d)) {
        r = d.here;
        return DBIERR_NONE;
    }
    const RecordIt it = RecordsOf(d).Find(d.id);
    if (it == RecordsOf(d).End()) return DBIERR_KEYORRECDELETED;
    r = *it;
    return DBIERR_NONE;
}

// --- writes ----------------------------------------------------------------------------------

DBIResult Writable(const DeskCursor& d) {
    return d.readOnly ? DBIERR_NOTSUFFRIGHTS : DBIERR_NONE;
}

DBIResult CheckRequired(const DeskCursor& d, const std::uint8_t* rec) {
    const TableSchema& s = d.table->image.schema;
    for (const VCHKDesc& c : s.checks)
        if (c.required && IsBlank(s.driver, s.fields[c.fieldNumber - 1], rec))
            return DBIERR_REQDERR;
    return DBIERR_NONE;
}

void AssignAutoinc(DeskCursor& d, Record& rec) {
    TableImage& im = d.table->image;
    for (const FLDDesc& f : im.schema.fields) {
        if (f.type != kAutoincType) continue;
        if (IsBlank(im.schema.driver, f, rec.data())) {
            const auto v = static_cast<std::int32_t>(im.nextAutoinc);
            FromLogical(f, &v, rec.data());
        }
        std::int32_t v = 0;
        ToLogical(f, rec.data(), &v);
        if (v >= 0 && static_cast<std::uint32_t>(v) >= im.nextAutoinc)
            im.nextAutoinc = static_cast<std::uint32_t>(v) + 1;
    }
}

// Reclaims the side file's dead frames (when they pass half of it and 1 MB, or on request)
// while only this process's current reading of the table can refer to them: no other process
// has the table open and no earlier reading lives here. Frames that open BLOBs are still to
// read stay. A failure leaves the side file as it was.
constexpr std::uint64_t kBlobCompactMinDead = 1u << 20;
void CompactBlobs(DesktopTable& t, bool due) {
    if (!t.blobs.Bytes() || !t.writer.IsOpen()) return;
    if (due && (t.deadBlobBytes <= kBlobCompactMinDead || t.deadBlobBytes * 2 <= t.blobs.Bytes()))
        return;
    if (std::any_of(t.older.begin(), t.older.end(), [](const auto& w) { return !w.expired(); }))
        return;
    if (OpenElsewhere(t.path, &t.presence, true)) return;
    const BlobTable blobs = BlobTableOf(t);
    std::set<std::uint32_t> keep;
    ReferencedBytes(blobs, t.image.records, &keep);
    for (const DeskCursor* c : t.open) c->blobs.Sources(keep);
    if (t.blobs.Compact(blobs.Path(), [&](std::uint32_t id) { return keep.count(id) != 0; }) == 0)
        t.deadBlobBytes = 0;
}

DBIResult LogFrame(DeskCursor& d, std::uint32_t id, FrameOp op, const std::uint8_t* rec,
                   Existing existing = Existing::kLookUp) {
    return d.table->writer.Write(d.table->image, {id, op, rec, existing}, d.batching);
}

DBIResult InsertRecord(DeskCursor& d, void* record) {
    if (DBIResult rc = Writable(d)) return rc;
    if (!record) return DBIERR_INVALIDPARAM;
    CompactBlobs(*d.table, true);
    TableImage& im = d.table->image;
    Record& rec = d.inserting;
    if (d.map.Active()) // the fields the map hides stay blank
        rec.assign(im.schema.RecordSize(), BlankByte(im.schema.driver));
    d.map.Merge(im.schema, record, rec);
    if (DBIResult rc = CheckRequired(d, rec.data())) return rc;
    const std::uint32_t savedAutoinc = im.nextAutoinc;
    AssignAutoinc(d, rec);
    const std::uint32_t id = im.nextId;
    BlobWrite blobs;
    DesktopTable::KeyHints hints;
    DBIResult rc = d.table->DuplicateKey(rec.data(), 0, &hints) ? DBIERR_KEYVIOL : DBIERR_NONE;
    if (!rc) rc = d.blobs.PrepareWrite(BlobTableOf(*d.table), d.map, record, rec, blobs);
    // Everything the write needs once it is in the file is made before it gets there.
    std::uint8_t* bytes = nullptr;
    if (!rc) {
        bytes = im.records.Reserve(im.schema.RecordSize());
        std::copy(rec.begin(), rec.end(), bytes);
        d.table->ReserveKeys();
        d.last.reserve(rec.size());
        rc = LogFrame(d, id, kFramePut, bytes);
    }
    if (rc) {
        im.nextAutoinc = savedAutoinc;
        return rc;
    }
    ++im.nextId;
    d.map.Present(im.schema, bytes, record); // with its AUTOINC value
    d.blobs.SettleWrite(blobs, record);
    const auto it = im.records.Append(id); // the highest id
    d.table->AddKeys(*it, &hints);
    StandOn(d, *it, nullptr, nullptr, it);
    return DBIERR_NONE;
}

// --- entries ---------------------------------------------------------------------------------

// A name without NUL bytes into a zeroed field, cut so that the field's last byte stays its end.
template <std::size_t N> void PutName(char (&field)[N], const std::string& name) {
    std::memcpy(field, name.data(), std::min(name.size(), N - 1));
}
// A text up to its NUL into a zeroed field, cut likewise: the few bytes of a driver's name, at
// every property read, without a call.
template <std::size_t N> void PutText(char (&field)[N], const char* text) {
    for (std::size_t i = 0; i < N - 1 && text[i]; ++i) field[i] = text[i];
}

void FillProps(const DeskCursor& d, CURProps& p) {
    p = CURProps{};
    const TableSchema& s = d.table->image.schema;
    PutName(p.tableName, d.openName);
    p.fileNameSize = static_cast<std::uint16_t>(d.openName.size() + 1);
    PutText(p.tableType, d.driver->name);
    p.fieldCount = static_cast<std::uint16_t>(FieldsOf(d).size());
    p.recordSize = p.physicalRecordSize = RecordSizeOf(d);
    p.fieldMapped = d.map.Active();
    p.indexCount = static_cast<std::uint16_t>(s.indexes.size());
    p.validityCount = static_cast<std::uint16_t>(s.checks.size());
    p.refIntegrityCount = static_cast<std::uint16_t>(s.refs.size());
    p.bookmarkSize = 4;
    p.bookmarksStable = 1;
    p.openMode = d.readOnly ? OPEN_READONLY : 0;
    p.shareMode = d.shareMode;
    if (d.index >= 0) {
        p.indexed = 1;
        p.keySize = s.indexes[static_cast<std::size_t>(d.index)].keyLength;
    }
    p.filterCount = static_cast<std::uint16_t>(d.filters.size());
    p.sequenceNumbers = 1;
    p.temporary = d.table->temporary;
    p.translateMode = d.translate;
    p.rights = d.readOnly ? RIGHTS_READONLY : RIGHTS_READWRITE;
    PutText(p.langDriver, s.langDriver.c_str());
}

DBIResult ULX_API DeskProps(CursorObj* o, CURProps* props) {
    DESK_OR_FAIL(o);
    if (!props) return DBIERR_INVALIDPARAM;
    FillProps(*d, *props);
    return DBIERR_NONE;
}

DBIResult ULX_API DeskFieldDescs(CursorObj* o, FLDDesc* out) {
    DESK_OR_FAIL(o);
    if (!out) return DBIERR_INVALIDPARAM;
    std::uint16_t at = 0;
    for (const FLDDesc& f : FieldsOf(*d)) {
        if (d->translate == XLT_PHYSICAL) {
            *out++ = f;
            continue;
        }
        FLDDesc l = LogicalViewOf(f);
        l.offset = at;
        at = static_cast<std::uint16_t>(at + l.length);
        *out++ = l;
    }
    return DBIERR_NONE;
}

// Whether a cursor of the table other than d holds a lock on the record.
bool LockedByOther(const DeskCursor& d, std::uint32_t id) {
    return std::any_of(d.table->open.begin(), d.table->open.end(),
                       [&](const DeskCursor* c) { return c != &d && c->recordLocks.count(id); });
}

// After a fetch: a lock flag of 1 locks the record reached for this cursor (0x2807 when another
// cursor holds it; the cursor stays on it).
DBIResult LockFetched(DeskCursor& d, ulxw lock, DBIResult rc) {
    if (rc || lock != 1) return rc;
    if (LockedByOther(d, d.id)) return DBIERR_LOCKED;
    d.recordLocks.insert(d.id);
    return DBIERR_NONE;
}

DBIResult ULX_API DeskNext(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    DESK_OR_FAIL(o);
    d->pending = 0;
    return LockFetched(*d, lock, MoveNext(*d, record, props));
}
DBIResult ULX_API DeskPrior(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    DESK_OR_FAIL(o);
    d->pending = 0;
    return LockFetched(*d, lock, MovePrior(*d, record, props));
}
DBIResult ULX_API DeskCurrent(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    DESK_OR_FAIL(o);
    if (d->pending) return d->pending;
    RecordRef it;
    if (DBIResult rc = Current(*d, it)) return rc;
    Deliver(*d, it, record, props);
    return LockFetched(*d, lock, DBIERR_NONE);
}

DBIResult ULX_API DeskRelative(CursorObj* o, std::int32_t count, ulxw lock, void* record,
                               RECProps* props, std::int32_t* moved) {
    DESK_OR_FAIL(o);
    std::int32_t n = 0;
    DBIResult rc = count ? DBIERR_NONE : d->pending;
    if (count) d->pending = 0;
    if (count == 0 && !rc) {
        RecordRef it;
        rc = Current(*d, it);
        if (!rc) Deliver(*d, it, record, props);
    }
    for (; !rc && n < count; ++n)
        if ((rc = MoveNext(*d, nullptr, nullptr))) break;
    for (; !rc && n > count; --n)
        if ((rc = MovePrior(*d, nullptr, nullptr))) break;
    if (!rc && count != 0) {
        RecordRef it;
        rc = Current(*d, it);
        if (!rc) Deliver(*d, it, record, props);
    }
    if (moved) *moved = n;
    return LockFetched(*d, lock, rc);
}

DBIResult ULX_API DeskInit(CursorObj* o, void* record) {
    DESK_OR_FAIL(o);
    if (!record) return DBIERR_INVALIDPARAM;
    std::memset(record, BlankByte(d->table->image.schema.driver), RecordSizeOf(*d));
    return DBIERR_NONE;
}

DBIResult ULX_API DeskInsert(CursorObj* o, ulxw, void* record, ulxw reserved, ulxw* done) {
    DESK_OR_FAIL(o);
    if (reserved) return DBIERR_BADMODE;
    const DBIResult rc = InsertRecord(*d, record);
    if (done) *done = rc == DBIERR_NONE;
    return rc;
}
DBIResult ULX_API DeskAppend(CursorObj* o, void* record) {
    DESK_OR_FAIL(o);
    return InsertRecord(*d, record);
}

DBIResult ULX_API DeskDelete(CursorObj* o, void* record) {
    DESK_OR_FAIL(o);
    if (DBIResult rc = Writable(*d)) return rc;
    RecordRef it;
    if (DBIResult rc = Current(*d, it)) return rc;
    if (LockedByOther(*d, it.id)) return DBIERR_LOCKED;
    const std::uint64_t freed = FreedBytes(BlobTableOf(*d->table), it.data, nullptr);
    if (DBIResult rc = LogFrame(*d, it.id, kFrameDelete, nullptr, Existing::kYes)) return rc;
    d->table->deadBlobBytes += freed;
    d->recordLocks.erase(it.id);
    if (record) d->map.Present(d->table->image.schema, it.data, record);
    d->table->DropKeys(it.id, it.data);
    RecordsOf(*d).Erase(it.id);
    ++d->table->erasures;
    d->pos = Pos::kCrack;
    return DBIERR_NONE;
}

DBIResult ULX_API DeskModify(CursorObj* o, void* record, ulxw reserved, ulxw unlock, ulxw* moved) {
    DESK_OR_FAIL(o);
    if (reserved) return DBIERR_BADMODE;
    if (DBIResult rc = Writable(*d)) return rc;
    if (!record) return DBIERR_INVALIDPARAM;
    RecordRef it;
    if (DBIResult rc = Current(*d, it)) return rc;
    if (LockedByOther(*d, it.id)) return DBIERR_LOCKED;
    CompactBlobs(*d->table, true);
    const std::uint16_t size = d->table->image.schema.RecordSize();
    Record rec(it.data, it.data + size); // keeps the stored values of fields the map hides
    d->map.Merge(d->table->image.schema, record, rec);
    if (DBIResult rc = CheckRequired(*d, rec.data())) return rc;
    AssignAutoinc(*d, rec);
    const bool keysStay = d->table->SameKeys(it.data, rec.data());
    if (!keysStay && d->table->DuplicateKey(rec.data(), it.id)) return DBIERR_KEYVIOL;
    BlobWrite blobs;
    if (DBIResult rc = d->blobs.PrepareWrite(BlobTableOf(*d->table), d->map, record, rec, blobs))
        return rc;
    if (!keysStay) d->table->ReserveKeys(); // nothing allocates once the write is in the file
    d->last.reserve(rec.size());
    const std::uint64_t freed = FreedBytes(BlobTableOf(*d->table), it.data, rec.data());
    if (DBIResult rc = LogFrame(*d, it.id, kFramePut, rec.data(), Existing::kYes)) return rc;
    d->table->deadBlobBytes += freed;
    d->blobs.SettleWrite(blobs, record);
    // The index entries point at the record's bytes, which stay where they are; with its keys
    // unchanged every iterator stays valid too.
    if (!keysStay) d->table->DropKeys(it.id, it.data);
    std::copy(rec.begin(), rec.end(), it.data);
    if (!keysStay) d->table->AddKeys(it);
    d->last = std::move(rec);
    if (unlock) d->recordLocks.erase(it.id);
    if (moved) *moved = 0;
    return DBIERR_NONE;
}

DBIResult ULX_API DeskToBegin(CursorObj* o) {
    DESK_OR_FAIL(o);
    d->pending = 0;
    d->pos = Pos::kBeforeFirst;
    return DBIERR_NONE;
}
DBIResult ULX_API DeskToEnd(CursorObj* o) {
    DESK_OR_FAIL(o);
    d->pending = 0;
    d->pos = Pos::kAfterLast;
    return DBIERR_NONE;
}

DBIResult ULX_API DeskGetBookmark(CursorObj* o, void* bookmark) {
    DESK_OR_FAIL(o);
    if (!bookmark) return DBIERR_INVALIDPARAM;
    RecordRef it;
    if (DBIResult rc = Current(*d, it)) return rc;
    std::memcpy(bookmark, &d->id, 4);
    return DBIERR_NONE;
}
DBIResult ULX_API DeskToBookmark(CursorObj* o, void* bookmark) {
    DESK_OR_FAIL(o);
    if (!bookmark) return DBIERR_INVALIDPARAM;
    std::uint32_t id;
    std::memcpy(&id, bookmark, 4);
    const auto it = RecordsOf(*d).Find(id);
    if (it == RecordsOf(*d).End()) return DBIERR_KEYORRECDELETED;
    return StandOn(*d, *it, nullptr, nullptr, it);
}
DBIResult ULX_API DeskCompareBookmarks(CursorObj* o, void* a, void* b, std::int32_t* result) {
    DESK_OR_FAIL(o);
    return CompareBookmarkWords(a, b, result);
}

// The records of the cursor's range, by the places of its edges in the index order. Those with a
// blank first key field, which no range holds, are counted out: they lie among the entries whose
// first key field equals the blank one. The blanks of a field whose blank bytes differ (0x111)
// are not found so: its records are judged one by one.
std::size_t RangeCount(DeskCursor& d) {
    IndexOrder& order = d.table->orders[static_cast<std::size_t>(d.index)];
    const TableSchema& s = d.table->image.schema;
    const FLDDesc& first = s.fields[s.indexes[static_cast<std::size_t>(d.index)].keyFields[0] - 1];
    const IndexOrder::Iterator from = RangeEdge(d, order, true);
    const std::size_t fromRank = order.Rank(from), toRank = order.Rank(RangeEdge(d, order, false));
    if (toRank <= fromRank) return 0;
    // The entries within the edges that may be blank.
    IndexOrder::Iterator at = from;
    std::size_t atRank = fromRank, endRank = toRank;
    if (first.type != 0x111) {
        const Record blank(s.RecordSize(), BlankByte(s.driver));
        const IndexOrder::Iterator lowBlank =
            order.LowerBound(order.Order().Probe(blank.data(), 1));
        if (const std::size_t lowRank = order.Rank(lowBlank); lowRank > atRank)
            at = lowBlank, atRank = lowRank;
        endRank = std::min(
            endRank, order.Rank(order.LowerBound(order.Order().Probe(blank.data(), 1, 0, true))));
    }
    std::size_t blanks = 0;
    for (; atRank < endRank; ++atRank, ++at) blanks += IsBlank(s.driver, first, at->record);
    return toRank - fromRank - blanks;
}

DBIResult ULX_API DeskCount(CursorObj* o, std::int32_t* count) {
    DESK_OR_FAIL(o);
    if (!count) return DBIERR_INVALIDPARAM;
    *count = 0;
    if (!d->Filtered()) {
        *count = static_cast<std::int32_t>(d->Ranged() ? RangeCount(*d) : RecordsOf(*d).Size());
        return DBIERR_NONE;
    }
    RecordStore& m = RecordsOf(*d);
    for (auto it = m.Begin(); it != m.End();) {
        const std::uint32_t id = it.Id();
        Record seen;
        bool calledOut = false;
        const bool passed =
            RangePlace(*d, it.Data()) == 0 && Passes(*d, it.Data(), seen, calledOut);
        if (passed && (!calledOut || m.Contains(id))) ++*count;
        // callbacks may have changed the table
        it = calledOut ? m.UpperBound(id) : ++RecordIt(it);
    }
    return DBIERR_NONE;
}

void ReleaseTable(DeskCursor& d);

void EndCursor(DeskCursor* d) {
    ReleaseTable(*d);
    if (d->callbacks) CloseCallBack(d->callbacks);
    TheSpareCursors().Keep(d);
}

DBIResult ULX_API DeskClose(CursorObj* o) {
    DeskCursor* d = Desk(o);
    if (!d || d->callingOut) return DBIERR_INVALIDPARAM; // not from inside its own filter
    EndCursor(d);
    o->self = nullptr;
    _OsFree(o);
    return DBIERR_NONE;
}

const FLDDesc* FieldAt(const DeskCursor& d, std::uint16_t n) {
    const auto& fs = FieldsOf(d);
    return n >= 1 && n <= fs.size() ? &fs[n - 1] : nullptr;
}

DBIResult ULX_API DeskGetField(CursorObj* o, std::uint16_t n, void* record, void* value,
                               ulxw* blank) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = FieldAt(*d, n);
    if (!f || !record) return DBIERR_INVALIDPARAM;
    const auto* rec = static_cast<const std::uint8_t*>(record);
    const std::uint16_t driver = d->table->image.schema.driver;
    if (blank) *blank = IsBlank(driver, *f, rec);
    if (!value) return DBIERR_NONE;
    if (d->translate == XLT_PHYSICAL || (f->type & 0xFF) == 0 || LogicalViewOf(*f).type == FLD_BLOB)
        std::memcpy(value, rec + f->offset, f->length);
    else
        ToLogical(*f, rec, value);
    return DBIERR_NONE;
}

DBIResult ULX_API DeskPutField(CursorObj* o, std::uint16_t n, void* record, void* value) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = FieldAt(*d, n);
    if (!f || !record) return DBIERR_INVALIDPARAM;
    auto* rec = static_cast<std::uint8_t*>(record);
    const std::uint16_t driver = d->table->image.schema.driver;
    if (!value)
        SetBlank(driver, *f, rec);
    else if (d->translate == XLT_PHYSICAL || LogicalViewOf(*f).type == FLD_BLOB)
        std::memcpy(rec + f->offset, value, f->length);
    else if (!FromLogical(*f, value, rec))
        return DBIERR_OUTOFRANGE;
    return DBIERR_NONE;
}

DBIResult ULX_API DeskReadBlock(CursorObj* o, std::uint32_t* count, void* buffer, ulxw, ulxw) {
    DESK_OR_FAIL(o);
    if (!count || (!buffer && *count)) return DBIERR_INVALIDPARAM;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint16_t size = RecordSizeOf(*d);
    // Without filter callbacks each step judges its records and delivers the one it stands on.
    const bool stepped = !CallsOut(*d);
    std::uint32_t n = 0;
    DBIResult rc = DBIERR_NONE;
    while (n < *count) {
        void* record = out + std::size_t{n} * size;
        if ((rc = stepped ? StepNext(*d, record, nullptr, true) : MoveNext(*d, record, nullptr)))
            break;
        ++n;
    }
    *count = n;
    return rc;
}

// Whether an insert through the cursor needs nothing of a record but its bytes and an id: a
// temporary table (its writes reach no file) without indexes, required fields, AUTOINC or BLOB
// fields, written in its own layout. The sort's and DISTINCT's destinations are such tables.
bool TakesRecordsAsTheyAre(const DeskCursor& d) {
    const DesktopTable& t = *d.table;
    const TableSchema& s = t.image.schema;
    if (!t.temporary || !t.writer.IsOpen() || d.readOnly || d.map.Active() || !s.indexes.empty() ||
        s.driver == DRIVER_RODAVADU)
        return false;
    return std::none_of(s.checks.begin(), s.checks.end(),
                        [](const VCHKDesc& c) { return c.required; }) &&
           std::none_of(s.fields.begin(), s.fields.end(), [](const FLDDesc& f) {
               return f.type == kAutoincType || LogicalViewOf(f).type == FLD_BLOB;
           });
}

// Appends the records in order, the cursor's record size apart, up to the first failure. The
// count follows each record written, so that it holds when an allocation fails within one.
DBIResult ULX_API DeskWriteBlock(CursorObj* o, std::uint32_t* count, void* buffer, ulxw) {
    DESK_OR_FAIL(o);
    if (!count || (!buffer && *count)) return DBIERR_INVALIDPARAM;
    auto* in = static_cast<std::uint8_t*>(buffer);
    const std::uint16_t size = RecordSizeOf(*d);
    const std::uint32_t given = std::exchange(*count, 0);
    if (TakesRecordsAsTheyAre(*d)) { // each added as its insert would add it
        TableImage& im = d->table->image;
        for (; *count < given; ++*count) {
            std::memcpy(im.records.Reserve(size), in + std::size_t{*count} * size, size);
            const auto it = im.records.Append(im.nextId++);
            StandOn(*d, *it, nullptr, nullptr, it);
        }
        return DBIERR_NONE;
    }
    DBIResult rc = DBIERR_NONE;
    while (*count < given && !(rc = InsertRecord(*d, in + std::size_t{*count} * size))) ++*count;
    return rc;
}

// Where the cursor's field n comes from: its table field, the table and its drivers.
DBIResult ULX_API DeskFieldOrigin(CursorObj* o, std::uint16_t n, FieldOrigin* origin) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = FieldAt(*d, n);
    if (!f || !origin) return DBIERR_INVALIDPARAM;
    *origin = FieldOrigin{};
    CopyText(origin->fieldName, sizeof origin->fieldName, f->name);
    CopyText(origin->tableName, sizeof origin->tableName, d->openName.c_str());
    CopyText(origin->driverType, sizeof origin->driverType, d->driver->name);
    CopyText(origin->langDriver, sizeof origin->langDriver,
             d->table->image.schema.langDriver.c_str());
    origin->blob = LogicalViewOf(*f).type == FLD_BLOB;
    return DBIERR_NONE;
}

DBIResult ULX_API DeskStatus(CursorObj* o) {
    DESK_OR_FAIL(o);
    if (d->pending) return d->pending;
    switch (d->pos) {
    case Pos::kOn:
        return RecordsOf(*d).Contains(d->id) ? DBIERR_NONE : DBIERR_KEYORRECDELETED;
    case Pos::kBeforeFirst:
        return DBIERR_BOF;
    case Pos::kAfterLast:
        return DBIERR_EOF;
    default:
        return DBIERR_NOCURRREC;
    }
}

DBIResult ULX_API DeskEmpty(CursorObj* o) {
    DESK_OR_FAIL(o);
    if (DBIResult rc = Writable(*d)) return rc;
    if (DBIResult rc = LogFrame(*d, 0, kFrameEmpty, nullptr)) return rc;
    // A temporary table's side file exists only once a BLOB of it was written.
    if (!d->table->temporary || d->table->blobs.Bytes())
        d->table->blobs.Clear(BlobPathOf(d->table->path, d->table->image.schema.driver));
    d->table->deadBlobBytes = 0;
    RecordsOf(*d).Clear();
    for (IndexOrder& order : d->table->orders) order.Clear();
    ++d->table->erasures;
    d->pos = Pos::kBeforeFirst;
    return DBIERR_NONE;
}

DBIResult ULX_API DeskCursorCount(CursorObj* o, std::uint16_t* count) {
    DESK_OR_FAIL(o);
    if (!count) return DBIERR_INVALIDPARAM;
    *count = static_cast<std::uint16_t>(d->table->cursors);
    return DBIERR_NONE;
}

DBIResult ULX_API DeskGetProp(CursorObj* o, std::uint32_t prop, void* buffer, std::uint16_t size,
                              std::uint16_t* length) {
    DESK_OR_FAIL(o);
    switch (prop) {
    case kPropTableKind: {
        const std::uint16_t kind = 10;
        return AnswerProp(&kind, 2, buffer, size, length);
    }
    case kPropTableName:
    case kPropTableNamE2:
        return AnswerText(d->openName.c_str(), buffer, size, length);
    case kPropDriverType:
        return AnswerText(d->driver->name, buffer, size, length);
    case kPropXltMode:
        return AnswerProp(&d->translate, 4, buffer, size, length);
    case kPropStored:
        return AnswerProp(&d->stored, 4, buffer, size, length);
    case kCursorPropDescriptionStamp:
        return AnswerProp(&d->table->described, 8, buffer, size, length);
    default:
        return DBIERR_NOTSUPPORTED;
    }
}

DBIResult ULX_API DeskSetProp(CursorObj* o, std::uint32_t prop, ulxw value, ulxw) {
    DESK_OR_FAIL(o);
    if (prop == kPropXltMode) {
        if (value != XLT_PHYSICAL && value != XLT_LOGICAL) return DBIERR_BADMODE;
        d->translate = value;
        return DBIERR_NONE;
    }
    if (prop == kPropStored) {
        d->stored = value;
        return DBIERR_NONE;
    }
    return DBIERR_NOTSUPPORTED;
}

DBIResult ULX_API DeskIndexDesc(CursorObj* o, std::uint16_t n, IDXDesc* desc) {
    DESK_OR_FAIL(o);
    const auto& xs = d->table->image.schema.indexes;
    if (!desc) return DBIERR_INVALIDPARAM;
    if (n == 0) {
        if (d->index < 0) return DBIERR_INDEXFAILED; // natural order: no current index
        n = static_cast<std::uint16_t>(d->index + 1);
    }
    if (n > xs.size()) return DBIERR_NOSUCHINDEX;
    *desc = d->map.Renumbered(xs[n - 1]);
    return DBIERR_NONE;
}
DBIResult ULX_API DeskIndexDescs(CursorObj* o, IDXDesc* descs) {
    DESK_OR_FAIL(o);
    if (!descs) return DBIERR_INVALIDPARAM;
    const auto& xs = d->table->image.schema.indexes;
    std::transform(xs.begin(), xs.end(), descs,
                   [&](const IDXDesc& x) { return d->map.Renumbered(x); });
    return DBIERR_NONE;
}
DBIResult ULX_API DeskCheckDesc(CursorObj* o, std::uint16_t n, VCHKDesc* desc) {
    DESK_OR_FAIL(o);
    const auto& cs = d->table->image.schema.checks;
    if (!desc) return DBIERR_INVALIDPARAM;
    if (n == 0 || n > cs.size()) return DBIERR_NOSUCHVCHK;
    *desc = cs[n - 1];
    return DBIERR_NONE;
}
DBIResult ULX_API DeskRefDesc(CursorObj* o, std::uint16_t n, RINTDesc* desc) {
    DESK_OR_FAIL(o);
    const auto& rs = d->table->image.schema.refs;
    if (!desc) return DBIERR_INVALIDPARAM;
    if (n == 0 || n > rs.size()) return DBIERR_NOSUCHVCHK;
    *desc = rs[n - 1];
    return DBIERR_NONE;
}

} // namespace

DBIResult FindIndex(const std::vector<IDXDesc>& xs, const char* name, const char* tag,
                    std::uint16_t id, int& out) {
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (name && *name && EqualsNoCase(xs[i].name, name)) return out = int(i), DBIERR_NONE;
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (tag && *tag && EqualsNoCase(xs[i].tagName, tag)) return out = int(i), DBIERR_NONE;
    if (id >= 1 && id <= xs.size()) return out = id - 1, DBIERR_NONE;
    if (id == 0 && !(name && *name) && !(tag && *tag)) return out = -1, DBIERR_NONE;
    return DBIERR_NOSUCHINDEX;
}

namespace {

DBIResult ULX_API DeskSwitchIndex(CursorObj* o, const char* name, const char* tag, std::uint16_t id,
                                  ulxw stay, CursorObj** out) {
    DESK_OR_FAIL(o);
    int index = -1;
    if (DBIResult rc = FindIndex(d->table->image.schema.indexes, name, tag, id, index)) return rc;
    if (stay) { // its place in the new order
        if (d->pos != Pos::kOn) return DBIERR_NOCURRREC;
        const auto here = RecordsOf(*d).Find(d->id);
        if (here == RecordsOf(*d).End()) return DBIERR_KEYORRECDELETED;
        d->last.assign(here.Data(), here.Data() + d->table->image.schema.RecordSize());
    }
    d->index = index;
    d->low.Open(), d->high.Open();
    if (!stay) d->pos = Pos::kBeforeFirst;
    if (out) *out = o;
    return DBIERR_NONE;
}

// A bound in record form: the record as given, or a packed key spread over its fields, and the
// probe of its edge. Filled in place, so that a caller setting one range after another reuses
// the bound's storage; a record of the table's own layout is copied once.
void FillBound(const DeskCursor& d, ulxw direct, std::uint16_t count, std::uint16_t length,
               const void* key, ulxw inclusive, bool low, DeskCursor::Bound& b) {
    b.Open();
    if (!key) return;
    const TableSchema& s = d.table->image.schema;
    const std::size_t index = static_cast<std::size_t>(d.index);
    if (direct || d.map.Active()) b.key.assign(s.RecordSize(), BlankByte(s.driver));
    if (direct)
        UnpackKey(s, s.indexes[index], static_cast<const std::uint8_t*>(key), count, b.key.data());
    else // a record of the cursor's layout; without a map the table's, copied as it is
        d.map.Merge(s, key, b.key);
    b.count = count;
    b.length = length;
    b.inclusive = inclusive != 0;
    // Past a low bound the first entry not before it, past a high bound the first after it.
    b.edge = KeyOrder{&s, index}.Probe(b.key.data(), count, length, low != b.inclusive);
}

// The cursor in the crack an entry leaves (a move either way goes past it).
void PlaceOn(DeskCursor& d, const IndexOrder& order, IndexOrder::Iterator it) {
    d.pos = Pos::kCrack;
    d.id = it->id;
    d.last.assign(it->record, it->record + d.table->image.schema.RecordSize());
    d.orderAt = it;
    d.orderAtOf = &order;
    d.orderAtErasures = d.table->erasures;
}
// The cursor so placed in its order that its next move gives the entry (its end: none).
void PlaceBefore(DeskCursor& d, const IndexOrder& order, IndexOrder::Iterator it) {
    if (it == order.Begin()) {
        d.pos = Pos::kBeforeFirst;
        return;
    }
    PlaceOn(d, order, --it);
}
// The cursor so placed in its order that its prior move gives the entry before this one (the
// last one for its end).
void PlaceAfterPredecessor(DeskCursor& d, const IndexOrder& order, IndexOrder::Iterator it) {
    if (it != order.End()) return PlaceOn(d, order, it);
    d.pos = Pos::kAfterLast;
}

// Mode 0: before the first record whose key equals the key (0x2206 when none); 1: before the
// first greater one; 2: before the first greater or equal one. The key stays in d.sought, the
// entry found in found.
DBIResult SetToKey(DeskCursor& d, ulxw mode, ulxw direct, std::uint16_t count, std::uint16_t length,
                   const void* key, IndexOrder::Iterator& found) {
    if (d.index < 0) return DBIERR_NOASSOCINDEX;
    if (mode > 2 || !key) return DBIERR_INVALIDPARAM;
    FillBound(d, direct, count, length, key, 1, true, d.sought);
    IndexOrder& order = d.table->orders[static_cast<std::size_t>(d.index)];
    KeyProbe& probe = d.sought.edge; // records of the key come after it
    if (mode == 1) order.Order().Reaim(probe, true);
    // Searched from the cursor's place when it knows it: lookups in key order come near it.
    const auto from = CachedOrderEntry(d, order) ? d.orderAt : IndexOrder::Iterator();
    auto it = found = Seek(order, probe, from);
    if (mode == 0) { // the entry found has the key when it lies before records past the key
        order.Order().Reaim(probe, true);
        if (it == order.End() || !Before(order.Order(), *it, probe)) return DBIERR_RECNOTFOUND;
    }
    PlaceBefore(d, order, it); // the next move gives the record found
    return DBIERR_NONE;
}
DBIResult ULX_API DeskSetToKey(CursorObj* o, ulxw mode, ulxw direct, std::uint16_t count,
                               std::uint16_t length, void* key) {
    DESK_OR_FAIL(o);
    IndexOrder::Iterator found;
    return SetToKey(*d, mode, direct, count, length, key, found);
}

// The record the key of the current index comes from: one of the cursor's layout, whose hidden
// fields are blank, or without one the current record.
DBIResult KeySource(DeskCursor& d, const void* record, Record& out) {
    const TableSchema& s = d.table->image.schema;
    if (record) {
        out.assign(s.RecordSize(), BlankByte(s.driver));
        d.map.Merge(s, record, out);
        return DBIERR_NONE;
    }
    RecordRef it;
    if (DBIResult rc = Current(d, it)) return rc;
    out.assign(it.data, it.data + s.RecordSize());
    return DBIERR_NONE;
}

DBIResult ULX_API DeskExtractKey(CursorObj* o, void* record, void* key) {
    DESK_OR_FAIL(o);
    if (d->index < 0) return DBIERR_NOASSOCINDEX;
    if (!key) return DBIERR_INVALIDPARAM;
    Record rec;
    if (DBIResult rc = KeySource(*d, record, rec)) return rc;
    const TableSchema& s = d->table->image.schema;
    PackKey(s, s.indexes[static_cast<std::size_t>(d->index)], rec.data(),
            static_cast<std::uint8_t*>(key));
    return DBIERR_NONE;
}

// The first record with the key that the range and the filters let through, read into the
// record; 0x2206 when there is none.
DBIResult ULX_API DeskGetRecordForKey(CursorObj* o, ulxw direct, std::uint16_t count,
                                      std::uint16_t length, void* key, void* record) {
    DESK_OR_FAIL(o);
    IndexOrder::Iterator found;
    if (DBIResult rc = SetToKey(*d, 0, direct, count, length, key, found)) return rc;
    // Without a range or a filter the entry found is the record to read: it has the key.
    if (!d->Ranged() && !d->Filtered())
        return StandOnEntry(*d, d->table->orders[static_cast<std::size_t>(d->index)], found, record,
                            nullptr);
    // A filter callback may search this cursor for another key meanwhile.
    Record kept;
    if (CallsOut(*d)) kept = d->sought.key;
    RecordRef it;
    if (MoveNext(*d, nullptr, nullptr) || Current(*d, it) || d->index < 0)
        return DBIERR_RECNOTFOUND;
    // Looked up after the move: a filter callback may have changed the table's index list.
    const TableSchema& s = d->table->image.schema;
    const IDXDesc& x = s.indexes[static_cast<std::size_t>(d->index)];
    const std::uint8_t* sought = kept.empty() ? d->sought.key.data() : kept.data();
    if (CompareKeys(s, x, it.data, sought, count, length) != 0) return DBIERR_RECNOTFOUND;
    Deliver(*d, it, record, nullptr);
    return DBIERR_NONE;
}

// Of the indexes whose first key field is the cursor's field n, the one with the fewest key
// fields, a unique one on a tie; 0x2A05 when there is none.
DBIResult ULX_API DeskIndexForField(CursorObj* o, std::uint16_t n, ulxw, IDXDesc* desc) {
    DESK_OR_FAIL(o);
    const std::uint16_t field = d->TableField(n);
    if (!field || !desc) return DBIERR_INVALIDPARAM;
    const IDXDesc* best = nullptr;
    for (const IDXDesc& x : d->table->image.schema.indexes)
        if (x.keyFields[0] == field &&
            (!best || x.fieldCount < best->fieldCount ||
             (x.fieldCount == best->fieldCount && x.unique && !best->unique)))
            best = &x;
    if (!best) return DBIERR_INDEXFAILED;
    *desc = d->map.Renumbered(*best);
    return DBIERR_NONE;
}

// The high bound of a range whose two ends are one key (an equality range): the low bound's
// key and its probe turned to the other side, without filling or probing again.
void SameKeyAbove(DeskCursor& d, ulxw inclusive) {
    const KeyOrder order{&d.table->image.schema, static_cast<std::size_t>(d.index)};
    d.high = d.low;
    d.high.inclusive = inclusive != 0;
    order.Reaim(d.high.edge, d.high.inclusive);
}

// Finds the range's first entry in its order, searching from where the last range began when
// that order held still since (a nested loop's keys mostly come near one another).
void FindRangeStart(DeskCursor& d) {
    const IndexOrder& order = d.table->orders[static_cast<std::size_t>(d.index)];
    if (d.low.key.empty()) {
        d.rangeStart = order.Remember(order.Begin());
        return;
    }
    const IndexOrder::Iterator from = order.Still(d.rangeStart) ? d.rangeStart.at : order.End();
    d.rangeStart = order.Remember(Seek(order, d.low.edge, from));
}

DBIResult ULX_API DeskSetRange(CursorObj* o, ulxw direct, std::uint16_t lowCount,
                               std::uint16_t lowLength, void* low, ulxw lowIncl,
                               std::uint16_t highCount, std::uint16_t highLength, void* high,
                               ulxw highIncl) {
    DESK_OR_FAIL(o);
    if (d->index < 0) return DBIERR_NOASSOCINDEX;
    // Room first, so that a failure leaves the range as it was; filling then allocates nothing.
    const std::uint16_t size = d->table->image.schema.RecordSize();
    d->low.key.reserve(size);
    d->high.key.reserve(size);
    FillBound(*d, direct, lowCount, lowLength, low, lowIncl, true, d->low);
    if (high && high == low && highCount == lowCount && highLength == lowLength)
        SameKeyAbove(*d, highIncl);
    else
        FillBound(*d, direct, highCount, highLength, high, highIncl, false, d->high);
    d->pos = Pos::kBeforeFirst;
    FindRangeStart(*d);
    return DBIERR_NONE;
}

DBIResult ULX_API DeskAddFilter(CursorObj* o, ulxw clientData, std::uint16_t priority,
                                ulxw canAbort, void* expression, void* callback, void** handle) {
    DESK_OR_FAIL(o);
    if (!handle) return DBIERR_INVALIDPARAM;
    *handle = nullptr;
    if (!expression && !callback) return DBIERR_NOFILTER;
    DeskCursor::Filter f{0, clientData, priority, canAbort, nullptr, nullptr, false};
    // Bound now, in the cursor's numbering, to a table field that a later map does not move. A
    // name that differs from the numbered field's is looked up instead, so a name decides.
    const auto bind = [&](std::uint16_t number, const char* name) {
        if (!*name) return d->TableField(number) - 1;
        const std::uint16_t t = TableFieldNamed(d->table->image.schema, name);
        for (std::uint16_t n = 1; t && n <= FieldsOf(*d).size(); ++n)
            if (d->TableField(n) == t) return t - 1;
        return -1;
    };
    if (expression)
        if (DBIResult rc =
                FilterExpression::Compile(expression, d->table->image.schema, bind, f.expression))
            return rc;
    std::memcpy(&f.callback, &callback, sizeof callback);
    f.handle = d->nextFilter++;
    const auto at = std::upper_bound(
        d->filters.begin(), d->filters.end(), priority,
        [](std::uint16_t p, const DeskCursor::Filter& g) { return p < g.priority; });
    d->filters.insert(at, f);
    *handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(f.handle));
    return DBIERR_NONE;
}

// Applies op to one filter, or to all for a null handle; an unknown handle answers 0x2702.
template <typename Op> DBIResult EachFilter(DeskCursor& d, void* handle, Op op) {
    const auto h = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
    bool found = !h;
    for (auto it = d.filters.begin(); it != d.filters.end();) {
        if (h && it->handle != h) {
            ++it;
            continue;
        }
        found = true;
        it = op(it);
    }
    return found ? DBIERR_NONE : DBIERR_INVALIDPARAM;
}

DBIResult ULX_API DeskDropFilter(CursorObj* o, void* handle) {
    DESK_OR_FAIL(o);
    return EachFilter(*d, handle, [&](auto it) { return d->filters.erase(it); });
}
DBIResult ULX_API DeskActivateFilter(CursorObj* o, void* handle) {
    DESK_OR_FAIL(o);
    return EachFilter(*d, handle, [](auto it) { return it->active = true, std::next(it); });
}
DBIResult ULX_API DeskDeactivateFilter(CursorObj* o, void* handle) {
    DESK_OR_FAIL(o);
    return EachFilter(*d, handle, [](auto it) { return it->active = false, std::next(it); });
}

DBIResult ULX_API DeskSetFieldMap(CursorObj* o, std::uint16_t count, FLDDesc* descs) {
    DESK_OR_FAIL(o);
    return d->map.Set(d->table->image.schema, descs, count);
}

DBIResult MakeCursor(DbObj* db, std::unique_ptr<DeskCursor> state, bool cloneOfHolder,
                     CursorObj** cursor);

// A new cursor on the same table, index, range, translate mode, field map and position, without
// filters.
DBIResult ULX_API DeskClone(CursorObj* o, ulxw readOnly, ulxw, CursorObj** clone) {
    DESK_OR_FAIL(o);
    if (!clone) return DBIERR_INVALIDPARAM;
    *clone = nullptr;
    auto state = std::make_unique<DeskCursor>(*d);
    state->filters.clear();
    state->readOnly = d->readOnly || readOnly;
    state->shareMode = 0;
    return MakeCursor(o->database, std::move(state), d->shareMode == SHARE_EXCLUSIVE, clone);
}

DBIResult ULX_API DeskReread(CursorObj* o, void* record) {
    return DeskCurrent(o, 0, record, nullptr);
}

// --- BLOBs ----------------------------------------------------------------------------------

DBIResult ULX_API DeskOpenBlob(CursorObj* o, void* record, std::uint16_t n, ulxw mode) {
    DESK_OR_FAIL(o);
    return d->blobs.Open(BlobTableOf(*d->table), record, FieldAt(*d, n), mode, d->readOnly);
}
DBIResult ULX_API DeskBlobSize(CursorObj* o, void* record, std::uint16_t n, std::uint32_t* size) {
    DESK_OR_FAIL(o);
    return d->blobs.Size(BlobTableOf(*d->table), record, n, size);
}
DBIResult ULX_API DeskGetBlob(CursorObj* o, void* record, std::uint16_t n, std::uint32_t offset,
                              std::uint32_t length, void* buffer, std::uint32_t* read) {
    DESK_OR_FAIL(o);
    return d->blobs.Read(BlobTableOf(*d->table), record, n, offset, length, buffer, read);
}
DBIResult ULX_API DeskPutBlob(CursorObj* o, void* record, std::uint16_t n, std::uint32_t offset,
                              std::uint32_t length, void* buffer) {
    DESK_OR_FAIL(o);
    return d->blobs.Write(BlobTableOf(*d->table), record, n, offset, length, buffer);
}
DBIResult ULX_API DeskTruncateBlob(CursorObj* o, void* record, std::uint16_t n,
                                   std::uint32_t length) {
    DESK_OR_FAIL(o);
    return d->blobs.Truncate(BlobTableOf(*d->table), record, n, length);
}
DBIResult ULX_API DeskFreeBlob(CursorObj* o, void* record, std::uint16_t n) {
    DESK_OR_FAIL(o);
    return d->blobs.Free(record, n);
}

// --- positions taken from elsewhere, counts around, comparisons ------------------------------

// The desktop cursor at or below a cursor handle: a layer keeps its base object below itself.
DeskCursor* DeskUnder(CursorObj* o) {
    for (unsigned depth = 0; depth < 64 && LiveCursor(o); ++depth, o = o->below)
        if (DeskCursor* d = Desk(o)) return d;
    return nullptr;
}

// Takes the other cursor's current record when this cursor's range and filters let it through
// (0x2206 when they do not); the other cursor must be one of the same table.
DBIResult ULX_API DeskSync(CursorObj* o, CursorObj* other) {
    DESK_OR_FAIL(o);
    DeskCursor* from = DeskUnder(other);
    if (!from || from->table != d->table) return DBIERR_INVALIDPARAM;
    RecordRef it;
    if (DBIResult rc = Current(*from, it)) return rc;
    const std::uint32_t id = it.id;
    Record seen;
    bool calledOut = false;
    if (RangePlace(*d, it.data) != 0 || !Passes(*d, it.data, seen, calledOut))
        return DBIERR_RECNOTFOUND;
    if (!calledOut) return StandOn(*d, it, nullptr, nullptr);
    const RecordIt again = RecordsOf(*d).Find(id);
    if (again == RecordsOf(*d).End()) return DBIERR_KEYORRECDELETED;
    return StandOn(*d, *again, nullptr, nullptr, again);
}

// The cursor's place, so that moves made only to look around can be taken back.
struct Place {
    explicit Place(const DeskCursor& d)
        : pos(d.pos), id(d.id), last(d.last), at(d.at), atErasures(d.atErasures),
          orderAt(d.orderAt), orderAtOf(d.orderAtOf), orderAtErasures(d.orderAtErasures) {}
    void Restore(DeskCursor& d) const {
        d.pos = pos, d.id = id, d.last = last, d.at = at, d.atErasures = atErasures;
        d.orderAt = orderAt, d.orderAtOf = orderAtOf, d.orderAtErasures = orderAtErasures;
    }
    Pos pos;
    std::uint32_t id;
    Record last;
    RecordIt at;
    std::uint64_t atErasures;
    IndexOrder::Iterator orderAt;
    const IndexOrder* orderAtOf;
    std::uint64_t orderAtErasures;
};

// The records the cursor would move over in one direction, up to the limit; it stays in place.
std::int32_t CountMoves(DeskCursor& d, int direction, std::int32_t limit) {
    const Place here(d);
    std::int32_t n = 0;
    while (n < limit && MoveFiltered(d, direction, nullptr, nullptr) == DBIERR_NONE) ++n;
    here.Restore(d);
    return n;
}

DBIResult ULX_API DeskCountAround(CursorObj* o, std::int32_t* back, std::int32_t* forward) {
    DESK_OR_FAIL(o);
    if (!back || !forward) return DBIERR_INVALIDPARAM;
    *back = CountMoves(*d, -1, *back);
    *forward = CountMoves(*d, 1, *forward);
    return DBIERR_NONE;
}

// The field of a record of the cursor's layout against a value in the field's logical form,
// whatever the translate mode: the sign itself is the answer (0xFFFF for -1), 0x2702 for a
// field without an order.
DBIResult ULX_API DeskCompareField(CursorObj* o, std::uint16_t n, void* record, void* value, ulxw) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = FieldAt(*d, n);
    if (!f || !record || !value) return DBIERR_INVALIDPARAM;
    const int c =
        CompareWithLogical(d->table->image.schema, *f, static_cast<const std::uint8_t*>(record),
                           RecordSizeOf(*d), value);
    return c == 2 ? DBIERR_INVALIDPARAM : static_cast<DBIResult>(c);
}

DBIResult ULX_API DeskCompareRoutine(CursorObj* o, std::uint16_t n, ulxw noCase, void** routine,
                                     ulxw* reserved) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = FieldAt(*d, n);
    if (f) return CompareRoutineOf(*f, noCase, routine, reserved);
    if (routine) *routine = nullptr;
    return DBIERR_INVALIDPARAM;
}

// Two packed keys of the current index (key2 null: the current record's) in the index's order:
// -1 when key1 comes first, so that a descending index answers the reverse of its key values.
DBIResult ULX_API DeskCompareKeys(CursorObj* o, void* key1, void* key2, std::uint16_t count,
                                  std::uint16_t length, std::int16_t* result) {
    DESK_OR_FAIL(o);
    if (d->index < 0) return DBIERR_NOASSOCINDEX;
    const TableSchema& s = d->table->image.schema;
    const IDXDesc& x = s.indexes[static_cast<std::size_t>(d->index)];
    if (!key1 || !result || count > x.fieldCount) return DBIERR_INVALIDPARAM;
    Record a(s.RecordSize(), BlankByte(s.driver)), b(a);
    UnpackKey(s, x, static_cast<const std::uint8_t*>(key1), count, a.data());
    RecordRef it;
    if (key2)
        UnpackKey(s, x, static_cast<const std::uint8_t*>(key2), count, b.data());
    else if (DBIResult rc = Current(*d, it))
        return rc;
    else
        b.assign(it.data, it.data + s.RecordSize());
    const int c = CompareKeys(s, x, a.data(), b.data(), count, length);
    *result = static_cast<std::int16_t>(x.descending ? (c < 0) - (c > 0) : (c > 0) - (c < 0));
    return DBIERR_NONE;
}

DBIResult ULX_API DeskSetPending(CursorObj* o, ulxw code) {
    DESK_OR_FAIL(o);
    d->pending = static_cast<DBIResult>(code);
    return DBIERR_NONE;
}

// --- locks ----------------------------------------------------------------------------------

DBIResult ULX_API DeskAcquireTableLock(CursorObj* o, ulxw lockType) {
    DESK_OR_FAIL(o);
    ++d->tableLocks[lockType];
    return DBIERR_NONE;
}
// 0x2702 for a lock type the cursor does not hold.
DBIResult ULX_API DeskReleaseTableLock(CursorObj* o, ulxw, ulxw lockType) {
    DESK_OR_FAIL(o);
    const auto it = d->tableLocks.find(lockType);
    if (it == d->tableLocks.end()) return DBIERR_INVALIDPARAM;
    if (--it->second == 0) d->tableLocks.erase(it);
    return DBIERR_NONE;
}
DBIResult ULX_API DeskTableLockCount(CursorObj* o, ulxw lockType, ulxw* count) {
    DESK_OR_FAIL(o);
    if (!count) return DBIERR_INVALIDPARAM;
    const auto it = d->tableLocks.find(lockType);
    *count = it == d->tableLocks.end() ? 0 : it->second;
    return DBIERR_NONE;
}
// Releases the current record's lock, or with all every record lock of the cursor.
DBIResult ULX_API DeskReleaseRecordLock(CursorObj* o, ulxw all) {
    DESK_OR_FAIL(o);
    if (all)
        d->recordLocks.clear();
    else if (d->pos == Pos::kOn)
        d->recordLocks.erase(d->id);
    return DBIERR_NONE;
}
DBIResult ULX_API DeskRecordLocked(CursorObj* o, ulxw* locked) {
    DESK_OR_FAIL(o);
    if (!locked) return DBIERR_INVALIDPARAM;
    *locked = d->pos == Pos::kOn && d->recordLocks.count(d->id);
    return DBIERR_NONE;
}

// --- cursor-level callbacks -------------------------------------------------------------------

DBIResult ULX_API DeskRegisterCallback(CursorObj* o, ulxw type, ulxw clientData, void* desc,
                                       void* fn) {
    DESK_OR_FAIL(o);
    if (!d->callbacks)
        if (DBIResult rc = OpenCallBack(&d->callbacks)) return rc;
    return RegCallBack(d->callbacks, type, clientData, static_cast<CallbackBufferDesc*>(desc),
                       reinterpret_cast<ClientCallback>(fn));
}

// 0x2720 when the cursor has no callback of that type.
DBIResult ULX_API DeskCallbackInfo(CursorObj* o, ulxw type, ulxw* clientData, void* desc,
                                   void** fn) {
    DESK_OR_FAIL(o);
    if (!d->callbacks) {
        if (clientData) *clientData = 0;
        if (desc) *static_cast<CallbackBufferDesc*>(desc) = {};
        if (fn) *fn = nullptr;
        return DBIERR_NOCALLBACK;
    }
    return GetCallBack(d->callbacks, type, clientData, static_cast<CallbackBufferDesc*>(desc),
                       reinterpret_cast<ClientCallback*>(fn));
}

// --- index names, language driver, entries without state ------------------------------------

// An index of the table by name or tag; 0x270D when there is none.
DBIResult NamedIndex(const DeskCursor& d, const char* name, const char* tag, int& out) {
    if (DBIResult rc = FindIndex(d.table->image.schema.indexes, name, tag, 0, out)) return rc;
    return out < 0 ? DBIERR_NOSUCHINDEX : DBIERR_NONE;
}

// Desktop indexes are always open: known ones answer 0.
DBIResult ULX_API DeskOpenIndex(CursorObj* o, const char* name, ulxw) {
    DESK_OR_FAIL(o);
    int i;
    return NamedIndex(*d, name, name, i);
}
DBIResult ULX_API DeskCloseIndex(CursorObj* o, const char* name, ulxw) {
    DESK_OR_FAIL(o);
    int i;
    if (DBIResult rc = NamedIndex(*d, name, name, i)) return rc;
    return i == d->index ? DBIERR_ACTIVEINDEX : DBIERR_NONE;
}

// The id of the index that switching by name and tag would choose; 0 for natural order.
DBIResult ULX_API DeskIndexId(CursorObj* o, const char* name, const char* tag, ulxw,
                              std::uint16_t* id) {
    DESK_OR_FAIL(o);
    if (!id) return DBIERR_INVALIDPARAM;
    const auto& xs = d->table->image.schema.indexes;
    int i;
    if (DBIResult rc = FindIndex(xs, name, tag, 0, i)) return rc;
    *id = i < 0 ? 0 : xs[static_cast<std::size_t>(i)].indexId;
    return DBIERR_NONE;
}

// The language driver the table's strings collate under (the ASCII one for a table without).
DBIResult ULX_API DeskLangDriver(CursorObj* o, void** ld) {
    DESK_OR_FAIL(o);
    if (!ld) return DBIERR_INVALIDPARAM;
    *ld = LangDriverByName(d->table->image.schema.langDriver.c_str());
    if (!*ld) *ld = LangDriverByName("ascii");
    return DBIERR_NONE;
}

DBIResult ULX_API DeskIsShared(CursorObj* o, ulxw* shared) {
    DESK_OR_FAIL(o);
    if (!shared) return DBIERR_INVALIDPARAM;
    *shared = d->shareMode == 0;
    return DBIERR_NONE;
}

DBIResult ULX_API DeskStoreZero(CursorObj* o, ulxw, ulxw, ulxw* out) {
    DESK_OR_FAIL(o);
    if (!out) return DBIERR_INVALIDPARAM;
    *out = 0;
    return DBIERR_NONE;
}

template <typename... Words> DBIResult ULX_API DeskZero(CursorObj* o, Words...) {
    return Desk(o) ? DBIERR_NONE : DBIERR_INVALIDPARAM;
}

const CursorTable& DeskTable() {
    static const CursorTable kT = [] {
        CursorTable t = DefaultTable();
        t.GetCursorProps = kGuarded<DeskProps>;
        t.GetFieldDescs = kGuarded<DeskFieldDescs>;
        t.GetNextRecord = kGuarded<DeskNext>;
        t.GetPriorRecord = kGuarded<DeskPrior>;
        t.GetCurrentRecord = kGuarded<DeskCurrent>;
        t.GetRelativeRecord = kGuarded<DeskRelative>;
        t.InitRecord = kGuarded<DeskInit>;
        t.InsertRecord = kGuarded<DeskInsert>;
        t.DeleteRecord = kGuarded<DeskDelete>;
        t.ModifyRecord = kGuarded<DeskModify>;
        t.SetToBegin = kGuarded<DeskToBegin>;
        t.SetToEnd = kGuarded<DeskToEnd>;
        t.GetBookmark = kGuarded<DeskGetBookmark>;
        t.SetToBookmark = kGuarded<DeskToBookmark>;
        t.CompareBookmarks = kGuarded<DeskCompareBookmarks>;
        t.GetRecordCount = kGuarded<DeskCount>;
        t.CloseCursor = kGuarded<DeskClose>;
        t.GetField = kGuarded<DeskGetField>;
        t.PutField = kGuarded<DeskPutField>;
        t.ReadBlock = kGuarded<DeskReadBlock>;
        t.WriteBlock = kGuarded<DeskWriteBlock>;
        t.GetFieldOrigin = kGuarded<DeskFieldOrigin>;
        t.RefreshCursor = kGuarded<DeskZero<>>;
        t.GetCurrentStatus = kGuarded<DeskStatus>;
        t.EmptyTable = kGuarded<DeskEmpty>;
        t.GetTableCursorCount = kGuarded<DeskCursorCount>;
        t.BeginUpdateBlock = kGuarded<DeskZero<>>;
        t.EndUpdateBlock = kGuarded<DeskZero<>>;
        t.AppendRecord = kGuarded<DeskAppend>;
        t.GetExactRecordCount = kGuarded<DeskCount>;
        t.GetProp = kGuarded<DeskGetProp>;
        t.SetProp = kGuarded<DeskSetProp>;
        t.RereadCurrentRecord = kGuarded<DeskReread>;
        t.GetIndexDesc = kGuarded<DeskIndexDesc>;
        t.SwitchToIndex = kGuarded<DeskSwitchIndex>;
        t.SetRange = kGuarded<DeskSetRange>;
        t.SetToKey = kGuarded<DeskSetToKey>;
        t.ExtractKey = kGuarded<DeskExtractKey>;
        t.GetRecordForKey = kGuarded<DeskGetRecordForKey>;
        t.GetIndexForField = kGuarded<DeskIndexForField>;
        t.CloneCursor = kGuarded<DeskClone>;
        t.SetFieldMap = kGuarded<DeskSetFieldMap>;
        t.AddCursorFilter = kGuarded<DeskAddFilter>;
        t.DropCursorFilter = kGuarded<DeskDropFilter>;
        t.ActivateCursorFilter = kGuarded<DeskActivateFilter>;
        t.DeactivateCursorFilter = kGuarded<DeskDeactivateFilter>;
        t.GetIndexDescs = kGuarded<DeskIndexDescs>;
        t.GetValidityCheckDesc = kGuarded<DeskCheckDesc>;
        t.GetRefIntegrityDesc = kGuarded<DeskRefDesc>;
        t.ChangeIndex = kGuarded<DeskChangeIndex>;
        t.OpenBlob = kGuarded<DeskOpenBlob>;
        t.GetBlobSize = kGuarded<DeskBlobSize>;
        t.GetBlob = kGuarded<DeskGetBlob>;
        t.PutBlob = kGuarded<DeskPutBlob>;
        t.TruncateBlob = kGuarded<DeskTruncateBlob>;
        t.FreeBlob = kGuarded<DeskFreeBlob>;
        t.SyncCursor = kGuarded<DeskSync>;
        t.OpenIndex = kGuarded<DeskOpenIndex>;
        t.CloseIndex = kGuarded<DeskCloseIndex>;
        t.Slot30 = kGuarded<DeskStoreZero>;
        t.CompareFieldValue = kGuarded<DeskCompareField>;
        t.GetIndexId = kGuarded<DeskIndexId>;
        t.CountRecordsAround = kGuarded<DeskCountAround>;
        t.Slot35 = kGuarded<DeskZero<ulxw, ulxw>>;
        t.Slot36 = kGuarded<DeskZero<ulxw>>;
        t.GetFieldCompareRoutine = kGuarded<DeskCompareRoutine>;
        t.IsShared = kGuarded<DeskIsShared>;
        t.ListLocks = kGuarded<DeskZero<ulxw, ulxw, void*>>;
        t.GetCursorLanguageDriver = kGuarded<DeskLangDriver>;
        t.CompareKeys = kGuarded<DeskCompareKeys>;
        t.RegisterCallback = kGuarded<DeskRegisterCallback>;
        t.AcquireCursorTableLock = kGuarded<DeskAcquireTableLock>;
        t.SetPendingStatus = kGuarded<DeskSetPending>;
        t.ReleaseCursorTableLock = kGuarded<DeskReleaseTableLock>;
        t.ReleaseRecordLock = kGuarded<DeskReleaseRecordLock>;
        t.IsCurrentRecordLocked = kGuarded<DeskRecordLocked>;
        t.IsCursorTableLocked = kGuarded<DeskTableLockCount>;
        t.GetCallbackInfo = kGuarded<DeskCallbackInfo>;
        return t;
    }();
    return kT;
}

// --- tables by name --------------------------------------------------------------------------

struct TableName {
    std::string path;     // the data file
    std::string fileName; // with extension, without directory
    const DriverName* driver = nullptr;
};

constexpr std::size_t kMaxFileName = 255; // what file systems hold in one name
// The longest table path: Windows holds 259 characters, and the files written beside a table
// add up to four (".new", ".lck").
constexpr std::size_t kMaxTablePath = 255;

// What a join of the directory with any relative file name puts before the name (the
// directory and, where it lacks one, a separator), worked out once per directory and thread:
// a table's path must be spelled alike at every open, since the tables are kept by path.
const std::string& PrefixOfNamesIn(const char* dir) {
    struct Prefix {
        std::string dir, prefix;
        bool known = false;
    };
    thread_local Prefix last;
    if (!last.known || last.dir != dir) {
        Prefix next{dir, (fs::path(NativePath(dir)) / "x").string(), true};
        next.prefix.pop_back();
        std::swap(last, next);
    }
    return last.prefix;
}

// The extension of a file name without a directory part, as std::filesystem tells it: from
// the last dot on, unless the name starts with it.
std::string ExtensionOf(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : fileName.substr(dot);
}

// The last name without a directory part this thread resolved, with what it resolved to. Such a
// name's resolution depends on nothing but the database's directory and default driver, the
// name and the type, so that a table opened again and again is resolved once.
struct PlainResolution {
    std::string dir, dflt, name, type;
    TableName out;
    // Each text was made from a C string, so one comparison up to the NUL tells (a string's ==
    // with a C string measures it first).
    bool Holds(const char* d, const char* f, const char* n, const char* t) const {
        const auto same = [](const std::string& a, const char* b) {
            return std::strcmp(a.c_str(), b) == 0;
        };
        return !out.path.empty() && same(name, n) && same(type, t) && same(dir, d) && same(dflt, f);
    }
};

// The resolution of a name in resolved: out filled in, or for a plain name this thread resolved
// last, that resolution itself (good until the thread's next).
DBIResult ResolveName(DbObj* db, const char* name, const char* type, TableName& out,
                      const TableName*& resolved) {
    const char *dir, *dflt;
    if (!DesktopDatabase(db, dir, dflt)) return DBIERR_INVALIDPARAM;
    if (!name || !*name) return DBIERR_INVALIDPARAM;
    thread_local PlainResolution last;
    if (last.Holds(dir, dflt, name, type ? type : "")) {
        resolved = &last.out;
        return DBIERR_NONE;
    }
    resolved = &out;
    if (std::strlen(name) >= DBI_PATH_LEN) return DBIERR_NAMETOOLONG;
    const std::string n = name;
    // Characters no file name holds on Windows; here too they make no file.
    if (std::any_of(n.begin(), n.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || std::strchr("*?|<>\"", c);
        }))
        return DBIERR_INVALIDPARAM;
    const bool hasDirectory = n.find_first_of("/\\:") != std::string::npos;
    if (n == "." || n == "..") return DBIERR_INVALIDPARAM;
    // A plain name goes into the database's directory without a path's parsing; a directory
    // part leads from the database's directory unless it is absolute.
    fs::path parent;
    std::string ext;
    if (!hasDirectory) {
        out.fileName = n;
        ext = ExtensionOf(n);
    } else {
        const fs::path p = NativePath(n);
        if (p.filename().empty() || p.filename() == "." || p.filename() == "..")
            return DBIERR_INVALIDPARAM;
        parent = p.parent_path().is_absolute() ? p.parent_path()
                                               : fs::path(NativePath(dir)) / p.parent_path();
        if (!DirectoryOpenToTables(db->session, parent.string())) return DBIERR_INVALIDPARAM;
        out.fileName = p.filename().string();
        ext = p.extension().string();
    }
    out.driver = type && *type ? DriverByName(type) : DriverByExtension(ext);
    if (!out.driver && !(type && *type) && ext.empty())
        out.driver = DriverByName(*dflt ? dflt : "SELVANE");
    if (!out.driver) return type && *type ? DBIERR_INVALIDXLATION : DBIERR_NOSUCHTABLE;
    if (ext.empty()) out.fileName += out.driver->extension;
    out.path =
        hasDirectory ? (parent / out.fileName).string() : PrefixOfNamesIn(dir) + out.fileName;
    if (out.fileName.size() > kMaxFileName || out.path.size() > kMaxTablePath)
        return DBIERR_NAMETOOLONG;
    if (!hasDirectory) last = {dir, dflt, n, type ? type : "", out};
    return DBIERR_NONE;
}

DBIResult ResolveName(DbObj* db, const char* name, const char* type, TableName& out) {
    const TableName* resolved = nullptr;
    const DBIResult rc = ResolveName(db, name, type, out, resolved);
    if (!rc && resolved != &out) out = *resolved;
    return rc;
}

DBIResult ReadTable(const std::string& path, std::shared_ptr<DesktopTable>& out) {
    auto t = std::make_shared<DesktopTable>();
    if (DBIResult rc = LoadTableFile(path, t->image)) return rc;
    t->FieldsRead();
    t->path = path;
    const BlobTable blobs = BlobTableOf(*t);
    if (DBIResult rc = LoadBlobFile(blobs, t->image.records)) return rc;
    t->deadBlobBytes = t->blobs.Bytes() - ReferencedBytes(blobs, t->image.records);
    t->orders = DesktopTable::OrdersOf(t->image);
    t->presence.Hold(path);
    out = t;
    return DBIERR_NONE;
}

// A table nobody here writes is read anew when another process changed its file since: a new
// cursor sees the file as it is then, the cursors already open keep what they read.
bool Stale(DesktopTable& t) {
    ScopedLock lock(t.lock);
    return !t.writer.IsOpen() && !t.exclusive && !t.temporary && StampOf(t.path) != t.image.stamp;
}

// The stamp of a table's side file; a table without BLOB fields never reads one.
FileStamp SideFileStamp(const DesktopTable& t) {
    if (!t.blobFields) return {};
    return StampOf(BlobPathOf(t.path, t.image.schema.driver));
}

// Nobody here held a kept table: another process may have written, compacted or replaced its
// side file meanwhile without touching the table's own file.
bool SideFileChanged(const DesktopTable& t) {
    return SideFileStamp(t) != t.keptBlobStamp;
}

// The bytes a table's records take in memory, roughly.
std::size_t MemoryOf(const DesktopTable& t) {
    return t.image.records.Size() * (std::size_t{t.image.schema.RecordSize()} + 64);
}

// Whether t is the only hold on this process's current reading of its table.
bool LastHolder(const std::shared_ptr<DesktopTable>& t) {
    return t.use_count() == 1 && t->pid == ProcessId() && !t->superseded;
}

// Whether the last holder's table can be kept: no cursor here has it, and its files have held
// still for long enough that a change by another process cannot leave their stamps as they are.
// The side file's stamp goes to side.
bool Keepable(const std::shared_ptr<DesktopTable>& t, FileStamp& side) {
    if (!LastHolder(t) || t->cursors || t->temporary) return false;
    side = SideFileStamp(*t);
    const bool settled = t->image.stamp == t->settledStamp || StampSettled(t->image.stamp);
    return settled && (!side.modified || StampSettled(side)) && MemoryOf(*t) <= kKeptBytes;
}

// A cursor lets go of a table. The last writer's lock goes here; the last holder's table is kept,
// and nobody else's deletes and renames see it as open meanwhile: its presence goes, with the
// lock in one call. Whether its file changed since is asked when it is opened again (Stale),
// not here: a change found now would lead to the same fresh reading then.
void Registry::Keep(std::shared_ptr<DesktopTable> t, bool writerWaits) {
    std::lock_guard registryLock(lock);
    if (!writerWaits && !LastHolder(t)) return;
    {
        ScopedLock tableLock(t->lock);
        const bool closing = !t->writers && t->writer.IsOpen();
        if (closing) t->writer.Leave(t->image); // the stamp the keeping goes by
        FileStamp side;
        const bool keep = Keepable(t, side);
        if (closing) t->writer.Close(t->image, keep ? &t->presence : nullptr);
        if (!keep) return;
        t->settledStamp = t->image.stamp;
        t->keptBlobStamp = side;
        t->presence.Drop(); // no call when it went with the lock
    }
    kept.insert(kept.begin(), std::move(t));
    std::size_t bytes = 0, n = 0;
    for (auto it = kept.begin(); it != kept.end();)
        if (++n > kKeptTables || (bytes += MemoryOf(**it)) > kKeptBytes)
            it = kept.erase(it);
        else
            ++it;
}

// Makes t the table under path; answers the one it takes the place of, if any is alive.
std::shared_ptr<DesktopTable> Register(Registry& r, const std::string& path,
                                       const std::shared_ptr<DesktopTable>& t) {
    std::weak_ptr<DesktopTable>& entry = r.Entry(path);
    std::shared_ptr<DesktopTable> earlier = entry.lock();
    if (earlier == t) return nullptr;
    if (earlier) earlier->superseded = true;
    t->superseded = false;
    entry = t;
    return earlier;
}

// forWriting: the caller opens the table for writing, whose writer compares the file with the
// reading under the write lock and reads it anew there when another process changed it.
DBIResult LoadTable(const std::string& path, std::shared_ptr<DesktopTable>& out,
                    bool forWriting = false) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    if (r.changing.count(path)) return DBIERR_TABLEINUSE;
    if (auto t = r.Entry(path).lock(); t && t->pid == ProcessId()) {
        // Present again before the file is looked at, so that no other process changes it
        // unseen in between.
        const bool kept = r.Unkeep(t);
        if (kept) t->presence.Hold(path);
        // A kept table (no cursor reads it) opened for writing is left to its writer's look,
        // which spares a stat; a side file is still looked at here.
        const bool writerLooks = kept && forWriting && !t->blobFields;
        if ((writerLooks || !Stale(*t)) && !(kept && SideFileChanged(*t))) {
            out = t;
            return DBIERR_NONE;
        }
    }
    std::shared_ptr<DesktopTable> t;
    if (DBIResult rc = ReadTable(path, t)) return rc;
    // An earlier reading stays readable to the cursors that hold it.
    if (auto earlier = Register(r, path, t); earlier && earlier->pid == ProcessId()) {
        t->older = earlier->older;
        t->older.push_back(earlier);
    }
    out = t;
    return DBIERR_NONE;
}

// A reading of a table's file anew taken over by the table.
TableWriter::Adopt AdoptInto(DesktopTable& t) {
    return [&t](TableImage& fresh) { t.Adopt(fresh); };
}

// 0x272F while another process has the table open; the probe then keeps other writers out.
DBIResult NotOpenElsewhere(const std::string& path, TableLock& probe) {
    if (OpenElsewhere(path, nullptr)) return DBIERR_TABLEINUSE;
    const DBIResult rc = probe.Acquire(path);
    return rc == DBIERR_NOTSUFFRIGHTS ? DBIERR_TABLEINUSE : rc;
}

// Share rules within the process: an exclusive holder admits only read-only cursors.
DBIResult Admit(DesktopTable& t, bool readOnly, bool exclusive) {
    if (!readOnly && t.exclusive) return DBIERR_NOTSUFFRIGHTS;
    if (exclusive && t.writers) return DBIERR_TABLEINUSE;
    if (!readOnly && !t.writer.IsOpen()) {
        t.writer.HoldInMemory(t.temporary);
        // Another process may have changed the file since this one read it.
        if (DBIResult rc = t.writer.Open(t.path, t.image, AdoptInto(t))) return rc;
    }
    ++t.cursors;
    if (!readOnly) ++t.writers;
    if (exclusive) t.exclusive = true;
    return DBIERR_NONE;
}

std::string BlobPath(const TableName& n) {
    return BlobPathOf(n.path, n.driver->number);
}

void ReleaseTable(DeskCursor& d) {
    DesktopTable& t = *d.table;
    bool writerWaits = false;
    {
        ScopedLock lock(t.lock);
        t.open.erase(std::remove(t.open.begin(), t.open.end(), &d), t.open.end());
        --t.cursors;
        if (!d.readOnly) --t.writers;
        if (d.shareMode == SHARE_EXCLUSIVE) t.exclusive = false;
        // A writer whose cursors are gone closes here while other cursors stay, and before a
        // temporary table's files go; the last cursor's is left to the keeping, which lets go of
        // its lock with the presence.
        const bool writerGoes = !t.writers && t.writer.IsOpen();
        writerWaits = writerGoes && !t.cursors && !t.temporary;
        if (writerGoes && !writerWaits) t.writer.Close(t.image);
        if (!t.cursors && t.temporary) {
            std::error_code ec;
            fs::remove(t.path, ec);
            fs::remove(BlobPathOf(t.path, t.image.schema.driver), ec);
        }
    }
    TheRegistry().Keep(std::move(d.table), writerWaits);
}

// A cursor object over the state given; a clone of the exclusive holder shares its hold.
std::unique_ptr<DeskCursor> FreshCursor(std::shared_ptr<DesktopTable> table, const TableName& name,
                                        bool readOnly, std::uint32_t shareMode,
                                        std::uint32_t translate) {
    std::unique_ptr<DeskCursor> d = TheSpareCursors().Take();
    d->table = std::move(table);
    d->openName = name.fileName;
    d->driver = name.driver;
    d->readOnly = readOnly;
    d->shareMode = shareMode;
    d->translate = translate;
    return d;
}

DBIResult MakeCursor(DbObj* db, std::unique_ptr<DeskCursor> state, bool cloneOfHolder,
                     CursorObj** cursor) {
    {
        DesktopTable& t = *state->table;
        ScopedLock lock(t.lock);
        const bool wasExclusive = t.exclusive;
        if (cloneOfHolder) t.exclusive = false;
        const DBIResult rc = Admit(t, state->readOnly, state->shareMode == SHARE_EXCLUSIVE);
        t.exclusive = t.exclusive || wasExclusive;
        if (rc) return rc;
    }
    DeskCursor* d = state.get();
    d->callbacks = nullptr; // a clone registers its own callbacks and takes its own locks
    d->recordLocks.clear();
    d->tableLocks.clear();
    CursorObj* c = nullptr;
    if (DBIResult rc = CreateVtObj(0, 0, 0, db, nullptr, CURSOR_SLOTS, &DeskTable(), 0, 1, &c)) {
        ReleaseTable(*d);
        return rc;
    }
    state.release(); // the cursor object's now, until its close
    AttachCursorState(c, d);
    d->object = c;
    {
        ScopedLock lock(d->table->lock);
        d->table->open.push_back(d);
    }
    *cursor = c;
    return DBIERR_NONE;
}

bool TableInUse(const std::string& path) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.lock);
    return r.InUse(path);
}

// After an index change: the cursor keeps its index at its new place, or falls back to natural
// order when it went, and keeps its record. A place the new order cannot find from what the
// cursor knows (a crack, or a record another cursor deleted) becomes the beginning.
void FollowIndexes(DeskCursor& d, const std::vector<int>& placeOf, bool wasOrdered) {
    if (d.index >= 0) {
        d.index = placeOf[static_cast<std::size_t>(d.index)];
        if (d.index < 0) d.low.Open(), d.high.Open();
    }
    if (!OrderOf(d)) return;
    const auto it = d.pos == Pos::kOn ? RecordsOf(d).Find(d.id) : RecordsOf(d).End();
    if (it != RecordsOf(d).End())
        d.last.assign(it.Data(), it.Data() + d.table->image.schema.RecordSize());
    else if (!wasOrdered && (d.pos == Pos::kOn || d.pos == Pos::kCrack))
        d.pos = Pos::kBeforeFirst;
}

// The change itself on a table whose file this process holds for writing.
DBIResult ChangeHeld(DesktopTable& t, const DeskCursor* self, TableWriter& writer,
                     const IndexChange& change) {
    TableSchema s = t.image.schema;
    std::vector<int> placeOf;
    if (DBIResult rc = change(t.image, s, placeOf)) return rc;
    for (const DeskCursor* c : t.open)
        if (c != self && c->index >= 0 && placeOf[static_cast<std::size_t>(c->index)] < 0)
            return DBIERR_ACTIVEINDEX;
    std::vector<bool> wasOrdered;
    for (DeskCursor* c : t.open) wasOrdered.push_back(OrderOf(*c) != nullptr);
    std::swap(t.image.schema, s);
    if (DBIResult rc = writer.Rewrite(t.image)) {
        std::swap(t.image.schema, s);
        return rc;
    }
    t.FollowOrders(placeOf);
    t.Redescribed();
    for (std::size_t i = 0; i < t.open.size(); ++i)
        FollowIndexes(*t.open[i], placeOf, wasOrdered[i]);
    return DBIERR_NONE;
}

} // namespace

DBIResult ResolveTablePath(DbObj* db, const char* name, const char* type, TablePath& out) {
    TableName n;
    if (DBIResult rc = ResolveName(db, name, type, n)) return rc;
    out = TablePath{n.path, n.fileName, n.driver->number};
    return DBIERR_NONE;
}

DBIResult ChangeIndexes(CursorObj* via, const TablePath* byName, const IndexChange& change) {
    std::shared_ptr<DesktopTable> t;
    DeskCursor* self = via ? Desk(via) : nullptr;
    if (via && !self) return DBIERR_INVALIDPARAM;
    if (self) {
        t = self->table;
    } else {
        if (!byName) return DBIERR_INVALIDPARAM;
        if (DBIResult rc = LoadTable(byName->path, t)) return rc;
        if (t->image.schema.driver != byName->driver) return DBIERR_NOTTABLEFILE;
    }
    ScopedLock lock(t->lock);
    if (self ? self->readOnly : t->exclusive) return DBIERR_NOTSUFFRIGHTS;
    TableWriter passing; // for a change by name while no cursor here writes the table
    passing.FollowPresence(&t->presence); // onto the new file, for the cursors that read it
    const bool held = t->writer.IsOpen();
    if (!held) {
        if (DBIResult rc = passing.Open(t->path, t->image, AdoptInto(*t))) return rc;
    }
    TableWriter& writer = held ? t->writer : passing;
    const DBIResult rc = ChangeHeld(*t, self, writer, change);
    if (!held) passing.Close(t->image);
    return rc;
}

DBIResult KeysInTableNumbers(CursorObj* via, IDXDesc& x) {
    DeskCursor* d = Desk(via);
    if (!d || x.fieldCount > 16) return DBIERR_INVALIDPARAM;
    ScopedLock lock(d->table->lock);
    for (unsigned i = 0; i < x.fieldCount; ++i)
        if (!(x.keyFields[i] = d->TableField(x.keyFields[i]))) return DBIERR_INVALIDPARAM;
    return DBIERR_NONE;
}

DBIResult WithTableClosed(const std::string& path, const std::function<DBIResult()>& fn) {
    Registry& r = TheRegistry();
    {
        std::lock_guard lock(r.lock);
        if (r.InUse(path)) return DBIERR_TABLEINUSE;
        r.changing.insert(path); // opens answer 0x272F meanwhile; other tables stay free
    }
    const DBIResult rc = fn();
    std::lock_guard lock(r.lock);
    r.changing.erase(path);
    return rc;
}

bool DesktopRecordLayout(CursorObj* c, std::uint16_t& driver, std::vector<FLDDesc>& fields) {
    const DeskCursor* d = Desk(c);
    if (!d || c->table->GetNextRecord != DeskTable().GetNextRecord ||
        c->table->GetField != DeskTable().GetField ||
        c->table->AppendRecord != DeskTable().AppendRecord ||
        c->table->WriteBlock != DeskTable().WriteBlock)
        return false;
    ScopedLock lock(d->table->lock);
    driver = d->table->image.schema.driver;
    fields = FieldsOf(*d);
    return true;
}

namespace {

// The desktop cursor behind a handle whose reads, ranges and index switches no layer took over.
DeskCursor* ReadableDesk(CursorObj* c) {
    DeskCursor* d = Desk(c);
    const CursorTable& own = DeskTable();
    if (!d || c->table->GetNextRecord != own.GetNextRecord || c->table->SetRange != own.SetRange ||
        c->table->SwitchToIndex != own.SwitchToIndex || c->table->InitRecord != own.InitRecord)
        return nullptr;
    return d;
}

} // namespace

bool DesktopReadingOf(CursorObj* c, DesktopReading& out) {
    const DeskCursor* d = ReadableDesk(c);
    if (!d) return false;
    ScopedLock lock(d->table->lock);
    const TableSchema& s = d->table->image.schema;
    out = DesktopReading{};
    const auto order = d->index >= 0 ? d->index
                       : s.driver == DRIVER_SELVANE && !s.indexes.empty() && s.indexes[0].primary
                           ? 0
                           : -1;
    if (order >= 0) {
        out.ordered = true;
        out.ownIndex = d->index >= 0;
        out.index = d->map.Renumbered(s.indexes[static_cast<std::size_t>(order)]);
    }
    out.ranged = d->Ranged();
    out.atStart = d->pos == Pos::kBeforeFirst && !d->pending;
    out.records = d->table->image.records.Size();
    out.driver = s.driver;
    out.fields = FieldsOf(*d);
    out.callsOut = CallsOut(*d);
    return true;
}

bool FindDesktopRecords(CursorObj* c, const std::uint8_t* keys, std::size_t count,
                        std::uint16_t fields, std::vector<std::uint8_t>& out,
                        std::vector<std::size_t>& ends) {
    DeskCursor* d = ReadableDesk(c);
    if (!d) return false;
    ScopedLock lock(d->table->lock);
    IndexOrder* order = OrderOf(*d);
    if (!order || d->Ranged() || CallsOut(*d)) return false;
    const TableSchema& s = d->table->image.schema;
    const IDXDesc& x = s.indexes[order->Order().index];
    const std::size_t size = RecordSizeOf(*d);
    Record key, last; // the key in table form, and the one before it
    auto from = order->End();
    for (std::size_t i = 0; i < count; ++i, ends.push_back(out.size())) {
        key.assign(s.RecordSize(), BlankByte(s.driver));
        d->map.Merge(s, keys + i * size, key);
        if (IsBlank(s.driver, s.fields[x.keyFields[0] - 1], key.data())) continue;
        const KeyProbe probe = order->Order().Probe(key.data(), fields);
        const bool after =
            i > 0 &&
            (x.descending ? -1 : 1) * CompareKeys(s, x, last.data(), key.data(), fields) < 0;
        auto it = after ? order->LowerBoundFrom(from, probe) : order->LowerBound(probe);
        // While the key holds, by the order's own test: an entry's key prefix mostly tells, so
        // that the record past the key's last is not read.
        for (; it != order->End() && !order->Order()(probe, *it); ++it) {
            if (RefusedByExpressions(*d, it->record)) continue;
            out.resize(out.size() + size);
            d->map.Present(s, it->record, out.data() + out.size() - size);
        }
        from = it;
        last.swap(key);
    }
    return true;
}

// The table record of a key given in the cursor's layout, its hidden fields blank.
Record TableKey(const DeskCursor& d, const std::uint8_t* key) {
    const TableSchema& s = d.table->image.schema;
    Record out(s.RecordSize(), BlankByte(s.driver));
    d.map.Merge(s, key, out);
    return out;
}

bool NearestDesktopKey(CursorObj* c, const std::uint8_t* key, std::uint16_t fields, int direction,
                       std::vector<std::uint8_t>& out, bool& equal) {
    out.clear();
    equal = false;
    DeskCursor* d = ReadableDesk(c);
    if (!d) return false;
    ScopedLock lock(d->table->lock);
    IndexOrder* order = OrderOf(*d);
    if (!order) return false;
    const TableSchema& s = d->table->image.schema;
    const Record probe = TableKey(*d, key);
    auto it = Seek(*order, order->Order().Probe(probe.data(), fields, 0, direction < 0));
    if (direction < 0) { // the last entry at or before the key
        if (it == order->Begin()) return true;
        --it;
    } else if (it == order->End()) {
        return true;
    }
    equal = CompareKeys(s, s.indexes[order->Order().index], it->record, probe.data(), fields) == 0;
    out.resize(RecordSizeOf(*d));
    d->map.Present(s, it->record, out.data());
    return true;
}

bool PlaceDesktopCursorAtKey(CursorObj* c, const std::uint8_t* key, std::uint16_t fields,
                             int direction) {
    DeskCursor* d = ReadableDesk(c);
    if (!d) return false;
    ScopedLock lock(d->table->lock);
    IndexOrder* order = OrderOf(*d);
    if (!order || d->Ranged()) return false;
    const Record probe = TableKey(*d, key);
    // Forward, before the first entry at or after the key; back, behind the last one at or
    // before it (in the place of the first one after it). Searched from the cursor's place when
    // it knows it: a key further on in the order often lies near.
    const auto from = CachedOrderEntry(*d, *order) ? d->orderAt : IndexOrder::Iterator();
    const auto it =
        Seek(*order, order->Order().Probe(probe.data(), fields, 0, direction < 0), from);
    d->pending = 0;
    if (direction > 0)
        PlaceBefore(*d, *order, it);
    else
        PlaceAfterPredecessor(*d, *order, it);
    return true;
}

bool ReadDesktopRecords(CursorObj* c, const std::function<void(const std::uint8_t*)>& take) {
    DeskCursor* d = Desk(c);
    if (!d || c->table->GetNextRecord != DeskTable().GetNextRecord) return false;
    ScopedLock lock(d->table->lock);
    if (CallsOut(*d)) return false;
    Record view(d->map.Active() ? RecordSizeOf(*d) : 0);
    const auto pass = [&](const std::uint8_t* rec) {
        if (RefusedByExpressions(*d, rec)) return;
        if (view.empty()) return take(rec);
        d->map.Present(d->table->image.schema, rec, view.data());
        take(view.data());
    };
    if (IndexOrder* order = OrderOf(*d)) {
        for (auto it = RangeEdge(*d, *order, true); it != order->End(); ++it) {
            if (const KeyEntry* ahead = it.Ahead(kFetchAhead)) FetchAhead(ahead->record);
            const int place = RangePlace(*d, *it);
            if (place == 1) break;
            if (place == 0) pass(it->record);
        }
    } else {
        for (const RecordRef r : RecordsOf(*d)) pass(r.data);
    }
    d->pending = 0;
    d->pos = Pos::kAfterLast; // where reading to the end leaves a cursor
    return true;
}

void BeginWriteBatch(CursorObj* c) {
    if (DeskCursor* d = Desk(c)) {
        ScopedLock lock(d->table->lock);
        d->batching = true;
    }
}

DBIResult EndWriteBatch(CursorObj* c) {
    DeskCursor* d = Desk(c);
    if (!d || !d->batching) return DBIERR_NONE;
    ScopedLock lock(d->table->lock);
    d->batching = false;
    DesktopTable& t = *d->table;
    if (!t.writer.IsOpen()) return DBIERR_NONE;
    // The cursors find their places in a reading anew by their records.
    return t.writer.EndBatch(t.image, AdoptInto(t));
}

DBIResult RetireCursorsOf(DbObj* db) {
    std::vector<std::shared_ptr<DesktopTable>> tables;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.lock);
        for (const auto& [path, weak] : r.tables)
            if (auto t = weak.lock()) tables.push_back(std::move(t));
    }
    std::vector<CursorObj*> retiring;
    for (const auto& t : tables) {
        ScopedLock lock(t->lock);
        for (const DeskCursor* d : t->open) {
            if (d->object->database != db) continue;
            if (d->callingOut) return DBIERR_INVALIDPARAM; // not from inside its own filter
            retiring.push_back(d->object);
        }
    }
    for (CursorObj* o : retiring) {
        HandleUse use(o, OBJ_CURSOR); // waits for the calls of other threads on it to end
        if (!use || !use.Retire()) continue;
        if (DeskCursor* d = Desk(o)) EndCursor(d);
        MakeHusk(o);
        use.Reinstate();
    }
    return DBIERR_NONE;
}

DBIResult PhysicalFields(std::uint16_t driver, const FLDDesc* in, std::uint16_t count,
                         std::vector<FLDDesc>& out) {
    if (!in || count == 0) return DBIERR_INVALIDPARAM;
    std::uint16_t at = FirstFieldOffset(driver);
    unsigned rowLabels = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        FLDDesc f{};
        const bool logical = in[i].type < 0x100;
        DBIResult rc;
        if (logical) {
            rc = PhysicalFor(driver, in[i], f);
            // A text, byte string or BCD longer than the driver's type holds is refused here
            // rather than made shorter (the field translation makes it fit when asked to).
            const bool sized = in[i].type == FLD_ZSTRING || in[i].type == FLD_BYTES ||
                               in[i].type == FLD_VARBYTES || in[i].type == FLD_BCD;
            if (!rc && sized && f.units1 < in[i].units1) rc = DBIERR_INVALIDPARAM;
        } else {
            f = in[i];
            rc = CompletePhysical(driver, f);
        }
        if (rc) return rc;
        std::memcpy(f.name, in[i].name, sizeof f.name);
        f.name[sizeof f.name - 1] = '\0';
        if (!f.name[0]) return DBIERR_INVALIDPARAM;
        for (const FLDDesc& g : out)
            if (EqualsNoCase(g.name, f.name)) return DBIERR_INVALIDPARAM;
        if (f.type == 0x207 && ++rowLabels > 1) return DBIERR_INVALIDPARAM;
        f.number = static_cast<std::uint16_t>(i + 1);
        f.offset = at;
        f.nullOffset = 0;
        f.rights = 0;
        at = static_cast<std::uint16_t>(at + f.length);
        out.push_back(f);
    }
    return DBIERR_NONE;
}

namespace {

std::string LangDriverOption(const CRTblDesc& c) {
    if (!c.optParamDescs || !c.optParamData) return {};
    const auto* data = static_cast<const char*>(c.optParamData);
    for (std::uint16_t i = 0; i < c.optParamCount; ++i) {
        const FLDDesc& p = c.optParamDescs[i];
        if (EqualsNoCase(p.name, "LANGDRIVER") && p.length && p.length <= DBI_NAME_LEN)
            return std::string(data + p.offset, strnlen(data + p.offset, p.length));
    }
    return {};
}

// One index definition checked against the driver's rules and completed.
DBIResult CheckIndex(const TableSchema& s, IDXDesc& x) {
    if (x.fieldCount == 0 || x.fieldCount > 16) return DBIERR_INVALIDPARAM;
    x.keyLength = 0;
    for (unsigned i = 0; i < x.fieldCount; ++i) {
        if (x.keyFields[i] == 0 || x.keyFields[i] > s.fields.size()) return DBIERR_INVALIDPARAM;
        const FLDDesc& f = s.fields[x.keyFields[i] - 1];
        if (LogicalViewOf(f).type == FLD_BLOB) return DBIERR_INDEXFAILED;
        x.keyLength = static_cast<std::uint16_t>(x.keyLength + f.length);
    }
    x.name[sizeof x.name - 1] = x.tagName[sizeof x.tagName - 1] = '\0';
    switch (s.driver) {
    case DRIVER_KOREX: // indexes are tags; a name alone (a work table's index) becomes the tag
        if (!x.tagName[0]) CopyText(x.tagName, sizeof x.tagName, x.name);
        if (x.primary || x.unique || x.fieldCount != 1 || !x.tagName[0]) return DBIERR_INDEXFAILED;
        x.name[0] = '\0';
        break;
    case DRIVER_SELVANE:
        if (x.primary) {
            x.unique = 1;
            x.name[0] = x.tagName[0] = '\0';
        } else if (!x.name[0]) {
            return DBIERR_INVALIDPARAM;
        }
        break;
    default:
        return DBIERR_INDEXFAILED;
    }
    x.cost = x.primary ? 100 : 200;
    return DBIERR_NONE;
}

} // namespace

DBIResult IndexList(TableSchema& s, const IDXDesc* given, std::uint16_t count) {
    std::vector<IDXDesc> primary, secondary;
    for (std::uint16_t i = 0; i < count; ++i) {
        IDXDesc x = given[i];
        if (DBIResult rc = CheckIndex(s, x)) return rc;
        (x.primary ? primary : secondary).push_back(x);
    }
    if (primary.size() > 1) return DBIERR_INVALIDPARAM;
    for (const IDXDesc& x : secondary) {
        if (s.driver == DRIVER_SELVANE && x.maintained && primary.empty())
            return DBIERR_INDEXFAILED;
        for (const IDXDesc& y : secondary)
            if (&x != &y && ((x.name[0] && EqualsNoCase(x.name, y.name)) ||
                             (x.tagName[0] && EqualsNoCase(x.tagName, y.tagName))))
                return DBIERR_INVALIDPARAM;
    }
    s.indexes = primary;
    s.indexes.insert(s.indexes.end(), secondary.begin(), secondary.end());
    for (std::size_t i = 0; i < s.indexes.size(); ++i)
        s.indexes[i].indexId = static_cast<std::uint16_t>(i + 1);
    return DBIERR_NONE;
}

namespace {

DBIResult SchemaOf(const CRTblDesc& c, std::uint16_t driver, TableSchema& s) {
    s.driver = driver;
    if (DBIResult rc = PhysicalFields(driver, c.fields, c.fieldCount, s.fields)) return rc;
    if (c.indexCount && !c.indexes) return DBIERR_INVALIDPARAM;
    if (DBIResult rc = IndexList(s, c.indexes, c.indexCount)) return rc;
    if (c.validityCount && c.validity) s.checks.assign(c.validity, c.validity + c.validityCount);
    if (c.refIntegrityCount && c.refIntegrity)
        s.refs.assign(c.refIntegrity, c.refIntegrity + c.refIntegrityCount);
    s.langDriver = LangDriverOption(c);
    if (s.langDriver.empty()) {
        char ld[DBI_NAME_LEN] = {};
        if (DbiGetLdName(DriverByNumber(driver).name, nullptr, ld) == DBIERR_NONE)
            s.langDriver = ld;
    }
    return ValidateSchema(s) ? DBIERR_INVALIDPARAM : DBIERR_NONE;
}

// A table that need not be durable (a temporary one) is written without a flush.
DBIResult CreateTable(DbObj* db, std::uint32_t overwrite, const CRTblDesc& desc, const char* name,
                      TableName& n, bool durable = true) {
    if (DBIResult rc = ResolveName(db, name, desc.tableType, n)) return rc;
    TableImage im;
    if (DBIResult rc = SchemaOf(desc, n.driver->number, im.schema)) return rc;
    std::error_code ec;
    TableLock probe;
    if (fs::exists(n.path, ec)) {
        if (!overwrite) return DBIERR_TABLEEXISTS;
        if (TableInUse(n.path)) return DBIERR_TABLEINUSE;
        if (DBIResult rc = NotOpenElsewhere(n.path, probe)) return rc;
    }
    // A side file there is stale, the replaced table's or nobody's; it goes only once the new
    // table stands, so that a failed create leaves the old table whole.
    if (DBIResult rc = RewriteTableFile(n.path, im, nullptr, durable)) return rc;
    fs::remove(BlobPath(n), ec);
    return DBIERR_NONE;
}

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) DbiCreateTable(DbObj* db, std::uint32_t overwrite, CRTblDesc* desc) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (!dbUse) return DBIERR_INVALIDPARAM;
    if (!desc) return DBIERR_INVALIDPARAM;
    TableName n;
    return CreateTable(db, overwrite, *desc, desc->tableName, n);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiCreateTempTable(DbObj* db, CRTblDesc* desc, CursorObj** cursor) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (!dbUse) return DBIERR_INVALIDPARAM;
    if (!cursor) return DBIERR_INVALIDPARAM;
    *cursor = nullptr;
    if (!desc) return DBIERR_INVALIDPARAM;
    const DriverName* driver = desc->tableType[0] ? DriverByName(desc->tableType) : nullptr;
    if (desc->tableType[0] && !driver) return DBIERR_INVALIDXLATION;
    const std::string name = UniqueTempName() + (driver ? driver->extension : ".db");
    TableName n;
    // It goes with its process: nothing of it is flushed until it is made permanent.
    if (DBIResult rc = CreateTable(db, 0, *desc, name.c_str(), n, false)) return rc;
    std::shared_ptr<DesktopTable> t;
    DBIResult rc = LoadTable(n.path, t);
    if (!rc) {
        t->temporary = true;
        rc = MakeCursor(db, FreshCursor(t, n, false, SHARE_EXCLUSIVE, XLT_LOGICAL), false, cursor);
    }
    if (rc) {
        std::error_code ec;
        fs::remove(n.path, ec);
    }
    return rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiMakePermanent(CursorObj* cursor, const char* name, std::uint32_t overwrite) try {
    HandleUse use(cursor, OBJ_CURSOR);
    DeskCursor* d = use ? Desk(cursor) : nullptr;
    if (!d || !name) return DBIERR_INVALIDPARAM;
    if (d->readOnly) return DBIERR_NOTSUFFRIGHTS; // a rename is a write
    DesktopTable& t = *d->table;
    TableName n;
    if (DBIResult rc = ResolveName(cursor->database, name, d->driver->name, n)) return rc;
    // A permanent table never bears a temporary table's name (its own, say), which would have
    // the next PRIV open over its directory remove it once this process is gone: it takes the
    // name without the mark "~".
    if (TemporaryTableFileName(n.fileName)) {
        n.fileName.erase(0, 1);
        n.path = (fs::path(n.path).parent_path() / n.fileName).string();
    }
    // A temporary table is held in memory: its file is written out whole and flushed first.
    const auto keep = [&] { return t.writer.WriteOut(t.image); };
    if (n.path == t.path) {
        ScopedLock lock(t.lock);
        if (DBIResult rc = keep()) return rc;
        t.temporary = false;
        t.Redescribed();
        return DBIERR_NONE;
    }
    // Like a delete: not while another process has the table, or the one replaced, open.
    if (OpenElsewhere(t.path, &t.presence, t.writer.IsOpen())) return DBIERR_TABLEINUSE;
    std::error_code ec;
    if (fs::exists(n.path, ec)) {
        if (!overwrite) return DBIERR_TABLEEXISTS;
        if (TableInUse(n.path) || OpenElsewhere(n.path, nullptr)) return DBIERR_TABLEINUSE;
    }
    Registry& r = TheRegistry();
    std::lock_guard registryLock(r.lock);
    ScopedLock lock(t.lock);
    DBIResult rc = keep();
    if (!rc)
        rc =
            t.writer.IsOpen() ? t.writer.MoveTo(n.path, t.image) : ReplaceTableFile(t.path, n.path);
    if (!rc) {
        fs::remove(BlobPath(n), ec);
        fs::rename(BlobPathOf(t.path, t.image.schema.driver), BlobPath(n), ec);
        r.Erase(t.path);
        t.path = n.path;
        Register(r, t.path, d->table);
        t.temporary = false;
        t.Redescribed();
        d->openName = n.fileName;
    }
    return rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiOpenTable(DbObj* db, const char* name, const char* driverType, const char* indexName,
             const char* indexTag, std::uint16_t indexId, std::uint32_t openMode,
             std::uint32_t shareMode, std::uint32_t translateMode, std::uint32_t unidirectional,
             const char*, CursorObj** cursor) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (!dbUse) return DBIERR_INVALIDPARAM;
    if (!cursor) return DBIERR_INVALIDPARAM;
    *cursor = nullptr;
    const char *dir, *defaultDriver;
    if (!DesktopDatabase(db, dir, defaultDriver)) {
        // A server database's tables are its driver's: the driver checks the modes and names,
        // and in translate mode 2 converts field values, never whole records (see the public
        // cursor calls).
        auto open = reinterpret_cast<decltype(DatabaseTable::DbOpenTable)>(db->table[DB_OPENTABLE]);
        return open ? open(db, name, driverType, indexName, indexTag, indexId, openMode, shareMode,
                           translateMode, unidirectional, cursor)
                    : DBIERR_NOTSUPPORTED;
    }
    if (translateMode != XLT_PHYSICAL && translateMode != XLT_LOGICAL) return DBIERR_BADMODE;
    if (openMode > OPEN_READONLY || shareMode > SHARE_EXCLUSIVE) return DBIERR_INVALIDPARAM;
    TableName scratch;
    const TableName* resolved = nullptr;
    if (DBIResult rc = ResolveName(db, name, driverType, scratch, resolved)) return rc;
    const TableName& n = *resolved; // nothing below resolves a name
    std::shared_ptr<DesktopTable> t;
    if (DBIResult rc = LoadTable(n.path, t, openMode != OPEN_READONLY)) return rc;
    if (t->image.schema.driver != n.driver->number) return DBIERR_NOTTABLEFILE;
    if (DBIResult rc = MakeCursor(
            db, FreshCursor(std::move(t), n, openMode == OPEN_READONLY, shareMode, translateMode),
            false, cursor))
        return rc;
    const DBIResult rc = DeskSwitchIndex(*cursor, indexName, indexTag, indexId, 0, nullptr);
    if (rc) DbiCloseCursor(cursor);
    return rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxTestCompactTable(CursorObj* cursor) try {
    DESK_OR_FAIL(cursor);
    if (DBIResult rc = Writable(*d)) return rc;
    CompactBlobs(*d->table, false);
    return d->table->writer.Rewrite(d->table->image);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiFormFullName(DbObj* db, const char* name, const char* driverType, char* fullName) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (!dbUse) return DBIERR_INVALIDPARAM;
    if (!fullName) return DBIERR_INVALIDPARAM;
    *fullName = 0;
    TableName n;
    if (DBIResult rc = ResolveName(db, name, driverType, n)) return rc;
    std::error_code ec;
    const std::string full = fs::absolute(n.path, ec).lexically_normal().string();
    if (ec || full.size() >= DBI_PATH_LEN) return DBIERR_INVALIDPARAM;
    CopyText(fullName, DBI_PATH_LEN, full.c_str());
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiDeleteTable(DbObj* db, const char* name, const char* driverType) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (!dbUse) return DBIERR_INVALIDPARAM;
    TableName n;
    if (DBIResult rc = ResolveName(db, name, driverType, n)) return rc;
    std::error_code ec;
    if (!fs::exists(n.path, ec)) return DBIERR_NOSUCHTABLE;
    if (TableInUse(n.path)) return DBIERR_TABLEINUSE;
    TableLock probe;
    if (DBIResult rc = NotOpenElsewhere(n.path, probe)) return rc;
    if (!fs::remove(n.path, ec)) return DBIERR_NOTSUFFRIGHTS;
    fs::remove(BlobPath(n), ec);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
