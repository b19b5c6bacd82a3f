// Help, the about box and the saved position: where the help file is found, the contexts of
// the help calls, the about box's version, and the dialog's place kept in the preferences.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ABSTATE.h"
#include "CMDPARSE.h"
#include "coretest.h"
#include "dialogtest.h"
#include "DLGHELP.h"
#include "DLGMAIN.h"
#include "DLGPOS.h"
#include "ERRMAN.h"
#include "PREMAIN.h"

namespace {

using dialogtest::Message;
using dialogtest::Request;
using dialogtest::RunDialog;

// A help call as it was made, with an empty file name standing for null as well.
struct HelpCall {
    std::string file;
    UINT uCommand;
    ULONG_PTR dwData;
};
// Kept at file level because the replaced function has no parameter for a test's own data; SetUp
// empties it.
std::vector<HelpCall> helpCalls;

// Takes the place of the system's help call: it records the arguments and reports success, so no
// help window opens.
BOOL WINAPI RecordHelp(HWND, const char* lpszFile, UINT uCommand, ULONG_PTR dwData) {
    helpCalls.push_back({lpszFile ? lpszFile : "", uCommand, dwData});
    return TRUE;
}

// Writes a single zero byte. The tests need the file to exist, not to hold real help.
void Touch(const std::string& path) {
    std::ofstream(path).put('\0');
}

// The library's own module and its language library in a folder of their own, the current
// folder elsewhere, the error manager started: the places help is looked for.
class HelpFile : public testing::Test {
protected:
    void SetUp() override {
        hinstOwnBefore_ = hinstAB;
        // Must come before the language library is loaded, because the loader is given this
        // module.
        hinstAB = own_.Own();
        hinstLanguage = LoadLanguageResourceDLL(hinstAB, "EN");
        ASSERT_NE(hinstLanguage, nullptr);
        ASSERT_EQ(ErrInitializeErrorManager(), 1);
        GetCurrentDirectoryA(sizeof szCurrent_, szCurrent_);
        // The old folder was stored just above for TearDown. The new one is a temporary folder, so
        // a help file is found there only when a test puts it there.
        SetCurrentDirectoryA(current_.Path().c_str());
        lpfnDlgHelpWinHelp = RecordHelp;
        helpCalls.clear();
    }
    void TearDown() override {
        // Comes first because ending help can make a HELP_QUIT call, which should still reach
        // RecordHelp.
        DlgHelpDeinitialize();
        lpfnDlgHelpWinHelp = nullptr;
        // Windows does not remove a folder that is some process's current one, so this is restored
        // before the temporary folder's object is destroyed.
        SetCurrentDirectoryA(szCurrent_);
        ErrDeinitializeErrorManager();
        FreeLibrary(hinstLanguage);
        hinstLanguage = nullptr;
        hinstAB = hinstOwnBefore_;
    }

    HINSTANCE hinstOwnBefore_ = nullptr;
    coretest::OwnFolder own_{{"TESKA8EN.DLL"}};
    testkit::TempDir current_;
    char szCurrent_[MAX_PATH] = "";
    mapifixture::Boxes boxes_;
};

TEST_F(HelpFile, IsFoundBesideTheLanguageLibrary) {
    Touch(own_.Path() + "\\TESKA8EN.HLP");
    EXPECT_EQ(DlgHelpInitialize(), 1);
    EXPECT_EQ(DlgHelpAvailable(), 1);
    EXPECT_EQ(std::string(DlgHelpFile()), own_.Path() + "\\TESKA8EN.HLP");
    EXPECT_TRUE(boxes_.Now().empty());
}

TEST_F(HelpFile, IsFoundByItsBareNameInTheCurrentFolder) {
    Touch(current_.File("TESKA8EN.HLP"));
    EXPECT_EQ(DlgHelpInitialize(), 1);
    // The answer is the bare name without a folder, unlike the full path in the test above, so it
    // holds only while the current folder stays the same.
    EXPECT_EQ(std::string(DlgHelpFile()), "TESKA8EN.HLP");
}

TEST_F(HelpFile, MissingEverywhereIsAWarningAndHelpStaysAway) {
    EXPECT_EQ(DlgHelpInitialize(), 0);
    EXPECT_EQ(DlgHelpAvailable(), 0);
    // The one warning names the file that was looked for. The two help calls after it must record
    // nothing, as there is no file to open.
    const auto boxes = boxes_.Wait(1, dialogtest::kPatience);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Message(17430, {"TESKA8EN.HLP"}));
    DlgHelpOnAddressBook();
    DlgHelpHelpOnHelp();
    EXPECT_TRUE(helpCalls.empty());
}

