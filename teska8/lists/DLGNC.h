// The name search above each tab's list: the strip window "ZRABDlg_NC_ABDlg" and its state.
// Until its fields are built the strip shows no field, passes the focus on to the list and
// searches nothing.
#pragma once

#include <windows.h>

struct TABEXTRA;

inline constexpr char kNameSearchClass[] = "ZRABDlg_NC_ABDlg";

// A tab's name-search state.
struct NCEXTRAINFO {
    HWND* lphwndFields;
    LONG cFields;
};

// Registers the strip class; 0 (after error 17910) when that fails.
LONG DlgNCInitialize();
void DlgNCDeinitialize();
LRESULT CALLBACK DlgNCWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

NCEXTRAINFO* DlgNCCreateExtraInfo();
void DlgNCFreeExtraInfo(NCEXTRAINFO* lpNC);
// Rebuilds the fields for the tab's columns; 1 when done.
LONG DlgNCRefillCurrentTabColumns(HWND hwndDlg, TABEXTRA* lpTab);
void DlgNCResetCurrentTabColumns(HWND hwndDlg, TABEXTRA* lpTab);
void DlgNCAddColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
void DlgNCDeleteColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
void DlgNCMoveColumn(HWND hwndDlg, LONG iTo, LONG iFrom, TABEXTRA* lpTab);
// The fields follow the list's horizontal scroll position (pixels).
void DlgNCHScroll(TABEXTRA* lpTab, LONG xPosition);
// Puts the focus into the first visible field of the current tab of the window's parent.
void DlgNCSetFocus(HWND hwnd);
