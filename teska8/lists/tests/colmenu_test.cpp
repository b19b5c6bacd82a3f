// The column menu (its limit and order, validation in the dialog's menu and as quick menu, its
// commands), dragging header items to move or remove columns, and dragging a divider.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DBGTRACE.h"
#include "dialogtest.h"
#include "DLGCOL.h"
#include "DLGCOL2.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "liststest.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLMEM.h"

namespace {

using dialogtest::OnDialogThread;
using dialogtest::RunDialog;
using liststest::HeaderNames;
using liststest::Tab;
using liststest::Texts;
using liststest::WaitForFill;

constexpr ULONG kName = 0x3001001E, kMail = 0x3003001E, kPhone = 0x3A08001E;

// Fifteen columns of the menu's fixed list, stored in another order.
constexpr const char* kWide = R"(mapistub-fixture 1
profile "Default" default
book w personal "Wide"
entry w w1 person
    3001001E "Wes Wide"
    3A19001E "Room 1"
    3A18001E "Sales"
    3A15001E "PO 1"
    3A2B001E "Box 1"
    3A26001E "Land"
    3A2A001E "12345"
    3A28001E "State"
    3A27001E "Town"
    3A29001E "Road 1"
    3003001E "wes@example.com"
    3A1A001E "+1 555 0101"
    3A16001E "Wide Ltd"
    3A11001E "Wide"
    3A06001E "Wes"
entry w w2 person
    3001001E "Ann Apple"
    3A08001E "+1 555 0102"
)";

class ColumnMenu : public dialogtest::Started {
protected:
    ColumnMenu() : Started(kWide) {}
};

ABDLGREQUEST PlainRequest() {
    return dialogtest::Request(ABDLG_OK | ABDLG_CANCEL);
}

struct MenuItem {
    UINT id;
    std::string text;
    // Lets EXPECT_EQ compare whole menus, with ids, texts and order in one check.
    bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

Menu ReadMenu(HMENU hMenu) {
    Menu items;
    for (int i = 0; i < GetMenuItemCount(hMenu); ++i) {
        // Cleared for each item, so a separator, which has no text, is stored as an empty string
        // with id 0.
        char sz[96] = "";
        GetMenuStringA(hMenu, i, sz, sizeof sz, MF_BYPOSITION);
        items.push_back({GetMenuItemID(hMenu, i), sz});
    }
    return items;
}

HMENU ColumnMenuOf(HWND hwndDlg) {
    HMENU hMenu = nullptr;
    // The tab is read on the dialog's thread. The handle itself may be used from the test's
    // thread, since menu handles are valid throughout the process, and it remains the tab's.
    OnDialogThread(hwndDlg, [&] { hMenu = Tab(hwndDlg)->lpCol->hColMenu; });
    return hMenu;
}

constexpr UINT kSeparator = 0;

TEST_F(ColumnMenu, OffersTheFirstElevenColumnsOfTheFixedListInItsOrder) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        // The ids run on from 4136 in menu order, so eleven columns end at 4146 and the rest of
        // the fifteen are left out. The order is not the stored one: the first entry has its first
        // name last, yet First Name is second among the columns.
        const Menu expected = {
            {8233, "Sort All &Ascending"},
            {8234, "Sort All &Descending"},
            {kSeparator, ""},
            {4136, "Name"},
            {4137, "First Name"},
            {4138, "Last Name"},
            {4139, "Company"},
            {4140, "Phone"},
            {4141, "E-mail Address"},
            {4142, "Street"},
            {4143, "City"},
            {4144, "State"},
            {4145, "Postal Code"},
            {4146, "Country"},
            {kSeparator, ""},
            {8236, "&Columns..."},
            {8237, "&Sort..."},
        };
        EXPECT_EQ(ReadMenu(ColumnMenuOf(hwndDlg)), expected);
        // The dialog's menu holds the tab's menu two places behind Find.
        OnDialogThread(hwndDlg, [&] {
            const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
            EXPECT_EQ(GetSubMenu(lpExtra->hColMenuParent, lpExtra->nColMenuPos),
                      Tab(hwndDlg)->lpCol->hColMenu);
            EXPECT_EQ(GetMenuItemID(lpExtra->hColMenuParent, lpExtra->nColMenuPos - 2), 4112u);
        });
    });
}

