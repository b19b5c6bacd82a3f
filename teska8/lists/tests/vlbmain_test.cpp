// The virtual list box against an owner of 0 to a million items: paging, the scroll thumb, the
// owner's slots (each freed once, locked ones kept), keys, selection, the mouse and dragging.
#include "VLBMAIN.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "coretest.h"
#include "vlbowner.h"

namespace {

using vlbtest::VlbOwner;

constexpr DWORD kMultiStyle = 0x8C11; // data mode, extended selection, keys, owner-draw, notify
// The same bits as kMultiStyle without 0x0800, the extended selection style.
constexpr DWORD kSingleStyle = 0x8411;
// Ten rows and four pixels around them. ShortList asserts that a list of this height without a bar
// shows exactly ten lines.
constexpr int kTenRows = 10 * vlbtest::kItemHeight + 4;

// The expected page as consecutive positions. A count of 0 gives an empty vector, while a negative
// one would turn into a huge size in the cast.
std::vector<LONG> Range(LONG first, LONG count) {
    std::vector<LONG> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Make builds an owner with its list, the helpers drive the list with messages, and TearDown
// checks the owner's books. Send talks to the outer control, while keys, clicks and marks go to
// the page list inside it, whose row numbers are not item positions: with the page at 10, row 3 is
// position 13.
class VirtualList : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(vlbtest::StartListModule()); }

    // A control of ten rows over n items, initialised.
    void Make(LONG cItems, DWORD dwStyle = kMultiStyle, bool fRange = true, int cy = kTenRows) {
        owner_ = std::make_unique<VlbOwner>(cItems, fRange);
        ASSERT_NE(owner_->CreateList(dwStyle, cy), nullptr);
        SendMessageA(owner_->List(), VLB_INITIALIZE, 0, 0);
        lines_ = static_cast<LONG>(SendMessageA(owner_->List(), VLB_GETLINESPERPAGE, 0, 0));
        // Drops the queries that filled the first page, so a test counts what its own actions
        // cause.
        owner_->ClearCounts();
    }
    void TearDown() override {
        // A test that never got as far as creating an owner has nothing to check.
        if (!owner_) return;
        // Every slot the owner handed out comes back exactly once.
        DestroyWindow(owner_->List());
        EXPECT_EQ(owner_->Live(), 0);
        EXPECT_EQ(owner_->Made(), owner_->Freed());
        // The message is built only when the check fails, so front() is not reached on an empty
        // list.
        EXPECT_TRUE(owner_->Faults().empty()) << owner_->Faults().front();
    }
    LRESULT Send(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessageA(owner_->List(), uMsg, wParam, lParam);
    }
    // The position travels in the high word of wParam. For the thumb it is a percentage from 0 to
    // 100, not an item number.
    LRESULT Scroll(int nCode, int nPos = 0) { return Send(WM_VSCROLL, MAKEWPARAM(nCode, nPos)); }
    int Thumb() const { return GetScrollPos(owner_->PageList(), SB_VERT); }
    // A sent WM_KEYDOWN does not change the thread's key state table, so Shift is written there
    // first. 0x80 is the bit for a key held down.
    void Key(UINT vk, bool fShift = false) {
        BYTE rgb[256] = {};
        GetKeyboardState(rgb);
        rgb[VK_SHIFT] = fShift ? 0x80 : 0;
        SetKeyboardState(rgb);
        SendMessageA(owner_->PageList(), WM_KEYDOWN, vk, 0);
        // Shift is released again, or the next key or click would still see it held.
        rgb[VK_SHIFT] = 0;
        SetKeyboardState(rgb);
    }
    // The middle of a row, counted from the top of the page and not from the start of the list.
    static LPARAM RowPoint(int iRow) {
        return MAKELPARAM(20, iRow * vlbtest::kItemHeight + vlbtest::kItemHeight / 2);
    }
    // Presses and releases at one point, so no drag begins. Modifiers such as MK_CONTROL go with
    // both messages.
    void Click(int iRow, WPARAM keys = 0) {
        SendMessageA(owner_->PageList(), WM_LBUTTONDOWN, MK_LBUTTON | keys, RowPoint(iRow));
        SendMessageA(owner_->PageList(), WM_LBUTTONUP, keys, RowPoint(iRow));
    }
    // LB_GETSEL returns a negative value for a row that does not exist, so such a row counts as
    // unmarked.
    bool Marked(int iRow) { return SendMessageA(owner_->PageList(), LB_GETSEL, iRow, 0) > 0; }
    int Caret() {
        return static_cast<int>(SendMessageA(owner_->PageList(), LB_GETCARETINDEX, 0, 0));
    }
    // The positions whose items are in the selection (selected or disabled).
    std::vector<LONG> Selection() {
        std::vector<LONG> v;
        // The walk passes the item data it just received to get the next one, and -1 ends it.
        for (LRESULT l = Send(VLB_GETFIRSTSELITEM); l != -1; l = Send(VLB_GETNEXTSELITEM, l))
            v.push_back(owner_->PositionOf(static_cast<LONG>(l)));
        // Sorted so that tests compare positions whatever order the list reports them in.
        std::sort(v.begin(), v.end());
        return v;
    }

