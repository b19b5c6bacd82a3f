// Shared helpers of the dialog's tests: a started library over a MAPI store of its own, a
// request run on this thread while a driver thread works on its dialog, work done on the
// dialog's thread, the messages it sends and posts, and the texts of the language library as
// the message boxes show them.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mapifixture.h"
#include "teska8.h"
#include "wintestkit.h"

namespace dialogtest {

// A text of the language library as a box shows it: without its code prefix.
std::string Message(UINT idText);
// A text with its placeholders ^0, ^1 ... replaced in order.
std::string Message(UINT idText, const std::vector<std::string>& params);

// A request as a caller fills it, for the flags given.
ABDLGREQUEST Request(ULONG ulFlags);

// Runs the request on this thread; the driver gets the dialog once it is shown, on a thread of
// its own, and the dialog is closed afterwards when the driver left it open. Answers what
// ABInvokeAddressBook answered; the driver is not called when no dialog appeared.
LONG RunDialog(ABDLGREQUEST* lpRequest, const std::function<void(HWND hwndDlg)>& driver);

// A control's window as the driver sees it.
bool Visible(HWND hwndDlg, int id);
std::string Text(HWND hwnd);
std::string ItemText(HWND hwndDlg, int id);
RECT ClientRectIn(HWND hwndDlg, int id);

// How long a test waits for something that must happen: a loaded machine can be slow, and a
// wait ends as soon as its condition holds.
inline constexpr DWORD kPatience = 30000;

// Runs the work on the dialog's thread where it takes its next message (its loop, or the loop
// of a modal box or menu it shows) and waits for it; directly when called on that thread. Not
// run when the dialog ends first.
void OnDialogThread(HWND hwndDlg, const std::function<void()>& work);

// Waits, pumping nothing, until the condition holds on the dialog's thread; false at the timeout.
bool WaitOnDialog(HWND hwndDlg, const std::function<bool()>& condition,
                  DWORD timeoutMs = kPatience);

// Waits until the dialog's thread has taken from its queue everything posted to it before the
// call (table notifications, posted commands); false when the dialog ended first.
bool FlushPosted(HWND hwndDlg);

// Keeps a screenshot of a dialog for a person to look at, once its controls are painted (the
// capture holds text and stays the same twice running); the file's path.
std::string SaveScreenshot(HWND hwnd, const std::string& name);

// Waits until the current tab has its windows and its refills are done: what was posted to the
// dialog before (table notifications) was taken, no tab is marked, no refill timer runs and the
// controls were validated since (OK follows the selection the refill made).
void WaitForFill(HWND hwndDlg);
// Makes the tab of that name current and waits for its first refill.
void ShowBook(HWND hwndDlg, const std::string& name);
// A modal dialog of this process with that caption once it is there, else null.
HWND WaitForModal(const char* lpszCaption);
// Waits until the modal dialog over the main dialog is gone.
void WaitGone(HWND hwndDlg, HWND hwndModal);

// The display names of a book's rows in the table's order (on the dialog's thread).
std::vector<std::string> BookRowNames(const ABACCESS* lpBook);

// The tabs' texts in order.
std::vector<std::string> TabTexts(HWND hwndDlg);
// The index of the tab of that name, -1 without one.
LONG TabIndex(HWND hwndDlg, const std::string& name);
// The index of the current tab, -1 without one.
LONG CurrentTab(HWND hwndDlg);
// The shown preference of a book's settings key: 1 or 0, -1 when the key or value is missing.
LONG BookShown(const char* lpszName, const SBinary& providerId);
// The referenced-names book as a fixture line: with it hidden, a test's tabs are those of its
// own books (without it the dialog makes the book at start-up).
inline constexpr char kReferencedNamesBook[] = "book rfq personal \"Referenced Names\" kind=7\n";
void HideReferencedNames();
// Writes a book's shown preference, making its key.
void SetBookShown(const char* lpszName, const SBinary& providerId, LONG fShown);

// One message the dialog's thread sent (to a window procedure) or took from its queue.
struct MESSAGE {
    HWND hwnd;
    UINT uMsg;
    WPARAM wParam;
    LPARAM lParam;
    DWORD dwTick;
    bool fPosted;
};

// Records the messages of the dialog's thread from construction to destruction.
class MessageLog {
public:
    explicit MessageLog(HWND hwndDlg);
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // The messages of that number to that window (any window when null), in order.
    std::vector<MESSAGE> Of(HWND hwnd, UINT uMsg) const;
    void Clear();

private:
    static LRESULT CALLBACK SentProc(int nCode, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PostedProc(int nCode, WPARAM wParam, LPARAM lParam);
    void Add(const MESSAGE& message);

    HHOOK hhookSent_ = nullptr;
    HHOOK hhookPosted_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<MESSAGE> messages_;
};

// The library started as a caller starts it, with preferences, MAPI over the fixture's store
// and the English language library; stopped again at the end. Boxes are answered by the watcher.
class Started : public testing::Test {
protected:
    explicit Started(const char* lpszFixture = mapifixture::kBooks) : store_(lpszFixture) {}
    void SetUp() override;
    void TearDown() override;

    mapifixture::Store store_;
    testkit::RegistryFixture registry_;
    mapifixture::Boxes boxes_;
};

} // namespace dialogtest