class NoListedColumns : public dialogtest::Started {
protected:
    // The entry also has a property that the book's column list does not name. It must not turn up
    // in the header, which shows Account alone.
    NoListedColumns()
        : Started("mapistub-fixture 1\nprofile \"Default\" default\n"
                  "book g generic:47454E455249432D41422D50524F5631 \"Codes\" "
                  "columns=0FFF0102,0FFE0003,0FF60102,3A00001E\n"
                  "entry g g1 person\n    3A00001E \"acc-1\"\n    3A05001E \"Jr.\"\n") {}
};

TEST_F(NoListedColumns, ABookWithoutColumnsOfTheListGetsOnlyTheSortAndDialogItems) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        EXPECT_EQ(HeaderNames(hwndDlg), (Texts{"Account"}));
        // One separator is left: the second belongs to the block of columns and goes with it.
        const Menu expected = {{8233, "Sort All &Ascending"},
                               {8234, "Sort All &Descending"},
                               {kSeparator, ""},
                               {8236, "&Columns..."},
                               {8237, "&Sort..."}};
        EXPECT_EQ(ReadMenu(ColumnMenuOf(hwndDlg)), expected);
    });
}

UINT State(HMENU hMenu, UINT id) {
    // For an id that is not in the menu the result is -1, which has every bit set and would pass
    // for both checked and greyed. Test for a missing item by comparing with -1.
    return GetMenuState(hMenu, id, MF_BYCOMMAND);
}

TEST_F(ColumnMenu, TheDialogsMenuChecksShownColumnsAndTheQuickMenuGreysThem) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        HMENU hMenu = ColumnMenuOf(hwndDlg);
        // The last argument chooses the kind of menu: 0 for the dialog's menu, 1 for the quick
        // menu. Both use the same menu handle.
        OnDialogThread(hwndDlg, [&] { DlgColValidateColumnMenu(hwndDlg, Tab(hwndDlg), 0); });
        // Masking both bits and comparing for equality also proves that the other mark is absent.
        EXPECT_EQ(State(hMenu, 4136) & (MF_CHECKED | MF_GRAYED), UINT(MF_CHECKED)); // Name
        EXPECT_EQ(State(hMenu, 4137) & (MF_CHECKED | MF_GRAYED), 0u);               // First Name
        EXPECT_TRUE(State(hMenu, 8233) & MF_CHECKED);
        EXPECT_FALSE(State(hMenu, 8234) & MF_CHECKED);
        OnDialogThread(hwndDlg, [&] { DlgColValidateColumnMenu(hwndDlg, Tab(hwndDlg), 1); });
        // The check mark from the validation before must be gone, so each validation has to clear
        // old marks as well as set new ones.
        EXPECT_EQ(State(hMenu, 4136) & (MF_CHECKED | MF_GRAYED), UINT(MF_GRAYED));
        EXPECT_EQ(State(hMenu, 4137) & (MF_CHECKED | MF_GRAYED), 0u);
        // A book that cannot sort: the sort items are greyed and nothing is checked.
        OnDialogThread(hwndDlg, [&] {
            // Taking the flag from the tab imitates a book that cannot sort, without a second
            // fixture.
            Tab(hwndDlg)->ulFlags &= ~kTabCanSort;
            DlgColValidateColumnMenu(hwndDlg, Tab(hwndDlg), 0);
        });
        for (UINT id : {8233u, 8234u, 8237u}) {
            EXPECT_TRUE(State(hMenu, id) & MF_GRAYED) << id;
            EXPECT_FALSE(State(hMenu, id) & MF_CHECKED) << id;
        }
        // Choosing columns does not depend on sorting, so this item stays available.
        EXPECT_FALSE(State(hMenu, 8236) & MF_GRAYED);
    });
}

