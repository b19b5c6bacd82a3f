#include "REGPATH.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* path;
    HKEY root;
    const char* subkey; // null: refused
};

class SplitRegistryPathTest : public testing::TestWithParam<Case> {};

TEST_P(SplitRegistryPathTest, Splits) {
    const Case& c = GetParam();
    HKEY root = HKEY_DYN_DATA;
    const char* subkey = SplitRegistryPath(c.path, &root);
    EXPECT_EQ(root, c.root);
    if (c.subkey)
        ASSERT_STREQ(subkey, c.subkey);
    else
        EXPECT_EQ(subkey, nullptr);
}

const std::string kLong = "HKEY_USERS\\" + std::string(150, 'k');

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitRegistryPathTest,
    testing::Values(
        Case{"HKEY_LOCAL_MACHINE\\Software\\Tavrin", HKEY_LOCAL_MACHINE, "Software\\Tavrin"},
        Case{"hkey_current_user/Software", HKEY_CURRENT_USER, "Software"}, // any separator
        Case{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, ""},
        Case{"HKEY_CURRENT_CONFIG\\x", HKEY_CURRENT_CONFIG, "x"},
        Case{"HKEY_DYN_DATA\\x", HKEY_DYN_DATA, "x"},
        Case{"HKEY_LOCAL\\Software", nullptr, nullptr}, // a prefix of a root name
        Case{"Software\\Tavrin", nullptr, nullptr}, Case{"", nullptr, nullptr},
        Case{nullptr, nullptr, nullptr}, Case{kLong.c_str(), nullptr, nullptr}));

} // namespace
