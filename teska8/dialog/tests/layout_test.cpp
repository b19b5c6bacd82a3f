// The dialog's two layouts: the bottom row in wide and narrow dialogs, the smallest tab control,
// restoring after a minimise, the address-list column, its switch and its clamp at the screen.
#include <gtest/gtest.h>

#include <vector>

#include "dialogtest.h"
#include "DLGMAIN.h"

namespace {

using dialogtest::ClientRectIn;
using dialogtest::Request;
using dialogtest::RunDialog;
using dialogtest::Visible;

// Without ABDLG_OPEN_LISTS the address-list buttons stay out of the row, so the tests that use
// these flags expect six visible buttons.
constexpr ULONG kPlainFlags = ABDLG_OK | ABDLG_CANCEL;
constexpr ULONG kListFlags = ABDLG_OK | ABDLG_CANCEL | ABDLG_OPEN_LISTS | ABDLG_MULTISEL;

// The visible bottom buttons, left to right.
std::vector<RECT> BottomRow(HWND hwndDlg) {
    // Nothing is sorted here: the id list is already in screen order, and the callers' gap checks
    // rely on that. A hidden button is skipped, so neighbours in the result are neighbours on the
    // screen.
    std::vector<RECT> row;
    const int rgid[] = {IDOK,
                        IDCANCEL,
                        IDC_DIAL_PBUTTON,
                        IDC_MAIL_PBUTTON,
                        IDC_ADD_PBUTTON,
                        IDC_REMOVE_PBUTTON,
                        IDC_INFORMATION_PBUTTON,
                        IDC_ADDRESS_LIST_PBUTTON,
                        IDC_CLOSE_LIST_PBUTTON};
    for (int id : rgid)
        if (Visible(hwndDlg, id)) row.push_back(ClientRectIn(hwndDlg, id));
    return row;
}

// The size is that of the whole window, frame included, and SWP_NOMOVE makes the two zero
// coordinates count for nothing. SetWindowPos returns after the dialog has handled the size
// change, so callers can measure the controls straight away.
void Resize(HWND hwndDlg, int cx, int cy) {
    SetWindowPos(hwndDlg, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

class Layout : public dialogtest::Started {};

TEST_F(Layout, AWideDialogRightAlignsTheRowWithGapsOfFive) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        Resize(hwndDlg, 1000, 500);
        const std::vector<RECT> row = BottomRow(hwndDlg);
        ASSERT_EQ(row.size(), 6u);
        // Starts at the second button because each one is measured against its left neighbour: a
        // button ending at x = 300 must be followed by one starting at 305.
        for (size_t i = 1; i < row.size(); ++i) {
            EXPECT_EQ(row[i].left - row[i - 1].right, 5) << i;
            EXPECT_EQ(row[i].top, row[0].top);
        }
        // The row hangs from the right: its last button ends where the tab control ends, whatever
        // width is left over on the other side.
        EXPECT_EQ(row.back().right, ClientRectIn(hwndDlg, IDC_AB_TABS).right);
        const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
        // The vertical gap is read from the dialog's own data, not written as a number, so this
        // holds for any value the dialog works out.
        EXPECT_EQ(row[0].top - ClientRectIn(hwndDlg, IDC_AB_TABS).bottom, lpExtra->cyButtonGap);
    });
}

TEST_F(Layout, ANarrowDialogStartsTheRowAtTheTabsLeftWithoutGaps) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        // At 260 pixels the six buttons no longer fit with their gaps. The row is then anchored at
        // the left, and a button ending at x = 80 is followed by one starting at exactly 80.
        Resize(hwndDlg, 260, 400);
        const std::vector<RECT> row = BottomRow(hwndDlg);
        ASSERT_EQ(row.size(), 6u);
        EXPECT_EQ(row[0].left, ClientRectIn(hwndDlg, IDC_AB_TABS).left);
        for (size_t i = 1; i < row.size(); ++i) EXPECT_EQ(row[i].left, row[i - 1].right) << i;
    });
}

