// The owner of each tab's list: row slots for the rows on the page or selected, the callbacks
// answered from the book's contents table, refills, row drawing and the selection services.
#include "DLGVLBOX.h"

#include <mapitags.h>

#include <array>
#include <cstring>
#include <initializer_list>

#include "ABSTATE.h"
#include "DLGCOL.h"
#include "DLGFUNCS.h"
#include "DLGGROUP.h"
#include "DLGMAIN.h"
#include "DLGNC.h"
#include "DLGSBAR.h"
#include "DLGSTAT.h"
#include "DLGTABS.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"
#include "VLBMAIN.h"

namespace {

constexpr ULONG kMsgNoDrawing = 18733;
constexpr UINT kQuickMenu = 4007;
constexpr int kTrackTipId = 0x2004;
constexpr DWORD kRopMask = 0x00E20746;
constexpr UINT kFullRedraw = RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE;
// DT_NOPREFIX keeps an ampersand in a name such as "R&D" as it is instead of underlining the next
// letter; DT_END_ELLIPSIS shortens a text that is wider than its column.
constexpr UINT kColumnTextFormat = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;

// The quick menu commands that OnVLBRunVLBQuickMenu greys or deletes according to the selection
// and the dialog's state.
enum : UINT {
    kEditEditGroup = 4110,
    kEditEditName = 4111,
    kAddressBcc = 4126,
    kAddressCc = 4127,
    kAddressTo = 4128,
    kSelectAddress = 4129,
};

// The type pictures with their masks, and the offscreen row bitmap.
struct VLBRESOURCES {
    HBITMAP hbmCompany, hbmCompanyMask, hbmGroup, hbmGroupMask, hbmPerson, hbmPersonMask;
    // The largest width and height among the three type pictures. The width is the indent of the
    // text columns, the height a lower bound for the row height.
    int cxType;
    int cyPicture;
    // Between initialization and deinitialization hbmRow stays selected in hdcMem; hbmOld is the
    // bitmap the DC was created with and has to go back in before hbmRow can be deleted.
    HDC hdcMem;
    HBITMAP hbmRow;
    HGDIOBJ hbmOld;
    // The size of hbmRow. DrawVLBItem clips a row to it, so both values must change together with
    // the bitmap.
    int cxRow;
    int cyRow;
    bool fInitialized;
};
// One set serves the lists of all tabs. DrawVLBItem builds a row in it and copies it out before it
// returns, so nothing in the bitmap carries over to the next row.
VLBRESOURCES vlbResources = {};

VLBREQUEST* Request(LPARAM lParam) {
    return reinterpret_cast<VLBREQUEST*>(lParam);
}

// Every handler's preconditions.
bool Ready(const TABEXTRA* lpTab) {
    // The tests run from the outside in, so a null tab or a tab without list state ends the chain
    // before anything behind it is read.
    return lpTab && lpTab->ulFlags & kTabHasWindows && lpTab->hwndVLB && lpTab->lpVlb &&
           lpTab->lpVlb->lpItems;
}

// A paging answer: the slot's item data, or status -1 without a slot.
LONG AnswerSlot(LPARAM lParam, const VLBITEM* lpItem) {
    // The item data of a row is its slot number, not its position in the book. The return value 1
    // means the callback was answered, even when the answer is status -1.
    VLBREQUEST* lpRequest = Request(lParam);
    lpRequest->nStatus = lpItem ? 0 : -1;
    if (lpItem) lpRequest->lData = lpItem->nIndex;
    return 1;
}

// Gives back what the slot owns and clears it, but keeps its number: nIndex has to equal the
// slot's place in the array, and AssignVLBItem asserts that. Locks are not looked at here, so
// callers that must respect them test cLocks first.
void ReleaseSlot(VLBEXTRAINFO* lpVlb, VLBITEM* lpItem) {
    if (lpItem->lpRows) ABMapiFreeRows(lpItem->lpRows);
    if (lpItem->lpRowId) UTLMemFree(lpItem->lpRowId);
    const LONG nIndex = lpItem->nIndex;
    *lpItem = {};
    lpItem->nIndex = nIndex;
    --lpVlb->cInUse;
}

// The instance key decides whether two ids mean the same row of the table; the entry ids are not
// compared.
bool SameRow(const ABRowId* lpRowId1, const ABRowId* lpRowId2) {
    return ABMapiInstanceKeysAreEqual(lpRowId1->lpInstanceKey, lpRowId2->lpInstanceKey);
}

// Rejects a null id as well as one whose entry id or instance key is missing or has zero length.
bool HasBothIds(const ABRowId* lpRowId) {
    return lpRowId && lpRowId->lpEntryId && lpRowId->lpEntryId->cb && lpRowId->lpInstanceKey &&
           lpRowId->lpInstanceKey->cb;
}

// The slot of a row whose owned row id the caller made: an existing slot (the copy freed), or a
// new one holding the copy and the entry's full row.
VLBITEM* AssignOwnedRowId(TABEXTRA* lpTab, ABRowId* lpRowId) {
    // Ownership of lpRowId passes in on every path: it is stored in the new slot or freed. Looking
    // for an existing slot first keeps a row from getting two slots, which would split its
    // selection and lock state.
    if (VLBITEM* lpItem = FindVLBItemFromInstanceKey(lpTab, lpRowId->lpInstanceKey)) {
        UTLMemFree(lpRowId);
        return lpItem;
    }
    LPSRowSet lpRows = nullptr;
    if (!ABMapiExtractRowsFromEntryID(&lpTab->access, lpRowId->lpEntryId, &lpRows)) {
        UTLMemFree(lpRowId);
        return nullptr;
    }
    // The slot is taken last, after everything that can fail, so no slot is left marked in use
    // without its row. Taking it may move the slot array, so VLBITEM pointers fetched before this
    // call must not be used afterwards.
    VLBITEM* lpItem = AssignVLBItem(lpTab->lpVlb);
    if (!lpItem) {
        ABMapiFreeRows(lpRows);
        UTLMemFree(lpRowId);
        return nullptr;
    }
    lpItem->lpRowId = lpRowId;
    lpItem->lpRows = lpRows;
    return lpItem;
}

// The slot found from a one-row set, which is freed.
VLBITEM* AssignFromRows(TABEXTRA* lpTab, LPSRowSet lpRows) {
    // The id must not depend on the row set, which is freed before the id is used.
    ABRowId* lpRowId = ABMapiExtractRowIDFromRow(&lpRows->aRow[0], nullptr);
    ABMapiFreeRows(lpRows);
    return lpRowId ? AssignOwnedRowId(lpTab, lpRowId) : nullptr;
}

// ---- Callbacks ------------------------------------------------------------------------------

using VLBHANDLER = LONG (*)(TABEXTRA* lpTab, UINT uMsg, LPARAM lParam);

// The default entry of the handler table, for message numbers in the range that the list does not
// expect as callbacks. It ignores the tab, which is why DlgVLBoxHandleVLBMsg may call it with a
// null one.
LONG VLBMessageSendOnly(TABEXTRA*, UINT, LPARAM) {
    UTL_ASSERT(false);
    return 0;
}

LONG TextCallback(const char* lpszName, LPARAM lParam) {
    UTL_NOT_IMPLEMENTED(lpszName);
    Request(lParam)->nStatus = -1;
    return 1;
}

LONG OnVLBRFindString(TABEXTRA*, UINT, LPARAM lParam) {
    return TextCallback("OnVLBRFindString", lParam);
}
LONG OnVLBRFindStringExact(TABEXTRA*, UINT, LPARAM lParam) {
    return TextCallback("OnVLBRFindStringExact", lParam);
}
LONG OnVLBRGetItemData(TABEXTRA*, UINT, LPARAM lParam) {
    return TextCallback("OnVLBRGetItemData", lParam);
}
LONG OnVLBRGetText(TABEXTRA*, UINT, LPARAM lParam) {
    return TextCallback("OnVLBRGetText", lParam);
}
LONG OnVLBRGetTextLen(TABEXTRA*, UINT, LPARAM lParam) {
    return TextCallback("OnVLBRGetTextLen", lParam);
}
LONG OnVLBRSelectString(TABEXTRA*, UINT, LPARAM lParam) {
    return TextCallback("OnVLBRSelectString", lParam);
}

// Drag detection is always allowed and a drag may always start.
LONG OnVLBDNDIgnore(TABEXTRA*, UINT, LPARAM lParam) {
    Request(lParam)->nStatus = 0;
    return 1;
}

LONG OnVLBDNDDrag(TABEXTRA* lpTab, UINT uMsg, LPARAM lParam);
LONG OnVLBDNDDrop(TABEXTRA* lpTab, UINT uMsg, LPARAM lParam);

// The slot number arrives in nIndex here, while the neighbour and validity callbacks read it from
// lData. It is the number this module passed along with VLBQ_FINDITEM, for example in
// SelectKeptRow.
LONG OnVLBFindItem(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    VLBITEM* lpItem = GetVLBItem(lpTab->lpVlb, Request(lParam)->nIndex);
    UTL_ASSERT(lpItem);
    return AnswerSlot(lParam, lpItem);
}

LONG OnVLBFindPos(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    // nIndex holds a percentage of the book, not a row. Values outside the range are pulled to its
    // ends, so -5 becomes 0 and 130 becomes 100.
    LONG nPercent = Request(lParam)->nIndex;
    UTL_ASSERT(nPercent >= 0 && nPercent <= 100);
    nPercent = nPercent < 0 ? 0 : nPercent > 100 ? 100 : nPercent;
    return AnswerSlot(lParam, AssignVLBItemByRowPercentage(lpTab, static_cast<ULONG>(nPercent)));
}

// When no row can be read at index 0 no slot is made, and the list gets status -1.
LONG OnVLBFirst(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    return AnswerSlot(lParam, AssignVLBItemByMapiRowIndex(lpTab, 0));
}

// Two things are checked: that the slot is in use, and that its row is still in the table. A slot
// can outlast its row when the entry is removed from the book.
LONG OnVLBIsItemValid(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    const VLBITEM* lpItem = GetVLBItem(lpTab->lpVlb, Request(lParam)->lData);
    UTL_ASSERT(lpItem);
    Request(lParam)->nStatus =
        lpItem && ABMapiFindInstanceKeyInAB(&lpTab->access, lpItem->lpRowId->lpInstanceKey) ? 0
                                                                                            : -1;
    return 1;
}

// The id of the last row is handed over to AssignOwnedRowId, which stores or frees it; nothing is
// left to free here.
LONG OnVLBLast(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    ABRowId* lpLast = ABMapiQueryLastRowID(&lpTab->access);
    return AnswerSlot(lParam, lpLast ? AssignOwnedRowId(lpTab, lpLast) : nullptr);
}

// Finds the row before or after the one in slot lData and answers with its slot. Without such a
// row, as at either end of the book, the status is -1. lpItem is not used after AssignOwnedRowId,
// because the slot array may have moved by then.
LONG Neighbour(TABEXTRA* lpTab, LPARAM lParam, bool fNext) {
    const VLBITEM* lpItem = GetVLBItem(lpTab->lpVlb, Request(lParam)->lData);
    UTL_CHECK(lpItem, 0);
    ABRowId* lpRowId = fNext ? ABMapiQueryNextRowID(&lpTab->access, lpItem->lpRowId)
                             : ABMapiQueryPrevRowID(&lpTab->access, lpItem->lpRowId);
    // Getting the same row back counts as having no neighbour. Otherwise AssignOwnedRowId would
    // answer with the slot that was asked about, and a list stepping from row to row would stay in
    // place.
    if (lpRowId && SameRow(lpRowId, lpItem->lpRowId)) {
        UTL_ASSERT(false);
        UTLMemFree(lpRowId);
        lpRowId = nullptr;
    }
    return AnswerSlot(lParam, lpRowId ? AssignOwnedRowId(lpTab, lpRowId) : nullptr);
}

LONG OnVLBNext(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    return Neighbour(lpTab, lParam, true);
}

LONG OnVLBPrev(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    return Neighbour(lpTab, lParam, false);
}

// The row count goes back in nIndex of the same record, replacing what the list had put there.
LONG OnVLBRange(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    Request(lParam)->nStatus = 0;
    Request(lParam)->nIndex = static_cast<LONG>(ABMapiQueryRowCount(&lpTab->access));
    return 1;
}

LONG OnVLBRunVLBQuickMenu(TABEXTRA* lpTab, UINT, LPARAM);
LONG OnVLBTrackPos(TABEXTRA* lpTab, UINT, LPARAM lParam);

// lParam is a flag here, not a request record. Zero releases the unlocked slots and leaves the
// locked ones; any other value drops the locks first, so that every slot in use is released.
LONG OnVLBNFreeAll(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    VLBEXTRAINFO* lpVlb = lpTab->lpVlb;
    for (ULONG i = 0; i < lpVlb->cCapacity; ++i) {
        VLBITEM* lpItem = &lpVlb->lpItems[i];
        if (!lpItem->fInUse) continue;
        if (lParam) lpItem->cLocks = 0;
        if (lpItem->cLocks == 0) ReleaseSlot(lpVlb, lpItem);
    }
    return 1;
}

LONG OnVLBNFreeAllExcept(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    VLBEXTRAINFO* lpVlb = lpTab->lpVlb;
    const LONG lKept = Request(lParam)->lData;
    ULONG cSeen = 0;
    // The count is taken before the loop because ReleaseSlot lowers cInUse. Against the live
    // value, four slots being released one after another would end the loop after two: two seen,
    // two left in use.
    const ULONG cInUse = lpVlb->cInUse;
    for (ULONG i = 0; i < lpVlb->cCapacity && cSeen < cInUse; ++i) {
        VLBITEM* lpItem = &lpVlb->lpItems[i];
        if (!lpItem->fInUse) continue;
        ++cSeen;
        // The kept slot and locked slots survive; the others lose their row and id.
        if (lpItem->nIndex != lKept && lpItem->cLocks == 0) ReleaseSlot(lpVlb, lpItem);
    }
    return 1;
}

// lParam is the slot number itself. A number that names no slot in use is ignored, and a locked
// slot stays as it is.
LONG OnVLBNFreeItem(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    VLBITEM* lpItem = GetVLBItem(lpTab->lpVlb, static_cast<LONG>(lParam));
    if (lpItem && lpItem->cLocks == 0) ReleaseSlot(lpTab->lpVlb, lpItem);
    return 1;
}

LONG OnVLBNHasFocus(TABEXTRA* lpTab, UINT, LPARAM) {
    DlgMainSetLastFocus(DlgMainGetExtra(lpTab->hwndDlg), kExtraFocusList);
    return 1;
}

LONG OnVLBNHExtentChanged(TABEXTRA* lpTab, UINT, LPARAM lParam);

// The name-search fields sit above the columns, so they are moved by the list's scroll position to
// stay over them.
LONG OnVLBNHScroll(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    DlgNCHScroll(lpTab, Request(lParam)->lData);
    return 1;
}

// A lock keeps a slot through VLBN_FREEITEM, VLBN_FREEALLEXCEPT and an unforced VLBN_FREEALL. One
// lock at a time is expected, hence the assertion that the count is still zero.
LONG OnVLBNLockItem(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    if (VLBITEM* lpItem = GetVLBItem(lpTab->lpVlb, static_cast<LONG>(lParam))) {
        UTL_ASSERT(lpItem->cLocks == 0);
        ++lpItem->cLocks;
    }
    return 1;
}

LONG OnVLBNShiftClick(TABEXTRA*, UINT, LPARAM) {
    return 1;
}

// Unlocking does not release the slot; it merely lets a later free message do so.
LONG OnVLBNUnlockItem(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    if (VLBITEM* lpItem = GetVLBItem(lpTab->lpVlb, static_cast<LONG>(lParam))) {
        UTL_ASSERT(lpItem->cLocks > 0);
        // The guard keeps the count at zero when there is no lock. The free handlers compare it
        // with exactly zero, so a count that slipped past zero would hold the slot until a forced
        // release.
        if (lpItem->cLocks > 0) --lpItem->cLocks;
    }
    return 1;
}

// Both ends of the message range belong to the table, hence the + 1.
constexpr size_t kVlbMessages = static_cast<size_t>(VLBN_UNLOCKITEM) - VLB_DELETESTRING + 1;

// Every entry starts as VLBMessageSendOnly, so no entry of the table is null and the dispatcher
// can call through it without a test. The expected callbacks then replace their entries.
constexpr std::array<VLBHANDLER, kVlbMessages> BuildHandlers() {
    std::array<VLBHANDLER, kVlbMessages> a{};
    for (auto& h : a) h = VLBMessageSendOnly;
    // Turns a message number into a reference to its entry by subtracting the first message of the
    // range. As the table is built at compile time, a message outside the range stops the build.
    auto at = [&a](UINT uMsg) -> VLBHANDLER& { return a[uMsg - VLB_DELETESTRING]; };
    at(VLBR_FINDSTRING) = OnVLBRFindString;
    at(VLBR_FINDSTRINGEXACT) = OnVLBRFindStringExact;
    at(VLBR_GETITEMDATA) = OnVLBRGetItemData;
    at(VLBR_GETTEXT) = OnVLBRGetText;
    at(VLBR_GETTEXTLEN) = OnVLBRGetTextLen;
    at(VLBR_SELECTSTRING) = OnVLBRSelectString;
    at(VLBDND_IGNORE) = OnVLBDNDIgnore;
    at(VLBDND_DRAG) = OnVLBDNDDrag;
    at(VLBDND_DROP) = OnVLBDNDDrop;
    at(VLBDND_ENABLE) = OnVLBDNDIgnore;
    at(VLBDND_START) = OnVLBDNDIgnore;
    at(VLBQ_FINDITEM) = OnVLBFindItem;
    at(VLBQ_FINDPOS) = OnVLBFindPos;
    at(VLBQ_FIRST) = OnVLBFirst;
    at(VLBQ_ISITEMVALID) = OnVLBIsItemValid;
    at(VLBQ_LAST) = OnVLBLast;
    at(VLBQ_NEXT) = OnVLBNext;
    at(VLBQ_PREV) = OnVLBPrev;
    at(VLBQ_RANGE) = OnVLBRange;
    at(VLBQ_QUICKMENU) = OnVLBRunVLBQuickMenu;
    at(VLBQ_TRACKPOS) = OnVLBTrackPos;
    at(VLBN_FREEALL) = OnVLBNFreeAll;
    at(VLBN_FREEALLEXCEPT) = OnVLBNFreeAllExcept;
    at(VLBN_FREEITEM) = OnVLBNFreeItem;
    at(VLBN_HASFOCUS) = OnVLBNHasFocus;
    at(VLBN_HEXTENTCHANGED) = OnVLBNHExtentChanged;
    at(VLBN_HSCROLL) = OnVLBNHScroll;
    at(VLBN_LOCKITEM) = OnVLBNLockItem;
    at(VLBN_SHIFTCLICK) = OnVLBNShiftClick;
    at(VLBN_UNLOCKITEM) = OnVLBNUnlockItem;
    return a;
}

constexpr auto kVlbHandlers = BuildHandlers();

// The callbacks whose lParam is the control's request record.
bool CarriesRequest(UINT uMsg) {
    // DlgVLBoxHandleVLBMsg writes a failure status through lParam for these messages. For others
    // lParam may be a slot number, a flag or a percentage, and writing through that would hit an
    // arbitrary address. A new callback with a request record has to be covered here.
    return (uMsg >= VLBR_FINDSTRING && uMsg <= VLBQ_RANGE) || uMsg == VLBN_FREEALLEXCEPT ||
           uMsg == VLBN_HSCROLL;
}

// ---- Drawing --------------------------------------------------------------------------------

void EnsureSingleLine(char* lpszText) {
    // Cuts at the first CR or LF, so "Anna\r\nSales" becomes "Anna". Without a line break strcspn
    // returns the length, and the terminator is written over itself.
    lpszText[std::strcspn(lpszText, "\r\n")] = '\0';
}

// Draws the picture for the row's object type in two steps, the picture and then its mask. An
// object type without a picture draws nothing and asserts.
void DrawVLBTypeBmp(TABEXTRA* lpTab, HDC hdc, int x, int y, int cx, int cy, const SRow* lpRow,
                    HBRUSH hbr) {
    const VLBRESOURCES& r = vlbResources;
    HBITMAP hbm = nullptr, hbmMask = nullptr;
    switch (ABMapiExtractObjTypeFromRow(lpTab->access.lType, lpRow)) {
    case AB_OBJ_GROUP:
        hbm = r.hbmGroup, hbmMask = r.hbmGroupMask;
        break;
    case AB_OBJ_PERSON:
        hbm = r.hbmPerson, hbmMask = r.hbmPersonMask;
        break;
    case AB_OBJ_COMPANY:
        hbm = r.hbmCompany, hbmMask = r.hbmCompanyMask;
        break;
    default:
        return (void)UTL_ASSERT(false);
    }
    int cxPicture = 0, cyPicture = 0;
    UTLGetBitmapDimensions(hbm, &cxPicture, &cyPicture);
    // The picture sits in the bottom right corner of its box: one 16 pixels wide in a box of 20
    // starts 4 pixels in, so pictures of different sizes line up along their right and lower
    // edges.
    const int xAt = x + cx - cxPicture, yAt = y + cy - cyPicture;
    UTLDrawBitmap(hdc, hbm, xAt, yAt, SRCCOPY, nullptr);
    // The brush is selected for the mask's raster operation and taken out again afterwards. The
    // caller deletes it later, which GDI refuses while it is still selected in a DC.
    const HGDIOBJ hOld = SelectObject(hdc, hbr);
    UTLDrawBitmap(hdc, hbmMask, xAt, yAt, kRopMask, nullptr);
    SelectObject(hdc, hOld);
}

// The row's brushes: made ones are deleted with the object.
struct ROWBRUSHES {
    HBRUSH hbrRow = nullptr;
    HBRUSH hbrType = nullptr;
    COLORREF crText = 0;
    COLORREF crBack = 0;
    bool fMadeRow = false;
    bool fMadeType = false;

