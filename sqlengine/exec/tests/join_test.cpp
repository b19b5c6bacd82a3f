// Joins prepared and run through the exports over desktop tables: inner, left, right and full
// joins of two and three tables (SELVANE beside KOREX, keys of different types) against a
// nested-loop reference written here, the plan each case chooses (method and order, through the
// plan printer), and the composed cursor that keeps a two-table answer live.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "planprinter.h"
#include "qstatement.h"
#include "queryfixture.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

using Lines = std::vector<std::string>;

// One table of the fixture as the reference reads it: each row's column texts ("NULL" for a
// blank) and the column that joins it.
struct Relation {
    std::vector<Lines> rows;
    std::size_t key;
    std::size_t width;
};

enum class Kind { kInner, kLeft, kRight, kFull };

// Whether two key texts compare as the condition asks; a blank compares with nothing.
using Match = bool (*)(double, double);

bool Equal(double a, double b) {
    return a == b;
}

bool Less(double a, double b) {
    return a < b;
}

bool KeysMatch(const std::string& a, const std::string& b, Match match) {
    return a != "NULL" && b != "NULL" && match(std::stod(a), std::stod(b));
}

Lines Padded(const Lines& row, std::size_t width, bool before) {
    Lines blank(width, "NULL");
    Lines out = before ? blank : row;
    out.insert(out.end(), before ? row.begin() : blank.begin(), before ? row.end() : blank.end());
    return out;
}

// The rows a nested loop gives: each pair whose keys match and are not blank, then the unmatched
// rows of each preserved side beside a blank row of the other. The left relation's key is read
// in the joined row at leftKey, so that joins nest.
std::vector<Lines> NestedLoop(const std::vector<Lines>& left, std::size_t leftKey,
                              std::size_t leftWidth, const Relation& right, Kind kind,
                              Match match = Equal) {
    std::vector<Lines> out;
    std::vector<bool> rightMatched(right.rows.size(), false);
    for (const Lines& l : left) {
        bool matched = false;
        for (std::size_t r = 0; r < right.rows.size(); ++r) {
            if (!KeysMatch(l[leftKey], right.rows[r][right.key], match)) continue;
            Lines joined = l;
            joined.insert(joined.end(), right.rows[r].begin(), right.rows[r].end());
            out.push_back(joined);
            matched = true;
            rightMatched[r] = true;
        }
        if (!matched && (kind == Kind::kLeft || kind == Kind::kFull)) {
            out.push_back(Padded(l, right.width, false));
        }
    }
    if (kind == Kind::kRight || kind == Kind::kFull) {
        for (std::size_t r = 0; r < right.rows.size(); ++r) {
            if (!rightMatched[r]) out.push_back(Padded(right.rows[r], leftWidth, true));
        }
    }
    return out;
}

