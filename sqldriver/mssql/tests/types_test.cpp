// The SQL Server type conversions as tables: each native type written from its engine value and
// read back, DATETIME over its whole range, MONEY and DECIMAL through the client library's
// conversion, blanks, and the limits that refuse a value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dblib.h"
#include "drvcodes.h"
#include "mssdesc.h"
#include "server.h"

using namespace msstest;
using namespace sqldrv;

namespace {

// Runs the conversions of MssFieldDesc without opening a database. The engine core and the client
// library must both be up first, since dates are built with the core's encoders and MONEY and
// DECIMAL go through the library. The tests share one pattern: Native describes a field, Write
// converts to the server's form, and ConvertValue with 0 as its third argument converts back.
class TypesTest : public SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        ASSERT_EQ(UlxStartup(nullptr), DBIERR_NONE);
        ASSERT_EQ(BindClientLibrary(nullptr), kClientOk);
        ClientLibraryInit();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the library is shut down before it is freed, and the core goes
        // last.
        ClientLibraryExit();
        FreeClientLibrary();
        UlxShutdown();
        SimulatorTest::TearDown();
    }
    // Describes one field as the server would. The rows below use units1 as width or precision and
    // units2 as scale, for example 10 and 2 for a DECIMAL with two decimals.
    static FLDDesc Native(std::uint16_t type, std::int16_t units1 = 0, std::int16_t units2 = 0) {
        FLDDesc f{};
        f.type = type;
        f.units1 = units1;
        f.units2 = units2;
        MssFieldDesc().LengthFromUnits(&f);
        // The units are set again after the call, so the descriptor carries the given ones
        // whatever LengthFromUnits left there. A type without units gets 1 here, although its
        // length was worked out from 0.
        f.units1 = units1 ? units1 : 1;
        f.units2 = units2;
        return f;
    }
    // An engine value written to the server's form: the code.
    static DBIResult Write(const FLDDesc& f, const void* engine, std::vector<std::uint8_t>* out) {
        // Starts each conversion from zeroed bytes, with 8 to spare beyond the field's length, so
        // nothing from an earlier row remains.
        out->assign(f.length + 8u, 0);
        return MssFieldDesc().ConvertValue(out->data(), engine, 1, &f);
    }
    // Seconds travel inside ms, so 56789 means 56.789 seconds. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    static double Stamp(std::int16_t year, std::uint16_t month, std::uint16_t day,
                        std::uint16_t hour = 0, std::uint16_t minute = 0, std::uint16_t ms = 0) {
        std::int32_t date = 0;
        std::uint32_t time = 0;
        double stamp = 0;
        EXPECT_EQ(LsDateEncode(month, day, year, &date), DBIERR_NONE);
        EXPECT_EQ(LsTimeEncode(hour, minute, ms, &time), DBIERR_NONE);
        EXPECT_EQ(LsTimeStampEncode(date, time, &stamp), DBIERR_NONE);
        return stamp;
    }
    static std::string Show(double stamp) {
        std::int32_t date = 0;
        std::uint32_t time = 0;
        std::uint16_t month = 0, day = 0, hour = 0, minute = 0, ms = 0;
        std::int16_t year = 0;
        LsTimeStampDecode(stamp, &date, &time);
        LsDateDecode(date, &month, &day, &year);
        LsTimeDecode(time, &hour, &minute, &ms);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", year, month, day,
                      hour, minute, ms / 1000u, ms % 1000u);
        return text;
    }
};

