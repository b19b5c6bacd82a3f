#include "UTLMISC.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "DBGTRACE.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"

namespace {

// The one text handed out when there is nothing to give; never freed.
char szEmpty[1] = "";

} // namespace

char* UTLLoadString(HINSTANCE hinst, UINT idText) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLLoadString);
    if (idText == IDS_SCRATCH_BUFFER) {
        auto* lpsz = static_cast<char*>(UTLMemAlloc(UTL_STRING_MAX + 1, 0));
        if (!lpsz) return szEmpty;
        std::memset(lpsz, '*', UTL_STRING_MAX);
        lpsz[UTL_STRING_MAX] = '\0';
        return lpsz;
    }
    char sz[UTL_STRING_MAX + 1];
    const int cch = LoadStringA(hinst, idText, sz, sizeof sz);
    if (cch <= 0) return szEmpty;
    auto* lpsz = static_cast<char*>(UTLMemAlloc(static_cast<ULONG>(cch) + 1, 0));
    if (!lpsz) return szEmpty;
    std::memcpy(lpsz, sz, static_cast<size_t>(cch) + 1);
    return lpsz;
}

void UTLFreeString(char* lpsz) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLFreeString);
    if (lpsz && lpsz != szEmpty) UTLMemFree(lpsz);
}

namespace {

void RedrawOwner(HWND hwndOwner) {
    RedrawWindow(hwndOwner, nullptr, nullptr,
                 RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// Runs a modal loop counted as a modal dialog of the library, so that errors show at once.
template <typename Run> INT_PTR RunCountedModal(HWND hwndOwner, Run run) {
    ++cUTLModalDialogs;
    const INT_PTR result = run();
    --cUTLModalDialogs;
    if (result != -1 && hwndOwner) RedrawOwner(hwndOwner);
    return result;
}

} // namespace

INT_PTR UTLDialogBoxParam(HINSTANCE hinst, UINT idTemplate, HWND hwndOwner, DLGPROC lpfnDlgProc,
                          LPARAM lParamInit) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLDialogBoxParam);
    return RunCountedModal(hwndOwner, [&] {
        return DialogBoxParamA(hinst, MAKEINTRESOURCEA(idTemplate), hwndOwner, lpfnDlgProc,
                               lParamInit);
    });
}

INT_PTR UTLDialogPropSheet(HWND hwndOwner, PROPSHEETHEADERA* lpHeader) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLDialogPropSheet);
    return RunCountedModal(hwndOwner, [&] { return PropertySheetA(lpHeader); });
}

// ---- Windows --------------------------------------------------------------------------------

void UTLCenterWindow(HWND hwnd, BOOL fRepaint) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    static const int cxScreen = GetSystemMetrics(SM_CXSCREEN);
    static const int cyScreen = GetSystemMetrics(SM_CYSCREEN);
    RECT rc;
    if (!GetWindowRect(hwnd, &rc)) return;
    const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    MoveWindow(hwnd, (cxScreen - cx) / 2, (cyScreen - cy) / 2, cx, cy, fRepaint);
}

void UTLChangeDefaultButton(HWND hwndDlg, int idOld, int idNew) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    SendDlgItemMessageA(hwndDlg, idOld, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendMessageA(hwndDlg, DM_SETDEFID, static_cast<WPARAM>(idNew), 0);
    SendDlgItemMessageA(hwndDlg, idNew, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

BOOL UTLCheckFileExistance(const char* lpszPath) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    const HANDLE h = CreateFileA(lpszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    CloseHandle(h);
    return TRUE;
}

void UTLEnableAndShowWindow(HWND hwnd, BOOL fEnable, BOOL fShow) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    UTL_CHECK(hwnd && IsWindow(hwnd));
    EnableWindow(hwnd, fEnable);
    ShowWindow(hwnd, fShow ? SW_SHOWNA : SW_HIDE);
}

LONG UTLFindMnemonicInString(const char* lpszLabel) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    if (reinterpret_cast<ULONG_PTR>(lpszLabel) < 0x10000) return MAKELONG(0, 0xFFFF);
    const char* lpszAmp = std::strchr(lpszLabel, '&');
    if (lpszAmp && lpszAmp[1])
        return MAKELONG(static_cast<BYTE>(lpszAmp[1]), static_cast<WORD>(lpszAmp - lpszLabel));
    return MAKELONG(static_cast<BYTE>(lpszLabel[0]), 0xFFFF);
}

