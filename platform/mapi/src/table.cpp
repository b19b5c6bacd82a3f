/*
 * Serves the rows of a RowSource as a MAPI table that keeps its own columns, sort, restriction,
 * cursor, bookmarks and advise connections. Rebuild derives the view from the source, and the
 * IMAPITable methods read that view and move the cursor over it. After a commit, Publish has the
 * live tables bring their views up to date through Apply, which answers events, and only then
 * hands those events to Send for the sinks. Table state and the list of live tables are read and
 * changed under StateLock, while events are sent after the lock is given up, so a table with
 * events to send is held by a reference in between. The functions at the end send made-up events
 * to the tables of a scope for the test interface.
 */
#include "table.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "alloc.h"
#include "sinks.h"

namespace mapistub {

// The source's default columns keep their places at the front; tags found only in stored rows
// follow in ascending order, each once, and error-typed tags are left out. With defaults B, A and
// stored tags A, C, C the answer is B, A, C. It reads the properties of every row, so it costs far
// more than the table's own column set.
std::vector<ULONG> RowSource::AllColumns() const {
    std::vector<ULONG> columns = DefaultColumns();
    std::vector<ULONG> stored;
    for (const RowPtr& row : Rows().All())
        for (const Prop& p : row->All()) stored.push_back(p.tag);
    std::sort(stored.begin(), stored.end());
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    for (ULONG tag : stored)
        if (std::find(columns.begin(), columns.end(), tag) == columns.end() &&
            PROP_TYPE(tag) != PT_ERROR)
            columns.push_back(tag);
    return columns;
}

// A changed entry is a new row object under the same key, so a key found earlier leads to the row
// as it stands now, or to null once it is gone. The search goes through all rows.
RowPtr RowSource::Current(ULONGLONG key) const {
    for (const RowPtr& row : Rows().All())
        if (row->key == key) return row;
    return nullptr;
}

namespace {

class Table;

// These are plain pointers without references: the constructor adds a table and the destructor
// takes it out. Hold StateLock for as long as the list is walked.
std::vector<Table*>& LiveTables() {
    static std::vector<Table*> tables;
    return tables;
}

// `number` is what Advise hands to the client and counts within one table. The connection owns one
// reference to its sink, which DropConnection gives back.
struct Connection {
    ULONG number;
    ULONG serial; // unique in the process, for the thread-bound sinks
    ULONG mask;
    IMAPIAdviseSink* sink;
};

// One event with the row it carries (already in the table's columns).
struct Event {
    ULONG type; // fnevTableModified or fnevExtended
    ULONG code; // table event or extended code
    std::vector<Prop> row;
    std::string instanceKey; // empty: no PR_INSTANCE_KEY
    std::string priorKey;    // empty: PR_NULL (first row, or not a row event)
};

// Apply still sends 100 events one by one; with 101 it sends a single TABLE_CHANGED in their
// place.
constexpr size_t kMostRowEvents = 100;

// With the process-wide quirk deliver-in-calls, the calling thread's queued notifications arrive
// inside the call, as the platform's thread-bound sinks may deliver them; the object stays alive
// until the call ends, whatever the sinks release.
class InCallDelivery {
public:
    // Create this before taking StateLock in the same scope. The queued notifications then arrive
    // without that lock, and since locals are destroyed in reverse order, the lock is released
    // before the reference is. That matters when the reference is the last one, because the
    // table's destructor takes the lock itself.
    explicit InCallDelivery(IUnknown* object) {
        if (!ScopedQuirk("deliver-in-calls")) return;
        object_ = object;
        object_->AddRef();
        DeliverQueuedHere(0);
    }
    InCallDelivery(const InCallDelivery&) = delete;
    InCallDelivery& operator=(const InCallDelivery&) = delete;
    ~InCallDelivery() {
        if (object_) object_->Release();
    }

private:
    IUnknown* object_ = nullptr;
};

// An empty answer means the row has no instance key; Send then leaves the matching property of the
// notification without one.
std::string KeyOf(const Row& row) {
    std::optional<Prop> key = row.Value(PROP_ID(PR_INSTANCE_KEY));
    return key ? key->bytes : std::string();
}

class Table final : public ComObject<IMAPITable> {
public:
    // Reading the source and joining the live tables happen under one lock, so no Publish can fall
    // between them and leave the new view without a change.
    Table(std::shared_ptr<Store> keep, std::unique_ptr<RowSource> source)
        : ComObject(ObjKind::kTable), keep_(std::move(keep)), source_(std::move(source)) {
        Guard guard(StateLock());
        columns_ = source_->DefaultColumns();
        sort_ = source_->DefaultSort();
        Rebuild();
        LiveTables().push_back(this);
    }

    // Leaving the list under the lock keeps Publish and TablesIn from picking up a table that is
    // being destroyed. The find cannot miss, since the constructor adds every table. Connections
    // and bookmarks the client never gave back are taken off the global counters here.
    ~Table() override {
        Guard guard(StateLock());
        auto& tables = LiveTables();
        tables.erase(std::find(tables.begin(), tables.end(), this));
        for (Connection& c : connections_) DropConnection(c);
        Counters().liveBookmarks -= ULONG(bookmarks_.size());
    }