    // Picks the two brushes and the text colours that go with them. The type brush differs from
    // the row brush when the row is selected, because the picture then keeps the window background
    // while the text is highlighted.
    explicit ROWBRUSHES(bool fSelected) {
        hbrRow = CreateSolidBrush(GetSysColor(fSelected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        fMadeRow = hbrRow != nullptr;
        if (fSelected) {
            // The text colours follow the brush that was really obtained. If the highlight brush
            // could not be made, the stock black brush is used with white text, so the row stays
            // readable.
            crText = fMadeRow ? GetSysColor(COLOR_HIGHLIGHTTEXT) : RGB(255, 255, 255);
            crBack = fMadeRow ? GetSysColor(COLOR_HIGHLIGHT) : RGB(0, 0, 0);
            if (!fMadeRow) hbrRow = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            hbrType = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
            fMadeType = hbrType != nullptr;
            if (!fMadeType) hbrType = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        } else {
            crText = fMadeRow ? GetSysColor(COLOR_WINDOWTEXT) : RGB(0, 0, 0);
            crBack = fMadeRow ? GetSysColor(COLOR_WINDOW) : RGB(255, 255, 255);
            if (!fMadeRow) hbrRow = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            // The same handle is used twice here and fMadeType stays false, so the destructor
            // deletes it once.
            hbrType = hbrRow;
        }
    }
    // A copy would hold the same handles and delete them a second time.
    ROWBRUSHES(const ROWBRUSHES&) = delete;
    ROWBRUSHES& operator=(const ROWBRUSHES&) = delete;
    ~ROWBRUSHES() {
        // Stock brushes never set these flags, so they are left alone.
        if (fMadeRow) DeleteObject(hbrRow);
        if (fMadeType) DeleteObject(hbrType);
    }
};

// Builds the whole row in the offscreen bitmap and copies it to the screen in one step, which
// avoids flicker. A change of the focus alone takes a shortcut and toggles just the focus
// rectangle on the screen.
void DrawVLBItem(TABEXTRA* lpTab, const DRAWITEMSTRUCT* lpdis) {
    VLBRESOURCES& r = vlbResources;
    // While a reset or refill is pending the slots may describe rows that have changed, so nothing
    // is drawn, unless the tab is ignoring advises at the moment.
    if (lpTab->ulFlags & (kTabResetNeeded | kTabRefillNeeded) &&
        !(lpTab->ulFlags & kTabIgnoreAdvises))
        return;
    // The item data is a slot number. The list may ask for a row whose slot has been released;
    // that is skipped without an assertion.
    VLBITEM* lpItem = GetVLBItem(lpTab->lpVlb, static_cast<LONG>(lpdis->itemData));
    if (!lpItem) return;
    UTL_CHECK(lpItem->lpRows && lpItem->lpRows->cRows);
    // The state of the previous drawing is kept in the slot so that the next call can tell which
    // bits changed. It is stored before the early return below, so the shortcut updates it too.
    const ULONG ulLast = lpItem->ulLastState;
    lpItem->ulLastState = lpdis->itemState;
    const int cxType = DlgMainShowTypeBmps(lpTab->hwndDlg) ? r.cxType : 0;
    // DrawFocusRect inverts, so drawing the rectangle a second time removes it. From state 0 to
    // ODS_FOCUS it appears, back to 0 it vanishes. When the focus bit has not changed, toggling
    // would give the wrong picture, so the row is drawn in full.
    if (lpdis->itemAction == ODA_FOCUS && (lpdis->itemState ^ ulLast) & ODS_FOCUS) {
        RECT rcFocus = lpdis->rcItem;
        rcFocus.left += cxType;
        DrawFocusRect(lpdis->hDC, &rcFocus);
        return;
    }
    HWND hwndList = lpTab->hwndVLB;
    const LONG lData = static_cast<LONG>(lpdis->itemData);
    // Disabled items are asked for in multiple-selection lists alone. A disabled item is shown in
    // its disabled text style without the highlight, even if the list reports it as selected.
    const bool fDisabled = DlgVLBoxIsMultiSel(hwndList) && !DlgVLBoxIsItemEnabled(hwndList, lData);
    const bool fSelected = lpdis->itemState & ODS_SELECTED && !fDisabled;
    const bool fFocus = lpdis->itemState & ODS_FOCUS;
    LONG cColumns = 0;
    const COLTABLEITEM* lpColumns = DlgColQueryColTable(lpTab->hwndDlg, &cColumns, lpTab);
    if (!lpColumns) cColumns = 0;
    const int cyItem = lpdis->rcItem.bottom - lpdis->rcItem.top;
    int cx = lpdis->rcItem.right - lpdis->rcItem.left;
    // The row cannot be wider than the bitmap; OnVLBNHExtentChanged enlarges that when the list's
    // extent grows.
    if (cx > r.cxRow) cx = r.cxRow;
    const int cy = cyItem < r.cyRow ? cyItem : r.cyRow;

    const ROWBRUSHES brushes(fSelected);
    HDC hdc = r.hdcMem;
    const RECT rcArea = {0, 0, cx, cy};
    FillRect(hdc, &rcArea, brushes.hbrRow);
    const SRow* lpRow = &lpItem->lpRows->aRow[0];
    if (cxType) {
        const RECT rcType = {0, 0, cxType, cy};
        // The row brush has already filled the full width, so a selected row needs its picture
        // area painted back in the window colour.
        if (fSelected) FillRect(hdc, &rcType, brushes.hbrType);
        DrawVLBTypeBmp(lpTab, hdc, 0, 0, cxType, cyItem, lpRow, brushes.hbrType);
    }
    const COLORREF crOldBack = SetBkColor(hdc, brushes.crBack);
    const COLORREF crOldText = SetTextColor(hdc, brushes.crText);
    const HGDIOBJ hfontOld = SelectObject(hdc, UTLQueryWindowFont(hwndList));
    int x = cxType;
    char szText[kABColStrSize];
    // Columns are laid out left to right from the picture's width until the bitmap is full. With a
    // picture width of 20 and columns of 100 and 80, they cover 20 to 120 and 120 to 200, and the
    // first text goes from 22 to 118.
    for (LONG i = 0; i < cColumns && x < cx; ++i) {
        const int xRight = x + lpColumns[i].cxWidth;
        if (ABMapiExtractColStrFromRow(lpRow, lpColumns[i].ulPropTag, szText,
                                       lpTab->access.lType) &&
            *szText) {
            EnsureSingleLine(szText);
            RECT rcText = {x + 2, 0, xRight - 2, cy};
            UTLDrawString(hdc, fDisabled, szText, -1, &rcText, kColumnTextFormat);
        }
        // x moves on even when the column has no text, so that the columns after it stay under
        // their headers.
        x = xRight;
    }
    // Starts at the same left edge as the rectangle of the focus shortcut above, so that a later
    // inversion on the screen meets the same lines and removes them.
    if (fFocus) {
        const RECT rcFocus = {cxType, 0, cx, cy};
        DrawFocusRect(hdc, &rcFocus);
    }
    BitBlt(lpdis->hDC, lpdis->rcItem.left, lpdis->rcItem.top, cx, cy, hdc, 0, 0, SRCCOPY);
    // The DC is shared by the rows of all lists, so the list's font and this row's colours must
    // not stay in it.
    SelectObject(hdc, hfontOld);
    SetTextColor(hdc, crOldText);
    SetBkColor(hdc, crOldBack);
}

// lParam is the new width itself. The row bitmap grows to the widest extent seen and does not
// shrink again, so a narrower extent costs nothing.
LONG OnVLBNHExtentChanged(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    VLBRESOURCES& r = vlbResources;
    const int cxExtent = static_cast<int>(lParam);
    if (cxExtent <= r.cxRow) return 1;
    HDC hdcList = GetDC(lpTab->hwndVLB);
    UTL_CHECK(hdcList, 1);
    HBITMAP hbmNew = CreateCompatibleBitmap(hdcList, cxExtent, r.cyRow);
    ReleaseDC(lpTab->hwndVLB, hdcList);
    // On failure the old bitmap stays selected with its old size, and rows go on being drawn up to
    // that width.
    if (!hbmNew) return ErrTightMemoryError(TME_WINDOW_OBJECT), 1;
    // The new bitmap is selected first because GDI does not delete a bitmap that is still selected
    // in a DC. hbmOld is left unchanged: it must remain the DC's original bitmap for
    // DlgVLBoxDeinitialize.
    SelectObject(r.hdcMem, hbmNew);
    DeleteObject(r.hbmRow);
    r.hbmRow = hbmNew;
    r.cxRow = cxExtent;
    return 1;
}

// ---- Quick menu, position tip and drag targets ----------------------------------------------

// The entry the quick menu is about: the first enabled selected one, or the selected one.
const SRow* QuickMenuRow(HWND hwndList) {
    // The start value also covers a walk that finds no enabled item: the last
    // DlgVLBoxGetNextSelItem writes -1, so the result is null. The row returned belongs to its
    // slot and must not be freed.
    LONG lData = -1;
    if (DlgVLBoxIsMultiSel(hwndList)) {
        for (LONG f = DlgVLBoxGetFirstSelItem(hwndList, &lData); f;
             f = DlgVLBoxGetNextSelItem(hwndList, &lData))
            if (DlgVLBoxIsItemEnabled(hwndList, lData)) break;
    } else {
        DlgVLBoxGetSelItem(hwndList, &lData);
    }
    const LPSRowSet lpRows =
        lData == -1 ? nullptr : DlgVLBoxGetMapiRowFromItemData(hwndList, lData);
    return lpRows ? &lpRows->aRow[0] : nullptr;
}

// Adapts the menu to the selection and the dialog, then shows it at the mouse pointer. The dialog
// owns the menu, so the chosen command reaches it as a WM_COMMAND. Without an enabled selected
// item no menu appears.
LONG OnVLBRunVLBQuickMenu(TABEXTRA* lpTab, UINT, LPARAM) {
    const LONG cSelected = DlgVLBoxGetSelCount(lpTab, 0);
    if (cSelected == 0) return 1;
    HMENU hMenu = LoadMenuA(hinstLanguage, MAKEINTRESOURCEA(kQuickMenu));
    if (!hMenu) return ErrTightMemoryError(TME_TEXT), 1;
    HMENU hPopup = GetSubMenu(hMenu, 0);
    UTL_ASSERT(hPopup);
    if (hPopup) {
        // Editing works on one entry, so several selected items grey both edit commands. With a
        // single one, editing a group is greyed unless the row is a group.
        if (cSelected > 1) {
            EnableMenuItem(hPopup, kEditEditName, MF_BYCOMMAND | MF_GRAYED);
            EnableMenuItem(hPopup, kEditEditGroup, MF_BYCOMMAND | MF_GRAYED);
        } else if (const SRow* lpRow = QuickMenuRow(lpTab->hwndVLB);
                   lpRow && !ABMapiIsRowGroup(lpTab->access.lType, lpRow)) {
            EnableMenuItem(hPopup, kEditEditGroup, MF_BYCOMMAND | MF_GRAYED);
        }
        const ABDLGEXTRA* lpExtra = DlgMainGetExtra(lpTab->hwndDlg);
        const bool fAddressList = lpExtra->ulFlags & kExtraAddressListShown;
        // Either the single select command remains or the three target commands do, never both
        // kinds. What remains is greyed while the address list is not shown, because there is
        // nowhere to put the entries.
        if (lpExtra->lpRequest->ulFlags & ABDLG_NO_TARGET_TYPES) {
            for (UINT id : {kAddressTo, kAddressCc, kAddressBcc})
                DeleteMenu(hPopup, id, MF_BYCOMMAND);
            if (!fAddressList) EnableMenuItem(hPopup, kSelectAddress, MF_BYCOMMAND | MF_GRAYED);
        } else {
            DeleteMenu(hPopup, kSelectAddress, MF_BYCOMMAND);
            if (!fAddressList)
                for (UINT id : {kAddressTo, kAddressCc, kAddressBcc})
                    EnableMenuItem(hPopup, id, MF_BYCOMMAND | MF_GRAYED);
        }
        POINT pt;
        GetCursorPos(&pt);
        TrackPopupMenu(hPopup, TPM_RIGHTBUTTON, pt.x, pt.y, 0, lpTab->hwndDlg, nullptr);
    }
    // Destroys the popup along with the menu that contains it, so hPopup needs no call of its own.
    DestroyMenu(hMenu);
    return 1;
}

// The display text of the sort column (or the first column) at the percentage; false when the
// row cannot be read.
bool TrackText(TABEXTRA* lpTab, ULONG ulPercentage, char* lpszText) {
    // The tag is settled in steps: the primary sort key, then the first column, then the display
    // name. lpszText must come in as an empty string with room for kABColStrSize characters,
    // because its first character later tells whether any text was found.
    ULONG ulTag = 0;
    if (lpTab->ulFlags & kTabCanSort) {
        ulTag = DlgColQueryPrimarySortKey(lpTab);
        if (!ulTag) DlgColQueryColPropTag(lpTab->hwndDlg, 0, &ulTag, lpTab);
    }
    if (!ulTag) ulTag = PR_DISPLAY_NAME;
    LPSRowSet lpRows = nullptr;
    if (!ABMapiExtractRowsFromRowPercentage(&lpTab->access, ulPercentage, 1, &lpRows)) return false;
    if (!ABMapiExtractColStrFromRow(&lpRows->aRow[0], ulTag, lpszText, lpTab->access.lType)) {
        // The table row may lack the column: the entry's own row is asked.
        LPSRowSet lpFull = nullptr;
        // The id asked for with 1 is freed below, in contrast to the key that
        // DlgVLBoxUpdateRowReference gets with 0 and does not free.
        SBinary* lpEntryId = ABMapiExtractEntryIDFromRow(&lpRows->aRow[0], 1);
        if (lpEntryId && ABMapiExtractRowsFromEntryID(&lpTab->access, lpEntryId, &lpFull)) {
            ABMapiExtractColStrFromRow(&lpFull->aRow[0], ulTag, lpszText, lpTab->access.lType);
            ABMapiFreeRows(lpFull);
        }
        if (lpEntryId) UTLMemFree(lpEntryId);
        // A blank stands for an entry without text in this column. The row was read, so the result
        // is still true and the tip follows the position.
        if (!*lpszText) std::strcpy(lpszText, " ");
    }
    ABMapiFreeRows(lpRows);
    return true;
}

// Shows the text at the scroll position in a small window over the list while the thumb is
// dragged. lParam is a percentage, or -1 when the tracking ends.
LONG OnVLBTrackPos(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    VLBEXTRAINFO* lpVlb = lpTab->lpVlb;
    HWND hwndDlg = lpTab->hwndDlg;
    // The end mark has to be tested before the clamping below, which would turn -1 into position
    // 0.
    if (static_cast<LONG>(lParam) == -1) {
        if (lpVlb->hwndTrackTip) DestroyWindow(lpVlb->hwndTrackTip);
        lpVlb->hwndTrackTip = nullptr;
        RedrawWindow(hwndDlg, nullptr, nullptr, kFullRedraw);
        return 1;
    }
    LONG nPercent = static_cast<LONG>(lParam);
    UTL_ASSERT(nPercent >= 0 && nPercent <= 100);
    nPercent = nPercent < 0 ? 0 : nPercent > 100 ? 100 : nPercent;
    char szText[kABColStrSize] = "";
    // When the row cannot be read, the tip keeps its last text rather than going blank.
    if (!TrackText(lpTab, static_cast<ULONG>(nPercent), szText)) return 1;
    if (!lpVlb->hwndTrackTip) {
        // The window is created without a size, so the comparison further down finds it too small
        // the first time and gives it its place.
        lpVlb->hwndTrackTip = CreateWindowExA(
            WS_EX_TOPMOST, kShadowBoxClass, szText, WS_CHILD | WS_VISIBLE | kStatNoWrap, 0, 0, 0, 0,
            hwndDlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTrackTipId)), hinstAB, nullptr);
        if (!lpVlb->hwndTrackTip) return 1;
    }
    RECT rcList;
    GetWindowRect(lpTab->hwndVLB, &rcList);
    // The tip is a child of the dialog, so the list's screen rectangle is converted to the
    // dialog's client coordinates.
    MapWindowPoints(nullptr, hwndDlg, reinterpret_cast<POINT*>(&rcList), 2);
    const int cxBar = GetSystemMetrics(SM_CXVSCROLL);
    const int cxList = rcList.right - rcList.left, cyList = rcList.bottom - rcList.top;
    char szLine[kABColStrSize];
    std::strcpy(szLine, szText);
    EnsureSingleLine(szLine);
    SIZE size = {};
    // An empty first line is measured as "X", so that the tip has a usable height.
    UTLStringDisplaySize(UTLQueryWindowFont(hwndDlg), *szLine ? szLine : "X", &size);
    // The margins derive from the text height: a text of 60 by 16 gives a tip of 76 by 24. The tip
    // is never narrower than it is high.
    int cxTip = size.cx + size.cy, cyTip = size.cy + size.cy / 2;
    if (cxTip < cyTip) cxTip = cyTip;
    int x = rcList.right - cxBar - cxTip - size.cy;
    // A tip too wide for the list starts at the list's left edge and takes its width without the
    // scroll bar.
    if (x < rcList.left) {
        x = rcList.left;
        cxTip = cxList - cxBar;
    }
    int y = rcList.top + (cyList - cyTip) / 2;
    if (y < rcList.top) {
        y = rcList.top;
        cyTip = cyList;
    }
    RECT rcTip;
    GetWindowRect(lpVlb->hwndTrackTip, &rcTip);
    // The window grows when a text needs more room but does not shrink for a shorter one. This
    // keeps it from jumping about while the thumb moves.
    if (rcTip.right - rcTip.left < cxTip || rcTip.bottom - rcTip.top < cyTip) {
        SetWindowPos(lpVlb->hwndTrackTip, nullptr, x, y, cxTip, cyTip,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
        RedrawWindow(lpVlb->hwndTrackTip, nullptr, nullptr, kFullRedraw | RDW_INVALIDATE);
    }
    SetWindowTextA(lpVlb->hwndTrackTip, szText);
    return 1;
}

// The control under a point of the list's client area: one of the drop targets, -1 elsewhere in
// the dialog, 0 outside it.
int MapVLBPointToDNDCtlID(TABEXTRA* lpTab, POINT pt) {
    // The targets are tried in the order of the array and the first hit wins. A disabled control
    // is passed over, so a point on it counts as plain dialog area and gives -1.
    HWND hwndDlg = lpTab->hwndDlg;
    ClientToScreen(lpTab->hwndVLB, &pt);
    constexpr int kTargets[] = {kVlbId,         IDC_GROUP_LBOX, IDC_TO_PBUTTON,
                                IDC_CC_PBUTTON, IDC_BC_PBUTTON, IDC_AB_TABS};
    for (int id : kTargets) {
        // For the list's own id the rectangle of the inner list box is used, not that of the whole
        // control.
        HWND hwnd = id == kVlbId
                        ? reinterpret_cast<HWND>(SendMessageA(lpTab->hwndVLB, VLB_GETLISTBOX, 0, 0))
                        : GetDlgItem(hwndDlg, id);
        if (!hwnd) {
            UTL_ASSERT(false);
            continue;
        }
        if (!IsWindowEnabled(hwnd)) continue;
        RECT rc;
        GetWindowRect(hwnd, &rc);
        if (pt.x >= rc.left && pt.x <= rc.right && pt.y >= rc.top && pt.y <= rc.bottom) return id;
    }
    RECT rcDlg;
    GetWindowRect(hwndDlg, &rcDlg);
    return PtInRect(&rcDlg, pt) ? -1 : 0;
}

// The other tab under a point of the list (over the tab control), else null.
TABEXTRA* OtherTabAt(TABEXTRA* lpTab, POINT pt) {
    HWND hwndTabs = GetDlgItem(lpTab->hwndDlg, IDC_AB_TABS);
    // pt is a copy, so the conversion to the tab control's coordinates does not reach the caller's
    // point.
    MapWindowPoints(lpTab->hwndVLB, hwndTabs, &pt, 1);
    TABEXTRA* lpOther = DlgTabsQueryTabFromTabPoint(lpTab->hwndDlg, pt.x, pt.y);
    // The tab that the drag started from counts as no target.
    return lpOther != lpTab ? lpOther : nullptr;
}

// The list itself is included. OnVLBDNDDrag treats it as part of the valid area, while
// OnVLBDNDDrop excludes it separately.
bool IsEntryTarget(int id) {
    return id == IDC_BC_PBUTTON || id == IDC_CC_PBUTTON || id == IDC_GROUP_LBOX ||
           id == IDC_TO_PBUTTON || id == kVlbId;
}

// Gives feedback while the mouse moves: the cursor depends on the kind of target and on whether
// one or several items are dragged. Status -1 is answered over the list itself, 0 elsewhere.
LONG OnVLBDNDDrag(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    VLBREQUEST* lpRequest = Request(lParam);
    const LONG cSelected = DlgVLBoxGetSelCount(lpTab, 0);
    UTL_ASSERT(cSelected > 0);
    const POINT pt = {lpRequest->x, lpRequest->y};
    int id = MapVLBPointToDNDCtlID(lpTab, pt);
    // Over the tab control without another tab under the point, the position is treated like any
    // other place in the dialog.
    if (id == IDC_AB_TABS && !OtherTabAt(lpTab, pt)) id = -1;
    if (IsEntryTarget(id) || id == IDC_AB_TABS) {
        SetCursor(DlgMainGetCursor(cSelected > 1 ? 2 : 3));
        lpRequest->nStatus = id == kVlbId ? -1 : 0;
    } else {
        SetCursor(DlgMainGetCursor(id == 0 ? 0 : cSelected > 1 ? 5 : 6));
        lpRequest->nStatus = 0;
    }
    return 1;
}

// Acts on the place where the button was released. An address field button or the group list
// receives the selection, and another tab receives it as a transfer. Any other place in the dialog
// asks whether to delete it, and the list itself or a point outside the dialog does nothing.
LONG OnVLBDNDDrop(TABEXTRA* lpTab, UINT, LPARAM lParam) {
    VLBREQUEST* lpRequest = Request(lParam);
    const POINT pt = {lpRequest->x, lpRequest->y};
    const int id = MapVLBPointToDNDCtlID(lpTab, pt);
    // -1 stands until one of the branches below has acted, so a refused deletion also answers -1.
    lpRequest->nStatus = -1;
    if (id != kVlbId && IsEntryTarget(id)) {
        DlgGroupDropVLBSelection(lpTab, GetDlgItem(lpTab->hwndDlg, id), 0);
        lpRequest->nStatus = 0;
    } else if (TABEXTRA* lpOther = id == IDC_AB_TABS ? OtherTabAt(lpTab, pt) : nullptr) {
        const WaitCursor wait;
        DlgTabsDropVLBSelection(lpTab, lpOther);
        lpRequest->nStatus = 0;
    } else if (id != 0 && id != kVlbId && DlgVLBoxAskDeleteSelItems(lpTab)) {
        lpRequest->nStatus = 0;
    }
    // A drop can change both the selection and the address list, so the dialog's controls are
    // checked again after every outcome.
    DlgMainControlsNeedValidating(lpTab->hwndDlg, nullptr);
    return 1;
}

// Resolves a null tab to the dialog's current one. The result is null when the tab has no list
// yet, so callers have to test it.
TABEXTRA* CurrentTabWithList(HWND hwndDlg, TABEXTRA* lpTab) {
    if (!lpTab) lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    UTL_CHECK(Ready(lpTab), nullptr);
    return lpTab;
}

// The whole list is repainted, because DrawVLBItem draws a row with all its columns at once.
void InvalidateRows(HWND hwndDlg, TABEXTRA* lpTab) {
    if ((lpTab = CurrentTabWithList(hwndDlg, lpTab))) InvalidateRect(lpTab->hwndVLB, nullptr, TRUE);
}

// Frees the ids and the array itself. Null entries are allowed, as a copy in KeepSelection may
// have failed. The array pointer must not be null.
void FreeRowIds(ABRowId** lplpRowIds, LONG cRowIds) {
    for (LONG i = 0; i < cRowIds; ++i)
        if (lplpRowIds[i]) UTLMemFree(lplpRowIds[i]);
    UTLMemFree(lplpRowIds);
}

// Copies of the row ids of the selected and disabled items.
ABRowId** KeepSelection(TABEXTRA* lpTab, LONG* lpcKept) {
    *lpcKept = 0;
    // Copies are needed because the ids belong to the slots, which may be released when the list
    // is reset. The array can come back with no ids in it and still has to be freed.
    HWND hwndList = lpTab->hwndVLB;
    const LONG cSelected = DlgVLBoxGetSelCount(lpTab, 1);
    if (cSelected <= 0) return nullptr;
    auto** lplpKept = static_cast<ABRowId**>(UTLMemAlloc(cSelected * sizeof(ABRowId*), 1));
    if (!lplpKept) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    LONG lData = -1;
    auto keep = [&](LONG l) {
        const ABRowId* lpRowId = DlgVLBoxGetRowIDFromItemData(hwndList, l);
        // The array has room for the number of items counted beforehand, so the bound is checked
        // here as well, in case the walk yields more.
        if (lpRowId && *lpcKept < cSelected) lplpKept[(*lpcKept)++] = ABMapiDuplicateRowID(lpRowId);
    };
    if (DlgVLBoxIsMultiSel(hwndList)) {
        for (LONG f = DlgVLBoxGetFirstSelItem(hwndList, &lData); f && *lpcKept < cSelected;
             f = DlgVLBoxGetNextSelItem(hwndList, &lData))
            keep(lData);
    } else if (DlgVLBoxGetSelItem(hwndList, &lData)) {
        keep(lData);
    }
    return lplpKept;
}

// Selects a kept row again when it is still in the book; the page moves to it.
void SelectKeptRow(TABEXTRA* lpTab, const ABRowId* lpRowId) {
    if (!lpRowId) return;
    // A row without a slot is first looked up in the table by its instance key. Without that check
    // a slot could be made for a row that has left the table.
    VLBITEM* lpItem = FindVLBItemFromInstanceKey(lpTab, lpRowId->lpInstanceKey);
    if (!lpItem && ABMapiFindInstanceKeyInAB(&lpTab->access, lpRowId->lpInstanceKey))
        lpItem = AssignVLBItemByRowID(lpTab, lpRowId);
    if (lpItem) SendMessageA(lpTab->hwndVLB, VLB_SETSEL, VLBQ_FINDITEM, lpItem->nIndex);
}

} // namespace

// ---- Module ---------------------------------------------------------------------------------

LONG DlgVLBoxInitialize() {
    DBG_FUNCTION(MOD_DLGVLBOX, FN_DlgVLBoxInitialize);
    VLBRESOURCES& r = vlbResources;
    if (r.fInitialized) return UTL_ASSERT(false), 1;
    struct {
        HBITMAP* lphbm;
        UINT id;
    } const pictures[] = {{&r.hbmCompany, 4009}, {&r.hbmCompanyMask, 4010},
                          {&r.hbmGroup, 4011},   {&r.hbmGroupMask, 4012},
                          {&r.hbmPerson, 4019},  {&r.hbmPersonMask, 4020}};
    bool fMade = true;
    for (const auto& p : pictures) {
        *p.lphbm = LoadBitmapA(hinstLanguage, MAKEINTRESOURCEA(p.id));
        fMade = fMade && *p.lphbm;
    }
    // Takes the maximum over the three pictures: widths of 16, 20 and 18 give a cxType of 20. The
    // masks are not measured.
    for (HBITMAP hbm : {r.hbmCompany, r.hbmGroup, r.hbmPerson}) {
        int cx = 0, cy = 0;
        if (hbm) UTLGetBitmapDimensions(hbm, &cx, &cy);
        if (cx > r.cxType) r.cxType = cx;
        if (cy > r.cyPicture) r.cyPicture = cy;
    }
    HWND hwndDesktop = GetDesktopWindow();
    HDC hdcDesktop = GetDC(hwndDesktop);
    SIZE size = {};
    UTLStringDisplaySize(UTLQueryWindowFont(hwndDesktop), "X", &size);
    // The bitmap starts as wide as the screen, which covers lists without horizontal scrolling;
    // OnVLBNHExtentChanged handles wider ones.
    r.cxRow = GetSystemMetrics(SM_CXSCREEN);
    r.cyRow = size.cy;
    r.hdcMem = hdcDesktop ? CreateCompatibleDC(hdcDesktop) : nullptr;
    r.hbmRow = hdcDesktop ? CreateCompatibleBitmap(hdcDesktop, r.cxRow, r.cyRow) : nullptr;
    if (hdcDesktop) ReleaseDC(hwndDesktop, hdcDesktop);
    if (!fMade || !r.hdcMem || !r.hbmRow) {
        // Works on a half-made set, as each handle is tested before it is released.
        DlgVLBoxDeinitialize();
        ErrRaiseError(ERR_OPERATION, kMsgNoDrawing);
        return 0;
    }
    r.hbmOld = SelectObject(r.hdcMem, r.hbmRow);
    r.fInitialized = true;
    return 1;
}

void DlgVLBoxDeinitialize() {
    DBG_FUNCTION(MOD_DLGVLBOX, FN_DlgVLBoxDeinitialize);
    VLBRESOURCES& r = vlbResources;
    // The original bitmap goes back in first, because hbmRow could not be deleted while selected.
    // Clearing the structure at the end makes a second call do nothing and allows a new
    // initialization.
    if (r.hdcMem && r.hbmOld) SelectObject(r.hdcMem, r.hbmOld);
    if (r.hdcMem) DeleteDC(r.hdcMem);
    for (HBITMAP hbm : {r.hbmRow, r.hbmCompany, r.hbmCompanyMask, r.hbmGroup, r.hbmGroupMask,
                        r.hbmPerson, r.hbmPersonMask})
        if (hbm) DeleteObject(hbm);
    r = {};
}

int DlgVLBoxQueryTypeBmpWidth() {
    return vlbResources.cxType;
}

// ---- List state and slots -------------------------------------------------------------------

VLBEXTRAINFO* DlgVLBoxCreateExtraInfo() {
    auto* lpVlb = static_cast<VLBEXTRAINFO*>(UTLMemAlloc(sizeof(VLBEXTRAINFO), 1));
    if (!lpVlb) return nullptr;
    lpVlb->lpItems = static_cast<VLBITEM*>(UTLMemAlloc(kVlbFirstSlots * sizeof(VLBITEM), 1));
    if (!lpVlb->lpItems) {
        UTLMemFree(lpVlb);
        return nullptr;
    }
    lpVlb->cCapacity = kVlbFirstSlots;
    for (ULONG i = 0; i < kVlbFirstSlots; ++i) lpVlb->lpItems[i].nIndex = static_cast<LONG>(i);
    return lpVlb;
}

void DlgVLBoxFreeExtraInfo(VLBEXTRAINFO* lpVlb) {
    UTL_CHECK(lpVlb);
    // Slots still in use at this point are reported by the assertion but released all the same, so
    // their rows and ids do not leak.
    for (ULONG i = 0; lpVlb->lpItems && i < lpVlb->cCapacity; ++i) {
        if (!lpVlb->lpItems[i].fInUse) continue;
        // The list releases its items before it goes.
        UTL_ASSERT(false);
        ReleaseSlot(lpVlb, &lpVlb->lpItems[i]);
    }
    if (lpVlb->lpCaretRow) UTLMemFree(lpVlb->lpCaretRow);
    if (lpVlb->lpItems) UTLMemFree(lpVlb->lpItems);
    UTLMemFree(lpVlb);
}

// Finds the tab by comparing window handles, so it also works for a list that is not on the
// current tab. The list has to be a direct child of the dialog.
TABEXTRA* DlgVLBoxGetVLBTabExtra(HWND hwndList) {
    HWND hwndDlg = hwndList ? GetParent(hwndList) : nullptr;
    UTL_CHECK(hwndDlg, nullptr);
    const LONG cTabs = DlgTabsQueryTabCount(hwndDlg);
    for (LONG i = 0; i < cTabs; ++i)
        if (TABEXTRA* lpTab = DlgTabsGetTabExtra(hwndDlg, i); lpTab && lpTab->hwndVLB == hwndList)
            return lpTab;
    UTL_ASSERT(false);
    return nullptr;
}

VLBEXTRAINFO* GetVLBInfo(HWND hwndList) {
    const TABEXTRA* lpTab = DlgVLBoxGetVLBTabExtra(hwndList);
    return lpTab ? lpTab->lpVlb : nullptr;
}

// The gate for every item number that comes from the list: -1, a number past the end and a slot
// not in use all give null. The pointer holds until the next AssignVLBItem, which may move the
// array; keep the number instead.
VLBITEM* GetVLBItem(VLBEXTRAINFO* lpVlb, LONG lData) {
    if (!lpVlb || lData < 0 || static_cast<ULONG>(lData) >= lpVlb->cCapacity) return nullptr;
    VLBITEM* lpItem = &lpVlb->lpItems[lData];
    return lpItem->fInUse ? lpItem : nullptr;
}

// Takes the first free slot or enlarges the array by kVlbFirstSlots. The caller must fill in the
// row and its id at once, because other functions expect both in a slot that is in use.
VLBITEM* AssignVLBItem(VLBEXTRAINFO* lpVlb) {
    UTL_CHECK(lpVlb && lpVlb->lpItems, nullptr);
    VLBITEM* lpItem = nullptr;
    if (lpVlb->cInUse < lpVlb->cCapacity) {
        for (ULONG i = 0; !lpItem && i < lpVlb->cCapacity; ++i)
            if (!lpVlb->lpItems[i].fInUse) lpItem = &lpVlb->lpItems[i];
        UTL_CHECK(lpItem, nullptr);
        UTL_ASSERT(lpItem->nIndex == lpItem - lpVlb->lpItems);
    } else {
        const ULONG cNew = lpVlb->cCapacity + kVlbFirstSlots;
        auto* lpItems = static_cast<VLBITEM*>(UTLMemAlloc(cNew * sizeof(VLBITEM), 1));
        if (!lpItems) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
        // The slots are moved bitwise, so their rows and ids now belong to the new array and the
        // old block is freed without touching them. The slot numbers held by the list stay valid,
        // pointers into the old array do not.
        std::memcpy(lpItems, lpVlb->lpItems, lpVlb->cCapacity * sizeof(VLBITEM));
        for (ULONG i = lpVlb->cCapacity; i < cNew; ++i) lpItems[i].nIndex = static_cast<LONG>(i);
        UTLMemFree(lpVlb->lpItems);
        lpVlb->lpItems = lpItems;
        // The first of the added slots: with a capacity of n before, that is number n.
        lpItem = &lpItems[lpVlb->cCapacity];
        lpVlb->cCapacity = cNew;
    }
    lpItem->fInUse = 1;
    ++lpVlb->cInUse;
    return lpItem;
}

// lpRowId stays with the caller; a new slot gets a copy. Checking for an existing slot first saves
// the copy in the common case.
VLBITEM* AssignVLBItemByRowID(TABEXTRA* lpTab, const ABRowId* lpRowId) {
    UTL_CHECK(lpTab && lpTab->lpVlb && lpRowId, nullptr);
    if (VLBITEM* lpItem = FindVLBItemFromInstanceKey(lpTab, lpRowId->lpInstanceKey)) {
        UTL_ASSERT(lpItem->cLocks <= 1);
        return lpItem;
    }
    ABRowId* lpCopy = ABMapiDuplicateRowID(lpRowId);
    return lpCopy ? AssignOwnedRowId(lpTab, lpCopy) : nullptr;
}

VLBITEM* AssignVLBItemByMapiRowIndex(TABEXTRA* lpTab, LONG lIndex) {
    UTL_CHECK(lpTab && lpTab->lpVlb, nullptr);
    LPSRowSet lpRows = nullptr;
    if (!ABMapiExtractRowsFromRowIndex(&lpTab->access, lIndex, 1, &lpRows)) return nullptr;
    return AssignFromRows(lpTab, lpRows);
}

VLBITEM* AssignVLBItemByRowPercentage(TABEXTRA* lpTab, ULONG ulPercentage) {
    UTL_CHECK(lpTab && lpTab->lpVlb, nullptr);
    LPSRowSet lpRows = nullptr;
    if (!ABMapiExtractRowsFromRowPercentage(&lpTab->access, ulPercentage, 1, &lpRows))
        return nullptr;
    return AssignFromRows(lpTab, lpRows);
}

// Scans the full capacity, as released slots leave gaps among those in use.
VLBITEM* FindVLBItemFromInstanceKey(TABEXTRA* lpTab, const SBinary* lpInstanceKey) {
    UTL_CHECK(lpTab && lpTab->lpVlb && lpInstanceKey, nullptr);
    VLBEXTRAINFO* lpVlb = lpTab->lpVlb;
    for (ULONG i = 0; i < lpVlb->cCapacity; ++i) {
        VLBITEM* lpItem = &lpVlb->lpItems[i];
        if (lpItem->fInUse && lpItem->lpRowId &&
            ABMapiSBinariesAreEqual(lpItem->lpRowId->lpInstanceKey, lpInstanceKey))
            return lpItem;
    }
    return nullptr;
}

// Routes a message of the list to its handler. wParam is the list's window, which leads to the
// tab; the meaning of lParam depends on the message. The range check has to hold because the
// message number is the index into the table.
LRESULT DlgVLBoxHandleVLBMsg(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    UTL_CHECK(hwndDlg && uMsg >= VLB_DELETESTRING && uMsg <= VLBN_UNLOCKITEM, 0);
    TABEXTRA* lpTab = DlgVLBoxGetVLBTabExtra(reinterpret_cast<HWND>(wParam));
    const VLBHANDLER lpfnHandler = kVlbHandlers[uMsg - VLB_DELETESTRING];
    LONG lAnswer = 0;
    if (lpfnHandler == VLBMessageSendOnly || Ready(lpTab))
        lAnswer = lpfnHandler(lpTab, uMsg, lParam);
    else
        UTL_ASSERT(false);
    // A handler's 0 means it gave no answer. The record may then still hold what the list put
    // there, so a failure status is written for the list to read.
    if (!lAnswer && CarriesRequest(uMsg) && lParam) Request(lParam)->nStatus = -1;
    return lAnswer;
}

// Rebuilds the list from the book while keeping what the user sees: the top row, the selection and
// the caret. While kTabRefillNeeded is set it does nothing and still returns 1.
LONG DlgVLBoxRefillCurrentTabLbox(HWND hwndDlg, TABEXTRA* lpTab) {
    DBG_FUNCTION(MOD_DLGVLBOX, FN_DlgVLBoxRefillCurrentTabLbox);
    lpTab = CurrentTabWithList(hwndDlg, lpTab);
    if (!lpTab) return 0;
    if (lpTab->ulFlags & kTabRefillNeeded) return 1;
    const HCURSOR hcurOld = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    HWND hwndList = lpTab->hwndVLB;
    VLBEXTRAINFO* lpVlb = lpTab->lpVlb;
    LONG cKept = 0;
    // The selection and the top row are copied before the reset, because afterwards the slots they
    // come from may be gone.
    ABRowId** lplpKept = KeepSelection(lpTab, &cKept);
    const LONG lTop = static_cast<LONG>(SendMessageA(hwndList, VLB_GETTOPINDEX, 0, 1));
    const ABRowId* lpTopView = DlgVLBoxGetRowIDFromItemData(hwndList, lTop);
    ABRowId* lpTop = lpTopView ? ABMapiDuplicateRowID(lpTopView) : nullptr;

    // Redrawing stays off until the selection is restored, so the user does not see the empty list
    // or the steps in between.
    SendMessageA(hwndList, WM_SETREDRAW, FALSE, 0);
    if (!DlgVLBoxResetCurrentTabLBox(hwndDlg, lpTab)) SendMessageA(hwndList, VLB_INITIALIZE, 0, 0);
    if (lpTop) {
        // The page is placed before the selection, since selecting a row may move the page again.
        if (VLBITEM* lpItem = AssignVLBItemByRowID(lpTab, lpTop))
            SendMessageA(hwndList, VLB_SETTOPINDEX, 0, lpItem->nIndex);
        UTLMemFree(lpTop);
    }
    for (LONG i = 0; i < cKept; ++i) SelectKeptRow(lpTab, lplpKept[i]);
    DlgGroupValidateGLBItems(hwndDlg, hwndList);
    // The fallbacks for an empty selection come in this order: first the row that
    // DlgVLBoxDeleteSelItems noted behind a deleted block, then the first row of the book.
    if (DlgVLBoxGetSelCount(lpTab, 1) == 0) SelectKeptRow(lpTab, lpVlb->lpCaretRow);
    if (DlgVLBoxGetSelCount(lpTab, 1) == 0) SendMessageA(hwndList, VLB_SETCURSEL, VLBQ_FIRST, -2);
    SendMessageA(hwndList, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(hwndList, nullptr, nullptr, kFullRedraw | RDW_INVALIDATE);
    if (lplpKept) FreeRowIds(lplpKept, cKept);
    // The noted row serves one refill; if it were kept, a later refill with nothing selected would
    // jump back to it.
    if (lpVlb->lpCaretRow) UTLMemFree(lpVlb->lpCaretRow);
    lpVlb->lpCaretRow = nullptr;
    SetCursor(hcurOld);
    return 1;
}

// Needs the window but not the slot state that Ready asks for. It returns 0 when there is no list
// to empty.
LONG DlgVLBoxResetCurrentTabLBox(HWND hwndDlg, TABEXTRA* lpTab) {
    if (!lpTab) lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    if (!lpTab || !(lpTab->ulFlags & kTabHasWindows) || !lpTab->hwndVLB) return 0;
    SendMessageA(lpTab->hwndVLB, VLB_RESETCONTENT, 0, 0);
    return 1;
}

// Brings a changed entry up to date in its slot. A row without a slot needs nothing, as it is read
// afresh when the list asks for it.
void DlgVLBoxUpdateRowReference(TABEXTRA* lpTab, const SRow* lpRow) {
    UTL_CHECK(lpTab && lpTab->lpVlb && lpRow);
    const SBinary* lpKey = ABMapiExtractInstanceKeyFromRow(lpRow, 0);
    VLBITEM* lpItem = lpKey ? FindVLBItemFromInstanceKey(lpTab, lpKey) : nullptr;
    if (!lpItem) return;
    LPSRowSet lpRows = nullptr;
    // The new row is read before the old one is freed, so a failed read leaves the slot with its
    // previous contents.
    if (!ABMapiExtractRowsFromEntryID(&lpTab->access, lpItem->lpRowId->lpEntryId, &lpRows)) return;
    ABMapiFreeRows(lpItem->lpRows);
    lpItem->lpRows = lpRows;
    if (lpTab->hwndVLB) SendMessageA(lpTab->hwndVLB, VLB_REPAINTITEM, 0, lpItem->nIndex);
}

namespace {

// Selects a row and places it near the middle of the page by setting the top to the row half a
// page above. With 11 lines the offset is -5, so the row appears on the sixth line.
void MoveToRowID(TABEXTRA* lpTab, const ABRowId* lpRowId, bool fDeselect) {
    UTL_CHECK(HasBothIds(lpRowId));
    HWND hwndList = lpTab->hwndVLB;
    if (fDeselect && DlgVLBoxIsMultiSel(hwndList)) DlgVLBoxDeselectAll(hwndList);
    const LONG cLines = DlgVLBoxQueryDisplayLines(hwndList);
    if (ABRowId* lpAbove = ABMapiQueryRowIDOffset(&lpTab->access, lpRowId, -(cLines / 2), 1)) {
        // Getting the row itself back means there is nothing above it, so the top is left to the
        // selection below.
        if (!SameRow(lpAbove, lpRowId))
            if (VLBITEM* lpItem = AssignVLBItemByRowID(lpTab, lpAbove))
                SendMessageA(hwndList, VLB_SETTOPINDEX, 0, lpItem->nIndex);
        UTLMemFree(lpAbove);
    }
    if (VLBITEM* lpItem = AssignVLBItemByRowID(lpTab, lpRowId))
        SendMessageA(hwndList, VLB_SETSEL, VLBQ_FINDITEM, lpItem->nIndex);
}

} // namespace

void DlgVLBoxMoveToRowID(TABEXTRA* lpTab, const ABRowId* lpRowId) {
    UTL_CHECK(Ready(lpTab));
    MoveToRowID(lpTab, lpRowId, true);
}

// Unlike DlgVLBoxMoveToRowID it does not clear a multiple selection first. The id made from the
// bookmark is owned here and freed after the move.
void DlgVLBoxSelectItemAtMapiBookmark(TABEXTRA* lpTab, BOOKMARK bookmark) {
    UTL_CHECK(Ready(lpTab));
    if (ABRowId* lpRowId = ABMapiMapBookmarkToRowID(&lpTab->access, bookmark)) {
        MoveToRowID(lpTab, lpRowId, false);
        UTLMemFree(lpRowId);
    }
}

// ---- Window messages from the dialog --------------------------------------------------------

LRESULT DlgVLBoxHandleOwnerDrawMsg(HWND hwndDlg, UINT uMsg, WPARAM, LPARAM lParam) {
    switch (uMsg) {
    case WM_DRAWITEM: {
        const auto* lpdis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // The tab is found from the list in the message, not from the current tab, so the list of
        // any tab draws its own rows.
        TABEXTRA* lpTab = DlgVLBoxGetVLBTabExtra(lpdis->hwndItem);
        UTL_CHECK(Ready(lpTab), 0);
        DrawVLBItem(lpTab, lpdis);
        return 1;
    }
    case WM_MEASUREITEM: {
        auto* lpmis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        SIZE size = {};
        UTLStringDisplaySize(UTLQueryWindowFont(hwndDlg), "X", &size);
        // All rows share one height, the larger of a text line and the tallest picture: 13 and 16
        // give 16.
        lpmis->itemHeight =
            static_cast<UINT>(size.cy > vlbResources.cyPicture ? size.cy : vlbResources.cyPicture);
        return 1;
    }
    // Nothing to release here: slots are given back through the VLBN_FREE messages.
    case WM_DELETEITEM:
        return 0;
    }
    UTL_ASSERT(false);
    return 0;
}

// -1 asks the list box to carry out its default action for the key.
LRESULT DlgVLBoxHandleVKeyToItem(HWND, WPARAM) {
    return -1;
}

// Sends a character typed in the list on to the name search. -1 leaves the key to the list's
// default handling, -2 says it has been dealt with.
LRESULT DlgVLBoxHandleCharToItem(HWND hwndList, WPARAM wParam) {
    char ch = static_cast<char>(LOBYTE(LOWORD(wParam)));
    // Ctrl and Alt combinations are commands, not search text.
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) ch = 0;
    if (!ch) return -1;
    TABEXTRA* lpTab = DlgVLBoxGetVLBTabExtra(hwndList);
    if (!lpTab || !lpTab->hwndNC) return -1;
    DlgNCSetFocus(hwndList);
    // The strip may have no field that can take the focus. The character is passed on only if the
    // focus really arrived inside this tab's strip.
    HWND hwndFocus = GetFocus();
    if (!hwndFocus || !IsChild(lpTab->hwndNC, hwndFocus)) return -1;
    // The character that moved the focus is posted into the field's text as its first one. The
    // cast to BYTE stops sign extension: with a signed char, 0xE4 would otherwise arrive as a huge
    // value.
    SendMessageA(hwndFocus, WM_CHAR, static_cast<BYTE>(ch), 0);
    return -2;
}

// Acts on double-clicks. With the address list shown the selection is added to it; in a dialog
// with a parent the click stands for OK; otherwise it opens the information for exactly one
// selected entry.
void DlgVLBoxHandleCommand(HWND hwndDlg, HWND hwndList, UINT uCode) {
    if (uCode == LBN_KILLFOCUS) return;
    TABEXTRA* lpTab = DlgVLBoxGetVLBTabExtra(hwndList);
    UTL_CHECK(lpTab && lpTab->hwndVLB == hwndList);
    if (uCode != LBN_DBLCLK) return;
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    UTL_CHECK(lpExtra);
    if (lpExtra->ulFlags & kExtraAddressListShown) {
        DlgGroupDropVLBSelection(lpTab, GetDlgItem(hwndDlg, IDC_GROUP_LBOX), 0);
        return;
    }
    const LONG cSelected = DlgVLBoxGetSelCount(lpTab, 0);
    if (lpExtra->lpRequest->hwndParent) {
        if (cSelected > 0)
            PostMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDOK)));
    } else if (cSelected == 1) {
        HWND hwndInfo = GetDlgItem(hwndDlg, IDC_INFORMATION_PBUTTON);
        PostMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(IDC_INFORMATION_PBUTTON, BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwndInfo));
    }
}

