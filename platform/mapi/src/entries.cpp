// Entries: mail users, distribution lists and members of groups, their held changes and
// commits; named properties; copies of entries between books; deletions.
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "alloc.h"
#include "objects.h"
#include "table.h"

namespace mapistub {

std::string EntryArgs(ULONG cb, LPENTRYID eid, ULONG flags) {
    return HexBytes(eid, eid ? cb : 0) + "," + Hex(flags);
}

HRESULT AnswerProps(const std::vector<Prop>& all, LPSPropTagArray tags, ULONG flags, ULONG* count,
                    LPSPropValue* out) {
    if (!count || !out) return MAPI_E_INVALID_PARAMETER;
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    std::vector<Prop> answer;
    bool missing = false;
    if (!tags) {
        answer = all;
    } else {
        StaticRow row;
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

namespace {

std::string NameText(const MAPINAMEID& name) {
    const WCHAR* text = name.Kind.lpwstrName;
    if (!text) return "";
    return Narrow(std::string(reinterpret_cast<const char*>(text), std::wcslen(text) * 2));
}

bool PublicString(const MAPINAMEID* name) {
    return name && name->ulKind == MNID_STRING && name->lpguid &&
           IsEqualGUID(*name->lpguid, kPsPublicStrings) && name->Kind.lpwstrName;
}

} // namespace

HRESULT IdsFromNames(Store& store, Book& book, ULONG count, LPMAPINAMEID* names, ULONG flags,
                     LPSPropTagArray* out, Changes& changes) {
    if (!count || !names || !out) return MAPI_E_INVALID_PARAMETER;
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    bool create = (flags & MAPI_CREATE) && book.Modifiable();
    BookEdit edit(store, book);
    std::map<std::string, ULONG> made;
    ULONG next = book.nextNamed;
    auto tags = static_cast<SPropTagArray*>(AllocRoot(CbNewSPropTagArray(count)));
    if (!tags) return MAPI_E_NOT_ENOUGH_MEMORY;
    tags->cValues = count;
    bool missing = false;
    for (ULONG i = 0; i < count; ++i) {
        ULONG id = 0;
        if (PublicString(names[i])) {
            std::string text = NameText(*names[i]);
            id = book.NamedId(text);
            if (!id && made.count(text)) id = made[text];
            if (!id && create && next <= 0xFFFE) {
                id = made[text] = next++;
                edit.SetNamed(id, text);
            }
        }
        tags->aulPropTag[i] = id ? PROP_TAG(PT_UNSPECIFIED, id) : PROP_TAG(PT_ERROR, 0);
        missing = missing || !id;
    }
    if (!edit.Commit(changes)) {
        MAPIFreeBuffer(tags);
        return MAPI_E_CALL_FAILED;
    }
    *out = tags;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT NamesFromIds(const Book& book, LPSPropTagArray* tags, LPGUID guid, ULONG flags,
                     ULONG* count, LPMAPINAMEID** out) {
    if (!tags || !count || !out) return MAPI_E_INVALID_PARAMETER;
    bool inSet = !guid || IsEqualGUID(*guid, kPsPublicStrings);
    std::vector<ULONG> ids;
    if (*tags) {
        for (ULONG i = 0; i < (*tags)->cValues; ++i) ids.push_back(PROP_ID((*tags)->aulPropTag[i]));
    } else {
        // No tags: every name of the set, with the tags they map to.
        if (inSet)
            for (const auto& [id, name] : book.named) ids.push_back(id);
        auto all = static_cast<SPropTagArray*>(AllocRoot(CbNewSPropTagArray(ids.size())));
        if (!all) return MAPI_E_NOT_ENOUGH_MEMORY;
        all->cValues = ULONG(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            all->aulPropTag[i] = PROP_TAG(PT_UNSPECIFIED, ids[i]);
        *tags = all;
    }
    (void)flags; // MAPI_NO_IDS: the books hold string names only
    std::vector<std::string> texts(ids.size());
    size_t total = Align8(ids.size() * sizeof(MAPINAMEID*)) + Align8(sizeof(GUID));
    for (size_t i = 0; i < ids.size(); ++i) {
        auto it = book.named.find(ids[i]);
        if (!inSet || ids[i] < 0x8000 || it == book.named.end()) continue;
        texts[i] = Widen(it->second) + std::string(2, '\0');
        total += Align8(sizeof(MAPINAMEID)) + Align8(texts[i].size());
    }
    auto block = static_cast<BYTE*>(AllocRoot(total));
    if (!block) return MAPI_E_NOT_ENOUGH_MEMORY;
    Arena arena(block);
    auto list = static_cast<MAPINAMEID**>(arena.Take(ids.size() * sizeof(MAPINAMEID*)));
    auto set = static_cast<GUID*>(arena.Take(sizeof(GUID)));
    *set = kPsPublicStrings;
    bool missing = false;
    for (size_t i = 0; i < ids.size(); ++i) {
        list[i] = nullptr;
        if (texts[i].empty()) {
            missing = true;
            continue;
        }
        auto name = static_cast<MAPINAMEID*>(arena.Take(sizeof(MAPINAMEID)));
        auto text = static_cast<WCHAR*>(arena.Take(texts[i].size()));
        std::memcpy(text, texts[i].data(), texts[i].size());
        name->lpguid = set;
        name->ulKind = MNID_STRING;
        name->Kind.lpwstrName = text;
        list[i] = name;
    }
    *count = ULONG(ids.size());
    *out = list;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

std::shared_ptr<Entry> NewDraft(Store& store, Book& book, ULONG kind, bool memberOnly) {
    auto draft = std::make_shared<Entry>();
    draft->book = &book;
    draft->SetId(store.AllocateId(book));
    draft->local = "#" + std::to_string(draft->id);
    draft->kind = kind;
    draft->memberOnly = memberOnly;
    if (book.Ostrel()) draft->Set(LongProp(kTagEntryKind, LONG(kind)));
    book.drafts.insert(draft->id);
    return draft;
}

namespace {

struct Copier {
    Store& store;
    BookEdit& edit;
    Book& target;
    std::map<std::pair<const Book*, ULONG>, ULONG> copies; // each source entry copied once

    ULONG Copy(const Book& sourceBook, const Entry& source, bool memberOnly) {
        auto key = std::make_pair(&sourceBook, source.id);
        if (auto it = copies.find(key); it != copies.end()) return it->second;
        auto copy = std::make_shared<Entry>(source);
        copy->book = &target;
        copy->SetId(store.AllocateId(target));
        copy->local = "#" + std::to_string(copy->id);
        copy->memberOnly = memberOnly;
        copies[key] = copy->id;
        edit.Put(copy);
        if (source.kind != kKindGroup) return copy->id;
        std::vector<Membership> members;
        for (const Membership& m : sourceBook.Members(source.id)) {
            EntryPtr member = sourceBook.FindEntry(m.member);
            if (!member) continue;
            ULONG id = &sourceBook == &target ? member->id : Copy(sourceBook, *member, true);
            members.push_back({ULONG(members.size() + 1), id, m.recipientKind});
        }
        edit.SetMembers(copy->id, std::move(members));
        return copy->id;
    }
};

// Member-only entries among the candidates that no group holds any more go too (a group among
// them frees its own members in turn). Only the candidates are looked at, so that deleting one
// entry costs the same in a book of any size.
void RemoveOrphans(const Book& book, std::map<ULONG, std::vector<Membership>> groups,
                   std::vector<ULONG> candidates, std::set<ULONG>& removed, BookEdit& edit) {
    while (!candidates.empty()) {
        ULONG id = candidates.back();
        candidates.pop_back();
        EntryPtr entry = book.FindEntry(id);
        if (!entry || !entry->memberOnly || removed.count(id)) continue;
        bool held = false;
        for (const auto& [group, members] : groups)
            held = held || (!removed.count(group) &&
                            std::any_of(members.begin(), members.end(),
                                        [id](const Membership& m) { return m.member == id; }));
        if (held) continue;
        removed.insert(id);
        edit.Remove(id);
        for (const Membership& m : groups[id]) candidates.push_back(m.member);
        groups.erase(id);
    }
}

HRESULT DeletionResult(size_t done, size_t asked) {
    if (done == asked) return S_OK;
    return done ? MAPI_W_PARTIAL_COMPLETION : MAPI_E_NOT_FOUND;
}

// The entries of the book the ids name (drafts included); `named` counts them.
std::vector<ULONG> IdsOfBook(const Store& store, const Book& book, const ENTRYLIST& ids,
                             size_t count) {
    std::vector<ULONG> found;
    for (ULONG i = 0; i < count; ++i) {
        const SBinary& bin = ids.lpbin[i];
        IdRef ref = ResolveEntryId(store, bin.cb, reinterpret_cast<const ENTRYID*>(bin.lpb));
        if (ref.kind == IdRef::kItem && ref.book == &book)
            found.push_back(ref.entry->id);
        else if (ref.kind == IdRef::kNothing && bin.cb >= 24) {
            ULONG id = 0;
            std::memcpy(&id, bin.lpb + bin.cb - 4, 4);
            if (book.Ostrel() ? bin.cb == 32 && book.drafts.count(id)
                              : book.drafts.count(id & 0x0FFFFFFF))
                found.push_back(book.Ostrel() ? id : id & 0x0FFFFFFF);
        }
    }
    return found;
}

} // namespace

ULONG CopyEntry(Store& store, BookEdit& edit, Book& target, const Book& sourceBook,
                const Entry& source, bool memberOnly) {
    Copier copier{store, edit, target, {}};
    return copier.Copy(sourceBook, source, memberOnly);
}

HRESULT DeleteIds(Store& store, Book& book, const ENTRYLIST& ids, Changes& changes) {
    size_t asked = ids.cValues;
    // The quirk deletes all but the last entry listed, as a provider that stops short.
    if (book.Quirk("partial-delete") && asked > 1) --asked;
    std::vector<ULONG> found = IdsOfBook(store, book, ids, asked);
    BookEdit edit(store, book);
    std::set<ULONG> removed;
    std::map<ULONG, std::vector<Membership>> groups = book.groups;
    std::vector<ULONG> freed; // members of the groups deleted
    for (ULONG id : found) {
        if (book.drafts.erase(id)) continue;
        if (!removed.insert(id).second) continue;
        edit.Remove(id);
        if (auto group = groups.find(id); group != groups.end()) {
            for (const Membership& m : group->second) freed.push_back(m.member);
            groups.erase(group);
        }
        for (auto& [group, members] : groups)
            std::erase_if(members, [id](const Membership& m) { return m.member == id; });
    }
    RemoveOrphans(book, groups, freed, removed, edit);
    if (!edit.Commit(changes)) return MAPI_E_CALL_FAILED;
    return DeletionResult(found.size(), ids.cValues);
}

HRESULT DeleteMemberships(Store& store, Book& book, ULONG group, const ENTRYLIST& ids,
                          Changes& changes) {
    std::vector<Membership> members = book.Members(group);
    std::vector<ULONG> left; // entries that lost a membership
    for (ULONG id : IdsOfBook(store, book, ids, ids.cValues)) {
        auto it = std::find_if(members.begin(), members.end(),
                               [id](const Membership& m) { return m.member == id; });
        if (it == members.end()) continue;
        members.erase(it);
        left.push_back(id);
    }
    size_t done = left.size();
    BookEdit edit(store, book);
    if (done) {
        std::map<ULONG, std::vector<Membership>> groups = book.groups;
        groups[group] = members;
        edit.SetMembers(group, std::move(members));
        std::set<ULONG> removed;
        RemoveOrphans(book, groups, std::move(left), removed, edit);
    }
    if (!edit.Commit(changes)) return MAPI_E_CALL_FAILED;
    return DeletionResult(done, ids.cValues);
}

namespace {

bool StorableType(ULONG type) {
    return type != PT_ERROR && type != PT_NULL && type != PT_OBJECT;
}

// A problem array of the problems found, as a root buffer; null when there are none.
SPropProblemArray* Problems(const std::vector<SPropProblem>& problems) {
    if (problems.empty()) return nullptr;
    auto array =
        static_cast<SPropProblemArray*>(AllocRoot(CbNewSPropProblemArray(problems.size())));
    if (!array) return nullptr;
    array->cProblem = ULONG(problems.size());
    std::copy(problems.begin(), problems.end(), array->aProblem);
    return array;
}

class EntryObject final : public ContainerBase<IDistList> {
public:
    EntryObject(std::shared_ptr<Store> store, Book& book, ULONG id, std::shared_ptr<Entry> draft,
                std::optional<MemberOf> member)
        : ContainerBase(ObjKind::kEntry, "IMailUser"), store_(std::move(store)), book_(book),
          id_(id), draft_(std::move(draft)), member_(member) {
        if (IsGroup()) cls_ = "IDistList";
    }

    ~EntryObject() override {
        Guard guard(StateLock());
        // A draft released without SaveChanges is discarded; its id is not used again.
        if (draft_) book_.drafts.erase(id_);
    }

    EntryPtr Base() const { return draft_ ? draft_ : book_.FindEntry(id_); }

    bool IsGroup() const {
        EntryPtr e = Base();
        return e && e->kind == kKindGroup;
    }

    // Deleted meanwhile: the entry, its draft or its whole book.
    bool Gone() const {
        return book_.deleted || (draft_ ? !book_.drafts.count(id_) : !book_.FindEntry(id_));
    }

    std::vector<std::string> Scopes() const {
        EntryPtr e = Base();
        std::vector<std::string> scopes = book_.Scopes();
        scopes.insert(scopes.end(),
                      {"entry#" + std::to_string(id_), "entry:" + (e ? e->DisplayName() : "")});
        return scopes;
    }

    // The entry as this object sees it: its base with the changes it holds.
    std::shared_ptr<Entry> Working() const {
        auto entry = std::make_shared<Entry>(*Base());
        for (ULONG id : removes_) entry->Remove(id);
        for (const Prop& p : sets_) entry->Set(p);
        return entry;
    }

    const Membership* Held() const {
        if (!member_ || !member_->serial) return nullptr;
        for (const Membership& m : book_.Members(member_->group))
            if (m.serial == member_->serial) return &m;
        return nullptr;
    }

    std::vector<Prop> Visible() const {
        std::shared_ptr<Entry> entry = Working();
        if (!member_) return entry->All();
        Membership m;
        if (const Membership* held = Held()) m = *held;
        m.serial = member_->serial;
        if (kind_) m.recipientKind = *kind_;
        return MemberRow(entry, m).All();
    }

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                          LPSPropValue* out) override {
        Call call(cls_, Number(), "GetProps", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Guard guard(StateLock());
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        return call.Done(AnswerProps(Visible(), tags, flags, count, out));
    }

    STDMETHODIMP SetProps(ULONG count, LPSPropValue values,
                          LPSPropProblemArray* problems) override {
        Call call(cls_, Number(), "SetProps", std::to_string(count), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (problems) *problems = nullptr;
        if (!values && count) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (HRESULT hr = WriteRefusal(book_); FAILED(hr)) return call.Done(hr);
        // The quirk refuses a call that sets its tag, alone or among others.
        if (auto rejected = book_.Quirk("setprops-reject"))
            for (ULONG i = 0; i < count; ++i)
                if (Hex(values[i].ulPropTag) == *rejected) return call.Done(E_INVALIDARG);
        std::vector<SPropProblem> found;
        for (ULONG i = 0; i < count; ++i) {
            Prop value = ToProp(values[i]);
            if (Computed(value.Id())) {
                found.push_back({i, values[i].ulPropTag, SCODE(MAPI_E_COMPUTED)});
            } else if (!StorableType(value.Type())) {
                found.push_back({i, values[i].ulPropTag, SCODE(MAPI_E_INVALID_TYPE)});
            } else if (member_ && value.Id() == PROP_ID(kTagRecipientKind)) {
                kind_ = LONG(value.num);
            } else {
                removes_.erase(value.Id());
                std::erase_if(sets_, [&](const Prop& p) { return p.Id() == value.Id(); });
                sets_.push_back(value);
            }
        }
        if (problems) *problems = Problems(found);
        return call.Done(S_OK);
    }

    STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
        Call call(cls_, Number(), "DeleteProps", "", Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (problems) *problems = nullptr;
        if (!tags) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (HRESULT hr = WriteRefusal(book_); FAILED(hr)) return call.Done(hr);
        std::vector<SPropProblem> found;
        for (ULONG i = 0; i < tags->cValues; ++i) {
            ULONG id = PROP_ID(tags->aulPropTag[i]);
            if (Computed(id)) {
                found.push_back({i, tags->aulPropTag[i], SCODE(MAPI_E_COMPUTED)});
                continue;
            }
            std::erase_if(sets_, [id](const Prop& p) { return p.Id() == id; });
            removes_.insert(id);
        }
        if (problems) *problems = Problems(found);
        return call.Done(S_OK);
    }

    STDMETHODIMP SaveChanges(ULONG flags) override {
        Call call(cls_, Number(), "SaveChanges", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Changes changes;
        {
            Guard guard(StateLock());
            if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
            if (HRESULT hr = WriteRefusal(book_); FAILED(hr)) return call.Done(hr);
            BookEdit edit(*store_, book_);
            edit.Put(Working());
            if (member_) SaveMembership(edit);
            if (!edit.Commit(changes)) return call.Done(MAPI_E_CALL_FAILED);
            if (draft_) book_.drafts.erase(id_);
            draft_.reset();
            sets_.clear();
            removes_.clear();
            kind_.reset();
        }
        Publish(changes);
        return call.Done(S_OK);
    }

    STDMETHODIMP GetContentsTable(ULONG flags, LPMAPITABLE* out) override {
        Call call(cls_, Number(), "GetContentsTable", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!IsGroup()) return call.Done(MAPI_E_NO_SUPPORT);
        *out = NewMembersTable(store_, book_, id_);
        return call.Done(S_OK);
    }

    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type,
                           LPUNKNOWN* out) override {
        Call call(cls_, Number(), "OpenEntry", EntryArgs(cb, eid, flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!type || !out) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
        if (!IsGroup()) return call.Done(MAPI_E_NO_SUPPORT);
        IdRef ref = ResolveEntryId(*store_, cb, eid);
        if (ref.kind != IdRef::kItem || ref.book != &book_) return call.Done(MAPI_E_NOT_FOUND);
        if (ref.entry->id == id_) return call.Done(OpenResolved(store_, "", ref, iid, type, out));
        for (const Membership& m : book_.Members(id_))
            if (m.member == ref.entry->id)
                return call.Done(OpenMember(ref.entry, {id_, m.serial}, iid, type, out));
        return call.Done(MAPI_E_NOT_FOUND);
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
            if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
            if (!IsGroup()) return call.Done(MAPI_E_NO_SUPPORT);
            if (HRESULT refused = WriteRefusal(book_); FAILED(refused)) return call.Done(refused);
            // Members are added to a group that was saved once.
            if (draft_) return call.Done(MAPI_E_CALL_FAILED);
            hr = AddMember(ResolveEntryId(*store_, cb, eid), out, changes);
        }
        Publish(changes);
        return call.Done(hr);
    }

    STDMETHODIMP DeleteEntries(LPENTRYLIST ids, ULONG flags) override {
        Call call(cls_, Number(), "DeleteEntries", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!ids) return call.Done(MAPI_E_INVALID_PARAMETER);
        Changes changes;
        HRESULT hr;
        {
            Guard guard(StateLock());
            if (Gone()) return call.Done(MAPI_E_OBJECT_DELETED);
            if (!IsGroup()) return call.Done(MAPI_E_NO_SUPPORT);
            if (HRESULT refused = WriteRefusal(book_); FAILED(refused)) return call.Done(refused);
            hr = DeleteMemberships(*store_, book_, id_, *ids, changes);
        }
        Publish(changes);
        return call.Done(hr);
    }

protected:
    bool Answers(REFIID iid) const override {
        if (iid == IID_IMAPIProp) return true;
        return IsGroup() ? iid == IID_IMAPIContainer || iid == IID_IDistList : iid == IID_IMailUser;
    }

private:
    Book* NamesBook() const override { return &book_; }
    Store* NamesStore() const override { return store_.get(); }

    bool Computed(ULONG id) const {
        return ComputedEntryProperty(id) || (book_.Ostrel() && id == PROP_ID(kTagAddressId));
    }

    // The membership this member object stands for: made at its first save, its recipient kind
    // as set.
    void SaveMembership(BookEdit& edit) {
        std::vector<Membership> members = book_.Members(member_->group);
        if (!member_->serial) {
            ULONG serial = members.empty() ? 1 : members.back().serial + 1;
            members.push_back({serial, id_, kind_.value_or(0)});
            member_->serial = serial;
        } else if (kind_) {
            for (Membership& m : members)
                if (m.serial == member_->serial) m.recipientKind = *kind_;
        } else {
            return;
        }
        edit.SetMembers(member_->group, std::move(members));
    }

    HRESULT OpenMember(EntryPtr entry, MemberOf member, LPCIID iid, ULONG* type, LPUNKNOWN* out) {
        *type = entry->kind == kKindGroup ? MAPI_DISTLIST : MAPI_MAILUSER;
        IUnknown* object = NewEntryObject(store_, book_, entry->id, nullptr, member);
        if (!iid) {
            *out = object;
            return S_OK;
        }
        HRESULT hr = object->QueryInterface(*iid, reinterpret_cast<void**>(out));
        object->Release();
        return hr;
    }

    // CreateEntry on a group: a template makes a draft member; an entry of this book joins as it
    // is; one of another book of the store is copied in; one of the other Ostrel provider gives a
    // draft of its kind, which the caller fills.
    HRESULT AddMember(const IdRef& ref, LPMAPIPROP* out, Changes& changes) {
        bool sameStore = ref.book && ProviderStoreKey(*ref.book) == ProviderStoreKey(book_);
        bool otherOstrel = ref.book && ref.book->Ostrel() && book_.Ostrel() && !sameStore;
        if (ref.kind == IdRef::kMalformed || ref.kind == IdRef::kBookTemplate)
            return MAPI_E_INVALID_ENTRYID;
        if (ref.kind == IdRef::kUnknownProvider || (ref.book && !sameStore && !otherOstrel))
            return MAPI_E_UNKNOWN_ENTRYID;
        if (ref.kind == IdRef::kTemplate || (ref.kind == IdRef::kItem && otherOstrel)) {
            ULONG kind = ref.kind == IdRef::kItem ? ref.entry->kind : TemplateKind(ref);
            auto draft = NewDraft(*store_, book_, kind, true);
            *out = AsProp(NewEntryObject(store_, book_, draft->id, draft, MemberOf{id_, 0}));
            return S_OK;
        }
        if (ref.kind != IdRef::kItem) return MAPI_E_NOT_FOUND;
        BookEdit edit(*store_, book_);
        ULONG member = ref.book == &book_
                           ? ref.entry->id
                           : CopyEntry(*store_, edit, book_, *ref.book, *ref.entry, true);
        std::vector<Membership> members = book_.Members(id_);
        ULONG serial = members.empty() ? 1 : members.back().serial + 1;
        members.push_back({serial, member, 0});
        edit.SetMembers(id_, std::move(members));
        if (!edit.Commit(changes)) return MAPI_E_CALL_FAILED;
        *out = AsProp(NewEntryObject(store_, book_, member, nullptr, MemberOf{id_, serial}));
        return S_OK;
    }

    static LPMAPIPROP AsProp(IUnknown* object) { return static_cast<EntryObject*>(object); }

    std::shared_ptr<Store> store_;
    Book& book_;
    ULONG id_;
    std::shared_ptr<Entry> draft_; // null once the entry is in the book
    std::optional<MemberOf> member_;
    std::vector<Prop> sets_;
    std::set<ULONG> removes_;
    std::optional<LONG> kind_; // a member's recipient kind, held
};

} // namespace

IUnknown* NewEntryObject(std::shared_ptr<Store> store, Book& book, ULONG id,
                         std::shared_ptr<Entry> draft, std::optional<MemberOf> member) {
    return static_cast<IDistList*>(
        new EntryObject(std::move(store), book, id, std::move(draft), member));
}

} // namespace mapistub
