// Library-wide state that several modules of the address book read. The library entry owns it
// and sets it while it starts and stops; everything runs on the caller's user-interface thread.
#pragma once

#include <windows.h>

class INTL;

// The address book's own module: its string table and its debug dialogs.
inline HINSTANCE hinstAB = nullptr;
// The language resource library in use, or null.
inline HINSTANCE hinstLanguage = nullptr;
// Set only while the library is initialised.
inline bool fABInitialized = false;
// Set by the main dialog while its message loop runs: errors are then held until it is idle.
inline bool fDlgMainRunning = false;
// The international object, or null.
inline INTL* lpIntl = nullptr;
// Help, bound by the help module once it has started; null before, which means no help: on a
// message box's control, on a dialog, and whether a help file is there at all.
inline void(WINAPI* lpfnHelpOnControl)(HWND hwnd, UINT idDialog, UINT idControl) = nullptr;
inline void (*lpfnHelpOnDialog)(HWND hwnd, UINT idDialog) = nullptr;
inline LONG (*lpfnHelpAvailable)() = nullptr;
