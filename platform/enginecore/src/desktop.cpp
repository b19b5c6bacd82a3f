// Desktop tables of SELVANE, KOREX and RODAVADU: one shared in-memory object per table file in
// the process, kept in step with the file's log, and the core's cursors over it.
#include "desktop.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "blobs.h"
#include "core.h"
#include "fieldmap.h"
#include "filterexpr.h"
#include "keys.h"
#include "phystypes.h"
#include "tablefile.h"
#include "ulmex_test.h"

namespace fs = std::filesystem;

namespace ulx {
namespace {

constexpr std::uint32_t DESK_MAGIC = 0x4B534544; // "DESK"
constexpr std::uint32_t PROP_TABLE_KIND = 0x50000;
constexpr std::uint32_t PROP_TABLE_NAME = 0x50001;
constexpr std::uint32_t PROP_DRIVER_TYPE = 0x50002;
constexpr std::uint32_t PROP_TABLE_NAME2 = 0x50004;
constexpr std::uint32_t PROP_STORED = 0x50007;

struct DriverName {
    const char* name;
    const char* extension;
    std::uint16_t number;
};
const DriverName DRIVER_NAMES[] = {
    {desktopTypeName(DRIVER_SELVANE), ".db", DRIVER_SELVANE},
    {desktopTypeName(DRIVER_KOREX), ".kof", DRIVER_KOREX},
    {desktopTypeName(DRIVER_RODAVADU), ".txt", DRIVER_RODAVADU},
};

const DriverName* driverByName(const char* type) {
    const std::uint16_t n = desktopDriverNumber(type);
    return n ? &DRIVER_NAMES[n - 1] : nullptr;
}
const DriverName* driverByExtension(const std::string& ext) {
    for (const DriverName& d : DRIVER_NAMES)
        if (equalsNoCase(d.extension, ext.c_str())) return &d;
    return nullptr;
}
const DriverName& driverByNumber(std::uint16_t n) {
    return DRIVER_NAMES[n >= 1 && n <= 3 ? n - 1 : 0];
}

struct DeskCursor;

struct DesktopTable {
    std::string path;
    TableImage image;
    TableWriter writer;
    BlobFile blobs;
    RecursiveMutex lock;
    unsigned cursors = 0;
    unsigned writers = 0;
    bool exclusive = false;
    bool temporary = false;     // deleted with its last cursor
    std::uint64_t erasures = 0; // record-map and index-order iterators stay valid while this holds
    std::vector<IndexOrder> orders; // one per index, in list order
    std::vector<DeskCursor*> open;  // the cursors on it

