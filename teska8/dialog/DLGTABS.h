// The tabs of the dialog, one per shown book: the tab record and its windows, the books the
// profile offers, the table notifications and the refills they cause, and the layout of a tab's
// windows with its filter indicator.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <cstddef>

#include "MPIUTIL.h"

struct ABDLGEXTRA;
struct COLEXTRAINFO;
struct FILTEREXTRA;
struct NCEXTRAINFO;
struct TABADVISECONTEXT;
struct VLBEXTRAINFO;

// Flags of TABEXTRA::ulFlags.
enum : ULONG {
    kTabClosing = 0x1,
    kTabFilterEnabled = 0x4,
    kTabIgnoreAdvises = 0x8,
    kTabHasWindows = 0x10,
    kTabResetNeeded = 0x20,
    kTabRefillNeeded = 0x40,
    kTabLayoutStale = 0x80,
    kTabIsRfq = 0x100,
    kTabIsShared = 0x400,
    kTabCanSort = 0x800,
};

// Control ids of a tab's windows (the header and the list: kColumnHeaderId, kVlbId).
inline constexpr int kTabLabelId = 0x2000;
inline constexpr int kNameSearchId = 0x2001;

// The timer behind which table notifications gather.
inline constexpr UINT_PTR kRefillTimer = 8004;
inline constexpr UINT kRefillDelay = 500;

// WM_COMMAND of the open-book dialog, posted when every book is hidden.
inline constexpr UINT kOpenBookCommand = 4097;

#pragma pack(push, 1)

// One tab: the item data of its tab control item.
struct TABEXTRA {
    HWND hwndDlg;
    ULONG ulFlags;
    HKEY hkeyPrefs;
    LONG cDefaultSelections;
    ABIDENT* lpIdent;
    char* lpszKey; // the provider id as hexadecimal text
    ABACCESS access;
    TABADVISECONTEXT* lpAdvise; // belongs to the advise sink
    HWND hwndColumns;
    COLEXTRAINFO* lpCol;
    HWND hwndVLB;
    VLBEXTRAINFO* lpVlb;
    HWND hwndNC;
    HWND hwndLabel;
    NCEXTRAINFO* lpNC;
    LONG lReserved;
    FILTEREXTRA* lpFilter;
};

// What the table notifications of a book reach the tab through.
struct TABADVISECONTEXT {
    TABEXTRA* lpTab; // null once the tab let its book go
    LPMAPIADVISESINK lpSink;
    LPMAPIADVISESINK lpThreadSink;
    ULONG ulConnection;
};

// One book the profile offers, shown or not: an entry of the current-book list, one block
// holding the name and the provider id behind the identity.
struct ABCURBOOK {
    ABCURBOOK* lpNext;
    ABCURBOOK* lpPrev;
    LONG fIsRfq;
    ABIDENT ident;
};

#pragma pack(pop)

static_assert(offsetof(TABEXTRA, access) == 24);
static_assert(offsetof(TABEXTRA, lpAdvise) == 48);
static_assert(sizeof(TABEXTRA) == 88);
static_assert(sizeof(TABADVISECONTEXT) == 16);
static_assert(sizeof(ABCURBOOK) == 28);

// ---- Module and tab control -----------------------------------------------------------------

// Loads the indicator bitmaps and the tab images; 0 when one is missing.
LONG DlgTabsInitialize();
void DlgTabsDeinitialize();
// Subclasses the dialog's tab control and gives it the tab images.
void DlgTabsConnectTabSheet(HWND hwndDlg);
LRESULT CALLBACK TabCtrlSubclassProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// ---- Tabs -----------------------------------------------------------------------------------

