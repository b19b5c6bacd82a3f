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
    return g_lpfnABStartRefused && g_lpfnABStartRefused(step);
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
    if (!Refused(AB_START_LANGUAGE))
        g_hinstLanguage = LoadLanguageResourceDLL(g_hinstAB, lpszLanguage);
    if (!g_hinstLanguage) return false;
    g_abStarted.fErrMan = !Refused(AB_START_ERRMAN) && ErrInitializeErrorManager();
    if (!g_abStarted.fErrMan) return false;
    if (!Refused(AB_START_INTL)) g_lpIntl = new (std::nothrow) INTL(hwndParent);
    if (!g_lpIntl) return ErrRaiseError(ERR_PROGRAM, MSG_AB_NO_INTL), false;
    g_abStarted.fPreferences = !Refused(AB_START_PREFERENCES) && PreInitialize();
    if (!g_abStarted.fPreferences) return false;
    if (hwndParent && !IsWindow(hwndParent))
        return ErrRaiseError(ERR_PROGRAM, MSG_AB_BAD_PARENT), false;
    g_abStarted.fMapi = !Refused(AB_START_MAPI) && ABMapiLogon(hwndParent);
    return g_abStarted.fMapi;
}

void ProcessAttach(HINSTANCE hinst) {
    g_hinstAB = hinst;
    DbgReadSettings();
    TraceOwn(IDS_DBG_INITIALIZING);
    CmdParseAnalyzeExecutionParameters(nullptr);
    InitCommonControls();
}

void ProcessDetach() {
    TraceOwn(IDS_DBG_TERMINATING);
    // The loader lock is held, and at process exit other libraries may be gone: a box, MAPI
    // or unloading a library here can deadlock or crash, so a forgotten shutdown is only traced.
    if (g_fABInitialized) TraceOwn(IDS_DBG_NOT_DEINITIALIZED);
}

} // namespace

void FreeLanguageResourceDLL(HINSTANCE hinst) {
    if (reinterpret_cast<ULONG_PTR>(hinst) <= 32 || hinst == g_hinstAB) return;
    UTL_ASSERT(hinst == g_hinstLanguage);
    FreeLibrary(hinst);
}

void DeinitializeAddressBook() {
    DBG_FUNCTION(MOD_TESKA8, FN_DeinitializeAddressBook);
    if (g_abStarted.fMapi) g_abStarted.fMapi = !ABMapiLogoff();
    if (g_abStarted.fPreferences) PreDeinitialize(), g_abStarted.fPreferences = false;
    if (g_abStarted.fErrMan) ErrDeinitializeErrorManager(), g_abStarted.fErrMan = false;
    FreeLanguageResourceDLL(g_hinstLanguage);
    g_hinstLanguage = nullptr;
    delete g_lpIntl;
    g_lpIntl = nullptr;
    g_fABInitialized = false;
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
    if (g_fABInitialized) {
        UTL_ASSERT(g_cABReferences >= 1 && g_cABReferences <= kMaxReferences);
        if (g_cABReferences <= kMaxReferences) ++g_cABReferences;
        return 1;
    }
    UTL_ASSERT(g_cABReferences == 0);
    g_cABReferences = 0;
    if (StartServices(hwndParent, lpszLanguage)) {
        g_fABInitialized = true;
        g_cABReferences = 1;
        return 1;
    }
    g_fABInitialized = false;
    DeinitializeAddressBook();
    return 0;
}

extern "C" void WINAPI ABDeinitialize() {
    DBG_FUNCTION(MOD_TESKA8, FN_ABDeinitialize);
    if (!g_fABInitialized) return;
    UTL_ASSERT(g_cABReferences != 0);
    if (g_cABReferences != 0) --g_cABReferences;
    if (g_cABReferences == 0) DeinitializeAddressBook();
}

extern "C" USHORT WINAPI ABVersion() {
    return AB_LIBRARY_VERSION;
}
