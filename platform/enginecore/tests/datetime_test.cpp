#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "ulmex_test.h"

namespace {

struct DateCase {
    std::uint16_t month, day;
    std::int16_t year;
    std::int32_t number;
};

TEST(DateTime, DateCodecAgainstATable) {
    const DateCase cases[] = {{1, 1, 1, 1},          {1, 1, 1970, 719163},
                              {2, 29, 2000, 730179}, {12, 31, 9999, 3652059},
                              {3, 1, 1900, 693655},  {12, 21, 2026, 739971},
                              {2, 29, 1600, 584082}};
    for (const DateCase& c : cases) {
        std::int32_t n = 0;
        ASSERT_EQ(LsDateEncode(c.month, c.day, c.year, &n), 0) << c.year;
        EXPECT_EQ(n, c.number);
        std::uint16_t m = 0, d = 0;
        std::int16_t y = 0;
        ASSERT_EQ(DbiDateDecode(c.number, &m, &d, &y), 0);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(y, c.year);
    }
    // DATE - DATE is a day difference.
    std::int32_t a = 0, b = 0;
    LsDateEncode(3, 1, 2024, &a);
    LsDateEncode(2, 28, 2024, &b);
    EXPECT_EQ(a - b, 2);
}

TEST(DateTime, InvalidDatesAreOutOfRange) {
    const DateCase bad[] = {{2, 29, 1900, 0}, {13, 1, 2000, 0}, {0, 1, 2000, 0}, {4, 31, 2000, 0},
                            {1, 0, 2000, 0},  {1, 1, 0, 0},     {1, 1, -5, 0}};
    for (const DateCase& c : bad) {
        std::int32_t n = 7;
        EXPECT_EQ(LsDateEncode(c.month, c.day, c.year, &n), DBIERR_OUTOFRANGE) << c.month << c.day;
    }
    std::uint16_t m, d;
    std::int16_t y;
    EXPECT_EQ(LsDateDecode(0, &m, &d, &y), DBIERR_OUTOFRANGE); // "not a date"
    EXPECT_EQ(LsDateDecode(3652060, &m, &d, &y), DBIERR_OUTOFRANGE);
    EXPECT_EQ(LsDateDecode(1, nullptr, &d, &y), DBIERR_INVALIDPARAM);
}

TEST(DateTime, TimesAndTimeStamps) {
    std::uint32_t t = 0;
    ASSERT_EQ(LsTimeEncode(13, 45, 30'500, &t), 0);
    EXPECT_EQ(t, (13u * 60 + 45) * 60'000 + 30'500);
    std::uint16_t h, m, ms;
    ASSERT_EQ(DbiTimeDecode(t, &h, &m, &ms), 0);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(m, 45);
    EXPECT_EQ(ms, 30'500);
    EXPECT_EQ(LsTimeEncode(24, 0, 0, &t), DBIERR_OUTOFRANGE);
    EXPECT_EQ(LsTimeEncode(0, 60, 0, &t), DBIERR_OUTOFRANGE);
    EXPECT_EQ(LsTimeEncode(0, 0, 60'000, &t), DBIERR_OUTOFRANGE);
    EXPECT_EQ(LsTimeDecode(86'400'000, &h, &m, &ms), DBIERR_OUTOFRANGE);

    double ts = 0;
    ASSERT_EQ(LsTimeStampEncode(730179, 1000, &ts), 0);
    EXPECT_EQ(ts, 730179.0 * 86'400'000 + 1000);
    // Adding n days adds n * 86,400,000.
    std::int32_t date = 0;
    std::uint32_t time = 0;
    ASSERT_EQ(DbiTimeStampDecode(ts + 2 * 86'400'000.0, &date, &time), 0);
    EXPECT_EQ(date, 730181);
    EXPECT_EQ(time, 1000u);
    EXPECT_EQ(LsTimeStampDecode(-1, &date, &time), DBIERR_OUTOFRANGE);
    EXPECT_EQ(LsTimeStampDecode(1.0 / 0.0, &date, &time), DBIERR_OUTOFRANGE);
    EXPECT_EQ(LsTimeStampEncode(1, 86'400'000, &ts), DBIERR_OUTOFRANGE);
}

TEST(DateTime, InjectedClockCrossesMidnight) {
    std::int32_t day = 0;
    LsDateEncode(12, 31, 2026, &day);
    const double beforeMidnight = day * 86'400'000.0 + 86'399'990;
    ASSERT_EQ(UlxTestSetClock(beforeMidnight), 0);
    double ts = 0;
    LsGetTimeStampEncode(&ts);
    EXPECT_EQ(ts, beforeMidnight);
    std::uint16_t h, m, ms;
    OsGetTime(&h, &m, &ms);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(m, 59);
    EXPECT_EQ(ms, 59'990);
    UlxTestAdvanceClock(20);
    std::int32_t date = 0;
    std::uint32_t time = 0;
    LsGetDate(&date);
    LsGetTime(&time);
    EXPECT_EQ(date, day + 1);
    EXPECT_EQ(time, 10u);
    UlxTestSetClock(0);
    LsGetDate(&date);
    EXPECT_GT(date, 739000); // the system clock again
}

TEST(DateTime, FormatsArePerSessionAndRoundTrip) {
    FMTTime savedTime{};
    FMTNumber savedNumber{};
    DbiGetTimeFormat(&savedTime);
    DbiGetNumberFormat(&savedNumber);
    FMTDate d{};
    ASSERT_EQ(DbiGetDateFormat(&d), 0);
    EXPECT_STREQ(d.separator, "/");
    EXPECT_EQ(d.mode, 0u);
    FMTDate set{{'-'}, 2, 1, 0, 0, 1};
    ASSERT_EQ(DbiSetDateFormat(&set), 0);
    FMTDate got{};
    DbiGetDateFormat(&got);
    EXPECT_EQ(std::memcmp(&got, &set, sizeof got), 0);
    FMTNumber n{',', '.', 3, 0}, gn{};
    DbiSetNumberFormat(&n);
    DbiGetNumberFormat(&gn);
    EXPECT_EQ(std::memcmp(&gn, &n, sizeof gn), 0);
    FMTTime t{'.', 1, "am", "pm", 0, 1}, gt{};
    DbiSetTimeFormat(&t);
    DbiGetTimeFormat(&gt);
    EXPECT_EQ(std::memcmp(&gt, &t, sizeof gt), 0);

    SessionRecord* other = nullptr;
    ASSERT_EQ(UlxSessionStart(&other), 0);
    UlxSessionSelect(other);
    FMTDate fresh{};
    DbiGetDateFormat(&fresh);
    EXPECT_STREQ(fresh.separator, "/");
    UlxSessionSelect(nullptr);
    UlxSessionEnd(other);

    FMTDate bad = set;
    bad.mode = 3;
    EXPECT_EQ(DbiSetDateFormat(&bad), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiGetDateFormat(nullptr), DBIERR_INVALIDPARAM);
    FMTDate restore{{'/'}, 0, 0, 1, 1, 1};
    DbiSetDateFormat(&restore);
    DbiSetTimeFormat(&savedTime);
    DbiSetNumberFormat(&savedNumber);
}

TEST(DateTime, SqlDateString) {
    char out[12];
    std::int32_t n = 0;
    LsDateEncode(3, 7, 2024, &n);
    ASSERT_EQ(SqlDateString(n, out), 0);
    EXPECT_STREQ(out, " 3/07/2024");
    LsDateEncode(12, 25, 1, &n);
    SqlDateString(n, out);
    EXPECT_STREQ(out, "12/25/0001");
    EXPECT_EQ(SqlDateString(0, out), DBIERR_OUTOFRANGE);
}

} // namespace
