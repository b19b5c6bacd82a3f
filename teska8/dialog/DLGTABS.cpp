// The tabs of the dialog: which books become tabs, the tab records and their windows, the
// current-book list, table notifications gathered behind one timer, and the tab layout.
#include "DLGTABS.h"

#include <commctrl.h>
#include <mapix.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ABSTATE.h"
#include "DLGCOL.h"
#include "DLGCOL2.h"
#include "DLGFILT.h"
#include "DLGFUNCS.h"
#include "DLGGROUP.h"
#include "DLGMAIN.h"
#include "DLGNC.h"
#include "DLGRFQ.h"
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
constexpr UINT kFullRedraw = RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE;
constexpr DWORD kListStyle = 0x8411;
constexpr DWORD kListMultipleSelection = 0x0800;

// The module's pictures: the filter indicators with their masks, and the tab images.
struct TABSRESOURCES {
    HBITMAP rghbm[4]; // enabled, its mask, defined, its mask
    int cxIndicator;
    int cyIndicator;
    HIMAGELIST himlTabs;
    WNDPROC lpfnTabCtrlProc;
};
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
    lpszBuffer[0] = '\0';
    SendMessageA(hwndTabs, TCM_GETITEMA, nTab, reinterpret_cast<LPARAM>(&item));
}

bool ProviderIdsEqual(const ABIDENT* lpIdent, ULONG cb, const BYTE* lpb) {
    return lpIdent && lpIdent->cbProviderId == cb &&
           (cb == 0 || std::memcmp(lpIdent->lpbProviderId, lpb, cb) == 0);
}

// A text of the language library, or null after the tight-memory error when it is missing.
char* LoadNeededText(UINT idText) {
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
        lpContext->lpTab = nullptr;
        objects.lpSink = lpContext->lpSink;
        objects.lpThreadSink = lpContext->lpThreadSink;
        objects.ulConnection = lpContext->ulConnection;
    }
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

void DestroyTabWindows(TABEXTRA* lpTab) {
    HWND* rgphwnd[] = {&lpTab->hwndLabel, &lpTab->hwndNC, &lpTab->hwndColumns, &lpTab->hwndVLB};
    for (HWND* lphwnd : rgphwnd) {
        // The header lives inside the list and may be gone with it.
        if (*lphwnd && IsWindow(*lphwnd)) DestroyWindow(*lphwnd);
        *lphwnd = nullptr;
    }
}

HWND MakeTabWindow(HWND hwndDlg, const char* lpszClass, const char* lpszText, int id, DWORD dwStyle,
                   HWND hwndBehind, void* lpvCreate) {
    HWND hwnd =
        CreateWindowExA(0, lpszClass, lpszText, dwStyle, 0, 0, 0, 0, hwndDlg,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), hinstAB, lpvCreate);
    if (!hwnd) return nullptr;
    SetWindowPos(hwnd, hwndBehind, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(UTLQueryWindowFont(hwndDlg)), FALSE);
    return hwnd;
}

// The windows of a tab that is activated for the first time.
bool CreateTabWindows(HWND hwndDlg, TABEXTRA* lpTab, const char* lpszLabel) {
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
    VLBFRIEND header = {lpTab->hwndColumns, size.cy + size.cy / 2,
                        DlgMainShowTypeBmps(hwndDlg) ? DlgVLBoxQueryTypeBmpWidth() : 0};
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    DWORD dwList = dwChild | WS_TABSTOP | kListStyle;
    if (lpExtra->lpRequest->ulFlags & ABDLG_MULTISEL) dwList |= kListMultipleSelection;
    lpTab->hwndVLB = MakeTabWindow(hwndDlg, kVlbClass, "", kVlbId, dwList, lpTab->hwndNC, &header);
    return lpTab->hwndVLB != nullptr;
}

void ResetTabWindows(HWND hwndDlg, TABEXTRA* lpTab) {
    if (lpTab->lpNC) DlgNCResetCurrentTabColumns(hwndDlg, lpTab);
    if (lpTab->hwndColumns && lpTab->lpCol) DlgColResetCurrentTabColumns(hwndDlg, lpTab);
    if (lpTab->hwndVLB) SendMessageA(lpTab->hwndVLB, VLB_RESETCONTENT, 0, 0);
    DestroyTabWindows(lpTab);
}

