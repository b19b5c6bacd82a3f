// Exec streams compiled from prepared statements and run over records of a desktop table: the
// operators and functions with their NULL rules, the arithmetic faults, strings, dates, LIKE
// (also on a memo larger than one read window), conversions and the LIKE pattern matcher itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "desktopfixture.h"
#include "qconvert.h"
#include "qerror.h"
#include "qeval.h"
#include "qexecstream.h"
#include "qexpr.h"
#include "qpattern.h"
#include "qstatement.h"
#include "qsystem.h"
#include "sqlengine_abi.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

std::int32_t Date(int year, int month, int day) {
    std::int32_t date = 0;
    DbiDateEncode(static_cast<std::uint16_t>(month), static_cast<std::uint16_t>(day),
                  static_cast<std::int16_t>(year), &date);
    return date;
}

// The third argument holds seconds and milliseconds together, so Time(10, 20, 30250) is
// 10:20:30.25, the value that EXTRACT(SECOND FROM h) is expected to give back as 30.25.
std::uint32_t Time(int hour, int minute, int milliseconds) {
    std::uint32_t time = 0;
    DbiTimeEncode(static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute),
                  static_cast<std::uint16_t>(milliseconds), &time);
    return time;
}

// The text of a value: NULL, a number, a quoted string, a date as year-month-day.
std::string Render(const QScalar& value) {
    const std::uint8_t* at = value.ValueAddress();
    // A null offset of 0 means the value carries no indicator and is always rendered. Otherwise
    // the offset counts from the start of the record that recordCell points to, and a 4-byte -1
    // there marks NULL. This has to be settled before the switch, as the bytes of a NULL value
    // mean nothing.
    if (value.NullOffset() != 0) {
        std::int32_t indicator = 0;
        std::memcpy(&indicator, *value.recordCell + value.NullOffset(), sizeof indicator);
        if (indicator == -1) return "NULL";
    }
    char text[300] = {};
    switch (value.TypeCode()) {
    case FLD_ZSTRING:
        return "'" + std::string(reinterpret_cast<const char*>(at)) + "'";
    case FLD_BOOL: {
        std::int32_t b = 0;
        std::memcpy(&b, at, 4);
        return b != 0 ? "true" : "false";
    }
    case FLD_INT16: {
        std::int16_t i = 0;
        std::memcpy(&i, at, 2);
        return std::to_string(i);
    }
    // A time shares the integer's case and is printed as its raw 32-bit count, not as a clock
    // time.
    case FLD_INT32:
    case FLD_TIME: {
        std::int32_t i = 0;
        std::memcpy(&i, at, 4);
        return std::to_string(i);
    }
    case FLD_DATE: {
        std::int32_t d = 0;
        std::memcpy(&d, at, 4);
        std::uint16_t month = 0, day = 0;
        std::int16_t year = 0;
        DbiDateDecode(d, &month, &day, &year);
        std::snprintf(text, sizeof text, "%d-%02d-%02d", year, month, day);
        return text;
    }
    // Fifteen significant digits keep a time stamp's whole milliseconds, so the date test can read
    // the text back with std::stod and subtract exactly.
    case FLD_FLOAT:
    case FLD_TIMESTAMP: {
        double f = 0;
        std::memcpy(&f, at, 8);
        std::snprintf(text, sizeof text, "%.15g", f);
        return text;
    }
    // The value goes through the system's own BCD translator. The "bcd " prefix lets an expected
    // text check the type as well as the number: f + 1 must give "bcd 8", and a float 8 would
    // fail.
    case FLD_BCD: {
        double f = 0;
        DbiTranslateField(System()->BcdToFloat(), const_cast<std::uint8_t*>(at), &f);
        std::snprintf(text, sizeof text, "bcd %.10g", f);
        return text;
    }
    // A type without a case above renders as its number, so an unexpected result type fails the
    // comparison with a readable text.
    default:
        return "type " + std::to_string(value.TypeCode());
    }
}

