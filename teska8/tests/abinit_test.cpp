// Initialisation and shutdown: the reference count, the start order, the undoing of a partial
// start, the MAPI session and the library's load and unload.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ABENTRY.h"
#include "ABSTATE.h"
#include "coretest.h"
#include "mapifixture.h"
#include "MPIMAIN.h"
#include "PREMAIN.h"
#include "teska8.h"
#include "wintestkit.h"

namespace {

using mapifixture::Counters;
using mapifixture::LogLines;

// The state of a library that is loaded and not initialised.
void ExpectNothingStarted() {
    EXPECT_FALSE(fABInitialized);
    EXPECT_EQ(cABReferences, 0u);
    EXPECT_EQ(hinstLanguage, nullptr);
    EXPECT_EQ(lpIntl, nullptr);
    EXPECT_EQ(hkeyPreRoot, nullptr);
    EXPECT_FALSE(abStarted.fErrMan);
    EXPECT_FALSE(abStarted.fPreferences);
    EXPECT_FALSE(abStarted.fMapi);
    EXPECT_EQ(ABQueryIMapiSession(), nullptr);
    EXPECT_EQ(lpAddrBook, nullptr);
    EXPECT_EQ(lpABRootContainer, nullptr);
    // One snapshot serves all four checks. Zeros here mean that each counted MAPIInitialize was
    // balanced and that no session, object or buffer outlived the shutdown.
    const MAPISTUB_COUNTERS c = Counters();
    EXPECT_EQ(c.initCount, 0);
    EXPECT_EQ(c.sessions, 0u);
    EXPECT_EQ(c.liveObjects, 0u);
    EXPECT_EQ(c.liveBuffers, 0u);
}

// Runs the initialisation code linked into the test program itself, not the DLL. Whatever a test
// leaves behind, TearDown stops it and then demands the unstarted state, so a leak fails the test
// that caused it.
class Init : public ::testing::Test {
protected:
    void SetUp() override {
        hinstAB = GetModuleHandleA(nullptr);
        // A stored profile changes which logon is tried first, so each test starts without one and
        // writes its own where it needs it.
        registry_.DeleteValue(HKEY_CURRENT_USER, mapifixture::Preferences::kRoot, "Profile");
    }
    void TearDown() override {
        // The hook is a global and would refuse steps in later tests if it stayed set. The loop
        // after it gives back one reference per turn, which also covers a test that an ASSERT
        // ended early.
        lpfnABStartRefused = nullptr;
        while (fABInitialized) ABDeinitialize();
        ExpectNothingStarted();
    }

    mapifixture::Store store_;
    testkit::RegistryFixture registry_;
    mapifixture::Boxes boxes_;
};

TEST_F(Init, VersionIsEightWhateverTheState) {
    EXPECT_EQ(ABVersion(), 8);
    ASSERT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, nullptr), 1);
    EXPECT_EQ(ABVersion(), 8);
    ABDeinitialize();
    EXPECT_EQ(ABVersion(), 8);
}

// The count goes 1, 2, 1, 0: the second ABInitialize must leave the session as it is, the first
// ABDeinitialize must not stop anything, and only the second one does.
TEST_F(Init, LaterCallsOnlyCountAndTheLastDeinitializeStops) {
    ASSERT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, "EN"), 1);
    LPMAPISESSION lpSession = ABQueryIMapiSession();
    ASSERT_NE(lpSession, nullptr);
    EXPECT_NE(hinstLanguage, nullptr);
    EXPECT_NE(lpIntl, nullptr);
    EXPECT_NE(hkeyPreRoot, nullptr);
    EXPECT_NE(lpABRootContainer, nullptr);
    // Drops the first call's logon from the log, so the empty result checked below speaks of the
    // second call alone.
    MapiStubLogClear();
    // Neither the version nor the parent of a later call is looked at.
    EXPECT_EQ(ABInitialize(reinterpret_cast<HWND>(0x1234), 1, "XX"), 1);
    EXPECT_EQ(cABReferences, 2u);
    EXPECT_TRUE(LogLines("MAPILogonEx").empty());
    EXPECT_EQ(ABQueryIMapiSession(), lpSession);
    ABDeinitialize();
    EXPECT_TRUE(fABInitialized);
    EXPECT_EQ(cABReferences, 1u);
    EXPECT_EQ(ABQueryIMapiSession(), lpSession);
    ABDeinitialize();
    ExpectNothingStarted();
    EXPECT_TRUE(boxes_.Now().empty());
}

