// SELECT statements prepared and run through the exports over desktop tables: the rows and their
// order for each clause, parameters, the answer's name, type and read-only copy, the statements
// execution refuses, and failed allocations from prepare to the end of execution.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qcodes.h"
#include "qstatement.h"
#include "queryfixture.h"
#include "sqlengine_abi.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

// Gives every test the same two tables, filled through the Dbi calls and then read by SELECT
// statements. A test usually hands a text to Rows, which prepares it, executes it and turns the
// answer into lines with fields joined by "|"; a refused statement becomes one line such as
// "execute 0x2EA0", so failures are compared like rows. Tests that need properties, parameters or
// the answer's descriptors call the exports themselves. They push each answer onto answers_, where
// TearDown closes it before the statements are freed. The expected rows depend on the exact values
// and insertion order set up here.
class SelectTest : public QueryDb {
protected:
    // The base SetUp comes first because it opens the database and initialises the engine that
    // Create and OpenOk rely on. Each ASSERT only leaves this function.
    void SetUp() override {
        QueryDb::SetUp();
        // The index on field 1 decides the order in which a plain SELECT reads emp, so the
        // expectations below list rows by id and not as they were inserted.
        ASSERT_EQ(Create("emp",
                         {Field("id", FLD_INT32), Field("name", FLD_ZSTRING, 12),
                          Field("dept", FLD_ZSTRING, 6), Field("salary", FLD_FLOAT),
                          Field("hired", FLD_DATE), Field("bonus", FLD_INT16),
                          Field("notes", FLD_BLOB, 0, 0, FLDST_MEMO)},
                         nullptr, 0, {Index("byid", "", {1}, 1)}),
                  DBIERR_NONE);
        struct Row {
            std::int32_t id;
            const char* name;
            const char* dept;
            double salary;
            std::int32_t hired;
            std::int16_t bonus;
            // When true, salary, hired and bonus are never put into the record, and the zeros
            // given for them in the row are ignored.
            bool nulls;
        };
        // Ids go in as 4, 1, 3, 2, 5, so an answer in id order can only come from the index or a
        // sort. The bonus of bert is a real 0 and that of eve_x is NULL, which lets tests tell a
        // zero from a missing value, in a division as well as in an aggregate.
        const Row rows[] = {
            {4, "dora", "sales", 1500, Date(2020, 5, 1), 10, false},
            {1, "abel", "dev", 2500, Date(2019, 1, 15), 20, false},
            {3, "cleo", "dev", 1800, Date(2021, 7, 9), 30, false},
            {2, "bert", "sales", 900, Date(2022, 2, 28), 0, false},
            {5, "eve_x", "ops", 0, 0, 0, true},
        };
        CursorObj* cursor = OpenOk("emp", XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        for (const Row& row : rows) {
            // The one buffer serves all rows, so it is reset each time; without this, eve_x would
            // inherit the salary, date and bonus of bert, the row before.
            ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
            // Twelve characters plus a terminator: strncpy copies at most 12, so the last zero of
            // the initialiser stays and the text always ends.
            char name[13] = {};
            char dept[7] = {};
            std::strncpy(name, row.name, 12);
            std::strncpy(dept, row.dept, 6);
            double salary = row.salary;
            std::int32_t hired = row.hired;
            std::int16_t bonus = row.bonus;
            std::int32_t id = row.id;
            DbiPutField(cursor, 1, record.data(), &id);
            DbiPutField(cursor, 2, record.data(), name);
            DbiPutField(cursor, 3, record.data(), dept);
            if (!row.nulls) {
                DbiPutField(cursor, 4, record.data(), &salary);
                DbiPutField(cursor, 5, record.data(), &hired);
                DbiPutField(cursor, 6, record.data(), &bonus);
            }
            // The memo of cleo is 6004 bytes with "late" only at its very end, so a LIKE on that
            // word succeeds only if the whole memo is read. The other rows hold their own name as
            // the memo.
            std::string notes = row.id == 3 ? std::string(6000, 'z') + "late" : row.name;
            // The blob is opened on the record buffer before anything is put into it, and freed
            // only after the insert, because the insert stores the memo through that same buffer.
            ASSERT_EQ(DbiOpenBlob(cursor, record.data(), 7, 0), DBIERR_NONE);
            DbiPutBlob(cursor, record.data(), 7, 0, static_cast<std::uint32_t>(notes.size()),
                       notes.data());
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
            DbiFreeBlob(cursor, record.data(), 7);
        }
        Close(cursor);
        // The second table is of the KOREX type and has no index, so statements over it read
        // another driver and an unsorted order.
        ASSERT_EQ(
            Create("stock.kof", {Field("code", FLD_ZSTRING, 4), Field("qty", FLD_FLOAT)}, "KOREX"),
            DBIERR_NONE);
        cursor = OpenOk("stock.kof", XLT_LOGICAL);
        // The buffer is resized for the new table, whose records have their own length.
        record.assign(RecordSize(cursor), 0);
        const char* codes[] = {"b2", "a1", "c3"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
            char code[5] = {};
            std::strncpy(code, codes[i], 4);
            // Gives b2 10, a1 20 and c3 30, so the order by code differs from the order by
            // quantity.
            double qty = (i + 1) * 10;
            DbiPutField(cursor, 1, record.data(), code);
            DbiPutField(cursor, 2, record.data(), &qty);
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    }
};

TEST_F(SelectTest, ProjectionsAndConditionsGiveTheirRows) {
    // The table reads in the order of its primary index.
    EXPECT_EQ(Rows("SELECT id, name FROM emp"),
              (Lines{"1|abel", "2|bert", "3|cleo", "4|dora", "5|eve_x"}));
    // Only 2500 and 1800 pass; the NULL salary of eve_x satisfies no comparison.
    EXPECT_EQ(Rows("SELECT name, id FROM emp WHERE salary > 1600"), (Lines{"abel|1", "cleo|3"}));
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE salary IS NULL"), (Lines{"eve_x"}));
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE dept = 'dev' AND bonus >= 25"), (Lines{"cleo"}));
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE dept = 'ops' OR bonus = 10"),
              (Lines{"dora", "eve_x"}));
    // NOT over a single comparison does not let a NULL through: eve_x stays out here, unlike in
    // the negated AND cases below.
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE NOT salary < 1600"), (Lines{"abel", "cleo"}));
    // The doubled minus must fold back to 1600, and the negated comparison then means salary <=
    // 1600: 900 and 1500 pass, NULL does not.
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE NOT (-(-(1600.0)) < salary)"),
              (Lines{"bert", "dora"}));
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE salary BETWEEN 1500 AND 1800"),
              (Lines{"cleo", "dora"}));
    // AND is never NULL: a NULL salary fails both bounds, so NOT BETWEEN keeps its row.
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE salary NOT BETWEEN 1500 AND 1800"),
              (Lines{"abel", "bert", "eve_x"}));
    // For bert both parts are false (900 and 0), for eve_x both operands are NULL; the AND is
    // false in either case, so NOT keeps both rows.
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE NOT (salary > 1000 AND bonus > 5)"),
              (Lines{"bert", "eve_x"}));
    EXPECT_EQ(Rows("SELECT id * 10, name || '!' FROM emp WHERE id < 3"),
              (Lines{"10|abel!", "20|bert!"}));
    // Dividing 900 by a bonus of 0 gives NULL and not an error; 1500 / 10 gives 150.
    EXPECT_EQ(Rows("SELECT salary / bonus FROM emp WHERE id = 2 OR id = 4"),
              (Lines{"NULL", "150"}));
    // Adding 1 to a date moves it by one day, here across the end of a month: 2022-02-28 becomes
    // 2022-03-01.
    EXPECT_EQ(Rows("SELECT hired + 1 FROM emp WHERE id = 2"), (Lines{"2022-03-01"}));
    EXPECT_EQ(Rows("SELECT UPPER(name), SUBSTRING(name FROM 2 FOR 2) FROM emp WHERE id = 1"),
              (Lines{"ABEL|be"}));
    // The bound is strict, so b2 with exactly 10 is left out.
    EXPECT_EQ(Rows("SELECT code, qty FROM stock.kof WHERE qty > 10"), (Lines{"a1|20", "c3|30"}));
}