    IndexOrder freshOrder(std::size_t i) {
        IndexOrder order(KeyOrder{&image.schema, i});
        for (auto it = image.records.begin(); it != image.records.end(); ++it)
            order.insert(order.key_comp().entry(it->first, it->second.data(), it));
        return order;
    }
    void buildOrders() {
        orders.clear();
        ++erasures;
        for (std::size_t i = 0; i < image.schema.indexes.size(); ++i)
            orders.push_back(freshOrder(i));
    }
    // After a change of the index list: an index that kept its place keeps its order, every
    // other one is built anew. placeOf gives each old index's new place, -1 when it went.
    void followOrders(const std::vector<int>& placeOf) {
        std::vector<IndexOrder> next;
        ++erasures;
        for (std::size_t i = 0; i < image.schema.indexes.size(); ++i)
            next.push_back(i < placeOf.size() && placeOf[i] == int(i) ? std::move(orders[i])
                                                                      : freshOrder(i));
        orders = std::move(next);
    }
    // Where a new record's entries go, as the key check found them; the end where it did not
    // look. A hint only spares the insert its search.
    using KeyHints = std::vector<IndexOrder::const_iterator>;
    void addKeys(std::map<std::uint32_t, Record>::iterator it, const KeyHints* hints = nullptr) {
        for (std::size_t i = 0; i < orders.size(); ++i) {
            const KeyEntry e = orders[i].key_comp().entry(it->first, it->second.data(), it);
            if (hints)
                orders[i].insert((*hints)[i], e);
            else
                orders[i].insert(e);
        }
    }
    void dropKeys(std::uint32_t id, const Record& rec) {
        ++erasures;
        for (IndexOrder& o : orders) o.erase(o.key_comp().entry(id, rec.data()));
    }
    // A unique or primary index that already holds rec's key under another record.
    // With hints, also where a new record (the highest id) goes in each unique order.
    bool duplicateKey(const Record& rec, std::uint32_t self, KeyHints* hints = nullptr) const {
        const TableSchema& s = image.schema;
        if (hints) hints->clear();
        for (std::size_t i = 0; i < orders.size(); ++i) {
            const IDXDesc& x = s.indexes[i];
            if (hints) hints->push_back(orders[i].end());
            if (!x.unique && !x.primary) continue;
            const std::uint32_t probeId = x.descending ? UINT32_MAX : 0;
            auto it = orders[i].lower_bound(orders[i].key_comp().entry(probeId, rec.data()));
            if (hints) hints->back() = it;
            for (; it != orders[i].end() && compareKeys(s, x, it->record, rec.data()) == 0; ++it)
                if (it->id != self) return true;
        }
        return false;
    }
};

struct Registry {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<DesktopTable>> tables;
    std::set<std::string> changing; // closed tables a restructure rewrites now
    bool inUse(const std::string& path) const {
        const auto it = tables.find(path);
        return (it != tables.end() && !it->second.expired()) || changing.count(path);
    }
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

enum class Pos { BeforeFirst, On, Crack, AfterLast };

struct DeskCursor {
    std::uint32_t magic = DESK_MAGIC;
    CursorObj* object = nullptr;
    std::shared_ptr<DesktopTable> table;
    std::string openName;
    const DriverName* driver = nullptr;
    Pos pos = Pos::BeforeFirst;
    std::uint32_t id = 0;
    std::uint32_t translate = XLT_PHYSICAL;
    bool readOnly = false;
    std::uint32_t shareMode = 0;
    std::uint32_t stored = 0;
    // The map entry of the current record, valid while the table's erasure count is unchanged.
    std::map<std::uint32_t, Record>::iterator at;
    std::uint64_t atErasures = ~std::uint64_t{0};
    int index = -1; // the current index, -1 for natural order
    Record last;    // the current record as last seen: its place in an index order
    // Its entry in the order it was reached in, valid while the table's erasure count holds.
    IndexOrder::iterator orderAt;
    const IndexOrder* orderAtOf = nullptr;
    std::uint64_t orderAtErasures = ~std::uint64_t{0};
    struct Bound {
        Record key; // record form; empty for an open end
        std::uint16_t count = 0, length = 0;
        bool inclusive = true;
    };
    Bound low, high; // the range over the current index
    bool ranged() const { return !low.key.empty() || !high.key.empty(); }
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
    std::uint16_t tableField(std::uint16_t n) const {
        return map.tableField(table->image.schema, n);
    }
    OpenBlobs blobs;
    void* callbacks = nullptr; // the cursor's own callback handle, from its first registration
    DBIResult pending = 0;     // set by entry 58: what the current record reads as, until a move
    std::set<std::uint32_t> recordLocks;          // advisory, among the process's cursors
    std::map<std::uint32_t, unsigned> tableLocks; // acquired minus released, by lock type
    bool filtered() const {
        return std::any_of(filters.begin(), filters.end(),
                           [](const Filter& f) { return f.active; });
    }
};

DeskCursor* desk(CursorObj* o) {
    return cursorState<DeskCursor, DESK_MAGIC>(o);
}

// The fields and record size of the cursor's records (the mapped record under a field map).
const std::vector<FLDDesc>& fieldsOf(const DeskCursor& d) {
    return d.map.fields(d.table->image.schema);
}
std::uint16_t recordSizeOf(const DeskCursor& d) {
    return d.map.recordSize(d.table->image.schema);
}

BlobTable blobTableOf(DesktopTable& t) {
    return {t.image.schema, t.image.tag, t.blobs, t.path};
}

#define DESK_OR_FAIL(o)                                                                            \
    DeskCursor* d = desk(o);                                                                       \
    if (!d) return DBIERR_INVALIDPARAM;                                                            \
    ScopedLock tableLock(d->table->lock)

// --- navigation ------------------------------------------------------------------------------

using RecordMap = std::map<std::uint32_t, Record>;

RecordMap& recordsOf(DeskCursor& d) {
    return d.table->image.records;
}

void deliver(DeskCursor& d, RecordMap::const_iterator it, void* record, RECProps* props) {
    if (record) d.map.present(d.table->image.schema, it->second.data(), record);
    if (props) {
        *props = RECProps{};
        props->recordId = it->first;
        props->sequenceNumber =
            static_cast<std::uint32_t>(std::distance(recordsOf(d).cbegin(), it) + 1);
    }
}

// The current record's entry without a search, when the cursor still knows it.
bool cachedEntry(const DeskCursor& d) {
    return d.pos == Pos::On && d.atErasures == d.table->erasures && d.at->first == d.id;
}

IndexOrder* orderOf(DeskCursor& d);

DBIResult standOn(DeskCursor& d, RecordMap::iterator it, void* record, RECProps* props) {
    d.pos = Pos::On;
    d.id = it->first;
    d.at = it;
    d.atErasures = d.table->erasures;
    if (orderOf(d)) d.last = it->second; // only an index order finds its place by the record
    deliver(d, it, record, props);
    return DBIERR_NONE;
}

// The order the cursor moves in: its index, SELVANE's primary index, or none (record ids).
IndexOrder* orderOf(DeskCursor& d) {
    DesktopTable& t = *d.table;
    if (d.index >= 0) return &t.orders[static_cast<std::size_t>(d.index)];
    const auto& xs = t.image.schema.indexes;
    if (t.image.schema.driver == DRIVER_SELVANE && !xs.empty() && xs[0].primary)
        return &t.orders[0];
    return nullptr;
}

// Where a record lies against the range in index order: -1 before it, 0 inside, 1 after it,
// 2 outside it wherever it is (a blank first key field under a bound).
int rangePlace(const DeskCursor& d, const std::uint8_t* rec) {
    if (!d.ranged()) return 0;
    const TableSchema& s = d.table->image.schema;
    const IDXDesc& x = s.indexes[static_cast<std::size_t>(d.index)];
    if (isBlank(s.driver, s.fields[x.keyFields[0] - 1], rec)) return 2;
    const int sign = x.descending ? -1 : 1;
    if (!d.low.key.empty()) {
        const int c = sign * compareKeys(s, x, rec, d.low.key.data(), d.low.count, d.low.length);
        if (c < 0 || (c == 0 && !d.low.inclusive)) return -1;
    }
    if (!d.high.key.empty()) {
        const int c = sign * compareKeys(s, x, rec, d.high.key.data(), d.high.count, d.high.length);
        if (c > 0 || (c == 0 && !d.high.inclusive)) return 1;
    }
    return 0;
}

// The entry of the cursor's place in order without a search, when the cursor still knows it.
bool cachedOrderEntry(const DeskCursor& d, const IndexOrder& order) {
    return d.pos == Pos::On && d.orderAtOf == &order && d.orderAtErasures == d.table->erasures &&
           d.orderAt->id == d.id;
}

// The entry one step from the cursor's place; false at the end it runs into.
bool firstStep(DeskCursor& d, IndexOrder& order, int direction, IndexOrder::iterator& it) {
    const bool cached = cachedOrderEntry(d, order);
    const KeyEntry here{d.id, d.last.data()};
    if (direction > 0) {
        if (d.pos == Pos::AfterLast) return false;
        it = d.pos == Pos::BeforeFirst ? order.begin()
             : cached                  ? std::next(d.orderAt)
                                       : order.upper_bound(here);
        return it != order.end();
    }
    if (d.pos == Pos::BeforeFirst) return false;
    it = d.pos == Pos::AfterLast ? order.end() : cached ? d.orderAt : order.lower_bound(here);
    if (it == order.begin()) return false;
    --it;
    return true;
}

// Steps over records outside the range; stops at the end the step runs into.
DBIResult moveInOrder(DeskCursor& d, IndexOrder& order, int direction, void* record,
                      RECProps* props) {
    IndexOrder::iterator it;
    bool more = firstStep(d, order, direction, it);
    while (more) {
        const int place = rangePlace(d, it->record);
        if (place == direction) break;
        if (place == 0) {
            standOn(d, it->node, record, props);
            d.orderAt = it;
            d.orderAtOf = &order;
            d.orderAtErasures = d.table->erasures;
            return DBIERR_NONE;
        }
        more = direction > 0 ? ++it != order.end() : it != order.begin();
        if (more && direction < 0) --it;
    }
    d.pos = direction > 0 ? Pos::AfterLast : Pos::BeforeFirst;
    return direction > 0 ? DBIERR_EOF : DBIERR_BOF;
}

// One filter callback, without the table lock: it may call back into the core, through this
// cursor too, from this thread or another one, and change the table meanwhile.
bool callFilter(DeskCursor& d, const DeskCursor::Filter& f, const Record& record) {
    std::shared_ptr<DesktopTable> table = d.table;
    // The callback gets the cursor's view in a buffer it may not keep or change the table through.
    Record view(recordSizeOf(d));
    d.map.present(table->image.schema, record.data(), view.data());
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
bool passes(DeskCursor& d, const Record& rec, Record& seen, bool& calledOut) {
    calledOut = false;
    const std::vector<DeskCursor::Filter>* list = &d.filters;
    std::vector<DeskCursor::Filter> rest; // a callback may add or drop filters: those still to run
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (!(*list)[i].active) continue;
        const Record& r = calledOut ? seen : rec;
        const FilterExpression* x = (*list)[i].expression.get();
        if (x && !x->accepts(d.table->image.schema, r.data(), r.size())) return false;
        if (!(*list)[i].callback) continue;
        if (!calledOut) {
            seen = rec;
            rest.assign(list->begin() + static_cast<std::ptrdiff_t>(i), list->end());
            list = &rest;
            i = 0;
            calledOut = true;
        }
        if (!callFilter(d, (*list)[i], seen)) return false;
    }
    return true;
}

// Puts the cursor back on a record after filter callbacks ran; false when it is gone.
bool standAgain(DeskCursor& d, std::uint32_t id, const Record& seen) {
    const auto it = recordsOf(d).find(id);
    if (it != recordsOf(d).end()) {
        standOn(d, it, nullptr, nullptr);
        return true;
    }
    d.pos = Pos::On; // in the gone record's place, so that the next step continues from there
    d.id = id;
    d.last = seen;
    d.atErasures = ~std::uint64_t{0};
    return false;
}

DBIResult stepNext(DeskCursor& d, void* record, RECProps* props);
DBIResult stepPrior(DeskCursor& d, void* record, RECProps* props);

// A move in either direction that skips records the active filters refuse.
DBIResult moveFiltered(DeskCursor& d, int direction, void* record, RECProps* props) {
    for (;;) {
        if (DBIResult rc =
                direction > 0 ? stepNext(d, nullptr, nullptr) : stepPrior(d, nullptr, nullptr))
            return rc;
        if (!d.filtered()) {
            deliver(d, d.at, record, props); // the step stood on it
            return DBIERR_NONE;
        }
        const std::uint32_t id = d.id;
        Record seen;
        bool calledOut = false;
        const bool passed = passes(d, d.at->second, seen, calledOut);
        if (calledOut && !standAgain(d, id, seen)) continue;
        if (passed) {
            deliver(d, d.at, record, props);
            return DBIERR_NONE;
        }
    }
}
DBIResult moveNext(DeskCursor& d, void* record, RECProps* props) {
    return moveFiltered(d, 1, record, props);
}
DBIResult movePrior(DeskCursor& d, void* record, RECProps* props) {
    return moveFiltered(d, -1, record, props);
}

DBIResult stepNext(DeskCursor& d, void* record, RECProps* props) {
    if (IndexOrder* order = orderOf(d)) return moveInOrder(d, *order, 1, record, props);
    RecordMap& m = recordsOf(d);
    RecordMap::iterator it;
    switch (d.pos) {
    case Pos::BeforeFirst:
        it = m.begin();
        break;
    case Pos::AfterLast:
        return DBIERR_EOF;
    default:
        it = cachedEntry(d) ? std::next(d.at) : m.upper_bound(d.id);
        break;
    }
    if (it == m.end()) {
        d.pos = Pos::AfterLast;
        return DBIERR_EOF;
    }
    return standOn(d, it, record, props);
}

DBIResult stepPrior(DeskCursor& d, void* record, RECProps* props) {
    if (IndexOrder* order = orderOf(d)) return moveInOrder(d, *order, -1, record, props);
    RecordMap& m = recordsOf(d);
    RecordMap::iterator it;
    switch (d.pos) {
    case Pos::BeforeFirst:
        return DBIERR_BOF;
    case Pos::AfterLast:
        it = m.end();
        break;
    default:
        it = cachedEntry(d) ? d.at : m.lower_bound(d.id);
        break;
    }
    if (it == m.begin()) {
        d.pos = Pos::BeforeFirst;
        return DBIERR_BOF;
    }
    return standOn(d, --it, record, props);
}

DBIResult current(DeskCursor& d, RecordMap::iterator& it) {
    if (d.pos != Pos::On && d.pos != Pos::Crack) return DBIERR_NOCURRREC;
    if (d.pos == Pos::Crack) return DBIERR_NOCURRREC;
    it = recordsOf(d).find(d.id);
    return it == recordsOf(d).end() ? DBIERR_KEYORRECDELETED : DBIERR_NONE;
}

// --- writes ----------------------------------------------------------------------------------

DBIResult writable(const DeskCursor& d) {
    return d.readOnly ? DBIERR_NOTSUFFRIGHTS : DBIERR_NONE;
}

DBIResult checkRequired(const DeskCursor& d, const std::uint8_t* rec) {
    const TableSchema& s = d.table->image.schema;
    for (const VCHKDesc& c : s.checks)
        if (c.required && isBlank(s.driver, s.fields[c.fieldNumber - 1], rec))
            return DBIERR_REQDERR;
    return DBIERR_NONE;
}

void assignAutoinc(DeskCursor& d, Record& rec) {
    TableImage& im = d.table->image;
    for (const FLDDesc& f : im.schema.fields) {
        if (f.type != 0x10F) continue;
        if (isBlank(im.schema.driver, f, rec.data())) {
            const auto v = static_cast<std::int32_t>(im.nextAutoinc);
            fromLogical(f, &v, rec.data(), nullptr);
        }
        std::int32_t v = 0;
        toLogical(f, rec.data(), &v);
        if (v >= 0 && static_cast<std::uint32_t>(v) >= im.nextAutoinc)
            im.nextAutoinc = static_cast<std::uint32_t>(v) + 1;
    }
}

DBIResult logFrame(DeskCursor& d, std::uint32_t id, FrameOp op, const Record* rec) {
    return d.table->writer.write(d.table->image, {id, op, rec});
}

DBIResult insertRecord(DeskCursor& d, void* record) {
    if (DBIResult rc = writable(d)) return rc;
    if (!record) return DBIERR_INVALIDPARAM;
    TableImage& im = d.table->image;
    Record rec(im.schema.recordSize(), blankByte(im.schema.driver)); // fields the map hides
    d.map.merge(im.schema, record, rec);
    if (DBIResult rc = checkRequired(d, rec.data())) return rc;
    const std::uint32_t savedAutoinc = im.nextAutoinc;
    assignAutoinc(d, rec);
    const std::uint32_t id = im.nextId;
    BlobWrite blobs;
    DesktopTable::KeyHints hints;
    DBIResult rc = d.table->duplicateKey(rec, 0, &hints) ? DBIERR_KEYVIOL : DBIERR_NONE;
    if (!rc) rc = d.blobs.prepareWrite(blobTableOf(*d.table), d.map, record, rec, blobs);
    if (!rc) rc = logFrame(d, id, FRAME_PUT, &rec);
    if (rc) {
        im.nextAutoinc = savedAutoinc;
        return rc;
    }
    ++im.nextId;
    d.map.present(im.schema, rec.data(), record); // with its AUTOINC value
    d.blobs.settleWrite(blobs, record);
    const auto it = im.records.emplace(id, std::move(rec)).first;
    d.table->addKeys(it, &hints);
    standOn(d, it, nullptr, nullptr);
    return DBIERR_NONE;
}

// --- entries ---------------------------------------------------------------------------------

void fillProps(const DeskCursor& d, CURProps& p) {
    p = CURProps{};
    const TableSchema& s = d.table->image.schema;
    copyText(p.tableName, sizeof p.tableName, d.openName.c_str());
    p.fileNameSize = static_cast<std::uint16_t>(d.openName.size() + 1);
    copyText(p.tableType, sizeof p.tableType, d.driver->name);
    p.fieldCount = static_cast<std::uint16_t>(fieldsOf(d).size());
    p.recordSize = p.physicalRecordSize = recordSizeOf(d);
    p.fieldMapped = d.map.active();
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
    copyText(p.langDriver, sizeof p.langDriver, s.langDriver.c_str());
}

DBIResult ULX_API deskProps(CursorObj* o, CURProps* props) {
    DESK_OR_FAIL(o);
    if (!props) return DBIERR_INVALIDPARAM;
    fillProps(*d, *props);
    return DBIERR_NONE;
}

DBIResult ULX_API deskFieldDescs(CursorObj* o, FLDDesc* out) {
    DESK_OR_FAIL(o);
    if (!out) return DBIERR_INVALIDPARAM;
    std::uint16_t at = 0;
    for (const FLDDesc& f : fieldsOf(*d)) {
        if (d->translate == XLT_PHYSICAL) {
            *out++ = f;
            continue;
        }
        FLDDesc l = logicalView(f);
        l.offset = at;
        at = static_cast<std::uint16_t>(at + l.length);
        *out++ = l;
    }
    return DBIERR_NONE;
}

// Whether a cursor of the table other than d holds a lock on the record.
bool lockedByOther(const DeskCursor& d, std::uint32_t id) {
    return std::any_of(d.table->open.begin(), d.table->open.end(),
                       [&](const DeskCursor* c) { return c != &d && c->recordLocks.count(id); });
}

// After a fetch: a lock flag of 1 locks the record reached for this cursor (0x2807 when another
// cursor holds it; the cursor stays on it).
DBIResult lockFetched(DeskCursor& d, ulxw lock, DBIResult rc) {
    if (rc || lock != 1) return rc;
    if (lockedByOther(d, d.id)) return DBIERR_LOCKED;
    d.recordLocks.insert(d.id);
    return DBIERR_NONE;
}

DBIResult ULX_API deskNext(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    DESK_OR_FAIL(o);
    d->pending = 0;
    return lockFetched(*d, lock, moveNext(*d, record, props));
}
DBIResult ULX_API deskPrior(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    DESK_OR_FAIL(o);
    d->pending = 0;
    return lockFetched(*d, lock, movePrior(*d, record, props));
}
DBIResult ULX_API deskCurrent(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    DESK_OR_FAIL(o);
    if (d->pending) return d->pending;
    RecordMap::iterator it;
    if (DBIResult rc = current(*d, it)) return rc;
    deliver(*d, it, record, props);
    return lockFetched(*d, lock, DBIERR_NONE);
}

DBIResult ULX_API deskRelative(CursorObj* o, std::int32_t count, ulxw lock, void* record,
                               RECProps* props, std::int32_t* moved) {
    DESK_OR_FAIL(o);
    std::int32_t n = 0;
    DBIResult rc = count ? DBIERR_NONE : d->pending;
    if (count) d->pending = 0;
    if (count == 0 && !rc) {
        RecordMap::iterator it;
        rc = current(*d, it);
        if (!rc) deliver(*d, it, record, props);
    }
    for (; !rc && n < count; ++n)
        if ((rc = moveNext(*d, nullptr, nullptr))) break;
    for (; !rc && n > count; --n)
        if ((rc = movePrior(*d, nullptr, nullptr))) break;
    if (!rc && count != 0) {
        RecordMap::iterator it;
        rc = current(*d, it);
        if (!rc) deliver(*d, it, record, props);
    }
    if (moved) *moved = n;
    return lockFetched(*d, lock, rc);
}

DBIResult ULX_API deskInit(CursorObj* o, void* record) {
    DESK_OR_FAIL(o);
    if (!record) return DBIERR_INVALIDPARAM;
    std::memset(record, blankByte(d->table->image.schema.driver), recordSizeOf(*d));
    return DBIERR_NONE;
}

DBIResult ULX_API deskInsert(CursorObj* o, ulxw, void* record, ulxw reserved, ulxw* done) {
    DESK_OR_FAIL(o);
    if (reserved) return DBIERR_BADMODE;
    const DBIResult rc = insertRecord(*d, record);
    if (done) *done = rc == DBIERR_NONE;
    return rc;
}
DBIResult ULX_API deskAppend(CursorObj* o, void* record) {
    DESK_OR_FAIL(o);
    return insertRecord(*d, record);
}

DBIResult ULX_API deskDelete(CursorObj* o, void* record) {
    DESK_OR_FAIL(o);
    if (DBIResult rc = writable(*d)) return rc;
    RecordMap::iterator it;
    if (DBIResult rc = current(*d, it)) return rc;
    if (lockedByOther(*d, it->first)) return DBIERR_LOCKED;
    if (DBIResult rc = logFrame(*d, it->first, FRAME_DELETE, nullptr)) return rc;
    d->recordLocks.erase(it->first);
    if (record) d->map.present(d->table->image.schema, it->second.data(), record);
    d->table->dropKeys(it->first, it->second);
    recordsOf(*d).erase(it);
    ++d->table->erasures;
    d->pos = Pos::Crack;
    return DBIERR_NONE;
}

DBIResult ULX_API deskModify(CursorObj* o, void* record, ulxw reserved, ulxw unlock, ulxw* moved) {
    DESK_OR_FAIL(o);
    if (reserved) return DBIERR_BADMODE;
    if (DBIResult rc = writable(*d)) return rc;
    if (!record) return DBIERR_INVALIDPARAM;
    RecordMap::iterator it;
    if (DBIResult rc = current(*d, it)) return rc;
    if (lockedByOther(*d, it->first)) return DBIERR_LOCKED;
    Record rec = it->second; // keeps the stored values of fields the map hides
    d->map.merge(d->table->image.schema, record, rec);
    if (DBIResult rc = checkRequired(*d, rec.data())) return rc;
    assignAutoinc(*d, rec);
    if (d->table->duplicateKey(rec, it->first)) return DBIERR_KEYVIOL;
    BlobWrite blobs;
    if (DBIResult rc = d->blobs.prepareWrite(blobTableOf(*d->table), d->map, record, rec, blobs))
        return rc;
    if (DBIResult rc = logFrame(*d, it->first, FRAME_PUT, &rec)) return rc;
    d->blobs.settleWrite(blobs, record);
    d->table->dropKeys(it->first, it->second);
    it->second = std::move(rec);
    d->table->addKeys(it);
    d->last = it->second;
    if (unlock) d->recordLocks.erase(it->first);
    if (moved) *moved = 0;
    return DBIERR_NONE;
}

DBIResult ULX_API deskToBegin(CursorObj* o) {
    DESK_OR_FAIL(o);
    d->pending = 0;
    d->pos = Pos::BeforeFirst;
    return DBIERR_NONE;
}
DBIResult ULX_API deskToEnd(CursorObj* o) {
    DESK_OR_FAIL(o);
    d->pending = 0;
    d->pos = Pos::AfterLast;
    return DBIERR_NONE;
}

DBIResult ULX_API deskGetBookmark(CursorObj* o, void* bookmark) {
    DESK_OR_FAIL(o);
    if (!bookmark) return DBIERR_INVALIDPARAM;
    RecordMap::iterator it;
    if (DBIResult rc = current(*d, it)) return rc;
    std::memcpy(bookmark, &d->id, 4);
    return DBIERR_NONE;
}
DBIResult ULX_API deskToBookmark(CursorObj* o, void* bookmark) {
    DESK_OR_FAIL(o);
    if (!bookmark) return DBIERR_INVALIDPARAM;
    std::uint32_t id;
    std::memcpy(&id, bookmark, 4);
    const auto it = recordsOf(*d).find(id);
    if (it == recordsOf(*d).end()) return DBIERR_KEYORRECDELETED;
    return standOn(*d, it, nullptr, nullptr);
}
DBIResult ULX_API deskCompareBookmarks(CursorObj* o, void* a, void* b, std::int32_t* result) {
    DESK_OR_FAIL(o);
    return compareBookmarkWords(a, b, result);
}

DBIResult ULX_API deskCount(CursorObj* o, std::int32_t* count) {
    DESK_OR_FAIL(o);
    if (!count) return DBIERR_INVALIDPARAM;
    *count = 0;
    if (!d->ranged() && !d->filtered()) {
        *count = static_cast<std::int32_t>(recordsOf(*d).size());
        return DBIERR_NONE;
    }
    RecordMap& m = recordsOf(*d);
    for (auto it = m.begin(); it != m.end();) {
        const std::uint32_t id = it->first;
        Record seen;
        bool calledOut = false;
        const bool passed =
            rangePlace(*d, it->second.data()) == 0 && passes(*d, it->second, seen, calledOut);
        if (passed && (!calledOut || m.count(id))) ++*count;
        it = calledOut ? m.upper_bound(id) : std::next(it); // callbacks may have changed the table
    }
    return DBIERR_NONE;
}

void releaseTable(DeskCursor& d);

void endCursor(DeskCursor* d) {
    releaseTable(*d);
    if (d->callbacks) CloseCallBack(d->callbacks);
    d->magic = 0;
    delete d;
}

DBIResult ULX_API deskClose(CursorObj* o) {
    DeskCursor* d = desk(o);
    if (!d || d->callingOut) return DBIERR_INVALIDPARAM; // not from inside its own filter
    endCursor(d);
    o->self = nullptr;
    _OsFree(o);
    return DBIERR_NONE;
}

const FLDDesc* fieldAt(const DeskCursor& d, std::uint16_t n) {
    const auto& fs = fieldsOf(d);
    return n >= 1 && n <= fs.size() ? &fs[n - 1] : nullptr;
}

DBIResult ULX_API deskGetField(CursorObj* o, std::uint16_t n, void* record, void* value,
                               ulxw* blank) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = fieldAt(*d, n);
    if (!f || !record) return DBIERR_INVALIDPARAM;
    const auto* rec = static_cast<const std::uint8_t*>(record);
    const std::uint16_t driver = d->table->image.schema.driver;
    if (blank) *blank = isBlank(driver, *f, rec);
    if (!value) return DBIERR_NONE;
    if (d->translate == XLT_PHYSICAL || (f->type & 0xFF) == 0 || logicalView(*f).type == FLD_BLOB)
        std::memcpy(value, rec + f->offset, f->length);
    else
        toLogical(*f, rec, value);
    return DBIERR_NONE;
}

DBIResult ULX_API deskPutField(CursorObj* o, std::uint16_t n, void* record, void* value) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = fieldAt(*d, n);
    if (!f || !record) return DBIERR_INVALIDPARAM;
    auto* rec = static_cast<std::uint8_t*>(record);
    const std::uint16_t driver = d->table->image.schema.driver;
    if (!value)
        setBlank(driver, *f, rec);
    else if (d->translate == XLT_PHYSICAL || logicalView(*f).type == FLD_BLOB)
        std::memcpy(rec + f->offset, value, f->length);
    else
        fromLogical(*f, value, rec, nullptr);
    return DBIERR_NONE;
}

DBIResult ULX_API deskReadBlock(CursorObj* o, std::uint32_t* count, void* buffer, ulxw, ulxw) {
    DESK_OR_FAIL(o);
    if (!count || (!buffer && *count)) return DBIERR_INVALIDPARAM;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint16_t size = recordSizeOf(*d);
    std::uint32_t n = 0;
    DBIResult rc = DBIERR_NONE;
    while (n < *count && !(rc = moveNext(*d, out + std::size_t{n} * size, nullptr))) ++n;
    *count = n;
    return rc;
}

// Appends the records in order, the cursor's record size apart, up to the first failure.
DBIResult ULX_API deskWriteBlock(CursorObj* o, std::uint32_t* count, void* buffer, ulxw) {
    DESK_OR_FAIL(o);
    if (!count || (!buffer && *count)) return DBIERR_INVALIDPARAM;
    auto* in = static_cast<std::uint8_t*>(buffer);
    const std::uint16_t size = recordSizeOf(*d);
    std::uint32_t n = 0;
    DBIResult rc = DBIERR_NONE;
    while (n < *count && !(rc = insertRecord(*d, in + std::size_t{n} * size))) ++n;
    *count = n;
    return rc;
}

// Where the cursor's field n comes from: its table field, the table and its drivers.
DBIResult ULX_API deskFieldOrigin(CursorObj* o, std::uint16_t n, FieldOrigin* origin) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = fieldAt(*d, n);
    if (!f || !origin) return DBIERR_INVALIDPARAM;
    *origin = FieldOrigin{};
    copyText(origin->fieldName, sizeof origin->fieldName, f->name);
    copyText(origin->tableName, sizeof origin->tableName, d->openName.c_str());
    copyText(origin->driverType, sizeof origin->driverType, d->driver->name);
    copyText(origin->langDriver, sizeof origin->langDriver,
             d->table->image.schema.langDriver.c_str());
    origin->blob = logicalView(*f).type == FLD_BLOB;
    return DBIERR_NONE;
}