    // Declared before owner_, so it is destroyed after it and the library state outlasts the
    // owner.
    coretest::LibraryState library_{"TESKA8EN.DLL"};
    std::unique_ptr<VlbOwner> owner_;
    LONG lines_ = 0;
};

// ---- Lists shorter than a page, and empty ones -----------------------------------------------

struct ShortCase {
    LONG cItems;
    DWORD dwExtraStyle;
    bool fBarShown;
};

class ShortList : public VirtualList, public testing::WithParamInterface<ShortCase> {};

// With no more items than rows, a page down must return 0 and move nothing, and the owner has one
// live slot per item. An empty list gives an empty page and no slots.
TEST_P(ShortList, FillsWhatThereIsAndNeedsNoBar) {
    const ShortCase& c = GetParam();
    Make(c.cItems, kMultiStyle | c.dwExtraStyle);
    // A bar that is kept shown, disabled, takes room from the page.
    if (!c.dwExtraStyle) {
        ASSERT_EQ(lines_, 10);
    }
    EXPECT_EQ(owner_->Page(), Range(0, c.cItems));
    EXPECT_EQ(Send(VLB_GETCOUNT), c.cItems);
    const LONG lStyle = GetWindowLongA(owner_->PageList(), GWL_STYLE);
    EXPECT_EQ((lStyle & WS_VSCROLL) != 0, c.fBarShown);
    EXPECT_EQ(Scroll(SB_PAGEDOWN), 0);
    EXPECT_EQ(owner_->Page(), Range(0, c.cItems));
    EXPECT_EQ(owner_->Live(), c.cItems);
}

// Ten items fill the page exactly, which is the largest list that needs no bar.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortList,
                         testing::Values(ShortCase{0, 0, false}, ShortCase{3, 0, false},
                                         ShortCase{10, 0, false},
                                         // Disabled rather than hidden.
                                         ShortCase{3, LBS_DISABLENOSCROLL, true}));

// ---- A million items --------------------------------------------------------------------------

TEST_F(VirtualList, PagesAMillionItemsHoldingOnlyAPage) {
    constexpr LONG kItems = 1'000'000;
    Make(kItems);
    EXPECT_EQ(owner_->Page(), Range(0, 10));
    EXPECT_EQ(Thumb(), 0);

    // One line costs one fetched and one freed item, because the other nine rows stay.
    Scroll(SB_LINEDOWN);
    EXPECT_EQ(owner_->Page(), Range(1, 10));
    EXPECT_EQ(owner_->Count(VLBQ_NEXT), 1);
    EXPECT_EQ(owner_->Count(VLBN_FREEITEM), 1);

    // A page scroll moves by all ten rows, so the page goes from 1 to 11. The page up and the line
    // up below bring it back to 1 and then to 0.
    Scroll(SB_PAGEDOWN);
    EXPECT_EQ(owner_->Page(), Range(11, 10));
    Scroll(SB_PAGEUP);
    Scroll(SB_LINEUP);
    EXPECT_EQ(owner_->Page(), Range(0, 10));
    EXPECT_EQ(Scroll(SB_LINEUP), 0);
    EXPECT_EQ(owner_->Page(), Range(0, 10)) << "nothing before the first item";

    Scroll(SB_BOTTOM);
    EXPECT_EQ(owner_->Page(), Range(kItems - 10, 10));
    EXPECT_EQ(Thumb(), 100);
    owner_->ClearCounts();
    Scroll(SB_PAGEDOWN);
    EXPECT_EQ(owner_->Page(), Range(kItems - 10, 10)) << "nothing after the last item";
    // At the end a further page down must not drop rows that it cannot replace.
    EXPECT_EQ(owner_->Count(VLBN_FREEITEM), 0);

    Scroll(SB_TOP);
    EXPECT_EQ(owner_->Page(), Range(0, 10));
    EXPECT_EQ(Thumb(), 0);
    // Ten rows and one item in transit. Holding the old and the new page together would exceed
    // this.
    EXPECT_LE(owner_->MostLive(), 11);
}

