#include "store.h"

#include <mapitags.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fixture.h"
#include "runtime.h"
#include "txfile.h"

namespace mapistub {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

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

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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

HRESULT SeedStore(Store& store, const std::string& fixture) {
    std::string error = ApplyFixture(store, fixture);
    if (!error.empty()) {
        Log("fixture rejected: " + error);
        return MAPI_E_CORRUPT_DATA;
    }
    return WriteStore(store) ? S_OK : MAPI_E_CALL_FAILED;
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

const Prop* Entry::Find(ULONG propId) const {
    for (const Prop& p : props)
        if (p.Id() == propId) return &p;
    return nullptr;
}

void Entry::Set(const Prop& value) {
    props.erase(std::remove_if(props.begin(), props.end(),
                               [&](const Prop& p) { return p.Id() == value.Id(); }),
                props.end());
    props.insert(std::upper_bound(props.begin(), props.end(), value,
                                  [](const Prop& a, const Prop& b) { return a.tag < b.tag; }),
                 value);
}

std::string Entry::DisplayName() const {
    const Prop* name = Find(PROP_ID(PR_DISPLAY_NAME_A));
    return name && name->Type() == PT_STRING8 ? name->bytes : "";
}

bool Book::Modifiable() const {
    return (flags & AB_MODIFIABLE) && !Quirk("readonly");
}

std::string Book::FileName() const {
    static const char* const names[] = {"generic", "personal", "shared"};
    const char* provider = names[int(this->provider)];
    return std::string("book-") + provider + "-" + std::to_string(number) + ".msj";
}

Entry* Book::FindEntry(ULONG id) const {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

Entry* Book::Add(std::unique_ptr<Entry> e) {
    Entry* raw = e.get();
    if (Entry* existing = FindEntry(e->id)) {
        e->members = std::move(existing->members);
        for (auto& slot : entries)
            if (slot.get() == existing) slot = std::move(e);
    } else {
        entries.push_back(std::move(e));
    }
    byId[raw->id] = raw;
    return raw;
}

std::optional<std::string> Book::Quirk(const std::string& name) const {
    auto it = quirks.find(name);
    if (it != quirks.end()) return it->second;
    return ScopedQuirk(name, Scopes());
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

bool WriteStore(const Store& store) {
    CreateDirectoryA(store.dir.c_str(), nullptr);
    for (const auto& b : store.books)
        if (!WriteSnapshot(store.dir + "\\" + b->FileName(), BookLines(*b))) return false;
    return WriteSnapshot(store.dir + "\\catalog.msj", CatalogLines(store));
}

static HRESULT ReadFileInto(Store& store, const std::string& path) {
    TxFile file;
    if (!ReadTxFile(path, file)) {
        Log("store file missing: " + path);
        return MAPI_E_CORRUPT_DATA;
    }
    if (file.torn) Counters().tornTails++;
    std::string error =
        file.corrupt ? "damaged transaction" : ApplyFixture(store, Join(file.lines));
    if (!error.empty()) {
        Log("store file " + path + ": " + error);
        return MAPI_E_CORRUPT_DATA;
    }
    return S_OK;
}

HRESULT ReadStore(Store& store) {
    std::string catalog = store.dir + "\\catalog.msj";
    if (!Exists(catalog)) return MAPI_E_NOT_FOUND;
    HRESULT hr = ReadFileInto(store, catalog);
    for (size_t i = 0; SUCCEEDED(hr) && i < store.books.size(); ++i)
        hr = ReadFileInto(store, store.dir + "\\" + store.books[i]->FileName());
    if (SUCCEEDED(hr)) CountOrphans(store);
    return hr;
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
    if (State().open) WriteStore(*State().open);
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