    // A contents table of a book named N with key K answers to "table:contents", "book:N" and
    // "book#K". Tables without a book have only the first kind of scope.
    std::vector<std::string> Scopes() const {
        std::vector<std::string> out{std::string("table:") + source_->Kind()};
        if (const Book* b = source_->OwningBook())
            for (std::string& scope : b->Scopes()) out.push_back(std::move(scope));
        return out;
    }

    const RowSource& Source() const { return *source_; }

    // Sends each connection the events its mask asks for, in one OnNotify.
    void Send(const std::vector<Event>& events) {
        if (events.empty()) return;
        // Connections are copied with an extra sink reference, so an Unadvise that comes in while
        // events are being delivered can neither free the sink nor disturb this loop.
        std::vector<std::pair<Connection, IMAPIAdviseSink*>> targets;
        {
            Guard guard(StateLock());
            for (const Connection& c : connections_) {
                c.sink->AddRef();
                targets.push_back({c, c.sink});
            }
        }
        std::vector<SPropValue*> rows;
        // The notifications point into the strings of `events` and into the packed `rows`, so they
        // are good only until this method returns. Both vectors must outlive the delivery loop.
        std::vector<NOTIFICATION> notes(events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            NOTIFICATION& n = notes[i];
            std::memset(&n, 0, sizeof n);
            n.ulEventType = e.type;
            // An extended event carries its code alone; the table part and the packed row are
            // skipped.
            if (e.type == fnevExtended) {
                n.info.ext.ulEvent = e.code;
                continue;
            }
            TABLE_NOTIFICATION& t = n.info.tab;
            t.ulTableEvent = e.code;
            // PR_NULL stands unless a prior key replaces it below; it tells the client that the
            // row is first or that the event is not about a row.
            t.propPrior.ulPropTag = PR_NULL;
            if (!e.instanceKey.empty()) {
                t.propIndex.ulPropTag = PR_INSTANCE_KEY;
                t.propIndex.Value.bin.cb = ULONG(e.instanceKey.size());
                t.propIndex.Value.bin.lpb =
                    reinterpret_cast<BYTE*>(const_cast<char*>(e.instanceKey.data()));
            }
            if (!e.priorKey.empty()) {
                t.propPrior.ulPropTag = PR_INSTANCE_KEY;
                t.propPrior.Value.bin.cb = ULONG(e.priorKey.size());
                t.propPrior.Value.bin.lpb =
                    reinterpret_cast<BYTE*>(const_cast<char*>(e.priorKey.data()));
            }
            rows.push_back(PackProps(e.row));
            // When packing gives no array, the count must be 0 too, or a sink would read values
            // through a null pointer.
            t.row.cValues = rows.back() ? ULONG(e.row.size()) : 0;
            t.row.lpProps = rows.back();
        }
        for (auto& [connection, sink] : targets) {
            // Each connection gets the events of its mask in one call, in their order. Since
            // Advise insists on fnevTableModified, extended events reach only those connections
            // that asked for both types.
            std::vector<NOTIFICATION> asked;
            for (const NOTIFICATION& n : notes)
                if (n.ulEventType & connection.mask) asked.push_back(n);
            if (!asked.empty())
                DeliverThrough(connection.serial, sink, ULONG(asked.size()), asked.data());
            sink->Release();
        }
        for (SPropValue* row : rows) MAPIFreeBuffer(row);
    }

    // Gives one value per column in column order, so a client can find a value by its column's
    // position.
    std::vector<Prop> RowInColumns(const Row& row) const {
        std::vector<Prop> out;
        for (ULONG tag : columns_) out.push_back(ColumnValue(row, tag));
        return out;
    }

    // Compares bytes exactly, case included, and looks only at the rows the restriction lets
    // through. Of several rows with the same name, the first in view order wins.
    RowPtr RowNamed(const std::string& name) const {
        for (const RowPtr& row : view_.All()) {
            std::optional<Prop> p = row->Value(PROP_ID(PR_DISPLAY_NAME_A));
            if (p && p->Type() == PT_STRING8 && p->bytes == name) return row;
        }
        return nullptr;
    }

    // Follows one change of a row of the source; answers the event it makes, if any.
    std::optional<Event> Follow(const RowPtr& before, const RowPtr& after) {
        // The view's size serves as "not in the view". A null `before` is a new row, and a row the
        // restriction had hidden is not found either, so both lead to an added row if `after`
        // passes.
        size_t old = before ? view_.Find(before, order_) : view_.Size();
        bool had = old < view_.Size();
        bool keeps = after && (!restriction_ || Matches(*restriction_, *after));
        if (!had && !keeps) return std::nullopt;
        // The cursor stays on its row: on the changed row itself when that row stays put.
        bool onIt = had && old == cursor_;
        // Taking out a row above the cursor shifts the cursor's row up by one, so the cursor
        // follows: cursor 5 becomes 4 when row 2 goes. If the cursor's own row goes, the index
        // stays and names the row that followed.
        if (had) {
            view_ = view_.Erase(old);
            if (old < cursor_) --cursor_;
        }
        Event e{fnevTableModified, 0, {}, KeyOf(had ? *before : *after), {}};
        // A row that still exists in the book but no longer meets the restriction also counts as
        // deleted for this table.
        if (!keeps) {
            e.code = TABLE_ROW_DELETED;
            return e;
        }
        size_t at = view_.Rank(*after, order_);
        view_ = view_.Insert(after, order_);
        // A row put in at or above the cursor pushes the cursor's row down. With the cursor on
        // changed row 2, a return to 2 leaves the cursor on it; a move to 0 makes the cursor 3,
        // the row that followed it before.
        if (at < cursor_ || (at == cursor_ && !onIt)) ++cursor_;
        e.code = had ? TABLE_ROW_MODIFIED : TABLE_ROW_ADDED;
        e.row = RowInColumns(*after);
        // The prior row is read after the insertion, so the key is that of the neighbour above in
        // the new view. At position 0 the key stays empty and is sent as PR_NULL.
        if (at > 0) e.priorKey = KeyOf(*view_.At(at - 1));
        return e;
    }