// The answer is a table, so a column whose name repeats an earlier one's (the same field twice,
// equal titles) takes the lowest free suffix.
TEST_F(SelectTest, AnswerColumnsOfTheSameNameAreNamedApart) {
    // Names are compared without regard to case: NAME repeats name and becomes name_1. The two
    // computed columns -bonus and -id both start from the title F, so the second becomes F_1,
    // while the literal 7 is titled by its own text.
    struct {
        const char* text;
        Lines names;
        Lines rows;
    } const cases[] = {
        {"SELECT name, name, id FROM emp WHERE id = 1", {"name", "name_1", "id"}, {"abel|abel|1"}},
        {"SELECT name, NAME FROM emp WHERE id < 3", {"name", "name_1"}, {"abel|abel", "bert|bert"}},
        {"SELECT 7, 7, -bonus, -id FROM emp WHERE id = 4",
         {"7", "7_1", "F", "F_1"},
         {"7|7|-10|-4"}},
    };
    for (const auto& c : cases) {
        hQStmt statement = Prepared(c.text);
        CursorObj* answer = nullptr;
        ASSERT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE) << c.text;
        // Handed over before any further check, so that TearDown closes the cursor even if an
        // ASSERT below ends the test.
        answers_.push_back(answer);
        CURProps props{};
        ASSERT_EQ(DbiGetCursorProps(answer, &props), DBIERR_NONE);
        // The cursor's properties are read first because they give the number of descriptors
        // DbiGetFieldDescs will write.
        std::vector<FLDDesc> fields(props.fieldCount);
        DbiGetFieldDescs(answer, fields.data());
        Lines names;
        for (const FLDDesc& field : fields) names.emplace_back(field.name);
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(ReadAnswer(answer), c.rows) << c.text;
    }
}

TEST_F(SelectTest, LikeMatchesWithWildcardsEscapesAndOnAMemo) {
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE name LIKE '%e%'"),
              (Lines{"abel", "bert", "cleo", "eve_x"}));
    // Each underscore stands for exactly one character, so only a four-letter name with "er" in
    // the middle matches.
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE name LIKE '_er_'"), (Lines{"bert"}));
    // The escape makes the underscore literal: "eve_" must be there as written, and the percent
    // sign then takes the "x".
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE name LIKE 'eve!_%' ESCAPE '!'"), (Lines{"eve_x"}));
    // The same pattern without the percent sign must end at the underscore, so eve_x with its
    // extra letter fails and no row is left.
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE name LIKE 'eve!_' ESCAPE '!'"), (Lines{}));
    // Matches only past byte 6000 of the memo, whereas the next pattern is settled by its first
    // two characters.
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE notes LIKE '%late'"), (Lines{"cleo"}));
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE notes LIKE 'zz%'"), (Lines{"cleo"}));
}

