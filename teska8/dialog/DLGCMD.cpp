// Command dispatch: four tables indexed by the command id minus 4096.
#include "DLGCMD.h"

#include <cstring>
#include <iterator>

#include "ABINTL.h"
#include "ABSTATE.h"
#include "DBGTRACE.h"
#include "DLGABOUT.h"
#include "DLGCOL2.h"
#include "DLGDIAL.h"
#include "DLGFILT.h"
#include "DLGFUNCS.h"
#include "DLGGROUP.h"
#include "DLGHELP.h"
#include "DLGMAIL.h"
#include "DLGMAIN.h"
#include "DLGNC.h"
#include "DLGREPLY.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "ERRMAN.h"
#include "MPIDLG.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLASERT.h"
#include "UTLMISC.h"

namespace {

constexpr ULONG kMsgNoEntryToShow = 17428;

// ---- Commands of later modules ---------------------------------------------------------------

// The handler of a command whose work comes with a module not built yet.
void CommandNotImplemented(HWND, HWND, UINT, UINT, const DLGCMDENTRY* lpEntry) {
    UTL_NOT_IMPLEMENTED(lpEntry->lpszName);
}

void NotificationNotImplemented(HWND, HWND, UINT, UINT, const DLGCMDENTRY* lpEntry) {
    UTL_NOT_IMPLEMENTED(lpEntry->lpszName);
}

// The focus goes back to the list after a button's click.
void FocusAfterClick(HWND hwndDlg, HWND hwndCtl, UINT uCode) {
    if (hwndCtl && uCode == BN_CLICKED) DlgMainFocusToCurrentVLB(hwndDlg);
}

// For handlers that make no sense without an open tab: a missing tab is reported here, but null is
// still returned, so each caller must test the result before using it.
TABEXTRA* CurrentTab(HWND hwndDlg) {
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    if (!lpTab) UTLAssertFail(__FILE__, __LINE__);
    return lpTab;
}

// ---- Tabs and books ---------------------------------------------------------------------------

void HandleTabChangeCommand(HWND, HWND, UINT, UINT, const DLGCMDENTRY*) {}

void HandleTabChangeNotification(HWND hwndDlg, HWND, UINT id, UINT uCode, const DLGCMDENTRY*) {
    // The tab control sends several kinds of notification through the same row. TCN_SELCHANGE
    // comes after the selection has moved, so TCM_GETCURSEL below already yields the new tab.
    if (uCode != static_cast<UINT>(TCN_SELCHANGE)) return;
    if (id != IDC_AB_TABS) UTLAssertFail(__FILE__, __LINE__);
    const LRESULT nTab = SendDlgItemMessageA(hwndDlg, IDC_AB_TABS, TCM_GETCURSEL, 0, 0);
    DlgTabsActivateTab(hwndDlg, static_cast<LONG>(nTab), 0);
}

// Serves both the button that opens the address list and the one that closes it; the id tells the
// wanted state, and kExtraAddressListShown tells the present one.
void HandleABDlgDance(HWND hwndDlg, HWND hwndCtl, UINT id, UINT uCode, const DLGCMDENTRY*) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    if (id != IDC_ADDRESS_LIST_PBUTTON && id != IDC_CLOSE_LIST_PBUTTON)
        return (void)UTLAssertFail(__FILE__, __LINE__);
    LONG fOpen = id == IDC_ADDRESS_LIST_PBUTTON;
    const bool fShown = (lpExtra->ulFlags & kExtraAddressListShown) != 0;
    // Asking for the state the dialog is already in is reported, then turned into the opposite
    // request, so that DlgMainDanceDialog is called only for a real change. With the list shown
    // and the open button pressed, fOpen goes from 1 to 0 and the list is closed.
    if (fOpen == static_cast<LONG>(fShown)) {
        UTLAssertFail(__FILE__, __LINE__);
        fOpen = !fOpen;
    }
    DlgMainDanceDialog(hwndDlg, fOpen);
    FocusAfterClick(hwndDlg, hwndCtl, uCode);
}

void HandleOpenNewAB(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DlgTabsOpenNewTab(hwndDlg);
}

void HandleOpenExistingAB(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DlgTabsOpenExistingAB(hwndDlg);
}

void HandleCloseCurrentAB(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    // The group code is asked first and can refuse; the tab is then left open.
    if (DlgGroupCanCloseCurrentTab(hwndDlg)) DlgTabsCloseCurrentTab(hwndDlg);
}

void HandleDeleteAB(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DlgTabsDeleteAB(hwndDlg);
}

