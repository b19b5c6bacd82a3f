// Mail from the dialog without a caller's Mail record.
#pragma once

#include <windows.h>

LONG DlgMailInitialize();
void DlgMailDeinitialize();
