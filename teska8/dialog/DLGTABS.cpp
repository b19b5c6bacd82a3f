// The tabs of the dialog: which books become tabs, the tab records and their windows, the
// current-book list, table notifications gathered behind one timer, and the tab layout.
#include "DLGTABS.h"

#include <commctrl.h>
#include <mapix.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "ABINTL.h"
#include "ABSTATE.h"
#include "DLGCOL.h"
#include "DLGCOL2.h"
#include "DLGFILT.h"
#include "DLGFUNCS.h"
#include "DLGGROUP.h"
#include "DLGHELP.h"
#include "DLGMAIN.h"
#include "DLGNC.h"
#include "DLGRFQ.h"
#include "DLGSBAR.h"
#include "DLGVLBOX.h"
#include "ERRMAN.h"
#include "MPIDLG.h"
#include "MPIMAIN.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"
#include "VLBMAIN.h"

namespace {

// Turns MAPI address books into tabs and keeps one TABEXTRA per tab as the item parameter of the
// tab control. A container walk hands each book to AddABDlgTab, which either inserts a tab that
// owns the book's objects or releases them; the tab's windows are made on its first activation and
// shown or hidden later. Table notifications mark the tab and start a timer, and
// DlgTabsHandleWaitingVLBRefills does the reading. The dialog's nCurTab is the current index, -1
// for none, and has to follow insertions and deletions. The separate list in lpBooks also names
// books without a tab, for the open, delete and naming commands.
constexpr ULONG kMsgNoBooks = 18509;
constexpr ULONG kMsgNoSettings = 16953;
constexpr ULONG kMsgNoTabWindows = 17432;
constexpr UINT kShownValueName = 18283;
constexpr UINT kLabelText = 19055;
constexpr UINT kFilterMenu = 4001;
constexpr UINT kFilterEnableCommand = 4120;
constexpr int kTabTextMax = 255;
constexpr int kLabelMeasured = 79;
constexpr DWORD kRopMask = 0x00E20746;
// RDW_INVALIDATE is not included, so on its own this paints what is already invalid. A caller that
// needs the whole dialog redrawn adds that flag.
constexpr UINT kFullRedraw = RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE;
constexpr DWORD kListStyle = 0x8411;
constexpr DWORD kListMultipleSelection = 0x0800;

// The module's pictures: the filter indicators with their masks, and the tab images.
struct TABSRESOURCES {
    HBITMAP rghbm[4]; // enabled, its mask, defined, its mask
    int cxIndicator;
    int cyIndicator;
    HIMAGELIST himlTabs;
    // The tab control's own window procedure, kept by DlgTabsConnectTabSheet. One slot serves all
    // dialogs because their tab controls are expected to share the same procedure.
    WNDPROC lpfnTabCtrlProc;
};
// The order must match rghbm: a picture at an even index with its mask right behind it.
constexpr UINT kIndicatorBitmaps[4] = {4013, 4024, 4014, 4025};
constexpr UINT kTabImages = 4029;
TABSRESOURCES tabsResources = {};

HWND TabControl(HWND hwndDlg) {
    HWND hwndTabs = hwndDlg ? GetDlgItem(hwndDlg, IDC_AB_TABS) : nullptr;
    UTL_ASSERT(hwndTabs);
    return hwndTabs;
}

LONG ItemCount(HWND hwndTabs) {
    return hwndTabs ? static_cast<LONG>(SendMessageA(hwndTabs, TCM_GETITEMCOUNT, 0, 0)) : 0;
}

// Null for a missing control, a negative index, an index past the last tab, or an item whose
// record was cleared by SetTabExtra. Loops may therefore use it as their end test or skip the
// null.
TABEXTRA* ItemRecord(HWND hwndTabs, LONG nTab) {
    TCITEMA item = {};
    item.mask = TCIF_PARAM;
    if (!hwndTabs || nTab < 0 ||
        !SendMessageA(hwndTabs, TCM_GETITEMA, nTab, reinterpret_cast<LPARAM>(&item)))
        return nullptr;
    return reinterpret_cast<TABEXTRA*>(item.lParam);
}

// The item's text, at most kTabTextMax characters.
void ItemText(HWND hwndTabs, LONG nTab, char* lpszBuffer) {
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = lpszBuffer;
    item.cchTextMax = kTabTextMax + 1;
    // Emptied first, so a failed message leaves an empty text instead of whatever the buffer held.
    lpszBuffer[0] = '\0';
    SendMessageA(hwndTabs, TCM_GETITEMA, nTab, reinterpret_cast<LPARAM>(&item));
}

// The lengths are compared before the bytes, which keeps memcmp inside both ids. Two empty ids
// count as equal; a null identity equals nothing.
bool ProviderIdsEqual(const ABIDENT* lpIdent, ULONG cb, const BYTE* lpb) {
    return lpIdent && lpIdent->cbProviderId == cb &&
           (cb == 0 || std::memcmp(lpIdent->lpbProviderId, lpb, cb) == 0);
}

// A text of the language library, or null after the tight-memory error when it is missing.
char* LoadNeededText(UINT idText) {
    // The text belongs to the caller, who gives it back with UTLFreeString.
    char* lpsz = UTLLoadString(hinstLanguage, idText);
    if (*lpsz) return lpsz;
    UTLFreeString(lpsz);
    ErrTightMemoryError(TME_TEXT);
    return nullptr;
}

// What the container walk hands over for one book, released in the order MAPI wants.
struct BOOKOBJECTS {
    LPABCONT lpContainer;
    LPMAPITABLE lpTable;
    LPMAPIADVISESINK lpSink;
    LPMAPIADVISESINK lpThreadSink;
    ULONG ulConnection;

    // Unadvise needs the table, so it comes before the table's release, and the sinks go last
    // because the connection refers to them. Zeroing ulConnection keeps a second call from ending
    // the same connection again.
    void Release() {
        ABMapiRelease(lpContainer);
        if (lpTable && ulConnection) lpTable->Unadvise(ulConnection);
        ulConnection = 0;
        ABMapiRelease(lpTable);
        ABMapiRelease(lpThreadSink);
        ABMapiRelease(lpSink);
    }
};

// The tab lets its book go: notifications still on their way find no tab.
void ReleaseTabObjects(TABEXTRA* lpTab) {
    TABADVISECONTEXT* lpContext = lpTab->lpAdvise;
    BOOKOBJECTS objects = {lpTab->access.lpContainer, lpTab->access.lpContentsTable, nullptr,
                           nullptr, 0};
    if (lpContext) {
        // The context can outlive the tab while its sink is still referenced. Clearing this link
        // before anything is released makes ContextTab return null for a notification that arrives
        // in the meantime.
        lpContext->lpTab = nullptr;
        objects.lpSink = lpContext->lpSink;
        objects.lpThreadSink = lpContext->lpThreadSink;
        objects.ulConnection = lpContext->ulConnection;
    }
    // The record gives up its pointers before the release, so nothing can reach the objects
    // through the tab afterwards. FreeTabExtra also asserts that lpAdvise is null, hence this
    // function has to run before it.
    lpTab->access.lpContainer = nullptr;
    lpTab->access.lpContentsTable = nullptr;
    lpTab->lpAdvise = nullptr;
    objects.Release();
}

void FreeIfAny(void* lpv) {
    if (lpv) UTLMemFree(lpv);
}

// ---- Current-book list ----------------------------------------------------------------------

ABCURBOOK* FindCurrentBook(const ABDLGEXTRA* lpExtra, LONG lType, const char* lpszName,
                           const SBinary* lpsbinProviderId) {
    // A null provider id is treated as an empty one and matches a book stored without an id. Type,
    // name and id must all agree; the name is compared without regard to case.
    const ULONG cb = lpsbinProviderId ? lpsbinProviderId->cb : 0;
    const BYTE* lpb = lpsbinProviderId ? lpsbinProviderId->lpb : nullptr;
    for (auto* lpBook = static_cast<ABCURBOOK*>(lpExtra->lpBooks); lpBook; lpBook = lpBook->lpNext)
        if (lpBook->ident.lType == lType &&
            lstrcmpiA(lpBook->ident.lpszDisplayName, lpszName) == 0 &&
            ProviderIdsEqual(&lpBook->ident, cb, lpb))
            return lpBook;
    return nullptr;
}

// ---- Windows of a tab -----------------------------------------------------------------------

void ShowTabWindows(TABEXTRA* lpTab, BOOL fShow) {
    for (HWND hwnd : {lpTab->hwndLabel, lpTab->hwndNC, lpTab->hwndColumns, lpTab->hwndVLB})
        if (hwnd) UTLEnableAndShowWindow(hwnd, fShow, fShow);
}

// Sets each handle to null, so a second call on the same tab does nothing.
void DestroyTabWindows(TABEXTRA* lpTab) {
    HWND* rgphwnd[] = {&lpTab->hwndLabel, &lpTab->hwndNC, &lpTab->hwndColumns, &lpTab->hwndVLB};
    for (HWND* lphwnd : rgphwnd) {
        // The header lives inside the list and may be gone with it.
        if (*lphwnd && IsWindow(*lphwnd)) DestroyWindow(*lphwnd);
        *lphwnd = nullptr;
    }
}

// The window starts with no size; DlgTabsRepositionTabControls gives it one. On failure nothing is
// left behind and the result is null.
HWND MakeTabWindow(HWND hwndDlg, const char* lpszClass, const char* lpszText, int id, DWORD dwStyle,
                   HWND hwndBehind, void* lpvCreate) {
    HWND hwnd =
        CreateWindowExA(0, lpszClass, lpszText, dwStyle, 0, 0, 0, 0, hwndDlg,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), hinstAB, lpvCreate);
    if (!hwnd) return nullptr;
    // The place in the Z order is also the order in which the TAB key visits the controls, so each
    // window is put behind the one the user should reach before it.
    SetWindowPos(hwnd, hwndBehind, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(UTLQueryWindowFont(hwndDlg)), FALSE);
    return hwnd;
}

// The windows of a tab that is activated for the first time.
bool CreateTabWindows(HWND hwndDlg, TABEXTRA* lpTab, const char* lpszLabel) {
    // The label goes behind the tab control, the name search behind the label and the list behind
    // the name search. A failure returns at once and leaves the windows made so far to
    // ResetTabWindows in the caller.
    const DWORD dwChild = WS_CHILD | WS_VISIBLE | WS_GROUP;
    lpTab->hwndLabel = MakeTabWindow(hwndDlg, "STATIC", lpszLabel, kTabLabelId, dwChild,
                                     TabControl(hwndDlg), nullptr);
    if (!lpTab->hwndLabel) return false;
    lpTab->hwndNC = MakeTabWindow(hwndDlg, kNameSearchClass, "", kNameSearchId,
                                  dwChild | WS_TABSTOP, lpTab->hwndLabel, nullptr);
    if (!lpTab->hwndNC) return false;
    lpTab->hwndColumns =
        MakeTabWindow(hwndDlg, kColumnsClass, "", kColumnHeaderId, dwChild, lpTab->hwndNC, nullptr);
    if (!lpTab->hwndColumns) return false;
    SIZE size = {};
    UTLStringDisplaySize(UTLQueryWindowFont(lpTab->hwndColumns), "XXX", &size);
    // The header's height is one and a half text lines: a text height of 16 gives 16 + 8 = 24. The
    // last member reserves room for the type pictures, or 0 when the dialog does not show them.
    VLBFRIEND header = {lpTab->hwndColumns, size.cy + size.cy / 2,
                        DlgMainShowTypeBmps(hwndDlg) ? DlgVLBoxQueryTypeBmpWidth() : 0};
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    DWORD dwList = dwChild | WS_TABSTOP | kListStyle;
    // Whether several entries can be selected is fixed when the list is created, from the dialog's
    // request. DlgTabsDropVLBSelection later asks the list itself which kind it is.
    if (lpExtra->lpRequest->ulFlags & ABDLG_MULTISEL) dwList |= kListMultipleSelection;
    lpTab->hwndVLB = MakeTabWindow(hwndDlg, kVlbClass, "", kVlbId, dwList, lpTab->hwndNC, &header);
    return lpTab->hwndVLB != nullptr;
}

// Columns and rows are cleared while the windows still exist, and the windows go afterwards. Parts
// that were never made are skipped, so this also serves a creation that stopped halfway.
void ResetTabWindows(HWND hwndDlg, TABEXTRA* lpTab) {
    if (lpTab->lpNC) DlgNCResetCurrentTabColumns(hwndDlg, lpTab);
    if (lpTab->hwndColumns && lpTab->lpCol) DlgColResetCurrentTabColumns(hwndDlg, lpTab);
    if (lpTab->hwndVLB) SendMessageA(lpTab->hwndVLB, VLB_RESETCONTENT, 0, 0);
    DestroyTabWindows(lpTab);
}

// Expects nCurTab to be -1, as DlgTabsActivateTab leaves it. The result is TRUE once the windows
// are made and the refill succeeds; otherwise the user gets an error, the windows are taken down
// and the tab can be activated again later.
BOOL ActivateFirstTime(HWND hwndDlg, ABDLGEXTRA* lpExtra, LONG nTab, TABEXTRA* lpTab,
                       LONG fKeepDefault) {
    const HCURSOR hcurOld = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    char* lpszLabel = LoadNeededText(kLabelText);
    // LoadNeededText has already reported the missing text. No window exists yet, so there is
    // nothing to undo but the cursor.
    if (!lpszLabel) return SetCursor(hcurOld), FALSE;
    const bool fMade = CreateTabWindows(hwndDlg, lpTab, lpszLabel);
    UTLFreeString(lpszLabel);
    if (fMade) {
        // The index and kTabHasWindows must be set before the layout call below, which looks up
        // the current tab and refuses one without windows.
        lpExtra->nCurTab = nTab;
        DlgFilterRetrieveFilter(lpTab);
        lpTab->ulFlags |= kTabHasWindows;
        DlgTabsRepositionTabControls(hwndDlg, 0);
        // The rows come with the refill pass; only without a timer are they read at once.
        if (SetTimer(hwndDlg, kRefillTimer, kRefillDelay, nullptr)) {
            // The two marks belong together: one says that this tab owes a refill, the other that
            // the dialog's timer is running. Setting the second keeps StartRefillTimer from
            // restarting the timer for later notifications.
            lpTab->ulFlags |= kTabRefillNeeded;
            lpExtra->ulFlags |= kExtraRefillWaiting;
        }
        if (DlgTabsRefillCurrentTab(hwndDlg, lpTab)) {
            DlgMainFocusToCurrentVLB(hwndDlg);
            if (!fKeepDefault) SaveDefaultABPref(lpTab);
            SetCursor(hcurOld);
            return TRUE;
        }
    }
    ErrRaiseError(ERR_OPERATION, kMsgNoTabWindows);
    ResetTabWindows(hwndDlg, lpTab);
    // A later activation makes the windows again.
    lpTab->ulFlags &= ~kTabHasWindows;
    SetCursor(hcurOld);
    return FALSE;
}

