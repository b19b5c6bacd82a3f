// The column headers (the module starts and stops; no list has columns yet).
#include "DLGCOL.h"

#include "DLGFUNCS.h"

LONG DlgColInitialize() {
    DBG_FUNCTION(MOD_DLGCOL, FN_DlgColInitialize);
    return 1;
}

void DlgColDeinitialize() {
    DBG_FUNCTION(MOD_DLGCOL, FN_DlgColDeinitialize);
}

void DlgColSysColorChange() {}

LRESULT DlgColHandleOwnerDrawMsg(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}