TEST_F(HelpFile, APreferenceNamesAFileElsewhere) {
    testkit::RegistryFixture registry;
    // The name differs from the usual TESKA8EN.HLP, so the file can be found through the
    // preference alone.
    const std::string file = current_.File("Elsewhere.hlp");
    Touch(file);
    registry.SetString(HKEY_LOCAL_MACHINE, "Software\\Tavrin\\Address Book\\8\\Help\\EN",
                       "Help File", file);
    EXPECT_EQ(DlgHelpInitialize(), 1);
    EXPECT_EQ(std::string(DlgHelpFile()), file);
}

TEST_F(HelpFile, TheLibrarysOwnFolderIsLookedInByItsModulesPath) {
    char szPath[MAX_PATH];
    Touch(own_.Path() + "\\Own.hlp");
    EXPECT_EQ(FileWithDLLInstance(hinstAB, "Own.hlp", szPath, sizeof szPath), 1);
    EXPECT_EQ(std::string(szPath), own_.Path() + "\\Own.hlp");
    // szPath still holds the path found above, so the empty string checked next shows that a miss
    // clears the buffer.
    EXPECT_EQ(FileWithDLLInstance(hinstAB, "None.hlp", szPath, sizeof szPath), 0);
    EXPECT_EQ(szPath[0], '\0');
}

TEST_F(HelpFile, EveryCallNamesItsContextAndGoesThroughTheHelpWindow) {
    Touch(own_.Path() + "\\TESKA8EN.HLP");
    ASSERT_EQ(DlgHelpInitialize(), 1);
    DlgHelpOnAddressBook();
    DlgHelpOnControl(nullptr, 16395, 4097);
    DlgHelpHelpOnHelp();
    DlgHelpOnDialog(nullptr, 0x10000); // not a template number: nothing
    // Four calls were made and three recorded: 0x10000 does not fit in 16 bits, so the last one
    // made no help call.
    ASSERT_EQ(helpCalls.size(), 3u);
    EXPECT_EQ(helpCalls[0].uCommand, static_cast<UINT>(HELP_CONTEXT));
    // A context has a 16-bit number in each half: here 0x4002 above and 0 below.
    EXPECT_EQ(helpCalls[0].dwData, 0x40020000u);
    EXPECT_EQ(helpCalls[0].file, DlgHelpFile());
    EXPECT_EQ(helpCalls[1].uCommand, static_cast<UINT>(HELP_CONTEXTPOPUP));
    // The dialog's number goes in the upper half and the control's in the lower: 16395 is 0x400B
    // and 4097 is 0x1001, which gives 0x400B1001.
    EXPECT_EQ(helpCalls[1].dwData, (16395u << 16) | 4097u);
    EXPECT_EQ(helpCalls[2].uCommand, static_cast<UINT>(HELP_HELPONHELP));
    EXPECT_EQ(helpCalls[2].file, "");
    // Ending help after it was used makes a fourth call, telling the help window to quit.
    DlgHelpDeinitialize();
    ASSERT_EQ(helpCalls.size(), 4u);
    EXPECT_EQ(helpCalls[3].uCommand, static_cast<UINT>(HELP_QUIT));
}

// The switch is read once per process: a child process of its own shows the contexts.
TEST(HelpContexts, AreShownWithTheSwitchOnInAnyCase) {
    testkit::IniFixture ini;
    // Set before the child starts, since the child reads the switch for itself. The mixed case of
    // "On" is part of what is tested.
    ini.Set("teska8 Debug", "show-helpcontexts", "On");
    testkit::MessageBoxWatcher watcher(0);
    EXPECT_EQ(coretest::RunChild("HelpContextsChild.DISABLED_Show"),
              static_cast<DWORD>(coretest::kChildPassed));
}

// The DISABLED_ prefix keeps googletest from running this in a normal pass; the test above starts
// it by name in its own process.
TEST(HelpContextsChild, DISABLED_Show) {
    coretest::LibraryState library("TESKA8EN.DLL");
    testkit::MessageBoxWatcher watcher;
    DisplayHelpContext(nullptr, 0x40020000);
    ASSERT_TRUE(watcher.WaitForBoxes(1, dialogtest::kPatience));
    EXPECT_EQ(watcher.Boxes()[0].text, "0x40020000");
    EXPECT_EQ(watcher.Boxes()[0].caption, "*DEBUG* Address Book - Help Context ID *DEBUG*");
    coretest::EndChild();
}

