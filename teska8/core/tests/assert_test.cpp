#include <string>

#include "coretest.h"
#include "DBGTRACE.h"
#include "UTLASERT.h"
#include "wintestkit.h"

namespace {

using coretest::Env;
using coretest::RunChild;

constexpr const char* kSection = "teska8 Debug";

// The boxes a child case saw, as "caption|text" lines.
std::string Seen(const testkit::MessageBoxWatcher& watcher) {
    std::string seen;
    for (const auto& box : watcher.Boxes()) seen += box.caption + "|" + box.text + "\n";
    return seen;
}

// One assertion with the switches of WIN.INI read as at library start; the box, if any, is
// answered with Retry.
TEST(AssertChild, DISABLED_OneAssertion) {
    DbgReadSettings();
    testkit::MessageBoxWatcher watcher;
    watcher.Answer(IDRETRY);
    const int result = UTLAssertFail("c:\\src\\module.cpp", 123);
    const bool fBox = Env("T8_EXPECT_BOX") == "1";
    if (fBox) {
        ASSERT_EQ(watcher.Boxes().size(), 1u) << Seen(watcher);
        const auto box = watcher.Boxes()[0];
        EXPECT_EQ(box.caption, "Address Book");
        EXPECT_EQ(box.text, "Assertion Failed (c:\\src\\module.cpp:123)\r\n\r\nAbort -> Enter "
                            "Debugger\r\nRetry -> Keep Going\r\nIgnore -> Supress Future Asserts");
        EXPECT_EQ(box.buttons.size(), 3u);
        EXPECT_EQ(result, IDRETRY);
    } else {
        EXPECT_TRUE(watcher.Boxes().empty()) << Seen(watcher);
        EXPECT_EQ(result, 0);
    }
    coretest::EndChild();
}

struct BoxCase {
    const char* debug;
    const char* showAsserts; // null: absent
    bool box;
};

class AssertionBoxRule : public testing::TestWithParam<BoxCase> {};

TEST_P(AssertionBoxRule, OneProcessPerCase) {
    testkit::IniFixture ini;
    ini.Set(kSection, "debug", GetParam().debug);
    ini.Set(kSection, "debug-file", "aux");
    ini.Set(kSection, "show-asserts", GetParam().showAsserts);
    EXPECT_EQ(RunChild("AssertChild.DISABLED_OneAssertion",
                       {{"T8_EXPECT_BOX", GetParam().box ? "1" : "0"}}),
              static_cast<DWORD>(coretest::kChildPassed));
}

INSTANTIATE_TEST_SUITE_P(DebugAndKey, AssertionBoxRule,
                         testing::Values(BoxCase{"on", nullptr, true}, BoxCase{"on", "on", true},
                                         BoxCase{"on", "OFF", false}, BoxCase{"on", "maybe", true},
                                         BoxCase{"off", nullptr, false}, BoxCase{"off", "On", true},
                                         BoxCase{"off", "off", false}));

// Ignore silences every later assertion box of the process.
TEST(AssertChild, DISABLED_IgnoreSilences) {
    DbgReadSettings();
    testkit::MessageBoxWatcher watcher;
    watcher.Answer(IDIGNORE);
    EXPECT_EQ(UTLAssertFail("a.cpp", 1), IDIGNORE);
    EXPECT_EQ(UTLAssertFail("a.cpp", 2), 0);
    EXPECT_EQ(watcher.Boxes().size(), 1u) << Seen(watcher);
    coretest::EndChild();
}

TEST(AssertionBox, IgnoreSilencesTheRestOfTheProcess) {
    testkit::IniFixture ini;
    ini.Set(kSection, "debug", "on");
    ini.Set(kSection, "debug-file", "aux");
    ini.Set(kSection, "show-asserts", nullptr);
    EXPECT_EQ(RunChild("AssertChild.DISABLED_IgnoreSilences"),
              static_cast<DWORD>(coretest::kChildPassed));
}

// The misspelt key is read only when the correct one is absent.
TEST(AssertChild, DISABLED_NotImplemented) {
    DbgReadSettings();
    testkit::MessageBoxWatcher watcher;
    const int result = UTLNotImplemented("DlgMailCurrentSelection", "d.cpp", 9);
    if (Env("T8_EXPECT_BOX") == "1") {
        ASSERT_EQ(watcher.Boxes().size(), 1u);
        EXPECT_EQ(watcher.Boxes()[0].text,
                  "Not Implemented (DlgMailCurrentSelection)\r\nLocation (d.cpp:9)");
        EXPECT_EQ(result, IDOK);
    } else {
        EXPECT_TRUE(watcher.Boxes().empty()) << Seen(watcher);
    }
    coretest::EndChild();
}

struct NotImplementedCase {
    const char* correct;
    const char* misspelt;
    bool box;
};

class NotImplementedBoxRule : public testing::TestWithParam<NotImplementedCase> {};

TEST_P(NotImplementedBoxRule, MisspeltKeyIsTheFallback) {
    testkit::IniFixture ini;
    ini.Set(kSection, "debug", "off");
    ini.Set(kSection, "show-notimplementedmsg", GetParam().correct);
    ini.Set(kSection, "show-notimpementedmsg", GetParam().misspelt);
    EXPECT_EQ(RunChild("AssertChild.DISABLED_NotImplemented",
                       {{"T8_EXPECT_BOX", GetParam().box ? "1" : "0"}}),
              static_cast<DWORD>(coretest::kChildPassed));
}

INSTANTIATE_TEST_SUITE_P(Keys, NotImplementedBoxRule,
                         testing::Values(NotImplementedCase{nullptr, "on", true},
                                         NotImplementedCase{"off", "on", false},
                                         NotImplementedCase{"on", nullptr, true},
                                         NotImplementedCase{nullptr, nullptr, false}));

} // namespace