TEST_F(SelectTest, OrderByDistinctAndUnionOrderTheRows) {
    // A NULL sorts below every value, so it comes last when the order is descending.
    EXPECT_EQ(Rows("SELECT name, salary FROM emp ORDER BY salary DESC"),
              (Lines{"abel|2500", "cleo|1800", "dora|1500", "bert|900", "eve_x|NULL"}));
    // DESC belongs to name alone: the departments rise while the names within each one fall.
    EXPECT_EQ(Rows("SELECT dept, name FROM emp ORDER BY dept, name DESC"),
              (Lines{"dev|cleo", "dev|abel", "ops|eve_x", "sales|dora", "sales|bert"}));
    EXPECT_EQ(Rows("SELECT DISTINCT dept FROM emp"), (Lines{"dev", "ops", "sales"}));
    EXPECT_EQ(Rows("SELECT DISTINCT dept FROM emp ORDER BY dept DESC"),
              (Lines{"sales", "ops", "dev"}));
    EXPECT_EQ(Rows("SELECT dept FROM emp GROUP BY dept"), (Lines{"dev", "ops", "sales"}));
    // UNION ALL keeps the members one after the other, with the rows of the first in front.
    EXPECT_EQ(Rows("SELECT name FROM emp WHERE id < 3 UNION ALL SELECT name FROM emp WHERE id > 3"),
              (Lines{"abel", "bert", "dora", "eve_x"}));
    // The first member gives dev and sales, which the second gives again; duplicates go both
    // within a member and between the two.
    EXPECT_EQ(Rows("SELECT dept FROM emp WHERE id < 3 UNION SELECT dept FROM emp"),
              (Lines{"dev", "ops", "sales"}));
    // ORDER BY stands after the last member but sorts the whole union: 4, 5 and then 1 come out as
    // 1, 4, 5.
    EXPECT_EQ(Rows("SELECT id FROM emp WHERE id > 3 UNION ALL SELECT id FROM emp WHERE id < 2 "
                   "ORDER BY 1"),
              (Lines{"1", "4", "5"}));
    EXPECT_EQ(Rows("SELECT code FROM stock.kof ORDER BY code"), (Lines{"a1", "b2", "c3"}));
}

TEST_F(SelectTest, ParametersMustBeBoundAndAreRetypedByTheirValues) {
    hQStmt statement = Prepared("SELECT name FROM emp WHERE id = ? OR name = ?");
    // The text prepares without values, and it is execution that refuses an unbound parameter.
    EXPECT_EQ(Execute(statement), (Lines{"execute 0x2EA0"}));
    // The descriptors lay the values out in one record: the integer in bytes 0 to 3, the text with
    // its terminator in bytes 4 to 9, and the 16-bit null indicator of the first parameter at byte
    // 12. The second keeps nullOffset 0, which means that it has no indicator.
    FLDDesc descriptors[2] = {};
    descriptors[0].number = 1;
    descriptors[0].type = FLD_INT32;
    descriptors[0].length = 4;
    descriptors[0].offset = 0;
    descriptors[0].nullOffset = 12;
    descriptors[1].number = 2;
    descriptors[1].type = FLD_ZSTRING;
    descriptors[1].units1 = 5;
    descriptors[1].length = 6;
    descriptors[1].offset = 4;
    std::uint8_t record[16] = {};
    std::int32_t id = 3;
    std::memcpy(record, &id, 4);
    std::memcpy(record + 4, "dora", 5);
    // The indicator is 1 for a value that is present; setting it to 0 further down makes the
    // parameter NULL although the 3 is still in the record.
    std::uint16_t present = 1;
    std::memcpy(record + 12, &present, 2);
    ASSERT_EQ(QSetParams(statement, 2, descriptors, record), DBIERR_NONE);
    EXPECT_EQ(Execute(statement), (Lines{"cleo", "dora"}));
    // A NULL binding, and a value of another type.
    present = 0;
    std::memcpy(record + 12, &present, 2);
    ASSERT_EQ(QSetParams(statement, 2, descriptors, record), DBIERR_NONE);
    // A comparison with NULL accepts no row, so only the half of the OR on name still finds one.
    EXPECT_EQ(Execute(statement), (Lines{"dora"}));
    // The first value becomes an eight-byte float, so the text moves from byte 4 to byte 8 to keep
    // clear of it; 8 + 6 bytes still fit the 16 of the record.
    descriptors[0].type = FLD_FLOAT;
    descriptors[0].length = 8;
    descriptors[1].offset = 8;
    // Offset 0 switches the indicator off and does not point at byte 0: the float 1 begins with
    // zero bytes on a little-endian machine, yet it is taken as present.
    descriptors[0].nullOffset = 0;
    double exact = 1;
    std::memcpy(record, &exact, 8);
    std::memcpy(record + 8, "none", 5);
    ASSERT_EQ(QSetParams(statement, 2, descriptors, record), DBIERR_NONE);
    // The float 1 equals the integer id 1, and no employee is called "none".
    EXPECT_EQ(Execute(statement), (Lines{"abel"}));
    // A value its use cannot take: a text compared with the integer column.
    descriptors[0] = descriptors[1];
    // The descriptor copied from the second parameter carries the number 2, so it has to be
    // renumbered to bind the text to the first.
    descriptors[0].number = 1;
    ASSERT_EQ(QSetParams(statement, 1, descriptors, record), DBIERR_NONE);
    // Binding accepts the text; the mismatch with the integer column shows only when the statement
    // is executed.
    EXPECT_EQ(Execute(statement), (Lines{"execute 0x2E5F"}));
    // The statement has two parameters, so number 7 names none and the binding itself is refused.
    FLDDesc unknown = descriptors[0];
    unknown.number = 7;
    EXPECT_EQ(QSetParams(statement, 1, &unknown, record), DBIERR_OBJNOTFOUND);
}

