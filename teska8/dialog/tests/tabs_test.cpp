// The books as tabs: their order, hidden books, settings keys made and written, closing a tab,
// the book opened first; table notifications gathered into one refill, row changes applied
// in place, extended events rebuilding a tab, and suspended notifications.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <mapidefs.h>

#include <functional>
#include <string>
#include <vector>

#include "dialogtest.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "MPIUTIL.h"
#include "VLBMAIN.h"

namespace {

using dialogtest::BookShown;
using dialogtest::CurrentTab;
using dialogtest::OnDialogThread;
using dialogtest::Request;
using dialogtest::RunDialog;
using dialogtest::TabTexts;
using dialogtest::WaitForFill;
using Texts = std::vector<std::string>;

// The shared book, then personal books Alpha and Beta in the walk's order; the referenced-names
// book is there but hidden.
constexpr const char* kThreeBooks = R"(mapistub-fixture 1
profile "Default" default
book sab shared "System Addresses"
book a personal "Alpha"
book b personal "Beta"
book r personal "Referenced Names" kind=7
entry sab s1 person
    3001001E "Sam Shared"
entry a a1 person
    3001001E "Ada Alpha"
entry a a2 person
    3001001E "Al Alpha"
entry b b1 person
    3001001E "Bea One"
    3003001E "bea@example.com"
entry b b2 person
    3001001E "Ben Two"
entry b b3 person
    3001001E "Bo Three"
)";

// The requests in these tests use these flags alone, without multiple selection or type pictures.
constexpr ULONG kPlainFlags = ABDLG_OK | ABDLG_CANCEL;

// Opens the dialog over the three visible books and hides the fourth, so tab indexes in these
// tests count only the shared book, Alpha and Beta.
class Tabs : public dialogtest::Started {
protected:
    Tabs() : Started(kThreeBooks) {}
    void SetUp() override {
        Started::SetUp();
        // Written after the base class has set up the settings and before a test runs the dialog,
        // which reads them when it builds its tabs.
        dialogtest::SetBookShown("Referenced Names", kBXPABProviderId, 0);
    }
};

// The walk yields the shared book, Alpha and Beta, yet the tabs read shared, Beta, Alpha: the
// personal books stand in reverse behind the shared one. Other tests rely on this order when they
// take index 1 for Beta and index 2 for Alpha.
TEST_F(Tabs, TheSharedBookStaysFirstAndItsNeighbourOpens) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        EXPECT_EQ(TabTexts(hwndDlg), (Texts{"System Addresses", "Beta", "Alpha"}));
        EXPECT_EQ(CurrentTab(hwndDlg), 1);
    });
}

TEST_F(Tabs, AHiddenBookHasNoTabButIsAmongTheBooks) {
    dialogtest::SetBookShown("Alpha", kBXPABProviderId, 0);
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        EXPECT_EQ(TabTexts(hwndDlg), (Texts{"System Addresses", "Beta"}));
        OnDialogThread(hwndDlg, [&] {
            // The name is given in capitals, so this also shows that books are matched without
            // regard to case.
            EXPECT_TRUE(IsABCurrent(DlgMainGetExtra(hwndDlg), eABCont_IsBXPABProvider, "ALPHA",
                                    &kBXPABProviderId));
            // The four are the shared book, Alpha, Beta and the referenced-names book. The two
            // hidden ones are Alpha, hidden by this test, and the referenced-names book, hidden by
            // SetUp.
            EXPECT_EQ(DlgMainCountCurrentABs(hwndDlg, 0), 4);
            EXPECT_EQ(DlgMainCountCurrentHiddenABs(hwndDlg, 1), 2);
        });
    });
    EXPECT_EQ(BookShown("Alpha", kBXPABProviderId), 0);
}

TEST_F(Tabs, ABookWithoutSettingsGetsAKeySayingShown) {
    // BookShown answers -1 while the book has no setting, as distinct from 0 for hidden and 1 for
    // shown.
    ASSERT_EQ(BookShown("Beta", kBXPABProviderId), -1);
    ABDLGREQUEST request = Request(kPlainFlags);
    // The body is empty because opening and ending the dialog is enough to write the keys.
    RunDialog(&request, [](HWND) {});
    EXPECT_EQ(BookShown("Beta", kBXPABProviderId), 1);
    EXPECT_EQ(BookShown("System Addresses", kBXSABProviderId), 1);
}

