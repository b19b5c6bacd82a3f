// The walk over the address-book containers, the personal-book provider's entry points and
// the table notifications that reach the dialog's tabs.
#pragma once

#include <windows.h>

#include <mapix.h>

#include "MPIUTIL.h"

// The provider's private interface of personal books, answered by their containers.
inline constexpr GUID IID_ABOstrelPersonalBooks = {
    0x9429D150, 0x46CF, 0x11CF, {0xB0, 0x05, 0x00, 0x80, 0x5F, 0x20, 0xEC, 0x55}};
// Its method that hands back the table of every personal book the provider knows.
inline constexpr int AB_PAB_METHOD_GETBOOKLIST = 24;

// Receives one opened container; owns lpvContext, the container, the contents table, both
// sinks and the connection from then on. The provider and entry ids are valid only during the
// call. Answers nonzero to go on.
typedef LONG (*ABCONTAINERCALLBACK)(void* lpvContext, const char* lpszDisplayName,
                                    ULONG ulDisplayType, LONG lType,
                                    const SBinary* lpsbinProviderId, const SBinary* lpsbinEntryId,
                                    LPABCONT lpContainer, ULONG ulContainerFlags,
                                    LPMAPITABLE lpContentsTable, LPMAPIADVISESINK lpAdviseSink,
                                    LPMAPIADVISESINK lpThreadSink, ULONG ulConnection,
                                    void* lpvUserData);

ULONG ABMapiEnumABContainers(LPABCONT lpRoot, ABCONTAINERCALLBACK lpfnCallback, ULONG cbContext,
                             void* lpvUserData, const char* lpszName,
                             const SBinary* lpsbinProviderId);
ULONG ABMapiEnumABContainersFromTable(LPABCONT lpRoot, LPMAPITABLE lpTable,
                                      ABCONTAINERCALLBACK lpfnCallback, ULONG cbContext,
                                      void* lpvUserData, const char* lpszName,
                                      const SBinary* lpsbinProviderId);
ULONG EnumABContainers(LPABCONT lpRoot, LPMAPITABLE lpTable, ABCONTAINERCALLBACK lpfnCallback,
                       ULONG cbContext, void* lpvUserData, const char* lpszName,
                       const SBinary* lpsbinProviderId);

#pragma pack(push, 1)
// What ABMapiFindOstrelPAB fills: the caller releases the container and the table and frees
// both copies.
struct ABFINDPAB {
    LONG fFound;
    ABACCESS access;
    SBinary* lpProviderId;
};
#pragma pack(pop)
static_assert(sizeof(ABFINDPAB) == 32);

// A container callback (lpvUserData: an ABFINDPAB) that keeps the first personal book.
LONG ABMapiFindOstrelPAB(void* lpvContext, const char* lpszDisplayName, ULONG ulDisplayType,
                         LONG lType, const SBinary* lpsbinProviderId, const SBinary* lpsbinEntryId,
                         LPABCONT lpContainer, ULONG ulContainerFlags, LPMAPITABLE lpContentsTable,
                         LPMAPIADVISESINK lpAdviseSink, LPMAPIADVISESINK lpThreadSink,
                         ULONG ulConnection, void* lpvUserData);

LONG ABMapiAccessOstrelPAB(const ABACCESS* lpBook, LPUNKNOWN* lppPrivate, LPMAPITABLE* lppBookList);

// The tab's side of the table notifications, bound by the tabs module when it starts. The
// two handlers answer whether the tab now waits for a reset or a refill; the last one
// processes waiting refills unless the tab ignores notifications or a refill timer is pending.
struct ABTABLESINKHANDLERS {
    BOOL (*lpfnTableModified)(void* lpvContext, NOTIFICATION* lpNotification);
    BOOL (*lpfnExtended)(void* lpvContext, NOTIFICATION* lpNotification);
    LONG (*lpfnBookType)(void* lpvContext);
    void (*lpfnHandleWaitingRefills)(void* lpvContext);
};
inline ABTABLESINKHANDLERS g_abTableSinkHandlers = {};

LONG WINAPI ABMapiTableAdviseSink(void* lpvContext, ULONG cNotifications,
                                  NOTIFICATION* lpNotifications);