// Opens the header's quick menu over an item; answers its popup window.
HWND OpenQuickMenu(HWND hwndDlg, LONG iItem) {
    HWND hwndHeader = Tab(hwndDlg)->hwndColumns;
    RECT rc = {};
    SendMessageA(hwndHeader, HDM_GETITEMRECT, iItem, reinterpret_cast<LPARAM>(&rc));
    // Posted, because the popup menu runs its own message loop and a sent message would return
    // only after the menu had closed.
    PostMessageA(hwndHeader, WM_RBUTTONDOWN, MK_RBUTTON,
                 MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2));
    // #32768 is the window class of system menus. The process id keeps a menu of another program
    // from being taken for this one.
    return testkit::WaitForWindow("#32768", nullptr, 5000, GetCurrentProcessId());
}

void CloseQuickMenu(HWND hwndPopup) {
    PostMessageA(hwndPopup, WM_KEYDOWN, VK_ESCAPE, 0);
    // The menu must be gone before the next one opens, or the search by class could find the old
    // window.
    EXPECT_TRUE(liststest::WaitGone(hwndPopup));
}

TEST_F(ColumnMenu, TheQuickMenuSortsByTheColumnUnderTheMouseNamedInTenCharacters) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        // Adds a fourth column whose name has exactly ten characters, the longest that is shown
        // whole.
        OnDialogThread(hwndDlg,
                       [&] { DlgColAddColumn(hwndDlg, "Department", 0x3A18001E, nullptr); });
        EXPECT_EQ(HeaderNames(hwndDlg),
                  (Texts{"Name", "E-mail Address", "Business Phone", "Department"}));
        HMENU hMenu = ColumnMenuOf(hwndDlg);
        struct Case {
            LONG iItem;
            const char* lpszItem;
        };
        // The name is cut after ten characters: "Business Phone" becomes "Business P" with three
        // dots, while "Department" fits and gets none.
        for (const Case& c : {Case{2, "Sort &by Business P..."}, Case{3, "Sort &by Department"}}) {
            HWND hwndPopup = OpenQuickMenu(hwndDlg, c.iItem);
            ASSERT_TRUE(hwndPopup);
            char sz[64] = "";
            GetMenuStringA(hMenu, 8235, sz, sizeof sz, MF_BYCOMMAND);
            EXPECT_STREQ(sz, c.lpszItem);
            // The extra item comes directly behind the two Sort All items, at the position
            // otherwise held by the separator.
            EXPECT_EQ(GetMenuItemID(hMenu, 2), 8235u);
            EXPECT_TRUE(State(hMenu, 4136) & MF_GRAYED);
            CloseQuickMenu(hwndPopup);
        }
        // The quick menu's column becomes the first sort key.
        OnDialogThread(hwndDlg, [&] {
            // The command goes to the header and not to the dialog. It names no column: the one
            // from the last quick menu counts, item 3, even though that menu was closed with
            // Escape.
            SendMessageA(Tab(hwndDlg)->hwndColumns, WM_COMMAND, 8235, 0);
            EXPECT_EQ(DlgColQueryPrimarySortKey(Tab(hwndDlg)), 0x3A18001Eu);
            // The next validation takes the item away again.
            DlgColValidateColumnMenu(hwndDlg, Tab(hwndDlg), 0);
        });
        EXPECT_EQ(State(hMenu, 8235), static_cast<UINT>(-1));
    });
}