TEST_F(SelectTest, TheAnswerIsNamedTypedAndCopiedReadOnlyAsAsked) {
    DBIResult prepared = DBIERR_NONE;
    hQStmt statement = Prepared("SELECT id, name FROM emp WHERE id < 3", &prepared);
    ASSERT_EQ(prepared, DBIERR_NONE);
    // Properties travel as an integer wide enough for a pointer, hence the casts for text values.
    // Both are set between prepare and execute, since execution builds the answer from them.
    ASSERT_EQ(QSetProp(statement, QPROP_ANSWERTYPE, reinterpret_cast<std::uintptr_t>("KOREX")),
              DBIERR_NONE);
    ASSERT_EQ(QSetProp(statement, QPROP_ANSWERNAME, reinterpret_cast<std::uintptr_t>("mine")),
              DBIERR_NONE);
    CursorObj* answer = nullptr;
    ASSERT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE);
    answers_.push_back(answer);
    CURProps props{};
    ASSERT_EQ(DbiGetCursorProps(answer, &props), DBIERR_NONE);
    EXPECT_STREQ(props.tableType, "KOREX");
    // Adding 0 turns the field into an ordinary arithmetic value before EXPECT_EQ takes it by
    // reference. The answer is still a temporary table although a name was asked for.
    EXPECT_EQ(props.temporary + 0, 1);
    EXPECT_EQ(ReadAnswer(answer), (Lines{"1|abel", "2|bert"}));
    // The answer's properties carry the name asked for, under which it would be kept.
    CURProps named{};
    std::uint16_t size = 0;
    ASSERT_EQ(QGetProp(statement, QPROP_ANSWERPROPS, &named, sizeof named, &size), DBIERR_NONE);
    EXPECT_STREQ(named.tableName, "mine");
    EXPECT_STREQ(named.tableType, "KOREX");
    // The answer descriptors of 0x60032 are the KOREX ones.
    std::vector<FLDDesc> fields(2);
    std::uint16_t length = 0;
    ASSERT_EQ(QGetProp(statement, QPROP_ANSWERFIELDS, fields.data(),
                       static_cast<std::uint16_t>(fields.size() * sizeof(FLDDesc)), &length),
              DBIERR_NONE);
    // The high byte of a descriptor's type holds the driver the type belongs to.
    EXPECT_EQ(fields[0].type >> 8, DRIVER_KOREX);

    // A copy asked for read-only refuses every write and reads as usual.
    hQStmt copied = Prepared("SELECT name FROM emp ORDER BY name", &prepared);
    ASSERT_EQ(prepared, DBIERR_NONE);
    // Mode 2 asks for an answer copied into a table of its own, the kind of answer the read-only
    // property below applies to.
    ASSERT_EQ(QSetProp(copied, QPROP_ANSWERMODE, 2), DBIERR_NONE);
    ASSERT_EQ(QSetProp(copied, QPROP_READONLYCOPY, 1), DBIERR_NONE);
    CursorObj* readOnly = nullptr;
    ASSERT_EQ(QExecuteQuery(copied, &readOnly), DBIERR_NONE);
    answers_.push_back(readOnly);
    EXPECT_EQ(ReadAnswer(readOnly), (Lines{"abel", "bert", "cleo", "dora", "eve_x"}));
    std::vector<std::uint8_t> record(64, 0);
    EXPECT_EQ(DbiInsertRecord(readOnly, 0, record.data()), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(DbiAppendRecord(readOnly, record.data()), DBIERR_NOTSUFFRIGHTS);
    // ReadAnswer has already gone through the rows, so the cursor is taken back and moved onto a
    // record. Modify and delete then have a current record, and their refusal can only be about
    // rights.
    DbiSetToBegin(readOnly);
    ASSERT_EQ(DbiGetNextRecord(readOnly, 0, record.data(), nullptr), DBIERR_NONE);
    EXPECT_EQ(DbiModifyRecord(readOnly, record.data(), 0), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(DbiDeleteRecord(readOnly, record.data()), DBIERR_NOTSUFFRIGHTS);
}

// A layout asked for again (the same descriptors, driver type and language driver) is the one
// made before; another answer type makes its own.
TEST_F(SelectTest, AnAnswerLayoutAskedForAgainIsTheOneMadeBefore) {
    // The three layouts have three, two and one columns. The first includes a column renamed
    // apart, and the last is just the leading column of the second.
    const char* const texts[] = {"SELECT id, name, NAME FROM emp WHERE id < 3",
                                 "SELECT id * 2, name FROM emp WHERE id < 3",
                                 "SELECT id * 2 FROM emp WHERE id < 3"};
    for (const char* text : texts) {
        std::vector<FLDDesc> first[2];
        // Even runs use the default answer type and odd runs KOREX. Runs 0 and 1 record their
        // descriptors, and runs 2 and 3 are compared with them, so the two types alternate and a
        // layout is asked for again after another was used.
        for (int run = 0; run < 4; ++run) {
            const bool korex = run % 2 == 1;
            hQStmt statement = Prepared(text);
            if (korex) {
                ASSERT_EQ(QSetProp(statement, QPROP_ANSWERTYPE,
                                   reinterpret_cast<std::uintptr_t>("KOREX")),
                          DBIERR_NONE);
            }
            CursorObj* answer = nullptr;
            ASSERT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE) << text;
            answers_.push_back(answer);
            CURProps props{};
            ASSERT_EQ(DbiGetCursorProps(answer, &props), DBIERR_NONE);
            std::vector<FLDDesc> fields(props.fieldCount);
            DbiGetFieldDescs(answer, fields.data());
            std::vector<FLDDesc> answerFields(props.fieldCount);
            std::uint16_t length = 0;
            ASSERT_EQ(QGetProp(statement, QPROP_ANSWERFIELDS, answerFields.data(),
                               static_cast<std::uint16_t>(answerFields.size() * sizeof(FLDDesc)),
                               &length),
                      DBIERR_NONE);
            // Joins the cursor's own descriptors and those reported by the statement into one
            // list, so a single comparison covers both. With three columns the list has six
            // entries, and index props.fieldCount, 3, is the first of the statement's.
            fields.insert(fields.end(), answerFields.begin(), answerFields.end());
            EXPECT_EQ(fields[props.fieldCount].type >> 8, korex ? DRIVER_KOREX : DRIVER_SELVANE)
                << text << " " << run;
            if (run < 2) {
                first[run] = fields;
            } else {
                ASSERT_EQ(fields.size(), first[run % 2].size()) << text << " " << run;
                // Compares raw bytes, so a difference in any member, or in the bytes behind a
                // short name, counts. Both vectors start zeroed, which keeps bytes that the calls
                // leave alone equal.
                EXPECT_EQ(std::memcmp(fields.data(), first[run % 2].data(),
                                      fields.size() * sizeof(FLDDesc)),
                          0)
                    << text << " " << run;
            }
        }
    }
}

