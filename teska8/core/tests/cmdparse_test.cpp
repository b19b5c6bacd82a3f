#include "CMDPARSE.h"

#include <sstream>
#include <string>

#include "coretest.h"
#include "wintestkit.h"

namespace {

using coretest::Env;
using coretest::EnvList;

// ---- Execution options ----------------------------------------------------------------------

struct OptionCase {
    const char* qvk;
    const char* abwin;
    const char* qvkwin;
    const char* lpszExplicit;
    int slot;
    const char* value; // null: the slot is not found; "" a flag
};

class ExecutionOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(ExecutionOptions, LaterSourcesOverrideEarlierOnes) {
    const OptionCase& c = GetParam();
    SetEnvironmentVariableA("QVK", c.qvk);
    SetEnvironmentVariableA("ABWIN", c.abwin);
    SetEnvironmentVariableA("QVKWIN", c.qvkwin);
    EXPECT_EQ(CmdParseAnalyzeExecutionParameters(c.lpszExplicit), 1);
    for (const char* name : {"QVK", "ABWIN", "QVKWIN"}) SetEnvironmentVariableA(name, nullptr);
    const CmdOption& option = CmdParseGetOption(c.slot);
    if (!c.value) {
        EXPECT_EQ(option.fFound, 0);
        return;
    }
    ASSERT_EQ(option.fFound, 1);
    if (*c.value)
        EXPECT_STREQ(option.lpszValue, c.value);
    else
        EXPECT_EQ(option.lpszValue, nullptr);
}

const std::string k64Words = [] {
    std::string words;
    for (int i = 0; i < 64; ++i) words += "w ";
    return words + "/l=DE";
}();
const std::string kLongValue = "/l=DE " + std::string(130, 'x');

INSTANTIATE_TEST_SUITE_P(
    Sources, ExecutionOptions,
    testing::Values(OptionCase{"/l=DE", nullptr, "/l=FR", nullptr, 2, "FR"},
                    OptionCase{"/l=DE", "/l=IT", nullptr, nullptr, 2, "IT"},
                    OptionCase{nullptr, "/l=IT", "/l=NL", nullptr, 2, "NL"},
                    OptionCase{"/l=DE", "/l=IT", "/l=NL", "/l=ES", 2, "ES"},
                    OptionCase{"/l=DE /l=FR", nullptr, nullptr, nullptr, 2, "FR"},
                    OptionCase{"/L=de", nullptr, nullptr, nullptr, 2, "de"},
                    OptionCase{"-l-EN", nullptr, nullptr, nullptr, 2, "EN"},
                    OptionCase{"\\l=EN", nullptr, nullptr, nullptr, 2, "EN"},
                    OptionCase{nullptr, nullptr, nullptr, "\t/l=EN\r\n", 2, "EN"},
                    OptionCase{"/l", nullptr, nullptr, nullptr, 2, nullptr},
                    OptionCase{"/l=", nullptr, nullptr, nullptr, 2, nullptr},
                    OptionCase{"/lx", nullptr, nullptr, nullptr, 2, nullptr},
                    OptionCase{"l=EN", nullptr, nullptr, nullptr, 2, nullptr},
                    OptionCase{"/li", nullptr, nullptr, nullptr, 2, nullptr},
                    OptionCase{"/li", nullptr, nullptr, nullptr, 3, ""},
                    OptionCase{"/li=x", nullptr, nullptr, nullptr, 3, nullptr},
                    OptionCase{"/@u=bob", nullptr, nullptr, nullptr, 16, "bob"},
                    OptionCase{"/ID=7", nullptr, nullptr, nullptr, 16, "7"},
                    OptionCase{"/qvk=a /sa /fl", nullptr, nullptr, nullptr, 13, ""},
                    OptionCase{"/qvk=a /sa /fl", nullptr, nullptr, nullptr, 12, "a"},
                    OptionCase{k64Words.c_str(), nullptr, nullptr, nullptr, 2, nullptr},
                    OptionCase{kLongValue.c_str(), nullptr, nullptr, nullptr, 2, nullptr},
                    OptionCase{nullptr, nullptr, nullptr, kLongValue.c_str(), 2, nullptr}));

TEST(LanguageCode, OnlyTwoLetters) {
    for (const char* good : {"DE", "en", "Zz"}) EXPECT_TRUE(IsLanguageCode(good)) << good;
    for (const char* bad : {"", "D", "DEU", "\\x", "*", "??", "D1", ".."})
        EXPECT_FALSE(IsLanguageCode(bad)) << bad;
    EXPECT_FALSE(IsLanguageCode(nullptr));
}

// ---- Language search, one process per case --------------------------------------------------

constexpr const char* kPreferredKey =
    "Software\\Tavrin\\Products\\Address Book\\8\\InterfaceLanguage\\Preferred";

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

TEST(SearchChild, DISABLED_Search) {
    CmdParseAnalyzeExecutionParameters(nullptr);
    coretest::OwnFolder folder(Split(Env("T8_LIBS")));
    testkit::TempDir current;
    coretest::CopyFromProgramDir(current.Path(), Split(Env("T8_CWD_LIBS")));
    ASSERT_TRUE(SetCurrentDirectoryA(current.Path().c_str()));
    testkit::MessageBoxWatcher watcher;
    const std::string argument = Env("T8_ARG");
    const HINSTANCE hinst =
        LoadLanguageResourceDLL(folder.Own(), argument.empty() ? nullptr : argument.c_str());
    SetCurrentDirectoryA(folder.Path().c_str());
    EXPECT_EQ(coretest::ModuleName(hinst), Env("T8_EXPECT_LIB"));
    if (hinst) {
        EXPECT_STREQ(CmdParseLanguageCode(), Env("T8_EXPECT_CODE").c_str());
    }
    const std::string box = Env("T8_EXPECT_BOX");
    const auto boxes = watcher.Boxes();
    if (box.empty()) {
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, hinst ? "Address Book Warning" : "Address Book");
        EXPECT_NE(boxes[0].text.find(box), std::string::npos) << boxes[0].text;
    }
    if (hinst) FreeLibrary(hinst);
    coretest::EndChild();
}

