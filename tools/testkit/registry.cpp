#include "wintestkit.h"

namespace testkit {

// A key as it was before the fixture first touched it: absent, or its values and subkeys.
struct RegistryFixture::Snapshot {
    HKEY root = nullptr;
    std::string path;
    bool existed = false;
    struct Value {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Value> values;
    std::vector<std::unique_ptr<Snapshot>> subkeys;
};

namespace {

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void Capture(HKEY key, RegistryFixture::Snapshot& snapshot) {
    snapshot.existed = true;
    for (DWORD i = 0;; ++i) {
        char name[16384];
        DWORD nameLength = sizeof name, type = 0, size = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS)
            break;
        RegistryFixture::Snapshot::Value value{name, type, std::vector<BYTE>(size)};
        nameLength = sizeof name;
        RegEnumValueA(key, i, name, &nameLength, nullptr, &type, value.data.data(), &size);
        snapshot.values.push_back(std::move(value));
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLength = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        auto sub = std::make_unique<RegistryFixture::Snapshot>();
        sub->path = name;
        HKEY child;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
            Capture(child, *sub);
            RegCloseKey(child);
        }
        snapshot.subkeys.push_back(std::move(sub));
    }
}

void Rebuild(HKEY parent, const RegistryFixture::Snapshot& snapshot) {
    HKEY key;
    if (RegCreateKeyExA(parent, snapshot.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& value : snapshot.values)
        RegSetValueExA(key, value.name.c_str(), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    for (const auto& sub : snapshot.subkeys) Rebuild(key, *sub);
    RegCloseKey(key);
}

} // namespace

// Keeps the state of the first key on the way to subkey that does not exist yet, or of subkey
// itself when it does, so that the end of the fixture can put it back.
void RegistryFixture::Keep(HKEY root, const std::string& subkey) {
    auto snapshot = std::make_unique<Snapshot>();
    snapshot->root = root;
    snapshot->path = subkey;
    for (size_t end = 0; end != std::string::npos;) {
        end = subkey.find('\\', end + 1);
        const std::string prefix = subkey.substr(0, end);
        if (!KeyExists(root, prefix)) {
            snapshot->path = prefix;
            kept_.push_back(std::move(snapshot));
            return;
        }
    }
    HKEY key;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        Capture(key, *snapshot);
        RegCloseKey(key);
    }
    kept_.push_back(std::move(snapshot));
}

RegistryFixture::RegistryFixture() = default;

RegistryFixture::~RegistryFixture() {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        const Snapshot& snapshot = **it;
        RegDeleteTreeA(snapshot.root, snapshot.path.c_str());
        RegDeleteKeyA(snapshot.root, snapshot.path.c_str());
        if (snapshot.existed) Rebuild(snapshot.root, snapshot);
    }
}

void RegistryFixture::SetValue(HKEY root, const std::string& subkey, const char* name, DWORD type,
                               const void* data, DWORD size) {
    Keep(root, subkey);
    HKEY key;
    if (RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

void RegistryFixture::SetString(HKEY root, const std::string& subkey, const char* name,
                                const std::string& value, DWORD type) {
    SetValue(root, subkey, name, type, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void RegistryFixture::DeleteValue(HKEY root, const std::string& subkey, const char* name) {
    Keep(root, subkey);
    HKEY key;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

void RegistryFixture::DeleteKey(HKEY root, const std::string& subkey) {
    Keep(root, subkey);
    RegDeleteTreeA(root, subkey.c_str());
    RegDeleteKeyA(root, subkey.c_str());
}

IniFixture::~IniFixture() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        WriteProfileStringA(it->section.c_str(), it->key.c_str(),
                            it->existed ? it->value.c_str() : nullptr);
}

void IniFixture::Set(const std::string& section, const std::string& key, const char* value) {
    static constexpr char kAbsent[] = "\x01"
                                      "absent"
                                      "\x01";
    char old[4096];
    GetProfileStringA(section.c_str(), key.c_str(), kAbsent, old, sizeof old);
    const bool existed = std::string(old) != kAbsent;
    saved_.push_back({section, key, existed ? old : "", existed});
    WriteProfileStringA(section.c_str(), key.c_str(), value);
}

} // namespace testkit
