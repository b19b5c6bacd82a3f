// The owner side of each tab's list: row slots that answer the list's callbacks from the
// book's contents table, the refill after the table changed, the drawing of a row with its
// columns and type picture, and the selection services the other dialog modules use.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include "MPIDLG.h"

struct TABEXTRA;

inline constexpr ULONG kVlbFirstSlots = 100;

#pragma pack(push, 1)

// One row slot; its index is the item data the list knows the row by.
struct VLBITEM {
    LONG fInUse;
    ABRowId* lpRowId; // owned
    LPSRowSet lpRows; // the entry's full row
    ULONG ulLastState;
    LONG nIndex;
    LONG cLocks;
};

// The list state of a tab.
struct VLBEXTRAINFO {
    HWND hwndTrackTip;
    ABRowId* lpCaretRow; // owned: the row to select after a deletion
    VLBITEM* lpItems;
    ULONG cInUse;
    ULONG cCapacity;
};

#pragma pack(pop)

static_assert(sizeof(VLBITEM) == 24);
static_assert(sizeof(VLBEXTRAINFO) == 20);

// Loads the type pictures and makes the row bitmap; 0 (after error 18733) on failure.
LONG DlgVLBoxInitialize();
void DlgVLBoxDeinitialize();
// The width of the type column when pictures are shown.
int DlgVLBoxQueryTypeBmpWidth();

// ---- List state and slots -------------------------------------------------------------------

VLBEXTRAINFO* DlgVLBoxCreateExtraInfo();
void DlgVLBoxFreeExtraInfo(VLBEXTRAINFO* lpVlb);
// The tab whose list this is, or null.
TABEXTRA* DlgVLBoxGetVLBTabExtra(HWND hwndList);
VLBEXTRAINFO* GetVLBInfo(HWND hwndList);
// The slot of an item data when it is in use, else null.
VLBITEM* GetVLBItem(VLBEXTRAINFO* lpVlb, LONG lData);
VLBITEM* AssignVLBItem(VLBEXTRAINFO* lpVlb);
// The slot of a row, found by instance key or made with the entry's full row; null when the
// row cannot be read.
VLBITEM* AssignVLBItemByRowID(TABEXTRA* lpTab, const ABRowId* lpRowId);
VLBITEM* AssignVLBItemByMapiRowIndex(TABEXTRA* lpTab, LONG lIndex);
VLBITEM* AssignVLBItemByRowPercentage(TABEXTRA* lpTab, ULONG ulPercentage);
VLBITEM* FindVLBItemFromInstanceKey(TABEXTRA* lpTab, const SBinary* lpInstanceKey);

// The list callbacks 0x5F4 to 0x639 (wParam the list); 1 when answered.
LRESULT DlgVLBoxHandleVLBMsg(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Refills a tab's list (null: the current tab) keeping selection, caret and top row where those
// rows still exist; nothing while the tab waits for its refill. 1.
LONG DlgVLBoxRefillCurrentTabLbox(HWND hwndDlg, TABEXTRA* lpTab);
// Empties the list of a tab with windows; 0 when it has none.
LONG DlgVLBoxResetCurrentTabLBox(HWND hwndDlg, TABEXTRA* lpTab);
// The slot of the changed row reads the entry again and is repainted.
void DlgVLBoxUpdateRowReference(TABEXTRA* lpTab, const SRow* lpRow);
// Deselects everything and selects the row about the middle of the page.
void DlgVLBoxMoveToRowID(TABEXTRA* lpTab, const ABRowId* lpRowId);
void DlgVLBoxSelectItemAtMapiBookmark(TABEXTRA* lpTab, BOOKMARK bookmark);

// ---- Window messages from the dialog --------------------------------------------------------

LRESULT DlgVLBoxHandleOwnerDrawMsg(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// -1 leaves the key to the list.
LRESULT DlgVLBoxHandleVKeyToItem(HWND hwndList, WPARAM wParam);
// Typing in the list starts a name search: -2 when the character went there, else -1.
LRESULT DlgVLBoxHandleCharToItem(HWND hwndList, WPARAM wParam);
void DlgVLBoxHandleCommand(HWND hwndDlg, HWND hwndList, UINT uCode);

// ---- Selection services ---------------------------------------------------------------------

LONG DlgVLBoxGetSelCount(TABEXTRA* lpTab, LONG fCountDisabled);
// 1 and the item when it names a slot in use, else 0 and -1.
LONG DlgVLBoxGetFirstSelItem(HWND hwndList, LONG* lplData);
LONG DlgVLBoxGetNextSelItem(HWND hwndList, LONG* lplData);
LONG DlgVLBoxGetSelItem(HWND hwndList, LONG* lplData);
LONG DlgVLBoxIsItemEnabled(HWND hwndList, LONG lData);
LONG DlgVLBoxIsItemSelected(HWND hwndList, LONG lData);
LONG DlgVLBoxIsMultiSel(HWND hwndList);
LRESULT DlgVLBoxDeselectAll(HWND hwndList);
void DlgVLBoxDeselectSelItem(HWND hwndList, LONG lData);
LONG DlgVLBoxEnableSelItem(HWND hwndList, LONG lData, LONG fEnable);
LONG DlgVLBoxQueryDisplayLines(HWND hwndList);
LPSRowSet DlgVLBoxGetMapiRowFromItemData(HWND hwndList, LONG lData);
const ABRowId* DlgVLBoxGetRowIDFromItemData(HWND hwndList, LONG lData);
// Enables or greys the row's item, its slot index out.
LONG DlgVLBoxTrackDisabledVLBItem(HWND hwndList, const ABRowId* lpRowId, LONG fEnable,
                                  LONG* lplData);
// Selects every row of a book of fewer than 1,000 rows; 0 (after a notice) for larger ones.
LONG DlgVLBoxSelectAll(HWND hwndList);
// Deletes the enabled selected entries from the book (groups kept with fSkipGroups), counting
// them on the status bar; the table's notifications then refill the list. 1 when the book took
// the deletion.
LONG DlgVLBoxDeleteSelItems(TABEXTRA* lpTab, LONG fSkipGroups);
// Asks whether to remove the selected entries and, on Yes, deletes them; 1 when asked Yes.
LONG DlgVLBoxAskDeleteSelItems(TABEXTRA* lpTab);

// The column table changed: the tab's rows are drawn again (null: the current tab).
void DlgVLBoxAddColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
void DlgVLBoxDeleteColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
void DlgVLBoxMoveColumn(HWND hwndDlg, LONG iTo, LONG iFrom, TABEXTRA* lpTab);
void DlgVLBoxResizeColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