// ---- Selection services ---------------------------------------------------------------------

LONG DlgVLBoxGetSelCount(TABEXTRA* lpTab, LONG fCountDisabled) {
    UTL_CHECK(Ready(lpTab), 0);
    return static_cast<LONG>(SendMessageA(lpTab->hwndVLB, VLB_GETSELCOUNT, fCountDisabled, 0));
}

namespace {

// 1 and the item when the answer names a slot in use, else 0 and -1.
LONG SlotAnswer(HWND hwndList, LRESULT lAnswer, LONG* lplData) {
    const auto lData = static_cast<LONG>(lAnswer);
    if (lData != -1 && GetVLBItem(GetVLBInfo(hwndList), lData)) {
        *lplData = lData;
        return 1;
    }
    // -1 is the regular end of a walk. Any other number without a slot behind it means list and
    // slots disagree.
    UTL_ASSERT(lData == -1);
    *lplData = -1;
    return 0;
}

} // namespace

LONG DlgVLBoxGetFirstSelItem(HWND hwndList, LONG* lplData) {
    UTL_CHECK(lplData, 0);
    return SlotAnswer(hwndList, SendMessageA(hwndList, VLB_GETFIRSTSELITEM, 0, 0), lplData);
}

// lplData goes both ways: it must hold the item reached last and receives the next one, or -1 at
// the end.
LONG DlgVLBoxGetNextSelItem(HWND hwndList, LONG* lplData) {
    UTL_CHECK(lplData, 0);
    return SlotAnswer(hwndList, SendMessageA(hwndList, VLB_GETNEXTSELITEM, *lplData, 0), lplData);
}

