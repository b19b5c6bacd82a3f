// ablaunch: starts the address book on its own.
#include "LAUNCH.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpszCmdLine, int) {
    return LaunchAddressBook(hInstance, lpszCmdLine);
}
