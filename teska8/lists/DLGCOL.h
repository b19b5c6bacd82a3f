// The column header of each tab's list, its columns' display names and preferences, and the
// column set and sort order of the tab's contents table.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <cstddef>

struct ABACCESS;
struct TABEXTRA;
class COLVLB_TRACKER;

inline constexpr char kColumnsClass[] = "ZRABDlg_Col_ABDlg";

// What a preference record carries (COLPREFINFO masks).
enum : ULONG {
    kColPrefPosition = 0x1,
    kColPrefSort = 0x2,
    kColPrefShown = 0x4,
    kColPrefWidth = 0x8,
};

#pragma pack(push, 1)

// One column of a tab in display order.
struct COLTABLEITEM {
    LONG cxWidth;
    LONG fDescending;
    ULONG ulPropTag;
};

// One column's preferences, read and written by a mask.
struct COLPREFINFO {
    BOOL fShown;
    BOOL fDescending;
    LONG nPosition;
    LONG cxWidth;
};

// A tab's column state.
struct COLEXTRAINFO {
    LONG iDragColumn;
    LONG dxDrag;
    LONG dyDrag;
    HMENU hColMenu;
    ULONG* lpulMenuTags;
    ULONG cMenuTags;
    ULONG* lpulAllTags;
    ULONG cAllTags;
    LONG iQuickMenuColumn;
    LONG cSortItems;
    ULONG ulFlags;
    HBITMAP hbmDrag;
    HBITMAP hbmUnderStart;
    HBITMAP hbmUnderDrag;
    COLVLB_TRACKER* lpTracker;
    COLTABLEITEM* lpColTable;
    POINT ptStart;
    RECT rcDrag;
    ULONG ulPrimarySortKey;
};

#pragma pack(pop)

static_assert(sizeof(COLTABLEITEM) == 12);
static_assert(sizeof(COLPREFINFO) == 16);
static_assert(offsetof(COLEXTRAINFO, lpColTable) == 60);
static_assert(sizeof(COLEXTRAINFO) == 92);

