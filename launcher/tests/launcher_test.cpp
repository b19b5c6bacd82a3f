#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "LAUNCH.h"
#include "wintestkit.h"

namespace {

constexpr char kLibrarySubkey[] = "Software\\Tavrin\\Products\\Address Book\\8";
constexpr char kLanguageSubkey[] =
    "Software\\Tavrin\\Products\\Address Book\\8\\InterfaceLanguage\\Preferred";
constexpr DWORD kTimeout = 30000;

const char* const kNotFound =
    "The address book could not be located.  This is usually due to incorrect information in "
    "the registry or you do not have a correct version of MAPI32.DLL installed.  Contact "
    "Microsoft to obtain a new MAPI32.DLL.";

// ---- What the launcher reads ------------------------------------------------------------------

struct TokenCase {
    const char* line;
    bool noSplash;
};

class NoSplashTokenTest : public testing::TestWithParam<TokenCase> {};

TEST_P(NoSplashTokenTest, Decides) {
    EXPECT_EQ(LaunchHasNoSplashToken(GetParam().line), GetParam().noSplash) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoSplashTokenTest,
    testing::Values(TokenCase{"/bl", true}, TokenCase{"-bl", true}, TokenCase{"bl", true},
                    TokenCase{"/BL=1", true}, TokenCase{"/:", true}, TokenCase{":", true},
                    TokenCase{"x /bl", true}, TokenCase{"/bl:x", true}, TokenCase{"\t-Bl\t", true},
                    TokenCase{"/blue /bl", true}, TokenCase{"/blue", false},
                    TokenCase{"/blink", false}, TokenCase{"xbl", false}, TokenCase{"/xbl", false},
                    TokenCase{"a:b", false}, TokenCase{"", false}, TokenCase{nullptr, false}));

class RegistryReadTest : public testing::Test {
protected:
    testkit::RegistryFixture registry_;
};

TEST_F(RegistryReadTest, LibraryPathDefaultsUnlessAString) {
    registry_.DeleteValue(HKEY_LOCAL_MACHINE, kLibrarySubkey, "File Location");
    EXPECT_EQ(LaunchReadLibraryPath(), "TESKA8.DLL");

    registry_.SetString(HKEY_LOCAL_MACHINE, kLibrarySubkey, "File Location", "C:\\AB\\T8.DLL");
    EXPECT_EQ(LaunchReadLibraryPath(), "C:\\AB\\T8.DLL");

    SetEnvironmentVariableA("LAUNCH_TEST_DIR", "C:\\Expanded");
    registry_.SetString(HKEY_LOCAL_MACHINE, kLibrarySubkey, "File Location",
                        "%LAUNCH_TEST_DIR%\\T8.DLL", REG_EXPAND_SZ);
    EXPECT_EQ(LaunchReadLibraryPath(), "C:\\Expanded\\T8.DLL");

    // Not a string, or without a terminator: never read as a path.
    const char unterminated[] = {'C', ':', '\\', 'X'};
    registry_.SetValue(HKEY_LOCAL_MACHINE, kLibrarySubkey, "File Location", REG_BINARY,
                       unterminated, sizeof unterminated);
    EXPECT_EQ(LaunchReadLibraryPath(), "TESKA8.DLL");
    registry_.SetValue(HKEY_LOCAL_MACHINE, kLibrarySubkey, "File Location", REG_SZ, unterminated,
                       sizeof unterminated);
    EXPECT_EQ(LaunchReadLibraryPath(), "C:\\X");
    const std::string overlong(400, 'a');
    registry_.SetString(HKEY_LOCAL_MACHINE, kLibrarySubkey, "File Location", overlong);
    EXPECT_EQ(LaunchReadLibraryPath(), "TESKA8.DLL");
}

TEST_F(RegistryReadTest, LanguageCodeIsTwoLetters) {
    for (const auto& [stored, code] :
         {std::pair{"DE", "DE"}, std::pair{"it", "it"}, std::pair{"DEU", ""}, std::pair{"*", ""},
          std::pair{"\\x", ""}, std::pair{"..", ""}, std::pair{"", ""}}) {
        registry_.SetString(HKEY_CURRENT_USER, kLanguageSubkey, nullptr, stored);
        EXPECT_EQ(LaunchReadLanguageCode(), code) << stored;
    }
    registry_.DeleteKey(HKEY_CURRENT_USER, kLanguageSubkey);
    EXPECT_EQ(LaunchReadLanguageCode(), "");
}

// ---- The launcher as a program ----------------------------------------------------------------

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FixtureFile(const char* name) {
    return testkit::ExecutableDir() + "launcher-fixture\\" + name;
}

std::string LineStartingWith(const std::string& log, const std::string& start) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) return line;
    return {};
}

