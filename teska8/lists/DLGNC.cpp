// The name-search strip and its fields: layout along the columns, the search on a second
// contents table of the book, and the final positioning of the list.
#include "DLGNC.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstring>

#include "ABSTATE.h"
#include "DLGCOL.h"
#include "DLGFILT.h"
#include "DLGFUNCS.h"
#include "DLGGROUP.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "ERRMAN.h"
#include "MPIDLG.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"
#include "VLBMAIN.h"

namespace {

constexpr ULONG kMsgNoStripClass = 17910;
constexpr UINT kTypeText = 18848;
constexpr UINT kSearchingText = 18849;
constexpr UINT kNotFoundText = 18850;
constexpr int kColNameMax = 80;
constexpr UINT kHintFormat = DT_END_ELLIPSIS | DT_SINGLELINE | DT_VCENTER;

struct NCRESOURCES {
    bool fRegistered;
    // MakeField fills this in from the first field it subclasses. Fields are all made from the
    // same system class, so one saved procedure serves them, and DestroyField puts it back before
    // a field goes.
    WNDPROC lpfnEditProc; // the edit class's procedure, kept once for all fields
};
NCRESOURCES ncResources = {};

// ---- Where a field belongs ------------------------------------------------------------------

// The tab whose strip it is, or null.
TABEXTRA* StripTab(HWND hwndStrip) {
    // The dialog is searched tab by tab for one whose hwndNC is this window. A strip that no tab
    // has recorded yet gives null, which is why the message handlers test the result before they
    // touch lpNC.
    HWND hwndDlg = hwndStrip ? GetParent(hwndStrip) : nullptr;
    const LONG cTabs = hwndDlg ? DlgTabsQueryTabCount(hwndDlg) : 0;
    for (LONG i = 0; i < cTabs; ++i)
        if (TABEXTRA* lpTab = DlgTabsGetTabExtra(hwndDlg, i); lpTab && lpTab->hwndNC == hwndStrip)
            return lpTab;
    return nullptr;
}

// The dialog of a field: the parent of the field's parent.
HWND DlgNCGetDlgHwnd(HWND hwndField) {
    // A field is a child of the strip and the strip a child of the dialog, so two steps up reach
    // the dialog.
    return GetParent(GetParent(hwndField));
}

// The field's column and tab; the dialog, or null for a window that is no field.
HWND DlgNCGetNCIndex(HWND hwndField, LONG* lpiColumn, TABEXTRA** lplpTab) {
    *lpiColumn = -1;
    *lplpTab = StripTab(GetParent(hwndField));
    // A window counts as a field once its handle is in lphwndFields. MakeField stores the handle
    // last, so messages sent to a half-made field get null here and NcChildProc hands them
    // straight to the edit class.
    const NCEXTRAINFO* lpNC = *lplpTab ? (*lplpTab)->lpNC : nullptr;
    for (LONG i = 0; lpNC && lpNC->lphwndFields && i < lpNC->cFields; ++i)
        if (lpNC->lphwndFields[i] == hwndField) {
            *lpiColumn = i;
            return DlgNCGetDlgHwnd(hwndField);
        }
    return nullptr;
}

// Gives null for an index outside the array and for an empty slot, so callers can loop up to
// cFields without checking that each slot holds a window.
HWND Field(const NCEXTRAINFO* lpNC, LONG i) {
    return lpNC->lphwndFields && i >= 0 && i < lpNC->cFields ? lpNC->lphwndFields[i] : nullptr;
}

bool IsUsable(HWND hwndField) {
    return hwndField && IsWindowVisible(hwndField) && IsWindowEnabled(hwndField);
}

// The record array has two more entries than there are fields, so indices up to cFields + 1 are
// valid. Refilling and adding a column must keep that surplus when they allocate.
NCCOLINFO* Record(NCEXTRAINFO* lpNC, LONG i) {
    return lpNC->lpColInfo && i >= 0 && i < lpNC->cFields + 2 ? &lpNC->lpColInfo[i] : nullptr;
}

// Takes column i out of the next restriction and sort. Its stored text stays in the record but is
// ignored while fActive is FALSE.
void Deactivate(NCEXTRAINFO* lpNC, LONG i) {
    if (NCCOLINFO* lpInfo = Record(lpNC, i)) lpInfo->fActive = FALSE;
}

// ---- Layout ---------------------------------------------------------------------------------

RECT FieldArea(HWND hwndStrip) {
    RECT rc = {};
    GetClientRect(hwndStrip, &rc);
    // The two pixels on each side stay free of fields and leave room for the border drawn when the
    // strip is erased. A 300 by 20 client area gives 2, 2, 298, 18.
    InflateRect(&rc, -2, -2);
    return rc;
}

// Places the fields along the columns from xStart (strip coordinates), each as wide as its
// column and cut at the area's edges; the first field one pixel in and one narrower.
void PlaceFields(HWND hwndDlg, TABEXTRA* lpTab, LONG xStart) {
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    const RECT rcArea = FieldArea(lpTab->hwndNC);
    // With xStart 1 and column widths 100 and 80, the first field runs from 2 to 101 and the
    // second from 101 to 181. The running x advances by the full column width even when the field
    // itself is cut.
    LONG x = xStart;
    for (LONG i = 0; i < lpNC->cFields; ++i) {
        HWND hwndField = Field(lpNC, i);
        if (!hwndField) continue;
        const LONG w = std::max<LONG>(DlgColQueryColWidth(hwndDlg, i, lpTab), 0);
        // A field that starts beyond the right edge gets r less than l here; the width passed to
        // SetWindowPos is then raised to 0, so it takes no room.
        LONG l = x, r = std::min<LONG>(x + w, rcArea.right);
        // A column scrolled partly out on the left is cut at 0: x = -30 with width 100 gives a
        // field from 0 to 70. One scrolled out completely keeps its negative position and stays
        // out of sight.
        if (l < 0 && r > 0) l = 0;
        if (i == 0) ++l;
        // Nothing is repainted here, so the caller must do it: LayoutFields invalidates the strip,
        // and DlgNCHScroll redraws it together with its children.
        SetWindowPos(hwndField, nullptr, l, rcArea.top, std::max<LONG>(r - l, 0),
                     UTLRectHeight(&rcArea), SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
        x += w;
    }
}

void LayoutFields(HWND hwndDlg, TABEXTRA* lpTab) {
    // Starting one pixel left of the area cancels the extra pixel PlaceFields adds for the first
    // field, which so begins exactly at the area's left edge.
    PlaceFields(hwndDlg, lpTab, FieldArea(lpTab->hwndNC).left - 1);
    InvalidateRect(lpTab->hwndNC, nullptr, TRUE);
}

// Lays every field out and tests again which can be searched.
void LayoutAndTestFields(HWND hwndDlg, TABEXTRA* lpTab) {
    // Fields belong to slots, not to properties. After a column was removed or moved, a slot may
    // stand for another property, so both its width and whether it can be searched have to be
    // worked out again.
    LayoutFields(hwndDlg, lpTab);
    for (LONG i = 0; i < lpTab->lpNC->cFields; ++i)
        if (Field(lpTab->lpNC, i)) DlgNCCanRestrict(hwndDlg, i, lpTab);
}

// A new field for column iColumn, or null (after the tight-memory error).
HWND MakeField(HWND hwndDlg, TABEXTRA* lpTab, LONG iColumn) {
    // The field is created hidden and with no size. PlaceFields gives it its place, and
    // DlgNCCanRestrict shows it if the column can be searched.
    HWND hwndField =
        CreateWindowExA(0, "edit", "", WS_CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0,
                        0, lpTab->hwndNC, nullptr, hinstAB, nullptr);
    if (!hwndField) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    const auto lpfnEdit = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwndField, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NcChildProc)));
    // This must be set before the messages below are sent, because NcChildProc passes them on
    // through the saved procedure.
    if (!ncResources.lpfnEditProc) ncResources.lpfnEditProc = lpfnEdit;
    SendMessageA(hwndField, WM_SETFONT, SendMessageA(hwndDlg, WM_GETFONT, 0, 0), FALSE);
    // Keeps typed text within the buffers of kNameSearchTextMax + 1 characters that NcSearch reads
    // it into.
    SendMessageA(hwndField, EM_LIMITTEXT, kNameSearchTextMax, 0);
    lpTab->lpNC->lphwndFields[iColumn] = hwndField;
    return hwndField;
}

