// The list of a tab: rows drawn with their columns and type pictures (checked by pixel), a
// refill keeping the top row, the selection and the caret row, double clicks, selecting all,
// and the row slots held while a 100,000-entry book is paged.
#include <windows.h>

#include <gtest/gtest.h>
#include <mapidefs.h>
#include <mapitags.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dialogtest.h"
#include "DLGCOL.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "MPIDLG.h"
#include "UTLMEM.h"
#include "UTLMISC.h"
#include "VLBMAIN.h"

namespace {

using dialogtest::OnDialogThread;
using dialogtest::Request;
using dialogtest::RunDialog;
using dialogtest::WaitForFill;
using Names = std::vector<std::string>;

// The base for each request here; tests add flags for type pictures or multiple selection where
// they need them.
constexpr ULONG kPlainFlags = ABDLG_OK | ABDLG_CANCEL;

// The current tab's data belongs to the dialog, so the tests call this inside OnDialogThread.
TABEXTRA* Tab(HWND hwndDlg) {
    return DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
}

// Turns a list item's data into the display name of its row. A missing row or name gives an empty
// string, so a comparison with the expected name fails instead of the test crashing.
std::string NameOf(HWND hwndList, LONG lData) {
    const LPSRowSet lpRows = DlgVLBoxGetMapiRowFromItemData(hwndList, lData);
    const char* lpszName =
        lpRows ? ABMapiFindColStrInRow(&lpRows->aRow[0], PR_DISPLAY_NAME) : nullptr;
    return lpszName ? lpszName : "";
}

// The names of the selected rows, on the dialog's thread.
Names Selected(HWND hwndList) {
    Names names;
    // The same variable carries the position from call to call: the first call stores the item's
    // data in it and each further call goes on from there until one returns 0.
    LONG lData = -1;
    for (LONG f = DlgVLBoxGetFirstSelItem(hwndList, &lData); f;
         f = DlgVLBoxGetNextSelItem(hwndList, &lData))
        names.push_back(NameOf(hwndList, lData));
    return names;
}

// ---- Drawing --------------------------------------------------------------------------------

constexpr const char* kKinds = R"(mapistub-fixture 1
profile "Default" default
book b personal "Beta"
book r personal "Referenced Names" kind=7
entry b c1 company
    3001001E "Acme Company"
entry b p1 person
    3001001E "Ada Person"
entry b g1 group
    3001001E "All Group"
entry b p2 person
    3001001E "Bartholomew Maximilian Longname-Worthington"
entry b p3 person
    3001001E "Top line"
entry b p4 person
    3001001E "Top line\r\nBottom"
)";

// The dialog over the test's own books, the referenced-names book hidden.
class OwnBooks : public dialogtest::Started {
protected:
    // Takes the fixture text from the derived class, so each group of tests can bring a book of
    // its own size and content.
    explicit OwnBooks(const char* lpszFixture) : Started(lpszFixture) {}
    // The settings exist only after the base class's SetUp, and the referenced-names book has to
    // be hidden before the dialog reads them, or it would get a tab.
    void SetUp() override {
        Started::SetUp();
        dialogtest::HideReferencedNames();
    }
};

// The entries of Beta give rows 0 to 5: a company, a person, a group, an overlong name, a single
// line and a name with a line break. The tests address rows by these numbers.
class Drawing : public OwnBooks {
protected:
    Drawing() : OwnBooks(kKinds) {}
};

// A COLORREF keeps red in its lowest byte, while the captured images keep it in the highest of
// three. RGB(0x28, 0x5A, 0xAA) is 0xAA5A28 as a COLORREF and becomes 0x285AAA here.
std::uint32_t Rgb(COLORREF cr) {
    return (GetRValue(cr) << 16) | (GetGValue(cr) << 8) | GetBValue(cr);
}

std::uint32_t SysColor(int nIndex) {
    return Rgb(GetSysColor(nIndex));
}

