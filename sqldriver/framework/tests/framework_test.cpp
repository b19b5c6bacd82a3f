// The framework's driver-wide services without a server: configuration keys, tracing and the
// server-call bracket, the descriptors' base operations and name validation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drvcodes.h"
#include "objects.h"
#include "trace.h"

using namespace sqldrv;

namespace {

// ---- Configuration keys ----

struct Keys {
    std::vector<FLDDesc> descs;
    std::string values;
    void Add(const char* name, const char* value) {
        FLDDesc d{};
        std::strncpy(d.name, name, sizeof d.name - 1);
        d.length = static_cast<std::uint16_t>(std::strlen(value) + 1);
        descs.push_back(d);
        values.append(value, d.length);
    }
    ConfigRecord Record() const {
        return {static_cast<std::uint16_t>(descs.size()), descs.data(), values.data()};
    }
};

TEST(ConfigValues, KeysMatchWithoutCaseAndEmptyValuesCountAsPresent) {
    Keys k;
    k.Add("vendor init", "");
    k.Add("TRACE MODE", "");
    k.Add("Driver Flags", "18");
    const ConfigRecord r = k.Record();
    const char* value = nullptr;
    EXPECT_EQ(GetConfigValue(&value, "VENDOR INIT", r), 1);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(ConfigText("VENDOR INIT", r), nullptr); // an empty value counts as absent
    EXPECT_EQ(ConfigNumber("TRACE MODE", r), 0);
    EXPECT_EQ(ConfigNumber("DRIVER FLAGS", r), 18);
    EXPECT_EQ(GetConfigValue(&value, "LANGDRIVER", r), 0);
    EXPECT_EQ(value, nullptr);
}

// ---- Tracing ----

struct Deliveries {
    std::vector<std::string> lines;
    std::vector<std::uint32_t> lengths;
    std::vector<std::string> pieces;
    std::vector<std::int32_t> serverCalls;
} delivered;

std::uint32_t ULX_API OnTrace(std::uint32_t, std::uint32_t, void* buffer) {
    const auto* record = static_cast<const TraceRecord*>(buffer);
    delivered.lines.emplace_back(record->text);
    delivered.lengths.push_back(record->length);
    return CBR_CONTINUE;
}

std::uint32_t ULX_API OnServerCall(std::uint32_t, std::uint32_t, void* buffer) {
    delivered.serverCalls.push_back(static_cast<const ServerCallNotice*>(buffer)->state);
    return CBR_CONTINUE;
}

void OnDebugger(const char* piece) {
    delivered.pieces.emplace_back(piece);
}

class TestDesc final : public DRVDesc {
public:
    TestDesc() {
        static DRVType type{};
        std::strcpy(type.name, "TESTSQL");
        typeRecord = &type;
        maxIdentifier = 30;
        firstChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
        nameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
        static const char* const words[] = {"SELECT", "TABLE", nullptr};
        reservedWords = words;
    }
};

class TraceTest : public fwtest::ObjectsTest {
protected:
    void SetUp() override {
        ObjectsTest::SetUp();
        Use(&desc_);
        delivered = Deliveries{};
        UlxRegisterClientCallback(nullptr, CB_TRACE, 0, 0, nullptr, OnTrace);
        UlxRegisterClientCallback(nullptr, CB_SERVERCALL, 0, 0, nullptr, OnServerCall);
        previous_ = SetDebugSink(OnDebugger);
    }
    void TearDown() override {
        SetDebugSink(previous_);
        ObjectsTest::TearDown();
    }
    void Trace(DbObj* db, std::uint32_t category, const std::string& text) {
        TraceRecord* record = Fields(driver_)->trace;
        record->category = category;
        SqlTrace(db, record, text.c_str(), false);
    }
    TestDesc desc_;
    DebugSink previous_ = nullptr;
};

TEST_F(TraceTest, LinesAreNamedByTheHighestBitOfTheirCategory) {
    Trace(db_, 0x2, "run");
    Trace(db_, 0x3, "both");
    Trace(nullptr, 0x100, "no database");
    Trace(db_, 0x200, "unnamed");
    EXPECT_EQ(delivered.lines,
              (std::vector<std::string>{"SQL Execute: TESTSQL - run", "SQL Execute: TESTSQL - both",
                                        "SQL Vendor: no database"}));
}

// A long text is cut to the record, and the length reports what the record holds.
TEST_F(TraceTest, LongLinesAreCutAtTheRecordAndReachTheDebuggerInPieces) {
    Trace(nullptr, 0x10, std::string(10000, 'x'));
    ASSERT_EQ(delivered.lines.size(), 1u);
    EXPECT_EQ(delivered.lines[0].size(), 8191u);
    EXPECT_EQ(delivered.lengths[0], 8191u);
    delivered = Deliveries{};
    Trace(nullptr, 0x10, std::string(600 - 13, 'y')); // "SQL Connect: " is 13 characters
    ASSERT_EQ(delivered.pieces.size(), 3u);
    EXPECT_EQ(delivered.pieces[0].size(), 255u);
    EXPECT_EQ(delivered.pieces[1].size(), 255u);
    EXPECT_EQ(delivered.pieces[2].size(), 90u);
}

TEST_F(TraceTest, OnlyCategoriesOfTheMaskAreTraced) {
    Fields(db_)->traceMask = 0x10;
    TraceLine(db_, 0x10, "kept");
    TraceLine(db_, 0x2, "dropped");
    EXPECT_EQ(delivered.lines, (std::vector<std::string>{"SQL Connect: TESTSQL - kept"}));
}

// Nested entries raise one start and one end per outermost call, and none without a request.
TEST_F(TraceTest, TheCallBracketNotifiesOncePerOutermostCall) {
    { CallBracket outer(db_); }
    EXPECT_TRUE(delivered.serverCalls.empty());
    {
        CallBracket outer(db_);
        AnnounceServerCall(db_);
        {
            CallBracket inner(db_);
            AnnounceServerCall(db_);
        }
        AnnounceServerCall(db_);
    }
    EXPECT_EQ(delivered.serverCalls, (std::vector<std::int32_t>{1, 0}));
}

// ---- Name validation ----

struct NameCase {
    const char* name;
    bool repair;
    DBIResult code;
    const char* repaired;
};

class NameTest : public TraceTest, public testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, ValidatesOrRepairs) {
    const NameCase& c = GetParam();
    char out[DBI_PATH_LEN] = "unchanged";
    EXPECT_EQ(ValidateObjectName(db_, kNameField, c.name, c.repair ? out : nullptr), c.code)
        << c.name;
    if (c.repair) {
        EXPECT_STREQ(out, c.repaired) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameTest,
    testing::Values(NameCase{"customer", false, DBIERR_NONE, nullptr},
                    NameCase{"", false, DBIERR_INVALIDFIELDNAME, nullptr},
                    // 40 characters: cut to 30 with repair, refused without.
                    NameCase{"abcdefghijabcdefghijabcdefghijabcdefghij", true, DBIERR_NONE,
                             "abcdefghijabcdefghijabcdefghij"},
                    NameCase{"abcdefghijabcdefghijabcdefghijabcdefghij", false,
                             DBIERR_INVALIDFIELDNAME, nullptr},
                    NameCase{"9lives", true, DBIERR_NONE, "_lives"},
                    NameCase{"9lives", false, DBIERR_INVALIDFIELDNAME, nullptr},
                    NameCase{"a;b", true, DBIERR_NONE, "a_b"},
                    NameCase{"a'b", false, DBIERR_INVALIDFIELDNAME, nullptr},
                    NameCase{"a]b", false, DBIERR_INVALIDFIELDNAME, nullptr},
                    NameCase{"a--b", false, DBIERR_INVALIDFIELDNAME, nullptr},
                    NameCase{"select", false, DBIERR_INVALIDFIELDNAME, nullptr}, // a reserved word
                    NameCase{"select", true, DBIERR_NONE, "selec_"},
                    NameCase{"owner . name", true, DBIERR_NONE, "owner.name"},
                    NameCase{"owner.9", false, DBIERR_INVALIDFIELDNAME, nullptr}));

TEST_F(TraceTest, NameKindsAnswerTheirOwnCodes) {
    EXPECT_EQ(ValidateName(db_, kNameTable, "a b", nullptr), DBIERR_INVALIDTABLENAME);
    EXPECT_EQ(ValidateName(db_, kNameField, "a b", nullptr), DBIERR_INVALIDFIELDNAME);
    EXPECT_EQ(ValidateName(db_, kNameIndex, "a b", nullptr), DBIERR_INVALIDINDEXNAME);
}

TEST(ReplacementChar, TakesTheFirstOfItsListThatTheSetHolds) {
    EXPECT_EQ(PickReplacementChar("abc_"), '_');
    EXPECT_EQ(PickReplacementChar("ABCx"), 'x');
    EXPECT_EQ(PickReplacementChar("BCD"), 0);
}

// ---- Field descriptor base operations ----

std::int32_t ULX_API CompareInts(void*, const void* a, const void* b, std::uint16_t) {
    std::int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
}

std::int32_t ULX_API CompareBytes(void*, const void* a, const void* b, std::uint16_t length) {
    const int r = std::memcmp(a, b, length);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

class TestFieldDesc final : public DRVFLDDesc {
public:
    TestFieldDesc() {
        auto row = [](std::uint16_t n, std::uint16_t native, std::uint16_t logical,
                      std::uint16_t sub, std::uint16_t preferred) {
            FLDType r{};
            r.number = n;
            r.nativeType = native;
            r.logicalType = logical;
            r.subType = sub;
            r.flags[8] = preferred;
            return r;
        };
        native_[0] = row(1, 0x901, FLD_INT32, 0, 1);
        native_[1] = row(2, 0x902, FLD_ZSTRING, 0, 1);
        logical_[0] = row(1, 0x902, FLD_BLOB, 22, 0);
        logical_[1] = row(2, 0x901, FLD_BLOB, 23, 1);
        logical_[2] = row(3, 0x902, FLD_ZSTRING, 0, 1);
    }
    std::uint16_t TypeCount(std::uint32_t selector) override { return selector ? 3 : 2; }
    const FLDType* TypeTable(std::uint32_t selector) override {
        return selector ? logical_ : native_;
    }
    const FieldCompareRoutine* CompareTable() override {
        static const FieldCompareRoutine table[] = {CompareInts, CompareBytes};
        return table;
    }

private:
    FLDType native_[2];
    FLDType logical_[3];
};

TEST(FieldDescBase, NullsCompareByTheNullsOrderFlag) {
    TestFieldDesc fld;
    FLDDesc field{};
    field.type = 0x901;
    const std::int32_t one = 1, two = 2;
    EXPECT_EQ(fld.CompareValues(4, -1, &one, -1, &two, &field, nullptr), 0);
    EXPECT_EQ(fld.CompareValues(4, -1, &one, 0, &two, &field, nullptr), -1);
    EXPECT_EQ(fld.CompareValues(4, 0, &one, -1, &two, &field, nullptr), 1);
    fld.nullsOrder = 1;
    EXPECT_EQ(fld.CompareValues(4, -1, &one, 0, &two, &field, nullptr), 1);
    // Two values: the routine is asked for (value 2, value 1).
    EXPECT_EQ(fld.CompareValues(4, 0, &one, 0, &two, &field, nullptr), 1);
}

TEST(FieldDescBase, FieldComparisonsStopAtTheShorterField) {
    TestFieldDesc fld;
    FLDDesc a{}, b{};
    a.type = b.type = 0x902;
    a.length = 3;
    b.length = 8;
    a.nullOffset = b.nullOffset = 10;
    std::uint8_t r1[12] = {'a', 'b', 'c', 'x'}, r2[12] = {'a', 'b', 'c', 'y'};
    EXPECT_EQ(fld.CompareFieldValues(6, r1, &a, r2, &b, nullptr), 0);
    a.length = 4;
    EXPECT_NE(fld.CompareFieldValues(6, r1, &a, r2, &b, nullptr), 0);
}

TEST(FieldDescBase, LogicalTypesAreFoundBySubTypeOrTheFirstOfTheirType) {
    TestFieldDesc fld;
    FLDDesc f{};
    f.type = FLD_BLOB;
    EXPECT_EQ(fld.FindLogicalType(0, &f), 1); // sub-type 0: the first row of the type
    f.subType = 23;
    EXPECT_EQ(fld.FindLogicalType(0, &f), 2);
    f.subType = 99;
    EXPECT_EQ(fld.FindLogicalType(0, &f), 1); // no row has it: still the first of the type
    f.subType = 0;
    EXPECT_EQ(fld.FindLogicalType(1, &f), 2); // preferred rows only
    EXPECT_EQ(fld.LogicalToNative(0, 22, FLD_BLOB), 0x902);
    EXPECT_EQ(fld.LogicalToNative(0, 99, FLD_BLOB), 0x902);
    EXPECT_EQ(fld.NativeToLogical(0x901), FLD_INT32);
    std::uint32_t reserved = 9;
    FieldCompareRoutine routine = nullptr;
    EXPECT_EQ(fld.GetCompareRoutine(&reserved, &routine, 0, 0), DBIERR_INVALIDXLATION);
    EXPECT_EQ(fld.GetCompareRoutine(&reserved, &routine, 1, 1), DBIERR_INTERNAL); // no case-blind
    EXPECT_EQ(fld.GetCompareRoutine(&reserved, &routine, 0, 2), DBIERR_NONE);
    EXPECT_EQ(routine, &CompareBytes);
    EXPECT_EQ(reserved, 0u);
}

TEST(FieldDescBase, CharRangeWithoutALanguageDriverIsTheWholeByte) {
    TestFieldDesc fld;
    std::uint8_t high = 0, low = 9;
    fld.CharRange(0, &high, &low, nullptr);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
}

} // namespace