TEST_F(Layout, TheTabControlKeepsItsSmallestSize) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        // Both sizes are below the minimum. The tab control must stop shrinking at a bottom of
        // 100, although the whole window is just 80 high, so it reaches past the dialog's edge.
        Resize(hwndDlg, 80, 80);
        const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
        const RECT rcTab = ClientRectIn(hwndDlg, IDC_AB_TABS);
        EXPECT_EQ(rcTab.right, lpExtra->xMinTabRight);
        EXPECT_EQ(rcTab.bottom, lpExtra->yMinTabBottom);
        EXPECT_EQ(lpExtra->yMinTabBottom, 100);
        // The smallest right edge follows from the button row's width: with cxButtons at 300 it
        // would be 310.
        EXPECT_EQ(lpExtra->xMinTabRight, lpExtra->cxButtons + 10);
    });
}

TEST_F(Layout, ARestoreAfterAMinimiseKeepsTheLayoutAndAMaximiseLaysOut) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        Resize(hwndDlg, 700, 450);
        const RECT rcBefore = ClientRectIn(hwndDlg, IDC_AB_TABS);
        // The message is sent by hand, so the window is not really minimised; the dialog merely
        // sets its flag. The next size change then counts as the restore.
        SendMessageA(hwndDlg, WM_SIZE, SIZE_MINIMIZED, 0);
        EXPECT_TRUE(DlgMainGetExtra(hwndDlg)->ulFlags & kExtraMinimized);
        // This resize uses up the flag. The window grows from 700 to 800, yet the tab control
        // keeps the right edge it had at 700, and the flag is cleared so that later size changes
        // lay out again.
        Resize(hwndDlg, 800, 450);
        EXPECT_EQ(ClientRectIn(hwndDlg, IDC_AB_TABS).right, rcBefore.right);
        EXPECT_FALSE(DlgMainGetExtra(hwndDlg)->ulFlags & kExtraMinimized);
        // With the flag gone, an ordinary size change moves the controls again. The comparison
        // needs a screen wider than the 700 pixels laid out before.
        ShowWindow(hwndDlg, SW_MAXIMIZE);
        EXPECT_GT(ClientRectIn(hwndDlg, IDC_AB_TABS).right, rcBefore.right);
    });
}

TEST_F(Layout, TheAddressListColumnSwitchesInAndOut) {
    ABDLGREQUEST request = Request(kListFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        // The pointer is fetched once and read again after each switch; the fields it shows are
        // the dialog's present state, not a snapshot.
        const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
        ASSERT_TRUE(lpExtra->ulFlags & kExtraAddressListShown);
        EXPECT_TRUE(Visible(hwndDlg, IDC_GROUP_LBOX));
        EXPECT_TRUE(Visible(hwndDlg, IDC_TO_PBUTTON));
        EXPECT_TRUE(Visible(hwndDlg, IDC_CLOSE_LIST_PBUTTON));
        EXPECT_FALSE(Visible(hwndDlg, IDC_ADDRESS_LIST_PBUTTON));
        EXPECT_FALSE(Visible(hwndDlg, IDC_GROUP_SELADDR_PBUTTON)) << "typed lists";
        const RECT rcGroup = ClientRectIn(hwndDlg, IDC_GROUP_LBOX);
        const RECT rcTo = ClientRectIn(hwndDlg, IDC_TO_PBUTTON);
        // The To button and the list share their left edge, and the Bcc button stands dxBc to the
        // right of it, so the column has one common origin to the right of the tabs.
        EXPECT_EQ(rcGroup.left, rcTo.left);
        EXPECT_EQ(ClientRectIn(hwndDlg, IDC_BC_PBUTTON).left - rcTo.left, lpExtra->dxBc);
        EXPECT_GT(rcGroup.left, ClientRectIn(hwndDlg, IDC_AB_TABS).right);
        RECT rcWide;
        GetWindowRect(hwndDlg, &rcWide);

        // Has the form of a real click: the id in the low word, the notification in the high word
        // and the button's handle in lParam. It is sent, not posted, so the column is gone before
        // the next line looks.
        SendMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(IDC_CLOSE_LIST_PBUTTON, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDC_CLOSE_LIST_PBUTTON)));
        EXPECT_FALSE(lpExtra->ulFlags & kExtraAddressListShown);
        EXPECT_FALSE(Visible(hwndDlg, IDC_GROUP_LBOX));
        EXPECT_TRUE(Visible(hwndDlg, IDC_ADDRESS_LIST_PBUTTON));
        RECT rcNarrow;
        GetWindowRect(hwndDlg, &rcNarrow);
        EXPECT_LT(rcNarrow.right - rcNarrow.left, rcWide.right - rcWide.left);

        SendMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(IDC_ADDRESS_LIST_PBUTTON, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDC_ADDRESS_LIST_PBUTTON)));
        EXPECT_TRUE(lpExtra->ulFlags & kExtraAddressListShown);
        RECT rcAgain;
        GetWindowRect(hwndDlg, &rcAgain);
        // Opening adds exactly cxGroup to the narrow width: 500 with a column of 200 gives 700.
        EXPECT_EQ(rcAgain.right - rcAgain.left, rcNarrow.right - rcNarrow.left + lpExtra->cxGroup);
    });
}

