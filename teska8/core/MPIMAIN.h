// The address book's one MAPI session: logon with the chosen profile, the address book and
// its root container, held while the library is initialised.
#pragma once

#include <windows.h>

#include <mapix.h>

// All null while logged off.
inline LPMAPISESSION lpMapiSession = nullptr;
inline LPADRBOOK lpAddrBook = nullptr;
inline LPABCONT lpABRootContainer = nullptr;
inline HWND hwndMapiLogon = nullptr;

inline constexpr ULONG AB_LOGON_PROFILE = MAPI_NO_MAIL | MAPI_EXTENDED | MAPI_NEW_SESSION;
inline constexpr ULONG AB_LOGON_DEFAULT =
    MAPI_NO_MAIL | MAPI_USE_DEFAULT | MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_LOGON_UI;
static_assert(AB_LOGON_PROFILE == 0x8022 && AB_LOGON_DEFAULT == 0x8063);

// Logs on with the stored profile, else the default one, and opens the address book and its
// root; 1, or 0 after raising the failure with everything undone.
LONG ABMapiLogon(HWND hwndParent);
// Releases the address book and logs off; 1, or 0 (raised) when MAPI refused the logoff, which
// keeps the session.
LONG ABMapiLogoff();

// The library's MAPI session, or null while logged off.
extern "C" LPMAPISESSION WINAPI ABQueryIMapiSession();