// The count is expected to be still 0 afterwards, so a surplus call must not take it below zero.
TEST_F(Init, DeinitializeWithoutInitializeDoesNothing) {
    ABDeinitialize();
    ExpectNothingStarted();
    EXPECT_EQ(ABQueryIMapiSession(), nullptr);
}

// The second round would fail if the first shutdown left behind a flag or pointer that a new start
// trips over.
TEST_F(Init, InitializeAgainAfterTheLastDeinitialize) {
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, nullptr), 1);
        ABDeinitialize();
        ExpectNothingStarted();
    }
}

// Each step refused in turn: the steps before it were started, the ones after it were never
// tried, and everything is undone.
class RefusedStep : public Init, public ::testing::WithParamInterface<int> {
protected:
    // The hook's lambda captures nothing, so it reaches the list through this static function. The
    // list outlives a single test, which is why the test clears it first.
    static std::vector<int>& Asked() {
        static std::vector<int> asked;
        return asked;
    }
};

TEST_P(RefusedStep, UndoesExactlyWhatHadStarted) {
    Asked().clear();
    static int iRefused;
    // Assigned apart from its declaration because a static's initialiser runs only once and would
    // keep the first parameter for all later ones.
    iRefused = GetParam();
    lpfnABStartRefused = [](ABStartStep step) {
        // Recorded before the answer is given, so the refused step is itself the last entry in the
        // list.
        Asked().push_back(step);
        return step == iRefused;
    };
    EXPECT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, nullptr), 0);
    // The steps are numbered from 0 in start order. For parameter 2 the list must be 0, 1, 2: two
    // steps started, the third refused, and no later one asked about.
    std::vector<int> expected;
    for (int i = 0; i <= GetParam(); ++i) expected.push_back(i);
    EXPECT_EQ(Asked(), expected);
    ExpectNothingStarted();
    // Steps after the logon find MAPI logged on, and the undoing logs off again.
    EXPECT_EQ(LogLines("MAPILogonEx").empty(), GetParam() <= AB_START_MAPI);
}

// A new start step needs its value here too, otherwise its refusal and the undoing after it go
// untested.
INSTANTIATE_TEST_SUITE_P(Steps, RefusedStep,
                         ::testing::Values(AB_START_LANGUAGE, AB_START_ERRMAN, AB_START_INTL,
                                           AB_START_VERSION, AB_START_PREFERENCES, AB_START_MAPI,
                                           AB_START_MAIN_DIALOG, AB_START_ENTRY_FIELD));

TEST_F(Init, AParentThatIsNoWindowFailsAfterThePreferencesAndBeforeMapi) {
    std::vector<int> asked;
    // The lambda cannot capture the local list, so it goes through this static pointer. The list
    // is gone when the test body ends; TearDown clears the hook before it does anything else.
    static std::vector<int>* lpAsked;
    lpAsked = &asked;
    // The comma expression records the step and then answers false, so nothing is refused and the
    // failure can come only from the parent handle.
    lpfnABStartRefused = [](ABStartStep step) { return lpAsked->push_back(step), false; };
    EXPECT_EQ(ABInitialize(reinterpret_cast<HWND>(0x7FFF0), AB_INTERFACE_VERSION, nullptr), 0);
    EXPECT_EQ(asked, (std::vector<int>{AB_START_LANGUAGE, AB_START_ERRMAN, AB_START_INTL,
                                       AB_START_VERSION, AB_START_PREFERENCES}));
    EXPECT_TRUE(LogLines("MAPILogonEx").empty());
    ExpectNothingStarted();
}

// The faults hit three successive stages: the logon, the opening of the address book and that of
// the root container. The later the fault, the more there is to release, and the counters must
// come back to zero each time.
TEST_F(Init, EachFailingMapiCallUndoesTheLogonAndBalancesMapiInitialize) {
    for (const char* lpszFault :
         {"MAPILogonEx = 0x80040111", "IMAPISession::OpenAddressBook = 0x80004005",
          "IAddrBook::OpenEntry = 0x80004005"}) {
        // Removes the previous round's fault, so that each round fails at its own call and not at
        // an earlier one.
        MapiStubClearFaults();
        ASSERT_EQ(MapiStubSetFault(lpszFault), S_OK);
        EXPECT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, nullptr), 0) << lpszFault;
        ExpectNothingStarted();
    }
}

