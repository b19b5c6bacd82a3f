// The owner side of the tabs' lists (the module starts and stops; no tab has a list yet).
#include "DLGVLBOX.h"

#include "DLGFUNCS.h"

LONG DlgVLBoxInitialize() {
    DBG_FUNCTION(MOD_DLGVLBOX, FN_DlgVLBoxInitialize);
    return 1;
}

void DlgVLBoxDeinitialize() {
    DBG_FUNCTION(MOD_DLGVLBOX, FN_DlgVLBoxDeinitialize);
}

LRESULT DlgVLBoxHandleVLBMsg(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

LRESULT DlgVLBoxHandleOwnerDrawMsg(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

LRESULT DlgVLBoxHandleVKeyToItem(HWND, WPARAM) {
    return -1;
}

LRESULT DlgVLBoxHandleCharToItem(HWND, WPARAM) {
    return -1;
}

void DlgVLBoxHandleCommand(HWND, HWND, UINT) {}
