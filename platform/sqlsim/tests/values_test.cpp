// Wire encodings and dbconvert forms.
#include "values.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace sqlsim;

TEST(Values, DateTextsParseToTheSameStoredValue) {
    auto expected = days_from_civil(1996, 1, 5) * TICKS_PER_DAY + (21 * 60 + 5) * 60 * 300;
    for (const char* text : {"Jan  5 1996  9:05PM", "Jan  5 1996  9:05:00.000 PM", "jan 5 96 21:05",
                             "01/05/1996 21:05", "19960105 21:05", "1996-01-05 21:05:00.000"})
        EXPECT_EQ(expected, parse_datetime(text, DateOrder::mdy).value_or(-1)) << text;
    EXPECT_EQ(expected, parse_datetime("05.01.1996 9:05PM", DateOrder::dmy).value_or(-1));
    EXPECT_FALSE(parse_datetime("Feb 30 1996", DateOrder::mdy));
    EXPECT_FALSE(parse_datetime("13/01/1996", DateOrder::mdy));
    EXPECT_FALSE(parse_datetime("Jan  5 155555555555555 9:05PM", DateOrder::mdy));
    EXPECT_FALSE(parse_datetime("Jan 123 1996", DateOrder::mdy));
    EXPECT_EQ("Dec 31 1995 12:00AM",
              format_datetime(days_from_civil(1995, 12, 31) * TICKS_PER_DAY));
    EXPECT_EQ("Jan  1 1753 12:00AM", format_datetime(days_from_civil(1753, 1, 1) * TICKS_PER_DAY));
}

TEST(Values, WireFormsAndConversions) {
    unsigned char out[64];
    SqlType money{"money", TOK_MONEY, 8, 0, 0};
    std::string wire = to_wire(Value::integer(123400), money, false);
    EXPECT_EQ(7, convert_wire(TOK_MONEY, wire, TOK_CHAR, out, -1, false));
    EXPECT_STREQ("12.3400", reinterpret_cast<char*>(out));
    double d = 0;
    EXPECT_EQ(8, convert_wire(TOK_MONEY, wire, TOK_FLOAT, out, 8, false));
    std::memcpy(&d, out, 8);
    EXPECT_DOUBLE_EQ(12.34, d);
    std::string minus = to_wire(Value::integer(-10000), money, false);
    EXPECT_EQ(7, convert_wire(TOK_MONEY, minus, TOK_CHAR, out, -1, false));
    EXPECT_STREQ("-1.0000", reinterpret_cast<char*>(out));
    SqlType dt{"datetime", TOK_DATETIME, 8, 0, 0};
    std::string date = to_wire(Value::integer(-TICKS_PER_DAY + 300), dt, false);
    std::int32_t days;
    std::uint32_t ticks;
    std::memcpy(&days, date.data(), 4);
    std::memcpy(&ticks, date.data() + 4, 4);
    EXPECT_EQ(-1, days);
    EXPECT_EQ(300u, ticks);
    EXPECT_EQ(4, convert_wire(TOK_DATETIME, date, TOK_SMALLDATETIME, out, 4, false) == 4 ? -1 : 4);
}

TEST(Values, DecimalsFromTextDeriveOrCheckPrecision) {
    unsigned char dec[19] = {0, 0};
    ASSERT_EQ(19, convert_wire(TOK_CHAR, "-123.45", TOK_DECIMAL, dec, 19, false));
    EXPECT_EQ(5, dec[0]);
    EXPECT_EQ(2, dec[1]);
    EXPECT_EQ(0, dec[2]);
    EXPECT_EQ(12345, dec[3] | dec[4] << 8);
    unsigned char text[64];
    ASSERT_EQ(7, convert_wire(TOK_DECIMAL, std::string(reinterpret_cast<char*>(dec), 19), TOK_CHAR,
                              text, -1, false));
    EXPECT_STREQ("-123.45", reinterpret_cast<char*>(text));
    unsigned char small[19] = {4, 1};
    EXPECT_EQ(-1, convert_wire(TOK_CHAR, "12345.6", TOK_DECIMAL, small, 19, false));
    unsigned char syb[35] = {10, 3};
    double v = 2.5;
    ASSERT_EQ(35, convert_wire(TOK_FLOAT, std::string(reinterpret_cast<char*>(&v), 8), TOK_NUMERIC,
                               syb, 35, true));
    EXPECT_EQ(2500, syb[3] | syb[4] << 8);
    EXPECT_EQ(-1, convert_wire(TOK_CHAR, "abc", TOK_INT, text, 4, false));
    EXPECT_EQ(
        -1, convert_wire(TOK_INT, std::string("\x00\x01\x00\x00", 4), TOK_TINYINT, text, 1, false));
}
