// Popup buttons: a frame window holding a standard button, the frame handling the menu and the
// button painting, mouse and keys. After a mouse press the chosen item is reported only once
// the double-click time has passed, so that a double click can be reported instead.
#include "DLGPOPUP.h"

#include <windowsx.h>

#include <cstring>
#include <iterator>

#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

namespace {

// The class name decides a frame's behaviour: FrameNcCreate looks in the upper-cased name for
// PDOWN, ICON and a closing K80. ZRABPDownICONK80 therefore sets PopDown, BGlyphOnly and KBD,
// while ZRABPUp80 sets none of them. A new name must keep to this pattern.
constexpr const char* kPopupClasses[] = {
    "ZRABPDown80",  "ZRABPUp80",  "ZRABPDownICON80",  "ZRABPUpICON80",
    "ZRABPDownK80", "ZRABPUpK80", "ZRABPDownICONK80", "ZRABPUpICONK80",
};
// The longest text handled, without its terminator. Buffers are declared one larger, so a longer
// menu text is cut to 40 characters.
constexpr int kTextMax = 40;
// Stands for no item in MenuSEL. It is also what remains when the -1 that GetMenuItemID returns
// for a submenu or an absent item is cast to USHORT, so those cases need no test of their own.
constexpr USHORT kNoItem = 0xFFFF;
constexpr DWORD kRopThroughBrush = 0x00E20746; // DSPDxax: the brush where the glyph is white
constexpr DWORD kRopBitmapFace = 0x00B8074A;   // PSDPxax: the brush where the bitmap is black

// How a menu was last left.
enum : LONG {
    kSelNone = 0,
    kSelEnter = 1,
    kSelEscape = 2,
    kSelOtherKey = 3,
    // Both Tab modes are chosen in the menu hook, which turns the key into Enter; FrameMenuSelect
    // later posts the Tab that was held back.
    kSelShiftTab = 4,
    kSelSpace = 5,
    kSelTab = 6,
    kSelMouse = 7,
};

// One record serves all frames, so there is one press, one waiting choice and one open menu at a
// time. ChildLButtonDown starts the press timer and opens the menu, FrameItemChosen fills the
// deferred message, and FrameTimer posts it unless ChildDoubleClick or CancelPress has dropped it
// first. All zero means idle with nothing loaded.
struct POPUPSTATE {
    bool fRegistered[std::size(kPopupClasses)];
    // The frame whose press timer runs; the timer is killed and the press cleared through this
    // handle.
    HWND hwndPressed;
    bool fPressPending;
    HWND hwndDeferred;
    UINT uDeferredMsg;
    WPARAM wDeferred;
    LPARAM lDeferred;
    // True only while a chosen item waits for the press timer. The deferred fields keep their old
    // values afterwards, so they mean nothing without this flag.
    bool fDeferredReady;
    bool fMenuJustOpened;
    // Set when the mouse closes a drop-down menu over its own button, because the same press would
    // otherwise reopen the menu at once.
    bool fIgnoreNextClick;
    HHOOK hhook;
    HWND hwndTracking;
    int cyScreen;
    // The two heights below are measured at first use and then kept; 0 means not measured yet.
    int cyMenuItem;
    int cySeparator;
    HBITMAP rghbmGlyphs[4];
    int cxGlyph;
    int cyGlyph;
    int cxGlyphArea;
    HBRUSH hbrText;
    HBRUSH hbrGray;
    bool fGlyphsLoaded;
};
POPUPSTATE popup;

// The record hangs on the window's extra bytes. The result is null for a null window, before
// FrameNcCreate has finished and after FrameDestroy, so callers must test it.
BFRAME* Frame(HWND hwndFrame) {
    return hwndFrame ? reinterpret_cast<BFRAME*>(GetWindowLongPtrA(hwndFrame, 0)) : nullptr;
}

HWND FrameOfChild(HWND hwndChild) {
    return GetParent(hwndChild);
}

// Each handle is cleared after its deletion, so this works on a half-loaded set and may run twice.
// Clearing fGlyphsLoaded lets the next frame load everything again.
void ReleaseResources() {
    for (HBITMAP& hbm : popup.rghbmGlyphs) {
        if (hbm) DeleteObject(hbm);
        hbm = nullptr;
    }
    if (popup.hbrText) DeleteObject(popup.hbrText);
    if (popup.hbrGray) DeleteObject(popup.hbrGray);
    popup.hbrText = popup.hbrGray = nullptr;
    popup.fGlyphsLoaded = false;
}

void UnregisterClasses() {
    for (size_t i = 0; i < std::size(kPopupClasses); ++i) {
        // Only classes that did register are removed, which lets this also undo a registration
        // that stopped halfway.
        if (popup.fRegistered[i]) UnregisterClassA(kPopupClasses[i], hinstAB);
        popup.fRegistered[i] = false;
    }
}

// The glyphs and brushes, made at the first frame's creation; all or nothing.
bool InitPopupHandlerDelayed() {
    if (popup.fGlyphsLoaded) return true;
    // Four bitmaps with consecutive ids are loaded: 4001 to 4004 on a colour display, 4005 to 4008
    // otherwise.
    const UINT idFirst = UTLIsColorDisplay() ? 4001 : 4005;
    bool fAll = true;
    for (int i = 0; i < 4; ++i) {
        popup.rghbmGlyphs[i] = LoadBitmapA(hinstLanguage, MAKEINTRESOURCEA(idFirst + i));
        fAll = fAll && popup.rghbmGlyphs[i];
    }
    COLORREF crGray = GetSysColor(COLOR_GRAYTEXT);
    // Windows gives 0 for grey text when the display has no solid grey, and grey equal to the
    // button face could not be seen. Either case falls back to a middle grey.
    if (crGray == 0 || crGray == GetSysColor(COLOR_BTNFACE)) crGray = RGB(0x80, 0x80, 0x80);
    popup.hbrText = CreateSolidBrush(GetSysColor(COLOR_BTNTEXT));
    popup.hbrGray = CreateSolidBrush(crGray);
    if (!fAll || !popup.hbrText || !popup.hbrGray) {
        ReleaseResources();
        UnregisterClasses();
        return false;
    }
    BITMAP bm = {};
    // Glyph 2 gives the measures used to place either glyph; BlitThroughBrush still reads the real
    // size of the bitmap it draws.
    GetObjectA(popup.rghbmGlyphs[2], sizeof bm, &bm);
    popup.cxGlyph = bm.bmWidth;
    popup.cyGlyph = bm.bmHeight;
    // Leaves 5 pixels on each side of the glyph. With a glyph 9 wide the area is 19: text ends 19
    // pixels before the right edge and the glyph starts 14 before it.
    popup.cxGlyphArea = bm.bmWidth + 10;
    popup.fGlyphsLoaded = true;
    return true;
}

HBITMAP Glyph(const BFRAME* lpFrame) {
    return popup.rghbmGlyphs[lpFrame->PopDown ? 0 : 2];
}

// Does nothing unless this very frame owns the press, so destroying one frame leaves a press on
// another alone. An item already chosen but still waiting is dropped with the press.
void CancelPress(HWND hwndFrame) {
    if (popup.hwndPressed != hwndFrame) return;
    KillTimer(hwndFrame, kPopupPressTimer);
    popup.hwndPressed = nullptr;
    popup.fPressPending = false;
    popup.fDeferredReady = false;
}

// Posting instead of sending lets the frame finish its own handling before the parent reacts. The
// ready flag is left for the caller to clear.
void PostDeferred() {
    PostMessageA(popup.hwndDeferred, popup.uDeferredMsg, popup.wDeferred, popup.lDeferred);
}

void RepaintChild(const BFRAME* lpFrame) {
    if (lpFrame && lpFrame->Button) InvalidateRect(lpFrame->Button, nullptr, TRUE);
}

// ---- Menu items ------------------------------------------------------------------------------

bool ItemIsCheckedAt(HMENU hMenu, int i) {
    // GetMenuState gives -1 for a position outside the menu, which would read as checked, so i
    // must lie below the item count.
    return (GetMenuState(hMenu, i, MF_BYPOSITION) & MF_CHECKED) != 0;
}

// Returns the first checked position, or -1 when nothing is checked. An empty or null menu also
// gives -1, since the loop never starts.
int CheckedPosition(HMENU hMenu) {
    const int c = GetMenuItemCount(hMenu);
    for (int i = 0; i < c; ++i)
        if (ItemIsCheckedAt(hMenu, i)) return i;
    return -1;
}

bool ItemUsable(HMENU hMenu, int i) {
    const UINT uState = GetMenuState(hMenu, i, MF_BYPOSITION);
    return !(uState & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR));
}

