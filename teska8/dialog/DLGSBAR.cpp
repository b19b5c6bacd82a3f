// The status bar: a one-pane bar that subclasses its dialog to stay at the bottom, its counter
// pane and its progress display.
#include "DLGSBAR.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "UTLASERT.h"
#include "UTLMISC.h"

namespace {

// The bar's window values.
enum : int {
    // The parent's procedure from before the subclassing; SBarDlgSCProc forwards to it and
    // WM_NCDESTROY puts it back.
    kPrevParentProc = 0,
    kBarHeight = 4,
    kPaintProc = 8,
    kPaintData = 12,
    // Covers four slots of four bytes each, so a stored pointer has to fit in 32 bits. A further
    // slot must raise this size, which goes into cbWndExtra.
    kBarExtra = 16,
};

// The bar must be created with this id, because the subclassed dialog finds it by GetDlgItem.
constexpr int kStatusBarId = 3;
// The same number as the bar's id does not clash: the progress control is a child of the bar, not
// of the dialog.
constexpr int kProgressId = 3;
constexpr int kTextMax = 255;
// Without RDW_INVALIDATE this only paints at once what is already invalid, which keeps a busy
// dialog current without repainting it whole.
constexpr DWORD kFullRedraw = RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE;

UtlEdgePens sbarPens;
bool classRegistered = false;

LONG_PTR BarValue(HWND hwnd, int nIndex) {
    return GetWindowLongPtrA(hwnd, nIndex);
}

LPFNSBARPAINT PaintProc(HWND hwnd) {
    return reinterpret_cast<LPFNSBARPAINT>(BarValue(hwnd, kPaintProc));
}

HFONT ParentFont(HWND hwndBar) {
    return reinterpret_cast<HFONT>(SendMessageA(GetParent(hwndBar), WM_GETFONT, 0, 0));
}

// The parent may set colours in the DC while answering, so the call matters even when the brush is
// not used. The brush can be null.
HBRUSH ParentBrush(HWND hwndBar, HDC hdc) {
    const HWND hwndParent = GetParent(hwndBar);
    return reinterpret_cast<HBRUSH>(SendMessageA(hwndParent, WM_CTLCOLORDLG,
                                                 reinterpret_cast<WPARAM>(hdc),
                                                 reinterpret_cast<LPARAM>(hwndParent)));
}

// The bar's window rectangle in its parent's client coordinates.
RECT GetRelativeRect(HWND hwnd) {
    RECT rc;
    GetWindowRect(hwnd, &rc);
    // A null source window means screen coordinates, and the count of 2 converts the rectangle as
    // two corner points.
    MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// The height comes from the bar's own slot, so that must be filled first. With a parent 300 high
// and a bar of 18, the bar's top lands at 282.
void MoveToParentBottom(HWND hwndBar, int cxParent, int cyParent) {
    const int cyBar = static_cast<int>(BarValue(hwndBar, kBarHeight));
    MoveWindow(hwndBar, 0, cyParent - cyBar, cxParent, cyBar, TRUE);
}

// Nothing about the subclass is kept outside the bar: each message looks the bar up to find the
// previous procedure. When the bar cannot be found, the default dialog procedure takes over.
LRESULT CALLBACK SBarDlgSCProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const HWND hwndBar = GetDlgItem(hwnd, kStatusBarId);
    if (!hwndBar) return DefDlgProcA(hwnd, uMsg, wParam, lParam);
    const auto lpfnPrev = reinterpret_cast<WNDPROC>(BarValue(hwndBar, kPrevParentProc));
    if (uMsg == WM_SIZE) {
        // On WM_SIZE lParam carries the new client width and height. The bar moves before the
        // previous procedure sees the message.
        MoveToParentBottom(hwndBar, LOWORD(lParam), HIWORD(lParam));
        const RECT rc = GetRelativeRect(hwndBar);
        InvalidateRect(hwnd, &rc, TRUE);
    }
    return CallWindowProcA(lpfnPrev, hwnd, uMsg, wParam, lParam);
}

// The parent's font height plus two rows for the edge lines: a font 16 high gives a bar of 18.
LONG SBarInitializePerSBar(HWND hwndBar) {
    HDC hdc = GetDC(hwndBar);
    const HGDIOBJ hOld = SelectObject(hdc, ParentFont(hwndBar));
    TEXTMETRICA tm = {};
    GetTextMetricsA(hdc, &tm);
    // The parent owns the font, so it is taken out of the DC before the DC goes back.
    SelectObject(hdc, hOld);
    ReleaseDC(hwndBar, hdc);
    return tm.tmHeight + 2;
}

LRESULT HandleCreate(HWND hwnd) {
    const HWND hwndParent = GetParent(hwnd);
    if (!hwndParent) {
        UTLAssertFail(__FILE__, __LINE__);
        return -1;
    }
    // Must precede the move to the bottom, which reads this slot.
    SetWindowLongPtrA(hwnd, kBarHeight, SBarInitializePerSBar(hwnd));
    // The inner call installs the subclass and returns the procedure it replaced, which the outer
    // call stores in the bar for forwarding.
    SetWindowLongPtrA(
        hwnd, kPrevParentProc,
        SetWindowLongPtrA(hwndParent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SBarDlgSCProc)));
    SetWindowLongPtrA(hwnd, kPaintProc, 0);
    SetWindowLongPtrA(hwnd, kPaintData, 0);
    RECT rc;
    GetClientRect(hwndParent, &rc);
    MoveToParentBottom(hwnd, rc.right, rc.bottom);
    // Mouse input over a disabled child goes to its parent, so the bar never takes clicks or the
    // focus.
    EnableWindow(hwnd, FALSE);
    return 0;
}