Lines Joined(const std::vector<Lines>& rows) {
    Lines out;
    for (const Lines& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += (i > 0 ? "|" : "") + row[i];
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Lines Sorted(Lines rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

const char* JoinWord(Kind kind) {
    switch (kind) {
    case Kind::kInner:
        return "INNER JOIN";
    case Kind::kLeft:
        return "LEFT OUTER JOIN";
    case Kind::kRight:
        return "RIGHT OUTER JOIN";
    case Kind::kFull:
        return "FULL OUTER JOIN";
    }
    return "";
}

class JoinTest : public QueryDb {
protected:
    void SetUp() override {
        QueryDb::SetUp();
        // emp: id INT32 (primary index), name, dept INT32 (a blank in one row).
        ASSERT_EQ(Create("emp",
                         {Field("id", FLD_INT32), Field("name", FLD_ZSTRING, 8),
                          Field("dept", FLD_INT32)},
                         nullptr, 0, {Index("byid", "", {1}, 1)}),
                  DBIERR_NONE);
        Fill("emp", emp_);
        // dept: dno INT16 (a secondary index; a blank in one row), title (the primary index).
        ASSERT_EQ(Create("dept", {Field("dno", FLD_INT16), Field("title", FLD_ZSTRING, 8)}, nullptr,
                         0, {Index("bytitle", "", {2}, 1), Index("bydno", "", {1}, 0)}),
                  DBIERR_NONE);
        Fill("dept", dept_);
        // loc.kof: code FLOAT (KOREX, no index), city.
        ASSERT_EQ(
            Create("loc.kof", {Field("code", FLD_FLOAT), Field("city", FLD_ZSTRING, 8)}, "KOREX"),
            DBIERR_NONE);
        Fill("loc.kof", loc_);
    }
    // Writes the rows through a logical cursor: integers and floats from their texts.
    void Fill(const char* table, const Relation& relation) {
        CursorObj* cursor = OpenOk(table, XLT_LOGICAL);
        CURProps props{};
        DbiGetCursorProps(cursor, &props);
        std::vector<FLDDesc> fields(props.fieldCount);
        DbiGetFieldDescs(cursor, fields.data());
        std::vector<std::uint8_t> record(props.recordSize);
        for (const Lines& row : relation.rows) {
            ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (row[i] == "NULL") continue;
                std::uint8_t value[32] = {};
                const auto number = static_cast<std::uint16_t>(i + 1);
                if (fields[i].type == FLD_INT32) {
                    std::int32_t v = std::stoi(row[i]);
                    std::memcpy(value, &v, sizeof v);
                } else if (fields[i].type == FLD_INT16) {
                    auto v = static_cast<std::int16_t>(std::stoi(row[i]));
                    std::memcpy(value, &v, sizeof v);
                } else if (fields[i].type == FLD_FLOAT) {
                    double v = std::stod(row[i]);
                    std::memcpy(value, &v, sizeof v);
                } else if (fields[i].type == FLD_DATE) {
                    const std::int32_t v =
                        Date(std::stoi(row[i].substr(0, 4)), std::stoi(row[i].substr(5, 2)),
                             std::stoi(row[i].substr(8, 2)));
                    std::memcpy(value, &v, sizeof v);
                } else {
                    std::strncpy(reinterpret_cast<char*>(value), row[i].c_str(), 31);
                }
                DbiPutField(cursor, number, record.data(), value);
            }
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    }

    // Runs a statement: its answer's rows, or the code of the failing call; the plan it chose
    // goes to plan_.
    Lines Rows(const std::string& text) {
        DBIResult prepared = DBIERR_NONE;
        hQStmt statement = Prepared(text, &prepared);
        if (prepared != DBIERR_NONE) return {"prepare " + Hex(prepared)};
        const std::size_t answered = answers_.size();
        Lines rows = Execute(statement);
        if (answers_.size() > answered) plan_ = PlanText(reinterpret_cast<QStatement*>(statement));
        return rows;
    }

    Relation emp_{{{"1", "abel", "10"},
                   {"2", "bert", "20"},
                   {"3", "cleo", "10"},
                   {"4", "dora", "NULL"},
                   {"5", "eve", "40"}},
                  2,
                  3};
    Relation dept_{{{"10", "dev"}, {"20", "ops"}, {"30", "hr"}, {"NULL", "none"}}, 0, 2};
    Relation loc_{{{"10", "oslo"}, {"30", "rome"}, {"40", "bern"}, {"40", "linz"}}, 0, 2};
    std::string plan_;
    std::uint32_t temporary_ = 0;
};

TEST_F(JoinTest, TwoTablesGiveTheRowsOfANestedLoop) {
    for (Kind kind : {Kind::kInner, Kind::kLeft, Kind::kRight, Kind::kFull}) {
        SCOPED_TRACE(JoinWord(kind));
        EXPECT_EQ(Sorted(Rows(std::string("SELECT * FROM emp e ") + JoinWord(kind) +
                              " dept d ON e.dept = d.dno")),
                  Joined(NestedLoop(emp_.rows, emp_.key, emp_.width, dept_, kind)))
            << plan_;
        // SELVANE beside KOREX, an INT32 key beside a FLOAT one.
        EXPECT_EQ(Sorted(Rows(std::string("SELECT * FROM emp e ") + JoinWord(kind) +
                              " loc.kof l ON e.dept = l.code")),
                  Joined(NestedLoop(emp_.rows, emp_.key, emp_.width, loc_, kind)))
            << plan_;
    }
}

// A WHERE condition over the side an outer join pads sees the padded rows: it is evaluated above
// the join (d.title IS NULL keeps the employees without a department), while one over the
// preserved side may filter that table first.
TEST_F(JoinTest, WhereConditionsSeeTheRowsAnOuterJoinPads) {
    std::vector<Lines> padded;
    std::vector<Lines> later;
    for (const Lines& row : NestedLoop(emp_.rows, emp_.key, emp_.width, dept_, Kind::kLeft)) {
        if (row[4] == "NULL") padded.push_back(row);
        if (std::stoi(row[0]) > 2) later.push_back(row);
    }
    EXPECT_EQ(Sorted(Rows("SELECT * FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.dno WHERE "
                          "d.title IS NULL")),
              Joined(padded))
        << plan_;
    EXPECT_EQ(Sorted(Rows("SELECT * FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.dno WHERE "
                          "e.id > 2")),
              Joined(later))
        << plan_;
    EXPECT_EQ(plan_, "R(S7(J1(e+,S7(d))))"); // e.id > 2 a core filter of e
    // A later RIGHT JOIN pads e: the condition sees its padded rows.
    EXPECT_EQ(Sorted(Rows("SELECT e.id, l.city FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.dno "
                          "RIGHT OUTER JOIN loc.kof l ON d.dno = l.code WHERE e.id > 1")),
              (Lines{"3|oslo"}));
    // A comma beside an outer join: the outer join is one input of the join by WHERE.
    EXPECT_EQ(Sorted(Rows("SELECT l.city, e.id FROM loc.kof l, emp e LEFT OUTER JOIN dept d ON "
                          "e.dept = d.dno WHERE l.code = d.dno")),
              (Lines{"oslo|1", "oslo|3"}));
}

// An ON condition over one table of an outer join decides matches only: a preserved row that
// fails it appears padded, and the join runs as a nested loop that evaluates it per pair.
TEST_F(JoinTest, OnConditionsOverOneTableDecideMatchesOnly) {
    EXPECT_EQ(Sorted(Rows("SELECT * FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.dno AND "
                          "e.id > 2")),
              (Lines{"1|abel|10|NULL|NULL", "2|bert|20|NULL|NULL", "3|cleo|10|10|dev",
                     "4|dora|NULL|NULL|NULL", "5|eve|40|NULL|NULL"}));
    EXPECT_EQ(plan_, "R(J9(e+,d))");
    EXPECT_EQ(Sorted(Rows("SELECT * FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.dno AND "
                          "d.title <> 'ops'")),
              (Lines{"1|abel|10|10|dev", "2|bert|20|NULL|NULL", "3|cleo|10|10|dev",
                     "4|dora|NULL|NULL|NULL", "5|eve|40|NULL|NULL"}));
    EXPECT_EQ(Sorted(Rows("SELECT * FROM emp e FULL OUTER JOIN dept d ON e.dept = d.dno AND "
                          "d.title <> 'ops'")),
              (Lines{"1|abel|10|10|dev", "2|bert|20|NULL|NULL", "3|cleo|10|10|dev",
                     "4|dora|NULL|NULL|NULL", "5|eve|40|NULL|NULL", "NULL|NULL|NULL|20|ops",
                     "NULL|NULL|NULL|30|hr", "NULL|NULL|NULL|NULL|none"}));
    // Over a table of the join's left input that its condition does not name.
    EXPECT_EQ(Sorted(Rows("SELECT e.id, d.dno, l.city FROM emp e INNER JOIN dept d ON e.dept = "
                          "d.dno LEFT OUTER JOIN loc.kof l ON d.dno = l.code AND e.id > 2")),
              (Lines{"1|10|NULL", "2|20|NULL", "3|10|oslo"}));
    EXPECT_EQ(plan_, "R(J9(J1+(e,S7(d)),l))");
    // Without a condition between the two tables.
    EXPECT_EQ(Sorted(Rows("SELECT e.id, d.dno FROM emp e LEFT OUTER JOIN dept d ON e.id > 4")),
              (Lines{"1|NULL", "2|NULL", "3|NULL", "4|NULL", "5|10", "5|20", "5|30", "5|NULL"}));
    EXPECT_EQ(Sorted(Rows("SELECT e.id, d.title FROM emp e RIGHT OUTER JOIN dept d ON d.dno > 25")),
              (Lines{"1|hr", "2|hr", "3|hr", "4|hr", "5|hr", "NULL|dev", "NULL|none", "NULL|ops"}));
    // Standard SQL lets an ON condition name only the tables of its join.
    EXPECT_EQ(Rows("SELECT * FROM loc.kof l, emp e LEFT OUTER JOIN dept d ON e.dept = l.code"),
              (Lines{"execute 0x3001"}));
}

TEST_F(JoinTest, ThreeTablesGiveTheRowsOfNestedLoops) {
    const std::vector<Lines> empDept =
        NestedLoop(emp_.rows, emp_.key, emp_.width, dept_, Kind::kInner);
    for (Kind kind : {Kind::kInner, Kind::kLeft}) {
        SCOPED_TRACE(JoinWord(kind));
        // The second join reads dept's key in the first join's rows (column 4).
        EXPECT_EQ(Sorted(Rows(std::string("SELECT * FROM emp e INNER JOIN dept d ON e.dept = "
                                          "d.dno ") +
                              JoinWord(kind) + " loc.kof l ON d.dno = l.code")),
                  Joined(NestedLoop(empDept, 3, 5, loc_, kind)))
            << plan_;
    }
    // Three tables named in FROM, joined by WHERE equalities.
    EXPECT_EQ(Sorted(Rows("SELECT * FROM emp e, dept d, loc.kof l WHERE e.dept = d.dno AND "
                          "d.dno = l.code")),
              Joined(NestedLoop(empDept, 3, 5, loc_, Kind::kInner)))
        << plan_;
}

// Outer joins do not reassociate: three tables are joined as written, (e k2 d) k3 l, for every
// pair of kinds, whichever table the second condition names.
TEST_F(JoinTest, OuterJoinsOfThreeTablesKeepTheirWrittenNesting) {
    const Kind kinds[] = {Kind::kInner, Kind::kLeft, Kind::kRight, Kind::kFull};
    for (Kind second : kinds) {
        const std::vector<Lines> first = NestedLoop(emp_.rows, emp_.key, emp_.width, dept_, second);
        for (Kind third : kinds) {
            // d.dno (column 3 of the first join's rows) or e.dept (column 2).
            for (const auto& [key, column] : {std::pair{3, "d.dno"}, std::pair{2, "e.dept"}}) {
                const std::string text = std::string("SELECT * FROM emp e ") + JoinWord(second) +
                                         " dept d ON e.dept = d.dno " + JoinWord(third) +
                                         " loc.kof l ON " + column + " = l.code";
                EXPECT_EQ(Sorted(Rows(text)),
                          Joined(NestedLoop(first, static_cast<std::size_t>(key), 5, loc_, third)))
                    << text << " " << plan_;
            }
        }
    }
    // The first join is one input of the second.
    Rows("SELECT * FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.dno RIGHT OUTER JOIN loc.kof l "
         "ON d.dno = l.code");
    EXPECT_EQ(plan_, "R(S7(J1(S7(J1(e+,S7(d))),S7+(l+))))");
}

TEST_F(JoinTest, OtherConditionsRunAsNestedLoopsWithTheirOuterRows) {
    for (Kind kind : {Kind::kInner, Kind::kLeft, Kind::kRight, Kind::kFull}) {
        SCOPED_TRACE(JoinWord(kind));
        EXPECT_EQ(Sorted(Rows(std::string("SELECT * FROM emp e ") + JoinWord(kind) +
                              " dept d ON e.dept < d.dno")),
                  Joined(NestedLoop(emp_.rows, emp_.key, emp_.width, dept_, kind, Less)))
            << plan_;
        EXPECT_EQ(plan_.substr(0, 4), "R(J9") << plan_;
    }
    // Without a condition every pair appears.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM emp, dept"), (Lines{"20"}));
    EXPECT_EQ(plan_, "R(J9(emp,dept))");
}

// Tables of n rows for the plan cases: id INT32 from 0 (the primary index), k = id % 7 (INT32,
// a secondary index when asked) and v.
class JoinPlanTest : public JoinTest {
protected:
    void Make(const char* name, int rows, bool keyIndex) {
        std::vector<IDXDesc> indexes{Index("pk", "", {1}, 1)};
        if (keyIndex) indexes.push_back(Index("byk", "", {2}, 0));
        ASSERT_EQ(
            Create(name,
                   {Field("id", FLD_INT32), Field("k", FLD_INT32), Field("v", FLD_ZSTRING, 6)},
                   nullptr, 0, indexes),
            DBIERR_NONE);
        Relation relation{{}, 1, 3};
        for (int i = 0; i < rows; ++i) {
            relation.rows.push_back(
                {std::to_string(i), std::to_string(i % 7), "v" + std::to_string(i)});
        }
        Fill(name, relation);
    }
    // The plan of a statement whose answer is copied (the composed cursor is not tried).
    std::string CopiedPlan(const std::string& text) {
        hQStmt statement = Prepared(text);
        EXPECT_EQ(QSetProp(statement, QPROP_ANSWERMODE, 2), DBIERR_NONE);
        CursorObj* answer = nullptr;
        EXPECT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE) << text;
        if (answer != nullptr) answers_.push_back(answer);
        return PlanText(reinterpret_cast<QStatement*>(statement));
    }
    // The rows of a statement whose answer is copied; its plan goes to plan_.
    Lines CopiedRows(const std::string& text) {
        hQStmt statement = Prepared(text);
        EXPECT_EQ(QSetProp(statement, QPROP_ANSWERMODE, 2), DBIERR_NONE);
        Lines rows = Execute(statement);
        plan_ = PlanText(reinterpret_cast<QStatement*>(statement));
        return rows;
    }
};

TEST_F(JoinPlanTest, AnIndexedSmallInputIsProbedAndALargeOneJoinedByTheCore) {
    Make("a", 50, false);
    Make("b", 80, true);
    Make("big", 150, false);
    Make("c", 20, false);
    // Only b has an index on the join column: it is probed for each record of a.
    EXPECT_EQ(CopiedPlan("SELECT a.id, b.v FROM a, b WHERE a.k = b.k"), "R(J3(a,b))");
    EXPECT_EQ(CopiedPlan("SELECT a.id, b.v FROM b, a WHERE a.k = b.k"), "R(J3(a,b))");
    // 150 records in either input: the core's join.
    EXPECT_EQ(CopiedPlan("SELECT big.id, b.v FROM big, b WHERE big.k = b.k"), "R(S7(J1(big,b)))");
    // The primary index of a beside b's secondary one: b is probed; two primary indexes: the
    // second is.
    EXPECT_EQ(CopiedPlan("SELECT a.v, b.id FROM a, b WHERE a.id = b.k"), "R(J3(a,b))");
    EXPECT_EQ(CopiedPlan("SELECT a.v, c.k FROM a, c WHERE a.id = c.id"), "R(J3(a,c))");
    // A preserved inner candidate falls back to the core's join (the inputs already in the
    // probing order), and so does a full join; the core's join always has a selection above it.
    EXPECT_EQ(CopiedPlan("SELECT a.id, b.v FROM a LEFT OUTER JOIN b ON a.k = b.k"), "R(J3(a+,b))");
    EXPECT_EQ(CopiedPlan("SELECT a.id, b.v FROM b LEFT OUTER JOIN a ON b.k = a.k"),
              "R(S7(J1(a,b+)))");
    EXPECT_EQ(CopiedPlan("SELECT a.id, b.v FROM a FULL OUTER JOIN b ON a.k = b.k"),
              "R(S7(J1(a+,b+)))");
}

// The core's join of a large table keyed on the join column and a small one finds the large
// table's records by key, whichever side the statement preserves; the rows are the nested
// loop's.
TEST_F(JoinPlanTest, TheCoresJoinFindsALargeKeyedInputByKey) {
    Make("big", 3000, false);
    Relation big{{}, 0, 3};
    for (int i = 0; i < 3000; ++i) {
        big.rows.push_back({std::to_string(i), std::to_string(i % 7), "v" + std::to_string(i)});
    }
    ASSERT_EQ(Create("few",
                     {Field("id", FLD_INT32), Field("k", FLD_INT32), Field("v", FLD_ZSTRING, 6)},
                     nullptr, 0, {Index("pk", "", {1}, 1)}),
              DBIERR_NONE);
    // Keys out of big's range, repeated keys and blanks among them.
    Relation few{{}, 1, 3};
    for (int i = 0; i < 120; ++i) {
        few.rows.push_back({std::to_string(i), i % 11 == 0 ? "NULL" : std::to_string(i * 37 % 3400),
                            "f" + std::to_string(i)});
    }
    few.rows.push_back({"120", "74", "again"});
    Fill("few", few);
    const char* const columns = "b.id, b.k, b.v, f.id, f.k, f.v";
    EXPECT_EQ(Sorted(CopiedRows(std::string("SELECT ") + columns +
                                " FROM big b, few f WHERE b.id = f.k")),
              Joined(NestedLoop(big.rows, 0, 3, few, Kind::kInner)));
    EXPECT_EQ(plan_, "R(S7(J1(b,f)))");
    EXPECT_EQ(UlxTestLastJoinMethod(), 2u); // big found by few's keys
    EXPECT_EQ(Sorted(CopiedRows(std::string("SELECT ") + columns +
                                " FROM big b RIGHT OUTER JOIN few f ON b.id = f.k")),
              Joined(NestedLoop(big.rows, 0, 3, few, Kind::kRight)));
    EXPECT_EQ(UlxTestLastJoinMethod(), 2u);
    // Every big record kept: big is read whole.
    EXPECT_EQ(Sorted(CopiedRows(std::string("SELECT ") + columns +
                                " FROM big b LEFT OUTER JOIN few f ON b.id = f.k")),
              Joined(NestedLoop(big.rows, 0, 3, few, Kind::kLeft)));
    EXPECT_EQ(UlxTestLastJoinMethod(), 1u);
}

TEST_F(JoinPlanTest, EqualitiesAreJoinedCheapestFirst) {
    Make("a", 50, false);
    Make("b", 80, true);
    Make("c", 20, false);
    Make("d", 20, false);
    // b-c (1,600) before a-b (4,000); the second join takes a and the first join, which has no
    // index, so the core joins them.
    EXPECT_EQ(CopiedPlan("SELECT a.v FROM a, b, c WHERE a.k = b.k AND b.id = c.id"),
              "R(S7(J1(a,J3(b,c))))");
    // Equal products: the later edge first; a join's own estimate is 0, so c is probed.
    EXPECT_EQ(CopiedPlan("SELECT a.v FROM a, c, d WHERE a.id = c.id AND a.id = d.id"),
              "R(J3(J3(a,d),c))");
    // An outer join is joined as written, then planned as one input (its estimate a's 50).
    EXPECT_EQ(CopiedPlan("SELECT a.v FROM c, d, a LEFT OUTER JOIN b ON a.k = b.k WHERE c.id = "
                         "d.id AND d.id = a.id"),
              "R(S7(J1(J3(c,d),J3(a+,b))))");
    // A cycle of equalities: c-d first, then the later of the equal edges (d-a); the third
    // names the top join twice and stays above the joins.
    EXPECT_EQ(CopiedPlan("SELECT a.v FROM a, c, d WHERE a.id = c.id AND c.id = d.id AND d.id = "
                         "a.id"),
              "R(S7(J3(J3(c,d),a)))");
}

TEST_F(JoinPlanTest, TablesWithoutConditionsAreCrossJoinedInPairs) {
    for (const char* name : {"a", "b", "c", "d"}) Make(name, 3, false);
    EXPECT_EQ(CopiedPlan("SELECT a.v FROM a, b"), "R(J9(a,b))");
    // Each new join is appended behind the inputs left: (a x b) x (c x d).
    EXPECT_EQ(CopiedPlan("SELECT a.v FROM a, b, c, d"), "R(J9(J9(a,b),J9(c,d)))");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM a, b, c, d"), (Lines{"81"}));
}

// A live answer of two SELVANE tables joined by one column equality with an index on the join
// column of either table: one composed cursor.
TEST_F(JoinPlanTest, ALinkableJoinStaysLiveThroughAComposedCursor) {
    Make("a", 20, false);
    Make("b", 30, true);
    ASSERT_EQ(Create("kx.kof", {Field("id", FLD_INT32), Field("w", FLD_ZSTRING, 4)}, "KOREX"),
              DBIERR_NONE);
    Relation a{{}, 0, 3};
    Relation b{{}, 1, 3};
    for (int i = 0; i < 30; ++i) {
        Lines row{std::to_string(i), std::to_string(i % 7), "v" + std::to_string(i)};
        if (i < 20) a.rows.push_back(row);
        b.rows.push_back(row);
    }
    auto live = [&](const std::string& text, std::uintptr_t mode, bool constrained = false) {
        hQStmt statement = Prepared(text);
        EXPECT_EQ(QSetProp(statement, QPROP_ANSWERMODE, mode), DBIERR_NONE);
        if (constrained) {
            EXPECT_EQ(QSetProp(statement, QPROP_LIVECONSTRAINT, 1), DBIERR_NONE);
        }
        CursorObj* answer = nullptr;
        EXPECT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE) << text;
        answers_.push_back(answer);
        plan_ = PlanText(reinterpret_cast<QStatement*>(statement));
        CURProps props{};
        DbiGetCursorProps(answer, &props);
        temporary_ = props.temporary;
        return answer != nullptr ? ReadAnswer(answer) : Lines{};
    };
    // The detail is the table whose index links the two (b's on k; a's is its primary index).
    Lines linked;
    for (const Lines& row : NestedLoop(a.rows, 0, 3, b, Kind::kInner)) {
        linked.push_back(row[2] + "|" + row[3] + "|" + row[4]);
    }
    std::sort(linked.begin(), linked.end());
    for (std::uintptr_t mode : {0u, 1u}) {
        EXPECT_EQ(Sorted(live("SELECT a.v, b.id, b.k FROM a, b WHERE a.id = b.k", mode)), linked);
        EXPECT_EQ(plan_, "R(S7(C6(a,b*)))");
        EXPECT_EQ(temporary_, 0u) << "the answer is the composed cursor";
    }
    EXPECT_EQ(Sorted(live("SELECT * FROM a, b WHERE a.id = b.k", 1)),
              Joined(NestedLoop(a.rows, 0, 3, b, Kind::kInner)));
    EXPECT_EQ(temporary_, 1u) << "two columns of one name: the answer is a copy";
    // Constrained live writes keep a copy of the join predicate above the composed cursor; a
    // condition there makes the answer a copy (no live answer layer checks writes yet).
    EXPECT_EQ(Sorted(live("SELECT a.v, b.id, b.k FROM a, b WHERE a.id = b.k", 1, true)), linked);
    EXPECT_EQ(plan_, "R(S7(C6(a,b*)))");
    EXPECT_EQ(temporary_, 1u);
    // An outer join keeps the preserved side as the master, with navigation over lone masters.
    EXPECT_EQ(Sorted(live("SELECT * FROM a LEFT OUTER JOIN b ON a.id = b.k", 1)),
              Joined(NestedLoop(a.rows, 0, 3, b, Kind::kLeft)));
    EXPECT_EQ(plan_, "R(S7(C6(a+,b*)))");
    // What keeps a join from the composed cursor: its answer is copied.
    for (const char* text : {
             "SELECT * FROM a, b WHERE a.id = b.k AND a.k = b.id", // a second join predicate
             "SELECT DISTINCT a.v FROM a, b WHERE a.id = b.k",
             "SELECT a.v, b.id FROM a, b WHERE a.id = b.k ORDER BY 1",
             "SELECT x.v, y.id FROM a x, a y WHERE x.id = y.k",       // a table joined to itself
             "SELECT a.v, kx.w FROM a, kx.kof kx WHERE a.id = kx.id", // SELVANE beside KOREX
         }) {
        live(text, 1);
        EXPECT_EQ(plan_.find("C6"), std::string::npos) << text << " " << plan_;
        EXPECT_EQ(temporary_, 1u) << text;
    }
    // A copy requested: the composed cursor is not tried.
    live("SELECT * FROM a, b WHERE a.id = b.k", 2);
    EXPECT_EQ(plan_.find("C6"), std::string::npos) << plan_;
}

// A table whose key range planning measured (an index on f) or that reads through core filters
// is linked like any other: the composed cursor reads its records in the view it was opened in,
// dates too.
TEST_F(JoinPlanTest, AComposedCursorReadsMeasuredAndFilteredTables) {
    const Relation rows{
        {{"1", "2001-02-03", "1"}, {"2", "2002-03-04", "2"}, {"3", "2003-04-05", "-3"}}, 0, 3};
    for (const char* name : {"p", "q"}) {
        ASSERT_EQ(Create(name,
                         {Field("id", FLD_INT32), Field("d", FLD_DATE), Field("f", FLD_FLOAT)},
                         nullptr, 0, {Index("pk", "", {1}, 1), Index("byf", "", {3})}),
                  DBIERR_NONE);
        Fill(name, rows);
    }
    // p.f > -1 stays above the join (a RIGHT JOIN pads p) after planning measured its range.
    EXPECT_EQ(
        Sorted(Rows("SELECT q.d, p.d FROM p RIGHT OUTER JOIN q ON p.id = q.id WHERE p.f > -1")),
        (Lines{"2001-02-03|2001-02-03", "2002-03-04|2002-03-04"}));
    EXPECT_EQ(plan_, "R(S7(C6(p*,q+)))");
    // q.f > 0 a core filter of the detail.
    EXPECT_EQ(Sorted(Rows("SELECT p.d, q.d FROM p, q WHERE p.id = q.id AND q.f > 0")),
              (Lines{"2001-02-03|2001-02-03", "2002-03-04|2002-03-04"}));
    EXPECT_EQ(plan_, "R(S7(C6(p,q*)))");
}

// A subquery correlated with a join reads the values of each joined row: the steps above the
// joins load them (a key column in the type common to both keys too: d.dno, INT16 beside
// INT32), and so does the nested loop that evaluates an outer join's ON condition per pair.
TEST_F(JoinTest, SubqueriesCorrelatedWithAJoinReadTheJoinedRows) {
    EXPECT_EQ(Sorted(Rows("SELECT e.name FROM emp e, dept d WHERE e.dept = d.dno AND EXISTS "
                          "(SELECT * FROM loc.kof l WHERE l.code = e.id * 10)")),
              (Lines{"abel", "cleo"}));
    EXPECT_EQ(Sorted(Rows("SELECT e.name, d.title FROM emp e LEFT OUTER JOIN dept d ON e.dept = "
                          "d.dno WHERE EXISTS (SELECT * FROM loc.kof l WHERE l.code = d.dno)")),
              (Lines{"abel|dev", "cleo|dev"}));
    EXPECT_EQ(Sorted(Rows("SELECT e.name, (SELECT COUNT(*) FROM loc.kof l WHERE l.code = e.dept) "
                          "FROM emp e INNER JOIN dept d ON e.dept = d.dno LEFT OUTER JOIN loc.kof "
                          "k ON d.dno = k.code")),
              (Lines{"abel|1", "bert|0", "cleo|1"}));
    // Beside a condition between the two tables.
    EXPECT_EQ(Sorted(Rows("SELECT e.name FROM emp e, dept d WHERE e.dept = d.dno AND d.dno + e.id "
                          "IN (SELECT l.code + 1 FROM loc.kof l WHERE l.code > e.id)")),
              (Lines{"abel"}));
    // In an outer join's ON condition: the nested loop loads each pair's values, in the pass
    // over the inner rows left too.
    EXPECT_EQ(Sorted(Rows("SELECT e.name, d.title FROM emp e LEFT OUTER JOIN dept d ON e.dept = "
                          "d.dno AND EXISTS (SELECT * FROM loc.kof l WHERE l.code = d.dno)")),
              (Lines{"abel|dev", "bert|NULL", "cleo|dev", "dora|NULL", "eve|NULL"}));
    EXPECT_EQ(Sorted(Rows("SELECT e.name, d.title FROM emp e RIGHT OUTER JOIN dept d ON e.dept = "
                          "d.dno AND EXISTS (SELECT * FROM loc.kof l WHERE l.code = e.dept)")),
              (Lines{"NULL|hr", "NULL|none", "NULL|ops", "abel|dev", "cleo|dev"}));
    EXPECT_EQ(Sorted(Rows("SELECT e.name, d.title FROM emp e FULL OUTER JOIN dept d ON e.dept = "
                          "d.dno AND EXISTS (SELECT * FROM loc.kof l WHERE l.code = d.dno)")),
              (Lines{"NULL|hr", "NULL|none", "NULL|ops", "abel|dev", "bert|NULL", "cleo|dev",
                     "dora|NULL", "eve|NULL"}));
}

} // namespace
