// Help: the help file of the current language and its topics, opened through a hidden window.
#pragma once

#include <windows.h>

inline constexpr UINT kAboutDialog = 16386;
inline constexpr char kHelpWindowClass[] = "ZRABHelp";

// Finds the help file and makes the help window; 0 (after a warning) when help is not there.
LONG DlgHelpInitialize();
void DlgHelpDeinitialize();
LONG DlgHelpAvailable();
// The help file in use, empty when help is not available.
const char* DlgHelpFile();
void DlgHelpOnAddressBook();
void DlgHelpHelpOnHelp();
void DlgHelpOnDialog(HWND hwnd, UINT idDialog);
void DlgHelpOnControl(HWND hwnd, UINT idDialog, UINT idControl);
void DisplayHelpContext(HWND hwnd, DWORD dwContext);
// 1 when the file exists in the folder of the module's own file; the path goes to lpszPath.
LONG FileWithDLLInstance(HINSTANCE hinst, const char* lpszName, char* lpszPath, ULONG cbPath);
LRESULT CALLBACK HelpWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Lets a test see the help calls instead of starting the help program; null in use.
inline BOOL(WINAPI* lpfnDlgHelpWinHelp)(HWND hwnd, const char* lpszFile, UINT uCommand,
                                        ULONG_PTR dwData) = nullptr;