// ---- Notifications --------------------------------------------------------------------------

void StartRefillTimer(TABEXTRA* lpTab, ABDLGEXTRA* lpExtra) {
    if (lpTab->ulFlags & kTabIgnoreAdvises ||
        !(lpTab->ulFlags & (kTabResetNeeded | kTabRefillNeeded)) ||
        lpExtra->ulFlags & kExtraRefillWaiting)
        return;
    if (SetTimer(lpTab->hwndDlg, kRefillTimer, kRefillDelay, nullptr))
        lpExtra->ulFlags |= kExtraRefillWaiting;
    else
        lpExtra->ulFlags &= ~kExtraRefillWaiting;
}

// Null once the tab has let its book go, so the sink's handlers below can tell a late notification
// from a live one.
TABEXTRA* ContextTab(void* lpvContext) {
    return lpvContext ? static_cast<TABADVISECONTEXT*>(lpvContext)->lpTab : nullptr;
}

// True for any mark still standing, including one left by an earlier notification that has not
// been served yet.
bool TabWaits(void* lpvContext) {
    const TABEXTRA* lpTab = ContextTab(lpvContext);
    return lpTab && lpTab->ulFlags & (kTabResetNeeded | kTabRefillNeeded);
}

BOOL OnTableModified(void* lpvContext, NOTIFICATION* lpNotification) {
    DlgTabsIMAPITableAdviseSink(static_cast<TABADVISECONTEXT*>(lpvContext), lpNotification);
    return TabWaits(lpvContext);
}

BOOL OnExtended(void* lpvContext, NOTIFICATION* lpNotification) {
    DlgTabsExtendedAdviseSink(static_cast<TABADVISECONTEXT*>(lpvContext), lpNotification);
    return TabWaits(lpvContext);
}

// A context without a tab answers as a book of another provider.
LONG OnBookType(void* lpvContext) {
    const TABEXTRA* lpTab = ContextTab(lpvContext);
    return lpTab ? lpTab->access.lType : eABCont_IsOtherProvider;
}

// A batch left marks while no timer could be started: refill now.
void OnWaitingRefills(void* lpvContext) {
    const TABEXTRA* lpTab = ContextTab(lpvContext);
    // An ignoring tab is left alone here. Its marks wait until DlgTabsIgnoreAdvises ends the pause
    // and starts the timer.
    if (!lpTab || lpTab->ulFlags & kTabIgnoreAdvises) return;
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(lpTab->hwndDlg);
    if (lpExtra && !(lpExtra->ulFlags & kExtraRefillWaiting))
        DlgTabsHandleWaitingVLBRefills(lpTab->hwndDlg);
}

// The new row's instance key normally comes as the notification's index property; otherwise it is
// sought in the row's own columns. The refill mark is set even when no key is found, since the
// list must show the row either way.
void OnRowAdded(TABEXTRA* lpTab, const TABLE_NOTIFICATION& table) {
    const SBinary* lpKey = nullptr;
    if (table.propIndex.ulPropTag == PR_INSTANCE_KEY) {
        lpKey = &table.propIndex.Value.bin;
    } else {
        UTL_ASSERT(false);
        if (table.row.cValues) lpKey = ABMapiExtractInstanceKeyFromRow(&table.row, 0);
    }
    if (lpKey) DlgGroupRowAdded(lpTab, lpKey);
    lpTab->ulFlags |= kTabRefillNeeded;
}

void OnRowModified(TABEXTRA* lpTab, const TABLE_NOTIFICATION& table) {
    // A refill that is due reads the row anyway.
    if (lpTab->ulFlags & kTabRefillNeeded) return;
    // A changed row is updated in place, without a refill. The list gets the row itself, while the
    // group code also needs a row id and is left out when the row carries none.
    DlgVLBoxUpdateRowReference(lpTab, &table.row);
    ABRowId rowId;
    if (ABMapiExtractRowIDFromRow(&table.row, &rowId))
        DlgGroupUpdateRowReference(lpTab, &rowId, &table.row);
}

// ---- Layout ---------------------------------------------------------------------------------

RECT RectInDialog(HWND hwndDlg, HWND hwnd) {
    RECT rc;
    GetWindowRect(hwnd, &rc);
    // The rectangle is mapped as two points; the null source window stands for screen coordinates.
    MapWindowPoints(nullptr, hwndDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// The rectangle of the indicator beside the tab's label, in dialog coordinates.
RECT IndicatorRect(TABEXTRA* lpTab, LONG nTab) {
    // Centres the picture in the gap between the tab row and the name search, shifted down by 2.
    // With the tabs at 10, a tab 18 high, the name search at 60 and a picture of 12, a is 19 and y
    // is (60 - 29 - 12) / 2 + 29 + 2 = 40.
    HWND hwndDlg = lpTab->hwndDlg, hwndTabs = TabControl(hwndDlg);
    const RECT rcLabel = RectInDialog(hwndDlg, lpTab->hwndLabel);
    const RECT rcTabs = RectInDialog(hwndDlg, hwndTabs);
    const RECT rcNC = RectInDialog(hwndDlg, lpTab->hwndNC);
    RECT rcItem;
    const int a = SendMessageA(hwndTabs, TCM_GETITEMRECT, nTab, reinterpret_cast<LPARAM>(&rcItem))
                      ? rcItem.bottom - rcItem.top + 1
                      : 1;
    const int cy = tabsResources.cyIndicator;
    // DlgTabsHandleFilterBMPClick computes the same four-pixel distance from the label, so the two
    // must change together.
    const int x = rcLabel.right + 4;
    const int y = (rcNC.top - (rcTabs.top + a) - cy) / 2 + rcTabs.top + a + 2;
    return {x, y, x + tabsResources.cxIndicator, y + cy};
}

} // namespace

// ---- Module and tab control -----------------------------------------------------------------

LONG DlgTabsInitialize() {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsInitialize);
    TABSRESOURCES& r = tabsResources;
    bool fLoaded = true;
    for (int i = 0; i < 4; ++i) {
        r.rghbm[i] = LoadBitmapA(hinstLanguage, MAKEINTRESOURCEA(kIndicatorBitmaps[i]));
        fLoaded = fLoaded && r.rghbm[i];
    }
    r.himlTabs = ImageList_LoadImageA(hinstLanguage, MAKEINTRESOURCEA(kTabImages), 16, 0,
                                      RGB(255, 255, 255), IMAGE_BITMAP, 0);
    if (!fLoaded || !r.himlTabs) {
        DlgTabsDeinitialize();
        return 0;
    }
    // The largest width and height of the four bitmaps are taken, so one rectangle fits whichever
    // picture is drawn and the erasing covers all of them.
    r.cxIndicator = r.cyIndicator = 0;
    for (HBITMAP hbm : r.rghbm) {
        int cx = 0, cy = 0;
        UTLGetBitmapDimensions(hbm, &cx, &cy);
        if (cx > r.cxIndicator) r.cxIndicator = cx;
        if (cy > r.cyIndicator) r.cyIndicator = cy;
    }
    // Installed last, when nothing can fail any more. DlgTabsDeinitialize empties the table again,
    // so the sink's handlers are in place just while the module is set up.
    abTableSinkHandlers = {OnTableModified, OnExtended, OnBookType, OnWaitingRefills};
    return 1;
}

// Skips what is null and clears what it frees, which is why DlgTabsInitialize can call it after a
// partial load.
void DlgTabsDeinitialize() {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsDeinitialize);
    TABSRESOURCES& r = tabsResources;
    for (HBITMAP& hbm : r.rghbm) {
        if (hbm) DeleteObject(hbm);
        hbm = nullptr;
    }
    if (r.himlTabs) ImageList_Destroy(r.himlTabs);
    r.himlTabs = nullptr;
    abTableSinkHandlers = {};
}

// Call it once for each tab control. A second call on the same control would get
// TabCtrlSubclassProc back as the previous procedure, and that would then call itself without end.
void DlgTabsConnectTabSheet(HWND hwndDlg) {
    HWND hwndTabs = TabControl(hwndDlg);
    if (!hwndTabs) return;
    const auto lpfnPrevious = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwndTabs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TabCtrlSubclassProc)));
    // Keeping one previous procedure works as long as every control reports the same one; a
    // different answer would send the messages of older controls to the wrong procedure.
    UTL_ASSERT(!tabsResources.lpfnTabCtrlProc || tabsResources.lpfnTabCtrlProc == lpfnPrevious);
    tabsResources.lpfnTabCtrlProc = lpfnPrevious;
    SendMessageA(hwndTabs, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(tabsResources.himlTabs));
}

LRESULT CALLBACK TabCtrlSubclassProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const WNDPROC lpfnPrevious = tabsResources.lpfnTabCtrlProc;
    if (!lpfnPrevious) {
        UTL_ASSERT(false);
        return DefWindowProcA(hwnd, uMsg, wParam, lParam);
    }
    // The control handles the message first. The filter indicator lies beside the tab's label,
    // within the area the control paints, so it has to be drawn after the control's own WM_PAINT.
    const LRESULT lResult = CallWindowProcA(lpfnPrevious, hwnd, uMsg, wParam, lParam);
    if (uMsg == WM_PAINT) {
        HWND hwndDlg = GetParent(hwnd);
        // The dialog's user slot is zero until its record is attached, and the control can be
        // painted before that. DlgMainGetExtra is therefore asked just when the slot is filled.
        const ABDLGEXTRA* lpExtra =
            GetWindowLongPtrA(hwndDlg, DWLP_USER) ? DlgMainGetExtra(hwndDlg) : nullptr;
        TABEXTRA* lpTab = lpExtra ? DlgTabsGetCurrentTabExtra(hwndDlg, nullptr) : nullptr;
        if (lpTab && lpTab->ulFlags & kTabHasWindows) DlgTabsUpdateIndicators(lpTab);
    }
    return lResult;
}

// ---- Tabs -----------------------------------------------------------------------------------

LONG DlgTabsPopulateTabs(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsPopulateTabs);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    UTL_CHECK(lpExtra, 1);
    // While this flag is set AddABDlgTab obeys the saved choice to keep a book hidden. Outside the
    // walk the same function takes a book as opened by the user and shows it.
    lpExtra->ulFlags |= kExtraFillingTabs;
    if (lpABRootContainer)
        ABMapiEnumABContainers(lpABRootContainer, AddABDlgTab, sizeof(TABADVISECONTEXT), hwndDlg,
                               nullptr, nullptr);
    lpExtra->ulFlags &= ~kExtraFillingTabs;
    const LONG cTabs = DlgTabsQueryTabCount(hwndDlg);
    // Without a preferred book the start is tab 1 when a shared book holds tab 0 and another tab
    // follows, else tab 0. With a shared and a personal book that gives 1; with the shared book
    // alone it gives 0.
    LONG nTab = QueryDefaultABPref(hwndDlg);
    if (nTab == -1)
        nTab =
            cTabs >= 2 && DlgTabsQueryTabABContType(hwndDlg, 0) == eABCont_IsBXSABProvider ? 1 : 0;
    // Three cases: a tab is activated; books are known but all are hidden, so the open command is
    // posted and runs after this function has returned; or there are no books at all and a notice
    // says so.
    if (cTabs > 0)
        DlgTabsActivateTab(hwndDlg, nTab, 0);
    else if (lpExtra->lpBooks)
        PostMessageA(hwndDlg, WM_COMMAND, kOpenBookCommand, 0);
    else
        ErrRaiseError(ERR_NOTICE, kMsgNoBooks);
    return 1;
}

