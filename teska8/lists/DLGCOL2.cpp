// The column menu: the book's named columns as menu items (the sort items, the fixed order and
// the mouse work of the header come with the menu's own build).
#include "DLGCOL2.h"

#include <cstring>

#include "DLGCOL.h"
#include "DLGTABS.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

namespace {

// A copy of the array one entry longer with the tag at its end, or null.
ULONG* Appended(const ULONG* lpulTags, ULONG cTags, ULONG ulTag) {
    auto* lpulNew = static_cast<ULONG*>(UTLMemAlloc((cTags + 1) * sizeof(ULONG), 0));
    if (!lpulNew) return nullptr;
    if (cTags) std::memcpy(lpulNew, lpulTags, cTags * sizeof(ULONG));
    lpulNew[cTags] = ulTag;
    return lpulNew;
}

} // namespace

LONG DlgColSaveDefaultColMenuInfo(ABDLGEXTRA*) {
    return 0;
}

void DlgColValidateColumnMenu(HWND, LONG, LONG) {}

void DlgColHandleMenuCmd(HWND, UINT) {}

LRESULT DlgColHandleNotification(HWND, NMHDR*) {
    return 0;
}

LONG AddColumnToColumnMenu(ULONG, ULONG, ULONG ulTag, void* lpvUserData) {
    auto* lpTab = static_cast<TABEXTRA*>(lpvUserData);
    UTL_CHECK(lpTab && lpTab->lpCol, 1);
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    char* lpszLong = nullptr;
    if (!DlgColLoadPropTagStrings(ulTag, &lpTab->access, &lpszLong, nullptr)) return 1;
    UTL_ASSERT(GetMenuItemCount(lpCol->hColMenu) == static_cast<int>(lpCol->cMenuTags));
    UTL_ASSERT((lpCol->cMenuTags != 0) == (lpCol->lpulMenuTags != nullptr));
    ULONG* lpulMenu = Appended(lpCol->lpulMenuTags, lpCol->cMenuTags, ulTag);
    ULONG* lpulAll = Appended(lpCol->lpulAllTags, lpCol->cAllTags, ulTag);
    if (!lpulMenu || !lpulAll) {
        ErrTightMemoryError(TME_ALLOCATION);
    } else if (AppendMenuA(lpCol->hColMenu, MF_STRING, kColMenuFirstItem + lpCol->cMenuTags,
                           lpszLong)) {
        if (lpCol->lpulMenuTags) UTLMemFree(lpCol->lpulMenuTags);
        if (lpCol->lpulAllTags) UTLMemFree(lpCol->lpulAllTags);
        lpCol->lpulMenuTags = lpulMenu;
        lpCol->lpulAllTags = lpulAll;
        ++lpCol->cMenuTags;
        ++lpCol->cAllTags;
        lpulMenu = lpulAll = nullptr;
    }
    if (lpulMenu) UTLMemFree(lpulMenu);
    if (lpulAll) UTLMemFree(lpulAll);
    UTLFreeString(lpszLong);
    return 1;
}

void FinalizeColumnMenu(TABEXTRA*) {}

void DlgColActivateColMenu(TABEXTRA*, LONG) {}

LONG HandleColMouseMsg(HWND, UINT, WPARAM, LPARAM, LRESULT*) {
    return 0;
}

void RunColMenuAsQuickMenu(HWND, LPARAM) {}
