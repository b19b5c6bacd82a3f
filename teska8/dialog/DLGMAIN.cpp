// The address-book dialog: the request, the module start, the dialog procedures, the message
// loop and the dismissal.
#include "DLGMAIN.h"

#include <mapiutil.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "ABINTL.h"
#include "ABSTATE.h"
#include "DLGCLIP.h"
#include "DLGCMD.h"
#include "DLGCOL.h"
#include "DLGCOL2.h"
#include "DLGCTL3D.h"
#include "DLGDIAL.h"
#include "DLGFUNCS.h"
#include "DLGGROUP.h"
#include "DLGHELP.h"
#include "DLGMAIL.h"
#include "DLGNC.h"
#include "DLGPOPUP.h"
#include "DLGPOS.h"
#include "DLGREPLY.h"
#include "DLGRFQ.h"
#include "DLGSBAR.h"
#include "DLGSTAT.h"
#include "DLGTABS.h"
#include "DLGVALID.h"
#include "DLGVLBOX.h"
#include "ERRMAN.h"
#include "MPIUTIL.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"
#include "VLBMAIN.h"

namespace {

// Runs one address-book request from start to end. ABInvokeAddressBook checks and repairs the
// caller's record; RunRequest then creates the dialog, pumps messages until hwndDlg becomes null
// and answers lResult. An ABDLGEXTRA on RunRequest's stack holds the dialog's state and hangs on
// the window through DWLP_USER, where the procedures, the layout and the validation find its flags
// and measures. DismissABDlg builds the reply and writes the result before it destroys the window.
// DlgMainInitialize must have succeeded first, since it registers the window class and loads the
// cursors and accelerators.
constexpr ULONG kMsgNotInitialized = 0x4700;
constexpr ULONG kMsgNoRequest = 18177;
constexpr ULONG kMsgVersionQuestion = 18178;
constexpr ULONG kMsgQuestionCaption = 19043;
constexpr ULONG kMsgHighFlags = 18179;
constexpr ULONG kMsgDefaultTarget = 18180;
constexpr ULONG kMsgAddressListNeedsButton = 18181;
constexpr ULONG kMsgButtonNeedsMultiSel = 18182;
constexpr ULONG kMsgBadDialRecord = 18183;
constexpr ULONG kMsgBadMailRecord = 18184;
constexpr ULONG kMsgOkAdded = 18185;
constexpr ULONG kMsgBothLayouts = 18186;
constexpr ULONG kMsgDialKept = 18187;
constexpr ULONG kMsgMailKept = 18188;
constexpr ULONG kMsgExpandDropped = 18189;
constexpr ULONG kMsgVersionAccepted = 18190;
constexpr ULONG kMsgOneDefaultMissing = 18503;
constexpr ULONG kMsgDefaultsMissing = 18504;
constexpr UINT kCloseLabel = 16932;
constexpr UINT kSysMenuCloseHint = 18453;
constexpr UINT kDebugConfigureCommand = 4134;
// The lowest eighteen bits; the first entry of kRepairs drops whatever lies above them.
constexpr ULONG kKnownFlags = 0x3FFFF;
constexpr int kSysMenuTextMax = 80;
// Holds no RDW_INVALIDATE, so used alone it paints just what is already invalid. Calls that must
// repaint everything add that flag.
constexpr DWORD kFullRedraw = RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE;

// The bottom row and the address-list column, as each request's copies start.
constexpr CTLINFO kButtonTable[] = {
    {IDOK, 0, 0, 0, 0},
    {IDCANCEL, 0, 0, 0, 0},
    {IDC_DIAL_PBUTTON, 0, 0, 0, 0},
    {IDC_MAIL_PBUTTON, 0, 0, 0, 0},
    {IDC_ADD_PBUTTON, 0, 0, 0, 0},
    {IDC_REMOVE_PBUTTON, 0, 0, 0, 0},
    {IDC_INFORMATION_PBUTTON, 0, 0, 0, 0},
    {IDC_ADDRESS_LIST_PBUTTON, 0, 0, 0, 0},
    {IDC_CLOSE_LIST_PBUTTON, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0},
};
// The order of the rows matters to DlgMainRepositionDancingCtls, which places the controls in one
// walk. The BC row yields the list's width and the CC or select-address row its top, so these must
// stand before IDC_GROUP_LBOX. The row with id -1 ends each walk, and a row with id 0 is passed
// over.
constexpr CTLINFO kDancingTable[] = {
    {IDC_TO_PBUTTON, 0, 1, 0, 0},
    {IDC_BC_PBUTTON, 0, 1, 0, 0},
    {IDC_CC_PBUTTON, 0, 1, 0, 0},
    {IDC_GROUP_SELADDR_PBUTTON, 1, 0, 0, 0},
    {IDC_GROUP_LBOX, 1, 1, 0, 0},
    {IDC_SAVEGROUP_PBUTTON, 1, 1, 0, 0},
    {-1, 0, 0, 0, 0},
};

// The interface version question: asked once per process, its answer kept for the process.
bool versionAccepted = true;
bool versionAsked = false;

// What the module loaded at its start.
struct DLGMAINRESOURCES {
    HACCEL hAccel;
    HICON hIconMain;
    HICON hIconSmall;
    HCURSOR hcurArrow;
    HCURSOR hcurWait;
    // Entry i is the cursor resource numbered kFirstCursor + i.
    HCURSOR rghcur[kCursorCount];
    // Lets DlgMainDeinitialize leave the class alone when it was not registered.
    bool fClassRegistered;
};
// Goes back to all nulls after a failed start and after the stop, so DlgMainGetCursor then answers
// null.
DLGMAINRESOURCES mainResources;

// ---- Module start and stop ------------------------------------------------------------------

struct MODULESTEP {
    // A zero answer ends the start-up at this module.
    LONG (*lpfnStart)();
    void (*lpfnStop)();
};

LONG StartPopup() {
    return DlgPopupInitPopupHandler();
}

LONG StartVlb() {
    return VLBInitialize();
}

// Modules start in this order, and the count of those started is all that is needed to undo a
// failed start. Each row must therefore pair a start with its own stop.
constexpr MODULESTEP kModules[] = {
    {DlgClipInitialize, DlgClipDeinitialize},
    {DlgColInitialize, DlgColDeinitialize},
    {DlgDialInitialize, DlgDialDeinitialize},
    {DlgGroupInitialize, DlgGroupDeinitialize},
    {DlgMailInitialize, DlgMailDeinitialize},
    {DlgNCInitialize, DlgNCDeinitialize},
    {StartPopup, DlgPopupDeinitPopupHandler},
    {DlgRfqInitialize, DlgRfqDeinitialize},
    {DlgSBarInitialize, DlgSBarDeinitialize},
    {DlgStatInitialize, DlgStatDeinitialize},
    {DlgTabsInitialize, DlgTabsDeinitialize},
    {DlgVLBoxInitialize, DlgVLBoxDeinitialize},
    {StartVlb, VLBDeinitialized},
};

// Runs in starting order, first module first. If kModules[3] fails to start, cStarted is 3 and
// entries 0 to 2 are stopped; the failed module's own stop is not called.
void StopModules(size_t cStarted) {
    for (size_t i = 0; i < cStarted; ++i) kModules[i].lpfnStop();
}

// Goes on loading after a failure and answers whether everything came. LoadIconA and LoadCursorA
// hand out shared handles and the system frees the accelerators itself, which is why the stop
// merely forgets them.
bool LoadModuleResources() {
    DLGMAINRESOURCES& r = mainResources;
    r.hAccel = LoadAcceleratorsA(hinstLanguage, MAKEINTRESOURCEA(kMainAccelerators));
    r.hIconMain = LoadIconA(hinstLanguage, "teska8_ICON_MAIN");
    r.hIconSmall = LoadIconA(hinstLanguage, "teska8_ICON_SMALL");
    // A null module asks for the system's own cursors, unlike the module cursors below, which come
    // from the language library.
    r.hcurArrow = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    r.hcurWait = LoadCursorA(nullptr, MAKEINTRESOURCEA(32514));
    bool fAll = r.hAccel && r.hIconMain && r.hIconSmall && r.hcurArrow && r.hcurWait;
    for (int i = 0; i < kCursorCount; ++i) {
        r.rghcur[i] = LoadCursorA(hinstLanguage, MAKEINTRESOURCEA(kFirstCursor + i));
        fAll = fAll && r.rghcur[i];
    }
    return fAll;
}

bool RegisterMainClass() {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    // The class belongs to hinstAB, but RunRequest creates the dialog with hinstLanguage.
    // CS_GLOBALCLASS makes the class visible across the modules of the process; a local class
    // would not be found for that template.
    wc.style = CS_GLOBALCLASS | CS_SAVEBITS;
    wc.lpfnWndProc = MainWndProc;
    // A class that works through DefDlgProcA has to reserve these bytes: the dialog manager keeps
    // its own data there, and DWLP_USER and DWLP_MSGRESULT lie in them.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = hinstAB;
    wc.hIcon = mainResources.hIconMain;
    wc.hIconSm = mainResources.hIconSmall;
    wc.hCursor = mainResources.hcurArrow;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCEA(kMainMenu);
    wc.lpszClassName = kMainDialogClass;
    mainResources.fClassRegistered = RegisterClassExA(&wc) != 0;
    return mainResources.fClassRegistered;
}

// ---- Request checks -------------------------------------------------------------------------

// A repair of the request flags, each with its warning, in the order they are checked.
struct FLAGREPAIR {
    bool (*lpfnNeeded)(ULONG ulFlags);
    ULONG (*lpfnRepair)(ULONG ulFlags);
    ULONG ulMessage;
};

// Each repair sees the flags as the earlier ones left them, so the order counts. With both start
// flags set, the third entry clears both and the fourth no longer applies. ABDLG_OPEN_LISTS
// without ABDLG_MULTISEL gains the latter before the last entry looks, so ABDLG_EXPAND_GROUPS
// survives there if ABDLG_FULL_REPLY is set too.
constexpr FLAGREPAIR kRepairs[] = {
    {[](ULONG f) { return (f & ~kKnownFlags) != 0; }, [](ULONG f) { return f & kKnownFlags; },
     kMsgHighFlags},
    {[](ULONG f) { return !(f & (ABDLG_CANCEL | ABDLG_OK)); }, [](ULONG f) { return f | ABDLG_OK; },
     kMsgOkAdded},
    {[](ULONG f) {
         return (f & (ABDLG_START_LIST | ABDLG_START_ADDRESSLIST)) ==
                (ABDLG_START_LIST | ABDLG_START_ADDRESSLIST);
     },
     [](ULONG f) { return f & ~(ABDLG_START_LIST | ABDLG_START_ADDRESSLIST); }, kMsgBothLayouts},
    {[](ULONG f) { return (f & ABDLG_START_ADDRESSLIST) && !(f & ABDLG_OPEN_LISTS); },
     [](ULONG f) { return f & ~ABDLG_START_ADDRESSLIST; }, kMsgAddressListNeedsButton},
    {[](ULONG f) { return (f & ABDLG_OPEN_LISTS) && !(f & ABDLG_MULTISEL); },
     [](ULONG f) { return f | ABDLG_MULTISEL; }, kMsgButtonNeedsMultiSel},
    {[](ULONG f) {
         // Expanding needs both flags, so the masked value is compared with the whole pair; a
         // plain test for nonzero would accept either one alone.
         return (f & ABDLG_EXPAND_GROUPS) &&
                (f & (ABDLG_MULTISEL | ABDLG_FULL_REPLY)) != (ABDLG_MULTISEL | ABDLG_FULL_REPLY);
     },
     [](ULONG f) { return f & ~ABDLG_EXPAND_GROUPS; }, kMsgExpandDropped},
};

// Used for the dial and the mail record alike. A null label or function makes ABInvokeAddressBook
// refuse the request instead of repairing it.
bool CallbackRecordIsWhole(const ABDLGCALLBACK* lpRecord) {
    return lpRecord->lpszButtonText && lpRecord->lpfnCallback;
}

// Removes a button from the copied bottom row; its place stays, with id 0.
void RemoveButton(CTLINFO* lpButtons, int id) {
    // Id 0 is not the -1 that ends the table, so later walks go past the gap. Keeping the places
    // also keeps OK at index 0 and Cancel at index 1, which GetFirstBottomBtnIndex counts on.
    for (CTLINFO* lpCtl = lpButtons; lpCtl->nId != -1; ++lpCtl)
        if (lpCtl->nId == id) lpCtl->nId = 0;
}

// Works on the request's own copy of the table, so the constant one stays complete for the next
// request. SetUpButtons hides the matching controls later, once the window exists.
void TrimBottomButtons(ABDLGEXTRA* lpExtra) {
    const ABDLGREQUEST* lpRequest = lpExtra->lpRequest;
    const ULONG ulFlags = lpRequest->ulFlags;
    CTLINFO* lpButtons = lpExtra->lpButtons;
    // The open and close buttons stay or go as a pair. kExtraHasListButtons remembers which, for
    // OnInitDialog and the layout.
    if (!(ulFlags & (ABDLG_START_ADDRESSLIST | ABDLG_CLOSE_LISTS | ABDLG_OPEN_LISTS))) {
        RemoveButton(lpButtons, IDC_ADDRESS_LIST_PBUTTON);
        RemoveButton(lpButtons, IDC_CLOSE_LIST_PBUTTON);
        lpExtra->ulFlags &= ~kExtraHasListButtons;
    } else {
        lpExtra->ulFlags |= kExtraHasListButtons;
    }
    const bool fOk = (ulFlags & ABDLG_OK) != 0, fCancel = (ulFlags & ABDLG_CANCEL) != 0;
    if (!fOk && !fCancel) UTLAssertFail(__FILE__, __LINE__);
    // When one of the two is asked for, the other is removed; when both are, neither is.
    if (fOk != fCancel) RemoveButton(lpButtons, fOk ? IDCANCEL : IDOK);
    if (ulFlags & ABDLG_NO_DIAL) RemoveButton(lpButtons, IDC_DIAL_PBUTTON);
    // A missing lpMail removes the mail button, while the dial button stays without an lpDial
    // unless ABDLG_NO_DIAL is set.
    if ((ulFlags & ABDLG_NO_MAIL) || !lpRequest->lpMail) RemoveButton(lpButtons, IDC_MAIL_PBUTTON);
}

// The copy is released by EndRequest. Null means the allocation failed, in which case RunRequest
// creates no dialog.
CTLINFO* CopyTable(const CTLINFO* lpTable, size_t cEntries) {
    auto* lpCopy =
        static_cast<CTLINFO*>(UTLMemAlloc(static_cast<ULONG>(cEntries * sizeof(CTLINFO)), 0));
    if (lpCopy) std::memcpy(lpCopy, lpTable, cEntries * sizeof(CTLINFO));
    return lpCopy;
}

// The request's end, whatever became of it.
void EndRequest(ABDLGEXTRA* lpExtra) {
    // Also reached when a table could not be copied or no dialog came up, hence the null tests on
    // the blocks below.
    DlgGroupDisconnectFromABDlg(lpExtra);
    for (void* lpBlock : {static_cast<void*>(lpExtra->lpButtons),
                          static_cast<void*>(lpExtra->lpDancing), lpExtra->lpReserved})
        if (lpBlock) UTLMemFree(lpBlock);
    lpExtra->lpButtons = lpExtra->lpDancing = nullptr;
    lpExtra->lpReserved = nullptr;
    DlgTabsFreeCurrentBooks(lpExtra);
    SetCursor(mainResources.hcurArrow);
}

void ShowDialog(ABDLGEXTRA* lpExtra) {
    ShowWindow(lpExtra->hwndDlg, lpExtra->nShowCmd);
    RedrawWindow(lpExtra->hwndDlg, nullptr, nullptr, kFullRedraw | RDW_INVALIDATE);
    if (lpIntl && lpIntl->lpImm) lpIntl->SetInitialIMEState(lpExtra->hwndDlg);
}

// A dialog the loop left on WM_QUIT still exists: it is taken down here, so that nothing of it
// reaches the record once the call has returned.
void DestroyAbandonedDialog(ABDLGEXTRA* lpExtra) {
    const HWND hwndDlg = lpExtra->hwndDlg;
    if (!hwndDlg || !IsWindow(hwndDlg)) return;
    // The same order as in DismissABDlg: the closing flag first, then the list and the tabs, then
    // hwndDlg cleared before DestroyWindow. No reply is built and lResult is not written here;
    // RunRequest had started it at -1.
    lpExtra->ulFlags |= kExtraClosing;
    DlgGroupResetListbox(lpExtra);
    DlgTabsFreeTabInfo(hwndDlg);
    lpExtra->hwndDlg = nullptr;
    DestroyWindow(hwndDlg);
}

// The window keeps a pointer to extra, which lives in this stack frame, so the function must not
// return while the dialog exists; DestroyAbandonedDialog sees to that after the loop. The result
// starts at -1, and that is what a failed allocation or a dialog that did not open reports.
LONG RunRequest(ABDLGREQUEST* lpRequest) {
    ABDLGEXTRA extra = {};
    extra.nShowCmd = SW_SHOWNORMAL;
    extra.nColMenuPos = -1;
    extra.nPrevTarget = AB_TARGET_TO;
    extra.nCurTarget = AB_TARGET_TO;
    extra.lpRequest = lpRequest;
    lpRequest->lResult = -1;

    extra.lpButtons = CopyTable(kButtonTable, std::size(kButtonTable));
    extra.lpDancing = CopyTable(kDancingTable, std::size(kDancingTable));
    if (extra.lpButtons && extra.lpDancing) {
        TrimBottomButtons(&extra);
        // Noted before the dialog takes the focus, so that DlgMainReactivateModalParent can give
        // it back. The flag limits this to windows of this process.
        extra.hwndFocus = GetFocus();
        if (UTLIsWndInCurrentProcess(extra.hwndFocus)) extra.ulFlags |= kExtraFocusInProcess;
        const HWND hwndDlg = CreateDialogParamA(
            hinstLanguage, MAKEINTRESOURCEA(kMainDialogTemplate), lpRequest->hwndParent,
            MainDlgProc, reinterpret_cast<LPARAM>(&extra));
        // WM_INITDIALOG runs inside the creation call and may already have destroyed the window,
        // so the handle is tested as well as compared with null.
        if (hwndDlg && IsWindow(hwndDlg)) {
            if (DlgColSaveDefaultColMenuInfo(&extra))
                if (TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
                    lpTab && lpTab->ulFlags & kTabHasWindows)
                    DlgColActivateColMenu(lpTab, 1);
            DlgGroupApplyDefaults(&extra);
            // A request can be made while another dialog's loop is running. The outer state is put
            // back at the end, and the final error flush is left to the outermost request.
            const bool fOuterRunning = fDlgMainRunning;
            fDlgMainRunning = true;
            if (lpfnDlgMainCreated) lpfnDlgMainCreated(hwndDlg);
            if (lpRequest->lpDefaults) ApplyDefaultABSelections(&extra, lpRequest->lpDefaults);
            // The splash window stays up until the default selections are made. Its handle is
            // cleared in the caller's record, since it names no window afterwards.
            if (lpRequest->hwndSplash) {
                DestroyWindow(lpRequest->hwndSplash);
                lpRequest->hwndSplash = nullptr;
            }
            ShowDialog(&extra);
            DlgMainMessageLoop(&extra);
            DestroyAbandonedDialog(&extra);
            fDlgMainRunning = fOuterRunning;
            // An error of the dialog's end (a reply that could not be built) is shown before
            // the call returns, not at some later dialog's idle moment.
            if (!fOuterRunning) ErrFlushError(1, nullptr);
        }
    }
    EndRequest(&extra);
    return lpRequest->lResult;
}

// ---- The dialog's set-up ----------------------------------------------------------------------

void SetButtonText(HWND hwndDlg, int id, const char* lpszText) {
    if (lpszText) SetDlgItemTextA(hwndDlg, id, lpszText);
}

// Hiding alone is not enough: a hidden but enabled button can still be reached by its mnemonic
// key.
void HideAndDisable(HWND hwndDlg, int id) {
    UTLEnableAndShowWindow(GetDlgItem(hwndDlg, id), FALSE, FALSE);
}

// A null text in the record leaves the template's label in place. OK becomes the default button
// when it is present, and Cancel takes that role when it is not. Removed buttons still exist as
// controls of the template, which is why they are hidden here and not just left out of the layout.
void SetUpButtons(HWND hwndDlg, const ABDLGREQUEST* lpRequest) {
    const ULONG ulFlags = lpRequest->ulFlags;
    if (ulFlags & ABDLG_OK) {
        SetButtonText(hwndDlg, IDOK, lpRequest->lpszOKText);
        SetDefPButton(hwndDlg, IDOK);
    } else {
        HideAndDisable(hwndDlg, IDOK);
    }
    if (ulFlags & ABDLG_CANCEL) {
        SetButtonText(hwndDlg, IDCANCEL, lpRequest->lpszCancelText);
        if (!(ulFlags & ABDLG_OK)) SetDefPButton(hwndDlg, IDCANCEL);
    } else {
        HideAndDisable(hwndDlg, IDCANCEL);
    }
    if (lpRequest->lpszCaption) SetWindowTextA(hwndDlg, lpRequest->lpszCaption);
    if (!GetMenu(hwndDlg)) UTLAssertFail(__FILE__, __LINE__);
    if (ulFlags & ABDLG_NO_DIAL) {
        HideAndDisable(hwndDlg, IDC_DIAL_PBUTTON);
    } else if (lpRequest->lpDial) {
        if (!lpRequest->lpDial->lpszButtonText) UTLAssertFail(__FILE__, __LINE__);
        SetButtonText(hwndDlg, IDC_DIAL_PBUTTON, lpRequest->lpDial->lpszButtonText);
    }
    // Has to agree with the test in TrimBottomButtons; otherwise a button would be visible without
    // being placed, or placed without being visible.
    if (ulFlags & ABDLG_NO_MAIL || !lpRequest->lpMail)
        HideAndDisable(hwndDlg, IDC_MAIL_PBUTTON);
    else
        SetButtonText(hwndDlg, IDC_MAIL_PBUTTON, lpRequest->lpMail->lpszButtonText);
}

// The system menu's Close item gets the dialog's own key hint after its tab.
void SetSysMenuCloseHint(HWND hwndDlg) {
    // With FALSE this is the window's own copy of the system menu, so the change below does not
    // touch other windows.
    HMENU hSysMenu = GetSystemMenu(hwndDlg, FALSE);
    char szText[kSysMenuTextMax + 1] = "";
    if (!hSysMenu || !GetMenuStringA(hSysMenu, SC_CLOSE, szText, sizeof szText, MF_BYCOMMAND))
        return;
    // Menu text sets its key hint apart with a tab, or with \a when right-aligned. From
    // "Close\tAlt+F4" the text is cut to "Close\t" and the new hint is appended; an empty hint
    // cuts the tab as well and leaves "Close". A text without a separator is not changed.
    char* lpchSeparator = std::strpbrk(szText, "\t\a");
    if (!lpchSeparator) return;
    char* lpszHint = UTLLoadString(hinstLanguage, kSysMenuCloseHint);
    char szNew[kSysMenuTextMax + 512 + 2];
    if (*lpszHint) {
        lpchSeparator[1] = '\0';
        std::snprintf(szNew, sizeof szNew, "%s%s", szText, lpszHint);
    } else {
        *lpchSeparator = '\0';
        std::snprintf(szNew, sizeof szNew, "%s", szText);
    }
    UTLFreeString(lpszHint);
    ModifyMenuA(hSysMenu, SC_CLOSE, MF_BYCOMMAND | MF_STRING, SC_CLOSE, szNew);
}

// In screen coordinates. For a control that does not exist the call fails and the rectangle stays
// all zeros.
RECT WindowRectOf(HWND hwndDlg, int id) {
    RECT rc = {};
    GetWindowRect(GetDlgItem(hwndDlg, id), &rc);
    return rc;
}

// The bottom buttons form one row, so the first one still present serves as the measure of the
// row's top and height.
const CTLINFO* FirstPresentButton(const ABDLGEXTRA* lpExtra) {
    for (const CTLINFO* lpCtl = lpExtra->lpButtons; lpCtl->nId != -1; ++lpCtl)
        if (lpCtl->nId) return lpCtl;
    return nullptr;
}

// Takes the distances of the template's layout before any control is moved; OnABDlgSize then keeps
// them at every size. With the tab control ending at 300 and the dialog at 350, cyBottomMargin is
// 50. cxGroup is the width from the group list's left edge to the dialog's right, and dxBc and
// dxCc are offsets from that same left edge.
void MeasureTemplate(HWND hwndDlg, ABDLGEXTRA* lpExtra, RECT* lprcMin) {
    GetMinDlgWindowRect(lpExtra, lprcMin);
    const RECT rcTab = WindowRectOf(hwndDlg, IDC_AB_TABS);
    const RECT rcGroup = WindowRectOf(hwndDlg, IDC_GROUP_LBOX);
    const CTLINFO* lpFirst = FirstPresentButton(lpExtra);
    const RECT rcFirst = lpFirst ? WindowRectOf(hwndDlg, lpFirst->nId) : RECT{};
    lpExtra->cyBottomMargin = lprcMin->bottom - rcTab.bottom;
    lpExtra->cxRightMargin = lprcMin->right - rcTab.right;
    lpExtra->cyButtonGap = rcFirst.top - rcTab.bottom;
    lpExtra->cxGroup = lprcMin->right - rcGroup.left;
    lpExtra->dxBc = WindowRectOf(hwndDlg, IDC_BC_PBUTTON).left - rcGroup.left;
    lpExtra->dxCc = WindowRectOf(hwndDlg, IDC_CC_PBUTTON).left - rcGroup.left;
    InitDancingCtlsInfo(lpExtra);
    lpExtra->nCurTab = -1;
    // Lower limits for the tab control's edges. The right one is provisional:
    // InitBottomButtonsCtlsInfo replaces it with the width of the button row plus 10.
    lpExtra->yMinTabBottom = 100;
    lpExtra->xMinTabRight = 150;
}

// WM_INITDIALOG: the record into the dialog, the saved position, the layout.
void OnInitDialog(HWND hwndDlg, ABDLGEXTRA* lpExtra) {
    // Passed on without a usable record, so that OnABDlgInit asserts and destroys the window.
    if (!lpExtra || !lpExtra->lpRequest) return (void)OnABDlgInit(hwndDlg, lpExtra, 1);
    const ABDLGREQUEST* lpRequest = lpExtra->lpRequest;
    const bool fSavePosition = (lpRequest->ulFlags & ABDLG_SAVE_POSITION) != 0;
    ABDLGPOSINFO position = {};
    const bool fPosition = fSavePosition && DlgPosGetABDlgPosInfo(&position);
    // A saved nLayout of 0 makes OnABDlgInit close the address list. Another value, or no saved
    // position, makes it lay the dialog out at the template's minimum size.
    OnABDlgInit(hwndDlg, lpExtra, fPosition ? position.nLayout != 0 : 1);
    // OnABDlgInit answers 0 whether or not it succeeded, so success is read from the window and
    // from hwndDlg.
    if (!IsWindow(hwndDlg) || !lpExtra->hwndDlg) return;
    lpExtra->ulFlags |= kExtraValidate;
    DlgMainDialogDirty(hwndDlg);
    if (fPosition) {
        MoveWindow(hwndDlg, position.xLeft, position.yTop, position.cxWidth, position.cyHeight,
                   FALSE);
        // Both normal values leave the SW_SHOWNORMAL that RunRequest set. Another saved state,
        // such as maximized, is kept for ShowDialog to apply.
        if (position.nShow != SW_SHOW && position.nShow != SW_SHOWNORMAL)
            lpExtra->nShowCmd = position.nShow;
    }
    const ULONG ulFlags = lpRequest->ulFlags;
    const bool fShown = (lpExtra->ulFlags & kExtraAddressListShown) != 0;
    const bool fButtons = (lpExtra->ulFlags & kExtraHasListButtons) != 0;
    // Brings the list from the state OnABDlgInit left into the one requested. Opening takes
    // ABDLG_START_ADDRESSLIST, ABDLG_MULTISEL and the list buttons together. A list already shown
    // is closed for ABDLG_START_LIST, or when multiple selection or the buttons are missing;
    // otherwise it stays open.
    if (!fShown && (ulFlags & ABDLG_START_ADDRESSLIST) && (ulFlags & ABDLG_MULTISEL) && fButtons)
        DlgMainDanceDialog(hwndDlg, 1);
    else if (fShown && ((ulFlags & ABDLG_START_LIST) || !(ulFlags & ABDLG_MULTISEL) || !fButtons))
        DlgMainDanceDialog(hwndDlg, 0);
    // Comes after the list was opened or closed, because that changes the width to be centered.
    if (!fPosition) UTLCenterWindow(hwndDlg, 1);
    // Posted instead of sent, so that the Add command runs from the message queue and not inside
    // WM_INITDIALOG.
    if (ulFlags & ABDLG_NEW_ENTRY)
        PostMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(IDC_ADD_PBUTTON, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDC_ADD_PBUTTON)));
}