TEST_F(ColumnMenu, TheDialogsMenuTogglesColumnsAndSortsEveryColumn) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        // Validates the menu before the command, as for a menu that has just been opened. The
        // command is sent, so the header can be read as soon as the call returns.
        auto command = [&](UINT id) {
            OnDialogThread(hwndDlg, [&] {
                DlgColValidateColumnMenu(hwndDlg, Tab(hwndDlg), 0);
                SendMessageA(hwndDlg, WM_COMMAND, id, 0);
            });
        };
        command(4137); // First Name, not shown: added
        EXPECT_EQ(HeaderNames(hwndDlg),
                  (Texts{"Name", "E-mail Address", "Business Phone", "First Name"}));
        command(4136); // Name, shown: removed
        EXPECT_EQ(HeaderNames(hwndDlg), (Texts{"E-mail Address", "Business Phone", "First Name"}));
        mapifixture::LogLines(""); // the log up to here
        // Counting the sorts so far makes sure that the line checked below was written by this
        // command and not by an earlier one.
        const size_t cSorts = mapifixture::LogLines("SortTable").size();
        command(8234);
        const auto sorts = mapifixture::LogLines("SortTable");
        ASSERT_GT(sorts.size(), cSorts);
        // The sort keys follow the shown columns from left to right, each descending. Name was
        // removed above and must not appear among them.
        EXPECT_NE(sorts.back().find("[3003001E desc 3A08001E desc 3A06001E desc]"),
                  std::string::npos)
            << sorts.back();
    });
}

// ---- Dragging -------------------------------------------------------------------------------

POINT ItemCentre(HWND hwndHeader, LONG iItem) {
    RECT rc = {};
    SendMessageA(hwndHeader, HDM_GETITEMRECT, iItem, reinterpret_cast<LPARAM>(&rc));
    // The centre keeps clear of the dividers, where a press would start a change of width instead
    // of an item drag.
    return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// The mouse message as the header receives it, handled before the call returns.
void Mouse(HWND hwndHeader, UINT uMsg, POINT pt) {
    // The button state is 0 on release because the button is then no longer down. Coordinates are
    // packed into 16 bits each: -3000 becomes 0xF448, which is -3000 again when read as a signed
    // word.
    SendMessageA(hwndHeader, uMsg, uMsg == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
}

// Presses on a header item, moves to the point and releases there (header coordinates).
void Drag(HWND hwndDlg, POINT ptFrom, POINT ptTo) {
    HWND hwndHeader = Tab(hwndDlg)->hwndColumns;
    Mouse(hwndHeader, WM_LBUTTONDOWN, ptFrom);
    // Checked between press and move, so that a press which did not start an item drag is told
    // apart from a drop that went wrong.
    OnDialogThread(hwndDlg, [&] { EXPECT_TRUE(Tab(hwndDlg)->lpCol->ulFlags & kColDragging); });
    Mouse(hwndHeader, WM_MOUSEMOVE, ptTo);
    Mouse(hwndHeader, WM_LBUTTONUP, ptTo);
    OnDialogThread(hwndDlg, [&] {
        EXPECT_FALSE(Tab(hwndDlg)->lpCol->ulFlags & kColDragging);
        // GetCapture reports the capture of the calling thread only, so on the test's thread this
        // check would prove nothing.
        EXPECT_EQ(GetCapture(), nullptr);
    });
}

// The settings key of the book "Wide", or null.
HKEY WideKey() {
    char* lpszHex = ABMapiConvertSBinaryToString(&kBXPABProviderId);
    // The key is found by the book's name together with its provider id in hexadecimal. The text
    // is needed only for this call and is freed right after it; the caller closes the key.
    HKEY hkeyBook = PreOpenABKey(hkeyPreRoot, "Wide", lpszHex, 0);
    UTLMemFree(lpszHex);
    return hkeyBook;
}

std::string PrimarySortValue() {
    HKEY hkeyBook = WideKey();
    char sz[64] = "";
    // If the key or the value is missing, the result is an empty string.
    ULONG cch = 0;
    if (hkeyBook) {
        PreQueryStringValue(hkeyBook, dialogtest::Message(18282).c_str(), sz, sizeof sz, &cch);
        PreCloseKey(hkeyBook);
    }
    return sz;
}

TEST_F(ColumnMenu, DraggingAnItemOntoTheFirstMakesItTheFirstSortKey) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        HWND hwndHeader = Tab(hwndDlg)->hwndColumns;
        // A dropped column goes in front of the one it is dropped on, so item 2 dropped on item 0
        // becomes the first.
        Drag(hwndDlg, ItemCentre(hwndHeader, 2), ItemCentre(hwndHeader, 0));
        EXPECT_EQ(HeaderNames(hwndDlg), (Texts{"Business Phone", "Name", "E-mail Address"}));
        // No key of its own is recorded: with key 0 the sort simply starts with the first column.
        OnDialogThread(hwndDlg, [&] { EXPECT_EQ(DlgColQueryPrimarySortKey(Tab(hwndDlg)), 0u); });
        const auto sorts = mapifixture::LogLines("SortTable");
        ASSERT_FALSE(sorts.empty());
        // The opening bracket in the search text pins the phone column to the first place in the
        // sort order.
        EXPECT_NE(sorts.back().find("[3A08001E asc"), std::string::npos) << sorts.back();
    });
}

