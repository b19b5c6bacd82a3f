// Mail from the dialog without a caller's Mail record.
#pragma once

#include <windows.h>

LONG DlgMailInitialize();
void DlgMailDeinitialize();
// Mail of the current selection without a caller's Mail record: reports that there is none.
void DlgMailCurrentSelection(HWND hwndDlg);
