#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ulmex_methods.h"

namespace {

template <std::size_t N> std::vector<std::array<std::uint8_t, N>> ReadAll(CursorObj* c) {
    std::vector<std::array<std::uint8_t, N>> out;
    std::array<std::uint8_t, N> rec{};
    while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) out.push_back(rec);
    return out;
}

TEST(Lists, DriverListStartsWithTheDesktopTypesAndTheirNumbers) {
    CursorObj* c = nullptr;
    ASSERT_EQ(DbiOpenDriverList(&c), 0);
    const auto recs = ReadAll<295>(c);
    ASSERT_GE(recs.size(), 3u);
    const char* names[] = {"SELVANE", "KOREX", "RODAVADU"};
    for (std::uint16_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(reinterpret_cast<const char*>(recs[i].data()), names[i]);
        std::uint16_t n = 0;
        std::memcpy(&n, recs[i].data() + 32, 2);
        EXPECT_EQ(n, i + 1);
    }
    std::uint8_t rec[295];
    EXPECT_EQ(DbiGetNextRecord(c, 0, rec, nullptr), DBIERR_EOF);
    EXPECT_EQ(DbiInsertRecord(c, 0, rec), DBIERR_NOTSUPPORTED);
    ASSERT_EQ(DbiCloseCursor(&c), 0);
}

TEST(Lists, FieldTypesCarryTheDriverNumberAndUnits) {
    struct Case {
        const char* driver;
        std::uint16_t code, minUnits1, maxUnits1, maxUnits2;
    };
    for (const Case& k : {Case{"SELVANE", 0x101, 1, 255, 0}, Case{"selvane", 0x111, 1, 32, 32},
                          Case{"KOREX", 0x202, 1, 20, 15}, Case{"RODAVADU", 0x301, 1, 255, 0}}) {
        SCOPED_TRACE(k.code);
        CursorObj* c = nullptr;
        ASSERT_EQ(DbiOpenFieldTypesList(k.driver, nullptr, &c), 0);
        const auto recs = ReadAll<sizeof(FLDType)>(c);
        ASSERT_FALSE(recs.empty());
        FLDType first{};
        std::memcpy(&first, recs[0].data(), sizeof first);
        EXPECT_EQ(first.nativeType >> 8, k.code >> 8);
        bool seen = false;
        for (const auto& r : recs) {
            FLDType t{};
            std::memcpy(&t, r.data(), sizeof t);
            if (t.nativeType != k.code) continue;
            seen = true;
            EXPECT_EQ(t.minUnits1, k.minUnits1);
            EXPECT_EQ(t.maxUnits1, k.maxUnits1);
            EXPECT_EQ(t.maxUnits2, k.maxUnits2);
        }
        EXPECT_TRUE(seen);
        ASSERT_EQ(DbiCloseCursor(&c), 0);
    }
    CursorObj* c = nullptr;
    EXPECT_NE(DbiOpenFieldTypesList("NO SUCH DRIVER", nullptr, &c), 0);
    EXPECT_EQ(c, nullptr);
}

} // namespace
