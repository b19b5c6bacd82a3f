#include "books.h"

#include <mapiguid.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>

#include "alloc.h"
#include "fixture.h"
#include "objects.h"
#include "table.h"

namespace mapistub {
namespace {

constexpr ULONG kGenericContainer = 1;
constexpr ULONG kGenericMailUser = 2;
constexpr ULONG kGenericDistList = 3;
constexpr ULONG kBookTemplateSize = 108;
constexpr size_t kNameField = 80;
constexpr size_t kLongestBookName = 255;

std::string U32(ULONG value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

ULONG ReadU32(const BYTE* p) {
    ULONG value;
    std::memcpy(&value, p, 4);
    return value;
}

std::string TemplateId(const Book& book, bool group) {
    std::string id = U32(0) + book.providerId;
    if (book.Ostrel())
        id += U32(2) + U32(group ? kKindGroup : kKindPerson) + U32(0);
    else
        id += U32((group ? kGenericDistList : kGenericMailUser) << 28);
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
    } else {
        props.push_back(ErrorProp(PROP_ID(PR_DEF_CREATE_MAILUSER), MAPI_E_NOT_FOUND));
        props.push_back(ErrorProp(PROP_ID(PR_DEF_CREATE_DL), MAPI_E_NOT_FOUND));
    }
    return props;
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

std::vector<ULONG> HierarchyColumns() {
    return {PR_INSTANCE_KEY,    PR_OBJECT_TYPE,    PR_ENTRYID,      PR_DISPLAY_NAME_A,
            PR_CONTAINER_FLAGS, PR_AB_PROVIDER_ID, PR_DISPLAY_TYPE, PR_DEPTH};
}

// The listed entries of a book.
class ContentsSource final : public RowSource {
public:
    explicit ContentsSource(const Book& book) : book_(book) {}
    RowTree Rows() const override { return book_.defaultView; }
    std::vector<SSortOrder> DefaultSort() const override { return book_.DefaultSort(); }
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
    const Book* OwningBook() const override { return &book_; }
    const char* Kind() const override { return "contents"; }
    RowPtr Current(ULONGLONG key) const override {
        EntryPtr entry = book_.FindEntry(ULONG(key));
        return entry && !entry->memberOnly ? entry : nullptr;
    }

private:
    const Book& book_;
};

// The memberships of a group, each with the member's properties and its recipient kind.
class MembersSource final : public RowSource {
public:
    MembersSource(const Book& book, ULONG group) : book_(book), group_(group) {}
    RowTree Rows() const override {
        std::vector<RowPtr> rows;
        for (const Membership& m : book_.Members(group_))
            if (EntryPtr member = book_.FindEntry(m.member))
                rows.push_back(std::make_shared<MemberRow>(member, m));
        return RowTree::FromSorted(rows);
    }
    std::vector<ULONG> DefaultColumns() const override { return BookColumns(book_); }
    const Book* OwningBook() const override { return &book_; }
    const char* Kind() const override { return "members"; }
    ULONG Group() const override { return group_; }

private:
    const Book& book_;
    ULONG group_;
};

// Books as a hierarchy table lists them, with the rows that are not books where they stand.
class HierarchySource final : public RowSource {
public:
    HierarchySource(const Store& store, std::string profile)
        : store_(store), profile_(std::move(profile)) {}
    RowTree Rows() const override {
        std::vector<RowPtr> rows;
        AddExtra("", rows);
        for (Book* book : store_.Hierarchy(profile_)) {
            rows.push_back(FixedRow(HierarchyProps(*book),
                                    book->number | (ULONGLONG(0xFFFFFFFF) << 32), rows.size()));
            AddExtra(book->key, rows);
        }
        return RowTree::FromSorted(rows);
    }
    std::vector<ULONG> DefaultColumns() const override { return HierarchyColumns(); }
    const char* Kind() const override { return "hierarchy"; }

private:
    void AddExtra(const std::string& after, std::vector<RowPtr>& rows) const {
        for (size_t i = 0; i < store_.extraRows.size(); ++i) {
            const ExtraRow& extra = store_.extraRows[i];
            if (extra.after != after || extra.profile != profile_) continue;
            ULONG number = 0x80000000 + ULONG(i);
            std::vector<Prop> props = extra.props;
            if (std::none_of(props.begin(), props.end(),
                             [](const Prop& p) { return p.Id() == PROP_ID(PR_INSTANCE_KEY); }))
                props.push_back(BinaryProp(PR_INSTANCE_KEY, InstanceKey(number, 0xFFFFFFFF)));
            rows.push_back(
                FixedRow(std::move(props), number | (ULONGLONG(0xFFFFFFFF) << 32), rows.size()));
        }
    }

    const Store& store_;
    std::string profile_;
};

// Every personal book of the store, whether a hierarchy shows it or not.
class BookListSource final : public RowSource {
public:
    explicit BookListSource(const Store& store) : store_(store) {}
    RowTree Rows() const override {
        std::vector<RowPtr> rows;
        for (Book* book : store_.PersonalBooks())
            rows.push_back(FixedRow(HierarchyProps(*book),
                                    book->number | (ULONGLONG(0xFFFFFFFF) << 32), rows.size()));
        return RowTree::FromSorted(rows);
    }
    std::vector<ULONG> DefaultColumns() const override { return HierarchyColumns(); }
    const char* Kind() const override { return "booklist"; }

private:
    const Store& store_;
};

bool IsContainerInterface(REFIID iid) {
    return iid == IID_IMAPIProp || iid == IID_IMAPIContainer || iid == IID_IABContainer;
}

// A book's container as the Ostrel providers lay it out: IABContainer (slots 3 to 22), then the
// personal-book provider's private methods (23, 24, 27, 28) and the refresh method (30).
struct IOstrelBook : IABContainer {
    virtual HRESULT STDMETHODCALLTYPE SaveAs(LPSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBookList(LPMAPITABLE* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    virtual HRESULT STDMETHODCALLTYPE RenameUDF(ULONG propId, LPGUID guid, LPSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteUDF(ULONG propId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved29() = 0;
    virtual HRESULT STDMETHODCALLTYPE Refresh(LPMAPITABLE table) = 0;
};

bool SameName(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

// A personal book of that name (without regard to case), other than `except`.
bool NameTaken(const Store& store, const std::string& name, const Book* except) {
    for (Book* book : store.PersonalBooks())
        if (book != except && SameName(book->name, name)) return true;
    return false;
}

std::string NewBookKey(const Store& store) {
    for (ULONG n = store.nextBookNumber;; ++n) {
        std::string key = "pab" + std::to_string(n);
        if (!store.FindBook(key)) return key;
    }
}

class BookContainer final : public ContainerBase<IOstrelBook> {
public:
    BookContainer(std::shared_ptr<Store> store, Book& book, std::string profile)
        : ContainerBase(ObjKind::kContainer, "IABContainer"), store_(std::move(store)), book_(book),
          profile_(std::move(profile)) {}

    std::vector<std::string> Scopes() const { return book_.Scopes(); }

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                          LPSPropValue* out) override {
        Call call(cls_, Number(), "GetProps", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Guard guard(StateLock());
        if (book_.deleted) return call.Done(MAPI_E_OBJECT_DELETED);
        return call.Done(AnswerProps(ContainerProps(book_), tags, flags, count, out));
    }

    // On the book's own entry: PR_DISPLAY_NAME renames the book at once.
    STDMETHODIMP SetProps(ULONG count, LPSPropValue values,
                          LPSPropProblemArray* problems) override {
        Call call("IMAPIProp", Number(), "SetProps", std::to_string(count), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (problems) *problems = nullptr;
        if (!values && count) return call.Done(MAPI_E_INVALID_PARAMETER);
        Changes changes;
        HRESULT hr = S_OK;
        {
            Guard guard(StateLock());
            if (book_.deleted) return call.Done(MAPI_E_OBJECT_DELETED);
            for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i)
                if (values[i].ulPropTag == PR_DISPLAY_NAME_A)
                    hr = Rename(values[i].Value.lpszA, changes);
        }
        Publish(changes);
        return call.Done(hr);
    }

    STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }

    MAPISTUB_UNSUPPORTED(cls_, DeleteProps, LPSPropTagArray, LPSPropProblemArray*)

    STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE* out) override {
        Call call(cls_, Number(), "GetContentsTable", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        if (flags & MAPI_UNICODE) return call.Done(MAPI_E_BAD_CHARWIDTH);
        if (book_.Quirk("no-contents-table")) return call.Done(MAPI_E_NO_SUPPORT);
        Guard guard(StateLock());
        if (book_.deleted) return call.Done(MAPI_E_OBJECT_DELETED);
        *out = NewTable(store_, std::make_unique<ContentsSource>(book_));
        return call.Done(S_OK);
    }

    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type,
                           LPUNKNOWN* out) override {
        Call call(cls_, Number(), "OpenEntry", EntryArgs(cb, eid, flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Guard guard(StateLock());
        if (book_.deleted) return call.Done(MAPI_E_OBJECT_DELETED);
        IdRef ref = ResolveEntryId(*store_, cb, eid);
        if (ref.kind == IdRef::kContainer && ref.book == &book_ && book_.Quirk("no-book-entry"))
            return call.Done(MAPI_E_NOT_FOUND);
        bool sameStore = ref.book && ProviderStoreKey(*ref.book) == ProviderStoreKey(book_);
        if (ref.book && !sameStore) return call.Done(MAPI_E_UNKNOWN_ENTRYID);
        if (ref.kind == IdRef::kContainer && ref.book != &book_) return call.Done(MAPI_E_NOT_FOUND);
        return call.Done(OpenResolved(store_, profile_, ref, iid, type, out));
    }

    STDMETHODIMP CreateEntry(ULONG cb, LPENTRYID eid, ULONG flags, LPMAPIPROP* out) override {
        Call call(cls_, Number(), "CreateEntry", EntryArgs(cb, eid, flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        *out = nullptr;
        Changes changes;
        HRESULT hr;
        {
            Guard guard(StateLock());
            if (book_.deleted) return call.Done(MAPI_E_OBJECT_DELETED);
            IdRef ref = ResolveEntryId(*store_, cb, eid);
            hr = ref.kind == IdRef::kBookTemplate
                     ? CreateBook(reinterpret_cast<const BYTE*>(eid), flags, out, changes)
                     : CreateInBook(ref, out, changes);
        }
        Publish(changes);
        return call.Done(hr);
    }

    STDMETHODIMP DeleteEntries(LPENTRYLIST ids, ULONG flags) override {
        Call call(cls_, Number(), "DeleteEntries", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!ids || (ids->cValues && !ids->lpbin)) return call.Done(MAPI_E_INVALID_PARAMETER);
        Changes changes;
        HRESULT hr;
        {
            Guard guard(StateLock());
            if (book_.deleted) return call.Done(MAPI_E_OBJECT_DELETED);
            hr = Delete(*ids, changes);
        }
        Publish(changes);
        return call.Done(hr);
    }

    // The private interface (personal books only).

    STDMETHODIMP SaveAs(LPSTR name) override {
        Call call("IPersonalBooks", Number(), "SaveAs", Quoted(name), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Changes changes;
        HRESULT hr;
        {
            Guard guard(StateLock());
            hr = Personal();
            if (SUCCEEDED(hr)) hr = CopyBook(name ? name : "", changes);
        }
        Publish(changes);
        return call.Done(hr);
    }

    STDMETHODIMP GetBookList(LPMAPITABLE* out) override {
        Call call("IPersonalBooks", Number(), "GetBookList", "", Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        if (HRESULT hr = Personal(); FAILED(hr)) return call.Done(hr);
        *out = NewTable(store_, std::make_unique<BookListSource>(*store_));
        return call.Done(S_OK);
    }

    STDMETHODIMP Reserved25() override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Reserved26() override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Reserved29() override { return MAPI_E_NO_SUPPORT; }

    STDMETHODIMP RenameUDF(ULONG propId, LPGUID guid, LPSTR name) override {
        Call call("IPersonalBooks", Number(), "RenameUDF", Hex(propId) + "," + Quoted(name),
                  Scopes());
        if (call.Faulted()) return *call.Faulted();
        Changes changes;
        HRESULT hr;
        {
            Guard guard(StateLock());
            hr = Personal();
            if (SUCCEEDED(hr)) hr = RenameField(propId, guid, name, changes);
        }
        Publish(changes);
        return call.Done(hr);
    }

    STDMETHODIMP DeleteUDF(ULONG propId) override {
        Call call("IPersonalBooks", Number(), "DeleteUDF", Hex(propId), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Changes changes;
        HRESULT hr;
        {
            Guard guard(StateLock());
            hr = Personal();
            if (SUCCEEDED(hr)) hr = DeleteField(propId, changes);
        }
        Publish(changes);
        return call.Done(hr);
    }

    // The refresh interface: reads what changed in the book's file meanwhile, then tells every
    // contents table of the book to rebuild.
    STDMETHODIMP Refresh(LPMAPITABLE table) override {
        Call call("IBookRefresh", Number(), "Refresh", "", Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!book_.Ostrel()) return call.Done(MAPI_E_NO_SUPPORT);
        Changes changes;
        {
            Guard guard(StateLock());
            if (book_.deleted) return call.Done(MAPI_E_OBJECT_DELETED);
            if (!table) return call.Done(MAPI_E_INVALID_PARAMETER);
            if (HRESULT hr = ReadBookTail(*store_, book_, changes); FAILED(hr))
                return call.Done(hr);
        }
        Publish(changes);
        FireExtendedEvent("book#" + book_.key, 1);
        return call.Done(S_OK);
    }

protected:
    bool Answers(REFIID iid) const override {
        if (IsContainerInterface(iid)) return true;
        if (iid == kIidPersonalBooks)
            return book_.provider == ProviderKind::kPersonal &&
                   !Fault("QI:IPersonalBooks", book_.Scopes());
        if (iid == kIidBookRefresh)
            return book_.Ostrel() && !Fault("QI:IBookRefresh", book_.Scopes());
        return false;
    }

private:
    Book* NamesBook() const override { return &book_; }
    Store* NamesStore() const override { return store_.get(); }
    const char* NamesClass() const override { return "IMAPIProp"; }

    HRESULT Personal() const {
        if (book_.deleted) return MAPI_E_OBJECT_DELETED;
        return book_.provider == ProviderKind::kPersonal ? S_OK : MAPI_E_NO_SUPPORT;
    }

    HRESULT Rename(const char* name, Changes& changes) {
        std::string text = name ? name : "";
        if (text.empty()) return MAPI_E_INVALID_PARAMETER;
        if (HRESULT hr = WriteRefusal(book_); FAILED(hr)) return hr;
        if (book_.provider == ProviderKind::kPersonal && NameTaken(*store_, text, &book_))
            return MAPI_E_COLLISION;
        if (!CommitCatalog(*store_, {"rename " + book_.key + " " + QuotedText(text)}))
            return MAPI_E_CALL_FAILED;
        book_.name = text;
        changes.hierarchy = true;
        return S_OK;
    }

    // CreateEntry with a default template, an entry of the same provider store (copied at once)
    // or one of the other Ostrel provider (a draft the caller fills).
    HRESULT CreateInBook(const IdRef& ref, LPMAPIPROP* out, Changes& changes) {
        bool sameStore = ref.book && ProviderStoreKey(*ref.book) == ProviderStoreKey(book_);
        bool otherOstrel = ref.book && ref.book->Ostrel() && book_.Ostrel() && !sameStore;
        if (ref.kind == IdRef::kMalformed) return MAPI_E_INVALID_ENTRYID;
        if (ref.kind == IdRef::kUnknownProvider || (ref.book && !sameStore && !otherOstrel))
            return MAPI_E_UNKNOWN_ENTRYID;
        if (ref.kind == IdRef::kNothing) return MAPI_E_NOT_FOUND;
        if (ref.kind != IdRef::kTemplate && ref.kind != IdRef::kItem) return MAPI_E_INVALID_ENTRYID;
        if (ref.kind == IdRef::kTemplate && ref.book->Quirk("short-template"))
            return MAPI_E_INVALID_ENTRYID;
        if (HRESULT hr = WriteRefusal(book_); FAILED(hr)) return hr;
        IUnknown* object = nullptr;
        if (ref.kind == IdRef::kTemplate || otherOstrel) {
            ULONG kind = ref.kind == IdRef::kItem ? ref.entry->kind : TemplateKind(ref);
            if (!book_.Ostrel() && kind == kKindCompany) kind = kKindPerson;
            auto draft = NewDraft(*store_, book_, kind, false);
            object = NewEntryObject(store_, book_, draft->id, draft, std::nullopt);
        } else {
            BookEdit edit(*store_, book_);
            ULONG id = CopyEntry(*store_, edit, book_, *ref.book, *ref.entry, false);
            if (!edit.Commit(changes)) return MAPI_E_CALL_FAILED;
            object = NewEntryObject(store_, book_, id, nullptr, std::nullopt);
        }
        HRESULT hr = object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(out));
        object->Release();
        return hr;
    }

    // CreateEntry with the 108-byte template on a personal book: a new personal book.
    HRESULT CreateBook(const BYTE* id, ULONG flags, LPMAPIPROP* out, Changes& changes) {
        if (book_.provider != ProviderKind::kPersonal) return MAPI_E_INVALID_ENTRYID;
        ULONG kind = ReadU32(id + 24);
        const char* field = reinterpret_cast<const char*>(id + 28);
        size_t length = strnlen(field, kNameField);
        if ((kind != kBookKindReferenced && kind != kBookKindNamed) || length == 0 ||
            length == kNameField)
            return MAPI_E_INVALID_PARAMETER;
        std::string name(field, length);
        if (NameTaken(*store_, name, nullptr)) {
            if (flags & CREATE_CHECK_DUP_STRICT) return MAPI_E_COLLISION;
            Log("a second personal book named " + Quoted(name.c_str()));
        }
        auto book = std::make_shared<Book>();
        book->key = NewBookKey(*store_);
        book->provider = ProviderKind::kPersonal;
        book->providerId = PersonalProviderId();
        book->number = store_->nextBookNumber++;
        book->name = name;
        book->creationKind = kind;
        book->profiles = {profile_};
        if (!CreateBookFiles(*store_, *book)) return MAPI_E_CALL_FAILED;
        store_->books.push_back(book);
        changes.hierarchy = true;
        *out = new BookContainer(store_, *book, profile_);
        return S_OK;
    }

    HRESULT Delete(const ENTRYLIST& ids, Changes& changes) {
        std::string own = ContainerEntryId(book_);
        bool ownNamed = false;
        for (ULONG i = 0; i < ids.cValues; ++i)
            ownNamed = ownNamed || std::string(reinterpret_cast<const char*>(ids.lpbin[i].lpb),
                                               ids.lpbin[i].cb) == own;
        if (ownNamed && ids.cValues > 1) return MAPI_E_INVALID_PARAMETER;
        if (ownNamed) return DeleteBook(changes);
        if (HRESULT hr = WriteRefusal(book_); FAILED(hr)) return hr;
        return DeleteIds(*store_, book_, ids, changes);
    }

    // The book's own id alone: the book goes from the store, every hierarchy and the book list;
    // whatever still holds one of its objects is told it was deleted.
    HRESULT DeleteBook(Changes& changes) {
        if (book_.provider != ProviderKind::kPersonal) return MAPI_E_NO_ACCESS;
        if (!DeleteBookFiles(*store_, book_)) return MAPI_E_CALL_FAILED;
        book_.deleted = true;
        for (auto it = store_->books.begin(); it != store_->books.end(); ++it)
            if (it->get() == &book_) {
                store_->gone.push_back(*it);
                store_->books.erase(it);
                break;
            }
        changes.hierarchy = true;
        return S_OK;
    }

    // Method 23: a copy of the book under another name, with new ids and the same field ids.
    HRESULT CopyBook(const std::string& name, Changes& changes) {
        if (name.empty() || name.size() > kLongestBookName) return MAPI_E_INVALID_PARAMETER;
        if (NameTaken(*store_, name, nullptr)) return MAPI_E_COLLISION;
        auto copy = std::make_shared<Book>();
        copy->key = NewBookKey(*store_);
        copy->provider = ProviderKind::kPersonal;
        copy->providerId = PersonalProviderId();
        copy->number = store_->nextBookNumber++;
        copy->name = name;
        copy->flags = book_.flags;
        copy->creationKind = kBookKindNamed;
        copy->named = book_.named;
        copy->nextNamed = book_.nextNamed;
        copy->profiles = {profile_};
        std::map<ULONG, ULONG> ids;
        for (const auto& [id, entry] : book_.entries) ids[id] = store_->AllocateId(*copy);
        for (const auto& [id, entry] : book_.entries) {
            auto e = std::make_shared<Entry>(*entry);
            e->book = copy.get();
            e->SetId(ids[id]);
            e->local = "#" + std::to_string(e->id);
            // Links to companies of this book follow the companies' copies.
            if (const Prop* company = e->Find(PROP_ID(kTagCompany)))
                if (ids.count(ULONG(company->num)))
                    e->Set(LongProp(kTagCompany, LONG(ids[ULONG(company->num)])));
            copy->entries[e->id] = e;
        }
        for (const auto& [group, members] : book_.groups) {
            std::vector<Membership>& copied = copy->groups[ids[group]];
            for (const Membership& m : members)
                if (ids.count(m.member))
                    copied.push_back({m.serial, ids[m.member], m.recipientKind});
        }
        IndexBook(*copy);
        if (!CreateBookFiles(*store_, *copy)) return MAPI_E_CALL_FAILED;
        store_->books.push_back(copy);
        changes.hierarchy = true;
        return S_OK;
    }

    HRESULT RenameField(ULONG propId, LPGUID guid, LPSTR name, Changes& changes) {
        if (!guid || !IsEqualGUID(*guid, kPsPublicStrings) || !book_.named.count(propId))
            return MAPI_E_NOT_FOUND;
        std::string text = name ? name : "";
        if (text.empty()) return MAPI_E_INVALID_PARAMETER;
        if (ULONG holder = book_.NamedId(text); holder && holder != propId) return MAPI_E_COLLISION;
        BookEdit edit(*store_, book_);
        edit.SetNamed(propId, text);
        return edit.Commit(changes) ? S_OK : MAPI_E_CALL_FAILED;
    }

    // Method 28: the mapping goes, and the property with it from every entry of the book.
    HRESULT DeleteField(ULONG propId, Changes& changes) {
        if (!book_.named.count(propId)) return MAPI_E_NOT_FOUND;
        BookEdit edit(*store_, book_);
        for (const auto& [id, entry] : book_.entries)
            if (entry->Find(propId)) {
                auto changed = std::make_shared<Entry>(*entry);
                changed->Remove(propId);
                edit.Put(changed);
            }
        edit.RemoveNamed(propId);
        return edit.Commit(changes) ? S_OK : MAPI_E_CALL_FAILED;
    }

    std::shared_ptr<Store> store_;
    Book& book_;
    std::string profile_;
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

    STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
    MAPISTUB_UNSUPPORTED(cls_, SetProps, ULONG, LPSPropValue, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED(cls_, DeleteProps, LPSPropTagArray, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED(cls_, GetContentsTable, ULONG, LPMAPITABLE*)
    MAPISTUB_UNSUPPORTED(cls_, CreateEntry, ULONG, LPENTRYID, ULONG, LPMAPIPROP*)
    MAPISTUB_UNSUPPORTED(cls_, DeleteEntries, LPENTRYLIST, ULONG)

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
        return call.Done(OpenResolved(store_, profile_, ref, iid, type, out));
    }

protected:
    bool Answers(REFIID iid) const override { return IsContainerInterface(iid); }

private:
    std::shared_ptr<Store> store_;
    std::string profile_;
};

// The 108-byte template that creates a personal book.
bool BookTemplate(const BYTE* bytes, ULONG cb) {
    return cb == kBookTemplateSize &&
           std::memcmp(bytes + 4, PersonalProviderId().data(), 16) == 0 && ReadU32(bytes + 20) == 2;
}

} // namespace

IMAPITable* NewMembersTable(std::shared_ptr<Store> store, const Book& book, ULONG group) {
    return NewTable(std::move(store), std::make_unique<MembersSource>(book, group));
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
    if (BookTemplate(bytes, cb)) {
        ref.kind = IdRef::kBookTemplate;
        return ref;
    }
    ULONG cls = 0, number = 0;
    if (ostrel) {
        if (cb != 32 || ReadU32(bytes + 20) != 2) return ref;
        ULONG kind = ReadU32(bytes + 24);
        number = ReadU32(bytes + 28);
        bool container =
            kind == kBookKindReferenced || kind == kBookKindNamed || kind == kBookKindShared;
        bool item = kind == kKindPerson || kind == kKindCompany || kind == kKindGroup;
        if (!container && !item) return ref;
        cls = container ? kGenericContainer : kGenericMailUser;
        ref.kindWord = kind;
    } else {
        if (cb != 24) return ref;
        ULONG word = ReadU32(bytes + 20);
        cls = word >> 28;
        number = word & 0x0FFFFFFF;
        if (cls < kGenericContainer || cls > kGenericDistList) return ref;
        ref.kindWord = cls == kGenericDistList ? kKindGroup : kKindPerson;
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
        if (EntryPtr e = book->FindEntry(number)) {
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
    case IdRef::kBookTemplate:
        return MAPI_E_INVALID_ENTRYID;
    case IdRef::kUnknownProvider:
        return MAPI_E_UNKNOWN_ENTRYID;
    default:
        return MAPI_E_NOT_FOUND;
    }
}

IABContainer* NewRootContainer(std::shared_ptr<Store> store, const std::string& profile) {
    return new RootContainer(std::move(store), profile);
}

HRESULT OpenResolved(const std::shared_ptr<Store>& store, const std::string& profile,
                     const IdRef& ref, LPCIID iid, ULONG* type, LPUNKNOWN* out) {
    if (!type || !out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    IUnknown* object = nullptr;
    if (ref.kind == IdRef::kContainer) {
        object = static_cast<IABContainer*>(new BookContainer(store, *ref.book, profile));
        *type = MAPI_ABCONT;
    } else if (ref.kind == IdRef::kItem) {
        object = NewEntryObject(store, *ref.book, ref.entry->id, nullptr, std::nullopt);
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