// The server's form is a signed day count from 1900-01-01 followed by a count of 1/300 second
// ticks. Both directions drop fractions: 12:34:56.789 is 45296.789 seconds, or 13589036.7 ticks,
// stored as 13589036; that reads back as 45296.7866 seconds, shown as .786.
TEST_F(TypesTest, DatetimeOverItsWholeRange) {
    const FLDDesc f = Native(kMssDatetime);
    struct Row {
        double stamp;
        DBIResult written;
        std::int32_t days;
        std::uint32_t ticks;
        const char* read;
    };
    // The refused rows lie just outside the range: the last millisecond of 1752, and one day
    // (86400000 ms) past 9999-12-31. Their null read marks that there is nothing to read back.
    const Row rows[] = {
        {Stamp(1753, 1, 1), DBIERR_NONE, -53690, 0, "1753-01-01 00:00:00.000"},
        {Stamp(1752, 12, 31, 23, 59, 59999), DBIERR_VALUECUT, 0, 0, nullptr},
        {Stamp(1900, 1, 1), DBIERR_NONE, 0, 0, "1900-01-01 00:00:00.000"},
        {Stamp(1900, 1, 1, 0, 0, 10), DBIERR_NONE, 0, 3, "1900-01-01 00:00:00.010"},
        {Stamp(2000, 2, 29, 12, 34, 56789), DBIERR_NONE, 36583, 13589036,
         "2000-02-29 12:34:56.786"},
        {Stamp(9999, 12, 31, 23, 59, 59997), DBIERR_NONE, 2958463, 25919999,
         "9999-12-31 23:59:59.996"},
        {Stamp(9999, 12, 31) + 86400000.0, DBIERR_VALUECUT, 0, 0, nullptr},
    };
    for (const Row& row : rows) {
        std::vector<std::uint8_t> server;
        ASSERT_EQ(Write(f, &row.stamp, &server), row.written) << Show(row.stamp);
        if (!row.read) continue;
        std::int32_t days;
        std::uint32_t ticks;
        std::memcpy(&days, server.data(), 4);
        std::memcpy(&ticks, server.data() + 4, 4);
        EXPECT_EQ(days, row.days) << row.read;
        EXPECT_EQ(ticks, row.ticks) << row.read;
        double back = 0;
        ASSERT_EQ(MssFieldDesc().ConvertValue(&back, server.data(), 0, &f), DBIERR_NONE);
        EXPECT_EQ(Show(back), row.read);
    }
    // 299 ticks are 996 milliseconds.
    const std::uint8_t ticks299[8] = {0, 0, 0, 0, 43, 1, 0, 0};
    double stamp = 0;
    ASSERT_EQ(MssFieldDesc().ConvertValue(&stamp, ticks299, 0, &f), DBIERR_NONE);
    EXPECT_EQ(Show(stamp), "1900-01-01 00:00:00.996");
}

TEST_F(TypesTest, SmallDatetimeKeepsItsDaysAndMinutes) {
    const FLDDesc f = Native(kMssSmalldatetime);
    std::vector<std::uint8_t> server;
    // Day 0 and day 65535, the ends of an unsigned 16-bit day count from 1900; 23:59 is the last
    // minute of a day.
    const double first = Stamp(1900, 1, 1), last = Stamp(2079, 6, 6, 23, 59);
    ASSERT_EQ(Write(f, &first, &server), DBIERR_NONE);
    double back = 0;
    ASSERT_EQ(MssFieldDesc().ConvertValue(&back, server.data(), 0, &f), DBIERR_NONE);
    EXPECT_EQ(Show(back), "1900-01-01 00:00:00.000");
    ASSERT_EQ(Write(f, &last, &server), DBIERR_NONE);
    ASSERT_EQ(MssFieldDesc().ConvertValue(&back, server.data(), 0, &f), DBIERR_NONE);
    EXPECT_EQ(Show(back), "2079-06-06 23:59:00.000");
    // These would be day -1 and day 65536. Both must be refused, because wrapped to 16 bits they
    // would become valid but wrong dates.
    const double before = Stamp(1899, 12, 31), after = Stamp(2079, 6, 7);
    EXPECT_EQ(Write(f, &before, &server), DBIERR_VALUECUT);
    EXPECT_EQ(Write(f, &after, &server), DBIERR_VALUECUT);
}