LONG DlgVLBoxGetSelItem(HWND hwndList, LONG* lplData) {
    UTL_CHECK(lplData, 0);
    return SlotAnswer(hwndList, SendMessageA(hwndList, VLB_GETCURSEL, 0, 0), lplData);
}

LONG DlgVLBoxIsItemEnabled(HWND hwndList, LONG lData) {
    return SendMessageA(hwndList, VLB_ISITEMENABLED, lData, 0) ? 1 : 0;
}

LONG DlgVLBoxIsItemSelected(HWND hwndList, LONG lData) {
    return SendMessageA(hwndList, VLB_ISITEMSELECTED, lData, 0) ? 1 : 0;
}

LONG DlgVLBoxIsMultiSel(HWND hwndList) {
    return SendMessageA(hwndList, VLB_ISMULTISEL, 0, 0) ? 1 : 0;
}

LRESULT DlgVLBoxDeselectAll(HWND hwndList) {
    return SendMessageA(hwndList, VLB_DESELECTALL, 0, 0);
}

void DlgVLBoxDeselectSelItem(HWND hwndList, LONG lData) {
    SendMessageA(hwndList, VLB_DESELECTITEM, lData, 0);
}

LONG DlgVLBoxEnableSelItem(HWND hwndList, LONG lData, LONG fEnable) {
    return static_cast<LONG>(SendMessageA(hwndList, VLB_ENABLEITEM, lData, fEnable));
}

