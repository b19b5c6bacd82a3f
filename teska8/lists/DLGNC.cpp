// The name search (the module starts and stops; no tab searches yet).
#include "DLGNC.h"

#include "DLGFUNCS.h"

LONG DlgNCInitialize() {
    DBG_FUNCTION(MOD_DLGNC, FN_DlgNCInitialize);
    return 1;
}

void DlgNCDeinitialize() {
    DBG_FUNCTION(MOD_DLGNC, FN_DlgNCDeinitialize);
}
