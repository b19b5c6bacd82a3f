// The request and the dialog's life: flag repairs, refused requests, the buttons a request
// asks for, the splash, the parent, the loop's end on WM_QUIT, results, the debug menu and a
// second start of the launcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ABENTRY.h"
#include "ABSTATE.h"
#include "coretest.h"
#include "DBGTRACE.h"
#include "dialogtest.h"
#include "DLGMAIN.h"

namespace {

using dialogtest::ItemText;
using dialogtest::Message;
using dialogtest::Request;
using dialogtest::RunDialog;
using dialogtest::Visible;

// Keeps the order in which the boxes appeared. Compared with the result of Messages, it checks
// number, order and wording of the boxes at once.
std::vector<std::string> Texts(const std::vector<testkit::MessageBoxRecord>& boxes) {
    std::vector<std::string> texts;
    for (const auto& box : boxes) texts.push_back(box.text);
    return texts;
}

// Builds the expected side of that comparison; an empty list of ids stands for no box at all.
std::vector<std::string> Messages(const std::vector<UINT>& ids) {
    std::vector<std::string> texts;
    for (UINT id : ids) texts.push_back(Message(id));
    return texts;
}

// ---- Flag repairs ---------------------------------------------------------------------------

struct FlagCase {
    // Flags as the caller passes them. For example 0x3 loses both its bits and gains 0x2000, the
    // OK button, with two warnings, 18185 and then 18186.
    ULONG ulIn;
    // Flags after the repair, also checked when the request is refused: 0xC01 comes back as 0x2C01
    // with its warning although the call returns 0.
    ULONG ulOut;
    bool fAccepted;
    // In the order of appearance. Several bits can share one warning: 0x40000 and 0x80000000 are
    // both cleared under 18179.
    std::vector<UINT> warnings;
};

// The order of the repairs shows in two cases: 0x2002 loses bit 0x2, but 0x2042 keeps it, because
// bit 0x40 brings in 0x4 and the result is 0x2046.
class FlagRepair : public dialogtest::Started, public testing::WithParamInterface<FlagCase> {};

TEST_P(FlagRepair, RepairsInPlaceWithOneWarningEach) {
    const FlagCase& c = GetParam();
    // The function changes its argument, so it works on a copy and the case stays intact.
    ULONG ulFlags = c.ulIn;
    EXPECT_EQ(DlgMainValidateDlgFlags(&ulFlags), c.fAccepted ? 1 : 0);
    EXPECT_EQ(ulFlags, c.ulOut);
    EXPECT_EQ(Texts(boxes_.Wait(c.warnings.size(), dialogtest::kPatience)), Messages(c.warnings));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlagRepair,
    testing::Values(FlagCase{0x0, 0x2000, true, {18185}},
                    FlagCase{0x3, 0x2000, true, {18185, 18186}},
                    FlagCase{0x2002, 0x2000, true, {18181}},
                    FlagCase{0x2040, 0x2044, true, {18182}},
                    FlagCase{0x2042, 0x2046, true, {18182}},
                    FlagCase{0x2000 | 0x40000 | 0x80000000, 0x2000, true, {18179}},
                    FlagCase{0x22800, 0x2800, true, {18189}}, FlagCase{0x22804, 0x22804, true, {}},
                    FlagCase{0x110F5, 0x110F5, true, {}},
                    // Both replies: refused without a box, the flags stored repaired.
                    FlagCase{0x2C00, 0x2C00, false, {}}, FlagCase{0xC01, 0x2C01, false, {18185}}));

// ---- Refused requests ----------------------------------------------------------------------

void WINAPI IgnoreReply(void*, ABDLGFULL*) {}

class Requests : public dialogtest::Started {};

TEST_F(Requests, ANullRequestIsRefusedWithItsMessage) {
    // With no request there is no lResult to hand back, so -1 is the fixed answer.
    EXPECT_EQ(ABInvokeAddressBook(nullptr), -1);
    EXPECT_EQ(Texts(boxes_.Wait(1, dialogtest::kPatience)), Messages({18177}));
}

TEST_F(Requests, IncompleteHandOffRecordsAreRefusedAndTheResultIsLeftAlone) {
    // A record needs both a text and a function. Dial is tried without each in turn, Mail without
    // the function, and the two kinds have different messages.
    struct Case {
        bool fMail;
        ABDLGCALLBACK record;
        UINT idMessage;
    };
    char szText[] = "Call";
    for (const Case& c : {Case{false, {0, nullptr, IgnoreReply, nullptr}, 18183},
                          Case{false, {0, szText, nullptr, nullptr}, 18183},
                          Case{true, {0, szText, nullptr, nullptr}, 18184}}) {
        // Cancel alone is a valid choice of buttons, so no flag warning mixes with the message
        // under test.
        ABDLGREQUEST request = Request(ABDLG_CANCEL);
        // The request takes a pointer to a record that may be changed, while the case is const, so
        // each round points at its own copy.
        ABDLGCALLBACK record = c.record;
        (c.fMail ? request.lpMail : request.lpDial) = &record;
        // An arbitrary mark that the dialog never yields itself. A refused call returns the
        // request's own lResult, so both checks must find 77 again.
        request.lResult = 77;
        EXPECT_EQ(ABInvokeAddressBook(&request), 77);
        EXPECT_EQ(request.lResult, 77);
        // The whole list is compared with one message, so a second box in the same round would
        // fail too.
        EXPECT_EQ(Texts(boxes_.Wait(1, dialogtest::kPatience)), Messages({c.idMessage}));
    }
    // The refusal must come before any window is created, not after one was opened and closed.
    EXPECT_EQ(FindWindowA(kMainDialogClass, nullptr), nullptr);
}

TEST_F(Requests, BothRepliesAreRefusedSilently) {
    // 0x2C00 already contains the OK bit, so no missing-button warning can appear and silence is
    // really the refusal's.
    ABDLGREQUEST request = Request(0x2C00);
    request.lResult = 5;
    EXPECT_EQ(ABInvokeAddressBook(&request), 5);
    // No wait is needed: a message box is modal, so it would have appeared before the call
    // returned.
    EXPECT_TRUE(boxes_.Now().empty());
}

TEST_F(Requests, ADefaultTargetOutsideOneToThreeBecomesTheMainRecipient) {
    // The nearest values on either side of the allowed range 1 to 3. Unlike the refusals above,
    // this request is repaired in place and the dialog still runs.
    for (LONG lTarget : {0L, 4L}) {
        ABDLGREQUEST request = Request(ABDLG_CANCEL);
        request.lDefaultTarget = lTarget;
        EXPECT_EQ(RunDialog(&request, [](HWND) {}), IDCANCEL);
        EXPECT_EQ(request.lDefaultTarget, AB_TARGET_TO);
        EXPECT_EQ(Texts(boxes_.Wait(1, dialogtest::kPatience)), Messages({18180}));
    }
}

TEST(RequestBeforeStart, IsRefusedAndLeavesTheResult) {
    // This test has no fixture and so no boxes_; it brings its own watcher, in place before the
    // calls.
    testkit::MessageBoxWatcher watcher;
    // The premise of the test: it holds only if whatever ran earlier in the process has shut the
    // address book down again.
    ASSERT_FALSE(fABInitialized);
    ABDLGREQUEST request = Request(ABDLG_CANCEL);
    request.lResult = 9;
    EXPECT_EQ(ABInvokeAddressBook(&request), 9);
    EXPECT_EQ(ABInvokeAddressBook(nullptr), -1);
}

// ---- The dialog a request asks for -------------------------------------------------------------

TEST_F(Requests, TheLaunchersRequestShowsTheListLayoutWithCloseAndDial) {
    // 0x110F5 lacks 0x2000, so there is no OK button. It passes the flag check unchanged, hence no
    // box is expected.
    ABDLGREQUEST request = Request(0x110F5);
    EXPECT_EQ(RunDialog(&request,
                        [](HWND hwndDlg) {
                            EXPECT_FALSE(Visible(hwndDlg, IDOK));
                            EXPECT_TRUE(Visible(hwndDlg, IDCANCEL));
                            // Marked dirty from the start: Cancel reads "Close".
                            EXPECT_EQ(ItemText(hwndDlg, IDCANCEL), Message(16932));
                            EXPECT_TRUE(Visible(hwndDlg, IDC_DIAL_PBUTTON));
                            EXPECT_FALSE(Visible(hwndDlg, IDC_MAIL_PBUTTON));
                            EXPECT_TRUE(Visible(hwndDlg, IDC_ADDRESS_LIST_PBUTTON));
                            EXPECT_FALSE(Visible(hwndDlg, IDC_CLOSE_LIST_PBUTTON));
                            EXPECT_FALSE(Visible(hwndDlg, IDC_GROUP_LBOX));
                            const ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
                            // The layout has the address list and its buttons, but the list itself
                            // starts closed; that is why the button to open it is visible and the
                            // one to close it is not.
                            EXPECT_FALSE(lpExtra->ulFlags & kExtraAddressListShown);
                            EXPECT_TRUE(lpExtra->ulFlags & kExtraHasListButtons);
                            // DM_GETDEFID returns the id in the low word and a marker in the high
                            // word, so only the low word is compared. With OK hidden, Enter falls
                            // to Cancel.
                            EXPECT_EQ(LOWORD(SendMessageA(hwndDlg, DM_GETDEFID, 0, 0)), IDCANCEL);
                        }),
              IDCANCEL);
}

TEST_F(Requests, NoFlagsGiveAnOkButtonAloneWithDialAndNoListButtons) {
    ABDLGREQUEST request = Request(0);
    EXPECT_EQ(RunDialog(&request,
                        [](HWND hwndDlg) {
                            EXPECT_TRUE(Visible(hwndDlg, IDOK));
                            EXPECT_FALSE(Visible(hwndDlg, IDCANCEL));
                            EXPECT_TRUE(Visible(hwndDlg, IDC_DIAL_PBUTTON));
                            EXPECT_FALSE(Visible(hwndDlg, IDC_MAIL_PBUTTON));
                            EXPECT_FALSE(Visible(hwndDlg, IDC_ADDRESS_LIST_PBUTTON));
                            EXPECT_FALSE(Visible(hwndDlg, IDC_CLOSE_LIST_PBUTTON));
                            EXPECT_EQ(LOWORD(SendMessageA(hwndDlg, DM_GETDEFID, 0, 0)), IDOK);
                            // Ends the dialog through its only button; the button's handle in
                            // lParam makes it look like a real click.
                            PostMessageA(hwndDlg, WM_COMMAND, IDOK,
                                         reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDOK)));
                        }),
              IDOK);
    // The repair is written back into the caller's request: 0 has become ABDLG_OK.
    EXPECT_EQ(request.ulFlags, ABDLG_OK);
    EXPECT_EQ(Texts(boxes_.Wait(1, dialogtest::kPatience)), Messages({18185}));
}

