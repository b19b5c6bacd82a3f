// The MAPI session of the address book.
#include "MPIMAIN.h"

#include "DBGTRACE.h"
#include "ERRMAN.h"
#include "MPIUTIL.h"
#include "PREMAIN.h"

namespace {

// MAPIInitialize succeeded for the logon and is not yet balanced.
bool g_fMapiInitialized = false;

void Uninitialize() {
    if (g_fMapiInitialized) MAPIUninitialize();
    g_fMapiInitialized = false;
}

HRESULT LogonAndOpen(HWND hwndParent) {
    const ULONG_PTR ulUIParam = reinterpret_cast<ULONG_PTR>(hwndParent);
    const char* lpszProfile = PreLoadDefaultProfile();
    HRESULT hr = MAPI_E_LOGON_FAILED;
    // A stored profile that is gone is no error: the default profile is tried next.
    if (lpszProfile && *lpszProfile)
        hr = MAPILogonEx(ulUIParam, const_cast<LPSTR>(lpszProfile), nullptr, AB_LOGON_PROFILE,
                         &g_lpMapiSession);
    if (FAILED(hr))
        hr = MAPILogonEx(ulUIParam, nullptr, nullptr, AB_LOGON_DEFAULT, &g_lpMapiSession);
    if (FAILED(hr)) return g_lpMapiSession = nullptr, hr;
    hr = g_lpMapiSession->OpenAddressBook(ulUIParam, nullptr, 0, &g_lpAddrBook);
    if (FAILED(hr)) return g_lpAddrBook = nullptr, hr;
    ULONG ulObjType = 0;
    LPUNKNOWN lpRoot = nullptr;
    hr = g_lpAddrBook->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &ulObjType, &lpRoot);
    if (FAILED(hr)) return hr;
    g_lpABRootContainer = static_cast<LPABCONT>(lpRoot);
    return hr;
}

} // namespace

LONG ABMapiLogon(HWND hwndParent) {
    DBG_FUNCTION(MOD_MPIMAIN, FN_ABMapiLogon);
    // Only an initialisation that succeeded is balanced by MAPIUninitialize.
    const HRESULT hrInit = MAPIInitialize(nullptr);
    g_fMapiInitialized = SUCCEEDED(hrInit);
    const HRESULT hr = g_fMapiInitialized ? LogonAndOpen(hwndParent) : hrInit;
    if (FAILED(hr)) {
        ABMapiRaiseErrorWithHRESULT(ERR_OPERATION, MSG_MAPI_LOGON, hr, nullptr);
        ABMapiLogoff();
        // Without a session the logoff leaves MAPI initialised; balance it here.
        if (!g_lpMapiSession) Uninitialize();
        return 0;
    }
    g_hwndMapiLogon = hwndParent;
    return 1;
}

LONG ABMapiLogoff() {
    DBG_FUNCTION(MOD_MPIMAIN, FN_ABMapiLogoff);
    ABMapiRelease(g_lpABRootContainer);
    ABMapiRelease(g_lpAddrBook);
    if (g_lpMapiSession) {
        const HWND hwndOwner = IsWindow(g_hwndMapiLogon) ? g_hwndMapiLogon : nullptr;
        const HRESULT hr =
            g_lpMapiSession->Logoff(reinterpret_cast<ULONG_PTR>(hwndOwner), MAPI_LOGOFF_UI, 0);
        if (FAILED(hr)) {
            ABMapiRaiseErrorWithHRESULT(ERR_NOTICE, MSG_MAPI_LOGOFF, hr, nullptr);
            return 0;
        }
        ABMapiRelease(g_lpMapiSession);
        Uninitialize();
    }
    g_hwndMapiLogon = nullptr;
    return 1;
}

extern "C" LPMAPISESSION WINAPI ABQueryIMapiSession() {
    return g_lpMapiSession;
}
