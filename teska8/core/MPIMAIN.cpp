// The MAPI session of the address book.
#include "MPIMAIN.h"

#include "DBGTRACE.h"
#include "ERRMAN.h"
#include "MPIUTIL.h"
#include "PREMAIN.h"

namespace {

// MAPIInitialize succeeded for the logon and is not yet balanced.
bool fMapiInitialized = false;

void Uninitialize() {
    if (fMapiInitialized) MAPIUninitialize();
    fMapiInitialized = false;
}

HRESULT LogonAndOpen(HWND hwndParent) {
    const ULONG_PTR ulUIParam = reinterpret_cast<ULONG_PTR>(hwndParent);
    const char* lpszProfile = PreLoadDefaultProfile();
    HRESULT hr = MAPI_E_LOGON_FAILED;
    // A stored profile that is gone is no error: the default profile is tried next.
    if (lpszProfile && *lpszProfile)
        hr = MAPILogonEx(ulUIParam, const_cast<LPSTR>(lpszProfile), nullptr, AB_LOGON_PROFILE,
                         &lpMapiSession);
    if (FAILED(hr)) hr = MAPILogonEx(ulUIParam, nullptr, nullptr, AB_LOGON_DEFAULT, &lpMapiSession);
    if (FAILED(hr)) return lpMapiSession = nullptr, hr;
    hr = lpMapiSession->OpenAddressBook(ulUIParam, nullptr, 0, &lpAddrBook);
    if (FAILED(hr)) return lpAddrBook = nullptr, hr;
    ULONG ulObjType = 0;
    LPUNKNOWN lpRoot = nullptr;
    hr = lpAddrBook->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &ulObjType, &lpRoot);
    if (FAILED(hr)) return hr;
    lpABRootContainer = static_cast<LPABCONT>(lpRoot);
    return hr;
}

} // namespace

LONG ABMapiLogon(HWND hwndParent) {
    DBG_FUNCTION(MOD_MPIMAIN, FN_ABMapiLogon);
    // Only an initialisation that succeeded is balanced by MAPIUninitialize.
    const HRESULT hrInit = MAPIInitialize(nullptr);
    fMapiInitialized = SUCCEEDED(hrInit);
    const HRESULT hr = fMapiInitialized ? LogonAndOpen(hwndParent) : hrInit;
    if (FAILED(hr)) {
        ABMapiRaiseErrorWithHRESULT(ERR_OPERATION, MSG_MAPI_LOGON, hr, nullptr);
        ABMapiLogoff();
        // Without a session the logoff leaves MAPI initialised; balance it here.
        if (!lpMapiSession) Uninitialize();
        return 0;
    }
    hwndMapiLogon = hwndParent;
    return 1;
}

LONG ABMapiLogoff() {
    DBG_FUNCTION(MOD_MPIMAIN, FN_ABMapiLogoff);
    ABMapiRelease(lpABRootContainer);
    ABMapiRelease(lpAddrBook);
    if (lpMapiSession) {
        const HWND hwndOwner = IsWindow(hwndMapiLogon) ? hwndMapiLogon : nullptr;
        const HRESULT hr =
            lpMapiSession->Logoff(reinterpret_cast<ULONG_PTR>(hwndOwner), MAPI_LOGOFF_UI, 0);
        if (FAILED(hr)) {
            ABMapiRaiseErrorWithHRESULT(ERR_NOTICE, MSG_MAPI_LOGOFF, hr, nullptr);
            return 0;
        }
        ABMapiRelease(lpMapiSession);
        Uninitialize();
    }
    hwndMapiLogon = nullptr;
    return 1;
}

extern "C" LPMAPISESSION WINAPI ABQueryIMapiSession() {
    return lpMapiSession;
}