TEST_F(Requests, HandOffRecordsLabelTheirButtonsAndTheTextsAreTheCallers) {
    char szDial[] = "Ring", szMail[] = "Post", szCaption[] = "Pick", szOk[] = "Take";
    ABDLGCALLBACK dial = {0, szDial, IgnoreReply, nullptr};
    ABDLGCALLBACK mail = {0, szMail, IgnoreReply, nullptr};
    // ABDLG_NO_DIAL contradicts the Dial record set below. The record wins: the flag is cleared in
    // the request and warning 18187 tells the caller.
    ABDLGREQUEST request = Request(ABDLG_OK | ABDLG_CANCEL | ABDLG_NO_DIAL);
    request.lpDial = &dial;
    request.lpMail = &mail;
    request.lpszCaption = szCaption;
    request.lpszOKText = szOk;
    EXPECT_EQ(RunDialog(&request,
                        [](HWND hwndDlg) {
                            // The four texts differ from one another, so a text placed on the
                            // wrong control would be noticed.
                            EXPECT_EQ(dialogtest::Text(hwndDlg), "Pick");
                            EXPECT_EQ(ItemText(hwndDlg, IDOK), "Take");
                            EXPECT_EQ(ItemText(hwndDlg, IDC_DIAL_PBUTTON), "Ring");
                            EXPECT_EQ(ItemText(hwndDlg, IDC_MAIL_PBUTTON), "Post");
                            EXPECT_TRUE(Visible(hwndDlg, IDC_DIAL_PBUTTON));
                            EXPECT_TRUE(Visible(hwndDlg, IDC_MAIL_PBUTTON));
                        }),
              IDCANCEL);
    EXPECT_FALSE(request.ulFlags & ABDLG_NO_DIAL);
    EXPECT_EQ(Texts(boxes_.Wait(1, dialogtest::kPatience)), Messages({18187}));
}