// Opens a tab for every shown book and activates the first; 1.
LONG DlgTabsPopulateTabs(HWND hwndDlg);
// The container walk's callback (user data: the dialog): one book becomes a tab, or is only
// recorded when it is hidden. Always 1.
LONG AddABDlgTab(void* lpvContext, const char* lpszDisplayName, ULONG ulDisplayType, LONG lType,
                 const SBinary* lpsbinProviderId, const SBinary* lpsbinEntryId,
                 LPABCONT lpContainer, ULONG ulContainerFlags, LPMAPITABLE lpContentsTable,
                 LPMAPIADVISESINK lpAdviseSink, LPMAPIADVISESINK lpThreadSink, ULONG ulConnection,
                 void* lpvUserData);
// A record with its column, list, name-search and filter states, or null.
TABEXTRA* CreateTabExtra();
void FreeTabExtra(TABEXTRA* lpTab);
// Replaces a tab item's record; with fRelease the old record lets its book go and is freed.
void SetTabExtra(HWND hwndDlg, LONG nTab, TABEXTRA* lpTab, LONG fRelease);
// Makes a tab current, creating its windows the first time; unless fKeepDefault the book
// becomes the one to open first next time.
BOOL DlgTabsActivateTab(HWND hwndDlg, LONG nTab, LONG fKeepDefault);
// Activates the tab of the book a selector names (the default book is kept).
BOOL DlgTabsActivateABIDENT(HWND hwndDlg, const ABIDENT* lpSelector);
// Rebuilds columns and name search and refills the list of a tab with windows (null: the
// current tab); 1 when all three succeeded.
BOOL DlgTabsRefillCurrentTab(HWND hwndDlg, TABEXTRA* lpTab);
// Closes the current tab, its book recorded as not shown unless the dialog is being destroyed.
void DlgTabsCloseCurrentTab(HWND hwndDlg);
// Closes every tab of a dialog that is being destroyed.
void DlgTabsFreeTabInfo(HWND hwndDlg);
// Opens the referenced-names book's tab, making the book when the profile lacks it; with
// fActivate its tab becomes current.
void DlgTabsOpenRFQ(HWND hwndDlg, LONG fActivate);

// The tab to open first: the request's book, else the saved default book; -1 when neither.
LONG QueryDefaultABPref(HWND hwndDlg);
void SaveDefaultABPref(TABEXTRA* lpTab);
// Writes a book's shown preference, into hkey or into the book's key opened for the call.
void SetABShowPref(LONG fShown, const char* lpszName, const char* lpszKey, HKEY hkey);

// The current-book list, keyed by type, name (case-blind) and provider id.
LONG MarkABAsCurrent(ABDLGEXTRA* lpExtra, LONG lType, const char* lpszName,
                     const SBinary* lpsbinProviderId);
BOOL IsABCurrent(const ABDLGEXTRA* lpExtra, LONG lType, const char* lpszName,
                 const SBinary* lpsbinProviderId);
void MarkABAsNotCurrent(ABDLGEXTRA* lpExtra, LONG lType, const char* lpszName,
                        const SBinary* lpsbinProviderId);
void DlgTabsFreeCurrentBooks(ABDLGEXTRA* lpExtra);

// The list's registered item-count and display-name queries.
LRESULT DlgTabsHandleVLBQueryItemMsg(HWND hwndList, UINT uMsg, WPARAM wParam, LPARAM lParam);

// ---- Lookups --------------------------------------------------------------------------------