BOOL UTLIsPointInWindow(HWND hwnd, HWND hwndOfPoint, POINT pt) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    if (hwnd != hwndOfPoint) MapWindowPoints(hwndOfPoint, hwnd, &pt, 1);
    RECT rc;
    GetClientRect(hwnd, &rc);
    return pt.x >= rc.left && pt.x <= rc.right && pt.y >= rc.top && pt.y <= rc.bottom;
}

BOOL UTLIsRectInWindow(HWND hwnd, HWND hwndOfRect, const RECT* lprc) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    UTL_CHECK(lprc, FALSE);
    RECT rc = *lprc, rcClient, rcCommon;
    if (hwnd != hwndOfRect) MapWindowPoints(hwndOfRect, hwnd, reinterpret_cast<POINT*>(&rc), 2);
    GetClientRect(hwnd, &rcClient);
    return IntersectRect(&rcCommon, &rc, &rcClient);
}

BOOL UTLIsWndInCurrentProcess(HWND hwnd) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    return hwnd && IsWindow(hwnd) &&
           GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId();
}

HFONT UTLQueryWindowFont(HWND hwnd) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    auto hfont = reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0));
    return hfont ? hfont : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

int UTLRectHeight(const RECT* lprc) {
    UTL_CHECK(lprc, 0);
    return lprc->bottom - lprc->top;
}

int UTLRectWidth(const RECT* lprc) {
    UTL_CHECK(lprc, 0);
    return lprc->right - lprc->left;
}

namespace {

struct EditWalk {
    void (*fn)(HWND, void*);
    void* lpv;
};

BOOL CALLBACK VisitEditControl(HWND hwnd, LPARAM lParam) {
    char szClass[20];
    GetClassNameA(hwnd, szClass, sizeof szClass);
    if (std::strcmp(szClass, "Edit") == 0) {
        const auto* walk = reinterpret_cast<const EditWalk*>(lParam);
        walk->fn(hwnd, walk->lpv);
    }
    return TRUE;
}

void UTLSetTextLimit(HWND hwndEdit, void*) {
    SendMessageA(hwndEdit, EM_LIMITTEXT, 255, 0);
}

} // namespace

void UTLForEachEditControl(HWND hwndParent, void (*fn)(HWND, void*), void* lpv) {
    EditWalk walk{fn, lpv};
    EnumChildWindows(hwndParent, VisitEditControl, reinterpret_cast<LPARAM>(&walk));
}

void UTLSetEditControlTextLimit(HWND hwndDlg) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    UTLForEachEditControl(hwndDlg, UTLSetTextLimit, nullptr);
}

void UTLStripUnderLine(char* lpsz) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    UTL_CHECK(lpsz);
    char* lpszOut = lpsz;
    while (*lpsz) {
        if (lpsz[0] == '&' && lpsz[1] == '&') {
            *lpszOut++ = *lpsz++;
            *lpszOut++ = *lpsz++;
        } else if (*lpsz == '&') {
            ++lpsz;
        } else if (IsDBCSLeadByte(static_cast<BYTE>(*lpsz)) && lpsz[1]) {
            *lpszOut++ = *lpsz++;
            *lpszOut++ = *lpsz++;
        } else {
            *lpszOut++ = *lpsz++;
        }
    }
    *lpszOut = '\0';
}

void UTLStringDisplaySize(HFONT hfont, const char* lpsz, SIZE* lpSize) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLWindow);
    *lpSize = {};
    const HDC hdc = GetDC(nullptr);
    if (!hdc) return ErrTightMemoryError(1);
    const HGDIOBJ hOld = SelectObject(hdc, hfont);
    GetTextExtentPoint32A(hdc, lpsz, lstrlenA(lpsz), lpSize);
    SelectObject(hdc, hOld);
    ReleaseDC(nullptr, hdc);
}