// ---- Ways the dialog ends --------------------------------------------------------------------

struct EndCase {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits or
    // underscores.
    const char* lpszName;
    ULONG ulFlags;
    UINT uMsg;
    // A command id for WM_COMMAND, a key for WM_KEYDOWN and a system command for WM_SYSCOMMAND.
    WPARAM wParam;
    bool fFromButton; // a command from the button rather than from the menu
    // Escape and the system menu's close give IDCANCEL even when the request has only an OK
    // button, while the menu's Close gives IDOK there.
    LONG lResult;
};

class Ends : public dialogtest::Started, public testing::WithParamInterface<EndCase> {};

TEST_P(Ends, WithTheResultOfItsWay) {
    const EndCase& c = GetParam();
    ABDLGREQUEST request = Request(c.ulFlags);
    EXPECT_EQ(RunDialog(&request,
                        [&c](HWND hwndDlg) {
                            // A book with entries, its first row chosen: OK follows the
                            // selection, and Enter chooses through an enabled OK only.
                            dialogtest::ShowBook(hwndDlg, "System Addresses");
                            // WM_COMMAND from a control carries its handle in lParam; a zero there
                            // marks a menu item or an accelerator.
                            const LPARAM lParam = c.fFromButton
                                                      ? reinterpret_cast<LPARAM>(
                                                            GetDlgItem(hwndDlg, LOWORD(c.wParam)))
                                                      : 0;
                            // Posting sends the message through the dialog's message loop. A sent
                            // key would go straight to the window procedure and skip whatever the
                            // loop does with keys.
                            PostMessageA(hwndDlg, c.uMsg, c.wParam, lParam);
                        }),
              c.lResult);
    EXPECT_EQ(request.lResult, c.lResult);
    // None of these requests sets a reply flag, so no reply may be left for the caller to free.
    EXPECT_EQ(request.lpReply, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Ends,
    testing::Values(
        EndCase{"OkButton", ABDLG_OK | ABDLG_CANCEL, WM_COMMAND, IDOK, true, IDOK},
        EndCase{"CancelButton", ABDLG_OK | ABDLG_CANCEL, WM_COMMAND, IDCANCEL, true, IDCANCEL},
        EndCase{"EnterWithOk", ABDLG_OK | ABDLG_CANCEL, WM_KEYDOWN, VK_RETURN, false, IDOK},
        EndCase{"EnterWithoutOk", ABDLG_CANCEL, WM_KEYDOWN, VK_RETURN, false, IDCANCEL},
        EndCase{"Escape", ABDLG_OK, WM_KEYDOWN, VK_ESCAPE, false, IDCANCEL},
        EndCase{"SystemClose", ABDLG_OK, WM_SYSCOMMAND, SC_CLOSE, false, IDCANCEL},
        // The File menu's Close: OK with an OK button, else Cancel.
        EndCase{"CloseItemWithOk", ABDLG_OK, WM_COMMAND, IDOK, false, IDOK},
        EndCase{"CloseItemWithoutOk", ABDLG_CANCEL, WM_COMMAND, IDOK, false, IDCANCEL}),
    [](const auto& info) { return std::string(info.param.lpszName); });

TEST_F(Requests, AQuitMessageEndsTheLoopAndStaysInTheQueue) {
    ABDLGREQUEST request = Request(ABDLG_CANCEL);
    // Taken here because the dialog runs on the test's own thread, while the function given to
    // RunDialog runs on another one.
    const DWORD dwThread = GetCurrentThreadId();
    EXPECT_EQ(
        RunDialog(&request, [dwThread](HWND) { PostThreadMessageA(dwThread, WM_QUIT, 42, 0); }),
        -1);
    EXPECT_EQ(FindWindowA(kMainDialogClass, nullptr), nullptr);
    MSG msg;
    // Proves that the quit message, with its exit code 42, is still there for the caller's own
    // loop. Removing it also keeps it from ending the next test's dialog.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 42u);
}

// ---- The caller's windows -------------------------------------------------------------------

LRESULT CALLBACK SplashProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Static because it is set by WM_CREATE and used by the later call for WM_DESTROY; only one
    // splash window may exist at a time.
    static bool* lpfDialogShown = nullptr;
    if (uMsg == WM_CREATE)
        lpfDialogShown =
            static_cast<bool*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    if (uMsg == WM_DESTROY && lpfDialogShown) {
        // Takes the picture at the moment the splash goes: no dialog window yet, or a hidden one,
        // both give false.
        const HWND hwndDlg = FindWindowA(kMainDialogClass, nullptr);
        *lpfDialogShown = hwndDlg && IsWindowVisible(hwndDlg);
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

TEST_F(Requests, TheSplashIsGoneBeforeTheDialogShows) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = SplashProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "DialogTestSplash";
    RegisterClassA(&wc);
    // Starts as true, so the later check passes only if WM_DESTROY really ran and found no visible
    // dialog.
    bool fDialogShown = true;
    ABDLGREQUEST request = Request(ABDLG_CANCEL);
    request.hwndSplash = CreateWindowExA(0, "DialogTestSplash", "splash", WS_POPUP | WS_VISIBLE, 0,
                                         0, 50, 50, nullptr, nullptr, wc.hInstance, &fDialogShown);
    ASSERT_NE(request.hwndSplash, nullptr);
    // Kept apart because the request's field is set to null when the dialog takes the splash down.
    const HWND hwndSplash = request.hwndSplash;
    EXPECT_EQ(RunDialog(&request, [hwndSplash](HWND) { EXPECT_FALSE(IsWindow(hwndSplash)); }),
              IDCANCEL);
    EXPECT_FALSE(fDialogShown);
    EXPECT_EQ(request.hwndSplash, nullptr);
    // Possible only once the window is gone; it frees the class name for another run of the test
    // in this process.
    UnregisterClassA("DialogTestSplash", wc.hInstance);
}

TEST_F(Requests, TheParentIsDisabledWhileTheDialogRunsUnlessItWasAlready) {
    // The second round starts with a disabled parent, which must stay disabled afterwards: the
    // dialog restores the earlier state and does not simply enable it.
    for (const bool fDisabledBefore : {false, true}) {
        HWND hwndParent = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPED | WS_VISIBLE, 0, 0,
                                          100, 100, nullptr, nullptr, nullptr, nullptr);
        EnableWindow(hwndParent, !fDisabledBefore);
        ABDLGREQUEST request = Request(ABDLG_CANCEL);
        request.hwndParent = hwndParent;
        EXPECT_EQ(RunDialog(&request,
                            [hwndParent](HWND hwndDlg) {
                                EXPECT_FALSE(IsWindowEnabled(hwndParent));
                                EXPECT_EQ(GetWindow(hwndDlg, GW_OWNER), hwndParent);
                                // A dialog with a parent cannot be minimised on its own.
                                EXPECT_FALSE(GetWindowLongA(hwndDlg, GWL_STYLE) & WS_MINIMIZEBOX);
                            }),
                  IDCANCEL);
        // Checked after RunDialog has returned, since the parent is disabled in both rounds while
        // the dialog runs.
        EXPECT_EQ(IsWindowEnabled(hwndParent) != 0, !fDisabledBefore);
        DestroyWindow(hwndParent);
    }
}