void HandleRenameAB(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DlgTabsRenameCurrentAB(hwndDlg);
}

void HandleSaveABAs(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DlgTabsSaveAs(hwndDlg);
}

// Steps to the neighbouring tab and wraps round at both ends. With three tabs, next from tab 2
// gives 0 and previous from tab 0 gives 2. Any id other than ID_VIEW_NEXT_BOOK counts as previous.
void HandleNextPrevAB(HWND hwndDlg, HWND, UINT id, UINT, const DLGCMDENTRY*) {
    const LONG cTabs = DlgTabsQueryTabCount(hwndDlg);
    // Stays -1 if the call below doesn't fill it in, which the check then catches together with
    // the case of a single tab, where there is nowhere to step to.
    LONG nTab = -1;
    DlgTabsGetCurrentTabExtra(hwndDlg, &nTab);
    if (nTab < 0 || cTabs <= 1) return (void)UTLAssertFail(__FILE__, __LINE__);
    if (id == ID_VIEW_NEXT_BOOK)
        nTab = nTab + 1 < cTabs ? nTab + 1 : 0;
    else
        nTab = nTab > 0 ? nTab - 1 : cTabs - 1;
    DlgTabsActivateTab(hwndDlg, nTab, 0);
}

// The interface through which the Ostrel providers read a book's contents again.
const GUID kRefreshInterface = {
    0xCD0CCA90, 0xBB06, 0x11CF, {0xB0, 0x1C, 0x00, 0x80, 0x5F, 0x20, 0xEC, 0x55}};
constexpr int kRefreshMethod = 30;

// Calls method 30 of the refresh interface (QueryInterface counted as 0) with the table.
void RefreshThroughProvider(const TABEXTRA* lpTab) {
    LPUNKNOWN lpRefresh = nullptr;
    if (FAILED(lpTab->access.lpContainer->QueryInterface(kRefreshInterface,
                                                         reinterpret_cast<void**>(&lpRefresh))) ||
        !lpRefresh)
        return;
    const WaitCursor wait;
    ABMapiCallPrivateMethod(lpRefresh, kRefreshMethod, lpTab->access.lpContentsTable);
    // Balances the reference that QueryInterface added.
    lpRefresh->Release();
}

// Works in two stages: the current book's provider is first made to read its contents again, if it
// is one of the two Ostrel types, and then every tab is told of a table change, not just the
// current one.
void HandleRefresh(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    const TABEXTRA* lpCurrent = CurrentTab(hwndDlg);
    if (!lpCurrent) return;
    const LONG lType = lpCurrent->access.lType;
    if (lType == eABCont_IsBXPABProvider || lType == eABCont_IsBXSABProvider)
        RefreshThroughProvider(lpCurrent);
    // The loop has no count to go by; it ends at the first index for which DlgTabsGetTabExtra
    // returns null.
    for (LONG i = 0; TABEXTRA* lpTab = DlgTabsGetTabExtra(hwndDlg, i); ++i)
        DlgTabsForceTableAdviseSink(lpTab);
}

// ---- Entries ----------------------------------------------------------------------------------

void HandleDeleteSelItems(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    // One command serves two lists. The flag tells whether the group list has the focus; if so its
    // selection is deleted, otherwise the deletion goes to the current tab's list, where
    // DlgVLBoxAskDeleteSelItems takes over.
    if (lpExtra->ulFlags & kExtraFocusGroup)
        return DlgGroupDeleteGLBSelItems(GetDlgItem(hwndDlg, IDC_GROUP_LBOX));
    if (TABEXTRA* lpTab = CurrentTab(hwndDlg)) DlgVLBoxAskDeleteSelItems(lpTab);
}

// The entry whose properties are shown: the first enabled selected one of a multi-select list,
// the selected one of a single-select list; -1 when there is none.
LONG PropertiesItem(const TABEXTRA* lpTab) {
    LONG lData = -1;
    if (!DlgVLBoxIsMultiSel(lpTab->hwndVLB))
        return DlgVLBoxGetSelItem(lpTab->hwndVLB, &lData) ? lData : -1;
    // The selection can include disabled rows, so the walk goes on until an enabled one turns up.
    // If rows 2 and 5 are selected and 2 is disabled, the result is 5.
    for (LONG f = DlgVLBoxGetFirstSelItem(lpTab->hwndVLB, &lData); f;
         f = DlgVLBoxGetNextSelItem(lpTab->hwndVLB, &lData))
        if (DlgVLBoxIsItemEnabled(lpTab->hwndVLB, lData)) return lData;
    return -1;
}

