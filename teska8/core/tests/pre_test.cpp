#include <cstring>
#include <string>

#include "coretest.h"
#include "MPIUTIL.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLMEM.h"
#include "wintestkit.h"

namespace {

using coretest::LibraryState;

constexpr const char* kTestKey = "Software\\Tavrin\\PreferencesTest";

class Preferences : public testing::Test {
protected:
    void SetUp() override {
        registry_.DeleteKey(HKEY_CURRENT_USER, kTestKey);
        hkey_ = PreOpenKey(HKEY_CURRENT_USER, kTestKey, 1);
        ASSERT_NE(hkey_, nullptr);
    }
    void TearDown() override { PreCloseKey(hkey_); }
    void Raw(const char* name, DWORD type, const void* data, DWORD cb) {
        ASSERT_EQ(RegSetValueExA(hkey_, name, 0, type, static_cast<const BYTE*>(data), cb),
                  ERROR_SUCCESS);
    }
    HKEY ReadOnly() {
        HKEY hkey = nullptr;
        RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &hkey);
        return hkey;
    }
    LibraryState state_;
    testkit::RegistryFixture registry_;
    HKEY hkey_ = nullptr;
};

TEST_F(Preferences, TextRoundTrip) {
    ASSERT_EQ(PreSetStringValue(hkey_, "Name", "Book"), 1);
    DWORD type = 0;
    RegQueryValueExA(hkey_, "Name", nullptr, &type, nullptr, nullptr);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    char sz[16];
    ULONG cch = 99;
    EXPECT_EQ(PreQueryStringValue(hkey_, "Name", sz, sizeof sz, &cch), 1);
    EXPECT_STREQ(sz, "Book");
    EXPECT_EQ(cch, 4u);
}

TEST_F(Preferences, TextThatFillsTheBufferIsCutAndTerminated) {
    Raw("Exact", REG_SZ, "abcd", 4);
    char sz[5];
    std::memset(sz, 'x', sizeof sz);
    ULONG cch = 0;
    EXPECT_EQ(PreQueryStringValue(hkey_, "Exact", sz, 4, &cch), PRE_TEXT_CUT);
    EXPECT_STREQ(sz, "abc");
    EXPECT_EQ(cch, 3u);
    EXPECT_EQ(PreQueryStringValue(hkey_, "Exact", sz, 5, &cch), 1);
    EXPECT_STREQ(sz, "abcd");
    Raw("Terminated", REG_SZ, "ab\0zz", 5); // a terminator inside ends the text
    EXPECT_EQ(PreQueryStringValue(hkey_, "Terminated", sz, 5, &cch), 1);
    EXPECT_STREQ(sz, "ab");
}

TEST_F(Preferences, MistypedValuesCountAsMissing) {
    const DWORD one = 1;
    Raw("Number", REG_DWORD, &one, sizeof one);
    Raw("Text", REG_SZ, "1", 1);
    Raw("Short", REG_BINARY, "\x01", 1);
    char sz[8] = "x";
    ULONG cch = 9, ul = 9;
    EXPECT_EQ(PreQueryStringValue(hkey_, "Number", sz, sizeof sz, &cch), 0);
    EXPECT_STREQ(sz, "");
    EXPECT_EQ(cch, 0u);
    EXPECT_EQ(PreQueryDWORDValue(hkey_, "Text", &ul), 0);
    EXPECT_EQ(ul, 0u);
    EXPECT_EQ(PreQueryDWORDValue(hkey_, "Short", &ul), 0);
    EXPECT_EQ(PreQueryYesNoValue(hkey_, "Number"), PRE_YESNO_MISSING);
}

TEST_F(Preferences, DefaultsAreWrittenBack) {
    char sz[16];
    ULONG cch;
    EXPECT_EQ(PreQueryStringValue_Default(hkey_, "Profile", sz, sizeof sz, &cch, "Standard"), 1);
    EXPECT_STREQ(sz, "Standard");
    EXPECT_EQ(PreQueryStringValue(hkey_, "Profile", sz, sizeof sz, &cch), 1);
    ULONG ul = 0;
    EXPECT_EQ(PreQueryDWORDValue_Default(hkey_, "Width", &ul, 120), 1);
    EXPECT_EQ(ul, 120u);
    EXPECT_EQ(PreQueryDWORDValue(hkey_, "Width", &ul), 1);
    EXPECT_EQ(PreQueryYesNoValue_Default(hkey_, "Shown", 1), 1);
    EXPECT_EQ(PreQueryYesNoValue(hkey_, "Shown"), 1);
    ASSERT_EQ(PreQueryStringValue(hkey_, "Shown", sz, sizeof sz, &cch), 1);
    EXPECT_STREQ(sz, "Yes");
}