// Each test gets a fresh table t with one filled and one blank row. Eval and Where follow the same
// path over it: Prepare compiles a statement, ReadRow loads a row into the buffer its fields read,
// and BuildExecStream turns an expression tree into a stream that is run directly, without
// executing the query. All of this shares record_ and at_, so only the row read last can be
// evaluated.
class EvalTest : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
        // The position in this list is the field number used by the DbiPutField and blob calls
        // below (a is 1, the memo m is 9, s is 11). A field inserted in the middle shifts those
        // numbers.
        ASSERT_EQ(Create("t", {Field("a", FLD_INT32), Field("b", FLD_ZSTRING, 10),
                               Field("c", FLD_FLOAT), Field("d", FLD_DATE), Field("e", FLD_INT16),
                               Field("f", FLD_BCD, 10, 2), Field("g", FLD_TIMESTAMP),
                               Field("h", FLD_TIME), Field("m", FLD_BLOB, 0, 0, FLDST_MEMO),
                               Field("k", FLD_BOOL), Field("s", FLD_ZSTRING, 10)}),
                  DBIERR_NONE);
        CursorObj* cursor = OpenOk("t", XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        // Row 1: values; row 2: every field blank (NULL).
        ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
        std::int32_t a = 7;
        char b[11] = "abc";
        double c = 2.5;
        std::int32_t d = Date(2024, 3, 1);
        // Close enough to the INT16 limit of 32767 that e + 1 still fits while e + e, 60000, does
        // not.
        std::int16_t e = 30000;
        double stamp = 0;
        DbiTimeStampEncode(d, Time(10, 20, 30250), &stamp);
        std::uint32_t h = Time(10, 20, 30250);
        std::int32_t k = 1;
        char s[11] = "xxaxx";
        DbiPutField(cursor, 1, record.data(), &a);
        DbiPutField(cursor, 2, record.data(), b);
        DbiPutField(cursor, 3, record.data(), &c);
        DbiPutField(cursor, 4, record.data(), &d);
        DbiPutField(cursor, 5, record.data(), &e);
        // DbiPutField on a logical cursor expects the BCD form, so 7.0 is first translated from a
        // float into the 34-byte buffer. The translator is needed for this one value and closed
        // straight away.
        double fValue = 7.0;
        std::uint8_t bcd[34] = {};
        FLDDesc from = Typed(FLD_FLOAT, 1);
        from.length = 8;
        FLDDesc to = Typed(FLD_BCD, 10, 2);
        to.length = 34;
        void* xlt = nullptr;
        ASSERT_EQ(DbiOpenFieldXlt(nullptr, nullptr, &from, nullptr, nullptr, &to, nullptr, &xlt),
                  DBIERR_NONE);
        DbiTranslateField(xlt, &fValue, bcd);
        DbiCloseFieldXlt(xlt);
        ASSERT_EQ(DbiPutField(cursor, 6, record.data(), bcd), DBIERR_NONE);
        DbiPutField(cursor, 7, record.data(), &stamp);
        DbiPutField(cursor, 8, record.data(), &h);
        DbiPutField(cursor, 10, record.data(), &k);
        DbiPutField(cursor, 11, record.data(), s);
        // A memo of 10,000 bytes with a mark near its end, beyond the first read window.
        memo_.assign(10000, 'q');
        // The mark replaces as many bytes as it has, so the memo stays 10,000 bytes long, with
        // "needle" at offsets 9000 to 9005 and 'q' everywhere else.
        memo_.replace(9000, 6, "needle");
        // The blob is opened in the record buffer before it is written, and freed only after the
        // insert, because the insert takes the memo through that buffer.
        ASSERT_EQ(DbiOpenBlob(cursor, record.data(), 9, 0), DBIERR_NONE);
        ASSERT_EQ(DbiPutBlob(cursor, record.data(), 9, 0, static_cast<std::uint32_t>(memo_.size()),
                             memo_.data()),
                  DBIERR_NONE);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        DbiFreeBlob(cursor, record.data(), 9);
        // The same buffer is blanked again for row 2. This comes after DbiFreeBlob, since the
        // buffer still refers to row 1's open memo until then.
        ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        Close(cursor);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: statements go before the engine instance they were allocated
        // in, and the base fixture's database goes last.
        for (hQStmt statement : statements_) QFreeQuery(statement);
        QExit(system_);
        DesktopDb::TearDown();
    }

    QStatement* Prepare(const std::string& text) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        // The handle is recorded before preparation is tried, so TearDown frees it even when the
        // text does not compile and the caller gets a null pointer.
        statements_.push_back(statement);
        DBIResult prepared = QPrepareQueryZ(db_, statement, text.c_str());
        EXPECT_EQ(prepared, DBIERR_NONE) << text;
        return prepared == DBIERR_NONE ? statement : nullptr;
    }

    // Reads row n (from 1) of the statement's table into the record that its fields read.
    void ReadRow(QStatement* statement, int row) {
        // The cast relies on each statement having the single table t as its first input; a join
        // there would not be a QTableExpr.
        auto* table = static_cast<QTableExpr*>(statement->root->inputs.At(0));
        // The buffer is sized before its address is taken, because assign may move the storage and
        // leave at_ pointing at the old block.
        record_.assign(table->cursorProps.recordSize, 0);
        at_ = record_.data();
        ASSERT_EQ(DbiSetToBegin(table->cursor), DBIERR_NONE);
        // Row n is reached by n reads from the beginning, so row 1 takes one read. A row number
        // past the end fails the assertion.
        for (int i = 0; i < row; ++i) {
            ASSERT_EQ(DbiGetNextRecord(table->cursor, 0, record_.data(), nullptr), DBIERR_NONE);
        }
        QSet& fields = statement->root->fields;
        for (std::uint16_t i = 0; i < fields.Count(); ++i) {
            // Fields get the address of at_, not of the record, because recordCell is a pointer to
            // a pointer. at_ is a member so that the address stays valid after this function
            // returns and the streams run.
            static_cast<QField*>(fields.At(i))->value.recordCell = &at_;
        }
        table->baseCursorObject = table->cursor;
    }

    // The value of the expression over row n, or the code its compilation raised.
    std::string Eval(const std::string& expression, int row = 1) {
        QStatement* statement = Prepare("SELECT " + expression + " FROM t");
        if (statement == nullptr) return "unprepared";
        ReadRow(statement, row);
        auto* table = static_cast<QTableExpr*>(statement->root->inputs.At(0));
        auto* projector = static_cast<QProjector*>(statement->root->projection.At(0));
        // The projector wraps the expression that was asked for; its first operand is the tree to
        // evaluate, and the stream is built from that alone.
        QExpr* tree = projector->expression->Operand(0);
        std::string value;
        // Compilation and evaluation report faults by raising, and UnderSessionFrame turns a raise
        // into its return code. The text is kept in a string outside the lambda because the stream
        // that owns the evaluation is deleted inside it; Render must therefore come before the
        // delete.
        DBIResult built = UnderSessionFrame([&] {
            QExecStream* stream = BuildExecStream(0, table, false, tree);
            stream->Run();
            value = Render(*stream->result);
            delete stream;
        });
        if (built != DBIERR_NONE) {
            char code[16];
            // A raised code becomes the text of the case, as four hexadecimal digits, so an
            // expected fault could be listed like any other value.
            std::snprintf(code, sizeof code, "0x%04X", built);
            return code;
        }
        return value;
    }

    // Whether row n passes the WHERE condition, as the conjunction of its predicates' streams.
    std::string Where(const std::string& condition, int row = 1) {
        QStatement* statement = Prepare("SELECT a FROM t WHERE " + condition);
        if (statement == nullptr) return "unprepared";
        ReadRow(statement, row);
        auto* table = static_cast<QTableExpr*>(statement->root->inputs.At(0));
        std::int32_t passed = 0;
        DBIResult built = UnderSessionFrame([&] {
            QExecStreamSet set(table);
            QSet& predicates = statement->root->predicates;
            // The conditions joined by AND at the top level arrive as separate predicates and each
            // gets its own stream, while an OR stays inside one tree. The set then combines the
            // streams.
            for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
                QExpr* tree = static_cast<QPred*>(predicates.At(i))->expression;
                set.Append(BuildExecStream(0, table, false, tree));
            }
            passed = set.Run();
        });
        // Unlike Eval, a fault is reported without its code; the separate word keeps it from
        // passing as a rejected row.
        if (built != DBIERR_NONE) return "raised";
        return passed != 0 ? "kept" : "rejected";
    }

    // The expected text is in the form Render gives for ExpectValues, and one of the words kept or
    // rejected for ExpectWhere.
    struct Case {
        const char* expression;
        const char* expected;
    };
    void ExpectValues(const std::vector<Case>& cases, int row = 1) {
        // Every case prepares its own statement and reads the row again, so cases do not affect
        // one another, and a failing one does not stop those after it.
        for (const Case& c : cases) EXPECT_EQ(Eval(c.expression, row), c.expected) << c.expression;
    }
    void ExpectWhere(const std::vector<Case>& cases, int row = 1) {
        for (const Case& c : cases) {
            EXPECT_EQ(Where(c.expression, row), c.expected) << c.expression << " row " << row;
        }
    }

    hQSystem system_ = nullptr;
    std::vector<hQStmt> statements_;
    std::vector<std::uint8_t> record_;
    // The cell through which all fields find their record; ReadRow points it at record_.
    std::uint8_t* at_ = nullptr;
    std::string memo_;
};