LONG DlgVLBoxQueryDisplayLines(HWND hwndList) {
    return static_cast<LONG>(SendMessageA(hwndList, VLB_GETLINESPERPAGE, 0, 0));
}

// The rows belong to the slot and must not be freed. They are valid until the slot is released or
// DlgVLBoxUpdateRowReference replaces them.
LPSRowSet DlgVLBoxGetMapiRowFromItemData(HWND hwndList, LONG lData) {
    const VLBITEM* lpItem = GetVLBItem(GetVLBInfo(hwndList), lData);
    return lpItem ? lpItem->lpRows : nullptr;
}

// The id belongs to the slot as well; code that needs it across a refill duplicates it, as
// KeepSelection does.
const ABRowId* DlgVLBoxGetRowIDFromItemData(HWND hwndList, LONG lData) {
    const VLBITEM* lpItem = GetVLBItem(GetVLBInfo(hwndList), lData);
    return lpItem ? lpItem->lpRowId : nullptr;
}

LONG DlgVLBoxTrackDisabledVLBItem(HWND hwndList, const ABRowId* lpRowId, LONG fEnable,
                                  LONG* lplData) {
    UTL_CHECK(lplData, 0);
    *lplData = -1;
    UTL_CHECK(HasBothIds(lpRowId), 0);
    TABEXTRA* lpTab = DlgVLBoxGetVLBTabExtra(hwndList);
    // The row need not be on the page: a slot is made for it if it has none, so that the list has
    // an item number to enable or disable.
    VLBITEM* lpItem = lpTab ? AssignVLBItemByRowID(lpTab, lpRowId) : nullptr;
    if (!lpItem) return 0;
    DlgVLBoxEnableSelItem(hwndList, lpItem->nIndex, fEnable);
    *lplData = lpItem->nIndex;
    return 1;
}