struct SearchCase {
    const char* name;
    const char* libs;    // in the library's own folder
    const char* cwdLibs; // in the current folder
    const char* argument;
    const char* qvk;
    const char* preferred; // null: no registry value
    const char* expectLib; // "": nothing loaded
    const char* expectCode;
    const char* expectBox; // part of the box's text, "" for none
    DWORD preferredType = REG_SZ;
};

std::ostream& operator<<(std::ostream& os, const SearchCase& c) {
    return os << c.name;
}

class LanguageSearch : public testing::TestWithParam<SearchCase> {};

const char kFallback[] = "has been found and is being used instead";
const char kNone[] = "Cannot load language resource DLL.";

TEST_P(LanguageSearch, FindsTheLibrary) {
    const SearchCase& c = GetParam();
    testkit::RegistryFixture registry;
    if (c.preferred)
        registry.SetString(HKEY_CURRENT_USER, kPreferredKey, nullptr, c.preferred, c.preferredType);
    else
        registry.DeleteKey(HKEY_CURRENT_USER, kPreferredKey);
    const EnvList env = {{"T8_LIBS", c.libs},
                         {"T8_CWD_LIBS", c.cwdLibs},
                         {"T8_ARG", c.argument},
                         {"QVK", c.qvk},
                         {"T8_EXPECT_LIB", c.expectLib},
                         {"T8_EXPECT_CODE", c.expectCode},
                         {"T8_EXPECT_BOX", c.expectBox}};
    EXPECT_EQ(coretest::RunChild("SearchChild.DISABLED_Search", env),
              static_cast<DWORD>(coretest::kChildPassed));
}

// A preferred language stored with more than the two letters that count.
const std::string kLongPreferredText = "NL" + std::string(200, 'x');
const char* const kLongPreferred = kLongPreferredText.c_str();

const std::string kArgumentWarningIT =
    std::string("specified by the initialization parameter could not be found.  A resource DLL "
                "based on the language 'IT' ") +
    kFallback;