// Draws just the minimized dialog: background and icon. The test stands before BeginPaint, because
// that call would validate the region and leave the default painting nothing to do when 0 is
// answered.
LRESULT OnABDlgPaint(HWND hwndDlg) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra || !IsIconic(hwndDlg)) return 0;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwndDlg, &ps);
    FillRect(hdc, &ps.rcPaint, GetSysColorBrush(COLOR_BACKGROUND));
    DrawIcon(hdc, 2, 2, mainResources.hIconMain);
    EndPaint(hwndDlg, &ps);
    return 1;
}

void OnABDlgSysColorChange() {
    // CallEntry asserts on systems that do not bind the library, so the question comes first.
    if (DlgCtl3dNeeded()) DlgCtl3dColorChange();
    DlgColSysColorChange();
    DlgSBarSysColorChange();
    DlgStatSysColorChange();
    VLBSysColorChange();
}

// In these messages wParam is the control's id, and the module that owns the control gets the
// message unchanged. An owner-drawn control added to the template needs a case here, or it ends at
// the assertion.
LRESULT OnABDlgOwnerDrawMessage(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (wParam) {
    case IDC_BC_PBUTTON:
    case IDC_CC_PBUTTON:
    case IDC_GROUP_LBOX:
    case IDC_TO_PBUTTON:
        return DlgGroupHandleOwnerDrawMsg(hwndDlg, uMsg, wParam, lParam);
    case kColumnHeaderId:
        return DlgColHandleOwnerDrawMsg(hwndDlg, uMsg, wParam, lParam);
    case kVlbId:
        return DlgVLBoxHandleOwnerDrawMsg(hwndDlg, uMsg, wParam, lParam);
    }
    return UTLAssertFail(__FILE__, __LINE__), 0;
}

