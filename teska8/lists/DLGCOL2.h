// The column menu of the current tab, column dragging and resize tracking. Until it is built
// the dialog's column menu keeps its default content.
#pragma once

#include <windows.h>

struct ABDLGEXTRA;

// 1 when the column menu was found in the dialog's menu.
LONG DlgColSaveDefaultColMenuInfo(ABDLGEXTRA* lpExtra);
void DlgColValidateColumnMenu(HWND hwndDlg, LONG nTab, LONG fForce);
void DlgColHandleMenuCmd(HWND hwndDlg, HWND hwndHeader, UINT idCommand);
LRESULT DlgColHandleNotification(HWND hwndDlg, NMHDR* lpnmh);
