#include "store.h"

#include <mapitags.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fixture.h"
#include "rows.h"
#include "runtime.h"
#include "table.h"
#include "txfile.h"

namespace mapistub {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

// A file's change transactions are folded into a new snapshot once they outgrow it, and never
// below this size: a save costs the same in a book of any size.
constexpr ULONGLONG kCompactionFloor = 1 << 20;

struct QuirkSetting {
    std::string scope;
    std::string quirk;
    std::string value;
};

struct StoreState {
    std::string root;
    std::shared_ptr<Store> open;
    std::vector<QuirkSetting> quirks;
};

StoreState& State() {
    static StoreState state;
    return state;
}

std::string DllDirectory() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&DllDirectory), &module);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    std::string dir = path;
    return dir.substr(0, dir.find_last_of("\\/"));
}

std::string ReadTextFile(const std::string& path) {
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    DWORD size = GetFileSize(file, nullptr), read = 0;
    text.resize(size);
    if (!ReadFile(file, text.data(), size, &read, nullptr)) read = 0;
    text.resize(read);
    CloseHandle(file);
    return text;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string BookPath(const Store& store, const Book& book) {
    return store.dir + "\\" + book.FileName();
}

std::string CatalogPath(const Store& store) {
    return store.dir + "\\catalog.msj";
}

// Book files that no catalogue record names are left alone and counted.
void CountOrphans(const Store& store) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((store.dir + "\\book-*.msj").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        bool known = false;
        for (const auto& b : store.books) known = known || b->FileName() == found.cFileName;
        if (!known) Counters().orphanFiles++;
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

void DeleteStoreFiles(const std::string& dir) {
    for (const char* pattern : {"\\book-*.msj", "\\catalog.msj", "\\*.tmp"}) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((dir + pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do DeleteFileA((dir + "\\" + found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
}

// Fixtures are parsed whole, so that a malformed value is refused when it is loaded.
std::string ParseAll(Store& store) {
    for (const auto& book : store.books)
        for (const auto& [id, entry] : book->entries) entry->Props();
    return "";
}

HRESULT SeedStore(Store& store, const std::string& fixture) {
    std::string error = ApplyFixture(store, fixture);
    if (!error.empty()) {
        Log("fixture rejected: " + error);
        return MAPI_E_CORRUPT_DATA;
    }
    for (const auto& book : store.books) IndexBook(*book);
    return WriteStore(store) ? S_OK : MAPI_E_CALL_FAILED;
}

// Takes the entry out of the book's default view; answers it when it was listed.
RowPtr Unlist(Book& book, ULONG id) {
    EntryPtr entry = book.FindEntry(id);
    if (!entry || entry->memberOnly) return nullptr;
    size_t at = book.defaultView.Find(entry, OrderOf(book.DefaultSort()));
    book.defaultView = book.defaultView.Erase(at);
    return entry;
}

RowPtr List(Book& book, const EntryPtr& entry) {
    if (entry->memberOnly) return nullptr;
    book.defaultView = book.defaultView.Insert(entry, OrderOf(book.DefaultSort()));
    return entry;
}

// The groups of the book that have this entry among their members.
void GroupsHolding(const Book& book, ULONG id, std::set<ULONG>& groups) {
    for (const auto& [group, members] : book.groups)
        for (const Membership& m : members)
            if (m.member == id) groups.insert(group);
}

void PutIntoBook(Book& book, const EntryPtr& entry, Changes& changes) {
    RowPtr before = Unlist(book, entry->id);
    book.entries[entry->id] = entry;
    RowPtr after = List(book, entry);
    if (before || after) changes.rows.push_back({before, after});
    GroupsHolding(book, entry->id, changes.groups);
    if (entry->kind == kKindGroup) changes.groups.insert(entry->id);
}

void RemoveFromBook(Book& book, ULONG id, Changes& changes) {
    if (RowPtr before = Unlist(book, id)) changes.rows.push_back({before, nullptr});
    book.entries.erase(id);
    if (book.groups.erase(id)) changes.groups.insert(id);
    for (auto& [group, members] : book.groups)
        if (std::erase_if(members, [id](const Membership& m) { return m.member == id; }))
            changes.groups.insert(group);
}

HRESULT ReadFileInto(Store& store, const std::string& path, bool lazy,
                     std::map<std::string, DeclaredOrder>* order, TxFile& file) {
    if (!ReadTxFile(path, file)) {
        Log("store file missing: " + path);
        return MAPI_E_CORRUPT_DATA;
    }
    if (file.corrupt) {
        Log("store file " + path + ": damaged transaction");
        return MAPI_E_CORRUPT_DATA;
    }
    if (file.torn) {
        // The tail goes now, so that later transactions do not follow a damaged one.
        Counters().tornTails++;
        TruncateFile(path, file.goodBytes);
    }
    std::string error = LoadRecords(store, file.text, lazy, order);
    if (!error.empty()) {
        Log("store file " + path + ": " + error);
        return MAPI_E_CORRUPT_DATA;
    }
    return S_OK;
}

// Builds the book's rows and default view. The entries its last snapshot declared in the
// default order (under this locale's collation) are taken as they are; the others are checked
// and sorted, or placed one by one when few.
void IndexInOrder(Book& book, const DeclaredOrder& declared) {
    bool trusted = declared.byName == book.sortByName &&
                   (!declared.byName || declared.locale == GetUserDefaultLCID());
    std::vector<RowPtr> rows;
    rows.reserve(book.entries.size());
    ULONG highest = book.entries.empty() ? 0 : book.entries.rbegin()->first;
    std::vector<bool> placed(highest + 1);
    for (const EntryPtr& entry : declared.entries)
        if (book.FindEntry(entry->id) == entry && !placed[entry->id]) {
            placed[entry->id] = true;
            rows.push_back(entry);
        }
    std::vector<RowPtr> others;
    for (const auto& [id, entry] : book.entries)
        if (!entry->memberOnly && !placed[id]) others.push_back(entry);
    std::vector<SSortOrder> sort = book.DefaultSort();
    RowOrder order = OrderOf(sort);
    if (!trusted || others.size() > rows.size()) {
        rows.insert(rows.end(), others.begin(), others.end());
        others.clear();
        bool sorted = true;
        for (size_t i = 1; sorted && i < rows.size(); ++i)
            sorted = CompareRows(*rows[i - 1], *rows[i], sort) < 0;
        if (!sorted) SortRows(rows, sort);
    }
    book.defaultView = RowTree::FromSorted(rows);
    for (const RowPtr& row : others) book.defaultView = book.defaultView.Insert(row, order);
}

} // namespace

const std::string& PersonalProviderId() {
    static const std::string id = Bytes({0x94, 0x29, 0xD1, 0x50, 0x46, 0xCF, 0x11, 0xCF, 0xB0, 0x05,
                                         0x00, 0x80, 0x5F, 0x20, 0xEC, 0x55});
    return id;
}

const std::string& SharedProviderId() {
    static const std::string id = Bytes({0x27, 0x91, 0xD6, 0x60, 0xF1, 0xD9, 0x11, 0xCF, 0xAB, 0xB3,
                                         0x00, 0xA0, 0xC9, 0x0C, 0x36, 0xFF});
    return id;
}

const std::string& GenericProviderId() {
    static const std::string id = "GENERIC-AB-PROV1";
    return id;
}

const std::vector<Prop>& Entry::Props() const {
    if (text_) {
        std::string error = ParsePropertyLines(text_->data() + begin_, end_ - begin_, props_);
        if (!error.empty()) Log("entry " + std::to_string(id) + ": " + error);
        text_.reset();
    }
    return props_;
}

const Prop* Entry::Find(ULONG propId) const {
    for (const Prop& p : Props())
        if (p.Id() == propId) return &p;
    return nullptr;
}

std::string Entry::DisplayName() const {
    const Prop* name = Find(PROP_ID(PR_DISPLAY_NAME_A));
    return name && name->Type() == PT_STRING8 ? name->bytes : "";
}

void Entry::Set(const Prop& value) {
    Props();
    Remove(value.Id());
    props_.insert(std::upper_bound(props_.begin(), props_.end(), value,
                                   [](const Prop& a, const Prop& b) { return a.tag < b.tag; }),
                  value);
}

void Entry::Remove(ULONG propId) {
    Props();
    std::erase_if(props_, [&](const Prop& p) { return p.Id() == propId; });
}

void Entry::SetLines(std::shared_ptr<const std::string> text, size_t begin, size_t end) {
    props_.clear();
    text_ = std::move(text);
    begin_ = begin;
    end_ = end;
}

bool Book::Modifiable() const {
    return (flags & AB_MODIFIABLE) && !Quirk("readonly");
}

std::string Book::FileName() const {
    static const char* const names[] = {"generic", "personal", "shared"};
    return std::string("book-") + names[int(provider)] + "-" + std::to_string(number) + ".msj";
}

EntryPtr Book::FindEntry(ULONG id) const {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : it->second;
}

const std::vector<Membership>& Book::Members(ULONG group) const {
    static const std::vector<Membership> none;
    auto it = groups.find(group);
    return it == groups.end() ? none : it->second;
}

std::optional<std::string> Book::Quirk(const std::string& name) const {
    auto it = quirks.find(name);
    if (it != quirks.end()) return it->second;
    return ScopedQuirk(name, Scopes());
}

std::vector<SSortOrder> Book::DefaultSort() const {
    if (!sortByName) return {};
    return {{PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND}};
}

ULONG Book::NamedId(const std::string& wanted) const {
    for (const auto& [id, name] : named)
        if (name == wanted) return id;
    return 0;
}

Store::~Store() {
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
}

Book* Store::FindBook(const std::string& key) const {
    for (const auto& b : books)
        if (b->key == key) return b.get();
    return nullptr;
}

Book* Store::BookByName(const std::string& name) const {
    for (const auto& b : books)
        if (b->name == name) return b.get();
    return nullptr;
}

Profile* Store::FindProfile(const std::string& name) {
    for (Profile& p : profiles)
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, p.name.c_str(), -1, name.c_str(),
                           -1) == CSTR_EQUAL)
            return &p;
    return nullptr;
}

std::vector<Book*> Store::Hierarchy(const std::string& profile) const {
    std::vector<Book*> out;
    for (const auto& b : books)
        if (std::find(b->profiles.begin(), b->profiles.end(), profile) != b->profiles.end())
            out.push_back(b.get());
    return out;
}

std::vector<Book*> Store::PersonalBooks() const {
    std::vector<Book*> out;
    for (const auto& b : books)
        if (b->provider == ProviderKind::kPersonal) out.push_back(b.get());
    return out;
}

ULONG Store::AllocateId(const Book& book) {
    ULONG& next = nextId[ProviderStoreKey(book)];
    if (!next) next = 1;
    return next++;
}

std::string ProviderStoreKey(const Book& book) {
    switch (book.provider) {
    case ProviderKind::kPersonal:
        return "personal";
    case ProviderKind::kShared:
        return "shared";
    default:
        return "generic:" + HexBytes(book.providerId.data(), book.providerId.size());
    }
}

void BookEdit::Put(const EntryPtr& entry) {
    EntryLines(book_, *entry, lines_);
    puts_.push_back(entry);
}

void BookEdit::Remove(ULONG id) {
    lines_.push_back("delete " + book_.key + " " + std::to_string(id));
    removes_.push_back(id);
}

EntryPtr BookEdit::Staged(ULONG id) const {
    for (auto it = puts_.rbegin(); it != puts_.rend(); ++it)
        if ((*it)->id == id) return *it;
    return book_.FindEntry(id);
}

void BookEdit::SetMembers(ULONG group, std::vector<Membership> members) {
    EntryPtr g = Staged(group);
    lines_.push_back("members " + book_.key + " " + g->local);
    for (const Membership& m : members) {
        EntryPtr member = Staged(m.member);
        lines_.push_back("member " + book_.key + " " + g->local + " " + member->local +
                         " serial=" + std::to_string(m.serial) +
                         (m.recipientKind ? " kind=" + std::to_string(m.recipientKind) : ""));
    }
    members_.push_back({group, std::move(members)});
}

void BookEdit::SetNamed(ULONG id, const std::string& name) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04lX", id);
    lines_.push_back("named " + book_.key + " " + hex + " " + QuotedText(name));
    named_.push_back({id, name});
}

void BookEdit::RemoveNamed(ULONG id) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04lX", id);
    lines_.push_back("unnamed " + book_.key + " " + hex);
    named_.push_back({id, ""});
}

bool BookEdit::Commit(Changes& changes) {
    changes.book = &book_;
    if (lines_.empty()) return true;
    ULONGLONG offset = 0, bytes = 0;
    if (!AppendTransaction(BookPath(store_, book_), book_.sequence + 1, lines_, store_.syncAlways,
                           offset, bytes)) {
        Log("book " + book_.key + ": a transaction could not be written");
        return false;
    }
    Counters().commits++;
    book_.sequence++;
    book_.changeBytes += bytes;
    if (book_.readBytes == offset) book_.readBytes = offset + bytes;
    for (const EntryPtr& entry : puts_) PutIntoBook(book_, entry, changes);
    for (ULONG id : removes_) RemoveFromBook(book_, id, changes);
    for (auto& [group, members] : members_) {
        book_.groups[group] = std::move(members);
        changes.groups.insert(group);
    }
    for (const auto& [id, name] : named_) {
        if (name.empty()) {
            book_.named.erase(id);
            changes.columns = true;
        } else {
            book_.named[id] = name;
            book_.nextNamed = std::max(book_.nextNamed, id + 1);
        }
    }
    CompactBook(store_, book_);
    return true;
}

void IndexBook(Book& book) {
    IndexInOrder(book, DeclaredOrder{});
}

bool CommitCatalog(Store& store, const std::vector<std::string>& lines) {
    ULONGLONG offset = 0, bytes = 0;
    if (!AppendTransaction(CatalogPath(store), store.catalogSequence + 1, lines, store.syncAlways,
                           offset, bytes))
        return false;
    Counters().commits++;
    store.catalogSequence++;
    store.catalogChangeBytes += bytes;
    return true;
}

bool CreateBookFiles(Store& store, Book& book) {
    ULONGLONG bytes = 0;
    if (!WriteSnapshot(BookPath(store, book), BookLines(book), bytes)) return false;
    book.sequence = 1;
    book.snapshotBytes = book.readBytes = bytes;
    book.changeBytes = 0;
    return CommitCatalog(
        store, {BookDeclaration(book), "nextbook " + std::to_string(store.nextBookNumber)});
}

bool DeleteBookFiles(Store& store, Book& book) {
    if (!CommitCatalog(store, {"drop " + book.key})) return false;
    DeleteFileA(BookPath(store, book).c_str());
    return true;
}

std::string ApplyFixture(Store& store, const std::string& text, bool lazy) {
    std::string error = LoadRecords(store, std::make_shared<const std::string>(text), lazy);
    return error.empty() && !lazy ? ParseAll(store) : error;
}

bool CompactBook(Store& store, Book& book, bool always) {
    if (!always && book.changeBytes <= std::max(book.snapshotBytes, kCompactionFloor)) return true;
    ULONGLONG bytes = 0;
    if (!WriteSnapshot(BookPath(store, book), BookLines(book), bytes)) return false;
    book.sequence = 1;
    book.snapshotBytes = book.readBytes = bytes;
    book.changeBytes = 0;
    return true;
}

bool WriteStore(Store& store, bool everyFile) {
    CreateDirectoryA(store.dir.c_str(), nullptr);
    for (const auto& b : store.books)
        if ((everyFile || b->changeBytes) && !CompactBook(store, *b, true)) return false;
    // The counters go with the catalogue, so that no id is given twice after a restart.
    if (!everyFile && !store.catalogChangeBytes && store.savedIds == store.nextId) return true;
    ULONGLONG bytes = 0;
    if (!WriteSnapshot(CatalogPath(store), CatalogLines(store), bytes)) return false;
    store.savedIds = store.nextId;
    store.catalogSequence = 1;
    store.catalogSnapshotBytes = bytes;
    store.catalogChangeBytes = 0;
    return true;
}

HRESULT ReadStore(Store& store) {
    std::string catalog = CatalogPath(store);
    if (!Exists(catalog)) return MAPI_E_NOT_FOUND;
    TxFile file;
    HRESULT hr = ReadFileInto(store, catalog, false, nullptr, file);
    store.catalogSequence = file.lastSequence;
    store.savedIds = store.nextId;
    for (size_t i = 0; SUCCEEDED(hr) && i < store.books.size(); ++i) {
        Book& book = *store.books[i];
        std::map<std::string, DeclaredOrder> order;
        TxFile bookFile;
        hr = ReadFileInto(store, BookPath(store, book), true, &order, bookFile);
        book.sequence = bookFile.lastSequence;
        book.readBytes = bookFile.goodBytes;
        // What the first transaction holds is the snapshot; the rest are changes.
        book.snapshotBytes = book.readBytes;
        book.changeBytes = 0;
        IndexInOrder(book, order[book.key]);
    }
    if (SUCCEEDED(hr)) CountOrphans(store);
    return hr;
}

HRESULT ReadBookTail(Store& store, Book& book, Changes& changes) {
    changes.book = &book;
    TxFile file;
    if (!ReadTxFile(BookPath(store, book), file, book.readBytes) || file.corrupt)
        return MAPI_E_CORRUPT_DATA;
    if (!file.transactions) return S_OK;
    std::map<ULONG, EntryPtr> before = book.entries;
    std::map<ULONG, std::vector<Membership>> groupsBefore = book.groups;
    std::string error = LoadRecords(store, file.text, true);
    if (!error.empty()) {
        Log("book " + book.key + ": " + error);
        return MAPI_E_CORRUPT_DATA;
    }
    book.readBytes += file.goodBytes;
    book.sequence = std::max(book.sequence, file.lastSequence);
    // The entries read replace those held; the rows follow.
    std::map<ULONG, EntryPtr> after = book.entries;
    book.entries = before;
    for (const auto& [id, entry] : after)
        if (book.FindEntry(id) != entry) PutIntoBook(book, entry, changes);
    for (const auto& [id, entry] : before)
        if (!after.count(id)) RemoveFromBook(book, id, changes);
    for (const auto& [group, members] : book.groups) {
        auto old = groupsBefore.find(group);
        if (old == groupsBefore.end() || old->second.size() != members.size())
            changes.groups.insert(group);
    }
    return S_OK;
}

std::string StoreRoot() {
    Guard guard(StateLock());
    if (State().root.empty()) {
        const char* env = std::getenv("MAPISTUB_ROOT");
        State().root = env && *env ? env : DllDirectory() + "\\mapistore";
    }
    return State().root;
}

std::shared_ptr<Store> OpenStore(HRESULT& hr) {
    Guard guard(StateLock());
    hr = S_OK;
    if (State().open) return State().open;
    auto store = std::make_shared<Store>();
    store->dir = StoreRoot();
    CreateDirectoryA(store->dir.c_str(), nullptr);
    store->lock = CreateFileA((store->dir + "\\store.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                              0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (store->lock == INVALID_HANDLE_VALUE) {
        Log("store " + store->dir + " is held by another process");
        hr = MAPI_E_LOGON_FAILED;
        return nullptr;
    }
    const char* fixture = std::getenv("MAPISTUB_FIXTURE");
    const char* reseed = std::getenv("MAPISTUB_RESEED");
    bool forceSeed = fixture && *fixture && reseed && std::string(reseed) == "1";
    hr = forceSeed ? MAPI_E_NOT_FOUND : ReadStore(*store);
    if (hr == MAPI_E_NOT_FOUND) {
        DeleteStoreFiles(store->dir);
        Store fresh;
        fresh.dir = store->dir;
        std::string text = fixture && *fixture ? ReadTextFile(fixture) : DefaultFixture();
        hr = SeedStore(fresh, text);
        if (SUCCEEDED(hr)) hr = ReadStore(*store);
    }
    if (FAILED(hr)) return nullptr;
    State().open = store;
    return store;
}

std::shared_ptr<Store> CurrentStore() {
    Guard guard(StateLock());
    return State().open;
}

void CloseStore() {
    Guard guard(StateLock());
    if (State().open) WriteStore(*State().open, false);
    State().open.reset();
}

void SetQuirk(const std::string& scope, const std::string& quirk, const std::string& value) {
    Guard guard(StateLock());
    State().quirks.push_back({scope, quirk, value});
}

std::optional<std::string> ScopedQuirk(const std::string& name,
                                       const std::vector<std::string>& scopes) {
    Guard guard(StateLock());
    for (auto it = State().quirks.rbegin(); it != State().quirks.rend(); ++it)
        if (it->quirk == name && (it->scope.empty() || std::find(scopes.begin(), scopes.end(),
                                                                 it->scope) != scopes.end()))
            return it->value;
    return std::nullopt;
}

void ClearQuirks() {
    Guard guard(StateLock());
    State().quirks.clear();
}

HRESULT LoadFixtureInto(const std::string& fixture, const std::string& dir) {
    Guard guard(StateLock());
    if (State().open || Counters().sessions) return MAPI_E_CALL_FAILED;
    CreateDirectoryA(dir.c_str(), nullptr);
    DeleteStoreFiles(dir);
    Store store;
    store.dir = dir;
    HRESULT hr = SeedStore(store, fixture);
    if (SUCCEEDED(hr)) State().root = dir;
    return hr;
}

} // namespace mapistub

MAPISTUB_API HRESULT WINAPI MapiStubLoadFixture(LPCSTR fixture, LPCSTR storeDir) {
    if (!fixture || !storeDir || !*storeDir) return MAPI_E_INVALID_PARAMETER;
    return mapistub::LoadFixtureInto(fixture, storeDir);
}

MAPISTUB_API HRESULT WINAPI MapiStubSetQuirk(LPCSTR scope, LPCSTR quirk, LPCSTR value) {
    if (!quirk || !*quirk) return MAPI_E_INVALID_PARAMETER;
    mapistub::SetQuirk(scope ? scope : "", quirk, value ? value : "");
    return S_OK;
}

MAPISTUB_API HRESULT WINAPI MapiStubFlush(void) {
    using namespace mapistub;
    Guard guard(StateLock());
    std::shared_ptr<Store> store = CurrentStore();
    if (!store) return MAPI_E_NOT_INITIALIZED;
    return WriteStore(*store) ? S_OK : MAPI_E_CALL_FAILED;
}

MAPISTUB_API HRESULT WINAPI MapiStubExternalChange(LPCSTR book, LPCSTR records, ULONG mode) {
    using namespace mapistub;
    if (!book || !records || mode > 2) return MAPI_E_INVALID_PARAMETER;
    Changes changes;
    {
        Guard guard(StateLock());
        std::shared_ptr<Store> store = CurrentStore();
        Book* found = store ? store->BookByName(book) : nullptr;
        if (!found) return MAPI_E_NOT_FOUND;
        std::vector<std::string> lines;
        std::string text = records;
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
            pos = end + 1;
        }
        ULONGLONG offset = 0, bytes = 0;
        if (!AppendTransaction(store->dir + "\\" + found->FileName(), found->sequence + 1, lines,
                               false, offset, bytes))
            return MAPI_E_CALL_FAILED;
        found->sequence++;
        found->changeBytes += bytes;
        if (mode > 0)
            if (HRESULT hr = ReadBookTail(*store, *found, changes); FAILED(hr)) return hr;
    }
    if (mode == 2) Publish(changes);
    return S_OK;
}

MAPISTUB_API HRESULT WINAPI MapiStubDumpBook(LPCSTR book, LPCSTR path) {
    using namespace mapistub;
    if (!book || !path) return MAPI_E_INVALID_PARAMETER;
    Guard guard(StateLock());
    std::shared_ptr<Store> store = CurrentStore();
    Book* found = store ? store->BookByName(book) : nullptr;
    if (!found) return MAPI_E_NOT_FOUND;
    std::vector<std::string> lines = BookLines(*found);
    lines.insert(lines.begin() + 1, BookDeclaration(*found));
    FILE* file = std::fopen(path, "wb");
    if (!file) return MAPI_E_CALL_FAILED;
    for (const std::string& line : lines) std::fprintf(file, "%s\r\n", line.c_str());
    return std::fclose(file) == 0 ? S_OK : MAPI_E_CALL_FAILED;
}
