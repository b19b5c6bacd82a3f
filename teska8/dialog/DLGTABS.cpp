// The tabs of the dialog (the module starts and stops; the dialog has no tab yet).
#include "DLGTABS.h"

#include "DLGFUNCS.h"

LONG DlgTabsInitialize() {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsInitialize);
    return 1;
}

void DlgTabsDeinitialize() {
    DBG_FUNCTION(MOD_DLGTABS, FN_DlgTabsDeinitialize);
}

void DlgTabsConnectTabSheet(HWND) {}

void DlgTabsPopulateTabs(HWND) {}

void DlgTabsOpenRFQ(HWND, LONG) {}

void DlgTabsRepositionTabControls(HWND, LONG) {}

void DlgTabsFreeTabInfo(HWND) {}

LONG DlgTabsQueryTabCount(HWND) {
    return 0;
}

void DlgTabsActivateTab(HWND, LONG, LONG) {}

LONG DlgTabsActivateABIDENT(HWND, const ABIDENT*) {
    return -1;
}

LONG DlgTabsFindTabItemFromABIDENT(HWND, const ABIDENT*) {
    return -1;
}

void DlgTabsHandleWaitingVLBRefills(HWND) {}

void DlgTabsHandleFilterBMPClick(HWND, POINT, LONG) {}
