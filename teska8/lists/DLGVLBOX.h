// The owner side of each tab's list: row slots answering the list's callbacks, drawing and
// the selection services. Until it is built the dialog has no list to serve.
#pragma once

#include <windows.h>

LONG DlgVLBoxInitialize();
void DlgVLBoxDeinitialize();
// The list callbacks 0x5F4 to 0x639 that reach the dialog; 1 when answered.
LRESULT DlgVLBoxHandleVLBMsg(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT DlgVLBoxHandleOwnerDrawMsg(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// -1 leaves the key or character to the list.
LRESULT DlgVLBoxHandleVKeyToItem(HWND hwndList, WPARAM wParam);
LRESULT DlgVLBoxHandleCharToItem(HWND hwndList, WPARAM wParam);
void DlgVLBoxHandleCommand(HWND hwndDlg, HWND hwndList, UINT uCode);
