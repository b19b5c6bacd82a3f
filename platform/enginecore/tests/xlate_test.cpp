#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bcd.h"
#include "descriptors.h"
#include "ulmex_test.h"

namespace {

constexpr std::size_t kSignificantDigits = 18; // the most a conversion from floating point keeps

// Translates src (as bytes of the source type) and answers the destination bytes and loss.
struct Result {
    DBIResult rc;
    std::vector<unsigned char> out;
    std::uint32_t loss;
};

Result Translate(const FLDDesc& from, const void* src, const FLDDesc& to) {
    Result r{0, std::vector<unsigned char>(300, 0xCC), 0};
    void* x = nullptr;
    r.rc = DbiOpenFieldXlt(nullptr, nullptr, &from, nullptr, nullptr, &to, &r.loss, &x);
    if (r.rc) return r;
    r.rc = DbiTranslateField(x, src, r.out.data());
    DbiCloseFieldXlt(x);
    return r;
}

std::string TextOf(const Result& r) {
    return reinterpret_cast<const char*>(r.out.data());
}
template <typename T> T As(const Result& r) {
    T v;
    std::memcpy(&v, r.out.data(), sizeof v);
    return v;
}

Result FromText(const char* text, const FLDDesc& to) {
    char buf[64] = {};
    std::strncpy(buf, text, sizeof buf - 1);
    return Translate(Typed(FLD_ZSTRING, 40), buf, to);
}

// Every test starts from the literal formats of the query engine, with four-digit years.
class FieldXlt : public ::testing::Test {
protected:
    void SetUp() override {
        DbiGetDateFormat(&date_);
        DbiGetTimeFormat(&time_);
        DbiGetNumberFormat(&number_);
        const FMTDate d{{'/'}, 0, 1, 1, 1, 1};
        const FMTTime t{':', 0, "AM", "PM", 1, 0};
        const FMTNumber n{'.', ',', 2, 1};
        DbiSetDateFormat(&d);
        DbiSetTimeFormat(&t);
        DbiSetNumberFormat(&n);
    }
    void TearDown() override {
        DbiSetDateFormat(&date_);
        DbiSetTimeFormat(&time_);
        DbiSetNumberFormat(&number_);
    }
    FMTDate date_{};
    FMTTime time_{};
    FMTNumber number_{};
};

TEST_F(FieldXlt, TextToDateTimeAndStampTable) {
    struct Case {
        const char* text;
        std::uint16_t type;
        double value; // day number, ms, or time stamp; 0 with loss for refusals
        bool loss;
    };
    const double day2024 = 738952; // 2024-03-07
    const Case cases[] = {
        {"3/7/2024", FLD_DATE, day2024, false},
        {"03/07/24", FLD_DATE, 702427, false}, // a two-digit year gets 1900 added
        {"12", FLD_DATE, 0, true},
        {"123456", FLD_DATE, 0, true},
        {"1.5", FLD_DATE, 0, true},
        {"2/30/2024", FLD_DATE, 0, true},
        {"   ", FLD_DATE, 0, false}, // blank
        {"13:45:10", FLD_TIME, 49'510'000, false},
        {"13:45:10.5", FLD_TIME, 49'510'500, false},
        {"12", FLD_TIME, 0, true},
        {"25:00:00", FLD_TIME, 0, true},
        {"3/7/2024 00:00:01", FLD_TIMESTAMP, day2024 * 86'400'000 + 1000, false},
        {"3/7/2024", FLD_TIMESTAMP, day2024 * 86'400'000, false},
        {"123456", FLD_TIMESTAMP, 0, true},
    };
    for (const Case& c : cases) {
        const Result r = FromText(c.text, Typed(c.type));
        ASSERT_EQ(r.rc, 0) << c.text;
        EXPECT_EQ(r.loss, c.loss ? 1u : 0u) << c.text;
        const double got = c.type == FLD_DATE   ? double(As<std::int32_t>(r))
                           : c.type == FLD_TIME ? double(As<std::uint32_t>(r))
                                                : As<double>(r);
        EXPECT_EQ(got, c.value) << c.text;
    }
}

TEST_F(FieldXlt, NumbersAmongEachOtherTable) {
    struct Case {
        double in;
        std::uint16_t type;
        double out;
        bool loss;
    };
    const Case cases[] = {
        {42, FLD_INT16, 42, false},
        {40000, FLD_INT16, 32767, true},
        {-1, FLD_UINT16, 0, true},
        {2.5, FLD_INT32, 2, true},
        {-7, FLD_INT32, -7, false},
        {4e9, FLD_UINT32, 4e9, false},
        {1e10, FLD_UINT32, 4294967295.0, true},
    };
    for (const Case& c : cases) {
        const Result r = Translate(Typed(FLD_FLOAT), &c.in, Typed(c.type));
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.loss, c.loss ? 1u : 0u) << c.in;
        const double got = c.type == FLD_INT16    ? double(As<std::int16_t>(r))
                           : c.type == FLD_UINT16 ? double(As<std::uint16_t>(r))
                           : c.type == FLD_INT32  ? double(As<std::int32_t>(r))
                                                  : double(As<std::uint32_t>(r));
        EXPECT_EQ(got, c.out) << c.in;
    }
    const std::int16_t small = -12;
    EXPECT_EQ(As<double>(Translate(Typed(FLD_INT16), &small, Typed(FLD_FLOAT))), -12.0);
}