// A comparison with NULL is neither true nor false, and NOT does not turn it into true: on row 2
// both a = 7 and NOT a = 7 reject the row. An OR still keeps the row when its other side is true,
// as 1 = 1 shows, and IS NULL is the one test here that accepts a NULL directly.
TEST_F(EvalTest, ComparisonsWithANullOperandRejectTheRowAlsoUnderNot) {
    ExpectWhere({{"a = 7", "kept"},
                 {"a <> 7", "rejected"},
                 {"NOT a = 8", "kept"},
                 {"a = 8 OR c = 2.5", "kept"},
                 {"b < 'abd'", "kept"},
                 {"b > 'ab'", "kept"},
                 {"b > 'abc'", "rejected"},
                 {"b >= 'abc'", "kept"},
                 {"a IS NULL", "rejected"},
                 {"NOT a IS NULL", "kept"}});
    // Row 2 holds NULL in every field.
    ExpectWhere({{"a = 7", "rejected"},
                 {"a <> 7", "rejected"},
                 {"NOT a = 7", "rejected"},
                 {"a = 7 OR 1 = 1", "kept"},
                 {"a = 7 OR b = 'x'", "rejected"},
                 {"a IS NULL", "kept"},
                 {"m IS NULL", "kept"}},
                2);
}

// Faults are values, not raised errors. Results are checked against the operand type: 7 +
// 2147483640 is exactly the INT32 maximum, and one more gives NULL. Integer division drops the
// fraction, so -7 / 2 is -3. a - 2147483647 - 8 reaches the minimum -2147483648, whose negation
// does not fit, so both division by -1 and unary minus give NULL; -e - 2768 does the same at the
// INT16 minimum -32768.
TEST_F(EvalTest, ArithmeticFaultsGiveNull) {
    ExpectValues({{"a / 0", "NULL"},
                  {"e / 0", "NULL"},
                  {"c / 0", "NULL"},
                  {"f / 0", "NULL"},
                  {"-a / 2", "-3"},
                  {"e + e", "NULL"},
                  {"e + 1", "30001"},
                  {"a + 2147483640", "2147483647"},
                  {"a + 2147483641", "NULL"},
                  {"a * 3", "21"},
                  {"a - c", "4.5"},
                  {"e + a", "30007"},
                  {"f + 1", "bcd 8"},
                  {"f * f", "bcd 49"},
                  {"-a", "-7"},
                  {"a - 2147483647 - 8", "-2147483648"},
                  {"(a - 2147483647 - 8) / -1", "NULL"},
                  {"-(a - 2147483647 - 8)", "NULL"},
                  {"-e - 2768", "-32768"},
                  {"-(-e - 2768)", "NULL"},
                  {"-c", "-2.5"}});
    ExpectValues({{"a + 1", "NULL"}, {"-a", "NULL"}, {"c * 2", "NULL"}}, 2);
}

