// Wire encodings and dbconvert forms.
#include "values.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace sqlsim;

TEST(Values, DateTextsParseToTheSameStoredValue) {
    auto expected = DaysFromCivil(1996, 1, 5) * kTicksPerDay + (21 * 60 + 5) * 60 * 300;
    for (const char* text : {"Jan  5 1996  9:05PM", "Jan  5 1996  9:05:00.000 PM", "jan 5 96 21:05",
                             "01/05/1996 21:05", "19960105 21:05", "1996-01-05 21:05:00.000"})
        EXPECT_EQ(expected, ParseDatetime(text, DateOrder::kMdy).value_or(-1)) << text;
    EXPECT_EQ(expected, ParseDatetime("05.01.1996 9:05PM", DateOrder::kDmy).value_or(-1));
    EXPECT_FALSE(ParseDatetime("Feb 30 1996", DateOrder::kMdy));
    EXPECT_FALSE(ParseDatetime("13/01/1996", DateOrder::kMdy));
    EXPECT_FALSE(ParseDatetime("Jan  5 155555555555555 9:05PM", DateOrder::kMdy));
    EXPECT_FALSE(ParseDatetime("Jan 123 1996", DateOrder::kMdy));
    EXPECT_EQ("Dec 31 1995 12:00AM", FormatDatetime(DaysFromCivil(1995, 12, 31) * kTicksPerDay));
    EXPECT_EQ("Jan  1 1753 12:00AM", FormatDatetime(DaysFromCivil(1753, 1, 1) * kTicksPerDay));
}

TEST(Values, WireFormsAndConversions) {
    unsigned char out[64];
    SqlType money{"money", kTokMoney, 8, 0, 0};
    std::string wire = ToWire(Value::Integer(123400), money, false);
    EXPECT_EQ(7, ConvertWire(kTokMoney, wire, kTokChar, out, -1, false));
    EXPECT_STREQ("12.3400", reinterpret_cast<char*>(out));
    double d = 0;
    EXPECT_EQ(8, ConvertWire(kTokMoney, wire, kTokFloat, out, 8, false));
    std::memcpy(&d, out, 8);
    EXPECT_DOUBLE_EQ(12.34, d);
    std::string minus = ToWire(Value::Integer(-10000), money, false);
    EXPECT_EQ(7, ConvertWire(kTokMoney, minus, kTokChar, out, -1, false));
    EXPECT_STREQ("-1.0000", reinterpret_cast<char*>(out));
    SqlType dt{"datetime", kTokDatetime, 8, 0, 0};
    std::string date = ToWire(Value::Integer(-kTicksPerDay + 300), dt, false);
    std::int32_t days;
    std::uint32_t ticks;
    std::memcpy(&days, date.data(), 4);
    std::memcpy(&ticks, date.data() + 4, 4);
    EXPECT_EQ(-1, days);
    EXPECT_EQ(300u, ticks);
    EXPECT_EQ(4, ConvertWire(kTokDatetime, date, kTokSmalldatetime, out, 4, false) == 4 ? -1 : 4);
}

TEST(Values, MoneyTextsReachBothLimits) {
    EXPECT_EQ(INT64_MAX, ParseMoney("922337203685477.5807"));
    EXPECT_EQ(INT64_MIN, ParseMoney("-922337203685477.5808"));
    EXPECT_EQ(9223372036854775000, ParseMoney("922337203685477.5000"));
    EXPECT_EQ(std::nullopt, ParseMoney("922337203685477.5808"));
    EXPECT_EQ(std::nullopt, ParseMoney("-922337203685477.5809"));
    EXPECT_EQ(std::nullopt, ParseMoney("1000000000000000"));
    EXPECT_EQ(1, ParseMoney("0000000000000000000000.0001"));
    unsigned char out[8];
    EXPECT_EQ(8, ConvertWire(kTokChar, "922337203685477.5", kTokMoney, out, 8, false));
}

TEST(Values, DecimalsFromTextDeriveOrCheckPrecision) {
    unsigned char dec[19] = {0, 0};
    ASSERT_EQ(19, ConvertWire(kTokChar, "-123.45", kTokDecimal, dec, 19, false));
    EXPECT_EQ(5, dec[0]);
    EXPECT_EQ(2, dec[1]);
    EXPECT_EQ(0, dec[2]);
    EXPECT_EQ(12345, dec[3] | dec[4] << 8);
    unsigned char text[64];
    ASSERT_EQ(7, ConvertWire(kTokDecimal, std::string(reinterpret_cast<char*>(dec), 19), kTokChar,
                             text, -1, false));
    EXPECT_STREQ("-123.45", reinterpret_cast<char*>(text));
    unsigned char small[19] = {4, 1};
    EXPECT_EQ(-1, ConvertWire(kTokChar, "12345.6", kTokDecimal, small, 19, false));
    unsigned char syb[35] = {10, 3};
    double v = 2.5;
    ASSERT_EQ(35, ConvertWire(kTokFloat, std::string(reinterpret_cast<char*>(&v), 8), kTokNumeric,
                              syb, 35, true));
    EXPECT_EQ(2500, syb[3] | syb[4] << 8);
    EXPECT_EQ(-1, ConvertWire(kTokChar, "abc", kTokInt, text, 4, false));
    EXPECT_EQ(
        -1, ConvertWire(kTokInt, std::string("\x00\x01\x00\x00", 4), kTokTinyint, text, 1, false));
}
