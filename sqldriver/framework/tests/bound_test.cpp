// Bound values and filter programs without a server: the value conversions between logical types
// and the postfix program machine, instruction by instruction and on programs as the engine core
// writes them.
#include "bound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drvcodes.h"
#include "ulmex_test.h"

using namespace sqldrv;

namespace {

class ValueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(UlxStartup(nullptr), DBIERR_NONE); }
    void TearDown() override { UlxShutdown(); }
    // The value converted into the target type: the code, and the value's bytes.
    DBIResult Convert(const void* source, std::uint16_t from, std::uint16_t to,
                      std::vector<std::uint8_t>* out) {
        FLDDesc target{};
        target.type = to;
        void* value = nullptr;
        const DBIResult rc = ConvertParamValue(nullptr, &value, &target, source, from);
        out->clear();
        if (value) {
            const auto* bytes = static_cast<const std::uint8_t*>(value);
            out->assign(bytes, bytes + target.length);
            EXPECT_EQ(+target.units1, 1);
        }
        _OsFree(value);
        return rc;
    }
    template <typename T> static T As(const std::vector<std::uint8_t>& bytes) {
        T v{};
        EXPECT_EQ(bytes.size(), sizeof v);
        if (bytes.size() == sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
        return v;
    }
};

TEST_F(ValueTest, IntegersAndFloatsWithinTheirRanges) {
    std::vector<std::uint8_t> out;
    const std::uint16_t big = 40000;
    ASSERT_EQ(Convert(&big, FLD_UINT16, FLD_INT32, &out), DBIERR_NONE);
    EXPECT_EQ(As<std::int32_t>(out), 40000);
    EXPECT_EQ(Convert(&big, FLD_UINT16, FLD_INT16, &out), DBIERR_OUTOFRANGE);
    const double minus = -1.5, positive = 2.9, huge = 5e9;
    EXPECT_EQ(Convert(&minus, FLD_FLOAT, FLD_UINT16, &out), DBIERR_OUTOFRANGE);
    ASSERT_EQ(Convert(&positive, FLD_FLOAT, FLD_INT16, &out), DBIERR_NONE);
    EXPECT_EQ(As<std::int16_t>(out), 2);
    ASSERT_EQ(Convert(&minus, FLD_FLOAT, FLD_INT32, &out), DBIERR_NONE);
    EXPECT_EQ(As<std::int32_t>(out), -1); // toward zero
    EXPECT_EQ(Convert(&huge, FLD_FLOAT, FLD_UINT32, &out), DBIERR_OUTOFRANGE);
    const std::int32_t negative = -7;
    EXPECT_EQ(Convert(&negative, FLD_INT32, FLD_UINT32, &out), DBIERR_OUTOFRANGE);
    ASSERT_EQ(Convert(&negative, FLD_INT32, FLD_FLOAT, &out), DBIERR_NONE);
    EXPECT_EQ(As<double>(out), -7.0);
    const std::uint32_t most = 4294967295u;
    ASSERT_EQ(Convert(&most, FLD_UINT32, FLD_FLOAT, &out), DBIERR_NONE);
    EXPECT_EQ(As<double>(out), 4294967295.0);
    EXPECT_EQ(Convert(&positive, FLD_FLOAT, FLD_ZSTRING, &out), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(Convert(&positive, FLD_FLOAT, FLD_FLOAT, &out), DBIERR_NOTSUPPORTED);
}

TEST_F(ValueTest, DatesTimesAndTimeStamps) {
    std::int32_t date = 0;
    ASSERT_EQ(LsDateEncode(12, 31, 1996, &date), DBIERR_NONE);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(Convert(&date, FLD_DATE, FLD_TIMESTAMP, &out), DBIERR_NONE);
    std::int32_t d = 0;
    std::uint32_t t = 99;
    ASSERT_EQ(LsTimeStampDecode(As<double>(out), &d, &t), DBIERR_NONE);
    EXPECT_EQ(d, date);
    EXPECT_EQ(t, 0u);
    std::uint32_t time = 0;
    ASSERT_EQ(LsTimeEncode(13, 45, 30500, &time), DBIERR_NONE);
    ASSERT_EQ(Convert(&time, FLD_TIME, FLD_TIMESTAMP, &out), DBIERR_NONE);
    ASSERT_EQ(LsTimeStampDecode(As<double>(out), &d, &t), DBIERR_NONE);
    std::int32_t first = 0;
    LsDateEncode(1, 1, 1900, &first);
    EXPECT_EQ(d, first);
    EXPECT_EQ(t, time);
    double stamp = 0;
    ASSERT_EQ(LsTimeStampEncode(date, time, &stamp), DBIERR_NONE);
    ASSERT_EQ(Convert(&stamp, FLD_TIMESTAMP, FLD_DATE, &out), DBIERR_NONE);
    EXPECT_EQ(As<std::int32_t>(out), date);
    ASSERT_EQ(Convert(&stamp, FLD_TIMESTAMP, FLD_TIME, &out), DBIERR_NONE);
    EXPECT_EQ(As<std::uint32_t>(out), time);
}

// ---- Postfix programs ----

class Program {
public:
    Program& Op(std::uint32_t code) { return Put(code); }
    Program& Op16(std::uint32_t code, std::uint16_t operand) {
        Put(code);
        return Put16(operand);
    }
    Program& Value(std::uint32_t value) {
        Put(kPostfixValue);
        return Put(value);
    }
    Program& Compare(std::uint32_t code, std::uint16_t length,
                     FieldCompareRoutine routine = nullptr, std::uint32_t context = 0) {
        Put(code);
        Put16(length);
        Put(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(routine)));
        return Put(context);
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    std::int32_t Run(const void* record) const {
        return EvalPostfixProgram(bytes_.data(), Size(), record);
    }

private:
    Program& Put(std::uint32_t v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes_.insert(bytes_.end(), p, p + 4);
        return *this;
    }
    Program& Put16(std::uint16_t v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes_.insert(bytes_.end(), p, p + 2);
        return *this;
    }
    std::vector<std::uint8_t> bytes_;
};

// A record of an INT32 at 0 with its indicator at 4, a 4-byte text at 6 with its indicator at 10.
struct Row {
    std::uint8_t bytes[12] = {};
    Row(std::int32_t value, bool null, const char* text) {
        std::memcpy(bytes, &value, 4);
        const std::int16_t indicator = null ? -1 : 0;
        std::memcpy(bytes + 4, &indicator, 2);
        for (int i = 0; i < 4 && text[i]; ++i) bytes[6 + i] = static_cast<std::uint8_t>(text[i]);
    }
};

int calls = 0;
std::int32_t ULX_API CountingCompare(void*, const void* a, const void* b, std::uint16_t n) {
    ++calls;
    return std::memcmp(a, b, n);
}
std::int32_t ULX_API WideCompare(void*, const void*, const void*, std::uint16_t) {
    return 0x10000; // zero as a 16-bit number
}

TEST(Postfix, WithoutAProgramEveryRecordPasses) {
    const Row row(1, false, "abcd");
    EXPECT_EQ(EvalPostfixProgram(nullptr, 0, row.bytes), 1);
}

TEST(Postfix, NullTestsOfAField) {
    Program isNull;
    isNull.Op(kPostfixRecord).Op16(kPostfixIsNull, 4).Op(kPostfixEnd);
    EXPECT_EQ(isNull.Run(Row(1, true, "abcd").bytes), 1);
    EXPECT_EQ(isNull.Run(Row(1, false, "abcd").bytes), 0);
    Program notNull;
    notNull.Op(kPostfixRecord).Op16(kPostfixNotNull, 4).Op(kPostfixEnd);
    EXPECT_EQ(notNull.Run(Row(1, true, "abcd").bytes), 0);
    EXPECT_EQ(notNull.Run(Row(1, false, "abcd").bytes), 1);
}

TEST(Postfix, ComparisonsByRoutineOrBytes) {
    const char constant[] = "abce";
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(constant));
    struct Case {
        std::uint32_t code;
        std::int32_t less, equal, greater;
    };
    const Case cases[] = {{kPostfixEqual, 0, 1, 0},        {kPostfixNotEqual, 1, 0, 1},
                          {kPostfixGreater, 0, 0, 1},      {kPostfixLess, 1, 0, 0},
                          {kPostfixGreaterEqual, 0, 1, 1}, {kPostfixLessEqual, 1, 1, 0}};
    for (const Case& c : cases) {
        Program p;
        p.Op16(kPostfixField, 6).Value(address).Compare(c.code, 4).Op(kPostfixEnd);
        EXPECT_EQ(p.Run(Row(0, false, "abcd").bytes), c.less) << c.code;
        EXPECT_EQ(p.Run(Row(0, false, "abce").bytes), c.equal) << c.code;
        EXPECT_EQ(p.Run(Row(0, false, "abcf").bytes), c.greater) << c.code;
    }
    // Length 0: code 3 is true without the routine, code 4 calls it and finds equal.
    calls = 0;
    Program empty;
    empty.Op16(kPostfixField, 6)
        .Value(address)
        .Compare(kPostfixEqual, 0, CountingCompare)
        .Op(kPostfixEnd);
    EXPECT_EQ(empty.Run(Row(0, false, "zzzz").bytes), 1);
    EXPECT_EQ(calls, 0);
    Program unequal;
    unequal.Op16(kPostfixField, 6)
        .Value(address)
        .Compare(kPostfixNotEqual, 0, CountingCompare)
        .Op(kPostfixEnd);
    EXPECT_EQ(unequal.Run(Row(0, false, "zzzz").bytes), 0);
    EXPECT_EQ(calls, 1);
    // The routine's answer counts as a 16-bit number.
    Program wide;
    wide.Op16(kPostfixField, 6)
        .Value(address)
        .Compare(kPostfixEqual, 4, WideCompare)
        .Op(kPostfixEnd);
    EXPECT_EQ(wide.Run(Row(0, false, "zzzz").bytes), 1);
}

