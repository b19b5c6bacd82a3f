#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "descriptors.h"
#include "ulmex_test.h"

namespace {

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

TEST_F(FieldXlt, BcdGoesThroughTheFrameworkConversion) {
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