// Null when the index is past the last tab.
TABEXTRA* DlgTabsGetTabExtra(HWND hwndDlg, LONG nTab);
// The current tab's record and index, null and -1 when there is none.
TABEXTRA* DlgTabsGetCurrentTabExtra(HWND hwndDlg, LONG* lpnTab);
// The referenced-names book's tab, null and -1 when it has none.
TABEXTRA* DlgTabsGetRFQTab(HWND hwndDlg, LONG* lpnTab);
// The first tab named like the identity (and of its provider id when it has one), else -1.
LONG DlgTabsFindTabItemFromABIDENT(const ABIDENT* lpIdent, HWND hwndTabs);
LONG FindTabItemFromTabExtra(const TABEXTRA* lpTab, HWND hwndTabs);
LONG DlgTabsQueryTabItemFromExtra(const TABEXTRA* lpTab);
// The tab whose icon or label lies under the point (tab control coordinates), else null.
TABEXTRA* DlgTabsQueryTabFromTabPoint(HWND hwndDlg, int x, int y);
BOOL DlgTabsQueryABName(const TABEXTRA* lpTab, char* lpszBuffer, UINT cbBuffer);
// The book type of a tab, 0 when there is no such tab.
LONG DlgTabsQueryTabABContType(HWND hwndDlg, LONG nTab);
LONG DlgTabsQueryTabCount(HWND hwndDlg);
LONG DlgTabsQueryWritableTabCount(HWND hwndDlg);
// 1 when the name holds a parenthesis.
BOOL DlgTabsIsSharedABName(const char* lpszName);

// ---- Notifications and refills --------------------------------------------------------------

void DlgTabsIMAPITableAdviseSink(TABADVISECONTEXT* lpContext, const NOTIFICATION* lpNotification);
void DlgTabsExtendedAdviseSink(TABADVISECONTEXT* lpContext, const NOTIFICATION* lpNotification);
// Marks a tab with windows for a refill as a changed table does.
void DlgTabsForceTableAdviseSink(TABEXTRA* lpTab);
// Suspends (1) or resumes (0) a tab's notifications; resuming starts the refill of waiting marks.
void DlgTabsIgnoreAdvises(TABEXTRA* lpTab, LONG fIgnore);
// Refills every marked tab that does not ignore notifications.
void DlgTabsHandleWaitingVLBRefills(HWND hwndDlg);

// ---- Book management commands ----------------------------------------------------------------

// The File menu's book commands, each a modal dialog after the current-book list was rebuilt:
// a new personal book, hidden books shown again, personal books deleted, the current personal
// book renamed or saved under a new name.
void DlgTabsOpenNewTab(HWND hwndDlg);
void DlgTabsOpenExistingAB(HWND hwndDlg);
void DlgTabsDeleteAB(HWND hwndDlg);
void DlgTabsRenameCurrentAB(HWND hwndDlg);
void DlgTabsSaveAs(HWND hwndDlg);
INT_PTR CALLBACK NewABDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK RenameOstrelABDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SaveOstrelABAsDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK OpenExistingABDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DeleteABDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// The list dialogs: the books without a tab; the personal books but the referenced-names book.
// Each answers the number of names added.
LONG FillOpenLBox(HWND hwndDlg, HWND hwndList);
LONG FillDeleteLBox(HWND hwndDlg, HWND hwndList);
void OpenSelectedLBoxABs(HWND hwndDlg, HWND hwndList);
void DeleteSelectedLBoxABs(HWND hwndDlg, HWND hwndList);

// ---- Copying entries between books -----------------------------------------------------------

// 1 when the row may go into the target book: no entry there has its e-mail address (or, without
// one, its display name), or the user said Yes to adding it anyway.
BOOL DlgTabsRowValidInTarget(HWND hwndDlg, const ABACCESS* lpTarget, const SRow* lpRow);
// Copies the enabled selected entries of the source tab's list into the target tab's book, with
// the progress on the status bar; 1 when at least one entry was copied. The source stays.
BOOL DlgTabsDropVLBSelection(TABEXTRA* lpSource, TABEXTRA* lpTarget);

// ---- Layout and filter indicator ------------------------------------------------------------

// Lays out the current tab's windows; fMarkOthers marks every other tab for a later layout.
void DlgTabsRepositionTabControls(HWND hwndDlg, LONG fMarkOthers);
void DlgTabsUpdateIndicators(TABEXTRA* lpTab);
// A click on the current tab's filter indicator (dialog coordinates); 1 when handled.
BOOL DlgTabsHandleFilterBMPClick(HWND hwndDlg, POINT pt, LONG fRightButton);