// Only an initialisation that succeeded is counted, so nothing is uninitialised for it (the
// message, shown only for a process's first error, is checked in a child of its own).
TEST_F(Init, AFailedMapiInitializeIsReportedAndNeverBalanced) {
    ASSERT_EQ(MapiStubSetFault("MAPIInitialize = 0x80004005"), S_OK);
    EXPECT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, nullptr), 0);
    ExpectNothingStarted();
    EXPECT_TRUE(LogLines("MAPILogonEx").empty());
    EXPECT_TRUE(LogLines("MAPIUninitialize").empty());
}

// The first logon must name the stored profile and the second must be the fallback; the log lines
// are told apart by 8022 and 8063. The fallback is silent: no box may appear.
TEST_F(Init, AStoredProfileThatIsGoneFallsBackToTheDefaultProfile) {
    registry_.SetString(HKEY_CURRENT_USER, mapifixture::Preferences::kRoot, "Profile", "Gone");
    ASSERT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, nullptr), 1);
    const auto logons = LogLines("MAPILogonEx");
    ASSERT_EQ(logons.size(), 2u);
    EXPECT_NE(logons[0].find("\"Gone\""), std::string::npos) << logons[0];
    EXPECT_NE(logons[0].find("8022"), std::string::npos) << logons[0];
    EXPECT_NE(logons[1].find("8063"), std::string::npos) << logons[1];
    EXPECT_TRUE(boxes_.Now().empty());
}

// Exactly one logon line shows that the default profile is not tried once the stored one has
// worked.
TEST_F(Init, AStoredProfileThatExistsIsUsedAlone) {
    registry_.SetString(HKEY_CURRENT_USER, mapifixture::Preferences::kRoot, "Profile", "Work");
    ASSERT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, nullptr), 1);
    const auto logons = LogLines("MAPILogonEx");
    ASSERT_EQ(logons.size(), 1u);
    EXPECT_NE(logons[0].find("\"Work\""), std::string::npos) << logons[0];
}

// Gives eight upper-case digits padded with zeros, the form looked for in the log: 0x1234 becomes
// 00001234. The cast keeps the low 32 bits of a handle, and the buffer has room for the digits and
// the terminator.
std::string Hex8(ULONG_PTR value) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%08lX", static_cast<unsigned long>(value));
    return sz;
}

// The logoff's owner: the logon's parent while it is a window, else none.
TEST_F(Init, LogoffOwnerIsTheParentWhileItIsAWindow) {
    // The first round logs off while the parent still exists, the second after it was destroyed,
    // when the stored handle is still set but no longer names a window.
    for (const bool fDestroy : {false, true}) {
        HWND hwnd = CreateWindowA("STATIC", "parent", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        ASSERT_EQ(ABInitialize(hwnd, AB_INTERFACE_VERSION, nullptr), 1);
        EXPECT_EQ(hwndMapiLogon, hwnd);
        if (fDestroy) DestroyWindow(hwnd);
        MapiStubLogClear();
        ABDeinitialize();
        const auto logoffs = LogLines("Logoff");
        ASSERT_EQ(logoffs.size(), 1u);
        // For the destroyed parent the text looked for is 00000000,00000002; for the living one
        // its handle takes the place of the zeros.
        const std::string owner = fDestroy ? Hex8(0) : Hex8(reinterpret_cast<ULONG_PTR>(hwnd));
        EXPECT_NE(logoffs[0].find(owner + ",00000002"), std::string::npos) << logoffs[0];
        EXPECT_EQ(hwndMapiLogon, nullptr);
        if (!fDestroy) DestroyWindow(hwnd);
    }
}

// The fault is limited to one use, so the first ABMapiLogoff fails and the second succeeds. In
// between, the session and the MAPI initialisation stay, yet the root container is already
// released.
TEST_F(Init, ARefusedLogoffKeepsTheSessionAndMapi) {
    ASSERT_EQ(ABInitialize(nullptr, AB_INTERFACE_VERSION, nullptr), 1);
    ASSERT_EQ(MapiStubSetFault("IMAPISession::Logoff = 0x80004005 times=1"), S_OK);
    EXPECT_EQ(ABMapiLogoff(), 0);
    EXPECT_NE(ABQueryIMapiSession(), nullptr);
    EXPECT_EQ(lpABRootContainer, nullptr);
    EXPECT_EQ(Counters().initCount, 1);
    const auto shown = boxes_.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "The MAPI session could not be ended (error 0x80004005).");
    EXPECT_EQ(ABMapiLogoff(), 1);
    EXPECT_EQ(ABQueryIMapiSession(), nullptr);
    // The session is already gone here, so this also checks that a shutdown after a separate
    // logoff does not log off or uninitialise twice; TearDown looks at the counters.
    ABDeinitialize();
}