LONG AddABDlgTab(void* lpvContext, const char* lpszName, ULONG, LONG lType,
                 const SBinary* lpsbinProviderId, const SBinary* lpsbinEntryId,
                 LPABCONT lpContainer, ULONG ulContainerFlags, LPMAPITABLE lpContentsTable,
                 LPMAPIADVISESINK lpAdviseSink, LPMAPIADVISESINK lpThreadSink, ULONG ulConnection,
                 void* lpvUserData) {
    DBG_FUNCTION(MOD_DLGTABS, FN_AddABDlgTab);
    // From here the objects are this function's to keep or release: each return either leaves them
    // with an inserted tab or lets them go. The result is 1 on every path, so one failing book
    // does not stop the walk over the others.
    BOOKOBJECTS objects = {lpContainer, lpContentsTable, lpAdviseSink, lpThreadSink, ulConnection};
    const auto hwndDlg = static_cast<HWND>(lpvUserData);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    auto* lpContext = static_cast<TABADVISECONTEXT*>(lpvContext);
    if (!lpExtra || !lpContext || !lpszName || !lpContainer || !lpContentsTable || !lpAdviseSink ||
        !lpThreadSink) {
        UTL_ASSERT(false);
        objects.Release();
        return 1;
    }
    // These facts are noted on the dialog before the tab is built, so they hold even if the
    // personal book turns out to be hidden and gets no tab.
    if (lType == eABCont_IsBXPABProvider) {
        lpExtra->ulFlags |= kExtraHasPab;
        if (ulContainerFlags & AB_MODIFIABLE) lpExtra->ulFlags |= kExtraHasModifiablePab;
        if (!(lpExtra->ulFlags & kExtraHasRfq) && DlgRfqIsRFQName(lpszName))
            lpExtra->ulFlags |= kExtraHasRfq;
        if (lpExtra->ulFlags & kExtraFillingTabs) {
            const ABACCESS book = {lType,
                                   0,
                                   lpContainer,
                                   lpContentsTable,
                                   const_cast<SBinary*>(lpsbinEntryId),
                                   ulContainerFlags};
            LPUNKNOWN lpPrivate = nullptr;
            if (ABMapiAccessOstrelPAB(&book, &lpPrivate, nullptr)) lpPrivate->Release();
        }
    }
    // The tab keeps its own copies of the entry id, the identity and the key text. All of them are
    // attempted before the test, so one branch can clean up whichever succeeded.
    SBinary* lpEntryId = ABMapiDuplicateSBinary(lpsbinEntryId);
    ABIDENT* lpIdent = ABMapiBuildABIDENT(lType, lpszName, lpsbinProviderId);
    char* lpszKey = ABMapiConvertSBinaryToString(lpsbinProviderId);
    TABEXTRA* lpTab = CreateTabExtra();
    if (!lpEntryId || !lpIdent || !lpszKey || !lpTab) {
        ErrTightMemoryError(TME_ALLOCATION);
        // The record does not hold the MAPI objects yet, so they are released directly.
        // FreeTabExtra alone would not release them.
        objects.Release();
        for (void* lpv : {static_cast<void*>(lpEntryId), static_cast<void*>(lpIdent),
                          static_cast<void*>(lpszKey)})
            FreeIfAny(lpv);
        if (lpTab) FreeTabExtra(lpTab);
        return 1;
    }
    // The record now takes over the copies and the MAPI objects. A failure after this point has to
    // go through the drop function below.
    lpTab->hwndDlg = hwndDlg;
    lpTab->lpIdent = lpIdent;
    lpTab->lpszKey = lpszKey;
    lpTab->access = {lType, 0, lpContainer, lpContentsTable, lpEntryId, ulContainerFlags};
    // Record and advise context now point at each other, and notifications can reach the tab.
    // Until the tab has windows they leave no marks, because the sink checks kTabHasWindows first.
    lpTab->lpAdvise = lpContext;
    *lpContext = {lpTab, lpAdviseSink, lpThreadSink, ulConnection};
    lpTab->ulFlags |= kTabCanSort;
    if (DlgRfqIsRFQName(lpszName)) lpTab->ulFlags |= kTabIsRfq;
    if (DlgTabsIsSharedABName(lpszName)) lpTab->ulFlags |= kTabIsShared;
    UTL_ASSERT(!(lpTab->ulFlags & kTabIsRfq) || !(lpTab->ulFlags & kTabIsShared));

    // Undoes a tab that was never inserted. The objects go first, since FreeTabExtra asserts that
    // the advise context is already detached.
    auto drop = [lpTab] {
        ReleaseTabObjects(lpTab);
        FreeTabExtra(lpTab);
        return 1;
    };
    bool fShown = true;
    // The last argument 0 opens existing settings without making any. The branch for a missing key
    // asks again with 1, so a book met for the first time gets its settings and is stored as
    // shown.
    lpTab->hkeyPrefs = PreOpenABKey(hkeyPreRoot, lpszName, lpszKey, 0);
    if (lpTab->hkeyPrefs) {
        // A book opened on the user's request is shown from now on.
        char* lpszShown = UTLLoadString(hinstLanguage, kShownValueName);
        if (*lpszShown && lpExtra->ulFlags & kExtraFillingTabs)
            fShown = PreQueryYesNoValue_Default(lpTab->hkeyPrefs, lpszShown, 1) != 0;
        else if (*lpszShown)
            PreSetYesNoValue(lpTab->hkeyPrefs, lpszShown, 1);
        UTLFreeString(lpszShown);
    } else {
        lpTab->hkeyPrefs = PreOpenABKey(hkeyPreRoot, lpszName, lpszKey, 1);
        if (!lpTab->hkeyPrefs) {
            ErrRaiseErrorParam(ERR_OPERATION, kMsgNoSettings, lpszName, 0);
            return drop();
        }
        SetABShowPref(1, lpszName, lpszKey, lpTab->hkeyPrefs);
    }
    // Done before the test for a hidden book, so that a book without a tab is still on the list
    // and can be offered by the open dialog.
    MarkABAsCurrent(lpExtra, lType, lpszName, lpsbinProviderId);
    if (!fShown) return drop();

    HWND hwndTabs = TabControl(hwndDlg);
    // The shared book stays at 0 and a new personal or other book goes right behind it. Adding B
    // to the tabs S, A gives S, B, A; with no tabs, or none shared in front, the new book lands at
    // 0.
    LONG nPos = 0;
    if (lType != eABCont_IsBXSABProvider &&
        DlgTabsQueryTabABContType(hwndDlg, 0) == eABCont_IsBXSABProvider)
        nPos = 1;
    TCITEMA item = {};
    item.mask = TCIF_TEXT | TCIF_PARAM | TCIF_IMAGE;
    item.pszText = const_cast<char*>(lpszName);
    item.iImage = lType == eABCont_IsBXPABProvider ? 0 : lType == eABCont_IsBXSABProvider ? 1 : -1;
    item.lParam = reinterpret_cast<LPARAM>(lpTab);
    if (SendMessageA(hwndTabs, TCM_INSERTITEMA, nPos, reinterpret_cast<LPARAM>(&item)) == -1) {
        ErrTightMemoryError(TME_ALLOCATION);
        return drop();
    }
    // An insertion at or before the current tab moves it one to the right: with tab 1 current and
    // an insertion at 1, nCurTab becomes 2. A value of -1 stays, since nPos is never below 0.
    if (nPos <= lpExtra->nCurTab) ++lpExtra->nCurTab;
    if (lpTab->ulFlags & kTabIsRfq) lpExtra->ulFlags |= kExtraRfqTab;
    return 1;
}

// Each part is made only if the one before it succeeded, so testing the last pointer covers all
// four. A half-built record is handed to FreeTabExtra, which skips the missing parts.
TABEXTRA* CreateTabExtra() {
    auto* lpTab = static_cast<TABEXTRA*>(UTLMemAlloc(sizeof(TABEXTRA), 1));
    if (!lpTab) return nullptr;
    lpTab->lpCol = DlgColCreateExtraInfo();
    lpTab->lpVlb = lpTab->lpCol ? DlgVLBoxCreateExtraInfo() : nullptr;
    lpTab->lpNC = lpTab->lpVlb ? DlgNCCreateExtraInfo() : nullptr;
    lpTab->lpFilter = lpTab->lpNC ? DlgFilterCreateExtraInfo() : nullptr;
    if (lpTab->lpFilter) return lpTab;
    FreeTabExtra(lpTab);
    return nullptr;
}

// Frees the memory and the settings key but neither windows nor MAPI objects. DestroyTabWindows
// and ReleaseTabObjects must have dealt with those before.
void FreeTabExtra(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab);
    if (lpTab->lpCol) DlgColFreeExtraInfo(lpTab->lpCol);
    if (lpTab->lpVlb) DlgVLBoxFreeExtraInfo(lpTab->lpVlb);
    if (lpTab->lpNC) DlgNCFreeExtraInfo(lpTab->lpNC);
    if (lpTab->lpFilter) DlgFilterFreeExtraInfo(lpTab->lpFilter);
    if (lpTab->hkeyPrefs) PreCloseKey(lpTab->hkeyPrefs);
    // The advise context goes with its sink.
    UTL_ASSERT(!lpTab->lpAdvise);
    for (void* lpv : {static_cast<void*>(lpTab->lpIdent), static_cast<void*>(lpTab->lpszKey),
                      static_cast<void*>(lpTab->access.lpEntryId)})
        FreeIfAny(lpv);
    UTLMemFree(lpTab);
}

// Replaces the record of a tab. With fRelease the old record gives up its objects and is freed;
// without it the caller remains responsible for it. A null lpTab leaves an item without a record,
// as DlgTabsCloseCurrentTab does just before deleting the item.
void SetTabExtra(HWND hwndDlg, LONG nTab, TABEXTRA* lpTab, LONG fRelease) {
    HWND hwndTabs = TabControl(hwndDlg);
    UTL_CHECK(hwndTabs);
    if (TABEXTRA* lpOld = ItemRecord(hwndTabs, nTab); lpOld && fRelease) {
        ReleaseTabObjects(lpOld);
        FreeTabExtra(lpOld);
    }
    TCITEMA item = {};
    item.mask = TCIF_PARAM;
    item.lParam = reinterpret_cast<LPARAM>(lpTab);
    SendMessageA(hwndTabs, TCM_SETITEMA, nTab, reinterpret_cast<LPARAM>(&item));
}

// Hides the current tab, then shows the requested one or makes its windows. fKeepDefault leaves
// the stored default book as it is, for switches the user did not ask for. A failed first
// activation can leave the dialog with no usable current tab.
BOOL DlgTabsActivateTab(HWND hwndDlg, LONG nTab, LONG fKeepDefault) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsActivateTab);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    UTL_CHECK(lpExtra, FALSE);
    // Nothing to switch, so just the focus moves. The test for 0 keeps an invalid -1 from passing
    // as the current tab while there is none.
    if (nTab == lpExtra->nCurTab && nTab >= 0) {
        DlgMainFocusToCurrentVLB(hwndDlg);
        return TRUE;
    }
    HWND hwndTabs = TabControl(hwndDlg);
    // Looked up before anything changes, so a bad index leaves the old tab current and visible.
    TABEXTRA* lpTab = ItemRecord(hwndTabs, nTab);
    if (!lpTab) {
        UTL_ASSERT(ItemCount(hwndTabs) == 0);
        return FALSE;
    }
    SendMessageA(hwndTabs, TCM_SETCURSEL, nTab, 0);
    const bool fDestroying = lpExtra->ulFlags & kExtraClosing;
    // The old tab has to be put away while nCurTab still points at it, because the lookup goes by
    // that index. Its column menu leaves the dialog's menu in the same step.
    if (TABEXTRA* lpCurrent = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        lpCurrent && lpCurrent->ulFlags & kTabHasWindows) {
        if (!fDestroying) ShowTabWindows(lpCurrent, FALSE);
        DlgColActivateColMenu(lpCurrent, 0);
    }
    // No tab is current between hiding the old one and finishing the new one. ActivateFirstTime
    // relies on this when it fails before any window is made.
    lpExtra->nCurTab = -1;
    // A tab that is about to be closed becomes current without being shown. DlgTabsCloseCurrentTab
    // works on the current tab, and making windows just to destroy them again would be wasted.
    if (fDestroying || lpTab->ulFlags & kTabClosing) {
        lpExtra->nCurTab = nTab;
        return TRUE;
    }
    if (!(lpTab->ulFlags & kTabHasWindows))
        return ActivateFirstTime(hwndDlg, lpExtra, nTab, lpTab, fKeepDefault);
    ShowTabWindows(lpTab, TRUE);
    lpExtra->nCurTab = nTab;
    // The dialog was resized while this tab was hidden. The layout is caught up with here because
    // it is done for the current tab alone.
    if (lpTab->ulFlags & kTabLayoutStale) DlgTabsRepositionTabControls(hwndDlg, 0);
    DlgMainFocusToCurrentVLB(hwndDlg);
    DlgColActivateColMenu(lpTab, 1);
    if (!fKeepDefault) SaveDefaultABPref(lpTab);
    return TRUE;
}

// Finds the tab by both name and provider id and makes it current without storing it as the
// default. Unlike DlgTabsFindTabItemFromABIDENT, a selector without an id matches only a tab that
// has none either.
BOOL DlgTabsActivateABIDENT(HWND hwndDlg, const ABIDENT* lpSelector) {
    ABIDENT* lpIdent = ABMapiResolveABIDENT(lpSelector);
    if (!lpIdent) return FALSE;
    HWND hwndTabs = TabControl(hwndDlg);
    LONG nFound = -1;
    char szText[kTabTextMax + 1];
    for (LONG i = 0; nFound < 0 && i < ItemCount(hwndTabs); ++i) {
        const TABEXTRA* lpTab = ItemRecord(hwndTabs, i);
        ItemText(hwndTabs, i, szText);
        if (lpTab &&
            ProviderIdsEqual(lpTab->lpIdent, lpIdent->cbProviderId, lpIdent->lpbProviderId) &&
            lstrcmpiA(szText, lpIdent->lpszDisplayName) == 0)
            nFound = i;
    }
    // The resolved identity is a separate allocation and is freed on the failing paths too, hence
    // before the result is tested.
    UTLMemFree(lpIdent);
    if (nFound < 0 || !DlgTabsActivateTab(hwndDlg, nFound, 1)) return FALSE;
    TABEXTRA* lpTab = ItemRecord(hwndTabs, nFound);
    if (lpTab->ulFlags & kTabRefillNeeded) {
        // The default selections need the rows now; the waiting refill still runs.
        lpTab->ulFlags &= ~kTabRefillNeeded;
        DlgVLBoxRefillCurrentTabLbox(hwndDlg, lpTab);
        lpTab->ulFlags |= kTabRefillNeeded;
    }
    return TRUE;
}

// Rebuilds columns, name search and rows of a tab; null stands for the current one. All three
// parts run even when an earlier one fails, and the result is TRUE when all succeeded. The tab
// must already have windows.
BOOL DlgTabsRefillCurrentTab(HWND hwndDlg, TABEXTRA* lpTab) {
    if (!lpTab) lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    UTL_CHECK(lpTab && lpTab->ulFlags & kTabHasWindows, FALSE);
    const HCURSOR hcurOld = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    const bool fColumns = DlgColRefillCurrentTabColumns(hwndDlg, lpTab) != 0;
    const bool fNameSearch = DlgNCRefillCurrentTabColumns(hwndDlg, lpTab) != 0;
    // Drawn before the rows are read, so the new headings are visible during what can be a long
    // read.
    RedrawWindow(hwndDlg, nullptr, nullptr, kFullRedraw);
    const bool fList = DlgVLBoxRefillCurrentTabLbox(hwndDlg, lpTab) != 0;
    SetCursor(hcurOld);
    return fColumns && fNameSearch && fList;
}

void DlgTabsCloseCurrentTab(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsCloseCurrentTab);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    LONG nTab = -1;
    TABEXTRA* lpTab = lpExtra ? DlgTabsGetCurrentTabExtra(hwndDlg, &nTab) : nullptr;
    UTL_CHECK(lpTab);
    HWND hwndTabs = TabControl(hwndDlg);
    const bool fDestroying = lpExtra->ulFlags & kExtraClosing;
    const bool fWasRfq = lpTab->ulFlags & kTabIsRfq;
    // Set first, so that code running during the close can see that this tab is on its way out.
    lpTab->ulFlags |= kTabClosing;
    if (!fDestroying) SendMessageA(hwndDlg, WM_SETREDRAW, FALSE, 0);
    // The left neighbour takes over, or tab 1 when tab 0 closes. If the closing tab is the last
    // one left, the index is not below the count and nothing is activated.
    const LONG nNeighbour = nTab == 0 ? 1 : nTab - 1;
    if (nNeighbour < ItemCount(hwndTabs)) {
        // When the user closes a book the neighbour becomes the stored default; while the whole
        // dialog closes, the default stays as it was.
        DlgTabsActivateTab(hwndDlg, nNeighbour, fDestroying);
        // Tab 1 was just made current, but deleting tab 0 moves it to index 0. No such step is
        // needed elsewhere: closing tab 3 activates tab 2, whose index does not change.
        if (nTab == 0) --lpExtra->nCurTab;
    }
    if (lpTab->ulFlags & kTabHasWindows) {
        // The last tab's column menu leaves the dialog's menu before it goes.
        DlgColActivateColMenu(lpTab, 0);
        // A book closed by the user stays hidden the next time the dialog is filled. Closing the
        // dialog itself must not hide its books, so the choice is left alone then.
        if (!fDestroying) SetABShowPref(0, nullptr, nullptr, lpTab->hkeyPrefs);
        DlgGroupTabClosing(lpTab);
        DestroyTabWindows(lpTab);
    }
    // The record is reached through the item, so it must be released before the item is deleted.
    // After this line lpTab is freed, which is why fWasRfq was read at the start.
    SetTabExtra(hwndDlg, nTab, nullptr, 1);
    SendMessageA(hwndTabs, TCM_DELETEITEM, nTab, 0);
    if (ItemCount(hwndTabs) == 0) lpExtra->nCurTab = -1;
    if (!fDestroying) {
        SendMessageA(hwndDlg, WM_SETREDRAW, TRUE, 0);
        // With the last tab gone, the controls of the address-list layout take other places;
        // NoTabInAddressList and AfterBookCommand handle the way back.
        if (ItemCount(hwndTabs) == 0 && lpExtra->ulFlags & kExtraAddressListShown)
            DlgMainRepositionDancingCtls(hwndDlg);
        // Painting was switched off during the close, so the whole dialog is invalidated and drawn
        // once.
        RedrawWindow(hwndDlg, nullptr, nullptr, kFullRedraw | RDW_INVALIDATE);
    }
    if (fWasRfq) lpExtra->ulFlags &= ~kExtraRfqTab;
}

