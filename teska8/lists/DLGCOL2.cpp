// The column menu (nothing to do while no tab has columns).
#include "DLGCOL2.h"

LONG DlgColSaveDefaultColMenuInfo(ABDLGEXTRA*) {
    return 0;
}

void DlgColValidateColumnMenu(HWND, LONG, LONG) {}

void DlgColHandleMenuCmd(HWND, HWND, UINT) {}

LRESULT DlgColHandleNotification(HWND, NMHDR*) {
    return 0;
}