TEST_F(Preferences, DefaultsOnAReadOnlyKeyFail) {
    const HKEY hkey = ReadOnly();
    ASSERT_NE(hkey, nullptr);
    ULONG ul = 5;
    EXPECT_EQ(PreQueryDWORDValue_Default(hkey, "Width", &ul, 120), 0);
    EXPECT_EQ(ul, 0u);
    char sz[8] = "x";
    ULONG cch = 3;
    EXPECT_EQ(PreQueryStringValue_Default(hkey, "Name", sz, sizeof sz, &cch, "d"), 0);
    EXPECT_STREQ(sz, "");
    EXPECT_EQ(PreQueryYesNoValue_Default(hkey, "Shown", 0), PRE_YESNO_MISSING);
    RegCloseKey(hkey);
}

struct YesNoCase {
    const char* stored;
    LONG result;
};

class YesNoWords : public Preferences, public testing::WithParamInterface<YesNoCase> {};

TEST_P(YesNoWords, ReadWithoutRegardToCase) {
    Raw("Flag", REG_SZ, GetParam().stored, static_cast<DWORD>(std::strlen(GetParam().stored)));
    EXPECT_EQ(PreQueryYesNoValue(hkey_, "Flag"), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Words, YesNoWords,
                         testing::Values(YesNoCase{"Yes", 1}, YesNoCase{"yES", 1},
                                         YesNoCase{"No", 0}, YesNoCase{"NO", 0},
                                         YesNoCase{"maybe", 2}, YesNoCase{"", 2}));

TEST_F(Preferences, BinaryValues) {
    const BYTE data[3] = {1, 2, 3};
    ASSERT_EQ(PreSetBinaryValue(hkey_, "Filter", data, sizeof data), 1);
    ULONG cb = 0;
    EXPECT_EQ(PreQueryBinaryValueSize(hkey_, "Filter", &cb), 1);
    EXPECT_EQ(cb, 3u);
    BYTE buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(PreQueryBinaryValue(hkey_, "Filter", buffer, sizeof buffer, &cb), 1);
    EXPECT_EQ(std::memcmp(buffer, data, 3), 0);
    BYTE small[2] = {9, 9};
    EXPECT_EQ(PreQueryBinaryValue(hkey_, "Filter", small, sizeof small, &cb), 0);
    EXPECT_EQ(small[0] | small[1], 0);
    EXPECT_EQ(cb, 0u);
}

TEST_F(Preferences, CopyKeySkipsOtherTypes) {
    const HKEY hkeySub = PreOpenKey(hkey_, "Source\\CO.3001001E", 1);
    PreSetDWORDValue(hkeySub, "Width", 77);
    PreCloseKey(hkeySub);
    const HKEY hkeySource = PreOpenKey(hkey_, "Source", 0);
    PreSetStringValue(hkeySource, "Text", "t");
    RegSetValueExA(hkeySource, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>("a\0b\0"),
                   5);
    const HKEY hkeyTarget = PreOpenKey(hkey_, "Target", 1);
    EXPECT_EQ(PreCopyKey(hkeySource, hkeyTarget), 1);
    char sz[8];
    EXPECT_EQ(PreQueryStringValue(hkeyTarget, "Text", sz, sizeof sz, nullptr), 1);
    EXPECT_NE(RegQueryValueExA(hkeyTarget, "Multi", nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    const HKEY hkeyCopied = PreOpenKey(hkeyTarget, "CO.3001001E", 0);
    ULONG ul = 0;
    EXPECT_EQ(PreQueryDWORDValue(hkeyCopied, "Width", &ul), 1);
    EXPECT_EQ(ul, 77u);
    PreCloseKey(hkeyCopied);
    PreCloseKey(hkeySource);
    PreCloseKey(hkeyTarget);
    EXPECT_EQ(PreDeleteSubKey(hkey_, "Target"), 1);
    EXPECT_FALSE(PreKeyExists(hkey_, "Target"));
    PreSetStringValue(hkey_, "Loose", "v"); // no key of that name: the value goes
    EXPECT_EQ(PreDeleteSubKey(hkey_, "Loose"), 1);
    EXPECT_EQ(PreDeleteSubKey(hkey_, "Loose"), 0);
}

LONG CountUntilSecond(HKEY, const char*, const char*, void* lpv) {
    return ++*static_cast<int*>(lpv) < 2;
}

// Binary and number values are copied as the registry holds them, whatever their size.
TEST_F(Preferences, CopyKeyCopiesBinaryAndNumberValuesAsTheyAre) {
    const HKEY hkeySource = PreOpenKey(hkey_, "Source", 1);
    const BYTE ab[5] = {1, 2, 3, 4, 5};
    struct Value {
        const char* lpszName;
        DWORD dwType;
        DWORD cb;
    } values[] = {{"Empty", REG_BINARY, 0}, {"Three", REG_DWORD, 3}, {"Four", REG_DWORD, 4},
                  {"Five", REG_DWORD, 5},   {"None", REG_DWORD, 0},  {"Bytes", REG_BINARY, 5}};
    for (const Value& v : values)
        ASSERT_EQ(RegSetValueExA(hkeySource, v.lpszName, 0, v.dwType, ab, v.cb), ERROR_SUCCESS);
    const HKEY hkeyTarget = PreOpenKey(hkey_, "Target", 1);
    EXPECT_EQ(PreCopyKey(hkeySource, hkeyTarget), 1);
    for (const Value& v : values) {
        BYTE abRead[8] = {};
        DWORD dwType = 0, cb = sizeof abRead;
        ASSERT_EQ(RegQueryValueExA(hkeyTarget, v.lpszName, nullptr, &dwType, abRead, &cb),
                  ERROR_SUCCESS)
            << v.lpszName;
        EXPECT_EQ(dwType, v.dwType) << v.lpszName;
        EXPECT_EQ(cb, v.cb) << v.lpszName;
        EXPECT_EQ(std::memcmp(abRead, ab, cb), 0) << v.lpszName;
    }
    PreCloseKey(hkeySource);
    PreCloseKey(hkeyTarget);
}

TEST_F(Preferences, EnumStopsWhenTheCallbackSaysSo) {
    for (const char* name : {"a", "b", "c"}) PreCloseKey(PreOpenKey(hkey_, name, 1));
    int c = 0;
    EXPECT_EQ(PreEnumKey(hkey_, CountUntilSecond, &c), 2u);
}

struct TagCase {
    const char* text;
    ULONG tag;
};

class PropTags : public testing::TestWithParam<TagCase> {};

TEST_P(PropTags, ConvertFromText) {
    EXPECT_EQ(PreConvertStringToPropTag(GetParam().text), GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(Texts, PropTags,
                         testing::Values(TagCase{"3001001E", 0x3001001E},
                                         TagCase{"3001001e", 0x3001001E},
                                         TagCase{"3001****", 0x30010000}, TagCase{"3001", 0},
                                         TagCase{"3001001G", 0}));

TEST(PropTag, ToText) {
    char sz[9];
    PreConvertPropTagToString(0x3001001E, sz);
    EXPECT_STREQ(sz, "3001001E");
    PreConvertPropTagToString(0x0000ABCD, sz);
    EXPECT_STREQ(sz, "0000ABCD");
    char szKey[16];
    PreBuildColKey(szKey, 0x3A08001E);
    EXPECT_STREQ(szKey, "CO.3A08001E");
    const char* lpszTag = nullptr;
    EXPECT_TRUE(PreIsColKey(szKey, &lpszTag));
    EXPECT_STREQ(lpszTag, "3A08001E");
    EXPECT_FALSE(PreIsColKey("CO.", &lpszTag));
    EXPECT_FALSE(PreIsColKey("co.3A08001E", &lpszTag));
}

struct BookKeyCase {
    const char* key;
    const char* hex; // null: not a book key
    const char* name;
};

class BookKeys : public testing::TestWithParam<BookKeyCase> {};

TEST_P(BookKeys, Split) {
    char sz[64];
    std::strcpy(sz, GetParam().key);
    char *lpszName = nullptr, *lpszHex = nullptr;
    const bool f = PreIsABKey(sz, &lpszName, &lpszHex);
    ASSERT_EQ(f, GetParam().hex != nullptr);
    if (!f) return;
    EXPECT_STREQ(lpszHex, GetParam().hex);
    EXPECT_STREQ(lpszName, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BookKeys,
    testing::Values(BookKeyCase{"AB.0A1B.My Book", "0A1B", "My Book"},
                    BookKeyCase{"AB.0A1B.Name.With.Points", "0A1B", "Name.With.Points"},
                    BookKeyCase{"AB.0A1B.A%5CB", "0A1B", "A\\B"},
                    BookKeyCase{"AB.0A1B.A%255CB", "0A1B", "A%5CB"},
                    BookKeyCase{"AB.0A1B.100%25", "0A1B", "100%"},
                    BookKeyCase{"AB.0A1B.50%off", "0A1B", "50%off"},
                    BookKeyCase{"AB.0A1B", nullptr, nullptr},
                    BookKeyCase{"AB.0A1B.", nullptr, nullptr}, BookKeyCase{"AB.", nullptr, nullptr},
                    BookKeyCase{"ab.0A1B.x", nullptr, nullptr}));

TEST_F(Preferences, BookNamesNeverReachAnotherKey) {
    const HKEY hkeyNested = PreOpenABKey(hkey_, "A\\B", "0A1B", 1);
    ASSERT_NE(hkeyNested, nullptr);
    PreSetYesNoValue(hkeyNested, "Shown", 1);
    PreCloseKey(hkeyNested);
    EXPECT_TRUE(PreKeyExists(hkey_, "AB.0A1B.A%5CB"));
    PreCloseKey(PreOpenABKey(hkey_, "A", "0A1B", 1));
    EXPECT_EQ(PreDeleteABSettings(hkey_, "A", "0A1B"), 1);
    EXPECT_TRUE(PreKeyExists(hkey_, "AB.0A1B.A%5CB"));
    // A name that holds an escape of its own keeps a key of its own.
    PreCloseKey(PreOpenABKey(hkey_, "A%5CB", "0A1B", 1));
    EXPECT_TRUE(PreKeyExists(hkey_, "AB.0A1B.A%255CB"));
    EXPECT_EQ(PreDeleteABSettings(hkey_, "A\\B", "0A1B"), 1);
    EXPECT_TRUE(PreKeyExists(hkey_, "AB.0A1B.A%255CB"));
    char szKey[PRE_NAME_SIZE];
    const std::string fits(251 - 8, 'n'), tooLong(252 - 8, 'n');
    EXPECT_TRUE(PreBuildABKey(szKey, sizeof szKey, fits.c_str(), "0A1B"));
    EXPECT_EQ(std::strlen(szKey), 251u);
    EXPECT_FALSE(PreBuildABKey(szKey, sizeof szKey, (fits + "nnnnn").c_str(), "0A1B"));
    EXPECT_EQ(PreOpenABKey(hkey_, tooLong.c_str(), "0A1B0A1B0A1B", 1), nullptr);
}

// ---- The preferences root -------------------------------------------------------------------

class PreferencesRoot : public testing::Test {
protected:
    void SetUp() override {
        registry_.DeleteKey(HKEY_CURRENT_USER, "Software\\Tavrin\\Address Book\\8");
        registry_.DeleteKey(HKEY_CURRENT_USER, "Software\\Ostrel");
        ASSERT_EQ(PreInitialize(), 1);
    }
    void TearDown() override { PreDeinitialize(); }
    testkit::RegistryFixture registry_;
    LibraryState state_;
};

TEST(PreferencesOldTrees, AreDeletedBeforeTheRootOpens) {
    LibraryState state;
    testkit::RegistryFixture registry;
    registry.DeleteKey(HKEY_CURRENT_USER, "Software\\Tavrin\\Address Book\\8");
    registry.SetString(HKEY_CURRENT_USER, "Software\\Ostrel\\HQM Address Book\\Sub", "v", "1");
    registry.SetString(HKEY_CURRENT_USER, "Software\\Ostrel\\HQM.Address Book UI", "v", "1");
    registry.SetString(HKEY_CURRENT_USER, "Software\\Ostrel\\Address Book - User Interface", "v",
                       "1");
    registry.SetString(HKEY_CURRENT_USER, "Software\\Ostrel\\Other", "v", "1");
    ASSERT_EQ(PreInitialize(), 1);
    for (const char* old :
         {"Software\\Ostrel\\HQM Address Book", "Software\\Ostrel\\HQM.Address Book UI",
          "Software\\Ostrel\\Address Book - User Interface"})
        EXPECT_FALSE(PreKeyExists(HKEY_CURRENT_USER, old)) << old;
    EXPECT_TRUE(PreKeyExists(HKEY_CURRENT_USER, "Software\\Ostrel\\Other"));
    EXPECT_TRUE(PreKeyExists(HKEY_CURRENT_USER, "Software\\Tavrin\\Address Book\\8"));
    PreDeinitialize();
}

TEST_F(PreferencesRoot, DefaultBookAndProfile) {
    EXPECT_EQ(PreLoadDefaultProfile(), nullptr);
    ASSERT_EQ(PreSaveDefaultProfile("Office"), 1);
    ASSERT_NE(PreLoadDefaultProfile(), nullptr);
    EXPECT_STREQ(PreLoadDefaultProfile(), "Office");
    ASSERT_EQ(PreSaveDefaultABInfo("Contacts", "0A1B"), 1);
    char sz[64];
    EXPECT_EQ(PreQueryStringValue(hkeyPreRoot, "Default Address Book", sz, sizeof sz, nullptr), 1);
    EXPECT_STREQ(sz, "AB.0A1B.Contacts");
}

// Every name reads back from its key as it was; names without '%' or '\\' keep the keys that
// earlier versions stored.
TEST(BookKeyNames, ReadBackAsTheyWere) {
    struct Case {
        const char* lpszName;
        const char* lpszKey;
    } cases[] = {{"My Book", "AB.0A1B.My Book"},    {"A\\B", "AB.0A1B.A%5CB"},
                 {"A%5CB", "AB.0A1B.A%255CB"},      {"%", "AB.0A1B.%25"},
                 {"%%25\\", "AB.0A1B.%25%2525%5C"}, {"a.b", "AB.0A1B.a.b"}};
    for (const Case& c : cases) {
        char szKey[PRE_NAME_SIZE];
        ASSERT_TRUE(PreBuildABKey(szKey, sizeof szKey, c.lpszName, "0A1B")) << c.lpszName;
        EXPECT_STREQ(szKey, c.lpszKey);
        char *lpszName = nullptr, *lpszHex = nullptr;
        ASSERT_TRUE(PreIsABKey(szKey, &lpszName, &lpszHex)) << c.lpszName;
        EXPECT_STREQ(lpszName, c.lpszName);
    }
}

TEST_F(PreferencesRoot, TheLastUsedBookComesBackUnderItsOwnName) {
    ASSERT_EQ(PreSaveDefaultABInfo("A%5CB", "0A1B"), 1);
    ABIDENT* lpIdent = PreLoadDefaultABIDENT();
    ASSERT_NE(lpIdent, nullptr);
    EXPECT_STREQ(lpIdent->lpszDisplayName, "A%5CB");
    UTLMemFree(lpIdent);
}

TEST_F(PreferencesRoot, CopyAsksBeforeReplacing) {
    const HKEY hkeyOld = PreOpenABKey(hkeyPreRoot, "Old", "0A1B", 1);
    PreSetDWORDValue(hkeyOld, "Sort", 1);
    const HKEY hkeyTaken = PreOpenABKey(hkeyPreRoot, "Taken", "0A1B", 1);
    PreSetDWORDValue(hkeyTaken, "Sort", 2);
    PreCloseKey(hkeyTaken);
    testkit::MessageBoxWatcher watcher;
    watcher.Answer(IDNO);
    EXPECT_EQ(PreCopyABSettings(nullptr, hkeyPreRoot, hkeyOld, "Old", "Taken", "0A1B"), nullptr);
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].text,
              "Settings for an address book named Taken exist already.  Do you want to replace "
              "them?");
    ULONG ul = 0;
    HKEY hkey = PreOpenABKey(hkeyPreRoot, "Taken", "0A1B", 0);
    EXPECT_EQ(PreQueryDWORDValue(hkey, "Sort", &ul), 1);
    EXPECT_EQ(ul, 2u);
    PreCloseKey(hkey);
    watcher.Answer(IDYES);
    hkey = PreCopyABSettings(nullptr, hkeyPreRoot, hkeyOld, "Old", "Taken", "0A1B");
    ASSERT_NE(hkey, nullptr);
    EXPECT_EQ(PreQueryDWORDValue(hkey, "Sort", &ul), 1);
    EXPECT_EQ(ul, 1u);
    PreCloseKey(hkey);
    EXPECT_TRUE(PreKeyExists(hkeyPreRoot, "AB.0A1B.Old")); // the source stays
    PreCloseKey(hkeyOld);
}

TEST(PreferencesHelp, HelpFileOfALanguage) {
    LibraryState state;
    testkit::RegistryFixture registry;
    registry.SetString(HKEY_LOCAL_MACHINE, "Software\\Tavrin\\Address Book\\8\\Help\\EN",
                       "Help File", "C:\\help\\TESKA8EN.HLP");
    char sz[MAX_PATH];
    EXPECT_EQ(PreGetHelpFile("EN", sz, sizeof sz), 1);
    EXPECT_STREQ(sz, "C:\\help\\TESKA8EN.HLP");
    EXPECT_EQ(PreGetHelpFile("DE", sz, sizeof sz), 0);
    EXPECT_EQ(PreGetHelpFile("..\\EN", sz, sizeof sz), 0);
}

} // namespace
