// Every physical type round-trips through its logical form; blanks are told from stored zeros.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "desktopfixture.h"

namespace {

struct TypeCase {
    const char* driver;
    FLDDesc field;
    std::vector<std::uint8_t> logical; // a value in logical form
};

template <typename T> std::vector<std::uint8_t> BytesOf(T v) {
    std::vector<std::uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
std::vector<std::uint8_t> Text(const char* s, std::size_t length) {
    std::vector<std::uint8_t> b(length, 0);
    std::memcpy(b.data(), s, std::strlen(s));
    return b;
}
std::vector<std::uint8_t> Bcd(std::uint8_t precision, std::uint8_t signPlaces,
                              std::vector<std::uint8_t> digits) {
    BcdValue v{};
    v.iPrecision = precision;
    v.iSignSpecialPlaces = signPlaces;
    std::copy(digits.begin(), digits.end(), v.iFraction);
    return BytesOf(v);
}

class PhysTypes : public DesktopDb {
protected:
    // Puts value in mode 2 into a one-field table, stores it, reopens, and reads it back.
    std::vector<std::uint8_t> RoundTrip(const TypeCase& k, std::uint32_t* blank) {
        const char* name = std::strcmp(k.driver, "KOREX") == 0 ? "t.kof" : "t.db";
        EXPECT_EQ(Create(name, {k.field}, k.driver, 1), 0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiInitRecord(c, rec.data()), 0);
        auto value = k.logical;
        EXPECT_EQ(DbiPutField(c, 1, rec.data(), value.data()), 0);
        EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        Close(c);
        c = OpenOk(name, XLT_LOGICAL);
        EXPECT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
        std::vector<std::uint8_t> out(k.logical.size() + 8, 0xEE);
        EXPECT_EQ(DbiGetField(c, 1, rec.data(), out.data(), blank), 0);
        Close(c);
        out.resize(k.logical.size());
        return out;
    }
};

TEST_F(PhysTypes, EveryTypeRoundTripsThroughItsLogicalForm) {
    const std::vector<TypeCase> cases = {
        {"SELVANE", Field("A", 0x101, 8), Text("abc", 9)},
        {"SELVANE", Field("A", 0x102), BytesOf<std::int32_t>(738000)},
        {"SELVANE", Field("A", 0x103), BytesOf<std::int16_t>(-123)},
        {"SELVANE", Field("A", 0x103), BytesOf<std::int16_t>(0)},
        {"SELVANE", Field("A", 0x105), BytesOf(-2.5)},
        {"SELVANE", Field("A", 0x105), BytesOf(0.0)},
        {"SELVANE", Field("A", 0x10B), BytesOf<std::int32_t>(-7)},
        {"SELVANE", Field("A", 0x10C), BytesOf(12.25)},
        {"SELVANE", Field("A", 0x10D), BytesOf<std::int32_t>(3600000)},
        {"SELVANE", Field("A", 0x10E), BytesOf(738000.0 * MS_PER_DAY + 5)},
        {"SELVANE", Field("A", 0x10F), BytesOf<std::int32_t>(42)},
        {"SELVANE", Field("A", 0x110, 3), {1, 2, 3}},
        {"SELVANE", Field("A", 0x111, 6, 2), Bcd(6, 2, {0x01, 0x23, 0x45})},
        {"SELVANE", Field("A", 0x111, 6, 2), Bcd(6, 0x80 | 2, {0x00, 0x00, 0x05})},
        {"SELVANE", Field("A", 0x111, 6, 2), Bcd(6, 2, {0x00, 0x00, 0x00})},
        {"SELVANE", Field("A", 0x112), BytesOf<std::uint32_t>(0)},
        {"SELVANE", Field("A", 0x112), BytesOf<std::uint32_t>(1)},
        {"KOREX", Field("A", 0x201, 10), Text("korex", 11)},
        {"KOREX", Field("A", 0x202, 8, 2), BytesOf(-12.5)},
        {"KOREX", Field("A", 0x202, 8, 2), BytesOf(0.0)},
        {"KOREX", Field("A", 0x204), BytesOf<std::int32_t>(738000)},
        {"KOREX", Field("A", 0x205), BytesOf<std::uint32_t>(1)},
        {"KOREX", Field("A", 0x206, 20, 4), BytesOf(3.25)},
        {"KOREX", Field("A", 0x207, 5), Text("lbl", 6)},
    };
    for (const TypeCase& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.driver << " 0x" << std::hex << k.field.type);
        std::uint32_t blank = 7;
        EXPECT_EQ(RoundTrip(k, &blank), k.logical);
        EXPECT_EQ(blank, 0u) << "a stored value, zero included, is not blank";
    }
}

// A value the field cannot hold is refused and leaves the record as it was: nothing is
// stored blank in its place.
TEST_F(PhysTypes, ValuesAFieldCannotHoldAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<TypeCase> cases = {
        {"SELVANE", Field("A", 0x103), BytesOf<std::int16_t>(INT16_MIN)},
        {"SELVANE", Field("A", 0x10B), BytesOf<std::int32_t>(INT32_MIN)},
        {"SELVANE", Field("A", 0x101, 8), Text("123456789", 10)}, // one character too many
        {"KOREX", Field("A", 0x201, 4), Text("abcde", 6)},
        {"SELVANE", Field("A", 0x105), BytesOf(nan)},
        {"KOREX", Field("A", 0x202, 4, 0), BytesOf(123456.0)},
        {"KOREX", Field("A", 0x206, 20, 4), BytesOf(nan)},
        // BCD: more digits than the field, and BCDs that are not well formed.
        {"SELVANE", Field("A", 0x111, 4, 0), Bcd(6, 0, {0x12, 0x34, 0x56})},
        {"SELVANE", Field("A", 0x111, 6, 2), Bcd(2, 10, {})},
        {"SELVANE", Field("A", 0x111, 6, 2), Bcd(0, 63, {})},
        {"SELVANE", Field("A", 0x111, 6, 2), Bcd(65, 0, {})},
        {"SELVANE", Field("A", 0x111, 6, 2), Bcd(6, BCD_INVALID | 2, {0x00, 0x01, 0x00})},
        {"SELVANE", Field("A", 0x111, 6, 2), Bcd(6, 2, {0x00, 0x0A, 0x00})},
        // Dates, times and time stamps outside their ranges.
        {"SELVANE", Field("A", 0x102), BytesOf<std::int32_t>(-1)},
        {"SELVANE", Field("A", 0x102), BytesOf<std::int32_t>(INT32_MAX)},
        {"SELVANE", Field("A", 0x102), BytesOf<std::int32_t>(INT32_MIN)},
        {"SELVANE", Field("A", 0x102), BytesOf<std::int32_t>(3652060)}, // the day after 9999
        {"KOREX", Field("A", 0x204), BytesOf<std::int32_t>(-1)},
        {"SELVANE", Field("A", 0x10D), BytesOf<std::uint32_t>(86'400'000)},
        {"SELVANE", Field("A", 0x10D), BytesOf<std::uint32_t>(0xFFFFFFFF)},
        {"SELVANE", Field("A", 0x10E), BytesOf(inf)},
        {"SELVANE", Field("A", 0x10E), BytesOf(-inf)},
        {"SELVANE", Field("A", 0x10E), BytesOf(nan)},
        {"SELVANE", Field("A", 0x10E), BytesOf(1e300)},
        {"SELVANE", Field("A", 0x10E), BytesOf(-1.0)},
        {"SELVANE", Field("A", 0x10E), BytesOf(3652060.0 * MS_PER_DAY)},
    };
    for (const TypeCase& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.driver << " 0x" << std::hex << k.field.type);
        const char* name = std::strcmp(k.driver, "KOREX") == 0 ? "t.kof" : "t.db";
        ASSERT_EQ(Create(name, {k.field}, k.driver, 1), 0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(c));
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        const auto before = rec;
        auto value = k.logical;
        EXPECT_EQ(DbiPutField(c, 1, rec.data(), value.data()), DBIERR_OUTOFRANGE);
        EXPECT_EQ(rec, before);
        Close(c);
    }
}