DBIResult ULX_API deskStatus(CursorObj* o) {
    DESK_OR_FAIL(o);
    if (d->pending) return d->pending;
    switch (d->pos) {
    case Pos::On:
        return recordsOf(*d).count(d->id) ? DBIERR_NONE : DBIERR_KEYORRECDELETED;
    case Pos::BeforeFirst:
        return DBIERR_BOF;
    case Pos::AfterLast:
        return DBIERR_EOF;
    default:
        return DBIERR_NOCURRREC;
    }
}

DBIResult ULX_API deskEmpty(CursorObj* o) {
    DESK_OR_FAIL(o);
    if (DBIResult rc = writable(*d)) return rc;
    if (DBIResult rc = logFrame(*d, 0, FRAME_EMPTY, nullptr)) return rc;
    d->table->blobs.clear(blobPathOf(d->table->path, d->table->image.schema.driver));
    recordsOf(*d).clear();
    for (IndexOrder& order : d->table->orders) order.clear();
    ++d->table->erasures;
    d->pos = Pos::BeforeFirst;
    return DBIERR_NONE;
}

DBIResult ULX_API deskCursorCount(CursorObj* o, std::uint16_t* count) {
    DESK_OR_FAIL(o);
    if (!count) return DBIERR_INVALIDPARAM;
    *count = static_cast<std::uint16_t>(d->table->cursors);
    return DBIERR_NONE;
}