// Moves the single check mark as with radio buttons. The face needs repainting only when it shows
// the checked item, which a fixed string or bitmap hides. Callers use this for pop-up frames only,
// as drop-down menus keep no check mark.
void CheckByPosition(HWND hwndFrame, BFRAME* lpFrame, int i) {
    UncheckAllMenuItems(lpFrame->Menu);
    CheckMenuItem(lpFrame->Menu, i, MF_BYPOSITION | MF_CHECKED);
    if (!lpFrame->BString && !lpFrame->BBitmap) DlgPopupForcePopupButtonRepaint(hwndFrame);
}

// Has the form of a menu command, with code 0 and no window. Items picked by keyboard without
// opening the menu go this way and skip the double-click wait.
void PostItem(HWND hwndFrame, UINT id) {
    PostMessageA(GetParent(hwndFrame), WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

// Works out an item's height before the menu is shown, because GetMenuPosition must know where
// each item will lie. Separators, owner-drawn items and plain items each have their own source.
int MenuItemHeight(HWND hwndFrame, HMENU hMenu, int i) {
    MENUITEMINFOA mii = {};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_FTYPE | MIIM_ID | MIIM_DATA;
    GetMenuItemInfoA(hMenu, i, TRUE, &mii);
    if (mii.fType & MFT_SEPARATOR) {
        if (!popup.cySeparator) popup.cySeparator = GetSystemMetrics(SM_CYMENU) / 2;
        return popup.cySeparator;
    }
    if (mii.fType & MFT_OWNERDRAW) {
        // Only the parent knows how tall its owner-drawn items are. If it does not answer, the
        // height stays 0.
        MEASUREITEMSTRUCT mis = {ODT_MENU, 0, mii.wID, 0, 0, mii.dwItemData};
        SendMessageA(GetParent(hwndFrame), WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis));
        return static_cast<int>(mis.itemHeight);
    }
    if (!popup.cyMenuItem) {
        HDC hdc = GetDC(nullptr);
        TEXTMETRICA tm = {};
        GetTextMetricsA(hdc, &tm);
        ReleaseDC(nullptr, hdc);
        // Based on the default font of a screen DC. A text height of 16 with no leading gives 18
        // on a screen taller than 300 pixels, 17 on a smaller one.
        popup.cyMenuItem = tm.tmHeight + tm.tmExternalLeading + 1 + (popup.cyScreen > 300 ? 1 : 0);
    }
    return popup.cyMenuItem;
}

// Chooses how an item lower than the frame is lined up so that it opens under the pointer: 1 at
// the top, 0 at the bottom, 2 centred. With a frame of 30 and an item of 18, a pointer at 5 gives
// 1, at 25 gives 0 and at 15 gives 2. Opening by key always centres.
int GetMenuPositionFactor(HWND hwndFrame, bool fByMouse, int cyFrame, int cyItem) {
    if (!fByMouse || cyItem >= cyFrame) return 2;
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(hwndFrame, &pt);
    if (pt.y < cyFrame - cyItem) return 1;
    if (pt.y > cyItem) return 0;
    return 2;
}

POINT GetMenuPosition(HWND hwndFrame, const BFRAME* lpFrame, bool fByMouse) {
    RECT rc;
    GetWindowRect(hwndFrame, &rc);
    const HMENU hMenu = lpFrame->Menu;
    const int cItems = GetMenuItemCount(hMenu);
    // Starts at 2 to allow for the menu's border above and below the items.
    int cyMenu = 2;
    for (int i = 0; i < cItems; ++i) cyMenu += MenuItemHeight(hwndFrame, hMenu, i);
    int y;
    if (lpFrame->PopDown) {
        y = rc.bottom - 1;
        // A drop-down menu that would pass the bottom of the screen opens above the frame. With
        // top 676, bottom 700, menu height 120 and screen height 768, y is 699, the end would be
        // 819, and y becomes 557.
        if (y + cyMenu > popup.cyScreen) y = rc.top - cyMenu + 1;
        return {rc.left, y};
    }
    const int iChecked = CheckedPosition(hMenu) < 0 ? 0 : CheckedPosition(hMenu);
    y = rc.top - 1;
    // Moves the menu up by the items before the checked one, so that the checked item covers the
    // face. With top 300, items of 18 and position 2 checked, y is 299 - 36 = 263.
    for (int i = 0; i < iChecked; ++i) y -= MenuItemHeight(hwndFrame, hMenu, i);
    RECT rcClient;
    GetClientRect(hwndFrame, &rcClient);
    const int h = rcClient.bottom + 1, d = cItems ? MenuItemHeight(hwndFrame, hMenu, iChecked) : 0;
    if (d < h) {
        const int nFactor = GetMenuPositionFactor(hwndFrame, fByMouse, h, d);
        // Places the lower item inside the frame. For h 25 and d 18, factor 0 adds 7, factor 1
        // subtracts 1 and factor 2 adds 3.
        y += nFactor == 0 ? h - d : nFactor == 1 ? -1 : (h - d) / 2;
    } else if (d > h) {
        y -= (d - h) / 2;
    }
    // The bottom of the screen is tested first. If the menu then starts above the top of the
    // screen, from this move or from a long list before the checked item, it goes below the frame.
    if (y + cyMenu > popup.cyScreen) y = rc.top - cyMenu + 1;
    if (y < 0) y = rc.bottom - 1;
    return {rc.left, y};
}

// Opens the menu for a mouse press or a key and returns only when it has closed. The hook, the
// tracking handle and the starting selection must all be in place before TrackPopupMenu, because
// messages arrive while it runs.
void PositionAndTrackMenu(HWND hwndFrame, bool fByMouse) {
    BFRAME* lpFrame = Frame(hwndFrame);
    if (!lpFrame) return;
    // Runs before Menu is read, so a menu that the callback sets or fills is the one shown. The
    // callback must not destroy the frame, whose record is used again below.
    if (lpFrame->BDownCBack) lpFrame->BDownCBack(hwndFrame);
    MSG msg;
    // Mouse messages queued since the press are thrown away so that they do not act on the new
    // menu. If a double click is among them the queue is left alone, since ChildDoubleClick has to
    // see it.
    if (fByMouse &&
        !PeekMessageA(&msg, lpFrame->Button, WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK, PM_NOREMOVE))
        while (PeekMessageA(&msg, lpFrame->Button, WM_MOUSEFIRST, WM_MBUTTONDBLCLK, PM_REMOVE)) {
        }
    if (!lpFrame->Menu) return;
    lpFrame->MenuSelMode = kSelNone;
    const POINT pt = GetMenuPosition(hwndFrame, lpFrame, fByMouse);
    const int iChecked = CheckedPosition(lpFrame->Menu);
    // Gives the selection a start value before any WM_MENUSELECT: the checked item of a pop-up
    // frame, otherwise the first item. An empty menu yields kNoItem.
    lpFrame->MenuSEL = static_cast<USHORT>(
        GetMenuItemID(lpFrame->Menu, lpFrame->PopDown || iChecked < 0 ? 0 : iChecked));
    // This hook type sees keys and clicks inside the menu's own loop, which the window procedures
    // never receive. It is limited to this thread and removed as soon as the menu closes.
    popup.hhook =
        SetWindowsHookExA(WH_MSGFILTER, DlgPopupMenuHookProc, nullptr, GetCurrentThreadId());
    popup.hwndTracking = hwndFrame;
    popup.fMenuJustOpened = true;
    TrackPopupMenu(lpFrame->Menu, TPM_LEFTBUTTON, pt.x, pt.y, 0, hwndFrame, nullptr);
    popup.hwndTracking = nullptr;
    // If the menu left part of the face to be repainted, the whole face is marked, since
    // PaintChild draws all of it.
    if (GetUpdateRect(lpFrame->Button, nullptr, FALSE))
        InvalidateRect(lpFrame->Button, nullptr, TRUE);
    if (popup.hhook) UnhookWindowsHookEx(popup.hhook);
    popup.hhook = nullptr;
}

// ---- Painting ---------------------------------------------------------------------------------

HFONT FrameFont(HWND hwndFrame) {
    return reinterpret_cast<HFONT>(SendMessageA(hwndFrame, WM_GETFONT, 0, 0));
}

// The face text, or false when the face shows no text.
bool GetPopupText(HWND hwndFrame, const BFRAME* lpFrame, char* lpszText, int cchText) {
    // Emptied first because FocusRect and ChildGetText use the buffer without looking at the
    // result.
    lpszText[0] = '\0';
    if (lpFrame->BGlyphOnly || lpFrame->OwnerDraw || lpFrame->BBitmap) return false;
    // A fixed string wins over everything below. Without one, a drop-down frame shows its window
    // text and a pop-up frame its checked item.
    if (lpFrame->BString) {
        lstrcpynA(lpszText, lpFrame->BString, cchText);
        return true;
    }
    if (lpFrame->PopDown) return GetWindowTextA(hwndFrame, lpszText, cchText), true;
    const int iChecked = CheckedPosition(lpFrame->Menu);
    if (iChecked < 0) return false;
    const UINT uState = GetMenuState(lpFrame->Menu, iChecked, MF_BYPOSITION);
    if (uState & (MF_BITMAP | MF_OWNERDRAW)) return false;
    char szRaw[kTextMax + 1] = "";
    GetMenuStringA(lpFrame->Menu, iChecked, szRaw, sizeof szRaw, MF_BYPOSITION);
    int j = 0;
    for (int i = 0; szRaw[i] && j < cchText - 1; ++i) {
        // The face is drawn without prefix handling, so mnemonic marks are removed here: a single
        // ampersand is dropped and a double one becomes one. "Save && &Close" becomes "Save &
        // Close".
        if (szRaw[i] == '&' && szRaw[i + 1] != '&') continue;
        if (szRaw[i] == '&') ++i;
        lpszText[j++] = szRaw[i];
    }
    lpszText[j] = '\0';
    return true;
}

void BlitThroughBrush(HDC hdc, HBITMAP hbm, HBRUSH hbr, int x, int y, DWORD dwRop) {
    BITMAP bm = {};
    GetObjectA(hbm, sizeof bm, &bm);
    HDC hdcMem = CreateCompatibleDC(hdc);
    const HGDIOBJ hOldBitmap = SelectObject(hdcMem, hbm);
    const HGDIOBJ hOldBrush = SelectObject(hdc, hbr);
    // When a monochrome bitmap is copied to a colour DC, its bits take on the text and background
    // colours. Black and white give the raster operation pure zeros and ones; other colours would
    // tint the result.
    const COLORREF crText = SetTextColor(hdc, RGB(0, 0, 0));
    const COLORREF crBack = SetBkColor(hdc, RGB(0xFF, 0xFF, 0xFF));
    BitBlt(hdc, x, y, bm.bmWidth, bm.bmHeight, hdcMem, 0, 0, dwRop);
    SetBkColor(hdc, crBack);
    SetTextColor(hdc, crText);
    SelectObject(hdc, hOldBrush);
    SelectObject(hdcMem, hOldBitmap);
    DeleteDC(hdcMem);
}

// Looks for a bitmap attached to the item first, then for an item that is itself a bitmap. The
// handle stays the menu's, so the caller must not delete it.
HBITMAP CheckedItemBitmap(const BFRAME* lpFrame) {
    const int iChecked = CheckedPosition(lpFrame->Menu);
    if (iChecked < 0) return nullptr;
    MENUITEMINFOA mii = {};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_BITMAP | MIIM_FTYPE | MIIM_DATA;
    if (!GetMenuItemInfoA(lpFrame->Menu, iChecked, TRUE, &mii)) return nullptr;
    if (mii.hbmpItem) return mii.hbmpItem;
    return mii.fType & MFT_BITMAP ? reinterpret_cast<HBITMAP>(mii.dwTypeData) : nullptr;
}

bool CheckedItemOwnerDrawn(const BFRAME* lpFrame) {
    const int iChecked = CheckedPosition(lpFrame->Menu);
    return !lpFrame->PopDown && iChecked >= 0 &&
           (GetMenuState(lpFrame->Menu, iChecked, MF_BYPOSITION) & MF_OWNERDRAW);
}

// Must follow the text layout of PaintFace, or the frame will not fit the text. A client of 100 by
// 24 with text of 40 by 13 and no glyph gives x 30 and y 5, hence the rectangle 29, 3, 71, 19.
RECT FocusRect(HWND hwndFrame, const BFRAME* lpFrame, HDC hdc) {
    RECT rcClient;
    GetClientRect(lpFrame->Button, &rcClient);
    char szText[kTextMax + 1];
    GetPopupText(hwndFrame, lpFrame, szText, sizeof szText);
    RECT rcText = {0, 0, 0, 0};
    DrawTextA(hdc, szText, -1, &rcText, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    const int cxText = rcText.right, cyText = rcText.bottom;
    int x;
    if (lpFrame->BGlyph)
        x = rcClient.left + 5;
    else
        x = (rcClient.right - cxText) / 2;
    const int y = (rcClient.bottom - cyText) / 2;
    RECT rc = {x - 1, y - 2, x + cxText + 1, y + cyText + 1};
    // Keeps a long text's focus frame out of the glyph area.
    const int xLimit = rcClient.right - (lpFrame->BGlyph ? popup.cxGlyphArea : 0);
    if (rc.right > xLimit) rc.right = xLimit;
    return rc;
}

// DrawFocusRect inverts pixels, so a second call with the same rectangle removes the frame.
// Gaining and losing the focus can therefore both call this, provided the text has not changed in
// between without a repaint.
void DrawPopupFocus(HWND hwndFrame, const BFRAME* lpFrame) {
    if (lpFrame->BGlyphOnly) return;
    HDC hdc = GetDC(lpFrame->Button);
    const HGDIOBJ hOld = SelectObject(hdc, FrameFont(hwndFrame));
    SetBkMode(hdc, OPAQUE);
    SetBkColor(hdc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    const RECT rc = FocusRect(hwndFrame, lpFrame, hdc);
    DrawFocusRect(hdc, &rc);
    SelectObject(hdc, hOld);
    ReleaseDC(lpFrame->Button, hdc);
}

// Tries text first, then the owner's own painting, then a bitmap. A face with none of these stays
// blank apart from what PaintChild adds.
void PaintFace(HWND hwndFrame, BFRAME* lpFrame, HDC hdc, const RECT& rc) {
    const bool fEnabled = IsWindowEnabled(hwndFrame) != 0;
    char szText[kTextMax + 1];
    if (GetPopupText(hwndFrame, lpFrame, szText, sizeof szText)) {
        RECT rcText = rc;
        UINT uFormat = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
        if (lpFrame->BGlyph) {
            rcText.left += 5;
            rcText.right -= popup.cxGlyphArea;
        } else {
            uFormat |= DT_CENTER;
        }
        const HGDIOBJ hOld = SelectObject(hdc, FrameFont(hwndFrame));
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
        UTLDrawString(hdc, !fEnabled, szText, -1, &rcText, uFormat);
        SelectObject(hdc, hOld);
        return;
    }
    if (lpFrame->OwnerDraw || CheckedItemOwnerDrawn(lpFrame)) {
        // Goes to the frame itself first; FrameCommand hands it on to the parent when OwnerDraw is
        // set.
        SendMessageA(hwndFrame, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwndFrame), kPopupPaintFace),
                     reinterpret_cast<LPARAM>(hwndFrame));
        return;
    }
    const HBITMAP hbm = lpFrame->BBitmap ? lpFrame->BBitmap : CheckedItemBitmap(lpFrame);
    if (!hbm) return;
    BITMAP bm = {};
    GetObjectA(hbm, sizeof bm, &bm);
    const int x = lpFrame->BGlyph ? rc.left + 5 : (rc.right - bm.bmWidth) / 2;
    BlitThroughBrush(hdc, hbm, fEnabled ? popup.hbrText : popup.hbrGray, x,
                     (rc.bottom - bm.bmHeight) / 2, kRopBitmapFace);
}

// Lets the standard button draw its body, then lays the face, the glyph and the focus frame over
// it. The focus frame must come last because it inverts what is already there.
void PaintChild(HWND hwndChild) {
    const HWND hwndFrame = FrameOfChild(hwndChild);
    BFRAME* lpFrame = Frame(hwndFrame);
    // Without this a child that has no record would stay invalid and receive WM_PAINT endlessly.
    if (!lpFrame) return (void)ValidateRect(hwndChild, nullptr);
    // A glyph-only face needs the glyph switched on. The two glyph setters keep this rule, so the
    // pair can only disagree through another route.
    if (lpFrame->BGlyphOnly && !lpFrame->BGlyph) {
        UTLAssertFail(__FILE__, __LINE__);
        lpFrame->BGlyphOnly = FALSE;
    }
    if (lpFrame->DefProc) {
        // Takes the button out of its pushed look before it draws, so the body appears raised.
        CallWindowProcA(lpFrame->DefProc, hwndChild, BM_SETSTATE, FALSE, 0);
        // While this is set, ChildGetText answers with an empty text. The standard button then
        // draws no caption that would show through the face.
        lpFrame->DefBtnPaint = TRUE;
        CallWindowProcA(lpFrame->DefProc, hwndChild, WM_PAINT, 0, 0);
        lpFrame->DefBtnPaint = FALSE;
    } else {
        ValidateRect(hwndChild, nullptr);
    }
    RECT rc;
    GetClientRect(hwndChild, &rc);
    HDC hdc = GetDC(hwndChild);
    if (!lpFrame->BGlyphOnly) PaintFace(hwndFrame, lpFrame, hdc, rc);
    if (UTLIsOldWindows()) {
        HPEN hpen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWFRAME));
        const HGDIOBJ hOld = SelectObject(hdc, hpen);
        MoveToEx(hdc, rc.left, rc.top, nullptr);
        LineTo(hdc, rc.right, rc.top);
        MoveToEx(hdc, rc.left, rc.bottom - 1, nullptr);
        LineTo(hdc, rc.right, rc.bottom - 1);
        SelectObject(hdc, hOld);
        DeleteObject(hpen);
    }
    if (lpFrame->BGlyph && popup.fGlyphsLoaded) {
        const int x =
            lpFrame->BGlyphOnly ? (rc.right - popup.cxGlyph) / 2 : rc.right - popup.cxGlyph - 5;
        BlitThroughBrush(hdc, Glyph(lpFrame),
                         IsWindowEnabled(hwndFrame) ? popup.hbrText : popup.hbrGray, x,
                         (rc.bottom - popup.cyGlyph) / 2, kRopThroughBrush);
    }
    ReleaseDC(hwndChild, hdc);
    if (GetFocus() == hwndChild) DrawPopupFocus(hwndFrame, lpFrame);
}

