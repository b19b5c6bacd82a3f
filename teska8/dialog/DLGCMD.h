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

// The menu commands of menu 4000 and its accelerators.
enum : UINT {
    ID_FILE_NEW = 4096,
    ID_FILE_OPEN,
    ID_FILE_CLOSE,
    ID_FILE_DELETE,
    ID_FILE_RENAME,
    ID_FILE_SAVE_AS,
    ID_FILE_SHARE_AB,
    ID_FILE_IMPORT,
    ID_FILE_EXPORT,
    ID_EDIT_ADD_NAME,
    ID_EDIT_COPY,
    ID_EDIT_CUT,
    ID_EDIT_CUSTOM_FIELDS,
    ID_EDIT_DESELECT_ALL,
    ID_EDIT_EDIT_GROUP,
    ID_EDIT_EDIT_NAME,
    ID_EDIT_FIND,
    ID_EDIT_MOVE_NAME,
    ID_EDIT_PASTE,
    ID_EDIT_REMOVE_NAME,
    ID_EDIT_SAVE_GROUP,
    ID_EDIT_SELECT_ALL,
    ID_EDIT_PREFERENCES,
    ID_VIEW_FILTER_BOOK,
    ID_VIEW_FILTER_ENABLE,
    ID_VIEW_NEXT_BOOK,
    ID_VIEW_PREV_BOOK,
    ID_VIEW_REFRESH,
    ID_SORT_FIRST_NAME,
    ID_SORT_LAST_NAME,
    ID_ADDRESS_BC,
    ID_ADDRESS_CC,
    ID_ADDRESS_TO,
    ID_GENADDR_SELECT_ADDRESS,
    ID_HELP_AB_HELP,
    ID_HELP_ABOUT,
    ID_HELP_HOW_DO_I,
    ID_HELP_HOW_TO_USE_HELP,
    ID_DEBUG_CONFIGURE,
    ID_DEBUG_BREAK,
};
static_assert(ID_DEBUG_BREAK == 4135);

// Templates of the find hint and of the move-entries dialog; the hint's check box.
inline constexpr UINT kFindHintTemplate = 0x400B;
inline constexpr UINT kMoveNameTemplate = 0x400F;
inline constexpr int kFindHintNeverBox = 4097;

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

// The find hint (parameter: the dialog's record) and the move-entries dialog (parameter: its
// MOVENAMEINFO).
INT_PTR CALLBACK EditFindInfoDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK MoveNameDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

struct TABEXTRA;

// What the move-entries dialog works on: the main dialog, its current tab, and the chosen tab
// (null until OK).
struct MOVENAMEINFO {
    HWND hwndDlg;
    TABEXTRA* lpCurrent;
    TABEXTRA* lpChosen;
};