void DestroyField(HWND hwndField) {
    // The edit procedure goes back first, so that messages sent while the window is destroyed,
    // such as a loss of focus, don't run the field handlers against a tab that is being changed.
    SetWindowLongPtrA(hwndField, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(ncResources.lpfnEditProc));
    DestroyWindow(hwndField);
}

void FreeTexts(NCEXTRAINFO* lpNC) {
    for (char** lplpsz : {&lpNC->lpszTypeText, &lpNC->lpszSearchingText, &lpNC->lpszNotFoundText}) {
        if (*lplpsz) UTLFreeString(*lplpsz);
        *lplpsz = nullptr;
    }
}

// The three status texts, all or none.
void LoadTexts(NCEXTRAINFO* lpNC) {
    lpNC->lpszTypeText = UTLLoadString(hinstLanguage, kTypeText);
    lpNC->lpszSearchingText = UTLLoadString(hinstLanguage, kSearchingText);
    lpNC->lpszNotFoundText = UTLLoadString(hinstLanguage, kNotFoundText);
    // An empty string counts as not loaded. With the texts gone the captions are null, and the
    // focus handler then leaves the status bar's paint procedure alone.
    if (!*lpNC->lpszTypeText || !*lpNC->lpszSearchingText || !*lpNC->lpszNotFoundText)
        FreeTexts(lpNC);
}

// Frees the arrays but not the field windows whose handles they hold; those must be destroyed
// beforehand, as DlgNCResetCurrentTabColumns does. With cFields at 0 the loops over fields do
// nothing afterwards.
void FreeArrays(NCEXTRAINFO* lpNC) {
    for (void** lplpv :
         {reinterpret_cast<void**>(&lpNC->lphwndFields), reinterpret_cast<void**>(&lpNC->lpColInfo),
          reinterpret_cast<void**>(&lpNC->lpCache)}) {
        if (*lplpv) UTLMemFree(*lplpv);
        *lplpv = nullptr;
    }
    lpNC->cFields = lpNC->cCacheEntries = 0;
}

// Grows a block to cb bytes, the new bytes zero; false (the block unchanged) without memory.
template <class T> bool Grow(T** lplpBlock, size_t cbOld, size_t cbNew) {
    // The block is replaced, not extended in place, so pointers into the old one are dead after a
    // successful call. The old block is freed only when its contents have been copied.
    auto* lpNew = static_cast<T*>(UTLMemAlloc(cbNew, 1));
    if (!lpNew) return false;
    if (*lplpBlock) {
        std::memcpy(lpNew, *lplpBlock, std::min(cbOld, cbNew));
        UTLMemFree(*lplpBlock);
    }
    *lplpBlock = lpNew;
    return true;
}

// ---- Status bar -----------------------------------------------------------------------------

HWND StatusBar(HWND hwndDlg) {
    return GetDlgItem(hwndDlg, kStatusBarId);
}