// Closes the tabs one by one from shared, Beta, Alpha. Closing index 0 moves Beta to index 0 and
// activates it; closing Alpha at the end falls back to Beta; closing the only tab left gives a
// current index of -1. The settings are read after the dialog has ended and must still say hidden.
TEST_F(Tabs, ClosingATabRecordsItHiddenAndActivatesItsNeighbour) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        OnDialogThread(hwndDlg, [&] {
            ASSERT_TRUE(DlgTabsActivateTab(hwndDlg, 0, 0));
            DlgTabsCloseCurrentTab(hwndDlg);
        });
        EXPECT_EQ(TabTexts(hwndDlg), (Texts{"Beta", "Alpha"}));
        EXPECT_EQ(CurrentTab(hwndDlg), 0);
        OnDialogThread(hwndDlg, [&] {
            ASSERT_TRUE(DlgTabsActivateTab(hwndDlg, 1, 0));
            DlgTabsCloseCurrentTab(hwndDlg);
        });
        EXPECT_EQ(TabTexts(hwndDlg), (Texts{"Beta"}));
        EXPECT_EQ(CurrentTab(hwndDlg), 0);
        OnDialogThread(hwndDlg, [&] { DlgTabsCloseCurrentTab(hwndDlg); });
        EXPECT_EQ(CurrentTab(hwndDlg), -1);
    });
    EXPECT_EQ(BookShown("System Addresses", kBXSABProviderId), 0);
    EXPECT_EQ(BookShown("Alpha", kBXPABProviderId), 0);
    EXPECT_EQ(BookShown("Beta", kBXPABProviderId), 0);
}

// The dialog's end takes its tabs down too, but only a tab closed by the user may be recorded as
// hidden. Otherwise the books would be missing at the next start.
TEST_F(Tabs, TheDialogsEndLeavesEveryBookShown) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        OnDialogThread(hwndDlg, [&] { DlgTabsActivateTab(hwndDlg, 2, 0); });
    });
    for (const char* lpszName : {"Alpha", "Beta"})
        EXPECT_EQ(BookShown(lpszName, kBXPABProviderId), 1);
}

// Three runs share the same settings. The first leaves Alpha active, the second must open on it,
// and the third names Beta in the request, which outranks the remembered book.
TEST_F(Tabs, TheLastActivatedBookOpensFirstUnlessTheRequestNamesOne) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        OnDialogThread(hwndDlg, [&] { ASSERT_TRUE(DlgTabsActivateTab(hwndDlg, 2, 0)); });
    });
    RunDialog(&request,
              [](HWND hwndDlg) { EXPECT_EQ(TabTexts(hwndDlg)[CurrentTab(hwndDlg)], "Alpha"); });
    // The request keeps only the address of this local, so it has to live until RunDialog returns.
    ABIDENT beta = {eABCont_IsBXPABProvider, const_cast<char*>("Beta"), 0, nullptr};
    request.lpInitialBook = &beta;
    RunDialog(&request,
              [](HWND hwndDlg) { EXPECT_EQ(TabTexts(hwndDlg)[CurrentTab(hwndDlg)], "Beta"); });
}

class NoBooks : public dialogtest::Started {
protected:
    // The fixture has a profile but no book lines, so the dialog comes up without a tab.
    NoBooks() : Started("mapistub-fixture 1\nprofile \"Default\" default\n") {}
};

TEST_F(NoBooks, TheUserHearsThatThereIsNoBook) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) { EXPECT_EQ(CurrentTab(hwndDlg), -1); });
    // Waits for at least one box, up to the patience limit. The loop then looks through all that
    // came, so the test does not depend on which is first.
    const auto boxes = boxes_.Wait(1, dialogtest::kPatience);
    ASSERT_FALSE(boxes.empty());
    bool fSeen = false;
    for (const auto& box : boxes) fSeen = fSeen || box.text == dialogtest::Message(18509);
    EXPECT_TRUE(fSeen);
}