void DlgTabsFreeTabInfo(HWND hwndDlg) {
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    // Allowed only while the dialog is closing. Without that flag each close would mark its book
    // as hidden and change the stored default.
    UTL_CHECK(lpExtra && lpExtra->ulFlags & kExtraClosing);
    // Taken once, because each pass removes one tab and a fresh count would end the loop halfway.
    const LONG cTabs = DlgTabsQueryTabCount(hwndDlg);
    for (LONG i = 0; i < cTabs; ++i) {
        // A tab whose first activation failed left none current.
        if (lpExtra->nCurTab < 0) lpExtra->nCurTab = 0;
        DlgTabsCloseCurrentTab(hwndDlg);
    }
}

// The book named in the dialog's request comes first, then the stored default. A requested book
// without a tab falls through to the default, and -1 leaves the choice to DlgTabsPopulateTabs.
LONG QueryDefaultABPref(HWND hwndDlg) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra || !hkeyPreRoot || DlgTabsQueryTabCount(hwndDlg) < 1) return -1;
    HWND hwndTabs = TabControl(hwndDlg);
    if (const ABIDENT* lpSelector = lpExtra->lpRequest->lpInitialBook) {
        if (ABIDENT* lpIdent = ABMapiResolveABIDENT(lpSelector)) {
            const LONG nTab = DlgTabsFindTabItemFromABIDENT(lpIdent, hwndTabs);
            UTLMemFree(lpIdent);
            if (nTab >= 0) return nTab;
        }
    }
    ABIDENT* lpDefault = PreLoadDefaultABIDENT();
    if (!lpDefault) return -1;
    const LONG nTab = DlgTabsFindTabItemFromABIDENT(lpDefault, hwndTabs);
    UTLMemFree(lpDefault);
    return nTab;
}

// Stores the tab's text together with its key as the default book. A tab without windows was never
// shown and is not stored; neither is one that is no longer in the control.
void SaveDefaultABPref(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab);
    if (!hkeyPreRoot || !(lpTab->ulFlags & kTabHasWindows)) return;
    HWND hwndTabs = TabControl(lpTab->hwndDlg);
    const LONG nTab = FindTabItemFromTabExtra(lpTab, hwndTabs);
    if (nTab < 0) return;
    char szText[kTabTextMax + 1];
    ItemText(hwndTabs, nTab, szText);
    PreSaveDefaultABInfo(szText, lpTab->lpszKey);
}

void SetABShowPref(LONG fShown, const char* lpszName, const char* lpszKey, HKEY hkey) {
    UTL_CHECK(fShown == 0 || fShown == 1);
    char* lpszValue = LoadNeededText(kShownValueName);
    if (!lpszValue) return;
    // A key passed in is used and stays open. Otherwise existing settings are opened and closed
    // again; if there are none, nothing is stored and none are created.
    HKEY hkeyBook = hkey ? hkey : PreOpenABKey(hkeyPreRoot, lpszName, lpszKey, 0);
    if (hkeyBook) PreSetYesNoValue(hkeyBook, lpszValue, fShown);
    if (hkeyBook && !hkey) PreCloseKey(hkeyBook);
    UTLFreeString(lpszValue);
}

// Adds a book unless the same one is already listed; both cases return 1, and 0 means there was no
// memory.
LONG MarkABAsCurrent(ABDLGEXTRA* lpExtra, LONG lType, const char* lpszName,
                     const SBinary* lpsbinProviderId) {
    UTL_CHECK(lpExtra && lpszName, 0);
    if (IsABCurrent(lpExtra, lType, lpszName, lpsbinProviderId)) return 1;
    const size_t cchName = std::strlen(lpszName) + 1;
    const ULONG cb = lpsbinProviderId ? lpsbinProviderId->cb : 0;
    // Record, name and id share one block, so one UTLMemFree releases the whole book. A name of
    // four letters and an id of 16 bytes need 5 + 16 = 21 bytes behind the record.
    auto* lpBook = static_cast<ABCURBOOK*>(
        UTLMemAlloc(static_cast<ULONG>(sizeof(ABCURBOOK) + cchName + cb), 1));
    if (!lpBook) return ErrTightMemoryError(TME_ALLOCATION), 0;
    auto* lpbAfter = reinterpret_cast<BYTE*>(lpBook + 1);
    lpBook->fIsRfq = DlgRfqIsRFQName(lpszName);
    lpBook->ident.lType = lType;
    lpBook->ident.lpszDisplayName = reinterpret_cast<char*>(lpbAfter);
    std::memcpy(lpbAfter, lpszName, cchName);
    lpBook->ident.cbProviderId = cb;
    lpBook->ident.lpbProviderId = cb ? lpbAfter + cchName : nullptr;
    if (cb) std::memcpy(lpbAfter + cchName, lpsbinProviderId->lpb, cb);
    // New books go to the front. The head is recognised by a null lpPrev, which MarkABAsNotCurrent
    // depends on.
    lpBook->lpNext = static_cast<ABCURBOOK*>(lpExtra->lpBooks);
    if (lpBook->lpNext) lpBook->lpNext->lpPrev = lpBook;
    lpExtra->lpBooks = lpBook;
    return 1;
}

BOOL IsABCurrent(const ABDLGEXTRA* lpExtra, LONG lType, const char* lpszName,
                 const SBinary* lpsbinProviderId) {
    UTL_CHECK(lpExtra && lpszName, FALSE);
    return FindCurrentBook(lpExtra, lType, lpszName, lpsbinProviderId) != nullptr;
}

// Takes a book out of the list and frees it; a book that is not listed is ignored. Without a
// predecessor it was the head, so lpBooks itself moves on.
void MarkABAsNotCurrent(ABDLGEXTRA* lpExtra, LONG lType, const char* lpszName,
                        const SBinary* lpsbinProviderId) {
    UTL_CHECK(lpExtra && lpszName);
    ABCURBOOK* lpBook = FindCurrentBook(lpExtra, lType, lpszName, lpsbinProviderId);
    if (!lpBook) return;
    if (lpBook->lpPrev)
        lpBook->lpPrev->lpNext = lpBook->lpNext;
    else
        lpExtra->lpBooks = lpBook->lpNext;
    if (lpBook->lpNext) lpBook->lpNext->lpPrev = lpBook->lpPrev;
    UTLMemFree(lpBook);
}

void DlgTabsFreeCurrentBooks(ABDLGEXTRA* lpExtra) {
    UTL_CHECK(lpExtra);
    for (auto* lpBook = static_cast<ABCURBOOK*>(lpExtra->lpBooks); lpBook;) {
        // Read before the block is freed, since the link lies inside it.
        ABCURBOOK* lpNext = lpBook->lpNext;
        UTLMemFree(lpBook);
        lpBook = lpNext;
    }
    lpExtra->lpBooks = nullptr;
}

// Answers the name search for the list. A count goes straight to the list; a name is read from the
// table as a single row at index wParam and written to the buffer in lParam. Zero means that the
// row or the tab could not be found.
LRESULT DlgTabsHandleVLBQueryItemMsg(HWND hwndList, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == vlbMsgQueryItemCount) return SendMessageA(hwndList, VLB_GETCOUNT, 0, 0);
    UTL_CHECK(uMsg == vlbMsgQueryDisplayName && lParam, 0);
    TABEXTRA* lpTab = DlgVLBoxGetVLBTabExtra(hwndList);
    LPSRowSet lpRows = nullptr;
    if (!lpTab ||
        !ABMapiExtractRowsFromRowIndex(&lpTab->access, static_cast<LONG>(wParam), 1, &lpRows))
        return 0;
    const LONG lResult = ABMapiExtractColStrFromRow(
        &lpRows->aRow[0], PR_DISPLAY_NAME, reinterpret_cast<char*>(lParam), lpTab->access.lType);
    ABMapiFreeRows(lpRows);
    return lResult;
}

// ---- Lookups --------------------------------------------------------------------------------

TABEXTRA* DlgTabsGetTabExtra(HWND hwndDlg, LONG nTab) {
    return ItemRecord(TabControl(hwndDlg), nTab);
}

// The index is reported only together with a record, so a null result comes with -1 whenever the
// caller asked for it.
TABEXTRA* DlgTabsGetCurrentTabExtra(HWND hwndDlg, LONG* lpnTab) {
    if (lpnTab) *lpnTab = -1;
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    UTL_CHECK(lpExtra, nullptr);
    TABEXTRA* lpTab =
        lpExtra->nCurTab >= 0 ? DlgTabsGetTabExtra(hwndDlg, lpExtra->nCurTab) : nullptr;
    if (lpTab && lpnTab) *lpnTab = lpExtra->nCurTab;
    return lpTab;
}

TABEXTRA* DlgTabsGetRFQTab(HWND hwndDlg, LONG* lpnTab) {
    if (lpnTab) *lpnTab = -1;
    HWND hwndTabs = TabControl(hwndDlg);
    for (LONG i = 0; i < ItemCount(hwndTabs); ++i) {
        TABEXTRA* lpTab = ItemRecord(hwndTabs, i);
        if (lpTab && lpTab->ulFlags & kTabIsRfq) {
            if (lpnTab) *lpnTab = i;
            return lpTab;
        }
    }
    return nullptr;
}

// The name has to match, and the provider id as well when the identity carries one. Books named by
// the user alone come without an id, and then the first tab with that name is taken.
LONG DlgTabsFindTabItemFromABIDENT(const ABIDENT* lpIdent, HWND hwndTabs) {
    UTL_CHECK(lpIdent && lpIdent->lpszDisplayName && hwndTabs, -1);
    const bool fById = lpIdent->cbProviderId && lpIdent->lpbProviderId;
    char szText[kTabTextMax + 1];
    for (LONG i = 0; i < ItemCount(hwndTabs); ++i) {
        const TABEXTRA* lpTab = ItemRecord(hwndTabs, i);
        ItemText(hwndTabs, i, szText);
        if (!lpTab || lstrcmpiA(szText, lpIdent->lpszDisplayName) != 0) continue;
        if (!fById ||
            ProviderIdsEqual(lpTab->lpIdent, lpIdent->cbProviderId, lpIdent->lpbProviderId))
            return i;
    }
    return -1;
}

// Compares pointers without looking into lpTab, and reports the position the tab has now.
// Positions shift with each insertion, so they are looked up when needed instead of being kept in
// the record.
LONG FindTabItemFromTabExtra(const TABEXTRA* lpTab, HWND hwndTabs) {
    UTL_CHECK(lpTab && hwndTabs, -1);
    for (LONG i = 0; i < ItemCount(hwndTabs); ++i)
        if (ItemRecord(hwndTabs, i) == lpTab) return i;
    return -1;
}

LONG DlgTabsQueryTabItemFromExtra(const TABEXTRA* lpTab) {
    UTL_CHECK(lpTab, -1);
    return FindTabItemFromTabExtra(lpTab, TabControl(lpTab->hwndDlg));
}

TABEXTRA* DlgTabsQueryTabFromTabPoint(HWND hwndDlg, int x, int y) {
    HWND hwndTabs = TabControl(hwndDlg);
    UTL_CHECK(hwndTabs, nullptr);
    TCHITTESTINFO hit = {{x, y}, 0};
    const auto nTab =
        static_cast<LONG>(SendMessageA(hwndTabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // A hit counts on the picture or the text of a tab, not on the rest of its face.
    if (nTab < 0 || !(hit.flags & (TCHT_ONITEMICON | TCHT_ONITEMLABEL))) return nullptr;
    return ItemRecord(hwndTabs, nTab);
}

BOOL DlgTabsQueryABName(const TABEXTRA* lpTab, char* lpszBuffer, UINT cbBuffer) {
    UTL_CHECK(lpszBuffer && cbBuffer, FALSE);
    // Cleared before the record is checked, so the caller has an empty text even when FALSE is
    // returned. A name that does not fit is cut and still terminated.
    std::memset(lpszBuffer, 0, cbBuffer);
    UTL_CHECK(lpTab && lpTab->lpIdent, FALSE);
    std::snprintf(lpszBuffer, cbBuffer, "%s", lpTab->lpIdent->lpszDisplayName);
    return TRUE;
}

// A missing tab answers as another provider. Callers that ask whether tab 0 is the shared book can
// therefore do so with an empty control.
LONG DlgTabsQueryTabABContType(HWND hwndDlg, LONG nTab) {
    const TABEXTRA* lpTab = DlgTabsGetTabExtra(hwndDlg, nTab);
    return lpTab ? lpTab->access.lType : eABCont_IsOtherProvider;
}

LONG DlgTabsQueryTabCount(HWND hwndDlg) {
    return ItemCount(TabControl(hwndDlg));
}

LONG DlgTabsQueryWritableTabCount(HWND hwndDlg) {
    HWND hwndTabs = TabControl(hwndDlg);
    LONG c = 0;
    for (LONG i = 0; i < ItemCount(hwndTabs); ++i) {
        const TABEXTRA* lpTab = ItemRecord(hwndTabs, i);
        if (lpTab && lpTab->access.ulContainerFlags & AB_MODIFIABLE) ++c;
    }
    return c;
}

// Either parenthesis is enough to make a name count as shared, which is why NameRefused turns down
// such names for personal books.
BOOL DlgTabsIsSharedABName(const char* lpszName) {
    return lpszName && (std::strchr(lpszName, '(') || std::strchr(lpszName, ')'));
}

// ---- Notifications and refills --------------------------------------------------------------

void DlgTabsIMAPITableAdviseSink(TABADVISECONTEXT* lpContext, const NOTIFICATION* lpNotification) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsIMAPITableAdviseSink);
    UTL_CHECK(lpContext && lpNotification && lpNotification->ulEventType == fnevTableModified);
    TABEXTRA* lpTab = lpContext->lpTab;
    ABDLGEXTRA* lpExtra = lpTab && lpTab->hwndDlg ? DlgMainGetExtra(lpTab->hwndDlg) : nullptr;
    UTL_CHECK(lpExtra);
    // A tab without windows has no rows to refresh; it reads the table when it is first activated.
    if (lpTab->ulFlags & kTabHasWindows) {
        const TABLE_NOTIFICATION& table = lpNotification->info.tab;
        switch (table.ulTableEvent) {
        // These two events change no rows and leave no mark.
        case TABLE_ERROR:
        case TABLE_SETCOL_DONE:
            break;
        case TABLE_ROW_ADDED:
            OnRowAdded(lpTab, table);
            break;
        case TABLE_ROW_DELETED:
            // Group windows may show the entry too, so they are told at once. The list waits for
            // its refill.
            DlgGroupRowDeleted(lpTab, &table.propIndex);
            lpTab->ulFlags |= kTabRefillNeeded;
            break;
        case TABLE_ROW_MODIFIED:
            OnRowModified(lpTab, table);
            break;
        case TABLE_CHANGED:
        case TABLE_SORT_DONE:
        case TABLE_RESTRICT_DONE:
        case TABLE_RELOAD:
            lpTab->ulFlags |= kTabRefillNeeded;
            break;
        // An event not known here is treated like a change: one refill too many does no harm,
        // while a missed one would leave old rows on display.
        default:
            UTL_ASSERT(false);
            lpTab->ulFlags |= kTabRefillNeeded;
        }
    }
    // Done for tabs without windows as well, since the dialog's controls can depend on the book
    // beyond its visible list.
    DlgMainControlsNeedValidating(lpTab->hwndDlg, lpExtra);
    StartRefillTimer(lpTab, lpExtra);
}

