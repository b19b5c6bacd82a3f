// Logs on to the store named by MAPISTUB_ROOT, writes the file named on its command line and
// waits to be killed: the tests' stand-in for another process that holds the store.
#include <windows.h>

#include <mapix.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 || FAILED(MAPIInitialize(nullptr))) return 2;
    IMAPISession* session = nullptr;
    if (FAILED(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT, &session)))
        return 3;
    if (FILE* ready = std::fopen(argv[1], "wb")) std::fclose(ready);
    Sleep(INFINITE);
    return 0;
}
