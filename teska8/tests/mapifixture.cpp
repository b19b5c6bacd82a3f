#include "mapifixture.h"

#include <mapitags.h>
#include <mapiutil.h>

#include "MPIMAIN.h"
#include "PREMAIN.h"
#include "UTLMEM.h"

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

namespace mapifixture {

std::string DisplayName(const SRow& row) {
    const SPropValue* lpName = ABMapiFindProp(&row, PR_DISPLAY_NAME_A);
    return lpName && lpName->Value.lpszA ? lpName->Value.lpszA : "";
}

namespace {

LONG KeepBook(void*, const char*, ULONG, LONG lType, const SBinary*, const SBinary* lpsbinEntryId,
              LPABCONT lpContainer, ULONG ulFlags, LPMAPITABLE lpTable, LPMAPIADVISESINK,
              LPMAPIADVISESINK, ULONG, void* lpvUser) {
    *static_cast<ABACCESS*>(lpvUser) = {
        lType, 0, lpContainer, lpTable, ABMapiDuplicateSBinary(lpsbinEntryId), ulFlags};
    return 0;
}

} // namespace

Book::Book(const char* lpszName) {
    ABMapiEnumABContainers(lpABRootContainer, KeepBook, 0, &access_, lpszName, nullptr);
}

Book::~Book() {
    if (access_.lpContentsTable) access_.lpContentsTable->Release();
    if (access_.lpContainer) access_.lpContainer->Release();
    if (access_.lpEntryId) UTLMemFree(access_.lpEntryId);
}

std::string Book::AtCursor() const {
    LPSRowSet lpRows = nullptr;
    if (FAILED(access_.lpContentsTable->QueryRows(1, TBL_NOADVANCE, &lpRows))) return "?";
    const std::string name = lpRows->cRows ? DisplayName(lpRows->aRow[0]) : "";
    FreeProws(lpRows);
    return name;
}

ABRowId* Book::RowIdAt(LONG i) const {
    LPSRowSet lpRows = nullptr;
    if (!ABMapiExtractRowsFromRowIndex(&access_, i, 1, &lpRows)) return nullptr;
    ABRowId* lpRowId = ABMapiExtractRowIDFromRow(&lpRows->aRow[0], nullptr);
    ABMapiFreeRows(lpRows);
    return lpRowId;
}

std::vector<std::string> Book::Names() const {
    std::vector<std::string> names;
    const ULONG cRows = ABMapiQueryRowCount(&access_);
    LPSRowSet lpRows = nullptr;
    if (cRows && ABMapiExtractRowsFromRowIndex(&access_, 0, static_cast<LONG>(cRows), &lpRows)) {
        for (ULONG i = 0; i < lpRows->cRows; ++i) names.push_back(DisplayName(lpRows->aRow[i]));
        ABMapiFreeRows(lpRows);
    }
    return names;
}

} // namespace mapifixture

namespace mapifixture {

void Session::SetUp() {
    ASSERT_TRUE(ABMapiLogon(nullptr));
}

void Session::TearDown() {
    EXPECT_TRUE(ABMapiLogoff());
    const MAPISTUB_COUNTERS c = Counters();
    EXPECT_EQ(c.liveObjects, 0u);
    EXPECT_EQ(c.liveBuffers, 0u);
    EXPECT_EQ(c.badFrees, 0u);
}

} // namespace mapifixture