// ---- Child: mouse and keys ---------------------------------------------------------------------

void ChildLButtonDown(HWND hwndChild, BFRAME* lpFrame) {
    const HWND hwndFrame = FrameOfChild(hwndChild);
    if (lpFrame->KBD) SetFocus(hwndChild);
    // This press has just closed the same button's menu, so it is used up here instead of opening
    // it again.
    if (popup.fIgnoreNextClick) {
        popup.fIgnoreNextClick = false;
        return;
    }
    if (lpFrame->PopDown) {
        // The button is told the mouse is up, and the thread's key state is changed to match,
        // before the menu opens. The high bit of a key state means pressed.
        CallWindowProcA(lpFrame->DefProc, hwndChild, WM_LBUTTONUP, 0, 0);
        BYTE rgbKeys[256];
        if (GetKeyboardState(rgbKeys)) {
            rgbKeys[VK_LBUTTON] &= ~0x80;
            SetKeyboardState(rgbKeys);
        }
    }
    // The timer must start before the menu opens, as tracking does not return until the menu
    // closes. With a double-click time of 500 ms, an item chosen after 200 ms waits another 300;
    // one chosen after 700 ms is posted at once, because FrameTimer has already ended the press.
    if (SetTimer(hwndFrame, kPopupPressTimer, GetDoubleClickTime(), nullptr)) {
        popup.hwndPressed = hwndFrame;
        popup.fPressPending = true;
    } else {
        // Without a timer nothing would ever release a waiting choice, so the press does not count
        // as pending and the choice is posted directly.
        popup.hwndPressed = nullptr;
        popup.fPressPending = false;
    }
    popup.fDeferredReady = false;
    PositionAndTrackMenu(hwndFrame, true);
}

