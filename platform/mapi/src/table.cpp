#include "table.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "alloc.h"
#include "sinks.h"

namespace mapistub {

const Prop* Row::find(ULONG propId) const {
    for (const Prop& p : props)
        if (p.id() == propId) return &p;
    return nullptr;
}

std::string InstanceKey(ULONG first, ULONG second) {
    std::string key(8, '\0');
    std::memcpy(key.data(), &first, 4);
    std::memcpy(key.data() + 4, &second, 4);
    return key;
}

std::vector<ULONG> RowSource::allColumns() const {
    std::vector<ULONG> columns = defaultColumns();
    std::vector<ULONG> stored;
    for (const RowPtr& row : rows())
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
    const Prop* p = row.find(PROP_ID(tag));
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
        return row.find(PROP_ID(r.tag)) != nullptr;
    default:
        break;
    }
    const Prop* have = row.find(PROP_ID(r.tag));
    if (!have || have->type() == PT_ERROR) return false;
    Prop want = r.value;
    if (!Coerce(want, have->type())) return false;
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
            value = v.type() == PT_STRING8 ? Quoted(v.bytes.c_str()) : std::to_string(v.num);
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

constexpr ULONGLONG kEnd = ~0ULL;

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
        bool ha = va.type() != PT_ERROR, hb = vb.type() != PT_ERROR;
        int c = ha != hb ? (ha ? 1 : -1) : 0;
        if (ha && hb) {
            if (va.type() != vb.type() && !Coerce(vb, va.type()))
                c = va.type() < vb.type() ? -1 : 1;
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

class Table final : public ComObject<IMAPITable> {
public:
    Table(std::shared_ptr<Store> keep, std::unique_ptr<RowSource> source)
        : ComObject(ObjKind::Table), keep_(std::move(keep)), source_(std::move(source)) {
        columns_ = source_->defaultColumns();
        if (source_->sortByName()) sort_.push_back({PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND});
        rebuild();
        Guard guard(StateLock());
        LiveTables().push_back(this);
    }

    ~Table() override {
        Guard guard(StateLock());
        auto& tables = LiveTables();
        tables.erase(std::find(tables.begin(), tables.end(), this));
        for (Connection& c : connections_) dropConnection(c);
        Counters().liveBookmarks -= ULONG(bookmarks_.size());
    }

    std::vector<std::string> scopes() const {
        std::vector<std::string> out{std::string("table:") + source_->kind()};
        if (const Book* b = source_->book())
            for (std::string& scope : b->scopes()) out.push_back(std::move(scope));
        return out;
    }

    // Sends the events to every connection (extended ones whatever the mask).
    void send(const std::vector<Event>& events) {
        std::vector<std::pair<IMAPIAdviseSink*, ULONG>> sinks;
        {
            Guard guard(StateLock());
            for (const Connection& c : connections_) {
                c.sink->AddRef();
                sinks.push_back({c.sink, c.serial});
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
        for (auto [sink, serial] : sinks) {
            DeliverThrough(serial, sink, ULONG(notes.size()), notes.data());
            sink->Release();
        }
        for (SPropValue* row : rows) MAPIFreeBuffer(row);
    }

    std::vector<Prop> rowInColumns(const Row& row) const {
        std::vector<Prop> out;
        for (ULONG tag : columns_) out.push_back(ColumnValue(row, tag));
        return out;
    }

    const Row* rowNamed(const std::string& name) const {
        for (const RowPtr& row : rows()) {
            const Prop* p = row->find(PROP_ID(PR_DISPLAY_NAME_A));
            if (p && p->type() == PT_STRING8 && p->bytes == name) return row.get();
        }
        return nullptr;
    }

    // IMAPITable

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
        if (error) *error = nullptr;
        return S_OK;
    }

    STDMETHODIMP Advise(ULONG mask, LPMAPIADVISESINK sink, ULONG* connection) override {
        Call call("IMAPITable", number(), "Advise", Hex(mask), scopes());
        if (call.faulted()) return *call.faulted();
        if (!source_->live() || quirk("advise-unsupported")) return call.done(MAPI_E_NO_SUPPORT);
        if (!sink || !connection || !(mask & fnevTableModified))
            return call.done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        sink->AddRef();
        connections_.push_back({++nextConnection_, NewConnectionSerial(), mask, sink});
        Counters().adviseConnections++;
        *connection = nextConnection_;
        return call.done(S_OK);
    }

    STDMETHODIMP Unadvise(ULONG connection) override {
        Call call("IMAPITable", number(), "Unadvise", std::to_string(connection), scopes());
        if (call.faulted()) return *call.faulted();
        Guard guard(StateLock());
        for (auto it = connections_.begin(); it != connections_.end(); ++it)
            if (it->number == connection) {
                dropConnection(*it);
                connections_.erase(it);
                return call.done(S_OK);
            }
        return call.done(MAPI_E_NOT_FOUND);
    }

    STDMETHODIMP GetStatus(ULONG* status, ULONG* type) override {
        if (!status || !type) return MAPI_E_INVALID_PARAMETER;
        *status = TBLSTAT_COMPLETE;
        *type = source_->live() ? TBLTYPE_DYNAMIC : TBLTYPE_SNAPSHOT;
        return S_OK;
    }

    STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG flags) override {
        Call call("IMAPITable", number(), "SetColumns", describeTags(tags) + "," + Hex(flags),
                  scopes());
        if (call.faulted()) return *call.faulted();
        if (!tags) return call.done(MAPI_E_INVALID_PARAMETER);
        {
            Guard guard(StateLock());
            columns_.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        }
        doneEvent(TABLE_SETCOL_DONE);
        return call.done(S_OK);
    }

    STDMETHODIMP QueryColumns(ULONG flags, LPSPropTagArray* out) override {
        Call call("IMAPITable", number(), "QueryColumns", Hex(flags), scopes());
        if (call.faulted()) return *call.faulted();
        if (!out) return call.done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        std::vector<ULONG> tags = flags & TBL_ALL_COLUMNS ? source_->allColumns() : columns_;
        auto array = static_cast<SPropTagArray*>(AllocRoot(CbNewSPropTagArray(tags.size())));
        if (!array) return call.done(MAPI_E_NOT_ENOUGH_MEMORY);
        array->cValues = ULONG(tags.size());
        std::copy(tags.begin(), tags.end(), array->aulPropTag);
        *out = array;
        return call.done(S_OK);
    }

    STDMETHODIMP GetRowCount(ULONG flags, ULONG* count) override {
        Call call("IMAPITable", number(), "GetRowCount", Hex(flags), scopes());
        if (call.faulted()) return *call.faulted();
        if (!count) return call.done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        *count = ULONG(rows().size());
        if (auto drift = quirk("rowcount-drift")) drift_ = std::strtoul(drift->c_str(), nullptr, 0);
        return call.done(S_OK);
    }

    STDMETHODIMP SeekRow(BOOKMARK origin, LONG count, LONG* sought) override {
        Call call("IMAPITable", number(), "SeekRow",
                  std::to_string(origin) + "," + std::to_string(count), scopes());
        if (call.faulted()) return *call.faulted();
        Guard guard(StateLock());
        bool moved = false;
        LONG start = 0;
        if (HRESULT hr = originPosition(origin, start, moved); FAILED(hr)) return call.done(hr);
        LONG n = LONG(rows().size());
        LONG target = std::clamp<LONGLONG>(LONGLONG(start) + count, 0, n);
        cursor_ = size_t(target);
        if (sought) *sought = target - start;
        return call.done(moved ? MAPI_W_POSITION_CHANGED : S_OK);
    }

    STDMETHODIMP SeekRowApprox(ULONG numerator, ULONG denominator) override {
        Call call("IMAPITable", number(), "SeekRowApprox",
                  std::to_string(numerator) + "/" + std::to_string(denominator), scopes());
        if (call.faulted()) return *call.faulted();
        if (!denominator) return call.done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        ULONGLONG n = rows().size();
        cursor_ = size_t(std::min<ULONGLONG>(n * numerator / denominator, n));
        return call.done(S_OK);
    }

    STDMETHODIMP QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override {
        Call call("IMAPITable", number(), "QueryPosition", "", scopes());
        if (call.faulted()) return *call.faulted();
        if (!row || !numerator || !denominator) return call.done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        *row = *numerator = ULONG(cursor_);
        *denominator = ULONG(rows().size());
        return call.done(S_OK);
    }

    STDMETHODIMP FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override {
        Call call("IMAPITable", number(), "FindRow",
                  DescribeRestriction(restriction) + "," + std::to_string(origin) + "," +
                      Hex(flags),
                  scopes());
        if (call.faulted()) return *call.faulted();
        Restriction compiled;
        if (HRESULT hr = CompileRestriction(restriction, compiled); FAILED(hr))
            return call.done(hr);
        if (auto eq = quirk("findrow-eq"); eq && UsesEqual(compiled))
            return call.done(*eq == "no-support" ? MAPI_E_NO_SUPPORT : MAPI_E_TOO_COMPLEX);
        Guard guard(StateLock());
        bool moved = false;
        LONG start = 0;
        if (HRESULT hr = originPosition(origin, start, moved); FAILED(hr)) return call.done(hr);
        LONG n = LONG(rows().size());
        bool backward = flags & DIR_BACKWARD;
        std::optional<LONG> hit = backward ? std::nullopt : BoundSearch(compiled, start);
        if (hit && *hit >= n) return call.done(MAPI_E_NOT_FOUND);
        for (LONG i = backward ? std::min(start, n - 1) : start;
             !hit && (backward ? i >= 0 : i < n); i += backward ? -1 : 1)
            if (Matches(compiled, *rows()[i])) hit = i;
        if (!hit) return call.done(MAPI_E_NOT_FOUND);
        cursor_ = size_t(*hit + (quirk("findrow-past-hit") ? 1 : 0));
        return call.done(S_OK);
    }

    STDMETHODIMP Restrict(LPSRestriction restriction, ULONG flags) override {
        Call call("IMAPITable", number(), "Restrict",
                  DescribeRestriction(restriction) + "," + Hex(flags), scopes());
        if (call.faulted()) return *call.faulted();
        if ((flags & TBL_BATCH) && quirk("restrict-batch-unsupported"))
            return call.done(MAPI_E_NO_SUPPORT);
        std::unique_ptr<Restriction> compiled;
        if (restriction) {
            compiled = std::make_unique<Restriction>();
            if (HRESULT hr = CompileRestriction(restriction, *compiled); FAILED(hr))
                return call.done(hr);
            if (auto refused = quirk("restrict-unsupported"); refused && Names(*compiled, *refused))
                return call.done(MAPI_E_TOO_COMPLEX);
        }
        {
            Guard guard(StateLock());
            restriction_ = std::move(compiled);
            rebuild();
            cursor_ = 0;
        }
        doneEvent(TABLE_RESTRICT_DONE);
        return call.done(S_OK);
    }

    STDMETHODIMP CreateBookmark(BOOKMARK* bookmark) override {
        Call call("IMAPITable", number(), "CreateBookmark", "", scopes());
        if (call.faulted()) return *call.faulted();
        if (!bookmark) return call.done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        *bookmark = ++nextBookmark_;
        bookmarks_[*bookmark] = cursor_ < rows().size() ? rows()[cursor_]->key : kEnd;
        Counters().liveBookmarks++;
        return call.done(S_OK);
    }

    STDMETHODIMP FreeBookmark(BOOKMARK bookmark) override {
        Call call("IMAPITable", number(), "FreeBookmark", std::to_string(bookmark), scopes());
        if (call.faulted()) return *call.faulted();
        Guard guard(StateLock());
        if (!bookmarks_.erase(bookmark)) return call.done(MAPI_E_INVALID_BOOKMARK);
        Counters().liveBookmarks--;
        return call.done(S_OK);
    }

    STDMETHODIMP SortTable(LPSSortOrderSet order, ULONG flags) override {
        Call call("IMAPITable", number(), "SortTable", describeSort(order) + "," + Hex(flags),
                  scopes());
        if (call.faulted()) return *call.faulted();
        if (quirk("sort-unsupported")) return call.done(MAPI_E_NO_SUPPORT);
        if (quirk("sort-fails")) return call.done(MAPI_E_CALL_FAILED);
        if (!order) return call.done(MAPI_E_INVALID_PARAMETER);
        if (order->cCategories || order->cExpanded) return call.done(MAPI_E_TOO_COMPLEX);
        {
            Guard guard(StateLock());
            sort_.assign(order->aSort, order->aSort + order->cSorts);
            rebuild();
            cursor_ = 0;
        }
        doneEvent(TABLE_SORT_DONE);
        return call.done(S_OK);
    }

    STDMETHODIMP QuerySortOrder(LPSSortOrderSet* out) override {
        Call call("IMAPITable", number(), "QuerySortOrder", "", scopes());
        if (call.faulted()) return *call.faulted();
        if (!out) return call.done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        auto set = static_cast<SSortOrderSet*>(AllocRoot(CbNewSSortOrderSet(sort_.size())));
        if (!set) return call.done(MAPI_E_NOT_ENOUGH_MEMORY);
        set->cSorts = ULONG(sort_.size());
        std::copy(sort_.begin(), sort_.end(), set->aSort);
        *out = set;
        return call.done(S_OK);
    }

    STDMETHODIMP QueryRows(LONG count, ULONG flags, LPSRowSet* out) override {
        Call call("IMAPITable", number(), "QueryRows", std::to_string(count) + "," + Hex(flags),
                  scopes());
        if (call.faulted()) return *call.faulted();
        if (!out || count <= 0) return call.done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        size_t n = std::min(size_t(count), rows().size() - cursor_);
        if (auto cap = quirk("queryrows-cap"))
            n = std::min<size_t>(n, std::strtoul(cap->c_str(), nullptr, 0));
        n -= std::min<size_t>(n, drift_);
        drift_ = 0;
        auto set = static_cast<SRowSet*>(AllocRoot(CbNewSRowSet(n)));
        if (!set) return call.done(MAPI_E_NOT_ENOUGH_MEMORY);
        for (size_t i = 0; i < n; ++i) {
            std::vector<Prop> values = rowInColumns(*rows()[cursor_ + i]);
            set->aRow[i].lpProps = PackProps(values);
            if (!set->aRow[i].lpProps) {
                FreeProws(set);
                return call.done(MAPI_E_NOT_ENOUGH_MEMORY);
            }
            set->aRow[i].cValues = ULONG(values.size());
            set->cRows = ULONG(i + 1);
        }
        if (!(flags & TBL_NOADVANCE)) cursor_ += n;
        *out = set;
        return call.done(S_OK);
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
    std::optional<std::string> quirk(const std::string& name) const {
        const Book* b = source_->book();
        return b ? b->quirk(name) : std::nullopt;
    }

    // By default sorting, restricting and setting columns are synchronous and say nothing.
    void doneEvent(ULONG code) {
        if (quirk("done-events")) send({Event{fnevTableModified, code, {}, {}, false}});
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

    void dropConnection(Connection& c) {
        DiscardConnection(c.serial);
        c.sink->Release();
        Counters().adviseConnections--;
    }

    // The row an origin names; a bookmark whose row is gone starts at the beginning.
    HRESULT originPosition(BOOKMARK origin, LONG& position, bool& moved) const {
        moved = false;
        switch (origin) {
        case BOOKMARK_BEGINNING:
            position = 0;
            return S_OK;
        case BOOKMARK_CURRENT:
            position = LONG(cursor_);
            return S_OK;
        case BOOKMARK_END:
            position = LONG(rows().size());
            return S_OK;
        default:
            break;
        }
        auto it = bookmarks_.find(origin);
        if (it == bookmarks_.end()) return MAPI_E_INVALID_BOOKMARK;
        if (it->second == kEnd) {
            position = LONG(rows().size());
            return S_OK;
        }
        auto at = view_->positions.find(it->second);
        moved = at == view_->positions.end();
        position = moved ? 0 : LONG(at->second);
        return S_OK;
    }

    // The rows under the restriction in sort order; views without a restriction are shared
    // by every table of the book, so that a new table of a big book costs nothing.
    void rebuild() {
        std::string key = source_->cacheKey();
        auto base =
            Cached(key.empty() ? "" : key + "|", [this] { return MakeView(source_->rows()); });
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
        cursor_ = std::min(cursor_, rows().size());
    }

    template <class Make>
    std::shared_ptr<const TableView> Cached(const std::string& key, Make make) {
        const Book* book = source_->book();
        if (!book || key.empty()) return make();
        auto& slot = book->views[key];
        if (!slot) slot = make();
        return slot;
    }

    const std::vector<RowPtr>& rows() const { return view_->rows; }

    // The first row at or after `start` that satisfies a lower bound on the first sort key:
    // in such a view the rows that satisfy it follow all those that do not.
    std::optional<LONG> BoundSearch(const Restriction& r, LONG start) const {
        bool bound = r.type == RES_PROPERTY && (r.relop == RELOP_GE || r.relop == RELOP_GT) &&
                     !sort_.empty() && sort_[0].ulOrder == TABLE_SORT_ASCEND &&
                     PROP_ID(sort_[0].ulPropTag) == PROP_ID(r.tag) &&
                     PROP_TYPE(sort_[0].ulPropTag) == PROP_TYPE(r.tag);
        if (!bound) return std::nullopt;
        auto first = rows().begin() + start;
        auto hit = std::partition_point(first, rows().end(),
                                        [&](const RowPtr& row) { return !Matches(r, *row); });
        return LONG(hit - rows().begin());
    }

    static std::string describeTags(const SPropTagArray* tags) {
        if (!tags) return "null";
        std::string text = "[";
        for (ULONG i = 0; i < tags->cValues; ++i) text += (i ? " " : "") + Hex(tags->aulPropTag[i]);
        return text + "]";
    }

    static std::string describeSort(const SSortOrderSet* order) {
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
    size_t drift_ = 0;
    std::map<BOOKMARK, ULONGLONG> bookmarks_;
    BOOKMARK nextBookmark_ = BOOKMARK_END;
    std::vector<Connection> connections_;
    ULONG nextConnection_ = 0;
};

bool InScope(const Table& table, const std::string& scope) {
    if (scope.empty()) return true;
    for (const std::string& s : table.scopes())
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
            if (const Row* row = t->rowNamed(entry)) {
                const Prop* key = row->find(PROP_ID(PR_INSTANCE_KEY));
                e.hasIndex = key != nullptr;
                e.instanceKey = key ? key->bytes : "";
                if (!emptyRow) e.row = t->rowInColumns(*row);
            }
        }
        t->send({e});
        t->Release();
    }
    return tables.empty() ? MAPI_E_NOT_FOUND : S_OK;
}

HRESULT FireExtendedEvent(const std::string& scope, ULONG code) {
    std::vector<Table*> tables = TablesIn(scope);
    for (Table* t : tables) {
        t->send({Event{fnevExtended, code, {}, {}, false}});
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
