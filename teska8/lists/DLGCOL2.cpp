// The column selection and sort dialogs, the column menu, dragging header items and the resize
// line of a divider drag.
#include "DLGCOL2.h"

#include <mapidefs.h>
#include <windowsx.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <utility>

#include "ABINTL.h"
#include "ABSTATE.h"
#include "DLGCOL.h"
#include "DLGFUNCS.h"
#include "DLGHELP.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"
#include "VLBMAIN.h"

namespace {

// Controls of the selection dialog.
enum : int {
    kIdAdd = 4096,
    kIdAvailable = 4097,
    kIdFrame = 4099,
    kIdDemo = 4100,
    kIdDown = 4101,
    kIdWider2 = 4103,
    kIdWider12 = 4104,
    kIdRemove = 4105,
    kIdShown = 4106,
    kIdNarrower2 = 4108,
    kIdNarrower12 = 4109,
    kIdUp = 4110,
    // Both command handlers test this id, though it is listed only here; the values from 4096 up
    // belong to one dialog each.
    kIdHelp = 9,
};

// Controls of the sort dialog.
enum : int {
    // These numbers overlap those of the selection dialog, so an id has a meaning only together
    // with the dialog window it is looked up in.
    kIdAscending = 4096,
    kIdDescending = 4097,
    kIdSortList = 4099,
};

constexpr ULONG kMsgNoSortColumns = 18720;
// The column submenu stands two places behind this command of the dialog's menu.
constexpr UINT kFindCommand = 4112;
constexpr UINT kTextSortAllAscending = 16933;
constexpr UINT kTextSortAllDescending = 16934;
constexpr UINT kTextColumns = 16935;
// This text is the only one passed to AddColumnMenuItem with an argument: it is a wsprintf format
// that receives the shortened column name.
constexpr UINT kTextSortBy = 16936;
constexpr UINT kTextSort = 16937;
// Counts characters without the terminator, which is why the buffers are declared one longer.
constexpr int kItemTextMax = 80;
// The bytes of a name read for the quick menu. Ten characters of two bytes each take 20, so a
// whole shortened name still fits before "..." is written.
constexpr int kQuickNameMax = 23;
constexpr int kQuickNameShown = 10;
// The narrowest width a column can be given in the dialog, and also the room that must stay free
// in the frame beside the widest one.
constexpr LONG kMinWidth = 4;
constexpr int kDemoMargin = 8;
// DT_NOPREFIX keeps an ampersand in a column name visible instead of turning it into an underline.
constexpr UINT kDemoFormat = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
constexpr int kDragTextMargin = 5;
// Cursors of DlgMainGetCursor: no drop, a column moved, a column removed.
constexpr int kCursorNoDrop = 0;
constexpr int kCursorColumnMove = 1;
constexpr int kCursorColumnRemove = 4;

// The columns a column menu offers, in its order.
constexpr ULONG kMenuColumns[] = {
    0x3001001E, 0x3A06001E, 0x3A11001E, 0x3A16001E, 0x3A1A001E, 0x3003001E, 0x3A29001E, 0x3A27001E,
    0x3A28001E, 0x3A2A001E, 0x3A26001E, 0x3A2B001E, 0x3A15001E, 0x3A18001E, 0x3A19001E, 0x3A23001E,
    0x3A08001E, 0x3A09001E, 0x3004001E, 0x3A30001E, 0x3A2E001E, 0x3A24001E, 0x3A02001E, 0x3A1E001E,
    0x3A1C001E, 0x3A21001E, 0x3A1F001E, 0x3A17001E, 0x3002001E,
};
// Stops the build when an entry is added or lost without this count being changed too. The order
// of the entries is the order of the finished menu.
static_assert(std::size(kMenuColumns) == 29);

// The selection dialog's record (DWL_USER).
struct COLSELPARAMS {
    // Set by each add, remove, move and width command and not cleared again, so OK stays enabled
    // even if the user restores the old arrangement by hand.
    LONG fChanged;
    // The button's window procedure before it was subclassed; DemoPButtonSubclassProc hands its
    // messages on to it.
    WNDPROC lpfnDemoProc;
    ABDLGEXTRA* lpExtra;
    TABEXTRA* lpTab;
    COLTABLEITEM* lpEntries; // every item of both lists points at one
};

// The sort dialog's record (DWL_USER).
struct COLSORTPARAMS {
    HWND hwndDlg; // the address-book dialog
    // Set when the list selection changes; without it OK leaves the primary sort key alone.
    LONG fKeyChanged;
    // Set by a click on either direction button; without it OK leaves the directions of the
    // columns alone.
    LONG fDirectionChanged;
};

LRESULT Send(HWND hwndDlg, int id, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendDlgItemMessageA(hwndDlg, id, uMsg, wParam, lParam);
}

// A failing list answers LB_ERR, which is -1; callers that test for more than 0 therefore treat it
// like an empty list.
LONG ItemCount(HWND hwndDlg, int id) {
    return static_cast<LONG>(Send(hwndDlg, id, LB_GETCOUNT));
}

// LB_GETSELCOUNT works for multiple-selection lists only; a single-selection list answers LB_ERR.
LONG SelCount(HWND hwndDlg, int id) {
    return static_cast<LONG>(Send(hwndDlg, id, LB_GETSELCOUNT));
}

void Enable(HWND hwndDlg, int id, bool fEnable) {
    EnableWindow(GetDlgItem(hwndDlg, id), fEnable);
}

LONG ClientWidth(HWND hwnd) {
    RECT rc = {};
    GetClientRect(hwnd, &rc);
    return UTLRectWidth(&rc);
}

// A copy of the array one entry longer with the tag at its end, or null.
ULONG* Appended(const ULONG* lpulTags, ULONG cTags, ULONG ulTag) {
    // The old array is neither changed nor freed, so the caller can still drop the copy and keep
    // what it had.
    auto* lpulNew = static_cast<ULONG*>(UTLMemAlloc((cTags + 1) * sizeof(ULONG), 0));
    if (!lpulNew) return nullptr;
    // With no tags yet the source pointer may be null, which memcpy does not allow even for zero
    // bytes.
    if (cTags) std::memcpy(lpulNew, lpulTags, cTags * sizeof(ULONG));
    lpulNew[cTags] = ulTag;
    return lpulNew;
}

// ---- Selection dialog: lists ----------------------------------------------------------------

// The index of the one selected item of a multiple-selection list, else -1.
LONG FindLBoxSelItem(HWND hwndList) {
    // Two or more selected items give -1 just as none does, because moving, resizing and
    // demonstrating a column need exactly one.
    if (SendMessageA(hwndList, LB_GETSELCOUNT, 0, 0) != 1) return -1;
    LONG i = -1;
    SendMessageA(hwndList, LB_GETSELITEMS, 1, reinterpret_cast<LPARAM>(&i));
    return i;
}

// A copy of an item's text (free with UTLMemFree), or null.
char* GetLBoxString(HWND hwndList, LONG i) {
    // LB_GETTEXTLEN leaves out the terminator, hence the extra byte in the allocation.
    const LRESULT cch = SendMessageA(hwndList, LB_GETTEXTLEN, i, 0);
    if (cch == LB_ERR) return nullptr;
    auto* lpsz = static_cast<char*>(UTLMemAlloc(static_cast<size_t>(cch) + 1, 0));
    if (!lpsz) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    if (SendMessageA(hwndList, LB_GETTEXT, i, reinterpret_cast<LPARAM>(lpsz)) == LB_ERR) {
        UTLMemFree(lpsz);
        return nullptr;
    }
    return lpsz;
}

// The entry belongs to the block in COLSELPARAMS, not to the list item, so callers may change it
// but must not free it.
COLTABLEITEM* ItemEntry(HWND hwndList, LONG i) {
    const LRESULT lData = SendMessageA(hwndList, LB_GETITEMDATA, i, 0);
    return lData == LB_ERR ? nullptr : reinterpret_cast<COLTABLEITEM*>(lData);
}

void AddEntry(HWND hwndList, const char* lpszName, COLTABLEITEM* lpEntry) {
    // The list answers where it placed the string, which depends on whether it sorts; the item
    // data must go to that index. LB_ERR and LB_ERRSPACE are negative and leave nothing to attach
    // to.
    const LRESULT i = SendMessageA(hwndList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszName));
    if (i >= 0) SendMessageA(hwndList, LB_SETITEMDATA, i, reinterpret_cast<LPARAM>(lpEntry));
}

// Moves the selected items of one list to the other, from the last to the first; the number moved.
LONG MoveColSelLBoxSelections(HWND hwndTo, HWND hwndFrom) {
    if (SendMessageA(hwndFrom, LB_GETSELCOUNT, 0, 0) <= 0) return 0;
    LONG cMoved = 0;
    // Deleting an item shifts only those behind it, so walking backwards keeps the remaining
    // indexes right. With items 1 and 3 selected, 3 goes first and 1 is still at 1. A target list
    // that does not sort receives them in reverse order.
    for (LONG i = static_cast<LONG>(SendMessageA(hwndFrom, LB_GETCOUNT, 0, 0)) - 1; i >= 0; --i) {
        if (SendMessageA(hwndFrom, LB_GETSEL, i, 0) <= 0) continue;
        char* lpszText = GetLBoxString(hwndFrom, i);
        // Items already moved stay moved; this one and those before it remain in the source list.
        if (!lpszText) return cMoved;
        // Only the pointer changes lists. The entry stays in its slot, so a width set earlier
        // survives a column being removed and added again.
        AddEntry(hwndTo, lpszText, ItemEntry(hwndFrom, i));
        UTLMemFree(lpszText);
        SendMessageA(hwndFrom, LB_DELETESTRING, i, 0);
        ++cMoved;
    }
    // The loop has taken every selected item away. Selecting the first of the rest lets the user
    // press the same button again at once.
    if (SendMessageA(hwndFrom, LB_GETCOUNT, 0, 0) > 0 &&
        SendMessageA(hwndFrom, LB_GETSELCOUNT, 0, 0) == 0)
        SendMessageA(hwndFrom, LB_SETSEL, TRUE, 0);
    return cMoved;
}

