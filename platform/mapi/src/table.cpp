#include "table.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "alloc.h"
#include "sinks.h"

namespace mapistub {

const Prop* Row::Find(ULONG propId) const {
    for (const Prop& p : props)
        if (p.Id() == propId) return &p;
    return nullptr;
}

std::string InstanceKey(ULONG first, ULONG second) {
    std::string key(8, '\0');
    std::memcpy(key.data(), &first, 4);
    std::memcpy(key.data() + 4, &second, 4);
    return key;
}

std::vector<ULONG> RowSource::AllColumns() const {
    std::vector<ULONG> columns = DefaultColumns();
    std::vector<ULONG> stored;
    for (const RowPtr& row : Rows())
        for (const Prop& p : row->props) stored.push_back(p.tag);
    std::sort(stored.begin(), stored.end());
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    for (ULONG tag : stored)
        if (std::find(columns.begin(), columns.end(), tag) == columns.end() &&
            PROP_TYPE(tag) != PT_ERROR)
            columns.push_back(tag);
    return columns;
}

Prop ColumnValue(const Row& row, ULONG tag) {
    const Prop* p = row.Find(PROP_ID(tag));
    if (p && (PROP_TYPE(tag) == PT_UNSPECIFIED || p->tag == tag)) return *p;
    return ErrorProp(PROP_ID(tag), MAPI_E_NOT_FOUND);
}

// ---- restrictions ------------------------------------------------------------------------

HRESULT CompileRestriction(const SRestriction* source, Restriction& out) {
    if (!source) return MAPI_E_INVALID_PARAMETER;
    out.type = source->rt;
    switch (source->rt) {
    case RES_AND:
    case RES_OR: {
        const SAndRestriction& list = source->res.resAnd;
        if (list.cRes && !list.lpRes) return MAPI_E_INVALID_PARAMETER;
        for (ULONG i = 0; i < list.cRes; ++i) {
            out.children.emplace_back();
            if (HRESULT hr = CompileRestriction(&list.lpRes[i], out.children.back()); FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    case RES_NOT:
        out.children.emplace_back();
        return CompileRestriction(source->res.resNot.lpRes, out.children.back());
    case RES_PROPERTY: {
        const SPropertyRestriction& r = source->res.resProperty;
        if (!r.lpProp || r.relop > RELOP_RE) return MAPI_E_INVALID_PARAMETER;
        out.relop = r.relop;
        out.tag = r.ulPropTag;
        out.value = ToProp(*r.lpProp);
        if (r.relop == RELOP_RE) {
            Prop text = out.value;
            if (!Coerce(text, PT_STRING8)) return MAPI_E_TOO_COMPLEX;
            try {
                out.pattern = std::make_shared<std::regex>(text.bytes, std::regex::ECMAScript |
                                                                           std::regex::icase);
            } catch (const std::regex_error&) {
                return MAPI_E_TOO_COMPLEX;
            }
        }
        return S_OK;
    }
    case RES_EXIST:
        out.tag = source->res.resExist.ulPropTag;
        return S_OK;
    case RES_CONTENT: {
        const SContentRestriction& r = source->res.resContent;
        if (!r.lpProp) return MAPI_E_INVALID_PARAMETER;
        out.tag = r.ulPropTag;
        out.fuzzy = r.ulFuzzyLevel;
        out.value = ToProp(*r.lpProp);
        return S_OK;
    }
    default:
        return MAPI_E_TOO_COMPLEX;
    }
}

static bool RelopHolds(ULONG relop, int c) {
    switch (relop) {
    case RELOP_LT:
        return c < 0;
    case RELOP_LE:
        return c <= 0;
    case RELOP_GT:
        return c > 0;
    case RELOP_GE:
        return c >= 0;
    case RELOP_EQ:
        return c == 0;
    case RELOP_NE:
        return c != 0;
    default:
        return false;
    }
}

// Case-blind search of a text, by the locale's rules.
static bool ContentHolds(const std::string& text, const std::string& what, ULONG fuzzy) {
    bool ignoreCase = (fuzzy & FL_IGNORECASE) != 0;
    auto equal = [&](size_t at, size_t n) {
        return CompareStringA(LOCALE_USER_DEFAULT, ignoreCase ? NORM_IGNORECASE : 0,
                              text.data() + at, int(n), what.data(),
                              int(what.size())) == CSTR_EQUAL;
    };
    switch (fuzzy & 0xFFFF) {
    case FL_FULLSTRING:
        return equal(0, text.size());
    case FL_PREFIX:
        return text.size() >= what.size() && equal(0, what.size());
    default:
        for (size_t at = 0; at + what.size() <= text.size(); ++at)
            if (equal(at, what.size())) return true;
        return false;
    }
}

bool Matches(const Restriction& r, const Row& row) {
    switch (r.type) {
    case RES_AND:
        for (const Restriction& child : r.children)
            if (!Matches(child, row)) return false;
        return true;
    case RES_OR:
        for (const Restriction& child : r.children)
            if (Matches(child, row)) return true;
        return false;
    case RES_NOT:
        return !Matches(r.children[0], row);
    case RES_EXIST:
        return row.Find(PROP_ID(r.tag)) != nullptr;
    default:
        break;
    }
    const Prop* have = row.Find(PROP_ID(r.tag));
    if (!have || have->Type() == PT_ERROR) return false;
    Prop want = r.value;
    if (!Coerce(want, have->Type())) return false;
    if (r.type == RES_CONTENT) {
        Prop text = *have, pattern = want;
        return Coerce(text, PT_STRING8) && Coerce(pattern, PT_STRING8) &&
               ContentHolds(text.bytes, pattern.bytes, r.fuzzy);
    }
    if (r.relop == RELOP_RE) {
        Prop text = *have;
        return Coerce(text, PT_STRING8) && std::regex_search(text.bytes, *r.pattern);
    }
    return RelopHolds(r.relop, CompareValues(*have, want));
}

std::string DescribeRestriction(const SRestriction* r) {
    static const char* relops[] = {"LT", "LE", "GT", "GE", "EQ", "NE", "RE"};
    if (!r) return "null";
    switch (r->rt) {
    case RES_AND:
    case RES_OR: {
        std::string text = r->rt == RES_AND ? "AND(" : "OR(";
        for (ULONG i = 0; i < r->res.resAnd.cRes && r->res.resAnd.lpRes; ++i)
            text += (i ? "," : "") + DescribeRestriction(&r->res.resAnd.lpRes[i]);
        return text + ")";
    }
    case RES_NOT:
        return "NOT(" + DescribeRestriction(r->res.resNot.lpRes) + ")";
    case RES_PROPERTY: {
        const SPropertyRestriction& p = r->res.resProperty;
        std::string value = "?";
        if (p.lpProp) {
            Prop v = ToProp(*p.lpProp);
            value = v.Type() == PT_STRING8 ? Quoted(v.bytes.c_str()) : std::to_string(v.num);
        }
        return std::string("PROP(") + (p.relop <= RELOP_RE ? relops[p.relop] : "?") + "," +
               Hex(p.ulPropTag) + "," + value + ")";
    }
    case RES_EXIST:
        return "EXIST(" + Hex(r->res.resExist.ulPropTag) + ")";
    case RES_CONTENT:
        return "CONTENT(" + Hex(r->res.resContent.ulPropTag) + ")";
    default:
        return "RES(" + std::to_string(r->rt) + ")";
    }
}

// ---- the table ---------------------------------------------------------------------------

namespace {

class Table;

std::vector<Table*>& LiveTables() {
    static std::vector<Table*> tables;
    return tables;
}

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
    std::string instanceKey;
    bool hasIndex = false;
};

// The sort order as text, the key of a shared view.
std::string SortSignature(const std::vector<SSortOrder>& sort) {
    std::string text;
    for (const SSortOrder& key : sort)
        text += Hex(key.ulPropTag) + (key.ulOrder == TABLE_SORT_DESCEND ? "d" : "a");
    return text;
}

int CompareRows(const Row& a, const Row& b, const std::vector<SSortOrder>& sort) {
    for (const SSortOrder& key : sort) {
        Prop va = ColumnValue(a, key.ulPropTag), vb = ColumnValue(b, key.ulPropTag);
        bool ha = va.Type() != PT_ERROR, hb = vb.Type() != PT_ERROR;
        int c = ha != hb ? (ha ? 1 : -1) : 0;
        if (ha && hb) {
            if (va.Type() != vb.Type() && !Coerce(vb, va.Type()))
                c = va.Type() < vb.Type() ? -1 : 1;
            else
                c = CompareValues(va, vb);
        }
        if (c) return key.ulOrder == TABLE_SORT_DESCEND ? -c : c;
    }
    // Equal keys keep the source's order, so that every sort is total.
    return a.order < b.order ? -1 : (a.order > b.order ? 1 : 0);
}

void SortRows(std::vector<RowPtr>& rows, const std::vector<SSortOrder>& sort) {
    if (!sort.empty())
        std::sort(rows.begin(), rows.end(),
                  [&](const RowPtr& a, const RowPtr& b) { return CompareRows(*a, *b, sort) < 0; });
}

std::shared_ptr<const TableView> MakeView(std::vector<RowPtr> rows) {
    auto view = std::make_shared<TableView>();
    view->rows = std::move(rows);
    for (size_t i = 0; i < view->rows.size(); ++i) view->positions[view->rows[i]->key] = i;
    return view;
}

// With the process-wide quirk deliver-in-calls, the calling thread's queued notifications arrive
// inside the call, as the platform's thread-bound sinks may deliver them; the object stays alive
// until the call ends, whatever the sinks release.
class InCallDelivery {
public:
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

class Table final : public ComObject<IMAPITable> {
public:
    Table(std::shared_ptr<Store> keep, std::unique_ptr<RowSource> source)
        : ComObject(ObjKind::kTable), keep_(std::move(keep)), source_(std::move(source)) {
        columns_ = source_->DefaultColumns();
        if (source_->SortByName()) sort_.push_back({PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND});
        Rebuild();
        Guard guard(StateLock());
        LiveTables().push_back(this);
    }

    ~Table() override {
        Guard guard(StateLock());
        auto& tables = LiveTables();
        tables.erase(std::find(tables.begin(), tables.end(), this));
        for (Connection& c : connections_) DropConnection(c);
        Counters().liveBookmarks -= ULONG(bookmarks_.size());
    }

    std::vector<std::string> Scopes() const {
        std::vector<std::string> out{std::string("table:") + source_->Kind()};
        if (const Book* b = source_->OwningBook())
            for (std::string& scope : b->Scopes()) out.push_back(std::move(scope));
        return out;
    }

    // Sends each connection the events its mask asks for, in one OnNotify.
    void Send(const std::vector<Event>& events) {
        std::vector<std::pair<Connection, IMAPIAdviseSink*>> targets;
        {
            Guard guard(StateLock());
            for (const Connection& c : connections_) {
                c.sink->AddRef();
                targets.push_back({c, c.sink});
            }
        }
        std::vector<SPropValue*> rows;
        std::vector<NOTIFICATION> notes(events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            NOTIFICATION& n = notes[i];
            std::memset(&n, 0, sizeof n);
            n.ulEventType = events[i].type;
            if (events[i].type == fnevExtended) {
                n.info.ext.ulEvent = events[i].code;
                continue;
            }
            TABLE_NOTIFICATION& t = n.info.tab;
            t.ulTableEvent = events[i].code;
            t.propPrior.ulPropTag = PR_NULL;
            if (events[i].hasIndex) {
                t.propIndex.ulPropTag = PR_INSTANCE_KEY;
                t.propIndex.Value.bin.cb = ULONG(events[i].instanceKey.size());
                t.propIndex.Value.bin.lpb =
                    reinterpret_cast<BYTE*>(const_cast<char*>(events[i].instanceKey.data()));
            }
            rows.push_back(PackProps(events[i].row));
            t.row.cValues = rows.back() ? ULONG(events[i].row.size()) : 0;
            t.row.lpProps = rows.back();
        }
        for (auto& [connection, sink] : targets) {
            std::vector<NOTIFICATION> asked;
            for (const NOTIFICATION& n : notes)
                if (n.ulEventType & connection.mask) asked.push_back(n);
            if (!asked.empty())
                DeliverThrough(connection.serial, sink, ULONG(asked.size()), asked.data());
            sink->Release();
        }
        for (SPropValue* row : rows) MAPIFreeBuffer(row);
    }

    std::vector<Prop> RowInColumns(const Row& row) const {
        std::vector<Prop> out;
        for (ULONG tag : columns_) out.push_back(ColumnValue(row, tag));
        return out;
    }

    const Row* RowNamed(const std::string& name) const {
        for (const RowPtr& row : Rows()) {
            const Prop* p = row->Find(PROP_ID(PR_DISPLAY_NAME_A));
            if (p && p->Type() == PT_STRING8 && p->bytes == name) return row.get();
        }
        return nullptr;
    }

    // IMAPITable

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
        if (error) *error = nullptr;
        return S_OK;
    }

    STDMETHODIMP Advise(ULONG mask, LPMAPIADVISESINK sink, ULONG* connection) override {
        Call call("IMAPITable", Number(), "Advise", Hex(mask), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!source_->Live() || Quirk("advise-unsupported")) return call.Done(MAPI_E_NO_SUPPORT);
        if (!sink || !connection || !(mask & fnevTableModified))
            return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        sink->AddRef();
        connections_.push_back({++nextConnection_, NewConnectionSerial(), mask, sink});
        Counters().adviseConnections++;
        *connection = nextConnection_;
        return call.Done(S_OK);
    }

    STDMETHODIMP Unadvise(ULONG connection) override {
        Call call("IMAPITable", Number(), "Unadvise", std::to_string(connection), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Guard guard(StateLock());
        for (auto it = connections_.begin(); it != connections_.end(); ++it)
            if (it->number == connection) {
                DropConnection(*it);
                connections_.erase(it);
                return call.Done(S_OK);
            }
        return call.Done(MAPI_E_NOT_FOUND);
    }

    STDMETHODIMP GetStatus(ULONG* status, ULONG* type) override {
        if (!status || !type) return MAPI_E_INVALID_PARAMETER;
        *status = TBLSTAT_COMPLETE;
        *type = source_->Live() ? TBLTYPE_DYNAMIC : TBLTYPE_SNAPSHOT;
        return S_OK;
    }

    STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG flags) override {
        Call call("IMAPITable", Number(), "SetColumns", DescribeTags(tags) + "," + Hex(flags),
                  Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!tags) return call.Done(MAPI_E_INVALID_PARAMETER);
        {
            Guard guard(StateLock());
            columns_.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        }
        DoneEvent(TABLE_SETCOL_DONE);
        return call.Done(S_OK);
    }

    STDMETHODIMP QueryColumns(ULONG flags, LPSPropTagArray* out) override {
        Call call("IMAPITable", Number(), "QueryColumns", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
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
        if (!count) return call.Done(MAPI_E_INVALID_PARAMETER);
        InCallDelivery delivery(this);
        Guard guard(StateLock());
        // The platform's count may be approximate: the quirk makes it fall short.
        *count = ULONG(Rows().size());
        if (auto drift = Quirk("rowcount-drift"))
            *count -= std::min<ULONG>(*count, std::strtoul(drift->c_str(), nullptr, 0));
        return call.Done(S_OK);
    }

    STDMETHODIMP SeekRow(BOOKMARK origin, LONG count, LONG* sought) override {
        Call call("IMAPITable", Number(), "SeekRow",
                  std::to_string(origin) + "," + std::to_string(count), Scopes());
        if (call.Faulted()) return *call.Faulted();
        InCallDelivery delivery(this);
        Guard guard(StateLock());
        bool moved = false;
        LONG start = 0;
        if (HRESULT hr = OriginPosition(origin, start, moved); FAILED(hr)) return call.Done(hr);
        LONG n = LONG(Rows().size());
        LONG target = std::clamp<LONGLONG>(LONGLONG(start) + count, 0, n);
        cursor_ = size_t(target);
        if (sought) *sought = target - start;
        return call.Done(moved ? MAPI_W_POSITION_CHANGED : S_OK);
    }

    STDMETHODIMP SeekRowApprox(ULONG numerator, ULONG denominator) override {
        Call call("IMAPITable", Number(), "SeekRowApprox",
                  std::to_string(numerator) + "/" + std::to_string(denominator), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!denominator) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        ULONGLONG n = Rows().size();
        cursor_ = size_t(std::min<ULONGLONG>(n * numerator / denominator, n));
        return call.Done(S_OK);
    }

    STDMETHODIMP QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override {
        Call call("IMAPITable", Number(), "QueryPosition", "", Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!row || !numerator || !denominator) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        *row = *numerator = ULONG(cursor_);
        // An empty table is at 0 of 1: a denominator is never 0.
        *denominator = std::max<ULONG>(ULONG(Rows().size()), 1);
        return call.Done(S_OK);
    }

    STDMETHODIMP FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override {
        Call call("IMAPITable", Number(), "FindRow",
                  DescribeRestriction(restriction) + "," + std::to_string(origin) + "," +
                      Hex(flags),
                  Scopes());
        if (call.Faulted()) return *call.Faulted();
        Restriction compiled;
        if (HRESULT hr = CompileRestriction(restriction, compiled); FAILED(hr))
            return call.Done(hr);
        if (auto eq = Quirk("findrow-eq"); eq && UsesEqual(compiled))
            return call.Done(*eq == "no-support" ? MAPI_E_NO_SUPPORT : MAPI_E_TOO_COMPLEX);
        Guard guard(StateLock());
        bool moved = false;
        LONG start = 0;
        if (HRESULT hr = OriginPosition(origin, start, moved); FAILED(hr)) return call.Done(hr);
        LONG n = LONG(Rows().size());
        bool backward = flags & DIR_BACKWARD;
        std::optional<LONG> hit = backward ? std::nullopt : BoundSearch(compiled, start);
        if (hit && *hit >= n) return call.Done(MAPI_E_NOT_FOUND);
        // Forward from the origin row, backward from the row before it.
        for (LONG i = backward ? std::min(start, n) - 1 : start;
             !hit && (backward ? i >= 0 : i < n); i += backward ? -1 : 1)
            if (Matches(compiled, *Rows()[i])) hit = i;
        if (!hit) return call.Done(MAPI_E_NOT_FOUND);
        cursor_ = size_t(*hit + (Quirk("findrow-past-hit") ? 1 : 0));
        return call.Done(S_OK);
    }

    STDMETHODIMP Restrict(LPSRestriction restriction, ULONG flags) override {
        Call call("IMAPITable", Number(), "Restrict",
                  DescribeRestriction(restriction) + "," + Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if ((flags & TBL_BATCH) && Quirk("restrict-batch-unsupported"))
            return call.Done(MAPI_E_NO_SUPPORT);
        std::unique_ptr<Restriction> compiled;
        if (restriction) {
            compiled = std::make_unique<Restriction>();
            if (HRESULT hr = CompileRestriction(restriction, *compiled); FAILED(hr))
                return call.Done(hr);
            if (auto refused = Quirk("restrict-unsupported"); refused && Names(*compiled, *refused))
                return call.Done(MAPI_E_TOO_COMPLEX);
        }
        {
            Guard guard(StateLock());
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
        if (!bookmark) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        *bookmark = ++nextBookmark_;
        bookmarks_[*bookmark] = {cursor_ < Rows().size() ? Rows()[cursor_] : nullptr, true};
        Counters().liveBookmarks++;
        return call.Done(S_OK);
    }

    STDMETHODIMP FreeBookmark(BOOKMARK bookmark) override {
        Call call("IMAPITable", Number(), "FreeBookmark", std::to_string(bookmark), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (bookmark <= BOOKMARK_END) return call.Done(S_OK);
        Guard guard(StateLock());
        if (!bookmarks_.erase(bookmark)) return call.Done(MAPI_E_INVALID_BOOKMARK);
        Counters().liveBookmarks--;
        return call.Done(S_OK);
    }

    STDMETHODIMP SortTable(LPSSortOrderSet order, ULONG flags) override {
        Call call("IMAPITable", Number(), "SortTable", DescribeSort(order) + "," + Hex(flags),
                  Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (Quirk("sort-unsupported")) return call.Done(MAPI_E_NO_SUPPORT);
        if (Quirk("sort-fails")) return call.Done(MAPI_E_CALL_FAILED);
        if (!order) return call.Done(MAPI_E_INVALID_PARAMETER);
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
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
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
        if (!out || count == 0) return call.Done(MAPI_E_INVALID_PARAMETER);
        InCallDelivery delivery(this);
        Guard guard(StateLock());
        // A negative count moves back that many rows first, then reads forward up to where the
        // cursor stood.
        size_t first = cursor_, n = 0;
        if (count > 0) {
            n = std::min(size_t(count), Rows().size() - cursor_);
        } else {
            n = std::min<size_t>(size_t(-LONGLONG(count)), cursor_);
            first = cursor_ - n;
        }
        if (auto cap = Quirk("queryrows-cap"))
            n = std::min<size_t>(n, std::strtoul(cap->c_str(), nullptr, 0));
        auto set = static_cast<SRowSet*>(AllocRoot(CbNewSRowSet(n)));
        if (!set) return call.Done(MAPI_E_NOT_ENOUGH_MEMORY);
        for (size_t i = 0; i < n; ++i) {
            std::vector<Prop> values = RowInColumns(*Rows()[first + i]);
            set->aRow[i].lpProps = PackProps(values);
            if (!set->aRow[i].lpProps) {
                FreeProws(set);
                return call.Done(MAPI_E_NOT_ENOUGH_MEMORY);
            }
            set->aRow[i].cValues = ULONG(values.size());
            set->cRows = ULONG(i + 1);
        }
        cursor_ = flags & TBL_NOADVANCE ? first : first + n;
        *out = set;
        return call.Done(S_OK);
    }

    STDMETHODIMP Abort() override { return S_OK; }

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
    // The book's own quirks first, then those set for the table's scopes.
    std::optional<std::string> Quirk(const std::string& name) const {
        const Book* b = source_->OwningBook();
        if (auto own = b ? b->Quirk(name) : std::nullopt) return own;
        return ScopedQuirk(name, Scopes());
    }

    // By default sorting, restricting and setting columns are synchronous and say nothing.
    void DoneEvent(ULONG code) {
        if (Quirk("done-events")) Send({Event{fnevTableModified, code, {}, {}, false}});
    }

    template <class Pred> static bool AnyNode(const Restriction& r, Pred pred) {
        if (pred(r)) return true;
        for (const Restriction& child : r.children)
            if (AnyNode(child, pred)) return true;
        return false;
    }

    static bool UsesEqual(const Restriction& r) {
        return AnyNode(
            r, [](const Restriction& n) { return n.type == RES_PROPERTY && n.relop == RELOP_EQ; });
    }

    // Whether the restriction names one of the tags listed ("" lists every tag).
    static bool Names(const Restriction& r, const std::string& tags) {
        if (tags.empty()) return true;
        return AnyNode(r, [&](const Restriction& n) {
            return n.tag && tags.find(Hex(n.tag)) != std::string::npos;
        });
    }

    void DropConnection(Connection& c) {
        DiscardConnection(c.serial);
        c.sink->Release();
        Counters().adviseConnections--;
    }

    // A sort or a restriction leaves every bookmark unusable until it is freed.
    void InvalidateBookmarks() {
        for (auto& [number, mark] : bookmarks_) mark.valid = false;
    }

    // Where a row that left the view would stand: before the first row that sorts after it.
    LONG Successor(const Row& gone) const {
        auto next = std::lower_bound(
            Rows().begin(), Rows().end(), gone,
            [&](const RowPtr& row, const Row& key) { return CompareRows(*row, key, sort_) < 0; });
        return LONG(next - Rows().begin());
    }

    // The row an origin names; a bookmark whose row is gone names the next row, and `moved`
    // says so.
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
            position = LONG(Rows().size());
            return S_OK;
        default:
            break;
        }
        auto it = bookmarks_.find(origin);
        if (it == bookmarks_.end() || !it->second.valid) return MAPI_E_INVALID_BOOKMARK;
        const RowPtr& row = it->second.row;
        if (!row) {
            position = LONG(Rows().size());
            return S_OK;
        }
        auto at = view_->positions.find(row->key);
        moved = at == view_->positions.end();
        position = moved ? Successor(*row) : LONG(at->second);
        return S_OK;
    }

    // The rows under the restriction in sort order; views without a restriction are shared
    // by every table of the book, so that a new table of a big book costs nothing.
    void Rebuild() {
        std::string key = source_->CacheKey();
        auto base =
            Cached(key.empty() ? "" : key + "|", [this] { return MakeView(source_->Rows()); });
        if (restriction_) {
            std::vector<RowPtr> rows;
            for (const RowPtr& row : base->rows)
                if (Matches(*restriction_, *row)) rows.push_back(row);
            SortRows(rows, sort_);
            view_ = MakeView(std::move(rows));
        } else if (!sort_.empty()) {
            view_ = Cached(key.empty() ? "" : key + "|" + SortSignature(sort_), [&] {
                std::vector<RowPtr> rows = base->rows;
                SortRows(rows, sort_);
                return MakeView(std::move(rows));
            });
        } else {
            view_ = base;
        }
        cursor_ = std::min(cursor_, Rows().size());
    }

    template <class Make>
    std::shared_ptr<const TableView> Cached(const std::string& key, Make make) {
        const Book* book = source_->OwningBook();
        if (!book || key.empty()) return make();
        auto& slot = book->views[key];
        if (!slot) slot = make();
        return slot;
    }

    const std::vector<RowPtr>& Rows() const { return view_->rows; }

    // The first row at or after `start` that satisfies a lower bound on the first sort key:
    // in such a view the rows that satisfy it follow all those that do not.
    std::optional<LONG> BoundSearch(const Restriction& r, LONG start) const {
        bool bound = r.type == RES_PROPERTY && (r.relop == RELOP_GE || r.relop == RELOP_GT) &&
                     !sort_.empty() && sort_[0].ulOrder == TABLE_SORT_ASCEND &&
                     PROP_ID(sort_[0].ulPropTag) == PROP_ID(r.tag) &&
                     PROP_TYPE(sort_[0].ulPropTag) == PROP_TYPE(r.tag);
        if (!bound) return std::nullopt;
        auto first = Rows().begin() + start;
        auto hit = std::partition_point(first, Rows().end(),
                                        [&](const RowPtr& row) { return !Matches(r, *row); });
        return LONG(hit - Rows().begin());
    }

    static std::string DescribeTags(const SPropTagArray* tags) {
        if (!tags) return "null";
        std::string text = "[";
        for (ULONG i = 0; i < tags->cValues; ++i) text += (i ? " " : "") + Hex(tags->aulPropTag[i]);
        return text + "]";
    }

    static std::string DescribeSort(const SSortOrderSet* order) {
        if (!order) return "null";
        std::string text = "[";
        for (ULONG i = 0; i < order->cSorts; ++i)
            text += (i ? " " : "") + Hex(order->aSort[i].ulPropTag) +
                    (order->aSort[i].ulOrder == TABLE_SORT_DESCEND ? " desc" : " asc");
        return text + "]";
    }

    std::shared_ptr<Store> keep_;
    std::unique_ptr<RowSource> source_;
    std::vector<ULONG> columns_;
    std::vector<SSortOrder> sort_;
    std::unique_ptr<Restriction> restriction_;
    std::shared_ptr<const TableView> view_;
    size_t cursor_ = 0;
    struct Bookmark {
        RowPtr row; // null: the end
        bool valid;
    };
    std::map<BOOKMARK, Bookmark> bookmarks_;
    BOOKMARK nextBookmark_ = BOOKMARK_END;
    std::vector<Connection> connections_;
    ULONG nextConnection_ = 0;
};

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
            t->AddRef();
            out.push_back(t);
        }
    return out;
}

} // namespace

IMAPITable* NewTable(std::shared_ptr<Store> keep, std::unique_ptr<RowSource> source) {
    return new Table(std::move(keep), std::move(source));
}

HRESULT FireTableEvent(const std::string& scope, ULONG event, const std::string& entry,
                       bool emptyRow) {
    std::vector<Table*> tables = TablesIn(scope);
    for (Table* t : tables) {
        Event e{fnevTableModified, event, {}, {}, false};
        {
            Guard guard(StateLock());
            if (const Row* row = t->RowNamed(entry)) {
                const Prop* key = row->Find(PROP_ID(PR_INSTANCE_KEY));
                e.hasIndex = key != nullptr;
                e.instanceKey = key ? key->bytes : "";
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
    for (Table* t : tables) {
        t->Send({Event{fnevExtended, code, {}, {}, false}});
        t->Release();
    }
    return tables.empty() ? MAPI_E_NOT_FOUND : S_OK;
}

} // namespace mapistub

MAPISTUB_API HRESULT WINAPI MapiStubFireTableEvent(LPCSTR scope, ULONG event, LPCSTR entry,
                                                   ULONG flags) {
    return mapistub::FireTableEvent(scope ? scope : "", event, entry ? entry : "", flags & 1);
}

MAPISTUB_API HRESULT WINAPI MapiStubFireExtended(LPCSTR scope, ULONG code) {
    return mapistub::FireExtendedEvent(scope ? scope : "", code);
}