DBIResult ULX_API deskGetProp(CursorObj* o, std::uint32_t prop, void* buffer, std::uint16_t size,
                              std::uint16_t* length) {
    DESK_OR_FAIL(o);
    switch (prop) {
    case PROP_TABLE_KIND: {
        const std::uint16_t kind = 10;
        return answerProp(&kind, 2, buffer, size, length);
    }
    case PROP_TABLE_NAME:
    case PROP_TABLE_NAME2:
        return answerText(d->openName.c_str(), buffer, size, length);
    case PROP_DRIVER_TYPE:
        return answerText(d->driver->name, buffer, size, length);
    case PROP_XLT_MODE:
        return answerProp(&d->translate, 4, buffer, size, length);
    case PROP_STORED:
        return answerProp(&d->stored, 4, buffer, size, length);
    default:
        return DBIERR_NOTSUPPORTED;
    }
}

DBIResult ULX_API deskSetProp(CursorObj* o, std::uint32_t prop, ulxw value, ulxw) {
    DESK_OR_FAIL(o);
    if (prop == PROP_XLT_MODE) {
        if (value != XLT_PHYSICAL && value != XLT_LOGICAL) return DBIERR_BADMODE;
        d->translate = value;
        return DBIERR_NONE;
    }
    if (prop == PROP_STORED) {
        d->stored = value;
        return DBIERR_NONE;
    }
    return DBIERR_NOTSUPPORTED;
}

DBIResult ULX_API deskIndexDesc(CursorObj* o, std::uint16_t n, IDXDesc* desc) {
    DESK_OR_FAIL(o);
    const auto& xs = d->table->image.schema.indexes;
    if (!desc) return DBIERR_INVALIDPARAM;
    if (n == 0) {
        if (d->index < 0) return DBIERR_INDEXFAILED; // natural order: no current index
        n = static_cast<std::uint16_t>(d->index + 1);
    }
    if (n > xs.size()) return DBIERR_NOSUCHINDEX;
    *desc = d->map.renumbered(xs[n - 1]);
    return DBIERR_NONE;
}
DBIResult ULX_API deskIndexDescs(CursorObj* o, IDXDesc* descs) {
    DESK_OR_FAIL(o);
    if (!descs) return DBIERR_INVALIDPARAM;
    const auto& xs = d->table->image.schema.indexes;
    std::transform(xs.begin(), xs.end(), descs,
                   [&](const IDXDesc& x) { return d->map.renumbered(x); });
    return DBIERR_NONE;
}
DBIResult ULX_API deskCheckDesc(CursorObj* o, std::uint16_t n, VCHKDesc* desc) {
    DESK_OR_FAIL(o);
    const auto& cs = d->table->image.schema.checks;
    if (!desc) return DBIERR_INVALIDPARAM;
    if (n == 0 || n > cs.size()) return DBIERR_NOSUCHVCHK;
    *desc = cs[n - 1];
    return DBIERR_NONE;
}
DBIResult ULX_API deskRefDesc(CursorObj* o, std::uint16_t n, RINTDesc* desc) {
    DESK_OR_FAIL(o);
    const auto& rs = d->table->image.schema.refs;
    if (!desc) return DBIERR_INVALIDPARAM;
    if (n == 0 || n > rs.size()) return DBIERR_NOSUCHVCHK;
    *desc = rs[n - 1];
    return DBIERR_NONE;
}

} // namespace

DBIResult findIndex(const std::vector<IDXDesc>& xs, const char* name, const char* tag,
                    std::uint16_t id, int& out) {
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (name && *name && equalsNoCase(xs[i].name, name)) return out = int(i), DBIERR_NONE;
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (tag && *tag && equalsNoCase(xs[i].tagName, tag)) return out = int(i), DBIERR_NONE;
    if (id >= 1 && id <= xs.size()) return out = id - 1, DBIERR_NONE;
    if (id == 0 && !(name && *name) && !(tag && *tag)) return out = -1, DBIERR_NONE;
    return DBIERR_NOSUCHINDEX;
}