// The library itself, loaded as a caller loads it.
class Library : public ::testing::Test {
protected:
    // The detour through void* turns the FARPROC into another function type without a compiler
    // warning about mismatched signatures. A missing export comes back as null.
    template <class F> F Export(const char* lpszName) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(hmod_, lpszName)));
    }
    mapifixture::Store store_;
    mapifixture::Boxes boxes_;
    // Members are initialised in the order they are declared, so the store and the box watcher are
    // in place before the library loads. Keep this one last.
    HMODULE hmod_ = LoadLibraryA("teska8.dll");
};

// GetProcAddress needs the exact exported name, so a decorated export would give null here. The
// DLL has its own globals, apart from those linked into the test program, so its state is read
// through its exports.
TEST_F(Library, ExportsByPlainNames) {
    ASSERT_NE(hmod_, nullptr);
    auto lpfnVersion = Export<USHORT(WINAPI*)()>("ABVersion");
    ASSERT_NE(lpfnVersion, nullptr);
    EXPECT_EQ(lpfnVersion(), 8);
    auto lpfnInit = Export<LPFNABINITIALIZE>("ABInitialize");
    auto lpfnDeinit = Export<LPFNABDEINITIALIZE>("ABDeinitialize");
    auto lpfnSession = Export<LPMAPISESSION(WINAPI*)()>("ABQueryIMapiSession");
    ASSERT_TRUE(lpfnInit && lpfnDeinit && lpfnSession);
    EXPECT_EQ(lpfnSession(), nullptr);
    ASSERT_EQ(lpfnInit(nullptr, AB_INTERFACE_VERSION, nullptr), 1);
    EXPECT_NE(lpfnSession(), nullptr);
    lpfnDeinit();
    EXPECT_EQ(lpfnSession(), nullptr);
    EXPECT_TRUE(FreeLibrary(hmod_));
    EXPECT_EQ(Counters().sessions, 0u);
}

TEST(Imports, MapiIsImportedByOrdinalOnly) {
    // With this flag the image is mapped without running DllMain or loading the DLLs it imports,
    // which is enough to read its import table.
    HMODULE hmod = LoadLibraryExA("teska8.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(hmod, nullptr);
    const testkit::ImportCount imports = testkit::CountImports(hmod, "MAPI32.DLL");
    // Guards the next check: with no imports found at all, a by-name count of 0 would prove
    // nothing.
    EXPECT_GE(imports.total, 3);
    EXPECT_EQ(imports.byName, 0);
    FreeLibrary(hmod);
}

// A failed start in a fresh process shows its one box; the later errors of the undoing are
// only traced.
struct FailedStartCase {
    const char* lpszName;
    // The text for MAPISTUB_FAULTS; null removes the variable, so the child starts without a
    // fault.
    const char* lpszFaults;
    bool fBadParent;
    const char* lpszText;
};

class FailedStart : public ::testing::TestWithParam<FailedStartCase> {};

// The start is run in a child process because only a process's first error is shown in a box. The
// case travels through environment variables, which the child copies when it is created.
TEST_P(FailedStart, ShowsOneBox) {
    const FailedStartCase& c = GetParam();
    mapifixture::Store store;
    char szExe[MAX_PATH];
    GetModuleFileNameA(nullptr, szExe, sizeof szExe);
    SetEnvironmentVariableA("MAPISTUB_ROOT", store.Path().c_str());
    SetEnvironmentVariableA("MAPISTUB_FAULTS", c.lpszFaults);
    SetEnvironmentVariableA("T8_BAD_PARENT", c.fBadParent ? "1" : nullptr);
    // The child runs this same program with just the one test. Its DISABLED_ prefix keeps it out
    // of ordinary runs, hence the second switch.
    testkit::Process child(std::string("\"") + szExe +
                           "\" --gtest_filter=FailedStartChild.DISABLED_Start"
                           " --gtest_also_run_disabled_tests");
    // The child already has its own copy, so the variables can go at once and do not reach later
    // tests.
    for (const char* lpszName : {"MAPISTUB_ROOT", "MAPISTUB_FAULTS", "T8_BAD_PARENT"})
        SetEnvironmentVariableA(lpszName, nullptr);
    ASSERT_TRUE(child.Started());
    testkit::MessageBoxWatcher watcher(child.Id());
    EXPECT_EQ(child.Wait(60000), static_cast<DWORD>(coretest::kChildPassed));
    const auto boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.lpszText);
}

