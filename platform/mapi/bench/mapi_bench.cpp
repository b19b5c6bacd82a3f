// Opens books of 1,000 and 100,000 entries, sorts by display name, reads the first page, seeks
// to the middle and finds a name prefix; prints each step's time and the ratio of the totals.
#include <windows.h>

#include <mapidefs.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mapix.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mapistub_test.h"

namespace {

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) * 1e6 / double(frequency.QuadPart);
}

std::string Fixture(int entries) {
    std::string text = "mapistub-fixture 1\nprofile \"B\" default\nbook big shared \"Big\"\n";
    unsigned seed = 12345;
    for (int i = 0; i < entries; ++i) {
        seed = seed * 1103515245 + 12345;
        char line[128];
        std::snprintf(line, sizeof line,
                      "entry big e%d person\n    3001001E \"%c%c%c Person %d\"\n", i,
                      'A' + (seed >> 8) % 26, 'a' + (seed >> 13) % 26, 'a' + (seed >> 18) % 26, i);
        text += line;
    }
    return text;
}

struct Steps {
    double open = 1e30, sort = 1e30, page = 1e30, seek = 1e30, find = 1e30;
    double Total() const { return open + sort + page + seek + find; }
};

bool Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) std::fprintf(stderr, "%s failed: %08lX\n", what, ULONG(hr));
    return SUCCEEDED(hr);
}

// One round over an open address book; keeps the fastest time of each step.
bool Round(IAddrBook* ab, const std::string& bookId, Steps& best) {
    double t0 = Now();
    IABContainer* book = nullptr;
    IMAPITable* table = nullptr;
    ULONG type = 0;
    if (!Check(ab->OpenEntry(ULONG(bookId.size()), (ENTRYID*)bookId.data(), nullptr, 0, &type,
                             (IUnknown**)&book),
               "OpenEntry") ||
        !Check(book->GetContentsTable(0, &table), "GetContentsTable"))
        return false;
    double t1 = Now();
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND}}};
    Check(table->SortTable((SSortOrderSet*)&order, 0), "SortTable");
    double t2 = Now();
    SRowSet* rows = nullptr;
    Check(table->QueryRows(50, 0, &rows), "QueryRows");
    FreeProws(rows);
    double t3 = Now();
    Check(table->SeekRowApprox(50, 100), "SeekRowApprox");
    double t4 = Now();
    SPropValue prefix{};
    prefix.ulPropTag = PR_DISPLAY_NAME_A;
    prefix.Value.lpszA = const_cast<LPSTR>("Qm");
    SRestriction ge{};
    ge.rt = RES_PROPERTY;
    ge.res.resProperty = {RELOP_GE, PR_DISPLAY_NAME_A, &prefix};
    Check(table->FindRow(&ge, BOOKMARK_BEGINNING, 0), "FindRow");
    double t5 = Now();
    best.open = std::min(best.open, t1 - t0);
    best.sort = std::min(best.sort, t2 - t1);
    best.page = std::min(best.page, t3 - t2);
    best.seek = std::min(best.seek, t4 - t3);
    best.find = std::min(best.find, t5 - t4);
    table->Release();
    book->Release();
    return true;
}

bool Measure(int entries, const std::string& dir, Steps& best) {
    CreateDirectoryA(dir.c_str(), nullptr);
    if (!Check(MapiStubLoadFixture(Fixture(entries).c_str(), dir.c_str()), "MapiStubLoadFixture"))
        return false;
    MapiStubLogEnable(FALSE);
    MAPIInitialize(nullptr);
    double t0 = Now();
    IMAPISession* session = nullptr;
    IAddrBook* ab = nullptr;
    IABContainer* root = nullptr;
    IMAPITable* hierarchy = nullptr;
    SRowSet* rows = nullptr;
    ULONG type = 0;
    bool ok = Check(MAPILogonEx(0, nullptr, nullptr, 0x8063, &session), "MAPILogonEx") &&
              Check(session->OpenAddressBook(0, nullptr, 0, &ab), "OpenAddressBook") &&
              Check(ab->OpenEntry(0, nullptr, nullptr, 0, &type, (IUnknown**)&root), "root") &&
              Check(root->GetHierarchyTable(0, &hierarchy), "GetHierarchyTable") &&
              Check(hierarchy->QueryRows(1, 0, &rows), "QueryRows");
    std::printf("%7d entries: logon and load %10.0f us\n", entries, Now() - t0);
    if (ok) {
        const SPropValue* eid = nullptr;
        for (ULONG i = 0; i < rows->aRow[0].cValues; ++i)
            if (rows->aRow[0].lpProps[i].ulPropTag == PR_ENTRYID) eid = &rows->aRow[0].lpProps[i];
        std::string bookId((const char*)eid->Value.bin.lpb, eid->Value.bin.cb);
        for (int i = 0; i < 5 && ok; ++i) ok = Round(ab, bookId, best);
    }
    FreeProws(rows);
    if (hierarchy) hierarchy->Release();
    if (root) root->Release();
    if (ab) ab->Release();
    if (session) {
        session->Logoff(0, 0, 0);
        session->Release();
    }
    MAPIUninitialize();
    return ok;
}

void Print(int entries, const Steps& s) {
    std::printf("%7d entries: open %8.1f  sort %8.1f  first page %8.1f  seek middle %8.1f  "
                "find prefix %8.1f  total %9.1f us\n",
                entries, s.open, s.sort, s.page, s.seek, s.find, s.Total());
}

} // namespace

int main() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    Steps small, large;
    if (!Measure(1000, std::string(temp) + "mapibench-1k", small) ||
        !Measure(100000, std::string(temp) + "mapibench-100k", large))
        return 1;
    Print(1000, small);
    Print(100000, large);
    std::printf("ratio 100,000 / 1,000: %.2f (aim: at most 2)\n", large.Total() / small.Total());
    return 0;
}
