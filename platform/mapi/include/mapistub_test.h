// Test interface of the MAPI stand-in: counters, call log, fault switches, quirks, fixtures and
// injected notifications. Exported by name from MAPI32.DLL; the system itself never calls it.
#pragma once

#include <windows.h>

// Only the library's .def exports these, by their decorated names: an export attribute would
// add them again at ordinals of the linker's choice, among those the platform uses.
#define MAPISTUB_API extern "C"

#pragma pack(push, 1)
struct MAPISTUB_COUNTERS {
    ULONG cbSize;
    LONG initCount;
    ULONG sessions;
    ULONG liveBuffers;
    ULONG liveBufferBytes;
    ULONG badFrees;
    ULONG liveObjects;
    ULONG liveTables;
    ULONG liveContainers;
    ULONG liveEntries;
    ULONG liveAdmins;
    ULONG liveSinks;
    ULONG liveThreadSinks;
    ULONG adviseConnections;
    ULONG liveBookmarks;
    ULONG pendingNotifications;
    ULONG deliveredNotifications;
    ULONG discardedNotifications;
    ULONG commits;
    ULONG tornTails;
    ULONG orphanFiles;
};
#pragma pack(pop)
static_assert(sizeof(MAPISTUB_COUNTERS) == 84);

MAPISTUB_API HRESULT WINAPI MapiStubGetCounters(MAPISTUB_COUNTERS* counters);
MAPISTUB_API HRESULT WINAPI MapiStubResetCounters(void);

MAPISTUB_API void WINAPI MapiStubLogEnable(BOOL enable);
MAPISTUB_API ULONG WINAPI MapiStubLogCount(void);
// Copies record `index` (NUL-terminated, cut to cb) and answers its full length.
MAPISTUB_API ULONG WINAPI MapiStubLogGet(ULONG index, LPSTR buffer, ULONG cb);
MAPISTUB_API void WINAPI MapiStubLogClear(void);

// "<point>[@<scope>] = <HRESULT> [after=<k>] [times=<n>]"
MAPISTUB_API HRESULT WINAPI MapiStubSetFault(LPCSTR spec);
// Clears the fault switches and the quirks and scripts set through this interface.
MAPISTUB_API void WINAPI MapiStubClearFaults(void);
// scope "book:<name>", "book#<key>" or "" for every book; value may be null.
MAPISTUB_API HRESULT WINAPI MapiStubSetQuirk(LPCSTR scope, LPCSTR quirk, LPCSTR value);
MAPISTUB_API HRESULT WINAPI MapiStubSetScript(LPCSTR what, LPCSTR action);

// Deletes the store in storeDir and seeds it from the fixture text (not a file name).
// Makes storeDir the store of the next logon.
MAPISTUB_API HRESULT WINAPI MapiStubLoadFixture(LPCSTR fixture, LPCSTR storeDir);
// Rewrites every file of the open store as one snapshot.
MAPISTUB_API HRESULT WINAPI MapiStubFlush(void);
// Writes the book's current state (by display name) in fixture syntax.
MAPISTUB_API HRESULT WINAPI MapiStubDumpBook(LPCSTR book, LPCSTR path);

// Dispatches this thread's queued notifications; answers how many were delivered.
MAPISTUB_API ULONG WINAPI MapiStubPumpNotifications(ULONG timeoutMs);
// Sends a table event to the live tables in scope ("book:<name>", "table:hierarchy", ""),
// carrying the row of the entry named by display name (flag 1: an empty row).
MAPISTUB_API HRESULT WINAPI MapiStubFireTableEvent(LPCSTR scope, ULONG event, LPCSTR entry,
                                                   ULONG flags);
MAPISTUB_API HRESULT WINAPI MapiStubFireExtended(LPCSTR scope, ULONG code);
// Applies fixture records (entry, delete, members, member, named) to the book (by display name)
// as another process would: mode 0 writes them to the book file only (read at the next
// refresh), 1 also applies them to the open store silently, 2 with the usual notifications.
MAPISTUB_API HRESULT WINAPI MapiStubExternalChange(LPCSTR book, LPCSTR records, ULONG mode);
