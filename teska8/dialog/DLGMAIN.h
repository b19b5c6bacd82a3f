// The address-book dialog: the request export, the state record every dialog module reaches,
// the window class and message loop, and the dialog's two layouts.
#pragma once

#include <windows.h>

#include <cstddef>

#include "teska8.h"

// Control ids of the main dialog.
enum : int {
    kStatusBarId = 3,
    IDC_AB_TABS = 4096,
    IDC_ADD_PBUTTON = 4097,
    IDC_ADDRESS_LIST_PBUTTON = 4098,
    IDC_BC_PBUTTON = 4099,
    IDC_CC_PBUTTON = 4100,
    IDC_CLOSE_LIST_PBUTTON = 4101,
    IDC_DIAL_PBUTTON = 4102,
    IDC_GROUP_LBOX = 4103,
    IDC_GROUP_SELADDR_PBUTTON = 4104,
    IDC_INFORMATION_PBUTTON = 4105,
    IDC_MAIL_PBUTTON = 4106,
    IDC_REMOVE_PBUTTON = 4107,
    IDC_SAVEGROUP_PBUTTON = 4108,
    IDC_TO_PBUTTON = 4109,
    kColumnHeaderId = 8194,
    kVlbId = 8195,
};

inline constexpr char kMainDialogClass[] = "ZRABDlg80";
inline constexpr UINT kMainDialogTemplate = 0x400A;
inline constexpr UINT kMainMenu = 4000;
inline constexpr UINT kMainAccelerators = 4000;
inline constexpr UINT kFirstCursor = 4000;
inline constexpr int kCursorCount = 7;
inline constexpr ULONG kFindHintValueName = 17798;
// The caption of the dialog's questions.
inline constexpr ULONG kQuestionCaption = 19043;