// ---- The about box ----------------------------------------------------------------------------

class Dialog : public dialogtest::Started {};

TEST_F(Dialog, TheAboutBoxAppendsTheVersionAndEndsWithOk) {
    ABDLGREQUEST request = Request(ABDLG_CANCEL);
    RunDialog(&request, [](HWND hwndDlg) {
        // Posted, not sent: the about box is modal, so a sent command would not return until the
        // box closed, and the driver could not go on to look for it.
        PostMessageA(hwndDlg, WM_COMMAND, 4131, 0);
        const HWND hwndAbout = testkit::WaitForWindow("#32770", "About Address Book",
                                                      dialogtest::kPatience, GetCurrentProcessId());
        // A failure leaves only the driver; RunDialog still closes the main dialog afterwards.
        ASSERT_NE(hwndAbout, nullptr);
        const std::string text = dialogtest::ItemText(hwndAbout, 4096);
        EXPECT_EQ(text, "Address Book Version  7.0.0.627");
        // Control 9 must be enabled exactly when a help file was found, so the test holds with or
        // without one on the machine.
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(hwndAbout, 9)) != 0, DlgHelpAvailable() != 0);
        EXPECT_EQ(GetWindow(hwndAbout, GW_OWNER), hwndDlg);
        PostMessageA(hwndAbout, WM_COMMAND, IDOK, 0);
        // Waits for the box to go before the driver ends, because RunDialog then asks the main
        // dialog to close.
        EXPECT_TRUE(dialogtest::WaitOnDialog(hwndDlg, [&] { return !IsWindow(hwndAbout); }));
    });
}

// ---- The saved position -------------------------------------------------------------------------

constexpr const char* kPositionKey = "Software\\Tavrin\\Address Book\\8\\Position";

void StorePosition(testkit::RegistryFixture& registry, const ABDLGPOSINFO& position) {
    const std::pair<const char*, LONG> values[] = {
        {"Layout", position.nLayout},  {"Left", position.xLeft},
        {"Top", position.yTop},        {"Width", position.cxWidth},
        {"Height", position.cyHeight}, {"Show State", position.nShow}};
    for (const auto& [lpszName, lValue] : values) {
        // The cast keeps the bits, so a negative coordinate survives as a DWORD: -1 is stored as
        // 0xFFFFFFFF.
        const DWORD dw = static_cast<DWORD>(lValue);
        registry.SetValue(HKEY_CURRENT_USER, kPositionKey, lpszName, REG_DWORD, &dw, sizeof dw);
    }
}

ABDLGPOSINFO StoredPosition() {
    // Filled with -9, a value the tests do not store, so a field the call leaves unwritten shows
    // up in the comparison.
    ABDLGPOSINFO position = {-9, -9, -9, -9, -9, -9};
    EXPECT_EQ(DlgPosGetABDlgPosInfo(&position), 1);
    return position;
}

TEST_F(Dialog, OpensAtTheSavedPlaceAndSavesWhereItWasMoved) {
    // In order: layout 0, left 100, top 80, width 600, height 450 and show state 1.
    StorePosition(registry_, {0, 100, 80, 600, 450, 1});
    ABDLGREQUEST request = Request(ABDLG_CANCEL | ABDLG_SAVE_POSITION);
    RunDialog(&request, [](HWND hwndDlg) {
        RECT rc;
        GetWindowRect(hwndDlg, &rc);
        EXPECT_EQ(rc.left, 100);
        EXPECT_EQ(rc.top, 80);
        EXPECT_EQ(rc.right - rc.left, 600);
        EXPECT_EQ(rc.bottom - rc.top, 450);
        // Changes all four numbers, so that each value read back below must come from the move and
        // not from the stored place.
        SetWindowPos(hwndDlg, nullptr, 150, 120, 640, 470, SWP_NOZORDER);
    });
    // Read after RunDialog has returned, when the dialog is closed and its place has been written.
    const ABDLGPOSINFO position = StoredPosition();
    EXPECT_EQ(position.xLeft, 150);
    EXPECT_EQ(position.yTop, 120);
    EXPECT_EQ(position.cxWidth, 640);
    EXPECT_EQ(position.cyHeight, 470);
    EXPECT_EQ(position.nLayout, 0);
    EXPECT_EQ(position.nShow, 1);
}

