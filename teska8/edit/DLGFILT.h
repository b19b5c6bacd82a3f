// Each book's filter: a restriction of the tab's contents table, saved with the book. Until
// the filter dialog is built no book has a filter, and these answer as for a book without one.
#pragma once

#include <windows.h>

#include <mapidefs.h>

struct TABEXTRA;

// A tab's filter state.
struct FILTEREXTRA {
    HWND hwndFilterDlg; // nonzero once the filter dialog was opened for the tab
    LONG fCanDefine;
    LPSRestriction lpRestriction;
};

FILTEREXTRA* DlgFilterCreateExtraInfo();
void DlgFilterFreeExtraInfo(FILTEREXTRA* lpFilter);
LONG DlgFilterCanDefineFilter(TABEXTRA* lpTab);
LONG DlgFilterIsFilterActive(TABEXTRA* lpTab);
// The tab's restriction, null without a filter; it stays the filter state's.
LPSRestriction DlgFilterGetFilter(TABEXTRA* lpTab);
// Reads the book's saved filter and applies it to the tab's contents table; nonzero when done.
LONG DlgFilterRetrieveFilter(TABEXTRA* lpTab);
void DlgViewFilterAddressBook(TABEXTRA* lpTab);
// Applies (1) or removes (0) the tab's filter on its contents table, keeps the choice in the
// tab's flag 0x4 and the book's preferences, and refills a tab that has its windows.
void DlgFilterEnableFilter(TABEXTRA* lpTab, LONG fEnable);
