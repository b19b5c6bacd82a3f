// Every command of the main dialog: buttons, menu items, accelerators, notifications and the
// system menu, each looked up in a constant table of handlers.
#pragma once

#include <windows.h>

#include <commctrl.h>

struct DLGCMDENTRY;

// A handler, called with the dialog, the control or 0, the id, the code or 0 and its entry.
typedef void (*LPFNDLGCMD)(HWND hwndDlg, HWND hwndCtl, UINT id, UINT uCode,
                           const DLGCMDENTRY* lpEntry);

struct DLGCMDENTRY {
    LPFNDLGCMD lpfnHandler; // null: the command is not there yet
    const char* lpszName;
};

inline constexpr UINT kFirstCommand = 4096;
inline constexpr UINT kLastControlCommand = 4109;
inline constexpr UINT kLastMenuCommand = 4135;
inline constexpr UINT kFirstColumnCommand = 4136;
inline constexpr UINT kLastColumnCommand = 8237;

void DlgCmdHandleControlCommand(HWND hwndDlg, HWND hwndCtl, UINT id, UINT uCode);
void DlgCmdHandleMenuCommand(HWND hwndDlg, UINT id, BOOL fAccelerator);
LRESULT DlgCmdHandleNotification(HWND hwndDlg, int id, NMHDR* lpnmh);
// 1 when the system command closed the dialog.
LONG DlgCmdHandleSysCommand(HWND hwndDlg, WPARAM wCommand, LPARAM lParam);
