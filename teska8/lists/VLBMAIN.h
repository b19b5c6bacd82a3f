// The virtual list box: a list control that shows one page of an arbitrarily long list in an
// inner list box and asks its owner for every other item through callback messages. Items are
// known only by the 32-bit item data the owner hands out.
#pragma once

#include <windows.h>

#include <cstddef>

inline constexpr char kVlbClass[] = "ZRABDlg_VLBox_ABDlg";
inline constexpr char kVlbListBoxClass[] = "ZRABVLB_ListBox_VLB";
inline constexpr char kVlbMsgQueryItemCount[] = "ABDlg_VLBMsg_QueryItemCount";
inline constexpr char kVlbMsgQueryDisplayName[] = "ABDlg_VLBMsg_QueryDisplayName";

// Control styles beyond the list box's own.
inline constexpr DWORD kVlbsUseDataValues = 0x8000;
// The page list's control id inside the control.
inline constexpr int kVlbListBoxId = 100;
// Drag detection of the page list.
inline constexpr UINT_PTR kVlbDragTimer = 8001;
// The list box's auto-scroll timer message.
inline constexpr UINT kWmSysTimer = 0x118;

// Control messages (sent to the control).
enum : UINT {
    VLB_DELETESTRING = 0x5F4,
    VLB_FINDSTRING,
    VLB_FINDSTRINGEXACT,
    VLB_GETCOUNT,
    VLB_GETCURSEL,
    VLB_GETHORIZONTALEXTENT,
    VLB_GETITEMDATA,
    VLB_GETITEMHEIGHT,
    VLB_GETITEMRECT,
    VLB_GETSELCOUNT,
    VLB_GETTEXT,
    VLB_GETTEXTLEN,
    VLB_GETTOPINDEX,
    VLB_INITIALIZE,
    VLB_RESETCONTENT,
    VLB_SELECTSTRING,
    VLB_SETCURSEL,
    VLB_SETHORIZONTALEXTENT,
    VLB_SETITEMDATA,
    VLB_SETITEMHEIGHT,
    VLB_SETSEL,
    VLB_SETTABSTOPS,
    VLB_SETTOPINDEX,
    VLB_REPAINTITEM,
    VLB_GETLINESPERPAGE,
    VLB_ISMULTISEL,
    VLB_DESELECTALL,
    VLB_DESELECTITEM,
    VLB_ENABLEITEM,
    VLB_GETFIRSTSELITEM,
    VLB_GETNEXTSELITEM,
    VLB_ISITEMENABLED,
    VLB_ISITEMSELECTED,
    VLB_SELECTITEM,
    VLB_SCROLLDOWN,
    VLB_SCROLLUP,
    VLB_GETINFO,
    VLB_GETLISTBOX,
    VLB_SETREDRAW,
    VLB_REFRESH,
};
static_assert(VLB_REFRESH == 0x61B);

// Owner callbacks (sent by the control to its owner, wParam the control's window).
enum : UINT {
    VLBR_FINDSTRING = 0x61C,
    VLBR_FINDSTRINGEXACT,
    VLBR_GETITEMDATA,
    VLBR_GETTEXT,
    VLBR_GETTEXTLEN,
    VLBR_SELECTSTRING,
    VLBDND_IGNORE,
    VLBDND_DRAG,
    VLBDND_DROP,
    VLBDND_ENABLE,
    VLBDND_START,
    VLBQ_FINDITEM,
    VLBQ_FINDPOS,
    VLBQ_FIRST,
    VLBQ_ISITEMVALID,
    VLBQ_LAST,
    VLBQ_NEXT,
    VLBQ_PREV,
    VLBQ_RANGE,
    VLBQ_QUICKMENU,
    VLBQ_TRACKPOS,
    VLBN_FREEALL,
    VLBN_FREEALLEXCEPT,
    VLBN_FREEITEM,
    VLBN_HASFOCUS,
    VLBN_HEXTENTCHANGED,
    VLBN_HSCROLL,
    VLBN_LOCKITEM,
    VLBN_SHIFTCLICK,
    VLBN_UNLOCKITEM,
};
static_assert(VLBN_UNLOCKITEM == 0x639);

// State flags of the control.
enum : USHORT {
    kVlbExtendedSel = 0x01,
    kVlbHasFocus = 0x02,
    kVlbStrings = 0x04,
    kVlbMultipleSel = 0x08,
    kVlbFocusParked = 0x10,
    kVlbRButtonPassed = 0x20,
    kVlbDataMode = 0x40,
    kVlbInSize = 0x80,
};

#pragma pack(push, 1)

// The question and answer of one callback. Control messages that take a record take one
// filled by the caller: its item data names the item, its text field is the caller's buffer.
struct VLBREQUEST {
    LONG nCtlId;
    LONG nStatus; // 0 when the owner answered
    LONG lData;
    LONG nIndex;
    LPARAM lFindString;
    char* lpszText;
    LONG x;
    LONG y;
    LONG nKeyState;
};

// The window placed above the page list (the column header), given at creation.
struct VLBFRIEND {
    HWND hwndFriend;
    LONG cyFriend;
    LONG dxFriend;
};

// One selected or disabled item of a multiple-selection control.
struct VLBSELITEM {
    LONG fInUse;
    LONG fEnabled;
    LONG lData;
    LONG nIndex;
};

struct VLBSTATE {
    LONG cyItem;
    LONG nCount;
    LONG nId;
    LONG nLines;
    LONG nRedraw;
    LONG fHScroll;
    LONG fInternalSel;
    HFONT hFont;
    HINSTANCE hInstance;
    HWND hwnd;
    HWND hwndList;
    HWND hwndParent;
    LONG lSingleSel;
    DWORD dwStyle;
    LONG lRange; // -2 until asked, -1 when the owner gives none
    LONG lTopPos;
    VLBFRIEND vlbFriend;
    VLBREQUEST vlbr;
    USHORT wFlags;
    LONG fDragging;
    LONG fBtnDownPassed;
    LONG lBtnDownPoint;
    LONG nDragTimer;
    LONG nBtnDownKeys;
    VLBSELITEM* lpSelItems;
    ULONG cSelItems;
    ULONG cSelCapacity;
};

#pragma pack(pop)

static_assert(sizeof(VLBREQUEST) == 36);
static_assert(offsetof(VLBREQUEST, lpszText) == 20);
static_assert(sizeof(VLBFRIEND) == 12);
static_assert(sizeof(VLBSELITEM) == 16);
static_assert(offsetof(VLBSTATE, vlbFriend) == 64);
static_assert(offsetof(VLBSTATE, wFlags) == 112);
static_assert(sizeof(VLBSTATE) == 146);

// The two registered messages, 0 before VLBInitialize.
inline UINT vlbMsgQueryItemCount = 0;
inline UINT vlbMsgQueryDisplayName = 0;

// Registers the classes and messages and makes the pens; 0 (after error 17911) on failure.
BOOL VLBInitialize();
void VLBDeinitialized();
// Makes the edge pens anew from the system colours; the old ones stay when that fails.
void VLBSysColorChange();
LRESULT CALLBACK VLBWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK VLBSuperclassLBProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