void HandleEditABEntry(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    TABEXTRA* lpTab = CurrentTab(hwndDlg);
    // Properties belong to exactly one entry, so none or several selected is an assertion here.
    // The tab must also have its windows, because the list is queried through them.
    if (!lpTab || !(lpTab->ulFlags & kTabHasWindows) || DlgVLBoxGetSelCount(lpTab, 0) != 1)
        return (void)UTLAssertFail(__FILE__, __LINE__);
    const LONG lData = PropertiesItem(lpTab);
    // One row is selected but it yields no usable entry, for instance because it is disabled in a
    // multi-select list. That can happen in ordinary use, so the user gets an error message and
    // not an assertion.
    if (lData < 0) return ErrRaiseError(ERR_OPERATION, kMsgNoEntryToShow);
    // The entry's properties dialog comes with entry editing.
    UTL_NOT_IMPLEMENTED("DlgEditEditCurSelItem");
}

void HandleSelectABEntries(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    if (const TABEXTRA* lpTab = CurrentTab(hwndDlg)) DlgVLBoxSelectAll(lpTab->hwndVLB);
}

void HandleDeselectABEntries(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    if (const TABEXTRA* lpTab = CurrentTab(hwndDlg)) DlgVLBoxDeselectAll(lpTab->hwndVLB);
}

// ---- Entries of the lists of later modules ----------------------------------------------------

void HandleGroupTargetPButtons(HWND hwndDlg, HWND hwndCtl, UINT id, UINT uCode,
                               const DLGCMDENTRY*) {
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra || lpExtra->lpRequest->ulFlags & ABDLG_NO_TARGET_TYPES) return;
    LONG lTarget = 0;
    // The control and menu tables use overlapping id ranges, so a null hwndCtl is what marks id as
    // a menu id. A button's id must not be compared with the ID_ADDRESS constants, nor the other
    // way round.
    if (hwndCtl) {
        if (uCode != BN_CLICKED) return;
        lTarget = id == IDC_BC_PBUTTON   ? AB_TARGET_BCC
                  : id == IDC_CC_PBUTTON ? AB_TARGET_CC
                  : id == IDC_TO_PBUTTON ? AB_TARGET_TO
                                         : 0;
    } else {
        // Relies on the menu ids and the AB_TARGET values both running in the order BCC, CC, TO
        // without gaps. ID_ADDRESS_CC is 4127 and ID_ADDRESS_BC is 4126, so the difference of 1
        // gives AB_TARGET_BCC + 1.
        lTarget = id >= ID_ADDRESS_BC && id <= ID_ADDRESS_TO
                      ? static_cast<LONG>(id - ID_ADDRESS_BC) + AB_TARGET_BCC
                      : 0;
    }
    if (!lTarget) return (void)UTLAssertFail(__FILE__, __LINE__);
    // The target is changed even when no entry is selected, so a button can also be used just to
    // choose where later entries go.
    if (lTarget != lpExtra->nCurTarget) DlgGroupSetNewGroupTarget(lpExtra, lTarget);
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    if (lpTab && lpTab->ulFlags & kTabHasWindows && DlgVLBoxGetSelCount(lpTab, 1))
        DlgGroupDropVLBSelection(lpTab, GetDlgItem(hwndDlg, IDC_GROUP_LBOX), 1);
    if (hwndCtl) DlgMainFocusToCurrentVLB(hwndDlg);
}

// Puts the current list's selection into the single list (fMove as the drop's argument).
void SelectIntoSingleList(HWND hwndDlg, LONG fMove) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra || !(lpExtra->lpRequest->ulFlags & ABDLG_NO_TARGET_TYPES)) return;
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    if (lpTab && lpTab->ulFlags & kTabHasWindows && DlgVLBoxGetSelCount(lpTab, 1))
        DlgGroupDropVLBSelection(lpTab, GetDlgItem(hwndDlg, IDC_GROUP_LBOX), fMove);
}

void HandleGroupSelect(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    SelectIntoSingleList(hwndDlg, 1);
}

void HandleSelAddrPButton(HWND hwndDlg, HWND hwndCtl, UINT, UINT uCode, const DLGCMDENTRY*) {
    SelectIntoSingleList(hwndDlg, 0);
    FocusAfterClick(hwndDlg, hwndCtl, uCode);
}

