// The library entry of the address book: load and unload, ABInitialize, ABDeinitialize.
#include <windows.h>

#include <commctrl.h>

#include <new>

#include "ABENTRY.h"
#include "ABINTL.h"
#include "ABSTATE.h"
#include "CMDPARSE.h"
#include "DBGTRACE.h"
#include "DLGCTL3D.h"
#include "DLGHELP.h"
#include "DLGMAIN.h"
#include "EFMAIN.h"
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
bool StartServices(HWND hwndParent, ULONG ulVersion, const char* lpszLanguage) {
    if (!Refused(AB_START_LANGUAGE)) hinstLanguage = LoadLanguageResourceDLL(hinstAB, lpszLanguage);
    if (!hinstLanguage) return false;
    abStarted.fErrMan = !Refused(AB_START_ERRMAN) && ErrInitializeErrorManager();
    if (!abStarted.fErrMan) return false;
    if (!Refused(AB_START_INTL)) lpIntl = new (std::nothrow) INTL(hwndParent);
    if (!lpIntl) return ErrRaiseError(ERR_PROGRAM, MSG_AB_NO_INTL), false;
    if (Refused(AB_START_VERSION) || !DlgMainIsABAPIVsnValid(ulVersion)) return false;
    abStarted.fPreferences = !Refused(AB_START_PREFERENCES) && PreInitialize();
    if (!abStarted.fPreferences) return false;
    if (hwndParent && !IsWindow(hwndParent))
        return ErrRaiseError(ERR_PROGRAM, MSG_AB_BAD_PARENT), false;
    abStarted.fMapi = !Refused(AB_START_MAPI) && ABMapiLogon(hwndParent);
    if (!abStarted.fMapi) return false;
    abStarted.fMainDialog = !Refused(AB_START_MAIN_DIALOG) && DlgMainInitialize();
    if (!abStarted.fMainDialog) return false;
    abStarted.fEntryField = !Refused(AB_START_ENTRY_FIELD) && InitializeEntryField();
    return abStarted.fEntryField;
}

// Only versions without 3-D looks of their own bind the 3-D controls library.
bool StartCtl3d(HINSTANCE hinst) {
    if (!DlgCtl3dNeeded()) return true;
    abStarted.fCtl3dInitialized = DlgCtl3dInitialize();
    abStarted.fCtl3dRegistered = abStarted.fCtl3dInitialized && DlgCtl3dRegister(hinst);
    return abStarted.fCtl3dRegistered && DlgCtl3dAutoSubclass(hinst);
}

void StopCtl3d() {
    if (abStarted.fCtl3dRegistered) DlgCtl3dUnregister(hinstAB);
    if (abStarted.fCtl3dInitialized) DlgCtl3dDeinitialize();
    abStarted.fCtl3dRegistered = abStarted.fCtl3dInitialized = false;
}

bool ProcessAttach(HINSTANCE hinst) {
    hinstAB = hinst;
    DbgReadSettings();
    TraceOwn(IDS_DBG_INITIALIZING);
    CmdParseAnalyzeExecutionParameters(nullptr);
    InitCommonControls();
    return StartCtl3d(hinst);
}

void ProcessDetach() {
    TraceOwn(IDS_DBG_TERMINATING);
    // The loader lock is held, and at process exit other libraries may be gone: a box, MAPI
    // or unloading a library here can deadlock or crash, so a forgotten shutdown is only traced.
    if (fABInitialized) TraceOwn(IDS_DBG_NOT_DEINITIALIZED);
    StopCtl3d();
}

} // namespace

void FreeLanguageResourceDLL(HINSTANCE hinst) {
    if (reinterpret_cast<ULONG_PTR>(hinst) <= 32 || hinst == hinstAB) return;
    UTL_ASSERT(hinst == hinstLanguage);
    FreeLibrary(hinst);
}

LONG InitializeEntryField() {
    return EFEntryFieldInit(hinstAB);
}

void DeinitializeEntryField() {
    if (!abStarted.fEntryField) return;
    EFEntryFieldDeInit();
    abStarted.fEntryField = false;
}

void DeinitializeAddressBook() {
    DBG_FUNCTION(MOD_TESKA8, FN_DeinitializeAddressBook);
    if (abStarted.fMainDialog) DlgMainDeinitialize(), abStarted.fMainDialog = false;
    DeinitializeEntryField();
    if (abStarted.fMapi) abStarted.fMapi = !ABMapiLogoff();
    if (abStarted.fPreferences) PreDeinitialize(), abStarted.fPreferences = false;
    if (abStarted.fErrMan) ErrDeinitializeErrorManager(), abStarted.fErrMan = false;
    if (abStarted.fHelp) DlgHelpDeinitialize(), abStarted.fHelp = false;
    FreeLanguageResourceDLL(hinstLanguage);
    hinstLanguage = nullptr;
    delete lpIntl;
    lpIntl = nullptr;
    fABInitialized = false;
}

BOOL DLLMain(HINSTANCE hinst, DWORD dwReason, LPVOID) {
    DbgHoldBoxes(true);
    CheckWindowsVersion();
    BOOL fResult = TRUE;
    if (dwReason == DLL_PROCESS_ATTACH) fResult = ProcessAttach(hinst);
    if (dwReason == DLL_PROCESS_DETACH) ProcessDetach();
    DbgHoldBoxes(false);
    return fResult;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hinst, DWORD dwReason, LPVOID lpvReserved) {
    return DLLMain(hinst, dwReason, lpvReserved);
}

extern "C" LONG WINAPI ABInitialize(HWND hwndParent, ULONG ulVersion, const char* lpszLanguage) {
    DbgShowHeldBox();
    DBG_FUNCTION(MOD_TESKA8, FN_ABInitialize);
    if (fABInitialized) {
        UTL_ASSERT(cABReferences >= 1 && cABReferences <= kMaxReferences);
        if (cABReferences <= kMaxReferences) ++cABReferences;
        return 1;
    }
    UTL_ASSERT(cABReferences == 0);
    cABReferences = 0;
    if (StartServices(hwndParent, ulVersion, lpszLanguage)) {
        fABInitialized = true;
        cABReferences = 1;
        abStarted.fHelp = DlgHelpInitialize();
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
