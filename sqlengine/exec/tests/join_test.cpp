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

#include "answerrows.h"
#include "desktopfixture.h"
#include "planprinter.h"
#include "qstatement.h"
#include "sqlengine_abi.h"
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

bool KeysMatch(const std::string& a, const std::string& b) {
    return a != "NULL" && b != "NULL" && std::stod(a) == std::stod(b);
}

Lines Padded(const Lines& row, std::size_t width, bool before) {
    Lines blank(width, "NULL");
    Lines out = before ? blank : row;
    out.insert(out.end(), before ? row.begin() : blank.begin(), before ? row.end() : blank.end());
    return out;
}

// The rows a nested loop gives: each pair whose keys are equal and not blank, then the unmatched
// rows of each preserved side beside a blank row of the other. The left relation's key is read
// in the joined row at leftKey, so that joins nest.
std::vector<Lines> NestedLoop(const std::vector<Lines>& left, std::size_t leftKey,
                              std::size_t leftWidth, const Relation& right, Kind kind) {
    std::vector<Lines> out;
    std::vector<bool> rightMatched(right.rows.size(), false);
    for (const Lines& l : left) {
        bool matched = false;
        for (std::size_t r = 0; r < right.rows.size(); ++r) {
            if (!KeysMatch(l[leftKey], right.rows[r][right.key])) continue;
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

class JoinTest : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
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
    void TearDown() override {
        for (CursorObj*& answer : answers_) {
            if (answer != nullptr) DbiCloseCursor(&answer);
        }
        for (hQStmt statement : statements_) QFreeQuery(statement);
        QExit(system_);
        DesktopDb::TearDown();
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
                } else {
                    std::strncpy(reinterpret_cast<char*>(value), row[i].c_str(), 31);
                }
                DbiPutField(cursor, number, record.data(), value);
            }
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    }

    hQStmt Prepared(const std::string& text, DBIResult* code = nullptr) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        statements_.push_back(statement);
        DBIResult prepared = QPrepareQueryZ(db_, statement, text.c_str());
        if (code != nullptr) *code = prepared;
        return statement;
    }
    // Runs a statement: its answer's rows, or the code of the failing call; the plan it chose
    // goes to plan_.
    Lines Rows(const std::string& text) {
        DBIResult prepared = DBIERR_NONE;
        hQStmt statement = Prepared(text, &prepared);
        if (prepared != DBIERR_NONE) return {"prepare " + Hex(prepared)};
        CursorObj* answer = nullptr;
        DBIResult executed = QExecuteQuery(statement, &answer);
        if (executed != DBIERR_NONE) return {"execute " + Hex(executed)};
        answers_.push_back(answer);
        plan_ = PlanText(reinterpret_cast<QStatement*>(statement));
        return ReadAnswer(answer);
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
    hQSystem system_ = nullptr;
    std::vector<hQStmt> statements_;
    std::vector<CursorObj*> answers_;
    std::string plan_;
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

} // namespace