TEST_F(ColumnMenu, DraggingTheFirstItemAwayKeepsItAsTheFirstSortKey) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        HWND hwndHeader = Tab(hwndDlg)->hwndColumns;
        // Item 0 dropped on item 2 ends at index 1: it goes in front of item 2, and its own
        // removal moves the others one place to the left.
        Drag(hwndDlg, ItemCentre(hwndHeader, 0), ItemCentre(hwndHeader, 2));
        EXPECT_EQ(HeaderNames(hwndDlg), (Texts{"E-mail Address", "Name", "Business Phone"}));
        // Name is no longer the first column, so it has to be recorded as the key for the list to
        // keep its order.
        OnDialogThread(hwndDlg, [&] { EXPECT_EQ(DlgColQueryPrimarySortKey(Tab(hwndDlg)), kName); });
        // The key is also written to the book's settings, as the column's tag behind a prefix.
        EXPECT_EQ(PrimarySortValue(), "CO.3001001E");
    });
}

TEST_F(ColumnMenu, DropsBehindTheLastOnItselfOverTheListAndOutsideTheDialog) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        HWND hwndHeader = Tab(hwndDlg)->hwndColumns;
        RECT rcLast = {};
        SendMessageA(hwndHeader, HDM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&rcLast));
        // A point 20 pixels past the last item hits none, and the column goes to the end.
        Drag(hwndDlg, ItemCentre(hwndHeader, 0), {rcLast.right + 20, rcLast.bottom / 2});
        EXPECT_EQ(HeaderNames(hwndDlg), (Texts{"E-mail Address", "Business Phone", "Name"}));
        Drag(hwndDlg, ItemCentre(hwndHeader, 1), ItemCentre(hwndHeader, 1));
        EXPECT_EQ(HeaderNames(hwndDlg), (Texts{"E-mail Address", "Business Phone", "Name"}));
        // Released over the list the column goes; outside the dialog nothing happens.
        const POINT ptCentre = ItemCentre(hwndHeader, 1);
        // The point is 60 pixels below the header. The rectangle read at the start still serves,
        // since only its bottom edge is used here.
        Drag(hwndDlg, ptCentre, {ptCentre.x, rcLast.bottom + 60});
        EXPECT_EQ(HeaderNames(hwndDlg), (Texts{"E-mail Address", "Name"}));
        Drag(hwndDlg, ItemCentre(hwndHeader, 0), {-3000, -3000});
        EXPECT_EQ(HeaderNames(hwndDlg), (Texts{"E-mail Address", "Name"}));
    });
}

