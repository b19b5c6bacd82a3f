// Wire encodings and dbconvert forms.
#include "values.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace sqlsim;

TEST(Values, DateTextsParseToTheSameStoredValue) {
    // 9:05 PM is minute 21 * 60 + 5 = 1265 of the day. Times 60 seconds and 300 ticks a second,
    // that adds 22,770,000 ticks to the day part.
    auto expected = DaysFromCivil(1996, 1, 5) * kTicksPerDay + (21 * 60 + 5) * 60 * 300;
    // A failed parse becomes -1, which cannot equal the expected value, and the text is printed so
    // the failing spelling can be told from the others.
    for (const char* text : {"Jan  5 1996  9:05PM", "Jan  5 1996  9:05:00.000 PM", "jan 5 96 21:05",
                             "01/05/1996 21:05", "19960105 21:05", "1996-01-05 21:05:00.000"})
        EXPECT_EQ(expected, ParseDatetime(text, DateOrder::kMdy).value_or(-1)) << text;
    // Day-first order is what makes 05.01 the fifth of January; month-first order would read the
    // first of May.
    EXPECT_EQ(expected, ParseDatetime("05.01.1996 9:05PM", DateOrder::kDmy).value_or(-1));
    // Four refusals: a day its month lacks, month 13 in month-first order, a year too long to
    // hold, and a day of three digits.
    EXPECT_FALSE(ParseDatetime("Feb 30 1996", DateOrder::kMdy));
    EXPECT_FALSE(ParseDatetime("13/01/1996", DateOrder::kMdy));
    EXPECT_FALSE(ParseDatetime("Jan  5 155555555555555 9:05PM", DateOrder::kMdy));
    EXPECT_FALSE(ParseDatetime("Jan 123 1996", DateOrder::kMdy));
    // A day below 10 is padded with a second blank, and midnight is written as 12:00AM.
    EXPECT_EQ("Dec 31 1995 12:00AM", FormatDatetime(DaysFromCivil(1995, 12, 31) * kTicksPerDay));
    EXPECT_EQ("Jan  1 1753 12:00AM", FormatDatetime(DaysFromCivil(1753, 1, 1) * kTicksPerDay));
}

TEST(Values, WireFormsAndConversions) {
    unsigned char out[64];
    SqlType money{"money", kTokMoney, 8, 0, 0};
    // Money is held as a count of ten-thousandths, so 123400 stands for 12.34.
    std::string wire = ToWire(Value::Integer(123400), money, false);
    // A destination length of -1 asks for a zero-terminated text. The result counts the characters
    // without the terminator, so "12.3400" gives 7.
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
    // One second into the day before day 0. The split must round down: day -1 with 300 ticks,
    // since the tick field is unsigned and cannot hold a negative time.
    std::string date = ToWire(Value::Integer(-kTicksPerDay + 300), dt, false);
    std::int32_t days;
    std::uint32_t ticks;
    std::memcpy(&days, date.data(), 4);
    std::memcpy(&ticks, date.data() + 4, 4);
    EXPECT_EQ(-1, days);
    EXPECT_EQ(300u, ticks);
    // The conditional turns a result of 4 into -1, so this check passes when the conversion of day
    // -1 returns anything other than 4.
    EXPECT_EQ(4, ConvertWire(kTokDatetime, date, kTokSmalldatetime, out, 4, false) == 4 ? -1 : 4);
}

TEST(Values, MoneyTextsReachBothLimits) {
    // The limits are those of a 64-bit count of ten-thousandths: INT64_MAX ends in 5807 and
    // INT64_MIN in 5808, so the negative side reaches one unit further.
    EXPECT_EQ(INT64_MAX, ParseMoney("922337203685477.5807"));
    EXPECT_EQ(INT64_MIN, ParseMoney("-922337203685477.5808"));
    EXPECT_EQ(9223372036854775000, ParseMoney("922337203685477.5000"));
    EXPECT_EQ(std::nullopt, ParseMoney("922337203685477.5808"));
    EXPECT_EQ(std::nullopt, ParseMoney("-922337203685477.5809"));
    // 10^15 whole units would need 10^19 ten-thousandths, above the limit of about 9.22 * 10^18.
    EXPECT_EQ(std::nullopt, ParseMoney("1000000000000000"));
    // Leading zeros do not count towards overflow, however many there are.
    EXPECT_EQ(1, ParseMoney("0000000000000000000000.0001"));
    unsigned char out[8];
    EXPECT_EQ(8, ConvertWire(kTokChar, "922337203685477.5", kTokMoney, out, 8, false));
}