TEST_F(TypesTest, MoneyAndDecimalThroughTheClientLibrary) {
    struct Row {
        std::uint16_t type;
        std::int16_t units1, units2;
        double value;
        DBIResult written;
        double read;
    };
    // MONEY counts ten-thousandths in 64 bits, so its top is 922337203685477.5807. Doubles of that
    // size are 0.125 apart: .5 is exact and fits, while .6 becomes .625 and is over. SMALLMONEY
    // does the same in 32 bits and ends at 214748.3647. For DECIMAL (10,2), 1.234 is refused
    // rather than rounded to 1.23, and -12345678.91 uses all ten digits.
    const Row rows[] = {
        {kMssMoney, 0, 0, 12.3456, DBIERR_NONE, 12.3456},
        {kMssMoney, 0, 0, -0.0001, DBIERR_NONE, -0.0001},
        {kMssMoney, 0, 0, 922337203685477.5, DBIERR_NONE, 922337203685477.5},
        {kMssMoney, 0, 0, 922337203685477.6, DBIERR_VALUECUT, 0},
        {kMssMoney, 0, 0, -922337203685477.6, DBIERR_VALUECUT, 0},
        {kMssSmallmoney, 0, 0, 214748.3647, DBIERR_NONE, 214748.3647},
        {kMssSmallmoney, 0, 0, 214748.37, DBIERR_VALUECUT, 0},
        {kMssDecimal, 10, 2, 1.23, DBIERR_NONE, 1.23},
        {kMssDecimal, 10, 2, 1.234, DBIERR_VALUECUT, 0},
        {kMssDecimal, 10, 2, -12345678.91, DBIERR_NONE, -12345678.91},
        {kMssNumeric, 12, 4, 0.0001, DBIERR_NONE, 0.0001},
    };
    for (const Row& row : rows) {
        const FLDDesc f = Native(row.type, row.units1, row.units2);
        std::vector<std::uint8_t> server;
        ASSERT_EQ(Write(f, &row.value, &server), row.written) << row.value;
        // Any code other than DBIERR_NONE, which is zero, means the value was refused, so there is
        // nothing to read back.
        if (row.written) continue;
        double back = 0;
        ASSERT_EQ(MssFieldDesc().ConvertValue(&back, server.data(), 0, &f), DBIERR_NONE);
        EXPECT_DOUBLE_EQ(back, row.read) << row.value;
    }
}

// The engine value of TINYINT, SMALLINT and BIT is 16 bits wide here, while that of INT is 32,
// which is why INT is tested apart from the table.
TEST_F(TypesTest, IntegersBitsAndTheirLimits) {
    struct Row {
        std::uint16_t type;
        std::int32_t value;
        DBIResult written;
    };
    const Row rows[] = {
        {kMssTinyint, 0, DBIERR_NONE},       {kMssTinyint, 255, DBIERR_NONE},
        {kMssTinyint, 256, DBIERR_VALUECUT}, {kMssTinyint, -1, DBIERR_VALUECUT},
        {kMssSmallint, -32768, DBIERR_NONE}, {kMssBit, 1, DBIERR_NONE},
        {kMssBit, 0, DBIERR_NONE},
    };
    for (const Row& row : rows) {
        const FLDDesc f = Native(row.type);
        // Every value in the table fits 16 bits, so 256 and -1 reach the conversion unchanged and
        // it is the TINYINT limit that refuses them.
        const auto value = static_cast<std::int16_t>(row.value);
        std::vector<std::uint8_t> server;
        ASSERT_EQ(Write(f, &value, &server), row.written) << row.type << " " << row.value;
        if (row.written) continue;
        std::int16_t back = 0;
        ASSERT_EQ(MssFieldDesc().ConvertValue(&back, server.data(), 0, &f), DBIERR_NONE);
        EXPECT_EQ(back, value);
    }
    const FLDDesc i = Native(kMssInt);
    // Written as a subtraction because 2147483648 does not fit an int. It is also the blank value
    // of an INT, yet it must pass through the conversion unchanged.
    const std::int32_t big = -2147483647 - 1;
    std::vector<std::uint8_t> server;
    ASSERT_EQ(Write(i, &big, &server), DBIERR_NONE);
    std::int32_t back = 0;
    ASSERT_EQ(MssFieldDesc().ConvertValue(&back, server.data(), 0, &i), DBIERR_NONE);
    EXPECT_EQ(back, big);
}

