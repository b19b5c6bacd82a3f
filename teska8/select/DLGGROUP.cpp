// The target (group) list: attaching it to a dialog and choosing the controls of its mode.
#include "DLGGROUP.h"

#include <initializer_list>

#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "DLGMAIN.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

namespace {

constexpr UINT kSingleListMenu = 4003;
constexpr UINT kAddressToCommand = 4128;
constexpr int kCaptionMax = 80;

bool groupStarted = false;

// The menu command that makes a target type current.
UINT TargetCommand(LONG lTarget) {
    // Any target other than BCC and CC maps to the To command.
    return lTarget == AB_TARGET_BCC ? 4126 : lTarget == AB_TARGET_CC ? 4127 : kAddressToCommand;
}

// In single-list mode the Address menu becomes the single list's menu, under its caption.
LONG ReplaceAddressMenu(HWND hwndDlg) {
    HMENU hMenu = GetMenu(hwndDlg), hSub;
    int nPos, nTopPos;
    // The menu is located by a command it contains, which yields the top-level position used
    // below.
    if (!hMenu || !DlgMainFindMenuItem(hMenu, kAddressToCommand, &hSub, &nPos, &nTopPos))
        return UTLAssertFail(__FILE__, __LINE__), 0;
    // The caption is read now because deleting the old menu loses it; an empty caption counts as
    // failure.
    char szCaption[kCaptionMax + 1] = "";
    if (!GetMenuStringA(hMenu, nTopPos, szCaption, sizeof szCaption, MF_BYPOSITION))
        return UTLAssertFail(__FILE__, __LINE__), 0;
    HMENU hLoaded = LoadMenuA(hinstLanguage, MAKEINTRESOURCEA(kSingleListMenu));
    if (!hLoaded) return ErrTightMemoryError(TME_TEXT), 0;
    HMENU hPopup = GetSubMenu(hLoaded, 0);
    if (!hPopup) return DestroyMenu(hLoaded), UTLAssertFail(__FILE__, __LINE__), 0;
    // Detaches the popup without destroying it; otherwise DestroyMenu would take it along with the
    // loaded menu.
    RemoveMenu(hLoaded, 0, MF_BYPOSITION);
    DestroyMenu(hLoaded);
    // Deletes the old item with its popup, then the new popup goes in at the same position and
    // belongs to the menu bar from there on.
    DeleteMenu(hMenu, nTopPos, MF_BYPOSITION);
    InsertMenuA(hMenu, nTopPos, MF_BYPOSITION | MF_POPUP | MF_STRING,
                reinterpret_cast<UINT_PTR>(hPopup), szCaption);
    DrawMenuBar(hwndDlg);
    return 1;
}

} // namespace

LONG DlgGroupInitialize() {
    DBG_FUNCTION(MOD_DLGGROUP, FN_DlgGroupInitialize);
    // A second start without DlgGroupDeinitialize between them asserts and fails.
    if (groupStarted) return UTLAssertFail(__FILE__, __LINE__), 0;
    groupStarted = true;
    return 1;
}

void DlgGroupDeinitialize() {
    DBG_FUNCTION(MOD_DLGGROUP, FN_DlgGroupDeinitialize);
    groupStarted = false;
}

LONG DlgGroupConnectToABDlg(ABDLGEXTRA* lpExtra) {
    DBG_FUNCTION(MOD_DLGGROUP, FN_DlgGroupConnectToABDlg);
    const HWND hwndDlg = lpExtra->hwndDlg;
    if (!GetDlgItem(hwndDlg, IDC_GROUP_LBOX)) return UTLAssertFail(__FILE__, __LINE__), 0;
    auto* lpGroup = static_cast<GLBEXTRA*>(UTLMemAlloc(sizeof(GLBEXTRA), 1));
    if (!lpGroup) return ErrTightMemoryError(TME_ALLOCATION), 0;
    lpGroup->nGroupItem = -1;
    // Stored before the steps that can still fail, so that DlgGroupDisconnectFromABDlg can release
    // it after a failed ReplaceAddressMenu.
    lpExtra->lpGroup = lpGroup;
    const bool fSingleList = (lpExtra->lpRequest->ulFlags & ABDLG_NO_TARGET_TYPES) != 0;
    // The table ends at id -1, and id 0 marks an entry already dropped. A control stays when its
    // flag for the current mode is set; otherwise it is disabled and hidden and its id becomes 0.
    // With ABDLG_NO_TARGET_TYPES set, for example, an entry without fInSingleList is dropped.
    for (CTLINFO* lpCtl = lpExtra->lpDancing; lpCtl->nId != -1; ++lpCtl) {
        if (lpCtl->nId == 0 || (fSingleList ? lpCtl->fInSingleList : lpCtl->fInTypedLists))
            continue;
        UTLEnableAndShowWindow(GetDlgItem(hwndDlg, lpCtl->nId), FALSE, FALSE);
        lpCtl->nId = 0;
    }
    return fSingleList ? ReplaceAddressMenu(hwndDlg) : 1;
}