// The page list's client area as the screen shows it, once it shows what the check looks for:
// the painted rows reach the screen a little later on a loaded machine. The last capture when
// it never does.
testkit::Image PageList(HWND hwndPage, const std::function<bool(const testkit::Image&)>& fShows) {
    // Paints at once instead of waiting for the queue; the loop below only allows for the time the
    // screen needs to show it.
    RedrawWindow(hwndPage, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT rc;
    GetClientRect(hwndPage, &rc);
    // The capture works in screen coordinates, so both corners of the client rectangle are
    // converted.
    MapWindowPoints(hwndPage, nullptr, reinterpret_cast<POINT*>(&rc), 2);
    const DWORD dwStart = GetTickCount();
    testkit::Image image = testkit::CaptureScreenRect(rc);
    // The unsigned difference keeps the time limit right even if the tick count wraps. After the
    // limit the last image is returned, so the caller's own checks report what differs.
    while (!fShows(image) && GetTickCount() - dwStart < dialogtest::kPatience) {
        Sleep(20);
        image = testkit::CaptureScreenRect(rc);
    }
    return image;
}

// What a column's text looks like drawn on its own: into (2, 0, width - 2, height) of a cell on
// the window colour, cut with an ellipsis.
testkit::Image Expected(HWND hwndList, const char* lpszText, int cx, int cy) {
    // Draws the text into a bitmap in memory with the list's font and the system colours, giving a
    // reference that can be compared with the screen pixel by pixel.
    testkit::Image image{cx, cy, std::vector<std::uint32_t>(static_cast<size_t>(cx) * cy)};
    HDC hdcScreen = GetDC(nullptr);
    HDC hdc = CreateCompatibleDC(hdcScreen);
    // The bitmap is made from the screen's context because a new memory context holds a monochrome
    // bitmap, and one compatible with that would have no colours.
    HBITMAP hbm = CreateCompatibleBitmap(hdcScreen, cx, cy);
    ReleaseDC(nullptr, hdcScreen);
    const HGDIOBJ hbmOld = SelectObject(hdc, hbm);
    const HGDIOBJ hfontOld = SelectObject(hdc, UTLQueryWindowFont(hwndList));
    RECT rc = {0, 0, cx, cy};
    FillRect(hdc, &rc, GetSysColorBrush(COLOR_WINDOW));
    SetBkColor(hdc, GetSysColor(COLOR_WINDOW));
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    // Leaves two pixels free on either side. A column 100 wide draws its text from 2 to 98, and
    // the ellipsis cuts at that edge.
    rc = {2, 0, cx - 2, cy};
    // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand in a
    // name as it is.
    DrawTextA(hdc, lpszText, -1, &rc, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x)
            image.pixels[static_cast<size_t>(y) * cx + x] = Rgb(GetPixel(hdc, x, y));
    // The bitmap and the font are selected out again first, since a bitmap cannot be deleted while
    // a context holds it.
    SelectObject(hdc, hfontOld);
    SelectObject(hdc, hbmOld);
    DeleteObject(hbm);
    DeleteDC(hdc);
    return image;
}

struct Geometry {
    HWND hwndList;
    HWND hwndPage;
    int cyItem;
    int cxType;
    int cxName;
};

// Reads the handles and sizes in one go on the dialog's thread. The type column's width is 0 when
// the dialog shows no pictures, so the names then start at the left edge.
Geometry Measure(HWND hwndDlg) {
    Geometry g = {};
    OnDialogThread(hwndDlg, [&] {
        const TABEXTRA* lpTab = Tab(hwndDlg);
        g.hwndList = lpTab->hwndVLB;
        g.hwndPage = reinterpret_cast<HWND>(SendMessageA(g.hwndList, VLB_GETLISTBOX, 0, 0));
        g.cyItem = static_cast<int>(SendMessageA(g.hwndList, VLB_GETITEMHEIGHT, 0, 0));
        g.cxType = DlgMainShowTypeBmps(hwndDlg) ? DlgVLBoxQueryTypeBmpWidth() : 0;
        g.cxName = DlgColQueryColWidth(hwndDlg, 0, nullptr);
    });
    return g;
}

TEST_F(Drawing, RowsHaveTheirPicturesAndTheSelectedRowItsColours) {
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_TYPE_BITMAPS);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        const Geometry g = Measure(hwndDlg);
        ASSERT_EQ(g.cxType, 16);
        ASSERT_GE(g.cyItem, 16);
        const int yPicture = g.cyItem - 16; // pictures stand at the cell's bottom
        // Waits for two signs that painting has arrived: the highlight near the right edge of row
        // 0 and a picture in row 2. The second looks at the last row checked below.
        const testkit::Image page = PageList(g.hwndPage, [&](const testkit::Image& shown) {
            return shown.At(shown.width - 5, g.cyItem / 2) == SysColor(COLOR_HIGHLIGHT) &&
                   shown.At(5, 2 * g.cyItem + yPicture + 5) != SysColor(COLOR_WINDOW);
        });
        // Row 0 is selected: the highlight, but its picture cell keeps the window colour.
        EXPECT_EQ(page.At(page.width - 5, g.cyItem / 2), SysColor(COLOR_HIGHLIGHT));
        EXPECT_EQ(page.At(0, 0), SysColor(COLOR_WINDOW));
        EXPECT_EQ(page.At(1, g.cyItem / 2), SysColor(COLOR_WINDOW));
        EXPECT_EQ(page.At(page.width - 5, g.cyItem + g.cyItem / 2), SysColor(COLOR_WINDOW));
        // The company, the person and the group each have their own picture.
        EXPECT_EQ(page.At(3, yPicture + 3), 0x786E64u);
        EXPECT_EQ(page.At(8, g.cyItem + yPicture + 5), 0x285AAAu);
        EXPECT_EQ(page.At(5, 2 * g.cyItem + yPicture + 5), 0xAA5A28u);
    });
}