TEST_F(SelectTest, AnAnswerOutlivesItsFreedStatement) {
    DBIResult prepared = DBIERR_NONE;
    hQStmt statement = Prepared("SELECT name FROM emp WHERE bonus > 15", &prepared);
    ASSERT_EQ(prepared, DBIERR_NONE);
    CursorObj* answer = nullptr;
    ASSERT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE);
    answers_.push_back(answer);
    // Freed before any row is read, so the answer must not depend on memory that the statement
    // owns.
    ASSERT_EQ(QFreeQuery(statement), DBIERR_NONE);
    // The statement was the last one pushed; taking it off the list keeps TearDown from freeing it
    // a second time.
    statements_.pop_back();
    EXPECT_EQ(ReadAnswer(answer), (Lines{"abel", "cleo"}));
}

TEST_F(SelectTest, AStatementRunsAgainWithTheSameRows) {
    DBIResult prepared = DBIERR_NONE;
    hQStmt statement = Prepared("SELECT name FROM emp WHERE dept = 'dev' ORDER BY name", &prepared);
    ASSERT_EQ(prepared, DBIERR_NONE);
    EXPECT_EQ(Execute(statement), (Lines{"abel", "cleo"}));
    // The first answer is still open in answers_ at this point, so the second execution must make
    // an answer of its own.
    EXPECT_EQ(Execute(statement), (Lines{"abel", "cleo"}));
    hQStmt plain = Prepared("SELECT id FROM emp", &prepared);
    ASSERT_EQ(prepared, DBIERR_NONE);
    // A failure would come back as a single line, so five lines also prove that the call
    // succeeded.
    EXPECT_EQ(Execute(plain).size(), 5u);
    EXPECT_EQ(Execute(plain).size(), 5u);
}