// Repaints the whole bar, erasing it first, since the DC used here is not limited to the update
// region.
void PaintText(HWND hwnd) {
    HDC hdc = DlgSBarGetDC(hwnd);
    SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    char szText[kTextMax + 1] = "";
    // A text longer than 255 characters is cut to fit the buffer.
    GetWindowTextA(hwnd, szText, sizeof szText);
    RECT rc;
    DlgSBarGetRect(hwnd, &rc);
    // Adds to the 2 pixels already taken off by DlgSBarGetRect, leaving 6 on each side.
    InflateRect(&rc, -4, 0);
    const LONG lStyle = GetWindowLongA(hwnd, GWL_STYLE);
    // Right alignment wins when both style bits are set.
    const UINT uAlign = lStyle & 0x2 ? DT_RIGHT : lStyle & 0x1 ? DT_CENTER : DT_LEFT;
    SetTextColor(hdc, RGB(0, 0, 0));
    UTLDrawString(hdc, FALSE, szText, -1, &rc, uAlign | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    DlgSBarReleaseDC(hwnd, hdc);
}

void HandlePaint(HWND hwnd) {
    // This pair validates the update region, without which WM_PAINT would keep coming. The drawing
    // itself uses a DC prepared with the parent's colours and font.
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    const LPFNSBARPAINT lpfnPaint = PaintProc(hwnd);
    if (!lpfnPaint) return PaintText(hwnd);
    HDC hdc = DlgSBarGetDC(hwnd);
    RECT rc;
    DlgSBarGetRect(hwnd, &rc);
    lpfnPaint(hwnd, hdc, &rc, BarValue(hwnd, kPaintData));
    DlgSBarReleaseDC(hwnd, hdc);
}

void HandleEraseBackground(HWND hwnd, HDC hdc) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Row 0 gets the shadow line and row 1 the highlight. The fill starts at row 2, matching the
    // offsets in DlgSBarGetRect and the bar height.
    const HGDIOBJ hOld = SelectObject(hdc, UTLEdgeShadow(sbarPens));
    MoveToEx(hdc, rc.left, rc.top, nullptr);
    LineTo(hdc, rc.right, rc.top);
    SelectObject(hdc, UTLEdgeHighlight(sbarPens));
    MoveToEx(hdc, rc.left, rc.top + 1, nullptr);
    LineTo(hdc, rc.right, rc.top + 1);
    SelectObject(hdc, hOld);
    HBRUSH hbr = ParentBrush(hwnd, hdc);
    if (!hbr) hbr = GetSysColorBrush(COLOR_BTNFACE);
    UnrealizeObject(hbr);
    rc.top += 2;
    FillRect(hdc, &rc, hbr);
}