TEST_F(Drawing, AColumnShowsItsFirstLineCutWithAnEllipsis) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        const Geometry g = Measure(hwndDlg);
        // Expected takes four pixels off the width for its margins, so a narrower column would
        // leave hardly any text to compare.
        ASSERT_GT(g.cxName, 8);
        struct Case {
            int nRow;
            testkit::Image want;
        };
        // Rows 3 to 5 are used because row 0 is selected and drawn in other colours. Row 5 holds
        // "Top line\r\nBottom" and must look just like row 4, with nothing of its second line.
        std::vector<Case> cases;
        for (const auto& [nRow, lpszShown] :
             {std::pair{3, "Bartholomew Maximilian Longname-Worthington"}, std::pair{4, "Top line"},
              std::pair{5, "Top line"}})
            cases.push_back({nRow, Expected(g.hwndList, lpszShown, g.cxName, g.cyItem)});
        // Counts the differing pixels of one name cell. The same measure decides when to stop
        // waiting and then serves as the final check, where a failure shows how far off the cell
        // was.
        const auto differences = [&](const testkit::Image& page, const Case& c) {
            int cDifferent = 0;
            for (int y = 0; y < g.cyItem; ++y)
                for (int x = 0; x < g.cxName; ++x)
                    if (page.At(x, c.nRow * g.cyItem + y) != c.want.At(x, y)) ++cDifferent;
            return cDifferent;
        };
        const testkit::Image page = PageList(g.hwndPage, [&](const testkit::Image& shown) {
            for (const Case& c : cases)
                if (differences(shown, c)) return false;
            return true;
        });
        for (const Case& c : cases) EXPECT_EQ(differences(page, c), 0) << c.nRow;
    });
}

// ---- Double click ---------------------------------------------------------------------------

// The WM_COMMAND messages the dialog's thread took from its queue during the double click.
std::vector<WPARAM> DoubleClick(HWND hwndDlg) {
    // The log starts before the double click, so a command posted while it is handled is recorded.
    dialogtest::MessageLog log(hwndDlg);
    OnDialogThread(hwndDlg,
                   [&] { DlgVLBoxHandleCommand(hwndDlg, Tab(hwndDlg)->hwndVLB, LBN_DBLCLK); });
    dialogtest::FlushPosted(hwndDlg); // false when the command ended the dialog
    std::vector<WPARAM> commands;
    // Commands that were sent directly are left out; only those taken from the queue tell what the
    // double click asked for.
    for (const auto& m : log.Of(hwndDlg, WM_COMMAND))
        if (m.fPosted) commands.push_back(m.wParam);
    return commands;
}

TEST_F(Drawing, ADoubleClickWithoutAParentShowsOneEntrysProperties) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        EXPECT_EQ(DoubleClick(hwndDlg),
                  (std::vector<WPARAM>{MAKEWPARAM(IDC_INFORMATION_PBUTTON, BN_CLICKED)}));
    });
}