// A selection reads its input and writes its answer many records to a core call: rows over
// several blocks each way, NULL and computed columns among them, a correlated subquery read in
// blocks run after run, come out whole and in order.
TEST_F(SelectTest, RowsOverManyBlocksComeOutWholeAndInOrder) {
    // Large enough that neither the read nor the written records fit a single block.
    constexpr std::int32_t kRows = 9'000;
    ASSERT_EQ(Create("many", {Field("id", FLD_INT32), Field("tag", FLD_ZSTRING, 20)}), DBIERR_NONE);
    CursorObj* cursor = OpenOk("many", XLT_LOGICAL);
    std::vector<std::uint8_t> record(RecordSize(cursor));
    for (std::int32_t id = 0; id < kRows; ++id) {
        ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
        DbiPutField(cursor, 1, record.data(), &id);
        std::string tag = "t" + std::to_string(id);
        // Ids divisible by three keep the NULL left by DbiInitRecord. This spreads NULLs evenly
        // over every block.
        if (id % 3 != 0) DbiPutField(cursor, 2, record.data(), tag.data()); // else NULL
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
    }
    Close(cursor);
    // Builds the lines for ids from the first bound up to but not including the second: 5 gives
    // "5|t5|10" and 6 gives "6|NULL|12".
    auto expected = [&](std::int32_t from, std::int32_t to) {
        Lines lines;
        for (std::int32_t id = from; id < to; ++id) {
            const std::string tag = id % 3 != 0 ? "t" + std::to_string(id) : "NULL";
            lines.push_back(std::to_string(id) + "|" + tag + "|" + std::to_string(id * 2));
        }
        return lines;
    };
    EXPECT_EQ(Rows("SELECT id, tag, id * 2 FROM many WHERE id >= 5"), expected(5, kRows));
    EXPECT_EQ(Rows("SELECT id, tag, id + id FROM many WHERE id < 8000 AND id >= 1000"),
              expected(1000, 8000));
    // Each outer row starts the inner reads afresh with a larger bound. Ids begin at 0, so for id
    // 1 there are exactly 1000 below 1000, and the largest below 1500 is 1499.
    EXPECT_EQ(Rows("SELECT id, (SELECT COUNT(*) FROM many m WHERE m.id < e.id * 1000), (SELECT "
                   "MAX(id) FROM many m WHERE m.id < e.id * 1500) FROM emp e"),
              (Lines{"1|1000|1499", "2|2000|2999", "3|3000|4499", "4|4000|5999", "5|5000|7499"}));
    // 1001, 3001 and 4001 have tags; 2001 and 5001 do not.
    EXPECT_EQ(Rows("SELECT id FROM emp e WHERE e.id * 1000 + 1 IN (SELECT id FROM many m WHERE "
                   "m.tag IS NOT NULL AND m.id > e.id)"),
              (Lines{"1", "3", "4"}));
}

// Aggregates over the table, over no rows and per group, with and without HAVING.
TEST_F(SelectTest, GroupingAndAggregatesGiveTheirRows) {
    // Aggregates over a column skip NULLs: AVG(bonus) is 60 / 4 = 15, not 60 / 5. An average of
    // dates is a date: 2019-01-15 and 2020-05-01 lie 472 days apart, and 236 days after the first
    // is 2019-09-08. Over no rows, GROUP BY still gives one record, "NULL|0", but adding HAVING
    // gives none, even with a condition that 0 would satisfy.
    struct {
        const char* text;
        Lines expected;
    } const cases[] = {
        // NULL salary and bonus of eve_x: COUNT(*) counts the row, COUNT(column) does not.
        {"SELECT COUNT(*), COUNT(salary), SUM(salary), AVG(bonus), MIN(name), MAX(hired) "
         "FROM emp",
         {"5|4|6700|15|abel|2022-02-28"}},
        {"SELECT MIN(salary), MAX(salary), MIN(bonus), MAX(bonus), MAX(name) FROM emp",
         {"900|2500|0|30|eve_x"}},
        {"SELECT COUNT(DISTINCT dept), COUNT(dept), SUM(DISTINCT bonus) FROM emp", {"3|5|60"}},
        {"SELECT SUM(salary) + 1, COUNT(*) * 2 FROM emp WHERE dept = 'dev'", {"4301|4"}},
        {"SELECT AVG(hired) FROM emp WHERE id = 1 OR id = 4", {"2019-09-08"}},
        // One record over no rows: COUNT gives 0, the others NULL.
        {"SELECT COUNT(*), COUNT(DISTINCT name), SUM(salary), AVG(salary), MIN(id), MAX(name) "
         "FROM emp WHERE id > 100",
         {"0|0|NULL|NULL|NULL|NULL"}},
        {"SELECT SUM(bonus) FROM emp WHERE id > 100", {"NULL"}},
        {"SELECT dept, COUNT(*) FROM emp WHERE id > 100 GROUP BY dept", {"NULL|0"}},
        {"SELECT dept, COUNT(*) FROM emp WHERE id > 100 GROUP BY dept HAVING COUNT(*) >= 0", {}},
        {"SELECT dept, COUNT(*), SUM(salary), MAX(name) FROM emp GROUP BY dept",
         {"dev|2|4300|cleo", "ops|1|NULL|eve_x", "sales|2|2400|dora"}},
        // NULLs form one group.
        {"SELECT bonus, COUNT(*) FROM emp GROUP BY bonus",
         {"NULL|1", "0|1", "10|1", "20|1", "30|1"}},
        {"SELECT salary, COUNT(*) FROM emp WHERE id <> 3 GROUP BY salary",
         {"NULL|1", "900|1", "1500|1", "2500|1"}},
        {"SELECT dept, bonus, COUNT(*) FROM emp WHERE bonus > 5 OR bonus IS NULL GROUP BY dept, "
         "bonus",
         {"dev|20|1", "dev|30|1", "ops|NULL|1", "sales|10|1"}},
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > 1", {"dev|2", "sales|2"}},
        {"SELECT dept, SUM(salary) FROM emp GROUP BY dept "
         "HAVING SUM(salary) > 3000 AND COUNT(*) = 2",
         {"dev|4300"}},
        {"SELECT dept FROM emp GROUP BY dept HAVING COUNT(*) > 5", {}},
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY 2 DESC, 1",
         {"dev|2", "sales|2", "ops|1"}},
        {"SELECT COUNT(*) FROM emp HAVING COUNT(*) > 1", {"execute 0x2A04"}},
    };
    // The last case prepares and is refused only at execution, because it has HAVING without GROUP
    // BY; Rows turns that into the expected line.
    for (const auto& c : cases) EXPECT_EQ(Rows(c.text), c.expected) << c.text;
    DBIResult prepared = DBIERR_NONE;
    // HAVING uses an aggregate that is not among the selected columns. The minimum bonus is 20 for
    // dev, 0 for sales and NULL for ops, so only dev passes. The second execution must start its
    // groups from nothing, or the count would grow.
    hQStmt statement =
        Prepared("SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING MIN(bonus) > 0", &prepared);
    ASSERT_EQ(prepared, DBIERR_NONE);
    EXPECT_EQ(Execute(statement), (Lines{"dev|2"}));
    EXPECT_EQ(Execute(statement), (Lines{"dev|2"}));
    // 0.0 and -0.0 are one value, whatever their stored bytes.
    ASSERT_EQ(Create("zeros", {Field("f", FLD_FLOAT)}), DBIERR_NONE);
    CursorObj* cursor = OpenOk("zeros", XLT_LOGICAL);
    std::vector<std::uint8_t> record(RecordSize(cursor));
    // The two zeros differ in their sign bit, so grouping by stored bytes would split these three
    // records into two groups.
    for (double f : {0.0, -0.0, 1.5, -0.0}) {
        ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
        DbiPutField(cursor, 1, record.data(), &f);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
    }
    Close(cursor);
    EXPECT_EQ(Rows("SELECT f, COUNT(*) FROM zeros GROUP BY f"), (Lines{"0|3", "1.5|1"}));
}

