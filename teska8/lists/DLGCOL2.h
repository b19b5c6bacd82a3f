// The column menu of the current tab, column dragging and resize tracking. Until the menu and
// the mouse work are built the column menu lists the book's named columns only and the header
// answers no mouse work of its own.
#pragma once

#include <windows.h>

struct ABDLGEXTRA;
struct TABEXTRA;

// The first column item of a column menu.
inline constexpr UINT kColMenuFirstItem = 4136;

// 1 when the column menu was found in the dialog's menu.
LONG DlgColSaveDefaultColMenuInfo(ABDLGEXTRA* lpExtra);
void DlgColValidateColumnMenu(HWND hwndDlg, LONG nTab, LONG fForce);
void DlgColHandleMenuCmd(HWND hwndHeader, UINT idCommand);
LRESULT DlgColHandleNotification(HWND hwndDlg, NMHDR* lpnmh);

// A column callback (user data: the tab): a named column joins the tab's column menu and its
// list of every named column. Always 1.
LONG AddColumnToColumnMenu(ULONG ulPropId, ULONG ulPropType, ULONG ulTag, void* lpvUserData);
void FinalizeColumnMenu(TABEXTRA* lpTab);
// Puts the tab's column menu (1) or the default one (0) into the dialog's menu.
void DlgColActivateColMenu(TABEXTRA* lpTab, LONG fActivate);
// A mouse message of the header; 1 when handled, with the answer in *lplResult.
LONG HandleColMouseMsg(HWND hwndHeader, UINT uMsg, WPARAM wParam, LPARAM lParam,
                       LRESULT* lplResult);
void RunColMenuAsQuickMenu(HWND hwndHeader, LPARAM lParam);