void DlgTabsExtendedAdviseSink(TABADVISECONTEXT* lpContext, const NOTIFICATION* lpNotification) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsExtendedAdviseSink);
    UTL_CHECK(lpContext && lpNotification && lpNotification->ulEventType & fnevExtended);
    TABEXTRA* lpTab = lpContext->lpTab;
    ABDLGEXTRA* lpExtra = lpTab && lpTab->hwndDlg ? DlgMainGetExtra(lpTab->hwndDlg) : nullptr;
    UTL_CHECK(lpExtra);
    if (lpTab->ulFlags & kTabHasWindows) {
        UTL_ASSERT(lpNotification->info.ext.ulEvent == 1);
        // A reset weighs more than a refill: the pass rebuilds columns and name search along with
        // the rows.
        lpTab->ulFlags |= kTabResetNeeded;
    }
    DlgMainControlsNeedValidating(lpTab->hwndDlg, lpExtra);
    StartRefillTimer(lpTab, lpExtra);
}

// Sends a made-up table change down the normal path. The caller thus gets the same marking and
// timer, and a tab that ignores notifications only collects the mark.
void DlgTabsForceTableAdviseSink(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpAdvise);
    NOTIFICATION notification = {};
    notification.ulEventType = fnevTableModified;
    notification.info.tab.ulTableEvent = TABLE_CHANGED;
    DlgTabsIMAPITableAdviseSink(lpTab->lpAdvise, &notification);
}

// Pauses the refills of a tab. Marks still gather during the pause, and ending it starts the timer
// if there are any. There is one flag and no count, so a single call with 0 ends the pause however
// often it was begun.
void DlgTabsIgnoreAdvises(TABEXTRA* lpTab, LONG fIgnore) {
    UTL_CHECK(lpTab && lpTab->ulFlags & kTabHasWindows);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(lpTab->hwndDlg);
    UTL_CHECK(lpExtra);
    if (fIgnore) {
        lpTab->ulFlags |= kTabIgnoreAdvises;
    } else if (lpTab->ulFlags & kTabIgnoreAdvises) {
        lpTab->ulFlags &= ~kTabIgnoreAdvises;
        StartRefillTimer(lpTab, lpExtra);
    }
}

void DlgTabsHandleWaitingVLBRefills(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsHandleWaitingVLBRefills);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    UTL_CHECK(lpExtra);
    // A window timer repeats until it is killed. The flag is cleared before the refills so that a
    // notification arriving during them can start a new timer.
    if (lpExtra->ulFlags & kExtraRefillWaiting) {
        lpExtra->ulFlags &= ~kExtraRefillWaiting;
        KillTimer(hwndDlg, kRefillTimer);
    }
    HWND hwndTabs = TabControl(hwndDlg);
    for (LONG i = 0; i < ItemCount(hwndTabs); ++i) {
        TABEXTRA* lpTab = ItemRecord(hwndTabs, i);
        // The marks of an ignoring tab are kept, not lost; ending the pause brings it back here.
        if (!lpTab || lpTab->ulFlags & kTabIgnoreAdvises) continue;
        if (lpTab->ulFlags & kTabResetNeeded) {
            // Both marks go because a reset includes the rows. They are cleared before the work,
            // so a mark set while it runs stands for the next pass.
            lpTab->ulFlags &= ~(kTabResetNeeded | kTabRefillNeeded);
            DlgTabsRefillCurrentTab(hwndDlg, lpTab);
        } else if (lpTab->ulFlags & kTabRefillNeeded) {
            lpTab->ulFlags &= ~kTabRefillNeeded;
            DlgVLBoxRefillCurrentTabLbox(hwndDlg, lpTab);
        }
    }
    DlgMainControlsNeedValidating(hwndDlg, lpExtra);
}

// ---- Layout and filter indicator ------------------------------------------------------------

void DlgTabsRepositionTabControls(HWND hwndDlg, LONG fMarkOthers) {
    LONG nTab = -1;
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, &nTab);
    // A dialog without books has nothing to lay out.
    if (!lpTab) return;
    UTL_CHECK(lpTab->ulFlags & kTabHasWindows);
    lpTab->ulFlags &= ~kTabLayoutStale;
    HWND hwndTabs = TabControl(hwndDlg);
    RECT rcItem = {}, rcClient;
    SendMessageA(hwndTabs, TCM_GETITEMRECT, nTab, reinterpret_cast<LPARAM>(&rcItem));
    // The windows are children of the dialog and not of the tab control, so the control's
    // rectangles are mapped to dialog coordinates first.
    MapWindowPoints(hwndTabs, hwndDlg, reinterpret_cast<POINT*>(&rcItem), 2);
    GetClientRect(hwndTabs, &rcClient);
    MapWindowPoints(hwndTabs, hwndDlg, reinterpret_cast<POINT*>(&rcClient), 2);
    const int l = rcClient.left, b = rcClient.bottom, w = rcClient.right - rcClient.left;
    const int yItemBottom = rcItem.bottom;

    char szLabel[kLabelMeasured + 1] = "";
    GetWindowTextA(lpTab->hwndLabel, szLabel, sizeof szLabel);
    SIZE size = {};
    UTLStringDisplaySize(UTLQueryWindowFont(hwndDlg), szLabel, &size);
    // The indicator sits beside the label, so the row is as high as the taller of the two.
    const int cyLabel = size.cy > tabsResources.cyIndicator ? size.cy : tabsResources.cyIndicator;
    MoveWindow(lpTab->hwndLabel, l + 5, yItemBottom + 5, size.cx, cyLabel, TRUE);

    // The name search starts to the right of the type pictures, in line with the names below it.
    const int dx = DlgMainShowTypeBmps(hwndDlg) ? DlgVLBoxQueryTypeBmpWidth() : 0;
    const int yNC = yItemBottom + 5 + cyLabel + 2;
    int cyNC = size.cy + size.cy / 2 + 4;
    // In a low dialog the height is cut at the bottom edge: with yNC at 200 and b at 220 the 28
    // become 20. Past the edge it is 0 and never negative.
    if (yNC + cyNC > b) cyNC = b - yNC > 0 ? b - yNC : 0;
    MoveWindow(lpTab->hwndNC, l + 5 + dx, yNC, w - 10 - dx, cyNC, TRUE);
    // The high bit with a major version of at least 4 means the Windows 95 line, which gets an
    // extra redraw after the move.
    if (GetVersion() & 0x80000000 && LOBYTE(LOWORD(GetVersion())) >= 4)
        RedrawWindow(hwndDlg, nullptr, nullptr, kFullRedraw);

    const int yList = yNC + cyNC + 2;
    const int cyList = b - yList - 5 > 0 ? b - yList - 5 : 0;
    MoveWindow(lpTab->hwndVLB, l + 5, yList, w - 10, cyList, TRUE);
    if (!fMarkOthers) return;
    for (LONG i = 0; i < ItemCount(hwndTabs); ++i)
        if (TABEXTRA* lpOther = ItemRecord(hwndTabs, i); lpOther && i != nTab)
            lpOther->ulFlags |= kTabLayoutStale;
}

// Draws the current filter state straight into the dialog, outside its painting.
// TabCtrlSubclassProc repeats this after each paint of the tab control, otherwise the picture
// would vanish. The tab must have windows, since the place is taken from the label.
void DlgTabsUpdateIndicators(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->ulFlags & kTabHasWindows);
    HWND hwndDlg = lpTab->hwndDlg;
    const LONG nTab = DlgTabsQueryTabItemFromExtra(lpTab);
    const RECT rc = IndicatorRect(lpTab, nTab);
    HDC hdc = GetDC(hwndDlg);
    if (!hdc) return;
    auto hbr = reinterpret_cast<HBRUSH>(SendMessageA(
        hwndDlg, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hwndDlg)));
    if (!hbr) hbr = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    if (DlgFilterIsFilterActive(lpTab)) {
        // Index 0 is the picture for an enabled filter, 2 the one for a filter that is defined but
        // switched off. The mask is the next index, so i + 1 works for both.
        const int i = lpTab->ulFlags & kTabFilterEnabled ? 0 : 2;
        UTLDrawBitmap(hdc, tabsResources.rghbm[i], rc.left, rc.top, SRCCOPY, nullptr);
        const HGDIOBJ hOld = SelectObject(hdc, hbr);
        UTLDrawBitmap(hdc, tabsResources.rghbm[i + 1], rc.left, rc.top, kRopMask, nullptr);
        SelectObject(hdc, hOld);
    } else {
        // Without a filter the place is filled with the dialog's background, which wipes out a
        // picture drawn earlier.
        FillRect(hdc, &rc, hbr);
    }
    ReleaseDC(hwndDlg, hdc);
}

// The point is in dialog coordinates. FALSE means the click was not on the indicator, or there is
// no filter and hence no indicator; TRUE means it was used up, even if the menu could not be
// loaded.
BOOL DlgTabsHandleFilterBMPClick(HWND hwndDlg, POINT pt, LONG fRightButton) {
    LONG nTab = -1;
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, &nTab);
    if (!lpTab) return FALSE;
    UTL_CHECK(lpTab->ulFlags & kTabHasWindows, FALSE);
    if (!DlgFilterIsFilterActive(lpTab)) return FALSE;
    const RECT rcLabel = RectInDialog(hwndDlg, lpTab->hwndLabel);
    const int x = rcLabel.right + 4;
    // Sideways the picture's width counts, but up and down the label's height does, so a click
    // slightly above or below the picture is still accepted.
    if (pt.x < x || pt.x > x + tabsResources.cxIndicator || pt.y < rcLabel.top ||
        pt.y > rcLabel.bottom)
        return FALSE;
    if (!fRightButton) {
        DlgViewFilterAddressBook(lpTab);
        return TRUE;
    }
    HMENU hMenu = LoadMenuA(hinstLanguage, MAKEINTRESOURCEA(kFilterMenu));
    if (!hMenu) return ErrTightMemoryError(TME_TEXT), TRUE;
    HMENU hPopup = GetSubMenu(hMenu, 0);
    UTL_ASSERT(hPopup);
    if (hPopup) {
        CheckMenuItem(hPopup, kFilterEnableCommand,
                      MF_BYCOMMAND | (lpTab->ulFlags & kTabFilterEnabled ? MF_CHECKED : 0));
        POINT ptCursor;
        GetCursorPos(&ptCursor);
        // The chosen command arrives at the dialog as WM_COMMAND. The cursor's position is used
        // because the menu needs screen coordinates.
        TrackPopupMenu(hPopup, TPM_RIGHTBUTTON, ptCursor.x, ptCursor.y, 0, hwndDlg, nullptr);
    }
    // The popup is part of the loaded menu and is destroyed with it.
    DestroyMenu(hMenu);
    return TRUE;
}

// ---- Copying entries between books ----------------------------------------------------------

