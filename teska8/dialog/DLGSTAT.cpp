// The recessed and shadow text boxes.
#include "DLGSTAT.h"

#include <cstring>

#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "UTLMISC.h"

namespace {

// Draws two kinds of static text boxes, disabled windows that differ in their frame and in the
// area left for the text. Both window procedures hand their messages to BoxWndProc, whose flag
// picks the face; WM_PAINT goes to PaintBox, which has the face erased when needed and lays the
// text over it. A box keeps its own font handle in its window bytes and asks its parent when it
// has none. The edge pens and the registration flags are shared by all boxes, so DlgStatInitialize
// has to succeed before a box is created.
constexpr int kTextMax = 255;

UtlEdgePens statPens;
bool recessedRegistered = false;
bool shadowRegistered = false;

HPEN Highlight() {
    return UTLEdgeHighlight(statPens);
}

HPEN Shadow() {
    return UTLEdgeShadow(statPens);
}

// Asks the parent for its WM_CTLCOLORDLG brush so that the box blends into the dialog, with stock
// light grey when the answer is null. The brush stays the parent's and is not deleted here.
HBRUSH ParentBrush(HWND hwnd, HDC hdc) {
    const HWND hwndParent = GetParent(hwnd);
    auto hbr = reinterpret_cast<HBRUSH>(SendMessageA(hwndParent, WM_CTLCOLORDLG,
                                                     reinterpret_cast<WPARAM>(hdc),
                                                     reinterpret_cast<LPARAM>(hwndParent)));
    return hbr ? hbr : static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
}

// LineTo leaves out its end point, so callers pass an end one pixel past the last one they want:
// from (l, t) to (r + 1, t) paints columns l to r.
void Line(HDC hdc, HPEN hpen, int x1, int y1, int x2, int y2) {
    const HGDIOBJ hOld = SelectObject(hdc, hpen);
    MoveToEx(hdc, x1, y1, nullptr);
    LineTo(hdc, x2, y2);
    SelectObject(hdc, hOld);
}

// The frame is two rings, one pixel each, and later lines win the corners they share. For a 100 by
// 20 client area r is 99 and b is 19, and the fill covers columns 2 to 97 and rows 2 to 17.
void EraseRecessed(HWND hwnd, HDC hdc) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    const int l = rc.left, t = rc.top, r = rc.right - 1, b = rc.bottom - 1;
    const auto hpenBlack = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    const auto hpenWhite = static_cast<HPEN>(GetStockObject(WHITE_PEN));
    Line(hdc, Shadow(), l, b, l, t);
    Line(hdc, Shadow(), l, t, r + 1, t);
    Line(hdc, hpenBlack, l + 1, b - 1, l + 1, t + 1);
    Line(hdc, hpenBlack, l + 1, t + 1, r, t + 1);
    Line(hdc, Highlight(), l + 1, b - 1, r - 1, b - 1);
    Line(hdc, Highlight(), r - 1, b - 1, r - 1, t);
    Line(hdc, hpenWhite, l, b, r, b);
    Line(hdc, hpenWhite, r, b, r, t - 1);
    InflateRect(&rc, -2, -2);
    FillRect(hdc, &rc, ParentBrush(hwnd, hdc));
}

// Leaves two pixels at the right and bottom for the shadow. Erasing and text placement both start
// from this rectangle, so they agree on where the box ends.
RECT GetShadowBoxRect(HWND hwnd) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    rc.right -= 2;
    rc.bottom -= 2;
    return rc;
}

void EraseShadow(HWND hwnd, HDC hdc) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    const HBRUSH hbrParent = ParentBrush(hwnd, hdc);
    const RECT rcBottomLeft = {rc.left, rc.bottom - 2, rc.left + 2, rc.bottom};
    const RECT rcTopRight = {rc.right - 2, rc.top, rc.right, rc.top + 2};
    // These two corners must be filled before the grey strips, which run one pixel into each of
    // them.
    FillRect(hdc, &rcBottomLeft, hbrParent);
    FillRect(hdc, &rcTopRight, hbrParent);
    const RECT rcBox = GetShadowBoxRect(hwnd);
    // The shadow: black two pixels out, dark grey one pixel out, to the right and below.
    const RECT rcBlackRight = {rcBox.right + 1, rcBox.top + 2, rcBox.right + 2, rcBox.bottom + 2};
    const RECT rcBlackBottom = {rcBox.left + 2, rcBox.bottom + 1, rcBox.right + 2,
                                rcBox.bottom + 2};
    FillRect(hdc, &rcBlackRight, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    FillRect(hdc, &rcBlackBottom, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HBRUSH hbrGrey = CreateSolidBrush(UTLNearestScreenColor(RGB(0x60, 0x60, 0x60)));
    const HBRUSH hbrDark = hbrGrey ? hbrGrey : static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH));
    const RECT rcGreyRight = {rcBox.right, rcBox.top + 1, rcBox.right + 1, rcBox.bottom + 1};
    const RECT rcGreyBottom = {rcBox.left + 1, rcBox.bottom, rcBox.right + 1, rcBox.bottom + 1};
    FillRect(hdc, &rcGreyRight, hbrDark);
    FillRect(hdc, &rcGreyBottom, hbrDark);
    if (hbrGrey) DeleteObject(hbrGrey);
    HPEN hpenFrame = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWFRAME));
    const HGDIOBJ hOldPen =
        SelectObject(hdc, hpenFrame ? hpenFrame : static_cast<HPEN>(GetStockObject(BLACK_PEN)));
    const HGDIOBJ hOldBrush = SelectObject(hdc, GetStockObject(WHITE_BRUSH));
    Rectangle(hdc, rcBox.left, rcBox.top, rcBox.right, rcBox.bottom);
    // The old objects go back first because a pen must not be deleted while a context has it
    // selected.
    SelectObject(hdc, hOldBrush);
    SelectObject(hdc, hOldPen);
    if (hpenFrame) DeleteObject(hpenFrame);
}

