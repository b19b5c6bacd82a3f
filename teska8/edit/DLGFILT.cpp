// Filters: the per-tab state exists; no filter is defined yet, so no table is restricted.
#include "DLGFILT.h"

#include <mapix.h>

#include "DLGFUNCS.h"
#include "DLGTABS.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"

FILTEREXTRA* DlgFilterCreateExtraInfo() {
    auto* lpFilter = static_cast<FILTEREXTRA*>(UTLMemAlloc(sizeof(FILTEREXTRA), 1));
    if (!lpFilter) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    lpFilter->fCanDefine = 1;
    return lpFilter;
}

void DlgFilterFreeExtraInfo(FILTEREXTRA* lpFilter) {
    UTL_CHECK(lpFilter);
    if (lpFilter->lpRestriction) MAPIFreeBuffer(lpFilter->lpRestriction);
    UTLMemFree(lpFilter);
}

LONG DlgFilterCanDefineFilter(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpFilter, 0);
    return lpTab->lpFilter->fCanDefine;
}

LONG DlgFilterIsFilterActive(TABEXTRA* lpTab) {
    UTL_CHECK(lpTab && lpTab->lpFilter, 0);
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