namespace {

constexpr ULONG kMsgSameName = 16942;
constexpr ULONG kMsgSameAddressOtherName = 16943;
constexpr ULONG kMsgSameAddressSameName = 18448;
constexpr ULONG kMsgGroupMembersNotCopied = 16952;
constexpr ULONG kMsgOneNotCopied = 16956;
constexpr ULONG kMsgSomeNotCopied = 16957;
constexpr ULONG kMsgTargetReadOnly = 18732;
constexpr ULONG kCopyingLabel = 19052;
// The dialog is redrawn every so many entries: the Ostrel books copy quickly, others slowly.
constexpr ULONG kOstrelRedrawInterval = 8;
constexpr ULONG kOtherRedrawInterval = 80;

bool IsOstrelBook(LONG lType) {
    return lType == eABCont_IsBXPABProvider || lType == eABCont_IsBXSABProvider;
}

// A nameless row yields one blank, so questions and comparisons have a text to work with.
const char* DisplayNameOrBlank(const SRow* lpRow) {
    const char* lpszName = ABMapiFindColStrInRow(lpRow, PR_DISPLAY_NAME);
    return lpszName ? lpszName : " ";
}

// The target book's name for a question.
void TargetName(const ABACCESS* lpTarget, char* lpszName, size_t cbName) {
    char szName[kABColStrSize] = "";
    LPMAPIPROP lpContainer = lpTarget->lpContainer;
    ABMapiExtractDisplayNameFromObject(lpContainer, szName);
    std::snprintf(lpszName, cbName, "%s", szName);
}

// The one copy of a row into the target: 1 when the entry was made, 0 on a failure; *lpfSkipped
// when the user kept it out.
LONG CopyRow(const TABEXTRA* lpSource, const TABEXTRA* lpTarget, const SRow* lpRow,
             bool* lpfSkipped) {
    *lpfSkipped = false;
    // Asked before anything is created, so a No leaves the target book unchanged.
    if (!DlgTabsRowValidInTarget(lpTarget->hwndDlg, &lpTarget->access, lpRow)) {
        *lpfSkipped = true;
        return 0;
    }
    const LONG lKind = ABMapiExtractObjTypeFromRow(lpSource->access.lType, lpRow);
    LONG fCopyProps = 1;
    const SBinary* lpCreateId = nullptr;
    // The two books and the row decide whether the new entry starts from an existing id and
    // whether its properties still have to be set from the row.
    ABMapiDetermineCopyOptions(&lpSource->access, &lpTarget->access, lpRow, &fCopyProps,
                               &lpCreateId);
    LPMAPIPROP lpEntry = nullptr;
    if (!ABMapiCreateNewEntry(&lpTarget->access, lKind, &lpEntry, lpCreateId)) return 0;
    ABCopyContext copy = {
        0, 0, lpSource->access, lpSource->access, lpTarget->access, lpTarget->access};
    // An entry whose properties could not be set is released and reported as a failure, before any
    // group members are copied.
    if (fCopyProps && !ABMapiSetPropsFromRow(&copy, lpEntry, lpRow)) {
        ABMapiReleaseNewEntry(lpEntry);
        return 0;
    }
    // Members need the finished group entry, so they come last. If they fail the user gets a
    // notice, but the group itself still counts as copied.
    if (lKind == AB_OBJ_GROUP) {
        ABGroupCopyContext group = {copy, lpRow, lpEntry};
        if (!ABMapiCopyGroupItems(&group)) {
            const char* lpszName = ABMapiFindColStrInRow(lpRow, PR_DISPLAY_NAME);
            ErrRaiseErrorParam(ERR_NOTICE, kMsgGroupMembersNotCopied, lpszName ? lpszName : "*", 0);
            ErrFlushError(1, lpTarget->hwndDlg);
        }
    }
    ABMapiReleaseNewEntry(lpEntry);
    return 1;
}

// The row of a selected item of the source list, or null.
const SRow* ItemRow(const TABEXTRA* lpSource, LONG lData) {
    // The row set is not freed here or by the callers, so the row may be used only as long as the
    // list keeps it.
    const LPSRowSet lpRows = DlgVLBoxGetMapiRowFromItemData(lpSource->hwndVLB, lData);
    return lpRows && lpRows->cRows ? &lpRows->aRow[0] : nullptr;
}

struct COPYRESULT {
    LONG cCopied;
    bool fError;
};

// Sorts one item into three outcomes: copied and counted, declined by the user and not counted at
// all, or failed. An item without a row is a failure, because fSkipped is still false then.
void CopyItem(const TABEXTRA* lpSource, const TABEXTRA* lpTarget, LONG lData, COPYRESULT& result) {
    const SRow* lpRow = ItemRow(lpSource, lData);
    bool fSkipped = false;
    if (lpRow && CopyRow(lpSource, lpTarget, lpRow, &fSkipped))
        ++result.cCopied;
    else if (!fSkipped)
        result.fError = true;
}

// The enabled selected entries of a multi-selection list, with the progress on the status bar.
void CopyMultiSelection(const TABEXTRA* lpSource, const TABEXTRA* lpTarget, LONG cEnabled,
                        LONG cSelected, COPYRESULT& result) {
    char* lpszLabel = UTLLoadString(hinstLanguage, kCopyingLabel);
    if (!lpszLabel || !*lpszLabel) {
        UTLFreeString(lpszLabel);
        return ErrTightMemoryError(TME_TEXT);
    }
    HWND hwndDlg = lpTarget->hwndDlg;
    auto* lpProgress = new (std::nothrow) SBAR_PROGRESS_INFO(GetDlgItem(hwndDlg, kStatusBarId));
    if (!lpProgress) {
        UTLFreeString(lpszLabel);
        return ErrTightMemoryError(TME_ALLOCATION);
    }
    // The total counts the enabled entries, and the loop below advances the display just for
    // those. Three enabled among five selected run from 0 to 3 over five passes.
    lpProgress->Start(0, static_cast<ULONG>(cEnabled),
                      IsOstrelBook(lpTarget->access.lType) ? kOstrelRedrawInterval
                                                           : kOtherRedrawInterval,
                      lpszLabel);
    RedrawWindow(hwndDlg, nullptr, nullptr,
                 RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
    LONG lData = -1;
    LONG f = DlgVLBoxGetFirstSelItem(lpSource->hwndVLB, &lData);
    for (LONG i = 0; i < cSelected; ++i) {
        // Fewer items than the count promised: the rest cannot be reached, so it is an error and
        // the loop ends with what was copied so far.
        if (!f) {
            result.fError = true;
            break;
        }
        // Selected but disabled entries are passed over without a message and do not count as
        // failures.
        if (DlgVLBoxIsItemEnabled(lpSource->hwndVLB, lData)) {
            lpProgress->DeltaPos(1);
            CopyItem(lpSource, lpTarget, lData, result);
        }
        // Asked for only when another item is due, so reaching the end of the selection does not
        // look like a failure.
        if (i + 1 < cSelected) f = DlgVLBoxGetNextSelItem(lpSource->hwndVLB, &lData);
    }
    // The display is closed before it is deleted, and the label is freed last because the display
    // was given its pointer.
    lpProgress->End();
    delete lpProgress;
    UTLFreeString(lpszLabel);
}

} // namespace

// Looks for the same entry in the target and asks the user when there is one; TRUE lets the copy
// go ahead. Unusable arguments also give TRUE.
BOOL DlgTabsRowValidInTarget(HWND hwndDlg, const ABACCESS* lpTarget, const SRow* lpRow) {
    UTL_CHECK(lpTarget && lpTarget->lpContainer && lpTarget->lpContentsTable &&
                  lpTarget->lpEntryId && lpTarget->lType < 3 && lpRow,
              TRUE);
    const char* lpszName = DisplayNameOrBlank(lpRow);
    const char* lpszAddress = ABMapiFindColStrInRow(lpRow, PR_EMAIL_ADDRESS);
    LPSRowSet lpFound = nullptr;
    // Stands for the case without a question: no match found, or nothing to search for.
    int nAnswer = IDYES;
    // An e-mail address decides alone when the row has one. The name is compared just for rows
    // without an address, so two people of the same name with different addresses raise no
    // question.
    if (lpszAddress) {
        if (ABMapiExtractRowsFromPropString(lpTarget, PR_EMAIL_ADDRESS, lpszAddress, &lpFound) &&
            lpFound && lpFound->cRows) {
            char szTarget[kABColStrSize] = "";
            TargetName(lpTarget, szTarget, sizeof szTarget);
            const char* lpszFoundName = DisplayNameOrBlank(&lpFound->aRow[0]);
            // The same address under the same name and under another name get different questions;
            // the second also tells the name being copied.
            nAnswer =
                std::strcmp(lpszFoundName, lpszName) == 0
                    ? ErrRaiseQuestionParam(hwndDlg, kMsgSameAddressSameName, kQuestionCaption,
                                            MB_YESNO, lpszAddress, szTarget, nullptr)
                    : ErrRaiseQuestionParam(hwndDlg, kMsgSameAddressOtherName, kQuestionCaption,
                                            MB_YESNO, lpszAddress, szTarget, lpszName, nullptr);
        }
    } else if (ABMapiFindColStrInRow(lpRow, PR_DISPLAY_NAME) &&
               ABMapiExtractRowsFromPropString(lpTarget, PR_DISPLAY_NAME, lpszName, &lpFound) &&
               lpFound && lpFound->cRows) {
        nAnswer = ErrRaiseQuestionParam(hwndDlg, kMsgSameName, kQuestionCaption, MB_YESNO, lpszName,
                                        nullptr);
    }
    if (lpFound) ABMapiFreeRows(lpFound);
    return nAnswer == IDYES;
}

// Copies the selected entries of one tab into the book of another in the same dialog. TRUE means
// at least one entry arrived. FALSE covers failure, an empty selection, a read-only target and a
// user who declined everything.
BOOL DlgTabsDropVLBSelection(TABEXTRA* lpSource, TABEXTRA* lpTarget) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsDropVLBSelection);
    HWND hwndDlg = lpSource ? lpSource->hwndDlg : nullptr;
    UTL_CHECK(lpSource && lpTarget && lpSource != lpTarget && hwndDlg == lpTarget->hwndDlg &&
                  lpSource->ulFlags & kTabHasWindows && GetDlgItem(hwndDlg, kStatusBarId),
              FALSE);
    if (!(lpTarget->access.ulContainerFlags & AB_MODIFIABLE)) {
        ErrRaiseError(ERR_OPERATION, kMsgTargetReadOnly);
        return FALSE;
    }
    // The first count covers the entries that can be copied, the second the whole selection with
    // disabled ones. The loop needs both: one for the progress, one to know how far to go.
    const LONG cEnabled = DlgVLBoxGetSelCount(lpSource, 0);
    const LONG cSelected = DlgVLBoxGetSelCount(lpSource, 1);
    COPYRESULT result = {0, false};
    if (cEnabled > 0 && !DlgVLBoxIsMultiSel(lpSource->hwndVLB)) {
        LONG lData = -1;
        UTL_ASSERT(cEnabled == 1 && cSelected == 1);
        if (DlgVLBoxGetSelItem(lpSource->hwndVLB, &lData))
            CopyItem(lpSource, lpTarget, lData, result);
        else
            result.fError = true;
    } else if (cEnabled > 0) {
        CopyMultiSelection(lpSource, lpTarget, cEnabled, cSelected, result);
    }
    // The error is a mere notice when some entries arrived and a failed operation when none did.
    // Entries the user declined do not lead here.
    if (result.fError)
        ErrRaiseError(result.cCopied ? ERR_NOTICE : ERR_OPERATION,
                      cEnabled == 1 ? kMsgOneNotCopied : kMsgSomeNotCopied);
    if (!result.cCopied) return FALSE;
    DlgMainControlsNeedValidating(hwndDlg, nullptr);
    return TRUE;
}

// ---- Book management commands ---------------------------------------------------------------

namespace {

constexpr ULONG kMsgNameTooLong = 18507;
constexpr ULONG kMsgNameHasParentheses = 18731;
constexpr ULONG kMsgNameTaken = 16944;
constexpr ULONG kMsgRenameNameTaken = 18729;
constexpr ULONG kMsgNotRenamed = 17912;
constexpr ULONG kMsgNotCreated = 16954;
constexpr ULONG kMsgDeleteBook = 16938;
constexpr ULONG kMsgDeleteTabNotActivated = 16959;
constexpr ULONG kMsgDeleteFailedTabClosed = 17424;
constexpr ULONG kMsgDeleteFailed = 17425;
constexpr ULONG kMsgNothingToDelete = 18510;
constexpr ULONG kMsgNothingToOpen = 18511;

constexpr UINT kNewBookTemplate = 0x4010;
constexpr UINT kOpenBookTemplate = 0x4012;
constexpr UINT kDeleteBookTemplate = 0x4009;
constexpr UINT kRenameBookTemplate = 0x4022;
constexpr UINT kSaveBookAsTemplate = 0x4015;
constexpr int kBookField = 4096;
constexpr LONG kNewBookKind = 10;
constexpr LONG kRfqBookKind = 7;
// Typed names: the field takes 255 characters, a book name at most 79 (the provider's creation
// template holds 80 bytes with the terminator).
constexpr int kNameMax = static_cast<int>(kABPersonalBookNameMax);
constexpr int kFieldMax = 255;

// The walk's state of RebuildABList.
struct REBUILDSTATE {
    LONG lResult;
    ABDLGEXTRA* lpExtra;
    LONG fSecondPass;
    LPMAPITABLE lpBookList;
    LPUNKNOWN lpPrivate;
};

// Takes both pointers by reference and clears them, so the walk's callback may release them on a
// failure and RebuildABList may call this again afterwards.
void ReleaseProviderLists(LPMAPITABLE& lpBookList, LPUNKNOWN& lpPrivate) {
    if (lpBookList) lpBookList->Release();
    if (lpPrivate) lpPrivate->Release();
    lpBookList = nullptr;
    lpPrivate = nullptr;
}

// The container walk's callback of RebuildABList: personal books come from the provider's own
// list (second pass), every other book from the profile's hierarchy (first pass).
LONG AddToABDlgList(void*, const char* lpszName, ULONG, LONG lType, const SBinary* lpsbinProviderId,
                    const SBinary* lpsbinEntryId, LPABCONT lpContainer, ULONG ulContainerFlags,
                    LPMAPITABLE lpContentsTable, LPMAPIADVISESINK, LPMAPIADVISESINK, ULONG,
                    void* lpvUserData) {
    auto* lpState = static_cast<REBUILDSTATE*>(lpvUserData);
    const bool fPersonal = lType == eABCont_IsBXPABProvider;
    // The first personal book met gives access to the provider's own list, which drives the second
    // pass. It is fetched once and before the container is released below, since the call needs
    // it.
    if (!lpState->fSecondPass && fPersonal && !lpState->lpPrivate) {
        const ABACCESS book = {
            lType,           0, lpContainer, lpContentsTable, const_cast<SBinary*>(lpsbinEntryId),
            ulContainerFlags};
        if (!ABMapiAccessOstrelPAB(&book, &lpState->lpPrivate, &lpState->lpBookList))
            lpState->lpPrivate = nullptr, lpState->lpBookList = nullptr;
    }
    // This walk only wants names and ids, so the objects of each book are let go at once.
    if (lpContainer) lpContainer->Release();
    if (lpContentsTable) lpContentsTable->Release();
    // The first pass keeps everything but personal books, the second nothing but them. A personal
    // book in the first pass gives true != false and is skipped, so no book is added from both
    // sources.
    if (fPersonal != (lpState->fSecondPass != 0)) return 1;
    if (MarkABAsCurrent(lpState->lpExtra, lType, lpszName, lpsbinProviderId)) return 1;
    // Zero stops the walk. The cleared lpBookList and lResult together keep the second pass from
    // starting.
    ReleaseProviderLists(lpState->lpBookList, lpState->lpPrivate);
    lpState->lResult = 0;
    return 0;
}

// Rebuilds the current-book list: every book of the profile, shown or not; the open tabs'
// books always among them. A failed walk keeps the previous list.
BOOL RebuildABList(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGTABS, FN_RebuildABList);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    UTL_CHECK(lpExtra && lpABRootContainer, FALSE);
    const WaitCursor wait;
    // The old list is set aside and not freed, because it has to come back if the walk fails.
    void* lpOld = lpExtra->lpBooks;
    lpExtra->lpBooks = nullptr;
    REBUILDSTATE state = {1, lpExtra, 0, nullptr, nullptr};
    ABMapiEnumABContainers(lpABRootContainer, AddToABDlgList, 0, &state, nullptr, nullptr);
    if (state.lResult && state.lpBookList) {
        state.fSecondPass = 1;
        ABMapiEnumABContainersFromTable(lpABRootContainer, state.lpBookList, AddToABDlgList, 0,
                                        &state, nullptr, nullptr);
    }
    ReleaseProviderLists(state.lpBookList, state.lpPrivate);
    void* lpNew = lpExtra->lpBooks;
    // The list to discard is hung into the dialog for a moment so that DlgTabsFreeCurrentBooks can
    // free it; the line after puts the other one in. On success the old list goes, on failure the
    // half-built new one.
    lpExtra->lpBooks = state.lResult ? lpOld : lpNew;
    DlgTabsFreeCurrentBooks(lpExtra);
    lpExtra->lpBooks = state.lResult ? lpNew : lpOld;
    if (!state.lResult) return FALSE;
    // Ends at the first index without a record. An open book that neither pass reported is added
    // here; one already listed is left as it is.
    for (LONG i = 0; const TABEXTRA* lpTab = DlgTabsGetTabExtra(hwndDlg, i); ++i) {
        const SBinary providerId = {lpTab->lpIdent->cbProviderId, lpTab->lpIdent->lpbProviderId};
        MarkABAsCurrent(lpExtra, lpTab->access.lType, lpTab->lpIdent->lpszDisplayName, &providerId);
    }
    return TRUE;
}

