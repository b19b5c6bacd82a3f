// The 3-D controls library, bound only on Windows versions before 4.
#pragma once

#include <windows.h>

// 1 when "ctl3d32.dll" was loaded.
LONG DlgCtl3dInitialize();
void DlgCtl3dDeinitialize();
// Each answers the library's answer, 0 when it or its entry is missing.
LONG DlgCtl3dRegister(HINSTANCE hinst);
LONG DlgCtl3dAutoSubclass(HINSTANCE hinst);
LONG DlgCtl3dUnregister(HINSTANCE hinst);
LONG DlgCtl3dColorChange();
// True on the versions that bind the library.
bool DlgCtl3dNeeded();