BOOL UTLIsColorDisplay() {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLDrawing);
    // NUMCOLORS answers -1 on displays of more than 256 colours.
    static const BOOL fColor = [] {
        const HDC hdc = GetDC(nullptr);
        const int cColors = GetDeviceCaps(hdc, NUMCOLORS);
        ReleaseDC(nullptr, hdc);
        return cColors > 2 || cColors == -1;
    }();
    return fColor;
}

// ---- Drawing --------------------------------------------------------------------------------

void UTLGetBitmapDimensions(HBITMAP hbm, int* lpcx, int* lpcy) {
    if (!lpcx || !lpcy) {
        UTL_ASSERT(false);
        if (lpcx) *lpcx = 0;
        if (lpcy) *lpcy = 0;
        return;
    }
    BITMAP bm{};
    UTL_ASSERT(hbm && GetObjectA(hbm, sizeof bm, &bm));
    *lpcx = bm.bmWidth;
    *lpcy = bm.bmHeight;
}

namespace {

// A memory device context with a bitmap selected, undone at the end of its scope.
class MemoryDC {
public:
    MemoryDC(HDC hdc, HBITMAP hbm) : hdc_(CreateCompatibleDC(hdc)) {
        if (hdc_) hOld_ = SelectObject(hdc_, hbm);
    }
    ~MemoryDC() {
        if (!hdc_) return;
        SelectObject(hdc_, hOld_);
        DeleteDC(hdc_);
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    explicit operator bool() const { return hdc_ != nullptr; }
    HDC Get() const { return hdc_; }
    void Select(HBITMAP hbm) { SelectObject(hdc_, hbm); }

private:
    HDC hdc_;
    HGDIOBJ hOld_ = nullptr;
};

// Copies the screen area into a new bitmap handed back through lphbm (null when it failed),
// deleting the bitmap the argument held before.
void SaveUnder(HDC hdc, int x, int y, int cx, int cy, HBITMAP* lphbm) {
    if (*lphbm) DeleteObject(*lphbm);
    *lphbm = CreateCompatibleBitmap(hdc, cx, cy);
    if (!*lphbm) return;
    MemoryDC mem(hdc, *lphbm);
    if (!mem || !BitBlt(mem.Get(), 0, 0, cx, cy, hdc, x, y, SRCCOPY)) {
        DeleteObject(*lphbm);
        *lphbm = nullptr;
    }
}

} // namespace

BOOL UTLDrawBitmap(HDC hdc, HBITMAP hbm, int x, int y, DWORD dwRop, HBITMAP* lphbmSaveUnder) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLDrawing);
    int cx, cy;
    UTLGetBitmapDimensions(hbm, &cx, &cy);
    if (lphbmSaveUnder) SaveUnder(hdc, x, y, cx, cy, lphbmSaveUnder);
    MemoryDC mem(hdc, hbm);
    return mem && BitBlt(hdc, x, y, cx, cy, mem.Get(), 0, 0, dwRop);
}

BOOL UTLDrawPattern(HDC hdc, HBRUSH hbr, int x, int y, int cx, int cy, HBRUSH hbrBorder,
                    int cxBorder, int cyBorder, DWORD dwRop, HBITMAP* lphbmSaveUnder) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLDrawing);
    if (lphbmSaveUnder) SaveUnder(hdc, x, y, cx, cy, lphbmSaveUnder);
    const HGDIOBJ hOld = SelectObject(hdc, hbr);
    BOOL fOk = PatBlt(hdc, x + cxBorder, y + cyBorder, cx - 2 * cxBorder, cy - 2 * cyBorder, dwRop);
    if (cxBorder || cyBorder) {
        SelectObject(hdc, hbrBorder);
        fOk &= PatBlt(hdc, x, y, cxBorder, cy, dwRop);
        fOk &= PatBlt(hdc, x + cx - cxBorder, y, cxBorder, cy, dwRop);
        fOk &= PatBlt(hdc, x + cxBorder, y, cx - 2 * cxBorder, cyBorder, dwRop);
        fOk &= PatBlt(hdc, x + cxBorder, y + cy - cyBorder, cx - 2 * cxBorder, cyBorder, dwRop);
    }
    SelectObject(hdc, hOld);
    return fOk;
}