void HandleGroupSave(HWND hwndDlg, HWND hwndCtl, UINT, UINT uCode, const DLGCMDENTRY*) {
    // A button also reports codes other than a click, and those must not save. The menu passes a
    // null control and always gets through.
    if (hwndCtl && uCode != BN_CLICKED) return;
    if (ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg)) DlgGroupSaveGroup(lpExtra);
    FocusAfterClick(hwndDlg, hwndCtl, uCode);
}

void HandleGroupLBoxCommand(HWND hwndDlg, HWND hwndCtl, UINT id, UINT uCode, const DLGCMDENTRY*) {
    if (id != IDC_GROUP_LBOX) return (void)UTLAssertFail(__FILE__, __LINE__);
    DlgGroupHandleLBoxCommand(hwndDlg, hwndCtl, uCode);
}

// ---- Dial and Mail ----------------------------------------------------------------------------

// Hands a full reply of the selection to the caller's callback; with fCloseAfter the dialog then
// ends with OK but builds no second reply.
void HandOverToCaller(HWND hwndDlg, const ABDLGCALLBACK* lpCallback) {
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    ABDLGREQUEST* lpRequest = lpExtra->lpRequest;
    const ULONG ulFlags = lpRequest->ulFlags;
    // The reply builder reads the wanted form from the request's flags, so they are changed just
    // for this call: full reply on, e-mail reply off. The saved copy goes back right after, before
    // any return that depends on the result.
    lpRequest->ulFlags = (ulFlags | ABDLG_FULL_REPLY) & ~ABDLG_EMAIL_REPLY;
    const LONG fBuilt = DlgReplyBuildABDlgReply(lpExtra);
    auto* lpReply = static_cast<ABDLGFULL*>(lpRequest->lpReply);
    // The reply is taken out of the request before the callback runs, so the request no longer
    // points to it. From here on the callback has the only pointer this function passes on.
    lpRequest->lpReply = nullptr;
    lpRequest->ulFlags = ulFlags;
    if (!fBuilt) return;
    lpCallback->lpfnCallback(lpCallback->lpUserData, lpReply);
    if (!lpCallback->fCloseAfter) return;
    // Unlike the change above, this one stays: the dialog is about to close, and with neither
    // reply flag set the OK path has no form of reply left to build.
    lpRequest->ulFlags &= ~(ABDLG_EMAIL_REPLY | ABDLG_FULL_REPLY);
    DismissABDlg(hwndDlg, IDOK);
}

void HandleDialABEntry(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    // A caller that supplied a dial callback gets the selection itself, and the built-in dialing
    // is skipped. HandleMailABEntries makes the same choice with lpMail.
    if (lpExtra->lpRequest->lpDial) return HandOverToCaller(hwndDlg, lpExtra->lpRequest->lpDial);
    DlgDialCurrentVLBRow(hwndDlg);
}

void HandleMailABEntries(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    if (lpExtra->lpRequest->lpMail) return HandOverToCaller(hwndDlg, lpExtra->lpRequest->lpMail);
    DlgMailCurrentSelection(hwndDlg);
}

// ---- Find hint and move dialog ----------------------------------------------------------------

void HandleEditFind(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra || !CurrentTab(hwndDlg)) return;
    // The hint is modal, so the focus moves only after it has been closed. EditFindInfoDlgProc can
    // clear this flag through the record passed here, and the next Find then goes straight to the
    // focus change.
    if (lpExtra->ulFlags & kExtraFindHint)
        UTLDialogBoxParam(hinstLanguage, kFindHintTemplate, hwndDlg, EditFindInfoDlgProc,
                          reinterpret_cast<LPARAM>(lpExtra));
    DlgNCSetFocus(hwndDlg);
}

void HandleMoveName(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    // Lives on the stack, which is enough because the dialog is modal: MoveNameDlgProc writes
    // lpChosen through the pointer before UTLDialogBoxParam returns.
    MOVENAMEINFO info = {hwndDlg, CurrentTab(hwndDlg), nullptr};
    if (!info.lpCurrent) return;
    if (UTLDialogBoxParam(hinstLanguage, kMoveNameTemplate, hwndDlg, MoveNameDlgProc,
                          reinterpret_cast<LPARAM>(&info)) != IDOK)
        return;
    // The dialog ends with IDOK even when no row was selected or no tab matched the name, so the
    // result code alone doesn't prove that there is a target.
    if (!info.lpChosen) return (void)UTLAssertFail(__FILE__, __LINE__);
    const WaitCursor wait;
    DlgTabsDropVLBSelection(info.lpCurrent, info.lpChosen);
}

// ---- Filters, preferences, help ---------------------------------------------------------------

