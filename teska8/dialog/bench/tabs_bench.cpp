// Opens the tab of a personal book of 1,000 and of 100,000 entries in the running dialog, pages
// to the end and back, pages twenty times down and up and moves the thumb to the middle, and
// prints the times of each with the ratio of the large book to the small (the large book should
// be at most twice as slow). The best of three runs counts. Run under Wine:
// tools/wine-run build/win32/bin/tabs_bench.exe.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "ABENTRY.h"
#include "ABSTATE.h"
#include "dialogtest.h"
#include "DLGMAIN.h"
#include "DLGPOS.h"
#include "DLGTABS.h"
#include "UTLMEM.h"
#include "VLBMAIN.h"

namespace {

constexpr int kRuns = 3;
constexpr int kPages = 20;

struct Timing {
    double msOpen;
    double msEndHome;
    double msPages; // down and up, per page
    double msThumb;
};

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A small book that opens first and the measured book "Large" of cEntries persons.
std::string Books(int cEntries) {
    std::string text = "mapistub-fixture 1\nprofile \"Default\" default\n"
                       "book s personal \"Small\"\nbook l personal \"Large\"\n"
                       "entry s s0 person\n    3001001E \"Sam\"\n";
    text.reserve(text.size() + static_cast<size_t>(cEntries) * 80);
    char sz[128];
    for (int i = 0; i < cEntries; ++i) {
        std::snprintf(
            sz, sizeof sz,
            "entry l e%d person\n    3001001E \"Entry %06d\"\n    3003001E \"e%d@x.example\"\n", i,
            (i * 7919) % cEntries, i);
        text += sz;
    }
    return text;
}

Timing Measure(HWND hwndDlg) {
    using Clock = std::chrono::steady_clock;
    Timing timing = {};
    HWND hwndList = nullptr, hwndPage = nullptr;
    auto start = Clock::now();
    dialogtest::OnDialogThread(hwndDlg, [&] {
        ABIDENT* lpLarge = ABMapiBuildABIDENT(eABCont_IsBXPABProvider, "Large", &kBXPABProviderId);
        const LONG nLarge =
            DlgTabsFindTabItemFromABIDENT(lpLarge, GetDlgItem(hwndDlg, IDC_AB_TABS));
        UTLMemFree(lpLarge);
        DlgTabsActivateTab(hwndDlg, nLarge, 1);
        DlgTabsHandleWaitingVLBRefills(hwndDlg);
        hwndList = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr)->hwndVLB;
        hwndPage = reinterpret_cast<HWND>(SendMessageA(hwndList, VLB_GETLISTBOX, 0, 0));
    });
    timing.msOpen = Milliseconds(Clock::now() - start);
    start = Clock::now();
    SendMessageA(hwndPage, WM_KEYDOWN, VK_END, 0);
    SendMessageA(hwndPage, WM_KEYDOWN, VK_HOME, 0);
    timing.msEndHome = Milliseconds(Clock::now() - start);
    start = Clock::now();
    for (int i = 0; i < kPages; ++i) SendMessageA(hwndPage, WM_KEYDOWN, VK_NEXT, 0);
    for (int i = 0; i < kPages; ++i) SendMessageA(hwndPage, WM_KEYDOWN, VK_PRIOR, 0);
    timing.msPages = Milliseconds(Clock::now() - start) / (2 * kPages);
    start = Clock::now();
    SendMessageA(hwndList, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 50), 0);
    timing.msThumb = Milliseconds(Clock::now() - start);
    return timing;
}

Timing Best(int cEntries) {
    const std::string books = Books(cEntries);
    Timing best = {1e12, 1e12, 1e12, 1e12};
    for (int run = 0; run < kRuns; ++run) {
        mapifixture::Store store(books.c_str());
        testkit::RegistryFixture registry;
        testkit::MessageBoxWatcher boxes;
        registry.DeleteKey(HKEY_CURRENT_USER, mapifixture::Preferences::kRoot);
        DlgPosResetForTesting();
        hinstAB = GetModuleHandleA(nullptr);
        if (ABInitialize(nullptr, AB_INTERFACE_VERSION, "EN") != 1) return best;
        ABDLGREQUEST request = dialogtest::Request(ABDLG_OK | ABDLG_CANCEL);
        Timing t = {};
        dialogtest::RunDialog(&request, [&](HWND hwndDlg) { t = Measure(hwndDlg); });
        while (fABInitialized) ABDeinitialize();
        best = {std::min(best.msOpen, t.msOpen), std::min(best.msEndHome, t.msEndHome),
                std::min(best.msPages, t.msPages), std::min(best.msThumb, t.msThumb)};
    }
    return best;
}

} // namespace

int main() {
    const Timing small = Best(1000), large = Best(100000);
    std::printf("%-22s %12s %12s %8s\n", "move (ms)", "1,000", "100,000", "ratio");
    auto row = [](const char* lpszName, double a, double b) {
        std::printf("%-22s %12.2f %12.2f %8.2f\n", lpszName, a, b, b / a);
    };
    row("open the tab", small.msOpen, large.msOpen);
    row("end and home", small.msEndHome, large.msEndHome);
    row("page down or up", small.msPages, large.msPages);
    row("thumb to the middle", small.msThumb, large.msThumb);
    return 0;
}
