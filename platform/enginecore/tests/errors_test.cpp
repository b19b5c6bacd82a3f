#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ulmex_test.h"

namespace {

std::vector<UlxErrorEntry> Errors() {
    std::uint32_t n = 0;
    UlxTestGetErrors(nullptr, 0, &n);
    std::vector<UlxErrorEntry> v(n);
    UlxTestGetErrors(v.data(), n, &n);
    return v;
}

class ErrorStoreTest : public ::testing::Test {
protected:
    void SetUp() override { UlxTestClearErrors(); }
};

TEST_F(ErrorStoreTest, SavesEntriesWithTheirFields) {
    OsSaveErrorByLang(0, 0x2EAE, 0x3F1C, nullptr, 0);
    OsSaveAnsiError(1, 0x2EAE, 7, "column");
    OsSaveErrorByLang(5, 0x3303, 16151, "server text", 0x1234);
    const auto e = Errors();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].flag, 0);
    EXPECT_EQ(e[0].code, 0x2EAE);
    EXPECT_EQ(e[0].context, 0x3F1Cu);
    EXPECT_STREQ(e[0].text, "");
    EXPECT_EQ(e[0].ansi, 0);
    EXPECT_STREQ(e[1].text, "column");
    EXPECT_EQ(e[1].ansi, 1);
    EXPECT_EQ(e[2].language, 0x1234u);
    OsClearError();
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ErrorStoreTest, CutsTextsAndDropsEntriesPastThirtyTwo) {
    const std::string longText(300, 'x');
    for (int i = 0; i < 40; ++i) OsSaveAnsiError(1, static_cast<DBIResult>(i), 0, longText.c_str());
    const auto e = Errors();
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(std::string(e[0].text), std::string(127, 'x'));
    EXPECT_EQ(e[31].code, 31);
}

TEST_F(ErrorStoreTest, ProtectionKeepsTheFirstError) {
    OsSaveAnsiError(0, 0x2501, 0, "first");
    EXPECT_EQ(OsControlError(ERRCTL_PROTECT), 0);
    OsClearError();
    OsSaveAnsiError(0, 0x2702, 0, "nested");
    ASSERT_EQ(Errors().size(), 1u);
    // The query engine's sequence: mode 0 answers 1 and unprotects, save, protect again.
    EXPECT_EQ(OsControlError(ERRCTL_QUERY), 1);
    OsSaveAnsiError(1, 0x2501, 0, "context");
    OsControlError(ERRCTL_PROTECT);
    OsSaveAnsiError(1, 0x2501, 0, "dropped");
    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(OsControlError(ERRCTL_UNPROTECT), 0);
    EXPECT_EQ(OsControlError(ERRCTL_UNPROTECT), 0);
    EXPECT_EQ(OsControlError(ERRCTL_QUERY), 0);
    OsClearError();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(OsControlError(9), DBIERR_BADMODE);
}

TEST_F(ErrorStoreTest, EachThreadHasItsOwnStore) {
    OsSaveAnsiError(0, 1, 0, "main");
    std::size_t seen = 99;
    std::thread([&] {
        seen = Errors().size();
        OsSaveAnsiError(0, 2, 0, "other");
    }).join();
    EXPECT_EQ(seen, 0u);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].code, 1);
}

TEST_F(ErrorStoreTest, RejectsNullOutputs) {
    EXPECT_EQ(UlxTestGetErrors(nullptr, 1, nullptr), DBIERR_INVALIDPARAM);
}

} // namespace
