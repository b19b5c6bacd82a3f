#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ulmex_test.h"

namespace {

struct EcvtCase {
    double value;
    int ndigits;
    const char* digits;
    int decpt;
    int sign;
};

TEST(Support, EcvtTable) {
    const EcvtCase cases[] = {{123.456, 5, "12346", 3, 0}, {-0.00123, 3, "123", -2, 1},
                              {9.99996, 5, "10000", 2, 0}, {1e300, 3, "100", 301, 0},
                              {0.0, 4, "0000", 1, 0},      {0.5, 1, "5", 0, 0},
                              {1.0, 1, "1", 1, 0}};
    for (const EcvtCase& c : cases) {
        std::int32_t decpt = 99, sign = 99;
        EXPECT_STREQ(SvECvt(c.value, c.ndigits, &decpt, &sign), c.digits) << c.value;
        EXPECT_EQ(decpt, c.decpt) << c.value;
        EXPECT_EQ(sign, c.sign) << c.value;
    }
}

TEST(Support, BoundedPrintf) {
    char out[8];
    EXPECT_EQ(_SvStrPrintF(out, sizeof out, "%d-%s", 42, "abc"), 6);
    EXPECT_STREQ(out, "42-abc");
    EXPECT_EQ(_SvStrPrintF(out, sizeof out, "%s", "0123456789"), 7);
    EXPECT_STREQ(out, "0123456");
    EXPECT_EQ(_SvStrPrintF(out, 0, "%s", "x"), 0);
}

TEST(Support, LoadStringDefaultsAndHooks) {
    char buf[260];
    ASSERT_EQ(OsLoadString(2367, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "inserted");
    EXPECT_NE(OsLoadString(2368, buf, sizeof buf), 0);
    UlxTestSetString(2367, "added");
    OsLoadString(2367, buf, sizeof buf);
    EXPECT_STREQ(buf, "added");
    UlxTestSetString(2367, nullptr);
    OsLoadString(2367, buf, sizeof buf);
    EXPECT_STREQ(buf, "inserted");
    UlxTestLoadStringFails(1);
    EXPECT_NE(OsLoadString(2366, buf, sizeof buf), 0);
    UlxTestLoadStringFails(0);
    EXPECT_EQ(OsLoadString(2366, buf, sizeof buf), 0);
}

std::vector<std::string> Unique(std::vector<std::string> in, std::uint16_t maxLen, bool noCase) {
    std::vector<char> names(in.size() * 32, 0);
    for (std::size_t i = 0; i < in.size(); ++i) std::strncpy(&names[i * 32], in[i].c_str(), 31);
    EXPECT_EQ(CreateUniqFldNames(static_cast<std::uint16_t>(in.size()), names.data(), maxLen,
                                 nullptr, noCase ? 1 : 0, '_', 0),
              0);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < in.size(); ++i) out.emplace_back(&names[i * 32]);
    return out;
}

TEST(Support, UniqueFieldNames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Unique({"A", "B", "a"}, 30, true), (V{"A", "B", "a_1"}));
    EXPECT_EQ(Unique({"A", "B", "a"}, 30, false), (V{"A", "B", "a"}));
    EXPECT_EQ(Unique({"NAME", "NAME", "NAME", "NAME_1"}, 30, true),
              (V{"NAME", "NAME_2", "NAME_3", "NAME_1"})); // a later name keeps its own
    EXPECT_EQ(Unique({"LONGFIELDNAME", "LONGFIELDNAMEX"}, 10, true),
              (V{"LONGFIELDN", "LONGFIEL_1"}));
}

} // namespace