void HandleFilterBook(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    if (TABEXTRA* lpTab = CurrentTab(hwndDlg)) DlgViewFilterAddressBook(lpTab);
}

void HandleFilterEnable(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    TABEXTRA* lpTab = CurrentTab(hwndDlg);
    if (!lpTab) return;
    {
        const WaitCursor wait;
        DlgFilterEnableFilter(lpTab, lpTab->ulFlags & kTabFilterEnabled ? 0 : 1);
    }
    DlgTabsUpdateIndicators(lpTab);
}

void HandlePreferences(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    PreDoPreferences(hwndDlg);
}

void HandleHelpABHelp(HWND, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DlgHelpOnAddressBook();
}

void HandleShowABAbout(HWND hwndDlg, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DlgAboutRunAboutDlg(hwndDlg);
}

void HandleHelpOnHelp(HWND, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DlgHelpHelpOnHelp();
}

void HandleDBGConfigure(HWND, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DbgConfigureDialog();
}

void HandleDBGBreak(HWND, HWND, UINT, UINT, const DLGCMDENTRY*) {
    DebugBreak();
}

// The id is only turned into text for the entry's name; its value is not used. What ties a row to
// its command is its position in the table, so a row in the wrong place compiles and runs another
// command's handler.
#define DLG_COMMAND(handler, id)                                                                   \
    { handler, #id }

// Rows must follow the numeric order of the control ids, starting at kFirstCommand, with no gaps.
// A command still without a handler keeps its row, since leaving it out would shift all rows after
// it.
constexpr DLGCMDENTRY kControlCommands[] = {
    DLG_COMMAND(HandleTabChangeCommand, IDC_AB_TABS),
    DLG_COMMAND(CommandNotImplemented, IDC_ADD_PBUTTON),
    DLG_COMMAND(HandleABDlgDance, IDC_ADDRESS_LIST_PBUTTON),
    DLG_COMMAND(HandleGroupTargetPButtons, IDC_BC_PBUTTON),
    DLG_COMMAND(HandleGroupTargetPButtons, IDC_CC_PBUTTON),
    DLG_COMMAND(HandleABDlgDance, IDC_CLOSE_LIST_PBUTTON),
    DLG_COMMAND(HandleDialABEntry, IDC_DIAL_PBUTTON),
    DLG_COMMAND(HandleGroupLBoxCommand, IDC_GROUP_LBOX),
    DLG_COMMAND(HandleSelAddrPButton, IDC_GROUP_SELADDR_PBUTTON),
    DLG_COMMAND(HandleEditABEntry, IDC_INFORMATION_PBUTTON),
    DLG_COMMAND(HandleMailABEntries, IDC_MAIL_PBUTTON),
    DLG_COMMAND(HandleDeleteSelItems, IDC_REMOVE_PBUTTON),
    DLG_COMMAND(HandleGroupSave, IDC_SAVEGROUP_PBUTTON),
    DLG_COMMAND(HandleGroupTargetPButtons, IDC_TO_PBUTTON),
};

// Has the same rows as kControlCommands, but for WM_NOTIFY. Only the tab control has a working
// handler here; the other rows report themselves as not implemented.
constexpr DLGCMDENTRY kNotifications[] = {
    DLG_COMMAND(HandleTabChangeNotification, IDC_AB_TABS),
    DLG_COMMAND(NotificationNotImplemented, IDC_ADD_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_ADDRESS_LIST_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_BC_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_CC_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_CLOSE_LIST_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_DIAL_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_GROUP_LBOX),
    DLG_COMMAND(NotificationNotImplemented, IDC_GROUP_SELADDR_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_INFORMATION_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_MAIL_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_REMOVE_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_SAVEGROUP_PBUTTON),
    DLG_COMMAND(NotificationNotImplemented, IDC_TO_PBUTTON),
};

// Row n belongs to command 4096 + n, in the order of the ID_ enumeration: ID_EDIT_FIND is 4112 and
// so must be row 16. A new command needs its enumerator, its row and kLastMenuCommand changed
// together.
constexpr DLGCMDENTRY kMenuCommands[] = {
    DLG_COMMAND(HandleOpenNewAB, ID_FILE_NEW),
    DLG_COMMAND(HandleOpenExistingAB, ID_FILE_OPEN),
    DLG_COMMAND(HandleCloseCurrentAB, ID_FILE_CLOSE),
    DLG_COMMAND(HandleDeleteAB, ID_FILE_DELETE),
    DLG_COMMAND(HandleRenameAB, ID_FILE_RENAME),
    DLG_COMMAND(HandleSaveABAs, ID_FILE_SAVE_AS),
    DLG_COMMAND(CommandNotImplemented, ID_FILE_SHARE_AB),
    DLG_COMMAND(CommandNotImplemented, ID_FILE_IMPORT),
    DLG_COMMAND(CommandNotImplemented, ID_FILE_EXPORT),
    DLG_COMMAND(CommandNotImplemented, ID_EDIT_ADD_NAME),
    DLG_COMMAND(CommandNotImplemented, ID_EDIT_COPY),
    DLG_COMMAND(CommandNotImplemented, ID_EDIT_CUT),
    DLG_COMMAND(CommandNotImplemented, ID_EDIT_CUSTOM_FIELDS),
    DLG_COMMAND(HandleDeselectABEntries, ID_EDIT_DESELECT_ALL),
    DLG_COMMAND(CommandNotImplemented, ID_EDIT_EDIT_GROUP),
    DLG_COMMAND(HandleEditABEntry, ID_EDIT_EDIT_NAME),
    DLG_COMMAND(HandleEditFind, ID_EDIT_FIND),
    DLG_COMMAND(HandleMoveName, ID_EDIT_MOVE_NAME),
    DLG_COMMAND(CommandNotImplemented, ID_EDIT_PASTE),
    DLG_COMMAND(HandleDeleteSelItems, ID_EDIT_REMOVE_NAME),
    DLG_COMMAND(HandleGroupSave, ID_EDIT_SAVE_GROUP),
    DLG_COMMAND(HandleSelectABEntries, ID_EDIT_SELECT_ALL),
    DLG_COMMAND(HandlePreferences, ID_EDIT_PREFERENCES),
    DLG_COMMAND(HandleFilterBook, ID_VIEW_FILTER_BOOK),
    DLG_COMMAND(HandleFilterEnable, ID_VIEW_FILTER_ENABLE),
    DLG_COMMAND(HandleNextPrevAB, ID_VIEW_NEXT_BOOK),
    DLG_COMMAND(HandleNextPrevAB, ID_VIEW_PREV_BOOK),
    DLG_COMMAND(HandleRefresh, ID_VIEW_REFRESH),
    DLG_COMMAND(CommandNotImplemented, ID_SORT_FIRST_NAME),
    DLG_COMMAND(CommandNotImplemented, ID_SORT_LAST_NAME),
    DLG_COMMAND(HandleGroupTargetPButtons, ID_ADDRESS_BC),
    DLG_COMMAND(HandleGroupTargetPButtons, ID_ADDRESS_CC),
    DLG_COMMAND(HandleGroupTargetPButtons, ID_ADDRESS_TO),
    DLG_COMMAND(HandleGroupSelect, ID_GENADDR_SELECT_ADDRESS),
    DLG_COMMAND(HandleHelpABHelp, ID_HELP_AB_HELP),
    DLG_COMMAND(HandleShowABAbout, ID_HELP_ABOUT),
    DLG_COMMAND(CommandNotImplemented, ID_HELP_HOW_DO_I),
    DLG_COMMAND(HandleHelpOnHelp, ID_HELP_HOW_TO_USE_HELP),
    DLG_COMMAND(HandleDBGConfigure, ID_DEBUG_CONFIGURE),
    DLG_COMMAND(HandleDBGBreak, ID_DEBUG_BREAK),
};

#undef DLG_COMMAND

// These compare only the number of rows with the id ranges, 4109 - 4096 + 1 = 14 for the first two
// and 4135 - 4096 + 1 = 40 for the menu. They keep the lookups within bounds but can't notice two
// rows that changed places.
static_assert(std::size(kControlCommands) == kLastControlCommand - kFirstCommand + 1);
static_assert(std::size(kNotifications) == kLastControlCommand - kFirstCommand + 1);
static_assert(std::size(kMenuCommands) == kLastMenuCommand - kFirstCommand + 1);

// Passes the entry along with the call so that shared handlers can name the command. A row with a
// null handler is reported under its name and not called.
void Dispatch(const DLGCMDENTRY& entry, HWND hwndDlg, HWND hwndCtl, UINT id, UINT uCode) {
    if (entry.lpfnHandler)
        entry.lpfnHandler(hwndDlg, hwndCtl, id, uCode, &entry);
    else
        UTL_NOT_IMPLEMENTED(entry.lpszName);
}

} // namespace