namespace {

DBIResult ULX_API deskSwitchIndex(CursorObj* o, const char* name, const char* tag, std::uint16_t id,
                                  ulxw stay, CursorObj** out) {
    DESK_OR_FAIL(o);
    int index = -1;
    if (DBIResult rc = findIndex(d->table->image.schema.indexes, name, tag, id, index)) return rc;
    if (stay && d->pos != Pos::On) return DBIERR_NOCURRREC;
    const auto here = recordsOf(*d).find(d->id);
    if (stay && here == recordsOf(*d).end()) return DBIERR_KEYORRECDELETED;
    if (stay) d->last = here->second; // its place in the new order
    d->index = index;
    d->low = d->high = {};
    if (!stay) d->pos = Pos::BeforeFirst;
    if (out) *out = o;
    return DBIERR_NONE;
}

// A bound in record form: the record as given, or a packed key spread over its fields.
DeskCursor::Bound boundOf(const DeskCursor& d, ulxw direct, std::uint16_t count,
                          std::uint16_t length, const void* key, ulxw inclusive) {
    DeskCursor::Bound b;
    if (!key) return b;
    const TableSchema& s = d.table->image.schema;
    const IDXDesc& x = s.indexes[static_cast<std::size_t>(d.index)];
    b.key.assign(s.recordSize(), blankByte(s.driver));
    if (direct)
        unpackKey(s, x, static_cast<const std::uint8_t*>(key), count, b.key.data());
    else // a record of the cursor's layout
        d.map.merge(s, key, b.key);
    b.count = count;
    b.length = length;
    b.inclusive = inclusive != 0;
    return b;
}

// Mode 0: before the first record whose key equals the key (0x2206 when none); 1: before the
// first greater one; 2: before the first greater or equal one.
DBIResult ULX_API deskSetToKey(CursorObj* o, ulxw mode, ulxw direct, std::uint16_t count,
                               std::uint16_t length, void* key) {
    DESK_OR_FAIL(o);
    if (d->index < 0) return DBIERR_NOASSOCINDEX;
    if (mode > 2 || !key) return DBIERR_INVALIDPARAM;
    const DeskCursor::Bound k = boundOf(*d, direct, count, length, key, 1);
    const TableSchema& s = d->table->image.schema;
    const IDXDesc& x = s.indexes[static_cast<std::size_t>(d->index)];
    IndexOrder& order = d->table->orders[static_cast<std::size_t>(d->index)];
    auto it = order.lower_bound(KeyProbe{k.key.data(), count, length, mode == 1});
    if (mode == 0 &&
        (it == order.end() || compareKeys(s, x, it->record, k.key.data(), count, length) != 0))
        return DBIERR_RECNOTFOUND;
    if (it == order.begin()) {
        d->pos = Pos::BeforeFirst;
        return DBIERR_NONE;
    }
    --it; // a crack behind the predecessor: the next move gives the record found
    d->pos = Pos::Crack;
    d->id = it->id;
    d->last.assign(it->record, it->record + s.recordSize());
    return DBIERR_NONE;
}

// The record the key of the current index comes from: one of the cursor's layout, whose hidden
// fields are blank, or without one the current record.
DBIResult keySource(DeskCursor& d, const void* record, Record& out) {
    const TableSchema& s = d.table->image.schema;
    if (record) {
        out.assign(s.recordSize(), blankByte(s.driver));
        d.map.merge(s, record, out);
        return DBIERR_NONE;
    }
    RecordMap::iterator it;
    if (DBIResult rc = current(d, it)) return rc;
    out = it->second;
    return DBIERR_NONE;
}

DBIResult ULX_API deskExtractKey(CursorObj* o, void* record, void* key) {
    DESK_OR_FAIL(o);
    if (d->index < 0) return DBIERR_NOASSOCINDEX;
    if (!key) return DBIERR_INVALIDPARAM;
    Record rec;
    if (DBIResult rc = keySource(*d, record, rec)) return rc;
    const TableSchema& s = d->table->image.schema;
    packKey(s, s.indexes[static_cast<std::size_t>(d->index)], rec.data(),
            static_cast<std::uint8_t*>(key));
    return DBIERR_NONE;
}

// The first record with the key that the range and the filters let through, read into the
// record; 0x2206 when there is none.
DBIResult ULX_API deskGetRecordForKey(CursorObj* o, ulxw direct, std::uint16_t count,
                                      std::uint16_t length, void* key, void* record) {
    DESK_OR_FAIL(o);
    if (DBIResult rc = deskSetToKey(o, 0, direct, count, length, key)) return rc;
    const DeskCursor::Bound k = boundOf(*d, direct, count, length, key, 1);
    RecordMap::iterator it;
    if (moveNext(*d, nullptr, nullptr) || current(*d, it) || d->index < 0)
        return DBIERR_RECNOTFOUND;
    // Looked up after the move: a filter callback may have changed the table's index list.
    const TableSchema& s = d->table->image.schema;
    const IDXDesc& x = s.indexes[static_cast<std::size_t>(d->index)];
    if (compareKeys(s, x, it->second.data(), k.key.data(), count, length) != 0)
        return DBIERR_RECNOTFOUND;
    deliver(*d, it, record, nullptr);
    return DBIERR_NONE;
}

// Of the indexes whose first key field is the cursor's field n, the one with the fewest key
// fields, a unique one on a tie; 0x2A05 when there is none.
DBIResult ULX_API deskIndexForField(CursorObj* o, std::uint16_t n, ulxw, IDXDesc* desc) {
    DESK_OR_FAIL(o);
    const std::uint16_t field = d->tableField(n);
    if (!field || !desc) return DBIERR_INVALIDPARAM;
    const IDXDesc* best = nullptr;
    for (const IDXDesc& x : d->table->image.schema.indexes)
        if (x.keyFields[0] == field &&
            (!best || x.fieldCount < best->fieldCount ||
             (x.fieldCount == best->fieldCount && x.unique && !best->unique)))
            best = &x;
    if (!best) return DBIERR_INDEXFAILED;
    *desc = d->map.renumbered(*best);
    return DBIERR_NONE;
}

DBIResult ULX_API deskSetRange(CursorObj* o, ulxw direct, std::uint16_t lowCount,
                               std::uint16_t lowLength, void* low, ulxw lowIncl,
                               std::uint16_t highCount, std::uint16_t highLength, void* high,
                               ulxw highIncl) {
    DESK_OR_FAIL(o);
    if (d->index < 0) return DBIERR_NOASSOCINDEX;
    d->low = boundOf(*d, direct, lowCount, lowLength, low, lowIncl);
    d->high = boundOf(*d, direct, highCount, highLength, high, highIncl);
    d->pos = Pos::BeforeFirst;
    return DBIERR_NONE;
}

DBIResult ULX_API deskAddFilter(CursorObj* o, ulxw clientData, std::uint16_t priority,
                                ulxw canAbort, void* expression, void* callback, void** handle) {
    DESK_OR_FAIL(o);
    if (!handle) return DBIERR_INVALIDPARAM;
    *handle = nullptr;
    if (!expression && !callback) return DBIERR_NOFILTER;
    DeskCursor::Filter f{0, clientData, priority, canAbort, nullptr, nullptr, false};
    // Bound now, in the cursor's numbering, to a table field that a later map does not move. A
    // name that differs from the numbered field's is looked up instead, so a name decides.
    const auto bind = [&](std::uint16_t number, const char* name) {
        if (!*name) return d->tableField(number) - 1;
        const std::uint16_t t = tableFieldNamed(d->table->image.schema, name);
        for (std::uint16_t n = 1; t && n <= fieldsOf(*d).size(); ++n)
            if (d->tableField(n) == t) return t - 1;
        return -1;
    };
    if (expression)
        if (DBIResult rc =
                FilterExpression::compile(expression, d->table->image.schema, bind, f.expression))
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
template <typename Op> DBIResult eachFilter(DeskCursor& d, void* handle, Op op) {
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

DBIResult ULX_API deskDropFilter(CursorObj* o, void* handle) {
    DESK_OR_FAIL(o);
    return eachFilter(*d, handle, [&](auto it) { return d->filters.erase(it); });
}
DBIResult ULX_API deskActivateFilter(CursorObj* o, void* handle) {
    DESK_OR_FAIL(o);
    return eachFilter(*d, handle, [](auto it) { return it->active = true, std::next(it); });
}
DBIResult ULX_API deskDeactivateFilter(CursorObj* o, void* handle) {
    DESK_OR_FAIL(o);
    return eachFilter(*d, handle, [](auto it) { return it->active = false, std::next(it); });
}

DBIResult ULX_API deskSetFieldMap(CursorObj* o, std::uint16_t count, FLDDesc* descs) {
    DESK_OR_FAIL(o);
    return d->map.set(d->table->image.schema, descs, count);
}

DBIResult makeCursor(DbObj* db, const DeskCursor& state, bool cloneOfHolder, CursorObj** cursor);

// A new cursor on the same table, index, range, translate mode, field map and position, without
// filters.
DBIResult ULX_API deskClone(CursorObj* o, ulxw readOnly, ulxw, CursorObj** clone) {
    DESK_OR_FAIL(o);
    if (!clone) return DBIERR_INVALIDPARAM;
    *clone = nullptr;
    DeskCursor state = *d;
    state.filters.clear();
    state.readOnly = d->readOnly || readOnly;
    state.shareMode = 0;
    return makeCursor(o->database, state, d->shareMode == SHARE_EXCLUSIVE, clone);
}

DBIResult ULX_API deskReread(CursorObj* o, void* record) {
    return deskCurrent(o, 0, record, nullptr);
}

// --- BLOBs ----------------------------------------------------------------------------------

DBIResult ULX_API deskOpenBlob(CursorObj* o, void* record, std::uint16_t n, ulxw mode) {
    DESK_OR_FAIL(o);
    return d->blobs.open(blobTableOf(*d->table), record, fieldAt(*d, n), mode, d->readOnly);
}
DBIResult ULX_API deskBlobSize(CursorObj* o, void* record, std::uint16_t n, std::uint32_t* size) {
    DESK_OR_FAIL(o);
    return d->blobs.size(blobTableOf(*d->table), record, n, size);
}
DBIResult ULX_API deskGetBlob(CursorObj* o, void* record, std::uint16_t n, std::uint32_t offset,
                              std::uint32_t length, void* buffer, std::uint32_t* read) {
    DESK_OR_FAIL(o);
    return d->blobs.read(blobTableOf(*d->table), record, n, offset, length, buffer, read);
}
DBIResult ULX_API deskPutBlob(CursorObj* o, void* record, std::uint16_t n, std::uint32_t offset,
                              std::uint32_t length, void* buffer) {
    DESK_OR_FAIL(o);
    return d->blobs.write(blobTableOf(*d->table), record, n, offset, length, buffer);
}
DBIResult ULX_API deskTruncateBlob(CursorObj* o, void* record, std::uint16_t n,
                                   std::uint32_t length) {
    DESK_OR_FAIL(o);
    return d->blobs.truncate(blobTableOf(*d->table), record, n, length);
}
DBIResult ULX_API deskFreeBlob(CursorObj* o, void* record, std::uint16_t n) {
    DESK_OR_FAIL(o);
    return d->blobs.free(record, n);
}

// --- positions taken from elsewhere, counts around, comparisons ------------------------------

// The desktop cursor at or below a cursor handle: a layer keeps its base object below itself.
DeskCursor* deskUnder(CursorObj* o) {
    for (unsigned depth = 0; depth < 64 && plausibleCursor(o); ++depth, o = o->below)
        if (DeskCursor* d = desk(o)) return d;
    return nullptr;
}

// Takes the other cursor's current record when this cursor's range and filters let it through
// (0x2206 when they do not); the other cursor must be one of the same table.
DBIResult ULX_API deskSync(CursorObj* o, CursorObj* other) {
    DESK_OR_FAIL(o);
    DeskCursor* from = deskUnder(other);
    if (!from || from->table != d->table) return DBIERR_INVALIDPARAM;
    RecordMap::iterator it;
    if (DBIResult rc = current(*from, it)) return rc;
    const std::uint32_t id = it->first;
    Record seen;
    bool calledOut = false;
    if (rangePlace(*d, it->second.data()) != 0 || !passes(*d, it->second, seen, calledOut))
        return DBIERR_RECNOTFOUND;
    if (calledOut && (it = recordsOf(*d).find(id)) == recordsOf(*d).end())
        return DBIERR_KEYORRECDELETED;
    return standOn(*d, it, nullptr, nullptr);
}

// The cursor's place, so that moves made only to look around can be taken back.
struct Place {
    explicit Place(const DeskCursor& d)
        : pos(d.pos), id(d.id), last(d.last), at(d.at), atErasures(d.atErasures),
          orderAt(d.orderAt), orderAtOf(d.orderAtOf), orderAtErasures(d.orderAtErasures) {}
    void restore(DeskCursor& d) const {
        d.pos = pos, d.id = id, d.last = last, d.at = at, d.atErasures = atErasures;
        d.orderAt = orderAt, d.orderAtOf = orderAtOf, d.orderAtErasures = orderAtErasures;
    }
    Pos pos;
    std::uint32_t id;
    Record last;
    RecordMap::iterator at;
    std::uint64_t atErasures;
    IndexOrder::iterator orderAt;
    const IndexOrder* orderAtOf;
    std::uint64_t orderAtErasures;
};

// The records the cursor would move over in one direction, up to the limit; it stays in place.
std::int32_t countMoves(DeskCursor& d, int direction, std::int32_t limit) {
    const Place here(d);
    std::int32_t n = 0;
    while (n < limit && moveFiltered(d, direction, nullptr, nullptr) == DBIERR_NONE) ++n;
    here.restore(d);
    return n;
}

DBIResult ULX_API deskCountAround(CursorObj* o, std::int32_t* back, std::int32_t* forward) {
    DESK_OR_FAIL(o);
    if (!back || !forward) return DBIERR_INVALIDPARAM;
    *back = countMoves(*d, -1, *back);
    *forward = countMoves(*d, 1, *forward);
    return DBIERR_NONE;
}

// The field of a record of the cursor's layout against a value in the field's logical form,
// whatever the translate mode: the sign itself is the answer (0xFFFF for -1), 0x2702 for a
// field without an order.
DBIResult ULX_API deskCompareField(CursorObj* o, std::uint16_t n, void* record, void* value, ulxw) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = fieldAt(*d, n);
    if (!f || !record || !value) return DBIERR_INVALIDPARAM;
    const int c =
        compareWithLogical(d->table->image.schema, *f, static_cast<const std::uint8_t*>(record),
                           recordSizeOf(*d), value);
    return c == 2 ? DBIERR_INVALIDPARAM : static_cast<DBIResult>(c);
}

DBIResult ULX_API deskCompareRoutine(CursorObj* o, std::uint16_t n, ulxw noCase, void** routine,
                                     ulxw* reserved) {
    DESK_OR_FAIL(o);
    const FLDDesc* f = fieldAt(*d, n);
    if (f) return fieldCompareRoutine(*f, noCase, routine, reserved);
    if (routine) *routine = nullptr;
    return DBIERR_INVALIDPARAM;
}

// Two packed keys of the current index (key2 null: the current record's) in the index's order:
// -1 when key1 comes first, so that a descending index answers the reverse of its key values.
DBIResult ULX_API deskCompareKeys(CursorObj* o, void* key1, void* key2, std::uint16_t count,
                                  std::uint16_t length, std::int16_t* result) {
    DESK_OR_FAIL(o);
    if (d->index < 0) return DBIERR_NOASSOCINDEX;
    const TableSchema& s = d->table->image.schema;
    const IDXDesc& x = s.indexes[static_cast<std::size_t>(d->index)];
    if (!key1 || !result || count > x.fieldCount) return DBIERR_INVALIDPARAM;
    Record a(s.recordSize(), blankByte(s.driver)), b(a);
    unpackKey(s, x, static_cast<const std::uint8_t*>(key1), count, a.data());
    RecordMap::iterator it;
    if (key2)
        unpackKey(s, x, static_cast<const std::uint8_t*>(key2), count, b.data());
    else if (DBIResult rc = current(*d, it))
        return rc;
    else
        b = it->second;
    const int c = compareKeys(s, x, a.data(), b.data(), count, length);
    *result = static_cast<std::int16_t>(x.descending ? (c < 0) - (c > 0) : (c > 0) - (c < 0));
    return DBIERR_NONE;
}

DBIResult ULX_API deskSetPending(CursorObj* o, ulxw code) {
    DESK_OR_FAIL(o);
    d->pending = static_cast<DBIResult>(code);
    return DBIERR_NONE;
}

// --- locks ----------------------------------------------------------------------------------

DBIResult ULX_API deskAcquireTableLock(CursorObj* o, ulxw lockType) {
    DESK_OR_FAIL(o);
    ++d->tableLocks[lockType];
    return DBIERR_NONE;
}
// 0x2702 for a lock type the cursor does not hold.
DBIResult ULX_API deskReleaseTableLock(CursorObj* o, ulxw, ulxw lockType) {
    DESK_OR_FAIL(o);
    const auto it = d->tableLocks.find(lockType);
    if (it == d->tableLocks.end()) return DBIERR_INVALIDPARAM;
    if (--it->second == 0) d->tableLocks.erase(it);
    return DBIERR_NONE;
}
DBIResult ULX_API deskTableLockCount(CursorObj* o, ulxw lockType, ulxw* count) {
    DESK_OR_FAIL(o);
    if (!count) return DBIERR_INVALIDPARAM;
    const auto it = d->tableLocks.find(lockType);
    *count = it == d->tableLocks.end() ? 0 : it->second;
    return DBIERR_NONE;
}
// Releases the current record's lock, or with all every record lock of the cursor.
DBIResult ULX_API deskReleaseRecordLock(CursorObj* o, ulxw all) {
    DESK_OR_FAIL(o);
    if (all)
        d->recordLocks.clear();
    else if (d->pos == Pos::On)
        d->recordLocks.erase(d->id);
    return DBIERR_NONE;
}
DBIResult ULX_API deskRecordLocked(CursorObj* o, ulxw* locked) {
    DESK_OR_FAIL(o);
    if (!locked) return DBIERR_INVALIDPARAM;
    *locked = d->pos == Pos::On && d->recordLocks.count(d->id);
    return DBIERR_NONE;
}

// --- cursor-level callbacks -------------------------------------------------------------------

DBIResult ULX_API deskRegisterCallback(CursorObj* o, ulxw type, ulxw clientData, void* desc,
                                       void* fn) {
    DESK_OR_FAIL(o);
    if (!d->callbacks)
        if (DBIResult rc = OpenCallBack(&d->callbacks)) return rc;
    return RegCallBack(d->callbacks, type, clientData, static_cast<CallbackBufferDesc*>(desc),
                       reinterpret_cast<ClientCallback>(fn));
}

// 0x2720 when the cursor has no callback of that type.
DBIResult ULX_API deskCallbackInfo(CursorObj* o, ulxw type, ulxw* clientData, void* desc,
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
DBIResult namedIndex(const DeskCursor& d, const char* name, const char* tag, int& out) {
    if (DBIResult rc = findIndex(d.table->image.schema.indexes, name, tag, 0, out)) return rc;
    return out < 0 ? DBIERR_NOSUCHINDEX : DBIERR_NONE;
}

// Desktop indexes are always open: known ones answer 0.
DBIResult ULX_API deskOpenIndex(CursorObj* o, const char* name, ulxw) {
    DESK_OR_FAIL(o);
    int i;
    return namedIndex(*d, name, name, i);
}
DBIResult ULX_API deskCloseIndex(CursorObj* o, const char* name, ulxw) {
    DESK_OR_FAIL(o);
    int i;
    if (DBIResult rc = namedIndex(*d, name, name, i)) return rc;
    return i == d->index ? DBIERR_ACTIVEINDEX : DBIERR_NONE;
}

// The id of the index that switching by name and tag would choose; 0 for natural order.
DBIResult ULX_API deskIndexId(CursorObj* o, const char* name, const char* tag, ulxw,
                              std::uint16_t* id) {
    DESK_OR_FAIL(o);
    if (!id) return DBIERR_INVALIDPARAM;
    const auto& xs = d->table->image.schema.indexes;
    int i;
    if (DBIResult rc = findIndex(xs, name, tag, 0, i)) return rc;
    *id = i < 0 ? 0 : xs[static_cast<std::size_t>(i)].indexId;
    return DBIERR_NONE;
}

// The language driver the table's strings collate under (the ASCII one for a table without).
DBIResult ULX_API deskLangDriver(CursorObj* o, void** ld) {
    DESK_OR_FAIL(o);
    if (!ld) return DBIERR_INVALIDPARAM;
    *ld = langDriverByName(d->table->image.schema.langDriver.c_str());
    if (!*ld) *ld = langDriverByName("ascii");
    return DBIERR_NONE;
}

DBIResult ULX_API deskIsShared(CursorObj* o, ulxw* shared) {
    DESK_OR_FAIL(o);
    if (!shared) return DBIERR_INVALIDPARAM;
    *shared = d->shareMode == 0;
    return DBIERR_NONE;
}

DBIResult ULX_API deskStoreZero(CursorObj* o, ulxw, ulxw, ulxw* out) {
    DESK_OR_FAIL(o);
    if (!out) return DBIERR_INVALIDPARAM;
    *out = 0;
    return DBIERR_NONE;
}

template <typename... Words> DBIResult ULX_API deskZero(CursorObj* o, Words...) {
    return desk(o) ? DBIERR_NONE : DBIERR_INVALIDPARAM;
}

const CursorTable& deskTable() {
    static const CursorTable t = [] {
        CursorTable t = defaultTable();
        t.GetCursorProps = deskProps;
        t.GetFieldDescs = deskFieldDescs;
        t.GetNextRecord = deskNext;
        t.GetPriorRecord = deskPrior;
        t.GetCurrentRecord = deskCurrent;
        t.GetRelativeRecord = deskRelative;
        t.InitRecord = deskInit;
        t.InsertRecord = deskInsert;
        t.DeleteRecord = deskDelete;
        t.ModifyRecord = deskModify;
        t.SetToBegin = deskToBegin;
        t.SetToEnd = deskToEnd;
        t.GetBookmark = deskGetBookmark;
        t.SetToBookmark = deskToBookmark;
        t.CompareBookmarks = deskCompareBookmarks;
        t.GetRecordCount = deskCount;
        t.CloseCursor = deskClose;
        t.GetField = deskGetField;
        t.PutField = deskPutField;
        t.ReadBlock = deskReadBlock;
        t.WriteBlock = deskWriteBlock;
        t.GetFieldOrigin = deskFieldOrigin;
        t.RefreshCursor = deskZero<>;
        t.GetCurrentStatus = deskStatus;
        t.EmptyTable = deskEmpty;
        t.GetTableCursorCount = deskCursorCount;
        t.BeginUpdateBlock = deskZero<>;
        t.EndUpdateBlock = deskZero<>;
        t.AppendRecord = deskAppend;
        t.GetExactRecordCount = deskCount;
        t.GetProp = deskGetProp;
        t.SetProp = deskSetProp;
        t.RereadCurrentRecord = deskReread;
        t.GetIndexDesc = deskIndexDesc;
        t.SwitchToIndex = deskSwitchIndex;
        t.SetRange = deskSetRange;
        t.SetToKey = deskSetToKey;
        t.ExtractKey = deskExtractKey;
        t.GetRecordForKey = deskGetRecordForKey;
        t.GetIndexForField = deskIndexForField;
        t.CloneCursor = deskClone;
        t.SetFieldMap = deskSetFieldMap;
        t.AddCursorFilter = deskAddFilter;
        t.DropCursorFilter = deskDropFilter;
        t.ActivateCursorFilter = deskActivateFilter;
        t.DeactivateCursorFilter = deskDeactivateFilter;
        t.GetIndexDescs = deskIndexDescs;
        t.GetValidityCheckDesc = deskCheckDesc;
        t.GetRefIntegrityDesc = deskRefDesc;
        t.ChangeIndex = deskChangeIndex;
        t.OpenBlob = deskOpenBlob;
        t.GetBlobSize = deskBlobSize;
        t.GetBlob = deskGetBlob;
        t.PutBlob = deskPutBlob;
        t.TruncateBlob = deskTruncateBlob;
        t.FreeBlob = deskFreeBlob;
        t.SyncCursor = deskSync;
        t.OpenIndex = deskOpenIndex;
        t.CloseIndex = deskCloseIndex;
        t.Slot30 = deskStoreZero;
        t.CompareFieldValue = deskCompareField;
        t.GetIndexId = deskIndexId;
        t.CountRecordsAround = deskCountAround;
        t.Slot35 = deskZero<ulxw, ulxw>;
        t.Slot36 = deskZero<ulxw>;
        t.GetFieldCompareRoutine = deskCompareRoutine;
        t.IsShared = deskIsShared;
        t.ListLocks = deskZero<ulxw, ulxw, void*>;
        t.GetCursorLanguageDriver = deskLangDriver;
        t.CompareKeys = deskCompareKeys;
        t.RegisterCallback = deskRegisterCallback;
        t.AcquireCursorTableLock = deskAcquireTableLock;
        t.SetPendingStatus = deskSetPending;
        t.ReleaseCursorTableLock = deskReleaseTableLock;
        t.ReleaseRecordLock = deskReleaseRecordLock;
        t.IsCurrentRecordLocked = deskRecordLocked;
        t.IsCursorTableLocked = deskTableLockCount;
        t.GetCallbackInfo = deskCallbackInfo;
        return t;
    }();
    return t;
}

// --- tables by name --------------------------------------------------------------------------

struct TableName {
    std::string path;     // the data file
    std::string fileName; // with extension, without directory
    const DriverName* driver = nullptr;
};

DBIResult resolveName(DbObj* db, const char* name, const char* type, TableName& out) {
    std::string dir, dflt;
    if (!desktopDatabase(db, dir, dflt)) return DBIERR_INVALIDPARAM;
    if (!name || !*name || std::strlen(name) >= DBI_PATH_LEN) return DBIERR_INVALIDPARAM;
    const std::string n = name;
    const bool hasDirectory = n.find_first_of("/\\:") != std::string::npos;
    if (n == "." || n == "..") return DBIERR_INVALIDPARAM;
    const fs::path p = nativePath(n);
    if (hasDirectory && !directoryOpenToTables(db->session, p.parent_path().string()))
        return DBIERR_INVALIDPARAM;
    const std::string ext = p.extension().string();
    out.driver = type && *type ? driverByName(type) : driverByExtension(ext);
    if (!out.driver && !(type && *type) && ext.empty())
        out.driver = driverByName(dflt.empty() ? "SELVANE" : dflt.c_str());
    if (!out.driver) return type && *type ? DBIERR_INVALIDXLATION : DBIERR_NOSUCHTABLE;
    out.fileName = p.filename().string();
    if (ext.empty()) out.fileName += out.driver->extension;
    const fs::path parent = hasDirectory ? p.parent_path() : fs::path(nativePath(dir));
    out.path = (parent / out.fileName).string();
    return DBIERR_NONE;
}

DBIResult readTable(const std::string& path, std::shared_ptr<DesktopTable>& out) {
    auto t = std::make_shared<DesktopTable>();
    if (DBIResult rc = loadTableFile(path, t->image)) return rc;
    t->path = path;
    if (DBIResult rc = loadBlobFile(blobTableOf(*t), t->image.records)) return rc;
    t->buildOrders();
    out = t;
    return DBIERR_NONE;
}

// A table nobody here writes is read anew when another process changed its file since: a new
// cursor sees the file as it is then, the cursors already open keep what they read.
bool stale(DesktopTable& t) {
    ScopedLock lock(t.lock);
    return !t.writer.isOpen() && !t.exclusive && !t.temporary && stampOf(t.path) != t.image.stamp;
}

DBIResult loadTable(const std::string& path, std::shared_ptr<DesktopTable>& out) {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    if (r.changing.count(path)) return DBIERR_TABLEINUSE;
    if (auto t = r.tables[path].lock(); t && !stale(*t)) {
        out = t;
        return DBIERR_NONE;
    }
    std::shared_ptr<DesktopTable> t;
    if (DBIResult rc = readTable(path, t)) return rc;
    r.tables[path] = t;
    out = t;
    return DBIERR_NONE;
}

// 0x272F while another process has the table open for writing.
DBIResult notWrittenElsewhere(const std::string& path, TableLock& probe) {
    const DBIResult rc = probe.acquire(path);
    return rc == DBIERR_NOTSUFFRIGHTS ? DBIERR_TABLEINUSE : rc;
}

// Share rules within the process: an exclusive holder admits only read-only cursors.
DBIResult admit(DesktopTable& t, bool readOnly, bool exclusive) {
    if (!readOnly && t.exclusive) return DBIERR_NOTSUFFRIGHTS;
    if (exclusive && t.writers) return DBIERR_TABLEINUSE;
    if (!readOnly && !t.writer.isOpen()) {
        bool reloaded = false;
        if (DBIResult rc = t.writer.open(t.path, t.image, reloaded)) return rc;
        if (reloaded) { // another process changed the file since this one read it
            t.buildOrders();
            ++t.erasures;
        }
    }
    ++t.cursors;
    if (!readOnly) ++t.writers;
    if (exclusive) t.exclusive = true;
    return DBIERR_NONE;
}

std::string blobPath(const TableName& n) {
    return blobPathOf(n.path, n.driver->number);
}

void releaseTable(DeskCursor& d) {
    DesktopTable& t = *d.table;
    {
        ScopedLock lock(t.lock);
        t.open.erase(std::remove(t.open.begin(), t.open.end(), &d), t.open.end());
        --t.cursors;
        if (!d.readOnly) --t.writers;
        if (d.shareMode == SHARE_EXCLUSIVE) t.exclusive = false;
        if (!t.writers && t.writer.isOpen()) t.writer.close(t.image);
        if (!t.cursors && t.temporary) {
            std::error_code ec;
            fs::remove(t.path, ec);
            fs::remove(blobPathOf(t.path, t.image.schema.driver), ec);
        }
    }
    d.table.reset();
}

// A cursor object over the state given; a clone of the exclusive holder shares its hold.
DeskCursor freshCursor(std::shared_ptr<DesktopTable> table, const TableName& name, bool readOnly,
                       std::uint32_t shareMode, std::uint32_t translate) {
    DeskCursor d;
    d.table = std::move(table);
    d.openName = name.fileName;
    d.driver = name.driver;
    d.readOnly = readOnly;
    d.shareMode = shareMode;
    d.translate = translate;
    return d;
}

DBIResult makeCursor(DbObj* db, const DeskCursor& state, bool cloneOfHolder, CursorObj** cursor) {
    {
        DesktopTable& t = *state.table;
        ScopedLock lock(t.lock);
        const bool wasExclusive = t.exclusive;
        if (cloneOfHolder) t.exclusive = false;
        const DBIResult rc = admit(t, state.readOnly, state.shareMode == SHARE_EXCLUSIVE);
        t.exclusive = t.exclusive || wasExclusive;
        if (rc) return rc;
    }
    auto* d = new DeskCursor(state);
    d->callbacks = nullptr; // a clone registers its own callbacks and takes its own locks
    d->recordLocks.clear();
    d->tableLocks.clear();
    CursorObj* c = nullptr;
    if (DBIResult rc = CreateVtObj(0, 0, 0, db, nullptr, CURSOR_SLOTS, &deskTable(), 0, 1, &c)) {
        releaseTable(*d);
        delete d;
        return rc;
    }
    attachCursorState(c, d);
    d->object = c;
    {
        ScopedLock lock(d->table->lock);
        d->table->open.push_back(d);
    }
    *cursor = c;
    return DBIERR_NONE;
}

bool tableInUse(const std::string& path) {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    return r.inUse(path);
}

// After an index change: the cursor keeps its index at its new place, or falls back to natural
// order when it went, and keeps its record. A place the new order cannot find from what the
// cursor knows (a crack, or a record another cursor deleted) becomes the beginning.
void followIndexes(DeskCursor& d, const std::vector<int>& placeOf, bool wasOrdered) {
    if (d.index >= 0) {
        d.index = placeOf[static_cast<std::size_t>(d.index)];
        if (d.index < 0) d.low = d.high = {};
    }
    if (!orderOf(d)) return;
    const auto it = d.pos == Pos::On ? recordsOf(d).find(d.id) : recordsOf(d).end();
    if (it != recordsOf(d).end())
        d.last = it->second;
    else if (!wasOrdered && (d.pos == Pos::On || d.pos == Pos::Crack))
        d.pos = Pos::BeforeFirst;
}

// The change itself on a table whose file this process holds for writing.
DBIResult changeHeld(DesktopTable& t, const DeskCursor* self, TableWriter& writer,
                     const IndexChange& change) {
    TableSchema s = t.image.schema;
    std::vector<int> placeOf;
    if (DBIResult rc = change(t.image, s, placeOf)) return rc;
    for (const DeskCursor* c : t.open)
        if (c != self && c->index >= 0 && placeOf[static_cast<std::size_t>(c->index)] < 0)
            return DBIERR_ACTIVEINDEX;
    std::vector<bool> wasOrdered;
    for (DeskCursor* c : t.open) wasOrdered.push_back(orderOf(*c) != nullptr);
    std::swap(t.image.schema, s);
    if (DBIResult rc = writer.rewrite(t.image)) {
        std::swap(t.image.schema, s);
        return rc;
    }
    t.followOrders(placeOf);
    for (std::size_t i = 0; i < t.open.size(); ++i)
        followIndexes(*t.open[i], placeOf, wasOrdered[i]);
    return DBIERR_NONE;
}

} // namespace

DBIResult resolveTablePath(DbObj* db, const char* name, const char* type, TablePath& out) {
    TableName n;
    if (DBIResult rc = resolveName(db, name, type, n)) return rc;
    out = TablePath{n.path, n.fileName, n.driver->number};
    return DBIERR_NONE;
}

DBIResult changeIndexes(CursorObj* via, const TablePath* byName, const IndexChange& change) {
    std::shared_ptr<DesktopTable> t;
    DeskCursor* self = via ? desk(via) : nullptr;
    if (via && !self) return DBIERR_INVALIDPARAM;
    if (self) {
        t = self->table;
    } else {
        if (!byName) return DBIERR_INVALIDPARAM;
        if (DBIResult rc = loadTable(byName->path, t)) return rc;
        if (t->image.schema.driver != byName->driver) return DBIERR_NOTTABLEFILE;
    }
    ScopedLock lock(t->lock);
    if (self ? self->readOnly : t->exclusive) return DBIERR_NOTSUFFRIGHTS;
    TableWriter passing; // for a change by name while no cursor here writes the table
    const bool held = t->writer.isOpen();
    if (!held) {
        bool reloaded = false;
        if (DBIResult rc = passing.open(t->path, t->image, reloaded)) return rc;
        if (reloaded) {
            t->buildOrders();
            ++t->erasures;
        }
    }
    TableWriter& writer = held ? t->writer : passing;
    const DBIResult rc = changeHeld(*t, self, writer, change);
    if (!held) passing.close(t->image);
    return rc;
}

DBIResult keysInTableNumbers(CursorObj* via, IDXDesc& x) {
    DeskCursor* d = desk(via);
    if (!d || x.fieldCount > 16) return DBIERR_INVALIDPARAM;
    ScopedLock lock(d->table->lock);
    for (unsigned i = 0; i < x.fieldCount; ++i)
        if (!(x.keyFields[i] = d->tableField(x.keyFields[i]))) return DBIERR_INVALIDPARAM;
    return DBIERR_NONE;
}

DBIResult withTableClosed(const std::string& path, const std::function<DBIResult()>& fn) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.lock);
        if (r.inUse(path)) return DBIERR_TABLEINUSE;
        r.changing.insert(path); // opens answer 0x272F meanwhile; other tables stay free
    }
    const DBIResult rc = fn();
    std::lock_guard lock(r.lock);
    r.changing.erase(path);
    return rc;
}