// Registers the header class and makes the brushes; 0 (after error 17907) when the system's
// header class is missing or cannot be superclassed.
LONG DlgColInitialize();
void DlgColDeinitialize();
void DlgColSysColorChange();
LRESULT CALLBACK ColumnsWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// The system header's own handling of a message of a column header.
LRESULT DlgColCallHeaderProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// The face, highlight and shadow brushes of the module (drag images), owned by it.
void DlgColQueryBrushes(HBRUSH* lphbrFace, HBRUSH* lphbrHighlight, HBRUSH* lphbrShadow);
// Draws a header item (WM_DRAWITEM); 1 when drawn.
LRESULT DlgColHandleOwnerDrawMsg(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// ---- Column state ---------------------------------------------------------------------------

// A zero-filled state with an empty popup menu, or null.
COLEXTRAINFO* DlgColCreateExtraInfo();
void DlgColFreeExtraInfo(COLEXTRAINFO* lpCol);
// Removes every header item and gives the tab a fresh column state.
void DlgColResetCurrentTabColumns(HWND hwndDlg, TABEXTRA* lpTab);
// Builds the tab's columns from the book and its preferences; 1 when done.
LONG DlgColRefillCurrentTabColumns(HWND hwndDlg, TABEXTRA* lpTab);

// ---- Names ----------------------------------------------------------------------------------

// The display name of a property: a long name and a short name (the width's measure) in one
// block that the caller frees through the long name with UTLFreeString. Without a long-name
// out it only answers whether the tag has a name. The book may be null.
BOOL DlgColLoadPropTagStrings(ULONG ulTag, const ABACCESS* lpBook, char** lplpszLong,
                              char** lplpszShort);

extern "C" int WINAPI ABQueryPropTagString(ABACCESS* lpBook, ULONG ulTag, char* lpszBuffer,
                                           UINT cbBuffer);
extern "C" ULONG WINAPI ABQueryPropTagFromString(ABACCESS* lpBook, const char* lpszName,
                                                 BOOL fCreate);

// ---- Preferences ----------------------------------------------------------------------------

// Reads the fields of ulMask, writing the defaults of missing values (hkey: always null).
void DlgColQueryColPrefInfo(TABEXTRA* lpTab, ULONG ulTag, COLPREFINFO* lpPref, ULONG ulMask,
                            HKEY hkey);
void DlgColSetColPrefInfo(TABEXTRA* lpTab, ULONG ulTag, const COLPREFINFO* lpPref, ULONG ulMask,
                          HKEY hkey);

// ---- Changes of the columns (null tab: the current tab) --------------------------------------

void DlgColAddColumn(HWND hwndDlg, const char* lpszName, ULONG ulTag, TABEXTRA* lpTab);
BOOL DlgColDeleteColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
BOOL DlgColResizeColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
BOOL MoveColumn(TABEXTRA* lpTab, LONG iTo, LONG iFrom);
BOOL SwapColumns(TABEXTRA* lpTab, LONG i, LONG j);
// The column selection's result: the shown columns in order with their widths.
BOOL DlgColApplyColSelResults(TABEXTRA* lpTab, const COLTABLEITEM* lpItems, LONG cItems);
void DlgColApplySortToAllColumns(HWND hwndDlg, LONG fDescending);
// Writes the book key's primary sort key ("CO." and the tag; 0 for none) when the book has a key.
void UpdateColPrefPrimarySortKey(TABEXTRA* lpTab, ULONG ulTag);
// Makes the tag the first sort key (the first column's tag: none); 1 when sorted.
LONG DlgColSetPrimarySortKey(TABEXTRA* lpTab, ULONG ulTag);
// Rebuilds the column table from the header, then the table's column set and sort order when
// asked; 1 when done.
LONG RebuildColTable(TABEXTRA* lpTab, LONG fColumnSet, LONG fSort, LONG fQuiet);

// ---- Queries of the given or (null) current tab ---------------------------------------------

LONG DlgColQueryColCount(HWND hwndDlg, TABEXTRA* lpTab);
LONG DlgColQueryColIndexFromPropTag(TABEXTRA* lpTab, ULONG ulTag);
LONG DlgColQueryColName(HWND hwndDlg, LONG iColumn, char* lpszBuffer, UINT cbBuffer,
                        TABEXTRA* lpTab);
LONG DlgColQueryColPropTag(HWND hwndDlg, LONG iColumn, ULONG* lpulTag, TABEXTRA* lpTab);
LONG DlgColQueryColWidth(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab);
BOOL DlgColQueryColSort(HWND hwndDlg, LONG iColumn, LONG* lpfDescending, TABEXTRA* lpTab);
const COLTABLEITEM* DlgColQueryColTable(HWND hwndDlg, LONG* lpcColumns, TABEXTRA* lpTab);
ULONG DlgColQueryPrimarySortKey(TABEXTRA* lpTab);
// The named tags of the book's full column set, in the table's order.
BOOL DlgColQueryAllPropTags(TABEXTRA* lpTab, const ULONG** lplpulTags, ULONG* lpcTags);

// ---- Header windows -------------------------------------------------------------------------

LONG QueryColCount(HWND hwndHeader);
LONG QueryColName(HWND hwndHeader, LONG iColumn, char* lpszBuffer, UINT cbBuffer);
LONG QueryColPropTag(HWND hwndHeader, LONG iColumn, ULONG* lpulTag);
LONG QueryColWidth(HWND hwndHeader, LONG iColumn);
BOOL QueryColSort(HWND hwndHeader, LONG iColumn, LONG* lpfDescending);
BOOL SetColWidth(HWND hwndHeader, LONG iColumn, LONG cxWidth);
HWND GetABDlgFromColumns(HWND hwndHeader);
TABEXTRA* GetColumnTabExtra(HWND hwndHeader);