void ChildDoubleClick(HWND hwndChild) {
    const HWND hwndFrame = FrameOfChild(hwndChild);
    popup.fIgnoreNextClick = false;
    // Ends the wait before the timer can fire, so that an item chosen with the first click is not
    // reported as well as the double click.
    if (popup.fPressPending) {
        KillTimer(popup.hwndPressed, kPopupPressTimer);
        if (popup.hwndPressed == hwndFrame) {
            popup.hwndPressed = nullptr;
            popup.fPressPending = false;
            popup.fDeferredReady = false;
        }
    }
    SendMessageA(GetParent(hwndFrame), WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(hwndFrame), BN_DOUBLECLICKED),
                 reinterpret_cast<LPARAM>(hwndFrame));
}

// Steps the checked item towards the first or last usable item, without wrapping round.
void StepCheckedItem(HWND hwndFrame, BFRAME* lpFrame, int nStep) {
    const int cItems = GetMenuItemCount(lpFrame->Menu);
    int iChecked = CheckedPosition(lpFrame->Menu);
    // With nothing checked the search starts from the first item: Down goes on to the second and
    // Up finds nothing.
    if (iChecked < 0) iChecked = 0;
    // Passes over separators and greyed items. With position 1 checked and a separator at 2, Down
    // picks 3. At either end the loop runs out and nothing is posted.
    for (int i = iChecked + nStep; i >= 0 && i < cItems; i += nStep) {
        if (!ItemUsable(lpFrame->Menu, i)) continue;
        CheckByPosition(hwndFrame, lpFrame, i);
        PostItem(hwndFrame, GetMenuItemID(lpFrame->Menu, i));
        return;
    }
}