namespace {

struct GrayText {
    const char* lpsz;
    UINT uFormat;
    int cx, cy;
};

BOOL CALLBACK GrayStringOutput(HDC hdc, LPARAM lParam, int cch) {
    const auto* text = reinterpret_cast<const GrayText*>(lParam);
    RECT rc{0, 0, text->cx, text->cy};
    return DrawTextA(hdc, text->lpsz, cch, &rc, text->uFormat) != 0;
}

} // namespace

BOOL UTLDrawString(HDC hdc, BOOL fDisabled, const char* lpsz, int cch, RECT* lprc, UINT uFormat) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLDrawing);
    if (!fDisabled) return DrawTextA(hdc, lpsz, cch, lprc, uFormat) != 0;
    const COLORREF crGray = GetSysColor(COLOR_GRAYTEXT);
    if (crGray) {
        const COLORREF crOld = SetTextColor(hdc, crGray);
        const BOOL fDrawn = DrawTextA(hdc, lpsz, cch, lprc, uFormat) != 0;
        SetTextColor(hdc, crOld);
        return fDrawn;
    }
    GrayText text{lpsz, uFormat, lprc->right - lprc->left, lprc->bottom - lprc->top};
    return GrayStringA(hdc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), GrayStringOutput,
                       reinterpret_cast<LPARAM>(&text), cch, lprc->left, lprc->top, text.cx,
                       text.cy);
}

BOOL DragBitmapSmall(HDC hdc, HBITMAP hbmImage, int xOld, int yOld, int xNew, int yNew, DWORD dwRop,
                     HBITMAP* lphbmSaveUnder) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLDragBitmap);
    int cx, cy;
    UTLGetBitmapDimensions(hbmImage, &cx, &cy);
    MemoryDC mem(hdc, *lphbmSaveUnder);
    if (!mem) return FALSE;
    BitBlt(hdc, xOld, yOld, cx, cy, mem.Get(), 0, 0, SRCCOPY);
    BitBlt(mem.Get(), 0, 0, cx, cy, hdc, xNew, yNew, SRCCOPY);
    mem.Select(hbmImage);
    BitBlt(hdc, xNew, yNew, cx, cy, mem.Get(), 0, 0, dwRop);
    return TRUE;
}

BOOL UTLDragBitmap(HDC hdc, HBITMAP hbmImage, int xOld, int yOld, int xNew, int yNew, DWORD dwRop,
                   HBITMAP* lphbmSaveUnder) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLDragBitmap);
    UTL_CHECK(lphbmSaveUnder && *lphbmSaveUnder, FALSE);
    int cx, cy, cxSave, cySave;
    UTLGetBitmapDimensions(hbmImage, &cx, &cy);
    UTLGetBitmapDimensions(*lphbmSaveUnder, &cxSave, &cySave);
    UTL_ASSERT(cx == cxSave && cy == cySave);
    const int left = xOld < xNew ? xOld : xNew, top = yOld < yNew ? yOld : yNew;
    const int cxAll = cx + std::abs(xNew - xOld), cyAll = cy + std::abs(yNew - yOld);
    // Places that do not overlap are cheaper to move one after the other.
    if (static_cast<SHORT>(cxAll) > static_cast<SHORT>(2 * cx) ||
        static_cast<SHORT>(cyAll) > static_cast<SHORT>(2 * cy))
        return DragBitmapSmall(hdc, hbmImage, xOld, yOld, xNew, yNew, dwRop, lphbmSaveUnder);
    const HBITMAP hbmAll = CreateCompatibleBitmap(hdc, cxAll, cyAll);
    if (!hbmAll)
        return DragBitmapSmall(hdc, hbmImage, xOld, yOld, xNew, yNew, dwRop, lphbmSaveUnder);
    {
        MemoryDC all(hdc, hbmAll), img(hdc, *lphbmSaveUnder);
        if (!all || !img) {
            DeleteObject(hbmAll);
            return DragBitmapSmall(hdc, hbmImage, xOld, yOld, xNew, yNew, dwRop, lphbmSaveUnder);
        }
        BitBlt(all.Get(), 0, 0, cxAll, cyAll, hdc, left, top, SRCCOPY);
        BitBlt(all.Get(), xOld - left, yOld - top, cx, cy, img.Get(), 0, 0, SRCCOPY);
        BitBlt(img.Get(), 0, 0, cx, cy, all.Get(), xNew - left, yNew - top, SRCCOPY);
        img.Select(hbmImage);
        BitBlt(all.Get(), xNew - left, yNew - top, cx, cy, img.Get(), 0, 0, dwRop);
        BitBlt(hdc, left, top, cxAll, cyAll, all.Get(), 0, 0, SRCCOPY);
    }
    DeleteObject(hbmAll);
    return TRUE;
}