TEST_F(Drawing, ADoubleClickOnSeveralEntriesWithoutAParentDoesNothing) {
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_MULTISEL);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        OnDialogThread(hwndDlg, [&] {
            const TABEXTRA* lpTab = Tab(hwndDlg);
            // Gives row 1 a slot, whose index is what the list takes to select it. Row 0 is
            // selected since the fill, so the count becomes 2.
            const VLBITEM* lpItem = AssignVLBItemByMapiRowIndex(Tab(hwndDlg), 1);
            ASSERT_TRUE(lpItem);
            SendMessageA(lpTab->hwndVLB, VLB_SELECTITEM, 0, lpItem->nIndex);
            ASSERT_EQ(DlgVLBoxGetSelCount(Tab(hwndDlg), 0), 2);
        });
        // Without a parent a double click shows properties, and those are for one entry. With two
        // selected no command may be posted.
        EXPECT_TRUE(DoubleClick(hwndDlg).empty());
    });
}

TEST_F(Drawing, ADoubleClickUnderAParentChoosesTheSelection) {
    // A plain window that is never shown is enough, since only its being the request's parent
    // changes what the double click means.
    HWND hwndParent = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                      nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwndParent);
    ABDLGREQUEST request = Request(kPlainFlags);
    request.hwndParent = hwndParent;
    std::vector<WPARAM> commands;
    const LONG lResult = RunDialog(&request, [&](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        // The posted OK ends the dialog, so the commands are kept in a variable outside the lambda
        // and checked once RunDialog has returned 1.
        commands = DoubleClick(hwndDlg);
    });
    EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(IDOK, BN_CLICKED)}));
    EXPECT_EQ(lResult, 1);
    DestroyWindow(hwndParent);
}

// ---- Refills --------------------------------------------------------------------------------

std::string Numbered(const char* lpszFormat, int i) {
    // The longest line made here has 28 characters, well within the buffer.
    char sz[64];
    std::snprintf(sz, sizeof sz, lpszFormat, i);
    return sz;
}

// A personal book "Beta" of cEntries persons named "Entry NNNNNN" in order.
std::string NumberedBook(int cEntries) {
    std::string text =
        "mapistub-fixture 1\nprofile \"Default\" default\nbook b personal \"Beta\"\n" +
        std::string(dialogtest::kReferencedNamesBook);
    // A fair estimate that saves repeated copying. An entry with a three-digit number takes 20 +
    // 28 = 48 characters; longer numbers take a little more and the string then grows by itself.
    text.reserve(text.size() + static_cast<size_t>(cEntries) * 48);
    // The names are padded to six digits, so their alphabetical order is also their numerical
    // order and row i holds "Entry" with the number i.
    for (int i = 0; i < cEntries; ++i)
        text += Numbered("entry b e%d person\n", i) + Numbered("    3001001E \"Entry %06d\"\n", i);
    return text;
}

class Refill : public OwnBooks {
protected:
    // The base class gets a pointer into the text, which has to exist before the fixture does. A
    // static function can be called that early, and its static string is built once and outlives
    // the tests.
    Refill() : OwnBooks(Book().c_str()) {}
    static const std::string& Book() {
        static const std::string text = NumberedBook(150);
        return text;
    }
};

// Deletes the book's rows at those indexes; their notifications follow.
void DeleteRows(TABEXTRA* lpTab, const std::vector<LONG>& rows) {
    std::vector<SBinary> ids;
    std::vector<LPSRowSet> sets;
    // All entry IDs are collected before anything is deleted, because each deletion would shift
    // the indexes of the rows behind it.
    for (LONG i : rows) {
        LPSRowSet lpRows = nullptr;
        ASSERT_TRUE(ABMapiExtractRowsFromRowIndex(&lpTab->access, i, 1, &lpRows));
        sets.push_back(lpRows);
        // This copies only the length and the pointer of the ID, not its bytes. The row sets
        // therefore stay allocated until DeleteEntries has returned.
        ids.push_back(*ABMapiExtractEntryIDFromRow(&lpRows->aRow[0], 0));
    }
    SBinaryArray list = {static_cast<ULONG>(ids.size()), ids.data()};
    EXPECT_EQ(lpTab->access.lpContainer->DeleteEntries(&list, 0), S_OK);
    for (LPSRowSet lpRows : sets) ABMapiFreeRows(lpRows);
}