// The last values of each range are held.
TEST_F(PhysTypes, TheEdgesOfTemporalRangesAreHeld) {
    const std::vector<TypeCase> cases = {
        {"SELVANE", Field("A", 0x102), BytesOf<std::int32_t>(1)},
        {"SELVANE", Field("A", 0x102), BytesOf<std::int32_t>(3652059)},
        {"KOREX", Field("A", 0x204), BytesOf<std::int32_t>(3652059)},
        {"SELVANE", Field("A", 0x10D), BytesOf<std::uint32_t>(86'399'999)},
        {"SELVANE", Field("A", 0x10E), BytesOf(3652060.0 * MS_PER_DAY - 1)},
        {"SELVANE", Field("A", 0x111, 6, 2), Bcd(0, 0, {})},
    };
    for (const TypeCase& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.driver << " 0x" << std::hex << k.field.type);
        std::uint32_t blank = 7;
        auto out = RoundTrip(k, &blank);
        if (k.field.type == 0x111) { // a BCD reads back in the field's precision and places
            EXPECT_EQ(out, Bcd(6, 2, {}));
        } else {
            EXPECT_EQ(out, k.logical);
            EXPECT_EQ(blank, 0u);
        }
    }
}

// An empty text and a zero date or time stamp (no value) store blank.
TEST_F(PhysTypes, NoValueStoresBlank) {
    const std::vector<TypeCase> cases = {
        {"SELVANE", Field("A", 0x101, 8), Text("", 9)},
        {"KOREX", Field("A", 0x201, 4), Text("", 5)},
        {"SELVANE", Field("A", 0x102), BytesOf<std::int32_t>(0)},
        {"KOREX", Field("A", 0x204), BytesOf<std::int32_t>(0)},
        {"SELVANE", Field("A", 0x10E), BytesOf(0.0)},
    };
    for (const TypeCase& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.driver << " 0x" << std::hex << k.field.type);
        std::uint32_t blank = 0;
        const auto out = RoundTrip(k, &blank);
        EXPECT_EQ(blank, 1u);
        EXPECT_EQ(out, std::vector<std::uint8_t>(k.logical.size(), 0));
    }
}

