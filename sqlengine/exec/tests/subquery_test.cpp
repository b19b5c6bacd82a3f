// Subqueries in conditions and select lists (EXISTS, IN with a list or a subquery, comparisons
// quantified with ANY and ALL, scalar subqueries), correlated ones re-run for each outer record
// or group, beside grouping; and MIN and MAX of strings under a collating language driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "planpath.h"
#include "qplan.h"
#include "queryfixture.h"
#include "ulmex_test.h"

namespace {

class SubqueryTest : public QueryDb {
protected:
    void SetUp() override {
        QueryDb::SetUp();
        ASSERT_EQ(Create("emp",
                         {Field("id", FLD_INT32), Field("name", FLD_ZSTRING, 12),
                          Field("dept", FLD_ZSTRING, 6), Field("salary", FLD_FLOAT),
                          Field("bonus", FLD_INT16)},
                         nullptr, 0, {Index("byid", "", {1}, 1)}),
                  DBIERR_NONE);
        ASSERT_EQ(Create("dept", {Field("code", FLD_ZSTRING, 6), Field("floor", FLD_INT16)}),
                  DBIERR_NONE);
        ASSERT_EQ(Create("none", {Field("x", FLD_INT32)}), DBIERR_NONE);
        // eve has no salary and no bonus, finn no department.
        AddEmployee(1, "abel", "dev", 2500, 20);
        AddEmployee(2, "bert", "sales", 900, 0);
        AddEmployee(3, "cleo", "dev", 1800, 30);
        AddEmployee(4, "dora", "sales", 1500, 10);
        AddEmployee(5, "eve", "ops", -1, -1);
        AddEmployee(6, "finn", nullptr, 1200, 10);
        // hr has nobody; the last department has no code.
        CursorObj* cursor = OpenOk("dept", XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        const char* codes[] = {"dev", "sales", "hr", nullptr};
        for (std::int16_t floor = 1; floor <= 4; ++floor) {
            ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
            char code[7] = {};
            if (codes[floor - 1] != nullptr) {
                std::strncpy(code, codes[floor - 1], 6);
                DbiPutField(cursor, 1, record.data(), code);
            }
            DbiPutField(cursor, 2, record.data(), &floor);
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    }
    // A negative salary or bonus leaves the field blank (NULL), as a null department does.
    void AddEmployee(std::int32_t id, const char* name, const char* dept, double salary,
                     std::int16_t bonus) {
        CursorObj* cursor = OpenOk("emp", XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
        char nameText[13] = {};
        char deptText[7] = {};
        std::strncpy(nameText, name, 12);
        DbiPutField(cursor, 1, record.data(), &id);
        DbiPutField(cursor, 2, record.data(), nameText);
        if (dept != nullptr) {
            std::strncpy(deptText, dept, 6);
            DbiPutField(cursor, 3, record.data(), deptText);
        }
        if (salary >= 0) DbiPutField(cursor, 4, record.data(), &salary);
        if (bonus >= 0) DbiPutField(cursor, 5, record.data(), &bonus);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        Close(cursor);
    }

    struct Case {
        const char* text;
        Lines expected;
    };
    void Check(std::initializer_list<Case> cases) {
        for (const Case& c : cases) EXPECT_EQ(Rows(c.text), c.expected) << c.text;
    }
};

TEST_F(SubqueryTest, ExistsIsRunForEveryOuterRecordWhenCorrelated) {
    Check({
        {"SELECT name FROM emp WHERE EXISTS (SELECT floor FROM dept WHERE dept.code = emp.dept)",
         {"abel", "bert", "cleo", "dora"}},
        {"SELECT code FROM dept WHERE NOT EXISTS (SELECT id FROM emp WHERE emp.dept = dept.code)",
         {"hr", "NULL"}},
        {"SELECT name FROM emp WHERE EXISTS (SELECT x FROM none)", {}},
        {"SELECT id FROM emp WHERE NOT EXISTS (SELECT x FROM none) AND id < 3", {"1", "2"}},
        {"SELECT COUNT(*) FROM emp WHERE EXISTS (SELECT * FROM dept WHERE dept.code = emp.dept)",
         {"4"}},
    });
}

// An EXISTS asks only whether its subquery has a row, whatever the subquery's shape: a plain
// selection, one read through an IN list's ranges or over a join, one that groups, aggregates or
// drops duplicates, one that tests nothing.
TEST_F(SubqueryTest, ExistsAnswersOverEveryShapeOfSubquery) {
    Check({
        {"SELECT name FROM emp o WHERE EXISTS (SELECT DISTINCT dept FROM emp e WHERE e.dept = "
         "o.dept AND e.id <> o.id)",
         {"abel", "bert", "cleo", "dora"}},
        {"SELECT name FROM emp o WHERE EXISTS (SELECT dept FROM emp e WHERE e.salary > o.salary "
         "GROUP BY dept)",
         {"bert", "cleo", "dora", "finn"}},
        {"SELECT name FROM emp o WHERE EXISTS (SELECT dept FROM emp e WHERE e.dept = o.dept "
         "GROUP BY dept HAVING COUNT(*) > 1)",
         {"abel", "bert", "cleo", "dora"}},
        {"SELECT COUNT(*) FROM emp WHERE EXISTS (SELECT COUNT(*) FROM dept WHERE dept.code = "
         "emp.dept)",
         {"6"}},
        {"SELECT name FROM emp o WHERE EXISTS (SELECT name FROM emp e WHERE e.id IN (1, 3, 5) "
         "AND e.dept = o.dept)",
         {"abel", "cleo", "eve"}},
        {"SELECT name FROM emp o WHERE EXISTS (SELECT e.id FROM emp e, dept d WHERE e.dept = "
         "d.code AND d.floor = o.bonus / 10)",
         {"abel", "dora", "finn"}},
        {"SELECT COUNT(*) FROM emp WHERE EXISTS (SELECT code FROM dept)", {"6"}},
        {"SELECT COUNT(*) FROM emp WHERE EXISTS (SELECT floor * 2 FROM dept)", {"6"}},
    });
}

// A subquery's HAVING reads what its select list does not: MAX(id) beside a GROUP BY of dept.
TEST_F(SubqueryTest, ASubqueryHavingReadsColumnsItsSelectListLacks) {
    Check({
        {"SELECT floor, (SELECT dept FROM emp GROUP BY dept HAVING MAX(id) = 3) FROM dept "
         "WHERE floor < 3",
         {"1|dev", "2|dev"}},
        {"SELECT code FROM dept WHERE EXISTS (SELECT dept FROM emp WHERE emp.dept = dept.code "
         "GROUP BY dept HAVING MIN(bonus) >= 0)",
         {"dev", "sales"}},
        {"SELECT code FROM dept WHERE EXISTS (SELECT dept FROM emp WHERE emp.dept = dept.code "
         "GROUP BY dept HAVING MAX(bonus) > 20)",
         {"dev"}},
    });
}

// A key range over two key fields bound by outer values is written anew for every outer record,
// over as many fields as the record's values allow: a NULL second value bounds the first field
// only, and the comparison refuses what that range holds.
TEST_F(SubqueryTest, CorrelatedRangesOverTwoKeyFieldsFollowEachOuterRecord) {
    ASSERT_EQ(Create("pairs", {Field("a", FLD_INT32), Field("b", FLD_INT32)}, nullptr, 0,
                     {Index("", "", {1, 2}, 1)}),
              DBIERR_NONE);
    ASSERT_EQ(Create("probes", {Field("k", FLD_INT32), Field("w", FLD_INT32)}), DBIERR_NONE);
    const auto fill = [&](const char* table, std::initializer_list<std::pair<int, int>> rows) {
        CursorObj* cursor = OpenOk(table, XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        for (auto [first, second] : rows) { // 0: NULL
            DbiInitRecord(cursor, record.data());
            std::int32_t a = first;
            std::int32_t b = second;
            if (a != 0) DbiPutField(cursor, 1, record.data(), &a);
            if (b != 0) DbiPutField(cursor, 2, record.data(), &b);
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    };
    fill("pairs", {{1, 1}, {1, 2}, {2, 5}, {3, 7}});
    fill("probes", {{1, 2}, {1, 0}, {2, 5}, {2, 6}, {0, 1}, {1, 1}, {3, 0}, {3, 4}});
    const char* text = "SELECT k, w FROM probes WHERE EXISTS (SELECT a FROM pairs WHERE "
                       "pairs.a = probes.k AND pairs.b = probes.w)";
    EXPECT_EQ(Rows(text), (Lines{"1|2", "2|5", "1|1"}));
    hQStmt statement = Prepared(text);
    ASSERT_EQ(statement->nested.Count(), 1);
    EXPECT_EQ(Execute(statement), (Lines{"1|2", "2|5", "1|1"}));
    EXPECT_EQ(PlanPathOf(static_cast<sqlengine::QStatement*>(statement->nested.At(0))),
              PlanPath::kRange);
    // A constant's key bytes, written once when the range was chosen, stay through every run
    // while the outer value beside it is written anew, on either key field.
    EXPECT_EQ(Rows("SELECT w FROM probes WHERE EXISTS (SELECT a FROM pairs WHERE "
                   "pairs.a = probes.k AND pairs.b = 5)"),
              (Lines{"5", "6"}));
    EXPECT_EQ(Rows("SELECT w FROM probes WHERE EXISTS (SELECT a FROM pairs WHERE "
                   "pairs.a = 1 AND pairs.b = probes.w)"),
              (Lines{"2", "1", "1"}));
}

// A NULL tested value or a NULL row is never equal: IN is then false and NOT IN true, since
// conditions have two values here.
TEST_F(SubqueryTest, InComparesWithListsAndSubqueriesAndNullsAreNeverEqual) {
    Check({
        {"SELECT name FROM emp WHERE bonus IN (10, 30)", {"cleo", "dora", "finn"}},
        {"SELECT name FROM emp WHERE bonus NOT IN (10, 30)", {"abel", "bert", "eve"}},
        {"SELECT name FROM emp WHERE salary IN (900, 1500)", {"bert", "dora"}},
        {"SELECT name FROM emp WHERE name IN ('abel', 'eve', 'zed')", {"abel", "eve"}},
        {"SELECT name FROM emp WHERE dept IN (SELECT code FROM dept WHERE floor < 3)",
         {"abel", "bert", "cleo", "dora"}},
        {"SELECT name FROM emp WHERE dept NOT IN (SELECT code FROM dept)", {"eve", "finn"}},
        // An INT32 tested against SMALLINT answers.
        {"SELECT name FROM emp WHERE id IN (SELECT floor FROM dept)",
         {"abel", "bert", "cleo", "dora"}},
        {"SELECT code FROM dept WHERE floor IN (SELECT id FROM emp WHERE emp.dept = dept.code)",
         {"dev", "sales"}},
        {"SELECT name FROM emp WHERE id IN (SELECT x FROM none)", {}},
    });
}

// A correlated IN, or = or <> with ANY or ALL, over a subquery that only selects reads its rows
// until one decides (no answer is made), and answers as the scan of the whole answer does: NULL
// rows (before or after an equal one) are neither equal nor unequal, so NOT IN and <> ANY pass
// over them while = ALL and <> ALL fail at them; over no rows <> ANY and <> ALL hold. The same
// through a key range, through core filters, and over a DISTINCT subquery, which is answered.
TEST_F(SubqueryTest, CorrelatedScansStopAtTheRowThatDecidesAsTheWholeScanWould) {
    // The rows' fields after a first, numbering one when asked; -1: NULL.
    auto fill = [&](const char* table, std::vector<std::pair<std::int16_t, std::int16_t>> rows,
                    bool numbered) {
        CursorObj* cursor = OpenOk(table, XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        std::int16_t n = 0;
        const std::uint16_t first = numbered ? 2 : 1;
        for (auto [g, x] : rows) {
            DbiInitRecord(cursor, record.data());
            ++n;
            if (numbered) DbiPutField(cursor, 1, record.data(), &n);
            if (g >= 0) DbiPutField(cursor, first, record.data(), &g);
            if (x >= 0) DbiPutField(cursor, first + 1, record.data(), &x);
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    };
    // Group 1 has a NULL before its 5, group 2 one after it, group 3 only a NULL, group 5 no row.
    const std::vector<std::pair<std::int16_t, std::int16_t>> rows = {
        {1, -1}, {1, 5}, {2, 5}, {2, -1}, {3, -1}, {4, 7}, {4, 7}};
    ASSERT_EQ(Create("v", {Field("g", FLD_INT16), Field("x", FLD_INT16)}), DBIERR_NONE);
    ASSERT_EQ(Create("vk", {Field("n", FLD_INT16), Field("g", FLD_INT16), Field("x", FLD_INT16)},
                     nullptr, 0, {Index("", "", {1}, 1), Index("byg", "", {2}, 0)}),
              DBIERR_NONE);
    fill("v", rows, false);
    fill("vk", rows, true);
    ASSERT_EQ(Create("q", {Field("g", FLD_INT16), Field("t", FLD_INT16)}), DBIERR_NONE);
    fill("q", {{1, 5}, {1, 6}, {2, 5}, {2, 6}, {3, 5}, {4, 7}, {4, 8}, {5, 5}, {1, -1}}, false);
    const Lines outer = {"1|5", "1|6", "2|5", "2|6", "3|5", "4|7", "4|8", "5|5", "1|NULL"};
    const struct {
        const char* condition;
        const char* holds; // one mark an outer row, in order
    } cases[] = {
        {"t IN", "101001000"},     {"t NOT IN", "010110111"}, {"t = ANY", "101001000"},
        {"t <> ANY", "010100110"}, {"t = ALL", "000001000"},  {"t <> ALL", "000000110"},
    };
    const struct {
        const char* subquery;
        bool probes;
    } shapes[] = {
        {"(SELECT x FROM v WHERE v.g = q.g)", true},
        {"(SELECT x FROM vk WHERE vk.g = q.g)", true},
        {"(SELECT x FROM v WHERE q.g = v.g AND v.g > 0)", true},
        {"(SELECT DISTINCT x FROM v WHERE v.g = q.g)", false},
    };
    for (const auto& shape : shapes) {
        for (const auto& c : cases) {
            Lines expected;
            for (std::size_t i = 0; i < outer.size(); ++i) {
                if (c.holds[i] == '1') expected.push_back(outer[i]);
            }
            const std::string text =
                std::string("SELECT g, t FROM q WHERE ") + c.condition + " " + shape.subquery;
            hQStmt statement = Prepared(text);
            EXPECT_EQ(Execute(statement), expected) << text;
            ASSERT_EQ(statement->nested.Count(), 1);
            const auto* nested = static_cast<sqlengine::QStatement*>(statement->nested.At(0));
            const auto* input = static_cast<sqlengine::QTableExpr*>(nested->root->inputs.At(0));
            const bool probed = input->planKind == sqlengine::kPlanSelection &&
                                static_cast<const sqlengine::QSelProjTE*>(input)->probe != 0;
            EXPECT_EQ(probed, shape.probes) << text;
        }
    }
}

// Over an empty subquery: > ALL, = ALL and < ALL are false, <> ANY and <> ALL true.
TEST_F(SubqueryTest, QuantifiedComparisonsOverRowsAndOverEmptyAnswers) {
    Check({
        {"SELECT name FROM emp WHERE salary > ALL (SELECT salary FROM emp WHERE dept = 'sales')",
         {"abel", "cleo"}},
        {"SELECT name FROM emp WHERE salary >= ANY (SELECT salary FROM emp WHERE dept = 'dev')",
         {"abel", "cleo"}},
        {"SELECT name FROM emp WHERE salary < ANY (SELECT salary FROM emp WHERE dept = 'sales')",
         {"bert", "finn"}},
        {"SELECT name FROM emp WHERE id = ANY (SELECT floor FROM dept)",
         {"abel", "bert", "cleo", "dora"}},
        {"SELECT name FROM emp WHERE id <> ALL (SELECT floor FROM dept)", {"eve", "finn"}},
        {"SELECT name FROM emp WHERE dept = ALL (SELECT dept FROM emp WHERE id = 1 OR id = 3)",
         {"abel", "cleo"}},
        {"SELECT name FROM emp WHERE salary > ALL (SELECT x FROM none)", {}},
        {"SELECT name FROM emp WHERE salary < ALL (SELECT x FROM none)", {}},
        {"SELECT name FROM emp WHERE id = ALL (SELECT x FROM none)", {}},
        {"SELECT name FROM emp WHERE bonus <> ANY (SELECT x FROM none)",
         {"abel", "bert", "cleo", "dora", "finn"}},
        {"SELECT id FROM emp WHERE id <> ALL (SELECT x FROM none)", {"1", "2", "3", "4", "5", "6"}},
        // The subquery's maximum per department, correlated.
        {"SELECT name FROM emp WHERE salary >= ALL (SELECT salary FROM emp WHERE dept = "
         "'dev')",
         {"abel"}},
    });
}

TEST_F(SubqueryTest, AScalarSubqueryGivesOneValueNullOrRefusesASecondRow) {
    Check({
        {"SELECT name FROM emp WHERE salary = (SELECT MAX(salary) FROM emp)", {"abel"}},
        {"SELECT name FROM emp WHERE bonus = (SELECT floor FROM dept WHERE code = 'nobody')", {}},
        {"SELECT name FROM emp WHERE bonus = (SELECT floor FROM dept)", {"execute 0x2EB2"}},
        {"SELECT code, (SELECT COUNT(*) FROM emp WHERE emp.dept = dept.code) FROM dept",
         {"dev|2", "sales|2", "hr|0", "NULL|0"}},
        {"SELECT name, salary - (SELECT AVG(salary) FROM emp) FROM emp WHERE id = 1", {"abel|920"}},
        {"SELECT id, (SELECT floor FROM dept WHERE code = 'nobody') FROM emp WHERE id = 2",
         {"2|NULL"}},
    });
}

TEST_F(SubqueryTest, SubqueriesBesideGroupingAndInHaving) {
    Check({
        {"SELECT dept, MAX(salary) FROM emp WHERE salary < (SELECT MAX(salary) FROM emp) "
         "GROUP BY dept",
         {"NULL|1200", "dev|1800", "sales|1500"}},
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept "
         "HAVING COUNT(*) > (SELECT COUNT(*) FROM dept WHERE floor > 3)",
         {"dev|2", "sales|2"}},
        // Correlated with the group: each group's own department.
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept "
         "HAVING COUNT(*) > (SELECT floor FROM dept WHERE dept.code = emp.dept)",
         {"dev|2"}},
    });
}

TEST_F(SubqueryTest, SubqueriesBesideAJoin) {
    Check({
        {"SELECT name, floor FROM emp, dept WHERE emp.dept = dept.code AND "
         "salary > (SELECT AVG(salary) FROM emp)",
         {"abel|1", "cleo|1"}},
        {"SELECT name, floor FROM emp, dept WHERE emp.dept = dept.code AND "
         "EXISTS (SELECT x FROM none)",
         {}},
        // Correlated with the joined pair: each pair's values.
        {"SELECT name, floor FROM emp o, dept WHERE o.dept = dept.code AND "
         "floor = (SELECT COUNT(*) FROM emp WHERE emp.dept = o.dept AND emp.id <= o.id)",
         {"abel|1", "dora|2"}},
        {"SELECT name, (SELECT COUNT(*) FROM none WHERE x = dept.floor) FROM emp, dept "
         "WHERE emp.dept = dept.code",
         {"abel|0", "bert|0", "cleo|0", "dora|0"}},
        {"SELECT name FROM emp o, dept WHERE o.dept = dept.code AND "
         "EXISTS (SELECT id FROM emp WHERE emp.bonus > o.bonus)",
         {"abel", "bert", "dora"}},
        {"SELECT name, floor FROM emp o, dept WHERE o.dept = dept.code AND "
         "dept.floor < (SELECT COUNT(*) FROM emp WHERE emp.id < o.id)",
         {"cleo|1", "dora|2"}},
        {"SELECT name, (SELECT COUNT(*) FROM emp e WHERE e.bonus < o.bonus) FROM emp o, dept "
         "WHERE o.dept = dept.code",
         {"abel|3", "bert|0", "cleo|4", "dora|1"}},
        {"SELECT name, floor FROM emp o JOIN dept ON o.dept = dept.code AND "
         "dept.floor = (SELECT COUNT(*) FROM emp WHERE emp.dept = o.dept AND emp.id <= o.id)",
         {"abel|1", "dora|2"}},
        // In an outer join's ON condition: each pair's values.
        {"SELECT name, floor FROM emp o LEFT JOIN dept ON o.dept = dept.code AND "
         "dept.floor = (SELECT COUNT(*) FROM emp WHERE emp.dept = o.dept AND emp.id <= o.id)",
         {"abel|1", "bert|NULL", "cleo|NULL", "dora|2", "eve|NULL", "finn|NULL"}},
        {"SELECT o.name, d.floor FROM emp o, dept d, emp p WHERE o.dept = d.code AND "
         "p.id = d.floor AND EXISTS (SELECT id FROM emp WHERE emp.salary > o.salary + p.salary)",
         {"bert|2", "dora|2"}},
        {"SELECT o.name, d.floor FROM emp o, dept d, emp p WHERE o.dept = d.code AND "
         "p.id = d.floor AND EXISTS (SELECT id FROM emp WHERE emp.salary > o.salary)",
         {"bert|2", "cleo|1", "dora|2"}},
        {"SELECT name, floor FROM emp o, dept WHERE "
         "dept.floor < (SELECT COUNT(*) FROM emp WHERE emp.id < o.id)",
         {"cleo|1", "dora|1", "dora|2", "eve|1", "eve|2", "eve|3", "finn|1", "finn|2", "finn|3",
          "finn|4"}},
        {"SELECT o.name, d.floor FROM emp o, dept d, emp p WHERE o.dept = d.code AND "
         "p.id = d.floor AND EXISTS (SELECT id FROM emp WHERE emp.salary > p.salary)",
         {"bert|2", "dora|2"}},
        {"SELECT o.name, p.name FROM emp o, emp p WHERE o.id + 1 = p.id AND "
         "EXISTS (SELECT id FROM emp WHERE emp.salary > p.salary)",
         {"abel|bert", "bert|cleo", "cleo|dora", "eve|finn"}},
        {"SELECT o.name, p.name FROM emp o, emp p WHERE o.id + 1 = p.id AND "
         "EXISTS (SELECT id FROM emp WHERE emp.salary > o.salary)",
         {"bert|cleo", "cleo|dora", "dora|eve"}},
        {"SELECT o.name, p.name FROM emp o, emp p WHERE o.id = p.id - 1 AND "
         "EXISTS (SELECT id FROM emp WHERE emp.salary > p.salary)",
         {"abel|bert", "bert|cleo", "cleo|dora", "eve|finn"}},
        {"SELECT o.name, p.code FROM emp o, dept p WHERE o.dept = p.code AND "
         "EXISTS (SELECT id FROM emp WHERE emp.id = p.floor + 1)",
         {"abel|dev", "bert|sales", "cleo|dev", "dora|sales"}},
        {"SELECT o.name, p.code FROM emp o, dept p WHERE o.dept = p.code AND "
         "EXISTS (SELECT id FROM emp WHERE emp.id = p.floor)",
         {"abel|dev", "bert|sales", "cleo|dev", "dora|sales"}},
    });
}

// A comparison of an indexed inner field with an outer value reads the inner table through a key
// range set anew for each outer record; the comparison still tests what the range gives, so an
// outer NULL, or a value the key cannot hold (2.5 for an integer key), finds what it should.
TEST_F(SubqueryTest, CorrelatedValuesBoundKeyRangesOfTheInnerTable) {
    ASSERT_EQ(Create("refs", {Field("k", FLD_INT32), Field("v", FLD_FLOAT)}), DBIERR_NONE);
    CursorObj* cursor = OpenOk("refs", XLT_LOGICAL);
    std::vector<std::uint8_t> record(RecordSize(cursor));
    const struct {
        std::int32_t k; // 0: NULL
        double v;       // negative: NULL
    } rows[] = {{1, 1.0}, {2, 2.5}, {0, 3.0}, {7, -1}};
    for (auto row : rows) {
        DbiInitRecord(cursor, record.data());
        if (row.k != 0) DbiPutField(cursor, 1, record.data(), &row.k);
        if (row.v >= 0) DbiPutField(cursor, 2, record.data(), &row.v);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
    }
    Close(cursor);
    Check({
        {"SELECT k FROM refs WHERE EXISTS (SELECT name FROM emp WHERE emp.id = refs.k)",
         {"1", "2"}},
        {"SELECT k FROM refs WHERE NOT EXISTS (SELECT name FROM emp WHERE refs.k = emp.id)",
         {"NULL", "7"}},
        {"SELECT v FROM refs WHERE EXISTS (SELECT name FROM emp WHERE emp.id = refs.v)",
         {"1", "3"}},
        {"SELECT k, (SELECT COUNT(*) FROM emp WHERE emp.id < refs.k) FROM refs",
         {"1|0", "2|1", "NULL|0", "7|6"}},
        {"SELECT k FROM refs WHERE 2 = (SELECT COUNT(*) FROM emp WHERE refs.k <= emp.id AND "
         "emp.id <= refs.v + 1)",
         {"1", "2"}},
        {"SELECT k FROM refs WHERE k IN (SELECT id FROM emp WHERE emp.id >= refs.k AND "
         "emp.id < 3)",
         {"1", "2"}},
    });
    hQStmt statement =
        Prepared("SELECT k FROM refs WHERE EXISTS (SELECT name FROM emp WHERE emp.id = refs.k)");
    EXPECT_EQ(Execute(statement), (Lines{"1", "2"}));
    ASSERT_EQ(statement->nested.Count(), 1);
    EXPECT_EQ(PlanPathOf(static_cast<sqlengine::QStatement*>(statement->nested.At(0))),
              PlanPath::kRange);
    AddEmployee(7, "gus", "ops", 3000, 5);
    EXPECT_EQ(Execute(statement), (Lines{"1", "2", "7"}));
}

// A key range holds exactly the records its equalities with outer values accept where the key's
// equal values are equal bytes (integers, dates, times) and each value is written whole, not NULL,
// from a value of the key's type: those equalities are not tested again. Every other range's
// are: NULL outer values beside NULL keys, a value the key cannot hold, a FLOAT value, strings
// and floats as keys. The counts are the equalities' either way; a comparison beside the range's
// is still tested.
TEST_F(SubqueryTest, ExactRangesStandForTheirEqualitiesOthersAreTested) {
    ASSERT_EQ(Create("keyed",
                     {Field("id", FLD_INT32), Field("n", FLD_INT32), Field("h", FLD_INT16),
                      Field("s", FLD_ZSTRING, 4), Field("f", FLD_FLOAT), Field("d", FLD_DATE)},
                     nullptr, 0,
                     {Index("", "", {1}, 1), Index("byn", "", {2}), Index("byh", "", {3}),
                      Index("bys", "", {4}), Index("byf", "", {5}), Index("byd", "", {6})}),
              DBIERR_NONE);
    ASSERT_EQ(
        Create("one", {Field("k", FLD_INT32), Field("big", FLD_INT32), Field("none", FLD_INT32),
                       Field("v", FLD_FLOAT), Field("w", FLD_FLOAT), Field("t", FLD_ZSTRING, 4),
                       Field("sh", FLD_INT16), Field("dt", FLD_DATE)}),
        DBIERR_NONE);
    constexpr std::int32_t kFirstDay = 730000;
    struct Row {
        std::int32_t n; // 0: NULL
        std::int16_t h; // 0: NULL
        const char* s;  // null: NULL
        double f;       // negative: NULL
    };
    // 70,000 as an INT16 would be 4,464.
    const Row rows[] = {
        {3, 4464, "ab", 3.0}, {3, 3, "AB", 2.5}, {0, 0, nullptr, -1}, {5, 3, "b", 0.5}};
    CursorObj* cursor = OpenOk("keyed", XLT_LOGICAL);
    std::vector<std::uint8_t> record(RecordSize(cursor));
    std::int32_t id = 0;
    for (Row row : rows) {
        DbiInitRecord(cursor, record.data());
        ++id;
        DbiPutField(cursor, 1, record.data(), &id);
        if (row.n != 0) DbiPutField(cursor, 2, record.data(), &row.n);
        if (row.h != 0) DbiPutField(cursor, 3, record.data(), &row.h);
        char text[5] = {};
        if (row.s != nullptr) DbiPutField(cursor, 4, record.data(), std::strncpy(text, row.s, 4));
        if (row.f >= 0) DbiPutField(cursor, 5, record.data(), &row.f);
        std::int32_t day = kFirstDay + row.n; // the day of n, NULL with it
        if (row.n != 0) DbiPutField(cursor, 6, record.data(), &day);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
    }
    Close(cursor);
    cursor = OpenOk("one", XLT_LOGICAL);
    record.assign(RecordSize(cursor), 0);
    DbiInitRecord(cursor, record.data());
    std::int32_t k = 3, big = 70000;
    double v = 3.0, w = 2.5;
    std::int16_t sh = 3;
    std::int32_t day = kFirstDay + 3;
    char t[5] = "ab";
    DbiPutField(cursor, 1, record.data(), &k);
    DbiPutField(cursor, 2, record.data(), &big);
    DbiPutField(cursor, 4, record.data(), &v);
    DbiPutField(cursor, 5, record.data(), &w);
    DbiPutField(cursor, 6, record.data(), t);
    DbiPutField(cursor, 7, record.data(), &sh);
    DbiPutField(cursor, 8, record.data(), &day);
    ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
    Close(cursor);
    const struct {
        const char* condition;
        const char* count;
        bool exact;
    } cases[] = {
        {"keyed.n = one.k", "2", true},
        {"one.k = keyed.n", "2", true},
        {"keyed.n = one.sh", "2", true},
        {"keyed.h = one.k", "2", true},
        {"keyed.n = one.k AND keyed.h = one.sh", "1", true},
        {"keyed.d = one.dt", "2", true},
        {"keyed.n = one.none", "0", false},
        {"keyed.h = one.big", "0", false},
        {"keyed.n = one.v", "2", false},
        {"keyed.n = one.w", "0", false},
        {"keyed.s = one.t", "1", false},
        {"keyed.f = one.v", "1", false},
        {"keyed.n >= one.k AND keyed.n <= one.k", "2", false},
    };
    for (const auto& c : cases) {
        const std::string text =
            std::string("SELECT (SELECT COUNT(*) FROM keyed WHERE ") + c.condition + ") FROM one";
        hQStmt statement = Prepared(text);
        EXPECT_EQ(Execute(statement), (Lines{c.count})) << c.condition;
        ASSERT_EQ(statement->nested.Count(), 1);
        const auto* nested = static_cast<sqlengine::QStatement*>(statement->nested.At(0));
        EXPECT_EQ(PlanPathOf(nested), PlanPath::kRange) << c.condition;
        EXPECT_EQ(RangeWasExact(nested), c.exact) << c.condition;
    }
}

// A FLOAT key's range for a zero holds the records of both zeros, 0.0 and -0.0 being one value.
TEST_F(SubqueryTest, ARangeOverAZeroHoldsBothZeros) {
    ASSERT_EQ(Create("zeros", {Field("id", FLD_INT32), Field("f", FLD_FLOAT)}, nullptr, 0,
                     {Index("", "", {1}, 1), Index("byf", "", {2})}),
              DBIERR_NONE);
    ASSERT_EQ(Create("tested", {Field("z", FLD_FLOAT)}), DBIERR_NONE);
    const auto fill = [&](const char* table, std::initializer_list<double> values) {
        CursorObj* cursor = OpenOk(table, XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        std::int32_t id = 0;
        for (double value : values) {
            DbiInitRecord(cursor, record.data());
            ++id;
            const bool keyed = std::strcmp(table, "zeros") == 0;
            if (keyed) DbiPutField(cursor, 1, record.data(), &id);
            DbiPutField(cursor, keyed ? 2 : 1, record.data(), &value);
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    };
    fill("zeros", {0.0, -0.0, 1.0});
    fill("tested", {0.0, -0.0});
    hQStmt statement =
        Prepared("SELECT z, (SELECT COUNT(*) FROM zeros WHERE zeros.f = tested.z) FROM tested");
    EXPECT_EQ(Execute(statement), (Lines{"0|2", "0|2"}));
    EXPECT_EQ(PlanPathOf(static_cast<sqlengine::QStatement*>(statement->nested.At(0))),
              PlanPath::kRange);
}

// An EXISTS that asks no more of its subquery than whether an exact key range holds a record
// looks that record up in one core call for each outer record after the first; the range is set
// for the first and wherever an outer value leaves it inexact (a NULL), and the next lookup
// clears it first (four ranges over six records). A subquery with a further condition reads its
// range every time.
TEST_F(SubqueryTest, AnExactExistsLooksItsRecordUpInOneCoreCall) {
    ASSERT_EQ(Create("refs", {Field("k", FLD_INT32)}), DBIERR_NONE);
    CursorObj* cursor = OpenOk("refs", XLT_LOGICAL);
    std::vector<std::uint8_t> record(RecordSize(cursor));
    for (std::int32_t k : {1, 2, 0, 7, 3, 9}) { // 0: NULL
        DbiInitRecord(cursor, record.data());
        if (k != 0) DbiPutField(cursor, 1, record.data(), &k);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
    }
    Close(cursor);
    const struct {
        const char* text;
        Lines rows;
        std::uint32_t lookups;
        std::uint32_t ranges;
    } cases[] = {
        {"SELECT k FROM refs WHERE EXISTS (SELECT name FROM emp WHERE emp.id = refs.k)",
         {"1", "2", "3"},
         4,
         4},
        {"SELECT k FROM refs WHERE NOT EXISTS (SELECT * FROM emp WHERE refs.k = emp.id)",
         {"NULL", "7", "9"},
         4,
         4},
        {"SELECT k FROM refs WHERE EXISTS (SELECT name FROM emp WHERE emp.id = refs.k AND "
         "emp.bonus > 15)",
         {"1", "3"},
         0,
         6},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(UlxTestResetCounters(), DBIERR_NONE);
        EXPECT_EQ(Rows(c.text), c.rows) << c.text;
        EXPECT_EQ(UlxTestSlotCalls(nullptr, CURSOR_GetRecordForKey), c.lookups) << c.text;
        EXPECT_EQ(UlxTestSlotCalls(nullptr, CURSOR_SetRange), c.ranges) << c.text;
    }
}

// Comparisons of an unindexed inner table's fields with outer values narrow its reading in the
// engine core, through filters written with each outer record's values: the rows found are those
// the comparisons find, across types (a SMALLINT field beside a FLOAT outer value, strings),
// with NULL outer values, under NOT and beside OR.
TEST_F(SubqueryTest, OuterValuesFilterAnUnindexedInnerTable) {
    ASSERT_EQ(
        Create("marks", {Field("n", FLD_INT16), Field("f", FLD_FLOAT), Field("s", FLD_ZSTRING, 4)}),
        DBIERR_NONE);
    ASSERT_EQ(Create("probes",
                     {Field("k", FLD_INT32), Field("v", FLD_FLOAT), Field("s", FLD_ZSTRING, 4)}),
              DBIERR_NONE);
    struct Row {
        int number;  // 0: NULL
        double real; // negative: NULL
        const char* text;
    };
    const auto fill = [&](const char* table, std::initializer_list<Row> rows, bool shortNumber) {
        CursorObj* cursor = OpenOk(table, XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        for (const Row& row : rows) {
            DbiInitRecord(cursor, record.data());
            auto n16 = static_cast<std::int16_t>(row.number);
            std::int32_t n32 = row.number;
            double real = row.real;
            char text[5] = {};
            if (row.number != 0)
                DbiPutField(cursor, 1, record.data(),
                            shortNumber ? static_cast<void*>(&n16) : &n32);
            if (row.real >= 0) DbiPutField(cursor, 2, record.data(), &real);
            if (row.text != nullptr) {
                std::strncpy(text, row.text, 4);
                DbiPutField(cursor, 3, record.data(), text);
            }
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    };
    fill("marks", {{1, 1.5, "a"}, {2, 2.0, "b"}, {0, 3.0, "c"}, {4, -1, nullptr}}, true);
    fill("probes", {{1, 1.5, "b"}, {2, 2.5, "c"}, {0, 2.0, nullptr}, {4, 3.0, "z"}}, false);
    const auto exists = [](const char* condition) {
        return std::string("SELECT k FROM probes WHERE EXISTS (SELECT n FROM marks WHERE ") +
               condition + ")";
    };
    const struct {
        const char* condition;
        Lines expected;
    } cases[] = {
        {"marks.n = probes.k", {"1", "2", "4"}},
        {"marks.n = probes.v", {"NULL"}},
        {"probes.v = marks.f", {"1", "NULL", "4"}},
        {"marks.s = probes.s", {"1", "2"}},
        {"marks.n >= probes.k", {"1", "2", "4"}},
        {"marks.n < probes.k", {"2", "4"}},
        {"NOT (marks.n = probes.k)", {"1", "2", "4"}},
        {"marks.n = probes.k OR marks.s = 'c'", {"1", "2", "NULL", "4"}},
        {"marks.f < probes.v AND marks.s <> probes.s", {"2", "4"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rows(exists(c.condition).c_str()), c.expected) << c.condition;
    }
}

// A statement run again reads the tables anew, also through an uncorrelated subquery.
TEST_F(SubqueryTest, AStatementRunAgainSeesWhatChangedMeanwhile) {
    hQStmt statement =
        Prepared("SELECT name FROM emp WHERE salary = (SELECT MAX(salary) FROM emp)");
    EXPECT_EQ(Execute(statement), (Lines{"abel"}));
    AddEmployee(7, "gus", "ops", 3000, 5);
    EXPECT_EQ(Execute(statement), (Lines{"gus"}));
    hQStmt exists = Prepared(
        "SELECT code FROM dept WHERE EXISTS (SELECT id FROM emp WHERE emp.dept = dept.code)");
    EXPECT_EQ(Execute(exists), (Lines{"dev", "sales"}));
    AddEmployee(8, "hal", "hr", 100, 1);
    EXPECT_EQ(Execute(exists), (Lines{"dev", "sales", "hr"}));
}

// Under a collating language driver MIN and MAX order strings as the driver does, not by bytes,
// and so do groups, each of one string.
TEST_F(SubqueryTest, MinMaxAndGroupsOfStringsFollowACollatingLanguageDriver) {
    FLDDesc word = Field("w", FLD_ZSTRING, 10);
    FLDDesc option = Field("LANGDRIVER", FLD_ZSTRING, 31);
    option.length = 32;
    char driver[32] = "lxwin1252";
    CRTblDesc table{};
    std::strcpy(table.tableName, "words");
    table.fieldCount = 1;
    table.fields = &word;
    table.optParamCount = 1;
    table.optParamDescs = &option;
    table.optParamData = driver;
    ASSERT_EQ(DbiCreateTable(db_, 0, &table), DBIERR_NONE);
    CursorObj* cursor = OpenOk("words", XLT_LOGICAL);
    std::vector<std::uint8_t> record(RecordSize(cursor));
    for (const char* text : {"banana", "Cherry", "apple", "Banana", "banana"}) {
        char value[11] = {};
        std::strncpy(value, text, 10);
        DbiInitRecord(cursor, record.data());
        DbiPutField(cursor, 1, record.data(), value);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
    }
    Close(cursor);
    // By bytes the capitals would come first: MIN "Banana", MAX "banana".
    EXPECT_EQ(Rows("SELECT MIN(w), MAX(w) FROM words"), (Lines{"apple|Cherry"}));
    EXPECT_EQ(Rows("SELECT w, COUNT(*) FROM words GROUP BY w"),
              (Lines{"apple|1", "Banana|1", "banana|2", "Cherry|1"}));
    // Comparisons a selection makes itself follow it too: by bytes
    // "Banana", "Cherry" and "apple" all come before "b".
    EXPECT_EQ(Rows("SELECT w FROM words WHERE w || '' < 'b'"), (Lines{"apple"}));
    EXPECT_EQ(Rows("SELECT UPPER(w) FROM words WHERE w || 'x' > 'c'"), (Lines{"CHERRY"}));
}

} // namespace