// The texts with an error code must show the very code the fault injected. The lambda makes
// lpszName the end of the test's name, so the names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailedStart,
    ::testing::Values(
        FailedStartCase{"BadParent", nullptr, true,
                        "The parent window given to the Address Book is not a window.  The "
                        "Address Book cannot start."},
        FailedStartCase{"NoInitialize", "MAPIInitialize = 0x80004005", false,
                        "The Address Book could not log on to MAPI or open its address books "
                        "(error 0x80004005).  The Address Book cannot start."},
        FailedStartCase{"NoLogon", "MAPILogonEx = 0x80040111", false,
                        "The Address Book could not log on to MAPI or open its address books "
                        "(error 0x80040111).  The Address Book cannot start."},
        FailedStartCase{"NoRootContainer", "IAddrBook::OpenEntry = 0x80004005", false,
                        "The Address Book could not log on to MAPI or open its address books "
                        "(error 0x80004005).  The Address Book cannot start."}),
    [](const auto& info) { return std::string(info.param.lpszName); });

// Does nothing useful by itself: FailedStart starts it with the variables set. Even where
// MAPIInitialize succeeded and a later call failed, its count must be back at 0.
TEST(FailedStartChild, DISABLED_Start) {
    hinstAB = GetModuleHandleA(nullptr);
    const HWND hwndParent =
        coretest::Env("T8_BAD_PARENT").empty() ? nullptr : reinterpret_cast<HWND>(0x7FFF0);
    EXPECT_EQ(ABInitialize(hwndParent, AB_INTERFACE_VERSION, nullptr), 0);
    EXPECT_FALSE(fABInitialized);
    EXPECT_EQ(Counters().initCount, 0);
    coretest::EndChild();
}

// Unloading while initialised, by FreeLibrary or at process exit: the loader lock is held, so
// the library shows no box and calls no MAPI; it only traces.
class ForgottenDeinitialize : public ::testing::TestWithParam<const char*> {};

TEST_P(ForgottenDeinitialize, IsOnlyTraced) {
    testkit::IniFixture ini;
    ini.Set("teska8 Debug", "debug", "on");
    ini.Set("teska8 Debug", "debug-file", "aux");
    ini.Set("teska8 Debug", "teska8", "on");
    // Emptied first, so that the messages found below were written by this child and not by an
    // earlier run.
    coretest::TruncateFile(coretest::AuxFile());
    mapifixture::Store store;
    EXPECT_EQ(coretest::RunChild(std::string("ProcessExit.DISABLED_") + GetParam(),
                                 {{"MAPISTUB_ROOT", store.Path()}}),
              static_cast<DWORD>(coretest::kChildPassed));
    const std::string trace = coretest::ReadFile(coretest::AuxFile());
    // Shows that tracing really was on in the child; the check after it then looks for the message
    // about the unload itself.
    EXPECT_NE(trace.find("teska8.DLL Initializing!"), std::string::npos) << trace;
    EXPECT_NE(trace.find("The library was unloaded without ABDeinitialize"), std::string::npos)
        << trace;
}

// These are the ends of the ProcessExit test names, joined to DISABLED_ above; renaming one of
// those tests means changing it here as well.
INSTANTIATE_TEST_SUITE_P(Ways, ForgottenDeinitialize,
                         ::testing::Values("ExitWhileInitialized", "FreeWhileInitialized"));

