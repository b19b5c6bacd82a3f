// The library entry: initialisation, shutdown and the reference count that lets several
// callers of one process share one initialisation.
#pragma once

#include <windows.h>

inline constexpr USHORT AB_LIBRARY_VERSION = 8;

inline constexpr ULONG MSG_AB_NO_INTL = 18506;
inline constexpr ULONG MSG_AB_BAD_PARENT = 16946;

// The services ABInitialize starts, in their order.
enum ABStartStep : int {
    AB_START_LANGUAGE,
    AB_START_ERRMAN,
    AB_START_INTL,
    AB_START_VERSION,
    AB_START_PREFERENCES,
    AB_START_MAPI,
    AB_START_MAIN_DIALOG,
    AB_START_ENTRY_FIELD,
    AB_START_STEP_COUNT,
};

// What a start left running; each flag is cleared by the step that stops it.
struct ABSTARTED {
    bool fErrMan = false;
    bool fPreferences = false;
    bool fMapi = false;
    bool fMainDialog = false;
    bool fEntryField = false;
    bool fHelp = false;
    bool fCtl3dInitialized = false;
    bool fCtl3dRegistered = false;
};
inline ABSTARTED abStarted;
// Successful ABInitialize calls not yet matched by ABDeinitialize.
inline ULONG cABReferences = 0;

// Lets a test refuse one step as if its service had failed to start; null in use.
inline bool (*lpfnABStartRefused)(ABStartStep step) = nullptr;

// Stops every started service in the shutdown order and clears the initialised state.
void DeinitializeAddressBook();
// Starts and stops the entry field of the dialog modules.
LONG InitializeEntryField();
void DeinitializeEntryField();
// Frees the language library (never the library's own module or a failed handle).
void FreeLanguageResourceDLL(HINSTANCE hinst);
// The library's entry point: reads the trace settings and the execution options at attach;
// shows no box and calls nothing of MAPI at detach.
BOOL DLLMain(HINSTANCE hinst, DWORD dwReason, LPVOID lpvReserved);

extern "C" {
// 1 when the library is initialised (the first call starts it, later ones count), else 0 after
// undoing a partial start.
LONG WINAPI ABInitialize(HWND hwndParent, ULONG ulVersion, const char* lpszLanguage);
// Counts down; the last call shuts the library down.
void WINAPI ABDeinitialize();
// 8.
USHORT WINAPI ABVersion();
}