namespace {

struct BorderPens {
    HPEN hDark = nullptr, hHigh = nullptr, hLight = nullptr, hShadow = nullptr;
    HPEN rgh[4] = {}; // outer top-left, inner top-left, inner bottom-right, outer bottom-right
    bool fOld = false;
    bool Complete() const { return hDark && hHigh && hLight && hShadow; }
    ~BorderPens() {
        // The stock pens of old Windows versions are not ours to delete.
        for (HPEN h : {fOld ? nullptr : hDark, fOld ? nullptr : hHigh, hLight, hShadow})
            if (h) DeleteObject(h);
    }
};

HPEN SysPen(int nColor) {
    return CreatePen(PS_SOLID, 1, GetSysColor(nColor));
}

// Chooses the four lines' pens; false when the style is unknown.
bool ChooseBorderPens(int nStyle, BorderPens& pens) {
    pens.fOld = UTLIsOldWindows();
    if (pens.fOld) {
        pens.hDark = static_cast<HPEN>(GetStockObject(BLACK_PEN));
        pens.hHigh = static_cast<HPEN>(GetStockObject(WHITE_PEN));
        pens.hLight = CreatePen(PS_SOLID, 1, RGB(192, 192, 192));
        pens.hShadow = CreatePen(PS_SOLID, 1, RGB(96, 96, 96));
    } else {
        pens.hDark = SysPen(COLOR_3DDKSHADOW);
        pens.hHigh = SysPen(COLOR_BTNHIGHLIGHT);
        pens.hLight = SysPen(COLOR_3DLIGHT);
        pens.hShadow = SysPen(COLOR_BTNSHADOW);
    }
    HPEN* rgh = pens.rgh;
    switch (nStyle) {
    case 1:
        rgh[0] = pens.hShadow, rgh[1] = pens.hDark, rgh[2] = pens.hLight, rgh[3] = pens.hHigh;
        break;
    case 0:
        if (pens.fOld)
            rgh[0] = rgh[1] = pens.hHigh, rgh[2] = rgh[3] = pens.hShadow;
        else
            rgh[0] = pens.hHigh, rgh[1] = pens.hLight, rgh[2] = pens.hShadow, rgh[3] = pens.hDark;
        break;
    default:
        return false;
    }
    return true;
}

void Polyline3(HDC hdc, HPEN hpen, POINT a, POINT b, POINT c) {
    SelectObject(hdc, hpen);
    const POINT rgpt[3] = {a, b, c};
    Polyline(hdc, rgpt, 3);
}

} // namespace