// Tracing switched on towards a file that cannot be opened: the library loads on two threads
// at once without a box, which under the loader lock would hang the load, and tells the user
// at the first ABInitialize.
TEST(UnopenableTraceFile, LoadsOnTwoThreadsAndTellsAtTheFirstInitialize) {
    testkit::IniFixture ini;
    ini.Set("teska8 Debug", "debug", "on");
    // Creating a file does not create its folder, so opening this path fails.
    ini.Set("teska8 Debug", "debug-file", "C:\\no such folder\\trace.txt");
    mapifixture::Store store;
    EXPECT_EQ(coretest::RunChild("TraceChild.DISABLED_LoadOnTwoThreads",
                                 {{"MAPISTUB_ROOT", store.Path()}}),
              static_cast<DWORD>(coretest::kChildPassed));
}

// Each thread writes to its own slot of the array, so no lock is needed; the slots are read only
// after both threads have ended.
DWORD WINAPI LoadLibraryThread(void* lpv) {
    *static_cast<HMODULE*>(lpv) = LoadLibraryA("teska8.dll");
    return 0;
}

TEST(TraceChild, DISABLED_LoadOnTwoThreads) {
    // Nobody answers a box while the library loads: one would hang the child.
    HMODULE rghmod[2] = {};
    HANDLE rghThreads[2];
    for (int i = 0; i < 2; ++i)
        rghThreads[i] = CreateThread(nullptr, 0, LoadLibraryThread, &rghmod[i], 0, nullptr);
    // After 20 seconds the load counts as hung. TerminateProcess ends the child without the loader
    // lock, which a stuck LoadLibrary may be holding and on which ExitProcess could wait.
    if (WaitForMultipleObjects(2, rghThreads, TRUE, 20000) != WAIT_OBJECT_0)
        TerminateProcess(GetCurrentProcess(), 3);
    for (HANDLE h : rghThreads) CloseHandle(h);
    ASSERT_TRUE(rghmod[0] && rghmod[1]);
    // Created only after both loads are done, so the boxes it reports come from the ABInitialize
    // calls.
    testkit::MessageBoxWatcher watcher;
    auto lpfnInit = reinterpret_cast<LPFNABINITIALIZE>(
        reinterpret_cast<void*>(GetProcAddress(rghmod[0], "ABInitialize")));
    auto lpfnDeinit = reinterpret_cast<LPFNABDEINITIALIZE>(
        reinterpret_cast<void*>(GetProcAddress(rghmod[0], "ABDeinitialize")));
    // Two calls but one box expected: the user is told about the trace file at the first and not
    // again. Each call is matched by its own ABDeinitialize below.
    EXPECT_EQ(lpfnInit(nullptr, AB_INTERFACE_VERSION, nullptr), 1);
    EXPECT_EQ(lpfnInit(nullptr, AB_INTERFACE_VERSION, nullptr), 1);
    const auto boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot open requested file.  Disabling debug tracing.");
    lpfnDeinit();
    lpfnDeinit();
    // Both threads loaded the same module and each load took a reference, so it is freed twice
    // although the exports were fetched through the first handle alone.
    for (HMODULE hmod : rghmod) FreeLibrary(hmod);
    coretest::EndChild();
}

// Leaves the library initialised on purpose; the caller then unloads it or ends the process
// without ABDeinitialize.
HMODULE LoadAndInitialize() {
    HMODULE hmod = LoadLibraryA("teska8.dll");
    EXPECT_NE(hmod, nullptr);
    auto lpfnInit = reinterpret_cast<LPFNABINITIALIZE>(
        reinterpret_cast<void*>(GetProcAddress(hmod, "ABInitialize")));
    EXPECT_EQ(lpfnInit(nullptr, AB_INTERFACE_VERSION, nullptr), 1);
    return hmod;
}

// A box at unload would keep the process from ending.
TEST(ProcessExit, DISABLED_ExitWhileInitialized) {
    LoadAndInitialize();
    // After a failed check the test returns normally, so kChildPassed is not reported from here.
    // ExitProcess unloads the DLL while it is still initialised.
    if (!testing::Test::HasFailure()) ExitProcess(coretest::kChildPassed);
}

TEST(ProcessExit, DISABLED_FreeWhileInitialized) {
    // Gives back the load made in LoadAndInitialize, so the unloading happens inside this call
    // while the process runs on.
    EXPECT_TRUE(FreeLibrary(LoadAndInitialize()));
    if (!testing::Test::HasFailure()) ExitProcess(coretest::kChildPassed);
}

} // namespace