TEST(Values, DecimalsFromTextDeriveOrCheckPrecision) {
    // Precision and scale of 0 on entry ask for them to be derived from the text: "-123.45" gives
    // 5 and 2.
    unsigned char dec[19] = {0, 0};
    ASSERT_EQ(19, ConvertWire(kTokChar, "-123.45", kTokDecimal, dec, 19, false));
    EXPECT_EQ(5, dec[0]);
    EXPECT_EQ(2, dec[1]);
    // Byte 2 is the sign, 0 for a negative number. The unscaled digits follow, low byte first:
    // 12345 is 0x3039, stored as 39 30.
    EXPECT_EQ(0, dec[2]);
    EXPECT_EQ(12345, dec[3] | dec[4] << 8);
    unsigned char text[64];
    ASSERT_EQ(7, ConvertWire(kTokDecimal, std::string(reinterpret_cast<char*>(dec), 19), kTokChar,
                             text, -1, false));
    EXPECT_STREQ("-123.45", reinterpret_cast<char*>(text));
    // A given precision is checked instead. 12345.6 needs six digits, so precision 4 with scale 1
    // is refused.
    unsigned char small[19] = {4, 1};
    EXPECT_EQ(-1, ConvertWire(kTokChar, "12345.6", kTokDecimal, small, 19, false));
    // With the last argument true the field is 35 bytes. Scale 3 turns 2.5 into the unscaled 2500.
    unsigned char syb[35] = {10, 3};
    double v = 2.5;
    ASSERT_EQ(35, ConvertWire(kTokFloat, std::string(reinterpret_cast<char*>(&v), 8), kTokNumeric,
                              syb, 35, true));
    EXPECT_EQ(2500, syb[3] | syb[4] << 8);
    EXPECT_EQ(-1, ConvertWire(kTokChar, "abc", kTokInt, text, 4, false));
    // The bytes read low first as 256, one more than a tinyint holds. The explicit length keeps
    // the zero bytes in the string.
    EXPECT_EQ(
        -1, ConvertWire(kTokInt, std::string("\x00\x01\x00\x00", 4), kTokTinyint, text, 1, false));
}

// A value converted to its own type (or a text to a text, bytes to bytes) comes back byte for
// byte, or fails as the general path does: a date outside 1753-01-01 .. 9999-12-31 overflows,
// ticks of a whole day carry into the next day, a short source or destination fails.
TEST(Values, ConversionToTheSameTypeKeepsTheBytesOrFailsAtTheEdges) {
    // Builds a datetime's wire form: a signed day, then the unsigned ticks within that day.
    auto dt = [](std::int32_t day, std::uint32_t ticks) {
        std::string w(8, '\0');
        std::memcpy(w.data(), &day, 4);
        std::memcpy(w.data() + 4, &ticks, 4);
        return w;
    };
    const auto first = static_cast<std::int32_t>(DaysFromCivil(1753, 1, 1));
    const auto last = static_cast<std::int32_t>(DaysFromCivil(9999, 12, 31));
    const auto day = static_cast<std::uint32_t>(kTicksPerDay);
    struct Case {
        int token;
        std::string src;
        int dstLen;
        int written;
        std::string expected; // empty: the source itself
    } cases[] = {
        {kTokInt, std::string("\xff\xff\xff\x7f", 4), 4, 4, {}},
        {kTokInt, std::string("\x00\x00\x00\x80", 4), 4, 4, {}},
        {kTokInt, std::string("\x01\x02\x03", 3), 4, -1, {}},
        {kTokInt, std::string("\x01\x02\x03\x04", 4), 3, -1, {}},
        {kTokSmallint, std::string("\x00\x80", 2), 2, 2, {}},
        {kTokSmallmoney, std::string("\x00\x00\x00\x80", 4), 4, 4, {}},
        {kTokMoney, std::string("\xff\xff\xff\x7f\xff\xff\xff\xff", 8), 8, 8, {}},
        {kTokDatetime, dt(first, 0), 8, 8, {}},
        {kTokDatetime, dt(first - 1, day - 1), 8, -1, {}},
        {kTokDatetime, dt(last, day - 1), 8, 8, {}},
        {kTokDatetime, dt(last + 1, 0), 8, -1, {}},
        {kTokDatetime, dt(0, day), 8, 8, dt(1, 0)},
        {kTokFloat, std::string("\0\0\0\0\0\0\0\x80", 8), 8, 8, {}},
        {kTokFloat, std::string(7, '\x01'), 8, -1, {}},
        {kTokFloat, std::string(8, '\x01'), 7, -1, {}},
    };
    for (const Case& c : cases) {
        unsigned char out[16] = {};
        const int n = ConvertWire(c.token, c.src, c.token, out, c.dstLen, false);
        EXPECT_EQ(c.written, n) << c.token << " " << c.src.size();
        // Bytes are compared, not numbers: the float row with just its sign bit set is -0.0, which
        // compares equal to 0.0. Failing rows have no output to compare.
        if (n > 0)
            EXPECT_EQ(c.expected.empty() ? c.src : c.expected,
                      std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n)));
    }
}