// The log has to be started before the change that triggers the refill. Waiting for the reset
// first keeps WaitForFill from being satisfied by the fill that was there before.
void WaitForNotifiedRefill(HWND hwndDlg, HWND hwndList, const dialogtest::MessageLog& log) {
    EXPECT_TRUE(dialogtest::WaitOnDialog(
        hwndDlg, [&] { return !log.Of(hwndList, VLB_RESETCONTENT).empty(); }));
    WaitForFill(hwndDlg);
}

TEST_F(Refill, KeepsTheTopRowAndTheSelectionThatStillExist) {
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_MULTISEL);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        HWND hwndList = nullptr;
        OnDialogThread(hwndDlg, [&] {
            TABEXTRA* lpTab = Tab(hwndDlg);
            hwndList = lpTab->hwndVLB;
            // The list counts in slot indexes, not in rows of the table, so each row gets a slot
            // first and the slot's index is passed on.
            const LONG lTop = AssignVLBItemByMapiRowIndex(lpTab, 20)->nIndex;
            SendMessageA(hwndList, VLB_SETTOPINDEX, 0, lTop);
            // Row 0 is selected after the first fill and would otherwise appear among the expected
            // names.
            DlgVLBoxDeselectAll(hwndList);
            for (LONG i : {22, 25})
                SendMessageA(hwndList, VLB_SELECTITEM, 0,
                             AssignVLBItemByMapiRowIndex(lpTab, i)->nIndex);
            ASSERT_EQ(Selected(hwndList), (Names{"Entry 000022", "Entry 000025"}));
        });
        dialogtest::MessageLog log(hwndDlg);
        // Rows 5 and 10 lie above the top row, so "Entry 000020" moves from row 20 to row 18. The
        // list must find it by identity, not by its old index. Row 25 was selected and drops out
        // of the selection.
        OnDialogThread(hwndDlg, [&] { DeleteRows(Tab(hwndDlg), {5, 10, 25}); });
        WaitForNotifiedRefill(hwndDlg, hwndList, log);
        OnDialogThread(hwndDlg, [&] {
            EXPECT_EQ(
                NameOf(hwndList, static_cast<LONG>(SendMessageA(hwndList, VLB_GETTOPINDEX, 0, 0))),
                "Entry 000020");
            EXPECT_EQ(Selected(hwndList), (Names{"Entry 000022"}));
        });
    });
}

TEST_F(Refill, SelectsTheCaretRowElseTheFirstRowOfThePage) {
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_MULTISEL);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        HWND hwndList = nullptr;
        OnDialogThread(hwndDlg, [&] {
            TABEXTRA* lpTab = Tab(hwndDlg);
            hwndList = lpTab->hwndVLB;
            SendMessageA(hwndList, VLB_SETTOPINDEX, 0,
                         AssignVLBItemByMapiRowIndex(lpTab, 10)->nIndex);
            const VLBITEM* lpCaret = AssignVLBItemByMapiRowIndex(lpTab, 14);
            // The caret row gets a copy of the ID, leaving the slot's own ID with the slot. The
            // refill is expected to use the caret row once and clear it, as checked below.
            lpTab->lpVlb->lpCaretRow = ABMapiDuplicateRowID(lpCaret->lpRowId);
            // With nothing selected the refill has no selection to restore and must fall back on
            // the caret row.
            DlgVLBoxDeselectAll(hwndList);
            DlgTabsForceTableAdviseSink(lpTab);
        });
        WaitForFill(hwndDlg);
        OnDialogThread(hwndDlg, [&] {
            EXPECT_EQ(Selected(hwndList), (Names{"Entry 000014"}));
            EXPECT_EQ(Tab(hwndDlg)->lpVlb->lpCaretRow, nullptr);
            // Now neither a selection nor a caret row is left, so the next refill has to choose
            // the first row of the page. That is row 10, set as the top at the start.
            DlgVLBoxDeselectAll(hwndList);
            DlgTabsForceTableAdviseSink(Tab(hwndDlg));
        });
        WaitForFill(hwndDlg);
        OnDialogThread(hwndDlg, [&] { EXPECT_EQ(Selected(hwndList), (Names{"Entry 000010"})); });
    });
}

