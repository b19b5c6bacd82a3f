// The about box.
#pragma once

#include <windows.h>

inline constexpr char kProductVersion[] = "7.0.0.627";

// Runs the modal about box owned by the main dialog.
void DlgAboutRunAboutDlg(HWND hwndDlg);
INT_PTR CALLBACK AboutDlgProc(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
