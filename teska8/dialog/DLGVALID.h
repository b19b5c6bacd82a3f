// Enabling the dialog's buttons and menu items as its state allows. Until the validation rules
// are built, buttons and items keep the state the dialog's set-up gave them.
#pragma once

#include <windows.h>

struct ABDLGEXTRA;

void DlgValidValidateControls(ABDLGEXTRA* lpExtra);
void DlgValidValidateMenu(ABDLGEXTRA* lpExtra, HMENU hMenu);