TEST_F(FieldXlt, BcdRoundTripsThroughFloatAndText) {
    const double x = 123.45;
    Result r = Translate(Typed(FLD_FLOAT), &x, Typed(FLD_BCD, 32, 2));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.loss, 0u);
    BcdValue bcd = As<BcdValue>(r);
    EXPECT_EQ(bcd.iPrecision, 32);
    EXPECT_EQ(bcd.iSignSpecialPlaces & BCD_PLACES, 2);
    const Result back = Translate(Typed(FLD_BCD, 32, 2), &bcd, Typed(FLD_FLOAT));
    EXPECT_DOUBLE_EQ(As<double>(back), 123.45);
    const Result text = Translate(Typed(FLD_BCD, 32, 2), &bcd, Typed(FLD_ZSTRING, 20));
    EXPECT_EQ(TextOf(text), "123.45");
    const double big = 123456.0;
    r = Translate(Typed(FLD_FLOAT), &big, Typed(FLD_BCD, 4, 0)); // more digits than the precision
    EXPECT_EQ(r.loss, 1u);
    bcd = As<BcdValue>(r);
    EXPECT_TRUE(bcd.iSignSpecialPlaces & BCD_INVALID);
    const Result invalid = Translate(Typed(FLD_BCD, 4, 0), &bcd, Typed(FLD_FLOAT));
    EXPECT_EQ(invalid.rc, DBIERR_OUTOFRANGE);
    const double third = 1.0 / 3;
    EXPECT_EQ(Translate(Typed(FLD_FLOAT), &third, Typed(FLD_BCD, 10, 2)).loss,
              1u); // places dropped
}

// The digits of a BCD as text, digit i in nibble i: "-" for negative, then every digit.
std::string DigitText(const BcdValue& b) {
    std::string s = b.iSignSpecialPlaces & BCD_NEGATIVE ? "-" : "";
    for (unsigned i = 0; i < std::min<unsigned>(b.iPrecision, 64); ++i)
        s += static_cast<char>('0' + ((i % 2 ? b.iFraction[i / 2] : b.iFraction[i / 2] >> 4) & 15));
    return s;
}

TEST_F(FieldXlt, FloatToBcdRoundsToNearestWithEighteenDigits) {
    struct Case {
        double value;
        std::int16_t precision, places;
        const char* digits; // "" for a refusal
    };
    const Case cases[] = {
        {9.9999, 6, 2, "001000"}, // the carry adds a leading digit
        {0.004, 4, 2, "0000"},    // below the last place
        {0.006, 4, 2, "0001"},
        {-0.004, 4, 2, "0000"}, // a zero loses its sign
        {-2.5, 3, 0, "-002"},   // half way: to even; odd precision leaves the last nibble free
        {3.5, 3, 0, "004"},
        {0x1p70, 24, 1, "011805916207174113000000"}, // 18 digits, then zeros
        {1e70, 32, 0, ""},
        {1e4, 4, 0, ""}, // five digits into four
        {9999.4, 4, 0, "9999"},
        {9999.5, 4, 0, ""}, // rounds to five digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Result r =
            Translate(Typed(FLD_FLOAT), &c.value, Typed(FLD_BCD, c.precision, c.places));
        ASSERT_EQ(r.rc, 0);
        const auto bcd = As<BcdValue>(r);
        EXPECT_EQ(bcd.iPrecision, c.precision);
        EXPECT_EQ(bcd.iSignSpecialPlaces & BCD_PLACES, c.places);
        if (*c.digits) {
            EXPECT_EQ(DigitText(bcd), c.digits);
            EXPECT_FALSE(bcd.iSignSpecialPlaces & BCD_INVALID);
        } else {
            EXPECT_TRUE(bcd.iSignSpecialPlaces & BCD_INVALID);
            EXPECT_EQ(r.loss, 1u);
        }
    }
}