// Selects row by row, each needing a slot with its full row, which is why 1000 rows or more are
// refused with a notice; 999 still pass.
LONG DlgVLBoxSelectAll(HWND hwndList) {
    DBG_FUNCTION(MOD_DLGVLBOX, FN_DlgVLBoxSelectAll);
    constexpr ULONG kSelectAllLimit = 1000;
    constexpr ULONG kMsgTooManyToSelect = 18734;
    TABEXTRA* lpTab = DlgVLBoxGetVLBTabExtra(hwndList);
    UTL_CHECK(Ready(lpTab), 0);
    const ULONG cRows = ABMapiQueryRowCount(&lpTab->access);
    if (cRows >= kSelectAllLimit) {
        char szCount[16];
        wsprintfA(szCount, "%lu", cRows);
        ErrRaiseErrorParam(ERR_NOTICE, kMsgTooManyToSelect, "1000", szCount, 0);
        return 0;
    }
    SendMessageA(hwndList, VLB_SETREDRAW, FALSE, 0);
    const HCURSOR hcurOld = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    VLBITEM* lpItem = AssignVLBItemByMapiRowIndex(lpTab, 0);
    while (lpItem) {
        // The number is noted before the message because the pointer may not outlive it.
        const LONG lData = lpItem->nIndex;
        SendMessageA(hwndList, VLB_SELECTITEM, 0, lData);
        // The slot array may have moved while the list selected the item.
        lpItem = GetVLBItem(lpTab->lpVlb, lData);
        ABRowId* lpNext = lpItem ? ABMapiQueryNextRowID(&lpTab->access, lpItem->lpRowId) : nullptr;
        // The id passes to the slot or is freed there. The loop ends when there is no next row or
        // no slot can be made.
        lpItem = lpNext ? AssignOwnedRowId(lpTab, lpNext) : nullptr;
    }
    SetCursor(hcurOld);
    SendMessageA(hwndList, VLB_SETREDRAW, TRUE, 0);
    return 1;
}