// Takes commands that come from a control. The same number means something else in
// DlgCmdHandleMenuCommand: 4096 is the tab control here and ID_FILE_NEW there, so the caller must
// tell the two sources apart.
void DlgCmdHandleControlCommand(HWND hwndDlg, HWND hwndCtl, UINT id, UINT uCode) {
    DBG_FUNCTION(MOD_DLGCMD, FN_DlgCmdHandleControlCommand);
    if (id >= kFirstCommand && id <= kLastControlCommand)
        return Dispatch(kControlCommands[id - kFirstCommand], hwndDlg, hwndCtl, id, uCode);
    if (id == IDOK || id == IDCANCEL) {
        if (uCode == BN_CLICKED) DismissABDlg(hwndDlg, static_cast<LONG>(id));
        return;
    }
    if (id == kVlbId) return DlgVLBoxHandleCommand(hwndDlg, hwndCtl, uCode);
    UTLAssertFail(__FILE__, __LINE__);
}

void DlgCmdHandleMenuCommand(HWND hwndDlg, UINT id, BOOL) {
    DBG_FUNCTION(MOD_DLGCMD, FN_DlgCmdHandleMenuCommand);
    if (id >= kFirstCommand && id <= kLastMenuCommand)
        return Dispatch(kMenuCommands[id - kFirstCommand], hwndDlg, nullptr, id, 0);
    // IDOK can also arrive without a button. Whether it confirms or cancels depends on the
    // request: without ABDLG_OK the dialog is closed as cancelled.
    if (id == IDOK) {
        const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
        if (lpExtra)
            DismissABDlg(hwndDlg, lpExtra->lpRequest->ulFlags & ABDLG_OK ? IDOK : IDCANCEL);
        return;
    }
    // Column commands start right after the menu table, at 4136, and have no rows of their own.
    // The id is passed on unchanged to the column window of the current tab, which must therefore
    // exist.
    if (id >= kFirstColumnCommand && id <= kLastColumnCommand) {
        const TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        UTL_CHECK(lpTab && lpTab->hwndColumns);
        return DlgColHandleMenuCmd(lpTab->hwndColumns, id);
    }
    UTLAssertFail(__FILE__, __LINE__);
}