TEST_F(Dialog, AMaximisedDialogSavesItsNormalPlaceAndOpensMaximisedThere) {
    StorePosition(registry_, {0, 100, 80, 600, 450, 1});
    ABDLGREQUEST request = Request(ABDLG_CANCEL | ABDLG_SAVE_POSITION);
    // Sent, so the dialog is maximised before the driver ends and the closing command is posted.
    RunDialog(&request, [](HWND hwndDlg) { SendMessageA(hwndDlg, WM_SYSCOMMAND, SC_MAXIMIZE, 0); });
    ABDLGPOSINFO position = StoredPosition();
    // 3 is SW_SHOWMAXIMIZED. The place saved with it is still the normal one, 100 and 600, not the
    // maximised rectangle.
    EXPECT_EQ(position.nShow, 3);
    EXPECT_EQ(position.xLeft, 100);
    EXPECT_EQ(position.cxWidth, 600);
    request = Request(ABDLG_CANCEL | ABDLG_SAVE_POSITION);
    RunDialog(&request, [](HWND hwndDlg) {
        EXPECT_TRUE(IsZoomed(hwndDlg));
        WINDOWPLACEMENT wp = {};
        wp.length = sizeof wp;
        GetWindowPlacement(hwndDlg, &wp);
        // The window now fills the screen, so its restored width is read from the placement: 600,
        // as stored before the first run.
        EXPECT_EQ(wp.rcNormalPosition.right - wp.rcNormalPosition.left, 600);
    });
}

TEST_F(Dialog, APlaceBeyondTheScreenIsNotSaved) {
    StorePosition(registry_, {0, 100, 80, 600, 450, 1});
    ABDLGREQUEST request = Request(ABDLG_CANCEL | ABDLG_SAVE_POSITION);
    RunDialog(&request, [](HWND hwndDlg) {
        // The left edge lies 10 pixels past the screen's width, at 1034 on a screen 1024 wide. The
        // stored 100 must then remain.
        SetWindowPos(hwndDlg, nullptr, GetSystemMetrics(SM_CXSCREEN) + 10, 80, 0, 0,
                     SWP_NOZORDER | SWP_NOSIZE);
    });
    EXPECT_EQ(StoredPosition().xLeft, 100);
}

// Without a saved place the dialog is centred; what is written is that real place, never the
// defaults.
TEST_F(Dialog, WithoutASavedPlaceTheCentredPlaceIsWhatIsSaved) {
    ABDLGREQUEST request = Request(ABDLG_CANCEL | ABDLG_SAVE_POSITION);
    RECT rcShown = {};
    // Filled on the driver's thread and read below only after RunDialog has joined that thread.
    RunDialog(&request, [&rcShown](HWND hwndDlg) { GetWindowRect(hwndDlg, &rcShown); });
    const ABDLGPOSINFO position = StoredPosition();
    EXPECT_EQ(position.xLeft, rcShown.left);
    EXPECT_EQ(position.yTop, rcShown.top);
    EXPECT_EQ(position.cxWidth, rcShown.right - rcShown.left);
    EXPECT_EQ(position.nLayout, 0);
    EXPECT_NE(position.xLeft, static_cast<LONG>(CW_USEDEFAULT));
    // Centred means half of what is left over: on a screen 1024 wide, a dialog 600 wide starts at
    // 212.
    EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - position.cxWidth) / 2, position.xLeft);
}

TEST_F(Dialog, WithoutTheFlagNothingIsReadOrWritten) {
    ABDLGREQUEST request = Request(ABDLG_CANCEL);
    RunDialog(&request, [](HWND hwndDlg) {
        // Moves the dialog, so there would be a new place to save if the missing flag were
        // ignored.
        SetWindowPos(hwndDlg, nullptr, 10, 10, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
    });
    ABDLGPOSINFO position;
    // An answer of 0 means that no place is stored; the call still fills in the defaults, layout 2
    // and CW_USEDEFAULT.
    EXPECT_EQ(DlgPosGetABDlgPosInfo(&position), 0);
    EXPECT_EQ(position.nLayout, 2);
    EXPECT_EQ(position.xLeft, static_cast<LONG>(CW_USEDEFAULT));
}

} // namespace
