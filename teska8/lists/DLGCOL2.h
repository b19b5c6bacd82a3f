// The column selection and sort dialogs, the column menu of each tab (in the dialog's menu and
// as the header's quick menu), dragging header items to move or remove columns, and the resize
// line that runs through the list while a divider is dragged.
#pragma once

#include <windows.h>

#include <commctrl.h>

struct ABDLGEXTRA;
struct COLEXTRAINFO;
struct TABEXTRA;

// Templates of the two dialogs (also their help topics).
inline constexpr UINT kColumnSelectionDialog = 0x4021;
inline constexpr UINT kColumnSortDialog = 0x4005;

// Commands of a column menu: column items from kColMenuFirstItem (one per menu tag), then the
// sort and dialog commands.
inline constexpr UINT kColMenuFirstItem = 4136;
inline constexpr UINT kColMenuSortAllAscending = 8233;
inline constexpr UINT kColMenuSortAllDescending = 8234;
inline constexpr UINT kColMenuSortByColumn = 8235;
inline constexpr UINT kColMenuColumns = 8236;
inline constexpr UINT kColMenuSort = 8237;
// At most this many columns of the fixed list become column items.
inline constexpr LONG kColMenuMaxColumns = 11;

// Flags of COLEXTRAINFO::ulFlags.
enum : ULONG {
    kColDragOverHeader = 0x1,    // the mouse is over the header during a drag
    kColDragImageOnHeader = 0x2, // the drag image overlaps the header
    kColDragging = 0x4,          // an item drag holds the mouse
    kColHeaderNotified = 0x8,    // the header sent a notification during this press
    kColWidthPending = 0x10,     // a divider drag ended; its width is still to be applied
    kColDragImageShown = 0x20,   // the drag image is on the screen
};

// ---- Dialogs ----------------------------------------------------------------------------------

// Runs the column selection dialog for a tab with windows: 1 OK (the columns changed), 2 Cancel.
INT_PTR DlgCol2ColumnSelection(ABDLGEXTRA* lpExtra, TABEXTRA* lpTab);
// Runs the column sort dialog for the dialog's current tab: 1 OK, 2 Cancel.
INT_PTR DlgCol2ColumnSort(HWND hwndDlg);
INT_PTR CALLBACK ColumnSelectionDlgProc(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ColumnSortDlgProc(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// The selection dialog's demonstration button: its title drawn cut with an ellipsis.
LRESULT CALLBACK DemoPButtonSubclassProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// ---- Column menu ------------------------------------------------------------------------------

// Finds the column submenu of the dialog's menu (two places behind Find); 1 when found.
LONG DlgColSaveDefaultColMenuInfo(ABDLGEXTRA* lpExtra);
// A column callback (user data: the tab): a named column joins the tab's column menu and its
// list of every named column. Always 1.
LONG AddColumnToColumnMenu(ULONG ulPropId, ULONG ulPropType, ULONG ulTag, void* lpvUserData);
// Replaces the menu of every named column by the tab's column menu and puts it in place.
void FinalizeColumnMenu(TABEXTRA* lpTab);
// Inserts text idText (formatted with lpszArgument when given) at a position; TRUE when done.
BOOL AddColumnMenuItem(HMENU hMenu, UINT nPosition, UINT idCommand, UINT idText,
                       const char* lpszArgument);
// Puts the tab's column menu (1) or the default one (0) into the dialog's menu.
void DlgColActivateColMenu(TABEXTRA* lpTab, LONG fActivate);
// Enables, checks and greys the tab's column menu (null tab: the submenu is disabled); fQuick
// for the header's quick menu, where shown columns are greyed instead of checked.
void DlgColValidateColumnMenu(HWND hwndDlg, TABEXTRA* lpTab, LONG fQuick);
// Shows the column menu at the point of a right button press on the header.
void RunColMenuAsQuickMenu(HWND hwndHeader, LPARAM lParam);
// Carries out a column menu command (4136 to 8237) for the tab whose header it is.
void DlgColHandleMenuCmd(HWND hwndHeader, UINT idCommand);

// ---- Dragging and resize tracking -------------------------------------------------------------

// A mouse message of the header (press, move, release); 1 when handled, with the answer in
// *lplResult.
LONG HandleColMouseMsg(HWND hwndHeader, UINT uMsg, WPARAM wParam, LPARAM lParam,
                       LRESULT* lplResult);
// The header item under a point (header coordinates) and its left edge; FALSE (and -1, 0) off
// the items.
BOOL FindColItem(HWND hwndHeader, POINT pt, LONG* lpiItem, LONG* lpxLeft);
// Where a dragged column dropped at pt (header coordinates) goes: the item there, the count
// behind the last item, -1 when that is the dragged column itself.
LONG MapTrackIndicatorToColumn(HWND hwndDlg, TABEXTRA* lpTab, POINT pt);
// The image of an item being dragged, or null.
HBITMAP CreateColDragBitmap(HWND hwndHeader, LONG iItem, const RECT* lprc);
void DrawColDragBitmapBG(HDC hdc, const RECT* lprc);
// A notification of the current tab's header (the resize line and the width of a divider drag).
LRESULT DlgColHandleNotification(HWND hwndDlg, NMHDR* lpnmh);

// The resize line drawn through the list while a header divider is dragged.
class COLVLB_TRACKER {
public:
    explicit COLVLB_TRACKER(TABEXTRA* lpTab);
    ~COLVLB_TRACKER();
    COLVLB_TRACKER(const COLVLB_TRACKER&) = delete;
    COLVLB_TRACKER& operator=(const COLVLB_TRACKER&) = delete;

    void BeginTrack(const NMHEADERA* lpnmh);
    void CalcTrackRect(const NMHEADERA* lpnmh);
    void Track(const NMHEADERA* lpnmh);
    void EndTrack();
    // The line's rectangle in the page list's client coordinates (empty when not shown).
    const RECT& LineRect() const { return rcLine_; }

private:
    void InvertLine();

    TABEXTRA* lpTab_;
    COLEXTRAINFO* lpCol_;
    HWND hwndHeader_;
    HWND hwndVLB_;
    HWND hwndList_;
    HDC hdcList_;
    LONG cxList_;
    LONG xOrigin_;
    RECT rcLine_;
};
