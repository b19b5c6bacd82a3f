// Helpers of the column and name-search tests: the current tab and its header, the rows the
// list selects, the modal dialogs of a command, and clicks and selections sent from the driver.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <mapitags.h>

#include <string>
#include <vector>

#include "dialogtest.h"
#include "DLGCOL.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "MPIDLG.h"
#include "wintestkit.h"

namespace liststest {

using Texts = std::vector<std::string>;

inline TABEXTRA* Tab(HWND hwndDlg) {
    return DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
}

// Waits until the current tab's refills are done.
inline void WaitForFill(HWND hwndDlg) {
    EXPECT_TRUE(dialogtest::WaitOnDialog(hwndDlg, [hwndDlg] {
        const TABEXTRA* lpTab = Tab(hwndDlg);
        return lpTab && lpTab->ulFlags & kTabHasWindows &&
               !(lpTab->ulFlags & (kTabRefillNeeded | kTabResetNeeded)) &&
               !(DlgMainGetExtra(hwndDlg)->ulFlags & kExtraRefillWaiting);
    }));
}

// The header's names in order, read on the dialog's thread.
inline Texts HeaderNames(HWND hwndDlg) {
    Texts names;
    dialogtest::OnDialogThread(hwndDlg, [&] {
        const LONG cColumns = DlgColQueryColCount(hwndDlg, nullptr);
        for (LONG i = 0; i < cColumns; ++i) {
            char sz[81];
            DlgColQueryColName(hwndDlg, i, sz, sizeof sz, nullptr);
            names.push_back(sz);
        }
    });
    return names;
}

// The display names of the selected rows of a single or multiple selection list, on the
// dialog's thread.
inline Texts Selected(HWND hwndList) {
    Texts names;
    auto add = [&](LONG lData) {
        const LPSRowSet lpRows = DlgVLBoxGetMapiRowFromItemData(hwndList, lData);
        const char* lpsz =
            lpRows ? ABMapiFindColStrInRow(&lpRows->aRow[0], PR_DISPLAY_NAME) : nullptr;
        names.push_back(lpsz ? lpsz : "");
    };
    LONG lData = -1;
    if (!DlgVLBoxIsMultiSel(hwndList)) {
        if (DlgVLBoxGetSelItem(hwndList, &lData)) add(lData);
        return names;
    }
    for (LONG f = DlgVLBoxGetFirstSelItem(hwndList, &lData); f;
         f = DlgVLBoxGetNextSelItem(hwndList, &lData))
        add(lData);
    return names;
}

// Posts a command of the dialog's menu and answers the modal dialog it opens (null when none
// appeared).
inline HWND OpenByCommand(HWND hwndDlg, UINT idCommand, const char* lpszTitle) {
    PostMessageA(hwndDlg, WM_COMMAND, idCommand, 0);
    return testkit::WaitForWindow("#32770", lpszTitle, 5000, GetCurrentProcessId());
}

// Waits until the window is gone.
inline bool WaitGone(HWND hwnd, DWORD timeoutMs = 5000) {
    const DWORD dwStart = GetTickCount();
    while (IsWindow(hwnd)) {
        if (GetTickCount() - dwStart > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

// A button click as the dialog receives it.
inline void Click(HWND hwnd, int id) {
    SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hwnd, id)));
}

// A list box notification as the dialog receives it.
inline void Notify(HWND hwnd, int id, UINT uCode) {
    SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(id, uCode),
                 reinterpret_cast<LPARAM>(GetDlgItem(hwnd, id)));
}

inline Texts ListTexts(HWND hwnd, int id) {
    Texts texts;
    const LRESULT c = SendDlgItemMessageA(hwnd, id, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < c; ++i) {
        char sz[128] = "";
        SendDlgItemMessageA(hwnd, id, LB_GETTEXT, i, reinterpret_cast<LPARAM>(sz));
        texts.push_back(sz);
    }
    return texts;
}

inline bool Enabled(HWND hwnd, int id) {
    return IsWindowEnabled(GetDlgItem(hwnd, id)) != FALSE;
}

} // namespace liststest