TEST_F(TypesTest, TextLosesItsTrailingBlanksAndBinaryKeepsItsLength) {
    const FLDDesc c = Native(kMssChar, 10);
    struct Row {
        const char* text;
        DBIResult written;
        const char* read;
    };
    // Only blanks may be dropped to make a text fit: ten letters and three blanks go into CHAR
    // (10), eleven letters do not.
    const Row rows[] = {
        {"ab  ", DBIERR_NONE, "ab"},
        {"abcdefghij", DBIERR_NONE, "abcdefghij"},
        {"abcdefghij   ", DBIERR_NONE, "abcdefghij"},
        {"abcdefghijk", DBIERR_VALUECUT, nullptr}, // never cut
        {"", DBIERR_NONE, ""},
    };
    std::vector<std::uint8_t> server;
    for (const Row& row : rows) {
        ASSERT_EQ(Write(c, row.text, &server), row.written) << row.text;
        if (!row.read) continue;
        char back[16] = {};
        ASSERT_EQ(MssFieldDesc().ConvertValue(back, server.data(), 0, &c), DBIERR_NONE);
        EXPECT_STREQ(back, row.read);
    }
    const FLDDesc vb = Native(kMssVarbinary, 8);
    // The engine's form starts with a two-byte length, low byte first: 3, then the three data
    // bytes. The comparison below covers the length as well as the data.
    const std::uint8_t bytes[] = {3, 0, 0xFF, 0x00, 0x10};
    ASSERT_EQ(Write(vb, bytes, &server), DBIERR_NONE);
    std::uint8_t again[16] = {};
    ASSERT_EQ(MssFieldDesc().ConvertValue(again, server.data(), 0, &vb), DBIERR_NONE);
    EXPECT_EQ(0, std::memcmp(again, bytes, sizeof bytes));
    const FLDDesc b = Native(kMssBinary, 4);
    // Two bytes for a BINARY (4). The server's form has no length in front, so 0xAB lands at index
    // 0 and the padding starts at index 2.
    const std::uint8_t two[] = {2, 0, 0xAB, 0xCD};
    ASSERT_EQ(Write(b, two, &server), DBIERR_NONE);
    EXPECT_EQ(server[0], 0xAB);
    EXPECT_EQ(server[2], 0); // the rest of a BINARY is zeros
    std::uint8_t full[8] = {};
    ASSERT_EQ(MssFieldDesc().ConvertValue(full, server.data(), 0, &b), DBIERR_NONE);
    EXPECT_EQ(full[0], 4); // a BINARY reads back at its whole width
}

TEST_F(TypesTest, BlankValuesOfTheTypes) {
    auto blank = [](std::uint16_t type, std::int16_t units = 0) {
        FLDDesc f = Native(type, units);
        f.offset = 0;
        // The 0xEE filler shows which bytes BlankValue really wrote: a zero found below cannot be
        // left over from the allocation.
        std::vector<std::uint8_t> record(f.length + 4u, 0xEE);
        MssFieldDesc().BlankValue(record.data(), &f);
        return record;
    };
    EXPECT_EQ(blank(kMssChar, 5)[0], 1);
    EXPECT_EQ(blank(kMssChar, 5)[1], 0);
    std::int32_t i;
    std::memcpy(&i, blank(kMssInt).data(), 4);
    EXPECT_EQ(i, -2147483647 - 1);
    // The blank is day -53690 at tick 0, which is 1753-01-01, the earliest DATETIME accepted
    // above.
    const auto date = blank(kMssDatetime);
    std::int32_t days;
    std::uint32_t ticks;
    std::memcpy(&days, date.data(), 4);
    std::memcpy(&ticks, date.data() + 4, 4);
    EXPECT_EQ(days, -53690);
    EXPECT_EQ(ticks, 0u);
    const auto money = blank(kMssMoney);
    // Both halves of the blank MONEY hold the same word, so the check does not depend on which
    // half comes first.
    std::uint32_t words[2];
    std::memcpy(words, money.data(), 8);
    EXPECT_EQ(words[0], 0x80000000u);
    EXPECT_EQ(words[1], 0x80000000u);
    const auto varbinary = blank(kMssVarbinary, 4);
    EXPECT_EQ(varbinary[0], 1);
    EXPECT_EQ(varbinary[2], 0);
}

} // namespace