TEST_F(Refill, SelectAllGrowsTheSlotsAndKeepsEveryItemData) {
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_MULTISEL);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        OnDialogThread(hwndDlg, [&] {
            TABEXTRA* lpTab = Tab(hwndDlg);
            // A hundred and fifty locked rows need more than the first hundred slots.
            ASSERT_TRUE(DlgVLBoxSelectAll(lpTab->hwndVLB));
            EXPECT_EQ(DlgVLBoxGetSelCount(lpTab, 0), 150);
            // The slots grow by whole hundreds: 150 rows do not fit into 100, so the next size is
            // 200.
            EXPECT_EQ(lpTab->lpVlb->cCapacity, 200u);
            const Names names = Selected(lpTab->hwndVLB);
            ASSERT_EQ(names.size(), 150u);
            for (int i = 0; i < 150; ++i) EXPECT_EQ(names[i], Numbered("Entry %06d", i));
            // The list holds slot indexes as its item data, so growing must leave each slot at its
            // own position. The loop also covers the slots beyond the 150 in use.
            for (ULONG i = 0; i < lpTab->lpVlb->cCapacity; ++i)
                EXPECT_EQ(lpTab->lpVlb->lpItems[i].nIndex, static_cast<LONG>(i));
        });
    });
}

// ---- A large book ---------------------------------------------------------------------------

class LargeBook : public OwnBooks {
protected:
    // The book is far too large to hold in slots, which makes a row kept too long show up as a
    // count above the page.
    LargeBook() : OwnBooks(Book().c_str()) {}
    static const std::string& Book() {
        static const std::string text = NumberedBook(100000);
        return text;
    }
};

TEST_F(LargeBook, PagingHoldsAPageAndTheSelectionInSlots) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        const Geometry g = Measure(hwndDlg);
        LONG cMost = 0, cLines = 0;
        // Run after each movement. The slots in use may not exceed the lines on display plus the
        // selected rows, and the step's name tells where a failure arose. The highest count is
        // kept for the end.
        auto check = [&](const char* lpszStep) {
            OnDialogThread(hwndDlg, [&] {
                const TABEXTRA* lpTab = Tab(hwndDlg);
                cLines = DlgVLBoxQueryDisplayLines(lpTab->hwndVLB);
                const LONG cHeld = static_cast<LONG>(lpTab->lpVlb->cInUse);
                if (cHeld > cMost) cMost = cHeld;
                EXPECT_LE(cHeld, cLines + DlgVLBoxGetSelCount(Tab(hwndDlg), 1)) << lpszStep;
            });
        };
        check("first page");
        for (int i = 0; i < 30; ++i) {
            // The key is sent, not posted, so the page has been moved when the check runs.
            SendMessageA(g.hwndPage, WM_KEYDOWN, VK_NEXT, 0);
            check("page down");
        }
        SendMessageA(g.hwndPage, WM_KEYDOWN, VK_END, 0);
        check("end");
        // The high word carries the thumb's position and the low word the scroll code. The jump
        // lands away from the rows at the end, so the old page's slots have to be given up at
        // once.
        SendMessageA(g.hwndList, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 50), 0);
        check("thumb");
        for (int i = 0; i < 10; ++i) {
            SendMessageA(g.hwndPage, WM_KEYDOWN, VK_PRIOR, 0);
            check("page up");
        }
        SendMessageA(g.hwndPage, WM_KEYDOWN, VK_HOME, 0);
        check("home");
        // An empty list would pass each check above. These two make sure that there was a real
        // page and that slots were in use.
        EXPECT_GT(cLines, 5);
        EXPECT_GT(cMost, 5);
    });
}

class ThousandRows : public OwnBooks {
protected:
    ThousandRows() : OwnBooks(Book().c_str()) {}
    static const std::string& Book() {
        static const std::string text = NumberedBook(1000);
        return text;
    }
};

// Selecting all works for 150 rows but must be refused for 1000, with a return of 0 and a message.
TEST_F(ThousandRows, SelectAllIsRefusedWithTheCount) {
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_MULTISEL);
    std::vector<testkit::MessageBoxRecord> boxes;
    RunDialog(&request, [&](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        OnDialogThread(hwndDlg, [&] { EXPECT_EQ(DlgVLBoxSelectAll(Tab(hwndDlg)->hwndVLB), 0); });
        // The dialog's loop shows what was raised.
        boxes = boxes_.Wait(1, dialogtest::kPatience);
    });
    // Exactly one box, and its text must match the message with 1000 filled in at both places.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, dialogtest::Message(18734, {"1000", "1000"}));
}

} // namespace