// Moves the one selected item one place up or down.
void MoveColSelLBoxSelItem(HWND hwndList, bool fUp) {
    // Needs exactly one selected item that has a neighbour on the wanted side;
    // ValidateColSelControls disables Up and Down otherwise.
    const LONG i = FindLBoxSelItem(hwndList);
    UTL_CHECK(i >= 0);
    char* lpszText = GetLBoxString(hwndList, i);
    if (!lpszText) return;
    COLTABLEITEM* lpEntry = ItemEntry(hwndList, i);
    // The copy is inserted before the original is deleted. Up from 3 inserts at 2, which pushes
    // the original to 4. Down from 3 inserts at 5, and the copy slides to 4 once the original at 3
    // is gone.
    const LONG iWanted = fUp ? i - 1 : i + 2;
    const auto iAt = static_cast<LONG>(
        SendMessageA(hwndList, LB_INSERTSTRING, iWanted, reinterpret_cast<LPARAM>(lpszText)));
    UTLMemFree(lpszText);
    // A failed insertion leaves the list as it was, since the original has not been touched yet.
    if (iAt < 0) return;
    UTL_ASSERT(iAt == iWanted);
    SendMessageA(hwndList, LB_SETITEMDATA, iAt, reinterpret_cast<LPARAM>(lpEntry));
    SendMessageA(hwndList, LB_SETSEL, TRUE, iAt);
    // An insertion in front of the original moved it one place on; an insertion behind it did not.
    SendMessageA(hwndList, LB_DELETESTRING, fUp ? i + 1 : i, 0);
}

// An available column's entry: its width and direction from its preferences.
void QueryColTableInfo(TABEXTRA* lpTab, ULONG ulTag, COLTABLEITEM* lpEntry) {
    // Starts from zeros so that a field the query leaves alone reads as 0 instead of garbage.
    COLPREFINFO pref = {};
    DlgColQueryColPrefInfo(lpTab, ulTag, &pref, kColPrefWidth | kColPrefSort, nullptr);
    *lpEntry = {pref.cxWidth, pref.fDescending ? 1 : 0, ulTag};
}

bool InTable(const COLTABLEITEM* lpTable, LONG cColumns, ULONG ulTag) {
    for (LONG i = 0; i < cColumns; ++i)
        if (lpTable[i].ulPropTag == ulTag) return true;
    return false;
}

// Fills the shown list with the header's columns and the available list with every other named
// column, each item pointing at its own entry.
void FillColSelLBoxes(HWND hwndDlg, COLSELPARAMS* lpParams, LONG* lpcAvailable, LONG* lpcShown) {
    *lpcAvailable = *lpcShown = 0;
    TABEXTRA* lpTab = lpParams->lpTab;
    LONG cColumns = 0;
    const COLTABLEITEM* lpTable = DlgColQueryColTable(lpTab->hwndDlg, &cColumns, lpTab);
    const ULONG* lpulTags = nullptr;
    ULONG cTags = 0;
    // The number of tags sizes the block of entries, so a count of zero ends the filling here with
    // both lists empty.
    UTL_CHECK(DlgColQueryAllPropTags(lpTab, &lpulTags, &cTags) && cTags);
    // One slot for each named column, allocated once and never resized: the list items keep raw
    // pointers into the block, which moving it would break.
    lpParams->lpEntries = static_cast<COLTABLEITEM*>(UTLMemAlloc(cTags * sizeof(COLTABLEITEM), 1));
    // Both counts are still 0 here, which OnColSelInit takes as the sign to end the dialog.
    if (!lpParams->lpEntries) return ErrTightMemoryError(TME_ALLOCATION);
    ULONG n = 0;
    // Uses up a slot only when the column's name could be loaded. The test against cTags keeps
    // writes inside the block if the header has a column that the tag list lacks.
    auto add = [&](int id, ULONG ulTag, const COLTABLEITEM& entry) {
        char* lpszLong = nullptr;
        if (n >= cTags || !DlgColLoadPropTagStrings(ulTag, &lpTab->access, &lpszLong, nullptr))
            return;
        lpParams->lpEntries[n] = entry;
        AddEntry(GetDlgItem(hwndDlg, id), lpszLong, &lpParams->lpEntries[n++]);
        UTLFreeString(lpszLong);
    };
    // The header's columns come first, so they get their slots ahead of the available ones, and
    // they arrive in header order.
    for (LONG i = 0; i < cColumns; ++i) add(kIdShown, lpTable[i].ulPropTag, lpTable[i]);
    for (ULONG i = 0; i < cTags; ++i) {
        // A column must be in one list only; those in the header were added above.
        if (InTable(lpTable, cColumns, lpulTags[i])) continue;
        COLTABLEITEM entry;
        QueryColTableInfo(lpTab, lpulTags[i], &entry);
        add(kIdAvailable, lpulTags[i], entry);
    }
    *lpcAvailable = ItemCount(hwndDlg, kIdAvailable);
    *lpcShown = ItemCount(hwndDlg, kIdShown);
    // With an item selected in each filled list, the Add and Remove buttons start out usable.
    for (int id : {kIdAvailable, kIdShown})
        if (ItemCount(hwndDlg, id) > 0) Send(hwndDlg, id, LB_SETSEL, TRUE, 0);
}

// ---- Selection dialog: demonstration button and validation ----------------------------------

// Gives the demonstration button the text and width, centred in the frame.
void UpdateDemoButton(HWND hwndButton, const char* lpszText, LONG cxWidth, HWND hwndFrame,
                      LONG cxFrame) {
    // Holds back painting while the title changes, so the new text does not flash up at the old
    // width.
    SendMessageA(hwndButton, WM_SETREDRAW, FALSE, 0);
    SetWindowTextA(hwndButton, lpszText);
    SendMessageA(hwndButton, WM_SETREDRAW, TRUE, 0);
    RECT rc = {};
    GetWindowRect(hwndButton, &rc);
    // Working in frame coordinates makes the centring simple; top and bottom pass through both
    // mappings unchanged.
    MapWindowPoints(nullptr, hwndFrame, reinterpret_cast<POINT*>(&rc), 2);
    // A frame of 200 and a width of 80 give 60 to 140. A column wider than the frame gets a
    // negative left edge: 240 in 200 runs from -20 to 220.
    rc.left = (cxFrame - cxWidth) / 2;
    rc.right = rc.left + cxWidth;
    HWND hwndDlg = GetParent(hwndButton);
    // MoveWindow expects a child's position in its parent's client area, and the parent is the
    // dialog, not the frame.
    MapWindowPoints(hwndFrame, hwndDlg, reinterpret_cast<POINT*>(&rc), 2);
    MoveWindow(hwndButton, rc.left, rc.top, UTLRectWidth(&rc), UTLRectHeight(&rc), TRUE);
    // Two columns can share a width, in which case the move alone would not show the new title.
    InvalidateRect(hwndButton, nullptr, TRUE);
}

// The partner whose enabled state a disabled focus button hands the focus to.
int Partner(int id) {
    constexpr int kPairs[][2] = {
        {kIdAdd, kIdRemove},
        {kIdUp, kIdDown},
        {kIdWider2, kIdNarrower2},
        {kIdWider12, kIdNarrower12},
    };
    for (const auto& pair : kPairs) {
        if (pair[0] == id) return pair[1];
        if (pair[1] == id) return pair[0];
    }
    // Stands for no partner: the caller then looks for a list to take the focus.
    return 0;
}

// Works out every button from the present state of the lists, so the commands change only lists
// and entries and rely on this being called after them. It also runs once at start-up, with
// fChanged 0.
void ValidateColSelControls(HWND hwndDlg, LONG fChanged) {
    HWND hwndShown = GetDlgItem(hwndDlg, kIdShown);
    const LONG cShown = ItemCount(hwndDlg, kIdShown);
    const LONG iSelected = FindLBoxSelItem(hwndShown);
    Enable(hwndDlg, kIdAdd,
           ItemCount(hwndDlg, kIdAvailable) > 0 && SelCount(hwndDlg, kIdAvailable) > 0);
    Enable(hwndDlg, kIdRemove, cShown > 0 && SelCount(hwndDlg, kIdShown) > 0);
    Enable(hwndDlg, kIdUp, iSelected > 0);
    // The last item cannot go down; -1, for no or several selected items, fails the first test.
    Enable(hwndDlg, kIdDown, iSelected >= 0 && iSelected < cShown - 1);
    Enable(hwndDlg, IDOK, fChanged != 0);

    HWND hwndFrame = GetDlgItem(hwndDlg, kIdFrame);
    HWND hwndDemo = GetDlgItem(hwndDlg, kIdDemo);
    const LONG cxFrame = ClientWidth(hwndFrame);
    const COLTABLEITEM* lpEntry = iSelected >= 0 ? ItemEntry(hwndShown, iSelected) : nullptr;
    char* lpszText = lpEntry ? GetLBoxString(hwndShown, iSelected) : nullptr;
    if (lpEntry && lpszText) {
        const LONG w = lpEntry->cxWidth;
        UpdateDemoButton(hwndDemo, lpszText, w, hwndFrame, cxFrame);
        // Matches the limit in ChangeWidth, the frame less 4. In a frame of 100 the step of 2 is
        // offered up to width 94 and the step of 12 up to 84, both ending at 96 at most.
        Enable(hwndDlg, kIdWider2, cxFrame >= w + 6);
        Enable(hwndDlg, kIdWider12, cxFrame >= w + 16);
        // A step down may not end below 4: 6 less 2 and 16 less 12 both arrive exactly there.
        Enable(hwndDlg, kIdNarrower2, w >= 6);
        Enable(hwndDlg, kIdNarrower12, w >= 16);
    } else {
        // Without a single selected column there is no width to show, so the blank button borrows
        // the width of one of the step buttons.
        RECT rc = {};
        GetWindowRect(GetDlgItem(hwndDlg, kIdNarrower12), &rc);
        UpdateDemoButton(hwndDemo, "", UTLRectWidth(&rc), hwndFrame, cxFrame);
        for (int id : {kIdWider2, kIdWider12, kIdNarrower2, kIdNarrower12})
            Enable(hwndDlg, id, false);
    }
    if (lpszText) UTLMemFree(lpszText);

    // A disabled control that keeps the focus would leave the keyboard dead. This happens when a
    // press disables its own button.
    HWND hwndFocus = GetFocus();
    if (!hwndFocus || IsWindowEnabled(hwndFocus) || GetParent(hwndFocus) != hwndDlg) return;
    // Example: Up brings an item to the top, Up is disabled, and the focus passes to Down.
    HWND hwndPartner = GetDlgItem(hwndDlg, Partner(GetDlgCtrlID(hwndFocus)));
    if (hwndPartner && IsWindowEnabled(hwndPartner)) {
        // WM_NEXTDLGCTL, unlike a bare SetFocus, also lets the dialog manager update the default
        // button.
        SendMessageA(hwndDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwndPartner), TRUE);
        return;
    }
    // Neither button of the pair is usable: a list takes the focus, the shown one if it has items.
    HWND hwndList = GetDlgItem(hwndDlg, cShown > 0 ? kIdShown : kIdAvailable);
    if (IsWindowEnabled(hwndList))
        SendMessageA(hwndDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwndList), TRUE);
    else
        SendMessageA(hwndDlg, WM_NEXTDLGCTL, 0, FALSE);
}

