// The data of one store directory: profiles, services, the books of the three providers and
// their entries, loaded from and written to the store's files.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "props.h"

namespace mapistub {

struct TableView;

enum class ProviderKind { kGeneric = 0, kPersonal = 1, kShared = 2 };

// Provider ids, 16 bytes in stored order.
const std::string& PersonalProviderId();
const std::string& SharedProviderId();
const std::string& GenericProviderId();

constexpr ULONG kKindPerson = 6;
constexpr ULONG kKindCompany = 4;
constexpr ULONG kKindGroup = 2;
constexpr ULONG kBookKindShared = 12;
constexpr ULONG kTagAddressId = 0x60000003;
constexpr ULONG kTagEntryKind = 0x60010003;
constexpr ULONG kTagRecipientKind = 0x60050003;

struct Membership {
    ULONG serial = 0;
    ULONG member = 0;       // address id or object number of an entry of the same book
    LONG recipientKind = 0; // 0: none stored
};

struct Entry {
    ULONG id = 0;
    std::string local;
    ULONG kind = kKindPerson;
    bool memberOnly = false;
    std::vector<Prop> props; // stored properties, ascending tag, one per id
    std::vector<Membership> members;

    const Prop* Find(ULONG propId) const;
    void Set(const Prop& value);
    std::string DisplayName() const;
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
    std::optional<std::string> hierarchyProviderId; // row override; "absent" is hierarchyNoId
    bool hierarchyNoId = false;
    std::map<ULONG, std::string> named; // property id -> name in PS_PUBLIC_STRINGS
    ULONG nextNamed = 0x8000;
    std::vector<std::unique_ptr<Entry>> entries; // creation order
    std::unordered_map<ULONG, Entry*> byId;
    std::vector<std::string> profiles; // profiles whose hierarchy shows it
    // Row views shared by the book's tables; a change to the book's entries clears them.
    mutable std::map<std::string, std::shared_ptr<const TableView>> views;

    bool Ostrel() const { return provider != ProviderKind::kGeneric; }
    bool Modifiable() const;
    std::string FileName() const;
    Entry* FindEntry(ULONG id) const;
    // Adds the entry, or replaces the one of the same id (keeping its memberships).
    Entry* Add(std::unique_ptr<Entry> entry);
    // The scopes that name the book in fault switches and quirks.
    std::vector<std::string> Scopes() const { return {"book:" + name, "book#" + key}; }
    // The quirk's value ("" when set without one), or nullopt when it is not set.
    std::optional<std::string> Quirk(const std::string& name) const;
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
    std::vector<std::unique_ptr<Book>> books; // creation order
    std::vector<ExtraRow> extraRows;
    std::map<std::string, ULONG> nextId; // per provider store: next address id / object number
    ULONG nextBookNumber = 1;
    HANDLE lock = INVALID_HANDLE_VALUE;
    bool viewsPrepared = false;

    ~Store();
    Book* FindBook(const std::string& key) const;
    Book* BookByName(const std::string& name) const;
    Profile* FindProfile(const std::string& name);
    // The books of the profile's hierarchy, in order.
    std::vector<Book*> Hierarchy(const std::string& profile) const;
    ULONG AllocateId(const Book& book);
};

// The key that names the provider store a book belongs to (its own counter of ids).
std::string ProviderStoreKey(const Book& book);

// Parses fixture text (or a store file's lines) into the store. Answers "" or an error text.
std::string ApplyFixture(Store& store, const std::string& text);

// Writes the store's files as snapshots (book files first, then the catalogue).
bool WriteStore(const Store& store);
// Reads a store directory. Answers S_OK, MAPI_E_NOT_FOUND (no catalogue) or an error.
HRESULT ReadStore(Store& store);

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
