// A stand-in address-book library for the launcher's tests: it records in the file named by
// FAKE_TESKA8_LOG what the launcher hands it. FAKE_TESKA8_INIT=0 makes ABInitialize fail;
// FAKE_TESKA8_HOLD=1 keeps a minimised main dialog up until something restores it.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "teska8.h"
#include "wintestkit.h"

namespace {

void Log(const char* lpszFormat, ...) {
    char szPath[MAX_PATH];
    if (!GetEnvironmentVariableA("FAKE_TESKA8_LOG", szPath, sizeof szPath)) return;
    FILE* file = std::fopen(szPath, "a");
    if (!file) return;
    va_list args;
    va_start(args, lpszFormat);
    std::vfprintf(file, lpszFormat, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

bool EnvironmentIs(const char* lpszName, const char* lpszValue) {
    char szValue[16];
    return GetEnvironmentVariableA(lpszName, szValue, sizeof szValue) &&
           std::string(szValue) == lpszValue;
}

// Records the splash window: its class, title, place and a few of its pixels.
void LogSplash(HWND hwnd) {
    testkit::PumpMessages(300);
    char szClass[64], szTitle[64];
    GetClassNameA(hwnd, szClass, sizeof szClass);
    GetWindowTextA(hwnd, szTitle, sizeof szTitle);
    RECT rc;
    GetWindowRect(hwnd, &rc);
    const testkit::Image image = testkit::CaptureWindow(hwnd);
    const int cx = image.width, cy = image.height;
    Log("splash class=%s title=%s rect=%ld,%ld,%ld,%ld style=%#lx top=%06lx left=%06lx "
        "right=%06lx",
        szClass, szTitle, rc.left, rc.top, rc.right, rc.bottom,
        static_cast<unsigned long>(GetWindowLongA(hwnd, GWL_STYLE)),
        static_cast<unsigned long>(image.At(cx / 2, 2)),
        static_cast<unsigned long>(image.At(cx / 4, cy * 3 / 4)),
        static_cast<unsigned long>(image.At(cx * 3 / 4, cy * 3 / 4)));
    char szShot[MAX_PATH];
    if (GetEnvironmentVariableA("FAKE_TESKA8_SHOT", szShot, sizeof szShot))
        testkit::SavePng(image, szShot);
}

// Shows a minimised main dialog and waits until it is restored.
void HoldMainDialog() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZRABDlg80";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "ZRABDlg80", "Address Book", WS_OVERLAPPEDWINDOW, 50, 50, 300,
                                200, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(hwnd, SW_SHOWMINIMIZED);
    const DWORD dwStart = GetTickCount();
    while (IsIconic(hwnd) && GetTickCount() - dwStart < 30000) testkit::PumpMessages(50);
    Log("hold %s", IsIconic(hwnd) ? "timeout" : "restored");
    DestroyWindow(hwnd);
    UnregisterClassA("ZRABDlg80", wc.hInstance);
}

} // namespace

extern "C" {

LONG WINAPI ABInitialize(HWND hwndParent, ULONG ulVersion, const char* lpszLanguage) {
    Log("ABInitialize parent=%p version=%#lx language=%s", static_cast<void*>(hwndParent),
        ulVersion, lpszLanguage ? lpszLanguage : "(null)");
    return EnvironmentIs("FAKE_TESKA8_INIT", "0") ? 0 : 1;
}

LONG WINAPI ABInvokeAddressBook(ABDLGREQUEST* lpRequest) {
    const ABDLGREQUEST& r = *lpRequest;
    Log("ABInvokeAddressBook version=%#lx result=%ld flags=%#lx parent=%p splash=%s target=%ld "
        "caption=%p cancel=%p ok=%p book=%p defaults=%p dial=%p mail=%p reply=%p",
        r.ulVersion, r.lResult, r.ulFlags, static_cast<void*>(r.hwndParent),
        r.hwndSplash ? "yes" : "no", r.lDefaultTarget, static_cast<void*>(r.lpszCaption),
        static_cast<void*>(r.lpszCancelText), static_cast<void*>(r.lpszOKText),
        static_cast<void*>(r.lpInitialBook), static_cast<void*>(r.lpDefaults),
        static_cast<void*>(r.lpDial), static_cast<void*>(r.lpMail), r.lpReply);
    if (r.hwndSplash) {
        LogSplash(r.hwndSplash);
        DestroyWindow(r.hwndSplash); // as the library does just before its dialog shows
        lpRequest->hwndSplash = nullptr;
    }
    if (EnvironmentIs("FAKE_TESKA8_HOLD", "1")) HoldMainDialog();
    lpRequest->lResult = 2;
    return 2;
}

void WINAPI ABDeinitialize() {
    Log("ABDeinitialize");
}

void WINAPI ABFreeFullReply(ABDLGFULL*) {
    Log("ABFreeFullReply");
}

} // extern "C"
