#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ulmex_test.h"

namespace {

void* Load(const char* name) {
    void* ld = nullptr;
    EXPECT_EQ(OsLdLoadBySymbName(name, &ld), 0) << name;
    return ld;
}

int Cmp(void* ld, const std::string& a, const std::string& b) {
    return OsLdStrCmp(ld, a.c_str(), b.c_str());
}

struct CollationCase {
    const char* driver;
    const char* a;
    const char* b;
    int expected;
};

TEST(LangDriver, CollationTable) {
    const CollationCase cases[] = {
        {"ascii", "abc", "abd", -1},
        {"ascii", "B", "a", -1}, // unsigned bytes
        {"ascii", "ab", "abc", -1},
        {"ascii", "\xE9", "f", 1},
        {"kx437us0", "Z", "a", -1},
        {"lxwin1252", "a", "B", -1}, // case-blind first
        {"lxwin1252", "A", "a", -1}, // case breaks the tie
        {"lxwin1252", "ab", "AB", 1},
        {"lxwin1252", "abc", "ABD", -1},
        {"lxwin1252", "ab", "abc", -1},
        {"lxwin1252", "e", "\xE9", -1}, // the accent after the plain letter
        {"lxwin1252", "\xE9", "f", -1},
        {"lxwin1252", "9", "a", -1},
        {"lxwin1252", " ", "0", -1},
        {"lxwin1252", "same", "same", 0},
        {"lxoem437", "\x82", "f", -1}, // e acute in code page 437
        {"lxoem437", "a", "B", -1},
    };
    for (const CollationCase& c : cases) {
        void* ld = Load(c.driver);
        EXPECT_EQ(Cmp(ld, c.a, c.b), c.expected) << c.driver << " " << c.a << " " << c.b;
        EXPECT_EQ(Cmp(ld, c.b, c.a), -c.expected) << c.driver << " " << c.b << " " << c.a;
        OsLdUnloadObj(&ld);
    }
}

TEST(LangDriver, CaseInsensitiveAndBoundedCompares) {
    void* lx = Load("lxwin1252");
    void* as = Load("ascii");
    EXPECT_EQ(OsLdStrCmpi(lx, "Hello", "hELLO"), 0);
    EXPECT_EQ(OsLdStrCmpi(as, "Hello", "hELLO"), 0);
    EXPECT_EQ(OsLdStrCmpi(as, "\xC9T\xC9", "\xE9t\xE9"), 0);
    EXPECT_EQ(OsLdStrnCmp(as, "abcX", "abcY", 3), 0);
    EXPECT_EQ(OsLdStrnCmpi(lx, "ABcX", "abCY", 3), 0);
    EXPECT_LT(OsLdStrnCmpi(lx, "ABcX", "abCY", 4), 0);
    EXPECT_EQ(OsLdStrCmp(nullptr, "a", "b"), -1); // null driver: unsigned bytes
}

TEST(LangDriver, CaseMappingAndLetters) {
    void* as = Load("ascii");
    void* oem = Load("kx437us0");
    char s[] = "abc\xE9xyz";
    OsLdStrToUpper(as, s);
    EXPECT_STREQ(s, "ABC\xC9XYZ");
    OsLdStrToLower(as, s);
    EXPECT_STREQ(s, "abc\xE9xyz");
    char t[] = "abcdef";
    OsLdStrnToUpper(as, t, 3);
    EXPECT_STREQ(t, "ABCdef");
    char o[] = "\x82\x81"; // e acute, u diaeresis
    OsLdStrToUpper(oem, o);
    EXPECT_STREQ(o, "\x90\x9A");
    EXPECT_EQ(OsLdIsAlpha(as, 'q'), 1u);
    EXPECT_EQ(OsLdIsAlpha(as, 0xE9), 1u);
    EXPECT_EQ(OsLdIsAlpha(as, '7'), 0u);
    EXPECT_EQ(OsLdIsAlpha(oem, 0x82), 1u);
    EXPECT_EQ(OsLdIsAlpha(oem, 0xB3), 0u); // a box-drawing character
}

TEST(LangDriver, CodePageRoundTrips) {
    int exact = 0;
    for (int c = 1; c < 256; ++c) {
        char ansi[2] = {static_cast<char>(c), 0}, oem[2], back[2];
        std::uint32_t loss = 9;
        void* ld = Load("kx437us0");
        ASSERT_EQ(DbiAnsiToNative(ld, oem, ansi, 0, &loss), 0);
        ASSERT_EQ(DbiNativeToAnsi(ld, back, oem, 0, nullptr), 0);
        if (loss == 0) {
            ++exact;
            EXPECT_EQ(back[0], ansi[0]) << c;
        }
        if (c < 128) {
            EXPECT_EQ(loss, 0u) << c;
        }
    }
    EXPECT_GT(exact, 127 + 40); // the accented letters have counterparts
    char text[] = "Caf\xE9 na\xEFve";
    void* ld = Load("kx437us0");
    std::uint32_t loss = 9;
    DbiAnsiToNative(ld, text, text, 0, &loss); // in place
    EXPECT_STREQ(text, "Caf\x82 na\x8Bve");
    EXPECT_EQ(loss, 0u);
    char euro[] = "\x80";
    DbiAnsiToNative(ld, euro, euro, 0, &loss);
    EXPECT_EQ(loss, 1u);
    char fixed[4] = {'\xE9', '\xE9', '\xE9', '\xE9'};
    OsLdAnsiToOem(nullptr, fixed, fixed, 2); // only len bytes
    EXPECT_EQ(std::string(fixed, 4), "\x82\x82\xE9\xE9");
    void* ansiLd = Load("ascii");
    char same[] = "\xE9t\xE9";
    DbiAnsiToNative(ansiLd, same, same, 0, &loss);
    EXPECT_STREQ(same, "\xE9t\xE9");
}

TEST(LangDriver, MinMaxFollowTheOrder) {
    char lo = 0, hi = 0;
    OsLdGetMinMax(Load("ascii"), &lo, &hi);
    EXPECT_EQ(static_cast<unsigned char>(lo), 1);
    EXPECT_EQ(static_cast<unsigned char>(hi), 255);
    void* lx = Load("lxwin1252");
    OsLdGetMinMax(lx, &lo, &hi);
    char l[2] = {lo, 0}, h[2] = {hi, 0};
    for (int c = 1; c < 256; ++c) {
        char s[2] = {static_cast<char>(c), 0};
        EXPECT_LE(OsLdStrCmp(lx, l, s), 0) << c;
        EXPECT_GE(OsLdStrCmp(lx, h, s), 0) << c;
    }
}

TEST(LangDriver, LoadingNamesAndDefaults) {
    void* ld = nullptr;
    EXPECT_EQ(OsLdLoadBySymbName("nosuch", &ld), DBIERR_OBJNOTFOUND);
    EXPECT_EQ(ld, nullptr);
    ASSERT_EQ(OsLdLoadBySymbName("LXWIN1252", &ld), 0);
    char name[32];
    ASSERT_EQ(OsLdGetSymbName(ld, name), 0);
    EXPECT_STREQ(name, "lxwin1252");
    ASSERT_EQ(OsLdUnloadObj(&ld), 0);
    EXPECT_EQ(ld, nullptr);
    EXPECT_EQ(OsLdUnloadObj(&ld), DBIERR_INVALIDPARAM);
    ASSERT_EQ(OsLdGetDefaultObj(&ld), 0);
    OsLdGetSymbName(ld, name);
    EXPECT_STREQ(name, "ascii");
    int junk = 0;
    EXPECT_EQ(OsLdGetSymbName(&junk, name), DBIERR_INVALIDPARAM);
    char buf[4];
    EXPECT_EQ(DbiAnsiToNative(&junk, buf, "a", 0, nullptr), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiAnsiToNative(nullptr, nullptr, "a", 0, nullptr), DBIERR_INVALIDPARAM);
}

} // namespace