namespace {

constexpr ULONG kMsgRemoveOne = 16939;
constexpr ULONG kMsgRemoveSeveral = 16940;
constexpr ULONG kCollectingCaption = 19053;
constexpr ULONG kRemovingCaption = 19054;
constexpr ULONG kMsgNotRemovedOne = 0x4412;
constexpr ULONG kMsgNotRemovedSeveral = 0x4413;
constexpr ULONG kCollectRedrawInterval = 1536;

// The rows of the selection to delete: collected from the slots, counted on the status bar.
struct DELETION {
    TABEXTRA* lpTab;
    LONG fSkipGroups;
    // Two parallel arrays with cRows entries filled. Their pointers are borrowed from the slots,
    // so those slots must stay in use until the rows have been deleted.
    const SRow** lprgRows;
    const ABRowId** lprgRowIds;
    ULONG cRows;
    SBAR_COUNTER_INFO counter;
};

void CollectItem(DELETION& deletion, LONG lData) {
    HWND hwndList = deletion.lpTab->hwndVLB;
    if (!DlgVLBoxIsItemEnabled(hwndList, lData)) return;
    // The counter counts every enabled item, including groups skipped below: of five items with
    // two groups, it shows five while three rows are collected.
    ++deletion.counter.lCount;
    DlgSBarCounterUpdate(&deletion.counter);
    const VLBITEM* lpItem = GetVLBItem(deletion.lpTab->lpVlb, lData);
    if (!lpItem || !lpItem->lpRows || !lpItem->lpRows->cRows || !lpItem->lpRowId) return;
    const SRow* lpRow = &lpItem->lpRows->aRow[0];
    if (deletion.fSkipGroups &&
        ABMapiExtractObjTypeFromRow(deletion.lpTab->access.lType, lpRow) == AB_OBJ_GROUP)
        return;
    deletion.lprgRows[deletion.cRows] = lpRow;
    deletion.lprgRowIds[deletion.cRows++] = lpItem->lpRowId;
}

// Walks the selection; false when it ended before all m selected items were seen.
bool CollectSelection(DELETION& deletion, LONG cSelected) {
    HWND hwndList = deletion.lpTab->hwndVLB;
    LONG lData = -1;
    if (!DlgVLBoxIsMultiSel(hwndList)) {
        if (!DlgVLBoxGetSelItem(hwndList, &lData)) return false;
        CollectItem(deletion, lData);
        return true;
    }
    // Disabled items count here too, although CollectItem passes over them, because cSelected
    // includes them. With three selected and the walk ending after two, the result is false.
    LONG cSeen = 0;
    for (LONG f = DlgVLBoxGetFirstSelItem(hwndList, &lData); f && cSeen < cSelected;
         f = DlgVLBoxGetNextSelItem(hwndList, &lData), ++cSeen)
        CollectItem(deletion, lData);
    return cSeen == cSelected;
}

// The first row after the first collected one that is not selected: the refill puts the caret
// there, after the deleted block.
ABRowId* RowAfterDeletion(const DELETION& deletion) {
    TABEXTRA* lpTab = deletion.lpTab;
    // Has to run before the deletion, while the rows can still be stepped through. With B and C
    // selected among A, B, C and D, it passes C and returns D. The caller owns the result, which
    // is null when the selection reaches the end of the book.
    ABRowId* lpRowId = ABMapiQueryNextRowID(&lpTab->access, deletion.lprgRowIds[0]);
    for (;;) {
        const VLBITEM* lpItem =
            lpRowId ? FindVLBItemFromInstanceKey(lpTab, lpRowId->lpInstanceKey) : nullptr;
        // A row without a slot cannot be selected, so it ends the search as well.
        if (!lpItem || !DlgVLBoxIsItemSelected(lpTab->hwndVLB, lpItem->nIndex)) return lpRowId;
        ABRowId* lpNext = ABMapiQueryNextRowID(&lpTab->access, lpRowId);
        UTLMemFree(lpRowId);
        lpRowId = lpNext;
    }
}

// Takes over lpszCaption and frees the caption before it. The length and width go back to zero so
// that nothing measured for the old text is used with the new one.
void SetCounterCaption(SBAR_COUNTER_INFO& counter, char* lpszCaption) {
    UTLFreeString(counter.lpszCaption);
    counter.lpszCaption = lpszCaption;
    counter.cchCaption = 0;
    counter.cxCaption = 0;
    counter.ulRedrawInterval = 0;
}

} // namespace

