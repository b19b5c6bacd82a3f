// Command dispatch: four tables indexed by the command id minus 4096.
#include "DLGCMD.h"

#include <iterator>

#include "DBGTRACE.h"
#include "DLGABOUT.h"
#include "DLGCOL2.h"
#include "DLGFUNCS.h"
#include "DLGHELP.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "UTLASERT.h"

namespace {

void CommandNotImplemented(HWND, HWND, UINT, UINT, const DLGCMDENTRY* lpEntry) {
    UTL_NOT_IMPLEMENTED(lpEntry->lpszName);
}

void NotificationNotImplemented(HWND, HWND, UINT, UINT, const DLGCMDENTRY* lpEntry) {
    UTL_NOT_IMPLEMENTED(lpEntry->lpszName);
}

void HandleTabChangeCommand(HWND, HWND, UINT, UINT, const DLGCMDENTRY*) {}

void HandleTabChangeNotification(HWND hwndDlg, HWND, UINT id, UINT uCode, const DLGCMDENTRY*) {
    if (uCode != static_cast<UINT>(TCN_SELCHANGE)) return;
    if (id != IDC_AB_TABS) UTLAssertFail(__FILE__, __LINE__);
    const LRESULT nTab = SendDlgItemMessageA(hwndDlg, IDC_AB_TABS, TCM_GETCURSEL, 0, 0);
    DlgTabsActivateTab(hwndDlg, static_cast<LONG>(nTab), 0);
}

void HandleABDlgDance(HWND hwndDlg, HWND hwndCtl, UINT id, UINT uCode, const DLGCMDENTRY*) {
    const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    if (!lpExtra) return;
    if (id != IDC_ADDRESS_LIST_PBUTTON && id != IDC_CLOSE_LIST_PBUTTON)
        return (void)UTLAssertFail(__FILE__, __LINE__);
    LONG fOpen = id == IDC_ADDRESS_LIST_PBUTTON;
    const bool fShown = (lpExtra->ulFlags & kExtraAddressListShown) != 0;
    if (fOpen == static_cast<LONG>(fShown)) {
        UTLAssertFail(__FILE__, __LINE__);
        fOpen = !fOpen;
    }
    DlgMainDanceDialog(hwndDlg, fOpen);
    if (hwndCtl && uCode == BN_CLICKED) DlgMainFocusToCurrentVLB(hwndDlg);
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

#define DLG_COMMAND(handler, id)                                                                   \
    { handler, #id }

constexpr DLGCMDENTRY kControlCommands[] = {
    DLG_COMMAND(HandleTabChangeCommand, IDC_AB_TABS),
    DLG_COMMAND(nullptr, IDC_ADD_PBUTTON),
    DLG_COMMAND(HandleABDlgDance, IDC_ADDRESS_LIST_PBUTTON),
    DLG_COMMAND(nullptr, IDC_BC_PBUTTON),
    DLG_COMMAND(nullptr, IDC_CC_PBUTTON),
    DLG_COMMAND(HandleABDlgDance, IDC_CLOSE_LIST_PBUTTON),
    DLG_COMMAND(nullptr, IDC_DIAL_PBUTTON),
    DLG_COMMAND(nullptr, IDC_GROUP_LBOX),
    DLG_COMMAND(nullptr, IDC_GROUP_SELADDR_PBUTTON),
    DLG_COMMAND(nullptr, IDC_INFORMATION_PBUTTON),
    DLG_COMMAND(nullptr, IDC_MAIL_PBUTTON),
    DLG_COMMAND(nullptr, IDC_REMOVE_PBUTTON),
    DLG_COMMAND(nullptr, IDC_SAVEGROUP_PBUTTON),
    DLG_COMMAND(nullptr, IDC_TO_PBUTTON),
};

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

constexpr DLGCMDENTRY kMenuCommands[] = {
    DLG_COMMAND(nullptr, ID_FILE_NEW),
    DLG_COMMAND(nullptr, ID_FILE_OPEN),
    DLG_COMMAND(nullptr, ID_FILE_CLOSE),
    DLG_COMMAND(nullptr, ID_FILE_DELETE),
    DLG_COMMAND(nullptr, ID_FILE_RENAME),
    DLG_COMMAND(nullptr, ID_FILE_SAVE_AS),
    DLG_COMMAND(nullptr, ID_FILE_SHARE_AB),
    DLG_COMMAND(nullptr, ID_FILE_IMPORT),
    DLG_COMMAND(nullptr, ID_FILE_EXPORT),
    DLG_COMMAND(nullptr, ID_EDIT_ADD_NAME),
    DLG_COMMAND(nullptr, ID_EDIT_COPY),
    DLG_COMMAND(nullptr, ID_EDIT_CUT),
    DLG_COMMAND(nullptr, ID_EDIT_CUSTOM_FIELDS),
    DLG_COMMAND(nullptr, ID_EDIT_DESELECT_ALL),
    DLG_COMMAND(nullptr, ID_EDIT_EDIT_GROUP),
    DLG_COMMAND(nullptr, ID_EDIT_EDIT_NAME),
    DLG_COMMAND(nullptr, ID_EDIT_FIND),
    DLG_COMMAND(nullptr, ID_EDIT_MOVE_NAME),
    DLG_COMMAND(nullptr, ID_EDIT_PASTE),
    DLG_COMMAND(nullptr, ID_EDIT_REMOVE_NAME),
    DLG_COMMAND(nullptr, ID_EDIT_SAVE_GROUP),
    DLG_COMMAND(nullptr, ID_EDIT_SELECT_ALL),
    DLG_COMMAND(nullptr, ID_EDIT_PREFERENCES),
    DLG_COMMAND(nullptr, ID_VIEW_FILTER_BOOK),
    DLG_COMMAND(nullptr, ID_VIEW_FILTER_ENABLE),
    DLG_COMMAND(nullptr, ID_VIEW_NEXT_BOOK),
    DLG_COMMAND(nullptr, ID_VIEW_PREV_BOOK),
    DLG_COMMAND(nullptr, ID_VIEW_REFRESH),
    DLG_COMMAND(nullptr, ID_SORT_FIRST_NAME),
    DLG_COMMAND(nullptr, ID_SORT_LAST_NAME),
    DLG_COMMAND(nullptr, ID_ADDRESS_BC),
    DLG_COMMAND(nullptr, ID_ADDRESS_CC),
    DLG_COMMAND(nullptr, ID_ADDRESS_TO),
    DLG_COMMAND(nullptr, ID_GENADDR_SELECT_ADDRESS),
    DLG_COMMAND(HandleHelpABHelp, ID_HELP_AB_HELP),
    DLG_COMMAND(HandleShowABAbout, ID_HELP_ABOUT),
    DLG_COMMAND(CommandNotImplemented, ID_HELP_HOW_DO_I),
    DLG_COMMAND(HandleHelpOnHelp, ID_HELP_HOW_TO_USE_HELP),
    DLG_COMMAND(HandleDBGConfigure, ID_DEBUG_CONFIGURE),
    DLG_COMMAND(HandleDBGBreak, ID_DEBUG_BREAK),
};

#undef DLG_COMMAND

static_assert(std::size(kControlCommands) == kLastControlCommand - kFirstCommand + 1);
static_assert(std::size(kNotifications) == kLastControlCommand - kFirstCommand + 1);
static_assert(std::size(kMenuCommands) == kLastMenuCommand - kFirstCommand + 1);

void Dispatch(const DLGCMDENTRY& entry, HWND hwndDlg, HWND hwndCtl, UINT id, UINT uCode) {
    if (entry.lpfnHandler)
        entry.lpfnHandler(hwndDlg, hwndCtl, id, uCode, &entry);
    else
        UTL_NOT_IMPLEMENTED(entry.lpszName);
}

} // namespace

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
    if (id == IDOK) {
        const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
        if (lpExtra)
            DismissABDlg(hwndDlg, lpExtra->lpRequest->ulFlags & ABDLG_OK ? IDOK : IDCANCEL);
        return;
    }
    if (id >= kFirstColumnCommand && id <= kLastColumnCommand) {
        const TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        UTL_CHECK(lpTab && lpTab->hwndColumns);
        return DlgColHandleMenuCmd(lpTab->hwndColumns, id);
    }
    UTLAssertFail(__FILE__, __LINE__);
}

LRESULT DlgCmdHandleNotification(HWND hwndDlg, int id, NMHDR* lpnmh) {
    if (!lpnmh) return 0;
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
    const UINT uCommand = static_cast<UINT>(wCommand & 0xFFF0);
    if (uCommand != SC_CLOSE && uCommand != SC_DEFAULT) return 0;
    DismissABDlg(hwndDlg, IDCANCEL);
    return 1;
}