LRESULT DlgCmdHandleNotification(HWND hwndDlg, int id, NMHDR* lpnmh) {
    if (!lpnmh) return 0;
    // The cast lets one range test deal with negative ids too: -1 becomes 4294967295, far above
    // kLastControlCommand, and never indexes the table.
    const UINT uId = static_cast<UINT>(id);
    if (uId >= kFirstCommand && uId <= kLastControlCommand) {
        Dispatch(kNotifications[uId - kFirstCommand], hwndDlg, lpnmh->hwndFrom,
                 static_cast<UINT>(lpnmh->idFrom), lpnmh->code);
        return 0;
    }
    if (id == kColumnHeaderId) return DlgColHandleNotification(hwndDlg, lpnmh);
    return 0;
}

LONG DlgCmdHandleSysCommand(HWND hwndDlg, WPARAM wCommand, LPARAM) {
    // Windows uses the low four bits of the command internally, so they are masked off before
    // comparing: 0xF063 becomes 0xF060, which is SC_CLOSE. SC_DEFAULT comes from a double click on
    // the window menu and is treated as closing.
    const UINT uCommand = static_cast<UINT>(wCommand & 0xFFF0);
    if (uCommand != SC_CLOSE && uCommand != SC_DEFAULT) return 0;
    DismissABDlg(hwndDlg, IDCANCEL);
    return 1;
}

INT_PTR CALLBACK EditFindInfoDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        DlgMainPrepareModal(hwnd);
        SetFocus(GetDlgItem(hwnd, IDOK));
        // FALSE keeps the focus on OK, where it was just set.
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            auto* lpExtra = reinterpret_cast<ABDLGEXTRA*>(GetWindowLongPtrA(hwnd, DWLP_USER));
            // The box says "never" while the flag and the stored value say "show", so the sense is
            // reversed: checked clears the flag and stores 0, unchecked sets it and stores 1.
            const bool fNever = IsDlgButtonChecked(hwnd, kFindHintNeverBox) == BST_CHECKED;
            if (fNever)
                lpExtra->ulFlags &= ~kExtraFindHint;
            else
                lpExtra->ulFlags |= kExtraFindHint;
            // The name of the stored value is itself a string resource. If it can't be loaded,
            // nothing is stored, but the flag set above still holds for the dialog's record.
            char* lpszName = UTLLoadString(hinstLanguage, kFindHintValueName);
            if (lpszName && *lpszName)
                PreSetYesNoValue(hkeyPreRoot, lpszName, fNever ? 0 : 1);
            else
                ErrTightMemoryError(TME_TEXT);
            UTLFreeString(lpszName);
            EndDialog(hwnd, IDOK);
            return TRUE;
        }
        }
        return DlgMainHandleModalCommand(hwnd, LOWORD(wParam), kFindHintTemplate);
    }
    return FALSE;
}

