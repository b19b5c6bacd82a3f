// The data of one store directory: profiles, services, the books of the three providers with
// their entries and groups, and the changes that commit them to the store's files as
// transactions before the tables hear of them.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "props.h"
#include "rowtree.h"

namespace mapistub {

enum class ProviderKind { kGeneric = 0, kPersonal = 1, kShared = 2 };

// Provider ids, 16 bytes in stored order.
const std::string& PersonalProviderId();
const std::string& SharedProviderId();
const std::string& GenericProviderId();

constexpr ULONG kKindPerson = 6;
constexpr ULONG kKindCompany = 4;
constexpr ULONG kKindGroup = 2;
constexpr ULONG kBookKindReferenced = 7;
constexpr ULONG kBookKindNamed = 10;
constexpr ULONG kBookKindShared = 12;
constexpr ULONG kTagAddressId = 0x60000003;
constexpr ULONG kTagEntryKind = 0x60010003;
constexpr ULONG kTagCompany = 0x60020003;
constexpr ULONG kTagRecipientKind = 0x60050003;
constexpr ULONG kTagNameOrder = 0x66070003;

struct Book;

// One entry's stored state, and its row in its book's tables. Committed entries are never
// changed: a change makes a new one, so that the rows tables hold keep the values they were
// sorted by.
struct Entry final : Row {
    const Book* book = nullptr;
    ULONG id = 0;
    std::string local; // the name that fixture and file records use for it
    ULONG kind = kKindPerson;
    bool memberOnly = false;

    // Stored properties, ascending tag, one per property id.
    const std::vector<Prop>& Props() const;
    const Prop* Find(ULONG propId) const;
    std::string DisplayName() const;
    void Set(const Prop& value);
    void Remove(ULONG propId);
    // Property lines of a store file, parsed the first time the properties are asked for.
    void SetLines(std::shared_ptr<const std::string> text, size_t begin, size_t end);
    // Gives the entry its id (which is also its instance key and its creation order).
    void SetId(ULONG newId) {
        id = newId;
        key = order = newId;
    }

    std::optional<Prop> Value(ULONG propId) const override;
    const Prop* Stored(ULONG propId) const override;
    std::vector<Prop> All() const override;

private:
    mutable std::vector<Prop> props_;
    mutable std::shared_ptr<const std::string> text_;
    mutable size_t begin_ = 0, end_ = 0;
};
using EntryPtr = std::shared_ptr<const Entry>;

struct Membership {
    ULONG serial = 0;
    ULONG member = 0;       // address id or object number of an entry of the same book
    LONG recipientKind = 0; // 0: none stored
};

struct Book {
    std::string key;
    ProviderKind provider = ProviderKind::kGeneric;
    std::string providerId;
    ULONG number = 0;
    std::string name;
    ULONG flags = 5;
    ULONG creationKind = 0;
    std::vector<ULONG> columns; // default column set
    bool sortByName = true;
    std::map<std::string, std::string> quirks;
    std::optional<std::string> hierarchyProviderId; // row override
    bool hierarchyNoId = false;
    std::map<ULONG, std::string> named; // property id -> name in PS_PUBLIC_STRINGS
    ULONG nextNamed = 0x8000;
    std::vector<std::string> profiles; // profiles whose hierarchy shows it
    bool deleted = false;
    std::set<ULONG> drafts; // ids of entries made by CreateEntry and not yet saved

    std::map<ULONG, EntryPtr> entries;               // listed and member-only, by id
    std::map<ULONG, std::vector<Membership>> groups; // memberships by group id
    RowTree defaultView;                             // listed entries in the default order

    // The book file: transactions written, and its size at the last snapshot and since.
    ULONG sequence = 0;
    ULONGLONG snapshotBytes = 0;
    ULONGLONG changeBytes = 0;
    ULONGLONG readBytes = 0; // how far this process has read or written the file

    bool Ostrel() const { return provider != ProviderKind::kGeneric; }
    bool Modifiable() const;
    std::string FileName() const;
    EntryPtr FindEntry(ULONG id) const;
    const std::vector<Membership>& Members(ULONG group) const;
    // The scopes that name the book in fault switches and quirks.
    std::vector<std::string> Scopes() const { return {"book:" + name, "book#" + key}; }
    // The quirk's value ("" when set without one), or nullopt when it is not set.
    std::optional<std::string> Quirk(const std::string& name) const;
    // A new contents table's sort: display names ascending, or creation order.
    std::vector<SSortOrder> DefaultSort() const;
    // The property id a name has in the book's map, or 0.
    ULONG NamedId(const std::string& name) const;
};

struct Service {
    std::string profile;
    std::string displayName;
    std::string serviceName;
    std::string dll;
    std::string uid; // 16 bytes
    std::vector<Prop> props;
};

// A hierarchy row that is not a book.
struct ExtraRow {
    std::string profile;
    std::string after; // book key, "" for the start
    std::vector<Prop> props;
};

struct Profile {
    std::string name;
    bool isDefault = false;
};

struct Store {
    std::string dir;
    std::vector<Profile> profiles;
    std::vector<Service> services;
    std::vector<std::shared_ptr<Book>> books; // creation order
    std::vector<std::shared_ptr<Book>> gone;  // deleted, kept while their objects live
    std::vector<ExtraRow> extraRows;
    std::map<std::string, ULONG> nextId; // per provider store: next address id / object number
    ULONG nextBookNumber = 1;
    bool syncAlways = false; // FlushFileBuffers after every commit
    HANDLE lock = INVALID_HANDLE_VALUE;
    ULONG catalogSequence = 0;
    ULONGLONG catalogSnapshotBytes = 0, catalogChangeBytes = 0;
    std::map<std::string, ULONG> savedIds; // the counters as the catalogue's snapshot holds them

