// Searches name prefixes in the name-search field of a personal book of 1,000 and of 100,000
// entries in the running dialog, and prints the time of a search with the ratio of the large
// book to the small (the large book should be at most twice as slow): the first search of a
// visit to the field (restriction and sort of the search table made anew) and the searches that
// follow it, each moving the list. The name column is searched, and the surname column, whose
// first search sorts the search table by another key. The best of three runs counts. Run under
// Wine: tools/wine-run build/win32/bin/nc_bench.exe.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "ABENTRY.h"
#include "ABSTATE.h"
#include "dialogtest.h"
#include "DLGCOL.h"
#include "DLGMAIN.h"
#include "DLGNC.h"
#include "DLGPOS.h"
#include "DLGTABS.h"

namespace {

constexpr int kRuns = 3;
constexpr int kSearches = 20;
constexpr ULONG kSurname = 0x3A11001E;

struct Timing {
    double msFirst; // a visit's first search
    double msNext;  // the following searches, each
};

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One book of cEntries persons whose names and surnames are spread over the alphabet.
std::string Book(int cEntries) {
    std::string text =
        "mapistub-fixture 1\nprofile \"Default\" default\nbook l personal \"Large\"\n";
    text.reserve(text.size() + static_cast<size_t>(cEntries) * 90);
    char sz[160];
    for (int i = 0; i < cEntries; ++i) {
        const int k = static_cast<int>((static_cast<long long>(i) * 7919) % cEntries);
        std::snprintf(
            sz, sizeof sz,
            "entry l e%d person\n    3001001E \"%c%06d Person\"\n    3A11001E \"%c%06d\"\n", i,
            'A' + k % 26, k, 'A' + (k / 7) % 26, k);
        text += sz;
    }
    return text;
}

// The prefix of search i: the next letter and the start of a number, so that each search goes
// on forward and finds a row elsewhere in the book.
std::string Prefix(int i) {
    char sz[8];
    std::snprintf(sz, sizeof sz, "%c%d", 'B' + i, (i * 3) % 10);
    return sz;
}

// The searches of one visit to the field of column iColumn.
Timing Visit(HWND hwndDlg, LONG iColumn) {
    using Clock = std::chrono::steady_clock;
    Timing timing = {};
    dialogtest::OnDialogThread(hwndDlg, [&] {
        TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        HWND hwndField = lpTab->lpNC->lphwndFields[iColumn];
        SetFocus(hwndField);
        for (int i = 0; i <= kSearches; ++i) {
            const std::string prefix = Prefix(i);
            SetWindowTextA(hwndField, prefix.c_str());
            SendMessageA(hwndField, EM_SETSEL, prefix.size(), prefix.size());
            // Every search but the first goes on from the row found last.
            if (i > 0) lpTab->lpNC->fRestrictionsStale = FALSE;
            const auto start = Clock::now();
            NcSearch(hwndField, lpTab, iColumn, hwndDlg, 1);
            const double ms = Milliseconds(Clock::now() - start);
            if (i == 0)
                timing.msFirst = ms;
            else
                timing.msNext += ms / kSearches;
        }
        DlgMainFocusToCurrentVLB(hwndDlg);
    });
    return timing;
}

struct Result {
    Timing name;
    Timing surname;
};

Result Best(int cEntries) {
    const std::string book = Book(cEntries);
    Result best = {{1e12, 1e12}, {1e12, 1e12}};
    for (int run = 0; run < kRuns; ++run) {
        mapifixture::Store store(book.c_str());
        testkit::RegistryFixture registry;
        testkit::MessageBoxWatcher boxes;
        registry.DeleteKey(HKEY_CURRENT_USER, mapifixture::Preferences::kRoot);
        DlgPosResetForTesting();
        hinstAB = GetModuleHandleA(nullptr);
        if (ABInitialize(nullptr, AB_INTERFACE_VERSION, "EN") != 1) return best;
        ABDLGREQUEST request = dialogtest::Request(ABDLG_OK | ABDLG_CANCEL);
        Result r = {};
        dialogtest::RunDialog(&request, [&](HWND hwndDlg) {
            dialogtest::OnDialogThread(hwndDlg, [&] {
                DlgTabsHandleWaitingVLBRefills(hwndDlg);
                DlgColAddColumn(hwndDlg, "Last Name", kSurname, nullptr);
            });
            r.name = Visit(hwndDlg, 0);
            r.surname = Visit(hwndDlg, DlgColQueryColIndexFromPropTag(
                                           DlgTabsGetCurrentTabExtra(hwndDlg, nullptr), kSurname));
        });
        while (fABInitialized) ABDeinitialize();
        auto keep = [](Timing& b, const Timing& t) {
            b = {std::min(b.msFirst, t.msFirst), std::min(b.msNext, t.msNext)};
        };
        keep(best.name, r.name);
        keep(best.surname, r.surname);
    }
    return best;
}

} // namespace

int main() {
    const Result small = Best(1000), large = Best(100000);
    std::printf("%-32s %12s %12s %8s\n", "search (ms)", "1,000", "100,000", "ratio");
    auto row = [](const char* lpszName, double a, double b) {
        std::printf("%-32s %12.2f %12.2f %8.2f\n", lpszName, a, b, b / a);
    };
    row("name: first search of a visit", small.name.msFirst, large.name.msFirst);
    row("name: following searches", small.name.msNext, large.name.msNext);
    row("surname: first search (sorts)", small.surname.msFirst, large.surname.msFirst);
    row("surname: following searches", small.surname.msNext, large.surname.msNext);
    return 0;
}