BOOL ActivateFirstTime(HWND hwndDlg, ABDLGEXTRA* lpExtra, LONG nTab, TABEXTRA* lpTab,
                       LONG fKeepDefault) {
    const HCURSOR hcurOld = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    char* lpszLabel = LoadNeededText(kLabelText);
    if (!lpszLabel) return SetCursor(hcurOld), FALSE;
    const bool fMade = CreateTabWindows(hwndDlg, lpTab, lpszLabel);
    UTLFreeString(lpszLabel);
    if (fMade) {
        lpExtra->nCurTab = nTab;
        DlgFilterRetrieveFilter(lpTab);
        lpTab->ulFlags |= kTabHasWindows;
        DlgTabsRepositionTabControls(hwndDlg, 0);
        // The rows come with the refill pass; only without a timer are they read at once.
        if (SetTimer(hwndDlg, kRefillTimer, kRefillDelay, nullptr)) {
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

TABEXTRA* ContextTab(void* lpvContext) {
    return lpvContext ? static_cast<TABADVISECONTEXT*>(lpvContext)->lpTab : nullptr;
}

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

LONG OnBookType(void* lpvContext) {
    const TABEXTRA* lpTab = ContextTab(lpvContext);
    return lpTab ? lpTab->access.lType : eABCont_IsOtherProvider;
}

// A batch left marks while no timer could be started: refill now.
void OnWaitingRefills(void* lpvContext) {
    const TABEXTRA* lpTab = ContextTab(lpvContext);
    if (!lpTab || lpTab->ulFlags & kTabIgnoreAdvises) return;
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(lpTab->hwndDlg);
    if (lpExtra && !(lpExtra->ulFlags & kExtraRefillWaiting))
        DlgTabsHandleWaitingVLBRefills(lpTab->hwndDlg);
}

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
    DlgVLBoxUpdateRowReference(lpTab, &table.row);
    ABRowId rowId;
    if (ABMapiExtractRowIDFromRow(&table.row, &rowId))
        DlgGroupUpdateRowReference(lpTab, &rowId, &table.row);
}

// ---- Layout ---------------------------------------------------------------------------------

RECT RectInDialog(HWND hwndDlg, HWND hwnd) {
    RECT rc;
    GetWindowRect(hwnd, &rc);
    MapWindowPoints(nullptr, hwndDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// The rectangle of the indicator beside the tab's label, in dialog coordinates.
RECT IndicatorRect(TABEXTRA* lpTab, LONG nTab) {
    HWND hwndDlg = lpTab->hwndDlg, hwndTabs = TabControl(hwndDlg);
    const RECT rcLabel = RectInDialog(hwndDlg, lpTab->hwndLabel);
    const RECT rcTabs = RectInDialog(hwndDlg, hwndTabs);
    const RECT rcNC = RectInDialog(hwndDlg, lpTab->hwndNC);
    RECT rcItem;
    const int a = SendMessageA(hwndTabs, TCM_GETITEMRECT, nTab, reinterpret_cast<LPARAM>(&rcItem))
                      ? rcItem.bottom - rcItem.top + 1
                      : 1;
    const int cy = tabsResources.cyIndicator;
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
    r.cxIndicator = r.cyIndicator = 0;
    for (HBITMAP hbm : r.rghbm) {
        int cx = 0, cy = 0;
        UTLGetBitmapDimensions(hbm, &cx, &cy);
        if (cx > r.cxIndicator) r.cxIndicator = cx;
        if (cy > r.cyIndicator) r.cyIndicator = cy;
    }
    abTableSinkHandlers = {OnTableModified, OnExtended, OnBookType, OnWaitingRefills};
    return 1;
}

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

void DlgTabsConnectTabSheet(HWND hwndDlg) {
    HWND hwndTabs = TabControl(hwndDlg);
    if (!hwndTabs) return;
    const auto lpfnPrevious = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwndTabs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TabCtrlSubclassProc)));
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
    const LRESULT lResult = CallWindowProcA(lpfnPrevious, hwnd, uMsg, wParam, lParam);
    if (uMsg == WM_PAINT) {
        HWND hwndDlg = GetParent(hwnd);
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
    lpExtra->ulFlags |= kExtraFillingTabs;
    if (lpABRootContainer)
        ABMapiEnumABContainers(lpABRootContainer, AddABDlgTab, sizeof(TABADVISECONTEXT), hwndDlg,
                               nullptr, nullptr);
    lpExtra->ulFlags &= ~kExtraFillingTabs;
    const LONG cTabs = DlgTabsQueryTabCount(hwndDlg);
    LONG nTab = QueryDefaultABPref(hwndDlg);
    if (nTab == -1)
        nTab =
            cTabs >= 2 && DlgTabsQueryTabABContType(hwndDlg, 0) == eABCont_IsBXSABProvider ? 1 : 0;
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
    SBinary* lpEntryId = ABMapiDuplicateSBinary(lpsbinEntryId);
    ABIDENT* lpIdent = ABMapiBuildABIDENT(lType, lpszName, lpsbinProviderId);
    char* lpszKey = ABMapiConvertSBinaryToString(lpsbinProviderId);
    TABEXTRA* lpTab = CreateTabExtra();
    if (!lpEntryId || !lpIdent || !lpszKey || !lpTab) {
        ErrTightMemoryError(TME_ALLOCATION);
        objects.Release();
        for (void* lpv : {static_cast<void*>(lpEntryId), static_cast<void*>(lpIdent),
                          static_cast<void*>(lpszKey)})
            FreeIfAny(lpv);
        if (lpTab) FreeTabExtra(lpTab);
        return 1;
    }
    lpTab->hwndDlg = hwndDlg;
    lpTab->lpIdent = lpIdent;
    lpTab->lpszKey = lpszKey;
    lpTab->access = {lType, 0, lpContainer, lpContentsTable, lpEntryId, ulContainerFlags};
    lpTab->lpAdvise = lpContext;
    *lpContext = {lpTab, lpAdviseSink, lpThreadSink, ulConnection};
    lpTab->ulFlags |= kTabCanSort;
    if (DlgRfqIsRFQName(lpszName)) lpTab->ulFlags |= kTabIsRfq;
    if (DlgTabsIsSharedABName(lpszName)) lpTab->ulFlags |= kTabIsShared;
    UTL_ASSERT(!(lpTab->ulFlags & kTabIsRfq) || !(lpTab->ulFlags & kTabIsShared));

    auto drop = [lpTab] {
        ReleaseTabObjects(lpTab);
        FreeTabExtra(lpTab);
        return 1;
    };
    bool fShown = true;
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
    MarkABAsCurrent(lpExtra, lType, lpszName, lpsbinProviderId);
    if (!fShown) return drop();

    HWND hwndTabs = TabControl(hwndDlg);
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
    if (nPos <= lpExtra->nCurTab) ++lpExtra->nCurTab;
    if (lpTab->ulFlags & kTabIsRfq) lpExtra->ulFlags |= kExtraRfqTab;
    return 1;
}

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

BOOL DlgTabsActivateTab(HWND hwndDlg, LONG nTab, LONG fKeepDefault) {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsActivateTab);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    UTL_CHECK(lpExtra, FALSE);
    if (nTab == lpExtra->nCurTab && nTab >= 0) {
        DlgMainFocusToCurrentVLB(hwndDlg);
        return TRUE;
    }
    HWND hwndTabs = TabControl(hwndDlg);
    TABEXTRA* lpTab = ItemRecord(hwndTabs, nTab);
    if (!lpTab) {
        UTL_ASSERT(ItemCount(hwndTabs) == 0);
        return FALSE;
    }
    SendMessageA(hwndTabs, TCM_SETCURSEL, nTab, 0);
    const bool fDestroying = lpExtra->ulFlags & kExtraClosing;
    if (TABEXTRA* lpCurrent = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        lpCurrent && lpCurrent->ulFlags & kTabHasWindows) {
        if (!fDestroying) ShowTabWindows(lpCurrent, FALSE);
        DlgColActivateColMenu(lpCurrent, 0);
    }
    lpExtra->nCurTab = -1;
    if (fDestroying || lpTab->ulFlags & kTabClosing) {
        lpExtra->nCurTab = nTab;
        return TRUE;
    }
    if (!(lpTab->ulFlags & kTabHasWindows))
        return ActivateFirstTime(hwndDlg, lpExtra, nTab, lpTab, fKeepDefault);
    ShowTabWindows(lpTab, TRUE);
    lpExtra->nCurTab = nTab;
    if (lpTab->ulFlags & kTabLayoutStale) DlgTabsRepositionTabControls(hwndDlg, 0);
    DlgMainFocusToCurrentVLB(hwndDlg);
    DlgColActivateColMenu(lpTab, 1);
    if (!fKeepDefault) SaveDefaultABPref(lpTab);
    return TRUE;
}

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

BOOL DlgTabsRefillCurrentTab(HWND hwndDlg, TABEXTRA* lpTab) {
    if (!lpTab) lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    UTL_CHECK(lpTab && lpTab->ulFlags & kTabHasWindows, FALSE);
    const HCURSOR hcurOld = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    const bool fColumns = DlgColRefillCurrentTabColumns(hwndDlg, lpTab) != 0;
    const bool fNameSearch = DlgNCRefillCurrentTabColumns(hwndDlg, lpTab) != 0;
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
    lpTab->ulFlags |= kTabClosing;
    if (!fDestroying) SendMessageA(hwndDlg, WM_SETREDRAW, FALSE, 0);
    const LONG nNeighbour = nTab == 0 ? 1 : nTab - 1;
    if (nNeighbour < ItemCount(hwndTabs)) {
        DlgTabsActivateTab(hwndDlg, nNeighbour, fDestroying);
        if (nTab == 0) --lpExtra->nCurTab;
    }
    if (lpTab->ulFlags & kTabHasWindows) {
        // The last tab's column menu leaves the dialog's menu before it goes.
        DlgColActivateColMenu(lpTab, 0);
        if (!fDestroying) SetABShowPref(0, nullptr, nullptr, lpTab->hkeyPrefs);
        DlgGroupTabClosing(lpTab);
        DestroyTabWindows(lpTab);
    }
    SetTabExtra(hwndDlg, nTab, nullptr, 1);
    SendMessageA(hwndTabs, TCM_DELETEITEM, nTab, 0);
    if (ItemCount(hwndTabs) == 0) lpExtra->nCurTab = -1;
    if (!fDestroying) {
        SendMessageA(hwndDlg, WM_SETREDRAW, TRUE, 0);
        if (ItemCount(hwndTabs) == 0 && lpExtra->ulFlags & kExtraAddressListShown)
            DlgMainRepositionDancingCtls(hwndDlg);
        RedrawWindow(hwndDlg, nullptr, nullptr, kFullRedraw | RDW_INVALIDATE);
    }
    if (fWasRfq) lpExtra->ulFlags &= ~kExtraRfqTab;
}

void DlgTabsFreeTabInfo(HWND hwndDlg) {
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    UTL_CHECK(lpExtra && lpExtra->ulFlags & kExtraClosing);
    const LONG cTabs = DlgTabsQueryTabCount(hwndDlg);
    for (LONG i = 0; i < cTabs; ++i) {
        // A tab whose first activation failed left none current.
        if (lpExtra->nCurTab < 0) lpExtra->nCurTab = 0;
        DlgTabsCloseCurrentTab(hwndDlg);
    }
}

void DlgTabsOpenRFQ(HWND, LONG) {}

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
    HKEY hkeyBook = hkey ? hkey : PreOpenABKey(hkeyPreRoot, lpszName, lpszKey, 0);
    if (hkeyBook) PreSetYesNoValue(hkeyBook, lpszValue, fShown);
    if (hkeyBook && !hkey) PreCloseKey(hkeyBook);
    UTLFreeString(lpszValue);
}