// Every allocation from prepare to the end of execution can fail, on the core's heap or in the
// statement's arena: the call answers 0x2501 (or, where the core's own work tolerates the
// failure, the right rows) and, once the statement is freed, nothing is left allocated.
TEST_F(SelectTest, EveryFailedAllocationAnswersNoMemoryAndLeavesNothing) {
    // A selection with a computed column sorted; a UNION of two members removing duplicates;
    // a plain column translated into a KOREX answer; columns named apart; grouping with HAVING
    // and a DISTINCT aggregate; aggregation without groups; the table's cursor under a key range
    // and a core filter as the answer; a copied answer read one range per value; a correlated
    // EXISTS beside an IN list; a quantified comparison, a scalar subquery and a scan of a
    // subquery's answer.
    struct {
        const char* text;
        // Null leaves the answer type at its default.
        const char* answerType;
        Lines expected;
        // Set for the two statements read through one range per value. Their rows follow the
        // values as written, 4 before 1, so dora comes before abel; the repeated 4 in the IN list
        // gives dora only once.
        bool copy = false;
    } const cases[] = {
        {"SELECT name, salary * 2 AS twice FROM emp WHERE dept LIKE 'd%' AND bonus > 1 "
         "ORDER BY name DESC",
         nullptr,
         {"cleo|3600", "abel|5000"}},
        {"SELECT dept FROM emp WHERE id < 3 UNION SELECT dept FROM emp WHERE id > 3",
         nullptr,
         {"dev", "ops", "sales"}},
        {"SELECT id, id FROM emp WHERE id < 3", "KOREX", {"1|1", "2|2"}},
        {"SELECT dept, COUNT(*), SUM(DISTINCT bonus) FROM emp WHERE id < 5 GROUP BY dept "
         "HAVING COUNT(*) > 1",
         nullptr,
         {"dev|2|50", "sales|2|10"}},
        {"SELECT COUNT(*), MAX(name) FROM emp", nullptr, {"5|eve_x"}},
        {"SELECT name FROM emp WHERE id >= 2 AND salary > 1000", nullptr, {"cleo", "dora"}},
        {"SELECT name FROM emp WHERE id = 4 OR id = 1", nullptr, {"dora", "abel"}, true},
        {"SELECT name FROM emp WHERE id IN (4, 1, 4)", nullptr, {"dora", "abel"}, true},
        // Joins: an index nested loop, a full join by the core's join of a SELVANE and a KOREX
        // table with keys of different types, a full join by the nested loop.
        {"SELECT a.name, b.dept FROM emp a, emp b WHERE a.id = b.id AND a.id < 3",
         nullptr,
         {"abel|dev", "bert|sales"}},
        {"SELECT e.name, s.code FROM emp e FULL OUTER JOIN stock.kof s ON e.bonus = s.qty",
         nullptr,
         {"abel|a1", "bert|NULL", "cleo|c3", "dora|b2", "eve_x|NULL"}},
        {"SELECT e.id, s.code FROM emp e FULL OUTER JOIN stock.kof s ON e.id > s.qty",
         nullptr,
         {"1|NULL", "2|NULL", "3|NULL", "4|NULL", "5|NULL", "NULL|b2", "NULL|a1", "NULL|c3"}},
        {"SELECT name FROM emp o WHERE EXISTS (SELECT id FROM emp WHERE emp.bonus > o.bonus) "
         "AND id IN (1, 2, 3)",
         nullptr,
         {"abel", "bert"}},
        {"SELECT id FROM emp WHERE salary > ALL (SELECT salary FROM emp WHERE dept = 'sales') "
         "AND (SELECT COUNT(*) FROM emp) = 5 AND dept = ANY (SELECT dept FROM emp)",
         nullptr,
         {"1", "3"}},
        // A correlated count, its group table kept from one outer row to the next, beside a join.
        {"SELECT a.name, (SELECT COUNT(*) FROM emp e WHERE e.bonus < b.bonus) FROM emp a, emp b "
         "WHERE a.id = b.id AND a.id < 4",
         nullptr,
         {"abel|2", "bert|0", "cleo|3"}},
    };
    for (const auto& c : cases) {
        // Fails the n-th allocation of the core's heap, or the n-th block of a statement's arena.
        auto run = [&](std::uint32_t coreNth, std::uint32_t blockNth, CursorObj** answer) {
            // The statement is not put on statements_, because the lambda frees it itself on
            // success and on failure alike.
            hQStmt statement = nullptr;
            EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
            // Armed only after the handle exists, so the failures fall between prepare and the end
            // of execution. A count of 0 arms nothing.
            UlxTestFailAlloc(coreNth, 0, nullptr);
            TestFailArenaBlock(blockNth);
            DBIResult result = QPrepareQueryZ(db_, statement, c.text);
            if (result == DBIERR_NONE && c.answerType != nullptr) {
                result = QSetProp(statement, QPROP_ANSWERTYPE,
                                  reinterpret_cast<std::uintptr_t>(c.answerType));
            }
            if (result == DBIERR_NONE && c.copy) result = QSetProp(statement, QPROP_ANSWERMODE, 2);
            // Each step runs only if the one before it succeeded, so the first failing code is the
            // one returned.
            if (result == DBIERR_NONE) result = QExecuteQuery(statement, answer);
            // Both failures are switched off before the statement is freed, so that a count not
            // yet reached cannot strike the cleanup or the later reading of the answer.
            UlxTestFailAlloc(0, 0, nullptr);
            TestFailArenaBlock(0);
            EXPECT_EQ(QFreeQuery(statement), DBIERR_NONE);
            return result;
        };
        // These counters are read around one undisturbed run to learn how many allocations and
        // arena blocks the statement takes, which sets the length of the two sweeps below.
        const std::uint32_t before = UlxTestMemMark();
        const std::uint32_t blocksBefore = TestArenaBlocksGiven();
        const std::uint32_t abandoned = TestArenaBlocksAbandoned();
        CursorObj* answer = nullptr;
        ASSERT_EQ(run(0, 0, &answer), DBIERR_NONE) << c.text;
        // Taken before the answer is read, so the reading adds nothing. The difference covers the
        // whole run, including what was allocated before the failure was armed, so the last counts
        // of the sweep may fail nothing and simply give the right rows.
        const std::uint32_t allocations = UlxTestMemMark() - before;
        const std::uint32_t blocks = TestArenaBlocksGiven() - blocksBefore;
        EXPECT_EQ(ReadAnswer(answer), c.expected) << c.text;
        DbiCloseCursor(&answer);
        EXPECT_GT(blocks, 50u) << c.text; // the sweep reaches a statement's arena blocks
        EXPECT_EQ(TestArenaBlocksAbandoned(), abandoned) << c.text;
        // Runs the statement once with one chosen failure and checks the outcome and what is left
        // behind. Callers pass 0 for the kind that is not to fail.
        auto failOne = [&](std::uint32_t coreNth, std::uint32_t blockNth) {
            const std::string where = std::string(c.text) + " core " + std::to_string(coreNth) +
                                      " block " + std::to_string(blockNth);
            const std::uint32_t mark = UlxTestMemMark();
            // Cleared so that a handle from an earlier run cannot be mistaken for this run's
            // answer.
            answer = nullptr;
            const DBIResult result = run(coreNth, blockNth, &answer);
            if (result == DBIERR_NONE) {
                EXPECT_EQ(ReadAnswer(answer), c.expected) << where;
                DbiCloseCursor(&answer);
            } else {
                EXPECT_EQ(result, DBIERR_NOMEMORY) << where;
            }
            // Checked only once the statement is freed and any answer closed, so whatever was
            // allocated since the mark and still exists was left behind by the failing path.
            std::uint32_t leaked = 0, bytes = 0;
            UlxTestMemLeaks(mark, &leaked, &bytes);
            EXPECT_EQ(leaked, 0u) << where;
            EXPECT_EQ(TestArenaBlocksAbandoned(), abandoned) << where;
            // A path that returns early must also leave the session's frame depth at 0; a frame
            // left open would not show up as leaked memory.
            EXPECT_EQ(SysGetActiveSes()->frameDepth, 0) << where;
        };
        // Counting starts at 1 because 0 means no failure. The two kinds are swept one after the
        // other, never together, so each run has a single cause that the message in where can
        // name.
        for (std::uint32_t nth = 1; nth <= allocations; ++nth) failOne(nth, 0);
        for (std::uint32_t nth = 1; nth <= blocks; ++nth) failOne(0, nth);
    }
}

} // namespace
