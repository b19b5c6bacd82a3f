// The address entry field (the module starts and stops; no class is registered yet).
#include "EFMAIN.h"

#include "DLGFUNCS.h"

LONG EFEntryFieldInit(HINSTANCE) {
    DBG_FUNCTION(MOD_EFMAIN, FN_EFEntryFieldInit);
    return 1;
}

void EFEntryFieldDeInit() {
    DBG_FUNCTION(MOD_EFMAIN, FN_EFEntryFieldDeInit);
}