// Deletes the enabled selected entries from the book, showing progress on the status bar. It notes
// the row for the caret but does not refill the list. The result is 1 when rows were deleted.
LONG DlgVLBoxDeleteSelItems(TABEXTRA* lpTab, LONG fSkipGroups) {
    DBG_FUNCTION(MOD_DLGVLBOX, FN_DlgVLBoxDeleteSelItems);
    HWND hwndBar = lpTab ? GetDlgItem(lpTab->hwndDlg, kStatusBarId) : nullptr;
    UTL_CHECK(Ready(lpTab) && hwndBar, 0);
    // A row noted by an earlier deletion must not decide where the caret goes after this one.
    if (lpTab->lpVlb->lpCaretRow) UTLMemFree(lpTab->lpVlb->lpCaretRow);
    lpTab->lpVlb->lpCaretRow = nullptr;
    // The enabled count decides whether there is anything to do. The arrays are sized by the full
    // count, an upper bound for what can be collected.
    const LONG cEnabled = DlgVLBoxGetSelCount(lpTab, 0);
    const LONG cSelected = DlgVLBoxGetSelCount(lpTab, 1);
    if (cEnabled <= 0) return 0;
    DELETION deletion = {lpTab, fSkipGroups, nullptr, nullptr, 0, {}};
    const auto cb = static_cast<ULONG>(cSelected) * sizeof(void*);
    deletion.lprgRows = static_cast<const SRow**>(UTLMemAlloc(cb, 1));
    deletion.lprgRowIds = static_cast<const ABRowId**>(UTLMemAlloc(cb, 1));
    char* lpszCaption = UTLLoadString(hinstLanguage, kCollectingCaption);
    LONG fDeleted = 0;
    if (!deletion.lprgRows || !deletion.lprgRowIds) {
        ErrTightMemoryError(TME_ALLOCATION);
    } else if (!lpszCaption || !*lpszCaption) {
        ErrTightMemoryError(TME_TEXT);
    } else {
        deletion.counter = {hwndBar, 1, lpszCaption, 0, 0, 1, 0, 0, kCollectRedrawInterval};
        // The counter owns the caption from here on; the null keeps the common cleanup below from
        // freeing it again.
        lpszCaption = nullptr;
        LPFNSBARPAINT lpfnPrev = nullptr;
        DlgSBarSetPaintProc(hwndBar, DlgSBarCounterPaintProc,
                            reinterpret_cast<LPARAM>(&deletion.counter), &lpfnPrev, nullptr);
        UTL_ASSERT(!lpfnPrev);
        RedrawWindow(lpTab->hwndDlg, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        const bool fWhole = CollectSelection(deletion, cSelected);
        SetCounterCaption(deletion.counter, UTLLoadString(hinstLanguage, kRemovingCaption));
        RedrawWindow(hwndBar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        // RowAfterDeletion reads the first collected id, so at least one row is required.
        if (deletion.cRows) {
            lpTab->lpVlb->lpCaretRow = RowAfterDeletion(deletion);
            fDeleted = ABMapiDeleteRows(&lpTab->access, deletion.lprgRows, deletion.cRows) != 0;
        }
        SetCounterCaption(deletion.counter, nullptr);
        // The counter is a local variable, so the bar must stop painting from it before the
        // function returns.
        DlgSBarSetPaintProc(hwndBar, nullptr, 0, nullptr, nullptr);
        // A walk cut short raises the message too, although the rows collected up to then have
        // been passed on for deletion.
        if (!deletion.cRows || !fWhole)
            ErrRaiseError(ERR_OPERATION, cEnabled == 1 ? kMsgNotRemovedOne : kMsgNotRemovedSeveral);
    }
    UTLFreeString(lpszCaption);
    if (deletion.lprgRows) UTLMemFree(deletion.lprgRows);
    if (deletion.lprgRowIds) UTLMemFree(deletion.lprgRowIds);
    return fDeleted;
}

// The result says whether the user agreed, not whether rows were deleted; OnVLBDNDDrop uses it to
// tell the list that the drop was handled. Groups are included in the deletion.
LONG DlgVLBoxAskDeleteSelItems(TABEXTRA* lpTab) {
    const ULONG idQuestion = DlgVLBoxGetSelCount(lpTab, 0) == 1 ? kMsgRemoveOne : kMsgRemoveSeveral;
    if (ErrRaiseQuestion(lpTab->hwndDlg, idQuestion, kQuestionCaption, MB_YESNO) != IDYES) return 0;
    const WaitCursor wait;
    DlgVLBoxDeleteSelItems(lpTab, 0);
    return 1;
}

// The four column services ignore the column numbers: the new layout is read from the column table
// at the next drawing, so repainting the rows is enough.
void DlgVLBoxAddColumn(HWND hwndDlg, LONG, TABEXTRA* lpTab) {
    InvalidateRows(hwndDlg, lpTab);
}

void DlgVLBoxDeleteColumn(HWND hwndDlg, LONG, TABEXTRA* lpTab) {
    InvalidateRows(hwndDlg, lpTab);
}

void DlgVLBoxMoveColumn(HWND hwndDlg, LONG, LONG, TABEXTRA* lpTab) {
    InvalidateRows(hwndDlg, lpTab);
}

void DlgVLBoxResizeColumn(HWND hwndDlg, LONG, TABEXTRA* lpTab) {
    InvalidateRows(hwndDlg, lpTab);
}