TEST(Postfix, LogicStopsAndJumps) {
    const std::int32_t seven = 7;
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&seven));
    // field = 7 OR field is NULL
    Program either;
    either.Op16(kPostfixField, 0).Value(address).Compare(kPostfixEqual, 4);
    either.Op(kPostfixRecord).Op16(kPostfixIsNull, 4).Op(kPostfixOr).Op(kPostfixEnd);
    EXPECT_EQ(either.Run(Row(7, false, "").bytes), 1);
    EXPECT_EQ(either.Run(Row(8, true, "").bytes), 1);
    EXPECT_EQ(either.Run(Row(8, false, "").bytes), 0);
    // NOT (field = 7) AND NOT NULL
    Program neither;
    neither.Op16(kPostfixField, 0).Value(address).Compare(kPostfixEqual, 4).Op(kPostfixNot);
    neither.Op(kPostfixRecord).Op16(kPostfixNotNull, 4).Op(kPostfixAnd).Op(kPostfixEnd);
    EXPECT_EQ(neither.Run(Row(8, false, "").bytes), 1);
    EXPECT_EQ(neither.Run(Row(7, false, "").bytes), 0);
    EXPECT_EQ(neither.Run(Row(8, true, "").bytes), 0);
    // Code 29 stops a false top with -2 and lets a true one go on.
    Program stop;
    stop.Op(kPostfixRecord)
        .Op16(kPostfixNotNull, 4)
        .Op(kPostfixStopIfFalse)
        .Value(5)
        .Op(kPostfixEnd);
    EXPECT_EQ(stop.Run(Row(1, true, "").bytes), -2);
    EXPECT_EQ(stop.Run(Row(1, false, "").bytes), 5);
    // A short-circuit OR: a true first operand jumps over the second test to the end.
    Program jump;
    jump.Op(kPostfixRecord).Op16(kPostfixIsNull, 4); // 10 bytes
    jump.Op16(kPostfixJumpIfTrue, 6 + 32);           // over the 32-byte second test and OR
    jump.Op16(kPostfixField, 0).Value(address).Compare(kPostfixEqual, 4).Op(kPostfixOr);
    jump.Op(kPostfixEnd);
    EXPECT_EQ(jump.Run(Row(9, true, "").bytes), 1);
    EXPECT_EQ(jump.Run(Row(7, false, "").bytes), 1);
    EXPECT_EQ(jump.Run(Row(9, false, "").bytes), 0);
}

TEST(Postfix, WhatTheCoreNeverWritesStopsTheMachine) {
    const Row row(1, false, "abcd");
    Program unknown;
    unknown.Op(kPostfixRecord).Op(77).Op(kPostfixEnd);
    EXPECT_EQ(unknown.Run(row.bytes), -1);
    Program underflow;
    underflow.Op(kPostfixAnd).Op(kPostfixEnd);
    EXPECT_EQ(underflow.Run(row.bytes), -1);
    Program overflow;
    for (int i = 0; i < 65; ++i) overflow.Value(1);
    overflow.Op(kPostfixEnd);
    EXPECT_EQ(overflow.Run(row.bytes), -1);
    Program endless;
    endless.Value(0).Op16(kPostfixJumpIfFalse, 0);
    EXPECT_EQ(endless.Run(row.bytes), -1);
    Program beyond;
    beyond.Value(0).Op16(kPostfixJumpIfFalse, 4000);
    EXPECT_EQ(beyond.Run(row.bytes), -1);
    Program unfinished;
    unfinished.Value(1);
    EXPECT_EQ(unfinished.Run(row.bytes), -1);
}

} // namespace