TEST_F(Layout, TheGroupListIsNeverLowerThanFifty) {
    ABDLGREQUEST request = Request(kListFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        // A tab control lower than the column's buttons and a list of fifty pixels.
        const RECT rcTab = ClientRectIn(hwndDlg, IDC_AB_TABS);
        // Moving the child directly sends the dialog no size message, so the minimum height of the
        // tab control is not applied and the 40 pixels stay until the column is laid out by the
        // explicit call below.
        MoveWindow(GetDlgItem(hwndDlg, IDC_AB_TABS), rcTab.left, rcTab.top,
                   rcTab.right - rcTab.left, 40, FALSE);
        DlgMainRepositionDancingCtls(hwndDlg);
        const RECT rcGroup = ClientRectIn(hwndDlg, IDC_GROUP_LBOX);
        EXPECT_EQ(rcGroup.bottom - rcGroup.top, 50);
    });
}

TEST_F(Layout, TheAddressListGrowsOnlyToTheScreensEdge) {
    // ABDLG_START_LIST makes the dialog open with the column closed, which leaves the growth to
    // the click below.
    ABDLGREQUEST request = Request(kListFlags | ABDLG_START_LIST);
    RunDialog(&request, [](HWND hwndDlg) {
        ASSERT_FALSE(DlgMainGetExtra(hwndDlg)->ulFlags & kExtraAddressListShown);
        RECT rc;
        GetWindowRect(hwndDlg, &rc);
        // Leaves ten pixels free at the right: on a screen 1920 wide a dialog of 600 goes to x =
        // 1310 and ends at 1910. The column needs more than that, so the clamp has to act.
        const int xLeft = GetSystemMetrics(SM_CXSCREEN) - (rc.right - rc.left) - 10;
        SetWindowPos(hwndDlg, nullptr, xLeft, rc.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        SendMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(IDC_ADDRESS_LIST_PBUTTON, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDC_ADDRESS_LIST_PBUTTON)));
        GetWindowRect(hwndDlg, &rc);
        // The limit is the screen's width plus one frame width, so the border itself may lie
        // outside: 1924 for a screen of 1920 and a frame of 4.
        EXPECT_EQ(rc.right, GetSystemMetrics(SM_CXSCREEN) + GetSystemMetrics(SM_CXFRAME));
    });
}

TEST_F(Layout, TheSingleListShowsItsSelectButtonAboveTheList) {
    // Without target types there is a single list, so the To and Cc buttons disappear and one
    // select button takes the place above the list, five pixels away from it.
    ABDLGREQUEST request = Request(kListFlags | ABDLG_NO_TARGET_TYPES);
    RunDialog(&request, [](HWND hwndDlg) {
        EXPECT_TRUE(Visible(hwndDlg, IDC_GROUP_SELADDR_PBUTTON));
        EXPECT_FALSE(Visible(hwndDlg, IDC_TO_PBUTTON));
        EXPECT_FALSE(Visible(hwndDlg, IDC_CC_PBUTTON));
        EXPECT_EQ(ClientRectIn(hwndDlg, IDC_GROUP_LBOX).top,
                  ClientRectIn(hwndDlg, IDC_GROUP_SELADDR_PBUTTON).bottom + 5);
    });
}

} // namespace