// Positions count from 1. A start of 0 or one past the end (4 in "abc") gives an empty string, not
// NULL, and a negative length reads to the end of the string. TRIM removes the whole run of the
// character at an end but leaves inner ones, so "xxaxx" trimmed on both sides is "a".
TEST_F(EvalTest, StringsConcatenateTrimAndCut) {
    ExpectValues({{"b || 'de'", "'abcde'"},
                  {"b || s", "'abcxxaxx'"},
                  {"SUBSTRING(b FROM 2 FOR 1)", "'b'"},
                  {"SUBSTRING(b FROM 2)", "'bc'"},
                  {"SUBSTRING(b FROM 0)", "''"},
                  {"SUBSTRING(b FROM 4)", "''"},
                  {"SUBSTRING(b FROM 2 FOR -1)", "'bc'"},
                  {"TRIM(LEADING 'x' FROM s)", "'axx'"},
                  {"TRIM(TRAILING 'x' FROM s)", "'xxa'"},
                  {"TRIM(BOTH 'x' FROM s)", "'a'"},
                  {"UPPER(b)", "'ABC'"},
                  {"LOWER(UPPER(b))", "'abc'"}});
    // A NULL string counts as empty in a concatenation, which is never NULL.
    ExpectValues({{"b || 'x'", "'x'"}, {"b || s", "''"}, {"UPPER(b)", "NULL"}}, 2);
}

