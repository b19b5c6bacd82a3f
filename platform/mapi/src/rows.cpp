#include "rows.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstring>

#include "runtime.h"

namespace mapistub {

std::string InstanceKey(ULONG first, ULONG second) {
    std::string key(8, '\0');
    std::memcpy(key.data(), &first, 4);
    std::memcpy(key.data() + 4, &second, 4);
    return key;
}

const Prop* StaticRow::Stored(ULONG propId) const {
    for (const Prop& p : props)
        if (p.Id() == propId) return &p;
    return nullptr;
}

std::optional<Prop> StaticRow::Value(ULONG propId) const {
    for (const Prop& p : props)
        if (p.Id() == propId) return p;
    return std::nullopt;
}

RowPtr FixedRow(std::vector<Prop> props, ULONGLONG key, ULONGLONG order) {
    auto row = std::make_shared<StaticRow>();
    row->key = key;
    row->order = order;
    row->props = std::move(props);
    return row;
}

namespace {

constexpr ULONG kGenericContainer = 1;
constexpr ULONG kGenericMailUser = 2;
constexpr ULONG kGenericDistList = 3;

std::string U32(ULONG value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::string OstrelId(const Book& book, ULONG kindWord, ULONG number) {
    return U32(0) + book.providerId + U32(2) + U32(kindWord) + U32(number);
}

std::string GenericId(const Book& book, ULONG cls, ULONG number) {
    return U32(0) + book.providerId + U32((cls << 28) | (number & 0x0FFFFFFF));
}

std::string SearchKey(const Entry& entry, const std::string& eid) {
    const Prop* type = entry.Find(PROP_ID(PR_ADDRTYPE_A));
    const Prop* address = entry.Find(PROP_ID(PR_EMAIL_ADDRESS_A));
    if (!type || !address || type->Type() != PT_STRING8 || address->Type() != PT_STRING8)
        return eid;
    std::string key = type->bytes + ":" + address->bytes;
    CharUpperBuffA(key.data(), DWORD(key.size()));
    return key + '\0';
}

LONG DisplayTypeOf(const Entry& entry) {
    return entry.kind == kKindGroup     ? DT_DISTLIST
           : entry.kind == kKindCompany ? DT_ORGANIZATION
                                        : DT_MAILUSER;
}

// One computed property of an entry, or nullopt when the id is not computed.
std::optional<Prop> ComputedValue(const Book& book, const Entry& entry, ULONG propId) {
    bool group = entry.kind == kKindGroup;
    switch (propId) {
    case PROP_ID(PR_ENTRYID):
        return BinaryProp(PR_ENTRYID, EntryEntryId(book, entry));
    case PROP_ID(PR_INSTANCE_KEY):
        return BinaryProp(PR_INSTANCE_KEY, InstanceKey(entry.id, 0));
    case PROP_ID(PR_RECORD_KEY):
        return BinaryProp(PR_RECORD_KEY, EntryEntryId(book, entry));
    case PROP_ID(PR_SEARCH_KEY):
        return BinaryProp(PR_SEARCH_KEY, SearchKey(entry, EntryEntryId(book, entry)));
    case PROP_ID(PR_MAPPING_SIGNATURE):
        return BinaryProp(PR_MAPPING_SIGNATURE, book.providerId);
    case PROP_ID(PR_ACCESS):
        return LongProp(PR_ACCESS, book.Modifiable() ? 7 : 2);
    case PROP_ID(PR_OBJECT_TYPE):
        return LongProp(PR_OBJECT_TYPE, group ? MAPI_DISTLIST : MAPI_MAILUSER);
    case PROP_ID(PR_DISPLAY_TYPE):
        return LongProp(PR_DISPLAY_TYPE, DisplayTypeOf(entry));
    case PROP_ID(PR_TEMPLATEID):
        return BinaryProp(PR_TEMPLATEID, EntryEntryId(book, entry));
    case PROP_ID(kTagAddressId):
        if (book.Ostrel()) return LongProp(kTagAddressId, LONG(entry.id));
        return std::nullopt;
    case PROP_ID(PR_DETAILS_TABLE):
        return LongProp(PR_DETAILS_TABLE, 0);
    case PROP_ID(PR_CONTAINER_CONTENTS):
        if (group) return LongProp(PR_CONTAINER_CONTENTS, 0);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The ids computed for every entry, in the order GetProps lists them.
constexpr ULONG kComputedIds[] = {
    PROP_ID(PR_ENTRYID),     PROP_ID(PR_INSTANCE_KEY),      PROP_ID(PR_RECORD_KEY),
    PROP_ID(PR_SEARCH_KEY),  PROP_ID(PR_MAPPING_SIGNATURE), PROP_ID(PR_ACCESS),
    PROP_ID(PR_OBJECT_TYPE), PROP_ID(PR_DISPLAY_TYPE),      PROP_ID(PR_TEMPLATEID),
    PROP_ID(kTagAddressId),  PROP_ID(PR_DETAILS_TABLE),     PROP_ID(PR_CONTAINER_CONTENTS)};

} // namespace

bool ComputedEntryProperty(ULONG propId) {
    return std::find(std::begin(kComputedIds), std::end(kComputedIds), propId) !=
               std::end(kComputedIds) &&
           propId != PROP_ID(kTagAddressId);
}

std::string ContainerEntryId(const Book& book) {
    return book.Ostrel() ? OstrelId(book, book.creationKind, book.number)
                         : GenericId(book, kGenericContainer, book.number);
}

std::string EntryEntryId(const Book& book, const Entry& entry) {
    if (book.Ostrel()) return OstrelId(book, entry.kind, entry.id);
    return GenericId(book, entry.kind == kKindGroup ? kGenericDistList : kGenericMailUser,
                     entry.id);
}

std::vector<Prop> EntryProps(const Book& book, const Entry& entry) {
    std::vector<Prop> props;
    for (ULONG id : kComputedIds)
        if (auto value = ComputedValue(book, entry, id)) props.push_back(*value);
    for (const Prop& p : entry.Props())
        if (!ComputedEntryProperty(p.Id()) && !(book.Ostrel() && p.Id() == PROP_ID(kTagAddressId)))
            props.push_back(p);
    return props;
}

std::optional<Prop> Entry::Value(ULONG propId) const {
    if (auto computed = ComputedValue(*book, *this, propId)) return computed;
    if (const Prop* stored = Stored(propId)) return *stored;
    return std::nullopt;
}

const Prop* Entry::Stored(ULONG propId) const {
    if (ComputedEntryProperty(propId) || (book->Ostrel() && propId == PROP_ID(kTagAddressId)))
        return nullptr;
    return Find(propId);
}

std::vector<Prop> Entry::All() const {
    return EntryProps(*book, *this);
}

MemberRow::MemberRow(EntryPtr e, const Membership& m) : entry(std::move(e)), membership(m) {
    key = entry->id | (ULONGLONG(m.serial) << 32);
    order = m.serial;
}

std::optional<Prop> MemberRow::Value(ULONG propId) const {
    if (propId == PROP_ID(PR_INSTANCE_KEY))
        return BinaryProp(PR_INSTANCE_KEY, InstanceKey(entry->id, membership.serial));
    if (propId == PROP_ID(kTagRecipientKind)) {
        if (!membership.recipientKind) return std::nullopt;
        return LongProp(kTagRecipientKind, membership.recipientKind);
    }
    return entry->Value(propId);
}

const Prop* MemberRow::Stored(ULONG propId) const {
    if (propId == PROP_ID(PR_INSTANCE_KEY) || propId == PROP_ID(kTagRecipientKind)) return nullptr;
    return entry->Stored(propId);
}

std::vector<Prop> MemberRow::All() const {
    std::vector<Prop> props = entry->All();
    std::erase_if(props, [](const Prop& p) { return p.Id() == PROP_ID(kTagRecipientKind); });
    for (Prop& p : props)
        if (p.Id() == PROP_ID(PR_INSTANCE_KEY)) p.bytes = InstanceKey(entry->id, membership.serial);
    if (membership.recipientKind)
        props.push_back(LongProp(kTagRecipientKind, membership.recipientKind));
    return props;
}

Prop ColumnValue(const Row& row, ULONG tag) {
    std::optional<Prop> p = row.Value(PROP_ID(tag));
    if (p && (PROP_TYPE(tag) == PT_UNSPECIFIED || p->tag == tag)) return *p;
    return ErrorProp(PROP_ID(tag), MAPI_E_NOT_FOUND);
}

namespace {

// Keys of one row for one sort key: a string's sort key from the locale, another value as it is.
struct SortValue {
    bool present = false;
    Prop value;
    std::string collation; // for PT_STRING8 and PT_UNICODE
};

std::string Collation(const Prop& value);

int CompareBytes(const std::string& a, const std::string& b) {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c) return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int CompareSortValues(const SortValue& a, const SortValue& b) {
    if (a.present != b.present) return a.present ? 1 : -1;
    if (!a.present) return 0;
    ULONG type = a.value.Type();
    if (type == b.value.Type()) {
        if (type == PT_STRING8 || type == PT_UNICODE) return CompareBytes(a.collation, b.collation);
        return CompareValues(a.value, b.value);
    }
    Prop vb = b.value;
    if (!Coerce(vb, type)) return type < vb.Type() ? -1 : 1;
    return CompareBytes(a.collation, Collation(vb));
}

std::string Collation(const Prop& value) {
    DWORD flags = LCMAP_SORTKEY | NORM_IGNORECASE;
    if (value.Type() == PT_STRING8) {
        int n = LCMapStringA(LOCALE_USER_DEFAULT, flags, value.bytes.data(),
                             int(value.bytes.size()), nullptr, 0);
        std::string key(n, '\0');
        LCMapStringA(LOCALE_USER_DEFAULT, flags, value.bytes.data(), int(value.bytes.size()),
                     key.data(), n);
        return key;
    }
    auto text = reinterpret_cast<const WCHAR*>(value.bytes.data());
    int chars = int(value.bytes.size() / 2);
    int n = LCMapStringW(LOCALE_USER_DEFAULT, flags, text, chars, nullptr, 0);
    std::string key(n, '\0');
    LCMapStringW(LOCALE_USER_DEFAULT, flags, text, chars, reinterpret_cast<WCHAR*>(key.data()), n);
    return key;
}

SortValue SortValueOf(const Row& row, ULONG tag) {
    SortValue v;
    v.value = ColumnValue(row, tag);
    v.present = v.value.Type() != PT_ERROR;
    if (v.present && (v.value.Type() == PT_STRING8 || v.value.Type() == PT_UNICODE))
        v.collation = Collation(v.value);
    return v;
}

// The column's value as CompareRows needs it: the stored value in place when the row holds one
// of the column's type, else a copy in `scratch`.
const Prop& ColumnRef(const Row& row, ULONG tag, Prop& scratch) {
    const Prop* stored = row.Stored(PROP_ID(tag));
    if (stored && (PROP_TYPE(tag) == PT_UNSPECIFIED || stored->tag == tag)) return *stored;
    scratch = ColumnValue(row, tag);
    return scratch;
}

} // namespace

int CompareRows(const Row& a, const Row& b, const std::vector<SSortOrder>& sort) {
    for (const SSortOrder& key : sort) {
        Prop sa, sb;
        const Prop& va = ColumnRef(a, key.ulPropTag, sa);
        const Prop& vb = ColumnRef(b, key.ulPropTag, sb);
        bool ha = va.Type() != PT_ERROR, hb = vb.Type() != PT_ERROR;
        int c = ha != hb ? (ha ? 1 : -1) : 0;
        if (ha && hb && va.Type() == vb.Type()) {
            c = CompareValues(va, vb);
        } else if (ha && hb) {
            Prop coerced = vb;
            c = Coerce(coerced, va.Type()) ? CompareValues(va, coerced)
                                           : (va.Type() < vb.Type() ? -1 : 1);
        }
        if (c) return key.ulOrder == TABLE_SORT_DESCEND ? -c : c;
    }
    // Equal keys keep creation order, so that every sort is total.
    return a.order < b.order ? -1 : (a.order > b.order ? 1 : 0);
}

RowOrder OrderOf(std::vector<SSortOrder> sort) {
    return [sort = std::move(sort)](const Row& a, const Row& b) { return CompareRows(a, b, sort); };
}

void SortRows(std::vector<RowPtr>& rows, const std::vector<SSortOrder>& sort) {
    struct Keyed {
        std::vector<SortValue> keys;
        RowPtr row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (RowPtr& row : rows) {
        Keyed k{{}, std::move(row)};
        for (const SSortOrder& s : sort) k.keys.push_back(SortValueOf(*k.row, s.ulPropTag));
        keyed.push_back(std::move(k));
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        for (size_t i = 0; i < sort.size(); ++i)
            if (int c = CompareSortValues(a.keys[i], b.keys[i]))
                return (sort[i].ulOrder == TABLE_SORT_DESCEND ? -c : c) < 0;
        return a.row->order < b.row->order;
    });
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(keyed[i].row);
}

bool SameSort(const std::vector<SSortOrder>& a, const std::vector<SSortOrder>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const SSortOrder& x, const SSortOrder& y) {
               return x.ulPropTag == y.ulPropTag && x.ulOrder == y.ulOrder;
           });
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
        return row.Value(PROP_ID(r.tag)).has_value();
    default:
        break;
    }
    std::optional<Prop> have = row.Value(PROP_ID(r.tag));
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

} // namespace mapistub