// Draws a text at the pane's left edge, vertically centred.
void DrawPaneText(HDC hdc, const char* lpsz, int cch, const RECT& rc) {
    RECT rcText = rc;
    DrawTextA(hdc, lpsz, cch, &rcText, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// Draws just the label; the progress control beside it is a window and paints itself. Limiting the
// rectangle to cxLabel keeps the text out from under the control.
void SBarProgressPaintProc(HWND, HDC hdc, const RECT* lprc, LPARAM lParam) {
    const auto* lpProgress = reinterpret_cast<const SBAR_PROGRESS_INFO*>(lParam);
    if (!lpProgress->lpszLabel || !lpProgress->cchLabel) return;
    RECT rc = *lprc;
    rc.right = rc.left + lpProgress->cxLabel;
    DrawPaneText(hdc, lpProgress->lpszLabel, lpProgress->cchLabel, rc);
}

void RedrawDialog(HWND hwndBar) {
    RedrawWindow(GetParent(hwndBar), nullptr, nullptr, kFullRedraw);
}

} // namespace

LRESULT CALLBACK SBarWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_CREATE:
        if (HandleCreate(hwnd) != 0) {
            DestroyWindow(hwnd);
            return -1;
        }
        break;
    case WM_SETTEXT: {
        // The default procedure stores the new text first, so that the immediate repaint below
        // reads it.
        const LRESULT lResult = DefWindowProcA(hwnd, uMsg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        return lResult;
    }
    case WM_PAINT:
        HandlePaint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        HandleEraseBackground(hwnd, reinterpret_cast<HDC>(wParam));
        // Nonzero tells the system that the background has been erased.
        return 1;
    case WM_NCDESTROY: {
        // The parent's procedure goes back to what it was, unless another subclass followed.
        const HWND hwndParent = GetParent(hwnd);
        // Zero when creation ended before the parent was subclassed; there is then nothing to
        // restore.
        const LONG_PTR lPrev = BarValue(hwnd, kPrevParentProc);
        if (hwndParent && lPrev &&
            GetWindowLongPtrA(hwndParent, GWLP_WNDPROC) ==
                reinterpret_cast<LONG_PTR>(SBarDlgSCProc))
            SetWindowLongPtrA(hwndParent, GWLP_WNDPROC, lPrev);
        break;
    }
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

LONG DlgSBarInitialize() {
    DBG_FUNCTION(MOD_DLGSBAR, FN_DlgSBarInitialize);
    WNDCLASSA wc = {};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = SBarWndProc;
    wc.cbWndExtra = kBarExtra;
    wc.hInstance = hinstAB;
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.lpszClassName = kStatusBarClass;
    classRegistered = RegisterClassA(&wc) != 0;
    if (!classRegistered) {
        DlgSBarDeinitialize();
        return 0;
    }
    // The pens are shared by all bars of the process, and DlgSBarSysColorChange renews them when
    // the system colours change.
    sbarPens = UTLMakeEdgePens(UtlOldEdges::kWhiteStock);
    return 1;
}

void DlgSBarDeinitialize() {
    DBG_FUNCTION(MOD_DLGSBAR, FN_DlgSBarDeinitialize);
    if (classRegistered) UnregisterClassA(kStatusBarClass, hinstAB);
    classRegistered = false;
    UTLDeleteEdgePens(sbarPens);
}

void DlgSBarSysColorChange() {
    UTLRefreshEdgePens(sbarPens, UtlOldEdges::kWhiteStock);
}

// Hands out the old procedure and data before replacing them, so a caller can put them back later;
// either out pointer may be null. Whatever lParam points to must live until it is replaced,
// because each paint passes it on.
void DlgSBarSetPaintProc(HWND hwndBar, LPFNSBARPAINT lpfnPaint, LPARAM lParam,
                         LPFNSBARPAINT* lplpfnPrev, LPARAM* lplPrev) {
    if (lplpfnPrev) *lplpfnPrev = PaintProc(hwndBar);
    if (lplPrev) *lplPrev = BarValue(hwndBar, kPaintData);
    SetWindowLongPtrA(hwndBar, kPaintProc, reinterpret_cast<LONG_PTR>(lpfnPaint));
    SetWindowLongPtrA(hwndBar, kPaintData, lParam);
    InvalidateRect(hwndBar, nullptr, TRUE);
}

LONG DlgSBarGetHeight(HWND hwndBar) {
    return hwndBar ? static_cast<LONG>(BarValue(hwndBar, kBarHeight)) : 0;
}

// Leaves out the two edge rows and 2 pixels at either side: a client area of 300 by 18 gives (2,
// 2) to (298, 18).
void DlgSBarGetRect(HWND hwndBar, RECT* lprc) {
    GetClientRect(hwndBar, lprc);
    lprc->top += 2;
    lprc->left += 2;
    lprc->right -= 2;
}

HDC DlgSBarGetDC(HWND hwndBar) {
    HDC hdc = GetDC(hwndBar);
    // Called for the colours the parent sets in the DC; the brush is dropped. The transparent mode
    // must come afterwards so that it has the last word.
    ParentBrush(hwndBar, hdc);
    SelectObject(hdc, ParentFont(hwndBar));
    SetBkMode(hdc, TRANSPARENT);
    return hdc;
}

void DlgSBarReleaseDC(HWND hwndBar, HDC hdc) {
    ReleaseDC(hwndBar, hdc);
}

// Serves both the bar's paint message and DlgSBarCounterUpdate, which calls it directly with the
// caption switched off.
void DlgSBarCounterPaintProc(HWND hwndBar, HDC hdc, const RECT* lprcPane, LPARAM lParam) {
    auto* lpCounter = reinterpret_cast<SBAR_COUNTER_INFO*>(lParam);
    if (!lpCounter) {
        UTLAssertFail(__FILE__, __LINE__);
        // Without a record there is nothing to count, so the bar returns to showing its window
        // text.
        DlgSBarSetPaintProc(hwndBar, nullptr, 0, nullptr, nullptr);
        return;
    }
    RECT rc = *lprcPane;
    if (lpCounter->lpszCaption && *lpCounter->lpszCaption) {
        // A zero length means not yet measured, and the result is kept for later paints. Whoever
        // changes the caption must zero cchCaption, or the old length and width stay in use.
        if (!lpCounter->cchCaption) {
            lpCounter->cchCaption = static_cast<LONG>(std::strlen(lpCounter->lpszCaption));
            SIZE size = {};
            GetTextExtentPoint32A(hdc, lpCounter->lpszCaption, lpCounter->cchCaption, &size);
            lpCounter->cxCaption = size.cx;
        }
        if (lpCounter->fShowText)
            DrawPaneText(hdc, lpCounter->lpszCaption, lpCounter->cchCaption, rc);
    } else {
        lpCounter->cchCaption = 0;
        lpCounter->cxCaption = 0;
    }
    if (lpCounter->fShowCount) {
        // The number starts where the caption ends even when the caption is not drawn, so it keeps
        // its place during updates.
        rc.left += lpCounter->cxCaption;
        // The longest value, -2147483648, takes 11 characters and a terminator.
        char szCount[16];
        const int cch =
            std::snprintf(szCount, sizeof szCount, "%ld", static_cast<long>(lpCounter->lCount));
        DrawPaneText(hdc, szCount, cch, rc);
    }
    // With an interval of 100, a count of 200 redraws the dialog and 250 does not; 0 counts as a
    // multiple. An interval of 0 turns this off.
    if (!lpCounter->fRedrawing && lpCounter->ulRedrawInterval &&
        static_cast<ULONG>(lpCounter->lCount) % lpCounter->ulRedrawInterval == 0) {
        const LONG fShowText = lpCounter->fShowText;
        // An update has the caption switched off, but the redraw may paint an erased bar, which
        // needs it. The fRedrawing flag stops that nested paint from starting another redraw.
        lpCounter->fShowText = 1;
        lpCounter->fRedrawing = 1;
        RedrawWindow(GetParent(hwndBar), nullptr, nullptr, kFullRedraw);
        lpCounter->fRedrawing = 0;
        lpCounter->fShowText = fShowText;
    }
}

// Paints the new number straight away instead of invalidating the bar, so the caption is not
// redrawn. The two show flags are borrowed for the call and restored at the end.
void DlgSBarCounterUpdate(SBAR_COUNTER_INFO* lpCounter) {
    if (!lpCounter || !lpCounter->hwndBar) return (void)UTLAssertFail(__FILE__, __LINE__);
    const LONG fShowText = lpCounter->fShowText, fShowCount = lpCounter->fShowCount;
    lpCounter->fShowText = 0;
    lpCounter->fShowCount = 1;
    HDC hdc = DlgSBarGetDC(lpCounter->hwndBar);
    SetBkMode(hdc, OPAQUE);
    SetBkColor(hdc, GetSysColor(COLOR_BTNFACE));
    RECT rc;
    DlgSBarGetRect(lpCounter->hwndBar, &rc);
    // The number covers the old one: the rest of the pane right of the caption is cleared.
    RECT rcCount = rc;
    rcCount.left += lpCounter->cxCaption;
    // With no text, ETO_OPAQUE just fills the rectangle in the background colour, so that colour
    // must be set before this.
    ExtTextOutA(hdc, 0, 0, ETO_OPAQUE, &rcCount, nullptr, 0, nullptr);
    DlgSBarCounterPaintProc(lpCounter->hwndBar, hdc, &rc, reinterpret_cast<LPARAM>(lpCounter));
    DlgSBarReleaseDC(lpCounter->hwndBar, hdc);
    lpCounter->fShowText = fShowText;
    lpCounter->fShowCount = fShowCount;
}

// ---- Progress display -----------------------------------------------------------------------

SBAR_PROGRESS_INFO::SBAR_PROGRESS_INFO(HWND hwndBarIn)
    : fValid(0), lpszLabel(nullptr), cchLabel(0), cxLabel(0), hwndBar(nullptr),
      hwndProgress(nullptr), lpfnPrevPaint(nullptr), lPrevPaintData(0), fRedrawing(0),
      ulRedrawInterval(0), ulPos(0), ulTotal(0), nStep(10) {
    // With no bar the object stays invalid: the public methods then assert and return, and the
    // destructor does nothing.
    if (!hwndBarIn) return;
    hwndBar = hwndBarIn;
    // The bar now holds this object's address, so the object must not be moved or copied while it
    // is displayed. The previous painter is kept for the destructor.
    DlgSBarSetPaintProc(hwndBar, SBarProgressPaintProc, reinterpret_cast<LPARAM>(this),
                        &lpfnPrevPaint, &lPrevPaintData);
    // Created with no size; Start places it once the label width is known.
    hwndProgress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                   hwndBar, reinterpret_cast<HMENU>(kProgressId), hinstAB, nullptr);
    if (!hwndProgress) {
        // On failure the bar gets its former painter back, so it holds no pointer to an invalid
        // object.
        DlgSBarSetPaintProc(hwndBar, lpfnPrevPaint, lPrevPaintData, nullptr, nullptr);
        hwndBar = nullptr;
        lpfnPrevPaint = nullptr;
        lPrevPaintData = 0;
        return;
    }
    fValid = 1;
    ulTotal = static_cast<ULONG>(-1);
    SendMessageA(hwndProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(hwndProgress, PBM_SETSTEP, nStep, 0);
}

SBAR_PROGRESS_INFO::~SBAR_PROGRESS_INFO() {
    if (!fValid) return;
    DestroyWindow(hwndProgress);
    // Puts back what the constructor found, so displays nested on one bar must end in reverse
    // order.
    DlgSBarSetPaintProc(hwndBar, lpfnPrevPaint, lPrevPaintData, nullptr, nullptr);
    fValid = 0;
    lpszLabel = nullptr;
    cchLabel = cxLabel = 0;
    hwndBar = hwndProgress = nullptr;
    lpfnPrevPaint = nullptr;
    lPrevPaintData = 0;
    fRedrawing = 0;
    ulRedrawInterval = ulPos = ulTotal = 0;
    nStep = 10;
}

void SBAR_PROGRESS_INFO::Start(ULONG ulStart, ULONG ulTotalIn, ULONG ulInterval,
                               const char* lpszLabelIn) {
    if (!fValid) return (void)UTLAssertFail(__FILE__, __LINE__);
    RECT rc;
    DlgSBarGetRect(hwndBar, &rc);
    if (lpszLabelIn && *lpszLabelIn) {
        // Only the pointer is kept, so the caller's text must last until the next Start or the
        // destructor.
        lpszLabel = const_cast<char*>(lpszLabelIn);
        cchLabel = static_cast<LONG>(std::strlen(lpszLabelIn));
        HDC hdc = GetDC(hwndBar);
        const HGDIOBJ hOld = SelectObject(hdc, ParentFont(hwndBar));
        SIZE size = {};
        GetTextExtentPoint32A(hdc, lpszLabel, cchLabel, &size);
        SelectObject(hdc, hOld);
        ReleaseDC(hwndBar, hdc);
        cxLabel = size.cx;
        // The control takes the pane right of the label: a label 60 wide moves its left edge from
        // 2 to 62.
        rc.left += cxLabel;
    } else {
        lpszLabel = nullptr;
        cchLabel = cxLabel = 0;
    }
    MoveWindow(hwndProgress, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    ulPos = ulStart;
    ulTotal = ulTotalIn;
    ulRedrawInterval = ulInterval;
    SendMessageA(hwndProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    // The 64-bit factor prevents overflow: 50,000,000 times 100 no longer fits in 32 bits. A total
    // of 0 counts as 0 percent.
    const ULONG ulPercent = ulTotal ? static_cast<ULONG>(ulStart * 100ULL / ulTotal) : 0;
    if (ulPercent) SendMessageA(hwndProgress, PBM_SETPOS, ulPercent, 0);
    // RDW_INVALIDATE is added here because the label and the control's place have changed, so the
    // whole bar must repaint.
    RedrawWindow(hwndBar, nullptr, nullptr, kFullRedraw | RDW_INVALIDATE);
}

// Turns the position into a percentage, since the control's range is fixed at 0 to 100: 30 of 120
// shows as 25.
void SBAR_PROGRESS_INFO::Show() {
    const ULONG ulPercent = ulTotal ? static_cast<ULONG>(ulPos * 100ULL / ulTotal) : 0;
    SendMessageA(hwndProgress, PBM_SETPOS, ulPercent, 0);
    ModuloUpdate();
}

void SBAR_PROGRESS_INFO::SetPos(ULONG ulNewPos) {
    if (!fValid) return (void)UTLAssertFail(__FILE__, __LINE__);
    ulPos = ulNewPos;
    Show();
}

void SBAR_PROGRESS_INFO::DeltaPos(LONG lDelta) {
    if (!fValid) return (void)UTLAssertFail(__FILE__, __LINE__);
    // Negative steps work through unsigned wraparound: from 50, a delta of -10 adds 4294967286 and
    // gives 40.
    ulPos += static_cast<ULONG>(lDelta);
    Show();
}

void SBAR_PROGRESS_INFO::End() {
    if (!fValid) return (void)UTLAssertFail(__FILE__, __LINE__);
    // The whole of the total: the control shows 100 percent also for a total of 0.
    ulPos = ulTotal;
    SendMessageA(hwndProgress, PBM_SETPOS, 100, 0);
    ModuloUpdate();
}

// Fires only when the position lands exactly on a multiple: with an interval of 50, 100 redraws
// the dialog, but a step from 95 to 105 does not. The flag keeps a position change made during the
// redraw from starting another.
void SBAR_PROGRESS_INFO::ModuloUpdate() {
    if (fRedrawing || !ulRedrawInterval || ulPos % ulRedrawInterval) return;
    fRedrawing = 1;
    RedrawDialog(hwndBar);
    fRedrawing = 0;
}
