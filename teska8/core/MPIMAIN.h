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

LONG ABMapiLogon(HWND hwndParent);
LONG ABMapiLogoff();

extern "C" LPMAPISESSION WINAPI ABQueryIMapiSession();
