// The name-search strip: registered, created and placed with each tab, without fields yet.
#include "DLGNC.h"

#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "DLGMAIN.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

namespace {

constexpr ULONG kMsgNoStripClass = 17910;

bool fNCRegistered = false;

} // namespace

LONG DlgNCInitialize() {
    DBG_FUNCTION(MOD_DLGNC, FN_DlgNCInitialize);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DlgNCWndProc;
    wc.hInstance = hinstAB;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kNameSearchClass;
    fNCRegistered = RegisterClassA(&wc) != 0;
    if (!fNCRegistered) ErrRaiseError(ERR_OPERATION, kMsgNoStripClass);
    return fNCRegistered;
}

void DlgNCDeinitialize() {
    DBG_FUNCTION(MOD_DLGNC, FN_DlgNCDeinitialize);
    if (fNCRegistered) UnregisterClassA(kNameSearchClass, hinstAB);
    fNCRegistered = false;
}

LRESULT CALLBACK DlgNCWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_SETFOCUS:
        // Without a visible field the focus goes on to the list.
        DlgMainFocusToCurrentVLB(GetParent(hwnd));
        return 0;
    case WM_ERASEBKGND: {
        const LRESULT lResult = DefWindowProcA(hwnd, uMsg, wParam, lParam);
        RECT rc;
        GetClientRect(hwnd, &rc);
        UTLDraw3DBorder(hwnd, &rc, 1, 0, FALSE);
        return lResult;
    }
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

NCEXTRAINFO* DlgNCCreateExtraInfo() {
    auto* lpNC = static_cast<NCEXTRAINFO*>(UTLMemAlloc(sizeof(NCEXTRAINFO), 1));
    if (!lpNC) ErrTightMemoryError(TME_ALLOCATION);
    return lpNC;
}

void DlgNCFreeExtraInfo(NCEXTRAINFO* lpNC) {
    UTL_CHECK(lpNC);
    if (lpNC->lphwndFields) UTLMemFree(lpNC->lphwndFields);
    UTLMemFree(lpNC);
}

LONG DlgNCRefillCurrentTabColumns(HWND, TABEXTRA*) {
    return 1;
}

void DlgNCResetCurrentTabColumns(HWND, TABEXTRA*) {}

void DlgNCAddColumn(HWND, LONG, TABEXTRA*) {}

void DlgNCDeleteColumn(HWND, LONG, TABEXTRA*) {}

void DlgNCMoveColumn(HWND, LONG, LONG, TABEXTRA*) {}

void DlgNCHScroll(TABEXTRA*, LONG) {}

void DlgNCSetFocus(HWND) {}
