// The library entry of the address book: load and unload, ABInitialize, ABDeinitialize.
#include <windows.h>

#include <commctrl.h>

#include <new>

#include "ABENTRY.h"
#include "ABINTL.h"
#include "ABSTATE.h"
#include "CMDPARSE.h"
#include "DBGTRACE.h"
#include "ERRMAN.h"
#include "MPIMAIN.h"
#include "PREMAIN.h"
#include "UTLASERT.h"

namespace {

constexpr ULONG kMaxReferences = 0xFFFFFFFE;

bool Refused(ABStartStep step) {
    return lpfnABStartRefused && lpfnABStartRefused(step);
}

void TraceOwn(UINT idText) {
    if (DbgModuleOn(MOD_TESKA8)) DbgTraceStrings(1, MOD_TESKA8, FN_DLLMain, idText);
}

// Versions before 4 with the high bit set are not supported.
void CheckWindowsVersion() {
    const DWORD dwVersion = GetVersion();
    UTL_ASSERT(!(dwVersion & 0x80000000) || LOBYTE(LOWORD(dwVersion)) >= 4);
}

// Each step answers false when the start ends there; its service has then told the user.
bool StartServices(HWND hwndParent, const char* lpszLanguage) {
    if (!Refused(AB_START_LANGUAGE)) hinstLanguage = LoadLanguageResourceDLL(hinstAB, lpszLanguage);
    if (!hinstLanguage) return false;
    abStarted.fErrMan = !Refused(AB_START_ERRMAN) && ErrInitializeErrorManager();
    if (!abStarted.fErrMan) return false;
    if (!Refused(AB_START_INTL)) lpIntl = new (std::nothrow) INTL(hwndParent);
    if (!lpIntl) return ErrRaiseError(ERR_PROGRAM, MSG_AB_NO_INTL), false;
    abStarted.fPreferences = !Refused(AB_START_PREFERENCES) && PreInitialize();
    if (!abStarted.fPreferences) return false;
    if (hwndParent && !IsWindow(hwndParent))
        return ErrRaiseError(ERR_PROGRAM, MSG_AB_BAD_PARENT), false;
    abStarted.fMapi = !Refused(AB_START_MAPI) && ABMapiLogon(hwndParent);
    return abStarted.fMapi;
}

void ProcessAttach(HINSTANCE hinst) {
    hinstAB = hinst;
    DbgReadSettings();
    TraceOwn(IDS_DBG_INITIALIZING);
    CmdParseAnalyzeExecutionParameters(nullptr);
    InitCommonControls();
}

void ProcessDetach() {
    TraceOwn(IDS_DBG_TERMINATING);
    // The loader lock is held, and at process exit other libraries may be gone: a box, MAPI
    // or unloading a library here can deadlock or crash, so a forgotten shutdown is only traced.
    if (fABInitialized) TraceOwn(IDS_DBG_NOT_DEINITIALIZED);
}

} // namespace

void FreeLanguageResourceDLL(HINSTANCE hinst) {
    if (reinterpret_cast<ULONG_PTR>(hinst) <= 32 || hinst == hinstAB) return;
    UTL_ASSERT(hinst == hinstLanguage);
    FreeLibrary(hinst);
}

void DeinitializeAddressBook() {
    DBG_FUNCTION(MOD_TESKA8, FN_DeinitializeAddressBook);
    if (abStarted.fMapi) abStarted.fMapi = !ABMapiLogoff();
    if (abStarted.fPreferences) PreDeinitialize(), abStarted.fPreferences = false;
    if (abStarted.fErrMan) ErrDeinitializeErrorManager(), abStarted.fErrMan = false;
    FreeLanguageResourceDLL(hinstLanguage);
    hinstLanguage = nullptr;
    delete lpIntl;
    lpIntl = nullptr;
    fABInitialized = false;
}

BOOL DLLMain(HINSTANCE hinst, DWORD dwReason, LPVOID) {
    DbgHoldBoxes(true);
    CheckWindowsVersion();
    if (dwReason == DLL_PROCESS_ATTACH) ProcessAttach(hinst);
    if (dwReason == DLL_PROCESS_DETACH) ProcessDetach();
    DbgHoldBoxes(false);
    return TRUE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hinst, DWORD dwReason, LPVOID lpvReserved) {
    return DLLMain(hinst, dwReason, lpvReserved);
}

extern "C" LONG WINAPI ABInitialize(HWND hwndParent, ULONG, const char* lpszLanguage) {
    DbgShowHeldBox();
    DBG_FUNCTION(MOD_TESKA8, FN_ABInitialize);
    if (fABInitialized) {
        UTL_ASSERT(cABReferences >= 1 && cABReferences <= kMaxReferences);
        if (cABReferences <= kMaxReferences) ++cABReferences;
        return 1;
    }
    UTL_ASSERT(cABReferences == 0);
    cABReferences = 0;
    if (StartServices(hwndParent, lpszLanguage)) {
        fABInitialized = true;
        cABReferences = 1;
        return 1;
    }
    fABInitialized = false;
    DeinitializeAddressBook();
    return 0;
}

extern "C" void WINAPI ABDeinitialize() {
    DBG_FUNCTION(MOD_TESKA8, FN_ABDeinitialize);
    if (!fABInitialized) return;
    UTL_ASSERT(cABReferences != 0);
    if (cABReferences != 0) --cABReferences;
    if (cABReferences == 0) DeinitializeAddressBook();
}

extern "C" USHORT WINAPI ABVersion() {
    return AB_LIBRARY_VERSION;
}