// The tab a new book's tab takes: behind the shared book when it is first.
LONG FirstBookTab(HWND hwndDlg) {
    return DlgTabsQueryTabABContType(hwndDlg, 0) == eABCont_IsBXSABProvider ? 1 : 0;
}

// Opens the named books of a container list (the profile's hierarchy when lpTable is null) as
// tabs; the number of containers handed over.
ULONG OpenBookTabs(HWND hwndDlg, LPMAPITABLE lpTable, const char* lpszName,
                   const SBinary* lpsbinProviderId) {
    // The result counts containers, not tabs: AddABDlgTab may still drop a book it was given.
    // Callers that must know compare the number of tabs before and after.
    if (!lpABRootContainer) return 0;
    if (!lpTable)
        return ABMapiEnumABContainers(lpABRootContainer, AddABDlgTab, sizeof(TABADVISECONTEXT),
                                      hwndDlg, lpszName, lpsbinProviderId);
    return ABMapiEnumABContainersFromTable(lpABRootContainer, lpTable, AddABDlgTab,
                                           sizeof(TABADVISECONTEXT), hwndDlg, lpszName,
                                           lpsbinProviderId);
}

// Whether the dialog shows the address-list layout without any tab: the layout's controls move
// once the first tab comes.
bool NoTabInAddressList(HWND hwndDlg) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    return lpExtra && lpExtra->ulFlags & kExtraAddressListShown &&
           DlgTabsQueryTabCount(hwndDlg) == 0;
}

// fNoTabBefore has to be taken before the command runs. The controls move only when the first tab
// has really appeared, and the focus goes to the list in either case.
void AfterBookCommand(HWND hwndDlg, bool fNoTabBefore) {
    if (fNoTabBefore && DlgTabsQueryTabCount(hwndDlg) > 0) DlgMainRepositionDancingCtls(hwndDlg);
    DlgMainFocusToCurrentVLB(hwndDlg);
}

// ---- The three name dialogs -----------------------------------------------------------------

enum class NameCommand { kNew, kRename, kSaveAs };

// Lives on the stack of RunNameDialog and is reached through the dialog's user slot. That works
// because the dialog is modal and ends before the function returns.
struct NAMEDLG {
    HWND hwndDlg; // the main dialog
    NameCommand command;
};

NAMEDLG* NameDlgOf(HWND hwnd) {
    return reinterpret_cast<NAMEDLG*>(GetWindowLongPtrA(hwnd, DWLP_USER));
}

void InitNameDialog(HWND hwnd, LPARAM lParam) {
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    UTLSetEditControlTextLimit(hwnd);
    DlgMainPrepareModal(hwnd);
    // OK starts disabled since the field is empty; EN_CHANGE enables it once a character is there.
    // The focus is set here, so WM_INITDIALOG has to answer FALSE.
    EnableWindow(GetDlgItem(hwnd, IDOK), FALSE);
    EditFontDBCSEnable(hwnd);
    SetFocus(GetDlgItem(hwnd, kBookField));
}

// The typed name, at most 79 characters; a longer one is cut with a warning.
void ReadTypedName(HWND hwnd, char (&szName)[kNameMax + 1]) {
    char szField[kFieldMax + 1] = "";
    GetDlgItemTextA(hwnd, kBookField, szField, sizeof szField);
    // Of 100 typed characters the first 79 are kept. The user is warned with the shortened name,
    // and the command goes on with it.
    std::snprintf(szName, sizeof szName, "%s", szField);
    if (std::strlen(szField) > kNameMax) ErrRaiseErrorParam(ERR_NOTICE, kMsgNameTooLong, szName, 0);
}

// A name no book may have: with parentheses (the shared book's mark) or with a backslash, which
// would lead its settings key into another key.
bool NameRefused(const char* lpszName) {
    return DlgTabsIsSharedABName(lpszName) || std::strchr(lpszName, '\\') != nullptr;
}

// Checks the list that RebuildABList fills before each of these dialogs opens, so the names of
// books without a tab count as taken too.
bool NameTaken(HWND hwndDlg, const char* lpszName) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    return IsABCurrent(lpExtra, eABCont_IsBXPABProvider, lpszName, &kBXPABProviderId) ||
           IsABCurrent(lpExtra, eABCont_IsBXSABProvider, lpszName, &kBXSABProviderId);
}

// A refusal keeps the dialog open with the field's text selected.
void RefuseName(HWND hwnd, ULONG idMessage) {
    ErrRaiseError(ERR_OPERATION, idMessage);
    HWND hwndField = GetDlgItem(hwnd, kBookField);
    SetFocus(hwndField);
    SendMessageA(hwndField, EM_SETSEL, 0, -1);
}

// Walks the provider's book list for the new book and activates its tab; 1 when it was added.
bool OpenCreatedBook(HWND hwndDlg, LPMAPITABLE lpBookList, const char* lpszName) {
    // The walk's callback returns 1 even for a book it dropped, so a grown number of tabs is the
    // proof that the book opened.
    const LONG cBefore = DlgTabsQueryTabCount(hwndDlg);
    OpenBookTabs(hwndDlg, lpBookList, lpszName, &kBXPABProviderId);
    if (DlgTabsQueryTabCount(hwndDlg) <= cBefore) return false;
    // AddABDlgTab has just inserted the new tab at this position, by the same rule.
    DlgTabsActivateTab(hwndDlg, FirstBookTab(hwndDlg), 0);
    return true;
}

// New book: 1 ends the dialog.
bool CarryOutNew(HWND hwnd, HWND hwndDlg, const char* lpszName) {
    // Name checks come first and leave the dialog open for another try. Once the creation itself
    // has been attempted the dialog ends, whether it worked or not.
    if (NameRefused(lpszName)) return RefuseName(hwnd, kMsgNameHasParentheses), false;
    if (NameTaken(hwndDlg, lpszName)) return RefuseName(hwnd, kMsgNameTaken), false;
    LPMAPITABLE lpBookList = nullptr;
    LPUNKNOWN lpPrivate = nullptr;
    bool fAdded = false;
    {
        const WaitCursor wait;
        if (*lpszName && ABMapiCreateNewPAB(lpszName, &lpBookList, &lpPrivate, kNewBookKind))
            fAdded = OpenCreatedBook(hwndDlg, lpBookList, lpszName);
        // Leaves the block before any message, so the wait cursor is gone when the user has to
        // answer.
        ReleaseProviderLists(lpBookList, lpPrivate);
    }
    if (!fAdded) ErrRaiseErrorParam(ERR_OPERATION, kMsgNotCreated, lpszName, 0);
    return true;
}

// Rename: 1 ends the dialog.
bool CarryOutRename(HWND hwnd, HWND hwndDlg, const char* lpszName) {
    if (NameRefused(lpszName)) return RefuseName(hwnd, kMsgNameHasParentheses), false;
    // An empty name keeps this dialog open, whereas a new book or a copy with an empty name ends
    // in an error.
    if (!*lpszName) return RefuseName(hwnd, kMsgNotRenamed), false;
    if (NameTaken(hwndDlg, lpszName)) return RefuseName(hwnd, kMsgRenameNameTaken), false;
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    UTL_CHECK(lpTab, true);
    const WaitCursor wait;
    const SBinary providerId = {lpTab->lpIdent->cbProviderId, lpTab->lpIdent->lpbProviderId};
    // The new identity is built while the old one still exists, since providerId only borrows the
    // old id's bytes.
    ABIDENT* lpIdent = ABMapiBuildABIDENT(lpTab->access.lType, lpszName, &providerId);
    if (!lpIdent) return ErrTightMemoryError(TME_ALLOCATION), false;
    const char* lpszOldName = lpTab->lpIdent->lpszDisplayName;
    // The settings are copied first, then the book is renamed, and the old settings go last. A
    // failure at any step thus leaves the book with settings under its present name.
    HKEY hkeyNew = PreCopyABSettings(hwnd, hkeyPreRoot, lpTab->hkeyPrefs, lpszOldName, lpszName,
                                     lpTab->lpszKey);
    if (!hkeyNew) return UTLMemFree(lpIdent), false;
    if (!ABMapiRenameOstrelPAB(&lpTab->access, lpszName)) {
        UTLMemFree(lpIdent);
        PreCloseKey(hkeyNew);
        // The provider kept the old name, so the copied settings under the new one are removed.
        // Their key is closed before that.
        PreDeleteABSettings(hkeyPreRoot, lpszName, lpTab->lpszKey);
        ErrRaiseErrorParam(ERR_OPERATION, kMsgNotRenamed, lpszName, 0);
        return false;
    }
    PreSaveDefaultABInfo(lpszName, lpTab->lpszKey);
    if (lpTab->hkeyPrefs) PreCloseKey(lpTab->hkeyPrefs);
    // lpszOldName points into the old identity, so the old settings must be deleted before that
    // identity is freed below.
    PreDeleteABSettings(hkeyPreRoot, lpszOldName, lpTab->lpszKey);
    lpTab->hkeyPrefs = hkeyNew;
    UTLMemFree(lpTab->lpIdent);
    lpTab->lpIdent = lpIdent;
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = lpIdent->lpszDisplayName;
    // Tab lookups compare the visible text, so it has to change along with the record or the book
    // would no longer be found.
    SendMessageA(TabControl(hwndDlg), TCM_SETITEMA, DlgTabsQueryTabItemFromExtra(lpTab),
                 reinterpret_cast<LPARAM>(&item));
    InvalidateRect(hwndDlg, nullptr, TRUE);
    // The list still holds the old name; rebuilding it from the provider replaces that entry.
    RebuildABList(hwndDlg);
    return true;
}

// Save as: 1 ends the dialog.
bool CarryOutSaveAs(HWND hwnd, HWND hwndDlg, const char* lpszName) {
    if (NameRefused(lpszName)) return RefuseName(hwnd, kMsgNameHasParentheses), false;
    if (NameTaken(hwndDlg, lpszName)) return RefuseName(hwnd, kMsgNameTaken), false;
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    UTL_CHECK(lpTab, true);
    bool fSaved = false;
    if (*lpszName) {
        const WaitCursor wait;
        // The settings are in place before the copy is opened, so AddABDlgTab finds them and the
        // new tab starts with the same layout. The key is closed at once because the tab opens its
        // own.
        HKEY hkeyNew = PreCopyABSettings(hwnd, hkeyPreRoot, lpTab->hkeyPrefs,
                                         lpTab->lpIdent->lpszDisplayName, lpszName, lpTab->lpszKey);
        if (!hkeyNew) return false;
        PreCloseKey(hkeyNew);
        LPMAPITABLE lpBookList = nullptr;
        LPUNKNOWN lpPrivate = nullptr;
        fSaved = ABMapiSaveOstrelPABAs(&lpTab->access, lpszName, &lpBookList, &lpPrivate) != 0;
        if (fSaved)
            OpenCreatedBook(hwndDlg, lpBookList, lpszName);
        else
            PreDeleteABSettings(hkeyPreRoot, lpszName, lpTab->lpszKey);
        ReleaseProviderLists(lpBookList, lpPrivate);
    }
    if (!fSaved) ErrRaiseErrorParam(ERR_OPERATION, kMsgNotCreated, lpszName, 0);
    return true;
}

UINT NameTemplate(NameCommand command) {
    return command == NameCommand::kNew      ? kNewBookTemplate
           : command == NameCommand::kRename ? kRenameBookTemplate
                                             : kSaveBookAsTemplate;
}

// Serves all three name dialogs; the command stored in NAMEDLG decides what OK does. A command
// function that returns false keeps the dialog open for a correction.
INT_PTR NameDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG:
        InitNameDialog(hwnd, lParam);
        return FALSE;
    case WM_DESTROY:
        // Undoes the EditFontDBCSEnable of InitNameDialog, whichever way the dialog ends.
        EditFontDBCSFree();
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kBookField:
            // Watching the length keeps OK disabled whenever the field is empty again.
            if (HIWORD(wParam) == EN_CHANGE)
                EnableWindow(GetDlgItem(hwnd, IDOK),
                             GetWindowTextLengthA(GetDlgItem(hwnd, kBookField)) > 0);
            return TRUE;
        case IDOK: {
            const NAMEDLG* lpInfo = NameDlgOf(hwnd);
            char szName[kNameMax + 1];
            ReadTypedName(hwnd, szName);
            const bool fDone = lpInfo->command == NameCommand::kNew
                                   ? CarryOutNew(hwnd, lpInfo->hwndDlg, szName)
                               : lpInfo->command == NameCommand::kRename
                                   ? CarryOutRename(hwnd, lpInfo->hwndDlg, szName)
                                   : CarryOutSaveAs(hwnd, lpInfo->hwndDlg, szName);
            if (fDone) EndDialog(hwnd, IDOK);
            return TRUE;
        }
        }
        return DlgMainHandleModalCommand(hwnd, LOWORD(wParam),
                                         NameTemplate(NameDlgOf(hwnd)->command));
    }
    return FALSE;
}

INT_PTR RunNameDialog(HWND hwndDlg, NameCommand command, DLGPROC lpfnProc) {
    NAMEDLG info = {hwndDlg, command};
    return UTLDialogBoxParam(hinstLanguage, NameTemplate(command), hwndDlg, lpfnProc,
                             reinterpret_cast<LPARAM>(&info));
}

