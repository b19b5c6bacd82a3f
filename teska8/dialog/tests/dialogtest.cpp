/*
 * Runs an address book request on the test's own thread while a second thread finds the dialog's
 * window and works on it. Work that must see the dialog between two messages is posted to the
 * dialog's thread as a marker, which a hook there recognises and runs, and the waits poll through
 * the same path. Hook procedures get no context pointer, so the flush marker and the message log
 * keep their state in file-level variables, which allows one flush and one log at a time. Other
 * helpers read tabs, rows, texts and preferences, and the fixture starts and stops the library
 * around a test.
 */
#include "dialogtest.h"

#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "ABENTRY.h"
#include "ABSTATE.h"
#include "DLGMAIN.h"
#include "DLGPOS.h"
#include "DLGTABS.h"
#include "MPIUTIL.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLMEM.h"

namespace dialogtest {

// Needs hinstLanguage to be loaded. A string that is not there gives an empty text, since the
// buffer starts empty.
std::string Message(UINT idText) {
    char sz[1024] = "";
    LoadStringA(hinstLanguage, idText, sz, sizeof sz);
    std::string text = sz;
    // The prefix is five characters with colons at positions 0 and 4: ":abc:Text" becomes "Text".
    // A string of five characters or fewer is left whole.
    if (text.size() > 5 && text[0] == ':' && text[4] == ':') text.erase(0, 5);
    return text;
}

std::string Message(UINT idText, const std::vector<std::string>& params) {
    std::string text = Message(idText);
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string placeholder = "^" + std::to_string(i);
        // Replaces the first place of each placeholder and skips a parameter whose placeholder the
        // text lacks, so "No ^0" with {"A.HLP"} gives "No A.HLP".
        const size_t at = text.find(placeholder);
        if (at != std::string::npos) text.replace(at, placeholder.size(), params[i]);
    }
    return text;
}