// ---- Menus ----------------------------------------------------------------------------------

bool HasDebugMenu(HWND hwndDlg) {
    HMENU hSub;
    int nPos, nTop;
    // The positions are required outputs of the search and are dropped here; only whether item
    // 4134 exists in the menu counts.
    return DlgMainFindMenuItem(GetMenu(hwndDlg), 4134, &hSub, &nPos, &nTop) != 0;
}

TEST_F(Requests, TheDebugMenuIsThereOnlyWithTheTraceSwitchedOn) {
    for (const bool fDebug : {false, true}) {
        testkit::IniFixture ini;
        ini.Set("teska8 Debug", "debug", fDebug ? "on" : "off");
        ini.Set("teska8 Debug", "debug-file", "aux");
        // The settings have to be read after the ini values are set and before the dialog builds
        // its menu, or the dialog would follow the previous round.
        DbgReadSettings();
        ABDLGREQUEST request = Request(ABDLG_CANCEL);
        // Starts as the opposite of what is wanted, so a dialog that never ran fails the test.
        bool fHasDebug = !fDebug;
        RunDialog(&request, [&](HWND hwndDlg) { fHasDebug = HasDebugMenu(hwndDlg); });
        EXPECT_EQ(fHasDebug, fDebug);
    }
    // The ini fixture of the last round has ended with its scope, so reading again takes its debug
    // setting out of the running process.
    DbgReadSettings();
}

