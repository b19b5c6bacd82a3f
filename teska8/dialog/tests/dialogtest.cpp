#include "dialogtest.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "ABENTRY.h"
#include "ABSTATE.h"
#include "DLGMAIN.h"
#include "DLGPOS.h"

namespace dialogtest {

std::string Message(UINT idText) {
    char sz[1024] = "";
    LoadStringA(hinstLanguage, idText, sz, sizeof sz);
    std::string text = sz;
    if (text.size() > 5 && text[0] == ':' && text[4] == ':') text.erase(0, 5);
    return text;
}

std::string Message(UINT idText, const std::vector<std::string>& params) {
    std::string text = Message(idText);
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string placeholder = "^" + std::to_string(i);
        const size_t at = text.find(placeholder);
        if (at != std::string::npos) text.replace(at, placeholder.size(), params[i]);
    }
    return text;
}

ABDLGREQUEST Request(ULONG ulFlags) {
    ABDLGREQUEST request = {};
    request.ulVersion = AB_INTERFACE_VERSION;
    request.ulFlags = ulFlags;
    request.lDefaultTarget = AB_TARGET_TO;
    return request;
}

LONG RunDialog(ABDLGREQUEST* lpRequest, const std::function<void(HWND)>& driver) {
    const DWORD dwProcess = GetCurrentProcessId();
    std::atomic<bool> fDone = false;
    std::thread worker([&] {
        HWND hwndDlg = nullptr;
        while (!fDone && !hwndDlg) {
            hwndDlg = testkit::WaitForWindow(kMainDialogClass, nullptr, 100, dwProcess);
            if (hwndDlg && !IsWindowVisible(hwndDlg)) hwndDlg = nullptr;
        }
        if (!hwndDlg) return;
        SendMessageA(hwndDlg, WM_NULL, 0, 0); // the dialog's thread has reached its loop
        driver(hwndDlg);
        if (IsWindow(hwndDlg)) PostMessageA(hwndDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    const LONG lResult = ABInvokeAddressBook(lpRequest);
    fDone = true;
    worker.join();
    return lResult;
}

bool Visible(HWND hwndDlg, int id) {
    return (GetWindowLongA(GetDlgItem(hwndDlg, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

std::string Text(HWND hwnd) {
    char sz[256] = "";
    SendMessageA(hwnd, WM_GETTEXT, sizeof sz, reinterpret_cast<LPARAM>(sz));
    return sz;
}

std::string ItemText(HWND hwndDlg, int id) {
    return Text(GetDlgItem(hwndDlg, id));
}

RECT ClientRectIn(HWND hwndDlg, int id) {
    RECT rc;
    GetWindowRect(GetDlgItem(hwndDlg, id), &rc);
    MapWindowPoints(nullptr, hwndDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

void Started::SetUp() {
    hinstAB = GetModuleHandleA(nullptr);
    registry_.DeleteKey(HKEY_CURRENT_USER, mapifixture::Preferences::kRoot);
    DlgPosResetForTesting();
    ASSERT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, "EN"), 1);
    ASSERT_TRUE(boxes_.Now().empty()) << boxes_.Now().front().text;
}

void Started::TearDown() {
    while (fABInitialized) ABDeinitialize();
}

} // namespace dialogtest