// Shows a text in the status bar's counter pane.
void ShowStatus(HWND hwndDlg, NCEXTRAINFO* lpNC, char* lpszText) {
    HWND hwndBar = StatusBar(hwndDlg);
    if (!hwndBar) return;
    // The counter lives in lpNC because the status bar's paint procedure is given its address and
    // reads it later, at each repaint. Every member not set below is cleared.
    lpNC->counter = {};
    lpNC->counter.hwndBar = hwndBar;
    lpNC->counter.fShowText = 1;
    lpNC->counter.lpszCaption = lpszText;
    // RDW_UPDATENOW paints before the call returns. The searching text would otherwise not appear
    // until the search, which runs on the same thread, was over.
    RedrawWindow(hwndBar, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// ---- The search table -----------------------------------------------------------------------

// A second contents table of the tab's book, in an open-book record of its own.
ABACCESS* OpenSearchBook(const TABEXTRA* lpTab) {
    // The second table has its own cursor, restriction and sort order, so narrowing it while the
    // user types leaves the visible list as it is. The list itself is moved only by PositionList.
    const ABACCESS& book = lpTab->access;
    if (!book.lpContainer) return nullptr;
    auto* lpBook = static_cast<ABACCESS*>(UTLMemAlloc(sizeof(ABACCESS), 1));
    if (!lpBook) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    *lpBook = book;
    // The record was copied whole, so the pointers still belong to the tab's book. They are
    // cleared before the copy gets its own table and entry id, or both books would release the
    // same objects.
    lpBook->lpContentsTable = nullptr;
    lpBook->lpEntryId = nullptr;
    if (FAILED(book.lpContainer->GetContentsTable(0, &lpBook->lpContentsTable))) {
        UTLMemFree(lpBook);
        return nullptr;
    }
    // The copied container pointer carried no reference of its own. The reference is taken after
    // the table has been opened, so the failure path above has only the record to free.
    lpBook->lpContainer->AddRef();
    if (book.lpEntryId) lpBook->lpEntryId = ABMapiDuplicateSBinary(book.lpEntryId);
    return lpBook;
}

// Undoes OpenSearchBook: the table, the container reference, the duplicated entry id, then the
// record. A null book is accepted, since the search book is first opened when a field gets the
// focus.
void CloseSearchBook(ABACCESS* lpBook) {
    if (!lpBook) return;
    if (lpBook->lpContentsTable) lpBook->lpContentsTable->Release();
    if (lpBook->lpContainer) lpBook->lpContainer->Release();
    if (lpBook->lpEntryId) UTLMemFree(lpBook->lpEntryId);
    UTLMemFree(lpBook);
}

// A property restriction of the column against a text.
struct TEXTRESTRICTION {
    // The restriction points at value inside the same object, and value points at the caller's
    // text. Neither is copied, so the object must stay where it is and the text must live until
    // the table call is done.
    SPropValue value;
    SRestriction restriction;
    TEXTRESTRICTION(ULONG ulRelop, ULONG ulTag, const char* lpszText) : value(), restriction() {
        value.ulPropTag = ulTag;
        value.Value.lpszA = const_cast<char*>(lpszText);
        restriction.rt = RES_PROPERTY;
        restriction.res.resProperty = {ulRelop, ulTag, &value};
    }
};

// Restricts the search table to the entries equal to every text left in a field, within the
// book's filter when it is enabled.
void NcSetRestrictions(TABEXTRA* lpTab, HWND) {
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    const LPSRestriction lpFilter =
        lpTab->ulFlags & kTabFilterEnabled ? DlgFilterGetFilter(lpTab) : nullptr;
    // One part for each field and one for the filter. With two active fields and an enabled
    // filter, three parts are joined by AND.
    const LONG cMax = lpNC->cFields + 1;
    auto* lpParts = static_cast<SRestriction*>(UTLMemAlloc(cMax * sizeof(SRestriction), 1));
    if (!lpParts) return ErrTightMemoryError(TME_ALLOCATION);
    ULONG cParts = 0;
    for (LONG i = 0; i < lpNC->cFields; ++i) {
        NCCOLINFO* lpInfo = Record(lpNC, i);
        // The field being typed in was made inactive when it got the focus, so its unfinished text
        // isn't demanded as an exact match.
        if (!lpInfo || !lpInfo->fActive) continue;
        // The pointer is set anew each time because Grow may have moved the records since the text
        // was stored, and the old pointer would lead into the freed block.
        lpInfo->prop.Value.lpszA = lpInfo->szText;
        lpParts[cParts].rt = RES_PROPERTY;
        lpParts[cParts++].res.resProperty = {RELOP_EQ, lpInfo->prop.ulPropTag, &lpInfo->prop};
    }
    if (lpFilter) lpParts[cParts++] = *lpFilter;
    SRestriction both = {};
    both.rt = RES_AND;
    both.res.resAnd = {cParts, lpParts};
    // Without parts a null restriction lifts the one in force; a single part is passed on its own,
    // and only two or more need the AND around them.
    LPSRestriction lpRestriction = cParts == 0 ? nullptr : cParts == 1 ? lpParts : &both;
    const HRESULT hr = lpNC->lpSearchBook->lpContentsTable->Restrict(lpRestriction, 0);
    UTL_ASSERT(SUCCEEDED(hr));
    UTLMemFree(lpParts);
}

// Sorts the search table by the column, then by every column whose text restricts the search.
void NcSort(TABEXTRA* lpTab, HWND hwndDlg, LONG iColumn) {
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    // The block comes zeroed, so cSorts starts at 0 and there are no categories. It has room for
    // one more order than there are fields.
    auto* lpSort =
        static_cast<SSortOrderSet*>(UTLMemAlloc(CbNewSSortOrderSet(lpNC->cFields + 1), 1));
    if (!lpSort) return ErrTightMemoryError(TME_ALLOCATION);
    auto add = [&](LONG i) {
        ULONG ulTag = 0;
        LONG fDescending = 0;
        // A column without a property tag is left out of the sort order instead of entering it
        // with tag 0.
        if (DlgColQueryColPropTag(hwndDlg, i, &ulTag, lpTab) != 1) return;
        DlgColQueryColSort(hwndDlg, i, &fDescending, lpTab);
        lpSort->aSort[lpSort->cSorts++] = {ulTag,
                                           fDescending ? TABLE_SORT_DESCEND : TABLE_SORT_ASCEND};
    };
    // The searched column has to be the leading key, because NcSearch looks for the first row at
    // or after the typed text. Typing in column 2 while column 0 is active sorts by 2, then by 0.
    add(iColumn);
    for (LONG i = 0; i < lpNC->cFields; ++i)
        if (const NCCOLINFO* lpInfo = Record(lpNC, i); i != iColumn && lpInfo && lpInfo->fActive)
            add(i);
    ABMapiSortColumns(lpNC->lpSearchBook, lpSort, 1);
    UTLMemFree(lpSort);
}

// The column's value of the entry at the search table's cursor: false when the search must end
// here (the table, the entry or its properties cannot be read).
bool ReadFoundValue(const ABACCESS* lpBook, ULONG ulTag, char* lpszValue) {
    *lpszValue = '\0';
    LPSRowSet lpRows = nullptr;
    // TBL_NOADVANCE leaves the cursor on the row that was found. NcSearch relies on this when it
    // continues from BOOKMARK_CURRENT after the next character.
    if (FAILED(lpBook->lpContentsTable->QueryRows(1, TBL_NOADVANCE, &lpRows))) return false;
    bool fRead = false;
    LPUNKNOWN lpEntry = nullptr;
    LPSPropValue lpProps = nullptr;
    ULONG cProps = 0, ulObjType = 0;
    const SBinary* lpEntryId =
        lpRows && lpRows->cRows ? ABMapiExtractEntryIDFromRow(&lpRows->aRow[0], 0) : nullptr;
    UTL_ASSERT(lpRows && lpRows->cRows);
    // The row supplies only the entry id; the value is taken from the properties of the opened
    // entry. An entry that lacks the property still counts as read and leaves the value empty.
    if (lpEntryId &&
        SUCCEEDED(lpBook->lpContainer->OpenEntry(lpEntryId->cb,
                                                 reinterpret_cast<LPENTRYID>(lpEntryId->lpb),
                                                 nullptr, 0, &ulObjType, &lpEntry)) &&
        SUCCEEDED(static_cast<LPMAPIPROP>(lpEntry)->GetProps(nullptr, 0, &cProps, &lpProps))) {
        fRead = true;
        for (ULONG i = 0; i < cProps; ++i)
            if (lpProps[i].ulPropTag == ulTag)
                lstrcpynA(lpszValue, lpProps[i].Value.lpszA, kNameSearchTextMax + 1);
    }
    // Each pointer is set only if its step succeeded, so this part serves both the complete run
    // and one that stopped halfway.
    if (lpProps) MAPIFreeBuffer(lpProps);
    if (lpEntry) lpEntry->Release();
    if (lpRows) ABMapiFreeRows(lpRows);
    return fRead;
}

// Moves the list to the first entry whose column equals the value; false when the list's
// table could not be read there.
bool PositionList(TABEXTRA* lpTab, ULONG ulTag, const char* lpszValue, LONG fDescending) {
    LPMAPITABLE lpTable = lpTab->access.lpContentsTable;
    // A descending column is searched from the end backwards, an ascending one from the beginning
    // forwards.
    const BOOKMARK origin = fDescending ? BOOKMARK_END : BOOKMARK_BEGINNING;
    const ULONG ulFlags = fDescending ? DIR_BACKWARD : 0;
    TEXTRESTRICTION equal(RELOP_EQ, ulTag, lpszValue);
    HRESULT hr = lpTable->FindRow(&equal.restriction, origin, ulFlags);
    // A provider that cannot find by equality is asked for the first row at or after the value.
    if (hr == MAPI_E_TOO_COMPLEX || hr == MAPI_E_NO_SUPPORT) {
        TEXTRESTRICTION atLeast(RELOP_GE, ulTag, lpszValue);
        hr = lpTable->FindRow(&atLeast.restriction, origin, ulFlags);
    }
    // Finding no row isn't a failure: the list stays where it is and the search goes on. False is
    // kept for a row that was found but couldn't be read.
    if (FAILED(hr)) return true;
    LPSRowSet lpRows = nullptr;
    if (FAILED(lpTable->QueryRows(1, TBL_NOADVANCE, &lpRows))) return false;
    UTL_ASSERT(lpRows && lpRows->cRows == 1);
    ABRowId rowId = {};
    if (lpRows && lpRows->cRows == 1 && ABMapiExtractRowIDFromRow(&lpRows->aRow[0], &rowId))
        DlgVLBoxMoveToRowID(lpTab, &rowId);
    if (lpRows) ABMapiFreeRows(lpRows);
    return true;
}

// ---- Field handlers -------------------------------------------------------------------------

LRESULT CallEdit(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // A procedure obtained from SetWindowLongPtr may be a handle instead of a plain address, so it
    // has to be called through CallWindowProc.
    return CallWindowProcA(ncResources.lpfnEditProc, hwnd, uMsg, wParam, lParam);
}

bool IsEmpty(HWND hwndField) {
    return GetWindowTextLengthA(hwndField) == 0;
}

// The empty field's look before the edit paints its caret: window colour in a shadow frame.
void PaintEmptyFrame(HWND hwndField) {
    // Covers the grey column name that NcChildOnPaint drew while the field was empty. The window
    // DC is used so that the frame around the client area is painted too; its origin is the
    // window's corner, hence the offset.
    HDC hdc = GetWindowDC(hwndField);
    if (!hdc) return;
    RECT rc = {};
    GetWindowRect(hwndField, &rc);
    OffsetRect(&rc, -rc.left, -rc.top);
    FillRect(hdc, &rc, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(hdc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
    ReleaseDC(hwndField, hdc);
}

// Scrolls the list so that the field's column can be seen.
void ScrollColumnIntoView(HWND hwndDlg, TABEXTRA* lpTab, HWND hwndField, LONG iColumn) {
    RECT rcStrip = {}, rcField = {};
    GetWindowRect(lpTab->hwndNC, &rcStrip);
    InflateRect(&rcStrip, -2, -2);
    GetWindowRect(hwndField, &rcField);
    // PlaceFields may have cut the field at the strip's edge, so the full column width is needed
    // to tell whether part of the column is hidden.
    const LONG w = DlgColQueryColWidth(hwndDlg, iColumn, lpTab);
    const bool fInside = rcField.left >= rcStrip.left && rcField.right <= rcStrip.right &&
                         rcField.top >= rcStrip.top && rcField.bottom <= rcStrip.bottom;
    if (fInside && rcField.left + w <= rcStrip.right && rcField.right - w >= rcStrip.left - 1)
        return;
    auto hwndList = reinterpret_cast<HWND>(SendMessageA(lpTab->hwndVLB, VLB_GETLISTBOX, 0, 0));
    if (!hwndList) return;
    LONG p = GetScrollPos(hwndList, SB_HORZ);
    // If the field starts at 250, the column is 100 wide and the strip ends at 298, the position
    // grows by 350 - 298 - 2 = 50. A column hidden on the left moves it back in the same way, and
    // column 0 goes to position 0.
    if (rcField.left + w > rcStrip.right)
        p += rcField.left + w - rcStrip.right - 2;
    else if (iColumn > 0)
        p += rcField.right - w - rcStrip.left;
    else
        p = 0;
    p = std::max<LONG>(p, 0);
    // SetScrollPos moves only the scroll bar's thumb; the message after it makes the list scroll
    // its contents to the same position.
    SetScrollPos(hwndList, SB_HORZ, p, TRUE);
    SendMessageA(hwndList, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, p), 0);
}

void NcChildOnSetFocus(HWND hwndField, HWND hwndDlg, TABEXTRA* lpTab, LONG iColumn, WPARAM wParam) {
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    if (IsEmpty(hwndField)) PaintEmptyFrame(hwndField);
    CallEdit(hwndField, WM_SETFOCUS, wParam, 0);
    DlgMainSetLastFocus(DlgMainGetExtra(hwndDlg), kExtraFocusList);
    // The next NcSearch for this field must build a new restriction and sort order, since the
    // searched column or the texts in the other fields may have changed.
    lpNC->fRestrictionsStale = lpNC->fSortPending = TRUE;
    Deactivate(lpNC, iColumn);
    // The book is opened at the first focus and kept until DlgNCFreeExtraInfo. If opening fails it
    // stays null, NcSearch returns at once, and the next focus tries again.
    if (!lpNC->lpSearchBook) lpNC->lpSearchBook = OpenSearchBook(lpTab);
    // Advises are ignored while the focus is in the strip. The kill-focus handler turns them on
    // again when the focus goes to a window that is not one of its fields.
    DlgTabsIgnoreAdvises(lpTab, 1);
    if (HWND hwndBar = StatusBar(hwndDlg)) {
        ShowStatus(hwndDlg, lpNC, lpNC->lpszTypeText);
        if (lpNC->lpszTypeText) {
            LPFNSBARPAINT lpfnPrev = nullptr;
            LPARAM lPrev = 0;
            DlgSBarSetPaintProc(hwndBar, DlgSBarCounterPaintProc,
                                reinterpret_cast<LPARAM>(&lpNC->counter), &lpfnPrev, &lPrev);
            // The kill-focus handler takes the paint procedure away each time a field loses the
            // focus, so none should be installed when the next field gets it.
            UTL_ASSERT(!lpfnPrev);
            RedrawWindow(hwndBar, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        }
    }
    ScrollColumnIntoView(hwndDlg, lpTab, hwndField, iColumn);
}

void NcChildOnKillFocus(HWND hwndField, HWND hwndDlg, TABEXTRA* lpTab, LONG iColumn, HWND hwndNew) {
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    CallEdit(hwndField, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwndNew), 0);
    // Leaving the strip ends the name search, moving between its fields does not. While NcSearch
    // runs, the list may take the focus for a moment; fSearching then keeps the typed text from
    // being cleared.
    if (!hwndNew || GetParent(hwndNew) != lpTab->hwndNC) {
        if (!lpNC->fSearching) DlgNCClearNameSearch(lpNC);
        DlgTabsIgnoreAdvises(lpTab, 0);
    }
    if (hwndNew) {
        // Paints the field at once without the focus, so that an empty one shows its column name
        // again.
        RedrawWindow(hwndField, nullptr, nullptr, RDW_UPDATENOW | RDW_INTERNALPAINT);
        NCCOLINFO* lpInfo = Record(lpNC, iColumn);
        ULONG ulTag = 0;
        // A text left behind becomes a condition for the other fields. With "Smith" in field 0 and
        // the focus moved to field 1, later searches there see only entries whose column 0 equals
        // "Smith". If the strip was just cleared, the field is empty and its record becomes
        // inactive.
        if (lpInfo && !IsEmpty(hwndField) &&
            DlgColQueryColPropTag(hwndDlg, iColumn, &ulTag, lpTab) == 1) {
            GetWindowTextA(hwndField, lpInfo->szText, sizeof lpInfo->szText);
            lpInfo->prop.ulPropTag = ulTag;
            lpInfo->prop.Value.lpszA = lpInfo->szText;
            lpInfo->fActive = TRUE;
        } else {
            Deactivate(lpNC, iColumn);
        }
    }
    if (HWND hwndBar = StatusBar(hwndDlg)) {
        // The paint procedure goes before the redraw, so that the bar stops drawing the search
        // text from lpNC->counter.
        DlgSBarSetPaintProc(hwndBar, nullptr, 0, nullptr, nullptr);
        RedrawWindow(hwndBar, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
}

LRESULT NcChildOnKey(HWND hwndField, HWND hwndDlg, TABEXTRA* lpTab, LONG iColumn, UINT uMsg,
                     WPARAM wParam, LPARAM lParam) {
    // The edit handles the key first, so the Delete test below sees the text as it is after the
    // deletion.
    const LRESULT lResult = CallEdit(hwndField, uMsg, wParam, lParam);
    if (uMsg != WM_KEYDOWN) return lResult;
    if (wParam == VK_UP || wParam == VK_DOWN) {
        DlgMainFocusToCurrentVLB(hwndDlg);
        // The arrow key is repeated for the window that took the focus. If the focus stayed in
        // this field, sending the key again would come straight back here.
        if (HWND hwndFocus = GetFocus(); hwndFocus && hwndFocus != hwndField) {
            SendMessageA(hwndFocus, WM_KEYDOWN, wParam, lParam);
            // Bits 30 and 31 mark the key as previously down and now released, as WM_KEYUP
            // requires: 0x01500001 becomes 0xC1500001.
            SendMessageA(hwndFocus, WM_KEYUP, wParam, lParam | 0xC0000000);
        }
    } else if (wParam == VK_DELETE && IsEmpty(hwndField)) {
        // Delete produces no WM_CHAR, so a field emptied with it has to be noted here; the next
        // search then starts from a new restriction.
        lpTab->lpNC->fRestrictionsStale = TRUE;
        Deactivate(lpTab->lpNC, iColumn);
    }
    return lResult;
}

// The nearest usable field left (or right) of column i, or null.
HWND NeighbourField(const NCEXTRAINFO* lpNC, LONG i, bool fLeft) {
    // Hidden or disabled fields are passed over: with field 2 hidden, going right from 1 gives 3.
    // There is no wrap at the ends; null tells the caller to leave the strip.
    for (LONG k = fLeft ? i - 1 : i + 1; k >= 0 && k < lpNC->cFields; k += fLeft ? -1 : 1)
        if (IsUsable(Field(lpNC, k))) return Field(lpNC, k);
    return nullptr;
}

// Empties every field and makes every record inactive.
void EmptyFields(NCEXTRAINFO* lpNC) {
    for (LONG i = 0; i < lpNC->cFields; ++i) {
        if (HWND hwndField = Field(lpNC, i)) SetWindowTextA(hwndField, "");
        Deactivate(lpNC, i);
    }
}

LRESULT NcChildOnChar(HWND hwndField, HWND hwndDlg, TABEXTRA* lpTab, LONG iColumn, WPARAM wParam,
                      LPARAM lParam) {
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    // Each character restarts the delay, so the search runs only once typing has paused for
    // kNameSearchDelay milliseconds.
    KillTimer(hwndField, kNameSearchTimer);
    switch (wParam) {
    case VK_BACK: {
        // With "Smith" shown and "th" selected as the completion, the first pass removes "th" and
        // the second the "i", leaving "Sm". A repeat count above 1 gets no second pass.
        const LRESULT lResult = CallEdit(hwndField, WM_CHAR, wParam, lParam);
        // The first Backspace takes the completion away, the second a typed character.
        if (lpNC->fCompletionShown && LOWORD(lParam) == 1)
            CallEdit(hwndField, WM_CHAR, wParam, lParam);
        lpNC->fCompletionShown = FALSE;
        // A shorter text can match rows before the current one, so the next search has to start at
        // the table's end or beginning and not at the cursor.
        lpNC->fRestrictionsStale = TRUE;
        Deactivate(lpNC, iColumn);
        if (!IsEmpty(hwndField)) SetTimer(hwndField, kNameSearchTimer, kNameSearchDelay, nullptr);
        return lResult;
    }
    case VK_TAB: {
        const bool fBack = GetKeyState(VK_SHIFT) < 0;
        if (HWND hwndNext = NeighbourField(lpNC, iColumn, fBack)) {
            SetFocus(hwndNext);
            // The whole text is selected, so that typing replaces it.
            SendMessageA(hwndNext, EM_SETSEL, 0, -1);
        } else {
            // No field is left in this direction, so the dialog moves the focus to its next
            // control, or to the previous one with Shift.
            SendMessageA(hwndDlg, WM_NEXTDLGCTL, fBack ? 1 : 0, FALSE);
        }
        return 0;
    }
    case VK_RETURN: {
        const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
        if (lpExtra && lpExtra->ulFlags & kExtraAddressListShown)
            DlgGroupDropVLBSelection(lpTab, GetDlgItem(hwndDlg, IDC_GROUP_LBOX), 0);
        // Enter before any search acts as Enter on the dialog.
        if (lpNC->fSortPending && IsEmpty(hwndField)) {
            PostMessageA(hwndDlg, WM_KEYDOWN, VK_RETURN, 1);
            PostMessageA(hwndDlg, WM_KEYUP, VK_RETURN, 0xC0000001);
        }
        EmptyFields(lpNC);
        return 0;
    }
    }
    const LRESULT lResult = CallEdit(hwndField, WM_CHAR, wParam, lParam);
    SetTimer(hwndField, kNameSearchTimer, kNameSearchDelay, nullptr);
    return lResult;
}

// An empty field without the focus shows its column's name in grey.
LRESULT NcChildOnPaint(HWND hwndField, HWND hwndDlg, TABEXTRA* lpTab, LONG iColumn, WPARAM wParam,
                       LPARAM lParam) {
    // The edit paints first, which also validates its update region; the column name is then drawn
    // over the result.
    const LRESULT lResult = CallEdit(hwndField, WM_PAINT, wParam, lParam);
    if (!IsEmpty(hwndField) || GetFocus() == hwndField) return lResult;
    HDC hdc = GetWindowDC(hwndField);
    if (!hdc) return lResult;
    RECT rcWindow = {};
    GetWindowRect(hwndField, &rcWindow);
    RECT rcClient = {};
    GetClientRect(hwndField, &rcClient);
    // Takes the client rectangle to screen coordinates and then relative to the window's corner,
    // as the window DC needs it. rcWindow must still hold its screen position here, so it is moved
    // to 0, 0 only afterwards.
    MapWindowPoints(hwndField, nullptr, reinterpret_cast<POINT*>(&rcClient), 2);
    OffsetRect(&rcClient, -rcWindow.left, -rcWindow.top);
    OffsetRect(&rcWindow, -rcWindow.left, -rcWindow.top);
    FillRect(hdc, &rcWindow, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(hdc, &rcWindow, GetSysColorBrush(COLOR_BTNSHADOW));
    char szName[kColNameMax + 1] = "";
    DlgColQueryColName(hwndDlg, iColumn, szName, sizeof szName, lpTab);
    const HGDIOBJ hfontOld =
        SelectObject(hdc, reinterpret_cast<HFONT>(SendMessageA(hwndDlg, WM_GETFONT, 0, 0)));
    SetBkColor(hdc, GetSysColor(COLOR_WINDOW));
    InflateRect(&rcClient, -2, -2);
    OffsetRect(&rcClient, 0, 1);
    rcClient.left += 4;
    UTLDrawString(hdc, TRUE, szName, -1, &rcClient, kHintFormat);
    // The font belongs to the dialog and is only borrowed, so the old one is selected back before
    // the DC is released.
    SelectObject(hdc, hfontOld);
    ReleaseDC(hwndField, hdc);
    return lResult;
}

// The strip got the focus: it goes on to its first or, coming from the list, its last field.
void NcOnSetFocus(HWND hwndStrip, HWND hwndPrevious) {
    HWND hwndDlg = GetParent(hwndStrip);
    DlgMainSetLastFocus(DlgMainGetExtra(hwndDlg), kExtraFocusList);
    TABEXTRA* lpTab = StripTab(hwndStrip);
    const NCEXTRAINFO* lpNC = lpTab ? lpTab->lpNC : nullptr;
    const bool fFromList =
        lpTab && hwndPrevious &&
        (hwndPrevious == lpTab->hwndVLB || hwndPrevious == GetWindow(lpTab->hwndVLB, GW_CHILD));
    HWND hwndField = nullptr;
    // Coming from the list the search runs backwards, so with four fields slot 3 is tried first.
    // Hidden fields are skipped, and if none is visible the focus goes to the list instead.
    for (LONG k = 0; lpNC && k < lpNC->cFields && !hwndField; ++k) {
        HWND hwnd = Field(lpNC, fFromList ? lpNC->cFields - 1 - k : k);
        if (hwnd && IsWindowVisible(hwnd)) hwndField = hwnd;
    }
    if (hwndField)
        SetFocus(hwndField);
    else
        DlgMainFocusToCurrentVLB(hwndDlg);
}

} // namespace

// ---- Module ---------------------------------------------------------------------------------

LONG DlgNCInitialize() {
    DBG_FUNCTION(MOD_DLGNC, FN_DlgNCInitialize);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DlgNCWndProc;
    wc.hInstance = hinstAB;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kNameSearchClass;
    ncResources.fRegistered = RegisterClassA(&wc) != 0;
    if (!ncResources.fRegistered) ErrRaiseError(ERR_OPERATION, kMsgNoStripClass);
    return ncResources.fRegistered;
}

void DlgNCDeinitialize() {
    DBG_FUNCTION(MOD_DLGNC, FN_DlgNCDeinitialize);
    if (ncResources.fRegistered) UnregisterClassA(kNameSearchClass, hinstAB);
    // This also forgets the edit procedure, so the fields should be gone by now; NcChildProc has
    // only DefWindowProc left to call after this.
    ncResources = {};
}

LRESULT CALLBACK DlgNCWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_SIZE:
        if (TABEXTRA* lpTab = StripTab(hwnd); lpTab && lpTab->lpNC)
            LayoutFields(GetParent(hwnd), lpTab);
        return 0;
    case WM_SETFOCUS:
        NcOnSetFocus(hwnd, reinterpret_cast<HWND>(wParam));
        return 0;
    case WM_ERASEBKGND: {
        // The default handler fills the background first; the border has to be drawn after it or
        // it would be erased again.
        const LRESULT lResult = DefWindowProcA(hwnd, uMsg, wParam, lParam);
        RECT rc;
        GetClientRect(hwnd, &rc);
        UTLDraw3DBorder(hwnd, &rc, 1, 0, FALSE);
        return lResult;
    }
    case WM_SHOWWINDOW: {
        const LRESULT lResult = DefWindowProcA(hwnd, uMsg, wParam, lParam);
        // Hiding the strip ends the search: the fields are emptied and a saved sort order is put
        // back.
        if (!wParam)
            if (TABEXTRA* lpTab = StripTab(hwnd); lpTab && lpTab->lpNC)
                DlgNCClearNameSearch(lpTab->lpNC);
        return lResult;
    }
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK NcChildProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LONG iColumn = -1;
    TABEXTRA* lpTab = nullptr;
    HWND hwndDlg = DlgNCGetNCIndex(hwnd, &iColumn, &lpTab);
    // Reached by a field still being made, and by any window no longer in the tab's array. Such a
    // window behaves as a plain edit, or as a default window once the edit procedure has been
    // forgotten.
    if (!hwndDlg || !ncResources.lpfnEditProc) {
        return ncResources.lpfnEditProc ? CallEdit(hwnd, uMsg, wParam, lParam)
                                        : DefWindowProcA(hwnd, uMsg, wParam, lParam);
    }
    switch (uMsg) {
    case WM_SETFOCUS:
        NcChildOnSetFocus(hwnd, hwndDlg, lpTab, iColumn, wParam);
        return 0;
    case WM_KILLFOCUS:
        NcChildOnKillFocus(hwnd, hwndDlg, lpTab, iColumn, reinterpret_cast<HWND>(wParam));
        return 0;
    case WM_PAINT:
        return NcChildOnPaint(hwnd, hwndDlg, lpTab, iColumn, wParam, lParam);
    case WM_KEYDOWN:
    case WM_KEYUP:
        return NcChildOnKey(hwnd, hwndDlg, lpTab, iColumn, uMsg, wParam, lParam);
    case WM_CHAR:
        return NcChildOnChar(hwnd, hwndDlg, lpTab, iColumn, wParam, lParam);
    case WM_TIMER:
        UTL_CHECK(wParam == kNameSearchTimer, 0);
        // A window timer repeats until it is killed, and each pause in typing should start one
        // search only.
        KillTimer(hwnd, kNameSearchTimer);
        NcSearch(hwnd, lpTab, iColumn, hwndDlg, 1);
        return 0;
    case WM_GETDLGCODE:
        // Without this the dialog would keep Tab, Enter and the arrow keys for itself, and the
        // handlers for characters and keys would not see them.
        return DLGC_WANTALLKEYS;
    }
    return CallEdit(hwnd, uMsg, wParam, lParam);
}

// ---- State ----------------------------------------------------------------------------------

NCEXTRAINFO* DlgNCCreateExtraInfo() {
    // The block comes zeroed, so every pointer starts as null and the cleanup functions can be
    // called at any stage.
    auto* lpNC = static_cast<NCEXTRAINFO*>(UTLMemAlloc(sizeof(NCEXTRAINFO), 1));
    if (!lpNC) ErrTightMemoryError(TME_ALLOCATION);
    return lpNC;
}

void DlgNCFreeExtraInfo(NCEXTRAINFO* lpNC) {
    UTL_CHECK(lpNC);
    FreeArrays(lpNC);
    FreeTexts(lpNC);
    CloseSearchBook(lpNC->lpSearchBook);
    // The saved order was allocated by QuerySortOrder and so goes back through MAPIFreeBuffer,
    // while the record comes from UTLMemAlloc and goes to UTLMemFree.
    if (lpNC->lpSavedSort) MAPIFreeBuffer(lpNC->lpSavedSort);
    UTLMemFree(lpNC);
}

void DlgNCResetCurrentTabColumns(HWND, TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpNC);
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    // The windows go first, because the array freed next holds their handles. The search book and
    // the saved sort order are kept.
    for (LONG i = 0; i < lpNC->cFields; ++i)
        if (HWND hwndField = Field(lpNC, i)) DestroyField(hwndField);
    FreeArrays(lpNC);
    FreeTexts(lpNC);
}

LONG DlgNCRefillCurrentTabColumns(HWND hwndDlg, TABEXTRA* lpTab) {
    DBG_FUNCTION(MOD_DLGNC, FN_DlgNCRefillCurrentTabColumns);
    UTL_CHECK(lpTab && lpTab->ulFlags & kTabHasWindows && lpTab->lpNC && lpTab->hwndNC, 0);
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    DlgNCResetCurrentTabColumns(hwndDlg, lpTab);
    const LONG n = std::max<LONG>(DlgColQueryColCount(hwndDlg, lpTab), 0);
    // At least one element is requested, so that a tab without columns still gets blocks and isn't
    // taken for a lack of memory below.
    lpNC->lphwndFields = static_cast<HWND*>(UTLMemAlloc(std::max<LONG>(n, 1) * sizeof(HWND), 1));
    lpNC->lpColInfo = static_cast<NCCOLINFO*>(UTLMemAlloc((n + 2) * sizeof(NCCOLINFO), 1));
    lpNC->lpCache =
        static_cast<NCRESTRICTINFO*>(UTLMemAlloc(std::max<LONG>(n, 1) * sizeof(NCRESTRICTINFO), 1));
    if (!lpNC->lphwndFields || !lpNC->lpColInfo || !lpNC->lpCache) {
        ErrTightMemoryError(TME_ALLOCATION);
        FreeArrays(lpNC);
        return 0;
    }
    LoadTexts(lpNC);
    // The counts are set before the fields are made, because the cleanup after a failure finds the
    // fields already created through cFields; the slots not yet filled are null.
    lpNC->cFields = lpNC->cCacheEntries = n;
    for (LONG i = 0; i < n; ++i) {
        if (!MakeField(hwndDlg, lpTab, i)) {
            DlgNCResetCurrentTabColumns(hwndDlg, lpTab);
            return 0;
        }
    }
    LayoutAndTestFields(hwndDlg, lpTab);
    return 1;
}

void DlgNCAddColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpNC && iColumn >= 0);
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    const LONG cColumns = DlgColQueryColCount(hwndDlg, lpTab);
    // The column must already be in the tab's count: with three fields and a count of 4 the arrays
    // grow by one. After a deletion cFields is still the larger number, so the empty slot is used
    // again without growing.
    if (lpNC->cFields < cColumns) {
        if (!Grow(&lpNC->lphwndFields, lpNC->cFields * sizeof(HWND), cColumns * sizeof(HWND)) ||
            !Grow(&lpNC->lpColInfo, (lpNC->cFields + 2) * sizeof(NCCOLINFO),
                  (cColumns + 2) * sizeof(NCCOLINFO)))
            return ErrTightMemoryError(TME_ALLOCATION);
        lpNC->cFields = cColumns;
    }
    // MakeField writes the new handle into slot iColumn, so that slot is expected to be empty.
    if (iColumn >= lpNC->cFields || !MakeField(hwndDlg, lpTab, iColumn)) return;
    LayoutFields(hwndDlg, lpTab);
    DlgNCCanRestrict(hwndDlg, iColumn, lpTab);
}

void DlgNCDeleteColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpNC && iColumn >= 0);
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    // The column must already be gone from the count: with four fields and three columns left, the
    // field in slot 3 is destroyed. cFields stays 4 and the slot becomes null.
    const LONG n = DlgColQueryColCount(hwndDlg, lpTab);
    if (n < 0 || n >= lpNC->cFields) return;
    // The fields keep their slots; the last one goes and the others follow their columns.
    if (HWND hwndLast = Field(lpNC, n)) DestroyField(hwndLast);
    lpNC->lphwndFields[n] = nullptr;
    LayoutAndTestFields(hwndDlg, lpTab);
}