// -0.0 is stored as 0.0 (numbers, money), so that both zeros have one key.
TEST_F(PhysTypes, ANegativeZeroIsStoredAsZero) {
    for (std::uint16_t type : {0x105, 0x10C}) {
        SCOPED_TRACE(::testing::Message() << "0x" << std::hex << type);
        std::uint32_t blank = 1;
        EXPECT_EQ(RoundTrip({"SELVANE", Field("A", type), BytesOf(-0.0)}, &blank), BytesOf(0.0));
        EXPECT_EQ(blank, 0u);
    }
}

// A logical text, byte string or BCD longer than its driver's type holds is refused at
// creation rather than made shorter; the longest that fits is made as asked.
TEST_F(PhysTypes, FieldsLongerThanTheirTypeAreRefusedAtCreation) {
    const struct {
        const char* driver;
        FLDDesc field;
        DBIResult expected;
    } cases[] = {
        {"SELVANE", Field("A", FLD_ZSTRING, 255), 0},
        {"SELVANE", Field("A", FLD_ZSTRING, 256), DBIERR_INVALIDPARAM},
        {"SELVANE", Field("A", FLD_ZSTRING, 32767), DBIERR_INVALIDPARAM},
        {"KOREX", Field("A", FLD_ZSTRING, 254), 0},
        {"KOREX", Field("A", FLD_ZSTRING, 255), DBIERR_INVALIDPARAM},
        {"SELVANE", Field("A", FLD_BCD, 32, 2), 0},
        {"SELVANE", Field("A", FLD_BCD, 33, 2), DBIERR_INVALIDPARAM},
        {"SELVANE", Field("A", FLD_BYTES, 256), DBIERR_INVALIDPARAM},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.driver << " " << k.field.units1);
        EXPECT_EQ(Create("t", {k.field}, k.driver, 1), k.expected);
    }
}

TEST_F(PhysTypes, BothDescriptorViewsKeepThePhysicalRecord) {
    ASSERT_EQ(Create("views", {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT16),
                               Field("M", FLD_BLOB, 0, 0, FLDST_MEMO), Field("D", FLD_BCD, 10, 2)}),
              0);
    CursorObj* c = OpenOk("views");
    FLDDesc phys[4] = {}, logical[4] = {};
    ASSERT_EQ(DbiGetFieldDescs(c, phys), 0);
    ASSERT_EQ(DbiSetProp(c, 0x50005, XLT_LOGICAL), 0);
    ASSERT_EQ(DbiGetFieldDescs(c, logical), 0);
    const std::uint16_t physTypes[] = {0x101, 0x103, 0x106, 0x111};
    const std::uint16_t physOffsets[] = {0, 10, 12, 28};
    const std::uint16_t logicalTypes[] = {FLD_ZSTRING, FLD_INT16, FLD_BLOB, FLD_BCD};
    const std::uint16_t logicalOffsets[] = {0, 11, 13, 13};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(phys[i].type, physTypes[i]);
        EXPECT_EQ(phys[i].offset, physOffsets[i]);
        EXPECT_EQ(logical[i].type, logicalTypes[i]);
        EXPECT_EQ(logical[i].offset, logicalOffsets[i]);
        EXPECT_EQ(phys[i].number, i + 1);
    }
    EXPECT_EQ(logical[2].subType, FLDST_MEMO);
    EXPECT_EQ(RecordSize(c), 46);
    EXPECT_EQ(DbiSetProp(c, 0x50005, 1), DBIERR_BADMODE);
    std::uint32_t mode = 0;
    std::uint16_t length = 0;
    ASSERT_EQ(DbiGetProp(c, 0x50005, &mode, 4, &length), 0);
    EXPECT_EQ(mode, XLT_LOGICAL);
}