// The wait cursor for the life of an operation that may take noticeable time; the cursor shown
// before comes back at its end.
class WaitCursor {
public:
    WaitCursor() : hcurOld_(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(hcurOld_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR hcurOld_;
};

// State flags of ABDLGEXTRA::ulFlags.
enum : ULONG {
    kExtraHasListButtons = 0x1,
    kExtraAddressListShown = 0x2,
    kExtraDirty = 0x4,
    kExtraMinimized = 0x8,
    kExtraClosing = 0x10,
    kExtraFindHint = 0x20,
    kExtraMoving = 0x40,
    kExtraFocusGroup = 0x80,
    kExtraFocusList = 0x100,
    kExtraHasPab = 0x200,
    kExtraHasModifiablePab = 0x400,
    kExtraFocusInProcess = 0x800,
    kExtraParentDisabled = 0x1000,
    kExtraFillingTabs = 0x2000,
    kExtraHasRfq = 0x4000,
    kExtraRfqTab = 0x8000,
    kExtraValidate = 0x10000,
    kExtraRefillWaiting = 0x20000,
};

#pragma pack(push, 1)

// One control of the bottom row or of the address-list column; id 0 marks a removed entry,
// -1 the end of the table.
struct CTLINFO {
    LONG nId;
    LONG fInSingleList;
    LONG fInTypedLists;
    LONG cy;
    LONG cx;
};

struct GLBEXTRA;

// The state of one running dialog; ABInvokeAddressBook owns it for the life of its call.
struct ABDLGEXTRA {
    LONG nCurTab;
    LONG nShowCmd;
    ULONG ulFlags;
    HFONT hFont;
    HWND hwndDlg;
    HWND hwndFocus;
    void* lpReserved;
    void* lpBooks;
    ABDLGREQUEST* lpRequest;
    LONG nLoopDepth;
    LONG dxBc;
    LONG dxCc;
    LONG cxGroup;
    LONG xMinTabRight;
    LONG cyLast;
    LONG cxLast;
    LONG cyButtonGap;
    LONG cyBottomMargin;
    LONG yMinTabBottom;
    LONG cxRightMargin;
    LONG cxButtons;
    LONG nButtons;
    CTLINFO* lpButtons;
    CTLINFO* lpDancing;
    LONG nColMenuPos;
    HMENU hColMenuDefault;
    HMENU hColMenuParent;
    LONG nPrevTarget;
    LONG nCurTarget;
    GLBEXTRA* lpGroup;
};

#pragma pack(pop)

static_assert(sizeof(CTLINFO) == 20);
static_assert(sizeof(ABDLGEXTRA) == 120);
static_assert(offsetof(ABDLGEXTRA, lpRequest) == 32);
static_assert(offsetof(ABDLGEXTRA, dxBc) == 40);
static_assert(offsetof(ABDLGEXTRA, lpButtons) == 88);
static_assert(offsetof(ABDLGEXTRA, lpGroup) == 116);

// ---- The request ----------------------------------------------------------------------------

extern "C" LONG WINAPI ABInvokeAddressBook(ABDLGREQUEST* lpRequest);

// 1 accepts, 0 refuses the caller's interface version; asks the user once per process.
LONG DlgMainIsABAPIVsnValid(ULONG ulVersion);
// Repairs the request flags in place with a warning per repair; 0 refuses them.
LONG DlgMainValidateDlgFlags(ULONG* lpulFlags);
void ApplyDefaultABSelections(ABDLGEXTRA* lpExtra, const NCCREPLY* lpDefaults);
LONG SelectEMailItem(ABDLGEXTRA* lpExtra, const ABEMAILITEM* lpItem);
LONG SelectFullItem(ABDLGEXTRA* lpExtra, const ABFULLITEM* lpItem);
LONG TrackEMailItemInAL(ABDLGEXTRA* lpExtra, const ABEMAILITEM* lpItem);
LONG TrackFullItemInAL(ABDLGEXTRA* lpExtra, const ABFULLITEM* lpItem);

// Lets a test watch the request's dialog: called once it exists, before the loop runs.
inline void (*lpfnDlgMainCreated)(HWND hwndDlg) = nullptr;

// ---- The window and its loop ----------------------------------------------------------------

// Starts every dialog module and registers "ZRABDlg80"; 0 when anything is missing.
LONG DlgMainInitialize();
void DlgMainDeinitialize();

// The dialog's state record, or null (a null window is a failed precondition).
ABDLGEXTRA* DlgMainGetExtra(HWND hwndDlg);
void DlgMainSetExtra(HWND hwndDlg, ABDLGEXTRA* lpExtra);

INT_PTR CALLBACK MainDlgProc(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LONG OnABDlgInit(HWND hwndDlg, ABDLGEXTRA* lpExtra, LONG fUseMinimumSize);
void DlgMainMessageLoop(ABDLGEXTRA* lpExtra);
void DoNullEvent(HWND hwndDlg);
void DlgMainReactivateModalParent(ABDLGEXTRA* lpExtra);
// Ends the dialog: lResult 1 OK (the reply is built) or 2 Cancel.
void DismissABDlg(HWND hwndDlg, LONG lResult);

void DlgMainControlsNeedValidating(HWND hwndDlg, ABDLGEXTRA* lpExtra);
void DlgMainSetLastFocus(ABDLGEXTRA* lpExtra, ULONG ulFocusBits);
void DlgMainDialogDirty(HWND hwndDlg);
void SetDefPButton(HWND hwndDlg, int id);
// 1 when a submenu of hMenu holds the command as one of its own items.
LONG DlgMainFindMenuItem(HMENU hMenu, UINT idCommand, HMENU* lphSubMenu, int* lpnPos,
                         int* lpnTopPos);
void DeleteDebugMenu(HMENU hMenu);
void DlgMainFocusToCurrentVLB(HWND hwndDlg);
LONG DlgMainCountCurrentABs(HWND hwndDlg, LONG fPersonalOnly);
LONG DlgMainCountCurrentHiddenABs(HWND hwndDlg, LONG fPersonalOnly);
LONG DlgMainShowTypeBmps(HWND hwndDlg);
int GetFirstBottomBtnIndex(const ABDLGEXTRA* lpExtra);
LONG ValidateABDlgExtra(const ABDLGEXTRA* lpExtra);

// ---- The dialog's modal dialogs -------------------------------------------------------------

// Their Help button.
inline constexpr int kModalHelpButton = 9;
// Centres a modal dialog on its parent; its Help button works only when help is there.
void DlgMainPrepareModal(HWND hwnd);
// Cancel ends a modal dialog and Help shows the help topic of its template; 1 when the command
// was one of the two.
BOOL DlgMainHandleModalCommand(HWND hwnd, UINT id, UINT idTemplate);

// The cursors of the module, 4000 to 4006 of the language library by index.
HCURSOR DlgMainGetCursor(int iCursor);

// ---- Layout ---------------------------------------------------------------------------------

void DlgMainGetDlgClientRect(HWND hwndDlg, RECT* lprc);
void DlgMainGetDlgWindowRect(HWND hwndDlg, RECT* lprc, LONG fNoStatusBar);
void DlgMainEnableAndShowControl(HWND hwndDlg, int id, BOOL fEnable, BOOL fShow);
void GetMinDlgWindowRect(ABDLGEXTRA* lpExtra, RECT* lprc);
void InitDancingCtlsInfo(ABDLGEXTRA* lpExtra);
void InitBottomButtonsCtlsInfo(ABDLGEXTRA* lpExtra, LONG cyFirstButton);
// The window width the layout needs, -1 without a record.
LONG FixABDlgWidth(HWND hwndDlg);
// Switches to the address-list layout (1) or the list layout (0).
void DlgMainDanceDialog(HWND hwndDlg, LONG fAddressList);
void OnABDlgSize(HWND hwndDlg, UINT uSizeType, int cx, int cy, LONG fAdjustMargin);
void RepositionBottomDlgButtons(HWND hwndDlg, int xLeft, int xRight, int yTop);
void DlgMainRepositionDancingCtls(HWND hwndDlg);