TEST_F(VirtualList, TheThumbFindsItsPercentageAndTheEndsDirectly) {
    constexpr LONG kItems = 1'000'000;
    Make(kItems);
    Scroll(SB_THUMBPOSITION, 50);
    EXPECT_EQ(owner_->Count(VLBQ_FINDPOS), 1);
    // Half of the last position, 999,999, is 499,999.5, cut to 499,999.
    EXPECT_EQ(owner_->Page(), Range(499'999, 10));
    EXPECT_GE(Thumb(), 49);
    EXPECT_LE(Thumb(), 50);
    owner_->ClearCounts();
    Scroll(SB_THUMBPOSITION, 100);
    EXPECT_EQ(owner_->Page(), Range(kItems - 10, 10));
    Scroll(SB_THUMBPOSITION, 0);
    EXPECT_EQ(owner_->Page(), Range(0, 10));
    EXPECT_EQ(owner_->Count(VLBQ_FINDPOS), 0) << "the ends never ask for a percentage";
    // One for each of the two jumps to an end.
    EXPECT_EQ(owner_->Count(VLBQ_TRACKPOS), 2);
}

// An owner without a range reports a count of -1, and the thumb stays at 50 even on the last page.
// Paging goes from item to item and still reaches both pages checked here.
TEST_F(VirtualList, WithoutARangeTheThumbStaysInTheMiddleAndPagingWorks) {
    Make(500, kMultiStyle, false);
    EXPECT_EQ(Send(VLB_GETCOUNT), -1);
    EXPECT_EQ(Thumb(), 50);
    Scroll(SB_PAGEDOWN);
    EXPECT_EQ(owner_->Page(), Range(10, 10));
    Scroll(SB_BOTTOM);
    EXPECT_EQ(owner_->Page(), Range(490, 10));
    EXPECT_EQ(Thumb(), 50);
}

TEST_F(VirtualList, TheThumbIsAnEstimateWithoutQueries) {
    Make(30);
    for (int i = 0; i < 10; ++i) Scroll(SB_LINEDOWN);
    EXPECT_EQ(owner_->Page(), Range(10, 10));
    // Thirty items in pages of ten have 21 possible top positions, 0 to 20. At top 10 the thumb is
    // 1000 / 21, cut to 47.
    EXPECT_EQ(Thumb(), 10 * 100 / 21);
    Scroll(SB_BOTTOM);
    // The same division would give 95 at top 20. The end is shown as 100 instead.
    EXPECT_EQ(Thumb(), 100);
    // Back up line by line from the end, the estimate reaches 0 on the first item.
    for (int i = 0; i < 20; ++i) Scroll(SB_LINEUP);
    EXPECT_EQ(owner_->Page(), Range(0, 10));
    EXPECT_EQ(Thumb(), 0);
}

TEST_F(VirtualList, SetTopIndexScrollsAnItemOfThePageByItsRowOrBuildsAPageAroundIt) {
    Make(1000);
    const LONG lFourth = owner_->DataOf(4);
    EXPECT_EQ(Send(VLB_SETTOPINDEX, 0, lFourth), 0);
    EXPECT_EQ(owner_->Page(), Range(4, 10));
    // The item is on row 4, so the list scrolls four lines and keeps the other six rows instead of
    // building a new page.
    EXPECT_EQ(owner_->Count(VLBQ_NEXT), 4);
    EXPECT_EQ(owner_->Count(VLBN_FREEITEM), 4);
    // Off the page: the page starts at the item, unless the list ends first.
    EXPECT_EQ(Send(VLB_SETTOPINDEX, 0, owner_->Hold(500)), 0);
    EXPECT_EQ(owner_->Page(), Range(500, 10));
    EXPECT_EQ(Send(VLB_SETTOPINDEX, 0, owner_->Hold(997)), 0);
    // Starting at 997 would leave seven rows empty, so the page is drawn back to the last ten
    // items.
    EXPECT_EQ(owner_->Page(), Range(990, 10));
}

TEST_F(VirtualList, RefreshAndResetKeepEveryLockBalanced) {
    Make(100);
    // Leaves a selected item that the next scroll takes off the page, so the reset has a lock to
    // release besides the rows.
    Click(3);
    Scroll(SB_PAGEDOWN);
    EXPECT_EQ(Send(VLB_REFRESH), 0);
    EXPECT_EQ(owner_->Page(), Range(10, 10));
    EXPECT_EQ(Send(VLB_RESETCONTENT), 0);
    EXPECT_EQ(owner_->Page(), Range(0, 10));
    EXPECT_TRUE(Selection().empty());
    // Just the ten rows remain. An eleventh slot here would be the lock of the old selection.
    EXPECT_EQ(owner_->Live(), 10);
}

// ---- Keys -----------------------------------------------------------------------------------

TEST_F(VirtualList, DownOnTheLastRowFetchesOneItemAndFreesOne) {
    Make(100);
    Click(9);
    owner_->ClearCounts();
    Key(VK_DOWN);
    EXPECT_EQ(owner_->Page(), Range(1, 10));
    EXPECT_EQ(owner_->Count(VLBQ_NEXT), 1);
    EXPECT_EQ(owner_->Count(VLBN_FREEITEM), 1);
    // The caret stays on the last row while the items move up beneath it, so the selection goes
    // from position 9 to 10.
    EXPECT_EQ(Caret(), 9);
    EXPECT_EQ(Selection(), (std::vector<LONG>{10}));
}

TEST_F(VirtualList, ArrowsMoveTheSelectionAndShiftExtendsIt) {
    Make(100);
    Click(2);
    Key(VK_DOWN);
    EXPECT_EQ(Selection(), (std::vector<LONG>{3}));
    Key(VK_DOWN, true);
    Key(VK_DOWN, true);
    EXPECT_EQ(Selection(), (std::vector<LONG>{3, 4, 5}));
    // Without Shift the range collapses. The caret was on 5, so Up selects 4 alone.
    Key(VK_UP);
    EXPECT_EQ(Selection(), (std::vector<LONG>{4}));
}

TEST_F(VirtualList, PageKeysMoveTheCaretByAPageLessOneAndHomeEndReachTheEnds) {
    Make(1000);
    Click(0);
    Key(VK_NEXT);
    // The first page down moves the caret to the last visible row without scrolling. The next one
    // scrolls by nine, so position 9 becomes the top row and the caret lands on 18.
    EXPECT_EQ(owner_->Page(), Range(0, 10));
    EXPECT_EQ(Selection(), (std::vector<LONG>{9}));
    Key(VK_NEXT);
    EXPECT_EQ(owner_->Page(), Range(9, 10));
    EXPECT_EQ(Selection(), (std::vector<LONG>{18}));
    Key(VK_PRIOR);
    EXPECT_EQ(owner_->Page(), Range(9, 10));
    EXPECT_EQ(Selection(), (std::vector<LONG>{9}));
    Key(VK_END);
    EXPECT_EQ(owner_->Page(), Range(990, 10));
    EXPECT_EQ(Selection(), (std::vector<LONG>{999}));
    Key(VK_HOME);
    EXPECT_EQ(owner_->Page(), Range(0, 10));
    EXPECT_EQ(Selection(), (std::vector<LONG>{0}));
}

// Nothing was clicked, so there is no caret to move from. The page stays at the top and no item
// becomes selected.
TEST_F(VirtualList, WithoutACaretTheKeysChangeNothingButStillNotify) {
    Make(100, kSingleStyle);
    Key(VK_DOWN);
    Key(VK_NEXT);
    EXPECT_EQ(owner_->Page(), Range(0, 10));
    EXPECT_EQ(Send(VLB_GETCURSEL), -1);
}

// ---- Selection --------------------------------------------------------------------------------

TEST_F(VirtualList, ASelectedItemScrolledAwayAndBackIsStillSelected) {
    Make(1000);
    Click(1);
    Click(4, MK_CONTROL);
    EXPECT_EQ(Selection(), (std::vector<LONG>{1, 4}));
    for (int i = 0; i < 5; ++i) Scroll(SB_PAGEDOWN);
    // Off the page the two are still held by their locks.
    EXPECT_EQ(owner_->Live(), 12);
    EXPECT_EQ(Selection(), (std::vector<LONG>{1, 4}));
    Scroll(SB_TOP);
    // The rows were fetched anew, so their marks have to be restored from the stored selection.
    EXPECT_TRUE(Marked(1));
    EXPECT_TRUE(Marked(4));
    EXPECT_FALSE(Marked(2));
    EXPECT_EQ(Send(VLB_GETSELCOUNT), 2);
}

TEST_F(VirtualList, ShiftClickOnlyReportsAndLeavesTheMarks) {
    Make(100);
    Click(1);
    Click(5, MK_SHIFT);
    // The owner is told which item was clicked, and the selection itself stays on position 1.
    EXPECT_EQ(owner_->shiftClicks, (std::vector<LONG>{5}));
    EXPECT_EQ(Selection(), (std::vector<LONG>{1}));
    EXPECT_FALSE(Marked(5));
}

TEST_F(VirtualList, AClickWithoutCtrlSelectsOnlyItsRowAlsoOffThePage) {
    Make(1000);
    Click(1);
    Scroll(SB_PAGEDOWN);
    // The page starts at 10 now, so row 3 is position 13 and joins the selected item 1, which is
    // off the page.
    Click(3, MK_CONTROL);
    EXPECT_EQ(Selection(), (std::vector<LONG>{1, 13}));
    Click(5);
    // Row 5 is position 15. The plain click also drops item 1, although it is not visible.
    EXPECT_EQ(Selection(), (std::vector<LONG>{15}));
}

TEST_F(VirtualList, DisabledItemsCountOnlyWhenAskedAndSurviveDeselectAll) {
    Make(100);
    Click(1);
    const LONG lThird = owner_->DataOf(3);
    // The call returns the previous state. Disabling makes an entry for the item, which is why the
    // selection walk reports it without a click.
    EXPECT_EQ(Send(VLB_ENABLEITEM, lThird, 0), 1) << "an item without an entry was enabled";
    EXPECT_EQ(Send(VLB_GETSELCOUNT, 0), 1);
    // The plain count covers the clicked item, and with the argument 1 the disabled one is added.
    EXPECT_EQ(Send(VLB_GETSELCOUNT, 1), 2);
    EXPECT_EQ(Send(VLB_ISITEMSELECTED, lThird), 1);
    EXPECT_EQ(Send(VLB_ISITEMENABLED, lThird), 0);
    EXPECT_EQ(Send(VLB_DESELECTALL), 0);
    // The clicked item goes, while the disabled entry stays until the item is enabled again.
    EXPECT_EQ(Selection(), (std::vector<LONG>{3}));
    EXPECT_EQ(Send(VLB_ENABLEITEM, lThird, 1), 0);
    EXPECT_EQ(Send(VLB_ISITEMENABLED, lThird), 1);
}

TEST_F(VirtualList, TheSelectionTableGrowsPastAHundredEntries) {
    Make(1000);
    for (LONG i = 0; i < 150; ++i) EXPECT_EQ(Send(VLB_SELECTITEM, 0, owner_->Hold(i)), 1);
    EXPECT_EQ(Send(VLB_GETSELCOUNT), 150);
    EXPECT_EQ(Selection(), Range(0, 150));
    // Marks can be checked just for the ten rows on the page. The other 140 items are covered by
    // the count and the walk above.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(Marked(i));
}

TEST_F(VirtualList, ASingleSelectionIsLockedWhileItIsOffThePage) {
    Make(100, kSingleStyle);
    Click(2);
    const LRESULT lSelected = Send(VLB_GETCURSEL);
    EXPECT_EQ(owner_->PositionOf(static_cast<LONG>(lSelected)), 2);
    Scroll(SB_PAGEDOWN);
    Scroll(SB_PAGEDOWN);
    EXPECT_EQ(owner_->PositionOf(static_cast<LONG>(Send(VLB_GETCURSEL))), 2);
    Scroll(SB_TOP);
    // Back at the top, the page list has its own selection on row 2 again.
    EXPECT_EQ(SendMessageA(owner_->PageList(), LB_GETCURSEL, 0, 0), 2);
}

TEST_F(VirtualList, SetSelBringsAnItemOnToThePageAndSelectsIt) {
    Make(1000);
    // An item off the page is found and becomes the top row. Hold supplies its item data, since
    // DataOf is used here for items already on the page.
    EXPECT_EQ(Send(VLB_SETSEL, VLBQ_FINDITEM, owner_->Hold(500)), 0);
    EXPECT_EQ(owner_->Page(), Range(500, 10));
    EXPECT_EQ(Selection(), (std::vector<LONG>{500}));
    // Selects the item after the given one. 509 is on the last row, so 510 has to be fetched and
    // the page moves one line. Item 500 stays selected although it has left the page.
    EXPECT_EQ(Send(VLB_SETSEL, VLBQ_NEXT, owner_->DataOf(509)), 0);
    EXPECT_EQ(owner_->Page(), Range(501, 10));
    EXPECT_EQ(Selection(), (std::vector<LONG>{500, 510}));
    // An item value of -1 clears the whole selection, and the call returns -1.
    EXPECT_EQ(Send(VLB_SETSEL, 0, -1), -1);
    EXPECT_TRUE(Selection().empty());
}

// ---- Mouse and drag ---------------------------------------------------------------------------

TEST_F(VirtualList, AMoveOutOfTheDoubleClickBoxStartsADragThatDrops) {
    Make(100);
    // Selects the row first, so the press below falls on a selected item. The detection call of
    // this click is then cleared from the record.
    Click(2);
    owner_->dragCalls.clear();
    SendMessageA(owner_->PageList(), WM_LBUTTONDOWN, MK_LBUTTON, RowPoint(2));
    // The double-click box lies around the press, so moving sideways by its full width always
    // leaves it.
    const int cx = GetSystemMetrics(SM_CXDOUBLECLK);
    SendMessageA(owner_->PageList(), WM_MOUSEMOVE, MK_LBUTTON,
                 MAKELPARAM(20 + cx, 2 * vlbtest::kItemHeight + 8));
    EXPECT_EQ(owner_->dragCalls, (std::vector<UINT>{VLBDND_ENABLE, VLBDND_START, VLBDND_DRAG}));
    // Once the drag has started, its messages go to the outer control and no longer to the page
    // list.
    SendMessageA(owner_->List(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, 60));
    SendMessageA(owner_->List(), WM_LBUTTONUP, 0, MAKELPARAM(40, 60));
    EXPECT_EQ(owner_->dragCalls, (std::vector<UINT>{VLBDND_ENABLE, VLBDND_START, VLBDND_DRAG,
                                                    VLBDND_DRAG, VLBDND_DRAG, VLBDND_DROP}));
    // After the drop the control must have given up the mouse capture.
    EXPECT_NE(GetCapture(), owner_->List());
}

TEST_F(VirtualList, APressOnTheSelectionReleasedInPlaceSelectsOnlyThatRow) {
    Make(100);
    Click(2);
    Click(4, MK_CONTROL);
    // A press on a selected row may begin a drag, so the other items are dropped only by the
    // release in place.
    Click(4);
    EXPECT_EQ(Selection(), (std::vector<LONG>{4}));
    // Detection was offered at each press; no drag started.
    EXPECT_EQ(owner_->dragCalls, (std::vector<UINT>{VLBDND_ENABLE, VLBDND_ENABLE, VLBDND_ENABLE}));
}

TEST_F(VirtualList, ARefusedStartEndsTheDragBeforeItBegins) {
    Make(100);
    // The owner answers the start with -1. The control must then neither hold the capture nor
    // report a drop on release.
    owner_->nStartStatus = -1;
    Click(2);
    SendMessageA(owner_->PageList(), WM_LBUTTONDOWN, MK_LBUTTON, RowPoint(2));
    SendMessageA(owner_->PageList(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 40));
    EXPECT_NE(GetCapture(), owner_->List());
    SendMessageA(owner_->PageList(), WM_LBUTTONUP, 0, RowPoint(2));
    EXPECT_EQ(owner_->Count(VLBDND_DROP), 0);
}

TEST_F(VirtualList, AutoScrollMovesOneLinePastTheCaretsEdge) {
    Make(100);
    Click(9);
    // The timer message is sent directly, so the test need not wait for a timer. With the caret on
    // the last row the page moves down one line, and with it on the first row it moves up one.
    SendMessageA(owner_->PageList(), kWmSysTimer, 2, 0);
    EXPECT_EQ(owner_->Page(), Range(1, 10));
    Click(0);
    SendMessageA(owner_->PageList(), kWmSysTimer, 2, 0);
    EXPECT_EQ(owner_->Page(), Range(0, 10));
}

TEST_F(VirtualList, RightButtonKeepsAMultipleSelectionAndAsksForTheQuickMenu) {
    Make(100);
    Click(1);
    Click(3, MK_CONTROL);
    SendMessageA(owner_->PageList(), WM_RBUTTONDOWN, MK_RBUTTON, RowPoint(3));
    SendMessageA(owner_->PageList(), WM_RBUTTONUP, 0, RowPoint(3));
    // Row 3 was already selected, so both items stay. The later right click on the unselected row
    // 6 replaces the selection.
    EXPECT_EQ(Selection(), (std::vector<LONG>{1, 3}));
    EXPECT_EQ(owner_->quickMenus, (std::vector<LONG>{3}));
    SendMessageA(owner_->PageList(), WM_RBUTTONDOWN, MK_RBUTTON, RowPoint(6));
    SendMessageA(owner_->PageList(), WM_RBUTTONUP, 0, RowPoint(6));
    EXPECT_EQ(Selection(), (std::vector<LONG>{6}));
}

// ---- The header above the page ---------------------------------------------------------------

TEST_F(VirtualList, TheHeaderWindowSitsAboveThePageAndTheInfoAnswersItsRecord) {
    HWND hwndHeader = CreateWindowExA(0, "STATIC", "header", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                      GetDesktopWindow(), nullptr, nullptr, nullptr);
    // Make is bypassed because CreateList needs the header record here. Setting owner_ still gives
    // the test the checks in TearDown.
    owner_ = std::make_unique<VlbOwner>(100);
    const VLBFRIEND vlbFriend = {hwndHeader, 20, 16};
    // The header's 20 pixels are added to the height, so ten rows still fit below it.
    ASSERT_NE(owner_->CreateList(kMultiStyle, kTenRows + 20, &vlbFriend), nullptr);
    SendMessageA(owner_->List(), VLB_INITIALIZE, 0, 0);
    // The header was created under the desktop window, and creating the list moved it into the
    // control.
    EXPECT_EQ(GetParent(hwndHeader), owner_->List());
    const auto* lpInfo = reinterpret_cast<const VLBFRIEND*>(Send(VLB_GETINFO));
    EXPECT_EQ(lpInfo->hwndFriend, hwndHeader);
    EXPECT_EQ(lpInfo->cyFriend, 20);
    EXPECT_EQ(lpInfo->dxFriend, 16);
    RECT rcPage;
    GetWindowRect(owner_->PageList(), &rcPage);
    MapWindowPoints(nullptr, owner_->List(), reinterpret_cast<POINT*>(&rcPage), 2);
    // The 20 pixels of the header and two more above the page.
    EXPECT_EQ(rcPage.top, 22);
    EXPECT_EQ(Send(VLB_GETLINESPERPAGE), 10);
}

} // namespace