TEST_F(Requests, TheSingleListReplacesTheAddressMenuUnderItsCaption) {
    ABDLGREQUEST request = Request(ABDLG_CANCEL | ABDLG_NO_TARGET_TYPES);
    RunDialog(&request, [](HWND hwndDlg) {
        HMENU hSub;
        int nPos, nTop;
        EXPECT_FALSE(DlgMainFindMenuItem(GetMenu(hwndDlg), 4128, &hSub, &nPos, &nTop));
        // The search also yields the position of the top-level menu that holds the item, which the
        // next call needs to read the caption.
        ASSERT_TRUE(DlgMainFindMenuItem(GetMenu(hwndDlg), 4129, &hSub, &nPos, &nTop));
        char sz[64] = "";
        GetMenuStringA(GetMenu(hwndDlg), nTop, sz, sizeof sz, MF_BYPOSITION);
        EXPECT_STREQ(sz, "&Address");
    });
}

TEST_F(Requests, TheSystemMenusCloseItemCarriesTheDialogsKeyHint) {
    ABDLGREQUEST request = Request(ABDLG_CANCEL);
    RunDialog(&request, [](HWND hwndDlg) {
        char sz[128] = "";
        GetMenuStringA(GetSystemMenu(hwndDlg, FALSE), SC_CLOSE, sz, sizeof sz, MF_BYCOMMAND);
        const std::string text = sz;
        // Without this stop a missing tab would go unnoticed by the next line: npos + 1 is 0, so
        // the whole text would be compared.
        ASSERT_NE(text.find('\t'), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.find('\t') + 1), Message(18453));
    });
}