namespace {

constexpr int kMoveList = 4096;
constexpr UINT kTabNameMax = 256;

// Fills the list with the other tabs whose books take new entries; the count added.
LONG FillMoveList(HWND hwndList, const MOVENAMEINFO* lpInfo) {
    LONG cAdded = 0;
    for (LONG i = 0; const TABEXTRA* lpTab = DlgTabsGetTabExtra(lpInfo->hwndDlg, i); ++i) {
        char szName[kTabNameMax + 1];
        // A tab is skipped if it is the source itself, if its book can't be modified, or if its
        // name can't be read. List rows therefore don't correspond to tab indexes, and the choice
        // is later found again by name.
        if (lpTab == lpInfo->lpCurrent || !(lpTab->access.ulContainerFlags & AB_MODIFIABLE) ||
            !DlgTabsQueryABName(lpTab, szName, sizeof szName))
            continue;
        // The list box answers with the new row's index, or a negative value on failure, so only
        // rows really added are counted.
        if (SendMessageA(hwndList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(szName)) >= 0)
            ++cAdded;
    }
    return cAdded;
}

// The first other tab of exactly that name.
TABEXTRA* TabNamed(const MOVENAMEINFO* lpInfo, const char* lpszName) {
    for (LONG i = 0; TABEXTRA* lpTab = DlgTabsGetTabExtra(lpInfo->hwndDlg, i); ++i) {
        char szName[kTabNameMax + 1];
        if (lpTab != lpInfo->lpCurrent && DlgTabsQueryABName(lpTab, szName, sizeof szName) &&
            std::strcmp(szName, lpszName) == 0)
            return lpTab;
    }
    return nullptr;
}

} // namespace

INT_PTR CALLBACK MoveNameDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, and earlier messages do reach this
    // procedure. That is why the WM_INITDIALOG case takes it from lParam.
    auto* lpInfo = reinterpret_cast<MOVENAMEINFO*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    switch (uMsg) {
    case WM_INITDIALOG: {
        lpInfo = reinterpret_cast<MOVENAMEINFO*>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        // With a single tab there is nowhere to move entries to, so the dialog ends before it
        // fills anything.
        if (!lpInfo || DlgTabsQueryTabCount(lpInfo->hwndDlg) <= 1) {
            UTLAssertFail(__FILE__, __LINE__);
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        }
        DlgMainPrepareModal(hwnd);
        HWND hwndList = GetDlgItem(hwnd, kMoveList);
        if (!FillMoveList(hwndList, lpInfo)) UTLAssertFail(__FILE__, __LINE__);
        SendMessageA(hwndList, LB_SETCURSEL, 0, 0);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            HWND hwndList = GetDlgItem(hwnd, kMoveList);
            const LRESULT iSel = SendMessageA(hwndList, LB_GETCURSEL, 0, 0);
            char szName[kTabNameMax + 1] = "";
            // LB_GETTEXT takes no buffer size, so the length is checked first: at most 256
            // characters, which with the null fill the 257 bytes of szName. Without a selection
            // iSel is -1, szName stays empty and lpChosen becomes null.
            if (iSel >= 0 && SendMessageA(hwndList, LB_GETTEXTLEN, static_cast<WPARAM>(iSel), 0) <=
                                 static_cast<LRESULT>(kTabNameMax))
                SendMessageA(hwndList, LB_GETTEXT, static_cast<WPARAM>(iSel),
                             reinterpret_cast<LPARAM>(szName));
            lpInfo->lpChosen = *szName ? TabNamed(lpInfo, szName) : nullptr;
            EndDialog(hwnd, IDOK);
            return TRUE;
        }
        case kMoveList:
            // The input method is closed while the list has the focus, as for an edit field.
            if (HIWORD(wParam) == LBN_SETFOCUS || HIWORD(wParam) == LBN_KILLFOCUS)
                OpenCloseIme(reinterpret_cast<HWND>(lParam),
                             HIWORD(wParam) == LBN_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS, wParam,
                             lParam);
            return TRUE;
        }
        return DlgMainHandleModalCommand(hwnd, LOWORD(wParam), kMoveNameTemplate);
    }
    return FALSE;
}
