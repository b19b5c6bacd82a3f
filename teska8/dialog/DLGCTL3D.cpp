// The 3-D controls library: loaded and called by name, only where the system lacks 3-D looks.
#include "DLGCTL3D.h"

#include "DLGFUNCS.h"
#include "UTLASERT.h"
#include "UTLMISC.h"

namespace {

// Binds ctl3d32.dll at run time, so the program carries no link-time import of it.
// DlgCtl3dInitialize stores the module handle here, the register, subclass, unregister and color
// calls look their entry up by name through it, and DlgCtl3dDeinitialize frees and clears it.
// Initialization must come first: with a null handle a call asserts and answers 0.
HMODULE hmodCtl3d = nullptr;

// The library's entries take the module or nothing and answer a BOOL.
LONG CallEntry(const char* lpszEntry, HINSTANCE hinst, bool fWithModule) {
    if (!DlgCtl3dNeeded()) UTLAssertFail(__FILE__, __LINE__);
    FARPROC lpfn = hmodCtl3d ? GetProcAddress(hmodCtl3d, lpszEntry) : nullptr;
    if (!lpfn) return UTLAssertFail(__FILE__, __LINE__), 0;
    // The step through void (*)() avoids the compiler's warning about a cast between unlike
    // function types.
    const auto lpfnGeneric = reinterpret_cast<void (*)()>(lpfn);
    if (fWithModule) return reinterpret_cast<BOOL(WINAPI*)(HINSTANCE)>(lpfnGeneric)(hinst);
    return reinterpret_cast<BOOL(WINAPI*)()>(lpfnGeneric)();
}

} // namespace

bool DlgCtl3dNeeded() {
    return UTLIsOldWindows();
}

LONG DlgCtl3dInitialize() {
    DBG_FUNCTION(MOD_DLGCTL3D, FN_DlgCtl3dInitialize);
    if (!DlgCtl3dNeeded()) UTLAssertFail(__FILE__, __LINE__);
    HMODULE hmod = LoadLibraryA("ctl3d32.dll");
    // Values up to 32 were error codes in the old LoadLibrary convention; null falls under the
    // same test.
    if (reinterpret_cast<ULONG_PTR>(hmod) <= 32) return 0;
    hmodCtl3d = hmod;
    return 1;
}

void DlgCtl3dDeinitialize() {
    DBG_FUNCTION(MOD_DLGCTL3D, FN_DlgCtl3dDeinitialize);
    if (hmodCtl3d) FreeLibrary(hmodCtl3d);
    hmodCtl3d = nullptr;
}

LONG DlgCtl3dRegister(HINSTANCE hinst) {
    return CallEntry("Ctl3dRegister", hinst, true);
}

LONG DlgCtl3dAutoSubclass(HINSTANCE hinst) {
    return CallEntry("Ctl3dAutoSubclass", hinst, true);
}

LONG DlgCtl3dUnregister(HINSTANCE hinst) {
    return CallEntry("Ctl3dUnregister", hinst, true);
}

LONG DlgCtl3dColorChange() {
    return CallEntry("Ctl3dColorChange", nullptr, false);
}