// Hands the shown list, in order, to the column state; 0 keeps the dialog open.
LONG ApplyColumnSelections(HWND hwndDlg, COLSELPARAMS* lpParams) {
    HWND hwndShown = GetDlgItem(hwndDlg, kIdShown);
    const LONG cItems = ItemCount(hwndDlg, kIdShown);
    UTL_CHECK(cItems >= 0, 0);
    // An empty choice is passed on as null and 0 rather than as an allocation of zero bytes.
    if (cItems == 0) return DlgColApplyColSelResults(lpParams->lpTab, nullptr, 0);
    auto* lpItems = static_cast<COLTABLEITEM*>(UTLMemAlloc(cItems * sizeof(COLTABLEITEM), 0));
    if (!lpItems) return ErrTightMemoryError(TME_ALLOCATION), 0;
    for (LONG i = 0; i < cItems; ++i) {
        // The entries lie in the order they were loaded, while the result must follow the list, so
        // they are copied one by one into a fresh array.
        const COLTABLEITEM* lpEntry = ItemEntry(hwndShown, i);
        if (!lpEntry) {
            UTL_ASSERT(false);
            UTLMemFree(lpItems);
            return 0;
        }
        lpItems[i] = *lpEntry;
    }
    // The array is freed right after this call; its contents have to be used during it.
    const LONG lResult = DlgColApplyColSelResults(lpParams->lpTab, lpItems, cItems);
    UTLMemFree(lpItems);
    return lResult;
}

// Changes the entry in place. The header sees the new width only if the dialog ends with OK.
void ChangeWidth(HWND hwndDlg, LONG dx) {
    HWND hwndShown = GetDlgItem(hwndDlg, kIdShown);
    const LONG i = FindLBoxSelItem(hwndShown);
    if (i < 0) return;
    COLTABLEITEM* lpEntry = ItemEntry(hwndShown, i);
    UTL_CHECK(lpEntry);
    lpEntry->cxWidth += dx;
    const LONG cxMax = ClientWidth(GetDlgItem(hwndDlg, kIdFrame)) - kMinWidth;
    // Each limit applies only in the direction of the step. In a frame of 100 the maximum is 96,
    // yet a column of 300 narrowed by 12 becomes 288 and does not jump to 96.
    if (dx < 0 && lpEntry->cxWidth < kMinWidth) lpEntry->cxWidth = kMinWidth;
    if (dx > 0 && lpEntry->cxWidth > cxMax) lpEntry->cxWidth = cxMax;
}

// Null until WM_INITDIALOG has stored the record, so callers must test it: messages reach a dialog
// before that.
COLSELPARAMS* SelParams(HWND hwndDlg) {
    return reinterpret_cast<COLSELPARAMS*>(GetWindowLongPtrA(hwndDlg, DWLP_USER));
}

// Can be called repeatedly, as the pointer is cleared. Afterwards the item data of both lists
// points at freed memory, so no list entry may be read any more.
void FreeEntries(COLSELPARAMS* lpParams) {
    if (lpParams->lpEntries) UTLMemFree(lpParams->lpEntries);
    lpParams->lpEntries = nullptr;
}

BOOL OnColSelInit(HWND hwndDlg, COLSELPARAMS* lpParams) {
    // Stored before the button is subclassed, because DemoPButtonSubclassProc finds the record
    // through the dialog window.
    SetWindowLongPtrA(hwndDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(lpParams));
    HWND hwndDemo = GetDlgItem(hwndDlg, kIdDemo);
    EnableWindow(hwndDemo, FALSE);
    // Until this assignment completes lpfnDemoProc is null, a state in which the new procedure
    // falls back on DefWindowProc.
    lpParams->lpfnDemoProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        hwndDemo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DemoPButtonSubclassProc)));
    LONG cAvailable = 0, cShown = 0;
    FillColSelLBoxes(hwndDlg, lpParams, &cAvailable, &cShown);
    // Nothing could be listed, through a failed allocation or because no name was loaded.
    if (!cAvailable && !cShown) {
        UTL_ASSERT(false);
        FreeEntries(lpParams);
        EndDialog(hwndDlg, IDCANCEL);
        return TRUE;
    }
    if (!DlgHelpAvailable()) Enable(hwndDlg, kIdHelp, false);
    // Needs the filled lists and the subclassed button, so it follows both; 0 leaves OK disabled.
    ValidateColSelControls(hwndDlg, 0);
    UTLCenterWindow(hwndDlg, FALSE);
    // The button only displays a width, so the Tab key should pass over it.
    SetWindowLongA(hwndDemo, GWL_STYLE, GetWindowLongA(hwndDemo, GWL_STYLE) & ~WS_TABSTOP);
    if (lpIntl && lpIntl->fEditFont) EditFontDBCSEnable(hwndDlg);
    // Sets the focus itself; the FALSE returned below keeps the dialog manager from setting it to
    // its own choice.
    SendMessageA(hwndDlg, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(GetDlgItem(hwndDlg, kIdAvailable)), TRUE);
    return FALSE;
}

// One command; answers whether the dialog ended.
bool OnColSelCommand(HWND hwndDlg, COLSELPARAMS* lpParams, int id, UINT uCode) {
    if (uCode == LBN_DBLCLK && (id == kIdAvailable || id == kIdShown)) {
        const int idButton = id == kIdAvailable ? kIdAdd : kIdRemove;
        // Posted rather than sent, so the list finishes handling the double click before the
        // command deletes the item under it.
        PostMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(idButton, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, idButton)));
        return false;
    }
    // A change of selection ends here without effect, but the dialog procedure still validates the
    // controls afterwards, which is how the buttons follow the selection.
    if (uCode != BN_CLICKED) return false;
    HWND hwndAvailable = GetDlgItem(hwndDlg, kIdAvailable);
    HWND hwndShown = GetDlgItem(hwndDlg, kIdShown);
    switch (id) {
    case IDOK: {
        WaitCursor wait;
        // A failure keeps the dialog open with the user's choices intact.
        if (!ApplyColumnSelections(hwndDlg, lpParams)) return false;
        EndDialog(hwndDlg, IDOK);
        return true;
    }
    case IDCANCEL:
        // The header has not been touched so far: all changes live in the lists and their entries,
        // which are simply dropped.
        EndDialog(hwndDlg, IDCANCEL);
        return true;
    case kIdHelp:
        DlgHelpOnDialog(hwndDlg, kColumnSelectionDialog);
        return false;
    case kIdAdd:
    case kIdRemove:
        lpParams->fChanged = 1;
        if (id == kIdAdd)
            MoveColSelLBoxSelections(hwndShown, hwndAvailable);
        else
            MoveColSelLBoxSelections(hwndAvailable, hwndShown);
        return false;
    case kIdUp:
    case kIdDown:
        lpParams->fChanged = 1;
        MoveColSelLBoxSelItem(hwndShown, id == kIdUp);
        return false;
    case kIdWider2:
    case kIdWider12:
    case kIdNarrower2:
    case kIdNarrower12:
        lpParams->fChanged = 1;
        // The sign gives the direction, and ChangeWidth uses it to pick the limit to apply.
        ChangeWidth(hwndDlg, id == kIdWider2      ? 2
                             : id == kIdWider12   ? 12
                             : id == kIdNarrower2 ? -2
                                                  : -12);
        return false;
    }
    return false;
}

// ---- Sort dialog ----------------------------------------------------------------------------

// Lists every named column with its tag as item data; false when the book has none.
bool FillColSortLBox(HWND hwndDlg, TABEXTRA* lpTab) {
    // The item data here is the tag itself, not a pointer as in the selection dialog, so nothing
    // has to outlive this function.
    const ULONG* lpulTags = nullptr;
    ULONG cTags = 0;
    if (!DlgColQueryAllPropTags(lpTab, &lpulTags, &cTags) || !cTags) return false;
    for (ULONG i = 0; i < cTags; ++i) {
        char* lpszLong = nullptr;
        // A column whose name cannot be loaded is left out, and the rest are still listed.
        if (!DlgColLoadPropTagStrings(lpulTags[i], &lpTab->access, &lpszLong, nullptr)) continue;
        const LRESULT k =
            Send(hwndDlg, kIdSortList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszLong));
        if (k >= 0) Send(hwndDlg, kIdSortList, LB_SETITEMDATA, k, static_cast<LPARAM>(lpulTags[i]));
        UTLFreeString(lpszLong);
    }
    return ItemCount(hwndDlg, kIdSortList) > 0;
}

// Selects the key's item, found by its whole name (a prefix could name another column).
void SelectSortKey(HWND hwndDlg, TABEXTRA* lpTab, ULONG ulKey) {
    char* lpszLong = nullptr;
    LRESULT i = LB_ERR;
    if (DlgColLoadPropTagStrings(ulKey, &lpTab->access, &lpszLong, nullptr)) {
        i = Send(hwndDlg, kIdSortList, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(lpszLong));
        UTLFreeString(lpszLong);
    }
    // The key has no item, for instance because its name did not load. Selecting the first item
    // keeps a valid selection for ApplyColSortSelections to read.
    if (i < 0) {
        UTL_ASSERT(false);
        i = 0;
    }
    Send(hwndDlg, kIdSortList, LB_SETCURSEL, i);
}

BOOL OnColSortInit(HWND hwndDlg, COLSORTPARAMS* lpParams) {
    SetWindowLongPtrA(hwndDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(lpParams));
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(lpParams->hwndDlg, nullptr);
    if (!lpTab || !FillColSortLBox(hwndDlg, lpTab)) {
        ErrRaiseError(ERR_OPERATION, kMsgNoSortColumns);
        EndDialog(hwndDlg, IDCANCEL);
        return TRUE;
    }
    // A key of 0 means that none was chosen explicitly; the first column of the header stands in
    // for it.
    ULONG ulKey = DlgColQueryPrimarySortKey(lpTab);
    if (!ulKey) DlgColQueryColPropTag(lpParams->hwndDlg, 0, &ulKey, lpTab);
    SelectSortKey(hwndDlg, lpTab, ulKey);
    LONG fDescending = 0;
    // The first column's direction represents the whole table here, even when the columns differ.
    DlgColQueryColSort(lpParams->hwndDlg, 0, &fDescending, lpTab);
    CheckRadioButton(hwndDlg, kIdAscending, kIdDescending,
                     fDescending ? kIdDescending : kIdAscending);
    UTLCenterWindow(hwndDlg, FALSE);
    // OK becomes available with the first change, so ApplyColSortSelections can count on at least
    // one flag being set.
    Enable(hwndDlg, IDOK, false);
    SendMessageA(hwndDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hwndDlg, kIdSortList)),
                 TRUE);
    // Cleared at the very end, so that nothing reported while the controls were being set up
    // counts as a choice of the user.
    lpParams->fKeyChanged = lpParams->fDirectionChanged = 0;
    return FALSE;
}