// Run under the locale of the tree (English, United States: code US).
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageSearch,
    testing::Values(
        SearchCase{"argument", "TESKA8DE.DLL,TESKA8EN.DLL", "", "DE", "", nullptr, "TESKA8DE.DLL",
                   "DE", ""},
        SearchCase{"argument_first_two", "TESKA8DE.DLL", "", "dex", "", nullptr, "TESKA8DE.DLL",
                   "de", ""},
        SearchCase{"first_warning_wins", "TESKA8IT.DLL,TESKA8EN.DLL", "", "XX", "/l=FR", "IT",
                   "TESKA8IT.DLL", "IT", kArgumentWarningIT.c_str()},
        SearchCase{"option", "TESKA8IT.DLL,TESKA8EN.DLL", "", "", "/l=IT", nullptr, "TESKA8IT.DLL",
                   "IT", ""},
        SearchCase{"option_missing", "TESKA8EN.DLL", "", "", "/l=FR", nullptr, "TESKA8EN.DLL", "EN",
                   "specified by the '/l' execution option could not be found"},
        SearchCase{"registry", "TESKA8NL.DLL,TESKA8EN.DLL", "", "", "", "NLD", "TESKA8NL.DLL", "NL",
                   ""},
        SearchCase{"registry_expandable", "TESKA8NL.DLL,TESKA8EN.DLL", "", "", "", "NL",
                   "TESKA8NL.DLL", "NL", "", REG_EXPAND_SZ},
        SearchCase{"registry_long", "TESKA8NL.DLL,TESKA8EN.DLL", "", "", "", kLongPreferred,
                   "TESKA8NL.DLL", "NL", ""},
        SearchCase{"registry_missing", "TESKA8EN.DLL", "", "", "", "DE", "TESKA8EN.DLL", "EN",
                   "InterfaceLanguage\\Preferred' setting"},
        SearchCase{"wildcard", "TESKA8NL.DLL", "", "", "", nullptr, "TESKA8NL.DLL", "NL", ""},
        SearchCase{"wildcard_english", "TESKA8EN.DLL", "", "", "", nullptr, "TESKA8EN.DLL", "EN",
                   ""},
        SearchCase{"decoy_skipped", "TESKA8DEU.DLL,TESKA8NL.DLL", "", "", "", nullptr,
                   "TESKA8NL.DLL", "NL", ""},
        SearchCase{"decoy_only", "TESKA8DEU.DLL", "", "", "", nullptr, "", "", kNone},
        SearchCase{"nothing", "", "", "", "", nullptr, "", "", kNone},
        SearchCase{"never_current_folder", "TESKA8EN.DLL", "TESKA8DE.DLL", "DE", "", nullptr,
                   "TESKA8EN.DLL", "EN", "initialization parameter"},
        SearchCase{"current_folder_only", "", "TESKA8EN.DLL,TESKA8DE.DLL", "DE", "", nullptr, "",
                   "", kNone},
        SearchCase{"path_as_code", "TESKA8EN.DLL", "", "\\x", "", nullptr, "TESKA8EN.DLL", "EN",
                   "initialization parameter"},
        SearchCase{"wildcard_as_code", "TESKA8DE.DLL", "", "*", "/l=??", "..", "TESKA8DE.DLL", "DE",
                   "initialization parameter"}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// Run by the entry that starts this program under a German locale.
TEST(DISABLED_GermanSystem, SystemLanguageIsTriedBeforeTheWildcard) {
    testkit::RegistryFixture registry;
    registry.DeleteKey(HKEY_CURRENT_USER, kPreferredKey);
    EXPECT_EQ(
        coretest::RunChild("SearchChild.DISABLED_Search", {{"T8_LIBS", "TESKA8DE.DLL,TESKA8EN.DLL"},
                                                           {"T8_EXPECT_LIB", "TESKA8DE.DLL"},
                                                           {"T8_EXPECT_CODE", "DE"}}),
        static_cast<DWORD>(coretest::kChildPassed));
}

} // namespace