LRESULT ChildKeyDown(HWND hwndChild, BFRAME* lpFrame, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const HWND hwndFrame = FrameOfChild(hwndChild);
    const bool fDown = uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN;
    switch (wParam) {
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE:
        // Posted to the frame, which does not ask for all keys as the child may, so a loop that
        // uses IsDialogMessage can treat them as ordinary dialog keys.
        PostMessageA(hwndFrame, uMsg, wParam, lParam);
        return 0;
    case VK_SPACE:
    case VK_F4:
        if (fDown) PositionAndTrackMenu(hwndFrame, false);
        return 0;
    case VK_UP:
    case VK_DOWN:
        if (!fDown) return 0;
        // Alt with an arrow opens the menu. A plain arrow changes the item of a pop-up frame
        // directly and does nothing on a drop-down one.
        if (GetKeyState(VK_MENU) < 0 || uMsg == WM_SYSKEYDOWN)
            PositionAndTrackMenu(hwndFrame, false);
        else if (!lpFrame->PopDown)
            StepCheckedItem(hwndFrame, lpFrame, wParam == VK_UP ? -1 : 1);
        return 0;
    }
    return CallWindowProcA(lpFrame->DefProc, hwndChild, uMsg, wParam, lParam);
}

// The usable, not owner-drawn item whose mnemonic is the character: after the checked item
// first, then from the top.
int FindMnemonicInMenu(HMENU hMenu, char ch) {
    const int cItems = GetMenuItemCount(hMenu);
    const int iChecked = CheckedPosition(hMenu);
    // CharUpperA converts a single character when it is passed in place of the pointer. The cast
    // to BYTE prevents sign extension, which would make characters above 127 look like an address.
    const char chUpper = static_cast<char>(reinterpret_cast<ULONG_PTR>(
        CharUpperA(reinterpret_cast<char*>(static_cast<ULONG_PTR>(static_cast<BYTE>(ch))))));
    for (int n = 0; n < cItems; ++n) {
        // Goes once round the menu and ends on the checked item. With five items and 3 checked the
        // order is 4, 0, 1, 2, 3, so pressing a shared letter repeatedly walks through its items.
        // With nothing checked, -1 makes it start at 0.
        const int i = (iChecked + 1 + n) % cItems;
        if (!ItemUsable(hMenu, i) || (GetMenuState(hMenu, i, MF_BYPOSITION) & MF_OWNERDRAW))
            continue;
        char szText[kTextMax + 1] = "";
        GetMenuStringA(hMenu, i, szText, sizeof szText, MF_BYPOSITION);
        const LONG lMnemonic = UTLFindMnemonicInString(szText);
        // A high word of 0xFFFF means the text has no mnemonic; otherwise the low byte is the
        // character.
        if (HIWORD(lMnemonic) == 0xFFFF) continue;
        const char chItem = static_cast<char>(reinterpret_cast<ULONG_PTR>(
            CharUpperA(reinterpret_cast<char*>(static_cast<ULONG_PTR>(LOBYTE(lMnemonic))))));
        if (chItem == chUpper) return i;
    }
    return -1;
}

LRESULT ChildChar(HWND hwndChild, BFRAME* lpFrame, WPARAM wParam, LPARAM lParam) {
    if (lpFrame->PopDown) return 0;
    const HWND hwndFrame = FrameOfChild(hwndChild);
    const int i = FindMnemonicInMenu(lpFrame->Menu, static_cast<char>(wParam));
    if (i < 0) return CallWindowProcA(lpFrame->DefProc, hwndChild, WM_CHAR, wParam, lParam);
    // A mnemonic of the item already checked is used up without another command to the parent.
    if (i != CheckedPosition(lpFrame->Menu)) {
        CheckByPosition(hwndFrame, lpFrame, i);
        PostItem(hwndFrame, GetMenuItemID(lpFrame->Menu, i));
    }
    return 0;
}

LRESULT ChildGetText(HWND hwndChild, const BFRAME* lpFrame, WPARAM wParam, LPARAM lParam) {
    auto* lpszBuffer = reinterpret_cast<char*>(lParam);
    if (!lpszBuffer || wParam == 0) return 0;
    lpszBuffer[0] = '\0';
    // Empty during the standard button's own painting, which PaintChild marks with this flag.
    if (lpFrame->DefBtnPaint) return 0;
    char szText[kTextMax + 1] = "";
    // A pop-up frame gives the checked item's raw menu text, ampersands included, unlike the
    // cleaned text on the face. The other cases use the face text.
    const int iChecked = lpFrame->PopDown ? -1 : CheckedPosition(lpFrame->Menu);
    if (iChecked >= 0)
        GetMenuStringA(lpFrame->Menu, iChecked, szText, sizeof szText, MF_BYPOSITION);
    else
        GetPopupText(FrameOfChild(hwndChild), lpFrame, szText, sizeof szText);
    lstrcpynA(lpszBuffer, szText, static_cast<int>(wParam));
    return lstrlenA(lpszBuffer);
}

// ---- Frame ----------------------------------------------------------------------------------

LRESULT FrameNcCreate(HWND hwnd, CREATESTRUCTA* lpcs) {
    // Returning FALSE from here makes the window's creation fail, so a frame never exists without
    // its glyphs, record, button and menu.
    if (!InitPopupHandlerDelayed()) return FALSE;
    if (!DefWindowProcA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(lpcs))) return FALSE;
    auto* lpFrame = static_cast<BFRAME*>(UTLMemAlloc(sizeof(BFRAME), 1));
    if (!lpFrame) return ErrTightMemoryError(TME_ALLOCATION), FALSE;
    lpFrame->BGlyph = TRUE;
    lpFrame->MenuSEL = kNoItem;
    char szClass[20] = "";
    GetClassNameA(hwnd, szClass, sizeof szClass);
    CharUpperA(szClass);
    const size_t cch = std::strlen(szClass);
    // The length test keeps the pointer inside the string when the class name is very short.
    lpFrame->KBD = cch > 3 && std::strcmp(szClass + cch - 3, "K80") == 0;
    lpFrame->PopDown = std::strstr(szClass, "PDOWN") != nullptr;
    lpFrame->BGlyphOnly = std::strstr(szClass, "ICON") != nullptr;
    // All the bits 8, 2 and 1 must be set: 0xB passes, 0x3 does not.
    lpFrame->OwnerDraw = (lpcs->style & 0xB) == 0xB;
    lpFrame->Button =
        CreateWindowExA(0, "button", "", WS_CHILD, 0, 0, lpcs->cx, lpcs->cy, hwnd,
                        reinterpret_cast<HMENU>(kPopupChildId), lpcs->hInstance, nullptr);
    if (!lpFrame->Button) return UTLMemFree(lpFrame), FALSE;
    // Until the record is stored below, the subclass procedure finds none and answers with default
    // handling.
    lpFrame->DefProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        lpFrame->Button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DlgPopupBSubclassWndProc)));
    // The frame owns OrigMenu and destroys it at its end. Menu starts as the same handle but may
    // later be replaced by one that belongs to the caller.
    lpFrame->Menu = lpFrame->OrigMenu = CreatePopupMenu();
    if (!lpFrame->Menu) {
        DestroyWindow(lpFrame->Button);
        UTLMemFree(lpFrame);
        return FALSE;
    }
    // Stored only after every step that can fail. The failure paths above free the record
    // themselves, and FrameDestroy must not find it again.
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(lpFrame));
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    ShowWindow(lpFrame->Button, SW_SHOWNOACTIVATE);
    UpdateWindow(lpFrame->Button);
    return TRUE;
}

