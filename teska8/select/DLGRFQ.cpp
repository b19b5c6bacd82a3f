// The referenced-names book (the module starts and stops; nothing is recorded yet).
#include "DLGRFQ.h"

#include "DLGFUNCS.h"

LONG DlgRfqInitialize() {
    DBG_FUNCTION(MOD_DLGRFQ, FN_DlgRfqInitialize);
    return 1;
}

void DlgRfqDeinitialize() {
    DBG_FUNCTION(MOD_DLGRFQ, FN_DlgRfqDeinitialize);
}

void DlgRfqReferenceSelections(ABDLGEXTRA*) {}