LONG MarkABAsCurrent(ABDLGEXTRA* lpExtra, LONG lType, const char* lpszName,
                     const SBinary* lpsbinProviderId) {
    UTL_CHECK(lpExtra && lpszName, 0);
    if (IsABCurrent(lpExtra, lType, lpszName, lpsbinProviderId)) return 1;
    const size_t cchName = std::strlen(lpszName) + 1;
    const ULONG cb = lpsbinProviderId ? lpsbinProviderId->cb : 0;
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
        ABCURBOOK* lpNext = lpBook->lpNext;
        UTLMemFree(lpBook);
        lpBook = lpNext;
    }
    lpExtra->lpBooks = nullptr;
}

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
    if (nTab < 0 || !(hit.flags & (TCHT_ONITEMICON | TCHT_ONITEMLABEL))) return nullptr;
    return ItemRecord(hwndTabs, nTab);
}

BOOL DlgTabsQueryABName(const TABEXTRA* lpTab, char* lpszBuffer, UINT cbBuffer) {
    UTL_CHECK(lpszBuffer && cbBuffer, FALSE);
    std::memset(lpszBuffer, 0, cbBuffer);
    UTL_CHECK(lpTab && lpTab->lpIdent, FALSE);
    std::snprintf(lpszBuffer, cbBuffer, "%s", lpTab->lpIdent->lpszDisplayName);
    return TRUE;
}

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
    if (lpTab->ulFlags & kTabHasWindows) {
        const TABLE_NOTIFICATION& table = lpNotification->info.tab;
        switch (table.ulTableEvent) {
        case TABLE_ERROR:
        case TABLE_SETCOL_DONE:
            break;
        case TABLE_ROW_ADDED:
            OnRowAdded(lpTab, table);
            break;
        case TABLE_ROW_DELETED:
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
        default:
            UTL_ASSERT(false);
            lpTab->ulFlags |= kTabRefillNeeded;
        }
    }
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
        lpTab->ulFlags |= kTabResetNeeded;
    }
    DlgMainControlsNeedValidating(lpTab->hwndDlg, lpExtra);
    StartRefillTimer(lpTab, lpExtra);
}