// A dialog procedure's answer: most go through the message result, these few directly.
INT_PTR DialogAnswer(HWND hwndDlg, UINT uMsg, LRESULT lResult) {
    // For these three Windows takes the result from the dialog procedure's return value and
    // ignores DWLP_MSGRESULT.
    switch (uMsg) {
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return lResult;
    }
    SetWindowLongPtrA(hwndDlg, DWLP_MSGRESULT, lResult);
    return TRUE;
}

// True means the message is used up and must not be dispatched. Accelerators are tried first,
// because IsDialogMessageA would consume keys such as Tab, Enter and Escape for its own
// navigation.
bool IsMessageLoopMessage(const MSG& msg, HWND hwndDlg) {
    const int nAccelerator =
        TranslateAcceleratorA(hwndDlg, mainResources.hAccel, const_cast<MSG*>(&msg));
    if (nAccelerator) return true;
    return IsDialogMessageA(hwndDlg, const_cast<MSG*>(&msg)) != 0;
}

} // namespace

// ---- Request --------------------------------------------------------------------------------

extern "C" LONG WINAPI ABInvokeAddressBook(ABDLGREQUEST* lpRequest) {
    DBG_FUNCTION(MOD_DLGMAIN, FN_ABInvokeAddressBook);
    if (!fABInitialized) {
        ErrRaiseError(ERR_PROGRAM, kMsgNotInitialized);
        // A refused request answers lResult as the caller left it, and -1 when there is no record
        // to read it from. RunRequest is the first to overwrite it, after the checks have passed.
        return lpRequest ? lpRequest->lResult : -1;
    }
    if (!lpRequest) return ErrRaiseError(ERR_PROGRAM, kMsgNoRequest), -1;
    if (!DlgMainIsABAPIVsnValid(lpRequest->ulVersion)) return lpRequest->lResult;
    if (!DlgMainValidateDlgFlags(&lpRequest->ulFlags)) return lpRequest->lResult;
    // When a record comes together with the flag that forbids it, the record wins and the flag is
    // dropped. From here on ABDLG_NO_DIAL means that lpDial is null; the mail pair below is
    // settled the same way.
    if ((lpRequest->ulFlags & ABDLG_NO_DIAL) && lpRequest->lpDial) {
        ErrRaiseError(ERR_WARNING, kMsgDialKept);
        lpRequest->ulFlags &= ~ABDLG_NO_DIAL;
    }
    if (lpRequest->lpDial && !CallbackRecordIsWhole(lpRequest->lpDial))
        return ErrRaiseError(ERR_PROGRAM, kMsgBadDialRecord), lpRequest->lResult;
    if ((lpRequest->ulFlags & ABDLG_NO_MAIL) && lpRequest->lpMail) {
        ErrRaiseError(ERR_WARNING, kMsgMailKept);
        lpRequest->ulFlags &= ~ABDLG_NO_MAIL;
    }
    if (lpRequest->lpMail && !CallbackRecordIsWhole(lpRequest->lpMail))
        return ErrRaiseError(ERR_PROGRAM, kMsgBadMailRecord), lpRequest->lResult;
    // The two constants are the ends of the permitted range. A value outside it is replaced by
    // AB_TARGET_TO, with a warning, and the request goes on.
    if (lpRequest->lDefaultTarget < AB_TARGET_BCC || lpRequest->lDefaultTarget > AB_TARGET_TO) {
        ErrRaiseError(ERR_WARNING, kMsgDefaultTarget);
        lpRequest->lDefaultTarget = AB_TARGET_TO;
    }
    return RunRequest(lpRequest);
}

LONG DlgMainIsABAPIVsnValid(ULONG ulVersion) {
    DBG_FUNCTION(MOD_DLGMAIN, FN_DlgMainIsABAPIVsnValid);
    // A matching version passes at first because versionAccepted starts as true. Once the question
    // has been asked, its answer stands for each later call, whatever version that call brings.
    if (ulVersion == AB_INTERFACE_VERSION || versionAsked) return versionAccepted;
    // Set before the question appears, so that a call arriving while the box is open does not ask
    // again.
    versionAsked = true;
    char szExpected[16], szGiven[16];
    std::snprintf(szExpected, sizeof szExpected, "%#08lx",
                  static_cast<unsigned long>(AB_INTERFACE_VERSION));
    std::snprintf(szGiven, sizeof szGiven, "%#08lx", static_cast<unsigned long>(ulVersion));
    // MB_DEFBUTTON2 puts the default on No, and an answer other than IDYES refuses the request.
    const int nAnswer =
        ErrRaiseQuestionParam(nullptr, kMsgVersionQuestion, kMsgQuestionCaption,
                              MB_YESNO | MB_DEFBUTTON2, szExpected, szGiven, nullptr);
    if (nAnswer != IDYES) {
        versionAccepted = false;
        return 0;
    }
    ErrRaiseError(ERR_NOTICE, kMsgVersionAccepted);
    return versionAccepted;
}