// One run of a launcher in a folder of its own holding the library files a test puts there.
class LauncherRun : public testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariableA("FAKE_TESKA8_LOG", dir_.File("log.txt").c_str());
        SetEnvironmentVariableA("FAKE_TESKA8_SHOT", dir_.File("splash.png").c_str());
        SetEnvironmentVariableA("FAKE_TESKA8_INIT", nullptr);
        SetEnvironmentVariableA("FAKE_TESKA8_HOLD", nullptr);
        registry_.DeleteKey(HKEY_CURRENT_USER, kLanguageSubkey);
        UseLibrary("fake_teska8.dll");
    }

    void Put(const char* fixture, const char* name) {
        ASSERT_TRUE(CopyFileA(FixtureFile(fixture).c_str(), dir_.File(name).c_str(), FALSE))
            << fixture;
    }

    // The address-book library as TESKA8.DLL in the folder, named by "File Location".
    void UseLibrary(const char* fixture) {
        Put(fixture, "TESKA8.DLL");
        registry_.SetString(HKEY_LOCAL_MACHINE, kLibrarySubkey, "File Location",
                            dir_.File("TESKA8.DLL"));
    }

    std::unique_ptr<testkit::Process> Start(const std::string& args,
                                            const char* launcher = nullptr) {
        const std::string source =
            launcher ? FixtureFile(launcher) : testkit::ExecutableDir() + "ablaunch.exe";
        const std::string copy = dir_.File(launcher ? launcher : "ablaunch.exe");
        CopyFileA(source.c_str(), copy.c_str(), FALSE);
        auto process = std::make_unique<testkit::Process>("\"" + copy + "\" " + args);
        EXPECT_TRUE(process->Started());
        return process;
    }

    // Runs the launcher to its end, answering its message boxes.
    DWORD Run(const std::string& args, const char* launcher = nullptr) {
        auto process = Start(args, launcher);
        boxes_.WatchProcess(process->Id());
        return process->Wait(kTimeout);
    }

    std::string Log() const { return ReadText(dir_.File("log.txt")); }

    testkit::TempDir dir_;
    testkit::RegistryFixture registry_;
    testkit::MessageBoxWatcher boxes_{0};
};

TEST_F(LauncherRun, RunsTheDialogWithTheFixedRequest) {
    Put("splash8.dll", "TESKA8EN.DLL");
    ASSERT_EQ(Run(""), 0u);
    const std::string log = Log();
    EXPECT_EQ(LineStartingWith(log, "ABInitialize"),
              "ABInitialize parent=00000000 version=0x1000e language=(null)");
    EXPECT_EQ(LineStartingWith(log, "ABInvokeAddressBook"),
              "ABInvokeAddressBook version=0x1000e result=0 flags=0x110f5 parent=00000000 "
              "splash=yes target=3 caption=00000000 cancel=00000000 ok=00000000 book=00000000 "
              "defaults=00000000 dial=00000000 mail=00000000 reply=00000000");
    EXPECT_NE(LineStartingWith(log, "ABDeinitialize"), "");
    EXPECT_EQ(LineStartingWith(log, "ABFreeFullReply"), ""); // bound, never called
    EXPECT_TRUE(boxes_.Boxes().empty());
}

struct SplashCase {
    const char* name;
    const char* library;
    const char* language; // preferred code, or null
    int width, height;
    std::uint32_t top, left, right;
};

class SplashDepthTest : public LauncherRun, public testing::WithParamInterface<SplashCase> {};

// The splash is centred, exactly the bitmap's size, and shows its pixels at either depth.
TEST_P(SplashDepthTest, ShowsTheBitmap) {
    const SplashCase& c = GetParam();
    if (c.language) {
        registry_.SetString(HKEY_CURRENT_USER, kLanguageSubkey, nullptr, c.language);
        Put(c.library, (std::string("TESKA8") + c.language + ".DLL").c_str());
        Put("splash8.dll", "TESKA8EN.DLL"); // present, but not preferred
    } else {
        Put(c.library, "TESKA8EN.DLL");
    }
    ASSERT_EQ(Run(""), 0u);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - c.width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - c.height) / 2;
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "splash class=ZRAB_Splash title=Address Book rect=%d,%d,%d,%d style=%#lx "
                  "top=%06x left=%06x right=%06x",
                  x, y, x + c.width, y + c.height,
                  static_cast<unsigned long>(WS_POPUP | WS_SYSMENU | WS_VISIBLE | WS_CLIPSIBLINGS),
                  c.top, c.left, c.right);
    EXPECT_EQ(LineStartingWith(Log(), "splash"), expected);
    CopyFileA(dir_.File("splash.png").c_str(),
              (testkit::ExecutableDir() + "launcher-splash-" + c.name + ".png").c_str(), FALSE);
}