TEST_F(FieldXlt, BcdReadsDigitsFromTheFirstNibble) {
    BcdValue b{};
    b.iPrecision = 5;
    b.iSignSpecialPlaces = BCD_NEGATIVE | 2;
    b.iFraction[0] = 0x12, b.iFraction[1] = 0x34, b.iFraction[2] = 0x50;
    EXPECT_EQ(As<double>(Translate(Typed(FLD_BCD, 5, 2), &b, Typed(FLD_FLOAT))), -123.45);
    EXPECT_EQ(TextOf(Translate(Typed(FLD_BCD, 5, 2), &b, Typed(FLD_ZSTRING, 20))), "-123.45");
}

TEST_F(FieldXlt, BcdThatIsNotWellFormedIsRefused) {
    auto bcd = [](std::uint8_t precision, std::uint8_t signPlaces, std::uint8_t first) {
        BcdValue b{};
        b.iPrecision = precision;
        b.iSignSpecialPlaces = signPlaces;
        b.iFraction[0] = first;
        return b;
    };
    const BcdValue bad[] = {bcd(2, 10, 0),   bcd(0, 63, 0),
                            bcd(65, 0, 0),   bcd(4, BCD_INVALID, 0x12),
                            bcd(4, 0, 0xA1), bcd(4, 0, 0x1F)};
    for (const BcdValue& b : bad) {
        SCOPED_TRACE(DigitText(b));
        EXPECT_EQ(Translate(Typed(FLD_BCD, 32, 2), &b, Typed(FLD_FLOAT)).rc, DBIERR_OUTOFRANGE);
        EXPECT_EQ(Translate(Typed(FLD_BCD, 32, 2), &b, Typed(FLD_ZSTRING, 40)).rc,
                  DBIERR_OUTOFRANGE);
    }
}

// The core's conversion is its own; seeded random values show that it agrees with the drivers'.
// Known difference: the drivers scale in extended precision before they round, so in about one
// case of 200 their last kept digit is one off the nearest (the core rounds the exact value,
// as the test's own examples above show): the results then differ by one unit of that digit.
TEST_F(FieldXlt, BcdConversionAgreesWithTheDrivers) {
    // Whether two BCDs of one layout differ by one unit of the last digit the first keeps.
    auto oneUnitApart = [](const BcdValue& a, const BcdValue& b) {
        const std::string x = DigitText(a), y = DigitText(b);
        const std::size_t first = x.find_first_not_of("-0");
        if (x.size() != y.size() || x[0] != y[0] || first == std::string::npos) return false;
        const std::size_t kept = std::min(x.size(), first + kSignificantDigits);
        if (x.find_first_not_of('0', kept) != std::string::npos ||
            y.find_first_not_of('0', kept) != std::string::npos)
            return false;
        const std::size_t from = x[0] == '-';
        const auto u = std::stoull(x.substr(from, kept - from)),
                   v = std::stoull(y.substr(from, kept - from));
        return u - v == 1 || v - u == 1;
    };
    std::mt19937 random(20240307);
    int differing = 0;
    for (int i = 0; i < 20000; ++i) {
        const double mantissa = std::uniform_real_distribution<double>(-10, 10)(random);
        const double x =
            mantissa * std::pow(10.0, std::uniform_int_distribution<>(-12, 24)(random));
        const auto precision =
            static_cast<std::int16_t>(std::uniform_int_distribution<>(1, 64)(random));
        const auto places = static_cast<std::int16_t>(
            std::uniform_int_distribution<>(0, std::min<int>(precision, 20))(random));
        SCOPED_TRACE(testing::Message() << x << " " << precision << "," << places);
        BcdValue theirs;
        const DBIResult theirRc = LongDoubleToBcd(&theirs, x, static_cast<std::uint16_t>(precision),
                                                  static_cast<std::uint16_t>(places));
        const Result r = Translate(Typed(FLD_FLOAT), &x, Typed(FLD_BCD, precision, places));
        ASSERT_EQ(r.rc, 0);
        const auto ours = As<BcdValue>(r);
        ASSERT_EQ(ours.iSignSpecialPlaces & BCD_INVALID, theirs.iSignSpecialPlaces & BCD_INVALID);
        if (theirRc) continue;
        if (std::memcmp(&ours, &theirs, sizeof ours) != 0) {
            ++differing;
            EXPECT_TRUE(oneUnitApart(ours, theirs))
                << DigitText(ours) << " against " << DigitText(theirs);
        }
        long double back = 0;
        ASSERT_EQ(BcdToLongDouble(&back, &theirs), 0);
        const Result mine = Translate(Typed(FLD_BCD, precision, places), &theirs, Typed(FLD_FLOAT));
        ASSERT_EQ(mine.rc, 0);
        EXPECT_NEAR(As<double>(mine), static_cast<double>(back),
                    std::fabs(static_cast<double>(back)) * 1e-15);
    }
    EXPECT_LT(differing, 200) << "of 20000";
}

