// The virtual list box: classes, paging, scrolling, selection across pages, keys, mouse and drag.
#include "VLBMAIN.h"

#include <windowsx.h>

#include <cstdlib>
#include <cstring>

#include "ABINTL.h"
#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "DLGTABS.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

namespace {

// Shows a list that belongs to its owner while holding just one page of items in an ordinary child
// list box. VLBWndProc serves the control and VLBSuperclassLBProc the page list, and both work on
// one VLBSTATE kept in the control's window bytes. Paging asks the owner for neighbouring items,
// swaps rows in the child, then puts back caret, thumb and marks. The selection is recorded in
// VLBSTATE, so it outlasts rows that leave the page. VLBInitialize has to register the classes
// before a control is created, and VLB_INITIALIZE then loads the first page.
constexpr UINT kMsgRegistrationFailed = 17911;
constexpr DWORD kPageListStyleMask = 0xFF4B7DDD;
// Slots added to the selection table each time it is full, so its capacity runs 0, 100, 200 and so
// on.
constexpr ULONG kSelGrowth = 100;
// Stands for a missing caret row while ScrollVLBPage counts rows. It lies far below zero so that
// adding one per line moved still leaves it outside the page.
constexpr int kNoCaret = -10000;

UtlEdgePens vlbPens;
// The system list box's own procedure, stored by RegisterClasses. CallList passes to it the
// messages that the page list's procedure does not keep for itself.
WNDPROC lpfnListBoxProc = nullptr;
bool fListClassRegistered = false;
bool fControlClassRegistered = false;

VLBSTATE* State(HWND hwnd) {
    auto* lpState = reinterpret_cast<VLBSTATE*>(GetWindowLongPtrA(hwnd, 0));
    // Null covers both ends of a window's life: the extra bytes are zero until WM_NCCREATE stores
    // the pointer, and HandleVLBNcDestroy leaves -1 there so that a late message cannot reach the
    // freed state.
    return lpState == reinterpret_cast<VLBSTATE*>(-1) ? nullptr : lpState;
}

bool IsMulti(const VLBSTATE* s) {
    return (s->wFlags & kVlbMultipleSel) != 0;
}

bool IsExtended(const VLBSTATE* s) {
    return (s->wFlags & kVlbExtendedSel) != 0;
}

// ---- The owner ----------------------------------------------------------------------------

LRESULT SendOwner(VLBSTATE* s, UINT uMsg, LPARAM lParam) {
    return SendMessageA(s->hwndParent, uMsg, reinterpret_cast<WPARAM>(s->hwnd), lParam);
}

LPARAM RequestParam(VLBSTATE* s) {
    // The single record in the state is reused for every request, so an answer has to be read
    // before anything else is sent to the owner.
    return reinterpret_cast<LPARAM>(&s->vlbr);
}

// Asks a question of the record; the status is preset so that an owner that ignores the
// message never reads as one that answered.
bool Ask(VLBSTATE* s, UINT uMsg, LONG lData, LONG nIndex, LONG* plAnswer) {
    s->vlbr.nCtlId = s->nId;
    s->vlbr.nStatus = -1;
    s->vlbr.lData = lData;
    s->vlbr.nIndex = nIndex;
    s->vlbr.lpszText = nullptr;
    SendOwner(s, uMsg, RequestParam(s));
    // On any status but 0 the caller's variable is left untouched, so callers must test the result
    // before they use the answer.
    if (s->vlbr.nStatus != 0) return false;
    if (plAnswer) *plAnswer = s->vlbr.lData;
    return true;
}

// Sent before a page is rebuilt. The owner may drop its items except the one that seeds the new
// page, because the neighbour questions that follow start from that item.
void NotifyFreeAllExcept(VLBSTATE* s, LONG lKept) {
    s->vlbr.nCtlId = s->nId;
    s->vlbr.lData = lKept;
    SendOwner(s, VLBN_FREEALLEXCEPT, RequestParam(s));
}

void QueryRange(VLBSTATE* s) {
    s->vlbr.nCtlId = s->nId;
    s->vlbr.nStatus = -1;
    s->vlbr.nIndex = 0;
    s->vlbr.lpszText = nullptr;
    SendOwner(s, VLBQ_RANGE, RequestParam(s));
    // Both the status and a count of zero or more are needed for a known range. Otherwise lRange
    // becomes -1, which is distinct from the -2 that stands until the first query.
    if (s->vlbr.nStatus == 0 && s->vlbr.nIndex >= 0) {
        s->lRange = s->vlbr.nIndex;
    } else {
        s->lRange = -1;
        s->wFlags |= kVlbDataMode;
    }
}

bool RangeKnown(const VLBSTATE* s) {
    return s->lRange >= 0;
}

// ---- The page -------------------------------------------------------------------------------

LONG PageData(VLBSTATE* s, int i) {
    // The page list is made without LBS_HASSTRINGS, so the value given to LB_ADDSTRING is itself
    // the item data. A row outside the page yields LB_ERR, which is -1, the same value used for no
    // item.
    return static_cast<LONG>(SendMessageA(s->hwndList, LB_GETITEMDATA, i, 0));
}

// Searches the page alone, so -1 means that the item is not on the page; it may still be in the
// owner's list.
int FindVLBData(VLBSTATE* s, LONG lData) {
    for (int i = 0; i < s->nCount; ++i)
        if (PageData(s, i) == lData) return i;
    return -1;
}

void AppendPageItem(VLBSTATE* s, LONG lData) {
    SendMessageA(s->hwndList, LB_ADDSTRING, 0, lData);
    // nCount mirrors the child's own count and is used for row arithmetic everywhere, so rows have
    // to be added and removed through these helpers.
    ++s->nCount;
}

void InsertTopPageItem(VLBSTATE* s, LONG lData) {
    SendMessageA(s->hwndList, LB_INSERTSTRING, 0, lData);
    ++s->nCount;
}

// Takes an item off the page and tells the owner, which frees it unless it is locked.
void DeletePageItem(VLBSTATE* s, int i) {
    // The value must be read first, since the row is gone by the time the owner is told about it.
    const LONG lData = PageData(s, i);
    SendMessageA(s->hwndList, LB_DELETESTRING, i, 0);
    --s->nCount;
    SendOwner(s, VLBN_FREEITEM, lData);
}

void EmptyPage(VLBSTATE* s) {
    // No VLBN_FREEITEM goes out for the rows dropped here. Callers tell the owner beforehand with
    // VLBN_FREEALLEXCEPT or VLBN_FREEALL.
    SendMessageA(s->hwndList, LB_RESETCONTENT, 0, 0);
    s->nCount = 0;
}

void RedrawVLBOff(VLBSTATE* s) {
    // nRedraw starts at 1 and calls nest. Two calls take it 1, 0, -1 and only the first turns
    // drawing off; two RedrawVLBOn calls take it back and only the second turns drawing on. Each
    // Off therefore needs its matching On.
    if (s->nRedraw-- == 1) SendMessageA(s->hwndList, WM_SETREDRAW, FALSE, 0);
}

void RedrawVLBOn(VLBSTATE* s) {
    if (s->nRedraw++ == 0) {
        SendMessageA(s->hwndList, WM_SETREDRAW, TRUE, 0);
        // Changes made while drawing was off left nothing invalid, so the control is invalidated
        // once when the outermost pair closes.
        InvalidateRect(s->hwnd, nullptr, FALSE);
    }
}

// ---- Selection table ------------------------------------------------------------------------

VLBSELITEM* FindVLBMultiSelItem(VLBSTATE* s, LONG lData) {
    // Scans the whole capacity and not the first cSelItems slots, because freed entries leave
    // holes between used ones.
    for (ULONG i = 0; i < s->cSelCapacity; ++i)
        if (s->lpSelItems[i].fInUse && s->lpSelItems[i].lData == lData) return &s->lpSelItems[i];
    return nullptr;
}

bool GrowSelTable(VLBSTATE* s) {
    // Growing moves the table, so a VLBSELITEM pointer obtained earlier does not survive a call
    // that may add an entry. If the allocation fails, the old table and its capacity stay as they
    // were.
    const ULONG cNew = s->cSelCapacity + kSelGrowth;
    auto* lpNew = static_cast<VLBSELITEM*>(UTLMemAlloc(cNew * sizeof(VLBSELITEM), 1));
    if (!lpNew) return ErrTightMemoryError(TME_ALLOCATION), false;
    if (s->lpSelItems) {
        std::memcpy(lpNew, s->lpSelItems, s->cSelCapacity * sizeof(VLBSELITEM));
        UTLMemFree(s->lpSelItems);
    }
    // Only the slot number is written here; the new slots must otherwise come cleared from
    // UTLMemAlloc, since fInUse tells free slots from used ones.
    for (ULONG i = s->cSelCapacity; i < cNew; ++i) lpNew[i].nIndex = static_cast<LONG>(i);
    s->lpSelItems = lpNew;
    s->cSelCapacity = cNew;
    return true;
}

VLBSELITEM* AssignVLBMultiSelItem(VLBSTATE* s, LONG lData) {
    // -1 is the mark for no item throughout, so it can't be stored as a selected one.
    if (lData == -1) return UTLAssertFail(__FILE__, __LINE__), nullptr;
    // An item already in the table is returned as it is, which keeps it to one entry and one lock
    // however often it is assigned.
    if (VLBSELITEM* lpItem = FindVLBMultiSelItem(s, lData)) return lpItem;
    // Past this test a free slot exists as long as cSelItems matches the slots in use; the
    // assertion after the loop catches a count that has drifted.
    if (s->cSelItems >= s->cSelCapacity && !GrowSelTable(s)) return nullptr;
    for (ULONG i = 0; i < s->cSelCapacity; ++i) {
        VLBSELITEM& item = s->lpSelItems[i];
        if (item.fInUse) continue;
        item.fInUse = 1;
        item.fEnabled = 1;
        item.lData = lData;
        // The lock tells the owner to keep the item although its row may leave the page.
        // FreeVLBMultiSelItem sends the matching unlock.
        SendOwner(s, VLBN_LOCKITEM, lData);
        ++s->cSelItems;
        return &item;
    }
    return UTLAssertFail(__FILE__, __LINE__), nullptr;
}

void FreeVLBMultiSelItem(VLBSTATE* s, VLBSELITEM* lpItem) {
    // The unlock has to go out before lData is cleared. The slot then stays in the table for
    // reuse, so pointers to other entries remain good.
    SendOwner(s, VLBN_UNLOCKITEM, lpItem->lData);
    lpItem->fInUse = 0;
    lpItem->fEnabled = 0;
    lpItem->lData = 0;
    --s->cSelItems;
}

void SetSingleSelItem(VLBSTATE* s, LONG lData) {
    if (IsMulti(s)) return (void)UTLAssertFail(__FILE__, __LINE__);
    // Setting the same item again is a no-op, so the owner sees one lock per selected item and one
    // unlock when the selection moves on.
    if (lData == s->lSingleSel) return;
    if (s->lSingleSel != -1) SendOwner(s, VLBN_UNLOCKITEM, s->lSingleSel);
    s->lSingleSel = lData;
    if (lData != -1) SendOwner(s, VLBN_LOCKITEM, lData);
}

void ResetVLBSelectionData(VLBSTATE* s) {
    if (!IsMulti(s)) return SetSingleSelItem(s, -1);
    // The table is dropped without unlocking its entries. That fits callers whose owner has just
    // freed everything or whose entries were already released; while locks are held,
    // ReleaseVLBSelection is the one to call.
    if (s->lpSelItems) UTLMemFree(s->lpSelItems);
    s->lpSelItems = nullptr;
    s->cSelItems = 0;
    s->cSelCapacity = 0;
}

LONG GetVLBSelCount(VLBSTATE* s, bool fAll) {
    if (!IsMulti(s)) return s->lSingleSel != -1 ? 1 : 0;
    LONG c = 0;
    // Disabled entries count only when fAll is set. Drag and click code asks without it, so a
    // table with nothing but disabled items reads as an empty selection.
    for (ULONG i = 0; i < s->cSelCapacity; ++i)
        if (s->lpSelItems[i].fInUse && (fAll || s->lpSelItems[i].fEnabled)) ++c;
    return c;
}

bool TestSelectedVLBItem(VLBSTATE* s, LONG lData) {
    return IsMulti(s) ? FindVLBMultiSelItem(s, lData) != nullptr : lData == s->lSingleSel;
}

bool RowMarked(VLBSTATE* s, int i) {
    return SendMessageA(s->hwndList, LB_GETSEL, i, 0) > 0;
}

void MarkRow(VLBSTATE* s, int i, bool fMark) {
    SendMessageA(s->hwndList, LB_SETSEL, fMark, i);
}

// ---- Caret and focus ------------------------------------------------------------------------

bool SetVLBItemFocus(VLBSTATE* s, int i, bool fSelect) {
    // LB_SETCURSEL answers LB_ERR when asked to clear with -1, so that case is counted as success.
    // lSingleSel is not changed here; SetVLBSelectedItems takes the new row over afterwards.
    if (!IsMulti(s)) return SendMessageA(s->hwndList, LB_SETCURSEL, i, 0) != LB_ERR || i == -1;
    if (SendMessageA(s->hwndList, LB_SETCARETINDEX, i, FALSE) == LB_ERR) return false;
    const LONG lData = PageData(s, i);
    // With fSelect the item joins the table, otherwise it is just looked up. Either way a selected
    // item gets its row marked, so moving the caret does not lose a mark.
    const VLBSELITEM* lpItem =
        fSelect ? AssignVLBMultiSelItem(s, lData) : FindVLBMultiSelItem(s, lData);
    if (lpItem) MarkRow(s, i, true);
    return true;
}

// The caret's page row and item data; false when no row of the page has it.
bool GetVLBFocusInfo(VLBSTATE* s, int* pi, LONG* plData) {
    int i = -1;
    // Multiple selection trusts the child's caret. Single selection looks for the recorded item
    // among the rows, so it reports no caret once that item has scrolled off the page.
    if (IsMulti(s)) {
        i = static_cast<int>(SendMessageA(s->hwndList, LB_GETCARETINDEX, 0, 0));
    } else if (s->lSingleSel != -1) {
        i = FindVLBData(s, s->lSingleSel);
    }
    if (i < 0 || i >= s->nCount) {
        if (pi) *pi = -1;
        if (plData) *plData = -1;
        return false;
    }
    if (pi) *pi = i;
    if (plData) *plData = PageData(s, i);
    return true;
}

void SetVLBFocusToVLB(VLBSTATE* s) {
    // Parks the keyboard focus on the outer window while the caret has no row on the page. The
    // flag is set even without focus, so HandleVLBSetFocus knows later where the focus belongs.
    s->wFlags |= kVlbFocusParked;
    if (s->wFlags & kVlbHasFocus) SetFocus(s->hwnd);
}

void SetVLBFocusToLB(VLBSTATE* s) {
    s->wFlags &= ~kVlbFocusParked;
    // The focus moves only if the control already has it, so paging done by the program does not
    // steal it from another window.
    if (s->wFlags & kVlbHasFocus) SetFocus(s->hwndList);
}

void ClearVLBCaret(VLBSTATE* s) {
    // Multiple selection keeps its caret, as LB_SETCURSEL applies to single-selection list boxes.
    if (!IsMulti(s)) SendMessageA(s->hwndList, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void CaretTo(VLBSTATE* s, int i) {
    SetVLBItemFocus(s, i, false);
    SetVLBFocusToLB(s);
}

// Brings the page list's marks and the selection table into step after the page or the
// marks changed: the user's changes are taken over, the program's are undone.
void SetVLBSelectedItems(VLBSTATE* s, bool fUser) {
    if (!IsMulti(s)) {
        const int i = static_cast<int>(SendMessageA(s->hwndList, LB_GETCURSEL, 0, 0));
        // After paging the child may have no current row. lSingleSel is then left alone, which is
        // how a single selection survives while it is off the page.
        if (s->nCount > 0 && i >= 0) SetSingleSelItem(s, PageData(s, i));
        return;
    }
    const LRESULT iCaret = SendMessageA(s->hwndList, LB_GETCARETINDEX, 0, 0);
    for (int i = 0; i < s->nCount; ++i) {
        const LONG lData = PageData(s, i);
        VLBSELITEM* lpItem = FindVLBMultiSelItem(s, lData);
        const bool fMarked = RowMarked(s, i);
        if (fMarked && !lpItem) {
            // A row the table could not take, for want of memory, loses its mark again so that the
            // page does not show a selection that is not recorded.
            if (!AssignVLBMultiSelItem(s, lData)) MarkRow(s, i, false);
        } else if (!fMarked && lpItem) {
            // Only a user's change to an enabled item may drop an entry. A disabled item the user
            // tried to clear is marked again, as are selected items whose rows were just brought
            // in.
            if (fUser && lpItem->fEnabled) {
                FreeVLBMultiSelItem(s, lpItem);
            } else {
                // While this is set, WM_DRAWITEM is passed on without its focus bits, so marking
                // rows here does not make the owner draw focus on them.
                s->fInternalSel = 1;
                MarkRow(s, i, true);
                s->fInternalSel = 0;
            }
        }
    }
    // Puts the caret back on the row it had before the loop, in case marking rows moved it.
    if (iCaret >= 0 && iCaret < s->nCount)
        SendMessageA(s->hwndList, LB_SETCARETINDEX, iCaret, FALSE);
}

// Marks rows in the child only; the entries in the table follow when SetVLBSelectedItems runs
// afterwards.
void SelectVLBRange(VLBSTATE* s, int iFirst, int iLast) {
    for (int i = iFirst; i <= iLast && i < s->nCount; ++i)
        if (!RowMarked(s, i)) MarkRow(s, i, true);
}

bool DeselectAll(VLBSTATE* s) {
    if (!IsMulti(s)) return UTLAssertFail(__FILE__, __LINE__), false;
    for (int i = 0; i < s->nCount; ++i) {
        const LRESULT lData = SendMessageA(s->hwndList, LB_GETITEMDATA, i, 0);
        if (lData == LB_ERR) return UTLAssertFail(__FILE__, __LINE__), false;
        VLBSELITEM* lpItem = FindVLBMultiSelItem(s, static_cast<LONG>(lData));
        // Disabled entries keep both their mark and their place in the table, so the selection
        // need not be empty after this succeeds.
        if (!lpItem || !lpItem->fEnabled) continue;
        // An enabled entry on the page must show as marked. If it does not, table and child have
        // come apart and the work stops with an assertion.
        if (!RowMarked(s, i)) return UTLAssertFail(__FILE__, __LINE__), false;
        MarkRow(s, i, false);
        FreeVLBMultiSelItem(s, lpItem);
    }
    // The first pass reached rows of the page only; this one releases the enabled items that lie
    // on other pages.
    for (ULONG i = 0; i < s->cSelCapacity; ++i)
        if (s->lpSelItems[i].fInUse && s->lpSelItems[i].fEnabled)
            FreeVLBMultiSelItem(s, &s->lpSelItems[i]);
    return true;
}

// ---- Scroll bars ----------------------------------------------------------------------------

// Shows or enables the bar only when its state changes: every change reframes the page list.
void ShowOrEnableBar(VLBSTATE* s, int nBar, bool fOn) {
    // With LBS_DISABLENOSCROLL the bar stays in view and is greyed when not needed; without it the
    // bar is shown and hidden.
    if (s->dwStyle & LBS_DISABLENOSCROLL) {
        SCROLLBARINFO sbi = {};
        sbi.cbSize = sizeof sbi;
        const bool fEnabled =
            GetScrollBarInfo(s->hwndList, nBar == SB_VERT ? OBJID_VSCROLL : OBJID_HSCROLL, &sbi) &&
            !(sbi.rgstate[0] & STATE_SYSTEM_UNAVAILABLE);
        if (fEnabled != fOn)
            EnableScrollBar(s->hwndList, nBar, fOn ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
        return;
    }
    const LONG lStyleBit = nBar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
    const bool fShown = (GetWindowLongA(s->hwndList, GWL_STYLE) & lStyleBit) != 0;
    if (fShown != fOn) ShowScrollBar(s->hwndList, nBar, fOn);
}

void SetThumb(VLBSTATE* s, int nPos) {
    // Setting the thumb only on a change avoids repainting the bar on each line scrolled.
    if (GetScrollPos(s->hwndList, SB_VERT) != nPos) SetScrollPos(s->hwndList, SB_VERT, nPos, TRUE);
}

void UpdateVLBWindow(VLBSTATE* s) {
    // With an unknown range no position can be worked out, so the thumb rests in the middle and
    // leaves room to drag either way.
    if (s->lRange == -1) {
        ShowOrEnableBar(s, SB_VERT, true);
        SetThumb(s, 50);
        return;
    }
    // When the whole list fits on the page there is nothing to scroll.
    if (s->lRange <= s->nLines) return ShowOrEnableBar(s, SB_VERT, false);
    ShowOrEnableBar(s, SB_VERT, true);
    int nPos;
    // The thumb is a percentage. For 100 items and 10 lines, a top position of 90 or more gives
    // 100, and 45 gives 45 * 100 / 91 = 49. The two ends are set apart so that 0 and 100 mean the
    // true ends.
    if (s->lTopPos >= s->lRange - s->nLines)
        nPos = 100;
    else if (s->lTopPos <= 0)
        nPos = 0;
    else
        nPos = static_cast<int>(s->lTopPos * 100 / (s->lRange - s->nLines + 1));
    SetThumb(s, nPos);
}

void CountVLBLines(VLBSTATE* s);
int FindVLBPage(VLBSTATE* s, LONG lData, bool fNewTop);
void FirstVLBPage(VLBSTATE* s);

void ValidateHScroll(VLBSTATE* s, bool fScrollLeft, int nExtent) {
    // A negative extent asks the child for the one in force.
    if (nExtent < 0)
        nExtent = static_cast<int>(SendMessageA(s->hwndList, LB_GETHORIZONTALEXTENT, 0, 0));
    RECT rcItem = {}, rcClient;
    SendMessageA(s->hwndList, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rcItem));
    GetClientRect(s->hwndList, &rcClient);
    // A first row whose left edge is not 0 means the page is scrolled sideways, so the bar has to
    // stay even if the extent would now fit.
    const bool fNeeded = rcItem.left != 0 || nExtent > rcClient.right;
    if (fNeeded) {
        if (s->dwStyle & LBS_DISABLENOSCROLL) {
            EnableScrollBar(s->hwndList, SB_HORZ, ESB_ENABLE_BOTH);
        } else if (!s->fHScroll) {
            s->fHScroll = 1;
            ShowScrollBar(s->hwndList, SB_HORZ, TRUE);
            // The bar takes height from the client area, so the lines per page are counted again
            // here, and again when it goes away.
            CountVLBLines(s);
        }
        if (fScrollLeft) SendMessageA(s->hwndList, WM_HSCROLL, MAKEWPARAM(SB_LEFT, 0), 0);
    } else if (s->dwStyle & LBS_DISABLENOSCROLL) {
        EnableScrollBar(s->hwndList, SB_HORZ, ESB_DISABLE_BOTH);
    } else if (s->fHScroll) {
        s->fHScroll = 0;
        ShowScrollBar(s->hwndList, SB_HORZ, FALSE);
        CountVLBLines(s);
    }
}

void ResetHScroll(VLBSTATE* s, int nPos) {
    // LB position and thumb are moved together: the message travels through the page list's
    // procedure, which relays it to the control, so the header window follows too.
    SetScrollPos(s->hwndList, SB_HORZ, nPos, TRUE);
    SendMessageA(s->hwndList, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, nPos), 0);
}

// ---- Paging ---------------------------------------------------------------------------------

void FirstVLBPage(VLBSTATE* s) {
    LONG lFirst;
    if (!Ask(s, VLBQ_FIRST, 0, 0, &lFirst)) return;
    // The page already starts with the first item, so nothing is reloaded. During sizing the
    // reload goes ahead, because the same first item may now need more rows below it.
    if (s->nCount > 0 && PageData(s, 0) == lFirst && !(s->wFlags & kVlbInSize)) return;
    // Parks the focus before the rows go; CaretTo brings it back if a selected item turns up on
    // the new page.
    SetVLBFocusToVLB(s);
    RedrawVLBOff(s);
    NotifyFreeAllExcept(s, lFirst);
    EmptyPage(s);
    AppendPageItem(s, lFirst);
    if (TestSelectedVLBItem(s, lFirst)) CaretTo(s, 0);
    s->lTopPos = RangeKnown(s) ? 0 : lFirst;
    LONG lNext;
    // Extends from the last row until the page is full or the owner has no next item, so a short
    // list leaves a short page.
    while (s->nCount < s->nLines && Ask(s, VLBQ_NEXT, PageData(s, s->nCount - 1), -1, &lNext)) {
        AppendPageItem(s, lNext);
        if (TestSelectedVLBItem(s, lNext)) CaretTo(s, s->nCount - 1);
    }
    UpdateVLBWindow(s);
    RedrawVLBOn(s);
}

void LastVLBPage(VLBSTATE* s) {
    LONG lLast;
    if (!Ask(s, VLBQ_LAST, 0, 0, &lLast)) return;
    SetVLBFocusToVLB(s);
    RedrawVLBOff(s);
    NotifyFreeAllExcept(s, lLast);
    EmptyPage(s);
    AppendPageItem(s, lLast);
    // Starts at the full range and drops by one for each item put above.
    s->lTopPos = RangeKnown(s) ? s->lRange : lLast;
    // The caret goes to the selected item added last, whose row moves down as rows come in.
    int iCaret = TestSelectedVLBItem(s, lLast) ? 0 : -1;
    LONG lPrev;
    while (s->nCount < s->nLines && Ask(s, VLBQ_PREV, PageData(s, 0), -1, &lPrev)) {
        InsertTopPageItem(s, lPrev);
        if (RangeKnown(s)) --s->lTopPos;
        // An item inserted on top pushes the tracked row down by one, while a selected newcomer
        // takes over at row 0.
        iCaret = TestSelectedVLBItem(s, lPrev) ? 0 : iCaret < 0 ? -1 : iCaret + 1;
    }
    // Counting down from the range ends one too high: with 100 items and 10 lines nine insertions
    // leave 91, and this brings it to 90, the position of the row now on top.
    if (RangeKnown(s) && s->lTopPos > s->lRange - s->nCount) s->lTopPos = s->lRange - s->nCount;
    if (iCaret >= 0) CaretTo(s, iCaret);
    UpdateVLBWindow(s);
    RedrawVLBOn(s);
}

int FindVLBPage(VLBSTATE* s, LONG lData, bool fNewTop) {
    LONG lFound;
    // The owner is asked before anything is changed, so a failed search returns -1 with the old
    // page in place.
    if (!Ask(s, VLBQ_FINDITEM, lData, lData, &lFound)) return -1;
    SetVLBFocusToVLB(s);
    RedrawVLBOff(s);
    NotifyFreeAllExcept(s, lFound);
    EmptyPage(s);
    AppendPageItem(s, lFound);
    // The start value must stay negative after one increment for each row inserted above, so that
    // a page with no selected item gets no caret.
    int iTracker = TestSelectedVLBItem(s, lFound) ? 0 : -1000;
    // The owner names an item but not its position, so a new top is guessed as the middle of the
    // range. Of 100 items that is 50, and two rows fetched above make it 48. Without fNewTop the
    // old position is kept.
    if (fNewTop) s->lTopPos = RangeKnown(s) ? s->lRange / 2 : lFound;
    LONG lNext;
    while (s->nCount < s->nLines && Ask(s, VLBQ_NEXT, PageData(s, s->nCount - 1), -1, &lNext)) {
        AppendPageItem(s, lNext);
        if (TestSelectedVLBItem(s, lNext)) iTracker = s->nCount - 1;
    }
    LONG lPrev;
    // Near the end of the list too few items follow to fill the page, so the rest come from above
    // and the item asked for is no longer the top row.
    while (s->nCount < s->nLines && Ask(s, VLBQ_PREV, PageData(s, 0), -1, &lPrev)) {
        InsertTopPageItem(s, lPrev);
        if (RangeKnown(s)) --s->lTopPos;
        iTracker = TestSelectedVLBItem(s, lPrev) ? 0 : iTracker + 1;
    }
    if (iTracker >= 0) CaretTo(s, iTracker);
    UpdateVLBWindow(s);
    RedrawVLBOn(s);
    ResetHScroll(s, 0);
    return 0;
}

int FindVLBPos(VLBSTATE* s, LONG nPercent) {
    LONG lFound;
    if (!Ask(s, VLBQ_FINDPOS, nPercent, nPercent, &lFound)) return -1;
    SetVLBFocusToVLB(s);
    RedrawVLBOff(s);
    NotifyFreeAllExcept(s, lFound);
    EmptyPage(s);
    AppendPageItem(s, lFound);
    // The inverse of the thumb formula: for 100 items and 10 lines, 50 percent gives 50 * 91 / 100
    // = 45.
    s->lTopPos = s->lRange == -1 ? lFound : nPercent * (s->lRange - s->nLines + 1) / 100;
    LONG lNext;
    while (s->nCount < s->nLines && Ask(s, VLBQ_NEXT, PageData(s, s->nCount - 1), -1, &lNext))
        AppendPageItem(s, lNext);
    // The loop above adds items downwards only. Loading again from the top row fills a page cut
    // short by the end of the list, adjusts lTopPos for rows added above and finds the caret.
    FindVLBPage(s, PageData(s, 0), false);
    UpdateVLBWindow(s);
    RedrawVLBOn(s);
    ResetHScroll(s, 0);
    return 0;
}

RECT PageItemRect(VLBSTATE* s, int i) {
    RECT rc = {};
    SendMessageA(s->hwndList, LB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rc));
    return rc;
}

int ScrollVLBDownLine(VLBSTATE* s) {
    LONG lNext;
    // The next item is fetched before any row is touched, so at the end of the list the page stays
    // as it is.
    if (s->nCount == 0 || !Ask(s, VLBQ_NEXT, PageData(s, s->nCount - 1), -1, &lNext)) return -1;
    int iCaret;
    const bool fCaret = GetVLBFocusInfo(s, &iCaret, nullptr);
    ClearVLBCaret(s);
    // The row with the caret is about to leave the page, so the outer window holds the focus
    // meanwhile.
    if (fCaret && iCaret == 0) SetVLBFocusToVLB(s);
    DeletePageItem(s, 0);
    AppendPageItem(s, lNext);
    ++s->lTopPos;
    UpdateVLBWindow(s);
    // The row changes have marked the child for painting. Clearing that, moving the pixels up by
    // one row and invalidating the last row leaves just the new item to draw.
    ValidateRect(s->hwndList, nullptr);
    ScrollWindow(s->hwndList, 0, -s->cyItem, nullptr, nullptr);
    const RECT rcLast = PageItemRect(s, s->nCount - 1);
    InvalidateRect(s->hwndList, &rcLast, TRUE);
    UpdateWindow(s->hwndList);
    // A selected item coming in takes the caret. Otherwise the caret stays on its item, whose row
    // number has dropped by one.
    if (TestSelectedVLBItem(s, lNext))
        CaretTo(s, s->nCount - 1);
    else if (fCaret && iCaret > 0)
        CaretTo(s, iCaret - 1);
    return 0;
}

int ScrollVLBUpLine(VLBSTATE* s) {
    LONG lPrev;
    if (s->nCount == 0 || !Ask(s, VLBQ_PREV, PageData(s, 0), -1, &lPrev)) return -1;
    int iCaret;
    const bool fCaret = GetVLBFocusInfo(s, &iCaret, nullptr);
    // The bottom row of a full page is the one pushed out when a line comes in on top.
    const bool fCaretLeaves = fCaret && iCaret == s->nLines - 1;
    ClearVLBCaret(s);
    if (fCaretLeaves) SetVLBFocusToVLB(s);
    // A page that is not yet full keeps its last row and grows by one.
    if (s->nCount >= s->nLines) DeletePageItem(s, s->nCount - 1);
    InsertTopPageItem(s, lPrev);
    --s->lTopPos;
    UpdateVLBWindow(s);
    ValidateRect(s->hwndList, nullptr);
    RECT rcClient;
    GetClientRect(s->hwndList, &rcClient);
    const RECT rcLast = PageItemRect(s, s->nCount - 1);
    RECT rcScroll = rcClient;
    // The scrolled area stops above the last row when a horizontal bar is shown or the rows do not
    // end at the client edge, so that the last row is not pushed into the strip below it.
    if (s->fHScroll || rcLast.bottom != rcClient.bottom) rcScroll.bottom = rcLast.top;
    ScrollWindow(s->hwndList, 0, s->cyItem, &rcScroll, &rcScroll);
    for (int i = 0; i < (IsMulti(s) ? 2 : 1) && i < s->nCount; ++i) {
        const RECT rc = PageItemRect(s, i);
        InvalidateRect(s->hwndList, &rc, TRUE);
    }
    UpdateWindow(s->hwndList);
    if (TestSelectedVLBItem(s, lPrev))
        CaretTo(s, 0);
    else if (fCaret && !fCaretLeaves)
        CaretTo(s, iCaret + 1);
    return 0;
}

// Moves by n + lines per page items; answers -1 when the list ends at once, with nothing changed.
int ScrollVLBPage(VLBSTATE* s, int n, bool fDown) {
    const UINT uQuery = fDown ? VLBQ_NEXT : VLBQ_PREV;
    // Evaluated anew for each step: moving down continues from the present last row, moving up
    // from the present first row.
    auto from = [s, fDown] { return PageData(s, fDown ? s->nCount - 1 : 0); };
    LONG lNew;
    // The first item is fetched ahead of the loop, so the loop asks again only from its second
    // step on.
    if (s->nCount == 0 || !Ask(s, uQuery, from(), -1, &lNew)) return -1;
    int iTracker;
    if (!GetVLBFocusInfo(s, &iTracker, nullptr)) iTracker = kNoCaret;
    ClearVLBCaret(s);
    SetVLBFocusToVLB(s);
    RedrawVLBOff(s);
    // n is an offset to a full page: 0 moves a whole page, and 4 minus the line count moves four
    // lines.
    const int cMoves = n + s->nLines;
    for (int i = 0; i < cMoves; ++i) {
        if (i > 0 && !Ask(s, uQuery, from(), -1, &lNew)) break;
        if (fDown) {
            // Going down, the top row is dropped before the new one is added; going up, the
            // overflow is dropped from the bottom after the insertion. Either way the page does
            // not outgrow nLines.
            if (s->nCount >= s->nLines) DeletePageItem(s, 0);
            AppendPageItem(s, lNew);
            ++s->lTopPos;
            iTracker = TestSelectedVLBItem(s, lNew) ? s->nLines - 1 : iTracker - 1;
        } else {
            InsertTopPageItem(s, lNew);
            if (s->nCount > s->nLines) DeletePageItem(s, s->nLines);
            --s->lTopPos;
            iTracker = TestSelectedVLBItem(s, lNew) ? 0 : iTracker + 1;
        }
    }
    // The tracked item may have been carried off the page. The caret is then cleared and the focus
    // stays parked instead of landing on an unrelated row.
    if (iTracker >= 0 && iTracker < s->nLines && iTracker < s->nCount) {
        CaretTo(s, iTracker);
    } else {
        ClearVLBCaret(s);
        SetVLBFocusToVLB(s);
    }
    UpdateVLBWindow(s);
    RedrawVLBOn(s);
    return 0;
}

int ScrollVLBDownPage(VLBSTATE* s, int n) {
    return ScrollVLBPage(s, n, true);
}

int ScrollVLBUpPage(VLBSTATE* s, int n) {
    return ScrollVLBPage(s, n, false);
}

// ---- Lines and size -------------------------------------------------------------------------

void CountVLBLines(VLBSTATE* s) {
    RECT rc;
    GetClientRect(s->hwndList, &rc);
    s->nLines = s->cyItem > 0 ? rc.bottom / s->cyItem : 0;
    // -2 means that the owner has not been asked for its range yet, so the lines are counted but
    // no page is loaded.
    if (s->lRange == -2) return;
    if (s->nCount > s->nLines) {
        RedrawVLBOff(s);
        while (s->nCount > s->nLines) DeletePageItem(s, s->nCount - 1);
        UpdateVLBWindow(s);
        RedrawVLBOn(s);
    } else if (s->nCount < s->nLines) {
        // A page that became too short is refilled from its present top item if the range is known
        // to exceed the page. If the list fits, or its range is unknown at -1, loading starts from
        // the first item.
        if (s->nCount > 0 && s->nLines < s->lRange)
            FindVLBPage(s, PageData(s, 0), false);
        else
            FirstVLBPage(s);
    }
}

void PlaceFriend(VLBSTATE* s, const RECT& rcInset, int xScroll) {
    if (!s->vlbFriend.hwndFriend) return;
    // The header moves left with the sideways scroll while its right edge stays put. With dxFriend
    // 20, a scroll of 50 and an inset from 2 to 202, x is -28 and the width is 230.
    const int x = rcInset.left + s->vlbFriend.dxFriend - xScroll;
    SetWindowPos(s->vlbFriend.hwndFriend, nullptr, x, rcInset.top, rcInset.right - x,
                 s->vlbFriend.cyFriend, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
}

void HandleVLBSize(VLBSTATE* s, int cyGiven) {
    // A height from the owner's WM_MEASUREITEM answer wins; other callers pass 0 and have the
    // height read from the child.
    if (cyGiven > 0) {
        s->cyItem = cyGiven;
    } else if (s->dwStyle & LBS_OWNERDRAWFIXED) {
        s->cyItem = static_cast<LONG>(SendMessageA(s->hwndList, LB_GETITEMHEIGHT, 0, 0));
    } else {
        HDC hdc = GetDC(s->hwndList);
        const HGDIOBJ hOld = SelectObject(hdc, s->hFont);
        TEXTMETRICA tm;
        GetTextMetricsA(hdc, &tm);
        SelectObject(hdc, hOld);
        ReleaseDC(s->hwndList, hdc);
        s->cyItem = tm.tmHeight;
    }
    // The height is used as a divisor below and in CountVLBLines, so it must not be zero.
    if (s->cyItem <= 0) s->cyItem = 1;
    RECT rc;
    GetClientRect(s->hwnd, &rc);
    InflateRect(&rc, -2, -2);
    const int cyUsable = rc.bottom - rc.top - s->vlbFriend.cyFriend;
    // Cuts the window to whole rows. With 200 usable pixels and rows of 16 the remainder is 8, so
    // the window loses 8 pixels and shows 12 full rows.
    if (!(s->dwStyle & LBS_NOINTEGRALHEIGHT) && cyUsable > 0 && cyUsable % s->cyItem) {
        RECT rcWindow;
        GetWindowRect(s->hwnd, &rcWindow);
        SetWindowPos(s->hwnd, nullptr, 0, 0, rcWindow.right - rcWindow.left,
                     rcWindow.bottom - rcWindow.top - cyUsable % s->cyItem,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The window may just have shrunk, so the inner area is measured again before header and
        // page list are placed.
        GetClientRect(s->hwnd, &rc);
        InflateRect(&rc, -2, -2);
    }
    PlaceFriend(s, rc, 0);
    SetWindowPos(s->hwndList, nullptr, 0, 0, rc.right - rc.left,
                 rc.bottom - rc.top - s->vlbFriend.cyFriend,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Order matters here: the line count may reload rows, the marks are then restored on those
    // rows, and the horizontal bar is judged last on a filled page.
    CountVLBLines(s);
    SetVLBSelectedItems(s, false);
    ValidateHScroll(s, true, -1);
}

// ---- Creation -------------------------------------------------------------------------------

LRESULT HandleVLBNcCreate(HWND hwnd, CREATESTRUCTA* lpcs) {
    DWORD dwStyle = static_cast<DWORD>(lpcs->style);
    // Creation fails unless the list is owner drawn with a fixed height, since paging relies on
    // one row height for the whole page.
    if (!(dwStyle & LBS_OWNERDRAWFIXED)) return UTLAssertFail(__FILE__, __LINE__), FALSE;
    // The two style errors below are reported and corrected in the copy kept in the state, and
    // creation goes on. The page list takes its style from that copy.
    if (!(dwStyle & kVlbsUseDataValues))
        UTLAssertFail(__FILE__, __LINE__), dwStyle |= kVlbsUseDataValues;
    if (dwStyle & LBS_HASSTRINGS) UTLAssertFail(__FILE__, __LINE__), dwStyle &= ~LBS_HASSTRINGS;
    auto* s = static_cast<VLBSTATE*>(UTLMemAlloc(sizeof(VLBSTATE), 1));
    if (!s) return FALSE;
    s->dwStyle = dwStyle;
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(s));
    // The bars belong to the child list, so the outer window gives up its own.
    SetWindowLongPtrA(hwnd, GWL_STYLE,
                      GetWindowLongPtrA(hwnd, GWL_STYLE) & ~(WS_HSCROLL | WS_VSCROLL));
    return DefWindowProcA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(lpcs));
}

LRESULT HandleVLBCreate(HWND hwnd, CREATESTRUCTA* lpcs) {
    VLBSTATE* s = State(hwnd);
    s->hwnd = hwnd;
    s->hwndParent = lpcs->hwndParent;
    s->nId = static_cast<LONG>(reinterpret_cast<INT_PTR>(lpcs->hMenu));
    s->hInstance = lpcs->hInstance;
    // These start values must be in place before the page list is made, because its creation
    // already sends messages back to this control.
    s->nRedraw = 1;
    s->lRange = -2;
    s->lSingleSel = -1;
    // The header description is copied, so the caller's structure need not outlive the creation
    // call.
    if (lpcs->lpCreateParams) s->vlbFriend = *static_cast<const VLBFRIEND*>(lpcs->lpCreateParams);
    if (s->dwStyle & LBS_EXTENDEDSEL) s->wFlags |= kVlbExtendedSel;
    if (s->dwStyle & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) s->wFlags |= kVlbMultipleSel;
    s->wFlags |= kVlbDataMode;

    RECT rc;
    GetClientRect(hwnd, &rc);
    HDC hdc = GetDC(hwnd);
    TEXTMETRICA tm;
    GetTextMetricsA(hdc, &tm);
    ReleaseDC(hwnd, hdc);
    // A provisional height from the default font, used until the page list has been measured or a
    // font is set.
    s->cyItem = tm.tmHeight > 0 ? tm.tmHeight : 1;
    s->nLines = rc.bottom / s->cyItem;

    const LONG cyFriend = s->vlbFriend.hwndFriend ? s->vlbFriend.cyFriend : 0;
    if (s->vlbFriend.hwndFriend) {
        SetParent(s->vlbFriend.hwndFriend, hwnd);
        const int x = s->vlbFriend.dxFriend + 2;
        SetWindowPos(s->vlbFriend.hwndFriend, nullptr, x, 2, rc.right - 2 - x, cyFriend,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // LBS_NOTIFY and LBS_WANTKEYBOARDINPUT bring the child's notifications and keys to the control
    // whatever the owner asked for; s->dwStyle still decides what is passed on. Whole rows are the
    // control's own task, hence LBS_NOINTEGRALHEIGHT.
    const DWORD dwListStyle = (s->dwStyle & kPageListStyleMask) | WS_CHILD | WS_HSCROLL |
                              LBS_WANTKEYBOARDINPUT | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
    s->hwndList = CreateWindowExA(0, kVlbListBoxClass, "", dwListStyle, 2, cyFriend + 2,
                                  rc.right - 4, rc.bottom - cyFriend - 4, hwnd,
                                  reinterpret_cast<HMENU>(kVlbListBoxId), hinstAB, nullptr);
    // Returning -1 makes window creation fail. The state is then freed by the WM_NCDESTROY that
    // follows.
    if (!s->hwndList) return -1;
    if (s->dwStyle & LBS_DISABLENOSCROLL) {
        ShowScrollBar(s->hwndList, SB_VERT, TRUE);
        EnableScrollBar(s->hwndList, SB_VERT, ESB_DISABLE_BOTH);
        if (s->dwStyle & WS_HSCROLL) {
            s->fHScroll = 1;
            ShowScrollBar(s->hwndList, SB_HORZ, TRUE);
            EnableScrollBar(s->hwndList, SB_HORZ, ESB_DISABLE_BOTH);
            CountVLBLines(s);
        }
    } else {
        ShowScrollBar(s->hwndList, SB_HORZ, FALSE);
    }
    return 0;
}

void HandleVLBNcDestroy(HWND hwnd) {
    VLBSTATE* s = State(hwnd);
    if (!s) return;
    // hwnd is set in WM_CREATE along with the parent, so a window that did not get that far has no
    // owner to tell.
    if (s->hwnd) SendOwner(s, VLBN_FREEALL, 1);
    if (s->lpSelItems) UTLMemFree(s->lpSelItems);
    UTLMemFree(s);
    // Marks the state as gone for messages that still arrive after this one.
    SetWindowLongPtrA(hwnd, 0, -1);
}

// ---- Control messages -----------------------------------------------------------------------

// Drops the selection with an unlock for every item, so that the owner may free them.
void ReleaseVLBSelection(VLBSTATE* s) {
    if (!IsMulti(s)) return SetSingleSelItem(s, -1);
    // Marks are cleared first; disabled items are not spared here, unlike in DeselectAll.
    for (int i = 0; i < s->nCount; ++i)
        if (RowMarked(s, i)) MarkRow(s, i, false);
    for (ULONG i = 0; i < s->cSelCapacity; ++i)
        if (s->lpSelItems[i].fInUse) FreeVLBMultiSelItem(s, &s->lpSelItems[i]);
    ResetVLBSelectionData(s);
}

void InitializeVLB(VLBSTATE* s) {
    // The vertical bar works in percent whatever the length of the list, which keeps it usable for
    // ranges beyond what a thumb position can carry.
    SetScrollRange(s->hwndList, SB_VERT, 0, 100, FALSE);
    QueryRange(s);
    // A range of 0 skips the load, while the unknown range of -1 still tries for a first item.
    if (s->lRange != 0 && s->nLines != 0) FirstVLBPage(s);
    ReleaseVLBSelection(s);
}

void ResetVLBContent(VLBSTATE* s) {
    // The owner frees everything first, locked items included, so from here on neither page nor
    // selection may send it an unlock for an old item.
    SendOwner(s, VLBN_FREEALL, 1);
    EmptyPage(s);
    if (IsMulti(s)) {
        ResetVLBSelectionData(s);
    } else {
        s->lSingleSel = -1; // the owner released every lock with the items
    }
    QueryRange(s);
    if (s->lRange != 0) FirstVLBPage(s);
    ResetVLBSelectionData(s);
    ResetHScroll(s, 0);
}

// Relays a text or find question to the owner with the caller's record.
LRESULT RelayFind(VLBSTATE* s, UINT uCallback, const VLBREQUEST* lpCaller) {
    if (!lpCaller) return -1;
    s->vlbr.nCtlId = s->nId;
    s->vlbr.nStatus = -1;
    s->vlbr.lData = lpCaller->lData;
    s->vlbr.nIndex = lpCaller->nIndex;
    s->vlbr.lFindString = lpCaller->lFindString;
    s->vlbr.lpszText = nullptr;
    SendOwner(s, uCallback, RequestParam(s));
    // The answer is the data of the item found, not a row, so callers have to look it up on the
    // page themselves.
    return s->vlbr.nStatus == 0 ? s->vlbr.lData : -1;
}

LRESULT SelectString(VLBSTATE* s, const VLBREQUEST* lpCaller) {
    const LRESULT lFound = RelayFind(s, VLBR_FINDSTRINGEXACT, lpCaller);
    if (lFound == -1) return -1;
    const int i = FindVLBData(s, static_cast<LONG>(lFound));
    // An item off the page is loaded around a new top position. Its row is looked up again
    // afterwards, since rows added above may have moved it from row 0.
    if (i < 0 && FindVLBPage(s, static_cast<LONG>(lFound), true) != 0) return -1;
    SetVLBItemFocus(s, i >= 0 ? i : FindVLBData(s, static_cast<LONG>(lFound)), false);
    SetVLBFocusToLB(s);
    SetFocus(s->hwndList);
    SetVLBSelectedItems(s, false);
    return lFound;
}

LRESULT GetItemData(VLBSTATE* s, const VLBREQUEST* lpCaller) {
    if (!lpCaller) return -1;
    const int i = FindVLBData(s, lpCaller->lData);
    if (i >= 0) return PageData(s, i);
    LONG lAnswer;
    return Ask(s, VLBR_GETITEMDATA, lpCaller->lData, lpCaller->lData, &lAnswer) ? lAnswer : -1;
}

LRESULT GetText(VLBSTATE* s, VLBREQUEST* lpCaller, bool fLengthOnly) {
    if (!lpCaller) return -1;
    const int i = FindVLBData(s, lpCaller->lData);
    // Items on the page are answered by the child; only others are asked of the owner.
    if (i >= 0) {
        if (fLengthOnly) return SendMessageA(s->hwndList, LB_GETTEXTLEN, i, 0);
        return SendMessageA(s->hwndList, LB_GETTEXT, i,
                            reinterpret_cast<LPARAM>(lpCaller->lpszText));
    }
    s->vlbr.nCtlId = s->nId;
    s->vlbr.nStatus = -1;
    s->vlbr.lData = lpCaller->lData;
    s->vlbr.nIndex = lpCaller->nIndex;
    s->vlbr.lpszText = nullptr;
    const LRESULT lResult =
        SendOwner(s, fLengthOnly ? VLBR_GETTEXTLEN : VLBR_GETTEXT, RequestParam(s));
    // For a length the owner's return value is itself the result; the status field is not
    // consulted.
    if (fLengthOnly) return lResult;
    if (s->vlbr.nStatus != 0 || !s->vlbr.lpszText) return -1;
    if (lpCaller->lpszText) std::strcpy(lpCaller->lpszText, s->vlbr.lpszText);
    return static_cast<LRESULT>(std::strlen(s->vlbr.lpszText));
}

LRESULT GetTopIndex(VLBSTATE* s, bool fValid) {
    if (!fValid) return s->nCount > 0 ? PageData(s, 0) : -1;
    // With fValid set, rows the owner no longer recognises are passed over, so the answer may lie
    // below the top row.
    for (int i = 0; i < s->nCount; ++i) {
        const LONG lData = PageData(s, i);
        if (Ask(s, VLBQ_ISITEMVALID, lData, lData, nullptr)) return lData;
    }
    return -1;
}

LRESULT SetTopIndex(VLBSTATE* s, LONG lData) {
    const int i = FindVLBData(s, lData);
    // Scrolls by exactly i lines: for row 4 of a 10-line page the offset is -6, which makes 4
    // moves and brings that row to the top.
    if (i > 0) return ScrollVLBDownPage(s, i - s->nLines) == 0 ? 0 : -1;
    if (i == 0) return 0;
    return FindVLBPage(s, lData, true) == 0 ? 0 : -1;
}

void ForceVLBItemRepaint(VLBSTATE* s, LONG lData) {
    const int i = FindVLBData(s, lData);
    if (i < 0) return;
    const RECT rc = PageItemRect(s, i);
    InvalidateRect(s->hwndList, &rc, TRUE);
}

void RepaintRow(VLBSTATE* s, LONG lData) {
    const int i = FindVLBData(s, lData);
    if (i < 0) return;
    const RECT rc = PageItemRect(s, i);
    InvalidateRect(s->hwndList, &rc, TRUE);
    UpdateWindow(s->hwndList);
}

// Puts the caret on an item reached by a query kind, bringing it onto the page first.
LRESULT SetVLBCurSel(VLBSTATE* s, UINT uQuery, LONG lData, bool fSelect) {
    int iTarget = 0;
    switch (uQuery) {
    case VLBQ_FINDITEM: {
        iTarget = FindVLBData(s, lData);
        if (iTarget >= 0) break;
        RedrawVLBOff(s);
        const int nResult = FindVLBPage(s, lData, true);
        // Still short after filling both ways, the page is loaded again from the end of the list.
        if (nResult == 0 && s->nCount < s->nLines) LastVLBPage(s);
        if (nResult == 0) {
            const int i = FindVLBData(s, lData);
            if (i >= 0) SetVLBItemFocus(s, i, fSelect);
            SetVLBFocusToLB(s);
            if (!IsMulti(s)) SetSingleSelItem(s, lData);
        }
        RedrawVLBOn(s);
        return nResult == 0 ? 0 : -1;
    }
    case VLBQ_FIRST:
        // A value of -2 goes to the top row of the present page instead of reloading from the
        // first item.
        if (lData != -2) FirstVLBPage(s);
        iTarget = 0;
        break;
    case VLBQ_LAST:
        LastVLBPage(s);
        iTarget = s->nCount - 1;
        break;
    case VLBQ_NEXT:
    case VLBQ_PREV: {
        int i = FindVLBData(s, lData);
        if (i < 0) {
            if (FindVLBPage(s, lData, true) != 0) return -1;
            // A page that came out short is taken from the end of the list before the row is
            // looked up.
            if (uQuery == VLBQ_PREV && s->nCount < s->nLines) LastVLBPage(s);
            i = FindVLBData(s, lData);
            if (i < 0) return -1;
        }
        if (uQuery == VLBQ_NEXT) {
            // Within the page the caret just steps. On the edge row one line is scrolled in, and
            // the target is then the new edge row; failure there means the list has ended.
            if (i < s->nCount - 1) {
                iTarget = i + 1;
            } else {
                if (ScrollVLBDownLine(s) != 0) return -1;
                iTarget = s->nCount - 1;
            }
        } else if (i > 0) {
            iTarget = i - 1;
        } else {
            if (ScrollVLBUpLine(s) != 0) return -1;
            iTarget = 0;
        }
        break;
    }
    default:
        return 0;
    }
    // Targets chosen by row end here. An item fetched from off the page has already returned
    // above.
    if (!SetVLBItemFocus(s, iTarget, fSelect)) return -1;
    SetVLBFocusToLB(s);
    SetVLBSelectedItems(s, false);
    return 0;
}

LRESULT SetSel(VLBSTATE* s, WPARAM wQuery, LPARAM lParam) {
    // -1 clears the whole selection and the caret. The answer is -1 in that case too, so it does
    // not signal a failure.
    if (static_cast<LONG>(lParam) == -1) {
        ClearVLBCaret(s);
        SetVLBFocusToVLB(s);
        ReleaseVLBSelection(s);
        return -1;
    }
    return SetVLBCurSel(s, static_cast<UINT>(wQuery), static_cast<LONG>(lParam), true);
}

LRESULT DeselectVLBItem(VLBSTATE* s, LONG lData) {
    if (!IsMulti(s)) return UTLAssertFail(__FILE__, __LINE__), -1;
    VLBSELITEM* lpItem = FindVLBMultiSelItem(s, lData);
    if (!lpItem) return 0;
    FreeVLBMultiSelItem(s, lpItem);
    const int i = FindVLBData(s, lData);
    // The entry has already been released at this point; -1 tells the caller just that there was
    // no row on the page to unmark.
    if (i < 0) return -1;
    MarkRow(s, i, false);
    SetVLBSelectedItems(s, false);
    return 0;
}

LRESULT EnableVLBItem(VLBSTATE* s, LONG lData, bool fEnable) {
    if (!IsMulti(s)) return -1;
    VLBSELITEM* lpItem = FindVLBMultiSelItem(s, lData);
    if (!lpItem) {
        // Items without an entry count as enabled, so there is nothing to do and the previous
        // state is 1.
        if (fEnable) return 1;
        // Disabled is a property of an entry, so disabling an unselected item selects and locks it
        // as well.
        lpItem = AssignVLBMultiSelItem(s, lData);
        if (!lpItem) return 0;
        lpItem->fEnabled = 1;
    }
    const LRESULT lPrevious = lpItem->fEnabled;
    if (lpItem->fEnabled != static_cast<LONG>(fEnable)) {
        lpItem->fEnabled = fEnable;
        RepaintRow(s, lData);
    }
    return lPrevious;
}

LRESULT NextSelItem(VLBSTATE* s, const VLBSELITEM* lpFrom) {
    // Walks the slots in table order. Freed slots are used again, so this is neither list order
    // nor the order of selection.
    const ULONG iStart = lpFrom ? static_cast<ULONG>(lpFrom - s->lpSelItems) + 1 : 0;
    for (ULONG i = iStart; i < s->cSelCapacity; ++i)
        if (s->lpSelItems[i].fInUse) return s->lpSelItems[i].lData;
    return -1;
}

LRESULT SelectVLBItem(VLBSTATE* s, LONG lData) {
    if (!AssignVLBMultiSelItem(s, lData)) return 0;
    const int i = FindVLBData(s, lData);
    if (i >= 0) MarkRow(s, i, true);
    return 1;
}

LRESULT HandleSelectionMessage(VLBSTATE* s, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!IsMulti(s)) {
        // Single selection answers just the count and the type question; the rest get -1.
        if (uMsg == VLB_GETSELCOUNT) return GetVLBSelCount(s, wParam != 0);
        if (uMsg == VLB_ISMULTISEL) return 0;
        return -1;
    }
    // VLB_SELECTITEM carries the item in lParam, while the other messages that name an item use
    // wParam.
    const LONG lData = static_cast<LONG>(uMsg == VLB_SELECTITEM ? lParam : wParam);
    switch (uMsg) {
    case VLB_GETSELCOUNT:
        return GetVLBSelCount(s, wParam != 0);
    case VLB_ISMULTISEL:
        return 1;
    case VLB_DESELECTALL:
        return DeselectAll(s) ? 0 : -1;
    case VLB_DESELECTITEM:
        return DeselectVLBItem(s, lData);
    case VLB_ENABLEITEM:
        return EnableVLBItem(s, lData, lParam != 0);
    case VLB_GETFIRSTSELITEM:
        return NextSelItem(s, nullptr);
    case VLB_GETNEXTSELITEM: {
        const VLBSELITEM* lpItem = FindVLBMultiSelItem(s, lData);
        return lpItem ? NextSelItem(s, lpItem) : -1;
    }
    case VLB_ISITEMENABLED: {
        const VLBSELITEM* lpItem = FindVLBMultiSelItem(s, lData);
        // An item without an entry reads as enabled, in step with EnableVLBItem.
        return lpItem ? lpItem->fEnabled : 1;
    }
    case VLB_ISITEMSELECTED:
        return FindVLBMultiSelItem(s, lData) ? 1 : 0;
    case VLB_SELECTITEM:
        return SelectVLBItem(s, lData);
    }
    return -1;
}

void RepositionFriendWindow(VLBSTATE* s) {
    if (!s->vlbFriend.hwndFriend) return;
    RECT rc;
    GetClientRect(s->hwnd, &rc);
    InflateRect(&rc, -2, -2);
    const int xScroll = GetScrollPos(s->hwndList, SB_HORZ);
    PlaceFriend(s, rc, xScroll);
    RedrawWindow(s->vlbFriend.hwndFriend, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    const int xFriend = rc.left + s->vlbFriend.dxFriend - xScroll;
    // While the header has not been scrolled to the left edge, the strip beside it is uncovered
    // and needs painting.
    if (xFriend > rc.left) {
        RECT rcStrip = {rc.left, rc.top, xFriend, rc.top + s->vlbFriend.cyFriend};
        InvalidateRect(s->hwnd, &rcStrip, TRUE);
        UpdateWindow(s->hwnd);
    }
    HDC hdc = GetDC(s->hwnd);
    SendMessageA(s->hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    ReleaseDC(s->hwnd, hdc);
}

LRESULT SetHorizontalExtent(VLBSTATE* s, int nExtent) {
    SendMessageA(s->hwndList, LB_SETHORIZONTALEXTENT, nExtent, 0);
    ValidateHScroll(s, false, nExtent);
    // The bar may have appeared, gone or moved with the new extent, so the header is placed again
    // before the owner hears of the position.
    RepositionFriendWindow(s);
    s->vlbr.nCtlId = s->nId;
    s->vlbr.lData = GetScrollPos(s->hwndList, SB_HORZ);
    SendOwner(s, VLBN_HSCROLL, RequestParam(s));
    SendOwner(s, VLBN_HEXTENTCHANGED, nExtent);
    return 0;
}

LRESULT HandleControlMessage(VLBSTATE* s, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* lpCaller = reinterpret_cast<VLBREQUEST*>(lParam);
    switch (uMsg) {
    case VLB_DELETESTRING:
        UTL_NOT_IMPLEMENTED("VLB_DELETESTRING");
        return 0;
    case VLB_FINDSTRING:
        return RelayFind(s, VLBR_FINDSTRING, lpCaller);
    case VLB_FINDSTRINGEXACT:
        return RelayFind(s, VLBR_FINDSTRINGEXACT, lpCaller);
    case VLB_GETCOUNT:
        // May be -1 for an unknown range, or -2 before the list has been initialized.
        return s->lRange;
    case VLB_GETCURSEL:
        return IsMulti(s) || s->nCount == 0 ? -1 : s->lSingleSel;
    case VLB_GETHORIZONTALEXTENT:
        return SendMessageA(s->hwndList, LB_GETHORIZONTALEXTENT, 0, 0);
    case VLB_GETITEMDATA:
        return GetItemData(s, lpCaller);
    case VLB_GETITEMHEIGHT:
        return SendMessageA(s->hwndList, LB_GETITEMHEIGHT, 0, 0);
    case VLB_GETITEMRECT: {
        const int i = lpCaller ? FindVLBData(s, lpCaller->lData) : -1;
        if (i < 0) return -1;
        // For this message the caller's lpszText field holds the address of the rectangle to fill.
        return SendMessageA(s->hwndList, LB_GETITEMRECT, i,
                            reinterpret_cast<LPARAM>(lpCaller->lpszText));
    }
    case VLB_GETTEXT:
        return GetText(s, lpCaller, false);
    case VLB_GETTEXTLEN:
        return GetText(s, lpCaller, true);
    case VLB_GETTOPINDEX:
        return GetTopIndex(s, lParam != 0);
    case VLB_INITIALIZE:
        InitializeVLB(s);
        return 0;
    case VLB_RESETCONTENT:
        ResetVLBContent(s);
        return 0;
    case VLB_SELECTSTRING:
        return SelectString(s, lpCaller);
    case VLB_SETCURSEL:
    case VLB_SETSEL:
        return SetSel(s, wParam, lParam);
    case VLB_SETHORIZONTALEXTENT:
        return SetHorizontalExtent(s, static_cast<int>(wParam));
    case VLB_SETITEMDATA: {
        const int i = lpCaller ? FindVLBData(s, lpCaller->lData) : -1;
        if (i < 0) return -1;
        // lData names the item by its present value and nIndex holds the value that replaces it.
        return SendMessageA(s->hwndList, LB_SETITEMDATA, i, lpCaller->nIndex);
    }
    case VLB_SETITEMHEIGHT:
        return SendMessageA(s->hwndList, LB_SETITEMHEIGHT, 0, LOWORD(lParam));
    case VLB_SETTABSTOPS:
        return SendMessageA(s->hwndList, LB_SETTABSTOPS, wParam, lParam);
    case VLB_SETTOPINDEX:
        return SetTopIndex(s, static_cast<LONG>(lParam));
    case VLB_REPAINTITEM:
        ForceVLBItemRepaint(s, static_cast<LONG>(lParam));
        return 0;
    case VLB_GETLINESPERPAGE:
        return s->nLines;
    case VLB_SCROLLDOWN:
        return ScrollVLBDownPage(s, static_cast<int>(wParam));
    case VLB_SCROLLUP:
        return ScrollVLBUpPage(s, static_cast<int>(wParam));
    case VLB_GETINFO:
        return reinterpret_cast<LRESULT>(&s->vlbFriend);
    case VLB_GETLISTBOX:
        return reinterpret_cast<LRESULT>(s->hwndList);
    case VLB_SETREDRAW:
        wParam ? RedrawVLBOn(s) : RedrawVLBOff(s);
        return 0;
    case VLB_REFRESH:
        QueryRange(s);
        if (s->nCount == 0) return FirstVLBPage(s), 0;
        // Loads again around the present top item, so a refresh keeps the place in the list. If
        // the owner no longer finds that item, the page stays and -1 is returned.
        return FindVLBPage(s, PageData(s, 0), false) == 0 ? 0 : -1;
    }
    return HandleSelectionMessage(s, uMsg, wParam, lParam);
}

// ---- Scrolling, keys and mouse ---------------------------------------------------------------

LRESULT HandleVScroll(VLBSTATE* s, int nCode, int nPos) {
    LRESULT lResult = 0;
    switch (nCode) {
    case SB_LINEUP:
        ScrollVLBUpLine(s);
        break;
    case SB_LINEDOWN:
        ScrollVLBDownLine(s);
        break;
    case SB_PAGEUP:
        ScrollVLBUpPage(s, 0);
        break;
    case SB_PAGEDOWN:
        ScrollVLBDownPage(s, 0);
        break;
    case SB_THUMBPOSITION: {
        const HCURSOR hcurOld = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));
        SendOwner(s, VLBQ_TRACKPOS, -1);
        // The ends go to the true first and last page instead of through a percentage, which would
        // be rounded.
        if (nPos >= 100)
            LastVLBPage(s);
        else if (nPos <= 0)
            FirstVLBPage(s);
        else if (FindVLBPos(s, nPos) != 0)
            lResult = -1;
        ResetHScroll(s, 0);
        SetCursor(hcurOld);
        break;
    }
    case SB_THUMBTRACK:
        // While the thumb is dragged the owner just gets the position; the page moves when the
        // thumb is let go. A position of -1 tells it that tracking is over.
        SendOwner(s, VLBQ_TRACKPOS, nPos);
        return 0;
    case SB_TOP:
        FirstVLBPage(s);
        break;
    case SB_BOTTOM:
        LastVLBPage(s);
        break;
    case SB_ENDSCROLL:
        SendOwner(s, VLBQ_TRACKPOS, -1);
        return 0;
    default:
        return 0;
    }
    // Rows brought in by the scroll carry no marks yet. Passing false restores them from the table
    // instead of reading the missing marks as deselections.
    SetVLBSelectedItems(s, false);
    return lResult;
}

void HandleAutoScroll(VLBSTATE* s) {
    int iCaret;
    if (!GetVLBFocusInfo(s, &iCaret, nullptr)) return;
    // The caret on an edge row means the pointer is pulling beyond the page. With a single row
    // both edges match and the list moves down.
    if (iCaret == s->nCount - 1)
        ScrollVLBDownLine(s);
    else if (iCaret == 0)
        ScrollVLBUpLine(s);
    else
        return;
    SetVLBSelectedItems(s, false);
}

void LineVLBUp(VLBSTATE* s, bool fSelect) {
    int iCaret;
    if (!GetVLBFocusInfo(s, &iCaret, nullptr)) return;
    // On the top row a line is scrolled in first and the caret stays on row 0, now a different
    // item. At the start of the list the scroll changes nothing and the caret remains.
    if (iCaret == 0) {
        ClearVLBCaret(s);
        ScrollVLBUpLine(s);
        SetVLBItemFocus(s, 0, fSelect);
    } else {
        SetVLBItemFocus(s, iCaret - 1, fSelect);
    }
}

void LineVLBDown(VLBSTATE* s, bool fSelect) {
    int iCaret;
    if (!GetVLBFocusInfo(s, &iCaret, nullptr)) return;
    if (iCaret == s->nCount - 1) {
        ClearVLBCaret(s);
        ScrollVLBDownLine(s);
        SetVLBItemFocus(s, s->nCount - 1, fSelect);
    } else {
        SetVLBItemFocus(s, iCaret + 1, fSelect);
    }
}

void PageVLBUp(VLBSTATE* s, bool fSelect, bool fShift) {
    int iCaret;
    if (!GetVLBFocusInfo(s, &iCaret, nullptr)) return;
    // Moves the caret's item to the bottom row: with the caret on row 3 of 10 the offset is -4,
    // which makes 6 moves and puts it on row 9. From the bottom row no scroll is made and the
    // caret jumps to the top.
    if (iCaret != s->nCount - 1) ScrollVLBUpPage(s, -iCaret - 1);
    if (fShift && IsExtended(s)) SelectVLBRange(s, 0, s->nCount - 1);
    SetVLBItemFocus(s, 0, fSelect);
}

void PageVLBDown(VLBSTATE* s, bool fSelect, bool fShift) {
    int iCaret;
    if (!GetVLBFocusInfo(s, &iCaret, nullptr)) return;
    // The mirror case: the number of moves equals the caret's row, which brings its item to the
    // top. From row 0 the caret just jumps to the bottom.
    if (iCaret != 0) ScrollVLBDownPage(s, iCaret - s->nLines);
    if (fShift && IsExtended(s)) SelectVLBRange(s, 0, s->nCount - 1);
    SetVLBItemFocus(s, s->nCount - 1, fSelect);
}

LRESULT HandleVKeyToItem(VLBSTATE* s, WPARAM wParam) {
    if (s->dwStyle & LBS_WANTKEYBOARDINPUT) {
        const LRESULT lOwner =
            SendMessageA(s->hwndParent, WM_VKEYTOITEM, wParam, reinterpret_cast<LPARAM>(s->hwnd));
        // The owner comes first. -1 from it asks for the default handling, and any other value
        // goes back to the child unchanged.
        if (lOwner != -1) return lOwner;
    }
    const UINT uKey = LOWORD(wParam);
    if (uKey != VK_UP && uKey != VK_DOWN && uKey != VK_PRIOR && uKey != VK_NEXT &&
        uKey != VK_HOME && uKey != VK_END)
        return -1;
    const bool fShift = GetKeyState(VK_SHIFT) < 0;
    const bool fSelect = IsExtended(s);
    // A plain movement key starts a new selection. With Shift the old one is kept and the rows
    // passed over are added.
    if (IsExtended(s) && !fShift) {
        DeselectAll(s);
        UpdateWindow(s->hwndList);
    }
    const int nCountBefore = s->nCount;
    switch (uKey) {
    case VK_UP:
        LineVLBUp(s, fSelect);
        break;
    case VK_DOWN:
        LineVLBDown(s, fSelect);
        break;
    case VK_PRIOR:
        PageVLBUp(s, fSelect, fShift);
        break;
    case VK_NEXT:
        PageVLBDown(s, fSelect, fShift);
        break;
    case VK_HOME:
        FirstVLBPage(s);
        SetVLBItemFocus(s, 0, fSelect);
        break;
    case VK_END:
        LastVLBPage(s);
        SetVLBItemFocus(s, (s->nLines < nCountBefore ? s->nLines : nCountBefore) - 1, fSelect);
        break;
    }
    SetVLBFocusToLB(s);
    SetFocus(s->hwndList);
    SetVLBSelectedItems(s, false);
    if (uKey == VK_HOME || uKey == VK_END) ResetHScroll(s, 0);
    // Selections made by messages raise no notification from a list box, so the owner is told
    // here.
    SendMessageA(s->hwndParent, WM_COMMAND, MAKEWPARAM(s->nId, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(s->hwnd));
    // -2 tells the list box that the key has been dealt with; otherwise it would move its own
    // caret within the page as well.
    return -2;
}

LRESULT HandleCharToItem(VLBSTATE* s, WPARAM wParam) {
    if (!(s->dwStyle & LBS_WANTKEYBOARDINPUT)) return -1;
    return SendMessageA(s->hwndParent, WM_CHARTOITEM, wParam, reinterpret_cast<LPARAM>(s->hwnd));
}

// ---- Drag -----------------------------------------------------------------------------------

void FillDragRequest(VLBSTATE* s, POINT pt, LONG nKeys) {
    s->vlbr.nCtlId = s->nId;
    s->vlbr.nStatus = -1;
    s->vlbr.x = pt.x;
    s->vlbr.y = pt.y;
    s->vlbr.nKeyState = nKeys;
}

bool DNDEnable(VLBSTATE* s, POINT pt, LONG nKeys) {
    FillDragRequest(s, pt, nKeys);
    SendOwner(s, VLBDND_ENABLE, RequestParam(s));
    return s->vlbr.nStatus == 0;
}

LONG DNDDrag(VLBSTATE* s, POINT pt, LONG nKeys) {
    FillDragRequest(s, pt, nKeys);
    SendOwner(s, VLBDND_DRAG, RequestParam(s));
    return s->vlbr.nStatus;
}

bool DNDStart(VLBSTATE* s, POINT pt, LONG nKeys) {
    if (s->fDragging) return UTLAssertFail(__FILE__, __LINE__), false;
    // Without an enabled selected item there is nothing to drag and the owner is not asked.
    if (GetVLBSelCount(s, false) == 0) return false;
    FillDragRequest(s, pt, nKeys);
    SendOwner(s, VLBDND_START, RequestParam(s));
    if (s->vlbr.nStatus != 0) return false;
    s->fDragging = 1;
    SetCapture(s->hwnd);
    // Gives the owner a first position at once, before the mouse moves again.
    DNDDrag(s, pt, nKeys);
    return true;
}

bool DNDStop(VLBSTATE* s, POINT pt, LONG nKeys) {
    // The last position decides: a status other than 0 for this point means there is no drop
    // there, and the drag ends without VLBDND_DROP.
    const LONG nLast = DNDDrag(s, pt, nKeys);
    // Cleared before the capture is released, so the WM_CAPTURECHANGED that follows finds the drag
    // already over.
    s->fDragging = 0;
    ReleaseCapture();
    SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
    if (nLast != 0) return false;
    FillDragRequest(s, pt, nKeys);
    SendOwner(s, VLBDND_DROP, RequestParam(s));
    return s->vlbr.nStatus == 0;
}

POINT PointOf(LPARAM lParam) {
    return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

int ItemFromPoint(VLBSTATE* s, LPARAM lParam) {
    const LRESULT l = SendMessageA(s->hwndList, LB_ITEMFROMPOINT, 0, lParam);
    // A high word other than 0 means that the point is outside the client area, and the row must
    // also exist on the page.
    if (HIWORD(l) || LOWORD(l) >= s->nCount) return -1;
    return LOWORD(l);
}

bool MouseOverDisabledVLBItem(VLBSTATE* s, int iRow) {
    if (iRow < 0 || !IsMulti(s)) return false;
    const VLBSELITEM* lpItem = FindVLBMultiSelItem(s, PageData(s, iRow));
    return lpItem && !lpItem->fEnabled;
}

LRESULT CallList(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcA(lpfnListBoxProc, hwnd, uMsg, wParam, lParam);
}

LONG MarkedCount(VLBSTATE* s) {
    if (!IsMulti(s)) return SendMessageA(s->hwndList, LB_GETCURSEL, 0, 0) >= 0 ? 1 : 0;
    return static_cast<LONG>(SendMessageA(s->hwndList, LB_GETSELCOUNT, 0, 0));
}

LRESULT ListLButtonDown(VLBSTATE* s, HWND hwnd, WPARAM wParam, LPARAM lParam) {
    const int iRow = ItemFromPoint(s, lParam);
    // The page list does not see a Shift click. The range may start on another page, so the owner
    // gets the row, or -1 when no row was hit.
    if (IsExtended(s) && (wParam & MK_SHIFT)) {
        SendOwner(s, VLBN_SHIFTCLICK, iRow);
        return 0;
    }
    const LONG cMarkedBefore = MarkedCount(s);
    LONG cMarked = cMarkedBefore;
    LONG cSelected = GetVLBSelCount(s, false);
    // Outside extended selection a press goes through at once only if no enabled item is selected
    // and the row is not a disabled one; otherwise it may be the start of a drag.
    const bool fEligible = IsExtended(s) || (cSelected == 0 && !MouseOverDisabledVLBItem(s, iRow));
    s->fBtnDownPassed = fEligible;
    if (IsExtended(s)) {
        // A press on a marked row is held back, because passing it on would collapse the selection
        // the user may want to drag. A press elsewhere clears the old selection unless Ctrl is
        // down.
        if (iRow >= 0 && RowMarked(s, iRow))
            s->fBtnDownPassed = 0;
        else if (!(wParam & MK_CONTROL))
            DeselectAll(s);
    }
    if (s->fBtnDownPassed) {
        CallList(hwnd, WM_LBUTTONDOWN, wParam, lParam);
        // The child has changed its marks by now; the table must follow before the selection is
        // counted for the drag test below.
        SetVLBSelectedItems(s, true);
        cMarked = MarkedCount(s);
        cSelected = GetVLBSelCount(s, false);
    }
    bool fTimer = false;
    // Point and keys are kept so that the press can be replayed or turned into a drag later. The
    // timer runs for the double-click time; holding the button that long starts the drag.
    if ((cSelected > 0 || cMarked != cMarkedBefore) &&
        DNDEnable(s, PointOf(lParam), static_cast<LONG>(wParam))) {
        s->nBtnDownKeys = static_cast<LONG>(wParam);
        s->lBtnDownPoint = static_cast<LONG>(lParam);
        s->nDragTimer = SetTimer(hwnd, kVlbDragTimer, GetDoubleClickTime(), nullptr) ? 1 : 0;
        fTimer = s->nDragTimer != 0;
    }
    if (fEligible || fTimer) return 0;
    return CallList(hwnd, WM_LBUTTONDOWN, wParam, lParam);
}

void StopDragTimer(VLBSTATE* s, HWND hwnd) {
    KillTimer(hwnd, kVlbDragTimer);
    s->nDragTimer = 0;
}

void DragTimerFired(VLBSTATE* s, HWND hwnd) {
    StopDragTimer(s, hwnd);
    // The child takes a button release first, so that it gives up its own mouse tracking before
    // the control captures the mouse for the drag.
    CallList(hwnd, WM_LBUTTONUP, s->nBtnDownKeys, s->lBtnDownPoint);
    POINT pt = PointOf(s->lBtnDownPoint);
    // The stored point is in the child's coordinates, while drag positions are reported in those
    // of the control.
    MapWindowPoints(hwnd, s->hwnd, &pt, 1);
    DNDStart(s, pt, s->nBtnDownKeys);
}

LRESULT ListLButtonUp(VLBSTATE* s, HWND hwnd, WPARAM wParam, LPARAM lParam) {
    if (s->nDragTimer) {
        StopDragTimer(s, hwnd);
        // The button came up before a drag began, so the press that was held back is played now
        // with its original keys and point: a plain click clears the others and selects this row.
        if (!s->fBtnDownPassed) {
            if (IsExtended(s) && !(s->nBtnDownKeys & MK_CONTROL)) DeselectAll(s);
            CallList(hwnd, WM_LBUTTONDOWN, s->nBtnDownKeys, s->lBtnDownPoint);
            SetVLBSelectedItems(s, true);
        }
    }
    return CallList(hwnd, WM_LBUTTONUP, wParam, lParam);
}

LRESULT ListRButtonDown(VLBSTATE* s, HWND hwnd, WPARAM wParam, LPARAM lParam) {
    s->wFlags &= ~kVlbRButtonPassed;
    if (IsExtended(s) && !(wParam & MK_CONTROL)) {
        const int iRow = ItemFromPoint(s, lParam);
        // A right click on a marked row keeps the whole selection, so a menu can apply to all of
        // it. The cleared flag also keeps the release from the child.
        if (iRow >= 0 && RowMarked(s, iRow)) return 0;
        DeselectAll(s);
    }
    s->wFlags |= kVlbRButtonPassed;
    // The right button selects by being passed on as a left press; the flag makes ListRButtonUp
    // send the matching release.
    CallList(hwnd, WM_LBUTTONDOWN, wParam, lParam);
    SetVLBSelectedItems(s, true);
    return 0;
}

LRESULT ListRButtonUp(VLBSTATE* s, HWND hwnd, WPARAM wParam, LPARAM lParam) {
    if (s->wFlags & kVlbRButtonPassed) {
        CallList(hwnd, WM_LBUTTONUP, wParam, lParam);
        s->wFlags &= ~kVlbRButtonPassed;
    }
    // The menu request goes out after the selection has settled, with the row or -1 when no row
    // was hit.
    SendOwner(s, VLBQ_QUICKMENU, ItemFromPoint(s, lParam));
    return 0;
}

bool MovedOutOfDoubleClickBox(VLBSTATE* s, LPARAM lParam) {
    const POINT pt = PointOf(lParam), ptDown = PointOf(s->lBtnDownPoint);
    return std::abs(pt.x - ptDown.x) >= GetSystemMetrics(SM_CXDOUBLECLK) ||
           std::abs(pt.y - ptDown.y) >= GetSystemMetrics(SM_CYDOUBLECLK);
}

LRESULT ListMouseMessage(VLBSTATE* s, HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_LBUTTONDOWN:
        return ListLButtonDown(s, hwnd, wParam, lParam);
    case WM_MOUSEMOVE:
        if (!s->nDragTimer) return CallList(hwnd, uMsg, wParam, lParam);
        // Leaving the double-click box starts the drag without waiting for the timer. Until then
        // moves are kept from the child, so its selection does not follow the pointer.
        if (MovedOutOfDoubleClickBox(s, lParam)) SendMessageA(hwnd, WM_TIMER, kVlbDragTimer, 0);
        return 0;
    case WM_LBUTTONUP:
        return ListLButtonUp(s, hwnd, wParam, lParam);
    case WM_LBUTTONDBLCLK:
        if (!IsExtended(s)) {
            CallList(hwnd, WM_LBUTTONDOWN, wParam & ~MK_LBUTTON, lParam);
            CallList(hwnd, WM_LBUTTONUP, wParam & ~MK_LBUTTON, lParam);
        }
        return CallList(hwnd, uMsg, wParam, lParam);
    case WM_RBUTTONDOWN:
        return ListRButtonDown(s, hwnd, wParam, lParam);
    case WM_RBUTTONUP:
        return ListRButtonUp(s, hwnd, wParam, lParam);
    }
    return CallList(hwnd, uMsg, wParam, lParam);
}

// ---- Painting -------------------------------------------------------------------------------

void DrawVLBBorder(VLBSTATE* s) {
    RECT rc;
    GetClientRect(s->hwnd, &rc);
    UTLDraw3DBorder(s->hwnd, &rc, 1, 0, FALSE);
}

void PaintHeaderCorner(VLBSTATE* s) {
    const int d = s->vlbFriend.dxFriend - GetScrollPos(s->hwndList, SB_HORZ);
    // Nothing is left to paint once the header has been scrolled to the left edge or if it has no
    // height.
    if (s->vlbFriend.cyFriend <= 0 || d <= 0) return;
    RECT rc;
    GetClientRect(s->hwnd, &rc);
    const RECT rcCorner = {rc.left + 2, rc.top + 2, rc.left + 1 + d,
                           rc.top + 1 + s->vlbFriend.cyFriend};
    HDC hdc = GetDC(s->hwnd);
    auto hbr = reinterpret_cast<HBRUSH>(SendMessageA(s->hwndParent, WM_CTLCOLORDLG,
                                                     reinterpret_cast<WPARAM>(hdc),
                                                     reinterpret_cast<LPARAM>(s->hwnd)));
    FillRect(hdc, &rcCorner, hbr ? hbr : static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
    const HGDIOBJ hOld = SelectObject(hdc, UTLEdgeHighlight(vlbPens));
    MoveToEx(hdc, rcCorner.right - 1, rcCorner.top, nullptr);
    LineTo(hdc, rcCorner.right - 1, rcCorner.bottom - 1);
    LineTo(hdc, rcCorner.left - 1, rcCorner.bottom - 1);
    SelectObject(hdc, UTLEdgeShadow(vlbPens));
    MoveToEx(hdc, rcCorner.right - 2, rcCorner.top, nullptr);
    LineTo(hdc, rcCorner.right - 2, rcCorner.bottom - 2);
    LineTo(hdc, rcCorner.left - 1, rcCorner.bottom - 2);
    SelectObject(hdc, hOld);
    ReleaseDC(s->hwnd, hdc);
}

LRESULT HandleVLBItemMessage(VLBSTATE* s, UINT uMsg, LPARAM lParam) {
    switch (uMsg) {
    case WM_DRAWITEM: {
        auto* lpdis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        // The owner knows the control and not its inner list, so the identity fields are rewritten
        // before the message goes up.
        lpdis->CtlType = ODT_LISTBOX;
        lpdis->CtlID = static_cast<UINT>(s->nId);
        lpdis->hwndItem = s->hwnd;
        if (s->fInternalSel) {
            lpdis->itemState &= ~ODS_FOCUS;
            lpdis->itemAction &= ~ODA_FOCUS;
        }
        break;
    }
    case WM_MEASUREITEM: {
        auto* lpmis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        lpmis->CtlType = ODT_LISTBOX;
        lpmis->CtlID = static_cast<UINT>(s->nId);
        // The answer is read from the structure after the owner has filled it; a height of 0 makes
        // HandleVLBSize read the child's own.
        const LRESULT lResult = SendMessageA(s->hwndParent, uMsg, s->nId, lParam);
        // The page list measures while it is being made, before the control knows it.
        if (s->hwndList)
            HandleVLBSize(s, static_cast<int>(lpmis->itemHeight));
        else if (lpmis->itemHeight > 0)
            s->cyItem = static_cast<LONG>(lpmis->itemHeight);
        return lResult;
    }
    case WM_DELETEITEM: {
        auto* lpdis = reinterpret_cast<DELETEITEMSTRUCT*>(lParam);
        lpdis->CtlType = ODT_LISTBOX;
        lpdis->CtlID = static_cast<UINT>(s->nId);
        lpdis->hwndItem = s->hwnd;
        break;
    }
    case WM_COMPAREITEM: {
        auto* lpcis = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam);
        lpcis->CtlType = ODT_LISTBOX;
        lpcis->CtlID = static_cast<UINT>(s->nId);
        lpcis->hwndItem = s->hwnd;
        break;
    }
    }
    return SendMessageA(s->hwndParent, uMsg, s->nId, lParam);
}

LRESULT HandleListCommand(VLBSTATE* s, WPARAM wParam) {
    const UINT uCode = HIWORD(wParam);
    if (uCode == LBN_SELCHANGE) {
        // Changes reported by the child come from the user, so they may also take items out of the
        // selection.
        SetVLBSelectedItems(s, true);
    } else if (uCode == LBN_SELCANCEL) {
        if (IsMulti(s))
            SetVLBSelectedItems(s, true);
        else
            SetSingleSelItem(s, -1);
    }
    // The child was given LBS_NOTIFY in any case; whether the owner hears of it depends on the
    // style it asked for.
    if (!(s->dwStyle & LBS_NOTIFY)) return 1;
    return SendMessageA(s->hwndParent, WM_COMMAND, MAKEWPARAM(s->nId, uCode),
                        reinterpret_cast<LPARAM>(s->hwnd));
}

LRESULT HandleControlMouse(VLBSTATE* s, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    POINT pt = PointOf(lParam);
    // While a drag runs, the capture brings moves and the release here, even from outside the
    // window.
    if (s->fDragging && uMsg == WM_MOUSEMOVE) return DNDDrag(s, pt, static_cast<LONG>(wParam)), 0;
    if (s->fDragging && uMsg == WM_LBUTTONUP) return DNDStop(s, pt, static_cast<LONG>(wParam)), 0;
    const bool fPress = uMsg == WM_LBUTTONDOWN || uMsg == WM_RBUTTONDOWN || uMsg == WM_MBUTTONDOWN;
    // Presses on the border or at header height stop here. Lower ones are mapped to the child's
    // coordinates and passed on with the focus.
    if (!fPress || pt.y < s->vlbFriend.cyFriend + 2) return 0;
    MapWindowPoints(s->hwnd, s->hwndList, &pt, 1);
    SetFocus(s->hwndList);
    return SendMessageA(s->hwndList, uMsg, wParam, MAKELPARAM(pt.x, pt.y));
}

void HandleVLBSetFocus(VLBSTATE* s) {
    s->wFlags |= kVlbHasFocus;
    SendOwner(s, VLBN_HASFOCUS, 0);
    // A parked focus stays on this window, since the page has no row to show it on.
    if (s->wFlags & kVlbFocusParked) return;
    if (GetVLBFocusInfo(s, nullptr, nullptr)) {
        s->wFlags &= ~kVlbFocusParked;
        SetFocus(s->hwndList);
    } else {
        s->wFlags |= kVlbFocusParked;
    }
}

} // namespace

// ---- Window procedures ------------------------------------------------------------------------

LRESULT CALLBACK VLBWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // This has to come before the state is fetched, because it is the message that creates it.
    if (uMsg == WM_NCCREATE)
        return HandleVLBNcCreate(hwnd, reinterpret_cast<CREATESTRUCTA*>(lParam));
    VLBSTATE* s = State(hwnd);
    // Without a state WM_CREATE must answer -1 to stop the creation; other messages are ignored.
    if (!s) return uMsg == WM_CREATE ? -1 : 0;
    if (uMsg >= VLB_DELETESTRING && uMsg <= VLB_REFRESH)
        return HandleControlMessage(s, uMsg, wParam, lParam);
    // Plain list box messages go straight to the child and so act on page rows, not on the owner's
    // list. They also bypass nCount, which the paging helpers maintain.
    if (uMsg >= LB_ADDSTRING && uMsg <= 0x1AF)
        return SendMessageA(s->hwndList, uMsg, wParam, lParam);
    if (uMsg == vlbMsgQueryItemCount || uMsg == vlbMsgQueryDisplayName)
        return DlgTabsHandleVLBQueryItemMsg(hwnd, uMsg, wParam, lParam);
    switch (uMsg) {
    case WM_CREATE:
        return HandleVLBCreate(hwnd, reinterpret_cast<CREATESTRUCTA*>(lParam));
    case WM_NCDESTROY:
        HandleVLBNcDestroy(hwnd);
        return 0;
    case WM_SIZE:
        // HandleVLBSize may resize this very window, which sends WM_SIZE again; the flag stops
        // that recursion. It also makes FirstVLBPage reload a page that already starts at the
        // first item.
        if (LOWORD(lParam) && HIWORD(lParam) && !(s->wFlags & kVlbInSize) && s->hwndList) {
            RedrawVLBOff(s);
            s->wFlags |= kVlbInSize;
            HandleVLBSize(s, 0);
            s->wFlags &= ~kVlbInSize;
            RedrawVLBOn(s);
        }
        return 0;
    case WM_SETFOCUS:
        HandleVLBSetFocus(s);
        return 0;
    case WM_KILLFOCUS:
        // Focus going to the page list stays within the control and does not count as lost.
        if (reinterpret_cast<HWND>(wParam) != s->hwndList) s->wFlags &= ~kVlbHasFocus;
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        EnableWindow(s->hwndList, static_cast<BOOL>(wParam));
        return 0;
    case WM_SETREDRAW:
        wParam ? RedrawVLBOn(s) : RedrawVLBOff(s);
        return 1;
    case WM_PAINT: {
        const LRESULT lResult = DefWindowProcA(hwnd, uMsg, wParam, lParam);
        PaintHeaderCorner(s);
        return lResult;
    }
    case WM_ERASEBKGND:
        // Only the border is drawn and 1 is returned, which keeps the default erase from filling
        // the background.
        DrawVLBBorder(s);
        return 1;
    case WM_CTLCOLORLISTBOX:
        return SendMessageA(s->hwndParent, uMsg, wParam, lParam);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
        // The header placed above the page list speaks to the owner itself.
        if (wParam != kVlbListBoxId) return SendMessageA(s->hwndParent, uMsg, wParam, lParam);
        return HandleVLBItemMessage(s, uMsg, lParam);
    case WM_NOTIFY:
        return SendMessageA(s->hwndParent, uMsg, wParam, lParam);
    case WM_VKEYTOITEM:
        return HandleVKeyToItem(s, wParam);
    case WM_CHARTOITEM:
        return HandleCharToItem(s, wParam);
    case WM_SETFONT:
        s->hFont = reinterpret_cast<HFONT>(wParam);
        SendMessageA(s->hwndList, WM_SETFONT, wParam, 0);
        // A new font can change the row height, so rows, lines per page and window height are
        // worked out again.
        HandleVLBSize(s, 0);
        if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->hFont);
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
        SetFocus(s->hwndList);
        return SendMessageA(s->hwndList, uMsg, wParam, lParam);
    case WM_COMMAND:
        if (reinterpret_cast<HWND>(lParam) == s->hwndList) return HandleListCommand(s, wParam);
        return 0;
    case WM_VSCROLL:
        return HandleVScroll(s, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
    case WM_HSCROLL:
        // The child has scrolled already, so its position is current when header and owner are
        // brought into line.
        if (LOWORD(wParam) < SB_ENDSCROLL) {
            RepositionFriendWindow(s);
            s->vlbr = {};
            s->vlbr.nCtlId = s->nId;
            s->vlbr.lData = GetScrollPos(s->hwndList, SB_HORZ);
            SendOwner(s, VLBN_HSCROLL, RequestParam(s));
        }
        return 0;
    case kWmSysTimer:
        HandleAutoScroll(s);
        return 0;
    case WM_CAPTURECHANGED:
        // A drag whose capture was taken away ends without a drop.
        if (s->fDragging && reinterpret_cast<HWND>(lParam) != hwnd) s->fDragging = 0;
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        return HandleControlMouse(s, uMsg, wParam, lParam);
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK VLBSuperclassLBProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!lpfnListBoxProc) {
        UTLAssertFail(__FILE__, __LINE__);
        return DefWindowProcA(hwnd, uMsg, wParam, lParam);
    }
    // The parent's state is not looked up while the child is being created. Until hwndList is set
    // the messages go to the system procedure unchanged.
    VLBSTATE* s = uMsg == WM_NCCREATE || uMsg == WM_CREATE ? nullptr : State(GetParent(hwnd));
    if (!s || !s->hwndList) return CallList(hwnd, uMsg, wParam, lParam);
    switch (uMsg) {
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        return ListMouseMessage(s, hwnd, uMsg, wParam, lParam);
    case WM_TIMER:
        if (wParam != kVlbDragTimer) return CallList(hwnd, uMsg, wParam, lParam);
        // The timer is stopped whenever a press ends or a drag starts, so a tick without it is
        // unexpected.
        if (!s->nDragTimer) return UTLAssertFail(__FILE__, __LINE__), 0;
        DragTimerFired(s, hwnd);
        return 0;
    case WM_SETFOCUS:
        s->wFlags |= kVlbHasFocus;
        SendOwner(s, VLBN_HASFOCUS, 0);
        return CallList(hwnd, uMsg, wParam, lParam);
    case WM_KILLFOCUS:
        // Focus that leaves the control altogether must not be pulled back by later paging.
        if (reinterpret_cast<HWND>(wParam) != s->hwnd) s->wFlags &= ~kVlbHasFocus;
        return CallList(hwnd, uMsg, wParam, lParam);
    case WM_HSCROLL: {
        const LRESULT lResult = CallList(hwnd, uMsg, wParam, lParam);
        // The system procedure runs first so that the control reads the new scroll position and
        // not the old one.
        SendMessageA(s->hwnd, uMsg, wParam, lParam);
        return lResult;
    }
    case WM_VSCROLL:
        // The system procedure does not get this message: it could scroll only within the rows it
        // holds, while the control fetches others from the owner.
        return SendMessageA(s->hwnd, uMsg, wParam, lParam);
    case kWmSysTimer:
        // The control moves the page first; the list box then does its own tracking on the rows
        // now present.
        SendMessageA(s->hwnd, uMsg, wParam, lParam);
        return CallList(hwnd, uMsg, wParam, lParam);
    case WM_PAINT: {
        const LRESULT lResult = CallList(hwnd, uMsg, wParam, lParam);
        DrawVLBBorder(s);
        return lResult;
    }
    case WM_IME_STARTCOMPOSITION: {
        if (lpIntl && lpIntl->lpImm) {
            IMM* lpImm = lpIntl->lpImm;
            // The composition window is closed for this list by switching the input method off
            // before the message is handled; the context obtained must be released again.
            if (HIMC himc = lpImm->Get(hwnd)) {
                lpImm->SetOpen(himc, FALSE);
                lpImm->Release(hwnd, himc);
            }
        }
        const LRESULT lResult = CallList(hwnd, uMsg, wParam, lParam);
        SendMessageA(s->hwnd, uMsg, wParam, lParam);
        return lResult;
    }
    }
    return CallList(hwnd, uMsg, wParam, lParam);
}

// ---- Module -----------------------------------------------------------------------------------

namespace {

void UnregisterClasses() {
    if (fControlClassRegistered) UnregisterClassA(kVlbClass, hinstAB);
    if (fListClassRegistered) UnregisterClassA(kVlbListBoxClass, hinstAB);
    fControlClassRegistered = false;
    fListClassRegistered = false;
}

bool RegisterClasses() {
    WNDCLASSA wcList;
    // The system class is copied, so the page list keeps its extra bytes, cursor and other
    // settings and differs in name, owner and procedure.
    if (!GetClassInfoA(nullptr, "LISTBOX", &wcList)) return false;
    lpfnListBoxProc = wcList.lpfnWndProc;
    wcList.lpfnWndProc = VLBSuperclassLBProc;
    wcList.hInstance = hinstAB;
    wcList.lpszClassName = kVlbListBoxClass;
    // Without the global flag the class is private to this module's instance, which is also the
    // one UnregisterClasses names.
    wcList.style &= ~CS_GLOBALCLASS;
    fListClassRegistered = RegisterClassA(&wcList) != 0;
    if (!fListClassRegistered) return false;

    WNDCLASSA wc = {};
    wc.style = CS_DBLCLKS | CS_PARENTDC;
    wc.lpfnWndProc = VLBWndProc;
    // Room for the state pointer that State reads at offset 0.
    wc.cbWndExtra = sizeof(VLBSTATE*);
    wc.hInstance = hinstAB;
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kVlbClass;
    fControlClassRegistered = RegisterClassA(&wc) != 0;
    if (!fControlClassRegistered) return false;

    vlbMsgQueryItemCount = RegisterWindowMessageA(kVlbMsgQueryItemCount);
    vlbMsgQueryDisplayName = RegisterWindowMessageA(kVlbMsgQueryDisplayName);
    // Either message number being 0 counts as failure, although both classes are registered by
    // then; VLBInitialize takes them back.
    return vlbMsgQueryItemCount && vlbMsgQueryDisplayName;
}

} // namespace

BOOL VLBInitialize() {
    DBG_FUNCTION(MOD_VLBMAIN, FN_VLBInitialize);
    if (!RegisterClasses()) {
        // The flags record how far registration got, so this undoes just the classes that were
        // registered.
        UnregisterClasses();
        ErrRaiseError(ERR_OPERATION, kMsgRegistrationFailed);
        return FALSE;
    }
    vlbPens = UTLMakeEdgePens(UtlOldEdges::kWhiteStock);
    return TRUE;
}

void VLBDeinitialized() {
    DBG_FUNCTION(MOD_VLBMAIN, FN_VLBDeinitialized);
    // A class can't be unregistered while windows of it exist, so the controls have to be
    // destroyed before this is called.
    UnregisterClasses();
    UTLDeleteEdgePens(vlbPens);
}

void VLBSysColorChange() {
    UTLRefreshEdgePens(vlbPens, UtlOldEdges::kWhiteStock);
}
