// Validation of buttons and menu items (no rule is applied yet).
#include "DLGVALID.h"

void DlgValidValidateControls(ABDLGEXTRA*) {}

void DlgValidValidateMenu(ABDLGEXTRA*, HMENU) {}