void DlgGroupDisconnectFromABDlg(ABDLGEXTRA* lpExtra) {
    DBG_FUNCTION(MOD_DLGGROUP, FN_DlgGroupDisconnectFromABDlg);
    if (!lpExtra->lpGroup) return;
    // The two keys are separate allocations owned by the group state, so they are freed before the
    // structure that points to them.
    if (lpExtra->lpGroup->lpGroupEntryId) UTLMemFree(lpExtra->lpGroup->lpGroupEntryId);
    if (lpExtra->lpGroup->lpGroupInstanceKey) UTLMemFree(lpExtra->lpGroup->lpGroupInstanceKey);
    UTLMemFree(lpExtra->lpGroup);
    // Clearing the pointer makes a second disconnect do nothing.
    lpExtra->lpGroup = nullptr;
}

void DlgGroupApplyDefaults(ABDLGEXTRA* lpExtra) {
    DBG_FUNCTION(MOD_DLGGROUP, FN_DlgGroupApplyDefaults);
    if (fDlgMainRunning) UTLAssertFail(__FILE__, __LINE__);
    const ABDLGREQUEST* lpRequest = lpExtra->lpRequest;
    // Without a shown address list or a request to open the lists, no target is chosen.
    if (!(lpExtra->ulFlags & kExtraAddressListShown) && !(lpRequest->ulFlags & ABDLG_OPEN_LISTS))
        return;
    // Sent as a menu command, so the dialog's own command handling picks the target, and it has
    // finished when this call returns.
    SendMessageA(lpExtra->hwndDlg, WM_COMMAND, TargetCommand(lpRequest->lDefaultTarget), 0);
}

LONG DlgGroupResetListbox(ABDLGEXTRA* lpExtra) {
    DBG_FUNCTION(MOD_DLGGROUP, FN_DlgGroupResetListbox);
    SendDlgItemMessageA(lpExtra->hwndDlg, IDC_GROUP_LBOX, LB_RESETCONTENT, 0, 0);
    return 0;
}

LRESULT DlgGroupHandleOwnerDrawMsg(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

LONG DlgGroupTrackUnknownRow(HWND, LONG, const SRow*) {
    return 0;
}

void DlgGroupTabClosing(TABEXTRA*) {}

void DlgGroupValidateGLBItems(HWND, HWND) {}

void DlgGroupRowAdded(TABEXTRA*, const SBinary*) {}

void DlgGroupRowDeleted(TABEXTRA*, const SPropValue*) {}

void DlgGroupUpdateRowReference(TABEXTRA*, const ABRowId*, const SRow*) {}

void DlgGroupDropVLBSelection(TABEXTRA*, HWND, LONG) {}

// No entry reaches the list before its own build, so every line is an entry and none is a
// separator.
LONG DlgGroupCountLBoxItems(HWND hwndGroupList) {
    UTL_CHECK(hwndGroupList, -1);
    const LRESULT c = SendMessageA(hwndGroupList, LB_GETCOUNT, 0, 0);
    // LB_ERR is -1, which callers would read as no list, so an error on an existing window counts
    // as 0 entries.
    return c < 0 ? 0 : static_cast<LONG>(c);
}

LONG DlgGroupQueryLBoxSelCount(HWND hwndGroupList) {
    if (!hwndGroupList) return -1;
    // A single-selection list box answers LB_ERR here, so -1 can also come back for an existing
    // list.
    return static_cast<LONG>(SendMessageA(hwndGroupList, LB_GETSELCOUNT, 0, 0));
}

LONG DlgGroupCanCloseCurrentTab(HWND) {
    return 1;
}

void DlgGroupSetNewGroupTarget(ABDLGEXTRA* lpExtra, LONG lTarget) {
    if (lTarget < 0 || lTarget > AB_TARGET_TO) return (void)UTLAssertFail(__FILE__, __LINE__);
    // Choosing the current target again must not overwrite nPrevTarget, or the previous target
    // would be lost. Going from 3 to 1 leaves 3 as previous, and a repeated 1 keeps it.
    if (lTarget == lpExtra->nCurTarget) return;
    lpExtra->nPrevTarget = lpExtra->nCurTarget;
    lpExtra->nCurTarget = lTarget;
    // All three are invalidated, so the old and new target's buttons are covered without working
    // out which two changed; they repaint with the next WM_PAINT.
    for (int id : {IDC_BC_PBUTTON, IDC_CC_PBUTTON, IDC_TO_PBUTTON})
        InvalidateRect(GetDlgItem(lpExtra->hwndDlg, id), nullptr, FALSE);
}

void DlgGroupDeleteGLBSelItems(HWND) {
    UTL_NOT_IMPLEMENTED("DlgGroupDeleteGLBSelItems");
}

LONG DlgGroupSaveGroup(ABDLGEXTRA*) {
    UTL_NOT_IMPLEMENTED("DlgGroupSaveGroup");
    return 0;
}

// Its notifications concern separators and entries, which come with the list's build.
void DlgGroupHandleLBoxCommand(HWND, HWND, UINT) {}
