// The saved position: six numbers under the preferences, kept in one copy for the process.
#include "DLGPOS.h"

#include <iterator>

#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "DLGMAIN.h"
#include "ERRMAN.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLMISC.h"

namespace {

// The value names in the order of the record's fields, and the order they are written in.
constexpr UINT kValueNames[] = {18275, 18279, 18280, 18276, 18277, 18278};
// CW_USEDEFAULT is 0x80000000, which becomes -2147483648 in the record's signed fields.
constexpr LONG kDefaultEdge = static_cast<LONG>(CW_USEDEFAULT);

ABDLGPOSINFO positionCopy = {2, kDefaultEdge, kDefaultEdge, kDefaultEdge, kDefaultEdge, 3};
// Set when a place is saved and cleared by a complete flush; loading defaults leaves it alone.
bool copyDiffers = false;

// Treats the packed record as an array of LONGs: index 0 is nLayout and 5 is nShow. A new or moved
// field needs the same change in kValueNames.
LONG* Field(ABDLGPOSINFO& position, size_t i) {
    return &(&position.nLayout)[i];
}

// Null when the name does not load or there is no root key. Both callers pass the result to
// PreCloseKey when they have a key.
HKEY OpenPositionKey(LONG fCreate) {
    char* lpszKey = UTLLoadString(hinstLanguage, kPositionKeyName);
    HKEY hkey = nullptr;
    if (!*lpszKey)
        ErrTightMemoryError(TME_TEXT);
    else if (hkeyPreRoot)
        hkey = PreOpenKey(hkeyPreRoot, lpszKey, fCreate);
    UTLFreeString(lpszKey);
    return hkey;
}

// All or nothing: values collect in a local record, so a failure halfway leaves the caller's
// record untouched.
bool ReadAll(HKEY hkey, ABDLGPOSINFO* lpPosition) {
    ABDLGPOSINFO read = {};
    for (size_t i = 0; i < std::size(kValueNames); ++i) {
        char* lpszName = UTLLoadString(hinstLanguage, kValueNames[i]);
        ULONG ulValue = 0;
        const bool fRead = *lpszName && PreQueryDWORDValue(hkey, lpszName, &ulValue) != 0;
        UTLFreeString(lpszName);
        if (!fRead) return false;
        *Field(read, i) = static_cast<LONG>(ulValue);
    }
    *lpPosition = read;
    return true;
}

// The high bit marks a system outside the NT line, and the low byte is the major version:
// 0xC0000A04 gives 4 and passes, while major version 3 fails.
bool IsWin9xFamily() {
    const DWORD dwVersion = GetVersion();
    return (dwVersion & 0x80000000) && LOBYTE(LOWORD(dwVersion)) >= 4;
}

} // namespace

LONG DlgPosGetABDlgPosInfo(ABDLGPOSINFO* lpPosition) {
    DBG_FUNCTION(MOD_DLGPOS, FN_DlgPosGetABDlgPosInfo);
    const HKEY hkey = OpenPositionKey(0);
    const bool fRead = hkey && ReadAll(hkey, lpPosition);
    PreCloseKey(hkey);
    if (fRead) return 1;
    // Only a real rectangle is ever written: the defaults stay unmarked until the dialog is
    // placed, so that they never come back as a position at -2^31.
    positionCopy = {2, kDefaultEdge, kDefaultEdge, kDefaultEdge, kDefaultEdge, 3};
    *lpPosition = positionCopy;
    return 0;
}

void DlgPosSaveABDlgPosInfo(HWND hwndDlg) {
    // A minimised dialog has no useful rectangle, so the copy keeps the last place taken.
    if (!fABInitialized || !hkeyPreRoot || !IsWindow(hwndDlg) || IsIconic(hwndDlg)) return;
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof wp;
    if (!GetWindowPlacement(hwndDlg, &wp)) return;
    const bool fMaximized = wp.showCmd == SW_SHOWMAXIMIZED;
    RECT rc;
    // A maximised window's own rectangle is the screen's, so the restored one is kept and nShow
    // remembers the maximising.
    if (fMaximized) {
        rc = wp.rcNormalPosition;
        if (IsWin9xFamily()) OffsetRect(&rc, 0, 2);
    } else {
        GetWindowRect(hwndDlg, &rc);
    }
    // A dialog starting beyond the primary screen's right or bottom edge leaves the copy
    // unchanged.
    if (rc.left > GetSystemMetrics(SM_CXSCREEN) || rc.top > GetSystemMetrics(SM_CYSCREEN)) return;
    const ABDLGEXTRA* lpExtra =
        reinterpret_cast<ABDLGEXTRA*>(GetWindowLongPtrA(hwndDlg, DWLP_USER));
    positionCopy.nLayout = !lpExtra ? 2 : (lpExtra->ulFlags & kExtraAddressListShown) ? 1 : 0;
    positionCopy.xLeft = rc.left;
    positionCopy.yTop = rc.top;
    positionCopy.cxWidth = rc.right - rc.left;
    positionCopy.cyHeight = rc.bottom - rc.top;
    positionCopy.nShow = fMaximized ? 3 : 1;
    copyDiffers = true;
}

LONG DlgPosFlushABDlgPosInfo() {
    DBG_FUNCTION(MOD_DLGPOS, FN_DlgPosFlushABDlgPosInfo);
    if (!copyDiffers) return 1;
    const HKEY hkey = OpenPositionKey(1);
    if (!hkey) return 0;
    bool fAll = true;
    // Stops at the first failure. The mark then stays set, so a later flush writes all six values
    // again.
    for (size_t i = 0; i < std::size(kValueNames) && fAll; ++i) {
        char* lpszName = UTLLoadString(hinstLanguage, kValueNames[i]);
        fAll = *lpszName &&
               PreSetDWORDValue(hkey, lpszName, static_cast<ULONG>(*Field(positionCopy, i))) != 0;
        UTLFreeString(lpszName);
    }
    PreCloseKey(hkey);
    if (fAll) copyDiffers = false;
    return fAll;
}

void DlgPosResetForTesting() {
    positionCopy = {2, kDefaultEdge, kDefaultEdge, kDefaultEdge, kDefaultEdge, 3};
    copyDiffers = false;
}
