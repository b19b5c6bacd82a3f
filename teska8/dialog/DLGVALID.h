// Enabling the dialog's buttons and menu items as its state allows: one rule per control id and
// per menu id, run when the dialog goes idle (buttons) or a menu opens.
#pragma once

#include <windows.h>

struct ABDLGEXTRA;

// Runs the rule of every button, then gives OK its state and default style.
void DlgValidValidateControls(ABDLGEXTRA* lpExtra);
// Runs the rule of every item of the menu, then enables command 1 (Close).
void DlgValidValidateMenu(ABDLGEXTRA* lpExtra, HMENU hMenu);
