// Dialling an entry's number through the telephony service.
#pragma once

#include <windows.h>

// Loads "tapi32.dll" when it is there; always 1.
LONG DlgDialInitialize();
void DlgDialDeinitialize();
// Nonzero when the telephony library was loaded.
LONG DlgDialIsTapiAvailable();
// Dials the one selected entry of the current tab (the call itself comes with the telephony
// hand-off; until then it reports that it is not there).
void DlgDialCurrentVLBRow(HWND hwndDlg);