TEST(Values, TextsIntoTextsAndBytesIntoBytesKeepTheirBytes) {
    struct Case {
        int src;
        std::string bytes;
        int dst;
        int dstLen; // -1: a zero-terminated text
        int written;
    } cases[] = {
        {kTokVarchar, "ab c ", kTokChar, -1, 5},
        {kTokChar, "", kTokText, -1, 0},
        {kTokText, "abcd", kTokVarchar, 4, 4},
        {kTokText, "abcd", kTokVarchar, 3, -1},
        {kTokBinary, std::string("\0\xff", 2), kTokImage, 2, 2},
        {kTokVarbinary, "ab", kTokBinary, -1, -1},
    };
    for (const Case& c : cases) {
        unsigned char out[16];
        // The filler is not zero, so the later check of out[n] proves that the terminator was
        // written, even for the empty text.
        std::memset(out, 0x55, sizeof out);
        const int n = ConvertWire(c.src, c.bytes, c.dst, out, c.dstLen, false);
        ASSERT_EQ(c.written, n) << c.src << " " << c.bytes;
        if (n < 0) continue;
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n)));
        if (c.dstLen == -1) EXPECT_EQ(0, out[n]);
    }
}

// AppendWire adds a value's bytes after what the buffer already holds, for every wire form.
TEST(Values, AppendWireAddsToTheBuffer) {
    // The tick counts suit each type: 7 ticks need the datetime form, while 18000 ticks are a
    // whole minute, which smalldatetime can hold.
    const std::pair<Value, SqlType> cases[] = {
        {Value::Integer(7), {"int", kTokInt, 4, 0, 0}},
        {Value::Integer(-2), {"smallint", kTokSmallint, 2, 0, 0}},
        {Value::Integer(1), {"bit", kTokBit, 1, 0, 0}},
        {Value::Real(2.5), {"float", kTokFloat, 8, 0, 0}},
        {Value::Real(2.5), {"real", kTokReal, 4, 0, 0}},
        {Value::Integer(123400), {"money", kTokMoney, 8, 0, 0}},
        {Value::Integer(-5), {"smallmoney", kTokSmallmoney, 4, 0, 0}},
        {Value::Integer(kTicksPerDay + 7), {"datetime", kTokDatetime, 8, 0, 0}},
        {Value::Integer(kTicksPerDay + 18000), {"smalldatetime", kTokSmalldatetime, 4, 0, 0}},
        {Value::Real(-1.25), {"decimal", kTokDecimal, 5, 5, 2}},
        {Value::Text("abc"), {"varchar", kTokVarchar, 10, 0, 0}},
        {Value::Integer(42), {"varchar", kTokVarchar, 10, 0, 0}},
        {Value::Null(), {"int", kTokInt, 4, 0, 0}},
    };
    for (const auto& [value, type] : cases) {
        // Text already in the buffer shows up a form that overwrites or clears it instead of
        // appending.
        std::string out = "head";
        AppendWire(out, value, type, false);
        EXPECT_EQ("head" + ToWire(value, type, false), out) << type.name;
    }
}