// The repaired value is written back to the caller's record, because the rest of the module reads
// the flags from there. A nonzero answer means the request can go on, possibly with changed flags.
LONG DlgMainValidateDlgFlags(ULONG* lpulFlags) {
    DBG_FUNCTION(MOD_DLGMAIN, FN_DlgMainValidateDlgFlags);
    if (!lpulFlags) return UTLAssertFail(__FILE__, __LINE__), 0;
    ULONG ulFlags = *lpulFlags;
    for (const FLAGREPAIR& repair : kRepairs) {
        if (!repair.lpfnNeeded(ulFlags)) continue;
        ErrRaiseError(ERR_WARNING, repair.ulMessage);
        ulFlags = repair.lpfnRepair(ulFlags);
    }
    *lpulFlags = ulFlags;
    // Neither of the two reply kinds can be preferred, so this pair is refused, not repaired. The
    // other repairs have been stored by then.
    if ((ulFlags & (ABDLG_EMAIL_REPLY | ABDLG_FULL_REPLY)) ==
        (ABDLG_EMAIL_REPLY | ABDLG_FULL_REPLY))
        return UTLAssertFail(__FILE__, __LINE__), 0;
    return 1;
}

void ApplyDefaultABSelections(ABDLGEXTRA* lpExtra, const NCCREPLY* lpDefaults) {
    DBG_FUNCTION(MOD_DLGMAIN, FN_ApplyDefaultABSelections);
    if (!lpExtra || !lpDefaults) return (void)UTLAssertFail(__FILE__, __LINE__);
    // Selecting an item may activate its book's tab, so the tab in front is remembered and brought
    // back at the end.
    const LONG nTab = lpExtra->nCurTab;
    LONG cMissing = 0;
    // Only as many items as the record states are read.
    for (ULONG i = 0; i < lpDefaults->cItems; ++i) {
        // lKind tells what lpItems points to: ABFULLITEM records when it is nonzero, ABEMAILITEM
        // records when it is 0. The index steps by the size of that type.
        const LONG fFound =
            lpDefaults->lKind
                ? SelectFullItem(lpExtra, &static_cast<const ABFULLITEM*>(lpDefaults->lpItems)[i])
                : SelectEMailItem(lpExtra,
                                  &static_cast<const ABEMAILITEM*>(lpDefaults->lpItems)[i]);
        if (!fFound) ++cMissing;
    }
    if (lpExtra->nCurTab != nTab) DlgTabsActivateTab(lpExtra->hwndDlg, nTab, 1);
    if (cMissing == 0) return;
    char szCount[16];
    std::snprintf(szCount, sizeof szCount, "%ld", static_cast<long>(cMissing));
    ErrRaiseErrorParam(ERR_NOTICE, cMissing == 1 ? kMsgOneDefaultMissing : kMsgDefaultsMissing,
                       szCount, 0);
}

// The item is read as an ABIDENT to find its tab, so ABEMAILITEM must begin with the fields of
// one. Answers 0 when no tab fits or the item is not tracked, and the caller counts it as missing.
LONG SelectEMailItem(ABDLGEXTRA* lpExtra, const ABEMAILITEM* lpItem) {
    if (!DlgTabsActivateABIDENT(lpExtra->hwndDlg, reinterpret_cast<const ABIDENT*>(lpItem)))
        return 0;
    return TrackEMailItemInAL(lpExtra, lpItem);
}

LONG SelectFullItem(ABDLGEXTRA* lpExtra, const ABFULLITEM* lpItem) {
    // Depends on ABFULLITEM beginning like an ABIDENT, in the same way as SelectEMailItem.
    if (!DlgTabsActivateABIDENT(lpExtra->hwndDlg, reinterpret_cast<const ABIDENT*>(lpItem)))
        return 0;
    return TrackFullItemInAL(lpExtra, lpItem);
}

namespace {

bool HasText(const char* lpsz) {
    return lpsz && *lpsz;
}

// A row of string properties in one MAPI block; the caller frees it with MAPIFreeBuffer.
SRow* BuildStringRow(const ULONG* rgulTags, const char* const* rglpszValues, ULONG cValues) {
    // lpProps is the base block and the SRow is chained to it by MAPIAllocateMore, so one
    // MAPIFreeBuffer on lpProps frees both.
    SPropValue* lpProps = nullptr;
    if (MAPIAllocateBuffer(cValues * sizeof(SPropValue), reinterpret_cast<void**>(&lpProps)) !=
        S_OK)
        return nullptr;
    SRow* lpRow = nullptr;
    if (MAPIAllocateMore(sizeof(SRow), lpProps, reinterpret_cast<void**>(&lpRow)) != S_OK) {
        MAPIFreeBuffer(lpProps);
        return nullptr;
    }
    for (ULONG i = 0; i < cValues; ++i) {
        lpProps[i].ulPropTag = rgulTags[i];
        lpProps[i].dwAlignPad = 0;
        // The pointer is stored, not the text: the strings must live as long as the row is in use.
        lpProps[i].Value.lpszA = const_cast<char*>(rglpszValues[i]);
    }
    lpRow->ulAdrEntryPad = 0;
    lpRow->cValues = cValues;
    lpRow->lpProps = lpProps;
    return lpRow;
}

// Takes over the row and frees it whether or not it was tracked. A null row means BuildStringRow
// ran out of memory, so callers can pass its answer on unchecked.
LONG TrackRow(ABDLGEXTRA* lpExtra, LONG lTarget, SRow* lpRow) {
    if (!lpRow) return ErrTightMemoryError(TME_ALLOCATION), 0;
    const LONG fTracked =
        DlgGroupTrackUnknownRow(GetDlgItem(lpExtra->hwndDlg, IDC_GROUP_LBOX), lTarget, lpRow);
    MAPIFreeBuffer(lpRow->lpProps);
    return fTracked;
}

} // namespace

// Builds a row with a display name, an email address and, if given, an address type. Whichever of
// name and address is missing is filled from the other: a name "Sales" alone yields "Sales" for
// both properties. Null and empty strings count alike as missing, and an item lacking both
// asserts.
LONG TrackEMailItemInAL(ABDLGEXTRA* lpExtra, const ABEMAILITEM* lpItem) {
    // Tracked items go into the address list, so with the list closed the item counts as not
    // found.
    if (!(lpExtra->ulFlags & kExtraAddressListShown)) return 0;
    const bool fName = HasText(lpItem->lpszDisplayName),
               fAddress = HasText(lpItem->lpszEmailAddress);
    if (!fName && !fAddress) return UTLAssertFail(__FILE__, __LINE__), 0;
    ULONG rgulTags[4];
    const char* rglpszValues[4];
    ULONG c = 0;
    rgulTags[c] = PR_DISPLAY_NAME_A;
    rglpszValues[c++] = fName ? lpItem->lpszDisplayName : lpItem->lpszEmailAddress;
    // The address is added either here or in the last step, not in both, so at most three of the
    // four slots are filled.
    if (fAddress) rgulTags[c] = PR_EMAIL_ADDRESS_A, rglpszValues[c++] = lpItem->lpszEmailAddress;
    if (HasText(lpItem->lpszAddressType))
        rgulTags[c] = PR_ADDRTYPE_A, rglpszValues[c++] = lpItem->lpszAddressType;
    if (!fAddress) rgulTags[c] = PR_EMAIL_ADDRESS_A, rglpszValues[c++] = lpItem->lpszDisplayName;
    return TrackRow(lpExtra, lpItem->lTargetType, BuildStringRow(rgulTags, rglpszValues, c));
}

LONG TrackFullItemInAL(ABDLGEXTRA* lpExtra, const ABFULLITEM* lpItem) {
    if (!(lpExtra->ulFlags & kExtraAddressListShown) || !lpItem->lpRow) return 0;
    const SRow* lpRow = lpItem->lpRow;
    const HWND hwndGroup = GetDlgItem(lpExtra->hwndDlg, IDC_GROUP_LBOX);
    // A row with a display name and nothing else gets that name as its email address too. A row
    // with more properties is handed over as it came, and stays the caller's to free.
    if (lpRow->cValues != 1 || lpRow->lpProps[0].ulPropTag != PR_DISPLAY_NAME_A)
        return DlgGroupTrackUnknownRow(hwndGroup, lpItem->lTargetType, lpRow);
    const ULONG rgulTags[] = {PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A};
    const char* rglpszValues[] = {lpRow->lpProps[0].Value.lpszA, lpRow->lpProps[0].Value.lpszA};
    return TrackRow(lpExtra, lpItem->lTargetType, BuildStringRow(rgulTags, rglpszValues, 2));
}

// ---- Module ---------------------------------------------------------------------------------

LONG DlgMainInitialize() {
    DBG_FUNCTION(MOD_DLGMAIN, FN_DlgMainInitialize);
    size_t cStarted = 0;
    while (cStarted < std::size(kModules) && kModules[cStarted].lpfnStart()) ++cStarted;
    bool fStarted = cStarted == std::size(kModules);
    // Has to come before RegisterMainClass, which puts the loaded icons and the arrow cursor into
    // the class.
    if (fStarted && !LoadModuleResources()) {
        ErrTightMemoryError(TME_TEXT);
        fStarted = false;
    } else if (fStarted && !RegisterMainClass()) {
        ErrTightMemoryError(TME_NO_START);
        fStarted = false;
    }
    if (fStarted) return 1;
    // DlgMainDeinitialize would stop every module in the table, including those that did not
    // start, so the undo is done here with the count.
    StopModules(cStarted);
    mainResources = {};
    return 0;
}

void DlgMainDeinitialize() {
    DBG_FUNCTION(MOD_DLGMAIN, FN_DlgMainDeinitialize);
    // UnregisterClassA fails while a window of the class still exists, so the dialogs must be gone
    // by now.
    if (mainResources.fClassRegistered) UnregisterClassA(kMainDialogClass, hinstAB);
    StopModules(std::size(kModules));
    mainResources = {};
}

// An index outside the table answers null instead of reading past it.
HCURSOR DlgMainGetCursor(int iCursor) {
    return iCursor >= 0 && iCursor < kCursorCount ? mainResources.rghcur[iCursor] : nullptr;
}

// Answers null before OnABDlgInit has stored the record, and also for a window that no longer
// exists. Callers use the second case to learn whether a command has ended the dialog.
ABDLGEXTRA* DlgMainGetExtra(HWND hwndDlg) {
    if (!hwndDlg) return UTLAssertFail(__FILE__, __LINE__), nullptr;
    return reinterpret_cast<ABDLGEXTRA*>(GetWindowLongPtrA(hwndDlg, DWLP_USER));
}

// A window is meant to get its record once; a slot already in use asserts before it is
// overwritten.
void DlgMainSetExtra(HWND hwndDlg, ABDLGEXTRA* lpExtra) {
    if (GetWindowLongPtrA(hwndDlg, DWLP_USER)) UTLAssertFail(__FILE__, __LINE__);
    SetWindowLongPtrA(hwndDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(lpExtra));
}

// ---- Dialog procedures --------------------------------------------------------------------------

