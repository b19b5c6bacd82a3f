// The column header of each tab's list and its column preferences. Until it is built no list
// has columns.
#pragma once

#include <windows.h>

LONG DlgColInitialize();
void DlgColDeinitialize();
void DlgColSysColorChange();
LRESULT DlgColHandleOwnerDrawMsg(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