    // Reads the source again and tells apart the rows added, changed and gone (small tables).
    std::vector<Event> Refresh() {
        // Rows are matched by key, since the source may hand out new row objects for the same
        // members. This must be collected before Rebuild replaces the view.
        std::map<ULONGLONG, RowPtr> old;
        for (const RowPtr& row : view_.All()) old[row->key] = row;
        Rebuild();
        std::vector<Event> events;
        std::map<ULONGLONG, bool> seen;
        for (size_t i = 0; i < view_.Size(); ++i) {
            const RowPtr& row = view_.At(i);
            seen[row->key] = true;
            auto it = old.find(row->key);
            // A row that only changed its place, with the same content, makes no event.
            if (it != old.end() && Same(*it->second, *row)) continue;
            Event e{fnevTableModified,
                    it == old.end() ? ULONG(TABLE_ROW_ADDED) : ULONG(TABLE_ROW_MODIFIED),
                    RowInColumns(*row), KeyOf(*row), i ? KeyOf(*view_.At(i - 1)) : ""};
            events.push_back(std::move(e));
        }
        // Deleted rows come last, in key order, after the added and changed ones in view order.
        for (const auto& [key, row] : old)
            if (!seen.count(key))
                events.push_back({fnevTableModified, TABLE_ROW_DELETED, {}, KeyOf(*row), {}});
        return events;
    }

    // Brings the table up to date after a change of its book; answers its events.
    std::vector<Event> Apply(const Changes& changes) {
        // Runs under StateLock, which Publish holds, and sends nothing itself. The view is up to
        // date on return even when no connection asks for the events.
        std::vector<Event> events;
        const Book* book = source_->OwningBook();
        bool mine = book && book == changes.book;
        // Tables without an owning book list the books themselves, so they answer to hierarchy
        // changes and take no part in the row changes of a book.
        if (changes.hierarchy && !book) {
            Rebuild();
            return {Changed()};
        }
        if (!mine) return events;
        // This comes before the row changes because Rebuild already takes them in; following them
        // as well would apply them twice.
        if (changes.columns) {
            Rebuild();
            return {Changed()};
        }
        // A member table cannot use the contents rows of the change, since its rows are
        // memberships, so it compares old and new. It does so only if its group is among those
        // touched.
        if (source_->Group()) {
            if (changes.groups.count(source_->Group())) events = Refresh();
        } else {
            for (const auto& [before, after] : changes.rows)
                if (auto e = Follow(before, after)) events.push_back(std::move(*e));
        }
        // Only the notice is shortened here; the view has already taken in every change.
        if (events.size() > kMostRowEvents) return {Changed()};
        return events;
    }

    // IMAPITable

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
        if (error) *error = nullptr;
        return S_OK;
    }

    STDMETHODIMP Advise(ULONG mask, LPMAPIADVISESINK sink, ULONG* connection) override {
        // The methods that create a Call begin this way: a fault set for the call is answered at
        // once, before the arguments or the book are looked at and before any state changes.
        Call call("IMAPITable", Number(), "Advise", Hex(mask), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!source_->Live() || Quirk("advise-unsupported")) return call.Done(MAPI_E_NO_SUPPORT);
        // A mask with fnevExtended alone is refused, as the table-modified bit is required.
        if (!sink || !connection || !(mask & fnevTableModified))
            return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        // This reference belongs to the connection and is released by DropConnection. Numbers
        // start at 1 and are not reused after Unadvise, so an old number cannot hit a newer
        // connection.
        sink->AddRef();
        connections_.push_back({++nextConnection_, NewConnectionSerial(), mask, sink});
        Counters().adviseConnections++;
        *connection = nextConnection_;
        return call.Done(S_OK);
    }

    STDMETHODIMP Unadvise(ULONG connection) override {
        Call call("IMAPITable", Number(), "Unadvise", std::to_string(connection), Scopes());
        if (call.Faulted()) return *call.Faulted();
        // A deleted book is no obstacle here, unlike in most calls, so clients can still end their
        // connections and free their sinks.
        Guard guard(StateLock());
        for (auto it = connections_.begin(); it != connections_.end(); ++it)
            if (it->number == connection) {
                // The connection must be dropped before it is erased, because its serial and sink
                // are read from the element.
                DropConnection(*it);
                connections_.erase(it);
                return call.Done(S_OK);
            }
        return call.Done(MAPI_E_NOT_FOUND);
    }

    STDMETHODIMP GetStatus(ULONG* status, ULONG* type) override {
        // Sorting, restricting and loading finish inside the calls that ask for them, so the
        // status is complete at any time.
        if (!status || !type) return MAPI_E_INVALID_PARAMETER;
        *status = TBLSTAT_COMPLETE;
        *type = source_->Live() ? TBLTYPE_DYNAMIC : TBLTYPE_SNAPSHOT;
        return S_OK;
    }

    STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG flags) override {
        Call call("IMAPITable", Number(), "SetColumns", DescribeTags(tags) + "," + Hex(flags),
                  Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!tags) return call.Done(MAPI_E_INVALID_PARAMETER);
        {
            // The block ends the lock before DoneEvent, which may run sinks through Send.
            Guard guard(StateLock());
            columns_.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        }
        DoneEvent(TABLE_SETCOL_DONE);
        return call.Done(S_OK);
    }

    STDMETHODIMP QueryColumns(ULONG flags, LPSPropTagArray* out) override {
        Call call("IMAPITable", Number(), "QueryColumns", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        // TBL_ALL_COLUMNS asks for everything the source could show, not for the set chosen with
        // SetColumns.
        std::vector<ULONG> tags = flags & TBL_ALL_COLUMNS ? source_->AllColumns() : columns_;
        auto array = static_cast<SPropTagArray*>(AllocRoot(CbNewSPropTagArray(tags.size())));
        if (!array) return call.Done(MAPI_E_NOT_ENOUGH_MEMORY);
        array->cValues = ULONG(tags.size());
        std::copy(tags.begin(), tags.end(), array->aulPropTag);
        *out = array;
        return call.Done(S_OK);
    }

    STDMETHODIMP GetRowCount(ULONG flags, ULONG* count) override {
        Call call("IMAPITable", Number(), "GetRowCount", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!count) return call.Done(MAPI_E_INVALID_PARAMETER);
        InCallDelivery delivery(this);
        Guard guard(StateLock());
        // The platform's count may be approximate: the quirk makes it fall short.
        *count = ULONG(view_.Size());
        // The subtraction is capped at the count itself, since an unsigned count would wrap: a
        // drift of 5 makes 10 rows read as 5 and 3 rows as 0.
        if (auto drift = Quirk("rowcount-drift"))
            *count -= std::min<ULONG>(*count, std::strtoul(drift->c_str(), nullptr, 0));
        return call.Done(S_OK);
    }

    STDMETHODIMP SeekRow(BOOKMARK origin, LONG count, LONG* sought) override {
        Call call("IMAPITable", Number(), "SeekRow",
                  std::to_string(origin) + "," + std::to_string(count), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        InCallDelivery delivery(this);
        Guard guard(StateLock());
        bool moved = false;
        LONG start = 0;
        if (HRESULT hr = OriginPosition(origin, start, moved); FAILED(hr)) return call.Done(hr);
        LONG n = LONG(view_.Size());
        // The sum is made in 64 bits so that extreme counts cannot overflow, then clamped to the
        // view. From row 8 of 10, a count of 5 ends at 10 and reports 2 rows sought; a count of
        // -20 ends at 0 and reports -8.
        LONG target = LONG(std::clamp<LONGLONG>(LONGLONG(start) + count, 0, n));
        cursor_ = size_t(target);
        if (sought) *sought = target - start;
        return call.Done(moved ? MAPI_W_POSITION_CHANGED : S_OK);
    }

    STDMETHODIMP SeekRowApprox(ULONG numerator, ULONG denominator) override {
        Call call("IMAPITable", Number(), "SeekRowApprox",
                  std::to_string(numerator) + "/" + std::to_string(denominator), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!denominator) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        ULONGLONG n = view_.Size();
        // The product needs 64 bits. Half of 9 rows rounds down to row 4, and a fraction above one
        // ends behind the last row.
        cursor_ = size_t(std::min<ULONGLONG>(n * numerator / denominator, n));
        return call.Done(S_OK);
    }

    STDMETHODIMP QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override {
        Call call("IMAPITable", Number(), "QueryPosition", "", Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!row || !numerator || !denominator) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        *row = *numerator = ULONG(cursor_);
        // An empty table is at 0 of 1: a denominator is never 0.
        *denominator = std::max<ULONG>(ULONG(view_.Size()), 1);
        return call.Done(S_OK);
    }

    STDMETHODIMP FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override {
        Call call("IMAPITable", Number(), "FindRow",
                  DescribeRestriction(restriction) + "," + std::to_string(origin) + "," +
                      Hex(flags),
                  Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        Restriction compiled;
        if (HRESULT hr = CompileRestriction(restriction, compiled); FAILED(hr))
            return call.Done(hr);
        // A quirk value that begins with "no-support" answers MAPI_E_NO_SUPPORT; any other value
        // answers MAPI_E_TOO_COMPLEX.
        if (auto eq = Quirk("findrow-eq"); eq && RefusesEqual(compiled, *eq))
            return call.Done(eq->rfind("no-support", 0) == 0 ? MAPI_E_NO_SUPPORT
                                                             : MAPI_E_TOO_COMPLEX);
        Guard guard(StateLock());
        bool moved = false;
        LONG start = 0;
        if (HRESULT hr = OriginPosition(origin, start, moved); FAILED(hr)) return call.Done(hr);
        LONG n = LONG(view_.Size());
        bool backward = flags & DIR_BACKWARD;
        // The binary search works forward only. No value means that it does not apply and the rows
        // are tried one by one; a value of `n` means that it applied and found nothing.
        std::optional<LONG> hit = backward ? std::nullopt : BoundSearch(compiled, start);
        if (hit && *hit >= n) return call.Done(MAPI_E_NOT_FOUND);
        // Forward from the origin row, backward from the row before it.
        for (LONG i = backward ? std::min(start, n) - 1 : start;
             !hit && (backward ? i >= 0 : i < n); i += backward ? -1 : 1)
            if (Matches(compiled, *view_.At(size_t(i)))) hit = i;
        // A failed search returns before the cursor is touched, so the client keeps its place.
        if (!hit) return call.Done(MAPI_E_NOT_FOUND);
        cursor_ = size_t(*hit + (Quirk("findrow-past-hit") ? 1 : 0));
        return call.Done(S_OK);
    }

    STDMETHODIMP Restrict(LPSRestriction restriction, ULONG flags) override {
        Call call("IMAPITable", Number(), "Restrict",
                  DescribeRestriction(restriction) + "," + Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if ((flags & TBL_BATCH) && Quirk("restrict-batch-unsupported"))
            return call.Done(MAPI_E_NO_SUPPORT);
        std::unique_ptr<Restriction> compiled;
        // A null restriction leaves `compiled` null, which lifts the current one. Compiling into a
        // local first means that a refused restriction leaves the old one in force.
        if (restriction) {
            compiled = std::make_unique<Restriction>();
            if (HRESULT hr = CompileRestriction(restriction, *compiled); FAILED(hr))
                return call.Done(hr);
            if (auto refused = Quirk("restrict-unsupported"); refused && Names(*compiled, *refused))
                return call.Done(MAPI_E_TOO_COMPLEX);
        }
        {
            Guard guard(StateLock());
            // The rows now have other positions, so the cursor goes back to the start and old
            // bookmarks are refused until freed.
            restriction_ = std::move(compiled);
            Rebuild();
            cursor_ = 0;
            InvalidateBookmarks();
        }
        DoneEvent(TABLE_RESTRICT_DONE);
        return call.Done(S_OK);
    }

    STDMETHODIMP CreateBookmark(BOOKMARK* bookmark) override {
        Call call("IMAPITable", Number(), "CreateBookmark", "", Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!bookmark) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        *bookmark = ++nextBookmark_;
        // A bookmark holds the row rather than its position, so it still finds the row after
        // others come and go. With the cursor behind the last row it holds null and keeps meaning
        // the end.
        bookmarks_[*bookmark] = {cursor_ < view_.Size() ? view_.At(cursor_) : nullptr, true};
        Counters().liveBookmarks++;
        return call.Done(S_OK);
    }

    STDMETHODIMP FreeBookmark(BOOKMARK bookmark) override {
        Call call("IMAPITable", Number(), "FreeBookmark", std::to_string(bookmark), Scopes());
        if (call.Faulted()) return *call.Faulted();
        // The three predefined bookmarks are not in the map; freeing them succeeds and changes
        // nothing.
        if (bookmark <= BOOKMARK_END) return call.Done(S_OK);
        Guard guard(StateLock());
        // A bookmark made invalid by a sort is still in the map and can be freed. The counter
        // drops only when something was really erased.
        if (!bookmarks_.erase(bookmark)) return call.Done(MAPI_E_INVALID_BOOKMARK);
        Counters().liveBookmarks--;
        return call.Done(S_OK);
    }

    STDMETHODIMP SortTable(LPSSortOrderSet order, ULONG flags) override {
        Call call("IMAPITable", Number(), "SortTable", DescribeSort(order) + "," + Hex(flags),
                  Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (Quirk("sort-unsupported")) return call.Done(MAPI_E_NO_SUPPORT);
        if (Quirk("sort-fails")) return call.Done(MAPI_E_CALL_FAILED);
        if (!order) return call.Done(MAPI_E_INVALID_PARAMETER);
        // Grouped rows are not offered, so a sort order with categories is refused before the
        // current sort is touched.
        if (order->cCategories || order->cExpanded) return call.Done(MAPI_E_TOO_COMPLEX);
        {
            Guard guard(StateLock());
            sort_.assign(order->aSort, order->aSort + order->cSorts);
            Rebuild();
            cursor_ = 0;
            InvalidateBookmarks();
        }
        DoneEvent(TABLE_SORT_DONE);
        return call.Done(S_OK);
    }

    STDMETHODIMP QuerySortOrder(LPSSortOrderSet* out) override {
        Call call("IMAPITable", Number(), "QuerySortOrder", "", Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        // Until SortTable is called, this gives the source's default sort, which the constructor
        // stored.
        auto set = static_cast<SSortOrderSet*>(AllocRoot(CbNewSSortOrderSet(sort_.size())));
        if (!set) return call.Done(MAPI_E_NOT_ENOUGH_MEMORY);
        set->cSorts = ULONG(sort_.size());
        std::copy(sort_.begin(), sort_.end(), set->aSort);
        *out = set;
        return call.Done(S_OK);
    }

    STDMETHODIMP QueryRows(LONG count, ULONG flags, LPSRowSet* out) override {
        Call call("IMAPITable", Number(), "QueryRows", std::to_string(count) + "," + Hex(flags),
                  Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!out || count == 0) return call.Done(MAPI_E_INVALID_PARAMETER);
        InCallDelivery delivery(this);
        Guard guard(StateLock());
        // A negative count moves back that many rows first, then reads forward up to where the
        // cursor stood.
        size_t first = cursor_, n = 0;
        if (count > 0) {
            // The cursor never exceeds the view's size, so the difference cannot wrap; at the end
            // it is 0 and the call answers with no rows.
            n = std::min(size_t(count), view_.Size() - cursor_);
        } else {
            // Widening before the negation matters for the lowest LONG, whose positive value does
            // not fit in a LONG. With the cursor at 5, a count of -3 gives `first` 2 and `n` 3.
            n = std::min<size_t>(size_t(-LONGLONG(count)), cursor_);
            first = cursor_ - n;
        }
        // The cap shortens the answer from its far end, as `first` stays. The cursor then stops
        // behind the last row given, so a client that keeps reading misses none.
        if (auto cap = Quirk("queryrows-cap"))
            n = std::min<size_t>(n, std::strtoul(cap->c_str(), nullptr, 0));
        std::vector<RowPtr> rows = view_.Slice(first, n);
        auto set = static_cast<SRowSet*>(AllocRoot(CbNewSRowSet(n)));
        if (!set) return call.Done(MAPI_E_NOT_ENOUGH_MEMORY);
        for (size_t i = 0; i < n; ++i) {
            std::vector<Prop> values = RowInColumns(*rows[i]);
            set->aRow[i].lpProps = PackProps(values);
            if (!set->aRow[i].lpProps) {
                FreeProws(set);
                return call.Done(MAPI_E_NOT_ENOUGH_MEMORY);
            }
            set->aRow[i].cValues = ULONG(values.size());
            // The count grows with each row filled, so FreeProws after a later failure sees the
            // filled rows and no others.
            set->cRows = ULONG(i + 1);
        }
        // The cursor moves only once all rows are packed, so a failed call can be repeated.
        // Continuing the case of cursor 5 and count -3, it ends at 5 again, or at 2 with
        // TBL_NOADVANCE.
        cursor_ = flags & TBL_NOADVANCE ? first : first + n;
        *out = set;
        return call.Done(S_OK);
    }

    STDMETHODIMP Abort() override { return S_OK; }

    // SortTable refuses categories, so there are no headings here to expand or collapse.
    MAPISTUB_UNSUPPORTED("IMAPITable", ExpandRow, ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*)
    MAPISTUB_UNSUPPORTED("IMAPITable", CollapseRow, ULONG, LPBYTE, ULONG, ULONG*)
    MAPISTUB_UNSUPPORTED("IMAPITable", GetCollapseState, ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*)
    MAPISTUB_UNSUPPORTED("IMAPITable", SetCollapseState, ULONG, ULONG, LPBYTE, BOOKMARK*)

    STDMETHODIMP WaitForCompletion(ULONG, ULONG, ULONG* status) override {
        if (status) *status = TBLSTAT_COMPLETE;
        return S_OK;
    }

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IMAPITable; }

private:
    struct Bookmark {
        RowPtr row; // null: the end
        // False after a sort or a restriction. The bookmark then stays in the map only so that
        // FreeBookmark can still remove it.
        bool valid;
    };

    // Has no row and no keys: the client is told to read the table again.
    static Event Changed() { return {fnevTableModified, TABLE_CHANGED, {}, {}, {}}; }

    // The tables of a deleted book answer nothing more.
    bool Gone() const {
        const Book* book = source_->OwningBook();
        return book && book->deleted;
    }

    // Only member rows can be equal; rows of any other type count as changed. Comparing the entry
    // pointers is enough because a committed entry is replaced, not altered, when it changes.
    static bool Same(const Row& a, const Row& b) {
        auto ma = dynamic_cast<const MemberRow*>(&a), mb = dynamic_cast<const MemberRow*>(&b);
        if (!ma || !mb) return false;
        return ma->entry == mb->entry &&
               ma->membership.recipientKind == mb->membership.recipientKind;
    }

    // The book's own quirks first, then those set for the table's scopes.
    std::optional<std::string> Quirk(const std::string& name) const {
        const Book* b = source_->OwningBook();
        if (auto own = b ? b->Quirk(name) : std::nullopt) return own;
        return ScopedQuirk(name, Scopes());
    }

    // By default sorting, restricting and setting columns are synchronous and say nothing.
    void DoneEvent(ULONG code) {
        // Send may run sinks, so the callers leave their StateLock block before they come here.
        if (Quirk("done-events")) Send({Event{fnevTableModified, code, {}, {}, {}}});
    }

    // Goes depth first and stops at the first hit. It looks at children whatever the node's type,
    // so a property test nested under others is found as well.
    template <class Pred> static bool AnyNode(const Restriction& r, Pred pred) {
        if (pred(r)) return true;
        for (const Restriction& child : r.children)
            if (AnyNode(child, pred)) return true;
        return false;
    }

    // The quirk's value is the answer, optionally followed by "/" and the tags whose equality
    // is refused (without them, every equality).
    static bool RefusesEqual(const Restriction& r, const std::string& value) {
        // A value of "no-support" without a slash leaves the tag list empty and refuses every
        // equality. Listed tags must be written the way Hex writes them.
        const size_t slash = value.find('/');
        const std::string tags = slash == std::string::npos ? "" : value.substr(slash + 1);
        return AnyNode(r, [&](const Restriction& n) {
            return n.type == RES_PROPERTY && n.relop == RELOP_EQ &&
                   (tags.empty() || tags.find(Hex(n.tag)) != std::string::npos);
        });
    }

    // Whether the restriction names one of the tags listed ("" lists every tag).
    static bool Names(const Restriction& r, const std::string& tags) {
        if (tags.empty()) return true;
        // Nodes that carry no tag have 0 there and are passed over; only their children can match.
        return AnyNode(r, [&](const Restriction& n) {
            return n.tag && tags.find(Hex(n.tag)) != std::string::npos;
        });
    }

    // Undoes what Advise did for the connection: its serial, its sink reference and its place in
    // the counter. Both callers hold StateLock, and the element itself is left for them to remove.
    void DropConnection(Connection& c) {
        DiscardConnection(c.serial);
        c.sink->Release();
        Counters().adviseConnections--;
    }

    // A sort or a restriction leaves every bookmark unusable until it is freed.
    void InvalidateBookmarks() {
        for (auto& [number, mark] : bookmarks_) mark.valid = false;
    }

    // The row an origin names; a bookmark whose row is gone names the row that followed it,
    // and `moved` says so.
    HRESULT OriginPosition(BOOKMARK origin, LONG& position, bool& moved) const {
        moved = false;
        switch (origin) {
        case BOOKMARK_BEGINNING:
            position = 0;
            return S_OK;
        case BOOKMARK_CURRENT:
            position = LONG(cursor_);
            return S_OK;
        case BOOKMARK_END:
            position = LONG(view_.Size());
            return S_OK;
        default:
            break;
        }
        // An unknown bookmark and one made invalid by a sort or restriction give the same error,
        // and `position` is left as it was.
        auto it = bookmarks_.find(origin);
        if (it == bookmarks_.end() || !it->second.valid) return MAPI_E_INVALID_BOOKMARK;
        const RowPtr& row = it->second.row;
        if (!row) {
            position = LONG(view_.Size());
            return S_OK;
        }
        // The bookmark's row may have been replaced by a newer object since, so the current one is
        // looked up by key before the view is searched.
        RowPtr now = source_->Current(row->key);
        size_t at = now ? view_.Find(now, order_) : view_.Size();
        // The row counts as gone when the source no longer has it or when a change made the
        // restriction hide it. The old row then still tells where it would stand: with B gone from
        // A, B, D its rank is 1, which is now D.
        moved = at == view_.Size();
        position = LONG(moved ? view_.Rank(*row, order_) : at);
        return S_OK;
    }

    // The rows under the restriction in sort order; a table that keeps its source's order
    // shares its source's tree, so that a new table of a big book costs nothing.
    void Rebuild() {
        // `order_` must match `sort_` whenever the view is searched, so it is renewed here along
        // with the view.
        order_ = OrderOf(sort_);
        bool sameOrder = SameSort(sort_, source_->DefaultSort());
        if (!restriction_ && sameOrder) {
            // Sharing works because Insert and Erase answer a new tree, which Follow assigns to
            // this table's view alone.
            view_ = source_->Rows();
        } else {
            std::vector<RowPtr> rows = source_->Rows().All();
            if (restriction_)
                std::erase_if(rows,
                              [&](const RowPtr& row) { return !Matches(*restriction_, *row); });
            // The source's rows come in its default order and filtering keeps that order, so
            // sorting is needed only for a different one.
            if (!sameOrder) SortRows(rows, sort_);
            view_ = RowTree::FromSorted(rows);
        }
        // Keeps the cursor within the view after it shrinks; QueryRows subtracts it from the size
        // and relies on this.
        cursor_ = std::min(cursor_, view_.Size());
    }

    // The first row at or after `start` that satisfies a lower bound on the first sort key:
    // in such a view the rows that satisfy it follow all those that do not. Equality is the
    // first row at or after its value, when that row equals it (the order compares as
    // equality does).
    std::optional<LONG> BoundSearch(const Restriction& r, LONG start) const {
        bool bound = r.type == RES_PROPERTY &&
                     (r.relop == RELOP_GE || r.relop == RELOP_GT || r.relop == RELOP_EQ) &&
                     !sort_.empty() && sort_[0].ulOrder == TABLE_SORT_ASCEND &&
                     PROP_ID(sort_[0].ulPropTag) == PROP_ID(r.tag) &&
                     PROP_TYPE(sort_[0].ulPropTag) == PROP_TYPE(r.tag);
        // No value sends FindRow to its row-by-row search. A descending sort, another property or
        // type, or relations such as less-than all end up there.
        if (!bound) return std::nullopt;
        Restriction atLeast = r;
        if (r.relop == RELOP_EQ) atLeast.relop = RELOP_GE;
        // Starting at the origin keeps earlier matches out of the answer. For values 1, 3, 3, 5
        // and equality with 3 from row 0, the middles 2, 1 and 0 are tried and the answer is row
        // 1, the first 3.
        size_t low = size_t(start), high = view_.Size();
        while (low < high) {
            size_t middle = low + (high - low) / 2;
            if (Matches(atLeast, *view_.At(middle)))
                high = middle;
            else
                low = middle + 1;
        }
        // The bound was found but the value itself is absent. Equality with 4 in 1, 3, 3, 5 stops
        // at the 5, and the view's size is answered, which FindRow takes as not found.
        if (r.relop == RELOP_EQ && low < view_.Size() && !Matches(r, *view_.At(low)))
            return LONG(view_.Size());
        return LONG(low);
    }

    // Called for the Call's text before the arguments are checked, so it has to cope with null.
    static std::string DescribeTags(const SPropTagArray* tags) {
        if (!tags) return "null";
        std::string text = "[";
        for (ULONG i = 0; i < tags->cValues; ++i) text += (i ? " " : "") + Hex(tags->aulPropTag[i]);
        return text + "]";
    }

    // Must accept null for the same reason as DescribeTags. Any order other than descending is
    // written as ascending.
    static std::string DescribeSort(const SSortOrderSet* order) {
        if (!order) return "null";
        std::string text = "[";
        for (ULONG i = 0; i < order->cSorts; ++i)
            text += (i ? " " : "") + Hex(order->aSort[i].ulPropTag) +
                    (order->aSort[i].ulOrder == TABLE_SORT_DESCEND ? " desc" : " asc");
        return text + "]";
    }

    // Keeps the store alive as long as the table. It is declared before the source, so the source
    // is destroyed first, while the store still exists.
    std::shared_ptr<Store> keep_;
    std::unique_ptr<RowSource> source_;
    std::vector<ULONG> columns_;
    std::vector<SSortOrder> sort_;
    RowOrder order_;
    std::unique_ptr<Restriction> restriction_;
    // The rows that pass `restriction_`, in the order of `order_`.
    RowTree view_;
    // Index of the next row to read, from 0 to the view's size; the size itself means behind the
    // last row.
    size_t cursor_ = 0;
    std::map<BOOKMARK, Bookmark> bookmarks_;
    // Counting on from the last predefined bookmark keeps new numbers apart from the three that
    // OriginPosition treats specially.
    BOOKMARK nextBookmark_ = BOOKMARK_END;
    std::vector<Connection> connections_;
    ULONG nextConnection_ = 0;
};

// An empty scope takes in every table; otherwise one of the table's scope strings must match
// exactly.
bool InScope(const Table& table, const std::string& scope) {
    if (scope.empty()) return true;
    for (const std::string& s : table.Scopes())
        if (s == scope) return true;
    return false;
}

// The tables of the scope, each with a reference held for the caller.
std::vector<Table*> TablesIn(const std::string& scope) {
    Guard guard(StateLock());
    std::vector<Table*> out;
    for (Table* t : LiveTables())
        if (InScope(*t, scope)) {
            // The reference keeps the table alive after the lock is released, while the caller
            // sends events that may make a client let go of it.
            t->AddRef();
            out.push_back(t);
        }
    return out;
}

} // namespace

IMAPITable* NewTable(std::shared_ptr<Store> keep, std::unique_ptr<RowSource> source) {
    return new Table(std::move(keep), std::move(source));
}

void Publish(const Changes& changes) {
    if (changes.Empty()) return;
    std::vector<std::pair<Table*, std::vector<Event>>> work;
    {
        // All tables are brought up to date under one lock before any sink hears of the change, so
        // a sink that reads another table does not find it behind.
        Guard guard(StateLock());
        for (Table* t : LiveTables()) {
            std::vector<Event> events = t->Apply(changes);
            if (events.empty()) continue;
            t->AddRef();
            work.push_back({t, std::move(events)});
        }
    }
    for (auto& [table, events] : work) {
        // Sent without the lock, using the reference taken above. That reference may be the last
        // one by the time it is released.
        table->Send(events);
        table->Release();
    }
}

// Only tells the sinks; no table changes. Without a row of that name the event goes out with
// neither key nor row, and MAPI_E_NOT_FOUND means only that the scope has no table. With
// `emptyRow`, a found row gives its key but no values.
HRESULT FireTableEvent(const std::string& scope, ULONG event, const std::string& entry,
                       bool emptyRow) {
    std::vector<Table*> tables = TablesIn(scope);
    for (Table* t : tables) {
        Event e{fnevTableModified, event, {}, {}, {}};
        {
            // The lock covers the reading of the view and the columns and ends before Send.
            Guard guard(StateLock());
            if (RowPtr row = t->RowNamed(entry)) {
                e.instanceKey = KeyOf(*row);
                if (!emptyRow) e.row = t->RowInColumns(*row);
            }
        }
        t->Send({e});
        t->Release();
    }
    return tables.empty() ? MAPI_E_NOT_FOUND : S_OK;
}

HRESULT FireExtendedEvent(const std::string& scope, ULONG code) {
    std::vector<Table*> tables = TablesIn(scope);
    // Only contents tables are sent the event, so a scope that holds none, such as one of member
    // tables, answers MAPI_E_NOT_FOUND. S_OK does not mean that a connection asked for extended
    // events.
    bool sent = false;
    for (Table* t : tables) {
        if (std::string(t->Source().Kind()) == "contents") {
            t->Send({Event{fnevExtended, code, {}, {}, {}}});
            sent = true;
        }
        t->Release();
    }
    return sent ? S_OK : MAPI_E_NOT_FOUND;
}

} // namespace mapistub

MAPISTUB_API HRESULT WINAPI MapiStubFireTableEvent(LPCSTR scope, ULONG event, LPCSTR entry,
                                                   ULONG flags) {
    // A null scope addresses every table. Bit 0 of the flags asks for an event without row values;
    // the other bits are ignored.
    return mapistub::FireTableEvent(scope ? scope : "", event, entry ? entry : "", flags & 1);
}

MAPISTUB_API HRESULT WINAPI MapiStubFireExtended(LPCSTR scope, ULONG code) {
    return mapistub::FireExtendedEvent(scope ? scope : "", code);
}
