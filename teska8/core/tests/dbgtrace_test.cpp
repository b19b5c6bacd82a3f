#include "DBGTRACE.h"

#include <cstring>
#include <string>
#include <thread>

#include "coretest.h"
#include "ERRMAN.h"
#include "wintestkit.h"

namespace {

using coretest::LibraryState;
using coretest::Lines;
using coretest::ReadFile;

constexpr const char* kSection = "teska8 Debug";
constexpr const char* kTrace = "dbg_test.trc";

// Trace switches set for a case and put back afterwards.
class Trace : public testing::Test {
protected:
    void SetUp() override {
        saved_ = dbgState;
        DeleteFileA(kTrace);
        dbgState = DbgState{};
        dbgState.sw.fDebug = 1;
        std::strcpy(dbgState.szFile, kTrace);
    }
    void TearDown() override {
        dbgState = saved_;
        DeleteFileA(kTrace);
    }
    static void On(UINT idModule) { dbgState.sw.rgfModules[DbgModuleIndex(idModule)] = 1; }
    static std::vector<std::string> Written() { return Lines(ReadFile(kTrace)); }
    LibraryState state_;
    DbgState saved_;
};

TEST_F(Trace, EntryAndExitLinesNestByDepth) {
    dbgState.sw.fEntry = dbgState.sw.fExit = 1;
    On(MOD_ERRMAN);
    ErrClearError();
    dbgState.usDepth = 2;
    ErrClearError();
    dbgState.usDepth = 0;
    const std::vector<std::string> expected = {
        "\r(ERRMAN  :01) => ErrClearError", "\r(ERRMAN  :01) <= ErrClearError",
        "\r(ERRMAN  :03) ===> ErrClearError", "\r(ERRMAN  :03) <=== ErrClearError"};
    EXPECT_EQ(Written(), expected);
}

TEST_F(Trace, ModuleAndSwitchesDecide) {
    dbgState.sw.fEntry = 1; // exit switch off
    On(MOD_ERRMAN);
    ErrClearError();
    dbgState.sw.rgfModules[DbgModuleIndex(MOD_ERRMAN)] = 0;
    ErrClearError();
    EXPECT_EQ(Written(), std::vector<std::string>{"\r(ERRMAN  :01) => ErrClearError"});
}

TEST_F(Trace, MasterSwitchOffWritesNothing) {
    dbgState.sw.fEntry = dbgState.sw.fExit = 1;
    for (int& f : dbgState.sw.rgfModules) f = 1;
    dbgState.sw.fDebug = 0;
    ErrClearError();
    DbgTraceStrings(1, MOD_TESKA8, FN_DLLMain, IDS_DBG_INITIALIZING);
    EXPECT_EQ(GetFileAttributesA(kTrace), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Trace, FreeLines) {
    DbgTraceStrings(1, MOD_TESKA8, FN_DLLMain, IDS_DBG_INITIALIZING);
    DbgTraceStrings(2, MOD_TESKA8, FN_DLLMain, IDS_DBG_INITIALIZING, IDS_DBG_TERMINATING);
    DbgTraceStrings(0, MOD_TESKA8, FN_DLLMain, IDS_DBG_INITIALIZING);
    dbgState.usDepth = 1;
    DbgTraceValue(MOD_UTLASERT, FN_UTLAssertFail, 16464, "a.cpp - 7");
    dbgState.usDepth = 0;
    const std::vector<std::string> expected = {
        "\r(teska8  :00)   DLLMain:  \"teska8.DLL Initializing!\"",
        "\r(teska8  :00)   DLLMain:  \"teska8.DLL Initializing!\" \"teska8.DLL Terminating!\"",
        "\r(UTLASERT:01)    UTLAssertFail:  \"File/Line:\" \"a.cpp - 7\""};
    EXPECT_EQ(Written(), expected);
}

TEST_F(Trace, MessageLines) {
    DbgTraceMsgProc(MOD_ERRMAN, FN_ErrFlushError, reinterpret_cast<HWND>(0x1234), WM_COMMAND, 1, 2);
    DbgTraceMsgProc(MOD_ERRMAN, FN_ErrFlushError, reinterpret_cast<HWND>(0x1234), 0x0400, 0xABCD,
                    -1);
    const std::vector<std::string> expected = {
        "\r(ERRMAN  :00) > ErrFlushError - h:0x001234 m:WM_COMMAND w:0x000001 l:0x000002",
        "\r(ERRMAN  :00) > ErrFlushError - h:0x001234 m:0x000400 w:0x00abcd l:0xffffffff"};
    EXPECT_EQ(Written(), expected);
    EXPECT_STREQ(DbgMessageName(WM_WININICHANGE), "WM_WININICHANGE");
    EXPECT_EQ(DbgMessageName(0x0400), nullptr);
}

TEST_F(Trace, DeepIndentStopsAt79) {
    dbgState.usDepth = 200;
    DbgTraceEnter(MOD_ERRMAN, FN_ErrClearError);
    dbgState.usDepth = 0;
    EXPECT_EQ(Written(), std::vector<std::string>{"\r(ERRMAN  :200) " + std::string(79, '=') +
                                                  "> ErrClearError"});
}

// ---- Settings of WIN.INI --------------------------------------------------------------------

TEST_F(Trace, ReadsTheSwitchesOfWinIni) {
    testkit::IniFixture ini;
    ini.Set(kSection, "debug", "ON");
    ini.Set(kSection, "debug-file", kTrace);
    ini.Set(kSection, "dbgcalls", "on");
    ini.Set(kSection, "dbgmsgs", "off");
    ini.Set(kSection, "errman", "on");
    ini.Set(kSection, "teska8", "on");
    ini.Set(kSection, "utlmem", "yes"); // only "on" is on
    DbgReadSettings();
    EXPECT_EQ(dbgState.sw.fDebug, 1);
    EXPECT_EQ(dbgState.sw.fEntry, 1);
    EXPECT_EQ(dbgState.sw.fExit, 1);
    EXPECT_EQ(dbgState.sw.fMsgs, 0);
    EXPECT_TRUE(DbgModuleOn(MOD_ERRMAN));
    EXPECT_TRUE(DbgModuleOn(MOD_TESKA8));
    EXPECT_FALSE(DbgModuleOn(MOD_UTLMEM));
    EXPECT_EQ(Written(), std::vector<std::string>{"*** =====> Entering Address Book <===== ***"});
}

TEST_F(Trace, EntryAndExitKeysWithoutDbgcalls) {
    testkit::IniFixture ini;
    ini.Set(kSection, "debug", "on");
    ini.Set(kSection, "debug-file", "");
    ini.Set(kSection, "dbgcalls", nullptr);
    ini.Set(kSection, "dbgentry", "on");
    ini.Set(kSection, "dbgexit", nullptr);
    DbgReadSettings();
    EXPECT_EQ(dbgState.sw.fEntry, 1);
    EXPECT_EQ(dbgState.sw.fExit, 0);
    EXPECT_STREQ(dbgState.szFile, kTrace); // an empty value leaves the name
}

TEST_F(Trace, DebugOffReadsNothingElse) {
    testkit::IniFixture ini;
    ini.Set(kSection, "debug", "off");
    ini.Set(kSection, "dbgcalls", "on");
    ini.Set(kSection, "errman", "on");
    DbgReadSettings();
    EXPECT_EQ(dbgState.sw.fDebug, 0);
    EXPECT_EQ(dbgState.sw.fEntry, 0);
    EXPECT_FALSE(DbgModuleOn(MOD_ERRMAN));
}

struct DeviceCase {
    const char* value;
    bool prn;
};

class TraceDevice : public Trace, public testing::WithParamInterface<DeviceCase> {};

// "aux" and "prn" are devices; the Wine runner writes them to files.
TEST_P(TraceDevice, WritesToTheDevice) {
    const std::string device = GetParam().prn ? coretest::PrnFile() : coretest::AuxFile();
    ASSERT_FALSE(device.empty());
    testkit::IniFixture ini;
    ini.Set(kSection, "debug", "on");
    ini.Set(kSection, "debug-file", GetParam().value);
    ini.Set(kSection, "dbgcalls", "on");
    ini.Set(kSection, "errman", "on");
    DbgReadSettings();
    EXPECT_STREQ(dbgState.szFile, GetParam().prn ? "prn" : "aux");
    const size_t before = ReadFile(device).size();
    ErrClearError();
    const std::string written = ReadFile(device).substr(before);
    EXPECT_EQ(written, "\r(ERRMAN  :01) => ErrClearError\r\n\r(ERRMAN  :01) <= ErrClearError\r\n");
}

INSTANTIATE_TEST_SUITE_P(Devices, TraceDevice,
                         testing::Values(DeviceCase{"AUX", false}, DeviceCase{"aux:", false},
                                         DeviceCase{"PRN:", true}, DeviceCase{"prn", true}));

TEST_F(Trace, MissingFileSwitchesTracingOffWithABox) {
    testkit::IniFixture ini;
    ini.Set(kSection, "debug", "on");
    ini.Set(kSection, "debug-file", nullptr);
    ini.Set(kSection, "dbgcalls", "on");
    ini.Set(kSection, "errman", "on");
    DbgReadSettings();
    testkit::MessageBoxWatcher watcher;
    ErrClearError();
    ErrClearError();
    ASSERT_TRUE(watcher.WaitForBoxes(1, 2000));
    Sleep(200);
    const auto boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Address Book - Debug Facility Error");
    EXPECT_EQ(boxes[0].text, "Cannot open requested file.  Disabling debug tracing.");
    EXPECT_EQ(dbgState.sw.fDebug, 0);
    EXPECT_STREQ(dbgState.szFile, "aux");
}

// ---- Configuration dialogs ------------------------------------------------------------------

constexpr const char* kCaption = "teska8 (Configure Debug)";

// The top-level dialog with the caption that holds the control.
HWND FindDialogWith(int idControl, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    do {
        for (HWND hwnd = nullptr; (hwnd = FindWindowExA(nullptr, hwnd, "#32770", kCaption));)
            if (GetDlgItem(hwnd, idControl) && IsWindowVisible(hwnd)) return hwnd;
        Sleep(20);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

void Click(HWND hwndDlg, int id) {
    SendMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, id)));
}

bool Checked(HWND hwndDlg, int id) {
    return IsDlgButtonChecked(hwndDlg, id) == BST_CHECKED;
}

TEST_F(Trace, ConfigurationCancelLeavesTheSwitches) {
    dbgState.sw.rgfModules[3] = 1;
    const DbgSwitches before = dbgState.sw;
    bool fInvertedBack = false, fFirst = false;
    std::thread driver([&] {
        const HWND hwnd = FindDialogWith(3200, 5000);
        if (!hwnd) return;
        testkit::PumpMessages(300);
        testkit::SaveWindowPng(hwnd, "dbgtrace_configure");
        fFirst = Checked(hwnd, 3203) && !Checked(hwnd, 3200);
        Click(hwnd, 3105);
        const bool fInverted = !Checked(hwnd, 3203) && Checked(hwnd, 3200) && Checked(hwnd, 3243);
        Click(hwnd, 3105);
        fInvertedBack = fInverted && Checked(hwnd, 3203) && !Checked(hwnd, 3200);
        Click(hwnd, 3110);
        Click(hwnd, 3103);
        PostMessageA(hwnd, WM_COMMAND, 3100, 0);
    });
    EXPECT_EQ(DbgConfigureDialog(), 2);
    driver.join();
    EXPECT_TRUE(fFirst);
    EXPECT_TRUE(fInvertedBack);
    EXPECT_EQ(std::memcmp(&dbgState.sw, &before, sizeof before), 0);
}

TEST_F(Trace, ConfigurationOkAppliesTheWorkingCopies) {
    testkit::MessageBoxWatcher watcher;
    std::thread driver([&] {
        const HWND hwnd = FindDialogWith(3200, 5000);
        if (!hwnd) return;
        Click(hwnd, 3110);    // set all modules
        Click(hwnd, 3201);    // and teska8 off again
        Click(hwnd, 3104);    // exit tracing on
        DbgConfigureDialog(); // a second one is refused with a box
        PostMessageA(hwnd, WM_COMMAND, 3102, 0);
        const HWND hwndFile = FindDialogWith(3006, 5000);
        if (!hwndFile) return;
        testkit::PumpMessages(200);
        testkit::SaveWindowPng(hwndFile, "dbgtrace_trace_file");
        SendMessageA(GetDlgItem(hwndFile, 3003), BM_CLICK, 0, 0);
        Click(hwndFile, 3003);
        Click(hwndFile, 3007);
        Sleep(200);
        PostMessageA(hwnd, WM_COMMAND, 3109, 0);
    });
    EXPECT_EQ(DbgConfigureDialog(), 1);
    driver.join();
    EXPECT_EQ(dbgState.sw.fExit, 1);
    EXPECT_EQ(dbgState.sw.fEntry, 0);
    for (int i = 0; i < DBG_MODULE_COUNT; ++i) EXPECT_EQ(dbgState.sw.rgfModules[i], i != 1) << i;
    EXPECT_STREQ(dbgState.szFile, "prn");
    const auto boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Only one instance of the 'Debug Configuration' dialog box can be active.");
    EXPECT_EQ(boxes[0].caption, "Address Book/DBG (Debug Facility Error)");
}

TEST_F(Trace, ConfigurationNeedsTheMasterSwitch) {
    dbgState.sw.fDebug = 0;
    EXPECT_EQ(DbgConfigureDialog(), 0);
}

} // namespace
