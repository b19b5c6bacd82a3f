// The address entry field that host programs place in their own dialogs.
#pragma once

#include <windows.h>

LONG EFEntryFieldInit(HINSTANCE hinst);
void EFEntryFieldDeInit();