// Destroys only what the frame owns: its first menu, its string and its record. A menu set later
// and the face bitmap are left to whoever supplied them.
void FrameDestroy(HWND hwnd, BFRAME* lpFrame) {
    CancelPress(hwnd);
    if (lpFrame->OrigMenu) DestroyMenu(lpFrame->OrigMenu);
    if (lpFrame->BString) UTLMemFree(lpFrame->BString);
    UTLMemFree(lpFrame);
    // The child is destroyed after the frame's WM_DESTROY and still sends messages through the
    // subclass procedure. With the slot cleared they get default handling and do not reach freed
    // memory.
    SetWindowLongPtrA(hwnd, 0, 0);
}

void FrameMenuSelect(HWND hwnd, BFRAME* lpFrame, WPARAM wParam, LPARAM lParam) {
    popup.fMenuJustOpened = false;
    const UINT uFlags = HIWORD(wParam);
    // Flags of 0xFFFF together with a null menu handle are how Windows reports that the menu has
    // closed.
    if (uFlags == 0xFFFF && !lParam) {
        PostMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), kPopupMenuClosed),
                     reinterpret_cast<LPARAM>(hwnd));
        if (lpFrame->PopDown && lpFrame->MenuSelMode == kSelMouse) {
            POINT pt;
            GetCursorPos(&pt);
            if (UTLIsPointInWindow(hwnd, nullptr, pt)) popup.fIgnoreNextClick = true;
        }
        // The key that closed the menu is given back as a key press on the frame, so that Escape
        // or Tab can also act on the dialog.
        if (lpFrame->MenuSelMode == kSelEscape)
            PostMessageA(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
        else if (lpFrame->MenuSelMode == kSelShiftTab || lpFrame->MenuSelMode == kSelTab)
            PostMessageA(hwnd, WM_KEYDOWN, VK_TAB, 0);
        return;
    }
    lpFrame->MenuSelMode = (uFlags & MF_MOUSESELECT) ? kSelMouse : kSelOtherKey;
    lpFrame->MenuSEL = LOWORD(wParam);
}

// Takes the item from MenuSEL, not from the command itself, so the value kept by FrameMenuSelect
// must still be there. Both selection fields are reset at the end for the next menu.
void FrameItemChosen(HWND hwnd, BFRAME* lpFrame) {
    DlgPopupCheckPopupMenuItem(hwnd, lpFrame->MenuSEL, MF_BYCOMMAND);
    if (!(lpFrame->PopDown && lpFrame->MenuSEL == kNoItem)) {
        popup.hwndDeferred = GetParent(hwnd);
        popup.uDeferredMsg = WM_COMMAND;
        popup.wDeferred = MAKEWPARAM(lpFrame->MenuSEL, 0);
        popup.lDeferred = 0;
        // While the press is pending the choice only waits for FrameTimer. A menu opened by key,
        // or held open past the double-click time, has no pending press and reports at once.
        popup.fDeferredReady = popup.fPressPending;
        if (!popup.fPressPending) PostDeferred();
    }
    // Key messages left over from the space bar are removed; reaching the button they could act on
    // it a second time.
    if (lpFrame->MenuSelMode == kSelSpace) {
        MSG msg;
        while (PeekMessageA(&msg, lpFrame->Button, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
        }
    }
    lpFrame->MenuSelMode = kSelNone;
    lpFrame->MenuSEL = kNoItem;
}

// Windows timers repeat, so this one is stopped first. Any waiting choice is posted before the
// press is cleared, as clearing it resets the ready flag.
void FrameTimer(HWND hwnd) {
    KillTimer(hwnd, kPopupPressTimer);
    if (popup.fDeferredReady) PostDeferred();
    if (popup.hwndPressed == hwnd) {
        popup.hwndPressed = nullptr;
        popup.fPressPending = false;
        popup.fDeferredReady = false;
    }
}

LRESULT FrameCommand(HWND hwnd, BFRAME* lpFrame, WPARAM wParam, LPARAM lParam) {
    const UINT uCode = HIWORD(wParam);
    // BN_CLICKED is also 0, so only the window handle separates a menu choice from a button click:
    // null for the menu, the child for the click.
    if (uCode == 0 && lParam == 0) return FrameItemChosen(hwnd, lpFrame), 0;
    if (uCode == BN_CLICKED && reinterpret_cast<HWND>(lParam) == lpFrame->Button) {
        if (lpFrame->KBD) PositionAndTrackMenu(hwnd, false);
        return 0;
    }
    if (uCode == kPopupPaintFace && lpFrame->OwnerDraw)
        return SendMessageA(GetParent(hwnd), WM_COMMAND,
                            MAKEWPARAM(GetDlgCtrlID(hwnd), kPopupPaintFace),
                            reinterpret_cast<LPARAM>(hwnd));
    return 0;
}

// Messages that change the face leave the switch with break and are followed by a repaint; the
// others return directly. Owner-drawn frames ignore a string or bitmap because their parent paints
// the face.
LRESULT FramePrivateMessage(HWND hwnd, BFRAME* lpFrame, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case kPopupSetGlyph:
        SetBFrameBGlyph(hwnd, static_cast<BOOL>(wParam));
        break;
    case kPopupEnable:
        EnableWindow(hwnd, static_cast<BOOL>(wParam));
        return 0;
    case kPopupSetBitmap:
        if (lpFrame->OwnerDraw) return 0;
        SetBFrameBBitmap(hwnd, reinterpret_cast<HBITMAP>(wParam));
        break;
    case kPopupSetString:
        if (lpFrame->OwnerDraw) return 0;
        SetBFrameBString(hwnd, reinterpret_cast<char*>(lParam));
        break;
    case kPopupSetFocusWindow:
        // Only a frame without keyboard use may pass the focus elsewhere; WM_SETFOCUS on the frame
        // then goes to this window and not to the button.
        if (!lpFrame->KBD) lpFrame->SetFocus = reinterpret_cast<HWND>(wParam);
        return 0;
    case kPopupSetGlyphOnly:
        SetBFrameBGlyphOnly(hwnd, static_cast<BOOL>(wParam));
        break;
    }
    DlgPopupForcePopupButtonRepaint(hwnd);
    return 0;
}

} // namespace

