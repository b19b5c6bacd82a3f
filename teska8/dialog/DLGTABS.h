// The tabs of the dialog: one per shown book, each with the book's list. Until the tabs are
// built the dialog starts with no tab and these answer as for a dialog without books.
#pragma once

#include <windows.h>

struct ABIDENT;

LONG DlgTabsInitialize();
void DlgTabsDeinitialize();
void DlgTabsConnectTabSheet(HWND hwndDlg);
void DlgTabsPopulateTabs(HWND hwndDlg);
void DlgTabsOpenRFQ(HWND hwndDlg, LONG fActivate);
void DlgTabsRepositionTabControls(HWND hwndDlg, LONG fRepaint);
void DlgTabsFreeTabInfo(HWND hwndDlg);
LONG DlgTabsQueryTabCount(HWND hwndDlg);
void DlgTabsActivateTab(HWND hwndDlg, LONG nTab, LONG fFocus);
// The index of the book's tab after making it current, -1 when the book has no tab.
LONG DlgTabsActivateABIDENT(HWND hwndDlg, const ABIDENT* lpSelector);
// The index of the book's tab, -1 when it has none.
LONG DlgTabsFindTabItemFromABIDENT(HWND hwndDlg, const ABIDENT* lpSelector);
void DlgTabsHandleWaitingVLBRefills(HWND hwndDlg);
void DlgTabsHandleFilterBMPClick(HWND hwndDlg, POINT pt, LONG fRightButton);