    ~Store();
    Book* FindBook(const std::string& key) const;
    Book* BookByName(const std::string& name) const;
    Profile* FindProfile(const std::string& name);
    // The books of the profile's hierarchy, in order.
    std::vector<Book*> Hierarchy(const std::string& profile) const;
    std::vector<Book*> PersonalBooks() const;
    ULONG AllocateId(const Book& book);
};

// The key that names the provider store a book belongs to (its own counter of ids).
std::string ProviderStoreKey(const Book& book);

// What a commit changed, for the tables that show it.
struct Changes {
    Book* book = nullptr;
    std::vector<std::pair<RowPtr, RowPtr>> rows; // contents rows before and after; null: none
    std::set<ULONG> groups;                      // groups whose member rows may differ
    bool columns = false;                        // a named property went: every table reloads
    bool hierarchy = false;                      // books came, went or were renamed
    bool Empty() const { return rows.empty() && groups.empty() && !columns && !hierarchy; }
};

// One transaction on one book: its records are written to the book file with one write
// before anything changes in memory; a commit that cannot be written changes nothing.
class BookEdit {
public:
    BookEdit(Store& store, Book& book) : store_(store), book_(book) {}
    // Adds the entry or replaces the one of its id (memberships stay).
    void Put(const EntryPtr& entry);
    // Removes the entry, its memberships in every group and, for a group, its own list.
    void Remove(ULONG id);
    void SetMembers(ULONG group, std::vector<Membership> members);
    void SetNamed(ULONG id, const std::string& name);
    void RemoveNamed(ULONG id);
    bool Empty() const { return lines_.empty(); }
    // Answers false (and changes nothing) when the transaction could not be written.
    bool Commit(Changes& changes);

private:
    // The entry of the id as the edit leaves it: staged, or as the book holds it.
    EntryPtr Staged(ULONG id) const;

    Store& store_;
    Book& book_;
    std::vector<std::string> lines_;
    std::vector<EntryPtr> puts_;
    std::vector<ULONG> removes_;
    std::vector<std::pair<ULONG, std::vector<Membership>>> members_;
    std::vector<std::pair<ULONG, std::string>> named_;
};

// Rebuilds the book's rows and default view from its entries (after a load).
void IndexBook(Book& book);

// Catalogue changes: one transaction of catalogue records.
bool CommitCatalog(Store& store, const std::vector<std::string>& lines);
// A new book: its file first, then the catalogue record that lists it.
bool CreateBookFiles(Store& store, Book& book);
// A deleted book: the catalogue record first, then its file goes.
bool DeleteBookFiles(Store& store, Book& book);

// Parses fixture text (or a store file's text) into the store. `lazy` leaves entries'
// property lines unparsed until asked for (store files, whose transactions carry checksums);
// fixtures are parsed whole so that every error shows. Answers "" or an error text.
std::string ApplyFixture(Store& store, const std::string& text, bool lazy = false);

// Writes the store's files as snapshots (book files first, then the catalogue): every file, or
// only those with changes since their snapshot.
bool WriteStore(Store& store, bool everyFile = true);
// Rewrites the book file as one snapshot when its changes have outgrown it (or always).
bool CompactBook(Store& store, Book& book, bool always = false);
// Reads a store directory. Answers S_OK, MAPI_E_NOT_FOUND (no catalogue) or an error.
HRESULT ReadStore(Store& store);
// Reads what other processes appended to the book file since this one last read or wrote it.
HRESULT ReadBookTail(Store& store, Book& book, Changes& changes);

// The store directory and the fixture the environment or the test interface chose.
std::string StoreRoot();

// The store of the logged-on sessions; opened at the first logon, closed at the last
// MAPIUninitialize. Answers null (and the HRESULT) when it cannot be opened.
std::shared_ptr<Store> OpenStore(HRESULT& hr);
std::shared_ptr<Store> CurrentStore();
void CloseStore();

// Quirks set through the test interface by scope ("" for all): the value of the latest setting
// whose scope is "" or one of those given, or nullopt. Process-wide behaviours are asked for
// with no scopes.
void SetQuirk(const std::string& scope, const std::string& quirk, const std::string& value);
std::optional<std::string> ScopedQuirk(const std::string& name,
                                       const std::vector<std::string>& scopes = {});
void ClearQuirks();

} // namespace mapistub