INT_PTR CALLBACK MainDlgProc(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // lParam is the record RunRequest gave to CreateDialogParamA. FALSE keeps the dialog manager
    // from moving the focus that OnABDlgInit has already placed.
    if (uMsg == WM_INITDIALOG) {
        OnInitDialog(hwndDlg, reinterpret_cast<ABDLGEXTRA*>(lParam));
        return FALSE;
    }
    ABDLGEXTRA* lpExtra = reinterpret_cast<ABDLGEXTRA*>(GetWindowLongPtrA(hwndDlg, DWLP_USER));
    // WM_SETFONT and others arrive before WM_INITDIALOG, when there is no record yet.
    if (!lpExtra) return FALSE;
    const bool fSavePosition = (lpExtra->lpRequest->ulFlags & ABDLG_SAVE_POSITION) != 0;
    switch (uMsg) {
    case WM_MOVE:
        if (fSavePosition) DlgPosSaveABDlgPosInfo(hwndDlg);
        return FALSE;
    case WM_SIZE:
        // During MoveDialog the layout is skipped: DlgMainDanceDialog still has the old state at
        // that point and calls OnABDlgSize itself afterwards.
        if (!(lpExtra->ulFlags & kExtraMoving))
            OnABDlgSize(hwndDlg, static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam), 0);
        if (fSavePosition) DlgPosSaveABDlgPosInfo(hwndDlg);
        return FALSE;
    case WM_PAINT:
        return OnABDlgPaint(hwndDlg);
    case WM_SYSCOLORCHANGE:
        OnABDlgSysColorChange();
        return FALSE;
    case WM_GETMINMAXINFO:
        return FALSE;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
        return DialogAnswer(hwndDlg, uMsg, OnABDlgOwnerDrawMessage(hwndDlg, uMsg, wParam, lParam));
    case WM_VKEYTOITEM:
        return DlgVLBoxHandleVKeyToItem(reinterpret_cast<HWND>(lParam), wParam);
    case WM_CHARTOITEM:
        return DlgVLBoxHandleCharToItem(reinterpret_cast<HWND>(lParam), wParam);
    case WM_NOTIFY: {
        const LRESULT lResult = DlgCmdHandleNotification(hwndDlg, static_cast<int>(wParam),
                                                         reinterpret_cast<NMHDR*>(lParam));
        // Just marks the controls. The validation waits for DoNullEvent, so a burst of
        // notifications and commands costs one pass.
        DlgMainControlsNeedValidating(hwndDlg, nullptr);
        return DialogAnswer(hwndDlg, uMsg, lResult);
    }
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam), uCode = HIWORD(wParam);
        // A null lParam means a menu or an accelerator, and the high word is then 0 or 1
        // respectively. Otherwise lParam is the control's window and the high word its
        // notification code.
        if (!lParam) {
            if (uCode > 1) UTLAssertFail(__FILE__, __LINE__);
            DlgCmdHandleMenuCommand(hwndDlg, id, uCode == 1);
        } else {
            DlgCmdHandleControlCommand(hwndDlg, reinterpret_cast<HWND>(lParam), id, uCode);
        }
        // The command may have ended the dialog.
        if (DlgMainGetExtra(hwndDlg)) DlgMainControlsNeedValidating(hwndDlg, nullptr);
        return TRUE;
    }
    case WM_SYSCOMMAND: {
        const LONG fClosed = DlgCmdHandleSysCommand(hwndDlg, wParam, lParam);
        if (DlgMainGetExtra(hwndDlg)) DlgMainControlsNeedValidating(hwndDlg, nullptr);
        // A handled command answers TRUE with a result of 0, which keeps DefDlgProcA from acting
        // on it as well; FALSE lets the system carry it out.
        return fClosed ? DialogAnswer(hwndDlg, uMsg, 0) : FALSE;
    }
    case WM_TIMER:
        if (wParam == 8004 && (lpExtra->ulFlags & kExtraRefillWaiting))
            DlgTabsHandleWaitingVLBRefills(hwndDlg);
        return FALSE;
    case WM_INITMENU:
        // Menu states are brought up to date just before the menu opens, so they need not wait for
        // an idle moment.
        DlgColValidateColumnMenu(hwndDlg, DlgTabsGetCurrentTabExtra(hwndDlg, nullptr), 0);
        DlgValidValidateMenu(lpExtra, reinterpret_cast<HMENU>(wParam));
        return FALSE;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        // LOWORD and HIWORD are unsigned; the cast keeps points left of or above the client area
        // negative, 0xFFFF becoming -1.
        DlgTabsHandleFilterBMPClick(
            hwndDlg, {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))},
            uMsg == WM_RBUTTONUP);
        return FALSE;
    }
    // The list's messages are recognized as one range of numbers, so a new one must lie between
    // these two constants to be passed on.
    if (uMsg >= VLB_DELETESTRING && uMsg <= VLBN_UNLOCKITEM)
        return DialogAnswer(hwndDlg, uMsg, DlgVLBoxHandleVLBMsg(hwndDlg, uMsg, wParam, lParam));
    return FALSE;
}

// The class's window procedure, which sees messages before MainDlgProc does; DefDlgProcA calls
// that one in turn. It deals with the life of hFont and the answer to WM_GETFONT, and passes the
// rest on.
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    ABDLGEXTRA* lpExtra = reinterpret_cast<ABDLGEXTRA*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    if (uMsg == WM_DESTROY && lpExtra && lpExtra->hFont) {
        // The stock font was not created here and is not deleted; the other font was made by
        // CreateFontIndirectA and belongs to the record.
        if (lpExtra->hFont != GetStockObject(SYSTEM_FONT)) DeleteObject(lpExtra->hFont);
        lpExtra->hFont = nullptr;
    }
    if (uMsg == WM_GETFONT && lpExtra && lpIntl && lpIntl->fDBCS && lpIntl->fEditFont) {
        // The font is made at the first request and answered from the record after that.
        if (lpExtra->hFont) return reinterpret_cast<LRESULT>(lpExtra->hFont);
        const auto hfont = reinterpret_cast<HFONT>(DefDlgProcA(hwnd, uMsg, wParam, lParam));
        LOGFONTA lf = {};
        if (!GetObjectA(hfont, sizeof lf, &lf)) return reinterpret_cast<LRESULT>(hfont);
        // An ANSI font grows by a fifth before it changes its character set: a height of -10
        // becomes -12.
        if (lf.lfCharSet == ANSI_CHARSET) lf.lfHeight = lf.lfHeight * 12 / 10;
        lf.lfCharSet = lpIntl->bCharSet;
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", lpIntl->szFaceName);
        HFONT hfontNew = CreateFontIndirectA(&lf);
        // If the font cannot be created, the stock font is stored in its place, so the creation is
        // not tried again at the next WM_GETFONT.
        lpExtra->hFont = hfontNew ? hfontNew : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
        return reinterpret_cast<LRESULT>(lpExtra->hFont);
    }
    return DefDlgProcA(hwnd, uMsg, wParam, lParam);
}

