// Runs a program for tools/run and watches it: waits until the address-book dialog is up and
// painted, then writes the file READY (the run takes its screenshot). With --unattended it also
// answers the program's message boxes and prints their texts, and once the run has deleted READY
// closes the dialog, so that a run without a person ends. Prints the program's exit code.
//
//   runwatch PROGRAM READY [--unattended]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "wintestkit.h"

namespace {

constexpr char kDialogClass[] = "ZRABDlg80";
constexpr DWORD kStartTimeoutMs = 60000;

void PrintBoxes(const testkit::MessageBoxWatcher& watcher, size_t* lpcPrinted) {
    const auto boxes = watcher.Boxes();
    for (; *lpcPrinted < boxes.size(); ++*lpcPrinted)
        std::printf("message box \"%s\": %s\n", boxes[*lpcPrinted].caption.c_str(),
                    boxes[*lpcPrinted].text.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: runwatch PROGRAM READY [--unattended]\n");
        return 2;
    }
    const bool fUnattended = argc > 3 && std::strcmp(argv[3], "--unattended") == 0;
    testkit::Process program(std::string("\"") + argv[1] + "\"");
    if (!program.Started()) {
        std::fprintf(stderr, "runwatch: %s did not start\n", argv[1]);
        return 1;
    }
    // Without a person the watcher presses each box's default answer; with one the boxes are
    // left to that person.
    testkit::MessageBoxWatcher watcher(fUnattended ? program.Id() : 0);
    size_t cPrinted = 0;
    const HWND hwndDialog =
        testkit::WaitForWindow(kDialogClass, nullptr, kStartTimeoutMs, program.Id());
    PrintBoxes(watcher, &cPrinted);
    if (!hwndDialog) {
        std::fprintf(stderr, "runwatch: the address-book dialog did not appear\n");
        return 1;
    }
    // Found as soon as it exists: the screenshot waits until it is shown and painted.
    for (DWORD dwStart = GetTickCount(); !IsWindowVisible(hwndDialog) && IsWindow(hwndDialog) &&
                                         GetTickCount() - dwStart < kStartTimeoutMs;)
        testkit::PumpMessages(50);
    testkit::PumpMessages(1000);
    HANDLE hReady = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (hReady == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "runwatch: %s cannot be written\n", argv[2]);
        return 1;
    }
    CloseHandle(hReady);
    if (fUnattended) {
        while (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) testkit::PumpMessages(50);
        PostMessageA(hwndDialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    DWORD dwExit;
    while ((dwExit = program.Wait(1000)) == STILL_ACTIVE) PrintBoxes(watcher, &cPrinted);
    PrintBoxes(watcher, &cPrinted);
    std::printf("exit code: %lu\n", static_cast<unsigned long>(dwExit));
    return 0;
}