void UTLDraw3DBorder(HWND hwnd, const RECT* lprc, int nStyle, int fInflate, BOOL fWindowDC) {
    DBG_FUNCTION(MOD_UTLMISC, FN_UTLDraw3DBorder);
    UTL_CHECK(lprc);
    UTL_CHECK(fInflate == 0 || fInflate == 1);
    const HDC hdc = fWindowDC ? GetWindowDC(hwnd) : GetDC(hwnd);
    if (!hdc) return ErrTightMemoryError(1);
    BorderPens pens;
    if (!ChooseBorderPens(nStyle, pens)) {
        UTL_ASSERT(false);
    } else {
        RECT rc = *lprc;
        if (fInflate) InflateRect(&rc, 2, 2);
        --rc.right;
        --rc.bottom;
        const HGDIOBJ hOld = SelectObject(hdc, GetStockObject(BLACK_PEN));
        if (pens.Complete()) {
            const LONG l = rc.left, t = rc.top, r = rc.right, b = rc.bottom;
            Polyline3(hdc, pens.rgh[0], {l, b - 1}, {l, t}, {r, t});
            Polyline3(hdc, pens.rgh[1], {l + 1, b - 2}, {l + 1, t + 1}, {r - 1, t + 1});
            Polyline3(hdc, pens.rgh[2], {l + 1, b - 1}, {r - 1, b - 1}, {r - 1, t});
            Polyline3(hdc, pens.rgh[3], {l, b}, {r, b}, {r, t - 1});
        } else {
            SelectObject(hdc, pens.hDark ? pens.hDark : GetStockObject(BLACK_PEN));
            SelectObject(hdc, GetStockObject(NULL_BRUSH));
            const int d = fInflate ? 1 : 0;
            Rectangle(hdc, rc.left - d, rc.top - d, rc.right + d, rc.bottom + d);
        }
        SelectObject(hdc, hOld);
    }
    ReleaseDC(hwnd, hdc);
}

BOOL UTLIsOldWindows() {
    return LOBYTE(LOWORD(GetVersion())) < 4;
}

COLORREF UTLNearestScreenColor(COLORREF cr) {
    HDC hdc = GetDC(nullptr);
    const COLORREF crNearest = GetNearestColor(hdc, cr);
    ReleaseDC(nullptr, hdc);
    return crNearest;
}

namespace {

bool IsStockPen(HPEN hpen) {
    return hpen == GetStockObject(WHITE_PEN) || hpen == GetStockObject(BLACK_PEN);
}

} // namespace

UtlEdgePens UTLMakeEdgePens(UtlOldEdges old) {
    constexpr COLORREF kOldShadow = RGB(0x60, 0x60, 0x60);
    if (!UTLIsOldWindows())
        return {CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT)),
                CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW))};
    if (old == UtlOldEdges::kWhiteStock)
        return {static_cast<HPEN>(GetStockObject(WHITE_PEN)), CreatePen(PS_SOLID, 1, kOldShadow)};
    return {CreatePen(PS_SOLID, 1, UTLNearestScreenColor(RGB(0xC0, 0xC0, 0xC0))),
            CreatePen(PS_SOLID, 1, UTLNearestScreenColor(kOldShadow))};
}

void UTLDeleteEdgePens(UtlEdgePens& pens) {
    for (HPEN hpen : {pens.hpenHighlight, pens.hpenShadow})
        if (hpen && !IsStockPen(hpen)) DeleteObject(hpen);
    pens = {};
}

HPEN UTLEdgeHighlight(const UtlEdgePens& pens) {
    return pens.hpenHighlight ? pens.hpenHighlight : static_cast<HPEN>(GetStockObject(WHITE_PEN));
}

HPEN UTLEdgeShadow(const UtlEdgePens& pens) {
    return pens.hpenShadow ? pens.hpenShadow : static_cast<HPEN>(GetStockObject(BLACK_PEN));
}

void UTLRefreshEdgePens(UtlEdgePens& pens, UtlOldEdges old) {
    if (UTLIsOldWindows()) return;
    UtlEdgePens fresh = UTLMakeEdgePens(old);
    if (!fresh.hpenHighlight || !fresh.hpenShadow) {
        UTLDeleteEdgePens(fresh);
        ErrTightMemoryError(TME_WINDOW_OBJECT);
        return;
    }
    UTLDeleteEdgePens(pens);
    pens = fresh;
}