// ---- The two list dialogs -------------------------------------------------------------------

const ABCURBOOK* FirstBook(HWND hwndDlg) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    return lpExtra ? static_cast<const ABCURBOOK*>(lpExtra->lpBooks) : nullptr;
}

// List boxes report failures as negative numbers, so the result is 1 or 0 and can be added up by
// the callers.
LONG AddName(HWND hwndList, const char* lpszName) {
    return SendMessageA(hwndList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszName)) >= 0 ? 1 : 0;
}

// The selected names of a multiple-selection list, in list order.
template <class Work> void ForEachSelectedName(HWND hwndList, Work work) {
    const LRESULT cSelected = SendMessageA(hwndList, LB_GETSELCOUNT, 0, 0);
    // Covers both an empty selection and the negative answer of a list that allows just one.
    if (cSelected <= 0) return;
    auto* lpItems = static_cast<int*>(UTLMemAlloc(static_cast<ULONG>(cSelected) * sizeof(int), 1));
    if (!lpItems) return ErrTightMemoryError(TME_ALLOCATION);
    // All positions are fetched before any work begins, so the callback may take its time or raise
    // messages without disturbing the walk.
    const LRESULT cGot = SendMessageA(hwndList, LB_GETSELITEMS, static_cast<WPARAM>(cSelected),
                                      reinterpret_cast<LPARAM>(lpItems));
    for (LRESULT i = 0; i < cGot; ++i) {
        char szName[kFieldMax + 1] = "";
        // LB_GETTEXT takes no buffer size, so a text of more than 255 characters is skipped before
        // it could overrun szName.
        if (SendMessageA(hwndList, LB_GETTEXTLEN, lpItems[i], 0) > kFieldMax) continue;
        SendMessageA(hwndList, LB_GETTEXT, lpItems[i], reinterpret_cast<LPARAM>(szName));
        if (!work(szName)) break;
    }
    UTLMemFree(lpItems);
}

enum class ListCommand { kOpen, kDelete };

// Like NAMEDLG, this sits on the caller's stack for the life of the modal dialog.
struct LISTDLG {
    HWND hwndDlg;
    ListCommand command;
};

LONG FillList(HWND hwndDlg, HWND hwndList, ListCommand command) {
    return command == ListCommand::kOpen ? FillOpenLBox(hwndDlg, hwndList)
                                         : FillDeleteLBox(hwndDlg, hwndList);
}

// Serves the open and the delete dialog. OK works on the selected names and then ends the dialog
// regardless of how each name fared; the functions it calls report their own failures.
INT_PTR ListDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const auto* lpInfo = reinterpret_cast<const LISTDLG*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    HWND hwndList = GetDlgItem(hwnd, kBookField);
    switch (uMsg) {
    case WM_INITDIALOG:
        // The user slot read above is still zero at this point, so the pointer comes from lParam
        // and is stored for later messages.
        lpInfo = reinterpret_cast<const LISTDLG*>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        // With nothing to offer, the user is told and the dialog ends before it appears. The
        // result is IDOK, so the caller's follow-up work runs as after a command.
        if (!FillList(lpInfo->hwndDlg, hwndList, lpInfo->command)) {
            ErrRaiseError(ERR_NOTICE, lpInfo->command == ListCommand::kOpen ? kMsgNothingToOpen
                                                                            : kMsgNothingToDelete);
            EndDialog(hwnd, IDOK);
            return TRUE;
        }
        SendMessageA(hwndList, LB_SETSEL, TRUE, 0);
        DlgMainPrepareModal(hwnd);
        SetFocus(hwndList);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kBookField:
            // A double click acts as OK. It is posted, so the list finishes handling the click
            // before the dialog ends.
            if (HIWORD(wParam) == LBN_DBLCLK && SendMessageA(hwndList, LB_GETSELCOUNT, 0, 0) > 0)
                PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
            return TRUE;
        case IDOK:
            if (lpInfo->command == ListCommand::kOpen)
                OpenSelectedLBoxABs(lpInfo->hwndDlg, hwndList);
            else
                DeleteSelectedLBoxABs(lpInfo->hwndDlg, hwndList);
            EndDialog(hwnd, IDOK);
            return TRUE;
        }
        return DlgMainHandleModalCommand(
            hwnd, LOWORD(wParam),
            lpInfo->command == ListCommand::kOpen ? kOpenBookTemplate : kDeleteBookTemplate);
    }
    return FALSE;
}

// Deletes one personal book, closing its tab first; false ends the whole command.
bool DeleteOneBook(HWND hwndDlg, const char* lpszName) {
    const int nAnswer = ErrRaiseQuestionParam(hwndDlg, kMsgDeleteBook, kQuestionCaption, MB_YESNO,
                                              lpszName, lpszName, nullptr);
    // A failed question ends the whole command, while a No just leaves this book out and goes on
    // with the next name.
    if (nAnswer == -1) return false;
    if (nAnswer != IDYES) return true;
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    ABIDENT ident = {eABCont_IsBXPABProvider, const_cast<char*>(lpszName), kBXPABProviderId.cb,
                     kBXPABProviderId.lpb};
    const LONG nTab = DlgTabsFindTabItemFromABIDENT(&ident, TabControl(hwndDlg));
    if (nTab >= 0) {
        LONG nCurrent = -1;
        DlgTabsGetCurrentTabExtra(hwndDlg, &nCurrent);
        // The mark makes DlgTabsActivateTab set the tab current without showing it or making its
        // windows. If that fails the mark is taken back, because the tab stays.
        DlgTabsGetTabExtra(hwndDlg, nTab)->ulFlags |= kTabClosing;
        if (nTab != nCurrent && !DlgTabsActivateTab(hwndDlg, nTab, 1)) {
            DlgTabsGetTabExtra(hwndDlg, nTab)->ulFlags &= ~kTabClosing;
            ErrRaiseErrorParam(ERR_NOTICE, kMsgDeleteTabNotActivated, lpszName, 0);
            return true;
        }
        DlgTabsCloseCurrentTab(hwndDlg);
        // Returns to the tab that was current before, with its index corrected: deleting 1 while 3
        // was current gives 2, deleting 3 while 1 was current stays 1. If the deleted book was the
        // current one, the neighbour chosen by the close remains.
        if (nTab != nCurrent && nCurrent >= 0)
            DlgTabsActivateTab(hwndDlg, nTab < nCurrent ? nCurrent - 1 : nCurrent, 1);
    }
    LONG fDeleted = 0;
    {
        const WaitCursor wait;
        // Comes after the close, when the tab has released its container and table.
        fDeleted = ABMapiDeleteOstrelPAB(lpszName);
    }
    if (!fDeleted) {
        ErrRaiseErrorParam(ERR_NOTICE, nTab >= 0 ? kMsgDeleteFailedTabClosed : kMsgDeleteFailed,
                           lpszName, 0);
        return true;
    }
    // The list entry and the settings are dropped only once the book is gone. After a failed
    // deletion the book can still be opened again with its old settings.
    MarkABAsNotCurrent(lpExtra, eABCont_IsBXPABProvider, lpszName, &kBXPABProviderId);
    char* lpszKey = ABMapiConvertSBinaryToString(&kBXPABProviderId);
    if (lpszKey) PreDeleteABSettings(hkeyPreRoot, lpszName, lpszKey);
    FreeIfAny(lpszKey);
    return true;
}

} // namespace

// The name dialogs differ in the command carried by lParam, not in their procedures; all go
// through NameDlgProc.
INT_PTR CALLBACK NewABDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return NameDlgProc(hwnd, uMsg, wParam, lParam);
}

INT_PTR CALLBACK RenameOstrelABDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return NameDlgProc(hwnd, uMsg, wParam, lParam);
}

INT_PTR CALLBACK SaveOstrelABAsDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return NameDlgProc(hwnd, uMsg, wParam, lParam);
}

INT_PTR CALLBACK OpenExistingABDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ListDlgProc(hwnd, uMsg, wParam, lParam);
}

INT_PTR CALLBACK DeleteABDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ListDlgProc(hwnd, uMsg, wParam, lParam);
}

// Offers each known book that has no tab. The result is the number added, and 0 makes ListDlgProc
// end the dialog with a notice.
LONG FillOpenLBox(HWND hwndDlg, HWND hwndList) {
    LONG cAdded = 0;
    for (const ABCURBOOK* lpBook = FirstBook(hwndDlg); lpBook; lpBook = lpBook->lpNext)
        if (DlgTabsFindTabItemFromABIDENT(&lpBook->ident, TabControl(hwndDlg)) < 0)
            cAdded += AddName(hwndList, lpBook->ident.lpszDisplayName);
    return cAdded;
}

// Offers personal books with or without a tab. The book flagged fIsRfq is left out, so it cannot
// be deleted this way.
LONG FillDeleteLBox(HWND hwndDlg, HWND hwndList) {
    LONG cAdded = 0;
    for (const ABCURBOOK* lpBook = FirstBook(hwndDlg); lpBook; lpBook = lpBook->lpNext)
        if (lpBook->ident.lType == eABCont_IsBXPABProvider && !lpBook->fIsRfq)
            cAdded += AddName(hwndList, lpBook->ident.lpszDisplayName);
    return cAdded;
}

void OpenSelectedLBoxABs(HWND hwndDlg, HWND hwndList) {
    // Remembers the first tab to tell afterwards where the new ones went. The pointer is compared
    // and never followed.
    const TABEXTRA* lpFirst = DlgTabsGetTabExtra(hwndDlg, 0);
    LONG cOpened = 0;
    ForEachSelectedName(hwndList, [&](const char* lpszName) {
        if (OpenBookTabs(hwndDlg, nullptr, lpszName, nullptr)) ++cOpened;
        return true;
    });
    // If tab 0 is unchanged it is the shared book and the newest tab is at 1: S, A becomes S, B,
    // A. Otherwise the new tab is in front: A becomes B, A and 0 is activated.
    if (cOpened)
        DlgTabsActivateTab(hwndDlg, lpFirst && DlgTabsGetTabExtra(hwndDlg, 0) == lpFirst ? 1 : 0,
                           0);
}

void DeleteSelectedLBoxABs(HWND hwndDlg, HWND hwndList) {
    ForEachSelectedName(
        hwndList, [hwndDlg](const char* lpszName) { return DeleteOneBook(hwndDlg, lpszName); });
}

void DlgTabsOpenNewTab(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsOpenNewTab);
    // Must be read before the dialog runs, since a new tab changes the answer.
    const bool fNoTabBefore = NoTabInAddressList(hwndDlg);
    RebuildABList(hwndDlg);
    if (RunNameDialog(hwndDlg, NameCommand::kNew, NewABDlgProc) == IDOK)
        AfterBookCommand(hwndDlg, fNoTabBefore);
}

void DlgTabsOpenExistingAB(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsOpenExistingAB);
    const bool fNoTabBefore = NoTabInAddressList(hwndDlg);
    // The list box is filled from this list, so it has to be fresh before the dialog opens.
    RebuildABList(hwndDlg);
    LISTDLG info = {hwndDlg, ListCommand::kOpen};
    if (UTLDialogBoxParam(hinstLanguage, kOpenBookTemplate, hwndDlg, OpenExistingABDlgProc,
                          reinterpret_cast<LPARAM>(&info)) == IDOK)
        AfterBookCommand(hwndDlg, fNoTabBefore);
}

// A cancelled dialog changes nothing. After OK the focus goes back to the current list, which may
// belong to another tab than before.
void DlgTabsDeleteAB(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsDeleteAB);
    RebuildABList(hwndDlg);
    LISTDLG info = {hwndDlg, ListCommand::kDelete};
    if (UTLDialogBoxParam(hinstLanguage, kDeleteBookTemplate, hwndDlg, DeleteABDlgProc,
                          reinterpret_cast<LPARAM>(&info)) == IDOK)
        DlgMainFocusToCurrentVLB(hwndDlg);
}

void DlgTabsRenameCurrentAB(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsRenameCurrentAB);
    const TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    // The book needs an activated personal tab, and the one marked kTabIsRfq cannot be renamed.
    // CarryOutRename relies on these checks and does not repeat them.
    UTL_CHECK(lpTab && lpTab->ulFlags & kTabHasWindows &&
              lpTab->access.lType == eABCont_IsBXPABProvider && !(lpTab->ulFlags & kTabIsRfq));
    RebuildABList(hwndDlg);
    RunNameDialog(hwndDlg, NameCommand::kRename, RenameOstrelABDlgProc);
}

void DlgTabsSaveAs(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsSaveAs);
    const TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    UTL_CHECK(lpTab && lpTab->access.lType == eABCont_IsBXPABProvider);
    RebuildABList(hwndDlg);
    if (RunNameDialog(hwndDlg, NameCommand::kSaveAs, SaveOstrelABAsDlgProc) == IDOK)
        DlgMainFocusToCurrentVLB(hwndDlg);
}

// Brings up the book whose name DlgRfqQueryRFQName gives. An open tab is activated whatever
// fActivate says; for a newly opened one fActivate decides.
void DlgTabsOpenRFQ(HWND hwndDlg, LONG fActivate) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsOpenRFQ);
    LONG nTab = -1;
    if (DlgTabsGetRFQTab(hwndDlg, &nTab)) return (void)DlgTabsActivateTab(hwndDlg, nTab, 0);
    const char* lpszName = DlgRfqQueryRFQName();
    UTL_CHECK(lpszName);
    const bool fNoTabBefore = NoTabInAddressList(hwndDlg);
    const LONG cBefore = DlgTabsQueryTabCount(hwndDlg);
    // The profile is tried first. If it hands over no such book, the provider is asked to create
    // it and the tab is opened from the provider's own list.
    if (!OpenBookTabs(hwndDlg, nullptr, lpszName, &kBXPABProviderId)) {
        LPMAPITABLE lpBookList = nullptr;
        LPUNKNOWN lpPrivate = nullptr;
        if (ABMapiCreateNewPAB(lpszName, &lpBookList, &lpPrivate, kRfqBookKind))
            OpenBookTabs(hwndDlg, lpBookList, lpszName, &kBXPABProviderId);
        ReleaseProviderLists(lpBookList, lpPrivate);
    }
    // Counted in tabs, because a container that was handed over may still have been dropped. The
    // layout step after it runs even when the new tab is not activated.
    const bool fOpened = DlgTabsQueryTabCount(hwndDlg) > cBefore;
    if (fOpened && fActivate) DlgTabsActivateTab(hwndDlg, FirstBookTab(hwndDlg), 0);
    if (fNoTabBefore && DlgTabsQueryTabCount(hwndDlg) > 0) DlgMainRepositionDancingCtls(hwndDlg);
}