ABDLGREQUEST Request(ULONG ulFlags) {
    // Zeroed first, so the fields not set below are null or 0 and a test fills in just what it
    // needs.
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
        // Waits in slices of 100 ms so that fDone is looked at in between: when the request
        // returns without showing a dialog, the worker ends too.
        while (!fDone && !hwndDlg) {
            hwndDlg = testkit::WaitForWindow(kMainDialogClass, nullptr, 100, dwProcess);
            // The window exists before it is shown. A hidden one counts as not found, and the next
            // turn looks again.
            if (hwndDlg && !IsWindowVisible(hwndDlg)) hwndDlg = nullptr;
        }
        if (!hwndDlg) return;
        SendMessageA(hwndDlg, WM_NULL, 0, 0); // the dialog's thread has reached its loop
        driver(hwndDlg);
        // Posted, so the worker does not wait for the dialog to close. The check covers a driver
        // that has already closed it.
        if (IsWindow(hwndDlg)) PostMessageA(hwndDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    const LONG lResult = ABInvokeAddressBook(lpRequest);
    // Must come before the join: with no dialog shown, this flag is what ends the worker's loop.
    fDone = true;
    worker.join();
    return lResult;
}

namespace {

// The work of OnDialogThread, run by a hook of the dialog's thread when the thread takes the
// marker from its queue. The driver may give up on a marker that was never taken (the dialog
// ended); the hook then leaves it alone.
UINT uRunMessage = RegisterWindowMessageA("DialogTestRun");

// The dialog's thread moves a run from posted to running to done; the waiting thread may move it
// from posted to abandoned. Both leave kRunPosted by compare-and-exchange, so exactly one of them
// gets it.
enum RunState : LONG { kRunPosted, kRunRunning, kRunDone, kRunAbandoned };

// Lives on the stack of OnDialogThread while the posted marker carries its address, which is why
// the waiter may not return while the work is running.
struct RUN {
    const std::function<void()>* lpWork;
    std::atomic<LONG> state;
};

LRESULT CALLBACK RunProc(int nCode, WPARAM wParam, LPARAM lParam) {
    auto* lpmsg = reinterpret_cast<MSG*>(lParam);
    // A message can also be peeked at without being removed, and the hook is called for that as
    // well. Acting on PM_REMOVE alone ties the work to the moment the marker leaves the queue.
    if (nCode == HC_ACTION && wParam == PM_REMOVE && lpmsg->message == uRunMessage &&
        lpmsg->wParam == 0x7E57) {
        auto* lpRun = reinterpret_cast<RUN*>(lpmsg->lParam);
        LONG lPosted = kRunPosted;
        if (lpRun->state.compare_exchange_strong(lPosted, kRunRunning)) {
            (*lpRun->lpWork)();
            // The last access to the run: once the waiter reads this value it may return, and the
            // RUN goes with its stack frame.
            lpRun->state = kRunDone;
        }
        // The marker has served its purpose; as WM_NULL it goes on to the dialog's message loop
        // without effect.
        lpmsg->message = WM_NULL;
    }
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

// Set and cleared by the log's constructor and destructor, and read by its hook procedures on the
// dialog's thread.
MessageLog* lpActiveLog = nullptr;

// The marker of FlushPosted, seen taken by a hook of the dialog's thread.
UINT uFlushMessage = RegisterWindowMessageA("DialogTestFlush");
// Written on the dialog's thread and polled on the waiting one, hence atomic.
std::atomic<bool> fFlushSeen = false;

LRESULT CALLBACK FlushProc(int nCode, WPARAM wParam, LPARAM lParam) {
    const auto* lpmsg = reinterpret_cast<const MSG*>(lParam);
    if (nCode == HC_ACTION && wParam == PM_REMOVE && lpmsg->message == uFlushMessage)
        fFlushSeen = true;
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

} // namespace

void OnDialogThread(HWND hwndDlg, const std::function<void()>& work) {
    const DWORD dwThread = GetWindowThreadProcessId(hwndDlg, nullptr);
    // A marker posted to the own thread would stay in the queue while this function sleeps, so the
    // wait below would not end.
    if (dwThread == GetCurrentThreadId()) return work();
    // Posted, not sent: the dialog's thread takes a sent message whenever it waits on another
    // thread, and under Wine the focus moves of a refill do so when another window is active;
    // the work then saw, and changed, the list half way through the refill.
    HHOOK hhook = SetWindowsHookExA(WH_GETMESSAGE, RunProc, nullptr, dwThread);
    // On failure this returns from the function at once, without running the work.
    ASSERT_TRUE(hhook);
    RUN run = {&work, kRunPosted};
    if (PostMessageA(hwndDlg, uRunMessage, 0x7E57, reinterpret_cast<LPARAM>(&run))) {
        for (;;) {
            LONG lState = run.state;
            if (lState == kRunDone) break;
            // The dialog has gone with the marker still untaken. If the exchange fails, the hook
            // has just started the work, and the loop goes on until it is done.
            if (lState == kRunPosted && !IsWindow(hwndDlg) &&
                run.state.compare_exchange_strong(lState, kRunAbandoned))
                break;
            Sleep(1);
        }
    }
    UnhookWindowsHookEx(hhook);
}

bool WaitOnDialog(HWND hwndDlg, const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD dwStart = GetTickCount();
    for (;;) {
        // Stays false when the work is not run, so a dialog that ended does not pass for a
        // condition that holds.
        bool fHolds = false;
        OnDialogThread(hwndDlg, [&] { fHolds = condition(); });
        if (fHolds) return true;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20, or 32 ms. The condition is checked at least once, even with a timeout of 0.
        if (GetTickCount() - dwStart > timeoutMs) return false;
        Sleep(20);
    }
}

// Also answers false when the hook cannot be set or the marker is not taken within kPatience.
bool FlushPosted(HWND hwndDlg) {
    const DWORD dwThread = GetWindowThreadProcessId(hwndDlg, nullptr);
    // Cleared before the marker is posted, so that an earlier flush does not count for this one.
    fFlushSeen = false;
    HHOOK hhook = SetWindowsHookExA(WH_GETMESSAGE, FlushProc, nullptr, dwThread);
    if (!hhook) return false;
    // The thread's queue is first in, first out: the marker comes after what was posted before.
    PostMessageA(hwndDlg, uFlushMessage, 0, 0);
    const DWORD dwStart = GetTickCount();
    while (!fFlushSeen && IsWindow(hwndDlg) && GetTickCount() - dwStart < kPatience) Sleep(10);
    UnhookWindowsHookEx(hhook);
    return fFlushSeen;
}

MessageLog::MessageLog(HWND hwndDlg) {
    const DWORD dwThread = GetWindowThreadProcessId(hwndDlg, nullptr);
    // Set before the hooks, so that the first message they see already finds its log.
    lpActiveLog = this;
    hhookSent_ = SetWindowsHookExA(WH_CALLWNDPROC, SentProc, nullptr, dwThread);
    hhookPosted_ = SetWindowsHookExA(WH_GETMESSAGE, PostedProc, nullptr, dwThread);
    EXPECT_TRUE(hhookSent_ && hhookPosted_);
}

MessageLog::~MessageLog() {
    // The hooks go first and the pointer after them, the reverse of the constructor.
    if (hhookSent_) UnhookWindowsHookEx(hhookSent_);
    if (hhookPosted_) UnhookWindowsHookEx(hhookPosted_);
    lpActiveLog = nullptr;
}

// Answers copies made under the lock, so a test can go through them while the dialog's thread adds
// more.
std::vector<MESSAGE> MessageLog::Of(HWND hwnd, UINT uMsg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MESSAGE> found;
    for (const MESSAGE& m : messages_)
        if (m.uMsg == uMsg && (!hwnd || m.hwnd == hwnd)) found.push_back(m);
    return found;
}

void MessageLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

void MessageLog::Add(const MESSAGE& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
}

// This kind of hook is called before the window procedure, so the entry and its tick stand for the
// start of the message's handling, not its end.
LRESULT CALLBACK MessageLog::SentProc(int nCode, WPARAM wParam, LPARAM lParam) {
    const auto* lpcwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (nCode == HC_ACTION && lpActiveLog)
        lpActiveLog->Add(
            {lpcwp->hwnd, lpcwp->message, lpcwp->wParam, lpcwp->lParam, GetTickCount(), false});
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

LRESULT CALLBACK MessageLog::PostedProc(int nCode, WPARAM wParam, LPARAM lParam) {
    const auto* lpmsg = reinterpret_cast<const MSG*>(lParam);
    // Counting removals only keeps a message that is peeked at and then taken from being logged
    // twice.
    if (nCode == HC_ACTION && wParam == PM_REMOVE && lpActiveLog)
        lpActiveLog->Add(
            {lpmsg->hwnd, lpmsg->message, lpmsg->wParam, lpmsg->lParam, GetTickCount(), true});
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

std::vector<std::string> TabTexts(HWND hwndDlg) {
    HWND hwndTabs = GetDlgItem(hwndDlg, IDC_AB_TABS);
    std::vector<std::string> texts;
    const auto cTabs = static_cast<int>(SendMessageA(hwndTabs, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < cTabs; ++i) {
        char sz[256] = "";
        TCITEMA item = {};
        item.mask = TCIF_TEXT;
        item.pszText = sz;
        item.cchTextMax = sizeof sz;
        // The control writes into sz directly. That works from the driver's thread because the
        // dialog runs in this same process.
        SendMessageA(hwndTabs, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
        texts.push_back(sz);
    }
    return texts;
}

namespace {

// Painted: more than a few colours (frame, face, text and edges).
bool Painted(const testkit::Image& image) {
    // Stops at the fourth different colour, so a painted window rarely needs its whole image read.
    std::set<std::uint32_t> colours;
    for (std::uint32_t pixel : image.pixels)
        if (colours.insert(pixel).second && colours.size() >= 4) return true;
    return false;
}

} // namespace

std::string SaveScreenshot(HWND hwnd, const std::string& name) {
    RedrawWindow(hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const DWORD dwStart = GetTickCount();
    testkit::Image last = testkit::CaptureWindow(hwnd);
    for (;;) {
        Sleep(20);
        testkit::Image image = testkit::CaptureWindow(hwnd);
        // Each capture is compared with the one just before it. A blank window is steady too,
        // which is why it must also be painted.
        const bool fSteady = Painted(image) && image.pixels == last.pixels;
        // After kPatience the picture is saved as it is, so an unsteady window still leaves
        // something to look at.
        if (fSteady || GetTickCount() - dwStart > kPatience) break;
        last = std::move(image);
    }
    return testkit::SaveWindowPng(hwnd, name);
}

void WaitForFill(HWND hwndDlg) {
    EXPECT_TRUE(WaitOnDialog(hwndDlg, [hwndDlg] {
        // The check itself arrives as a posted marker, so what was posted to the dialog's thread
        // before it has been taken by then. Without a current tab the wait goes on.
        const TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        return lpTab && lpTab->ulFlags & kTabHasWindows &&
               !(lpTab->ulFlags & (kTabRefillNeeded | kTabResetNeeded)) &&
               !(DlgMainGetExtra(hwndDlg)->ulFlags & (kExtraRefillWaiting | kExtraValidate));
    }));
}

void ShowBook(HWND hwndDlg, const std::string& name) {
    const LONG nTab = TabIndex(hwndDlg, name);
    ASSERT_GE(nTab, 0) << name;
    // The inner assertion leaves only the lambda: when the tab cannot be activated the failure is
    // recorded and the wait below still runs.
    OnDialogThread(hwndDlg, [&] { ASSERT_TRUE(DlgTabsActivateTab(hwndDlg, nTab, 1)); });
    WaitForFill(hwndDlg);
}

HWND WaitForModal(const char* lpszCaption) {
    return testkit::WaitForWindow("#32770", lpszCaption, kPatience, GetCurrentProcessId());
}

void WaitGone(HWND hwndDlg, HWND hwndModal) {
    EXPECT_TRUE(WaitOnDialog(hwndDlg, [hwndModal] { return !IsWindow(hwndModal); }));
}

std::vector<std::string> BookRowNames(const ABACCESS* lpBook) {
    std::vector<std::string> names;
    const ULONG cRows = ABMapiQueryRowCount(lpBook);
    for (ULONG i = 0; i < cRows; ++i) {
        LPSRowSet lpRows = nullptr;
        // A row that cannot be read is skipped, so the list may be shorter than the row count.
        if (!ABMapiExtractRowsFromRowIndex(lpBook, static_cast<LONG>(i), 1, &lpRows)) continue;
        names.push_back(mapifixture::DisplayName(lpRows->aRow[0]));
        ABMapiFreeRows(lpRows);
    }
    return names;
}

// The comparison is exact, including case, and the first of several equal names wins.
LONG TabIndex(HWND hwndDlg, const std::string& name) {
    const std::vector<std::string> tabs = TabTexts(hwndDlg);
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i] == name) return static_cast<LONG>(i);
    return -1;
}

LONG CurrentTab(HWND hwndDlg) {
    LONG nTab = -1;
    OnDialogThread(hwndDlg, [&] { nTab = DlgMainGetExtra(hwndDlg)->nCurTab; });
    return nTab;
}

namespace {

// The string made from the provider id is freed here; the key is the caller's to close with
// PreCloseKey.
HKEY BookKey(const char* lpszName, const SBinary& providerId, LONG fCreate) {
    char* lpszHex = ABMapiConvertSBinaryToString(&providerId);
    HKEY hkey = PreOpenABKey(hkeyPreRoot, lpszName, lpszHex, fCreate);
    UTLMemFree(lpszHex);
    return hkey;
}

} // namespace

LONG BookShown(const char* lpszName, const SBinary& providerId) {
    HKEY hkey = BookKey(lpszName, providerId, 0);
    if (!hkey) return -1;
    // The value's name is itself a text of the language library, so the library must be started
    // before this is called.
    const LONG lShown = PreQueryYesNoValue(hkey, Message(18283).c_str());
    PreCloseKey(hkey);
    return lShown == PRE_YESNO_MISSING ? -1 : lShown;
}

void HideReferencedNames() {
    SetBookShown(Message(IDS_RFQ_BOOK_NAME).c_str(), kBXPABProviderId, 0);
}

void SetBookShown(const char* lpszName, const SBinary& providerId, LONG fShown) {
    HKEY hkey = BookKey(lpszName, providerId, 1);
    ASSERT_TRUE(hkey);
    PreSetYesNoValue(hkey, Message(18283).c_str(), fShown);
    PreCloseKey(hkey);
}

bool Visible(HWND hwndDlg, int id) {
    // Reads the control's own style bit, so a shown control counts as visible even while its
    // parent is hidden.
    return (GetWindowLongA(GetDlgItem(hwndDlg, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

std::string Text(HWND hwnd) {
    // Holds 255 characters and the ending zero; a longer text is cut.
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
    // Two points are the rectangle's two corners. With the client area starting at 100,80 on the
    // screen, a control at 130,110 comes out at 30,30.
    MapWindowPoints(nullptr, hwndDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

void Started::SetUp() {
    hinstAB = GetModuleHandleA(nullptr);
    // The preferences and the remembered position are cleared before the library starts, so an
    // earlier test's values do not reach this one.
    registry_.DeleteKey(HKEY_CURRENT_USER, mapifixture::Preferences::kRoot);
    DlgPosResetForTesting();
    ASSERT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, "EN"), 1);
    ASSERT_TRUE(boxes_.Now().empty()) << boxes_.Now().front().text;
}

// Repeats until the library is stopped, since a test may have initialised it more than once.
void Started::TearDown() {
    while (fABInitialized) ABDeinitialize();
}

} // namespace dialogtest
