// What the book containers and the entry objects share: the interface ids of the providers'
// own interfaces, the IMAPIProp methods nobody calls, property answers, named properties, and
// the copies and deletions of entries that both containers and groups make.
#pragma once

#include <mapiguid.h>
#include <mapiutil.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "books.h"
#include "rows.h"
#include "runtime.h"
#include "table.h"

namespace mapistub {

// {9429D150-46CF-11CF-B005-00805F20EC55}: the personal-book provider's private interface.
inline constexpr GUID kIidPersonalBooks = {
    0x9429D150, 0x46CF, 0x11CF, {0xB0, 0x05, 0x00, 0x80, 0x5F, 0x20, 0xEC, 0x55}};
// {CD0CCA90-BB06-11CF-B01C-00805F20EC55}: the Ostrel providers' refresh interface.
inline constexpr GUID kIidBookRefresh = {
    0xCD0CCA90, 0xBB06, 0x11CF, {0xB0, 0x1C, 0x00, 0x80, 0x5F, 0x20, 0xEC, 0x55}};
// {00020329-0000-0000-C000-000000000046}: the set of user-defined fields.
inline constexpr GUID kPsPublicStrings = {
    0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// GetIDsFromNames on the book's own entry or any of its entries; names new with MAPI_CREATE are
// committed into `changes` at once.
HRESULT IdsFromNames(Store& store, Book& book, ULONG count, LPMAPINAMEID* names, ULONG flags,
                     LPSPropTagArray* out, Changes& changes);
HRESULT NamesFromIds(const Book& book, LPSPropTagArray* tags, LPGUID guid, ULONG flags,
                     ULONG* count, LPMAPINAMEID** out);

// The methods of IMAPIProp, IMAPIContainer and IABContainer (or IDistList) that no caller of
// ours needs; the objects derived from it override what they answer.
template <class I> class ContainerBase : public ComObject<I> {
public:
    ContainerBase(ObjKind kind, const char* cls) : ComObject<I>(kind), cls_(cls) {}

    MAPISTUB_GETLASTERROR
    MAPISTUB_UNSUPPORTED(cls_, GetPropList, ULONG, LPSPropTagArray*)
    MAPISTUB_UNSUPPORTED(cls_, OpenProperty, ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*)
    MAPISTUB_UNSUPPORTED(cls_, CopyTo, ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS,
                         LPCIID, LPVOID, ULONG, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED(cls_, CopyProps, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID,
                         ULONG, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED(cls_, GetHierarchyTable, ULONG, LPMAPITABLE*)
    MAPISTUB_UNSUPPORTED(cls_, SetSearchCriteria, LPSRestriction, LPENTRYLIST, ULONG)
    MAPISTUB_UNSUPPORTED(cls_, GetSearchCriteria, ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*)
    MAPISTUB_UNSUPPORTED(cls_, CopyEntries, LPENTRYLIST, ULONG, LPMAPIPROGRESS, ULONG)
    MAPISTUB_UNSUPPORTED(cls_, ResolveNames, LPSPropTagArray, ULONG, LPADRLIST, LPFlagList)

    // Named properties answer from the map of the object's book (none: MAPI_E_NO_SUPPORT).
    STDMETHODIMP GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags,
                                 LPSPropTagArray* out) override {
        Book* book = NamesBook();
        Call call(NamesClass(), this->Number(), "GetIDsFromNames",
                  std::to_string(count) + "," + Hex(flags), book ? book->Scopes() : Scopes{});
        if (call.Faulted()) return *call.Faulted();
        if (!book) return call.Done(MAPI_E_NO_SUPPORT);
        Changes changes;
        HRESULT hr;
        {
            Guard guard(StateLock());
            if (book->deleted) return call.Done(MAPI_E_OBJECT_DELETED);
            hr = IdsFromNames(*NamesStore(), *book, count, names, flags, out, changes);
        }
        Publish(changes);
        return call.Done(hr);
    }

    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray* tags, LPGUID guid, ULONG flags, ULONG* count,
                                 LPMAPINAMEID** out) override {
        Book* book = NamesBook();
        Call call(NamesClass(), this->Number(), "GetNamesFromIDs", Hex(flags),
                  book ? book->Scopes() : Scopes{});
        if (call.Faulted()) return *call.Faulted();
        if (!book) return call.Done(MAPI_E_NO_SUPPORT);
        Guard guard(StateLock());
        if (book->deleted) return call.Done(MAPI_E_OBJECT_DELETED);
        return call.Done(NamesFromIds(*book, tags, guid, flags, count, out));
    }

protected:
    using Scopes = std::vector<std::string>;
    virtual Book* NamesBook() const { return nullptr; }
    virtual Store* NamesStore() const { return nullptr; }
    virtual const char* NamesClass() const { return cls_; }

    const char* cls_;
};

std::string EntryArgs(ULONG cb, LPENTRYID eid, ULONG flags);

// GetProps over a property list: everything, or the tags asked in their order (answering
// MAPI_W_ERRORS_RETURNED when one is missing).
HRESULT AnswerProps(const std::vector<Prop>& all, LPSPropTagArray tags, ULONG flags, ULONG* count,
                    LPSPropValue* out);

// Where an entry object stands in a group: the group and the membership's serial (0: made
// with the object and committed at its first save).
struct MemberOf {
    ULONG group = 0;
    ULONG serial = 0;
};

// An entry of the book (or a draft made by CreateEntry and not yet saved), as IMailUser or
// IDistList, or as a member of a group. The object holds its changes until SaveChanges.
IUnknown* NewEntryObject(std::shared_ptr<Store> store, Book& book, ULONG id,
                         std::shared_ptr<Entry> draft, std::optional<MemberOf> member);
// The kind of entry a default template makes.
inline ULONG TemplateKind(const IdRef& ref) {
    return ref.kindWord == kKindGroup || ref.kindWord == kKindCompany ? ref.kindWord : kKindPerson;
}

// A draft entry of the kind, with an id of the book's provider store already given.
std::shared_ptr<Entry> NewDraft(Store& store, Book& book, ULONG kind, bool memberOnly);

// Copies the entry (a group with its members, each group once, so that groups that contain
// themselves end) into the edit's book; answers the copy's id. Members of the target book stay
// references; other members become member-only copies.
ULONG CopyEntry(Store& store, BookEdit& edit, Book& target, const Book& sourceBook,
                const Entry& source, bool memberOnly);

// Deletes the listed ids of entries of the book (with their memberships, and member-only
// entries no longer held by a group). Answers S_OK, MAPI_W_PARTIAL_COMPLETION or
// MAPI_E_NOT_FOUND as the ids named entries of the book or not.
HRESULT DeleteIds(Store& store, Book& book, const ENTRYLIST& ids, Changes& changes);
// Takes the first membership of each id out of the group (and member-only entries no group
// holds any more out of the book); answers as DeleteIds.
HRESULT DeleteMemberships(Store& store, Book& book, ULONG group, const ENTRYLIST& ids,
                          Changes& changes);
// A live table of a group's memberships.
IMAPITable* NewMembersTable(std::shared_ptr<Store> store, const Book& book, ULONG group);

// The answer of writes to a book that takes none.
inline HRESULT WriteRefusal(const Book& book) {
    return book.Modifiable() ? S_OK : MAPI_E_NO_ACCESS;
}

} // namespace mapistub