// 2024 is a leap year, so the day before 1 March is the 29th. A difference of two dates is a
// signed number of days, not a date.
TEST_F(EvalTest, DatesMoveByDaysAndSplitIntoParts) {
    ExpectValues({{"d + 1", "2024-03-02"},
                  {"d - 1", "2024-02-29"},
                  {"d - d", "0"},
                  {"d - (d + 3)", "-3"},
                  {"EXTRACT(YEAR FROM d)", "2024"},
                  {"EXTRACT(MONTH FROM d)", "3"},
                  {"EXTRACT(DAY FROM g)", "1"},
                  {"EXTRACT(HOUR FROM h)", "10"},
                  {"EXTRACT(SECOND FROM h)", "30.25"},
                  {"EXTRACT(MINUTE FROM g)", "20"}});
    // Thirty days move a time stamp by exactly 2,592,000,000 milliseconds.
    double original = 0;
    // Must encode the same moment as field g in SetUp, because the differences below are taken
    // against it.
    DbiTimeStampEncode(Date(2024, 3, 1), Time(10, 20, 30250), &original);
    // 30 times 86,400,000 is more than a 32-bit integer holds, so this case also fails if the days
    // are turned into milliseconds in 32 bits. One day, tested next, would still fit.
    EXPECT_EQ(std::stod(Eval("g + 30")) - original, 2592000000.0);
    EXPECT_EQ(std::stod(Eval("g - 1")) - original, -86400000.0);
    // A part that a type does not have has no step (the type rules refuse it before).
    EXPECT_EQ(SelectExtractStep(FLD_TIME, ExtractPart::kYear), nullptr);
    EXPECT_EQ(SelectExtractStep(FLD_DATE, ExtractPart::kHour), nullptr);
    EXPECT_NE(SelectExtractStep(FLD_TIMESTAMP, ExtractPart::kSecond), nullptr);
}

// A literal reads under the fixed literal formats whatever the session's are, which are its
// own again after the statement; a number converted into another number needs no formats.
TEST_F(EvalTest, LiteralsReadUnderTheLiteralFormatsWhateverTheSessionFormats) {
    FMTDate date{};
    FMTTime time{};
    FMTNumber number{};
    ASSERT_EQ(DbiGetDateFormat(&date), DBIERR_NONE);
    ASSERT_EQ(DbiGetTimeFormat(&time), DBIERR_NONE);
    ASSERT_EQ(DbiGetNumberFormat(&number), DBIERR_NONE);
    // The session formats start as copies of the current ones, so only the members set here differ
    // and the saved originals can be put back at the end.
    FMTDate sessionDate = date;
    std::strcpy(sessionDate.separator, ".");
    sessionDate.mode = 1;
    FMTTime sessionTime = time;
    sessionTime.separator = '.';
    FMTNumber sessionNumber = number;
    // Comma and point swap roles, so '2.5' read under the session's formats could not be taken as
    // two and a half.
    sessionNumber.decimalSeparator = ',';
    sessionNumber.thousandSeparator = '.';
    ASSERT_EQ(DbiSetDateFormat(&sessionDate), DBIERR_NONE);
    ASSERT_EQ(DbiSetTimeFormat(&sessionTime), DBIERR_NONE);
    ASSERT_EQ(DbiSetNumberFormat(&sessionNumber), DBIERR_NONE);
    // d is 1 March, so keeping '3/1/2024' and rejecting '1/3/2024' shows that literals are read
    // month first. The time literal is compared with > because h holds a quarter of a second more
    // than 10:20:30.
    ExpectWhere({{"d = '3/1/2024'", "kept"},
                 {"d = '1/3/2024'", "rejected"},
                 {"c = '2.5'", "kept"},
                 {"h > '10:20:30'", "kept"},
                 {"c = 2.5", "kept"},
                 {"a = 7", "kept"},
                 {"e = 30000", "kept"},
                 {"c > 2", "kept"}});
    FMTDate dateAfter{};
    FMTNumber numberAfter{};
    FMTTime timeAfter{};
    DbiGetDateFormat(&dateAfter);
    DbiGetTimeFormat(&timeAfter);
    DbiGetNumberFormat(&numberAfter);
    // The session must show its own formats again, not the literal ones that were in force while
    // the statements compiled.
    EXPECT_STREQ(dateAfter.separator, ".");
    EXPECT_EQ(dateAfter.mode, 1);
    EXPECT_EQ(timeAfter.separator, '.');
    EXPECT_EQ(numberAfter.decimalSeparator, ',');
    // Restores the formats saved at the start, so the changed ones do not outlast this test.
    DbiSetDateFormat(&date);
    DbiSetTimeFormat(&time);
    DbiSetNumberFormat(&number);
}