HFONT BoxFont(HWND hwnd) {
    return reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0));
}

void PaintBox(HWND hwnd, const RECT& rcText) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    // fErase is zero when the face was already erased with a nonzero result or no erase was due;
    // the face is then painted here, since the text is drawn transparently over it.
    if (!ps.fErase) SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    char szText[kTextMax + 1] = "";
    GetWindowTextA(hwnd, szText, sizeof szText);
    const HGDIOBJ hOld = SelectObject(hdc, BoxFont(hwnd));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, RGB(0, 0, 0));
    const LONG lStyle = GetWindowLongA(hwnd, GWL_STYLE);
    UINT uFormat = DT_NOPREFIX | (lStyle & kStatRight      ? DT_RIGHT
                                  : lStyle & kStatCentered ? DT_CENTER
                                                           : DT_LEFT);
    // Both bits of kStatNoWrap must be set to forbid wrapping; 0x4 or 0x8 alone still allows it.
    const bool fMayWrap = (lStyle & kStatNoWrap) != kStatNoWrap;
    if (fMayWrap && WordWrapLine(hdc, szText, rcText.right - rcText.left))
        uFormat |= DT_WORDBREAK;
    else
        uFormat |= DT_END_ELLIPSIS | DT_SINGLELINE | DT_VCENTER;
    RECT rc = rcText;
    DrawTextA(hdc, szText, -1, &rc, uFormat);
    SelectObject(hdc, hOld);
    EndPaint(hwnd, &ps);
}

RECT RecessedTextRect(HWND hwnd) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    InflateRect(&rc, -2, -2);
    InflateRect(&rc, -4, 0);
    return rc;
}

RECT ShadowTextRect(HWND hwnd) {
    RECT rc = GetShadowBoxRect(hwnd);
    InflateRect(&rc, -1, -1);
    InflateRect(&rc, -4, 0);
    return rc;
}

// What both boxes share; fShadow chooses the face.
LRESULT BoxWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam, bool fShadow) {
    switch (uMsg) {
    case WM_CREATE:
        EnableWindow(hwnd, FALSE);
        SetWindowLongPtrA(hwnd, 0, 0);
        return 0;
    case WM_SETTEXT: {
        const LRESULT lResult = DefWindowProcA(hwnd, uMsg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        return lResult;
    }
    case WM_PAINT:
        PaintBox(hwnd, fShadow ? ShadowTextRect(hwnd) : RecessedTextRect(hwnd));
        return 0;
    case WM_ERASEBKGND:
        fShadow ? EraseShadow(hwnd, reinterpret_cast<HDC>(wParam))
                : EraseRecessed(hwnd, reinterpret_cast<HDC>(wParam));
        // Zero leaves fErase set, so PaintBox does not send a second erase for the recessed box; 1
        // makes it erase the shadow box again.
        return fShadow ? 1 : 0;
    case WM_SETFONT:
        SetWindowLongPtrA(hwnd, 0, static_cast<LONG_PTR>(wParam));
        if (lParam) {
            InvalidateRect(hwnd, nullptr, TRUE);
            UpdateWindow(hwnd);
        }
        return 0;
    case WM_GETFONT:
        if (const LONG_PTR lFont = GetWindowLongPtrA(hwnd, 0)) return lFont;
        return SendMessageA(GetParent(hwnd), WM_GETFONT, 0, 0);
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

bool RegisterBox(const char* lpszClass, WNDPROC lpfnWndProc) {
    WNDCLASSA wc = {};
    // A global class can be named by dialog templates of other modules in the process.
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = lpfnWndProc;
    wc.cbWndExtra = sizeof(HFONT);
    wc.hInstance = hinstAB;
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.lpszClassName = lpszClass;
    return RegisterClassA(&wc) != 0;
}

} // namespace

LRESULT CALLBACK RecessedBoxWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return BoxWndProc(hwnd, uMsg, wParam, lParam, false);
}

LRESULT CALLBACK ShadowBoxWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return BoxWndProc(hwnd, uMsg, wParam, lParam, true);
}

LONG WordWrapLine(HDC hdc, const char* lpszText, int cxWidth) {
    if (std::strstr(lpszText, "\r\n")) return 1;
    SIZE size = {};
    GetTextExtentPoint32A(hdc, lpszText, static_cast<int>(std::strlen(lpszText)), &size);
    return size.cx > cxWidth;
}

LONG DlgStatInitialize() {
    DBG_FUNCTION(MOD_DLGSTAT, FN_DlgStatInitialize);
    statPens = UTLMakeEdgePens(UtlOldEdges::kNearestGreys);
    recessedRegistered = RegisterBox(kRecessedBoxClass, RecessedBoxWndProc);
    shadowRegistered = RegisterBox(kShadowBoxClass, ShadowBoxWndProc);
    if (recessedRegistered && shadowRegistered) return 1;
    // The flags tell which class was registered, so this also cleans up after half a start.
    DlgStatDeinitialize();
    return 0;
}

void DlgStatDeinitialize() {
    DBG_FUNCTION(MOD_DLGSTAT, FN_DlgStatDeinitialize);
    UTLDeleteEdgePens(statPens);
    if (recessedRegistered) UnregisterClassA(kRecessedBoxClass, hinstAB);
    if (shadowRegistered) UnregisterClassA(kShadowBoxClass, hinstAB);
    recessedRegistered = shadowRegistered = false;
}

void DlgStatSysColorChange() {
    UTLRefreshEdgePens(statPens, UtlOldEdges::kNearestGreys);
}
