#include "bcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "bcdtext.h"

namespace {

bool IsMarker(long double value) {
    static constexpr std::uint8_t kMarker[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0x3F};
    return std::memcmp(&value, kMarker, sizeof kMarker) == 0;
}

struct ToBcdCase {
    long double value;
    unsigned precision, places;
    const char* expected;
};

class LongDoubleToBcdTest : public testing::TestWithParam<ToBcdCase> {};

TEST_P(LongDoubleToBcdTest, GivesDigits) {
    const auto& c = GetParam();
    BcdValue bcd;
    ASSERT_EQ(LongDoubleToBcd(&bcd, c.value, static_cast<std::uint16_t>(c.precision),
                              static_cast<std::uint16_t>(c.places)),
              DBIERR_NONE);
    EXPECT_EQ(BcdText(bcd), c.expected);
    EXPECT_EQ(bcd.iSignSpecialPlaces & BCD_INVALID, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LongDoubleToBcdTest,
                         testing::Values(
                             // 15 integer digits and four decimals: 18 significant digits survive.
                             ToBcdCase{123456789012345.6789L, 32, 4, "123456789012345.6790"},
                             ToBcdCase{9.9999L, 32, 2, "10.00"}, // the carry adds a leading digit
                             ToBcdCase{0.004L, 32, 2, "0.00"},   // below the last place
                             ToBcdCase{0.006L, 32, 2, "0.01"},   // rounds up into the last place
                             ToBcdCase{0.0L, 32, 2, "0.00"},     //
                             ToBcdCase{-0.0L, 32, 2, "0.00"},    // no negative zero
                             ToBcdCase{-12.5L, 32, 2, "-12.50"}, //
                             ToBcdCase{1.0L, 4, 0, "1"},         // a power of ten
                             ToBcdCase{1000.0L, 4, 0, "1000"},   // fills the precision exactly
                             ToBcdCase{0.5L, 8, 0, "0"},         // ties go to even
                             ToBcdCase{1.5L, 8, 0, "2"},         //
                             ToBcdCase{0.125L, 8, 80, "0.12500000"}, // places cut to the precision
                             ToBcdCase{1e-300L, 32, 4, "0.0000"},    // far below the last place
                             ToBcdCase{1e20L, 32, 0,
                                       "100000000000000000000"}, // excess digits become zeros
                             ToBcdCase{922337203685477.5807L, 32, 4, "922337203685477.5810"}));

TEST(LongDoubleToBcd, OverflowSetsInvalid) {
    for (const long double value : {1e70L, 12345.0L, std::numeric_limits<long double>::infinity(),
                                    std::numeric_limits<long double>::quiet_NaN()}) {
        BcdValue bcd;
        const std::uint16_t precision = value == 12345.0L ? 4 : 32;
        EXPECT_EQ(LongDoubleToBcd(&bcd, value, precision, 0), DBIERR_OUTOFRANGE) << value;
        EXPECT_TRUE(bcd.iSignSpecialPlaces & BCD_INVALID);
        EXPECT_EQ(BcdText(bcd), "0");
    }
}

// The place field has six bits: 63 places are the most a value can carry.
TEST(LongDoubleToBcd, PlacesBeyondTheFieldAreRefused) {
    struct Case {
        std::uint16_t precision, places;
        DBIResult code;
        const char* text;
    };
    const Case cases[] = {
        {64, 63, DBIERR_NONE, "0.500000000000000000000000000000000000000000000000000000000000000"},
        {64, 64, DBIERR_OUTOFRANGE, "0"},
        {64, 200, DBIERR_OUTOFRANGE, "0"},
        {63, 64, DBIERR_NONE, "0.500000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        for (const long double value : {0.5L, -0.5L}) {
            BcdValue bcd;
            EXPECT_EQ(LongDoubleToBcd(&bcd, value, c.precision, c.places), c.code) << c.places;
            const bool refused = c.code != DBIERR_NONE;
            EXPECT_EQ((bcd.iSignSpecialPlaces & BCD_INVALID) != 0, refused) << c.places;
            EXPECT_EQ(BcdText(bcd), (!refused && value < 0 ? "-" : "") + std::string(c.text));
            long double back = 0.0L;
            EXPECT_EQ(BcdToLongDouble(&back, &bcd), c.code);
            if (!refused) {
                EXPECT_LT(std::fabs(back - value), 1e-18L); // 10^63 is inexact
            }
        }
    }
}

TEST(LongDoubleToBcd, PrecisionIsCappedAt64) {
    BcdValue bcd;
    ASSERT_EQ(LongDoubleToBcd(&bcd, 1.25L, 200, 2), DBIERR_NONE);
    EXPECT_EQ(bcd.iPrecision, 64);
    EXPECT_EQ(BcdText(bcd), "1.25");
}

TEST(LongDoubleToBcd, OddPrecisionLeavesLastLowNibbleZero) {
    BcdValue bcd;
    ASSERT_EQ(LongDoubleToBcd(&bcd, 99999.0L, 5, 0), DBIERR_NONE);
    EXPECT_EQ(bcd.iFraction[0], 0x99);
    EXPECT_EQ(bcd.iFraction[1], 0x99);
    EXPECT_EQ(bcd.iFraction[2], 0x90);
}

TEST(LongDoubleToBcd, ExtremeMagnitudes) {
    BcdValue bcd;
    EXPECT_EQ(LongDoubleToBcd(&bcd, std::numeric_limits<long double>::denorm_min(), 32, 4),
              DBIERR_NONE);
    EXPECT_EQ(BcdText(bcd), "0.0000");
    EXPECT_EQ(LongDoubleToBcd(&bcd, std::numeric_limits<long double>::max(), 64, 0),
              DBIERR_OUTOFRANGE);
    EXPECT_EQ(LongDoubleToBcd(&bcd, 1.5e-30L, 64, 63), DBIERR_NONE);
    EXPECT_EQ(BcdText(bcd), "0.000000000000000000000000000001500000000000000000000000000000000");
}

struct FromBcdCase {
    const char* text;
    unsigned precision;
    long double expected;
};

class BcdToLongDoubleTest : public testing::TestWithParam<FromBcdCase> {};

TEST_P(BcdToLongDoubleTest, GivesValue) {
    const auto& c = GetParam();
    const BcdValue bcd = MakeBcd(c.text, c.precision);
    long double value = -1.0L;
    ASSERT_EQ(BcdToLongDouble(&value, &bcd), DBIERR_NONE);
    EXPECT_EQ(value, c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BcdToLongDoubleTest,
    testing::Values(FromBcdCase{"123.45", 32, 123.45L}, FromBcdCase{"-7", 4, -7.0L},
                    FromBcdCase{"0.00", 32, 0.0L}, FromBcdCase{"123456789", 9, 123456789.0L},
                    FromBcdCase{"1234567890123456789", 32, 1234567890123456789.0L},
                    // digits after the 19th keep their place only
                    FromBcdCase{"12345678901234567891", 32, 12345678901234567890.0L},
                    FromBcdCase{"0.000000000000000000000000001", 32, 1e-27L}));

TEST(BcdToLongDouble, NegativeZeroGivesPositiveZero) {
    const BcdValue bcd = MakeBcd("-0.00", 8);
    long double value = -1.0L;
    ASSERT_EQ(BcdToLongDouble(&value, &bcd), DBIERR_NONE);
    EXPECT_EQ(value, 0.0L);
    EXPECT_FALSE(std::signbit(value));
}

TEST(BcdToLongDouble, RefusesMalformedValues) {
    BcdValue placesAbovePrecision = MakeBcd("1", 4);
    placesAbovePrecision.iSignSpecialPlaces = 6;
    BcdValue invalid = MakeBcd("1", 4);
    invalid.iSignSpecialPlaces |= BCD_INVALID;
    BcdValue precisionTooLarge = MakeBcd("1", 4);
    precisionTooLarge.iPrecision = 65;
    BcdValue badNibble = MakeBcd("12", 4);
    badNibble.iFraction[1] = 0x1A;

    for (const BcdValue& bcd : {placesAbovePrecision, invalid, precisionTooLarge, badNibble}) {
        long double value = 0.0L;
        EXPECT_EQ(BcdToLongDouble(&value, &bcd), DBIERR_OUTOFRANGE);
        EXPECT_TRUE(IsMarker(value));
        EXPECT_LT(value, 2.0L);
        EXPECT_GT(value, 1.9999L);
    }
}

// Random decimals of up to 18 digits survive both directions, and agree with the C library's
// decimal reading and formatting.
TEST(BcdRoundTrip, AgreesWithCLibrary) {
    std::mt19937_64 random(20261221);
    for (int i = 0; i < 20000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 18);
        const int places = static_cast<int>(random() % (digits + 1));
        std::string text = std::to_string(random() % 9 + 1);
        while (static_cast<int>(text.size()) < digits)
            text += static_cast<char>('0' + random() % 10);
        if (places > 0) text.insert(text.size() - places, ".");
        if (text[0] == '.') text.insert(0, "0");
        if (random() % 2) text.insert(0, "-");

        const long double value = std::strtold(text.c_str(), nullptr);
        BcdValue bcd;
        ASSERT_EQ(LongDoubleToBcd(&bcd, value, 32, static_cast<std::uint16_t>(places)),
                  DBIERR_NONE);
        ASSERT_EQ(BcdText(bcd), text);

        long double back = 0.0L;
        ASSERT_EQ(BcdToLongDouble(&back, &bcd), DBIERR_NONE);
        ASSERT_EQ(back, value) << text;
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%.*Lf", places, back);
        ASSERT_EQ(std::string(formatted), text);
    }
}

// Random extended values agree with the C library's rounding to the same places, wherever the
// value is not within a hair of a tie.
TEST(BcdRoundTrip, RoundsLikeCLibrary) {
    std::mt19937_64 random(8);
    std::uniform_real_distribution<double> exponent(-6.0, 13.0);
    for (int i = 0; i < 20000; ++i) {
        const long double value = std::pow(10.0L, static_cast<long double>(exponent(random)));
        const int places = static_cast<int>(random() % 5);
        const long double scaled = value * std::pow(10.0L, places);
        if (std::fabs(scaled - std::floor(scaled) - 0.5L) < 1e-6L) continue;
        BcdValue bcd;
        ASSERT_EQ(LongDoubleToBcd(&bcd, value, 32, static_cast<std::uint16_t>(places)),
                  DBIERR_NONE);
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%.*Lf", places, value);
        ASSERT_EQ(BcdText(bcd), formatted);
    }
}

} // namespace
