// Filters: the per-tab state exists; no filter is defined yet, so no table is restricted.
#include "DLGFILT.h"

#include <mapix.h>

#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "DLGTABS.h"
#include "ERRMAN.h"
#include "PREUTIL.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

FILTEREXTRA* DlgFilterCreateExtraInfo() {
    auto* lpFilter = static_cast<FILTEREXTRA*>(UTLMemAlloc(sizeof(FILTEREXTRA), 1));
    if (!lpFilter) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    lpFilter->fCanDefine = 1;
    return lpFilter;
}

void DlgFilterFreeExtraInfo(FILTEREXTRA* lpFilter) {
    UTL_CHECK(lpFilter);
    // The restriction must come from MAPI's allocator, because MAPIFreeBuffer releases it; the
    // state around it goes back through UTLMemFree.
    if (lpFilter->lpRestriction) MAPIFreeBuffer(lpFilter->lpRestriction);
    UTLMemFree(lpFilter);
}

LONG DlgFilterCanDefineFilter(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpFilter, 0);
    return lpTab->lpFilter->fCanDefine;
}

LONG DlgFilterIsFilterActive(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpFilter, 0);
    // Answers whether the tab's filter dialog has a window, not whether the table is restricted;
    // kTabFilterEnabled records that.
    return lpTab->lpFilter->hwndFilterDlg ? 1 : 0;
}

LPSRestriction DlgFilterGetFilter(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpFilter, nullptr);
    return lpTab->lpFilter->lpRestriction;
}

LONG DlgFilterRetrieveFilter(TABEXTRA* lpTab) {
    DBG_FUNCTION(MOD_DLGFILT, FN_DlgFilterRetrieveFilter);
    UTL_CHECK(lpTab && lpTab->lpFilter, 0);
    return 1;
}

void DlgViewFilterAddressBook(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab);
    UTL_NOT_IMPLEMENTED("DlgViewFilterAddressBook");
}

void DlgFilterEnableFilter(TABEXTRA* lpTab, LONG fEnable) {
    constexpr ULONG kEnabledValueName = 17803;
    UTL_CHECK(lpTab && lpTab->lpFilter && lpTab->access.lpContentsTable);
    // A null restriction makes Restrict lift the current one, so switching off needs no filter in
    // the tab.
    const LPSRestriction lpRestriction = fEnable ? lpTab->lpFilter->lpRestriction : nullptr;
    // Enabling without a restriction stops here, before table, flag or preference changes.
    UTL_CHECK(!fEnable || lpRestriction);
    // Flag and preference follow the table: when Restrict fails, both keep their old values.
    UTL_CHECK(SUCCEEDED(lpTab->access.lpContentsTable->Restrict(lpRestriction, 0)));
    if (fEnable)
        lpTab->ulFlags |= kTabFilterEnabled;
    else
        lpTab->ulFlags &= ~kTabFilterEnabled;
    // A missing name is reported, but a tab without a preferences key passes silently, as there is
    // nowhere to keep the choice.
    char* lpszName = UTLLoadString(hinstLanguage, kEnabledValueName);
    if (lpszName && *lpszName && lpTab->hkeyPrefs)
        PreSetYesNoValue(lpTab->hkeyPrefs, lpszName, fEnable);
    else if (!lpszName || !*lpszName)
        ErrTightMemoryError(TME_TEXT);
    UTLFreeString(lpszName);
    if (lpTab->ulFlags & kTabHasWindows) DlgTabsForceTableAdviseSink(lpTab);
}