void ApplyColSortSelections(HWND hwndDlg, const COLSORTPARAMS* lpParams) {
    UTL_CHECK(lpParams->fKeyChanged || lpParams->fDirectionChanged);
    // Runs only after a click on a direction. Choosing just another key must not force one
    // direction on columns that were sorted differently.
    if (lpParams->fDirectionChanged)
        DlgColApplySortToAllColumns(lpParams->hwndDlg,
                                    IsDlgButtonChecked(hwndDlg, kIdAscending) ? 0 : 1);
    if (!lpParams->fKeyChanged) return;
    const LRESULT i = Send(hwndDlg, kIdSortList, LB_GETCURSEL);
    UTL_CHECK(i >= 0);
    const auto ulTag = static_cast<ULONG>(Send(hwndDlg, kIdSortList, LB_GETITEMDATA, i));
    DlgColSetPrimarySortKey(DlgTabsGetCurrentTabExtra(lpParams->hwndDlg, nullptr), ulTag);
}

void OnColSortCommand(HWND hwndDlg, COLSORTPARAMS* lpParams, int id, UINT uCode) {
    switch (id) {
    // A click on the button that is already chosen counts as a change too, which lets the user
    // make mixed columns uniform.
    case kIdAscending:
    case kIdDescending:
        Enable(hwndDlg, IDOK, true);
        lpParams->fDirectionChanged = 1;
        return;
    case kIdSortList:
        if (uCode == LBN_DBLCLK) {
            // A double click acts as OK once OK is available; it is posted so that the list can
            // finish its own handling first.
            if (IsWindowEnabled(GetDlgItem(hwndDlg, IDOK)))
                PostMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDOK)));
        } else if (uCode >= 1 && uCode <= 5 && uCode != LBN_SETFOCUS && uCode != LBN_KILLFOCUS) {
            // Codes 1 to 5 are the list box notifications. With the double click and both focus
            // codes excluded, this leaves LBN_SELCHANGE and LBN_SELCANCEL.
            Enable(hwndDlg, IDOK, true);
            lpParams->fKeyChanged = 1;
        }
        return;
    case IDOK: {
        WaitCursor wait;
        ApplyColSortSelections(hwndDlg, lpParams);
        EndDialog(hwndDlg, IDOK);
        return;
    }
    case IDCANCEL:
        lpParams->fKeyChanged = lpParams->fDirectionChanged = 0;
        EndDialog(hwndDlg, IDCANCEL);
        return;
    case kIdHelp:
        DlgHelpOnDialog(hwndDlg, kColumnSortDialog);
        return;
    }
}

// ---- Column menu ----------------------------------------------------------------------------

// The tab whose header it is, with windows, header and column state.
TABEXTRA* HeaderTab(HWND hwndHeader) {
    // A null header or one without a complete tab yields null, and the public functions for the
    // header stop there.
    TABEXTRA* lpTab = hwndHeader ? GetColumnTabExtra(hwndHeader) : nullptr;
    UTL_CHECK(lpTab && lpTab->ulFlags & kTabHasWindows && lpTab->hwndColumns && lpTab->lpCol,
              nullptr);
    return lpTab;
}

bool IsCurrentTab(const TABEXTRA* lpTab) {
    return DlgTabsGetCurrentTabExtra(lpTab->hwndDlg, nullptr) == lpTab;
}