void DlgTabsForceTableAdviseSink(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpAdvise);
    NOTIFICATION notification = {};
    notification.ulEventType = fnevTableModified;
    notification.info.tab.ulTableEvent = TABLE_CHANGED;
    DlgTabsIMAPITableAdviseSink(lpTab->lpAdvise, &notification);
}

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
    if (lpExtra->ulFlags & kExtraRefillWaiting) {
        lpExtra->ulFlags &= ~kExtraRefillWaiting;
        KillTimer(hwndDlg, kRefillTimer);
    }
    HWND hwndTabs = TabControl(hwndDlg);
    for (LONG i = 0; i < ItemCount(hwndTabs); ++i) {
        TABEXTRA* lpTab = ItemRecord(hwndTabs, i);
        if (!lpTab || lpTab->ulFlags & kTabIgnoreAdvises) continue;
        if (lpTab->ulFlags & kTabResetNeeded) {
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
    MapWindowPoints(hwndTabs, hwndDlg, reinterpret_cast<POINT*>(&rcItem), 2);
    GetClientRect(hwndTabs, &rcClient);
    MapWindowPoints(hwndTabs, hwndDlg, reinterpret_cast<POINT*>(&rcClient), 2);
    const int l = rcClient.left, b = rcClient.bottom, w = rcClient.right - rcClient.left;
    const int yItemBottom = rcItem.bottom;

    char szLabel[kLabelMeasured + 1] = "";
    GetWindowTextA(lpTab->hwndLabel, szLabel, sizeof szLabel);
    SIZE size = {};
    UTLStringDisplaySize(UTLQueryWindowFont(hwndDlg), szLabel, &size);
    const int cyLabel = size.cy > tabsResources.cyIndicator ? size.cy : tabsResources.cyIndicator;
    MoveWindow(lpTab->hwndLabel, l + 5, yItemBottom + 5, size.cx, cyLabel, TRUE);

    const int dx = DlgMainShowTypeBmps(hwndDlg) ? DlgVLBoxQueryTypeBmpWidth() : 0;
    const int yNC = yItemBottom + 5 + cyLabel + 2;
    int cyNC = size.cy + size.cy / 2 + 4;
    if (yNC + cyNC > b) cyNC = b - yNC > 0 ? b - yNC : 0;
    MoveWindow(lpTab->hwndNC, l + 5 + dx, yNC, w - 10 - dx, cyNC, TRUE);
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
        const int i = lpTab->ulFlags & kTabFilterEnabled ? 0 : 2;
        UTLDrawBitmap(hdc, tabsResources.rghbm[i], rc.left, rc.top, SRCCOPY, nullptr);
        const HGDIOBJ hOld = SelectObject(hdc, hbr);
        UTLDrawBitmap(hdc, tabsResources.rghbm[i + 1], rc.left, rc.top, kRopMask, nullptr);
        SelectObject(hdc, hOld);
    } else {
        FillRect(hdc, &rc, hbr);
    }
    ReleaseDC(hwndDlg, hdc);
}

BOOL DlgTabsHandleFilterBMPClick(HWND hwndDlg, POINT pt, LONG fRightButton) {
    LONG nTab = -1;
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, &nTab);
    if (!lpTab) return FALSE;
    UTL_CHECK(lpTab->ulFlags & kTabHasWindows, FALSE);
    if (!DlgFilterIsFilterActive(lpTab)) return FALSE;
    const RECT rcLabel = RectInDialog(hwndDlg, lpTab->hwndLabel);
    const int x = rcLabel.right + 4;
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
        TrackPopupMenu(hPopup, TPM_RIGHTBUTTON, ptCursor.x, ptCursor.y, 0, hwndDlg, nullptr);
    }
    DestroyMenu(hMenu);
    return TRUE;
}