// k is true in row 1. A word other than true, such as 'yes', does not equal it, but the comparison
// rejects the row and raises nothing.
TEST_F(EvalTest, StringsAgainstBooleansReadTrueInAnyCase) {
    ExpectWhere({{"k = 'TRUE'", "kept"},
                 {"k = 'tRuE'", "kept"},
                 {"k = 'yes'", "rejected"},
                 {"k <> 'false'", "kept"}});
}

// LIKE is case sensitive and must cover the whole string, so 'ab' does not match "abc". In 'x!%%'
// the escaped percent sign stands for itself: the string would have to begin with "x%". The
// pattern with "needlf" differs from the mark in its last letter only, so a near match late in the
// memo must still be refused.
TEST_F(EvalTest, LikeMatchesStringsAndAMemoBeyondItsFirstWindow) {
    ExpectWhere({{"b LIKE 'a%'", "kept"},
                 {"b LIKE '_b_'", "kept"},
                 {"b LIKE 'A%'", "rejected"},
                 {"b LIKE '%c'", "kept"},
                 {"b LIKE 'ab'", "rejected"},
                 {"s LIKE 'x!%%' ESCAPE '!'", "rejected"},
                 {"m LIKE '%needle%'", "kept"},
                 {"m LIKE '%needlf%'", "rejected"},
                 {"m LIKE 'q%'", "kept"},
                 {"m IS NULL", "rejected"}});
}

// A conversion that would lose something gives NULL: "abc" does not fit CHAR(2) and is not cut,
// and 2.5 has no exact integer and is not rounded.
TEST_F(EvalTest, ConversionsMoveValuesAndNulls) {
    ExpectValues({{"CAST(e AS INTEGER)", "30000"},
                  {"CAST(a AS FLOAT)", "7"},
                  {"CAST(b AS CHAR(2))", "NULL"},
                  {"CAST(a AS SMALLINT) + 1", "8"},
                  {"CAST(c AS INTEGER)", "NULL"}});
    // A blank desktop value arrives as a NULL indicator.
    ExpectValues({{"CAST(e AS INTEGER)", "NULL"}, {"CAST(b AS CHAR(20))", "NULL"}}, 2);
}

TEST_F(EvalTest, TypePromotionFindsTheCommonType) {
    DBIResult ran = UnderSessionFrame([&] {
        // Builds a scalar that has a type but no record behind it, which is enough because the
        // calls below are asked about types alone.
        auto value = [](std::uint16_t type) {
            FLDDesc logical{};
            SetFldDescType(10, type, logical);
            return QScalar(nullptr, nullptr, &logical);
        };
        QScalar i16 = value(FLD_INT16), i32 = value(FLD_INT32), date = value(FLD_DATE),
                stamp = value(FLD_TIMESTAMP), bcd = value(FLD_BCD);
        EXPECT_EQ(CommonType(&i16, i32), FLD_INT32);
        EXPECT_EQ(CommonType(&date, stamp), FLD_TIMESTAMP);
        // 0 is the answer for two types without a common one, as for an integer beside a BCD
        // number or beside a date.
        EXPECT_EQ(CommonType(&i32, bcd), 0u);
        EXPECT_EQ(CommonType(&date, i32), 0u);
        EXPECT_EQ(WidestType(i16), FLD_FLOAT);
    });
    EXPECT_EQ(ran, DBIERR_NONE);
}