void EnableCommand(HMENU hMenu, UINT id, bool fEnable) {
    EnableMenuItem(hMenu, id, MF_BYCOMMAND | (fEnable ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
}

void CheckCommand(HMENU hMenu, UINT id, bool fCheck) {
    CheckMenuItem(hMenu, id, MF_BYCOMMAND | (fCheck ? MF_CHECKED : MF_UNCHECKED));
}

// The quick menu's form of a column name: ten characters and "..." when longer.
void ShortColumnName(char* lpszName) {
    char* lpch = lpszName;
    // CharNextA steps over whole characters, so a double-byte character is never cut in half.
    for (int i = 0; i < kQuickNameShown && *lpch; ++i) lpch = CharNextA(lpch);
    // "Business Telephone" becomes "Business T...". A name of eleven characters grows to thirteen,
    // so the buffer must have room beyond the name itself.
    if (*lpch) lstrcpyA(lpch, "...");
}

// Copies the column items of the fixed list, at most eleven, into the new menu at *lpnPos; the
// number copied, their tags in lpulTags.
ULONG CopyMenuColumns(const COLEXTRAINFO* lpCol, HMENU hMenu, UINT* lpnPos, ULONG* lpulTags) {
    ULONG i = 0;
    const int cItems = GetMenuItemCount(lpCol->hColMenu);
    // The outer loop runs over the fixed list, which gives the new menu its order whatever the
    // order of the old one.
    for (ULONG ulTag : kMenuColumns) {
        for (int j = 0; j < cItems && i < kColMenuMaxColumns; ++j) {
            const UINT id = GetMenuItemID(lpCol->hColMenu, j);
            // The subtraction is unsigned: an id below the first column command wraps to a huge
            // value and fails the range test that follows.
            const UINT k = id - kColMenuFirstItem;
            // GetMenuItemID answers -1 for an item that opens a submenu.
            if (id == static_cast<UINT>(-1) || k >= lpCol->cMenuTags ||
                lpCol->lpulMenuTags[k] != ulTag)
                continue;
            char szText[kItemTextMax + 1] = "";
            GetMenuStringA(lpCol->hColMenu, j, szText, sizeof szText, MF_BYPOSITION);
            // Commands are numbered anew without gaps, so that the command less kColMenuFirstItem
            // is again the index of its tag. If i advanced after a failed insertion, items and
            // tags would drift apart.
            if (InsertMenuA(hMenu, *lpnPos, MF_BYPOSITION | MF_STRING, kColMenuFirstItem + i,
                            szText)) {
                lpulTags[i++] = ulTag;
                ++*lpnPos;
            }
        }
        if (i >= kColMenuMaxColumns) break;
    }
    return i;
}

// ---- Dragging -------------------------------------------------------------------------------

// A trace line of the module under a function's name, when its tracing is on.
void Trace(UINT idFunction, const char* lpszText) {
    if (DbgModuleOn(MOD_DLGCOL2)) DbgTraceValue(MOD_DLGCOL2, idFunction, idFunction, lpszText);
}

POINT ToDialog(HWND hwndFrom, HWND hwndDlg, POINT pt) {
    MapWindowPoints(hwndFrom, hwndDlg, &pt, 1);
    return pt;
}

LONG HeaderHeight(HWND hwndHeader) {
    RECT rc = {};
    GetClientRect(hwndHeader, &rc);
    return UTLRectHeight(&rc);
}

// Moves the drag image to where the mouse (header coordinates) puts it; sets the cursor.
void MoveDrag(TABEXTRA* lpTab, HWND hwndHeader, POINT pt) {
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    HWND hwndDlg = lpTab->hwndDlg;
    // The image travels over the whole dialog, not just the header, so its position is kept in
    // dialog coordinates.
    const POINT ptDlg = ToDialog(hwndHeader, hwndDlg, pt);
    RECT rcNew = lpCol->rcDrag;
    // Keeps the grabbed spot under the mouse: gripped 15 pixels from its left edge with the mouse
    // at x 215, the image goes to 200.
    OffsetRect(&rcNew, ptDlg.x - lpCol->dxDrag - rcNew.left, ptDlg.y - lpCol->dyDrag - rcNew.top);
    // Both flags describe the present position only and are worked out afresh on each move;
    // OnDragRelease reads the last result.
    lpCol->ulFlags &= ~(kColDragOverHeader | kColDragImageOnHeader);
    if (UTLIsPointInWindow(hwndHeader, hwndHeader, pt)) lpCol->ulFlags |= kColDragOverHeader;
    if (UTLIsRectInWindow(hwndHeader, hwndDlg, &rcNew)) lpCol->ulFlags |= kColDragImageOnHeader;
    if (HDC hdc = GetDC(hwndDlg)) {
        // An image already on screen is moved from its old place, which rcDrag still holds;
        // otherwise it is drawn for the first time and the pixels beneath are saved.
        if (lpCol->ulFlags & kColDragImageShown) {
            UTLDragBitmap(hdc, lpCol->hbmDrag, lpCol->rcDrag.left, lpCol->rcDrag.top, rcNew.left,
                          rcNew.top, SRCCOPY, &lpCol->hbmUnderDrag);
        } else if (lpCol->hbmDrag && UTLDrawBitmap(hdc, lpCol->hbmDrag, rcNew.left, rcNew.top,
                                                   SRCCOPY, &lpCol->hbmUnderDrag)) {
            lpCol->ulFlags |= kColDragImageShown;
        }
        ReleaseDC(hwndDlg, hdc);
    }
    // Stored only after drawing, since the drawing above needs the old position to restore the
    // background.
    lpCol->rcDrag = rcNew;
    // The place of the image, not that of the mouse, decides whether a move is offered. Off the
    // header the mouse must be inside the dialog for a removal; anywhere else nothing would
    // happen.
    int iCursor = kCursorNoDrop;
    if (lpCol->ulFlags & kColDragImageOnHeader)
        iCursor = kCursorColumnMove;
    else if (UTLIsPointInWindow(hwndDlg, hwndDlg, ptDlg))
        iCursor = kCursorColumnRemove;
    SetCursor(DlgMainGetCursor(iCursor));
}

void FreeBitmap(HBITMAP* lphbm) {
    if (*lphbm) DeleteObject(*lphbm);
    *lphbm = nullptr;
}

// Puts back what the drag image and the shaded starting place covered.
void EndDragImage(TABEXTRA* lpTab) {
    // Restores in reverse order of painting. The image was drawn after the shading, so the pixels
    // saved beneath it can contain shading; the original pixels of the starting place must go back
    // last.
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    HWND hwndDlg = lpTab->hwndDlg;
    if (HDC hdc = GetDC(hwndDlg)) {
        if (lpCol->ulFlags & kColDragImageShown && lpCol->hbmUnderDrag)
            UTLDrawBitmap(hdc, lpCol->hbmUnderDrag, lpCol->rcDrag.left, lpCol->rcDrag.top, SRCCOPY,
                          nullptr);
        if (lpCol->hbmUnderStart)
            UTLDrawBitmap(hdc, lpCol->hbmUnderStart, lpCol->ptStart.x, lpCol->ptStart.y, SRCCOPY,
                          nullptr);
        ReleaseDC(hwndDlg, hdc);
    }
    // Clears this flag alone: OnDragRelease still needs kColDragImageOnHeader to decide what the
    // drop does.
    lpCol->ulFlags &= ~kColDragImageShown;
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    // The bitmaps go only after the last drawing that uses them, and are nulled so the next drag
    // starts without leftovers.
    FreeBitmap(&lpCol->hbmDrag);
    FreeBitmap(&lpCol->hbmUnderStart);
    FreeBitmap(&lpCol->hbmUnderDrag);
}

// A press on an item starts its drag (the header's own work, such as a divider drag, first).
LRESULT OnDragPress(TABEXTRA* lpTab, HWND hwndHeader, WPARAM wParam, LPARAM lParam) {
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    // The header sends its notifications while it handles the press, and DlgColHandleNotification
    // sets this flag for them. Finding it set afterwards means the header used the press itself.
    lpCol->ulFlags &= ~kColHeaderNotified;
    const LRESULT lResult = DlgColCallHeaderProc(hwndHeader, WM_LBUTTONDOWN, wParam, lParam);
    if (lpCol->ulFlags & kColHeaderNotified) {
        lpCol->ulFlags &= ~kColHeaderNotified;
        return lResult;
    }
    const POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    LONG iItem = -1, xLeft = 0;
    // The press hit no column, for instance the empty part behind the last one; the header's
    // answer stands and no drag begins.
    if (!FindColItem(hwndHeader, pt, &iItem, &xLeft)) return lResult;
    const LONG cxWidth = QueryColWidth(hwndHeader, iItem);
    HWND hwndDlg = lpTab->hwndDlg;
    // A negative width marks a failed query and gives no device context, so both failures leave
    // through the same test.
    HDC hdc = cxWidth >= 0 ? GetDC(hwndDlg) : nullptr;
    if (!hdc) return lResult;
    lpCol->iDragColumn = iItem;
    lpCol->ulFlags |= kColDragging;
    // Without the capture, movements and the release outside the header would not arrive, and the
    // drag could not end there.
    SetCapture(hwndHeader);
    // The grip inside the item. The header's client area starts at y 0, so pt.y already is the
    // vertical offset.
    lpCol->dxDrag = pt.x - xLeft;
    lpCol->dyDrag = pt.y;
    const POINT ptDlg = ToDialog(hwndHeader, hwndDlg, pt);
    const LONG cyHeader = HeaderHeight(hwndHeader);
    lpCol->rcDrag = {ptDlg.x - lpCol->dxDrag, ptDlg.y - lpCol->dyDrag,
                     ptDlg.x - lpCol->dxDrag + cxWidth, ptDlg.y - lpCol->dyDrag + cyHeader};
    lpCol->hbmDrag = CreateColDragBitmap(hwndHeader, iItem, &lpCol->rcDrag);
    // Stays at the starting place for the restoring of the shading, while rcDrag follows the
    // mouse.
    lpCol->ptStart = {lpCol->rcDrag.left, lpCol->rcDrag.top};
    RECT rcHeader = {};
    GetClientRect(hwndHeader, &rcHeader);
    MapWindowPoints(hwndHeader, hwndDlg, reinterpret_cast<POINT*>(&rcHeader), 2);
    // A column running past the header's right edge is shaded only up to that edge: with the edge
    // at 300, a start at 250 and a width of 80, cxShade is 51 and 50 pixels are drawn.
    LONG cxShade = cxWidth;
    if (lpCol->ptStart.x + cxWidth > rcHeader.right)
        cxShade = rcHeader.right - lpCol->ptStart.x + 1;
    HBRUSH hbrFace = nullptr, hbrHighlight = nullptr, hbrShadow = nullptr;
    DlgColQueryBrushes(&hbrFace, &hbrHighlight, &hbrShadow);
    // Shading comes before the image, which is drawn at the same spot; EndDragImage relies on this
    // order.
    UTLDrawPattern(hdc, hbrShadow, lpCol->ptStart.x, lpCol->ptStart.y, cxShade - 1, cyHeader - 1,
                   nullptr, 0, 0, PATCOPY, &lpCol->hbmUnderStart);
    if (lpCol->hbmDrag && UTLDrawBitmap(hdc, lpCol->hbmDrag, lpCol->ptStart.x, lpCol->ptStart.y,
                                        SRCCOPY, &lpCol->hbmUnderDrag))
        lpCol->ulFlags |= kColDragImageShown;
    ReleaseDC(hwndDlg, hdc);
    // The press was on an item, so the drag begins over the header; the flags hold until the first
    // move recomputes them.
    lpCol->ulFlags |= kColDragOverHeader | kColDragImageOnHeader;
    SetCursor(DlgMainGetCursor(kCursorColumnMove));
    Trace(FN_HandleColMouseMsg, "WM_LBUTTONDOWN captured mouse.");
    return lResult;
}

// The drop: the column moves where the image lies on the header, or goes when it was released
// elsewhere in the dialog.
void OnDragRelease(TABEXTRA* lpTab, HWND hwndHeader, POINT pt) {
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    HWND hwndDlg = lpTab->hwndDlg;
    // One last move brings the flags and the image to the point of release before either is used.
    MoveDrag(lpTab, hwndHeader, pt);
    // The capture goes and the drag image is taken off the screen before the table changes, so the
    // saved pixels go back onto the picture they came from.
    ReleaseCapture();
    lpCol->ulFlags &= ~kColDragging;
    EndDragImage(lpTab);
    Trace(FN_HandleColMouseMsg, "WM_LBUTTONUP released mouse capture.");
    const LONG d = lpCol->iDragColumn;
    if (lpCol->ulFlags & kColDragImageOnHeader) {
        const LONG t = MapTrackIndicatorToColumn(hwndDlg, lpTab, pt);
        // The column was dropped on itself, so neither the order nor the sort key changes.
        if (t == -1 || t == d) return;
        WaitCursor wait;
        ULONG ulRemembered = 0;
        bool fRemembered = false;
        // A primary key of 0 means that sorting follows the first column. Dropping a column at the
        // front therefore clears an explicit key. Taking the first column away while the key is 0
        // would change the sorting, so its tag is noted here and made the explicit key after the
        // move.
        if (t == 0 && lpCol->ulPrimarySortKey) {
            lpCol->ulPrimarySortKey = 0;
            UpdateColPrefPrimarySortKey(lpTab, 0);
        } else if (d == 0 && !lpCol->ulPrimarySortKey) {
            fRemembered = QueryColPropTag(hwndHeader, 0, &ulRemembered) != 0;
            UTL_ASSERT(fRemembered);
        }
        MoveColumn(lpTab, t, d);
        // An explicit key naming the first column is redundant and goes back to 0. Example: with
        // columns A, B, C and key B, dragging A away puts B first. The query must follow the move,
        // as it reads the new order.
        ULONG ulFirst = 0;
        if (fRemembered)
            DlgColSetPrimarySortKey(lpTab, ulRemembered);
        else if (lpCol->ulPrimarySortKey && QueryColPropTag(hwndHeader, 0, &ulFirst) &&
                 ulFirst == lpCol->ulPrimarySortKey)
            DlgColSetPrimarySortKey(lpTab, 0);
    } else if (UTLIsPointInWindow(hwndDlg, hwndHeader, pt)) {
        // Released inside the dialog but off the header; a release outside the dialog leaves the
        // column where it was.
        WaitCursor wait;
        DlgColDeleteColumn(hwndDlg, d, lpTab);
    }
}

} // namespace

// ---- Dialogs --------------------------------------------------------------------------------

INT_PTR DlgCol2ColumnSelection(ABDLGEXTRA* lpExtra, TABEXTRA* lpTab) {
    DBG_FUNCTION(MOD_DLGCOL2, FN_DlgCol2ColumnSelection);
    UTL_CHECK(lpExtra && lpTab && lpTab->ulFlags & kTabHasWindows, IDCANCEL);
    // Lives on this stack frame while the modal dialog runs; the dialog and its subclassed button
    // hold only its address.
    COLSELPARAMS params = {0, nullptr, lpExtra, lpTab, nullptr};
    const INT_PTR nResult =
        UTLDialogBoxParam(hinstLanguage, kColumnSelectionDialog, lpTab->hwndDlg,
                          ColumnSelectionDlgProc, reinterpret_cast<LPARAM>(&params));
    // Covers endings that did not pass through OK or Cancel; after those the pointer is already
    // null and nothing happens.
    FreeEntries(&params);
    return nResult;
}

INT_PTR DlgCol2ColumnSort(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGCOL2, FN_DlgCol2ColumnSort);
    // The dialog gets just the window of the address book and looks up the current tab itself,
    // both when it fills the list and when it applies the choice.
    COLSORTPARAMS params = {hwndDlg, 0, 0};
    return UTLDialogBoxParam(hinstLanguage, kColumnSortDialog, hwndDlg, ColumnSortDlgProc,
                             reinterpret_cast<LPARAM>(&params));
}

INT_PTR CALLBACK ColumnSelectionDlgProc(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_INITDIALOG)
        return OnColSelInit(hwndDlg, reinterpret_cast<COLSELPARAMS*>(lParam));
    COLSELPARAMS* lpParams = SelParams(hwndDlg);
    // Messages that arrive before WM_INITDIALOG go to the default handling.
    if (!lpParams) return FALSE;
    switch (uMsg) {
    case WM_COMMAND: {
        const bool fEnded = OnColSelCommand(hwndDlg, lpParams, LOWORD(wParam), HIWORD(wParam));
        // Runs after each command, notifications included, and even after EndDialog, since the
        // dialog's window exists until its procedure returns.
        ValidateColSelControls(hwndDlg, lpParams->fChanged);
        // The entries live until the last validation has read them.
        if (fEnded) FreeEntries(lpParams);
        return TRUE;
    }
    case WM_DESTROY:
        // The counterpart of EditFontDBCSEnable in OnColSelInit, under the same condition.
        if (lpIntl && lpIntl->fEditFont) EditFontDBCSFree();
        return FALSE;
    }
    return FALSE;
}

INT_PTR CALLBACK ColumnSortDlgProc(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_INITDIALOG)
        return OnColSortInit(hwndDlg, reinterpret_cast<COLSORTPARAMS*>(lParam));
    auto* lpParams = reinterpret_cast<COLSORTPARAMS*>(GetWindowLongPtrA(hwndDlg, DWLP_USER));
    if (uMsg != WM_COMMAND || !lpParams) return FALSE;
    OnColSortCommand(hwndDlg, lpParams, LOWORD(wParam), HIWORD(wParam));
    return TRUE;
}