void DlgNCMoveColumn(HWND hwndDlg, LONG iTo, LONG iFrom, TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpNC);
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    HWND* lphwnd = lpNC->lphwndFields;
    UTL_CHECK(lphwnd && iTo >= 0 && iFrom >= 0 && iTo <= lpNC->cFields && iFrom <= lpNC->cFields);
    if (iFrom < iTo) {
        // The field at iFrom goes to iTo - 1, those between one place left.
        UTL_CHECK(iTo - 1 < lpNC->cFields);
        // For fields A B C D, moving from 1 to 4 gives A C D B.
        std::rotate(lphwnd + iFrom, lphwnd + iFrom + 1, lphwnd + iTo);
    } else if (iFrom > iTo) {
        // The field at iFrom - 1 goes to iTo, those from iTo one place right.
        std::rotate(lphwnd + iTo, lphwnd + iFrom - 1, lphwnd + iFrom);
    }
    LayoutAndTestFields(hwndDlg, lpTab);
}

void DlgNCHScroll(TABEXTRA* lpTab, LONG xPosition) {
    UTL_CHECK(lpTab && lpTab->ulFlags & kTabHasWindows && lpTab->hwndNC && lpTab->lpNC);
    HWND hwndDlg = lpTab->hwndDlg;
    HWND hwndStrip = lpTab->hwndNC;
    const bool fVisible = IsWindowVisible(hwndStrip);
    // Drawing is switched off so that the intermediate places don't show. This is done only for a
    // visible strip, because turning drawing on again with WM_SETREDRAW also makes a hidden window
    // visible.
    if (fVisible) SendMessageA(hwndStrip, WM_SETREDRAW, FALSE, 0);
    const LONG t = DlgMainShowTypeBmps(hwndDlg) ? DlgVLBoxQueryTypeBmpWidth() : 0;
    const LONG p = xPosition;
    RECT rcList = {}, rcStrip = {};
    GetWindowRect(lpTab->hwndVLB, &rcList);
    GetWindowRect(hwndStrip, &rcStrip);
    MapWindowPoints(nullptr, hwndDlg, reinterpret_cast<POINT*>(&rcList), 2);
    MapWindowPoints(nullptr, hwndDlg, reinterpret_cast<POINT*>(&rcStrip), 2);
    const LONG l = rcList.left, w = UTLRectWidth(&rcList);
    LONG c = 0;
    if (p != 0 && t != 0) {
        // The strip first slides left over the room of the type pictures, and only the rest of the
        // scrolling moves the fields inside it. With t = 20 and p = 5 the strip moves 5 and the
        // fields start at 1; with p = 50 it moves 20 and they start at 1 + 20 - 50 = -29.
        c = std::min(p, t);
        SetWindowPos(hwndStrip, nullptr, l + t - c, rcStrip.top, w - (t - c),
                     UTLRectHeight(&rcStrip), SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    } else if (p == 0) {
        SetWindowPos(hwndStrip, nullptr, l + t, rcStrip.top, w - t, UTLRectHeight(&rcStrip),
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
    // This must follow the resizing above: a changed size sends WM_SIZE to the strip, and its
    // handler lays the fields out as if nothing were scrolled.
    PlaceFields(hwndDlg, lpTab, FieldArea(hwndStrip).left - 1 + c - p);
    if (!fVisible) return;
    SendMessageA(hwndStrip, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(hwndStrip, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // While the strip doesn't reach the list's left edge, the band between them belongs to the
    // dialog, which has to repaint what the strip uncovered.
    if (p < t) {
        GetWindowRect(hwndStrip, &rcStrip);
        MapWindowPoints(nullptr, hwndDlg, reinterpret_cast<POINT*>(&rcStrip), 2);
        RECT rcBand = {l, rcStrip.top, rcStrip.left, rcStrip.bottom};
        InvalidateRect(hwndDlg, &rcBand, TRUE);
        UpdateWindow(hwndDlg);
    }
}

void DlgNCSetFocus(HWND hwnd) {
    char szClass[32] = "";
    if (hwnd) GetClassNameA(hwnd, szClass, sizeof szClass);
    // The caller may pass the dialog itself or one of its direct children; the class name tells
    // which it is.
    HWND hwndDlg = lstrcmpiA(szClass, kMainDialogClass) == 0 ? hwnd : GetParent(hwnd);
    TABEXTRA* lpTab = hwndDlg ? DlgTabsGetCurrentTabExtra(hwndDlg, nullptr) : nullptr;
    UTL_CHECK(lpTab && lpTab->lpNC);
    for (LONG i = 0; i < lpTab->lpNC->cFields; ++i)
        if (HWND hwndField = Field(lpTab->lpNC, i); hwndField && IsWindowVisible(hwndField))
            return (void)SetFocus(hwndField);
}

void DlgNCClearNameSearch(NCEXTRAINFO* lpNC) {
    DBG_FUNCTION(MOD_DLGNC, FN_DlgNCClearNameSearch);
    UTL_CHECK(lpNC);
    EmptyFields(lpNC);
    ABACCESS* lpBook = lpNC->lpSearchBook;
    // NcSearch saved the order before its first sort of the search table. It is restored once and
    // the pointer cleared, so that the next search saves the order afresh.
    if (lpBook && lpBook->lType == eABCont_IsOtherProvider && lpNC->lpSavedSort) {
        ABMapiSortColumns(lpBook, lpNC->lpSavedSort, 1);
        MAPIFreeBuffer(lpNC->lpSavedSort);
        lpNC->lpSavedSort = nullptr;
    }
}

void DlgNCCanRestrict(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpNC);
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    HWND hwndField = Field(lpNC, iColumn);
    ULONG ulTag = 0;
    UTL_CHECK(hwndField && DlgColQueryColPropTag(hwndDlg, iColumn, &ulTag, lpTab) == 1);
    LONG e = 0;
    // Entries are filled from the front, so the first tag of 0 ends the used part. The loop stops
    // at the answer already known for this tag, at a free entry, or at the end when the cache is
    // full.
    while (e < lpNC->cCacheEntries && lpNC->lpCache[e].ulTag && lpNC->lpCache[e].ulTag != ulTag)
        ++e;
    bool fCan = false;
    if (e < lpNC->cCacheEntries && lpNC->lpCache[e].ulTag == ulTag) {
        fCan = lpNC->lpCache[e].fCanRestrict != 0;
    } else if (PROP_TYPE(ulTag) == PT_STRING8 || PROP_TYPE(ulTag) == PT_UNICODE) {
        // A full cache gets one more entry. If that fails for lack of memory, the answer is still
        // used but not remembered.
        if (e == lpNC->cCacheEntries &&
            Grow(&lpNC->lpCache, e * sizeof(NCRESTRICTINFO), (e + 1) * sizeof(NCRESTRICTINFO)))
            ++lpNC->cCacheEntries;
        LPMAPITABLE lpTable = lpTab->access.lpContentsTable;
        TEXTRESTRICTION test(RELOP_GE, ulTag, "A");
        // Whether the table can restrict by this property is found by trying it, first with
        // TBL_BATCH and then without. Only text columns are tried; others count as not searchable.
        fCan = SUCCEEDED(lpTable->Restrict(&test.restriction, TBL_BATCH)) ||
               SUCCEEDED(lpTable->Restrict(&test.restriction, 0));
        // The trial ran on the list's own table, so the tab's filter, or no restriction at all,
        // has to be put back or the list would show only the rows that passed the trial.
        if (fCan)
            lpTable->Restrict(
                lpTab->ulFlags & kTabFilterEnabled ? DlgFilterGetFilter(lpTab) : nullptr, 0);
        UTL_ASSERT(e < lpNC->cFields);
        if (e < lpNC->cCacheEntries) lpNC->lpCache[e] = {ulTag, fCan ? TRUE : FALSE};
    }
    UTLEnableAndShowWindow(hwndField, fCan, fCan);
}

void NcSearch(HWND hwndField, TABEXTRA* lpTab, LONG iColumn, HWND hwndDlg, LONG fComplete) {
    DBG_FUNCTION(MOD_DLGNC, FN_NcSearch);
    NCEXTRAINFO* lpNC = lpTab->lpNC;
    ABACCESS* lpBook = lpNC->lpSearchBook;
    if (!lpBook) return;
    char szPrefix[kNameSearchTextMax + 1] = "";
    GetWindowTextA(hwndField, szPrefix, sizeof szPrefix);
    DWORD dwStart = 0;
    // The text from the selection's start on is the completion of the last search, not typed text.
    // "Smith" with "th" selected gives start 3 and the prefix "Smi".
    SendMessageA(hwndField, EM_GETSEL, reinterpret_cast<WPARAM>(&dwStart), 0);
    if (dwStart < sizeof szPrefix) szPrefix[dwStart] = '\0';
    ShowStatus(hwndDlg, lpNC, lpNC->lpszSearchingText);
    lpNC->fCompletionShown = FALSE;
    // Tells the kill-focus handler to leave the fields alone while the list is moved. Every way
    // out below must reset it, or leaving the strip would no longer clear the search.
    lpNC->fSearching = TRUE;
    ULONG ulTag = 0;
    LONG fDescending = 0;
    DlgColQueryColPropTag(hwndDlg, iColumn, &ulTag, lpTab);
    DlgColQueryColSort(hwndDlg, iColumn, &fDescending, lpTab);
    LPMAPITABLE lpTable = lpBook->lpContentsTable;
    // A longer text can't match before the row found for the shorter one, so the search goes on
    // from the cursor: after "Sm" found "Smart", "Smi" is looked for from there.
    BOOKMARK origin = BOOKMARK_CURRENT;
    if (lpNC->fRestrictionsStale) {
        lpNC->fRestrictionsStale = FALSE;
        NcSetRestrictions(lpTab, hwndDlg);
        origin = fDescending ? BOOKMARK_END : BOOKMARK_BEGINNING;
        if (lpNC->fSortPending) {
            lpNC->fSortPending = FALSE;
            // Only the first order is saved. Once NcSort has run, the table's order is the
            // search's own and no longer the one to return to.
            if (lpBook->lType == eABCont_IsOtherProvider && !lpNC->lpSavedSort)
                lpTable->QuerySortOrder(&lpNC->lpSavedSort);
            NcSort(lpTab, hwndDlg, iColumn);
        }
    } else if (fDescending) {
        // A backward search starts at the row before its origin: from one row further on, the
        // current row, which may still match the longer text, is looked at first.
        LONG lSought = 0;
        lpTable->SeekRow(BOOKMARK_CURRENT, 1, &lSought);
        if (lSought != 1) origin = BOOKMARK_END;
    }
    char szFound[kNameSearchTextMax + 1] = "";
    TEXTRESTRICTION atLeast(RELOP_GE, ulTag, szPrefix);
    if (SUCCEEDED(lpTable->FindRow(&atLeast.restriction, origin, fDescending ? DIR_BACKWARD : 0))) {
        if (!ReadFoundValue(lpBook, ulTag, szFound)) {
            lpNC->fSearching = FALSE;
            return;
        }
        const size_t cchPrefix = std::strlen(szPrefix);
        // The row at or after the prefix need not begin with it: "Sm" may find "Snow", and "Smi"
        // may find "T", which is too short to compare. Both count as not found; upper and lower
        // case are treated alike.
        if (std::strlen(szFound) < cchPrefix ||
            CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, szFound,
                           static_cast<int>(cchPrefix), szPrefix,
                           static_cast<int>(cchPrefix)) != CSTR_EQUAL) {
            szFound[0] = '\0';
        } else {
            if (!PositionList(lpTab, ulTag, szFound, fDescending)) {
                lpNC->fSearching = FALSE;
                return;
            }
            // Moving the list may have taken the focus, so it is brought back to the field before
            // the completion is written.
            SetFocus(hwndField);
        }
    }
    if (*szFound && fComplete) {
        SetWindowTextA(hwndField, szFound);
        // Selects what was added behind the typed prefix, so the next character replaces it and
        // the next search can tell it from typed text.
        SendMessageA(hwndField, EM_SETSEL, std::strlen(szPrefix), -1);
        lpNC->fCompletionShown = TRUE;
        ShowStatus(hwndDlg, lpNC, lpNC->lpszTypeText);
    } else {
        ShowStatus(hwndDlg, lpNC, lpNC->lpszNotFoundText);
    }
    lpNC->fSearching = FALSE;
}
