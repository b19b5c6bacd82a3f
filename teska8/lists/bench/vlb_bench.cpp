// Pages a virtual list box of 1,000 and of 1,000,000 items the way a user does (page down
// towards the end, End, Home, the thumb to the middle) and prints the time per move of each,
// their ratio (the large list should be at most 1.5 times slower) and the most items the owner
// held at once (a page plus the selection). The list is hidden, so that the time is the list's
// and its owner's, not the screen's. Run under Wine: tools/wine-run bin/vlb_bench.exe.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "ABSTATE.h"
#include "vlbowner.h"

namespace {

constexpr DWORD kStyle = 0x8C11;
constexpr int kPageDowns = 2000;
constexpr int kRounds = 200;

struct Timing {
    double usPageDown;
    double usJump; // End, Home and the thumb, per move
    int cMostLive;
};

double Microseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

Timing Measure(LONG cItems) {
    vlbtest::VlbOwner owner(cItems);
    const HWND hwndList = owner.CreateList(kStyle, 10 * vlbtest::kItemHeight + 4);
    SendMessageA(hwndList, VLB_INITIALIZE, 0, 0);
    ShowWindow(owner.Window(), SW_HIDE);
    // A selected item, kept while it is paged away.
    const HWND hwndPage = owner.PageList();
    SendMessageA(hwndPage, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 8));
    SendMessageA(hwndPage, WM_LBUTTONUP, 0, MAKELPARAM(10, 8));
    owner.ResetMostLive();

    using Clock = std::chrono::steady_clock;
    const int cPageDowns = std::min<int>(kPageDowns, cItems / 10);
    auto start = Clock::now();
    for (int i = 0; i < cPageDowns; ++i) SendMessageA(hwndList, WM_VSCROLL, SB_PAGEDOWN, 0);
    const double usPageDown = Microseconds(Clock::now() - start) / cPageDowns;

    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        SendMessageA(hwndList, WM_VSCROLL, SB_BOTTOM, 0);
        SendMessageA(hwndList, WM_VSCROLL, SB_TOP, 0);
        SendMessageA(hwndList, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 50), 0);
    }
    const double usJump = Microseconds(Clock::now() - start) / (3 * kRounds);
    const Timing timing = {usPageDown, usJump, owner.MostLive()};
    DestroyWindow(hwndList);
    return timing;
}

} // namespace

int main() {
    hinstAB = GetModuleHandleA(nullptr);
    if (!vlbtest::StartListModule()) {
        std::fprintf(stderr, "vlb_bench: the list module did not start\n");
        return 1;
    }
    const Timing small = Measure(1'000);
    const Timing large = Measure(1'000'000);
    std::printf("%-12s %14s %14s %12s\n", "items", "page down us", "end/home/thumb", "most held");
    std::printf("%-12d %14.1f %14.1f %12d\n", 1'000, small.usPageDown, small.usJump,
                small.cMostLive);
    std::printf("%-12d %14.1f %14.1f %12d\n", 1'000'000, large.usPageDown, large.usJump,
                large.cMostLive);
    std::printf("ratio (1,000,000 / 1,000): page down %.2f, jumps %.2f (aim: at most 1.5)\n",
                large.usPageDown / small.usPageDown, large.usJump / small.usJump);
    std::printf("most items held: %d (a page of 10 plus the selection of 1, and one coming in)\n",
                std::max(small.cMostLive, large.cMostLive));
    return 0;
}