TEST_F(PhysTypes, KorexRecordsCarryAStatusByteAndSpaces) {
    ASSERT_EQ(Create("k", {Field("C", FLD_ZSTRING, 4)}, "KOREX"), 0);
    CursorObj* c = OpenOk("k.kof");
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(rec.size(), 5u);
    ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
    EXPECT_EQ(rec, std::vector<std::uint8_t>(5, ' '));
    std::uint32_t blank = 0;
    ASSERT_EQ(DbiGetField(c, 1, rec.data(), nullptr, &blank), 0);
    EXPECT_EQ(blank, 1u);
}

} // namespace

namespace {

TEST(PhysicalXlt, DesktopSidesTranslateThroughTheirCodecs) {
    std::uint32_t loss = 0;
    void* toPhys = nullptr;
    void* toLogical = nullptr;
    const FLDDesc logical = Field("N", FLD_INT32);
    FLDDesc korex = Field("N", 0x202, 6, 0);
    korex.length = 6;
    ASSERT_EQ(DbiOpenFieldXlt(nullptr, nullptr, &logical, "KOREX", nullptr, &korex, &loss, &toPhys),
              0);
    ASSERT_EQ(
        DbiOpenFieldXlt("KOREX", nullptr, &korex, nullptr, nullptr, &logical, &loss, &toLogical),
        0);
    char text[6];
    std::int32_t v = -4321, back = 0;
    ASSERT_EQ(DbiTranslateField(toPhys, &v, text), 0);
    EXPECT_EQ(std::string(text, 6), " -4321");
    ASSERT_EQ(DbiTranslateField(toLogical, text, &back), 0);
    EXPECT_EQ(back, -4321);
    EXPECT_EQ(loss, 0u);
    v = 1234567;
    ASSERT_EQ(DbiTranslateField(toPhys, &v, text), 0);
    EXPECT_EQ(std::string(text, 6), "      ");
    EXPECT_EQ(loss, 1u);
    DbiCloseFieldXlt(toPhys);
    DbiCloseFieldXlt(toLogical);
    void* x = nullptr;
    EXPECT_EQ(DbiOpenFieldXlt("MSSQL", nullptr, &korex, nullptr, nullptr, &logical, &loss, &x),
              DBIERR_NOTSUPPORTED);
}

// A desktop number, truth value, date or time read into its own logical view (the engine's
// reading of physical records) gives the stored value, zeros for a blank, and refuses a date
// outside the calendar as every other translation does.
TEST(PhysicalXlt, ValuesReadIntoTheirOwnLogicalView) {
    const std::vector<TypeCase> cases = {
        {"SELVANE", Field("A", 0x102), BytesOf<std::int32_t>(738000)},
        {"SELVANE", Field("A", 0x103), BytesOf<std::int16_t>(-32767)},
        {"SELVANE", Field("A", 0x105), BytesOf(-2.5)},
        {"SELVANE", Field("A", 0x105), BytesOf(0.0)},
        {"SELVANE", Field("A", 0x10B), BytesOf<std::int32_t>(INT32_MIN + 1)},
        {"SELVANE", Field("A", 0x10C), BytesOf(12.25)},
        {"SELVANE", Field("A", 0x10D), BytesOf<std::uint32_t>(86'399'999)},
        {"SELVANE", Field("A", 0x10E), BytesOf(738000.0 * MS_PER_DAY + 5)},
        {"SELVANE", Field("A", 0x112), BytesOf<std::uint32_t>(1)},
        {"KOREX", Field("A", 0x202, 8, 2), BytesOf(-12.5)},
        {"KOREX", Field("A", 0x204), BytesOf<std::int32_t>(738000)},
        {"KOREX", Field("A", 0x205), BytesOf<std::uint32_t>(1)},
    };
    for (const TypeCase& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.driver << " 0x" << std::hex << k.field.type);
        FLDDesc physical = k.field;
        FLDDesc logical{};
        ASSERT_EQ(
            DbiTranslateRecordStructure(k.driver, 1, &physical, nullptr, nullptr, &logical, 0), 0);
        void* toPhysical = nullptr;
        void* toLogical = nullptr;
        std::uint32_t loss = 0;
        ASSERT_EQ(DbiOpenFieldXlt(nullptr, nullptr, &logical, k.driver, nullptr, &physical, &loss,
                                  &toPhysical),
                  0);
        ASSERT_EQ(DbiOpenFieldXlt(k.driver, nullptr, &physical, nullptr, nullptr, &logical, &loss,
                                  &toLogical),
                  0);
        std::vector<std::uint8_t> stored(64, 0);
        std::vector<std::uint8_t> back(k.logical.size() + 4, 0xEE);
        ASSERT_EQ(DbiTranslateField(toPhysical, k.logical.data(), stored.data()), 0);
        ASSERT_EQ(DbiTranslateField(toLogical, stored.data(), back.data()), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + k.logical.size()),
                  k.logical);
        EXPECT_EQ(back[k.logical.size()], 0xEE) << "nothing written behind the value";
        const std::uint8_t blankByte = std::strcmp(k.driver, "KOREX") == 0 ? ' ' : 0;
        std::fill(stored.begin(), stored.end(), blankByte);
        ASSERT_EQ(DbiTranslateField(toLogical, stored.data(), back.data()), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + k.logical.size()),
                  std::vector<std::uint8_t>(k.logical.size(), 0));
        EXPECT_EQ(loss, 0u);
        DbiCloseFieldXlt(toPhysical);
        DbiCloseFieldXlt(toLogical);
    }
    FLDDesc date = Field("D", 0x102);
    const FLDDesc logical = Field("D", FLD_DATE);
    void* toLogical = nullptr;
    ASSERT_EQ(
        DbiOpenFieldXlt("SELVANE", nullptr, &date, nullptr, nullptr, &logical, nullptr, &toLogical),
        0);
    const std::uint8_t beyond[4] = {0xFF, 0xFF, 0xFF, 0xFF}; // day 2,147,483,647
    std::int32_t day = 7;
    EXPECT_EQ(DbiTranslateField(toLogical, beyond, &day), DBIERR_OUTOFRANGE);
    EXPECT_EQ(day, 7);
    DbiCloseFieldXlt(toLogical);
}