LRESULT CALLBACK DemoPButtonSubclassProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const COLSELPARAMS* lpParams = SelParams(GetParent(hwnd));
    if (!lpParams || !lpParams->lpfnDemoProc) return DefWindowProcA(hwnd, uMsg, wParam, lParam);
    const WNDPROC lpfnKept = lpParams->lpfnDemoProc;
    char szText[kItemTextMax + 1] = "";
    // Every message but painting goes straight through, as does painting a button without a title.
    if (uMsg != WM_PAINT || !GetWindowTextA(hwnd, szText, sizeof szText))
        return CallWindowProcA(lpfnKept, hwnd, uMsg, wParam, lParam);
    // The button paints itself empty; the title is drawn over it cut to the button's width.
    SendMessageA(hwnd, WM_SETREDRAW, FALSE, 0);
    // With redraw off, taking the title away and putting it back does not itself paint the button.
    SetWindowTextA(hwnd, "");
    SendMessageA(hwnd, WM_SETREDRAW, TRUE, 0);
    const LRESULT lResult = CallWindowProcA(lpfnKept, hwnd, uMsg, wParam, lParam);
    SendMessageA(hwnd, WM_SETREDRAW, FALSE, 0);
    SetWindowTextA(hwnd, szText);
    SendMessageA(hwnd, WM_SETREDRAW, TRUE, 0);
    // Restoring the title and the redraw state must not leave the button marked for painting, or
    // each WM_PAINT could bring on the next.
    ValidateRect(hwnd, nullptr);
    if (HDC hdc = GetDC(hwnd)) {
        // Drawing outside the button's own procedure has to ask the parent for the colours, as the
        // button would.
        SendMessageA(GetParent(hwnd), WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(hdc),
                     reinterpret_cast<LPARAM>(hwnd));
        const HGDIOBJ hfontOld = SelectObject(hdc, UTLQueryWindowFont(hwnd));
        SetBkMode(hdc, TRANSPARENT);
        RECT rc = {};
        GetClientRect(hwnd, &rc);
        InflateRect(&rc, -kDemoMargin, 0);
        UTLDrawString(hdc, FALSE, szText, -1, &rc, kDemoFormat);
        // The old font goes back before the device context is released, so the context does not
        // keep a font it does not own.
        SelectObject(hdc, hfontOld);
        ReleaseDC(hwnd, hdc);
    }
    return lResult;
}

// ---- Column menu ----------------------------------------------------------------------------

LONG DlgColSaveDefaultColMenuInfo(ABDLGEXTRA* lpExtra) {
    UTL_CHECK(lpExtra && lpExtra->hwndDlg, 0);
    HMENU hParent = nullptr;
    int nPos = -1, nTop = -1;
    HMENU hMenu = GetMenu(lpExtra->hwndDlg);
    UTL_CHECK(hMenu && DlgMainFindMenuItem(hMenu, kFindCommand, &hParent, &nPos, &nTop), 0);
    // Null if the item at that place opens no submenu; the check below then fails before anything
    // is stored.
    HMENU hDefault = GetSubMenu(hParent, nPos + 2);
    UTL_CHECK(hDefault, 0);
    // DlgColActivateColMenu does nothing while the default menu is unset, so these three values
    // are what makes the exchange of menus possible.
    lpExtra->hColMenuParent = hParent;
    lpExtra->nColMenuPos = nPos + 2;
    lpExtra->hColMenuDefault = hDefault;
    return 1;
}

// Answers 1 on every path: a column that cannot be added is simply missing from the menu.
LONG AddColumnToColumnMenu(ULONG, ULONG, ULONG ulTag, void* lpvUserData) {
    auto* lpTab = static_cast<TABEXTRA*>(lpvUserData);
    UTL_CHECK(lpTab && lpTab->lpCol, 1);
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    char* lpszLong = nullptr;
    if (!DlgColLoadPropTagStrings(ulTag, &lpTab->access, &lpszLong, nullptr)) return 1;
    // The rule this function keeps: the item at position n has the command kColMenuFirstItem + n
    // and its tag is lpulMenuTags[n].
    UTL_ASSERT(GetMenuItemCount(lpCol->hColMenu) == static_cast<int>(lpCol->cMenuTags));
    UTL_ASSERT((lpCol->cMenuTags != 0) == (lpCol->lpulMenuTags != nullptr));
    // Both longer arrays are made before anything is replaced, so a failure of either, or of the
    // menu, leaves the old arrays, the counts and the menu in step.
    ULONG* lpulMenu = Appended(lpCol->lpulMenuTags, lpCol->cMenuTags, ulTag);
    ULONG* lpulAll = Appended(lpCol->lpulAllTags, lpCol->cAllTags, ulTag);
    if (!lpulMenu || !lpulAll) {
        ErrTightMemoryError(TME_ALLOCATION);
    } else if (AppendMenuA(lpCol->hColMenu, MF_STRING, kColMenuFirstItem + lpCol->cMenuTags,
                           lpszLong)) {
        if (lpCol->lpulMenuTags) UTLMemFree(lpCol->lpulMenuTags);
        if (lpCol->lpulAllTags) UTLMemFree(lpCol->lpulAllTags);
        lpCol->lpulMenuTags = lpulMenu;
        lpCol->lpulAllTags = lpulAll;
        ++lpCol->cMenuTags;
        ++lpCol->cAllTags;
        // The column state owns the arrays now; clearing the locals keeps the clean-up below from
        // freeing them.
        lpulMenu = lpulAll = nullptr;
    }
    if (lpulMenu) UTLMemFree(lpulMenu);
    if (lpulAll) UTLMemFree(lpulAll);
    UTLFreeString(lpszLong);
    return 1;
}

