// The name search above each tab's list: the strip window "ZRABDlg_NC_ABDlg" with one edit
// field per header column. Typing into a field finds the first entry whose value in that column
// begins with the text, on a second contents table of the book, and moves the list to it.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <cstddef>

#include "DLGSBAR.h"

struct ABACCESS;
struct TABEXTRA;

inline constexpr char kNameSearchClass[] = "ZRABDlg_NC_ABDlg";
// The timer of a field: the search runs this long after the last character.
inline constexpr UINT_PTR kNameSearchTimer = 8006;
inline constexpr UINT kNameSearchDelay = 500;
inline constexpr int kNameSearchTextMax = 255;

#pragma pack(push, 1)

// A column's restriction: text left in its field when the focus moved to another field.
struct NCCOLINFO {
    BOOL fActive;
    LONG lReserved;
    SPropValue prop; // the column's tag, the value pointing at szText
    char szText[kNameSearchTextMax + 1];
};

// Whether the list's table accepts a restriction on a column (tag 0: a free entry).
struct NCRESTRICTINFO {
    ULONG ulTag;
    BOOL fCanRestrict;
};

// A tab's name-search state.
struct NCEXTRAINFO {
    HWND* lphwndFields; // one per column, in header order
    LONG cFields;
    LONG cCacheEntries;
    NCCOLINFO* lpColInfo; // cFields + 2 records
    NCRESTRICTINFO* lpCache;
    BOOL fRestrictionsStale;
    BOOL fSortPending;
    BOOL fCompletionShown;
    BOOL fSearching;
    ABACCESS* lpSearchBook;      // the search's own contents table of the tab's book
    LPSSortOrderSet lpSavedSort; // MAPI's; the search table's order before the first search
    SBAR_COUNTER_INFO counter;
    char* lpszTypeText;      // while a field has the focus, and after a found entry
    char* lpszSearchingText; // while a search runs
    char* lpszNotFoundText;  // after a search that found nothing
};

#pragma pack(pop)

static_assert(sizeof(NCCOLINFO) == 280);
static_assert(offsetof(NCEXTRAINFO, lpSearchBook) == 36);
static_assert(sizeof(NCEXTRAINFO) == 92);

// Registers the strip class; 0 (after error 17910) when that fails.
LONG DlgNCInitialize();
void DlgNCDeinitialize();
LRESULT CALLBACK DlgNCWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK NcChildProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// A zero-filled state, or null (after the tight-memory error).
NCEXTRAINFO* DlgNCCreateExtraInfo();
// Frees the fields' arrays, the search table and the texts with the state.
void DlgNCFreeExtraInfo(NCEXTRAINFO* lpNC);
// Rebuilds the fields for the tab's columns; 1 when done.
LONG DlgNCRefillCurrentTabColumns(HWND hwndDlg, TABEXTRA* lpTab);
// Destroys the fields and frees their arrays and the texts.
void DlgNCResetCurrentTabColumns(HWND hwndDlg, TABEXTRA* lpTab);
// Follow a column change: appended at iColumn, removed from iColumn, moved (the indexes that
// MoveColumn passes).
void DlgNCAddColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
void DlgNCDeleteColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
void DlgNCMoveColumn(HWND hwndDlg, LONG iTo, LONG iFrom, TABEXTRA* lpTab);
// The fields follow the list's horizontal scroll position (pixels).
void DlgNCHScroll(TABEXTRA* lpTab, LONG xPosition);
// Puts the focus into the first visible field of the current tab of the window's dialog (the
// window itself or its parent).
void DlgNCSetFocus(HWND hwnd);
// Empties every field and gives the search table back its order.
void DlgNCClearNameSearch(NCEXTRAINFO* lpNC);
// Shows and enables the field of column iColumn only when the list's table can restrict on it.
void DlgNCCanRestrict(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
// Searches the column's field text now, as the field's timer does (fComplete: put the found
// value into the field).
void NcSearch(HWND hwndField, TABEXTRA* lpTab, LONG iColumn, HWND hwndDlg, LONG fComplete);