DBIResult retireCursorsOf(DbObj* db) {
    std::vector<std::shared_ptr<DesktopTable>> tables;
    {
        Registry& r = registry();
        std::lock_guard lock(r.lock);
        for (const auto& [path, weak] : r.tables)
            if (auto t = weak.lock()) tables.push_back(std::move(t));
    }
    std::vector<DeskCursor*> retiring;
    for (const auto& t : tables) {
        ScopedLock lock(t->lock);
        for (DeskCursor* d : t->open)
            if (d->object->database == db) retiring.push_back(d);
    }
    for (const DeskCursor* d : retiring)
        if (d->callingOut) return DBIERR_INVALIDPARAM; // not from inside a cursor's own filter
    for (DeskCursor* d : retiring) {
        CursorObj* o = d->object;
        endCursor(d);
        makeHusk(o);
    }
    return DBIERR_NONE;
}

DBIResult physicalFields(std::uint16_t driver, const FLDDesc* in, std::uint16_t count,
                         std::vector<FLDDesc>& out) {
    if (!in || count == 0) return DBIERR_INVALIDPARAM;
    std::uint16_t at = firstFieldOffset(driver);
    unsigned rowLabels = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        FLDDesc f{};
        const bool logical = in[i].type < 0x100;
        DBIResult rc;
        if (logical) {
            rc = physicalFor(driver, in[i], f);
        } else {
            f = in[i];
            rc = completePhysical(driver, f);
        }
        if (rc) return rc;
        std::memcpy(f.name, in[i].name, sizeof f.name);
        f.name[sizeof f.name - 1] = '\0';
        if (!f.name[0]) return DBIERR_INVALIDPARAM;
        for (const FLDDesc& g : out)
            if (equalsNoCase(g.name, f.name)) return DBIERR_INVALIDPARAM;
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

std::string langDriverOption(const CRTblDesc& c) {
    if (!c.optParamDescs || !c.optParamData) return {};
    const auto* data = static_cast<const char*>(c.optParamData);
    for (std::uint16_t i = 0; i < c.optParamCount; ++i) {
        const FLDDesc& p = c.optParamDescs[i];
        if (equalsNoCase(p.name, "LANGDRIVER") && p.length && p.length <= DBI_NAME_LEN)
            return std::string(data + p.offset, strnlen(data + p.offset, p.length));
    }
    return {};
}

// One index definition checked against the driver's rules and completed.
DBIResult checkIndex(const TableSchema& s, IDXDesc& x) {
    if (x.fieldCount == 0 || x.fieldCount > 16) return DBIERR_INVALIDPARAM;
    x.keyLength = 0;
    for (unsigned i = 0; i < x.fieldCount; ++i) {
        if (x.keyFields[i] == 0 || x.keyFields[i] > s.fields.size()) return DBIERR_INVALIDPARAM;
        const FLDDesc& f = s.fields[x.keyFields[i] - 1];
        if (logicalView(f).type == FLD_BLOB) return DBIERR_INDEXFAILED;
        x.keyLength = static_cast<std::uint16_t>(x.keyLength + f.length);
    }
    x.name[sizeof x.name - 1] = x.tagName[sizeof x.tagName - 1] = '\0';
    switch (s.driver) {
    case DRIVER_KOREX: // indexes are tags; a name alone (a work table's index) becomes the tag
        if (!x.tagName[0]) copyText(x.tagName, sizeof x.tagName, x.name);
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

DBIResult indexList(TableSchema& s, const IDXDesc* given, std::uint16_t count) {
    std::vector<IDXDesc> primary, secondary;
    for (std::uint16_t i = 0; i < count; ++i) {
        IDXDesc x = given[i];
        if (DBIResult rc = checkIndex(s, x)) return rc;
        (x.primary ? primary : secondary).push_back(x);
    }
    if (primary.size() > 1) return DBIERR_INVALIDPARAM;
    for (const IDXDesc& x : secondary) {
        if (s.driver == DRIVER_SELVANE && x.maintained && primary.empty())
            return DBIERR_INDEXFAILED;
        for (const IDXDesc& y : secondary)
            if (&x != &y && ((x.name[0] && equalsNoCase(x.name, y.name)) ||
                             (x.tagName[0] && equalsNoCase(x.tagName, y.tagName))))
                return DBIERR_INVALIDPARAM;
    }
    s.indexes = primary;
    s.indexes.insert(s.indexes.end(), secondary.begin(), secondary.end());
    for (std::size_t i = 0; i < s.indexes.size(); ++i)
        s.indexes[i].indexId = static_cast<std::uint16_t>(i + 1);
    return DBIERR_NONE;
}

namespace {

DBIResult schemaOf(const CRTblDesc& c, std::uint16_t driver, TableSchema& s) {
    s.driver = driver;
    if (DBIResult rc = physicalFields(driver, c.fields, c.fieldCount, s.fields)) return rc;
    if (c.indexCount && !c.indexes) return DBIERR_INVALIDPARAM;
    if (DBIResult rc = indexList(s, c.indexes, c.indexCount)) return rc;
    if (c.validityCount && c.validity) s.checks.assign(c.validity, c.validity + c.validityCount);
    if (c.refIntegrityCount && c.refIntegrity)
        s.refs.assign(c.refIntegrity, c.refIntegrity + c.refIntegrityCount);
    s.langDriver = langDriverOption(c);
    if (s.langDriver.empty()) {
        char ld[DBI_NAME_LEN] = {};
        if (DbiGetLdName(driverByNumber(driver).name, nullptr, ld) == DBIERR_NONE)
            s.langDriver = ld;
    }
    return validateSchema(s) ? DBIERR_INVALIDPARAM : DBIERR_NONE;
}

DBIResult createTable(DbObj* db, std::uint32_t overwrite, const CRTblDesc& desc, const char* name,
                      TableName& n) {
    if (DBIResult rc = resolveName(db, name, desc.tableType, n)) return rc;
    TableImage im;
    if (DBIResult rc = schemaOf(desc, n.driver->number, im.schema)) return rc;
    std::error_code ec;
    if (fs::exists(n.path, ec)) {
        if (!overwrite) return DBIERR_TABLEEXISTS;
        if (tableInUse(n.path)) return DBIERR_TABLEINUSE;
    }
    TableLock probe;
    if (DBIResult rc = notWrittenElsewhere(n.path, probe)) return rc;
    // A side file there is stale, the replaced table's or nobody's; it goes only once the new
    // table stands, so that a failed create leaves the old table whole.
    if (DBIResult rc = rewriteTableFile(n.path, im)) return rc;
    fs::remove(blobPath(n), ec);
    return DBIERR_NONE;
}

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) DbiCreateTable(DbObj* db, std::uint32_t overwrite, CRTblDesc* desc) {
    if (!desc) return DBIERR_INVALIDPARAM;
    TableName n;
    return createTable(db, overwrite, *desc, desc->tableName, n);
}

ULX_CORE(DBIResult) DbiCreateTempTable(DbObj* db, CRTblDesc* desc, CursorObj** cursor) {
    if (!cursor) return DBIERR_INVALIDPARAM;
    *cursor = nullptr;
    if (!desc) return DBIERR_INVALIDPARAM;
    const DriverName* driver = desc->tableType[0] ? driverByName(desc->tableType) : nullptr;
    if (desc->tableType[0] && !driver) return DBIERR_INVALIDXLATION;
    const std::string name = uniqueTempName() + (driver ? driver->extension : ".db");
    TableName n;
    if (DBIResult rc = createTable(db, 0, *desc, name.c_str(), n)) return rc;
    std::shared_ptr<DesktopTable> t;
    DBIResult rc = loadTable(n.path, t);
    if (!rc) {
        t->temporary = true;
        rc = makeCursor(db, freshCursor(t, n, false, SHARE_EXCLUSIVE, XLT_LOGICAL), false, cursor);
    }
    if (rc) {
        std::error_code ec;
        fs::remove(n.path, ec);
    }
    return rc;
}

ULX_CORE(DBIResult) DbiMakePermanent(CursorObj* cursor, const char* name, std::uint32_t overwrite) {
    DeskCursor* d = desk(cursor);
    if (!d || !name) return DBIERR_INVALIDPARAM;
    DesktopTable& t = *d->table;
    TableName n;
    if (DBIResult rc = resolveName(cursor->database, name, d->driver->name, n)) return rc;
    if (n.path == t.path) {
        t.temporary = false;
        return DBIERR_NONE;
    }
    std::error_code ec;
    if (fs::exists(n.path, ec)) {
        if (!overwrite) return DBIERR_TABLEEXISTS;
        if (tableInUse(n.path)) return DBIERR_TABLEINUSE;
    }
    Registry& r = registry();
    std::lock_guard registryLock(r.lock);
    ScopedLock lock(t.lock);
    DBIResult rc =
        t.writer.isOpen() ? t.writer.moveTo(n.path, t.image) : replaceTableFile(t.path, n.path);
    if (!rc) {
        fs::remove(blobPath(n), ec);
        fs::rename(blobPathOf(t.path, t.image.schema.driver), blobPath(n), ec);
        r.tables.erase(t.path);
        t.path = n.path;
        r.tables[t.path] = d->table;
        t.temporary = false;
        d->openName = n.fileName;
    }
    return rc;
}

ULX_CORE(DBIResult)
DbiOpenTable(DbObj* db, const char* name, const char* driverType, const char* indexName,
             const char* indexTag, std::uint16_t indexId, std::uint32_t openMode,
             std::uint32_t shareMode, std::uint32_t translateMode, std::uint32_t, const char*,
             CursorObj** cursor) {
    if (!cursor) return DBIERR_INVALIDPARAM;
    *cursor = nullptr;
    if (translateMode != XLT_PHYSICAL && translateMode != XLT_LOGICAL) return DBIERR_BADMODE;
    if (openMode > OPEN_READONLY || shareMode > SHARE_EXCLUSIVE) return DBIERR_INVALIDPARAM;
    TableName n;
    if (DBIResult rc = resolveName(db, name, driverType, n)) return rc;
    std::shared_ptr<DesktopTable> t;
    if (DBIResult rc = loadTable(n.path, t)) return rc;
    if (t->image.schema.driver != n.driver->number) return DBIERR_NOTTABLEFILE;
    const DeskCursor state =
        freshCursor(std::move(t), n, openMode == OPEN_READONLY, shareMode, translateMode);
    if (DBIResult rc = makeCursor(db, state, false, cursor)) return rc;
    const DBIResult rc = deskSwitchIndex(*cursor, indexName, indexTag, indexId, 0, nullptr);
    if (rc) DbiCloseCursor(cursor);
    return rc;
}

ULX_CORE(DBIResult) UlxTestCompactTable(CursorObj* cursor) {
    DESK_OR_FAIL(cursor);
    if (DBIResult rc = writable(*d)) return rc;
    return d->table->writer.rewrite(d->table->image);
}

ULX_CORE(DBIResult)
DbiFormFullName(DbObj* db, const char* name, const char* driverType, char* fullName) {
    if (!fullName) return DBIERR_INVALIDPARAM;
    *fullName = 0;
    TableName n;
    if (DBIResult rc = resolveName(db, name, driverType, n)) return rc;
    std::error_code ec;
    const std::string full = fs::absolute(n.path, ec).lexically_normal().string();
    if (ec || full.size() >= DBI_PATH_LEN) return DBIERR_INVALIDPARAM;
    copyText(fullName, DBI_PATH_LEN, full.c_str());
    return DBIERR_NONE;
}

ULX_CORE(DBIResult) DbiDeleteTable(DbObj* db, const char* name, const char* driverType) {
    TableName n;
    if (DBIResult rc = resolveName(db, name, driverType, n)) return rc;
    std::error_code ec;
    if (!fs::exists(n.path, ec)) return DBIERR_NOSUCHTABLE;
    if (tableInUse(n.path)) return DBIERR_TABLEINUSE;
    TableLock probe;
    if (DBIResult rc = notWrittenElsewhere(n.path, probe)) return rc;
    if (!fs::remove(n.path, ec)) return DBIERR_NOTSUFFRIGHTS;
    fs::remove(blobPath(n), ec);
    return DBIERR_NONE;
}