// ---- Notifications --------------------------------------------------------------------------

struct TabState {
    HWND hwndList;
    HWND hwndHeader;
    ULONG ulFlags;
};

// Copies the handles and flags on the dialog's thread, so the tests can use them without touching
// the tab's own data from elsewhere. Without a current tab the result stays zeroed.
TabState Current(HWND hwndDlg) {
    TabState state = {};
    OnDialogThread(hwndDlg, [&] {
        const TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        if (lpTab) state = {lpTab->hwndVLB, lpTab->hwndColumns, lpTab->ulFlags};
    });
    return state;
}

// A refill is due: the current tab is marked or the refill timer runs. On the dialog's thread.
bool RefillDueNow(HWND hwndDlg) {
    const TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    // Either tab mark or the running timer is enough. A missing tab counts as due as well, so a
    // test expecting no refill fails if the tab has vanished.
    return !lpTab || lpTab->ulFlags & (kTabRefillNeeded | kTabResetNeeded) ||
           DlgMainGetExtra(hwndDlg)->ulFlags & kExtraRefillWaiting;
}

bool RefillDue(HWND hwndDlg) {
    bool fDue = false;
    OnDialogThread(hwndDlg, [&] { fDue = RefillDueNow(hwndDlg); });
    return fDue;
}

// Fires the events on the dialog's thread: their notifications all wait in its queue before
// the first is handled, however slowly the machine runs.
void Fire(HWND hwndDlg, const std::function<void()>& events) {
    OnDialogThread(hwndDlg, events);
}

class Notifications : public Tabs {};

TEST_F(Notifications, TenAddedRowsGiveOneRefillHalfASecondLater) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        const TabState tab = Current(hwndDlg);
        dialogtest::MessageLog log(hwndDlg);
        // Read before the first event is fired, so the measured delay cannot come out shorter than
        // the real one.
        const DWORD dwFired = GetTickCount();
        Fire(hwndDlg, [] {
            for (int i = 0; i < 10; ++i)
                ASSERT_EQ(MapiStubFireTableEvent("book:Beta", TABLE_ROW_ADDED, "Bea One", 0), S_OK);
        });
        WaitForFill(hwndDlg);
        const auto resets = log.Of(tab.hwndList, VLB_RESETCONTENT);
        // Ten rows and one reset: the notifications that arrive while the refill timer runs have
        // to share its refill.
        ASSERT_EQ(resets.size(), 1u);
        // The bound is 400 rather than 500 to leave room for the coarse steps of the tick count.
        // The unsigned difference stays right when the count wraps.
        EXPECT_GE(resets[0].dwTick - dwFired, 400u);
    });
}

TEST_F(Notifications, AModifiedRowIsRepaintedUnlessARefillIsDue) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        const TabState tab = Current(hwndDlg);
        {
            // The block ends this log before the second part starts its own, so the repaint seen
            // here is not counted there.
            dialogtest::MessageLog log(hwndDlg);
            ASSERT_EQ(MapiStubFireTableEvent("book:Beta", TABLE_ROW_MODIFIED, "Bea One", 0), S_OK);
            ASSERT_TRUE(dialogtest::WaitOnDialog(
                hwndDlg, [&] { return !log.Of(tab.hwndList, VLB_REPAINTITEM).empty(); }));
            // Lets the dialog work through what is still queued behind the repaint. Only then does
            // the absence of a refill mean anything.
            ASSERT_TRUE(dialogtest::FlushPosted(hwndDlg));
            EXPECT_FALSE(RefillDue(hwndDlg));
            EXPECT_TRUE(log.Of(tab.hwndList, VLB_RESETCONTENT).empty());
        }
        dialogtest::MessageLog log(hwndDlg);
        // Both events go out in one call, so the added row has already made a refill due when the
        // modified one is handled. The refill draws the row anyway, and no separate repaint may
        // appear.
        Fire(hwndDlg, [] {
            ASSERT_EQ(MapiStubFireTableEvent("book:Beta", TABLE_ROW_ADDED, "Ben Two", 0), S_OK);
            ASSERT_EQ(MapiStubFireTableEvent("book:Beta", TABLE_ROW_MODIFIED, "Bea One", 0), S_OK);
        });
        WaitForFill(hwndDlg);
        EXPECT_TRUE(log.Of(tab.hwndList, VLB_REPAINTITEM).empty());
        EXPECT_EQ(log.Of(tab.hwndList, VLB_RESETCONTENT).size(), 1u);
    });
}