TEST(PhysicalXlt, RecordStructuresBetweenViews) {
    const FLDDesc logical[] = {Field("name", FLD_ZSTRING, 30),
                               Field("amount_total", FLD_BCD, 12, 2), Field("when", FLD_DATE)};
    FLDDesc korex[3] = {}, selvane[3] = {}, back[3] = {};
    ASSERT_EQ(DbiTranslateRecordStructure(nullptr, 3, logical, "KOREX", nullptr, korex, 1), 0);
    EXPECT_STREQ(korex[0].name, "NAME");
    EXPECT_STREQ(korex[1].name, "AMOUNT_TOT");
    EXPECT_EQ(korex[0].type, 0x201);
    EXPECT_EQ(korex[1].type, 0x202);
    EXPECT_EQ(korex[0].offset, 1);
    EXPECT_EQ(korex[2].offset, 1 + 30 + 12);
    ASSERT_EQ(DbiTranslateRecordStructure("KOREX", 3, korex, "SELVANE", nullptr, selvane, 1), 0);
    EXPECT_EQ(selvane[0].type, 0x101);
    EXPECT_EQ(selvane[1].type, 0x105); // KOREX numbers are FLOAT in logical form
    EXPECT_EQ(selvane[0].offset, 0);
    ASSERT_EQ(DbiTranslateRecordStructure("SELVANE", 3, selvane, nullptr, nullptr, back, 0), 0);
    EXPECT_EQ(back[0].type, FLD_ZSTRING);
    EXPECT_EQ(back[1].offset, 31);
    EXPECT_EQ(DbiTranslateRecordStructure(nullptr, 3, selvane, "SELVANE", nullptr, back, 1),
              DBIERR_NOTSUPPORTED);
}

} // namespace
