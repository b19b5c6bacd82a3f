#include "books.h"

#include <mapiguid.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>

#include "alloc.h"
#include "runtime.h"
#include "table.h"

namespace mapistub {
namespace {

constexpr ULONG kGenericContainer = 1;
constexpr ULONG kGenericMailUser = 2;
constexpr ULONG kGenericDistList = 3;

std::string U32(ULONG value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

ULONG ReadU32(const BYTE* p) {
    ULONG value;
    std::memcpy(&value, p, 4);
    return value;
}

std::string OstrelId(const Book& book, ULONG kindWord, ULONG number) {
    return U32(0) + book.providerId + U32(2) + U32(kindWord) + U32(number);
}

std::string GenericId(const Book& book, ULONG cls, ULONG number) {
    return U32(0) + book.providerId + U32((cls << 28) | (number & 0x0FFFFFFF));
}

std::string TemplateId(const Book& book, bool group) {
    std::string id = book.Ostrel()
                         ? OstrelId(book, group ? kKindGroup : kKindPerson, 0)
                         : GenericId(book, group ? kGenericDistList : kGenericMailUser, 0);
    if (auto size = book.Quirk("short-template"))
        id.resize(std::min<size_t>(id.size(), std::strtoul(size->c_str(), nullptr, 0)));
    return id;
}

ULONG ContainerFlags(const Book& book) {
    return book.Modifiable() ? book.flags : book.flags & ~ULONG(AB_MODIFIABLE);
}

ULONG DisplayType(const Book& book) {
    ULONG type = book.provider == ProviderKind::kPersonal ? DT_LOCAL
                 : book.provider == ProviderKind::kShared ? DT_GLOBAL
                                                          : DT_NOT_SPECIFIC;
    return type | (book.Modifiable() ? DT_MODIFIABLE : 0);
}

bool Computed(ULONG id) {
    static const ULONG ids[] = {
        PROP_ID(PR_ENTRYID),       PROP_ID(PR_INSTANCE_KEY),      PROP_ID(PR_RECORD_KEY),
        PROP_ID(PR_SEARCH_KEY),    PROP_ID(PR_MAPPING_SIGNATURE), PROP_ID(PR_ACCESS),
        PROP_ID(PR_OBJECT_TYPE),   PROP_ID(PR_DISPLAY_TYPE),      PROP_ID(PR_TEMPLATEID),
        PROP_ID(PR_DETAILS_TABLE), PROP_ID(PR_CONTAINER_CONTENTS)};
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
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

// Computed properties first, then the stored ones in ascending tag order.
std::vector<Prop> EntryProps(const Book& book, const Entry& entry) {
    std::string eid = EntryEntryId(book, entry);
    bool group = entry.kind == kKindGroup;
    std::vector<Prop> props{
        BinaryProp(PR_ENTRYID, eid),
        BinaryProp(PR_INSTANCE_KEY, InstanceKey(entry.id, 0)),
        BinaryProp(PR_RECORD_KEY, eid),
        BinaryProp(PR_SEARCH_KEY, SearchKey(entry, eid)),
        BinaryProp(PR_MAPPING_SIGNATURE, book.providerId),
        LongProp(PR_ACCESS, book.Modifiable() ? 7 : 2),
        LongProp(PR_OBJECT_TYPE, group ? MAPI_DISTLIST : MAPI_MAILUSER),
        LongProp(PR_DISPLAY_TYPE, group                        ? DT_DISTLIST
                                  : entry.kind == kKindCompany ? DT_ORGANIZATION
                                                               : DT_MAILUSER),
        BinaryProp(PR_TEMPLATEID, eid),
    };
    if (book.Ostrel()) props.push_back(LongProp(kTagAddressId, LONG(entry.id)));
    props.push_back(LongProp(PR_DETAILS_TABLE, 0));
    if (group) props.push_back(LongProp(PR_CONTAINER_CONTENTS, 0));
    for (const Prop& p : entry.props)
        if (!Computed(p.Id()) && !(book.Ostrel() && p.Id() == PROP_ID(kTagAddressId)))
            props.push_back(p);
    return props;
}

std::vector<Prop> HierarchyProps(const Book& book) {
    std::vector<Prop> props{
        BinaryProp(PR_INSTANCE_KEY, InstanceKey(book.number, 0xFFFFFFFF)),
        LongProp(PR_OBJECT_TYPE, MAPI_ABCONT),
        BinaryProp(PR_ENTRYID, ContainerEntryId(book)),
        TextProp(PR_DISPLAY_NAME_A, book.name),
        LongProp(PR_CONTAINER_FLAGS, LONG(ContainerFlags(book))),
    };
    std::string providerId = book.hierarchyProviderId.value_or(book.providerId);
    if (auto size = book.Quirk("provider-id-size"))
        providerId.resize(std::strtoul(size->c_str(), nullptr, 0), '\0');
    if (!book.hierarchyNoId && !book.Quirk("no-provider-id"))
        props.push_back(BinaryProp(PR_AB_PROVIDER_ID, providerId));
    props.push_back(LongProp(PR_DISPLAY_TYPE, LONG(DisplayType(book))));
    props.push_back(LongProp(PR_DEPTH, 0));
    return props;
}

std::vector<Prop> ContainerProps(const Book& book) {
    std::vector<Prop> props{
        BinaryProp(PR_ENTRYID, ContainerEntryId(book)),
        BinaryProp(PR_RECORD_KEY, ContainerEntryId(book)),
        LongProp(PR_OBJECT_TYPE, MAPI_ABCONT),
        TextProp(PR_DISPLAY_NAME_A, book.name),
        LongProp(PR_DISPLAY_TYPE, LONG(DisplayType(book))),
        LongProp(PR_CONTAINER_FLAGS, LONG(ContainerFlags(book))),
        BinaryProp(PR_AB_PROVIDER_ID, book.providerId),
    };
    if (book.Modifiable()) {
        props.push_back(BinaryProp(PR_DEF_CREATE_MAILUSER, TemplateId(book, false)));
        props.push_back(BinaryProp(PR_DEF_CREATE_DL, TemplateId(book, true)));
    }
    return props;
}

// GetProps over a property list: everything, or the tags asked in their order.
HRESULT AnswerProps(const std::vector<Prop>& all, LPSPropTagArray tags, ULONG flags, ULONG* count,
                    LPSPropValue* out) {
    if (!count || !out) return MAPI_E_INVALID_PARAMETER;
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    std::vector<Prop> answer;
    bool missing = false;
    if (!tags) {
        answer = all;
    } else {
        Row row;
        row.props = all;
        for (ULONG i = 0; i < tags->cValues; ++i) {
            answer.push_back(ColumnValue(row, tags->aulPropTag[i]));
            missing = missing || answer.back().Type() == PT_ERROR;
        }
    }
    *out = PackProps(answer);
    if (!*out) return MAPI_E_NOT_ENOUGH_MEMORY;
    *count = ULONG(answer.size());
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

std::vector<ULONG> BookColumns(const Book& book) {
    if (!book.columns.empty()) return book.columns;
    std::vector<ULONG> columns{PR_INSTANCE_KEY,
                               PR_ENTRYID,
                               PR_OBJECT_TYPE,
                               PR_DISPLAY_TYPE,
                               PR_DISPLAY_NAME_A,
                               PR_EMAIL_ADDRESS_A,
                               PR_BUSINESS_TELEPHONE_NUMBER_A};
    if (book.Ostrel())
        columns.insert(columns.end(), {kTagAddressId, kTagEntryKind, kTagRecipientKind});
    return columns;
}

// The listed entries of a book.
class ContentsSource final : public RowSource {
public:
    explicit ContentsSource(const Book& book) : book_(book) {}
    std::vector<RowPtr> Rows() const override {
        std::vector<RowPtr> out;
        for (const auto& e : book_.entries)
            if (!e->memberOnly) {
                auto row = std::make_shared<Row>();
                row->key = e->id;
                row->order = ULONG(out.size());
                row->props = EntryProps(book_, *e);
                out.push_back(row);
            }
        return out;
    }
    std::vector<ULONG> DefaultColumns() const override { return BookColumns(book_); }
    std::vector<ULONG> AllColumns() const override {
        std::vector<ULONG> columns = RowSource::AllColumns();
        for (const auto& [id, name] : book_.named) {
            bool listed = std::any_of(columns.begin(), columns.end(),
                                      [id = id](ULONG tag) { return PROP_ID(tag) == id; });
            if (!listed) columns.push_back(PROP_TAG(PT_STRING8, id));
        }
        return columns;
    }
    bool SortByName() const override { return book_.sortByName; }
    const Book* OwningBook() const override { return &book_; }
    const char* Kind() const override { return "contents"; }
    std::string CacheKey() const override { return "contents"; }

private:
    const Book& book_;
};

// The memberships of a group, each with the member's properties and its recipient kind.
class MembersSource final : public RowSource {
public:
    MembersSource(const Book& book, ULONG group) : book_(book), group_(group) {}
    std::vector<RowPtr> Rows() const override {
        std::vector<RowPtr> out;
        const Entry* group = book_.FindEntry(group_);
        for (const Membership& m : group ? group->members : std::vector<Membership>{}) {
            const Entry* member = book_.FindEntry(m.member);
            if (!member) continue;
            auto row = std::make_shared<Row>();
            row->key = m.member | (ULONGLONG(m.serial) << 32);
            row->order = ULONG(out.size());
            row->props = EntryProps(book_, *member);
            for (Prop& p : row->props)
                if (p.Id() == PROP_ID(PR_INSTANCE_KEY)) p.bytes = InstanceKey(m.member, m.serial);
            auto kind = std::find_if(row->props.begin(), row->props.end(), [](const Prop& p) {
                return p.Id() == PROP_ID(kTagRecipientKind);
            });
            if (kind != row->props.end()) row->props.erase(kind);
            if (m.recipientKind) row->props.push_back(LongProp(kTagRecipientKind, m.recipientKind));
            out.push_back(row);
        }
        return out;
    }
    std::vector<ULONG> DefaultColumns() const override { return BookColumns(book_); }
    const Book* OwningBook() const override { return &book_; }
    const char* Kind() const override { return "members"; }
    std::string CacheKey() const override { return "members:" + std::to_string(group_); }

private:
    const Book& book_;
    ULONG group_;
};

// The books of a profile's hierarchy, with the rows that are not books where they stand.
class HierarchySource final : public RowSource {
public:
    HierarchySource(const Store& store, std::string profile)
        : store_(store), profile_(std::move(profile)) {}
    std::vector<RowPtr> Rows() const override {
        std::vector<RowPtr> out;
        AddExtra("", out);
        for (Book* book : store_.Hierarchy(profile_)) {
            auto row = std::make_shared<Row>();
            row->key = book->number | (ULONGLONG(0xFFFFFFFF) << 32);
            row->order = ULONG(out.size());
            row->props = HierarchyProps(*book);
            out.push_back(row);
            AddExtra(book->key, out);
        }
        return out;
    }
    std::vector<ULONG> DefaultColumns() const override {
        return {PR_INSTANCE_KEY,    PR_OBJECT_TYPE,    PR_ENTRYID,      PR_DISPLAY_NAME_A,
                PR_CONTAINER_FLAGS, PR_AB_PROVIDER_ID, PR_DISPLAY_TYPE, PR_DEPTH};
    }
    const char* Kind() const override { return "hierarchy"; }

private:
    void AddExtra(const std::string& after, std::vector<RowPtr>& out) const {
        for (size_t i = 0; i < store_.extraRows.size(); ++i) {
            const ExtraRow& extra = store_.extraRows[i];
            if (extra.after != after || extra.profile != profile_) continue;
            auto row = std::make_shared<Row>();
            ULONG number = 0x80000000 + ULONG(i);
            row->key = number | (ULONGLONG(0xFFFFFFFF) << 32);
            row->order = ULONG(out.size());
            row->props = extra.props;
            if (!row->Find(PROP_ID(PR_INSTANCE_KEY)))
                row->props.push_back(BinaryProp(PR_INSTANCE_KEY, InstanceKey(number, 0xFFFFFFFF)));
            out.push_back(row);
        }
    }
    const Store& store_;
    std::string profile_;
};

// The methods of IMAPIProp, IMAPIContainer and IABContainer (or IDistList) that no caller of
// ours needs; the objects below override what they answer.
template <class I> class ContainerBase : public ComObject<I> {
public:
    ContainerBase(ObjKind kind, const char* cls) : ComObject<I>(kind), cls_(cls) {}

    MAPISTUB_GETLASTERROR
    STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
    MAPISTUB_UNSUPPORTED(cls_, GetPropList, ULONG, LPSPropTagArray*)
    MAPISTUB_UNSUPPORTED(cls_, OpenProperty, ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*)
    MAPISTUB_UNSUPPORTED(cls_, SetProps, ULONG, LPSPropValue, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED(cls_, DeleteProps, LPSPropTagArray, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED(cls_, CopyTo, ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS,
                         LPCIID, LPVOID, ULONG, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED(cls_, CopyProps, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID,
                         ULONG, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED(cls_, GetNamesFromIDs, LPSPropTagArray*, LPGUID, ULONG, ULONG*,
                         LPMAPINAMEID**)
    MAPISTUB_UNSUPPORTED(cls_, GetIDsFromNames, ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*)
    MAPISTUB_UNSUPPORTED(cls_, GetContentsTable, ULONG, LPMAPITABLE*)
    MAPISTUB_UNSUPPORTED(cls_, GetHierarchyTable, ULONG, LPMAPITABLE*)
    MAPISTUB_UNSUPPORTED(cls_, OpenEntry, ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*)
    MAPISTUB_UNSUPPORTED(cls_, SetSearchCriteria, LPSRestriction, LPENTRYLIST, ULONG)
    MAPISTUB_UNSUPPORTED(cls_, GetSearchCriteria, ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*)
    MAPISTUB_UNSUPPORTED(cls_, CreateEntry, ULONG, LPENTRYID, ULONG, LPMAPIPROP*)
    MAPISTUB_UNSUPPORTED(cls_, CopyEntries, LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG)
    MAPISTUB_UNSUPPORTED(cls_, DeleteEntries, LPENTRYLIST, ULONG)
    MAPISTUB_UNSUPPORTED(cls_, ResolveNames, LPSPropTagArray, ULONG, LPADRLIST, LPFlagList)

protected:
    const char* cls_;
};

bool IsContainerInterface(REFIID iid) {
    return iid == IID_IMAPIProp || iid == IID_IMAPIContainer || iid == IID_IABContainer;
}

std::string EntryArgs(ULONG cb, LPENTRYID eid, ULONG flags) {
    return HexBytes(eid, eid ? cb : 0) + "," + Hex(flags);
}

class EntryObject final : public ContainerBase<IDistList> {
public:
    EntryObject(std::shared_ptr<Store> store, Book& book, ULONG id)
        : ContainerBase(ObjKind::kEntry, "IMailUser"), store_(std::move(store)), book_(book),
          id_(id) {
        if (Group()) cls_ = "IDistList";
    }

    bool Group() const {
        const Entry* e = book_.FindEntry(id_);
        return e && e->kind == kKindGroup;
    }

    std::vector<std::string> Scopes() const {
        const Entry* e = book_.FindEntry(id_);
        std::vector<std::string> scopes = book_.Scopes();
        scopes.insert(scopes.end(),
                      {"entry#" + std::to_string(id_), "entry:" + (e ? e->DisplayName() : "")});
        return scopes;
    }

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                          LPSPropValue* out) override {
        Call call(cls_, Number(), "GetProps", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Guard guard(StateLock());
        const Entry* e = book_.FindEntry(id_);
        if (!e) return call.Done(MAPI_E_OBJECT_DELETED);
        return call.Done(AnswerProps(EntryProps(book_, *e), tags, flags, count, out));
    }

    STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE* out) override {
        Call call(cls_, Number(), "GetContentsTable", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        if (!Group()) return call.Done(MAPI_E_NO_SUPPORT);
        *out = NewTable(store_, std::make_unique<MembersSource>(book_, id_));
        return call.Done(S_OK);
    }

    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type,
                           LPUNKNOWN* out) override {
        Call call(cls_, Number(), "OpenEntry", EntryArgs(cb, eid, flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!Group()) return call.Done(MAPI_E_NO_SUPPORT);
        Guard guard(StateLock());
        IdRef ref = ResolveEntryId(*store_, cb, eid);
        const Entry* self = book_.FindEntry(id_);
        bool member = ref.kind == IdRef::kItem && ref.book == &book_ && self &&
                      (ref.entry->id == id_ ||
                       std::any_of(self->members.begin(), self->members.end(),
                                   [&](const Membership& m) { return m.member == ref.entry->id; }));
        if (!member) return call.Done(MAPI_E_NOT_FOUND);
        return call.Done(OpenResolved(store_, ref, iid, type, out));
    }

protected:
    bool Answers(REFIID iid) const override {
        if (iid == IID_IMAPIProp) return true;
        return Group() ? iid == IID_IMAPIContainer || iid == IID_IDistList : iid == IID_IMailUser;
    }

private:
    std::shared_ptr<Store> store_;
    Book& book_;
    ULONG id_;
};

class BookContainer final : public ContainerBase<IABContainer> {
public:
    BookContainer(std::shared_ptr<Store> store, Book& book)
        : ContainerBase(ObjKind::kContainer, "IABContainer"), store_(std::move(store)),
          book_(book) {}

    std::vector<std::string> Scopes() const { return book_.Scopes(); }

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                          LPSPropValue* out) override {
        Call call(cls_, Number(), "GetProps", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Guard guard(StateLock());
        return call.Done(AnswerProps(ContainerProps(book_), tags, flags, count, out));
    }

    STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE* out) override {
        Call call(cls_, Number(), "GetContentsTable", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        if (flags & MAPI_UNICODE) return call.Done(MAPI_E_BAD_CHARWIDTH);
        if (book_.Quirk("no-contents-table")) return call.Done(MAPI_E_NO_SUPPORT);
        Guard guard(StateLock());
        *out = NewTable(store_, std::make_unique<ContentsSource>(book_));
        return call.Done(S_OK);
    }

    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type,
                           LPUNKNOWN* out) override {
        Call call(cls_, Number(), "OpenEntry", EntryArgs(cb, eid, flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Guard guard(StateLock());
        IdRef ref = ResolveEntryId(*store_, cb, eid);
        if (ref.kind == IdRef::kContainer && ref.book == &book_ && book_.Quirk("no-book-entry"))
            return call.Done(MAPI_E_NOT_FOUND);
        bool sameStore = ref.book && ProviderStoreKey(*ref.book) == ProviderStoreKey(book_);
        if (ref.book && !sameStore) return call.Done(MAPI_E_UNKNOWN_ENTRYID);
        if (ref.kind == IdRef::kContainer && ref.book != &book_) return call.Done(MAPI_E_NOT_FOUND);
        return call.Done(OpenResolved(store_, ref, iid, type, out));
    }

protected:
    bool Answers(REFIID iid) const override { return IsContainerInterface(iid); }

private:
    std::shared_ptr<Store> store_;
    Book& book_;
};

class RootContainer final : public ContainerBase<IABContainer> {
public:
    RootContainer(std::shared_ptr<Store> store, std::string profile)
        : ContainerBase(ObjKind::kContainer, "IABContainer"), store_(std::move(store)),
          profile_(std::move(profile)) {}

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                          LPSPropValue* out) override {
        Call call(cls_, Number(), "GetProps", Hex(flags), {"root"});
        if (call.Faulted()) return *call.Faulted();
        std::vector<Prop> props{LongProp(PR_OBJECT_TYPE, MAPI_ABCONT),
                                TextProp(PR_DISPLAY_NAME_A, ""),
                                LongProp(PR_CONTAINER_FLAGS, AB_SUBCONTAINERS)};
        return call.Done(AnswerProps(props, tags, flags, count, out));
    }

    STDMETHODIMP GetHierarchyTable(ULONG flags, LPMAPITABLE* out) override {
        Call call(cls_, Number(), "GetHierarchyTable", Hex(flags), {"root"});
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        if (flags & MAPI_UNICODE) return call.Done(MAPI_E_BAD_CHARWIDTH);
        Guard guard(StateLock());
        *out = NewTable(store_, std::make_unique<HierarchySource>(*store_, profile_));
        return call.Done(S_OK);
    }

    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type,
                           LPUNKNOWN* out) override {
        Guard guard(StateLock());
        IdRef ref = ResolveEntryId(*store_, cb, eid);
        std::vector<std::string> scopes{"root"};
        if (ref.book)
            for (std::string& scope : ref.book->Scopes()) scopes.push_back(std::move(scope));
        Call call(cls_, Number(), "OpenEntry", EntryArgs(cb, eid, flags), scopes);
        if (call.Faulted()) return *call.Faulted();
        return call.Done(OpenResolved(store_, ref, iid, type, out));
    }

protected:
    bool Answers(REFIID iid) const override { return IsContainerInterface(iid); }

private:
    std::shared_ptr<Store> store_;
    std::string profile_;
};

} // namespace

std::string ContainerEntryId(const Book& book) {
    return book.Ostrel() ? OstrelId(book, book.creationKind, book.number)
                         : GenericId(book, kGenericContainer, book.number);
}

std::string EntryEntryId(const Book& book, const Entry& entry) {
    if (book.Ostrel()) return OstrelId(book, entry.kind, entry.id);
    return GenericId(book, entry.kind == kKindGroup ? kGenericDistList : kGenericMailUser,
                     entry.id);
}

IdRef ResolveEntryId(const Store& store, ULONG cb, const ENTRYID* eid) {
    IdRef ref;
    if (!eid || cb < 20) return ref;
    auto bytes = reinterpret_cast<const BYTE*>(eid);
    std::string provider(reinterpret_cast<const char*>(bytes + 4), 16);
    bool ostrel = provider == PersonalProviderId() || provider == SharedProviderId();
    bool known = ostrel || std::any_of(store.books.begin(), store.books.end(),
                                       [&](const auto& b) { return b->providerId == provider; });
    if (!known) {
        ref.kind = IdRef::kUnknownProvider;
        return ref;
    }
    ULONG cls = 0, number = 0;
    if (ostrel) {
        if (cb != 32 || ReadU32(bytes + 20) != 2) return ref;
        ULONG kind = ReadU32(bytes + 24);
        number = ReadU32(bytes + 28);
        bool container = kind == 7 || kind == 10 || kind == kBookKindShared;
        bool item = kind == kKindPerson || kind == kKindCompany || kind == kKindGroup;
        if (!container && !item) return ref;
        cls = container ? kGenericContainer : kGenericMailUser;
    } else {
        if (cb != 24) return ref;
        ULONG word = ReadU32(bytes + 20);
        cls = word >> 28;
        number = word & 0x0FFFFFFF;
        if (cls < kGenericContainer || cls > kGenericDistList) return ref;
    }
    ref.kind = IdRef::kUnknownProvider;
    for (const auto& book : store.books) {
        if (book->providerId != provider) continue;
        ref.kind = IdRef::kNothing;
        if (cls == kGenericContainer && book->number == number) {
            ref.kind = IdRef::kContainer;
            ref.book = book.get();
            return ref;
        }
        if (cls == kGenericContainer) continue;
        if (!number) {
            ref.kind = IdRef::kTemplate;
            ref.book = book.get();
            return ref;
        }
        if (Entry* e = book->FindEntry(number)) {
            ref.kind = IdRef::kItem;
            ref.book = book.get();
            ref.entry = e;
            return ref;
        }
    }
    return ref;
}

HRESULT UnopenableId(IdRef::Kind kind) {
    switch (kind) {
    case IdRef::kMalformed:
        return MAPI_E_INVALID_ENTRYID;
    case IdRef::kUnknownProvider:
        return MAPI_E_UNKNOWN_ENTRYID;
    default:
        return MAPI_E_NOT_FOUND;
    }
}

void PrepareBookViews(const std::shared_ptr<Store>& store) {
    Guard guard(StateLock());
    if (store->viewsPrepared) return;
    store->viewsPrepared = true;
    for (const auto& book : store->books)
        NewTable(store, std::make_unique<ContentsSource>(*book))->Release();
}

IABContainer* NewRootContainer(std::shared_ptr<Store> store, const std::string& profile) {
    return new RootContainer(std::move(store), profile);
}

HRESULT OpenResolved(const std::shared_ptr<Store>& store, const IdRef& ref, LPCIID iid, ULONG* type,
                     LPUNKNOWN* out) {
    if (!type || !out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    IUnknown* object = nullptr;
    if (ref.kind == IdRef::kContainer) {
        object = static_cast<IABContainer*>(new BookContainer(store, *ref.book));
        *type = MAPI_ABCONT;
    } else if (ref.kind == IdRef::kItem) {
        object = static_cast<IDistList*>(new EntryObject(store, *ref.book, ref.entry->id));
        *type = ref.entry->kind == kKindGroup ? MAPI_DISTLIST : MAPI_MAILUSER;
    } else {
        return UnopenableId(ref.kind);
    }
    HRESULT hr = S_OK;
    if (iid) {
        void* asked = nullptr;
        hr = object->QueryInterface(*iid, &asked);
        object->Release();
        object = static_cast<IUnknown*>(asked);
    }
    *out = object;
    return hr;
}

} // namespace mapistub