TEST_F(Notifications, AnExtendedEventRebuildsColumnsAndList) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        const TabState tab = Current(hwndDlg);
        dialogtest::MessageLog log(hwndDlg);
        ASSERT_EQ(MapiStubFireExtended("book:Beta", 1), S_OK);
        // The event does not go through Fire, so the test first waits for the reset itself and
        // then for the fill that follows it.
        ASSERT_TRUE(dialogtest::WaitOnDialog(
            hwndDlg, [&] { return !log.Of(tab.hwndList, VLB_RESETCONTENT).empty(); }));
        WaitForFill(hwndDlg);
        // Inserted header items show that the columns were made again, which a plain refill of the
        // list would not need. The list is still reset just once.
        EXPECT_FALSE(log.Of(tab.hwndHeader, HDM_INSERTITEMA).empty());
        EXPECT_EQ(log.Of(tab.hwndList, VLB_RESETCONTENT).size(), 1u);
    });
}

TEST_F(Notifications, ATabNeverActivatedIgnoresNotifications) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        ASSERT_EQ(MapiStubFireTableEvent("book:Alpha", TABLE_ROW_ADDED, "Ada Alpha", 0), S_OK);
        ASSERT_EQ(MapiStubFireExtended("book:Alpha", 1), S_OK);
        // Both events must have been handled before the flags are read, or clear flags would prove
        // nothing.
        ASSERT_TRUE(dialogtest::FlushPosted(hwndDlg));
        OnDialogThread(hwndDlg, [&] {
            // Alpha is at index 2, behind the shared book and Beta. Without having been activated
            // it has no windows, so there is nothing to mark for a refill.
            const TABEXTRA* lpAlpha = DlgTabsGetTabExtra(hwndDlg, 2);
            ASSERT_TRUE(lpAlpha);
            EXPECT_EQ(lpAlpha->ulFlags & (kTabHasWindows | kTabRefillNeeded | kTabResetNeeded), 0u);
        });
        EXPECT_FALSE(RefillDue(hwndDlg));
    });
}

TEST_F(Notifications, SuspendedMarksWaitAndResumingRefills) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        const TabState tab = Current(hwndDlg);
        dialogtest::MessageLog log(hwndDlg);
        // While advises are ignored an event may only mark the tab. The mark must survive until
        // the second call with 0, which has to bring the refill without any further event.
        OnDialogThread(
            hwndDlg, [&] { DlgTabsIgnoreAdvises(DlgTabsGetCurrentTabExtra(hwndDlg, nullptr), 1); });
        ASSERT_EQ(MapiStubFireTableEvent("book:Beta", TABLE_CHANGED, "Bea One", 1), S_OK);
        ASSERT_TRUE(dialogtest::FlushPosted(hwndDlg));
        // The mark waits, and no timer runs that could refill while notifications are ignored.
        EXPECT_TRUE(Current(hwndDlg).ulFlags & kTabRefillNeeded);
        OnDialogThread(hwndDlg, [&] {
            EXPECT_FALSE(DlgMainGetExtra(hwndDlg)->ulFlags & kExtraRefillWaiting);
        });
        EXPECT_TRUE(log.Of(tab.hwndList, VLB_RESETCONTENT).empty());
        OnDialogThread(
            hwndDlg, [&] { DlgTabsIgnoreAdvises(DlgTabsGetCurrentTabExtra(hwndDlg, nullptr), 0); });
        WaitForFill(hwndDlg);
        // One reset in total, counted from before the suspension, so nothing was refilled early
        // and resuming did so only once.
        EXPECT_EQ(log.Of(tab.hwndList, VLB_RESETCONTENT).size(), 1u);
    });
}

} // namespace