// The order of the steps counts. hwndDlg and DWLP_USER are set before helpers look the record up
// by window; the button texts are set before the row is measured; the template is measured before
// the first layout moves anything. A nonzero fUseMinimumSize keeps the list open at the smallest
// size, while 0 closes it.
LONG OnABDlgInit(HWND hwndDlg, ABDLGEXTRA* lpExtra, LONG fUseMinimumSize) {
    DBG_FUNCTION(MOD_DLGMAIN, FN_OnABDlgInit);
    if (!lpExtra || !lpExtra->lpRequest) {
        UTLAssertFail(__FILE__, __LINE__);
        DestroyWindow(hwndDlg);
        return 0;
    }
    const ABDLGREQUEST* lpRequest = lpExtra->lpRequest;
    if (!dbgState.sw.fDebug) DeleteDebugMenu(GetMenu(hwndDlg));
    if (lpRequest->hwndParent) {
        // A dialog with a parent gets no minimize box. The SetWindowPos with SWP_FRAMECHANGED is
        // what makes the changed style show in the frame.
        SetWindowLongA(hwndDlg, GWL_STYLE, GetWindowLongA(hwndDlg, GWL_STYLE) & ~WS_MINIMIZEBOX);
        SetWindowPos(hwndDlg, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    char* lpszHintName = UTLLoadString(hinstLanguage, kFindHintValueName);
    if (!*lpszHintName) ErrTightMemoryError(TME_TEXT);
    if (PreQueryYesNoValue_Default(hkeyPreRoot, lpszHintName, 1) == 1)
        lpExtra->ulFlags |= kExtraFindHint;
    UTLFreeString(lpszHintName);

    // Called for its assertion that OK or Cancel is still in the table.
    GetFirstBottomBtnIndex(lpExtra);
    lpExtra->hwndDlg = hwndDlg;
    DlgMainSetExtra(hwndDlg, lpExtra);
    DlgTabsConnectTabSheet(hwndDlg);
    SendDlgItemMessageA(hwndDlg, IDC_AB_TABS, WM_SETFONT,
                        reinterpret_cast<WPARAM>(UTLQueryWindowFont(hwndDlg)), FALSE);
    SetUpButtons(hwndDlg, lpRequest);
    // hwndDlg is cleared before the window goes, so that OnInitDialog and RunRequest both take
    // this as a dialog that did not open.
    if (!DlgGroupConnectToABDlg(lpExtra)) {
        lpExtra->hwndDlg = nullptr;
        DestroyWindow(hwndDlg);
        return 0;
    }
    SetSysMenuCloseHint(hwndDlg);
    // The template is measured and laid out with the list open, so the state starts as shown, with
    // the close button visible. DlgMainDanceDialog starts from this state when it closes the list.
    lpExtra->ulFlags |= kExtraAddressListShown;
    ShowWindow(GetDlgItem(hwndDlg, IDC_ADDRESS_LIST_PBUTTON), SW_HIDE);
    ShowWindow(GetDlgItem(hwndDlg, IDC_CLOSE_LIST_PBUTTON), SW_SHOWNA);
    // Zeros make the first OnABDlgSize differ in width, so it is not treated as a change of height
    // alone.
    lpExtra->cxLast = lpExtra->cyLast = 0;

    RECT rcMin;
    MeasureTemplate(hwndDlg, lpExtra, &rcMin);
    DlgTabsPopulateTabs(hwndDlg);
    if ((lpExtra->ulFlags & kExtraHasPab) && !(lpExtra->ulFlags & kExtraHasRfq))
        DlgTabsOpenRFQ(hwndDlg, 0);
    const CTLINFO* lpFirst = FirstPresentButton(lpExtra);
    const RECT rcFirst = lpFirst ? WindowRectOf(hwndDlg, lpFirst->nId) : RECT{};
    // Gets the row's height as the template had it, so that the bottom margin can be corrected by
    // the difference.
    InitBottomButtonsCtlsInfo(lpExtra, rcFirst.bottom - rcFirst.top);
    if (fUseMinimumSize)
        OnABDlgSize(hwndDlg, SIZE_RESTORED, rcMin.right - rcMin.left, rcMin.bottom - rcMin.top,
                    !(lpExtra->ulFlags & kExtraAddressListShown));
    else
        DlgMainDanceDialog(hwndDlg, 0);
    if (!ValidateABDlgExtra(lpExtra)) UTLAssertFail(__FILE__, __LINE__);
    DlgMainFocusToCurrentVLB(hwndDlg);
    return 0;
}

// ---- Loop and end -----------------------------------------------------------------------------

void DlgMainMessageLoop(ABDLGEXTRA* lpExtra) {
    DBG_FUNCTION(MOD_DLGMAIN, FN_DlgMainMessageLoop);
    if (!lpExtra) return (void)UTLAssertFail(__FILE__, __LINE__);
    // Nested calls are told apart by depth. The outermost loop waits for messages until the dialog
    // ends and looks after the parent; an inner one works the queue off and returns as soon as it
    // is empty.
    const bool fOutermost = lpExtra->nLoopDepth++ == 0;
    const HWND hwndParent = lpExtra->lpRequest->hwndParent;
    if (fOutermost && hwndParent) {
        // EnableWindow answers nonzero when the window was disabled already. The flag keeps that
        // fact, and such a parent is not enabled at the end.
        if (EnableWindow(hwndParent, FALSE))
            lpExtra->ulFlags |= kExtraParentDisabled;
        else
            lpExtra->ulFlags &= ~kExtraParentDisabled;
    }
    // DismissABDlg clears hwndDlg, which ends the loop; no extra message is needed for it.
    while (lpExtra->hwndDlg) {
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // An empty queue is the idle moment at which the deferred validation and the waiting
            // errors get their turn.
            DoNullEvent(lpExtra->hwndDlg);
            if (!fOutermost) break;
            WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT) {
            // Put back into the queue, so that the loop that called this one sees the quit message
            // too.
            PostMessageA(msg.hwnd, WM_QUIT, msg.wParam, msg.lParam);
            break;
        }
        if (!IsMessageLoopMessage(msg, lpExtra->hwndDlg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // DismissABDlg has reactivated the parent before it gets here; this covers a loop left on
    // WM_QUIT.
    if (fOutermost && !(lpExtra->ulFlags & kExtraClosing)) DlgMainReactivateModalParent(lpExtra);
    --lpExtra->nLoopDepth;
}

// Without a window or its record nothing is done, and waiting errors stay waiting for a later
// flush.
void DoNullEvent(HWND hwndDlg) {
    ABDLGEXTRA* lpExtra = hwndDlg ? DlgMainGetExtra(hwndDlg) : nullptr;
    if (!lpExtra) return;
    if (lpExtra->ulFlags & kExtraValidate) {
        DlgValidValidateControls(lpExtra);
        lpExtra->ulFlags &= ~kExtraValidate;
    }
    ErrFlushError(1, hwndDlg);
}

// The parent is enabled before the focus is set, because the focus cannot go to a disabled window.
// A parent that was disabled before the dialog came stays so.
void DlgMainReactivateModalParent(ABDLGEXTRA* lpExtra) {
    const HWND hwndParent = lpExtra->lpRequest->hwndParent;
    if (hwndParent && !(lpExtra->ulFlags & kExtraParentDisabled)) EnableWindow(hwndParent, TRUE);
    if (lpExtra->ulFlags & kExtraFocusInProcess) SetFocus(lpExtra->hwndFocus);
}

// Ends the dialog with IDCANCEL or another result. A second call for the same window finds no
// record and returns. lpExtra itself stays valid throughout, since it belongs to RunRequest.
void DismissABDlg(HWND hwndDlg, LONG lResult) {
    DBG_FUNCTION(MOD_DLGMAIN, FN_DismissABDlg);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    ABDLGREQUEST* lpRequest = lpExtra->lpRequest;
    SetCursor(mainResources.hcurWait);
    lpExtra->ulFlags |= kExtraClosing;
    if (lpRequest->ulFlags & ABDLG_SAVE_POSITION) DlgPosFlushABDlgPosInfo();
    // Has to precede the hiding: with the parent still disabled, Windows would activate some other
    // window, perhaps of another program.
    DlgMainReactivateModalParent(lpExtra);
    ShowWindow(hwndDlg, SW_HIDE);
    // Lets the windows that were covered paint before the reply is built.
    RedrawWindow(GetDesktopWindow(), nullptr, nullptr, kFullRedraw);
    if (lResult == IDCANCEL) {
        if (lpRequest->ulFlags & ABDLG_REFERENCE_ON_CANCEL) DlgRfqReferenceSelections(lpExtra);
    } else if (!DlgReplyBuildABDlgReply(lpExtra)) {
        // A reply that could not be built is no OK: the caller sees the failure result.
        lResult = -1;
    }
    // The list and the tabs are emptied after the reply was built and the selections referenced,
    // since both of those work from the same record.
    DlgGroupResetListbox(lpExtra);
    DlgTabsFreeTabInfo(hwndDlg);
    // Cleared before DestroyWindow: this ends the message loop, and DestroyAbandonedDialog then
    // finds nothing left to take down.
    lpExtra->hwndDlg = nullptr;
    lpRequest->lResult = lResult;
    DestroyWindow(hwndDlg);
}

// Either argument is enough, and a given lpExtra saves the lookup. A window without a record is
// passed over silently.
void DlgMainControlsNeedValidating(HWND hwndDlg, ABDLGEXTRA* lpExtra) {
    if (!lpExtra && !hwndDlg) return (void)UTLAssertFail(__FILE__, __LINE__);
    if (!lpExtra) lpExtra = DlgMainGetExtra(hwndDlg);
    if (lpExtra) lpExtra->ulFlags |= kExtraValidate;
}

// ulFocusBits may hold the group flag, the list flag or 0, which clears both; another bit asserts
// and changes nothing. The menu is validated at once, the controls at the next idle moment.
void DlgMainSetLastFocus(ABDLGEXTRA* lpExtra, ULONG ulFocusBits) {
    if (!lpExtra || (ulFocusBits & ~(kExtraFocusGroup | kExtraFocusList)))
        return (void)UTLAssertFail(__FILE__, __LINE__);
    lpExtra->ulFlags = (lpExtra->ulFlags & ~(kExtraFocusGroup | kExtraFocusList)) | ulFocusBits;
    lpExtra->ulFlags |= kExtraValidate;
    DlgValidValidateMenu(lpExtra, GetMenu(lpExtra->hwndDlg));
}

// Sets kExtraDirty once and gives the Cancel button the kCloseLabel text; the flag makes later
// calls return early. InitBottomButtonsCtlsInfo measures Cancel for this label too, so the row
// need not be laid out again.
void DlgMainDialogDirty(HWND hwndDlg) {
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra || (lpExtra->ulFlags & kExtraDirty)) return;
    lpExtra->ulFlags |= kExtraDirty;
    if (!(lpExtra->lpRequest->ulFlags & ABDLG_CANCEL)) return;
    char* lpszLabel = UTLLoadString(hinstLanguage, kCloseLabel);
    if (*lpszLabel)
        SetDlgItemTextA(hwndDlg, IDCANCEL, lpszLabel);
    else
        ErrTightMemoryError(TME_TEXT);
    UTLFreeString(lpszLabel);
}

// DM_GETDEFID answers the id in the low word and DC_HASDEFID in the high one. The old button is
// set back to BS_PUSHBUTTON by hand, because DM_SETDEFID alone can leave two buttons drawn as the
// default.
void SetDefPButton(HWND hwndDlg, int id) {
    const LRESULT lDef = SendMessageA(hwndDlg, DM_GETDEFID, 0, 0);
    if (lDef) {
        if (HIWORD(lDef) != DC_HASDEFID)
            UTLAssertFail(__FILE__, __LINE__);
        else
            SendDlgItemMessageA(hwndDlg, LOWORD(lDef), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
    SendMessageA(hwndDlg, DM_SETDEFID, id, 0);
}

LONG DlgMainFindMenuItem(HMENU hMenu, UINT idCommand, HMENU* lphSubMenu, int* lpnPos,
                         int* lpnTopPos) {
    *lphSubMenu = nullptr;
    *lpnPos = -1;
    if (lpnTopPos) *lpnTopPos = -1;
    const int cTop = GetMenuItemCount(hMenu);
    for (int iTop = 0; iTop < cTop; ++iTop) {
        HMENU hSub = GetSubMenu(hMenu, iTop);
        // A search by command also looks into nested submenus, and -1 means absent. A hit
        // therefore does not prove that the command is one of hSub's own items, which the loop
        // below checks.
        if (!hSub || GetMenuState(hSub, idCommand, MF_BYCOMMAND) == static_cast<UINT>(-1)) continue;
        const int cItems = GetMenuItemCount(hSub);
        for (int i = 0; i < cItems; ++i) {
            if (GetMenuItemID(hSub, i) != idCommand) continue;
            *lphSubMenu = hSub;
            *lpnPos = i;
            // lpnPos counts within the submenu, lpnTopPos within the menu bar. On a failed search
            // both stay at -1.
            if (lpnTopPos) *lpnTopPos = iTop;
            return 1;
        }
        // The command lies deeper than this submenu's own items.
        return UTLAssertFail(__FILE__, __LINE__), 0;
    }
    return 0;
}

// Takes away the whole top-level popup that holds the debug command, not just the item. It goes by
// position because that popup is found by its place in the bar.
void DeleteDebugMenu(HMENU hMenu) {
    HMENU hSub;
    int nPos, nTopPos;
    if (hMenu && DlgMainFindMenuItem(hMenu, kDebugConfigureCommand, &hSub, &nPos, &nTopPos))
        DeleteMenu(hMenu, nTopPos, MF_BYPOSITION);
}

// The choice falls on the current tab's list, then OK, then Cancel if enabled, and at last the tab
// control. WM_NEXTDLGCTL is used in place of SetFocus because it also keeps the default button's
// border in step.
void DlgMainFocusToCurrentVLB(HWND hwndDlg) {
    const TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    HWND hwndFocus = lpTab && lpTab->ulFlags & kTabHasWindows ? lpTab->hwndVLB : nullptr;
    for (int id : {IDOK, IDCANCEL}) {
        if (hwndFocus) break;
        HWND hwnd = GetDlgItem(hwndDlg, id);
        if (hwnd && IsWindowEnabled(hwnd)) {
            hwndFocus = hwnd;
            break;
        }
    }
    if (!hwndFocus) hwndFocus = GetDlgItem(hwndDlg, IDC_AB_TABS);
    SendMessageA(hwndDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwndFocus), TRUE);
}

namespace {

// Walks the linked list that starts at lpBooks and skips what the two filters exclude. A book
// counts as hidden when no tab carries its ident. A dialog without a record answers 0.
LONG CountBooks(HWND hwndDlg, LONG fPersonalOnly, bool fHiddenOnly) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    HWND hwndTabs = GetDlgItem(hwndDlg, IDC_AB_TABS);
    LONG c = 0;
    for (auto* lpBook = lpExtra ? static_cast<const ABCURBOOK*>(lpExtra->lpBooks) : nullptr; lpBook;
         lpBook = lpBook->lpNext) {
        if (fPersonalOnly && lpBook->ident.lType != eABCont_IsBXPABProvider) continue;
        if (fHiddenOnly && DlgTabsFindTabItemFromABIDENT(&lpBook->ident, hwndTabs) >= 0) continue;
        ++c;
    }
    return c;
}

} // namespace

LONG DlgMainCountCurrentABs(HWND hwndDlg, LONG fPersonalOnly) {
    return CountBooks(hwndDlg, fPersonalOnly, false);
}

LONG DlgMainCountCurrentHiddenABs(HWND hwndDlg, LONG fPersonalOnly) {
    return CountBooks(hwndDlg, fPersonalOnly, true);
}

LONG DlgMainShowTypeBmps(HWND hwndDlg) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    return lpExtra && (lpExtra->lpRequest->ulFlags & ABDLG_TYPE_BITMAPS) ? 1 : 0;
}

// Indexes 0 and 1 are the places of OK and Cancel, which RemoveButton keeps even when it takes the
// button out.
int GetFirstBottomBtnIndex(const ABDLGEXTRA* lpExtra) {
    if (lpExtra->lpButtons[0].nId) return 0;
    if (!lpExtra->lpButtons[1].nId) UTLAssertFail(__FILE__, __LINE__);
    return 1;
}

// Walks the members from dxBc to nButtons as if they were an array. They must stay adjacent LONGs
// in the record, and each must be above 0 once the layout is measured; a member added between them
// falls under the same rule.
LONG ValidateABDlgExtra(const ABDLGEXTRA* lpExtra) {
    for (const LONG* lpl = &lpExtra->dxBc; lpl <= &lpExtra->nButtons; ++lpl)
        if (*lpl <= 0) return 0;
    return 1;
}

// ---- Layout -----------------------------------------------------------------------------------

namespace {

HWND StatusBar(HWND hwndDlg) {
    return GetDlgItem(hwndDlg, kStatusBarId);
}

// A control's window rectangle in the dialog's client coordinates.
RECT ClientRectOf(HWND hwndDlg, HWND hwnd) {
    RECT rc = {};
    GetWindowRect(hwnd, &rc);
    MapWindowPoints(nullptr, hwndDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

void MoveDialog(HWND hwndDlg, ABDLGEXTRA* lpExtra, int x, int y, int cx, int cy) {
    // MoveWindow sends WM_SIZE before it returns. The flag is up for exactly that time and keeps
    // MainDlgProc from laying out in between.
    lpExtra->ulFlags |= kExtraMoving;
    MoveWindow(hwndDlg, x, y, cx, cy, TRUE);
    lpExtra->ulFlags &= ~kExtraMoving;
}

SIZE TextExtent(HDC hdc, HFONT hfont, const char* lpszText) {
    SIZE size = {};
    const HGDIOBJ hOld = SelectObject(hdc, hfont);
    GetTextExtentPoint32A(hdc, lpszText, static_cast<int>(std::strlen(lpszText)), &size);
    // The old font goes back before the device context is released, so the button's font is not
    // left selected in it.
    SelectObject(hdc, hOld);
    return size;
}

// The size a bottom button needs for its text (and, for Cancel, for its later label).
SIZE MeasureButton(HWND hwndDlg, HDC hdc, int id, LONG cxSmallest, const char* lpszCloseLabel) {
    const HWND hwndButton = GetDlgItem(hwndDlg, id);
    char szText[81] = "";
    if (!hwndButton || !GetWindowTextA(hwndButton, szText, sizeof szText))
        return UTLAssertFail(__FILE__, __LINE__), SIZE{cxSmallest, 0};
    SIZE size;
    if (hdc) {
        const auto hfont = reinterpret_cast<HFONT>(SendMessageA(hwndButton, WM_GETFONT, 0, 0));
        SIZE extent = TextExtent(hdc, hfont, szText);
        if (id == IDCANCEL && *lpszCloseLabel) {
            const SIZE close = TextExtent(hdc, hfont, lpszCloseLabel);
            if (close.cx > extent.cx) extent = close;
        }
        // Adds room around the text: 40 by 13 pixels make a button of 54 by 21. Without a device
        // context the button's present size is taken instead.
        size = {extent.cx + 14, extent.cy + 8};
    } else {
        RECT rc;
        GetClientRect(hwndButton, &rc);
        size = {rc.right, rc.bottom};
    }
    if (size.cx < cxSmallest) size.cx = cxSmallest;
    return size;
}

CTLINFO* FindCtl(CTLINFO* lpTable, int id) {
    for (CTLINFO* lpCtl = lpTable; lpCtl->nId != -1; ++lpCtl)
        if (lpCtl->nId == id) return lpCtl;
    return nullptr;
}

} // namespace

// The client area above the status bar. The bottom is held at the top in a very low window, so the
// height does not become negative.
void DlgMainGetDlgClientRect(HWND hwndDlg, RECT* lprc) {
    GetClientRect(hwndDlg, lprc);
    lprc->bottom -= DlgSBarGetHeight(StatusBar(hwndDlg));
    if (lprc->bottom < lprc->top) lprc->bottom = lprc->top;
}

// The window rectangle in screen coordinates; a nonzero fNoStatusBar takes the status bar's height
// off the bottom, with the same lower limit as for the client area.
void DlgMainGetDlgWindowRect(HWND hwndDlg, RECT* lprc, LONG fNoStatusBar) {
    GetWindowRect(hwndDlg, lprc);
    if (!fNoStatusBar) return;
    lprc->bottom -= DlgSBarGetHeight(StatusBar(hwndDlg));
    if (lprc->bottom < lprc->top) lprc->bottom = lprc->top;
}

void DlgMainEnableAndShowControl(HWND hwndDlg, int id, BOOL fEnable, BOOL fShow) {
    const HWND hwnd = GetDlgItem(hwndDlg, id);
    if (!hwnd) return (void)UTLAssertFail(__FILE__, __LINE__);
    UTLEnableAndShowWindow(hwnd, fEnable, fShow);
}

// Starts from the window without its status bar and widens it until the group list and the OK or
// Cancel button have 5 pixels beyond them. With the window's right edge at 400 and the list's at
// 398, the edge becomes 403.
void GetMinDlgWindowRect(ABDLGEXTRA* lpExtra, RECT* lprc) {
    const HWND hwndDlg = lpExtra->hwndDlg;
    DlgMainGetDlgWindowRect(hwndDlg, lprc, 1);
    const RECT rcGroup = WindowRectOf(hwndDlg, IDC_GROUP_LBOX);
    if (lprc->right < rcGroup.right + 5) lprc->right = rcGroup.right + 5;
    const ULONG ulFlags = lpExtra->lpRequest->ulFlags;
    if (!(ulFlags & (ABDLG_OK | ABDLG_CANCEL))) return (void)UTLAssertFail(__FILE__, __LINE__);
    const RECT rcReference = WindowRectOf(hwndDlg, ulFlags & ABDLG_OK ? IDOK : IDCANCEL);
    if (lprc->bottom < rcReference.bottom + 5) lprc->bottom = rcReference.bottom + 5;
}

void InitDancingCtlsInfo(ABDLGEXTRA* lpExtra) {
    for (CTLINFO* lpCtl = lpExtra->lpDancing; lpCtl->nId != -1; ++lpCtl) {
        if (!lpCtl->nId) continue;
        const HWND hwnd = GetDlgItem(lpExtra->hwndDlg, lpCtl->nId);
        if (!hwnd) {
            UTLAssertFail(__FILE__, __LINE__);
            continue;
        }
        RECT rc;
        GetWindowRect(hwnd, &rc);
        // The template's sizes are kept, because DlgMainRepositionDancingCtls moves most of these
        // controls with them.
        lpCtl->cy = rc.bottom - rc.top;
        lpCtl->cx = rc.right - rc.left;
    }
}

void InitBottomButtonsCtlsInfo(ABDLGEXTRA* lpExtra, LONG cyFirstButton) {
    const HWND hwndDlg = lpExtra->hwndDlg;
    HDC hdc = GetDC(hwndDlg);
    LONG cxSmallest = 0;
    char* lpszSample = UTLLoadString(hinstLanguage, 18798);
    char* lpszCloseLabel = UTLLoadString(hinstLanguage, kCloseLabel);
    if (!*lpszSample || !*lpszCloseLabel) ErrTightMemoryError(TME_TEXT);
    // The width of a sample text plus the usual 14 pixels is the least a button gets. If the text
    // or the device context is missing, the limit stays 0.
    if (hdc && *lpszSample)
        cxSmallest = TextExtent(hdc, UTLQueryWindowFont(hwndDlg), lpszSample).cx + 14;
    LONG cyLargest = 0;
    for (CTLINFO* lpCtl = lpExtra->lpButtons; lpCtl->nId != -1; ++lpCtl) {
        if (!lpCtl->nId) continue;
        const SIZE size = MeasureButton(hwndDlg, hdc, lpCtl->nId, cxSmallest, lpszCloseLabel);
        lpCtl->cx = size.cx;
        lpCtl->cy = size.cy;
        if (size.cy > cyLargest) cyLargest = size.cy;
    }
    UTLFreeString(lpszSample);
    UTLFreeString(lpszCloseLabel);
    if (hdc) ReleaseDC(hwndDlg, hdc);
    // The two list buttons share one place: both get the larger size. The row is summed
    // afterwards so that it is as wide as it is drawn.
    CTLINFO* lpOpen = FindCtl(lpExtra->lpButtons, IDC_ADDRESS_LIST_PBUTTON);
    CTLINFO* lpClose = FindCtl(lpExtra->lpButtons, IDC_CLOSE_LIST_PBUTTON);
    if ((lpExtra->ulFlags & kExtraHasListButtons) && lpOpen && lpClose) {
        // Both take the larger size, so that the one drawn over the other's place fills it
        // exactly.
        lpOpen->cx = lpClose->cx = lpOpen->cx > lpClose->cx ? lpOpen->cx : lpClose->cx;
        lpOpen->cy = lpClose->cy = lpOpen->cy > lpClose->cy ? lpOpen->cy : lpClose->cy;
    }
    lpExtra->cxButtons = 0;
    lpExtra->nButtons = 0;
    for (CTLINFO* lpCtl = lpExtra->lpButtons; lpCtl->nId != -1; ++lpCtl) {
        if (!lpCtl->nId) continue;
        // The whole row gets the height of its tallest button.
        lpCtl->cy = cyLargest;
        if (lpCtl->nId == IDC_CLOSE_LIST_PBUTTON) continue;
        lpExtra->cxButtons += lpCtl->cx;
        ++lpExtra->nButtons;
    }
    // The tab control may not become narrower than the button row below it: three buttons of 75
    // make 225, so its right edge stays at 235 or beyond.
    lpExtra->xMinTabRight = lpExtra->cxButtons + 10;
    // A row of 25 pixels where the template had 23 adds 2 to the margin, so the taller buttons do
    // not run out of the dialog.
    if (cyLargest != cyFirstButton) lpExtra->cyBottomMargin += cyLargest - cyFirstButton;
}

// Widens the dialog when its client area is too narrow and never makes it narrower. Answers the
// resulting window width, frames included, or -1 without a record.
LONG FixABDlgWidth(HWND hwndDlg) {
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return -1;
    const bool fAddressList = (lpExtra->ulFlags & kExtraAddressListShown) != 0;
    const LONG cxNeeded =
        lpExtra->xMinTabRight + lpExtra->cyButtonGap + (fAddressList ? lpExtra->cxGroup : 0);
    RECT rcClient;
    DlgMainGetDlgClientRect(hwndDlg, &rcClient);
    const LONG cxFrames = 2 * GetSystemMetrics(SM_CXFRAME);
    if (rcClient.right - rcClient.left >= cxNeeded)
        return rcClient.right - rcClient.left + cxFrames;
    RECT rcWindow;
    GetWindowRect(hwndDlg, &rcWindow);
    MoveDialog(hwndDlg, lpExtra, rcWindow.left, rcWindow.top, cxNeeded + cxFrames,
               rcWindow.bottom - rcWindow.top);
    return cxNeeded + cxFrames;
}

void DlgMainDanceDialog(HWND hwndDlg, LONG fAddressList) {
    DBG_FUNCTION(MOD_DLGMAIN, FN_DlgMainDanceDialog);
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    const bool fShown = (lpExtra->ulFlags & kExtraAddressListShown) != 0;
    // Already in the wanted state: a second round would shift cxRightMargin by cxGroup once more.
    if (fShown == (fAddressList != 0)) return;
    if (fAddressList && !(lpExtra->lpRequest->ulFlags & ABDLG_OPEN_LISTS))
        return (void)UTLAssertFail(__FILE__, __LINE__);
    // Measured while the flag still shows the old state, so the width lacks the column when
    // opening and includes it when closing. With a cxGroup of 200, opening turns 500 into 700 and
    // closing turns 700 into 500.
    const LONG cxNeeded = FixABDlgWidth(hwndDlg);
    if (cxNeeded <= 0) return (void)UTLAssertFail(__FILE__, __LINE__);
    ShowWindow(GetDlgItem(hwndDlg, IDC_ADDRESS_LIST_PBUTTON), fAddressList ? SW_HIDE : SW_SHOWNA);
    ShowWindow(GetDlgItem(hwndDlg, IDC_CLOSE_LIST_PBUTTON), fAddressList ? SW_SHOWNA : SW_HIDE);
    if (fAddressList) {
        lpExtra->ulFlags |= kExtraAddressListShown;
    } else {
        lpExtra->ulFlags &= ~kExtraAddressListShown;
        DlgGroupResetListbox(lpExtra);
    }
    for (const CTLINFO* lpCtl = lpExtra->lpDancing; lpCtl->nId != -1; ++lpCtl)
        if (lpCtl->nId)
            DlgMainEnableAndShowControl(hwndDlg, lpCtl->nId, fAddressList, fAddressList);
    // The ShowWindow calls above made one of the two buttons visible; in a dialog without list
    // buttons both are taken away again.
    if (!(lpExtra->ulFlags & kExtraHasListButtons)) {
        DlgMainEnableAndShowControl(hwndDlg, IDC_ADDRESS_LIST_PBUTTON, FALSE, FALSE);
        DlgMainEnableAndShowControl(hwndDlg, IDC_CLOSE_LIST_PBUTTON, FALSE, FALSE);
    }
    RECT rc;
    DlgMainGetDlgWindowRect(hwndDlg, &rc, 1);
    // A minimized dialog is not resized, and a maximized one keeps its width; the column then
    // takes its room from the tab control.
    if (!IsIconic(hwndDlg)) {
        LONG cx = rc.right - rc.left;
        if (!IsZoomed(hwndDlg)) {
            if (fAddressList) {
                // Lets the right edge pass the screen by one frame width at most: with a screen of
                // 1024, a frame of 4 and a left edge at 500, the limit is 528.
                const LONG cxLimit =
                    GetSystemMetrics(SM_CXSCREEN) + GetSystemMetrics(SM_CXFRAME) - rc.left;
                cx = cxNeeded + lpExtra->cxGroup;
                if (cx > cxLimit) cx = cxLimit;
            } else {
                cx = cxNeeded - lpExtra->cxGroup;
            }
        }
        // rc was taken without the status bar, so its height is added again; otherwise each change
        // would make the dialog lower.
        MoveDialog(hwndDlg, lpExtra, rc.left, rc.top, cx,
                   rc.bottom - rc.top + DlgSBarGetHeight(StatusBar(hwndDlg)));
        DlgMainGetDlgWindowRect(hwndDlg, &rc, 1);
    }
    // The 1 says that the list's state has just changed, so the right margin must follow.
    OnABDlgSize(hwndDlg, SIZE_RESTORED, rc.right - rc.left, rc.bottom - rc.top, 1);
}

// The two sizes passed are not used; the client area is measured afresh without the status bar.
void OnABDlgSize(HWND hwndDlg, UINT uSizeType, int, int, LONG fAdjustMargin) {
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    // Settled before kExtraMinimized changes below: coming back from the minimized state restores
    // the old size, which needs no new layout.
    const bool fLayout = uSizeType == SIZE_MAXIMIZED ||
                         (uSizeType == SIZE_RESTORED && !(lpExtra->ulFlags & kExtraMinimized));
    if (uSizeType == SIZE_MINIMIZED)
        lpExtra->ulFlags |= kExtraMinimized;
    else
        lpExtra->ulFlags &= ~kExtraMinimized;
    const HWND hwndTab = GetDlgItem(hwndDlg, IDC_AB_TABS);
    if (!fLayout || !GetDlgItem(hwndDlg, IDOK) || !GetDlgItem(hwndDlg, IDCANCEL) || !hwndTab)
        return;
    const bool fAddressList = (lpExtra->ulFlags & kExtraAddressListShown) != 0;
    // The margin includes the column while the list is shown: 10 without it becomes 210 with a
    // cxGroup of 200. A nonzero fAdjustMargin must come once per change of state, or the margin
    // drifts.
    if (fAdjustMargin)
        lpExtra->cxRightMargin += fAddressList ? lpExtra->cxGroup : -lpExtra->cxGroup;
    RECT rcClient;
    DlgMainGetDlgClientRect(hwndDlg, &rcClient);
    const LONG cy = rcClient.bottom - rcClient.top, cx = rcClient.right - rcClient.left;
    const bool fOnlyHeight = cy != lpExtra->cyLast && cx == lpExtra->cxLast;
    lpExtra->cyLast = cy;
    lpExtra->cxLast = cx;
    const RECT rcOld = ClientRectOf(hwndDlg, hwndTab);
    RECT rcTab = rcOld;
    // The tab control keeps its margins to the client area but not below its limits: a width of
    // 600 with a margin of 10 puts the edge at 590. In a window that is too small the limit wins.
    rcTab.right = rcClient.right - lpExtra->cxRightMargin;
    if (rcTab.right < lpExtra->xMinTabRight) rcTab.right = lpExtra->xMinTabRight;
    rcTab.bottom = rcClient.bottom - lpExtra->cyBottomMargin;
    if (rcTab.bottom < lpExtra->yMinTabBottom) rcTab.bottom = lpExtra->yMinTabBottom;
    MoveWindow(hwndTab, rcTab.left, rcTab.top, rcTab.right - rcTab.left, rcTab.bottom - rcTab.top,
               !fOnlyHeight);
    DlgTabsRepositionTabControls(hwndDlg, 1);
    RepositionBottomDlgButtons(hwndDlg, rcTab.left, rcTab.right,
                               rcTab.bottom + lpExtra->cyButtonGap);
    if (fAddressList) DlgMainRepositionDancingCtls(hwndDlg);
    if (!fOnlyHeight) return;
    RedrawWindow(hwndTab, nullptr, nullptr, kFullRedraw);
    // The tab control was moved without repainting, so when it shrinks from 300 to 280 the strip
    // in between still shows its old bottom and has to be invalidated.
    if (rcOld.bottom > rcTab.bottom) {
        const RECT rcBelow = {rcOld.left, rcTab.bottom, rcOld.right, rcOld.bottom};
        InvalidateRect(hwndDlg, &rcBelow, TRUE);
    }
}

void RepositionBottomDlgButtons(HWND hwndDlg, int xLeft, int xRight, int yTop) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    const int cxAvailable = xRight - xLeft;
    int nGap = 0, x = xLeft;
    // The row is aligned to the right with gaps of at most 5. For 400 pixels and three buttons
    // summing to 225, 175 / 2 = 87 is cut to 5, and x is xRight - 235. If the row does not fit, it
    // starts at xLeft without gaps.
    if (cxAvailable >= lpExtra->cxButtons) {
        if (lpExtra->nButtons > 1)
            nGap = (cxAvailable - lpExtra->cxButtons) / (lpExtra->nButtons - 1);
        if (nGap > 5) nGap = 5;
        x = xRight - lpExtra->cxButtons - (lpExtra->nButtons - 1) * nGap;
    }
    if (x < 0) UTLAssertFail(__FILE__, __LINE__);
    for (const CTLINFO* lpCtl = lpExtra->lpButtons; lpCtl->nId != -1; ++lpCtl) {
        if (!lpCtl->nId) continue;
        const HWND hwndButton = GetDlgItem(hwndDlg, lpCtl->nId);
        if (!hwndButton) {
            UTLAssertFail(__FILE__, __LINE__);
            if (lpCtl[1].nId != -1) ++lpCtl;
            continue;
        }
        MoveWindow(hwndButton, x, yTop, lpCtl->cx, lpCtl->cy, FALSE);
        RedrawWindow(hwndButton, nullptr, nullptr, kFullRedraw | RDW_INVALIDATE);
        // x is not advanced, so the close button, which must be the next entry, lands on the same
        // place.
        if (lpCtl->nId == IDC_ADDRESS_LIST_PBUTTON) {
            if (lpCtl[1].nId != IDC_CLOSE_LIST_PBUTTON) UTLAssertFail(__FILE__, __LINE__);
            continue;
        }
        RECT rc;
        GetClientRect(hwndButton, &rc);
        x += rc.right + nGap;
    }
}

void DlgMainRepositionDancingCtls(HWND hwndDlg) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra || !(lpExtra->ulFlags & kExtraAddressListShown))
        return (void)UTLAssertFail(__FILE__, __LINE__);
    const CTLINFO* lpFirst = FirstPresentButton(lpExtra);
    if (!lpFirst) return (void)UTLAssertFail(__FILE__, __LINE__);
    const RECT rcReference = ClientRectOf(hwndDlg, GetDlgItem(hwndDlg, lpFirst->nId));
    const LONG cyReference = rcReference.bottom - rcReference.top;
    const HWND hwndTab = GetDlgItem(hwndDlg, IDC_AB_TABS);
    // The height of the tab strip plus 1, by which the top buttons are lowered to line up with the
    // page. Without a current tab it stays 1.
    LONG cyStrip = 1;
    RECT rcItem;
    if (lpExtra->nCurTab >= 0 &&
        SendMessageA(hwndTab, TCM_GETITEMRECT, lpExtra->nCurTab, reinterpret_cast<LPARAM>(&rcItem)))
        cyStrip = rcItem.bottom - rcItem.top + 1;
    RECT rcTabClient;
    GetClientRect(hwndTab, &rcTabClient);
    MapWindowPoints(hwndTab, hwndDlg, reinterpret_cast<POINT*>(&rcTabClient), 2);
    // The left edge of the column: a tab control ending at 400, a margin of 210 and a cxGroup of
    // 200 give 410.
    const LONG x0 = rcTabClient.right + lpExtra->cxRightMargin - lpExtra->cxGroup;
    const LONG yTop = rcTabClient.top, yBottom = rcTabClient.bottom;
    const bool fSingleList = (lpExtra->lpRequest->ulFlags & ABDLG_NO_TARGET_TYPES) != 0;
    LONG yButtons = yTop + cyStrip, cyButtons = cyReference + 2, cxGroupList = 0, yBelow = 0;
    for (const CTLINFO* lpCtl = lpExtra->lpDancing; lpCtl->nId != -1; ++lpCtl) {
        if (!lpCtl->nId) continue;
        const HWND hwnd = GetDlgItem(hwndDlg, lpCtl->nId);
        switch (lpCtl->nId) {
        case IDC_GROUP_SELADDR_PBUTTON:
            // Leaving the switch by break ends at the assertion below it. An entry that does not
            // fit the chosen mode must have had its id set to 0 before.
            if (!fSingleList) break;
            MoveWindow(hwnd, x0, yTop + cyStrip + 1, lpCtl->cx, lpCtl->cy, TRUE);
            yBelow = yTop + cyStrip + 1 + lpCtl->cy + 5;
            continue;
        case IDC_TO_PBUTTON:
            if (fSingleList) break;
            MoveWindow(hwnd, x0, yButtons, lpCtl->cx, cyButtons, TRUE);
            continue;
        case IDC_BC_PBUTTON:
            if (fSingleList) break;
            MoveWindow(hwnd, x0 + lpExtra->dxBc, yButtons, lpCtl->cx, cyButtons, TRUE);
            // The list reaches from the first button's left edge to the right edge of this one.
            cxGroupList = lpExtra->dxBc + lpCtl->cx;
            continue;
        case IDC_CC_PBUTTON:
            if (fSingleList) break;
            MoveWindow(hwnd, x0 + lpExtra->dxCc, yButtons, lpCtl->cx, cyButtons, TRUE);
            yBelow = yButtons + cyButtons + 5;
            continue;
        case IDC_GROUP_LBOX: {
            RECT rc;
            GetWindowRect(hwnd, &rc);
            const LONG cx = fSingleList ? rc.right - rc.left : cxGroupList;
            // The list fills the height down to the tab control's bottom, but keeps at least 50
            // pixels.
            LONG cy = yBottom - yBelow;
            if (cy < 50) cy = 50;
            MoveWindow(hwnd, x0, yBelow, cx, cy, TRUE);
            continue;
        }
        case IDC_SAVEGROUP_PBUTTON:
            // Takes its top and height from the bottom row, so it lines up with those buttons.
            MoveWindow(hwnd, x0, rcReference.top, lpCtl->cx, cyReference, TRUE);
            continue;
        }
        UTLAssertFail(__FILE__, __LINE__);
    }
}

// The help button is disabled when no help file or help window is there, since DlgHelpOnDialog
// would do nothing.
void DlgMainPrepareModal(HWND hwnd) {
    UTLCenterWindow(hwnd, TRUE);
    EnableWindow(GetDlgItem(hwnd, kModalHelpButton), DlgHelpAvailable() != 0);
}

// TRUE tells the dialog procedure that the command is done. idTemplate is the number from which
// the help context is made.
BOOL DlgMainHandleModalCommand(HWND hwnd, UINT id, UINT idTemplate) {
    if (id == IDCANCEL) return EndDialog(hwnd, IDCANCEL), TRUE;
    if (id == kModalHelpButton) return DlgHelpOnDialog(hwnd, idTemplate), TRUE;
    return FALSE;
}
