// The about box: the product's name with the version appended, OK and Help.
#include "DLGABOUT.h"

#include <cstdio>

#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "DLGHELP.h"
#include "UTLMISC.h"

namespace {

// The control's id, not a text length. Its text comes from the dialog template and serves as the
// prefix for the version.
constexpr int kVersionText = 4096;
constexpr int kHelpButton = 9;

// Reads the label back and rewrites it, so it must run once per dialog: a second call would append
// the version again.
void AppendVersion(HWND hwndDlg) {
    char szText[256] = "";
    GetDlgItemTextA(hwndDlg, kVersionText, szText, sizeof szText);
    // Both sizeof terms count a terminating null and the 2 is for the two spaces: 256 + 10 + 2 =
    // 268, while the longest result needs 255 + 2 + 9 + 1 = 267.
    char szShown[sizeof szText + sizeof kProductVersion + 2];
    std::snprintf(szShown, sizeof szShown, "%s  %s", szText, kProductVersion);
    SetDlgItemTextA(hwndDlg, kVersionText, szShown);
}

} // namespace

void DlgAboutRunAboutDlg(HWND hwndDlg) {
    DBG_FUNCTION(MOD_DLGABOUT, FN_DlgAboutRunAboutDlg);
    UTLDialogBoxParam(hinstLanguage, kAboutDialog, hwndDlg, AboutDlgProc,
                      GetWindowLongPtrA(hwndDlg, DWLP_USER));
}

INT_PTR CALLBACK AboutDlgProc(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(hwndDlg, DWLP_USER, lParam);
        EnableWindow(GetDlgItem(hwndDlg, kHelpButton), DlgHelpAvailable());
        UTLCenterWindow(hwndDlg, TRUE);
        AppendVersion(hwndDlg);
        SetFocus(GetDlgItem(hwndDlg, IDOK));
        // Zero tells the dialog manager to keep the focus just set on OK.
        return 0;
    case WM_COMMAND:
        if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && HIWORD(wParam) == 0)
            EndDialog(hwndDlg, LOWORD(wParam));
        else if (LOWORD(wParam) == kHelpButton)
            DlgHelpOnDialog(hwndDlg, kAboutDialog);
        return 1;
    }
    return 0;
}
