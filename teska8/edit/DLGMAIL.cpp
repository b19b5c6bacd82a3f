// Mail without a Mail record: nothing to start.
#include "DLGMAIL.h"

#include "DLGFUNCS.h"
#include "UTLASERT.h"

LONG DlgMailInitialize() {
    DBG_FUNCTION(MOD_DLGMAIL, FN_DlgMailInitialize);
    return 1;
}

void DlgMailDeinitialize() {
    DBG_FUNCTION(MOD_DLGMAIL, FN_DlgMailDeinitialize);
}

void DlgMailCurrentSelection(HWND) {
    UTL_NOT_IMPLEMENTED("DlgMailCurrentSelection");
}