// Rebuilds the plain list that AddColumnToColumnMenu collected into the final menu: sort commands,
// chosen columns, then the dialog commands. The old menu stays in use until the new one is
// complete.
void FinalizeColumnMenu(TABEXTRA* lpTab) {
    DBG_FUNCTION(MOD_DLGCOL2, FN_FinalizeColumnMenu);
    UTL_CHECK(lpTab && lpTab->lpCol);
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    HMENU hMenu = CreatePopupMenu();
    if (!hMenu) return ErrTightMemoryError(TME_WINDOW_OBJECT);
    // Sized for all the old tags, which bounds what can be copied, and for at least one entry so
    // that the size is never zero.
    auto* lpulTags = static_cast<ULONG*>(
        UTLMemAlloc((lpCol->cMenuTags ? lpCol->cMenuTags : 1) * sizeof(ULONG), 0));
    if (!lpulTags) {
        DestroyMenu(hMenu);
        return ErrTightMemoryError(TME_ALLOCATION);
    }
    UINT nPos = 0;
    // Counts the items really inserted. RunColMenuAsQuickMenu uses the count as the position for
    // its extra item, so it must not include failures.
    LONG cSortItems = 0;
    for (const auto& [id, idText] : {std::pair{kColMenuSortAllAscending, kTextSortAllAscending},
                                     std::pair{kColMenuSortAllDescending, kTextSortAllDescending}})
        if (AddColumnMenuItem(hMenu, nPos, id, idText, nullptr)) ++nPos, ++cSortItems;
    lpCol->iQuickMenuColumn = -1;
    lpCol->cSortItems = cSortItems;
    if (cSortItems) InsertMenuA(hMenu, nPos++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    const ULONG cColumns = CopyMenuColumns(lpCol, hMenu, &nPos, lpulTags);
    if (cColumns) {
        InsertMenuA(hMenu, nPos++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        if (lpCol->lpulMenuTags) UTLMemFree(lpCol->lpulMenuTags);
        // The commands were renumbered by CopyMenuColumns, so the tag array has to be exchanged
        // along with the menu. lpulAllTags keeps the full list.
        lpCol->lpulMenuTags = lpulTags;
        lpCol->cMenuTags = cColumns;
    } else {
        UTLMemFree(lpulTags);
    }
    if (AddColumnMenuItem(hMenu, nPos, kColMenuColumns, kTextColumns, nullptr)) ++nPos;
    AddColumnMenuItem(hMenu, nPos, kColMenuSort, kTextSort, nullptr);
    // The menu bar holds the current tab's menu only: commands reach the current tab.
    const bool fCurrent = IsCurrentTab(lpTab);
    // The old menu must leave the menu bar while lpCol still holds its handle, because
    // DlgColActivateColMenu compares against it. Only then may it be destroyed and replaced;
    // destroying it first would leave a dead handle in the bar.
    if (fCurrent) DlgColActivateColMenu(lpTab, 0);
    DestroyMenu(lpCol->hColMenu);
    lpCol->hColMenu = hMenu;
    if (fCurrent) DlgColActivateColMenu(lpTab, 1);
}

BOOL AddColumnMenuItem(HMENU hMenu, UINT nPosition, UINT idCommand, UINT idText,
                       const char* lpszArgument) {
    char* lpszText = UTLLoadString(hinstLanguage, idText);
    // An empty text counts as a failed load; an item without a caption is not inserted.
    if (!*lpszText) {
        UTLFreeString(lpszText);
        ErrTightMemoryError(TME_TEXT);
        return FALSE;
    }
    char* lpszItem = lpszText;
    char* lpszFormatted = nullptr;
    if (lpszArgument) {
        // Enough for a text with one %s: the two characters of the placeholder give way to the
        // argument, so the sum of both lengths is never exceeded.
        const size_t cb = std::strlen(lpszArgument) + std::strlen(lpszText) + 1;
        lpszFormatted = static_cast<char*>(UTLMemAlloc(cb, 0));
        if (lpszFormatted) {
            wsprintfA(lpszFormatted, lpszText, lpszArgument);
            lpszItem = lpszFormatted;
        } else {
            ErrTightMemoryError(TME_ALLOCATION);
        }
    }
    const BOOL fInserted =
        InsertMenuA(hMenu, nPosition, MF_BYPOSITION | MF_STRING, idCommand, lpszItem);
    // The menu keeps its own copy of a string item, so both buffers can go.
    if (lpszFormatted) UTLMemFree(lpszFormatted);
    UTLFreeString(lpszText);
    return fInserted;
}

void DlgColActivateColMenu(TABEXTRA* lpTab, LONG fActivate) {
    ABDLGEXTRA* lpExtra = lpTab ? DlgMainGetExtra(lpTab->hwndDlg) : nullptr;
    UTL_CHECK(lpExtra);
    // While the dialog closes, a menu may only be taken out, and the tab may already lack its
    // windows or column state; hence the checks apply only in the other branch.
    if (lpExtra->ulFlags & kExtraClosing) {
        UTL_ASSERT(!fActivate);
        fActivate = 0;
    } else {
        UTL_CHECK(lpTab->ulFlags & kTabHasWindows && lpTab->hwndColumns && lpTab->lpCol);
    }
    if (!lpExtra->hColMenuDefault) return;
    HMENU hParent = lpExtra->hColMenuParent;
    const UINT nPos = static_cast<UINT>(lpExtra->nColMenuPos);
    // The caption belongs to the entry that is about to be removed, so it is read first and given
    // to the new entry.
    char szText[kItemTextMax + 1] = "";
    GetMenuStringA(hParent, nPos, szText, sizeof szText, MF_BYPOSITION);
    // Only the tab's own menu is taken out: another tab's stays where it is.
    if (!fActivate && lpTab->lpCol &&
        GetSubMenu(hParent, static_cast<int>(nPos)) != lpTab->lpCol->hColMenu)
        return;
    HMENU hColMenu = fActivate ? lpTab->lpCol->hColMenu : lpExtra->hColMenuDefault;
    // A tab without a menu leaves the present entry in place, greyed.
    if (fActivate && !hColMenu) {
        EnableMenuItem(hParent, nPos, MF_BYPOSITION | MF_GRAYED | MF_DISABLED);
        return;
    }
    // RemoveMenu detaches the popup without destroying it, as DeleteMenu would; both the default
    // and the tab's menu are used again later.
    RemoveMenu(hParent, nPos, MF_BYPOSITION);
    InsertMenuA(hParent, nPos,
                MF_BYPOSITION | MF_POPUP | MF_STRING |
                    (fActivate ? MF_ENABLED : MF_GRAYED | MF_DISABLED),
                reinterpret_cast<UINT_PTR>(hColMenu), szText);
}

void DlgColValidateColumnMenu(HWND hwndDlg, TABEXTRA* lpTab, LONG fQuick) {
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra || !lpExtra->hColMenuParent) return;
    const UINT nPos = static_cast<UINT>(lpExtra->nColMenuPos);
    // Without a tab with column state there is nothing to choose from, so the whole entry in the
    // menu bar is greyed.
    if (!lpTab || !(lpTab->ulFlags & kTabHasWindows) || !lpTab->lpCol) {
        EnableMenuItem(lpExtra->hColMenuParent, nPos, MF_BYPOSITION | MF_GRAYED | MF_DISABLED);
        return;
    }
    EnableMenuItem(lpExtra->hColMenuParent, nPos, MF_BYPOSITION | MF_ENABLED);
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    HMENU hMenu = lpCol->hColMenu;
    for (ULONG i = 0; i < lpCol->cMenuTags; ++i) {
        const UINT id = kColMenuFirstItem + i;
        const bool fShown = DlgColQueryColIndexFromPropTag(lpTab, lpCol->lpulMenuTags[i]) >= 0;
        // A column already shown is greyed in the quick menu and checked in the menu bar.
        // DlgColHandleMenuCmd removes a checked column and adds any other, so the quick menu
        // offers adding only, while the bar works as a switch.
        EnableCommand(hMenu, id, !(fShown && fQuick));
        CheckCommand(hMenu, id, fShown && !fQuick);
    }
    const bool fCanSort = lpTab->ulFlags & kTabCanSort;
    for (UINT id :
         {kColMenuSortAllAscending, kColMenuSortAllDescending, kColMenuSortByColumn, kColMenuSort})
        EnableCommand(hMenu, id, fCanSort);
    LONG cColumns = 0;
    const COLTABLEITEM* lpTable = DlgColQueryColTable(hwndDlg, &cColumns, lpTab);
    LONG cDescending = 0;
    // Of three columns, 0 descending checks the ascending command and 3 the descending one; 1 or 2
    // check neither. An empty table checks neither as well.
    for (LONG i = 0; i < cColumns; ++i) cDescending += lpTable[i].fDescending ? 1 : 0;
    CheckCommand(hMenu, kColMenuSortAllAscending, fCanSort && cColumns && cDescending == 0);
    CheckCommand(hMenu, kColMenuSortAllDescending, fCanSort && cColumns && cDescending == cColumns);
    // The item for sorting by one column belongs to a single opening of the quick menu. A leftover
    // from the last time is deleted here and its column forgotten; if there is none, DeleteMenu
    // just fails.
    lpCol->iQuickMenuColumn = -1;
    DeleteMenu(hMenu, kColMenuSortByColumn, MF_BYCOMMAND);
}

void RunColMenuAsQuickMenu(HWND hwndHeader, LPARAM lParam) {
    DBG_FUNCTION(MOD_DLGCOL2, FN_RunColMenuAsQuickMenu);
    TABEXTRA* lpTab = HeaderTab(hwndHeader);
    if (!lpTab) return;
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    // Must come before the extra item is added, because it deletes that item and resets
    // iQuickMenuColumn.
    DlgColValidateColumnMenu(lpTab->hwndDlg, lpTab, 1);
    HDHITTESTINFO hit = {};
    hit.pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    SendMessageA(hwndHeader, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    if (hit.flags & HHT_ONHEADER && hit.iItem >= 0) {
        // 23 characters and a terminator are read; the spare bytes take the "..." that
        // ShortColumnName may append.
        char szName[kQuickNameMax + 4] = "";
        QueryColName(hwndHeader, hit.iItem, szName, kQuickNameMax + 1);
        ShortColumnName(szName);
        // Directly behind the commands for sorting all columns: with both present at 0 and 1 it
        // lands at 2, ahead of the separator.
        if (AddColumnMenuItem(lpCol->hColMenu, static_cast<UINT>(lpCol->cSortItems),
                              kColMenuSortByColumn, kTextSortBy, szName)) {
            // The column clicked on, which DlgColHandleMenuCmd needs later: the command itself
            // carries no column.
            lpCol->iQuickMenuColumn = hit.iItem;
            EnableCommand(lpCol->hColMenu, kColMenuSortByColumn, lpTab->ulFlags & kTabCanSort);
        }
    }
    POINT pt = hit.pt;
    // The hit test takes header coordinates, TrackPopupMenu those of the screen.
    ClientToScreen(hwndHeader, &pt);
    // The header receives the chosen command only after this call has returned, so the extra item
    // and its column are left in place until the next validation.
    TrackPopupMenu(lpCol->hColMenu, TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwndHeader, nullptr);
}

void DlgColHandleMenuCmd(HWND hwndHeader, UINT idCommand) {
    DBG_FUNCTION(MOD_DLGCOL2, FN_DlgColHandleMenuCmd);
    TABEXTRA* lpTab = HeaderTab(hwndHeader);
    if (!lpTab) return;
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    HWND hwndDlg = lpTab->hwndDlg;
    switch (idCommand) {
    case kColMenuSortAllAscending:
    case kColMenuSortAllDescending: {
        WaitCursor wait;
        DlgColApplySortToAllColumns(hwndDlg, idCommand == kColMenuSortAllDescending);
        return;
    }
    case kColMenuSortByColumn: {
        ULONG ulTag = 0;
        // -1 means that no quick menu has been opened on a column since the last validation.
        UTL_CHECK(lpCol->iQuickMenuColumn >= 0 &&
                  QueryColPropTag(hwndHeader, lpCol->iQuickMenuColumn, &ulTag));
        WaitCursor wait;
        DlgColSetPrimarySortKey(lpTab, ulTag);
        return;
    }
    case kColMenuColumns:
        DlgCol2ColumnSelection(DlgMainGetExtra(hwndDlg), lpTab);
        return;
    case kColMenuSort:
        DlgCol2ColumnSort(hwndDlg);
        return;
    }
    const UINT i = idCommand - kColMenuFirstItem;
    // For an id below the first item the unsigned i wraps to a large value, but the range test
    // rejects it before it can index the tags.
    UTL_CHECK(idCommand >= kColMenuFirstItem && idCommand < kColMenuSortAllAscending - 1 &&
              i < lpCol->cMenuTags);
    const ULONG ulTag = lpCol->lpulMenuTags[i];
    // The check mark set by DlgColValidateColumnMenu decides between removing and adding, so the
    // menu must have been validated before it was opened.
    const UINT uState = GetMenuState(lpCol->hColMenu, idCommand, MF_BYCOMMAND);
    UTL_CHECK(uState != static_cast<UINT>(-1));
    if (uState & MF_CHECKED) {
        const LONG iColumn = DlgColQueryColIndexFromPropTag(lpTab, ulTag);
        UTL_CHECK(iColumn >= 0);
        DlgColDeleteColumn(hwndDlg, iColumn, lpTab);
        return;
    }
    char szText[kItemTextMax + 1] = "";
    // The item's caption serves as the name of the new column; a failed or empty read adds
    // nothing.
    UTL_CHECK(GetMenuStringA(lpCol->hColMenu, idCommand, szText, sizeof szText, MF_BYCOMMAND) > 0);
    WaitCursor wait;
    DlgColAddColumn(hwndDlg, szText, ulTag, lpTab);
}

// ---- Dragging and resize tracking -----------------------------------------------------------

LONG HandleColMouseMsg(HWND hwndHeader, UINT uMsg, WPARAM wParam, LPARAM lParam,
                       LRESULT* lplResult) {
    // The result tells the caller whether the message was dealt with: 1 with the answer in
    // *lplResult, or 0 when it is still the header's.
    TABEXTRA* lpTab = HeaderTab(hwndHeader);
    UTL_CHECK(lpTab && lplResult && IsCurrentTab(lpTab), 0);
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    const POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    *lplResult = 0;
    switch (uMsg) {
    case WM_LBUTTONDOWN:
        UTL_CHECK(!(lpCol->ulFlags & kColDragging), 0);
        *lplResult = OnDragPress(lpTab, hwndHeader, wParam, lParam);
        return 1;
    case WM_MOUSEMOVE:
        // Without a drag, movements and releases belong to the header, which needs them for its
        // dividers and clicks.
        if (!(lpCol->ulFlags & kColDragging)) return 0;
        Trace(FN_HandleColMouseMsg, "WM_MOUSEMOVE while mouse captured.");
        MoveDrag(lpTab, hwndHeader, pt);
        return 1;
    case WM_LBUTTONUP:
        if (!(lpCol->ulFlags & kColDragging)) return 0;
        OnDragRelease(lpTab, hwndHeader, pt);
        return 1;
    }
    return 0;
}

BOOL FindColItem(HWND hwndHeader, POINT pt, LONG* lpiItem, LONG* lpxLeft) {
    UTL_CHECK(lpiItem && lpxLeft, FALSE);
    *lpiItem = -1;
    *lpxLeft = 0;
    UTL_CHECK(hwndHeader, FALSE);
    HDHITTESTINFO hit = {};
    hit.pt = pt;
    SendMessageA(hwndHeader, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    // A point on a divider sets other flags than HHT_ONHEADER and is not taken as the column's
    // body.
    if (!(hit.flags & HHT_ONHEADER) || hit.iItem < 0) return FALSE;
    // The header answers item rectangles: the left edge of the item's rectangle.
    RECT rc = {};
    if (!SendMessageA(hwndHeader, HDM_GETITEMRECT, hit.iItem, reinterpret_cast<LPARAM>(&rc)))
        return FALSE;
    *lpiItem = hit.iItem;
    *lpxLeft = rc.left;
    return TRUE;
}

LONG MapTrackIndicatorToColumn(HWND hwndDlg, TABEXTRA* lpTab, POINT pt) {
    UTL_CHECK(hwndDlg && lpTab && lpTab->hwndColumns && lpTab->lpCol, -1);
    HDHITTESTINFO hit = {};
    // Only the horizontal position matters: the middle of the header is tested, so a drop a little
    // above or below it still finds its column.
    hit.pt = {pt.x, HeaderHeight(lpTab->hwndColumns) / 2};
    SendMessageA(lpTab->hwndColumns, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    // A point on no column means the place behind the last one: with five columns, 0 to 4, the
    // answer is 5.
    LONG i =
        hit.flags & HHT_ONHEADER && hit.iItem >= 0 ? hit.iItem : QueryColCount(lpTab->hwndColumns);
    return i == lpTab->lpCol->iDragColumn ? -1 : i;
}

HBITMAP CreateColDragBitmap(HWND hwndHeader, LONG iItem, const RECT* lprc) {
    UTL_CHECK(hwndHeader && lprc, nullptr);
    // One pixel less each way than the item, the same size as the shading drawn beneath the image.
    const int cx = UTLRectWidth(lprc) - 1, cy = UTLRectHeight(lprc) - 1;
    if (cx <= 0 || cy <= 0) return nullptr;
    HDC hdcHeader = GetDC(hwndHeader);
    if (!hdcHeader) return nullptr;
    // Made to match the header's device context; a fresh memory context holds a monochrome bitmap
    // and would yield one without colours.
    HBITMAP hbm = CreateCompatibleBitmap(hdcHeader, cx, cy);
    HDC hdcMem = hbm ? CreateCompatibleDC(hdcHeader) : nullptr;
    ReleaseDC(hwndHeader, hdcHeader);
    // Reached when either creation failed; a bitmap without a context to draw it is deleted.
    if (!hdcMem) {
        if (hbm) DeleteObject(hbm);
        return nullptr;
    }
    const HGDIOBJ hbmOld = SelectObject(hdcMem, hbm);
    RECT rc = {0, 0, cx, cy};
    DrawColDragBitmapBG(hdcMem, &rc);
    const HGDIOBJ hfontOld = SelectObject(hdcMem, UTLQueryWindowFont(hwndHeader));
    SetBkMode(hdcMem, TRANSPARENT);
    char szText[kItemTextMax + 1] = "";
    QueryColName(hwndHeader, iItem, szText, sizeof szText);
    InflateRect(&rc, -kDragTextMargin, 0);
    DrawTextA(hdcMem, szText, -1, &rc, DT_SINGLELINE | DT_VCENTER);
    // Font and bitmap leave the context before it is deleted: a bitmap can be selected into only
    // one context at a time, and this one goes to the caller, who must delete it.
    SelectObject(hdcMem, hfontOld);
    SelectObject(hdcMem, hbmOld);
    DeleteDC(hdcMem);
    return hbm;
}

void DrawColDragBitmapBG(HDC hdc, const RECT* lprc) {
    UTL_CHECK(hdc && lprc);
    HBRUSH hbrFace = nullptr, hbrHighlight = nullptr, hbrShadow = nullptr;
    DlgColQueryBrushes(&hbrFace, &hbrHighlight, &hbrShadow);
    const RECT& r = *lprc;
    // Painted in layers, each covering part of the one before, so the order matters: highlight
    // everywhere, shadow up to two pixels from the right and bottom, face inset by two on every
    // side.
    FillRect(hdc, &r, hbrHighlight);
    // The two single pixels slant the corners where shadow and highlight meet. In a rectangle of
    // 100 by 20 they are (0, 18) and (98, 0).
    const RECT rcBottomLeft = {r.left, r.bottom - 2, r.left + 1, r.bottom - 1};
    const RECT rcTopRight = {r.right - 2, r.top, r.right - 1, r.top + 1};
    const RECT rcShadow = {r.left, r.top, r.right - 2, r.bottom - 2};
    FillRect(hdc, &rcBottomLeft, hbrShadow);
    FillRect(hdc, &rcTopRight, hbrShadow);
    FillRect(hdc, &rcShadow, hbrShadow);
    RECT rcFace = r;
    InflateRect(&rcFace, -2, -2);
    FillRect(hdc, &rcFace, hbrFace);
}

LRESULT DlgColHandleNotification(HWND hwndDlg, NMHDR* lpnmh) {
    TABEXTRA* lpTab = hwndDlg ? DlgTabsGetCurrentTabExtra(hwndDlg, nullptr) : nullptr;
    UTL_CHECK(
        lpTab && lpTab->ulFlags & kTabHasWindows && lpTab->hwndColumns && lpTab->lpCol && lpnmh, 0);
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    const auto* lpHeader = reinterpret_cast<const NMHEADERA*>(lpnmh);
    // Tells OnDragPress, which may be waiting inside the header's procedure, that the header has
    // found its own use for the press.
    lpCol->ulFlags |= kColHeaderNotified;
    switch (lpnmh->code) {
    case HDN_ENDTRACKA:
        if (lpCol->lpTracker) {
            // The line must be taken off the list before the tracker goes, since the destructor
            // releases the device context without erasing anything.
            lpCol->lpTracker->EndTrack();
            delete lpCol->lpTracker;
            lpCol->lpTracker = nullptr;
        }
        // The header stores the final width only after this message, so the resize waits for the
        // HDN_ITEMCHANGED that follows.
        lpCol->ulFlags |= kColWidthPending;
        break;
    case HDN_BEGINTRACKA:
        UTL_ASSERT(!lpCol->lpTracker);
        delete lpCol->lpTracker;
        // Without a tracker the divider drag still works, only without the line; the other cases
        // test the pointer for this reason.
        lpCol->lpTracker = new (std::nothrow) COLVLB_TRACKER(lpTab);
        if (!lpCol->lpTracker)
            ErrTightMemoryError(TME_ALLOCATION);
        else
            lpCol->lpTracker->BeginTrack(lpHeader);
        break;
    case HDN_ITEMCHANGEDA:
        // Other item changes also arrive here, and only the one after a finished divider drag may
        // resize the column.
        if (lpCol->ulFlags & kColWidthPending) {
            lpCol->ulFlags &= ~kColWidthPending;
            DlgColResizeColumn(hwndDlg, lpHeader->iItem, lpTab);
        }
        [[fallthrough]];
    case HDN_TRACKA:
        // After HDN_ENDTRACK the tracker is null, so the final change of width draws no line.
        if (lpCol->lpTracker) lpCol->lpTracker->Track(lpHeader);
        break;
    case HDN_DIVIDERDBLCLICKA:
    case HDN_ITEMDBLCLICKA:
    case HDN_ITEMCLICKA:
        // A click or double click ends any wait for a width, so a later unrelated change is not
        // mistaken for one.
        lpCol->ulFlags &= ~kColWidthPending;
        break;
    }
    // Zero lets the header go on; a nonzero answer to its tracking messages would stop the divider
    // drag.
    return 0;
}

COLVLB_TRACKER::COLVLB_TRACKER(TABEXTRA* lpTab)
    : lpTab_(lpTab), lpCol_(lpTab->lpCol), hwndHeader_(lpTab->hwndColumns),
      hwndVLB_(lpTab->hwndVLB),
      hwndList_(reinterpret_cast<HWND>(SendMessageA(lpTab->hwndVLB, VLB_GETLISTBOX, 0, 0))),
      hdcList_(hwndList_ ? GetDC(hwndList_) : nullptr), cxList_(0), xOrigin_(0), rcLine_() {
    // Without a list window the rectangle stays empty and hdcList_ is null, so the tracker works
    // without drawing.
    RECT rc = {};
    if (hwndList_) GetClientRect(hwndList_, &rc);
    cxList_ = UTLRectWidth(&rc);
    rcLine_ = {0, rc.top, 0, rc.bottom};
}

COLVLB_TRACKER::~COLVLB_TRACKER() {
    // The device context is held for the whole divider drag and given back here.
    if (hdcList_) ReleaseDC(hwndList_, hdcList_);
    hdcList_ = nullptr;
    hwndList_ = hwndVLB_ = hwndHeader_ = nullptr;
    lpTab_ = nullptr;
    lpCol_ = nullptr;
}

void COLVLB_TRACKER::BeginTrack(const NMHEADERA* lpnmh) {
    // The left edge of the tracked column in the list: bitmap column, widths of the columns before
    // it, less the horizontal scrolling. With 20, a column of 100 before it and 30 scrolled, that
    // is 90; a width of 60 puts the line at 150.
    xOrigin_ = DlgMainShowTypeBmps(lpTab_->hwndDlg) ? DlgVLBoxQueryTypeBmpWidth() : 0;
    for (LONG i = 0; i < lpnmh->iItem; ++i) xOrigin_ += QueryColWidth(hwndHeader_, i);
    if (hwndList_) xOrigin_ -= GetScrollPos(hwndList_, SB_HORZ);
    CalcTrackRect(lpnmh);
    // Leaves one line on the screen, which Track or EndTrack must take away before the rectangle
    // changes.
    InvertLine();
}

void COLVLB_TRACKER::CalcTrackRect(const NMHEADERA* lpnmh) {
    // During a drag the notification carries the coming width, while the header may still answer
    // the old one; the query serves only when no width is included.
    LONG cxItem = lpnmh->pitem && lpnmh->pitem->mask & HDI_WIDTH
                      ? lpnmh->pitem->cxy
                      : QueryColWidth(hwndHeader_, lpnmh->iItem);
    LONG x = cxItem + xOrigin_;
    // Keeps the line inside the list. At x equal to cxList_ it lies just beyond the last pixel and
    // is not visible.
    if (x < 0) x = 0;
    if (x > cxList_) x = cxList_;
    rcLine_.left = rcLine_.right = x;
    if (!DbgModuleOn(MOD_DLGCOL2)) return;
    // The longer text needs at most 79 bytes: 34 fixed characters, four numbers of up to 11 and
    // the terminator.
    char sz[96];
    wsprintfA(sz, "Item/Width: %ld - %ld", static_cast<long>(lpnmh->iItem),
              static_cast<long>(cxItem));
    Trace(FN_CalcTrackRect, sz);
    wsprintfA(sz, "Tracking Rectangle: l:%d, t:%d, r:%d, b:%d", static_cast<int>(rcLine_.left),
              static_cast<int>(rcLine_.top), static_cast<int>(rcLine_.right),
              static_cast<int>(rcLine_.bottom));
    Trace(FN_CalcTrackRect, sz);
}

void COLVLB_TRACKER::Track(const NMHEADERA* lpnmh) {
    // Erases the line at its old place while rcLine_ still holds it; BeginTrack then overwrites
    // the rectangle and draws the new one.
    InvertLine();
    BeginTrack(lpnmh);
}

void COLVLB_TRACKER::EndTrack() {
    // Needs a line on the screen: without a preceding BeginTrack this inversion would draw one
    // instead of erasing it.
    InvertLine();
    rcLine_.left = rcLine_.right = 0;
}

// Drawing the line a second time takes it away again.
void COLVLB_TRACKER::InvertLine() {
    // The rectangle's left and right are equal, so the width of one pixel is given here.
    if (hdcList_)
        PatBlt(hdcList_, rcLine_.left, rcLine_.top, 1, UTLRectHeight(&rcLine_), DSTINVERT);
}
