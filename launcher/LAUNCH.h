// The launcher: brings a running address book forward, or loads the library, shows the splash
// picture of its language library while it starts and runs the address-book dialog.
#pragma once

#include <windows.h>

#include <string>

inline constexpr char LAUNCH_LIBRARY_KEY[] =
    "HKEY_LOCAL_MACHINE\\Software\\Tavrin\\Products\\Address Book\\8";
inline constexpr char LAUNCH_LIBRARY_VALUE[] = "File Location";
inline constexpr char LAUNCH_LANGUAGE_KEY[] =
    "HKEY_CURRENT_USER\\Software\\Tavrin\\Products\\Address Book\\8\\InterfaceLanguage\\Preferred";
inline constexpr char LAUNCH_DEFAULT_LIBRARY[] = "TESKA8.DLL";
inline constexpr char LAUNCH_MAIN_DIALOG_CLASS[] = "ZRABDlg80";
inline constexpr char LAUNCH_SPLASH_CLASS[] = "ZRAB_Splash";

// Runs the launcher for a command line (without the program name); answers the exit code.
int LaunchAddressBook(HINSTANCE hInstance, const char* lpszCmdLine);

// True when the command line asks for no splash: a token ":" or "bl", in any case, that starts
// the line or follows white space, '-' or '/', and ends the line or comes before white space,
// ':' or '='.
bool LaunchHasNoSplashToken(const char* lpszCmdLine);

// The library path stored by the installation, or the default when the value is missing or not
// a string.
std::string LaunchReadLibraryPath();

// The preferred language code from the registry when it is two letters, else empty.
std::string LaunchReadLanguageCode();