TEST_F(EvalTest, AStreamSetStopsAtTheFirstFalseStream) {
    // Row 1 fails the first condition and meets the second, so the second stream, if it were run,
    // would not be the reason for the result.
    QStatement* statement = Prepare("SELECT a FROM t WHERE a = 8 AND b = 'abc'");
    ASSERT_NE(statement, nullptr);
    ReadRow(statement, 1);
    auto* table = static_cast<QTableExpr*>(statement->root->inputs.At(0));
    // Static because the counting lambda captures nothing and so can be stored as a plain
    // function. The separate assignment resets the count if the test runs more than once in a
    // process.
    static int runs = 0;
    runs = 0;
    DBIResult ran = UnderSessionFrame([&] {
        QExecStreamSet set(table);
        QSet& predicates = statement->root->predicates;
        ASSERT_EQ(predicates.Count(), 2);
        for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
            QExpr* tree = static_cast<QPred*>(predicates.At(i))->expression;
            QExecStream* stream = BuildExecStream(0, table, false, tree);
            auto* counter = new QFieldExecElem;
            counter->eval = [](QFieldExecElem&) { ++runs; };
            // The counter goes behind the stream's own steps, so it counts a stream that ran to
            // its end. One run in total means the first stream ran, its false result ended the
            // set, and the second never started.
            stream->Append(counter);
            set.Append(stream);
        }
        EXPECT_EQ(set.Run(), 0);
        EXPECT_EQ(runs, 1);
        // A stream run for its effects answers 1.
        QExecStream* effects =
            BuildExecStream(0, table, true, static_cast<QPred*>(predicates.At(0))->expression);
        // The stream is built from a = 8, which is false for this row, so the 1 comes from the
        // third argument of BuildExecStream and not from the condition.
        EXPECT_EQ(effects->Run(), 1);
        delete effects;
    });
    EXPECT_EQ(ran, DBIERR_NONE);
}

int Like(const char* pattern, const char* subject, char escape = '\\') {
    // Starts at -1 so that a pattern whose compilation raises cannot be mistaken for a match or a
    // mismatch.
    int matched = -1;
    DBIResult ran = UnderSessionFrame([&] {
        QPattern compiled(static_cast<std::uint8_t>(escape), kStringPattern, pattern);
        matched = compiled.Match(static_cast<std::uint32_t>(std::strlen(subject)),
                                 reinterpret_cast<const std::uint8_t*>(subject));
    });
    EXPECT_EQ(ran, DBIERR_NONE);
    return matched;
}

// An underscore takes exactly one character and a percent sign any number, including none, so "_%"
// and "%_" both need at least one. The empty pattern matches only the empty string. A doubled
// backslash in these literals is one escape character in the pattern.
TEST(PatternTest, WildcardsEscapesAndLiterals) {
    EXPECT_EQ(Like("%", ""), 1);
    EXPECT_EQ(Like("%", "anything"), 1);
    EXPECT_EQ(Like("", ""), 1);
    EXPECT_EQ(Like("", "a"), 0);
    EXPECT_EQ(Like("__", "ab"), 1);
    EXPECT_EQ(Like("__", "a"), 0);
    EXPECT_EQ(Like("__", "abc"), 0);
    EXPECT_EQ(Like("_%", "a"), 1);
    EXPECT_EQ(Like("_%", ""), 0);
    EXPECT_EQ(Like("%_", "abc"), 1);
    EXPECT_EQ(Like("%_", ""), 0);
    EXPECT_EQ(Like("a%%b", "axxb"), 1);
    EXPECT_EQ(Like("50\\%", "50%"), 1);
    EXPECT_EQ(Like("50\\%", "500"), 0);
    EXPECT_EQ(Like("a\\_b", "a_b"), 1);
    EXPECT_EQ(Like("a\\_b", "axb"), 0);
    // The wildcard sits behind a longer literal run, and the pair checks that the character after
    // it is still compared.
    EXPECT_EQ(Like("abcdef_x", "abcdefZx"), 1);
    EXPECT_EQ(Like("abcdef_x", "abcdefZy"), 0);
    EXPECT_EQ(Like("abcde", "abcd"), 0);
    // The last literal must end the subject: "xabyab" does, while "xabyac" contains "ab" once and
    // fails at its final letter.
    EXPECT_EQ(Like("%ab%ab", "xabyab"), 1);
    EXPECT_EQ(Like("%ab%ab", "xabyac"), 0);
    EXPECT_EQ(Like("A%", "abc"), 0);
    EXPECT_EQ(Like("%a%b%c", "xaybzc"), 1);
    EXPECT_EQ(Like("%a%b%c", "xaybz"), 0);
    // The search for "aab" fails at the first position only on its third character, and the match
    // begins at the second. The matcher therefore has to resume one character after the failed
    // start, not behind the characters already compared.
    EXPECT_EQ(Like("%aab", "aaab"), 1);
    EXPECT_EQ(Like("a%b_", "aXbY"), 1);
}

} // namespace