LRESULT CALLBACK DlgPopupFrameWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_NCCREATE) return FrameNcCreate(hwnd, reinterpret_cast<CREATESTRUCTA*>(lParam));
    BFRAME* lpFrame = Frame(hwnd);
    if (!lpFrame) return DefWindowProcA(hwnd, uMsg, wParam, lParam);
    // Relies on the private messages having consecutive numbers from kPopupSetGlyph to
    // kPopupSetGlyphOnly.
    if (uMsg >= kPopupSetGlyph && uMsg <= kPopupSetGlyphOnly)
        return FramePrivateMessage(hwnd, lpFrame, uMsg, wParam, lParam);
    switch (uMsg) {
    case WM_SIZE:
        MoveWindow(lpFrame->Button, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_SETFOCUS:
        ::SetFocus(lpFrame->SetFocus ? lpFrame->SetFocus : lpFrame->Button);
        return 0;
    case WM_ENABLE:
        // The child is not disabled itself. PaintChild asks the frame whether it is enabled and
        // picks the text or grey brush accordingly.
        RepaintChild(lpFrame);
        return 0;
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(hwnd, &rc);
        // Asks the parent for its dialog background brush so that the frame blends in, and uses
        // the button face colour if it gives none.
        auto hbr = reinterpret_cast<HBRUSH>(
            SendMessageA(GetParent(hwnd), WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
        FillRect(reinterpret_cast<HDC>(wParam), &rc, hbr ? hbr : GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_SETFONT:
        return SendMessageA(lpFrame->Button, WM_SETFONT, wParam, lParam);
    case WM_GETFONT:
        return SendMessageA(lpFrame->Button, WM_GETFONT, 0, 0);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
        // The frame is the menu's owner, so Windows sends it these requests for owner-drawn items;
        // only the parent can answer them.
        return SendMessageA(GetParent(hwnd), uMsg, wParam, lParam);
    case WM_DESTROY:
        FrameDestroy(hwnd, lpFrame);
        return 0;
    case WM_MENUSELECT:
        FrameMenuSelect(hwnd, lpFrame, wParam, lParam);
        return 0;
    case WM_COMMAND:
        return FrameCommand(hwnd, lpFrame, wParam, lParam);
    case WM_TIMER:
    case 0x118:
        if (wParam == kPopupPressTimer) FrameTimer(hwnd);
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK DlgPopupBSubclassWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    BFRAME* lpFrame = Frame(FrameOfChild(hwnd));
    if (!lpFrame || !lpFrame->DefProc) return DefWindowProcA(hwnd, uMsg, wParam, lParam);
    switch (uMsg) {
    case WM_LBUTTONDOWN:
        ChildLButtonDown(hwnd, lpFrame);
        return 0;
    case WM_LBUTTONDBLCLK:
        ChildDoubleClick(hwnd);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        // Without keyboard use the keys are swallowed, so the standard button does not react to
        // the space bar.
        if (!lpFrame->KBD) return 0;
        return ChildKeyDown(hwnd, lpFrame, uMsg, wParam, lParam);
    case WM_CHAR:
        return ChildChar(hwnd, lpFrame, wParam, lParam);
    case WM_GETDLGCODE:
        // A keyboard pop-up needs arrows and letters for itself, which the dialog would otherwise
        // use to move the focus.
        return lpFrame->KBD && !lpFrame->PopDown ? DLGC_WANTALLKEYS : 0;
    case BM_SETSTYLE:
        // The requested style is replaced, so a dialog cannot give the button the border of a
        // default button.
        return CallWindowProcA(lpFrame->DefProc, hwnd, uMsg, BS_PUSHBUTTON, TRUE);
    case WM_PAINT:
        PaintChild(hwnd);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        const LRESULT lResult = CallWindowProcA(lpFrame->DefProc, hwnd, uMsg, wParam, lParam);
        // One call serves both messages: it draws the focus frame on gaining the focus and inverts
        // it away on losing it.
        DrawPopupFocus(FrameOfChild(hwnd), lpFrame);
        return lResult;
    }
    case WM_GETTEXT:
        return ChildGetText(hwnd, lpFrame, wParam, lParam);
    case WM_GETTEXTLENGTH: {
        char szText[kTextMax + 1];
        // The length is found by fetching the text into a local buffer, so it matches what
        // WM_GETTEXT would give and is at most 40.
        return ChildGetText(hwnd, lpFrame, sizeof szText, reinterpret_cast<LPARAM>(szText));
    }
    }
    return CallWindowProcA(lpFrame->DefProc, hwnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK DlgPopupMenuHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    auto* lpmsg = reinterpret_cast<MSG*>(lParam);
    BFRAME* lpFrame = popup.hwndTracking ? Frame(popup.hwndTracking) : nullptr;
    if (nCode >= 0 && lpFrame && lpmsg) {
        switch (lpmsg->message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
            if (lpmsg->wParam == VK_TAB) {
                // Tab closes the menu with the highlighted item chosen: the mode remembers which
                // key it was and the menu sees Enter.
                lpFrame->MenuSelMode = GetKeyState(VK_SHIFT) < 0 ? kSelShiftTab : kSelTab;
                lpmsg->wParam = VK_RETURN;
            } else if (lpmsg->wParam == VK_RETURN) {
                lpFrame->MenuSelMode = kSelEnter;
            } else if (lpmsg->wParam == VK_ESCAPE) {
                lpFrame->MenuSelMode = kSelEscape;
            } else if (lpmsg->wParam == VK_SPACE) {
                lpFrame->MenuSelMode = kSelSpace;
                lpmsg->wParam = VK_RETURN;
            } else {
                lpFrame->MenuSelMode = kSelOtherKey;
            }
            break;
        case WM_CHAR:
            // A nonzero result stops the message. Space has already been turned into Enter, so its
            // character must not reach the menu too.
            if (lpmsg->wParam == ' ') return 1;
            break;
        case WM_LBUTTONDOWN:
            lpFrame->MenuSelMode = kSelNone;
            break;
        }
    }
    return CallNextHookEx(popup.hhook, nCode, wParam, lParam);
}

// ---- Operations -----------------------------------------------------------------------------

BOOL DlgPopupInitPopupHandler() {
    DBG_FUNCTION(MOD_DLGPOPUP, FN_DlgPopupInitPopupHandler);
    for (size_t i = 0; i < std::size(kPopupClasses); ++i) {
        WNDCLASSA wc = {};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = DlgPopupFrameWndProc;
        // Room for the record pointer that Frame reads at offset 0.
        wc.cbWndExtra = sizeof(BFRAME*);
        wc.hInstance = hinstAB;
        wc.lpszClassName = kPopupClasses[i];
        popup.fRegistered[i] = RegisterClassA(&wc) != 0;
        if (!popup.fRegistered[i]) {
            // All eight classes or none: this removes those registered so far.
            DlgPopupDeinitPopupHandler();
            return FALSE;
        }
    }
    popup.cyScreen = GetSystemMetrics(SM_CYSCREEN);
    return TRUE;
}

void DlgPopupDeinitPopupHandler() {
    DBG_FUNCTION(MOD_DLGPOPUP, FN_DlgPopupDeinitPopupHandler);
    // Glyphs and brushes are shared by all frames, so the frames should be gone before this runs.
    // Clearing the whole record also forgets the measured heights.
    ReleaseResources();
    UnregisterClasses();
    popup = {};
}

HMENU DlgPopupSetPopupMenu(HWND hwndFrame, HMENU hMenu) {
    BFRAME* lpFrame = Frame(hwndFrame);
    if (!lpFrame) return UTLAssertFail(__FILE__, __LINE__), nullptr;
    // An item with the id 0xFFFF could not be told apart from no item. A null menu is accepted,
    // and the button then opens nothing.
    if (hMenu && GetMenuState(hMenu, kNoItem, MF_BYCOMMAND) != static_cast<UINT>(-1))
        UTLAssertFail(__FILE__, __LINE__);
    const HMENU hPrevious = lpFrame->Menu;
    lpFrame->Menu = hMenu;
    DlgPopupForcePopupButtonRepaint(hwndFrame);
    return hPrevious;
}

HMENU DlgPopupGetPopupMenu(HWND hwndFrame) {
    return GetBFrameMenu(hwndFrame);
}

void DlgPopupCheckPopupMenuItem(HWND hwndFrame, UINT uItem, UINT uFlags) {
    BFRAME* lpFrame = Frame(hwndFrame);
    if (!lpFrame || !lpFrame->Menu) return;
    if (lpFrame->PopDown) return UncheckAllMenuItems(lpFrame->Menu);
    // Avoids a needless repaint when the item is already checked. An unknown item gives -1, which
    // also has this bit set, so the present check mark survives a wrong id.
    if (GetMenuState(lpFrame->Menu, uItem, uFlags) & MF_CHECKED) return;
    UncheckAllMenuItems(lpFrame->Menu);
    CheckMenuItem(lpFrame->Menu, uItem, uFlags | MF_CHECKED);
    if (!lpFrame->BString && !lpFrame->BBitmap) DlgPopupForcePopupButtonRepaint(hwndFrame);
}

// For a pop-up frame this is more than a query: with nothing checked it checks the first item, so
// that there is a current one. A drop-down frame or a missing menu gives position 0 and id -1.
// Either output pointer may be null.
LONG DlgPopupGetCheckedMenuInfo(HWND hwndFrame, LONG* lpnPos, LONG* lpnId) {
    BFRAME* lpFrame = Frame(hwndFrame);
    LONG nPos = 0, nId = -1;
    if (lpFrame && lpFrame->Menu) {
        if (lpFrame->PopDown) {
            UncheckAllMenuItems(lpFrame->Menu);
        } else {
            int i = CheckedPosition(lpFrame->Menu);
            if (i < 0) {
                i = 0;
                CheckMenuItem(lpFrame->Menu, 0, MF_BYPOSITION | MF_CHECKED);
            }
            nPos = i;
            nId = static_cast<LONG>(GetMenuItemID(lpFrame->Menu, i));
        }
    }
    if (lpnPos) *lpnPos = nPos;
    if (lpnId) *lpnId = nId;
    return nId;
}

void DlgPopupForcePopupButtonRepaint(HWND hwndFrame) {
    const BFRAME* lpFrame = Frame(hwndFrame);
    if (lpFrame && lpFrame->Button)
        RedrawWindow(lpFrame->Button, nullptr, nullptr,
                     RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
}

void UncheckAllMenuItems(HMENU hMenu) {
    const int c = GetMenuItemCount(hMenu);
    for (int i = 0; i < c; ++i) CheckMenuItem(hMenu, i, MF_BYPOSITION | MF_UNCHECKED);
}

// ---- Field readers and writers ----------------------------------------------------------------

#define DLGPOPUP_GETTER(type, name)                                                                \
    type GetBFrame##name(HWND hwndFrame) {                                                         \
        const BFRAME* lpFrame = Frame(hwndFrame);                                                  \
        return lpFrame ? lpFrame->name : decltype(lpFrame->name){};                                \
    }
// These setters store the value and do nothing else: no repaint, no release of the old value.
// Fields tied to another field or owning memory have written-out setters further down. A window
// without a record is ignored.
#define DLGPOPUP_PLAIN_SETTER(type, name)                                                          \
    void SetBFrame##name(HWND hwndFrame, type value) {                                             \
        if (BFRAME* lpFrame = Frame(hwndFrame)) lpFrame->name = value;                             \
    }
DLGPOPUP_GETTER(BOOL, BGlyph)
DLGPOPUP_GETTER(BOOL, BGlyphOnly)
DLGPOPUP_GETTER(BOOL, DefBtnPaint)
DLGPOPUP_GETTER(BOOL, KBD)
DLGPOPUP_GETTER(BOOL, OwnerDraw)
DLGPOPUP_GETTER(BOOL, PopDown)
DLGPOPUP_GETTER(char*, BString)
DLGPOPUP_GETTER(HBITMAP, BBitmap)
DLGPOPUP_GETTER(HWND, Button)
DLGPOPUP_GETTER(HWND, SetFocus)
DLGPOPUP_GETTER(HMENU, Menu)
DLGPOPUP_GETTER(HMENU, OrigMenu)
DLGPOPUP_GETTER(LONG, MenuSelMode)
DLGPOPUP_GETTER(USHORT, MenuSEL)
DLGPOPUP_GETTER(WNDPROC, DefProc)
DLGPOPUP_PLAIN_SETTER(BOOL, DefBtnPaint)
DLGPOPUP_PLAIN_SETTER(BOOL, KBD)
DLGPOPUP_PLAIN_SETTER(BOOL, OwnerDraw)
DLGPOPUP_PLAIN_SETTER(BOOL, PopDown)
DLGPOPUP_PLAIN_SETTER(HWND, Button)
DLGPOPUP_PLAIN_SETTER(HWND, SetFocus)
DLGPOPUP_PLAIN_SETTER(HMENU, Menu)
DLGPOPUP_PLAIN_SETTER(HMENU, OrigMenu)
DLGPOPUP_PLAIN_SETTER(LONG, MenuSelMode)
DLGPOPUP_PLAIN_SETTER(USHORT, MenuSEL)
DLGPOPUP_PLAIN_SETTER(WNDPROC, DefProc)
#undef DLGPOPUP_GETTER
#undef DLGPOPUP_PLAIN_SETTER

void SetBFrameBGlyph(HWND hwndFrame, BOOL fGlyph) {
    BFRAME* lpFrame = Frame(hwndFrame);
    if (!lpFrame) return;
    lpFrame->BGlyph = fGlyph;
    // Without its glyph a glyph-only face would be empty, so that mode is switched off too.
    if (!fGlyph) lpFrame->BGlyphOnly = FALSE;
}

void SetBFrameBGlyphOnly(HWND hwndFrame, BOOL fGlyphOnly) {
    BFRAME* lpFrame = Frame(hwndFrame);
    if (!lpFrame) return;
    lpFrame->BGlyphOnly = fGlyphOnly;
    // The reverse of the same rule: showing only the glyph requires the glyph to be on.
    if (fGlyphOnly) lpFrame->BGlyph = TRUE;
}

void SetBFrameBString(HWND hwndFrame, char* lpszText) {
    BFRAME* lpFrame = Frame(hwndFrame);
    if (!lpFrame) return;
    // The old copy is freed before the new text is read, so lpszText must not be the pointer that
    // GetBFrameBString returned.
    if (lpFrame->BString) UTLMemFree(lpFrame->BString);
    lpFrame->BString = nullptr;
    lpFrame->BBitmap = nullptr;
    if (lpszText) {
        const size_t cb = std::strlen(lpszText) + 1;
        lpFrame->BString = static_cast<char*>(UTLMemAlloc(static_cast<ULONG>(cb), 0));
        if (lpFrame->BString)
            std::memcpy(lpFrame->BString, lpszText, cb);
        else
            ErrTightMemoryError(TME_ALLOCATION);
    }
    // A drop-down frame also takes the string as its window text, which GetPopupText falls back to
    // once the string is removed.
    if (lpFrame->PopDown && lpFrame->BString) SetWindowTextA(hwndFrame, lpFrame->BString);
}

void SetBFrameBBitmap(HWND hwndFrame, HBITMAP hbm) {
    BFRAME* lpFrame = Frame(hwndFrame);
    if (!lpFrame) return;
    // The handle is stored, not copied, so the bitmap must outlive its use by the frame. A string
    // and a bitmap exclude each other; passing null leaves an existing string in place.
    lpFrame->BBitmap = hbm;
    if (hbm && lpFrame->BString) {
        UTLMemFree(lpFrame->BString);
        lpFrame->BString = nullptr;
    }
}

void SetBFrameBDownCBack(HWND hwndFrame, void(CALLBACK* lpfn)(HWND hwndFrame)) {
    // Called each time the menu is about to open, by mouse or by key; null removes it.
    if (BFRAME* lpFrame = Frame(hwndFrame)) lpFrame->BDownCBack = lpfn;
}