INSTANTIATE_TEST_SUITE_P(Depths, SplashDepthTest,
                         testing::Values(SplashCase{"8bpp", "splash8.dll", nullptr, 64, 40,
                                                    0x30C050, 0x2080E0, 0xF04010},
                                         SplashCase{"24bpp", "splash24.dll", "DE", 80, 48, 0x30C050,
                                                    0x11AA33, 0xCC2299}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherRun, NoSplashTokenSuppressesTheSplash) {
    Put("splash8.dll", "TESKA8EN.DLL");
    ASSERT_EQ(Run("/BL=1"), 0u);
    EXPECT_NE(LineStartingWith(Log(), "ABInvokeAddressBook").find("splash=no"), std::string::npos);
    EXPECT_EQ(LineStartingWith(Log(), "splash"), "");
}

TEST_F(LauncherRun, NoLanguageLibraryMeansNoSplash) {
    ASSERT_EQ(Run(""), 0u);
    EXPECT_NE(LineStartingWith(Log(), "ABInvokeAddressBook").find("splash=no"), std::string::npos);
}

TEST_F(LauncherRun, ABadLanguageCodeFallsBackToEnglish) {
    registry_.SetString(HKEY_CURRENT_USER, kLanguageSubkey, nullptr, "..");
    Put("splash8.dll", "TESKA8EN.DLL");
    ASSERT_EQ(Run(""), 0u);
    EXPECT_NE(LineStartingWith(Log(), "splash").find("left=2080e0"), std::string::npos);
}

TEST_F(LauncherRun, MissingFileLocationLoadsTheLibraryBesideTheLauncher) {
    registry_.DeleteValue(HKEY_LOCAL_MACHINE, kLibrarySubkey, "File Location");
    ASSERT_EQ(Run(""), 0u);
    EXPECT_NE(LineStartingWith(Log(), "ABInvokeAddressBook"), "");
}

struct FailureCase {
    const char* name;
    const char* library; // null: "File Location" names a missing file
    bool initFails;
    const char* launcher; // null: the real launcher
    const char* caption;
    const char* message;
};

class StartFailureTest : public LauncherRun, public testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailureTest, ShowsTheErrorBoxAndEndsWithOne) {
    const FailureCase& c = GetParam();
    Put("splash8.dll", "TESKA8EN.DLL");
    if (c.library)
        UseLibrary(c.library);
    else
        registry_.SetString(HKEY_LOCAL_MACHINE, kLibrarySubkey, "File Location",
                            dir_.File("MISSING.DLL"));
    if (c.initFails) SetEnvironmentVariableA("FAKE_TESKA8_INIT", "0");

    ASSERT_EQ(Run("", c.launcher), 1u);
    const auto shown = boxes_.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, c.caption);
    EXPECT_EQ(shown[0].text, c.message);
    EXPECT_EQ(shown[0].buttons.size(), 1u);
    EXPECT_EQ(LineStartingWith(Log(), "ABInvokeAddressBook"), "");
    EXPECT_EQ(LineStartingWith(Log(), "ABDeinitialize"), "");
    EXPECT_FALSE(FindWindowA("ZRAB_Splash", nullptr)); // removed before the box
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    testing::Values(
        FailureCase{"NotFound", nullptr, false, nullptr, "Address Book Error", kNotFound},
        FailureCase{"MissingExport", "fake_teska8_partial.dll", false, nullptr,
                    "Address Book Error",
                    "The address book could not be loaded.  The file is either out of date or "
                    "corrupt."},
        FailureCase{"InitFails", "fake_teska8.dll", true, nullptr, "Address Book Error",
                    "There was an error starting the address book."},
        FailureCase{"FallbackTexts", "fake_teska8_partial.dll", false, "ablaunch_nostrings.exe",
                    "Address Book Error",
                    "An unknown error occurred trying to initialize the address book."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherRun, ASecondStartBringsTheRunningAddressBookForward) {
    SetEnvironmentVariableA("FAKE_TESKA8_HOLD", "1");
    auto first = Start("/bl");
    ASSERT_TRUE(testkit::WaitForWindow("ZRABDlg80", nullptr, kTimeout, first->Id()));

    SetEnvironmentVariableA("FAKE_TESKA8_LOG", dir_.File("second.txt").c_str());
    auto second = Start("/bl");
    const DWORD secondExit = second->Wait(kTimeout);
    EXPECT_NE(secondExit, 0u);
    EXPECT_NE(secondExit, STILL_ACTIVE);
    EXPECT_EQ(first->Wait(kTimeout), 0u);
    EXPECT_NE(LineStartingWith(Log(), "hold restored"), "");
    EXPECT_EQ(ReadText(dir_.File("second.txt")), ""); // the second start loaded nothing
}

} // namespace