// ---- A second start ---------------------------------------------------------------------------

TEST_F(Requests, ASecondLauncherBringsTheRunningDialogForward) {
    ABDLGREQUEST request = Request(ABDLG_CANCEL);
    RunDialog(&request, [](HWND hwndDlg) {
        // The path is quoted because the directory may contain spaces.
        testkit::Process launcher("\"" + testkit::ExecutableDir() + "ablaunch.exe\"");
        ASSERT_TRUE(launcher.Started());
        const DWORD dwExit = launcher.Wait(20000);
        // STILL_ACTIVE is itself not zero, so without this check a launcher that hangs would pass
        // the next one.
        EXPECT_NE(dwExit, STILL_ACTIVE);
        EXPECT_NE(dwExit, 0u) << "it brought the dialog forward";
        EXPECT_EQ(FindWindowA(kMainDialogClass, nullptr), hwndDlg);
    });
}

} // namespace

namespace {

// ---- The interface version question: once per process, so each case is a child of its own ----

std::string LanguageText(UINT idText) {
    // Loaded as data only, which is enough for reading strings and runs none of the library's
    // code.
    HMODULE hmod = LoadLibraryExA((testkit::ExecutableDir() + "TESKA8EN.DLL").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
    char sz[1024] = "";
    LoadStringA(hmod, idText, sz, sizeof sz);
    FreeLibrary(hmod);
    std::string text = sz;
    // Cuts a prefix of three characters between colons: ":abc:Text" becomes "Text". A string of
    // five characters or fewer is left as it is.
    if (text.size() > 5 && text[0] == ':' && text[4] == ':') text.erase(0, 5);
    return text;
}

std::vector<std::string> RunVersionChild(const char* lpszCase, int nAnswer) {
    // Lives until the child has ended, because the child works on the store at this path.
    mapifixture::Store store;
    char szExe[MAX_PATH];
    GetModuleFileNameA(nullptr, szExe, sizeof szExe);
    // A child copies the environment when it starts, so the variable is set before and cleared
    // right after without affecting it.
    SetEnvironmentVariableA("MAPISTUB_ROOT", store.Path().c_str());
    testkit::Process child(std::string("\"") + szExe + "\" --gtest_filter=VersionChild.DISABLED_" +
                           lpszCase + " --gtest_also_run_disabled_tests");
    SetEnvironmentVariableA("MAPISTUB_ROOT", nullptr);
    EXPECT_TRUE(child.Started());
    // The watcher needs the child's process id, so it can only be set up once the child is
    // running.
    testkit::MessageBoxWatcher watcher(child.Id());
    watcher.Answer(nAnswer);
    // The boxes are read after the child's end, when no more can come. The special exit code tells
    // a passed case from a child that ended in some other way.
    EXPECT_EQ(child.Wait(60000), static_cast<DWORD>(coretest::kChildPassed));
    return Texts(watcher.Boxes());
}

TEST(VersionQuestion, NoRefusesThisAndEveryLaterCheckOfTheProcess) {
    std::string question = LanguageText(18178);
    // The message has two placeholders for versions, shown with six hex digits: the 0x10000 that
    // the child passes appears as 0x010000.
    question.replace(question.find("^0"), 2, "0x01000e");
    question.replace(question.find("^1"), 2, "0x010000");
    // One question in the list, although the child has its version checked three times: the first
    // No holds for the rest of the process.
    EXPECT_EQ(RunVersionChild("AnswerNo", IDNO), (std::vector<std::string>{question}));
}

TEST(VersionQuestion, YesAcceptsWithANoticeAndIsNotAskedAgain) {
    const auto texts = RunVersionChild("AnswerYes", IDYES);
    // Two boxes, the question and the notice. The child's second check adds none, and the stop
    // here protects the index below.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], LanguageText(18190));
}

TEST(VersionChild, DISABLED_AnswerNo) {
    // Set before ABInitialize, since no launcher or library start does it in this child.
    hinstAB = GetModuleHandleA(nullptr);
    EXPECT_EQ(ABInitialize(nullptr, 0x10000, "EN"), 0);
    // Refused although this is the interface's own version, because the earlier No is remembered.
    EXPECT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, "EN"), 0);
    EXPECT_EQ(DlgMainIsABAPIVsnValid(AB_INTERFACE_VERSION), 0);
    coretest::EndChild();
}

TEST(VersionChild, DISABLED_AnswerYes) {
    hinstAB = GetModuleHandleA(nullptr);
    EXPECT_EQ(ABInitialize(nullptr, 0x10000, "EN"), 1);
    // A version that differs again is accepted without a box, so it is the Yes that is remembered
    // and not the number.
    EXPECT_EQ(DlgMainIsABAPIVsnValid(0x12345), 1);
    // Needed only here: in the other case the start was refused, so there is nothing to undo.
    ABDeinitialize();
    coretest::EndChild();
}

} // namespace
