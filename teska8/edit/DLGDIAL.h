// Dialling an entry's number through the telephony service.
#pragma once

#include <windows.h>

// Loads "tapi32.dll" when it is there; always 1.
LONG DlgDialInitialize();
void DlgDialDeinitialize();
// Nonzero when the telephony library was loaded.
LONG DlgDialIsTapiAvailable();