TEST_F(ColumnMenu, WithTracingOnAnItemDragTracesItsThreePhases) {
    // A short name: the trace file's name is limited.
    const std::string file = "colmenu.trc";
    // A file left by an earlier run could otherwise satisfy the search for the three texts.
    DeleteFileA(file.c_str());
    {
        // The inner block ends the life of these settings before they are read again below.
        testkit::IniFixture ini;
        ini.Set("teska8 Debug", "debug", "on");
        ini.Set("teska8 Debug", "debug-file", file.c_str());
        ini.Set("teska8 Debug", "DLGCOL2", "on");
        ABDLGREQUEST request = PlainRequest();
        RunDialog(&request, [](HWND hwndDlg) {
            WaitForFill(hwndDlg);
            // The settings are read again once the dialog is up, because changing the ini file
            // alone does not tell the running program.
            OnDialogThread(hwndDlg, [] { DbgReadSettings(); });
            HWND hwndHeader = Tab(hwndDlg)->hwndColumns;
            // A drop on the item itself passes through press, move and release without changing
            // the columns.
            Drag(hwndDlg, ItemCentre(hwndHeader, 1), ItemCentre(hwndHeader, 1));
        });
    }
    // Tracing off again for the tests that follow.
    DbgReadSettings();
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    for (const char* lpsz : {"WM_LBUTTONDOWN captured mouse.", "WM_MOUSEMOVE while mouse captured.",
                             "WM_LBUTTONUP released mouse capture."})
        EXPECT_NE(text.str().find(lpsz), std::string::npos) << lpsz;
    DeleteFileA(file.c_str());
}

LONG WidthPref(ULONG ulTag) {
    HKEY hkeyBook = WideKey();
    HKEY hkey = hkeyBook ? PreOpenColKey(hkeyBook, ulTag, 0) : nullptr;
    ULONG ulWidth = 0;
    // The result is -1 when the book's key, the column's key or the value is missing, so a width
    // never written differs from a width of 0.
    const bool fRead =
        hkey && PreQueryDWORDValue(hkey, dialogtest::Message(19136).c_str(), &ulWidth);
    if (hkey) PreCloseKey(hkey);
    if (hkeyBook) PreCloseKey(hkeyBook);
    return fRead ? static_cast<LONG>(ulWidth) : -1;
}

TEST_F(ColumnMenu, ADividerDragChangesTheWidthOnce) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        HWND hwndHeader = Tab(hwndDlg)->hwndColumns;
        RECT rc = {};
        SendMessageA(hwndHeader, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rc));
        const LONG cxBefore = rc.right - rc.left;
        const LONG y = (rc.top + rc.bottom) / 2;
        // The right edge of item 0 is its divider, so the same press that would drag an item at
        // the centre starts a change of width here.
        Mouse(hwndHeader, WM_LBUTTONDOWN, {rc.right, y});
        Mouse(hwndHeader, WM_MOUSEMOVE, {rc.right + 15, y});
        OnDialogThread(hwndDlg, [&] {
            // The press began a divider drag, not an item drag; the line follows the divider.
            EXPECT_FALSE(Tab(hwndDlg)->lpCol->ulFlags & kColDragging);
            const COLVLB_TRACKER* lpTracker = Tab(hwndDlg)->lpCol->lpTracker;
            ASSERT_TRUE(lpTracker);
            // Item 0 begins at the header's left edge, so its divider stands at its width, and the
            // line must be 15 pixels further on.
            EXPECT_EQ(lpTracker->LineRect().left, cxBefore + 15);
        });
        // Both moves are measured from the press: a column of 100 must end at 130. Adding up the
        // moves would give 145.
        Mouse(hwndHeader, WM_MOUSEMOVE, {rc.right + 30, y});
        Mouse(hwndHeader, WM_LBUTTONUP, {rc.right + 30, y});
        OnDialogThread(hwndDlg, [&] {
            // The tracker exists only during the drag and must be gone after the release.
            EXPECT_FALSE(Tab(hwndDlg)->lpCol->lpTracker);
            EXPECT_EQ(DlgColQueryColWidth(hwndDlg, 0, nullptr), cxBefore + 30);
        });
        // The release has written the final width to the column's settings.
        EXPECT_EQ(WidthPref(kName), cxBefore + 30);
        // A width changed without a divider drag is not written.
        OnDialogThread(hwndDlg, [&] { SetColWidth(hwndHeader, 0, 77); });
        EXPECT_EQ(WidthPref(kName), cxBefore + 30);
    });
}

} // namespace