// A temporal value outside its range is refused by every translation from it that exists.
TEST_F(FieldXlt, TemporalValuesOutOfRangeAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Bad {
        std::uint16_t type;
        std::vector<unsigned char> bytes;
    };
    auto bytes = [](auto v) {
        std::vector<unsigned char> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    const Bad bad[] = {
        {FLD_DATE, bytes(std::int32_t{-1})},
        {FLD_DATE, bytes(std::int32_t{INT32_MAX})},
        {FLD_DATE, bytes(std::int32_t{3652060})},
        {FLD_TIME, bytes(std::uint32_t{86'400'000})},
        {FLD_TIME, bytes(std::uint32_t{0xFFFFFFFF})},
        {FLD_TIMESTAMP, bytes(inf)},
        {FLD_TIMESTAMP, bytes(-inf)},
        {FLD_TIMESTAMP, bytes(std::nan(""))},
        {FLD_TIMESTAMP, bytes(1e300)},
        {FLD_TIMESTAMP, bytes(1e12 * MS_PER_DAY)},
    };
    const std::uint16_t targets[] = {FLD_DATE, FLD_TIME, FLD_TIMESTAMP, FLD_ZSTRING};
    for (const Bad& b : bad) {
        for (std::uint16_t to : targets) {
            SCOPED_TRACE(testing::Message() << b.type << " to " << to);
            const FLDDesc target = to == FLD_ZSTRING ? Typed(FLD_ZSTRING, 40) : Typed(to);
            const DBIResult rc = Translate(Typed(b.type), b.bytes.data(), target).rc;
            if (rc != DBIERR_INVALIDXLATION) { // a pair that has no translation at all
                EXPECT_EQ(rc, DBIERR_OUTOFRANGE);
            }
        }
    }
}

TEST_F(FieldXlt, ValuesToTextUnderTheSessionFormats) {
    const double x = 0.1;
    EXPECT_EQ(TextOf(Translate(Typed(FLD_FLOAT), &x, Typed(FLD_ZSTRING, 20))), "0.1");
    const double y = 1234.5;
    EXPECT_EQ(TextOf(Translate(Typed(FLD_FLOAT), &y, Typed(FLD_ZSTRING, 20))), "1234.5");
    const std::int32_t date = 738952;
    EXPECT_EQ(TextOf(Translate(Typed(FLD_DATE), &date, Typed(FLD_ZSTRING, 20))), "03/07/2024");
    const std::uint32_t t = 49'510'000;
    EXPECT_EQ(TextOf(Translate(Typed(FLD_TIME), &t, Typed(FLD_ZSTRING, 20))), "13:45:10");
    const std::uint32_t yes = 1;
    EXPECT_EQ(TextOf(Translate(Typed(FLD_BOOL), &yes, Typed(FLD_ZSTRING, 20))), "TRUE");
    Result cut = Translate(Typed(FLD_FLOAT), &y, Typed(FLD_ZSTRING, 3));
    EXPECT_EQ(TextOf(cut), "123");
    EXPECT_EQ(cut.loss, 1u);
    EXPECT_EQ(cut.out[3], 0); // zero-padded to the logical length
    FMTNumber saved{}, comma{',', '.', 2, 1};
    DbiGetNumberFormat(&saved);
    DbiSetNumberFormat(&comma);
    EXPECT_EQ(TextOf(Translate(Typed(FLD_FLOAT), &y, Typed(FLD_ZSTRING, 20))), "1234,5");
    EXPECT_EQ(As<double>(FromText("2,25", Typed(FLD_FLOAT))), 2.25);
    EXPECT_EQ(FromText("2.25", Typed(FLD_FLOAT)).loss, 1u);
    DbiSetNumberFormat(&saved);
    FMTDate savedDate{}, dmy{{'.'}, 1, 1, 1, 1, 1};
    DbiGetDateFormat(&savedDate);
    DbiSetDateFormat(&dmy);
    EXPECT_EQ(TextOf(Translate(Typed(FLD_DATE), &date, Typed(FLD_ZSTRING, 20))), "07.03.2024");
    EXPECT_EQ(As<std::int32_t>(FromText("7.3.24", Typed(FLD_DATE))), 702427);
    DbiSetDateFormat(&savedDate);
}

TEST_F(FieldXlt, DataLossIsNeverCleared) {
    const double x = 2.5;
    std::uint32_t loss = 0;
    void* h = nullptr;
    FLDDesc f = Typed(FLD_FLOAT), i = Typed(FLD_INT32);
    ASSERT_EQ(DbiOpenFieldXlt(nullptr, nullptr, &f, nullptr, nullptr, &i, &loss, &h), 0);
    std::int32_t out = 0;
    DbiTranslateField(h, &x, &out);
    EXPECT_EQ(loss, 1u);
    const double whole = 3;
    DbiTranslateField(h, &whole, &out);
    EXPECT_EQ(loss, 1u);
    EXPECT_EQ(out, 3);
    DbiCloseFieldXlt(h);
    EXPECT_EQ(DbiTranslateField(h, &x, &out), DBIERR_INVALIDPARAM);
}

TEST_F(FieldXlt, RefusedPairsAndBytes) {
    struct Pair {
        std::uint16_t a, b;
    };
    const Pair refused[] = {{FLD_DATE, FLD_INT32}, {FLD_TIME, FLD_FLOAT}, {FLD_BLOB, FLD_ZSTRING},
                            {FLD_INT32, FLD_DATE}, {FLD_BOOL, FLD_INT16}, {FLD_BYTES, FLD_ZSTRING}};
    for (const Pair& p : refused) {
        FLDDesc a = Typed(p.a, 10), b = Typed(p.b, 10);
        void* h = nullptr;
        EXPECT_EQ(DbiOpenFieldXlt(nullptr, nullptr, &a, nullptr, nullptr, &b, nullptr, &h),
                  DBIERR_INVALIDXLATION)
            << p.a << "->" << p.b;
        EXPECT_EQ(h, nullptr);
    }
    const unsigned char raw[4] = {1, 2, 3, 4};
    const Result r = Translate(Typed(FLD_BYTES, 4), raw, Typed(FLD_VARBYTES, 3));
    EXPECT_EQ(r.loss, 1u);
    EXPECT_EQ(As<std::uint16_t>(r), 3);
    EXPECT_EQ(r.out[2], 1);
    EXPECT_EQ(r.out[4], 3);
    const std::int32_t date = 738952;
    const Result stamp = Translate(Typed(FLD_DATE), &date, Typed(FLD_TIMESTAMP));
    EXPECT_EQ(As<double>(stamp), 738952.0 * 86'400'000);
    FLDDesc a = Typed(FLD_INT32), b = Typed(FLD_INT32);
    void* h = nullptr;
    // A physical side must hold a type of its driver.
    EXPECT_EQ(DbiOpenFieldXlt("SELVANE", nullptr, &a, nullptr, nullptr, &b, nullptr, &h),
              DBIERR_INVALIDXLATION);
    EXPECT_EQ(DbiOpenFieldXlt(nullptr, nullptr, nullptr, nullptr, nullptr, &b, nullptr, &h),
              DBIERR_INVALIDPARAM);
}

} // namespace
