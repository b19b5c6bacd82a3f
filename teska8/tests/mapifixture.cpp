#include "mapifixture.h"

namespace mapifixture {

const char* const kBooks = R"(mapistub-fixture 1
profile "Default" default
profile "Work"
book pab personal "Personal Address Book" profiles="Default,Work"
book sab shared "System Addresses" profiles="Default,Work"
book gen generic:47454E455249432D41422D50524F5631 "Contacts" profiles="Default"
hrow "Default" after=pab
    0FFE0003 6
    3001001E "Not a book"
entry sab ann person
    3001001E "Ann"
entry sab acme company
    3001001E "Acme"
)";

Store::Store(const char* lpszFixture) {
    MapiStubClearFaults();
    EXPECT_EQ(MapiStubLoadFixture(lpszFixture, dir_.Path().c_str()), S_OK);
    MapiStubLogClear();
    MapiStubLogEnable(TRUE);
}

Store::~Store() {
    MapiStubClearFaults();
    MapiStubLogEnable(FALSE);
}

MAPISTUB_COUNTERS Counters() {
    MAPISTUB_COUNTERS counters{};
    counters.cbSize = sizeof counters;
    EXPECT_EQ(MapiStubGetCounters(&counters), S_OK);
    return counters;
}

std::vector<std::string> LogLines(const char* lpszContaining) {
    std::vector<std::string> lines;
    char sz[1024];
    for (ULONG i = 0, c = MapiStubLogCount(); i < c; ++i) {
        MapiStubLogGet(i, sz, sizeof sz);
        if (std::string(sz).find(lpszContaining) != std::string::npos) lines.emplace_back(sz);
    }
    return lines;
}

std::vector<testkit::MessageBoxRecord> Boxes::Wait(size_t expected, DWORD timeoutMs) {
    watcher_.WaitForBoxes(seen_ + expected, timeoutMs);
    auto all = watcher_.Boxes();
    std::vector<testkit::MessageBoxRecord> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return fresh;
}

std::vector<testkit::MessageBoxRecord> Boxes::Now() const {
    return watcher_.Boxes();
}

} // namespace mapifixture

#include "PREMAIN.h"

namespace mapifixture {

Preferences::Preferences() {
    registry_.DeleteValue(HKEY_CURRENT_USER, kRoot, "Profile");
    registry_.DeleteValue(HKEY_CURRENT_USER, kRoot, "Default Address Book");
    EXPECT_TRUE(PreInitialize());
}

Preferences::~Preferences() {
    PreDeinitialize();
}

void Preferences::StoreProfile(const char* lpszProfile) {
    registry_.SetString(HKEY_CURRENT_USER, kRoot, "Profile", lpszProfile);
}

} // namespace mapifixture
